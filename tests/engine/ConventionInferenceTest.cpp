// Calling conventions inferred for the procedures of gcc -m32 fixtures
// during the whole-file analysis, and calls bound to their arguments at
// level 4. The fixture sources (elfsample.c, procs.c) give the shapes:
// twice(int) and fact(int) take one argument, straight(int, int) two.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "core/database/Function.h"
#include "engine/ConventionInference.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"
#include "tests/engine/LevelsTestKit.h"

namespace {

std::string names(const PtrArray<Variable> &list)
{
    std::string out;
    for (int i = 0; i < list.count(); i++)
        out += (i ? "," : "") + std::string(list.data()[i]->nameText());
    return out;
}

// Decompiles at the level with the pipeline and prints with the frame
// usage report.
std::string decompileAt(LevelsFixture &f, Proc *p, int level)
{
    p->decompile(f.file, level);
    optFrameUsage = true;
    String text;
    p->print(text);
    optFrameUsage = false;
    p->reset();
    return text.c_str();
}

TEST(ConventionInference, StackParametersOfFixtureProcedures)
{
    struct {
        const char *fixture, *proc, *params;
        int argumentSize;
        bool frameless;
    } cases[] = {
        {"elf32_O0", "twice", "_a4", 4, false},      // push ebp; mov ebp, esp; [ebp+8]
        {"procs32", "straight", "_a4,_a8", 8, true}, // [esp+4], [esp+8]
        {"procs32", "fact", "_a4", 4, true},         // recursive
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.proc);
        LevelsFixture f(c.fixture);
        ASSERT_TRUE(f.file);
        Proc *p = f.proc(c.proc);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(names(p->parameters), c.params);
        EXPECT_EQ(p->deallocOnReturn, c.argumentSize);
        EXPECT_EQ((p->flags & ProcFrameless) != 0, c.frameless);
        EXPECT_TRUE(p->flags & ProcCallBehavior);
        EXPECT_EQ(p->conventionBusy, 0);
    }
}

TEST(ConventionInference, LevelFourBindsPushedArgumentsAndReportsTheFrame)
{
    LevelsFixture f("elf32_O0");
    ASSERT_TRUE(f.file);
    std::string accumulate = decompileAt(f, f.proc("accumulate"), 4);
    EXPECT_TRUE(std::regex_search(accumulate, std::regex("@kiv twice@twice@\\(.*&_v8.*\\);")))
        << accumulate;
    EXPECT_EQ(accumulate.find("_push("), std::string::npos) << accumulate;
    EXPECT_NE(accumulate.find("// Frame usage information:\n"
                              "// Param. Stack Size: 4  -  Local Stack Size: "),
              std::string::npos)
        << accumulate;
    EXPECT_NE(accumulate.find("//     Saved registers: r6\n"), std::string::npos) << accumulate;

    // Level 0 leaves the push in place.
    std::string level0 = decompileAt(f, f.proc("accumulate"), 0);
    EXPECT_NE(level0.find("_push("), std::string::npos) << level0;
}

TEST(ConventionInference, RecursiveCallBindsItsArgument)
{
    LevelsFixture f("procs32");
    ASSERT_TRUE(f.file);
    std::string fact = decompileAt(f, f.proc("fact"), 4);
    EXPECT_TRUE(std::regex_search(fact, std::regex("@kiv fact@fact@\\([^)]+\\)"))) << fact;
    EXPECT_EQ(fact.find("_push("), std::string::npos) << fact;
}

// make_triple returns its structure through a hidden pointer and ends in
// "ret 4": its parameters span 16 bytes but it removes only the pointer.
// Callers that took 16 lost their own stack slots after each call (and
// its parameter count grew with every pass of the analysis).
TEST(ConventionInference, CallerKeepsItsDepthPastACalleeThatRemovesLessThanItsParameters)
{
    LevelsFixture f("sret32");
    ASSERT_TRUE(f.file);
    Proc *make = f.proc("make_triple");
    Proc *sum = f.proc("sum_triples");
    ASSERT_TRUE(make && sum);
    EXPECT_TRUE(make->flags & ProcDeallocOnRet);
    EXPECT_EQ(make->releasedOnReturn, 4);
    EXPECT_EQ(make->deallocOnReturn, 16);
    EXPECT_EQ(names(sum->parameters), "_a4,_a8");
    std::string text = decompileAt(f, sum, 9);
    EXPECT_EQ(text.find("__esp"), std::string::npos) << text;
}

