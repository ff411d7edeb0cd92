// The text is built from capstone's instruction details (registers, memory
// parts, immediates, prefixes), never from its own operand string, so that the
// shape stays the one the rest of the system parses: lower case, "0x" hex,
// size words without "ptr", "[base+index*scale+disp]" memory.
#include "processors/x86/X86Disassembler.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/ZeroedArray.h"

// One capstone handle per decode width, opened on first use and kept for the
// whole run (the decoder is not reentrant, as the processors are not).
struct X86Decoder {
    csh handle;
    cs_insn *insn;
    bool ready;
    bool failed;
};

static X86Decoder decoders[3];

static X86Decoder *openDecoder(X86Decoder &d, int width)
{
    if (d.failed)
        return nullptr;
    cs_mode mode = width == 16 ? CS_MODE_16 : width == 64 ? CS_MODE_64 : CS_MODE_32;
    if (cs_open(CS_ARCH_X86, mode, &d.handle) != CS_ERR_OK) {
        d.failed = true;
        return nullptr;
    }
    cs_option(d.handle, CS_OPT_DETAIL, CS_OPT_ON);
    d.insn = cs_malloc(d.handle);
    d.ready = d.insn != nullptr;
    d.failed = !d.ready;
    return d.ready ? &d : nullptr;
}

// Inline: every decode asks, and the decoder is open after the first.
static inline X86Decoder *decoderFor(int width)
{
    X86Decoder &d = decoders[width == 16 ? 0 : width == 64 ? 2 : 1];
    return d.ready ? &d : openDecoder(d, width);
}

// The legacy prefixes in front of the opcode, read from the bytes themselves:
// capstone drops a repeat prefix in front of "ret" and lets a repeat prefix
// hide an operand-size prefix that comes before it.
struct X86Prefixes {
    bool lock;
    uint8_t repeat; // 0, 0xF2 or 0xF3: the last one given wins
    bool operandSize;
};

static X86Prefixes scanPrefixes(const uint8_t *b, int length)
{
    X86Prefixes p = {};
    for (int i = 0; i < length; ++i) {
        switch (b[i]) {
        case 0xF0: p.lock = true; break;
        case 0xF2:
        case 0xF3: p.repeat = b[i]; break;
        case 0x66: p.operandSize = true; break;
        case 0x67:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x26:
        case 0x64:
        case 0x65: break;
        default: return p;
        }
    }
    return p;
}

// Capstone's spellings that the rest of the system knows under another name.
static const struct {
    const char *from, *to;
} mnemonicMap[] = {
    {"je", "jz"},         {"jne", "jnz"},       {"sete", "setz"},     {"setne", "setnz"},
    {"setae", "setnb"},   {"cmove", "cmovz"},   {"cmovne", "cmovnz"}, {"loope", "loopz"},
    {"loopne", "loopnz"}, {"pushal", "pushad"}, {"popal", "popad"},   {"movabs", "mov"},
    {"lcall", "call"},    {"ljmp", "jmp"},      {"retfq", "retf"},    {"iret", "iretw"},
};

static const char *mnemonicOf(const char *name)
{
    for (const auto &m : mnemonicMap)
        if (strcmp(m.from, name) == 0)
            return m.to;
    return name;
}

static uint64_t maskTo(uint64_t value, int bytes)
{
    return bytes > 0 && bytes < 8 ? value & ((1ULL << (bytes * 8)) - 1) : value;
}

// The string instructions, printed without operands: the base name of each
// one-byte opcode pair (even opcode: byte form).
static const char *stringBase(const cs_x86 &x)
{
    if (x.opcode[1] != 0)
        return nullptr;
    switch (x.opcode[0]) {
    case 0xA4:
    case 0xA5: return "movs";
    case 0xA6:
    case 0xA7: return "cmps";
    case 0xAA:
    case 0xAB: return "stos";
    case 0xAC:
    case 0xAD: return "lods";
    case 0xAE:
    case 0xAF: return "scas";
    case 0x6C:
    case 0x6D: return "ins";
    case 0x6E:
    case 0x6F: return "outs";
    default: return nullptr;
    }
}

static bool isShiftOrRotate(unsigned id)
{
    switch (id) {
    case X86_INS_ROL:
    case X86_INS_ROR:
    case X86_INS_RCL:
    case X86_INS_RCR:
    case X86_INS_SHL:
    case X86_INS_SAL:
    case X86_INS_SHR:
    case X86_INS_SAR: return true;
    default: return false;
    }
}

// A name the printer writes often (a mnemonic, a register), kept with its
// length and, when it is short, zero-padded to a fixed size: the printer
// copies the whole pad at once and keeps the name's length of it, where a
// copy to the name's end went character by character.
struct X86Name {
    enum { Pad = 16 };
    const char *text;   // null until worked out
    char padded[Pad];   // the text when it is shorter than Pad
    size_t length;
    bool fitsPad;

    void set(const char *name)
    {
        text = name;
        size_t n = strlen(name);
        length = n;
        fitsPad = n < Pad;
        memset(padded, 0, sizeof padded);
        if (fitsPad)
            memcpy(padded, name, n);
    }
};

// A bounded text under construction; output past the end is dropped.
struct X86Text {
    // The characters it holds at most, before the closing zero.
    enum { Room = 255 };
    char buf[Room + 1];
    int pos;
    // Empty text. Only the written part of the buffer is ever read, so the
    // rest is left as it is rather than cleared on every instruction.
    void clear()
    {
        pos = 0;
        buf[0] = 0;
    }
    // `n` characters of `s`, cut at the end of the room.
    void add(const char *s, size_t n)
    {
        size_t room = (size_t)(Room - pos);
        if (n > room)
            n = room;
        memcpy(buf + pos, s, n);
        pos += (int)n;
        buf[pos] = 0;
    }
    // A literal, whose length the compiler knows: its copy is a move or two.
    template <size_t N> void add(const char (&s)[N])
    {
        if (pos + (int)(N - 1) > Room) {
            add(s, N - 1);
            return;
        }
        memcpy(buf + pos, s, N - 1);
        pos += (int)(N - 1);
        buf[pos] = 0;
    }
    void addText(const char *s) { add(s, strlen(s)); }
    void addName(const X86Name &name)
    {
        if (name.fitsPad && pos + X86Name::Pad <= Room) {
            memcpy(buf + pos, name.padded, X86Name::Pad);
            pos += name.length;
            buf[pos] = 0;
        } else {
            add(name.text, name.length);
        }
    }
    // "0x" and the value's hexadecimal digits, written in place where
    // they fit, else cut as add cuts them.
    void hex(uint64_t v)
    {
        int n = 2 + (v ? (67 - __builtin_clzll(v)) / 4 : 1);
        char spill[18];
        char *out = pos + n <= Room ? buf + pos : spill;
        out[0] = '0';
        out[1] = 'x';
        for (int i = n - 1; i >= 2; i--) {
            out[i] = "0123456789abcdef"[v & 15];
            v >>= 4;
        }
        if (out == spill) {
            add(spill, (size_t)n);
            return;
        }
        pos += n;
        buf[pos] = 0;
    }
};

// The printed mnemonic of each capstone instruction id and the printed name
// of each register, worked out once per id and register rather than by name
// on every instruction.
static X86Name mnemonicNames[X86_INS_ENDING];
static X86Name registerNames[X86_REG_ENDING];

static void addMnemonicFirst(X86Text &t, csh h, unsigned id)
{
    const char *name = cs_insn_name(h, id);
    const char *printed = name ? mnemonicOf(name) : "";
    if (id >= X86_INS_ENDING) {
        t.addText(printed);
        return;
    }
    mnemonicNames[id].set(printed);
    t.addName(mnemonicNames[id]);
}

// A name met before comes from its table; `first` writes an id's name the
// first time and fills its entry.
template <unsigned Count>
static inline void addKnownName(X86Text &t, const X86Name (&names)[Count], csh h, unsigned id,
                                void (*first)(X86Text &, csh, unsigned))
{
    if (id < Count && names[id].text)
        t.addName(names[id]);
    else
        first(t, h, id);
}

static inline void addMnemonic(X86Text &t, csh h, unsigned id)
{
    addKnownName(t, mnemonicNames, h, id, addMnemonicFirst);
}

// "st(1)" is written "st1"; a register without a name writes nothing.
static void addRegisterFirst(X86Text &t, csh h, unsigned reg)
{
    static char stackNames[X86_REG_ENDING][4];
    const char *name = cs_reg_name(h, reg);
    if (reg >= X86_REG_ENDING) {
        if (name)
            t.addText(name);
        return;
    }
    if (name && strncmp(name, "st(", 3) == 0 && name[3] && name[4] == ')') {
        char *fixed = stackNames[reg];
        fixed[0] = 's';
        fixed[1] = 't';
        fixed[2] = name[3];
        fixed[3] = 0;
        name = fixed;
    }
    registerNames[reg].set(name ? name : "");
    t.addName(registerNames[reg]);
}

static inline void addRegister(X86Text &t, csh h, unsigned reg)
{
    addKnownName(t, registerNames, h, reg, addRegisterFirst);
}

static void addSizeWord(X86Text &t, int bytes)
{
    switch (bytes) {
    case 1: t.add("byte "); break;
    case 2: t.add("word "); break;
    case 4: t.add("dword "); break;
    case 8: t.add("qword "); break;
    case 10: t.add("tword "); break;
    default: break;
    }
}

