// Lifting of 68000-family integer instructions into micro-operations, taken
// from the disassembly text: the mnemonic selects a row of the lifting
// table and the operand texts are parsed into locations.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Host.h"
#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/m68k/M68kDisassembler.h"
#include "processors/m68k/M68kProcessor.h"

const M68kLiftRow m68kLiftTable[] = {
    {"move.b", 21, 8, 1, 0},
    {"move.l", 23, 32, 1, 0}, {"movea.l", 23, 32, 1, 1},
    {"move.w", 25, 16, 1, 0}, {"movea.w", 25, 16, 1, 1},
    {"lea", 29, 32, 1, 1}, {"lea.l", 29, 32, 1, 1}, {"lea.w", 29, 16, 1, 1},
    {"clr.b", 30, 8, 1, 0}, {"clr.l", 30, 32, 1, 0}, {"clr.w", 30, 16, 1, 0},
    {"neg.b", 32, 8, 11, 0}, {"neg.l", 32, 32, 11, 0}, {"neg.w", 32, 16, 11, 0},
    {"not.b", 34, 8, 10, 0}, {"not.l", 34, 32, 10, 0}, {"not.w", 34, 16, 10, 0},
    {"link", 37, 32, 41, 0}, {"link.l", 37, 32, 41, 0},
    {"pea", 40, 32, 42, 0}, {"pea.l", 40, 32, 42, 0}, {"pea.w", 40, 16, 42, 0},
    {"ext.l", 41, 32, 1, 0}, {"ext.w", 41, 16, 1, 0},
    {"extb.l", 42, 32, 1, 0},
    {"movem.l", 43, 32, 1, 1},
    {"tst.b", 44, 8, 26, 0}, {"tst.l", 44, 32, 26, 0}, {"tst.w", 44, 16, 26, 0},
    {"muls.l", 47, 32, 4, 0}, {"mulu.l", 47, 32, 4, 0},
    {"divs.l", 120, 32, 5, 0}, {"divsl.l", 120, 32, 5, 0}, {"divs.w", 120, 16, 5, 0},
    {"divu.l", 120, 32, 5, 0}, {"divul.l", 120, 32, 5, 0}, {"divu.w", 120, 16, 5, 0},
    {"link.w", 50, 16, 41, 0},
    {"unlk", 51, 32, 44, 0},
    {"nop", 55, 0, 1, 0},
    {"rtd", 59, 32, 38, 0}, {"rts", 59, 32, 38, 0},
    {"bsr", 63, 8, 37, 0}, {"bsr.s", 63, 8, 37, 0}, {"bsr.w", 63, 8, 37, 0}, {"jsr", 63, 8, 37, 0},
    {"bra", 64, 32, 36, 0}, {"bra.s", 64, 32, 36, 0}, {"bra.w", 64, 32, 36, 0},
    {"jmp", 64, 32, 36, 0},
    {"addq.b", 65, 8, 2, 0}, {"addq.l", 65, 32, 2, 0}, {"addq.w", 65, 16, 2, 0},
    {"dbra", 67, 32, 35, 0},
    {"subq.b", 69, 8, 3, 0}, {"subq.l", 69, 32, 3, 0}, {"subq.w", 69, 16, 3, 0},
    {"moveq", 71, 32, 1, 0},
    {"or.b", 72, 8, 8, 0}, {"or.l", 72, 32, 8, 0}, {"or.w", 72, 16, 8, 0},
    {"ori.b", 72, 8, 8, 0}, {"ori.l", 72, 32, 8, 0}, {"ori.w", 72, 16, 8, 0},
    {"sub.b", 77, 8, 3, 0}, {"sub.l", 77, 32, 3, 0}, {"sub.w", 77, 16, 3, 0},
    {"subi.b", 77, 8, 3, 0}, {"subi.l", 77, 32, 3, 0}, {"subi.w", 77, 16, 3, 0},
    {"suba.l", 77, 32, 3, 1}, {"suba.w", 77, 16, 3, 1},
    {"subx.b", 79, 8, 3, 0}, {"subx.l", 79, 32, 3, 0}, {"subx.w", 79, 16, 3, 0},
    {"cmp.b", 80, 8, 26, 0}, {"cmp.l", 80, 32, 26, 0}, {"cmp.w", 80, 16, 26, 0},
    {"cmpa", 80, 32, 26, 0}, {"cmpa.l", 80, 32, 26, 0}, {"cmpa.w", 80, 16, 26, 0},
    {"cmpi.b", 80, 8, 26, 0}, {"cmpi.l", 80, 32, 26, 0}, {"cmpi.w", 80, 16, 26, 0},
    {"eor.b", 82, 8, 9, 0}, {"eor.l", 82, 32, 9, 0}, {"eor.w", 82, 16, 9, 0},
    {"eori.b", 82, 8, 9, 0}, {"eori.l", 82, 32, 9, 0}, {"eori.w", 82, 16, 9, 0},
    {"and.b", 84, 8, 7, 0}, {"and.l", 84, 32, 7, 0}, {"and.w", 84, 16, 7, 0},
    {"andi.b", 84, 8, 7, 0}, {"andi.l", 84, 32, 7, 0}, {"andi.w", 84, 16, 7, 0},
    {"muls.w", 85, 16, 4, 0}, {"mulu.w", 85, 16, 4, 0},
    {"add.b", 90, 8, 2, 0}, {"add.l", 90, 32, 2, 0}, {"add.w", 90, 16, 2, 0},
    {"addi.b", 90, 8, 2, 0}, {"addi.l", 90, 32, 2, 0}, {"addi.w", 90, 16, 2, 0},
    {"adda.l", 91, 32, 2, 1}, {"adda.w", 91, 16, 2, 1},
    {"addx.b", 92, 8, 2, 0}, {"addx.l", 92, 32, 2, 0}, {"addx.w", 92, 16, 2, 0},
    {"beq", 99, 8, 35, 0}, {"beq.s", 99, 8, 35, 0}, {"beq.w", 99, 8, 35, 0},
    {"bne", 100, 8, 35, 0}, {"bne.s", 100, 8, 35, 0}, {"bne.w", 100, 8, 35, 0},
    {"bgt", 101, 8, 35, 0}, {"bgt.s", 101, 8, 35, 0}, {"bgt.w", 101, 8, 35, 0},
    {"bhi", 101, 8, 35, 0}, {"bhi.s", 101, 8, 35, 0}, {"bhi.w", 101, 8, 35, 0},
    {"bcc", 102, 8, 35, 0}, {"bcc.s", 102, 8, 35, 0}, {"bcc.w", 102, 8, 35, 0},
    {"bge", 102, 8, 35, 0}, {"bge.s", 102, 8, 35, 0}, {"bge.w", 102, 8, 35, 0},
    {"bpl", 102, 8, 35, 0}, {"bpl.s", 102, 8, 35, 0}, {"bpl.w", 102, 8, 35, 0},
    {"bcs", 103, 8, 35, 0}, {"bcs.s", 103, 8, 35, 0}, {"bcs.w", 103, 8, 35, 0},
    {"blt", 103, 8, 35, 0}, {"blt.s", 103, 8, 35, 0}, {"blt.w", 103, 8, 35, 0},
    {"bmi", 103, 8, 35, 0}, {"bmi.s", 103, 8, 35, 0}, {"bmi.w", 103, 8, 35, 0},
    {"ble", 104, 8, 35, 0}, {"ble.s", 104, 8, 35, 0}, {"ble.w", 104, 8, 35, 0},
    {"bls", 104, 8, 35, 0}, {"bls.s", 104, 8, 35, 0}, {"bls.w", 104, 8, 35, 0},
    {"asr.l", 105, 32, 13, 0}, {"asr.w", 105, 16, 13, 0},
    {"asl.l", 106, 32, 12, 0}, {"asl.w", 106, 16, 12, 0}, {"lsl.b", 106, 8, 12, 0},
    {"lsl.l", 106, 32, 12, 0}, {"lsl.w", 106, 16, 12, 0},
    {"lsr.b", 107, 8, 15, 0}, {"lsr.l", 107, 32, 15, 0}, {"lsr.w", 107, 16, 15, 0},
    {"rol.b", 111, 8, 0, 0}, {"rol.l", 111, 32, 0, 0}, {"rol.w", 111, 16, 0, 0},
    {"ror.b", 112, 8, 0, 0}, {"ror.l", 112, 32, 0, 0}, {"ror.w", 112, 16, 0, 0},
    {"btst.b", 108, 8, 7, 0}, {"btst.l", 108, 32, 7, 0}, {"btst.w", 108, 16, 7, 0},
    {"bset.b", 109, 8, 8, 0}, {"bset.l", 109, 32, 8, 0}, {"bset.w", 109, 16, 8, 0},
    {"bclr.b", 110, 8, 7, 0}, {"bclr.l", 110, 32, 7, 0}, {"bclr.w", 110, 16, 7, 0},
    {"seq", 130, 8, 1, 0}, {"sne", 130, 8, 1, 0}, {"sgt", 130, 8, 1, 0}, {"sge", 130, 8, 1, 0},
    {"slt", 130, 8, 1, 0}, {"sle", 130, 8, 1, 0}, {"shi", 130, 8, 1, 0}, {"sls", 130, 8, 1, 0},
    {"scc", 130, 8, 1, 0}, {"scs", 130, 8, 1, 0}, {"smi", 130, 8, 1, 0}, {"spl", 130, 8, 1, 0},
    {"swap", 140, 32, 1, 0}, {"exg", 141, 32, 1, 1},
    {"bfextu", 150, 32, 1, 0}, {"bfexts", 151, 32, 1, 0},
    {nullptr, 0, 0, 0, 0},
};

