// The MIPS table disassembler and the processor's decoding: words to text,
// classification for the code walker, every instruction of the MIPS
// fixtures against objdump, and hostile words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "processors/mips/MIPSDisassembler.h"
#include "processors/mips/MIPSProcessor.h"
#include "tests/processors/ObjdumpListing.h"

// Checks MIPS decoding on three levels: single words turned into text, the flags, length and
// target that decodeInsn fills in, and whole fixtures against objdump's listing. Small tables feed
// disassembleMips directly or pass through decodeWords, which lays two words out as big-endian
// bytes. The fixture comparison splits both texts into mnemonic and operands, rewrites objdump's
// aliases into the table's forms and reduces operands to comparable strings. The same bytes then
// go through decodeInsn, so text and classification are checked on one input. The tests work on
// the instances handed out by the create functions, not on private copies.
static MIPSProcessor &mipsBE() { return *static_cast<MIPSProcessor *>(createMIPSProcessorBE()); }
static MIPSProcessor &mipsLE() { return *static_cast<MIPSProcessor *>(createMIPSProcessorLE()); }

TEST(MipsDisassembler, WordsToText)
{
    // Immediates are printed as the instruction uses them: addiu sign-extends 0xffe0 to
    // 0xffffffe0, andi leaves 0xffff zero-extended, and lui shows 2 already shifted to 0x20000.
    // Branch offsets count words from the following instruction: 0x0441fffe holds -2, so the
    // target is 0x400004 - 8 = 0x3ffffc. Words with bits set in fields that must be zero are
    // expected as unknown.
    struct Case {
        uint32_t address;
        uint32_t word;
        const char *text;
    } cases[] = {
        {0x400000, 0x27bdffe0, "addiu sp,sp,#0xffffffe0"},
        {0x400000, 0x8fbf001c, "lw ra,28(sp)"},
        {0x400000, 0x03e00008, "jr ra"},
        // No nop entry: the zero word is a shift of zero by zero.
        {0x400000, 0x00000000, "sll zero,zero,#0"},
        {0x400000, 0x46200005, "Unknown opcode 0x46200005"},
        {0x400000, 0x0000000c, "syscall"},
        {0x400000, 0x0000100c, "Unknown opcode 0x0000100c"},   // syscall with a code
        {0x400000, 0x0000000f, "sync"},
        {0x400000, 0x0000040f, "Unknown opcode 0x0000040f"},   // sync with a stype
        {0x400000, 0x00001010, "mfhi v0"},
        {0x400000, 0x00800011, "mthi a0"},
        {0x400000, 0x0000000d, "break"},
        // Branch at 0x400000 to itself; a jump takes its top bits from A + 4.
        {0x400000, 0x1000ffff, "beq zero,zero,0x400000"},
        {0x0ffffffc, 0x08000000, "j 0x10000000"},
        {0x400010, 0x0c100040, "jal 0x400100"},
        {0x400000, 0x0320f809, "jalr ra,t9"},
        {0x400000, 0x3c1c0002, "lui gp,#0x20000"},
        {0x400000, 0x3084ffff, "andi a0,a0,#0xffff"},
        {0x400000, 0x00021080, "sll v0,v0,#2"},
        {0x400000, 0x00a41004, "sllv v0,a0,a1"},
        {0x400000, 0x00021083, "sra v0,v0,#2"},
        {0x400000, 0x00221083, "Unknown opcode 0x00221083"},   // sra with rs set
        {0x400000, 0x00a4001a, "div a1,a0"},
        {0x400000, 0x00a401f4, "teq a1,a0,#7"},
        {0x400000, 0x0085100b, "movn v0,a0,a1"},
        {0x400000, 0x0441fffe, "bgez v0,0x3ffffc"},
        {0x400000, 0x04510001, "bgezal v0,0x400008"},
        {0x400000, 0x001f083c, "dsll32 AT,ra,#0"},
        {0x400000, 0xdc820008, "ld v0,8(a0)"},
        {0x400000, 0xcc820008, "pref v0,a0,#0x8"},
        {0x400000, 0x8c43fff8, "lw v1,-8(v0)"},
        // Coprocessor words and the special2 and special3 forms other than
        // mul, madd/msub, seb and seh are not known.
        {0x400000, 0x44821000, "Unknown opcode 0x44821000"},
        {0x400000, 0x70a40000, "madd a1,a0"},
        {0x400000, 0x7c063e20, "seh a3,a2"},
        {0x400000, 0x7c041420, "seb v0,a0"},
        {0x400000, 0x70852002, "mul a0,a0,a1"},
        {0x400000, 0xc4800000, "Unknown opcode 0xc4800000"},
    };
    // The word is streamed in hex so that a failing row can be found in the table.
    for (const Case &c : cases)
        EXPECT_STREQ(c.text, disassembleMips(c.address, c.word)) << std::hex << c.word;
}

