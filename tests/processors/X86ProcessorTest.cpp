// The "x86" and "x86_64" processors: classification for the code walker,
// the listing's rip-relative rewrite, register tables and conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/CallingConvention.h"
#include "processors/x86/X86Processor.h"
#include "tests/processors/FixtureText.h"

static X86Processor *x86() { return static_cast<X86Processor *>(getX86Processor()); }
static X86Processor *x64() { return static_cast<X86Processor *>(getX64Processor()); }

static void setBytes(InsnInfo &insn, const char *hex)
{
    for (int i = 0; hex[0] && hex[1]; hex += 2, i++)
        insn.bytes[i] = (uint8_t)strtoul(std::string(hex, 2).c_str(), nullptr, 16);
}

TEST(X86Processor, ClassifiesCallsJumpsReturnsAndTraps)
{
    const uint32_t call = InsnCall, jump = InsnJump, ret = InsnReturn, cond = InsnConditional,
                   known = InsnTargetKnown, indirect = InsnIndirect, pops = InsnPopsArgs,
                   trap = InsnTrap;
    struct Case {
        bool wide;
        const char *hex;
        int result;
        uint32_t flags;
        uint64_t target;   // checked when non-zero
        int length;
    } cases[] = {
        {false, "e8fbffffff", 1, call | known, 0x8048000, 5},       // direct call
        {false, "7505", 1, jump | cond | known, 0x8048007, 2},      // jnz
        {false, "0f8f00010000", 1, jump | cond | known, 0x8048106, 6},
        {false, "eb10", 1, jump | known, 0x8048012, 2},
        {false, "ffe0", 1, jump, 0, 2},                             // jmp eax
        {false, "ff2485a0960408", 1, jump | indirect, 0, 7},        // jump table
        {false, "ffd0", 1, call, 0, 2},                             // call eax
        {false, "ff15a0960408", 1, call | indirect, 0, 6},          // call dword [m]
        {false, "ff5004", 1, call | indirect, 0, 3},
        {false, "c3", 1, ret, 0, 1},
        {false, "c20800", 1, ret | pops, 0, 3},
        {false, "f3c3", 1, ret, 0, 2},                              // rep ret
        {false, "cb", 1, ret, 0, 1},                                // retf
        {false, "ca0800", 1, ret | pops, 0, 3},
        {false, "cf", 1, ret, 0, 1},                                // iretd
        {false, "66cf", 1, ret, 0, 2},                              // iretw
        {false, "ea000100001000", 1, jump, 0, 7},                   // far: no target
        {false, "e3fe", 0, 0, 0, 2},                                // jecxz
        {false, "e2fe", 0, 0, 0, 2},                                // loop
        {false, "90", 0, 0, 0, 1},
        {false, "f3ab", 0, 0, 0, 2},                                // rep stosd
        {true, "48cf", 1, ret, 0, 2},                               // iretq
        {true, "ff1510000000", 1, call, 0x8048016, 6},              // call [rip+0x10]
        {true, "ff2510000000", 1, jump, 0x8048016, 6},
        {true, "ff15f0ffffff", 1, call, 0x8047ff6, 6},              // call [rip-0x10]
        {false, "0f0b", 1, trap, 0, 2},                             // ud2
        {true, "e800000000", 1, call | known, 0x8048005, 5},
    };
    for (const Case &c : cases) {
        InsnInfo insn;
        insn.clear();
        insn.address.setValue(0x8048000);
        insn.flags = 0xFFFF;   // cleared by the decode
        setBytes(insn, c.hex);
        X86Processor *cpu = c.wide ? x64() : x86();
        EXPECT_EQ(c.result, cpu->decodeInsn(insn)) << c.hex << " " << insn.text;
        EXPECT_EQ(c.flags, insn.flags) << c.hex << " " << insn.text;
        EXPECT_EQ(c.length, insn.length) << c.hex;
        EXPECT_EQ(c.wide ? 64 : 32, insn.mode);
        if (c.target) {
            EXPECT_EQ(c.target, insn.target.value()) << c.hex;
        }
    }
}

// Each of the sixteen condition codes, in its short form, names a
// conditional jump with its target.
TEST(X86Processor, EveryConditionCodeIsAConditionalJump)
{
    for (int code = 0; code < 16; code++) {
        InsnInfo insn;
        insn.clear();
        insn.address.setValue(0x8048000);
        insn.bytes[0] = (uint8_t)(0x70 + code);
        insn.bytes[1] = 0x05;
        EXPECT_EQ(1, x86()->decodeInsn(insn)) << insn.text;
        EXPECT_EQ((uint32_t)(InsnJump | InsnConditional | InsnTargetKnown), insn.flags) << insn.text;
        EXPECT_EQ(0x8048007u, insn.target.value()) << insn.text;
    }
}

