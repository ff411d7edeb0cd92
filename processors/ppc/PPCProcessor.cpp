#include "processors/ppc/PPCProcessor.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/Host.h"
#include "core/database/Location.h"
#include "processors/ppc/PPCCallingConvention.h"
#include "processors/ppc/PPCDisassembler.h"
#include "processors/ppc/PPCLifter.h"

static RegisterDescRow ppcDescriptorTable[] = {
    {0, "r0", 32, 0, 0, {-1}, {-1}},   {0, "r1", 32, 1, RegStackPointer, {-1}, {-1}},
    {0, "r2", 32, 2, 0, {-1}, {-1}},   {0, "r3", 32, 3, 0, {-1}, {-1}},
    {0, "r4", 32, 4, 0, {-1}, {-1}},   {0, "r5", 32, 5, 0, {-1}, {-1}},
    {0, "r6", 32, 6, 0, {-1}, {-1}},   {0, "r7", 32, 7, 0, {-1}, {-1}},
    {0, "r8", 32, 8, 0, {-1}, {-1}},   {0, "r9", 32, 9, 0, {-1}, {-1}},
    {0, "r10", 32, 10, 0, {-1}, {-1}}, {0, "r11", 32, 11, 0, {-1}, {-1}},
    {0, "r12", 32, 12, 0, {-1}, {-1}}, {0, "r13", 32, 13, 0, {-1}, {-1}},
    {0, "r14", 32, 14, 0, {-1}, {-1}}, {0, "r15", 32, 15, 0, {-1}, {-1}},
    {0, "r16", 32, 16, 0, {-1}, {-1}}, {0, "r17", 32, 17, 0, {-1}, {-1}},
    {0, "r18", 32, 18, 0, {-1}, {-1}}, {0, "r19", 32, 19, 0, {-1}, {-1}},
    {0, "r20", 32, 20, 0, {-1}, {-1}}, {0, "r21", 32, 21, 0, {-1}, {-1}},
    {0, "r22", 32, 22, 0, {-1}, {-1}}, {0, "r23", 32, 23, 0, {-1}, {-1}},
    {0, "r24", 32, 24, 0, {-1}, {-1}}, {0, "r25", 32, 25, 0, {-1}, {-1}},
    {0, "r26", 32, 26, 0, {-1}, {-1}}, {0, "r27", 32, 27, 0, {-1}, {-1}},
    {0, "r28", 32, 28, 0, {-1}, {-1}}, {0, "r29", 32, 29, 0, {-1}, {-1}},
    {0, "r30", 32, 30, 0, {-1}, {-1}}, {0, "r31", 32, 31, 0, {-1}, {-1}},
    {0, "pc", 32, 32, RegProgramCounter, {-1}, {-1}},
    {0, "flags", 32, 33, RegFlags, {-1}, {-1}},
    {0, "lr", 32, 34, 0, {-1}, {-1}},  {0, "ctr", 32, 35, 0, {-1}, {-1}},
    // The carry bit of the fixed-point exception register, as 0 or 1: a
    // flag, whose value only decides a later carry, as x86's is.
    {0, "ca", 32, 36, RegFlags, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

const PpcBranchRow ppcConditionTable[] = {
    {"eq", 2, 2}, {"ne", 2, 3}, {"ge", 2, 6}, {"le", 2, 7}, {"gt", 2, 4}, {"lt", 2, 5},
    {nullptr, 0, 0},
};

const PpcBranchRow ppcBranchTable[] = {
    {"beq", 3, 2}, {"bne", 3, 3}, {"bge", 3, 6}, {"ble", 3, 7},
    {"bgt", 3, 4}, {"blt", 3, 5}, {"b", 1, 1},   {nullptr, 0, 0},
};

PPCProcessor::PPCProcessor() : reserved(0), cdeclConvention(nullptr), thisCallConvention(nullptr)
{
    name = "PowerPC";
    config[0] = 1;
    config[1] = 4;
    config[2] = 1;
    config[3] = 4;
    pointerSize = 4;
}

PPCProcessor::~PPCProcessor()
{
    for (int n = 0; n < registers.count(); n++)
        delete registers.at(n);
    registers.release();
    delete cdeclConvention;
    delete thisCallConvention;
}

// The registered name stays fixed.
void PPCProcessor::setName(const char *) {}

// Integer results come back in r3 under the System V and EABI conventions.
bool PPCProcessor::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegister;
    out.reg = 3;
    return true;
}

// A 64-bit integer comes back with its high half in r3, its low half in r4.
bool PPCProcessor::returnPairRegisters(int &low, int &high)
{
    low = 4;
    high = 3;
    return true;
}

int PPCProcessor::pcRegister() { return PpcRegPc; }

int PPCProcessor::spRegister() { return PpcRegSp; }

// gcc's unoptimised code keeps its frame pointer in r31 ("mr r31,r1").
int PPCProcessor::fpRegister() { return 31; }
// A call leaves its return address in a register.
int PPCProcessor::returnAddressBytes() { return 0; }

int PPCProcessor::buildRegisters(PtrArray<RegisterDesc> &list)
{
    return buildRegistersFromTable(ppcDescriptorTable, list);
}

CallingConvention *PPCProcessor::registerArgumentConvention()
{
    static PPCRegisterArgumentConvention convention;
    return &convention;
}

int PPCProcessor::listCallingConventions(PtrArray<CallingConvention> &list)
{
    list.clear();
    if (cdeclConvention)
        list.append((CallingConvention *)cdeclConvention);
    if (thisCallConvention)
        list.append((CallingConvention *)thisCallConvention);
    return 1;
}

int PPCProcessor::disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                              int count)
{
    uint32_t pc = address ? (uint32_t)address->value() : 0;
    const char *result = disassemblePpcWord(pc, readWord32(bytes, count, false));
    if (text && size > 0)
        snprintf(text, size, "%s", result);
    return 4;
}

