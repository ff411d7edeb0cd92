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
    {"smul", 4, 32},    {"umul", 4, 32 | Unsigned}, {"sdiv", 5, 32}, {"udiv", 5, 32 | Unsigned},
    {"addx", 61, 32},   {"subx", 62, 32},   {"xnor", 63, 32},
    {"std", 64, 32},    {"ldd", 65, 32},    {"andn", 66, 32},   {"orn", 67, 32},
    {"addcc", 60, 32},  {"andcc", 60, 32},   {"orcc", 60, 32},   {"xorcc", 60, 32},
    {"wr", 0, 0},
    {"be", 35, 0},  {"bne", 35, 0}, {"bge", 35, 0}, {"bcc", 35, 0}, {"bcs", 35, 0},
    {"ble", 35, 0}, {"blu", 35, 0}, {"bleu", 35, 0}, {"bgu", 35, 0}, {"bg", 35, 0},
    {"bl", 35, 0},  {"bneg", 35, 0}, {"bpos", 35, 0}, {"bn", 35, 0},
    {"bvs", 35, 0}, {"bvc", 35, 0},  {"fba", 35, 0},  {"fbn", 35, 0},
    {"fbu", 35, 0}, {"fbo", 35, 0},  {"fbg", 35, 0},  {"fbule", 35, 0},
    {"fbug", 35, 0}, {"fble", 35, 0}, {"fbl", 35, 0}, {"fbuge", 35, 0},
    {"fbul", 35, 0}, {"fbge", 35, 0}, {"fblg", 35, 0}, {"fbue", 35, 0},
    {"fbne", 35, 0}, {"fbe", 35, 0},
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
        // A number written negative is a negative 32-bit value: it is
        // sign-extended so that "x + -1" reads as x - 1, not x + 4294967295.
        if (!*end)
            return negative ? cpu.newConstant(-(int64_t)value, 32) : constant(cpu, value, 32);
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
    // Sizes of locations are in bytes.
    Location *parse(int n, int size = 4) { return parseSparcOperand(cpu, list, operand(n), size); }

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
    bool branch(uint32_t word, uint32_t next);
    void jumpOn(const SparcBranch &row, uint64_t target, Location *tested);
    void delaySlot(uint32_t next, int relation = 0, int compare = CompareSigned);
    bool flagsFrom(int code);
    void borrowFromFlags();
    bool withCarry(int code);
    bool restore();
    bool isReturnJump() const;
    bool doubleword(bool store);
};

// std and ldd move an even/odd register pair to or from two words, the even
// register's at the address (SPARC is big-endian). The address is taken
// once, before either register changes.
bool SparcLift::doubleword(bool store)
{
    if (operandCount() != 2)
        return false;
    const char *pair = operand(store ? 0 : 1);
    if (pair[0] != '%' || strcmp(pair, "%g0") == 0 || operand(store ? 1 : 0)[0] != '[')
        return false;
    // Checked before the address is parsed, whose arithmetic is emitted.
    Location *first = parse(store ? 0 : 1);
    if (first->kind != LocRegister || (first->reg & 1))
        return false;
    Location *memory = parse(store ? 1 : 0);
    Location *address = new (*cpu.locationPool) Location(*memory);
    address->flags &= ~LocInMemory;
    address->size = 4;
    Location *low = cpu.newTemporary(4), *high = cpu.newTemporary(4);
    emit(OpAssign, 32, low, address);
    emit(OpAdd, 32, high, low, constant(cpu, 4, 32));
    Location *second = reg(cpu, first->reg + 1);
    if (store) {
        emit(OpAssign, 32, cpu.newMemory(low, 4), first);
        emit(OpAssign, 32, cpu.newMemory(high, 4), second);
    } else {
        emit(OpAssign, 32, first, cpu.newMemory(low, 4));
        emit(OpAssign, 32, second, cpu.newMemory(high, 4));
    }
    return true;
}

// The out registers %o0-%o5 and the in registers %i0-%i5 by row number.
enum { FirstOut = 8, FirstIn = 24, WindowArguments = 6 };

