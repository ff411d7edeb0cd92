#include "processors/ppc/PPCLifter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/ppc/PPCProcessor.h"

// Loads carry the unsigned mark (0x100) in their width word; the transfer
// itself tells a zero-filling load by its name (lbz, lhz).
static const PpcLiftRow liftTable[] = {
    {"lwz", OpAssign, 0x120},  {"lhz", OpAssign, 0x110},  {"lbz", OpAssign, 0x108},
    {"lwzx", OpAssign, 0x120}, {"lhzx", OpAssign, 0x110}, {"lbzx", OpAssign, 0x108},
    {"lis", OpAssign, 32},     {"li", OpAssign, 32},      {"mr", OpAssign, 32},
    {"mfspr", OpAssign, 32},   {"mtspr", OpAssign, 32},   {"stb", OpAssign, 8},
    {"sth", OpAssign, 16},     {"stw", OpAssign, 32},     {"stbx", OpAssign, 8},
    {"sthx", OpAssign, 16},    {"stx", OpAssign, 32},     {"lmw", OpAssign, 32},
    {"lm", OpAssign, 32},      {"stmw", OpAssign, 32},    {"stm", OpAssign, 32},
    {"lwzu", OpAssign, 32},    {"extsb", OpAssign, 8},    {"extsh", OpAssign, 16},
    {"add", OpAdd, 32},        {"addi", OpAdd, 32},       {"addis", OpAdd, 32},
    {"add.", OpAdd, 32},       {"addi.", OpAdd, 32},
    {"addic.", OpAdd, 32},     {"mr.", OpAssign, 32},
    {"subf", OpSub, 32},       {"mullw", OpMul, 32},      {"mulhw", OpMul, 0x220},   {"mulhwu", OpMul, 0x320},      {"lha", OpAssign, 16},      {"mulli", OpMul, 32},
    {"divw", OpDiv, 32},       {"divwu", OpDiv, 0x120},   {"and.", OpAnd, 32},
    {"andi.", OpAnd, 32},      {"and", OpAnd, 32},        {"andi", OpAnd, 32},
    {"or.", OpOr, 32},         {"ori.", OpOr, 0x120},     {"or", OpOr, 32},
    {"ori", OpOr, 0x120},      {"xor.", OpXor, 32},       {"xor", OpXor, 32},
    {"xori", OpXor, 0x120},    {"oris", OpOr, 0x120},     {"xoris", OpXor, 0x120},
    {"andis.", OpAnd, 32},
    {"not.", OpComplement, 32}, {"neg.", OpComplement, 32}, {"not", OpComplement, 32},
    {"neg", OpComplement, 32}, {"sraw", OpAsr, 32},       {"srawi", OpAsr, 32},
    {"slw", OpShl, 32},        {"rlwinm", OpShl, 32},     {"srw", OpShr, 32},
    {"cmpw", OpCompare, 32},   {"cmplw", OpCompare, 0x120}, {"cmpl", OpCompare, 0x120},
    {"cmpwi", OpCompare, 32},  {"cmpi", OpCompare, 32},   {"cmpli", OpCompare, 0x120},
    {"cmplwi", OpCompare, 0x120}, {"cmp", OpCompare, 32},
    {"bc", OpIfGoto, 0},       {"beq", OpIfGoto, 0},      {"bne", OpIfGoto, 0},
    {"bge", OpIfGoto, 0},      {"ble", OpIfGoto, 0},      {"bgt", OpIfGoto, 0},
    {"blt", OpIfGoto, 0},      {"bctr", OpGoto, 0},       {"b", OpGoto, 0},
    {"bl", OpCall, 0},         {"blr", OpReturn, 0},      {"stwu", OpEnterFrame, 32},
    {"crclr", OpNop, 0},       {"nop", OpNop, 0},         {nullptr, 0, 0},
};

// The flags every arithmetic compare updates.
enum { CompareFlags = 15 };

const PpcLiftRow *findPpcLiftRow(const char *mnemonic)
{
    if (!mnemonic)
        return nullptr;
    for (const PpcLiftRow *row = liftTable; row->mnemonic; row++)
        if (strcmp(row->mnemonic, mnemonic) == 0)
            return row;
    return nullptr;
}

