/*
 * Checks the ELF loader against two kinds of input: small images composed through ElfWriter, with
 * the expected values written in the tests, and prebuilt fixtures, compared with what readelf, nm
 * and objdump print. The usual path is open, loadSegments, sortSegments and buildFileMap, in that
 * order, after which a test inspects segments, labels, import variables or the file map. Tests
 * that depend on the order in which segments were built leave the sort out. Small text helpers
 * turn tool output into words, numbers and bare names for the expected tables.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "core/database/Function.h"
#include "formats/ELFFile.h"
#include "tests/formats/FormatTestKit.h"

// The PF_ bits follow the file format, where execute is 1 and read is 4. The loader's own segment
// flags run the other way, read 1, write 2 and execute 4, so PF_R | PF_W, which is 6 in the file,
// is expected as 3 below.
enum { PT_LOAD = 1, PT_DYNAMIC = 2, PT_NOTE = 4, PF_X = 1, PF_W = 2, PF_R = 4 };
enum { SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9, SHT_DYNSYM = 11 };
enum { SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXEC = 4 };
enum { STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4, STT_TLS = 6, STT_GNU_IFUNC = 10 };

static Address at(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

// Null means that no label sits at exactly this address; an address in the middle of something
// labelled does not count. The cast relies on the entries of this table holding Symbol objects.
static Symbol *symbolAt(ELFFile &f, uint64_t v)
{
    AddrLocation *e = f.symbols.labelAt(at(v));
    return e ? static_cast<Symbol *>(e->value) : nullptr;
}

// Opens an image the way the project's analysis does.
struct LoadedElf {
    // Must stay declared before elf: members are built in declaration order, and elf takes its
    // path from this one. Destruction runs in reverse, so the reader goes before the file it
    // reads.
    ScratchFile file;
    ELFFile elf;
    explicit LoadedElf(const Bytes &bytes) : file(bytes), elf(file.path())
    {
        // A constructor cannot use the ASSERT_ macros, which return from the function on failure.
        // After a failed open the calls below therefore still run, and the test goes on with the
        // failure recorded.
        EXPECT_TRUE(elf.open());
        elf.loadSegments();
        elf.sortSegments();
        elf.buildFileMap();
    }
};

TEST(ELFFile, NamesComeFromClassEncodingAndMachine)
{
    // Machine 8 appears in both byte orders because the order alone separates MIPS from MIPSLE.
    // The last row has a machine without a name: the loader must still open the file and answer
    // "unknown".
    struct Case { bool wide, big; uint16_t machine; const char *cpu, *model; } cases[] = {
        { true, false, 62, "x86_64", "64" },
        { false, false, 3, "x86", "32" },
        { false, true, 8, "MIPS", "32" },
        { false, false, 8, "MIPSLE", "32" },
        { true, true, 10, "MIPS", "64" },
        { false, true, 20, "PowerPC", "32" },
        { false, false, 40, "ARM", "32" },
        { false, false, 63, "unknown", "32" },
    };
    for (const Case &c : cases) {
        ElfWriter w(c.wide, c.big, c.machine);
        LoadedElf l(w.build());
        EXPECT_STREQ(l.elf.cpuName(), c.cpu) << c.machine;
        EXPECT_STREQ(l.elf.modelName(), c.model);
        EXPECT_STREQ(l.elf.formatName(), "ELF");
        // The format string stays "ELF32" even in the two 64-bit rows, so it cannot be used to
        // tell the class; modelName is what differs.
        EXPECT_STREQ(l.elf.format.c_str(), "ELF32");
    }
}

TEST(ELFFile, SegmentsFromProgramHeadersAndUncoveredSections)
{
    ElfWriter w(false, false, 3);
    // The file holds 0x100 bytes and memory 0x180, so this one header yields two segments: 0x100
    // bytes at 0x9000, and a tail of 0x80 bytes at 0x9100 with file offset 0x200. The tail's flags
    // are 3 | 32 = 35.
    w.program(PT_LOAD, PF_R | PF_W, 0x100, 0x9000, 0x100, 0x180);
    // A header without permission flags is still listed, but its address is reported as 0 and not
    // as the 0x9300 written here.
    w.program(PT_NOTE, 0, 0x300, 0x9300, 0x20, 0x20);
    // Offsets 0x100 to 0x1FF lie wholly inside the first segment, so .data adds none of its own.
    // The same holds for .bss and the tail segment.
    w.section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x9000, 0x100, 0x100);
    w.section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x9100, 0x200, 0x80);
    // Offset 0x340 is in no program header, so this section becomes a segment under its own name,
    // with flags 1 | 4 = 5. The .comment section is uncovered too, but lacks SHF_ALLOC and is left
    // out.
    w.section(".extra", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0xA000, 0x340, 0x40);
    w.section(".comment", SHT_PROGBITS, 0, 0, 0x380, 0x10);
    // Writing one byte at the end stretches the image to at least 0x400 bytes, so that the ranges
    // named above lie within the file.
    w.put(0x3FF, 0, 1);
    // LoadedElf is not used here because it sorts the segments and builds the file map at once.
    // The expected list is in build order, and the segment checks come before the map.
    ScratchFile file(w.build());
    ELFFile elf(file.path());
    ASSERT_TRUE(elf.open());
    elf.loadSegments();

    struct Seg { const char *name; uint32_t offset, size, flags; uint64_t address; } expected[] = {
        { "PT_LOAD", 0x100, 0x100, 3, 0x9000 },
        { "PT_LOAD", 0x200, 0x80, 35, 0x9100 },
        { "PT_NOTE", 0x300, 0x20, 0, 0 },
        { ".extra", 0x340, 0x40, 5, 0xA000 },
    };
    // Fatal on purpose: the loop below indexes four segments and would read past a shorter list.
    ASSERT_EQ(elf.segments.count(), 4);
    for (int i = 0; i < 4; i++) {
        Section *s = elf.segments.at(i);
        EXPECT_STREQ(s->name.c_str(), expected[i].name) << i;
        EXPECT_EQ(s->fileOffset, expected[i].offset) << i;
        EXPECT_EQ(s->size, expected[i].size) << i;
        EXPECT_EQ(s->flags, expected[i].flags) << i;
        EXPECT_EQ(s->address.value(), expected[i].address) << i;
    }

    // The file map shows .bss at its file offset; its recorded offset then
    // reads as "none" for the dump.
    elf.buildFileMap();
    // Index 2 is .bss, since index 0 is the null section and .data is 1. The check has to follow
    // buildFileMap, because that call is what replaces the offset 0x200.
    EXPECT_EQ(elf.sectionHeaders[2].offset, 0xFFFFFFFFu);
    EXPECT_TRUE(elf.fileMap.findByOffset(0)->name.equals("ELF Header"));
    EXPECT_TRUE(elf.fileMap.findByOffset(0)->linkCommand.equals("elf-dump -h"));
}

// A file with a static and a dynamic symbol table of every kind of entry the
// loader tells apart; the dynamic table has no hash table and no DT_SYMENT.
static Bytes symbolFile(bool wide)
{
    ElfWriter w(wide, false, wide ? 62 : 3);
    const uint64_t base = 0x8048000;
    // No symbol is written for this address, so the label found there can only come from the
    // header's entry point. The loader names it "_entry_".
    w.entry = base + 0x360;
    // File offset 0 maps to base, which makes each address in this image simply base plus its file
    // offset. The image has no real code: symbol values such as base + 0x200 fall on the bytes of
    // the tables.
    w.program(PT_LOAD, PF_R | PF_X, 0, base, 0x800, 0x800);
    w.program(PT_DYNAMIC, PF_R | PF_W, 0x700, base + 0x700, 0x40, 0x40);
    const unsigned n = w.symbolSize();
    // The name numbers in the table below are positions counted in this text, so a string put in
    // the middle shifts all later ones. For example, main starts at 1 and takes five bytes with
    // its terminator, so the next name starts at 6. A string starting with an octal digit would
    // merge with the "\0" before it.
    const char strtab[] = "\0main\0printf@@GLIBC_2.0\0old@VER\0alias\0file.c\0gcc2_compiled.\0"
                          "sect\0zero\0data\0_ZN3foo3barEv\0memset\0tls\0";
    struct { uint32_t name; uint64_t value; uint8_t info; } statics[] = {
        { 0, 0, 0 },
        { 1, base + 0x200, STT_FUNC },           // main
        { 6, base + 0x300, STT_FUNC },           // printf@@GLIBC_2.0
        { 24, base + 0x310, STT_OBJECT },        // old@VER
        { 32, base + 0x200, STT_FUNC },          // alias: main was first
        { 38, 0, STT_FILE },                     // file.c
        { 45, base + 0x320, STT_FUNC },          // gcc2_compiled.
        { 60, base + 0x330, STT_SECTION },       // sect
        { 65, 0, STT_FUNC },                     // zero
        { 70, base + 0x340, STT_OBJECT },        // data
        { 75, base + 0x370, STT_FUNC },          // _ZN3foo3barEv
        { 89, base + 0x380, STT_GNU_IFUNC },     // memset, at its resolver
        { 96, 8, STT_TLS },                      // tls: an offset, not an address
    };
    const int count = sizeof statics / sizeof statics[0];
    // The strings follow the symbols directly, so their place depends on the class. Thirteen
    // entries of 16 bytes put them at 0x1D0, thirteen of 24 bytes at 0x238; both end well before
    // the dynamic table at 0x500.
    uint64_t symtab = 0x100, strings = symtab + count * n;
    for (int i = 0; i < count; i++)
        w.symbol(symtab + i * n, statics[i].name, statics[i].value, statics[i].info);
    for (size_t i = 0; i < sizeof strtab; i++)
        w.put(strings + i, (uint8_t)strtab[i], 1);
    // Link 2 is the index of .strtab, which holds because sections are numbered in the order they
    // are added, starting after the null section. Likewise .dynsym becomes 3 and links to .dynstr
    // as 4; a section added in between breaks these numbers.
    w.section(".symtab", SHT_SYMTAB, 0, 0, symtab, count * n, 2, n);
    w.section(".strtab", SHT_STRTAB, 0, 0, strings, sizeof strtab);

    const char dynstr[] = "\0dynmain\0dynonly\0";
    uint64_t dynsym = 0x500, dynstrings = dynsym + 3 * n;
    // Entry 0 is left unwritten as the reserved null symbol. This entry shares its address with
    // main from the static table, whose name must win, so "dynmain" may not appear as a symbol at
    // all.
    w.symbol(dynsym + n, 1, base + 0x200, STT_FUNC);         // loses to main
    w.symbol(dynsym + 2 * n, 9, base + 0x350, STT_FUNC);     // dynonly
    for (size_t i = 0; i < sizeof dynstr; i++)
        w.put(dynstrings + i, (uint8_t)dynstr[i], 1);
    w.section(".dynsym", SHT_DYNSYM, SHF_ALLOC, base + dynsym, dynsym, 3 * n, 4, n);
    w.section(".dynstr", SHT_STRTAB, SHF_ALLOC, base + dynstrings, dynstrings, sizeof dynstr);
    w.dynamic(0x700, 6, base + dynsym);          // DT_SYMTAB
    // A dynamic entry is a tag and a value of one word each, so the second starts at 0x708 in a
    // 32-bit file and at 0x710 in a 64-bit one. Three entries fill at most 0x30 of the segment's
    // 0x40 bytes, and the unwritten rest ends the table with a null tag.
    w.dynamic(0x700 + 2 * (wide ? 8 : 4), 5, base + dynstrings);
    w.dynamic(0x700 + 4 * (wide ? 8 : 4), 10, sizeof dynstr);
    w.put(0x7FF, 0, 1);
    return w.build();
}

// The parameter is true for the 64-bit image and false for the 32-bit one; the expected labels are
// the same for both.
class SymbolLoading : public ::testing::TestWithParam<bool> {};

TEST_P(SymbolLoading, LabelsModulesAndTheirNames)
{
    const uint64_t base = 0x8048000;
    LoadedElf l(symbolFile(GetParam()));
    ELFFile &elf = l.elf;

    // The default version mark "@@" is cut from printf, while the single "@" of old@VER stays. The
    // mangled name comes out in the demangler's own spelling, including the blank before the
    // bracket. memset is not a procedure entry, since its address is that of the resolver which
    // picks the real function.
    struct Expect { uint64_t offset; const char *name; uint32_t flags; } labels[] = {
        { 0x200, "main", LabelProcEntry },
        { 0x300, "printf", LabelProcEntry },
        { 0x310, "old@VER", LabelData },
        { 0x340, "data", LabelData },
        { 0x350, "dynonly", LabelProcEntry },
        { 0x360, "_entry_", 0 },
        { 0x370, "foo::bar(void )", LabelProcEntry },
        { 0x380, "memset", LabelData | LabelIndirectFunction },
    };
    for (const Expect &e : labels) {
        Symbol *s = symbolAt(elf, base + e.offset);
        ASSERT_NE(s, nullptr) << e.name;
        EXPECT_STREQ(s->nameText(), e.name);
        EXPECT_EQ(static_cast<Label *>(s)->flags, e.flags) << e.name;
    }
    EXPECT_EQ(symbolAt(elf, base + 0x320), nullptr);     // gcc2_compiled.
    EXPECT_EQ(symbolAt(elf, base + 0x330), nullptr);     // section symbol
    EXPECT_EQ(symbolAt(elf, 8), nullptr);                // thread-local symbol
    // The total equals the table above, which also catches labels not asked for by address, such
    // as one made from the symbol "zero" with value 0.
    EXPECT_EQ(elf.symbols.addressTable()->count(), 8);
    SymbolList found;
    EXPECT_FALSE(elf.symbols.findSymbols("alias", found));
    EXPECT_FALSE(elf.symbols.findSymbols("dynmain", found));
    EXPECT_FALSE(elf.symbols.findSymbols("tls", found));

    // The STT_FILE symbol turns into a module and not a label, which is why "file.c" is missing
    // from the labels above.
    ASSERT_EQ(elf.symbols.modules.count(), 1);
    EXPECT_STREQ(elf.symbols.modules.at(0)->name.c_str(), "file.c");

    // The file map is searched by file offset. The link command must tell the two symbol tables
    // apart: -t for the static one at 0x100 and -ty for the dynamic one at 0x500.
    Section *symtab = elf.fileMap.findByOffset(0x100);
    ASSERT_NE(symtab, nullptr);
    EXPECT_STREQ(symtab->name.c_str(), ".symtab");
    EXPECT_STREQ(symtab->linkCommand.c_str(), "elf-dump -t 0x100");
    EXPECT_STREQ(elf.fileMap.findByOffset(0x500)->linkCommand.c_str(), "elf-dump -ty 0x500");

    // A second file map request changes nothing.
    int areas = elf.fileMap.count();
    elf.buildFileMap();
    EXPECT_EQ(elf.fileMap.count(), areas);
    EXPECT_EQ(elf.symbols.addressTable()->count(), 8);
}

INSTANTIATE_TEST_SUITE_P(Classes, SymbolLoading, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Elf64" : "Elf32"; });

TEST(ELFFile, GlobalPointerFromPltGotInsideASegment)
{
    // The segment covers 0x400000 to 0x41FFFF by its memory size, although only 0x200 bytes are in
    // the file. The first value lies inside, giving 0x410A30 + 0x7FF0 = 0x418A20. The second lies
    // outside, so no global pointer may be reported and its value stays 0.
    struct Case { uint64_t pltgot; bool known; } cases[] = { { 0x410A30, true }, { 0x900000, false } };
    for (const Case &c : cases) {
        ElfWriter w(false, true, 8);
        w.program(PT_LOAD, PF_R | PF_W | PF_X, 0, 0x400000, 0x200, 0x20000);
        w.program(PT_DYNAMIC, PF_R, 0x100, 0x400100, 0x20, 0x20);
        // Tag 3 is DT_PLTGOT. It is the one entry written; the zero bytes after it end the table.
        w.dynamic(0x100, 3, c.pltgot);
        w.put(0x1FF, 0, 1);
        LoadedElf l(w.build());
        EXPECT_STREQ(l.elf.cpuName(), "MIPS");
        EXPECT_EQ(l.elf.hasGlobalPointer, c.known);
        EXPECT_EQ(l.elf.globalPointer.value(), c.known ? c.pltgot + 0x7FF0 : 0);
    }
}

TEST(ELFFile, ImportVariablesFromRelocations)
{
    ElfWriter w(false, false, 3);
    w.program(PT_LOAD, PF_R | PF_W, 0, 0x8048000, 0x400, 0x400);
    w.program(PT_DYNAMIC, PF_R | PF_W, 0x300, 0x8048300, 0x20, 0x20);
    const char dynstr[] = "\0printf\0puts\0";
    for (size_t i = 0; i < sizeof dynstr; i++)
        w.put(0x140 + i, (uint8_t)dynstr[i], 1);
    // The last argument is the section index 0, which marks the symbol as undefined and so as an
    // import. Names are offsets into dynstr: printf at 1 and, seven bytes later, puts at 8.
    w.symbol(0x110, 1, 0, STT_FUNC, 0);
    w.symbol(0x120, 8, 0, STT_FUNC, 0);
    int dynsym = w.section(".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x8048100, 0x100, 0x30, 2, 16);
    w.section(".dynstr", SHT_STRTAB, SHF_ALLOC, 0x8048140, 0x140, sizeof dynstr);
    // The arguments are the entry's file offset, the address of the slot, the symbol index and the
    // relocation type. The slots lie beyond the end of the loaded segment at 0x8048400, so an
    // import variable must not depend on its slot being mapped.
    w.relocation(0x200, 0x804A00C, 1, 7);
    w.relocation(0x208, 0x804A010, 2, 7);
    w.relocation(0x210, 0x804A014, 0, 8);                  // no symbol
    w.relocation(0x218, 0x804A018, 7, 7);                  // past the end of .dynsym
    // Symbol 7 would be read at 0x100 + 7 * 16 = 0x170, past the table's end at 0x130. A well
    // formed printf entry is placed there so that a missing bounds check would show up as a
    // variable at 0x804A018.
    w.symbol(0x170, 1, 0, STT_FUNC, 0);                    // what lies there
    w.section(".rel.plt", SHT_REL, SHF_ALLOC, 0x8048200, 0x200, 0x20, dynsym, 8);
    w.relocation(0x240, 0x804A100, 1, 7);
    // The link 99 is far beyond the section count, so there is no symbol table to take names from.
    // The whole section must be passed over, leaving 0x804A100 without a variable.
    w.section(".rel.bad", SHT_REL, SHF_ALLOC, 0x8048240, 0x240, 0x8, 99, 8);
    // RELA entries carry an addend; only the relocations the loader reads
    // name slots, not an object file's relocations of its code.
    w.relocation(0x260, 0x804A020, 1, 7);
    w.relocation(0x270, 0x804A024, 2, 7);
    // An entry here is 12 bytes: the 8 bytes written above and an addend that is left zero.
    // Stepping by 8 would misread such a table as soon as it had a second entry.
    w.section(".rela.plt", SHT_RELA, SHF_ALLOC, 0x8048260, 0x260, 0xC, dynsym, 12);
    // This section and .rel.text differ from the ones that are read both in name and in lacking
    // SHF_ALLOC. The test does not show which of the two decides.
    w.section(".rela.text", SHT_RELA, 0, 0, 0x270, 0xC, dynsym, 12);
    w.relocation(0x280, 0x804A028, 1, 7);
    w.section(".rel.text", SHT_REL, 0, 0, 0x280, 0x8, dynsym, 8);
    w.dynamic(0x300, 6, 0x8048100);
    w.dynamic(0x308, 5, 0x8048140);
    w.dynamic(0x310, 10, sizeof dynstr);
    w.put(0x3FF, 0, 1);
    LoadedElf l(w.build());

    struct Import { const char *name; uint64_t address; } imports[] = {
        { "__imp__printf", 0x804A00C }, { "__imp__puts", 0x804A010 }, { "__imp__printf", 0x804A020 } };
    // Lookup goes by address because names repeat: printf has one slot from .rel.plt and another
    // from .rela.plt, and each gets its own variable.
    for (const Import &i : imports) {
        Variable *v = l.elf.symbols.findVariableAt(at(i.address));
        ASSERT_NE(v, nullptr) << i.name;
        EXPECT_STREQ(v->nameText(), i.name);
        EXPECT_EQ(v->kind, SymVariable);
        EXPECT_EQ(v->location.address.value(), i.address);
        // Fatal, because the single location is read right after. It covers the slot with 4 bytes,
        // one 32-bit pointer, and carries no narrower range than start 0 with length -1.
        ASSERT_EQ(v->locations.count(), 1);
        VariableLocation *vl = v->locations.at(0);
        EXPECT_EQ(vl->location->kind, LocAddress);
        EXPECT_EQ(vl->location->size, 4);
        EXPECT_EQ(vl->location->address.value(), i.address);
        EXPECT_EQ(vl->start.value(), 0u);
        EXPECT_EQ(vl->length, -1);
    }
    EXPECT_EQ(l.elf.symbols.findVariableAt(at(0x804A024)), nullptr);
    EXPECT_EQ(l.elf.symbols.findVariableAt(at(0x804A028)), nullptr);
    EXPECT_EQ(l.elf.symbols.findVariableAt(at(0x804A014)), nullptr);
    EXPECT_EQ(l.elf.symbols.findVariableAt(at(0x804A018)), nullptr);
    EXPECT_EQ(l.elf.symbols.findVariableAt(at(0x804A100)), nullptr);
}

// Counts, sizes and entry sizes a hostile file may hold: each is cut to what
// the file holds, and a zero step never stalls a walk.
TEST(ELFFile, HostileCountsAndSizesAreCutToTheFile)
{
    ElfWriter w(false, false, 3);
    w.program(PT_LOAD, PF_R | PF_W | PF_X, 0, 0x1000, 0x400, 0x400);
    w.program(PT_DYNAMIC, PF_R, 0x300, 0x1300, 0xFFFFFFF0, 0x20);
    w.section(".symtab", SHT_SYMTAB, 0, 0, 0x100, 0xFFFFFFF0, 2, 16);
    w.section(".strtab", SHT_STRTAB, 0, 0, 0x200, 0xFFFFFFFF);
    // The size runs far past the file and the entry size is 0, so a walk that advances by the
    // stored entry size would never move on from the first pointer.
    w.section(".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x1280, 0x280, 0x7FFFFFFF, 0, 0);
    w.section(".rel.dyn", SHT_REL, SHF_ALLOC, 0x1240, 0x240, 0x7FFFFFFF, 1, 0);
    w.put(0x280, 0x1010, 4);                              // a code pointer in the GOT
    w.dynamic(0x300, 11, 0);                              // DT_SYMENT 0
    // The hash table at 0x1380 is file offset 0x380. Its second word, at 0x384, is the chain
    // count, which equals the number of dynamic symbols; it is set to all ones below.
    w.dynamic(0x308, 4, 0x1380);                          // DT_HASH
    w.dynamic(0x310, 6, 0x1100);
    w.dynamic(0x318, 5, 0x1200);
    w.dynamic(0x320, 10, 0xFFFFFFFF);
    w.put(0x384, 0xFFFFFFFF, 4);                          // nchain
    w.put(0x3FF, 0, 1);
    Bytes bytes = w.build();
    // The two count bytes are patched after build, so the image itself still has just two program
    // headers. The load must not read 65535 headers of 32 bytes, about 2 MB, from this small file.
    bytes[44] = 0xFF;                                     // e_phnum 0xFFFF
    bytes[45] = 0xFF;
    // Getting past this line is a check in itself, since a walk that never advances would hang
    // here.
    LoadedElf l(bytes);
    ELFFile &elf = l.elf;

    EXPECT_LE(elf.programHeaderCount * 32, elf.fileSize);
    // Cutting the count may not go too far either: the two real headers have to survive.
    EXPECT_GE(elf.programHeaderCount, 2u);
    EXPECT_LE(elf.staticSymbols.stringSize, elf.fileSize);
    EXPECT_LE(elf.dynamicSymbols.stringSize, elf.fileSize);
    // The stored DT_SYMENT of 0 is not used; the size falls back to 16, that of a 32-bit symbol.
    EXPECT_EQ(elf.symbolEntrySize, 16u);
}

// ---- The fixtures against binutils -------------------------------------

static std::vector<std::string> words(const std::string &line)
{
    // Splits at runs of whitespace of any length. A blank line gives an empty list, so callers
    // must check the size before they index.
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

// Accepts digits with or without "0x" and stops at the first character that is not a hex digit.
// Text without any digits throws, which fails the test instead of yielding a false 0.
static uint64_t hex(const std::string &s) { return std::stoull(s, nullptr, 16); }

// The mark decides how much is cut. With "@@", printf@@GLIBC_2.0 becomes printf and old@VER stays
// as it is; with "@" both lose their version.
static std::string cutVersion(const std::string &name, const char *mark)
{
    size_t p = name.find(mark);
    return p == std::string::npos ? name : name.substr(0, p);
}

class ElfFixture : public ::testing::TestWithParam<const char *> {
protected:
    // The loading is done here and not in a constructor so that ASSERT_TRUE can be used; after a
    // fatal failure in SetUp the test body is skipped.
    void SetUp() override
    {
        path = fixtureFile(GetParam());
        file = new ELFFile(path.c_str());
        ASSERT_TRUE(file->open());
        file->loadSegments();
        file->sortSegments();
        file->buildFileMap();
    }
    // Runs even when SetUp failed half way. The pointer starts as null, and deleting null does
    // nothing.
    void TearDown() override { delete file; }
    std::vector<std::string> tool(const std::string &command)
    {
        return toolOutput(command + " '" + path + "' 2>/dev/null");
    }

    std::string path;
    ELFFile *file = nullptr;
};

TEST_P(ElfFixture, HeaderNamesMatchReadelf)
{
    std::map<std::string, std::string> h;
    for (const std::string &line : tool("readelf -h")) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Joining the words again with single blanks removes the indentation, so that keys such as
        // "Entry point address" can be looked up as written.
        std::vector<std::string> key = words(line.substr(0, colon));
        std::string k;
        for (const std::string &part : key)
            k += (k.empty() ? "" : " ") + part;
        h[k] = value;
    }
    bool big = h["Data"].find("big endian") != std::string::npos;
    std::map<std::string, std::string> cpus = {
        { "Intel 80386", "x86" }, { "Advanced Micro Devices X86-64", "x86_64" },
        { "MIPS R3000", big ? "MIPS" : "MIPSLE" } };
    // Checked with count before the lookup below, since operator[] would quietly add an empty name
    // for an unknown machine.
    ASSERT_TRUE(cpus.count(h["Machine"])) << h["Machine"];
    EXPECT_EQ(file->cpuName(), cpus[h["Machine"]]);
    EXPECT_STREQ(file->modelName(), h["Class"] == "ELF64" ? "64" : "32");
    EXPECT_STREQ(file->formatName(), "ELF");
    EXPECT_EQ(file->bigEndian != 0, big);
    Symbol *entry = symbolAt(*file, hex(h["Entry point address"]));
    ASSERT_NE(entry, nullptr);
}

TEST_P(ElfFixture, SegmentsMatchReadelfProgramHeaders)
{
    static const char *const types[] = { "NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB", "PHDR" };
    // The reader's list in the order it was built, before sorting.
    ELFFile unsorted(path.c_str());
    ASSERT_TRUE(unsorted.open());
    unsorted.loadSegments();
    // k walks the loader's list while the loop walks readelf's rows. It advances by one per header
    // and once more where a header also has a memory-only tail.
    int k = 0, headers = 0;
    bool inTable = false;
    for (const std::string &line : tool("readelf -lW")) {
        std::vector<std::string> w = words(line);
        if (!w.empty() && w[0] == "Type")
            inTable = true;
        else if (w.empty())
            inTable = false;
        // The order of the tests matters: a blank line has just cleared inTable, so w[0] is not
        // touched when w is empty. Lines starting with "[" are notes that readelf prints between
        // the rows.
        if (!inTable || w[0] == "Type" || w[0][0] == '[' || w.size() < 7)
            continue;
        headers++;
        std::string name = "unknown";
        for (int t = 0; t < 7; t++)
            if (w[0] == types[t])
                name = std::string("PT_") + types[t];
        uint64_t offset = hex(w[1]), vaddr = hex(w[2]), filesz = hex(w[4]), memsz = hex(w[5]);
        uint32_t flags = 0;
        // The flags may be split, as "R E" gives two words, so the loop takes all words from the
        // seventh up to the last, which is the alignment. "R E 0x1000" gives 1 | 4 = 5. Without
        // flags only the alignment is left and the result is 0.
        for (size_t i = 6; i + 1 < w.size(); i++)
            for (char c : w[i])
                flags |= c == 'R' ? 1 : c == 'W' ? 2 : c == 'E' ? 4 : 0;
        SCOPED_TRACE(line);
        ASSERT_LT(k, unsorted.segments.count());
        Section *s = unsorted.segments.at(k++);
        EXPECT_EQ(s->name.c_str(), name);
        EXPECT_EQ(s->fileOffset, offset);
        EXPECT_EQ(s->size, filesz);
        EXPECT_EQ(s->flags, flags);
        EXPECT_EQ(s->address.value(), flags ? vaddr : 0);
        if (flags && filesz < memsz) {
            ASSERT_LT(k, unsorted.segments.count());
            s = unsorted.segments.at(k++);
            EXPECT_EQ(s->fileOffset, offset + filesz);
            EXPECT_EQ(s->size, memsz - filesz);
            EXPECT_EQ(s->flags, flags | 32);
            EXPECT_EQ(s->address.value(), vaddr + filesz);
        }
    }
    // Guards against a changed readelf layout, where no row would match and the comparison above
    // would pass without checking anything.
    EXPECT_GT(headers, 3);

    // What follows are allocated sections whose first byte lies in a segment
    // that does not hold their last (.got.plt behind GNU_RELRO, for one).
    std::map<std::string, std::vector<uint64_t>> sections;
    for (const std::string &line : tool("readelf -SW")) {
        size_t b = line.find(']');
        if (line.find('[') == std::string::npos || b == std::string::npos)
            continue;
        // Splitting starts after "]" because the index is printed as "[ 1]" or "[10]", which would
        // give a different number of words. What follows is name, type, address, offset and size.
        std::vector<std::string> w = words(line.substr(b + 1));
        if (w.size() >= 6 && w[0] != "Name")
            sections[w[0]] = { hex(w[2]), hex(w[3]), hex(w[4]) };
    }
    for (; k < unsorted.segments.count(); k++) {
        Section *s = unsorted.segments.at(k);
        ASSERT_TRUE(sections.count(s->name.c_str())) << s->name.c_str();
        const std::vector<uint64_t> &sh = sections[s->name.c_str()];
        EXPECT_EQ(s->address.value(), sh[0]);
        EXPECT_EQ(s->fileOffset, sh[1]);
        EXPECT_EQ(s->size, sh[2]);
        Section *holder = nullptr;
        // Only segments before k are searched, as the section's own segment would hold it in any
        // case. Both first and last byte must be inside, so a segment that cuts the section in two
        // is no holder.
        for (int i = 0; i < k && !holder; i++)
            if (unsorted.segments.at(i)->containsOffset(s->fileOffset)
                && unsorted.segments.at(i)->containsOffset(s->fileOffset + s->size - 1))
                holder = unsorted.segments.at(i);
        EXPECT_TRUE(s->name.equals(".got.plt") || !holder) << s->name.c_str();
    }
}

TEST_P(ElfFixture, LabelsMatchNm)
{
    // Every name nm gives for an address, plus the undefined symbols that
    // still carry an address (that of their call stub, on MIPS). A
    // thread-local symbol's value is an offset, which names no address.
    std::set<std::pair<uint64_t, std::string>> threadLocal;
    std::vector<std::string> symbolLines = tool("readelf -sW");
    for (const std::string &line : symbolLines) {
        std::vector<std::string> w = words(line);
        // Columns are number, value, size, type, binding, visibility, section index and name. The
        // pair of value and name is kept, so that an ordinary symbol with the same number as a
        // thread-local offset is not dropped with it.
        if (w.size() >= 8 && w[3] == "TLS")
            threadLocal.insert({hex(w[1]), cutVersion(w[7], "@")});
    }
    std::map<uint64_t, std::set<std::string>> names;
    for (const std::string &line : tool("nm --defined-only")) {
        std::vector<std::string> w = words(line);
        // Only lines of three words carry an address. The name keeps a single "@", as the loader
        // does, while the thread-local lookup cuts there to match how that set was filled.
        if (w.size() == 3 && hex(w[0]) != 0 && !threadLocal.count({hex(w[0]), cutVersion(w[2], "@")}))
            names[hex(w[0])].insert(cutVersion(w[2], "@@"));
    }
    ASSERT_GT(names.size(), 15u);
    for (const std::string &line : symbolLines) {
        std::vector<std::string> w = words(line);
        if (w.size() >= 8 && w[0].back() == ':' && isdigit((unsigned char)w[0][0]) && hex(w[1]) != 0
            && w[3] != "SECTION" && w[3] != "FILE" && w[3] != "TLS") {
            // readelf adds the version of a dynamic symbol to its name.
            names[hex(w[1])].insert(w[7]);
            names[hex(w[1])].insert(cutVersion(w[7], "@"));
        }
    }
    // The import stubs, which objdump names "name@plt".
    for (const std::string &line : tool("objdump -d")) {
        std::vector<std::string> w = words(line);
        // A stub heading looks like "<printf@plt>:". Its 13 characters less the opening bracket
        // and the last six leave printf, hence the length of size minus 7.
        if (w.size() == 2 && w[1].size() > 7 && w[1].compare(w[1].size() - 6, 6, "@plt>:") == 0)
            names[hex(w[0])].insert(w[1].substr(1, w[1].size() - 7));
    }
    for (const auto &n : names) {
        Symbol *s = symbolAt(*file, n.first);
        ASSERT_NE(s, nullptr) << std::hex << n.first << " " << *n.second.begin();
        if (*s->nameText()) {
            EXPECT_TRUE(n.second.count(s->nameText())) << std::hex << n.first << " " << s->nameText();
        }
    }
    // And no label that the symbol tables do not explain.
    PagedAddrTable *table = file->symbols.addressTable();
    for (AddrLocation *e = table->first(); e; e = table->next(e)) {
        Symbol *s = static_cast<Symbol *>(e->value);
        const char *name = s->nameText();
        // Import variables and unnamed labels are passed over, and so is the entry label the
        // loader makes itself. For an address unknown to the tools the lookup adds an empty set,
        // so the check fails as it should.
        if (s->kind == SymLabel && *name && strcmp(name, "_entry_") != 0) {
            EXPECT_TRUE(names[e->address.value()].count(name)) << std::hex << e->address.value() << " " << name;
        }
    }
}

TEST_P(ElfFixture, ImportsMatchReadelfRelEntries)
{
    std::map<std::string, std::set<uint64_t>> expected;
    size_t entries = 0;
    bool rel = false;
    for (const std::string &line : tool("readelf -rW")) {
        std::vector<std::string> w = words(line);
        if (line.rfind("Relocation section", 0) == 0) {
            rel = line.find("'.rel") != std::string::npos;
            continue;
        }
        // Relocations without a symbol print fewer than five words and name no import, so they are
        // left out.
        if (!rel || w.size() < 5 || w[0] == "Offset")
            continue;
        // REL entries end with the symbol's name, RELA ones with "+ addend".
        const std::string &name = w[w.size() - 1 - (w[w.size() - 2] == "+" ? 2 : 0)];
        expected["__imp__" + cutVersion(name, "@")].insert(hex(w[0]));
        entries++;
    }
    // The undefined symbols of the MIPS GOT's global part, which no
    // relocation names.
    bool global = false;
    for (const std::string &line : tool("readelf -A")) {
        std::vector<std::string> w = words(line);
        global = global || line.find("Global entries:") != std::string::npos;
        if (global && w.size() == 7 && w[5] == "UND") {
            expected["__imp__" + w[6]].insert(hex(w[0]));
            entries++;
        }
    }
    // One name may have several slots. Each found variable has to sit at one of the listed
    // addresses, and the total must equal the number of rows, so a missing slot shows even when
    // its name is known.
    size_t found = 0;
    for (const auto &e : expected) {
        SymbolList list;
        ASSERT_TRUE(file->symbols.findSymbols(e.first.c_str(), list)) << e.first;
        for (int i = 0; i < list.count(); i++) {
            Variable *v = static_cast<Variable *>(list.at(i));
            EXPECT_TRUE(e.second.count(v->location.address.value())) << e.first;
            found++;
        }
    }
    EXPECT_EQ(found, entries);
    if (std::string(GetParam()) == "elf32_O0") {
        EXPECT_TRUE(expected.count("__imp__printf"));
    }
}

INSTANTIATE_TEST_SUITE_P(Binaries, ElfFixture,
                         ::testing::Values("elf32_O0", "elf32_O2", "elf32_static", "elf64", "elf_mips",
                                           "imports_x86", "imports_x64", "imports_x64_ibt", "imports_mips"));

TEST(ELFFixture, MipsGlobalPointerAndGotCodeLabels)
{
    std::string path = fixtureFile("elf_mips");
    ELFFile elf(path.c_str());
    ASSERT_TRUE(elf.open());
    elf.loadSegments();
    elf.sortSegments();
    elf.buildFileMap();
    uint64_t pltgot = 0;
    for (const std::string &line : toolOutput("readelf -dW '" + path + "'")) {
        std::vector<std::string> w = words(line);
        if (w.size() == 3 && w[1] == "(PLTGOT)")
            pltgot = hex(w[2]);
    }
    ASSERT_NE(pltgot, 0u);
    EXPECT_TRUE(elf.hasGlobalPointer);
    EXPECT_EQ(elf.globalPointer.value(), pltgot + 0x7FF0);

    // Every code address held in the GOT has a label, named or not: the
    // stubs and main. The start of the text segment, a page address of the
    // local entries, holds the file's headers: no label.
    uint64_t textStart = 0, textEnd = 0;
    for (const std::string &line : toolOutput("readelf -lW '" + path + "'")) {
        std::vector<std::string> w = words(line);
        if (w.size() >= 8 && w[0] == "LOAD" && w[7] == "E") {
            textStart = hex(w[2]);
            // The end uses the memory size column. The match on a separate "E" word works because
            // the flags of a readable, executable segment are printed as "R E".
            textEnd = textStart + hex(w[5]);
        }
    }
    int codePointers = 0;
    for (const std::string &line : toolOutput("readelf -x .got '" + path + "'")) {
        std::vector<std::string> w = words(line);
        if (w.size() < 2 || w[0].rfind("0x", 0) != 0)
            continue;
        // A dump row has the address, then at most four groups of eight digits, then the text
        // column. Each group is taken as a number directly, which fits a big-endian file, whose
        // bytes are dumped in the order of the digits.
        for (size_t i = 1; i < w.size() && i <= 4 && w[i].size() == 8; i++) {
            uint64_t v = hex(w[i]);
            if (v >= textStart + elf.headerEnd && v < textEnd) {
                codePointers++;
                EXPECT_NE(symbolAt(elf, v), nullptr) << std::hex << v;
            }
        }
    }
    EXPECT_GT(codePointers, 3);
    EXPECT_GT(elf.headerEnd, 52u);
    EXPECT_EQ(symbolAt(elf, textStart), nullptr);
}

// The import stubs of every CPU are procedures named after their imports, at
// the addresses the CPU's objdump names (its "name@plt" symbols, the linker's
// PowerPC stub symbols, the stub addresses of MIPS's undefined functions),
// and the calls of main reach them.
TEST(ELFFixture, ImportStubsAreNamedProcedures)
{
    struct Case { const char *fixture, *objdump; };
    const Case cases[] = {
        { "imports_x86", "objdump" },
        { "imports_x64", "objdump" },
        { "imports_x64_ibt", "objdump" },
        { "imports_arm", "arm-linux-gnueabi-objdump" },
        { "imports_ppc", "powerpc-linux-gnu-objdump" },
        { "imports_ppc_nopie", "powerpc-linux-gnu-objdump" },
        { "imports_mips", "mips-linux-gnu-objdump" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = fixtureFile(c.fixture);
        std::map<std::string, uint64_t> stubs;
        for (const std::string &line : toolOutput(std::string(c.objdump) + " -d '" + path + "'")) {
            std::vector<std::string> w = words(line);
            if (w.size() != 2 || w[1].size() < 4 || w[1][0] != '<' || w[1].back() != ':')
                continue;
            // Drops the leading "<" and the trailing ">:", so "<printf@plt>:" becomes printf@plt;
            // the version cut below then removes the rest.
            std::string label = w[1].substr(1, w[1].size() - 3);
            if (label.find("@plt") == std::string::npos && label.find(".plt_") == std::string::npos)
                continue;
            std::string name = cutVersion(label, "@");
            // Takes what follows the last dot, which strips the prefix of the PowerPC stub
            // symbols. Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole name
            // is kept.
            stubs[name.substr(name.rfind('.') + 1)] = hex(w[0]);
        }
        for (const std::string &line : toolOutput("readelf -sW --dyn-syms '" + path + "'")) {
            std::vector<std::string> w = words(line);
            if (w.size() >= 8 && w[3] == "FUNC" && w[6] == "UND" && hex(w[1]) != 0)
                stubs[cutVersion(w[7], "@")] = hex(w[1]);
        }
        AnalyzedFile a(path);
        ASSERT_TRUE(a.opened);
        for (const char *import : { "printf", "malloc", "strlen" }) {
            // Must precede the lookup below, which would otherwise insert address 0 for a stub the
            // tools did not list.
            ASSERT_TRUE(stubs.count(import)) << import;
            Proc *proc = a.binary->symbols.procedures.findByEntry(at(stubs[import]));
            ASSERT_NE(proc, nullptr) << import;
            EXPECT_STREQ(proc->nameText(), import);
            EXPECT_GT(proc->callers.count(), 0) << import;
        }
    }
}
