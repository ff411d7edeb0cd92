/*
 * Turns each correction a user types into a line recorded in the project, and turns that line into
 * a change of the binary or its symbols when the analysis replays it. Both passes go through the
 * same execute: without "-z" it checks the arguments and records the line with "-z" added, and
 * with "-z" it applies the line without recording it again. The "add-" commands make their symbol
 * only on replay, while "def-segment", "def-cpu" and "def-func" apply the change in either mode. A
 * return of 0 means the line was refused, 1 that it was accepted.
 */
#include "commands/CorrectionCommands.h"

#include <cstdlib>
#include <cstring>

#include "commands/PageWriter.h"
#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "formats/DeclParser.h"
#include "processors/Processor.h"

AddCodeLabelCommand addCodeLabelCommand;
AddProcCommand addProcCommand;
AddProcDestCommand addProcDestCommand;
AddCommentCommand addCommentCommand;
DefineSegmentCommand defineSegmentCommand;
DefineCPUCommand defineCPUCommand;
DefineFuncCommand defineFuncCommand;

// ---- Shared steps ----

static void writeNoActiveFile(TStream *out)
{
    PageWriter page(out);
    page.writeLine("No active file.");
    page.writeLine("Open a file before using this command.");
}

// The corrections go into the main binary's database; before the project
// lists one ("open -n" of a recognised file), into the current binary.
static BinaryFile *databaseBinary(CommandContext &context)
{
    BinaryFile *main = context.project.firstBinary();
    // Null when the project has no binary and none is current, so a caller that has not checked
    // currentBinary must test the result.
    return main ? main : context.currentBinary;
}

// The prefix has to carry "-z". Without it the replayed line would be recorded once more and would
// start another analysis from inside the running one.
static void recordLine(CommandContext &context, const char *group, const char *prefix, const char *rest,
                       const char *suffix = "")
{
    String line(prefix);
    line << rest << suffix;
    context.project.addPhaseCommand(group, line.c_str());
}

// Runs the whole-file analysis again, which replays the recorded groups, and
// shows the project that results.
static void reanalyze(CommandContext &context)
{
    context.startTimer();
    context.project.analyzer.analyze(&context.project);
    context.project.buildTree(context.createView("tree:Project"));
}

// Lists the disassembly page shown last again, so that it shows a change.
static void refreshDisassembly(CommandContext &context)
{
    HyperTextView *view = dynamic_cast<HyperTextView *>(context.createView("htxt:Disasm"));
    // An empty page URL means the view has no page to list again; a view of another type fails the
    // cast and is skipped as well.
    if (!view || !*view->pageURL())
        return;
    // The page URL is itself a command line, so executing it produces the page anew.
    String line(view->pageURL());
    context.execute(line.c_str());
}

// A symbol of that kind and name already filed at the address. Every
// analysis replays the recorded corrections, and a correction applied again
// must not add its symbol a second time.
static Symbol *findSameSymbol(SymbolTable &symbols, const Address &address, int kind, const char *name)
{
    // Several symbols can share an address, so the whole chain is searched. Kind and name must
    // both match: a comment "start" does not hide a missing label "start".
    for (AddrLocation *entry = symbols.symbols.find(address); entry; entry = entry->chain) {
        Symbol *symbol = static_cast<Symbol *>(entry->value);
        if (symbol && symbol->kind == kind && std::strcmp(symbol->nameText(), name) == 0)
            return symbol;
    }
    return nullptr;
}

// A procedure-entry label, named by both name entries when there is a name.
static void addProcLabel(SymbolTable &symbols, const Address &address, const char *name)
{
    Symbol *same = findSameSymbol(symbols, address, SymLabel, name);
    // An existing label of this name is promoted instead of doubled. After "add-code-label 0x1000
    // f" and "add-proc 0x1000 f" there is one label at 0x1000, now flagged as a procedure entry.
    if (Label *label = dynamic_cast<Label *>(same)) {
        label->flags |= LabelProcEntry | 64;
        return;
    }
    Label *label = new Label(address, LabelProcEntry | 64);
    if (*name)
        label->name = label->linkName = symbols.addName(name, label);
    symbols.addSymbolAt(address, label);
}

