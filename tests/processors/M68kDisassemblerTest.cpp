// The 68000-family disassembler and the processor's decoding: words to
// text, invalid words, classification for the code walker, every
// instruction of the m68k fixtures against objdump, and hostile words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "processors/m68k/M68kDisassembler.h"
#include "processors/m68k/M68kProcessor.h"
#include "tests/processors/ObjdumpListing.h"

static Processor &m68kCpu() { return *getM68kProcessor(); }

static Address m68kAddress(uint64_t value)
{
    Address a;
    a.setValue(value);
    return a;
}

// A length of 2 alone does not mean a decoded instruction, because words that are none also report
// 2.
struct M68kDecoded {
    std::string text;
    int length;
};

// Stores the words big-endian, as the 68000 reads them: 0x4E71 becomes 4E 71. The buffer holds 32
// words and the rest stays zero, so an extension word the caller leaves out decodes as 0. The
// default address 0x1000 is the base of the relative targets expected in the tests.
static M68kDecoded m68kDecodeWords(std::vector<uint16_t> words, uint32_t address = 0x1000)
{
    uint8_t bytes[64] = {0};
    for (size_t i = 0; i < words.size() && i < 32; i++) {
        bytes[2 * i] = (uint8_t)(words[i] >> 8);
        bytes[2 * i + 1] = (uint8_t)words[i];
    }
    Address at = m68kAddress(address);
    // Starts empty so that the returned text is defined even if the disassembler prints nothing.
    char text[128] = "";
    int length = m68kCpu().disassemble(bytes, &at, text, sizeof text, 64);
    return {text, length};
}

