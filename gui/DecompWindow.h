// The decompile window: the "kiv" command's view, a panel with a tool bar
// (an address box and the links Previous, Next, <<, >> and Disassemble)
// over a hypertext body that shows the decompiled procedure.
#ifndef KIV_GUI_DECOMPWINDOW_H
#define KIV_GUI_DECOMPWINDOW_H

#include <wx/hyperlink.h>

#include "core/PtrArray.h"
#include "gui/HexDumpWindow.h"
#include "gui/ToolPageWindow.h"

class WxDecompView;

class DecompWindow : public ToolPageWindow {
public:
    enum { IdAddress = 6000, IdPrevious, IdNext, IdBack, IdForward, IdDisassemble };

    DecompWindow(WxDecompView *view, wxWindow *parent);

    void addressEntered();
    void runLink(int id);

    wxHyperlinkCtrl *lastLink = nullptr;
    wxComboBox *addressBox;
    OwnedPtrArray<String> history;
    int historyIndex = 0;

private:
    WxDecompView *decompView() const;
    void onAddressEnter(wxCommandEvent &event) { addressEntered(); }
    void onLink(wxHyperlinkEvent &event) { runLink(event.GetId()); }

    wxDECLARE_EVENT_TABLE();
};

// Its page commands are read as "hd" options into the dump fields, which
// the window does not use.
class WxDecompView : public ToolPageView<DecompView>, public HexDumpOptions {
public:
    WxDecompView(const char *name, wxWindow *parent);

    DecompWindow *decompWindow() const { return static_cast<DecompWindow *>(panel()); }

protected:
    void pageCommandSet() override { parseCommandOptions(m_pageURL.c_str()); }
};

#endif