// A transfer's delay slot runs before the transfer takes effect: its
// micro-operations come first and the pair is 8 bytes long. An annulled
// branch on the sign (bneg,a and bpos,a) runs its slot only when taken, so
// each of the slot's writes to a register or memory takes effect only under
// the branch's condition (see Processor::appendConditionalWrite). A slot that
// cannot be lifted, or an annulled one that sets the flags, leaves the
// transfer alone.
void SparcLift::delaySlot(uint32_t next, int relation, int compare)
{
    // The slot is lifted at its own address, where the list then stays.
    uint64_t transfer = list.address.value();
    list.address.setValue(transfer + 4);
    int first = list.count();
    SparcLift slot(cpu, list);
    bool lifted = slot.lift(next, 0, true);
    list.length = 8;
    // A slot without semantics stays visible as its own text ahead of the
    // transfer, and so does an annulled slot that sets the flags.
    bool flagsInSlot = false;
    for (int i = first; i < list.count(); i++)
        flagsInSlot = flagsInSlot || list.at(i)->flagMask;
    if (!lifted || (relation != 0 && flagsInSlot)) {
        while (list.count() > first)
            list.ops.erase(list.count() - 1);
        emit(OpAsm, 0, nullptr);
        return;
    }
    if (relation == 0)
        return;
    int last = list.count();
    for (int i = first; i < last; i++) {
        MicroOp *op = list.at(i);
        if (!op->dest || op->dest->kind == LocTemporary || op->dest->kind == LocConstant)
            continue;
        Location *original = op->dest;
        Location *value = cpu.newTemporary(4);
        op->dest = value;
        cpu.appendConditionalWrite(list, original, value, reg(cpu, SparcRegFlags), relation, compare);
    }
}

// The flag-setting forms of add, and, or and xor: the result into the
// destination (none for %g0), then the flags from comparing it with 0.
bool SparcLift::flagsFrom(int code)
{
    if (operandCount() < 3)
        return false;
    Location *result = cpu.newTemporary(4);
    Location *left = parse(0);
    emit(code, 32, result, left, parse(1));
    // An add carries when its sum wraps below a source; the logical forms
    // clear the carry.
    if (code == OpAdd) {
        MicroOp *wrapped = emit(OpLt, 32, reg(cpu, SparcRegCarry), result, parse(0));
        wrapped->compare = CompareUnsigned;
    } else {
        emit(OpAssign, 32, reg(cpu, SparcRegCarry), constant(cpu, 0, 32));
    }
    if (strcmp(operand(2), "%g0") != 0)
        emit(OpAssign, 32, parse(2), result);
    emit(OpCompare, 32, reg(cpu, SparcRegFlags), result, constant(cpu, 0, 32), 15);
    return true;
}

// After a compare the carry is the borrow: the first value below the
// second, unsigned.
void SparcLift::borrowFromFlags()
{
    MicroOp *borrow = emit(OpLt, 32, reg(cpu, SparcRegCarry), reg(cpu, SparcRegFlags),
                           constant(cpu, 0, 32));
    borrow->compare = CompareUnsigned;
}

// addx and subx: rs1 + rs2 + carry and rs1 - rs2 - carry; the two-operand
// text is the form of rs1 = %g0.
bool SparcLift::withCarry(int code)
{
    int count = operandCount();
    if (count < 2)
        return false;
    bool two = count == 2;
    Location *partial = cpu.newTemporary(4);
    Location *left = two ? constant(cpu, 0, 32) : parse(0);
    emit(code, 32, partial, left, parse(two ? 0 : 1));
    emit(code, 32, parse(two ? 1 : 2), partial, reg(cpu, SparcRegCarry));
    return true;
}

// restore rs1, rs2, rd: the sum is taken in the callee's window, the
// window returns (the caller's %o0 is the callee's %i0, which carries a
// result back), and then rd is written in the caller's window.
bool SparcLift::restore()
{
    Location *sum = nullptr;
    bool writes = operandCount() >= 3 && strcmp(operand(2), "%g0") != 0;
    if (writes) {
        sum = cpu.newTemporary(4);
        Location *left = parse(0);
        emit(OpAdd, 32, sum, left, parse(1));
    }
    emit(OpAssign, 32, reg(cpu, FirstOut), reg(cpu, FirstIn));
    if (writes)
        emit(OpAssign, 32, parse(2), sum);
    return true;
}

// jmpl through the return address plus 8, keeping no link: ret (%i7) in a
// procedure with a window, retl (%o7) in a leaf.
bool SparcLift::isReturnJump() const
{
    return strcmp(insn.mnemonic, "jmpl") == 0 && operand(0) && operand(1) &&
           strcmp(operand(1), "%g0") == 0 &&
           (strcmp(operand(0), "%i7 + 8") == 0 || strcmp(operand(0), "%o7 + 8") == 0);
}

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
    // The memory side is as wide as the access.
    int bytes = width >= 8 ? width / 8 : 4;
    Location *dest = parse(1, bytes);
    emit(OpAssign, width, dest, parse(0, bytes));
    return true;
}