// The decoder tells most instructions apart from transfers without their
// text being read: at every byte offset of compiled code (inside
// instructions too, where the bytes are arbitrary), the classification
// decodeInsn gives, first decoded and then answered from the kept decodes,
// is the one read from the text.
TEST(X86Processor, ClassifiesAsTheTextReads)
{
    struct Fixture {
        const char *name;
        X86Processor *cpu;
    } fixtures[] = {{"x86insns32_O0", x86()}, {"x86insns32_O2", x86()}, {"x86insns64_O2", x64()},
                    {"frames64_O2", x64()}};
    for (const Fixture &f : fixtures) {
        TextSection code = readText(f.name);
        ASSERT_GT(code.bytes.size(), 100u) << f.name;
        int mismatches = 0;
        for (int pass = 0; pass < 2; pass++) {
            for (size_t at = 0; at < code.bytes.size(); at++) {
                InsnInfo insn;
                insn.clear();
                insn.address.setValue(code.address + at);
                size_t count = std::min<size_t>(16, code.bytes.size() - at);
                memcpy(insn.bytes, &code.bytes[at], count);
                int result = f.cpu->decodeInsn(insn);

                InsnInfo read = insn;
                read.flags = 0;
                read.target.clear();
                read.splitMnemonic();
                int readResult = f.cpu->classifyText(read);
                if ((result != readResult || insn.flags != read.flags ||
                     insn.target.value() != read.target.value()) &&
                    ++mismatches <= 10)
                    ADD_FAILURE() << f.name << " at " << std::hex << insn.address.value() << ": \""
                                  << insn.text << "\" classified " << insn.flags << ", its text "
                                  << read.flags;
            }
        }
        EXPECT_EQ(0, mismatches) << f.name;
    }
}

// The walk's decode tells what decodeInsn tells of every instruction: its
// result, flags, length and target, at every byte offset of compiled code.
// The decoder answers "no transfer" for most instructions, and those are
// never classified from their text: at every byte offset of real code, that
// answer must agree with the text's own classification, and the walk's
// decode with the full one.
TEST(X86Processor, DecoderTransferHintAgreesWithTextClassification)
{
    struct Fixture {
        const char *name;
        X86Processor *cpu;
    } fixtures[] = {{"x86insns32_O2", x86()}, {"x86insns64_O2", x64()}};
    for (const Fixture &f : fixtures) {
        TextSection code = readText(f.name);
        ASSERT_GT(code.bytes.size(), 100u) << f.name;
        int mismatches = 0, transfers = 0;
        for (size_t at = 0; at < code.bytes.size(); at++) {
            InsnInfo full, walked, byText;
            full.clear();
            full.address.setValue(code.address + at);
            memcpy(full.bytes, &code.bytes[at], std::min<size_t>(16, code.bytes.size() - at));
            walked = full;
            int fullResult = f.cpu->decodeInsn(full);
            int walkedResult = f.cpu->decodeTransfer(walked);
            byText.clear();
            byText.address = full.address;
            byText.length = full.length;
            memcpy(byText.text, full.text, sizeof byText.text);
            byText.splitMnemonic();
            int textResult = f.cpu->classifyText(byText);
            transfers += textResult != 0;
            bool agree = fullResult == walkedResult && fullResult == textResult &&
                         full.flags == walked.flags && full.flags == byText.flags &&
                         full.length == walked.length &&
                         full.target.value() == walked.target.value() &&
                         full.target.value() == byText.target.value();
            if (!agree && ++mismatches <= 10)
                ADD_FAILURE() << f.name << " at " << std::hex << full.address.value() << ": \""
                              << full.text << "\"";
        }
        EXPECT_EQ(0, mismatches) << f.name;
        EXPECT_GT(transfers, 20) << f.name;
    }
}

TEST(X86Processor, UndecodableBytesBecomeADataByte)
{
    InsnInfo insn;
    insn.clear();
    setBytes(insn, "ffff");
    EXPECT_EQ(0, x86()->decodeInsn(insn));
    EXPECT_STREQ("db 0xff", insn.text);
    EXPECT_EQ(1, insn.length);
    EXPECT_STREQ("db", insn.mnemonic);
}

TEST(X86Processor, ListingShowsRipRelativeOperandsAsAddresses)
{
    const uint8_t call[] = {0xff, 0x15, 0x10, 0x00, 0x00, 0x00};
    const uint8_t lea[] = {0x4c, 0x8d, 0x05, 0xf0, 0xff, 0xff, 0xff};
    char text[256];
    Address at;
    at.setValue(0x40aaa0);
    EXPECT_EQ(6, x64()->disassemble(call, &at, text, sizeof text, 32));
    EXPECT_STREQ("call qword [0x40AAB6]", text);
    // A negative displacement counts back from the next instruction.
    EXPECT_EQ(7, x64()->disassemble(lea, &at, text, sizeof text, 32));
    EXPECT_STREQ("lea r8, [0x40AA97]", text);
    // The rewrite respects the caller's buffer.
    char small[12];
    EXPECT_EQ(6, x64()->disassemble(call, &at, small, sizeof small, 32));
    EXPECT_STREQ("call qword ", small);
    // Bytes that do not decode give 0; the listing then steps one byte.
    const uint8_t bad[] = {0xff, 0xff};
    EXPECT_EQ(0, x86()->disassemble(bad, &at, text, sizeof text, 2));
}

