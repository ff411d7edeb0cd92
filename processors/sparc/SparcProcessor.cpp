#include "processors/sparc/SparcProcessor.h"

#include <cstdio>
#include <cstring>

#include "core/Host.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "processors/CallingConvention.h"
#include "processors/sparc/SparcDecoder.h"

// The descriptor table: the row index is the register number.
static RegisterDescRow sparcRegisterTable[] = {
    {0, "r0", 32, 0, 0, {-1}, {-1}},  {0, "r1", 32, 1, 0, {-1}, {-1}},
    {0, "r2", 32, 2, 0, {-1}, {-1}},  {0, "r3", 32, 3, 0, {-1}, {-1}},
    {0, "r4", 32, 4, 0, {-1}, {-1}},  {0, "r5", 32, 5, 0, {-1}, {-1}},
    {0, "r6", 32, 6, 0, {-1}, {-1}},  {0, "r7", 32, 7, 0, {-1}, {-1}},
    {0, "o0", 32, 8, 0, {-1}, {-1}},  {0, "o1", 32, 9, 0, {-1}, {-1}},
    {0, "o2", 32, 10, 0, {-1}, {-1}},  {0, "o3", 32, 11, 0, {-1}, {-1}},
    {0, "o4", 32, 12, 0, {-1}, {-1}},  {0, "o5", 32, 13, 0, {-1}, {-1}},
    {0, "o6", 32, 14, RegStackPointer, {-1}, {-1}},
    {0, "o7", 32, 15, 0, {-1}, {-1}},  {0, "l0", 32, 16, 0, {-1}, {-1}},
    {0, "l1", 32, 17, 0, {-1}, {-1}},  {0, "l2", 32, 18, 0, {-1}, {-1}},
    {0, "l3", 32, 19, 0, {-1}, {-1}},  {0, "l4", 32, 20, 0, {-1}, {-1}},
    {0, "l5", 32, 21, 0, {-1}, {-1}},  {0, "l6", 32, 22, 0, {-1}, {-1}},
    {0, "l7", 32, 23, 0, {-1}, {-1}},  {0, "i0", 32, 24, 0, {-1}, {-1}},
    {0, "i1", 32, 25, 0, {-1}, {-1}},  {0, "i2", 32, 26, 0, {-1}, {-1}},
    {0, "i3", 32, 27, 0, {-1}, {-1}},  {0, "i4", 32, 28, 0, {-1}, {-1}},
    {0, "i5", 32, 29, 0, {-1}, {-1}},
    {0, "i6", 32, 30, RegFramePointer, {-1}, {-1}},
    {0, "i7", 32, 31, 0, {-1}, {-1}},
    {0, "pc", 32, 32, RegProgramCounter, {-1}, {-1}},
    {0, "flags", 32, 33, RegFlags, {-1}, {-1}},
    {0, "carry", 32, 34, 0, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

// The overflow branches and the floating-point ones test a condition that
// no comparison of the integer flags describes: a flag named for it, set
// or clear. The floating-point flags are named by the condition that holds
// (u unordered, g greater, l less, e equal; "ne" is "not equal").
static const SparcBranch sparcBranches[] = {
    {"be", 2, 2},   {"bne", 3, 3},  {"ba", 2, 1},  {"bgu", 3, 8},
    {"bge", 3, 6},  {"bcc", 3, 10}, {"bg", 2, 4},  {"bleu", 3, 11},
    {"ble", 3, 7},  {"bcs", 3, 9},  {"bl", 2, 5},  {"bneg", 4, 5},
    {"bpos", 4, 6}, {"bn", 2, 0},
    {"bvs", 3, 12, "__overflow", true}, {"bvc", 3, 12, "__overflow", false},
    {"fba", 3, 1},  {"fbn", 3, 0},
    {"fbu", 3, 12, "__fcc_u", true},     {"fbo", 3, 12, "__fcc_u", false},
    {"fbg", 3, 12, "__fcc_g", true},     {"fbule", 5, 12, "__fcc_g", false},
    {"fbug", 4, 12, "__fcc_ug", true},   {"fble", 4, 12, "__fcc_ug", false},
    {"fbl", 3, 12, "__fcc_l", true},     {"fbuge", 5, 12, "__fcc_l", false},
    {"fbul", 4, 12, "__fcc_ul", true},   {"fbge", 4, 12, "__fcc_ul", false},
    {"fblg", 4, 12, "__fcc_lg", true},   {"fbue", 4, 12, "__fcc_lg", false},
    {"fbne", 4, 12, "__fcc_ne", true},   {"fbe", 3, 12, "__fcc_ne", false},
    {nullptr, 0, 0},
};

const SparcBranch *findSparcBranch(const char *mnemonic)
{
    if (!mnemonic)
        return nullptr;
    for (const SparcBranch *row = sparcBranches; row->name; row++)
        if (strcmp(row->name, mnemonic) == 0)
            return row;
    return nullptr;
}

// The branch that jumps where this one falls through, for an annulled
// branch whose slot gets a block of its own on the taken path; the carry
// branches compare unsigned as their opposites do. The sign branches (bneg,
// bpos) have none: their annulled slots are guarded writes instead.
const SparcBranch *oppositeSparcBranch(const SparcBranch &row)
{
    static const char *const pairs[][2] = {
        {"be", "bne"}, {"bg", "ble"}, {"bl", "bge"}, {"bgu", "bleu"}, {"bcs", "bcc"},
    };
    for (const auto &pair : pairs)
        for (int side = 0; side < 2; side++)
            if (strcmp(row.name, pair[side]) == 0)
                return findSparcBranch(pair[1 - side]);
    // A named flag's branches pair as the flag set and clear.
    if (row.kind == 12)
        for (const SparcBranch *other = sparcBranches; other->name; other++)
            if (other->kind == 12 && strcmp(other->flag, row.flag) == 0 && other->set != row.set)
                return other;
    return nullptr;
}

bool sparcBranchTarget(const char *operand, uint32_t &target)
{
    if (!operand || !*operand)
        return false;
    uint32_t value = 0;
    if (operand[0] == '0' && operand[1] == 'x') {
        for (const char *p = operand + 2; *p; p++) {
            int digit = hexDigitValue((unsigned char)*p);
            if (digit < 0)
                return false;
            value = value << 4 | (uint32_t)digit;
        }
    }
    target = value;
    return true;
}

// Digits are read with a cap, so a hostile name cannot overflow the sum.
static int nameNumber(const char *digits)
{
    int n = 0;
    for (const char *p = digits; *p >= '0' && *p <= '9'; p++)
        if (n < 100000)
            n = n * 10 + (*p - '0');
    return n;
}

int sparcRegisterNumber(const char *name)
{
    if (strcmp(name, "sp") == 0)
        return SparcRegSp;
    if (strcmp(name, "fp") == 0)
        return SparcRegFp;
    switch (name[0]) {
    case 'i': return SparcRegI0 + nameNumber(name + 1);
    case 'o': return SparcRegO0 + nameNumber(name + 1);
    case 'l': return SparcRegL0 + nameNumber(name + 1);
    default: return nameNumber(name + (name[0] ? 1 : 0));
    }
}

// ---- The processor --------------------------------------------------------

Sparc::Sparc() : decoderState{}
{
    name = "Sparc";
    config[0] = 1;
    config[1] = 4;
    config[2] = 1;
    config[3] = 4;
    pointerSize = 4;
    buildRegisters(registers);
}

Sparc::~Sparc()
{
    for (int n = 0; n < registers.count(); n++)
        delete registers.at(n);
    registers.release();
}

void Sparc::setName(const char *) {}

// A control transfer and its delay slot.
int Sparc::maxInsnLength() { return 8; }

// A result is in %o0 when the procedure returns: a leaf leaves it there, a
// procedure with a window hands its %i0 back through restore.
bool Sparc::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegister;
    out.reg = 8;
    return true;
}

// A 64-bit integer comes back with its high half in %o0, its low half in
// %o1 (a procedure with a register window of its own writes them as %i0
// and %i1).
bool Sparc::returnPairRegisters(int &low, int &high)
{
    low = 9;
    high = 8;
    return true;
}

int Sparc::disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                       int count)
{
    char buffer[SparcTextSize];
    uint32_t pc = address ? (uint32_t)address->value() : 0;
    sparc_decode_instr(readWord32(bytes, count, false), pc, buffer, 1);
    if (text && size > 0)
        snprintf(text, size, "%s", buffer);
    return 4;
}

