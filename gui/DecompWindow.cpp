#include "gui/DecompWindow.h"

#include <stdio.h>

#include "core/CommandContext.h"
#include "gui/DisasmWindow.h"
#include "gui/HyperTextWindow.h"
#include "gui/PopupTextMenu.h"

// ---- DecompWindow -------------------------------------------------------------

wxBEGIN_EVENT_TABLE(DecompWindow, wxWindow)
    EVT_KEY_DOWN(DecompWindow::onKeyDown)
    EVT_CHAR(DecompWindow::onSkip)
    EVT_SIZE(DecompWindow::onSize)
    EVT_TEXT(wxID_ANY, DecompWindow::onIgnore)
    EVT_TEXT_MAXLEN(wxID_ANY, DecompWindow::onIgnore)
    EVT_MOUSE_EVENTS(DecompWindow::onMouse)
    EVT_CONTEXT_MENU(DecompWindow::onContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, DecompWindow::onMenu)
    EVT_COMBOBOX(DecompWindow::IdAddress, DecompWindow::onIgnore)
    EVT_TEXT_ENTER(DecompWindow::IdAddress, DecompWindow::onAddressEnter)
    EVT_HYPERLINK(wxID_ANY, DecompWindow::onLink)
wxEND_EVENT_TABLE()

