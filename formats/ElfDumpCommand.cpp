/*
 * Prints the structure of the active ELF binary as a page of text in which "@command@label@"
 * pieces are links to further commands. The command parses one option letter and an optional
 * number, has ELFFile read its headers, then lets an ElfDumper write the chosen table to the same
 * page. Tables are chosen by file offset: the header dump puts a section's offset into a link, and
 * following it brings that offset back to be matched to a section index. The file has one read
 * position shared by the dumps, so those that decode records seek first. The lookup tables at the
 * top supply the names printed beside raw numbers.
 */
#include "formats/ElfDumpCommand.h"

#include <cstring>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "commands/PageWriter.h"
#include "formats/ELFFile.h"

ELFDumpCommand elfDumpCommand;

// ---- Name tables ----

namespace {

// The value is the index into the table, so entries must stay in numeric order without gaps. A
// value past the end or a null entry gives "unknown", so callers can pass a raw field from a
// damaged file and still get printable text.
const char *nameIn(const char *const *table, size_t count, uint32_t value)
{
    return value < count && table[value] ? table[value] : "unknown";
}

// Takes the entry count from the array type, so adding a name to a table needs no separate count.
// It works only on real arrays, not on pointers to them.
template <size_t N> const char *nameIn(const char *const (&table)[N], uint32_t value)
{
    return nameIn(table, N, value);
}

// Values from the ELF format that the code below compares with type, machine and tag fields. They
// must match the file format, so they can't be renumbered.
enum { PT_DYNAMIC = 2, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4,
       SHT_REL = 9, SHT_DYNSYM = 11, EM_MIPS = 8, EM_MIPS_RS4_BE = 10, DT_PLTGOT = 3 };

// Table text fits this buffer, as the string dump reads it.
enum { ElfTextBuffer = 1023 };

}

const char *elfClassName(uint32_t value)
{
    static const char *const names[] = { "NONE", "CLASS32", "CLASS64" };
    return nameIn(names, value);
}

const char *elfDataName(uint32_t value)
{
    static const char *const names[] = { "NONE", "LSB", "MSB" };
    return nameIn(names, value);
}

const char *elfFileTypeName(uint32_t value)
{
    static const char *const names[] = { "ET_NONE", "ET_REL", "ET_EXEC", "ET_DYN", "ET_CORE" };
    return nameIn(names, value);
}

const char *elfMachineName(uint32_t value)
{
    // Machine numbers have gaps (5 is followed by 7, 20 by 62), so each name is stored with its
    // value and searched for instead of being indexed.
    static const struct {
        uint32_t value;
        const char *name;
    } names[] = {
        { 0, "EM_NONE" }, { 1, "EM_M32" }, { 2, "EM_SPARC" }, { 3, "EM_386" }, { 4, "EM_68K" },
        { 5, "EM_88K" }, { 7, "EM_860" }, { 8, "EM_MIPS" }, { 10, "EM_MIPS_RS4_BE" },
        { 15, "EM_PA_RISC" }, { 18, "EM_SPARC32PLUS" }, { 20, "EM_PPC" }, { 62, "EM_X86_64" },
    };
    for (const auto &n : names)
        if (n.value == value)
            return n.name;
    return "unknown";
}

const char *elfProgramTypeName(uint32_t value)
{
    static const char *const names[] = { "PT_NULL", "PT_LOAD", "PT_DYNAMIC", "PT_INTERP",
                                         "PT_NOTE", "PT_SHLIB", "PT_PHDR" };
    return nameIn(names, value);
}

const char *elfSectionTypeName(uint32_t value)
{
    static const char *const names[] = { "SHT_NULL", "SHT_PROGBITS", "SHT_SYMTAB", "SHT_STRTAB",
                                         "SHT_RELA", "SHT_HASH", "SHT_DYNAMIC", "SHT_NOTE",
                                         "SHT_NOBITS", "SHT_REL", "SHT_SHLIB", "SHT_DYNSYM" };
    return nameIn(names, value);
}