static void addMemory(X86Text &t, csh h, const cs_x86 &x, const x86_op_mem &m)
{
    t.add("[");
    if (m.segment != X86_REG_INVALID) {
        addRegister(t, h, m.segment);
        t.add(":");
    }
    bool hasBase = m.base != X86_REG_INVALID;
    bool hasIndex = m.index != X86_REG_INVALID;
    if (hasBase)
        addRegister(t, h, m.base);
    if (hasIndex) {
        if (hasBase)
            t.add("+");
        addRegister(t, h, m.index);
        if (m.scale > 1) {
            char s[16];
            int n = sizeof s;
            s[--n] = 0;
            for (unsigned v = (unsigned)m.scale; v; v /= 10)
                s[--n] = (char)('0' + v % 10);
            s[--n] = '*';
            t.add(s + n, sizeof s - 1 - (size_t)n);
        }
    }
    if (!hasBase && !hasIndex) {
        t.hex(maskTo((uint64_t)m.disp, x.addr_size));
    } else if (m.disp > 0) {
        t.add("+");
        t.hex((uint64_t)m.disp);
    } else if (m.disp < 0) {
        t.add("-");
        t.hex(0 - (uint64_t)m.disp);
    }
    t.add("]");
}

// Whether memory operand i carries a size word: the first operand when the
// second does not tell the size, a later one when its size differs from the
// first's.
static bool needsSizeWord(const cs_x86 &x, int i, unsigned id)
{
    const cs_x86_op *op = x.operands;
    if (i > 0)
        return op[i].size != op[0].size;
    if (x.op_count == 1)
        return true;
    if (op[1].type == X86_OP_IMM)
        return true;
    if (op[1].type == X86_OP_REG)
        return isShiftOrRotate(id);
    return op[1].size != op[0].size;
}

// The size word of a far transfer through memory: the offset part's size.
static const char *farSizeWord(const cs_x86 &x, const X86Prefixes &p, int width)
{
    if (width == 64 && (x.rex & 8))
        return "qword ";
    bool wide = width == 16 ? p.operandSize : !p.operandSize;
    return wide ? "dword " : "word ";
}

static void printInstruction(X86Text &t, csh h, const cs_insn *insn, const X86Prefixes &p,
                             int width)
{
    const cs_x86 &x = insn->detail->x86;
    unsigned id = insn->id;

    if (p.lock)
        t.add("lock ");

    if (const char *base = stringBase(x)) {
        if (p.repeat)
            t.addText(p.repeat == 0xF3 ? "rep " : "repne ");
        t.addText(base);
        // The operation size comes from the prefixes, not from capstone, which
        // ignores an operand-size prefix that precedes the repeat prefix.
        const char *suffix = "b";
        if (x.opcode[0] & 1) {
            if (width == 64 && (x.rex & 8))
                suffix = "q";
            else if (width == 16)
                suffix = p.operandSize ? "d" : "w";
            else
                suffix = p.operandSize ? "w" : "d";
        }
        t.add(suffix, 1);
        return;
    }

    bool isRet = x.opcode[1] == 0 && (x.opcode[0] == 0xC3 || x.opcode[0] == 0xC2);
    if (isRet && p.repeat)
        t.addText(p.repeat == 0xF3 ? "rep " : "repne ");

    addMnemonic(t, h, id);
    if (x.op_count == 0)
        return;
    t.add(" ");

    bool far = id == X86_INS_LCALL || id == X86_INS_LJMP;

    if (far && x.op_count == 2 && x.operands[0].type == X86_OP_IMM) {
        // Direct far transfer: segment and offset.
        addSizeWord(t, x.operands[1].size);
        t.hex(maskTo(x.operands[0].imm, 2));
        t.add(":");
        t.hex(maskTo(x.operands[1].imm, x.operands[1].size));
        return;
    }

    bool implicitOne = x.opcode[1] == 0 && (x.opcode[0] == 0xD0 || x.opcode[0] == 0xD1);
    for (int i = 0; i < x.op_count; ++i) {
        const cs_x86_op &op = x.operands[i];
        if (i > 0)
            t.add(", ");
        switch (op.type) {
        case X86_OP_REG: addRegister(t, h, op.reg); break;
        case X86_OP_IMM:
            if (implicitOne && i == 1)
                t.add("1");
            else
                t.hex(maskTo(op.imm, op.size));
            break;
        case X86_OP_MEM:
            if (far) {
                t.addText(farSizeWord(x, p, width));
                t.add("far ");
            } else if (id != X86_INS_LEA && needsSizeWord(x, i, id)) {
                addSizeWord(t, op.size);
            }
            addMemory(t, h, x, op.mem);
            break;
        default: break;
        }
    }
}

// ---- Common instructions without capstone ----------------------------------
// Most of compiled code is a few plain instructions (mov, push, call, jcc,
// add, cmp, lea, ...). Those are decoded here into the parts of capstone's
// detail that printInstruction reads, so that they print through the same
// code, at a fraction of capstone's cost. Any other instruction, any prefix
// but REX and an fs or gs override, and 16-bit code go to capstone.

// Capstone's register of each encoding number (REX's fourth bit included).
static const uint16_t quickRegs64[16] = {
    X86_REG_RAX, X86_REG_RCX, X86_REG_RDX, X86_REG_RBX, X86_REG_RSP, X86_REG_RBP,
    X86_REG_RSI, X86_REG_RDI, X86_REG_R8,  X86_REG_R9,  X86_REG_R10, X86_REG_R11,
    X86_REG_R12, X86_REG_R13, X86_REG_R14, X86_REG_R15};
static const uint16_t quickRegs32[16] = {
    X86_REG_EAX, X86_REG_ECX, X86_REG_EDX,  X86_REG_EBX,  X86_REG_ESP,  X86_REG_EBP,
    X86_REG_ESI, X86_REG_EDI, X86_REG_R8D,  X86_REG_R9D,  X86_REG_R10D, X86_REG_R11D,
    X86_REG_R12D, X86_REG_R13D, X86_REG_R14D, X86_REG_R15D};
static const uint16_t quickRegs16[16] = {
    X86_REG_AX,  X86_REG_CX,  X86_REG_DX,   X86_REG_BX,   X86_REG_SP,   X86_REG_BP,
    X86_REG_SI,  X86_REG_DI,  X86_REG_R8W,  X86_REG_R9W,  X86_REG_R10W, X86_REG_R11W,
    X86_REG_R12W, X86_REG_R13W, X86_REG_R14W, X86_REG_R15W};
// Byte registers: without REX the high bytes, with any REX the low ones.
static const uint16_t quickRegs8[8] = {X86_REG_AL, X86_REG_CL, X86_REG_DL, X86_REG_BL,
                                       X86_REG_AH, X86_REG_CH, X86_REG_DH, X86_REG_BH};
static const uint16_t quickRegs8Rex[16] = {
    X86_REG_AL,  X86_REG_CL,  X86_REG_DL,   X86_REG_BL,   X86_REG_SPL,  X86_REG_BPL,
    X86_REG_SIL, X86_REG_DIL, X86_REG_R8B,  X86_REG_R9B,  X86_REG_R10B, X86_REG_R11B,
    X86_REG_R12B, X86_REG_R13B, X86_REG_R14B, X86_REG_R15B};

static const uint16_t quickConditions[16] = {
    X86_INS_JO, X86_INS_JNO, X86_INS_JB, X86_INS_JAE, X86_INS_JE, X86_INS_JNE,
    X86_INS_JBE, X86_INS_JA, X86_INS_JS, X86_INS_JNS, X86_INS_JP, X86_INS_JNP,
    X86_INS_JL, X86_INS_JGE, X86_INS_JLE, X86_INS_JG};
// add, or, and, sub, xor and cmp by the top bits of their opcodes 0x00-0x3B;
// adc and sbb are left to capstone.
static const uint16_t arithmetic[8] = {X86_INS_ADD, X86_INS_OR,  0,           0,
                                       X86_INS_AND, X86_INS_SUB, X86_INS_XOR, X86_INS_CMP};
static const uint16_t quickSets[16] = {
    X86_INS_SETO, X86_INS_SETNO, X86_INS_SETB, X86_INS_SETAE, X86_INS_SETE, X86_INS_SETNE,
    X86_INS_SETBE, X86_INS_SETA, X86_INS_SETS, X86_INS_SETNS, X86_INS_SETP, X86_INS_SETNP,
    X86_INS_SETL, X86_INS_SETGE, X86_INS_SETLE, X86_INS_SETG};
static const uint16_t quickMoves[16] = {
    X86_INS_CMOVO, X86_INS_CMOVNO, X86_INS_CMOVB, X86_INS_CMOVAE, X86_INS_CMOVE, X86_INS_CMOVNE,
    X86_INS_CMOVBE, X86_INS_CMOVA, X86_INS_CMOVS, X86_INS_CMOVNS, X86_INS_CMOVP, X86_INS_CMOVNP,
    X86_INS_CMOVL, X86_INS_CMOVGE, X86_INS_CMOVLE, X86_INS_CMOVG};
// The shift group of 0xC0, 0xC1 and 0xD0-0xD3 by the ModRM reg field; the
// rotates through the carry and the second encoding of shl are left to
// capstone.
static const uint16_t quickShifts[8] = {X86_INS_ROL, X86_INS_ROR, 0, 0,
                                        X86_INS_SHL, X86_INS_SHR, 0, X86_INS_SAR};
