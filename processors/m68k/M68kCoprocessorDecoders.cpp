// Decoders of the coprocessor line: general instructions of the
// floating-point unit (coprocessor 1) and of the memory-management unit
// (coprocessor 0), and the conditional forms both share.
#include <cstdio>
#include <cstring>

#include "processors/m68k/M68kDisassembler.h"

// The decoders below build operand text in the state's buffers opA to opD, print only after the
// last check has passed, and then set valid. A plain return therefore means the word was refused
// with nothing printed, so decodeM68kInsn can still try it as a trap.
#define S m68kState

static const char *const fpuConditions[32] = {
    "F",  "EQ",  "OGT", "OGE", "OLT", "OLE", "OGL", "OR",  "UN",   "UEQ", "UGT",
    "UGE", "ULT", "ULE", "NE",  "T",   "SF",  "SEQ", "GT",  "GE",   "LT",  "LE",
    "GL", "GLE", "NGLE", "NGL", "NLE", "NLT", "NGE", "NGT", "SNE", "ST"};
static const char *const mmuConditions[16] = {"BS", "BC", "LS", "LC", "SS", "SC", "AS", "AC",
                                              "WS", "WC", "IS", "IC", "GS", "GC", "CS", "CC"};

const char *fpuConditionName(int condition)
{
    return condition >= 0 && condition < 32 ? fpuConditions[condition] : nullptr;
}

const char *mmuConditionName(int condition)
{
    return condition >= 0 && condition < 16 ? mmuConditions[condition] : nullptr;
}

// Indexed by the low seven bits of the command word. A null entry is a code without an operation
// and makes fpuArithmetic give up; codes from 0x29 up lie outside the table and are tested there
// by range.
static const char *const fpuOperations[0x29] = {
    "FMOVE",   "FINT",    "FSINH",   "FINTRZ", "FSQRT",  nullptr,  "FLOGNP1", nullptr,
    "FETOXM1", "FTANH",   "FATAN",   nullptr,  "FASIN",  "FATANH", "FSIN",    "FTAN",
    "FETOX",   "FTWOTOX", "FTENTOX", nullptr,  "FLOGN",  "FLOG10", "FLOG2",   nullptr,
    "FABS",    "FCOSH",   "FNEG",    nullptr,  "FACOS",  "FCOS",   "FGETEXP", "FGETMAN",
    "FDIV",    "FMOD",    "FADD",    "FMUL",   "FSGLDIV", "FREM",  "FSCALE",  "FSGLMUL",
    "FSUB"};

// Size codes of the source/destination specifier.
static const int fpuFormats[8] = {2, 8, 32, 64, 1, 16, 0, -1};

// Sizes are 0, 1 and 2 for byte, word and long, and 8, 16, 32 and 64 for single, double, extended
// and packed. An unknown size gives no suffix bit, so the mnemonic prints bare.
static uint32_t suffixOfSize(int size)
{
    switch (size) {
    case 0: return M68kSizeB;
    case 1: return M68kSizeW;
    case 2: return M68kSizeL;
    case 8: return M68kSizeS;
    case 16: return M68kSizeD;
    case 32: return M68kSizeX;
    case 64: return M68kSizeP;
    }
    return 0;
}

// Turns a floating-point size into the mark kept in a file entry's flags when a PC-relative
// operand refers to that entry. Each mark is a single bit because it is ORed in; integer sizes
// give 0 and mark nothing.
int fpuDataMark(int size)
{
    return size == 8 ? 4 : size == 16 ? 8 : size == 32 ? 16 : size == 64 ? 32 : 0;
}

int m68kSizeCode(int size)
{
    return size == 8 ? 4 : size == 16 ? 8 : size == 32 || size == 64 ? 12 : 0;
}

// Reverses fpuDataMark, for instance 16 back to 32. It expects exactly one mark: 4 and 8 ORed
// together make 12, which matches no case and returns -1, as 0 does.
int fpuSizeFromMark(int mark)
{
    return mark == 4 ? 8 : mark == 8 ? 16 : mark == 16 ? 32 : mark == 32 ? 64 : -1;
}

