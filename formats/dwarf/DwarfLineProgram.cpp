// The line-number program, the location-expression evaluator, the
// location lists of ".debug_loc", the address ranges of ".debug_aranges" and
// the macro information of ".debug_macinfo".
#include "formats/dwarf/DwarfReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

// Turns the line, location, range and macro sections into reader state and dump text. A line
// program runs as a state machine that collects rows, which are then sorted and handed one by one
// to the importLineRow hook through lineState. Location expressions run on one shared stack,
// locStack, under a common operation budget, and the call operations reenter the same evaluator.
// Location lists use that evaluator too, passing each expression through the reader's block and
// form fields. The header-only pass of a line program fills the file names, so it belongs before
// the lookups that the macro dump makes.
int compareLineRows(const LineRow &a, const LineRow &b)
{
    // Compared rather than subtracted: the difference of two 64-bit addresses does not fit the int
    // result.
    if (a.address != b.address)
        return a.address < b.address ? -1 : 1;
    if (a.line != b.line)
        return a.line < b.line ? -1 : 1;
    if (a.column != b.column)
        return a.column < b.column ? -1 : 1;
    // Rows that differ only in their file count as equal here, so the stable sort in
    // deliverLineRows leaves them in the order the program emitted them.
    return 0;
}

// Line programs number their files from 1, so with three names index 3 gives fileNames[2], while 0
// and 4 give null. The pointer belongs to the string in the table and goes stale when fileNames
// changes.
const char *DwarfReader::fileName(uint32_t index) const
{
    if (index < 1 || index > fileNames.size())
        return nullptr;
    return fileNames[index - 1].c_str();
}

// ---------------------------------------------------------------------------
// Line-number program.

void DwarfReader::resetLineState()
{
    // These are the start values of a sequence: file and line count from 1, and column 0 means
    // that no column is known.
    lineState.address = 0;
    lineState.file = 1;
    lineState.line = 1;
    lineState.column = 0;
    // The one start value that comes from the file, so the header fields must be parsed before the
    // state is reset.
    lineState.isStmt = lineHeader.defaultIsStmt;
    lineState.basicBlock = 0;
    lineState.endSequence = 0;
}

// Takes a snapshot of the four fields a row needs. The row stays in lineRows until deliverLineRows
// sorts and hands over the batch; nothing reaches the import hook from here.
void DwarfReader::appendLineRow()
{
    LineRow row = {lineState.address, lineState.file, lineState.line, lineState.column};
    lineRows.push_back(row);
    logDwarfDump("PC 0x%08llX Line %6d, Column %6d, File %d\n", (unsigned long long)row.address,
                 (int)row.line, (int)row.column, (int)row.file);
}

// Meant to run twice for a unit: with headerOnly set it reads just the header and collects the
// file names, without it the statements are run and the rows delivered. A stmtList of -1 means
// that the unit has no line program.
void DwarfReader::runLineProgram(bool headerOnly)
{
    if (stmtList == -1)
        return;
    uint64_t programEnd;
    // programEnd has no initial value and is set only once the header has a nonzero length, so it
    // may be used only after a true result.
    if (!readLineHeader(headerOnly, (uint64_t)stmtList, &programEnd) || headerOnly)
        return;
    runStatementProgram(programEnd);
    deliverLineRows();
}

// Reads the header of the line program at unitStart. False when there is no
// program (length 0). programEnd receives the program's end offset.
bool DwarfReader::readLineHeader(bool headerOnly, uint64_t unitStart, uint64_t *programEnd)
{
    DebugStream *s = lineStream;
    // A start beyond the section is clamped to its end instead of being added to the base, where
    // the 32-bit position could wrap round.
    s->position = unitStart > s->size() ? s->end : s->base + (uint32_t)unitStart;
    uint32_t unitAt = s->position;
    uint64_t length = s->read32(s);
    uint32_t lengthSize = 4;
    // The value 0xFFFFFFFF is the escape to the 64-bit format: the real length follows in 8 bytes,
    // which makes the length field 4 + 8 = 12 bytes long.
    if (length == 0xFFFFFFFFu) {
        length = (uint32_t)s->read64(s);
        lengthSize = 12;
    }
    if (length == 0)
        return false;
    // The format also decides the width of the header length below, 8 bytes when wide and 4
    // otherwise.
    bool wide = lengthSize == 12;
    lineHeader.unitLength = (uint32_t)length;
    lineHeader.version = (uint16_t)s->read16(s);
    lineHeader.headerLength = (uint32_t)(wide ? s->read64(s) : s->read32(s));
    *programEnd = unitStart + length + lengthSize;
    logDwarfDump("\n%08lX: Module line table length: %ld bytes (0x%lX) (offs: 0x%lX)\n",
                 (unsigned long)unitAt, (long)length, (unsigned long)length, (unsigned long)unitStart);
    logDwarfDump("%08lX:\tVersion: %d\n", (unsigned long)(unitAt + 4), lineHeader.version);
    logDwarfDump("%08lX:\tPrologue length: %d\n", (unsigned long)(unitAt + 6),
                 (int)lineHeader.headerLength);

    // The header is read whole first: its length comes from the file and
    // must lie in the section before a buffer is made for it.
    uint32_t headerAt = s->position;
    if (!s->fits(lineHeader.headerLength))
        return false;
    std::vector<uint8_t> scratch(lineHeader.headerLength);
    s->readBlock(scratch.data(), lineHeader.headerLength);
    // Reads beyond a short header give 0, so a header of 3 bytes yields a lineRange and an
    // opcodeBase of 0 instead of reading past the buffer.
    auto byteAt = [&](uint32_t i) -> uint8_t { return i < scratch.size() ? scratch[i] : 0; };
    lineHeader.minInstLength = byteAt(0);
    lineHeader.defaultIsStmt = byteAt(1);
    // Signed, since a special opcode may move the line backwards.
    lineHeader.lineBase = (int8_t)byteAt(2);
    lineHeader.lineRange = byteAt(3);
    lineHeader.opcodeBase = byteAt(4);
    memset(lineHeader.standardOpcodeLengths, 0, sizeof lineHeader.standardOpcodeLengths);
    // The opcode lengths cover the opcodes from 1 to opcodeBase - 1, so a base of 10 is followed
    // by 9 of them. The test for 0 keeps the subtraction from wrapping to a huge count.
    uint32_t opcodeCount = lineHeader.opcodeBase ? lineHeader.opcodeBase - 1u : 0u;
    // Stored at the opcode's own number, with slot 0 unused: byte 5 of the header is the length
    // for opcode 1. As opcodeBase comes from one byte, the highest index is 254.
    for (uint32_t i = 0; i < opcodeCount; i++)
        lineHeader.standardOpcodeLengths[i + 1] = byteAt(5 + i);
    // Has to follow the parsing above, because the reset copies defaultIsStmt from the header.
    resetLineState();
    logDwarfDump("\t\tMin. Instruction length: %d\n", lineHeader.minInstLength);
    logDwarfDump("\t\tDefault is_stmt_start: %d\n", lineHeader.defaultIsStmt);
    logDwarfDump("\t\tLine base: %d\n", lineHeader.lineBase);
    logDwarfDump("\t\tLine range: %d\n", lineHeader.lineRange);
    logDwarfDump("\t\tSpecial Opcode base: 0x%x\n", lineHeader.opcodeBase);
    logDwarfDump("\t\tOpcodes:");
    for (uint32_t i = 1; i <= opcodeCount; i++)
        logDwarfDump(" 0x%x", lineHeader.standardOpcodeLengths[i]);
    logDwarfDump("\n");

    // The directory and file tables follow the opcode lengths.
    s->position = headerAt + 5 + opcodeCount;
    logDwarfDump("%08lX:\tInclude directory:\n", (unsigned long)s->tell());
    char text[512];
    // An empty string closes the table. The directories go to the dump only; the file names kept
    // below are stored without them.
    for (int n = 1;; n++) {
        if (s->readString(text, sizeof text) == 0)
            break;
        logDwarfDump("\t\t[%03d] %s\n", n, text);
    }
    logDwarfDump("%08lX:\tSource Files:\n", (unsigned long)s->tell());
    // Each entry is a name followed by three LEB128 numbers: directory index, time and size. An
    // empty name ends the table and has no numbers after it, so the test must come before they are
    // read.
    for (int n = 1;; n++) {
        if (s->readString(text, sizeof text) == 0)
            break;
        uint32_t dir = s->readUleb128();
        uint32_t time = s->readUleb128();
        uint32_t size = s->readUleb128();
        logDwarfDump("\t[%03d] ", n);
        logDwarfDump("\"%s\"\n", text);
        logDwarfDump("\t\tDir. Index: %d, ", (int)dir);
        logDwarfDump("Modified: 0x%08lX, ", (unsigned long)time);
        logDwarfDump("Size: %ld (0x%lX)\n", (long)size, (unsigned long)size);
        // The full pass reads this same header again, and adding the names there too would put
        // each file in the table twice.
        if (headerOnly)
            fileNames.push_back(text);
    }
    int64_t extra = (int64_t)s->position - ((int64_t)unitAt + 10 + lineHeader.headerLength);
    if (extra != 0)
        logDwarfDump("WARNING: %d extra bytes after prologue\n", (int)extra);
    return true;
}