// The arithmetic group of 0x80-0x83 by the ModRM reg field.
static const uint16_t quickGroup1[8] = {X86_INS_ADD, X86_INS_OR,  X86_INS_ADC, X86_INS_SBB,
                                        X86_INS_AND, X86_INS_SUB, X86_INS_XOR, X86_INS_CMP};

// One instruction being read: its bytes and the detail filled in.
struct X86Quick {
    const uint8_t *bytes;
    int count;
    int width;
    int pos;
    uint8_t rex;
    cs_x86 &x;

    bool has(int n) const { return pos + n <= count; }
    int64_t signedBytes(int n)
    {
        int64_t v = n == 1 ? (int8_t)bytes[pos]
                           : (int32_t)(uint32_t)(bytes[pos] | bytes[pos + 1] << 8 |
                                                 bytes[pos + 2] << 16 | (uint32_t)bytes[pos + 3] << 24);
        pos += n;
        return v;
    }
    cs_x86_op &next(x86_op_type type, int size)
    {
        cs_x86_op &op = x.operands[x.op_count++];
        op.type = type;
        op.size = (uint8_t)size;
        return op;
    }
    void reg(unsigned number, int size)
    {
        next(X86_OP_REG, size).reg = (x86_reg)(size == 8   ? quickRegs64[number]
                                               : size == 4 ? quickRegs32[number]
                                               : size == 2 ? quickRegs16[number]
                                               : rex       ? quickRegs8Rex[number]
                                                           : quickRegs8[number & 7]);
    }
    void imm(int64_t value, int size) { next(X86_OP_IMM, size).imm = value; }
};

// Reads a ModRM byte (and SIB and displacement): the register field's
// number, and the other operand appended as a register or memory of `size`
// bytes. False when the bytes run out.
static bool quickModRM(X86Quick &q, int size, int &regField, bool &isMemory)
{
    if (!q.has(1))
        return false;
    uint8_t modrm = q.bytes[q.pos++];
    int mod = modrm >> 6, rm = modrm & 7;
    regField = (modrm >> 3 & 7) | (q.rex & 4 ? 8 : 0);
    isMemory = mod != 3;
    if (!isMemory) {
        q.reg((unsigned)(rm | (q.rex & 1 ? 8 : 0)), size);
        return true;
    }
    const uint16_t *addressRegs = q.width == 64 ? quickRegs64 : quickRegs32;
    x86_op_mem m = {};
    m.segment = X86_REG_INVALID;
    m.base = X86_REG_INVALID;
    m.index = X86_REG_INVALID;
    m.scale = 1;
    int dispSize = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        if (!q.has(1))
            return false;
        uint8_t sib = q.bytes[q.pos++];
        int index = (sib >> 3 & 7) | (q.rex & 2 ? 8 : 0), base = sib & 7;
        if (index != 4) {
            m.index = (x86_reg)addressRegs[index];
            m.scale = 1 << (sib >> 6);
        }
        if (base == 5 && mod == 0)
            dispSize = 4;
        else
            m.base = (x86_reg)addressRegs[base | (q.rex & 1 ? 8 : 0)];
    } else if (rm == 5 && mod == 0) {
        if (q.width == 64)
            m.base = X86_REG_RIP;
        dispSize = 4;
    } else {
        m.base = (x86_reg)addressRegs[rm | (q.rex & 1 ? 8 : 0)];
    }
    if (dispSize && !q.has(dispSize))
        return false;
    if (dispSize)
        m.disp = q.signedBytes(dispSize);
    q.next(X86_OP_MEM, size).mem = m;
    return true;
}

// A register operand (of the ModRM reg field) and a ModRM operand, the
// register first or second.
static bool quickRegisterAndModRM(X86Quick &q, int regSize, int rmSize, bool regFirst)
{
    int regField = 0;
    bool isMemory = false;
    if (!quickModRM(q, rmSize, regField, isMemory))
        return false;
    q.reg((unsigned)regField, regSize);
    if (regFirst) {
        cs_x86_op rm = q.x.operands[0];
        q.x.operands[0] = q.x.operands[1];
        q.x.operands[1] = rm;
    }
    return true;
}

// A relative branch: the target as an immediate of the address size.
static bool quickBranch(X86Quick &q, unsigned id, int dispSize, uint64_t address, cs_insn &insn)
{
    if (!q.has(dispSize))
        return false;
    int64_t disp = q.signedBytes(dispSize);
    uint64_t target = address + (uint64_t)q.pos + (uint64_t)disp;
    if (q.width != 64)
        target &= 0xffffffff;
    insn.id = id;
    q.imm((int64_t)target, q.width == 64 ? 8 : 4);
    return true;
}

// The SSE moves and byte compares of string and memory routines: the
// prefix and second opcode byte, the instruction, and how its operands
// sit. Both operands are 16-byte registers or memory, but pmovmskb's
// first, a general register of 32 bits, and its second, a register.
struct X86VectorForm {
    uint8_t prefix, opcode;
    uint16_t id;
    enum { RegisterFirst, MemoryFirst, MaskToRegister } shape;
};

static const X86VectorForm vectorForms[] = {
    {0x66, 0x6F, X86_INS_MOVDQA, X86VectorForm::RegisterFirst},
    {0x66, 0x7F, X86_INS_MOVDQA, X86VectorForm::MemoryFirst},
    {0xF3, 0x6F, X86_INS_MOVDQU, X86VectorForm::RegisterFirst},
    {0xF3, 0x7F, X86_INS_MOVDQU, X86VectorForm::MemoryFirst},
    {0x00, 0x28, X86_INS_MOVAPS, X86VectorForm::RegisterFirst},
    {0x00, 0x29, X86_INS_MOVAPS, X86VectorForm::MemoryFirst},
    {0x00, 0x10, X86_INS_MOVUPS, X86VectorForm::RegisterFirst},
    {0x00, 0x11, X86_INS_MOVUPS, X86VectorForm::MemoryFirst},
    {0x66, 0x64, X86_INS_PCMPGTB, X86VectorForm::RegisterFirst},
    {0x66, 0x74, X86_INS_PCMPEQB, X86VectorForm::RegisterFirst},
    {0x66, 0x75, X86_INS_PCMPEQW, X86VectorForm::RegisterFirst},
    {0x66, 0x76, X86_INS_PCMPEQD, X86VectorForm::RegisterFirst},
    {0x66, 0xD7, X86_INS_PMOVMSKB, X86VectorForm::MaskToRegister},
    {0x66, 0xDA, X86_INS_PMINUB, X86VectorForm::RegisterFirst},
    {0x66, 0xDB, X86_INS_PAND, X86VectorForm::RegisterFirst},
    {0x66, 0xEB, X86_INS_POR, X86VectorForm::RegisterFirst},
    {0x66, 0xEF, X86_INS_PXOR, X86VectorForm::RegisterFirst},
    {0x66, 0xF8, X86_INS_PSUBB, X86VectorForm::RegisterFirst},
};

static const X86VectorForm *vectorForm(uint8_t prefix, uint8_t opcode)
{
    for (const X86VectorForm &form : vectorForms)
        if (form.prefix == prefix && form.opcode == opcode)
            return &form;
    return nullptr;
}

// One of the vector forms, after its opcode bytes: the ModRM operand is
// read as for a general register and then named as an xmm register.
static bool quickVector(X86Quick &q, const X86VectorForm &form, cs_insn &insn)
{
    if (!q.has(1))
        return false;
    uint8_t modrm = q.bytes[q.pos];
    int rm = (modrm & 7) | (q.rex & 1 ? 8 : 0);
    int reg = (modrm >> 3 & 7) | (q.rex & 4 ? 8 : 0);
    bool toGeneral = form.shape == X86VectorForm::MaskToRegister;
    if (toGeneral && ((modrm >> 6) != 3 || (q.rex & 8)))
        return false;
    int regField = 0;
    bool isMemory = false;
    if (!quickModRM(q, 16, regField, isMemory))
        return false;
    cs_x86 &x = q.x;
    if (!isMemory)
        x.operands[0].reg = (x86_reg)(X86_REG_XMM0 + rm);
    if (toGeneral)
        q.reg((unsigned)reg, 4);
    else
        q.next(X86_OP_REG, 16).reg = (x86_reg)(X86_REG_XMM0 + reg);
    if (form.shape != X86VectorForm::MemoryFirst) {
        cs_x86_op first = x.operands[1];
        x.operands[1] = x.operands[0];
        x.operands[0] = first;
    }
    insn.id = form.id;
    return true;
}

// The x87 instructions of floating-point code (0xD8-0xDF), as capstone
// details them: a memory form by its opcode and ModRM reg field, the
// operation and the operand's size (0: left to capstone); a register form
// with the stack register of the ModRM rm field, alone or with st(0) before
// or after it.
struct X86FloatForm {
    uint16_t id;
    uint8_t size;
};

