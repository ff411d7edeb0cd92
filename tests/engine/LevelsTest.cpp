// The level 1 to 3 phases over gcc -m32 fixtures after the whole-file
// analysis: calls by name with their results, strings, propagation that
// leaves no dead temporaries, and uncoloring.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/engine/LevelsTestKit.h"

namespace {

// Temporaries assigned somewhere ("_t3 = ...") that nothing reads.
std::set<std::string> deadTemporaries(const std::string &text)
{
    std::set<std::string> dead;
    std::regex assigned("(_t[0-9]+) = ");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), assigned);
         it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        std::regex any(name + "[^0-9]");
        auto uses = std::distance(std::sregex_iterator(text.begin(), text.end(), any),
                                  std::sregex_iterator());
        if (uses < 2)
            dead.insert(name);
    }
    return dead;
}

TEST(Levels, CallsByNameWithResultsAndStrings)
{
    for (const char *fixture : {"elf32_O0", "elf32_O2"}) {
        for (int level = 1; level <= 3; level++) {
            SCOPED_TRACE(std::string(fixture) + " level " + std::to_string(level));
            LevelsFixture f(fixture);
            ASSERT_TRUE(f.file);
            std::string main = f.decompile(f.proc("main"), level);
            EXPECT_NE(main.find("@kiv printf@printf@("), std::string::npos) << main;
            EXPECT_NE(main.find("@kiv puts@puts@("), std::string::npos) << main;
            EXPECT_TRUE(std::regex_search(main, std::regex("_?_[a-z0-9]+ = @kiv strlen@strlen@\\(")))
                << main;
            EXPECT_NE(main.find("\"%s %d %d\\n\""), std::string::npos) << main;
            EXPECT_EQ(main.find("134520"), std::string::npos) << main;
            if (level == 3) {
                EXPECT_TRUE(deadTemporaries(main).empty()) << main;
            }
        }
    }
    // A procedure of the file that returns a value is assigned its result.
    LevelsFixture f("elf32_O0");
    std::string accumulate = f.decompile(f.proc("accumulate"), 1);
    EXPECT_NE(accumulate.find("__eax = @kiv twice@twice@();"), std::string::npos) << accumulate;
}

TEST(Levels, ReusedRegisterBecomesSeparateTemporaries)
{
    // At -O0 eax carries argc's bit, then a code pointer, then a result:
    // level 3 gives each of those values its own temporary.
    LevelsFixture f("elf32_O0");
    std::string main = f.decompile(f.proc("main"), 3);
    std::set<std::string> names;
    std::regex assigned("(_t[0-9]+) = ");
    for (auto it = std::sregex_iterator(main.begin(), main.end(), assigned);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    EXPECT_GE(names.size(), 2u) << main;
    EXPECT_TRUE(deadTemporaries(main).empty()) << main;
    EXPECT_EQ(main.find("__eax = __eax"), std::string::npos) << main;
}

TEST(Levels, EveryProcedureOfTheStaticFixtureAtLevelThree)
{
    LevelsFixture f("elf32_static");
    ASSERT_TRUE(f.file);
    ProcList &procs = f.file->symbols.procedures;
    ASSERT_GT(procs.count(), 100);
    int failed = 0;
    for (int i = 0; i < procs.count(); i++) {
        try {
            f.decompile(procs.at(i), 3);
        } catch (const char *text) {
            ADD_FAILURE() << procs.at(i)->nameText() << ": " << text;
            failed++;
        }
    }
    EXPECT_EQ(failed, 0);
}

} // namespace
