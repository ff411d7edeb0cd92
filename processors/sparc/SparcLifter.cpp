#include "processors/sparc/SparcLifter.h"

#include <cstring>

#include "core/Host.h"
#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/sparc/SparcDecoder.h"
#include "processors/sparc/SparcProcessor.h"

// ---- Lifting table --------------------------------------------------------

struct SparcLiftRow {
    const char *mnemonic;
    int code;
    int width;   // low byte: the operation size; 0x100 marks unsigned forms
};

enum { Unsigned = 0x100 };

static const SparcLiftRow sparcLiftTable[] = {
    {"save", 41, 32},   {"restore", 44, 32}, {"call", 37, 32},   {"ret", 38, 32},
    {"ldub", 1, 8 | Unsigned},  {"ldb", 1, 8 | Unsigned},   {"ldsb", 1, 8},
    {"lduh", 1, 16 | Unsigned}, {"ldh", 1, 16 | Unsigned},  {"ldsh", 1, 16},
    {"ld", 1, 32 | Unsigned},   {"stb", 1, 8 | Unsigned},   {"sth", 1, 16 | Unsigned},
    {"st", 1, 32 | Unsigned},   {"mov", 1, 32 | Unsigned},  {"sethi", 1, 32 | Unsigned},
    {"sll", 14, 32},    {"srl", 15, 32},     {"sra", 13, 32},    {"add", 2, 32},
    {"inc", 2, 32},     {"dec", 3, 32},      {"sub", 3, 32},     {"subcc", 3, 32},
    {"and", 7, 32},     {"or", 8, 32},       {"xor", 9, 32},     {"not", 11, 32},
    {"cmp", 26, 32},    {"tst", 26, 32},
    {"be", 35, 0},  {"bne", 35, 0}, {"bge", 35, 0}, {"bcc", 35, 0}, {"bcs", 35, 0},
    {"ble", 35, 0}, {"blu", 35, 0}, {"bleu", 35, 0}, {"bgu", 35, 0}, {"bg", 35, 0},
    {"bl", 35, 0},
    {"ba", 36, 0},      {"jmpl", 36, 0},     {"nop", 0, 0},
    {nullptr, 0, 0},
};

static const SparcLiftRow *findLiftRow(const char *mnemonic)
{
    for (const SparcLiftRow *row = sparcLiftTable; row->mnemonic; row++)
        if (strcmp(row->mnemonic, mnemonic) == 0)
            return row;
    return nullptr;
}

// ---- Location makers ------------------------------------------------------

// The register list is made on first use; SPARC registers are all four
// bytes wide.
static Location *reg(Sparc &cpu, int number)
{
    if (cpu.registers.count() == 0)
        cpu.buildRegisters(cpu.registers);
    return cpu.newRegister(number, 4);
}

// The upper half stays 0: a negative 32-bit value is not sign-extended.
static Location *constant(Sparc &cpu, uint32_t value, int size)
{
    return cpu.newConstant((int64_t)value, size);
}

static MicroOp *emit(Sparc &cpu, MicroOpList &list, int code, int size, Location *dest,
                     Location *src1 = nullptr, Location *src2 = nullptr, int mask = 0)
{
    MicroOp *op = cpu.newMicroOp(code, size, dest, src1, src2, mask);
    list.append(op);
    return op;
}

// ---- Operand parser -------------------------------------------------------

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

static bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

static bool isDecimal(char c) { return c >= '0' && c <= '9'; }

static Location *parseRest(Sparc &cpu, MicroOpList &list, char *whole, char *p, int size);

// "%name", optionally followed by "+ x" or "- x": the register's address
// arithmetic goes into a temporary whose copy is the result.
static Location *parseRegister(Sparc &cpu, MicroOpList &list, char *whole, char *p, int size)
{
    char *name = ++p;
    while (isNameChar(*p))
        p++;
    char saved = *p;
    *p = 0;
    Location *value = strcmp(name, "g0") == 0 ? constant(cpu, 0, 32)
                                              : reg(cpu, sparcRegisterNumber(name));
    *p = saved;
    if (!*p)
        return value;
    while (isBlank(*p))
        p++;
    if (*p != '+' && *p != '-')
        return parseRest(cpu, list, whole, p, size);
    int code = *p == '+' ? OpAdd : OpSub;
    Location *sum = cpu.newTemporary(size);
    // The right side's own arithmetic, if any, comes before the sum.
    Location *right = parseSparcOperand(cpu, list, p + 1, 4);
    emit(cpu, list, code, size, sum, value, right);
    Location *result = new (*cpu.locationPool) Location(*sum);
    result->size = (uint8_t)size;
    return result;
}