static const X86FloatForm floatMemoryForms[8][8] = {
    {{X86_INS_FADD, 4}, {X86_INS_FMUL, 4}, {X86_INS_FCOM, 4}, {X86_INS_FCOMP, 4},
     {X86_INS_FSUB, 4}, {X86_INS_FSUBR, 4}, {X86_INS_FDIV, 4}, {X86_INS_FDIVR, 4}},
    {{X86_INS_FLD, 4}, {0, 0}, {X86_INS_FST, 4}, {X86_INS_FSTP, 4},
     {0, 0}, {X86_INS_FLDCW, 2}, {0, 0}, {X86_INS_FNSTCW, 2}},
    {{X86_INS_FIADD, 4}, {X86_INS_FIMUL, 4}, {X86_INS_FICOM, 4}, {X86_INS_FICOMP, 4},
     {X86_INS_FISUB, 4}, {X86_INS_FISUBR, 4}, {X86_INS_FIDIV, 4}, {X86_INS_FIDIVR, 4}},
    {{X86_INS_FILD, 4}, {X86_INS_FISTTP, 4}, {X86_INS_FIST, 4}, {X86_INS_FISTP, 4},
     {0, 0}, {X86_INS_FLD, 10}, {0, 0}, {X86_INS_FSTP, 10}},
    {{X86_INS_FADD, 8}, {X86_INS_FMUL, 8}, {X86_INS_FCOM, 8}, {X86_INS_FCOMP, 8},
     {X86_INS_FSUB, 8}, {X86_INS_FSUBR, 8}, {X86_INS_FDIV, 8}, {X86_INS_FDIVR, 8}},
    {{X86_INS_FLD, 8}, {X86_INS_FISTTP, 8}, {X86_INS_FST, 8}, {X86_INS_FSTP, 8},
     {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{X86_INS_FIADD, 2}, {X86_INS_FIMUL, 2}, {X86_INS_FICOM, 2}, {X86_INS_FICOMP, 2},
     {X86_INS_FISUB, 2}, {X86_INS_FISUBR, 2}, {X86_INS_FIDIV, 2}, {X86_INS_FIDIVR, 2}},
    {{X86_INS_FILD, 2}, {X86_INS_FISTTP, 2}, {X86_INS_FIST, 2}, {X86_INS_FISTP, 2},
     {0, 0}, {X86_INS_FILD, 8}, {0, 0}, {X86_INS_FISTP, 8}},
};

enum { FloatAlone = 1, FloatAfterTop, FloatBeforeTop };

// The register forms: the operation and how st(0) stands with the stack
// register named (size 0: left to capstone or to floatPlainForm).
static const X86FloatForm floatRegisterForms[8][8] = {
    {{X86_INS_FADD, FloatAlone}, {X86_INS_FMUL, FloatAlone}, {X86_INS_FCOM, FloatAlone},
     {X86_INS_FCOMP, FloatAlone}, {X86_INS_FSUB, FloatAlone}, {X86_INS_FSUBR, FloatAlone},
     {X86_INS_FDIV, FloatAlone}, {X86_INS_FDIVR, FloatAlone}},
    {{X86_INS_FLD, FloatAlone}, {X86_INS_FXCH, FloatAlone}, {0, 0}, {0, 0},
     {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{X86_INS_FCMOVB, FloatAfterTop}, {X86_INS_FCMOVE, FloatAfterTop},
     {X86_INS_FCMOVBE, FloatAfterTop}, {X86_INS_FCMOVU, FloatAfterTop},
     {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{X86_INS_FCMOVNB, FloatAfterTop}, {X86_INS_FCMOVNE, FloatAfterTop},
     {X86_INS_FCMOVNBE, FloatAfterTop}, {X86_INS_FCMOVNU, FloatAfterTop},
     {0, 0}, {X86_INS_FUCOMI, FloatAlone}, {X86_INS_FCOMI, FloatAlone}, {0, 0}},
    {{X86_INS_FADD, FloatBeforeTop}, {X86_INS_FMUL, FloatBeforeTop}, {0, 0}, {0, 0},
     {X86_INS_FSUBR, FloatBeforeTop}, {X86_INS_FSUB, FloatBeforeTop},
     {X86_INS_FDIVR, FloatBeforeTop}, {X86_INS_FDIV, FloatBeforeTop}},
    {{X86_INS_FFREE, FloatAlone}, {0, 0}, {X86_INS_FST, FloatAlone}, {X86_INS_FSTP, FloatAlone},
     {X86_INS_FUCOM, FloatAlone}, {X86_INS_FUCOMP, FloatAlone}, {0, 0}, {0, 0}},
    {{X86_INS_FADDP, FloatAlone}, {X86_INS_FMULP, FloatAlone}, {0, 0}, {0, 0},
     {X86_INS_FSUBRP, FloatAlone}, {X86_INS_FSUBP, FloatAlone}, {X86_INS_FDIVRP, FloatAlone},
     {X86_INS_FDIVP, FloatAlone}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0},
     {0, 0}, {X86_INS_FUCOMIP, FloatAlone}, {X86_INS_FCOMIP, FloatAlone}, {0, 0}},
};

// The operation of an x87 register form without operands (the sign,
// constant and transcendental operations of 0xD9 0xE0-0xFF and a few
// others), or 0.
static unsigned floatPlainForm(uint8_t op, uint8_t modrm)
{
    static const uint16_t d9[32] = {
        X86_INS_FCHS,   X86_INS_FABS,   0,              0,
        X86_INS_FTST,   X86_INS_FXAM,   0,              0,
        X86_INS_FLD1,   X86_INS_FLDL2T, X86_INS_FLDL2E, X86_INS_FLDPI,
        X86_INS_FLDLG2, X86_INS_FLDLN2, X86_INS_FLDZ,   0,
        X86_INS_F2XM1,  X86_INS_FYL2X,  X86_INS_FPTAN,  X86_INS_FPATAN,
        X86_INS_FXTRACT, X86_INS_FPREM1, X86_INS_FDECSTP, X86_INS_FINCSTP,
        X86_INS_FPREM,  X86_INS_FYL2XP1, X86_INS_FSQRT, X86_INS_FSINCOS,
        X86_INS_FRNDINT, X86_INS_FSCALE, X86_INS_FSIN,  X86_INS_FCOS};
    if (op == 0xD9 && modrm >= 0xE0)
        return d9[modrm - 0xE0];
    if (op == 0xD9 && modrm == 0xD0)
        return X86_INS_FNOP;
    if (op == 0xDA && modrm == 0xE9)
        return X86_INS_FUCOMPP;
    if (op == 0xDE && modrm == 0xD9)
        return X86_INS_FCOMPP;
    if (op == 0xDB && modrm == 0xE2)
        return X86_INS_FNCLEX;
    if (op == 0xDB && modrm == 0xE3)
        return X86_INS_FNINIT;
    return 0;
}

// One x87 instruction after its opcode byte; false for capstone to decode.
static bool quickFloat(X86Quick &q, uint8_t op, cs_insn &insn)
{
    if (!q.has(1))
        return false;
    uint8_t modrm = q.bytes[q.pos];
    int reg = modrm >> 3 & 7, rm = modrm & 7;
    if ((modrm >> 6) != 3) {
        const X86FloatForm &form = floatMemoryForms[op - 0xD8][reg];
        int regField = 0;
        bool isMemory = false;
        if (!form.id || !quickModRM(q, form.size, regField, isMemory))
            return false;
        insn.id = form.id;
        return true;
    }
    if (op == 0xDF && modrm == 0xE0) {
        // fnstsw ax
        q.pos++;
        insn.id = X86_INS_FNSTSW;
        q.next(X86_OP_REG, 2).reg = X86_REG_AX;
        return true;
    }
    if (unsigned id = floatPlainForm(op, modrm)) {
        q.pos++;
        insn.id = id;
        return true;
    }
    const X86FloatForm &form = floatRegisterForms[op - 0xD8][reg];
    if (!form.id)
        return false;
    q.pos++;
    insn.id = form.id;
    x86_reg named = (x86_reg)(X86_REG_ST0 + rm);
    if (form.size == FloatAfterTop)
        q.next(X86_OP_REG, 10).reg = X86_REG_ST0;
    q.next(X86_OP_REG, 10).reg = named;
    if (form.size == FloatBeforeTop)
        q.next(X86_OP_REG, 10).reg = X86_REG_ST0;
    return true;
}

// Whether an instruction of the quick decoder transfers control: its call,
// jumps and return, the conditional jumps told by their opcodes (0x70-0x7F,
// 0x0F 0x80-0x8F). Every other one it reads is printed without prefix
// under a name that is no call, jump or return.
static bool quickTransfer(const cs_insn &insn)
{
    unsigned id = insn.id;
    if (id == X86_INS_CALL || id == X86_INS_JMP || id == X86_INS_RET)
        return true;
    const cs_x86 &x = insn.detail->x86;
    return (x.opcode[0] & 0xF0) == 0x70 || (x.opcode[0] == 0x0F && (x.opcode[1] & 0xF0) == 0x80);
}

// Fills `insn` (id and the detail printInstruction reads) for one of the
// common instructions and returns its length, or 0 for capstone to decode.
static int quickDecode(const uint8_t *bytes, int count, int width, uint64_t address, cs_insn &insn)
{
    cs_x86 &x = insn.detail->x86;
    x.op_count = 0;
    x.opcode[0] = x.opcode[1] = 0;
    x.rex = 0;
    x.addr_size = (uint8_t)(width == 64 ? 8 : 4);
    X86Quick q = {bytes, count, width, 0, 0, x};
    if (width != 32 && width != 64)
        return 0;
    // An fs or gs override, as thread-local data is read, names the segment
    // of the memory operand.
    unsigned segment = X86_REG_INVALID;
    if (q.has(1) && (bytes[0] == 0x64 || bytes[0] == 0x65))
        segment = bytes[q.pos++] == 0x64 ? X86_REG_FS : X86_REG_GS;
    // 0x66 or 0xF3 ahead of the vector moves and compares of quickVector.
    uint8_t vectorPrefix = 0;
    if (q.has(1) && (bytes[q.pos] == 0x66 || bytes[q.pos] == 0xF3))
        vectorPrefix = bytes[q.pos++];
    if (width == 64 && q.has(1) && (bytes[q.pos] & 0xF0) == 0x40)
        q.rex = bytes[q.pos++];
    x.rex = q.rex;
    if (!q.has(1))
        return 0;
    uint8_t op = bytes[q.pos++];
    x.opcode[0] = op;
    if (vectorPrefix && op != 0x0F)
        return 0;
    int size = q.rex & 8 ? 8 : 4;
    // REX with no more than its B bit, which names r8-r15 in the opcode.
    bool plainRex = (q.rex & 0xFE) == 0 || q.rex == 0x41;
    int regField = 0;
    bool isMemory = false;
    if (op >= 0x50 && op <= 0x5F && plainRex) {
        insn.id = op < 0x58 ? X86_INS_PUSH : X86_INS_POP;
        q.reg((unsigned)((op & 7) | (q.rex & 1 ? 8 : 0)), width == 64 ? 8 : 4);
    } else if ((op == 0xC3 || op == 0xC9 || op == 0x90) && !q.rex) {
        insn.id = op == 0xC3 ? X86_INS_RET : op == 0xC9 ? X86_INS_LEAVE : X86_INS_NOP;
    } else if ((op == 0x6A || op == 0x68) && !q.rex) {
        int immSize = op == 0x6A ? 1 : 4;
        if (!q.has(immSize))
            return 0;
        insn.id = X86_INS_PUSH;
        q.imm(q.signedBytes(immSize), width == 64 ? 8 : 4);
    } else if (op == 0xE8 || op == 0xE9) {
        if (q.rex || !quickBranch(q, op == 0xE8 ? X86_INS_CALL : X86_INS_JMP, 4, address, insn))
            return 0;
    } else if (op == 0xEB || (op >= 0x70 && op <= 0x7F)) {
        if (q.rex || !quickBranch(q, op == 0xEB ? X86_INS_JMP : quickConditions[op & 15], 1,
                                  address, insn))
            return 0;
    } else if (op == 0x0F) {
        if (!q.has(1))
            return 0;
        uint8_t op2 = bytes[q.pos++];
        x.opcode[1] = op2;
        if (const X86VectorForm *form = vectorForm(vectorPrefix, op2)) {
            if (!quickVector(q, *form, insn))
                return 0;
        } else if (vectorPrefix) {
            return 0;
        } else if (op2 >= 0x80 && op2 <= 0x8F) {
            if (q.rex || !quickBranch(q, quickConditions[op2 & 15], 4, address, insn))
                return 0;
        } else if (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF) {
            // movzx and movsx: the register, then a byte or word.
            insn.id = op2 < 0xB8 ? X86_INS_MOVZX : X86_INS_MOVSX;
            if (!quickRegisterAndModRM(q, size, op2 & 1 ? 2 : 1, true))
                return 0;
        } else if (op2 >= 0x90 && op2 <= 0x9F) {
            // setcc of a byte register or memory, as compilers write it
            // (reg field 0).
            if (!q.has(1) || (bytes[q.pos] >> 3 & 7) != 0 || !quickModRM(q, 1, regField, isMemory))
                return 0;
            insn.id = quickSets[op2 & 15];
        } else if (op2 >= 0x40 && op2 <= 0x4F) {
            insn.id = quickMoves[op2 & 15];
            if (!quickRegisterAndModRM(q, size, size, true))
                return 0;
        } else if (op2 == 0xBC || op2 == 0xBD) {
            insn.id = op2 == 0xBC ? X86_INS_BSF : X86_INS_BSR;
            if (!quickRegisterAndModRM(q, size, size, true))
                return 0;
        } else if (op2 == 0x05 && width == 64 && !q.rex) {
            insn.id = X86_INS_SYSCALL;
        } else if (op2 == 0xAF) {
            insn.id = X86_INS_IMUL;
            if (!quickRegisterAndModRM(q, size, size, true))
                return 0;
        } else if (op2 == 0x1F) {
            // The long nop that pads between functions, in its memory form.
            // Capstone rejects the register form and prints a REX.W one
            // with a dword size: both are left to it.
            if (!q.has(1) || (bytes[q.pos] >> 3 & 7) != 0 || (bytes[q.pos] >> 6) == 3 ||
                (q.rex & 8) || !quickModRM(q, size, regField, isMemory))
                return 0;
            insn.id = X86_INS_NOP;
        } else {
            return 0;
        }
    } else if ((op & 0xC0) == 0 && (op & 7) < 4 && arithmetic[op >> 3]) {
        // add, or, and, sub, xor, cmp between a register and r/m: bit 0
        // the operand size (byte or full), bit 1 the direction.
        insn.id = arithmetic[op >> 3];
        int opSize = op & 1 ? size : 1;
        if (!quickRegisterAndModRM(q, opSize, opSize, (op & 2) != 0))
            return 0;
    } else if (((op & 0xC6) == 0x04 && arithmetic[op >> 3]) || op == 0xA8 || op == 0xA9) {
        // The same and test between the accumulator and an immediate: bit
        // 0 the operand size, the immediate a byte or four bytes extended
        // to it.
        if (q.rex & ~8)
            return 0;
        insn.id = op >= 0xA8 ? X86_INS_TEST : arithmetic[op >> 3];
        int opSize = op & 1 ? size : 1;
        int immSize = op & 1 ? 4 : 1;
        if (!q.has(immSize))
            return 0;
        q.reg(0, opSize);
        q.imm(q.signedBytes(immSize), opSize);
    } else if (op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3)) {
        // Shifts and rotates by an immediate count, by one or by cl.
        if (!q.has(1))
            return 0;
        unsigned id = quickShifts[bytes[q.pos] >> 3 & 7];
        int opSize = op & 1 ? size : 1;
        if (!id || !quickModRM(q, opSize, regField, isMemory))
            return 0;
        insn.id = id;
        if (op <= 0xC1) {
            if (!q.has(1))
                return 0;
            q.imm(bytes[q.pos++], 1);
        } else if (op <= 0xD1) {
            q.imm(1, 1);
        } else {
            q.reg(1, 1); // cl
        }
    } else if (op == 0x69 || op == 0x6B) {
        // imul of a register by r/m and an immediate.
        insn.id = X86_INS_IMUL;
        int immSize = op == 0x6B ? 1 : 4;
        if (!quickRegisterAndModRM(q, size, size, true) || !q.has(immSize))
            return 0;
        q.imm(q.signedBytes(immSize), size);
    } else if ((op == 0x98 || op == 0x99) && !(q.rex & ~8)) {
        insn.id = op == 0x98 ? (q.rex & 8 ? X86_INS_CDQE : X86_INS_CWDE)
                             : (q.rex & 8 ? X86_INS_CQO : X86_INS_CDQ);
    } else if (op >= 0xA0 && op <= 0xA3 && width == 32) {
        // mov between the accumulator and an absolute address: bit 0 the
        // operand size (byte or full), bit 1 the direction.
        if (!q.has(4))
            return 0;
        int opSize = op & 1 ? 4 : 1;
        x86_op_mem m = {};
        m.segment = X86_REG_INVALID;
        m.base = X86_REG_INVALID;
        m.index = X86_REG_INVALID;
        m.scale = 1;
        m.disp = (int64_t)(uint32_t)q.signedBytes(4);
        insn.id = X86_INS_MOV;
        if (op & 2)
            q.next(X86_OP_MEM, opSize).mem = m;
        q.reg(0, opSize);
        if (!(op & 2))
            q.next(X86_OP_MEM, opSize).mem = m;
    } else if (op == 0xC6) {
        if (!quickModRM(q, 1, regField, isMemory) || (regField & 7) != 0 || !q.has(1))
            return 0;
        insn.id = X86_INS_MOV;
        q.imm(q.signedBytes(1), 1);
    } else if (op == 0x84 || op == 0x85 || op == 0x88 || op == 0x89 || op == 0x8A || op == 0x8B) {
        insn.id = op < 0x88 ? X86_INS_TEST : X86_INS_MOV;
        int opSize = op & 1 ? size : 1;
        if (!quickRegisterAndModRM(q, opSize, opSize, op >= 0x8A))
            return 0;
    } else if (op == 0x63 && width == 64 && (q.rex & 8)) {
        insn.id = X86_INS_MOVSXD;
        if (!quickRegisterAndModRM(q, 8, 4, true))
            return 0;
    } else if (op == 0x8D) {
        insn.id = X86_INS_LEA;
        if (!quickRegisterAndModRM(q, size, size, true) || x.operands[1].type != X86_OP_MEM)
            return 0;
    } else if (op == 0x81 || op == 0x83) {
        if (!quickModRM(q, size, regField, isMemory))
            return 0;
        insn.id = quickGroup1[regField & 7];
        int immSize = op == 0x83 ? 1 : 4;
        if (!q.has(immSize))
            return 0;
        q.imm(q.signedBytes(immSize), size);
    } else if (op == 0x80) {
        if (!quickModRM(q, 1, regField, isMemory) || !q.has(1))
            return 0;
        insn.id = quickGroup1[regField & 7];
        q.imm(q.signedBytes(1), 1);
    } else if (op == 0xF6 || op == 0xF7) {
        // test with an immediate, or not, neg, mul, imul, div and idiv of
        // the one operand.
        static const uint16_t ids[8] = {X86_INS_TEST, 0,          X86_INS_NOT,  X86_INS_NEG,
                                        X86_INS_MUL,  X86_INS_IMUL, X86_INS_DIV, X86_INS_IDIV};
        int opSize = op == 0xF6 ? 1 : size;
        if (!quickModRM(q, opSize, regField, isMemory) || !ids[regField & 7])
            return 0;
        insn.id = ids[regField & 7];
        if (insn.id == X86_INS_TEST) {
            int immSize = op == 0xF6 ? 1 : 4;
            if (!q.has(immSize))
                return 0;
            q.imm(q.signedBytes(immSize), opSize);
        }
    } else if (op == 0xFF) {
        // inc and dec of the operand size; call, jmp and push of the
        // address size.
        if (!q.has(1))
            return 0;
        static const uint16_t ids[8] = {X86_INS_INC, X86_INS_DEC, X86_INS_CALL, 0,
                                        X86_INS_JMP, 0,           X86_INS_PUSH, 0};
        unsigned id = ids[bytes[q.pos] >> 3 & 7];
        int opSize = id == X86_INS_INC || id == X86_INS_DEC ? size : width == 64 ? 8 : 4;
        if (!id || !quickModRM(q, opSize, regField, isMemory))
            return 0;
        insn.id = id;
    } else if (op == 0xC7) {
        if (!quickModRM(q, size, regField, isMemory) || (regField & 7) != 0 || !q.has(4))
            return 0;
        insn.id = X86_INS_MOV;
        q.imm(q.signedBytes(4), size);
    } else if (op >= 0xD8 && op <= 0xDF) {
        // The segment override of an x87 memory operand is left to
        // capstone with the REX forms.
        if (q.rex || segment != X86_REG_INVALID || !quickFloat(q, op, insn))
            return 0;
    } else if (op >= 0xB8 && op <= 0xBF && plainRex) {
        if (!q.has(4))
            return 0;
        insn.id = X86_INS_MOV;
        q.reg((unsigned)((op & 7) | (q.rex & 1 ? 8 : 0)), 4);
        q.imm((int64_t)(uint32_t)q.signedBytes(4), 4);
    } else {
        return 0;
    }
    if (segment != X86_REG_INVALID) {
        // Only the memory operand of a plain access takes the segment.
        if (insn.id == X86_INS_LEA || insn.id == X86_INS_NOP)
            return 0;
        bool memory = false;
        for (int i = 0; i < x.op_count; i++)
            if (x.operands[i].type == X86_OP_MEM) {
                x.operands[i].mem.segment = (x86_reg)segment;
                memory = true;
            }
        if (!memory)
            return 0;
    }
    return q.pos;
}

// Decodes the instruction after a "wait" and tells whether it is one of the
// no-wait control forms that "wait" turns into its waiting twin.
static bool waitingForm(X86Decoder *d, const uint8_t *&code, size_t &left, uint64_t &pc)
{
    if (left == 0 || !cs_disasm_iter(d->handle, &code, &left, &pc, d->insn))
        return false;
    switch (d->insn->id) {
    case X86_INS_FNSTSW:
    case X86_INS_FNSTCW:
    case X86_INS_FNCLEX:
    case X86_INS_FNINIT:
    case X86_INS_FNSAVE:
    case X86_INS_FNSTENV: return true;
    default: return false;
    }
}

// The instructions decoded so far. The code walker, the lifter and the
// constant search each decode the same instructions, in passes over the
// whole file, so a decode is kept under everything it depends on (the
// address, the width and the bytes offered) and answered again from here.
// Only inputs of at most one window of bytes are kept, so that the bytes
// compared are all the decoder could have read. Bounded: when full it starts
// afresh.
class X86DecodeCache {
public:
    // ShortText: the fixed size of the copies of short texts, which the
    // buffers of the texts stored and of the callers that read one hold.
    enum { Window = 16, MaxEntries = 1 << 20, MaxText = 1 << 25, ShortText = 32 };

    ~X86DecodeCache()
    {
        ::operator delete(entries);
        ::operator delete(textArena);
    }

    // The length and text kept for exactly these inputs, or -1;
    // `noTransfer` as the decode that stored them told.
    // Inline in its one caller, which makes every decode's first step.
    [[gnu::always_inline]] int lookup(const uint8_t *bytes, int count, int width, uint64_t address, char *text,
                                      int size, bool &noTransfer)
    {
        if (slots.empty() || count > Window)
            return -1;
        int n = count;
        size_t mask = slots.size() - 1;
        for (size_t i = hashOf(address, width) & mask;; i = (i + 1) & mask) {
            uint32_t slot = slots[i];
            if (slot == 0) {
                missSlot = i;
                missAddress = address;
                missWidth = width;
                return -1;
            }
            const Entry &e = entries[slot - 1];
            if (e.address != address || e.width != width || e.count != n || !sameBytes(e.bytes, bytes, n))
                continue;
            if (size > 0) {
                int copied = e.textLength < size - 1 ? e.textLength : size - 1;
                // Most texts are short: a copy of a fixed size, which takes
                // the text and whatever follows it in the arena, costs less
                // than a copy of the text's own length. The caller reads up
                // to the zero.
                if (copied < ShortText && size >= ShortText && e.textOffset + ShortText <= MaxText)
                    memcpy(text, &textArena[e.textOffset], ShortText);
                else
                    memcpy(text, &textArena[e.textOffset], (size_t)copied);
                text[copied] = 0;
            }
            noTransfer = e.noTransfer;
            return e.length;
        }
    }

    // `text` is `textLength` characters long, in a buffer of at least
    // ShortText bytes.
    void store(const uint8_t *bytes, int count, int width, uint64_t address, int length,
               const char *text, size_t textLength, bool noTransfer)
    {
        if (count > Window || length <= 0 || length > 127 || textLength > 255)
            return;
        if (!entries && !allocate())
            return;
        // The empty slot the lookup of this address ended at, where place
        // would put it: no slot is filled but here, where it is forgotten.
        size_t free = missSlot != NoSlot && missAddress == address && missWidth == width ? missSlot : NoSlot;
        missSlot = NoSlot;
        if (entryCount >= MaxEntries || textUsed + textLength > MaxText) {
            clear();
            free = NoSlot;
        }
        // At most half the slots are used, and the array grows fourfold: a
        // large library's decodes fill hundreds of thousands of entries, and
        // every growth rehashes them all into a zeroed array.
        if (slots.empty()) {
            slots.allocate(1 << 12);
            free = NoSlot;
        } else if ((entryCount + 1) * 2 > slots.size()) {
            rehash(slots.size() * 4);
            free = NoSlot;
        }
        // Without memory for the slots the cache starts over empty.
        if (slots.empty()) {
            clear();
            return;
        }
        // Every field is written; the bytes past `count` are never read.
        Entry &e = entries[entryCount++];
        e.address = address;
        if (count == Window)
            memcpy(e.bytes, bytes, Window);
        else
            memcpy(e.bytes, bytes, (size_t)count);
        e.count = (uint8_t)count;
        e.width = (uint8_t)width;
        e.length = (uint8_t)length;
        e.noTransfer = noTransfer;
        e.textLength = (uint8_t)textLength;
        e.textOffset = (uint32_t)textUsed;
        // A short text goes as lookup copies it.
        if (textLength < ShortText && textUsed + ShortText <= MaxText)
            memcpy(textArena + textUsed, text, ShortText);
        else
            memcpy(textArena + textUsed, text, textLength);
        textUsed += textLength;
        if (free != NoSlot)
            slots[free] = (uint32_t)entryCount;
        else
            place((uint32_t)entryCount);
    }

private:
    struct Entry {
        uint64_t address;
        uint8_t bytes[Window];
        uint8_t count, width;
        uint8_t length : 7, noTransfer : 1;
        uint8_t textLength;
        uint32_t textOffset;
    };

    // The first `n` bytes of both alike. From 8 bytes on, as a decode is
    // offered (an instruction's longest length), two 8-byte words that
    // overlap in the middle cover them all.
    static bool sameBytes(const uint8_t *a, const uint8_t *b, int n)
    {
        if (n < 8)
            return memcmp(a, b, (size_t)n) == 0;
        uint64_t a0, a1, b0, b1;
        memcpy(&a0, a, 8);
        memcpy(&b0, b, 8);
        memcpy(&a1, a + n - 8, 8);
        memcpy(&b1, b + n - 8, 8);
        return a0 == b0 && a1 == b1;
    }

    // Both arrays are taken at their bounds once: the system hands their
    // pages out as they are first written, so a small file costs no more,
    // and a large one copies nothing as a growing array would. They come
    // through the global operator new, which asks for large pages for
    // blocks this size.
    bool allocate()
    {
        entries = static_cast<Entry *>(::operator new(MaxEntries * sizeof(Entry), std::nothrow));
        textArena = static_cast<char *>(::operator new(MaxText, std::nothrow));
        if (entries && textArena)
            return true;
        ::operator delete(entries);
        ::operator delete(textArena);
        entries = nullptr;
        textArena = nullptr;
        return false;
    }

    // Neighbouring instructions fall in neighbouring slots: the phases
    // decode a stretch of code in address order, so their lookups stay in
    // the same cache lines.
    static size_t hashOf(uint64_t address, int width)
    {
        return (size_t)(address ^ address >> 20 ^ (uint64_t)width << 8);
    }

    void place(uint32_t slot)
    {
        const Entry &e = entries[slot - 1];
        size_t mask = slots.size() - 1;
        size_t i = hashOf(e.address, e.width) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }

    void rehash(size_t size)
    {
        slots.allocate(size);
        for (uint32_t slot = 1; slot <= entryCount && !slots.empty(); slot++)
            place(slot);
    }

    void clear()
    {
        entryCount = 0;
        textUsed = 0;
        slots.release();
    }

    Entry *entries = nullptr;
    size_t entryCount = 0;
    // Where the last lookup that found nothing stopped, and for what.
    static constexpr size_t NoSlot = ~(size_t)0;
    size_t missSlot = NoSlot;
    uint64_t missAddress = 0;
    int missWidth = 0;
    char *textArena = nullptr;
    size_t textUsed = 0;
    // Entry number + 1, 0 when free.
    ZeroedArray<uint32_t> slots;
};

static X86DecodeCache decodeCache;

// The printed text cut to `size` characters with the NUL.
static void copyText(char *to, int size, const X86Text &t)
{
    if (size <= 0)
        return;
    size_t n = (size_t)t.pos;
    if (n > (size_t)size - 1)
        n = (size_t)size - 1;
    memcpy(to, t.buf, n);
    to[n] = 0;
}

static int decodeAndPrint(const uint8_t *bytes, X86Text &t, int width, uint64_t address, int count,
                          bool quick, bool *noTransfer = nullptr);

int disassembleX86(const uint8_t *bytes, char *text, int size, int width, uint64_t address,
                   int count)
{
    bool noTransfer;
    return disassembleX86NoTransfer(bytes, text, size, width, address, count, noTransfer);
}

int disassembleX86NoTransfer(const uint8_t *bytes, char *text, int size, int width,
                             uint64_t address, int count, bool &noTransfer)
{
    noTransfer = false;
    if (width != 16 && width != 64)
        width = 32;
    if (size > 0)
        text[0] = 0;
    if (count <= 0 || !bytes)
        return 0;
    int length = decodeCache.lookup(bytes, count, width, address, text, size, noTransfer);
    if (length > 0)
        return length;
    // The cache and the caller take the text where it was printed, with the
    // length the printing counted.
    X86Text t;
    length = decodeAndPrint(bytes, t, width, address, count, true, &noTransfer);
    if (length > 0)
        decodeCache.store(bytes, count, width, address, length, t.buf, (size_t)t.pos, noTransfer);
    copyText(text, size, t);
    return length;
}

int disassembleX86Afresh(const uint8_t *bytes, char *text, int size, int width,
                         uint64_t address, int count, bool quick)
{
    if (width != 16 && width != 64)
        width = 32;
    if (size > 0)
        text[0] = 0;
    if (count <= 0 || !bytes)
        return 0;
    X86Text t;
    int length = decodeAndPrint(bytes, t, width, address, count, quick);
    copyText(text, size, t);
    return length;
}

// The opcodes of the 0F map that take an 8-bit immediate in their VEX and
// EVEX forms (shuffles, shifts by a count, compares, word inserts and
// extracts); every opcode of the 0F3A map takes one, no other map's does.
static bool vexTakesImmediate(int map, uint8_t opcode)
{
    if (map == 3)
        return true;
    return map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xc2 || opcode == 0xc4 ||
                        opcode == 0xc5 || opcode == 0xc6);
}

