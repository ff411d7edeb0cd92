#include "commands/Disassembler.h"

#include <cstdio>
#include <cstring>

#include "core/Host.h"
#include "core/PoolAllocator.h"
#include "core/Project.h"
#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "core/database/LineTable.h"
#include "core/database/Location.h"
#include "core/database/Section.h"
#include "core/database/SymbolTable.h"
#include "engine/ExprNode.h"
#include "engine/FileAnalyzer.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

int escapeHypertext(char *destination, const char *source, int size)
{
    if (size <= 0)
        return 0;
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)(source ? source : ""); *p; p++) {
        int need = *p == '@' ? 2 : 1;
        if (n + need > size - 1)
            break;
        if (*p == '@') {
            destination[n++] = '@';
            destination[n++] = '@';
        } else if (*p == '\t') {
            destination[n++] = ' ';
        } else if (*p < 32 || *p >= 127) {
            destination[n++] = '.';
        } else {
            destination[n++] = (char)*p;
        }
    }
    destination[n] = 0;
    return n;
}

void quoteCString(char *destination, const char *source)
{
    destination[0] = 0;
    if (!source)
        return;
    int n = 0;
    destination[n++] = '"';
    for (const char *p = source; *p && n - 1 < 200; p++) {
        switch (*p) {
        case '"': destination[n++] = '\\'; destination[n++] = '"'; break;
        case '\r': destination[n++] = '\\'; destination[n++] = 'r'; break;
        case '\n': destination[n++] = '\\'; destination[n++] = 'n'; break;
        case '\t': destination[n++] = '\\'; destination[n++] = 't'; break;
        default: destination[n++] = *p; break;
        }
    }
    destination[n++] = '"';
    destination[n] = 0;
}

Section *sectionWithBytesAt(BinaryFile *file, uint32_t offset)
{
    Section *s = file->findSegmentByOffset(offset);
    if (!s || !(s->flags & SectZeroFill))
        return s;
    for (int i = file->segments.count() - 1; i >= 0; i--) {
        Section *segment = file->segments.at(i);
        if (!(segment->flags & SectZeroFill) && segment->containsOffset(offset))
            return segment;
    }
    return nullptr;
}

void Disassembler::addLine(DisasmLineList &lines, int32_t offset, const Address &address,
                           const char *text)
{
    DisasmLine *line = new DisasmLine;
    line->text = text;
    line->offset = offset;
    line->address = address;
    line->listed = 1;
    line->hasAddress = 1;
    lines.append(line);
}

namespace {

// The address text with and without its "0x".
struct AddressText {
    String text;
    explicit AddressText(const Address &address) { formatAddress(address, text); }
    const char *full() const { return text.c_str(); }
    const char *digits() const { return text.c_str() + 2; }
};

// Appends text escaped for hypertext.
void appendEscaped(String &out, const char *text)
{
    static char buffer[DisasmLineSize];
    escapeHypertext(buffer, text, sizeof buffer);
    out << buffer;
}

// The code walker's label and reference tables of the project's analysis.
AddrTable *walkerLabels(Project *project)
{
    return project ? project->analyzer.labelTable() : nullptr;
}

AddrTable *walkerReferences(Project *project)
{
    return project ? project->analyzer.referenceTable() : nullptr;
}

// The lines of one instruction as they are made, with the count against
// the page's limit.
struct LineSink {
    DisasmLineList &lines;
    int32_t offset;
    const Address &address;
    int limit;
    int count;