// Expects the stream to stand on the first opcode, where readLineHeader leaves it. programEnd
// counts from the start of the section, as tell() does, while position includes the section's base
// and serves for the dump.
void DwarfReader::runStatementProgram(uint64_t programEnd)
{
    DebugStream *s = lineStream;
    LineState &st = lineState;
    const LineProgramHeader &h = lineHeader;
    logDwarfDump("\n%08lX: ======== Start of statement program =========\n\n",
                 (unsigned long)s->position);
    // The rows of one program are delivered as a batch, so none from an earlier run may remain.
    lineRows.clear();
    while (s->tell() < programEnd) {
        logDwarfDump("%08lX: ", (unsigned long)s->position);
        uint8_t op = s->readU8();
        switch (op) {
        case 0: {
            // The length counts the sub-opcode byte as well as its operands. Setting a 4-byte
            // address therefore has n = 5, and operandsAt + n is the first byte after the
            // instruction.
            uint32_t n = s->readUleb128();
            uint32_t operandsAt = s->position;
            uint8_t sub = s->readU8();
            if (sub == 1) {
                logDwarfDump("LNE_end_sequence -- ");
                resetLineState();
            } else if (sub == 2) {
                // With another address size the address stays as it was, and the skip below passes
                // over the operand.
                if (addressSize == 4)
                    st.address = s->read32(s);
                else if (addressSize == 8)
                    st.address = s->read64(s);
                logDwarfDump("LNE_set_address : ");
                logDwarfDump("0x%08llX", (unsigned long long)st.address);
                logDwarfDump("\n");
            } else if (sub == 3) {
                char name[512];
                s->readString(name, sizeof name);
                uint32_t dir = s->readUleb128();
                uint32_t time = s->readUleb128();
                uint32_t len = s->readUleb128();
                logDwarfDump("LNE_define_file '%s'", name);
                logDwarfDump(" Dir.Index: %d, ", (int)dir);
                logDwarfDump("Modified: 0x%x, ", time);
                logDwarfDump("Length: 0x%x\n", len);
                break;
            }
            // Skip whatever the sub-opcode left of its n - 1 operand bytes.
            uint64_t operandsEnd = (uint64_t)operandsAt + n;
            // The position moves only forwards, so a length smaller than what was read does not
            // make the loop read the same bytes again. The target is held in 64 bits so that a
            // huge n cannot wrap before it is clamped to the section's end.
            if (n > 0 && operandsEnd > s->position)
                s->position = operandsEnd > s->end ? s->end : (uint32_t)operandsEnd;
            break;
        }
        case 1:
            logDwarfDump("LNS_copy -- ");
            appendLineRow();
            st.basicBlock = 0;
            break;
        case 2: {
            uint32_t n = s->readUleb128();
            // The operand counts instructions, not bytes: with a minInstLength of 4, an advance of
            // 3 adds 12 to the address.
            st.address += (uint64_t)n * h.minInstLength;
            logDwarfDump("LNS_advance_pc 0x%x (%d)\n", n, (int)n);
            break;
        }
        case 3: {
            int32_t n = s->readSleb128();
            st.line += (uint32_t)n;
            logDwarfDump("LNS_advance_line 0x%x (%d)\n", (unsigned)n, n);
            break;
        }
        case 4:
            st.file = s->readUleb128();
            logDwarfDump("LNS_set_file 0x%x (%d)\n", st.file, (int)st.file);
            break;
        case 5:
            st.column = s->readUleb128();
            logDwarfDump("LNS_set_column 0x%x (%d)\n", st.column, (int)st.column);
            break;
        case 6:
            st.isStmt = !st.isStmt;
            logDwarfDump("LNS_negate_stmt\n");
            break;
        case 7:
            st.basicBlock = 1;
            logDwarfDump("LNS_set_basic_block\n");
            break;
        case 8:
            // A line range of 0 makes every address advance undefined; the
            // program ends there.
            if (h.lineRange == 0)
                return;
            // Moves the address as far as special opcode 255 would, without touching the line or
            // adding a row. With an opcodeBase of 13 and a lineRange of 14 that is (255 - 13) / 14
            // = 17 instructions.
            st.address += (uint64_t)((255 - h.opcodeBase) / h.lineRange) * h.minInstLength;
            logDwarfDump("LNS_const_add_pc :: ");
            break;
        case 9: {
            // Unlike advance_pc, the operand is a plain 2-byte number, and it is added as it
            // stands, without the scaling by minInstLength.
            uint32_t n = s->read16(s);
            st.address += n;
            logDwarfDump("LNS_fixed_advance_pc 0x%04x\n", n);
            break;
        }
        default:
            // The opcodes 10 to 12 are standard ones only if the header's opcodeBase lies above
            // them. With a base of 10, opcode 10 is the first special opcode and must fall through
            // to the last branch.
            if (op == 10 && op < h.opcodeBase) {
                st.prologueEnd = 1;
                logDwarfDump("LNS_set_prologue_end (DWARF3)\n");
            } else if (op == 11 && op < h.opcodeBase) {
                st.epilogueBegin = 1;
                logDwarfDump("LNS_set_epilogue_begin (DWARF3)\n");
            } else if (op == 12 && op < h.opcodeBase) {
                st.isa = s->readUleb128();
                logDwarfDump("LNS_set_isa (DWARF3) 0x%x (%d)\n", st.isa, (int)st.isa);
            } else {
                // Division and remainder below both need a nonzero range. Rows collected before
                // this return are still delivered, because runLineProgram goes on to
                // deliverLineRows.
                if (h.lineRange == 0)
                    return;
                logDwarfDump("opcode %d (0x%x) -- ", op, op);
                // One byte moves both address and line. With opcodeBase 13, lineRange 14 and
                // lineBase -5, opcode 75 gives 62: the quotient 4 advances the address by 4
                // instructions, the remainder 6 moves the line by -5 + 6 = 1, and the new state
                // becomes a row.
                int adjusted = (int)op - (int)h.opcodeBase;
                st.address += (uint64_t)(int64_t)((adjusted / (int)h.lineRange) * (int)h.minInstLength);
                st.line += (uint32_t)(h.lineBase + adjusted % (int)h.lineRange);
                appendLineRow();
            }
            break;
        }
    }
}

