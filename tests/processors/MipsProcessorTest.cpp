// The MIPS processor description: the registered instances, registers,
// conventions, compiler and the lookups the lifter offers.
#include <gtest/gtest.h>

#include <string>

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/MicroOp.h"
#include "processors/CallingConvention.h"
#include "processors/CompilerInfo.h"
#include "processors/mips/MIPSProcessor.h"

// Pins down what the MIPS processor reports about itself: its register table, its calling
// conventions, the compiler it selects, and the lookups of register and branch names. The create
// functions return shared instances that live across the tests, and a static count of
// constructions decides what a further object contains. Parameter placement is driven through a
// ParamState that must first be reset by a nextParam call without type and place; mipsPlacements
// wraps that order of calls and returns the result as text.
TEST(MipsProcessor, RegisteredInstancesAndRegisters)
{
    Processor *be = createMIPSProcessorBE(), *le = createMIPSProcessorLE();
    EXPECT_EQ(be, createMIPSProcessorBE());   // made once
    EXPECT_STREQ("MIPS", be->name.c_str());
    EXPECT_STREQ("MIPSLE", le->name.c_str());
    EXPECT_EQ(4, be->pointerSize);
    ASSERT_EQ(37, be->registerCount());
    EXPECT_STREQ("zero", be->registerAt(0)->name.c_str());
    EXPECT_STREQ("s8", be->registerAt(30)->name.c_str());
    EXPECT_STREQ("_cmp", be->registerAt(34)->name.c_str());
    EXPECT_STREQ("lo", be->registerAt(36)->name.c_str());
    EXPECT_EQ(nullptr, be->registerAt(37));
    EXPECT_EQ(32, be->pcRegister());
    EXPECT_EQ(29, be->spRegister());
    EXPECT_EQ(30, be->fpRegister());
    EXPECT_EQ(4, be->minInsnLength());
    EXPECT_EQ(16, be->maxInsnLength());
    // Register 2 is v0, where the result of a function is returned.
    Location result;
    EXPECT_TRUE(be->returnValueLocation(result));
    EXPECT_EQ(LocRegister, result.kind);
    EXPECT_EQ(2, result.reg);

    // buildRegisters fills the array with descriptors that belong to the caller, which is why the
    // loop at the end deletes them one by one.
    PtrArray<RegisterDesc> built;
    EXPECT_EQ(1, be->buildRegisters(built));
    ASSERT_EQ(37, built.count());
    EXPECT_EQ(RegStackPointer, built.at(29)->flags);
    EXPECT_EQ(RegFramePointer, built.at(30)->flags);
    EXPECT_EQ(RegProgramCounter, built.at(32)->flags);
    EXPECT_EQ(RegFlags, built.at(33)->flags);
    // The return address register has no role flag of its own, unlike the stack, frame, program
    // counter and flags registers.
    EXPECT_EQ(0, built.at(31)->flags);
    // The mask is an array of 32-bit words: register 33 falls into word 33 / 32 = 1, at bit 33 %
    // 32 = 1.
    EXPECT_EQ(1u << 1, built.at(33)->mask[1]);   // bit 33
    for (int i = 0; i < built.count(); i++)
        delete built.at(i);
}

TEST(MipsProcessor, ThirdConstructionStaysEmpty)
{
    // Both instances are created first, so the object below is the third one even when this test
    // runs alone or before the others.
    createMIPSProcessorBE();
    createMIPSProcessorLE();
    int before = MIPSProcessor::constructionCount;
    {
        // A further object gets no name, registers or conventions. Listing its conventions still
        // reports success with an empty list, and looking one up gives null.
        MIPSProcessor third(false, false);
        EXPECT_STREQ("", third.name.c_str());
        EXPECT_EQ(0, third.registerCount());
        PtrArray<CallingConvention> list;
        EXPECT_EQ(1, third.listCallingConventions(list));
        EXPECT_EQ(0, list.count());
        EXPECT_EQ(nullptr, third.findCallingConvention("_cdecl"));
    }
    // The inner block has destroyed the third object by now; the count must be back where it was,
    // and the shared instance must still have its registers.
    EXPECT_EQ(before, MIPSProcessor::constructionCount);
    EXPECT_EQ(37, createMIPSProcessorBE()->registerCount());
}

