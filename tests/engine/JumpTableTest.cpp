#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "engine/CodeWalker.h"
#include "engine/IndirectJump.h"
#include "tests/engine/WalkerTestKit.h"

static std::vector<uint64_t> targetsOf(const AddressArray &list)
{
    std::vector<uint64_t> v;
    for (int i = 0; i < list.count(); i++)
        v.push_back(list.at(i).value());
    return v;
}

// Code at 0x1000 (0x100 bytes of file at offset 0) and a data section at
// 0x2000 holding the little-endian words given.
struct Tables {
    RawImage image;
    CodeWalker walker;
    static Bytes build(const std::vector<uint64_t> &words, int width)
    {
        Bytes b(0x100, 0x90);
        for (uint64_t w : words)
            for (int i = 0; i < width; i++)
                b.push_back((uint8_t)(w >> (8 * i)));
        return b;
    }
    Tables(const std::vector<uint64_t> &words, int width = 4, Processor *cpu = getX86Processor())
        : image(build(words, width))
    {
        image.binary.setProcessor(cpu);
        image.section(0x1000, 0, 0x100, SectRead | SectExecute);
        image.section(0x2000, 0x100, (uint32_t)(words.size() * width), SectRead);
        walker.setFile(&image.binary);
    }
    IndirectJump *record(uint64_t jump, uint64_t table)
    {
        return image.binary.symbols.indirectJumps.insertRange(addr(jump), addr(table));
    }
};

TEST(JumpTable, TablesEndAtTheNextTableOrAtNonCode)
{
    // Two tables back to back; the second ends at a word outside code.
    Tables t({ 0x1010, 0x1020, 0x1030, 0x1040, 0x1050, 0x9999, 0x1060 });
    IndirectJump *second = t.record(0x1004, 0x200C);
    IndirectJump *first = t.record(0x1008, 0x2000);
    IndirectJump *shared = t.record(0x100C, 0x2000);   // filed later: not read
    EXPECT_TRUE(resolveIndirectJumps(t.walker, &t.image.binary));
    EXPECT_EQ(targetsOf(first->targets), (std::vector<uint64_t>{ 0x1010, 0x1020, 0x1030 }));
    EXPECT_EQ(targetsOf(second->targets), (std::vector<uint64_t>{ 0x1040, 0x1050 }));
    EXPECT_EQ(shared->targets.count(), 0);
    // Reading again adds nothing.
    EXPECT_FALSE(resolveIndirectJumps(t.walker, &t.image.binary));
}

TEST(JumpTable, LimitsOfOneTable)
{
    // The last table runs to the end of its section; a maximum count stops
    // earlier; a zero table or one outside every section reads nothing.
    Tables t({ 0x1010, 0x1020, 0x1030 });
    struct Case { uint64_t table; int max; std::vector<uint64_t> want; } cases[] = {
        { 0x2000, 0, { 0x1010, 0x1020, 0x1030 } },
        { 0x2004, 1, { 0x1020 } },
        { 0, 0, {} },
        { 0x7000, 0, {} },
    };
    for (const Case &c : cases) {
        IndirectJump record(addr(0x1000), addr(c.table));
        bool changed = false;
        EXPECT_EQ(resolveJumpTable(t.walker, &record, &t.image.binary, nullptr, c.max, changed), 1);
        EXPECT_EQ(targetsOf(record.targets), c.want) << std::hex << c.table;
        EXPECT_EQ(changed, !c.want.empty());
    }
}

TEST(JumpTable, EntryWidthFollowsThePointerSize)
{
    // Whatever the record's kind, a 32-bit processor reads 4-byte entries.
    Tables narrow({ 0x1010, 0x1020 }, 4);
    IndirectJump *r = narrow.record(0x1000, 0x2000);
    r->kind = JumpAbs8;
    resolveIndirectJumps(narrow.walker, &narrow.image.binary);
    EXPECT_EQ(targetsOf(r->targets), (std::vector<uint64_t>{ 0x1010, 0x1020 }));

    Tables wide({ 0x1010, 0x1020 }, 8, getX64Processor());
    IndirectJump *w = wide.record(0x1000, 0x2000);
    resolveIndirectJumps(wide.walker, &wide.image.binary);
    EXPECT_EQ(targetsOf(w->targets), (std::vector<uint64_t>{ 0x1010, 0x1020 }));
}

