// One procedure of a loaded file: the symbol the procedure list keeps for
// every procedure the whole-file analysis finds, and the owner of what its
// decompilation builds. For now it carries what the code walker and the
// expression code use: its prototype, flags, convention, register sets,
// file, temporaries' range, pools, mark and walker blocks.
#ifndef KIV_ENGINE_PROC_H
#define KIV_ENGINE_PROC_H

#include <cstdint>

#include "core/PoolAllocator.h"
#include "core/TStream.h"
#include "core/database/SymbolTable.h"
#include "engine/Statistics.h"

class BinaryFile;
class BitSet;
class CallingConvention;
class Function;
struct WalkBlock;

// Procedure flag bits used so far.
enum { ProcCallBehavior = 0x20, ProcHasConvention = 0x40 };

class Proc : public Symbol {
public:
    // Kind 6 with an address location at the entry. ProcList::add is the
    // only creator.
    explicit Proc(const Address &entry);
    ~Proc() override;

    const Address &entry() const { return location.address; }

    // Names a procedure the walker just found and binds its prototype: a
    // debug-information function starting at the entry gives both (answer
    // 0); else a label there gives the name, and the procedure is filed by
    // address unless that symbol is a procedure already (answer 1 when it
    // was filed) and prototyped by a shared-library function of that name;
    // with neither it is only filed by address (answer 1).
    int bindSymbol(BinaryFile *file, const Address &entry);

    // Each clears the set, then copies in the convention's registers (when
    // the procedure has one), else the stored set, else every register of
    // the file's processor; bits beyond the set's size are left out. The
    // answer is the number of bits considered.
    int inputRegisters(BitSet &out);
    int changedRegisters(BitSet &out);
    int outputRegisters(BitSet &out);   // no convention is asked

    // The hypertext link that names the procedure: "@kiv name@name@".
    void writeLink(TStream &out) const;

    Function *prototype = nullptr;             // null when none
    uint32_t flags = 0;
    CallingConvention *convention = nullptr;   // valid with ProcHasConvention
    BitSet *changedRegisterSet = nullptr;      // owned; null when unknown
    BitSet *inputRegisterSet = nullptr;
    BitSet *outputRegisterSet = nullptr;
    WalkBlock *firstWalkerBlock = nullptr;     // the walker block at the entry
    WalkBlock *lastWalkerBlock = nullptr;      // the walker block the exit block comes from
    uint8_t mark = 0;                          // visited mark of the whole-file walks
    int highestTemp = 0;
    int lowestTemp = 0;
    BinaryFile *file = nullptr;                // the file being decompiled
    PoolAllocator *liveSetPool = nullptr;      // set words of the data-flow analysis
    PoolAllocator *bitSetPool = nullptr;       // "proc.bitset": set records
    Statistics statistics;
};

#endif