int findPpcBranchRow(const PpcBranchRow *table, const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; table[i].name; i++)
        if (strcmp(table[i].name, name) == 0)
            return i;
    return -1;
}

const char *ppcConditionOperand(const InsnInfo &insn)
{
    const char *first = insn.operands[0];
    if (first && strncmp(first, "cr", 2) == 0)
        return insn.operands[1];
    return first;
}

void readPpcBranchTarget(const InsnInfo &insn, int row, Address &target)
{
    const char *operand = insn.operands[0];
    if (ppcBranchTable[row].kind != 1 && insn.operands[0])
        operand = insn.operands[1] && insn.operands[2] ? insn.operands[2] : insn.operands[1];
    if (!operand || operand[0] != '0' || operand[1] != 'x')
        return;
    uint64_t value = 0;
    for (const char *p = operand + 2; *p; p++) {
        if (!isxdigit((unsigned char)*p))
            return;
        value = value * 16 + (uint64_t)(isdigit((unsigned char)*p) ? *p - '0'
                                                                    : tolower(*p) - 'a' + 10);
    }
    target.setValue(value);
}

bool isNextInstruction(const InsnInfo &insn)
{
    return strcmp(insn.mnemonic, "bl") == 0 && insn.operands[0] &&
           (uint64_t)parseNumber(insn.operands[0], nullptr, 10) == insn.address.value() + 4;
}

bool isPpcCounterBranch(const char *mnemonic)
{
    return strcmp(mnemonic, "bdnz") == 0 || strcmp(mnemonic, "bdz") == 0;
}

bool isPpcConditionalReturn(InsnInfo &insn)
{
    if (strcmp(insn.mnemonic, "bclr") != 0)
        return false;
    insn.splitOperands();
    return findPpcBranchRow(ppcConditionTable, ppcConditionOperand(insn)) >= 0;
}

// A jump is a "bc" on a condition of the condition table or a mnemonic of
// the branch table; its row decides the target operand and whether it is
// conditional.
static bool classifyJump(InsnInfo &insn)
{
    if (strcmp(insn.mnemonic, "blr") == 0 || strcmp(insn.mnemonic, "bl") == 0)
        return false;
    insn.splitOperands();
    if (!insn.operands[0])
        return false;
    int row, kind;
    if (isPpcCounterBranch(insn.mnemonic)) {
        // The target is the only operand, read as an always-branch's is.
        row = findPpcBranchRow(ppcBranchTable, "b");
        kind = 0;
    } else if (strcmp(insn.mnemonic, "bc") == 0) {
        row = findPpcBranchRow(ppcConditionTable, ppcConditionOperand(insn));
        if (row < 0)
            return false;
        kind = ppcConditionTable[row].kind;
    } else {
        row = findPpcBranchRow(ppcBranchTable, insn.mnemonic);
        if (row < 0)
            return false;
        kind = ppcBranchTable[row].kind;
    }
    insn.flags |= InsnJump | InsnTargetKnown;
    readPpcBranchTarget(insn, row, insn.target);
    if (kind != 1)
        insn.flags |= InsnConditional;
    return true;
}

int PPCProcessor::decodeInsn(InsnInfo &insn)
{
    insn.mode = 32;
    insn.text[0] = 0;
    insn.flags = 0;
    const char *text = disassemblePpcWord((uint32_t)insn.address.value(), readWord32(insn.bytes, 4, false));
    snprintf(insn.text, sizeof insn.text, "%s", text);
    insn.length = 4;
    insn.splitMnemonic();
    if (strncmp(insn.mnemonic, "blr", 3) == 0) {
        insn.flags |= InsnReturn;
        return 1;
    }
    if (isPpcConditionalReturn(insn)) {
        insn.flags |= InsnReturn | InsnConditional;
        return 1;
    }
    if (classifyJump(insn))
        return 1;
    // Transfers through the count register: the address is the code's own
    // (a jump table's entry, a function pointer).
    if (strcmp(insn.mnemonic, "bctr") == 0) {
        insn.flags |= InsnJump;
        return 1;
    }
    if (strcmp(insn.mnemonic, "bctrl") == 0) {
        insn.flags |= InsnCall;
        return 1;
    }
    insn.splitOperands();
    if (strncmp(insn.mnemonic, "bl", 2) == 0 && insn.operands[0]) {
        // The get-PC idiom "bcl 20,31,$+4" links to the next instruction:
        // no call, the walk just goes on.
        if (isNextInstruction(insn))
            return 0;
        insn.flags |= InsnCall | InsnTargetKnown;
        insn.target.setValue((uint64_t)parseNumber(insn.operands[0], nullptr, 10));
        return 1;
    }
    return 0;
}

int PPCProcessor::liftInsn(MicroOpList &list, const uint8_t *bytes, int count,
                           PoolAllocator *microOps, PoolAllocator *locations)
{
    microOpPool = microOps;
    locationPool = locations;
    PPCLifter lifter(*this, list);
    return lifter.lift(bytes, count);
}

int lookupPpcRegister(const char *name)
{
    if (!name)
        return -1;
    if (*name == '%')
        name++;
    for (const RegisterDescRow *row = ppcDescriptorTable; row->name; row++)
        if (strcmp(row->name, name) == 0)
            return row->number;
    return -1;
}

// The instance lives for the whole run; it is made before main so that it
// exists whichever registry asks first.
Processor *getPPCProcessor()
{
    static PPCProcessor instance;
    return &instance;
}

static const bool ppcProcessorBuilt = getPPCProcessor() != nullptr;