// The third column picks the link that dumpDynamic wraps around the value: a hex dump for an
// address, a disassembly for code, plain text for none. The table ends at the row whose name is
// null, not at tag 0, because DT_NULL is itself a real row with tag 0.
const DynamicTagName dynamicTagNames[] = {
    { 0, "DT_NULL", DynLinkNone },
    { 1, "DT_NEEDED", DynLinkNone },
    { 2, "DT_PLTRELSZ", DynLinkNone },
    { 3, "DT_PLTGOT", DynLinkAddress },
    { 4, "DT_HASH", DynLinkAddress },
    { 5, "DT_STRTAB", DynLinkAddress },
    { 6, "DT_SYMTAB", DynLinkAddress },
    { 7, "DT_RELA", DynLinkNone },
    { 8, "DT_RELASZ", DynLinkNone },
    { 9, "DT_RELAENT", DynLinkNone },
    { 10, "DT_STRSZ", DynLinkNone },
    { 11, "DT_SYMENT", DynLinkNone },
    { 12, "DT_INIT", DynLinkCode },
    { 13, "DT_FINI", DynLinkCode },
    { 14, "DT_SONAME", DynLinkNone },
    { 15, "DT_RPATH", DynLinkNone },
    { 16, "DT_SYMBOLIC", DynLinkNone },
    { 17, "DT_REL", DynLinkNone },
    { 18, "DT_RELSZ", DynLinkNone },
    { 19, "DT_RELENT", DynLinkNone },
    { 20, "DT_PLTREL", DynLinkNone },
    { 21, "DT_DEBUG", DynLinkNone },
    { 22, "DT_TEXTREL", DynLinkNone },
    { 23, "DT_JMPREL", DynLinkNone },
    { 24, "DT_BIND_NOW", DynLinkNone },
    { 25, "DT_INIT_ARRAY", DynLinkNone },
    { 26, "DT_FINI_ARRAY", DynLinkNone },
    { 27, "DT_INIT_ARRAYSZ", DynLinkNone },
    { 28, "DT_FINI_ARRAYSZ", DynLinkNone },
    { 29, "DT_RUNPATH", DynLinkNone },
    { 30, "DT_FLAGS", DynLinkNone },
    { 31, "DT_ENCODING", DynLinkNone },
    { 32, "DT_PREINIT_ARRAY", DynLinkNone },
    { 33, "DT_PREINIT_ARRAYSZ", DynLinkNone },
    { 0, nullptr, DynLinkNone },
};

// Tags from 0x70000000 upward are processor-specific in ELF, so the same number can mean something
// else on another machine. dumpDynamic therefore searches this table only for MIPS files, and only
// after the general one has no match.
const DynamicTagName mipsDynamicTagNames[] = {
    { 0x70000001, "DT_MIPS_RLD_VERSION", DynLinkNone },
    { 0x70000002, "DT_MIPS_TIME_STAMP", DynLinkNone },
    { 0x70000003, "DT_MIPS_ICHECKSUM", DynLinkNone },
    { 0x70000004, "DT_MIPS_IVERSION", DynLinkNone },
    { 0x70000005, "DT_MIPS_FLAGS", DynLinkNone },
    { 0x70000006, "DT_MIPS_BASE_ADDRESS", DynLinkAddress },
    { 0x70000007, "DT_MIPS_MSYM", DynLinkNone },
    { 0x70000008, "DT_MIPS_CONFLICT", DynLinkAddress },
    { 0x70000009, "DT_MIPS_LIBLIST", DynLinkAddress },
    { 0x7000000A, "DT_MIPS_LOCAL_GOTNO", DynLinkNone },
    { 0x7000000B, "DT_MIPS_CONFLICTNO", DynLinkNone },
    { 0x70000010, "DT_MIPS_LIBLISTNO", DynLinkNone },
    { 0x70000011, "DT_MIPS_SYMTABNO", DynLinkNone },
    { 0x70000012, "DT_MIPS_UNREFEXTNO", DynLinkNone },
    { 0x70000013, "DT_MIPS_GOTSYM", DynLinkNone },
    { 0x70000014, "DT_MIPS_HIPAGENO", DynLinkNone },
    { 0x70000016, "DT_MIPS_RLD_MAP", DynLinkAddress },
    { 0x70000017, "DT_MIPS_DELTA_CLASS", DynLinkNone },
    { 0x70000018, "DT_MIPS_DELTA_CLASS_NO", DynLinkNone },
    { 0x70000019, "DT_MIPS_DELTA_INSTANCE", DynLinkNone },
    { 0x7000001A, "DT_MIPS_DELTA_INSTANCE_NO", DynLinkNone },
    { 0x7000001B, "DT_MIPS_DELTA_RELOC", DynLinkNone },
    { 0x7000001C, "DT_MIPS_DELTA_RELOC_NO", DynLinkNone },
    { 0x7000001D, "DT_MIPS_DELTA_SYM", DynLinkNone },
    { 0x7000001E, "DT_MIPS_DELTA_SYM_NO", DynLinkNone },
    { 0x70000020, "DT_MIPS_DELTA_CLASSSYM", DynLinkNone },
    { 0x70000021, "DT_MIPS_DELTA_CLASSSYM_NO", DynLinkNone },
    { 0x70000022, "DT_MIPS_CXX_FLAGS", DynLinkNone },
    { 0x70000023, "DT_MIPS_PIXIE_INIT", DynLinkNone },
    { 0x70000024, "DT_MIPS_SYMBOL_LIB", DynLinkAddress },
    { 0x70000025, "DT_MIPS_LOCALPAGE_GOTIDX", DynLinkNone },
    { 0x70000026, "DT_MIPS_LOCAL_GOTIDX", DynLinkNone },
    { 0x70000027, "DT_MIPS_HIDDEN_GOTIDX", DynLinkNone },
    { 0x70000028, "DT_MIPS_PROTECTED_GOTIDX", DynLinkNone },
    { 0x70000029, "DT_MIPS_OPTIONS", DynLinkAddress },
    { 0x7000002A, "DT_MIPS_INTERFACE", DynLinkAddress },
    { 0x7000002B, "DT_MIPS_DYNSTR_ALIGN", DynLinkNone },
    { 0x7000002C, "DT_MIPS_INTERFACE_SIZE", DynLinkNone },
    { 0x7000002D, "DT_MIPS_RLD_TEXT_RESOLVE_ADDR", DynLinkNone },
    { 0x7000002E, "DT_MIPS_PERF_SUFFIX", DynLinkNone },
    { 0x7000002F, "DT_MIPS_COMPACT_SIZE", DynLinkNone },
    { 0x70000030, "DT_MIPS_GP_VALUE", DynLinkNone },
    { 0x70000031, "DT_MIPS_AUX_DYNAMIC", DynLinkAddress },
    { 0, nullptr, DynLinkNone },
};