// Markers of the operand parser: process-wide, as the parses nest.
static int predecrementSeen, postincrementSeen;

// The address-register steps of -(An) and (An)+ met in one instruction's
// operands: An moves by the access width before (-) or after (+) the
// instruction's operation. One per register, as an operand may be parsed
// more than once.
struct M68kStep {
    int reg;
    bool before;
};
static M68kStep steps[4];
static int stepCount;

static void noteStep(int reg, bool before)
{
    for (int i = 0; i < stepCount; i++)
        if (steps[i].reg == reg)
            return;
    if (stepCount < 4)
        steps[stepCount++] = {reg, before};
}

void m68k::applySteps(MicroOpList &list, int width, bool before)
{
    for (int i = 0; i < stepCount && width; i++) {
        if (steps[i].before != before)
            continue;
        // A byte access keeps the stack pointer even.
        int bytes = width == 8 && steps[i].reg == 15 ? 2 : width / 8;
        Location *reg = newRegisterLocation(steps[i].reg);
        append(list, before ? OpSub : OpAdd, reg, newRegisterLocation(steps[i].reg),
               newConstant((uint32_t)bytes, 0, 32));
    }
}

Location *m68k::newConstant(uint32_t low, uint32_t high, int size)
{
    return Processor::newConstant((int64_t)((uint64_t)high << 32 | low), size);
}

Location *m68k::newRegisterLocation(int number)
{
    if (registers.count() == 0)
        buildRegisters(registers);
    return newRegister(number, 4);
}

static Location *copyWithSize(PoolAllocator *pool, const Location *from, int size)
{
    Location *loc = new (*pool) Location(*from);
    loc->size = (uint8_t)size;
    return loc;
}

static Location *signExtended(m68k &cpu, MicroOpList &list, Location *value, int width);

static const char *readHex(const char *p, uint32_t &value)
{
    value = 0;
    for (; hexDigitValue((unsigned char)*p) >= 0; p++)
        value = value * 16 + (uint32_t)hexDigitValue((unsigned char)*p);
    return p;
}

static const char *readDecimal(const char *p, long &value)
{
    value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        value = value * 10 + (*p - '0');
    return p;
}

// Skips the ".l" or ".w" of an absolute address.
static const char *skipAbsoluteSize(const char *p)
{
    if (p[0] == '.' && (p[1] == 'l' || p[1] == 'w'))
        return p + 2;
    return p;
}

// A register of an index: "d1", "d1.l", "a2.w*4". A word index counts
// with its low word sign-extended; the scale multiplies.
Location *m68k::indexValue(MicroOpList &list, const char *p, const char *end)
{
    int reg = parseM68kRegister(p);
    if (reg < 0 || reg > 15)
        return nullptr;
    Location *value = newRegisterLocation(reg);
    const char *size = strchr(p, '.');
    if (size && size < end && size[1] == 'w') {
        Location *high = newTemporary(4), *low = newTemporary(4);
        append(list, OpShl, high, value, newConstant(16, 0, 32));
        append(list, OpAsr, low, high, newConstant(16, 0, 32));
        value = low;
    }
    const char *star = strchr(p, '*');
    if (star && star < end && star[1] > '1' && star[1] <= '8') {
        Location *scaled = newTemporary(4);
        append(list, OpMul, scaled, value, newConstant((uint32_t)(star[1] - '0'), 0, 32));
        value = scaled;
    }
    return value;
}

void m68k::append(MicroOpList &list, int code, Location *dest, Location *left, Location *right)
{
    appendSized(list, code, 32, dest, left, right);
}

void m68k::appendSized(MicroOpList &list, int code, int width, Location *dest, Location *left,
                       Location *right)
{
    MicroOp *op = newMicroOp(code, width);
    op->dest = dest;
    op->src1 = left;
    op->src2 = right;
    list.append(op);
}

// The address a parenthesised operand names: (An), (An)+, -(An), (d,An),
// (d,An,Xn), (d,pc) with the disassembler's "!$address", and (d,pc,Xn).
// Null for the memory-indirect
// forms and anything else.
Location *m68k::effectiveAddress(MicroOpList &list, const char *open, int size)
{
    const char *close = strchr(open, ')');
    if (open[1] == '[' || !close)
        return nullptr;
    if (close[1] == '!' && close[2] == '$') {
        uint32_t v;
        readHex(close + 3, v);
        return newConstant(v, 0, size);
    }
    int64_t displacement = 0;
    Location *base = nullptr, *index = nullptr;
    bool pcBased = false;
    for (const char *part = open + 1; part < close;) {
        const char *end = part + strcspn(part, ",)");
        if (*part == '-' || (*part >= '0' && *part <= '9')) {
            long v;
            readDecimal(*part == '-' ? part + 1 : part, v);
            displacement = *part == '-' ? -v : v;
        } else if (*part == '$') {
            uint32_t v;
            readHex(part + 1, v);
            displacement = (int32_t)v;
        } else if (strncmp(part, "pc", 2) == 0 && end == part + 2) {
            pcBased = true;
        } else if (!base && !pcBased && parseM68kRegister(part) >= 8 && end - part == 2) {
            base = newRegisterLocation(parseM68kRegister(part));
        } else if (!index) {
            index = indexValue(list, part, end);
            if (!index)
                return nullptr;
        } else {
            return nullptr;
        }
        part = *end == ',' ? end + 1 : end;
    }
    // The disassembler writes an indexed pc displacement from the
    // instruction's own address.
    if (pcBased) {
        base = newConstant((uint32_t)(list.address.value() + displacement), 0, 32);
        displacement = 0;
    }
    Location *address = base;
    // A negative displacement is a negative constant (a frame slot below
    // the frame pointer), not a large unsigned one.
    if (displacement && address) {
        Location *sum = newTemporary(4);
        append(list, OpAdd, sum, address,
               newConstant((uint32_t)displacement, displacement < 0 ? 0xffffffffu : 0, 32));
        address = sum;
    } else if (!address) {
        address = newConstant((uint32_t)displacement, 0, 32);
    }
    if (index) {
        Location *sum = newTemporary(4);
        append(list, OpAdd, sum, address, index);
        address = sum;
    }
    return address;
}

Location *m68k::parseOperand(MicroOpList &list, const char *text, int size, int mark, int reserved)
{
    predecrementSeen = postincrementSeen = 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (p[0] == '-' && p[1] == '(') {
        predecrementSeen = 1;
        p++;
    }
    // A parenthesised operand is the memory at its address; mark 0 asks for
    // the address itself (lea, pea).
    if (*p == '(') {
        const char *close = strchr(p, ')');
        postincrementSeen = close && close[1] == '+';
        Location *address = effectiveAddress(list, p, size);
        if (!address)
            return newExpression(p, size);
        if ((predecrementSeen || postincrementSeen) && address->kind == LocRegister)
            noteStep(address->reg, predecrementSeen != 0);
        if (mark != 1)
            return address;
        Location *memory = copyWithSize(locationPool, address, address->size);
        memory->flags |= LocInMemory;
        return memory;
    }
    if (*p == '$') {
        uint32_t v;
        readHex(p + 1, v);
        Location *c = newConstant(v, 0, 32);
        if (mark == 1)
            c->flags |= LocInMemory;
        return c;
    }
    if (*p == '#') {
        p++;
        bool negative = *p == '-';
        if (negative)
            p++;
        long v;
        readDecimal(p, v);
        if (negative)
            v = -v;
        return newConstant((uint32_t)v, 0, size);
    }
    Location *base = nullptr;
    bool numberSeen = false;
    for (;;) {
        if (!*p)
            break;
        if (*p == ',') {
            p++;
            continue;
        }
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
            long v = 0;
            if (*p == '-') {
                p++;
                if (*p > '/') {
                    p = readDecimal(p, v);
                    v = -v;
                }
            } else {
                p = readDecimal(p, v);
            }
            if (*p == '!') {
                p++;
                if (*p == '-')
                    p++;
                if (*p == '$')
                    p++;
                uint32_t ignored;
                p = readHex(p, ignored);
            }
            if (!numberSeen) {
                numberSeen = true;
                continue;
            }
            MicroOp *add = newMicroOp(OpAdd, size);
            add->dest = newTemporary(size);
            add->src1 = base ? base : newConstant(0, 0, size);
            add->src2 = parseOperand(list, p, 4, 0, 0);
            list.append(add);
            base = copyWithSize(locationPool, add->dest, size);
            continue;
        }
        if (*p == '$') {
            uint32_t v;
            p = skipAbsoluteSize(readHex(p + 1, v));
            base = newConstant(v, 0, size);
            numberSeen = true;
            continue;
        }
        if (p[0] == 'p' && p[1] == 'c') {
            const char *bang = strchr(p, '!');
            if (bang) {
                p = bang + 1;
                numberSeen = false;
                continue;
            }
            MicroOp *add = newMicroOp(OpAdd, size);
            add->dest = newTemporary(size);
            add->src1 = base ? base : newConstant(0, 0, size);
            add->src2 = parseOperand(list, p[2] ? p + 3 : p + 2, 4, 1, 0);
            list.append(add);
            base = copyWithSize(locationPool, add->dest, size);
            numberSeen = true;
            p += 2;
            continue;
        }
        int reg = parseM68kRegister(p);
        if (reg < 0)
            break;
        p += *p == '%' ? 3 : 2;
        if (p[0] == '.' && p[1])
            p += 2;
        Location *value = newRegisterLocation(reg);
        if (*p == '*') {
            long factor;
            readDecimal(p + 1, factor);
            MicroOp *mul = newMicroOp(OpMul, size);
            mul->dest = newTemporary(size);
            mul->src1 = value;
            mul->src2 = newConstant((uint32_t)factor, factor < 0 ? 0xFFFFFFFFu : 0, 32);
            list.append(mul);
            value = base = copyWithSize(locationPool, mul->dest, size);
            p += strcspn(p, ",)");
            if (*p != ',')
                break;
        }
        if (*p == ',') {
            MicroOp *add = newMicroOp(OpAdd, size);
            add->dest = newTemporary(size);
            add->src1 = value;
            add->src2 = parseOperand(list, p + 1, 4, 1, 0);
            list.append(add);
            base = copyWithSize(locationPool, add->dest, size);
            // The nested parse took the rest of the operand.
            break;
        }
        base = value;
    }
    if (base)
        return base;
    return newExpression(p, size);
}

