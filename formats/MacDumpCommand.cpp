/*
 * Prints the active Mach-O file as a page of text with links to "dis", "hd" and back to
 * "mac-dump". The command checks that the active binary is a Mach-O file, then gives it and the
 * page to a MacDumper: "-h" prints the header and walks the load commands, "-t" prints the symbol
 * table. The walk sets the file position to a command's start before it calls the method for that
 * kind, and those methods read on from there. The symbol dump takes its offsets and sizes from the
 * symtabCommand kept in the MacFile, which the header dump also refills.
 */
#include "formats/MacDumpCommand.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/AddrTable.h"
#include "core/CommandContext.h"
#include "commands/PageWriter.h"
#include "formats/MacFile.h"

MacDumpCommand macDumpCommand;

// The 0xCEFAEDFE and 0xCFFAEDFE rows are the two other values with their bytes reversed. As in the
// tables below, an empty name ends the list, so a real row must not have one.
const MacValueName macMagicNames[] = {
    { 0xFEEDFACE, "MAGIC" }, { 0xCEFAEDFE, "CIGAM" }, { 0xFEEDFACF, "MAGIC_64" },
    { 0xCFFAEDFE, "CIGAM_64" }, { 0, "" },
};

// The 64-bit variants are the 32-bit numbers with 0x01000000 added: 7 becomes 0x01000007, and 18
// (0x12) becomes 0x01000012.
const MacValueName macCpuTypeNames[] = {
    { 6, "MC680x0" }, { 7, "I386" }, { 0x01000007, "X86_64" }, { 12, "ARM" }, { 14, "SPARC" },
    { 18, "POWERPC" }, { 0x01000012, "POWERPC64" }, { 0, "" },
};

const MacValueName macFileTypeNames[] = {
    { 1, "MH_OBJECT" }, { 2, "MH_EXECUTE" }, { 3, "MH_FVMLIB" }, { 4, "MH_CORE" },
    { 5, "MH_PRELOAD" }, { 6, "MH_DYLIB" }, { 7, "MH_DYLINKER" }, { 8, "MH_BUNDLE" }, { 0, "" },
};

const MacValueName macCommandNames[] = {
    { 1, "LC_SEGMENT" }, { 2, "LC_SYMTAB" }, { 3, "LC_SYMSEG" }, { 4, "LC_THREAD" },
    { 5, "LC_UNIXTHREAD" }, { 6, "LC_LOADFVMLIB" }, { 7, "LC_IDFVMLIB" }, { 8, "LC_IDENT" },
    { 9, "LC_FVMFILE" }, { 10, "LC_PREPAGE" }, { 11, "LC_DYSYMTAB" }, { 12, "LC_LOAD_DYLIB" },
    { 13, "LC_ID_DYLIB" }, { 14, "LC_LOAD_DYLINKER" }, { 15, "LC_ID_DYLINKER" },
    { 16, "LC_PREBOUND_DYLIB" }, { 0x19, "LC_SEGMENT_64" }, { 0, "" },
};

// Searches the table row by row and gives the first match. The end is recognised by the empty name
// and not by the value, so looking up 0 in these tables gives "?" rather than the end row's empty
// text. The result is never null and can go straight into a format.
const char *lookupValueName(const MacValueName *table, uint32_t value)
{
    for (; table->name[0]; table++)
        if (table->value == value)
            return table->name;
    return "?";
}

namespace {

// The two command numbers must agree with the rows 12 and 14 of macCommandNames. LineBuffer counts
// the closing NUL, so a line holds 511 characters; dumpSymbols uses that 511 as a plain number,
// and the two have to change together.
enum { LineBuffer = 512, LoadDylib = 12, LoadDylinker = 14 };

const MacValueName headerFlagNames[] = {
    { 0x10, "PREBOUND" }, { 0x08, "BINDATLOAD" }, { 0x04, "DYLDLINK" }, { 0x02, "INCRLINK" },
    { 0x01, "NOUNDEFS" }, { 0, "" },
};

// The kinds whose dump is the command line alone.
bool isLineOnlyKind(uint32_t k)
{
    // Kinds 12 and 14 are left out of the ranges because dumpDylib writes their command line
    // itself; 11 is left out because its fields are dumped below the line.
    return (k >= 3 && k <= 10) || k == 13 || k == 15 || k == 16;
}

}

// ---- The command ----

