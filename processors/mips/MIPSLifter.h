// Lifting of one MIPS instruction word into micro-operations. The lifter
// reads the word's bit fields (the text plays no part) and pulls a branch's
// delay-slot instruction in ahead of the branch, so that a control transfer
// is always the last micro-operation of its list.
#ifndef KIV_PROCESSORS_MIPS_MIPSLIFTER_H
#define KIV_PROCESSORS_MIPS_MIPSLIFTER_H

#include <cstdint>

class Location;
class MicroOpList;
class MIPSProcessor;
struct InsnInfo;
struct MicroOp;

class MIPSLifter {
public:
    MIPSLifter(MIPSProcessor &processor, MicroOpList &target) : cpu(processor), list(target) {}

    // Lifts the word of the instruction's first four bytes at its address;
    // the next four bytes are the delay slot or the second word of a pair.
    // An instruction without semantics leaves the list empty and its flag 0.
    void lift(const InsnInfo &insn);

private:
    // One word at `address` with `next` behind it.
    bool liftWord(uint32_t word, uint32_t next, uint64_t address);
    bool liftMajor(uint32_t word, uint32_t next, uint64_t address);
    bool liftSpecial(uint32_t word, uint32_t next, uint64_t address);
    bool liftLoad(uint32_t word, int width);
    bool liftStore(uint32_t word, int width);
    bool liftBranch(uint32_t word, uint32_t next, uint64_t address, int relation);
    bool liftMove(uint32_t word, int relation, int other);
    bool liftSetLess(Location *dest, Location *left, Location *right, bool isUnsigned);
    bool liftMultiplyDivide(uint32_t word);
    bool liftMultiplyAccumulate(uint32_t word);
    bool liftSpecial3(uint32_t word);
    void delaySlot(uint32_t next, uint64_t address);

    Location *reg(int number);
    Location *regOrZero(int number);
    Location *constant(int64_t value, int size);
    Location *temporary(int size);
    Location *memory(const Location *address, int size);
    MicroOp *emit(int code, int size, Location *dest, Location *src1 = nullptr,
                  Location *src2 = nullptr, int mask = 0);

    MIPSProcessor &cpu;
    MicroOpList &list;
};

#endif
