// The SPARC decoder: words to text with and without the synthetic forms,
// branch and call targets, every instruction of the SPARC fixtures against
// objdump, and hostile words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "processors/sparc/SparcDecoder.h"
#include "tests/processors/ObjdumpListing.h"

// Checks sparc_decode_instr against tables of words with their expected text, sweeps many words to
// see that the output stays within SparcTextSize, and compares two fixtures with objdump's
// listing. sparcText serves the tables and the comparison: synthOff 1 asks for plain text, 0 for
// synthetic forms such as ret and mov. In the comparison both texts pass through splitSparcText,
// so blanks, comments and suffixes do not count, and objdump's numbers are then rewritten the way
// the decoder prints them.
static std::string sparcText(uint32_t word, int synthOff, uint32_t address = 0x10000)
{
    char buffer[SparcTextSize];
    return sparc_decode_instr(word, address, buffer, synthOff);
}

TEST(SparcDecoder, WordsToPlainText)
{
    // Immediates are cut from the word: 0x03048d15 has 0x048d15 in its low 22 bits, and shifted
    // left by 10 that is 0x12345400; the low 13 bits of 0x9de3bfa0 are 0x1fa0, or -96 once
    // sign-extended. A first source of %g0 is left out before an immediate ("or 5, %o0") but kept
    // before a register ("or %g0, %o1, %o0").
    struct Case {
        uint32_t word;
        const char *text;
    } cases[] = {
        {0x01000000, "nop"},
        {0x03048d15, "sethi %hi(0x12345400), %g1"},
        {0x9de3bfa0, "save %sp, -96, %sp"},
        {0x81c7e008, "jmpl %i7 + 8, %g0"},
        {0x81c3e008, "jmpl %o7 + 8, %g0"},
        {0x81c02008, "jmpl 8, %g0"},
        {0x9fc08000, "jmpl %g2 + %g0, %o7"},
        {0x80a20009, "subcc %o0, %o1, %g0"},
        {0x90100009, "or %g0, %o1, %o0"},
        {0x90102005, "or 5, %o0"},
        {0x90022001, "add %o0, 1, %o0"},
        {0x81e80000, "restore %g0, %g0, %g0"},
        // Loads and stores in all address forms.
        {0xd007bffc, "ld [%fp - 4], %o0"},
        {0xd027bffc, "st %o0, [%fp - 4]"},
        {0xd2022040, "ld [%o0 + 64], %o1"},
        {0xd2020000, "ld [%o0], %o1"},
        {0xd2020009, "ld [%o0 + %o1], %o1"},
        {0xd2220009, "st %o1, [%o0 + %o1]"},
        {0xd4820149, "lda [%o0 + %o1]10, %o2"},
        {0xd4a20149, "sta %o2, [%o0 + %o1]10"},
        {0xc0400000, "invalid op3 (0x8)"},
        // State registers, traps, rett and flush.
        {0x91400000, "rd %y, %o0 ! RDY"},
        {0x8143c000, "stbar"},
        {0x91444000, "rd %l1, %o0 ! RDASR"},
        {0x91480000, "rd %psr, %o0 ! RDPSR"},
        {0x91500000, "rd %wim, %o0 ! RDWIM"},
        {0x91580000, "rd %tbr, %o0 ! RDWIM"},
        {0x81822000, "wr %o0, 0, %y ! WRY"},
        {0x81820009, "wr %o0, %o1, %y ! WRY"},
        {0xa3820009, "wr %o0, %o1, %l1 ! WRASR"},
        {0xa3823ffc, "wr %o0, -4, %l1 ! WRASR"},
        {0x818a0009, "wr %o0, %o1, %psr ! WRPSR"},
        {0x81922001, "wr %o0, 1, %wim ! WRWIM"},
        {0x819a0009, "wr %o0, %o1, %tbr ! WRTBR"},
        {0x91d02003, "ta 3"},
        {0x93d20009, "tne %o0 + %o1"},
        {0x83d22010, "te %o0 + 16"},
        {0x81da2004, "flush [%o0 + 4]"},
        {0x81d82004, "flush [4]"},
        {0x81cfe008, "rett [%i7 + 8]"},
        {0x81cc0009, "rett [%l0 + %o1]"},
        {0x80480000, "invalid op3 (0x09)"},
        {0x81f00000, "invalid op3 (0x3e)"},
        {0x81a00000, "fpop1"},
        // Format 2 without a branch.
        {0x00000000, "!UNIMP"},
        {0x00400000, "!unimplemented, op2 = 1"},
        {0x00c00000, "!unimplemented, op2 = 3"},
        {0x01400000, "unimplemented, op2 = 5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, sparcText(c.word, 1)) << std::hex << c.word;
}

TEST(SparcDecoder, SyntheticFormsOnlyWhenAskedFor)
{
    // The operands decide the form: "add %o0, 1, %o0" becomes inc because source and destination
    // match, while the same add into %o1 stays an add.
    struct Case {
        uint32_t word;
        const char *synthetic;
    } cases[] = {
        {0x81c7e008, "ret"},
        {0x81c3e008, "retl"},
        {0x81c22004, "jmp %o0 + 4"},
        {0x81c02008, "jmp 8"},
        {0x80a20009, "cmp %o0, %o1"},
        {0x80a22005, "cmp %o0, 5"},
        {0x90100009, "mov %o1, %o0"},
        {0x90100000, "clr %o0"},
        {0x90102005, "mov 5, %o0"},
        {0x90022001, "inc %o0"},
        {0x90022004, "inc 4, %o0"},
        {0x90222001, "dec %o0"},
        {0x80900009, "tst %o1"},
        {0x81e80000, "restore"},
        // No synthetic form: the same text either way.
        {0x9de3bfa0, "save %sp, -96, %sp"},
        {0x9fc08000, "jmpl %g2 + %g0, %o7"},
        {0x92022001, "add %o0, 1, %o1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.synthetic, sparcText(c.word, 0)) << std::hex << c.word;
        // Differing texts are the normal case. Where the plain text equals the expected one, the
        // word must be one of the three listed below, so a new row without a synthetic form has to
        // be added there too.
        if (strcmp(c.synthetic, sparcText(c.word, 1).c_str()) != 0)
            continue;
        EXPECT_TRUE(c.word == 0x9de3bfa0 || c.word == 0x9fc08000 || c.word == 0x92022001)
            << std::hex << c.word << " printed its synthetic form with synthetics off";
    }
}

TEST(SparcDecoder, BranchAndCallTargets)
{
    // A branch target is the address plus four times the sign-extended low 22 bits: 0x3fffff is
    // -1, so 0x10000 gives 0xfffc, and 0x200000 is -0x200000, so address 0 gives 0xff800000. A
    // call uses 30 bits: 0x10 times 4 adds 0x40.
    struct Case {
        uint32_t address;
        uint32_t word;
        const char *text;
    } cases[] = {
        {0x10000, 0x02bfffff, "be 0x0000fffc"},       // displacement -1
        {0x10000, 0x13800002, "fbe 0x00010008"},      // displacement 2
        {0x10000, 0x31800003, "fba 0x0001000c"},      // annul bit not shown
        {0x10000, 0x01c00001, "cba 0x00010004"},
        {0x10000, 0x10800000, "ba 0x00010000"},
        {0x10000, 0x0ebfffff, "bvs 0x0000fffc"},
        {0x0, 0x00800000 | 0x200000, "bn 0xff800000"},   // the most negative displacement
        {0x10000, 0x40000010, "call 0x00010040"},
        {0x0, 0x7fffffff, "call 0xfffffffc"},          // wraps modulo 2^32
        {0xfffffffc, 0x40000002, "call 0x00000004"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, sparcText(c.word, 1, c.address)) << std::hex << c.word;
}

TEST(SparcDecoder, BranchNamesAndNocommaEntry)
{
    EXPECT_STREQ("ba", bicc(8));
    EXPECT_STREQ("ba", bicc(8 + 16));   // the annul bit
    EXPECT_STREQ("bvc", bicc(15));
    EXPECT_STREQ("fbo", fbfcc(15));
    EXPECT_STREQ("cb012", cbcc(15));
    // 32 is one past the last register number, and the name function must answer with a message
    // instead of reading beyond its names.
    EXPECT_STREQ("bozotic value: 32 (0x20)", sparcRegisterName(32));
    EXPECT_STREQ("%fp", sparcRegisterName(30));
    char buffer[SparcTextSize];
    EXPECT_STREQ("sethi %hi(0x12345400) %g1",
                 sparc_decode_instr_sethi_nocomma(0x03048d15, 0, buffer, 1));
    EXPECT_STREQ("nop", sparc_decode_instr_sethi_nocomma(0x01000000, 0, buffer, 1));
}

// Every word, with both flag values, fits the buffer: a sweep of all
// opcode fields with register and immediate forms, then pseudo-random words.
TEST(SparcDecoder, HostileWordsStayInTheBuffer)
{
    // The eight extra bytes are a guard zone: a write just past SparcTextSize changes the 'X'
    // checked below and still lands inside this array.
    char buffer[SparcTextSize + 8];
    // A failed ASSERT returns from the lambda alone, so the sweep goes on with the next word.
    auto check = [&](uint32_t word) {
        for (int synthOff = 0; synthOff < 2; synthOff++) {
            // Filling with 'X' first means a terminator is found only if the decoder wrote one.
            memset(buffer, 'X', sizeof buffer);
            // The address lies 16 bytes below the top of the 32-bit range, so small forward
            // displacements wrap.
            sparc_decode_instr(word, 0xfffffff0, buffer, synthOff);
            size_t length = strnlen(buffer, sizeof buffer);
            ASSERT_LT(length, (size_t)SparcTextSize) << std::hex << word;
            ASSERT_EQ('X', buffer[SparcTextSize]);
        }
    };
    // The fills are ORed into the word. The first two leave bits 19 to 24 clear, so op3 arrives as
    // the loop set it; the others set some of those bits as well.
    const uint32_t fills[] = {0, 0x3e001fff, 0x3e7fdfe0, 0x3fffffff, 0x01e02fff};
    for (uint32_t op = 0; op < 4; op++)
        for (uint32_t op3 = 0; op3 < 64; op3++)
            for (uint32_t fill : fills)
                check(op << 30 | op3 << 19 | fill);
    // The fixed seed gives the same words on each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 100000; i++) {
        state = state * 1664525u + 1013904223u;
        check(state);
    }
}

// ---- Comparison with objdump ---------------------------------------------

struct SparcListed {
    uint32_t address;
    uint32_t word;
    std::string mnemonic;   // without an annul or prediction suffix
    std::string operands;
};

// Turns each run of blanks and tabs into one blank and drops those at the ends and just inside
// brackets: "[ %fp + -4 ]" becomes "[%fp + -4]".
static std::string collapseBlanks(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\t')
            c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '['))
            continue;
        if (c == ']' && !out.empty() && out.back() == ' ')
            out.pop_back();
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// objdump writes immediates above nine in hexadecimal and a negative
// displacement as "+ -n"; the decoder writes decimal and "- n".
static std::string decimalOperands(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "0x") == 0) {
            char *end;
            long value = strtol(text.c_str() + i, &end, 16);
            // After a '-' the digits are a magnitude and stay as read: "-0x10" gives "-16".
            // Otherwise the value goes through int32_t, so 0xffffffff becomes -1; this needs a
            // long wider than 32 bits, or strtol would saturate.
            bool negative = !out.empty() && out.back() == '-';
            out += std::to_string(negative ? value : (long)(int32_t)value);
            i = end - text.c_str();
        } else if (text.compare(i, 3, "+ -") == 0) {
            // Just the sign is rewritten here; the number follows in the next round, so "+ -0x60"
            // becomes "- 96".
            out += "- ";
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

static void splitSparcText(const std::string &text, std::string &mnemonic, std::string &operands)
{
    // A comment starts at a '!' that is not the text's first character.
    size_t bang = text.find('!', 1);
    std::string clean = collapseBlanks(text.substr(0, bang));
    size_t blank = clean.find(' ');
    mnemonic = clean.substr(0, blank);
    operands = blank == std::string::npos ? "" : clean.substr(blank + 1);
    // "be,a" is cut to "be". The decoder does not show the annul bit, so the names would not match
    // with the suffix left on.
    size_t comma = mnemonic.find(',');
    if (comma != std::string::npos)
        mnemonic.erase(comma);
}

static std::vector<SparcListed> sparcObjdump(const char *fixture)
{
    std::vector<SparcListed> list;
    for (const ObjdumpInsn &insn : objdumpListing("objdump -d", fixture)) {
        SparcListed item;
        item.address = (uint32_t)insn.address;
        item.word = insn.word();
        splitSparcText(insn.text, item.mnemonic, item.operands);
        list.push_back(item);
    }
    return list;
}

// Picks the mnemonics whose operand is a target address. jmpl and ret are not among them, so their
// operands are compared as text.
static bool isTransfer(const std::string &mnemonic)
{
    return mnemonic == "call" || mnemonic[0] == 'b' || mnemonic.compare(0, 2, "fb") == 0 ||
           mnemonic.compare(0, 2, "cb") == 0;
}

// Where objdump and the decoder (synthetic forms on, as objdump prints
// them) name the same instruction, the operands agree; branch and call
// targets agree for every transfer objdump names the same way.
static void compareSparcFixture(const char *fixture)
{
    std::vector<SparcListed> list = sparcObjdump(fixture);
    // A listing that is nearly empty ends the check here.
    ASSERT_GT(list.size(), 100u) << fixture;
    int compared = 0, transfers = 0;
    for (const SparcListed &item : list) {
        std::string mnemonic, operands;
        splitSparcText(sparcText(item.word, 0, item.address), mnemonic, operands);
        if (mnemonic != item.mnemonic || mnemonic == "wr")   // objdump drops a zero operand
            continue;
        // A call through a register has no address to parse; its operand starts with '%' and goes
        // to the text comparison below.
        if (isTransfer(mnemonic) && item.operands.compare(0, 1, "%") != 0) {
            // strtoul stops at the first character that is not a hexadecimal digit, so a symbol
            // name printed after the address is ignored.
            uint32_t theirs = (uint32_t)strtoul(item.operands.c_str(), nullptr, 16);
            uint32_t ours = (uint32_t)strtoul(operands.c_str(), nullptr, 16);
            EXPECT_EQ(theirs, ours) << fixture << " " << std::hex << item.address;
            transfers++;
            continue;
        }
        std::string theirs = item.operands;
        // Both sides print the %hi value of sethi in hexadecimal, so converting one would make
        // them differ.
        if (mnemonic != "sethi")
            theirs = decimalOperands(theirs);
        EXPECT_EQ(theirs, operands) << fixture << " " << std::hex << item.address << " "
                                    << mnemonic;
        compared++;
    }
    // Words with differing names are skipped silently above, so these bounds keep the test from
    // passing on too few comparisons. Transfers do not count towards compared: of 200
    // instructions, more than 150 must reach the operand comparison.
    EXPECT_GT(transfers, 10) << fixture;
    EXPECT_GT(compared, (int)list.size() * 3 / 4) << fixture;
}

TEST(SparcDecoder, FixturesAgreeWithObjdump)
{
    // Each fixture is a separate call, so the bounds hold for each one and not just for their sum.
    compareSparcFixture("sparcinsns_O0");
    compareSparcFixture("sparcinsns_O2");
}
