/*
 * Turns one 32-bit ARM word into a line of text, in two stages. The decode functions test bit
 * patterns and fill a Decoded record with a mnemonic, a suffix and an operand template; the
 * template interpreter then walks that string and prints each operand from the word's bit fields.
 * Both stages share static state that disassembleArm sets before anything else runs, so only one
 * decode can be in progress at a time. Either stage can declare the word undefined, which replaces
 * whatever text was already written.
 */
#include "processors/arm/ARMDisassembler.h"

#include <cstring>

// Tables of the classic syntax.
static const char conditionPairs[] = "EQNECSCCMIPLVSVCHILSGELTGTLEALNV";
// Indexed by the opcode in bits 21 to 24, so the order is fixed by the encoding.
static const char *const dataOpNames[16] = {"AND", "EOR", "SUB", "RSB", "ADD", "ADC",
                                            "SBC", "RSC", "TST", "TEQ", "CMP", "CMN",
                                            "ORR", "MOV", "BIC", "MVN"};
static const char *const longMultiplyNames[4] = {"UMULL", "UMLAL", "SMULL", "SMLAL"};
static const char *const shiftNames[4] = {"LSL", "LSR", "ASR", "ROR"};
// Four two-letter names, found at even offsets: ED at 0, EA at 2, FD at 4, FA at 6.
// decodeBlockTransfer computes the offset from the direction and indexing bits.
static const char stackModes[] = "EDEAFDFA";
static const char transferPrecisions[] = "SDEP";
// The '*' marks the precision code that arithmetic does not have; the decoders refuse a word that
// selects it. Loads and stores use transferPrecisions, where the same code is P.
static const char operationPrecisions[] = "SDE*";
// The first entry is 0, so the default rounding adds no letter and simply ends the suffix.
static const char roundingLetters[4] = {0, 'P', 'M', 'Z'};
// Names that begin with '*' are unassigned opcodes; decodeCoprocessorOperation tests that first
// character.
static const char *const fpDyadicNames[16] = {"ADF", "MUF", "SUF", "RSF", "DVF", "RDF",
                                              "POW", "RPW", "RMF", "FML", "FDV", "FRD",
                                              "POL", "***", "***", "***"};
static const char *const fpMonadicNames[16] = {"MVF", "MNF", "ABS", "RND", "SQT", "LOG",
                                               "LGN", "EXP", "SIN", "COS", "TAN", "ASN",
                                               "ACS", "ATN", "URD", "NRM"};
static const char *const fpTransferNames[6] = {"FLT", "FIX", "WFS", "RFS", "WFC", "RFC"};
static const char *const fpCompareNames[4] = {"CMF", "CNF", "CMFE", "CNFE"};
static const char hexDigits[] = "0123456789ABCDEF";

// The kinds of transfer whose addressing mode '/' writes.
enum TransferKind { SingleTransfer, HalfTransfer, FpaTransfer, CoprocTransfer };

// The state of the one decode in progress.
static char buffer[128];
static char *outPos;
static uint32_t word;
static uint32_t pc;
static const ArmDisasmOptions *options;
// May be set while operands are being printed, after text has gone out; disassembleArm looks at it
// only once the template is finished.
static bool undefinedWord;
// Must be set by the decoder before a template containing '/' runs, since it tells
// putAddressingMode where the offset lies and how it is scaled.
static TransferKind transferKind;

// The count must stay below 32, as shifting 1u by 32 is undefined; the widest field read here has
// 24 bits.
static uint32_t bits(int low, int count) { return (word >> low) & ((1u << count) - 1); }

static bool bit(int n) { return (word >> n) & 1; }

// Every write stays inside the buffer; a text that would not fit is cut.
static void put(char c)
{
    // The last byte is kept for the NUL that follows every write, so the buffer is a valid string
    // after each character.
    if (outPos < buffer + sizeof buffer - 1)
        *outPos++ = c;
    *outPos = 0;
}

static void putText(const char *text)
{
    while (*text)
        put(*text++);
}

static void putDecimal(uint32_t value)
{
    char digits[12];
    int n = 0;
    // Digits come out lowest first and are printed in reverse. Testing at the end lets 0 still
    // produce one digit.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        put(digits[--n]);
}

static void putHex(uint32_t value, int width)
{
    // Eight digits hold any 32-bit value, so the width passed in must not exceed 8.
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hexDigits[value & 15];
        value >>= 4;
    } while (value);
    while (n < width)
        digits[n++] = '0';
    while (n)
        put(digits[--n]);
}