// How a branch reads the compared values: the carry branches (bgu, bleu,
// bcs, bcc) as unsigned, bneg and bpos as the sign of the difference.
static int compareOfBranch(const SparcBranch &row)
{
    if (row.kind >= 8 && row.kind <= 11)
        return CompareUnsigned;
    if (strcmp(row.name, "bneg") == 0 || strcmp(row.name, "bpos") == 0)
        return CompareSign;
    return CompareSigned;
}

// The delay slot's micro-operations come first, then the jump on the
// flags register; "ba,a" skips its slot. An annulled conditional branch runs
// its slot only when taken: it jumps past the slot where its condition
// fails and otherwise falls into the block one byte past it, which the code
// walker made to hold the slot and the jump to the target.
bool SparcLift::branch(uint32_t word, uint32_t next)
{
    const SparcBranch *row = findSparcBranch(insn.mnemonic);
    if (!row)
        return false;
    bool annulled = (word >> 29) & 1;
    // Never taken: nothing happens, and the annul bit skips the slot.
    if (row->kind == 0) {
        emit(OpAssign, 0, constant(cpu, 0, 32), constant(cpu, 0, 32));
        list.length = annulled ? 8 : 4;
        return true;
    }
    int relation = relationOfBranchKind(row->kind);
    int compare = compareOfBranch(*row);
    const SparcBranch *opposite = annulled ? oppositeSparcBranch(*row) : nullptr;
    if (opposite) {
        uint64_t from = list.address.value();
        uint32_t target = 0;
        sparcBranchTarget(operand(0), target);
        jumpOn(*opposite, from + 8, reg(cpu, SparcRegFlags));
        delaySlot(next);
        emit(OpGoto, 0, constant(cpu, target, 32));
        return true;
    }
    if (annulled && row->kind == 1) {
        list.address.setValue(list.address.value() + 4);
        list.length = 8;
    } else {
        delaySlot(next, annulled ? relation : 0, compare);
    }
    uint32_t target = 0;
    sparcBranchTarget(operand(0), target);
    // A conditional branch to just past its slot goes where falling through
    // goes: only its slot (guarded where annulled) remains.
    if (row->kind != 1 && target == list.address.value() + 4)
        return true;
    if (row->kind == 1) {
        emit(OpGoto, 0, constant(cpu, target, 32));
        return true;
    }
    // The condition is taken when the branch executes: a slot that sets the
    // flags again comes after a copy of them, which the jump then tests.
    Location *tested = reg(cpu, SparcRegFlags);
    for (int i = 0; i < list.count(); i++)
        if (list.at(i)->flagMask) {
            tested = cpu.newTemporary(4);
            MicroOp *copy = emit(OpAssign, 32, tested, reg(cpu, SparcRegFlags));
            MicroOp **ops = list.ops.data();
            for (int k = list.count() - 1; k > 0; k--)
                ops[k] = ops[k - 1];
            ops[0] = copy;
            break;
        }
    jumpOn(*row, target, tested);
    return true;
}

