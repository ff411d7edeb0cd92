/*
 * Checks the COFF and DJGPP readers against the objdump tools and against images built by hand. A
 * test opens a reader, lets coffLoad load and sort the segments and build the file map, and then
 * flattens the symbol table, segments or map into lines of text that can be compared whole.
 * CoffWriter supplies images in either byte order, and coffBehindStub puts one behind an MZ stub
 * for the DJGPP cases. The last tests feed in oversized counts, truncated files and random damage,
 * where loading must stay within the file.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <set>

#include "formats/COFFFile.h"
#include "tests/formats/FormatTestKit.h"

// Every symbol of the file's table as "address name", in address order.
static std::vector<std::string> coffLabels(BinaryFile &f)
{
    // The outer loop steps from one address to the next and the inner one follows the chain of
    // symbols that share an address, so an entry point with its own symbol gives two lines, such
    // as "1010 _entry_" and "1010 _main".
    std::vector<std::string> out;
    PagedAddrTable *t = &f.symbols.symbols;
    for (AddrLocation *e = t->first(); e; e = t->next(e))
        for (AddrLocation *c = e; c; c = c->chain) {
            char line[300];
            std::snprintf(line, sizeof line, "%" PRIx64 " %s", c->address.value(),
                          static_cast<Symbol *>(c->value)->nameText());
            out.push_back(line);
        }
    return out;
}

static std::vector<std::string> coffAreas(const SectionList &list)
{
    // Keeps the order of the list, so comparing the result also checks sorting. Offsets, sizes and
    // addresses are printed in hex but flags in decimal: flags=16 is 0x10.
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); i++) {
        const Section *s = list.at(i);
        char line[300];
        std::snprintf(line, sizeof line, "%s off=%x size=%x flags=%u addr=%" PRIx64 " link=%s",
                      s->name.c_str(), s->fileOffset, s->size, s->flags, s->address.value(),
                      s->linkCommand.c_str());
        out.push_back(line);
    }
    return out;
}

static void coffLoad(BinaryFile &f)
{
    // The order matters: the map is built from the loaded and sorted segments. Building it also
    // changes the data offsets of section headers without file data, so checks on the offsets as
    // read from the file belong before this call.
    f.loadSegments();
    f.sortSegments();
    f.buildFileMap();
}

// Writes COFF images field by field in either byte order; the test places
// every table itself.
class CoffWriter {
public:
    explicit CoffWriter(bool big) : m_big(big) {}

    void put(uint64_t off, uint64_t v, int n)
    {
        // Grows the image as needed and leaves gaps zero, so fields can be written in any order
        // and unset ones read as 0. With n = 2, 0x0150 is stored as 01 50 in big-endian order and
        // as 50 01 in little-endian.
        if (m_bytes.size() < off + n)
            m_bytes.resize(off + n);
        for (int i = 0; i < n; i++)
            m_bytes[off + i] = (uint8_t)(v >> (m_big ? 8 * (n - 1 - i) : 8 * i));
    }
    void text(uint64_t off, const char *s, size_t n)
    {
        // Writes one byte at a time, so the byte order has no effect. The length is explicit,
        // which lets a string table with NULs inside pass through.
        for (size_t i = 0; i < n; i++)
            put(off + i, (uint8_t)s[i], 1);
    }
    void fileHeader(uint16_t machine, uint16_t sections, uint32_t symoff, uint32_t nsyms, uint16_t optSize)
    {
        // Leaves the fields at 4 and 18 zero. The header takes 20 bytes, but the last write ends
        // at 18, so the image reaches full header size only when something behind it is written.
        put(0, machine, 2);
        put(2, sections, 2);
        put(8, symoff, 4);
        put(12, nsyms, 4);
        put(16, optSize, 2);
    }
    void optionalHeader(uint32_t entry)
    {
        // The optional header follows the 20-byte file header directly, and its entry field lies
        // 16 bytes in, hence 36. The size given to fileHeader must cover it, because the section
        // table is looked for behind that size.
        put(20, 0x010B, 2);
        put(36, entry, 4);
    }
    // Section i of a table at offset table; name is the raw 8 name bytes.
    void section(uint64_t table, int i, const char *name, uint32_t addr, uint32_t size, uint32_t data,
                 uint32_t flags, uint32_t reloc = 0, uint32_t line = 0, uint16_t nreloc = 0,
                 uint16_t nline = 0)
    {
        // A header takes 40 bytes, and the field at 8, between name and address, stays zero. The
        // table has to start at 20 plus the optional header size for the reader to find it.
        uint64_t at = table + 40 * i;
        text(at, name, std::min<size_t>(8, std::strlen(name)));
        put(at + 12, addr, 4);
        put(at + 16, size, 4);
        put(at + 20, data, 4);
        put(at + 24, reloc, 4);
        put(at + 28, line, 4);
        put(at + 32, nreloc, 2);
        put(at + 34, nline, 2);
        put(at + 36, flags, 4);
    }
    // Symbol record i; a name longer than 8 characters is given by its
    // string-table offset.
    void symbol(uint64_t table, int i, const char *name, uint32_t stringOffset, uint32_t value,
                uint16_t sect, uint8_t storageClass, uint8_t aux = 0)
    {
        // Records are 18 bytes. For a long name the first four bytes are left zero, which marks
        // the next four as an offset into the string table; that offset counts from the table's
        // length field, so the first name is at 4.
        uint64_t at = table + 18 * i;
        if (name)
            text(at, name, std::min<size_t>(8, std::strlen(name)));
        else
            put(at + 4, stringOffset, 4);
        put(at + 8, value, 4);
        put(at + 12, sect, 2);
        put(at + 16, storageClass, 1);
        put(at + 17, aux, 1);
    }
    Bytes bytes() const { return m_bytes; }

private:
    bool m_big;
    Bytes m_bytes;
};

TEST(COFF, MingwObjectMatchesObjdump)
{
    std::string path = fixtureFile("coff_i386.o");
    COFFFile coff(path.c_str());
    ASSERT_TRUE(coff.open());
    EXPECT_STREQ(coff.cpuName(), "x86");
    EXPECT_STREQ(coff.formatName(), "COFF");
    EXPECT_STREQ(coff.modelName(), "32");
    EXPECT_EQ(coff.bigEndian, 0);
    // Loading comes before the section comparison here, so the comparison has to undo the offsets
    // that the file map changed.
    coffLoad(coff);

    std::set<std::string> ours, tools;
    for (uint32_t i = 0; i < coff.sectionHeaderCount; i++) {
        const CoffSectionHeader &h = coff.sectionHeaders[i];
        char line[200];
        // The file map moved the offsets of sections without data to the end.
        uint32_t data = h.dataOffset == coff.fileSize ? 0 : h.dataOffset;
        std::snprintf(line, sizeof line, "%s %x %x", h.name.c_str(), h.size, data);
        ours.insert(line);
    }
    for (const std::string &l : toolOutput("objdump -h " + path)) {
        int idx;
        char name[100];
        unsigned size, vma, lma, off;
        // Only the section lines yield all six fields; headings and the lines of section
        // attributes fail the scan and are skipped.
        if (std::sscanf(l.c_str(), "%d %99s %x %x %x %x", &idx, name, &size, &vma, &lma, &off) == 6) {
            char line[200];
            std::snprintf(line, sizeof line, "%s %x %x", name, size, off);
            tools.insert(line);
        }
    }
    // Section names longer than eight characters come through "/n" names.
    EXPECT_EQ(ours.lower_bound(".text$start_with_a_long_name ")->rfind(".text$start_with_a_long_name ", 0), 0u);
    EXPECT_EQ(ours, tools);
    EXPECT_EQ(coff.segments.count(), (int)coff.sectionHeaderCount);

    // External symbols of the file's sections become labels at their values.
    std::set<std::string> expected = { "0 _entry_" };
    for (const std::string &l : toolOutput("objdump -t " + path)) {
        int idx, sect, fl, ty, scl, nx;
        unsigned value;
        char name[200];
        // Storage class 2 is an external symbol, and a section number of 1 or more means that it
        // is defined in this file. Lines for auxiliary records do not match the pattern.
        if (std::sscanf(l.c_str(), "[%d](sec %d)(fl 0x%x)(ty %x)(scl %d) (nx %d) 0x%x %199s", &idx, &sect,
                        &fl, &ty, &scl, &nx, &value, name) == 8 && scl == 2 && sect >= 1) {
            char line[300];
            std::snprintf(line, sizeof line, "%x %s", value, name);
            expected.insert(line);
        }
    }
    std::vector<std::string> labels = coffLabels(coff);
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()), expected);
    // The set comparison would hide a label entered twice; comparing the counts catches it.
    EXPECT_EQ(labels.size(), expected.size());
    EXPECT_TRUE(expected.count("0 _start_with_a_long_name"));
}

TEST(DJGPP, ExecutableMatchesObjdump)
{
    std::string path = fixtureFile("djgpp.exe");
    BinaryFile *b = openBinaryFile(path.c_str());
    DJGPPFile *dj = dynamic_cast<DJGPPFile *>(b);
    ASSERT_NE(dj, nullptr);
    EXPECT_STREQ(dj->formatName(), "DJGPP");
    EXPECT_STREQ(dj->cpuName(), "x86");
    EXPECT_STREQ(dj->format.c_str(), "COFF");
    EXPECT_TRUE(dj->parsed);
    const char *tool = "i586-pc-msdosdjgpp-objdump";

    // Section addresses and sizes as objdump gives them; objdump shows the
    // file offsets as stored, relative to the COFF header behind the 2048
    // bytes of stub, and the reader makes them absolute. A bss section has
    // no offset.
    std::set<std::string> ours, tools;
    // Read before coffLoad, while a section without file data still has offset 0, so unlike the
    // object test no correction is needed.
    for (uint32_t i = 0; i < dj->sectionHeaderCount; i++) {
        const CoffSectionHeader &h = dj->sectionHeaders[i];
        char line[200];
        std::snprintf(line, sizeof line, "%s %x %" PRIx64 " %x", h.name.c_str(), h.size, h.address, h.dataOffset);
        ours.insert(line);
    }
    for (const std::string &l : toolOutput(std::string(tool) + " -h " + path)) {
        int idx;
        char name[100];
        unsigned size, vma, lma, off;
        if (std::sscanf(l.c_str(), "%d %99s %x %x %x %x", &idx, name, &size, &vma, &lma, &off) == 6) {
            char line[200];
            std::snprintf(line, sizeof line, "%s %x %x %x", name, size, vma, off ? off + 0x800 : 0);
            tools.insert(line);
        }
    }
    // Without a fixed count, two empty sets would compare equal if neither side had found a
    // section.
    EXPECT_EQ(tools.size(), 3u);
    EXPECT_EQ(ours, tools);

    coffLoad(*dj);
    std::set<std::string> expected;
    // The entry address comes from the -f output, since the symbol listing does not contain the
    // reader's own _entry_ label.
    for (const std::string &l : toolOutput(std::string(tool) + " -f " + path)) {
        unsigned start;
        char line[64];
        if (std::sscanf(l.c_str(), "start address 0x%x", &start) == 1) {
            std::snprintf(line, sizeof line, "%x _entry_", start);
            expected.insert(line);
        }
    }
    for (const std::string &l : toolOutput(std::string(tool) + " -t " + path)) {
        int idx, sect, fl, ty, scl, nx;
        unsigned value;
        char name[200];
        if (std::sscanf(l.c_str(), "[%d](sec %d)(fl 0x%x)(ty %x)(scl %d) (nx %d) 0x%x %199s", &idx, &sect,
                        &fl, &ty, &scl, &nx, &value, name) == 8 && scl == 2 && sect >= 1) {
            char line[300];
            std::snprintf(line, sizeof line, "%x %s", value, name);
            expected.insert(line);
        }
    }
    EXPECT_TRUE(expected.count("10b0 start"));
    std::vector<std::string> labels = coffLabels(*dj);
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()), expected);
    EXPECT_EQ(labels.size(), expected.size());

    // The map begins with the stub and the COFF headers and ends with the
    // bss past the end of the file.
    std::vector<std::string> map = coffAreas(dj->fileMap.sections);
    // Stops the test before the fixed indexes below could run past a shorter map.
    ASSERT_GE(map.size(), 8u);
    EXPECT_EQ(map[0], "MSDOS Header off=0 size=14 flags=16 addr=0 link=pe-dump -h");
    // The stub's remainder runs from 0x14 for 0x7EC bytes up to the COFF header at 0x800. From
    // there 0x14 bytes of file header and 0x1C of optional header lead to the section table at
    // 0x830, whose three headers take 0x78 bytes.
    EXPECT_EQ(map[1].rfind(" (undefined) off=14 size=7ec ", 0), 0u) << map[1];
    EXPECT_EQ(map[2], "COFF Header off=800 size=14 flags=16 addr=0 link=pe-dump -h");
    EXPECT_EQ(map[3], "COFF Optional Header off=814 size=1c flags=16 addr=0 link=pe-dump -h");
    EXPECT_EQ(map[4], "Section Headers off=830 size=78 flags=16 addr=0 link=pe-dump -h");
    char bss[100];
    std::snprintf(bss, sizeof bss, ".bss off=%x size=", dj->fileSize);
    EXPECT_EQ(map.back().rfind(bss, 0), 0u) << map.back();
    delete b;
}

// One image in both byte orders: an m68k file read big-endian and an i386
// file read little-endian give the same sections, map and labels.
class COFFByteOrder : public ::testing::TestWithParam<bool> {};

// Lays out the sample image: file header, optional header and three section headers end at 0xA8,
// .text is at 0xB0, the second section at 0xF0, nine symbol records at 0x100 and the string table
// at 0x1A2. The expected map in the test repeats these numbers, so a moved table means changing
// both. Sections and symbols include the odd cases that the reader must resolve or leave out.
static Bytes coffThreeSections(bool big)
{
    CoffWriter w(big);
    const uint32_t table = 20 + 28, symoff = 0x100, nsyms = 9, strings = symoff + 18 * nsyms;
    // 0x0175 rather than 0x014C: the PE probe takes i386 objects of the other magic.
    w.fileHeader(big ? 0x0150 : 0x0175, 3, symoff, nsyms, 28);
    w.optionalHeader(0x1010);
    w.section(table, 0, ".text", 0x1000, 0x40, 0xB0, 0x20);
    w.section(table, 1, "/4", 0x2000, 0x10, 0xF0, 0x40);   // long name from the string table
    w.section(table, 2, "/0", 0x3000, 0x20, 0, 0x80);      // no name, no data in the file
    w.symbol(symoff, 0, "_main", 0, 0x1010, 1, 2);
    w.symbol(symoff, 1, "_bss", 0, 0x3000, 3, 2, 2);       // two auxiliary records follow
    w.symbol(symoff, 2, "_aux1", 0, 0x5000, 1, 2);         // auxiliary: never a symbol
    w.symbol(symoff, 3, "_aux2", 0, 0x5004, 1, 2);
    w.symbol(symoff, 4, nullptr, 23, 0x2004, 2, 2);        // long name
    w.symbol(symoff, 5, "_undef", 0, 0x6000, 0, 2);        // undefined
    w.symbol(symoff, 6, "_beyond", 0, 0x7000, 4, 2);       // no such section
    w.symbol(symoff, 7, "_static", 0, 0x1020, 1, 3);       // not external
    w.symbol(symoff, 8, "_last", 0, 0x1030, 1, 2);
    // The length field of the string table stays 0, yet both long names are expected to resolve
    // and the table to extend to the end of the file: 4 + 37 bytes, or 0x29.
    w.put(strings, 0, 4);
    // The first name takes 18 characters and a NUL from offset 4, so the second starts at 23, the
    // offset given for symbol 4. The literal's own NUL is the last of the 37 bytes.
    w.text(strings + 4, ".data_section_long\0_a_long_data_name", 37);
    return w.bytes();
}

TEST_P(COFFByteOrder, SectionsSymbolsAndMap)
{
    bool big = GetParam();
    ScratchFile f(coffThreeSections(big));
    BinaryFile *b = openBinaryFile(f.path());
    COFFFile *coff = dynamic_cast<COFFFile *>(b);
    ASSERT_NE(coff, nullptr);
    // DJGPPFile derives from COFFFile, so the cast above would succeed for it too; this makes sure
    // that the plain reader was chosen.
    EXPECT_EQ(dynamic_cast<DJGPPFile *>(b), nullptr);
    EXPECT_STREQ(coff->cpuName(), big ? "m68k" : "x86");
    EXPECT_STREQ(coff->formatName(), "COFF");
    EXPECT_STREQ(coff->modelName(), "32");
    EXPECT_EQ(coff->bigEndian, big ? 1 : 0);
    EXPECT_EQ(coff->optionalHeader.entry, 0x1010u);
    coffLoad(*coff);

    // The section flags 0x20, 0x40 and 0x80 arrive as 4, 1 and 2. The name "/4" is looked up in
    // the string table, while "/0" gives an empty name.
    std::vector<std::string> segs = {
        ".text off=b0 size=40 flags=4 addr=1000 link=",
        ".data_section_long off=f0 size=10 flags=1 addr=2000 link=",
        " off=0 size=20 flags=2 addr=3000 link=",
    };
    EXPECT_EQ(coffAreas(coff->segments), segs);

    // The COFF header replaces the DOS header area; the bss goes past the
    // end of the file.
    std::vector<std::string> map = {
        "COFF Header off=0 size=14 flags=16 addr=0 link=pe-dump -h",
        "COFF Optional Header off=14 size=1c flags=16 addr=0 link=pe-dump -h",
        "Section Headers off=30 size=78 flags=16 addr=0 link=pe-dump -h",
        " (undefined) off=a8 size=8 flags=0 addr=0 link=",
        ".text off=b0 size=40 flags=4 addr=1000 link=",
        ".data_section_long off=f0 size=10 flags=1 addr=2000 link=",
        "COFF Symbol Table off=100 size=a2 flags=16 addr=0 link=pe-dump -t",
        "COFF String Table off=1a2 size=29 flags=16 addr=0 link=pe-dump -s",
        " off=1cb size=20 flags=2 addr=3000 link=",
    };
    EXPECT_EQ(coffAreas(coff->fileMap.sections), map);

    // The nine records give four labels, plus the entry. Left out are the two auxiliary records,
    // the undefined symbol, the one in section 4 of 3 and the one of storage class 3.
    std::vector<std::string> labels = {
        "1010 _entry_", "1010 _main", "1030 _last", "2004 _a_long_data_name", "3000 _bss",
    };
    EXPECT_EQ(coffLabels(*coff), labels);

    // A second build changes nothing.
    coff->buildFileMap();
    EXPECT_EQ(coffAreas(coff->fileMap.sections), map);
    EXPECT_EQ(coffLabels(*coff), labels);
    delete b;
}

// Bool() gives false and then true, so the first instance is the little-endian i386 image and the
// second the big-endian m68k one.
INSTANTIATE_TEST_SUITE_P(BigAndLittle, COFFByteOrder, ::testing::Bool());

// An MZ stub of the given page counts, padded to its size, before a COFF image.
static Bytes coffBehindStub(uint16_t lastPageBytes, uint16_t pages, const Bytes &image)
{
    // The stub is exactly as long as its page fields say, so the image begins where the reader
    // looks for it: 16 bytes in the last of 4 pages put it at 1552, and 0 bytes with 1 page put it
    // at 512. The MZ fields are little-endian whatever the order of the image.
    Bytes b(DJGPPFile::stubSize(pages, lastPageBytes), 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[2] = (uint8_t)lastPageBytes;
    b[3] = (uint8_t)(lastPageBytes >> 8);
    b[4] = (uint8_t)pages;
    b[5] = (uint8_t)(pages >> 8);
    b.insert(b.end(), image.begin(), image.end());
    return b;
}

TEST(DJGPP, FilePointersCountFromTheCoffHeader)
{
    CoffWriter w(false);
    w.fileHeader(0x014C, 3, 0xD0, 1, 0);
    // After the flags come the relocation offset, the line-number offset and their two counts.
    // Here there is one relocation and no line numbers, and the .data section has it the other way
    // round.
    w.section(20, 0, ".text", 0x1000, 0x10, 0x60, 0x20, 0x70, 0x80, 1, 0);
    w.section(20, 1, ".empty", 0x2000, 0, 0x90, 0x40);
    w.section(20, 2, ".data", 0x3000, 0x10, 0xA0, 0x40, 0xC0, 0xB0, 0, 2);
    w.symbol(0xD0, 0, "_x", 0, 0x3004, 3, 2);
    w.put(0xE2, 0, 4);
    ScratchFile f(coffBehindStub(16, 4, w.bytes()));
    DJGPPFile dj(f.path());
    ASSERT_TRUE(dj.open());
    ASSERT_TRUE(dj.parsed);
    // Offsets in the image count from the COFF header; the reader adds the stub size to make them
    // file offsets. It does so only where there is something to point at: .text data moves from
    // 0x60 to 0x60 + 1552, while its line-number offset with a count of zero stays 0x80.
    const uint32_t stub = 1552;
    EXPECT_EQ(dj.headerOffset, stub);
    EXPECT_EQ(dj.header.symbolTableOffset, 0xD0 + stub);
    EXPECT_EQ(dj.sectionTableOffset, 20 + stub);
    ASSERT_EQ(dj.sectionHeaderCount, 3u);
    struct { uint32_t data, reloc, line; } expected[] = {
        { 0x60 + stub, 0x70 + stub, 0x80 },   // relocations, no line numbers
        { 0x90, 0, 0 },                       // no size: the data offset stays
        { 0xA0 + stub, 0xC0, 0xB0 + stub },   // line numbers, no relocations
    };
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(dj.sectionHeaders[i].dataOffset, expected[i].data) << i;
        EXPECT_EQ(dj.sectionHeaders[i].relocationOffset, expected[i].reloc) << i;
        EXPECT_EQ(dj.sectionHeaders[i].lineNumberOffset, expected[i].line) << i;
    }
    coffLoad(dj);
    // The optional header size is 0, so there is no entry field and the entry label falls on
    // address 0.
    std::vector<std::string> labels = { "0 _entry_", "3004 _x" };
    EXPECT_EQ(coffLabels(dj), labels);
}

TEST(DJGPP, ImageWithoutCoffMagicStaysUnparsed)
{
    CoffWriter w(false);
    // Behind a stub only the i386 magic is accepted. Opening still succeeds, but parsed stays
    // false, and the two sections that the header claims must not turn into segments.
    w.fileHeader(0x0150, 2, 0, 0, 0);
    w.section(20, 0, ".text", 0x1000, 0x10, 0x60, 0x20);
    w.put(0x80, 0, 1);
    ScratchFile f(coffBehindStub(0, 1, w.bytes()));
    DJGPPFile dj(f.path());
    ASSERT_TRUE(dj.open());
    EXPECT_FALSE(dj.parsed);
    coffLoad(dj);
    EXPECT_EQ(dj.segments.count(), 0);
    // The stub is one full page, so the COFF header is expected at 0x200 and is still mapped; no
    // section table or later area follows it.
    std::vector<std::string> map = {
        "MSDOS Header off=0 size=14 flags=16 addr=0 link=pe-dump -h",
        " (undefined) off=14 size=1ec flags=0 addr=0 link=",
        "COFF Header off=200 size=14 flags=16 addr=0 link=pe-dump -h",
    };
    EXPECT_EQ(coffAreas(dj.fileMap.sections), map);
}

TEST(COFF, ReadNameDoublesAtSignsWithinTheBuffer)
{
    // The count is the buffer size with the terminator included. With 4, "a@b" gives "a@@" and the
    // b no longer fits; with 3, the doubled sign would need a fourth byte, so it is dropped whole
    // rather than halved. A 0xFF byte ends the name just as a NUL does.
    struct { const char *text; size_t length; int count; const char *name; } cases[] = {
        { "a@b\0c", 5, 16, "a@@b" },
        { "a@b", 3, 4, "a@@" },
        { "a@b", 3, 3, "a" },          // no room for the doubled sign
        { "ab\xFF" "cd", 5, 16, "ab" },
    };
    for (auto &c : cases) {
        ScratchFile f(c.text, c.length);
        COFFFile coff(f.path());
        // Calls the base class's open directly, so no COFF header is parsed and reading begins at
        // the first byte of the text.
        ASSERT_TRUE(coff.BinaryFile::open());
        char buffer[16];
        coff.readName(buffer, c.count);
        EXPECT_STREQ(buffer, c.name) << c.text << " " << c.count;
    }
}

TEST(COFF, HostileCountsAreHeldToTheFile)
{
    CoffWriter w(true);
    // 65535 sections, 2^32 - 1 symbols and a 64 KB optional header in a
    // file of 512 bytes; a symbol table whose end lies past 4 GB.
    w.fileHeader(0x0150, 0xFFFF, 0x40, 0xFFFFFFFF, 0xFFFF);
    w.symbol(0x40, 0, "_a", 0, 0x100, 1, 2);
    w.put(0x1FF, 0, 1);
    ScratchFile f(w.bytes());
    COFFFile coff(f.path());
    ASSERT_TRUE(coff.open());
    EXPECT_EQ(coff.sectionHeaderCount, 0u);
    coffLoad(coff);
    // The table's end, 0x40 + 18 * (2^32 - 1), does not fit in 32 bits. It is held at the largest
    // value, because a wrapped sum would point back into the file.
    EXPECT_EQ(coff.stringTableOffset, 0xFFFFFFFFu);
    // The symbol gets its label although no section header could be read. The records behind it
    // are zeros, with section number 0, and give none.
    std::vector<std::string> labels = { "0 _entry_", "100 _a" };
    EXPECT_EQ(coffLabels(coff), labels);

    CoffWriter v(true);
    v.fileHeader(0x0150, 0xFFFF, 0x100, 20, 0);
    v.section(20, 0, ".text", 0x1000, 0x10, 0x60, 0x20);
    v.put(0x1FF, 0, 1);
    ScratchFile g(v.bytes());
    COFFFile few(g.path());
    ASSERT_TRUE(few.open());
    // From offset 20 there are 492 bytes left, or 12.3 headers of 40. The count is rounded up to
    // 13, so a header cut off by the end of the file still counts.
    EXPECT_EQ(few.sectionHeaderCount, (0x200u - 20 + 39) / 40);
    coffLoad(few);
}

// Every prefix and a few hundred random byte changes of a COFF image and a
// DJGPP executable load without a fault (the sanitizer build checks it).
TEST(COFF, DamagedFilesLoadCleanly)
{
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(23);
    struct { Bytes bytes; bool djgpp; } images[] = {
        { coffThreeSections(true), false },
        { fileContents(fixtureFile("coff_i386.o")), false },
        { coffBehindStub(16, 1, coffThreeSections(false)), true },
    };
    ScratchFile f(nullptr, 0);
    auto load = [&](const Bytes &b, bool djgpp) {
        // One scratch file is rewritten for each load; the reader of the previous load is already
        // deleted by then.
        f.rewrite(b.data(), b.size());
        // Creates the reader directly instead of through openBinaryFile, whose probes would turn
        // away an image with a damaged magic before its tables were loaded.
        COFFFile *coff = djgpp ? new DJGPPFile(f.path()) : new COFFFile(f.path());
        // The result is ignored on purpose: loading must also cope with a reader whose open failed
        // or found only part of the headers.
        coff->open();
        coff->cpuName();
        coffLoad(*coff);
        delete coff;
    };
    for (auto &image : images) {
        // Also guards the modulo below, which would divide by zero on an empty image.
        ASSERT_GT(image.bytes.size(), 400u);
        // Runs from the empty file up to and including the whole image.
        for (size_t n = 0; n <= image.bytes.size(); n++)
            load(Bytes(image.bytes.begin(), image.bytes.begin() + n), image.djgpp);
        for (int round = 0; round < 500; round++) {
            Bytes damaged = image.bytes;
            // Changes one to six bytes; a position can be drawn twice, and the new value may equal
            // the old one.
            for (int i = 1 + (int)(rng() % 6); i > 0; i--)
                damaged[rng() % damaged.size()] = (uint8_t)rng();
            load(damaged, image.djgpp);
        }
    }
}