TEST(JumpTable, TargetsReachTheWalkersBranchRecord)
{
    Tables t({ 0x1010, 0x1020 });
    t.image.binary.symbols.indirectJumps.insertRange(addr(0x1000), addr(0x2000));
    WalkBranch *b = t.walker.newBranch(addr(0x1000), addr(0x1002), BranchJump | BranchIndirect);
    t.walker.branches.insert(addr(0x1000), b);
    EXPECT_TRUE(resolveIndirectJumps(t.walker, &t.image.binary));
    EXPECT_EQ(targetsOf(b->targets), (std::vector<uint64_t>{ 0x1010, 0x1020 }));
}

// The switch of the walker fixture: the table the walker finds holds the
// words objdump shows in .rodata, and its targets are walked.
TEST(JumpTable, SwitchTableMatchesObjdump)
{
    std::string path = fixtureFile("walker32_O2");
    std::unique_ptr<ELFFile> file(openFixture("walker32_O2"));
    ASSERT_TRUE(file);

    uint64_t jump = 0, table = 0;
    int entries = 0;
    std::regex cmp("^ *[0-9a-f]+:\tcmp +\\$0x([0-9a-f]+),%e..$");
    std::regex jmp("^ *([0-9a-f]+):\tjmp +\\*0x([0-9a-f]+)\\(,%e..,4\\)$");
    for (const std::string &line : toolOutput("objdump -d --no-show-raw-insn -j .text '" + path + "'")) {
        std::smatch m;
        if (std::regex_match(line, m, cmp))
            entries = (int)std::stoul(m[1].str(), nullptr, 16) + 1;
        else if (std::regex_match(line, m, jmp) && !jump) {
            jump = std::stoull(m[1].str(), nullptr, 16);
            table = std::stoull(m[2].str(), nullptr, 16);
            break;
        }
    }
    ASSERT_NE(jump, 0u);
    ASSERT_EQ(entries, 8);
    // The table's words as the section dump shows them.
    std::vector<uint64_t> words;
    std::regex row("^ ([0-9a-f]+) ([0-9a-f]{8}) ([0-9a-f]{8})? ?([0-9a-f]{8})? ?([0-9a-f]{8})?.*$");
    std::map<uint64_t, uint32_t> dump;
    for (const std::string &line : toolOutput("objdump -s -j .rodata '" + path + "'")) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        uint64_t base = std::stoull(m[1].str(), nullptr, 16);
        for (int k = 2; k <= 5 && m[k].matched; k++) {
            uint32_t be = (uint32_t)std::stoul(m[k].str(), nullptr, 16);
            dump[base + 4 * (k - 2)] = __builtin_bswap32(be);
        }
    }
    for (int i = 0; i < entries; i++)
        words.push_back(dump[table + 4 * i]);

    CodeWalker walker;
    walker.setFile(file.get());
    uint64_t dispatch = nmAddress(path, "dispatch");
    walker.walkFrom(addr(dispatch));
    AddrLocation *e = file->symbols.indirectJumps.find(addr(jump));
    ASSERT_NE(e, nullptr);
    IndirectJump *record = static_cast<IndirectJump *>(e->value);
    EXPECT_EQ(record->table.value(), table);
    EXPECT_STREQ(jumpTableKindName(record), "a4");
    EXPECT_TRUE(resolveIndirectJumps(walker, file.get()));
    std::vector<uint64_t> found = targetsOf(record->targets);
    ASSERT_GE(found.size(), words.size());
    found.resize(words.size());
    EXPECT_EQ(found, words);

    walker.reset();
    walker.walkFrom(addr(dispatch));
    Section *text = file->findSegmentByAddress(addr(jump));
    for (uint64_t w : words) {
        EXPECT_NE(walker.findLabel(addr(w)), nullptr) << std::hex << w;
        EXPECT_NE(text->markAt(addr(w)), 0) << std::hex << w;
    }
}