// Decodes the two words at 0x400000 with the big-endian processor.
static InsnInfo decodeWords(uint32_t first, uint32_t second = 0)
{
    // The second word matters because decodeInsn may look past the first one; left at its default
    // of zero it is a shift without effect. The bytes are written high byte first, which suits
    // only the big-endian processor: byte 5 is the second word shifted right by 16.
    InsnInfo insn;
    insn.clear();
    insn.address.setValue(0x400000);
    uint32_t words[2] = {first, second};
    for (int i = 0; i < 8; i++)
        insn.bytes[i] = (uint8_t)(words[i / 4] >> (24 - 8 * (i % 4)));
    mipsBE().decodeInsn(insn);
    return insn;
}

// Expected lengths show how much the walker steps over. Jumps and returns take 8, the instruction
// and its delay slot; the load of t9 followed by jalr t9 takes 12, both instructions and the slot;
// jal and a lone jalr stay at 4, while bal takes 8.
TEST(MipsDecode, ClassifiesCallsJumpsAndReturns)
{
    // The load of t9 counts as a call only when jalr t9 follows, as the first two rows show. A beq
    // of zero with itself loses InsnConditional, since it is always taken. The beql and bltzal
    // rows have text but no flags, so they pass as plain instructions. A word the table lacks
    // reads ".long" here, not "Unknown opcode" as from disassembleMips.
    struct Case {
        uint32_t first, second;
        uint32_t flags;
        int length;
        uint64_t target;
        const char *text;
    } cases[] = {
        // lw t9,-32768(gp); jalr t9: a call through a table slot.
        {0x8f998000, 0x0320f809, InsnCall | InsnGotCall, 12, 0, "lw t9,-32768(gp)"},
        {0x8f998000, 0x00000000, 0, 4, 0, "lw t9,-32768(gp)"},
        {0x10000003, 0, InsnJump | InsnTargetKnown, 8, 0x400010, "beq zero,zero,0x400010"},
        {0x14850003, 0, InsnJump | InsnConditional | InsnTargetKnown, 8, 0x400010,
         "bne a0,a1,0x400010"},
        {0x10850003, 0, InsnJump | InsnConditional | InsnTargetKnown, 8, 0x400010,
         "beq a0,a1,0x400010"},
        {0x1c80ffff, 0, InsnJump | InsnConditional | InsnTargetKnown, 8, 0x400000,
         "bgtz a0,0x400000"},
        {0x08100040, 0, InsnJump | InsnTargetKnown, 8, 0x400100, "j 0x400100"},
        {0x50850003, 0, 0, 4, 0, "beql a0,a1,0x400010"},
        {0x04900003, 0, 0, 4, 0, "bltzal a0,0x400010"},
        {0x0411fffe, 0, InsnCall | InsnTargetKnown, 8, 0x3ffffc, "bgezal zero,0x3ffffc"},   // bal
        {0x0c100040, 0, InsnCall | InsnTargetKnown, 4, 0x400100, "jal 0x400100"},
        {0x0320f809, 0, InsnCall | InsnIndirect, 4, 0, "jalr ra,t9"},
        {0x0040f809, 0, InsnCall, 4, 0, "jalr ra,v0"},
        {0x03e00008, 0, InsnReturn | InsnPopsArgs, 8, 0, "jr ra"},
        {0x03200008, 0, InsnJump, 8, 0, "jr t9"},
        {0x27bdffe0, 0, 0, 4, 0, "addiu sp,sp,#0xffffffe0"},
        {0x46200005, 0, 0, 4, 0, ".long 0x46200005"},
    };
    for (const Case &c : cases) {
        InsnInfo insn = decodeWords(c.first, c.second);
        EXPECT_STREQ(c.text, insn.text);
        EXPECT_EQ(c.flags, insn.flags) << c.text;
        EXPECT_EQ(c.length, insn.length) << c.text;
        EXPECT_EQ(32, insn.mode);
        // Rows without InsnTargetKnown carry 0 as a filler, so their target is not compared.
        if (c.flags & InsnTargetKnown) {
            EXPECT_EQ(c.target, insn.target.value()) << c.text;
        }
        // The displacement is the load's 16-bit offset, sign-extended: 0x8000 becomes -32768.
        if (c.flags & InsnGotCall) {
            EXPECT_EQ(-32768, insn.gotDisplacement);
        }
    }
}