// Relative targets count from the word after the opcode. At 0x1000, 0x6608 goes to 0x1002 + 8 =
// 0x100a, and 0x51C8 with 0xFFFE goes to 0x1002 - 2 = 0x1000. In fdbngle the displacement is the
// third word, so it counts from 0x1004 and 0x10 gives 0x1014. Immediates such as addi's gain a
// hexadecimal form from 10 on: "#9", but "#10!$a".
TEST(M68kDisassembler, WordsToText)
{
    // The length counts the opcode and all its extension words in bytes, so fmove.s with a
    // four-byte constant takes 2 + 2 + 4 = 8.
    struct Case {
        std::vector<uint16_t> words;
        const char *text;
        int length;
    } cases[] = {
        {{0x4E71}, "nop", 2},
        {{0x4AFC}, "illegal", 2},
        {{0x4E75}, "rts", 2},
        {{0x4E73}, "rte", 2},
        {{0x4E76}, "trapv", 2},
        {{0x4848}, "bkpt\t#0", 2},
        {{0x4E4F}, "trap\t#15", 2},
        {{0x4884}, "ext.w\td4", 2},
        {{0x49C0}, "extb.l\td0", 2},
        {{0x0A3C, 0x00FF}, "eori.b\t#-1,ccr", 4},
        {{0x003C, 0x0003}, "ori.b\t#3,ccr", 4},
        {{0x7001}, "moveq\t#1,d0", 2},
        {{0x6000, 0x0010}, "bra\t$1012", 4},
        {{0x66FF, 0x0000, 0x0100}, "bne\t$1102", 6},
        {{0x6608}, "bne\t$100a", 2},
        {{0x51C8, 0xFFFE}, "dbra\td0,1000", 4},
        {{0x3048}, "movea.w\ta0,a0", 2},
        {{0x2F00}, "move.l\td0,-(a7)", 2},
        {{0x202E, 0x0008}, "move.l\t(8,a6),d0", 4},
        {{0x2D40, 0x0008}, "move.l\td0,(8,a6)", 4},
        {{0x0000, 0x0100}, "ori.b\t#0,d0", 4},
        {{0x0680, 0x0000, 0x000A}, "addi.l\t#10!$a,d0", 6},
        {{0x0680, 0xFFFF, 0xFFF6}, "addi.l\t#-10!-$a,d0", 6},
        {{0x0680, 0x0000, 0x0009}, "addi.l\t#9,d0", 6},
        {{0x4EBA, 0xFFFE}, "jsr\t(-2,pc)!$1000", 4},
        {{0xE9C0, 0x0208}, "bfextu\td0{8:8},d0", 4},
        {{0xE8C0, 0x0208}, "bftst\td0{8:8}", 4},
        {{0xC141}, "exg\td0,d1", 2},
        {{0xC149}, "exg\ta0,a1", 2},
        {{0xC189}, "exg\td0,a1", 2},
        {{0x48E7, 0xC0C0}, "movem.l\td0/d1/a0/a1,-(a7)", 4},
        {{0x4CDF, 0x0F00}, "movem.l\t(a7)+,a0-a3", 4},
        {{0x4E56, 0xFFF8}, "link\ta6,#-8", 4},
        {{0x4E5E}, "unlk\ta6", 2},
        {{0x5F8F}, "subq.l\t#7,a7", 2},
        {{0x508F}, "addq.l\t#8,a7", 2},
        {{0x03C8, 0x0008}, "movep.l\td1,8(a0)", 4},
        {{0x01D0}, "bset.b\td0,(a0)", 2},
        {{0x0800, 0x001F}, "btst.l\t#31!$1f,d0", 4},
        {{0xD290}, "add.l\t(a0),d1", 2},
        {{0xD250}, "add.w\t(a0),d1", 2},
        {{0xB191}, "eor.l\td0,(a1)", 2},
        {{0xE588}, "lsl.l\t#2,d0", 2},
        {{0xE1D0}, "asl\t(a0)", 2},
        {{0xB308}, "cmpm.b\t(a0)+,(a1)+", 2},
        {{0xD388}, "addx.l\t-(a0),-(a1)", 2},
        {{0x57C0}, "seq\td0", 2},
        {{0x4C40, 0x1002}, "divul.l\td0,d2:d1", 4},
        {{0x4C2F, 0x0800, 0x0008}, "muls.l\t(8,a7),d0", 6},
        {{0x4190}, "chk\t(a0),d0", 2},
        {{0x43B0, 0x0820}, "chk\t(32!$20,a0,d0.l),d1", 4},
        {{0x41FB, 0x0802}, "lea\t(4,pc,d0.l),a0", 4},
        {{0x2039, 0x0000, 0x1234}, "move.l\t$00001234.l,d0", 6},
        {{0x3038, 0x8000}, "move.w\t$ffff8000.w,d0", 4},
        {{0x0CFC, 0x0042, 0x8083}, "cas2.w\td2:d3,d1:d2,d0:a0", 6},
        {{0x0ED3, 0x0080}, "cas.l\td0,d2,(a3)", 4},
        {{0x0AD0, 0x0041}, "cas.b\td1,d1,(a0)", 4},
        {{0x0CE8, 0x0080, 0x0010}, "cas.w\td0,d2,(16,a0)", 6},
        {{0x4E7B, 0x0801}, "movec\td0,vbr", 4},
        {{0x40C0}, "move.w\tsr,d0", 2},
        {{0x46FC, 0x2700}, "move.w\t#9984!$2700,sr", 4},
        {{0x8F48, 0x0010}, "pack\t-(a0),-(a7),#16!$10", 4},
        {{0x2030, 0x0321, 0x0008}, "move.l\t([8,a0,d0.w*2]),d0", 6},
        // Floating-point and memory-management unit.
        {{0xF200, 0x5C00}, "fmovecr\t0!pi,fp0", 4},
        {{0xF200, 0x5CB2}, "fmovecr\t50!$32!10^0,fp1", 4},
        {{0xF200, 0x0422}, "fadd.x\tfp1,fp0", 4},
        {{0xF200, 0x0004}, "fsqrt.x\tfp0", 4},
        {{0xF280, 0x0000}, "fnop", 4},
        {{0xF281, 0x0010}, "fbeq\t1012", 4},
        {{0xF227, 0xE00F}, "fmovem.x\tfp0-fp3,-(a7)", 4},
        {{0xF21F, 0xD0F0}, "fmovem.x\t(a7)+,fp0-fp3", 4},
        {{0xF200, 0x183A}, "ftst.x\tfp6", 4},
        {{0xF210, 0x4080}, "fmove.l\t(a0),fp1", 4},
        {{0xF210, 0x7400}, "fmove.d\tfp0,(a0)", 4},
        {{0xF210, 0x6C03}, "fmove.p\tfp0,(a0){#3}", 4},
        {{0xF227, 0xB800}, "fmovem.l\tfpcr/fpsr,-(a7)", 4},
        {{0xF210, 0x9000}, "fmove.l\t(a0),fpcr", 4},
        {{0xF23C, 0x4400, 0x3FC0, 0x0000}, "fmove.s\t#1.5,fp0", 8},
        {{0xF248, 0x0018, 0x0010}, "fdbngle\td0,1014", 6},
        {{0xF240, 0x0001}, "fseq\td0", 4},
        {{0xF327}, "fsave\t-(a7)", 2},
        {{0xF35F}, "frestore\t(a7)+", 2},
        {{0xF000, 0x2400}, "pflusha", 4},
        {{0xF000, 0x3010}, "pflush\tfc0,#0", 4},
        {{0xF010, 0x2200}, "ploadr\tsfc,(a0)", 4},
        {{0xF010, 0x4000}, "pmove\t(a0),tc", 4},
        {{0xF010, 0x6200}, "pmove\tmmusr,(a0)", 4},
        {{0xF010, 0x9F20}, "ptestr\tsfc,(a0),#7,a1", 4},
    };
    for (const Case &c : cases) {
        M68kDecoded d = m68kDecodeWords(c.words);
        EXPECT_EQ(c.text, d.text) << std::hex << c.words[0];
        EXPECT_EQ(c.length, d.length) << c.text;
    }
}