// The hook takes no arguments, so each sorted row is written back to lineState before the call.
// Just these four fields are restored; the others keep the values they had when the program ended.
void DwarfReader::deliverLineRows()
{
    // A program can set its address backwards at any point, so the rows may be out of order until
    // the whole program has run. The sort is stable to keep equal rows in program order.
    std::stable_sort(lineRows.begin(), lineRows.end(),
                     [](const LineRow &a, const LineRow &b) { return compareLineRows(a, b) < 0; });
    for (const LineRow &row : lineRows) {
        lineState.address = row.address;
        lineState.line = row.line;
        lineState.column = row.column;
        lineState.file = row.file;
        importLineRow();
    }
    lineRows.clear();
    logDwarfDump("\n%08lX: ======== End of statement program ===========\n\n",
                 (unsigned long)lineStream->position);
}

// ---------------------------------------------------------------------------
// Location expressions.

void DwarfReader::pushLocEntry(int32_t kind)
{
    // Value and extra start out cleared; callers that need them fill them in through
    // locStack.back() right after the push.
    DwarfLocation e = DwarfLocation();
    e.kind = kind;
    locStack.push_back(e);
}

// Evaluates the expression in blockBuffer, or takes an FORM_addr attribute's value as the finished
// answer, and returns the top of the stack. An expression that broke a bound gives a default
// location, even if entries were already pushed.
DwarfLocation DwarfReader::printLocExpr()
{
    if (blockLength == 0 && form == FORM_addr) {
        logDwarfDump("DW_FORM_addr 0x%08lX", (unsigned long)value);
        DwarfLocation loc = DwarfLocation();
        loc.kind = DwarfLocation::Value;
        loc.value = value;
        return loc;
    }
    // The budget, the call depth and the failure flag belong to a whole expression. They are reset
    // here and not in runLocOps, which also runs called procedures: a reset there would give every
    // call a fresh budget.
    locStack.clear();
    locOperations = 0;
    callDepth = 0;
    locExhausted = false;
    runLocOps(blockBuffer.data(), blockLength);
    // Past the bounds the expression has no meaning we can trust.
    if (locExhausted)
        return DwarfLocation();
    // An expression may leave nothing behind, and back() on an empty stack is undefined, so an
    // Unknown entry stands in for the result.
    if (locStack.empty()) {
        if (form == FORM_data4)
            logDwarfDump("FORM_data4 0x%x", (unsigned)value);
        pushLocEntry(DwarfLocation::Unknown);
    }
    return locStack.back();
}

