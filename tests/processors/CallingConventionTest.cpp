// Parameter placement of the x86 conventions, their register sets, and the
// bit sets the sets are made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BitSet.h"
#include "processors/CallingConvention.h"
#include "processors/x86/X86Processor.h"

// Feeds sequences of parameter types to a convention's nextParam and compares the places it hands
// out, then checks the register sets copied into caller-owned bit sets, and the set operations
// themselves. A ParamState carries the progress from one parameter to the next, so it must be
// reset first and the order of calls decides the result. typeOf supplies the types: it makes one
// object per kind on first use, sets nothing but the kind, and returns the same pointer from then
// on.
static Type *typeOf(int kind)
{
    // Kinds index this table directly, so they must lie between 0 and 15. The objects live until
    // the program ends.
    static Type *types[16];
    if (!types[kind]) {
        types[kind] = new Type;
        types[kind]->kind = kind;
    }
    return types[kind];
}

// Places the parameters and prints each place: a register name or "stack N".
static std::string placements(Processor *cpu, const char *convention, std::vector<int> kinds)
{
    CallingConvention *cc = cpu->findCallingConvention(convention);
    // An unknown name yields a text that matches no expected row, so the case fails by comparison
    // instead of through a null pointer.
    if (!cc)
        return "no convention";
    ParamState state;
    // Passing null for both the type and the place resets the state and reports success.
    EXPECT_TRUE(cc->nextParam(state, nullptr, nullptr));
    std::string out;
    for (int kind : kinds) {
        Location place;
        EXPECT_TRUE(cc->nextParam(state, typeOf(kind), &place));
        if (!out.empty())
            out += " ";
        if (place.kind == LocRegister)
            out += cpu->registerAt(place.reg)->name.c_str();
        else if (place.kind == LocFrameBase)
            out += "stack " + std::to_string(place.value);
        else
            out += "?";
    }
    return out;
}