// Linear search that stops at the null name, so a table passed in must end with such a row.
// Returns null for an unlisted tag; the caller must test for that before using the row.
const DynamicTagName *findDynamicTag(const DynamicTagName *table, uint32_t tag)
{
    for (; table->name; table++)
        if (table->tag == tag)
            return table;
    return nullptr;
}

// ---- The command ----

int ELFDumpCommand::execute(const char *args, CommandContext &context)
{
    // The return value is 0 when there is no active binary, the format is wrong or the option is
    // unknown. Other outcomes return 1, including those that only print a message such as "Not a
    // section offset."
    PageWriter page(context.output);
    page.beginPage();
    BinaryFile *binary = page.activeBinary(context);
    if (!binary)
        return 0;
    // Both tests are needed to go on: the cast proves the object has the ELFFile members used
    // below, and the format string must also say ELF32 or ELF64.
    ELFFile *elf = dynamic_cast<ELFFile *>(binary);
    if (!elf || !(binary->format.equals("ELF32") || binary->format.equals("ELF64"))) {
        page.wrongFormat("ELF", binary->format.c_str());
        return 0;
    }
    page.writeLine("@elf-dump -h@Section Headers@");
    // Without an option the page holds just the link to the header dump, and that counts as
    // success.
    if (!args || args[0] != '-')
        return 1;

    // Must run before any dump: the section and program tables, their counts and the symbol table
    // references used below are read from the ELFFile members.
    elf->readHeaders();
    ElfDumper dumper(*elf, page);
    char option = args[1];
    // For a lone "-" the option is the terminating NUL, so rest stays on that NUL instead of
    // stepping past the end of the string. The switch then falls to the unknown option case.
    const char *rest = option ? args + 2 : args + 1;
    // "-ty" selects the dynamic symbol table. The y must directly follow the t, which keeps it
    // from being taken as the start of a number.
    bool tableOfDynamic = option == 't' && *rest == 'y';
    const char *p = skipBlanks(rest);
    bool hasNumber = !tableOfDynamic && *p != 0;
    // Numbers are read as hexadecimal, as the links in the header dump write them. For "-t 0x1a0",
    // rest is " 0x1a0", p skips the blank and number becomes 0x1A0, the file offset of the wanted
    // section.
    uint64_t number = hasNumber ? (uint64_t)parseNumber(p, nullptr, 16) : 0;

    switch (option) {
    case 'h':
        dumper.dumpHeaders();
        return 1;
    case 'r':
        if (hasNumber) {
            int at = dumper.sectionAtOffset(number);
            if (at < 0)
                page.writeLine("Not a section offset.");
            else if (elf->sectionHeaders[at].link >= elf->sectionHeaderCount)
                page.writeLine("Bad link in section entry.");
            else
                dumper.dumpRelocations(elf->sectionHeaders[at]);
            page.endPage();
        } else if (elf->dynamicSymbols.stringSize != 0) {
            dumper.dumpStrings(elf->dynamicSymbols.stringOffset, elf->dynamicSymbols.stringSize);
            page.endPage();
        } else {
            page.writeLine("No string table.");
        }
        return 1;
    case 's':
        if (hasNumber) {
            int at = dumper.sectionAtOffset(number);
            if (at < 0)
                page.writeLine("Not a section offset.");
            else
                dumper.dumpStrings(elf->sectionHeaders[at].offset, elf->sectionHeaders[at].size);
            page.endPage();
        } else if (elf->staticSymbols.stringSize != 0) {
            dumper.dumpStrings(elf->staticSymbols.stringOffset, elf->staticSymbols.stringSize);
            page.endPage();
        } else {
            page.writeLine("No string table.");
        }
        return 1;
    case 't': {
        // ref supplies the default offset and is also passed on to readSymbol; an explicit number
        // replaces only the offset.
        const ElfSymbolTableRef &ref = tableOfDynamic ? elf->dynamicSymbols : elf->staticSymbols;
        uint64_t offset = hasNumber ? number : ref.symbolOffset;
        // Even the default table is looked up again by offset, because dumpSymbols needs the
        // section header for its size, entry size and link to the strings.
        int at = dumper.sectionAtOffset(offset);
        if (at < 0) {
            page.writeLine("Not a section offset.");
        } else if (elf->sectionHeaders[at].link == 0
                   || elf->sectionHeaders[at].link >= elf->sectionHeaderCount) {
            page.writeLine("Linked section is out of bounds.");
        } else {
            dumper.dumpSymbols(elf->sectionHeaders[at], ref);
            page.endPage();
        }
        return 1;
    }
    case 'y':
        if (*rest == 0) {
            dumper.dumpDynamic();
        } else if (*rest == 's') {
            if (elf->staticSymbols.symbolOffset == 0 || elf->staticSymbols.stringOffset == 0)
                page.writeLine("No symbol table.");
        }
        page.endPage();
        return 1;
    default:
        page.log("Unknown option");
        page.endPage();
        return 0;
    }
}