// Dump names of the operations that have no operand format of their own.
static const char *opName(uint8_t op)
{
    static const struct { uint8_t code; const char *name; } names[] = {
        {0x03, "OP_addr"}, {0x06, "OP_deref"}, {0x08, "OP_const1u"},
        {0x09, "OP_const1s"}, {0x0a, "OP_const2u"}, {0x0b, "OP_const2s"},
        {0x0c, "OP_const4u"}, {0x0d, "OP_const4s"}, {0x0e, "OP_const8u"},
        {0x0f, "OP_const8s"}, {0x10, "OP_constu"}, {0x11, "OP_consts"},
        {0x12, "OP_dup"}, {0x13, "OP_drop"}, {0x14, "OP_over"},
        {0x15, "OP_pick"}, {0x16, "OP_swap"}, {0x17, "OP_rot"},
        {0x18, "OP_xderef"}, {0x19, "OP_abs"}, {0x1a, "OP_and"},
        {0x1b, "OP_div"}, {0x1c, "OP_minus"}, {0x1d, "OP_mod"},
        {0x1e, "OP_mul"}, {0x1f, "OP_neg"}, {0x20, "OP_not"},
        {0x21, "OP_or"}, {0x22, "OP_plus"}, {0x23, "OP_plus_uconst"},
        {0x24, "OP_shl"}, {0x25, "OP_shr"}, {0x26, "OP_shra"},
        {0x27, "OP_xor"}, {0x28, "OP_bra"}, {0x29, "OP_eq"},
        {0x2a, "OP_ge"}, {0x2b, "OP_gt"}, {0x2c, "OP_le"},
        {0x2d, "OP_lt"}, {0x2e, "OP_ne"}, {0x2f, "OP_skip"},
        {0x93, "OP_piece"}, {0x94, "OP_deref_size"}, {0x95, "OP_xderef_size"},
        {0x96, "OP_nop"}, {0x97, "OP_push_object_address (DWARF3)"}, {0x98, "OP_call2 (DWARF3)"},
        {0x99, "OP_call4 (DWARF3)"}, {0x9a, "OP_call_ref (DWARF3)"},
    };
    for (const auto &n : names)
        if (n.code == op)
            return n.name;
    return "OP_unknown";
}

