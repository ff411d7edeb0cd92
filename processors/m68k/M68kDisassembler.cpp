/*
 * Turns 68000-family machine code into assembler text, one instruction at a time, with all working
 * data in the global m68kState. The opcode word is fetched from a file or a buffer and dispatched
 * by its top four bits; operand formatting then pulls further words in stream order, so the order
 * of those calls matters. printInsnLine joins the finished operand texts and moves the instruction
 * address on. The pass number changes what operand formatting does: it may record targets, insert
 * labels or mark data instead of writing plain addresses. Global state and static buffers allow
 * only one decode at a time.
 */
#include "processors/m68k/M68kDisassembler.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>

// The values are positional and must follow the order in which the struct declares its members.
M68kDisassemblerState m68kState = {
    32, 1, 0, 1, 0, 0, 0, 0, 0, "m68kdis", {nullptr, nullptr, nullptr, nullptr},
};

const char *const m68kConditionNames[16] = {"T",  "F",  "HI", "LS", "CC", "CS", "NE", "EQ",
                                            "VC", "VS", "PL", "MI", "GE", "LT", "GT", "LE"};

// The single-instruction entry writes into this line and copies it to the
// caller, so a long operand text never runs past the caller's capacity.
static char lineBuffer[1024];

// Sends text to one place: nowhere when quiet is set, else to the output file if there is one,
// else to the memory buffer. Text that doesn't fit the buffer is cut, and later calls then add
// nothing.
void appendOutputText(const char *format, ...)
{
    M68kDisassemblerState &s = m68kState;
    if (s.quiet)
        return;
    if (s.outputFile) {
        va_list args;
        va_start(args, format);
        vfprintf(s.outputFile, format, args);
        va_end(args);
        return;
    }
    if (!s.outText || s.outLength >= s.outCapacity - 1)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(s.outText + s.outLength, s.outCapacity - s.outLength, format, args);
    va_end(args);
    if (n > 0)
        s.outLength += n;
    // vsnprintf returns the length the text would have needed. With capacity 1024, 1020 used and
    // ten more characters, three are stored and the length becomes 1030, so it is pulled back to
    // 1023.
    if (s.outLength > s.outCapacity - 1)
        s.outLength = s.outCapacity - 1;
}

// Reads one big-endian word. Address and offset advance only after both bytes are there, so a lone
// last byte returns -1 and leaves them and the caller's word unchanged.
int fetchInsnWord(uint16_t &word)
{
    M68kDisassemblerState &s = m68kState;
    if (s.file) {
        int hi = fgetc(s.file);
        int lo = hi == EOF ? EOF : fgetc(s.file);
        if (lo == EOF)
            return -1;
        word = (uint16_t)(hi << 8 | lo);
    } else {
        if (s.bufferPos + 2 > (int)sizeof s.buffer)
            return -1;
        word = (uint16_t)(s.buffer[s.bufferPos] << 8 | s.buffer[s.bufferPos + 1]);
        s.bufferPos += 2;
    }
    s.currentAddress += 2;
    s.fileOffset += 2;
    return 0;
}

long signExtendValue(long value, int bits)
{
    if (bits == 8)
        return (int8_t)(value & 0xFF);
    if (bits == 16)
        return (int16_t)(value & 0xFFFF);
    return value;
}

// Kind 0 takes the low byte of a word, 1 a word and 2 two words, the high one first. The result is
// signed, so callers that want raw bits must mask it. On failure error is -1 and the result is 0.
long readExtension(int kind, int &error)
{
    uint16_t w, w2;
    error = 0;
    if (kind < 0 || kind > 2 || fetchInsnWord(w) < 0) {
        error = -1;
        return 0;
    }
    if (kind == 0)
        return signExtendValue(w, 8);
    if (kind == 1)
        return signExtendValue(w, 16);
    if (fetchInsnWord(w2) < 0) {
        error = -1;
        return 0;
    }
    // The unsigned shift avoids signed overflow, and the cast to 32 bits gives the right sign even
    // where long has 64.
    return (int32_t)((uint32_t)w << 16 | w2);
}