// ---- The dumps ----

const char *ElfDumper::hex(uint64_t value, char *buffer) const
{
    // Digits follow the file's class through the last argument. The result is used directly as a
    // %s argument; callers pass 20 bytes, which leaves room for the 16 digits of a 64-bit value
    // and a NUL.
    return BinaryFile::formatHex(value, buffer, !m_file.is32);
}

int ElfDumper::sectionAtOffset(uint64_t offset) const
{
    // The count is converted to int before the subtraction, so an empty table starts at -1 and
    // skips the loop. Searching from the end means that when sections share an offset, as an empty
    // section and its neighbour can, the one with the higher index is returned.
    for (int i = (int)m_file.sectionHeaderCount - 1; i >= 0; i--)
        if (m_file.sectionHeaders[i].offset == offset)
            return i;
    return -1;
}

// Looks through the PT_DYNAMIC segments in header order and stops at the first entry with this
// tag. On false, value is left untouched, so the caller's own default survives.
bool ElfDumper::findDynamicEntry(uint32_t tag, uint64_t &value)
{
    ELFFile &f = m_file;
    uint32_t word = f.is32 ? 4 : 8;
    for (uint32_t i = 0; i < f.programHeaderCount; i++) {
        const ElfProgramHeader &ph = f.programHeaders[i];
        if (ph.type != PT_DYNAMIC)
            continue;
        // The end is limited to the bytes present in the file, so an oversized filesz doesn't
        // extend the walk.
        uint64_t end = ph.offset + f.bytesInFile(ph.offset, ph.filesz);
        f.seek(ph.offset);
        for (uint64_t pos = ph.offset; pos < end; pos += 2 * word) {
            // There is one seek per segment, so tag and value must both be read, in this order, on
            // each round. Skipping the value on a mismatch would leave the read position out of
            // step with pos. A pair takes 8 bytes in a 32-bit file and 16 in a 64-bit one.
            uint64_t t = f.is32 ? f.read32() : f.read64();
            uint64_t v = f.is32 ? f.read32() : f.read64();
            if (t == tag) {
                value = v;
                return true;
            }
        }
    }
    return false;
}

