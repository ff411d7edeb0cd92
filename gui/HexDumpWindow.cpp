#include "gui/HexDumpWindow.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "core/database/Section.h"
#include "formats/BinaryFile.h"
#include "gui/HyperTextWindow.h"
#include "gui/PopupTextMenu.h"

// ---- HexDumpWindow ------------------------------------------------------------

wxBEGIN_EVENT_TABLE(HexDumpWindow, wxWindow)
    EVT_KEY_DOWN(HexDumpWindow::onKeyDown)
    EVT_CHAR(HexDumpWindow::onSkip)
    EVT_MOUSE_EVENTS(HexDumpWindow::onMouse)
    EVT_SIZE(HexDumpWindow::onSize)
    EVT_TEXT(wxID_ANY, HexDumpWindow::onIgnore)
    EVT_TEXT_MAXLEN(wxID_ANY, HexDumpWindow::onIgnore)
    EVT_CONTEXT_MENU(HexDumpWindow::onContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, HexDumpWindow::onMenu)
    EVT_COMBOBOX(HexDumpWindow::IdAddress, HexDumpWindow::onIgnore)
    EVT_COMBOBOX(HexDumpWindow::IdOffset, HexDumpWindow::onIgnore)
    EVT_TEXT_ENTER(HexDumpWindow::IdAddress, HexDumpWindow::onTextEnter)
    EVT_TEXT_ENTER(HexDumpWindow::IdOffset, HexDumpWindow::onTextEnter)
    EVT_TEXT_ENTER(HexDumpWindow::IdWordSize, HexDumpWindow::onTextEnter)
    EVT_TEXT_ENTER(HexDumpWindow::IdEndianity, HexDumpWindow::onTextEnter)
wxEND_EVENT_TABLE()

static wxStaticText *makeLabel(wxWindow *parent, const char *text)
{
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
}

