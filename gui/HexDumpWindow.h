// The hexadecimal dump window: the "hd" command's view, a panel with a tool
// bar of four fields (Address, Offset, Word Size, Endianity) over a
// hypertext body that shows the dump. The fields follow the page command
// that "hd" sets; Enter in Address or Offset runs a new "hd" line.
#ifndef KIV_GUI_HEXDUMPWINDOW_H
#define KIV_GUI_HEXDUMPWINDOW_H

#include <stdint.h>

#include "gui/ToolPageWindow.h"

class BinaryFile;
class WxHexDumpView;

class HexDumpWindow : public ToolPageWindow {
public:
    enum { IdAddress = 6000, IdOffset, IdWordSize, IdEndianity, LineSize = 256 };

    HexDumpWindow(WxHexDumpView *view, wxWindow *parent);

    void updateControls();
    // Enter in one of the four fields (identifier 6000 to 6003).
    void textEntered(int id);

    wxComboBox *addressField;
    wxComboBox *offsetField;
    wxChoice *wordSizeChoice;
    wxChoice *endianityChoice;

private:
    WxHexDumpView *dumpView() const;
    void onTextEnter(wxCommandEvent &event) { textEntered(event.GetId()); }

    wxDECLARE_EVENT_TABLE();
};

// The options of an "hd" line as the page windows read them back: where the
// page starts, the word size and the byte order.
class HexDumpOptions {
public:
    void parseCommandOptions(const char *text);

    int bigEndian = 0;
    Address address;
    uint64_t offset = 0;
    uint32_t width = 0;
    uint32_t wordSize = 0;
    BinaryFile *binary = nullptr;
    bool countFlag = false;
    bool symbolsFlag = false;
    bool addressMode = false;
};

class WxHexDumpView : public ToolPageView<HexDumpView>, public HexDumpOptions {
public:
    WxHexDumpView(const char *name, wxWindow *parent);

    HexDumpWindow *dumpWindow() const { return static_cast<HexDumpWindow *>(panel()); }

protected:
    void pageCommandSet() override;
};

#endif