// Runs the operations of one block on the current stack. Operands are
// read only inside the block; an operation cut off by the block's end, or
// a branch out of it, ends the block.
void DwarfReader::runLocOps(const uint8_t *block, uint32_t length)
{
    const uint8_t *p = block;
    const uint8_t *end = block + length;
    // Without a context the operands are read as little-endian.
    int le = context ? context->littleEndian : 1;
    std::vector<DwarfLocation> &st = locStack;
    auto isValue = [](const DwarfLocation &e) { return e.kind == DwarfLocation::Value; };
    auto makeUnknown = [](DwarfLocation &e) { e = DwarfLocation(); };
    auto pushValue = [&](uint64_t v) {
        pushLocEntry(DwarfLocation::Value);
        st.back().value = v;
    };

    while (p < end) {
        // Branches may go backwards, so the end of the block alone does not bound the loop. The
        // count includes the operations of called procedures.
        if (++locOperations > MaxLocOperations) {
            locExhausted = true;
            return;
        }
        uint8_t op = *p++;
        size_t left = (size_t)(end - p);
        // The byte count was taken just after the opcode, so need() is right only for the first
        // operand, before p moves. A failure marks the whole expression as exhausted, and
        // printLocExpr then discards the stack.
        auto need = [&](size_t n) {
            if (left >= n)
                return true;
            locExhausted = true;
            return false;
        };
        logDwarfDump(" ");
        if (op >= 0x30 && op <= 0x4f) {
            logDwarfDump("OP_lit%d", op - 0x30);
            pushValue(op - 0x30);
            continue;
        }
        if (op >= 0x50 && op <= 0x6f) {
            logDwarfDump("OP_reg%d", op - 0x50);
            pushLocEntry(DwarfLocation::Register);
            st.back().value = op - 0x50;
            continue;
        }
        if (op >= 0x70 && op <= 0x8f) {
            // LEB128 operands have no fixed size to check with need(), so their readers are given
            // the block's end instead.
            int32_t off = readSleb128(&p, nullptr, end);
            logDwarfDump("OP_breg r%d+%d", op - 0x70, off);
            // A register's content is not known here, so the entry keeps the register number in
            // value and the signed offset in extra, rather than a sum.
            pushLocEntry(DwarfLocation::RegOffset);
            st.back().value = op - 0x70;
            st.back().extra = off;
            continue;
        }
        switch (op) {
        case 0x03: {
            uint64_t a = 0;
            if (addressSize == 4) {
                if (!need(4)) return;
                a = loadU32(le, p);
                p += 4;
            } else if (addressSize == 8) {
                if (!need(8)) return;
                a = loadU64(le, p);
                p += 8;
            }
            logDwarfDump("OP_addr ");
            logDwarfDump("0x%08llX", (unsigned long long)a);
            pushValue(a);
            break;
        }
        case 0x08: case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: {
            // The opcodes come in pairs for each width, the even one unsigned and the odd one
            // signed. The byte 0xFF gives 255 with 0x08, but is sign-extended to
            // 0xFFFFFFFFFFFFFFFF with 0x09.
            size_t n = op <= 0x09 ? 1 : op <= 0x0b ? 2 : 4;
            if (!need(n)) return;
            uint64_t v;
            if (n == 1)
                v = op & 1 ? (uint64_t)(int64_t)(int8_t)p[0] : p[0];
            else if (n == 2)
                v = op & 1 ? (uint64_t)(int64_t)(int16_t)loadU16(le, p) : loadU16(le, p);
            else
                v = op & 1 ? (uint64_t)(int64_t)(int32_t)loadU32(le, p) : loadU32(le, p);
            p += n;
            logDwarfDump("%s 0x%08lX", opName(op), (unsigned long)(uint32_t)v);
            pushValue(v);
            break;
        }
        case 0x0e: case 0x0f: {
            if (!need(8)) return;
            uint64_t v = loadU64(le, p);
            p += 8;
            logDwarfDump("%s 0x%08lX%08lX", opName(op), (unsigned long)(v >> 32),
                         (unsigned long)(uint32_t)v);
            pushValue(v);
            break;
        }
        case 0x10: {
            uint64_t v = readUleb128(&p, nullptr, end);
            logDwarfDump("OP_constu ");
            logDwarfDump("0x%08llX", (unsigned long long)v);
            pushValue(v);
            break;
        }
        case 0x11: {
            uint64_t v = (uint64_t)(int64_t)readSleb128(&p, nullptr, end);
            logDwarfDump("OP_consts ");
            logDwarfDump("0x%08llX", (unsigned long long)v);
            pushValue(v);
            break;
        }
        case 0x06:
            logDwarfDump("OP_deref");
            // No target memory is read during the import, so the loaded value is unknown. The
            // entry is overwritten in place, as the operation takes one entry and leaves one.
            if (!st.empty())
                makeUnknown(st.back());
            break;
        case 0x12: case 0x14: case 0x15: {
            // The depth counts down from the top: 0 copies the top itself, 1 the entry below it,
            // and pick brings its own depth in a one-byte operand.
            size_t depth = op == 0x12 ? 0 : op == 0x14 ? 1 : 0;
            if (op == 0x15) {
                if (!need(1)) return;
                depth = *p++;
                logDwarfDump("OP_pick %d", (int)depth);
            } else {
                logDwarfDump("%s", opName(op));
            }
            // If the stack is not that deep, a default entry is pushed, so the stack still grows
            // by one as the later operations expect. The copy is made first because push_back may
            // move the vector's storage.
            DwarfLocation copy = DwarfLocation();
            if (depth < st.size())
                copy = st[st.size() - 1 - depth];
            st.push_back(copy);
            break;
        }
        case 0x13:
            logDwarfDump("OP_drop");
            if (!st.empty())
                st.pop_back();
            break;
        case 0x16:
            logDwarfDump("OP_swap");
            if (st.size() >= 2)
                std::swap(st[st.size() - 1], st[st.size() - 2]);
            break;
        case 0x17:
            logDwarfDump("OP_rot");
            if (st.size() >= 3) {
                // The top moves to third place; the second and third move up.
                size_t n = st.size();
                // Written from bottom to top, the entries 1, 2, 3 become 3, 1, 2.
                DwarfLocation top = st[n - 1];
                st[n - 1] = st[n - 2];
                st[n - 2] = st[n - 3];
                st[n - 3] = top;
            }
            break;
        case 0x18:
            logDwarfDump("OP_xderef");
            // Two entries, the address and the address space, give one result, which is unknown
            // for the same reason as with deref.
            if (st.size() >= 2) {
                st.pop_back();
                makeUnknown(st.back());
            }
            break;
        case 0x19: case 0x1f: case 0x20:
            logDwarfDump("%s", opName(op));
            if (!st.empty()) {
                DwarfLocation &e = st.back();
                // Only plain values can be calculated with. A register or frame-relative entry
                // turns into an unknown one, and that passes on through later arithmetic.
                if (!isValue(e)) {
                    makeUnknown(e);
                } else {
                    int64_t v = (int64_t)e.value;
                    // Negation is done on the unsigned value, where it wraps: the lowest 64-bit
                    // number stays itself instead of overflowing a signed type.
                    if (op == 0x19)
                        e.value = v < 0 ? 0 - e.value : e.value;
                    else if (op == 0x1f)
                        e.value = 0 - e.value;
                    else
                        e.value = ~e.value;
                }
            }
            break;
        case 0x1a: case 0x1b: case 0x1c: case 0x1d: case 0x1e: case 0x21: case 0x22:
        case 0x24: case 0x25: case 0x26: case 0x27: {
            logDwarfDump("%s", opName(op));
            if (st.size() < 2)
                break;
            // The top is the right operand and the entry below is the left one, which also
            // receives the result. For 10, 3 and minus this leaves 7.
            DwarfLocation top = st.back();
            st.pop_back();
            DwarfLocation &e = st.back();
            if (!isValue(top) || !isValue(e)) {
                makeUnknown(e);
                break;
            }
            uint64_t a = e.value, b = top.value;
            int64_t sa = (int64_t)a, sb = (int64_t)b;
            switch (op) {
            case 0x1a: e.value = a & b; break;
            case 0x1b:
                // Division is signed. A divisor of 0 gives 0, and -1 is handled as a negation
                // because dividing the lowest 64-bit number by -1 overflows and can trap.
                e.value = sb == 0 ? 0 : (sb == -1 ? 0 - a : (uint64_t)(sa / sb));
                break;
            case 0x1c: e.value = a - b; break;
            // The remainder by -1 is 0 for every number, so it is answered without the division
            // that could overflow.
            case 0x1d: e.value = sb == 0 || sb == -1 ? 0 : (uint64_t)(sa % sb); break;
            case 0x1e: e.value = a * b; break;
            case 0x21: e.value = a | b; break;
            case 0x22: e.value = a + b; break;
            // A shift by 64 or more is undefined in C++, so the result is set directly to what
            // shifting out every bit gives.
            case 0x24: e.value = b >= 64 ? 0 : a << b; break;
            case 0x25: e.value = b >= 64 ? 0 : a >> b; break;
            // The arithmetic shift copies the sign: -8 shifted by 1 is -4, and with a count of 64
            // or more only the sign remains, -1 or 0.
            case 0x26: e.value = (uint64_t)(b >= 64 ? (sa < 0 ? -1 : 0) : sa >> b); break;
            case 0x27: e.value = a ^ b; break;
            }
            break;
        }
        case 0x23: {
            uint64_t v = readUleb128(&p, nullptr, end);
            logDwarfDump("OP_plus_uconst %lu", (unsigned long)v);
            // On an empty stack the constant is taken as added to 0. A member's location often
            // consists of this operation alone, and a block with plus_uconst 8 thus yields the
            // member's offset 8.
            if (st.empty())
                pushValue(v);
            else if (isValue(st.back()))
                st.back().value += v;
            else
                makeUnknown(st.back());
            break;
        }
        case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d: case 0x2e: {
            logDwarfDump("%s", opName(op));
            if (st.size() < 2)
                break;
            DwarfLocation top = st.back();
            st.pop_back();
            DwarfLocation &e = st.back();
            if (!isValue(top) || !isValue(e)) {
                makeUnknown(e);
                break;
            }
            // The comparison is signed, and both numbers are copied out first because the left
            // entry is then cleared and reused for the result, 1 or 0.
            int64_t a = (int64_t)e.value, b = (int64_t)top.value;
            bool r = op == 0x29 ? a == b : op == 0x2a ? a >= b : op == 0x2b ? a > b
                   : op == 0x2c ? a <= b : op == 0x2d ? a < b : a != b;
            e = DwarfLocation();
            e.kind = DwarfLocation::Value;
            e.value = r;
            break;
        }
        case 0x28: case 0x2f: {
            if (!need(2)) return;
            int16_t off = (int16_t)loadU16(le, p);
            p += 2;
            logDwarfDump(op == 0x28 ? "OP_bra %d" : "OP_skip %d", off);
            // A skip is taken unconditionally; a bra needs a known nonzero value on the stack, and
            // otherwise goes on with the next operation.
            bool branch = op == 0x2f;
            if (op == 0x28 && !st.empty()) {
                if (isValue(st.back())) {
                    branch = st.back().value != 0;
                    st.pop_back();
                } else {
                    makeUnknown(st.back());
                }
            }
            if (branch) {
                // The offset counts from the byte after the 2-byte operand. For a skip at byte 0
                // of the block, an offset of 4 leads to byte 7, and -3 leads back to the skip
                // itself, a loop that only the operation budget ends.
                ptrdiff_t target = (p - block) + off;
                // A target equal to the length is allowed: it is the position after the last
                // operation and ends the block normally.
                if (target < 0 || target > (ptrdiff_t)length) {
                    locExhausted = true;
                    return;
                }
                p = block + target;
            }
            break;
        }
        case 0x90: {
            uint32_t r = readUleb128(&p, nullptr, end);
            logDwarfDump("OP_regx r%d", (int)r);
            pushLocEntry(DwarfLocation::Register);
            st.back().value = r;
            break;
        }
        case 0x91: {
            int32_t off = readSleb128(&p, nullptr, end);
            logDwarfDump("OP_fbreg fp+%d", off);
            // The frame base is not looked up here; the entry holds the signed offset from it.
            pushLocEntry(DwarfLocation::FrameBase);
            st.back().value = (uint64_t)(int64_t)off;
            break;
        }
        case 0x92: {
            uint32_t r = readUleb128(&p, nullptr, end);
            int32_t off = readSleb128(&p, nullptr, end);
            logDwarfDump("OP_bregx r%d+%d", (int)r, off);
            pushLocEntry(DwarfLocation::RegOffset);
            st.back().value = r;
            st.back().extra = off;
            break;
        }
        case 0x93: {
            uint32_t size = readUleb128(&p, nullptr, end);
            logDwarfDump("OP_piece %u", size);
            // The pieces are not put together into one location. The entry is Unknown and carries
            // the size of the piece in value.
            pushLocEntry(DwarfLocation::Unknown);
            st.back().value = size;
            break;
        }
        case 0x94: case 0x95: {
            if (!need(1)) return;
            uint8_t size = *p++;
            logDwarfDump("%s %d", opName(op), size);
            if (op == 0x95)
                for (int i = 0; i < 2 && !st.empty(); i++)
                    st.pop_back();
            pushLocEntry(DwarfLocation::Unknown);
            break;
        }
        case 0x96:
            logDwarfDump("OP_nop");
            break;
        case 0x97:
            logDwarfDump("%s", opName(op));
            pushValue(attrs.address(AT_low_pc));
            break;
        case 0x98: case 0x99: case 0x9a: {
            size_t n = op == 0x98 ? 2 : op == 0x99 ? 4 : is64 ? 8 : 4;
            if (!need(n)) return;
            uint64_t target = n == 2 ? loadU16(le, p) : n == 4 ? loadU32(le, p) : loadU64(le, p);
            p += n;
            // The 2-byte and 4-byte calls count from the start of the unit, call_ref from the
            // start of the section. In a unit at 0x200, a call2 with operand 0x30 goes to 0x230.
            if (op != 0x9a)
                target += unitOffset;
            logDwarfDump("%s 0x%08llX", opName(op), (unsigned long long)target);
            // callDwarfProcedure takes a 32-bit offset, and cutting the target down would lead to
            // some unrelated entry.
            if (target > 0xFFFFFFFFu) {
                locExhausted = true;
                return;
            }
            callDwarfProcedure((uint32_t)target);
            // The called procedure works on the same stack, so what it leaves is there for the
            // next operation. If it broke a bound, the caller must stop as well.
            if (locExhausted)
                return;
            break;
        }
        default:
            logDwarfDump("OP_unknown 0x%x", op);
            break;
        }
    }
}

