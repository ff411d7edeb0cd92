// Decoders of the integer instruction lines 0 to 14. Each tests the fields of
// the word, reads its extension words, formats the operands into the shared
// buffers, prints one line and sets the valid flag.
#include <cstdio>
#include <cstring>

#include "processors/m68k/M68kDisassembler.h"

// Turns one instruction word into a printed line by testing bit patterns from the most specific to
// the most general, so the order of the tests is part of the decoding. Extension words are
// consumed in stream order, which fixes the order of the readExtension and eaText calls. A decoder
// rejects a word by returning without accept, sometimes after its line is printed, so S.valid and
// not the output tells success; it must be clear beforehand. decodeBranch differs and reports
// through its return value. Flow instructions also set bits in S.flags, which the whole-file
// passes evaluate.
#define S m68kState

// The low six bits hold the effective address: mode in bits 3-5, register in bits 0-2. For mode 7
// the register field selects the kind of address instead.
static int eaMode(uint16_t w) { return w >> 3 & 7; }
static int eaReg(uint16_t w) { return w & 7; }
static int sizeField(uint16_t w) { return w >> 6 & 3; }
static int reg2(uint16_t w) { return w >> 9 & 7; }

// The suffix flag of a size field value 0, 1 or 2.
static uint32_t sizeFlag(int size)
{
    // A size of 3 would come out as long, so callers sort that value out first.
    return size == 0 ? M68kSizeB : size == 1 ? M68kSizeW : M68kSizeL;
}

// Besides formatting, this reads the extension words of the operand, so it must come after the
// reads of words that precede them.
static bool eaText(char *buffer, uint16_t w, int size)
{
    return formatEffectiveAddress(buffer, eaReg(w), eaMode(w), size) == 0;
}

static void dataReg(char *buffer, int n) { sprintf(buffer, "D%d", n & 7); }
static void addrReg(char *buffer, int n) { sprintf(buffer, "%2.2s", addressRegisterName(n)); }

static void accept() { S.valid = 1; }

// ORI, ANDI and EORI to CCR or SR.
static void immediateToStatus(uint16_t w, const char *name)
{
    int error;
    long v = readExtension(1, error);
    if (error)
        return;
    // The two forms differ in the low byte: 0x3C is the byte form for CCR, 0x7C the word form for
    // SR.
    bool ccr = (w & 0xFF) == 0x3C;
    formatDisplacement(S.opA, ccr ? signExtendValue(v & 0xFF, 8) : v);
    printInsnLine((ccr ? M68kSizeB : M68kSizeW) | M68K_OPS(2) | M68K_HASH(1), name, S.opA,
                  ccr ? "CCR" : "SR");
    // The reserved upper byte of the CCR form is tested after the line.
    if (ccr && (v & 0xFF00))
        return;
    accept();
}

static void immediate(uint16_t w, const char *name, bool pcAllowed)
{
    int size = sizeField(w);
    // PC-relative operands are allowed for CMPI alone, which reads its operand without writing it.
    int set = EaDataAlt | (pcAllowed ? EaPcDisp | EaPcIndex : 0);
    if (size == 3 || !m68kEaAllowed(eaMode(w), eaReg(w), set))
        return;
    int error;
    // The immediate comes before the address words: 0x0679, ADDI.W to an absolute long address,
    // has one immediate word and then two address words.
    long v = readExtension(size, error);
    if (error)
        return;
    formatDisplacement(S.opA, v);
    if (!eaText(S.opB, w, size))
        return;
    printInsnLine(sizeFlag(size) | M68K_OPS(2) | M68K_HASH(1), name, S.opA, S.opB);
    accept();
}

static const char *const bitNames[4] = {"BTST", "BCHG", "BCLR", "BSET"};

static void bitOperation(uint16_t w, bool dynamic)
{
    int op = sizeField(w);
    // BTST does not write its operand, so it also accepts PC-relative addresses and, with the bit
    // number in a register, an immediate. The other three need an alterable operand.
    int set = EaDataAlt | (op == 0 ? EaPcDisp | EaPcIndex | (dynamic ? EaImm : 0) : 0);
    if (!m68kEaAllowed(eaMode(w), eaReg(w), set))
        return;
    bool dn = eaMode(w) == 0;
    // Bit operations work on 32 bits in a data register and on a byte in memory, which sets both
    // the suffix and the operand size.
    uint32_t flags = (dn ? M68kSizeL : M68kSizeB) | M68K_OPS(2);
    if (dynamic) {
        dataReg(S.opA, reg2(w));
    } else {
        int error;
        long v = readExtension(1, error);
        if (error || (v & 0xFF00))
            return;
        // In memory the bit number counts modulo 8, so 11 is printed as 3. For a data register the
        // number is printed as encoded.
        formatDisplacement(S.opA, dn ? v & 0xFFFF : v & 7);
        flags |= M68K_HASH(1);
    }
    if (!eaText(S.opB, w, dn ? 2 : 0))
        return;
    printInsnLine(flags, bitNames[op], S.opA, S.opB);
    accept();
}

