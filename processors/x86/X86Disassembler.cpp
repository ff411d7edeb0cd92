// The text is built from capstone's instruction details (registers, memory
// parts, immediates, prefixes), never from its own operand string, so that the
// shape stays the one the rest of the system parses: lower case, "0x" hex,
// size words without "ptr", "[base+index*scale+disp]" memory.
#include "processors/x86/X86Disassembler.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

// One capstone handle per decode width, opened on first use and kept for the
// whole run (the decoder is not reentrant, as the processors are not).
struct X86Decoder {
    csh handle;
    cs_insn *insn;
    bool ready;
    bool failed;
};

static X86Decoder decoders[3];

static X86Decoder *decoderFor(int width)
{
    int slot = width == 16 ? 0 : width == 64 ? 2 : 1;
    X86Decoder &d = decoders[slot];
    if (d.ready)
        return &d;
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

// The printed mnemonic of each capstone instruction id, looked up once per
// id rather than by name on every instruction.
static const char *mnemonicById(csh h, unsigned id)
{
    static const char *names[X86_INS_ENDING];
    if (id >= X86_INS_ENDING)
        return mnemonicOf(cs_insn_name(h, id));
    if (!names[id]) {
        const char *name = cs_insn_name(h, id);
        names[id] = name ? mnemonicOf(name) : "";
    }
    return names[id];
}

static const char *sizeWord(int bytes)
{
    switch (bytes) {
    case 1: return "byte ";
    case 2: return "word ";
    case 4: return "dword ";
    case 8: return "qword ";
    case 10: return "tword ";
    default: return "";
    }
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

// A bounded text under construction; output past the end is dropped.
struct X86Text {
    char buf[256];
    int pos;
    void add(const char *s)
    {
        while (*s && pos < (int)sizeof buf - 1)
            buf[pos++] = *s++;
        buf[pos] = 0;
    }
    void hex(uint64_t v)
    {
        char t[24];
        int n = sizeof t;
        t[--n] = 0;
        do {
            t[--n] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        t[--n] = 'x';
        t[--n] = '0';
        add(t + n);
    }
};

// The printed name of a capstone register, or null: "st(1)" is written
// "st1". Worked out once per register.
static const char *registerName(csh h, unsigned reg)
{
    static const char *names[X86_REG_ENDING];
    static char stackNames[X86_REG_ENDING][4];
    if (reg >= X86_REG_ENDING)
        return cs_reg_name(h, reg);
    if (!names[reg]) {
        const char *name = cs_reg_name(h, reg);
        if (name && strncmp(name, "st(", 3) == 0 && name[3] && name[4] == ')') {
            char *fixed = stackNames[reg];
            fixed[0] = 's';
            fixed[1] = 't';
            fixed[2] = name[3];
            fixed[3] = 0;
            name = fixed;
        }
        names[reg] = name ? name : "";
    }
    return *names[reg] ? names[reg] : nullptr;
}

static void addRegister(X86Text &t, csh h, unsigned reg)
{
    if (const char *name = registerName(h, reg))
        t.add(name);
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
            t.add(s + n);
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
            t.add(p.repeat == 0xF3 ? "rep " : "repne ");
        t.add(base);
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
        t.add(suffix);
        return;
    }

    bool isRet = x.opcode[1] == 0 && (x.opcode[0] == 0xC3 || x.opcode[0] == 0xC2);
    if (isRet && p.repeat)
        t.add(p.repeat == 0xF3 ? "rep " : "repne ");

    t.add(mnemonicById(h, id));
    if (x.op_count == 0)
        return;
    t.add(" ");

    bool far = id == X86_INS_LCALL || id == X86_INS_LJMP;

    if (far && x.op_count == 2 && x.operands[0].type == X86_OP_IMM) {
        // Direct far transfer: segment and offset.
        t.add(sizeWord(x.operands[1].size));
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
                t.add(farSizeWord(x, p, width));
                t.add("far ");
            } else if (id != X86_INS_LEA && needsSizeWord(x, i, id)) {
                t.add(sizeWord(op.size));
            }
            addMemory(t, h, x, op.mem);
            break;
        default: break;
        }
    }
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
    enum { Window = 16, MaxEntries = 1 << 20, MaxText = 1 << 25 };

    // The length and text kept for exactly these inputs, or -1.
    int lookup(const uint8_t *bytes, int count, int width, uint64_t address, char *text, int size)
    {
        if (slots.empty() || count > Window)
            return -1;
        int n = count;
        size_t mask = slots.size() - 1;
        for (size_t i = hashOf(address, width) & mask;; i = (i + 1) & mask) {
            uint32_t slot = slots[i];
            if (slot == 0)
                return -1;
            const Entry &e = entries[slot - 1];
            if (e.address != address || e.width != width || e.count != n ||
                memcmp(e.bytes, bytes, (size_t)n) != 0)
                continue;
            if (size > 0) {
                int copied = e.textLength < size - 1 ? e.textLength : size - 1;
                memcpy(text, &textArena[e.textOffset], (size_t)copied);
                text[copied] = 0;
            }
            return e.length;
        }
    }

    void store(const uint8_t *bytes, int count, int width, uint64_t address, int length,
               const char *text)
    {
        size_t textLength = strlen(text);
        if (count > Window || length <= 0 || length > 255 || textLength > 255)
            return;
        if (entries.size() >= MaxEntries || textArena.size() + textLength > MaxText)
            clear();
        if (slots.empty())
            slots.assign(1 << 12, 0);
        else if ((entries.size() + 1) * 4 > slots.size())
            rehash(slots.size() * 2);
        Entry e = {};
        e.address = address;
        memcpy(e.bytes, bytes, (size_t)count);
        e.count = (uint8_t)count;
        e.width = (uint8_t)width;
        e.length = (uint8_t)length;
        e.textLength = (uint8_t)textLength;
        e.textOffset = (uint32_t)textArena.size();
        textArena.insert(textArena.end(), text, text + textLength);
        entries.push_back(e);
        place((uint32_t)entries.size());
    }

private:
    struct Entry {
        uint64_t address;
        uint8_t bytes[Window];
        uint8_t count, width, length, textLength;
        uint32_t textOffset;
    };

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
        slots.assign(size, 0);
        for (uint32_t slot = 1; slot <= entries.size(); slot++)
            place(slot);
    }

    void clear()
    {
        entries.clear();
        textArena.clear();
        slots.clear();
    }

    std::vector<Entry> entries;
    std::vector<char> textArena;
    std::vector<uint32_t> slots; // entry number + 1, 0 when free
};

