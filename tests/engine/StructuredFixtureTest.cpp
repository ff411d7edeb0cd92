// The control-structure fixture decompiled at level 5: each function prints
// with the loops, switch and compound conditions of its source, without
// gotos where a structure fits, and with every statement of level 4 (the
// blocks before structuring) still there.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/LevelsTestKit.h"

namespace {

int occurrences(const std::string &text, const std::string &word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

// The statement lines of a procedure's text, trimmed and sorted: what must
// survive structuring. Jumps, braces, conditions and declarations change.
std::vector<std::string> statementLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        if (line.back() != ';' || line.rfind("goto ", 0) == 0 || line == "break;" ||
            line == "continue;" || line.rfind("} while(", 0) == 0 ||
            line.find("_unknown_") != std::string::npos)
            continue;
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The deepest indentation of a line that opens a loop, in levels.
int deepestLoop(const std::string &text)
{
    int deepest = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        if (line.compare(start, 6, "while(") == 0 || line.compare(start, 4, "do {") == 0)
            deepest = std::max(deepest, (int)start / 4);
    }
    return deepest;
}

TEST(StructuredFixture, FunctionsKeepTheirSourceShapes)
{
    PipelineFixture f("control32");
    ASSERT_TRUE(f.file);
    struct Expect {
        const char *name;
        int loops;          // while( and do-while lines
        int loopDepth;      // loops nested in loops
        const char *must;   // a text the structure shows
    } cases[] = {
        {"classify", 0, 0, "} else {"},
        {"both", 0, 0, "||"},
        {"either", 0, 0, "||"},
        {"count_down", 1, 0, "do {"},
        {"digits", 1, 0, "do {"},
        {"sum_array", 1, 0, "do {"},
        {"find_pair", 2, 1, "continue;"},
        {"pick", 0, 0, "case 4:"},
    };
    int gotos = 0;
    for (const Expect &e : cases) {
        std::string text = f.at(e.name, 5);
        SCOPED_TRACE(text);
        EXPECT_EQ(occurrences(text, "while("), e.loops) << e.name;
        EXPECT_NE(text.find(e.must), std::string::npos) << e.name;
        int outer = deepestLoop(text);
        if (e.loops) {
            EXPECT_GE(outer, 1 + e.loopDepth) << e.name;
        }
        // Plain ifs and loops need no goto; the switch and the loop nest
        // with two exits keep a few.
        if (std::string(e.name) != "pick" && std::string(e.name) != "find_pair") {
            EXPECT_EQ(occurrences(text, "goto "), 0) << e.name;
        }
        gotos += occurrences(text, "goto ");

        // The conditions pass before structuring rewrites expressions in
        // place, so the statements are counted, not compared.
        std::vector<std::string> before = statementLines(f.at(e.name, 4));
        std::vector<std::string> after = statementLines(text);
        // The loop nest with two exits may get its exit's statements copied
        // by the structuring (two more with the flags now defined by every
        // instruction); the other shapes keep their statements.
        if (std::string(e.name) != "find_pair") {
            EXPECT_EQ(before.size(), after.size()) << e.name;
        } else {
            EXPECT_LE(after.size(), before.size() + 2) << e.name;
        }
    }
    RecordProperty("gotos", gotos);
}

} // namespace