Location *m68k::parseFirstOperand(int size)
{
    char *p = liftInfo->text;
    while (*p == ' ' || *p == '\t')
        p++;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    if (*p)
        p++;
    char *cut = p;
    int depth = 0;
    for (; *cut; cut++) {
        if (*cut == '(' || *cut == '[' || *cut == '{')
            depth++;
        else if (*cut == ')' || *cut == ']' || *cut == '}')
            depth--;
        else if (*cut == ',' && depth == 0)
            break;
    }
    char saved = *cut;
    *cut = 0;
    Location *loc = parseOperand(*liftList, p, size, 0, 0);
    *cut = saved;
    return loc;
}

static const M68kLiftRow *findLiftRow(const char *mnemonic)
{
    for (const M68kLiftRow *row = m68kLiftTable; row->mnemonic; row++)
        if (strcmp(row->mnemonic, mnemonic) == 0)
            return row;
    return nullptr;
}

static uint32_t dbraTargetOf(const InsnInfo &insn)
{
    uint32_t value = 0;
    if (insn.operands[0] && insn.operands[1])
        readHex(insn.operands[1], value);
    return value;
}

int m68k::liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                   PoolAllocator *locations)
{
    liftList = &list;
    microOpPool = microOps;
    locationPool = locations;
    list.lifted = 0;
    list.length = 4;
    InsnInfo info;
    info.clear();
    info.address = list.address;
    info.mode = 4;
    if (bytes && count > 0)
        memcpy(info.bytes, bytes, count < 64 ? count : 64);
    liftBytes = bytes && count > 0 ? (count < 64 ? count : 64) : 0;
    list.length = disassemble(info.bytes, &info.address, info.text, 127, 64);
    info.splitOperands();
    liftInfo = &info;
    predecrementSeen = postincrementSeen = 0;
    stepCount = 0;
    int result = 0;
    const M68kLiftRow *row = findLiftRow(info.mnemonic);
    if (row)
        result = liftRow(list, *row, info);
    liftInfo = nullptr;
    if (result)
        list.lifted = 1;
    return result;
}

// The last branch-table row with a relation that names the mnemonic.
static const M68kBranchRow *branchRowOf(const char *mnemonic)
{
    const M68kBranchRow *match = nullptr;
    for (const M68kBranchRow *b = m68kBranchTable; b->name; b++)
        if (strncmp(mnemonic, b->name, b->compared) == 0 && b->relation)
            match = b;
    return match;
}

// The carry branches compare unsigned; bmi and bpl read the sign of the
// difference.
static int branchCompareKind(const char *mnemonic)
{
    static const char *const unsignedNames[] = {"bhi", "bls", "bcs", "bcc"};
    for (const char *name : unsignedNames)
        if (strncmp(mnemonic, name, 3) == 0)
            return CompareUnsigned;
    if (strncmp(mnemonic, "bmi", 3) == 0 || strncmp(mnemonic, "bpl", 3) == 0)
        return CompareSign;
    return CompareSigned;
}

// mulu.l and muls.l src,dh:dl: the 64-bit product of dl and src, its low
// word into dl and its high word into dh. Both operands are widened as the
// multiplication reads them (zero for mulu, sign for muls).
int m68k::liftLongMultiply(MicroOpList &list, InsnInfo &info, const char *op0, const char *op1)
{
    const char *colon = strchr(op1, ':');
    char high[8];
    snprintf(high, sizeof high, "%.*s", (int)(colon - op1), op1);
    bool isSigned = strcmp(info.mnemonic, "muls.l") == 0;
    Location *factors[2] = {parseOperand(list, op0, 32, 1, 0),
                            parseOperand(list, colon + 1, 32, 1, 0)};
    for (Location *&factor : factors) {
        Location *wide = newTemporary(8);
        appendSized(list, OpAnd, 8, wide, factor, newConstant(0xffffffffu, 0, 64));
        if (isSigned) {
            Location *flipped = newTemporary(8), *extended = newTemporary(8);
            appendSized(list, OpXor, 8, flipped, wide, newConstant(0x80000000u, 0, 64));
            appendSized(list, OpSub, 8, extended, flipped, newConstant(0x80000000u, 0, 64));
            wide = extended;
        }
        factor = wide;
    }
    Location *product = newTemporary(8);
    appendSized(list, OpMul, 8, product, factors[0], factors[1]);
    Location *low = parseOperand(list, colon + 1, 32, 1, 0);
    appendSized(list, OpShr, 8, parseOperand(list, high, 32, 1, 0), product,
                newConstant(32, 0, 64));
    appendSized(list, OpAssign, 4, low, product, nullptr);
    setFlagsFrom(list, low);
    return 1;
}

// A word operand: the low word of a register or constant, or the two bytes
// at a memory address, widened to 32 bits with its sign or with zeros.
Location *m68k::wordOperand(MicroOpList &list, const char *text, bool isSigned)
{
    Location *value = parseOperand(list, text, 32, 1, 0);
    if (!value)
        return nullptr;
    if (value->flags & LocInMemory) {
        Location *word = newTemporary(2);
        appendSized(list, OpAssign, 16, word, atWidth(value, 16), nullptr);
        value = word;
    }
    if (!isSigned) {
        Location *low = newTemporary(4);
        append(list, OpAnd, low, value, newConstant(0xffff, 0, 32));
        return low;
    }
    Location *high = newTemporary(4), *extended = newTemporary(4);
    append(list, OpShl, high, value, newConstant(16, 0, 32));
    append(list, OpAsr, extended, high, newConstant(16, 0, 32));
    return extended;
}

// dest = left / right or left % right, signed or unsigned, of 32-bit values.
void m68k::appendDivide(MicroOpList &list, int code, bool isSigned, Location *dest, Location *left,
                        Location *right)
{
    if (isSigned)
        append(list, code, dest, left, right);
    else
        appendUnsignedDivide(list, code, dest, left, right);
}

// The operand texts of a register pair "dr:dq"; false for anything else.
static bool splitPair(const char *text, char (&first)[8], char (&second)[8])
{
    const char *colon = strchr(text, ':');
    if (!colon || colon - text > 3 || strlen(colon + 1) > 3)
        return false;
    snprintf(first, sizeof first, "%.*s", (int)(colon - text), text);
    snprintf(second, sizeof second, "%s", colon + 1);
    int a = parseM68kRegister(first), b = parseM68kRegister(second);
    return a >= 0 && a < 8 && b >= 0 && b < 8;
}