// The parsed start of an "add-" command line.
struct AddArguments {
    // True for a line with "-z", which is to be applied and not recorded.
    bool replay = false;
    const char *recorded = "";   // what the recorded line repeats
    Address address;
    const char *rest = "";       // after the address and its blanks
};

// How the address is read: AddressNumber goes through parseNumber with 10 as its base argument,
// AddressCNumber through strtoul with C prefixes, where 0x10 is 16 and 010 is 8.
enum AddressSyntax { AddressNumber, AddressCNumber };

// The common start of the four "add-" commands: options, the address and
// its checks. False after writing the reason.
static bool readAddArguments(const char *args, CommandContext &context, AddressSyntax syntax,
                             AddArguments &out)
{
    // A null argument string is treated as an empty one, which then ends in the "Missing address."
    // message. The "-a" before the address is optional and has no effect of its own.
    const char *text = args ? args : "";
    if (takeOption(text, "-z"))
        out.replay = true;
    else
        takeOption(text, "-a");
    // Taken after the option is consumed, so that recordLine can put its own "-z" in front: "-a
    // 0x1000 f" is kept as "0x1000 f" and recorded as "add-proc -z 0x1000 f".
    out.recorded = text;
    if (!*text) {
        PageWriter(context.output).writeLine("Missing address.");
        return false;
    }
    // Callers rely on this test: once it has passed, databaseBinary cannot return null, and they
    // use its result unchecked.
    if (!context.currentBinary) {
        writeNoActiveFile(context.output);
        return false;
    }
    const char *end = text;
    if (syntax == AddressCNumber) {
        char *stop;
        out.address.setValue((uint32_t)std::strtoul(text, &stop, 0));
        end = stop;
    } else {
        out.address.setValue((uint64_t)parseNumber(text, &end, 10));
    }
    // Checked on replay too, so a recorded line whose address is in no segment of the current
    // binary is refused then and adds nothing.
    if (!context.currentBinary->findSegmentByAddress(out.address)) {
        PageWriter(context.output).writeLine("Address does not fall in a section (check file map).");
        return false;
    }
    out.rest = skipBlanks(end);
    return true;
}

// ---- The commands ----

int AddCodeLabelCommand::execute(const char *args, CommandContext &context)
{
    AddArguments a;
    if (!readAddArguments(args, context, AddressNumber, a))
        return 0;
    if (a.replay) {
        SymbolTable &symbols = databaseBinary(context)->symbols;
        if (!findSameSymbol(symbols, a.address, SymLabel, a.rest))
            symbols.newLabel(a.address, a.rest);
        return 1;
    }
    // The line must be recorded before the analysis runs, because it is the replay inside that
    // analysis that creates the label.
    recordLine(context, "CodeLabels", "add-code-label -z ", a.recorded);
    reanalyze(context);
    return 1;
}

int AddProcCommand::execute(const char *args, CommandContext &context)
{
    AddArguments a;
    if (!readAddArguments(args, context, AddressNumber, a))
        return 0;
    if (a.replay) {
        // Needs no duplicate test here, since addProcLabel looks for the same label itself. An
        // empty name gives an unnamed entry label.
        addProcLabel(databaseBinary(context)->symbols, a.address, a.rest);
        return 1;
    }
    recordLine(context, "CodeLabels", "add-proc -z ", a.recorded);
    reanalyze(context);
    refreshDisassembly(context);
    return 1;
}

int AddCommentCommand::execute(const char *args, CommandContext &context)
{
    AddArguments a;
    if (!readAddArguments(args, context, AddressCNumber, a))
        return 0;
    if (a.replay) {
        SymbolTable &symbols = databaseBinary(context)->symbols;
        if (findSameSymbol(symbols, a.address, SymComment, a.rest))
            return 1;
        // The text of the comment is stored as the symbol's name, which is why the duplicate test
        // above can compare it like a label's name.
        Symbol *comment = new Symbol(SymComment, a.address);
        comment->name = symbols.addName(a.rest, comment);
        symbols.addSymbolAt(a.address, comment);
        return 1;
    }
    // The comment itself is made when the group is replayed next.
    recordLine(context, "CodeLabels", "add-comment -z ", a.recorded);
    refreshDisassembly(context);
    return 1;
}

