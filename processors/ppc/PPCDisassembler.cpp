/*
 * Turns one 32-bit instruction word into text, going from the primary opcode in the top six bits
 * down to tables of extended opcodes. disassemblePpcWord stores the address and rewinds the arena,
 * then decodePrimary prints the simple forms itself and hands opcodes such as 19, 30, 31 and 63 to
 * their own decoders. These cut out fields with the small accessors and join pieces with CAT, so
 * the pieces share one arena, and relative branches also read the stored address. Many decoders
 * answer "?" when reserved bits are set, which keeps data from passing as plausible code.
 */
#include "processors/ppc/PPCDisassembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Scratch arena ----------------------------------------------------------
//
// Pieces are taken from the current block; a block that is too small is
// replaced by one four times the needed size. Earlier blocks are kept (each
// new block remembers the previous one in its header), so pieces handed out
// before stay valid and nothing is lost to the leak checker.

struct ArenaBlock {
    ArenaBlock *previous;
    size_t capacity;
    size_t used;
};

static ArenaBlock *arena;
// Set once per word by disassemblePpcWord and read by ppcBranchTarget, which saves passing the
// address through the decoders.
static uint32_t currentAddress;

// Independent of the arena: the caller owns the block and must go on with the returned pointer,
// since realloc may move it. The size should be above 0, because an allocation of 0 bytes may
// return null, which counts as failure here.
void *ppcAllocate(void *block, size_t size)
{
    void *result = block ? realloc(block, size) : malloc(size);
    if (!result) {
        fprintf(stderr, "out of memory allocating %lu bytes\n", (unsigned long)size);
        exit(1);
    }
    return result;
}

// Pieces are packed without alignment, so they can hold characters only.
static char *arenaTake(size_t n)
{
    if (!arena || arena->used + n > arena->capacity) {
        // Counting what the old block already used makes the new one large enough for the whole
        // text next time. With 250 of 256 bytes used and 10 wanted, needed is 260 and the new
        // capacity 1040.
        size_t needed = (arena ? arena->used : 0) + n;
        size_t capacity = needed * 4 < 256 ? 256 : needed * 4;
        ArenaBlock *block = (ArenaBlock *)malloc(sizeof(ArenaBlock) + capacity);
        if (!block) {
            perror("malloc");
            exit(1);
        }
        block->previous = arena;
        block->capacity = capacity;
        block->used = 0;
        arena = block;
    }
    char *piece = (char *)(arena + 1) + arena->used;
    arena->used += n;
    return piece;
}

// Rewinds only the newest block, the largest so far; the pieces in it are overwritten by the next
// ones taken.
static void arenaReset()
{
    if (arena)
        arena->used = 0;
}

// Joins the texts up to the null that ends the argument list.
static const char *cat(const char *first, ...)
{
    // Two passes over the arguments: the first measures, the second copies, so the piece is taken
    // once at its exact size. The argument list has to be started afresh for the second pass.
    size_t total = 0;
    va_list args;
    va_start(args, first);
    for (const char *s = first; s; s = va_arg(args, const char *))
        total += strlen(s);
    va_end(args);
    char *result = arenaTake(total + 1);
    char *out = result;
    va_start(args, first);
    for (const char *s = first; s; s = va_arg(args, const char *)) {
        size_t n = strlen(s);
        memcpy(out, s, n);
        out += n;
    }
    va_end(args);
    *out = 0;
    return result;
}

// Adds the terminator with the pointer type that va_arg reads. A null among the pieces would end
// the text early, so optional pieces must be "" instead.
#define CAT(...) cat(__VA_ARGS__, (const char *)nullptr)

const char *formatUnsigned(unsigned long value)
{
    // The largest 64-bit value has 20 digits, plus the final null.
    char *piece = arenaTake(21);
    snprintf(piece, 21, "%lu", value);
    return piece;
}

const char *formatNumber(unsigned long value)
{
    if (value < 10)
        return formatUnsigned(value);
    char *piece = arenaTake(20);
    snprintf(piece, 20, "0x%lx", value);
    return piece;
}

