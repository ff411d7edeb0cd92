/*
 * Checks what MacFile reads from Mach-O files against three sources: LLVM's tools on compiled
 * fixtures, byte-swapped copies of those fixtures, and written images whose contents the test
 * knows. MachWriter lays out an image command by command, and LoadedMach stores it and takes the
 * reader through opening, loading, sorting and mapping in that order. Helpers then turn areas and
 * labels into text lines that are compared as lists or sets. Segments can be examined after
 * loadSegments(), while the tests look at labels only once buildFileMap() or a whole analysis has
 * run.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <set>
#include <sstream>

#include "formats/MacFile.h"
#include "tests/formats/FormatTestKit.h"

// Every symbol of the file's table as "address name", in address order.
static std::vector<std::string> machLabels(BinaryFile &f)
{
    std::vector<std::string> out;
    PagedAddrTable *t = &f.symbols.symbols;
    // Each table entry is an address that may carry several symbols, linked through chain; the
    // inner loop lists them all, so symbols that share an address are not lost.
    for (AddrLocation *e = t->first(); e; e = t->next(e))
        for (AddrLocation *c = e; c; c = c->chain) {
            char line[300];
            std::snprintf(line, sizeof line, "%" PRIx64 " %s", c->address.value(),
                          static_cast<Symbol *>(c->value)->nameText());
            out.push_back(line);
        }
    return out;
}

// Puts the compared fields in one line, with offset, size and address in hex but flags in decimal,
// so flags=16 in the expected texts is bit 0x10.
static std::string machArea(const Section *s)
{
    char line[300];
    std::snprintf(line, sizeof line, "%s off=%x size=%x flags=%u addr=%" PRIx64 " link=%s",
                  s->name.c_str(), s->fileOffset, s->size, s->flags, s->address.value(),
                  s->linkCommand.c_str());
    return line;
}

static std::vector<std::string> machAreas(const SectionList &list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); i++)
        out.push_back(machArea(list.at(i)));
    return out;
}

// Runs the reader the way the project's analysis does.
struct LoadedMach {
    // Members are built in this order and destroyed in reverse, so the scratch file exists before
    // mac gets its path and until mac is gone.
    ScratchFile file;
    MacFile mac;
    explicit LoadedMach(const Bytes &bytes) : file(bytes), mac(file.path())
    {
        // A constructor cannot use gtest's ASSERT macros; a failed open is reported and the
        // loading goes on.
        EXPECT_TRUE(mac.open());
        mac.loadSegments();
        mac.sortSegments();
        mac.buildFileMap();
    }
};

// Writes Mach-O images: the header, then the load commands in the order
// given, and data at offsets the test chooses.
class MachWriter {
public:
    // The image takes at most 16 bytes of name. The low byte of flags is the section's type and
    // the bits above it are attributes: 0x80000400 is a regular section (type 0) with two
    // attributes.
    struct Sect {
        const char *name;
        uint64_t addr, size;
        uint32_t offset, flags;
    };

    // The magic goes through put() like other numbers, so its bytes tell the reader which order
    // the file has. Header fields not written here stay 0, except the number and size of the
    // commands, which build() adds.
    MachWriter(bool wide, bool big, uint32_t cputype = 7) : m_wide(wide), m_big(big)
    {
        put(0, wide ? 0xFEEDFACF : 0xFEEDFACE, 4);
        put(4, cputype, 4);
        put(12, 2, 4);
        m_next = headerSize();
    }

    unsigned headerSize() const { return m_wide ? 32 : 28; }
    unsigned word() const { return m_wide ? 8 : 4; }

    // Writes the low n bytes of v in the image's byte order and grows the image with zeros. For
    // 0xFEEDFACE and n = 4 the first byte is FE in a big-endian image (shift 24) and CE in a
    // little-endian one (shift 0).
    void put(uint64_t off, uint64_t v, int n)
    {
        if (m_bytes.size() < off + n)
            m_bytes.resize(off + n);
        for (int i = 0; i < n; i++)
            m_bytes[off + i] = (uint8_t)(v >> (m_big ? 8 * (n - 1 - i) : 8 * i));
    }
    void text(uint64_t off, const char *s, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            put(off + i, (uint8_t)s[i], 1);
    }

    // A segment command; nsects and cmdsize default to the true values.
    void segment(uint32_t segFlags, const std::vector<Sect> &sects, int64_t nsects = -1,
                 int64_t cmdsize = -1, uint32_t kind = 0)
    {
        // The layout follows m_wide alone. kind changes only the command number, and nsects and
        // cmdsize only what is announced, so a test can make the numbers disagree with the
        // contents.
        unsigned segSize = m_wide ? 72 : 56, sectSize = m_wide ? 80 : 68;
        uint64_t at = m_next;
        put(at, kind ? kind : (m_wide ? 0x19 : 1), 4);
        put(at + 4, cmdsize >= 0 ? cmdsize : segSize + sects.size() * sectSize, 4);
        text(at + 8, "__SEG", 5);
        // The four address-sized words at offset 24 (memory address and size, file offset and
        // size) stay 0 unless a test writes them. The 32-bit fields behind them start at 24 + 4 *
        // word(), which is 40 or 56.
        put(at + 24 + 4 * word(), 7, 4);
        put(at + 28 + 4 * word(), 7, 4);
        put(at + 32 + 4 * word(), nsects >= 0 ? nsects : sects.size(), 4);
        put(at + 36 + 4 * word(), segFlags, 4);
        uint64_t p = at + segSize;
        for (const Sect &s : sects) {
            text(p, s.name, std::min<size_t>(16, std::strlen(s.name)));
            text(p + 16, "__SEG", 5);
            put(p + 32, s.addr, word());
            put(p + 32 + word(), s.size, word());
            // The alignment and relocation fields between offset and flags stay 0, as do the
            // reserved words after flags.
            put(p + 32 + 2 * word(), s.offset, 4);
            put(p + 48 + 2 * word(), s.flags, 4);
            p += sectSize;
        }
        // The next command goes after the real contents, even when the announced cmdsize points
        // elsewhere.
        endCommand(at + segSize + sects.size() * sectSize);
    }
    void symtab(uint32_t symoff, uint32_t nsyms, uint32_t stroff, uint32_t strsize)
    {
        uint64_t at = m_next;
        uint32_t v[] = { 2, 24, symoff, nsyms, stroff, strsize };
        for (int i = 0; i < 6; i++)
            put(at + 4 * i, v[i], 4);
        endCommand(at + 24);
    }
    // Writes only the 8 bytes that begin a command and moves on by 8, whatever cmdsize says. A
    // body has to be added with put(), and a command with a body must come last, since the next
    // one would be placed inside it.
    void command(uint32_t cmd, uint32_t cmdsize)
    {
        put(m_next, cmd, 4);
        put(m_next + 4, cmdsize, 4);
        endCommand(m_next + 8);
    }
    // The section number is 1 in each entry and the description stays 0. The caller chooses off;
    // the position of the next command does not move.
    void symbol(uint64_t off, uint32_t strx, uint8_t type, uint64_t value)
    {
        put(off, strx, 4);
        put(off + 4, type, 1);
        put(off + 5, 1, 1);
        put(off + 8, value, word());
    }

    Bytes build(int64_t ncmds = -1)
    {
        // A negative ncmds stands for the number of commands written; other values are announced
        // as given, true or not.
        put(16, ncmds >= 0 ? ncmds : m_commands, 4);
        put(20, m_next - headerSize(), 4);
        return m_bytes;
    }

private:
    void endCommand(uint64_t end)
    {
        m_next = end;
        m_commands++;
        // Writes no bytes but grows the image to end, so trailing fields that were left 0 exist in
        // the file.
        put(end, 0, 0);
    }

    bool m_wide, m_big;
    Bytes m_bytes;
    uint64_t m_next;
    uint32_t m_commands = 0;
};

// The entries of llvm-objdump's indirect symbol tables: the address, the
// symbol's name and whether the entry is a stub (else a pointer slot).
struct IndirectEntry {
    unsigned long long address;
    std::string name;
    bool stub;
};

static std::vector<IndirectEntry> indirectSymbols(const std::string &path)
{
    std::vector<IndirectEntry> out;
    // Set by the latest heading and valid for the rows below it. A row counts when address, index
    // and name all parse, which passes over the column titles.
    bool stubs = false;
    for (const std::string &l : toolOutput("llvm-objdump --macho --indirect-symbols " + path)) {
        unsigned long long v;
        unsigned index;
        char sym[200];
        if (l.find("Indirect symbols for") == 0)
            stubs = l.find("__stubs") != std::string::npos;
        else if (std::sscanf(l.c_str(), "%llx %u %199s", &v, &index, sym) == 3)
            out.push_back({ v, sym, stubs });
    }
    return out;
}

static const char *const machFixtures[] = { "macho32_obj", "macho64_obj", "macho64_exe" };

TEST(MachO, FixturesMatchLlvmTools)
{
    for (const char *name : machFixtures) {
        std::string path = fixtureFile(name);
        BinaryFile *b = openBinaryFile(path.c_str());
        MacFile *mac = dynamic_cast<MacFile *>(b);
        ASSERT_NE(mac, nullptr) << name;
        // The width is taken from the fixture's name, so a new 64-bit fixture needs 64 in its
        // name.
        bool wide = std::string(name).find("64") != std::string::npos;
        EXPECT_STREQ(mac->cpuName(), wide ? "x86_64" : "x86");
        EXPECT_STREQ(mac->modelName(), wide ? "64" : "32");
        EXPECT_STREQ(mac->formatName(), "mac");
        mac->loadSegments();

        std::set<std::string> ours, tools;
        for (int i = 0; i < mac->segments.count(); i++) {
            const Section *s = mac->segments.at(i);
            char line[200];
            std::snprintf(line, sizeof line, "%s %x %" PRIx64, s->name.c_str(), s->size, s->address.value());
            ours.insert(line);
        }
        for (const std::string &l : toolOutput("llvm-objdump --macho -h " + path)) {
            int idx;
            char sect[64], type[32];
            unsigned size;
            unsigned long long vma;
            if (std::sscanf(l.c_str(), "%d %63s %x %llx %31s", &idx, sect, &size, &vma, type) == 5) {
                char line[200];
                std::snprintf(line, sizeof line, "%s %x %llx", sect, size, vma);
                tools.insert(line);
            }
        }
        // Two empty sets would match, so output that no longer parses must fail here.
        EXPECT_GE(tools.size(), 5u) << name;
        EXPECT_EQ(ours, tools) << name;

        // External symbols with a value and local code symbols are labels,
        // stubs are labels and pointer slots "__imp__" variables of their
        // indirect symbols, and the entry is "_entry_"; nothing else is.
        mac->buildFileMap();
        std::set<std::string> expected;
        auto expect = [&](unsigned long long v, const std::string &sym) {
            char line[300];
            std::snprintf(line, sizeof line, "%llx %s", v, sym.c_str());
            expected.insert(line);
        };
        for (const std::string &l : toolOutput("llvm-nm " + path)) {
            unsigned long long v;
            char kind, sym[200];
            // An upper-case kind is an external symbol, t a local one in the text section.
            // Undefined symbols have no address, so their lines fail at %llx. The cast is needed
            // because isupper() is undefined for negative char values.
            if (std::sscanf(l.c_str(), "%llx %c %199s", &v, &kind, sym) == 3 && (std::isupper((unsigned char)kind) || kind == 't') && v)
                expect(v, sym);
        }
        // The symbol keeps its own underscore, so the slot of _printf is expected as
        // __imp___printf.
        for (const IndirectEntry &e : indirectSymbols(path))
            expect(e.address, (e.stub ? "" : "__imp__") + e.name);
        unsigned long long entryoff = 0;
        for (const std::string &l : toolOutput("llvm-objdump --macho --private-headers " + path))
            std::sscanf(l.c_str(), " entryoff %llu", &entryoff);
        // entryoff is an offset in the file, and file offset 0 is mapped at 0x100000000, so 0x550
        // would become 0x100000550. Fixtures without the command leave it 0 and expect no entry
        // label.
        if (entryoff)
            expect(0x100000000ull + entryoff, "_entry_");
        std::vector<std::string> labels = machLabels(*mac);
        std::set<std::string> got(labels.begin(), labels.end());
        // The set drops duplicates, so equal sizes prove that no label was made twice.
        EXPECT_EQ(got.size(), labels.size()) << name;
        EXPECT_EQ(got, expected) << name;
        delete b;
    }
}

// Rewrites a little-endian image in big-endian order, field by field.
static Bytes machBigEndianTwin(const Bytes &in)
{
    // Numbers are read from in, which stays little-endian, and turned round in b, so the walk does
    // not depend on what has been swapped already. swap() passes over a field beyond the end; rd()
    // has no such check and needs complete commands.
    Bytes b = in;
    auto swap = [&](uint64_t off, int n) {
        if (off + n <= b.size())
            std::reverse(b.begin() + off, b.begin() + off + n);
    };
    auto rd = [&](uint64_t off) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)in[off + i] << (8 * i);
        return v;
    };
    // A little-endian file starts with the lowest byte of the magic: CF for 64-bit, CE for 32-bit.
    bool wide = in[0] == 0xCF;
    unsigned w = wide ? 8 : 4;
    uint32_t ncmds = rd(16);
    for (int i = 0; i < (wide ? 8 : 7); i++)
        swap(4 * i, 4);
    uint64_t at = wide ? 32 : 28;
    for (uint32_t c = 0; c < ncmds; c++) {
        uint32_t cmd = rd(at), size = rd(at + 4);
        swap(at, 4);
        swap(at + 4, 4);
        if (cmd == 1 || cmd == 0x19) {
            for (int k = 0; k < 4; k++)
                swap(at + 24 + k * w, w);
            for (int k = 0; k < 4; k++)
                swap(at + 24 + 4 * w + 4 * k, 4);
            uint32_t nsects = rd(at + 32 + 4 * w);
            uint64_t s = at + 40 + 4 * w;
            for (uint32_t k = 0; k < nsects; k++, s += wide ? 80 : 68) {
                swap(s + 32, w);
                swap(s + 32 + w, w);
                // Seven or eight 32-bit fields follow the names, address and size, which gives 32
                // + 2 * 4 + 7 * 4 = 68 bytes or 32 + 2 * 8 + 8 * 4 = 80. The names are byte
                // strings and stay as they are.
                for (int j = 0; j < (wide ? 8 : 7); j++)
                    swap(s + 32 + 2 * w + 4 * j, 4);
            }
        } else if (cmd == 2) {
            for (int k = 2; k < 6; k++)
                swap(at + 4 * k, 4);
            uint32_t symoff = rd(at + 8), nsyms = rd(at + 12);
            // Type and section, bytes 4 and 5 of an entry, are single bytes and need no swap;
            // neither does the string table.
            for (uint32_t k = 0; k < nsyms; k++) {
                uint64_t e = symoff + k * (wide ? 16 : 12);
                swap(e, 4);
                swap(e + 6, 2);
                swap(e + 8, w);
            }
        } else if (cmd == 11) {
            for (int k = 2; k < 20; k++)
                swap(at + 4 * k, 4);
            // The indirect symbol table lies outside the command and consists of 32-bit symbol
            // indexes, so it has to be swapped separately.
            uint32_t indirect = rd(at + 56), count = rd(at + 60);
            for (uint32_t k = 0; k < count; k++)
                swap(indirect + 4 * k, 4);
        } else if (cmd == 0x80000028) {
            // Both fields of this command are 8 bytes wide, in 32-bit files too.
            swap(at + 8, 8);
            swap(at + 16, 8);
        }
        // Commands of other kinds get only their number and size swapped; their bodies stay
        // little-endian.
        at += size;
    }
    return b;
}

TEST(MachO, BigEndianTwinLoadsTheSame)
{
    for (const char *name : machFixtures) {
        Bytes little = fileContents(fixtureFile(name));
        ASSERT_GT(little.size(), 100u) << name;
        LoadedMach a(little), b(machBigEndianTwin(little));
        EXPECT_EQ(a.mac.bigEndian, 0);
        EXPECT_EQ(b.mac.bigEndian, 1);
        EXPECT_STREQ(a.mac.cpuName(), b.mac.cpuName());
        EXPECT_STREQ(a.mac.modelName(), b.mac.modelName());
        EXPECT_EQ(machAreas(a.mac.segments), machAreas(b.mac.segments)) << name;
        EXPECT_EQ(machAreas(a.mac.fileMap.sections), machAreas(b.mac.fileMap.sections)) << name;
        // Two empty lists would be equal, so there must be labels to compare.
        EXPECT_FALSE(machLabels(a.mac).empty());
        EXPECT_EQ(machLabels(a.mac), machLabels(b.mac)) << name;
    }
}

// The tuple holds wide, then big; the instantiation below runs all four combinations.
class MachOByteOrderAndWidth : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// One segment holding a section of each kind. The segment's flags word has
// the bit that makes a regular section without attributes code among the
// segments (but not in the file map).
TEST_P(MachOByteOrderAndWidth, SectionsClassifiedAndMapped)
{
    bool wide = std::get<0>(GetParam()), big = std::get<1>(GetParam());
    MachWriter w(wide, big);
    w.segment(4, {
        { "__text", 0x1000, 0x20, 0x400, 0x80000400 },
        { "__plain", 0x1020, 0x10, 0x420, 0 },
        { "__data", 0x1030, 0x10, 0x430, 0x100 },      // regular, another attribute
        { "__bss", 0x2000, 0x40, 0, 1 },
        { "__common", 0x2040, 0x30, 0, 1 },
        { "__cstring", 0x1040, 8, 0x440, 2 },
        { "__la_ptr", 0x1048, 8, 0x448, 7 },
        { "__mod_init", 0x1050, 8, 0x450, 9 },
        { "__coal", 0x1058, 8, 0x458, 8 },
        { "__empty", 0x1060, 0, 0x460, 11 },
    });
    Bytes image = w.build();
    // Makes the file end at 0x500, where the map puts the first zero-fill section; the second
    // follows at 0x500 + 0x40 = 0x540.
    image.resize(0x500);
    LoadedMach l(image);
    EXPECT_STREQ(l.mac.modelName(), wide ? "64" : "32");
    EXPECT_EQ(l.mac.loadCommandsOffset, wide ? 32u : 28u);

    // The sections are expected in address order, so __bss and __common come last though they were
    // written fourth and fifth. Code links to the disassembly by address, everything else to the
    // hex dump by file offset.
    std::vector<std::string> segs = machAreas(l.mac.segments);
    std::vector<std::string> expectSegs = {
        "__text off=400 size=20 flags=5 addr=1000 link=dis -a 0x00001000",
        "__plain off=420 size=10 flags=5 addr=1020 link=dis -a 0x00001020",
        "__data off=430 size=10 flags=3 addr=1030 link=hd -o 0x430",
        "__cstring off=440 size=8 flags=1 addr=1040 link=hd -o 0x440",
        "__la_ptr off=448 size=8 flags=1 addr=1048 link=hd -o 0x448",
        "__mod_init off=450 size=8 flags=1 addr=1050 link=hd -o 0x450",
        "__coal off=458 size=8 flags=16 addr=1058 link=hd -o 0x458",
        "__empty off=460 size=0 flags=0 addr=1060 link=hd -o 0x460",
        "__bss off=0 size=40 flags=32 addr=2000 link=hd -o 0x0",
        "__common off=0 size=30 flags=32 addr=2040 link=hd -o 0x0",
    };
    EXPECT_EQ(segs, expectSegs);

    // In the map the regular section is data, and the zero-fill sections
    // follow one another past the end of the file.
    std::vector<std::string> map = machAreas(l.mac.fileMap.sections);
    std::vector<std::string> expectMap = {
        std::string("Mach-O Header off=0 size=") + (wide ? "20" : "1c") + " flags=16 addr=0 link=mac-dump -h",
        "__text off=400 size=20 flags=5 addr=1000 link=dis -a 0x00001000",
        "__plain off=420 size=10 flags=3 addr=1020 link=hd -o 0x420",
        "__data off=430 size=10 flags=3 addr=1030 link=hd -o 0x430",
        "__cstring off=440 size=8 flags=1 addr=1040 link=hd -o 0x440",
        "__la_ptr off=448 size=8 flags=1 addr=1048 link=hd -o 0x448",
        "__mod_init off=450 size=8 flags=1 addr=1050 link=hd -o 0x450",
        "__coal off=458 size=8 flags=16 addr=1058 link=hd -o 0x458",
        "__bss off=500 size=40 flags=32 addr=2000 link=hd -o 0x500",
        "__common off=540 size=30 flags=32 addr=2040 link=hd -o 0x540",
    };
    EXPECT_EQ(map, expectMap);
}

INSTANTIATE_TEST_SUITE_P(All, MachOByteOrderAndWidth,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST(MachO, CpuNames)
{
    struct { uint32_t cputype; const char *name; } cases[] = {
        { 7, "x86" }, { 0x01000007, "x86_64" }, { 12, "ARM" }, { 14, "Sparc" },
        { 18, "PowerPC" }, { 0x01000012, "PPC64" }, { 13, "?" },
    };
    for (auto &c : cases) {
        // The 64-bit types get a 32-bit header too, so the name has to come from the CPU type and
        // not from the width. Type 13 stands for those the reader has no name for.
        MachWriter w(false, true, c.cputype);
        LoadedMach l(w.build());
        EXPECT_STREQ(l.mac.cpuName(), c.name) << c.cputype;
    }
}

TEST(MachO, LoadCommandWalk)
{
    {   // No commands: no segments, the header area alone.
        MachWriter w(true, false);
        w.segment(0, { { "__text", 0x1000, 0x10, 0x100, 0x80000000 } });
        // The image contains one command, but the header announces none, and the header decides.
        Bytes image = w.build(0);
        image.resize(0x200);
        LoadedMach l(image);
        EXPECT_EQ(l.mac.segments.count(), 0);
        ASSERT_EQ(l.mac.fileMap.count(), 1);
        EXPECT_EQ(machArea(l.mac.fileMap.at(0)), "Mach-O Header off=0 size=20 flags=16 addr=0 link=mac-dump -h");
    }
    {   // A command of size 0 ends the walk although more are announced.
        MachWriter w(false, false);
        w.segment(0, { { "__one", 0x1000, 0x10, 0x100, 0 } });
        w.command(0x1B, 0);
        w.segment(0, { { "__two", 0x2000, 0x10, 0x110, 0 } });
        Bytes image = w.build();
        image.resize(0x200);
        LoadedMach l(image);
        ASSERT_EQ(l.mac.segments.count(), 1);
        EXPECT_STREQ(l.mac.segments.at(0)->name.c_str(), "__one");
    }
    {   // The width follows the magic, not the kind of the command.
        MachWriter w(false, false);
        w.segment(0, { { "__text", 0x1000, 0x10, 0x100, 0x80000000 } }, -1, -1, 0x19);
        Bytes image = w.build();
        image.resize(0x200);
        LoadedMach l(image);
        ASSERT_EQ(l.mac.segments.count(), 1);
        EXPECT_EQ(machArea(l.mac.segments.at(0)), "__text off=100 size=10 flags=5 addr=1000 link=dis -a 0x00001000");
    }
    {   // A huge section count is held to what the command holds; a size of
        // 4 GB and more keeps its low 32 bits.
        MachWriter w(true, true);
        // The command's true size is 72 + 80 = 152, so one section fits whatever the count says.
        // Of the size 0x100000010 the low 32 bits are 0x10.
        w.segment(0, { { "__big", 0x1000, 0x100000010ull, 0x100, 0 } }, 0xFFFFFFFF);
        w.segment(0, { { "__next", 0x3000, 0x10, 0x180, 0 } });
        // Zeros follow the two real commands, so the walk meets a command of size 0 long before
        // the announced count is reached.
        Bytes image = w.build(0xFFFFFFFF);
        image.resize(0x200);
        LoadedMach l(image);
        std::vector<std::string> expected = {
            "__big off=100 size=10 flags=3 addr=1000 link=hd -o 0x100",
            "__next off=180 size=10 flags=3 addr=3000 link=hd -o 0x180",
        };
        EXPECT_EQ(machAreas(l.mac.segments), expected);
    }
    {   // Commands whose sizes wrap 32 bits or run past the end stop cleanly.
        MachWriter w(false, false);
        // In 32 bits 28 + 0xFFFFFFF0 is 12, a position inside the header. The section of this
        // command still counts, but the walk must not go on from there.
        w.segment(0, { { "__one", 0x1000, 0x10, 0x100, 0 } }, -1, 0xFFFFFFF0);
        w.segment(0, {}, 0xFFFFFFFF, 0x7FFFFFFF);
        LoadedMach l(w.build(0xFFFFFFFF));
        EXPECT_EQ(l.mac.segments.count(), 1);
    }
}

TEST(MachO, ExternalSymbolsBecomeLabelsOnce)
{
    for (bool wide : { false, true }) {
        MachWriter w(wide, false);
        unsigned entry = wide ? 16 : 12;
        const uint32_t symoff = 0x100, stroff = 0x200;
        // The names start at 1, 7, 13, 20 and 26. sizeof - 1 is 30 and leaves out the literal's
        // own NUL, so the table ends with the last letter of _cut.
        const char strings[] = "\0_main\0_data\0_local\0_zero\0_cut";
        w.symtab(symoff, 7, stroff, sizeof strings - 1);
        w.text(stroff, strings, sizeof strings - 1);
        // The lowest bit of the type marks an external symbol: it is set in 0x0F and 0x01 and
        // clear in 0x0E. Type 0x01 names no section, yet with a value it is expected to become a
        // label.
        w.symbol(symoff + 0 * entry, 1, 0x0F, 0x1000);    // external: a label
        w.symbol(symoff + 1 * entry, 7, 0x0F, 0x2000);    // external: a label
        w.symbol(symoff + 2 * entry, 13, 0x0E, 0x3000);   // not external
        w.symbol(symoff + 3 * entry, 20, 0x0F, 0);        // value 0
        w.symbol(symoff + 4 * entry, 0, 0x0F, 0x4000);    // empty name
        w.symbol(symoff + 5 * entry, 0x1000, 0x0F, 0x5000);  // name past the table
        w.symbol(symoff + 6 * entry, 26, 0x01, 0x6000);   // name ends with the table
        // The string table ends before "_cut"'s last letter would have its NUL;
        // bytes after the table are not part of the name.
        w.text(stroff + sizeof strings - 1, "tail", 5);
        LoadedMach l(w.build());
        std::vector<std::string> expected = { "1000 _main", "2000 _data", "6000 _cut" };
        EXPECT_EQ(machLabels(l.mac), expected) << wide;
        // The symbol area covers the seven entries, 7 * 12 = 0x54 or 7 * 16 = 0x70 bytes; the
        // string table gets no area of its own.
        ASSERT_EQ(l.mac.fileMap.count(), 2);
        EXPECT_EQ(machArea(l.mac.fileMap.at(1)),
                  std::string(".symtab off=100 size=") + (wide ? "70" : "54") + " flags=16 addr=0 link=hd -o 0x100");

        // A second build adds neither areas nor labels.
        l.mac.buildFileMap();
        EXPECT_EQ(l.mac.fileMap.count(), 2);
        EXPECT_EQ(machLabels(l.mac).size(), 3u);
    }
}

TEST(MachO, HostileSymbolTablesAreCutToTheFile)
{
    MachWriter w(false, true);
    // The counts reach far beyond the file and have to be cut to what is there. The image ends at
    // 0x96, so one whole 12-byte entry fits after 0x80, and the name ends with the file, without a
    // NUL.
    w.symtab(0x80, 0xFFFFFFFF, 0x90, 0xFFFFFFFF);
    w.symtab(0x80, 0xFFFFFFFF, 0x90, 0xFFFFFFFF);   // a repeated table is not read again
    w.symbol(0x80, 1, 0x01, 0x1234);
    w.text(0x90, "\0_only", 6);
    LoadedMach l(w.build());
    std::vector<std::string> expected = { "1234 _only" };
    EXPECT_EQ(machLabels(l.mac), expected);
}

TEST(MachO, ProbeAcceptsBothOrdersAndWidthsOnly)
{
    // The last case is one byte short of a magic, so matching the first three bytes must not be
    // enough.
    struct { std::vector<uint8_t> bytes; bool accepted; } cases[] = {
        { { 0xFE, 0xED, 0xFA, 0xCE }, true },
        { { 0xFE, 0xED, 0xFA, 0xCF }, true },
        { { 0xCE, 0xFA, 0xED, 0xFE }, true },
        { { 0xCF, 0xFA, 0xED, 0xFE }, true },
        { { 0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2 }, false },   // universal container
        { { 0xFE, 0xED, 0xFA }, false },
    };
    for (auto &c : cases) {
        ScratchFile f(c.bytes);
        BinaryFile candidate(f.path());
        EXPECT_EQ(MacFile::probe(candidate), c.accepted) << (int)c.bytes.back();
    }
}

// The entry of LC_MAIN (a file offset in a segment) and of LC_UNIXTHREAD (the
// pc of the CPU's thread state) becomes the procedure entry "_entry_".
TEST(MachO, EntryFromMainOrThreadState)
{
    // A flavor of 0 marks the LC_MAIN cases. pcWord is the place of the pc in the thread state,
    // counted in 32-bit words: 16 registers of 8 bytes come before rip, so its word is 16 * 2 =
    // 32.
    struct Case { bool wide, big; uint32_t cputype, flavor, pcWord; uint64_t entry; };
    const Case cases[] = {
        { true, false, 0x01000007, 0, 0, 0x100000f20 },   // LC_MAIN
        { false, false, 7, 0, 0, 0x1f20 },                // LC_MAIN, 32-bit
        { false, false, 7, 1, 10, 0x1f40 },               // i386 eip
        { true, false, 0x01000007, 4, 32, 0x100000f60 },  // x86-64 rip
        { false, false, 12, 1, 15, 0x2f80 },              // ARM pc
        { false, true, 18, 1, 0, 0x3fa0 },                // PowerPC srr0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        MachWriter w(c.wide, c.big, c.cputype);
        // The segment starts at the entry's 4 KB page: 0x100000f20 gives 0x100000000. The LC_MAIN
        // offset is then 0xf20, which lies within the segment's file size of 0x2000.
        uint64_t base = c.entry & ~0xFFFull;
        unsigned seg = w.headerSize(), word = w.word();
        w.segment(0, {});
        w.put(seg + 24, base, word);                 // vmaddr
        w.put(seg + 24 + 3 * word, 0x2000, word);    // filesize; fileoff 0
        if (c.flavor == 0) {
            w.command(0x80000028, 24);
            w.put(seg + (c.wide ? 72 : 56) + 8, c.entry - base, 8);
        } else {
            // A state of another flavor first, then the CPU's own.
            uint64_t at = seg + (c.wide ? 72 : 56);
            // The state is just long enough to hold the pc, which takes two words in a 64-bit
            // file. For rip that is 32 + 2 = 34 words and a command size of 32 + 4 * 34 = 168.
            unsigned count = c.pcWord + (c.wide ? 2 : 1);
            w.command(5, 8 + 8 + 4 * 2 + 8 + 4 * count);
            // Flavor, count and two words of state take 16 bytes from at + 8, so the CPU's own
            // flavor stands at at + 24. A reader that looked at the first state only would miss
            // the entry.
            w.put(at + 8, 99, 4);
            w.put(at + 12, 2, 4);
            w.put(at + 24, c.flavor, 4);
            w.put(at + 28, count, 4);
            w.put(at + 32 + 4 * c.pcWord, c.entry, c.wide ? 8 : 4);
        }
        LoadedMach l(w.build());
        Address at;
        at.setValue(c.entry);
        AddrLocation *e = l.mac.symbols.labelAt(at);
        ASSERT_NE(e, nullptr);
        Label *label = static_cast<Label *>(e->value);
        EXPECT_STREQ(label->nameText(), "_entry_");
        // Compared for equality and not as a bit test: the label must carry no other flag.
        EXPECT_EQ(label->flags, (uint32_t)LabelProcEntry);
    }
}

// The analysis of an LC_MAIN program: its functions and its entry are
// procedures and its library calls go to stubs named after their symbols,
// where llvm-objdump puts them.
TEST(MachO, ProgramProceduresAndNamedStubs)
{
    std::string path = fixtureFile("macho64_main");
    AnalyzedFile a(path);
    ASSERT_TRUE(a.opened);
    std::map<uint64_t, std::string> procs = a.procedures(), want;
    // The header's symbol counts as __text for llvm-nm, but is no code.
    for (const std::string &l : toolOutput("llvm-nm -s __TEXT __text " + path)) {
        unsigned long long v;
        char kind, sym[200];
        if (std::sscanf(l.c_str(), "%llx %c %199s", &v, &kind, sym) == 3 && std::string(sym) != "__mh_execute_header")
            want[v] = sym;
    }
    // This is the address of the Mach-O header itself, which must not have become a procedure.
    EXPECT_EQ(procs.count(0x100000000), 0u);
    for (const IndirectEntry &e : indirectSymbols(path))
        if (e.stub)
            want[e.address] = e.name;
    ASSERT_EQ(want.size(), 5u);   // _main, _scale, _printf, _malloc, _strlen
    for (const auto &p : want) {
        // Checked before the lookup because operator[] would insert an empty name for a missing
        // address.
        ASSERT_EQ(procs.count(p.first), 1u) << p.second;
        EXPECT_EQ(procs[p.first], p.second);
    }
}

// Pointer sections that all claim the same indirect entries (a damaged file)
// name no more slots than the table has entries; local and absolute entries
// and symbol indexes past the table name none.
TEST(MachO, IndirectTableServesEachEntryOnce)
{
    MachWriter w(true, false, 0x01000007);
    // Forty sections of 800 bytes hold 100 pointers each. segment() leaves their reserved words 0,
    // so they all start at entry 0 of the indirect table.
    std::vector<MachWriter::Sect> sects(40, MachWriter::Sect{ "__la_symbol_ptr", 0x2000, 8 * 100, 0x1000, 7 });
    unsigned seg = w.headerSize();
    w.segment(0, sects);
    const uint32_t symoff = 0x3000, stroff = 0x3100, indirect = 0x3200;
    w.symtab(symoff, 1, stroff, 4);
    w.text(stroff, "\0_f", 4);
    w.symbol(symoff, 1, 0x01, 0);
    // Offset of the command written next, behind the symbol-table command: 32 + 72 + 80 * 40 + 24
    // = 3328. It is computed here because command() does not return where it wrote.
    unsigned dysymtab = (unsigned)(seg + 72 + 80 * sects.size() + 24);
    w.command(11, 80);
    w.put(dysymtab + 56, indirect, 4);
    w.put(dysymtab + 60, 100, 4);
    // Entry 1 is marked local, entry 2 absolute, and entry 3 asks for symbol 7 of a table that has
    // one; the other 97 refer to symbol 0, _f.
    for (int i = 0; i < 100; i++)
        w.put(indirect + 4 * i, i == 1 ? 0x80000000 : i == 2 ? 0x40000000 : i == 3 ? 7 : 0, 4);
    LoadedMach l(w.build());
    int slots = 0;
    for (const std::string &label : machLabels(l.mac))
        slots += label.find(" __imp___f") != std::string::npos;
    // 100 - 3 = 97 slots. Serving the table again for each of the 40 sections would ask for 40 *
    // 97 = 3880.
    EXPECT_EQ(slots, 97);
}
