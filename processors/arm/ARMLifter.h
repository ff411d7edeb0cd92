// Lifting of one ARM instruction word into micro-operations, from the
// word's bit fields. It covers what compiled code is mostly made of: data
// processing with immediate, plain and constant-shifted register operands,
// comparisons, word, byte and halfword transfers without writeback,
// branches, calls and returns. Anything else, and every conditional
// instruction except a branch, keeps no semantics and becomes an assembly
// statement.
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

private:
    bool liftDataProcessing(uint32_t word, uint32_t address);
    bool liftTransfer(uint32_t word, uint32_t address);
    bool liftHalfTransfer(uint32_t word, uint32_t address);
    bool liftBranch(uint32_t word, uint32_t address);
    bool liftReturn(uint32_t word);
    bool liftMultiply(uint32_t word);
    // The second operand of data processing, or null for a form not lifted.
    Location *secondOperand(uint32_t word);
    // Rd = Rn <opcode> second for the lifted data-processing opcodes.
    void liftOperation(int opcode, int rd, int rn, Location *second, int mask);
    bool liftAccess(uint32_t word, uint32_t address, int64_t offset, int size, bool isSigned);

    Location *reg(int number);
    Location *constant(int64_t value);
    Location *temporary();
    Location *memory(const Location *address, int size);
    MicroOp *emit(int code, int size, Location *dest, Location *src1 = nullptr,
                  Location *src2 = nullptr, int mask = 0);

    ARMProcessor &cpu;
    MicroOpList &list;
};

#endif
