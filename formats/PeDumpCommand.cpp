/*
 * Prints the tables of a PE image as hypertext pages, one table for each option letter. The
 * command checks that the active binary is a PE COFF file, has it parse its headers, and hands
 * file and page to a PeDumper whose dump methods do the printing. A data directory dump turns the
 * directory's RVA into a file offset through locate, seeks there, reads records in file order and
 * prints each field beside its own file offset. The file has one read position shared by all
 * readers, so a loop must seek again before each record once a name or a nested table has been
 * read.
 */
#include "formats/PeDumpCommand.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/CommandContext.h"
#include "commands/PageWriter.h"

PEDumpCommand peDumpCommand;

// ---- Tables ----

const ValueName peMachineNames[] = {
    { 0, "UNKNOWN" }, { 0x1D3, "AM33" }, { 0x8664, "AMD64" }, { 0x1C0, "ARM" },
    { 0xEBC, "EBC" }, { 0x14C, "I386" }, { 0x200, "IA64" }, { 0x9041, "M32R" },
    { 0x266, "MIPS16" }, { 0x366, "MIPSFPU" }, { 0x466, "MIPSFPU16" }, { 0x1F0, "POWERPC" },
    { 0x1F1, "POWERPCFP" }, { 0x166, "R4000" }, { 0x1A2, "SH3" }, { 0x1A3, "SH3DSP" },
    { 0x1A6, "SH4" }, { 0x1A8, "SH5" }, { 0x1C2, "THUMB" }, { 0x169, "WCEMIPSV2" },
    { 0, nullptr },
};

// One bit a row, for formatFlagNames. A set bit without a row, such as 0x40, leaves no trace in
// the text; the raw hex value printed beside it still shows it.
const ValueName peCharacteristicNames[] = {
    { 0x1, "RELOCS_STRIPPED" }, { 0x2, "EXECUTABLE_IMAGE" }, { 0x4, "LINE_NUMS_STRIPPED" },
    { 0x8, "LOCAL_SYMS_STRIPPED" }, { 0x10, "AGGRESSIVE_WS_TRIM" }, { 0x20, "LARGE_ADDRESS_AWARE" },
    { 0x80, "BYTES_REVERSED_LO" }, { 0x100, "32BIT_MACHINE" }, { 0x200, "DEBUG_STRIPPED" },
    { 0x400, "REMOVABLE_RUN_FROM_SWAP" }, { 0x800, "NET_RUN_FROM_SWAP" }, { 0x1000, "SYSTEM" },
    { 0x2000, "DLL" }, { 0x4000, "UP_SYSTEM_ONLY" }, { 0x8000, "BYTES_REVERSED_HI" },
    { 0, nullptr },
};

// Looked up by exact value, not by bit. Zero is a real entry here, which is why a null name ends
// the table and a zero value does not.
const ValueName peSubsystemNames[] = {
    { 0, "UNKNOWN" }, { 1, "NATIVE" }, { 2, "WINDOWS_GUI" }, { 3, "WINDOWS_CUI" },
    { 7, "POSIX_CUI" }, { 9, "WINDOWS_CE_GUI" }, { 10, "EFI_APPLICATION" },
    { 11, "EFI_BOOT_SERVICE_DRIVER" }, { 12, "EFI_RUNTIME_DRIVER" }, { 13, "EFI_ROM" },
    { 14, "XBOX" },
    { 0, nullptr },
};

const ValueName peDllCharacteristicNames[] = {
    { 0x40, "DYNAMIC_BASE" }, { 0x80, "FORCE_INTEGRITY" }, { 0x100, "NX_COMPATIBLE" },
    { 0x200, "NO_ISOLATION" }, { 0x400, "NO_SEH" }, { 0x800, "NO_BIND" },
    { 0x2000, "WDM_DRIVER" }, { 0x8000, "TERMINAL_SERVER_AWARE" },
    { 0, nullptr },
};

// Keyed by the top four bits of a relocation entry, so a lookup asks for 0 to 15; a type without a
// row prints as "?".
const ValueName peBaseRelocationNames[] = {
    { 0, "ABSOLUTE" }, { 1, "HIGH" }, { 2, "LOW" }, { 3, "HIGHLOW" }, { 4, "HIGHADJ" },
    { 5, "MIPS_JMPADDR" }, { 9, "MIPS_JMPADDR16" }, { 10, "DIR64" },
    { 0, nullptr },
};

// Indexed by data directory number, in step with OptionalHeader::dataDirectories, so a row out of
// place would label the wrong directory. Each string is a hypertext link: the command stands
// between the first two '@' signs and the shown text before the third.
const char *const peDirectoryLinks[PeDirectoryCount] = {
    "@pe-dump -e@Export Table@", "@pe-dump -i@Import Table@", "@pe-dump -r@Resource Table@",
    "@pe-dump -x@Exception Table@", "@pe-dump -c@Certificate Table@",
    "@pe-dump -b@Base Relocation Table@", "@pe-dump -d@Debug Table Index@",
    "@pe-dump -a@Architecture Index@", "@pe-dump -g@Global Pointer Index@",
    "@pe-dump -l@TLS Table@", "@pe-dump -f@Load Config Table@", "@pe-dump -u@Bound Import Index@",
    "@pe-dump -I@IAT Index@", "@pe-dump -D@Delay Import Descriptor@",
    "@pe-dump -C@CLR Runtime Header@",
};

// Appends the names of the bits set in value, joined by '|' in table order, to the text already in
// the buffer. The buffer must therefore hold a terminated string on entry; dumpHeaders sets
// names[0] to 0 before each call. With peCharacteristicNames, 0x2102 gives
// EXECUTABLE_IMAGE|32BIT_MACHINE|DLL.
void formatFlagNames(char *buffer, int capacity, const ValueName *table, uint32_t value)
{
    size_t used = std::strlen(buffer);
    // Tracks the names added by this call only, so no '|' is put between text that was already
    // there and the first name.
    bool first = true;
    for (; table->name; table++) {
        if (!(value & table->value))
            continue;
        // A name is written whole or not at all.
        size_t need = std::strlen(table->name) + (first ? 0 : 1);
        // The >= keeps a byte free for the NUL. The loop ends at the first name that does not fit
        // rather than trying shorter ones later in the table, so a cut list is always the start of
        // the full one.
        if (used + need >= (size_t)capacity)
            break;
        // The separator overwrites the old NUL; the strcpy that follows terminates the text again.
        if (!first)
            buffer[used++] = '|';
        std::strcpy(buffer + used, table->name);
        used += std::strlen(table->name);
        first = false;
    }
}

