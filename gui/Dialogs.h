// The modal dialogs of the workbench.
#ifndef KIV_GUI_DIALOGS_H
#define KIV_GUI_DIALOGS_H

#include <wx/wx.h>

#include "core/TStream.h"

class GenericDialog;

// Chooses the analysis level (0 to 9).
class OptionsDialog : public wxDialog {
public:
    explicit OptionsDialog(wxWindow *parent);

    // The new level, or -1 when the dialog was not confirmed.
    int run();

    wxRadioBox *levelBox;
};

// Switches the diagnostic trace log on or off and names its file.
class TraceDialog : public wxDialog {
public:
    enum { IdTraceBox = 5125, IdBrowse = 5050 };

    explicit TraceDialog(wxWindow *parent);

    // -1 not confirmed, 0 "Disabled", 1 "Enabled" (traceFilePath then holds
    // the file field's text).
    int run();
    // The file field and browse button are usable only with "Enabled".
    void updateEnabling();

    wxRadioBox *traceBox;
    wxTextCtrl *fileText;
    wxButton *browseButton;

private:
    void onTraceBox(wxCommandEvent &event) { updateEnabling(); }
};

// The "Define File Area" form: area name, file offset, size and memory
// address, and the area type. Its values are not read back.
class GenericFileAreaDialog : public wxDialog {
public:
    enum { MaxFields = 20 };

    static void create(GenericFileAreaDialog *&out, wxWindow *parent);
    // True when confirmed.
    bool run();

    wxTextCtrl *fieldControls[MaxFields] = {};
    String fieldValues[MaxFields];
    wxCheckBox *readBox;
    wxCheckBox *writeBox;
    wxCheckBox *executeBox;
    wxCheckBox *infoBox;

private:
    explicit GenericFileAreaDialog(wxWindow *parent);
};

// One field of a form dialog: its label, the value shown when the dialog
// runs, and the text control made for it. A field array ends with a field
// that has no label.
struct DialogField {
    const char *label;
    String *value;
    wxTextCtrl *control;
};

// A form dialog with its field array.
struct DialogForm {
    DialogField *fields;
    GenericDialog *dialog;
};

// A form of labelled text fields with "&Ok" and "&Cancel". The values are
// shown, not read back.
class GenericDialog : public wxDialog {
public:
    GenericDialog(wxWindow *parent, const char *title);

    // Builds the dialog for the fields and stores it and them in the form.
    static void create(DialogForm &form, wxWindow *parent, const char *title, DialogField *fields);
    // True when confirmed.
    static bool run(DialogForm &form);
};

// "Project Information": the executable, its type, processor, byte order,
// run-time environment and the analysis switches. Nothing reads the
// choices back.
class ProjectDialog : public wxDialog {
public:
    enum { MaxFields = 20, IdProcessor = 5000, IdEnvironment = 5001, IdBrowse = 5050 };

    ProjectDialog(wxWindow *parent, int flag);

    // True when confirmed.
    bool run();
    // The executable picked with the browse button is kept and shown.
    void executableChosen(const wxString &path);

    wxTextCtrl *fieldControls[MaxFields] = {};
    String fieldValues[MaxFields];
    wxTextCtrl *executableText;
    wxButton *browseButton;
    wxRadioButton *littleEndianButton;
    wxRadioButton *bigEndianButton;
    wxComboBox *processorBox;
    wxComboBox *environmentBox;
    wxStaticText *fileTypeText;
    wxCheckBox *autoAnalysisBox;
    wxCheckBox *jumpTablesBox;
    wxString executablePath;

private:
    void onBrowse(wxCommandEvent &event);
};

wxRadioButton *makeRadioButton(wxWindow *parent, const char *label);

// The names of the target templates in the directory (files ending in
// ".kte"), each cut at its first '.'.
void listTargetEnvironments(const char *directory, wxArrayString &out);

#endif
