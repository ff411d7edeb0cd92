/*
 * Turns one MIPS instruction word into a line of text by a linear search through a table of rows.
 * A row pairs a match test and its two comparison values with up to three operand formatters, so
 * decoding needs no code of its own per instruction. The entry function resets the static operand
 * buffers and stores the address, then lets the winning row's formatters fill the buffers in order
 * through a shared index. At the end it joins the mnemonic and the non-empty operands. State is
 * shared in statics, so a second call overwrites the first one's text.
 */
#include "processors/mips/MIPSDisassembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Indexed directly by a five-bit register field, so the order is the hardware numbering: 29 gives
// "sp" and 31 gives "ra".
const char *const mipsRegisterNames[32] = {
    "zero", "AT", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

// Declared ahead because the two function types below take a row by reference, while the row
// itself holds pointers of those types.
struct MipsEntry;
typedef bool (*MatchTest)(const MipsEntry &entry, uint32_t word);
typedef void (*Formatter)(const MipsEntry &entry, uint32_t word);

// One table row: the first entry whose test accepts a word names it, and
// its three formatters write the operands.
struct MipsEntry {
    // A null mnemonic marks the end of the table.
    const char *mnemonic;
    // Usually the major opcode, but the meaning belongs to the row's test: matchWord compares it
    // with the whole word, matchMajorRsFunction with the top eleven bits.
    uint32_t first;
    // The second value to compare: rt, the function field, or a masked part of the word, depending
    // on the test. Tests that need one value ignore it, and such rows hold 0.
    uint32_t second;
    MatchTest match;
    // Called in array order, which is the order of the operands in the text; null slots are
    // skipped.
    Formatter operand[3];
};

// ---- Decoder state --------------------------------------------------------
// Plain static buffers: the decoder runs on the one program thread.

enum { OperandCount = 8, OperandSize = 32 };
static char operandBuffers[OperandCount][OperandSize];
// Slot i is pointed at buffer i again at the start of each decode, before a formatter can write
// through it.
static char *operandList[OperandCount];
static int currentOperand;
// Set before the formatters run: branch and jump targets depend on it, but the formatter signature
// carries just the row and the word.
static uint32_t currentAddress;
static char mnemonicBuffer[32];
static char resultBuffer[128];

static uint32_t major(uint32_t w) { return w >> 26; }
static uint32_t rsField(uint32_t w) { return (w >> 21) & 31; }
static uint32_t rtField(uint32_t w) { return (w >> 16) & 31; }
static uint32_t rdField(uint32_t w) { return (w >> 11) & 31; }
static uint32_t shiftField(uint32_t w) { return (w >> 6) & 31; }
static uint32_t functionField(uint32_t w) { return w & 63; }
// Going through int16_t copies bit 15 into the upper half: 0xffe0 becomes 0xffffffe0, and 0x0010
// stays 0x10.
static uint32_t simm32(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xffff); }

// ---- Match tests ----------------------------------------------------------

static bool matchMajor(const MipsEntry &e, uint32_t w) { return major(w) == e.first; }
static bool matchWord(const MipsEntry &e, uint32_t w) { return w == e.first; }
static bool matchMajorRt(const MipsEntry &e, uint32_t w)
{
    return major(w) == e.first && rtField(w) == e.second;
}
// Requires the rd and shift fields to equal the row's value too; for "div" (26) they must
// therefore be zero.
static bool matchMajorLow16(const MipsEntry &e, uint32_t w)
{
    return major(w) == e.first && (w & 0xffff) == e.second;
}
// The top eleven bits are the major opcode and rs together, so a row with first 0 demands major 0
// and rs 0. This leaves out shift words whose rs is not zero.
static bool matchMajorRsFunction(const MipsEntry &e, uint32_t w)
{
    return (w >> 21) == e.first && functionField(w) == e.second;
}
// Compares the shift and function fields as one number. For "add" (32) the shift field must be
// zero, while "seb" (0x420) needs shift field 16 with function 32.
static bool matchMajorLow11(const MipsEntry &e, uint32_t w)
{
    return major(w) == e.first && (w & 0x7ff) == e.second;
}
// Leaves rs, rt, rd and the shift field unchecked. The word 0 therefore matches "sll" and reads
// "sll zero,zero,#0".
static bool matchMajorFunction(const MipsEntry &e, uint32_t w)
{
    return major(w) == e.first && functionField(w) == e.second;
}
static bool matchJalr(const MipsEntry &e, uint32_t w)
{
    // The mask covers rt and the low eleven bits but not rd, since the link register is free and
    // gets printed.
    return major(w) == e.first && (w & 0x1f07ff) == e.second;
}
static bool matchJr(const MipsEntry &e, uint32_t w)
{
    // The mask covers everything below rs, so rs alone may vary: 0x03e00008 has rs 31 and reads
    // "jr ra".
    return major(w) == e.first && (w & 0x1fffff) == e.second;
}