int MacDumpCommand::execute(const char *args, CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    BinaryFile *binary = page.activeBinary(context);
    if (!binary)
        return 0;
    MacFile *mac = dynamic_cast<MacFile *>(binary);
    // The cast gives null for a binary of another class, and the format name is compared as well,
    // so both must agree before the dumper gets the file.
    if (!mac || !binary->format.equals("mac")) {
        page.wrongFormat("MachO", binary->format.c_str());
        return 0;
    }
    // Without an option the page stays empty and the command still counts as done (1); an unknown
    // option gives 0.
    if (!args || args[0] != '-') {
        page.endPage();
        return 1;
    }
    MacDumper dumper(*mac, page);
    // Reading args[1] is in bounds because args[0] is '-': a lone "-" yields the closing NUL here
    // and lands in the default case. Only this one letter is looked at.
    switch (args[1]) {
    case 'h':
        dumper.dumpHeader();
        break;
    case 't':
        dumper.dumpSymbols();
        break;
    default:
        page.log("Unknown option");
        page.endPage();
        return 0;
    }
    page.endPage();
    return 1;
}

// ---- The dumps ----

void MacDumper::addressText(uint64_t value, char *text, int size)
{
    // For a 32-bit file the value is cut to its low 32 bits before it is formatted. Callers put
    // the whole text into the link target and show it from text + 2, so the formatted address has
    // to start with a two-character prefix.
    Address a;
    a.setValue(m_file.is32 ? (uint32_t)value : value);
    String shown;
    formatAddress(a, shown);
    std::snprintf(text, size, "%s", shown.c_str());
}

void MacDumper::dumpHeader()
{
    MacFile &f = m_file;
    PageWriter &out = m_page;
    const MachHeader &h = f.header;
    out.beginPage();
    out.line("File: %s", out.lineName(f.path.c_str()));
    out.line("Size: %ld bytes (%ld kbytes)", (long)f.fileSize, (long)(f.fileSize / 1024));
    out.writeLine("MachO File header");
    out.writeLine("");
    out.line("%08lX:  %08X  Magic  (%s)", 0ul, h.magic, lookupValueName(macMagicNames, h.magic));
    out.line("%08lX:  %08X  CPU Type (%s)", 4ul, h.cputype, lookupValueName(macCpuTypeNames, h.cputype));
    out.line("%08lX:  %08X  CPU sub type", 8ul, h.cpusubtype);
    out.line("%08lX:  %08X  File type (%s)", 12ul, h.filetype, lookupValueName(macFileTypeNames, h.filetype));
    out.line("%08lX:  %08X  Number of commands (%d)", 16ul, h.ncmds, (int)h.ncmds);
    out.line("%08lX:  %08X  Size of commands (%d)", 20ul, h.sizeofcmds, (int)h.sizeofcmds);
    String flags;
    formatInto(flags, "%08lX:  %08X  Flags (", 24ul, h.flags);
    bool first = true;
    // Names appear in table order, highest bit first, and bits without a row show only in the hex
    // value. Flags 0x85 give "DYLDLINK, NOUNDEFS"; the 0x80 is not named.
    for (const MacValueName *n = headerFlagNames; n->name[0]; n++) {
        if (!(h.flags & n->value))
            continue;
        if (!first)
            flags << ", ";
        flags << n->name;
        first = false;
    }
    flags << ")";
    out.writeLine(flags.c_str());
    if (!f.is32)
        out.line("%08lX:  %08X  Reserved", 28ul, h.reserved);

    // Offsets are 64-bit so that no command size can wrap the walk back to
    // an earlier command; past the end of the file a command reads as zeros
    // and ends the walk.
    uint64_t o = f.is32 ? 28 : 32;
    for (uint32_t i = 0; i < h.ncmds; i++) {
        f.seek(o);
        uint32_t k = f.read32();
        uint32_t n = f.read32();
        out.writeLine("");
        String line;
        formatInto(line, "%08lX:  %08X  %08X  ", (unsigned long)o, k, n);
        // A size of 0 would leave o in place and print the same command again for the rest of
        // ncmds, so the line is written and the walk ends.
        if (n == 0 || k == 0) {
            out.writeLine(line.c_str());
            return;
        }
        const char *name = lookupValueName(macCommandNames, k);
        if (name[0] != '?')
            line << name;
        // The two reads above moved the position 8 bytes on, and the methods called below read the
        // command again from its first word.
        f.seek(o);
        if (k == MachSegment || k == MachSegment64) {
            out.writeLine(line.c_str());
            dumpSegment(o);
        } else if (k == MachSymtab) {
            out.writeLine(line.c_str());
            dumpSymtab(o);
        } else if (k == MachDysymtab) {
            out.writeLine(line.c_str());
            dumpDysymtab(o);
        } else if (k == LoadDylib || k == LoadDylinker) {
            // The prepared line is not written here, since dumpDylib prints the same three values
            // itself.
            dumpDylib(o, k == LoadDylinker);
        } else if (isLineOnlyKind(k)) {
            out.writeLine(line.c_str());
        }
        // The step is the size the command declares, whatever its dump has read or sought, so the
        // dump methods need not restore the file position.
        o += n;
    }
}