const char *ppcBranchTarget(uint32_t value, int bits)
{
    // The field is sign-extended by hand: with 14 bits, 0x3fff has its top bit set and becomes -1,
    // so at address 0x1000 the target is 0xffc. The bits argument must lie between 1 and 31 for
    // the mask's shift to be valid.
    int64_t field = value & ((1u << bits) - 1);
    if (field & (1ll << (bits - 1)))
        field -= 1ll << bits;
    // The cast wraps the sum to 32 bits, so a branch below address 0 shows as a high address.
    return formatNumber((uint32_t)(field * 4 + currentAddress));
}

// ---- Fields and operand pieces ---------------------------------------------

static int primaryOf(uint32_t w) { return (int)(w >> 26); }
static int dOf(uint32_t w) { return (int)(w >> 21) & 31; }
static int aOf(uint32_t w) { return (int)(w >> 16) & 31; }
static int bOf(uint32_t w) { return (int)(w >> 11) & 31; }
static int cOf(uint32_t w) { return (int)(w >> 6) & 31; }
static int meOf(uint32_t w) { return (int)(w >> 1) & 31; }
static bool rcOf(uint32_t w) { return w & 1; }
static bool oeOf(uint32_t w) { return (w >> 10) & 1; }
static int xo10Of(uint32_t w) { return (int)(w >> 1) & 0x3ff; }
static uint32_t immOf(uint32_t w) { return w & 0xffff; }
// The register number is stored with its two five-bit halves swapped: the low half sits in the
// higher bits of the word. For 272 the upper field holds 16 and the lower one 8, giving 16 + 8 *
// 32.
static int sprOf(uint32_t w) { return (int)((w >> 16) & 31) | (int)((w >> 11) & 31) << 5; }

static const char *reg(int n) { return CAT("r", formatUnsigned((unsigned long)n)); }
// For operands where register number 0 means the constant zero and not the content of r0, as in
// the base of an address.
static const char *regOrZero(int n) { return n ? reg(n) : "0"; }
static const char *freg(int n) { return CAT("fr", formatUnsigned((unsigned long)n)); }
static const char *crField(int n) { return CAT("cr", formatUnsigned((unsigned long)n)); }
static const char *crfField(int n) { return CAT("crf", formatUnsigned((unsigned long)n)); }
// Field 0 is the default and is left out, so the text gets shorter by one operand for it.
static const char *crPrefix(int field) { return field ? CAT(crField(field), ",") : ""; }

// A bit number from 0 to 31 is four times the field plus the bit inside it: 6 gives "cr1:eq".
static const char *crBit(int bit)
{
    static const char *const names[] = {"lt", "gt", "eq", "so"};
    return CAT(crField(bit >> 2), ":", names[bit & 3]);
}

static const char *signedImm(uint32_t field)
{
    // The magnitude is printed behind a minus sign: 0xfff0 gives 0x8000 - 0x7ff0, thus "-0x10",
    // and 0x8000 gives "-0x8000".
    if (field & 0x8000)
        return CAT("-", formatNumber(0x8000 - (field & 0x7fff)));
    return formatNumber(field & 0x7fff);
}

static const char *shiftedImm(uint32_t field) { return formatNumber((unsigned long)field << 16); }
static const char *small(int value) { return formatUnsigned((unsigned long)value); }

static const char *memory(uint32_t displacement, int base)
{
    return CAT(signedImm(displacement), "(", regOrZero(base), ")");
}

static const char *sprName(int number)
{
    static const struct {
        int number;
        const char *name;
    } names[] = {
        {0, "mq"},      {1, "xer"},      {4, "rtcu"},     {5, "rtcl"},     {6, "decu"},
        {8, "lr"},      {9, "ctr"},      {18, "dsisr"},   {19, "dar"},     {22, "dec"},
        {25, "sdr1"},   {26, "srr0"},    {27, "srr1"},    {272, "sprg0"},  {273, "sprg1"},
        {274, "sprg2"}, {275, "sprg3"},  {282, "ear"},    {287, "pvr"},    {528, "ibat0u"},
        {529, "ibat0l"}, {530, "ibat1u"}, {531, "ibat1l"}, {532, "ibat2u"}, {533, "ibat2l"},
        {534, "ibat3u"}, {535, "ibat3l"}, {1008, "hid0"}, {1009, "hid1"},  {1010, "iabr"},
        {1013, "dabr"}, {1023, "pir"},
    };
    for (const auto &entry : names)
        if (entry.number == number)
            return entry.name;
    return "?";
}

