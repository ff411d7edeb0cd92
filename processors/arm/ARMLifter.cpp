#include "processors/arm/ARMLifter.h"

#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/arm/ARMProcessor.h"

// The flag mask of an instruction that sets the four condition flags.
enum { AllFlags = 15 };
enum { ConditionAlways = 14, ConditionNever = 15 };

static uint32_t field(uint32_t word, int low, int count)
{
    return (word >> low) & ((1u << count) - 1);
}

static bool bitOf(uint32_t word, int n) { return (word >> n) & 1; }

// ---- Makers ---------------------------------------------------------------

// ARM registers are all four bytes wide.
Location *ARMLifter::reg(int number) { return cpu.newRegister(number, 4); }

Location *ARMLifter::constant(int64_t value) { return cpu.newConstant(value, 32); }

Location *ARMLifter::temporary() { return cpu.newTemporary(4); }

Location *ARMLifter::memory(const Location *address, int size)
{
    return cpu.newMemory(address, size);
}

MicroOp *ARMLifter::emit(int code, int size, Location *dest, Location *src1, Location *src2,
                         int mask)
{
    MicroOp *op = cpu.newMicroOp(code, size, dest, src1, src2, mask);
    list.append(op);
    return op;
}

// ---- Driver ---------------------------------------------------------------

void ARMLifter::lift(uint32_t word, uint32_t address)
{
    bool lifted = false;
    wordAddress = address;
    uint32_t condition = field(word, 28, 4);
    int first = list.count();
    if (field(word, 25, 3) == 5) {
        lifted = liftBranch(word, address);
    } else if (condition != ConditionNever && condition != ConditionAlways &&
               armComparison(word)) {
        lifted = liftConditionalComparison(word, condition);
    } else if (condition != ConditionNever) {
        lifted = liftAlways(word, address);
        if (lifted && condition != ConditionAlways) {
            if (holdsFrom(first, OpReturn))
                lifted = liftConditionalReturn(first, condition);
            else if (holdsFrom(first, OpGoto))
                lifted = liftConditionalIndirectJump(word, address, first, condition);
            else
                lifted = predicate(first, condition);
        }
    }
    if (lifted)
        list.lifted = 1;
    else
        dropFrom(first);   // an operand made before the form was refused
}

bool armComparison(uint32_t word)
{
    int opcode = field(word, 21, 4);
    bool multiplySpace = !bitOf(word, 25) && (word & 0x90) == 0x90;
    return field(word, 26, 2) == 0 && opcode >= 8 && opcode <= 11 && bitOf(word, 20) &&
           !multiplySpace && field(word, 16, 4) != ArmRegPc;
}

void ARMLifter::dropFrom(int first)
{
    while (list.count() > first)
        list.ops.erase(list.count() - 1);
}

bool ARMLifter::liftAlways(uint32_t word, uint32_t address)
{
    uint32_t group = field(word, 25, 3);
    if (liftReturn(word))
        return true;
    if ((word & 0x0FFFFFD0) == 0x012FFF10)
        return liftExchange(word);
    if ((word & 0x0FC000F0) == 0x00000090)
        return liftMultiply(word);
    if ((word & 0x0F8000F0) == 0x00800090)
        return liftLongMultiply(word);
    if ((word & 0x0FB00FF0) == 0x01000090)
        return liftSwap(word);
    if ((word & 0x0FFF0FF0) == 0x016F0F10)
        return liftCountLeadingZeros(word);
    if (group == 0 && (word & 0x90) == 0x90)
        return liftHalfTransfer(word, address);
    if (group <= 1)
        return liftDataProcessing(word, address);
    if (group == 2 || (group == 3 && !bitOf(word, 4)))
        return liftTransfer(word, address);
    if (group == 4)
        return liftBlockTransfer(word);
    return false;
}

// The conditions in the order of their codes.
static const ArmCondition armConditions[16] = {
    {OpEq, CompareSigned},   {OpNe, CompareSigned},   {OpGe, CompareUnsigned},
    {OpLt, CompareUnsigned}, {OpLt, CompareSign},     {OpGe, CompareSign},
    {0, 0},                  {0, 0},                  {OpGt, CompareUnsigned},
    {OpLe, CompareUnsigned}, {OpGe, CompareSigned},   {OpLt, CompareSigned},
    {OpGt, CompareSigned},   {OpLe, CompareSigned},   {0, 0},
    {0, 0}};

// A conditional instruction's writes take effect only where its condition
// holds: each write to a register or memory goes to a temporary first (see
// Processor::appendConditionalWrite). Transfers of control and flag updates under a condition are
// not lifted: the word stays assembly.
bool ARMLifter::predicate(int first, uint32_t condition)
{
    const ArmCondition &cond = armConditions[condition & 15];
    bool usable = cond.relation != 0;
    int last = list.count();
    for (int i = first; i < last && usable; i++) {
        int code = list.at(i)->op;
        usable = !list.at(i)->flagMask && code != OpCompare && code != OpReturn &&
                 code != OpGoto && code != OpCall && code != OpIfGoto;
    }
    if (!usable)
        return false;
    for (int i = first; i < last; i++) {
        MicroOp *op = list.at(i);
        Location *original = op->dest;
        if (!original || (original->kind == LocTemporary && !(original->flags & LocInMemory)))
            continue;
        Location *value = temporary();
        value->size = original->size;
        op->dest = value;
        cpu.appendConditionalWrite(list, original, value, reg(ArmRegFlags), cond.relation,
                                   cond.compare);
    }
    return true;
}

bool ARMLifter::holdsFrom(int first, int code)
{
    for (int i = first; i < list.count(); i++)
        if (list.at(i)->op == code)
            return true;
    return false;
}

// A return taken where a condition holds is a conditional jump to a plain
// return of the same procedure, which restores what this one would: the
// code walker chooses that return, so the target stays open here.
bool ARMLifter::liftConditionalReturn(int first, uint32_t condition)
{
    dropFrom(first);
    return liftConditionalJump(condition, nullptr);
}

