/*
 * Parses options of page commands and runs the panel that hosts a page. A derived panel adds its
 * tools and then calls finishToolBar(), which makes the body; until then the body is null and
 * layout() and setContext() do without it. Paging keys become command lines run through core(),
 * while menu items go back to the view as row numbers. The panel deletes its body view but not the
 * view it serves.
 */
#include "gui/ToolPageWindow.h"

#include <ctype.h>
#include <stdlib.h>

#include <string>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/database/Section.h"
#include "formats/BinaryFile.h"
#include "gui/PopupTextMenu.h"

// "d -l 20 -a 5" becomes "d -a 5": the blank before the next option is kept. Null text gives an
// empty result. The output is assigned only after the scan, so text may point into it.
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

// Without digits the result is 0 and p stays put, so only an unmoved p tells a missing number from
// a real zero.
uint64_t readOptionNumber(const char *&p)
{
    char *end = nullptr;
    uint64_t value = strtoull(p, &end, 0);
    p = end && end != p ? end : p;
    return value;
}

bool readPageAddress(const char *&p, BinaryFile *file, Address &address, uint64_t &offset)
{
    const char *end = p;
    Address at;
    at.setValue(uint64_t(parseNumber(p, &end, 10)));
    // p moves past the number even when no segment holds the address, so the caller can go on
    // parsing after a false result.
    p = end;
    Section *segment = file ? file->findSegmentByAddress(at) : nullptr;
    if (!segment)
        return false;
    address = at;
    offset = segment->offsetOf(at);
    return true;
}

wxBEGIN_EVENT_TABLE(ToolPageWindow, ToolBarPanel)
    EVT_KEY_DOWN(ToolPageWindow::onKeyDown)
    EVT_CHAR(ToolPageWindow::onSkip)
    EVT_MOUSE_EVENTS(ToolPageWindow::onMouse)
    EVT_SIZE(ToolPageWindow::onSize)
    EVT_TEXT(wxID_ANY, ToolPageWindow::onIgnore)
    EVT_TEXT_MAXLEN(wxID_ANY, ToolPageWindow::onIgnore)
    EVT_CONTEXT_MENU(ToolPageWindow::onContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, ToolPageWindow::onMenu)
wxEND_EVENT_TABLE()

ToolPageWindow::ToolPageWindow(HyperTextView *owner, wxWindow *parent) : ToolBarPanel(parent), view(owner) {}

ToolPageWindow::~ToolPageWindow()
{
    // The body's window is a child of this panel; the body view is ours.
    delete body;
    body = nullptr;
}

// Call it after the tools are added, as Realize() lays out those present. A core set earlier is
// not handed to the new body.
void ToolPageWindow::finishToolBar()
{
    toolBar->Realize();
    body = new WxHyperTextView("", this);
    layout();
}

void ToolPageWindow::setContext(CommandContext *core)
{
    context = core;
    if (body)
        body->setContext(core);
}

CommandContext *ToolPageWindow::core() const
{
    return context ? context : &commandContext;
}

void ToolPageWindow::showPosition(bool addressMode, const Address &address, uint64_t offset, wxComboBox *addressBox,
                                  wxComboBox *offsetBox)
{
    if (addressMode) {
        String text;
        formatAddress(address, text);
        addressBox->SetValue(toWx(text.c_str()));
    } else {
        offsetBox->SetValue(wxString::Format("0x%x", unsigned(offset)));
    }
}

void ToolPageWindow::layout()
{
    placeBody(body ? static_cast<wxWindow *>(body->window()) : nullptr);
}

void ToolPageWindow::onSize(wxSizeEvent &event)
{
    layout();
    event.Skip();
}

void ToolPageWindow::onMenu(wxCommandEvent &event)
{
    // The item id maps back to its row: 1002 is row 2. The view is null once it has been
    // destroyed.
    if (view)
        view->onMenuItem(0, contextMenuRow, event.GetId() - FirstPopupItem);
}

// Keys that reach the panel itself page with the view's own commands; keys
// typed in the body are handled there with the same commands.
void ToolPageWindow::onKeyDown(wxKeyEvent &event)
{
    const char *url = pagingURL(view, event.GetKeyCode());
    if (url && *url) {
        // Copied first: the command rewrites the view and its commands.
        String line(url);
        core()->execute(line.c_str());
        // Returning without Skip() consumes the key; a key with no command goes on to the toolkit.
        return;
    }
    event.Skip();
}

void ToolPageWindow::setColours(const wxColour &foreground, const wxColour &background)
{
    this->foreground = foreground;
    this->background = background;
}

void ToolPageWindow::setLinkColours(const wxColour &text, const wxColour &background)
{
    linkStyle.SetTextColour(text);
    linkStyle.SetBackgroundColour(background);
}