// Runs the location block of the DW_TAG_dwarf_procedure entry at the given offset of the info
// section on the current stack. It looks at the entry's first attribute only; if that is not an
// AT_location in block form, the call does nothing. Procedures can call each other in a circle, so
// the depth is limited, and going beyond it fails the whole expression.
void DwarfReader::callDwarfProcedure(uint32_t offset)
{
    if (callDepth >= MaxCallDepth || !infoStream || !abbrevStream) {
        locExhausted = true;
        return;
    }
    // The call happens while the calling entry's attributes are being read
    // from both streams, so both positions and the entry's tag come back.
    uint32_t infoAt = infoStream->position;
    uint32_t abbrevAt = abbrevStream->position;
    uint32_t savedTag = tag;
    bool savedNoChildren = noChildren;

    infoStream->seek(offset);
    uint32_t code = infoStream->readUleb128() & 0xFFFF;
    // Code 0 is a null entry without a tag or attributes, and a code beyond the abbreviation table
    // has no declaration to look up.
    if (code != 0 && code < abbrevCount) {
        // Prepares the abbreviation's declaration: the attribute and form read next, and the tag
        // tested below, depend on it.
        checkAbbrevIndex(code);
        uint32_t a = abbrevStream->readUleb128();
        uint32_t f = abbrevStream->readUleb128();
        bool blockForm = f == FORM_block2 || f == FORM_block4 || f == FORM_block || f == FORM_block1;
        if (tag == TAG_dwarf_procedure && a == AT_location && blockForm) {
            DebugStream *s = infoStream;
            uint32_t length = f == FORM_block2 ? s->read16(s) : f == FORM_block4 ? s->read32(s)
                            : f == FORM_block ? s->readUleb128() : s->readU8();
            if (s->fits(length)) {
                // A buffer of its own is needed, because the calling runLocOps may still be
                // reading from blockBuffer through raw pointers.
                std::vector<uint8_t> block(length);
                s->readBlock(block.data(), length);
                callDepth++;
                runLocOps(block.data(), length);
                callDepth--;
            }
        }
    }
    // Reached on every path that moved the streams, so the reader carries on with the calling
    // entry's attributes as if nothing had happened.
    tag = savedTag;
    noChildren = savedNoChildren;
    infoStream->position = infoAt;
    abbrevStream->position = abbrevAt;
}

// ---------------------------------------------------------------------------
// Location lists.

void DwarfReader::buildLocLists(FILE *file)
{
    const DwarfSectionHeader *h = nullptr;
    for (uint32_t i = 0; i < sectionCount(); i++) {
        const char *name = sectionName(i);
        // ".debug_loclists" is the DWARF 5 table of another layout.
        if (!strncmp(name, ".debug_loc", 10) && strcmp(name, ".debug_loclists") != 0) {
            h = sectionHeader(i);
            break;
        }
    }
    // Below 8 bytes there is no room even for one pair of 4-byte addresses.
    if (!h || h->sh_size / 8 == 0)
        return;
    // The stream is owned here, and the deleter destroys it on each of the return paths below.
    std::unique_ptr<DebugStream, void (*)(DebugStream *)> s(
        sectionStream(file, h->sh_offset, h->sh_size, context->littleEndian), DebugStream::destroy);
    // A section that runs past the end of the file is a read error.
    uint32_t size = s->size();
    if (size != h->sh_size) {
        reportStreamError(s.get());
        return;
    }
    uint32_t start = s->base;
    std::vector<uint8_t> data(size);
    s->readBlock(data.data(), size);
    decodeLocLists(data.data(), size, start);
}