// A jump through a table or a register taken where a condition holds: the
// test that skips it where the condition fails, then the jump. The test's
// target, the next instruction, is left to the code walker, which gives it
// only where it found the jump's table; elsewhere the word stays assembly.
bool ARMLifter::liftConditionalIndirectJump(uint32_t word, uint32_t address, int first,
                                            uint32_t condition)
{
    dropFrom(first);
    return liftConditionalJump(condition ^ 1, nullptr) && liftAlways(word, address);
}

// A jump to `target` (null: left open) where the condition holds; false for
// the overflow conditions, which are not lifted.
bool ARMLifter::liftConditionalJump(uint32_t condition, Location *target)
{
    const ArmCondition &cond = armConditions[condition & 15];
    if (!cond.relation)
        return false;
    Location *code = constant(cond.relation);
    code->size = 0;
    MicroOp *branch = emit(OpIfGoto, 4, code, target, reg(ArmRegFlags));
    branch->compare = (uint8_t)cond.compare;
    return true;
}

bool ARMLifter::liftBranch(uint32_t word, uint32_t address)
{
    int32_t offset = (int32_t)(word << 8) >> 6;
    Location *target = constant((uint32_t)(address + 8 + offset));
    uint32_t condition = field(word, 28, 4);
    if (bitOf(word, 24)) {
        // A conditional call is the test that skips it where the condition
        // fails (conditions come in pairs that differ in bit 0), its target
        // left to the code walker, then the call.
        if (condition != ConditionAlways && !liftConditionalJump(condition ^ 1, nullptr))
            return false;
        if (!liftDivisionCall(cpu.divisionHelperAt((uint32_t)target->value)))
            emit(OpCall, 0, target);
        return true;
    }
    if (condition == ConditionAlways) {
        emit(OpGoto, 0, target);
        return true;
    }
    return liftConditionalJump(condition, target);
}

// A call of a division helper is the division itself, so that the
// remainder the ...divmod helpers leave in r1 is seen. The helpers change
// no other register a caller may rely on. The unsigned ones divide the
// operands widened to 64 bits, where C's division is unsigned for them.
bool ARMLifter::liftDivisionCall(int helper)
{
    if (helper == ArmHelperNone)
        return false;
    bool isSigned = helper == ArmHelperDivide || helper == ArmHelperDivideModulo;
    auto divide = [&](int code, Location *dest) {
        if (isSigned)
            emit(code, 4, dest, reg(0), reg(1));
        else
            cpu.appendUnsignedDivide(list, code, dest, reg(0), reg(1));
    };
    if (helper == ArmHelperDivide || helper == ArmHelperUnsignedDivide) {
        divide(OpDiv, reg(0));
        return true;
    }
    Location *remainder = temporary();
    divide(OpMod, remainder);
    divide(OpDiv, reg(0));
    emit(OpAssign, 4, reg(1), remainder);
    return true;
}

// MOV pc, lr; BX lr; LDMFD sp!, {..., pc} restores the registers first.
// Pushes (STMFD sp!) and pops (LDMFD sp!) without pc are lifted here too,
// as pushes and pops of single registers (the highest register is pushed
// first, as it lies highest), so that both ends of a frame are seen. The
// word popped into pc is the lr the prologue pushed: it is lifted as
// restoring lr, so that lr is a saved register and no parameter.
bool ARMLifter::liftReturn(uint32_t word)
{
    // The one-register forms: STR rX, [sp, #-4]! and LDR rX, [sp], #4.
    if ((word & 0x0FFF0FFF) == 0x052D0004) {
        emit(OpPush, 4, reg(field(word, 12, 4)));
        return true;
    }
    if ((word & 0x0FFF0FFF) == 0x049D0004) {
        int rd = field(word, 12, 4);
        emit(OpPop, 4, reg(rd == ArmRegPc ? ArmRegLr : rd));
        if (rd == ArmRegPc)
            emit(OpReturn, 0, nullptr);
        return true;
    }
    if ((word & 0x0FFF8000) == 0x092D0000 && (word & 0xFFFF)) {
        for (int n = 14; n >= 0; n--)
            if (bitOf(word, n))
                emit(OpPush, 4, reg(n));
        return true;
    }
    if ((word & 0x0FFF0000) == 0x08BD0000 && (word & 0xFFFF)) {
        for (int n = 0; n < 16; n++)
            if (bitOf(word, n))
                emit(OpPop, 4, reg(n == ArmRegPc ? ArmRegLr : n));
        if (bitOf(word, ArmRegPc))
            emit(OpReturn, 0, nullptr);
        return true;
    }
    if ((word & 0x0FFFFFFF) == 0x01A0F00E || (word & 0x0FFFFFFF) == 0x012FFF1E) {
        emit(OpReturn, 0, nullptr);
        return true;
    }
    return false;
}

// BX rm leaves for the address in rm (BX lr, the return, is seen first);
// BLX rm calls it.
bool ARMLifter::liftExchange(uint32_t word)
{
    int rm = field(word, 0, 4);
    if (rm == ArmRegPc)
        return false;
    // The register holds the target itself: no word is loaded from it.
    emit(bitOf(word, 5) ? OpCall : OpGoto, 0, reg(rm));
    return true;
}

// MUL Rd, Rm, Rs and MLA Rd, Rm, Rs, Rn; Rd is at bits 16-19.
bool ARMLifter::liftMultiply(uint32_t word)
{
    int rd = field(word, 16, 4);
    int mask = bitOf(word, 20) ? AllFlags : 0;
    if (rd == ArmRegPc)
        return false;
    if (bitOf(word, 21)) {
        Location *product = temporary();
        emit(OpMul, 4, product, reg(field(word, 0, 4)), reg(field(word, 8, 4)));
        emit(OpAdd, 4, reg(rd), product, reg(field(word, 12, 4)), mask);
    } else {
        emit(OpMul, 4, reg(rd), reg(field(word, 0, 4)), reg(field(word, 8, 4)), mask);
    }
    if (mask)
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rd), constant(0), AllFlags);
    return true;
}