static void putAddress(uint32_t value)
{
    put('&');
    putHex(value, 8);
}

// The caller must provide at least 10 bytes: '&', eight digits and the NUL. For example 99 gives
// "99", while 100 gives "&64".
char *formatArmNumber(char *out, uint32_t value)
{
    char text[12];
    int n = 0;
    if (value <= 99) {
        if (value >= 10)
            text[n++] = (char)('0' + value / 10);
        text[n++] = (char)('0' + value % 10);
    } else {
        char digits[8];
        int d = 0;
        for (; value; value >>= 4)
            digits[d++] = hexDigits[value & 15];
        text[n++] = '&';
        while (d)
            text[n++] = digits[--d];
    }
    memcpy(out, text, n);
    out[n] = 0;
    return out + n;
}

static void putNumber(uint32_t value)
{
    char text[12];
    formatArmNumber(text, value);
    putText(text);
}

static void putComma()
{
    put(',');
    if (options->flags & ArmBlankAfterComma)
        put(' ');
}

static void putRegister(int number) { putText(options->registerNames[number & 15]); }

static uint32_t rotateRight(uint32_t value, int amount)
{
    // An amount of 0 is handled apart because the left shift would then be by 32, which is
    // undefined.
    amount &= 31;
    return amount ? (value >> amount) | (value << (32 - amount)) : value;
}

// A register operand: Rm, shifted by a register or by an amount.
static void putShiftedRegister()
{
    putRegister(bits(0, 4));
    int type = bits(5, 2);
    if (bit(4)) {
        // Bits 4 and 7 both set do not form a shift. A halfword transfer with a register offset
        // and non-zero bits 8 to 11 arrives here from putAddressingMode and is rejected this way.
        if (bit(7)) {
            undefinedWord = true;
            return;
        }
        putComma();
        putText(shiftNames[type]);
        put(' ');
        putRegister(bits(8, 4));
        return;
    }
    uint32_t amount = bits(7, 5);
    // An amount of 0 has a meaning of its own for each type: LSL #0 is the plain register, ROR #0
    // stands for RRX, and LSR or ASR #0 mean a shift by 32.
    if (amount == 0) {
        if (type == 0)
            return;
        if (type == 3) {
            putText(",RRX");
            return;
        }
        amount = 32;
    }
    putComma();
    putText(shiftNames[type]);
    putText(" #");
    putDecimal(amount);
}

static int powerOfTwoExponent(uint32_t value)
{
    if (value == 0 || (value & (value - 1)))
        return -1;
    int n = 0;
    while (value >>= 1)
        n++;
    return n;
}

// The second operand ('*') of data processing.
static void putSecondOperand()
{
    if (!bit(25)) {
        putShiftedRegister();
        return;
    }
    int rot = 2 * bits(8, 4);
    uint32_t imm = bits(0, 8);
    // With the low two bits clear, a rotation smaller by 2 could encode the same value, so byte
    // and rotation are shown separately to keep the encoding visible. Byte 4 rotated by 30 prints
    // "#&04,30", whereas byte 1 rotated by 28, also 16, prints "#16".
    if (rot && (imm & 3) == 0) {
        putText("#&");
        put(hexDigits[imm >> 4]);
        put(hexDigits[imm & 15]);
        put(',');
        putDecimal(rot);
        return;
    }
    uint32_t value = rotateRight(imm, rot);
    put('#');
    int exponent = powerOfTwoExponent(value);
    // Powers of two above 256 are written as shifts: &1000 becomes "1<<12", while 256 itself stays
    // "&100".
    if (value > 256 && exponent >= 0) {
        putText("1<<");
        putDecimal(exponent);
    } else if ((int32_t)value >= -99 && (int32_t)value <= -1) {
        put('-');
        putNumber((uint32_t) - (int32_t)value);
    } else {
        putNumber(value);
    }
}

// The address an ADR stands for ('.').
static void putAdrAddress()
{
    uint32_t value = rotateRight(bits(0, 8), 2 * bits(8, 4));
    // The pc reads as the instruction's address plus 8. Bit 22 is set in the SUB opcode and clear
    // in ADD, so it gives the direction: an ADD of 16 at &8000 prints &00008018.
    uint32_t base = pc + 8;
    putAddress(bit(22) ? base - value : base + value);
}