void notImplemented(PageWriter &page)
{
    page.writeLine("Not implemented.");
}

// ---- Record readers ----

void readResourceDirectory(PECoffFile &f, ResourceDirectory &d)
{
    // Each read advances the file position, so the order of these statements is the 16-byte layout
    // of the record. The caller seeks to its start first; the readers below work the same way.
    d.characteristics = f.read32();
    d.timeStamp = f.read32();
    d.majorVersion = f.read16();
    d.minorVersion = f.read16();
    d.namedEntryCount = f.read16();
    d.idEntryCount = f.read16();
}

void readResourceEntry(PECoffFile &f, ResourceDirectoryEntry &e)
{
    // Eight bytes. The top bit of either word is a marker and not part of the number;
    // dumpResourceDirectory masks it off.
    e.nameOrId = f.read32();
    e.offsetToData = f.read32();
}

void readResourceDataEntry(PECoffFile &f, ResourceDataEntry &e)
{
    e.dataRva = f.read32();
    e.size = f.read32();
    e.codePage = f.read32();
    e.reserved = f.read32();
}

void readLoadConfig(PECoffFile &f, LoadConfigDirectory &d)
{
    // The record has no fixed size: its pointer-sized fields follow the image kind, so the
    // optional header must have been parsed before this runs.
    bool pe32 = f.isPe32();
    // Reads 4 bytes in PE32 and 8 in PE32+, widened to 64 bits so that both kinds fill the same
    // struct.
    auto word = [&]() -> uint64_t { return pe32 ? f.read32() : f.read64(); };
    d.characteristics = f.read32();
    d.timeStamp = f.read32();
    d.majorVersion = f.read16();
    d.minorVersion = f.read16();
    d.globalFlagsClear = f.read32();
    d.globalFlagsSet = f.read32();
    d.criticalSectionDefaultTimeout = f.read32();
    d.deCommitFreeBlockThreshold = word();
    d.deCommitTotalFreeThreshold = word();
    d.lockPrefixTable = word();
    d.maximumAllocationSize = word();
    d.virtualMemoryThreshold = word();
    // The two formats store these fields in opposite order, and the heap flags stay 32 bits wide
    // in both. Reading them in one common order would give wrong values for one of the formats,
    // and in PE32+ mix the halves of the mask with the flags.
    if (pe32) {
        d.processHeapFlags = f.read32();
        d.processAffinityMask = f.read32();
    } else {
        d.processAffinityMask = f.read64();
        d.processHeapFlags = f.read32();
    }
    d.csdVersion = f.read16();
    d.reserved = f.read16();
    d.editList = word();
    d.securityCookie = word();
    d.seHandlerTable = word();
    d.seHandlerCount = word();
}

// Appends a resource name to the text in the buffer, which must be terminated on entry: first the
// stored length in hex, then the characters. False means only that no segment holds the RVA; a
// buffer too full for the name still returns true, with whatever fitted.
bool readResourceNameAtRva(PECoffFile &f, char *buffer, int capacity, uint32_t rva)
{
    Address at = f.addressOfRva(rva);
    Section *seg = f.findSegmentByAddress(at);
    if (!seg)
        return false;
    f.seek(seg->offsetOf(at));
    size_t used = std::strlen(buffer);
    if (capacity <= 0 || used >= (size_t)capacity - 1)
        return true;
    // A resource name is a 16-bit character count followed by that many 16-bit characters, with no
    // NUL to end it. A count of 4 is shown as "0x0004  ".
    unsigned length = f.read16();
    int n = std::snprintf(buffer + used, capacity - used, "0x%04X  ", length);
    // snprintf returns the length it wanted to write, so a sum that reaches the capacity means the
    // prefix was cut. The buffer is terminated in that case, but adding n to used would put the
    // index past its end.
    if (n < 0 || used + n >= (size_t)capacity)
        return true;
    used += n;
    for (unsigned i = 0; i < length; i++) {
        unsigned c = f.read16();
        // Ends the name early, so a count larger than the real text does not fill the line with
        // empty characters.
        if (c == 0 || c == 0xFFFF)
            break;
        // Only the low byte of a character is kept: 0x0041 becomes 'A'. An '@' would start a link
        // in the hypertext, so it is written twice.
        char low = (char)(c & 0xFF);
        size_t need = low == '@' ? 2 : 1;
        // Counts both bytes of a doubled '@' and the NUL before writing, so a pair is never split;
        // half a pair would open a link.
        if (used + need >= (size_t)capacity)
            break;
        if (low == '@')
            buffer[used++] = '@';
        buffer[used++] = low;
    }
    // The characters above were written without a terminator, and the one left by snprintf has
    // been overwritten by the first of them.
    buffer[used] = 0;
    return true;
}

// ---- The command ----

int PEDumpCommand::execute(const char *args, CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    BinaryFile *binary = page.activeBinary(context);
    if (!binary)
        return 0;
    PECoffFile *pe = dynamic_cast<PECoffFile *>(binary);
    // The class alone does not decide: the format name must match as well. The null test comes
    // first, so the cast result is not used when it failed.
    if (!pe || !binary->format.equals("PE COFF")) {
        page.wrongFormat("PE COFF", binary->format.c_str());
        return 0;
    }
    // Without an option the page stays empty and the command still returns 1; the failures in this
    // method return 0.
    if (!args || args[0] != '-') {
        page.endPage();
        return 1;
    }
    // Has to come before any dump, because the dump methods use fileHeader, optionalHeader and the
    // section table directly and do not ask for the parse themselves.
    pe->ensureParsed();
    PeDumper dumper(*pe, page);
    // Only the letter after '-' counts; whatever follows it is ignored. For a lone "-" this is the
    // terminating NUL, which falls to the default case.
    switch (args[1]) {
    case 'b': dumper.dumpBaseRelocations(); break;
    case 'c': dumper.dumpCertificates(); break;
    case 'd': dumper.dumpDebugDirectory(); break;
    case 'e': dumper.dumpExports(); break;
    case 'f': dumper.dumpLoadConfig(); break;
    case 'h': dumper.dumpHeaders(); break;
    case 'i': dumper.dumpImports(); break;
    case 'r': dumper.dumpResources(); break;
    case 't': dumper.dumpSymbols(); break;
    case 's': notImplemented(page); break;
    // Returns early, so it has to end the page itself.
    default:
        page.log("Unknown option");
        page.endPage();
        return 0;
    }
    page.endPage();
    return 1;
}