HexDumpWindow::HexDumpWindow(WxHexDumpView *owner, wxWindow *parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"), view(owner)
{
    toolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxNO_BORDER,
                            "toolbar");
    toolBar->AddControl(makeLabel(toolBar, "Address: "));
    addressField = new wxComboBox(toolBar, IdAddress, wxEmptyString, wxDefaultPosition, wxSize(120, 30), 0, nullptr,
                                  wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
    toolBar->AddControl(addressField);
    toolBar->AddControl(makeLabel(toolBar, "   Offset: "));
    offsetField = new wxComboBox(toolBar, IdOffset, wxEmptyString, wxDefaultPosition, wxSize(120, 30), 0, nullptr,
                                 wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
    toolBar->AddControl(offsetField);
    toolBar->AddControl(makeLabel(toolBar, "   Word Size: "));
    const wxString sizes[] = {"8-bit", "16-bit", "32-bit", "64-bit"};
    wordSizeChoice = new wxChoice(toolBar, IdWordSize, wxDefaultPosition, wxSize(70, 30), 4, sizes);
    toolBar->AddControl(wordSizeChoice);
    toolBar->AddControl(makeLabel(toolBar, "   Endianity: "));
    const wxString orders[] = {"LSB-first (little-endian)", "MSB-first (big-endian)"};
    endianityChoice = new wxChoice(toolBar, IdEndianity, wxDefaultPosition, wxSize(140, 30), 2, orders);
    toolBar->AddControl(endianityChoice);
    toolBar->Realize();
    bodyView = new WxHyperTextView("", this);
    layout();
}

HexDumpWindow::~HexDumpWindow()
{
    // The body's window is a child of this panel; the body view is ours.
    delete bodyView;
    if (view)
        view->windowDestroyed();
}

void HexDumpWindow::setContext(CommandContext *core)
{
    bodyView->setContext(core);
    context = core;
}

void HexDumpWindow::updateControls()
{
    if (view->addressMode) {
        String text;
        formatAddress(view->address, text);
        addressField->SetValue(toWx(text.c_str()));
    } else {
        offsetField->SetValue(wxString::Format("0x%x", unsigned(view->offset)));
    }
    switch (view->wordSize) {
    case 1: wordSizeChoice->SetSelection(0); break;
    case 2: wordSizeChoice->SetSelection(1); break;
    case 4: wordSizeChoice->SetSelection(2); break;
    case 8: wordSizeChoice->SetSelection(3); break;
    }
    endianityChoice->SetSelection(view->bigEndian ? 1 : 0);
}

void HexDumpWindow::textEntered(int id)
{
    static const uint32_t sizes[] = {1, 2, 4, 8};
    view->bigEndian = endianityChoice->GetSelection() > 0;
    int size = wordSizeChoice->GetSelection();
    if (size >= 0 && size < 4)
        view->wordSize = sizes[size];
    if (id != IdAddress && id != IdOffset)
        return;
    wxComboBox *field = id == IdAddress ? addressField : offsetField;
    wxString text = field->GetValue();
    wxCharBuffer typed = text.mb_str(wxConvLibc);
    char line[LineSize];
    int length = snprintf(line, sizeof line, id == IdAddress ? "hd -a %s -x %d -e %s" : "hd -o %s -x %d -e %s",
                          typed.data() ? typed.data() : "", int(view->wordSize), view->bigEndian == 1 ? "B" : "L");
    // A line cut short would dump something else than typed: run none.
    if (length >= 0 && length < int(sizeof line) && context)
        context->execute(line);
    for (unsigned i = 0; i < field->GetCount(); i++)
        if (field->GetString(i).IsSameAs(text, false))
            return;
    field->Append(text);
}

void HexDumpWindow::layout()
{
    wxSize size = GetClientSize();
    toolBar->SetSize(4, 4, size.GetWidth() - 4, 36);
    if (wxWindow *body = static_cast<wxWindow *>(bodyView->window()))
        body->SetSize(0, 40, size.GetWidth(), size.GetHeight() - 40);
}

void HexDumpWindow::onSize(wxSizeEvent &event)
{
    layout();
    event.Skip();
}

void HexDumpWindow::onMenu(wxCommandEvent &event)
{
    view->onMenuItem(0, contextMenuRow, event.GetId() - FirstPopupItem);
}

void HexDumpWindow::onKeyDown(wxKeyEvent &event)
{
    const char *url = nullptr;
    switch (event.GetKeyCode()) {
    case WXK_UP: url = view->lineUpURL(); break;
    case WXK_DOWN: url = view->lineDownURL(); break;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: url = view->pageUpURL(); break;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: url = view->pageDownURL(); break;
    }
    if (url && *url && context) {
        context->execute(url);
        return;
    }
    event.Skip();
}

// ---- WxHexDumpView ------------------------------------------------------------

WxHexDumpView::WxHexDumpView(const char *name, wxWindow *parent) : HexDumpView(name)
{
    scratchCommand = "";
    m_panel = new HexDumpWindow(this, parent);
    m_window = m_panel;
}

WxHexDumpView::~WxHexDumpView()
{
    if (m_panel)
        m_panel->view = nullptr;
}

WxHyperTextView *WxHexDumpView::body() const
{
    return m_panel ? m_panel->bodyView : nullptr;
}

void WxHexDumpView::assign(const char *text) { if (body()) body()->assign(text); }
void WxHexDumpView::append(const char *text) { if (body()) body()->write(text); }
TStream &WxHexDumpView::operator<<(const char *text) { write(text); return *this; }

TStream &WxHexDumpView::appendChar(char c)
{
    char text[2] = {c, 0};
    write(text);
    return *this;
}

void WxHexDumpView::endOutput() { if (body()) body()->endOutput(); }

void WxHexDumpView::setContext(CommandContext *core)
{
    HexDumpView::setContext(core);
    if (m_panel)
        m_panel->setContext(core);
}

void WxHexDumpView::beginPage() { if (body()) body()->beginPage(); }

void WxHexDumpView::writeLine(const char *text)
{
    if (body()) {
        body()->write(text);
        body()->write("\n");
    }
}

void WxHexDumpView::write(const char *text) { if (body()) body()->write(text); }

const char *WxHexDumpView::setPageCommand(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p;) {
        if (p[0] == ' ' && p[1] == '-' && p[2] == 'l') {
            // " -l" is dropped with the blanks and digits after it.
            p += 3;
            while (*p == ' ')
                p++;
            while (isdigit((unsigned char)*p))
                p++;
            continue;
        }
        out += *p++;
    }
    scratchCommand = out.c_str();
    return scratchCommand.c_str();
}

// C rules for the base: "0x" hexadecimal, a leading 0 octal, else decimal.
static uint64_t readOffset(const char *&p)
{
    char *end = nullptr;
    uint64_t value = strtoull(p, &end, 0);
    p = end && end != p ? end : p;
    return value;
}

void WxHexDumpView::parseCommandOptions(const char *text)
{
    binary = commandContext.project.firstBinary();
    bigEndian = binary ? binary->bigEndian : 0;
    addressMode = false;
    const char *p = text ? text : "";
    if (p[0] == 'h' && p[1] == 'd')
        p += 2;
    while (*p == ' ')
        p++;
    while (*p == '-') {
        char option = p[1];
        p += 2;
        while (*p == ' ')
            p++;
        switch (option) {
        case 'a': {
            const char *end = p;
            Address at;
            at.setValue(uint64_t(parseNumber(p, &end, 10)));
            p = end;
            Section *segment = binary ? binary->findSegmentByAddress(at) : nullptr;
            if (!segment)
                return;
            address = at;
            offset = segment->offsetOf(at);
            addressMode = true;
            break;
        }
        case 'o':
            offset = readOffset(p);
            addressMode = false;
            break;
        case 'x': wordSize = uint32_t(readOffset(p)); break;
        case 'w': width = uint32_t(readOffset(p)); break;
        case 'c': countFlag = readOffset(p) != 0; break;
        case 's': symbolsFlag = readOffset(p) != 0; break;
        case 'e':
            bigEndian = *p == 'b' || *p == 'B';
            if (*p)
                p++;
            break;
        default:
            return;
        }
        while (*p == ' ')
            p++;
    }
    if (*p) {
        offset = readOffset(p);
        addressMode = false;
    }
}

void WxHexDumpView::setPageURL(const char *text)
{
    m_pageURL = setPageCommand(text);
    parseCommandOptions(m_pageURL.c_str());
    if (m_panel) {
        m_panel->updateControls();
        body()->setPageURL(m_pageURL.c_str());
    }
}

void WxHexDumpView::setPageDownURL(const char *text)
{
    m_pageDownURL = setPageCommand(text);
    if (body()) body()->setPageDownURL(m_pageDownURL.c_str());
}

void WxHexDumpView::setPageUpURL(const char *text)
{
    m_pageUpURL = setPageCommand(text);
    if (body()) body()->setPageUpURL(m_pageUpURL.c_str());
}

void WxHexDumpView::setLineDownURL(const char *text)
{
    m_lineDownURL = setPageCommand(text);
    if (body()) body()->setLineDownURL(m_lineDownURL.c_str());
}

void WxHexDumpView::setLineUpURL(const char *text)
{
    m_lineUpURL = setPageCommand(text);
    if (body()) body()->setLineUpURL(m_lineUpURL.c_str());
}

void WxHexDumpView::writeAttributed(const char *text, const unsigned char *attributes)
{
    if (body()) body()->writeAttributed(text, attributes);
}

void WxHexDumpView::writeLineAttributed(int line, const char *text, const unsigned char *attributes)
{
    if (body()) body()->writeLineAttributed(line, text, attributes);
}

void WxHexDumpView::setLineAttribute(int line, int attribute) { if (body()) body()->setLineAttribute(line, attribute); }
void WxHexDumpView::scrollToLine(int line) { if (body()) body()->scrollToLine(line); }
void WxHexDumpView::setLinesPerPage(int count) { if (body()) body()->setLinesPerPage(count); }
int WxHexDumpView::linesPerPage() { return body() ? body()->linesPerPage() : 0; }
