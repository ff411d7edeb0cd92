// The PE reader against mingw-w64 images (checked with objdump and nm) and
// against small images written here, which show the cases a compiler does
// not produce: odd directory counts, string-table section names, imports by
// ordinal, raw-data pointers of 0 and hostile counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "core/database/Function.h"
#include "formats/PECoffFile.h"
#include "tests/formats/FormatTestKit.h"

namespace {

// Every named label of the file's program database, by address.
std::multimap<uint64_t, std::string> labelsOf(BinaryFile &b)
{
    std::multimap<uint64_t, std::string> out;
    PagedAddrTable &t = b.symbols.symbols;
    for (AddrLocation *e = t.first(); e; e = t.next(e))
        for (AddrLocation *c = e; c; c = c->chain) {
            Symbol *s = static_cast<Symbol *>(c->value);
            if (s->kind == SymLabel && s->name)
                out.emplace(c->address.value(), s->nameText());
        }
    return out;
}

const Section *areaNamed(BinaryFile &b, const char *name)
{
    for (int i = 0; i < b.fileMap.count(); i++)
        if (b.fileMap.at(i)->name.equals(name))
            return b.fileMap.at(i);
    return nullptr;
}

uint64_t hexValue(const std::string &s) { return std::strtoull(s.c_str(), nullptr, 16); }

struct Loaded {
    PECoffFile *pe = nullptr;
    explicit Loaded(const std::string &path)
    {
        BinaryFile *b = openBinaryFile(path.c_str());
        pe = dynamic_cast<PECoffFile *>(b);
        if (!pe) {
            delete b;
            return;
        }
        pe->loadSegments();
        pe->sortSegments();
        pe->loadLibraries();
        pe->buildFileMap();
    }
    ~Loaded() { delete pe; }
};

} // namespace

// ---- mingw-w64 images against binutils ----

struct PeFixture {
    const char *name;
    const char *cpu;
    bool pe32;
};

class PeImages : public ::testing::TestWithParam<PeFixture> {};

