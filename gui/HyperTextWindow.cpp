/*
 * Turns marked-up engine text into a styled, clickable text control and sends user input back to
 * the engine. Output enters through the view, which forwards it to its window; there extractLinks
 * strips the markup and records links by offset, and those records drive both the styling and the
 * lookup of a clicked command. View and window point at each other, and whichever is destroyed
 * first clears the other's pointer, so both sides test for null before use. The shared fonts must
 * exist before the first window is made, so initTextStyles comes first.
 */
#include "gui/HyperTextWindow.h"

#include <wx/dcclient.h>

#include "core/CommandContext.h"
#include "core/TolvarApp.h"
#include "gui/PopupTextMenu.h"

wxFont *boldFont;
wxFont *normalFont;
wxFont *italicFont;

// Filled by initTextStyles. getTextStyle hands out references into this array, so a change made
// through one affects later styling.
static wxTextAttr textStyles[TextStyleCount];

// An empty result for non-empty input is how a failed conversion shows, so null and empty input
// return early and are not mistaken for a failure.
wxString toWx(const char *text)
{
    if (!text || !*text)
        return wxString();
    wxString converted(text, wxConvLibc);
    if (converted.empty())
        converted = wxString(text, wxConvISO8859_1);
    return converted;
}

static wxFont *makeFont(wxFontStyle style, wxFontWeight weight)
{
    return new wxFont(10, wxFONTFAMILY_TELETYPE, style, weight, false);
}