// Magnitudes above 9 are shown in decimal and hex: 16 gives 16!$10 and -16 gives -16!-$10. The
// returned length lets callers append right behind the text; in pass 1 the text is empty and the
// length 0.
int formatDisplacement(char *buffer, long value)
{
    buffer[0] = 0;
    if (m68kState.pass == 1)
        return 0;
    long magnitude = value < 0 ? -value : value;
    if (magnitude > 9)
        return sprintf(buffer, "%ld!%s%lx", value, value < 0 ? "-$" : "$", magnitude);
    return sprintf(buffer, "%ld", value);
}

const char *addressRegisterName(int number)
{
    static const char *const names[8] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"};
    return names[number & 7];
}

// Maps the address modes to bits of the set: modes 0 to 6 are bits 0 to 6, and mode 7 uses bits 7
// to 11 for registers 0 to 4. Mode 7 with register 2 is therefore bit 9; registers 5 to 7 match no
// set.
bool m68kEaAllowed(int mode, int reg, int set)
{
    int bit = mode < 7 ? mode : reg <= 4 ? 7 + reg : -1;
    return bit >= 0 && (set & (1 << bit)) != 0;
}

bool m68kInsideFile(uint32_t address)
{
    M68kDisassemblerState &s = m68kState;
    return s.table && address >= s.baseAddress &&
           (long)(address - s.baseAddress) < s.fileSize;
}

// Keeps at most three targets per flag word, with their count in the flags themselves; further
// targets are dropped.
static void recordTarget(uint32_t target)
{
    M68kDisassemblerState &s = m68kState;
    int n = s.flags & M68kTargetCount;
    if (n < 3) {
        s.targets[n] = target;
        s.flags = (uint16_t)((s.flags & ~M68kTargetCount) | (n + 1));
    }
}

// The text of an address that may carry a label in the labelled listing.
static void formatAddressOrLabel(char *buffer, uint32_t target, bool dollar)
{
    M68kDisassemblerState &s = m68kState;
    if (s.pass == 2 && m68kInsideFile(target) && s.table[target - s.baseAddress].label) {
        sprintf(buffer, "L%d", s.table[target - s.baseAddress].label);
        return;
    }
    sprintf(buffer, dollar ? "$%lx" : "%lx", (unsigned long)target);
}

// The displacement counts from two bytes after the opcode, so insnAddress must still be that of
// the current instruction. The range check wants room for a whole word at the target: at base +
// $10, a displacement of -$12 reaches offset 0 and passes, while -$14 is refused. In pass 1,
// outside mode 1, the target is recorded and the buffer stays empty.
bool formatBranchTarget(char *buffer, long displacement, bool rangeCheck, bool dollar)
{
    M68kDisassemblerState &s = m68kState;
    uint32_t target = s.insnAddress + 2 + (uint32_t)displacement;
    buffer[0] = 0;
    if (rangeCheck && s.mode != 1) {
        long offset = (long)(s.insnAddress - s.baseAddress) + 2 + displacement;
        if (offset < 0 || offset > s.fileSize - 2)
            return false;
        if ((displacement & 1) && !s.oddAddresses)
            return false;
    }
    if (s.pass == 1 && s.mode != 1) {
        recordTarget(target);
        return true;
    }
    formatAddressOrLabel(buffer, target, dollar);
    return true;
}

static const char *registerText(int indexWord)
{
    static char text[4];
    sprintf(text, "%c%d", indexWord & 0x8000 ? 'A' : 'D', indexWord >> 12 & 7);
    return text;
}

// Bit 15 chooses A or D, bits 12 to 14 the register, bit 11 the width and bits 9 and 10 the scale:
// 0x9C00 appends A1.L*4.
static void appendIndexRegister(char *p, int w)
{
    static const char *const scales[4] = {"", "*2", "*4", "*8"};
    sprintf(p + strlen(p), "%s.%c%s", registerText(w), w & 0x800 ? 'L' : 'W', scales[w >> 9 & 3]);
}

