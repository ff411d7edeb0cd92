#include "gui/DisasmWindow.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "core/database/Section.h"
#include "formats/BinaryFile.h"
#include "gui/HyperTextWindow.h"
#include "gui/PopupTextMenu.h"

void removeLineCountOption(const char *text, String &out)
{
    std::string kept;
    for (const char *p = text ? text : ""; *p;) {
        if (p[0] == ' ' && p[1] == '-' && p[2] == 'l') {
            p += 3;
            while (*p == ' ')
                p++;
            while (isdigit((unsigned char)*p))
                p++;
            continue;
        }
        kept += *p++;
    }
    out = kept.c_str();
}

// ---- DisasmWindow -------------------------------------------------------------

wxBEGIN_EVENT_TABLE(DisasmWindow, wxWindow)
    EVT_KEY_DOWN(DisasmWindow::onKeyDown)
    EVT_CHAR(DisasmWindow::onSkip)
    EVT_MOUSE_EVENTS(DisasmWindow::onMouse)
    EVT_SIZE(DisasmWindow::onSize)
    EVT_TEXT(wxID_ANY, DisasmWindow::onIgnore)
    EVT_CONTEXT_MENU(DisasmWindow::onContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, DisasmWindow::onMenu)
    EVT_COMBOBOX(wxID_ANY, DisasmWindow::onIgnore)
    EVT_TEXT_ENTER(DisasmWindow::IdAddress, DisasmWindow::onTextEnter)
    EVT_TEXT_ENTER(DisasmWindow::IdOffset, DisasmWindow::onTextEnter)
    EVT_CHECKBOX(wxID_ANY, DisasmWindow::onCheck)
wxEND_EVENT_TABLE()

