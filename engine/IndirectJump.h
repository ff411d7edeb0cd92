// Reading jump tables: the targets of an indirect jump are the code
// addresses its table holds. The whole-file analysis reads every table of
// its main binary after each walk and walks again when targets were added.
// The walker finds the tables: from the instructions that lead up to an
// indirect jump it works out the table, the form of its entries and, from
// the range check that guards the jump, how many there are.
#ifndef KIV_ENGINE_INDIRECTJUMP_H
#define KIV_ENGINE_INDIRECTJUMP_H

#include "core/database/IndirectJump.h"

class BinaryFile;
class CodeWalker;

// Reads the record's table: entries of the processor's pointer width (8
// bytes for a 64-bit processor, else 4) for absolute kinds, or signed
// offsets from the table for the offset kinds, each added to the record's
// targets and to the walker's branch record at the jump. Reading stops at
// the first entry that does not point into code, at the end of the table's
// section, at the table of the limit record (when given), after maxCount
// entries (0: no limit) and after the record's own entry count when it has
// one. Sets changed when a target was added. Answers 1.
int resolveJumpTable(CodeWalker &walker, IndirectJump *record, BinaryFile *file,
                     IndirectJump *limit, int maxCount, bool &changed);

// Reads every table of the file in table-address order, each limited by
// the next; of several records sharing one table only the first filed is
// read. True when any target was added.
bool resolveIndirectJumps(CodeWalker &walker, BinaryFile *file);

// The code address entry `index` of the record's table holds; false when
// the entry lies outside a readable section or does not point into code.
bool readJumpTableEntry(BinaryFile *file, const IndirectJump *record, int index, Address &target);

// What the instructions before an indirect jump tell about its table.
struct JumpTableShape {
    Address table;
    Address base;   // offset kinds: what entries count from, when not the table
    int kind;    // JumpAbs4 ... JumpOff8
    int count;   // entries, from the range check; 0 when none was found
};

// The table an indirect jump reads its target from, worked out from the
// instructions at `path` (in execution order, the jump last). False when
// the jump does not take its target from a table of code addresses in the
// file: a jump through a writable table without a range check, or through
// a table of procedure entries, is a call through a pointer instead.
bool recogniseJumpTable(BinaryFile *file, const Address *path, int count, JumpTableShape &shape);

int pcThunkRegisterField(BinaryFile *file, const Address &at);

#endif
