/*
 * Turns one instruction word into text by cutting it into bit fields and printing names picked
 * from tables. The top two bits choose the path in decode: calls, branches and sethi are printed
 * there, while arithmetic and memory handle the two register formats. The arithmetic path sends
 * odd operand layouts to helpers first, then tries the synthetic spellings, then falls back to the
 * plain form. SparcLifter.cpp compares mnemonics and operand strings with this text, so a change
 * of spelling, spacing or operand order here can change what is lifted.
 */
#include "processors/sparc/SparcDecoder.h"

#include <cstdio>
#include <cstdlib>

// A null buffer or a table hole is a caller's or table's mistake, not a
// property of the input: stop at once, also in builds without assertions.
static void require(bool condition, const char *what)
{
    if (condition)
        return;
    fprintf(stderr, "sparc decoder: %s\n", what);
    abort();
}

// ---- Fields ---------------------------------------------------------------

static int opOf(uint32_t w) { return (int)(w >> 30); }
// In a branch these five bits are not a register: the top one is the annul bit and the low four
// are the condition.
static int rdOf(uint32_t w) { return (int)(w >> 25) & 31; }
static int op2Of(uint32_t w) { return (int)(w >> 22) & 7; }
static int op3Of(uint32_t w) { return (int)(w >> 19) & 63; }
static int rs1Of(uint32_t w) { return (int)(w >> 14) & 31; }
static bool immOf(uint32_t w) { return (w >> 13) & 1; }
static int rs2Of(uint32_t w) { return (int)(w & 31); }
static int asiOf(uint32_t w) { return (int)(w >> 5) & 0xff; }
static uint32_t imm22Of(uint32_t w) { return w & 0x3fffff; }

// Sign-extends the 13-bit immediate: the xor flips the sign bit and the subtraction takes its
// weight back. 0x1fff becomes 0x0fff - 0x1000 = -1, and 8 becomes 0x1008 - 0x1000 = 8. The range
// is -4096 to 4095.
static int32_t simm13Of(uint32_t w)
{
    return (int32_t)((w & 0x1fff) ^ 0x1000) - 0x1000;
}

// The same sign extension for the 22-bit branch displacement, which counts words, not bytes:
// 0x3fffff gives -1, one instruction back.
static int32_t disp22Of(uint32_t w)
{
    return (int32_t)((w & 0x3fffff) ^ 0x200000) - 0x200000;
}

// ---- Tables ---------------------------------------------------------------

static const char *const registerNames[32] = {
    "%g0", "%g1", "%g2", "%g3", "%g4", "%g5", "%g6", "%g7",
    "%o0", "%o1", "%o2", "%o3", "%o4", "%o5", "%sp", "%o7",
    "%l0", "%l1", "%l2", "%l3", "%l4", "%l5", "%l6", "%l7",
    "%i0", "%i1", "%i2", "%i3", "%i4", "%i5", "%fp", "%i7",
};

// Indexed by op3. Unassigned codes hold a printable message instead of null, so the null check in
// tableName does not stop on them. The "XXXX" rows (40, 48 and 58) are never printed, because
// arithmetic hands those codes to helpers with names of their own.
static const char *const arithmeticNames[64] = {
    "add", "and", "or", "xor", "sub", "andn", "orn", "xnor",
    "addx", "invalid op3 (0x09)", "umul", "smul", "subx", "invalid op3 (0x0d)", "udiv", "sdiv",
    "addcc", "andcc", "orcc", "xorcc", "subcc", "andncc", "orncc", "xnorcc",
    "addxcc", "invalid op3 (0x19)", "umulcc", "smulcc", "subxcc", "invalid op3 (0x1d)", "udivcc",
    "sdivcc",
    "taddcc", "tsubcc", "taddcctv", "tsubcctv", "mulscc", "sll", "srl", "sra",
    "XXXX", "rdpsr", "rdwim", "rdtbr", "invalid op3 (0x2c)", "invalid op3 (0x2d)",
    "invalid op3 (0x2e)", "invalid op3 (0x2f)",
    "XXXX", "wrpsr", "wrmwim", "wrtbr", "fpop1", "fpop2", "cpop1", "cpop2",
    "jmpl", "rett", "XXXX", "flush", "save", "restore", "invalid op3 (0x3e)",
    "invalid op3 (0x3f)",
};

