/*
 * Recognises a PE image or a bare x86 COFF object and turns its headers into segments, library
 * names, labels and a map of what the parts of the file hold. probeKind picks the kind,
 * parseHeaders fills the file, optional and section headers, and the later steps work from those
 * fields. An RVA becomes a file offset in two steps: addressOfRva adds the image base, then the
 * segment holding that address gives the offset. buildFileMap lays broad areas first and carves
 * finer ones out of them, loading symbols on the way. The readers share one file position, so a
 * caller seeks again after any call that may have moved it.
 */
#include "formats/PECoffFile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/database/Function.h"
#include "formats/PDBFile.h"

// ---- Tables ----

const ValueName debugTypeNames[] = {
    { 0, "UNKNOWN" }, { 1, "COFF" }, { 2, "CODEVIEW" }, { 3, "FPO" },
    { 4, "MISC" }, { 5, "EXCEPTION" }, { 6, "FIXUP" }, { 7, "OMAP_TO_SRC" },
    { 8, "OMAP_FROM_SRC" }, { 9, "BORLAND" }, { 10, "RESERVED10" }, { 11, "CLSID" },
    { 0, nullptr },
};

// The index is the directory's number in the optional header, so the order must not change.
// buildFileMap tests 0, 1, 4 and 6 by number and combines the last value of a row with the flags
// of the area it creates.
const PeDirectoryInfo peDirectories[PeDirectoryCount] = {
    { "Export Table", "pe-dump -e", 16 },
    { "Import Table", "pe-dump -i", 16 },
    { "Resource Table", "pe-dump -r", 16 },
    { "Exception Table", "pe-dump -x", 0 },
    { "Certificate Table", "pe-dump -c", 16 },
    { "Base Relocation Table", "pe-dump -b", 0 },
    { "Debug Table Index", "pe-dump -d", 16 },
    { "Architecture Index", "pe-dump -a", 0 },
    { "Global Pointer Index", "pe-dump -g", 0 },
    { "TLS Table", "pe-dump -l", 0 },
    { "Load Config Table", "pe-dump -f", 16 },
    { "Bound Import Index", "pe-dump -u", 0 },
    { "IAT Index", "pe-dump -I", 16 },
    { "Delay Import Descriptor", "pe-dump -D", 0 },
    { "CLR Runtime Header", "pe-dump -C", 0 },
};

enum { CertificateDirectory = 4 };

// The end of a table is a null name, not a value of 0, so debugTypeNames can hold a real entry for
// 0. A value that is not listed gives "?", so the result can be used as a string without a null
// check.
const char *lookupName(const ValueName *table, uint32_t value)
{
    for (; table->name; table++)
        if (table->value == value)
            return table->name;
    return "?";
}

// ---- Record readers shared with the DJGPP and COFF readers ----

bool readDosHeader(BinaryFile &file, DosHeader &h)
{
    // This byte order stays set after the return, and the PE signature and COFF header that follow
    // are read with it.
    file.setBigEndian(0);
    file.seek(0);
    h.magic = file.read16();
    // The fields are listed in file order, since the loop below simply reads one 16-bit word into
    // each. Moving an entry would shift values into the wrong fields.
    uint16_t *fields[] = { &h.lastPageBytes, &h.pages, &h.relocations, &h.headerParagraphs,
                           &h.minExtraParagraphs, &h.maxExtraParagraphs, &h.initialSS,
                           &h.initialSP, &h.checksum, &h.initialIP, &h.initialCS,
                           &h.relocationTableOffset, &h.overlayNumber };
    for (uint16_t *f : fields)
        *f = file.read16();
    for (uint16_t &r : h.reserved1)
        r = file.read16();
    h.oemIdentifier = file.read16();
    h.oemInformation = file.read16();
    for (uint16_t &r : h.reserved2)
        r = file.read16();
    h.newHeaderOffset = file.read32();
    return true;
}

// Reads the 20 bytes of the header from the current position, which the caller must have set.
// parseHeaders counts on that length when it looks for the optional header at coffHeaderOffset +
// 20.
bool readCoffFileHeader(BinaryFile &file, CoffFileHeader &h)
{
    h.machine = file.read16();
    h.sectionCount = file.read16();
    h.timeStamp = file.read32();
    h.symbolTableOffset = file.read32();
    h.symbolCount = file.read32();
    h.optionalHeaderSize = file.read16();
    h.characteristics = file.read16();
    return true;
}

// Reads the 8-byte name field of a section header or symbol. Four zero bytes at its start mean
// that the next four hold a string table offset; otherwise the field is the text itself or, with
// slashForm, "/" and a decimal offset such as "/4". An offset of 0 leaves name as it was.
void readCoffName(BinaryFile &file, uint32_t stringTableOffset, bool slashForm, String &name)
{
    uint64_t start = file.tell();
    uint32_t offset;
    if (file.read32() != 0) {
        // Names of 8 characters have no NUL in the file.
        char inline8[9] = {};
        file.seek(start);
        file.read(inline8, 8);
        file.seek(start + 8);
        if (!(slashForm && inline8[0] == '/')) {
            name = inline8;
            return;
        }
        offset = (uint32_t)std::strtoul(inline8 + 1, nullptr, 0);
    } else {
        offset = file.read32();
    }
    if (offset != 0) {
        char text[CoffNameLimit + 1];
        file.seek((uint64_t)stringTableOffset + offset);
        file.readText(text, sizeof text);
        name = text;
    }
    // The text was read from elsewhere in the file, so the position goes back to just behind the
    // name field, where the caller reads the rest of its record.
    file.seek(start + 8);
}

