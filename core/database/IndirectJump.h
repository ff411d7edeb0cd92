// Indirect jumps (and indirect calls with known destinations): the jump
// address, the table its targets are read from, the targets known so far
// and the kind of the table's entries. Reading the tables is the whole-file
// analysis's work.
#ifndef KIV_CORE_DATABASE_INDIRECTJUMP_H
#define KIV_CORE_DATABASE_INDIRECTJUMP_H

#include "core/AddrTable.h"

// Entry kinds: absolute addresses of 4 or 8 bytes, offsets of 2, 4 or 8.
// JumpSlots4 has no entries to read: index i jumps to the table address
// plus 4 i, a slot of code (ARM's "add pc, pc, r0, lsl #2"); project files
// have no name for it, so every analysis finds such a jump again.
enum { JumpAbs4 = 0, JumpAbs8 = 1, JumpOff2 = 2, JumpOff4 = 3, JumpOff8 = 4, JumpSlots4 = 5 };

class IndirectJump {
public:
    IndirectJump(const Address &jump, const Address &table);
    ~IndirectJump();
    IndirectJump(const IndirectJump &) = delete;
    IndirectJump &operator=(const IndirectJump &) = delete;

    Address jump;           // the key in the IndirectJumpTable
    Address table;          // zero when unknown
    Address base;           // offset kinds: the address entries count from when
                            // not the table's (i386 position-independent code
                            // counts from the global offset table); zero else
    AddressArray targets;   // each at most once
    int kind;
    int count;              // entries in the table, 0 when its bound is unknown
};

// "a4", "a8", "o2", "o4", "o8", or "?" for any other kind.
const char *jumpTableKindName(const IndirectJump *jump);

// Jump address to IndirectJump. It does not own the records; the symbol
// table that holds it deletes them.
class IndirectJumpTable : public PagedAddrTable {
public:
    IndirectJumpTable() {}
    ~IndirectJumpTable() override {}
};

#endif