    // Appends the line; true when the page is now full.
    bool add(const String &text)
    {
        Disassembler::addLine(lines, offset, address, text.c_str());
        return ++count >= limit;
    }
};

// Symbol lines: comments, debug-information functions, procedures, labels.
bool listSymbols(BinaryFile *file, LineSink &sink)
{
    bool unnamedListed = false;
    AddrLocation *entry = file->symbols.addressTable()->find(sink.address);
    for (; entry; entry = entry->chain) {
        Symbol *symbol = static_cast<Symbol *>(entry->value);
        if (!symbol)
            continue;
        String line;
        AddressText at(sink.address);
        switch (symbol->kind) {
        case SymComment:
            if (!symbol->name)
                continue;
            line << "//   ";
            appendEscaped(line, symbol->nameText());
            break;
        case SymFunction: {
            String declaration("//");
            Function::writeDeclaration(static_cast<Function *>(symbol), declaration, false);
            declaration << ";";
            appendEscaped(line, declaration.c_str());
            break;
        }
        case SymProc:
            if (!*symbol->nameText()) {
                line << "// L" << at.digits() << "()";
            } else {
                appendEscaped(line, symbol->nameText());
                line << "()";
            }
            break;
        default:
            if (!symbol->name)
                continue;
            if (!*symbol->nameText()) {
                if (unnamedListed)
                    continue;
                unnamedListed = true;
                line << "               // L" << at.digits();
            } else {
                line << "               ";
                appendEscaped(line, symbol->nameText());
                line << ":";
            }
            break;
        }
        if (sink.add(line))
            return true;
    }
    return false;
}

// The consecutive records of an address-ordered list that start exactly at
// the address.
bool linesAt(const LineRecordList &byAddress, const Address &address, LineRecordList &out)
{
    for (int i = 0; i < byAddress.count(); i++) {
        LineRecord *record = byAddress.at(i);
        if (record->address.equals(address))
            out.append(record);
        else if (out.count() || address.less(record->address))
            break;
    }
    return out.count() > 0;
}

// "// File: ..." lines of every source file with a line record here, when
// the line number changed since the last instruction.
bool listSourceLines(Project *project, LineSink &sink, int &lastSourceLine)
{
    if (!project)
        return false;
    for (int b = 0; b < project->binaries.count(); b++) {
        BinaryFile *binary = project->binaries.at(b);
        if (!binary)
            continue;
        for (int m = 0; m < binary->symbols.modules.count(); m++) {
            Module *module = binary->symbols.modules.at(m);
            for (int f = 0; module && f < module->sourceFiles.count(); f++) {
                SourceFile *source = module->sourceFiles.at(f);
                LineRecordList records;
                if (!linesAt(source->lines.byAddress, sink.address, records))
                    continue;
                if (records.at(0)->line == lastSourceLine)
                    continue;
                lastSourceLine = records.at(0)->line;
                for (int r = 0; r < records.count(); r++) {
                    String line("//  File: '");
                    appendEscaped(line, source->name.c_str());
                    char number[32];
                    std::snprintf(number, sizeof number, "', line %d", records.at(r)->line);
                    line << number;
                    if (sink.add(line))
                        return true;
                }
            }
        }
    }
    return false;
}

// The label line with links to the instructions that refer to the label,
// four to a line.
bool listLabel(Project *project, LineSink &sink, const char *linkOptions)
{
    AddrTable *labels = walkerLabels(project);
    AddrLocation *label = labels ? labels->find(sink.address) : nullptr;
    if (!label)
        return false;
    AddressText at(sink.address);
    String line("L");
    line << at.digits() << ":     // Refs: ";
    // The label record starts with the label's address.
    const Address *labelAddress = static_cast<const Address *>(label->value);
    AddrTable *references = walkerReferences(project);
    AddrLocation *refs =
        references && labelAddress ? references->find(*labelAddress) : nullptr;
    const AddressArray *from = refs ? static_cast<const AddressArray *>(refs->value) : nullptr;
    for (int i = 0; from && i < from->count(); i++) {
        if (i > 0 && i % 4 == 0) {
            if (sink.add(line))
                return true;
            line = "               //       ";
        }
        AddressText source(from->at(i));
        line << "@dis " << linkOptions << " " << source.full() << "@L" << source.digits() << "@  ";
    }
    return sink.add(line);
}

// The micro-operations of the instruction as one C statement, or the
// processor's text inside asm() when it lifts to nothing.
void liftedColumn(BinaryFile *file, Processor *cpu, const Address &address, const uint8_t *bytes, int length,
                  const char *text, String &out)
{
    MicroOpList list;
    list.address = address;
    PoolAllocator nodes("disasm.nodes", sizeof(ExprNode));
    PoolAllocator locations("disasm.locs", sizeof(Location));
    PoolAllocator microOps("disasm.microinstr", sizeof(MicroOp));
    cpu->liftInsn(list, bytes, length, &microOps, &locations);
    if (list.count() == 0) {
        out << "asm(\" " << text << " \");";
        return;
    }
    // The printer names registers and reads strings through the procedure
    // being printed; a stand-in of this file serves for one instruction.
    Proc *saved = currentProc;
    Proc *proc = new Proc(address);
    proc->file = file;
    currentProc = proc;
    Statement statement;
    statement.buildFromMicroOps(list, &nodes, &locations);
    String printed;
    statement.print(printed);
    currentProc = saved;
    delete proc;
    printed.keepRange(0, DisasmStatementKeep);
    out.appendString(printed);
}

// ", " separated targets of an indirect jump at the address, cut with "..."
// once the column grows past its limit.
void appendJumpTargets(BinaryFile *file, const Address &address, String &column)
{
    SymbolTable &symbols = file->symbols;
    AddrLocation *entry = symbols.indirectJumps.find(address);
    for (; entry; entry = entry->chain)
        if (entry->value && !symbols.isJumpTargetLabel(entry->value))
            break;
    if (!entry)
        return;
    const IndirectJump *jump = static_cast<const IndirectJump *>(entry->value);
    for (int i = 0; i < jump->targets.count(); i++) {
        column << (i ? ", " : "  // to ");
        AddressText target(jump->targets.at(i));
        column << target.full();
        if (column.length() > DisasmTargetsLimit) {
            column << "...";
            break;
        }
    }
}

// The value of the data item that holds the address, as " {...}"; nothing
// when it cannot be read whole from the file.
void appendDataValue(BinaryFile *file, Section *section, const Address &address, String &out)
{
    DataItem *item = file->symbols.findDataItemAt(address);
    if (!item || item->length <= 0)
        return;
    char data[DisasmDataSize + 1];
    int wanted = item->length < DisasmDataSize ? item->length : DisasmDataSize;
    file->seek(section->offsetOf(address));
    int got = file->read(data, wanted);
    if (got < 0)
        got = 0;
    char text[DisasmTextSize];
    text[0] = 0;
    if (item->kind == 1 && got >= 4) {
        float value;
        std::memcpy(&value, data, 4);
        std::snprintf(text, sizeof text, " {%f}", value);
    } else if (item->kind == 2 && got >= 8) {
        double value;
        std::memcpy(&value, data, 8);
        std::snprintf(text, sizeof text, " {%g}", value);
    } else if (item->kind == 0 && got > 0) {
        data[got] = 0;
        char quoted[DisasmTextSize];
        quoteCString(quoted, data);
        std::snprintf(text, sizeof text, " {%s}", quoted);
    }
    appendEscaped(out, text);
}

// The section holding an address. A load segment's start may cover the
// file's headers, before its first mapped section: in an image based at 0
// every small number would land there, so that part holds no address.
Section *sectionOfAddress(BinaryFile *file, const Address &address)
{
    if (Section *s = file->fileMap.findByAddress(address))
        return s;
    Section *segment = file->findSegmentByAddress(address);
    if (!segment || (segment->flags & SectZeroFill))
        return segment;
    const uint32_t mapped = SectRead | SectWrite | SectExecute;
    uint32_t offset = segment->offsetOf(address);
    bool listsSections = false;
    for (int i = 0; i < file->fileMap.count(); i++) {
        Section *area = file->fileMap.at(i);
        if (!(area->flags & mapped))
            continue;
        if (area->fileOffset <= offset)
            return segment;
        listsSections = true;
    }
    return listsSections ? nullptr : segment;
}

// The stack and frame registers of the processors, as their listings name
// them: a number beside one is an offset into the frame.
const char *const frameRegisters[] = {
    "sp", "fp", "s8", "r1", "r31", "%sp", "%fp", "%o6", "%i6",
    "esp", "ebp", "rsp", "rbp", "a6", "a7",
};

bool isFrameRegister(const char *name, size_t length)
{
    for (const char *reg : frameRegisters)
        if (std::strlen(reg) == length && std::strncmp(reg, name, length) == 0)
            return true;
    return false;
}

bool isRegisterChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%';
}

