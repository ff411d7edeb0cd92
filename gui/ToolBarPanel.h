// A panel with a tool bar across its top and one body window below it. The
// "hd", "dis" and "kiv" pages and the project pane are built on it.
#ifndef KIV_GUI_TOOLBARPANEL_H
#define KIV_GUI_TOOLBARPANEL_H

#include <wx/wx.h>

class ToolBarPanel : public wxWindow {
public:
    explicit ToolBarPanel(wxWindow *parent);

    wxToolBar *toolBar;

protected:
    void addLabel(const char *text);
    wxComboBox *addComboBox(int id);
    // The tool bar across the top, the body (when there is one) below it.
    void placeBody(wxWindow *body);
    // Adds the text to the box's list unless the list holds it already,
    // compared without regard to case.
    static void rememberEntry(wxComboBox *box, const wxString &text);
};

#endif