TEST(JumpTable, OffsetEntriesAndEntryCount)
{
    // Offset entries are signed and count from the table (0x2000); the
    // record's entry count ends the reading before the section does.
    Tables t({ 0xFFFFF010, 0xFFFFF020, 0xFFFFF030, 0xFFFFF040 });
    IndirectJump *r = t.record(0x1000, 0x2000);
    r->kind = JumpOff4;
    r->count = 3;
    EXPECT_TRUE(resolveIndirectJumps(t.walker, &t.image.binary));
    EXPECT_EQ(targetsOf(r->targets), (std::vector<uint64_t>{ 0x1010, 0x1020, 0x1030 }));
    Address entry;
    ASSERT_TRUE(readJumpTableEntry(&t.image.binary, r, 3, entry));
    EXPECT_EQ(entry.value(), 0x1040u);
    EXPECT_FALSE(readJumpTableEntry(&t.image.binary, r, 4, entry)) << "past the section";

    // Entries that count from another base (the global offset table of
    // i386 position-independent code) are added to that base instead.
    r->base.setValue(0x2080);
    ASSERT_TRUE(readJumpTableEntry(&t.image.binary, r, 1, entry));
    EXPECT_EQ(entry.value(), 0x10A0u);
}

// An index narrowed to a few bits (a mask, a logical shift down, a zero
// extension, a bit-field extract) selects no more entries than it has
// values, where no range check says how many there are; the range check
// still wins when it is tighter.
TEST(JumpTable, IndexWidthBoundsTheTable)
{
    struct Case {
        const char *what;
        Processor *cpu;
        Bytes code;   // at 0x1000, one instruction per entry of sizes
        std::vector<int> sizes;
        uint64_t table;
        int count;
    } cases[] = {
        // and $7,%eax; jmp *0x2000(,%eax,4)
        { "and", getX86Processor(), { 0x83, 0xE0, 0x07, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00 }, { 3, 7 },
          0x2000, 8 },
        // shr $29,%eax; jmp *0x2000(,%eax,4)
        { "shr", getX86Processor(), { 0xC1, 0xE8, 0x1D, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00 }, { 3, 7 },
          0x2000, 8 },
        // movzbl %al,%eax; jmp *0x2000(,%eax,4)
        { "movzbl", getX86Processor(), { 0x0F, 0xB6, 0xC0, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00 }, { 3, 7 },
          0x2000, 256 },
        // and $0xff,%eax; cmp $4,%eax; ja 0x1000; jmp *0x2000(,%eax,4)
        { "check", getX86Processor(),
          { 0x25, 0xFF, 0x00, 0x00, 0x00, 0x83, 0xF8, 0x04, 0x77, 0xF6, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00 },
          { 5, 3, 2, 7 }, 0x2000, 5 },
        // and $7,%al; jmp *0x2000(,%eax,4): the bits above %al are unknown
        { "and al", getX86Processor(), { 0x24, 0x07, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00 }, { 2, 7 },
          0x2000, 0 },
        // jmp *0x2000(,%eax,4): nothing bounds the index
        { "none", getX86Processor(), { 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00 }, { 7 }, 0x2000, 0 },
        // bfextu %d4{27:3},%d0; add.l %d0,%d0; move.w (pc,0x100e,%d0.l),%d0;
        // jmp (pc,0x100e,%d0.w); then the table's word offsets, twelve of
        // them pointing at 0x1040, as a table runs on into the code after it.
        { "bfextu", getM68kProcessor(),
          { 0xE9, 0xC4, 0x06, 0xC3, 0xD0, 0x80, 0x30, 0x3B, 0x08, 0x06, 0x4E, 0xFB, 0x00, 0x02,
            0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32, 0, 0x32 },
          { 4, 2, 4, 4 }, 0x100E, 8 },
    };
    for (const Case &c : cases) {
        Bytes bytes = c.code;
        bytes.resize(0x100, 0x4E);
        // The x86 table: twelve entries that all point at 0x1040.
        for (int i = 0; i < 12; i++) {
            Bytes word = { 0x40, 0x10, 0x00, 0x00 };
            bytes.insert(bytes.end(), word.begin(), word.end());
        }
        RawImage image(bytes);
        image.binary.setProcessor(c.cpu);
        image.binary.setBigEndian(c.cpu == getM68kProcessor());
        image.section(0x1000, 0, 0x100, SectRead | SectExecute);
        image.section(0x2000, 0x100, (uint32_t)bytes.size() - 0x100, SectRead);
        std::vector<Address> path;
        uint64_t at = 0x1000;
        for (int size : c.sizes) {
            path.push_back(addr(at));
            at += size;
        }
        JumpTableShape shape;
        ASSERT_TRUE(recogniseJumpTable(&image.binary, path.data(), (int)path.size(), shape)) << c.what;
        EXPECT_EQ(shape.table.value(), c.table) << c.what;
        EXPECT_EQ(shape.count, c.count) << c.what;
    }
}
