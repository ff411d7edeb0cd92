// The modal dialogs of the workbench.
#ifndef KIV_GUI_DIALOGS_H
#define KIV_GUI_DIALOGS_H

#include <wx/wx.h>

#include "core/TStream.h"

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

#endif