bool isCoffFunction(const CoffSymbol &s)
{
    // The derived type "function" in bits 4-5; external or static storage.
    return (s.type & 0x30) == 0x20 && (s.storageClass == 2 || s.storageClass == 3) && s.name.hasText();
}

// Reads one 18-byte record: 8 for the name, 4 for the value, 2 each for section number and type, 1
// each for storage class and auxiliary count. The auxiliary records behind it are not consumed;
// the caller has to step over auxCount of them. Symbol names do not use the slash form, so a
// leading "/" is kept as text.
bool readCoffSymbol(BinaryFile &file, uint32_t stringTableOffset, CoffSymbol &s)
{
    readCoffName(file, stringTableOffset, false, s.name);
    s.value = file.read32();
    s.sectionNumber = file.read16();
    s.type = file.read16();
    s.storageClass = (uint8_t)file.readByte();
    s.auxCount = (uint8_t)file.readByte();
    return true;
}

// Copies text up to a 0 or 0xFF byte and doubles each "@", so that it stays a literal character in
// hypertext. The result is NUL-terminated whenever capacity is above 0; otherwise the buffer is
// not touched.
void readCoffHypertext(BinaryFile &file, char *buffer, int capacity)
{
    if (capacity <= 0)
        return;
    int n = 0;
    while (n < capacity - 1) {
        int c = file.readByte();
        if (c == 0 || c == 0xFF)
            break;
        if (c == '@') {
            // Both characters of a doubled "@" must fit, or neither is written. With a capacity of
            // 4, "ab@" has n at 2, and 2 + 2 is more than 3, so the result is "ab".
            if (n + 2 > capacity - 1)
                break;
            buffer[n++] = '@';
        }
        buffer[n++] = (char)c;
    }
    buffer[n] = 0;
}

// ---- Probe ----

enum { NotPe = 0, PeImage = 1, BareCoffObject = 2 };

// Tells the kinds apart by the first 16-bit word: 0x5A4D ("MZ") needs a PE signature at the new
// header offset, and 0x14C may start an object with no DOS header. The DOS header is filled in
// either case, but its fields have meaning only for a PeImage. The file position is left wherever
// the last test ended.
static int probeKind(BinaryFile &file, DosHeader &dos)
{
    readDosHeader(file, dos);
    if (dos.magic == 0x5A4D) {
        if (dos.newHeaderOffset >= file.fileSize)
            return NotPe;
        file.seek(dos.newHeaderOffset);
        unsigned char sig[4];
        if (file.read(sig, 4) != 4)
            return NotPe;
        return sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0 ? PeImage : NotPe;
    }
    file.seek(0);
    if (file.read16() != 0x14C)
        return NotPe;
    file.seek(14);
    return file.read16() == 0 ? BareCoffObject : NotPe;
}

bool isPeCoffFile(BinaryFile &file)
{
    if (!file.open())
        return false;
    DosHeader dos;
    return probeKind(file, dos) != NotPe;
}

// ---- The reader ----

PECoffFile::PECoffFile(const char *p) : BinaryFile(p)
{
    setBigEndian(0);
    format = "PE COFF";
}

PECoffFile::~PECoffFile()
{
    delete[] sections;
}

// True says only that the file could be opened. If probeKind does not recognise it, parsed stays
// false and the header fields keep their earlier values.
bool PECoffFile::open()
{
    if (!BinaryFile::open())
        return false;
    ensureParsed();
    return true;
}

// Lets each loading step be called first without parsing twice. Since parsed is set only at the
// end of parseHeaders, a file that was not recognised is probed again on the next call.
void PECoffFile::ensureParsed()
{
    if (!parsed)
        parseHeaders();
}

// With an image base of 0x400000, RVA 0x1000 gives address 0x401000. Only valid once the optional
// header has been read.
Address PECoffFile::addressOfRva(uint32_t rva) const
{
    Address a;
    a.setValue(optionalHeader.imageBase + rva);
    return a;
}

// Saturates instead of wrapping, so that an offset or size too large for 32 bits cannot turn into
// a small one that points back into the file.
static uint32_t clampTo32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