void DwarfReader::decodeLocLists(const uint8_t *data, uint32_t size, uint32_t fileOffset)
{
    // The table is created once for the context and refilled on later calls. Refilling invalidates
    // the entry pointers that findLocList has returned.
    if (!context->locLists)
        context->locLists = new LocListTable;
    std::vector<LocListEntry> &out = context->locLists->entries;
    out.clear();
    // Addresses are as wide as the units' (8 bytes in 64-bit code); a
    // list of 4-byte ones is the default when no unit said.
    const uint32_t width = addressSize == 8 ? 8 : 4;
    const uint64_t allOnes = width == 8 ? ~0ull : 0xFFFFFFFFull;
    if (size / (2 * width) == 0)
        return;
    int le = context->littleEndian;
    logDwarfDump("\n======== Start of debug loc =================\n");
    // All ones stands for no base address given so far.
    uint64_t base = 0xFFFFFFFFFFFFFFFFull;
    uint32_t pos = 0;
    std::vector<uint8_t> savedBlock;
    uint32_t savedForm = form;
    auto address = [&](uint32_t at) {
        return width == 8 ? loadU64(le, data + at) : (uint64_t)loadU32(le, data + at);
    };
    // pos never exceeds size, so the unsigned difference cannot wrap, and both addresses of a pair
    // are known to be inside the data before they are read.
    while (size - pos >= 2 * width) {
        logDwarfDump("%08lX: ", (unsigned long)(fileOffset + pos));
        uint64_t begin = address(pos);
        uint64_t end = address(pos + width);
        // A base-address entry: the later ranges of the list count from end.
        if (begin == allOnes && end != allOnes) {
            base = end;
            pos += 2 * width;
            continue;
        }
        // This form is three addresses long, with the base in the third. If the third is cut off,
        // decoding stops and the entries so far are kept.
        if (begin == allOnes && end == allOnes) {
            if (size - pos < 3 * width)
                break;
            base = address(pos + 2 * width);
            pos += 3 * width;
            continue;
        }
        LocListEntry e = LocListEntry();
        e.begin = begin;
        e.end = end;
        // The offset within the section is the key by which findLocList finds the entry.
        e.offset = pos;
        e.baseAddress = base;
        logDwarfDump("%08lX - %08lX ", (unsigned long)begin, (unsigned long)end);
        // The pair 0, 0 closes a list and has no expression. It is stored with inRange left at 0,
        // which is what separates one list from the next in the sorting and counting below.
        if (begin == 0 && end == 0) {
            pos += 2 * width;
        } else {
            e.inRange = 1;
            // The file gives the first address after the range, the table keeps the last one
            // inside it: an end of 0x1010 becomes 0x100F. The mask holds the result to the address
            // width.
            e.end = (end - 1) & allOnes;
            // Two addresses and the 2-byte length of the expression; with 4-byte addresses that is
            // 10 bytes.
            uint32_t header = 2 * width + 2;
            // An entry cut off by the end of the data empties the whole table, so callers find no
            // lists rather than part of them.
            if (size - pos < header) {
                out.clear();
                return;
            }
            uint32_t len = loadU16(le, data + pos + 2 * width);
            if (size - pos - header < len) {
                out.clear();
                return;
            }
            if (blockBuffer.size() < (size_t)len + 16)
                blockBuffer.resize((size_t)len + 16);
            // printLocExpr takes its input from the reader's block fields, so the expression is
            // placed there as if it were a block attribute.
            memcpy(blockBuffer.data(), data + pos + header, len);
            blockLength = len;
            form = FORM_block2;
            e.location = printLocExpr();
            pos += header + len;
        }
        logDwarfDump("\n");
        out.push_back(e);
    }
    form = savedForm;
    blockLength = 0;

    // Order each list (a run of range entries) by begin address.
    size_t i = 0;
    while (i < out.size()) {
        size_t j = i;
        while (j < out.size() && out[j].inRange)
            j++;
        std::stable_sort(out.begin() + i, out.begin() + j,
                         [](const LocListEntry &a, const LocListEntry &b) { return a.begin < b.begin; });
        // Steps over the closing entry at j, which stays in place and keeps ranges from moving
        // into another list.
        i = j + 1;
    }
    // Close small gaps between neighbours that say the same thing.
    for (size_t k = 0; k + 1 < out.size(); k++) {
        LocListEntry &a = out[k];
        const LocListEntry &b = out[k + 1];
        // The closing entry between two lists fails this test, so ranges of different lists are
        // not joined up.
        if (!a.inRange || !b.inRange || !(a.location == b.location))
            continue;
        // Ends are inclusive, so a gap of one or two bytes is closed. With a.end 0x100F and
        // b.begin 0x1012, a.end becomes 0x1011; a b.begin of 0x1013 is too far away, and one of
        // 0x1010 leaves a.end as it is.
        if (a.end < b.begin && b.begin < a.end + 4)
            a.end = b.begin - 1;
    }
}

