// Def-use chains of one register and register uncoloring: the statements
// that read or write a register are listed with the block labels and jumps
// between them (DUentry), the list is walked along the control flow to
// group definitions and the uses they reach into webs, and a register with
// more than one web gets one temporary per web.
//
// The working lists live in static pools, so uncoloring is not reentrant.
#ifndef KIV_ENGINE_DEFUSE_H
#define KIV_ENGINE_DEFUSE_H

#include <cstdint>

#include "core/PoolAllocator.h"
#include "core/PtrArray.h"

class BasicBlock;
class ExprNode;
class Location;
class Proc;
class Statement;
class Stmt;

// DUentry flag bits.
enum {
    DURead = 1,
    DUWrite = 2,
    DUMet = 4,      // its use web met another web
    DULabel = 8,
    DUJump = 16,    // a jump or a return
    DUCallDef = 32  // a call leaves its result in the register
};

class DUentry : public TListItem<DUentry> {
public:
    DUentry() : block(nullptr), statement(nullptr), expression(nullptr), reg(-1), flags(0),
                defWeb(0), useWeb(0), followed(false), followedLabel(0), followedWeb(0),
                followDone(false), followReaches(false), followIndex(0), summaryWeb(0),
                summaryReaches(false), walkKind(0), walkTarget(-1), tableSlots(-1),
                walkNext(nullptr) {}

    bool isLabel() const { return (flags & DULabel) != 0; }
    bool isJump() const { return (flags & DUJump) != 0; }
    bool isReturn() const;
    // The block number a goto or conditional goto leads to, -1 when none.
    int jumpTarget() const;

    BasicBlock *block;       // for a label entry, the block it stands for
    Stmt *statement;
    Statement *expression;
    int16_t reg;             // the register, -1 when none
    int16_t flags;           // DURead ...
    int defWeb;              // web the definition starts, 0 when none yet
    int useWeb;              // web of the value the use reads, 0 when none yet
    // The first block a jump entry was followed into and the newest web it
    // was followed with; other targets (a table's) are kept beside the list.
    bool followed;
    int followedLabel;
    int followedWeb;
    // That follow's walk: whether it is over, whether it reached a read
    // before any write, and its place in the order follows were opened.
    bool followDone;
    bool followReaches;
    int followIndex;
    // For a label entry whose walk is over: the web it was first walked
    // with, and whether a read follows the label before any write.
    int summaryWeb;
    bool summaryReaches;
    // What the web walk asks of the entry's tree, read once before it:
    // DUWalk... bits, and the block a goto or conditional goto leads to.
    uint8_t walkKind;
    int walkTarget;
    // For a jump through a table: where its targets' newest edges start
    // in the walk's edge slots, one slot per distinct target; -1 else.
    int tableSlots;
    // The next entry that is not a bare block label: the walk passes the
    // labels between without a look.
    DUentry *walkNext;
};

// DUentry walkKind bits.
enum {
    DUWalkTable = 1,   // a jump through a table
    DUWalkReturn = 2,
    DUWalkGoto = 4     // a goto, after which the walk does not go on
};

// The web numbers of one meeting point.
class Pair : public TListItem<Pair> {
public:
    int low;
    int high;
};

// One jump already followed with a web.
class DUEdge : public TListItem<DUEdge> {
public:
    DUentry *from;
    int label;
    int web;
    // As the entry's follow fields.
    bool done;
    bool reaches;
    int index;
};

// Pools whose allocation clears the payload.
class DUEntryAllocator : public ListAllocator<DUentry> {
public:
    DUEntryAllocator() : ListAllocator<DUentry>("DUentries") {}
    DUentry *allocate() override;
};

class DUEdgeAllocator : public ListAllocator<DUEdge> {
public:
    DUEdgeAllocator() : ListAllocator<DUEdge>("duedges") {}
    DUEdge *allocate() override;
};

extern DUEntryAllocator DUEntryPool;
extern ListAllocator<Pair> PairPool;
extern DUEdgeAllocator DUEdgePool;
extern int webCounter;

// The procedure being uncolored.
extern Proc *uncolorProc;

// Entry definitions "reg = incoming reg" for the register parameters.
void addParamEntryDefs();
// Whether the tree reads or writes the register; adds DURead/DUWrite.
bool refsRegister(int reg, ExprNode *tree, int16_t &flags);
// Every register location of the register on the tree's right spine (and
// the left subtrees along it) becomes the location.
void renameRegisterRefs(int reg, ExprNode *tree, Location *location);
// Whether register b is register a or a part of it.
bool registerRefersTo(int b, int a);

void dumpDUList(const char *title);
void simplifyDUList();
bool removeEntryJumps();
bool removeJumpsTo(int blockNumber);
bool removeJumpsToRedefinitions();
void numberWebs(DUentry *entry, int web);
void joinWebs();
DUentry *findLabelEntry(int blockNumber);
DUentry *findStmtEntry(const Stmt *statement);

#endif