// The length of a VEX- or EVEX-encoded instruction (after segment and
// address-size prefixes) from its encoding alone, or 0 when the bytes are
// no such instruction or run out. capstone does not know every AVX-512
// instruction (the opmask moves and compares among them); stepping over
// one byte of them would read the rest of the instruction as other
// instructions that the code does not hold.
static int vexLength(const uint8_t *b, int count, int width)
{
    int at = 0;
    bool shortAddress = false;
    while (at < count && at < 4 &&
           (b[at] == 0x26 || b[at] == 0x2e || b[at] == 0x36 || b[at] == 0x3e || b[at] == 0x64 ||
            b[at] == 0x65 || b[at] == 0x67)) {
        if (b[at] == 0x67)
            shortAddress = true;
        at++;
    }
    if (at + 1 >= count || (b[at] != 0xc4 && b[at] != 0xc5 && b[at] != 0x62))
        return 0;
    // Outside 64-bit code these bytes start les, lds and bound unless the
    // next byte would be a register operand.
    if (width != 64 && (b[at + 1] & 0xc0) != 0xc0)
        return 0;
    int map = 1;
    if (b[at] == 0xc5) {
        at += 2;
    } else if (b[at] == 0xc4) {
        map = b[at + 1] & 0x1f;
        at += 3;
    } else {
        // EVEX keeps a zero bit in its first payload byte and a one in its
        // second.
        if (at + 2 >= count || (b[at + 1] & 0x08) || !(b[at + 2] & 0x04))
            return 0;
        map = b[at + 1] & 0x07;
        at += 4;
    }
    if (map < 1 || map > 6 || map == 4 || at + 1 >= count)
        return 0;
    uint8_t opcode = b[at++];
    uint8_t modrm = b[at++];
    int mod = modrm >> 6, rm = modrm & 7;
    int addressBits = width == 64 ? (shortAddress ? 32 : 64) : width == 16 ? (shortAddress ? 32 : 16)
                                                                           : (shortAddress ? 16 : 32);
    if (mod != 3 && addressBits == 16) {
        at += mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 6) ? 2 : 0;
    } else if (mod != 3) {
        if (rm == 4) {
            if (at >= count)
                return 0;
            if (mod == 0 && (b[at] & 7) == 5)
                at += 4;
            at++;
        }
        at += mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 5) ? 4 : 0;
    }
    if (vexTakesImmediate(map, opcode))
        at++;
    return at <= count && at <= 15 ? at : 0;
}

