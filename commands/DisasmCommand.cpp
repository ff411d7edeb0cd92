/*
 * Turns a position given as an address, file offset or symbol name into one page of disassembly,
 * shown as linked hypertext in a view or as plain text on a stream. execute resolves the position,
 * reads instruction bytes from the file or a live debug target, and has Disassembler make the
 * lines for each instruction. The global command object keeps the listed lines and the option text
 * after execute returns. The menu callback and the debugger event handlers work from that state,
 * so they act on the page listed last.
 */
#include "commands/DisasmCommand.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/database/Location.h"
#include "core/database/Section.h"
#include "core/database/SymbolTable.h"
#include "debugger/DebuggerCore.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

DisasmCommand disasmCommand;

// The order of the items is tied to the words table in onDisasmMenuItem, which is indexed by item
// number. Adding or moving an entry here needs the same change there.
const char disasmContextMenu[] =
    "Decompile\tDecompile procedure\n"
    "Disassemble\tDisassemble procedure\n"
    "Hexdump\tHexdump procedure\n"
    "Set Code Label\tDefine this address as a code label\n"
    "Set Procedure Entry\tDefine this address as a procedure entry point\n"
    "Set Call Destination\tDefine the destination of an indirect call at this address\n"
    "Add Comment...\tAssociate a comment to this address\n";

// One pass over text in which a link is written as at sign, command, at sign, label, at sign. For
// example "@dis -o 0x10@L10@ end" becomes "L10 end". Null input gives an empty result, and a link
// cut short by the end of the text just stops there.
void hypertextToPlain(const char *hypertext, String &out)
{
    out = "";
    const char *p = hypertext ? hypertext : "";
    while (*p) {
        if (*p != '@') {
            out.appendChar(*p++);
            continue;
        }
        if (p[1] == '@') {
            out.appendChar('@');
            p += 2;
            continue;
        }
        // A link: skip its command, keep its label.
        p++;
        // The first at sign ends the command, even a doubled one, so a command cannot contain the
        // character. Only the label and the text outside links can hold it as a pair.
        while (*p && *p != '@')
            p++;
        if (*p)
            p++;
        while (*p && !(*p == '@' && p[1] != '@')) {
            out.appendChar(*p);
            p += *p == '@' ? 2 : 1;
        }
        if (*p)
            p++;
    }
}

namespace {

// The command's output: its hypertext view, or the caller's plain stream,
// where a page has no links, paging commands or highlights.
struct PageOutput {
    HyperTextView *view;
    TStream *stream;

    // The cast gives null for a plain stream and for a null output. With both pointers null the
    // writing methods do nothing.
    explicit PageOutput(TStream *output)
        : view(dynamic_cast<HyperTextView *>(output)), stream(output)
    {
    }

    void writeLine(const char *text)
    {
        if (view)
            view->writeLine(text);
        else if (stream)
            *stream << text << "\n";
    }

    void append(const char *text)
    {
        if (view)
            view->append(text);
        else if (stream)
            *stream << text;
    }

