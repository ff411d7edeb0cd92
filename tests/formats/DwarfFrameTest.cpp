// The call-frame pass: rows of crafted CIE/FDE programs, the CIE's rules as
// the start of every FDE, the dump and the damaged-entry messages, bounds
// against hostile programs, and the rows of the fixtures against readelf.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "tests/formats/DwarfTestUtil.h"

namespace {

struct FrameRow {
    uint64_t start, end;
    uint64_t fdeStart;
    uint32_t cfaRegister, cfaOffset;
    std::vector<FrameRule> rules;
    size_t savedDepth;
};

std::vector<FrameRow> frameRows;

void recordFrameRow(const DwarfReader &r)
{
    frameRows.push_back({r.location, r.nextLocation, r.frameStart, r.cfaRegister, r.cfaOffset, r.rules,
                         r.savedRules.size()});
}

// A ".debug_frame" of CIEs with code alignment 1, data alignment -4 and
// return-address register 8, and FDEs with 4-byte addresses.
struct FrameSection {
    Bytes b;
    uint32_t cie(std::vector<uint8_t> instructions)
    {
        uint32_t at = (uint32_t)b.size();
        Bytes e;
        e.u32(0xFFFFFFFFu).u8(1).str("").uleb(1).sleb(-4).uleb(8).raw(instructions);
        b.u32((uint32_t)e.size()).raw(e.v);
        return at;
    }
    FrameSection &fde(uint32_t cie, uint32_t location, uint32_t range, std::vector<uint8_t> instructions)
    {
        Bytes e;
        e.u32(cie).u32(location).u32(range).raw(instructions);
        b.u32((uint32_t)e.size()).raw(e.v);
        return *this;
    }
};

// A unit of address size 4 (the frame pass takes it from the last unit)
// and the frame section; the rows seen and the dump are kept.
struct FramePass {
    int result = 0;
    std::string dump, out;

    explicit FramePass(const std::vector<uint8_t> &frame, const char *sectionName = ".debug_frame")
    {
        Bytes abbrev;
        abbrev.uleb(1).uleb(TAG_compile_unit).u8(0).u8(0).u8(0).u8(0);
        Bytes info;
        info.u32(8).u16(2).u32(0).u8(4).uleb(1);
        TempFile elf(buildElf32({{".debug_info", info.v}, {".debug_abbrev", abbrev.v}, {sectionName, frame}}));
        std::string dumpPath = elf.path + ".dump";
        frameRows.clear();
        DwarfReader::frameRowObserver = recordFrameRow;
        fflush(stdout);
        testing::internal::CaptureStdout();
        result = runDwarfReader(elf.path, dumpPath);
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        DwarfReader::frameRowObserver = nullptr;
        dump = readWholeFile(dumpPath);
        unlink(dumpPath.c_str());
    }
};

typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

Ranges rangesOf(const std::vector<FrameRow> &rows)
{
    Ranges out;
    for (const FrameRow &r : rows)
        out.push_back({r.start, r.end});
    return out;
}

} // namespace