// ---- The dumps ----

namespace {
// Indexes into OptionalHeader::dataDirectories, fixed by the PE format. The gaps are directories
// that have no dump method here.
enum { DirExports = 0, DirImports = 1, DirResources = 2, DirCertificates = 4,
       DirBaseRelocations = 5, DirDebug = 6, DirLoadConfig = 10 };

// Capacity of the buffers in which a line is put together. The prefix and the name share it, so a
// long name is cut to what the prefix leaves.
enum { NameBuffer = 512 };

// Whole kilobytes, rounded down: 6656 bytes give 6.
unsigned long kilobytes(uint64_t v) { return (unsigned long)(v / 1024); }
}

// Maps an RVA to a file offset by way of the segment that holds its virtual address. The offset is
// set to 0 when no segment does, and 0 can also be a real offset, so callers must test the
// returned pointer and not the offset.
Section *PeDumper::locate(uint32_t rva, uint64_t &offset)
{
    Address at = m_file.addressOfRva(rva);
    Section *seg = m_file.findSegmentByAddress(at);
    offset = seg ? seg->offsetOf(at) : 0;
    return seg;
}

// The same as locate, but puts an error line on the page, for dumps where an unmapped table should
// be visible to the reader. Dumps that call locate directly return or skip without a message.
bool PeDumper::locateTable(uint32_t rva, uint64_t &offset, const char *table)
{
    if (locate(rva, offset))
        return true;
    m_page.line("ERROR: %s not mapped to any segment.", table);
    return false;
}

// Formats a timestamp as local time. The text lives in m_time, so the next call overwrites it: use
// the pointer before calling again, and not twice in one output line.
const char *PeDumper::timeText(uint32_t stamp)
{
    time_t t = (time_t)stamp;
    // ctime can return null for a time it cannot convert, which is shown as "?".
    const char *text = std::ctime(&t);
    std::snprintf(m_time, sizeof m_time, "%s", text ? text : "?");
    // ctime ends its text with a newline, which would break the output line in which the text is
    // embedded.
    size_t n = std::strlen(m_time);
    if (n && m_time[n - 1] == '\n')
        m_time[n - 1] = 0;
    return m_time;
}