// Expects the file position at o, the start of the command. The name sits at 8 and the address at
// 24 in both widths; from there on the offsets differ.
void MacDumper::dumpSegment(uint64_t o)
{
    MacFile &f = m_file;
    PageWriter &out = m_page;
    MachSegmentCommand c;
    f.readSegmentCommand(c);
    unsigned long at = (unsigned long)o;
    char text[40];
    out.line("%08lX:              Segment name: %s", at + 8, out.lineName(c.segname));
    addressText(c.vmaddr, text, sizeof text);
    if (c.vmsize != 0)
        out.line("%08lX:  @dis -a %s@%s@    VMaddress", at + 24, text, text + 2);
    else
        out.line("%08lX:  %s    VMaddress", at + 24, text + 2);
    // Offsets of the fields after the address, in print order from VMsize to Flags. The address,
    // size, file offset and file size take 4 bytes each in a 32-bit file and 8 in a 64-bit one, so
    // VMsize is at 28 or 32 and Flags at 52 or 68.
    const unsigned long *pos;
    static const unsigned long narrow[] = { 28, 32, 36, 40, 44, 48, 52 };
    static const unsigned long wide[] = { 32, 40, 48, 56, 60, 64, 68 };
    pos = f.is32 ? narrow : wide;
    out.line("%08lX:  %08X    VMsize", at + pos[0], (uint32_t)c.vmsize);
    if (c.vmsize != 0)
        out.line("%08lX:  @hd -o 0x%x@%08X@    File Offset", at + pos[1], (uint32_t)c.fileoff, (uint32_t)c.fileoff);
    else
        out.line("%08lX:  %08X    File Offset", at + pos[1], (uint32_t)c.fileoff);
    out.line("%08lX:  %08X    File Size", at + pos[2], (uint32_t)c.filesize);
    out.line("%08lX:  %08X    MaxProt", at + pos[3], c.maxprot);
    out.line("%08lX:  %08X    InitProt", at + pos[4], c.initprot);
    out.line("%08lX:  %08X    Number of sections (%d)", at + pos[5], c.nsects, (int)c.nsects);
    out.line("%08lX:  %08X    Flags", at + pos[6], c.flags);

    // Only the headers that the command and the file can hold are read.
    uint32_t count = f.sectionsInCommand(c, o);
    // The section headers follow directly after the segment command's fixed part. Each one is
    // sought by its own offset p, so the loop does not rely on where the previous read stopped.
    uint64_t p = o + f.segmentCommandSize();
    f.seek(p);
    for (uint32_t i = 0; i < count; i++, p += f.sectionSize()) {
        MachSection s;
        f.seek(p);
        f.readSection(s);
        unsigned long q0 = (unsigned long)p;
        out.line("%08lX:              Name:    %s", q0, out.lineName(s.sectname));
        out.line("%08lX:              Segment: %s", q0 + 16, out.lineName(s.segname));
        addressText(s.addr, text, sizeof text);
        if (s.size != 0)
            out.line("%08lX:  @dis -a %s@%s@    Address", q0 + 32, text, text + 2);
        else
            out.line("%08lX:  %s    Address", q0 + 32, text + 2);
        // q is the position of the section's Offset field, the first one after the fields whose
        // width varies. From there both layouts use 4-byte steps: a 32-bit section header at 0x54
        // has its address at 0x74, its size at 0x78 and q at 0x7C.
        unsigned long q;
        if (f.is32) {
            out.line("%08lX:  %08X    Size", q0 + 36, (uint32_t)s.size);
            q = q0 + 40;
        } else {
            out.line("%08lX:  %016llX    Size", q0 + 40, (unsigned long long)s.size);
            q = q0 + 48;
        }
        if (s.size != 0)
            out.line("%08lX:  @hd -o 0x%X@%08X@    Offset", q, s.offset, s.offset);
        else
            out.line("%08lX:  %08X    Offset", q, s.offset);
        out.line("%08lX:  %08X    Align", q + 4, s.align);
        if (s.nreloc != 0)
            out.line("%08lX:  @hd -o 0x%x@%08X@    Relocations Offset", q + 8, s.reloff, s.reloff);
        else
            out.line("%08lX:  %08X    Relocations Offset", q + 8, s.reloff);
        out.line("%08lX:  %08X    Number of Relocations", q + 12, s.nreloc);
        out.line("%08lX:  %08X    Flags", q + 16, s.flags);
        out.line("%08lX:  %08X    Reserved1", q + 20, s.reserved1);
        out.line("%08lX:  %08X    Reserved2", q + 24, s.reserved2);
        out.writeLine("");
    }
}

