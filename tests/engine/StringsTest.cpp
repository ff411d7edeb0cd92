#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "engine/CodeWalker.h"
#include "engine/StringFinder.h"
#include "tests/engine/WalkerTestKit.h"

static Label *labelAt(BinaryFile &file, uint64_t a)
{
    AddrLocation *e = file.symbols.labelAt(addr(a));
    return e ? static_cast<Label *>(e->value) : nullptr;
}

// Data at 0x3000 (file offset 0) made of the runs given.
struct StringImage {
    Bytes bytes;
    std::unique_ptr<RawImage> image;
    StringFinder finder;
    explicit StringImage(const std::vector<std::string> &runs)
    {
        for (const std::string &r : runs)
            bytes.insert(bytes.end(), r.begin(), r.end());
        image.reset(new RawImage(bytes));
        image->section(0x3000, 0, (uint32_t)bytes.size(), SectRead);
        finder.file = &image->binary;
    }
    DataItem *item(uint64_t a) { return image->binary.symbols.findDataItemAt(addr(a)); }
};

TEST(Strings, WhatCountsAsAString)
{
    using std::string;
    StringImage s({ string("abcde\0", 6),            // 3000: five characters
                    string("abcdef\0", 7),           // 3006: six
                    string("a\tb\nc\rd\0", 8),       // 300d: tab, newline, return count
                    string("abcdefg\x7f\0", 9),      // 3015: 127 ends the run
                    string("abcdefghij") });         // 301e: no NUL before the end
    struct Case { uint64_t at; bool string; int length; } cases[] = {
        { 0x3000, false, 0 }, { 0x3006, true, 7 }, { 0x300D, true, 8 },
        { 0x3015, false, 0 }, { 0x301E, false, 0 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(addStringLabel(&s.finder, addr(c.at), addr(0x1000)), c.string) << std::hex << c.at;
        DataItem *item = s.item(c.at);
        EXPECT_EQ(item != nullptr, c.string) << std::hex << c.at;
        if (item) {
            EXPECT_EQ(item->length, c.length);
            EXPECT_EQ(item->kind, 0);
            Label *label = labelAt(s.image->binary, c.at);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->flags, (uint32_t)LabelData);
        }
    }
    int count = -1;
    EXPECT_TRUE(countPrintable(&s.finder, addr(0x3000), count));
    EXPECT_EQ(count, 5);
}

TEST(Strings, ReferencesAndItemsAlreadyThere)
{
    StringImage s({ std::string("hello, world\0", 13) });
    EXPECT_TRUE(addStringLabel(&s.finder, addr(0x3000), addr(0x1000)));
    EXPECT_TRUE(addStringLabel(&s.finder, addr(0x3000), addr(0x1000)));
    EXPECT_TRUE(addStringLabel(&s.finder, addr(0x3000), addr(0x1010)));
    EXPECT_TRUE(addStringLabel(&s.finder, addr(0x3000), addr(0)));
    Label *label = labelAt(s.image->binary, 0x3000);
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->references.count(), 2);
    EXPECT_EQ(label->references.at(1).value(), 0x1010u);

    // Inside the string: no second data item, but a label with the reference.
    EXPECT_TRUE(addStringLabel(&s.finder, addr(0x3004), addr(0x1020)));
    EXPECT_EQ(s.item(0x3004), s.item(0x3000));
    EXPECT_EQ(s.image->binary.symbols.dataItems.count(), 1);
    ASSERT_NE(labelAt(s.image->binary, 0x3004), nullptr);
    EXPECT_EQ(labelAt(s.image->binary, 0x3004)->references.count(), 1);
}

TEST(Strings, SectionsWithoutStrings)
{
    StringImage s({ std::string("abcdefgh\0", 9) });
    s.image->section(0x5000, 0, 9, SectRead | SectZeroFill);
    s.image->section(0x6000, 0, 9, 0);
    int count = 0;
    for (uint64_t a : { 0x5000, 0x6000, 0x7000 })
        EXPECT_FALSE(countPrintable(&s.finder, addr(a), count)) << std::hex << a;
}

// The answers kept between calls must match fresh ones, leave the file's
// position where a fresh scan does, and follow a change of the sections.
TEST(Strings, KeptAnswersFollowTheFile)
{
    StringImage s({ std::string("abcdefgh\0Z", 10) });
    BinaryFile &file = s.image->binary;
    for (int pass = 0; pass < 2; pass++) {
        int count = 0;
        file.seek(7);
        EXPECT_TRUE(countPrintable(&s.finder, addr(0x3000), count)) << pass;
        EXPECT_EQ(count, 8);
        EXPECT_EQ(file.readByte(), 'Z') << pass;
        // No section there: the position stays where it was.
        file.seek(3);
        EXPECT_FALSE(countPrintable(&s.finder, addr(0x5002), count)) << pass;
        EXPECT_EQ(file.readByte(), 'd') << pass;
    }
    s.image->section(0x5000, 0, 10, SectRead);
    int count = 0;
    EXPECT_TRUE(countPrintable(&s.finder, addr(0x5002), count));
    EXPECT_EQ(count, 6);
}