// The five bits of the field each select one relation and add up: 16 is signed less, 8 signed
// greater, 4 equal, 2 unsigned less and 1 unsigned greater. So 24 reads "ne" and 5 reads "lge".
static const char *trapCondition(int to)
{
    switch (to) {
    case 1: return "lgt";
    case 2: return "llt";
    case 4: return "eq";
    case 5: return "lge";
    case 6: return "lle";
    case 12: return "ge";
    case 16: return "lt";
    case 20: return "le";
    case 24: return "ne";
    case 31: return "a";
    default: return "?";
    }
}

static const char *dot(uint32_t w) { return rcOf(w) ? "." : ""; }
static const char *oe(uint32_t w) { return oeOf(w) ? "o" : ""; }

static const char *three(const char *m, const char *a, const char *b, const char *c)
{
    return CAT(m, " ", a, ",", b, ",", c);
}

static const char *two(const char *m, const char *a, const char *b)
{
    return CAT(m, " ", a, ",", b);
}

static const char *unknown = "?";

// ---- Branches ----------------------------------------------------------------

// Conditional branches: opcode 16 with its target, opcode 19 through the
// link register ("lr") or the count register ("ctr").
static const char *conditionalBranch(uint32_t w, const char *registerForm)
{
    int bo = dOf(w), bi = aOf(w);
    // Bits of BO, from the top: 16 ignores the condition, 8 is the condition value that branches,
    // 4 leaves the counter alone, 2 branches when the decremented counter is zero. The lowest bit
    // never shows in the text.
    bool always = bo & 16;
    const char *m = "b";
    if (!(bo & 4))
        m = CAT(m, "d", (bo & 2) ? "z" : "nz");
    else if (bo & 2)
        m = CAT(m, "?");
    if (!always)
        m = CAT(m, "c");
    // The register comes before the link suffix ("blrl", "bctrl"), so the
    // link form of a return still begins with "blr".
    if (registerForm)
        m = CAT(m, registerForm);
    if (w & 1)
        m = CAT(m, "l");
    if (!registerForm && (w & 2))
        m = CAT(m, "a");
    m = CAT(m, " ");
    if (!always) {
        // Indexed by the bit inside the condition field, then by the value it must have. BO 12
        // with BI 2 gives "eq", BO 4 with BI 2 gives "ne".
        static const char *const names[4][2] = {{"ge", "lt"}, {"le", "gt"}, {"ne", "eq"},
                                                {"ns", "so"}};
        m = CAT(m, crPrefix(bi >> 2), names[bi & 3][(bo >> 3) & 1]);
        // The comma belongs to the target that follows; register forms have no target operand.
        if (!registerForm)
            m = CAT(m, ",");
    }
    if (registerForm)
        return m;
    uint32_t field = (w >> 2) & 0x3fff;
    return CAT(m, (w & 2) ? formatNumber((unsigned long)field << 2) : ppcBranchTarget(field, 14));
}

static const char *branch(uint32_t w)
{
    const char *m = CAT("b", (w & 1) ? "l" : "", (w & 2) ? "a" : "");
    // The 24-bit field counts words. For 0x4bfffffd at 0x1000 it is all ones, meaning -1, and the
    // link bit is set, so the text is "bl 0xffc". The absolute form does not use the address.
    uint32_t field = (w >> 2) & 0xffffff;
    return CAT(m, " ", (w & 2) ? formatNumber((unsigned long)field << 2)
                                : ppcBranchTarget(field, 24));
}

// ---- Opcode 19: branches to registers, condition-register logic ------------

