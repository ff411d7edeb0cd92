// The text splitter and the behaviour every processor inherits, seen
// through the unknown processor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

// Checks how an instruction's text is cut into mnemonic and operands, and what UnknownCPU answers
// when asked to decode, lift, disassemble or look up registers. The split helper runs
// splitOperands and returns the pieces as strings, so the first test's table can compare them by
// value. Later tests cover a new MicroOpList, the relation given for a branch kind, and the
// processors held in commandContext. The registry tests add nothing to that shared object, so it
// must be filled before they run.
static std::vector<std::string> split(const std::string &text, std::string &mnemonic)
{
    InsnInfo insn;
    insn.clear();
    // snprintf cuts the text to insn.text, terminator included. With room for 127 characters, the
    // x100 row, 3 + 100 + 2 + 20 + 2 + 1 = 128 long, loses its z here, before any splitting; the
    // y120 row has 126 and keeps its z.
    snprintf(insn.text, sizeof insn.text, "%s", text.c_str());
    insn.splitOperands();
    mnemonic = insn.mnemonic;
    std::vector<std::string> operands;
    // The loop stops at the first null entry, so splitOperands must leave a null after the last
    // piece even when the text has more operands than it keeps: the row with a to h yields six.
    for (int i = 0; insn.operands[i]; i++)
        operands.push_back(insn.operands[i]);
    return operands;
}

TEST(InsnInfo, SplitsMnemonicAndOperands)
{
    // The text holds 127 characters and the split buffer 128: pieces that
    // fill the buffer are dropped, a mnemonic is cut to fit.
    std::string x100(100, 'x'), y20(20, 'y'), y120(120, 'y'), m130(130, 'm');
    // Commas inside parentheses do not split, and empty pieces vanish. In "op a)b, c(d, e" the
    // stray ) keeps the first comma from splitting, and the ( after it lets the second one split.
    struct Case {
        std::string text;
        std::string mnemonic;
        std::vector<std::string> operands;
    } cases[] = {
        {"  push   ebp", "push", {"ebp"}},
        {"mov eax, [ebp-0x8]", "mov", {"eax", "[ebp-0x8]"}},
        {"call f(a,b), x", "call", {"f(a,b)", "x"}},
        {"op a,,b", "op", {"a", "b"}},
        {"ret", "ret", {}},
        {"rep stosd", "rep", {"stosd"}},
        {"\tmov\teax ,ecx", "mov", {"eax ", "ecx"}},
        {"op a,b,c,d,e,f,g,h", "op", {"a", "b", "c", "d", "e", "f"}},
        {"  nop  ", "nop", {}},
        {"", "", {}},
        {"op a,,b, ,c", "op", {"a", "b", "c"}},
        {"op a)b, c(d, e", "op", {"a)b, c(d", "e"}},
        {"rep\tstosd", "rep", {"stosd"}},
        {"op " + x100 + ", " + y20 + ", z", "op", {x100, y20}},
        {"op " + y120 + ", z", "op", {y120, "z"}},
        {m130 + " a, b", std::string(127, 'm'), {}},
    };
    for (const Case &c : cases) {
        std::string mnemonic;
        EXPECT_EQ(c.operands, split(c.text, mnemonic)) << c.text;
        EXPECT_EQ(c.mnemonic, mnemonic) << c.text;
    }
}

TEST(InsnInfo, SplitMnemonicReturnsTheOperandText)
{
    InsnInfo insn;
    insn.clear();
    strcpy(insn.text, "  lock  cmpxchg [edx], ecx");
    EXPECT_STREQ("cmpxchg [edx], ecx", insn.splitMnemonic());
    EXPECT_STREQ("lock", insn.mnemonic);
}

TEST(UnknownCPU, DecodesEverythingAsFourUnknownBytes)
{
    UnknownCPU cpu;
    EXPECT_STREQ("unknown", cpu.name.c_str());
    EXPECT_EQ(4, cpu.pointerSize);
    EXPECT_EQ(0, cpu.registerCount());
    EXPECT_EQ(4, cpu.maxInsnLength());

    InsnInfo insn;
    insn.clear();
    // A nonzero start makes a reset to 0 visible.
    insn.flags = 0x40;
    EXPECT_EQ(0, cpu.decodeInsn(insn));
    EXPECT_STREQ("?", insn.text);
    EXPECT_EQ(4, insn.length);
    EXPECT_EQ(0x40u, insn.flags);   // left as it was

    MicroOpList list;
    // Both fields start away from the expected 0 and 1, so the checks pass only if liftInsn writes
    // them itself.
    list.lifted = 1;
    list.length = 9;
    uint8_t bytes[4] = {};
    EXPECT_EQ(0, cpu.liftInsn(list, bytes, 4, nullptr, nullptr));
    EXPECT_EQ(0, list.lifted);
    EXPECT_EQ(1, list.length);
    EXPECT_EQ(0, list.count());
}