// Division. divs.l/divu.l src,dq: dq = dq / src. divsl.l/divul.l
// src,dr:dq: the 32-bit quotient into dq and the remainder into dr.
// divs.l/divu.l src,dr:dq: the 64-bit dr:dq by src. divs.w/divu.w src,dn: the
// 32-bit dn by the word src, the remainder into the high word and the
// quotient into the low word. Where the quotient does not fit its word
// (or, for the 64-bit dividend, its long word) the machine leaves the
// registers alone; that is kept. The flags are those of the quotient.
int m68k::liftDivide(MicroOpList &list, InsnInfo &info, const char *op0, const char *op1)
{
    if (!op1)
        return 0;
    const char *m = info.mnemonic;
    bool isSigned = m[3] == 's';
    bool word = strcmp(m + strlen(m) - 2, ".w") == 0;
    bool remainderForm = m[4] == 'l';
    char dr[8], dq[8];
    bool pair = splitPair(op1, dr, dq);
    if (strchr(op1, ':') && !pair)
        return 0;
    if (!pair && (parseM68kRegister(op1) < 0 || parseM68kRegister(op1) > 7))
        return 0;
    if (word) {
        if (pair)
            return 0;
        Location *divisor = wordOperand(list, op0, isSigned);
        Location *dn = newRegisterLocation(parseM68kRegister(op1));
        Location *quotient = newTemporary(4), *rest = newTemporary(4);
        appendDivide(list, OpDiv, isSigned, quotient, dn, divisor);
        appendDivide(list, OpMod, isSigned, rest, newRegisterLocation(dn->reg), divisor);
        Location *upper = newTemporary(4), *lower = newTemporary(4), *packed = newTemporary(4);
        append(list, OpShl, upper, rest, newConstant(16, 0, 32));
        append(list, OpAnd, lower, quotient, newConstant(0xffff, 0, 32));
        append(list, OpOr, packed, upper, lower);
        Location *fitted = isSigned ? signExtended(*this, list, quotient, 16) : lower;
        finishDivide(list, quotient, fitted, newRegisterLocation(dn->reg), packed, nullptr, nullptr);
        return 1;
    }
    if (!pair) {
        if (remainderForm)
            return 0;
        Location *divisor = parseOperand(list, op0, 32, 1, 0);
        Location *dn = newRegisterLocation(parseM68kRegister(op1));
        appendDivide(list, OpDiv, isSigned, dn, newRegisterLocation(dn->reg), divisor);
        setFlagsFrom(list, newRegisterLocation(dn->reg));
        return 1;
    }
    Location *divisor = parseOperand(list, op0, 32, 1, 0);
    Location *remainderReg = parseOperand(list, dr, 32, 1, 0);
    Location *quotientReg = parseOperand(list, dq, 32, 1, 0);
    if (remainderForm) {
        // Both results are computed before either register is written: the
        // remainder register may be the divisor ("divsl.l d1,d1:d0").
        Location *quotient = newTemporary(4), *rest = newTemporary(4);
        appendDivide(list, OpDiv, isSigned, quotient, quotientReg, divisor);
        appendDivide(list, OpMod, isSigned, rest, newRegisterLocation(quotientReg->reg), divisor);
        append(list, OpAssign, remainderReg, rest, nullptr);
        append(list, OpAssign, newRegisterLocation(quotientReg->reg), quotient, nullptr);
        setFlagsFrom(list, quotient);
        return 1;
    }
    if (remainderReg->reg == quotientReg->reg)
        return 0;
    // The 64-bit dividend: dr the high long word, dq the low one.
    Location *high = appendWidened(list, remainderReg, false);
    Location *low = appendWidened(list, quotientReg, false);
    Location *shifted = newTemporary(8), *dividend = newTemporary(8);
    appendSized(list, OpShl, 8, shifted, high, newConstant(32, 0, 64));
    appendSized(list, OpOr, 8, dividend, shifted, low);
    if (!isSigned)
        return liftUnsignedLongDivide(list, dividend, high, low, divisor, quotientReg->reg,
                                      remainderReg->reg);
    Location *wideDivisor = appendWidened(list, divisor, true);
    Location *quotient = newTemporary(8), *rest = newTemporary(8);
    appendSized(list, OpDiv, 8, quotient, dividend, wideDivisor);
    appendSized(list, OpMod, 8, rest, dividend, wideDivisor);
    Location *fitted = appendWidened(list, quotient, true);
    Location *quotient32 = newTemporary(4), *rest32 = newTemporary(4);
    append(list, OpAssign, quotient32, quotient, nullptr);
    append(list, OpAssign, rest32, rest, nullptr);
    finishDivide(list, quotient, fitted, newRegisterLocation(quotientReg->reg), quotient32,
                 newRegisterLocation(remainderReg->reg), rest32);
    return 1;
}

// divu.l src,dr:dq: the unsigned 64-bit dr:dq by src. A signed 64-bit
// division would misread a dividend with its top bit set, so half the
// dividend is divided (it stays below 2^63), the quotient doubled, and a
// remainder not below the divisor moves one more unit into the quotient.
// The quotient fits its long word exactly when dr is below the divisor.
int m68k::liftUnsignedLongDivide(MicroOpList &list, Location *dividend, Location *high,
                                 Location *low, Location *divisor, int dq, int dr)
{
    Location *wideDivisor = appendWidened(list, divisor, false);
    Location *upper = newTemporary(8), *lower = newTemporary(8), *half = newTemporary(8);
    appendSized(list, OpShl, 8, upper, high, newConstant(31, 0, 64));
    appendSized(list, OpShr, 8, lower, low, newConstant(1, 0, 64));
    appendSized(list, OpOr, 8, half, upper, lower);
    Location *halfQuotient = newTemporary(8), *doubled = newTemporary(8);
    appendSized(list, OpDiv, 8, halfQuotient, half, wideDivisor);
    appendSized(list, OpShl, 8, doubled, halfQuotient, newConstant(1, 0, 64));
    Location *product = newTemporary(8), *rest = newTemporary(8), *more = newTemporary(8);
    appendSized(list, OpMul, 8, product, doubled, wideDivisor);
    appendSized(list, OpSub, 8, rest, dividend, product);
    appendSized(list, OpGe, 8, more, rest, wideDivisor);
    Location *quotient = newTemporary(8), *taken = newTemporary(8), *remainder = newTemporary(8);
    appendSized(list, OpAdd, 8, quotient, doubled, more);
    appendSized(list, OpMul, 8, taken, more, wideDivisor);
    appendSized(list, OpSub, 8, remainder, rest, taken);
    Location *quotient32 = newTemporary(4), *rest32 = newTemporary(4), *fits = newTemporary(4);
    append(list, OpAssign, quotient32, quotient, nullptr);
    append(list, OpAssign, rest32, remainder, nullptr);
    appendUnsignedRelation(list, 32, OpLt, fits, newRegisterLocation(dr), divisor);
    finishDivide(list, fits, newConstant(1, 0, 32), newRegisterLocation(dq), quotient32,
                 newRegisterLocation(dr), rest32, quotient32);
    return 1;
}

// The registers of a division that can overflow take their results only
// where the quotient equals its value cut to the result's width (or, with
// a constant 1, where the test value is 1); the flags are then those of
// the cut quotient, or of `flagsValue` when given.
void m68k::finishDivide(MicroOpList &list, Location *quotient, Location *fitted, Location *dest,
                        Location *value, Location *secondDest, Location *secondValue,
                        Location *flagsValue)
{
    MicroOp *fits = newMicroOp(OpCompare, quotient->size == 8 ? 64 : 32);
    fits->flagMask = 15;
    fits->dest = parseOperand(list, "sr", 32, 1, 0);
    fits->src1 = quotient;
    fits->src2 = fitted;
    list.append(fits);
    Location *flags = parseOperand(list, "sr", 32, 1, 0);
    if (secondDest)
        appendConditionalWrite(list, secondDest, secondValue, flags, OpEq, CompareSigned);
    appendConditionalWrite(list, dest, value, parseOperand(list, "sr", 32, 1, 0), OpEq,
                           CompareSigned);
    setFlagsFrom(list, flagsValue ? flagsValue : fitted);
}

bool m68k::writeLow(MicroOpList &list, const char *operand, Location *value, int width)
{
    int reg = parseM68kRegister(operand);
    if (reg < 0 || reg > 7)
        return false;
    if (width == 32) {
        append(list, OpAssign, newRegisterLocation(reg), value, nullptr);
        return true;
    }
    uint32_t mask = width == 8 ? 0xffu : 0xffffu;
    Location *kept = newTemporary(4), *low = newTemporary(4);
    append(list, OpAnd, kept, newRegisterLocation(reg), newConstant(~mask, 0, 32));
    append(list, OpAnd, low, value, newConstant(mask, 0, 32));
    append(list, OpOr, newRegisterLocation(reg), kept, low);
    return true;
}

// The low `width` bits of a value sign-extended to 32 bits.
static Location *signExtended(m68k &cpu, MicroOpList &list, Location *value, int width)
{
    Location *high = cpu.newTemporary(4), *extended = cpu.newTemporary(4);
    cpu.append(list, OpShl, high, value, cpu.newConstant((uint32_t)(32 - width), 0, 32));
    cpu.append(list, OpAsr, extended, high, cpu.newConstant((uint32_t)(32 - width), 0, 32));
    return extended;
}

// An operand of a byte or word comparison as its low bits sign-extended:
// the relations, signed or unsigned, then order the values as the machine
// orders the narrow ones. Memory is read at the comparison's width.
Location *m68k::comparedOperand(MicroOpList &list, const char *text, int width)
{
    Location *value = parseOperand(list, text, width, 1, 0);
    if (width >= 32 || !value)
        return value;
    if ((value->flags & LocInMemory) && value->kind != LocExpression) {
        Location *narrow = newTemporary(width / 8);
        appendSized(list, OpAssign, width, narrow, atWidth(value, width), nullptr);
        return signExtended(*this, list, narrow, width);
    }
    if (value->kind == LocConstant && !(value->flags & LocInMemory)) {
        int64_t low = (int64_t)(value->value & (width == 8 ? 0xff : 0xffff));
        int64_t sign = width == 8 ? 0x80 : 0x8000;
        int64_t extended = (low ^ sign) - sign;
        return newConstant((uint32_t)extended, extended < 0 ? 0xffffffffu : 0, 32);
    }
    if (value->kind != LocRegister || (value->flags & LocInMemory))
        return nullptr;
    return signExtended(*this, list, value, width);
}