static int eaMode(uint16_t w) { return w >> 3 & 7; }
static int eaReg(uint16_t w) { return w & 7; }

// Reports success as true, whereas formatEffectiveAddress returns 0 for it. The data mark must be
// stored before the call, since a PC-relative operand reads it while being formatted.
static bool eaText(char *buffer, uint16_t w, int size)
{
    S.fpuDataSize = fpuDataMark(size);
    return formatEffectiveAddress(buffer, eaReg(w), eaMode(w), size) == 0;
}

static const char *constantName(int offset)
{
    static const struct {
        int offset;
        const char *name;
    } names[] = {{0x00, "!PI"},      {0x0B, "!Log10(2)"}, {0x0C, "!e"},      {0x0D, "!Log2(e)"},
                 {0x0E, "!Log10(e)"}, {0x0F, "!0.0"},     {0x30, "!1n(2)"},  {0x31, "!1n(10)"},
                 {0x32, "!10^0"},    {0x33, "!10^1"},     {0x34, "!10^2"},   {0x35, "!10^4"},
                 {0x36, "!10^8"},    {0x37, "!10^16"},    {0x38, "!10^32"},  {0x39, "!10^64"},
                 {0x3A, "!10^128"},  {0x3B, "!10^256"},   {0x3C, "!10^512"}, {0x3D, "!10^1024"},
                 {0x3E, "!10^2048"}, {0x3F, "!10^4096"}};
    for (const auto &row : names)
        if (row.offset == offset)
            return row.name;
    return "";
}

// Bit 14 of the command word chooses the source: when set, the effective address with s as its
// format; when clear, register s. The name is settled first, then opB takes the destination, and
// the source comes last.
static void fpuArithmetic(uint16_t w, int c)
{
    int s = c >> 10 & 7, d = c >> 7 & 7, op = c & 0x7F;
    const char *name;
    bool ftst = op == 0x3A;
    if (ftst)
        name = "FTST";
    else if (op >= 0x30 && op <= 0x37)
        name = "FSINCOS";
    else if (op == 0x38)
        name = "FCMP";
    else if (op <= 0x28 && fpuOperations[op])
        name = fpuOperations[op];
    else
        return;
    // FSINCOS has two results: the low three bits name the cosine register and d the sine
    // register, written as a pair such as FP2:FP1.
    if (op >= 0x30 && op <= 0x37)
        sprintf(S.opB, "FP%d:FP%d", c & 7, d);
    else
        sprintf(S.opB, "FP%d", d);
    int size = 32;
    bool single = ftst;
    if (c & 0x4000) {
        if (s == 7)
            return;
        size = fpuFormats[s];
        // A data register holds 32 bits, so it cannot supply a double, extended or packed source.
        // An address register is refused for every size.
        if (eaMode(w) == 1 || (eaMode(w) == 0 && (size == 16 || size == 32 || size == 64)))
            return;
        if (!m68kEaAllowed(eaMode(w), eaReg(w), EaAll))
            return;
        if (!eaText(ftst ? S.opB : S.opA, w, size))
            return;
    } else {
        if (w & 0x3F)
            return;
        // Operations up to 0x1F have one input, so an equal source and destination are written
        // once: 0x0484 gives FSQRT.X FP1, while 0x0884 gives FSQRT.X FP2,FP1.
        if (op <= 0x1F && s == d) {
            single = true;
        } else {
            sprintf(ftst ? S.opB : S.opA, "FP%d", s);
        }
    }
    if (single)
        printInsnLine(suffixOfSize(size) | M68K_OPS(1), name, S.opB);
    else
        printInsnLine(suffixOfSize(size) | M68K_OPS(2), name, S.opA, S.opB);
    S.valid = 1;
}

