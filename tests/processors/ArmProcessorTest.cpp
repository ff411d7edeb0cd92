// The ARM processor description: registers, conventions, byte order, the
// classification of transfers for the code walker, and every instruction of
// the ARM fixtures against objdump.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BitSet.h"
#include "engine/MicroOp.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/arm/ARMProcessor.h"
#include "tests/processors/ObjdumpListing.h"

// Checks one shared ARM processor object and a few local ones through the calls a disassembler
// makes: describe registers, place parameters, decode four bytes, classify the result. The shared
// object, reached through armCpu, carries the byte order as mutable state, so tests that depend on
// it hold an ArmByteOrder guard for their duration. Hand-picked words go through armDecode, which
// lays them out most significant byte first. The fixture comparison runs with the opposite order
// and takes its expected names, operands and targets from objdump, after rewriting objdump's
// aliases into this decoder's names.
static ARMProcessor &armCpu() { return *static_cast<ARMProcessor *>(getARMProcessor()); }

// Runs a test body with the processor reading words in one byte order and
// puts the order back afterwards.
struct ArmByteOrder {
    // The old order is saved in the initializer list, before the body overwrites it. Nonzero means
    // the first byte of a word is its least significant one. Guards nest correctly because each
    // restores what it found.
    explicit ArmByteOrder(int little) : saved(armCpu().littleEndian) { armCpu().littleEndian = little; }
    ~ArmByteOrder() { armCpu().littleEndian = saved; }
    int saved;
};

// Decodes a single word at the given address. The guard selects order 0, so the bytes must go in
// from the top: 0xE1A00000 becomes E1 A0 00 00. The default address 0x8000 is the base for the
// branch targets expected further down.
static InsnInfo armDecode(uint32_t word, uint32_t address = 0x8000)
{
    ArmByteOrder order(0);
    InsnInfo insn;
    insn.clear();
    insn.address.setValue(address);
    for (int k = 0; k < 4; k++)
        insn.bytes[k] = (uint8_t)(word >> (24 - 8 * k));
    armCpu().decodeInsn(insn);
    return insn;
}

