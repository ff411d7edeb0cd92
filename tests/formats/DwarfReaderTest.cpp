#include "formats/dwarf/DwarfReader.h"
#include "tests/formats/DwarfTestUtil.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <tuple>

static const char *const dwarfFixtures[] = {"dwarf2_c_O0", "dwarf2_c_O2", "dwarf3_c_O2",
                                            "dwarf2_cpp_O0", "dwarf3_cpp_O2"};

// Runs the reader over a fixture and gives its dump.
static std::string dumpOf(const std::string &path, int *result = nullptr)
{
    TempFile dump;
    int r = runDwarfReader(path, dump.path);
    if (result)
        *result = r;
    return readWholeFile(dump.path);
}

static std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// (offset, tag name) of every entry, null entries as "null".
typedef std::vector<std::pair<unsigned long, std::string>> EntryList;

static EntryList entriesFromDump(const std::string &dump)
{
    EntryList out;
    static const std::regex tagLine(
        R"(: (TAG_\w+)(?: \(DWARF3\))? \(Lev\. +\d+, Abbr: +\d+ offs: ([0-9A-F]+)\))");
    static const std::regex nullLine(R"(\(Null Entry\) \(([0-9A-F]+)\))");
    std::smatch m;
    for (const std::string &line : linesOf(dump)) {
        if (std::regex_search(line, m, tagLine))
            out.emplace_back(std::stoul(m[2], nullptr, 16), m[1].str());
        else if (std::regex_search(line, m, nullLine))
            out.emplace_back(std::stoul(m[1], nullptr, 16), "null");
    }
    return out;
}

static EntryList entriesFromReadelf(const std::string &path)
{
    EntryList out;
    static const std::regex entry(R"(^ *<\d+><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \(DW_(TAG_\w+)\))?)");
    std::smatch m;
    for (const std::string &line : linesOf(runTool("readelf --debug-dump=info " + path))) {
        if (!std::regex_search(line, m, entry))
            continue;
        std::string tag = m[2] == "0" ? "null" : m[3].str();
        // The tool's shorter names for three tags.
        if (tag == "TAG_partial_unit")
            tag = "TAG_compile_unit";
        else if (tag == "TAG_template_type_param" || tag == "TAG_template_value_param")
            tag += "eter";
        out.emplace_back(std::stoul(m[1], nullptr, 16), tag);
    }
    return out;
}

TEST(DwarfReader, WalkVisitsTheEntriesReadelfLists)
{
    for (const char *name : dwarfFixtures) {
        SCOPED_TRACE(name);
        std::string path = fixturePath(name);
        int result = 0;
        EntryList ours = entriesFromDump(dumpOf(path, &result));
        EXPECT_EQ(result, 0);
        EntryList theirs = entriesFromReadelf(path);
        ASSERT_GT(theirs.size(), 20u);
        size_t i = 0;
        while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i])
            i++;
        EXPECT_EQ(i, theirs.size()) << "first difference at entry " << i << " (0x" << std::hex
                                    << (i < theirs.size() ? theirs[i].first : 0) << ")";
        EXPECT_EQ(ours.size(), theirs.size());
    }
}

TEST(DwarfReader, LineRowsMatchReadelf)
{
    static const std::regex ourRow(R"(PC 0x([0-9A-F]+) Line +(\d+),)");
    static const std::regex theirRow(R"(^\S+ +(\d+) +0x([0-9a-f]+))");
    for (const char *name : dwarfFixtures) {
        SCOPED_TRACE(name);
        std::string path = fixturePath(name);
        std::vector<std::pair<unsigned long, unsigned long>> ours, theirs;
        std::smatch m;
        for (const std::string &line : linesOf(dumpOf(path)))
            if (std::regex_search(line, m, ourRow))
                ours.emplace_back(std::stoul(m[1], nullptr, 16), std::stoul(m[2]));
        for (const std::string &line : linesOf(runTool("readelf --debug-dump=decodedline " + path)))
            if (std::regex_search(line, m, theirRow))
                theirs.emplace_back(std::stoul(m[2], nullptr, 16), std::stoul(m[1]));
        ASSERT_GT(theirs.size(), 10u);
        EXPECT_EQ(ours, theirs);
    }
}