static void movep(uint16_t w)
{
    int error;
    long d = readExtension(1, error);
    if (error)
        return;
    dataReg(S.opA, reg2(w));
    int n = formatDisplacement(S.opB, d);
    sprintf(S.opB + n, "(%2.2s)", addressRegisterName(eaReg(w)));
    uint32_t flags = (w & 0x40 ? M68kSizeL : M68kSizeW) | M68K_OPS(2);
    // Bit 7 gives the direction: set, the data register is the source; clear, memory is.
    if (w & 0x80)
        printInsnLine(flags, "MOVEP", S.opA, S.opB);
    else
        printInsnLine(flags, "MOVEP", S.opB, S.opA);
    accept();
}

// Reads the register field in the top four bits of an extension word: bit 15 selects an address
// register, bits 12-14 its number. 0x9000 gives A1.
static void registerOfExtension(char *buffer, long ext)
{
    if (ext & 0x8000)
        addrReg(buffer, ext >> 12 & 7);
    else
        dataReg(buffer, ext >> 12 & 7);
}

static void cmp2chk2(uint16_t w)
{
    // The size sits in bits 9-10 here, because bits 6-7 are both set and identify the instruction.
    int size = w >> 9 & 3;
    if (size == 3 || !m68kEaAllowed(eaMode(w), eaReg(w), EaControl))
        return;
    int error;
    long ext = readExtension(1, error);
    if (error || !eaText(S.opA, w, size))
        return;
    registerOfExtension(S.opB, ext);
    printInsnLine(sizeFlag(size) | M68K_OPS(2), ext & 0x800 ? "CHK2" : "CMP2", S.opA, S.opB);
    // Bit 11 chose the name; the eleven bits below it must be zero, which is tested after the line
    // is printed.
    if (ext & 0x7FF)
        return;
    accept();
}

void decodeCas(uint16_t w)
{
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaMemAlt))
        return;
    int error;
    long ext = readExtension(1, error);
    if (error)
        return;
    int code = w >> 9 & 3;
    // CAS has its own size code: 1 is byte, 2 word and 3 long. decodeLine0 passes on no word with
    // code 0.
    int size = code == 1 ? 0 : code == 3 ? 2 : 1;
    if (!eaText(S.opC, w, size))
        return;
    // The compare register is in bits 0-2 and the update register in bits 6-8: 0x0042 gives D2,D1.
    // The other bits must be zero.
    dataReg(S.opA, ext & 7);
    dataReg(S.opB, ext >> 6 & 7);
    printInsnLine(sizeFlag(size) | M68K_OPS(3), "CAS", S.opA, S.opB, S.opC);
    if (ext & 0xFE38)
        return;
    accept();
}

static void cas2(uint16_t w)
{
    int error;
    long a = readExtension(1, error);
    // The second word is read only if the first succeeded, so the first error is not overwritten.
    long b = error ? 0 : readExtension(1, error);
    if (error)
        return;
    sprintf(S.opA, "D%ld:D%ld", a & 7, b & 7);
    sprintf(S.opB, "D%ld:D%ld", a >> 6 & 7, b >> 6 & 7);
    char first[8], second[8];
    registerOfExtension(first, a);
    registerOfExtension(second, b);
    sprintf(S.opC, "%s:%s", first, second);
    printInsnLine((w & 0x200 ? M68kSizeL : M68kSizeW) | M68K_OPS(3), "CAS2", S.opA, S.opB, S.opC);
    accept();
}

static void moves(uint16_t w)
{
    int size = sizeField(w);
    if (S.cpuLevel <= 3 || size == 3 || !m68kEaAllowed(eaMode(w), eaReg(w), EaMemAlt))
        return;
    int error;
    long ext = readExtension(1, error);
    if (error || !eaText(S.opA, w, size))
        return;
    registerOfExtension(S.opB, ext);
    uint32_t flags = sizeFlag(size) | M68K_OPS(2);
    // Bit 11 set means that the register is written to memory; clear, it is loaded from there.
    if (ext & 0x800)
        printInsnLine(flags, "MOVES", S.opB, S.opA);
    else
        printInsnLine(flags, "MOVES", S.opA, S.opB);
    if (ext & 0x7FF)
        return;
    accept();
}