// A register as a 64-bit value: zero-extended, or sign-extended by
// flipping the sign bit and subtracting it again.
Location *ARMLifter::widened(int number, bool isSigned)
{
    Location *wide = cpu.newTemporary(8);
    emit(OpAnd, 8, wide, reg(number), cpu.newConstant(0xffffffff, 8));
    if (!isSigned)
        return wide;
    Location *flipped = cpu.newTemporary(8), *extended = cpu.newTemporary(8);
    emit(OpXor, 8, flipped, wide, cpu.newConstant(0x80000000, 8));
    emit(OpSub, 8, extended, flipped, cpu.newConstant(0x80000000, 8));
    return extended;
}

// UMULL, SMULL, UMLAL, SMLAL RdLo, RdHi, Rm, Rs: the 64-bit product of Rm
// and Rs (plus RdHi:RdLo for the accumulating forms), its low word to RdLo
// and its high word to RdHi. Every operand is read before either result is
// written. The forms that set the flags are not lifted.
bool ARMLifter::liftLongMultiply(uint32_t word)
{
    int hi = field(word, 16, 4), lo = field(word, 12, 4);
    int rs = field(word, 8, 4), rm = field(word, 0, 4);
    bool isSigned = bitOf(word, 22);
    if (bitOf(word, 20) || hi == lo || hi == ArmRegPc || lo == ArmRegPc || rs == ArmRegPc ||
        rm == ArmRegPc)
        return false;
    Location *first = widened(rm, isSigned);
    Location *second = widened(rs, isSigned);
    Location *product = cpu.newTemporary(8);
    emit(OpMul, 8, product, first, second);
    if (bitOf(word, 21)) {
        Location *top = widened(hi, false);
        Location *high = cpu.newTemporary(8);
        emit(OpShl, 8, high, top, cpu.newConstant(32, 8));
        Location *bottom = widened(lo, false);
        Location *both = cpu.newTemporary(8), *sum = cpu.newTemporary(8);
        emit(OpOr, 8, both, high, bottom);
        emit(OpAdd, 8, sum, product, both);
        product = sum;
    }
    Location *upper = cpu.newTemporary(8);
    emit(OpShr, 8, upper, product, cpu.newConstant(32, 8));
    emit(OpAssign, 4, reg(lo), product);
    emit(OpAssign, 4, reg(hi), upper);
    return true;
}

// SWP Rd, Rm, [Rn]: the old word goes to Rd, Rm takes its place.
bool ARMLifter::liftSwap(uint32_t word)
{
    int rd = field(word, 12, 4), rm = field(word, 0, 4), rn = field(word, 16, 4);
    if (rd == ArmRegPc || rm == ArmRegPc || rn == ArmRegPc)
        return false;
    int size = bitOf(word, 22) ? 1 : 4;
    Location *old = temporary();
    old->size = (uint8_t)size;
    emit(OpAssign, size, old, memory(reg(rn), size));
    emit(OpAssign, size, memory(reg(rn), size), reg(rm));
    if (size == 4)
        emit(OpAssign, 4, reg(rd), old);
    else
        emit(OpAnd, 4, reg(rd), old, constant(0xff));
    return true;
}

// CLZ Rd, Rm as a loop-free count that C states exactly.
bool ARMLifter::liftCountLeadingZeros(uint32_t word)
{
    int rd = field(word, 12, 4), rm = field(word, 0, 4);
    if (rd == ArmRegPc || rm == ArmRegPc)
        return false;
    cpu.appendCountLeadingZeros(list, reg(rd), reg(rm));
    return true;
}

