// The page windows of the "hd", "dis" and "kiv" views share one frame: a
// panel with a tool bar over a hypertext body that shows the view's output.
// ToolPageWindow is that panel: it places the two, runs the view's paging
// commands for keys that reach the panel itself and routes pop-up menu
// items to the view. ToolPageView is the engine side: a hypertext view of
// the given kind whose output goes to the body and whose page and line
// commands never carry a line count (the body supplies its own).
#ifndef KIV_GUI_TOOLPAGEWINDOW_H
#define KIV_GUI_TOOLPAGEWINDOW_H

#include <stdint.h>

#include <wx/wx.h>
#include <wx/weakref.h>

#include "core/AddrTable.h"
#include "core/BaseView.h"
#include "gui/HyperTextWindow.h"
#include "gui/ToolBarPanel.h"

class BinaryFile;
class CommandContext;

// Drops every " -l" option with the blanks and digits after it.
void removeLineCountOption(const char *text, String &out);
// Reads the number of an option at p and moves p past it. C rules for the
// base: "0x" hexadecimal, a leading 0 octal, else decimal.
uint64_t readOptionNumber(const char *&p);
// Reads the number of an "-a" option at p (decimal, or hexadecimal after
// "0x") and moves p past it. When a segment of the file holds that address,
// it becomes the page's address and its file offset the page's offset;
// otherwise they are left and the result is false.
bool readPageAddress(const char *&p, BinaryFile *file, Address &address, uint64_t &offset);

class ToolPageWindow : public ToolBarPanel {
public:
    ToolPageWindow(HyperTextView *view, wxWindow *parent);
    ~ToolPageWindow() override;

    void setContext(CommandContext *core);
    // The core that runs the panel's command lines: the one the view was
    // given, else the program's.
    CommandContext *core() const;
    // The tool bar across the top, the body below it.
    void layout();

    // The colours and styles the panel keeps beside its body's; only the
    // two setters change them and nothing draws with them.
    void setColours(const wxColour &foreground, const wxColour &background);
    void setLinkColours(const wxColour &text, const wxColour &background);

    WxHyperTextView *body = nullptr;
    wxColour background{255, 255, 255};
    wxColour foreground{0, 0, 0};
    wxTextAttr linkStyle;
    wxTextAttr commentStyle;
    wxColour palette[16];
    wxColour colours[16];
    wxTextAttr styles[16];
    int contextMenuRow = 0;
    HyperTextView *view;   // null once the view is gone
    CommandContext *context = nullptr;

protected:
    // Realises the tool bar and makes the body below it.
    void finishToolBar();
    // The page's start: its address in the address box, or its offset
    // ("0x%x") in the offset box; the other box keeps its text.
    static void showPosition(bool addressMode, const Address &address, uint64_t offset, wxComboBox *addressBox,
                             wxComboBox *offsetBox);

    void onKeyDown(wxKeyEvent &event);
    void onSkip(wxKeyEvent &event) { event.Skip(); }
    void onMouse(wxMouseEvent &event) { event.Skip(); }
    void onSize(wxSizeEvent &event);
    void onIgnore(wxCommandEvent &event) {}
    void onContextMenu(wxContextMenuEvent &event) {}
    void onMenu(wxCommandEvent &event);

    wxDECLARE_EVENT_TABLE();
};

template <class Base> class ToolPageView : public Base {
public:
    explicit ToolPageView(const char *name) : Base(name) { m_pageCommand = ""; }
    ~ToolPageView() override
    {
        if (m_panel)
            m_panel->view = nullptr;
    }

    void *window() override { return m_panel.get(); }
    void assign(const char *text) override
    {
        if (body())
            body()->assign(text);
    }
    void append(const char *text) override { write(text); }
    TStream &operator<<(const char *text) override
    {
        write(text);
        return *this;
    }
    TStream &appendChar(char c) override
    {
        char text[2] = {c, 0};
        write(text);
        return *this;
    }
    void endOutput() override
    {
        if (body())
            body()->endOutput();
    }
    void setContext(CommandContext *core) override
    {
        Base::setContext(core);
        if (m_panel)
            m_panel->setContext(core);
    }
    void beginPage() override
    {
        if (body())
            body()->beginPage();
    }
    void writeLine(const char *text) override
    {
        write(text);
        write("\n");
    }
    void write(const char *text) override
    {
        if (body())
            body()->write(text);
    }
    void log(const char *text) override
    {
        if (body())
            body()->log(text);
    }
    void setPageURL(const char *text) override
    {
        this->m_pageURL = setPageCommand(text);
        pageCommandSet();
        if (body())
            body()->setPageURL(this->m_pageURL.c_str());
    }
    void setPageDownURL(const char *text) override
    {
        storeURL(&ToolPageView::m_pageDownURL, &HyperTextView::setPageDownURL, text);
    }
    void setPageUpURL(const char *text) override
    {
        storeURL(&ToolPageView::m_pageUpURL, &HyperTextView::setPageUpURL, text);
    }
    void setLineDownURL(const char *text) override
    {
        storeURL(&ToolPageView::m_lineDownURL, &HyperTextView::setLineDownURL, text);
    }
    void setLineUpURL(const char *text) override
    {
        storeURL(&ToolPageView::m_lineUpURL, &HyperTextView::setLineUpURL, text);
    }
    void writeAttributed(const char *text, const unsigned char *attributes) override
    {
        if (body())
            body()->writeAttributed(text, attributes);
    }
    void writeLineAttributed(int line, const char *text, const unsigned char *attributes) override
    {
        if (body())
            body()->writeLineAttributed(line, text, attributes);
    }
    void setLineAttribute(int line, int attribute) override
    {
        if (body())
            body()->setLineAttribute(line, attribute);
    }
    void scrollToLine(int line) override
    {
        if (body())
            body()->scrollToLine(line);
    }
    void setLinesPerPage(int count) override
    {
        if (body())
            body()->setLinesPerPage(count);
    }
    // Without its window the view keeps its own count.
    int linesPerPage() override { return body() ? body()->linesPerPage() : this->m_linesPerPage; }

    // The text without its " -l" options, kept in the view.
    const char *setPageCommand(const char *text)
    {
        removeLineCountOption(text, m_pageCommand);
        return m_pageCommand.c_str();
    }

protected:
    // Keeps the command without line counts in the view's own URL and hands
    // the same text to the body's setter of that URL.
    void storeURL(String HyperTextView::*own, void (HyperTextView::*pass)(const char *), const char *text)
    {
        this->*own = setPageCommand(text);
        if (body())
            (body()->*pass)((this->*own).c_str());
    }
    // Called when a new page command is stored, before the body gets it.
    virtual void pageCommandSet() {}
    void attach(ToolPageWindow *panel) { m_panel = panel; }
    ToolPageWindow *panel() const { return m_panel.get(); }
    WxHyperTextView *body() const { return m_panel ? m_panel->body : nullptr; }

    String m_pageCommand;

private:
    // Cleared by the toolkit when the panel is destroyed (its page closed).
    wxWeakRef<ToolPageWindow> m_panel;
};

#endif
