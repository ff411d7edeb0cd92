#include "processors/mips/MIPSLifter.h"

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/mips/MIPSProcessor.h"

static uint32_t majorOf(uint32_t w) { return w >> 26; }
static int rsOf(uint32_t w) { return (int)(w >> 21) & 31; }
static int rtOf(uint32_t w) { return (int)(w >> 16) & 31; }
static int rdOf(uint32_t w) { return (int)(w >> 11) & 31; }
static int shiftOf(uint32_t w) { return (int)(w >> 6) & 31; }
static int64_t simmOf(uint32_t w) { return (int16_t)(w & 0xffff); }
static int64_t uimmOf(uint32_t w) { return w & 0xffff; }

// The flag masks of arithmetic (all four condition flags) and of the
// logical immediates (two of them).
enum { ArithmeticFlags = 15, LogicalFlags = 12 };

// ---- Makers ---------------------------------------------------------------

// MIPS registers are all four bytes wide.
Location *MIPSLifter::reg(int number) { return cpu.newRegister(number, 4); }

// Register 0 always reads as zero, so it becomes the constant.
Location *MIPSLifter::regOrZero(int number)
{
    return number ? reg(number) : constant(0, 32);
}

Location *MIPSLifter::constant(int64_t value, int size)
{
    return cpu.newConstant(value, size);
}

Location *MIPSLifter::temporary(int size)
{
    return cpu.newTemporary(size);
}

Location *MIPSLifter::memory(const Location *address, int size)
{
    return cpu.newMemory(address, size);
}

MicroOp *MIPSLifter::emit(int code, int size, Location *dest, Location *src1, Location *src2,
                          int mask)
{
    MicroOp *op = cpu.newMicroOp(code, size, dest, src1, src2, mask);
    list.append(op);
    return op;
}

// ---- Driver ---------------------------------------------------------------

void MIPSLifter::lift(const InsnInfo &insn)
{
    liftWord(cpu.wordAt(insn.bytes), cpu.wordAt(insn.bytes + 4), insn.address.value());
}

bool MIPSLifter::liftWord(uint32_t word, uint32_t next, uint64_t address)
{
    bool lifted = majorOf(word) == 0 ? liftSpecial(word, next, address)
                                     : liftMajor(word, next, address);
    if (lifted)
        list.lifted = 1;
    return lifted;
}

// The delay slot's instruction, lifted with nothing behind it. One without
// semantics stays visible as its own text ahead of the transfer: the list
// then stands at the slot's address, where that text is read.
void MIPSLifter::delaySlot(uint32_t next, uint64_t address)
{
    int first = list.count();
    if (!liftWord(next, 0, address + 4)) {
        while (list.count() > first)
            list.ops.erase(list.count() - 1);
        emit(OpAsm, 0, nullptr);
        list.address.setValue(address + 4);
    }
    list.length = 8;
}

static int64_t branchTarget(uint32_t word, uint64_t address)
{
    return (uint32_t)(address + 4 + (uint64_t)(simmOf(word) * 4));
}

static int64_t jumpTarget(uint32_t word, uint64_t address)
{
    return (uint32_t)(((address + 4) & 0xf0000000u) | ((word & 0x3ffffff) << 2));
}

bool MIPSLifter::liftBranch(uint32_t word, uint32_t next, uint64_t address, int relation)
{
    Location *flags = reg(MipsRegFlags);
    emit(OpCompare, 4, flags, regOrZero(rsOf(word)), constant(0, 32), ArithmeticFlags);
    delaySlot(next, address);
    emit(OpIfGoto, 4, constant(relation, 0), constant(branchTarget(word, address), 32),
         reg(MipsRegFlags));
    return true;
}

bool MIPSLifter::liftLoad(uint32_t word, int width)
{
    Location *address = temporary(4);
    emit(OpAdd, 4, address, reg(rsOf(word)), constant(simmOf(word), 32));
    if (width == 4) {
        emit(OpAssign, 4, reg(rtOf(word)), memory(address, 4));
        return true;
    }
    Location *value = temporary(width);
    emit(OpAssign, width, value, memory(address, width));
    emit(OpAnd, 4, reg(rtOf(word)), value, constant(width == 1 ? 0xff : 0xffff, 32));
    return true;
}