static uint32_t rotatedImmediate(uint32_t word)
{
    uint32_t imm = field(word, 0, 8);
    int rot = 2 * field(word, 8, 4);
    return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

// The constant the instruction before `word` gives Rd with `opcode` (AND
// 0, MOV 13) where that instruction surely ran before `word` (nothing else
// leads to `word`, and it ran always, or under the same condition without
// setting the flags). False elsewhere.
bool ARMLifter::previousConstant(uint32_t word, int opcode, int rd, uint32_t &value) const
{
    uint32_t w = previousWord, condition = field(w, 28, 4);
    bool ran = condition == ConditionAlways ||
               (condition == field(word, 28, 4) && !bitOf(w, 20));
    if (!previousKnown || !ran || field(w, 25, 3) != 1 || (int)field(w, 21, 4) != opcode ||
        (int)field(w, 12, 4) != rd)
        return false;
    value = rotatedImmediate(w);
    return true;
}

// Whether the low byte of Rs, the amount of a shift by a register, is 32 or
// more.
Location *ARMLifter::amountAtLeast32(int rs)
{
    Location *amount = temporary(), *big = temporary();
    emit(OpAnd, 4, amount, reg(rs), constant(255));
    emit(OpGt, 4, big, amount, constant(31))->compare = CompareUnsigned;
    return big;
}

// Rm shifted by the low byte of Rs as the machine does for every amount:
// LSL and LSR by 32 or more give 0, ASR by 32 or more the sign, ROR turns
// by the amount modulo 32. The C shift reads the amount masked to 0..31,
// so that it is never undefined. Where a MOV before gives the amount, the
// shift is by that constant; where an AND before keeps it below 32, it is
// the plain C shift by Rs.
Location *ARMLifter::shiftedByRegister(uint32_t word, int type, int rm, int rs)
{
    static const int shiftOps[4] = {OpShl, OpShr, OpAsr, OpShr};
    uint32_t known;
    if (previousConstant(word, 13, rs, known))   // MOV rs, #k
        return shiftedByConstant(type, rm, known & 255);
    Location *shifted = temporary();
    if (previousConstant(word, 0, rs, known) && known < 32 && type != 3) {   // AND rs, rx, #k
        emit(shiftOps[type], 4, shifted, reg(rm), reg(rs));
        return shifted;
    }
    Location *count = temporary();
    emit(OpAnd, 4, count, reg(rs), constant(31));
    if (type == 3) {   // ROR: by 0 both halves are Rm itself
        Location *low = temporary(), *back = temporary(), *left = temporary();
        Location *high = temporary();
        emit(OpShr, 4, low, reg(rm), count);
        emit(OpSub, 4, back, constant(32), count);
        emit(OpAnd, 4, left, back, constant(31));
        emit(OpShl, 4, high, reg(rm), left);
        emit(OpOr, 4, shifted, low, high);
        return shifted;
    }
    Location *big = amountAtLeast32(rs);
    if (type == 2) {
        emit(OpAsr, 4, shifted, reg(rm), chosen(big, constant(31), count));
        return shifted;
    }
    emit(shiftOps[type], 4, shifted, reg(rm), count);
    return chosen(big, constant(0), shifted);
}

// A register shifted by a constant or by the low byte of another register,
// or null for a form not lifted (RRX, pc as an operand).
Location *ARMLifter::shiftedRegister(uint32_t word)
{
    int rm = field(word, 0, 4);
    if (rm == ArmRegPc)
        return nullptr;
    uint32_t type = field(word, 5, 2);
    if (bitOf(word, 4)) {
        int rs = field(word, 8, 4);
        if (bitOf(word, 7) || rs == ArmRegPc)
            return nullptr;
        return shiftedByRegister(word, type, rm, rs);
    }
    uint32_t amount = field(word, 7, 5);
    if (amount == 0)
        return type == 0 ? reg(rm) : nullptr;
    return shiftedByConstant(type, rm, amount);
}

// Rm shifted by a known amount of 0 to 255 as the machine does.
Location *ARMLifter::shiftedByConstant(int type, int rm, uint32_t amount)
{
    static const int shiftOps[4] = {OpShl, OpShr, OpAsr, 0};
    if (type == 3)
        amount &= 31;
    else if (amount >= 32 && type != 2)
        return constant(0);
    else if (amount >= 32)
        amount = 31;
    if (amount == 0)
        return reg(rm);
    Location *shifted = temporary();
    if (type == 3) {   // ROR: the bits shifted out come back at the top
        Location *low = temporary(), *high = temporary();
        emit(OpShr, 4, low, reg(rm), constant(amount));
        emit(OpShl, 4, high, reg(rm), constant(32 - amount));
        emit(OpOr, 4, shifted, low, high);
        return shifted;
    }
    emit(shiftOps[type], 4, shifted, reg(rm), constant(amount));
    return shifted;
}

// The carry a logical operation that sets the flags leaves: the last bit
// its shifter moved out, or bit 31 of a rotated constant; an operand that
// is neither shifted nor rotated keeps the carry.
bool ARMLifter::liftShifterCarry(uint32_t word)
{
    if (bitOf(word, 25)) {
        if (field(word, 8, 4))
            emit(OpAssign, 4, reg(ArmRegCarry), constant(rotatedImmediate(word) >> 31));
        return true;
    }
    if (bitOf(word, 4))
        return liftRegisterShiftCarry(word);
    uint32_t amount = field(word, 7, 5), type = field(word, 5, 2);
    if (amount == 0)
        return type == 0;
    Location *shifted = temporary();
    emit(OpShr, 4, shifted, reg(field(word, 0, 4)), constant(type == 0 ? 32 - amount : amount - 1));
    emit(OpAnd, 4, reg(ArmRegCarry), shifted, constant(1));
    return true;
}

// A shift by the low byte n of Rs keeps the carry where n is 0, else takes
// the last bit moved out: bit 32 - n of Rm to the left, bit n - 1 to the
// right (ROR: bit (n - 1) mod 32). Beyond 32, LSL and LSR leave 0 and ASR
// bit 31. The bit is read with the amount masked to 0..31, so that no
// shift of the selects' other arms is undefined.
bool ARMLifter::liftRegisterShiftCarry(uint32_t word)
{
    int rm = field(word, 0, 4), rs = field(word, 8, 4);
    uint32_t type = field(word, 5, 2);
    if (bitOf(word, 7) || rm == ArmRegPc || rs == ArmRegPc)
        return false;
    Location *amount = temporary(), *less = temporary(), *count = temporary();
    Location *beyond = temporary(), *moved = temporary(), *bit = temporary();
    emit(OpAnd, 4, amount, reg(rs), constant(255));
    emit(OpSub, 4, less, amount, constant(1));
    emit(OpAnd, 4, count, less, constant(31));
    emit(OpGt, 4, beyond, amount, constant(32))->compare = CompareUnsigned;
    if (type == 0) {
        emit(OpShl, 4, moved, reg(rm), count);
        emit(OpShr, 4, bit, moved, constant(31));
    } else {
        Location *from = type == 2 ? chosen(beyond, constant(31), count) : count;
        emit(OpShr, 4, moved, reg(rm), from);
        emit(OpAnd, 4, bit, moved, constant(1));
    }
    if (type < 2)
        bit = chosen(beyond, constant(0), bit);
    emit(OpAssign, 4, reg(ArmRegCarry), chosen(amount, bit, reg(ArmRegCarry)));
    return true;
}

Location *ARMLifter::secondOperand(uint32_t word)
{
    if (bitOf(word, 25))
        return constant(rotatedImmediate(word));
    return shiftedRegister(word);
}

// A sum that sets the flags (ADDS, CMN) is lifted as comparing Rn with the
// negated operand: their difference is the sum, and the carry and overflow
// read from that comparison are the machine's only when the operand is a
// constant other than 0 and the lowest integer. Adding a register that can
// hold those values has no such comparison.
static bool sumComparable(const Location *second)
{
    return second->kind == LocConstant && !(second->flags & LocInMemory) &&
           (uint32_t)second->value != 0 && (uint32_t)second->value != 0x80000000u;
}

// The comparisons: TST and TEQ compare the masked or exclusive bits with
// zero, CMP compares its operands, CMN compares Rn with the negated
// operand, whose difference is their sum.
bool ARMLifter::liftComparison(uint32_t word, int opcode, int rn, Location *second)
{
    if (opcode == 11 && !sumComparable(second))
        return liftRegisterSum(opcode, -1, rn, second, 0);
    if (opcode == 8 || opcode == 9) {
        if (!liftShifterCarry(word))
            return false;
        Location *bits = temporary();
        emit(opcode == 8 ? OpAnd : OpXor, 4, bits, reg(rn), second);
        emit(OpCompare, 4, reg(ArmRegFlags), bits, constant(0), AllFlags);
        return true;
    }
    emit(OpCompare, 4, reg(ArmRegFlags), reg(rn), opcode == 10 ? second : negated(second),
         AllFlags);
    carryFromComparison();
    return true;
}

// Whether the word writes pc: a jump, a return or a call through a
// register, each of which tests a condition on the flags themselves.
static bool writesPc(uint32_t word)
{
    uint32_t group = field(word, 25, 3);
    int rd = field(word, 12, 4);
    if ((word & 0x0FFFFFD0) == 0x012FFF10)
        return true;   // BX, BLX
    if (group <= 1)
        return rd == ArmRegPc && (bitOf(word, 25) || (word & 0x90) != 0x90) &&
               field(word, 23, 2) != 2;
    if (group == 2 || (group == 3 && !bitOf(word, 4)))
        return bitOf(word, 20) && rd == ArmRegPc;
    return group == 4 && bitOf(word, 20) && bitOf(word, ArmRegPc);
}

// Whether the word sets all four flags whatever they were: an
// unconditional data-processing or multiply instruction with S.
static bool setsFlagsAlways(uint32_t word)
{
    if (field(word, 28, 4) != ConditionAlways || field(word, 26, 2) != 0 || !bitOf(word, 20))
        return false;
    bool multiplySpace = !bitOf(word, 25) && (word & 0x90) == 0x90;
    return !multiplySpace || (word & 0x0F0000F0) == 0x00000090 ||
           (word & 0x0F8000F0) == 0x00800090;
}

// The conditions read by the instructions that may run after the one at
// `address` before the flags are set again, one bit per condition code:
// the words that follow and those at the targets of the branches among
// them, a bounded number in all (past it the flags are taken as read by
// none; where the paths to follow are too many, as read by every
// condition). A call ends a path: the callee sets the flags.
unsigned ARMLifter::laterFlagReads(uint32_t address) const
{
    enum { MaxWordsScanned = 32, MaxPaths = 8 };
    uint32_t paths[MaxPaths];
    unsigned reads = 0;
    int open = 0, scanned = 0;
    paths[open++] = address + 4;
    while (open > 0) {
        uint32_t at = paths[--open];
        for (;;) {
            uint32_t word;
            if (scanned++ >= MaxWordsScanned || !wordAt(address, at, word))
                break;
            uint32_t condition = word >> 28;
            if (condition == ConditionNever)
                break;
            bool always = condition == ConditionAlways;
            if (!always)
                reads |= 1u << condition;
            if (field(word, 25, 3) == 5 && bitOf(word, 24)) {
                if (always)
                    break;
            } else if (field(word, 25, 3) == 5) {
                uint32_t target = at + 8 + ((int32_t)(word << 8) >> 6);
                if (always) {
                    at = target;
                    continue;
                }
                if (open == MaxPaths)
                    return 0xFFFF;
                paths[open++] = target;
            } else if ((always && writesPc(word)) || setsFlagsAlways(word)) {
                break;
            }
            at += 4;
        }
    }
    return reads;
}

// The word at `at`: from the words given after the one lifted, else from
// the read-only code of the file being lifted.
bool ARMLifter::wordAt(uint32_t address, uint32_t at, uint32_t &word) const
{
    uint32_t index = (at - address) / 4 - 1;
    if ((at - address) % 4 == 0 && index < (uint32_t)nextCount) {
        word = nextWords[index];
        return true;
    }
    return cpu.readConstantWord(at, word);
}

// After a comparison the carry is set where the first value is not below
// the second, unsigned: a subtraction's carry is its "no borrow".
void ARMLifter::carryFromComparison()
{
    MicroOp *test = emit(OpGe, 4, reg(ArmRegCarry), reg(ArmRegFlags), constant(0));
    test->compare = CompareUnsigned;
}

// The two values a comparison's flags are the difference of, with the
// carry of that difference: CMP Rn with its operand, CMN Rn with the
// negated constant (see sumComparable). False for other comparisons.
bool ARMLifter::comparedPair(uint32_t word, Location *&left, Location *&right)
{
    int opcode = field(word, 21, 4);
    Location *second = opcode >= 10 ? secondOperand(word) : nullptr;
    if (!second || (opcode == 11 && !sumComparable(second)))
        return false;
    left = reg(field(word, 16, 4));
    right = opcode == 10 ? second : negated(second);
    return true;
}

// A temporary holding `then` where `holds` is not 0, else `otherwise`.
Location *ARMLifter::chosen(Location *holds, Location *then, Location *otherwise)
{
    Location *result = temporary();
    cpu.appendSelect(list, result, holds, then, otherwise);
    return result;
}

// A comparison made only where a condition holds right after an
// unconditional one ("cmp r1, r2; cmpge r0, r1"), which nothing but that
// comparison leads to: the flags are those of comparing the operands the
// condition chooses, the second comparison's where it holds, else the
// first one's. Each condition read later thus takes the comparison of one
// pair of values, never a difference of two comparisons.
bool ARMLifter::liftConditionalComparison(uint32_t word, uint32_t condition)
{
    const ArmCondition &cond = armConditions[condition];
    if (!previousKnown || !cond.relation || field(previousWord, 28, 4) != ConditionAlways ||
        !armComparison(previousWord))
        return false;
    Location *holds = temporary();
    emit(cond.relation, 4, holds, reg(ArmRegFlags), constant(0))->compare = (uint8_t)cond.compare;
    Location *firstLeft, *firstRight, *left, *right;
    // The first comparison changed no register: its operands read the same.
    if (!comparedPair(previousWord, firstLeft, firstRight) || !comparedPair(word, left, right))
        return false;
    emit(OpCompare, 4, reg(ArmRegFlags), chosen(holds, left, firstLeft),
         chosen(holds, right, firstRight), AllFlags);
    carryFromComparison();
    return true;
}

// The conditions by the flags they read, one bit per condition code: zero
// and sign (EQ, NE, MI, PL), the unsigned order (CS, CC, HI, LS), the
// signed order (GE, LT, GT, LE) and the overflow alone (VS, VC).
enum { ReadsZeroSign = 0x33, ReadsUnsigned = 0x30C, ReadsSigned = 0x3C00, ReadsOverflow = 0xC0 };

// How the flags of a sum are lifted for the conditions read after it: one
// comparison cannot give all of them, so the one the readers need is
// chosen, and a sum read by conditions of two kinds is not lifted.
enum SumFlags { SumNotLifted, SumZeroSign, SumUnsigned, SumSigned };

static SumFlags sumFlagsFor(unsigned reads)
{
    bool zeroSign = reads & ReadsZeroSign, isUnsigned = reads & ReadsUnsigned;
    bool isSigned = reads & ReadsSigned;
    if ((reads & ReadsOverflow) || zeroSign + isUnsigned + isSigned > 1)
        return SumNotLifted;
    return isUnsigned ? SumUnsigned : isSigned ? SumSigned : SumZeroSign;
}

// ADDS and CMN of a register (or of 0 or the lowest integer, which no
// comparison with the negated operand carries right). The carry register
// is the sum below Rn, unsigned. The flags compare, for the conditions
// read later: for zero and sign, Rn with the negated operand, whose
// difference is the sum; for the unsigned order, Rn with 2^32 less the
// operand in 64 bits, which Rn reaches where the sum carries; for the
// signed order, Rn with the negated operand sign-extended to 64 bits,
// where neither overflows.
bool ARMLifter::liftRegisterSum(int opcode, int rd, int rn, Location *second, int mask)
{
    SumFlags form = sumFlagsFor(laterFlagReads(wordAddress));
    if (form == SumNotLifted)
        return false;
    Location *sum = temporary();
    emit(OpAdd, 4, sum, reg(rn), second);
    if (form == SumZeroSign) {
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rn), negated(second), AllFlags);
    } else {
        bool isSigned = form == SumSigned;
        Location *left = cpu.appendWidened(list, reg(rn), isSigned);
        Location *right = cpu.appendWidened(list, second, isSigned);
        Location *bound = cpu.newTemporary(8);
        emit(OpSub, 8, bound, cpu.newConstant(isSigned ? 0 : 0x100000000LL, 8), right);
        emit(OpCompare, 8, reg(ArmRegFlags), left, bound, AllFlags);
    }
    MicroOp *wrapped = emit(OpLt, 4, reg(ArmRegCarry), sum, reg(rn));
    wrapped->compare = CompareUnsigned;
    if (opcode == 4)
        liftOperation(opcode, rd, rn, second, mask);
    return true;
}