// What one analysis leaves behind must not reach the next: another
// project made and gone in between (as the node tests make one), and a
// dynamically linked file analysed before a static one on the same
// processor.
TEST(ConventionInference, NothingOfAnEarlierAnalysisReachesTheNext)
{
    {
        X86World other;
    }
    {
        LevelsFixture f("procs32");
        ASSERT_TRUE(f.file);
        Proc *fact = f.proc("fact");
        ASSERT_NE(fact, nullptr);
        EXPECT_EQ(names(fact->parameters), "_a4");
        EXPECT_EQ(fact->deallocOnReturn, 4);
    }
    struct {
        const char *fixture;
        int positionIndependent;
    } files[] = {{"elf32_O0", 1}, {"elf32_static", 0}};
    for (const auto &c : files) {
        LevelsFixture f(c.fixture);
        ASSERT_TRUE(f.file);
        EXPECT_EQ(f.file->processor()->positionIndependent, c.positionIndependent) << c.fixture;
    }
}

// Once its convention is known a procedure's analysis state is freed, also
// for one the analysis had to take first because it waits on itself (fact
// calls fact): a whole program's blocks would otherwise stay in memory.
TEST(ConventionInference, EveryProcedureIsResetAfterItsConvention)
{
    LevelsFixture f("procs32_O0");
    ASSERT_TRUE(f.file);
    ASSERT_NE(f.proc("fact"), nullptr);
    ProcList &procs = f.file->symbols.procedures;
    for (int i = 0; i < procs.count(); i++)
        EXPECT_EQ(procs.at(i)->allBlocks.count(), 0) << procs.at(i)->nameText();
}

// The low halves are kept by register number once found: a processor whose
// register of the same number is another one must get its own answers.
TEST(ConventionInference, LowHalvesStayRightWhenProcessorsTakeTurns)
{
    Processor *x64 = getX64Processor();
    Processor *cpus[] = {x64, getX86Processor(), getPPCProcessor(), getARMProcessor(), getSparcProcessor()};
    auto name = [](Processor *cpu, int r) { return std::string(cpu->registerAt(r)->name.c_str()); };
    // Register by register, each processor in turn, twice over.
    int x64Halves = 0;
    for (int round = 0; round < 2; round++)
        for (int r = 0; r < 128; r++)
            for (Processor *cpu : cpus) {
                if (r >= cpu->registerCount())
                    continue;
                int low = lowHalfRegister(cpu, r);
                if (low < 0)
                    continue;
                std::string wide = name(cpu, r);
                std::string half = isdigit((unsigned char)wide[1]) ? wide + "d" : "e" + wide.substr(1);
                EXPECT_EQ(name(cpu, low), half) << cpu->name.c_str() << " " << wide;
                x64Halves += cpu == x64 && round == 0;
            }
    EXPECT_GE(x64Halves, 16);   // rax to r15 at least
    EXPECT_EQ(lowHalfRegister(x64, X86RegRdi), X86RegEdi);
    EXPECT_EQ(lowHalfRegister(x64, X86RegR8), X86RegR8d);
    EXPECT_EQ(lowHalfRegister(x64, X86RegEax), -1);
}

// Frame slot names: the sign picks the prefix, and the number is the int
// value of the distance as "%d" prints it, also where that wraps.
TEST(ConventionInference, FrameVariableNamesReadAsPrinted)
{
    const struct {
        int64_t offset;
        const char *name;
    } cases[] = {
        {8, "_a8"},
        {1, "_a1"},
        {0, "_v0"},
        {-4, "_v4"},
        {-1234567, "_v1234567"},
        {2147483647, "_a2147483647"},
        {2147483648LL, "_a-2147483648"},
        {-2147483648LL, "_v-2147483648"},
        {4294967301LL, "_a5"},
        {-4294967296LL, "_v0"},
    };
    for (const auto &c : cases) {
        char text[16];
        frameVariableName(text, c.offset);
        EXPECT_STREQ(text, c.name) << c.offset;
    }
}

} // namespace