// An undecodable word still has length 2, the smallest instruction, so a caller can step over it
// and go on; the empty text is what marks it.
TEST(M68kDisassembler, InvalidWordsGiveLengthTwoAndNoText)
{
    std::vector<std::vector<uint16_t>> words = {
        {0x1008},          // move.b from an address register
        {0x1048},          // movea with byte size
        {0x7101},          // moveq with bit 8 set
        {0xA9F4},          // A-line word without a names file
        {0xF048, 0x0001},  // MMU conditional form without the 68851 option
        {0xF400},          // coprocessor 2
        {0xF200, 0x0005},  // FPU operation without a name
        {0xF200, 0x2000},  // class 1
        {0x4E7C},          // mode 7 register 5 ... not a line-4 instruction
        {0x203D},          // mode 7 register 5 source
        {0x4E10},          // below JSR's range
        {0x0800, 0x0100},  // static bit number with a non-zero upper byte
    };
    // Only the words given differ from zero, so a row with a single word is judged with zero
    // extension words behind it.
    for (const auto &w : words) {
        M68kDecoded d = m68kDecodeWords(w);
        EXPECT_EQ(2, d.length) << std::hex << w[0];
        EXPECT_EQ("", d.text) << std::hex << w[0];
    }
    // The CCR form tests its reserved byte after printing: the line is
    // written but the words are no instruction.
    M68kDecoded ccr = m68kDecodeWords({0x0A3C, 0x01FF});
    // With 0x00 as the upper byte the same form has length 4 in WordsToText; here the upper byte
    // is 0x01 and the length drops to 2. Text that is not empty is therefore no proof of a valid
    // instruction.
    EXPECT_EQ(2, ccr.length);
    EXPECT_EQ("eori.b\t#-1,ccr", ccr.text);
}

TEST(M68kDisassembler, TextHelpers)
{
    char buffer[64];
    // Bit 0 stands for register 0. Two neighbours are joined by a slash and three or more by a
    // hyphen: 0xE9 has bits 0, 3, 5, 6 and 7 set and gives D0/D3/D5-D7.
    struct {
        int mask;
        const char *text;
    } lists[] = {{0x0F, "D0-D3"}, {0x05, "D0/D2"}, {0x03, "D0/D1"}, {0xE9, "D0/D3/D5-D7"}};
    for (const auto &l : lists) {
        formatRegisterList(buffer, l.mask, "D", 0);
        EXPECT_STREQ(l.text, buffer);
    }
    // Bit n moves to bit 15 - n, so bits 6 and 7 become 9 and 8. The predecrement form of movem
    // stores its register mask in this opposite order.
    EXPECT_EQ(0x0300, reverseRegisterMask(0x00C0, 16));
    // m68kState is global and shared with the other tests, so the old pass is kept here and put
    // back after the displacement checks.
    int savedPass = m68kState.pass;
    m68kState.pass = 3;
    // The hexadecimal copy carries its own sign: -200 is printed as -$c8, not as a two's
    // complement pattern. Single digits get no copy.
    struct {
        long value;
        const char *text;
    } displacements[] = {{255, "255!$ff"}, {-200, "-200!-$c8"}, {9, "9"}, {-9, "-9"}};
    for (const auto &d : displacements) {
        formatDisplacement(buffer, d.value);
        EXPECT_STREQ(d.text, buffer);
    }
    m68kState.pass = savedPass;
    // The size picks the format: 8 is single, 16 double, 32 extended and 64 packed decimal. The
    // most significant word comes first, and words a row leaves out are zero. As a double,
    // 0x40040000 and 0 is 1.25 * 2 = 2.5; the packed digits 1 and 23 read as 1.23.
    struct {
        uint32_t words[3];
        int size;
        const char *text;
        int result;
    } floats[] = {
        {{0x3FC00000}, 8, "#1.5", 0},
        {{0x7F800000}, 8, "INF", 0},
        {{0xFF800000}, 8, "-INF", 0},
        {{0x00000001}, 8, "Denormalized", -1},
        {{0x40040000, 0}, 16, "#2.5", 0},
        {{0xC0000000, 0x80000000, 0}, 32, "#-2", 0},
        {{0x00000001, 0x23000000, 0}, 64, "#1.23", 0},
    };
    for (const auto &f : floats) {
        // The text is checked for the failing case as well: a denormalized number returns -1 and
        // still leaves a word in the buffer, while infinities count as success.
        EXPECT_EQ(f.result, formatFloatImmediate(f.words, f.size, buffer));
        EXPECT_STREQ(f.text, buffer);
    }
}