TEST(ArmProcessor, DescriptionRegistersAndConventions)
{
    // A fresh object rather than the shared one, because the checks below need a processor whose
    // register table has not been built yet.
    ARMProcessor cpu;
    EXPECT_STREQ("ARM", cpu.name.c_str());
    // The name is fixed: setName leaves it as it was.
    cpu.setName("other");
    EXPECT_STREQ("ARM", cpu.name.c_str());
    EXPECT_EQ(1, cpu.config[0]);
    EXPECT_EQ(4, cpu.config[1]);
    EXPECT_EQ(1, cpu.config[2]);
    EXPECT_EQ(4, cpu.config[3]);
    EXPECT_EQ(4, cpu.pointerSize);
    EXPECT_EQ(8, cpu.maxInsnLength());
    EXPECT_EQ(15, cpu.pcRegister());
    EXPECT_EQ(13, cpu.spRegister());
    EXPECT_EQ(11, cpu.fpRegister());

    // Before buildRegisters the table is empty and registerAt answers null instead of failing.
    // Afterwards rows 0 to 17 exist, and 18, one past the end, gives null again.
    EXPECT_EQ(0, cpu.registerCount());
    EXPECT_EQ(nullptr, cpu.registerAt(0));
    EXPECT_EQ(18, cpu.buildRegisters(cpu.registers));
    EXPECT_EQ(18, cpu.registerCount());
    EXPECT_STREQ("pc", cpu.registerAt(cpu.pcRegister())->name.c_str());
    EXPECT_STREQ("sp", cpu.registerAt(cpu.spRegister())->name.c_str());
    EXPECT_EQ((uint32_t)RegStackPointer, cpu.registerAt(13)->flags);
    EXPECT_EQ((uint32_t)RegFlags, cpu.registerAt(16)->flags);
    // The flags row has its own bit in the mask: row 16, so bit 16 of the first mask word.
    EXPECT_EQ(1u << 16, cpu.registerAt(16)->mask[0]);
    EXPECT_STREQ("_carry", cpu.registerAt(17)->name.c_str());
    EXPECT_EQ((uint32_t)RegFlags, cpu.registerAt(17)->flags);
    EXPECT_EQ(nullptr, cpu.registerAt(18));

    Location result;
    EXPECT_TRUE(cpu.returnValueLocation(result));
    EXPECT_EQ(LocRegister, result.kind);
    EXPECT_EQ(0, result.reg);

    PtrArray<CallingConvention> list;
    // The return value is not the number of conventions: it is 1 while the list holds two entries.
    EXPECT_EQ(1, cpu.listCallingConventions(list));
    EXPECT_EQ(2, list.count());
    CallingConvention *convention = cpu.findCallingConvention("_cdecl");
    ASSERT_NE(nullptr, convention);
    EXPECT_EQ(convention, cpu.registerArgumentConvention());
    ASSERT_NE(nullptr, cpu.findCallingConvention("__thiscall"));
    EXPECT_EQ(nullptr, cpu.findCallingConvention("__stdcall"));
    EXPECT_TRUE(convention->scratchRegs->test(12));
    EXPECT_TRUE(convention->scratchRegs->test(14));
    EXPECT_FALSE(convention->scratchRegs->test(4));
    EXPECT_TRUE(convention->paramRegs->test(3));
    EXPECT_FALSE(convention->paramRegs->test(12));
    EXPECT_TRUE(convention->returnRegs->test(0));
    EXPECT_FALSE(convention->returnRegs->test(1));
    EXPECT_EQ(18, convention->scratchRegs->size);
    // Integers take r0 to r3, then the stack from the entry's sp; a
    // floating-point type is not placed.
    ParamState state;
    // A call with neither a type nor a place resets the state, and has to come before the first
    // parameter.
    EXPECT_TRUE(convention->nextParam(state, nullptr, nullptr));
    Type integer, real;
    integer.kind = TypeInteger;
    real.kind = TypeFloat;
    // Pairs of location kind and either register number or stack offset. The fifth integer sits at
    // offset 0, since an ARM call leaves its return address in lr and not on the stack.
    const int expected[][2] = {{LocRegister, 0}, {LocRegister, 1}, {LocRegister, 2},
                               {LocRegister, 3}, {LocFrameBase, 0}, {LocFrameBase, 4}};
    for (const auto &e : expected) {
        Location place;
        ASSERT_TRUE(convention->nextParam(state, &integer, &place));
        EXPECT_EQ(e[0], place.kind);
        EXPECT_EQ(e[1], e[0] == LocRegister ? (int)place.reg : (int)place.value);
    }
    Location place;
    EXPECT_FALSE(convention->nextParam(state, &real, &place));
    list.release();
}

// The two lookups treat unknown names differently. armRegisterNumber falls back to 0, which cannot
// be told from register 0, and does so for "r7" and "%sp". lookupArmRegister returns a table row
// or -1, accepts a leading percent sign, and rejects a bare number such as "7".
TEST(ArmProcessor, RegisterNames)
{
    struct Case {
        const char *name;
        int number;
        int row;
    };
    static const Case cases[] = {
        {"pc", 15, 15}, {"lr", 14, 14}, {"sp", 13, 13}, {"ip", 12, 12}, {"%sp", 0, 13},
        {"7", 7, -1}, {"r7", 0, 7}, {"_flags", 0, 16}, {"ctr", 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.number, armRegisterNumber(c.name)) << c.name;
        EXPECT_EQ(c.row, lookupArmRegister(c.name)) << c.name;
    }
}