static const char *decode19(uint32_t w)
{
    int xo = xo10Of(w);
    switch (xo) {
    case 0:
        // A condition field fills only the top three bits of its five-bit slot; the mask demands
        // zeros in the two bits left over, in the third operand and in the record bit.
        if ((w & 0x0063f801) != 0)
            return unknown;
        return two("mcrf", crfField(dOf(w) >> 2), crfField(aOf(w) >> 2));
    case 16:
        return (w & 0xf800) ? unknown : conditionalBranch(w, "lr");
    case 528:
        return (w & 0xf800) ? unknown : conditionalBranch(w, "ctr");
    case 50:
        return (w & 0x03fff801) ? unknown : "rfi";
    case 150:
        return (w & 0x03fff801) ? unknown : "isync";
    }
    static const struct {
        int xo;
        const char *name;
    } logic[] = {{257, "crand"}, {129, "crandc"}, {449, "cror"},  {417, "crorc"},
                 {193, "crxor"}, {225, "crnand"}, {33, "crnor"}, {289, "creqv"}};
    for (const auto &op : logic)
        if (op.xo == xo)
            return rcOf(w) ? unknown : three(op.name, crBit(dOf(w)), crBit(aOf(w)), crBit(bOf(w)));
    return unknown;
}

// ---- Opcode 30: 64-bit rotates -----------------------------------------------

static const char *decode30(uint32_t w)
{
    // Six-bit numbers do not fit the five-bit slots, so the sixth bit of each is kept elsewhere:
    // bit 1 for the shift, bit 5 for the mask. A slot of 1 with the extra bit set means 33.
    int sh = bOf(w) | (int)((w >> 1) & 1) << 5;
    int mask = cOf(w) | (int)((w >> 5) & 1) << 5;
    static const char *const immediate[] = {"rldicl", "rldicr", "rldic", "rldimi"};
    // The immediate forms have a three-bit opcode, because the bit below it belongs to the shift.
    // Only when they are ruled out may that bit be read as part of the four-bit opcode of the
    // register forms.
    int form = (int)(w >> 2) & 7;
    if (form < 4)
        return CAT(immediate[form], dot(w), " ", reg(aOf(w)), ",", reg(dOf(w)), ",", small(sh),
                   ",", small(mask));
    int xo = (int)(w >> 1) & 15;
    if (xo == 8 || xo == 9)
        return CAT(xo == 8 ? "rldcl" : "rldcr", dot(w), " ", reg(aOf(w)), ",", reg(dOf(w)),
                   ",", reg(bOf(w)), ",", small(mask));
    return unknown;
}

// ---- Opcode 31 ----------------------------------------------------------------

struct Named {
    int xo;
    const char *name;
};

// Arithmetic with an overflow-enable bit; "one" forms take a single source.
static const struct {
    int xo;
    const char *name;
    bool one;
    bool noOe;
} arithmetic[] = {
    {266, "add", false, false},   {10, "addc", false, false},   {138, "adde", false, false},
    {202, "addze", true, false},  {234, "addme", true, false},  {40, "subf", false, false},
    {8, "subfc", false, false},   {136, "subfe", false, false}, {200, "subfze", true, false},
    {232, "subfme", true, false}, {104, "neg", true, false},    {75, "mulhw", false, true},
    {11, "mulhwu", false, true},  {73, "mulhd", false, true},   {9, "mulhdu", false, true},
    {235, "mullw", false, false}, {233, "mulld", false, false}, {491, "divw", false, false},
    {459, "divwu", false, false}, {489, "divd", false, false},  {457, "divdu", false, false},
};

static const Named logical[] = {
    {28, "and"}, {60, "andc"}, {444, "or"},  {412, "orc"}, {124, "nor"}, {476, "nand"},
    {284, "eqv"}, {316, "xor"}, {24, "slw"}, {536, "srw"}, {792, "sraw"}, {27, "sld"},
    {539, "srd"}, {794, "srad"},
};

static const Named unary[] = {
    {26, "cntlzw"}, {58, "cntlzd"}, {954, "extsb"}, {922, "extsh"}, {986, "extsw"},
};