// "[...]": the address inside, as a memory operand of the given size.
static Location *parseMemory(Sparc &cpu, MicroOpList &list, char *p, int size)
{
    char *inside = p + 1;
    char *end = inside;
    int depth = 0;
    while (*end && !(*end == ']' && depth == 0)) {
        if (*end == '[')
            depth++;
        else if (*end == ']')
            depth--;
        end++;
    }
    char saved = *end;
    *end = 0;
    Location *address = parseSparcOperand(cpu, list, inside, 4);
    *end = saved;
    address->flags |= LocInMemory;
    address->size = (uint8_t)size;
    return address;
}

// A number, then a memory operand, then anything else as an expression.
static Location *parseRest(Sparc &cpu, MicroOpList &list, char *whole, char *p, int size)
{
    bool negative = *p == '-';
    char *digits = negative ? p + 1 : p;
    bool hex = digits[0] == '0' && digits[1] == 'x';
    if (hex || isDecimal(*digits)) {
        const char *end = digits;
        uint32_t value = (uint32_t)parseNumber(digits, &end, hex ? 16 : 10);
        if (!*end)
            return constant(cpu, negative ? 0u - value : value, 32);
        p = const_cast<char *>(end);
    }
    if (*p == '[')
        return parseMemory(cpu, list, p, size);
    return cpu.newExpression(whole, size);
}

Location *parseSparcOperand(Sparc &cpu, MicroOpList &list, char *text, int size)
{
    char *p = text;
    while (isBlank(*p))
        p++;
    if (*p == '%')
        return parseRegister(cpu, list, p, p, size);
    return parseRest(cpu, list, p, p, size);
}

// ---- Lifting --------------------------------------------------------------

// One instruction's lift: its text, its operands and the list it fills.
struct SparcLift {
    Sparc &cpu;
    MicroOpList &list;
    InsnInfo insn;

    SparcLift(Sparc &processor, MicroOpList &target) : cpu(processor), list(target) {}

    char *operand(int n) const { return insn.operands[n]; }
    int operandCount() const
    {
        int n = 0;
        while (insn.operands[n])
            n++;
        return n;
    }
    Location *parse(int n, int size = 32) { return parseSparcOperand(cpu, list, operand(n), size); }

    MicroOp *emit(int code, int size, Location *dest, Location *src1 = nullptr,
                  Location *src2 = nullptr, int mask = 0)
    {
        return ::emit(cpu, list, code, size, dest, src1, src2, mask);
    }

    // op2 ← op0 op op1. The two-operand text "n simm, rd" is the decoder's
    // form of rs1 = %g0, so it computes rd ← 0 op simm.
    bool twoSource(int code, int size, int mask = 0, Location *dest = nullptr)
    {
        if (operandCount() < 2)
            return false;
        if (!dest)
            dest = operand(2) ? parse(2) : parse(1);
        Location *left = operand(2) ? parse(0) : constant(cpu, 0, 32);
        Location *right = operand(2) ? parse(1) : parse(0);
        emit(code, size, dest, left, right, mask);
        return true;
    }

    bool lift(uint32_t word, uint32_t next, bool inDelaySlot);
    bool move(int width);
    bool branch(uint32_t next);
};

// Loads, stores, mov and sethi all name their destination last.
bool SparcLift::move(int width)
{
    int count = operandCount();
    if (count < 2)
        return false;
    if (strcmp(insn.mnemonic, "sethi") == 0 && strncmp(operand(0), "%hi(", 4) == 0) {
        uint32_t value = (uint32_t)parseNumber(operand(0) + 4, nullptr, 10);
        emit(OpAssign, width, parse(1), constant(cpu, value, 32));
        return true;
    }
    Location *dest = parse(1);
    emit(OpAssign, width, dest, parse(0));
    return true;
}