int Sparc::buildRegisters(PtrArray<RegisterDesc> &list)
{
    return buildRegistersFromTable(sparcRegisterTable, list);
}

int Sparc::pcRegister() { return SparcRegPc; }

int Sparc::spRegister() { return SparcRegSp; }

int Sparc::fpRegister() { return SparcRegFp; }
// A call leaves its return address in a register.
int Sparc::returnAddressBytes() { return 0; }

// save gives the callee a window whose %i0-%i5 are the caller's %o0-%o5;
// its locals, its frame pointer and its return address (%i6, %i7) come
// back as they were with restore.
int Sparc::callerRegister(int reg)
{
    if (reg >= SparcRegI0 && reg < SparcRegFp)
        return reg - SparcRegI0 + SparcRegO0;
    if (reg >= SparcRegL0 && reg <= SparcRegI7)
        return -1;
    return reg;
}

bool Sparc::renamesCallerRegisters() { return true; }

static bool isReturn(const InsnInfo &insn)
{
    if (strncmp(insn.mnemonic, "ret", 3) == 0)
        return true;
    // ret returns through %i7 in a procedure with its own window, retl
    // through %o7 in a leaf.
    return strcmp(insn.mnemonic, "jmpl") == 0 && insn.operands[0] && insn.operands[1] &&
           (strcmp(insn.operands[0], "%i7 + 8") == 0 || strcmp(insn.operands[0], "%o7 + 8") == 0) &&
           strcmp(insn.operands[1], "%g0") == 0;
}