// The addressing mode ('/') of single, halfword and coprocessor transfers.
// Returns false when the rest of the template is replaced by what it wrote.
static bool putAddressingMode()
{
    // Remembered so that a pc-relative operand can discard the bracketed text and print the
    // address instead.
    char *start = outPos;
    int rn = bits(16, 4);
    put('[');
    putRegister(rn);
    // Post-indexed forms close the bracket before the offset, pre-indexed ones after it.
    if (!bit(24))
        put(']');
    putComma();

    // The two transfer kinds mark a register offset in opposite ways: halfword transfers by a
    // clear bit 22, single transfers by a set bit 25. Coprocessor transfers have only constant
    // offsets.
    bool registerOffset = transferKind == HalfTransfer ? !bit(22)
                          : transferKind == SingleTransfer ? bit(25)
                                                           : false;
    if (registerOffset) {
        if (!bit(23))
            put('-');
        if (transferKind == HalfTransfer && bits(8, 4) == 0) {
            putRegister(bits(0, 4));
            if (bit(24)) {
                put(']');
                // Writeback is shown as for every other pre-indexed form.
                if (bit(21))
                    put('!');
            }
            return false;
        }
        uint32_t saved = word;
        word &= ~(1u << 25);
        putShiftedRegister();
        word = saved;
        if (bit(24)) {
            put(']');
            if (bit(21))
                put('!');
        }
        return false;
    }

    uint32_t offset;
    if (transferKind == SingleTransfer)
        offset = bits(0, 12);
    else if (transferKind == HalfTransfer)
        offset = bits(0, 4) | bits(8, 4) << 4;
    else
        offset = 4 * bits(0, 8);
    put('#');
    // A subtracted offset of 0 is printed without its sign.
    if (!bit(23) && offset)
        put('-');
    putNumber(offset);

    // Only a pre-indexed access without writeback has a fixed address worth showing. An added
    // offset of 16 at &8000 replaces "[pc,#16]" by &00008018.
    if (rn == 15 && bit(24) && !bit(21)) {
        uint32_t target = bit(23) ? pc + 8 + offset : pc + 8 - offset;
        outPos = start;
        *outPos = 0;
        putAddress(target);
        return true;
    }
    if (bit(24)) {
        put(']');
        if (bit(21))
            put('!');
    } else if (transferKind == FpaTransfer) {
        // A post-indexed floating-point transfer must have the writeback bit; without it the whole
        // word is undefined.
        if (!bit(21))
            undefinedWord = true;
    } else if (transferKind == CoprocTransfer) {
        if (bit(21))
            put('!');
    }
    return true;
}

// The register list of block transfers ('%').
static void putRegisterList()
{
    put('{');
    bool first = true;
    for (int n = 0; n < 16;) {
        if (!bit(n)) {
            n++;
            continue;
        }
        // Finds the end of a run of consecutive registers. Two neighbours are joined by a comma,
        // three or more by a dash: bits 4, 5, 6 and 14 give one run from 4 to 6, then register 14
        // alone.
        int last = n;
        while (last + 1 < 16 && bit(last + 1))
            last++;
        if (!first)
            put(',');
        first = false;
        putRegister(n);
        if (last == n + 1) {
            put(',');
            putRegister(last);
        } else if (last > n + 1) {
            put('-');
            putRegister(last);
        }
        n = last + 1;
    }
    put('}');
    if (bit(22))
        put('^');
}

static void putFloatOperand()
{
    // Bit 3 selects a constant instead of a register. Codes 0 to 5 are their own value, 6 is 0.5
    // and 7 is 10.
    if (!bit(3)) {
        put('f');
        put((char)('0' + bits(0, 3)));
        return;
    }
    put('#');
    uint32_t n = bits(0, 3);
    if (n <= 5)
        put((char)('0' + n));
    else
        putText(n == 6 ? "0.5" : "10");
}

static int fpMultipleCount()
{
    // The register count is split over two separate bits, and 0 stands for four registers.
    int count = bit(15) + 2 * bit(22);
    return count ? count : 4;
}

// Bit positions of the register fields, shared by three runs of template codes: '0' to '4' for ARM
// registers, '5' to '9' for floating-point ones, and bytes 1 to 5 for coprocessor registers. Thus
// '3', '8' and byte 4 all read the field at bit 12.
static const int fieldShifts[5] = {0, 4, 8, 12, 16};