// The same instruction is given in both byte orders, and each processor must return the same text
// and a length of 4.
TEST(MipsDecode, ByteOrderDecidesTheWord)
{
    const uint8_t bytes[] = {0x27, 0xbd, 0xff, 0xe0};
    const uint8_t swapped[] = {0xe0, 0xff, 0xbd, 0x27};
    Address at;
    at.setValue(0x400000);
    char be[256], le[256];
    EXPECT_EQ(4, mipsBE().disassemble(bytes, &at, be, sizeof be, 32));
    EXPECT_EQ(4, mipsLE().disassemble(swapped, &at, le, sizeof le, 32));
    EXPECT_STREQ("addiu sp,sp,#0xffffffe0", be);
    EXPECT_STREQ(be, le);
    // A short buffer is cut, and fewer than four bytes read as zeros behind.
    char small[8];
    // Eight bytes of room leave seven characters and the terminator, hence "addiu s".
    mipsBE().disassemble(bytes, &at, small, sizeof small, 32);
    EXPECT_STREQ("addiu s", small);
    // With only two bytes to read the word becomes 0x27bd0000, so the registers survive and the
    // immediate drops to zero.
    mipsBE().disassemble(bytes, &at, be, sizeof be, 2);
    EXPECT_STREQ("addiu sp,sp,#0x0", be);
}

// Random words and every major opcode with random fields: the text stays in
// its buffer and every decode gives 4 or a classified length.
TEST(MipsDecode, HostileWordsNeverCrash)
{
    // A fixed seed repeats the same words on each run with the same C library, so a failure can be
    // reproduced.
    srand(7);
    for (int i = 0; i < 200000; i++) {
        // The shift binds tighter than the exclusive or: one random number fills the upper half,
        // the other is mixed in below.
        uint32_t word = (uint32_t)rand() << 16 ^ (uint32_t)rand();
        // The first 4096 rounds walk through each pair of major opcode and low six bits, with
        // random bits between. Round 130 gives major opcode 2 and low bits 2. Pure chance could
        // miss some of these pairs.
        if (i < 64 * 64)
            word = (uint32_t)(i / 64) << 26 | (uint32_t)(i % 64) | (word & 0x03ffffc0);
        // At 0xfffffffc the address of the next instruction no longer fits 32 bits, so target
        // arithmetic is tried at its edge.
        const char *text = disassembleMips(0xfffffffc, word);
        ASSERT_LT(strlen(text), 128u);
        InsnInfo insn = decodeWords(word, (uint32_t)rand());
        ASSERT_TRUE(insn.length == 4 || insn.length == 8 || insn.length == 12) << insn.text;
    }
}

// ---- Comparison with objdump ---------------------------------------------

