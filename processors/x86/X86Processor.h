// The x86 and x86-64 processor descriptions: registers, decoding to Intel
// text, classification of calls, jumps and returns for the code walker, and
// the x86 calling conventions.
#ifndef KIV_PROCESSORS_X86_X86PROCESSOR_H
#define KIV_PROCESSORS_X86_X86PROCESSOR_H

#include <cstdint>
#include <vector>

#include "processors/Processor.h"

class CompilerInfo;
class X86Compiler;
class X86VBCompiler;

// Register numbers of the x86 tables that other code names directly.
enum {
    X86RegEax = 0, X86RegEbx = 1, X86RegEcx = 2, X86RegEdx = 3, X86RegEdi = 4, X86RegEsi = 5,
    X86RegEbp = 6, X86RegEsp = 7, X86RegEip = 8, X86RegEflags = 9,
    X86RegAx = 10, X86RegCx = 12, X86RegDx = 13, X86RegFlags = 27,
    X86RegAh = 18, X86RegAl = 19, X86RegCh = 22, X86RegCl = 23, X86RegDh = 24, X86RegDl = 25,
    X86RegFp0 = 28, X86RegFp3 = 31, X86RegXmm0 = 37,
    X86RegRax = 53, X86RegRcx = 55, X86RegRdx = 56, X86RegRdi = 57, X86RegRsi = 58,
    X86RegRbp = 59, X86RegRsp = 60, X86RegR8 = 61, X86RegR9 = 62, X86RegRip = 69,
    X86RegR8d = 71, X86RegR8w = 79, X86RegR8b = 87, X86RegSil = 95, X86RegDil = 96,
    // The carry flag, kept apart from eflags' comparison: 1 after an
    // operation that carried or borrowed, for adc and sbb to read.
    X86RegCf = 53, X86RegCf64 = 99
};

class X86Processor : public Processor {
public:
    enum { ConventionCount = 10 };

    // Only the first two instances made are filled in (the "x86" and
    // "x86_64" singletons); any further one stays empty.
    X86Processor();
    ~X86Processor() override;

    void setName(const char *text) override;
    int minInsnLength() override;
    void writeFillByte(uint8_t *buffer) override;
    int insnAlignment() override;
    int maxInsnLength() override;
    bool returnValueLocation(Location &out) override;
    bool returnPairRegisters(int &low, int &high) override;
    int disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                    int count) override;
    int buildRegisters(PtrArray<RegisterDesc> &list) override;
    int pcRegister() override;
    int spRegister() override;
    int fpRegister() override;
    int decodeInsn(InsnInfo &insn) override;
    int decodeTransfer(InsnInfo &insn) override;
    // decodeInsn's classification read from the decoded text alone (its
    // mnemonic split off), for the instructions the decoder does not tell
    // apart from transfers itself.
    int classifyText(InsnInfo &insn);
    int flagsAccess(const uint8_t *bytes, int count) override;
    int asmRegisters(const uint8_t *bytes, int count, int *out, int max, bool &memory,
                     bool andRead) override;
    bool systemCallRegisters(const uint8_t *code, int length, int at,
                             SystemCallRegisters &out) override;
    bool isSystemCall(const uint8_t *bytes, int count) override;
    int listCallingConventions(PtrArray<CallingConvention> &list) override;
    bool findFunctionStart(Address &address, BinaryFile *file) override;
    // A constant moved or pushed, or an absolute address loaded by lea.
    bool addressTaken(const char *text, uint64_t &value) override;
    int selectCompiler(const Address &entry, BinaryFile *file) override;
    // "__thiscall" for a 32-bit program that Microsoft's tools built.
    CallingConvention *methodConvention(BinaryFile *file) override;
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;
    // Also the pairs the lifter keeps agreeing (X86Lifter.cpp): eax and rax
    // on x86-64, whose link the register list lacks.
    bool registersOverlap(int a, int b) override;

    // The decode width of this instance: 64 for "x86_64", else 32.
    int width() const { return is64 ? 64 : 32; }

    // A register's location for the lift in progress; 0 bytes wide for a
    // number without a register.
    Location *newRegisterLocation(int number) { return newRegister(number, 0); }

    CallingConvention *conventions[ConventionCount];
    CompilerInfo *currentCompiler;
    X86Compiler *msvcCompiler;
    X86VBCompiler *vbCompiler;
    uint8_t is64;

private:
    bool decode(InsnInfo &insn, int textSize);
    bool classifyDirect(InsnInfo &insn);
    explicit X86Processor(bool wide);
    void build(bool wide);
    void buildConventions();
    int classifyCall(InsnInfo &insn);
    int classifyJump(InsnInfo &insn);
    int classifyReturn(InsnInfo &insn);
    bool registersOverlapAfresh(int a, int b);

    RegisterTableRow *constructionTable;   // null for an empty instance
    std::vector<uint8_t> overlaps;          // registersOverlap's answers, a row per register
    unsigned overlapSide = 0;               // the register count `overlaps` was made for

    friend Processor *getX86Processor();
    friend Processor *getX64Processor();
};

// The conditional-jump table shared with the lifter: mnemonic, its length and
// its condition code (2 equal ... 17 no parity). Ends with a row without name.
struct X86JumpCondition {
    const char *mnemonic;
    int length;
    int condition;
};
extern const X86JumpCondition x86JumpConditions[];

#endif
