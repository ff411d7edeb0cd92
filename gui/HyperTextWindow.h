// The hypertext window: a read-only rich text control that shows engine
// hypertext with blue links and grey "//" comments, runs a clicked link's
// command at the next idle step and runs the view's paging commands on the
// paging keys and on resizing. WxHyperTextView is the engine view that
// draws into it. The shared fonts and numbered text styles live here too.
#ifndef KIV_GUI_HYPERTEXTWINDOW_H
#define KIV_GUI_HYPERTEXTWINDOW_H

#include <wx/wx.h>

#include "core/BaseView.h"

class CommandContext;
class WxHyperTextView;

extern wxFont *boldFont;
extern wxFont *normalFont;
extern wxFont *italicFont;

enum { TextStyleCount = 14 };

// Creates the three fonts (once) and sets the fourteen styles.
void initTextStyles();
void setTextStyle(int number, const wxColour &text, const wxColour &background, const wxFont &font);
// Style number 0 to 13; any other number gives style 0.
wxTextAttr &getTextStyle(int number);

// Converts 8-bit engine text for the window system with the C library's
// conversion; bytes that it cannot convert are taken one byte per
// character, so that the text and the offsets of its links never vanish.
wxString toWx(const char *text);

// The view's command for a paging key: Up and Down its line commands, Page Up
// and Page Down its page commands; null for any other key or no view.
const char *pagingURL(HyperTextView *view, int keyCode);

// One link (or, with an empty command, one comment run) of a window's text.
struct HyperTextLink {
    int start = 0;
    int length = 0;
    String command;
    HyperTextLink *next = nullptr;
};

// A singly linked list of records in text order; owns them.
struct HyperTextLinkList {
    HyperTextLink *head = nullptr;
    HyperTextLink *tail = nullptr;

    ~HyperTextLinkList() { clear(); }
    void append(HyperTextLink *link);
    void clear();
    int count() const;
};

// Turns hypertext into visible text: appends the visible characters to
// visible and a record per link to links, offsets counted from offset.
void extractLinks(const char *text, int offset, std::string &visible, HyperTextLinkList &links);
// Finds the "//" comment runs of visible text outside quoted runs.
void findComments(const std::string &visible, int offset, HyperTextLinkList &runs);

class HyperTextWindow : public wxTextCtrl {
public:
    HyperTextWindow(WxHyperTextView *view, wxWindow *parent);
    ~HyperTextWindow() override;

    void setHyperText(const char *text);
    void appendHyperText(const char *text);
    void appendAttributed(const char *text, const unsigned char *attributes);
    void replaceLine(int line, const char *text, const unsigned char *attributes);
    void styleLine(int line, int attribute);
    void scrollToLine(int line);
    void setTextFont(wxFont *font);
    void setColours(const wxColour &foreground, const wxColour &background);
    void setLinkColours(const wxColour &text, const wxColour &background);
    void setContext(CommandContext *core) { m_context = core; }
    void Clear() override;

    // The command of the first link that covers the character position, or null.
    const char *linkAt(long position) const;
    const HyperTextLinkList &links() const { return m_links; }
    const HyperTextLinkList &commentRuns() const { return m_comments; }
    int lineHeight() const { return m_lineHeight; }
    // The view goes before its window; the window then serves nobody.
    void detachView() { m_view = nullptr; }

private:
    void applyStyleRuns(long start, const char *text, const unsigned char *attributes);
    void onKeyDown(wxKeyEvent &event);
    void onChar(wxKeyEvent &event) { event.Skip(); }
    void onSize(wxSizeEvent &event);
    void onMouse(wxMouseEvent &event);
    void onContextMenu(wxContextMenuEvent &event);
    void onMenuRange(wxCommandEvent &event);
    void onIgnore(wxCommandEvent &event) {}

    wxColour m_background;
    wxColour m_foreground;
    wxTextAttr m_linkStyle;
    wxTextAttr m_commentStyle;
    wxFont *m_font = nullptr;
    int m_lineHeight = 0;
    wxColour m_palette[16];
    int m_menuRow = 0;
    WxHyperTextView *m_view;
    CommandContext *m_context = nullptr;
    HyperTextLinkList m_links;
    HyperTextLinkList m_comments;

    wxDECLARE_EVENT_TABLE();
};

class WxHyperTextView : public HyperTextView {
public:
    WxHyperTextView(const char *name, wxWindow *parent);
    ~WxHyperTextView() override;

    void assign(const char *text) override;
    void append(const char *text) override;
    TStream &operator<<(const char *text) override;
    TStream &appendChar(char c) override;
    void endOutput() override;
    void setContext(CommandContext *core) override;
    void beginPage() override;
    void writeLine(const char *text) override;
    void write(const char *text) override;
    void log(const char *text) override {}
    void writeAttributed(const char *text, const unsigned char *attributes) override;
    void writeLineAttributed(int line, const char *text, const unsigned char *attributes) override;
    void setLineAttribute(int line, int attribute) override;
    void scrollToLine(int line) override;

    // The window, or null once the toolkit destroyed it (its page closed).
    HyperTextWindow *textWindow() const { return m_text; }
    void windowDestroyed();

private:
    HyperTextWindow *m_text;
};

#endif