void PeDumper::dumpHeaders()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    const CoffFileHeader &fh = f.fileHeader;
    const OptionalHeader &oh = f.optionalHeader;
    bool pe32 = f.isPe32();
    // PE32+ has 16-digit values in some rows. The eight extra spaces after the 8-digit columns
    // keep the descriptions aligned with those rows; PE32 needs no padding.
    const char *p = pe32 ? "" : "        ";
    // H is the file offset of the COFF header and O that of the optional header, which follows the
    // 20 bytes of the first. The offsets printed below are computed from these two and not read
    // back from the file, so they must agree with the layout the header readers use.
    unsigned long H = f.coffHeaderOffset, O = H + 20;
    char names[512];

    out.line("File: %s", out.lineName(f.path.c_str()));
    out.line("Size: %ld bytes (%ld kbytes)", (long)f.fileSize, (long)(f.fileSize / 1024));
    out.writeLine("PE COFF File header");
    out.writeLine("");
    out.line("%08lX:  %04X      %sMachine (%s)", H, fh.machine, p, lookupName(peMachineNames, fh.machine));
    out.line("%08lX:  %04X      %sNumber of sections (%d)", H + 2, fh.sectionCount, p, fh.sectionCount);
    out.line("%08lX:  %08X  %sTimestamp (%s)", H + 4, fh.timeStamp, p, timeText(fh.timeStamp));
    // Only a file with symbols gets a link to the table. Links with -o carry a file offset, those
    // with -a a virtual address, which is why the latter add the image base.
    if (fh.symbolCount != 0)
        out.line("%08lX:  @hd -o 0x%X@%08X@  %sSymbol Table Offset", H + 8, fh.symbolTableOffset,
                 fh.symbolTableOffset, p);
    else
        out.line("%08lX:  %08X  %sSymbol Table Offset", H + 8, fh.symbolTableOffset, p);
    out.line("%08lX:  %08X  %sNumber of symbols (%d)", H + 12, fh.symbolCount, p, (int)fh.symbolCount);
    out.line("%08lX:  %04X      %sOptional Header Size (%d)", H + 16, fh.optionalHeaderSize, p,
             fh.optionalHeaderSize);
    // formatFlagNames appends, so the buffer must be emptied before each use.
    names[0] = 0;
    formatFlagNames(names, sizeof names, peCharacteristicNames, fh.characteristics);
    out.line("%08lX:  %04X      %sCharacteristics (%s)", H + 18, fh.characteristics, p, names);

    out.writeLine("");
    out.writeLine("Optional Header");
    out.writeLine("");
    out.line("%08lX:  %04X      %sMagic (%s)", O, oh.magic, p, pe32 ? "PE32" : "PE32+");
    out.line("%08lX:  %02X %02X     %sMajor and minor Linker version", O + 2, oh.majorLinkerVersion,
             oh.minorLinkerVersion, p);
    out.line("%08lX:  %08X  %sSize of Code (%d kbyte)", O + 4, oh.sizeOfCode, p, (int)(oh.sizeOfCode / 1024));
    out.line("%08lX:  %08X  %sSize of Initialized Data (%d kbyte)", O + 8, oh.sizeOfInitializedData, p,
             (int)(oh.sizeOfInitializedData / 1024));
    out.line("%08lX:  %08X  %sSize of Uninitialized Data (%d kbyte)", O + 12, oh.sizeOfUninitializedData,
             p, (int)(oh.sizeOfUninitializedData / 1024));
    unsigned long long base = oh.imageBase;
    // PE32 has a 4-byte Base of Data at O + 24 and a 4-byte Image Base at O + 28. PE32+ drops the
    // first and uses all eight bytes from O + 24 for the image base, so both layouts meet again at
    // O + 32 and the rows below share their offsets.
    if (pe32) {
        out.line("%08lX:  @hd -a 0x%llx@%08X@  %sAddress of Entry Point", O + 16,
                 base + oh.addressOfEntryPoint, oh.addressOfEntryPoint, p);
        out.line("%08lX:  @hd -a 0x%llx@%08X@  %sBase of Code", O + 20, base + oh.baseOfCode, oh.baseOfCode, p);
        out.line("%08lX:  @hd -a 0x%llx@%08X@  %sBase of Data", O + 24, base + oh.baseOfData, oh.baseOfData, p);
        out.line("%08lX:  @hd -a 0x%llx@%08X@  %sImage Base", O + 28, base, (unsigned)base, p);
    } else {
        out.line("%08lX:  %08X  %sAddress of Entry Point (VA=@hd -a 0x%llx@0x%016llX@)", O + 16,
                 oh.addressOfEntryPoint, p, base + oh.addressOfEntryPoint, base + oh.addressOfEntryPoint);
        out.line("%08lX:  %08X  %sBase of Code (VA=@hd -a 0x%llx@0x%016llX@)", O + 20, oh.baseOfCode, p,
                 base + oh.baseOfCode, base + oh.baseOfCode);
        out.line("%08lX:  @hd -a 0x%llx@%016llX@  Image Base", O + 24, base, base);
    }
    out.line("%08lX:  %08X  %sAlignment", O + 32, oh.sectionAlignment, p);
    out.line("%08lX:  %08X  %sFile Alignment", O + 36, oh.fileAlignment, p);
    out.line("%08lX:  %04X %04X %sMajor and Minor OS Version", O + 40, oh.majorOSVersion, oh.minorOSVersion, p);
    out.line("%08lX:  %04X %04X %sMajor and Minor Image Version", O + 44, oh.majorImageVersion,
             oh.minorImageVersion, p);
    out.line("%08lX:  %04X %04X %sMajor and Minor SubSystem Version", O + 48, oh.majorSubsystemVersion,
             oh.minorSubsystemVersion, p);
    out.line("%08lX:  %08X  %sWin32 Version", O + 52, oh.win32VersionValue, p);
    out.line("%08lX:  %08X  %sSize of Image (%ld kbytes)", O + 56, oh.sizeOfImage, p, kilobytes(oh.sizeOfImage));
    out.line("%08lX:  %08X  %sSize of Headers", O + 60, oh.sizeOfHeaders, p);
    out.line("%08lX:  %08X  %sChecksum", O + 64, oh.checkSum, p);
    out.line("%08lX:  %04X      %sSubsystem (%s)", O + 68, oh.subsystem, p,
             lookupName(peSubsystemNames, oh.subsystem));
    names[0] = 0;
    formatFlagNames(names, sizeof names, peDllCharacteristicNames, oh.dllCharacteristics);
    out.line("%08lX:  %04X      %sDLL Characteristics (%s)", O + 70, oh.dllCharacteristics, p, names);

    static const char *const sizes[] = { "Size of Stack Reserve", "Size of Stack Commit",
                                         "Size of Heap Reserve", "Size of Heap Commit" };
    const uint64_t values[] = { oh.sizeOfStackReserve, oh.sizeOfStackCommit, oh.sizeOfHeapReserve,
                                oh.sizeOfHeapCommit };
    // From here on the layouts differ for good, so a running offset replaces the constants. Four
    // sizes of 4 bytes take it to O + 88 in PE32, four of 8 bytes to O + 104 in PE32+.
    unsigned long at = O + 72;
    for (int i = 0; i < 4; i++) {
        if (pe32) {
            out.line("%08lX:  %08X  %s%s (%d kbyte)", at, (unsigned)values[i], p, sizes[i],
                     (int)((uint32_t)values[i] / 1024));
            at += 4;
        } else {
            out.line("%08lX:  %016llX  %s (%d kbyte)", at, (unsigned long long)values[i], sizes[i],
                     (int)((uint32_t)values[i] / 1024));
            at += 8;
        }
    }
    out.line("%08lX:  %08X  %sLoader Flags", at, oh.loaderFlags, p);
    out.line("%08lX:  %08X  %sNumber of RVAs and Sizes", at + 4, oh.numberOfRvaAndSizes, p);
    out.writeLine("");

    // Skips Loader Flags and the directory count, so the directories start at O + 96 in PE32 and O
    // + 112 in PE32+.
    at += 8;
    // The count comes from the file, and the array holds only PeDirectoryCount entries, so both
    // limits are needed: a header that states 16 directories shows 15.
    for (uint32_t i = 0; i < oh.numberOfRvaAndSizes && i < PeDirectoryCount; i++, at += 8) {
        const DataDirectory &d = oh.dataDirectories[i];
        unsigned long long va = base + d.rva;
        const char *t = peDirectoryLinks[i];
        // A directory with a size is shown with its virtual address and a link to it. An empty one
        // gets blanks of the same width instead, so the table names stay in one column.
        if (pe32 && d.size)
            out.line("%08lX:  @hd -a 0x%llx@%08lX@  %08lX   (VA=0x%08llX)  %s", at, va, (unsigned long)d.rva,
                     (unsigned long)d.size, va, t);
        else if (pe32)
            out.line("%08lX:  %08lX  %08lX                    %s", at, (unsigned long)d.rva, 0ul, t);
        else if (d.size)
            out.line("%08lX:  %08lX  %08lX   (VA=@hd -a 0x%llx@0x%016llX@)  %s", at, (unsigned long)d.rva,
                     (unsigned long)d.size, va, va, t);
        else
            out.line("%08lX:  %08lX  00000000                            %s", at, (unsigned long)d.rva, t);
    }
}