// Here s is the format of the destination and d the source register, the reverse of their roles in
// fpuArithmetic. Formats 3 and 7 are both packed; the first takes its k-factor from the command
// word, the second from a data register.
static void fpuMoveOut(uint16_t w, int c)
{
    int s = c >> 10 & 7, d = c >> 7 & 7;
    int size = s == 7 ? 64 : fpuFormats[s];
    S.opC[0] = 0;
    if (s == 3) {
        // The k-factor is a signed seven-bit number: 0x7D has bit 0x40 set, so it becomes 125 -
        // 128 and prints as {#-3}.
        int k = c & 0x7F;
        sprintf(S.opC, "{#%d}", k & 0x40 ? k - 0x80 : k);
    } else if (s == 7) {
        if (c & 0xF)
            return;
        sprintf(S.opC, "{D%d}", c >> 4 & 7);
    } else if (c & 0x7F) {
        return;
    }
    if (eaMode(w) == 0 && (size == 16 || size == 32 || size == 64))
        return;
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaDataAlt))
        return;
    sprintf(S.opA, "FP%d", d);
    if (!eaText(S.opB, w, size))
        return;
    // The k-factor can only be added now, because formatting the address starts opB afresh.
    strcat(S.opB, S.opC);
    printInsnLine(suffixOfSize(size) | M68K_OPS(2), "FMOVE", S.opA, S.opB);
    S.valid = 1;
}

// Bits 12, 11 and 10 select FPCR, FPSR and FPIAR, and the list is built in that order. One
// selected register makes the name FMOVE; none, two or three make it FMOVEM.
static void fpuControlMove(uint16_t w, int c, bool toMemory)
{
    if (c & 0x3FF)
        return;
    char list[32] = "";
    int count = 0;
    static const char *const names[3] = {"FPCR", "FPSR", "FPIAR"};
    for (int i = 0; i < 3; i++)
        if (c & (0x1000 >> i)) {
            if (count++)
                strcat(list, "/");
            strcat(list, names[i]);
        }
    if (!count)
        strcpy(list, "0");
    if (toMemory && !m68kEaAllowed(eaMode(w), eaReg(w), EaAlterable))
        return;
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaAll))
        return;
    bool registerEa = eaMode(w) == 0 || (eaMode(w) == 1 && !(c & 0x400));
    if (count != 1 && registerEa)
        return;
    if (!eaText(S.opB, w, 2))
        return;
    const char *name = count == 1 ? "FMOVE" : "FMOVEM";
    if (toMemory)
        printInsnLine(M68kSizeL | M68K_OPS(2), name, list, S.opB);
    else
        printInsnLine(M68kSizeL | M68K_OPS(2), name, S.opB, list);
    S.valid = 1;
}

// Bit 11 means that the register list is held in a data register at run time; otherwise the low
// eight bits are the list. Predecrement is accepted only for storing, postincrement and
// PC-relative modes only for loading.
static void fpuMoveMultiple(uint16_t w, int c, bool toMemory)
{
    if (c & 0x700)
        return;
    int set = toMemory ? EaInd | EaPreDec | EaDisp | EaIndex | EaAbsW | EaAbsL
                       : EaInd | EaPostInc | EaDisp | EaIndex | EaAbsW | EaAbsL | EaPcDisp |
                             EaPcIndex;
    if (!m68kEaAllowed(eaMode(w), eaReg(w), set))
        return;
    char list[64];
    if (c & 0x800) {
        if (c & 0x8F)
            return;
        sprintf(list, "D%d", c >> 4 & 7);
    } else {
        int mask = c & 0xFF;
        // With bit 12 set the mask has FP0 in its highest bit, but formatRegisterList expects
        // register 0 in bit 0. So 0xC0 is reversed to 0x03 and prints as FP0/FP1.
        if (c & 0x1000)
            mask = reverseRegisterMask(mask, 8);
        formatRegisterList(list, mask, "FP", 0);
        // An empty static list names no register: it is written as 0.
        if (!mask)
            strcpy(list, "0");
    }
    if (!eaText(S.opB, w, 32))
        return;
    if (toMemory)
        printInsnLine(M68kSizeX | M68K_OPS(2), "FMOVEM", list, S.opB);
    else
        printInsnLine(M68kSizeX | M68K_OPS(2), "FMOVEM", S.opB, list);
    S.valid = 1;
}