// Places the given number of integer parameters and returns the places as text, each followed by a
// blank, so expected strings end in one. A refusal ends the text with "refused"; an unknown name
// or a convention that cannot be reset gives its own message.
static std::string mipsPlacements(const char *convention, int count)
{
    CallingConvention *cc = createMIPSProcessorBE()->findCallingConvention(convention);
    if (!cc)
        return "no convention";
    Type integer;
    integer.kind = TypeInteger;
    ParamState state;
    // Null for both type and place asks for a reset of the state, not for a placement, and has to
    // come before the first parameter.
    if (!cc->nextParam(state, nullptr, nullptr))
        return "no reset";
    std::string out;
    for (int i = 0; i < count; i++) {
        Location place;
        if (!cc->nextParam(state, &integer, &place))
            return out + "refused";
        if (place.kind == LocRegister)
            out += createMIPSProcessorBE()->registerAt(place.reg)->name.c_str();
        else if (place.kind == LocFrameBase)
            out += "stack " + std::to_string(place.value);
        out += " ";
    }
    return out;
}

TEST(MipsProcessor, ConventionsPlaceParameters)
{
    // The list is taken from the little-endian instance while mipsPlacements asks the big-endian
    // one, so both are covered.
    PtrArray<CallingConvention> list;
    EXPECT_EQ(1, createMIPSProcessorLE()->listCallingConventions(list));
    ASSERT_EQ(2, list.count());
    EXPECT_STREQ("_cdecl", list.at(0)->name.c_str());
    EXPECT_STREQ("__thiscall", list.at(1)->name.c_str());
    // The fifth argument lies past the 16 bytes the caller reserves for a0-a3.
    EXPECT_EQ("a0 a1 a2 a3 stack 16 stack 20 ", mipsPlacements("_cdecl", 6));
    // __thiscall is listed but refuses even the reset, so it places no parameters.
    EXPECT_EQ("no reset", mipsPlacements("__thiscall", 1));

    // Only integer-like kinds are placed; a missing type is refused.
    CallingConvention *cc = list.at(0);
    ParamState state;
    cc->nextParam(state, nullptr, nullptr);
    Type real, pointer;
    real.kind = TypeFloat;
    pointer.kind = TypePointer;
    Location place;
    EXPECT_FALSE(cc->nextParam(state, &real, &place));
    EXPECT_FALSE(cc->nextParam(state, nullptr, &place));
    // The two refusals before must not use up a register: the pointer still gets register 4, which
    // is a0.
    EXPECT_TRUE(cc->nextParam(state, &pointer, &place));
    EXPECT_EQ(4, place.reg);
}

TEST(MipsProcessor, CompilerAndLookups)
{
    MIPSProcessor *cpu = static_cast<MIPSProcessor *>(createMIPSProcessorBE());
    Address entry;
    // Selection succeeds with an empty entry address and a null second argument, and must leave
    // currentCompiler set for the checks that follow.
    EXPECT_EQ(1, cpu->selectCompiler(entry, nullptr));
    ASSERT_TRUE(cpu->currentCompiler);
    EXPECT_STREQ("gcc", cpu->currentCompiler->name.c_str());
    EXPECT_FALSE(cpu->findFunctionStart(entry, nullptr));
    String mangled, shown;
    // The demangled form writes an empty parameter list as "(void )", with the blank before the
    // bracket.
    mangled = "_ZN3foo3barEv";
    cpu->currentCompiler->demangle(mangled, shown);
    EXPECT_STREQ("foo::bar(void )", shown.c_str());

    // A leading percent sign is accepted, but case matters, so "SP" is not found. Register 30 is
    // known only as s8, and "fp" gives -1 like other unknown names.
    struct {
        const char *name;
        int number;
    } registers[] = {{"zero", 0}, {"%t9", 25}, {"s8", 30}, {"flags", 33}, {"_cmp", 34},
                     {"fp", -1}, {"SP", -1}, {"", -1}};
    for (const auto &r : registers)
        EXPECT_EQ(r.number, lookupMipsRegister(r.name)) << r.name;

    // Likely and linking forms share the relation of the plain branch, so beql gives OpEq and
    // bltzal OpLt. Zero means the mnemonic is no conditional branch, which also holds for jumps,
    // calls and arithmetic.
    struct {
        const char *mnemonic;
        int relation;
    } branches[] = {{"beq", OpEq}, {"beql", OpEq}, {"bne", OpNe}, {"bgez", OpGe},
                    {"bgtz", OpGt}, {"blez", OpLe}, {"bltzal", OpLt}, {"j", 0},
                    {"jmp", 0}, {"call", 0}, {"addu", 0}};
    for (const auto &b : branches)
        EXPECT_EQ(b.relation, mipsBranchRelation(b.mnemonic)) << b.mnemonic;
}