// The conditional jump of the branch row to the target on the flags
// tested. bcs and bcc test the carry register instead, which every
// flag-setting form keeps: an addcc's flags compare its sum with 0, never
// "below".
void SparcLift::jumpOn(const SparcBranch &row, uint64_t target, Location *tested)
{
    if (row.kind == 12) {
        emit(OpIfGoto, 0, constant(cpu, (uint32_t)(row.set ? OpNe : OpEq), 32),
             constant(cpu, (uint32_t)target, 32), cpu.newExpression(row.flag, 1));
        return;
    }
    if ((row.kind == 9 || row.kind == 10) && tested->kind == LocRegister) {
        emit(OpIfGoto, 0, constant(cpu, (uint32_t)(row.kind == 9 ? OpNe : OpEq), 32),
             constant(cpu, (uint32_t)target, 32), reg(cpu, SparcRegCarry));
        return;
    }
    MicroOp *jump = emit(OpIfGoto, 0, constant(cpu, (uint32_t)relationOfBranchKind(row.kind), 32),
                         constant(cpu, (uint32_t)target, 32), tested);
    jump->compare = (uint8_t)compareOfBranch(row);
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
            // The flags compare the two sources; the difference goes to the
            // destination unless that is %g0. Two operands are the form
            // of rs1 = %g0.
            int count = operandCount();
            if (count < 2)
                return false;
            bool two = count == 2;
            Location *left = two ? constant(cpu, 0, 32) : parse(0);
            Location *right = parse(two ? 0 : 1);
            emit(OpCompare, w, reg(cpu, SparcRegFlags), left, right, 15);
            borrowFromFlags();
            if (strcmp(operand(two ? 1 : 2), "%g0") != 0) {
                Location *dest = parse(two ? 1 : 2);
                Location *minuend = two ? constant(cpu, 0, 32) : parse(0);
                emit(OpSub, w, dest, minuend, parse(two ? 0 : 1));
            }
            done = true;
        } else if (strcmp(m, "dec") == 0) {
            if (!operand(0))
                return false;
            emit(OpSub, w, parse(0), parse(0), constant(cpu, 1, w));
            done = true;
        } else {
            done = twoSource(OpSub, w);
        }
        break;
    case 5:
        if (row->width & Unsigned) {
            // udiv: the operands as unsigned values (%y holds 0 before it).
            if (operandCount() < 3)
                return false;
            Location *left = parse(0);
            Location *right = parse(1);
            cpu.appendUnsignedDivide(list, OpDiv, parse(2), left, right);
            done = true;
        } else {
            done = twoSource(row->code, w);
        }
        break;
    case 4: case 6: case 7: case 9: case 14: case 15:
        done = twoSource(row->code, w);
        break;
    case 60: {
        static const struct {
            const char *name;
            int code;
        } ccForms[] = {{"addcc", OpAdd}, {"andcc", OpAnd}, {"orcc", OpOr}, {"xorcc", OpXor}};
        for (const auto &form : ccForms)
            if (strcmp(m, form.name) == 0)
                done = flagsFrom(form.code);
        break;
    }
    case 44:
        done = restore();
        break;
    case 8:
        if (operandCount() == 2) {
            // "or simm, rd" is rd = simm (rs1 is %g0).
            Location *dest = parse(1);
            emit(OpAssign, w, dest, parse(0));
            done = true;
        } else if (operand(0) && strcmp(operand(0), "%g0") == 0 && operand(2)) {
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
        borrowFromFlags();
        done = true;
        break;
    }
    case 63: {
        // xnor: the complement of the exclusive or.
        Location *either = cpu.newTemporary(4);
        if (!operand(2) || !twoSource(OpXor, w, 0, either))
            return false;
        emit(OpComplement, w, parse(2), either);
        done = true;
        break;
    }
    case 64: case 65:
        done = doubleword(row->code == 64);
        break;
    case 66: case 67: {
        // andn and orn: the second source complemented first.
        if (operandCount() < 3)
            return false;
        Location *inverted = cpu.newTemporary(4);
        Location *left = parse(0);
        emit(OpComplement, w, inverted, parse(1));
        emit(row->code == 66 ? OpAnd : OpOr, w, parse(2), left, inverted);
        done = true;
        break;
    }
    case 61:
        done = withCarry(OpAdd);
        break;
    case 62:
        done = withCarry(OpSub);
        break;
    case 35:
        done = !inDelaySlot && branch(word, next);
        break;
    case 36: case 37: {
        if (!operand(0) || inDelaySlot)
            return false;
        if (strcmp(m, "ba") == 0) {
            done = branch(word, next);
            break;
        }
        int before = list.count();
        uint64_t transfer = list.address.value();
        delaySlot(next);
        if (isReturnJump()) {
            emit(OpReturn, 0, nullptr);
            done = true;
            break;
        }
        // A jump or call through a register stands at its own address,
        // where the walk filed its jump-table record, unless the slot is
        // shown as its own text.
        if (list.count() == before || list.at(list.count() - 1)->op != OpAsm)
            list.address.setValue(transfer);
        // A jmpl that keeps its return address is a call through a register.
        int code = row->code;
        if (strcmp(m, "jmpl") == 0 && operand(1) && strcmp(operand(1), "%g0") != 0)
            code = OpCall;
        emit(code, 0, parse(0));
        done = true;
        break;
    }
    case 38:
        if (inDelaySlot)
            return false;
        delaySlot(next);
        emit(OpReturn, 0, nullptr);
        done = true;
        break;
    case 41: {
        if (operandCount() < 2)
            return false;
        // The new window's frame pointer is the caller's stack pointer.
        emit(OpAssign, 32, reg(cpu, SparcRegFp), reg(cpu, SparcRegSp));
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
