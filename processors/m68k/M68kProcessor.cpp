#include "processors/m68k/M68kProcessor.h"

#include <cstring>

#include "core/Host.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/MicroOp.h"
#include "processors/CallingConvention.h"
#include "processors/m68k/M68kDisassembler.h"

static RegisterDescRow m68kRegisterTable[] = {
    {0, "d0", 32, 0, 0, {-1}, {-1}},  {0, "d1", 32, 1, 0, {-1}, {-1}},
    {0, "d2", 32, 2, 0, {-1}, {-1}},  {0, "d3", 32, 3, 0, {-1}, {-1}},
    {0, "d4", 32, 4, 0, {-1}, {-1}},  {0, "d5", 32, 5, 0, {-1}, {-1}},
    {0, "d6", 32, 6, 0, {-1}, {-1}},  {0, "d7", 32, 7, 0, {-1}, {-1}},
    {0, "a0", 32, 8, 0, {-1}, {-1}},  {0, "a1", 32, 9, 0, {-1}, {-1}},
    {0, "a2", 32, 10, 0, {-1}, {-1}}, {0, "a3", 32, 11, 0, {-1}, {-1}},
    {0, "a4", 32, 12, 0, {-1}, {-1}}, {0, "a5", 32, 13, 0, {-1}, {-1}},
    {0, "a6", 32, 14, RegFramePointer, {-1}, {-1}},
    {0, "a7", 32, 15, RegStackPointer, {-1}, {-1}},
    {0, "pc", 32, 16, RegProgramCounter, {-1}, {-1}},
    {0, "sr", 32, 17, RegFlags, {-1}, {-1}},
    // The extend bit, kept apart from the flags' comparison: addx and subx
    // read it after instructions (cmp, move, tst) that leave it alone.
    {0, "x", 32, 18, 0, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

const M68kBranchRow m68kBranchTable[] = {
    {"beq", 3, 2, 27},  {"bne", 3, 3, 28}, {"bge", 3, 6, 31}, {"ble", 3, 7, 32},
    {"bgt", 3, 4, 29},  {"blt", 3, 5, 30}, {"bmi", 3, 5, 30}, {"bcs", 3, 9, 30},
    {"bcc", 3, 10, 31}, {"bhi", 3, 8, 29}, {"bls", 3, 11, 32}, {"bra", 3, 1, 0},
    {"bsr", 3, 1, 0},   {"dbra", 4, 2, 27}, {"jmp", 3, 1, 0}, {"jsr", 3, 1, 0},
    {"rts", 3, 1, 0},
    // The sign and overflow branches: bpl reads the sign of the flags'
    // difference; bvc and bvs have no relation (not lifted) but are still
    // conditional jumps, whose targets the walk must follow.
    {"bpl", 3, 6, 31},  {"bvc", 3, 12, 0}, {"bvs", 3, 12, 0},
    {nullptr, 0, 0, 0},
};

m68k::m68k() : liftList(nullptr), liftInfo(nullptr), liftBytes(0)
{
    name = "m68k";
    config[0] = 1;
    config[1] = 12;
    config[2] = 1;
    config[3] = 2;
    pointerSize = 4;
    buildRegisters(registers);
}

m68k::~m68k()
{
    for (int n = 0; n < registers.count(); n++)
        delete registers.at(n);
    registers.release();
}

// The registered name stays fixed.
void m68k::setName(const char *) {}

int m68k::minInsnLength() { return 2; }

int m68k::insnAlignment() { return 2; }

int m68k::maxInsnLength() { return 20; }

bool m68k::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegister;
    out.reg = 0;
    return true;
}

// A 64-bit result comes back with its high half in d0, its low half in d1.
bool m68k::returnPairRegisters(int &low, int &high)
{
    low = 1;
    high = 0;
    return true;
}

int m68k::buildRegisters(PtrArray<RegisterDesc> &list)
{
    buildRegistersFromTable(m68kRegisterTable, list);
    return 1;
}

int m68k::pcRegister() { return 16; }

int m68k::spRegister() { return 15; }

int m68k::fpRegister() { return 14; }


namespace {

// The C convention of m68k code: every argument on the stack above the
// return address, none in a register; the result in d0; d0, d1, a0 and a1
// are the callee's to change.
const int stackScratch[] = {0, 1, 8, 9, 18, -1};
const int stackResult[] = {0, -1};

class M68kStackConvention : public CallingConvention {
public:
    M68kStackConvention() : CallingConvention("_cdecl", 0)
    {
        setRegisterSets(this, stackScratch, nullptr, stackResult, nullptr, 19);
    }
    bool nextParam(ParamState &state, const Type *type, Location *place) override
    {
        if (!place) {
            state.stackOffset = 4;
            state.intRegister = -1;
            return true;
        }
        if (!type)
            return false;
        placeOnStack(place, state.stackOffset);
        state.stackOffset += type->size > 4 ? (type->size + 3) & ~3 : 4;
        return true;
    }
};

} // namespace

// The stack convention is the one C code follows: a function the debug
// information declares takes its parameters in its slots.
int m68k::listCallingConventions(PtrArray<CallingConvention> &list)
{
    list.clear();
    list.append(registerArgumentConvention());
    return 1;
}

// A register read before it is written is no argument: the convention
// places none in registers (a byte set in d0 keeps d0's other bits, which
// read it without passing anything).
CallingConvention *m68k::registerArgumentConvention()
{
    static M68kStackConvention convention;
    return &convention;
}

// Fewer than 64 available bytes read as zero bytes behind them, so a decode
// near the end of a section never reads past it.
int m68k::disassemble(const uint8_t *bytes, const Address *address, char *text, int size, int count)
{
    M68kDisassemblerState &s = m68kState;
    memset(s.buffer, 0, sizeof s.buffer);
    if (bytes && count > 0)
        memcpy(s.buffer, bytes, count < (int)sizeof s.buffer ? count : sizeof s.buffer);
    uint32_t pc = address ? (uint32_t)address->value() : 0;
    char line[256];
    int length = disassembleM68kInsn(0, pc, line, sizeof line, nullptr);
    if (text && size > 0)
        snprintf(text, size, "%s", line);
    return length;
}

int parseM68kRegister(const char *text)
{
    if (*text == '%')
        text++;
    if ((text[0] == 'd' || text[0] == 'D') && text[1])
        return text[1] - '0';
    if ((text[0] == 'a' || text[0] == 'A') && text[1])
        return text[1] - '0' + 8;
    if (strncmp(text, "fp", 2) == 0)
        return 14;
    if (strncmp(text, "pc", 2) == 0)
        return 16;
    if (strncmp(text, "sp", 2) == 0)
        return 15;
    if (strncmp(text, "sr", 2) == 0)
        return 17;
    return -1;
}

static void setTarget(InsnInfo &insn, uint64_t value)
{
    insn.target.setValue(value);
    insn.flags |= InsnTargetKnown;
}

int parseM68kTarget(InsnInfo &insn)
{
    const char *p = insn.operands[0];
    if (!p || !*p)
        return 0;
    // A target held in a register or in memory ("(a0)", "([d,pc])") is not
    // known here: taken as a known address 0, outside the file, it made
    // the walk run on behind an unconditional jump into whatever follows.
    if (*p == '(') {
        p = strchr(p, '!');
        if (!p)
            return 0;
        p++;
    }
    if (*p == '$')
        p++;
    else if (p[0] == '0' && p[1] == 'x')
        p += 2;
    else
        return 0;
    // An absolute long operand ("$80001234.l") names the target itself.
    uint32_t value = 0;
    for (; *p && strcmp(p, ".l") != 0; p++) {
        int digit = hexDigitValue((unsigned char)*p);
        if (digit < 0)
            return 0;
        value = value * 16 + (uint32_t)digit;
    }
    setTarget(insn, value);
    return 1;
}

int classifyM68kCall(InsnInfo &insn)
{
    if (strncmp(insn.mnemonic, "jsr", 3) != 0 && strncmp(insn.mnemonic, "bsr", 3) != 0)
        return 0;
    insn.flags |= InsnCall;
    insn.splitOperands();
    parseM68kTarget(insn);
    return 1;
}

// The target of "dbra": hexadecimal digits of the second operand.
static uint32_t dbraTarget(const InsnInfo &insn)
{
    uint32_t value = 0;
    const char *p = insn.operands[0] ? insn.operands[1] : nullptr;
    for (; p && hexDigitValue((unsigned char)*p) >= 0; p++)
        value = value * 16 + (uint32_t)hexDigitValue((unsigned char)*p);
    return value;
}

int classifyM68kJump(InsnInfo &insn)
{
    const char *m = insn.mnemonic;
    if (strncmp(m, "jsr", 3) == 0 || strncmp(m, "bsr", 3) == 0 || strncmp(m, "rts", 3) == 0)
        return 0;
    if (strncmp(m, "dbra", 4) == 0) {
        insn.splitOperands();
        insn.flags |= InsnJump | InsnConditional;
        setTarget(insn, dbraTarget(insn));
        return 1;
    }
    for (const M68kBranchRow *row = m68kBranchTable; row->name; row++) {
        if (strncmp(m, row->name, row->compared) != 0)
            continue;
        insn.splitOperands();
        insn.flags |= InsnJump;
        parseM68kTarget(insn);
        if (row->kind != 1)
            insn.flags |= InsnConditional;
        return 1;
    }
    if (strncmp(m, "jmp", 3) == 0) {
        insn.flags |= InsnJump;
        insn.splitOperands();
        parseM68kTarget(insn);
        return 1;
    }
    return 0;
}

int classifyM68kReturn(InsnInfo &insn)
{
    if (strncmp(insn.mnemonic, "rts", 3) == 0 || strncmp(insn.mnemonic, "rtd", 3) == 0) {
        insn.flags |= InsnReturn;
        return 1;
    }
    return 0;
}

int m68k::decodeInsn(InsnInfo &insn)
{
    insn.text[0] = 0;
    insn.mode = 32;
    insn.flags = 0;
    insn.length = (uint16_t)disassemble(insn.bytes, &insn.address, insn.text, 127, 32);
    insn.splitMnemonic();
    if (classifyM68kCall(insn) || classifyM68kJump(insn) || classifyM68kReturn(insn))
        return 1;
    return 0;
}

Processor *getM68kProcessor()
{
    static m68k cpu;
    return &cpu;
}