static unsigned long sectionOffsetOf(const char *name)
{
    for (uint32_t i = 0; i < sectionCount(); i++)
        if (!strcmp(sectionName(i), name))
            return (unsigned long)sectionHeader(i)->sh_offset;
    return 0;
}

TEST(DwarfReader, LocationListsAndRangesMatchReadelf)
{
    static const std::regex ourLoc(R"(^([0-9A-F]{8}): ([0-9A-F]{8}) - ([0-9A-F]{8}) )");
    static const std::regex theirLoc(R"(^ +([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) \()");
    static const std::regex theirEnd(R"(^ +([0-9a-f]{8}) <End of list>)");
    static const std::regex ourRange(R"(^[0-9A-F]{8}: ([0-9A-F]+) \.\. ([0-9A-F]+) \((\d+) bytes\))");
    static const std::regex theirRange(R"(^ +([0-9a-f]{8}) ([0-9a-f]{8})$)");
    for (const char *name : {"dwarf2_c_O2", "dwarf3_c_O2", "dwarf3_cpp_O2"}) {
        SCOPED_TRACE(name);
        std::string path = fixturePath(name);
        std::string dump = dumpOf(path);
        unsigned long locAt = sectionOffsetOf(".debug_loc");
        ASSERT_NE(locAt, 0ul);

        typedef std::tuple<unsigned long, unsigned long, unsigned long> Loc;
        std::vector<Loc> ours, theirs;
        std::vector<std::pair<unsigned long, unsigned long>> ourRanges, theirRanges;
        std::smatch m;
        for (const std::string &line : linesOf(dump)) {
            if (std::regex_search(line, m, ourLoc))
                ours.emplace_back(std::stoul(m[1], nullptr, 16) - locAt, std::stoul(m[2], nullptr, 16),
                                  std::stoul(m[3], nullptr, 16));
            else if (std::regex_search(line, m, ourRange))
                ourRanges.emplace_back(std::stoul(m[1], nullptr, 16), std::stoul(m[3]));
        }
        for (const std::string &line : linesOf(runTool("readelf --debug-dump=loc " + path))) {
            if (std::regex_search(line, m, theirLoc))
                theirs.emplace_back(std::stoul(m[1], nullptr, 16), std::stoul(m[2], nullptr, 16),
                                    std::stoul(m[3], nullptr, 16));
            else if (std::regex_search(line, m, theirEnd))
                theirs.emplace_back(std::stoul(m[1], nullptr, 16), 0, 0);
        }
        for (const std::string &line : linesOf(runTool("readelf --debug-dump=aranges " + path)))
            if (std::regex_search(line, m, theirRange))
                theirRanges.emplace_back(std::stoul(m[1], nullptr, 16), std::stoul(m[2], nullptr, 16));
        // The tools print list addresses with the unit's base address added;
        // the reader keeps them as stored. Offsets, end-of-list entries and
        // the distance to the tools' values must agree.
        ASSERT_GT(theirs.size(), 1u);
        ASSERT_EQ(ours.size(), theirs.size());
        unsigned long delta = std::get<1>(theirs[0]) - std::get<1>(ours[0]);
        for (size_t i = 0; i < ours.size(); i++) {
            unsigned long d = std::get<1>(ours[i]) || std::get<2>(ours[i]) ? delta : 0;
            EXPECT_EQ(std::get<0>(ours[i]), std::get<0>(theirs[i]));
            EXPECT_EQ(std::get<1>(ours[i]) + d, std::get<1>(theirs[i]));
            EXPECT_EQ(std::get<2>(ours[i]) + d, std::get<2>(theirs[i]));
        }
        ASSERT_GT(theirRanges.size(), 1u);
        EXPECT_EQ(ourRanges, theirRanges);
    }
}

TEST(DwarfReader, Dwarf5UnitsAreSkippedWhole)
{
    int result = -2;
    std::string dump = dumpOf(fixturePath("dwarf5_c"), &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(dump.find("Debug info version: 5"), std::string::npos);
    EXPECT_TRUE(entriesFromDump(dump).empty());
}
