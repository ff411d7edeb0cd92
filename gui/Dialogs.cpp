/*
 * Builds the program's modal dialogs and reports how each was closed. The controls are laid out by
 * a constructor or a static create function, and run then shows the dialog and waits for OK or
 * Cancel. The options and trace dialogs write the choice to the globals analysisLevel and
 * traceFilePath, and only after OK. The file area, form and project dialogs return just true or
 * false and leave the input in their controls, so the caller has to read it before the dialog is
 * destroyed.
 */
#include "gui/Dialogs.h"

#include <string.h>

#include <string>

#include "commands/ProjectFileCommands.h"
#include "commands/WelcomeCommands.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "gui/HyperTextWindow.h"
#include "gui/MainApp.h"
#include "gui/MainFrame.h"
#include "processors/Processor.h"

// "OK" and "Cancel" side by side; the label of the first differs between
// the dialogs ("&OK" or "&Ok").
static wxBoxSizer *buttonRow(wxWindow *dialog, const char *okLabel = "&OK")
{
    // The standard ids wxID_OK and wxID_CANCEL let wxDialog close itself and return the id from
    // ShowModal, so the buttons need no handlers here.
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(dialog, wxID_OK, okLabel, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                          "button"),
             0, wxALL, 4);
    row->Add(new wxButton(dialog, wxID_CANCEL, "&Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                          "button"),
             0, wxALL, 4);
    return row;
}

