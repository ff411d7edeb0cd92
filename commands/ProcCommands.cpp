#include "commands/ProcCommands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/WelcomeCommands.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"

ShowProcsCommand showProcsCommand;
ProcInfoCommand procInfoCommand;
KivCommand kivCommand;
ProcSetRangeCommand procSetRangeCommand;

namespace {

// The binary the procedure commands work on: the project's main binary, or
// the one the core holds when the project has none.
BinaryFile *mainBinary(CommandContext &context)
{
    BinaryFile *binary = context.project.firstBinary();
    return binary ? binary : context.currentBinary;
}

// Begins the page of a text view; the caller's plain stream has no pages.
void beginPage(CommandContext &context)
{
    if (TextView *view = dynamic_cast<TextView *>(context.output))
        view->beginPage();
}

// A TextView ends the line itself; a plain stream needs the newline written after the text.
void writeLine(CommandContext &context, const char *text)
{
    if (TextView *view = dynamic_cast<TextView *>(context.output)) {
        view->writeLine(text);
    } else {
        *context.output << text;
        *context.output << "\n";
    }
}

// The result is 0, the commands' failure value, so a caller can return this call directly.
// selectProc ignores it and returns null instead.
int failWith(CommandContext &context, const char *message)
{
    beginPage(context);
    writeLine(context, message);
    return 0;
}

// Both lines belong on one page, so this does not call failWith twice, which would begin a page
// for each line.
int noActiveFile(CommandContext &context)
{
    beginPage(context);
    writeLine(context, "No active file.");
    writeLine(context, "Open a file before using this command.");
    return 0;
}

// After an option's value: one character (normally the blank), then blanks.
const char *skipAfterValue(const char *p)
{
    // At the end of the text p must stay on the terminator, since p + 1 would lie past the string.
    // In "-O3 main" the value ends at the blank and the result points to "main".
    return *p ? skipBlanks(p + 1) : p;
}

// The procedure named by an address option or by the rest of the command
// line (a name of a label or function, or an address); a message and null
// when there is none.
Proc *selectProc(CommandContext &context, BinaryFile *binary, const char *rest, bool haveAddress,
                 Address address)
{
    // An address option wins: the rest of the line is then not looked at, even if it holds a name.
    if (!haveAddress) {
        if (!*rest) {
            failWith(context, "Address or procedure name required.");
            return nullptr;
        }
        // The first character alone decides: "0x401000" is read as an address, while "abc" is
        // looked up as a symbol although its letters are also hexadecimal digits.
        if (*rest >= '0' && *rest <= '9') {
            address.setValue((uint64_t)parseNumber(rest, nullptr, 0));
        } else {
            SymbolList found;
            if (!binary->symbolsTable().findCodeSymbols(rest, found) || found.count() == 0) {
                failWith(context, "No such function.");
                return nullptr;
            }
            // When several symbols match, the first one found is used. Its address must still
            // belong to a procedure in the list below, so a label can be found here and yet end in
            // the second message.
            address = found.data()[0]->location.address;
        }
    }
    Proc *proc = binary->symbolsTable().procList()->findByEntry(address);
    if (!proc)
        failWith(context, "No procedure at that address.");
    return proc;
}

void printedLocation(const Proc *proc, String &out)
{
    proc->location.print(out);
}

void appendRow(ListView *view, const char *text)
{
    view->addRow(text);
}

// With registers 1 and 3 set, the value column reads "r1, r3". A null or empty set gives a row
// with the title alone.
void registerRow(ListView *view, const char *title, const BitSet *set)
{
    String row(title);
    bool first = true;
    for (int r = 0; set && r < set->size; r++) {
        if (!set->test(r))
            continue;
        // The longest text is a comma, a blank, "r" and ten digits, 13 characters and the
        // terminator, so 16 bytes are enough.
        char number[16];
        std::snprintf(number, sizeof number, "%sr%d", first ? "" : ", ", r);
        row << number;
        first = false;
    }
    appendRow(view, row.c_str());
}

void counterRows(ListView *view, const Statistics &s)
{
    const struct {
        const char *name;
        int32_t value;
    } rows[] = {{"Register nodes", s.registerNodes}, {"Temporaries nodes", s.temporaryNodes},
                {"Casts", s.casts},                  {"Statements", s.statements},
                {"Labels", s.labels},                {"Gotos", s.gotos},
                {"Blocks", s.blocks},                {"Nodes", s.nodes},
                {"Assembly nodes", s.assemblyNodes}};
    for (const auto &row : rows) {
        char text[128];
        // The value is padded to eight places: 42 gets six blanks in front.
        std::snprintf(text, sizeof text, "%s\t%8d", row.name, (int)row.value);
        appendRow(view, text);
    }
}

// Decompiles at the level and appends the hypertext; an exception of the
// decompilation is reported in the text instead, and the answer is false.
bool decompileInto(Proc *proc, BinaryFile *binary, int level, String &text)
{
    try {
        proc->decompile(binary, level);
        proc->print(text);
        return true;
    } catch (const char *message) {
        text << "////// Exception " << message << "  //////\n";
    } catch (...) {
        text << "////// Exception during decompilation  //////\n";
    }
    proc->reset();
    return false;
}

} // namespace