// ADCS, SBCS and RSCS as one sum x + y + carry: SBC adds the complement of
// the operand to Rn, RSC the complement of Rn to the operand. The carry
// out is a wrap at either addition. For conditions read later the flags
// compare the result with 0 (zero and sign), or the carry with 1 (CS and
// CC); readers of both kinds, or of any other condition, leave the word
// assembly.
bool ARMLifter::liftCarryingWithFlags(int opcode, int rd, int rn, Location *second)
{
    unsigned reads = laterFlagReads(wordAddress);
    bool carryRead = reads & (ReadsUnsigned | ReadsSigned | ReadsOverflow);
    if ((reads & ~(ReadsZeroSign | 0xC)) || (carryRead && (reads & ReadsZeroSign)))
        return false;
    Location *x = reg(rn), *y = second;
    if (opcode != 5) {
        Location *inverted = temporary();
        emit(OpComplement, 4, inverted, opcode == 6 ? second : reg(rn));
        x = opcode == 6 ? reg(rn) : second;
        y = inverted;
    }
    Location *partial = temporary(), *total = temporary();
    Location *first = temporary(), *next = temporary(), *out = temporary();
    emit(OpAdd, 4, partial, x, y);
    emit(OpLt, 4, first, partial, x)->compare = CompareUnsigned;
    emit(OpAdd, 4, total, partial, reg(ArmRegCarry));
    emit(OpLt, 4, next, total, partial)->compare = CompareUnsigned;
    emit(OpOr, 4, out, first, next);
    emit(OpAssign, 4, reg(ArmRegCarry), out);
    emit(OpAssign, 4, reg(rd), total, nullptr, AllFlags);
    if (carryRead)
        emit(OpCompare, 4, reg(ArmRegFlags), out, constant(1), AllFlags);
    else
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rd), constant(0), AllFlags);
    return true;
}