// Indexed loads and stores: rD,rA-or-0,rB.
static const Named indexed[] = {
    {23, "lwzx"},    {55, "lwzux"},   {87, "lbzx"},    {119, "lbzux"},  {151, "stwx"},
    {183, "stwux"},  {215, "stbx"},   {247, "stbux"},  {279, "lhzx"},   {311, "lhzux"},
    {343, "lhax"},   {375, "lhaux"},  {407, "sthx"},   {439, "sthux"},  {21, "ldx"},
    {53, "ldux"},    {149, "stdx"},   {181, "stdux"},  {341, "lwax"},   {373, "lwaux"},
    {20, "lwarx"},   {84, "ldarx"},   {534, "lwbrx"},  {790, "lhbrx"},  {662, "stwbrx"},
    {918, "sthbrx"}, {533, "lswx"},   {661, "stswx"},  {310, "eciwx"},  {438, "ecowx"},
};

static const Named floatIndexed[] = {
    {535, "lfsx"},   {567, "lfsux"},  {599, "lfdx"},   {631, "lfdux"},
    {663, "stfsx"},  {695, "stfsux"}, {727, "stfdx"},  {759, "stfdux"}, {983, "stfiwx"},
};

static const Named cache[] = {
    {54, "dcbst"}, {86, "dcbf"}, {470, "dcbi"}, {278, "dcbt"}, {246, "dcbtst"},
    {1014, "dcbz"}, {982, "icbi"},
};

static const Named bare[] = {
    {598, "sync"}, {854, "eieio"}, {566, "tlbsync"}, {370, "tlbia"}, {498, "slbia"},
};

// Returns null when nothing matches, so callers can try one table after another.
static const char *lookup(const Named *table, size_t n, int xo)
{
    for (size_t i = 0; i < n; i++)
        if (table[i].xo == xo)
            return table[i].name;
    return nullptr;
}

#define LOOKUP(table, xo) lookup(table, sizeof table / sizeof table[0], xo)

static const char *compare(uint32_t w, const char *name, const char *second)
{
    // Rejects the reserved bit next to the field number and the lowest bit. Immediate compares
    // clear the lowest bit before calling, as there it is part of their constant.
    if (w & 0x00400001)
        return unknown;
    return CAT(name, " ", crPrefix(dOf(w) >> 2), (w & 0x00200000) ? "1," : "", reg(aOf(w)), ",",
               second);
}

// Null and "?" differ here: null says the opcode is not one of these and lets decode31 go on,
// while "?" says it is one but has reserved bits set, which ends the search.
static const char *decode31Moves(uint32_t w, int xo)
{
    int d = dOf(w), a = aOf(w), b = bOf(w);
    switch (xo) {
    case 19:
        return (w & 0x001ff801) ? unknown : CAT("mfcr ", reg(d));
    case 83:
        return (w & 0x001ff801) ? unknown : CAT("mfmsr ", reg(d));
    case 144: {
        if (w & 0x00100801)
            return unknown;
        // One bit for each condition field; with all eight set the whole register is written and
        // the short name fits.
        uint32_t mask = (w >> 12) & 0xff;
        if (mask == 0xff)
            return CAT("mtcr ", reg(d));
        return CAT("mtcrf ", formatNumber(mask), ", ", reg(d));
    }
    case 146:
        return (w & 0x001ff801) ? unknown : CAT("mtmsr ", reg(d));
    case 339:
        return (w & 1) ? unknown : two("mfspr", reg(d), sprName(sprOf(w)));
    case 467:
        return (w & 1) ? unknown : two("mtspr", reg(d), sprName(sprOf(w)));
    case 371:
        return (w & 1) ? unknown : two("mftb", reg(d), small(sprOf(w)));
    case 595:
        // There are 16 segment registers, so only four bits of the slot count; the mask has
        // already refused a fifth.
        return (w & 0x0010f801) ? unknown : two("mfsr", reg(d), small(a & 15));
    case 659:
        return (w & 0x001f0001) ? unknown : two("mfsrin", reg(d), reg(b));
    case 210:
        return (w & 0x0010f801) ? unknown : two("mtsr", small(a & 15), reg(d));
    case 242:
        return (w & 0x001f0001) ? unknown : two("mtsrin", reg(d), reg(b));
    case 512:
        return (w & 0x007ff801) ? unknown : CAT("mcrxr ", crfField(d >> 2));
    }
    return nullptr;
}

