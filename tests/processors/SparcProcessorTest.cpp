// The SPARC processor description: the registered instance, its registers
// and the classification of returns, calls and jumps for the code walker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/database/Location.h"
#include "processors/sparc/SparcProcessor.h"

static Processor &sparcCpu() { return *getSparcProcessor(); }

TEST(SparcProcessor, InstanceAndRegisters)
{
    Processor &cpu = sparcCpu();
    EXPECT_EQ(&cpu, getSparcProcessor());
    EXPECT_STREQ("Sparc", cpu.name.c_str());
    cpu.setName("other");   // the name is fixed
    EXPECT_STREQ("Sparc", cpu.name.c_str());
    EXPECT_EQ(4, cpu.pointerSize);
    EXPECT_EQ(1, cpu.config[0]);
    EXPECT_EQ(4, cpu.config[1]);
    EXPECT_EQ(4, cpu.minInsnLength());
    EXPECT_EQ(4, cpu.insnAlignment());
    EXPECT_EQ(8, cpu.maxInsnLength());
    EXPECT_EQ(32, cpu.pcRegister());
    EXPECT_EQ(14, cpu.spRegister());
    EXPECT_EQ(30, cpu.fpRegister());

    ASSERT_EQ(35, cpu.registerCount());
    struct Case {
        int number;
        const char *name;
        uint32_t flags;
    } cases[] = {
        {0, "r0", 0}, {8, "o0", 0}, {14, "o6", RegStackPointer}, {16, "l0", 0},
        {24, "i0", 0}, {30, "i6", RegFramePointer}, {31, "i7", 0},
        {32, "pc", RegProgramCounter}, {33, "flags", RegFlags}, {34, "carry", 0},
    };
    for (const Case &c : cases) {
        RegisterDesc *desc = cpu.registerAt(c.number);
        ASSERT_TRUE(desc) << c.number;
        EXPECT_STREQ(c.name, desc->name.c_str());
        EXPECT_EQ(c.number, desc->number);   // the row, not the table's number column
        EXPECT_EQ(c.flags, desc->flags) << c.name;
        EXPECT_EQ(32, desc->size);
        EXPECT_EQ(2, desc->kind);
        uint64_t mask = (uint64_t)desc->mask[1] << 32 | desc->mask[0];
        EXPECT_EQ(1ULL << c.number, mask) << c.name;
    }
    EXPECT_EQ(nullptr, cpu.registerAt(35));
    EXPECT_EQ(nullptr, cpu.registerAt(-1));

    Location result;
    // Results are in %o0 at the return.
    EXPECT_TRUE(cpu.returnValueLocation(result));
    EXPECT_EQ(LocRegister, result.kind);
    EXPECT_EQ(8, result.reg);
    PtrArray<CallingConvention> conventions;
    EXPECT_EQ(0, cpu.listCallingConventions(conventions));
    EXPECT_EQ(0, conventions.count());
    EXPECT_EQ(nullptr, cpu.findCallingConvention("cdecl"));
}