// Works on the global commandContext rather than on a context passed in. When the view cannot be
// created or is no list, nothing is shown and the caller is not told.
void writeProcInfo(Proc *proc)
{
    ListView *view = dynamic_cast<ListView *>(commandContext.createView("list:ProcInfo"));
    if (!view)
        return;
    view->setHeader("Description@L120\tValue@R140\t");
    // createView may return a view used before, as the console's does, so entries left by
    // showprocs could remain. The rows added here get no data of their own.
    view->rowData().clear();

    String where;
    printedLocation(proc, where);
    bool dealloc = proc->hasDeallocOnReturn();
    char text[512];
    std::snprintf(text, sizeof text, "Entry Point\t%s", where.c_str());
    appendRow(view, text);
    // The whole row is limited to 511 characters. "Name" and the tab take five, so a name is cut
    // after 506.
    std::snprintf(text, sizeof text, "Name\t%s", proc->nameText());
    appendRow(view, text);
    // Each format must hold exactly one conversion for an int, because the loop below passes it
    // just row.value.
    const struct {
        const char *format;
        int value;
    } numbers[] = {{"Code Size\t0x%x", (int)proc->codeSize},
                   {"In-Calls\t%d", proc->callers.count()},
                   {"Out-Calls\t%d", proc->callees.count()},
                   {"Num.of params\t%d", proc->parameters.count()},
                   {"Num.of Variables\t%d", proc->variables.count()},
                   {"Size of locals\t%d", proc->localsSize},
                   {"Dealloc on ret\t%d", proc->releasedBytes()},
                   {"DFO id\t%d", proc->dfoId},
                   {"Num. of Blocks\t%d", proc->blocks.count()}};
    for (const auto &row : numbers) {
        std::snprintf(text, sizeof text, row.format, row.value);
        appendRow(view, text);
    }

    // Unlike the numbers above, a mark that is off gets no row at all.
    const struct {
        bool on;
        const char *text;
    } marks[] = {{proc->hasIndirectCalls(), "Has Indirect Calls"},
                 {proc->hasIndirectJumps(), "Has Indirect Jumps"},
                 {dealloc, "Has Dealloc on Ret"},
                 {proc->isAssembly(), "Assembly Proc"},
                 {(proc->flags & ProcFrameless) != 0, "Frameless"},
                 {(proc->flags & ProcCallBehavior) != 0, "Have Call Behavior"}};
    for (const auto &mark : marks)
        if (mark.on)
            appendRow(view, mark.text);
    if ((proc->flags & ProcHasConvention) && proc->callingConvention()) {
        std::snprintf(text, sizeof text, "Calling Convention\t%s",
                      proc->callingConvention()->name.c_str());
        appendRow(view, text);
    }

    // The null tests leave out the whole row; a set that exists but is empty still shows its
    // title.
    if (proc->savedRegisterSet)
        registerRow(view, "Saved Registers\t", proc->savedRegisterSet);
    if (proc->inputRegisterSet)
        registerRow(view, "Input Registers\t", proc->inputRegisterSet);
    if (proc->outputRegisterSet)
        registerRow(view, "Output Registers\t", proc->outputRegisterSet);
    if (proc->changedRegisterSet)
        registerRow(view, "Changed Registers\t", proc->changedRegisterSet);
    counterRows(view, proc->statistics);
}

// The data must be the Proc that showprocs stored for the row. A result of 1 says that the line
// was run, not that the command succeeded.
int procMenuCommand(int unused, int row, int item, void *data)
{
    static const char *const commands[] = {"kiv ", "dis ", "hd "};
    Proc *proc = static_cast<Proc *>(data);
    // The range test must come before item is used as an index into the three prefixes.
    if (item < 0 || item > 2 || !proc)
        return 0;
    String where;
    formatAddress(proc->entry(), where);
    String line(commands[item]);
    line << "-a " << where.c_str();
    commandContext.execute(line.c_str());
    return 1;
}