// Level 7 and below, or a clear bit 8, means the brief form with an eight-bit displacement. The
// full form reads its base displacement before its outer one. With base A0, displacements 4 and 8,
// and D0.W as index, 0x0122 gives ([4,A0,D0.W],8), while 0x0126 gives ([4,A0],D0.W,8).
int formatIndexMode(char *buffer, const char *base)
{
    M68kDisassemblerState &s = m68kState;
    uint16_t w;
    buffer[0] = 0;
    if (fetchInsnWord(w) < 0)
        return -1;
    bool isPc = strcmp(base, "PC") == 0;
    if (s.cpuLevel <= 7 || !(w & 0x100)) {
        long d = signExtendValue(w & 0xFF, 8);
        char disp[64];
        if (isPc) {
            d += 2;
            // The index operand of a PC base names its target only by text.
        }
        formatDisplacement(disp, d);
        if (s.cpuLevel > 7)
            sprintf(buffer, "(%s,%s,", disp, base);
        else
            sprintf(buffer, "%s(%s,", disp, base);
        appendIndexRegister(buffer, w);
        strcat(buffer, ")");
        return 0;
    }
    int error = 0;
    long baseDisp = 0, outerDisp = 0;
    switch (w >> 4 & 3) {
    case 0:
        return -1;
    case 2:
        baseDisp = readExtension(1, error);
        break;
    case 3:
        baseDisp = readExtension(2, error);
        break;
    }
    if (error)
        return -1;
    int outer = w & 3;
    if (outer == 2)
        outerDisp = readExtension(1, error);
    else if (outer == 3)
        outerDisp = readExtension(2, error);
    if (error)
        return -1;
    bool indirect = outer != 0;
    char *p = buffer;
    strcpy(p, indirect ? "([" : "(");
    bool any = false;
    if (baseDisp) {
        formatDisplacement(p + strlen(p), baseDisp);
        any = true;
    }
    if (w & 0x80) {
        if (isPc) {
            strcat(p, any ? ",ZPC" : "ZPC");
            any = true;
        }
    } else {
        if (any)
            strcat(p, ",");
        strcat(p, base);
        any = true;
    }
    if (w & 4)
        strcat(p, "]");
    if (w & 0x40) {
        if (w & 4)
            return -1;
    } else {
        // Bit 2 places the index after the memory fetch, so it is refused without an outer form.
        // This also keeps the closing bracket added above from appearing without an opening one.
        if ((w & 7) == 4)
            return -1;
        if (any)
            strcat(p, ",");
        appendIndexRegister(p, w);
        any = true;
    }
    if (indirect && !(w & 4))
        strcat(p, "]");
    if (outerDisp) {
        strcat(p, ",");
        formatDisplacement(p + strlen(p), outerDisp);
    }
    // If base, index and displacements are all left out, only the opening parenthesis remains and
    // is replaced by 0; extension word 0x01D0 with an address register does this.
    size_t n = strlen(p);
    if (n == 0) {
        strcpy(p, "0");
    } else if (strcmp(p, "(") == 0) {
        strcpy(p, "0");
    } else {
        strcat(p, ")");
    }
    return 0;
}

// Sums the set bits of a fraction field, the highest first.
static long double fractionValue(const uint32_t *parts, int count, int bits)
{
    long double value = 0, weight = 0.5L;
    int done = 0;
    for (int i = 0; i < count && done < bits; i++)
        for (int b = 31; b >= 0 && done < bits; b--, done++, weight /= 2)
            if (parts[i] >> b & 1)
                value += weight;
    return value;
}

