/*
 * Ties the tool bar of the disassembly window to "dis" command lines, in both directions. A page
 * command set on the view is parsed into the view's fields, and the window then copies those
 * fields into its boxes. Enter in a position box goes the other way: a new line is built from the
 * typed text and the check boxes and given to the core to execute. The view's fields are the
 * shared state, so parsing has to come before the controls are refreshed.
 */
#include "gui/DisasmWindow.h"

#include <stdio.h>
#include <string.h>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"

// ---- DisasmWindow -------------------------------------------------------------

wxBEGIN_EVENT_TABLE(DisasmWindow, ToolPageWindow)
    EVT_COMBOBOX(wxID_ANY, DisasmWindow::onIgnore)
    EVT_TEXT_ENTER(DisasmWindow::IdAddress, DisasmWindow::onTextEnter)
    EVT_TEXT_ENTER(DisasmWindow::IdOffset, DisasmWindow::onTextEnter)
    EVT_CHECKBOX(wxID_ANY, DisasmWindow::onCheck)
wxEND_EVENT_TABLE()

DisasmWindow::DisasmWindow(WxDisasmView *owner, wxWindow *parent) : ToolPageWindow(owner, parent)
{
    // A control added to a wxToolBar must have that tool bar as its parent, so the boxes are
    // created on toolBar and not on the panel.
    auto check = [this](int id, const char *text) {
        auto *item = new wxCheckBox(toolBar, id, text, wxDefaultPosition, wxSize(120, 30), 0, wxDefaultValidator,
                                    "check");
        toolBar->AddControl(item);
        return item;
    };
    addLabel("Address: ");
    addressBox = addComboBox(IdAddress);
    addLabel("   Offset: ");
    offsetBox = addComboBox(IdOffset);
    showOffsets = check(IdShowOffsets, "Show Offsets");
    showOpcodes = check(IdShowOpcodes, "Show Opcodes");
    showLines = check(IdShowLines, "Show Src Lines");
    finishToolBar();
}

WxDisasmView *DisasmWindow::disasmView() const
{
    return static_cast<WxDisasmView *>(view);
}

// Copies the parsed fields into the tool bar. SetValue() sends no check box event, so this does
// not come back through checked().
void DisasmWindow::updateControls()
{
    WxDisasmView *listing = disasmView();
    showPosition(listing->addressMode, listing->address, listing->offset, addressBox, offsetBox);
    showOffsets->SetValue(listing->showOffsets);
    showOpcodes->SetValue(listing->showOpcodes);
    showLines->SetValue(listing->showLines);
}

// The text is fetched before the command runs, because a new page command leads to
// updateControls(), which works on the same boxes. The entry is remembered even when the line was
// too long to run.
void DisasmWindow::textEntered(int id)
{
    if (id != IdAddress && id != IdOffset)
        return;
    wxComboBox *field = id == IdAddress ? addressBox : offsetBox;
    wxString text = field->GetValue();
    wxCharBuffer typed = text.mb_str(wxConvLibc);
    char line[LineSize];
    // Only cleared boxes add an option, since the parser starts with everything shown. With Show
    // Offsets cleared and 1000 typed in the Offset box the line is "dis -no -o 1000", apart from
    // extra spaces, which the parser skips. Text that cannot be converted becomes an empty
    // operand.
    int length = snprintf(line, sizeof line, id == IdAddress ? "dis %s %s %s %s" : "dis %s %s %s -o %s",
                          showOffsets->GetValue() ? "" : "-no ", showOpcodes->GetValue() ? "" : "-nb ",
                          showLines->GetValue() ? "" : "-ns ", typed.data() ? typed.data() : "");
    // A line cut short would list something else than typed: run none.
    if (length >= 0 && length < int(sizeof line))
        core()->execute(line);
    rememberEntry(field, text);
}

// Only records the new state in the view; no command is run here. The listing takes it up with the
// next line that textEntered() builds from the boxes.
void DisasmWindow::checked(int id)
{
    WxDisasmView *listing = disasmView();
    if (!listing)
        return;
    switch (id) {
    case IdShowOffsets: listing->showOffsets = showOffsets->GetValue(); break;
    case IdShowOpcodes: listing->showOpcodes = showOpcodes->GetValue(); break;
    case IdShowLines: listing->showLines = showLines->GetValue(); break;
    }
}

// ---- WxDisasmView -------------------------------------------------------------

WxDisasmView::WxDisasmView(const char *name, wxWindow *parent) : ToolPageView<DisasmView>(name)
{
    // What a page lists once the window is gone.
    m_linesPerPage = 10;
    attach(new DisasmWindow(this, parent));
}

// The show flags and the address mode are reset on each call, while address, offset, countFlag and
// symbolsFlag keep their earlier values unless the line sets them.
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
        switch (option) {
        case 'a':
            // An address that cannot be read ends the parsing, so the options after it have no
            // effect.
            if (!readPageAddress(p, file, address, offset))
                return;
            addressMode = true;
            break;
        case 'o':
            offset = readOptionNumber(p);
            addressMode = false;
            break;
        case 'c': countFlag = readOptionNumber(p) != 0; break;
        case 's': symbolsFlag = readOptionNumber(p) != 0; break;
        // The second letter picks what to hide: "-nb" clears showOpcodes and leaves the other
        // flags alone. An unknown letter is skipped, and the end of the text is not stepped over.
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
        // Accepted without effect, whereas an unknown option stops the parsing.
        case 'm':
            break;
        default:
            return;
        }
        while (*p == ' ')
            p++;
    }
    // A bare operand after the options counts as an offset and overrides an earlier "-a".
    if (*p) {
        offset = readOptionNumber(p);
        addressMode = false;
    }
}

void WxDisasmView::pageCommandSet()
{
    parseCommandOptions(m_pageURL.c_str());
    if (disasmWindow())
        disasmWindow()->updateControls();
}

// Without a body the call is dropped whole, and the stored callback stays as it was.
void WxDisasmView::setContextMenu(ViewMenuCallback callback, const char *menu)
{
    if (!body())
        return;
    m_menuCallback = callback;
    body()->setContextMenu(callback, menu);
}
