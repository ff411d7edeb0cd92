// The Portable Executable reader (PE32 and PE32+ images): the records of the
// format with their readers, the probe, the header parse, segments, imported
// libraries, and the file map with the symbols the image carries.
//
// The DOS header reader and the COFF record readers are free functions on a
// BinaryFile as well, because the DJGPP and COFF readers, which are no
// PECoffFile, read the same records.
#ifndef KIV_FORMATS_PECOFFFILE_H
#define KIV_FORMATS_PECOFFFILE_H

#include <cstdint>

#include "formats/BinaryFile.h"

struct DosHeader {
    uint16_t magic;            // "MZ", 0x5A4D
    uint16_t lastPageBytes;
    uint16_t pages;
    uint16_t relocations;
    uint16_t headerParagraphs;
    uint16_t minExtraParagraphs;
    uint16_t maxExtraParagraphs;
    uint16_t initialSS;
    uint16_t initialSP;
    uint16_t checksum;
    uint16_t initialIP;
    uint16_t initialCS;
    uint16_t relocationTableOffset;
    uint16_t overlayNumber;
    uint16_t reserved1[4];
    uint16_t oemIdentifier;
    uint16_t oemInformation;
    uint16_t reserved2[10];
    uint32_t newHeaderOffset;  // at file offset 60
};

struct CoffFileHeader {
    uint16_t machine;
    uint16_t sectionCount;
    uint32_t timeStamp;
    uint32_t symbolTableOffset;
    uint32_t symbolCount;
    uint16_t optionalHeaderSize;
    uint16_t characteristics;
};

struct DataDirectory {
    uint32_t rva;
    uint32_t size;
};

enum { PeDirectoryCount = 15 };

struct OptionalHeader {
    uint16_t magic;            // 0x10B PE32; any other value PE32+
    uint8_t majorLinkerVersion;
    uint8_t minorLinkerVersion;
    uint32_t sizeOfCode;
    uint32_t sizeOfInitializedData;
    uint32_t sizeOfUninitializedData;
    uint32_t addressOfEntryPoint;
    uint32_t baseOfCode;
    uint32_t baseOfData;       // PE32 only
    uint64_t imageBase;
    uint32_t sectionAlignment;
    uint32_t fileAlignment;
    uint16_t majorOSVersion;
    uint16_t minorOSVersion;
    uint16_t majorImageVersion;
    uint16_t minorImageVersion;
    uint16_t majorSubsystemVersion;
    uint16_t minorSubsystemVersion;
    uint32_t win32VersionValue;
    uint32_t sizeOfImage;
    uint32_t sizeOfHeaders;
    uint32_t checkSum;
    uint16_t subsystem;
    uint16_t dllCharacteristics;
    uint64_t sizeOfStackReserve;
    uint64_t sizeOfStackCommit;
    uint64_t sizeOfHeapReserve;
    uint64_t sizeOfHeapCommit;
    uint32_t loaderFlags;
    uint32_t numberOfRvaAndSizes;
    DataDirectory dataDirectories[PeDirectoryCount];
};

struct SectionHeader {
    String name;               // no text when the section has no name
    uint32_t virtualSize;
    uint64_t address;          // imageBase + the stored virtual address
    uint32_t sizeOfRawData;
    uint32_t pointerToRawData;
    uint32_t pointerToRelocations;
    uint32_t pointerToLinenumbers;
    uint16_t numberOfRelocations;
    uint16_t numberOfLinenumbers;
    uint32_t characteristics;
};

struct CoffSymbol {
    String name;               // no text when the symbol has no name
    uint32_t value;
    uint16_t sectionNumber;
    uint16_t type;
    uint8_t storageClass;
    uint8_t auxCount;          // 18-byte auxiliary records that follow
};

struct ExportDirectory {
    uint32_t characteristics;
    uint32_t timeStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t nameRva;
    uint32_t ordinalBase;
    uint32_t addressTableEntries;
    uint32_t namePointerCount;
    uint32_t addressTableRva;
    uint32_t namePointerRva;
    uint32_t ordinalTableRva;
};

struct ImportDescriptor {
    uint32_t importLookupTableRva;
    uint32_t timeStamp;
    uint32_t forwarderChain;
    uint32_t nameRva;
    uint32_t importAddressTableRva;
};

struct DebugDirectoryEntry {
    uint32_t characteristics;
    uint32_t timeStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t type;
    uint32_t sizeOfData;
    uint32_t addressOfRawData;
    uint32_t pointerToRawData;
};

struct CodeViewRecord {
    char signature[4];         // "NB10" names a PDB 2.00 file
    uint32_t offset;
    uint32_t timeStamp;
    uint32_t age;
    String pdbPath;
};

// {value, name} pairs ended by a null name.
struct ValueName {
    uint32_t value;
    const char *name;
};

// The name of the value in the table, "?" when the table does not hold it.
const char *lookupName(const ValueName *table, uint32_t value);

