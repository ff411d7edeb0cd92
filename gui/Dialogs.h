// The modal dialogs of the workbench.
#ifndef KIV_GUI_DIALOGS_H
#define KIV_GUI_DIALOGS_H

#include <wx/wx.h>

// Chooses the analysis level (0 to 9).
class OptionsDialog : public wxDialog {
public:
    explicit OptionsDialog(wxWindow *parent);

    // The new level, or -1 when the dialog was not confirmed.
    int run();

    wxRadioBox *levelBox;
};

#endif