TEST(ArmProcessor, ByteOrderFollowsTheFile)
{
    const uint8_t bigOrder[4] = {0xE1, 0xA0, 0x00, 0x00};
    const uint8_t littleOrder[4] = {0x00, 0x00, 0xA0, 0xE1};
    Address at;
    char text[128];
    // Besides setting the starting order, this guard undoes the changes that selectCompiler makes
    // to the shared processor below.
    ArmByteOrder order(0);
    EXPECT_EQ(4, armCpu().disassemble(bigOrder, &at, text, sizeof text, 4));
    EXPECT_STREQ("MOV\tr0, r0", text);
    // Read most significant byte first, these bytes make 0x0000A0E1, which is a different
    // instruction from 0xE1A00000.
    armCpu().disassemble(littleOrder, &at, text, sizeof text, 4);
    EXPECT_STRNE("MOV\tr0, r0", text);

    BinaryFile little("little.bin");
    little.setBigEndian(0);
    // The result is 0, yet the call has an effect: the processor takes over the byte order of the
    // file, as the next disassembly shows.
    EXPECT_EQ(0, armCpu().selectCompiler(at, &little));
    armCpu().disassemble(littleOrder, &at, text, sizeof text, 4);
    EXPECT_STREQ("MOV\tr0, r0", text);
    BinaryFile big("big.bin");
    big.setBigEndian(1);
    armCpu().selectCompiler(at, &big);
    armCpu().disassemble(bigOrder, &at, text, sizeof text, 4);
    EXPECT_STREQ("MOV\tr0, r0", text);

    // Two bytes available: the missing ones read as zero; the text is cut
    // to the caller's size.
    const uint8_t partial[4] = {0xE1, 0xA0, 0xFF, 0xFF};
    // The last argument is the number of readable bytes. With 2, the FF FF tail must be ignored,
    // so the word is 0xE1A00000. The reported length is still 4.
    EXPECT_EQ(4, armCpu().disassemble(partial, &at, text, sizeof text, 2));
    EXPECT_STREQ("MOV\tr0, r0", text);
    // A buffer of 4 has room for three characters and the terminator.
    armCpu().disassemble(partial, &at, text, 4, 2);
    EXPECT_STREQ("MOV", text);
}

// Flags are compared as a whole, so an extra flag fails as surely as a lacking one. What matters
// is how pc gets written: from lr or popped off the stack it is a return, from another register or
// memory an indirect jump. CMPP has 15 in its destination field but writes no register, so it gets
// no flags.
TEST(ArmProcessor, ClassifiesTransfers)
{
    enum { Jump = InsnJump, Call = InsnCall, Ret = InsnReturn, Cond = InsnConditional,
           Ind = InsnIndirect, Known = InsnTargetKnown };
    struct Case {
        uint32_t word;
        uint32_t flags;
        uint32_t target;
        const char *mnemonic;
    };
    // A branch target is the address plus 8 plus four times the signed 24-bit offset. For
    // 0xEB000010 that is 0x8000 + 8 + 0x40 = 0x8048; for 0xDAFFFFF0 the offset is -16, giving
    // 0x8008 - 0x40 = 0x7FC8.
    static const Case cases[] = {
        {0xEAFFFFFE, Jump | Known, 0x8000, "B"},
        {0xEB000010, Call | Known, 0x8048, "BL"},
        {0x0B000010, Call | Cond | Known, 0x8048, "BLEQ"},
        {0x6B000010, Call | Known, 0x8048, "BLVS"},   // an overflow condition: no test
        {0xDAFFFFF0, Jump | Cond | Known, 0x7FC8, "BLE"},
        {0x1A000003, Jump | Cond | Known, 0x8014, "BNE"},
        {0xE1A0F00E, Ret, 0, "MOV"},
        {0x01A0F00E, Ret | Cond, 0, "MOVEQ"},
        {0xE12FFF1E, Ret, 0, "BX"},
        {0x112FFF1E, Ret | Cond, 0, "BXNE"},
        {0xE12FFF13, Jump | Ind, 0, "BX"},
        {0xE12FFF33, Call | Ind, 0, "BLX"},
        {0xE8BD8070, Ret, 0, "LDMFD"},
        {0x18BD8070, Ret | Cond, 0, "LDMNEFD"},
        {0xE49DF004, Ret, 0, "LDR"},
        {0xE593F000, Jump | Ind, 0, "LDR"},
        {0x908FF100, Jump | Cond | Ind, 0, "ADDLS"},
        {0xE1A0F003, Jump | Ind, 0, "MOV"},
        {0xE15FF000, 0, 0, "CMPP"},
        {0xE0810002, 0, 0, "ADD"},
        {0xE59F0008, 0, 0, "LDR"},
        {0xEF000000, 0, 0, "SWI"},
    };
    for (const Case &c : cases) {
        InsnInfo insn = armDecode(c.word);
        EXPECT_EQ(c.flags, insn.flags) << std::hex << c.word;
        EXPECT_EQ(4, insn.length);
        EXPECT_EQ(32, insn.mode);
        EXPECT_STREQ(c.mnemonic, insn.mnemonic) << std::hex << c.word;
        // In rows without Known the target column is a filler and is not compared.
        if (c.flags & Known) {
            EXPECT_EQ(c.target, insn.target.value()) << std::hex << c.word;
        }
    }
    // Branch targets use the whole 32-bit address space.
    EXPECT_EQ(0x80000000u, armDecode(0xEAFFFFFE, 0x80000000).target.value());
}