void ElfDumper::dumpHeaders()
{
    ELFFile &f = m_file;
    PageWriter &out = m_page;
    const ElfHeader &h = f.header;
    // The first column of the page is the field's position in the file, not its value. Field
    // widths differ between the two classes, so positions are chosen by this flag, while the
    // values come from the already decoded header.
    bool wide = !f.is32;
    char a[20], b[20];

    out.beginPage();
    out.line("File: %s", out.lineName(f.path.c_str()));
    out.line("Size: %ld bytes (%ld kbytes)", (long)f.fileSize, (long)(f.fileSize / 1024));
    out.writeLine("ELF File header");
    out.writeLine("");

    out.line("%08lX:  7F 45 4C 46    Magic number", 0ul);
    out.line("%08lX:  %02X          Class (%s)", 4ul, h.ident[4], elfClassName(h.ident[4]));
    out.line("%08lX:  %02X          Data (%s)", 5ul, h.ident[5], elfDataName(h.ident[5]));
    out.line("%08lX:  %02X          Version", 6ul, h.ident[6]);
    out.line("%08lX:  %04X        Type (%s)", 16ul, h.type, elfFileTypeName(h.type));
    out.line("%08lX:  %04X        Machine (%s)", 18ul, h.machine, elfMachineName(h.machine));
    out.line("%08lX:  %08X    Version", 20ul, h.version);
    out.line("%08lX:  @dis -a 0x%s@%s@    Entry Point", 24ul, hex(h.entry, a), hex(h.entry, b));
    // The entry point before this field takes 8 bytes in a 64-bit file and 4 in a 32-bit one, so
    // this field starts at 24 + 8 = 32 or 24 + 4 = 28. The fields after it shift in the same way.
    unsigned long at = wide ? 32 : 28;
    out.line("%08lX:  @hd -o 0x%s@%s@    Program Header Offset", at, hex(h.phoff, a), hex(h.phoff, b));
    at = wide ? 40 : 32;
    out.line("%08lX:  @hd -o 0x%s@%s@    Section Header Offset", at, hex(h.shoff, a), hex(h.shoff, b));
    at = wide ? 48 : 36;
    out.line("%08lX:  %08X    Flags ()", at, h.flags);
    // From here on six 16-bit fields follow each other in both classes, so one base with steps of
    // 2 serves them all.
    at = wide ? 52 : 40;
    out.line("%08lX:  %04X        Header Size", at, h.ehsize);
    out.line("%08lX:  %04X        Program Header Entry Size", at + 2, h.phentsize);
    out.line("%08lX:  %04X        Number of Progran Headers", at + 4, h.phnum);
    out.line("%08lX:  %04X        Section Header Entry Size", at + 6, h.shentsize);
    out.line("%08lX:  %04X        Number of Section Headers", at + 8, h.shnum);
    out.line("%08lX:  %04X        String Section Header Index", at + 10, h.shstrndx);

    if (f.programHeaderCount) {
        out.writeLine("");
        out.writeLine("Program Headers:");
        out.writeLine("");
    }
    // Counts the records actually read, not phnum, which may promise more than the file holds;
    // only those are valid in the array.
    for (uint32_t i = 0; i < f.programHeaderCount; i++) {
        const ElfProgramHeader &ph = f.programHeaders[i];
        // A program header record is 56 bytes in a 64-bit file and 32 in a 32-bit one. With phoff
        // 64, record 1 of a 64-bit file starts at 64 + 56 = 120, shown as 00000078.
        unsigned long e = (unsigned long)(h.phoff + (uint64_t)i * (wide ? 56 : 32));
        // The 64-bit record keeps its flags right after the type, the 32-bit one near its end. The
        // lines are printed in one order for both, so in a 64-bit file the positions shown don't
        // rise steadily.
        unsigned long flagsAt = wide ? e + 4 : e + 24;
        unsigned long offsetAt = wide ? e + 8 : e + 4;
        unsigned long vaddrAt = wide ? e + 16 : e + 8;
        unsigned long paddrAt = wide ? e + 24 : e + 12;
        unsigned long fileszAt = wide ? e + 32 : e + 16;
        unsigned long memszAt = wide ? e + 40 : e + 20;
        unsigned long alignAt = wide ? e + 48 : e + 28;
        if (ph.type == PT_DYNAMIC)
            out.line("%08lX:  %08X        Type (@elf-dump -y@%s@)", e, ph.type, "PT_DYNAMIC");
        else
            out.line("%08lX:  %08X        Type (%s)", e, ph.type, elfProgramTypeName(ph.type));
        out.line("%08lX:  @hd -o 0x%s@%s@        File Offset", offsetAt, hex(ph.offset, a), hex(ph.offset, b));
        out.line("%08lX:  @hd -a 0x%s@%s@        Virtual Address", vaddrAt, hex(ph.vaddr, a), hex(ph.vaddr, b));
        out.line("%08lX:  @hd -a 0x%s@%s@        Physical Address", paddrAt, hex(ph.paddr, a), hex(ph.paddr, b));
        out.line("%08lX:  %s        File Size", fileszAt, hex(ph.filesz, a));
        out.line("%08lX:  %s        Memory Size", memszAt, hex(ph.memsz, a));
        out.line("%08lX:  %08X        Flags ()", flagsAt, ph.flags);
        out.line("%08lX:  %s        Align", alignAt, hex(ph.align, a));
        out.writeLine("");
        out.writeLine("");
    }

    if (f.sectionHeaderCount) {
        out.writeLine(" ========== Section Headers ============");
        out.writeLine("");
    }
    for (uint32_t i = 0; i < f.sectionHeaderCount; i++) {
        const ElfSectionHeader &sh = f.sectionHeaders[i];
        // Section header records are 64 bytes in a 64-bit file and 40 in a 32-bit one.
        unsigned long e = (unsigned long)(h.shoff + (uint64_t)i * (wide ? 64 : 40));
        // The name becomes a link to the dump of its table; the command
        // carries the section's offset only.
        const char *option = nullptr;
        // The option must fit what execute does with it: -t and -r follow the section's link to
        // other tables, -s reads the section itself as strings. Other types keep a null option and
        // get a plain name.
        switch (sh.type) {
        case SHT_SYMTAB: case SHT_DYNSYM: option = "-t"; break;
        case SHT_STRTAB: option = "-s"; break;
        case SHT_RELA: case SHT_REL: option = "-r"; break;
        }
        String name;
        const char *shown = out.lineName(sh.name.c_str());
        // A section without a name gets no link, since there would be no label to click on.
        if (*shown && option)
            formatInto(name, "@elf-dump %s 0x%llx@%s@", option, (unsigned long long)sh.offset, shown);
        else
            name = shown;
        out.line("%08lX:  %08X        Name (%s)", e, sh.nameOffset, name.c_str());
        out.line("%08lX:  %08X        Type (%s)", e + 4, sh.type, elfSectionTypeName(sh.type));
        out.line("%08lX:  %08X        Flags ()", e + 8, sh.flags);
        // The flags before this field are 8 bytes in a 64-bit file and 4 in a 32-bit one, so the
        // address sits at 8 + 8 = 16 or 8 + 4 = 12. Link and info stay 4 bytes each in both
        // classes.
        unsigned long addrAt = wide ? e + 16 : e + 12;
        unsigned long offsetAt = wide ? e + 24 : e + 16;
        unsigned long sizeAt = wide ? e + 32 : e + 20;
        unsigned long linkAt = wide ? e + 40 : e + 24;
        unsigned long infoAt = wide ? e + 44 : e + 28;
        unsigned long alignAt = wide ? e + 48 : e + 32;
        unsigned long entsizeAt = wide ? e + 56 : e + 36;
        // Only program-defined contents open in the disassembler; addresses of other section types
        // open as a hex dump.
        out.line("%08lX:  @%s -a 0x%s@%s@        Address", addrAt, sh.type == SHT_PROGBITS ? "dis" : "hd",
                 hex(sh.addr, a), hex(sh.addr, b));
        out.line("%08lX:  @hd -o 0x%s@%s@        Offset", offsetAt, hex(sh.offset, a), hex(sh.offset, b));
        out.line("%08lX:  %s        Size", sizeAt, hex(sh.size, a));
        out.line("%08lX:  %08X        Linked section", linkAt, sh.link);
        out.line("%08lX:  %08X        Info", infoAt, sh.info);
        out.line("%08lX:  %08X        Address Alignment", alignAt, sh.addralign);
        out.line("%08lX:  %08X        Entry Size", entsizeAt, sh.entsize);
        out.writeLine("");
        out.writeLine("");
    }
    out.endPage();
}

