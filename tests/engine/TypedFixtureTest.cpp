// The pointer fixture decompiled at the default level: the sums and scaled
// sums that index byte, int and structure pointers print as the indexing
// and member accesses of its source, which level 5 does not show yet.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/LevelsTestKit.h"

TEST(TypedFixture, PointerArithmeticPrintsAsIndexesAndMembers)
{
    PipelineFixture f("pointers32");
    ASSERT_TRUE(f.file);
    struct Expect {
        const char *name;
        const char *source;   // as pointers.c writes it (parameters renamed)
    } cases[] = {
        {"third_int", "return ints[3];"},
        {"nth_int", "return ints[_a4];"},
        {"nth_char", "return name[_a4];"},
        {"cursor_y", "return cursor->y;"},
        {"cursor_tag", "return cursor->tag[1];"},
        {"set_y", "cursor->y = _a4;"},
    };
    for (const Expect &e : cases) {
        std::string typed = f.at(e.name, 9);
        EXPECT_NE(typed.find(e.source), std::string::npos) << e.name << "\n" << typed;
        EXPECT_EQ(typed.find("_unknown_"), std::string::npos) << typed;
        std::string untyped = f.at(e.name, 5);
        EXPECT_EQ(untyped.find(e.source), std::string::npos) << e.name << "\n" << untyped;
    }
}
