#include "processors/arm/ARMLifter.h"

#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/arm/ARMProcessor.h"

// The flag mask of an instruction that sets the four condition flags.
enum { AllFlags = 15 };
enum { ConditionAlways = 14 };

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
    uint32_t group = field(word, 25, 3);
    if (group == 5)
        lifted = liftBranch(word, address);
    else if (field(word, 28, 4) != ConditionAlways)
        lifted = false;
    else if (liftReturn(word))
        lifted = true;
    else if ((word & 0x0FC000F0) == 0x00000090)
        lifted = liftMultiply(word);
    else if (group == 0 && (word & 0x90) == 0x90)
        lifted = liftHalfTransfer(word, address);
    else if (group <= 1)
        lifted = liftDataProcessing(word, address);
    else if (group == 2 || (group == 3 && !bitOf(word, 4)))
        lifted = liftTransfer(word, address);
    if (lifted)
        list.lifted = 1;
}

// The relation each condition stands for after a comparison; 0 for the
// conditions on single flags, which are not lifted.
static int relationOf(uint32_t condition)
{
    static const int relations[16] = {OpEq, OpNe, OpGe, OpLt, 0, 0, 0, 0,
                                      OpGt, OpLe, OpGe, OpLt, OpGt, OpLe, 0, 0};
    return relations[condition & 15];
}

bool ARMLifter::liftBranch(uint32_t word, uint32_t address)
{
    int32_t offset = (int32_t)(word << 8) >> 6;
    Location *target = constant((uint32_t)(address + 8 + offset));
    uint32_t condition = field(word, 28, 4);
    if (bitOf(word, 24)) {
        if (condition != ConditionAlways)
            return false;
        emit(OpCall, 0, target);
        return true;
    }
    if (condition == ConditionAlways) {
        emit(OpGoto, 0, target);
        return true;
    }
    int relation = relationOf(condition);
    if (!relation)
        return false;
    Location *code = constant(relation);
    code->size = 0;
    emit(OpIfGoto, 4, code, target, reg(ArmRegFlags));
    return true;
}

// MOV pc, lr; BX lr; LDMFD sp!, {..., pc} restores the registers first.
// Pushes (STMFD sp!) and pops (LDMFD sp!) without pc are lifted here too,
// so that both ends of a frame are seen.
bool ARMLifter::liftReturn(uint32_t word)
{
    // The one-register forms: STR rX, [sp, #-4]! and LDR rX, [sp], #4.
    if ((word & 0x0FFF0FFF) == 0x052D0004) {
        emit(OpSub, 4, reg(ArmRegSp), reg(ArmRegSp), constant(4));
        emit(OpAssign, 4, memory(reg(ArmRegSp), 4), reg(field(word, 12, 4)));
        return true;
    }
    if ((word & 0x0FFF0FFF) == 0x049D0004) {
        int rd = field(word, 12, 4);
        if (rd != ArmRegPc)
            emit(OpAssign, 4, reg(rd), memory(reg(ArmRegSp), 4));
        emit(OpAdd, 4, reg(ArmRegSp), reg(ArmRegSp), constant(4));
        if (rd == ArmRegPc)
            emit(OpReturn, 0, nullptr);
        return true;
    }
    if ((word & 0x0FFF8000) == 0x092D0000 && (word & 0xFFFF)) {
        int count = 0;
        for (int n = 0; n < 16; n++)
            count += bitOf(word, n);
        emit(OpSub, 4, reg(ArmRegSp), reg(ArmRegSp), constant(4 * count));
        int offset = 0;
        for (int n = 0; n < 15; n++) {
            if (!bitOf(word, n))
                continue;
            Location *slot = temporary();
            emit(OpAdd, 4, slot, reg(ArmRegSp), constant(offset));
            emit(OpAssign, 4, memory(slot, 4), reg(n));
            offset += 4;
        }
        return true;
    }
    if ((word & 0x0FFF8000) == 0x08BD0000 && (word & 0xFFFF)) {
        int offset = 0;
        for (int n = 0; n < 15; n++) {
            if (!bitOf(word, n))
                continue;
            Location *slot = temporary();
            emit(OpAdd, 4, slot, reg(ArmRegSp), constant(offset));
            emit(OpAssign, 4, reg(n), memory(slot, 4));
            offset += 4;
        }
        emit(OpAdd, 4, reg(ArmRegSp), reg(ArmRegSp), constant(offset));
        return true;
    }
    if ((word & 0x0FFFFFFF) == 0x01A0F00E || (word & 0x0FFFFFFF) == 0x012FFF1E) {
        emit(OpReturn, 0, nullptr);
        return true;
    }
    if ((word & 0x0FFF8000) == 0x08BD8000) {
        int offset = 0;
        for (int n = 0; n < 15; n++) {
            if (!bitOf(word, n))
                continue;
            Location *slot = temporary();
            emit(OpAdd, 4, slot, reg(ArmRegSp), constant(offset));
            emit(OpAssign, 4, reg(n), memory(slot, 4));
            offset += 4;
        }
        emit(OpAdd, 4, reg(ArmRegSp), reg(ArmRegSp), constant(offset + 4));
        emit(OpReturn, 0, nullptr);
        return true;
    }
    return false;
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

static uint32_t rotatedImmediate(uint32_t word)
{
    uint32_t imm = field(word, 0, 8);
    int rot = 2 * field(word, 8, 4);
    return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

Location *ARMLifter::secondOperand(uint32_t word)
{
    if (bitOf(word, 25))
        return constant(rotatedImmediate(word));
    if (bitOf(word, 4))
        return nullptr;   // shifted by a register
    int rm = field(word, 0, 4);
    if (rm == ArmRegPc)
        return nullptr;
    uint32_t amount = field(word, 7, 5);
    uint32_t type = field(word, 5, 2);
    if (amount == 0)
        return type == 0 ? reg(rm) : nullptr;
    static const int shiftOps[4] = {OpShl, OpShr, OpAsr, 0};
    if (!shiftOps[type])
        return nullptr;
    Location *shifted = temporary();
    emit(shiftOps[type], 4, shifted, reg(rm), constant(amount));
    return shifted;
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
        if (!setsFlags || (opcode != 10 && opcode != 8) || rn == ArmRegPc)
            return false;
        Location *second = secondOperand(word);
        if (!second)
            return false;
        if (opcode == 8) {   // TST compares the masked bits with zero
            Location *masked = temporary();
            emit(OpAnd, 4, masked, reg(rn), second);
            emit(OpCompare, 4, reg(ArmRegFlags), masked, constant(0), AllFlags);
            return true;
        }
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rn), second, AllFlags);
        return true;
    }
    if (rd == ArmRegPc)
        return false;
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
    if (opcode >= 5 && opcode <= 7)
        return false;   // the carry forms
    Location *second = secondOperand(word);
    if (!second)
        return false;
    // A subtraction that sets the flags compares its operands, as CMP does;
    // any other such operation compares its result with zero.
    if (setsFlags && opcode == 2)
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rn), second, AllFlags);
    liftOperation(opcode, rd, rn, second, mask);
    if (setsFlags && opcode != 2)
        emit(OpCompare, 4, reg(ArmRegFlags), reg(rd), constant(0), AllFlags);
    return true;
}

