/*
 * Describes 32-bit MIPS to the rest of the program and turns raw bytes into classified
 * instructions or micro-operations. Decoding goes from the word in the instance's byte order,
 * through the disassembler's text, to a chain of classifiers for calls, jumps and returns, which
 * test the word or the text and record flags, length and target in the InsnInfo. Lifting shares
 * the word and text steps but hands the result to MIPSLifter. The static tables and the
 * construction count are common to the instances, while registers, conventions and compiler belong
 * to the instance that made them.
 */
#include "processors/mips/MIPSProcessor.h"

#include <cstdio>
#include <cstring>

#include "core/Host.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/mips/MIPSCallingConvention.h"
#include "processors/mips/MIPSCompiler.h"
#include "processors/mips/MIPSDisassembler.h"
#include "processors/mips/MIPSLifter.h"

// Register tables: the construction table builds each instance's register
// list in register-number order; the descriptor table gives the same
// registers with their flags for buildRegisters and the name lookup.

static RegisterTableRow mipsConstructionTable[] = {
    {"zero", 2, 32, nullptr, 0, nullptr}, {"AT", 2, 32, nullptr, 0, nullptr},
    {"v0", 2, 32, nullptr, 0, nullptr},   {"v1", 2, 32, nullptr, 0, nullptr},
    {"a0", 2, 32, nullptr, 0, nullptr},   {"a1", 2, 32, nullptr, 0, nullptr},
    {"a2", 2, 32, nullptr, 0, nullptr},   {"a3", 2, 32, nullptr, 0, nullptr},
    {"t0", 2, 32, nullptr, 0, nullptr},   {"t1", 2, 32, nullptr, 0, nullptr},
    {"t2", 2, 32, nullptr, 0, nullptr},   {"t3", 2, 32, nullptr, 0, nullptr},
    {"t4", 2, 32, nullptr, 0, nullptr},   {"t5", 2, 32, nullptr, 0, nullptr},
    {"t6", 2, 32, nullptr, 0, nullptr},   {"t7", 2, 32, nullptr, 0, nullptr},
    {"s0", 2, 32, nullptr, 0, nullptr},   {"s1", 2, 32, nullptr, 0, nullptr},
    {"s2", 2, 32, nullptr, 0, nullptr},   {"s3", 2, 32, nullptr, 0, nullptr},
    {"s4", 2, 32, nullptr, 0, nullptr},   {"s5", 2, 32, nullptr, 0, nullptr},
    {"s6", 2, 32, nullptr, 0, nullptr},   {"s7", 2, 32, nullptr, 0, nullptr},
    {"t8", 2, 32, nullptr, 0, nullptr},   {"t9", 2, 32, nullptr, 0, nullptr},
    {"k0", 2, 32, nullptr, 0, nullptr},   {"k1", 2, 32, nullptr, 0, nullptr},
    {"gp", 2, 32, nullptr, 0, nullptr},   {"sp", 2, 32, nullptr, 0, nullptr},
    {"s8", 2, 32, nullptr, 0, nullptr},   {"ra", 2, 32, nullptr, 0, nullptr},
    {"pc", 2, 32, nullptr, 0, nullptr},   {"flags", 2, 32, nullptr, 0, nullptr},
    {"_cmp", 2, 32, nullptr, 0, nullptr}, {"hi", 2, 32, nullptr, 0, nullptr},
    {"lo", 2, 32, nullptr, 0, nullptr},   {nullptr, 0, 0, nullptr, 0, nullptr},
};