// Takes the immediate's longs, highest first. Packed data is written digit by digit; the binary
// formats are first brought to a common mantissa and unbiased exponent. A denormal leaves a word
// instead of a number and returns -1.
int formatFloatImmediate(const uint32_t *words, int size, char *buffer)
{
    buffer[0] = 0;
    bool negative = words[0] >> 31;
    if (size == 64) {
        int digits[17];
        digits[0] = words[0] & 0xF;
        for (int i = 0; i < 8; i++)
            digits[1 + i] = words[1] >> (28 - 4 * i) & 0xF;
        for (int i = 0; i < 8; i++)
            digits[9 + i] = words[2] >> (28 - 4 * i) & 0xF;
        if ((words[0] >> 16 & 0x7FFF) == 0x7FFF) {
            bool zero = (words[1] | words[2]) == 0;
            strcpy(buffer, zero ? (negative ? "-INF" : "INF") : "NaN");
            return 0;
        }
        int first = 0;
        while (first < 17 && digits[first] == 0)
            first++;
        if (first == 17) {
            strcpy(buffer, "#0");
            return 0;
        }
        // The scan for trailing zeros cannot run past first, because that digit is known to be
        // nonzero here.
        int last = 16;
        while (digits[last] == 0)
            last--;
        char *p = buffer;
        p += sprintf(p, "#%s%d", negative ? "-" : "", digits[first]);
        if (last > first) {
            *p++ = '.';
            for (int i = first + 1; i <= last; i++)
                *p++ = (char)('0' + digits[i]);
            *p = 0;
        }
        if (first)
            sprintf(p, "e%d", -first);
        return 0;
    }
    int exponent;
    long double mantissa;
    bool expOnes, expZero, fracZero;
    bool explicitOne = true;
    if (size == 8) {
        int e = words[0] >> 23 & 0xFF;
        // The shift drops sign and exponent and puts the fraction at the top, as fractionValue
        // expects. For 0x40200000 the exponent is 128 - 127 = 1 and the mantissa 1.25, which
        // prints as #2.5.
        uint32_t f = words[0] << 9;
        expOnes = e == 0xFF;
        expZero = e == 0;
        fracZero = (words[0] & 0x7FFFFF) == 0;
        exponent = e - 127;
        mantissa = 1.0L + fractionValue(&f, 1, 23);
    } else if (size == 16) {
        int e = words[0] >> 20 & 0x7FF;
        uint32_t f[2] = {words[0] << 12 | words[1] >> 20, words[1] << 12};
        expOnes = e == 0x7FF;
        expZero = e == 0;
        fracZero = (words[0] & 0xFFFFF) == 0 && words[1] == 0;
        exponent = e - 1023;
        mantissa = 1.0L + fractionValue(f, 2, 52);
    } else {
        int e = words[0] >> 16 & 0x7FFF;
        uint32_t f[2] = {words[1] << 1 | words[2] >> 31, words[2] << 1};
        expOnes = e == 0x7FFF;
        expZero = e == 0;
        fracZero = (words[1] & 0x7FFFFFFF) == 0 && words[2] == 0;
        explicitOne = words[1] >> 31;
        exponent = e - 16383;
        mantissa = 1.0L + fractionValue(f, 2, 63);
    }
    if (expOnes) {
        strcpy(buffer, fracZero ? (negative ? "-INF" : "INF") : "NaN");
        return 0;
    }
    if (expZero) {
        if (fracZero) {
            strcpy(buffer, "#0");
            return 0;
        }
        strcpy(buffer, "Denormalized");
        return -1;
    }
    // Only the extended format stores its leading one. When that bit is clear, the assumed 1 is
    // taken off again and the mantissa doubled until it reaches 1, with the exponent lowered to
    // match.
    if (!explicitOne) {
        mantissa -= 1.0L;
        if (mantissa <= 0) {
            strcpy(buffer, "#0");
            return 0;
        }
        while (mantissa < 1.0L) {
            mantissa *= 2;
            exponent--;
        }
    }
    char *p = buffer + sprintf(buffer, "#%s", negative ? "-" : "");
    // Outside this range ldexpl could overflow where long double is no wider than double, so the
    // value is split by its decimal logarithm. For 2^2000 that is 602.06, which prints as
    // 1.14813e602. floorl keeps the leading number at 1 or more for negative logarithms too.
    if (exponent >= -1020 && exponent <= 1023) {
        sprintf(p, "%Lg", exponent ? ldexpl(mantissa, exponent) : mantissa);
    } else {
        long double e10 = log10l(mantissa) + exponent * 0.3010299956639812L;
        long double whole = floorl(e10);
        p += sprintf(p, "%Lg", powl(10.0L, e10 - whole));
        if ((int)whole)
            sprintf(p, "e%d", (int)whole);
    }
    return 0;
}

