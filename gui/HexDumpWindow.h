// The hexadecimal dump window: the "hd" command's view, a panel with a tool
// bar of four fields (Address, Offset, Word Size, Endianity) over a
// hypertext body that shows the dump. The fields follow the page command
// that "hd" sets; Enter in Address or Offset runs a new "hd" line.
#ifndef KIV_GUI_HEXDUMPWINDOW_H
#define KIV_GUI_HEXDUMPWINDOW_H

#include <stdint.h>

#include <wx/wx.h>

#include "core/AddrTable.h"
#include "core/BaseView.h"

class BinaryFile;
class CommandContext;
class WxHexDumpView;
class WxHyperTextView;

class HexDumpWindow : public wxWindow {
public:
    enum { IdAddress = 6000, IdOffset, IdWordSize, IdEndianity, LineSize = 256 };

    HexDumpWindow(WxHexDumpView *view, wxWindow *parent);
    ~HexDumpWindow() override;

    void setContext(CommandContext *core);
    void updateControls();
    // Enter in one of the four fields (identifier 6000 to 6003).
    void textEntered(int id);
    void layout();

    wxToolBar *toolBar;
    WxHyperTextView *bodyView;
    wxComboBox *addressField;
    wxComboBox *offsetField;
    wxChoice *wordSizeChoice;
    wxChoice *endianityChoice;
    int contextMenuRow = 0;
    WxHexDumpView *view;
    CommandContext *context = nullptr;

private:
    void onKeyDown(wxKeyEvent &event);
    void onSkip(wxKeyEvent &event) { event.Skip(); }
    void onMouse(wxMouseEvent &event) { event.Skip(); }
    void onSize(wxSizeEvent &event);
    void onIgnore(wxCommandEvent &event) {}
    void onContextMenu(wxContextMenuEvent &event) {}
    void onMenu(wxCommandEvent &event);
    void onTextEnter(wxCommandEvent &event) { textEntered(event.GetId()); }

    wxDECLARE_EVENT_TABLE();
};

class WxHexDumpView : public HexDumpView {
public:
    WxHexDumpView(const char *name, wxWindow *parent);
    ~WxHexDumpView() override;

    void assign(const char *text) override;
    void append(const char *text) override;
    TStream &operator<<(const char *text) override;
    TStream &appendChar(char c) override;
    void endOutput() override;
    void setContext(CommandContext *core) override;
    void beginPage() override;
    void writeLine(const char *text) override;
    void write(const char *text) override;
    void setPageURL(const char *text) override;
    void setPageDownURL(const char *text) override;
    void setPageUpURL(const char *text) override;
    void setLineDownURL(const char *text) override;
    void setLineUpURL(const char *text) override;
    void writeAttributed(const char *text, const unsigned char *attributes) override;
    void writeLineAttributed(int line, const char *text, const unsigned char *attributes) override;
    void setLineAttribute(int line, int attribute) override;
    void scrollToLine(int line) override;
    void setLinesPerPage(int count) override;
    int linesPerPage() override;

    // The page command without its "-l" (page length) option: the window
    // supplies its own page length.
    const char *setPageCommand(const char *text);
    // Reads the options of an "hd" line into the view.
    void parseCommandOptions(const char *text);

    HexDumpWindow *dumpWindow() const { return m_panel; }
    void windowDestroyed() { m_panel = nullptr; m_window = nullptr; }

    String scratchCommand;
    int bigEndian = 0;
    Address address;
    uint64_t offset = 0;
    uint32_t width = 0;
    uint32_t wordSize = 0;
    BinaryFile *binary = nullptr;
    bool countFlag = false;
    bool symbolsFlag = false;
    bool addressMode = false;

private:
    WxHyperTextView *body() const;

    HexDumpWindow *m_panel;
};

#endif