// The text of an instruction that capstone does not decode: its bytes,
// "db 0x8f, 0x0".
static void printBytes(X86Text &t, const uint8_t *bytes, int length)
{
    t.clear();
    t.add("db");
    for (int i = 0; i < length; i++) {
        if (i)
            t.add(", ");
        else
            t.add(" ");
        t.hex(bytes[i]);
    }
}

// Decodes and prints the instruction into `t`; its length, 0 where the
// bytes do not decode.
static int decodeAndPrint(const uint8_t *bytes, X86Text &t, int width, uint64_t address, int count,
                          bool quick, bool *noTransfer)
{
    X86Decoder *d = decoderFor(width);
    int quickLength = d && quick ? quickDecode(bytes, count, width, address, *d->insn) : 0;
    if (quickLength > 0) {
        if (noTransfer)
            *noTransfer = !quickTransfer(*d->insn);
        t.clear();
        printInstruction(t, d->handle, d->insn, X86Prefixes(), width);
        return quickLength;
    }
    const uint8_t *code = bytes;
    size_t left = (size_t)count;
    uint64_t pc = address;
    if (!d || !cs_disasm_iter(d->handle, &code, &left, &pc, d->insn)) {
        int length = vexLength(bytes, count, width);
        printBytes(t, bytes, length > 0 ? length : 1);
        return length;
    }
    int length = d->insn->size;
    t.clear();
    bool isWait = d->insn->id == X86_INS_WAIT;
    if (isWait && waitingForm(d, code, left, pc)) {
        // "wait" and the no-wait control instruction behind it are one
        // instruction: "fstsw ax" rather than "wait" and "fnstsw ax".
        printInstruction(t, d->handle, d->insn, scanPrefixes(code - d->insn->size, d->insn->size),
                         width);
        if (t.pos >= 2) {
            memmove(t.buf + 1, t.buf + 2, (size_t)t.pos - 1);
            t.pos--;
        }
        length += d->insn->size;
    } else if (isWait) {
        t.add("wait");
    } else {
        printInstruction(t, d->handle, d->insn, scanPrefixes(bytes, length), width);
    }
    return length;
}