// Returns -1 when an extension word is missing or the mode is undefined. size matters only for
// immediate data, where it decides how many words are consumed.
int formatEffectiveAddress(char *buffer, int reg, int mode, int size)
{
    M68kDisassemblerState &s = m68kState;
    int error = 0;
    buffer[0] = 0;
    switch (mode) {
    case 0:
        sprintf(buffer, "D%d", reg);
        return 0;
    case 1:
        sprintf(buffer, "%2.2s", addressRegisterName(reg));
        return 0;
    case 2:
        sprintf(buffer, "(%2.2s)", addressRegisterName(reg));
        return 0;
    case 3:
        sprintf(buffer, "(%2.2s)+", addressRegisterName(reg));
        return 0;
    case 4:
        sprintf(buffer, "-(%2.2s)", addressRegisterName(reg));
        return 0;
    case 5: {
        long d = readExtension(1, error);
        if (error)
            return -1;
        sprintf(buffer, s.cpuLevel > 7 ? "(%ld,%2.2s)" : "%ld(%2.2s)", d,
                addressRegisterName(reg));
        return 0;
    }
    case 6:
        return formatIndexMode(buffer, addressRegisterName(reg));
    }
    switch (reg) {
    case 0: {
        long v = readExtension(1, error);
        if (error)
            return -1;
        // The word is sign-extended, so 0x8000 prints as $ffff8000.W; the cast keeps a 64-bit long
        // from printing sixteen digits.
        sprintf(buffer, "$%0*lx.W", 4, (unsigned long)(uint32_t)v);
        return 0;
    }
    case 1: {
        long v = readExtension(2, error);
        if (error)
            return -1;
        sprintf(buffer, "$%0*lx.L", 8, (unsigned long)(uint32_t)v);
        return 0;
    }
    case 2: {
        // The displacement counts from its own extension word, so the address must be taken before
        // that word is fetched.
        uint32_t base = s.currentAddress;
        long d = readExtension(1, error);
        if (error)
            return -1;
        uint32_t target = base + (uint32_t)d;
        // Pass 4 writes no text and only marks the entry as referenced. The operand's format is
        // added when the entry has no length and the instruction is a general FPU one.
        if (s.pass == 4) {
            if (m68kInsideFile(target)) {
                M68kFileEntry &e = s.table[target - s.baseAddress];
                e.flags |= M68kReferenced;
                if (!e.length && (s.flags & M68kFpuGeneral))
                    e.flags |= (uint16_t)s.fpuDataSize;
            }
            return 0;
        }
        if (s.pass == 1 && s.jmpJsr) {
            recordTarget(target);
            return 0;
        }
        if (s.pass == 2 && m68kInsideFile(target) && s.table[target - s.baseAddress].label) {
            sprintf(buffer, "L%d", s.table[target - s.baseAddress].label);
            return 0;
        }
        if (d == 0)
            sprintf(buffer, "(PC)!$%lx", (unsigned long)target);
        else if (s.cpuLevel <= 7)
            sprintf(buffer, "%ld(PC)!$%lx", d, (unsigned long)target);
        else
            sprintf(buffer, "(%ld,PC)!$%lx", d, (unsigned long)target);
        return 0;
    }
    case 3:
        return formatIndexMode(buffer, "PC");
    case 4:
        break;
    default:
        return -1;
    }
    // Immediate data of the operand's size.
    char *p = buffer;
    // Sizes 0 to 2 equal the kinds of readExtension, so a byte immediate still consumes a whole
    // word.
    if (size <= 2) {
        long v = readExtension(size, error);
        if (error)
            return -1;
        *p++ = '#';
        formatDisplacement(p, v);
        return 0;
    }
    if (size == 4) {
        long hi = readExtension(2, error);
        long lo = error ? 0 : readExtension(2, error);
        if (error)
            return -1;
        *p++ = '#';
        p += formatDisplacement(p, hi);
        *p++ = '/';
        formatDisplacement(p, lo);
        return 0;
    }
    int longs = size == 8 ? 1 : size == 16 ? 2 : size == 32 || size == 64 ? 3 : 0;
    if (!longs)
        return 0;
    uint32_t words[3] = {0, 0, 0};
    for (int i = 0; i < longs; i++) {
        words[i] = (uint32_t)readExtension(2, error);
        // A truncated immediate is no instruction.
        if (error)
            return -1;
    }
    formatFloatImmediate(words, size, buffer);
    return 0;
}

