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
// slots of code (ADD pc, pc, Rm, LSL #2) is lifted the same way. A
// comparison under a condition right after an unconditional one compares
// the operands the condition chooses. MRS, MSR, coprocessor work, other
// writes of pc and other conditional flag updates keep no semantics and
// become assembly statements.
#ifndef KIV_PROCESSORS_ARM_ARMLIFTER_H
#define KIV_PROCESSORS_ARM_ARMLIFTER_H

#include <cstdint>

class ARMProcessor;
class Location;
class MicroOpList;
struct MicroOp;

// How a condition reads the flags after a comparison: the relation and
// whether it compares signed, unsigned (the carry conditions) or the sign of
// the difference (MI, PL). 0 for the overflow conditions, which are not
// lifted.
struct ArmCondition {
    int relation;
    int compare;
};

// Whether `word` is a comparison (TST, TEQ, CMP, CMN) of a register other
// than pc, whatever its condition.
bool armComparison(uint32_t word);

class ARMLifter {
public:
    ARMLifter(ARMProcessor &processor, MicroOpList &target) : cpu(processor), list(target) {}

    // Lifts `word` at `address`; sets the list's flag when it produced
    // semantics.
    void lift(uint32_t word, uint32_t address);
    // The words after the one lifted that the bytes hold (the lifter
    // reads further ones from the file being decompiled).
    void setNextWords(const uint32_t *words, int count)
    {
        nextCount = count < MaxNextWords ? count : MaxNextWords;
        for (int i = 0; i < nextCount; i++)
            nextWords[i] = words[i];
    }
    // The word before the one lifted, where no jump leads to the latter.
    void setPreviousWord(uint32_t word)
    {
        previousWord = word;
        previousKnown = true;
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
    bool comparedPair(uint32_t word, Location *&left, Location *&right);
    Location *chosen(Location *holds, Location *then, Location *otherwise);
    bool liftConditionalComparison(uint32_t word, uint32_t condition);
    // The conditions (a bit per condition code) that instructions after
    // the one at `address` test before the flags are set again.
    unsigned laterFlagReads(uint32_t address) const;
    bool wordAt(uint32_t address, uint32_t at, uint32_t &word) const;
    bool liftShifterCarry(uint32_t word);
    bool liftRegisterShiftCarry(uint32_t word);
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
    Location *shiftedByRegister(uint32_t word, int type, int rm, int rs);
    Location *shiftedByConstant(int type, int rm, uint32_t amount);
    bool previousConstant(uint32_t word, int opcode, int rd, uint32_t &value) const;
    Location *amountAtLeast32(int rs);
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
    uint32_t wordAddress = 0;
    enum { MaxNextWords = 8 };
    uint32_t nextWords[MaxNextWords] = {}, previousWord = 0;
    int nextCount = 0;
    bool previousKnown = false;
};

#endif
