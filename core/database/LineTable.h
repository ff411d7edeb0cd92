// Source-line records of one source file, kept in address order, in line
// order and in the order they were added, so that addresses map to lines
// and lines to addresses.
#ifndef KIV_CORE_DATABASE_LINETABLE_H
#define KIV_CORE_DATABASE_LINETABLE_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"

class SourceFile;
class TStream;

class LineRecord {
public:
    void init(SourceFile *module, const Address &address, int32_t line);
    // address <= a < address + length
    bool contains(const Address &a) const;

    Address address;
    int32_t length;       // bytes to the next record's address; 0 until sorted
    SourceFile *module;   // its name is the source file's path
    int32_t line;         // from 1
    int32_t fileOffset;   // offset of the line in the source file, -1 until printed
};

typedef PtrArray<LineRecord> LineRecordList;

// The three lists do not own the records.
class LineTable {
public:
    LineTable() {}
    ~LineTable() {}
    LineTable(const LineTable &) = delete;
    LineTable &operator=(const LineTable &) = delete;

    void add(LineRecord *record) { all.append(record); }
    LineRecord *addLine(SourceFile *module, const Address &address, int32_t line);
    // Refills both ordered lists from all records and sets the lengths.
    // Sorting again appends every record a second time.
    void sortByAddress();
    bool findLine(LineRecordList &out, SourceFile *module, int32_t line) const;

    LineRecordList byAddress;
    LineRecordList byLine;
    LineRecordList all;
};

// From the first record whose range holds the address, appends records while
// their ranges hold it; true when any was appended.
bool collectRanges(const LineRecordList &records, LineRecordList &out, const Address &address);
// Assigns the text of the record's source line (at most 255 characters) to
// the stream, or "Cannot open %s".
void printSourceLine(LineRecord *record, TStream &out);

#endif
