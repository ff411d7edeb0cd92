#include "formats/MacFile.h"

#include <cstdio>
#include <cstring>

MacFile::MacFile(const char *path) : BinaryFile(path)
{
    format = "mac";
    bigEndian = 0;
}

bool MacFile::readHeader(BinaryFile &file, MachHeader &h, bool &is32)
{
    file.seek(0);
    file.setBigEndian(1);
    h.magic = file.read32();
    int big;
    switch (h.magic) {
    case 0xFEEDFACE: big = 1; is32 = true; break;
    case 0xFEEDFACF: big = 1; is32 = false; break;
    case 0xCEFAEDFE: big = 0; is32 = true; break;
    case 0xCFFAEDFE: big = 0; is32 = false; break;
    default: return false;
    }
    file.setBigEndian(big);
    file.seek(0);
    h.magic = file.read32();
    h.cputype = file.read32();
    h.cpusubtype = file.read32();
    h.filetype = file.read32();
    h.ncmds = file.read32();
    h.sizeofcmds = file.read32();
    h.flags = file.read32();
    h.reserved = is32 ? 0 : file.read32();
    return true;
}

bool MacFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    MachHeader h;
    bool is32;
    if (!readHeader(file, h, is32))
        return false;
    return h.magic == 0xFEEDFACE || h.magic == 0xFEEDFACF;
}

void MacFile::loadHeader()
{
    readHeader(*this, header, is32);
    loadCommandsOffset = (uint32_t)tell();
}

bool MacFile::open()
{
    if (!BinaryFile::open())
        return false;
    loadHeader();
    return true;
}

const char *MacFile::cpuName()
{
    switch (header.cputype) {
    case 7: return "x86";
    case 0x01000007: return "x86_64";
    case 12: return "ARM";
    case 14: return "Sparc";
    case 18: return "PowerPC";
    case 0x01000012: return "PPC64";
    default: return "?";
    }
}

const char *MacFile::modelName()
{
    return is32 ? "32" : "64";
}

void MacFile::readText16(char *text)
{
    char raw[16];
    for (char &c : raw)
        c = (char)readByte();
    int n = 0;
    while (n < 16 && raw[n])
        n++;
    std::memcpy(text, raw, n);
    text[n] = 0;
}

void MacFile::readSegmentCommand(MachSegmentCommand &c)
{
    c.cmd = read32();
    c.cmdsize = read32();
    readText16(c.segname);
    c.vmaddr = readAddressWord();
    c.vmsize = readAddressWord();
    c.fileoff = readAddressWord();
    c.filesize = readAddressWord();
    c.maxprot = read32();
    c.initprot = read32();
    c.nsects = read32();
    c.flags = read32();
}

void MacFile::readSection(MachSection &s)
{
    readText16(s.sectname);
    readText16(s.segname);
    s.addr = readAddressWord();
    s.size = readAddressWord();
    s.offset = read32();
    s.align = read32();
    s.reloff = read32();
    s.nreloc = read32();
    s.flags = read32();
    s.reserved1 = read32();
    s.reserved2 = read32();
    if (!is32)
        read32();   // reserved3
}

void MacFile::readSymtabCommand(MachSymtabCommand &c)
{
    c.cmd = read32();
    c.cmdsize = read32();
    c.symoff = read32();
    c.nsyms = read32();
    c.stroff = read32();
    c.strsize = read32();
}

void MacFile::readDysymtabCommand(MachDysymtabCommand &c)
{
    for (uint32_t &w : c.words)
        w = read32();
}

void MacFile::readSymbol(MachSymbol &s)
{
    s.n_strx = read32();
    s.n_type = (uint8_t)readByte();
    s.n_sect = (uint8_t)readByte();
    s.n_desc = read16();
    s.n_value = readAddressWord();
}