Location *ARMLifter::negated(Location *value)
{
    if (value->kind == LocConstant && !(value->flags & LocInMemory))
        return constant((int32_t)(0u - (uint32_t)value->value));
    Location *result = temporary();
    emit(OpSub, 4, result, constant(0), value);
    return result;
}

bool ARMLifter::liftDataProcessing(uint32_t word, uint32_t address)
{
    int opcode = field(word, 21, 4);
    int rd = field(word, 12, 4);
    int rn = field(word, 16, 4);
    bool setsFlags = bitOf(word, 20);
    // Multiplies, SWP, MRS and MSR share this space; they are not lifted.
    if (!bitOf(word, 25) && (word & 0x90) == 0x90)
        return false;
    if (opcode >= 8 && opcode <= 11) {
        if (!setsFlags || rn == ArmRegPc)
            return false;
        Location *second = secondOperand(word);
        return second && liftComparison(word, opcode, rn, second);
    }
    if (rd == ArmRegPc)
        return liftSlotJump(word, address);
    int mask = setsFlags ? AllFlags : 0;
    // ADR and other pc-relative sums have a known value.
    if (rn == ArmRegPc && (opcode == 4 || opcode == 2) && bitOf(word, 25)) {
        uint32_t value = rotatedImmediate(word);
        emit(OpAssign, 4, reg(rd), constant(opcode == 4 ? address + 8 + value
                                                        : address + 8 - value), nullptr, mask);
        return true;
    }
    if (rn == ArmRegPc && opcode != 13 && opcode != 15) {
        if (opcode != 4 || bitOf(word, 25) || bitOf(word, 4) || field(word, 0, 4) == ArmRegPc)
            return false;
        Location *second = secondOperand(word);
        if (!second)
            return false;
        emit(OpAdd, 4, reg(rd), second, constant(address + 8), mask);
        return true;
    }
    Location *second = secondOperand(word);
    if (!second)
        return false;
    if (opcode >= 5 && opcode <= 7 && setsFlags)
        return liftCarryingWithFlags(opcode, rd, rn, second);
    // SUBS, RSBS and ADDS compare two values whose difference is the
    // result, so that the carry conditions read the carry; any other such
    // operation compares its result with zero and takes the shifter's
    // carry.
    bool compared = setsFlags && (opcode == 2 || opcode == 3 || opcode == 4);
    if (compared && opcode == 4 && !sumComparable(second))
        return liftRegisterSum(opcode, rd, rn, second, mask);
    if (compared && opcode == 2)
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rn), second, AllFlags);
    else if (compared && opcode == 3)
        emit(OpCompare, 4, reg(ArmRegFlags), second, reg(rn), AllFlags);
    else if (compared)
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rn), negated(second), AllFlags);
    if (compared)
        carryFromComparison();
    else if (setsFlags && !liftShifterCarry(word))
        return false;
    liftOperation(opcode, rd, rn, second, mask);
    if (setsFlags && !compared)
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rd), constant(0), AllFlags);
    return true;
}

