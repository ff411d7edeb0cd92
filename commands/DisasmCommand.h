// "dis": one page of disassembly into the view "dis:Disasm", with paging
// commands, a context menu and, while a debugged process is stopped, the
// program counter and breakpoints highlighted.
#ifndef KIV_COMMANDS_DISASMCOMMAND_H
#define KIV_COMMANDS_DISASMCOMMAND_H

#include <cstdint>

#include "commands/Disassembler.h"
#include "core/Command.h"
#include "core/TolvarEvent.h"

// Lines per page when the output is no hypertext view (kivcli -q): the
// disassembly window's own count without a window.
enum { DisasmDefaultPageLines = 10 };

// Highlight attributes of the program counter's line and breakpoint lines.
enum { DisasmPcAttribute = 11, DisasmBreakpointAttribute = 12 };

class DisasmCommand : public Command {
public:
    enum { OptionSize = 64, PositionSize = 1026 };

    DisasmCommand()
        : Command("dis", "Disassemble the content of the file. Options: -a, -o, -no, -na, -nb, -m",
                  "dis:Disasm")
    {
    }
    ~DisasmCommand() override {}

    int execute(const char *args, CommandContext &context) override;
    // Posts the command that lists the last page again from its first line;
    // nothing when there is no page.
    virtual void refresh();
    // "dis <options> -a <address>" in address mode, else
    // "dis <options> -o 0x<offset>"; the text lives in this object.
    const char *positionCommand(int32_t offset, const Address &address);

    OwnedPtrArray<DisasmLine> lines;   // the page listed last
    uint8_t showOffsets = 1;
    uint8_t showAddresses = 1;
    uint8_t showBytes = 1;
    uint8_t showSourceLines = 1;
    uint8_t microOps = 0;
    uint8_t addressMode = 0;
    char options[OptionSize] = {};
    char position[PositionSize] = {};
    bool handlersMade = false;

private:
    // Reads the options; the rest of the text is left at args. Returns
    // whether a position was given and sets its kind and value.
    bool readOptions(const char *&args, int &pageLines, bool &keepPage, int64_t &value);
    void addOption(const char *piece);
};

extern DisasmCommand disasmCommand;

// The context-menu callback of the page: runs the menu item's command for
// the address of the line. 0 for a line or item that does not exist.
int onDisasmMenuItem(int unused, int line, int item, void *data);

// The context menu of a page, one "label\tdescription\n" per item.
extern const char disasmContextMenu[];

// Follows the program counter when the debuggee stops.
class DisasmDebuggerEventHandler : public TolvarEventHandler {
public:
    DisasmDebuggerEventHandler() : TolvarEventHandler(EventTargetStopped) {}
    void handle(TolvarEvent *event) override;
};

class DisasmBreaksChangedEventHandler : public TolvarEventHandler {
public:
    DisasmBreaksChangedEventHandler() : TolvarEventHandler(EventBreakpointsChanged) {}
    void handle(TolvarEvent *event) override;
};

class DisasmDebugEndedEventHandler : public TolvarEventHandler {
public:
    DisasmDebugEndedEventHandler() : TolvarEventHandler(EventDebugEnded) {}
    void handle(TolvarEvent *event) override;
};

// Hypertext reduced to what it shows: each link becomes its label and "@@"
// one at sign.
void hypertextToPlain(const char *hypertext, String &out);

#endif
