// The 32-bit big-endian PowerPC processor description: registers, decoding
// through the PowerPC disassembler, classification of returns, branches and
// calls from the disassembly text, and lifting from that text.
#ifndef KIV_PROCESSORS_PPC_PPCPROCESSOR_H
#define KIV_PROCESSORS_PPC_PPCPROCESSOR_H

#include "processors/Processor.h"

class PPCCdeclCallingConvention;
class PPCThisCallCallingConvention;

// Register numbers the lifter names directly.
enum {
    PpcRegSp = 1, PpcRegPc = 32, PpcRegFlags = 33, PpcRegLr = 34, PpcRegCtr = 35,
    PpcRegCa = 36, PpcRegisterCount = 37
};

// A row of the condition or branch table: name, second column and branch
// kind (1 always, 2 equal, 3 not equal, 4 greater, 5 less, 6 greater or
// equal, 7 less or equal).
struct PpcBranchRow {
    const char *name;
    int length;
    int kind;
};

// Both tables end with a row without name; the condition table's rows are
// in the order of the branch table's first rows.
extern const PpcBranchRow ppcConditionTable[];
extern const PpcBranchRow ppcBranchTable[];

class PPCProcessor : public Processor {
public:
    PPCProcessor();
    ~PPCProcessor() override;

    void setName(const char *text) override;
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
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;

    int32_t reserved;
    PPCCdeclCallingConvention *cdeclConvention;
    PPCThisCallCallingConvention *thisCallConvention;
};

// The register number of a name (one leading '%' skipped), or -1.
int lookupPpcRegister(const char *name);

// Index of the row of `table` whose name equals `name`, or -1.
int findPpcBranchRow(const PpcBranchRow *table, const char *name);

// The condition operand of a "bc" text: the first operand, or the second
// when the first names a condition-register field. Null when absent.
const char *ppcConditionOperand(const InsnInfo &insn);

// True for the branches on the count register alone: "bdnz" (decrement
// ctr, branch when it is not 0) and "bdz" (when it is 0).
bool isPpcCounterBranch(const char *mnemonic);
// Whether the instruction is "bl" to the instruction right after it: the
// get-PC idiom "bcl 20,31,$+4", which only loads the link register.
bool isNextInstruction(const InsnInfo &insn);

// True for a return through lr on a condition ("bclr eq", "bclr cr7,ne").
bool isPpcConditionalReturn(InsnInfo &insn);

// Reads the target of a branch whose branch-table row is `row` into
// `target`: the first operand for an always-branch, else the third when
// present, else the second; only a "0x" operand sets it.
void readPpcBranchTarget(const InsnInfo &insn, int row, Address &target);

#endif