void decodeLine0(uint16_t w)
{
    int c = w & 0xFF00;
    // The CCR and SR words look like an immediate destination, which the general form rejects, so
    // they are matched as whole words first.
    if (w == 0x003C || w == 0x007C)
        return immediateToStatus(w, "ORI");
    if (c == 0x0600)
        return immediate(w, "ADDI", false);
    // Size field 3 is no valid ORI, ANDI or SUBI. These words are CMP2 and CHK2 and must be taken
    // out before the tests on the upper byte.
    if ((w & 0xF9C0) == 0x00C0) {
        if (S.cpuLevel > 7)
            cmp2chk2(w);
        return;
    }
    if (c == 0)
        return immediate(w, "ORI", false);
    if (w == 0x023C || w == 0x027C)
        return immediateToStatus(w, "ANDI");
    if (c == 0x0200)
        return immediate(w, "ANDI", false);
    if (c == 0x0400)
        return immediate(w, "SUBI", false);
    // MOVEP shares bit 8 with the register bit operations and uses address-register mode, which
    // those do not allow, so it is tested first.
    if ((w & 0x0138) == 0x0108)
        return movep(w);
    if (w & 0x100)
        return bitOperation(w, true);
    if (c == 0x0800)
        return bitOperation(w, false);
    // 0x0CFC and 0x0EFC also match the CAS pattern below, with a mode that decodeCas refuses, so
    // CAS2 has to come first.
    if ((w & 0xFDFF) == 0x0CFC) {
        if (S.cpuLevel > 7)
            cas2(w);
        return;
    }
    // CAS.B/.W/.L: the size field 1-3 over a memory operand, with a word of
    // registers after it (glibc's atomics use it throughout).
    if ((w & 0xF9C0) == 0x08C0 && (w & 0x0600)) {
        // These words share their upper byte with EORI, CMPI or MOVES but have size field 3, so
        // they must be caught before those tests.
        if (S.cpuLevel > 7)
            decodeCas(w);
        return;
    }
    if (w == 0x0A3C || w == 0x0A7C)
        return immediateToStatus(w, "EORI");
    if (c == 0x0A00)
        return immediate(w, "EORI", false);
    if (c == 0x0C00)
        return immediate(w, "CMPI", true);
    if (reg2(w) == 7)
        moves(w);
}

void decodeMove(uint16_t w, int size)
{
    // The destination has its fields swapped, with the register above the mode. 0x2F08 gives mode
    // 4 and register 7, with A0 as source: MOVE.L A0,-(A7).
    int dstMode = w >> 6 & 7, dstReg = reg2(w);
    // Mode 1 is MOVEA, which has no byte form. For the other modes, a byte may not be read from an
    // address register either.
    if (dstMode == 1) {
        if (size == 0)
            return;
    } else {
        if (size == 0 && eaMode(w) == 1)
            return;
        if (!m68kEaAllowed(dstMode, dstReg, EaDataAlt))
            return;
    }
    // The source goes first since its extension words precede those of the destination.
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaAll) || !eaText(S.opA, w, size))
        return;
    if (dstMode == 1)
        addrReg(S.opB, dstReg);
    else if (formatEffectiveAddress(S.opB, dstReg, dstMode, size) != 0)
        return;
    printInsnLine(sizeFlag(size) | M68K_OPS(2), dstMode == 1 ? "MOVEA" : "MOVE", S.opA, S.opB);
    accept();
}

// One operand of `set`, optionally with the size suffix of the size field.
static void singleOperand(uint16_t w, const char *name, int set, int size, bool suffix)
{
    if (!m68kEaAllowed(eaMode(w), eaReg(w), set) || !eaText(S.opA, w, size))
        return;
    printInsnLine((suffix ? sizeFlag(size) : 0) | M68K_OPS(1), name, S.opA);
    accept();
}

static void sizedSingle(uint16_t w, const char *name)
{
    singleOperand(w, name, EaDataAlt, sizeField(w), true);
}

static void moveStatus(uint16_t w, const char *reg, bool toStatus)
{
    // The operand is read before its mode is tested.
    if (!eaText(S.opA, w, 1))
        return;
    // Writing a status register may read an immediate or PC-relative operand; storing one needs a
    // destination that can be altered.
    if (!m68kEaAllowed(eaMode(w), eaReg(w), toStatus ? EaData : EaDataAlt))
        return;
    if (toStatus)
        printInsnLine(M68kSizeW | M68K_OPS(2), "MOVE", S.opA, reg);
    else
        printInsnLine(M68kSizeW | M68K_OPS(2), "MOVE", reg, S.opA);
    accept();
}

static void link(uint16_t w, int kind)
{
    int error;
    long d = readExtension(kind, error);
    if (error)
        return;
    addrReg(S.opA, eaReg(w));
    sprintf(S.opB, "%ld", d);
    printInsnLine(M68K_OPS(2) | M68K_HASH(2), "LINK", S.opA, S.opB);
    // The whole-file passes treat a LINK as a likely function start, and this flag is what they
    // look for.
    S.flags |= M68kLink;
    accept();
}