int AddProcDestCommand::execute(const char *args, CommandContext &context)
{
    AddArguments a;
    if (!readAddArguments(args, context, AddressNumber, a))
        return 0;
    const char *end;
    Address destination;
    // The remaining text is the destination and then an optional name: "0x1000 0x2000 f" redirects
    // the call at 0x1000 to 0x2000 and names that procedure f.
    destination.setValue((uint64_t)parseNumber(a.rest, &end, 10));
    // Refused before anything is recorded, so a bad destination does not enter the project.
    if (!context.currentBinary->findSegmentByAddress(destination)) {
        PageWriter(context.output).writeLine("Destination address does not fall in a section (check file map).");
        return 0;
    }
    // The recorded line ends in a blank, which is no part of the name.
    String name(skipBlanks(end));
    int length = name.length();
    // For "f " the length goes from 2 to 1. A name of blanks only ends at length 0 and leaves the
    // destination unnamed.
    while (length > 0 && (name.c_str()[length - 1] == ' ' || name.c_str()[length - 1] == '\t'))
        length--;
    name.keepRange(0, length);
    if (!a.replay) {
        recordLine(context, "CallDest", "add-proc-dest -z ", a.recorded, " ");
        reanalyze(context);
        return 1;
    }

    SymbolTable &symbols = databaseBinary(context)->symbols;
    addProcLabel(symbols, destination, name.c_str());
    // The call becomes an indirect jump whose one target is the destination;
    // a record the call has already gets the target added once.
    for (AddrLocation *entry = symbols.indirectJumps.find(a.address); entry; entry = entry->chain) {
        // The chain can also hold jump target labels, which are not IndirectJump objects; they
        // must be skipped before the cast below.
        if (!entry->value || symbols.isJumpTargetLabel(entry->value))
            continue;
        IndirectJump *jump = static_cast<IndirectJump *>(entry->value);
        for (int i = 0; i < jump->targets.count(); i++)
            if (jump->targets.at(i).equals(destination))
                return 1;
        jump->targets.append(destination);
        return 1;
    }
    IndirectJump *jump = new IndirectJump(a.address, destination);
    jump->targets.append(destination);
    symbols.indirectJumps.insertIndirectJump(jump);
    return 1;
}