// ADD pc, pc, Rm, LSL #n: a jump into the code after the instruction, one
// slot per value of Rm (a table of branches, or straight-line code entered
// in the middle). Other writes of pc stay assembly.
bool ARMLifter::liftSlotJump(uint32_t word, uint32_t address)
{
    if (field(word, 21, 4) != 4 || field(word, 16, 4) != ArmRegPc || bitOf(word, 20) ||
        bitOf(word, 25) || bitOf(word, 4) || field(word, 0, 4) == ArmRegPc)
        return false;
    Location *index = shiftedRegister(word);
    if (!index)
        return false;
    Location *target = temporary();
    emit(OpAdd, 4, target, index, constant(address + 8));
    emit(OpGoto, 0, target);
    return true;
}

// The carry as 0 or 1, as the last instruction that set the flags left it.
Location *ARMLifter::carry() { return reg(ArmRegCarry); }

void ARMLifter::liftOperation(int opcode, int rd, int rn, Location *second, int mask)
{
    // Adding or subtracting 0 is a copy: "add fp, sp, #0" sets up a frame
    // as "mov fp, sp" does.
    bool zero = second->kind == LocConstant && !(second->flags & LocInMemory) && !second->value;
    if ((opcode == 2 || opcode == 4) && zero) {
        emit(OpAssign, 4, reg(rd), reg(rn), nullptr, mask);
        return;
    }
    switch (opcode) {
    case 0: emit(OpAnd, 4, reg(rd), reg(rn), second, mask); break;
    case 1: emit(OpXor, 4, reg(rd), reg(rn), second, mask); break;
    case 2: emit(OpSub, 4, reg(rd), reg(rn), second, mask); break;
    case 3: emit(OpSub, 4, reg(rd), second, reg(rn), mask); break;
    case 4: emit(OpAdd, 4, reg(rd), reg(rn), second, mask); break;
    case 5: case 6: case 7: {
        // ADC: Rn + op + C; SBC: Rn - op - !C; RSC: op - Rn - !C.
        Location *c = carry(), *sum = temporary();
        if (opcode == 5) {
            emit(OpAdd, 4, sum, reg(rn), second);
            emit(OpAdd, 4, reg(rd), sum, c);
            break;
        }
        Location *withCarry = temporary();
        if (opcode == 6)
            emit(OpSub, 4, sum, reg(rn), second);
        else
            emit(OpSub, 4, sum, second, reg(rn));
        emit(OpAdd, 4, withCarry, sum, c);
        emit(OpSub, 4, reg(rd), withCarry, constant(1));
        break;
    }
    case 12: emit(OpOr, 4, reg(rd), reg(rn), second, mask); break;
    case 13: emit(OpAssign, 4, reg(rd), second, nullptr, mask); break;
    case 14: {
        Location *inverted = temporary();
        emit(OpComplement, 4, inverted, second);
        emit(OpAnd, 4, reg(rd), reg(rn), inverted, mask);
        break;
    }
    default: emit(OpComplement, 4, reg(rd), second, nullptr, mask); break;
    }
}