static void movem(uint16_t w, bool toMemory)
{
    // Storing allows predecrement but not postincrement, and loading the reverse. PC-relative
    // addresses are possible for loading only.
    int set = toMemory ? EaInd | EaPreDec | EaDisp | EaIndex | EaAbsW | EaAbsL
                       : EaControl | EaPostInc;
    if (!m68kEaAllowed(eaMode(w), eaReg(w), set))
        return;
    int error;
    // The register mask precedes the address words, so it is read before the operand is formatted.
    long mask = readExtension(1, error) & 0xFFFF;
    if (error)
        return;
    int size = w & 0x40 ? 2 : 1;
    if (!eaText(S.opA, w, size))
        return;
    // In predecrement mode the mask is stored backwards, with D0 in bit 15 and A7 in bit 0.
    // Reversing it gives the D0-first order the formatter is used with: 0x8000 becomes 0x0001, D0.
    if (eaMode(w) == 4)
        mask = reverseRegisterMask((int)mask, 16);
    char *p = formatRegisterList(S.opB, mask & 0xFF, "D", 0);
    // The address registers are appended behind the data registers, with a separator only if some
    // data register was written. An empty mask is shown as 0.
    formatRegisterList(p, mask >> 8 & 0xFF, "A", p != S.opB);
    if (!mask)
        strcpy(S.opB, "0");
    uint32_t flags = (size == 2 ? M68kSizeL : M68kSizeW) | M68K_OPS(2);
    if (toMemory)
        printInsnLine(flags, "MOVEM", S.opB, S.opA);
    else
        printInsnLine(flags, "MOVEM", S.opA, S.opB);
    accept();
}

static void longMulDiv(uint16_t w, bool divide)
{
    if (S.cpuLevel <= 7 || !m68kEaAllowed(eaMode(w), eaReg(w), EaData))
        return;
    int error;
    long ext = readExtension(1, error);
    // Bit 15 and bits 3-9 are reserved and must be zero. Bit 11 means signed, bit 10 the 64-bit
    // form, bits 12-14 the low register and bits 0-2 the high one.
    if (error || (ext & 0x83F8))
        return;
    if (!eaText(S.opA, w, 2))
        return;
    int dl = ext >> 12 & 7, dh = ext & 7;
    bool wide = ext & 0x400;
    char name[8];
    sprintf(name, "%s%s", divide ? "DIV" : "MUL", ext & 0x800 ? "S" : "U");
    // A division with equal registers yields just a quotient. With different registers both are
    // named, and the form with a 32-bit dividend gets an L: 0x1002 gives DIVUL with D2:D1.
    if (!divide || dl == dh) {
        if (dh != dl || wide)
            sprintf(S.opB, "D%d:D%d", dh, dl);
        else
            dataReg(S.opB, dl);
    } else {
        if (!wide)
            strcat(name, "L");
        sprintf(S.opB, "D%d:D%d", dh, dl);
    }
    printInsnLine(M68kSizeL | M68K_OPS(2), name, S.opA, S.opB);
    accept();
}

static void fixedWithWord(const char *name)
{
    int error;
    long v = readExtension(1, error);
    if (error)
        return;
    sprintf(S.opA, "%ld", v);
    printInsnLine(M68K_OPS(1) | M68K_HASH(1), name, S.opA);
    accept();
}

static void fixed(const char *name, uint16_t flags)
{
    printInsnLine(0, name);
    // The flow flags let the whole-file passes see where execution does not continue with the next
    // instruction.
    S.flags |= flags;
    accept();
}

static void movec(uint16_t w)
{
    static const struct {
        int code;
        const char *name;
    } controls[] = {{0x000, "SFC"}, {0x001, "DFC"}, {0x002, "CACR"}, {0x800, "USP"},
                    {0x801, "VBR"}, {0x802, "CAAR"}, {0x803, "MSP"}, {0x804, "ISP"}};
    int error;
    long ext = readExtension(1, error);
    if (error)
        return;
    const char *control = nullptr;
    // The low twelve bits select the control register. A code missing from the table rejects the
    // word before anything is printed.
    for (const auto &row : controls)
        if (row.code == (ext & 0xFFF))
            control = row.name;
    if (!control)
        return;
    registerOfExtension(S.opA, ext);
    // Bit 0 gives the direction: 0x4E7B writes the control register and 0x4E7A reads it.
    if (w & 1)
        printInsnLine(M68K_OPS(2), "MOVEC", S.opA, control);
    else
        printInsnLine(M68K_OPS(2), "MOVEC", control, S.opA);
    accept();
}