// The order of the steps matters. The string table offset and the image base must be known before
// the section headers are read, because readSectionHeader resolves long names through the first
// and adds the second to each address.
void PECoffFile::parseHeaders()
{
    if (!file)
        return;
    DosHeader dos;
    int kind = probeKind(*this, dos);
    if (kind == NotPe)
        return;
    bareObject = kind == BareCoffObject;
    // The COFF header of an image follows the 4-byte PE signature; that of a bare object is at the
    // very start of the file.
    coffHeaderOffset = bareObject ? 0 : clampTo32((uint64_t)dos.newHeaderOffset + 4);
    seek(coffHeaderOffset);
    readFileHeader(fileHeader);

    if (fileHeader.symbolTableOffset != 0) {
        // A symbol table reaching past the file ends its string table there.
        uint64_t end = (uint64_t)fileHeader.symbolTableOffset + 18ull * fileHeader.symbolCount;
        stringTableOffset = end > fileSize ? fileSize : (uint32_t)end;
    } else {
        // Without a symbol table the count has no meaning. Clearing it makes loadSymbols and the
        // symbol areas of the file map drop out.
        fileHeader.symbolCount = 0;
        stringTableOffset = 0;
    }

    optionalHeader = OptionalHeader();
    if (fileHeader.optionalHeaderSize != 0) {
        uint64_t start = (uint64_t)coffHeaderOffset + 20;
        seek(start);
        readOptionalHeader(optionalHeader);
        // Directory entries are taken only from within the optional header:
        // beyond its stated size lie the section headers.
        uint64_t fixed = isPe32() ? 96 : 112;
        // The fixed part takes 96 bytes in PE32 and 112 in PE32+, and each directory entry 8. A
        // PE32 header with a stated size of 120 has room for (120 - 96) / 8 = 3 entries, so
        // entries 3 and up are cleared even if readOptionalHeader filled them.
        uint64_t fit = fileHeader.optionalHeaderSize > fixed
                           ? (fileHeader.optionalHeaderSize - fixed) / 8 : 0;
        for (uint64_t i = fit; i < PeDirectoryCount; i++)
            optionalHeader.dataDirectories[i] = DataDirectory();
    }

    sectionTableOffset = clampTo32((uint64_t)coffHeaderOffset + 20 + fileHeader.optionalHeaderSize);
    // Only headers that lie whole in the file are counted: if 5 are declared but 130 bytes remain,
    // 130 / 40 gives 3. Loops over sections must use sectionHeaderCount, not
    // fileHeader.sectionCount, which may be larger than the array.
    sectionHeaderCount = (uint32_t)(bytesInFile(sectionTableOffset, 40ull * fileHeader.sectionCount) / 40);
    delete[] sections;
    sections = new SectionHeader[sectionHeaderCount ? sectionHeaderCount : 1]();
    seek(sectionTableOffset);
    for (uint32_t i = 0; i < sectionHeaderCount; i++)
        readSectionHeader(sections[i]);
    parsed = true;
}

bool PECoffFile::readOptionalHeader(OptionalHeader &h)
{
    h.magic = read16();
    // The magic decides the layout of the rest. PE32 has a 4-byte baseOfData and a 4-byte image
    // base where PE32+ has one 8-byte image base, and the four stack and heap sizes widen from 4
    // to 8 bytes. A wrong choice here would shift the fields that follow.
    bool pe32 = h.magic == 0x10B;
    h.majorLinkerVersion = (uint8_t)readByte();
    h.minorLinkerVersion = (uint8_t)readByte();
    h.sizeOfCode = read32();
    h.sizeOfInitializedData = read32();
    h.sizeOfUninitializedData = read32();
    h.addressOfEntryPoint = read32();
    h.baseOfCode = read32();
    h.baseOfData = pe32 ? read32() : 0;
    h.imageBase = pe32 ? read32() : read64();
    h.sectionAlignment = read32();
    h.fileAlignment = read32();
    h.majorOSVersion = read16();
    h.minorOSVersion = read16();
    h.majorImageVersion = read16();
    h.minorImageVersion = read16();
    h.majorSubsystemVersion = read16();
    h.minorSubsystemVersion = read16();
    h.win32VersionValue = read32();
    h.sizeOfImage = read32();
    h.sizeOfHeaders = read32();
    h.checkSum = read32();
    h.subsystem = read16();
    h.dllCharacteristics = read16();
    h.sizeOfStackReserve = pe32 ? read32() : read64();
    h.sizeOfStackCommit = pe32 ? read32() : read64();
    h.sizeOfHeapReserve = pe32 ? read32() : read64();
    h.sizeOfHeapCommit = pe32 ? read32() : read64();
    h.loaderFlags = read32();
    h.numberOfRvaAndSizes = read32();
    // Entries the header does not announce are zeroed, and the later steps take a size of 0 as an
    // absent directory. Announced entries beyond PeDirectoryCount are not read.
    for (uint32_t i = 0; i < PeDirectoryCount; i++) {
        if (i < h.numberOfRvaAndSizes) {
            h.dataDirectories[i].rva = read32();
            h.dataDirectories[i].size = read32();
        } else {
            h.dataDirectories[i] = DataDirectory();
        }
    }
    return true;
}

bool PECoffFile::readSectionHeader(SectionHeader &h)
{
    readCoffName(*this, stringTableOffset, true, h.name);
    h.virtualSize = read32();
    // The file holds an RVA here, but the field keeps the full address with the image base added.
    // Code that uses h.address must not pass it through addressOfRva again.
    h.address = optionalHeader.imageBase + read32();
    h.sizeOfRawData = read32();
    h.pointerToRawData = read32();
    h.pointerToRelocations = read32();
    h.pointerToLinenumbers = read32();
    h.numberOfRelocations = read16();
    h.numberOfLinenumbers = read16();
    h.characteristics = read32();
    return true;
}

// Reads the 40 bytes of the directory record from the current position. mapExports checks for that
// size before it calls this.
bool PECoffFile::readExportDirectory(ExportDirectory &d)
{
    d.characteristics = read32();
    d.timeStamp = read32();
    d.majorVersion = read16();
    d.minorVersion = read16();
    d.nameRva = read32();
    d.ordinalBase = read32();
    d.addressTableEntries = read32();
    d.namePointerCount = read32();
    d.addressTableRva = read32();
    d.namePointerRva = read32();
    d.ordinalTableRva = read32();
    return true;
}