// The numbers here must agree with the row positions of the construction table and with the
// MipsReg constants: "sp" is 29 in all three. The row with the null name ends the lookup loop, so
// it has to stay last.
static RegisterDescRow mipsDescriptorTable[] = {
    {0, "zero", 32, 0, 0, {-1}, {-1}},   {0, "AT", 32, 1, 0, {-1}, {-1}},
    {0, "v0", 32, 2, 0, {-1}, {-1}},     {0, "v1", 32, 3, 0, {-1}, {-1}},
    {0, "a0", 32, 4, 0, {-1}, {-1}},     {0, "a1", 32, 5, 0, {-1}, {-1}},
    {0, "a2", 32, 6, 0, {-1}, {-1}},     {0, "a3", 32, 7, 0, {-1}, {-1}},
    {0, "t0", 32, 8, 0, {-1}, {-1}},     {0, "t1", 32, 9, 0, {-1}, {-1}},
    {0, "t2", 32, 10, 0, {-1}, {-1}},    {0, "t3", 32, 11, 0, {-1}, {-1}},
    {0, "t4", 32, 12, 0, {-1}, {-1}},    {0, "t5", 32, 13, 0, {-1}, {-1}},
    {0, "t6", 32, 14, 0, {-1}, {-1}},    {0, "t7", 32, 15, 0, {-1}, {-1}},
    {0, "s0", 32, 16, 0, {-1}, {-1}},    {0, "s1", 32, 17, 0, {-1}, {-1}},
    {0, "s2", 32, 18, 0, {-1}, {-1}},    {0, "s3", 32, 19, 0, {-1}, {-1}},
    {0, "s4", 32, 20, 0, {-1}, {-1}},    {0, "s5", 32, 21, 0, {-1}, {-1}},
    {0, "s6", 32, 22, 0, {-1}, {-1}},    {0, "s7", 32, 23, 0, {-1}, {-1}},
    {0, "t8", 32, 24, 0, {-1}, {-1}},    {0, "t9", 32, 25, 0, {-1}, {-1}},
    {0, "k0", 32, 26, 0, {-1}, {-1}},    {0, "k1", 32, 27, 0, {-1}, {-1}},
    {0, "gp", 32, 28, 0, {-1}, {-1}},    {0, "sp", 32, 29, RegStackPointer, {-1}, {-1}},
    {0, "s8", 32, 30, RegFramePointer, {-1}, {-1}},
    {0, "ra", 32, 31, 0, {-1}, {-1}},
    {0, "pc", 32, 32, RegProgramCounter, {-1}, {-1}},
    {0, "flags", 32, 33, RegFlags, {-1}, {-1}},
    {0, "_cmp", 32, 34, 0, {-1}, {-1}},
    {0, "hi", 32, 35, 0, {-1}, {-1}},
    {0, "lo", 32, 36, 0, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

// Static storage is zeroed before any constructor runs; the instances built during static
// initialisation at the end of this file rely on that.
int MIPSProcessor::constructionCount;

// Byte order and width are stored in every instance, the rest only in those that pass the count
// test. In the others the convention and compiler pointers stay null, so methods that use them
// must allow for null.
MIPSProcessor::MIPSProcessor(bool little, bool wide)
    : reserved(0), cdeclConvention(nullptr), thisCallConvention(nullptr),
      currentCompiler(nullptr), gccCompiler(nullptr), littleEndian(little ? 1 : 0),
      is64(wide ? 1 : 0)
{
    liftsGotSlots = 1;
    // The test sees the count before the increment: 0 and 1 go on, 2 and above return. The count
    // rises even on the early return, because the destructor lowers it unconditionally.
    if (constructionCount++ > 1)
        return;
    name = "MIPS";
    if (littleEndian)
        name = "MIPSLE";
    pointerSize = 4;
    for (int n = 0; mipsConstructionTable[n].name; n++) {
        RegisterTableRow &row = mipsConstructionTable[n];
        RegisterDesc *desc = new RegisterDesc;
        desc->init(row.name, row.size);
        // The row index becomes the register number, so moving a row would break the MipsReg
        // constants and the descriptor table.
        desc->number = n;
        desc->kind = row.kind;
        registers.append(desc);
        // The second instance overwrites the pointer the first one left in the row.
        row.desc = desc;
    }
    cdeclConvention = new MIPSCdeclCallingConvention;
    thisCallConvention = new MIPSThisCallCallingConvention;
    gccCompiler = new MIPSCompiler;
}

// Each instance frees the descriptors of its own list: the table rows only
// remember the last instance's, and both registered instances share them.
MIPSProcessor::~MIPSProcessor()
{
    constructionCount--;
    for (int n = 0; n < registers.count(); n++) {
        RegisterDesc *desc = registers.at(n);
        // Clear a row before its descriptor goes, so that the table keeps no dangling pointer.
        // Rows that hold the other instance's descriptors do not match and stay as they are.
        for (RegisterTableRow *row = mipsConstructionTable; row->name; row++)
            if (row->desc == desc)
                row->desc = nullptr;
        delete desc;
    }
    registers.release();
    delete cdeclConvention;
    delete thisCallConvention;
    // currentCompiler is only an alias of this object and must not be deleted as well. In an
    // instance that was not filled in, these deletes act on null and do nothing.
    delete gccCompiler;
}

void MIPSProcessor::writeFillByte(uint8_t *buffer) { buffer[0] = 0xC3; }

int MIPSProcessor::maxInsnLength() { return 16; }

bool MIPSProcessor::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegister;
    out.reg = MipsRegV0;
    return true;
}

// A 64-bit integer comes back in v0 and v1, the low word first in memory
// order: v0 holds the high half on a big-endian file.
bool MIPSProcessor::returnPairRegisters(int &low, int &high)
{
    // Little-endian gives low = 2 (v0) and high = 3 (v1); big-endian gives low = 3 and high = 2.
    low = littleEndian ? MipsRegV0 : MipsRegV0 + 1;
    high = littleEndian ? MipsRegV0 + 1 : MipsRegV0;
    // The outputs are written even for a 64-bit instance, so callers must go by the result.
    return !is64;
}

int MIPSProcessor::pcRegister() { return MipsRegPc; }

int MIPSProcessor::spRegister() { return MipsRegSp; }

int MIPSProcessor::fpRegister() { return MipsRegS8; }
// A call leaves its return address in a register.
int MIPSProcessor::returnAddressBytes() { return 0; }

// Works from the static table and not from this instance's own list, so it does not depend on the
// instance having been filled in.
int MIPSProcessor::buildRegisters(PtrArray<RegisterDesc> &list)
{
    buildRegistersFromTable(mipsDescriptorTable, list);
    return 1;
}

// Replaces the list's contents. The conventions still belong to this processor, whose destructor
// deletes them; an instance that was not filled in yields an empty list.
int MIPSProcessor::listCallingConventions(PtrArray<CallingConvention> &list)
{
    list.clear();
    if (cdeclConvention)
        list.append(cdeclConvention);
    if (thisCallConvention)
        list.append(thisCallConvention);
    return 1;
}

// Arguments come in a0 to a3.
CallingConvention *MIPSProcessor::registerArgumentConvention() { return cdeclConvention; }

bool MIPSProcessor::findFunctionStart(Address &address, BinaryFile *file)
{
    return gccCompiler && gccCompiler->findFunctionStart(address, file);
}

int MIPSProcessor::selectCompiler(const Address &, BinaryFile *)
{
    currentCompiler = gccCompiler;
    return 1;
}

// Reads four bytes, so the caller must have at least that many behind the pointer.
uint32_t MIPSProcessor::wordAt(const uint8_t *bytes) const
{
    return readWord32(bytes, 4, littleEndian != 0);
}

// Every word is four bytes.
int MIPSProcessor::disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                               int count)
{
    // Without an address the text is made as if the word stood at 0. The value is cut to 32 bits.
    uint32_t pc = address ? (uint32_t)address->value() : 0;
    const char *result = disassembleMips(pc, readWord32(bytes, count, littleEndian != 0));
    if (size > 0)
        snprintf(text, size, "%s", result);
    return 4;
}

