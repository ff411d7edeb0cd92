#include "formats/BinaryFile.h"
#include "formats/dwarf/DwarfReader.h"
#include "tests/formats/DwarfTestUtil.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <sstream>
#include <tuple>

// The last one is big-endian.
static const char *const dwarfFixtures[] = {"dwarf2_c_O0", "dwarf2_c_O2", "dwarf3_c_O2",
                                            "dwarf2_cpp_O0", "dwarf3_cpp_O2", "dwarf2_mips_O2"};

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

// (offset, tag name and nesting level) of every entry; null entries as "null".
typedef std::vector<std::pair<unsigned long, std::string>> EntryList;

static EntryList entriesFromDump(const std::string &dump)
{
    EntryList out;
    static const std::regex tagLine(
        R"(: (TAG_\w+)(?: \(DWARF3\))? \(Lev\. +(\d+), Abbr: +\d+ offs: ([0-9A-F]+)\))");
    static const std::regex nullLine(R"(\(Null Entry\) \(([0-9A-F]+)\))");
    std::smatch m;
    for (const std::string &line : linesOf(dump)) {
        if (line.find("Lev.") != std::string::npos && std::regex_search(line, m, tagLine))
            out.emplace_back(std::stoul(m[3], nullptr, 16), m[1].str() + "@" + m[2].str());
        else if (std::regex_search(line, m, nullLine))
            out.emplace_back(std::stoul(m[1], nullptr, 16), "null");
    }
    return out;
}

