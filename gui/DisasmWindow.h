// The disassembly window: the "dis" command's view, a panel with a tool bar
// (Address and Offset boxes, Show Offsets / Opcodes / Src Lines check
// boxes) over a hypertext body that shows the listing. The tool bar follows
// the page command that "dis" sets; Enter in a box runs a new "dis" line.
#ifndef KIV_GUI_DISASMWINDOW_H
#define KIV_GUI_DISASMWINDOW_H

#include <stdint.h>

#include <wx/wx.h>

#include "core/AddrTable.h"
#include "core/BaseView.h"

class BinaryFile;
class CommandContext;
class WxDisasmView;
class WxHyperTextView;

class DisasmWindow : public wxWindow {
public:
    enum { IdAddress = 6000, IdOffset, IdShowOffsets, IdShowOpcodes, IdShowLines, LineSize = 256 };

    DisasmWindow(WxDisasmView *view, wxWindow *parent);
    ~DisasmWindow() override;

    void updateControls();
    // Enter in the Address (6000) or Offset (6001) box.
    void textEntered(int id);
    void checked(int id);
    void layout();

    wxToolBar *toolBar;
    WxHyperTextView *body;
    wxComboBox *addressBox;
    wxComboBox *offsetBox;
    wxCheckBox *showOffsets;
    wxCheckBox *showOpcodes;
    wxCheckBox *showLines;
    int contextMenuRow = 0;
    WxDisasmView *view;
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
    void onCheck(wxCommandEvent &event) { checked(event.GetId()); }

    wxDECLARE_EVENT_TABLE();
};

class WxDisasmView : public DisasmView {
public:
    WxDisasmView(const char *name, wxWindow *parent);
    ~WxDisasmView() override;

    void assign(const char *text) override;
    void append(const char *text) override;
    TStream &operator<<(const char *text) override;
    TStream &appendChar(char c) override;
    void endOutput() override;
    void setContext(CommandContext *core) override;
    void beginPage() override;
    void writeLine(const char *text) override;
    void write(const char *text) override;
    void log(const char *text) override;
    void setPageURL(const char *text) override;
    void setPageDownURL(const char *text) override;
    void setPageUpURL(const char *text) override;
    void setLineDownURL(const char *text) override;
    void setLineUpURL(const char *text) override;
    void setContextMenu(ViewMenuCallback callback, const char *menu) override;
    int onMenuItem(int column, int row, int item) override;
    void writeAttributed(const char *text, const unsigned char *attributes) override;
    void writeLineAttributed(int line, const char *text, const unsigned char *attributes) override;
    void setLineAttribute(int line, int attribute) override;
    void scrollToLine(int line) override;
    void setLinesPerPage(int count) override;
    int linesPerPage() override;

    // The page command without its "-l" (line count) options: the next page
    // always fills the window at its current height.
    const char *setPageCommand(const char *text);
    void parseCommandOptions(const char *text);

    DisasmWindow *disasmWindow() const { return m_panel; }
    void windowDestroyed() { m_panel = nullptr; m_window = nullptr; }

    String pageCommand;
    Address address;
    uint64_t offset = 0;
    bool showOffsets = false;
    bool showOpcodes = false;
    bool showAddresses = false;
    bool showLines = false;
    BinaryFile *file = nullptr;
    bool countFlag = false;
    bool symbolsFlag = false;
    bool addressMode = false;

private:
    WxHyperTextView *body() const;

    DisasmWindow *m_panel;
};

// Drops every " -l" option with the blanks and digits after it.
void removeLineCountOption(const char *text, String &out);

#endif
