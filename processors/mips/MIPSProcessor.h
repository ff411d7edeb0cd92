// The 32-bit MIPS processor description in either byte order: registers,
// decoding through the table disassembler, classification of calls, jumps
// and returns for the code walker, its conventions and its compiler.
#ifndef KIV_PROCESSORS_MIPS_MIPSPROCESSOR_H
#define KIV_PROCESSORS_MIPS_MIPSPROCESSOR_H

#include "processors/Processor.h"

class CompilerInfo;
class MIPSCdeclCallingConvention;
class MIPSCompiler;
class MIPSThisCallCallingConvention;

// Register numbers the lifter and the engine name directly.
enum {
    MipsRegZero = 0, MipsRegV0 = 2, MipsRegA0 = 4, MipsRegA3 = 7, MipsRegT9 = 25,
    MipsRegGp = 28, MipsRegSp = 29, MipsRegS8 = 30, MipsRegRa = 31, MipsRegPc = 32,
    MipsRegFlags = 33, MipsRegCmp = 34, MipsRegHi = 35, MipsRegLo = 36,
    MipsRegisterCount = 37
};

class MIPSProcessor : public Processor {
public:
    // Only the first two instances made are filled in (the registered "MIPS"
    // and "MIPSLE"); any further one keeps an empty name and register list.
    MIPSProcessor(bool littleEndian, bool wide);
    ~MIPSProcessor() override;

    void writeFillByte(uint8_t *buffer) override;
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
    int decodeInsn(InsnInfo &insn) override;
    int listCallingConventions(PtrArray<CallingConvention> &list) override;
    CallingConvention *registerArgumentConvention() override;
    bool findFunctionStart(Address &address, BinaryFile *file) override;
    int selectCompiler(const Address &entry, BinaryFile *file) override;
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;

    // The instruction word of the first four bytes in this instance's byte
    // order.
    uint32_t wordAt(const uint8_t *bytes) const;

    // Live instances; the first two constructions fill theirs in.
    static int constructionCount;

    int32_t reserved;
    MIPSCdeclCallingConvention *cdeclConvention;
    MIPSThisCallCallingConvention *thisCallConvention;
    CompilerInfo *currentCompiler;
    MIPSCompiler *gccCompiler;
    uint8_t littleEndian;
    uint8_t is64;

private:
    // The disassembler's text of the word, ".long 0x%x" for an unknown one.
    void makeText(InsnInfo &insn, uint32_t word);
    bool classifyCall(InsnInfo &insn, uint32_t word);
    bool classifyJump(InsnInfo &insn, uint32_t word);
    bool classifyReturn(InsnInfo &insn);
};

// The register number of a name ("sp", "%t9"), or -1.
int lookupMipsRegister(const char *name);

// The comparison operation code a branch mnemonic stands for: the branch
// table's kind by prefix ("jmp" and "call" give kind 1) mapped to OpEq ...
// OpLe; 0 for anything else.
int mipsBranchRelation(const char *mnemonic);

#endif