TEST(M68kProcessor, Description)
{
    Processor &cpu = m68kCpu();
    EXPECT_STREQ("m68k", cpu.name.c_str());
    // The processor keeps its fixed name; setName must have no effect on it.
    cpu.setName("other");
    EXPECT_STREQ("m68k", cpu.name.c_str());
    EXPECT_EQ(2, cpu.minInsnLength());
    EXPECT_EQ(2, cpu.insnAlignment());
    EXPECT_EQ(20, cpu.maxInsnLength());
    // Registers are numbered d0 to d7 as 0 to 7 and a0 to a7 as 8 to 15, so the frame pointer a6
    // is 14 and the stack pointer a7 is 15. The program counter follows as 16 and sr as 17.
    EXPECT_EQ(19, cpu.registerCount());
    EXPECT_EQ(16, cpu.pcRegister());
    EXPECT_EQ(15, cpu.spRegister());
    EXPECT_EQ(14, cpu.fpRegister());
    EXPECT_EQ(4, cpu.pointerSize);
    PtrArray<CallingConvention> conventions;
    // The stack convention is listed, so that functions the debug
    // information declares find their parameters in their slots.
    EXPECT_EQ(1, cpu.listCallingConventions(conventions));
    // The lookup needs the exact name with its underscore and gives back the same object as
    // registerArgumentConvention, not a copy.
    EXPECT_EQ(cpu.registerArgumentConvention(), cpu.findCallingConvention("_cdecl"));
    EXPECT_EQ(nullptr, cpu.findCallingConvention("cdecl"));
    // The percent sign is optional, and -1 is the answer for a name that has no number here, such
    // as usp.
    EXPECT_EQ(15, parseM68kRegister("%a7"));
    EXPECT_EQ(3, parseM68kRegister("d3"));
    EXPECT_EQ(17, parseM68kRegister("sr"));
    EXPECT_EQ(-1, parseM68kRegister("usp"));
}

// Decodes `words` at 0x1000 through the processor's decodeInsn.
static InsnInfo m68kClassify(std::vector<uint16_t> words)
{
    InsnInfo insn;
    // Clearing comes first, since it would otherwise wipe the address and bytes set below, and it
    // keeps stale flags out of the result.
    insn.clear();
    insn.address = m68kAddress(0x1000);
    for (size_t i = 0; i < words.size(); i++) {
        insn.bytes[2 * i] = (uint8_t)(words[i] >> 8);
        insn.bytes[2 * i + 1] = (uint8_t)words[i];
    }
    // One call fills text, length, flags and target from the bytes and the address.
    m68kCpu().decodeInsn(insn);
    return insn;
}

// Classification of a prepared text, as the walker sees other printers'.
static InsnInfo m68kClassifyText(const char *text)
{
    InsnInfo insn;
    insn.clear();
    snprintf(insn.text, sizeof insn.text, "%s", text);
    // The classifiers get an instruction whose mnemonic has been split off, so this has to run
    // before them.
    insn.splitMnemonic();
    // The order is call, jump, return, and the first one that accepts the text ends the chain. The
    // return check runs only when the other two have refused, and its own answer is not needed
    // because the flags tell.
    if (!classifyM68kCall(insn) && !classifyM68kJump(insn))
        classifyM68kReturn(insn);
    return insn;
}