int ppcRegisterNumber(const char *text)
{
    if (strcmp(text, "ctr") == 0)
        return PpcRegCtr;
    if (strcmp(text, "lr") == 0)
        return PpcRegLr;
    return (int)strtol(text, nullptr, 10);
}

// ---- Makers -----------------------------------------------------------------

// The register list is filled the first time a register location is made.
Location *PPCLifter::reg(int number)
{
    if (cpu.registers.count() == 0)
        cpu.buildRegisters(cpu.registers);
    return cpu.newRegister(number, 4);
}

Location *PPCLifter::constant(int64_t value, int size)
{
    return cpu.newConstant(value, size);
}

Location *PPCLifter::temporary(int size)
{
    return cpu.newTemporary(size);
}

Location *PPCLifter::memory(const Location *address, int size)
{
    return cpu.newMemory(address, size);
}

Location *PPCLifter::expression(const char *text, int size)
{
    return cpu.newExpression(text, size);
}

MicroOp *PPCLifter::make(int code, int size, Location *dest, Location *src1, Location *src2,
                         int mask)
{
    return cpu.newMicroOp(code, size, dest, src1, src2, mask);
}

// ---- Operand parser ------------------------------------------------------------

// Registers ("r3", "lr", "ctr"), numbers ("-0x10", "8"), memory
// ("8(r1)", "(r9)"); anything else is an expression named by its text.
Location *PPCLifter::parseOperand(const char *text, int size)
{
    if (!text)
        text = "";
    const char *t = text + strspn(text, " \t");
    if (*t == 'r') {
        const char *digits = t + 1;
        size_t n = strspn(digits, "0123456789");
        if (n > 0 && n < 3 && digits[n] == 0)
            return reg(ppcRegisterNumber(std::string(digits, n).c_str()));
        t = digits + n;
    }
    if (strcmp(t, "lr") == 0 || strcmp(t, "ctr") == 0)
        return reg(ppcRegisterNumber(t));

    Location *displacement = nullptr;
    const char *p = t;
    bool negative = *p == '-';
    if (negative)
        p++;
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2]);
    if (hex || isdigit((unsigned char)*p)) {
        char *end;
        int64_t value = (int64_t)strtoull(hex ? p + 2 : p, &end, hex ? 16 : 10);
        if (negative)
            value = -value;
        if (*end == 0)
            return constant(value, 32);
        p = end + strspn(end, " \t");
        if (*p != '(')
            return expression(text, size);
        if (value != 0)
            displacement = constant(value, 32);
    } else if (*t == '(') {
        p = t;
    } else {
        return expression(text, size);
    }

    // A memory operand: the address is displacement plus the inner operand.
    int depth = 0;
    const char *inner = p + 1, *close = inner;
    for (; *close; close++) {
        if (*close == '(')
            depth++;
        else if (*close == ')' && depth-- == 0)
            break;
    }
    std::string innerText(inner, (size_t)(close - inner));
    // The address is a full word whatever the width of the access.
    Location *address = temporary(4);
    Location *base = parseOperand(innerText.c_str(), 4);
    // Base first: the frame analysis reads "r1 + d" as a stack slot.
    list.append(make(OpAdd, 32, address, base, displacement ? displacement : constant(0, 32)));
    return memory(address, size);
}

// ---- Driver ------------------------------------------------------------------

// The number after "(r" in a memory operand, or -1.
static int baseRegisterOf(const char *operand)
{
    const char *at = strstr(operand, "(r");
    return at ? (int)strtol(at + 2, nullptr, 10) : -1;
}

static int comparisonOfKind(int kind)
{
    switch (kind) {
    case 2: return OpEq;
    case 3: return OpNe;
    case 4: return OpGt;
    case 5: return OpLt;
    case 6: return OpGe;
    default: return OpLe;
    }
}