TEST_P(PeImages, AgreeWithObjdumpAndNm)
{
    const PeFixture &fx = GetParam();
    std::string path = fixtureFile(fx.name);
    Loaded l(path);
    ASSERT_NE(l.pe, nullptr);
    PECoffFile &pe = *l.pe;
    EXPECT_STREQ(pe.cpuName(), fx.cpu);
    EXPECT_STREQ(pe.formatName(), "PECOFF");
    EXPECT_STREQ(pe.modelName(), fx.pe32 ? "32" : "64");
    EXPECT_EQ(pe.isPe32(), fx.pe32);

    // Sections: name, virtual size, address and file offset as objdump -h.
    std::vector<std::string> h = toolOutput("objdump -h '" + path + "'");
    uint32_t n = 0;
    for (const std::string &line : h) {
        std::istringstream in(line);
        int idx;
        std::string name, size, vma, lma, off;
        if (!(in >> idx >> name >> size >> vma >> lma >> off))
            continue;
        ASSERT_LT(n, pe.sectionHeaderCount);
        const SectionHeader &s = pe.sections[n++];
        EXPECT_STREQ(s.name.c_str(), name.c_str());
        EXPECT_EQ(s.virtualSize, hexValue(size)) << name;
        EXPECT_EQ(s.address, hexValue(vma)) << name;
        if (hexValue(off))
            EXPECT_EQ(s.pointerToRawData, hexValue(off)) << name;
        else
            EXPECT_EQ(s.pointerToRawData, pe.fileSize) << name << " has no data: its area starts at the end";
    }
    EXPECT_EQ(n, pe.fileHeader.sectionCount);

    // Image base, entry, libraries and import slots as objdump -p.
    std::vector<std::string> p = toolOutput("objdump -p '" + path + "'");
    uint64_t imageBase = 0, entry = 0, firstThunk = 0;
    std::vector<std::string> dlls;
    std::vector<std::pair<std::string, uint64_t>> slots;
    unsigned width = fx.pe32 ? 4 : 8, member = 0;
    bool inMembers = false;
    std::string exportTable, namePointers;
    for (const std::string &line : p) {
        std::istringstream in(line);
        std::string key, value;
        in >> key >> value;
        if (key == "ImageBase")
            imageBase = hexValue(value);
        else if (key == "AddressOfEntryPoint")
            entry = hexValue(value);
        else if (line.find("DLL Name: ") != std::string::npos) {
            dlls.push_back(line.substr(line.find("DLL Name: ") + 10));
            member = 0;
            inMembers = true;
        } else if (line.find("Export Address Table \t") != std::string::npos) {
            exportTable = line.substr(line.find_last_of('\t') + 1);
        } else if (line.find("Name Pointer Table \t") != std::string::npos) {
            namePointers = line.substr(line.find_last_of('\t') + 1);
        } else if (line.size() > 1 && line[0] == ' ' && isxdigit((unsigned char)line[1]) && !inMembers) {
            // A descriptor line: vma, lookup table, time, chain, name, first thunk.
            std::istringstream d(line);
            std::string f[6];
            if (d >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5])
                firstThunk = hexValue(f[5]);
        } else if (inMembers && line.empty()) {
            inMembers = false;
        } else if (inMembers && line[0] == '\t' && line.find("vma:") == std::string::npos) {
            std::istringstream m(line);
            std::string at, hint, name;
            if (m >> at >> hint >> name)
                slots.emplace_back(name, imageBase + firstThunk + width * member);
            member++;
        }
    }
    ASSERT_NE(imageBase, 0u);
    EXPECT_EQ(pe.optionalHeader.imageBase, imageBase);
    ASSERT_EQ(pe.libraries.count(), (int)dlls.size());
    for (size_t i = 0; i < dlls.size(); i++)
        EXPECT_STREQ(pe.libraries.at((int)i)->c_str(), dlls[i].c_str());
    for (const auto &s : slots) {
        Variable *v = pe.symbols.findVariable(("__imp__" + s.first).c_str());
        ASSERT_NE(v, nullptr) << s.first;
        EXPECT_EQ(v->location.address.value(), s.second) << s.first;
        ASSERT_EQ(v->locations.count(), 1);
        EXPECT_EQ(v->locations.at(0)->location->kind, LocAddress);
        EXPECT_EQ(v->locations.at(0)->location->size, width);
        EXPECT_EQ(v->locations.at(0)->location->address.value(), s.second);
    }

    std::multimap<uint64_t, std::string> labels = labelsOf(pe);
    bool entryFound = false;
    for (auto r = labels.equal_range(imageBase + entry); r.first != r.second; ++r.first)
        entryFound |= r.first->second == "_entry_";
    EXPECT_TRUE(entryFound);

    // Labels: every global code symbol of nm is one, and every label but the
    // entry is a global symbol or a static code symbol of nm at its address.
    std::string nmTool = fx.pe32 ? "i686-w64-mingw32-nm" : "x86_64-w64-mingw32-nm";
    std::set<std::pair<uint64_t, std::string>> globals, code;
    for (const std::string &line : toolOutput(nmTool + " '" + path + "'")) {
        std::istringstream in(line);
        std::string value, type, name;
        if (!(in >> value >> type >> name) || (!isupper((unsigned char)type[0]) && type != "t"))
            continue;
        globals.emplace(hexValue(value), name);
        if (type == "T") {
            EXPECT_TRUE(labels.count(hexValue(value))) << name;
            code.emplace(hexValue(value), name);
        }
    }
    // A symbol at the entry (mainCRTStartup, DllMainCRTStartup) names it
    // before "_entry_" does.
    Address entryAt;
    entryAt.setValue(imageBase + entry);
    std::string shown = static_cast<Symbol *>(pe.symbols.labelAt(entryAt)->value)->nameText();
    auto named = code.lower_bound({ imageBase + entry, "" });
    if (named != code.end() && named->first == imageBase + entry) {
        EXPECT_TRUE(code.count({ imageBase + entry, shown })) << shown;
    } else {
        EXPECT_EQ(shown, "_entry_");
    }
    int compared = 0;
    for (const auto &l : labels) {
        if (l.second == "_entry_")
            continue;
        EXPECT_TRUE(globals.count({ l.first, l.second })) << l.second;
        compared++;
    }
    EXPECT_GT(compared, 3);

    // The file map covers the file from offset 0 without overlaps, the DOS
    // stub is a gap, and the import strings are one area.
    ASSERT_GT(pe.fileMap.count(), 5);
    EXPECT_STREQ(pe.fileMap.at(0)->name.c_str(), "MSDOS Header");
    EXPECT_STREQ(pe.fileMap.at(1)->name.c_str(), " (undefined)");
    for (int i = 1; i < pe.fileMap.count(); i++) {
        const Section *a = pe.fileMap.at(i - 1), *b = pe.fileMap.at(i);
        EXPECT_EQ((uint64_t)a->fileOffset + a->size, b->fileOffset) << a->name.c_str();
    }
    if (!dlls.empty()) {
        EXPECT_NE(areaNamed(pe, "Import Data (Hints, Strings)"), nullptr);
        const Section *imports = areaNamed(pe, "Import Table");
        ASSERT_NE(imports, nullptr);
        EXPECT_EQ(imports->address.value(), imageBase + pe.optionalHeader.dataDirectories[1].rva);
        EXPECT_STREQ(imports->linkCommand.c_str(), "pe-dump -i");
    }

    if (!exportTable.empty()) {
        const Section *eat = areaNamed(pe, "Export Address Table");
        const Section *names = areaNamed(pe, "Export Name Pointers");
        ASSERT_NE(eat, nullptr);
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(eat->address.value(), imageBase + hexValue(exportTable));
        EXPECT_EQ(names->address.value(), imageBase + hexValue(namePointers));
        EXPECT_NE(areaNamed(pe, "Export Data Strings"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Mingw, PeImages,
                         ::testing::Values(PeFixture{ "pe32.exe", "x86", true },
                                           PeFixture{ "pe64.exe", "x86_64", false },
                                           PeFixture{ "pe32.dll", "x86", true },
                                           PeFixture{ "pe64.dll", "x86_64", false },
                                           PeFixture{ "petiny32.exe", "x86", true },
                                           PeFixture{ "petiny64.exe", "x86_64", false },
                                           PeFixture{ "petiny32.dll", "x86", true }),
                         [](const ::testing::TestParamInfo<PeFixture> &i) {
                             std::string n = i.param.name;
                             for (char &c : n)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });

TEST(PeImagesDebug, BuildIdRecordIsACodeViewArea)
{
    std::string path = fixtureFile("petiny32.exe");
    Loaded l(path);
    ASSERT_NE(l.pe, nullptr);
    // objdump -p: "Type Size Rva Offset" line of the CodeView entry.
    uint64_t size = 0, offset = 0;
    for (const std::string &line : toolOutput("objdump -p '" + path + "'")) {
        std::istringstream in(line);
        std::string type, name, sz, rva, off;
        if (in >> type >> name >> sz >> rva >> off && type == "2" && name == "CodeView") {
            size = hexValue(sz);
            offset = hexValue(off);
        }
    }
    ASSERT_NE(size, 0u);
    const Section *cv = areaNamed(*l.pe, "CODEVIEW");
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->fileOffset, offset);
    EXPECT_EQ(cv->size, size);
    EXPECT_NE(areaNamed(*l.pe, "Debug Table Index"), nullptr);
}

// ---- Written images ----

// A PE image written field by field: DOS header with the PE signature at
// 0x80, COFF and optional header, the section table, and section data at
// the offsets the test chooses.
class PeWriter {
public:
    struct Sect { std::string name8; uint32_t vsize, rva, rawSize, rawPtr, flags; };

    explicit PeWriter(bool plus) : plus(plus) {}

    bool plus;
    uint16_t machine = 0x14C;
    uint64_t imageBase = 0x400000;
    uint32_t entry = 0x1000;
    uint32_t rvaCount = 16;
    uint32_t sectionAlignment = 0, fileAlignment = 0;   // 0: not given
    int optionalSize = -1;   // -1: the standard size
    uint32_t symbolOffset = 0, symbolCount = 0;
    DataDirectory dirs[16] = {};
    std::vector<Sect> sections;
    Bytes b;

    void put(uint64_t off, uint64_t v, int n)
    {
        if (b.size() < off + n)
            b.resize(off + n);
        for (int i = 0; i < n; i++)
            b[off + i] = (uint8_t)(v >> (8 * i));
    }
    void text(uint64_t off, const std::string &s)
    {
        for (size_t i = 0; i < s.size(); i++)
            put(off + i, (uint8_t)s[i], 1);
        put(off + s.size(), 0, 1);
    }
    unsigned standardOptionalSize() const { return (plus ? 112 : 96) + 8 * rvaCount; }
    unsigned sectionTable() const
    {
        return 0x98 + (optionalSize < 0 ? standardOptionalSize() : (unsigned)optionalSize);
    }

    Bytes build()
    {
        put(0, 0x5A4D, 2);
        put(60, 0x80, 4);
        text(0x80, "PE");
        put(0x83, 0, 1);
        put(0x84, machine, 2);
        put(0x86, sections.size(), 2);
        put(0x8C, symbolOffset, 4);
        put(0x90, symbolCount, 4);
        unsigned opt = optionalSize < 0 ? standardOptionalSize() : optionalSize;
        put(0x98 - 4, opt, 2);
        if (opt) {
            uint64_t o = 0x98;
            put(o, plus ? 0x20B : 0x10B, 2);
            put(o + 16, entry, 4);
            put(o + 20, 0x1000, 4);              // base of code
            put(o + 32, sectionAlignment, 4);
            put(o + 36, fileAlignment, 4);
            if (plus) {
                put(o + 24, imageBase, 8);
                put(o + 72, 0x100000, 8);         // stack reserve
                put(o + 80, 0x1000, 8);
                put(o + 88, 0x200000, 8);
                put(o + 96, 0x2000, 8);
                put(o + 108, rvaCount, 4);
            } else {
                put(o + 24, 0x3000, 4);           // base of data
                put(o + 28, imageBase, 4);
                put(o + 72, 0x100000, 4);
                put(o + 76, 0x1000, 4);
                put(o + 80, 0x200000, 4);
                put(o + 84, 0x2000, 4);
                put(o + 92, rvaCount, 4);
            }
            uint64_t d = o + (plus ? 112 : 96);
            for (unsigned i = 0; i < rvaCount && i < 16; i++) {
                put(d + 8 * i, dirs[i].rva, 4);
                put(d + 8 * i + 4, dirs[i].size, 4);
            }
        }
        uint64_t st = sectionTable();
        for (size_t i = 0; i < sections.size(); i++) {
            const Sect &s = sections[i];
            uint64_t o = st + 40 * i;
            for (size_t c = 0; c < 8; c++)
                put(o + c, c < s.name8.size() ? (uint8_t)s.name8[c] : 0, 1);
            put(o + 8, s.vsize, 4);
            put(o + 12, s.rva, 4);
            put(o + 16, s.rawSize, 4);
            put(o + 20, s.rawPtr, 4);
            put(o + 36, s.flags, 4);
        }
        if (b.size() < 0x400)
            b.resize(0x400);
        return b;
    }
};

enum : uint32_t { CodeFlags = 0x60000020, DataFlags = 0xC0000040 };

static PECoffFile *openWritten(ScratchFile &f)
{
    PECoffFile *pe = new PECoffFile(f.path());
    EXPECT_TRUE(pe->open());
    pe->loadSegments();
    pe->sortSegments();
    pe->loadLibraries();
    return pe;
}

TEST(PeHeaders, OptionalHeaderWidthsAndDirectoryCounts)
{
    struct Case { bool plus; uint32_t count; int optional; uint32_t directories; };
    const Case cases[] = {
        { false, 16, -1, 15 },   // a sixteenth directory is not read
        { false, 2, -1, 2 },     // entries past the count stay 0
        { true, 16, -1, 15 },
        { false, 16, 96 + 8 * 3, 3 },   // entries past the optional header are not read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        PeWriter w(c.plus);
        w.rvaCount = c.count;
        w.optionalSize = c.optional;
        for (int i = 0; i < 16; i++)
            w.dirs[i] = { 0x100u + i, 0x10u + i };
        ScratchFile f(w.build());
        PECoffFile pe(f.path());
        ASSERT_TRUE(pe.open());
        EXPECT_EQ(pe.isPe32(), !c.plus);
        for (uint32_t i = 0; i < PeDirectoryCount; i++) {
            uint32_t want = i < c.directories ? 0x100 + i : 0;
            EXPECT_EQ(pe.optionalHeader.dataDirectories[i].rva, want) << i;
        }
        EXPECT_EQ(pe.optionalHeader.imageBase, 0x400000u);
        EXPECT_EQ(pe.optionalHeader.sizeOfStackReserve, 0x100000u);
        EXPECT_EQ(pe.optionalHeader.sizeOfHeapCommit, 0x2000u);
        EXPECT_EQ(pe.optionalHeader.baseOfData, c.plus ? 0u : 0x3000u);
        EXPECT_STREQ(pe.modelName(), c.plus ? "64" : "32");
    }

    // A 64-bit image base above 4 GiB survives, and so do section addresses.
    PeWriter w(true);
    w.imageBase = 0x140000000ull;
    w.machine = 0x8664;
    w.sections.push_back({ ".text", 0x10, 0x1000, 0x200, 0x400, CodeFlags });
    ScratchFile f(w.build());
    PECoffFile pe(f.path());
    ASSERT_TRUE(pe.open());
    EXPECT_STREQ(pe.cpuName(), "x86_64");
    EXPECT_EQ(pe.sections[0].address, 0x140001000ull);

    // Without an optional header the magic is 0, which counts as PE32+.
    PeWriter none(false);
    none.optionalSize = 0;
    ScratchFile g(none.build());
    PECoffFile bare(g.path());
    ASSERT_TRUE(bare.open());
    EXPECT_EQ(bare.optionalHeader.magic, 0);
    EXPECT_FALSE(bare.isPe32());
    EXPECT_EQ(bare.sectionTableOffset, 0x98u);
}

TEST(PeHeaders, SectionNamesFromTheStringTable)
{
    PeWriter w(false);
    w.sections.push_back({ "/4", 0x10, 0x1000, 0x200, 0x400, CodeFlags });
    w.sections.push_back({ std::string(8, '\0'), 0x10, 0x2000, 0x200, 0x600, DataFlags });
    w.sections.push_back({ ".longest", 0x10, 0x3000, 0x200, 0x800, DataFlags });
    w.sections.push_back({ "/0", 0x10, 0x4000, 0x200, 0xA00, DataFlags });
    w.sections.push_back({ "/x", 0x10, 0x5000, 0x200, 0xC00, DataFlags });
    w.symbolOffset = 0xE00;
    w.symbolCount = 0;
    w.build();
    // A symbol count of 0 puts the string table right at the symbol table.
    w.put(0xE00, 24, 4);
    w.text(0xE04, ".debug_info");
    ScratchFile f(w.build());
    PECoffFile pe(f.path());
    ASSERT_TRUE(pe.open());
    ASSERT_EQ(pe.sectionHeaderCount, 5u);
    EXPECT_STREQ(pe.sections[0].name.c_str(), ".debug_info");
    EXPECT_FALSE(pe.sections[1].name.hasText());
    EXPECT_STREQ(pe.sections[2].name.c_str(), ".longest");
    EXPECT_FALSE(pe.sections[3].name.hasText());
    EXPECT_FALSE(pe.sections[4].name.hasText());
    EXPECT_EQ(pe.sections[1].address, 0x402000u);
}

TEST(PeHeaders, ProbeAndTruncatedSectionTable)
{
    // "PE\0\0" is all the probe needs; a section table that runs past the
    // end of the file is cut to the headers it holds.
    PeWriter w(false);
    w.build();
    w.put(0x86, 0xFFFF, 2);
    Bytes b = w.b;
    b.resize(w.sectionTable() + 40 * 3 + 10);
    ScratchFile f(b);
    BinaryFile probe(f.path());
    EXPECT_TRUE(isPeCoffFile(probe));
    PECoffFile pe(f.path());
    ASSERT_TRUE(pe.open());
    EXPECT_EQ(pe.fileHeader.sectionCount, 0xFFFF);
    EXPECT_EQ(pe.sectionHeaderCount, 3u);
    pe.loadSegments();
    pe.buildFileMap();
    EXPECT_EQ(pe.segments.count(), 0);

    // A bare i386 object: its COFF header is at 0 and it has no DOS header.
    Bytes object = { 0x4C, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    object.resize(100);
    object[20] = '.';
    object[21] = 't';
    object[56] = 0x20;   // data pointer 0x20
    object[36] = 0x20;   // raw size
    object[59] = 0x60;   // code, executable, readable
    ScratchFile o(object);
    PECoffFile obj(o.path());
    ASSERT_TRUE(obj.open());
    EXPECT_TRUE(obj.bareObject);
    EXPECT_STREQ(obj.cpuName(), "x86");
    obj.loadSegments();
    ASSERT_EQ(obj.segments.count(), 1);
    EXPECT_STREQ(obj.segments.at(0)->name.c_str(), ".t");
    obj.buildFileMap();
    EXPECT_EQ(areaNamed(obj, "MSDOS Header"), nullptr);
    EXPECT_EQ(areaNamed(obj, "COFF Header")->fileOffset, 0u);
}

// An image with a code section at RVA 0x1000 (file 0x400) and a data
// section at RVA 0x2000 (file 0x600, 0x400 bytes) for the tables.
static PeWriter tableImage(bool plus)
{
    PeWriter w(plus);
    w.sections.push_back({ ".text", 0x100, 0x1000, 0x200, 0x400, CodeFlags });
    w.sections.push_back({ ".idata", 0x400, 0x2000, 0x400, 0x600, DataFlags });
    return w;
}

static uint64_t fileOf(uint32_t rva) { return rva - 0x2000 + 0x600; }

TEST(PeImports, LibrariesSlotsOrdinalsAndNameAreas)
{
    for (bool plus : { false, true }) {
        SCOPED_TRACE(plus);
        PeWriter w = tableImage(plus);
        unsigned width = plus ? 8 : 4;
        w.dirs[1] = { 0x2000, 20 * 4 };
        // Descriptor 1: "ONE.dll", lookup table at 0x2100: by name, by
        // ordinal, by name, end.
        uint64_t d = fileOf(0x2000);
        w.put(d, 0x2100, 4);
        w.put(d + 12, 0x2080, 4);
        w.put(d + 16, 0x2200, 4);
        w.text(fileOf(0x2080), "ONE.dll");
        w.put(fileOf(0x2100), 0x2300, width);
        w.put(fileOf(0x2100) + width, 1ull << (8 * width - 1) | 7, width);
        w.put(fileOf(0x2100) + 2 * width, 0x2308, width);
        w.put(fileOf(0x2300), 5, 2);
        w.text(fileOf(0x2302), "Alpha");      // 2 + 6 = 8: no padding
        w.put(fileOf(0x2308), 6, 2);
        w.text(fileOf(0x230A), "Beta@x");
        // Descriptor 2: "TWO.dll" without a lookup table.
        w.put(d + 20 + 12, 0x2088, 4);
        w.put(d + 20 + 16, 0x2280, 4);
        w.text(fileOf(0x2088), "TWO.dll");
        // Descriptor 3 ends the list (its IAT RVA is 0) though it names a library.
        w.put(d + 40 + 12, 0x20A0, 4);
        w.text(fileOf(0x20A0), "THREE.dll");
        ScratchFile f(w.build());
        PECoffFile *pe = openWritten(f);
        ASSERT_EQ(pe->libraries.count(), 2);
        EXPECT_STREQ(pe->libraries.at(0)->c_str(), "ONE.dll");
        EXPECT_STREQ(pe->libraries.at(1)->c_str(), "TWO.dll");
        pe->buildFileMap();

        Variable *alpha = pe->symbols.findVariable("__imp__Alpha");
        Variable *beta = pe->symbols.findVariable("__imp__Beta@x");
        ASSERT_NE(alpha, nullptr);
        ASSERT_NE(beta, nullptr);
        EXPECT_EQ(alpha->location.address.value(), 0x402200u);
        // The ordinal import in between still takes its slot.
        EXPECT_EQ(beta->location.address.value(), 0x402200u + 2 * width);
        EXPECT_EQ(beta->locations.at(0)->location->size, width);

        // Names and hint/name entries: "ONE.dll" and "TWO.dll" join (8 bytes
        // each), the two entries join (8 and 10 bytes, the second grown to 12).
        std::vector<std::pair<uint32_t, uint32_t>> areas;
        for (int i = 0; i < pe->fileMap.count(); i++) {
            const Section *s = pe->fileMap.at(i);
            if (s->name.equals("Import Data (Hints, Strings)")) {
                areas.emplace_back(s->fileOffset, s->size);
                EXPECT_EQ(s->flags, (uint32_t)(SectFileOnly | SectRead | SectWrite));
            }
        }
        std::vector<std::pair<uint32_t, uint32_t>> want = {
            { (uint32_t)fileOf(0x2080), 16 }, { (uint32_t)fileOf(0x2300), 8 + 12 } };
        EXPECT_EQ(areas, want);
        delete pe;
    }
}

TEST(PeImports, HostileDescriptorsStayWithinTheDirectoryAndTheFile)
{
    // Every descriptor names one lookup table that runs to the end of the
    // file; the directory claims 4 GiB. The walk ends with the file.
    PeWriter w = tableImage(false);
    w.dirs[1] = { 0x2000, 0xFFFFFFF0 };
    for (int i = 0; i < 40; i++) {
        uint64_t d = fileOf(0x2000) + 20 * i;
        w.put(d, 0x2340, 4);
        w.put(d + 12, 0x2330, 4);
        w.put(d + 16, 0x2340, 4);
    }
    w.text(fileOf(0x2330), "X.dll");
    for (uint32_t r = 0x2340; r < 0x2400; r += 4)
        w.put(fileOf(r), 0x2320, 4);
    w.text(fileOf(0x2322), "f");
    ScratchFile f(w.build());
    PECoffFile *pe = openWritten(f);
    EXPECT_EQ(pe->libraries.count(), 40);
    pe->buildFileMap();
    EXPECT_NE(pe->symbols.findVariable("__imp__f"), nullptr);
    delete pe;
}

TEST(PeExports, TablesStringsAndForwarders)
{
    PeWriter w = tableImage(false);
    w.dirs[0] = { 0x2000, 0x100 };
    uint64_t e = fileOf(0x2000);
    w.put(e + 12, 0x2080, 4);           // library name
    w.put(e + 20, 3, 4);                // address table entries
    w.put(e + 24, 2, 4);                // name pointers
    w.put(e + 28, 0x2040, 4);
    w.put(e + 32, 0x2050, 4);
    w.put(e + 36, 0x2058, 4);
    w.put(fileOf(0x2040), 0x1000, 4);
    w.put(fileOf(0x2044), 0x20A0, 4);   // a forwarder into the directory
    w.put(fileOf(0x2048), 0x1010, 4);
    w.put(fileOf(0x2050), 0x2090, 4);
    w.put(fileOf(0x2054), 0x2094, 4);
    w.text(fileOf(0x2080), "LIB.dll");
    w.text(fileOf(0x2090), "one");
    w.text(fileOf(0x2094), "two");
    w.text(fileOf(0x20A0), "K.other");
    ScratchFile f(w.build());
    PECoffFile *pe = openWritten(f);
    pe->buildFileMap();
    const Section *eat = areaNamed(*pe, "Export Address Table");
    ASSERT_NE(eat, nullptr);
    EXPECT_EQ(eat->size, 12u);
    EXPECT_EQ(areaNamed(*pe, "Export Ordinal Table")->size, 4u);
    EXPECT_EQ(areaNamed(*pe, "Export Name Pointers")->size, 8u);
    // "LIB.dll" (8), then "one" and "two" (4 + 4) join; "K.other" (8) alone.
    std::vector<std::pair<uint32_t, uint32_t>> strings;
    for (int i = 0; i < pe->fileMap.count(); i++)
        if (pe->fileMap.at(i)->name.equals("Export Data Strings"))
            strings.emplace_back(pe->fileMap.at(i)->fileOffset, pe->fileMap.at(i)->size);
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        { (uint32_t)fileOf(0x2080), 8 }, { (uint32_t)fileOf(0x2090), 8 }, { (uint32_t)fileOf(0x20A0), 8 } };
    EXPECT_EQ(strings, want);
    // Exports make no labels.
    EXPECT_EQ(labelsOf(*pe).size(), 1u);
    delete pe;

    // Counts near 4 GiB are read only as far as the file and the section go.
    w.put(e + 20, 0xFFFFFFFF, 4);
    w.put(e + 24, 0xFFFFFFFF, 4);
    ScratchFile g(w.build());
    pe = openWritten(g);
    pe->buildFileMap();
    EXPECT_LE(areaNamed(*pe, "Export Address Table")->size, 0x400u);
    delete pe;
}

TEST(PeFileMap, AreasEntryLabelAndSymbols)
{
    PeWriter w = tableImage(false);
    w.entry = 0;
    w.sections.push_back({ ".bss", 0x80, 0x3000, 0, 0, DataFlags });
    // Certificate table: a file offset, not an RVA.
    w.dirs[4] = { 0x900, 0x40 };
    // Symbol table of 10 records, 4 of them auxiliary records.
    w.symbolOffset = 0xA00;
    w.symbolCount = 10;
    auto sym = [&](int i, const char *name, uint32_t value, uint16_t section, uint8_t cls, uint8_t aux) {
        uint64_t o = 0xA00 + 18 * i;
        for (int c = 0; c < 8 && name[c]; c++)
            w.put(o + c, (uint8_t)name[c], 1);
        w.put(o + 8, value, 4);
        w.put(o + 12, section, 2);
        w.put(o + 16, cls, 1);
        w.put(o + 17, aux, 1);
    };
    sym(0, ".text", 0, 1, 3, 1);
    sym(2, "_start", 0x10, 1, 2, 2);       // a label at 0x401010
    sym(5, "_data", 0x20, 2, 2, 0);        // no static symbol names .idata: no label
    sym(6, "_undef", 0, 0, 2, 1);
    sym(8, "_static", 0x30, 1, 3, 0);
    sym(9, "_far", 0x40, 9, 2, 0);         // section past the table
    w.build();
    w.put(0xA00 + 18 * 10, 4, 4);          // empty string table
    ScratchFile f(w.build());
    PECoffFile *pe = openWritten(f);
    pe->buildFileMap();

    std::multimap<uint64_t, std::string> want = { { 0x400000, "_entry_" }, { 0x401010, "_start" } };
    EXPECT_EQ(labelsOf(*pe), want);

    const Section *bss = areaNamed(*pe, ".bss");
    ASSERT_NE(bss, nullptr);
    EXPECT_EQ(bss->fileOffset, pe->fileSize);
    EXPECT_EQ(pe->sections[2].pointerToRawData, pe->fileSize);
    const Section *cert = areaNamed(*pe, "Certificate Table");
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->fileOffset, 0x900u);
    EXPECT_EQ(cert->address.value(), 0u);
    EXPECT_EQ(areaNamed(*pe, "COFF Symbol Table")->size, 180u);
    EXPECT_EQ(areaNamed(*pe, "COFF String Table")->fileOffset, 0xA00u + 180);
    EXPECT_STREQ(areaNamed(*pe, "COFF Header")->linkCommand.c_str(), "pe-dump -h");
    // The gap after the code section's 0x100 bytes lies in its segment.
    const Section *gap = pe->fileMap.at(0);
    for (int i = 0; i < pe->fileMap.count(); i++)
        if (pe->fileMap.at(i)->fileOffset == 0x500)
            gap = pe->fileMap.at(i);
    EXPECT_STREQ(gap->name.c_str(), " (undefined)");
    EXPECT_EQ(gap->flags, (uint32_t)(SectRead | SectExecute));
    EXPECT_EQ(gap->address.value(), 0x401100u);
    delete pe;
}