bool PECoffFile::readImportDescriptor(ImportDescriptor &d)
{
    d.importLookupTableRva = read32();
    d.timeStamp = read32();
    d.forwarderChain = read32();
    d.nameRva = read32();
    d.importAddressTableRva = read32();
    return true;
}

bool PECoffFile::readDebugEntry(DebugDirectoryEntry &e)
{
    e.characteristics = read32();
    e.timeStamp = read32();
    e.majorVersion = read16();
    e.minorVersion = read16();
    e.type = read32();
    e.sizeOfData = read32();
    e.addressOfRawData = read32();
    e.pointerToRawData = read32();
    return true;
}

bool PECoffFile::readCodeViewRecord(CodeViewRecord &r)
{
    // A read cut short leaves zeros in the signature, so the caller's comparison with "NB10" fails
    // instead of seeing old bytes.
    std::memset(r.signature, 0, sizeof r.signature);
    read(r.signature, 4);
    // This is the layout of an NB10 record. The signature is not tested here, so for any other
    // kind the fields below hold meaningless values; mapDebugDirectory compares the signature
    // before it uses the path.
    r.offset = read32();
    r.timeStamp = read32();
    r.age = read32();
    char path[1024];
    readText(path, sizeof path);
    r.pdbPath = path;
    return true;
}

const char *PECoffFile::cpuName()
{
    switch (fileHeader.machine) {
    case 0x14C: return "x86";
    case 0x1C0: case 0x1C2: return "ARM";
    case 0x1F2: return "PowerPC";
    case 0x8664: return "x86_64";
    default: return "unknown";
    }
}

const char *PECoffFile::formatName() { return "PECOFF"; }

// A PE32+ image holds 64-bit code and names the 64-bit target templates.
const char *PECoffFile::modelName() { return optionalHeader.magic == 0x20B ? "64" : "32"; }

static bool isPowerOfTwo(uint32_t value) { return value && !(value & (value - 1)); }

// Rounds up to a multiple of the alignment: 0x1234 with 0x200 gives 0x1400. An alignment of 0, or
// one that is not a power of two, leaves the value alone, since the mask would be wrong for it.
// The 64-bit sum keeps values near 4 GiB from wrapping.
static uint64_t alignUp(uint64_t value, uint32_t alignment)
{
    return isPowerOfTwo(alignment) ? (value + alignment - 1) & ~(uint64_t)(alignment - 1) : value;
}

// The system loader reads a section's raw data from its pointer rounded
// down to a 512-byte sector (to the file alignment when that is smaller),
// so an unaligned pointer still reads from the aligned offset. A pointer of
// 0 means no raw data and is kept.
uint32_t PECoffFile::loadedOffset(const SectionHeader &h) const
{
    // With a file alignment of 0x200 or more, a pointer of 0x410 is read from 0x400. With an
    // alignment of 0x10 the unit is 0x10 and 0x410 stays. An alignment of 0 also leaves the
    // pointer unchanged.
    uint32_t unit = optionalHeader.fileAlignment < 0x200 ? optionalHeader.fileAlignment : 0x200;
    return isPowerOfTwo(unit) ? h.pointerToRawData & ~(unit - 1) : h.pointerToRawData;
}

// The bytes the loader maps from the file: the raw size rounded up to the
// file alignment, but never more than the virtual size rounded up to the
// section alignment (a virtual size of 0, or no valid section alignment,
// leaves the raw size).
uint32_t PECoffFile::loadedSize(const SectionHeader &h) const
{
    uint64_t size = alignUp(h.sizeOfRawData, optionalHeader.fileAlignment);
    if (h.virtualSize && isPowerOfTwo(optionalHeader.sectionAlignment)) {
        // With a file alignment of 0x200 and a section alignment of 0x1000, a raw size of 0x3000
        // and a virtual size of 0x1800 give 0x2000 bytes. With a raw size of 0x600 the limit has
        // no effect and the result is 0x600.
        uint64_t mapped = alignUp(h.virtualSize, optionalHeader.sectionAlignment);
        if (mapped < size)
            size = mapped;
    }
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size;
}

// Translates the execute, read and write bits of the section characteristics. A result of 0 means
// that the section has no access rights: loadSegments then makes no segment for it, and
// buildFileMap gives its area no address.
uint32_t PECoffFile::sectionFlags(const SectionHeader &s) const
{
    uint32_t flags = 0;
    if (s.characteristics & 0x20000000)
        flags |= SectExecute;
    if (s.characteristics & 0x40000000)
        flags |= SectRead;
    if (s.characteristics & 0x80000000)
        flags |= SectWrite;
    return flags;
}

void PECoffFile::loadSegments()
{
    ensureParsed();
    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        const SectionHeader &h = sections[i];
        uint32_t flags = sectionFlags(h);
        if (!flags)
            continue;
        uint32_t offset = loadedOffset(h), size = loadedSize(h);
        Section *s = new Section(this, offset, size);
        s->name = h.name.c_str();
        s->address.setValue(h.address);
        s->flags = flags;
        addSegment(s);
        // The loader fills the rest of the virtual size with zeros.
        if (size && h.virtualSize > size) {
            // The tail becomes a segment of its own, so that its bytes are not taken from the
            // file. With 0x600 bytes loaded and a virtual size of 0x1800, it starts at the section
            // address + 0x600 and is 0x1200 long.
            s = new Section(this, offset + size, h.virtualSize - size);
            s->name = h.name.c_str();
            s->address.setValue(h.address + size);
            s->flags = flags | SectZeroFill;
            addSegment(s);
        }
    }
}