// The instructions whose immediate is a bit mask, never an address.
bool isMaskInstruction(const char *column)
{
    static const char *const masks[] = {"andi", "ori", "xori", "andis", "oris", "xoris"};
    while (*column == ' ' || *column == '\t')
        column++;
    size_t length = 0;
    while (column[length] && column[length] != ' ' && column[length] != '\t' && column[length] != '.')
        length++;
    for (const char *mask : masks)
        if (std::strlen(mask) == length && std::strncmp(mask, column, length) == 0)
            return true;
    return false;
}

// Whether the instruction uses the number at [start, end) of its column as
// a plain number: negated, a mask, or an offset off the stack or frame
// register ("8(sp)", "[%fp-8]", "addiu v0,sp,#8").
bool isPlainNumber(const char *column, const char *start, const char *end)
{
    if (isMaskInstruction(column))
        return true;
    const char *before = start;
    if (before > column && before[-1] == '#')
        before--;
    if (before > column && before[-1] == '-')
        return true;
    if (before > column && (before[-1] == '+' || before[-1] == ',')) {
        const char *regEnd = before - 1;
        const char *reg = regEnd;
        while (reg > column && isRegisterChar(reg[-1]))
            reg--;
        // After a comma the register must be a source ("addi r3,r1,8"), not
        // the destination of a load ("lis r31,0x1002").
        bool source = before[-1] == '+' || (reg > column && reg[-1] == ',');
        if (source && isFrameRegister(reg, (size_t)(regEnd - reg)))
            return true;
    }
    if (*end == '(') {
        const char *reg = end + 1;
        const char *regEnd = std::strchr(reg, ')');
        if (regEnd && isFrameRegister(reg, (size_t)(regEnd - reg)))
            return true;
    }
    return false;
}