// The loader's view of the raw data: an unaligned pointer is read from the
// sector below it, the raw size grows to the file alignment and stops at the
// virtual size rounded up to the section alignment.
TEST(PeSections, RawDataAsTheLoaderMapsIt)
{
    struct Case { uint32_t fileAlign, sectAlign, rawPtr, rawSize, vsize, offset, size; };
    const Case cases[] = {
        { 0x200, 0x1000, 0x401, 0x1FF, 0x1FF, 0x400, 0x200 },
        { 0x200, 0x1000, 0x001, 0x200, 0x200, 0x000, 0x200 },
        { 0x1000, 0x1000, 0x1200, 0x1000, 0x1000, 0x1200, 0x1000 },   // a sector, not the alignment
        { 0x20, 0x20, 0x421, 0x30, 0x30, 0x420, 0x40 },               // low alignment
        { 0, 0, 0x401, 0x1FF, 0x1FF, 0x401, 0x1FF },                  // no alignment given
        { 0x200, 0x1000, 0x400, 0x3000, 0x10, 0x400, 0x1000 },        // virtual size smaller
        { 0x200, 0x1000, 0x400, 0x200, 0x0, 0x400, 0x200 },
        { 0x200, 0x1000, 0x400, 0x100, 0x900, 0x400, 0x200 },        // a zero-filled rest
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rawPtr);
        PeWriter w(true);
        w.machine = 0x8664;
        w.fileAlignment = c.fileAlign;
        w.sectionAlignment = c.sectAlign;
        w.sections.push_back({ ".text", c.vsize, 0x1000, c.rawSize, c.rawPtr, CodeFlags });
        ScratchFile f(w.build());
        PECoffFile *pe = openWritten(f);
        ASSERT_EQ(pe->segments.count(), c.vsize > c.size ? 2 : 1);
        EXPECT_EQ(pe->segments.at(0)->fileOffset, c.offset);
        EXPECT_EQ(pe->segments.at(0)->size, c.size);
        if (c.vsize > c.size) {
            const Section *rest = pe->segments.at(1);
            EXPECT_EQ(rest->address.value(), 0x401000u + c.size);
            EXPECT_EQ(rest->size, c.vsize - c.size);
            EXPECT_EQ(rest->flags, (uint32_t)(SectRead | SectExecute | SectZeroFill));
        }
        pe->buildFileMap();
        if (const Section *area = areaNamed(*pe, ".text")) {
            EXPECT_EQ(area->fileOffset, c.offset);
        }
        EXPECT_EQ(areaNamed(*pe, ".text") != nullptr, c.vsize != 0);
        EXPECT_EQ(pe->sections[0].pointerToRawData, c.rawPtr);   // the header keeps its value
        delete pe;
    }
}