static void line4E(uint16_t w)
{
    int group = w >> 4 & 0xF;
    switch (group) {
    case 4:
        sprintf(S.opA, "%d", w & 0xF);
        printInsnLine(M68K_OPS(1) | M68K_HASH(1), "TRAP", S.opA);
        return accept();
    case 5:
        if (w & 8) {
            addrReg(S.opA, eaReg(w));
            printInsnLine(M68K_OPS(1), "UNLK", S.opA);
            S.flags |= M68kUnlk;
            return accept();
        }
        return link(w, 1);
    case 6:
        addrReg(S.opA, eaReg(w));
        // Bit 3 set copies USP to the address register, clear the other way round.
        if (w & 8)
            printInsnLine(M68kSizeL | M68K_OPS(2), "MOVE", "USP", S.opA);
        else
            printInsnLine(M68kSizeL | M68K_OPS(2), "MOVE", S.opA, "USP");
        return accept();
    case 7:
        if (w & 8) {
            if ((w & 0xE) == 0xA && S.cpuLevel > 3)
                movec(w);
            return;
        }
        switch (w & 0xF) {
        case 0: return fixed("RESET", 0);
        case 1: return fixed("NOP", 0);
        case 2: return fixedWithWord("STOP");
        case 3: return fixed("RTE", M68kReturn);
        case 4:
            if (S.cpuLevel > 3) {
                fixedWithWord("RTD");
                // fixedWithWord may fail to read its word, so the return flag is added only to an
                // accepted RTD.
                if (S.valid)
                    S.flags |= M68kReturn;
            }
            return;
        case 5: return fixed("RTS", M68kReturn);
        case 6: return fixed("TRAPV", 0);
        case 7: return fixed("RTR", M68kReturn);
        }
        return;
    }
    // Only 0x4E80-0x4EFF are JSR and JMP; lower words of this group are
    // not instructions.
    if (!(w & 0x80))
        return;
    bool jmp = w & 0x40;
    // Tells the address formatter that the operand is a jump destination and not data. It is
    // cleared right after, so later operands are not affected.
    S.jmpJsr = 1;
    singleOperand(w, jmp ? "JMP" : "JSR", EaControl, 2, false);
    S.jmpJsr = 0;
    if (S.valid)
        S.flags |= jmp ? M68kJmp : M68kJsr;
}

void decodeLine4(uint16_t w)
{
    int size = sizeField(w);
    // Above level 7, opmodes 4 and 6 are both CHK, the long and the word form. Lower levels have
    // just opmode 6.
    bool chk = S.cpuLevel > 7 ? (w & 0x140) == 0x100 : (w >> 6 & 7) == 6;
    if (chk) {
        if (!m68kEaAllowed(eaMode(w), eaReg(w), EaData) || !eaText(S.opA, w, 1))
            return;
        dataReg(S.opB, reg2(w));
        printInsnLine(M68K_OPS(2), "CHK", S.opA, S.opB);
        return accept();
    }
    // Matches 0x49C0-0x49C7. These words also fit the LEA pattern with a data register, which LEA
    // refuses, so the test has to come before it.
    if ((w >> 3 & 0x1FF) == 0x138) {
        if (S.cpuLevel > 7) {
            dataReg(S.opA, eaReg(w));
            printInsnLine(M68kSizeL | M68K_OPS(1), "EXTB", S.opA);
            accept();
        }
        return;
    }
    if ((w >> 6 & 7) == 7) {
        if (!m68kEaAllowed(eaMode(w), eaReg(w), EaControl) || !eaText(S.opA, w, 2))
            return;
        addrReg(S.opB, reg2(w));
        printInsnLine(M68K_OPS(2), "LEA", S.opA, S.opB);
        return accept();
    }
    // Bits 8-11 choose the instruction. The odd values are used up by the tests above or match no
    // case, which leaves the word rejected.
    switch (w >> 8 & 0xF) {
    case 0:
        return size == 3 ? moveStatus(w, "SR", false) : sizedSingle(w, "NEGX");
    case 2:
        if (size == 3) {
            if (S.cpuLevel > 3)
                moveStatus(w, "CCR", false);
            return;
        }
        return sizedSingle(w, "CLR");
    case 4:
        return size == 3 ? moveStatus(w, "CCR", true) : sizedSingle(w, "NEG");
    case 6:
        return size == 3 ? moveStatus(w, "SR", true) : sizedSingle(w, "NOT");
    case 8: {
        int low = w & 0xFF;
        // The special forms in this group use register modes that NBCD, PEA and MOVEM cannot take:
        // 0x4808 is LINK with a long displacement, 0x4840 SWAP, 0x4848 BKPT and 0x4880 EXT. Each
        // must be tested before the general instruction sharing its size field.
        if ((low & 0xF8) == 0x08)
            return link(w, 2);
        if (size == 0)
            return singleOperand(w, "NBCD", EaDataAlt, 0, false);
        if ((low & 0xF8) == 0x40) {
            dataReg(S.opA, eaReg(w));
            printInsnLine(M68K_OPS(1), "SWAP", S.opA);
            return accept();
        }
        if ((low & 0xF8) == 0x48) {
            if (S.cpuLevel > 3) {
                sprintf(S.opA, "%d", w & 7);
                printInsnLine(M68K_OPS(1) | M68K_HASH(1), "BKPT", S.opA);
                accept();
            }
            return;
        }
        if (size == 1)
            return singleOperand(w, "PEA", EaControl, 2, false);
        if ((low & 0xB8) == 0x80) {
            dataReg(S.opA, eaReg(w));
            printInsnLine((size == 2 ? M68kSizeW : M68kSizeL) | M68K_OPS(1), "EXT", S.opA);
            return accept();
        }
        return movem(w, true);
    }
    case 0xA:
        // This word would otherwise read as TAS with an immediate operand, so it is matched first.
        if (w == 0x4AFC)
            return fixed("ILLEGAL", 0);
        if (size == 3)
            return singleOperand(w, "TAS", EaDataAlt, 0, false);
        // A byte TST accepts neither an address register nor an immediate, while the word and long
        // forms take every mode.
        return singleOperand(w, "TST", size == 0 ? EaDataAlt | EaPcDisp | EaPcIndex : EaAll, size,
                             true);
    case 0xC:
        // Size fields 2 and 3 are the word and long MOVEM from memory; 0 is the long
        // multiplication and 1 the long division.
        if (size >= 2)
            return movem(w, false);
        return longMulDiv(w, size == 1);
    case 0xE:
        return line4E(w);
    }
}

