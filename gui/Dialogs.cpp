#include "gui/Dialogs.h"

#include "commands/WelcomeCommands.h"

OptionsDialog::OptionsDialog(wxWindow *parent)
    : wxDialog(parent, 0, "Options", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    static const wxString levels[] = {
        "0 - microcode", "1 - call results", "2 - frame detection", "3 - data flow analysis",
        "4 - parameter propagation", "5 - statement structuring", "6 - n/a", "7 - n/a", "8 - type analysis",
        "9 - unused expression removal",
    };
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *levelRow = new wxBoxSizer(wxHORIZONTAL);
    levelBox = new wxRadioBox(this, wxID_ANY, " Analysis Level ", wxDefaultPosition, wxDefaultSize, 10, levels, 10,
                              wxRA_SPECIFY_ROWS, wxDefaultValidator, "radioBox");
    levelRow->Add(levelBox, 40, wxEXPAND | wxTOP | wxBOTTOM, 3);
    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "&OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button"),
                 0, wxALL, 4);
    // Right alignment is implied by wxEXPAND in a vertical sizer (3.2 rejects the pair).
    main->Add(levelRow, 0, wxEXPAND | wxALL, 6);
    main->Add(buttons, 0, wxEXPAND | wxALL, 6);
    SetSizer(main);
    main->Fit(this);
    main->SetSizeHints(this);
    Centre(wxBOTH);
    if (analysisLevel >= 0 && analysisLevel < 10)
        levelBox->SetSelection(analysisLevel);
}

int OptionsDialog::run()
{
    if (ShowModal() != wxID_OK)
        return -1;
    analysisLevel = levelBox->GetSelection();
    return analysisLevel;
}