// Characters that are not codes are copied, which is how brackets and names such as CPSR appear.
// Digits and the punctuation handled below therefore cannot be used as literal text in a template.
static void runTemplate(const char *text)
{
    for (; *text; text++) {
        char c = *text;
        switch (c) {
        case '0': case '1': case '2': case '3': case '4':
            putRegister(bits(fieldShifts[c - '0'], 4));
            break;
        case '5': case '6': case '7': case '8': case '9':
            put('f');
            put((char)('0' + bits(fieldShifts[c - '5'], 3)));
            break;
        case 1: case 2: case 3: case 4: case 5:
            put('c');
            putDecimal(bits(fieldShifts[c - 1], 4));
            break;
        case ';':
            put('p');
            putDecimal(bits(8, 4));
            break;
        case ':':
            put((char)('0' + bits(21, 3)));
            break;
        case ')':
            putDecimal(bits(20, 4));
            break;
        case '-':
            // A second opcode of 0 is left out together with its comma.
            if (bits(5, 3)) {
                putComma();
                put((char)('0' + bits(5, 3)));
            }
            break;
        case ',':
            putComma();
            break;
        case '\'':
            if (bit(21))
                put('!');
            break;
        case '(':
            put((char)('0' + fpMultipleCount()));
            break;
        case '%':
            putRegisterList();
            break;
        case '&':
            // The whole word can be multiplied, since the mask removes the condition and opcode
            // bits, and wrapping at 26 bits makes negative offsets work. The word &EAFFFFFE at
            // &8000 gives &00008000, a branch to itself.
            putAddress((pc + 8 + 4 * word) & 0x3FFFFFC);
            break;
        case '$':
            put('&');
            putHex(bits(0, 24), 1);
            break;
        case '*':
            putSecondOperand();
            break;
        case '.':
            putAdrAddress();
            break;
        case '+':
            putFloatOperand();
            break;
        case '/':
            if (!putAddressingMode())
                return;
            break;
        default:
            put(c);
            break;
        }
    }
}

// The mnemonic, suffix and template that one word decodes to.
struct Decoded {
    const char *mnemonic;
    // At most two letters and the NUL. It is kept apart from the mnemonic because the condition is
    // printed between them, as in LDREQB.
    char suffix[4];
    const char *operandTemplate;
};

static void setSuffix(Decoded &d, char a, char b = 0)
{
    d.suffix[0] = a;
    d.suffix[1] = b;
    d.suffix[2] = 0;
}

static bool decodeDataProcessing(Decoded &d)
{
    int opcode = bits(21, 4);
    // ADD or SUB of a constant to the pc without S is shown as ADR with the computed address.
    if ((opcode == 4 || opcode == 2) && bit(25) && !bit(20) && bits(16, 4) == 15) {
        d.mnemonic = "ADR";
        d.operandTemplate = "3,.";
        return true;
    }
    d.mnemonic = dataOpNames[opcode];
    if (opcode >= 8 && opcode <= 11) {
        // The comparison opcodes without S are not comparisons. The status register moves in that
        // space are recognised earlier by decodeLowGroup, so what is left is undefined.
        if (!bit(20))
            return false;
        if (bits(12, 4) == 15)
            setSuffix(d, 'P');
        d.operandTemplate = "4,*";
        return true;
    }
    if (bit(20))
        setSuffix(d, 'S');
    d.operandTemplate = (opcode == 13 || opcode == 15) ? "3,*" : "3,4,*";
    return true;
}