void PeDumper::dumpSymbols()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    out.beginPage();
    // This counts 18-byte records, auxiliary ones included, so it is not the number of lines
    // printed.
    uint32_t count = f.fileHeader.symbolCount;
    if (count == 0)
        return;
    uint64_t offset = f.fileHeader.symbolTableOffset;
    // Records past the end of the file would all read as empty symbols.
    for (uint64_t i = 0; i < count && offset < f.fileSize;) {
        f.seek(offset);
        CoffSymbol s;
        f.readSymbol(s);
        const char *section = "?";
        // Section numbers start at 1, while the array starts at 0. Zero and the special values
        // such as 0xFFFF name no section and keep the "?". The limit is the number of headers
        // actually read, because the count in the file header can be larger than the array.
        if (s.sectionNumber >= 1 && s.sectionNumber <= f.sectionHeaderCount)
            section = f.sections[s.sectionNumber - 1].name.c_str();
        String line;
        // The section number is shown signed, so 0xFFFF appears as -1.
        formatInto(line, "%08lX:  [%6d]  %08X  %5d [%-10s]  %04X   %02X  %02X  %s", (unsigned long)offset,
                   (int)i, s.value, (int)(int16_t)s.sectionNumber, section, s.type, s.storageClass,
                   s.auxCount, s.name.c_str());
        // Names such as _f@4 contain '@'. The whole finished line can be escaped because it holds
        // no link of its own; in a line with links this would destroy them.
        String shown;
        out.writeLine(escapeAtSigns(line.c_str(), shown));
        // Steps over the symbol and its auxiliary records. With one auxiliary record, index 5 is
        // followed by index 7, 36 bytes further on. The index and the offset must move together,
        // since the printed index is the one other records use to refer to a symbol.
        offset += 18ull * (1 + s.auxCount);
        i += 1 + s.auxCount;
    }
}

void PeDumper::dumpExports()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    out.beginPage();
    const DataDirectory &dir = f.optionalHeader.dataDirectories[DirExports];
    if (dir.size == 0) {
        out.writeLine("No export table.");
        return;
    }
    uint64_t E;
    if (!locateTable(dir.rva, E, "Export table"))
        return;
    f.seek(E);
    ExportDirectory d;
    f.readExportDirectory(d);
    char name[NameBuffer];

    out.writeLine("Export Directory Table (1 entry)");
    out.writeLine("");
    unsigned long e = (unsigned long)E;
    out.line("%08lX:  %08X  Export Flags", e, d.characteristics);
    out.line("%08lX:  %08X  Timestamp (%s)", e + 4, d.timeStamp, timeText(d.timeStamp));
    out.line("%08lX:  %04X %04X  Major and Minor Version", e + 8, d.majorVersion, d.minorVersion);
    // Only the start of the line is written here; readNameAtRva then adds the name to it. If the
    // RVA is not mapped, the line is printed without a name.
    std::snprintf(name, sizeof name, "%08lX:  %08X  Name RVA           ", e + 12, d.nameRva);
    f.readNameAtRva(name, sizeof name, d.nameRva);
    // Text with a name from the file goes through writeLine, since line would take a '%' in it as
    // a format.
    out.writeLine(name);
    out.line("%08lX:  %08X  Ordinal Base", e + 16, d.ordinalBase);
    out.line("%08lX:  %08X  Number of Address Table Entries (%d)", e + 20, d.addressTableEntries,
             (int)d.addressTableEntries);
    out.line("%08lX:  %08X  Number of Name Pointers (%d)", e + 24, d.namePointerCount, (int)d.namePointerCount);
    out.line("%08lX:  %08X  Export Address Table RVA", e + 28, d.addressTableRva);
    out.line("%08lX:  %08X  Export Name Pointer Table RVA", e + 32, d.namePointerRva);
    out.line("%08lX:  %08X  Ordinal Table RVA", e + 36, d.ordinalTableRva);

    uint64_t A;
    // With no address table there is nothing for the ordinals to index, so the name and ordinal
    // tables are not listed either.
    if (!locate(d.addressTableRva, A) || d.addressTableEntries == 0) {
        out.writeLine("Export Address Table is empty.");
        return;
    }
    // Tables are read only as far as the file holds them.
    std::vector<uint32_t> addresses((size_t)(f.bytesInFile(A, 4ull * d.addressTableEntries) / 4));
    f.seek(A);
    for (uint32_t &a : addresses)
        a = f.read32();
    out.writeLine("");

    uint64_t O, N;
    // Names may be missing while ordinals are present; the ordinal detail is then printed without
    // the two name listings.
    bool namesMapped = locate(d.namePointerRva, N) != nullptr;
    if (locate(d.ordinalTableRva, O) && d.namePointerCount != 0) {
        // The 2ull factor makes the product 64 bits wide. In 32 bits a count of 0x80000001 would
        // wrap to a size of 2 bytes. The address and name tables use 4ull for the same reason.
        std::vector<uint16_t> ordinals((size_t)(f.bytesInFile(O, 2ull * d.namePointerCount) / 2));
        f.seek(O);
        for (uint16_t &o : ordinals)
            o = f.read16();
        size_t names = namesMapped ? (size_t)(f.bytesInFile(N, 4ull * d.namePointerCount) / 4) : 0;
        // Name i belongs to ordinal i, so the summary may not run past the shorter of the two
        // tables, each of which can be cut by the end of the file.
        if (names > ordinals.size())
            names = ordinals.size();
        if (namesMapped) {
            out.writeLine("Export Name Table (summary)");
            out.writeLine("");
            for (size_t i = 0; i < names; i++) {
                // The seek is needed on every turn, because reading the previous name moved the
                // file position away from the table.
                f.seek(N + 4 * i);
                uint32_t nameRva = f.read32();
                // This is a zero-based index into the address table, not the public ordinal, which
                // is the index plus the Ordinal Base: index 4 with base 1 is exported as 5. The
                // listings show the stored value.
                uint16_t ordinal = ordinals[i];
                int n = std::snprintf(name, sizeof name, "[%4d]   %04X   ", (int)i, ordinal);
                // The index comes from the file and may lie beyond the addresses that were read;
                // the address is then left blank and the name is still shown.
                if (ordinal < addresses.size())
                    std::snprintf(name + n, sizeof name - n, "{%08llX}   ",
                                  (unsigned long long)(f.optionalHeader.imageBase + addresses[ordinal]));
                else
                    std::snprintf(name + n, sizeof name - n, "            ");
                f.readNameAtRva(name, sizeof name, nameRva);
                out.writeLine(name);
            }
            out.writeLine("");
        }
        out.writeLine("");
        out.writeLine("Export Ordinal Table (detail)");
        out.writeLine("");
        for (size_t i = 0; i < ordinals.size(); i++)
            out.line("%08X:   [%4d]   %04X", (unsigned)(O + 2 * i), (int)i, ordinals[i]);
        out.writeLine("");
        if (namesMapped) {
            out.writeLine("Export Name Table (detail)");
            out.writeLine("");
            for (size_t i = 0; i < names; i++) {
                f.seek(N + 4 * i);
                uint32_t nameRva = f.read32();
                std::snprintf(name, sizeof name, "%08lX:  %08llX   ", (unsigned long)(N + 4 * i),
                              (unsigned long long)nameRva);
                f.readNameAtRva(name, sizeof name, nameRva);
                out.writeLine(name);
            }
            out.writeLine("");
        }
    }

    out.writeLine("");
    out.writeLine("Export Address Table");
    out.writeLine("");
    for (size_t i = 0; i < addresses.size(); i++) {
        uint32_t rva = addresses[i];
        unsigned at = (unsigned)(A + 4 * i);
        // An address inside the export directory itself is a forwarder: it points to text naming a
        // function in another library, not to code. With the directory at 0x5000 and size 0x200,
        // 0x5100 is printed as text and 0x5200 as an address. The sum is done in 64 bits so that
        // it cannot wrap.
        if (rva >= dir.rva && (uint64_t)rva < (uint64_t)dir.rva + dir.size) {
            std::snprintf(name, sizeof name, "%08X:  [%4d]  %08llX   ->  ", at, (int)i, (unsigned long long)rva);
            f.readNameAtRva(name, sizeof name, rva);
            out.writeLine(name);
        } else {
            out.line("%08X:  [%4d]  %08llX   {%08llX}", at, (int)i, (unsigned long long)rva,
                     (unsigned long long)(f.optionalHeader.imageBase + rva));
        }
    }
}