TEST(CallingConvention, PlacesParameters)
{
    // Stack offsets count from the stack pointer at entry, past the return address: 4 on x86, 8 on
    // x64. Under __ms the first is 40, being 8 plus the 32 bytes reserved for the register
    // arguments. A parameter sent to the stack does not use up a register: in __fastcall {D, P, E}
    // the float takes stack 4 and the pointer still gets ecx. In the x86 rows each stack parameter
    // advances the offset by 4.
    const int I = TypeInteger, D = TypeFloat, P = TypePointer, E = TypeEnum, S = TypeStruct;
    Processor *x86 = getX86Processor(), *x64 = getX64Processor();
    struct Case {
        Processor *cpu;
        const char *convention;
        std::vector<int> kinds;
        const char *expected;
    } cases[] = {
        {x86, "_cdecl", {I, D, S}, "stack 4 stack 8 stack 12"},
        {x86, "__stdcall", {I, P}, "stack 4 stack 8"},
        {x86, "__pascal", {I}, "stack 4"},
        {x86, "__fastcall", {I, I, I}, "ecx edx stack 4"},
        {x86, "__fastcall", {D, P, E}, "stack 4 ecx edx"},
        {x86, "__optlink", {D, I, D, I, I, I}, "fp0 eax fp1 edx ecx stack 4"},
        {x86, "__optlink", {D, D, D, D, D, S}, "fp0 fp1 fp2 fp3 stack 4 stack 8"},
        {x86, "__BorlandFastcall", {P, E, I}, "eax edx ecx"},
        {x86, "__thiscall", {I, I}, "ecx stack 4"},
        {x86, "__thiscall", {S, I}, "stack 4 ecx"},
        {x86, "__thiscall", {D, P, I}, "stack 4 ecx stack 8"},
        {x64, "__linux", {I, I, I, I, I, I, I}, "rdi rsi rdx rcx r8 r9 stack 8"},
        {x64, "__linux", {D, D, D, D, D, D, D, D, D},
         "xmm0 xmm1 xmm2 xmm3 xmm4 xmm5 xmm6 xmm7 stack 8"},
        {x64, "__linux", {D, S, I}, "xmm0 rdi rsi"},
        {x64, "__ms", {I, I, I, I, I}, "rcx rdx r8 r9 stack 40"},
        {x64, "__ms", {D, I, D, D, D, D}, "xmm0 rcx xmm1 xmm2 xmm3 stack 40"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, placements(c.cpu, c.convention, c.kinds)) << c.convention;
}

TEST(CallingConvention, ResetStartsOverAndNoTypeStops)
{
    CallingConvention *cc = getX86Processor()->findCallingConvention("__fastcall");
    ParamState state;
    Location place;
    cc->nextParam(state, nullptr, nullptr);
    cc->nextParam(state, typeOf(TypeInteger), &place);
    // A null type with a real place is not a reset: it places nothing and returns false. The reset
    // needs both to be null, and after it the first integer is back in ecx.
    EXPECT_FALSE(cc->nextParam(state, nullptr, &place));
    cc->nextParam(state, nullptr, nullptr);
    cc->nextParam(state, typeOf(TypeInteger), &place);
    EXPECT_EQ(LocRegister, place.kind);
    EXPECT_EQ(X86RegEcx, place.reg);
}

TEST(CallingConvention, CalleePopsOnlyForTheCalleeCleanedConventions)
{
    PtrArray<CallingConvention> list;
    getX86Processor()->listCallingConventions(list);
    for (int i = 0; i < list.count(); i++) {
        std::string name = list.at(i)->name.c_str();
        bool pops = name == "__stdcall" || name == "__fastcall" || name == "__BorlandFastcall" ||
                    name == "__thiscall";
        // The answer is compared with exactly 1 or 0, so another nonzero value would fail.
        EXPECT_EQ(pops ? 1 : 0, list.at(i)->calleePops()) << name;
    }
    // The same list is passed again and read from index 0, so the call has to replace the x86
    // entries; a leftover __stdcall would break the check for 0.
    getX64Processor()->listCallingConventions(list);
    for (int i = 0; i < list.count(); i++)
        EXPECT_EQ(0, list.at(i)->calleePops());
}

TEST(CallingConvention, CopiesItsRegisterSets)
{
    CallingConvention *cc = getX86Processor()->findCallingConvention("_cdecl");
    BitSet set;
    set.init(72);
    // Old content that the copy must overwrite. The total of 15 together with the 15 membership
    // checks leaves no room for a stray bit.
    set.set(70);
    cc->getScratchRegs(set);
    const int scratch[] = {0, 2, 3, 9, 10, 12, 13, 27, 18, 19, 22, 23, 24, 25, X86RegCf};
    int count = 0;
    for (int bit = 0; bit < 72; bit++)
        count += set.test(bit);
    EXPECT_EQ(15, count);
    for (int r : scratch)
        EXPECT_TRUE(set.test(r)) << r;
    cc->getReturnRegs(set);
    EXPECT_TRUE(set.test(X86RegEax));
    EXPECT_FALSE(set.test(X86RegEcx));
    // The set is reused on purpose: eax was set by the previous copy and has to be gone now, just
    // as fp0 has to be gone after the next one.
    cc->getFloatReturnRegs(set);
    EXPECT_TRUE(set.test(X86RegFp0));
    EXPECT_FALSE(set.test(X86RegEax));
    cc->getParamRegs(set);
    EXPECT_FALSE(set.test(X86RegFp0));

    // A wider caller's set keeps its bits past the convention's 72.
    BitSet wide;
    wide.init(100);
    wide.set(90);
    // Bit 5 lies within the convention's 72 and is not a scratch register, so the copy clears it,
    // while bit 90 stays.
    wide.set(5);
    cc->getScratchRegs(wide);
    EXPECT_TRUE(wide.test(90));
    EXPECT_FALSE(wide.test(5));
    EXPECT_TRUE(wide.test(X86RegEax));

    // A 64-bit call changes the argument and scratch registers (and their
    // 32-bit halves) and returns in rax; it reads no fixed parameter set.
    // System V's rdi and rsi are scratch, Microsoft's are kept.
    const int rax = 53, rbx = 54, rdi = 57, r11 = 64, edi = X86RegEdi, ebx = X86RegEbx;
    CallingConvention *linux64 = getX64Processor()->findCallingConvention("__linux");
    CallingConvention *ms64 = getX64Processor()->findCallingConvention("__ms");
    linux64->getScratchRegs(set);
    for (int reg : {rax, rdi, r11, edi})
        EXPECT_TRUE(set.test(reg)) << reg;
    EXPECT_FALSE(set.test(rbx));
    EXPECT_FALSE(set.test(ebx));
    // rdi and edi are still set from the System V copy, so finding them clear shows that this copy
    // removed them.
    ms64->getScratchRegs(set);
    EXPECT_TRUE(set.test(r11));
    EXPECT_FALSE(set.test(rdi));
    EXPECT_FALSE(set.test(edi));
    linux64->getReturnRegs(set);
    EXPECT_TRUE(set.test(rax));
    EXPECT_FALSE(set.test(rdi));
    ms64->getParamRegs(set);
    for (int bit = 0; bit < 72; bit++)
        EXPECT_FALSE(set.test(bit)) << bit;
    set.release();
    wide.release();
}

TEST(CallingConvention, MadeFromRegisterListsLeavesOutHighNumbers)
{
    // Lists end at -1. The sets have 72 bits, so 71 is the last number that fits, and 72 and 500
    // are dropped without an error.
    const int scratch[] = {1, 71, 72, 500, -1};
    const int none[] = {-1};
    CallingConvention *cc = makeCallingConvention("plain", scratch, none, none, none);
    EXPECT_STREQ("plain", cc->name.c_str());
    EXPECT_EQ(0, cc->calleePops());
    ParamState state;
    Location place;
    Type *i = typeOf(TypeInteger);
    // A convention made from plain lists has no placement rule: it refuses the parameter.
    EXPECT_FALSE(cc->nextParam(state, i, &place));
    BitSet set;
    // Eighty bits put 72 inside the caller's set; in a 72-bit set it would read as clear merely
    // for being out of range.
    set.init(80);
    cc->getScratchRegs(set);
    EXPECT_TRUE(set.test(1));
    EXPECT_TRUE(set.test(71));
    EXPECT_FALSE(set.test(72));
    set.release();
    // A convention from makeCallingConvention belongs to the caller, unlike those found through a
    // processor, which these tests do not delete.
    delete cc;
}

TEST(BitSet, CombinesSetsOfEqualAndOfDifferentSizes)
{
    BitSet a, b, c, d;
    a.init(40);
    b.init(40);
    c.init(40);
    d.init(40);
    b.set(1);
    b.set(35);
    c.set(35);
    d.set(7);
    // With b = {1, 35}, c = {35} and d = {7}, the difference is {1} and the union {1, 7}.
    a.transfer(b, c, d);   // (b - c) | d
    EXPECT_TRUE(a.test(1));
    EXPECT_TRUE(a.test(7));
    EXPECT_FALSE(a.test(35));
    EXPECT_FALSE(a.equals(b));
    a.copy(b);
    EXPECT_TRUE(a.equals(b));
    a.subtract(c);
    EXPECT_FALSE(a.test(35));
    a.unite(d);
    EXPECT_TRUE(a.test(7));

    BitSet small;
    small.init(4);
    small.set(2);
    // Here a goes from {1, 7} to {2, 7}: bit 1 is cleared because it is clear in the smaller set,
    // and bit 7 is beyond its four bits.
    a.copy(small);   // bits 0-3 copied, the rest kept
    EXPECT_TRUE(a.test(2));
    EXPECT_FALSE(a.test(1));
    EXPECT_TRUE(a.test(7));
    EXPECT_FALSE(a.equals(small));
    EXPECT_THROW(a.transfer(small, c, d), const char *);
    try {
        // Now the last operand has the wrong size. The exception is a plain C string, hence the
        // catch by const char *.
        a.transfer(b, c, small);
    } catch (const char *text) {
        EXPECT_STREQ("mismatched bit sets", text);
    }
    // A set of 40 bits ends at bit 39, so 40 is the first number outside it.
    EXPECT_FALSE(a.test(40));   // out of range reads as clear
    // The sets are released explicitly; afterwards the size is 0 and the word pointer null.
    for (BitSet *s : {&a, &b, &c, &d, &small})
        s->release();
    EXPECT_EQ(0, a.size);
    EXPECT_EQ(nullptr, a.words);
}
