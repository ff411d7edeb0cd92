// The ARM processor description: 32-bit words decoded by the ARM
// disassembler, the seventeen registers r0 to pc and the flags, the
// classification of branches, calls and returns for the code walker, and
// the "_cdecl" and "__thiscall" conventions.
#ifndef KIV_PROCESSORS_ARM_ARMPROCESSOR_H
#define KIV_PROCESSORS_ARM_ARMPROCESSOR_H

#include "processors/Processor.h"

class ARMCdeclCallingConvention;
class ARMThisCallCallingConvention;

// Register numbers the description names directly.
// ArmRegCarry holds the carry flag as 0 or 1: the comparison in ArmRegFlags
// cannot give the carry of a sum of two registers.
enum { ArmRegFp = 11, ArmRegIp = 12, ArmRegSp = 13, ArmRegLr = 14, ArmRegPc = 15, ArmRegFlags = 16,
       ArmRegCarry = 17, ArmRegisterCount = 18 };

// The compiler's division helpers a call can reach: __aeabi_idiv gives the
// quotient of r0 by r1 in r0, __aeabi_idivmod the quotient in r0 and the
// remainder in r1; __aeabi_uidiv and __aeabi_uidivmod the same unsigned.
enum { ArmHelperNone, ArmHelperDivide, ArmHelperDivideModulo, ArmHelperUnsignedDivide,
       ArmHelperUnsignedDivideModulo, ArmHelperCount };

class ARMProcessor : public Processor {
public:
    ARMProcessor();
    ~ARMProcessor() override;

    void setName(const char *text) override;
    bool returnValueLocation(Location &out) override;
    int disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                    int count) override;
    // Two words: the lifter looks at the next instruction's condition.
    int maxInsnLength() override;
    int buildRegisters(PtrArray<RegisterDesc> &list) override;
    int pcRegister() override;
    int spRegister() override;
    int fpRegister() override;
    int returnAddressBytes() override;
    bool returnPairRegisters(int &low, int &high) override;
    int decodeInsn(InsnInfo &insn) override;
    int listCallingConventions(PtrArray<CallingConvention> &list) override;
    CallingConvention *registerArgumentConvention() override;
    bool findFunctionStart(Address &address, BinaryFile *file) override;
    int selectCompiler(const Address &entry, BinaryFile *file) override;
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;

    // Makes the two conventions; until then the processor lists none.
    void buildCallingConventions();

    // The instruction word of four bytes: the first byte is the most
    // significant unless the bound file is little-endian.
    uint32_t wordAt(const uint8_t *bytes) const;
    // The division helper at a call's target in the file being analysed,
    // or ArmHelperNone.
    int divisionHelperAt(uint32_t address) const;
    // The word at an address of a section of the file being lifted that is
    // not writable (a literal pool beside the code); false where there is
    // no such file, section or word.
    bool readConstantWord(uint32_t address, uint32_t &value);

    // Non-zero when the words of the file being analysed are stored
    // little-endian; taken from the file when the analysis meets it.
    int32_t littleEndian;
    ARMCdeclCallingConvention *cdeclConvention;
    ARMThisCallCallingConvention *thisCallConvention;
    uint32_t helperAddress[ArmHelperCount];   // 0: the file has no such helper

private:
    void noteByteOrder(BinaryFile *file);
    void classify(InsnInfo &insn, uint32_t word);
};

// The register number of an operand name: "pc" 15, "lr" 14, "sp" 13, "ip"
// 12, otherwise the decimal value of the text (0 without digits).
int armRegisterNumber(const char *name);

// The row of a register name in the descriptor table ("%sp" as "sp"), or -1.
int lookupArmRegister(const char *name);

#endif