void PeDumper::dumpImports()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    out.beginPage();
    const DataDirectory &dir = f.optionalHeader.dataDirectories[DirImports];
    uint64_t D;
    if (!locateTable(dir.rva, D, "Import table"))
        return;
    bool pe32 = f.isPe32();
    uint64_t base = f.optionalHeader.imageBase;
    char name[NameBuffer];
    // Past the end of the file a descriptor reads as zeros and ends the list.
    for (;; D += 20) {
        f.seek(D);
        ImportDescriptor d;
        f.readImportDescriptor(d);
        // The list has no count. A descriptor without an import address table is taken as its end,
        // and it is not printed.
        if (d.importAddressTableRva == 0)
            break;
        unsigned long at = (unsigned long)D;
        out.line("%08lX:  @hd -a 0x%llx@%08lX@   Import Lookup Table RVA", at,
                 (unsigned long long)(base + d.importLookupTableRva), (unsigned long)d.importLookupTableRva);
        out.line("%08lX:  %08lX   Time stamp", at + 4, (unsigned long)d.timeStamp);
        out.line("%08lX:  %08lX   Forwarder Chain", at + 8, (unsigned long)d.forwarderChain);
        std::snprintf(name, sizeof name, "%08lX:  @hd -a 0x%llx@%08lX@   Name RVA                    ", at + 12,
                      (unsigned long long)(base + d.nameRva), (unsigned long)d.nameRva);
        f.readNameAtRva(name, sizeof name, d.nameRva);
        out.writeLine(name);
        out.line("%08lX:  @hd -a 0x%llx@%08lX@   Import Address Table RVA", at + 16,
                 (unsigned long long)(base + d.importAddressTableRva), (unsigned long)d.importAddressTableRva);

        uint64_t S;
        // Without a lookup table only the descriptor is shown; the import address table is not
        // read in its place. The continue still runs D += 20.
        if (d.importLookupTableRva == 0 || !locate(d.importLookupTableRva, S)) {
            out.writeLine("");
            continue;
        }
        out.writeLine("");
        out.writeLine("Import Lookup Table");
        out.writeLine("");
        // Slots are as wide as a pointer of the image, and a zero slot ends the table. As with the
        // descriptors, zeros read past the end of the file end it too.
        for (;; S += pe32 ? 4 : 8) {
            f.seek(S);
            uint64_t slot = pe32 ? f.read32() : f.read64();
            if (slot == 0) {
                out.writeLine("");
                break;
            }
            // The top bit of the slot, 31 or 63, marks an import by number. In PE32, 0x80000010
            // means ordinal 16 and has no name to look up, so only the raw slot is printed.
            bool byOrdinal = pe32 ? (slot & 0x80000000u) != 0 : (slot >> 63) != 0;
            if (byOrdinal) {
                if (pe32)
                    out.line("%08lX:  %08lX  ", (unsigned long)S, (unsigned long)slot);
                else
                    out.line("%08lX:  %016llX  ", (unsigned long)S, (unsigned long long)slot);
                continue;
            }
            uint64_t va = base + (uint32_t)slot;
            if (pe32)
                std::snprintf(name, sizeof name, "%08lX:  @hd -a 0x%llx@%08lX@  ", (unsigned long)S,
                              (unsigned long long)va, (unsigned long)slot);
            else
                std::snprintf(name, sizeof name, "%08lX:  @hd -a 0x%llx@%016llX@  ", (unsigned long)S,
                              (unsigned long long)va, (unsigned long long)slot);
            uint64_t hintAt;
            // A slot without the top bit is the RVA of a 16-bit hint with the name right behind
            // it. Reading the hint leaves the position on the name, so readName must follow
            // without a seek. If the RVA is unmapped, the line is printed with the slot alone.
            if (locate((uint32_t)slot, hintAt)) {
                f.seek(hintAt);
                size_t used = std::strlen(name);
                std::snprintf(name + used, sizeof name - used, "%04X  ", f.read16());
                used = std::strlen(name);
                // readName writes from the pointer it is given and does not append, so it gets the
                // end of the text and only the room that is left.
                f.readName(name + used, (int)(sizeof name - used));
            }
            out.writeLine(name);
        }
    }
}

void PeDumper::dumpResources()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    out.beginPage();
    uint32_t rva = f.optionalHeader.dataDirectories[DirResources].rva;
    uint64_t F;
    if (!locateTable(rva, F, "Resource table"))
        return;
    // The set must start empty, or directories shown by an earlier call on this dumper would be
    // left out.
    m_shownDirectories.clear();
    // F is passed down unchanged because subdirectory and data entry offsets count from the start
    // of the resource table and not from the directory that holds them.
    dumpResourceDirectory(F, 0, F, rva);
    out.endPage();
}

