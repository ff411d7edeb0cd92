// Lifting of one ARM instruction word into micro-operations, from the
// word's bit fields: data processing with every operand form except RRX
// (the carry forms read the carry from the flags), comparisons, multiplies,
// word, byte, halfword and doubleword transfers in every addressing mode
// (a word loaded from a read-only literal pool is its constant), block
// transfers, SWP, CLZ, the long multiplies, branches, calls (those of the
// division helpers as divisions) and returns. A conditional instruction writes its
// results only where its condition holds; a conditional return is a
// conditional jump whose target the code walker gives. Every instruction
// that sets the flags gives the carry register its carry, which the carry
// forms (ADC, SBC, RSC) read. A conditional call is a jump where its
// condition fails (target left to the code walker) followed by the call;
// a conditional jump through a table (LDR pc, [pc, Rm, LSL #2]) or into
// slots of code (ADD pc, pc, Rm, LSL #2) is lifted the same way. MRS, MSR,
// coprocessor work, other writes of pc and conditional flag updates keep
// no semantics and become assembly statements.
#ifndef KIV_PROCESSORS_ARM_ARMLIFTER_H
#define KIV_PROCESSORS_ARM_ARMLIFTER_H

#include <cstdint>

class ARMProcessor;
class Location;
class MicroOpList;
struct MicroOp;

class ARMLifter {
public:
    ARMLifter(ARMProcessor &processor, MicroOpList &target) : cpu(processor), list(target) {}

    // Lifts `word` at `address`; sets the list's flag when it produced
    // semantics.
    void lift(uint32_t word, uint32_t address);
    // The word after the one lifted, where the bytes hold one.
    void setNextWord(uint32_t word)
    {
        nextWord = word;
        nextKnown = true;
    }

private:
    // The instruction as if its condition always held.
    bool liftAlways(uint32_t word, uint32_t address);
    // Makes the micro-operations from `first` on take effect only under
    // `condition`; false where that cannot be said.
    bool predicate(int first, uint32_t condition);
    void dropFrom(int first);
    // Whether the micro-operations from `first` on hold one of the code.
    bool holdsFrom(int first, int code);
    bool liftConditionalReturn(int first, uint32_t condition);
    bool liftConditionalIndirectJump(uint32_t word, uint32_t address, int first,
                                     uint32_t condition);
    bool liftConditionalJump(uint32_t condition, Location *target);
    bool liftDataProcessing(uint32_t word, uint32_t address);
    bool liftSlotJump(uint32_t word, uint32_t address);
    bool liftComparison(uint32_t word, int opcode, int rn, Location *second);
    // Whether the next instruction's condition reads the carry or the
    // overflow flag straight from the comparison in the flags.
    bool nextReadsCarryOrOverflow() const;
    bool liftShifterCarry(uint32_t word);
    void carryFromComparison();
    bool liftRegisterSum(int opcode, int rd, int rn, Location *second, int mask);
    bool liftCarryingWithFlags(int opcode, int rd, int rn, Location *second);
    bool liftTransfer(uint32_t word, uint32_t address);
    bool liftHalfTransfer(uint32_t word, uint32_t address);
    bool liftBlockTransfer(uint32_t word);
    bool liftBranch(uint32_t word, uint32_t address);
    bool liftExchange(uint32_t word);
    bool liftReturn(uint32_t word);
    bool liftMultiply(uint32_t word);
    bool liftLongMultiply(uint32_t word);
    Location *widened(int number, bool isSigned);
    bool liftSwap(uint32_t word);
    bool liftCountLeadingZeros(uint32_t word);
    bool liftDivisionCall(int helper);
    // The second operand of data processing, or null for a form not lifted.
    Location *secondOperand(uint32_t word);
    Location *shiftedRegister(uint32_t word);
    Location *negated(Location *value);
    Location *carry();
    // Rd = Rn <opcode> second for the data-processing opcodes.
    void liftOperation(int opcode, int rd, int rn, Location *second, int mask);
    bool liftAccess(uint32_t word, uint32_t address, Location *offset, int size, bool isSigned,
                    bool load);

    Location *reg(int number);
    Location *constant(int64_t value);
    Location *temporary();
    Location *memory(const Location *address, int size);
    MicroOp *emit(int code, int size, Location *dest, Location *src1 = nullptr,
                  Location *src2 = nullptr, int mask = 0);

    ARMProcessor &cpu;
    MicroOpList &list;
    uint32_t nextWord = 0;
    bool nextKnown = false;
};

#endif