static X86DecodeCache decodeCache;

// snprintf's "%s" without its format interpreter: the text cut to `size`
// characters with the NUL.
static void copyText(char *to, int size, const char *from)
{
    if (size <= 0)
        return;
    size_t n = strlen(from);
    if (n > (size_t)size - 1)
        n = (size_t)size - 1;
    memcpy(to, from, n);
    to[n] = 0;
}

static int decodeAndPrint(const uint8_t *bytes, char *text, int size, int width,
                          uint64_t address, int count);

int disassembleX86(const uint8_t *bytes, char *text, int size, int width, uint64_t address,
                   int count)
{
    if (width != 16 && width != 64)
        width = 32;
    if (size > 0)
        text[0] = 0;
    if (count <= 0 || !bytes)
        return 0;
    int length = decodeCache.lookup(bytes, count, width, address, text, size);
    if (length > 0)
        return length;
    char full[256];
    length = decodeAndPrint(bytes, full, sizeof full, width, address, count);
    if (length > 0)
        decodeCache.store(bytes, count, width, address, length, full);
    copyText(text, size, full);
    return length;
}

static int decodeAndPrint(const uint8_t *bytes, char *text, int size, int width,
                          uint64_t address, int count)
{
    X86Decoder *d = decoderFor(width);
    const uint8_t *code = bytes;
    size_t left = (size_t)count;
    uint64_t pc = address;
    if (!d || !cs_disasm_iter(d->handle, &code, &left, &pc, d->insn)) {
        if (size > 0)
            snprintf(text, size, "db 0x%x", bytes[0]);
        return 0;
    }
    int length = d->insn->size;
    X86Text t = {};
    bool isWait = d->insn->id == X86_INS_WAIT;
    if (isWait && waitingForm(d, code, left, pc)) {
        // "wait" and the no-wait control instruction behind it are one
        // instruction: "fstsw ax" rather than "wait" and "fnstsw ax".
        printInstruction(t, d->handle, d->insn, scanPrefixes(code - d->insn->size, d->insn->size),
                         width);
        memmove(t.buf + 1, t.buf + 2, sizeof t.buf - 2);
        length += d->insn->size;
    } else if (isWait) {
        t.add("wait");
    } else {
        printInstruction(t, d->handle, d->insn, scanPrefixes(bytes, length), width);
    }
    copyText(text, size, t.buf);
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

void X86AccessCache::fill(X86Access &access, const uint8_t *bytes, int count, int width)
{
    access = X86Access();
    X86Decoder *d = decodeDetailed(bytes, count, width);
    if (!d)
        return;
    access.decoded = true;
    access.flags = flagsAccessOf(d->insn->detail);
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