// move.b and move.w into a data register replace its low byte or word
// only; a memory source is read at that width. The flags are those of the
// value moved.
int m68k::liftNarrowMove(MicroOpList &list, const char *op0, const char *op1, int width)
{
    Location *source = parseOperand(list, op0, 32, 1, 0);
    if (!source)
        return 0;
    applySteps(list, width, true);
    Location *value = source;
    if (source->flags & LocInMemory) {
        // The byte or word at the address, not the low part of a long word
        // read there: the machine is big-endian.
        value = newTemporary(width / 8);
        appendSized(list, OpAssign, width, value, atWidth(source, width), nullptr);
    }
    // A register moved onto itself only sets the flags.
    if (source->kind != LocRegister || (source->flags & LocInMemory) ||
        source->reg != parseM68kRegister(op1))
        writeLow(list, op1, value, width);
    setFlagsFrom(list, signExtended(*this, list, value, width));
    applySteps(list, width, false);
    return 1;
}

// swap dn exchanges its two words (the flags are those of the result);
// exg exchanges two registers and leaves the flags alone.
int m68k::liftExchange(MicroOpList &list, const M68kLiftRow &row, const char *op0, const char *op1)
{
    int a = parseM68kRegister(op0), b = op1 ? parseM68kRegister(op1) : -1;
    if (a < 0 || a > 15 || (row.liftClass == 140 && a > 7))
        return 0;
    if (row.liftClass == 140) {
        Location *high = newTemporary(4), *low = newTemporary(4);
        append(list, OpShl, high, newRegisterLocation(a), newConstant(16, 0, 32));
        append(list, OpShr, low, newRegisterLocation(a), newConstant(16, 0, 32));
        append(list, OpOr, newRegisterLocation(a), high, low);
        setFlagsFrom(list, newRegisterLocation(a));
        return 1;
    }
    if (b < 0 || b > 15)
        return 0;
    Location *kept = newTemporary(4);
    append(list, OpAssign, kept, newRegisterLocation(a), nullptr);
    append(list, OpAssign, newRegisterLocation(a), newRegisterLocation(b), nullptr);
    append(list, OpAssign, newRegisterLocation(b), kept, nullptr);
    return 1;
}

// muls.w and mulu.w src,dn: the 32-bit product of the low words of dn
// and src, both widened with their sign (muls) or zeros (mulu).
int m68k::liftWordMultiply(MicroOpList &list, InsnInfo &info, const char *op0, const char *op1)
{
    int dn = parseM68kRegister(op1);
    if (dn < 0 || dn > 7)
        return 0;
    bool isSigned = strcmp(info.mnemonic, "muls.w") == 0;
    Location *factor = wordOperand(list, op0, isSigned);
    if (!factor)
        return 0;
    Location *own = wordOperand(list, op1, isSigned);
    append(list, OpMul, newRegisterLocation(dn), own, factor);
    setFlagsFrom(list, newRegisterLocation(dn));
    return 1;
}

// A memory operand of a byte or word operation as the byte or word at its
// address; any other location as it is.
Location *m68k::atWidth(Location *location, int width)
{
    if (!location || width >= 32 || !(location->flags & LocInMemory) ||
        location->kind == LocExpression)
        return location;
    return copyWithSize(locationPool, location, width / 8);
}

// A byte or word operation into a data register: worked out on 32 bits
// from operands read as the operation reads them (a right shift sees the
// narrow value sign- or zero-extended), then only the low byte or word is
// written, so that a carry out of it never reaches the bits above. The
// flags compare the narrow values, sign-extended, as a byte or word
// comparison does. Memory is read at the operation's width.
int m68k::liftNarrowBinary(MicroOpList &list, const M68kLiftRow &row, const char *op0,
                           const char *op1)
{
    int w = row.width;
    Location *source = parseOperand(list, op0, 32, 1, 0);
    if (!source || source->kind == LocExpression)
        return 0;
    applySteps(list, w, true);
    if (source->flags & LocInMemory) {
        Location *narrow = newTemporary(w / 8);
        appendSized(list, OpAssign, w, narrow, atWidth(source, w), nullptr);
        source = narrow;
    }
    Location *dn = newRegisterLocation(parseM68kRegister(op1));
    Location *value = dn;
    if (row.liftClass == 105) {
        value = signExtended(*this, list, dn, w);
    } else if (row.liftClass == 107) {
        value = newTemporary(4);
        append(list, OpAnd, value, dn, newConstant(w == 8 ? 0xff : 0xffff, 0, 32));
    }
    bool subtract = row.liftClass == 69 || row.liftClass == 77;
    if (subtract) {
        MicroOp *compare = newMicroOp(OpCompare, 32);
        compare->flagMask = 15;
        compare->dest = parseOperand(list, "sr", 32, 1, 0);
        compare->src1 = signExtended(*this, list, dn, w);
        compare->src2 = signExtended(*this, list, source, w);
        list.append(compare);
    }
    Location *result = newTemporary(4);
    append(list, row.op, result, value, source);
    writeLow(list, op1, result, w);
    if (!subtract)
        setFlagsFrom(list, signExtended(*this, list, result, w));
    applySteps(list, w, false);
    return 1;
}

// ext.w: the low byte sign-extended into the low word; ext.l: the low word
// into the register; extb.l: the low byte into the register. The flags
// are those of the result.
int m68k::liftExtend(MicroOpList &list, const M68kLiftRow &row, const char *op0)
{
    int reg = parseM68kRegister(op0);
    if (reg < 0 || reg > 7)
        return 0;
    int from = row.liftClass == 42 || row.width == 16 ? 8 : 16;
    Location *extended = signExtended(*this, list, newRegisterLocation(reg), from);
    writeLow(list, op0, extended, row.width);
    setFlagsFrom(list, extended);
    return 1;
}

// neg and not of a data register: at the instruction's width, the rest of
// the register kept. neg sets the flags of 0 - value, not those of its
// result.
int m68k::liftUnary(MicroOpList &list, const M68kLiftRow &row, const char *op0)
{
    int reg = parseM68kRegister(op0);
    if (reg < 0 || reg > 7)
        return 0;
    int w = row.width;
    Location *value = newRegisterLocation(reg);
    if (w < 32)
        value = signExtended(*this, list, value, w);
    Location *result = newTemporary(4);
    if (row.liftClass == 32) {
        MicroOp *compare = newMicroOp(OpCompare, 32);
        compare->flagMask = 15;
        compare->dest = parseOperand(list, "sr", 32, 1, 0);
        compare->src1 = newConstant(0, 0, 32);
        compare->src2 = value;
        list.append(compare);
        append(list, OpSub, result, newConstant(0, 0, 32), value);
    }
    if (row.liftClass == 32 && extendReadNext()) {
        // The extend bit is the borrow: set unless the operand was 0.
        MicroOp *borrow = newMicroOp(OpLt, 32);
        borrow->dest = newRegisterLocation(18);
        borrow->src1 = parseOperand(list, "sr", 32, 1, 0);
        borrow->src2 = newConstant(0, 0, 32);
        borrow->compare = CompareUnsigned;
        list.append(borrow);
    } else if (row.liftClass != 32) {
        append(list, OpComplement, result, value, nullptr);
    }
    writeLow(list, op0, result, w);
    if (row.liftClass == 34)
        setFlagsFrom(list, result);
    return 1;
}

// Scc: the low byte of a data register all ones where the condition holds,
// zero where not. The conditions read the flags as the branches do.
int m68k::liftSet(MicroOpList &list, InsnInfo &info, const char *op0)
{
    char branch[8];
    snprintf(branch, sizeof branch, "b%s", info.mnemonic + 1);
    const M68kBranchRow *match = branchRowOf(branch);
    if (!match || parseM68kRegister(op0) < 0 || parseM68kRegister(op0) > 7)
        return 0;
    Location *condition = newTemporary(4), *ones = newTemporary(4);
    MicroOp *test = newMicroOp(match->relation, 32);
    test->dest = condition;
    test->src1 = parseOperand(list, "sr", 32, 1, 0);
    test->src2 = newConstant(0, 0, 32);
    test->compare = (uint8_t)branchCompareKind(branch);
    list.append(test);
    append(list, OpSub, ones, newConstant(0, 0, 32), condition);
    writeLow(list, op0, ones, 8);
    return 1;
}

// The registers of a movem list ("d2-d5/a2") as a mask of the numbers
// 0 to 15; -1 for any other text.
static int movemMask(const char *text)
{
    auto number = [](const char *p) {
        int reg = parseM68kRegister(p);
        return reg >= 0 && reg <= 15 && p[1] >= '0' && p[1] <= '7' ? reg : -1;
    };
    int mask = 0;
    for (const char *p = text; *p;) {
        int first = number(p), last = first;
        if (first < 0)
            return -1;
        p += 2;
        if (*p == '-') {
            last = number(p + 1);
            if (last < first)
                return -1;
            p += 3;
        }
        for (int r = first; r <= last; r++)
            mask |= 1 << r;
        if (*p == '/')
            p++;
        else if (*p)
            return -1;
    }
    return mask ? mask : -1;
}