void PECoffFile::loadLibraries()
{
    ensureParsed();
    const DataDirectory &dir = optionalHeader.dataDirectories[1];
    if (dir.size == 0)
        return;
    Address at = addressOfRva(dir.rva);
    Section *seg = findSegmentByAddress(at);
    if (!seg)
        return;
    // Descriptors are read only from within the directory.
    uint64_t pos = seg->offsetOf(at);
    uint64_t end = pos + bytesInFile(pos, dir.size);
    for (; pos + 20 <= end; pos += 20) {
        seek(pos);
        ImportDescriptor d;
        readImportDescriptor(d);
        // A descriptor without an import address table ends the list, as the all-zero last one
        // does. A DLL name outside every segment ends it too.
        if (d.importAddressTableRva == 0)
            break;
        Address nameAt = addressOfRva(d.nameRva);
        Section *nameSeg = findSegmentByAddress(nameAt);
        if (!nameSeg)
            break;
        seek(nameSeg->offsetOf(nameAt));
        char name[256];
        readText(name, sizeof name);
        libraries.append(new String(name));
    }
}

Label *PECoffFile::addLabel(const Address &address, const char *name)
{
    return symbols.newLabel(address, name);
}

// Appends to the text already in the buffer, which must therefore be NUL-terminated on entry; a
// caller that wants only the name passes an empty string. When no segment holds the address, the
// buffer is unchanged and the result is false.
bool PECoffFile::readNameAtRva(char *buffer, int capacity, uint32_t rva)
{
    Address at = addressOfRva(rva);
    Section *seg = findSegmentByAddress(at);
    if (!seg)
        return false;
    seek(seg->offsetOf(at));
    int used = (int)std::strlen(buffer);
    readName(buffer + used, capacity - used);
    return true;
}

// ---- File map ----

Section *newCoffArea(BinaryFile *owner, uint64_t offset, uint64_t size, const char *name,
                     uint32_t flags, const char *link)
{
    Section *s = new Section(owner, clampTo32(offset), clampTo32(size));
    s->name = name;
    s->flags = flags;
    if (link)
        s->linkCommand = link;
    return s;
}

// Takes over the area, and the caller must not use the pointer afterwards: an empty area is
// deleted at once, and the map may cut the others.
void PECoffFile::addArea(Section *area)
{
    // The map does not take an empty area.
    if (area->size == 0)
        delete area;
    else
        fileMap.cutRange(area);
}

// How many records of the given width, up to count, lie both in the file
// and in the area that holds the table's first byte.
static uint64_t recordsInArea(const BinaryFile &file, const Section &area, const Address &at,
                              uint64_t count, uint32_t width)
{
    uint64_t offset = area.offsetOf(at);
    // The room runs from the table's first byte to the end of the area. For an area at 0x402000 of
    // size 0x1000 and a table at 0x402FF0 it is 0x10 bytes, so at most 4 records of width 4 are
    // counted, whatever the header claims. A part record at the end is dropped by the division.
    uint64_t room = area.size - (at.value() - area.address.value());
    uint64_t bytes = file.bytesInFile(offset, count * width);
    if (bytes > room)
        bytes = room;
    return bytes / width;
}

// The area of the NUL-ended text at the address, NUL included.
Section *PECoffFile::stringArea(const Address &at, const Section &segment, uint32_t extraFlags)
{
    uint32_t offset = segment.offsetOf(at);
    seek(offset);
    char text[512];
    int length = readText(text, sizeof text);
    Section *s = newCoffArea(this, offset, (uint64_t)length + 1, "", segment.flags | extraFlags);
    s->address = at;
    return s;
}

// Empties the scratch map into the file map. Strings and hints that touch are merged first, so
// that they show as a few areas and not one for each name. With withFlags false the areas keep the
// flags they were created with.
void PECoffFile::moveScratchAreas(SectionMap &scratch, const char *name, uint32_t flags,
                                  bool withFlags)
{
    while (scratch.mergeAdjacent()) {
    }
    // Going from the last index down keeps the remaining indexes valid while entries are erased.
    // Each area leaves the scratch map before addArea takes it, so that it does not belong to
    // both.
    for (int i = scratch.count() - 1; i >= 0; i--) {
        Section *s = scratch.at(i);
        scratch.sections.erase(i);
        s->name = name;
        if (withFlags)
            s->flags = flags;
        addArea(s);
    }
}