static const char *decode31(uint32_t w)
{
    int xo = xo10Of(w);
    int d = dOf(w), a = aOf(w), b = bOf(w);
    for (const auto &op : arithmetic) {
        // The tenth opcode bit is the overflow flag here, so nine bits are compared: 778 is 512 +
        // 266 and prints as "addo". A match always returns, so an opcode in a later table must not
        // share its low nine bits with an entry of this one.
        if (op.xo != (xo & 0x1ff))
            continue;
        if (op.noOe && oeOf(w))
            return unknown;
        const char *m = CAT(op.name, oe(w), dot(w));
        // The unused rB slot has to be zero in forms with one source.
        if (op.one)
            return b ? unknown : two(m, reg(d), reg(a));
        return three(m, reg(d), reg(a), reg(b));
    }
    // Logical operations and shifts write rA and read the slot that dOf returns, so the operands
    // are printed in another order than for arithmetic.
    if (const char *name = LOOKUP(logical, xo)) {
        // Or-ing a register with itself is a plain copy: "or r3,r4,r4" is shown as "mr r3,r4".
        if (xo == 444 && d == b)
            return two(CAT("mr", dot(w)), reg(a), reg(d));
        return three(CAT(name, dot(w)), reg(a), reg(d), reg(b));
    }
    if (const char *name = LOOKUP(unary, xo))
        return b ? unknown : two(CAT(name, dot(w)), reg(a), reg(d));
    if (xo == 824)
        return three(CAT("srawi", dot(w)), reg(a), reg(d), small(b));
    // The lowest opcode bit is the sixth bit of the shift, so 826 and 827 are both this
    // instruction; 827 with 1 in the slot shifts by 33.
    if ((xo >> 1) == 413)
        return three(CAT("sradi", dot(w)), reg(a), reg(d), small(b | (xo & 1) << 5));
    switch (xo) {
    case 0: return compare(w, "cmp", reg(b));
    case 32: return compare(w, "cmpl", reg(b));
    case 4:
    case 68:
        if (rcOf(w))
            return unknown;
        return two(CAT("t", xo == 4 ? "w" : "d", trapCondition(d)), reg(a), reg(b));
    case 150:
    case 214:
        // The conditional stores exist only with the record bit set, so the dot is part of the
        // name and a clear bit makes the word unknown.
        return rcOf(w) ? three(xo == 150 ? "stwcx." : "stdcx.", reg(d), regOrZero(a), reg(b))
                       : unknown;
    case 597:
    case 725:
        if (rcOf(w))
            return unknown;
        return three(xo == 597 ? "lswi" : "stswi", reg(d), regOrZero(a), small(b));
    case 306:
    case 434:
        return (w & 0x03ff0001) ? unknown : CAT(xo == 306 ? "tlbie " : "slbie ", reg(b));
    }
    if (const char *text = decode31Moves(w, xo))
        return text;
    // From here on no instruction has a record form. The test must stay below the conditional
    // stores and the moves, which judge that bit themselves.
    if (rcOf(w))
        return unknown;
    if (const char *name = LOOKUP(indexed, xo))
        return three(name, reg(d), regOrZero(a), reg(b));
    if (const char *name = LOOKUP(floatIndexed, xo))
        return three(name, freg(d), regOrZero(a), reg(b));
    if (const char *name = LOOKUP(cache, xo))
        return d ? unknown : two(name, regOrZero(a), reg(b));
    if (const char *name = LOOKUP(bare, xo))
        return (w & 0x03fff801) ? unknown : name;
    return unknown;
}

// ---- Floating point: opcodes 59 (single) and 63 (double) ---------------------