bool MIPSLifter::liftStore(uint32_t word, int width)
{
    Location *address = temporary(4);
    emit(OpAdd, 4, address, reg(rsOf(word)), constant(simmOf(word), 32));
    emit(OpAssign, width, memory(address, width), regOrZero(rtOf(word)));
    return true;
}

// A byte load, or an unaligned word pair read as one word.
static bool pairMatches(uint32_t word, uint32_t next, uint32_t secondMajor)
{
    return majorOf(next) == secondMajor && (next & 0xffff) == ((word + 3) & 0xffff);
}

bool MIPSLifter::liftMajor(uint32_t word, uint32_t next, uint64_t address)
{
    int rs = rsOf(word), rt = rtOf(word);
    switch (majorOf(word)) {
    case 1:   // bltz, bgez
        if (rt == 17 && rs == 0) {   // bal: bgezal on zero always calls
            delaySlot(next, address);
            emit(OpCall, 0, constant(branchTarget(word, address), 32));
            return true;
        }
        if (rt > 1)
            return false;
        return liftBranch(word, next, address, rt == 0 ? OpLt : OpGe);
    case 2:
        delaySlot(next, address);
        emit(OpGoto, 0, constant(jumpTarget(word, address), 32));
        return true;
    case 3:
        delaySlot(next, address);
        emit(OpCall, 0, constant(jumpTarget(word, address), 32));
        return true;
    case 4:
        if (rs == 0 && rt == 0) {
            delaySlot(next, address);
            emit(OpGoto, 4, constant(branchTarget(word, address), 32));
            return true;
        }
        // fall through
    case 5: {
        int relation = majorOf(word) == 4 ? OpEq : OpNe;
        Location *difference = temporary(32);
        emit(OpSub, 4, difference, regOrZero(rs), regOrZero(rt), ArithmeticFlags);
        delaySlot(next, address);
        emit(OpCompare, 4, reg(MipsRegFlags), difference, constant(0, 32));
        emit(OpIfGoto, 4, constant(relation, 0), constant(branchTarget(word, address), 32),
             reg(MipsRegFlags));
        return true;
    }
    case 6:
        return rt == 0 && liftBranch(word, next, address, OpLe);
    case 7:
        return rt == 0 && liftBranch(word, next, address, OpGt);
    case 8:
    case 9:
        if (simmOf(word) == 0)
            emit(OpAssign, 4, reg(rt), regOrZero(rs), nullptr, ArithmeticFlags);
        else if (rs == 0)
            emit(OpAssign, 4, reg(rt), constant(simmOf(word), 32), nullptr, ArithmeticFlags);
        else
            emit(OpAdd, 4, reg(rt), regOrZero(rs), constant(simmOf(word), 32), ArithmeticFlags);
        return true;
    case 10:
    case 11:
        // sltiu compares as unsigned, its immediate sign-extended first.
        return liftSetLess(reg(rt), regOrZero(rs), constant(simmOf(word), 32),
                           majorOf(word) == 11);
    case 12:
        emit(OpAnd, 4, reg(rt), regOrZero(rs), constant(uimmOf(word), 32), LogicalFlags);
        return true;
    case 13:
        if (uimmOf(word) == 0)
            emit(OpAssign, 4, reg(rt), regOrZero(rs));
        else
            emit(OpOr, 4, reg(rt), regOrZero(rs), constant(uimmOf(word), 32));
        return true;
    case 14:
        emit(OpXor, 4, reg(rt), regOrZero(rs), constant(uimmOf(word), 32), LogicalFlags);
        return true;
    case 15:
        emit(OpAssign, 4, reg(rt), constant((int32_t)(uint32_t)(uimmOf(word) << 16), 32));
        return true;
    case 32:
    case 33: {
        // lb and lh: the byte or halfword read sign-extends into rt; the
        // address is a full word.
        int width = majorOf(word) == 32 ? 1 : 2;
        Location *address = temporary(4);
        emit(OpAdd, 4, address, reg(rs), constant(simmOf(word), 32));
        emit(OpAssign, width, reg(rt), memory(address, width));
        return true;
    }
    case 31:
        return liftSpecial3(word);
    case 28:
        // mul rd,rs,rt (SPECIAL2): the low word of the product.
        if ((word & 0x7ff) == 2) {
            emit(OpMul, 4, reg(rdOf(word)), regOrZero(rs), regOrZero(rt));
            return true;
        }
        return liftMultiplyAccumulate(word);
    case 34:   // lwl: only as the first half of an lwl/lwr pair
        if (!pairMatches(word, next, 38))
            return false;
        {
            Location *address = temporary(4);
            emit(OpAdd, 4, address, reg(rs), constant(simmOf(word), 32));
            emit(OpAssign, 4, reg(rt), memory(address, 4));
        }
        list.length = 8;
        return true;
    case 35:
        // A load off gp or sp in position-independent code reads a
        // global-offset-table slot.
        if (cpu.positionIndependent && (word & 0xffc00000u) == 0x8f800000u) {
            Location *slot = new (*cpu.locationPool) Location;
            slot->kind = LocGotSlot;
            slot->value = simmOf(word);
            slot->size = 4;
            emit(OpAssign, 4, reg(rt), slot);
            return true;
        }
        return liftLoad(word, 4);
    case 36:
        return liftLoad(word, 1);
    case 37:
        return liftLoad(word, 2);
    case 40:
        return liftStore(word, 1);
    case 41:
        return liftStore(word, 2);
    case 42:   // swl: only as the first half of a swl/swr pair
        if (!pairMatches(word, next, 46))
            return false;
        liftStore(word, 4);
        list.length = 8;
        return true;
    case 43:
        return liftStore(word, 4);
    default:
        return false;
    }
}

