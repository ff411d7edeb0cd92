// Named areas of a loaded file (Section) and the file map that holds them
// (SectionMap): find an area by address or file offset, translate between
// the two, and carve new areas out of the ones present.
#ifndef KIV_CORE_DATABASE_SECTION_H
#define KIV_CORE_DATABASE_SECTION_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"

class BinaryFile;

// Section flag bits.
enum {
    SectRead = 1,
    SectWrite = 2,
    SectExecute = 4,
    SectData = 8,
    SectFileOnly = 16,   // described but not loaded: headers, symbol tables
    SectZeroFill = 32    // the part of a segment beyond its file contents
};

// One named stretch of a loaded file. Owned by the list or map holding it.
class Section {
public:
    explicit Section(BinaryFile *owner);
    Section(BinaryFile *owner, uint32_t fileOffset, uint32_t size);
    ~Section();
    Section(const Section &) = delete;
    Section &operator=(const Section &) = delete;

    // Inline, with markAtOffset: the walk, the lift and the constants scan
    // ask them at every instruction of the file. Both range tests subtract
    // instead of adding so that an area reaching the top of the 32- or
    // 64-bit space does not wrap around.
    bool containsOffset(uint32_t offset) const { return offset >= fileOffset && offset - fileOffset < size; }
    bool contains(const Address &at) const
    {
        uint64_t a = at.value(), start = address.value();
        return a >= start && a - start < size;
    }
    // No range check: callers test contains first.
    uint32_t offsetOf(const Address &at) const { return at.low - address.low + fileOffset; }
    int addressOf(uint32_t offset, Address &out) const;

    // One mark byte per byte of the area that the file holds, the code
    // walker's; the buffer is made zero-filled by the first write. Bytes
    // past the end of the file read as unmarked.
    uint8_t markAtOffset(uint32_t offset) const
    {
        if (!marks)
            return 0;
        uint32_t i = offset - fileOffset;
        return i < m_markCount ? marks[i] : 0;
    }
    void setMarkAtOffset(uint32_t offset, uint8_t mark);
    uint8_t markAt(const Address &at) const { return markAtOffset(offsetOf(at)); }
    void setMarkAt(const Address &at, uint8_t mark) { setMarkAtOffset(offsetOf(at), mark); }
    // Sum of the instruction lengths (low five bits) over all marks.
    int coveredBytes() const;

    BinaryFile *owner;
    String name;
    String linkCommand;   // command line the file-map listing links the name to
    uint32_t fileOffset;
    uint32_t size;
    uint32_t flags;
    Address address;
    uint8_t *marks;

private:
    uint32_t m_covered = 0;   // the sum of the marks' lengths
    uint32_t m_markCount = 0; // the bytes marks has room for
};

typedef PtrArray<Section> SectionList;

// The file map. It owns every section in it.
class SectionMap {
public:
    SectionMap() {}
    virtual ~SectionMap();
    SectionMap(const SectionMap &) = delete;
    SectionMap &operator=(const SectionMap &) = delete;

    int count() const { return sections.count(); }
    Section *at(int index) const { return sections.at(index); }

    // After every section with an equal or lower address.
    void insertSorted(Section *section);
    void insertAt(int index, Section *section);
    void append(Section *section);
    void removeAt(int index);

    // Only areas that are read, written, executed or zero-filled are found
    // by address; any area by offset.
    Section *findByAddress(const Address &at) const;
    Section *findByOffset(uint32_t offset) const;
    int offsetOfAddress(const Address &at) const;
    int addressOfOffset(uint32_t offset, Address &out) const;

    void sortByAddress();
    void sortByOffset();

    // Adds the area, trimming, splitting or deleting the areas it overlaps.
    // An empty area is not added and stays the caller's.
    void cutRange(Section *section);
    // Joins areas that follow each other in the file; true when any were.
    bool mergeAdjacent();

    SectionList sections;
    // Counts the changes made through the operations above (a sort or a
    // cut may leave the list as long as it was): a table made from the
    // sections compares it to see whether it still holds.
    uint32_t changes = 0;
};

#endif