// One load or store at Rn and an offset: pre-indexed (with or without
// writeback) or post-indexed, where Rn takes the offset after the access.
// Size 8 is the doubleword pair: Rd at the address, Rd+1 four bytes above,
// each word in the file's byte order.
bool ARMLifter::liftAccess(uint32_t word, uint32_t address, Location *offset, int size,
                           bool isSigned, bool load)
{
    int rd = field(word, 12, 4);
    int rn = field(word, 16, 4);
    int last = size == 8 ? rd + 1 : rd;
    bool preIndexed = bitOf(word, 24);
    bool writeback = !preIndexed || bitOf(word, 21);
    // LDR pc, [pc, Rm, LSL #n] jumps through the table of addresses after
    // the instruction, indexed by Rm.
    if (rd == ArmRegPc && rn == ArmRegPc && load && size == 4 && !writeback &&
        offset->kind != LocConstant) {
        Location *entry = temporary();
        emit(bitOf(word, 23) ? OpAdd : OpSub, 4, entry, constant(address + 8), offset);
        emit(OpGoto, 0, memory(entry, 4));
        return true;
    }
    // LDR pc, [Rn, #n] (with or without writeback) jumps through the word
    // it loads: the PLT stubs' jump through their GOT slot.
    if (rd == ArmRegPc && load && size == 4 && preIndexed && rn != ArmRegPc &&
        rn != ArmRegSp && offset->kind == LocConstant) {
        Location *entry = temporary();
        emit(OpAdd, 4, entry, reg(rn),
             constant(bitOf(word, 23) ? offset->value : -offset->value));
        if (writeback)
            emit(OpAssign, 4, reg(rn), entry);
        emit(OpGoto, 0, memory(entry, 4));
        return true;
    }
    // The user-mode forms (post-indexed with W) and writes of pc stay assembly.
    if ((!preIndexed && bitOf(word, 21)) || last >= ArmRegPc)
        return false;
    if (writeback && (rn == ArmRegPc || ((load || size == 8) && rn >= rd && rn <= last)))
        return false;
    // A constant offset carries its sign; a register one is subtracted.
    int step = OpAdd;
    if (!bitOf(word, 23) && offset->kind == LocConstant)
        offset = constant(-offset->value);
    else if (!bitOf(word, 23))
        step = OpSub;
    // A word loaded from a literal pool in read-only code is the constant
    // it holds.
    uint32_t literal[2] = {0, 0};
    if (rn == ArmRegPc && load && size >= 4 && offset->kind == LocConstant &&
        cpu.readConstantWord((uint32_t)(address + 8 + offset->value), literal[0]) &&
        (size == 4 || cpu.readConstantWord((uint32_t)(address + 12 + offset->value),
                                           literal[1]))) {
        for (int n = rd; n <= last; n++)
            emit(OpAssign, 4, reg(n), constant(literal[n - rd]));
        return true;
    }
    Location *where = temporary();
    if (rn == ArmRegPc && offset->kind == LocConstant) {
        emit(OpAssign, 4, where, constant((uint32_t)(address + 8 + offset->value)));
    } else if (rn == ArmRegPc) {
        return false;
    } else if (preIndexed) {
        emit(step, 4, where, reg(rn), offset);
    } else {
        emit(OpAssign, 4, where, reg(rn));
    }
    if (size == 8) {
        // Both addresses are made before a load may replace the base; the
        // upper one from the base where it can, so that each word of a
        // frame is a slot of its own.
        Location *above = temporary();
        if (rn == ArmRegPc)
            emit(OpAssign, 4, above, constant((uint32_t)(address + 12 + offset->value)));
        else if (!preIndexed)
            emit(OpAdd, 4, above, reg(rn), constant(4));
        else if (offset->kind == LocConstant)
            emit(OpAdd, 4, above, reg(rn), constant(offset->value + 4));
        else
            emit(OpAdd, 4, above, where, constant(4));
        Location *at[2] = {where, above};
        for (int n = 0; n < 2; n++) {
            if (load)
                emit(OpAssign, 4, reg(rd + n), memory(at[n], 4));
            else
                emit(OpAssign, 4, memory(at[n], 4), reg(rd + n));
        }
    } else if (!load) {
        emit(OpAssign, size, memory(where, size), reg(rd));
    } else if (size == 4) {
        emit(OpAssign, 4, reg(rd), memory(where, 4));
    } else {
        Location *value = temporary();
        value->size = (uint8_t)size;
        emit(OpAssign, size, value, memory(where, size));
        // A signed value keeps its width's bits; the sign shows in its type.
        if (isSigned)
            emit(OpAssign, 4, reg(rd), value);
        else
            emit(OpAnd, 4, reg(rd), value, constant(size == 1 ? 0xff : 0xffff));
    }
    if (writeback && preIndexed)
        emit(OpAssign, 4, reg(rn), where);
    else if (writeback)
        emit(step, 4, reg(rn), reg(rn), offset);
    return true;
}

bool ARMLifter::liftTransfer(uint32_t word, uint32_t address)
{
    Location *offset = bitOf(word, 25) ? shiftedRegister(word) : constant(field(word, 0, 12));
    if (!offset)
        return false;
    return liftAccess(word, address, offset, bitOf(word, 22) ? 1 : 4, false, bitOf(word, 20));
}

bool ARMLifter::liftHalfTransfer(uint32_t word, uint32_t address)
{
    if (field(word, 4, 4) == 9 || field(word, 5, 2) == 0)
        return false;   // multiplies, SWP
    bool isSigned = bitOf(word, 6);
    int size = bitOf(word, 5) ? 2 : 1;
    bool load = bitOf(word, 20);
    // Without L the signed forms are LDRD (S H = 1 0) and STRD (1 1) of an
    // even register and the next; an odd first register is not defined.
    if (!load && isSigned) {
        if (field(word, 12, 1))
            return false;
        load = !bitOf(word, 5);
        size = 8;
        isSigned = false;
    }
    Location *offset;
    if (bitOf(word, 22)) {
        offset = constant(field(word, 0, 4) | field(word, 8, 4) << 4);
    } else {
        int rm = field(word, 0, 4);
        if (field(word, 8, 4) || rm == ArmRegPc)
            return false;
        // A pair loaded over its own offset register leaves the address unknown.
        int rd = field(word, 12, 4);
        if (size == 8 && load && (rm == rd || rm == rd + 1))
            return false;
        offset = reg(rm);
    }
    return liftAccess(word, address, offset, size, isSigned, load);
}

// LDM and STM on any base: the registers in ascending order at ascending
// addresses from the lowest (IA: Rn, IB: Rn+4, DA: Rn-4n+4, DB: Rn-4n),
// then the base moves by 4n where W is set. The user-bank forms (^),
// loads of pc and stores of pc stay assembly.
bool ARMLifter::liftBlockTransfer(uint32_t word)
{
    int rn = field(word, 16, 4);
    uint32_t registers = field(word, 0, 16);
    bool load = bitOf(word, 20), writeback = bitOf(word, 21);
    if (bitOf(word, 22) || rn == ArmRegPc || !registers || (registers & (1u << ArmRegPc)))
        return false;
    if (load && writeback && (registers & (1u << rn)))
        return false;
    int count = 0;
    for (int n = 0; n < 16; n++)
        count += bitOf(registers, n);
    bool up = bitOf(word, 23), before = bitOf(word, 24);
    int start = up ? (before ? 4 : 0) : (before ? -4 * count : 4 - 4 * count);
    // Every address comes from the base's old value, which a load may replace.
    Location *slots[16];
    for (int n = 0, offset = start; n < 16; n++) {
        if (!bitOf(registers, n))
            continue;
        slots[n] = temporary();
        emit(OpAdd, 4, slots[n], reg(rn), constant(offset));
        offset += 4;
    }
    for (int n = 0; n < 16; n++) {
        if (!bitOf(registers, n))
            continue;
        if (load)
            emit(OpAssign, 4, reg(n), memory(slots[n], 4));
        else
            emit(OpAssign, 4, memory(slots[n], 4), reg(n));
    }
    if (writeback)
        emit(up ? OpAdd : OpSub, 4, reg(rn), reg(rn), constant(4 * count));
    return true;
}