static const char *floatArithmetic(uint32_t w, bool single)
{
    const char *s = single ? "s" : "";
    int d = dOf(w), a = aOf(w), b = bOf(w), c = cOf(w);
    switch (meOf(w)) {
    case 18: return c ? unknown : three(CAT("fdiv", s, dot(w)), freg(d), freg(a), freg(b));
    case 20: return c ? unknown : three(CAT("fsub", s, dot(w)), freg(d), freg(a), freg(b));
    case 21: return c ? unknown : three(CAT("fadd", s, dot(w)), freg(d), freg(a), freg(b));
    // The second factor sits in the C slot, so here the B slot is the one that must be empty.
    case 25: return b ? unknown : three(CAT("fmul", s, dot(w)), freg(d), freg(a), freg(c));
    case 22:
        return (a || c) ? unknown : two(CAT("fsqrt", s, dot(w)), freg(d), freg(b));
    case 24:
        return (!single || a || c) ? unknown : two(CAT("fres", dot(w)), freg(d), freg(b));
    case 26:
        if (single || a || c)
            return unknown;
        return two(CAT("frsqrte", rcOf(w) ? ",." : ""), freg(d), freg(b));
    case 23:
        if (single)
            return unknown;
        return CAT("fsel", dot(w), " ", freg(d), ",", freg(a), ",", freg(c), ",", freg(b));
    }
    static const Named fused[] = {{28, "fmsub"}, {29, "fmadd"}, {30, "fnmsub"}, {31, "fnmadd"}};
    // The operand order follows the computation, frA times frC and then frB added or subtracted.
    if (const char *name = LOOKUP(fused, meOf(w)))
        return CAT(name, s, dot(w), " ", freg(d), ",", freg(a), ",", freg(c), ",", freg(b));
    return nullptr;
}

static const char *decode63(uint32_t w)
{
    // Must come first: in arithmetic the upper five bits of the ten-bit opcode are a register, so
    // comparing all ten would miss them. The ten-bit opcodes below end in other low five bits and
    // are not caught by it.
    if (const char *text = floatArithmetic(w, false))
        return text;
    int xo = xo10Of(w);
    int d = dOf(w), a = aOf(w), b = bOf(w);
    switch (xo) {
    case 0:
    case 32:
        // The target field uses the top three bits of the slot, so the lower two must be zero.
        if ((d & 3) || rcOf(w))
            return unknown;
        return three(xo ? "fcmpo" : "fcmpu", crfField(d >> 2), freg(a), freg(b));
    case 64:
        if ((d & 3) || (a & 3) || b || rcOf(w))
            return unknown;
        return two("mcrfs", crfField(d >> 2), crfField(a >> 2));
    case 583:
        return (a || b) ? unknown : CAT("mffs", dot(w), " ", freg(d));
    case 711:
        return CAT("mtfsf", dot(w), " ", formatNumber((w >> 17) & 0xff), ",", freg(b));
    case 134:
        if ((d & 3) || a || (b & 1))
            return unknown;
        // The four-bit constant fills the upper part of the slot; the bit below it was checked to
        // be zero.
        return two(CAT("mtfsfi", dot(w)), crfField(d >> 2), small(b >> 1));
    case 70:
    case 38:
        return (a || b) ? unknown : CAT(xo == 70 ? "mtfsb0" : "mtfsb1", dot(w), " ", small(d));
    }
    static const Named moves[] = {
        {12, "frsp"},  {14, "fctiw"}, {15, "fctiwz"}, {814, "fctid"}, {815, "fctidz"},
        {846, "fcfid"}, {72, "fmr"},  {40, "fneg"},   {264, "fabs"},  {136, "fnabs"},
    };
    if (const char *name = LOOKUP(moves, xo))
        return a ? unknown : two(CAT(name, dot(w)), freg(d), freg(b));
    return unknown;
}

// ---- Primary opcodes ------------------------------------------------------------

static const char *loadStore(uint32_t w, const char *name, bool floating)
{
    return two(name, floating ? freg(dOf(w)) : reg(dOf(w)), memory(immOf(w), aOf(w)));
}