extern const ValueName debugTypeNames[];

// The data directories in index order: the file-map name, the "pe-dump"
// option that prints the table, and the area flags.
struct PeDirectoryInfo {
    const char *name;
    const char *link;
    uint32_t flags;
};

extern const PeDirectoryInfo peDirectories[PeDirectoryCount];

// Longest name text the readers take from a string table; a longer one is
// cut, so that a table without NULs cannot make every name a file-sized read.
enum { CoffNameLimit = 1024 };

// Reads the 64-byte DOS header from offset 0 in little-endian order.
bool readDosHeader(BinaryFile &file, DosHeader &header);
// The 20-byte COFF file header at the current position.
bool readCoffFileHeader(BinaryFile &file, CoffFileHeader &header);
// The 8 name bytes at the current position: an inline name, or (first word
// 0) a string-table offset in the second word; with slashForm, an inline
// "/n" also names string-table offset n. Offset 0 gives no name. The
// position ends right after the 8 bytes.
void readCoffName(BinaryFile &file, uint32_t stringTableOffset, bool slashForm, String &name);
// A function symbol: derived type function, external or static.
bool isCoffFunction(const CoffSymbol &s);
// One 18-byte symbol at the current position; the position ends after it.
bool readCoffSymbol(BinaryFile &file, uint32_t stringTableOffset, CoffSymbol &symbol);
// Text at the current position up to a NUL or 0xFF byte, with every '@'
// doubled for hypertext; NUL included it stays within the capacity.
void readCoffHypertext(BinaryFile &file, char *buffer, int capacity);

// A file-map area; the offset and size are clamped to 32 bits.
Section *newCoffArea(BinaryFile *owner, uint64_t offset, uint64_t size, const char *name,
                     uint32_t flags, const char *link = nullptr);
// Fills every gap between the areas of the file's sorted map with an
// " (undefined)" area that takes the flags and address of the segment
// holding its start.
void fillCoffMapGaps(BinaryFile &file);

// True for an MZ file whose new header is "PE\0\0", and for a bare i386 COFF
// object whose symbol count fits in 16 bits.
bool isPeCoffFile(BinaryFile &candidate);

class PECoffFile : public BinaryFile {
public:
    bool parsed = false;
    // A bare i386 COFF object that the probe accepted: its COFF header is at
    // offset 0 and it has neither DOS header nor PE signature.
    bool bareObject = false;
    CoffFileHeader fileHeader = {};
    OptionalHeader optionalHeader = {};
    uint32_t coffHeaderOffset = 0;
    uint32_t sectionTableOffset = 0;
    uint32_t stringTableOffset = 0;
    SectionHeader *sections = nullptr;
    // How many of the file header's sections were read: a section table that
    // runs past the end of the file is cut to the headers it holds.
    uint32_t sectionHeaderCount = 0;

    explicit PECoffFile(const char *path);
    ~PECoffFile() override;

    bool open() override;
    const char *cpuName() override;
    const char *formatName() override;
    const char *modelName() override;
    void loadSegments() override;
    void loadLibraries() override;
    void buildFileMap() override;

    void ensureParsed();
    void parseHeaders();
    bool isPe32() const { return optionalHeader.magic == 0x10B; }
    Address addressOfRva(uint32_t rva) const;
    // Where and how many of a section's raw bytes the system loader maps.
    uint32_t loadedOffset(const SectionHeader &h) const;
    uint32_t loadedSize(const SectionHeader &h) const;

    // Record readers at the current position.
    bool readFileHeader(CoffFileHeader &h) { return readCoffFileHeader(*this, h); }
    bool readOptionalHeader(OptionalHeader &h);
    bool readSectionHeader(SectionHeader &h);
    bool readSymbol(CoffSymbol &s) { return readCoffSymbol(*this, stringTableOffset, s); }
    bool readExportDirectory(ExportDirectory &d);
    bool readImportDescriptor(ImportDescriptor &d);
    bool readDebugEntry(DebugDirectoryEntry &e);
    bool readCodeViewRecord(CodeViewRecord &r);

    Label *addLabel(const Address &address, const char *name);
    void readName(char *buffer, int capacity) { readCoffHypertext(*this, buffer, capacity); }
    // Appends readName text at the RVA to the buffer's text; false when no
    // segment holds the address.
    bool readNameAtRva(char *buffer, int capacity, uint32_t rva);

    // Steps of buildFileMap; each is given a copy of its directory's area.
    bool mapExports(const Section &area);
    void mapImports(const Section &area);
    void mapDebugDirectory(const Section &area);
    void loadSymbols();

private:
    uint32_t sectionFlags(const SectionHeader &s) const;
    void addArea(Section *area);
    Section *stringArea(const Address &at, const Section &segment, uint32_t extraFlags);
    void moveScratchAreas(SectionMap &scratch, const char *name, uint32_t flags, bool withFlags);
};

#endif
