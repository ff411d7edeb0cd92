/*
 * Each command walks a table of the project and writes hypertext, in which "@command@label@" forms
 * a link. The symbol list and the call tree use the project's first binary alone, while the
 * strings and the type search go through its binaries in turn. Symbol and string rows are written
 * as they are found; the call tree and the type chain are built as one String and assigned to the
 * output at the end. The global command objects outlive a run, so the call tree clears its members
 * before it starts.
 */
#include "commands/ListingCommands.h"

#include <cstdio>
#include <cstring>

#include "commands/PageWriter.h"
#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"

ShowSymbolsCommand showSymbolsCommand;
ShowCallTreeCommand showCallTreeCommand;
StringsCommand stringsCommand;
ShowTypeTreeCommand showTypeTreeCommand;

static void writeNoFile(PageWriter &page)
{
    page.writeLine("No files in project.");
}

// "%4d: @kiv 0x...@...@ - ": the running number and a link that decompiles
// at the address, labelled with the address without "0x".
static void appendAddressLink(String &line, int number, const Address &address)
{
    // The command gets the full address and the label skips its first two characters, so 0x401000
    // is shown as 401000.
    String text;
    formatAddress(address, text);
    char head[16];
    std::snprintf(head, sizeof head, "%4d: ", number);
    line << head << "@kiv " << text.c_str() << "@" << text.c_str() + 2 << "@ - ";
}

static void appendType(String &line, const Type *type)
{
    if (!type)
        return;
    String text;
    Type::print(type, text, false, true);
    line << text.c_str() << "  ";
}

static void appendName(String &line, const Symbol *symbol)
{
    String name;
    line << escapeAtSigns(symbol->name ? symbol->nameText() : "-", name);
}

int ShowSymbolsCommand::execute(const char *args, CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    BinaryFile *binary = context.project.firstBinary();
    if (!binary) {
        writeNoFile(page);
        return 1;
    }
    // One counter runs through both tables: after three entries by address, numbered 0 to 2, the
    // first variable gets number 3.
    int number = 0;
    SymbolTable &symbols = binary->symbols;
    PagedAddrTable &byAddress = symbols.symbols;
    for (AddrLocation *entry = byAddress.first(); entry; entry = byAddress.next(entry)) {
        Symbol *symbol = static_cast<Symbol *>(entry->value);
        String line;
        appendAddressLink(line, number++, entry->address);
        if (!symbol) {
            line << "?non-label\n";
            page.write(line.c_str());
            continue;
        }
        appendType(line, symbol->type);
        // The range test relies on the order of the kind constants. A procedure writes its own
        // link instead of a plain name, and the cast confirms that the object is a Proc first.
        if (symbol->kind >= SymLabel && symbol->kind <= SymFunction)
            appendName(line, symbol);
        else if (symbol->kind == SymProc && dynamic_cast<Proc *>(symbol))
            dynamic_cast<Proc *>(symbol)->writeLink(line);
        else
            line << "?non-label";
        line << "\n";
        page.write(line.c_str());
    }
    for (AddrLocation *entry = symbols.variables.first(); entry; entry = symbols.variables.next(entry)) {
        Symbol *symbol = static_cast<Symbol *>(entry->value);
        String line;
        appendAddressLink(line, number++, entry->address);
        if (symbol)
            appendType(line, symbol->type);
        if (symbol && symbol->kind >= SymLabel && symbol->kind <= SymFunction)
            appendName(line, symbol);
        else
            line << "?non-label";
        line << "\n";
        page.write(line.c_str());
    }
    return 1;
}

// ---- Call tree ----

void ShowCallTreeCommand::printProc(Proc *proc, int depth)
{
    // Four blanks a level, up to 256: depth 3 gives 12, depth 63 gives 252, and from depth 64 on
    // the indent stays the same.
    int blanks = depth >= 64 ? 256 : 4 * depth;
    for (int i = 0; i < blanks; i++)
        output.appendChar(' ');
    String entry;
    proc->location.print(entry);
    const char *name = proc->nameText();
    if (name && *name) {
        String shown;
        output << "@kiv " << entry.c_str() << "@" << escapeAtSigns(name, shown) << "@()  // " << entry.c_str()
               << "\n";
    } else {
        output << "@kiv " << entry.c_str() << "@" << entry.c_str() << "@()\n";
    }
    // A procedure already on the path ends the branch: recursion is shown
    // once, at the depth where it starts.
    path.append(proc);
    // Only the current path is checked, not everything printed so far. If A calls B and C and both
    // call D, D is printed under each; if B calls A back, that branch ends.
    for (int i = 0; i < proc->callees.count(); i++) {
        Proc *callee = proc->callees.at(i);
        if (callee && path.indexOf(callee) < 0)
            printProc(callee, depth + 1);
    }
    // Nested calls have removed their own entries, so the last one is proc again. Left in place,
    // it would be missing from sibling branches that call it.
    path.erase(path.count() - 1);
}