void decodeLine5(uint16_t w)
{
    int size = sizeField(w);
    if (size != 3) {
        if (!m68kEaAllowed(eaMode(w), eaReg(w), EaAlterable) || (size == 0 && eaMode(w) == 1))
            return;
        if (!eaText(S.opB, w, size))
            return;
        // The three-bit count cannot express 8 directly, so 0 stands for it: 0x5088 is ADDQ.L
        // #8,A0.
        sprintf(S.opA, "%d", reg2(w) ? reg2(w) : 8);
        printInsnLine(sizeFlag(size) | M68K_OPS(2) | M68K_HASH(1), w & 0x100 ? "SUBQ" : "ADDQ",
                      S.opA, S.opB);
        return accept();
    }
    int cond = w >> 8 & 0xF;
    char name[8];
    // Size field 3 with an address-register mode is DBcc, since Scc cannot write to an address
    // register.
    if (eaMode(w) == 1) {
        int error;
        long d = readExtension(1, error);
        if (error)
            return;
        sprintf(name, "DB%s", cond == 1 ? "RA" : m68kConditionNames[cond]);
        dataReg(S.opA, eaReg(w));
        // The range check is off, so the result needs no test and a target outside the range does
        // not reject a DBcc.
        formatBranchTarget(S.opB, d, false, false);
        printInsnLine(M68K_OPS(2), name, S.opA, S.opB);
        S.flags |= M68kDbcc;
        return accept();
    }
    // Mode 7 with registers 2 to 4 is no writable address, which leaves these words to TRAPcc: 2
    // carries a word operand, 3 a long one and 4 none.
    if (eaMode(w) == 7 && eaReg(w) >= 2 && eaReg(w) <= 4) {
        if (S.cpuLevel <= 7)
            return;
        sprintf(name, "TRAP%s", m68kConditionNames[cond]);
        if (eaReg(w) == 4) {
            printInsnLine(0, name);
            return accept();
        }
        int error;
        long v = readExtension(eaReg(w) == 2 ? 1 : 2, error);
        if (error)
            return;
        sprintf(S.opA, "%ld", v);
        printInsnLine((eaReg(w) == 2 ? M68kSizeW : M68kSizeL) | M68K_OPS(1) | M68K_HASH(1), name,
                      S.opA);
        return accept();
    }
    sprintf(name, "S%s", m68kConditionNames[cond]);
    singleOperand(w, name, EaDataAlt, 0, false);
}

int decodeBranch(uint16_t w)
{
    long d = signExtendValue(w & 0xFF, 8);
    int error = 0;
    // A displacement byte of 0 means that a word follows, as in 0x6000. Above level 7, 0xFF means
    // that a long follows; at lower levels it is just the displacement -1.
    if (d == 0)
        d = readExtension(1, error);
    else if (d == -1 && S.cpuLevel > 7)
        d = readExtension(2, error);
    if (error)
        return 0;
    int cond = w >> 8 & 0xF;
    // The range check can reject the branch, and this happens before the line is printed or a flag
    // is set.
    if (!formatBranchTarget(S.opA, d, true, true))
        return 0;
    char name[8];
    uint16_t flag = cond == 0 ? M68kBra : cond == 1 ? M68kBsr : M68kBcc;
    if (cond == 0)
        strcpy(name, "BRA");
    else if (cond == 1)
        strcpy(name, "BSR");
    else
        sprintf(name, "B%s", m68kConditionNames[cond]);
    printInsnLine(M68K_OPS(1), name, S.opA);
    S.flags |= flag;
    return 1;
}

void decodeMoveq(uint16_t w)
{
    // Bit 8 must be clear. The low byte is signed: 0x72FF is MOVEQ #-1,D1.
    if (w & 0x100)
        return;
    sprintf(S.opA, "%ld", signExtendValue(w & 0xFF, 8));
    dataReg(S.opB, reg2(w));
    printInsnLine(M68K_OPS(2) | M68K_HASH(1), "MOVEQ", S.opA, S.opB);
    accept();
}

