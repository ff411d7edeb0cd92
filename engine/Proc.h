// One procedure of a loaded file: the symbol the procedure list keeps for
// every procedure the whole-file analysis finds, and the owner of what its
// decompilation builds. For now it carries what the code walker fills in:
// its prototype, its mark and its first and last walker blocks.
#ifndef KIV_ENGINE_PROC_H
#define KIV_ENGINE_PROC_H

#include <cstdint>

#include "core/database/SymbolTable.h"

class BinaryFile;
class Function;
struct WalkBlock;

class Proc : public Symbol {
public:
    // Kind 6 with an address location at the entry. ProcList::add is the
    // only creator.
    explicit Proc(const Address &entry);
    ~Proc() override;

    const Address &entry() const { return location.address; }

    // Names a procedure the walker just found and binds its prototype: a
    // debug-information function starting at the entry gives both (answer
    // 0); else a label there gives the name and the procedure is filed by
    // address (answer 1) and prototyped by a shared-library function of
    // that name; with neither it is only filed by address (answer 1).
    int bindSymbol(BinaryFile *file, const Address &entry);

    Function *prototype;          // null when none
    uint8_t mark;                 // visited mark of the whole-file walks
    WalkBlock *firstWalkerBlock;  // the walker block at the entry
    WalkBlock *lastWalkerBlock;   // the walker block the exit block comes from
};

#endif