// Builds the map once; a map that already has areas is left alone. Later areas are cut into
// earlier ones, so the order runs from coarse to fine: headers, sections, directories, then the
// tables and strings inside them. Sorting comes last because fillCoffMapGaps compares neighbours.
void PECoffFile::buildFileMap()
{
    if (fileMap.count())
        return;
    const uint32_t F = SectFileOnly;
    if (!bareObject) {
        addArea(newCoffArea(this, 0, 20, "MSDOS Header", F, "pe-dump -h"));
        // A bare object has no signature, and for an image the test keeps the unsigned subtraction
        // from wrapping below 0.
        if (coffHeaderOffset >= 4)
            addArea(newCoffArea(this, coffHeaderOffset - 4, 4, "PE Magic (\"PE\\0\\0\")", F));
    }
    addArea(newCoffArea(this, coffHeaderOffset, 20, "COFF Header", F, "pe-dump -h"));
    if (fileHeader.optionalHeaderSize)
        addArea(newCoffArea(this, (uint64_t)coffHeaderOffset + 20, fileHeader.optionalHeaderSize,
                            "COFF Optional Header", F, "pe-dump -h"));
    addArea(newCoffArea(this, sectionTableOffset, 40ull * fileHeader.sectionCount, "Section Headers", F,
                        "pe-dump -h"));

    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        SectionHeader &h = sections[i];
        if (h.virtualSize == 0)
            continue;
        // A section without raw data is placed at the end of the file, behind the real contents.
        // The assignment also changes the stored header, so its pointerToRawData is no longer 0
        // after this step.
        uint32_t offset = h.pointerToRawData ? loadedOffset(h) : (h.pointerToRawData = fileSize);
        uint32_t flags = sectionFlags(h);
        Section *area = newCoffArea(this, offset, h.virtualSize, h.name.c_str(), flags);
        if (flags)
            area->address.setValue(h.address);
        addArea(area);
    }

    uint32_t directories = optionalHeader.numberOfRvaAndSizes < PeDirectoryCount
                               ? optionalHeader.numberOfRvaAndSizes : PeDirectoryCount;
    for (uint32_t i = 0; i < directories; i++) {
        const DataDirectory &d = optionalHeader.dataDirectories[i];
        const PeDirectoryInfo &info = peDirectories[i];
        if (d.size == 0)
            continue;
        if (i == CertificateDirectory) {
            // The certificate table's entry holds a file offset, not an RVA.
            if (d.rva < fileSize)
                addArea(newCoffArea(this, d.rva, d.size, info.name, info.flags, info.link));
            continue;
        }
        Address at = addressOfRva(d.rva);
        // A directory whose address lies in no segment has no file offset and gets no area. For
        // the others, the area takes on the segment's flags as well as those from the table.
        Section *seg = findSegmentByAddress(at);
        if (!seg)
            continue;
        Section *area = newCoffArea(this, seg->offsetOf(at), d.size, info.name, info.flags | seg->flags,
                                    info.link);
        area->address = at;
        // The steps below carve further areas out of the map, which may cut
        // this one: they work on a copy.
        Section copy(this, area->fileOffset, area->size);
        copy.flags = area->flags;
        copy.address = at;
        addArea(area);
        if (i == 0)
            mapExports(copy);
        else if (i == 1)
            mapImports(copy);
        else if (i == 6)
            mapDebugDirectory(copy);
    }

    if (fileHeader.symbolCount) {
        addArea(newCoffArea(this, fileHeader.symbolTableOffset,
                            bytesInFile(fileHeader.symbolTableOffset, 18ull * fileHeader.symbolCount),
                            "COFF Symbol Table", F, "pe-dump -t"));
        if (stringTableOffset < fileSize)
            addArea(newCoffArea(this, stringTableOffset, fileSize - stringTableOffset,
                                "COFF String Table", F, "pe-dump -s"));
        // This runs after the directories, so labels from the import table and from a PDB are
        // already added when the COFF symbols come.
        loadSymbols();
    }
    // After the symbols: a symbol the file has at the entry (mainCRTStartup
    // and the like) is the label that names it. The entry is a procedure
    // whichever label comes first.
    addLabel(addressOfRva(optionalHeader.addressOfEntryPoint), "_entry_")->flags |= LabelProcEntry;

    fileMap.sortByOffset();
    fillCoffMapGaps(*this);
}

// Puts an "(undefined)" area between neighbours that do not touch. An area at 0x400 of size 0x234
// ends at 0x634; if the next starts at 0x800, the gap is 0x1CC bytes long. The map must be sorted
// by offset. Space before the first area and after the last is not filled.
void fillCoffMapGaps(BinaryFile &file)
{
    SectionMap &map = file.fileMap;
    for (int i = 1; i < map.count(); i++) {
        const Section *prev = map.at(i - 1);
        uint64_t end = (uint64_t)prev->fileOffset + prev->size;
        uint32_t next = map.at(i)->fileOffset;
        if (end >= next)
            continue;
        Section *gap = newCoffArea(&file, end, next - end, " (undefined)", 0);
        if (Section *seg = file.findSegmentByOffset((uint32_t)end)) {
            gap->flags = seg->flags;
            seg->addressOf((uint32_t)end, gap->address);
        }
        map.insertAt(i, gap);
        // The gap now stands at i and the area after it at i + 1. The extra step makes the next
        // round compare that area with its successor instead of looking at the gap again.
        i++;
    }
}

