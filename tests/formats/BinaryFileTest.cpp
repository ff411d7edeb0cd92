/*
 * Checks the base file reader, its address and offset lookups, and the probes that choose a reader
 * class for a file. The reading tests write a few bytes to a scratch file, open a BinaryFile on
 * its path and compare values that can be worked out by hand. The lookup tests open no file: they
 * place Section objects in the segment list and in the file map, then ask which one owns an
 * address or offset. The probe tests build minimal headers, run the probes over them and end with
 * openBinaryFile, which returns a reader of the accepting format or null.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/BinaryFile.h"
#include "formats/COFFFile.h"
#include "formats/ELFFile.h"
#include "formats/MacFile.h"
#include "formats/PECoffFile.h"
#include "tests/formats/FormatTestKit.h"

TEST(BinaryFile, ReadsFollowByteOrderAndGiveZeroPastTheEnd)
{
    // Three bytes are fewer than a 32-bit read needs, so the missing one counts as zero:
    // little-endian 12 34 56 gives 0x00563412, big-endian gives 0x12345600. The position then
    // stays at the end and further reads give 0.
    const uint8_t three[] = { 0x12, 0x34, 0x56 };
    ScratchFile f(three, sizeof three);
    BinaryFile b(f.path());
    ASSERT_TRUE(b.open());
    EXPECT_EQ(b.fileSize, 3u);
    EXPECT_EQ(b.read32(), 0x00563412u);
    EXPECT_EQ(b.readByte(), 0);

    b.seek(0);
    EXPECT_EQ(b.read16(), 0x3412);
    b.setBigEndian(1);
    b.seek(0);
    EXPECT_EQ(b.read16(), 0x1234);
    b.seek(0);
    EXPECT_EQ(b.read32(), 0x12345600u);
    // Only 34 and 56 remain from offset 1. In big-endian order they are the top two bytes of the
    // 64-bit value and the six missing bytes fill the rest with zeros.
    b.seek(1);
    EXPECT_EQ(b.read64(), 0x3456000000000000ull);
    // A seek far past the end leaves reads at the end, never elsewhere.
    b.seek(~0ull);
    EXPECT_EQ(b.read16(), 0);
}

TEST(BinaryFile, OpenTwiceKeepsTheStream)
{
    const char text[] = "abcdef";
    ScratchFile f(text, 6);
    BinaryFile b(f.path());
    ASSERT_TRUE(b.open());
    FILE *first = b.file;
    // Consumes 'a', so that the 'b' read after the second open proves that the stream was neither
    // replaced nor rewound.
    b.readByte();
    EXPECT_TRUE(b.open());
    EXPECT_EQ(b.file, first);
    EXPECT_EQ(b.readByte(), 'b');

    BinaryFile missing("/nonexistent/kiv/file");
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.readByte(), 0);
    // On Linux fopen can succeed on a directory in read mode, so open has to refuse it by another
    // check and leave no stream behind.
    BinaryFile directory("/tmp");
    EXPECT_FALSE(directory.open());
    EXPECT_EQ(directory.file, nullptr);
}

TEST(BinaryFile, ReadTextStopsAtNulOrCount)
{
    // The count includes the terminating NUL: with 4, "abcdef" stores three characters and the
    // next read gives 'd'. A NUL in the file is consumed as well, so "ab\0cd" continues at 'c'. At
    // the end of the file the text is simply shorter.
    struct Case { const char *bytes; size_t size; const char *stored; int next; } cases[] = {
        { "abcdef", 6, "abc", 'd' },
        { "ab\0cd", 5, "ab", 'c' },
        { "xy", 2, "xy", 0 },
    };
    for (const Case &c : cases) {
        ScratchFile f(c.bytes, c.size);
        BinaryFile b(f.path());
        ASSERT_TRUE(b.open());
        // Filled with 'Z' so that a terminator that was not written shows up in the string
        // comparison.
        char buf[4] = { 'Z', 'Z', 'Z', 'Z' };
        EXPECT_EQ(b.readText(buf, 4), (int)strlen(c.stored));
        EXPECT_STREQ(buf, c.stored);
        EXPECT_EQ(b.readByte(), c.next);
    }
}

TEST(BinaryFile, FormatHex)
{
    // Sixteen digits and the terminator. The short form prints the low 32 bits only, so
    // 0xABCDEF0012345678 becomes "12345678".
    char buf[17];
    EXPECT_STREQ(BinaryFile::formatHex(0x1234, buf, false), "00001234");
    EXPECT_STREQ(BinaryFile::formatHex(0x1234, buf, true), "0000000000001234");
    EXPECT_STREQ(BinaryFile::formatHex(0xABCDEF0012345678ull, buf, false), "12345678");
    EXPECT_STREQ(BinaryFile::formatHex(0xABCDEF0012345678ull, buf, true), "ABCDEF0012345678");
}

// Makes a section with nonzero flags, which the lookups count as mapped; the table test clears the
// flags to get an unmapped one. The result goes straight into a segment list or file map, and the
// tests do not delete it.
static Section *loaded(BinaryFile *owner, uint32_t offset, uint32_t size, uint64_t address,
                       const char *name)
{
    Section *s = new Section(owner, offset, size);
    s->address.setValue(address);
    s->flags = 1;
    s->name = name;
    return s;
}

TEST(BinaryFile, SegmentLookupAsksTheFileMapFirstThenTheLastSegment)
{
    BinaryFile b("");
    // The two segments share addresses 0x1080 to 0x10FF and offsets 0x80 to 0xFF. 0x1090 and
    // offset 0x90 lie in both, and the segment added later wins; 0x1010 lies only in the first.
    b.addSegment(loaded(&b, 0, 0x100, 0x1000, "first"));
    b.addSegment(loaded(&b, 0x80, 0x100, 0x1080, "second"));
    Address a;
    a.setValue(0x1090);
    EXPECT_TRUE(b.findSegmentByAddress(a)->name.equals("second"));
    EXPECT_TRUE(b.findSegmentByOffset(0x90)->name.equals("second"));
    a.setValue(0x1010);
    EXPECT_TRUE(b.findSegmentByAddress(a)->name.equals("first"));
    a.setValue(0x2000);
    EXPECT_EQ(b.findSegmentByAddress(a), nullptr);

    // The area covers 0x1088 to 0x1097, so 0x1090 is now in the file map and in both segments, and
    // the file map's answer is the one returned.
    b.fileMap.cutRange(loaded(&b, 0x88, 0x10, 0x1088, "area"));
    a.setValue(0x1090);
    EXPECT_TRUE(b.findSegmentByAddress(a)->name.equals("area"));
    EXPECT_TRUE(b.findSegmentByOffset(0x90)->name.equals("area"));

    b.addSegment(loaded(&b, 0, 0, 0x500, "b"));
    b.addSegment(loaded(&b, 0, 0, 0x100, "a"));
    b.sortSegments();
    EXPECT_TRUE(b.segments.at(0)->name.equals("a"));
    EXPECT_TRUE(b.segments.at(3)->name.equals("second"));
}

// The lookup by address answers the same from the analysis's table of
// address ranges as by trying every area: at each area's edges, across
// overlaps, an unmapped area, an empty one and one that reaches the end of
// the address space, and after the areas change under a table made before.
TEST(BinaryFile, SegmentLookupTableAnswersAsTheScanAcrossChanges)
{
    BinaryFile b("");
    b.addSegment(loaded(&b, 0, 0x100, 0x1000, "outer"));
    b.addSegment(loaded(&b, 0x40, 0x20, 0x1040, "inner"));
    // Listed before an area below it that it overlaps: sorting the list by
    // address changes which comes first.
    b.fileMap.append(loaded(&b, 0x80, 0x40, 0x1020, "overlapping"));
    b.fileMap.append(loaded(&b, 0x10, 0x30, 0x1010, "mapped"));
    Section *unmapped = loaded(&b, 0x50, 0x40, 0x1050, "unmapped");
    unmapped->flags = 0;
    b.fileMap.append(unmapped);
    b.fileMap.append(loaded(&b, 0x60, 0, 0x1060, "empty"));
    // Starts at 0xFFFFFFFFFFFFFF80 with size 0x100, so address + size wraps round to 0x80. A range
    // test that compares against that sum would miss the whole area.
    b.addSegment(loaded(&b, 0x200, 0x100, ~0ull - 0x7f, "top"));
    auto lookUp = [&b](uint64_t value) {
        Address a;
        a.setValue(value);
        return b.findSegmentByAddress(a);
    };
    // The first lookups run on the table left from before the latest change, so a table that was
    // not renewed gives wrong answers here. The same addresses are then looked up with the table
    // switched off, and both sets of answers must agree.
    auto expectSameAnswers = [&](const char *step) {
        std::vector<uint64_t> at = {0, ~0ull};
        std::vector<Section *> areas;
        for (int i = 0; i < b.fileMap.count(); i++)
            areas.push_back(b.fileMap.at(i));
        for (int i = 0; i < b.segments.count(); i++)
            areas.push_back(b.segments.at(i));
        // Tries the address before, at and after each start and end. Adding ~0 subtracts one, and
        // sums may wrap, which also probes both ends of the address space.
        for (const Section *s : areas)
            for (uint64_t edge : {s->address.value(), s->address.value() + s->size})
                for (uint64_t offset : {~0ull, 0ull, 1ull})
                    at.push_back(edge + offset);
        std::vector<Section *> fromTable;
        for (uint64_t v : at)
            fromTable.push_back(lookUp(v));
        b.indexSectionsByAddress(false);
        for (size_t i = 0; i < at.size(); i++)
            EXPECT_EQ(fromTable[i], lookUp(at[i])) << step << " at 0x" << std::hex << at[i];
        // The next change finds a table made.
        b.indexSectionsByAddress(true);
        lookUp(0);
    };
    b.indexSectionsByAddress(true);
    lookUp(0);
    expectSameAnswers("first");
    // Address 0x1030 lies in both "overlapping" and "mapped"; sorting puts "mapped", which starts
    // at 0x1010, ahead of "overlapping" at 0x1020.
    b.fileMap.sortByAddress();
    expectSameAnswers("sorted");
    b.fileMap.cutRange(loaded(&b, 0x18, 0x8, 0x1018, "cut"));
    expectSameAnswers("cut");
    b.addSegment(loaded(&b, 0x300, 0x10, 0x2000, "added"));
    expectSameAnswers("added");
    b.sortSegments();
    expectSameAnswers("segments sorted");
    b.indexSectionsByAddress(false);
}

// Builds a zeroed file with an MZ header: bytes in the last page at 2, page count at 4, offset of
// the new header at 60, all little-endian. The fileSize must be at least 64, since the last field
// is written without growing the buffer.
static Bytes dosStub(uint16_t lastPageBytes, uint16_t pages, size_t fileSize, uint32_t newHeader = 0)
{
    Bytes b(fileSize);
    b[0] = 'M';
    b[1] = 'Z';
    b[2] = (uint8_t)lastPageBytes;
    b[3] = (uint8_t)(lastPageBytes >> 8);
    b[4] = (uint8_t)pages;
    b[5] = (uint8_t)(pages >> 8);
    for (int i = 0; i < 4; i++)
        b[60 + i] = (uint8_t)(newHeader >> (8 * i));
    return b;
}

static void putAt(Bytes &b, size_t off, std::initializer_list<uint8_t> bytes)
{
    if (b.size() < off + bytes.size())
        b.resize(off + bytes.size());
    for (uint8_t v : bytes)
        b[off++] = v;
}

TEST(FormatProbes, EachProbeAcceptsItsOwnMagic)
{
    // Three full pages of 512 bytes and 16 bytes of a fourth make 1552, where the COFF magic is
    // placed.
    Bytes djgpp = dosStub(16, 4, 1600);            // stub of 1552 bytes
    putAt(djgpp, 1552, { 0x4C, 0x01 });
    Bytes djgppAtEnd = dosStub(0, 1, 512);          // stub size equals the file size
    Bytes pe = dosStub(0, 1, 0x100, 0x80);
    putAt(pe, 0x80, { 'P', 'E', 0, 0 });
    Bytes peAtEnd = dosStub(0, 1, 0x80, 0x80);      // new header offset equals the file size
    Bytes bareObject = { 0x4C, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0 };
    // Byte 14 is the third byte of the little-endian count at offset 12, so the count goes from 5
    // to 0x10005. With that the PE probe declines the object and the COFF probe still takes it.
    Bytes bigObject = bareObject;
    bigObject[14] = 1;                              // symbol count of 65536 or more

    struct Case {
        const char *what;
        Bytes bytes;
        bool pe, elf, mac, djgpp, coff;
    } cases[] = {
        { "bare ELF magic", { 0x7F, 'E', 'L', 'F' }, false, true, false, false, false },
        { "ELF magic, short", { 0x7F, 'E', 'L' }, false, false, false, false, false },
        { "m68k COFF", { 0x01, 0x50, 0, 0 }, false, false, false, false, true },
        { "m68k COFF 0x88", { 0x00, 0x88 }, false, false, false, false, true },
        { "i386 COFF big-endian", { 0x01, 0x4C, 0, 0 }, false, false, false, false, false },
        { "i386 COFF object", bareObject, true, false, false, false, true },
        { "i386 COFF, many symbols", bigObject, false, false, false, false, true },
        { "DJGPP", djgpp, false, false, false, true, false },
        { "DJGPP stub as long as file", djgppAtEnd, false, false, false, false, false },
        { "PE", pe, true, false, false, false, false },
        { "PE header at end", peAtEnd, false, false, false, false, false },
        { "Mach-O 32 big", { 0xFE, 0xED, 0xFA, 0xCE }, false, false, true, false, false },
        { "Mach-O 64 little", { 0xCF, 0xFA, 0xED, 0xFE }, false, false, true, false, false },
        { "fat Mach-O", { 0xCA, 0xFE, 0xBA, 0xBE }, false, false, false, false, false },
        { "empty", {}, false, false, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile f(c.bytes);
        // The reader is handed over unopened and shared by the five probes, so a probe must open
        // it when needed and cannot rely on the read position or byte order that the one before
        // left.
        BinaryFile b(f.path());
        EXPECT_EQ(isPeCoffFile(b), c.pe);
        EXPECT_EQ(ELFFile::probe(b), c.elf);
        EXPECT_EQ(MacFile::probe(b), c.mac);
        EXPECT_EQ(DJGPPFile::probe(b), c.djgpp);
        EXPECT_EQ(COFFFile::probe(b), c.coff);
    }
    BinaryFile missing("/nonexistent/kiv/file");
    EXPECT_FALSE(ELFFile::probe(missing));
    EXPECT_FALSE(COFFFile::probe(missing));
}

TEST(FormatProbes, StubSize)
{
    // The page count comes first here, the reverse of dosStub. Sixteen bytes in the last page give
    // 3 * 512 + 16 = 1552; zero means that the last page is full, so 4 * 512 = 2048.
    EXPECT_EQ(DJGPPFile::stubSize(4, 16), 1552u);
    EXPECT_EQ(DJGPPFile::stubSize(4, 0), 2048u);
}

TEST(FormatProbes, OpenBinaryTakesTheFirstFormatThatAccepts)
{
    // Seven bytes hold no complete ELF header, yet the reader comes back with its stream open. The
    // caller owns the reader and deletes it.
    Bytes elf = { 0x7F, 'E', 'L', 'F', 1, 1, 1 };
    ScratchFile e(elf);
    BinaryFile *reader = openBinaryFile(e.path());
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<ELFFile *>(reader), nullptr);
    EXPECT_NE(reader->file, nullptr);
    delete reader;

    // An i386 COFF object is accepted by the PE probe before the COFF one.
    Bytes object = { 0x4C, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0 };
    ScratchFile o(object);
    reader = openBinaryFile(o.path());
    EXPECT_NE(dynamic_cast<PECoffFile *>(reader), nullptr);
    delete reader;

    Bytes text = { 'h', 'e', 'l', 'l', 'o' };
    ScratchFile t(text);
    EXPECT_EQ(openBinaryFile(t.path()), nullptr);
    EXPECT_EQ(openBinaryFile("/nonexistent/kiv/file"), nullptr);
}
