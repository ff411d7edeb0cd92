// The disassembly window: the "dis" command's view, a panel with a tool bar
// (Address and Offset boxes, Show Offsets / Opcodes / Src Lines check
// boxes) over a hypertext body that shows the listing. The tool bar follows
// the page command that "dis" sets; Enter in a box runs a new "dis" line.
#ifndef KIV_GUI_DISASMWINDOW_H
#define KIV_GUI_DISASMWINDOW_H

#include <stdint.h>

#include "gui/ToolPageWindow.h"

class BinaryFile;
class WxDisasmView;

class DisasmWindow : public ToolPageWindow {
public:
    enum { IdAddress = 6000, IdOffset, IdShowOffsets, IdShowOpcodes, IdShowLines, LineSize = 256 };

    DisasmWindow(WxDisasmView *view, wxWindow *parent);

    void updateControls();
    // Enter in the Address (6000) or Offset (6001) box.
    void textEntered(int id);
    void checked(int id);

    wxComboBox *addressBox;
    wxComboBox *offsetBox;
    wxCheckBox *showOffsets;
    wxCheckBox *showOpcodes;
    wxCheckBox *showLines;

private:
    WxDisasmView *disasmView() const;
    void onTextEnter(wxCommandEvent &event) { textEntered(event.GetId()); }
    void onCheck(wxCommandEvent &event) { checked(event.GetId()); }

    wxDECLARE_EVENT_TABLE();
};

class WxDisasmView : public ToolPageView<DisasmView> {
public:
    WxDisasmView(const char *name, wxWindow *parent);

    // The context menu goes to the body, which shows it.
    void setContextMenu(ViewMenuCallback callback, const char *menu) override;
    void parseCommandOptions(const char *text);

    DisasmWindow *disasmWindow() const { return static_cast<DisasmWindow *>(panel()); }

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

protected:
    void pageCommandSet() override;
};

#endif