static void decodeFpuGeneral(uint16_t w)
{
    int error;
    int c = (int)readExtension(1, error) & 0xFFFF;
    if (error)
        return;
    // FMOVECR is encoded like an operation with a memory source of format 7, which fpuArithmetic
    // refuses, so it has to be caught before the switch.
    if ((w & 0x7F) == 0 && (c & 0xFC00) == 0x5C00) {
        int op = c & 0x7F;
        // n is the length of the number's text, so the constant's name lands directly behind it:
        // offset 0x0B gives 11!$b!Log10(2).
        int n = formatDisplacement(S.opA, op);
        if (op < 0x40)
            strcpy(S.opA + n, constantName(op));
        sprintf(S.opB, "FP%d", c >> 7 & 7);
        printInsnLine(M68K_OPS(2), "FMOVECR", S.opA, S.opB);
        S.valid = 1;
        return;
    }
    switch (c >> 13 & 7) {
    case 0: case 2: return fpuArithmetic(w, c);
    case 3: return fpuMoveOut(w, c);
    case 4: return fpuControlMove(w, c, false);
    case 5: return fpuControlMove(w, c, true);
    case 6: return fpuMoveMultiple(w, c, false);
    case 7: return fpuMoveMultiple(w, c, true);
    }
}

// Function code operand of the MMU instructions, in buffer A.
static bool formatFunctionCode(int f)
{
    // The five bits hold three forms: 0 and 1 are named registers, bit 4 marks an immediate code,
    // and bit 3 without bit 4 a data register. So 0x15 gives FC5, 0x0A gives D2, and 2 to 7 are
    // refused.
    if (f == 0)
        strcpy(S.opA, "SFC");
    else if (f == 1)
        strcpy(S.opA, "DFC");
    else if (f & 0x10) {
        if ((f & 8) && !S.pmmu)
            return false;
        sprintf(S.opA, "FC%d", f & 0xF);
    } else if (f & 8)
        sprintf(S.opA, "D%d", f & 7);
    else
        return false;
    return true;
}

// Bits 13 to 15 pick a group of registers and bits 10 to 12 the register within it, where the
// group has several. Each group has its own mask of bits that must be zero. For example, 0x4900 is
// group 2, register 2 with bit 8 set: PMOVEFD from memory into SRP.
static void decodeMmuMove(uint16_t w, int c)
{
    bool toEa = c & 0x200;
    int r = c >> 10 & 7;
    const char *reg = nullptr;
    // Eight bytes just hold PMOVEFD and its terminator; a longer suffix would need a larger array.
    char name[8] = "PMOVE";
    if (S.cpuLevel <= 15 || !m68kEaAllowed(eaMode(w), eaReg(w), EaControlAlt))
        return;
    switch (c >> 13 & 7) {
    case 2:
        if (c & 0x10FF)
            return;
        reg = r == 0 ? "TC" : r == 2 ? "SRP" : r == 3 ? "CRP" : nullptr;
        break;
    case 3:
        if (c & 0x1DFF)
            return;
        reg = "MMUSR";
        break;
    case 0:
        if ((c & 0x18FF) != 0x0800)
            return;
        reg = c & 0x400 ? "TT1" : "TT0";
        break;
    }
    if (!reg)
        return;
    if (c & 0x100) {
        if (toEa)
            return;
        strcat(name, "FD");
    }
    if (!eaText(S.opB, w, 0))
        return;
    if (toEa)
        printInsnLine(M68K_OPS(2), name, reg, S.opB);
    else
        printInsnLine(M68K_OPS(2), name, S.opB, reg);
    S.valid = 1;
}

