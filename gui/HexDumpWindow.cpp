/*
 * Keeps the hex dump window's fields and the "hd" command line in step. When a page command is
 * set, its options are parsed into the view, which inherits them from HexDumpOptions, and the tool
 * bar is then refreshed from there. Enter in a position field first stores the chosen word size
 * and byte order in the view, then builds an "hd" line from them and the typed text and has the
 * core execute it. The parser and the line builder must agree on the option letters.
 */
#include "gui/HexDumpWindow.h"

#include <stdio.h>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"

// ---- HexDumpWindow ------------------------------------------------------------

wxBEGIN_EVENT_TABLE(HexDumpWindow, ToolPageWindow)
    EVT_COMBOBOX(HexDumpWindow::IdAddress, HexDumpWindow::onIgnore)
    EVT_COMBOBOX(HexDumpWindow::IdOffset, HexDumpWindow::onIgnore)
    EVT_TEXT_ENTER(HexDumpWindow::IdAddress, HexDumpWindow::onTextEnter)
    EVT_TEXT_ENTER(HexDumpWindow::IdOffset, HexDumpWindow::onTextEnter)
    EVT_TEXT_ENTER(HexDumpWindow::IdWordSize, HexDumpWindow::onTextEnter)
    EVT_TEXT_ENTER(HexDumpWindow::IdEndianity, HexDumpWindow::onTextEnter)
wxEND_EVENT_TABLE()

HexDumpWindow::HexDumpWindow(WxHexDumpView *owner, wxWindow *parent) : ToolPageWindow(owner, parent)
{
    addLabel("Address: ");
    addressField = addComboBox(IdAddress);
    addLabel("   Offset: ");
    offsetField = addComboBox(IdOffset);
    addLabel("   Word Size: ");
    // The order of the entries matters: updateControls() and the size table in textEntered() both
    // map a selection index to 1, 2, 4 or 8 bytes.
    const wxString sizes[] = {"8-bit", "16-bit", "32-bit", "64-bit"};
    wordSizeChoice = new wxChoice(toolBar, IdWordSize, wxDefaultPosition, wxSize(70, 30), 4, sizes);
    toolBar->AddControl(wordSizeChoice);
    addLabel("   Endianity: ");
    const wxString orders[] = {"LSB-first (little-endian)", "MSB-first (big-endian)"};
    endianityChoice = new wxChoice(toolBar, IdEndianity, wxDefaultPosition, wxSize(140, 30), 2, orders);
    toolBar->AddControl(endianityChoice);
    finishToolBar();
}

WxHexDumpView *HexDumpWindow::dumpView() const
{
    return static_cast<WxHexDumpView *>(view);
}

// Word sizes are in bytes and selections are indexes, so a size of 4 selects entry 2, "32-bit".
// Any other size, such as the initial 0, leaves the selection as it was.
void HexDumpWindow::updateControls()
{
    WxHexDumpView *dump = dumpView();
    showPosition(dump->addressMode, dump->address, dump->offset, addressField, offsetField);
    switch (dump->wordSize) {
    case 1: wordSizeChoice->SetSelection(0); break;
    case 2: wordSizeChoice->SetSelection(1); break;
    case 4: wordSizeChoice->SetSelection(2); break;
    case 8: wordSizeChoice->SetSelection(3); break;
    }
    endianityChoice->SetSelection(dump->bigEndian ? 1 : 0);
}

// The two choices are stored in the view whichever field the event came from, but only Address and
// Offset go on to run a command.
void HexDumpWindow::textEntered(int id)
{
    static const uint32_t sizes[] = {1, 2, 4, 8};
    WxHexDumpView *dump = dumpView();
    if (!dump)
        return;
    dump->bigEndian = endianityChoice->GetSelection() > 0;
    // GetSelection() gives -1 when nothing is selected. The view then keeps its word size, and the
    // byte order above falls back to little-endian.
    int size = wordSizeChoice->GetSelection();
    if (size >= 0 && size < 4)
        dump->wordSize = sizes[size];
    if (id != IdAddress && id != IdOffset)
        return;
    wxComboBox *field = id == IdAddress ? addressField : offsetField;
    wxString text = field->GetValue();
    wxCharBuffer typed = text.mb_str(wxConvLibc);
    char line[LineSize];
    // With 1000 in the Offset field, "32-bit" and the big-endian entry selected, the line is "hd
    // -o 1000 -x 4 -e B". snprintf returns the length the full text needs, so a result of 256 or
    // more means it was cut.
    int length = snprintf(line, sizeof line, id == IdAddress ? "hd -a %s -x %d -e %s" : "hd -o %s -x %d -e %s",
                          typed.data() ? typed.data() : "", int(dump->wordSize), dump->bigEndian == 1 ? "B" : "L");
    // A line cut short would dump something else than typed: run none.
    if (length >= 0 && length < int(sizeof line))
        core()->execute(line);
    rememberEntry(field, text);
}

// ---- WxHexDumpView ------------------------------------------------------------

WxHexDumpView::WxHexDumpView(const char *name, wxWindow *parent) : ToolPageView<HexDumpView>(name)
{
    attach(new HexDumpWindow(this, parent));
}

// Width, word size, address, offset and the two flags survive from the previous line when the new
// one does not name them. The byte order does not: it starts again from the first binary, or
// little-endian when there is none.
void HexDumpOptions::parseCommandOptions(const char *text)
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
        case 'a':
            // A failed address read gives up on the rest of the line; options already parsed stay
            // in force.
            if (!readPageAddress(p, binary, address, offset))
                return;
            addressMode = true;
            break;
        case 'o':
            offset = readOptionNumber(p);
            addressMode = false;
            break;
        case 'x': wordSize = uint32_t(readOptionNumber(p)); break;
        case 'w': width = uint32_t(readOptionNumber(p)); break;
        case 'c': countFlag = readOptionNumber(p) != 0; break;
        case 's': symbolsFlag = readOptionNumber(p) != 0; break;
        // Only 'b' or 'B' selects big-endian; any other letter means little-endian. This overrides
        // the byte order taken from the binary, and exactly one letter is consumed.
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
    // Text left after the options is read as an offset, so it replaces a position given by "-o" or
    // "-a".
    if (*p) {
        offset = readOptionNumber(p);
        addressMode = false;
    }
}

// Parsing comes first because updateControls() reads the fields it fills. The options are parsed
// even when there is no window to refresh.
void WxHexDumpView::pageCommandSet()
{
    parseCommandOptions(m_pageURL.c_str());
    if (dumpWindow())
        dumpWindow()->updateControls();
}
