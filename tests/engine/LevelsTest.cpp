// The level 1 to 3 phases over real binaries: names, call results,
// strings, propagation and uncoloring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/engine/LevelsTestKit.h"

namespace {

TEST(Levels, ExploreMain)
{
    for (int level = 1; level <= 3; level++) {
        LevelsFixture f("elf32_O0");
        ASSERT_TRUE(f.file);
        Proc *p = f.proc("main");
        ASSERT_TRUE(p);
        std::string text = f.decompile(p, level);
        printf("==== level %d\n%s\n", level, text.c_str());
    }
}

} // namespace