// Shared by the symbol and relocation dumps. position is where the record was read and is only
// printed; strings may be null, and then the line has no symbol name.
void ElfDumper::dumpSymbolLine(const ElfSymbol &sym, uint64_t position, const ElfSectionHeader *strings)
{
    ELFFile &f = m_file;
    m_page.table("%08X:  %08X  %08llX  %08llX   %02X     %02X    %04X  ", (unsigned)position,
                 sym.nameOffset, (unsigned long long)sym.value, (unsigned long long)sym.size,
                 sym.info, sym.other, sym.shndx);
    // Reserved section indexes such as the one for absolute symbols normally lie past the table,
    // so they get no prefix. A symbol "main" in section ".text" is shown as ".text.main".
    if (sym.shndx < f.sectionHeaderCount && f.sectionHeaders[sym.shndx].name.length() > 0) {
        m_page.append(m_page.tableName(f.sectionHeaders[sym.shndx].name.c_str()));
        m_page.append(".");
    }
    // Name offset 0 stands for no name in ELF. Otherwise the text is read straight from the linked
    // string table rather than taken from sym.name, so it matches the table chosen by the
    // section's link.
    if (sym.nameOffset != 0 && strings) {
        uint64_t back = f.tell();
        f.seek(strings->offset + sym.nameOffset);
        char text[ElfTextBuffer];
        f.readText(text, sizeof text);
        // Puts the read position back, so printing a name has no effect on a caller that is
        // reading records in sequence.
        f.seek(back);
        m_page.append(m_page.tableName(text));
    }
    m_page.append("\n");
}