// A PE32+ image whose code pointer is one byte past its sector: the analysis
// reads the code where the loader does, and the entry keeps the name of the
// symbol the file gives it.
TEST(PeSections, UnalignedCodeIsAnalysedWhereTheLoaderReadsIt)
{
    PeWriter w(true);
    w.machine = 0x8664;
    w.fileAlignment = 0x200;
    w.sectionAlignment = 0x1000;
    w.sections.push_back({ ".text", 0x10, 0x1000, 0x200, 0x401, CodeFlags });
    // start: call 1006; ret; 1006: mov eax, 1; ret
    const uint8_t code[] = { 0xE8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3 };
    for (size_t i = 0; i < sizeof code; i++)
        w.put(0x400 + i, code[i], 1);
    // One static symbol for the section and the external "start" at the entry.
    w.symbolOffset = 0x600;
    w.symbolCount = 2;
    w.text(0x600, ".text");
    w.put(0x600 + 12, 1, 2);
    w.put(0x600 + 16, 3, 1);
    w.text(0x612, "start");
    w.put(0x612 + 12, 1, 2);
    w.put(0x612 + 16, 2, 1);
    w.put(0x624, 4, 4);
    ScratchFile f(w.build());

    AnalyzedFile a(f.path());
    ASSERT_TRUE(a.opened);
    EXPECT_STREQ(a.binary->modelName(), "64");
    std::map<uint64_t, std::string> procs = a.procedures();
    EXPECT_EQ(procs.count(0x401000), 1u);
    EXPECT_EQ(procs.count(0x401006), 1u) << "the call at the entry was not decoded";
    EXPECT_EQ(a.labelAt(0x401000), "start");
}
