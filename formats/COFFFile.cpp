/*
 * Turns plain COFF images and stub-prefixed i386 ones into segments, a file map and labels.
 * Opening a file runs the virtual parseHeaders, so both kinds fill the same header, section and
 * string table fields; the stubbed kind first moves its file offsets past the stub. The later
 * steps work from those fields without asking which kind they have. loadSegments parses on demand,
 * but buildFileMap does not, so the headers must be parsed before it runs. Symbol labels are made
 * only while the file map is built.
 */
#include "formats/COFFFile.h"

#include <cstdio>

static bool isM68kMagic(uint16_t m)
{
    return m == 0x0088 || m == 0x0089 || (m >= 0x0150 && m <= 0x0152);
}

bool COFFFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    // Read big-endian, an m68k magic appears as it is and an i386 one byte-swapped: the bytes 4C
    // 01 give 0x4C01. The setting stays on the caller's file afterwards.
    file.setBigEndian(1);
    file.seek(0);
    uint16_t m = file.read16();
    return isM68kMagic(m) || m == 0x4C01 || m == 0x7501;
}

uint32_t DJGPPFile::stubSize(uint16_t pages, uint16_t lastPageBytes)
{
    // The page count includes the last page, which may be partly used; a remainder of 0 means it
    // is full. With 3 pages and a remainder of 128 the stub is 1536 + 128 - 512 = 1152 bytes, and
    // with a remainder of 0 it is 1536.
    uint32_t size = (uint32_t)pages * 512;
    if (lastPageBytes != 0)
        size = size + lastPageBytes - 512;
    return size;
}

bool DJGPPFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    DosHeader dos;
    readDosHeader(file, dos);
    if (dos.magic != 0x5A4D)
        return false;
    uint32_t stub = stubSize(dos.pages, dos.lastPageBytes);
    if (stub >= file.fileSize)
        return false;
    // Nothing here sets the byte order, so the magic matches only while the file reads
    // little-endian.
    file.seek(stub);
    return file.read16() == 0x014C;
}

COFFFile::COFFFile(const char *path) : BinaryFile(path)
{
    format = "COFF";
}

COFFFile::~COFFFile()
{
    delete[] sectionHeaders;
}

bool COFFFile::open()
{
    if (!BinaryFile::open())
        return false;
    // A virtual call: a DJGPPFile gets its own parser here, which looks for the COFF header behind
    // the stub.
    parseHeaders();
    return true;
}

const char *COFFFile::cpuName()
{
    uint16_t m = header.machine;
    if (isM68kMagic(m))
        return "m68k";
    if (m == 0x014C || m == 0x0175 || m == 0x4C01 || m == 0x7501)
        return "x86";
    return "unknown";
}

const char *COFFFile::formatName() { return "COFF"; }
const char *COFFFile::modelName() { return "32"; }

Label *COFFFile::addLabel(const Address &address, const char *name)
{
    return symbols.newLabel(address, name);
}

bool COFFFile::readOptionalHeader(CoffOptionalHeader &h)
{
    // Takes the fixed 20 bytes whatever size the file header declares. Anything after them is
    // passed over, because readTables finds the section table from the declared size.
    h.magic = read16();
    h.majorVersion = (uint8_t)readByte();
    h.minorVersion = (uint8_t)readByte();
    h.textSize = read32();
    h.dataSize = read32();
    h.bssSize = read32();
    h.entry = read32();
    h.imageBase = 0;
    return true;
}

bool COFFFile::readSectionHeader(CoffSectionHeader &h)
{
    readCoffName(*this, stringTableOffset, true, h.name);
    h.physicalAddress = read32();
    // Needs the optional header's fields to be settled already, which is why readTables deals with
    // that header first.
    h.address = read32() + optionalHeader.imageBase;
    h.size = read32();
    h.dataOffset = read32();
    h.relocationOffset = read32();
    h.lineNumberOffset = read32();
    h.relocationCount = read16();
    h.lineNumberCount = read16();
    h.flags = read32();
    return true;
}

bool COFFFile::readName(char *buffer, int count)
{
    readCoffHypertext(*this, buffer, count);
    return true;
}