TEST(M68kProcessor, Classification)
{
    // A target of 0 stands for "none" and is compared only when InsnTargetKnown is among the
    // flags.
    struct Case {
        const char *text;
        uint32_t flags;
        uint64_t target;
    } cases[] = {
        {"rts", InsnReturn, 0},
        {"rtd\t#8", InsnReturn, 0},
        {"bne\t$1040", InsnJump | InsnConditional | InsnTargetKnown, 0x1040},
        {"bra\t$1040", InsnJump | InsnTargetKnown, 0x1040},
        {"bpl\t$1040", InsnJump | InsnConditional | InsnTargetKnown, 0x1040},
        {"bvs\t$1040", InsnJump | InsnConditional | InsnTargetKnown, 0x1040},
        {"jsr\t$00001234.l", InsnCall | InsnTargetKnown, 0x1234},   // absolute: the address itself
        {"jmp\t$80001234.l", InsnJump | InsnTargetKnown, 0x80001234},
        {"jsr\t(-2,pc)!$1000", InsnCall | InsnTargetKnown, 0x1000},
        {"bsr\t$2000", InsnCall | InsnTargetKnown, 0x2000},
        {"jmp\t(a0)", InsnJump, 0},              // through a register: unknown
        {"jmp\t([240890!$3acfa,pc])", InsnJump, 0},  // through memory: unknown
        {"dbra\td0,1040", InsnJump | InsnConditional | InsnTargetKnown, 0x1040},
        {"move.l\td0,d1", 0, 0},
    };
    // The flags must match exactly, so an extra one fails too: bra may not be conditional, while
    // bne, bpl, bvs and dbra must be. Targets are read as hexadecimal with or without the dollar
    // sign, and 0x80001234 must not be sign-extended into the upper half of the 64-bit address.
    for (const Case &c : cases) {
        InsnInfo insn = m68kClassifyText(c.text);
        EXPECT_EQ(c.flags, insn.flags) << c.text;
        if (c.flags & InsnTargetKnown) {
            EXPECT_EQ(c.target, insn.target.value()) << c.text;
        }
    }
    // From here on the same classification runs on real words, through decodeInsn, which has to
    // print the text first.
    InsnInfo rts = m68kClassify({0x4E75});
    EXPECT_STREQ("rts", rts.text);
    EXPECT_EQ(2, rts.length);
    EXPECT_EQ((uint32_t)InsnReturn, rts.flags);
    // The displacement 0x3E counts from 0x1002, which gives 0x1040.
    InsnInfo bne = m68kClassify({0x6600, 0x003E});
    EXPECT_EQ((uint32_t)(InsnJump | InsnConditional | InsnTargetKnown), bne.flags);
    EXPECT_EQ(0x1040u, bne.target.value());
}

// ---- Comparison with objdump ---------------------------------------------

static void m68kCompareWithObjdump(const char *fixture)
{
    std::vector<ObjdumpInsn> list = objdumpListing("objdump -d", fixture);
    // Without a minimum, an empty listing would let the loop pass without having compared
    // anything.
    ASSERT_GT(list.size(), 50u) << fixture;
    int compared = 0, branches = 0;
    for (const ObjdumpInsn &item : list) {
        // objdump prints .short for a word it does not decode, so there is no instruction to
        // compare. The test for empty bytes also protects the access to the first byte further
        // down.
        if (item.mnemonic == ".short" || item.bytes.empty())
            continue;
        uint8_t bytes[64] = {0};
        // The rest of the buffer stays zero, so an instruction read too long by the disassembler
        // shows up as a wrong length and does not pick up its neighbour's bytes.
        memcpy(bytes, item.bytes.data(), item.bytes.size() < 64 ? item.bytes.size() : 64);
        Address at = m68kAddress(item.address);
        char text[128] = "";
        int length = m68kCpu().disassemble(bytes, &at, text, sizeof text, 64);
        // Only the presence of text is required, because the two disassemblers spell mnemonics and
        // operands differently; length and branch target are what must agree.
        ASSERT_NE(std::string(), text) << fixture << " " << std::hex << item.address << " "
                                       << item.mnemonic << " " << item.operands;
        EXPECT_EQ((int)item.bytes.size(), length)
            << fixture << " " << std::hex << item.address << " " << text;
        compared++;
        // Relative branches: objdump's target address is ours.
        bool relative = (item.bytes[0] >> 4) == 6 ||
                        ((item.bytes[0] >> 4) == 5 && (item.bytes[1] & 0xF8) == 0xC8);
        // A first nibble of 6 covers bra, bsr and the conditional branches. A nibble of 5 with
        // 0xC8 to 0xCF as second byte is the dbcc group, such as 51 C8 for dbra on d0.
        if (relative) {
            const char *operands = strchr(text, '\t');
            ASSERT_NE(nullptr, operands) << text;
            // The target is the last operand: "1000" in "dbra\td0,1000", or all that follows the
            // tab in "bne\t$100a". The dollar sign has to go, since strtoul would stop at it and
            // return 0.
            const char *target = strrchr(operands, ',');
            target = target ? target + 1 : operands + 1;
            if (*target == '$')
                target++;
            // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole operand
            // string is taken.
            std::string expected = item.operands.substr(item.operands.rfind(',') + 1);
            if (expected == item.operands)
                expected = item.operands;
            // If nothing but spaces is found, npos + 1 is again 0 and the string becomes empty.
            expected.erase(expected.find_last_not_of(" ") + 1);
            // Both sides are compared as numbers, so leading zeros, a 0x prefix or text behind the
            // address make no difference.
            EXPECT_EQ(strtoul(expected.c_str(), nullptr, 16), strtoul(target, nullptr, 16))
                << text << " / " << item.operands;
            branches++;
        }
    }
    // These minimums make sure that skipped lines have not left the comparison without substance,
    // above all for branches.
    EXPECT_GT(compared, 50);
    EXPECT_GT(branches, 3);
}

