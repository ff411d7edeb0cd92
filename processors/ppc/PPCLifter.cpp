#include "processors/ppc/PPCLifter.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/ppc/PPCProcessor.h"

// Loads carry the unsigned mark (0x100) in their width word; the lifter
// does not read it.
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
    {"addic", OpAdd, 32},      {"add.", OpAdd, 32},       {"addi.", OpAdd, 32},
    {"subf", OpSub, 32},       {"mullw", OpMul, 32},      {"mulli", OpMul, 32},
    {"divw", OpDiv, 32},       {"divwu", OpDiv, 0x120},   {"and.", OpAnd, 32},
    {"andi.", OpAnd, 32},      {"and", OpAnd, 32},        {"andi", OpAnd, 32},
    {"or.", OpOr, 32},         {"ori.", OpOr, 0x120},     {"or", OpOr, 32},
    {"ori", OpOr, 0x120},      {"xor.", OpXor, 32},       {"xor", OpXor, 32},
    {"not.", OpComplement, 32}, {"neg.", OpComplement, 32}, {"not", OpComplement, 32},
    {"neg", OpComplement, 32}, {"sraw", OpAsr, 32},       {"srawi", OpAsr, 32},
    {"slw", OpShl, 32},        {"rlwinm", OpShl, 32},     {"srw", OpShr, 32},
    {"cmpw", OpCompare, 32},   {"cmplw", OpCompare, 0x120}, {"cmpl", OpCompare, 32},
    {"cmpwi", OpCompare, 32},  {"cmpi", OpCompare, 32},   {"cmpli", OpCompare, 32},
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
    Location *address = temporary(size);
    Location *base = parseOperand(innerText.c_str(), 4);
    list.append(make(OpAdd, size, address, displacement ? displacement : constant(0, size), base));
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

int PPCLifter::liftText(InsnInfo &insn)
{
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
        Location *first = parseOperand(op0, 32);
        Location *second = parseOperand(op1, 32);
        list.append(reversed ? make(OpAssign, w, second, first) : make(OpAssign, w, first, second));
        break;
    }
    case OpAdd: case OpSub: case OpMul: case OpDiv: case OpAnd: case OpOr: case OpXor:
    case OpShl: case OpShr: case OpAsr: {
        Location *dest = parseOperand(op0, 32);
        Location *src1 = parseOperand(op1, 32);
        Location *src2 = parseOperand(op2, 32);
        list.append(make(row->code, w, dest, src1, src2));
        if (row->code != OpAsr && m[strlen(m) - 1] == '.')
            list.append(make(OpCompare, w, reg(PpcRegFlags), parseOperand(op0, 32),
                             constant(0, 32), CompareFlags));
        break;
    }
    case OpCompare: {
        Location *flags = reg(PpcRegFlags);
        Location *left = parseOperand(op0, 32);
        list.append(make(OpCompare, w, flags, left, parseOperand(op1, 32), CompareFlags));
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
        Location *target = strcmp(m, "bctr") == 0 ? reg(PpcRegCtr) : parseOperand(op0, 32);
        list.append(make(row->code, 0, target));
        break;
    }
    case OpReturn:
        list.append(make(OpReturn, 0, nullptr));
        break;
    case OpEnterFrame: {
        Location *frame = parseOperand(op0, 32);
        Location *second;
        if (op0 && op1 && baseRegisterOf(op1) >= 0 &&
            baseRegisterOf(op1) == (int)strtol(op0 + 1, nullptr, 10))
            second = constant(strtol(op1, nullptr, 0), 32);
        else
            second = parseOperand(op1, 32);
        list.append(make(OpEnterFrame, w, frame, second));
        break;
    }
    default:
        return 0;
    }
    return 1;
}