static void decodeMmuGeneral(uint16_t w)
{
    int error;
    int c = (int)readExtension(1, error) & 0xFFFF;
    if (error)
        return;
    // Class 1 is split further by m: 0 is PLOAD, 1 is PFLUSHA and 4 to 7 are the other flushes,
    // while 2 and 3 leave valid at 0. Class 4 is PTEST.
    int cls = c >> 13 & 7, m = c >> 10 & 7;
    bool controlAlt = m68kEaAllowed(eaMode(w), eaReg(w), EaControlAlt);
    switch (cls) {
    case 0: case 2: case 3:
        return decodeMmuMove(w, c);
    case 1:
        if (m == 0) {
            if (!controlAlt || (c & 0x1DE0) || !formatFunctionCode(c & 0x1F))
                return;
            if (!eaText(S.opB, w, 0))
                return;
            printInsnLine(M68K_OPS(2), c & 0x200 ? "PLOADR" : "PLOADW", S.opA, S.opB);
            S.valid = 1;
            return;
        }
        if (m == 1) {
            if (c & 0x3FF)
                return;
            printInsnLine(0, "PFLUSHA");
            S.valid = 1;
            return;
        }
        if (m >= 4) {
            // Bit 10 selects PFLUSHS and bit 8 is the top bit of the four-bit mask. Above level 15
            // neither is accepted, which leaves a three-bit mask.
            if (S.cpuLevel > 15 && ((c & 0x100) || (c & 0x400)))
                return;
            if ((c & 0x800) && !controlAlt)
                return;
            formatDisplacement(S.opB, c >> 5 & 0xF);
            if (!formatFunctionCode(c & 0x1F))
                return;
            const char *name = c & 0x400 ? "PFLUSHS" : "PFLUSH";
            if (c & 0x800) {
                if (!eaText(S.opC, w, 0))
                    return;
                printInsnLine(M68K_OPS(3) | M68K_HASH(2), name, S.opA, S.opB, S.opC);
            } else {
                printInsnLine(M68K_OPS(2) | M68K_HASH(2), name, S.opA, S.opB);
            }
            S.valid = 1;
        }
        return;
    case 4: {
        if (!controlAlt || !formatFunctionCode(c & 0x1F))
            return;
        if (!eaText(S.opB, w, 0))
            return;
        formatDisplacement(S.opC, c >> 10 & 7);
        const char *name = c & 0x200 ? "PTESTR" : "PTESTW";
        if (c & 0x100) {
            sprintf(S.opD, "A%d", c >> 5 & 7);
            printInsnLine(M68K_OPS(4) | M68K_HASH(3), name, S.opA, S.opB, S.opC, S.opD);
        } else {
            printInsnLine(M68K_OPS(3) | M68K_HASH(3), name, S.opA, S.opB, S.opC);
        }
        S.valid = 1;
        return;
    }
    }
}

// Holds what differs between the two coprocessors in the conditional forms: the letter before the
// mnemonic and the naming of conditions. The table below is indexed by the coprocessor number.
struct CoprocessorRow {
    const char *prefix;
    const char *(*condition)(int);
};

static const CoprocessorRow coprocessors[2] = {{"P", mmuConditionName},
                                               {"F", fpuConditionName}};

static void decodeCpBranch(const CoprocessorRow &row, uint16_t w)
{
    const char *cond = row.condition(w & 0x3F);
    if (!cond)
        return;
    int error;
    long d = readExtension(w & 0x40 ? 2 : 1, error);
    if (error)
        return;
    // This opcode is a word branch on F, the condition that is never true; with a zero
    // displacement it does nothing and has its own name.
    if (w == 0xF280 && d == 0) {
        printInsnLine(0, "FNOP");
        S.valid = 1;
        return;
    }
    char name[16];
    sprintf(name, "%sB%s", row.prefix, cond);
    if (!formatBranchTarget(S.opA, d, true, false))
        return;
    printInsnLine(M68K_OPS(1), name, S.opA);
    S.valid = 1;
}

// The condition word of DBcc and TRAPcc; null when it has no name.
static const char *conditionWord(const CoprocessorRow &row)
{
    int error;
    long c = readExtension(1, error) & 0xFFFF;
    if (error || (c & 0xFFC0))
        return nullptr;
    return row.condition((int)c);
}