// movem.l: each listed register stored or loaded in turn. Onto -(An) the
// highest-numbered goes first, so that d0 ends lowest, and onto the stack
// they are pushes; from (An)+ the lowest-numbered comes first (pops from
// the stack); otherwise they lie at the effective address upward from d0.
// The flags stay. A load into the register that addresses the memory is
// not lifted.
int m68k::liftMovem(MicroOpList &list, const char *op0, const char *op1)
{
    bool toMemory = movemMask(op0) >= 0;
    const char *ea = toMemory ? op1 : op0;
    int mask = movemMask(toMemory ? op0 : op1);
    if (mask < 0)
        return 0;
    size_t length = strlen(ea);
    bool predecrement = length == 5 && ea[0] == '-' && ea[1] == '(' && ea[4] == ')';
    bool postincrement = length == 5 && ea[0] == '(' && ea[3] == ')' && ea[4] == '+';
    int an = predecrement ? parseM68kRegister(ea + 2) : postincrement ? parseM68kRegister(ea + 1) : -1;
    if (predecrement || postincrement) {
        if (an < 8 || an > 15 || predecrement != toMemory || (postincrement && (mask >> an & 1)))
            return 0;
        for (int k = 0; k < 16; k++) {
            int r = predecrement ? 15 - k : k;
            if (!(mask >> r & 1))
                continue;
            if (an == spRegister()) {
                MicroOp *op = newMicroOp(predecrement ? OpPush : OpPop, 32);
                op->dest = newRegisterLocation(r);
                list.append(op);
                continue;
            }
            Location *slot = newRegisterLocation(an);
            if (predecrement)
                append(list, OpSub, newRegisterLocation(an), newRegisterLocation(an), newConstant(4, 0, 32));
            slot->flags |= LocInMemory;
            if (toMemory)
                append(list, OpAssign, slot, newRegisterLocation(r), nullptr);
            else
                append(list, OpAssign, newRegisterLocation(r), slot, nullptr);
            if (postincrement)
                append(list, OpAdd, newRegisterLocation(an), newRegisterLocation(an), newConstant(4, 0, 32));
        }
        return 1;
    }
    Location *base = parseOperand(list, ea, 32, 0, 0);
    if (!base || base->kind == LocExpression ||
        (!toMemory && base->kind == LocRegister && (mask >> base->reg & 1)))
        return 0;
    for (int r = 0, offset = 0; r < 16; r++) {
        if (!(mask >> r & 1))
            continue;
        Location *address = copyWithSize(locationPool, base, base->size);
        if (offset) {
            address = newTemporary(4);
            append(list, OpAdd, address, copyWithSize(locationPool, base, base->size),
                   newConstant((uint32_t)offset, 0, 32));
        }
        Location *slot = copyWithSize(locationPool, address, 4);
        slot->flags |= LocInMemory;
        if (toMemory)
            append(list, OpAssign, slot, newRegisterLocation(r), nullptr);
        else
            append(list, OpAssign, newRegisterLocation(r), slot, nullptr);
        offset += 4;
    }
    return 1;
}

// link An,#d: An pushed, An = sp, then sp moved by d (the locals);
// unlk An: sp = An, then An popped. Neither touches the flags.
int m68k::liftFrame(MicroOpList &list, const char *op0, const char *op1)
{
    int reg = parseM68kRegister(op0);
    if (reg < 8 || reg > 14)
        return 0;
    int sp = spRegister();
    if (!op1) {
        append(list, OpAssign, newRegisterLocation(sp), newRegisterLocation(reg), nullptr);
        MicroOp *pop = newMicroOp(OpPop, 32);
        pop->dest = newRegisterLocation(reg);
        list.append(pop);
        return 1;
    }
    if (op1[0] != '#')
        return 0;
    long displacement = strtol(op1 + 1, nullptr, 0);
    MicroOp *push = newMicroOp(OpPush, 32);
    push->dest = newRegisterLocation(reg);
    list.append(push);
    append(list, OpAssign, newRegisterLocation(reg), newRegisterLocation(sp), nullptr);
    if (displacement < 0)
        append(list, OpSub, newRegisterLocation(sp), newRegisterLocation(sp),
               newConstant((uint32_t)-displacement, 0, 32));
    else if (displacement > 0)
        append(list, OpAdd, newRegisterLocation(sp), newRegisterLocation(sp),
               newConstant((uint32_t)displacement, 0, 32));
    return 1;
}

// The flags after a division: those of the quotient compared with 0.
void m68k::setFlagsFrom(MicroOpList &list, Location *value)
{
    MicroOp *op = newMicroOp(OpCompare, 32);
    op->flagMask = 15;
    op->dest = parseOperand(list, "sr", 32, 1, 0);
    op->src1 = value;
    op->src2 = newConstant(0, 0, 32);
    list.append(op);
}

// btst: Z is set where the bit is clear, the other flags stay. The bit of
// a data register is counted modulo 32, of a byte in memory modulo 8; the
// test is the comparison of the bit, masked, with 0 (what beq and bne
// read after it).
// rol and ror of a data register, by an immediate count or by a data
// register's count: the two shifted halves of its low byte, word or long
// or-ed together, the bits above kept. A register count rotates by itself
// modulo 64, which is the same modulo the width; counts are taken modulo
// the width on both sides, so a count of 0 leaves the value (it is or-ed
// with itself). N and Z follow the result as for the shifts.
int m68k::liftRotate(MicroOpList &list, const char *op0, const char *op1, int width, bool left)
{
    int dn = op1 ? parseM68kRegister(op1) : -1;
    if (dn < 0 || dn > 7 || strchr(op1, '('))
        return 0;
    uint32_t bits = (uint32_t)width - 1;
    uint32_t mask = width == 32 ? 0xffffffffu : (1u << width) - 1;
    Location *count;
    if (op0[0] == '#') {
        count = parseOperand(list, op0, 32, 0, 0);
        if (!count || count->kind != LocConstant)
            return 0;
        count = newConstant((uint32_t)count->value & bits, 0, 32);
    } else {
        int dm = parseM68kRegister(op0);
        if (dm < 0 || dm > 7)
            return 0;
        count = newTemporary(4);
        append(list, OpAnd, count, newRegisterLocation(dm), newConstant(bits, 0, 32));
    }
    Location *value = newRegisterLocation(dn);
    if (width < 32) {
        value = newTemporary(4);
        append(list, OpAnd, value, newRegisterLocation(dn), newConstant(mask, 0, 32));
    }
    Location *rest = newTemporary(4), *restCount = newTemporary(4);
    append(list, OpSub, rest, newConstant((uint32_t)width, 0, 32), count);
    append(list, OpAnd, restCount, rest, newConstant(bits, 0, 32));
    Location *moved = newTemporary(4), *wrapped = newTemporary(4);
    append(list, left ? OpShl : OpShr, moved, value, count);
    append(list, left ? OpShr : OpShl, wrapped, value, restCount);
    if (width == 32) {
        append(list, OpOr, newRegisterLocation(dn), moved, wrapped);
        setFlagsFrom(list, newRegisterLocation(dn));
        return 1;
    }
    Location *both = newTemporary(4), *rotated = newTemporary(4);
    append(list, OpOr, both, moved, wrapped);
    append(list, OpAnd, rotated, both, newConstant(mask, 0, 32));
    writeLow(list, op1, rotated, width);
    setFlagsFrom(list, signExtended(*this, list, rotated, width));
    return 1;
}

int m68k::liftBitTest(MicroOpList &list, const char *op0, const char *op1)
{
    if (!op1)
        return 0;
    int dn = parseM68kRegister(op1);
    bool inRegister = dn >= 0 && dn < 8 && !strchr(op1, '(');
    if (!inRegister && (strchr(op1, '+') || op1[0] == '-' || op1[0] == '#'))
        return 0;
    int width = inRegister ? 32 : 8;
    Location *value = inRegister ? newRegisterLocation(dn) : atWidth(parseOperand(list, op1, 32, 1, 0), 8);
    if (!value)
        return 0;
    Location *mask;
    if (op0[0] == '#') {
        Location *bit = parseOperand(list, op0, 32, 0, 0);
        if (!bit || bit->kind != LocConstant)
            return 0;
        mask = newConstant(1u << (bit->value & (width - 1)), 0, 32);
    } else {
        int dm = parseM68kRegister(op0);
        if (dm < 0 || dm > 7)
            return 0;
        Location *count = newTemporary(4);
        append(list, OpAnd, count, newRegisterLocation(dm), newConstant((uint32_t)(width - 1), 0, 32));
        mask = newTemporary(4);
        append(list, OpShl, mask, newConstant(1, 0, 32), count);
    }
    Location *tested = newTemporary(4);
    append(list, OpAnd, tested, value, mask);
    setFlagsFrom(list, tested);
    return 1;
}