int PPCLifter::lift(const uint8_t *bytes, int count)
{
    list.lifted = 0;
    list.length = 4;
    InsnInfo insn;
    insn.clear();
    insn.address = list.address;
    if (bytes && count > 0)
        memcpy(insn.bytes, bytes, count < 60 ? count : 60);
    cpu.disassemble(insn.bytes, &insn.address, insn.text, 127, count < 60 ? count : 60);
    insn.splitOperands();
    int ops = list.count();
    if (!liftText(insn)) {
        // Nothing half-made stays behind: drop what the parser appended.
        while (list.count() > ops)
            list.ops.erase(list.count() - 1);
        return 0;
    }
    list.lifted = 1;
    return 1;
}

// The rlwinm mask from bit MB to bit ME, bit 0 being the most significant;
// MB past ME wraps around.
static uint32_t rotateMask(int mb, int me)
{
    uint32_t from = 0xffffffffu >> mb;
    uint32_t to = 0xffffffffu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}

// rlwinm rA,rS,SH,MB,ME: rS rotated left by SH, then masked. The common
// shifts and masks lift to their plain forms; any other rotation to both
// halves of the rotation or-ed together.
void PPCLifter::liftRotate(Location *dest, Location *source, int shift, int mb, int me)
{
    uint32_t mask = rotateMask(mb & 31, me & 31);
    shift &= 31;
    uint32_t fromLeft = shift ? 0xffffffffu << shift : 0xffffffffu;
    uint32_t fromRight = shift ? ~fromLeft : 0;
    if (shift == 0) {
        if (mask == 0xffffffffu)
            list.append(make(OpAssign, 32, dest, source));
        else
            list.append(make(OpAnd, 32, dest, source, constant(mask, 32)));
        return;
    }
    if ((mask & fromRight) == 0) {
        if (mask == fromLeft) {
            list.append(make(OpShl, 32, dest, source, constant(shift, 32)));
            return;
        }
        Location *shifted = temporary(4);
        list.append(make(OpShl, 32, shifted, source, constant(shift, 32)));
        list.append(make(OpAnd, 32, dest, shifted, constant(mask, 32)));
        return;
    }
    if ((mask & fromLeft) == 0) {
        if (mask == fromRight) {
            list.append(make(OpShr, 32, dest, source, constant(32 - shift, 32)));
            return;
        }
        Location *shifted = temporary(4);
        list.append(make(OpShr, 32, shifted, source, constant(32 - shift, 32)));
        list.append(make(OpAnd, 32, dest, shifted, constant(mask, 32)));
        return;
    }
    Location *left = temporary(4), *right = temporary(4);
    list.append(make(OpShl, 32, left, source, constant(shift, 32)));
    list.append(make(OpShr, 32, right, source, constant(32 - shift, 32)));
    if (mask == 0xffffffffu) {
        list.append(make(OpOr, 32, dest, left, right));
        return;
    }
    Location *rotated = temporary(4);
    list.append(make(OpOr, 32, rotated, left, right));
    list.append(make(OpAnd, 32, dest, rotated, constant(mask, 32)));
}

// The indexed transfers (lwzx rD,rA,rB and the like) address rA + rB, where
// r0 as the base reads as 0; the byte width comes from the mnemonic's
// letter after "l" or "st".
static int indexedWidth(const char *m)
{
    const char *kind = m[0] == 'l' ? m + 1 : m + 2;
    switch (kind[0]) {
    case 'b': return 8;
    case 'h': return 16;
    case 'w': return 32;
    default: return 0;
    }
}

// A move of width bits into a register. A narrow assign extends the sign
// of what it reads, as lha and extsb do; lbz and lhz (and their indexed and
// update forms) clear the register's upper bits instead, so their value
// goes through a mask.
void PPCLifter::appendLoad(const char *m, int width, Location *value, Location *source)
{
    bool zeroFill = m[0] == 'l' && (m[1] == 'b' || m[1] == 'h') && m[2] == 'z';
    if (!zeroFill || width >= 32) {
        list.append(make(OpAssign, width, value, source));
        return;
    }
    Location *narrow = temporary(width / 8);
    list.append(make(OpAssign, width, narrow, source));
    list.append(make(OpAnd, 32, value, narrow, constant(width == 8 ? 0xff : 0xffff, 32)));
}