// movz and movn: rd = rs * (rt == 0) + rd * (rt != 0), or the other way
// round, as two products whose sum is the result.
bool MIPSLifter::liftMove(uint32_t word, int relation, int other)
{
    int rd = rdOf(word), rs = rsOf(word), rt = rtOf(word);
    Location *t1 = temporary(32);
    emit(relation, 32, t1, reg(rt), constant(0, 32));
    Location *t2 = temporary(32);
    Location *t3 = temporary(32);
    Location *t4 = temporary(32);
    emit(OpMul, 32, t2, regOrZero(rs), t1);
    emit(other, 32, t4, reg(rt), constant(0, 32));
    emit(OpMul, 32, t3, reg(rd), t4);
    emit(OpOr, 32, reg(rd), t2, t3);
    return true;
}

bool MIPSLifter::liftSpecial(uint32_t word, uint32_t next, uint64_t address)
{
    int rs = rsOf(word), rt = rtOf(word), rd = rdOf(word);
    if (word == 0) {
        emit(OpConst, 1, constant(0, 1));
        return true;
    }
    switch (word & 63) {
    case 0:
        emit(OpShl, 32, reg(rd), reg(rt), constant(shiftOf(word), 32));
        return true;
    case 2:
        emit(OpShr, 32, reg(rd), reg(rt), constant(shiftOf(word), 32));
        return true;
    case 3:
        if (rs != 0)
            return false;
        emit(OpAsr, 32, reg(rd), reg(rt), constant(shiftOf(word), 32));
        return true;
    default:
        break;
    }
    if ((word & 0x1fffff) == 8) {
        delaySlot(next, address);
        if (rs == MipsRegRa) {
            emit(OpReturn, 0, nullptr);
        } else {
            // rs holds the target itself: no word is loaded from it.
            emit(OpGoto, 0, reg(rs));
        }
        return true;
    }
    if ((word & 0x1f07ff) == 9) {
        delaySlot(next, address);
        emit(OpCall, 0, reg(rs));
        return true;
    }
    switch (word & 0x7ff) {
    case 4:
        emit(OpShl, 32, reg(rd), reg(rt), reg(rs));
        return true;
    case 6:
        emit(OpShr, 32, reg(rd), reg(rt), reg(rs));
        return true;
    case 7:
        emit(OpAsr, 32, reg(rd), reg(rt), reg(rs));
        return true;
    case 10:
        return liftMove(word, OpEq, OpNe);
    case 11:
        return liftMove(word, OpNe, OpEq);
    case 32:
    case 33:
        if (rt == 0)
            emit(OpAssign, 4, reg(rd), regOrZero(rs), nullptr, ArithmeticFlags);
        else if (rs == 0)
            emit(OpAssign, 4, reg(rd), regOrZero(rt), nullptr, ArithmeticFlags);
        else
            emit(OpAdd, 4, reg(rd), regOrZero(rs), regOrZero(rt), ArithmeticFlags);
        return true;
    case 34:
    case 35:
        emit(OpSub, 4, reg(rd), regOrZero(rs), regOrZero(rt));
        return true;
    case 36:
        emit(OpAnd, 4, reg(rd), regOrZero(rs), regOrZero(rt));
        return true;
    case 37:
        // "move rd,zero" is an or of zero with zero: it reads the constant,
        // not a register named zero.
        if (rs == 0)
            emit(OpAssign, 4, reg(rd), regOrZero(rt));
        else if (rt == 0)
            emit(OpAssign, 4, reg(rd), regOrZero(rs));
        else
            emit(OpOr, 4, reg(rd), regOrZero(rs), regOrZero(rt));
        return true;
    case 38:
        emit(OpXor, 4, reg(rd), regOrZero(rs), regOrZero(rt));
        return true;
    case 39: {
        // nor: the complement of the or ("not rd,rs" when rt is zero).
        Location *either = temporary(4);
        emit(OpOr, 4, either, regOrZero(rs), regOrZero(rt));
        emit(OpComplement, 4, reg(rd), either);
        return true;
    }
    case 42:
    case 43:
        return liftSetLess(reg(rd), regOrZero(rs), regOrZero(rt), (word & 0x7ff) == 43);
    default:
        return liftMultiplyDivide(word);
    }
}