void MIPSProcessor::makeText(InsnInfo &insn, uint32_t word)
{
    // The disassembler reports a word it does not know by text beginning with "Unknown"; such a
    // word is shown as data instead.
    const char *text = disassembleMips((uint32_t)insn.address.value(), word);
    if (strncmp(text, "Unknown", 7) == 0)
        snprintf(insn.text, sizeof insn.text, ".long 0x%x", word);
    else
        snprintf(insn.text, sizeof insn.text, "%s", text);
}

// Accepts null, so callers can pass an operand that may be absent. Only a lower-case "0x" counts.
static bool startsWithHex(const char *operand)
{
    return operand && operand[0] == '0' && operand[1] == 'x';
}

static void takeTarget(InsnInfo &insn, const char *operand)
{
    insn.flags |= InsnTargetKnown;
    insn.target.setValue((uint64_t)parseNumber(operand, nullptr, 16));
}

// The word pair of a call through a global-offset-table slot.
enum { LoadT9FromGp = 0x8f99, JalrT9 = 0x0320f809, BranchAndLink = 0x0411 };

// Tries the forms in order: the load and call pair, the relative call, then any mnemonic beginning
// with "jal". It looks at the word after this one, so insn.bytes must hold eight bytes.
bool MIPSProcessor::classifyCall(InsnInfo &insn, uint32_t word)
{
    if (word >> 16 == LoadT9FromGp && wordAt(insn.bytes + 4) == JalrT9) {
        // The displacement is signed: word 0x8f998018 gives 0x8018, which is -32744. No target is
        // set here, only the slot's displacement.
        insn.gotDisplacement = (int16_t)(word & 0xffff);
        insn.flags |= InsnCall | InsnGotCall;
        insn.length = 12;   // load, call and delay slot
        return true;
    }
    // "bgezal zero" always branches and links: the relative call "bal".
    if (word >> 16 == BranchAndLink) {
        insn.flags |= InsnCall | InsnTargetKnown;
        // The offset counts words from the delay slot and is signed: 0x0411fffd at 0x1000 gives
        // 0x1000 + 4 - 12 = 0xff8. The cast wraps the sum to 32 bits.
        insn.target.setValue((uint32_t)(insn.address.value() + 4 + (uint64_t)((int64_t)(int16_t)word * 4)));
        insn.length = 8;
        return true;
    }
    if (strncmp(insn.mnemonic, "jal", 3) != 0)
        return false;
    insn.flags |= InsnCall;
    insn.splitOperands();
    // A hexadecimal first operand is the direct target. Otherwise the call goes through a
    // register, and it is marked indirect when the second operand begins with "9" or "t".
    if (startsWithHex(insn.operands[0]))
        takeTarget(insn, insn.operands[0]);
    else if (insn.operands[0] && insn.operands[1] &&
             (insn.operands[1][0] == '9' || insn.operands[1][0] == 't'))
        insn.flags |= InsnIndirect;
    return true;
}