// Rows end at every advance; a rule change after the last advance (or in an
// FDE without one) gives a final row up to the FDE's end.
TEST(DwarfFrame, RowsOfCraftedPrograms)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> program;
        Ranges rows;
    };
    std::vector<Case> cases = {
        {"no change after the last advance", {0x0C, 4, 4, 0x41, 0x0E, 8, 0x43},
         {{0x100, 0x101}, {0x101, 0x104}}},
        {"a rule change last", {0x41, 0x85, 2}, {{0x100, 0x101}, {0x101, 0x110}}},
        {"no advance", {0x0E, 8}, {{0x100, 0x110}}},
        {"set_loc", {0x01, 0x08, 0x01, 0, 0, 0x0A}, {{0x100, 0x108}, {0x108, 0x110}}},
        {"advance_loc1, 2 and 4", {0x02, 5, 0x03, 3, 0, 0x04, 2, 0, 0, 0},
         {{0x100, 0x105}, {0x105, 0x108}, {0x108, 0x10A}}},
        {"an unknown instruction reads no operand", {0x3F, 0x41}, {{0x100, 0x101}}},
        {"nops only", {0, 0, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FrameSection f;
        uint32_t cie = f.cie({0x0C, 4, 4, 0x88, 1});
        f.fde(cie, 0x100, 0x10, c.program);
        FramePass pass(f.b.v);
        EXPECT_EQ(pass.result, 0);
        EXPECT_EQ(rangesOf(frameRows), c.rows);
    }
}

// Every FDE starts from the rules of the CIE's initial instructions: restore
// goes back to them, remember/restore_state nest, and what one FDE set is
// gone in the next. An ".eh_frame"-style CIE (identifier 0) is read as an
// FDE whose CIE pointer is 0.
TEST(DwarfFrame, EveryFdeStartsFromTheCieRules)
{
    FrameSection f;
    uint32_t cie = f.cie({0x0C, 4, 4, 0x88, 1});
    f.fde(cie, 0x100, 0x10, {0x41, 0x85, 2, 0x41, 0x0A, 0x83, 3, 0x41, 0x0B, 0x41, 0xC5, 0x41});
    f.fde(cie, 0x200, 0x10, {0x41});
    FramePass pass(f.b.v);
    ASSERT_EQ(pass.result, 0);
    ASSERT_EQ(frameRows.size(), 6u);
    auto rule = [](const FrameRow &row, int reg) {
        const FrameRule &r = row.rules.at(reg);
        return std::make_pair(r.kind, r.value);
    };
    typedef std::pair<uint32_t, uint32_t> R;
    EXPECT_EQ(rule(frameRows[0], 8), R(FrameRuleOffset, 1));
    EXPECT_EQ(rule(frameRows[0], 5), R(FrameRuleUndefined, 0));
    EXPECT_EQ(rule(frameRows[1], 5), R(FrameRuleOffset, 2));
    EXPECT_EQ(rule(frameRows[2], 3), R(FrameRuleOffset, 3));
    EXPECT_EQ(frameRows[2].savedDepth, 1u);
    EXPECT_EQ(rule(frameRows[3], 3), R(FrameRuleUndefined, 0));   // restore_state
    EXPECT_EQ(rule(frameRows[3], 5), R(FrameRuleOffset, 2));
    EXPECT_EQ(rule(frameRows[4], 5), R(FrameRuleUndefined, 0));   // restore
    EXPECT_EQ(frameRows[5].fdeStart, 0x200u);
    EXPECT_EQ(rule(frameRows[5], 5), R(FrameRuleUndefined, 0));
    EXPECT_EQ(rule(frameRows[5], 8), R(FrameRuleOffset, 1));
    EXPECT_EQ(frameRows[5].cfaRegister, 4u);

    FrameSection eh;
    eh.fde(0, 0x300, 0x8, {0x0E, 8});
    FramePass ehPass(eh.b.v, ".eh_frame");
    EXPECT_EQ(ehPass.result, 0);
    EXPECT_EQ(rangesOf(frameRows), (Ranges{{0x300, 0x308}}));
    EXPECT_NE(ehPass.dump.find("FDE of 14 (0xe) bytes, CIE offset: 0x00000000"), std::string::npos);
}

// The dump's lines; an entry longer than the section or a CIE pointer
// beyond it ends the pass with its message; a zero length (the terminator
// of ".eh_frame") is passed over.
TEST(DwarfFrame, DumpAndDamagedEntries)
{
    FrameSection f;
    uint32_t cie = f.cie({0x0C, 4, 4, 0x88, 1});
    f.fde(cie, 0x100, 0x10, {0x41, 0x3F, 0x12, 5, 0x78, 0x2E, 16});
    f.b.u32(0);
    FramePass pass(f.b.v);
    EXPECT_EQ(pass.result, 0);
    for (const char *line : {".debug_frame: Call Frame Information length 45 bytes (0x2d):\n",
                             ": CIE of 14 (0xE) bytes, (offs: 00000000)\n",
                             "\tdata alignment factor: -4 (0xfffffffc)\n",
                             "\treturn address register: 8 (0x8)\n", "\tCFA_def_cfa: r4 + 4\n",
                             "\tCFA_offset: r8 + 1\n",
                             ": FDE of 19 (0x13) bytes, CIE offset: 0x00000000\n",
                             "\tAddress Range: 0x00000100 - 0x00000110\n",
                             "\tCFA_advance_loc: 1 (0x1) - new address: 0x00000101\n",
                             "\tCFA_user: 63 (0x3f)\n", "\tCFA_def_cfa_sf (DWARF3) r5 + 0xfffffff8\n",
                             "\tCFA_args_size: 16 (0x10)\n",
                             ": ======== End of Call Frame Information ========\n"})
        EXPECT_NE(pass.dump.find(line), std::string::npos) << line;

    struct Damage {
        const char *what;
        std::vector<uint8_t> entry;
        const char *message;
    };
    for (const Damage &d : std::vector<Damage>{
             {"length", {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, "Invalid FDE length ffff at offset"},
             {"CIE pointer", {8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, "Invalid FDE ID 10000 at offset"}}) {
        SCOPED_TRACE(d.what);
        FrameSection damaged;
        damaged.cie({});
        damaged.b.raw(d.entry);
        damaged.fde(0, 0x100, 0x10, {0x0E, 8});
        FramePass bad(damaged.b.v);
        EXPECT_EQ(bad.result, 0);
        EXPECT_NE(bad.out.find(d.message), std::string::npos);
        EXPECT_TRUE(frameRows.empty());   // the pass ended before the FDE
        EXPECT_NE(bad.dump.find("End of Call Frame Information"), std::string::npos);
    }
}

// Register numbers from the file do not size the rule tables beyond the
// bound, the remember_state stack stops growing at its bound, and an
// expression that loops is cut off by the evaluator's bound.
TEST(DwarfFrame, HostileProgramsStayBounded)
{
    std::vector<uint8_t> program = {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1,     // offset_extended r(2^32-1)
                                    0x07, 0xFF, 0x0F,                          // undefined r2047
                                    0x0F, 3, 0x2F, 0xFD, 0xFF};                // skip -3, forever
    for (int i = 0; i < 10000; i++)
        program.push_back(0x0A);
    program.push_back(0x41);
    FrameSection f;
    uint32_t cie = f.cie({});
    f.fde(cie, 0x100, 0x10, program);
    FramePass pass(f.b.v);
    EXPECT_EQ(pass.result, 0);
    ASSERT_EQ(frameRows.size(), 1u);
    EXPECT_EQ(frameRows[0].rules.size(), (size_t)MaxFrameRegister + 10);
    EXPECT_EQ(frameRows[0].rules[MaxFrameRegister].kind, (uint32_t)FrameRuleUndefined);
    EXPECT_EQ(frameRows[0].savedDepth, (size_t)MaxSavedFrameStates);
    EXPECT_NE(pass.dump.find("CFA_def_cfa_offset: (unsupported)"), std::string::npos);
}

// The rows of the fixtures' ".debug_frame" start where readelf's
// interpreted frames start theirs. (The C++ fixtures carry ".eh_frame"
// only, whose augmented entries this pass does not interpret.)
TEST(DwarfFrame, RowsMatchReadelf)
{
    for (const char *name : {"dwarf2_c_O0", "dwarf2_c_O2", "dwarf3_c_O2"}) {
        SCOPED_TRACE(name);
        std::string path = fixturePath(name);
        std::string text = runTool("readelf --debug-dump=frames-interp '" + path + "' 2>/dev/null");
        size_t at = text.find("Contents of the .debug_frame section");
        ASSERT_NE(at, std::string::npos);
        std::istringstream in(text.substr(at));
        std::regex fdeLine(R"( FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.)");
        std::regex rowLine(R"(^([0-9a-f]{8}) )");
        std::map<uint64_t, std::vector<uint64_t>> expected;
        std::vector<uint64_t> *current = nullptr;
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, fdeLine))
                current = &expected[std::stoull(m[1], nullptr, 16)];
            else if (line.empty())
                current = nullptr;
            else if (current && std::regex_search(line, m, rowLine))
                current->push_back(std::stoull(m[1], nullptr, 16));
        }
        // readelf shows no row for an FDE without instructions, nor do we.
        for (auto i = expected.begin(); i != expected.end();)
            i = i->second.empty() ? expected.erase(i) : std::next(i);
        ASSERT_FALSE(expected.empty());

        frameRows.clear();
        DwarfReader::frameRowObserver = recordFrameRow;
        fflush(stdout);
        testing::internal::CaptureStdout();
        int result = runDwarfReader(path);
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        DwarfReader::frameRowObserver = nullptr;
        EXPECT_EQ(result, 0);
        std::map<uint64_t, std::vector<uint64_t>> actual;
        for (const FrameRow &r : frameRows)
            actual[r.fdeStart].push_back(r.start);
        EXPECT_EQ(actual, expected);
    }
}