// The bit-field instructions: seb and seh sign-extend a byte or halfword,
// ext takes size bits from pos up, ins puts rs's low bits there into rt.
bool MIPSLifter::liftSpecial3(uint32_t word)
{
    int rs = rsOf(word), rt = rtOf(word), rd = rdOf(word), low = shiftOf(word);
    switch (word & 0x7ff) {
    case 0x420:
    case 0x620: {
        if (rs != 0)
            return false;
        int shift = (word & 0x7ff) == 0x420 ? 24 : 16;
        Location *shifted = temporary(4);
        emit(OpShl, 4, shifted, regOrZero(rt), constant(shift, 32));
        emit(OpAsr, 4, reg(rd), shifted, constant(shift, 32));
        return true;
    }
    default:
        break;
    }
    int size = rd + 1;
    switch (word & 63) {
    case 0: {   // ext rt,rs,pos,size
        if (low + size > 32)
            return false;
        uint32_t mask = size == 32 ? 0xffffffffu : (1u << size) - 1;
        Location *shifted = temporary(4);
        emit(OpShr, 4, shifted, regOrZero(rs), constant(low, 32));
        emit(OpAnd, 4, reg(rt), shifted, constant(mask, 32));
        return true;
    }
    case 4: {   // ins rt,rs,pos,size: rd holds the field's last bit
        size = rd - low + 1;
        if (size <= 0)
            return false;
        uint32_t mask = size == 32 ? 0xffffffffu : (1u << size) - 1;
        Location *field = temporary(4), *placed = temporary(4), *kept = temporary(4);
        emit(OpAnd, 4, field, regOrZero(rs), constant(mask, 32));
        emit(OpShl, 4, placed, field, constant(low, 32));
        emit(OpAnd, 4, kept, reg(rt), constant((int64_t)(uint32_t)~(mask << low), 32));
        emit(OpOr, 4, reg(rt), kept, placed);
        return true;
    }
    default:
        return false;
    }
}