// The index of the mnemonic in a null-ended list of names, or -1.
static int indexOfName(const char *const *names, const char *m)
{
    for (int i = 0; names[i]; i++)
        if (strcmp(names[i], m) == 0)
            return i;
    return -1;
}

static bool isIndexedTransfer(const char *m)
{
    static const char *const names[] = {"lwzx", "lhzx", "lhax", "lbzx", "stwx", "sthx", "stbx",
                                        nullptr};
    return indexOfName(names, m) >= 0;
}

// The transfers with update (lwzu rD,d(rA)): the access at rA + d, after
// which rA holds that address.
static bool isUpdateTransfer(const char *m)
{
    static const char *const names[] = {"lwzu", "lhzu", "lhau", "lbzu", "stwu", "sthu", "stbu",
                                        nullptr};
    return indexOfName(names, m) >= 0;
}

// The move to or from a special register, written with its own name.
static int specialMoveRegister(const char *m, bool &toSpecial)
{
    static const struct {
        const char *name;
        int reg;
        bool to;
    } moves[] = {{"mflr", PpcRegLr, false}, {"mtlr", PpcRegLr, true},
                 {"mfctr", PpcRegCtr, false}, {"mtctr", PpcRegCtr, true}};
    for (const auto &move : moves)
        if (strcmp(move.name, m) == 0) {
            toSpecial = move.to;
            return move.reg;
        }
    return -1;
}

// ca = 1 when the unsigned comparison of left and right holds.
void PPCLifter::setCarry(Location *left, int relation, Location *right)
{
    cpu.appendUnsignedRelation(list, 32, relation, reg(PpcRegCa), left, right);
}

// The carrying adds and subtracts, which set or read the carry bit ca:
// addc and addic (rA + x, carry when the sum wraps), subfc and subfic
// (x - rA, carry when nothing is borrowed), adde, addze, addme, subfe,
// subfze (the same with ca added in). Their record forms are left alone.
// 1 when lifted, -1 when the mnemonic is none of them.
int PPCLifter::liftCarrying(InsnInfo &insn)
{
    static const char *const names[] = {"addc", "addic", "subfc", "subfic", "adde", "addze",
                                        "addme", "subfe", "subfze", nullptr};
    // The recording forms ("addze.") set cr0 from the result as well.
    char plain[16];
    snprintf(plain, sizeof plain, "%s", insn.mnemonic);
    size_t length = strlen(plain);
    bool records = length > 1 && plain[length - 1] == '.';
    if (records)
        plain[length - 1] = 0;
    int which = indexOfName(names, plain);
    if (which < 0)
        return -1;
    const char *op0 = insn.operands[0], *op1 = op0 ? insn.operands[1] : nullptr;
    const char *op2 = op1 ? insn.operands[2] : nullptr;
    bool oneSource = which == 5 || which == 6 || which == 8;
    if (!op1 || (!oneSource && !op2))
        return 0;
    Location *a = temporary(4);
    list.append(make(OpAssign, 32, a, parseOperand(op1, 4)));
    Location *b = oneSource ? nullptr : temporary(4);
    if (b)
        list.append(make(OpAssign, 32, b, parseOperand(op2, 4)));
    Location *dest = parseOperand(op0, 4);
    switch (which) {
    case 0: case 1:   // rA + b, carry when the sum is below rA
        list.append(make(OpAdd, 32, dest, a, b));
        setCarry(parseOperand(op0, 4), OpLt, a);
        break;
    case 2: case 3:   // b - rA, carry when b >= rA
        list.append(make(OpSub, 32, dest, b, a));
        setCarry(b, OpGe, a);
        break;
    case 4: {         // rA + rB + ca
        Location *sum = temporary(4);
        list.append(make(OpAdd, 32, sum, a, b));
        list.append(make(OpAdd, 32, dest, sum, reg(PpcRegCa)));
        break;
    }
    case 5:           // rA + ca
        list.append(make(OpAdd, 32, dest, a, reg(PpcRegCa)));
        break;
    case 6: {         // rA + ca - 1
        Location *sum = temporary(4);
        list.append(make(OpAdd, 32, sum, a, reg(PpcRegCa)));
        list.append(make(OpAdd, 32, dest, sum, constant(-1, 32)));
        break;
    }
    case 7: {         // ~rA + rB + ca
        Location *inverted = temporary(4), *sum = temporary(4);
        list.append(make(OpComplement, 32, inverted, a));
        list.append(make(OpAdd, 32, sum, inverted, b));
        list.append(make(OpAdd, 32, dest, sum, reg(PpcRegCa)));
        break;
    }
    default: {        // ~rA + ca
        Location *inverted = temporary(4);
        list.append(make(OpComplement, 32, inverted, a));
        list.append(make(OpAdd, 32, dest, inverted, reg(PpcRegCa)));
        break;
    }
    }
    if (records)
        list.append(make(OpCompare, 32, reg(PpcRegFlags), parseOperand(op0, 4), constant(0, 32),
                         CompareFlags));
    return 1;
}