// A form row: the label and an empty text control beside it, added to the
// main sizer. Returns the control.
static wxTextCtrl *addFieldRow(wxWindow *dialog, wxSizer *main, const char *label)
{
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    // Label and control both have proportion 50, so they share the width of the row evenly.
    row->Add(new wxStaticText(dialog, 0, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 50, wxBOTTOM, 5);
    wxTextCtrl *control = new wxTextCtrl(dialog, 0, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "text");
    row->Add(control, 50, wxEXPAND, 5);
    main->Add(row, 1, wxEXPAND | wxALL, 5);
    return control;
}

OptionsDialog::OptionsDialog(wxWindow *parent)
    : wxDialog(parent, 0, "Options", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    // The position of a text is its level number, which is read back as the selection. The two
    // "n/a" entries hold places 6 and 7 so that type analysis stays at 8.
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
    // Right alignment is implied by wxEXPAND in a vertical sizer (3.2 rejects the pair).
    main->Add(levelRow, 0, wxEXPAND | wxALL, 6);
    main->Add(buttonRow(this), 0, wxEXPAND | wxALL, 6);
    SetSizer(main);
    // Fit sizes the dialog to its content; SetSizeHints then makes that the smallest size allowed.
    main->Fit(this);
    main->SetSizeHints(this);
    Centre(wxBOTH);
    // A level outside 0 to 9 has no button, so the box keeps its initial selection.
    if (analysisLevel >= 0 && analysisLevel < 10)
        levelBox->SetSelection(analysisLevel);
}

// Returns the chosen level, or -1 after Cancel with analysisLevel left as it was.
int OptionsDialog::run()
{
    if (ShowModal() != wxID_OK)
        return -1;
    analysisLevel = levelBox->GetSelection();
    return analysisLevel;
}

TraceDialog::TraceDialog(wxWindow *parent)
    : wxDialog(parent, 0, "Options", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    static const wxString choices[] = {"&Disabled", "&Enabled"};
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *boxRow = new wxBoxSizer(wxHORIZONTAL);
    traceBox = new wxRadioBox(this, IdTraceBox, " Trace to file ", wxDefaultPosition, wxDefaultSize, 2, choices, 2,
                              wxRA_SPECIFY_ROWS, wxDefaultValidator, "radioBox");
    // Entry 0 is Disabled and entry 1 Enabled; updateEnabling and run depend on this order.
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
    // Setting the selection from code sends no event, so the first state is set by hand. It must
    // follow the creation of the file text and the browse button, which it touches.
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

// Returns -1 for Cancel, 0 for Disabled and 1 for Enabled. The path is stored only in the last
// case, and switching the trace on or off is left to the caller.
int TraceDialog::run()
{
    if (ShowModal() != wxID_OK)
        return -1;
    if (traceBox->GetSelection() != 1)
        return 0;
    // The buffer is kept in a variable so that the converted text outlives the next line. A failed
    // conversion gives null, stored as an empty path.
    wxCharBuffer text = fileText->GetValue().mb_str(wxConvLibc);
    traceFilePath = text.data() ? text.data() : "";
    return 1;
}

GenericFileAreaDialog::GenericFileAreaDialog(wxWindow *parent)
    : wxDialog(parent, 0, "Define File Area", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "Define file area")
{
}

// The constructor makes only the bare dialog; this adds the controls, so it has to be used before
// run, which needs the first field.
void GenericFileAreaDialog::create(GenericFileAreaDialog *&out, wxWindow *parent)
{
    GenericFileAreaDialog *dialog = new GenericFileAreaDialog(parent);
    out = dialog;
    // The order fixes the index of each field: 0 is the name, 1 the offset, 2 the size and 3 the
    // memory address. The run method fills the controls from fieldValues by the same index.
    static const char *const labels[] = {"Area Name:", "File Offset:", "Area Size (bytes):", "Memory Address:"};
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 4; i++)
        dialog->fieldControls[i] = addFieldRow(dialog, main, labels[i]);
    wxBoxSizer *types = new wxBoxSizer(wxHORIZONTAL);
    types->Add(new wxStaticText(dialog, 0, "Area Type:", wxDefaultPosition, wxDefaultSize, 0, "staticText"), 50,
               wxBOTTOM, 5);
    // Puts each new box to the right of the one before, so the calls below set the order on
    // screen.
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
    main->Add(buttonRow(dialog, "&Ok"), 0, wxEXPAND | wxALL, 6);
    dialog->SetSizer(main);
}

// Shows the current fieldValues and returns true for OK. The typed text is not copied back to
// fieldValues, and the check boxes are shown as the caller left them.
bool GenericFileAreaDialog::run()
{
    // Ends at the first slot without a control, so fewer than MaxFields fields may be in use.
    for (int i = 0; i < MaxFields && fieldControls[i]; i++)
        fieldControls[i]->SetValue(toWx(fieldValues[i].c_str()));
    fieldControls[0]->SetFocus();
    Centre(wxBOTH);
    return ShowModal() == wxID_OK;
}

// ---- Form dialogs ------------------------------------------------------------

GenericDialog::GenericDialog(wxWindow *parent, const char *title)
    : wxDialog(parent, 0, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, title)
{
}

// Builds a form from an array that ends with an entry whose label is null; a null array gives a
// dialog with buttons only. The form keeps the pointer, not a copy, so the array must live until
// the last run.
void GenericDialog::create(DialogForm &form, wxWindow *parent, const char *title, DialogField *fields)
{
    GenericDialog *dialog = new GenericDialog(parent, title);
    form.dialog = dialog;
    form.fields = fields;
    // One row per field, the buttons below them on the right.
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    // Each control is stored in its field, where run finds it again to fill it.
    for (DialogField *field = fields; field && field->label; field++)
        field->control = addFieldRow(dialog, main, field->label);
    // Right alignment works here because the row is not also given wxEXPAND.
    main->Add(buttonRow(dialog, "&Ok"), 0, wxALIGN_RIGHT | wxALL, 6);
    dialog->SetSizer(main);
    main->Fit(dialog);
    main->SetSizeHints(dialog);
}

// Each call refills the controls from the field values, so text left from an earlier run is
// replaced. A field without a value starts blank. Values are not written back after OK.
bool GenericDialog::run(DialogForm &form)
{
    DialogField *fields = form.fields;
    for (DialogField *field = fields; field && field->label; field++)
        field->control->SetValue(field->value ? toWx(field->value->c_str()) : wxString());
    // A form without fields has no control to take the focus.
    if (fields && fields->label)
        fields->control->SetFocus();
    form.dialog->Centre(wxBOTH);
    return form.dialog->ShowModal() == wxID_OK;
}

// The style lacks wxRB_GROUP, so buttons made one after another for the same parent form one
// group, in which choosing one clears the other.
wxRadioButton *makeRadioButton(wxWindow *parent, const char *label)
{
    return new wxRadioButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                             "radioButton");
}

// Adds the base name of each ".kte" file in the directory to the list. Entries already in the list
// stay, and a failed listing adds nothing.
void listTargetEnvironments(const char *directory, wxArrayString &out)
{
    // The directory itself is listed: a wildcard in the path would make the
    // listing fail on this host and leave the list empty.
    StringList names;
    if (!listDirectory(directory, names))
        return;
    for (int i = 0; i < names.count(); i++) {
        const char *name = names.at(i)->c_str();
        size_t length = strlen(name);
        // The length test keeps the suffix pointer inside short names and drops a bare ".kte". The
        // name is cut at its first dot, so both "abc.kte" and "abc.x.kte" give "abc".
        if (length > 4 && strcmp(name + length - 4, ".kte") == 0)
            out.Add(toWx(std::string(name, strcspn(name, ".")).c_str()));
        // The strings are freed here one by one, whether or not they matched, so the list must not
        // be read after the loop.
        delete names.at(i);
    }
}