DecompWindow::DecompWindow(WxDecompView *owner, wxWindow *parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"), view(owner)
{
    toolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxNO_BORDER,
                            "toolbar");
    toolBar->AddControl(new wxStaticText(toolBar, wxID_ANY, "Address: ", wxDefaultPosition, wxDefaultSize, 0,
                                         "staticText"));
    toolBar->AddSeparator();
    addressBox = new wxComboBox(toolBar, IdAddress, wxEmptyString, wxDefaultPosition, wxSize(120, 30), 0, nullptr,
                                wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
    toolBar->AddControl(addressBox);
    const struct { int id; const char *label; } links[] = {
        {IdPrevious, "Previous"}, {IdNext, "Next"}, {IdBack, "<<"}, {IdForward, ">>"}, {IdDisassemble, "Disassemble"},
    };
    for (const auto &link : links) {
        toolBar->AddSeparator();
        lastLink = new wxHyperlinkCtrl(toolBar, link.id, link.label, wxEmptyString, wxDefaultPosition,
                                       wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
        toolBar->AddControl(lastLink);
    }
    toolBar->Realize();
    body = new WxHyperTextView("", this);
    layout();
}

DecompWindow::~DecompWindow()
{
    // The body's window is a child of this panel; the body view is ours.
    delete body;
    if (view)
        view->windowDestroyed();
}

CommandContext *DecompWindow::core() const
{
    return view && view->context() ? view->context() : &commandContext;
}

void DecompWindow::addressEntered()
{
    wxString text = addressBox->GetValue();
    wxCharBuffer typed = text.mb_str(wxConvLibc);
    String line("kiv ");
    line << (typed.data() ? typed.data() : "") << " ";
    core()->execute(line.c_str());
    for (unsigned i = 0; i < addressBox->GetCount(); i++)
        if (addressBox->GetString(i).IsSameAs(text, false))
            return;
    addressBox->Append(text);
}

void DecompWindow::runLink(int id)
{
    if (!view)
        return;
    // Copied first: the command rewrites the view and its commands.
    String line;
    switch (id) {
    case IdPrevious: line = view->previousCommand(); break;
    case IdNext: line = view->nextCommand(); break;
    case IdDisassemble: line = view->disassembleCommand(); break;
    case IdBack:
        if (history.count() > 0 && historyIndex > 0)
            line = history.at(--historyIndex)->c_str();
        break;
    case IdForward:
        if (historyIndex < history.count() - 1)
            line = history.at(++historyIndex)->c_str();
        break;
    }
    if (line.length() > 0)
        core()->execute(line.c_str());
}

void DecompWindow::layout()
{
    wxSize size = GetClientSize();
    toolBar->SetSize(4, 4, size.GetWidth() - 4, 36);
    if (wxWindow *window = static_cast<wxWindow *>(body->window()))
        window->SetSize(0, 40, size.GetWidth(), size.GetHeight() - 40);
}

void DecompWindow::onSize(wxSizeEvent &event)
{
    layout();
    event.Skip();
}

void DecompWindow::onMenu(wxCommandEvent &event)
{
    if (view)
        view->onMenuItem(0, contextMenuRow, event.GetId() - FirstPopupItem);
}

void DecompWindow::onKeyDown(wxKeyEvent &event)
{
    const char *url = nullptr;
    if (view) {
        switch (event.GetKeyCode()) {
        case WXK_UP: url = view->lineUpURL(); break;
        case WXK_DOWN: url = view->lineDownURL(); break;
        case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: url = view->pageUpURL(); break;
        case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: url = view->pageDownURL(); break;
        }
    }
    if (url && *url) {
        core()->execute(url);
        return;
    }
    event.Skip();
}

// ---- WxDecompView -------------------------------------------------------------

WxDecompView::WxDecompView(const char *name, wxWindow *parent) : DecompView(name)
{
    pageCommand = "";
    m_panel = new DecompWindow(this, parent);
    m_window = m_panel;
}

WxDecompView::~WxDecompView()
{
    if (m_panel)
        m_panel->view = nullptr;
}

WxHyperTextView *WxDecompView::body() const
{
    return m_panel ? m_panel->body : nullptr;
}

void WxDecompView::assign(const char *text) { if (body()) body()->assign(text); }
void WxDecompView::append(const char *text) { if (body()) body()->write(text); }
TStream &WxDecompView::operator<<(const char *text) { write(text); return *this; }

TStream &WxDecompView::appendChar(char c)
{
    char text[2] = {c, 0};
    write(text);
    return *this;
}

void WxDecompView::endOutput() { if (body()) body()->endOutput(); }

void WxDecompView::setContext(CommandContext *core)
{
    DecompView::setContext(core);
    if (body())
        body()->setContext(core);
}

void WxDecompView::beginPage() { if (body()) body()->beginPage(); }

void WxDecompView::writeLine(const char *text)
{
    if (body()) {
        body()->write(text);
        body()->write("\n");
    }
}

void WxDecompView::write(const char *text) { if (body()) body()->write(text); }
void WxDecompView::log(const char *text) { if (body()) body()->log(text); }

const char *WxDecompView::setPageCommand(const char *text)
{
    removeLineCountOption(text, pageCommand);
    return pageCommand.c_str();
}

void WxDecompView::setPageURL(const char *text)
{
    m_pageURL = setPageCommand(text);
    if (body()) body()->setPageURL(m_pageURL.c_str());
}

void WxDecompView::setPageDownURL(const char *text)
{
    m_pageDownURL = setPageCommand(text);
    if (body()) body()->setPageDownURL(m_pageDownURL.c_str());
}

void WxDecompView::setPageUpURL(const char *text)
{
    m_pageUpURL = setPageCommand(text);
    if (body()) body()->setPageUpURL(m_pageUpURL.c_str());
}

void WxDecompView::setLineDownURL(const char *text)
{
    m_lineDownURL = setPageCommand(text);
    if (body()) body()->setLineDownURL(m_lineDownURL.c_str());
}

void WxDecompView::setLineUpURL(const char *text)
{
    m_lineUpURL = setPageCommand(text);
    if (body()) body()->setLineUpURL(m_lineUpURL.c_str());
}

int WxDecompView::onMenuItem(int column, int row, int item)
{
    if (!m_menuCallback)
        return 0;
    m_menuCallback(0, row, item, nullptr);
    return 1;
}

void WxDecompView::writeAttributed(const char *text, const unsigned char *attributes)
{
    if (body()) body()->writeAttributed(text, attributes);
}

void WxDecompView::writeLineAttributed(int line, const char *text, const unsigned char *attributes)
{
    if (body()) body()->writeLineAttributed(line, text, attributes);
}

void WxDecompView::setLineAttribute(int line, int attribute) { if (body()) body()->setLineAttribute(line, attribute); }
void WxDecompView::scrollToLine(int line) { if (body()) body()->scrollToLine(line); }
void WxDecompView::setLinesPerPage(int count) { if (body()) body()->setLinesPerPage(count); }
int WxDecompView::linesPerPage() { return body() ? body()->linesPerPage() : 0; }