static const char *decodePrimary(uint32_t w)
{
    int d = dOf(w), a = aOf(w);
    uint32_t imm = immOf(w);
    // Indexed by opcode minus 32, so the order is fixed: 36 selects "stw". The last eight, from
    // opcode 48, name floating-point registers.
    static const char *const loads[] = {
        "lwz", "lwzu", "lbz", "lbzu", "stw", "stwu", "stb", "stbu",
        "lhz", "lhzu", "lha", "lhau", "sth", "sthu", "lmw", "stmw",
        "lfs", "lfsu", "lfd", "lfdu", "stfs", "stfsu", "stfd", "stfdu",
    };
    int op = primaryOf(w);
    if (op >= 32 && op < 56)
        return loadStore(w, loads[op - 32], op >= 48);
    switch (op) {
    case 2:
    case 3:
        return two(CAT("t", op == 2 ? "d" : "w", trapCondition(d), "i"), reg(a), signedImm(imm));
    case 7: return three("mulli", reg(d), reg(a), signedImm(imm));
    case 8: return three("subfic", reg(d), reg(a), signedImm(imm));
    case 10:
        return (w & 0x00400000) ? unknown : compare(w & ~1u, "cmpli", signedImm(imm));
    case 11:
        return (w & 0x00400000) ? unknown : compare(w & ~1u, "cmpi", signedImm(imm));
    case 12: return three("addic", reg(d), reg(a), signedImm(imm));
    case 13: return three("addic.", reg(d), reg(a), signedImm(imm));
    // With rA 0 the instruction adds to the constant zero and not to r0, so it is shown as a load
    // of the constant; the shifted form below works alike.
    case 14: return a ? three("addi", reg(d), reg(a), signedImm(imm)) : two("li", reg(d), signedImm(imm));
    case 15:
        return a ? three("addis", reg(d), reg(a), shiftedImm(imm)) : two("lis", reg(d), shiftedImm(imm));
    case 16: return conditionalBranch(w, nullptr);
    // The word has no operands, so all bits after the opcode must match, not only the one that is
    // set.
    case 17: return (w & 0x03ffffff) == 2 ? "sc" : unknown;
    case 18: return branch(w);
    case 19: return decode19(w);
    case 20:
    case 21:
        return CAT(op == 20 ? "rlwimi" : "rlwinm", dot(w), " ", reg(a), ",", reg(d), ",",
                   small(bOf(w)), ",", small(cOf(w)), ",", small(meOf(w)));
    case 23:
        return CAT("rlwnm", dot(w), " ", reg(a), ",", reg(d), ",", reg(bOf(w)), ",",
                   small(cOf(w)), ",", small(meOf(w)));
    // Logical immediates are not sign-extended, so they print unsigned, and the destination is rA.
    case 24: return three("ori", reg(a), reg(d), formatNumber(imm));
    case 25: return three("oris", reg(a), reg(d), shiftedImm(imm));
    case 26: return three("xori", reg(a), reg(d), formatNumber(imm));
    case 27: return three("xoris", reg(a), reg(d), shiftedImm(imm));
    case 28: return three("andi.", reg(a), reg(d), formatNumber(imm));
    case 29: return three("andis.", reg(a), reg(d), shiftedImm(imm));
    case 30: return decode30(w);
    case 31: return decode31(w);
    case 58: {
        static const char *const forms[] = {"ld", "ldu", "lwa", nullptr};
        // The two lowest bits choose the form, as the displacement is a multiple of 4. They are
        // masked off before printing: a low half of 0x11 is "ldu" with displacement 0x10.
        const char *name = forms[w & 3];
        return name ? two(name, reg(d), memory(imm & 0xfffc, a)) : unknown;
    }
    case 59: {
        const char *text = floatArithmetic(w, true);
        // Single precision has no second table to try, so null becomes "?" at once.
        return text ? text : unknown;
    }
    case 62: {
        static const char *const forms[] = {"std", "stdu", nullptr, nullptr};
        const char *name = forms[w & 3];
        return name ? two(name, reg(d), memory(imm & 0xfffc, a)) : unknown;
    }
    case 63: return decode63(w);
    }
    return unknown;
}

const char *disassemblePpcWord(uint32_t address, uint32_t word)
{
    currentAddress = address;
    // Ends the life of the text returned before, so a caller that needs two lines together must
    // copy the first.
    arenaReset();
    return decodePrimary(word);
}