void MacDumper::dumpSymtab(uint64_t o)
{
    MacFile &f = m_file;
    PageWriter &out = m_page;
    // This is a reference to the MacFile's own record, so the read replaces the values that
    // dumpSymbols uses. The "-t" option does not come through here and needs the record filled
    // beforehand.
    MachSymtabCommand &c = f.symtabCommand;
    f.readSymtabCommand(c);
    unsigned long at = (unsigned long)o;
    out.line("%08lX:  @hd -o 0x%x@%08X@    @mac-dump -t@Symbol Table Offset@", at + 8, c.symoff, c.symoff);
    out.line("%08lX:  %08X    Number of symbols (%d)", at + 12, c.nsyms, (int)c.nsyms);
    out.line("%08lX:  @hd -o 0x%x@%08X@    String Table Offset", at + 16, c.stroff, c.stroff);
    out.line("%08lX:  %08X    String Table Size", at + 20, c.strsize);
}

void MacDumper::dumpDysymtab(uint64_t o)
{
    MacFile &f = m_file;
    PageWriter &out = m_page;
    MachDysymtabCommand c;
    f.readDysymtabCommand(c);
    // The rows stand in file order, one for each 4-byte word after the command's kind and size.
    // Rows marked true hold file offsets and become "hd" links; the others are shown in hex and
    // decimal.
    static const struct {
        const char *label;
        bool offset;
    } fields[18] = {
        { "Index of First Local Symbol", false }, { "Number of Local Symbols", false },
        { "Index of First Global Symbol", false }, { "Number of Global Symbols", false },
        { "Index of First External Symbol", false }, { "Number of External Symbols", false },
        { "Offset of Table Of Content", true }, { "Entries in Table of Content", false },
        { "Offset of Module Table", true }, { "Entries in Module Table", false },
        { "Offset of External Reference Table", true }, { "Entries in External Reference Table", false },
        { "Offset of Indirect Symbol Table", true }, { "Entries in the Indirect Symbol Table", false },
        { "Offset of External Relocation table", true }, { "Entries in the External Relocation Table", false },
        { "Offset of Local Relocation Table", true }, { "Entries in the Local Relocation Table", false },
    };
    for (int i = 0; i < 18; i++) {
        unsigned long at = (unsigned long)(o + 8 + 4 * i);
        // The index skips the kind and size in words[0] and words[1]. Row 6, the table of contents
        // offset, is words[8] and lies at o + 32, which is 8 + 4 * 6.
        uint32_t v = c.words[i + 2];
        if (fields[i].offset)
            out.line("%08lX:  @hd -o 0x%x@%08X@    %s", at, v, v, fields[i].label);
        else
            out.line("%08lX:  %08X    %s (%d)", at, v, fields[i].label, (int)v);
    }
}