uint32_t MacFile::sectionsInCommand(const MachSegmentCommand &c, uint64_t offset)
{
    uint64_t first = offset + segmentCommandSize();
    uint64_t inCommand = c.cmdsize > segmentCommandSize()
                             ? (c.cmdsize - segmentCommandSize()) / sectionSize() : 0;
    // A header cut by the end of the file still counts: its missing bytes read as 0.
    uint64_t inFile = (bytesInFile(first, inCommand * sectionSize()) + sectionSize() - 1) / sectionSize();
    uint64_t n = c.nsects;
    if (n > inCommand)
        n = inCommand;
    if (n > inFile)
        n = inFile;
    return (uint32_t)n;
}

void MacFile::classifySection(Section &area, const MachSection &s)
{
    char link[64];
    uint32_t type = s.flags & 0xFF;
    if (type == 0 && (s.flags & 0x80000400)) {
        area.flags = SectRead | SectExecute;
        String text;
        formatAddress(area.address, text);
        std::snprintf(link, sizeof link, "dis -a %s", text.c_str());
    } else {
        if (type == 0)
            area.flags = SectRead | SectWrite;
        else if (type == 1)
            area.flags = SectZeroFill;
        else if ((type >= 2 && type <= 7) || type == 9)
            area.flags = SectRead;
        else
            area.flags = area.size != 0 ? SectFileOnly : 0;
        std::snprintf(link, sizeof link, "hd -o 0x%x", area.fileOffset);
    }
    area.linkCommand = link;
}

Section *MacFile::sectionArea(const MachSection &s)
{
    Section *area = new Section(this, s.offset, (uint32_t)s.size);
    area->address.setValue(s.addr);
    area->name = s.sectname;
    return area;
}

void MacFile::loadSegments()
{
    walkCommands([this](uint32_t cmd, uint64_t offset, uint32_t) {
        if (cmd != MachSegment && cmd != MachSegment64)
            return;
        MachSegmentCommand seg;
        readSegmentCommand(seg);
        uint32_t n = sectionsInCommand(seg, offset);
        for (uint32_t i = 0; i < n; i++) {
            MachSection s;
            readSection(s);
            Section *area = sectionArea(s);
            MachSection shown = s;
            if (s.flags == 0 && (seg.flags & 4))
                shown.flags = 0x400;
            classifySection(*area, shown);
            addSegment(area);
        }
    });
}

static void addArea(SectionMap &map, Section *area)
{
    map.cutRange(area);
    if (area->size == 0)
        delete area;   // cutRange leaves an empty area to its caller
}

// Where a segment command's file bytes are mapped: LC_MAIN gives its entry
// as a file offset.
struct MachMapping {
    uint64_t vmaddr, fileoff, filesize;
};

