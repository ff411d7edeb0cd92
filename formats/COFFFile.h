// Plain COFF files (m68k big-endian, i386 little-endian) and DJGPP
// executables (an MZ stub followed by an i386 COFF image whose file pointers
// count from the COFF header): sections as segments, a file map of the
// headers, sections and symbol and string tables with "pe-dump" links, and
// the external symbols as labels.
#ifndef KIV_FORMATS_COFFFILE_H
#define KIV_FORMATS_COFFFILE_H

#include <cstdint>

#include "formats/BinaryFile.h"
#include "formats/PECoffFile.h"

// The first 20 bytes of a COFF optional header.
struct CoffOptionalHeader {
    uint16_t magic;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint32_t textSize;
    uint32_t dataSize;
    uint32_t bssSize;
    uint32_t entry;
    uint64_t imageBase;        // always 0 in these files
};

struct CoffSectionHeader {
    String name;               // no text when the section has no name
    uint32_t physicalAddress;
    uint64_t address;          // virtual address + image base
    uint32_t size;
    uint32_t dataOffset;
    uint32_t relocationOffset;
    uint32_t lineNumberOffset;
    uint16_t relocationCount;
    uint16_t lineNumberCount;
    uint32_t flags;
};

class COFFFile : public BinaryFile {
public:
    bool parsed = false;
    CoffFileHeader header = {};
    CoffOptionalHeader optionalHeader = {};
    uint32_t headerOffset = 0;
    uint32_t sectionTableOffset = 0;
    uint32_t stringTableOffset = 0;
    CoffSectionHeader *sectionHeaders = nullptr;
    // How many of the header's sections were read: a section table that
    // runs past the end of the file is cut to the headers that start in it.
    uint32_t sectionHeaderCount = 0;

    explicit COFFFile(const char *path);
    ~COFFFile() override;

    bool open() override;
    const char *cpuName() override;
    const char *formatName() override;
    const char *modelName() override;
    void loadSegments() override;
    void buildFileMap() override;

    Label *addLabel(const Address &address, const char *name);
    // Records at the current position.
    bool readFileHeader(CoffFileHeader &h) { return readCoffFileHeader(*this, h); }
    bool readOptionalHeader(CoffOptionalHeader &h);
    bool readSectionHeader(CoffSectionHeader &h);
    bool readSymbol(CoffSymbol &s) { return readCoffSymbol(*this, stringTableOffset, s); }
    // Text up to a NUL or 0xFF byte with every '@' doubled for hypertext;
    // NUL included it stays within the count.
    bool readName(char *buffer, int count);

    virtual void parseHeaders();
    void loadSymbols();

    // True when the first 16-bit word, read big-endian, is an m68k COFF magic
    // or an i386 magic stored little-endian.
    static bool probe(BinaryFile &candidate);
    // Segment flags of a section's flags word: text executes, data is read,
    // bss is written.
    static uint32_t segmentFlags(uint32_t sectionFlags);

protected:
    // Reads the optional header and the section table behind the file
    // header, which starts at headerOffset.
    void readTables();
};

class DJGPPFile : public COFFFile {
public:
    explicit DJGPPFile(const char *path);

    const char *formatName() override;
    void parseHeaders() override;

    // The size of the MZ stub that precedes the COFF header.
    static uint32_t stubSize(uint16_t pages, uint16_t lastPageBytes);
    // True for an MZ file with an i386 COFF magic right after its stub.
    static bool probe(BinaryFile &candidate);
};

#endif