int Sparc::decodeInsn(InsnInfo &insn)
{
    insn.text[0] = 0;
    insn.mode = 32;
    insn.flags = 0;
    insn.length = (uint16_t)disassemble(insn.bytes, &insn.address, insn.text, 127, 4);
    insn.splitOperands();
    if (isReturn(insn)) {
        insn.flags |= InsnReturn;
        insn.length = 8;
        return 1;
    }
    if (strncmp(insn.mnemonic, "call", 4) == 0) {
        insn.flags |= InsnCall | InsnTargetKnown;
        const char *operand = insn.operands[0];
        insn.target.setValue(operand ? (uint64_t)parseNumber(operand, nullptr, 16) : 0);
        insn.length = 8;
        return 1;
    }
    if (strcmp(insn.mnemonic, "jmpl") == 0 && insn.operands[0] && insn.operands[1]) {
        // Through a register: a call when it keeps its return address, else
        // a jump to an address the code computed (a jump table's entry).
        insn.flags |= strcmp(insn.operands[1], "%g0") == 0 ? InsnJump : InsnCall;
        insn.length = 8;
        return 1;
    }
    const SparcBranch *branch = findSparcBranch(insn.mnemonic);
    if (!branch)
        return 0;
    // A branch that is never taken goes on after it; with the annul bit its
    // slot never runs and belongs to it.
    if (branch->kind == 0) {
        if (readWord32(insn.bytes, 4, false) >> 29 & 1)
            insn.length = 8;
        return 0;
    }
    insn.flags |= InsnJump;
    uint32_t target;
    if (sparcBranchTarget(insn.operands[0], target)) {
        insn.target.setValue(target);
        insn.flags |= InsnTargetKnown;
    }
    if (branch->kind != 1)
        insn.flags |= InsnConditional;
    // With the annul bit a conditional branch runs its slot only when taken:
    // the code walker gives the slot a block on that path.
    if ((readWord32(insn.bytes, 4, false) >> 29 & 1) && oppositeSparcBranch(*branch))
        insn.flags |= InsnAnnulled;
    // The delay slot belongs to the branch: what falls through starts after it.
    insn.length = 8;
    return 1;
}

namespace {

// How C code passes its arguments: integers in %o0 to %o5 (the callee's
// %i0 to %i5), then the stack past the register window's save area, the
// structure return word and the six words where a callee may store
// %i0-%i5.
class SparcRegisterArguments : public CallingConvention {
public:
    SparcRegisterArguments() : CallingConvention("__sparc", 0)
    {
        setRegisterSets(this, nullptr, nullptr, nullptr, nullptr, SparcRegisterCount);
    }

    bool nextParam(ParamState &state, const Type *type, Location *place) override
    {
        if (!place) {
            state.intRegister = SparcRegO0;
            state.stackOffset = 92;
            return true;
        }
        if (!type || (type->kind != TypeInteger && type->kind != TypePointer &&
                      type->kind != TypeEnum))
            return false;
        if (state.intRegister >= SparcRegO0 && state.intRegister < SparcRegO0 + 6) {
            placeInRegister(place, state.intRegister++);
            return true;
        }
        placeOnStack(place, state.stackOffset);
        state.stackOffset += 4;
        return true;
    }
};

} // namespace

CallingConvention *Sparc::registerArgumentConvention()
{
    static SparcRegisterArguments convention;
    return &convention;
}

int Sparc::listCallingConventions(PtrArray<CallingConvention> &list)
{
    list.clear();
    return 0;
}

// The one instance, destroyed at exit. It is made on first use, so a
// registry built by another static initialiser still finds it complete.
Processor *getSparcProcessor()
{
    static Sparc instance;
    return &instance;
}

// Built before main, as every registered processor is.
static const bool sparcProcessorBuilt = (getSparcProcessor(), true);