// A list view gets a header, a menu and rows tied to their procedures; any other stream gets the
// same rows as tab-separated lines.
int ShowProcsCommand::execute(const char *args, CommandContext &context)
{
    ListView *view = dynamic_cast<ListView *>(context.output);
    if (view) {
        view->setContextMenu(procMenuCommand, "Decompile\tDecompile procedure\n"
                                              "Disassemble\tDisassemble procedure\n"
                                              "Hexdump\tHexdump procedure\n");
        view->setHeader("Id@R40\tEntry Point@R160\tSize\tCalls In@R60\tCalls Out@R60\tIn Parms@R60\t"
                        "Locals size@R60\tFrame@L40\tDepth@R50\tRetDealloc@R40\tName@L300\t");
        // Row data is matched to rows by position, so old entries must go before the loop adds one
        // for each row.
        view->rowData().clear();
    }
    BinaryFile *binary = mainBinary(context);
    if (!binary)
        return 0;
    ProcList *procs = binary->symbolsTable().procList();
    for (int i = 0; i < procs->count(); i++) {
        Proc *proc = procs->at(i);
        String where;
        printedLocation(proc, where);
        char text[512];
        std::snprintf(text, sizeof text, "%d\t%s\t%d\t%d\t%d\t%d\t%d\t%s\t%d\t%d", i, where.c_str(),
                      (int)proc->codeSize, proc->callers.count(), proc->callees.count(),
                      proc->parameters.count(), proc->variables.count(),
                      (proc->flags & ProcFrameless) ? "Y" : "N", proc->dfoId,
                      proc->releasedBytes());
        // The name is added to the String and not through the fixed buffer, so its length is not
        // limited by the 512 bytes. A procedure without a name gives a row of ten fields, with no
        // tab at the end.
        String row(text);
        const char *name = proc->nameText();
        if (name && *name)
            row << "\t" << name;
        if (view) {
            view->addRow(row.c_str());
            view->rowData().append(proc);
        } else {
            *context.output << row.c_str();
            *context.output << "\n";
        }
    }
    return 1;
}

// The whole argument is read as a number; names are not looked up as kiv does. An address without
// a procedure returns 0 with no message.
int ProcInfoCommand::execute(const char *args, CommandContext &context)
{
    BinaryFile *binary = mainBinary(context);
    if (!binary)
        return 0;
    Address address;
    address.setValue((uint64_t)parseNumber(args, nullptr, 0));
    Proc *proc = binary->symbolsTable().procList()->findByEntry(address);
    if (!proc)
        return 0;
    writeProcInfo(proc);
    return 1;
}

int KivCommand::execute(const char *args, CommandContext &context)
{
    BinaryFile *binary = mainBinary(context);
    if (!context.currentBinary || !binary)
        return noActiveFile(context);
    int level = analysisLevel;
    // Cleared on each run, so that these views appear only when this command line asks for them.
    optProcHeader = false;
    optBlockDump = false;
    showLiveSets = false;

    bool haveAddress = false;
    Address address;
    const char *p = args;
    // For "-vbl -O3 main" the first pass turns on the block dump and live sets, the second sets
    // level 3, and "main" is left as the rest.
    while (*p == '-') {
        if (p[1] == 'a') {
            const char *end;
            address.setValue((uint64_t)parseNumber(p + 2, &end, 0));
            haveAddress = true;
            p = skipAfterValue(end);
        } else if (p[1] == 'v') {
            p += 2;
            for (; *p && *p != ' '; p++) {
                if (*p == 'b')
                    optBlockDump = true;
                else if (*p == 'f')
                    optFrameUsage = true;
                else if (*p == 'l')
                    showLiveSets = true;
                else if (*p == 'p')
                    optProcHeader = true;
            }
            p = skipAfterValue(p);
        } else if (p[1] == 'O') {
            // Base 0 accepts C notation, so "0x5" is 5 and "010" is 8. The level is stored for
            // later commands too, even if the procedure is then not found.
            char *end;
            level = (int)(uint32_t)std::strtoul(p + 2, &end, 0);
            analysisLevel = level;
            p = skipAfterValue(end);
        } else {
            // An unknown letter ends the options and only the dash is dropped, so "-foo" looks for
            // "foo".
            p++;
            break;
        }
    }
    // The decompile window's address box sends "kiv <name> " with a blank.
    String rest(p);
    int length = rest.length();
    while (length > 0 && (rest.c_str()[length - 1] == ' ' || rest.c_str()[length - 1] == '\t'))
        length--;
    // "main " has length 5 and is cut to 4; with the blank kept, the lookup would search for a
    // different name.
    rest.keepRange(0, length);

    Proc *proc = selectProc(context, binary, rest.c_str(), haveAddress, address);
    if (!proc)
        return 0;

    String where;
    formatAddress(proc->entry(), where);
    char heading[512];
    // The parts between @ signs are a command and its label, each carrying this procedure's
    // address. Plain output gets a marker line instead.
    if (context.plainOutput)
        std::snprintf(heading, sizeof heading, "//>addr=%s\n\n", where.c_str());
    else
        std::snprintf(heading, sizeof heading,
                      "//  @dis -no -nb %s@disasm@  -- @kiv -vb %s@show blocks@  --  "
                      "@kiv -vp %s@show stats@\n\n",
                      where.c_str(), where.c_str(), where.c_str());
    String text(heading);
    // On failure the heading and the exception line still reach the output, but the toolbar and
    // the ProcInfo list keep what they had.
    if (!decompileInto(proc, binary, level, text)) {
        context.output->assign(text.c_str());
        return 0;
    }
    if (context.plainOutput)
        text << "//>proc info\n";
    context.output->assign(text.c_str());

    // The toolbar of the decompile window; plain output has none.
    if (DecompView *view = dynamic_cast<DecompView *>(context.output)) {
        String line("dis -no -nb ");
        line << where.c_str();
        view->setDisassembleCommand(line.c_str());
        ProcList *procs = binary->symbolsTable().procList();
        int index = procs->indexOf(proc);
        Proc *previous = index > 0 ? procs->at(index - 1) : nullptr;
        // The test index >= 0 matters when indexOf finds nothing: with -1, index + 1 would be 0
        // and the first procedure would pass as the next one.
        Proc *next = index >= 0 && index + 1 < procs->count() ? procs->at(index + 1) : nullptr;
        String previousLine, nextLine;
        if (previous) {
            String at;
            printedLocation(previous, at);
            previousLine << "kiv " << at.c_str();
        }
        if (next) {
            String at;
            printedLocation(next, at);
            nextLine << "kiv " << at.c_str();
        }
        // Null stands for no neighbour, at the first or last procedure of the list.
        view->setPreviousCommand(previous ? previousLine.c_str() : nullptr);
        view->setNextCommand(next ? nextLine.c_str() : nullptr);
    }
    writeProcInfo(proc);
    proc->reset();
    return 1;
}