// "def-segment": a segment of a raw file, which only the user can describe.
int DefineSegmentCommand::execute(const char *args, CommandContext &context)
{
    TStream *out = context.output;
    const char *text = args ? args : "";
    // Built from the full argument text before the loop moves past the options, so the replay
    // parses the same options again.
    String recorded("def-segment -z ");
    recorded << text;

    bool replay = false, haveAddress = false, haveOffset = false, haveLength = false;
    Address address;
    uint32_t offset = 0, length = 0, flags = 0;
    while (*text == '-') {
        char option = text[1];
        // Any other letter after the dash ends the options, and the text from that dash on is
        // taken as the segment's name.
        if (option != 'a' && option != 'o' && option != 'l' && option != 't' && option != 'z')
            break;
        // The value may follow its letter directly or after blanks: "-o0x200" and "-o 0x200" both
        // give offset 512.
        text = skipBlanks(text + 2);
        char *stop;
        const char *end;
        switch (option) {
        case 'a':
            address.setValue((uint64_t)parseNumber(text, &end, 10));
            text = end;
            haveAddress = true;
            break;
        case 'o':
            offset = (uint32_t)std::strtoul(text, &stop, 0);
            text = stop;
            haveOffset = true;
            break;
        case 'l':
            length = (uint32_t)std::strtoul(text, &stop, 0);
            text = stop;
            haveLength = true;
            break;
        case 't':
            // Letters add up, so "-t rx" sets SectRead and SectExecute. An unknown letter is
            // reported, but parsing goes on and the segment can still be defined.
            for (; *text && *text != ' ' && *text != '\t'; text++) {
                switch (*text) {
                case 'r': flags |= SectRead; break;
                case 'w': flags |= SectWrite; break;
                case 'x': flags |= SectExecute; break;
                case 'd': flags |= SectData; break;
                case 'i': flags |= SectFileOnly; break;
                default: {
                    char letter[2] = {*text, 0};
                    *out << "Unknown section type: " << letter << "\n";
                }
                }
            }
            break;
        case 'z':
            replay = true;
            break;
        }
        text = skipBlanks(text);
    }

    if (!haveOffset) {
        *out << "Missing offset. Use -o option.\n";
        return 0;
    }
    if (!haveLength) {
        *out << "Missing length. Use -l option.\n";
        return 0;
    }
    // Only a segment with the "i" type may leave out its address, as it is then marked
    // SectFileOnly.
    if (!(flags & SectFileOnly) && !haveAddress) {
        *out << "Missing address for non-info section. Use -a option.\n";
        return 0;
    }
    BinaryFile *binary = context.currentBinary;
    if (!binary) {
        writeNoActiveFile(out);
        return 0;
    }
    // Recorded only after the checks above, so a refused definition leaves no line in the project.
    if (!replay)
        context.project.addPhaseCommand("RawFile", recorded.c_str());

    Section *segment = new Section(binary, offset, length);
    segment->flags = flags;
    if (haveAddress)
        segment->address = address;
    binary->addSegment(segment);

    // Executable segments get a label at their start address, and when typed by the user they also
    // start a new analysis; other segments do neither.
    if (flags & SectExecute) {
        char name[256];
        if (*text) {
            std::strncpy(name, text, sizeof name - 1);
            // strncpy writes no terminator when the name fills the space, so it is set here;
            // longer names are cut to 255 characters.
            name[sizeof name - 1] = 0;
        } else {
            String shown;
            formatAddress(address, shown);
            std::snprintf(name, sizeof name, "_%s", shown.c_str());
        }
        binary->symbols.newLabel(address, name);
        if (!replay)
            reanalyze(context);
    }
    return 1;
}

int DefineCPUCommand::execute(const char *args, CommandContext &context)
{
    TStream *out = context.output;
    const char *text = skipBlanks(args ? args : "");
    String recorded("def-cpu -z ");
    recorded << (args ? args : "");
    bool replay = takeOption(text, "-z");

    // The name must equal a processor's name in full. An empty argument normally matches none and
    // so serves to list the valid names.
    Processor *match = nullptr;
    for (int i = 0; i < context.processors.count() && !match; i++)
        if (context.processors.at(i)->name.equals(text))
            match = context.processors.at(i);
    if (!match) {
        *out << "Unknown CPU name: " << text << "\nValid names are:";
        for (int i = 0; i < context.processors.count(); i++)
            *out << (i ? ", " : " ") << context.processors.at(i)->name.c_str();
        *out << "\n";
        return 0;
    }
    if (!context.currentBinary) {
        writeNoActiveFile(out);
        return 0;
    }
    context.currentBinary->setProcessor(match);
    if (!replay) {
        context.project.addPhaseCommand("RawFile", recorded.c_str());
        reanalyze(context);
        refreshDisassembly(context);
    }
    // Puts back the stream saved on entry, whatever the analysis and the refreshed page left in
    // the context.
    context.output = out;
    return 1;
}

int DefineFuncCommand::execute(const char *args, CommandContext &context)
{
    TStream *out = context.output;
    const char *text = args ? args : "";
    bool replay = takeOption(text, "-z");
    BinaryFile *binary = databaseBinary(context);
    // Tested here because this command does not go through readAddArguments.
    if (!binary) {
        writeNoActiveFile(out);
        return 0;
    }
    // Recorded before parsing: a prototype with errors is kept, so that the
    // user can see and mend it in the project file.
    if (!replay)
        recordLine(context, "TypeFiles", "def-func -z ", text);

    DeclParser parser(nullptr, binary);
    parser.setText(text);
    parser.parse();
    // Has to follow the parse, which supplies the prototypes whose parameters are given locations.
    binary->symbols.assignParameterLocations();
    if (parser.messageCount())
        parser.printMessages(*out, "def-func");
    parser.release();
    // Reports success even when the parser had messages, in keeping with the line having been
    // recorded already.
    return 1;
}