// Maps the address, ordinal and name pointer tables as areas of their own and collects the strings
// they lead to in a scratch map. The area must carry its address, since the forwarder test depends
// on it. False means that the directory is too small, the library name or address table lies in no
// segment, or there are no entries.
bool PECoffFile::mapExports(const Section &area)
{
    // The directory record is read only from within the directory.
    if (area.size < 40)
        return false;
    seek(area.fileOffset);
    ExportDirectory ed;
    readExportDirectory(ed);
    SectionMap scratch;

    Address nameAt = addressOfRva(ed.nameRva);
    Section *seg = findSegmentByAddress(nameAt);
    if (!seg)
        return false;
    char name[512] = "";
    readNameAtRva(name, sizeof name, ed.nameRva);
    if (name[0])
        scratch.cutRange(stringArea(nameAt, *seg, SectFileOnly));

    Address tableAt = addressOfRva(ed.addressTableRva);
    Section *tableSeg = findSegmentByAddress(tableAt);
    if (!tableSeg || ed.addressTableEntries == 0)
        return false;
    uint32_t tableOffset = tableSeg->offsetOf(tableAt);
    // The entry count comes from the file, so it is cut to what the segment and the file can hold.
    // The area size and the forwarder loop below both use the reduced count.
    uint64_t entries = recordsInArea(*this, *tableSeg, tableAt, ed.addressTableEntries, 4);
    Section *table = newCoffArea(this, tableOffset, 4 * entries, "Export Address Table",
                                 tableSeg->flags | SectFileOnly);
    table->address = tableAt;
    addArea(table);

    Address ordinalsAt = addressOfRva(ed.ordinalTableRva);
    Section *ordinalSeg = findSegmentByAddress(ordinalsAt);
    if (ordinalSeg && ed.namePointerCount) {
        uint64_t count = recordsInArea(*this, *ordinalSeg, ordinalsAt, ed.namePointerCount, 2);
        Section *ordinals = newCoffArea(this, ordinalSeg->offsetOf(ordinalsAt), 2 * count,
                                        "Export Ordinal Table", ordinalSeg->flags | SectFileOnly);
        ordinals->address = ordinalsAt;
        addArea(ordinals);

        Address pointersAt = addressOfRva(ed.namePointerRva);
        if (Section *pointerSeg = findSegmentByAddress(pointersAt)) {
            uint32_t pointersOffset = pointerSeg->offsetOf(pointersAt);
            uint64_t names = recordsInArea(*this, *pointerSeg, pointersAt, ed.namePointerCount, 4);
            Section *pointers = newCoffArea(this, pointersOffset, 4 * names, "Export Name Pointers",
                                            pointerSeg->flags | SectFileOnly);
            pointers->address = pointersAt;
            addArea(pointers);
            for (uint64_t i = 0; i < names; i++) {
                seek(pointersOffset + 4 * i);
                Address at = addressOfRva(read32());
                if (Section *s = findSegmentByAddress(at))
                    scratch.cutRange(stringArea(at, *s, SectFileOnly));
            }
        }
    }

    // An address that points back into the export directory names a
    // forwarder ("LIBRARY.name") instead of code.
    for (uint64_t i = 0; i < entries; i++) {
        seek(tableOffset + 4 * i);
        Address at = addressOfRva(read32());
        // For a directory at address 0x405000 of size 0x200, an entry leading to 0x405120 is a
        // forwarder string, while one leading to 0x401040 is code and adds nothing here.
        if (area.contains(at)) {
            scratch.cutRange(stringArea(at, area, SectFileOnly));
        }
    }

    moveScratchAreas(scratch, "Export Data Strings", 0, false);
    return true;
}

// Walks the descriptors and, for each, its lookup table. It maps the DLL names and the hint and
// name entries, and gives each import by name a variable at its slot in the import address table.
void PECoffFile::mapImports(const Section &area)
{
    const uint32_t width = isPe32() ? 4 : 8;
    // Every lookup-table slot of a sound file lies in the file once, so the
    // walk as a whole never needs more slots than the file can hold.
    uint64_t slotBudget = fileSize / width + 1;
    SectionMap scratch;
    uint64_t pos = area.fileOffset;
    uint64_t end = pos + bytesInFile(pos, area.size);
    for (; pos + 20 <= end; pos += 20) {
        seek(pos);
        ImportDescriptor d;
        readImportDescriptor(d);
        if (d.importAddressTableRva == 0)
            break;
        Address nameAt = addressOfRva(d.nameRva);
        Section *nameSeg = findSegmentByAddress(nameAt);
        if (!nameSeg)
            break;
        uint32_t nameOffset = nameSeg->offsetOf(nameAt);
        seek(nameOffset);
        char text[512];
        int length = readText(text, sizeof text);
        // The length with its NUL is rounded up to an even number: 12 characters take 13 bytes and
        // give 14, and 13 characters give 14 as well.
        Section *nameArea = newCoffArea(this, nameOffset, ((uint64_t)length + 2) & ~1ull, "", 0);
        nameArea->address = nameAt;
        scratch.insertSorted(nameArea);

        // Without a lookup table only the DLL name is mapped; the walk goes on with the next
        // descriptor.
        if (d.importLookupTableRva == 0)
            continue;
        Address lookupAt = addressOfRva(d.importLookupTableRva);
        Section *lookupSeg = findSegmentByAddress(lookupAt);
        if (!lookupSeg)
            continue;
        uint32_t lookupOffset = lookupSeg->offsetOf(lookupAt);
        uint64_t slots = recordsInArea(*this, *lookupSeg, lookupAt, slotBudget, width);
        // Slot i of the lookup table and slot i of the import address table describe the same
        // import. The name is found through the first, but code refers to the second, so the
        // variable is placed there.
        Address slotBase = addressOfRva(d.importAddressTableRva);
        for (uint64_t i = 0; i < slots && slotBudget; i++, slotBudget--) {
            seek(lookupOffset + i * width);
            uint64_t slot = width == 4 ? read32() : read64();
            if (slot == 0)
                break;
            // The top bit, 31 in PE32 and 63 in PE32+, marks an import by ordinal: 0x80000010 is
            // ordinal 16. Such a slot has no name entry to map.
            if (slot >> (8 * width - 1))
                continue;   // import by ordinal
            Address entryAt = addressOfRva((uint32_t)slot);
            Section *entrySeg = findSegmentByAddress(entryAt);
            if (!entrySeg)
                continue;
            uint32_t entryOffset = entrySeg->offsetOf(entryAt);
            seek(entryOffset);
            read16();   // the hint
            int nameLength = readText(text, sizeof text);
            uint32_t size = 2 + nameLength + 1;
            // Zero padding up to a multiple of 4 is counted as part of the entry. "ExitProcess"
            // takes 2 + 11 + 1 = 14 bytes, and two zero bytes after it make 16. The first nonzero
            // byte ends the loop, as it belongs to something else. The bytes are read on from
            // where readText stopped, so no seek may come between.
            while (size % 4 && readByte() == 0)
                size++;
            Section *entry = newCoffArea(this, entryOffset, size, "", 0);
            entry->address = entryAt;
            scratch.insertSorted(entry);

            addImportVariable(slotBase.plus(i * width), text, (int)width);
        }
    }
    // The entries were created with flags of 0, so here they receive those of the import
    // directory.
    moveScratchAreas(scratch, "Import Data (Hints, Strings)", area.flags, true);
}