void MacFile::buildFileMap()
{
    if (mapBuilt)
        return;
    mapBuilt = true;
    Section *head = new Section(this, 0, loadCommandsOffset);
    head->name = "Mach-O Header";
    head->flags = SectFileOnly;
    head->linkCommand = "mac-dump -h";
    addArea(fileMap, head);

    uint32_t placed = fileSize;   // zero-fill sections are laid out past the end
    bool symbolsRead = false, indirectRead = false, haveEntry = false;
    MachSymtabCommand symtab = {};
    MachDysymtabCommand dysymtab = {};
    uint64_t entry = 0;
    std::vector<MachMapping> mappings;
    walkCommands([&](uint32_t cmd, uint64_t offset, uint32_t cmdsize) {
        if (cmd == MachSegment || cmd == MachSegment64) {
            MachSegmentCommand seg;
            readSegmentCommand(seg);
            mappings.push_back({ seg.vmaddr, seg.fileoff, seg.filesize });
            uint32_t n = sectionsInCommand(seg, offset);
            for (uint32_t i = 0; i < n; i++) {
                MachSection s;
                readSection(s);
                sectionHeaders.push_back(s);
                if ((s.flags & 1) && s.offset == 0) {
                    s.offset = placed;
                    placed += (uint32_t)s.size;
                }
                Section *area = sectionArea(s);
                classifySection(*area, s);
                addArea(fileMap, area);
            }
        } else if (cmd == MachSymtab) {
            MachSymtabCommand c;
            readSymtabCommand(c);
            uint64_t tableSize = (uint64_t)c.nsyms * symbolSize();
            Section *area = new Section(this, c.symoff, tableSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)tableSize);
            area->name = ".symtab";
            area->flags = SectFileOnly;
            char link[32];
            std::snprintf(link, sizeof link, "hd -o 0x%x", c.symoff);
            area->linkCommand = link;
            addArea(fileMap, area);
            // A file has one symbol table; reading a repeated command again
            // would only add the same labels once more.
            if (!symbolsRead)
                symtab = c;
            symbolsRead = true;
        } else if (cmd == MachDysymtab && !indirectRead) {
            readDysymtabCommand(dysymtab);
            indirectRead = true;
        } else if (cmd == MachMain && !haveEntry) {
            read32();
            read32();
            uint64_t entryoff = read64();
            for (const MachMapping &m : mappings)
                if (entryoff >= m.fileoff && entryoff - m.fileoff < m.filesize) {
                    entry = m.vmaddr + (entryoff - m.fileoff);
                    haveEntry = true;
                    break;
                }
        } else if (cmd == MachUnixThread && !haveEntry) {
            haveEntry = readThreadEntry(cmdsize, entry);
        }
    });
    // The symbols after the walk: whether one lies in code depends on
    // sections that may come after the symbol-table command.
    if (symbolsRead)
        loadSymbols(symtab);
    if (symbolsRead && indirectRead)
        loadIndirectSymbols(symtab, dysymtab);
    if (haveEntry)
        addEntryLabel(entry);
}

// The program counter of a thread state, by CPU: the state's flavor and the
// index of the pc among its 32-bit words (64-bit states hold 64-bit words).
struct MachThreadPc {
    uint32_t cputype, flavor, wordIndex;
    bool wide;
};

static const MachThreadPc machThreadPcs[] = {
    { 7, 1, 10, false },            // i386: eip
    { 0x01000007, 4, 32, true },    // x86-64: rip
    { 12, 1, 15, false },           // ARM: pc
    { 18, 1, 0, false },            // PowerPC: srr0
    { 0x01000012, 5, 0, true },     // 64-bit PowerPC: srr0
};

// The entry of an LC_UNIXTHREAD command at the current position: the pc of
// the first state of the flavor the CPU starts from.
bool MacFile::readThreadEntry(uint32_t cmdsize, uint64_t &pc)
{
    const MachThreadPc *known = nullptr;
    for (const MachThreadPc &t : machThreadPcs)
        if (t.cputype == header.cputype)
            known = &t;
    if (!known)
        return false;
    uint64_t start = tell(), end = start + cmdsize;
    uint64_t at = start + 8;
    while (at + 8 <= end && bytesInFile(at, 8) == 8) {
        seek(at);
        uint32_t flavor = read32();
        uint64_t count = read32();
        uint64_t state = at + 8;
        if (flavor == known->flavor && (uint64_t)known->wordIndex + (known->wide ? 2 : 1) <= count) {
            seek(state + 4ull * known->wordIndex);
            pc = known->wide ? read64() : read32();
            return true;
        }
        at = state + 4 * count;
    }
    return false;
}

// The entry is a procedure under the name "_entry_"; a symbol the file has
// there keeps naming it.
void MacFile::addEntryLabel(uint64_t address)
{
    Address at;
    at.setValue(address);
    symbols.newLabel(at, "_entry_")->flags = LabelProcEntry;
}

bool MacFile::isCodeAddress(uint8_t ordinal, uint64_t address) const
{
    if (ordinal == 0 || ordinal > sectionHeaders.size())
        return false;
    const MachSection &s = sectionHeaders[ordinal - 1];
    return (s.flags & 0xFF) == 0 && (s.flags & 0x80000400) && address >= s.addr && address - s.addr < s.size;
}

