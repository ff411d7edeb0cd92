// Basic blocks: the nodes of a procedure's control-flow graph. A block holds
// the instructions of one straight run of code, the statements made from
// them, its edges, what dominator analysis, data flow and stack tracking
// find out about it, and the natural loops it belongs to. The procedure
// makes its blocks from the code walker's blocks and owns them.
//
// Block numbers, depth-first numbers and every set sized by the block count
// are 32-bit, so procedures with more than 65535 blocks are analysed like
// any other.
#ifndef KIV_ENGINE_BASICBLOCK_H
#define KIV_ENGINE_BASICBLOCK_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/GlobalNew.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "engine/BitSet.h"

class BasicBlock;
class ExprNode;
class Location;
class MicroOpList;
class Proc;
class Stmt;
class StmtList;
struct WalkBlock;

// A block's number before the procedure numbers it.
enum { BlockUnnumbered = -1 };

// Stack flag bits of a block.
enum {
    StackUntracked = 1,       // the stack pointer got a value that is not tracked
    StackFromFrame = 2,       // the stack pointer was restored from the frame pointer
    FrameFromStack = 4        // the frame pointer was loaded from the stack pointer
};

// When set, BasicBlock::print dumps each block and its dominator results
// before its statements ("kiv -vb").
extern bool optBlockDump;

// One natural loop: made by the dominator analysis, completed by findExit.
class Loop {
public:
    Loop() : number(0), exitKind(0), header(nullptr), latch(nullptr), exitBlock(nullptr) {}
    ~Loop() { body.release(); }
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    bool contains(const BasicBlock *block) const { return body.indexOf(block) >= 0; }

    // Sets the exit block and answers the exit kind: 2 for a one-block loop
    // or an exit from the latch, 1 for an exit from the header, 3 for the
    // lowest-numbered exit of any body block (exit null when there is none).
    int findExit();

    int32_t number;
    int32_t exitKind;
    BasicBlock *header;
    BasicBlock *latch;              // the header itself for a one-block loop
    BasicBlock *exitBlock;
    PtrArray<BasicBlock> body;      // header, latch, then the others as found
};

// A procedure's blocks in order.
class BlockList : public PtrArray<BasicBlock> {
public:
    // Clears every block's visited flag, from the last to the first.
    void clearFlags();
};

// The stack and frame pointer numbers that the frame walks of blocks
// (computeStackOffsets, collectFrameSlots, collectHomeSlots) compare
// registers with, read once while an object of this class stands rather
// than by each block's walk: the convention inference runs the walks over
// every block of a procedure. The file being analysed stays the same
// meanwhile.
class FrameRegisterScope {
public:
    FrameRegisterScope();
    ~FrameRegisterScope();
    FrameRegisterScope(const FrameRegisterScope &) = delete;
    FrameRegisterScope &operator=(const FrameRegisterScope &) = delete;

    int sp, fp;

private:
    const FrameRegisterScope *m_outer;
};

class BasicBlock {
public:
    // From the general heap; every list empty, every set and pointer null.
    explicit BasicBlock(WalkBlock *walker = nullptr) { init(walker); }
    ~BasicBlock();
    BasicBlock(const BasicBlock &) = delete;
    BasicBlock &operator=(const BasicBlock &) = delete;

    void init(WalkBlock *walker);
    // A block as the constructor makes it, or one a reset let go made so
    // again; make's blocks go back through drop.
    static BasicBlock *make(WalkBlock *walker);
    static void drop(BasicBlock *block);
    // Drops the register sets, the dominator sets and lists; clears visited.
    void clearAnalysis();

    // Statements. The first real statement: neither a label nor an empty
    // expression statement; index 0 when there is none.
    Stmt *firstStatement(int &index) const;
    Stmt *firstStatement() const
    {
        int index;
        return firstStatement(index);
    }
    // Removes the last occurrence; its old index, or -1 when absent.
    int removeStatement(Stmt *statement);
    // Moves this block's statements to the end of the list.
    void appendStatements(StmtList &list);
    // Moves the list's statements to the end of this block.
    void takeStatements(StmtList &list);
    // Drops a final goto to the block.
    void removeGotoTo(const BasicBlock *block);
    // A statement whose root is an OpList becomes one statement per element.
    void splitLists();
    // Drops empty expression statements and folds *&x into x.
    void simplifyStatements();

    // Graph edits.
    void unlink();
    void forgetBlock(BasicBlock *block);
    // forgetBlock in parts: the dominator and post-dominator lists and tree
    // children of this block; its dominance frontier and immediate
    // (post-)dominator; the bodies and headers of the loops it belongs to.
    void forgetInDominance(BasicBlock *block);
    void forgetInFrontier(BasicBlock *block);
    void forgetInLoops(BasicBlock *block);

    // Loops.
    Loop *innermostLoop() const;
    Loop *outermostLoop() const;
    // Preorder over the post-dominator tree; a block already in the list
    // stops there and answers its index (-1 otherwise).
    int collectPostDominatorSubtree(PtrArray<BasicBlock> &list);
    void removeLoop(Loop *loop);

    // Dumps and printing.
    void dump(TStream &out) const;
    void dumpDominators(TStream &out) const;
    void print(TStream &out, int level);
    bool isDead() const;
    // Whether the block ends in a jump through a table that was not resolved.
    bool hasUnresolvedTableJump() const;