static const char *const trapNames[16] = {
    "tn", "te", "tle", "tl", "tleu", "tcs", "tneg", "tvs",
    "ta", "tne", "tg", "tge", "tgu", "tcc", "tpos", "tvc",
};

// Null marks an op3 without a memory instruction.
static const char *const memoryNames[64] = {
    "ld", "ldub", "lduh", "ldd", "st", "stb", "sth", "std",
    nullptr, "ldsb", "ldsh", nullptr, nullptr, "ldstub", nullptr, "swap",
    "lda", "lduba", "lduha", "ldda", "sta", "stba", "stha", "stda",
    nullptr, "ldsba", "ldsha", nullptr, nullptr, "ldstuba", nullptr, "swapa",
    "?ldf", "?ldfsr", nullptr, "?lddf", "?stf", "?stfsr", "?stdfq", "?stdf",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "?ldc", "?ldcsr", nullptr, "?lddc", "stc", "?stcsr", "?stdcq", "?stdc",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Indexed by condition code. Here and in floatBranches, entries eight apart are opposites, such as
// be (1) and bne (9), so the order must stay as it is.
static const char *const integerBranches[16] = {
    "bn", "be", "ble", "bl", "bleu", "bcs", "bneg", "bvs",
    "ba", "bne", "bg", "bge", "bgu", "bcc", "bpos", "bvc",
};

static const char *const floatBranches[16] = {
    "fbn", "fbne", "fblg", "fbul", "fbl", "fbug", "fbg", "fbu",
    "fba", "fbe", "fbue", "fbge", "fbuge", "fble", "fbule", "fbo",
};

static const char *const coprocessorBranches[16] = {
    "cba", "cbn", "cb3", "cb2", "cb23", "cb1", "cb13", "cb12",
    "cb123", "cb0", "cb03", "cb02", "cb023", "cb01", "cb013", "cb012",
};

// Only a null entry is caught, not an index outside the table. Callers mask to four bits for the
// 16-row tables or pass the six-bit op3 for the 64-row one.
static const char *tableName(const char *const *table, int index)
{
    const char *name = table[index];
    require(name != nullptr, "missing table name");
    return name;
}

const char *sparcRegisterName(int number)
{
    // Shared by all calls, so a second out-of-range number overwrites the text of the first. The
    // decoder itself passes five-bit fields, which never reach this buffer, and can therefore use
    // several names in one print.
    static char bozotic[32];
    if (number >= 0 && number < 32)
        return registerNames[number];
    snprintf(bozotic, sizeof bozotic, "bozotic value: %d (0x%x)", number, (unsigned)number);
    return bozotic;
}

static const char *reg(int number) { return sparcRegisterName(number); }

const char *bicc(int rd) { return tableName(integerBranches, rd & 15); }

const char *fbfcc(int rd) { return tableName(floatBranches, rd & 15); }

const char *cbcc(int rd) { return tableName(coprocessorBranches, rd & 15); }

// ---- Major opcode 2 -------------------------------------------------------

#define PUT(...) snprintf(buffer, SparcTextSize, __VA_ARGS__)

static void readStateRegister(uint32_t w, char *buffer)
{
    int op3 = op3Of(w), rd = rdOf(w), rs1 = rs1Of(w);
    if (op3 == 40) {
        // op3 40 covers several instructions told apart by rs1: 0 reads %y, and 15 with rd 0 is
        // the store barrier. With any other rd, 15 is printed through reg as %o7.
        if (rs1 == 0)
            PUT("rd %%y, %s ! RDY", reg(rd));
        else if (rs1 == 15 && rd == 0)
            PUT("stbar");
        else
            PUT("rd %s, %s ! RDASR", reg(rs1), reg(rd));
    } else if (op3 == 41) {
        PUT("rd %%psr, %s ! RDPSR", reg(rd));
    } else if (op3 == 42) {
        PUT("rd %%wim, %s ! RDWIM", reg(rd));
    } else {
        PUT("rd %%tbr, %s ! RDWIM", reg(rd));
    }
}

static void writeStateRegister(uint32_t w, char *buffer)
{
    int op3 = op3Of(w), rd = rdOf(w), rs1 = rs1Of(w);
    // For op3 48, rd selects the target: 0 is %y and falls through to the table below, and
    // anything else is printed as an ancillary register.
    if (op3 == 48 && rd != 0) {
        if (immOf(w))
            PUT("wr %s, %d, %s ! WRASR", reg(rs1), simm13Of(w), reg(rd));
        else
            PUT("wr %s, %s, %s ! WRASR", reg(rs1), reg(rs2Of(w)), reg(rd));
        return;
    }
    // The doubled percent signs must survive one formatting pass. These strings are inserted as
    // arguments, which leaves "%%y" unchanged in the built format, and the final print turns it
    // into "%y".
    static const char *const targets[4] = {"%%y ! WRY", "%%psr ! WRPSR", "%%wim ! WRWIM",
                                           "%%tbr ! WRTBR"};
    char format[48];
    // Builds, for example, "wr %s, %d, %%y ! WRY" for op3 48 with an immediate. The index is in
    // range only because arithmetic sends op3 48 to 51 here.
    snprintf(format, sizeof format, immOf(w) ? "wr %%s, %%d, %s" : "wr %%s, %%s, %s",
             targets[op3 - 48]);
    if (immOf(w))
        PUT(format, reg(rs1), simm13Of(w));
    else
        PUT(format, reg(rs1), reg(rs2Of(w)));
}

static void jumpAndLink(uint32_t w, char *buffer, int synthOff)
{
    const char *n = arithmeticNames[56];
    int rd = rdOf(w), rs1 = rs1Of(w), simm = simm13Of(w);
    // A jump that keeps its link in rd has no short spelling, so it is printed as jmpl even when
    // synthetics are on.
    bool plain = rd != 0 || synthOff;
    // The register form is tested first, so it stays jmpl with either setting. The word 0x81c7e008
    // has rd 0, rs1 31 and immediate 8: it prints "ret" with synthetics on and "jmpl %i7 + 8, %g0"
    // with them off. The lifter's isReturnJump compares against that second operand text exactly,
    // spaces included.
    if (!immOf(w))
        PUT("%s %s + %s, %s", n, reg(rs1), reg(rs2Of(w)), reg(rd));
    else if (rs1 != 0 && plain)
        PUT("%s %s + %d, %s", n, reg(rs1), simm, reg(rd));
    else if (rs1 != 0 && rs1 == 31 && simm == 8)
        PUT("ret");
    else if (rs1 != 0 && rs1 == 15 && simm == 8)
        PUT("retl");
    else if (rs1 != 0)
        PUT("jmp %s + %d", reg(rs1), simm);
    else if (plain)
        PUT("%s %d, %s", n, simm, reg(rd));
    else
        PUT("jmp %d", simm);
}

// rett and flush take an address in brackets.
static void addressOperand(uint32_t w, char *buffer)
{
    const char *n = arithmeticNames[op3Of(w)];
    if (immOf(w) && rs1Of(w) == 0)
        PUT("%s [%d]", n, simm13Of(w));
    else if (immOf(w))
        PUT("%s [%s + %d]", n, reg(rs1Of(w)), simm13Of(w));
    else
        PUT("%s [%s + %s]", n, reg(rs1Of(w)), reg(rs2Of(w)));
}

static void trap(uint32_t w, char *buffer)
{
    const char *n = tableName(trapNames, rdOf(w) & 15);
    if (!immOf(w))
        PUT("%s %s + %s", n, reg(rs1Of(w)), reg(rs2Of(w)));
    else if (rs1Of(w) == 0)
        PUT("%s %d", n, simm13Of(w));
    else
        PUT("%s %s + %d", n, reg(rs1Of(w)), simm13Of(w));
}

// The synthetic spellings of plain arithmetic; false when none applies.
static bool synthetic(uint32_t w, char *buffer)
{
    int op3 = op3Of(w), rd = rdOf(w), rs1 = rs1Of(w), rs2 = rs2Of(w), simm = simm13Of(w);
    bool imm = immOf(w);
    enum { Add = 0, Or = 2, Sub = 4, Orcc = 18, Subcc = 20 };
    // A subtraction that discards its result leaves only the flags, hence cmp.
    if (op3 == Subcc && rd == 0) {
        if (imm)
            PUT("cmp %s, %d", reg(rs1), simm);
        else
            PUT("cmp %s, %s", reg(rs1), reg(rs2));
    } else if (op3 == Or && rs1 == 0) {
        // Only the register form becomes clr; an immediate 0 is printed as "mov 0, rd".
        if (!imm && rs2 == 0)
            PUT("clr %s", reg(rd));
        else if (!imm)
            PUT("mov %s, %s", reg(rs2), reg(rd));
        else
            PUT("mov %d, %s", simm, reg(rd));
    } else if ((op3 == Add || op3 == Sub) && imm && rs1 == rd) {
        const char *n = op3 == Add ? "inc" : "dec";
        // A step of 1 is left out of the text: adding 1 to %o0 prints "inc %o0", adding 4 prints
        // "inc 4, %o0".
        if (simm == 1)
            PUT("%s %s", n, reg(rd));
        else
            PUT("%s %d, %s", n, simm, reg(rd));
    } else if (op3 == Orcc && rs1 == 0 && rd == 0) {
        PUT("tst %s", reg(rs2));
    } else {
        return false;
    }
    return true;
}

char *arithmetic(uint32_t w, char *buffer, int synthOff)
{
    require(buffer != nullptr, "null buffer");
    int op3 = op3Of(w), rd = rdOf(w), rs1 = rs1Of(w);
    const char *n = tableName(arithmeticNames, op3);
    switch (op3) {
    case 40: case 41: case 42: case 43:
        readStateRegister(w, buffer);
        return buffer;
    case 48: case 49: case 50: case 51:
        writeStateRegister(w, buffer);
        return buffer;
    case 56:
        jumpAndLink(w, buffer, synthOff);
        return buffer;
    case 57: case 59:
        addressOperand(w, buffer);
        return buffer;
    case 58:
        trap(w, buffer);
        return buffer;
    // For these codes the table text is the whole output. They must return before the general
    // printing below, which would append operands to it.
    case 9: case 13: case 25: case 29: case 44: case 45: case 46: case 47:
    case 52: case 53: case 54: case 55: case 62: case 63:
        PUT("%s", n);
        return buffer;
    default:
        break;
    }
    // Tried before the plain forms, since the words it accepts would also print there.
    if (!synthOff && synthetic(w, buffer))
        return buffer;
    // With an immediate, a %g0 source is dropped even when synthetics are off, giving "sub 5, %o0"
    // for 0 - 5. The lifter's twoSource relies on this and reads two operands as 0 op immediate.
    if (immOf(w) && rs1 == 0)
        PUT("%s %d, %s", n, simm13Of(w), reg(rd));
    else if (immOf(w))
        PUT("%s %s, %d, %s", n, reg(rs1), simm13Of(w), reg(rd));
    else if (!synthOff && (op3 == 60 || op3 == 61) && rs1 == 0 && rd == 0)
        PUT("%s", n);
    else
        PUT("%s %s, %s, %s", n, reg(rs1), reg(rs2Of(w)), reg(rd));
    return buffer;
}

// ---- Major opcode 3 -------------------------------------------------------

static bool isStore(int op3)
{
    int low = op3 & 15;
    return low >= 4 && low <= 7;
}

char *memory(uint32_t w, char *buffer)
{
    require(buffer != nullptr, "null buffer");
    int op3 = op3Of(w);
    const char *n = memoryNames[op3];
    if (!n) {
        PUT("invalid op3 (0x%x)", op3);
        return buffer;
    }
    const char *rd = reg(rdOf(w)), *rs1 = reg(rs1Of(w)), *rs2 = reg(rs2Of(w));
    bool store = isStore(op3);
    int simm = simm13Of(w);
    // The sign is moved into the operator, so -8 from %fp reads "[%fp - 8]". The negation cannot
    // overflow, as the lowest value is -4096.
    if (immOf(w) && simm < 0) {
        if (store)
            PUT("%s %s, [%s - %d]", n, rd, rs1, -simm);
        else
            PUT("%s [%s - %d], %s", n, rs1, -simm, rd);
    } else if (immOf(w)) {
        if (store)
            PUT("%s %s, [%s + %d]", n, rd, rs1, simm);
        else
            PUT("%s [%s + %d], %s", n, rs1, simm, rd);
    } else if (asiOf(w) != 0) {
        if (store)
            PUT("%s %s, [%s + %s]%d", n, rd, rs1, rs2, asiOf(w));
        else
            PUT("%s [%s + %s]%d, %s", n, rs1, rs2, asiOf(w), rd);
    } else if (rs2Of(w) == 0) {
        if (store)
            PUT("%s %s, [%s]", n, rd, rs1);
        else
            PUT("%s [%s], %s", n, rs1, rd);
    } else {
        if (store)
            PUT("%s %s, [%s + %s]", n, rd, rs1, rs2);
        else
            PUT("%s [%s + %s], %s", n, rs1, rs2, rd);
    }
    return buffer;
}

// ---- Entry ----------------------------------------------------------------

static char *decode(uint32_t w, uint32_t address, char *buffer, int synthOff, bool sethiComma)
{
    require(buffer != nullptr, "null buffer");
    switch (opOf(w)) {
    case 1:
        // The 30-bit word displacement needs no sign extension: times 4 it fills 32 bits and the
        // sum wraps. At 0x1000, a displacement of 0x3fffffff adds 0xfffffffc and gives 0x00000ffc.
        PUT("call 0x%08x", address + 4u * (w & 0x3fffffff));
        return buffer;
    case 2:
        return arithmetic(w, buffer, synthOff);
    case 3:
        return memory(w, buffer);
    default:
        break;
    }
    // Unsigned arithmetic makes backward branches wrap correctly: displacement -1 at 0x10000 gives
    // 0xfffc. Only the branch cases below use it.
    uint32_t target = address + 4u * (uint32_t)disp22Of(w);
    switch (op2Of(w)) {
    case 0: PUT("!UNIMP"); break;
    case 1: PUT("!unimplemented, op2 = 1"); break;
    case 3: PUT("!unimplemented, op2 = 3"); break;
    case 5: PUT("unimplemented, op2 = 5"); break;
    case 4:
        // A sethi of 0 into %g0 changes nothing and is the standard nop, so it is tested before
        // the general spelling.
        if (rdOf(w) == 0 && imm22Of(w) == 0)
            PUT("nop");
        else if (sethiComma)
            PUT("sethi %%hi(0x%x), %s", imm22Of(w) << 10, reg(rdOf(w)));
        else
            PUT("sethi %%hi(0x%x) %s", imm22Of(w) << 10, reg(rdOf(w)));
        break;
    // The annul bit does not appear in the text of any branch, so the lifter takes it from bit 29
    // of the word.
    case 2: PUT("%s 0x%08x", bicc(rdOf(w)), target); break;
    case 6: PUT("%s 0x%08x", fbfcc(rdOf(w)), target); break;
    default: PUT("%s 0x%08x", cbcc(rdOf(w)), target); break;
    }
    return buffer;
}

char *sparc_decode_instr(uint32_t word, uint32_t address, char *buffer, int synthOff)
{
    return decode(word, address, buffer, synthOff, true);
}

char *sparc_decode_instr_sethi_nocomma(uint32_t word, uint32_t address, char *buffer,
                                       int synthOff)
{
    return decode(word, address, buffer, synthOff, false);
}