// Code addresses taken as values are what finds procedures that are only
// reached through pointers: a constant moved or pushed and an absolute lea
// count, a memory operand read through or an arithmetic operand does not.
TEST(X86Processor, TellsAddressesTakenAsValues)
{
    const struct {
        bool wide;
        const char *hex;
        uint64_t taken;   // 0: none
    } cases[] = {
        {false, "8d05b01a4000", 0x401ab0},       // lea eax, [0x401ab0]
        {false, "b8b01a4000", 0x401ab0},         // mov eax, 0x401ab0
        {false, "68b01a4000", 0x401ab0},         // push 0x401ab0
        {false, "c745f8b01a4000", 0x401ab0},     // mov dword [ebp-0x8], 0x401ab0
        {true, "488d0510000000", 0x401017},      // lea rax, [rip+0x10] at 0x401000
        {true, "488d3df0ffffff", 0x400ff7},      // lea rdi, [rip-0x10]: a function placed before
        {false, "a1b01a4000", 0},                // mov eax, [0x401ab0]
        {false, "ff35b01a4000", 0},              // push dword [0x401ab0]
        {false, "8d8000104000", 0},              // lea eax, [eax+0x401000]
        {false, "05b01a4000", 0},                // add eax, 0x401ab0
        {false, "c3", 0},                        // ret
    };
    for (const auto &c : cases) {
        InsnInfo insn;
        insn.clear();
        setBytes(insn, c.hex);
        Address at;
        at.setValue(0x401000);
        char text[256];
        X86Processor *cpu = c.wide ? x64() : x86();
        ASSERT_GT(cpu->disassemble(insn.bytes, &at, text, sizeof text, 16), 0) << c.hex;
        uint64_t value = 0;
        EXPECT_EQ(c.taken != 0, cpu->addressTaken(text, value)) << text;
        if (c.taken) {
            EXPECT_EQ(c.taken, value) << text;
        }
    }
}

TEST(X86Processor, DescribesBothInstances)
{
    struct Case {
        X86Processor *cpu;
        const char *name;
        int pointerSize, registers, pc, sp, fp;
    } cases[] = {
        {x86(), "x86", 4, 54, 8, 7, 6},
        {x64(), "x86_64", 8, 100, 69, 60, 59},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name, c.cpu->name.c_str());
        EXPECT_EQ(c.pointerSize, c.cpu->pointerSize);
        EXPECT_EQ(c.registers, c.cpu->registerCount());
        EXPECT_EQ(c.pc, c.cpu->pcRegister());
        EXPECT_EQ(c.sp, c.cpu->spRegister());
        EXPECT_EQ(c.fp, c.cpu->fpRegister());
        EXPECT_EQ(1, c.cpu->minInsnLength());
        EXPECT_EQ(1, c.cpu->insnAlignment());
        EXPECT_EQ(16, c.cpu->maxInsnLength());
        EXPECT_EQ(nullptr, c.cpu->registerAt(c.registers));
        uint8_t fill = 0;
        c.cpu->writeFillByte(&fill);
        EXPECT_EQ(0xC3, fill);
        Location result;
        EXPECT_TRUE(c.cpu->returnValueLocation(result));
        EXPECT_EQ(LocRegister, result.kind);
        EXPECT_EQ(0, result.reg);
    }
    EXPECT_STREQ("eip", x86()->registerAt(8)->name.c_str());
    EXPECT_STREQ("fp0", x86()->registerAt(28)->name.c_str());
    EXPECT_EQ(3, x86()->registerAt(28)->kind);
    EXPECT_STREQ("xmm15", x86()->registerAt(52)->name.c_str());
    EXPECT_STREQ("r8", x64()->registerAt(61)->name.c_str());
    EXPECT_EQ(64, x64()->registerAt(70)->size);
}