// A failed ASSERT leaves only the helper, so the second fixture is still compared when the first
// one breaks off.
TEST(M68kDisassembler, FixturesAgreeWithObjdump)
{
    m68kCompareWithObjdump("m68kinsns_O2");
    m68kCompareWithObjdump("m68kinsns_O0");
}

TEST(M68kDisassembler, HostileWordsStayInBounds)
{
    // The fixed seed makes each run produce the same bytes, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int n = 0; n < 200000; n++) {
        uint8_t bytes[64];
        for (uint8_t &b : bytes) {
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat after short
            // periods.
            b = (uint8_t)(seed >> 16);
        }
        // Exercise every first word at least once, then random ones.
        if (n < 65536) {
            // The counter itself becomes the first word: n = 0x4E71 gives 4E 71. The bytes behind
            // it stay random, and the 134464 runs after the first 65536 are random throughout.
            bytes[0] = (uint8_t)(n >> 8);
            bytes[1] = (uint8_t)n;
        }
        Address at = m68kAddress(0x1000);
        // Left uninitialised on purpose of the check below: the disassembler must terminate the
        // text itself, even for words it cannot decode.
        char text[128];
        int length = m68kCpu().disassemble(bytes, &at, text, sizeof text, 64);
        // Instructions consist of whole 16-bit words, so the length is even and at least 2; a zero
        // would keep a caller that advances by it on the same spot.
        ASSERT_GE(length, 2);
        ASSERT_LE(length, 22);
        ASSERT_EQ(0, length % 2);
        ASSERT_LT(strlen(text), sizeof text);
    }
    // A short buffer reads zero bytes behind its end.
    uint8_t two[2] = {0x20, 0x39};
    // The two bytes are the opcode of move.l from an absolute long address, which needs four more.
    // They are taken as zero, and the length is still the full 6, more than the buffer holds.
    Address at = m68kAddress(0);
    char text[128];
    EXPECT_EQ(6, m68kCpu().disassemble(two, &at, text, sizeof text, 2));
}

// ---- Whole-file disassembly -----------------------------------------------

// Lists `bytes` as one raw code file and returns the listing.
static std::string m68kListFile(const std::vector<uint8_t> &bytes, int mode = 0)
{
    FILE *input = tmpfile();
    FILE *output = tmpfile();
    // HostileFilesEnd searches its listings for this text to tell a failed setup from a real
    // result.
    if (!input || !output)
        return "(no temporary file)";
    // An empty vector may have a null data pointer, so it is not handed to fwrite.
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), input);
    // The whole state is copied and put back at the end, because the file pointers set here are
    // closed before the function returns and later tests use the same global.
    M68kDisassemblerState saved = m68kState;
    m68kState.file = input;
    m68kState.outputFile = output;
    m68kState.outputMode = mode;
    disassembleM68kFile();
    std::string text;
    // Needed for two reasons: reading has to begin at the start, and C demands a repositioning
    // between writing and reading the same stream.
    rewind(output);
    // An int, so that EOF stays distinct from a byte of value 0xFF.
    int c;
    while ((c = fgetc(output)) != EOF)
        text += (char)c;
    // Closing also deletes a file made by tmpfile, so nothing has to be removed.
    fclose(input);
    fclose(output);
    m68kState = saved;
    return text;
}

