// An opened binary file: the base of every executable reader and, used by
// itself, the raw view of a file that no reader recognises.
#ifndef KIV_FORMATS_BINARYFILE_H
#define KIV_FORMATS_BINARYFILE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "core/database/Section.h"
#include "core/database/SymbolTable.h"

class Processor;
class Variable;

class BinaryFile {
public:
    String path;
    String format;             // set by a reader's constructor ("ELF32", "COFF", ...)
    // Initialised here, not only by the zero-filling operator new: readers
    // are also made on the stack.
    uint32_t fileSize = 0;
    // The file's own headers end at this offset: no code lies before it.
    uint64_t headerEnd = 0;
    bool hasGlobalPointer = false;
    Address globalPointer;
    int bigEndian = 0;
    FILE *file = nullptr;
    SectionList segments;      // owned
    SectionMap fileMap;
    SymbolTable symbols;
    Processor *cpu = nullptr;  // not owned
    StringList libraries;      // owned Strings
    // Where data inside code starts (true) and where code starts again
    // (false), as a file marks them (ARM's "$d" and "$a" symbols).
    std::map<uint64_t, bool> codeDataMarks;

    explicit BinaryFile(const char *path);
    virtual ~BinaryFile();

    virtual bool open();
    virtual void close();
    virtual void setBigEndian(int flag);
    virtual const char *cpuName();
    virtual const char *formatName();
    virtual const char *modelName();
    virtual void loadSegments();
    virtual void loadLibraries();
    virtual void buildFileMap();

    SymbolTable &symbolsTable() { return symbols; }
    // Whether the file marks `address` as data inside code. Most files mark
    // none, which is told inline.
    bool isDataInCode(uint64_t address) const { return !codeDataMarks.empty() && markedDataInCode(address); }
    // The first address from `from` below `to` that the file marks as data
    // inside code; false where there is none.
    bool findDataInCode(uint64_t from, uint64_t to, uint64_t &at) const;
    Processor *processor() const { return cpu; }
    // The bytes of C's long on the file's target: 8 on a 64-bit processor
    // (LP64), except in a Windows image, where long stays 4 (LLP64).
    int longSize();
    void setProcessor(Processor *processor) { cpu = processor; }

    // Reads at the stream's current position; a byte past the end reads as 0.
    int readByte();
    uint16_t read16();
    uint32_t read32();
    uint64_t read64();
    int read(void *buffer, int count);
    // seek to the offset and read, in one call: the walk, the lift and the
    // constants scan read an instruction's 16 bytes at each of millions of
    // places, and two calls and a copy of a length known only at run time
    // cost more there than the copy.
    int readAt(uint64_t offset, void *buffer, int count)
    {
        if (file && m_image && count == InstructionBytes && offset <= fileSize &&
            offset + InstructionBytes <= m_imageSize) {
            std::memcpy(buffer, m_image + offset, InstructionBytes);
            m_position = offset + InstructionBytes;
            return InstructionBytes;
        }
        seek(offset);
        return read(buffer, count);
    }
    int readText(char *buffer, int count);
    // The bytes of the file's image from the position on, and how many
    // there are; null when the file is read through the stream. A scan of
    // many bytes reads them there and moves the position past those taken
    // with skipRead, as readByte one at a time would.
    const uint8_t *imageAtPosition(uint64_t &available) const
    {
        if (!m_image)
            return nullptr;
        if (m_position >= m_imageSize) {
            available = 0;
            return m_image + m_imageSize;
        }
        available = m_imageSize - m_position;
        return m_image + m_position;
    }
    void skipRead(uint64_t count) { m_position += count; }

    // Positioning. An offset past the end of the file is clamped to the end,
    // so that the reads that follow give zeros instead of reading from
    // wherever a failed seek left the stream.
    void seek(uint64_t offset);
    uint64_t tell();
    // How many of size bytes starting at offset lie inside the file. Inline:
    // the walk, the lift and the constants scan ask at every instruction.
    uint64_t bytesInFile(uint64_t offset, uint64_t size) const
    {
        if (offset >= fileSize)
            return 0;
        uint64_t room = fileSize - offset;
        return size < room ? size : room;
    }

    static char *formatHex(uint64_t value, char *buffer, bool wide);

    // The variable "__imp__name" at an import slot of size bytes, which the
    // loader fills with the imported symbol's address.
    Variable *addImportVariable(const Address &slot, const char *name, int size);

    void addSegment(Section *section);
    void sortSegments();
    Section *findSegmentByAddress(const Address &address);
    Section *findSegmentByOffset(uint32_t offset);
    // While on, findSegmentByAddress answers from a table of address ranges
    // made from the sections and segments as they stand, rather than trying
    // each in turn: the whole-file analysis asks about every constant and
    // branch target while the sections stand still. Adding or sorting
    // segments or changing either list makes the table anew. Returns the
    // setting before.
    bool indexSectionsByAddress(bool on);
    // Changes to the section and segment lists made through the operations
    // above: an answer about an address, kept while this stays the same, is
    // still right.
    uint64_t mapEdits() const { return (uint64_t)fileMap.changes + m_segmentEdits; }
    // Told to no other file of the process: an answer kept for a file's
    // address would also match a file opened later at the freed one's place.
    uint64_t serial() const { return m_serial; }
    // Whether the file's bytes are held in memory (they never change then).
    bool holdsImage() const { return m_image != nullptr; }

private:
    // One stretch of addresses with the same answer, from `start` up to the
    // next stretch's start (the last one to the end of the address space).
    struct AddressStretch {
        uint64_t start;
        Section *section;
    };
    Section *scanForAddress(const Address &address);
    bool markedDataInCode(uint64_t address) const;
    bool sectionIndexCurrent() const;
    void buildSectionIndex();

    bool m_indexSections = false;
    std::vector<AddressStretch> m_stretches;
    // The stretch of the last answer: the phases ask about runs of nearby
    // addresses, most of them in the stretch asked about before.
    size_t m_lastStretch = 0;
    // The one answered before it: the constants and strings scans go back
    // and forth between the code and the data.
    size_t m_previousStretch = 0;
    // The stretch last answered in each 64 KB granule of addresses, by the
    // granule's low bits: the scans look up constants all over the file.
    // Tried when the two above miss; every answer is checked against the
    // stretches themselves.
    enum { StretchGranuleBits = 16, StretchGranules = 256 };
    size_t m_stretchByGranule[StretchGranules] = {};
    // The lists the table was made from.
    const void *m_indexedSections = nullptr;
    const void *m_indexedSegments = nullptr;
    uint32_t m_indexedChanges = 0;
    int m_indexedSectionCount = -1;
    int m_indexedSegmentCount = -1;
    uint32_t m_segmentEdits = 0;
    uint64_t m_serial;

    // The file's bytes, read once when it is opened: the analysis reads an
    // instruction or two at each of very many places, and a stdio seek and
    // read each time cost more than the decoding. The stream's own position
    // is not moved by the reads and seeks above while the image is held.
    bool loadImage();

    // The read readAt copies inline: x86's longest instruction.
    enum { InstructionBytes = 16 };
    uint8_t *m_image = nullptr;
    uint64_t m_imageSize = 0;
    uint64_t m_position = 0;
};

int compareSegmentsByAddress(const void *a, const void *b);

// The format probe sequence: PE/COFF, ELF, Mach-O, DJGPP, COFF. Returns the
// opened reader of the first format that accepts the file, or null.
BinaryFile *openBinaryFile(const char *path);

#endif