static wxStaticText *rowLabel(wxWindow *dialog, wxSizer *row, const char *text)
{
    wxStaticText *label = new wxStaticText(dialog, 0, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    row->Add(label, 30, wxALL, 5);
    return label;
}

// With wxCB_READONLY the user can only pick from the choices, not type. The box starts with
// nothing selected.
static wxComboBox *choiceBox(wxWindow *dialog, int id, const wxArrayString &choices)
{
    return new wxComboBox(dialog, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, choices, wxCB_READONLY,
                          wxDefaultValidator, "comboBox");
}

// Lays out the form with blank values. The processor list and support directory come from
// commandContext, so that must be set up before the dialog is made.
ProjectDialog::ProjectDialog(wxWindow *parent, int flag)
    : wxDialog(parent, 0, "Project Information", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "Project Information")
{
    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    // Each call adds a further row below the earlier ones; the main sizer owns it.
    auto newRow = [main] {
        wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
        main->Add(row, 0, 0, 0);
        return row;
    };

    wxBoxSizer *row = newRow();
    rowLabel(this, row, "Executable File:");
    executableText = new wxTextCtrl(this, 0, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                    "text");
    row->Add(executableText, 0, wxEXPAND | wxALL, 5);
    browseButton = new wxButton(this, IdBrowse, " ... ", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                "button");
    row->Add(browseButton, 0, wxALL, 5);

    row = newRow();
    rowLabel(this, row, "File Type:");
    fileTypeText = new wxStaticText(this, 0, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    row->Add(fileTypeText, 0, wxEXPAND | wxALL, 5);

    row = newRow();
    rowLabel(this, row, "Processor Type:");
    wxArrayString processors;
    // Added in list order and not sorted, so an index in the box is also the index in
    // commandContext.processors.
    for (int i = 0; i < commandContext.processors.count(); i++)
        processors.Add(toWx(commandContext.processors.at(i)->name.c_str()));
    processorBox = choiceBox(this, IdProcessor, processors);
    row->Add(processorBox, 0, wxEXPAND | wxALL, 5);

    row = newRow();
    rowLabel(this, row, "Endianity");
    // Made directly before its counterpart, which puts the two in one group.
    littleEndianButton = makeRadioButton(this, "Little (LSB first)");
    row->Add(littleEndianButton, 35, 0, 0);
    bigEndianButton = makeRadioButton(this, "Big (MSB first)");
    row->Add(bigEndianButton, 35, 0, 0);

    row = newRow();
    rowLabel(this, row, "Run-time Environment:");
    wxArrayString environments;
    listTargetEnvironments(commandContext.supportDir.c_str(), environments);
    environmentBox = choiceBox(this, IdEnvironment, environments);
    row->Add(environmentBox, 0, wxEXPAND | wxALL, 5);

    // Takes a new row for each box, so the two options stand below each other.
    auto check = [this, &newRow](const char *label) {
        wxCheckBox *box = new wxCheckBox(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "check");
        newRow()->Add(box, 0, wxALL, 5);
        return box;
    };
    autoAnalysisBox = check("Automatically start control flow analysis.");
    jumpTablesBox = check("Compute indirect jumps destination(s).");

    main->Add(buttonRow(this), 0, 0, 0);
    SetSizer(main);
    Bind(wxEVT_BUTTON, &ProjectDialog::onBrowse, this, IdBrowse);
}

bool ProjectDialog::run()
{
    Centre(wxBOTH);
    return ShowModal() == wxID_OK;
}

// Sets the stored path and the shown text together so that they agree after a choice.
void ProjectDialog::executableChosen(const wxString &path)
{
    executablePath = path;
    executableText->SetValue(path);
}

void ProjectDialog::onBrowse(wxCommandEvent &event)
{
    // The program's shared open-file dialog, offering all files.
    wxString path;
    // Without a main frame there is no file dialog to show. In that case, or when no file is
    // chosen, the earlier path stays.
    MainFrame *frame = MainApp::instance ? MainApp::instance->frame : nullptr;
    if (frame && frame->chooseFile(path, wxEmptyString))
        executableChosen(path);
}