TEST(M68kFileDisassembly, Listings)
{
    // No bytes, or a single byte that makes no full word, give an empty listing and not an error.
    EXPECT_EQ("", m68kListFile({}));
    EXPECT_EQ("", m68kListFile({0x4E}));
    EXPECT_EQ("nop\nrts\n", m68kListFile({0x4E, 0x71, 0x4E, 0x75}));
    // After the return only data follows: text and plain words.
    std::vector<uint8_t> file = {0x4E, 0x75};
    // Ten capital letters go in, and the listing is expected in lower case.
    for (char c = 'A'; c <= 'J'; c++)
        file.push_back((uint8_t)c);
    EXPECT_EQ("rts\ndc.b\t'abcdefghij'\n", m68kListFile(file));
    // Data words print as signed decimals: 0x004E is 78 and 0xFFFF is -1.
    EXPECT_EQ("rts\ndc.w\t#78,#-1\n", m68kListFile({0x4E, 0x75, 0x00, 0x4E, 0xFF, 0xFF}));
    // A branch into code gets a label; one into data is removed.
    EXPECT_EQ("bra\tL1\nnop\nrts\n", m68kListFile({0x60, 0x02, 0x4E, 0x71, 0x4E, 0x75}));
    // The word displacement 2 counts from offset 2, so the target is offset 4, the rts.
    EXPECT_EQ("bra\tL1\nrts\ndc.w\t#0\n",
              m68kListFile({0x60, 0x00, 0x00, 0x02, 0x4E, 0x75, 0x00, 0x00}));
    // The short branch also reaches offset 4, but here that is the zero word behind the rts. The
    // branch is then no code, and its word 0x6002 is printed as the number 24578.
    EXPECT_EQ("dc.w\t#24578\nrts\ndc.w\t#0\n", m68kListFile({0x60, 0x02, 0x4E, 0x75, 0x00, 0x00}));
    // Data read by a floating-point instruction prints in its format.
    EXPECT_EQ("fmove.d\tL1,fp0\nrts\ndc.d\t#2.5\n",
              m68kListFile({0xF2, 0x3A, 0x54, 0x00, 0x00, 0x04, 0x4E, 0x75, 0x40, 0x04, 0, 0, 0, 0,
                            0, 0}));
    // The plain listing shows every decodable instruction.
    EXPECT_EQ("moveq\t#1,d0\nrts\n", m68kListFile({0x70, 0x01, 0x4E, 0x75}, 1));
}

TEST(M68kFileDisassembly, HostileFilesEnd)
{
    uint32_t seed = 99;
    for (int n = 0; n < 50; n++) {
        // Sizes run from 1 to 1 + 49 * 37 = 1814 bytes and alternate between odd and even, so
        // files with half a word at the end are covered. The content of the listings is not
        // judged; what matters is that each run ends.
        std::vector<uint8_t> file(1 + n * 37);
        for (uint8_t &b : file) {
            seed = seed * 1103515245u + 12345u;
            b = (uint8_t)(seed >> 16);
        }
        std::string listing = m68kListFile(file);
        EXPECT_EQ(std::string::npos, listing.find("(no temporary file)"));
    }
    EXPECT_EQ(nullptr, m68kState.table);
}

// ---- Trap-name files ------------------------------------------------------

static std::string m68kTrapFile(const char *name, const std::string &text)
{
    // The process id keeps test runs at the same time apart, and the name keeps the files of one
    // run apart. The caller has to remove the file.
    std::string path = std::string("/tmp/kiv-m68k-") + std::to_string(getpid()) + "-" + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
}

