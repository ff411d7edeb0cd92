/*
 * Lists the indirect jumps known to the project, or enters one jump table by hand and has the
 * analyzer resolve it. With nothing after an optional -z, the jump tables of all binaries are
 * walked and one linked record is written per jump. Otherwise the options are collected and
 * checked for completeness, the jump's record is found or created in the chosen binary, and the
 * analyzer receives it with the next jump's record as a bound. Both paths read table entries
 * through jumpOf, which lets only jump records pass.
 */
#include "commands/JumpTablesCommand.h"

#include <cstdlib>
#include <cstring>

#include "commands/PageWriter.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"

JumpTablesCommand jumpTablesCommand;

// The indirect-jump record in a table entry: the table also files the
// labels of jump targets, which are none.
static IndirectJump *jumpOf(SymbolTable &symbols, AddrLocation *entry)
{
    // The cast below checks nothing at run time, so labels must be ruled out first.
    if (!entry->value || symbols.isJumpTargetLabel(entry->value))
        return nullptr;
    return static_cast<IndirectJump *>(entry->value);
}

// The jump address links to its disassembly, the table and the targets to hex dumps. The number in
// brackets counts the targets held in the record, not its count field.
static void appendJump(String &text, const IndirectJump *jump)
{
    String at, table, target;
    formatAddress(jump->jump, at);
    formatAddress(jump->table, table);
    char count[16];
    std::snprintf(count, sizeof count, "%d", jump->targets.count());
    text << "@dis -a " << at.c_str() << "@" << at.c_str() << "@  ->  @hd -a " << table.c_str() << "@"
         << table.c_str() << "@ [" << count << "] = { ";
    for (int i = 0; i < jump->targets.count(); i++) {
        // Five targets go on a line: a comma stands before indexes 1 to 4, a line break before
        // index 5.
        if (i > 0)
            text << (i % 5 == 0 ? "\n\t\t\t" : ", ");
        formatAddress(jump->targets.at(i), target);
        text << "@hd -a " << target.c_str() << "@" << target.c_str() << "@";
    }
    text << " }\n";
}

static int listJumps(CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    Project &project = context.project;
    for (int b = 0; b < project.binaries.count(); b++) {
        SymbolTable &symbols = project.binaries.at(b)->symbols;
        IndirectJumpTable &jumps = symbols.indirectJumps;
        for (AddrLocation *entry = jumps.first(); entry; entry = jumps.next(entry))
            for (AddrLocation *value = entry; value; value = value->chain)
                if (IndirectJump *jump = jumpOf(symbols, value)) {
                    // One write per record: an HTML view converts a bounded
                    // amount of text per write.
                    String text;
                    appendJump(text, jump);
                    page.write(text.c_str());
                }
    }
    page.endPage();
    return 1;
}

static BinaryFile *binaryWithPath(Project &project, const char *path)
{
    for (int i = 0; i < project.binaries.count(); i++)
        if (project.binaries.at(i)->path.equals(path))
            return project.binaries.at(i);
    return nullptr;
}

// The position of a name is stored as the record's kind, so reordering the names would change what
// each one selects.
static const char *const kindNames[] = {"a4", "a8", "o2", "o4", "o8"};

int JumpTablesCommand::execute(const char *args, CommandContext &context)
{
    const char *text = args ? args : "";
    if (text[0] == '-' && text[1] == 'z')
        text += 2;
    text = skipBlanks(text);
    if (!*text)
        return listJumps(context);

    Project &project = context.project;
    BinaryFile *binary = project.firstBinary();
    Address jumpAddress, tableAddress;
    int count = 0, kind = JumpAbs4;
    bool haveJump = false, haveTable = false, haveCount = false;
    String error("");
    // Ends at the first argument that is no known option, or once -m has set an error.
    while (*text == '-' && error.length() == 0) {
        char option = text[1];
        if (option != 'j' && option != 't' && option != 'n' && option != 'm' && option != 'f')
            break;
        text = skipBlanks(text + 2);
        const char *end = text;
        if (option == 'j' || option == 't') {
            Address &address = option == 'j' ? jumpAddress : tableAddress;
            address.setValue((uint64_t)parseNumber(text, &end, 16));
            (option == 'j' ? haveJump : haveTable) = true;
        } else if (option == 'n') {
            char *stop;
            count = (int)std::strtol(text, &stop, 0);
            end = stop;
            haveCount = true;
        } else if (option == 'm') {
            int found = -1;
            for (int k = 0; k < 5 && found < 0; k++)
                if (!std::strncmp(text, kindNames[k], 2))
                    found = k;
            if (found < 0) {
                error << "Invalid jump table type (-m option).\n";
            } else {
                kind = found;
                end = text + 2;
            }
        } else {
            // The path is the rest of the line, so it comes last.
            binary = binaryWithPath(project, text);
            end = text + std::strlen(text);
        }
        text = skipBlanks(end);
    }
    // Only the first missing item is reported, after the -m message if there is one. An unknown -f
    // path arrives here as a null binary.
    if (!binary)
        error << "Specified file name does not exist (-f option).";
    else if (!haveJump)
        error << "Missing jump instruction address (-j option)";
    else if (!haveTable)
        error << "Missing jump table address (-t option)";
    else if (!haveCount)
        error << "Missing jump table entry count (-n option)";
    if (error.length() > 0) {
        PageWriter page(context.output);
        page.beginPage();
        page.writeLine(error.c_str());
        page.endPage();
        return 0;
    }

    SymbolTable &symbols = binary->symbols;
    IndirectJumpTable &jumps = symbols.indirectJumps;
    IndirectJump *jump = nullptr;
    // A jump already filed at this address is reused, so repeating the command does not file a
    // second one.
    AddrLocation *at = jumps.find(jumpAddress);
    for (AddrLocation *value = at; value && !jump; value = value->chain)
        jump = jumpOf(symbols, value);
    if (!jump) {
        jump = new IndirectJump(jumpAddress, tableAddress);
        jump->kind = kind;
        // The count bounds every later reading of the table too.
        jump->count = count > 0 ? count : 0;
        jumps.insertIndirectJump(jump);
        // Looked up again because at is null when the address had no entry before, and the search
        // for the bound starts from it.
        at = jumps.find(jumpAddress);
    }
    // The next record in jump-address order bounds this table.
    IndirectJump *bound = nullptr;
    // Starts after the jump's own location, so the record cannot bound itself, and passes over
    // entries that hold only labels. For the last jump, bound stays null.
    for (AddrLocation *next = at ? jumps.next(at) : nullptr; next && !bound; next = jumps.next(next))
        for (AddrLocation *value = next; value && !bound; value = value->chain)
            bound = jumpOf(symbols, value);
    bool changed = false;
    project.analyzer.resolveJumpTable(jump, binary, bound, count, changed);
    return 1;
}