TEST(ArmProcessor, LiftLeavesAssemblyAndBuildsRegisters)
{
    ARMProcessor cpu;
    MicroOpList list;
    const uint8_t bytes[4] = {0xE1, 0xA0, 0x00, 0x00};
    // A result of 0 with lifted at 0 means no micro-operations were made, but the length is still
    // filled in so a caller can step on. The call also builds the register table, which was empty
    // in this new processor.
    EXPECT_EQ(0, cpu.liftInsn(list, bytes, 4, nullptr, nullptr));
    EXPECT_EQ(0, list.lifted);
    EXPECT_EQ(4, list.length);
    EXPECT_EQ(18, cpu.registerCount());
}

// Hostile words never crash the classification either.
TEST(ArmProcessor, HostileWordsNeverCrash)
{
    // A fixed seed and a wrapping 32-bit recurrence give the same words on each run, so a failure
    // can be reproduced. Addresses are rounded down to a multiple of 4.
    uint32_t word = 0xDEADBEEF;
    for (int i = 0; i < 100000; i++) {
        word = word * 1103515245u + 12345u;
        InsnInfo insn = armDecode(word, word & ~3u);
        ASSERT_EQ(4, insn.length);
        insn.splitOperands();
    }
}

// ---- Comparison with objdump ---------------------------------------------

static std::string upper(std::string text)
{
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char &c : text)
        c = (char)toupper((unsigned char)c);
    return text;
}

// The instruction name in our syntax that objdump's mnemonic stands for:
// its aliases are written back as the instructions they are.
static std::string ourBaseName(const std::string &objdump, const std::string &operands)
{
    std::string name = upper(objdump);
    // A list with neither comma nor hyphen names a single register. So "push {r4}" maps to STR,
    // while "push {r4-r6}" maps to STMFD.
    bool oneRegister = operands.find(',') == std::string::npos &&
                       operands.find('-') == std::string::npos;
    if (name == "PUSH")
        return oneRegister ? "STR" : "STMFD";
    if (name == "POP")
        return oneRegister ? "LDR" : "LDMFD";
    // An addition to or subtraction from pc with a constant is our ADR, as in "add r0, pc, #8".
    // Forms with S after the base name are left alone. For a bare "ADD", comparing at position 3
    // is legal, since it equals the length.
    if ((name.compare(0, 3, "ADD") == 0 || name.compare(0, 3, "SUB") == 0) &&
        name.compare(3, 1, "S") != 0 && operands.find(", pc, #") != std::string::npos)
        return "ADR";
    if (name == "NOP")
        return "MOV";
    // Shifts are moves with a shifted operand; what follows the three letters is kept, so "LSLS"
    // becomes "MOVS".
    for (const char *shift : {"LSL", "LSR", "ASR", "ROR", "RRX"})
        if (name.compare(0, 3, shift) == 0)
            return "MOV" + name.substr(3);
    return name;
}