void MacFile::loadSymbols(const MachSymtabCommand &c)
{
    // Only the part of the string table that the file holds is read, and a
    // name ends at the end of the table if it has no NUL before it.
    uint64_t inFile = bytesInFile(c.stroff, c.strsize);
    uint32_t tableSize = inFile > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)inFile;
    char *strings = new char[tableSize + 1];
    seek(c.stroff);
    tableSize = (uint32_t)read(strings, (int)tableSize);
    strings[tableSize] = 0;

    uint64_t count = (bytesInFile(c.symoff, (uint64_t)c.nsyms * symbolSize()) + symbolSize() - 1) / symbolSize();
    for (uint64_t i = 0; i < count; i++) {
        seek(c.symoff + i * symbolSize());
        MachSymbol s;
        readSymbol(s);
        // External symbols, and the functions that a file defines in its
        // code sections whether external or not (not the debug entries).
        bool function = (s.n_type & 0xEE) == 0x0E && isCodeAddress(s.n_sect, s.n_value);
        if (!((s.n_type & 1) || function) || s.n_value == 0 || s.n_strx >= tableSize || !strings[s.n_strx])
            continue;
        Address at;
        at.setValue(s.n_value);
        Label *label = symbols.newLabel(at, strings + s.n_strx);
        if (function)
            label->flags = LabelProcEntry;
    }
    delete[] strings;
}

// The name of symbol index of the table, up to 1024 characters;
// false for an index past the table or an empty name.
bool MacFile::readSymbolName(const MachSymtabCommand &c, uint32_t index, String &name)
{
    if (index >= c.nsyms)
        return false;
    seek(c.symoff + (uint64_t)index * symbolSize());
    MachSymbol s;
    readSymbol(s);
    if (s.n_strx >= c.strsize)
        return false;
    uint64_t at = (uint64_t)c.stroff + s.n_strx;
    uint64_t length = bytesInFile(at, c.strsize - s.n_strx);
    if (length > 1024)
        length = 1024;
    std::vector<char> text(length + 1, 0);
    seek(at);
    read(text.data(), (int)length);
    name = text.data();
    return name.length() > 0;
}

// Stubs and pointer slots are named through the indirect symbol table:
// each stub of a symbol-stubs section (reserved2 bytes each) and each slot of
// a pointer section takes the symbol whose index the table holds at the
// section's reserved1 plus the entry's number. A stub becomes a procedure
// of the symbol's name, a slot the variable "__imp__" and the name.
void MacFile::loadIndirectSymbols(const MachSymtabCommand &symtab, const MachDysymtabCommand &dysymtab)
{
    uint32_t tableOffset = dysymtab.words[14];
    uint64_t entries = bytesInFile(tableOffset, 4ull * dysymtab.words[15]) / 4;
    unsigned word = is32 ? 4 : 8;
    // Each entry of the table serves one stub or slot: sections that claim
    // the same entries over and over (a damaged file) stop once as many
    // entries as the table holds have been read.
    uint64_t budget = entries;
    for (const MachSection &s : sectionHeaders) {
        uint32_t type = s.flags & 0xFF;
        bool stubs = type == 8;
        uint64_t step = stubs ? s.reserved2 : (type == 6 || type == 7 || type == 0x10) ? word : 0;
        if (step == 0)
            continue;
        for (uint64_t i = 0; i < s.size / step && s.reserved1 + i < entries && budget; i++, budget--) {
            seek(tableOffset + 4 * (s.reserved1 + i));
            uint32_t index = read32();
            String name;
            // Local and absolute entries (the top bits) name no import.
            if ((index & 0xC0000000) || !readSymbolName(symtab, index, name))
                continue;
            Address at;
            at.setValue(s.addr + i * step);
            if (stubs)
                symbols.newLabel(at, name.c_str())->flags = LabelProcEntry;
            else
                addImportVariable(at, name.c_str(), word);
        }
    }
}