// A table's entries: an entry size of 0 counts as the record's own size, and
// only the part of the table inside the file is walked, so a damaged header
// neither loops in place nor walks gigabytes of zeros.
void ElfDumper::dumpSymbols(const ElfSectionHeader &s, const ElfSymbolTableRef &ref)
{
    ELFFile &f = m_file;
    m_page.append("\n Offset      Name     Value      Size    Info  Other  Shndx\n");
    m_page.append("--------   --------  --------  --------  ----  -----  -----\n");
    if (s.size == 0)
        return;
    // The natural record sizes are 16 bytes for a 32-bit symbol and 24 for a 64-bit one.
    uint64_t step = s.entsize ? s.entsize : (f.is32 ? 16 : 24);
    uint64_t size = f.bytesInFile(s.offset, s.size);
    const ElfSectionHeader *strings = s.link < f.sectionHeaderCount ? &f.sectionHeaders[s.link] : nullptr;
    for (uint64_t done = 0; done < size; done += step) {
        uint64_t p = s.offset + done;
        // Each record is found from done, not from where the last read ended. An entry size larger
        // than the record therefore just skips its extra bytes.
        f.seek(p);
        ElfSymbol sym;
        f.readSymbol(sym, ref);
        dumpSymbolLine(sym, p, strings);
    }
}

// Prints two lines per relocation: the entry itself, then the symbol it refers to. The caller must
// have checked that r.link is a valid section index.
void ElfDumper::dumpRelocations(const ElfSectionHeader &r)
{
    ELFFile &f = m_file;
    const ElfSectionHeader &symbols = f.sectionHeaders[r.link];
    const ElfSectionHeader *strings =
        symbols.link < f.sectionHeaderCount ? &f.sectionHeaders[symbols.link] : nullptr;
    // A RELA entry has an addend that a REL entry lacks, hence 12 against 8 bytes, or 24 against
    // 16 in a 64-bit file. The addend is stepped over but not printed.
    uint64_t natural = r.type == SHT_RELA ? (f.is32 ? 12 : 24) : (f.is32 ? 8 : 16);
    uint64_t step = r.entsize ? r.entsize : natural;
    uint64_t symbolStep = symbols.entsize ? symbols.entsize : (f.is32 ? 16 : 24);
    uint64_t size = f.bytesInFile(r.offset, r.size);
    for (uint64_t done = 0; done < size; done += step) {
        uint64_t p = r.offset + done;
        f.seek(p);
        ElfRelocation rel;
        f.readRelocation(rel);
        m_page.table("%08llX:  %08llX  %02X  %04X  ", (unsigned long long)p,
                     (unsigned long long)rel.offset, rel.type, rel.symbol);
        // symbolStep is 64-bit, so the product is computed in 64 bits. With the symbol table at
        // 0x200 and 16-byte records, symbol 3 is read at 0x200 + 3 * 16 = 0x230.
        uint64_t at = symbols.offset + rel.symbol * symbolStep;
        f.seek(at);
        ElfSymbol sym;
        f.readSymbol(sym, f.dynamicSymbols);
        dumpSymbolLine(sym, at, strings);
    }
}

