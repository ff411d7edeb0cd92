// Fixtures decompiled at the default level: the sums and scaled sums that
// index byte, int and structure pointers print as the indexing and member
// accesses of their source, which level 5 does not show yet.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/LevelsTestKit.h"

TEST(TypedFixture, PointerArithmeticPrintsAsIndexesAndMembers)
{
    PipelineFixture f("pointers32");
    ASSERT_TRUE(f.file);
    struct Expect {
        const char *name;
        const char *source;   // as pointers.c writes it
    } cases[] = {
        {"third_int", "return ints[3];"},
        {"nth_int", "return ints[i];"},
        {"nth_char", "return name[i];"},
        {"cursor_y", "return cursor->y;"},
        {"cursor_tag", "return cursor->tag[1];"},
        {"set_y", "cursor->y = v;"},
    };
    for (const Expect &e : cases) {
        std::string typed = f.at(e.name, 9);
        EXPECT_NE(typed.find(e.source), std::string::npos) << e.name << "\n" << typed;
        EXPECT_EQ(typed.find("_unknown_"), std::string::npos) << typed;
        std::string untyped = f.at(e.name, 5);
        EXPECT_EQ(untyped.find(e.source), std::string::npos) << e.name << "\n" << untyped;
    }
}

// Optimised code whose debug information declares the parameters: their
// names and types reach the body, and a read inside an array of structures
// names the element and the member at its offset.
TEST(TypedFixture, DeclaredParametersTypeOptimisedCode)
{
    PipelineFixture f("dwarf3_c_O2");
    ASSERT_TRUE(f.file);
    std::string typed = f.at("measure", 9);
    for (const char *source : {"corners[2].x", "corners[0].x", "corners[2].y", "corners[0].y",
                               "* scale"})
        EXPECT_NE(typed.find(source), std::string::npos) << source << "\n" << typed;
    EXPECT_EQ(typed.find("_a4"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("(char*)"), std::string::npos) << typed;
}