// Copies the column into the line with every "0x" number turned into the
// address link it names, or into its eight-digit form. A number is an
// address only when it lies in a mapped section and the instruction does not
// use it as a plain number.
void linkNumbers(BinaryFile *file, const char *column, const char *linkOptions, String &line)
{
    const char *p = column;
    while (*p) {
        if (!(p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
            line.appendChar(*p++);
            continue;
        }
        const char *end = p;
        int64_t value = parseNumber(p, &end, 16);
        if (end == p || end == p + 2) {
            // "0x" without digits stays as it is.
            line.appendChar(*p++);
            continue;
        }
        const char *start = p;
        p = end;
        Address address;
        address.setValue((uint64_t)value);
        AddressText at(address);
        if (isPlainNumber(column, start, end)) {
            line << at.full();
            continue;
        }
        Section *section = sectionOfAddress(file, address);
        if (section && (section->flags & SectExecute))
            line << "@dis " << linkOptions << " -a " << at.full() << "@L" << at.digits() << "@";
        else if (section && (section->flags & (SectRead | SectWrite)))
            line << "@hd -a " << at.full() << "@M" << at.digits() << "@";
        else
            line << at.full();
        AddrLocation *entry = file->symbols.addressTable()->find(address);
        Symbol *symbol = entry ? static_cast<Symbol *>(entry->value) : nullptr;
        if (!symbol)
            continue;
        if (*symbol->nameText()) {
            line << "  {";
            appendEscaped(line, symbol->nameText());
            line << "}";
        } else if (section) {
            appendDataValue(file, section, address, line);
        }
    }
}

// Data the file marks inside code, as the assembler wrote it: a word where
// four bytes of data follow, else a byte.
int dataInCodeText(BinaryFile *file, const Address &address, const uint8_t *bytes, int available,
                   char *text, int size)
{
    bool word = available >= 4 && file->isDataInCode(address.value() + 3) &&
                !file->codeDataMarks.count(address.value() + 1) &&
                !file->codeDataMarks.count(address.value() + 2) &&
                !file->codeDataMarks.count(address.value() + 3);
    if (!word) {
        std::snprintf(text, size, ".byte\t0x%02X", available > 0 ? bytes[0] : 0);
        return 1;
    }
    std::snprintf(text, size, ".word\t0x%08X", readWord32(bytes, 4, !file->bigEndian));
    return 4;
}

} // namespace

int Disassembler::listAddress(BinaryFile *file, Project *project, const uint8_t *bytes,
                              int available, DisasmLineList &lines, int32_t offset,
                              Address &address, int limit, int &length, int &lastSourceLine,
                              const char *linkOptions, bool showOffsets, bool showAddresses,
                              bool showBytes, bool showSourceLines, bool microOps)
{
    if (offset != -1)
        if (Section *section = sectionWithBytesAt(file, (uint32_t)offset))
            section->addressOf((uint32_t)offset, address);

    LineSink sink{lines, offset, address, limit, 0};
    if (listSymbols(file, sink))
        return sink.count;
    if (showSourceLines && listSourceLines(project, sink, lastSourceLine))
        return sink.count;
    if (listLabel(project, sink, linkOptions))
        return sink.count;

    Processor *cpu = file->processor();
    int maxLength = cpu ? cpu->maxInsnLength() : 0;
    char text[DisasmTextSize];
    text[0] = 0;
    if (file->isDataInCode(address.value()))
        length = dataInCodeText(file, address, bytes, available, text, sizeof text);
    else
        length = cpu ? cpu->disassemble(bytes, &address, text, sizeof text, available) : 0;
    // Only bytes that were read belong to the instruction.
    if (length > available)
        length = available;
    if (length <= 0)
        length = 1;

    String line;
    char field[64];
    if (showOffsets) {
        std::snprintf(field, sizeof field, " %08X: ", (uint32_t)offset);
        line << field;
    }
    if (showAddresses) {
        AddressText at(address);
        line << " " << at.full() << ": ";
    }
    if (showBytes) {
        for (int i = 0; i < length && i < available; i++) {
            std::snprintf(field, sizeof field, "%02X", bytes[i]);
            line << field;
        }
        for (int i = length; i < maxLength + 1; i++)
            line << "  ";
    }

    String column;
    if (microOps && cpu)
        liftedColumn(file, cpu, address, bytes, length, text, column);
    else
        column << text;
    char escaped[DisasmColumnSize];
    escapeHypertext(escaped, column.c_str(), sizeof escaped);
    column = escaped;
    appendJumpTargets(file, address, column);
    linkNumbers(file, column.c_str(), linkOptions, line);

    line.keepRange(0, DisasmLineSize - 1);
    addLine(lines, offset, address, line.c_str());
    return sink.count;
}