static EntryList entriesFromReadelf(const std::string &path)
{
    EntryList out;
    static const std::regex entry(R"(^ *<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \(DW_(TAG_\w+)\))?)");
    std::smatch m;
    for (const std::string &line : linesOf(runTool("readelf --debug-dump=info " + path))) {
        if (!std::regex_search(line, m, entry))
            continue;
        std::string tag = m[3] == "0" ? "null" : m[4].str();
        // The tool's shorter names for three tags.
        if (tag == "TAG_partial_unit")
            tag = "TAG_compile_unit";
        else if (tag == "TAG_template_type_param" || tag == "TAG_template_value_param")
            tag += "eter";
        if (tag != "null")
            tag += "@" + m[1].str();
        out.emplace_back(std::stoul(m[2], nullptr, 16), tag);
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
    static const std::regex theirLoc(R"(^ +([0-9a-f]{8}) ([0-9a-f]{8,16}) ([0-9a-f]{8,16}) \()");
    static const std::regex theirEnd(R"(^ +([0-9a-f]{8}) <End of list>)");
    static const std::regex ourRange(R"(^[0-9A-F]{8}: ([0-9A-F]+) \.\. ([0-9A-F]+) \((\d+) bytes\))");
    static const std::regex theirRange(R"(^ +([0-9a-f]{8,16}) ([0-9a-f]{8,16})$)");
    // dwarfnames64_O2 has 8-byte addresses in its lists.
    for (const char *name : {"dwarf2_c_O2", "dwarf3_c_O2", "dwarf3_cpp_O2", "dwarf2_mips_O2",
                             "dwarfnames64_O2"}) {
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

TEST(DwarfReader, EntryResults)
{
    char name[] = "kivdwarf", u[] = "-u";
    char *usage[] = {name, u, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(dwarfReaderMain(2, usage), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: kivdwarf [-u] [-a] file.elf\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(runDwarfReader("/nonexistent/kiv-no-file"), 3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/kiv-no-file: "), std::string::npos);

    TempFile text({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ', 't', 'e', 'x', 't', '\n'});
    testing::internal::CaptureStderr();
    EXPECT_EQ(runDwarfReader(text.path), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), text.path + ": not an ELF file\n");

    std::string plain = fixturePath("sample32");
    testing::internal::CaptureStderr();
    fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runDwarfReader(plain), 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), plain + ": no .debug_info section\n");
    EXPECT_NE(out.find(" sections starting at 0x"), std::string::npos);
    EXPECT_NE(out.find(" Offset:  [ix]  Address    Size    Offset  Name\n"), std::string::npos);
    EXPECT_NE(out.find("] 00000000 00000000 00000000 \n"), std::string::npos);   // the null section
}

// One declaration: a unit entry without children whose name is a string.
static Bytes unitAbbrev()
{
    Bytes a;
    a.uleb(1).uleb(TAG_compile_unit).u8(0).uleb(AT_name).uleb(FORM_string).uleb(0).uleb(0).uleb(0);
    return a;
}

static Bytes unit32(const Bytes &entries, uint16_t version = 2)
{
    Bytes body;
    body.u16(version).u32(0).u8(4).raw(entries.v);
    Bytes u;
    u.u32((uint32_t)body.size()).raw(body.v);
    return u;
}

static std::string dumpOfElf(const std::vector<ElfSection> &sections, int *result = nullptr)
{
    TempFile elf(buildElf32(sections));
    return dumpOf(elf.path, result);
}

TEST(DwarfReader, SectionNames)
{
    Bytes entries;
    entries.uleb(1).str("u");
    std::string dump = dumpOfElf({{".debug_info$x", unit32(entries).v}, {".debug_abbrev", unitAbbrev().v}});
    EXPECT_EQ(entriesFromDump(dump).size(), 1u);

    TempFile elf(buildElf32({{".debug_infox", unit32(entries).v}, {".debug_abbrev", unitAbbrev().v}}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(runDwarfReader(elf.path), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), elf.path + ": no .debug_info section\n");

    // A name offset at the very end of the number range, and a location
    // list section that claims far more bytes than the file has.
    std::vector<uint8_t> bytes = buildElf32({{".debug_info", unit32(entries).v},
                                             {".debug_abbrev", unitAbbrev().v},
                                             {".debug_loc", std::vector<uint8_t>(16)}});
    uint32_t shoff = loadU32(1, &bytes[32]);
    for (int i = 0; i < 4; i++)
        bytes[shoff + 4 * 40 + i] = 0xFF;              // section 4: sh_name
    for (int i = 0; i < 4; i++)
        bytes[shoff + 3 * 40 + 20 + i] = i == 3 ? 0x70 : 0x00;   // section 3: sh_size
    TempFile damaged(bytes);
    EXPECT_EQ(runDwarfReader(damaged.path), -1);
}

TEST(DwarfReader, UnitFormats)
{
    Bytes str;
    str.str("skip").str("wide");
    Bytes abbrev;
    abbrev.uleb(1).uleb(TAG_compile_unit).u8(0).uleb(AT_name).uleb(FORM_strp).uleb(0).uleb(0)
        .uleb(2).uleb(TAG_variable).u8(0).uleb(AT_name).uleb(0x19).uleb(0).uleb(0)
        .uleb(4464).uleb(TAG_base_type).u8(0).uleb(AT_name).uleb(FORM_string).uleb(0).uleb(0)
        .uleb(0);
    Bytes info;
    // A unit in the 64-bit format: its abbreviation and string offsets are
    // 8 bytes wide, and it ends 12 bytes plus its length after its start.
    Bytes body;
    body.u16(3).u64(0).u8(4).uleb(1).u64(5).uleb(70000).str("t");
    info.u32(0xFFFFFFFFu).u64(body.size()).raw(body.v);
    uint32_t second = (uint32_t)info.size();
    // A unit whose second entry has a form this reader does not know: the
    // rest of that unit is passed over, the next unit is read.
    Bytes broken;
    broken.uleb(4464).str("a").uleb(2).u8(1).u8(0).uleb(4464).str("lost");
    info.raw(unit32(broken).v);
    uint32_t third = (uint32_t)info.size();
    Bytes last;
    last.uleb(4464).str("b");
    info.raw(unit32(last).v);
    // A unit of a later version is skipped whole.
    info.raw(unit32(last, 4).v);

    int result = -2;
    std::string dump = dumpOfElf({{".debug_info", info.v}, {".debug_abbrev", abbrev.v}, {".debug_str", str.v}},
                                 &result);
    EXPECT_EQ(result, 0);
    // The dump's entry offset is the position after the code minus 1, so
    // entries with two-byte codes show one more. The unit's own scope is
    // open even though its entry has no children.
    EntryList expected = {{23, "TAG_compile_unit@0"}, {34, "TAG_base_type@1"},
                          {second + 12, "TAG_base_type@0"}, {second + 15, "TAG_variable@0"},
                          {third + 12, "TAG_base_type@0"}};
    EXPECT_EQ(entriesFromDump(dump), expected);
    EXPECT_NE(dump.find("AT_name \"wide\""), std::string::npos);
    EXPECT_NE(dump.find("Abbr: 4464"), std::string::npos);
    EXPECT_EQ(dump.find("\"lost\""), std::string::npos);
    EXPECT_NE(dump.find("Debug info version: 4"), std::string::npos);
}

// Damaged copies of a real file: every one must end with a result or the
// reader's exception, never a crash, a hang or a read outside a buffer
// (the address sanitizer build checks the last).
TEST(DwarfReader, DamagedFilesEndCleanly)
{
    std::vector<uint8_t> original = readBytes(fixturePath("dwarf2_c_O2"));
    ASSERT_GT(original.size(), 1000u);
    TempFile probe(original);
    ASSERT_EQ(runDwarfReader(probe.path), 0);
    std::vector<std::pair<uint32_t, uint32_t>> debug;   // offset, size
    for (uint32_t i = 0; i < sectionCount(); i++)
        if (!strncmp(sectionName(i), ".debug_", 7))
            debug.emplace_back((uint32_t)sectionHeader(i)->sh_offset, (uint32_t)sectionHeader(i)->sh_size);
    ASSERT_GE(debug.size(), 5u);

    fflush(stdout);
    testing::internal::CaptureStdout();
    uint32_t seed = 12345;
    auto next = [&]() { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    static const uint8_t nasty[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE};
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> bytes = original;
        const std::pair<uint32_t, uint32_t> &sec = debug[next() % debug.size()];
        int changes = 1 + next() % 4;
        for (int c = 0; c < changes && sec.second; c++) {
            uint32_t at = sec.first + next() % sec.second;
            bytes[at] = next() % 2 ? nasty[next() % sizeof nasty] : (uint8_t)next();
        }
        if (round % 10 == 0)   // cut the file inside a debug section
            bytes.resize(sec.first + next() % (sec.second + 1));
        TempFile damaged(bytes);
        TempFile dump;
        int result = runDwarfReader(damaged.path, round % 3 == 0 ? dump.path : "");
        EXPECT_TRUE(result == 0 || result == -1) << "round " << round;
    }
    fflush(stdout);
    testing::internal::GetCapturedStdout();
}

// The ELF reader runs this reader while it builds the file map, and keeps
// going when the reader ends early on a damaged file.
TEST(DwarfReader, RunsFromTheElfFileMap)
{
    std::vector<uint8_t> bytes = readBytes(fixturePath("dwarf2_c_O2"));
    TempFile whole(bytes);
    ASSERT_EQ(runDwarfReader(whole.path), 0);
    const DwarfSectionHeader *info = nullptr;
    for (uint32_t i = 0; i < sectionCount(); i++)
        if (!strcmp(sectionName(i), ".debug_info"))
            info = sectionHeader(i);
    ASSERT_NE(info, nullptr);
    // Claim a unit far longer than the section.
    std::vector<uint8_t> damaged = bytes;
    damaged[info->sh_offset + 3] = 0x40;
    TempFile cut(damaged);

    for (const std::string &path : {whole.path, cut.path}) {
        SCOPED_TRACE(path);
        fflush(stdout);
        testing::internal::CaptureStdout();
        BinaryFile *file = openBinaryFile(path.c_str());
        ASSERT_NE(file, nullptr);
        file->loadSegments();
        file->buildFileMap();
        delete file;
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(path + ": 3"), std::string::npos);   // "%s: %d sections starting at"
        EXPECT_EQ(out.find("Internal error") != std::string::npos, path == cut.path);
    }
}

// The dump goes to a fixed path in a shared directory: a link planted there
// is not followed, and the file is readable by its owner only.
TEST(DwarfReader, DumpFileIsPrivateAndNotALink)
{
    TempFile target({'k', 'e', 'e', 'p'});
    std::string link = target.path + ".link";
    ASSERT_EQ(symlink(target.path.c_str(), link.c_str()), 0);
    runDwarfReader(fixturePath("dwarf2_c_O2"), link);
    EXPECT_EQ(readWholeFile(target.path), "keep");
    unlink(link.c_str());

    TempFile dump;
    chmod(dump.path.c_str(), 0644);
    runDwarfReader(fixturePath("dwarf2_c_O2"), dump.path);
    struct stat st;
    ASSERT_EQ(stat(dump.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readWholeFile(dump.path).find("TAG_compile_unit"), std::string::npos);
}
