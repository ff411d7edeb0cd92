// The decompile window: the "kiv" command's view, a panel with a tool bar
// (an address box and the links Previous, Next, <<, >> and Disassemble)
// over a hypertext body that shows the decompiled procedure.
#ifndef KIV_GUI_DECOMPWINDOW_H
#define KIV_GUI_DECOMPWINDOW_H

#include <wx/wx.h>
#include <wx/hyperlink.h>

#include "core/BaseView.h"
#include "core/PtrArray.h"

class CommandContext;
class WxDecompView;
class WxHyperTextView;

class DecompWindow : public wxWindow {
public:
    enum { IdAddress = 6000, IdPrevious, IdNext, IdBack, IdForward, IdDisassemble };

    DecompWindow(WxDecompView *view, wxWindow *parent);
    ~DecompWindow() override;

    void addressEntered();
    void runLink(int id);
    void layout();

    wxToolBar *toolBar;
    WxHyperTextView *body;
    wxHyperlinkCtrl *lastLink = nullptr;
    wxComboBox *addressBox;
    int contextMenuRow = 0;
    WxDecompView *view;
    OwnedPtrArray<String> history;
    int historyIndex = 0;

private:
    CommandContext *core() const;
    void onKeyDown(wxKeyEvent &event);
    void onSkip(wxKeyEvent &event) { event.Skip(); }
    void onMouse(wxMouseEvent &event) { event.Skip(); }
    void onSize(wxSizeEvent &event);
    void onIgnore(wxCommandEvent &event) {}
    void onContextMenu(wxContextMenuEvent &event) {}
    void onMenu(wxCommandEvent &event);
    void onAddressEnter(wxCommandEvent &event) { addressEntered(); }
    void onLink(wxHyperlinkEvent &event) { runLink(event.GetId()); }

    wxDECLARE_EVENT_TABLE();
};

class WxDecompView : public DecompView {
public:
    WxDecompView(const char *name, wxWindow *parent);
    ~WxDecompView() override;

    void assign(const char *text) override;
    void append(const char *text) override;
    TStream &operator<<(const char *text) override;
    TStream &appendChar(char c) override;
    void endOutput() override;
    void setContext(CommandContext *core) override;
    void beginPage() override;
    void writeLine(const char *text) override;
    void write(const char *text) override;
    void log(const char *text) override;
    void setPageURL(const char *text) override;
    void setPageDownURL(const char *text) override;
    void setPageUpURL(const char *text) override;
    void setLineDownURL(const char *text) override;
    void setLineUpURL(const char *text) override;
    int onMenuItem(int column, int row, int item) override;
    void writeAttributed(const char *text, const unsigned char *attributes) override;
    void writeLineAttributed(int line, const char *text, const unsigned char *attributes) override;
    void setLineAttribute(int line, int attribute) override;
    void scrollToLine(int line) override;
    void setLinesPerPage(int count) override;
    int linesPerPage() override;

    const char *setPageCommand(const char *text);

    DecompWindow *decompWindow() const { return m_panel; }
    void windowDestroyed() { m_panel = nullptr; m_window = nullptr; }

    String pageCommand;

private:
    WxHyperTextView *body() const;

    DecompWindow *m_panel;
};

#endif