// A directory is shown once: a subdirectory offset that leads back to a
// directory already shown (a cycle, or a table shared by two entries) is
// not followed again.
void PeDumper::dumpResourceDirectory(uint64_t T, int level, uint64_t F, uint32_t resourceRva)
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    // Keyed by file offset. insert reports whether the offset was new, so one call both tests and
    // records it, and it is recorded before the entries are followed, which is what stops a
    // directory that leads back to itself.
    if (!m_shownDirectories.insert(T).second)
        return;
    // Indents by four columns for each level; "%*s" with an empty string prints that many spaces.
    int W = 4 * level;
    uint64_t R = f.optionalHeader.imageBase + resourceRva;
    f.seek(T);
    ResourceDirectory d;
    readResourceDirectory(f, d);
    out.line("%*sResource Table", W, "");
    out.writeLine("");
    out.line("%*s%08X:   %08X   Characteristics", W, "", (unsigned)T, d.characteristics);
    out.line("%*s%08X:   %08X   Timestamp (%s)", W, "", (unsigned)(T + 4), d.timeStamp, timeText(d.timeStamp));
    out.line("%*s%08X:   %04X %04X  Major and minor version", W, "", (unsigned)(T + 8), d.majorVersion,
             d.minorVersion);
    out.line("%*s%08X:   %04X       Number of name entries (%d)", W, "", (unsigned)(T + 12), d.namedEntryCount,
             d.namedEntryCount);
    out.line("%*s%08X:   %04X       Number of ID entries (%d)", W, "", (unsigned)(T + 14), d.idEntryCount,
             d.idEntryCount);

    // Entries start after the 16-byte header, the named ones first and the numbered ones straight
    // after. N runs on through both loops: with T at 0x400 and two named entries, the numbered
    // ones begin at 0x420.
    uint64_t N = T + 16;
    char name[NameBuffer];
    if (d.namedEntryCount) {
        out.writeLine("");
        out.line("%*sName Directory Entries", W, "");
        out.writeLine("");
        // The count is taken from the file, so the loop also ends where the file does.
        for (unsigned i = 0; i < d.namedEntryCount && N < f.fileSize; i++, N += 8) {
            f.seek(N);
            ResourceDirectoryEntry e;
            readResourceEntry(f, e);
            // The top bit only marks the word as a name offset. 0x80000138 means the name lies
            // 0x138 bytes into the resource table, hence the sum with resourceRva.
            uint32_t low = e.nameOrId & 0x7FFFFFFF;
            std::snprintf(name, sizeof name, "%*s%08X:   %08X   {%08X}   %08llX   ", W, "", (unsigned)N, e.nameOrId,
                          e.offsetToData, (unsigned long long)(R + low));
            readResourceNameAtRva(f, name, sizeof name, resourceRva + low);
            out.writeLine(name);
        }
    }
    if (d.idEntryCount) {
        out.writeLine("");
        out.line("%*sID Directory Entries", W, "");
        out.writeLine("");
        for (unsigned i = 0; i < d.idEntryCount && N < f.fileSize; i++, N += 8) {
            // Must be repeated for each entry: the recursive call and the data entry reader below
            // both leave the file position elsewhere.
            f.seek(N);
            ResourceDirectoryEntry e;
            readResourceEntry(f, e);
            uint32_t low = e.nameOrId & 0x7FFFFFFF;
            out.line("%*s%08X:   %08X   %08X   {%08X}", W, "", (unsigned)N, e.nameOrId, e.offsetToData,
                     (unsigned)(R + low));
            // The top bit tells a subdirectory from a data entry, and the rest is an offset from
            // the start of the resource table: 0x80000030 is a directory at F + 0x30, 0x00000048 a
            // data entry at F + 0x48.
            if (e.offsetToData & 0x80000000u) {
                dumpResourceDirectory(F + (e.offsetToData & 0x7FFFFFFF), level + 1, F, resourceRva);
            } else {
                out.line("%*s   Data Entry", W, "");
                uint64_t at = F + e.offsetToData;
                f.seek(at);
                ResourceDataEntry data;
                readResourceDataEntry(f, data);
                // Unlike the offsets that led here, dataRva counts from the image base and not
                // from the resource table.
                uint32_t va = (uint32_t)(f.optionalHeader.imageBase + data.dataRva);
                out.line("%*s   %08X:  %08X   {@hd -a 0x%x@%08X@}   %08X   %08X   %08X", W, "", (unsigned)at,
                         data.dataRva, va, va, data.size, data.codePage, data.reserved);
            }
        }
    }
    out.writeLine("");
}

void PeDumper::dumpDebugDirectory()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    const DataDirectory &dir = f.optionalHeader.dataDirectories[DirDebug];
    uint64_t G;
    if (!locate(dir.rva, G))
        return;
    // Entries are 28 bytes long. The remaining size is signed because it need not be a multiple of
    // that: 60 runs 60, 32, 4, -24 and stops, where an unsigned value would wrap and go on.
    for (int64_t left = (int64_t)f.bytesInFile(G, dir.size); left > 0; left -= 28, G += 28) {
        f.seek(G);
        DebugDirectoryEntry e;
        f.readDebugEntry(e);
        unsigned g = (unsigned)G;
        out.writeLine("Debug Directory Table");
        out.writeLine("");
        out.line("%08X:   %08X   Characteristics", g, e.characteristics);
        out.line("%08X:   %08X   Timestamp (%s)", g + 4, e.timeStamp, timeText(e.timeStamp));
        out.line("%08X:   %04X %04X Major and Minor Version", g + 8, e.majorVersion, e.minorVersion);
        out.line("%08X:   %08X   Type  (%s)", g + 12, e.type, lookupName(debugTypeNames, e.type));
        out.line("%08X:   %08X   Size of Data", g + 16, e.sizeOfData);
        out.line("%08X:   %08X   Address of Raw Data", g + 20, e.addressOfRawData);
        out.line("%08X:   @hd -o 0x%08X@%08X@   Pointer to Raw Data", g + 24, e.pointerToRawData,
                 e.pointerToRawData);
    }
}