// bfextu/bfexts of a data register with a constant offset and width: the
// field's bits counted from the register's top bit, zero- or
// sign-extended into the destination. The flags are those of the field:
// N its top bit, Z whether it is 0, V and C clear, as a comparison of the
// field moved to the top of a word with 0 gives them.
int m68k::liftFieldExtract(MicroOpList &list, const char *op0, const char *op1, bool isSigned)
{
    int dest = op1 ? parseM68kRegister(op1) : -1;
    if (dest < 0 || dest > 7 || strchr(op1, '('))
        return 0;
    char source[16];
    const char *open = strchr(op0, '{');
    if (!open || open - op0 >= (long)sizeof source)
        return 0;
    memcpy(source, op0, open - op0);
    source[open - op0] = 0;
    int dn = parseM68kRegister(source);
    char *end = nullptr;
    long offset = strtol(open + 1, &end, 10);
    if (dn < 0 || dn > 7 || !end || end == open + 1 || *end != ':')
        return 0;
    const char *widthText = end + 1;
    long width = strtol(widthText, &end, 10);
    if (!end || end == widthText || *end != '}' || offset < 0 || offset > 31 || width < 0 || width > 32)
        return 0;
    if (width == 0)
        width = 32;
    if (offset + width > 32)
        return 0;   // a field that wraps around to the register's low bits
    Location *top = newRegisterLocation(dn);
    if (offset) {
        top = newTemporary(4);
        append(list, OpShl, top, newRegisterLocation(dn), newConstant((uint32_t)offset, 0, 32));
    }
    Location *field = top;
    if (width < 32) {
        field = newTemporary(4);
        append(list, isSigned ? OpAsr : OpShr, field, top, newConstant((uint32_t)(32 - width), 0, 32));
    }
    Location *flags = top;
    if (width < 32 && offset + width < 32) {
        flags = newTemporary(4);
        append(list, OpAnd, flags, top, newConstant(0xffffffffu << (32 - width), 0, 32));
    }
    setFlagsFrom(list, flags);
    append(list, OpAssign, newRegisterLocation(dest), field, nullptr);
    return 1;
}

// The result whose flags an operation in place sets: its destination, or
// for a displacement in memory a second read there. The destination's
// address temporary then serves the store alone and is folded into it, so
// that the stack slot it names (an argument changed in place) is seen.
Location *m68k::resultForFlags(MicroOpList &list, const MicroOp *op, const char *operand, int width)
{
    bool displaced = op->dest && (op->dest->flags & LocInMemory) && operand && !strchr(operand, '+') &&
                     operand[0] != '-' && (strchr(operand, '@') || strchr(operand, '('));
    return displaced ? atWidth(parseOperand(list, operand, 32, 1, 0), width) : op->dest;
}

int m68k::liftRow(MicroOpList &list, const M68kLiftRow &row, InsnInfo &info)
{
    const char *op0 = info.operands[0] ? info.operands[0] : "";
    const char *op1 = info.operands[0] && info.operands[1] ? info.operands[1] : nullptr;
    int w = row.width;
    MicroOp *op;
    bool flagsFromResult = false;
    int first = 0;
    Location *extendFrom = nullptr;
    bool setsFlags;
    switch (row.liftClass) {
    case 21: case 23: case 25: case 71:
        if (!op1)
            return 0;
        if (row.liftClass == 25 && row.noFlags) {
            // movea.w: the word sign-extended into the whole address
            // register; the flags stay.
            int an = parseM68kRegister(op1);
            bool predecrement = op0[0] == '-' && op0[1] == '(';
            Location *word = an >= 8 && an <= 15 && !predecrement ? wordOperand(list, op0, true)
                                                                   : nullptr;
            if (!word)
                return 0;
            append(list, OpAssign, newRegisterLocation(an), word, nullptr);
            applySteps(list, 16, false);
            return 1;
        }
        if (w < 32 && !row.noFlags && parseM68kRegister(op1) >= 0 && parseM68kRegister(op1) < 8 &&
            !strchr(op1, '('))
            return liftNarrowMove(list, op0, op1, w);
        op = newMicroOp(OpAssign, w);
        op->flagMask = 15;
        // A move onto the stack pushes the value of its source (pea
        // pushes an address).
        if (strcmp(op1, "%sp@-") == 0 || strcmp(op1, "-(a7)") == 0) {
            op->op = OpPush;
            op->dest = parseOperand(list, op0, 32, 1, 0);
        } else if (strcmp(op0, "%sp@+") == 0 || strcmp(op0, "(a7)+") == 0) {
            op->op = OpPop;
            op->dest = parseOperand(list, op1, 32, 1, 0);
        } else {
            op->dest = atWidth(parseOperand(list, op1, 32, 1, 0), w);
            op->src1 = atWidth(parseOperand(list, op0, 32, 1, 0), w);
            // A move sets N and Z from the value moved, movea none.
            flagsFromResult = !row.noFlags;
        }
        break;
    case 29:   // lea: the address itself
        if (!op1)
            return 0;
        op = newMicroOp(OpAssign, 32);
        op->dest = parseOperand(list, op1, 32, 1, 0);
        op->src1 = parseOperand(list, op0, 32, 0, 0);
        break;
    case 30: {
        // clr.b and clr.w of a data register clear only its low byte or
        // word; clr sets the flags of a zero.
        Location *zero = newConstant(0, 0, 32);
        if (w < 32 && writeLow(list, op0, zero, w)) {
            setFlagsFrom(list, newConstant(0, 0, 32));
            return 1;
        }
        op = newMicroOp(OpAssign, w);
        op->dest = atWidth(parseOperand(list, op0, 32, 1, 0), w);
        op->src1 = zero;
        flagsFromResult = true;
        break;
    }
    case 40:   // pea pushes the address itself
        op = newMicroOp(OpPush, w);
        op->dest = parseOperand(list, op0, 32, 0, 0);
        // The push moves the stack by the four bytes of an address, which
        // the pushed location's size gives; a constant address (pea 2.w)
        // carries its width in bits instead.
        if (op->dest && op->dest->size != 4)
            op->dest = copyWithSize(locationPool, op->dest, 4);
        break;
    case 41: case 42:
        return liftExtend(list, row, op0);
    case 43:
        return op1 ? liftMovem(list, op0, op1) : 0;
    case 140: case 141:
        return liftExchange(list, row, op0, op1);
    case 108:
        return liftBitTest(list, op0, op1);
    case 111: case 112:
        return liftRotate(list, op0, op1, w, row.liftClass == 111);
    case 150: case 151:
        return liftFieldExtract(list, op0, op1, row.liftClass == 151);
    case 32: case 34:
        return liftUnary(list, row, op0);
    case 130:
        return liftSet(list, info, op0);
    case 37: case 50:
        return liftFrame(list, op0, op1);
    case 51:
        return liftFrame(list, op0, nullptr);
    case 44: case 80:
        if (row.liftClass == 80 && !op1)
            return 0;
        // cmp src,dst compares dst with src: the flags are those of dst - src.
        op = newMicroOp(OpCompare, w);
        op->flagMask = 15;
        op->dest = parseOperand(list, "sr", 32, 1, 0);
        first = list.count();
        if (row.liftClass == 44) {
            op->src1 = comparedOperand(list, op0, w);
            op->src2 = newConstant(0, 0, w);
        } else {
            op->src1 = comparedOperand(list, op1, w);
            op->src2 = comparedOperand(list, op0, w);
        }
        if (!op->src1 || !op->src2) {
            while (list.count() > first)   // the other operand's extension
                list.ops.erase(list.count() - 1);
            return 0;
        }
        break;
    case 120:
        return liftDivide(list, info, op0, op1);
    case 47: {
        if (!op1)
            return 0;
        // The extension word's size bit tells the 64-bit product dh:dl from
        // the 32-bit one, for which the disassembler also prints the
        // unused dh when it differs from dl.
        const char *colon = strchr(op1, ':');
        if (colon && (info.bytes[2] & 0x04))
            return liftLongMultiply(list, info, op0, op1);
        if (colon)
            op1 = colon + 1;
        op = newMicroOp(OpMul, w);
        op->flagMask = 15;
        op->dest = parseOperand(list, op1, 32, 1, 0);
        op->src1 = parseOperand(list, op1, 32, 1, 0);
        op->src2 = parseOperand(list, op0, 32, 1, 0);
        flagsFromResult = true;
        break;
    }
    case 79: case 92:
        return liftExtended(list, row, op0, op1);
    case 48: case 65: case 69: case 72: case 73: case 77: case 82: case 84:
    case 85: case 90: case 91: case 105: case 106: case 107:
        // A memory shift prints one operand: nothing is lifted for it.
        if (!op1)
            return 0;
        if (row.liftClass == 85)
            return liftWordMultiply(list, info, op0, op1);
        if (w < 32 && parseM68kRegister(op1) >= 0 && parseM68kRegister(op1) < 8 &&
            !strchr(op1, '('))
            return liftNarrowBinary(list, row, op0, op1);
        // addq and subq into an address register leave the flags alone,
        // as adda and suba do.
        setsFlags = !row.noFlags && !((row.liftClass == 65 || row.liftClass == 69) &&
                                      parseM68kRegister(op1) >= 8 && parseM68kRegister(op1) <= 15);
        op = newMicroOp(row.op, w);
        op->flagMask = setsFlags ? 15 : 0;
        op->dest = atWidth(parseOperand(list, op1, 32, 1, 0), w);
        op->src1 = atWidth(parseOperand(list, op1, 32, 1, 0), w);
        op->src2 = atWidth(parseOperand(list, op0, 32, 1, 0), w);
        extendFrom = extendSource(list, row, op0, op1);
        // A subtraction's flags are those of comparing its operands; any
        // other operation's those of its result compared with 0.
        if (setsFlags && (row.liftClass == 69 || row.liftClass == 77)) {
            MicroOp *compare = newMicroOp(OpCompare, w);
            compare->flagMask = 15;
            compare->dest = parseOperand(list, "sr", 32, 1, 0);
            compare->src1 = op->src1;
            compare->src2 = op->src2;
            list.append(compare);
        } else {
            flagsFromResult = setsFlags;
        }
        break;
    case 59:
        op = newMicroOp(OpReturn, 32);
        break;
    case 63: case 64:
        // A call or jump goes to its operand's effective address: a known
        // address, or the one a register or an indexed form computes
        // ("jsr (a0)" calls a0, not the long word at a0).
        op = newMicroOp(row.liftClass == 63 ? OpCall : OpGoto, w);
        info.flags &= ~InsnTargetKnown;
        info.target.setValue(0);
        parseM68kTarget(info);
        if (info.flags & InsnTargetKnown)
            op->dest = newConstant((uint32_t)info.target.value(), 0, 32);
        else
            op->dest = parseOperand(list, op0, 32, 0, 0);
        break;
    case 67: {
        if (!op1)
            return 0;
        MicroOp *sub = newMicroOp(OpSub, w);
        sub->flagMask = 15;
        sub->dest = parseOperand(list, op0, w, 1, 0);
        sub->src1 = parseOperand(list, op0, w, 0, 0);
        sub->src2 = newConstant(1, 0, w);
        list.append(sub);
        MicroOp *cmp = newMicroOp(OpCompare, w);
        cmp->flagMask = 15;
        cmp->dest = parseOperand(list, "sr", 32, 1, 0);
        cmp->src1 = parseOperand(list, op0, w, 1, 0);
        cmp->src2 = newConstant(0xFFFFFFFFu, 0xFFFFFFFFu, w);
        list.append(cmp);
        // dbra loops back until the counter has passed zero to -1.
        op = newMicroOp(OpIfGoto, w);
        op->dest = newConstant(OpNe, 0, 0);
        op->src1 = newConstant(dbraTargetOf(info), 0, 32);
        op->src2 = parseOperand(list, "sr", 32, 1, 0);
        break;
    }
    case 99: case 100: case 101: case 102: case 103: case 104: {
        // A branch without a relation (bvc, bvs) cannot become a
        // condition: it is not lifted.
        const M68kBranchRow *match = branchRowOf(info.mnemonic);
        if (!match)
            return 0;
        op = newMicroOp(OpIfGoto, w);
        info.flags &= ~InsnTargetKnown;
        info.target.setValue(0);
        parseM68kTarget(info);
        op->src1 = newConstant((uint32_t)info.target.value(), 0, 32);
        op->dest = newConstant((uint32_t)match->relation, 0, 0);
        op->compare = (uint8_t)branchCompareKind(info.mnemonic);
        op->src2 = parseOperand(list, "sr", 32, 1, 0);
        break;
    }
    default:
        return 0;
    }
    applySteps(list, w, true);
    list.append(op);
    // A store's flags are those of the value stored, read from a register
    // source, so that the store's address is not taken a second time.
    bool store = op->dest && (op->dest->flags & LocInMemory) && op->src1 &&
                 op->src1->kind == LocRegister && !(op->src1->flags & LocInMemory);
    if (flagsFromResult && store && w < 32)
        setFlagsFrom(list, signExtended(*this, list, newRegisterLocation(op->src1->reg), w));
    else if (flagsFromResult)
        setFlagsFrom(list, store ? newRegisterLocation(op->src1->reg) : resultForFlags(list, op, op1, w));
    if (extendFrom)
        setExtend(list, row, op1, extendFrom);
    applySteps(list, w, false);
    return 1;
}