void ARMLifter::liftOperation(int opcode, int rd, int rn, Location *second, int mask)
{
    switch (opcode) {
    case 0: emit(OpAnd, 4, reg(rd), reg(rn), second, mask); break;
    case 1: emit(OpXor, 4, reg(rd), reg(rn), second, mask); break;
    case 2: emit(OpSub, 4, reg(rd), reg(rn), second, mask); break;
    case 3: emit(OpSub, 4, reg(rd), second, reg(rn), mask); break;
    case 4: emit(OpAdd, 4, reg(rd), reg(rn), second, mask); break;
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

// One load or store at Rn plus a constant offset, without writeback.
bool ARMLifter::liftAccess(uint32_t word, uint32_t address, int64_t offset, int size,
                           bool isSigned)
{
    int rd = field(word, 12, 4);
    int rn = field(word, 16, 4);
    bool load = bitOf(word, 20);
    if (!bitOf(word, 24) || bitOf(word, 21) || rd == ArmRegPc)
        return false;
    if (!bitOf(word, 23))
        offset = -offset;
    Location *where = temporary();
    if (rn == ArmRegPc)
        emit(OpAssign, 4, where, constant((uint32_t)(address + 8 + offset)));
    else
        emit(OpAdd, 4, where, reg(rn), constant(offset));
    if (!load) {
        emit(OpAssign, size, memory(where, size), reg(rd));
        return true;
    }
    if (size == 4) {
        emit(OpAssign, 4, reg(rd), memory(where, 4));
        return true;
    }
    Location *value = temporary();
    value->size = (uint8_t)size;
    emit(OpAssign, size, value, memory(where, size));
    // A signed value keeps its width's bits; the sign shows in its type.
    if (isSigned)
        emit(OpAssign, 4, reg(rd), value);
    else
        emit(OpAnd, 4, reg(rd), value, constant(size == 1 ? 0xff : 0xffff));
    return true;
}

bool ARMLifter::liftTransfer(uint32_t word, uint32_t address)
{
    if (bitOf(word, 25))
        return false;   // register offsets
    return liftAccess(word, address, field(word, 0, 12), bitOf(word, 22) ? 1 : 4, false);
}

bool ARMLifter::liftHalfTransfer(uint32_t word, uint32_t address)
{
    if (field(word, 4, 4) == 9 || !bitOf(word, 22) || field(word, 5, 2) == 0)
        return false;   // multiplies, SWP, register offsets
    int64_t offset = field(word, 0, 4) | field(word, 8, 4) << 4;
    bool isSigned = bitOf(word, 6);
    int size = bitOf(word, 5) ? 2 : 1;
    if (!bitOf(word, 20) && isSigned)
        return false;
    return liftAccess(word, address, offset, size, isSigned);
}