// ABCD, SBCD, ADDX, SUBX and CMPM: register pairs or memory pairs.
static void registerPair(uint16_t w, const char *name, bool suffix, bool postIncrement)
{
    int size = sizeField(w);
    // Bit 3 selects the memory form. CMPM steps its addresses upwards, the other instructions
    // downwards.
    if (w & 8) {
        const char *form = postIncrement ? "(%2.2s)+" : "-(%2.2s)";
        sprintf(S.opA, form, addressRegisterName(eaReg(w)));
        sprintf(S.opB, form, addressRegisterName(reg2(w)));
    } else {
        dataReg(S.opA, eaReg(w));
        dataReg(S.opB, reg2(w));
    }
    printInsnLine((suffix ? sizeFlag(size) : 0) | M68K_OPS(2), name, S.opA, S.opB);
    accept();
}

static void packUnpack(uint16_t w, const char *name)
{
    int error;
    long adjust = readExtension(1, error);
    if (error)
        return;
    if (w & 8) {
        sprintf(S.opA, "-(%2.2s)", addressRegisterName(eaReg(w)));
        sprintf(S.opB, "-(%2.2s)", addressRegisterName(reg2(w)));
    } else {
        dataReg(S.opA, eaReg(w));
        dataReg(S.opB, reg2(w));
    }
    formatDisplacement(S.opC, adjust);
    // The adjustment word is the third operand, hence the "#" flag for operand 3.
    printInsnLine(M68K_OPS(3) | M68K_HASH(3), name, S.opA, S.opB, S.opC);
    accept();
}

static void wordMulDiv(uint16_t w, const char *name)
{
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaData) || !eaText(S.opA, w, 1))
        return;
    dataReg(S.opB, reg2(w));
    printInsnLine(M68kSizeW | M68K_OPS(2), name, S.opA, S.opB);
    accept();
}

static void addressArithmetic(uint16_t w, const char *name)
{
    // Bit 8 selects long over word; a byte form does not exist. The source may be any mode,
    // address registers and immediates included.
    int size = w & 0x100 ? 2 : 1;
    if (!m68kEaAllowed(eaMode(w), eaReg(w), EaAll) || !eaText(S.opA, w, size))
        return;
    addrReg(S.opB, reg2(w));
    printInsnLine((size == 2 ? M68kSizeL : M68kSizeW) | M68K_OPS(2), name, S.opA, S.opB);
    accept();
}

// OR, SUB, CMP, EOR, AND and ADD between a data register and an EA.
static void generic(uint16_t w, const char *name, bool logical)
{
    int size = sizeField(w);
    int set;
    // With bit 8 set the result goes to the effective address. Only EOR may then name a data
    // register, as the others use those encodings for different instructions. The name is compared
    // here, so a changed mnemonic would change the decoding.
    if (w & 0x100)
        set = strcmp(name, "EOR") == 0 ? EaDataAlt : EaMemAlt;
    else
        set = logical ? EaData : (size == 0 ? EaData : EaAll);
    if (!m68kEaAllowed(eaMode(w), eaReg(w), set) || !eaText(S.opA, w, size))
        return;
    dataReg(S.opB, reg2(w));
    uint32_t flags = sizeFlag(size) | M68K_OPS(2);
    if (w & 0x100)
        printInsnLine(flags, name, S.opB, S.opA);
    else
        printInsnLine(flags, name, S.opA, S.opB);
    accept();
}

void decodeLine8(uint16_t w)
{
    int kind = w & 0x1F0;
    // Bit 8 set with mode 0 or 1 is no valid OR destination, so these words belong to the pair
    // instructions. They must be tested before generic.
    if (kind == 0x100)
        return registerPair(w, "SBCD", false, false);
    if (kind == 0x140)
        return packUnpack(w, "PACK");
    if (kind == 0x180)
        return packUnpack(w, "UNPK");
    if (sizeField(w) == 3)
        return wordMulDiv(w, w & 0x100 ? "DIVS" : "DIVU");
    generic(w, "OR", true);
}

void decodeLine9(uint16_t w)
{
    // The SUBX test below ignores the size field, so size 3 has to be taken out first or SUBA.L
    // with a register source would match it.
    if (sizeField(w) == 3)
        return addressArithmetic(w, "SUBA");
    if ((w & 0x130) == 0x100)
        return registerPair(w, "SUBX", true, false);
    generic(w, "SUB", false);
}

void decodeLineB(uint16_t w)
{
    if (sizeField(w) == 3)
        return addressArithmetic(w, "CMPA");
    if (!(w & 0x100))
        return generic(w, "CMP", false);
    // Mode 1 with bit 8 set would be EOR into an address register, which does not exist; the
    // encoding is CMPM.
    if (eaMode(w) == 1)
        return registerPair(w, "CMPM", true, true);
    generic(w, "EOR", true);
}