DisasmWindow::DisasmWindow(WxDisasmView *owner, wxWindow *parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"), view(owner)
{
    toolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxNO_BORDER,
                            "toolbar");
    auto label = [this](const char *text) {
        toolBar->AddControl(new wxStaticText(toolBar, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                                             "staticText"));
    };
    auto box = [this](int id) {
        auto *combo = new wxComboBox(toolBar, id, wxEmptyString, wxDefaultPosition, wxSize(120, 30), 0, nullptr,
                                     wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
        toolBar->AddControl(combo);
        return combo;
    };
    auto check = [this](int id, const char *text) {
        auto *item = new wxCheckBox(toolBar, id, text, wxDefaultPosition, wxSize(120, 30), 0, wxDefaultValidator,
                                    "check");
        toolBar->AddControl(item);
        return item;
    };
    label("Address: ");
    addressBox = box(IdAddress);
    label("   Offset: ");
    offsetBox = box(IdOffset);
    showOffsets = check(IdShowOffsets, "Show Offsets");
    showOpcodes = check(IdShowOpcodes, "Show Opcodes");
    showLines = check(IdShowLines, "Show Src Lines");
    toolBar->Realize();
    body = new WxHyperTextView("", this);
    layout();
}

DisasmWindow::~DisasmWindow()
{
    // The body's window is a child of this panel; the body view is ours.
    delete body;
    if (view)
        view->windowDestroyed();
}

void DisasmWindow::updateControls()
{
    if (view->addressMode) {
        String text;
        formatAddress(view->address, text);
        addressBox->SetValue(toWx(text.c_str()));
    } else {
        offsetBox->SetValue(wxString::Format("0x%x", unsigned(view->offset)));
    }
    showOffsets->SetValue(view->showOffsets);
    showOpcodes->SetValue(view->showOpcodes);
    showLines->SetValue(view->showLines);
}

void DisasmWindow::textEntered(int id)
{
    if (id != IdAddress && id != IdOffset)
        return;
    wxComboBox *field = id == IdAddress ? addressBox : offsetBox;
    wxString text = field->GetValue();
    wxCharBuffer typed = text.mb_str(wxConvLibc);
    char line[LineSize];
    int length = snprintf(line, sizeof line, id == IdAddress ? "dis %s %s %s %s" : "dis %s %s %s -o %s",
                          showOffsets->GetValue() ? "" : "-no ", showOpcodes->GetValue() ? "" : "-nb ",
                          showLines->GetValue() ? "" : "-ns ", typed.data() ? typed.data() : "");
    // A line cut short would list something else than typed: run none.
    if (length >= 0 && length < int(sizeof line) && context)
        context->execute(line);
    for (unsigned i = 0; i < field->GetCount(); i++)
        if (field->GetString(i).IsSameAs(text, false))
            return;
    field->Append(text);
}

void DisasmWindow::checked(int id)
{
    switch (id) {
    case IdShowOffsets: view->showOffsets = showOffsets->GetValue(); break;
    case IdShowOpcodes: view->showOpcodes = showOpcodes->GetValue(); break;
    case IdShowLines: view->showLines = showLines->GetValue(); break;
    }
}

void DisasmWindow::layout()
{
    wxSize size = GetClientSize();
    toolBar->SetSize(4, 4, size.GetWidth() - 4, 36);
    if (wxWindow *window = static_cast<wxWindow *>(body->window()))
        window->SetSize(0, 40, size.GetWidth(), size.GetHeight() - 40);
}

void DisasmWindow::onSize(wxSizeEvent &event)
{
    layout();
    event.Skip();
}

void DisasmWindow::onMenu(wxCommandEvent &event)
{
    view->onMenuItem(0, contextMenuRow, event.GetId() - FirstPopupItem);
}

void DisasmWindow::onKeyDown(wxKeyEvent &event)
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

// ---- WxDisasmView -------------------------------------------------------------

WxDisasmView::WxDisasmView(const char *name, wxWindow *parent) : DisasmView(name)
{
    pageCommand = "";
    m_panel = new DisasmWindow(this, parent);
    m_window = m_panel;
}

WxDisasmView::~WxDisasmView()
{
    if (m_panel)
        m_panel->view = nullptr;
}

WxHyperTextView *WxDisasmView::body() const
{
    return m_panel ? m_panel->body : nullptr;
}

void WxDisasmView::assign(const char *text) { if (body()) body()->assign(text); }
void WxDisasmView::append(const char *text) { if (body()) body()->write(text); }
TStream &WxDisasmView::operator<<(const char *text) { write(text); return *this; }

TStream &WxDisasmView::appendChar(char c)
{
    char text[2] = {c, 0};
    write(text);
    return *this;
}

void WxDisasmView::endOutput() { if (body()) body()->endOutput(); }

void WxDisasmView::setContext(CommandContext *core)
{
    DisasmView::setContext(core);
    if (m_panel) {
        m_panel->context = core;
        body()->setContext(core);
    }
}

void WxDisasmView::beginPage() { if (body()) body()->beginPage(); }

void WxDisasmView::writeLine(const char *text)
{
    if (body()) {
        body()->write(text);
        body()->write("\n");
    }
}

void WxDisasmView::write(const char *text) { if (body()) body()->write(text); }
void WxDisasmView::log(const char *text) { if (body()) body()->log(text); }

const char *WxDisasmView::setPageCommand(const char *text)
{
    removeLineCountOption(text, pageCommand);
    return pageCommand.c_str();
}

void WxDisasmView::parseCommandOptions(const char *text)
{
    file = commandContext.project.firstBinary();
    showOffsets = showOpcodes = showAddresses = showLines = true;
    addressMode = false;
    const char *p = text ? text : "";
    if (strncmp(p, "dis", 3) == 0)
        p += 3;
    while (*p == ' ')
        p++;
    while (*p == '-') {
        char option = p[1];
        p += 2;
        while (*p == ' ')
            p++;
        char *end = nullptr;
        switch (option) {
        case 'a': {
            const char *after = p;
            Address at;
            at.setValue(uint64_t(parseNumber(p, &after, 10)));
            p = after;
            Section *segment = file ? file->findSegmentByAddress(at) : nullptr;
            if (!segment)
                return;
            address = at;
            offset = segment->offsetOf(at);
            addressMode = true;
            break;
        }
        case 'c':
        case 's':
        case 'o': {
            unsigned long value = strtoul(p, &end, 0);
            if (end)
                p = end;
            if (option == 'c')
                countFlag = value != 0;
            else if (option == 's')
                symbolsFlag = value != 0;
            else {
                offset = value;
                addressMode = false;
            }
            break;
        }
        case 'n':
            switch (*p) {
            case 'a': showAddresses = false; break;
            case 'b': showOpcodes = false; break;
            case 'o': showOffsets = false; break;
            case 's': showLines = false; break;
            }
            if (*p)
                p++;
            break;
        case 'm':
            break;
        default:
            return;
        }
        while (*p == ' ')
            p++;
    }
    if (*p) {
        offset = strtoul(p, nullptr, 0);
        addressMode = false;
    }
}

void WxDisasmView::setPageURL(const char *text)
{
    m_pageURL = setPageCommand(text);
    parseCommandOptions(m_pageURL.c_str());
    if (m_panel) {
        m_panel->updateControls();
        body()->setPageURL(m_pageURL.c_str());
    }
}

void WxDisasmView::setPageDownURL(const char *text)
{
    m_pageDownURL = setPageCommand(text);
    if (body()) body()->setPageDownURL(m_pageDownURL.c_str());
}

void WxDisasmView::setPageUpURL(const char *text)
{
    m_pageUpURL = setPageCommand(text);
    if (body()) body()->setPageUpURL(m_pageUpURL.c_str());
}

void WxDisasmView::setLineDownURL(const char *text)
{
    m_lineDownURL = setPageCommand(text);
    if (body()) body()->setLineDownURL(m_lineDownURL.c_str());
}

void WxDisasmView::setLineUpURL(const char *text)
{
    m_lineUpURL = setPageCommand(text);
    if (body()) body()->setLineUpURL(m_lineUpURL.c_str());
}

void WxDisasmView::setContextMenu(ViewMenuCallback callback, const char *menu)
{
    if (!m_panel)
        return;
    m_menuCallback = callback;
    body()->setContextMenu(callback, menu);
}

int WxDisasmView::onMenuItem(int column, int row, int item)
{
    if (!m_menuCallback)
        return 0;
    m_menuCallback(0, row, item, nullptr);
    return 1;
}

void WxDisasmView::writeAttributed(const char *text, const unsigned char *attributes)
{
    if (body()) body()->writeAttributed(text, attributes);
}

void WxDisasmView::writeLineAttributed(int line, const char *text, const unsigned char *attributes)
{
    if (body()) body()->writeLineAttributed(line, text, attributes);
}

void WxDisasmView::setLineAttribute(int line, int attribute) { if (body()) body()->setLineAttribute(line, attribute); }
void WxDisasmView::scrollToLine(int line) { if (body()) body()->scrollToLine(line); }
void WxDisasmView::setLinesPerPage(int count) { if (body()) body()->setLinesPerPage(count); }
int WxDisasmView::linesPerPage() { return body() ? body()->linesPerPage() : 10; }
