// Reading jump tables: the targets of an indirect jump are the code
// addresses its table holds. The whole-file analysis reads every table of
// its main binary after each walk and walks again when targets were added.
#ifndef KIV_ENGINE_INDIRECTJUMP_H
#define KIV_ENGINE_INDIRECTJUMP_H

#include "core/database/IndirectJump.h"

class BinaryFile;
class CodeWalker;

// Reads the record's table: entries of the processor's pointer width (8
// bytes for a 64-bit processor, else 4, whatever the record's kind), each
// added to the record's targets and to the walker's branch record at the
// jump. Reading stops at the first entry that does not point into code, at
// the end of the table's section, at the table of the limit record (when
// given) and after maxCount entries (0: no limit). Sets changed when a
// target was added. Answers 1.
int resolveJumpTable(CodeWalker &walker, IndirectJump *record, BinaryFile *file,
                     IndirectJump *limit, int maxCount, bool &changed);

// Reads every table of the file in table-address order, each limited by
// the next; of several records sharing one table only the first filed is
// read. True when any target was added.
bool resolveIndirectJumps(CodeWalker &walker, BinaryFile *file);

#endif