// The string table follows the symbol table. An offset that does not fit
// in 32 bits lies past any file, where names read as empty.
static uint32_t stringTableAfter(const CoffFileHeader &h)
{
    // The 18ull makes the sum 64-bit, so a large symbol count cannot wrap to a small offset. A
    // table at 0x400 with 10 symbols of 18 bytes ends at 0x4B4.
    uint64_t end = h.symbolTableOffset + 18ull * h.symbolCount;
    return end > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)end;
}

void COFFFile::readTables()
{
    seek((uint64_t)headerOffset + 20);
    if (header.optionalHeaderSize != 0)
        readOptionalHeader(optionalHeader);
    else
        optionalHeader = CoffOptionalHeader();
    sectionTableOffset = headerOffset + 20 + header.optionalHeaderSize;
    uint64_t inFile = bytesInFile(sectionTableOffset, 40ull * header.sectionCount);
    // Rounds up, so a header cut off by the end of the file still counts and its missing bytes
    // read as 0. With 100 bytes left for the table, (100 + 39) / 40 gives 3 headers, the third
    // only half present. Sizing the array from this instead of the declared count bounds it by the
    // file.
    sectionHeaderCount = (uint32_t)((inFile + 39) / 40);
    sectionHeaders = new CoffSectionHeader[sectionHeaderCount];
    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        // Each header is located from its index, so it does not matter where reading the previous
        // one left the position.
        seek((uint64_t)sectionTableOffset + 40ull * i);
        readSectionHeader(sectionHeaders[i]);
    }
}

void COFFFile::parseHeaders()
{
    if (parsed)
        return;
    // The magic tells the byte order: m68k files are big-endian, i386 ones
    // little-endian.
    setBigEndian(1);
    seek(0);
    setBigEndian(isM68kMagic(read16()) ? 1 : 0);
    // The magic is also the header's first field, so the header is read again from its start in
    // the byte order just chosen.
    seek(0);
    readFileHeader(header);
    stringTableOffset = stringTableAfter(header);
    readTables();
    parsed = true;
}

DJGPPFile::DJGPPFile(const char *path) : COFFFile(path)
{
    // This class's parseHeaders never chooses a byte order, unlike the base one, so it has to be
    // set here.
    setBigEndian(0);
}

const char *DJGPPFile::formatName() { return "DJGPP"; }

void DJGPPFile::parseHeaders()
{
    if (parsed)
        return;
    DosHeader dos;
    readDosHeader(*this, dos);
    if (dos.magic != 0x5A4D)
        return;
    uint32_t stub = stubSize(dos.pages, dos.lastPageBytes);
    // A file turned away here or at either magic check keeps parsed false and has no section
    // headers, so loops over the sections do nothing.
    if (stub >= fileSize)
        return;
    headerOffset = stub;
    seek(stub);
    if (read16() != 0x014C)
        return;
    seek(stub);
    readFileHeader(header);
    // The image's file pointers count from its COFF header.
    header.symbolTableOffset += stub;
    // Has to come after the stub is added, since the result is an offset in the whole file, and
    // before readTables, which uses it to look up section names. With a stub of 2048, a symbol
    // table at 0x1000 moves to 0x1800.
    stringTableOffset = stringTableAfter(header);
    readTables();
    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        CoffSectionHeader &s = sectionHeaders[i];
        // A bss section has a size but no data in the file: its offset
        // stays 0, so that the file map places it past the end of the file
        // instead of over the COFF header.
        if (s.size != 0 && s.dataOffset != 0)
            s.dataOffset += stub;
        // A count of 0 means there is nothing to point to, so the offset is left as read.
        if (s.lineNumberCount != 0)
            s.lineNumberOffset += stub;
        if (s.relocationCount != 0)
            s.relocationOffset += stub;
    }
    parsed = true;
}

uint32_t COFFFile::segmentFlags(uint32_t sectionFlags)
{
    // A word with none of the three bits gives 0, which callers take to mean that the section has
    // no place in memory. A word of 0x60 gives SectExecute and SectRead together.
    uint32_t flags = 0;
    if (sectionFlags & 0x20)
        flags |= SectExecute;
    if (sectionFlags & 0x40)
        flags |= SectRead;
    if (sectionFlags & 0x80)
        flags |= SectWrite;
    return flags;
}