static std::vector<std::string> splitMipsText(const std::string &text, std::string &mnemonic)
{
    // The mnemonic ends at the first blank and the rest is cut at commas without trimming, so "lw
    // ra,28(sp)" gives lw with "ra" and "28(sp)". A text without a blank, such as "syscall", has
    // no operands. "Unknown opcode ..." yields the mnemonic "Unknown", which compareMipsFixture
    // tests for.
    std::vector<std::string> ops;
    size_t blank = text.find(' ');
    mnemonic = text.substr(0, blank);
    if (blank == std::string::npos)
        return ops;
    std::string rest = text.substr(blank + 1);
    size_t start = 0;
    for (;;) {
        size_t comma = rest.find(',', start);
        ops.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return ops;
}

static bool isNumber(const std::string &op)
{
    // Only the first character decides, which is enough to tell numbers from register names, as
    // those start with a letter.
    return !op.empty() && (isdigit((unsigned char)op[0]) || op[0] == '-' || op[0] == '#');
}

// An operand as a comparable text: registers in lower case, numbers as
// their 32-bit value; a bare hex number is a branch target in objdump.
static std::string normalOperand(std::string op, bool branchTarget)
{
    if (!op.empty() && op[0] == '#')
        op = op.substr(1);
    // An offset with a base register, such as "28(sp)", starts with a digit but must stay text, or
    // the conversion below would drop the register. Lower case lets the table's "AT" match
    // objdump's "at".
    if (op.find('(') != std::string::npos || !isNumber(op)) {
        for (char &c : op)
            c = (char)tolower((unsigned char)c);
        return op;
    }
    // A bare "400100" must be read in base 16, whereas base 0 would take it as decimal. Cutting to
    // 32 bits makes "-32" and "0xffffffe0" the same value, 4294967264, so signed and hex spellings
    // compare equal.
    uint32_t value = branchTarget && op.compare(0, 2, "0x") != 0
                         ? (uint32_t)strtoul(op.c_str(), nullptr, 16)
                         : (uint32_t)strtoll(op.c_str(), nullptr, 0);
    return std::to_string(value);
}

// objdump's aliases in the table's own forms.
static void expandAlias(ListedWord &item, const std::string &ours)
{
    // Both are references, so the rewriting changes the caller's item in place. An item that
    // matches no case below is left as it is.
    std::vector<std::string> &o = item.operands;
    std::string &m = item.mnemonic;
    if (m == "nop") {
        m = "sll", o = {"zero", "zero", "0"};
    } else if (m == "move" && (ours == "addu" || ours == "or" || ours == "daddu")) {
        // One alias stands for several encodings, so the table's own mnemonic selects which one to
        // expand to. If it is none of those listed, the alias stays and the comparison fails. The
        // new list copies the old operands before it replaces them.
        m = ours, o = {o[0], o[1], "zero"};
    } else if (m == "li" && (ours == "addiu" || ours == "ori")) {
        m = ours, o = {o[0], "zero", o[1]};
    } else if (m == "b") {
        m = "beq", o = {"zero", "zero", o[0]};
    } else if (m == "bal") {
        m = "bgezal", o = {"zero", o[0]};
    } else if (m == "beqz" || m == "bnez") {
        m = m == "beqz" ? "beq" : "bne", o = {o[0], "zero", o[1]};
    } else if (m == "negu" || m == "neg") {
        m = m == "negu" ? "subu" : "sub", o = {o[0], "zero", o[1]};
    } else if (m == "not") {
        m = "nor", o = {o[0], o[1], "zero"};
    } else if ((m == "div" || m == "divu") && o.size() == 3) {
        // objdump lists a zero destination first, which the table's two-operand form leaves out.
        o.erase(o.begin());
    } else if (m == "jalr" && o.size() == 1) {
        o.insert(o.begin(), "ra");
    } else if (m[0] == 't' && m.size() <= 4 && o.size() == 2) {
        o.push_back("0");   // a trap's code field when objdump leaves it out
    }
}

static void compareMipsFixture(const char *fixture, bool little)
{
    std::vector<ListedWord> list = objdumpWords("mips-linux-gnu-objdump -d", fixture);
    // The floor on the listing's size keeps an empty or broken objdump run from passing as a
    // success.
    ASSERT_GT(list.size(), 200u) << fixture;
    MIPSProcessor &cpu = little ? mipsLE() : mipsBE();
    int compared = 0, targets = 0, unknown = 0;
    for (size_t i = 0; i < list.size(); i++) {
        ListedWord &item = list[i];
        uint8_t bytes[8] = {};
        // The buffer holds the word and its successor in the fixture's byte order, with zeros
        // behind the last word, because decodeInsn below may need to see what follows.
        for (int k = 0; k < 8; k++) {
            uint32_t w = k < 4 ? item.word : i + 1 < list.size() ? list[i + 1].word : 0;
            int shift = little ? 8 * (k % 4) : 24 - 8 * (k % 4);
            bytes[k] = (uint8_t)(w >> shift);
        }
        Address at;
        at.setValue(item.address);
        char text[256];
        ASSERT_EQ(4, cpu.disassemble(bytes, &at, text, sizeof text, 8));
        std::string mnemonic;
        std::vector<std::string> ours = splitMipsText(text, mnemonic);
        if (mnemonic == "Unknown") {
            // Only the coprocessor, special2 and special3 words.
            uint32_t major = item.word >> 26;
            EXPECT_TRUE((major >= 16 && major <= 19) || major == 28 || major == 31 || major >= 49)
                << fixture << " " << item.mnemonic << " at " << std::hex << item.address;
            unknown++;
            continue;
        }
        // Aliases must be expanded before the operand counts are compared, since "nop" has none
        // while the table's form has three.
        expandAlias(item, mnemonic);
        // Only these mnemonics end in a code address; jr and jalr take registers and are compared
        // as such.
        bool branch = mnemonic[0] == 'b' || mnemonic == "j" || mnemonic == "jal";
        EXPECT_EQ(item.mnemonic, mnemonic) << fixture << " " << std::hex << item.address;
        ASSERT_EQ(item.operands.size(), ours.size()) << fixture << " " << text;
        for (size_t k = 0; k < ours.size(); k++) {
            bool last = branch && k + 1 == ours.size();
            // Only objdump's side can hold a bare hex target; the table writes its own with 0x, so
            // it is read without the flag.
            std::string expected = normalOperand(item.operands[k], last);
            std::string got = normalOperand(ours[k], false);
            // The table prints the shifted value and objdump the raw field: 0x20000 is 131072, and
            // shifted right by 16 it gives objdump's 2.
            if (mnemonic == "lui" && k == 1)
                got = std::to_string(strtoul(got.c_str(), nullptr, 10) >> 16);
            EXPECT_EQ(expected, got) << fixture << " " << text;
            targets += last;
        }
        compared++;

        // The walker's view: branches take their delay slot, the target is
        // objdump's.
        InsnInfo insn;
        insn.clear();
        insn.address = at;
        memcpy(insn.bytes, bytes, 8);
        int transfer = cpu.decodeInsn(insn);
        // A jr jumps through a register and has no target to compare, so it is left out here.
        if ((insn.flags & InsnJump) && mnemonic != "jr") {
            EXPECT_EQ(8, insn.length) << text;
            EXPECT_TRUE(insn.flags & InsnTargetKnown) << text;
            EXPECT_EQ(normalOperand(item.operands.back(), true),
                      std::to_string(insn.target.value())) << text;
        }
        // A return of 0 means no transfer of control, and the walker must then advance by exactly
        // one instruction.
        if (transfer == 0) {
            EXPECT_EQ(4, insn.length) << text;
        }
    }
    // These bounds keep the loop from passing on too little: many words must have been compared,
    // enough targets seen, and few skipped as unknown.
    EXPECT_GT(compared, 200) << fixture;
    EXPECT_GT(targets, 20) << fixture;
    EXPECT_LT(unknown, 20) << fixture;
}

// Two fixtures run through the big-endian processor and one through the little-endian, so both
// byte orders meet real code.
TEST(MipsDecode, FixturesAgreeWithObjdump)
{
    compareMipsFixture("mipsinsns_O1", false);
    compareMipsFixture("mipsinsns_O0", false);
    compareMipsFixture("mipselinsns_O2", true);
}