// May be called again: existing fonts are kept, so pointers such as a window's m_font stay valid,
// but the styles are rebuilt and earlier setTextStyle changes are lost.
void initTextStyles()
{
    if (!boldFont)
        boldFont = makeFont(wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    if (!normalFont)
        normalFont = makeFont(wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    if (!italicFont)
        italicFont = makeFont(wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL);

    // The rows copy the font pointers, so the table must come after the fonts are created. A row's
    // position is its style number: row 4, counted from 0, is black and bold.
    struct Row { unsigned char r, g, b; wxFont *font; };
    const Row rows[TextStyleCount] = {
        {192, 192, 192, normalFont}, {0, 192, 192, normalFont}, {0, 0, 0, normalFont},
        {192, 0, 192, normalFont},   {0, 0, 0, boldFont},       {192, 0, 192, boldFont},
        {255, 128, 128, boldFont},   {255, 255, 0, boldFont},   {0, 128, 0, italicFont},
        {128, 128, 0, normalFont},   {192, 192, 192, normalFont}, {0, 0, 0, normalFont},
        {255, 0, 0, normalFont},     {0, 0, 0, boldFont},
    };
    for (int i = 0; i < TextStyleCount; i++) {
        // Style 11, black in the normal font, is the one style without a white background.
        wxColour background = i == 11 ? wxColour(192, 255, 128) : wxColour(255, 255, 255);
        setTextStyle(i, wxColour(rows[i].r, rows[i].g, rows[i].b), background, *rows[i].font);
    }
}

void setTextStyle(int number, const wxColour &text, const wxColour &background, const wxFont &font)
{
    // A bad number is ignored here, while getTextStyle falls back to style 0.
    if (number < 0 || number >= TextStyleCount)
        return;
    textStyles[number] = wxTextAttr(text, background, font);
}

wxTextAttr &getTextStyle(int number)
{
    // The fallback lets applyStyleRuns pass attribute bytes from 0 to 255 without checking them.
    if (number < 0 || number >= TextStyleCount)
        number = 0;
    return textStyles[number];
}

// ---- Link and comment records -------------------------------------------

void HyperTextLinkList::append(HyperTextLink *link)
{
    // The list takes over the link, whose next must be null, because count and clear walk until
    // they meet a null.
    if (tail)
        tail->next = link;
    else
        head = link;
    tail = link;
}

void HyperTextLinkList::clear()
{
    while (head) {
        HyperTextLink *next = head->next;
        delete head;
        head = next;
    }
    // A stale tail would make the next append write into a deleted record.
    tail = nullptr;
}

int HyperTextLinkList::count() const
{
    int n = 0;
    for (HyperTextLink *link = head; link; link = link->next)
        n++;
    return n;
}

// For example, "a@run 1@Go@b" with offset 0 gives the visible text "aGob" and one link with start
// 1, length 2 and command "run 1". Null text adds nothing.
void extractLinks(const char *text, int offset, std::string &visible, HyperTextLinkList &links)
{
    const char *p = text ? text : "";
    while (*p) {
        // Tested before the single '@', so a doubled one outside a link is a literal character and
        // a link can't have an empty command. Inside link text there is no such escape: the first
        // '@' ends the link.
        if (p[0] == '@' && p[1] == '@') {
            visible += '@';
            offset++;
            p += 2;
            continue;
        }
        if (*p != '@') {
            visible += *p++;
            offset++;
            continue;
        }
        const char *command = ++p;
        while (*p && *p != '@')
            p++;
        if (!*p)
            return;   // unterminated command: it and the rest show nothing
        HyperTextLink *link = new HyperTextLink;
        link->start = offset;
        // The command ends at an '@', not at a null, so it is cut out into a temporary string
        // first.
        link->command.assign(std::string(command, p - command).c_str());
        p++;
        while (*p && *p != '@') {
            visible += *p++;
            offset++;
            link->length++;
        }
        // The closing '@' may be absent; the link then runs to the end of the text and is still
        // recorded.
        if (*p)
            p++;
        links.append(link);
    }
}

// For example, "x // y\n" with offset 0 gives one run with start 2 and length 4; the line end is
// not part of it.
void findComments(const std::string &visible, int offset, HyperTextLinkList &runs)
{
    size_t i = 0, n = visible.size();
    while (i < n) {
        char c = visible[i];
        if (c == '"' || c == '\'') {
            // Skips to the matching quote so that a "//" inside quotes is not taken for a comment.
            // A backslash hides the character after it, and a quote that is never closed reaches
            // to the end of the text, across lines.
            for (i++; i < n && visible[i] != c; i++)
                if (visible[i] == '\\' && i + 1 < n)
                    i++;
            i++;
            continue;
        }
        if (c == '/' && i + 1 < n && visible[i + 1] == '/') {
            size_t end = visible.find('\n', i);
            if (end == std::string::npos)
                end = n;
            HyperTextLink *run = new HyperTextLink;
            run->start = offset + int(i);
            run->length = int(end - i);
            runs.append(run);
            i = end;
            continue;
        }
        i++;
    }
}

// ---- The window -----------------------------------------------------------

wxBEGIN_EVENT_TABLE(HyperTextWindow, wxTextCtrl)
    EVT_KEY_DOWN(HyperTextWindow::onKeyDown)
    EVT_CHAR(HyperTextWindow::onChar)
    EVT_SIZE(HyperTextWindow::onSize)
    EVT_TEXT(wxID_ANY, HyperTextWindow::onIgnore)
    EVT_TEXT_MAXLEN(wxID_ANY, HyperTextWindow::onIgnore)
    EVT_MOUSE_EVENTS(HyperTextWindow::onMouse)
    EVT_CONTEXT_MENU(HyperTextWindow::onContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, HyperTextWindow::onMenuRange)
wxEND_EVENT_TABLE()

HyperTextWindow::HyperTextWindow(WxHyperTextView *view, wxWindow *parent)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_DONTWRAP | wxHSCROLL,
                 wxDefaultValidator, "text"),
      m_background(255, 255, 255), m_foreground(0, 0, 0), m_view(view)
{
    Bind(wxEVT_TEXT_URL, [](wxTextUrlEvent &) {});
    m_linkStyle = wxTextAttr(wxColour(0, 0, 255), wxColour(255, 255, 255), *boldFont);
    m_commentStyle = wxTextAttr(wxColour(160, 160, 160), wxColour(255, 255, 255), *boldFont);
    static const unsigned char palette[16][3] = {
        {128, 128, 128}, {255, 255, 255}, {0, 128, 0},   {0, 255, 0},   {128, 0, 0},     {255, 0, 0},
        {0, 0, 128},     {0, 0, 255},     {128, 0, 128}, {255, 0, 255}, {0, 128, 128},   {0, 255, 255},
        {128, 128, 128}, {255, 255, 255}, {128, 128, 128}, {255, 255, 255},
    };
    for (int i = 0; i < 16; i++)
        m_palette[i] = wxColour(palette[i][0], palette[i][1], palette[i][2]);
    setTextFont(boldFont);
    setColours(wxColour(0, 0, 0), wxColour(255, 255, 255));
}

HyperTextWindow::~HyperTextWindow()
{
    m_links.clear();
    m_comments.clear();
    // Makes the view drop later output instead of sending it to a deleted control. The pointer is
    // already null if the view went first.
    if (m_view)
        m_view->windowDestroyed();
}

// Keeps the pointer, so the font must outlive its use here. The measured height is what onSize
// divides by to get the lines per page.
void HyperTextWindow::setTextFont(wxFont *font)
{
    m_font = font;
    SetFont(*font);
    wxClientDC dc(this);
    dc.SetFont(*font);
    wxCoord width = 0, height = 0;
    dc.GetTextExtent("Mg", &width, &height);
    m_lineHeight = height;
}

// Only stores the colours; the control takes them at the next call that sets, appends or replaces
// text.
void HyperTextWindow::setColours(const wxColour &foreground, const wxColour &background)
{
    m_foreground = foreground;
    m_background = background;
}

void HyperTextWindow::setLinkColours(const wxColour &text, const wxColour &background)
{
    m_linkStyle.SetTextColour(text);
    m_linkStyle.SetBackgroundColour(background);
}

// Text and records go together: the records hold offsets into the text, so leftover ones would
// answer clicks on the new page with old commands.
void HyperTextWindow::Clear()
{
    wxTextCtrl::Clear();
    m_links.clear();
    m_comments.clear();
    SetFont(*boldFont);
}

void HyperTextWindow::setHyperText(const char *text)
{
    Freeze();
    SetBackgroundColour(m_background);
    SetForegroundColour(m_foreground);
    // Read before Clear, which empties the control and with it the caret position. It is put back
    // below, limited to the end of the new text.
    long caret = GetInsertionPoint();
    Clear();
    std::string visible;
    extractLinks(text, 0, visible, m_links);
    findComments(visible, 0, m_comments);
    // ChangeValue, unlike SetValue, sends no text event.
    ChangeValue(toWx(visible.c_str()));
    for (HyperTextLink *link = m_links.head; link; link = link->next)
        SetStyle(link->start, link->start + link->length, m_linkStyle);
    // Comments are styled last, so a link inside a comment takes the comment's look but can still
    // be clicked.
    for (HyperTextLink *run = m_comments.head; run; run = run->next)
        SetStyle(run->start, run->start + run->length, m_commentStyle);
    Thaw();
    if (caret > GetLastPosition())
        caret = GetLastPosition();
    SetInsertionPoint(caret);
    ShowPosition(caret);
}

// Does not look for comments, so an appended "//" gets no comment style.
void HyperTextWindow::appendHyperText(const char *text)
{
    Freeze();
    SetBackgroundColour(m_background);
    SetForegroundColour(m_foreground);
    // The old end and the old last link are taken before anything is added: the first gives new
    // links their offsets, the second marks where styling starts. With 10 characters present,
    // "@x@Go@" yields a link at start 10 with length 2.
    long base = GetLastPosition();
    HyperTextLink *last = m_links.tail;
    std::string visible;
    extractLinks(text, int(base), visible, m_links);
    // The control moves the caret to the end of what it appends, which
    // would scroll a page to the right end of its last line; the caret
    // stays where it was (the start, after a new page).
    long caret = GetInsertionPoint();
    if (!visible.empty()) {
        AppendText(toWx(visible.c_str()));
        SetInsertionPoint(caret);
    }
    for (HyperTextLink *link = last ? last->next : m_links.head; link; link = link->next)
        SetStyle(link->start, link->start + link->length, m_linkStyle);
    Thaw();
}

// Makes one SetStyle call per run of equal attributes. Attributes 4, 4, 7 style positions 0 to 2
// with style 4, then 2 to 3 with style 7; the pass with i equal to length closes the last run.
// Needs non-null text and an attribute for each of its bytes.
void HyperTextWindow::applyStyleRuns(long start, const char *text, const unsigned char *attributes)
{
    long length = long(strlen(text));
    long runStart = 0;
    for (long i = 1; i <= length; i++) {
        if (i < length && attributes[i] == attributes[runStart])
            continue;
        SetStyle(start + runStart, start + i, getTextStyle(attributes[runStart]));
        runStart = i;
    }
}

// The text is shown as it stands, with no link markup taken out. Null attributes leave it
// unstyled.
void HyperTextWindow::appendAttributed(const char *text, const unsigned char *attributes)
{
    SetBackgroundColour(m_background);
    SetForegroundColour(m_palette[0]);
    long base = GetLastPosition();
    AppendText(toWx(text));
    if (attributes)
        applyStyleRuns(base, text, attributes);
}

void HyperTextWindow::replaceLine(int line, const char *text, const unsigned char *attributes)
{
    Freeze();
    SetBackgroundColour(m_background);
    SetForegroundColour(m_foreground);
    long caret = GetInsertionPoint();
    long start = XYToPosition(0, line);
    // XYToPosition gives -1 for a line that does not exist, and then nothing is replaced. The line
    // length leaves out the line end, so the following lines stay separate.
    if (start >= 0) {
        long end = start + GetLineLength(line);
        Replace(start, end, toWx(text));
        if (attributes)
            applyStyleRuns(start, text, attributes);
    }
    Thaw();
    // The new line may be shorter than the old one, which can leave the saved caret beyond the
    // end.
    SetInsertionPoint(caret > GetLastPosition() ? GetLastPosition() : caret);
    ShowPosition(GetInsertionPoint());
}

void HyperTextWindow::styleLine(int line, int attribute)
{
    long start = XYToPosition(0, line);
    if (start >= 0)
        SetStyle(start, start + GetLineLength(line), getTextStyle(attribute));
}

void HyperTextWindow::scrollToLine(int line)
{
    long position = XYToPosition(0, line);
    if (position < 0)
        return;
    SetInsertionPoint(position);
    ShowPosition(position);
}

// The end offset is exclusive, so a link without visible text never matches. The pointer belongs
// to the link record and is valid until the links are cleared.
const char *HyperTextWindow::linkAt(long position) const
{
    for (HyperTextLink *link = m_links.head; link; link = link->next)
        if (link->start <= position && position < link->start + link->length)
            return link->command.c_str();
    return nullptr;
}

void HyperTextWindow::onMouse(wxMouseEvent &event)
{
    // Skipped first so that the control still does its own caret and selection work for each mouse
    // event.
    event.Skip();
    if (event.GetEventType() != wxEVT_LEFT_DOWN)
        return;
    long position = 0;
    if (HitTest(event.GetPosition(), &position) == wxTE_HT_UNKNOWN)
        return;
    if (const char *command = linkAt(position))
        if (m_context)
            m_context->postCommand(command);
}

// Numeric keypad paging keys count like the main ones, but keypad arrows give null and stay with
// the control.
const char *pagingURL(HyperTextView *view, int keyCode)
{
    if (!view)
        return nullptr;
    switch (keyCode) {
    case WXK_UP: return view->lineUpURL();
    case WXK_DOWN: return view->lineDownURL();
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return view->pageUpURL();
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return view->pageDownURL();
    }
    return nullptr;
}

void HyperTextWindow::onKeyDown(wxKeyEvent &event)
{
    const char *url = pagingURL(m_view, event.GetKeyCode());
    // A key with a command is used up here; without a command or a context it goes on to the
    // control's own scrolling.
    if (url && *url && m_context) {
        m_context->execute(url);
        return;
    }
    event.Skip();
}

void HyperTextWindow::onSize(wxSizeEvent &event)
{
    event.Skip();
    if (!m_view)
        return;
    // The page size is set before the page command runs. The division drops a partly visible line:
    // height 310 with line height 16 gives 19 lines.
    if (m_lineHeight > 0)
        m_view->setLinesPerPage(event.GetSize().GetHeight() / m_lineHeight);
    const char *url = m_view->pageURL();
    if (*url && m_context)
        m_context->execute(url);
}

void HyperTextWindow::onContextMenu(wxContextMenuEvent &event)
{
    if (!m_view)
        return;
    long column = 0, row = 0;
    if (HitTest(ScreenToClient(event.GetPosition()), &column, &row) == wxTE_HT_UNKNOWN)
        return;
    String text;
    m_view->getContextMenu(int(column), int(row), text);
    // Kept for onMenuRange, since the menu event carries only an item id.
    m_menuRow = int(row);
    popupTextMenu(this, event.GetPosition(), text.c_str());
}

void HyperTextWindow::onMenuRange(wxCommandEvent &event)
{
    // Ids count up from FirstPopupItem, so the view receives a zero-based item number.
    if (m_view)
        m_view->onMenuItem(0, m_menuRow, event.GetId() - FirstPopupItem);
}

// ---- The engine view --------------------------------------------------------

WxHyperTextView::WxHyperTextView(const char *name, wxWindow *parent) : HyperTextView(name)
{
    m_text = new HyperTextWindow(this, parent);
    m_window = m_text;
}

WxHyperTextView::~WxHyperTextView()
{
    if (m_text)
        m_text->detachView();
}

void WxHyperTextView::windowDestroyed()
{
    m_text = nullptr;
    m_window = nullptr;
}

// Replaces the whole page, comments included, while append and write add to its end.
void WxHyperTextView::assign(const char *text)
{
    if (m_text)
        m_text->setHyperText(text);
}

void WxHyperTextView::append(const char *text)
{
    if (m_text)
        m_text->appendHyperText(text);
}

TStream &WxHyperTextView::operator<<(const char *text)
{
    if (text)
        write(text);
    return *this;
}

// Each write is parsed by itself, so a link must arrive within one call and cannot be built
// character by character.
TStream &WxHyperTextView::appendChar(char c)
{
    char text[2] = {c, 0};
    write(text);
    return *this;
}

void WxHyperTextView::endOutput()
{
    if (m_text) {
        m_text->Freeze();
        // Adds no text and no link but applies the stored colours again. The completion call below
        // is made even when the window is gone.
        m_text->appendHyperText("");
        m_text->Thaw();
        m_text->ShowPosition(m_text->GetInsertionPoint());
    }
    onViewOutputDone();
}

// Until this is called the window has no context, so clicks, paging keys and resizing run no
// command.
void WxHyperTextView::setContext(CommandContext *core)
{
    HyperTextView::setContext(core);
    if (m_text)
        m_text->setContext(core);
}

void WxHyperTextView::beginPage()
{
    if (m_text)
        m_text->Clear();
}

void WxHyperTextView::writeLine(const char *text)
{
    write(text);
    // Written separately, so an unterminated command in text cannot swallow the line end.
    write("\n");
}

void WxHyperTextView::write(const char *text)
{
    if (m_text)
        m_text->appendHyperText(text);
}

void WxHyperTextView::writeAttributed(const char *text, const unsigned char *attributes)
{
    if (m_text)
        m_text->appendAttributed(text, attributes);
}

void WxHyperTextView::writeLineAttributed(int line, const char *text, const unsigned char *attributes)
{
    if (m_text)
        m_text->replaceLine(line, text, attributes);
}

void WxHyperTextView::setLineAttribute(int line, int attribute)
{
    if (m_text)
        m_text->styleLine(line, attribute);
}

void WxHyperTextView::scrollToLine(int line)
{
    if (m_text)
        m_text->scrollToLine(line);
}
