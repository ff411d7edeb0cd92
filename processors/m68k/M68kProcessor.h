// The 68000-family processor description: registers, decoding through the
// m68k disassembler and classification of calls, jumps and returns from the
// disassembly text.
#ifndef KIV_PROCESSORS_M68K_M68KPROCESSOR_H
#define KIV_PROCESSORS_M68K_M68KPROCESSOR_H

#include "processors/Processor.h"


// A row of the branch table: mnemonic, characters compared, kind (1
// unconditional) and the relation code of a conditional branch.
struct M68kBranchRow {
    const char *name;
    int compared;
    int kind;
    int relation;
};

extern const M68kBranchRow m68kBranchTable[];

class m68k : public Processor {
public:
    m68k();
    ~m68k() override;

    void setName(const char *text) override;
    int minInsnLength() override;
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
    int listCallingConventions(PtrArray<CallingConvention> &list) override;
    CallingConvention *registerArgumentConvention() override;
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;

    // Lifting helpers; valid only during liftInsn. The constant's value is
    // `high` and `low` as one 64-bit number.
    Location *newConstant(uint32_t low, uint32_t high, int size);
    // The register list is made on first use.
    Location *newRegisterLocation(int number);
    Location *parseOperand(MicroOpList &list, const char *text, int size, int mark, int reserved);
    Location *parseFirstOperand(int size);
    Location *effectiveAddress(MicroOpList &list, const char *open, int size);
    Location *indexValue(MicroOpList &list, const char *p, const char *end);
    void append(MicroOpList &list, int code, Location *dest, Location *left, Location *right);
    void appendSized(MicroOpList &list, int code, int width, Location *dest, Location *left,
                     Location *right);
    int liftLongMultiply(MicroOpList &list, InsnInfo &info, const char *op0, const char *op1);
    int liftDivide(MicroOpList &list, InsnInfo &info, const char *op0, const char *op1);
    Location *wordOperand(MicroOpList &list, const char *text, bool isSigned);
    void appendDivide(MicroOpList &list, int code, bool isSigned, Location *dest, Location *left,
                      Location *right);
    void finishDivide(MicroOpList &list, Location *quotient, Location *fitted, Location *dest,
                      Location *value, Location *secondDest, Location *secondValue,
                      Location *flagsValue = nullptr);
    int liftUnsignedLongDivide(MicroOpList &list, Location *dividend, Location *high, Location *low,
                               Location *divisor, int dq, int dr);
    void setFlagsFrom(MicroOpList &list, Location *value);
    bool extendReadNext();
    Location *extendSource(MicroOpList &list, const struct M68kLiftRow &row, const char *op0,
                           const char *op1);
    void setExtend(MicroOpList &list, const struct M68kLiftRow &row, const char *op1, Location *from);
    int liftExtended(MicroOpList &list, const struct M68kLiftRow &row, const char *op0,
                     const char *op1);
    int liftUnary(MicroOpList &list, const struct M68kLiftRow &row, const char *op0);
    int liftExtend(MicroOpList &list, const struct M68kLiftRow &row, const char *op0);
    int liftSet(MicroOpList &list, InsnInfo &info, const char *op0);
    int liftFrame(MicroOpList &list, const char *op0, const char *op1);
    int liftMovem(MicroOpList &list, const char *op0, const char *op1);
    int liftBitTest(MicroOpList &list, const char *op0, const char *op1);
    Location *resultForFlags(MicroOpList &list, const MicroOp *op, const char *operand, int width);
    int liftRotate(MicroOpList &list, const char *op0, const char *op1, int width, bool left);
    int liftFieldExtract(MicroOpList &list, const char *op0, const char *op1, bool isSigned);
    // Writes value into the data register's low `width` bits, keeping the
    // others; false for an operand that is no data register.
    bool writeLow(MicroOpList &list, const char *operand, Location *value, int width);
    Location *comparedOperand(MicroOpList &list, const char *text, int width);
    Location *atWidth(Location *location, int width);
    int liftWordMultiply(MicroOpList &list, InsnInfo &info, const char *op0, const char *op1);
    int liftExchange(MicroOpList &list, const struct M68kLiftRow &row, const char *op0,
                     const char *op1);
    int liftNarrowMove(MicroOpList &list, const char *op0, const char *op1, int width);
    int liftNarrowBinary(MicroOpList &list, const struct M68kLiftRow &row, const char *op0,
                         const char *op1);
    void applySteps(MicroOpList &list, int width, bool before);
    // Emits the micro-operations of one lifting-table row; 0 when the row's
    // class has no semantics.
    int liftRow(MicroOpList &list, const struct M68kLiftRow &row, InsnInfo &info);

    MicroOpList *liftList;
    InsnInfo *liftInfo;
    int liftBytes;   // how many of the instruction record's bytes were given
};

// A row of the lifting table; the table ends with a row without mnemonic.
struct M68kLiftRow {
    const char *mnemonic;
    int liftClass;
    int width;
    int op;
    int noFlags;
};

extern const M68kLiftRow m68kLiftTable[];

// Register number of a name such as "d3", "%a7", "sp" or "pc"; -1 if none.
int parseM68kRegister(const char *text);
// Reads the branch target from the first operand; 1 when it sets the
// target-known flag.
int parseM68kTarget(InsnInfo &insn);
int classifyM68kCall(InsnInfo &insn);
int classifyM68kJump(InsnInfo &insn);
int classifyM68kReturn(InsnInfo &insn);

#endif