// Whether an addx or subx reads the extend bit that this instruction sets:
// one of the next few instructions, with no transfer of control and no
// other instruction that sets the bit before it. Only then is the bit
// written: the engine takes a procedure's last register writes for its
// results, so an extend bit written after every sum would hide them.
bool m68k::extendReadNext()
{
    static const char *const setters[] = {"add", "sub", "neg", "as", "ls", "rox", nullptr};
    const uint8_t *bytes = liftInfo->bytes;
    int at = liftList->length;
    for (int n = 0; n < 4 && at > 0 && at + 2 <= liftBytes; n++) {
        InsnInfo next;
        next.clear();
        Address address = liftList->address.plus((uint64_t)at);
        int length = disassemble(bytes + at, &address, next.text, 127, liftBytes - at);
        next.splitMnemonic();
        const char *m = next.mnemonic;
        if (strncmp(m, "addx", 4) == 0 || strncmp(m, "subx", 4) == 0)
            return true;
        if (classifyM68kCall(next) || classifyM68kJump(next) || classifyM68kReturn(next))
            return false;
        for (int i = 0; setters[i]; i++)
            if (strncmp(m, setters[i], strlen(setters[i])) == 0)
                return false;
        at += length;
    }
    return false;
}

// The extend bit is the carry out of add, addq and addi, the borrow of sub,
// subq and subi, and the last bit shifted out by a shift of a constant
// count, each on long words into a data register or memory. What the
// instruction's result is compared with to find it (the old value where
// the result overwrites it); null for the instructions that leave the bit
// alone or whose bit is not modelled (narrow widths, counts in a register).
Location *m68k::extendSource(MicroOpList &list, const M68kLiftRow &row, const char *op0,
                             const char *op1)
{
    int dest = parseM68kRegister(op1);
    if (row.width != 32 || row.noFlags || (dest >= 8 && dest <= 15) || !extendReadNext())
        return nullptr;
    switch (row.liftClass) {
    case 69: case 77:
        // The borrow is read from the comparison made before.
        return newRegisterLocation(17);
    case 65: case 90: case 105: case 106: case 107:
        break;
    default:
        return nullptr;
    }
    bool shift = row.liftClass >= 105;
    if (shift && op0[0] != '#')
        return nullptr;
    if (dest < 0 || dest > 7) {
        // Memory: the carry of a sum is also found against its addend.
        return shift ? nullptr : parseOperand(list, op0, 32, 1, 0);
    }
    Location *old = newTemporary(4);
    append(list, OpAssign, old, newRegisterLocation(dest), nullptr);
    return old;
}

void m68k::setExtend(MicroOpList &list, const M68kLiftRow &row, const char *op1, Location *from)
{
    Location *x = newRegisterLocation(18);
    if (row.liftClass == 69 || row.liftClass == 77) {
        MicroOp *borrow = newMicroOp(OpLt, 32);
        borrow->dest = x;
        borrow->src1 = from;
        borrow->src2 = newConstant(0, 0, 32);
        borrow->compare = CompareUnsigned;
        list.append(borrow);
        return;
    }
    if (row.liftClass == 65 || row.liftClass == 90) {
        // A sum below either addend wrapped around.
        appendUnsignedRelation(list, 32, OpLt, x, parseOperand(list, op1, 32, 1, 0), from);
        return;
    }
    long count = 0;
    readDecimal(liftInfo->operands[0] + 1, count);
    if (count < 1 || count > 32)
        return;
    Location *bit = newTemporary(4);
    bool left = row.liftClass == 106;
    append(list, OpShr, bit, from, newConstant((uint32_t)(left ? 32 - count : count - 1), 0, 32));
    append(list, OpAnd, x, bit, newConstant(1, 0, 32));
}

// addx and subx between data registers: dx + dy + X and dx - dy - X, worked
// out on 64 bits so that the carry or borrow out becomes the new extend
// bit. The flags are those of the result. The memory forms are not lifted.
int m68k::liftExtended(MicroOpList &list, const M68kLiftRow &row, const char *op0, const char *op1)
{
    int dy = parseM68kRegister(op0), dx = op1 ? parseM68kRegister(op1) : -1;
    if (row.width != 32 || dy < 0 || dy > 7 || dx < 0 || dx > 7)
        return 0;
    int code = row.liftClass == 92 ? OpAdd : OpSub;
    if (dx == dy && code == OpSub) {
        // subx dn,dn: 0 or -1 by the extend bit, which stays as it was.
        append(list, OpSub, newRegisterLocation(dx), newConstant(0, 0, 32), newRegisterLocation(18));
        setFlagsFrom(list, newRegisterLocation(dx));
        return 1;
    }
    Location *left = appendWidened(list, newRegisterLocation(dx), false);
    Location *right = appendWidened(list, newRegisterLocation(dy), false);
    Location *partial = newTemporary(8), *total = newTemporary(8), *high = newTemporary(8);
    appendSized(list, code, 8, partial, left, right);
    appendSized(list, code, 8, total, partial, newRegisterLocation(18));
    appendSized(list, OpShr, 8, high, total, newConstant(32, 0, 64));
    appendSized(list, OpAnd, 8, newRegisterLocation(18), high, newConstant(1, 0, 64));
    append(list, OpAssign, newRegisterLocation(dx), total, nullptr);
    setFlagsFrom(list, newRegisterLocation(dx));
    return 1;
}