char *formatRegisterRange(char *buffer, const char *prefix, int first, int last, int separator)
{
    char *p = buffer;
    if (separator)
        *p++ = '/';
    if (last - first >= 2)
        p += sprintf(p, "%s%d-%s%d", prefix, first, prefix, last);
    else if (last - first == 1)
        p += sprintf(p, "%s%d/%s%d", prefix, first, prefix, last);
    else
        p += sprintf(p, "%s%d", prefix, first);
    return p;
}

// Writes each run of set bits as one group: 0x8F with prefix D gives D0-D3/D7. A nonzero separator
// puts a slash before the first group too, so a list can be continued. An empty mask leaves an
// empty string.
char *formatRegisterList(char *buffer, int mask, const char *prefix, int separator)
{
    char *p = buffer;
    *p = 0;
    for (int i = 0; i < 8;) {
        if (!(mask >> i & 1)) {
            i++;
            continue;
        }
        int j = i;
        while (j < 7 && (mask >> (j + 1) & 1))
            j++;
        p = formatRegisterRange(p, prefix, i, j, separator);
        separator = 1;
        i = j + 1;
    }
    return p;
}

int reverseRegisterMask(int mask, int width)
{
    int result = 0;
    for (int i = 0; i < width; i++)
        if (mask >> i & 1)
            result |= 1 << (width - 1 - i);
    return result;
}

// A label operand ("L" and a digit) keeps its case.
static void appendCased(const char *text)
{
    M68kDisassemblerState &s = m68kState;
    bool keep = !s.lowerCase || (text[0] == 'L' && isdigit((unsigned char)text[1]));
    char copy[512];
    size_t n = 0;
    for (; text[n] && n < sizeof copy - 1; n++)
        copy[n] = keep ? text[n] : (char)tolower((unsigned char)text[n]);
    copy[n] = 0;
    appendOutputText("%s", copy);
}

// Bits 12 to 15 of flags give the operand count, each hash bit puts # before its operand, and the
// first matching size bit in table order gives the suffix. A null operand prints as empty text.
uint32_t printInsnLine(uint32_t flags, const char *mnemonic, const char *a, const char *b,
                       const char *c, const char *d)
{
    M68kDisassemblerState &s = m68kState;
    static const struct {
        uint32_t bit;
        const char *suffix;
    } suffixes[] = {{M68kSizeB, ".B"}, {M68kSizeW, ".W"}, {M68kSizeL, ".L"}, {M68kSizeDL, ".DL"},
                    {M68kSizeS, ".S"}, {M68kSizeD, ".D"}, {M68kSizeX, ".X"}, {M68kSizeP, ".P"}};
    appendCased(mnemonic);
    for (const auto &row : suffixes)
        if (flags & row.bit) {
            appendCased(row.suffix);
            break;
        }
    const char *ops[4] = {a, b, c, d};
    int count = flags >> 12 & 0xF;
    for (int i = 1; i <= count && i <= 4; i++) {
        appendOutputText(i == 1 ? "\t" : ",");
        if (flags & M68K_HASH(i))
            appendOutputText("#");
        appendCased(ops[i - 1] ? ops[i - 1] : "");
    }
    appendOutputText("\n");
    // This may happen only after the operands are formatted, since branch targets are computed
    // from the old value.
    s.insnAddress = s.currentAddress;
    return s.currentAddress;
}