void PeDumper::dumpBaseRelocations()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    const DataDirectory &dir = f.optionalHeader.dataDirectories[DirBaseRelocations];
    uint64_t B;
    if (!locate(dir.rva, B))
        return;
    // The directory's size is clipped to the file before it sets the end, so the loops below need
    // no check of their own against the file size.
    uint64_t end = B + f.bytesInFile(B, dir.size);
    uint64_t base = f.optionalHeader.imageBase;
    while (B < end) {
        f.seek(B);
        uint32_t page = f.read32();
        // The block size counts the 8-byte header as well as the 2-byte entries, so 12 means two
        // entries.
        uint32_t blockSize = f.read32();
        out.line("%08X:   %08llX   Page RVA  {%08llX}", (unsigned)B, (unsigned long long)page,
                 (unsigned long long)(base + page));
        out.line("%08X:   %08X   Block Size", (unsigned)(B + 4), blockSize);
        // A block smaller than its own header cannot be stepped over; a size of 0 would repeat the
        // same block forever. The header is printed first, so the bad size can be seen.
        if (blockSize < 8)
            break;
        // A block is listed only as far as the directory reaches.
        uint64_t blockEnd = B + blockSize < end ? B + blockSize : end;
        // Testing e + 2 leaves out half an entry when the block has an odd size.
        for (uint64_t e = B + 8; e + 2 <= blockEnd; e += 2) {
            f.seek(e);
            uint16_t entry = f.read16();
            // The top four bits are the type and the low twelve the offset within the page: 0x3045
            // is type 3, HIGHLOW, at offset 0x045 from the page RVA.
            out.line("%08X:      %04X   %3d  %04X   %s", (unsigned)e, entry, entry >> 12, entry & 0xFFF,
                     lookupName(peBaseRelocationNames, entry >> 12));
        }
        // Moves by the stated size and not by the clipped end; a block that reaches past the
        // directory thus ends the outer loop.
        B += blockSize;
    }
}

void PeDumper::dumpCertificates()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    out.beginPage();
    const DataDirectory &dir = f.optionalHeader.dataDirectories[DirCertificates];
    uint64_t C;
    if (!locateTable(dir.rva, C, "Certificate table"))
        return;
    out.writeLine("Certificate Table");
    out.writeLine("");
    uint64_t size = f.bytesInFile(C, dir.size);
    // A row takes eight bytes, and a shorter rest is not listed: 20 bytes give two rows.
    for (uint64_t at = C; at + 8 <= C + size; at += 8) {
        f.seek(at);
        uint32_t first = f.read32();
        uint32_t second = f.read32();
        out.line("%08X:   @hd -o 0x%x@%08X@   %08X", (unsigned)at, first, first, second);
    }
    out.endPage();
}

void PeDumper::dumpLoadConfig()
{
    PECoffFile &f = m_file;
    PageWriter &out = m_page;
    out.beginPage();
    const DataDirectory &dir = f.optionalHeader.dataDirectories[DirLoadConfig];
    uint64_t at;
    if (!locateTable(dir.rva, at, "Load configuration table"))
        return;
    f.seek(at);
    LoadConfigDirectory d;
    readLoadConfig(f, d);
    bool pe32 = f.isPe32();
    unsigned o = (unsigned)at;
    out.writeLine("Load Configuration Table");
    out.writeLine("");
    out.line("%08X:   %08X   characteristics", o, d.characteristics);
    out.line("%08X:   %08X   Timestamp (%s)", o + 4, d.timeStamp, timeText(d.timeStamp));
    out.line("%08X:   %04X %04X  Major and Minor Version", o + 8, d.majorVersion, d.minorVersion);
    out.line("%08X:   %08X   Global Flags Clear", o + 12, d.globalFlagsClear);
    out.line("%08X:   %08X   Global Flags Set", o + 16, d.globalFlagsSet);
    out.line("%08X:   %08X   Critical Section Default Timeout", o + 20, d.criticalSectionDefaultTimeout);
    // Width of the pointer-sized fields. The offsets below are worked out separately from the
    // reads in readLoadConfig, so a change to the layout there has to be made here as well.
    unsigned w = pe32 ? 4 : 8;
    const struct {
        uint64_t value;
        unsigned offset;
        const char *label;
    } wide[] = {
        { d.deCommitFreeBlockThreshold, 24, "DeCommit Free Block Threshold" },
        { d.deCommitTotalFreeThreshold, 24 + w, "DeCommit Total Free Threshold" },
        { d.lockPrefixTable, 24 + 2 * w, "Lock Prefix Table" },
        { d.maximumAllocationSize, 24 + 3 * w, "Maximum Allocation Size" },
        { d.virtualMemoryThreshold, 24 + 4 * w, "Virtual Memory Threshold" },
        { d.processAffinityMask, pe32 ? 48u : 64u, "Process Affinity Mask" },
    };
    // These rows are printed with 16 digits for both image kinds.
    for (const auto &row : wide)
        out.line("%08X:   %016llX   %s", o + row.offset, (unsigned long long)row.value, row.label);
    // Offset of the CSD Version, where the layouts meet again after the affinity mask and heap
    // flags. Those two are stored in opposite order: the flags are at 44 and the mask at 48 in
    // PE32, the mask at 64 and the flags at 72 in PE32+.
    unsigned tail = pe32 ? 52 : 76;
    out.line("%08X:   %08X   Process Heap Flags", o + (pe32 ? 44 : 72), d.processHeapFlags);
    out.line("%08X:   %04X       CSD Version", o + tail, d.csdVersion);
    out.line("%08X:   %04X       Reserved", o + tail + 2, d.reserved);
    // Two 16-bit fields precede this one, hence tail + 4; each later field is one pointer width
    // further. The edit list is at 56 in PE32 and 80 in PE32+, the handler count at 68 and 104.
    out.line("%08X:   %08X   Edit List", o + tail + 4, (unsigned)d.editList);
    out.line("%08X:   %08X   Security Cookie", o + tail + 4 + w, (unsigned)d.securityCookie);
    out.line("%08X:   %08X   SE Handler Table", o + tail + 4 + 2 * w, (unsigned)d.seHandlerTable);
    out.line("%08X:   %08X   SE Handler Count", o + tail + 4 + 3 * w, (unsigned)d.seHandlerCount);
    out.endPage();
}