// srawi rA,rS,n: the arithmetic shift, and the carry the machine sets when
// a negative value shifts out 1-bits, so that the "addze" after it rounds
// the quotient of a signed division by 2^n toward zero as C does.
int PPCLifter::liftShiftRightAlgebraic(InsnInfo &insn)
{
    const char *op0 = insn.operands[0], *op1 = op0 ? insn.operands[1] : nullptr;
    const char *op2 = op1 ? insn.operands[2] : nullptr;
    if (!op2)
        return 0;
    int64_t amount = strtol(op2, nullptr, 0) & 31;
    Location *value = temporary(4);
    list.append(make(OpAssign, 32, value, parseOperand(op1, 4)));
    Location *sign = temporary(4), *lost = temporary(4), *anyLost = temporary(4);
    list.append(make(OpShr, 32, sign, value, constant(31, 32)));
    list.append(make(OpAnd, 32, lost, value, constant(((int64_t)1 << amount) - 1, 32)));
    list.append(make(OpNe, 32, anyLost, lost, constant(0, 32)));
    list.append(make(OpAnd, 32, reg(PpcRegCa), sign, anyLost));
    list.append(make(OpAsr, 32, parseOperand(op0, 4), value, constant(amount, 32)));
    if (insn.mnemonic[5] == '.')
        list.append(make(OpCompare, 32, reg(PpcRegFlags), parseOperand(op0, 4), constant(0, 32),
                         CompareFlags));
    return 1;
}