TEST(UnknownCPU, KeepsTheBaseAnswers)
{
    UnknownCPU cpu;
    EXPECT_EQ(nullptr, cpu.registerAt(0));
    EXPECT_EQ(nullptr, cpu.registerAt(-1));
    EXPECT_EQ(nullptr, cpu.findCallingConvention("_cdecl"));
    PtrArray<CallingConvention> list;
    EXPECT_EQ(0, cpu.listCallingConventions(list));

    char text[16];
    uint8_t bytes[4] = {};
    Address at;
    EXPECT_EQ(4, cpu.disassemble(bytes, &at, text, sizeof text, 4));
    EXPECT_STREQ("Unknown", text);

    Location where;
    // The call succeeds although registerAt(0) is null: the answer is register offset 0, with no
    // register behind it.
    EXPECT_TRUE(cpu.returnValueLocation(where));
    EXPECT_EQ(LocRegOffset, where.kind);
    EXPECT_EQ(0, where.value);

    Address start;
    EXPECT_FALSE(cpu.findFunctionStart(start, nullptr));
    EXPECT_EQ(0, cpu.selectCompiler(start, nullptr));
}

TEST(MicroOpList, StartsEmptyWithLengthOne)
{
    MicroOpList list;
    EXPECT_EQ(0, list.lifted);
    EXPECT_EQ(1, list.length);
    EXPECT_EQ(0, list.count());
    EXPECT_TRUE(list.address.equals(Address()));
}

TEST(MicroOp, BranchKindsGiveTheirRelations)
{
    // Indexed by branch kind; 0 means no relation. Kinds 4 to 7 and 8 to 11 give the same four
    // relations, so the relation cannot tell the groups apart: 5 and 9 both give OpLt.
    const int expected[] = {0, 0, OpEq, OpNe, OpGt, OpLt, OpGe, OpLe, OpGt, OpLt, OpGe, OpLe, 0};
    for (int kind = 0; kind <= 12; kind++)
        EXPECT_EQ(expected[kind], relationOfBranchKind(kind)) << kind;
}

TEST(ProcessorRegistry, EveryAccessorGivesItsNamedProcessor)
{
    struct Case {
        Processor *(*accessor)();
        const char *name;
    } cases[] = {
        {getX64Processor, "x86_64"},  {getX86Processor, "x86"},   {createMIPSProcessorBE, "MIPS"},
        {createMIPSProcessorLE, "MIPSLE"}, {getPPCProcessor, "PowerPC"}, {getM68kProcessor, "m68k"},
        {getSparcProcessor, "Sparc"}, {getARMProcessor, "ARM"},
    };
    for (const Case &c : cases) {
        Processor *cpu = c.accessor();
        ASSERT_TRUE(cpu);
        EXPECT_STREQ(c.name, cpu->name.c_str());
        EXPECT_GT(cpu->maxInsnLength(), 0) << c.name;
    }
}

TEST(ProcessorRegistry, TheCoreFindsProcessorsByExactName)
{
    const char *order[] = {"x86_64", "x86", "MIPS", "MIPSLE", "PowerPC", "m68k", "Sparc", "ARM"};
    ASSERT_EQ(8, commandContext.processors.count());
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(order[i], commandContext.processors.at(i)->name.c_str());
        EXPECT_EQ(commandContext.processors.at(i), commandContext.findProcessor(order[i]));
    }
    // Pointers are compared, so the accessor must return the registered object itself, not an
    // equal copy.
    EXPECT_EQ(getX86Processor(), commandContext.findProcessor("x86"));
    EXPECT_EQ(nullptr, commandContext.findProcessor("X86"));
    EXPECT_EQ(nullptr, commandContext.findProcessor("x86 "));
    EXPECT_EQ(nullptr, commandContext.findProcessor("unknown"));
}
