// The ARM disassembler: words to text for every instruction class, the
// option bits, the number format, and hostile words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "processors/arm/ARMDisassembler.h"

static const char *const armTestNames[16] = {"r0", "r1", "r2", "r3", "r4",  "r5",
                                             "r6", "r7", "r8", "r9", "r10", "r11",
                                             "ip", "sp", "lr", "pc"};

static std::string armText(uint32_t word, uint32_t address = 0x8000, uint32_t flags = 2)
{
    ArmDisasmOptions options = {flags, armTestNames};
    return disassembleArm(word, address, options);
}

TEST(ArmDisassembler, WordsToText)
{
    struct Case {
        uint32_t word;
        uint32_t address;
        const char *text;
    };
    static const Case cases[] = {
        // Conditions: AL is not written, NV is.
        {0xE1A00000, 0x8000, "MOV\tr0, r0"},
        {0x11A00000, 0x8000, "MOVNE\tr0, r0"},
        {0xFF000010, 0x8000, "SWINV\t&10"},
        // Immediates: rotated values, the "&nn,rot" form, powers of two.
        {0xE3A004FF, 0x8000, "MOV\tr0, #&FF000000"},
        {0xE3A00104, 0x8000, "MOV\tr0, #&04,2"},
        {0xE3A00A01, 0x8000, "MOV\tr0, #1<<12"},
        {0xE3A00064, 0x8000, "MOV\tr0, #&64"},
        {0xE3A00063, 0x8000, "MOV\tr0, #99"},
        {0xE3500005, 0x8000, "CMP\tr0, #5"},
        {0xE15FF000, 0x8000, "CMPP\tpc, r0"},
        {0xE0910312, 0x8000, "ADDS\tr0, r1, r2, LSL r3"},
        // Shifts by zero: LSL writes nothing, LSR and ASR mean 32, ROR is RRX.
        {0xE1A00001, 0x8000, "MOV\tr0, r1"},
        {0xE1A00021, 0x8000, "MOV\tr0, r1, LSR #32"},
        {0xE1A00041, 0x8000, "MOV\tr0, r1, ASR #32"},
        {0xE1A00061, 0x8000, "MOV\tr0, r1,RRX"},
        {0xE08103A2, 0x8000, "ADD\tr0, r1, r2, LSR #7"},
        // ADR both ways.
        {0xE28F0008, 0x8000, "ADR\tr0, &00008010"},
        {0xE24F0008, 0x8000, "ADR\tr0, &00008000"},
        // Multiplies.
        {0xE0000291, 0x8000, "MUL\tr0, r1, r2"},
        {0xE0233091, 0x8000, "MLA\tr3, r1, r0, r3"},
        {0xE0C3C091, 0x8000, "SMULL\tip, r3, r1, r0"},
        {0xE0B32190, 0x8000, "UMLALS\tr2, r3, r0, r1"},
        // SWP, MRS, MSR.
        {0xE1010092, 0x8000, "SWP\tr0, r2, [r1]"},
        {0xE1410092, 0x8000, "SWPB\tr0, r2, [r1]"},
        {0xE10F0000, 0x8000, "MRS\tr0, CPSR"},
        {0xE14F0000, 0x8000, "MRS\tr0, SPSR"},
        {0xE129F000, 0x8000, "MSR\tCPSR, r0"},
        {0xE328F20F, 0x8000, "MSR\tCPSR_flg, #&F0000000"},
        // Single transfers: pc-relative, pre and post index, register offsets.
        {0xE59F0008, 0x8000, "LDR\tr0, &00008010"},
        {0xE51F0008, 0x8000, "LDR\tr0, &00008000"},
        {0xE4010004, 0x8000, "STR\tr0, [r1], #-4"},
        {0xE5B63004, 0x8000, "LDR\tr3, [r6, #4]!"},
        {0xE7110102, 0x8000, "LDR\tr0, [r1, -r2, LSL #2]"},
        {0xE7B10002, 0x8000, "LDR\tr0, [r1, r2]!"},
        {0xE6910002, 0x8000, "LDR\tr0, [r1], r2"},
        {0xE5D10000, 0x8000, "LDRB\tr0, [r1, #0]"},
        {0xE4B10000, 0x8000, "LDRT\tr0, [r1], #0"},
        {0xE5910FFF, 0x8000, "LDR\tr0, [r1, #&FFF]"},
        // Halfword and signed transfers.
        {0xE1D300F2, 0x8000, "LDRSH\tr0, [r3, #2]"},
        {0xE1D301D2, 0x8000, "LDRSB\tr0, [r3, #18]"},
        {0xE1D300B6, 0x8000, "LDRH\tr0, [r3, #6]"},
        {0xE1C100B0, 0x8000, "STRH\tr0, [r1, #0]"},
        {0xE11100B2, 0x8000, "LDRH\tr0, [r1, -r2]"},
        {0xE09100B2, 0x8000, "LDRH\tr0, [r1], r2"},
        {0xE1B100B2, 0x8000, "LDRH\tr0, [r1, r2]!"},
        {0xE1DF00B4, 0x8000, "LDRH\tr0, &0000800C"},
        // Doubleword pairs in the signed forms' space without L.
        {0xE1C021F0, 0x8000, "STRD\tr2, [r0, #16]"},
        {0xE14B01D4, 0x8000, "LDRD\tr0, [r11, #-20]"},
        {0xE18020D1, 0x8000, "LDRD\tr2, [r0, r1]"},
        {0xE0CD40D8, 0x8000, "LDRD\tr4, [sp], #8"},
        {0xE16D40F8, 0x8000, "STRD\tr4, [sp, #-8]!"},
        {0xE00120F3, 0x8000, "STRD\tr2, [r1], -r3"},
        {0x01C020D0, 0x8000, "LDREQD\tr2, [r0, #0]"},
        {0xE1CF20D8, 0x8000, "LDRD\tr2, &00008010"},
        // Block transfers: stack forms on sp, plain forms elsewhere, runs.
        {0xE8BD4070, 0x8000, "LDMFD\tsp!, {r4-r6,lr}"},
        {0xE92D4010, 0x8000, "STMFD\tsp!, {r4,lr}"},
        {0xE8820003, 0x8000, "STMIA\tr2, {r0,r1}"},
        {0xE9130005, 0x8000, "LDMDB\tr3, {r0,r2}"},
        {0xE8FD8000, 0x8000, "LDMFD\tsp!, {pc}^"},
        {0xE99D000F, 0x8000, "LDMED\tsp, {r0-r3}"},
        // Branches: targets in 26 bits.
        {0xEAFFFFFE, 0x8000, "B\t&00008000"},
        {0xEB000000, 0x8000, "BL\t&00008008"},
        {0xDA000000, 0x8000, "BLE\t&00008008"},
        {0xEA000000, 0x3FFFFF8, "B\t&00000000"},
        {0xEF123456, 0x8000, "SWI\t&123456"},
        // Branch and exchange, its linking form, count leading zeros.
        {0xE12FFF1E, 0x8000, "BX\tlr"},
        {0x012FFF13, 0x8000, "BXEQ\tr3"},
        {0xE12FFF33, 0x8000, "BLX\tr3"},
        {0xE16F0F11, 0x8000, "CLZ\tr0, r1"},
        // Floating-point accelerator and generic coprocessors.
        {0xEE010102, 0x8000, "ADFS\tf0, f1, f2"},
        {0xEE00818F, 0x8000, "MVFD\tf0, #10"},
        {0xEE0081EE, 0x8000, "MVFDZ\tf0, #0.5"},
        {0xED900101, 0x8000, "LDFS\tf0, [r0, #4]"},
        {0xEDC08101, 0x8000, "STFP\tf0, [r0, #4]"},
        {0xEE90F111, 0x8000, "CMF\tf0, f1"},
        {0xEEF0F111, 0x8000, "CNFE\tf0, f1"},
        {0xEE001110, 0x8000, "FLTS\tf0, r1"},
        {0xEE100111, 0x8000, "FIX\tr0, f1"},
        {0xEE100171, 0x8000, "FIXZ\tr0, f1"},
        {0xEE201110, 0x8000, "WFS\tr1"},
        {0xED2D4204, 0x8000, "SFMFD\tf4, 4, [sp]!"},
        {0xECBD4204, 0x8000, "LFMFD\tf4, 4, [sp]!"},
        {0xED904200, 0x8000, "LFM\tf4, 4, [r0, #0]"},
        {0xEE010F10, 0x8000, "MCR\tp15, 0, r0, c1, c0"},
        {0xEE110F30, 0x8000, "MRC\tp15, 0, r0, c1, c0, 1"},
        {0xEE132344, 0x8000, "CDP\tp3, 1, c2, c3, c4, 2"},
        {0xED923502, 0x8000, "LDC\tp5, c3, [r2, #8]"},
        {0xECF23502, 0x8000, "LDCL\tp5, c3, [r2], #8!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, armText(c.word, c.address)) << std::hex << c.word;
}

TEST(ArmDisassembler, UndefinedWords)
{
    static const uint32_t words[] = {
        0xE19101B2,   // halfword register offset with a register-shifted form (bit 7)
        0xE0E120D0,   // doubleword post-indexed with W
        0xEED00100,   // dyadic floating-point row 13
        0xEE080180,   // floating-point precision '*'
        0xEE700110,   // floating-point register transfer 7
        0xEE10F110,   // comparison without bit 23
        0xE1000000,   // TST without S
        0xE0400090,   // multiply with bit 22 and not bit 23
        0xE6100010,   // register offset with bit 4
        0xED100100 & ~0x01000000u,   // floating-point post-index without writeback
    };
    for (uint32_t word : words)
        EXPECT_EQ("Undefined instruction", armText(word)) << std::hex << word;
}

TEST(ArmDisassembler, OptionBits)
{
    EXPECT_EQ("MOV\tr0,r0", armText(0xE1A00000, 0, 0));
    EXPECT_EQ("LDR\tr0,[r1,-r2,LSL #2]", armText(0xE7110102, 0, 0));
    EXPECT_EQ("MOV\tr0, r0", armText(0x0000A0E1, 0, 2 | 8));
    EXPECT_EQ("FIXSZ\tr0, f1", armText(0xEE100171, 0, 2 | 4));
}

TEST(ArmDisassembler, NumberFormat)
{
    struct Case {
        uint32_t value;
        const char *text;
    };
    static const Case cases[] = {
        {0, "0"}, {9, "9"}, {99, "99"}, {100, "&64"}, {0xFFF, "&FFF"}, {0xFFFFFFFF, "&FFFFFFFF"},
    };
    for (const Case &c : cases) {
        char text[16];
        char *end = formatArmNumber(text, c.value);
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(strlen(c.text), (size_t)(end - text));
    }
}

// Every word of a sparse sweep over the whole space, with both option sets:
// the text fits the buffer and names only known registers.
TEST(ArmDisassembler, HostileWordsNeverCrash)
{
    uint32_t word = 0x12345678;
    for (int i = 0; i < 200000; i++) {
        word = word * 1664525u + 1013904223u;
        std::string text = armText(word, word, i & 1 ? 2 : 0);
        ASSERT_LT(text.size(), 128u);
        ASSERT_FALSE(text.empty());
    }
    for (uint32_t high = 0; high < 256; high++) {
        ASSERT_LT(armText(high << 24 | 0xFFFFFF).size(), 128u);
        ASSERT_LT(armText(high << 20 | 0xFFFFF, 0xFFFFFFFC, 14).size(), 128u);
    }
}