    // A view gets the hypertext untouched because it needs the links, while a stream gets the text
    // with the links reduced to their labels.
    void page(const char *hypertext)
    {
        if (view) {
            view->assign(hypertext);
        } else if (stream) {
            String plain;
            hypertextToPlain(hypertext, plain);
            *stream << plain.c_str();
        }
    }
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a number starts the text (after blanks, a sign and "0x").
bool startsWithNumber(const char *text)
{
    const char *p = text;
    while (isBlank(*p))
        p++;
    if (*p == '-')
        p++;
    // A bare "0x" is not a number: the character after it must be a hex digit, and at the end of
    // the text that is the terminator. The cast keeps characters above 127 from reaching isxdigit
    // as negative values.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        return std::isxdigit((unsigned char)p[2]) != 0;
    return std::isdigit((unsigned char)*p) != 0;
}

// The address of the first label or function of that name with one.
enum { NameNotFound, NameWithoutAddress, NameFound };
// The three results let execute try the text as a number only when no symbol has that name. A
// symbol called "10" therefore wins over the number 10.
int addressOfName(BinaryFile *file, const char *name, Address &out)
{
    SymbolList found;
    if (!file->symbols.findCodeSymbols(name, found))
        return NameNotFound;
    // Several symbols can share the name, so those located elsewhere than at an address are passed
    // over instead of ending the search.
    for (int i = 0; i < found.count(); i++) {
        Symbol *symbol = found.at(i);
        if (symbol && symbol->location.kind == LocAddress) {
            out = symbol->location.address;
            return NameFound;
        }
    }
    return NameWithoutAddress;
}

// The program counter of the debugger's first channel's current thread.
bool programCounter(Processor *cpu, TargetThread *thread, Address &out)
{
    if (!cpu || !thread)
        return false;
    // The register is found by number in the processor's table but read from the thread by name.
    // When false is returned, out has not been changed.
    RegisterDesc *pc = cpu->registerAt(cpu->pcRegister());
    if (!pc)
        return false;
    Value value;
    initValue(value);
    thread->getRegister(pc->name.c_str(), value);
    valueToAddress(value, out);
    freeValue(value);
    return true;
}

// Relies on record i of lines being line i of the view, which holds because the page is written
// with one text line per record. Extra lines such as labels share the instruction's address and
// are marked with it. The program counter wins where a breakpoint has the same address.
void highlight(HyperTextView *view, Processor *cpu, const DisasmLineList &lines)
{
    IOChannel *channel = globalDebugger.firstChannel();
    if (!view || !channel || !channel->currentProcess)
        return;
    Address pc;
    bool hasPc = programCounter(cpu, channel->currentThread, pc);
    for (int i = 0; i < lines.count(); i++) {
        const Address &at = lines.at(i)->address;
        if (hasPc && at.equals(pc))
            view->setLineAttribute(i, DisasmPcAttribute);
        else if (channel->currentProcess->findBreakpointAt(at))
            view->setLineAttribute(i, DisasmBreakpointAttribute);
    }
}

// Reads up to size bytes of the instruction at the position: from the file,
// or through the debugger's first target for offset -1. Returns how many.
int readInstructionBytes(BinaryFile *file, int32_t offset, const Address &address, uint8_t *bytes,
                         int size)
{
    // Clearing the whole buffer first means a short read leaves zeros after the bytes that were
    // read, not leftovers from the stack.
    std::memset(bytes, 0, size);
    if (offset != -1) {
        file->seek((uint32_t)offset);
        int got = file->read(bytes, size);
        return got < 0 ? 0 : got;
    }
    TargetAccess *target = globalDebugger.firstTarget();
    if (!target)
        return 0;
    TaskMemory task(nullptr, 0, address, size);
    target->readMemory(&task);
    // The target may deliver fewer bytes than asked for, and the copy is also capped at size so
    // that it cannot run past the caller's buffer.
    int got = task.buffer.size < size ? task.buffer.size : size;
    if (got > 0)
        std::memcpy(bytes, task.buffer.data, got);
    return got;
}

} // namespace

// Adds the piece whole or not at all, so the text stays terminated and never ends in half an
// option. With 60 characters used, a piece of 4 would leave no room for the terminator in 64 and
// is dropped.
void DisasmCommand::addOption(const char *piece)
{
    size_t used = std::strlen(options);
    size_t length = std::strlen(piece);
    if (used + length < sizeof options)
        std::memcpy(options + used, piece, length + 1);
}

// Display options are both applied and collected in options, so that paging commands repeat them.
// The position is only returned, because positionCommand writes its own. "-na -l 20 -a 0x1000"
// leaves "-na -l 20 " in options, sets value to 0x1000 and returns true.
bool DisasmCommand::readOptions(const char *&args, int &pageLines, bool &keepPage, int64_t &value)
{
    bool positioned = false;
    const char *p = args;
    while (*p == '-') {
        const char *end = p;
        char piece[32];
        switch (p[1]) {
        case 'a':
        case 'h':
        case 'o':
            // The last position option decides, so a later "-a" or "-o" also cancels the page
            // keeping of an earlier "-h".
            keepPage = p[1] == 'h';
            addressMode = p[1] != 'o';
            value = parseNumber(p + 2, &end, 0);
            positioned = true;
            p = end;
            break;
        case 'l': {
            char *stop = nullptr;
            unsigned long count = std::strtoul(p + 2, &stop, 0);
            // The cap is applied before the conversion to int, so huge counts cannot turn
            // negative. strtoul accepts "-1" as its largest value, which ends up as 100000 too.
            pageLines = count > 100000 ? 100000 : (int)count;
            std::snprintf(piece, sizeof piece, "-l %d ", pageLines);
            addOption(piece);
            p = stop;
            break;
        }
        case 'm':
            microOps = 1;
            addOption("-m ");
            p += 2;
            break;
        case 'n':
            switch (p[2]) {
            case 'a': showAddresses = 0; addOption("-na "); break;
            case 'b': showBytes = 0; addOption("-nb "); break;
            case 'o': showOffsets = 0; addOption("-no "); break;
            case 's': showSourceLines = 0; addOption("-ns "); break;
            default: break;
            }
            // When the text ends right after "-n", only two characters are skipped, or p would
            // step over the terminator. An unknown third letter is skipped without effect.
            p += p[2] ? 3 : 2;
            break;
        default:
            // An unknown letter, or a '-' at the end, ends the options.
            args = p;
            return positioned;
        }
        while (isBlank(*p))
            p++;
    }
    args = p;
    return positioned;
}

// Each call overwrites the same buffer, so a caller that needs the text past the next call must
// copy it, as execute does with lastPosition.
const char *DisasmCommand::positionCommand(int32_t offset, const Address &address)
{
    if (addressMode) {
        String text;
        formatAddress(address, text);
        std::snprintf(position, sizeof position, "dis %s -a %s", options, text.c_str());
    } else {
        std::snprintf(position, sizeof position, "dis %s -o 0x%X", options, (uint32_t)offset);
    }
    return position;
}

// Returns 1 once a page was written and 0 when there is no file or the position is unusable. Those
// failures leave before lines is cleared, so the records of the previous page survive them.
int DisasmCommand::execute(const char *args, CommandContext &context)
{
    // Registered on the first run only; doing it on every run would add another set of handlers,
    // and one debugger event would then list the page several times.
    if (!handlersMade) {
        handlersMade = true;
        eventDispatcher.addHandler(new DisasmDebuggerEventHandler);
        eventDispatcher.addHandler(new DisasmBreaksChangedEventHandler);
        eventDispatcher.addHandler(new DisasmDebugEndedEventHandler);
    }
    PageOutput out(context.output);
    int pageLines = out.view ? out.view->linesPerPage() : DisasmDefaultPageLines;
    if (out.view)
        out.view->beginPage();

    BinaryFile *file = context.currentBinary;
    if (!file) {
        out.writeLine("No active file.");
        out.writeLine("Open a file before using this command.");
        return 0;
    }

    // This object outlives the command, so settings from the previous run have to be reset before
    // the new options are read.
    showOffsets = showAddresses = showBytes = showSourceLines = 1;
    microOps = 0;
    addressMode = 0;
    options[0] = 0;
    bool keepPage = false;
    int64_t value = 0;
    const char *rest = args ? args : "";
    bool positioned = readOptions(rest, pageLines, keepPage, value);

    Address address;
    int32_t offset = 0;
    if (positioned) {
        if (addressMode)
            address.setValue((uint64_t)value);
        else
            offset = (int32_t)value;
    }
    // With "-h" an address already on the page keeps the page where it was. If the old page starts
    // at 0x1000 and also lists 0x1010, "-h 0x1010" lists from 0x1000 again and only the highlight
    // moves. This needs the old records, so it must come before lines is cleared.
    if (keepPage) {
        for (int i = lines.count() - 1; i >= 0; i--)
            if (lines.at(i)->address.equals(address)) {
                address = lines.at(0)->address;
                break;
            }
    }
    if (!positioned) {
        String name(rest);
        int length = name.length();
        while (length > 0 && std::isspace((unsigned char)name.c_str()[length - 1]))
            length--;
        name.keepRange(0, length);
        int found = addressOfName(file, name.c_str(), address);
        if (found == NameWithoutAddress) {
            out.writeLine("Symbol does not have an address.");
            return 0;
        }
        if (found == NameNotFound) {
            if (!startsWithNumber(name.c_str())) {
                out.writeLine("Invalid address.");
                return 0;
            }
            address.setValue((uint64_t)parseNumber(name.c_str(), nullptr, 0));
        }
        addressMode = 1;
    }
    // A negative offset would read as the debug target's marker.
    if (!addressMode && offset < 0) {
        // "-o 0xFFFFFFFF" becomes -1 when narrowed to 32 bits and is stopped here.
        out.writeLine("Invalid address.");
        return 0;
    }

    if (addressMode) {
        Section *section = file->findSegmentByAddress(address);
        if (section && (section->flags & (SectRead | SectWrite | SectExecute))
            && !(section->flags & SectZeroFill)) {
            offset = (int32_t)section->offsetOf(address);
        } else {
            // The zero-filled part of a segment has no bytes in the file
            // either; only a live debug target can give them.
            TargetAccess *target = globalDebugger.firstTarget();
            if (!target || target->isConnected() != 1) {
                out.writeLine("Invalid address (check file map).");
                return 0;
            }
            offset = -1;
        }
    }

    if (out.view) {
        out.view->setPageURL(positionCommand(offset, address));
        out.view->setContextMenu(onDisasmMenuItem, disasmContextMenu);
        // Both upward commands start one byte earlier. The offset stays at 0 at the start of the
        // file, since 0 - 1 would be written as 0xFFFFFFFF and refused when the command runs.
        Address before = address.plus((uint64_t)-1);
        positionCommand(offset > 0 ? offset - 1 : 0, before);
        out.view->setPageUpURL(position);
        out.view->setLineUpURL(position);
    }

    if (offset != -1)
        file->open();

    // The old records go only now, after the "-h" lookup and the error returns that still leave
    // them in use.
    lines.deleteAll();
    Processor *cpu = file->processor();
    String lastPosition;
    int count = 0;
    int lastSourceLine = -1;
    bool first = true;
    bool noLength = false;
    // An instruction's own line is not in the count listAddress returns, hence the extra 1 below.
    // With 10 page lines and no labels or comments, count reaches 9 after nine instructions. An
    // instruction with one label line adds 2.
    while (count < pageLines - 1) {
        int maxLength = cpu ? cpu->maxInsnLength() : 0;
        if (maxLength <= 0) {
            noLength = true;
            break;
        }
        uint8_t bytes[256];
        if (maxLength > (int)sizeof bytes)
            maxLength = sizeof bytes;
        int got = readInstructionBytes(file, offset, address, bytes, maxLength);
        // Past the end of the file there is nothing to list.
        if (got <= 0)
            break;
        DisasmLineList fresh;
        Disassembler listing;
        int length = 1;
        // address is passed by reference: in file mode it is recomputed from offset, so it becomes
        // valid even for a page asked for with "-o". The number of bytes read goes along, so a
        // short read near the end of the file is not decoded beyond its data.
        int listed = listing.listAddress(file, &context.project, bytes, got, fresh, offset, address,
                                         pageLines - count, length, lastSourceLine, options,
                                         showOffsets, showAddresses, showBytes, showSourceLines,
                                         microOps);
        for (int i = 0; i < fresh.count(); i++)
            lines.append(fresh.at(i));
        count += listed + 1;
        // Taken before the position advances, so paging down starts with the last instruction of
        // this page. The String holds its own copy, because the line-down command below reuses the
        // buffer.
        lastPosition = positionCommand(offset, address);
        // The marker -1 has to stay as it is, or the next round would read from the file instead
        // of the debug target.
        if (offset != -1)
            offset += length;
        address.add((uint64_t)length);
        if (first && out.view) {
            out.view->setLineDownURL(positionCommand(offset, address));
        }
        first = false;
    }
    if (lastPosition.length() && out.view)
        out.view->setPageDownURL(lastPosition.c_str());

    String page;
    for (int i = 0; i < lines.count(); i++) {
        page << lines.at(i)->text.c_str();
        // Only a page that fills all pageLines lines ends without a newline.
        if (i != pageLines - 1)
            page << "\n";
    }
    out.page(page.c_str());
    // After the page, which would replace it.
    if (noLength)
        out.append("No max instruction length. Is Cpu defined?\n");
    // Must follow the page output, since the attributes are set by line number on the text now in
    // the view.
    highlight(out.view, cpu, lines);
    return 1;
}

// Builds the command from the first record, because position has been overwritten while the page
// was listed. options still holds the display options of the last run, so the page keeps its
// columns.
void DisasmCommand::refresh()
{
    if (lines.count() == 0)
        return;
    DisasmLine *first = lines.at(0);
    char line[PositionSize];
    if (first->hasAddress) {
        String text;
        formatAddress(first->address, text);
        std::snprintf(line, sizeof line, "dis %s -a %s", options, text.c_str());
    } else {
        // Going through uint32_t first keeps a negative offset at eight hex digits where long has
        // 64 bits.
        std::snprintf(line, sizeof line, "dis %s -o 0x%lX", options,
                      (unsigned long)(uint32_t)first->offset);
    }
    commandContext.postCommand(line);
}

int onDisasmMenuItem(int unused, int line, int item, void *data)
{
    // Indexed by the item number of disasmContextMenu: item 2, "Hexdump", gives "hd " followed by
    // " -a " and the address of the clicked line.
    static const char *const words[] = {"kiv ", "dis ", "hd ", "add-code-label ", "add-proc ",
                                        "add-proc-dest ", "add-comment "};
    if (line < 0 || line >= disasmCommand.lines.count())
        return 0;
    if (item < 0 || item >= (int)(sizeof words / sizeof words[0]))
        return 0;
    String at;
    formatAddress(disasmCommand.lines.at(line)->address, at);
    String command(words[item]);
    command << " -a " << at.c_str();
    if (item == 5)
        command << " " << at.c_str();
    // The address is already copied into the command text, which matters because a "dis" command
    // replaces the records in lines.
    commandContext.execute(command.c_str());
    return 1;
}

// The event's data must point to a DebugEvent, as the cast is unchecked. Kinds 1 and 3 go to the
// program counter of the event's thread, kind 2 lists the current page again, and other kinds are
// ignored.
void DisasmDebuggerEventHandler::handle(TolvarEvent *event)
{
    DebugEvent *debug = event ? static_cast<DebugEvent *>(event->data) : nullptr;
    if (!debug)
        return;
    if (debug->kind == 1 || debug->kind == 3) {
        Address pc;
        Processor *cpu = debug->target ? debug->target->processor() : nullptr;
        // Without a processor, thread or program counter register there is nowhere to go, and the
        // page stays as it is.
        if (!programCounter(cpu, debug->thread, pc))
            return;
        String at;
        formatAddress(pc, at);
        String line("dis -h ");
        line << at.c_str();
        commandContext.postCommand(line.c_str());
    } else if (debug->kind == 2) {
        disasmCommand.refresh();
    }
}

// Breakpoint marks are set only while a page is listed, so a changed breakpoint shows up by
// listing the page again.
void DisasmBreaksChangedEventHandler::handle(TolvarEvent *event)
{
    disasmCommand.refresh();
}

// Listing again drops the highlights, because highlight returns early once there is no current
// process.
void DisasmDebugEndedEventHandler::handle(TolvarEvent *event)
{
    disasmCommand.refresh();
}