// The branch table: mnemonic, its length and its branch kind.
struct MipsBranch {
    const char *mnemonic;
    int length;
    int kind;
};

static const MipsBranch mipsBranches[] = {
    {"beq", 3, 2}, {"bgez", 4, 6}, {"bgtz", 4, 4}, {"blez", 4, 7},
    {"bltz", 4, 5}, {"bne", 3, 3}, {"j", 1, 1},    {nullptr, 0, 0},
};

// Compares whole mnemonics, unlike mipsBranchRelation, so that "jr" does not match the "j" row and
// is left to classifyReturn.
bool MIPSProcessor::classifyJump(InsnInfo &insn, uint32_t word)
{
    bool found = false;
    for (const MipsBranch *row = mipsBranches; row->mnemonic; row++) {
        if (strcmp(row->mnemonic, insn.mnemonic) == 0) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    insn.flags |= InsnJump | InsnConditional;
    // "j" and "beq zero,zero" always branch.
    if (word >> 26 == 2 || word >> 16 == 0x1000)
        insn.flags &= ~InsnConditional;
    insn.splitOperands();
    insn.length = 8;   // the branch and its delay slot
    // The target is the last operand whatever their number: third for "beq", second for "bgez",
    // first for "j". With no operands this stays null and no target is taken.
    const char *last = nullptr;
    for (int i = 0; insn.operands[i]; i++)
        last = insn.operands[i];
    if (startsWithHex(last))
        takeTarget(insn, last);
    return true;
}

bool MIPSProcessor::classifyReturn(InsnInfo &insn)
{
    if (strcmp(insn.mnemonic, "jr") != 0)
        return false;
    insn.splitOperands();
    insn.length = 8;
    // Only a jump through the return address returns; one through another
    // register leaves for an address the code computed, a jump table's
    // entry or a tail call.
    const char *target = insn.operands[0];
    // The register name may come with or without its "$".
    if (target && *target == '$')
        target++;
    if (target && strcmp(target, "ra") != 0) {
        insn.flags |= InsnJump;
        return true;
    }
    // A "jr" without an operand also counts as a return, but only one that names its register gets
    // InsnPopsArgs.
    insn.flags |= InsnReturn;
    if (insn.operands[0])
        insn.flags |= InsnPopsArgs;
    return true;
}

// Returns 1 for a call, jump or return and 0 for anything else. The defaults must be set first,
// since the classifiers add to the flags and change the length only for the forms that need it.
// The first classifier to accept the word ends the chain.
int MIPSProcessor::decodeInsn(InsnInfo &insn)
{
    insn.text[0] = 0;
    insn.mode = 32;
    insn.length = 4;
    insn.flags = 0;
    uint32_t word = wordAt(insn.bytes);
    makeText(insn, word);
    insn.splitMnemonic();
    if (classifyCall(insn, word) || classifyJump(insn, word) || classifyReturn(insn))
        return 1;
    return 0;
}

int MIPSProcessor::liftInsn(MicroOpList &list, const uint8_t *bytes, int count,
                            PoolAllocator *microOps, PoolAllocator *locations)
{
    // Kept in the processor because the lifter is given only the processor and the list.
    microOpPool = microOps;
    locationPool = locations;
    list.lifted = 0;
    list.length = is64 ? 8 : 4;

    InsnInfo insn;
    insn.clear();
    insn.address = list.address;
    insn.mode = is64 ? 64 : 32;
    // Bytes that were not supplied stay zero. With a count of 4 the following word is therefore 0,
    // the MIPS encoding of nop, and a branch gets an empty delay slot.
    if (bytes && count > 0)
        memcpy(insn.bytes, bytes, count < (int)sizeof insn.bytes ? count : sizeof insn.bytes);
    makeText(insn, wordAt(insn.bytes));
    insn.splitOperands();

    list.ops.clear();
    MIPSLifter lifter(*this, list);
    lifter.lift(insn);
    // Returned even when the word has no semantics; list.lifted, cleared above, tells the two
    // cases apart.
    return 1;
}

// Drops one leading "%" and compares with case: "%sp" gives 29, "AT" gives 1, but "at" gives -1.
int lookupMipsRegister(const char *name)
{
    if (!name)
        return -1;
    if (*name == '%')
        name++;
    for (const RegisterDescRow *row = mipsDescriptorTable; row->name; row++)
        if (strcmp(row->name, name) == 0)
            return row->number;
    return -1;
}

int mipsBranchRelation(const char *mnemonic)
{
    if (!mnemonic)
        return 0;
    int kind = 0;
    for (const MipsBranch *row = mipsBranches; row->mnemonic; row++) {
        // Matching by prefix lets longer forms share a row: "bgezal" matches "bgez", kind 6, and
        // gives OpGe. The first matching row wins.
        if (strncmp(mnemonic, row->mnemonic, row->length) == 0) {
            kind = row->kind;
            break;
        }
    }
    if (!kind && (strcmp(mnemonic, "jmp") == 0 || strcmp(mnemonic, "call") == 0))
        kind = 1;
    switch (kind) {
    case 2: return OpEq;
    case 3: return OpNe;
    case 4: case 8: return OpGt;
    case 5: case 9: return OpLt;
    case 6: case 10: case 12: case 13: case 14: case 15: return OpGe;
    case 7: case 11: return OpLe;
    // Kind 1, the unconditional transfers, has no relation and also ends here.
    default: return 0;
    }
}

// The registered instances are made once and live for the whole run; a
// registry built again gets the same ones, filled in.
Processor *createMIPSProcessorBE()
{
    static MIPSProcessor instance(false, false);
    return &instance;
}

Processor *createMIPSProcessorLE()
{
    // The initialiser below asks for this one second; the comma operator guarantees that order.
    // Callers share this static object and must not delete it.
    static MIPSProcessor instance(true, false);
    return &instance;
}

// Both registered instances exist before main, "MIPS" first, so that they
// are the two filled in whatever else is constructed later.
static const bool mipsProcessorsBuilt = (createMIPSProcessorBE(), createMIPSProcessorLE(), true);