// Instructions whose meaning the table's one-operation rows cannot carry:
// 1 when lifted, 0 when not liftable, -1 when the table decides.
int PPCLifter::liftSpecial(InsnInfo &insn)
{
    const char *m = insn.mnemonic;
    const char *op0 = insn.operands[0], *op1 = op0 ? insn.operands[1] : nullptr;
    const char *op2 = op1 ? insn.operands[2] : nullptr;
    const char *op3 = op2 ? insn.operands[3] : nullptr;
    const char *op4 = op3 ? insn.operands[4] : nullptr;
    if (strcmp(m, "subf") == 0 || strcmp(m, "subf.") == 0) {
        // subf rD,rA,rB computes rB - rA.
        if (!op2)
            return 0;
        Location *dest = parseOperand(op0, 4);
        Location *subtrahend = parseOperand(op1, 4);
        list.append(make(OpSub, 32, dest, parseOperand(op2, 4), subtrahend));
        if (m[4] == '.')
            list.append(make(OpCompare, 32, reg(PpcRegFlags), parseOperand(op0, 4),
                             constant(0, 32), CompareFlags));
        return 1;
    }
    int carried = liftCarrying(insn);
    if (carried >= 0)
        return carried;
    if (strcmp(m, "srawi") == 0 || strcmp(m, "srawi.") == 0)
        return liftShiftRightAlgebraic(insn);
    if (strcmp(m, "cntlzw") == 0 || strcmp(m, "cntlzw.") == 0) {
        if (!op1)
            return 0;
        cpu.appendCountLeadingZeros(list, parseOperand(op0, 4), parseOperand(op1, 4));
        if (m[6] == '.')
            list.append(make(OpCompare, 32, reg(PpcRegFlags), parseOperand(op0, 4),
                             constant(0, 32), CompareFlags));
        return 1;
    }
    if (strcmp(m, "neg") == 0) {
        if (!op1)
            return 0;
        Location *dest = parseOperand(op0, 4);
        list.append(make(OpSub, 32, dest, constant(0, 32), parseOperand(op1, 4)));
        return 1;
    }
    if (strcmp(m, "nor") == 0) {
        if (!op2)
            return 0;
        Location *dest = parseOperand(op0, 4);
        if (strcmp(op1, op2) == 0) {
            list.append(make(OpComplement, 32, dest, parseOperand(op1, 4)));
            return 1;
        }
        Location *both = temporary(4);
        list.append(make(OpOr, 32, both, parseOperand(op1, 4), parseOperand(op2, 4)));
        list.append(make(OpComplement, 32, dest, both));
        return 1;
    }
    if (strcmp(m, "extsb") == 0 || strcmp(m, "extsh") == 0) {
        // Sign extension of the low byte or halfword: up to the top, then
        // an arithmetic shift back down.
        if (!op1)
            return 0;
        int shift = m[4] == 'b' ? 24 : 16;
        Location *shifted = temporary(4);
        list.append(make(OpShl, 32, shifted, parseOperand(op1, 4), constant(shift, 32)));
        list.append(make(OpAsr, 32, parseOperand(op0, 4), shifted, constant(shift, 32)));
        return 1;
    }
    if (strcmp(m, "rlwinm") == 0 || strcmp(m, "rlwinm.") == 0) {
        if (!op4)
            return 0;
        Location *dest = parseOperand(op0, 4);
        liftRotate(dest, parseOperand(op1, 4), (int)strtol(op2, nullptr, 0),
                   (int)strtol(op3, nullptr, 0), (int)strtol(op4, nullptr, 0));
        // The record form compares the result with 0.
        if (m[6] == '.')
            list.append(make(OpCompare, 32, reg(PpcRegFlags), parseOperand(op0, 4), constant(0, 32),
                             CompareFlags));
        return 1;
    }
    if (strcmp(m, "rlwimi") == 0 || strcmp(m, "rlwimi.") == 0) {
        // rlwimi rA,rS,SH,MB,ME: rS rotated left by SH replaces the bits of
        // rA inside the mask; rA keeps the others.
        if (!op4)
            return 0;
        int mb = (int)strtol(op3, nullptr, 0), me = (int)strtol(op4, nullptr, 0);
        Location *inserted = temporary(4), *kept = temporary(4);
        liftRotate(inserted, parseOperand(op1, 4), (int)strtol(op2, nullptr, 0), mb, me);
        list.append(make(OpAnd, 32, kept, parseOperand(op0, 4),
                         constant((int64_t)(uint32_t)~rotateMask(mb & 31, me & 31), 32)));
        list.append(make(OpOr, 32, parseOperand(op0, 4), inserted, kept));
        if (m[6] == '.')
            list.append(make(OpCompare, 32, reg(PpcRegFlags), parseOperand(op0, 4), constant(0, 32),
                             CompareFlags));
        return 1;
    }
    if ((strcmp(m, "crxor") == 0 || strcmp(m, "creqv") == 0) && op2 && strcmp(op0, op1) == 0 &&
        strcmp(op1, op2) == 0) {
        // Clearing or setting one condition bit (cr1's before a call of a
        // variadic function, telling it whether floating-point arguments
        // came in registers) compares no values.
        list.append(make(OpNop, 0, nullptr));
        return 1;
    }
    if (strcmp(m, "eqv") == 0) {
        // Equivalence: the complement of the exclusive or.
        if (!op2)
            return 0;
        Location *either = temporary(4);
        list.append(make(OpXor, 32, either, parseOperand(op1, 4), parseOperand(op2, 4)));
        list.append(make(OpComplement, 32, parseOperand(op0, 4), either));
        return 1;
    }
    if (isIndexedTransfer(m)) {
        if (!op2)
            return 0;
        int width = indexedWidth(m);
        Location *address = temporary(4);
        Location *base = strcmp(op1, "r0") == 0 ? constant(0, 32) : parseOperand(op1, 4);
        list.append(make(OpAdd, 32, address, base, parseOperand(op2, 4)));
        Location *value = parseOperand(op0, 4);
        Location *cell = memory(address, width / 8);
        if (m[0] == 'l')
            appendLoad(m, width, value, cell);
        else
            list.append(make(OpAssign, width, cell, value));
        return 1;
    }
    if (isUpdateTransfer(m)) {
        // stwu r1,-N(r1) allocates the frame and stores the back chain
        // into it: the stack pointer moves as any base register does.
        if (!op1)
            return -1;
        int base = baseRegisterOf(op1);
        if (base < 0)
            return 0;
        int width = indexedWidth(m);
        Location *address = temporary(4);
        list.append(make(OpAdd, 32, address, reg(base),
                         constant(strtol(op1, nullptr, 0), 32)));
        Location *value = parseOperand(op0, 4);
        Location *cell = memory(address, width / 8);
        if (m[0] == 'l')
            appendLoad(m, width, value, cell);
        else
            list.append(make(OpAssign, width, cell, value));
        // The base moves by the displacement (written out again rather than
        // copied from the address, so that r1 = r1 - N reads as an
        // allocation).
        list.append(make(OpAdd, 32, reg(base), reg(base), constant(strtol(op1, nullptr, 0), 32)));
        return 1;
    }
    bool toSpecial = false;
    int special = specialMoveRegister(m, toSpecial);
    if (special >= 0) {
        if (!op0)
            return 0;
        Location *general = parseOperand(op0, 4);
        list.append(toSpecial ? make(OpAssign, 32, reg(special), general)
                              : make(OpAssign, 32, general, reg(special)));
        return 1;
    }
    if (isPpcCounterBranch(m)) {
        Address target;
        readPpcBranchTarget(insn, findPpcBranchRow(ppcBranchTable, "b"), target);
        if (!op0 || target.value() == 0)
            return 0;
        // The count goes through a temporary: tested as ctr itself, the
        // decrement would be folded into the test and lost.
        Location *count = temporary(4);
        list.append(make(OpAdd, 32, count, reg(PpcRegCtr), constant(-1, 32)));
        list.append(make(OpAssign, 32, reg(PpcRegCtr), count));
        list.append(make(OpIfGoto, 0, constant(m[2] == 'n' ? OpNe : OpEq, 32),
                         constant((int64_t)target.value(), 32), count));
        return 1;
    }
    if (isPpcConditionalReturn(insn)) {
        // The jump's target is the return the code walker chose for it:
        // left open here, as one instruction's bytes cannot tell it.
        int condition = findPpcBranchRow(ppcConditionTable, ppcConditionOperand(insn));
        list.append(make(OpIfGoto, 0, constant(comparisonOfKind(ppcConditionTable[condition].kind), 32),
                         nullptr, reg(PpcRegFlags)));
        return 1;
    }
    if (strcmp(m, "bctrl") == 0) {
        list.append(make(OpCall, 0, reg(PpcRegCtr)));
        return 1;
    }
    return -1;
}