// A named trap word prints its name alone; one that does not return also
// ends the flow as a jump does. Without a name the word is no instruction.
static void decodeTrapWord(int fLine, uint16_t word)
{
    const char *name = lookupTrapName(fLine, word);
    if (!name)
        return;
    printInsnLine(0, name);
    m68kState.valid = 1;
    if (m68kTrapDoesNotReturn(word))
        m68kState.flags |= M68kJmp;
}

void decodeALineWord(uint16_t word) { decodeTrapWord(0, word); }

void decodeFLineTrap(uint16_t word) { decodeTrapWord(1, word); }

int decodeM68kInsn()
{
    M68kDisassemblerState &s = m68kState;
    s.valid = 0;
    uint16_t w;
    if (fetchInsnWord(w) < 0)
        return s.valid;
    switch (w >> 12) {
    case 0: decodeLine0(w); break;
    case 1: decodeMove(w, 0); break;
    case 2: decodeMove(w, 2); break;
    case 3: decodeMove(w, 1); break;
    case 4: decodeLine4(w); break;
    case 5: decodeLine5(w); break;
    case 6: s.valid = decodeBranch(w); break;
    case 7: decodeMoveq(w); break;
    case 8: decodeLine8(w); break;
    case 9: decodeLine9(w); break;
    case 10: decodeALineWord(w); break;
    case 11: decodeLineB(w); break;
    case 12: decodeLineC(w); break;
    case 13: decodeLineD(w); break;
    case 14: decodeLineE(w); break;
    // Coprocessor decoding comes first; the trap table is asked only when it refuses the word.
    case 15:
        decodeLineF(w);
        if (!s.valid)
            decodeFLineTrap(w);
        break;
    }
    return s.valid;
}

// Decodes one instruction into text and returns its length in bytes. Without a file the words come
// from the start of the state's buffer, which must be filled beforehand. The output file must be
// null meanwhile, because it takes precedence over the memory buffer. Only outputFile and quiet
// are restored; mode, pass and addresses keep the values set here.
int disassembleM68kInsn(long offset, uint32_t address, char *text, int capacity, FILE *file)
{
    M68kDisassemblerState &s = m68kState;
    FILE *savedOutput = s.outputFile;
    int savedQuiet = s.quiet;
    s.outputFile = nullptr;
    s.quiet = 0;
    s.outText = lineBuffer;
    s.outCapacity = sizeof lineBuffer;
    s.outLength = 0;
    lineBuffer[0] = 0;
    s.file = file;
    s.bufferPos = 0;
    if (file)
        fseek(file, offset, SEEK_SET);
    s.fileOffset = offset;
    s.insnAddress = s.currentAddress = address;
    // Mode 1 turns off the range check and target recording for branches, and pass 3 is neither
    // the label nor the marking pass, so addresses appear as plain numbers.
    s.mode = 1;
    s.pass = 3;
    int valid = decodeM68kInsn();
    char *newline = strchr(lineBuffer, '\n');
    if (newline)
        *newline = 0;
    if (text && capacity > 0)
        snprintf(text, capacity, "%s", lineBuffer);
    s.outText = nullptr;
    s.outputFile = savedOutput;
    s.quiet = savedQuiet;
    // A refused word counts as two bytes, so a caller can step over it and go on.
    if (!valid)
        return 2;
    return (int)(s.fileOffset - offset);
}