TEST(SparcProcessor, RegisterNumbersOfNames)
{
    struct Case {
        const char *name;
        int number;
    } cases[] = {
        {"sp", 14}, {"fp", 30}, {"i7", 31}, {"i0", 24}, {"o0", 8}, {"o7", 15},
        {"l3", 19}, {"g5", 5}, {"r3", 3}, {"g0", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.number, sparcRegisterNumber(c.name)) << c.name;
}

static InsnInfo sparcDecode(uint32_t word, uint32_t address = 0x10000)
{
    InsnInfo insn;
    insn.clear();
    insn.address.setValue(address);
    for (int i = 0; i < 4; i++)
        insn.bytes[i] = (uint8_t)(word >> (24 - 8 * i));
    sparcCpu().decodeInsn(insn);
    return insn;
}

TEST(SparcProcessor, ClassifiesReturnsCallsAndJumps)
{
    enum { Ret = InsnReturn, Call = InsnCall | InsnTargetKnown, Jump = InsnJump | InsnTargetKnown,
           Cond = Jump | InsnConditional };
    struct Case {
        uint32_t word;
        uint32_t flags;
        int length;
        uint32_t target;
    } cases[] = {
        {0x81c7e008, Ret, 8, 0},              // jmpl %i7 + 8, %g0
        {0x81c3e008, Ret, 8, 0},              // jmpl %o7 + 8, %g0: retl ends a leaf
        // Through a register without a known target: a computed jump, or
        // a call when the return address is kept.
        {0x81c7e00c, InsnJump, 8, 0},         // jmpl %i7 + 12, %g0
        {0x81c04000, InsnJump, 8, 0},         // jmp %g1
        {0x9fc04000, InsnCall, 8, 0},         // call %g1
        {0x400008d1, Call, 8, 0x12344},       // call 0x00012344
        // Branches include their delay slot: what falls through comes after it.
        {0x10800004, Jump, 8, 0x10010},       // ba
        {0x02bfffff, Cond, 8, 0xfffc},        // be
        {0x18800002, Cond, 8, 0x10008},       // bgu
        {0x2a800002, Cond | InsnAnnulled, 8, 0x10008},   // bcs with the annul bit: its slot runs only when taken
        {0x30800004, Jump, 8, 0x10010},       // ba,a never runs its slot
        {0x3c800002, Cond, 8, 0x10008},       // bpos,a: its slot is guarded instead
        {0x13800002, Cond, 8, 0x10008},       // fbe: a floating-point condition
        {0x2e800002, Cond | InsnAnnulled, 8, 0x10008},   // bvs,a
        {0x00800002, 0, 4, 0},                // bn: never taken, its slot runs on
        {0x20800002, 0, 8, 0},                // bn,a: never taken, its slot never runs
        {0x31800003, Jump, 8, 0x1000c},       // fba
        {0x01c00001, 0, 4, 0},                // cba
        {0x0c800001, Cond, 8, 0x10004},       // bneg
        {0x1c800001, Cond, 8, 0x10004},       // bpos
        {0x01000000, 0, 4, 0},                // nop
    };
    for (const Case &c : cases) {
        InsnInfo insn = sparcDecode(c.word);
        EXPECT_EQ(c.flags, insn.flags) << std::hex << c.word << " " << insn.text;
        EXPECT_EQ(c.length, insn.length) << insn.text;
        EXPECT_EQ(c.flags != 0, sparcCpu().decodeInsn(insn) != 0) << insn.text;
        if (c.flags & InsnTargetKnown) {
            EXPECT_EQ(c.target, insn.target.value()) << insn.text;
        }
        EXPECT_EQ(32, insn.mode);
    }
}

TEST(SparcProcessor, BranchTargetTexts)
{
    uint32_t target = 77;
    EXPECT_FALSE(sparcBranchTarget(nullptr, target));
    EXPECT_FALSE(sparcBranchTarget("", target));
    EXPECT_FALSE(sparcBranchTarget("0x12g4", target));
    EXPECT_EQ(77u, target);
    EXPECT_TRUE(sparcBranchTarget("0x0001abcd", target));
    EXPECT_EQ(0x1abcdu, target);
    EXPECT_TRUE(sparcBranchTarget("%o0", target));
    EXPECT_EQ(0u, target);
}

// Fewer than four bytes decode as if zero bytes followed; the text is cut
// to the caller's size.
TEST(SparcProcessor, DisassembleShortInputAndSmallBuffer)
{
    Address at;
    at.setValue(0x10000);
    const uint8_t bytes[] = {0x9d, 0xe3, 0xbf, 0xa0};
    char text[128];
    EXPECT_EQ(4, sparcCpu().disassemble(bytes, &at, text, sizeof text, 4));
    EXPECT_STREQ("save %sp, -96, %sp", text);
    EXPECT_EQ(4, sparcCpu().disassemble(bytes, &at, text, sizeof text, 1));
    EXPECT_STREQ("taddcc %g0, %g0, %sp", text);   // read as 0x9d000000
    EXPECT_EQ(4, sparcCpu().disassemble(bytes, &at, text, 5, 4));
    EXPECT_STREQ("save", text);
    EXPECT_EQ(4, sparcCpu().disassemble(nullptr, nullptr, text, sizeof text, 0));
    EXPECT_STREQ("!UNIMP", text);
}