    // Stack tracking.
    void computeStackOffsets();
    void addEntryOffset();
    // Every frame-base location the statements address, once per offset;
    // with `indexed`, the offsets that start an array indexed by a
    // variable as well. Every slot's access width goes to the owner's
    // frameSlotWidths, which must be cleared before the first block with
    // an empty list for the search of the list to be skipped.
    void collectFrameSlots(PtrArray<Location> &list, std::vector<int64_t> *indexed = nullptr);
    // The frame slots the block stores an input register into before it
    // otherwise addresses them: where a callee keeps the register
    // arguments its caller reserved room for (the home area).
    void collectHomeSlots(PtrArray<Location> &list, const BitSet *inputs);
    // The same walk, handing every frame address with its location to the
    // procedure (Proc::addressOfVariable), which rewrites it into a
    // reference to the variable or parameter there; then *&x becomes x in
    // each statement unless simplify is false.
    void rewriteFrameReferences(Proc *proc, bool simplify = true);

    // The parent nodes of the first and last access to every register.
    void collectRegisterAccesses(PtrArray<ExprNode> *first, PtrArray<ExprNode> *last, Proc *proc);

private:
    // Visits, in order, the tree of each statement that names the stack or
    // frame pointer or moves the depth, as touchesFrame tells or the marks
    // frameTrees hold; `lastUse` lets the marks go.
    template <class Visit> void forEachFrameTree(bool lastUse, Visit visit);

public:

    int32_t number;                 // index in the procedure's block list
    int32_t depthFirstNumber;       // reverse post-order from 1
    uint8_t visited;
    WalkBlock *walkerBlock;
    PtrArray<MicroOpList> instructions;   // owned, one per instruction
    PtrArray<Stmt> statements;
    PtrArray<BasicBlock> predecessors;
    PtrArray<BasicBlock> successors;

    int32_t entryStackOffset;
    int32_t exitStackOffset;        // the running depth while tracking runs
    int32_t maxStackDepth;
    int32_t spDepth;                // frame-reference walks: tracked depths
    int32_t fpDepth;
    uint32_t stackFlags;            // StackUntracked ...
    // Left by computeStackOffsets for the next collectFrameSlots and
    // collectHomeSlots, which the convention inference calls with nothing
    // between that changes a statement (the collection of slots keeps the
    // trees that touch the frame touching it): bit i is clear where
    // statement i (of the first 64) neither names the stack or frame
    // pointer nor moves the depth, so that the collections pass it by.
    // frameTreeCount is the statement count the bits were taken for; 0 once
    // collectHomeSlots used them, or never taken.
    uint64_t frameTrees;
    int32_t frameTreeCount;
    // Left by the idiom pass's rewrite of the roots for the search for
    // comparisons right after it: bit i is set where statement i (of the
    // first 64) may assign a comparison. compareRootCount is the statement
    // count the bits were taken for; -1 where none were taken.
    uint64_t compareRoots;
    int32_t compareRootCount;

    BitSet *usedRegisters;          // data flow: use, definition,
    BitSet *definedRegisters;       // live-in and live-out sets
    BitSet *inputRegisters;
    BitSet *outputRegisters;
    // What propagation carries out of the block: (def-table bit, definition)
    // for each definition that travels, and the table length they are for.
    std::vector<std::pair<int, void *>> savedDefinitions;
    int savedDefinitionsLength = 0;

    PtrArray<BasicBlock> dominators;
    PtrArray<BasicBlock> postDominators;
    BitSet *dominatorSet;           // only while the dominator analysis runs
    BitSet *postDominatorSet;
    PtrArray<BasicBlock> dominatorTreeChildren;
    PtrArray<BasicBlock> postDominatorTreeChildren;
    PtrArray<BasicBlock> dominanceFrontier;
    BasicBlock *immediateDominator;
    BasicBlock *immediatePostDominator;
    PtrArray<Loop> loops;
    // The blocks whose dominator, post-dominator or tree-children lists the
    // last dominator analysis filled with this block, so that unlinking it
    // searches those lists only. Filled anew by every analysis, so its
    // storage needs no zero fill. The holders of lists of every block are
    // in listedByAll instead, one list that the analysis shares among its
    // blocks: folds and endless loops leave thousands of them.
    UnclearedVector<BasicBlock *> listedBy;
    std::shared_ptr<const std::vector<BasicBlock *>> listedByAll;
    Proc *owner;
};

// The caption, then "L%-3d " per block, wrapped before 256 characters with
// continuation lines of "//" and blanks up to the caption's length.
void printBlockList(TStream &out, const char *caption, const PtrArray<BasicBlock> &list);
// Whether the statement at the index is a call through a pointer made of a
// jump away: the return after it comes from the same instruction, so the
// procedure returns whatever the unknown callee leaves.
bool isPointerTailCall(const BasicBlock *block, int index);

// Whether the statement's tree is a list of an instruction's trees.
bool isTreeList(const Stmt *s);
// Appends the statement to `laid`, or the statements its list of trees
// makes, one per tree, in order.
void layOutTreeList(Proc *owner, Stmt *first, std::vector<Stmt *> &laid);
// Takes a tree-list statement apart once: the statement keeps the list's
// first tree, and the new statement returned holds the rest of the chain.
Stmt *splitFirstTree(Proc *owner, Stmt *s);

// *&x becomes x where the read is as wide as x, children first; the
// replacement of the node.
ExprNode *simplifyDerefAddr(ExprNode *node);
// The same over a statement and everything nested in it.
void simplifyDerefAddr(Stmt *statement);

#endif