// Returns void because the ASSERT macros leave the function with a plain return.
static void compareArmFixture(const char *fixture)
{
    std::vector<ObjdumpInsn> list = objdumpListing("objdump -d", fixture);
    // An empty or very short listing would let the loop pass without testing much, so it stops
    // here.
    ASSERT_GT(list.size(), 40u) << fixture;
    ArmByteOrder order(1);
    int compared = 0, targets = 0, sameOperands = 0;
    for (ObjdumpInsn &item : list) {
        // objdump's comments start at ';' or '@'.
        item.operands = item.operands.substr(0, item.operands.find_first_of(";@"));
        // For blank operands find_last_not_of gives npos, and adding 1 wraps to 0, so the whole
        // string is erased.
        item.operands.erase(item.operands.find_last_not_of(" \t") + 1);
        uint32_t word = item.word();
        uint8_t bytes[4];
        // Least significant byte first, to match the guard set to 1 above.
        for (int k = 0; k < 4; k++)
            bytes[k] = (uint8_t)(word >> (8 * k));
        InsnInfo insn;
        insn.clear();
        insn.address.setValue(item.address);
        memcpy(insn.bytes, bytes, 4);
        armCpu().decodeInsn(insn);
        EXPECT_EQ(4, insn.length);
        if (item.mnemonic == ".word")
            continue;   // literal pool data
        std::string ours = insn.mnemonic;
        std::string expected = ourBaseName(item.mnemonic, item.operands);
        // Our name runs condition and suffixes together in the classic
        // order (LDRNESH); objdump writes the unified order (ldrshne).
        std::string base = expected.substr(0, 3);
        // Three letters are enough to match LDRNESH with ldrshne, whose endings are ordered
        // differently.
        EXPECT_EQ(base, ours.substr(0, 3)) << fixture << " " << std::hex << item.address << " "
                                           << item.mnemonic << " / " << insn.text;
        if (expected == ours) {
            // Plain registers and lists read alike once blanks are dropped.
            std::string theirs = item.operands, mine = insn.text + strlen(insn.mnemonic);
            auto squeeze = [](std::string s) {
                std::string out;
                for (char c : s)
                    if (c != ' ' && c != '\t')
                        out += c;
                return upper(out);
            };
            // Matches are counted, not required, because the two syntaxes may write the same
            // operand differently. The total is checked after the loop.
            if (squeeze(theirs) == squeeze(mine))
                sameOperands++;
        }
        // Bits 27 to 25 equal to 101 mark a branch with an immediate offset: 0xEB000010 masked
        // gives 0x0A000000.
        if ((word & 0x0E000000) == 0x0A000000) {
            ASSERT_TRUE(insn.flags & InsnTargetKnown) << insn.text;
            // strtoul stops at the first character that is not a hex digit, so a symbol name after
            // the address does no harm.
            EXPECT_EQ(strtoul(item.operands.c_str(), nullptr, 16), insn.target.value())
                << fixture << " " << insn.text;
            char expectedText[16];
            snprintf(expectedText, sizeof expectedText, "&%08lX",
                     strtoul(item.operands.c_str(), nullptr, 16));
            // The target is printed last as an ampersand and eight digits, nine characters in all:
            // 0x8048 reads "&00008048".
            EXPECT_STREQ(expectedText, insn.text + strlen(insn.text) - 9) << insn.text;
            targets++;
        }
        EXPECT_EQ(nullptr, strstr(insn.text, "Undefined")) << fixture << " " << item.mnemonic;
        compared++;
    }
    // These minimums keep the test from passing when the loop has skipped nearly everything.
    EXPECT_GT(compared, 40) << fixture;
    EXPECT_GT(targets, 5) << fixture;
    EXPECT_GT(sameOperands, compared / 4) << fixture;
}

TEST(ArmProcessor, FixturesAgreeWithObjdump)
{
    // A fatal failure inside the helper returns from the helper alone, so the second fixture is
    // still compared.
    compareArmFixture("arminsns_O1");
    compareArmFixture("arminsns_O2");
}
