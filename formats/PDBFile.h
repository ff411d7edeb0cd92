// Program database files of format version 2.00, which a PE image names in
// an "NB10" CodeView debug record: a paged multi-stream file whose symbol
// streams give modules, labels, procedures with their ranges and their
// frame variables. Everything read goes into the image's own SymbolTable;
// the PDB file itself is only read and dropped.
#ifndef KIV_FORMATS_PDBFILE_H
#define KIV_FORMATS_PDBFILE_H

#include <cstdint>

#include "formats/BinaryFile.h"

class Function;
class PECoffFile;
class Scope;

// The six values at file offset 40; only the page size and the directory
// size are used.
struct PdbHeader {
    uint32_t unknown1;
    uint32_t pageSize;
    uint16_t unknown2;
    uint16_t unknown3;
    uint32_t directorySize;
    uint32_t unknown4;
};

struct PdbStream {
    uint32_t size = 0;             // 0xFFFFFFFF: a deleted stream
    uint32_t unused = 0;
    uint16_t pageCount = 0;
    uint16_t *pages = nullptr;     // pageCount page numbers and a 0
    uint8_t *data = nullptr;       // size bytes and 8 zero bytes
    uint32_t pageListOffset = 0;   // the directory's own page list: 60

    PdbStream() {}
    ~PdbStream() { delete[] pages; delete[] data; }
    PdbStream(const PdbStream &) = delete;
    PdbStream &operator=(const PdbStream &) = delete;
};

enum { PdbDeletedStream = 0xFFFFFFFFu, PdbSymbolStreamSignature = 2 };

extern const char pdbSignature[];   // the 39 bytes a PDB 2.00 file starts with

class PDBFile : public BinaryFile {
public:
    PDBFile(const char *path, PECoffFile *exe);
    ~PDBFile() override;

    void readHeader();
    // pageCount page numbers from the file offset into the stream's list.
    void readPageList(PdbStream &stream, uint32_t offset);
    void readStream(PdbStream &stream);
    void readDirectory();
    void readSymbolStream(PdbStream &stream);
    void readSymbolRecord(uint32_t length);

    PdbHeader header = {};
    uint32_t pageSize = 0;
    PdbStream directory;
    int streamCount = 0;
    PdbStream *streams = nullptr;
    PECoffFile *exe;
    SymbolTable *exeSymbols;
    uint32_t cursor = 0;
    PdbStream *currentStream = nullptr;
    Function *currentFunction = nullptr;
    Scope *currentScope = nullptr;

private:
    // Reads within the current stream: a byte at or past its end reads as 0
    // and does not move the cursor.
    uint8_t streamByte();
    uint16_t stream16();
    uint32_t stream32();
    void streamName(String &name);
    Address codeAddress(uint32_t offset) const;

public:
    // The bytes that the streams not yet read may still take: a sound file
    // holds each stream once, so all of them together fit in the file.
    uint64_t streamBudget = 0;
};

// Finds the PDB at the recorded path, else under its base name beside the
// image, and reads its symbols into the image's program database. True when
// the file was found, recognised and read.
bool loadPdb(PECoffFile *exe, const char *path);

#endif
