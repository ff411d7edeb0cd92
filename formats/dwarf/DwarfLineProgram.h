// Records of the smaller DWARF languages and tables: locations computed by
// the expression evaluator, the line-number program's header, registers and
// rows, the location-list table of ".debug_loc" and the address ranges of
// ".debug_aranges". The operations on them belong to DwarfReader.
#ifndef KIV_FORMATS_DWARF_DWARFLINEPROGRAM_H
#define KIV_FORMATS_DWARF_DWARFLINEPROGRAM_H

#include <cstdint>
#include <vector>

// Where a value lives, as the expression evaluator sees it.
struct DwarfLocation {
    enum {
        Unknown = 0,      // not representable; value may hold a piece size
        Register = 1,     // value: register number
        Value = 2,        // value: a known value or address
        RegOffset = 3,    // value: register number, extra: signed offset
        FrameBase = 4,    // value: signed offset from the frame base
        LocList = 5       // value: ".debug_loc" offset, or a frame-base register
    };
    int32_t kind;
    uint64_t value;
    int32_t extra;

    bool operator==(const DwarfLocation &o) const
    {
        return kind == o.kind && value == o.value && extra == o.extra;
    }
};

struct LineProgramHeader {
    uint32_t unitLength;
    uint16_t version;
    uint32_t headerLength;
    uint8_t minInstLength;
    uint8_t defaultIsStmt;
    int8_t lineBase;
    uint8_t lineRange;
    uint8_t opcodeBase;
    uint8_t standardOpcodeLengths[256];   // indexed 1 to opcodeBase - 1
};

// The line-number state registers.
struct LineState {
    uint64_t address;
    uint32_t file;
    uint32_t line;
    uint32_t column;
    uint8_t isStmt;
    uint8_t basicBlock;
    uint8_t endSequence;
    uint8_t prologueEnd;
    uint8_t epilogueBegin;
    uint32_t isa;
};

struct LineRow {
    uint64_t address;
    uint32_t file;
    uint32_t line;
    uint32_t column;
};

// Ascending by address, then line, then column.
int compareLineRows(const LineRow &a, const LineRow &b);

// One range or end-of-list entry of ".debug_loc". End is inclusive; begin
// and end are kept as read, with the base address in effect beside them.
struct LocListEntry {
    uint64_t begin;
    uint64_t end;
    uint32_t offset;
    uint8_t inRange;
    DwarfLocation location;
    uint64_t baseAddress;
};

struct LocListTable {
    std::vector<LocListEntry> entries;
    uint32_t count() const { return (uint32_t)entries.size(); }
};

struct ArangeEntry {
    uint64_t infoOffset;
    uint64_t start;
    uint32_t length;
};

#endif