void decodeLineC(uint16_t w)
{
    if (sizeField(w) == 3)
        return wordMulDiv(w, w & 0x100 ? "MULS" : "MULU");
    if ((w & 0x1F0) == 0x100)
        return registerPair(w, "ABCD", false, false);
    int exg = w & 0x1F8;
    // The three forms exchange two data registers, two address registers, or a data and an address
    // register: 0xC18A is EXG D0,A2.
    if (exg == 0x140 || exg == 0x148 || exg == 0x188) {
        if (exg == 0x148)
            addrReg(S.opA, reg2(w));
        else
            dataReg(S.opA, reg2(w));
        if (exg == 0x140)
            dataReg(S.opB, eaReg(w));
        else
            addrReg(S.opB, eaReg(w));
        printInsnLine(M68K_OPS(2), "EXG", S.opA, S.opB);
        return accept();
    }
    generic(w, "AND", true);
}

void decodeLineD(uint16_t w)
{
    if (sizeField(w) == 3)
        return addressArithmetic(w, "ADDA");
    if ((w & 0x130) == 0x100)
        return registerPair(w, "ADDX", true, false);
    generic(w, "ADD", false);
}

static const char *const shiftNames[4] = {"AS", "LS", "ROX", "RO"};

static void bitField(uint16_t w)
{
    static const char *const names[8] = {"TST", "EXTU", "CHG", "EXTS", "CLR", "FFO", "SET", "INS"};
    int index = w >> 8 & 7;
    bool withRegister = index & 1;
    // BFCHG, BFCLR, BFSET and BFINS change the field and exclude PC-relative addresses; the others
    // just read it. A data register is allowed for all of them by the next test.
    int set = index == 2 || index == 4 || index == 6 || index == 7 ? EaControlAlt : EaControl;
    if (S.cpuLevel <= 7 || !(eaMode(w) == 0 || m68kEaAllowed(eaMode(w), eaReg(w), set)))
        return;
    int error;
    long ext = readExtension(1, error);
    // Bit 15 must be zero. The names with an odd index keep a register in bits 12-14; for the
    // others these bits must be zero too.
    if (error || (ext & 0x8000) || (!withRegister && (ext & 0xF000)))
        return;
    if (!eaText(S.opA, w, 2))
        return;
    char *p = S.opA + strlen(S.opA);
    // Bit 11 puts the offset in a register, and bits 9-10 must then be zero. Otherwise bits 6-10
    // are the offset itself: 0x0108 gives {4:8}.
    if (ext & 0x800) {
        if (ext & 0x600)
            return;
        p += sprintf(p, "{D%ld:", ext >> 6 & 7);
    } else {
        p += sprintf(p, "{%ld:", ext >> 6 & 31);
    }
    if (ext & 0x20) {
        if (ext & 0x18)
            return;
        sprintf(p, "D%ld}", ext & 7);
    } else {
        // A width of 32 does not fit in five bits and is encoded as 0.
        sprintf(p, "%ld}", (ext & 31) ? ext & 31 : 32);
    }
    char name[8];
    sprintf(name, "BF%s", names[index]);
    if (withRegister) {
        dataReg(S.opB, ext >> 12 & 7);
        // BFINS names its source register first.
        if (index == 7)
            printInsnLine(M68K_OPS(2), name, S.opB, S.opA);
        else
            printInsnLine(M68K_OPS(2), name, S.opA, S.opB);
    } else {
        printInsnLine(M68K_OPS(1), name, S.opA);
    }
    accept();
}

void decodeLineE(uint16_t w)
{
    // Size field 3 with bit 11 set is the bit-field group; with bit 11 clear it is a memory shift.
    if ((w & 0x8C0) == 0x8C0) {
        bitField(w);
        return;
    }
    int size = sizeField(w);
    char name[8];
    if (size != 3) {
        // Register shifts have the kind in bits 3-4, and bit 5 tells whether the count is in a
        // register. A count of 0 means 8: 0xE148 is LSL.W #8,D0.
        sprintf(name, "%s%c", shiftNames[w >> 3 & 3], w & 0x100 ? 'L' : 'R');
        if (w & 0x20)
            dataReg(S.opA, reg2(w));
        else
            sprintf(S.opA, "#%d", reg2(w) ? reg2(w) : 8);
        dataReg(S.opB, eaReg(w));
        printInsnLine(sizeFlag(size) | M68K_OPS(2), name, S.opA, S.opB);
        return accept();
    }
    if (w & 0x800)
        return;
    // Memory shifts hold the kind in bits 9-10 and work on a word, with no count operand: 0xE2D0
    // is LSR (A0).
    sprintf(name, "%s%c", shiftNames[w >> 9 & 3], w & 0x100 ? 'L' : 'R');
    singleOperand(w, name, EaMemAlt, 1, false);
}

void printUnimplemented()
{
    // Prints the line without calling accept, so the valid flag stays as it was.
    printInsnLine(0, "UNIMPLEMENTED");
}