// Binary search for the entry that starts exactly at offset; one that falls inside an entry finds
// nothing. following receives the number of ranges after the found one in the same list, so 2 for
// the first of three, and 0 for a closing entry. It is left untouched when nothing is found.
const LocListEntry *DwarfReader::findLocList(uint32_t offset, uint32_t *following) const
{
    if (!context || !context->locLists)
        return nullptr;
    const std::vector<LocListEntry> &e = context->locLists->entries;
    size_t lo = 0, hi = e.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (e[mid].offset == offset) {
            if (following) {
                uint32_t n = 0;
                for (size_t k = mid + 1; k < e.size() && e[k].inRange; k++)
                    n++;
                *following = e[mid].inRange ? n : 0;
            }
            return &e[mid];
        }
        if (e[mid].offset < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Gives the offset stored in the table's next entry, which may be a closing entry. The last entry
// gives back its own offset, so a caller walking the table must stop when the offset no longer
// changes; -1 means that the offset is not in the table.
int64_t DwarfReader::nextLocListOffset(uint32_t offset) const
{
    const LocListEntry *e = findLocList(offset);
    if (!e)
        return -1;
    const std::vector<LocListEntry> &all = context->locLists->entries;
    // The found pointer refers into this same vector, so the difference is the entry's index.
    size_t k = (size_t)(e - all.data());
    return k + 1 < all.size() ? all[k + 1].offset : offset;
}

// ---------------------------------------------------------------------------
// Address ranges.

void DwarfReader::readAranges(DebugStream *s)
{
    logDwarfDump("\n===================================================\n\n");
    logDwarfDump("%08lX: .debug_aranges: Section range information (0x%x bytes)\n\n",
                 (unsigned long)s->base, (unsigned)s->size());
    aranges.clear();
    s->seek(0);
    while (s->tell() < s->size()) {
        uint32_t setStart = s->tell();
        uint64_t length = s->read32(s);
        uint32_t lengthSize = 4;
        bool wide = false;
        if (length == 0xFFFFFFFFu) {
            length = s->read64(s);
            lengthSize = 12;
            wide = true;
        }
        if (length == 0)
            break;
        uint64_t setEnd = (uint64_t)setStart + lengthSize + length;
        // A set may claim more than the section holds; the place to continue from is clipped to
        // the section's end.
        uint32_t endSeek = setEnd > s->size() ? s->size() : (uint32_t)setEnd;
        logDwarfDump("%08lX: %08lX Length (%ld bytes)\n", (unsigned long)(s->base + setStart),
                     (unsigned long)length, (long)length);
        uint32_t versionAt = s->position;
        uint32_t version = s->read16(s);
        logDwarfDump("%08lX:     %04lX Version\n", (unsigned long)versionAt, (unsigned long)version);
        // Sets of another version are passed over whole by their length, and the reading goes on
        // with the next set.
        if (version != 2) {
            s->seek(endSeek);
            continue;
        }
        uint32_t at = s->position;
        uint64_t info = wide ? s->read64(s) : s->read32(s);
        info = sectionOffset(info, context->info);
        logDwarfDump("%08lX: %08lX .debug_info offset\n", (unsigned long)at, (unsigned long)info);
        at = s->position;
        uint32_t size = s->readU8();
        logDwarfDump("%08lX:       %02lX Size of address\n", (unsigned long)at, (unsigned long)size);
        at = s->position;
        uint32_t segment = s->readU8();
        logDwarfDump("%08lX:       %02lX Size of segment descriptor\n", (unsigned long)at,
                     (unsigned long)segment);
        uint32_t tuple = 2 * size;
        if (size == 4 || size == 8) {
            // The address pairs are aligned, so padding may follow the header. It is skipped until
            // the rest is a whole number of pairs, but not beyond byte 16 of the set. With 8-byte
            // addresses, a header of 12 bytes and a set of 48 there are 36 bytes left; skipping 4
            // leaves 32, two pairs.
            while (s->tell() < setEnd && (setEnd - s->tell()) % tuple != 0 &&
                   s->tell() - setStart < 16)
                s->readU8();
        }
        while (s->tell() < setEnd) {
            // An address size other than 4 or 8, or a rest too short for a pair, cannot be
            // decoded; the set is left and the next one starts at endSeek.
            if ((size != 4 && size != 8) || setEnd - s->tell() < tuple) {
                logDwarfDump("%08lX: ...\n", (unsigned long)s->position);
                s->seek(endSeek);
                break;
            }
            ArangeEntry e = ArangeEntry();
            e.infoOffset = (uint32_t)info;
            e.start = size == 4 ? s->read32(s) : s->read64(s);
            e.length = (uint32_t)(size == 4 ? s->read32(s) : s->read64(s));
            aranges.push_back(e);
            logDwarfDump("%08lX: %08llX .. %08llX (%ld bytes)\n", (unsigned long)s->position,
                         (unsigned long long)e.start, (unsigned long long)(e.start + e.length),
                         (long)e.length);
        }
    }
}

// ---------------------------------------------------------------------------
// Macro information (dump only, but read on every pass).

void DwarfReader::printMacroInfo(uint32_t offset)
{
    DebugStream *s = macinfoStream;
    logDwarfDump("\n          ============ Macro information =============\n");
    logDwarfDump("%14d (0x%x) bytes of information\n", (int)s->size(), s->size());
    s->seek(offset);
    if (s->size() == 0)
        return;
    char text[2048];
    while (s->tell() < s->size()) {
        uint8_t type = s->readU8();
        // A type of 0 closes the unit's macro records, so units that follow in the section are not
        // printed.
        if (type == 0)
            break;
        uint32_t line = 0, file = 0;
        text[0] = 0;
        // The type decides the operands: end_file (4) has none, start_file (3) has a line and a
        // file number, and the others have a number and a string. They are read before the dump
        // lines, so the stream reaches the next record whatever is printed.
        if (type != 4)
            line = s->readUleb128();
        if (type == 3)
            file = s->readUleb128();
        else if (type != 4)
            s->readString(text, sizeof text);
        logDwarfDump("%08lX: ", (unsigned long)s->tell());
        logDwarfDump("%8d (%08lX): ", (int)line, (unsigned long)line);
        switch (type) {
        case 1: {
            // The string holds the macro's name and its text in one piece and is split at the
            // first blank: "MAX 10" becomes "MAX" and "10". Without a blank the text stays empty.
            char *blank = strchr(text, ' ');
            const char *rest = "";
            if (blank) {
                *blank = 0;
                rest = blank + 1;
            }
            logDwarfDump("DW_MACINFO_define: '%s %s'\n", text, rest);
            break;
        }
        case 2: logDwarfDump("DW_MACINFO_undef: '%s'\n", text); break;
        case 3:
            logDwarfDump("DW_MACINFO_start_file: %d (0x%x)", (int)file, file);
            // The number refers to the file table of the line program. One that is not in the
            // table gives null, and then the number is printed alone.
            if (const char *name = fileName(file))
                logDwarfDump(" '%s'", name);
            logDwarfDump("\n");
            break;
        case 4: logDwarfDump("DW_MACINFO_end_file\n"); break;
        case 255: logDwarfDump("DW_MACINFO_vendor_ext: '%s'\n", text); break;
        default: logDwarfDump("Unknown MACINFO: 0x%x (%d)\n", type, type); break;
        }
    }
}