// capstone's bits of the status flags an instruction tests. The direction
// flag that string instructions read is no comparison's result.
static const uint64_t flagsTested = X86_EFLAGS_TEST_OF | X86_EFLAGS_TEST_SF | X86_EFLAGS_TEST_ZF |
                                    X86_EFLAGS_TEST_PF | X86_EFLAGS_TEST_CF | X86_EFLAGS_TEST_AF;
// capstone's bits of a status flag changed: modified, reset, set or left
// undefined. It marks the overflow flag's reset of some instructions
// (ptest) with a bit of its own, RESET_0F.
static const uint64_t flagsChanged =
    X86_EFLAGS_MODIFY_AF | X86_EFLAGS_MODIFY_CF | X86_EFLAGS_MODIFY_SF | X86_EFLAGS_MODIFY_ZF |
    X86_EFLAGS_MODIFY_PF | X86_EFLAGS_MODIFY_OF | X86_EFLAGS_RESET_OF | X86_EFLAGS_RESET_CF |
    X86_EFLAGS_RESET_SF | X86_EFLAGS_RESET_AF | X86_EFLAGS_RESET_PF | X86_EFLAGS_RESET_ZF |
    X86_EFLAGS_RESET_0F | X86_EFLAGS_SET_CF | X86_EFLAGS_SET_OF | X86_EFLAGS_SET_SF |
    X86_EFLAGS_SET_ZF | X86_EFLAGS_SET_AF | X86_EFLAGS_SET_PF | X86_EFLAGS_UNDEFINED_OF |
    X86_EFLAGS_UNDEFINED_SF | X86_EFLAGS_UNDEFINED_ZF | X86_EFLAGS_UNDEFINED_PF |
    X86_EFLAGS_UNDEFINED_AF | X86_EFLAGS_UNDEFINED_CF;