void COFFFile::loadSegments()
{
    parseHeaders();
    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        const CoffSectionHeader &h = sectionHeaders[i];
        uint32_t flags = segmentFlags(h.flags);
        if (flags == 0)
            continue;
        Section *s = new Section(this, h.dataOffset, h.size);
        // The list takes ownership of the section once addSegment is called.
        s->name = h.name.c_str();
        s->address.setValue(h.address);
        s->flags = flags;
        addSegment(s);
    }
}

void COFFFile::loadSymbols()
{
    uint64_t inFile = bytesInFile(header.symbolTableOffset, 18ull * header.symbolCount);
    // Rounded up like the section table, so a record cut off by the end of the file is still read.
    uint64_t records = (inFile + 17) / 18;
    for (uint64_t i = 0; i < records; i++) {
        seek(header.symbolTableOffset + 18 * i);
        CoffSymbol s;
        readSymbol(s);
        // Auxiliary records follow their symbol and count as records themselves. A symbol at index
        // 3 with 2 of them moves i to 5, and the loop's own step then reaches the next symbol at
        // 6.
        i += s.auxCount;
        // Section numbers start at 1; 0 and negative ones stand for undefined, absolute or
        // debugging symbols, which have no address here. Storage class 2 is external; functions of
        // other classes are kept too.
        if (s.sectionNumber < 1 || s.sectionNumber > header.sectionCount ||
            (s.storageClass != 2 && !isCoffFunction(s)))
            continue;
        Address at;
        at.setValue(s.value + optionalHeader.imageBase);
        Label *label = addLabel(at, s.name.c_str());
        if (label && isCoffFunction(s))
            label->flags |= LabelProcEntry;
    }
}

static void addArea(SectionMap &map, Section *area)
{
    // The area is handed over: it may be deleted before this returns, so callers must not use it
    // afterwards.
    map.cutRange(area);
    if (area->size == 0)
        delete area;   // cutRange leaves an empty area to its caller
}

static Section *headerArea(BinaryFile *owner, uint64_t offset, uint64_t size, const char *name,
                           const char *link)
{
    return newCoffArea(owner, offset, size, name, SectFileOnly, link);
}

void COFFFile::buildFileMap()
{
    // A second call would add the areas and labels again.
    if (fileMap.count() != 0)
        return;
    const uint64_t h = headerOffset;
    const uint64_t sectionTable = h + 20 + header.optionalHeaderSize;
    addArea(fileMap, headerArea(this, 0, 20, "MSDOS Header", "pe-dump -h"));
    addArea(fileMap, headerArea(this, h, 20, "COFF Header", "pe-dump -h"));
    if (header.optionalHeaderSize != 0)
        addArea(fileMap, headerArea(this, h + 20, header.optionalHeaderSize, "COFF Optional Header",
                                    "pe-dump -h"));
    addArea(fileMap, headerArea(this, sectionTable, 40ull * header.sectionCount, "Section Headers",
                                "pe-dump -h"));

    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        // A reference, because the offset given to a bss section below is stored in the header,
        // where a later loadSegments sees it too.
        CoffSectionHeader &sh = sectionHeaders[i];
        if (sh.size == 0)
            continue;
        // A section without data in the file (bss) is placed at its end.
        if (sh.dataOffset == 0)
            sh.dataOffset = fileSize;
        Section *s = new Section(this, sh.dataOffset, sh.size);
        s->name = sh.name.c_str();
        s->flags = segmentFlags(sh.flags);
        if (s->flags != 0)
            s->address.setValue(sh.address);
        addArea(fileMap, s);
    }

    Address entry;
    entry.setValue(optionalHeader.entry + optionalHeader.imageBase);
    addLabel(entry, "_entry_");

    if (header.symbolCount != 0) {
        addArea(fileMap, headerArea(this, header.symbolTableOffset, 18ull * header.symbolCount,
                                    "COFF Symbol Table", "pe-dump -t"));
        // The string table is taken to run to the end of the file. An offset clamped to 0xFFFFFFFF
        // fails this test and gets no area.
        if (stringTableOffset < fileSize)
            addArea(fileMap, headerArea(this, stringTableOffset, fileSize - stringTableOffset,
                                        "COFF String Table", "pe-dump -s"));
        loadSymbols();
    }

    // Gaps are filled last, once every area is in place and in file order.
    fileMap.sortByOffset();
    fillCoffMapGaps(*this);
}