static void decodeCpDbcc(const CoprocessorRow &row, uint16_t w)
{
    const char *cond = conditionWord(row);
    if (!cond)
        return;
    int error;
    // With the instruction at $1000 and a displacement of -4, the target is $1000 + 4 - 4 = $1000.
    // Half of that 4 is added below, the other half by formatBranchTarget.
    long d = readExtension(1, error);
    if (error)
        return;
    char name[16];
    sprintf(name, "%sDB%s", row.prefix, cond);
    sprintf(S.opA, "D%d", w & 7);
    // The displacement counts from its own word, two bytes after the opcode's.
    formatBranchTarget(S.opB, d + 2, false, false);
    printInsnLine(M68K_OPS(2), name, S.opA, S.opB);
    S.valid = 1;
}

// The low three bits tell what follows the condition word: 2 a word, 3 a long, 4 nothing. Other
// values are refused before any word is read.
static void decodeCpTrapcc(const CoprocessorRow &row, uint16_t w)
{
    int kind = w & 7;
    if (kind < 2 || kind > 4)
        return;
    const char *cond = conditionWord(row);
    if (!cond)
        return;
    char name[16];
    sprintf(name, "%sTRAP%s", row.prefix, cond);
    if (kind == 4) {
        printInsnLine(0, name);
        S.valid = 1;
        return;
    }
    int error;
    long v = readExtension(kind == 2 ? 1 : 2, error);
    if (error)
        return;
    sprintf(S.opA, "%ld", v);
    printInsnLine((kind == 2 ? M68kSizeW : M68kSizeL) | M68K_OPS(1) | M68K_HASH(1), name, S.opA);
    S.valid = 1;
}

static void decodeCpScc(const CoprocessorRow &row, uint16_t w)
{
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaDataAlt))
        return;
    int error;
    // The condition word precedes the extension words of the address, so it must be read before
    // eaText is called.
    long c = readExtension(1, error) & 0xFFFF;
    if (error)
        return;
    const char *cond = row.condition((int)c);
    if (!cond || !eaText(S.opA, w, 0))
        return;
    char name[16];
    sprintf(name, "%sS%s", row.prefix, cond);
    printInsnLine(M68K_OPS(1), name, S.opA);
    S.valid = 1;
}

static void decodeCpSaveRestore(const char *prefix, uint16_t w, bool save)
{
    int set = save ? EaInd | EaPreDec | EaDisp | EaIndex | EaAbsW | EaAbsL
                   : EaInd | EaPostInc | EaDisp | EaIndex | EaAbsW | EaAbsL | EaPcDisp | EaPcIndex;
    if (!m68kEaAllowed(eaMode(w), eaReg(w), set) || !eaText(S.opA, w, 0))
        return;
    char name[16];
    sprintf(name, "%s%s", prefix, save ? "SAVE" : "RESTORE");
    printInsnLine(M68K_OPS(1), name, S.opA);
    S.valid = 1;
}

void decodeLineF(uint16_t w)
{
    int cp = w >> 9 & 7, type = w >> 6 & 7;
    if (cp > 1)
        return;
    if (cp == 0) {
        // Without pmmu set, only the general type is decoded, and only above level 15; the
        // conditional, save and restore forms are refused.
        if (!S.pmmu) {
            if (S.cpuLevel > 15 && type == 0)
                decodeMmuGeneral(w);
            return;
        }
    } else if (!S.fpu) {
        return;
    }
    const CoprocessorRow &row = coprocessors[cp];
    S.fpuDataSize = 0;
    switch (type) {
    case 0:
        if (cp == 1) {
            // Set before decoding: a PC-relative operand marks its data by it.
            uint16_t before = S.flags;
            S.flags |= M68kFpuGeneral;
            decodeFpuGeneral(w);
            // A refused word must not keep the flag, because decodeM68kInsn may still accept it as
            // a named trap.
            if (!S.valid)
                S.flags = before;
        } else {
            decodeMmuGeneral(w);
        }
        return;
    case 1:
        if (eaMode(w) == 7)
            return decodeCpTrapcc(row, w);
        if (eaMode(w) == 1)
            return decodeCpDbcc(row, w);
        return decodeCpScc(row, w);
    case 2: case 3:
        return decodeCpBranch(row, w);
    case 4:
        return decodeCpSaveRestore(row.prefix, w, true);
    case 5:
        return decodeCpSaveRestore(row.prefix, w, false);
    }
}