// The decoder holding the instruction decoded with its details, or null
// when the bytes do not decode.
static X86Decoder *decodeDetailed(const uint8_t *bytes, int count, int width)
{
    X86Decoder *d = decoderFor(width == 16 || width == 64 ? width : 32);
    const uint8_t *code = bytes;
    size_t left = count > 0 ? (size_t)count : 0;
    uint64_t pc = 0;
    if (!d || !bytes || !left || !cs_disasm_iter(d->handle, &code, &left, &pc, d->insn) ||
        !d->insn->detail)
        return nullptr;
    return d;
}

// What the decoded instruction does with the status flags.
static int flagsAccessOf(const cs_detail *detail)
{
    uint64_t eflags = detail->x86.eflags;
    int access = 0;
    if (eflags & flagsTested)
        access |= X86FlagsRead;
    // capstone names the flags register among the registers read of some
    // instructions (adc, sbb, pushf) without a test bit: those may read
    // any flag. One that tests only the direction flag reads no status.
    const uint64_t anyTest = flagsTested | X86_EFLAGS_TEST_DF | X86_EFLAGS_TEST_NT |
                             X86_EFLAGS_TEST_RF | X86_EFLAGS_TEST_IF | X86_EFLAGS_TEST_TF;
    for (int i = 0; i < detail->regs_read_count; i++)
        if (detail->regs_read[i] == X86_REG_EFLAGS && !(eflags & anyTest))
            access |= X86FlagsRead;
    if (eflags & flagsChanged)
        access |= X86FlagsWritten;
    return access;
}

// What the flag and register questions learn of one instruction.
struct X86Access {
    bool decoded;   // false when the bytes do not decode
    bool listed;    // capstone told the registers accessed
    bool memory;
    int flags;
    std::vector<const char *> written, read;
};

// The answers kept under their inputs (the width and the bytes offered):
// the data flow asks about the same instructions in every pass. Inputs
// longer than a key holds are answered afresh. Bounded: when full it starts
// afresh.
class X86AccessCache {
public:
    enum { MaxBytes = 64, MaxEntries = 1 << 18 };

    const X86Access &answer(const uint8_t *bytes, int count, int width)
    {
        if (count > MaxBytes) {
            fill(scratch, bytes, count, width);
            return scratch;
        }
        Key key = {};
        key.width = (uint8_t)width;
        key.count = (uint8_t)count;
        memcpy(key.bytes, bytes, (size_t)count);
        auto found = entries.find(key);
        if (found != entries.end())
            return found->second;
        if (entries.size() >= MaxEntries)
            entries.clear();
        X86Access &access = entries[key];
        fill(access, bytes, count, width);
        return access;
    }

private:
    struct Key {
        uint8_t width, count;
        uint8_t bytes[MaxBytes];
        bool operator==(const Key &o) const
        {
            return width == o.width && count == o.count && memcmp(bytes, o.bytes, count) == 0;
        }
    };
    struct KeyHash {
        size_t operator()(const Key &k) const
        {
            uint64_t h = 1469598103934665603ULL ^ k.width ^ (uint64_t)k.count << 8;
            for (int i = 0; i < k.count; i++)
                h = (h ^ k.bytes[i]) * 1099511628211ULL;
            return (size_t)h;
        }
    };

    static void fill(X86Access &access, const uint8_t *bytes, int count, int width);

    std::unordered_map<Key, X86Access, KeyHash> entries;
    X86Access scratch;
};

// capstone lists no register for a system call. The kernel reads the
// number and every argument register (how many it takes depends on the
// number: the engine narrows that), writes the result and, in 64-bit code,
// the return address and flags it keeps in rcx and r11; it may store
// anywhere the arguments point.
static bool fillSystemCall(X86Access &access, const uint8_t *bytes, int count, int width)
{
    static const char *const written64[] = {"rax", "rcx", "r11"};
    static const char *const read64[] = {"rax", "rdi", "rsi", "rdx", "r10", "r8", "r9"};
    static const char *const read32[] = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp"};
    if (!isX86SystemCall(bytes, count, width))
        return false;
    access.listed = true;
    access.memory = true;
    if (width == 64) {
        access.written.assign(std::begin(written64), std::end(written64));
        access.read.assign(std::begin(read64), std::end(read64));
    } else {
        access.written.assign(1, "eax");
        access.read.assign(std::begin(read32), std::end(read32));
    }
    return true;
}

void X86AccessCache::fill(X86Access &access, const uint8_t *bytes, int count, int width)
{
    access = X86Access();
    X86Decoder *d = decodeDetailed(bytes, count, width);
    if (!d)
        return;
    access.decoded = true;
    access.flags = flagsAccessOf(d->insn->detail);
    if (fillSystemCall(access, bytes, count, width))
        return;
    cs_regs read, written;
    uint8_t readCount = 0, writtenCount = 0;
    if (cs_regs_access(d->handle, d->insn, read, &readCount, written, &writtenCount) != CS_ERR_OK)
        return;
    access.listed = true;
    const cs_x86 &x = d->insn->detail->x86;
    for (int i = 0; i < x.op_count; i++)
        if (x.operands[i].type == X86_OP_MEM && (x.operands[i].access & CS_AC_WRITE))
            access.memory = true;
    // A string or stack instruction stores without a memory operand.
    for (int i = 0; i < writtenCount; i++)
        if (written[i] == X86_REG_EDI || written[i] == X86_REG_RDI || written[i] == X86_REG_ESP ||
            written[i] == X86_REG_RSP)
            access.memory = true;
    for (int i = 0; i < writtenCount; i++)
        access.written.push_back(cs_reg_name(d->handle, written[i]));
    for (int i = 0; i < readCount; i++)
        access.read.push_back(cs_reg_name(d->handle, read[i]));
}

static X86AccessCache accessCache;

// The answers for the instruction, or null when there are no bytes.
static const X86Access *accessOf(const uint8_t *bytes, int count, int width)
{
    if (!bytes || count <= 0)
        return nullptr;
    return &accessCache.answer(bytes, count, width == 16 || width == 64 ? width : 32);
}

int x86FlagsAccess(const uint8_t *bytes, int count, int width)
{
    const X86Access *access = accessOf(bytes, count, width);
    return access && access->decoded ? access->flags : X86FlagsRead | X86FlagsWritten;
}

int x86WrittenRegisters(const uint8_t *bytes, int count, int width, const char **names, int max,
                        bool &memory, bool andRead, int &flags)
{
    memory = true;
    flags = X86FlagsRead | X86FlagsWritten;
    const X86Access *access = accessOf(bytes, count, width);
    if (!access || !access->decoded)
        return -1;
    flags = access->flags;
    if (!access->listed)
        return -1;
    memory = access->memory;
    int n = 0;
    for (size_t i = 0; i < access->written.size() && n < max; i++)
        names[n++] = access->written[i];
    for (size_t i = 0; andRead && i < access->read.size() && n < max; i++)
        names[n++] = access->read[i];
    return n;
}

bool isX86SystemCall(const uint8_t *bytes, int count, int width)
{
    if (!bytes || count < 2 || (width != 32 && width != 64))
        return false;
    return width == 64 ? bytes[0] == 0x0f && bytes[1] == 0x05 : bytes[0] == 0xcd && bytes[1] == 0x80;
}

// Follows the instructions from the start of `code` to offset `at` for the
// last one that writes the accumulator: a move of a constant into it (or
// the xor that clears it) gives the number, anything else leaves it
// unknown.
int64_t x86SystemCallNumber(const uint8_t *code, int length, int at, int width)
{
    X86Decoder *d = decoderFor(width == 64 ? 64 : 32);
    if (!d || !code || at <= 0 || at > length)
        return -1;
    const uint8_t *next = code;
    size_t left = (size_t)at;
    uint64_t pc = 0;
    int64_t number = -1;
    while (left && cs_disasm_iter(d->handle, &next, &left, &pc, d->insn)) {
        if (!d->insn->detail)
            return -1;
        cs_regs read, written;
        uint8_t readCount = 0, writtenCount = 0;
        if (cs_regs_access(d->handle, d->insn, read, &readCount, written, &writtenCount) != CS_ERR_OK)
            return -1;
        bool writesAccumulator = false;
        for (int i = 0; i < writtenCount; i++)
            if (written[i] == X86_REG_EAX || written[i] == X86_REG_RAX || written[i] == X86_REG_AX ||
                written[i] == X86_REG_AL || written[i] == X86_REG_AH)
                writesAccumulator = true;
        if (!writesAccumulator)
            continue;
        const cs_x86 &x = d->insn->detail->x86;
        bool whole = x.op_count == 2 && x.operands[0].type == X86_OP_REG &&
                     (x.operands[0].reg == X86_REG_EAX || x.operands[0].reg == X86_REG_RAX);
        number = -1;
        if (whole && d->insn->id == X86_INS_MOV && x.operands[1].type == X86_OP_IMM)
            number = x.operands[1].imm;
        else if (whole && d->insn->id == X86_INS_XOR && x.operands[1].type == X86_OP_REG &&
                 x.operands[1].reg == x.operands[0].reg)
            number = 0;
    }
    // Bytes that stop decoding before the instruction leave it unknown.
    return left == 0 && pc == (uint64_t)at ? number : -1;
}