TEST(Strings, GapsBehindUntypedData)
{
    using std::string;
    // 3000 data (4 bytes), two NULs, "hi", "x"; then an item of another
    // kind with text behind it, and a last item.
    StringImage s({ string("\1\2\3\4\0\0hi\0x\0\0", 12), string("ABCDEFGH\0", 9) });
    SymbolTable &t = s.image->binary.symbols;
    t.addDataItem(addr(0x3000), 0)->length = 4;
    t.addDataItem(addr(0x300C), 5)->length = 1;
    t.addDataItem(addr(0x3015), 0)->length = 1;
    EXPECT_EQ(addStringLabels(&s.finder), 1);
    ASSERT_NE(s.item(0x3006), nullptr);
    EXPECT_EQ(s.item(0x3006)->length, 3);
    ASSERT_NE(s.item(0x3009), nullptr);
    EXPECT_EQ(s.item(0x3009)->length, 2);
    ASSERT_NE(labelAt(s.image->binary, 0x3009), nullptr);
    EXPECT_EQ(labelAt(s.image->binary, 0x3009)->flags, (uint32_t)LabelData);
    // Behind an item of another kind nothing is looked for.
    EXPECT_EQ(s.item(0x300D), nullptr);
    EXPECT_EQ(t.dataItems.count(), 5);
}

// Every number in the walked code of the fixture is offered as a string
// address; what is labelled in .rodata must be among what `strings` finds.
TEST(Strings, FixtureStringsAreAmongThoseStringsPrints)
{
    std::string path = fixtureFile("walker32_O2");
    std::unique_ptr<ELFFile> file(openFixture("walker32_O2"));
    ASSERT_TRUE(file);
    CodeWalker walker;
    walkEverything(walker, file.get());
    SymbolTable &t = file->symbols;
    StringFinder finder;
    finder.file = file.get();
    Processor *cpu = file->cpu;
    for (int i = 0; i < file->fileMap.count(); i++) {
        Section *s = file->fileMap.at(i);
        if (!(s->flags & SectExecute) || !s->marks)
            continue;
        for (uint32_t k = 0; k < s->size; k++) {
            if (!s->markAtOffset(s->fileOffset + k))
                continue;
            Address at = s->address.plus(k);
            uint8_t bytes[32] = {};
            file->seek(s->fileOffset + k);
            file->read(bytes, sizeof bytes);
            char text[256];
            if (!cpu->disassemble(bytes, &at, text, sizeof text, 32))
                continue;
            for (const char *p = strstr(text, "0x"); p; p = strstr(p + 2, "0x"))
                addStringLabel(&finder, addr(strtoull(p, nullptr, 16)), at);
        }
    }

    // strings' view of .rodata: offset and text of every run, newlines kept.
    std::string rodata = "/tmp/kiv_walker_rodata_" + std::to_string(getpid());
    // An explicit output file: objcopy given only its input rewrites it in
    // place, which races with the other tests reading the same fixture.
    toolOutput("objcopy -O binary --only-section=.rodata '" + path + "' " + rodata);
    std::string all;
    for (const std::string &line : toolOutput("strings -a -w -n 1 -t x -s '|@|' " + rodata))
        all += line + "\n";
    unlink(rodata.c_str());
    std::map<uint64_t, std::string> runs;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("|@|", pos);
        std::string piece = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? all.size() : end + 3;
        size_t start = piece.find_first_not_of(" \n");
        if (start == std::string::npos)
            continue;
        size_t blank = piece.find(' ', start);
        runs[std::stoull(piece.substr(start, blank - start), nullptr, 16)] = piece.substr(blank + 1);
    }
    ASSERT_FALSE(runs.empty());

    uint64_t base = 0, size = 0;
    for (const std::string &line : toolOutput("objdump -h '" + path + "'")) {
        char name[64];
        unsigned long long length, vma;
        if (sscanf(line.c_str(), " %*d %63s %llx %llx", name, &length, &vma) == 3 &&
            !strcmp(name, ".rodata")) {
            base = vma;
            size = length;
        }
    }
    ASSERT_NE(base, 0u);
    int labelled = 0;
    for (AddrLocation *e = t.dataItems.first(); e; e = t.dataItems.next(e)) {
        DataItem *item = static_cast<DataItem *>(e->value);
        uint64_t a = item->start.value();
        if (a < base || a >= base + size)
            continue;
        Section *s = file->findSegmentByAddress(item->start);
        ASSERT_NE(s, nullptr);
        std::string text(item->length - 1, '\0');
        file->seek(s->offsetOf(item->start));
        file->read(&text[0], item->length - 1);
        auto run = runs.upper_bound(a - base);
        ASSERT_NE(run, runs.begin()) << text;
        --run;
        uint64_t into = a - base - run->first;
        EXPECT_EQ(run->second.substr(std::min<uint64_t>(into, run->second.size())), text) << std::hex << a;
        Label *label = labelAt(*file, a);
        ASSERT_NE(label, nullptr);
        EXPECT_GT(label->references.count(), 0);
        labelled++;
    }
    // Nine strings, among them every case text of the switch.
    EXPECT_EQ(labelled, 9);
}
