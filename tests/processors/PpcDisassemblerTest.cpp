// The PowerPC disassembler and the processor's decoding: words to text,
// classification for the code walker, every instruction of the PowerPC
// fixtures against objdump, and hostile words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "processors/CallingConvention.h"
#include "processors/ppc/PPCDisassembler.h"
#include "processors/ppc/PPCProcessor.h"
#include "tests/processors/ObjdumpListing.h"

// Checks PowerPC decoding at two levels: disassemblePpcWord turns a bare word and its address into
// text, while the processor from ppcCpu works on bytes and also fills in length, flags and branch
// target. Tables of hand-picked words pin exact text and exact flags, and generated words then
// test that length and text size hold for arbitrary input. The last part runs objdump over two
// fixtures and compares instruction by instruction. There expandPpcAlias rewrites objdump's
// mnemonic and operands, and normalPpcOperand reduces both sides to one spelling before they are
// compared.
static PPCProcessor &ppcCpu() { return *static_cast<PPCProcessor *>(getPPCProcessor()); }

TEST(PpcDisassembler, WordsToText)
{
    // The match is exact, so the blank after an operandless "blr " counts. Each word is placed at
    // 0x10000000, which matters only for relative branches: 0x4200fff8 goes back 8 bytes to
    // 0xffffff8, while 0x48000102 has its absolute bit set and names 0x100 whatever the address.
    struct Case {
        uint32_t word;
        const char *text;
    } cases[] = {
        {0x4e800020, "blr "},
        {0x4e800420, "bctr "},
        {0x4e800021, "blrl "},
        {0x4d820020, "bclr eq"},
        {0x4d820021, "bclrl eq"},
        {0x4e800421, "bctrl "},
        {0x38600005, "li r3,5"},
        {0x3860000a, "li r3,0xa"},
        {0x3c601000, "lis r3,0x10000000"},
        {0x38610008, "addi r3,r1,8"},
        {0x3821fff0, "addi r1,r1,-0x10"},
        {0x7c832378, "mr r3,r4"},
        {0x7c832b78, "or r3,r4,r5"},
        {0x60000000, "ori r0,r0,0"},
        {0x7c0802a6, "mfspr r0,lr"},
        {0x7c7f42a6, "mfspr r3,pvr"},
        {0x7c641aa6, "mfspr r3,?"},
        {0x7d2903a6, "mtspr r9,ctr"},
        {0x9421ffe0, "stwu r1,-0x20(r1)"},
        {0x813f0008, "lwz r9,8(r31)"},
        {0x81200000, "lwz r9,0(0)"},
        {0x7c832008, "tweq r3,r4"},
        {0x7d032008, "tw? r3,r4"},
        {0x0c830005, "tweqi r3,5"},
        {0x00000000, "?"},
        {0x7c600026, "mfcr r3"},
        {0x7c600826, "?"},   // mfcr with a reserved bit set
        {0x7c642c16, "?"},   // mulhwu has no overflow form
        {0x2f890000, "cmpi cr7,r9,0"},
        {0x7c032040, "cmpl r3,r4"},
        {0x2c230005, "cmpi 1,r3,5"},
        {0x5529103a, "rlwinm r9,r9,2,0,29"},
        {0x712900ff, "andi. r9,r9,0xff"},
        {0x7c642e15, "addo. r3,r4,r5"},
        {0x7c6400d0, "neg r3,r4"},
        {0x7c831670, "srawi r3,r4,2"},
        {0x7d880120, "mtcrf 0x80, r12"},
        {0x7c6ff120, "mtcr r3"},
        {0xc8210008, "lfd fr1,8(r1)"},
        {0xfc22182a, "fadd fr1,fr2,fr3"},
        {0xec2220fa, "fmadds fr1,fr2,fr3,fr4"},
        {0xff811000, "fcmpu crf7,fr1,fr2"},
        {0xfc201035, "frsqrte,. fr1,fr2"},
        {0x4cc63182, "crxor cr1:eq,cr1:eq,cr1:eq"},
        {0x44000002, "sc"},
        {0x7c0004ac, "sync"},
        {0x7c602028, "lwarx r3,0,r4"},
        {0x7c60212d, "stwcx. r3,0,r4"},
        {0xe8610008, "ld r3,8(r1)"},
        {0xf861fff8, "std r3,-8(r1)"},
        {0x78830020, "rldicl r3,r4,0,32"},
        // Branches at 0x10000000.
        {0x41820100, "bc eq,0x10000100"},
        {0x409e0010, "bc cr7,ne,0x10000010"},
        {0x419d0010, "bc cr7,gt,0x10000010"},
        {0x41830010, "bc so,0x10000010"},
        {0x4200fff8, "bdnz 0xffffff8"},
        {0x4bfffffc, "b 0xffffffc"},
        {0x48000301, "bl 0x10000300"},
        {0x48000102, "ba 0x100"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.text, disassemblePpcWord(0x10000000, c.word)) << std::hex << c.word;
}

TEST(PpcDisassembler, NumberPieces)
{
    // Numbers up to 9 print in decimal and larger ones in hex with a prefix, as "li r3,5" and "li
    // r3,0xa" show above. formatUnsigned stays decimal even for the largest 32-bit value.
    disassemblePpcWord(0, 0);
    EXPECT_STREQ("9", formatNumber(9));
    EXPECT_STREQ("0xa", formatNumber(10));
    EXPECT_STREQ("4294967295", formatUnsigned(0xffffffffu));
    // ppcBranchTarget takes no address of its own: it counts from the one given to the latest
    // disassemblePpcWord call, so this call must come first. The field is a signed count of words
    // in the given number of bits. 0x3fff in 14 bits is -1, giving 0x1000 - 4 = 0xffc; 4 in 24
    // bits gives 0x1000 + 16 = 0x1010.
    disassemblePpcWord(0x1000, 0);
    EXPECT_STREQ("0xffc", ppcBranchTarget(0x3fff, 14));   // -1 word back
    EXPECT_STREQ("0x1010", ppcBranchTarget(4, 24));
}

// Decodes one word at 0x10000000.
static InsnInfo decodePpc(uint32_t word)
{
    InsnInfo insn;
    insn.clear();
    insn.address.setValue(0x10000000);
    // Splits the word with its high byte first, as PowerPC stores it: 0x4e800020 becomes 4e 80 00
    // 20.
    for (int i = 0; i < 4; i++)
        insn.bytes[i] = (uint8_t)(word >> (24 - 8 * i));
    ppcCpu().decodeInsn(insn);
    return insn;
}

TEST(PpcDecode, ClassifiesReturnsJumpsAndCalls)
{
    // Flags are compared for equality, so a surplus flag fails as well as a missing one. A row
    // without InsnTargetKnown carries a 0 target that is not compared. Flags of 0 mean the walker
    // simply goes on to the next instruction.
    struct Case {
        uint32_t word;
        uint32_t flags;
        uint64_t target;
    } cases[] = {
        {0x4e800020, InsnReturn, 0},                                       // blr
        {0x4e800021, InsnReturn, 0},                                       // blrl
        {0x41820100, InsnJump | InsnConditional | InsnTargetKnown, 0x10000100},
        {0x409e0010, InsnJump | InsnConditional | InsnTargetKnown, 0x10000010},
        {0x41830010, 0, 0},                                                // bc so: no jump
        {0x48000200, InsnJump | InsnTargetKnown, 0x10000200},              // b
        {0x48000301, InsnCall | InsnTargetKnown, 0x10000300},              // bl
        {0x429f0005, 0, 0},                           // bcl 20,31,$+4: loads lr, no call
        {0x4e800420, InsnJump, 0},                                         // bctr
        {0x4e800421, InsnCall, 0},                                         // bctrl
        {0x4d820020, InsnReturn | InsnConditional, 0},                     // bclr eq
        {0x4d9e0020, InsnReturn | InsnConditional, 0},                     // bclr cr7,eq
        {0x4d830020, 0, 0},                                                // bclr so
        {0x4d820021, 0, 0},                                                // bclrl eq
        {0x42000010, InsnJump | InsnConditional | InsnTargetKnown, 0x10000010},   // bdnz
        {0x4240fff0, InsnJump | InsnConditional | InsnTargetKnown, 0x0ffffff0},   // bdz
        {0x38600005, 0, 0},
        {0x00000000, 0, 0},
    };
    for (const Case &c : cases) {
        InsnInfo insn = decodePpc(c.word);
        EXPECT_EQ(c.flags, insn.flags) << insn.text;
        // The length is 4 even for the undecodable word 0, so a walker can step over it.
        EXPECT_EQ(4, insn.length);
        EXPECT_EQ(32, insn.mode);
        if (c.flags & InsnTargetKnown) {
            EXPECT_EQ(c.target, insn.target.value()) << insn.text;
        }
    }
}

TEST(PpcProcessor, DescriptionAndRegisters)
{
    PPCProcessor &cpu = ppcCpu();
    EXPECT_STREQ("PowerPC", cpu.name.c_str());
    // The name is fixed: setName must leave it as it was.
    cpu.setName("other");
    EXPECT_STREQ("PowerPC", cpu.name.c_str());
    EXPECT_EQ(4, cpu.pointerSize);
    EXPECT_EQ(4, cpu.minInsnLength());
    EXPECT_EQ(4, cpu.maxInsnLength());
    EXPECT_EQ(4, cpu.insnAlignment());
    EXPECT_EQ(32, cpu.pcRegister());
    EXPECT_EQ(1, cpu.spRegister());
    EXPECT_EQ(31, cpu.fpRegister());
    PtrArray<CallingConvention> conventions;
    // The return value is no count: it is 1 although the array stays empty.
    EXPECT_EQ(1, cpu.listCallingConventions(conventions));
    EXPECT_EQ(0, conventions.count());
    conventions.release();

    // C code passes integers in r3 to r10, then on the stack past the back
    // chain and the return address word.
    CallingConvention *registers = cpu.registerArgumentConvention();
    ASSERT_NE(nullptr, registers);
    Type integer;
    integer.kind = TypeInteger;
    ParamState state;
    // The call with neither type nor location comes before the first parameter and uses up no
    // register, so the first integer still lands in r3. The state carries the position from call
    // to call, which is why one object serves the whole walk.
    ASSERT_TRUE(registers->nextParam(state, nullptr, nullptr));
    std::string placed;
    // Ten integers are two more than the registers hold: eight fill r3 to r10, and the last two
    // take 4-byte stack slots at 8 and 12.
    for (int i = 0; i < 10; i++) {
        Location place;
        ASSERT_TRUE(registers->nextParam(state, &integer, &place));
        placed += place.kind == LocRegister ? "r" + std::to_string(place.reg)
                                            : "stack " + std::to_string(place.value);
        placed += " ";
    }
    EXPECT_EQ("r3 r4 r5 r6 r7 r8 r9 r10 stack 8 stack 12 ", placed);

    // A leading percent sign is accepted. Floating-point registers are not part of this numbering,
    // so "f1" gives -1.
    EXPECT_EQ(35, lookupPpcRegister("%ctr"));
    EXPECT_EQ(31, lookupPpcRegister("r31"));
    EXPECT_EQ(-1, lookupPpcRegister("f1"));

    PtrArray<RegisterDesc> list;
    EXPECT_EQ(37, cpu.buildRegisters(list));
    ASSERT_EQ(37, list.count());
    EXPECT_STREQ("r1", list.at(1)->name.c_str());
    EXPECT_EQ(RegStackPointer, list.at(1)->flags);
    EXPECT_EQ(RegFlags, list.at(33)->flags);
    EXPECT_EQ(35, list.at(35)->number);
    // A register's mask has the bit of its own number set, here 1 << 3 = 8 for r3.
    EXPECT_EQ(1u << 3, list.at(3)->mask[0]);
    // The descriptors belong to the caller of buildRegisters. They are deleted while the array can
    // still be indexed, and only then is the array released.
    for (int i = 0; i < list.count(); i++)
        delete list.at(i);
    list.release();

    // A short buffer is cut; fewer than four bytes read as zeros behind.
    const uint8_t bytes[] = {0x38, 0x60, 0x00, 0x05};
    Address at;
    at.setValue(0x10000000);
    char text[64], small[4];
    EXPECT_EQ(4, cpu.disassemble(bytes, &at, text, sizeof text, 4));
    EXPECT_STREQ("li r3,5", text);
    // Four chars hold three of the text and the terminator, so "li r3,5" is cut to "li ".
    cpu.disassemble(bytes, &at, small, sizeof small, 4);
    EXPECT_STREQ("li ", small);
    // With a length of 2 only 38 60 count. The word becomes 0x38600000 and the immediate reads 0,
    // although the array still holds 5 further on.
    cpu.disassemble(bytes, &at, text, sizeof text, 2);
    EXPECT_STREQ("li r3,0", text);
}

// Random words and every primary opcode with random fields and every
// extended opcode of 19, 31, 59 and 63: the text stays short.
TEST(PpcDecode, HostileWordsNeverCrash)
{
    // A fixed seed repeats the same words on each run with the same C library, so a failure can be
    // reproduced.
    srand(11);
    for (int i = 0; i < 200000; i++) {
        // Two calls are combined because rand may deliver as few as 15 bits.
        uint32_t word = (uint32_t)rand() << 16 ^ (uint32_t)rand();
        if (i < 64 * 1024) {
            // For even i, bits 1 and 2 pick the primary opcode and i >> 3 goes into the extended
            // opcode field at bit 1. i = 128 gives primary 19 with extended 16, the blr family.
            // The first 8192 rounds cover all 1024 extended values for each of the four; the
            // operand fields and the lowest bit stay random.
            static const uint32_t extended[] = {19, 31, 59, 63};
            word = (i & 1) ? (uint32_t)(i % 64) << 26 | (word & 0x03ffffff)
                           : extended[(i >> 1) & 3] << 26 | (uint32_t)(i >> 3) << 1 |
                                 (word & 0x03fff801);
        }
        // The last word of the 32-bit address space makes forward branches run past its end.
        const char *text = disassemblePpcWord(0xfffffffc, word);
        ASSERT_LT(strlen(text), 100u);
        InsnInfo insn = decodePpc(word);
        ASSERT_EQ(4, insn.length) << insn.text;
    }
}

// ---- Comparison with objdump ---------------------------------------------

// An operand as comparable text: "fr"/"crf" in objdump's spelling, numbers
// (also the displacement of a memory operand) as their 32-bit value.
static std::string normalPpcOperand(std::string op)
{
    // "crf7" becomes "cr7" and "fr1" becomes "f1"; other names pass through unchanged.
    if (op.compare(0, 3, "crf") == 0)
        op = "cr" + op.substr(3);
    else if (op.compare(0, 2, "fr") == 0)
        op = "f" + op.substr(2);
    size_t paren = op.find('(');
    std::string number = op.substr(0, paren);
    if (!number.empty() && (isdigit((unsigned char)number[0]) || number[0] == '-')) {
        // Base 0 accepts decimal and 0x alike, and the cast wraps negatives to 32 bits.
        // "-0x20(r1)" and objdump's "-32(r1)" both end as "4294967264(r1)".
        uint32_t value = (uint32_t)strtoll(number.c_str(), nullptr, 0);
        number = std::to_string(value);
    }
    return paren == std::string::npos ? number : number + op.substr(paren);
}

// objdump's simplified forms in the disassembler's own spelling.
static void expandPpcAlias(ListedWord &item)
{
    // These are references into the caller's item, so the rewriting happens in place.
    std::vector<std::string> &o = item.operands;
    std::string &m = item.mnemonic;
    static const char *const compares[][2] = {
        {"cmpwi", "cmpi"}, {"cmplwi", "cmpli"}, {"cmpw", "cmp"}, {"cmplw", "cmpl"},
    };
    // Compares are renamed before the chain below, so that a former cmplwi reaches the cmpli
    // branch.
    for (const auto &pair : compares)
        if (m == pair[0])
            m = pair[1];
    if (m == "nop") {
        m = "ori", o = {"r0", "r0", "0"};
    } else if (m == "mflr" || m == "mfctr" || m == "mfxer") {
        // The register name is cut from the mnemonic before the mnemonic is overwritten: "mflr r0"
        // becomes "mfspr r0,lr". The mt forms also append it last, since the disassembler prints
        // "mtspr r9,ctr".
        o.push_back(m.substr(2)), m = "mfspr";
    } else if (m == "mtlr" || m == "mtctr" || m == "mtxer") {
        o.push_back(m.substr(2)), m = "mtspr";
    } else if (m == "mr" && o.size() == 2) {
        // ours prints mr as well
    } else if (m == "lis" || m == "addis" || m == "oris" || m == "xoris" || m == "andis.") {
        // objdump shows the 16-bit field, the disassembler the shifted value: "lis r3,4096" must
        // match 0x10000000. The mask drops the sign extension of a negative field, so -1 becomes
        // 0xffff0000.
        uint32_t v = (uint32_t)strtoll(o.back().c_str(), nullptr, 0) & 0xffff;
        o.back() = std::to_string(v << 16);
    } else if (m == "cmpli" && !o.empty()) {
        // The disassembler's immediate is compared as a sign-extended 16-bit value: 65535 becomes
        // 4294967295, while 5 stays 5.
        uint32_t v = (uint32_t)strtoll(o.back().c_str(), nullptr, 0);
        o.back() = std::to_string((uint32_t)(int16_t)v);
    } else if (m == "mtcrf" && o.size() == 2 && o[0] == "255") {
        m = "mtcr", o = {o[1]};
    } else if (m == "not") {
        m = "nor", o = {o[0], o[1], o[1]};
    } else if (m == "sub" || m == "subc") {
        // subf subtracts its second operand from its third, so "sub r3,r5,r4" is "subf r3,r4,r5"
        // with the sources swapped.
        m = m == "sub" ? "subf" : "subfc", o = {o[0], o[2], o[1]};
    } else if (m == "slwi" || m == "srwi" || m == "clrlwi" || m == "rotlwi" ||
               m == "clrrwi" || m == "extlwi" || m == "extrwi" || m == "rotlw" ||
               m == "inslwi" || m == "insrwi") {
        m = "rotate";   // compared through the rotate's own fields below
    }
}

static void comparePpcFixture(const char *fixture)
{
    std::vector<ListedWord> list = objdumpWords("objdump -d", fixture);
    // The command discards objdump's error output, so a missing tool or fixture shows up here as a
    // short list. A failed ASSERT leaves only this helper, and the caller goes on to the next
    // fixture.
    ASSERT_GT(list.size(), 100u) << fixture;
    PPCProcessor &cpu = ppcCpu();
    int compared = 0, targets = 0, skipped = 0;
    for (ListedWord &item : list) {
        uint8_t bytes[4];
        for (int k = 0; k < 4; k++)
            bytes[k] = (uint8_t)(item.word >> (24 - 8 * k));
        Address at;
        at.setValue(item.address);
        char text[128];
        ASSERT_EQ(4, cpu.disassemble(bytes, &at, text, sizeof text, 4));
        // Without a blank, as in "sc", find returns npos and substr takes the whole text.
        std::string ours(text), mnemonic = ours.substr(0, ours.find(' '));
        std::vector<std::string> operands =
            splitOperands(ours.find(' ') == std::string::npos ? "" : ours.substr(ours.find(' ') + 1));
        EXPECT_NE("?", ours) << fixture << " " << item.mnemonic << " at " << std::hex
                             << item.address;

        // Branches: the same kind of instruction and objdump's target.
        if (mnemonic[0] == 'b') {
            EXPECT_EQ('b', item.mnemonic[0]) << ours;
            // 'c' is itself a hex digit, so a trailing condition field such as "cr7" has to be
            // ruled out explicitly.
            bool hasTarget = !item.operands.empty() &&
                             isxdigit((unsigned char)item.operands.back()[0]) &&
                             item.operands.back().compare(0, 2, "cr") != 0;
            if (hasTarget && item.mnemonic.find("lr") == std::string::npos &&
                item.mnemonic.find("ctr") == std::string::npos) {
                // objdump writes targets in hex without a prefix, hence the fixed base 16. Both
                // sides then become decimal strings.
                uint32_t expected = (uint32_t)strtoul(item.operands.back().c_str(), nullptr, 16);
                EXPECT_EQ(std::to_string(expected), normalPpcOperand(operands.back())) << ours;
                targets++;
            }
            // The target is checked a second time in the decoded record, since the code walker
            // uses that number and not the text.
            InsnInfo insn;
            insn.clear();
            insn.address = at;
            memcpy(insn.bytes, bytes, 4);
            cpu.decodeInsn(insn);
            if (insn.flags & InsnTargetKnown) {
                EXPECT_EQ((uint64_t)strtoul(item.operands.back().c_str(), nullptr, 16),
                          insn.target.value()) << ours;
            }
            continue;
        }
        expandPpcAlias(item);
        if (item.mnemonic == "rotate" || mnemonic == "crxor" || mnemonic == "creqv" ||
            mnemonic.compare(0, 2, "tw") == 0) {
            skipped++;   // objdump's extended forms of these differ in their fields
            continue;
        }
        EXPECT_EQ(item.mnemonic, mnemonic) << fixture << " " << ours;
        // The mismatch is already reported. Going on to the next instruction keeps differing
        // operand counts from ending the whole fixture at the ASSERT below.
        if (item.mnemonic != mnemonic)
            continue;
        // The loop indexes both lists by the same k, so equal sizes are a precondition.
        ASSERT_EQ(item.operands.size(), operands.size()) << fixture << " " << ours;
        for (size_t k = 0; k < operands.size(); k++)
            EXPECT_EQ(normalPpcOperand(item.operands[k]), normalPpcOperand(operands[k]))
                << fixture << " " << ours;
        compared++;
    }
    // These limits keep the comparison from passing by doing too little. With 400 instructions
    // compared, fewer than 100 may be skipped; branches count in neither number.
    EXPECT_GT(compared, 100) << fixture;
    EXPECT_GT(targets, 10) << fixture;
    EXPECT_LT(skipped, compared / 4) << fixture;
}

TEST(PpcDecode, FixturesAgreeWithObjdump)
{
    // Each call starts its own counters, so the limits must hold for each fixture separately.
    comparePpcFixture("ppcinsns_O2");
    comparePpcFixture("ppcinsns_O0");
}