int ShowCallTreeCommand::execute(const char *args, CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    output = "";
    path.clear();
    BinaryFile *binary = context.project.firstBinary();
    if (!binary) {
        writeNoFile(page);
        return 1;
    }
    ProcList &procs = binary->symbols.procedures;
    for (int i = 0; i < procs.count(); i++) {
        Proc *proc = static_cast<Proc *>(procs.symbolAt(i));
        // Trees start at procedures without callers; any other procedure appears only where a
        // root's calls lead to it.
        if (proc->callers.count() == 0)
            printProc(proc, 0);
    }
    page.stream().assign(output.c_str());
    return 1;
}

// ---- Strings ----

enum { StringTextSize = 256, StringShownMax = 248 };

// The string at the item's address as shown text: newline and tab escaped,
// at signs doubled, cut at its NUL or at 248 positions.
static void readStringText(BinaryFile *binary, const Address &address, char (&text)[StringTextSize])
{
    // The limit is tested before each character and an escape takes two positions, so a tab at 247
    // brings n to 249, which still leaves room for the closing NUL. An address without a segment
    // gives an empty text.
    int n = 0;
    Section *segment = binary->findSegmentByAddress(address);
    if (segment) {
        binary->seek(segment->offsetOf(address));
        while (n < StringShownMax) {
            int c = binary->readByte();
            if (c == 0)
                break;
            if (c == '\n' || c == '\t') {
                text[n++] = '\\';
                text[n++] = c == '\n' ? 'n' : 't';
            } else if (c == '@') {
                text[n++] = '@';
                text[n++] = '@';
            } else {
                text[n++] = (char)c;
            }
        }
    }
    text[n] = 0;
}

int StringsCommand::execute(const char *args, CommandContext &context)
{
    TStream &out = *context.output;
    Project &project = context.project;
    for (int b = 0; b < project.binaries.count(); b++) {
        BinaryFile *binary = project.binaries.at(b);
        PagedAddrTable &items = binary->symbols.dataItems;
        // Several items can share an address: the table yields the first and chain leads to the
        // others, hence the inner loop.
        for (AddrLocation *entry = items.first(); entry; entry = items.next(entry))
            for (AddrLocation *value = entry; value; value = value->chain) {
                DataItem *item = static_cast<DataItem *>(value->value);
                if (!item || item->kind != 0)
                    continue;
                String address;
                formatAddress(item->start, address);
                String line("@hd -a ");
                line << address.c_str() << "@" << address.c_str() << "@  \"";
                out.append(line.c_str());
                char text[StringTextSize];
                readStringText(binary, item->start, text);
                out.append(text);
                out.append("\"\n");
            }
    }
    return 1;
}

// ---- Type tree ----

// The chain from the innermost type to this one, each declaration ending
// with ";" and an empty line between them; only the innermost one carries
// links. A chain longer than any real declaration has is taken to loop
// (a damaged file) and is cut there.
enum { MaxTypeChain = 64 };

static void printTypeChain(const Type *type, String &out, int depth = 0)
{
    String printed;
    // The recursion writes the innermost type first: for a type whose target is a struct, the
    // struct, an empty line, then the type itself. The depth starts at 0, so at most 65
    // declarations are printed, and the one at the cut takes the innermost form, with links.
    if (type->target && depth < MaxTypeChain) {
        String inner;
        printTypeChain(type->target, inner, depth + 1);
        out << inner.c_str() << "\n";
        Type::print(type, printed, true, false);
    } else {
        Type::print(type, printed, true, true);
    }
    out << printed.c_str() << ";\n";
}

int ShowTypeTreeCommand::execute(const char *args, CommandContext &context)
{
    const char *name = args ? args : "";
    String result("");
    Project &project = context.project;
    // The first binary that knows the name ends the search; a name found nowhere leaves the result
    // empty.
    for (int b = 0; b < project.binaries.count(); b++)
        if (Type *type = project.binaries.at(b)->symbols.findType(name)) {
            printTypeChain(type, result);
            break;
        }
    context.output->assign(result.c_str());
    return 1;
}