// ---- Operand formatters ---------------------------------------------------

// Writes one operand into the current buffer and moves to the next one.
static void emit(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void emit(const char *format, ...)
{
    // Operands past the last buffer are dropped, which keeps the index within operandList.
    if (currentOperand >= OperandCount)
        return;
    va_list args;
    va_start(args, format);
    // Text longer than 31 characters is cut, leaving room for the terminator.
    vsnprintf(operandList[currentOperand], OperandSize, format, args);
    va_end(args);
    currentOperand++;
}

static void fmtRs(const MipsEntry &, uint32_t w) { emit("%s", mipsRegisterNames[rsField(w)]); }
static void fmtRt(const MipsEntry &, uint32_t w) { emit("%s", mipsRegisterNames[rtField(w)]); }
static void fmtRd(const MipsEntry &, uint32_t w) { emit("%s", mipsRegisterNames[rdField(w)]); }
// Prints the sign-extended value as 32-bit hexadecimal, so -32 appears as #0xffffffe0 and not as a
// negative number.
static void fmtSimm(const MipsEntry &, uint32_t w) { emit("#0x%lx", (unsigned long)simm32(w)); }
static void fmtUimm(const MipsEntry &, uint32_t w) { emit("#0x%lx", (unsigned long)(w & 0xffff)); }
static void fmtShift(const MipsEntry &, uint32_t w) { emit("#%ld", (long)shiftField(w)); }
// The trap code is the ten bits above the function field: low bits 0x1f4 give function 52 and code
// 7, printed "#7".
static void fmtCode(const MipsEntry &, uint32_t w) { emit("#%ld", (long)((w >> 6) & 0x3ff)); }
static void fmtUpper(const MipsEntry &, uint32_t w)
{
    // Shows the value the register receives, not the raw field: 0x8001 is printed as #0x80010000.
    emit("#0x%lx", (unsigned long)((w & 0xffff) << 16));
}
static void fmtMem(const MipsEntry &, uint32_t w)
{
    // The cast to int32_t must come before the widening to long, or a 64-bit long would show
    // 0xfffc as 4294967292 instead of -4.
    emit("%ld(%s)", (long)(int32_t)simm32(w), mipsRegisterNames[rsField(w)]);
}
static void fmtBranch(const MipsEntry &, uint32_t w)
{
    // The offset counts words from the instruction after the branch. At 0x1000 a field of 0xffff
    // gives 0x1004 - 4 = 0x1000, a branch to itself; the 32-bit sum wraps as needed for backward
    // targets.
    emit("0x%lx", (unsigned long)(uint32_t)(currentAddress + 4 + (simm32(w) << 2)));
}
static void fmtJump(const MipsEntry &, uint32_t w)
{
    // The top four bits come from the following instruction's address, the other 28 from the
    // field. At 0x80001000 a field of 0x400 gives 0x80001000, but at 0x8ffffffc the region is
    // already 0x90000000.
    uint32_t target = ((currentAddress + 4) & 0xf0000000u) | ((w & 0x3ffffff) << 2);
    emit("0x%lx", (unsigned long)target);
}

// ---- Table ----------------------------------------------------------------

#define NONE nullptr
#define RD_RS_RT {fmtRd, fmtRs, fmtRt}
// Used for shifts by a register: the shifted value rt comes before the amount rs, the reverse of
// the arithmetic order.
#define RD_RT_RS {fmtRd, fmtRt, fmtRs}
#define RT_RS_SIMM {fmtRt, fmtRs, fmtSimm}
#define RT_RS_UIMM {fmtRt, fmtRs, fmtUimm}
#define RS_RT_BRANCH {fmtRs, fmtRt, fmtBranch}
#define RS_BRANCH {fmtRs, fmtBranch, NONE}
#define RS_RT {fmtRs, fmtRt, NONE}
#define RD_RT_SHIFT {fmtRd, fmtRt, fmtShift}
#define RT_MEM {fmtRt, fmtMem, NONE}
#define RS_RT_CODE {fmtRs, fmtRt, fmtCode}
#define NO_OPERANDS {NONE, NONE, NONE}

// Alphabetical by mnemonic; the first entry that accepts a word wins.
static const MipsEntry mipsTable[] = {
    {"add", 0, 32, matchMajorLow11, RD_RS_RT},
    {"addi", 8, 0, matchMajor, RT_RS_SIMM},
    {"addiu", 9, 0, matchMajor, RT_RS_SIMM},
    {"addu", 0, 33, matchMajorLow11, RD_RS_RT},
    {"and", 0, 36, matchMajorLow11, RD_RS_RT},
    {"andi", 12, 0, matchMajor, RT_RS_UIMM},
    {"beq", 4, 0, matchMajor, RS_RT_BRANCH},
    {"beql", 20, 0, matchMajor, RS_RT_BRANCH},
    {"bgez", 1, 1, matchMajorRt, RS_BRANCH},
    {"bgezal", 1, 17, matchMajorRt, RS_BRANCH},
    {"bgezall", 1, 19, matchMajorRt, RS_BRANCH},
    {"bgezl", 1, 3, matchMajorRt, RS_BRANCH},
    {"bgtz", 7, 0, matchMajorRt, RS_BRANCH},
    {"bgtzl", 23, 0, matchMajorRt, RS_BRANCH},
    {"blez", 6, 0, matchMajorRt, RS_BRANCH},
    {"blezl", 22, 0, matchMajorRt, RS_BRANCH},
    {"bltz", 1, 0, matchMajorRt, RS_BRANCH},
    {"bltzal", 1, 16, matchMajorRt, RS_BRANCH},
    {"bltzall", 1, 18, matchMajorRt, RS_BRANCH},
    {"bne", 5, 0, matchMajor, RS_RT_BRANCH},
    {"bnel", 21, 0, matchMajor, RS_RT_BRANCH},
    {"break", 0, 13, matchMajorFunction, NO_OPERANDS},
    {"dadd", 0, 44, matchMajorLow11, RD_RS_RT},
    {"daddi", 24, 0, matchMajor, RT_RS_SIMM},
    {"daddiu", 25, 0, matchMajor, RT_RS_SIMM},
    {"daddu", 0, 45, matchMajorLow11, RD_RS_RT},
    {"ddiv", 0, 30, matchMajorLow16, RS_RT},
    {"ddivu", 0, 31, matchMajorLow16, RS_RT},
    {"div", 0, 26, matchMajorLow16, RS_RT},
    {"divu", 0, 27, matchMajorLow16, RS_RT},
    {"dmult", 0, 28, matchMajorLow16, RS_RT},
    {"dmultu", 0, 29, matchMajorLow16, RS_RT},
    {"dsll", 0, 56, matchMajorFunction, RD_RT_SHIFT},
    {"dsll32", 0, 60, matchMajorFunction, RD_RT_SHIFT},
    {"dsllv", 0, 20, matchMajorLow11, RD_RT_RS},
    {"dsra", 0, 59, matchMajorRsFunction, RD_RT_SHIFT},
    {"dsra32", 0, 63, matchMajorRsFunction, RD_RT_SHIFT},
    {"dsrav", 0, 23, matchMajorLow11, RD_RT_RS},
    {"dsrl", 0, 58, matchMajorRsFunction, RD_RT_SHIFT},
    {"dsrl32", 0, 62, matchMajorRsFunction, RD_RT_SHIFT},
    {"dsrlv", 0, 22, matchMajorLow11, RD_RT_RS},
    {"dsub", 0, 46, matchMajorLow11, RD_RS_RT},
    {"dsubu", 0, 47, matchMajorLow11, RD_RS_RT},
    {"j", 2, 0, matchMajor, {fmtJump, NONE, NONE}},
    {"jal", 3, 0, matchMajor, {fmtJump, NONE, NONE}},
    {"jalr", 0, 9, matchJalr, {fmtRd, fmtRs, NONE}},
    {"jr", 0, 8, matchJr, {fmtRs, NONE, NONE}},
    {"lb", 32, 0, matchMajor, RT_MEM},
    {"lbu", 36, 0, matchMajor, RT_MEM},
    {"ld", 55, 0, matchMajor, RT_MEM},
    {"ldl", 26, 0, matchMajor, RT_MEM},
    {"ldr", 27, 0, matchMajor, RT_MEM},
    {"lh", 33, 0, matchMajor, RT_MEM},
    {"lhu", 37, 0, matchMajor, RT_MEM},
    {"ll", 48, 0, matchMajor, RT_MEM},
    {"lld", 52, 0, matchMajor, RT_MEM},
    {"lui", 15, 0, matchMajor, {fmtRt, fmtUpper, NONE}},
    {"lw", 35, 0, matchMajor, RT_MEM},
    {"lwu", 39, 0, matchMajor, RT_MEM},
    {"lwl", 34, 0, matchMajor, RT_MEM},
    {"lwr", 38, 0, matchMajor, RT_MEM},
    {"mfhi", 0, 16, matchMajorFunction, {fmtRd, NONE, NONE}},
    {"mflo", 0, 18, matchMajorFunction, {fmtRd, NONE, NONE}},
    {"movn", 0, 11, matchMajorLow11, RD_RS_RT},
    {"movz", 0, 10, matchMajorLow11, RD_RS_RT},
    {"mthi", 0, 17, matchMajorFunction, {fmtRs, NONE, NONE}},
    {"mtlo", 0, 19, matchMajorFunction, {fmtRs, NONE, NONE}},
    {"mul", 28, 2, matchMajorLow11, RD_RS_RT},
    {"madd", 28, 0, matchMajorLow16, RS_RT},
    {"maddu", 28, 1, matchMajorLow16, RS_RT},
    {"msub", 28, 4, matchMajorLow16, RS_RT},
    {"msubu", 28, 5, matchMajorLow16, RS_RT},
    {"seb", 31, 0x420, matchMajorLow11, {fmtRd, fmtRt, NONE}},
    {"seh", 31, 0x620, matchMajorLow11, {fmtRd, fmtRt, NONE}},
    {"mult", 0, 24, matchMajorLow16, RS_RT},
    {"multu", 0, 25, matchMajorLow16, RS_RT},
    {"nor", 0, 39, matchMajorLow11, RD_RS_RT},
    {"or", 0, 37, matchMajorLow11, RD_RS_RT},
    {"ori", 13, 0, matchMajor, RT_RS_UIMM},
    {"pref", 51, 0, matchMajor, RT_RS_UIMM},
    {"sb", 40, 0, matchMajor, RT_MEM},
    {"sc", 56, 0, matchMajor, RT_MEM},
    {"scd", 60, 0, matchMajor, RT_MEM},
    {"sd", 63, 0, matchMajor, RT_MEM},
    {"sdl", 44, 0, matchMajor, RT_MEM},
    {"sdr", 45, 0, matchMajor, RT_MEM},
    {"sh", 41, 0, matchMajor, RT_MEM},
    {"sll", 0, 0, matchMajorFunction, RD_RT_SHIFT},
    {"sllv", 0, 4, matchMajorLow11, RD_RT_RS},
    {"slt", 0, 42, matchMajorLow11, RD_RS_RT},
    {"slti", 10, 0, matchMajor, RT_RS_SIMM},
    {"sltiu", 11, 0, matchMajor, RT_RS_SIMM},
    {"sltu", 0, 43, matchMajorLow11, RD_RS_RT},
    {"sra", 0, 3, matchMajorRsFunction, RD_RT_SHIFT},
    {"srav", 0, 7, matchMajorLow11, RD_RT_RS},
    {"srl", 0, 2, matchMajorRsFunction, RD_RT_SHIFT},
    {"srlv", 0, 6, matchMajorLow11, RD_RT_RS},
    {"sub", 0, 34, matchMajorLow11, RD_RS_RT},
    {"subu", 0, 35, matchMajorLow11, RD_RS_RT},
    {"sw", 43, 0, matchMajor, RT_MEM},
    {"swl", 42, 0, matchMajor, RT_MEM},
    {"swr", 46, 0, matchMajor, RT_MEM},
    {"sync", 15, 0, matchWord, NO_OPERANDS},
    {"syscall", 12, 0, matchWord, NO_OPERANDS},
    {"teq", 0, 52, matchMajorFunction, RS_RT_CODE},
    {"tge", 0, 48, matchMajorFunction, RS_RT_CODE},
    {"tgeu", 0, 49, matchMajorFunction, RS_RT_CODE},
    {"tlt", 0, 50, matchMajorFunction, RS_RT_CODE},
    {"tltu", 0, 51, matchMajorFunction, RS_RT_CODE},
    {"tne", 0, 54, matchMajorFunction, RS_RT_CODE},
    {"xor", 0, 38, matchMajorLow11, RD_RS_RT},
    {"xori", 14, 0, matchMajor, RT_RS_UIMM},
    {nullptr, 0, 0, nullptr, NO_OPERANDS},
};

const char *disassembleMips(uint32_t address, uint32_t word)
{
    // Clearing matters because the joining loop below treats an empty buffer as an absent operand;
    // old text would otherwise show up in this line.
    for (int i = 0; i < OperandCount; i++) {
        operandBuffers[i][0] = 0;
        operandList[i] = operandBuffers[i];
    }
    currentOperand = 0;
    currentAddress = address;

    const MipsEntry *winner = nullptr;
    // The loop stops at the null mnemonic before calling that row's match pointer, which is null
    // as well.
    for (const MipsEntry *e = mipsTable; e->mnemonic; e++) {
        if (e->match(*e, word)) {
            winner = e;
            break;
        }
    }
    if (winner) {
        snprintf(mnemonicBuffer, sizeof mnemonicBuffer, "%s", winner->mnemonic);
        for (Formatter f : winner->operand)
            if (f)
                f(*winner, word);
    } else {
        // The word goes out as an ordinary operand, so the join yields the same shape as an
        // instruction: "Unknown opcode", a blank, then eight hexadecimal digits.
        snprintf(mnemonicBuffer, sizeof mnemonicBuffer, "Unknown opcode");
        emit("0x%08lx", (unsigned long)word);
    }

    size_t used = (size_t)snprintf(resultBuffer, sizeof resultBuffer, "%s", mnemonicBuffer);
    bool first = true;
    // snprintf returns the length it wanted to write, so used can pass the buffer's size after a
    // cut. Testing it here keeps the size subtraction below from wrapping.
    for (int i = 0; i < OperandCount && used < sizeof resultBuffer; i++) {
        if (!operandList[i][0])
            continue;
        // A blank separates the mnemonic from the first operand and commas separate the later
        // ones, as in "jalr ra,t9".
        used += (size_t)snprintf(resultBuffer + used, sizeof resultBuffer - used, "%s%s",
                                 first ? " " : ",", operandList[i]);
        first = false;
    }
    return resultBuffer;
}
