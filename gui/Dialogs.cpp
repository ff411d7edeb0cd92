#include "gui/Dialogs.h"

#include "commands/ProjectFileCommands.h"
#include "commands/WelcomeCommands.h"
#include "core/CommandContext.h"
#include "gui/HyperTextWindow.h"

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

static wxBoxSizer *buttonRow(wxWindow *dialog)
{
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(dialog, wxID_OK, "&OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"), 0,
             wxALL, 4);
    row->Add(new wxButton(dialog, wxID_CANCEL, "&Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                          "button"),
             0, wxALL, 4);
    return row;
}

TraceDialog::TraceDialog(wxWindow *parent)
    : wxDialog(parent, 0, "Options", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    static const wxString choices[] = {"&Disabled", "&Enabled"};
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *boxRow = new wxBoxSizer(wxHORIZONTAL);
    traceBox = new wxRadioBox(this, IdTraceBox, " Trace to file ", wxDefaultPosition, wxDefaultSize, 2, choices, 2,
                              wxRA_SPECIFY_ROWS, wxDefaultValidator, "radioBox");
    traceBox->SetSelection(isTracing() ? 1 : 0);
    boxRow->Add(traceBox, 40, wxEXPAND | wxTOP | wxBOTTOM, 3);
    wxBoxSizer *fileRow = new wxBoxSizer(wxHORIZONTAL);
    fileRow->Add(new wxStaticText(this, wxID_ANY, "Trace &file: ", wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                 0, wxALL, 4);
    fileText = new wxTextCtrl(this, wxID_ANY, toWx(traceFilePath.c_str()), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "text");
    fileRow->Add(fileText, 0, wxEXPAND | wxALL, 6);
    browseButton = new wxButton(this, IdBrowse, " &... ", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                "button");
    fileRow->Add(browseButton, 0, wxALL, 4);
    main->Add(boxRow, 0, wxEXPAND | wxALL, 6);
    main->Add(fileRow, 0, wxEXPAND | wxALL, 6);
    main->Add(buttonRow(this), 0, wxEXPAND | wxALL, 6);
    SetSizer(main);
    main->Fit(this);
    main->SetSizeHints(this);
    updateEnabling();
    Centre(wxBOTH);
    Bind(wxEVT_RADIOBOX, &TraceDialog::onTraceBox, this, IdTraceBox);
}

void TraceDialog::updateEnabling()
{
    bool enabled = traceBox->GetSelection() == 1;
    fileText->Enable(enabled);
    browseButton->Enable(enabled);
}

int TraceDialog::run()
{
    if (ShowModal() != wxID_OK)
        return -1;
    if (traceBox->GetSelection() != 1)
        return 0;
    wxCharBuffer text = fileText->GetValue().mb_str(wxConvLibc);
    traceFilePath = text.data() ? text.data() : "";
    return 1;
}

GenericFileAreaDialog::GenericFileAreaDialog(wxWindow *parent)
    : wxDialog(parent, 0, "Define File Area", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "Define file area")
{
}

void GenericFileAreaDialog::create(GenericFileAreaDialog *&out, wxWindow *parent)
{
    GenericFileAreaDialog *dialog = new GenericFileAreaDialog(parent);
    out = dialog;
    static const char *const labels[] = {"Area Name:", "File Offset:", "Area Size (bytes):", "Memory Address:"};
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 4; i++) {
        wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(dialog, 0, labels[i], wxDefaultPosition, wxDefaultSize, 0, "staticText"), 50,
                 wxBOTTOM, 5);
        dialog->fieldControls[i] = new wxTextCtrl(dialog, 0, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                                  wxDefaultValidator, "text");
        row->Add(dialog->fieldControls[i], 50, wxEXPAND, 5);
        main->Add(row, 1, wxEXPAND | wxALL, 5);
    }
    wxBoxSizer *types = new wxBoxSizer(wxHORIZONTAL);
    types->Add(new wxStaticText(dialog, 0, "Area Type:", wxDefaultPosition, wxDefaultSize, 0, "staticText"), 50,
               wxBOTTOM, 5);
    auto check = [&](const char *label) {
        wxCheckBox *box = new wxCheckBox(dialog, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "check");
        types->Add(box, 0, 0, 0);
        return box;
    };
    dialog->readBox = check("R (Read)");
    dialog->writeBox = check("W (Write)");
    dialog->executeBox = check("X (eXecute)");
    dialog->infoBox = check("I (Info)");
    main->Add(types, 1, wxEXPAND | wxALL, 5);
    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(dialog, wxID_OK, "&Ok", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button"),
                 0, wxALL, 4);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, "&Cancel", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALL, 4);
    main->Add(buttons, 0, wxEXPAND | wxALL, 6);
    dialog->SetSizer(main);
}

bool GenericFileAreaDialog::run()
{
    for (int i = 0; i < MaxFields && fieldControls[i]; i++)
        fieldControls[i]->SetValue(toWx(fieldValues[i].c_str()));
    fieldControls[0]->SetFocus();
    Centre(wxBOTH);
    return ShowModal() == wxID_OK;
}