// The delay slot's micro-operations come first, then the conditional jump
// on the flags register.
bool SparcLift::branch(uint32_t next)
{
    const SparcBranch *row = findSparcBranch(insn.mnemonic);
    if (!row)
        return false;
    list.address.setValue(list.address.value() + 4);
    SparcLift slot(cpu, list);
    slot.lift(next, 0, true);
    list.length = 8;
    uint32_t target = 0;
    sparcBranchTarget(operand(0), target);
    emit(OpIfGoto, 0, constant(cpu, (uint32_t)relationOfBranchKind(row->kind), 32),
         constant(cpu, target, 32), reg(cpu, SparcRegFlags));
    return true;
}

bool SparcLift::lift(uint32_t word, uint32_t next, bool inDelaySlot)
{
    insn.clear();
    insn.address = list.address;
    for (int i = 0; i < 4; i++)
        insn.bytes[i] = (uint8_t)(word >> (24 - 8 * i));
    cpu.disassemble(insn.bytes, &insn.address, insn.text, 127, 4);
    insn.splitOperands();
    const SparcLiftRow *row = findLiftRow(insn.mnemonic);
    if (!row)
        return false;
    int w = row->width & 0xff;
    const char *m = insn.mnemonic;
    bool done = false;
    switch (row->code) {
    case 0:
        emit(OpAssign, w, constant(cpu, 0, 32), constant(cpu, 0, 32));
        done = true;
        break;
    case 1:
        done = move(w);
        break;
    case 2:
        if (strcmp(m, "inc") == 0) {
            if (!operand(0))
                return false;
            emit(OpAdd, w, parse(0), parse(0), constant(cpu, 1, w));
            done = true;
        } else {
            done = twoSource(OpAdd, w);
        }
        break;
    case 3:
        if (strcmp(m, "subcc") == 0) {
            // A difference into %g0 only sets the flags.
            bool flagsOnly = operand(2) && strcmp(operand(2), "%g0") == 0;
            done = twoSource(OpSub, w, 15, flagsOnly ? reg(cpu, SparcRegFlags) : nullptr);
        } else if (strcmp(m, "dec") == 0) {
            if (!operand(0))
                return false;
            emit(OpSub, w, parse(0), parse(0), constant(cpu, 1, w));
            done = true;
        } else {
            done = twoSource(OpSub, w);
        }
        break;
    case 4: case 5: case 6: case 7: case 9: case 14: case 15:
        done = twoSource(row->code, w);
        break;
    case 8:
        if (operand(0) && strcmp(operand(0), "%g0") == 0 && operand(2)) {
            Location *dest = parse(2);
            emit(OpAssign, w, dest, parse(1));
            done = true;
        } else {
            done = twoSource(OpOr, w);
        }
        break;
    case 13:
        done = twoSource(OpAsr, w);
        break;
    case 26: {
        if (operandCount() < 2)
            return false;
        Location *left = parse(0);
        emit(OpCompare, w, reg(cpu, SparcRegFlags), left, parse(1), 15);
        done = true;
        break;
    }
    case 35:
        done = !inDelaySlot && branch(next);
        break;
    case 36: case 37: {
        if (!operand(0))
            return false;
        // A jmpl that keeps its return address is a call through a register.
        int code = row->code;
        if (strcmp(m, "jmpl") == 0 && operand(1) && strcmp(operand(1), "%g0") != 0)
            code = OpCall;
        emit(code, 0, parse(0));
        done = true;
        break;
    }
    case 38:
        emit(OpReturn, 0, nullptr);
        done = true;
        break;
    case 41: {
        if (operandCount() < 2)
            return false;
        Location *frame = parse(0);
        emit(OpEnterFrame, w, frame, parse(1));
        done = true;
        break;
    }
    default:
        return false;
    }
    if (done)
        list.lifted = 1;
    return done;
}

int Sparc::liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                    PoolAllocator *locations)
{
    microOpPool = microOps;
    locationPool = locations;
    list.lifted = 0;
    list.length = 4;
    uint32_t word = readWord32(bytes, count, false);
    uint32_t next = count > 4 ? readWord32(bytes + 4, count - 4, false) : 0;
    SparcLift lift(*this, list);
    lift.lift(word, next, false);
    return list.lifted;
}