// Classes with bits 24-27 from 0000 to 0011.
static bool decodeLowGroup(Decoded &d, int group)
{
    // Must come before the halfword test further down, whose mask also matches multiplies. Here
    // the destination is at bits 16 to 19, hence the leading '4' in the short forms' templates.
    if (group == 0 && bits(4, 4) == 9) {
        if (!bit(23)) {
            if (bit(22))
                return false;
            d.mnemonic = bit(21) ? "MLA" : "MUL";
            d.operandTemplate = bit(21) ? "4,0,2,3" : "4,0,2";
        } else {
            d.mnemonic = longMultiplyNames[bits(21, 2)];
            d.operandTemplate = "3,4,0,2";
        }
        if (bit(20))
            setSuffix(d, 'S');
        return true;
    }
    if (group == 1) {
        // Branch and exchange, its linking form, and count leading zeros.
        if ((word & 0xFFFFD0) == 0x2FFF10) {
            d.mnemonic = bit(5) ? "BLX" : "BX";
            d.operandTemplate = "0";
            return true;
        }
        if ((word & 0xFF0FF0) == 0x6F0F10) {
            d.mnemonic = "CLZ";
            d.operandTemplate = "3,0";
            return true;
        }
    }
    if (group == 1 || group == 3) {
        // Bit 22 is left out of this mask and the next ones because it selects a variant: byte or
        // word for SWP, SPSR or CPSR for the status moves.
        if ((word & 0x2B00FF0) == 0x90) {
            d.mnemonic = "SWP";
            if (bit(22))
                setSuffix(d, 'B');
            d.operandTemplate = "3,0,[4]";
            return true;
        }
        if ((word & 0x2BF0FFF) == 0xF0000) {
            d.mnemonic = "MRS";
            d.operandTemplate = bit(22) ? "3,SPSR" : "3,CPSR";
            return true;
        }
        if ((word & 0x2BFFFF0) == 0x29F000) {
            d.mnemonic = "MSR";
            d.operandTemplate = bit(22) ? "SPSR,0" : "CPSR,0";
            return true;
        }
        if ((word & 0xBFF000) == 0x28F000 && (bit(25) || bits(4, 4) == 0)) {
            d.mnemonic = "MSR";
            d.operandTemplate = bit(22) ? "SPSR_flg,*" : "CPSR_flg,*";
            return true;
        }
    }
    if ((word & 0xE000090) == 0x90) {
        // Post-indexed halfword forms have no use for the writeback bit, so a word that sets it is
        // refused.
        if (!bit(24) && bit(21))
            return false;
        transferKind = HalfTransfer;
        d.mnemonic = bit(20) ? "LDR" : "STR";
        if (!bit(20) && bit(6)) {
            // Without L, the signed forms' space holds the doubleword
            // transfers of the pair Rd, Rd+1: LDRD (S H = 1 0), STRD (1 1).
            d.mnemonic = bit(5) ? "STR" : "LDR";
            setSuffix(d, 'D');
        } else if (bit(6)) {
            setSuffix(d, 'S', bit(5) ? 'H' : 'B');
        } else {
            setSuffix(d, bit(5) ? 'H' : 'B');
        }
        d.operandTemplate = "3,/";
        return true;
    }
    return decodeDataProcessing(d);
}

static bool decodeBlockTransfer(Decoded &d)
{
    d.mnemonic = bit(20) ? "LDM" : "STM";
    if (bits(16, 4) == 13) {
        int index = 2 * bit(23) + 4 * bit(24);
        // A pop moves opposite to its push, so flipping both bits for loads gives the pair one
        // name: STM decrementing before has index 4, LDM incrementing after has 2, which becomes
        // 4, and both read FD.
        if (bit(20))
            index ^= 6;
        setSuffix(d, stackModes[index], stackModes[index + 1]);
    } else {
        setSuffix(d, bit(23) ? 'I' : 'D', bit(24) ? 'B' : 'A');
    }
    d.operandTemplate = "4',%";
    return true;
}

static bool decodeCoprocessorTransfer(Decoded &d)
{
    int cp = bits(8, 4);
    if (cp == 1) {
        transferKind = FpaTransfer;
        d.mnemonic = bit(20) ? "LDF" : "STF";
        setSuffix(d, transferPrecisions[bit(15) + 2 * bit(22)]);
        d.operandTemplate = "8,/";
        return true;
    }
    if (cp == 2) {
        transferKind = FpaTransfer;
        d.mnemonic = bit(20) ? "LFM" : "SFM";
        int count = fpMultipleCount();
        if (bits(16, 4) == 13 && bit(24) != bit(23) && bits(0, 8) == (uint32_t)count) {
            if (bit(24) != bit(20))
                setSuffix(d, 'F', 'D');
            else
                setSuffix(d, 'E', 'A');
            d.operandTemplate = "8,(,[4]'";
        } else {
            d.operandTemplate = "8,(,/";
        }
        return true;
    }
    transferKind = CoprocTransfer;
    d.mnemonic = bit(20) ? "LDC" : "STC";
    if (bit(22))
        setSuffix(d, 'L');
    d.operandTemplate = ";,\x04,/";
    return true;
}