// Expects the file position at o. The third word, m, is the name's offset counted from the start
// of the command. A linker command has no timestamp or versions, so these are read and printed
// only for a library, and they must be read before the seek to the name.
void MacDumper::dumpDylib(uint64_t o, bool linker)
{
    MacFile &f = m_file;
    PageWriter &out = m_page;
    uint32_t k = f.read32();
    uint32_t n = f.read32();
    uint32_t m = f.read32();
    uint32_t stamp = 0, current = 0, compatible = 0;
    if (!linker) {
        stamp = f.read32();
        current = f.read32();
        compatible = f.read32();
    }
    unsigned long at = (unsigned long)o;
    out.line("%08lX:  %08X  %08X  %s", at, k, n, lookupValueName(macCommandNames, k));

    // The name fills what the 512-byte line leaves after its prefix and the
    // two quotes.
    char prefix[32];
    int used = std::snprintf(prefix, sizeof prefix, "%08lX:  %08X  \"", at + 8, m);
    // One character is kept back for the NUL and one for the closing quote. With an 8-digit offset
    // the prefix has 22 characters, which leaves 512 - 1 - 22 - 1 = 488 for the name.
    int room = LineBuffer - 1 - used - 1;
    std::vector<char> name((size_t)room + 1);
    f.seek(o + m);
    f.readText(name.data(), room + 1);
    String line;
    line << prefix << out.lineName(name.data()) << "\"";
    out.writeLine(line.c_str());
    if (linker)
        return;
    out.line("%08lX:  %08X  Timestamp", at + 12, stamp);
    out.line("%08lX:  %08X  Current Version (%d)", at + 16, current, (int)current);
    out.line("%08lX:  %08X  Compatibility Version (%d)", at + 20, compatible, (int)compatible);
}

void MacDumper::dumpSymbols()
{
    MacFile &f = m_file;
    PageWriter &out = m_page;
    const MachSymtabCommand &c = f.symtabCommand;
    // The string table is read as far as the file holds it, and a name ends
    // at the table's end when it has no NUL of its own.
    uint32_t tableSize = (uint32_t)f.bytesInFile(c.stroff, c.strsize);
    // The extra byte takes the NUL written below, which ends a last name that runs up to the
    // table's end. tableSize is then lowered to what was really read, so the later test of n_strx
    // covers only loaded bytes.
    std::vector<char> strings((size_t)tableSize + 1);
    f.seek(c.stroff);
    tableSize = (uint32_t)f.read(strings.data(), (int)tableSize);
    strings[tableSize] = 0;

    out.beginPage();
    out.writeLine("Symbol Table     (@mac-dump -h@Back to File Map@)");
    out.writeLine("");
    unsigned size = f.symbolSize();
    // The product is formed in 64 bits because nsyms * size can pass 32 bits. The division rounds
    // up, so a symbol that the file holds only in part still gets a line: with 12-byte symbols and
    // 100 bytes in the file, (100 + 11) / 12 gives 9.
    uint64_t count = (f.bytesInFile(c.symoff, (uint64_t)c.nsyms * size) + size - 1) / size;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t s = c.symoff + i * size;
        f.seek(s);
        MachSymbol sym;
        f.readSymbol(sym);
        String line;
        formatInto(line, "%08lX:  [%4d] %08X  %02X  %02X  %04X  %0*llX  ", (unsigned long)s, (int)i, sym.n_strx,
                   sym.n_type, sym.n_sect, sym.n_desc, f.is32 ? 8 : 16, (unsigned long long)sym.n_value);
        // A name offset at or past the loaded table gives an empty name, and the symbol is then
        // printed without a link.
        const char *name = sym.n_strx < tableSize ? strings.data() + sym.n_strx : "";
        // The line is cut at 511 characters; the name is cut whole-character,
        // never inside a doubled at sign, so a link stays closed.
        String escaped;
        escapeAtSigns(name, escaped);
        bool link = sym.n_value != 0 && name[0] != 0;
        String head;
        if (link) {
            Address a;
            a.setValue(sym.n_value);
            // Only an address in an executable segment links to "dis"; data, and addresses that no
            // segment holds, link to "hd".
            Section *seg = f.findSegmentByAddress(a);
            formatInto(head, (seg && (seg->flags & SectExecute)) ? "@dis -a 0x%llx@" : "@hd -a 0x%llx@",
                       (unsigned long long)sym.n_value);
        }
        // What remains for the name after the columns, the link's opening part and its closing at
        // sign. A 32-bit symbol's columns usually take 52 characters and "@dis -a 0x1f40@" takes
        // 15, so 511 - 52 - 15 - 1 leaves 443.
        int room = 511 - line.length() - head.length() - (link ? 1 : 0);
        const char *e = escaped.c_str();
        int keep = 0;
        // An at sign in the escaped text is the first of a pair, so it counts as 2. With room for
        // 5, "abcd@@" is cut to "abcd", because the pair would need places 5 and 6.
        while (e[keep] && keep < room) {
            int step = e[keep] == '@' ? 2 : 1;
            if (keep + step > room)
                break;
            keep += step;
        }
        escaped.keepRange(0, keep);
        line << head.c_str() << escaped.c_str();
        if (link)
            line << "@";
        out.writeLine(line.c_str());
    }
}