void PECoffFile::mapDebugDirectory(const Section &area)
{
    // Only whole entries within the directory are read.
    uint64_t left = bytesInFile(area.fileOffset, area.size);
    // Each entry is 28 bytes long. A directory of 60 bytes gives two entries, and the last 4 bytes
    // are ignored.
    for (uint64_t pos = area.fileOffset; left >= 28; pos += 28, left -= 28) {
        seek(pos);
        DebugDirectoryEntry e;
        readDebugEntry(e);
        if (e.sizeOfData == 0)
            continue;
        Address at = addressOfRva(e.addressOfRawData);
        Section *seg = findSegmentByAddress(at);
        // The data is located by its file offset, not its address, so debug data that is in no
        // segment still gets an area. The segment only contributes its flags.
        Section *data = newCoffArea(this, e.pointerToRawData, bytesInFile(e.pointerToRawData, e.sizeOfData),
                                    lookupName(debugTypeNames, e.type),
                                    (seg ? seg->flags : 0) | SectFileOnly);
        data->address = at;
        addArea(data);
        if (e.type != 2)
            continue;
        seek(e.pointerToRawData);
        CodeViewRecord cv;
        readCodeViewRecord(cv);
        // Only NB10 records name the PDB format that loadPdb reads. Its result is not used: an
        // image whose PDB is not found is mapped all the same.
        if (std::memcmp(cv.signature, "NB10", 4) == 0 && cv.pdbPath.length())
            loadPdb(this, cv.pdbPath.c_str());
    }
}

void PECoffFile::loadSymbols()
{
    // A section is known to a symbol through its number, which a static
    // symbol named after a section ties to that section. The numbers are
    // collected over the whole table first: in a linked image the first
    // object's external symbols come before any section symbol.
    std::unordered_map<std::string, uint32_t> byName;
    // Going backwards lets the first of several sections with the same name win, since it is
    // stored last.
    for (uint32_t i = sectionHeaderCount; i-- > 0;)
        if (sections[i].name.hasText())
            byName[sections[i].name.c_str()] = i;
    // Section numbers in symbols start at 1, hence the extra element. -1 marks a number that no
    // section symbol has tied to a section.
    std::vector<int64_t> sectionOf((size_t)sectionHeaderCount + 1, -1);

    uint64_t count = bytesInFile(fileHeader.symbolTableOffset, 18ull * fileHeader.symbolCount) / 18;
    // Pass 0 ties numbers to sections, pass 1 makes the labels. If a static symbol ".text" has
    // number 1 and that section is at 0x401000, an external symbol with number 1 and value 0x40
    // gets its label at 0x401040.
    for (int pass = 0; pass < 2; pass++) {
        for (uint64_t i = 0; i < count; i++) {
            seek(fileHeader.symbolTableOffset + 18 * i);
            CoffSymbol s;
            readSymbol(s);
            // Auxiliary records fill whole symbol slots but have another layout, so they are
            // skipped before any test can continue with the next record.
            i += s.auxCount;
            // Number 0 marks an undefined symbol. Absolute and debugging symbols store -1 and -2,
            // which read as 65535 and 65534 and so normally lie above the section count. The test
            // also keeps the index into sectionOf in range.
            if (s.sectionNumber == 0 || s.sectionNumber > sectionHeaderCount)
                continue;
            if (pass == 0 && s.storageClass == 3 && s.name.hasText()) {
                auto found = byName.find(s.name.c_str());
                if (found != byName.end())
                    sectionOf[s.sectionNumber] = found->second;
            } else if (pass == 1 && (s.storageClass == 2 || isCoffFunction(s)) &&
                       sectionOf[s.sectionNumber] >= 0) {
                Address at;
                at.setValue(sections[sectionOf[s.sectionNumber]].address + s.value);
                Label *label = addLabel(at, s.name.c_str());
                // A function, static ones included, is a procedure even when
                // only a pointer or a jump table reaches it.
                if (label && isCoffFunction(s))
                    label->flags |= LabelProcEntry;
            }
        }
    }
}