TEST(X86Processor, LinksPartialRegistersToTheirContainers)
{
    RegisterDesc *eax = x86()->registerAt(0);
    struct Case {
        int number;
        RegisterDesc *container;
        int bitOffset;
    } cases[] = {
        {0, nullptr, 0}, {10, eax, 16}, {18, eax, 16}, {19, eax, 24}, {26, x86()->registerAt(8), 16},
    };
    for (const Case &c : cases) {
        RegisterDesc *r = x86()->registerAt(c.number);
        EXPECT_EQ(c.number, r->number);
        EXPECT_EQ(c.container, r->container) << r->name.c_str();
        EXPECT_EQ(c.bitOffset, r->bitOffset) << r->name.c_str();
    }
    // In the 64-bit table rax comes after eax, so eax is not linked to it.
    EXPECT_EQ(nullptr, x64()->registerAt(0)->container);
    EXPECT_EQ(x64()->registerAt(0), x64()->registerAt(10)->container);
}

TEST(X86Processor, BuildsRegistersFromTheDescriptorTable)
{
    PtrArray<RegisterDesc> regs;
    EXPECT_EQ(1, x64()->buildRegisters(regs));
    ASSERT_EQ(100, regs.count());
    struct Case {
        int row;
        const char *name;
        int number, flags, kind;
        uint32_t maskLow, maskHigh;
    } cases[] = {
        {0, "eax", 0, 0, 2, 1, 0},
        {6, "ebp", 6, 2, 2, 1u << 6, 0},
        {7, "esp", 7, 1, 2, 1u << 7, 0},
        {8, "eip", 8, 4, 2, 1u << 8, 0},
        {9, "eflags", 9, 16, 2, 1u << 9, 0},
        {28, "fp0", 28, 8, 3, 1u << 28, 0},
        {37, "xmm0", 37, 8, 3, 0, 1u << 5},
        {53, "rax", 53, 0, 2, 0, 1u << 21},
        {59, "r8", 61, 0, 2, 0, 1u << 27},
        {67, "rbp", 59, 2, 2, 0, 0},   // rows past the 64th have no mask bit
        {68, "rsp", 60, 1, 2, 0, 0},
        {69, "rip", 69, 4, 2, 0, 0},
        {70, "rflags", 70, 16, 2, 0, 0},
    };
    for (const Case &c : cases) {
        RegisterDesc *r = regs.at(c.row);
        EXPECT_STREQ(c.name, r->name.c_str());
        EXPECT_EQ(c.number, r->number) << c.name;
        EXPECT_EQ(c.flags, (int)r->flags) << c.name;
        EXPECT_EQ(c.kind, r->kind) << c.name;
        EXPECT_EQ(c.maskLow, r->mask[0]) << c.name;
        EXPECT_EQ(c.maskHigh, r->mask[1]) << c.name;
    }
    for (int i = 0; i < regs.count(); i++)
        delete regs.at(i);

    PtrArray<RegisterDesc> regs32;
    x86()->buildRegisters(regs32);
    EXPECT_EQ(54, regs32.count());
    for (int i = 0; i < regs32.count(); i++)
        delete regs32.at(i);
}

TEST(X86Processor, AFurtherInstanceStaysEmpty)
{
    X86Processor third;
    EXPECT_STREQ("", third.name.c_str());
    EXPECT_EQ(0, third.registerCount());
    EXPECT_EQ(nullptr, third.findCallingConvention("_cdecl"));
}

TEST(X86Processor, LiftsNothingYet)
{
    const uint8_t bytes[] = {0xe8, 0x00, 0x00, 0x00, 0x00};
    MicroOpList list;
    list.address.setValue(0x8048000);
    list.lifted = 1;
    EXPECT_EQ(1, x86()->liftInsn(list, bytes, sizeof bytes, nullptr, nullptr));
    EXPECT_EQ(0, list.lifted);
    EXPECT_EQ(5, list.length);
    EXPECT_EQ(0, list.count());
}

TEST(X86Processor, ListsItsConventionsInOrder)
{
    PtrArray<CallingConvention> list;
    EXPECT_EQ(1, x86()->listCallingConventions(list));
    const char *names32[] = {"_cdecl",  "__syscall",  "__optlink",         "__pascal",
                             "__stdcall", "__fastcall", "__BorlandFastcall", "__WatcomFastcall",
                             "__gccthiscall", "__thiscall"};
    ASSERT_EQ(10, list.count());
    for (int i = 0; i < 10; i++)
        EXPECT_STREQ(names32[i], list.at(i)->name.c_str());

    EXPECT_EQ(1, x64()->listCallingConventions(list));
    ASSERT_EQ(2, list.count());
    EXPECT_STREQ("__linux", list.at(0)->name.c_str());
    EXPECT_STREQ("__ms", list.at(1)->name.c_str());

    EXPECT_EQ(list.at(1), x64()->findCallingConvention("__ms"));
    EXPECT_EQ(list.at(0), x64()->findCallingConvention("__linux"));
    EXPECT_EQ(nullptr, x64()->findCallingConvention("_cdecl"));
    EXPECT_STREQ("__thiscall", x86()->findCallingConvention("__thiscall")->name.c_str());
    EXPECT_EQ(nullptr, x86()->findCallingConvention("__linux"));
}