int PPCLifter::liftText(InsnInfo &insn)
{
    int special = liftSpecial(insn);
    if (special >= 0)
        return special;
    const PpcLiftRow *row = findPpcLiftRow(insn.mnemonic);
    if (!row)
        return 0;
    const char *op0 = insn.operands[0], *op1 = op0 ? insn.operands[1] : nullptr;
    const char *op2 = op1 ? insn.operands[2] : nullptr;
    int w = row->width & 0xff;
    const char *m = insn.mnemonic;
    switch (row->code) {
    case OpAssign: {
        // A store and a move to a special register write their second
        // operand from the first.
        bool reversed = strncmp(m, "st", 2) == 0 || strcmp(m, "mtspr") == 0;
        // Sizes of locations are in bytes; the row's width is in bits.
        Location *first = parseOperand(op0, 4);
        Location *second = parseOperand(op1, w >= 8 ? w / 8 : 4);
        if (reversed)
            list.append(make(OpAssign, w, second, first));
        else
            appendLoad(m, w, first, second);
        if (m[strlen(m) - 1] == '.')
            list.append(make(OpCompare, w, reg(PpcRegFlags), parseOperand(op0, 4),
                             constant(0, 32), CompareFlags));
        break;
    }
    case OpAdd: case OpSub: case OpMul: case OpDiv: case OpAnd: case OpOr: case OpXor:
    case OpShl: case OpShr: case OpAsr: {
        Location *dest = parseOperand(op0, 4);
        Location *src1 = parseOperand(op1, 4);
        Location *src2 = parseOperand(op2, 4);
        if (row->code == OpDiv && (row->width & 0x100))
            cpu.appendUnsignedDivide(list, OpDiv, dest, src1, src2);
        else if (row->code == OpMul && (row->width & 0x200))
            list.append(make(OpShr, 8, dest,
                             cpu.appendWideProduct(list, src1, src2, !(row->width & 0x100)),
                             constant(32, 64)));
        else
            list.append(make(row->code, w, dest, src1, src2));
        if (row->code != OpAsr && m[strlen(m) - 1] == '.')
            list.append(make(OpCompare, w, reg(PpcRegFlags), parseOperand(op0, 4),
                             constant(0, 32), CompareFlags));
        break;
    }
    case OpCompare: {
        // A condition field named first ("cmpw cr7,r9,r10") only says where
        // the result goes: the compared values follow it.
        if (op0 && strncmp(op0, "cr", 2) == 0 && op2) {
            op0 = op1;
            op1 = op2;
        }
        Location *flags = reg(PpcRegFlags);
        Location *left = parseOperand(op0, 4);
        Location *right = parseOperand(op1, 4);
        if (row->width & 0x100) {
            // The logical compares read both values as unsigned: with their
            // sign bits flipped a signed compare orders them alike.
            Location *flippedLeft = temporary(4), *flippedRight = temporary(4);
            list.append(make(OpXor, 32, flippedLeft, left, constant(INT32_MIN, 32)));
            list.append(make(OpXor, 32, flippedRight, right, constant(INT32_MIN, 32)));
            left = flippedLeft;
            right = flippedRight;
        }
        list.append(make(OpCompare, w, flags, left, right, CompareFlags));
        break;
    }
    case OpIfGoto: {
        int condition = findPpcBranchRow(ppcConditionTable, ppcConditionOperand(insn));
        if (condition < 0)
            return 0;
        Address target;
        readPpcBranchTarget(insn, condition, target);
        list.append(make(OpIfGoto, w, constant(comparisonOfKind(ppcConditionTable[condition].kind), 32),
                         constant((int64_t)target.value(), 32), reg(PpcRegFlags)));
        list.length = 4;
        break;
    }
    case OpGoto:
    case OpCall: {
        Location *target = strcmp(m, "bctr") == 0 ? reg(PpcRegCtr) : parseOperand(op0, 4);
        // "bcl 20,31,$+4" only loads the link register with the address of
        // the next instruction (the code then reads it with mflr).
        if (strcmp(m, "bl") == 0 && isNextInstruction(insn)) {
            list.append(make(OpAssign, 32, reg(PpcRegLr),
                             constant((int64_t)(insn.address.value() + 4), 32)));
            break;
        }
        list.append(make(row->code, 0, target));
        break;
    }
    case OpReturn:
        list.append(make(OpReturn, 0, nullptr));
        break;
    case OpEnterFrame: {
        Location *frame = parseOperand(op0, 4);
        Location *second;
        if (op0 && op1 && baseRegisterOf(op1) >= 0 &&
            baseRegisterOf(op1) == (int)strtol(op0 + 1, nullptr, 10))
            second = constant(strtol(op1, nullptr, 0), 32);
        else
            second = parseOperand(op1, 4);
        list.append(make(OpEnterFrame, w, frame, second));
        break;
    }
    default:
        return 0;
    }
    return 1;
}
