/*
 * Covers the areas of a loaded file, each a range of file offsets paired with an address, and the
 * map that holds them. Single areas are tested for range checks, translation and marks; the map
 * for lookups, ordering, merging and above all cutRange(), which puts a new area in and trims,
 * splits or removes those it overlaps. Map contents are compared as one line of text through
 * layout(). Areas given to a map are not deleted by the tests, apart from an empty one that
 * cutRange() does not take.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/database/Section.h"

namespace {

Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

// With the defaults the area is readable, nameless and at address 0.
Section *area(uint32_t offset, uint32_t size, uint64_t address = 0, uint32_t flags = SectRead,
              const char *name = "")
{
    Section *s = new Section(nullptr, offset, size);
    s->address = addr(address);
    s->flags = flags;
    s->name = name;
    return s;
}

// "name@offset+size=address" for every area of the map, in list order.
std::string layout(const SectionMap &map)
{
    std::string out;
    char buf[96];
    for (int i = 0; i < map.count(); i++) {
        Section *s = map.at(i);
        snprintf(buf, sizeof buf, "%s%s@%u+%u=%llx", i ? " " : "", s->name.c_str(), s->fileOffset,
                 s->size, (unsigned long long)s->address.value());
        out += buf;
    }
    return out;
}

} // namespace

TEST(DatabaseSection, RangesAndTranslation)
{
    Section s(nullptr, 0x100, 0x20);
    s.address = addr(0x8048100);
    EXPECT_TRUE(s.containsOffset(0x100));
    EXPECT_TRUE(s.containsOffset(0x11F));
    EXPECT_FALSE(s.containsOffset(0x120));
    EXPECT_FALSE(s.containsOffset(0xFF));
    EXPECT_TRUE(s.contains(addr(0x804811F)));
    EXPECT_FALSE(s.contains(addr(0x8048120)));
    // The distance from the area's address, 0x10, is added to its file offset 0x100.
    EXPECT_EQ(s.offsetOf(addr(0x8048110)), 0x110u);
    Address out;
    // Translation does no range check: 0x90 - 0x100 is -0x70, and 0x8048100 - 0x70 gives
    // 0x8048090.
    EXPECT_EQ(s.addressOf(0x90, out), 1);   // below the area: a negative difference
    EXPECT_EQ(out.value(), 0x8048090u);

    // An area ending exactly at the top of the address space.
    Section top(nullptr, 0, 0x10);
    // Address plus size wraps to 0 here, so a test against a computed end would reject every
    // address in the area.
    top.address = addr(0xFFFFFFFFFFFFFFF0ull);
    EXPECT_TRUE(top.contains(addr(0xFFFFFFFFFFFFFFFFull)));
    EXPECT_FALSE(top.contains(addr(0)));
}

TEST(DatabaseSection, MarksAreMadeOnFirstWriteOnly)
{
    Section s(nullptr, 0x40, 16);
    // Reading before any write gives 0 and must not allocate the marks.
    EXPECT_EQ(s.markAtOffset(0x40), 0);
    EXPECT_EQ(s.marks, nullptr);
    EXPECT_EQ(s.coveredBytes(), 0);
    s.setMarkAtOffset(0x10, 0x55);   // outside: allocates, stores nothing
    ASSERT_NE(s.marks, nullptr);
    EXPECT_EQ(s.coveredBytes(), 0);
    // The high bit of a mark is not part of its length: 0x83 counts 3 and 0x05 counts 5, which
    // makes 8 covered bytes.
    s.setMarkAtOffset(0x40, 0x83);
    s.setMarkAtOffset(0x4F, 0x05);
    EXPECT_EQ(s.markAtOffset(0x40), 0x83);
    EXPECT_EQ(s.markAtOffset(0x50), 0);
    EXPECT_EQ(s.coveredBytes(), 8);
    s.setMarkAtOffset(0x40, 0x81);   // a mark written again replaces its length
    EXPECT_EQ(s.coveredBytes(), 6);
    s.address = addr(0x1000);
    // Address 0x1001 is one byte into the area, the same mark as offset 0x41.
    s.setMarkAt(addr(0x1001), 2);
    EXPECT_EQ(s.markAt(addr(0x1001)), 2);
}

TEST(DatabaseSectionMap, LookupsInsertionAndSorting)
{
    SectionMap map;
    // The order is by address, and areas at equal addresses stay in the order of insertion: hdr
    // before d, b before b2, whatever their file offsets.
    map.insertSorted(area(0x200, 0x100, 0x2000, SectRead, "b"));
    map.insertSorted(area(0x000, 0x100, 0x1000, SectFileOnly, "hdr"));
    map.insertSorted(area(0x100, 0x100, 0x2000, SectExecute, "b2"));
    map.insertSorted(area(0x300, 0x10, 0x1000, SectData, "d"));
    EXPECT_EQ(layout(map), "hdr@0+256=1000 d@768+16=1000 b@512+256=2000 b2@256+256=2000");

    EXPECT_EQ(map.findByAddress(addr(0x1004)), nullptr);   // file-only and data areas
    EXPECT_EQ(map.findByOffset(4)->name.c_str(), std::string("hdr"));
    EXPECT_EQ(map.findByAddress(addr(0x2010))->name.c_str(), std::string("b"));   // first in order
    // Uses b, the first match: 0x200 + 0x10. An address in no area gives -1.
    EXPECT_EQ(map.offsetOfAddress(addr(0x2010)), 0x210);
    EXPECT_EQ(map.offsetOfAddress(addr(0x5000)), -1);
    Address out;
    // Offset 0x110 lies in b2, so the result is 0x2000 + 0x10. An offset in no area returns 0.
    EXPECT_EQ(map.addressOfOffset(0x110, out), 1);
    EXPECT_EQ(out.value(), 0x2010u);
    EXPECT_EQ(map.addressOfOffset(0x9999, out), 0);

    map.sortByOffset();
    EXPECT_EQ(layout(map), "hdr@0+256=1000 b2@256+256=2000 b@512+256=2000 d@768+16=1000");
    map.removeAt(1);
    // Past the end of the three remaining areas, so it must change nothing.
    map.removeAt(7);
    EXPECT_EQ(layout(map), "hdr@0+256=1000 b@512+256=2000 d@768+16=1000");
    // insertAt() and append() place an area exactly where told, without sorting or cutting, even
    // though these two overlap the header area.
    map.insertAt(0, area(5, 1, 0, 0, "x"));
    map.append(area(6, 1, 0, 0, "y"));
    EXPECT_EQ(layout(map), "x@5+1=0 hdr@0+256=1000 b@512+256=2000 d@768+16=1000 y@6+1=0");
}

TEST(DatabaseSectionMap, CutRangeCases)
{
    // In the split case, cutting 40 to 43 out of 100 bytes leaves a head of 40 and a tail at
    // offset 44 with 56 bytes. A loaded tail moves its address along, 0x1000 + 44 = 0x102c, while
    // an unloaded one stays at 0.
    struct Case {
        const char *what;
        std::vector<Section *> present;
        Section *cut;
        const char *after;
    } cases[] = {
        {"equal area replaces the old one", {area(0, 100, 0x1000, SectRead, "old")},
         area(0, 100, 0x1000, SectRead, "new"), "new@0+100=1000"},
        {"inside splits into head, new, tail", {area(0, 100, 0x1000, SectRead | SectExecute, "seg")},
         area(40, 4, 0x1028, SectRead, "tbl"), "seg@0+40=1000 tbl@40+4=1028 seg@44+56=102c"},
        {"tail piece of an unloaded area has no address", {area(0, 100, 0, SectFileOnly, "f")},
         area(40, 4, 0, SectFileOnly, "n"), "f@0+40=0 f@44+56=0 n@40+4=0"},
        {"overlap trims both neighbours", {area(0, 50, 0, SectRead, "a"), area(50, 50, 0, SectRead, "b")},
         area(40, 20, 0, SectRead, "n"), "a@0+40=0 b@60+40=0 n@40+20=0"},
        {"same start, longer area loses its head",
         {area(0, 100, 0x1000, SectRead, "a")}, area(0, 30, 0x1000, SectRead, "n"),
         "n@0+30=1000 a@30+70=101e"},
        {"covered areas are deleted", {area(10, 5, 0, SectRead, "a"), area(20, 5, 0, SectRead, "b")},
         area(0, 100, 0, SectRead, "n"), "n@0+100=0"},
        {"unloaded area inside a loaded one leaves the tail at the loaded address",
         {area(0, 100, 0x1000, SectRead, "seg")}, area(40, 4, 0, SectFileOnly, "n"),
         "n@40+4=0 seg@0+40=1000 seg@44+56=102c"},
        {"loaded area reaching past an unloaded cut keeps its own addresses",
         {area(50, 50, 0x1050, SectRead, "a")}, area(0, 60, 0, SectFileOnly, "n"), "n@0+60=0 a@60+40=105a"},
        {"empty area is not added", {area(0, 10, 0, SectRead, "a")}, area(5, 0, 0, SectRead, "n"),
         "a@0+10=0"},
    };
    for (Case &c : cases) {
        SectionMap map;
        for (Section *s : c.present)
            map.append(s);
        map.cutRange(c.cut);
        EXPECT_EQ(layout(map), c.after) << c.what;
        // An empty area never entered the map, so it still belongs to the test.
        if (c.cut->size == 0)
            delete c.cut;
    }
}

TEST(DatabaseSectionMap, CutRangeNearTheTopOfTheFileEnds)
{
    // A damaged header can name an area that runs past 4 GiB; cutting it
    // must end and leave sound areas.
    SectionMap map;
    // The cut starts 0x80 bytes into this area, and its end, 0x100000080, does not fit in 32 bits.
    // Only the first 128 bytes of the old area may remain, with no tail.
    map.append(area(0xFFFFFF00u, 0xF0, 0, SectRead, "a"));
    map.cutRange(area(0xFFFFFF80u, 0x100, 0, SectRead, "n"));
    EXPECT_EQ(layout(map), "a@4294967040+128=0 n@4294967168+256=0");
}

TEST(DatabaseSectionMap, RandomCutsKeepAreasSortedDisjointAndComplete)
{
    // The fixed seed makes every run use the same cuts, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; round++) {
        SectionMap map;
        std::vector<std::pair<uint32_t, uint32_t>> cuts;
        for (int k = 0; k < 60; k++) {
            // Sizes run from 1 to 200 and are never 0, because an empty cut would not be added and
            // the last check would fail.
            uint32_t o = rng() % 2000, s = 1 + rng() % 200;
            // Loaded areas: the address follows the file offset, as readers give it.
            map.cutRange(area(o, s, 0x10000 + o, SectRead, "x"));
            cuts.push_back({o, s});
        }
        // Sorted by address (so by offset here) and never overlapping.
        for (int i = 1; i < map.count(); i++) {
            Section *p = map.at(i - 1), *q = map.at(i);
            // Areas may touch but not overlap, so equality is allowed here, while the start
            // addresses must strictly increase.
            EXPECT_LE(p->fileOffset + p->size, q->fileOffset) << "round " << round;
            EXPECT_LT(p->address.value(), q->address.value());
        }
        // Every byte of every cut is covered, by an area whose address
        // still corresponds to its offset; the last cut is present whole.
        for (auto &c : cuts)
            for (uint32_t b = c.first; b < c.first + c.second; b++) {
                Section *s = map.findByOffset(b);
                ASSERT_NE(s, nullptr);
                // Trimming the head of an area has to move offset and address by the same amount,
                // or this relation breaks.
                EXPECT_EQ(s->address.value(), 0x10000u + s->fileOffset);
            }
        // No later cut could trim this one, so it must still have its full offset and size.
        Section *last = map.findByOffset(cuts.back().first);
        EXPECT_EQ(last->fileOffset, cuts.back().first);
        EXPECT_EQ(last->size, cuts.back().second);
    }
}

TEST(DatabaseSectionMap, MergeAdjacent)
{
    SectionMap map;
    EXPECT_FALSE(map.mergeAdjacent());
    map.append(area(0, 10, 0x500, SectRead, "a"));
    // Starts where a ends, at offset 10, so the two merge although flags and addresses differ; the
    // result keeps the name and address of the first. The gap from 15 to 19 keeps c apart, so a
    // second call finds nothing to merge.
    map.append(area(10, 5, 0, SectExecute, "b"));
    map.append(area(20, 4, 0, SectRead, "c"));
    EXPECT_TRUE(map.mergeAdjacent());
    EXPECT_EQ(layout(map), "a@0+15=500 c@20+4=0");
    EXPECT_FALSE(map.mergeAdjacent());
}