void ElfDumper::dumpStrings(uint64_t offset, uint64_t size)
{
    ELFFile &f = m_file;
    m_page.append("  Offset   String\n");
    // Kept signed because the last step may take it below zero, when the final string's NUL lies
    // outside the table. An unsigned count would wrap and keep the loop going.
    int64_t remaining = (int64_t)f.bytesInFile(offset, size);
    while (remaining > 0) {
        f.seek(offset);
        char text[ElfTextBuffer];
        int n = f.readText(text, sizeof text);
        m_page.table("%08llX:  ", (unsigned long long)offset);
        m_page.append(m_page.tableName(text));
        m_page.append("\n");
        // n is taken as the text length and the extra 1 as its NUL, so even an empty string moves
        // forward. A 5-byte table holding an empty string and "abc" goes from offset 0 to 1 with 4
        // bytes left, then to 5 with none left.
        offset += n + 1;
        remaining -= n + 1;
    }
}

void ElfDumper::dumpDynamic()
{
    ELFFile &f = m_file;
    PageWriter &out = m_page;
    bool mips = f.header.machine == EM_MIPS || f.header.machine == EM_MIPS_RS4_BE;
    uint32_t word = f.is32 ? 4 : 8;
    char a[20], b[20];
    out.beginPage();
    for (uint32_t i = 0; i < f.programHeaderCount; i++) {
        const ElfProgramHeader &ph = f.programHeaders[i];
        if (ph.type != PT_DYNAMIC)
            continue;
        out.writeLine("Dynamic Linking Table:");
        uint64_t end = ph.offset + f.bytesInFile(ph.offset, ph.filesz);
        for (uint64_t pos = ph.offset; pos < end; pos += 2 * word) {
            // Seeks for each pair, so the walk depends on pos alone and not on where earlier reads
            // left the file.
            f.seek(pos);
            uint64_t tag = f.is32 ? f.read32() : f.read64();
            uint64_t value = f.is32 ? f.read32() : f.read64();
            // DT_NULL ends the dynamic table, and the segment may hold unused entries after it.
            // Only this segment's walk stops; a later PT_DYNAMIC segment would still be listed.
            if (tag == 0)
                break;
            String line;
            formatInto(line, "%08X: %s ", (unsigned)pos, hex(tag, a));
            const DynamicTagName *row = findDynamicTag(dynamicTagNames, (uint32_t)tag);
            if (!row && mips)
                row = findDynamicTag(mipsDynamicTagNames, (uint32_t)tag);
            String note;
            // By MIPS convention the global pointer sits 0x7FF0 past the start of the GOT, so that
            // signed 16-bit offsets can reach it. A value of 0x10010000 adds the note 0x10017FF0.
            if (mips && tag == DT_PLTGOT)
                formatInto(note, " [GOT top 0x%s]", hex(value + 0x7FF0, a));
            String shown;
            // Buffer a held the tag and perhaps the GOT top before; both were already formatted
            // into their strings, so it can be refilled. This has to come after the note, or the
            // value shown would be the GOT top.
            hex(value, a);
            hex(value, b);
            // An unlisted tag still shows its value, marked "DT_?", and the raw tag is already at
            // the start of the line. This test must come first because the branches below read
            // from row.
            if (!row)
                formatInto(shown, "%s - DT_?", a);
            else if (row->link == DynLinkAddress)
                formatInto(shown, "@hd -a 0x%s@%s@ - %s", a, b, row->name);
            else if (row->link == DynLinkCode)
                formatInto(shown, "@dis 0x%s@%s@ - %s", a, b, row->name);
            else if (row->link == DynLinkOffset)
                formatInto(shown, "@hd -o 0x%s@%s@ - %s", a, b, row->name);
            else
                formatInto(shown, "%s - %s", a, row->name);
            line << shown.c_str() << note.c_str();
            out.writeLine(line.c_str());
        }
    }
    out.endPage();
}