int ProcSetRangeCommand::execute(const char *args, CommandContext &context)
{
    BinaryFile *binary = mainBinary(context);
    if (!context.currentBinary || !binary)
        return noActiveFile(context);
    optProcHeader = false;
    optBlockDump = false;
    showLiveSets = false;
    // The recorded line is the user's own with -z in front: "-i8+16 main" is kept as "proc-range
    // -z -i8+16 main".
    String record("proc-range -z ");
    record << args;

    // The order i, o, r, l must match the targets array below, since both are indexed alike.
    struct {
        char letter;
        const char *missing;
        StackRange range;
        bool given;
    } ranges[] = {
        {'i', "Missing length for input range. Use offset+length.", {}, false},
        {'o', "Missing length for output range. Use offset+length.", {}, false},
        {'r', "Missing length for saved registers range. Use offset+length.", {}, false},
        {'l', "Missing length for local variables range. Use offset+length.", {}, false}};
    bool replay = false;
    const char *p = args;
    while (*p == '-') {
        if (p[1] == 'z') {
            replay = true;
            p = skipBlanks(p + 2);
            continue;
        }
        int which = -1;
        for (int i = 0; i < 4; i++)
            if (p[1] == ranges[i].letter)
                which = i;
        if (which < 0) {
            p++;
            break;
        }
        char *end;
        // The offset is signed and the length is not: "-l-8+24" gives offset -8 and length 24. A
        // missing plus sign stops the command before any procedure is changed.
        long offset = std::strtol(p + 2, &end, 0);
        if (*end != '+')
            return failWith(context, ranges[which].missing);
        unsigned long size = std::strtoul(end + 1, &end, 0);
        ranges[which].range.set = 1;
        ranges[which].range.offset = (int32_t)offset;
        ranges[which].range.length = (uint32_t)size;
        ranges[which].given = true;
        p = skipAfterValue(end);
    }

    Proc *proc = selectProc(context, binary, p, false, Address());
    if (!proc)
        return 0;
    StackRange *targets[] = {&proc->inputRange, &proc->outputRange, &proc->savedRegistersRange,
                             &proc->localsRange};
    // Only ranges named on the line are written; the others keep their earlier values.
    for (int i = 0; i < 4; i++)
        if (ranges[i].given)
            *targets[i] = ranges[i].range;
    // A line with -z just sets the ranges. Going on would record it again each time it is run.
    if (replay)
        return 1;

    context.project.addPhaseCommand("ProcInfo", record.c_str());
    String text;
    // Level 100 acts as the highest level, 9, whatever analysisLevel holds.
    if (!decompileInto(proc, binary, 100, text)) {
        context.output->assign(text.c_str());
        return 0;
    }
    context.output->assign(text.c_str());
    writeProcInfo(proc);
    return 1;
}