static bool decodeCoprocessorOperation(Decoded &d)
{
    int cp = bits(8, 4);
    if (!bit(4)) {
        if (cp != 1) {
            d.mnemonic = "CDP";
            d.operandTemplate = ";,),\x04,\x05,\x01-";
            return true;
        }
        const char *name = (bit(15) ? fpMonadicNames : fpDyadicNames)[bits(20, 4)];
        char precision = operationPrecisions[bit(7) + 2 * bit(19)];
        // Refuses unassigned opcodes and the missing precision before anything is stored in the
        // record.
        if (name[0] == '*' || precision == '*')
            return false;
        d.mnemonic = name;
        setSuffix(d, precision, roundingLetters[bits(5, 2)]);
        d.operandTemplate = bit(15) ? "8,+" : "8,9,+";
        return true;
    }
    if (cp != 1) {
        d.mnemonic = bit(20) ? "MRC" : "MCR";
        d.operandTemplate = ";,:,3,\x05,\x01-";
        return true;
    }
    // A status transfer whose destination field is 15 is a comparison: it sets the flags instead
    // of a register.
    if (bits(12, 4) == 15 && bit(20)) {
        if (!bit(23))
            return false;
        d.mnemonic = fpCompareNames[bits(21, 2)];
        d.operandTemplate = "9,+";
        return true;
    }
    // Bit 20, the transfer direction, is the lowest bit of this index, so each write is followed
    // by its matching read, as WFS at 2 and RFS at 3.
    int op = bits(20, 4);
    if (op > 5)
        return false;
    d.mnemonic = fpTransferNames[op];
    int index = bit(7) + 2 * bit(19);
    if (op == 0) {
        if (operationPrecisions[index] == '*')
            return false;
        setSuffix(d, operationPrecisions[index]);
        d.operandTemplate = "9,3";
    } else if (op == 1) {
        char precision = (options->flags & ArmFixPrecision) ? transferPrecisions[index] : 0;
        char rounding = roundingLetters[bits(5, 2)];
        // Without a precision letter the rounding letter moves to the front; a leading 0 would end
        // the suffix and hide it.
        if (precision)
            setSuffix(d, precision, rounding);
        else
            setSuffix(d, rounding);
        d.operandTemplate = "3,+";
    } else {
        d.operandTemplate = "3";
    }
    return true;
}

static bool decode(Decoded &d)
{
    int group = bits(24, 4);
    switch (group) {
    case 0: case 1: case 2: case 3:
        return decodeLowGroup(d, group);
    case 4: case 5: case 6: case 7:
        if (bit(25) && bit(4))
            return false;
        transferKind = SingleTransfer;
        d.mnemonic = bit(20) ? "LDR" : "STR";
        if (bit(22))
            d.suffix[0] = 'B';
        // Post-indexed with the writeback bit is the user-mode form. T goes behind a B if there is
        // one, giving "BT"; this relies on the suffix having been zeroed.
        if (!bit(24) && bit(21))
            d.suffix[d.suffix[0] ? 1 : 0] = 'T';
        d.operandTemplate = "3,/";
        return true;
    case 8: case 9:
        return decodeBlockTransfer(d);
    case 10: case 11:
        d.mnemonic = bit(24) ? "BL" : "B";
        d.operandTemplate = "&";
        return true;
    case 12: case 13:
        return decodeCoprocessorTransfer(d);
    case 14:
        return decodeCoprocessorOperation(d);
    default:
        d.mnemonic = "SWI";
        d.operandTemplate = "$";
        return true;
    }
}

const char *disassembleArm(uint32_t value, uint32_t address, const ArmDisasmOptions &opts)
{
    // Reverses the four bytes, so &0100A0E1 is decoded as &E1A00001.
    if (opts.flags & ArmSwapBytes)
        value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) |
                (value << 24);
    word = value;
    pc = address;
    options = &opts;
    undefinedWord = false;
    transferKind = SingleTransfer;
    outPos = buffer;
    buffer[0] = 0;

    Decoded d;
    // Decoders write a suffix only when they need one, so it must start out empty.
    memset(&d, 0, sizeof d);
    if (decode(d)) {
        putText(d.mnemonic);
        int condition = bits(28, 4);
        // Condition 14, always, is not written; condition 15 is shown as NV.
        if (condition != 14) {
            put(conditionPairs[2 * condition]);
            put(conditionPairs[2 * condition + 1]);
        }
        putText(d.suffix);
        put('\t');
        runTemplate(d.operandTemplate);
    } else {
        undefinedWord = true;
    }
    // Tested last because printing the operands can also set the flag; the partial text is then
    // overwritten.
    if (undefinedWord)
        strcpy(buffer, "Undefined instruction");
    return buffer;
}