TEST(M68kDisassembler, TrapNameFiles)
{
    // Unsorted, with a line of another kind, one without a number, a name
    // longer than a line holds and a last line without its line end.
    std::string aLine = m68kTrapFile("aline", std::string("A9F4 _ExitToShell\n"
                                              "A002\t_Read\n"
                                              "F200 _NotALine\n"
                                              "nothing here\n"
                                              "A9FF _Debugger\n"
                                              "A122 _") + std::string(100, 'x') + "\n"
                                              "A000 _Open");
    std::string fLine = m68kTrapFile("fline", "F800 _FLineTrap\n");
    // This kind of file needs numbers only; the name still comes from the A-line file.
    std::string noReturn = m68kTrapFile("noreturn", "A9F4\n");
    EXPECT_EQ("", m68kDecodeWords({0xA9F4}).text);   // no file configured: no instruction
    setM68kTrapFile(M68kTrapsALine, aLine.c_str());
    setM68kTrapFile(M68kTrapsFLine, fLine.c_str());
    setM68kTrapFile(M68kTrapsNoReturn, noReturn.c_str());
    // Capturing starts after the files are set and before the first lookup, because the file is
    // read, and its bad lines are reported, at that lookup.
    testing::internal::CaptureStderr();
    EXPECT_STREQ("_Read", lookupTrapName(0, 0xA002));
    std::string messages = testing::internal::GetCapturedStderr();
    // F200 is refused because it is no A-line number. Bad lines are reported in file order and
    // skipped, and the entries after them still count.
    EXPECT_EQ("m68kdis: File " + aLine + ": bad inst: F200 _NotALine\n"
              "m68kdis: File " + aLine + ": bad inst: nothing here\n", messages);
    // This entry is the smallest number but the last line, so the lookup may not depend on the
    // order in the file or on a closing line end.
    EXPECT_STREQ("_Open", lookupTrapName(0, 0xA000));
    // "A122 _" takes 6 of the 79 characters, which leaves 73 of the 100 letters.
    EXPECT_EQ(std::string("_") + std::string(73, 'x'), lookupTrapName(0, 0xA122));   // 79 characters a line
    EXPECT_EQ(nullptr, lookupTrapName(0, 0xA003));
    // The first argument selects the table, 0 for A-line and 1 for F-line names, so a number known
    // in one is unknown in the other.
    EXPECT_EQ(nullptr, lookupTrapName(1, 0xA002));
    EXPECT_STREQ("_FLineTrap", lookupTrapName(1, 0xF800));

    // A named word prints its name; one that does not return is a jump
    // for the whole-file passes.
    m68kState.flags = 0;
    M68kDecoded exit = m68kDecodeWords({0xA9F4});
    // The disassembler prints the name in lower case, while lookupTrapName keeps the spelling of
    // the file.
    EXPECT_EQ("_exittoshell", exit.text);
    EXPECT_EQ(2, exit.length);
    EXPECT_TRUE(m68kState.flags & M68kJmp);
    m68kState.flags = 0;
    // 0xA9FF has a name but is not in the no-return file, so decoding goes on behind it and no
    // jump flag is set.
    EXPECT_EQ("_debugger", m68kDecodeWords({0xA9FF}).text);
    EXPECT_FALSE(m68kState.flags & M68kJmp);
    EXPECT_EQ("_flinetrap", m68kDecodeWords({0xF800}).text);

    // A missing file reports itself once and names nothing.
    setM68kTrapFile(M68kTrapsALine, "/nonexistent/traps");
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, lookupTrapName(0, 0xA002));
    EXPECT_EQ(nullptr, lookupTrapName(0, 0xA000));
    // Two lookups give one message, so the failed attempt is remembered and not repeated for each
    // word.
    EXPECT_EQ("/nonexistent/traps: No such file or directory\n", testing::internal::GetCapturedStderr());
    // The shipped examples read without complaint.
    setM68kTrapFile(M68kTrapsALine, KIV_SOURCE_DIR "/support/m68k-toolbox-traps.txt");
    setM68kTrapFile(M68kTrapsNoReturn, KIV_SOURCE_DIR "/support/m68k-noreturn-traps.txt");
    testing::internal::CaptureStderr();
    EXPECT_STREQ("_ExitToShell", lookupTrapName(0, 0xA9F4));
    EXPECT_TRUE(m68kTrapDoesNotReturn(0xA9F4));
    // Both lookups above come before this, since the files are read only when first needed and a
    // complaint would appear then.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // Takes all three settings back, because they are global and other tests, such as the one for
    // invalid words, expect A-line words to have no name.
    for (int kind : {M68kTrapsALine, M68kTrapsFLine, M68kTrapsNoReturn})
        setM68kTrapFile(kind, nullptr);
    // 0xA002 has to be no instruction again, which shows that names already read went away with
    // the setting.
    EXPECT_EQ("", m68kDecodeWords({0xA002}).text);
    for (const std::string &path : {aLine, fLine, noReturn})
        std::remove(path.c_str());
}
