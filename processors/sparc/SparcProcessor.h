// The 32-bit big-endian SPARC processor description: registers, decoding
// through the SPARC decoder, classification of calls, jumps and returns for
// the code walker, and lifting of the decoder's text into micro-operations.
#ifndef KIV_PROCESSORS_SPARC_SPARCPROCESSOR_H
#define KIV_PROCESSORS_SPARC_SPARCPROCESSOR_H

#include "processors/Processor.h"

// Register numbers: the row indexes of the descriptor table.
enum {
    SparcRegG0 = 0, SparcRegO0 = 8, SparcRegSp = 14, SparcRegO7 = 15, SparcRegL0 = 16,
    SparcRegI0 = 24, SparcRegFp = 30, SparcRegI7 = 31, SparcRegPc = 32, SparcRegFlags = 33,
    SparcRegCarry = 34, SparcRegisterCount = 35
};

// One row of the branch table the classifier and the lifter share.
struct SparcBranch {
    const char *name;
    int length;
    int kind;   // 0 never, 1 always, 2 equal ... 11 less or equal unsigned, 12 a named flag
    // For kind 12: the flag tested, which no comparison describes (the
    // overflow, a floating-point condition), and whether it is tested set.
    const char *flag;
    bool set;
};

// The branch table row of exactly that mnemonic, or null.
const SparcBranch *findSparcBranch(const char *mnemonic);

// The branch on the opposite condition, or null (ba, bn, bneg, bpos).
const SparcBranch *oppositeSparcBranch(const SparcBranch &row);

// The target of a branch operand: "0x" and hexadecimal digits. False for a
// missing or empty operand and for one with a non-hexadecimal character;
// any other operand is target 0.
bool sparcBranchTarget(const char *operand, uint32_t &target);

// The register number of a name without its '%': "sp" 14, "fp" 30, the in,
// out and local names their row, any other its number.
int sparcRegisterNumber(const char *name);

class Sparc : public Processor {
public:
    Sparc();
    ~Sparc() override;

    void setName(const char *text) override;
    int maxInsnLength() override;
    bool returnValueLocation(Location &out) override;
    bool returnPairRegisters(int &low, int &high) override;
    int disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                    int count) override;
    int buildRegisters(PtrArray<RegisterDesc> &list) override;
    int pcRegister() override;
    int spRegister() override;
    int fpRegister() override;
    int returnAddressBytes() override;
    int callerRegister(int reg) override;
    bool renamesCallerRegisters() override;
    int decodeInsn(InsnInfo &insn) override;
    int listCallingConventions(PtrArray<CallingConvention> &list) override;
    CallingConvention *registerArgumentConvention() override;
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;

    // Handed to the decoder entry; the decoder keeps no state in it.
    uint8_t decoderState[64];
};

#endif