// slt, sltu, slti, sltiu: 1 when the first value is less than the second,
// as signed or unsigned values.
bool MIPSLifter::liftSetLess(Location *dest, Location *left, Location *right, bool isUnsigned)
{
    if (isUnsigned)
        cpu.appendUnsignedRelation(list, 4, OpLt, dest, left, right);
    else
        emit(OpLt, 4, dest, left, right);
    return true;
}

// madd, maddu, msub and msubu (SPECIAL2): the 64-bit product of rs and rt
// added to or taken from the 64-bit value hi:lo. Word by word, with the
// carry out of lo into hi, so that code that only reads lo (gcc's
// "mtlo zero" ... "mflo") never reads hi.
bool MIPSLifter::liftMultiplyAccumulate(uint32_t word)
{
    int function = (int)(word & 0xffff);
    if (function != 0 && function != 1 && function != 4 && function != 5)
        return false;
    int rs = rsOf(word), rt = rtOf(word);
    bool subtract = (function & 4) != 0;
    int code = subtract ? OpSub : OpAdd;
    Location *product = cpu.appendWideProduct(list, regOrZero(rs), regOrZero(rt), !(function & 1));
    Location *productLow = temporary(4), *productHigh = temporary(4);
    emit(OpAssign, 4, productLow, product);
    emit(OpShr, 8, productHigh, product, constant(32, 64));
    Location *low = temporary(4), *carry = temporary(4), *high = temporary(4);
    emit(code, 4, low, reg(MipsRegLo), productLow);
    // The carry of the sum is a result below the old lo, the borrow of the
    // difference an old lo below the product's low word.
    if (subtract)
        cpu.appendUnsignedRelation(list, 4, OpLt, carry, reg(MipsRegLo), productLow);
    else
        cpu.appendUnsignedRelation(list, 4, OpLt, carry, low, reg(MipsRegLo));
    emit(OpAssign, 4, reg(MipsRegLo), low);
    emit(code, 4, high, reg(MipsRegHi), productHigh);
    emit(code, 4, reg(MipsRegHi), high, carry);
    return true;
}

// The multiply and divide unit: mult leaves the product's low word in lo,
// div the quotient in lo and the remainder in hi; mfhi, mflo, mthi and
// mtlo move them. The trap on a zero divisor that gcc puts beside a
// division (teq rt,zero,7) has no other effect.
bool MIPSLifter::liftMultiplyDivide(uint32_t word)
{
    int rs = rsOf(word), rt = rtOf(word), rd = rdOf(word);
    switch (word & 0xffff) {
    case 24:
    case 25: {
        // mult and multu: the 64-bit product, its high word in hi.
        Location *product = cpu.appendWideProduct(list, regOrZero(rs), regOrZero(rt),
                                                  (word & 0xffff) == 24);
        emit(OpShr, 8, reg(MipsRegHi), product, constant(32, 64));
        emit(OpAssign, 4, reg(MipsRegLo), product);
        return true;
    }
    case 26:
        emit(OpDiv, 4, reg(MipsRegLo), regOrZero(rs), regOrZero(rt));
        emit(OpMod, 4, reg(MipsRegHi), regOrZero(rs), regOrZero(rt));
        return true;
    case 27:
        cpu.appendUnsignedDivide(list, OpDiv, reg(MipsRegLo), regOrZero(rs), regOrZero(rt));
        cpu.appendUnsignedDivide(list, OpMod, reg(MipsRegHi), regOrZero(rs), regOrZero(rt));
        return true;
    default:
        break;
    }
    switch (word & 0x7ff) {
    case 16:
        emit(OpAssign, 4, reg(rd), reg(MipsRegHi));
        return true;
    case 18:
        emit(OpAssign, 4, reg(rd), reg(MipsRegLo));
        return true;
    case 17:
        emit(OpAssign, 4, reg(MipsRegHi), regOrZero(rs));
        return (word & 0x1fffff) == 17;
    case 19:
        emit(OpAssign, 4, reg(MipsRegLo), regOrZero(rs));
        return (word & 0x1fffff) == 19;
    default:
        break;
    }
    if ((word & 63) == 52 && rt == 0 && ((word >> 6) & 0x3ff) == 7) {
        emit(OpConst, 1, constant(0, 1));
        return true;
    }
    return false;
}
