// Dominator analysis over the basic blocks of one procedure: a depth-first
// numbering, dominator and post-dominator sets, immediate dominators and
// post-dominators with their trees, natural loops, the interval partition
// and, on request, dominance frontiers. Results go into the blocks
// themselves or into the analysis's own lists.
#ifndef KIV_ENGINE_DOMINATORS_H
#define KIV_ENGINE_DOMINATORS_H

#include <vector>

#include "core/PtrArray.h"
#include "core/TStream.h"
#include "engine/BasicBlock.h"

// Appends the blocks reachable from first whose visited flag is clear to
// order, each after the blocks below it (post-order), and sets their flags.
// The walk keeps its own stack, so a long chain of blocks does not exhaust
// the machine stack.
void collectPostOrder(BasicBlock *first, std::vector<BasicBlock *> &order);

// The header first, then the members in the order they were admitted.
class Interval : public PtrArray<BasicBlock> {};

class DominatorAnalysis {
public:
    DominatorAnalysis() {}
    ~DominatorAnalysis();
    DominatorAnalysis(const DominatorAnalysis &) = delete;
    DominatorAnalysis &operator=(const DominatorAnalysis &) = delete;

    // Recomputes everything for the blocks (entry first) and the exit
    // block; an empty list changes nothing. The intervals only serve the
    // trace: without withIntervals the list is left empty.
    void run(const PtrArray<BasicBlock> &blockList, BasicBlock *exitBlock,
             bool withIntervals = true);
    // As run without the intervals, for a graph whose folds left blocks
    // without any edge in the list: such a block, neither the first nor
    // the exit, gets empty dominator and post-dominator lists instead of
    // every block, which a procedure the folds collapse would otherwise
    // store once per folded block. Everything else comes out as from run.
    void runAfterFolds(const PtrArray<BasicBlock> &blockList, BasicBlock *exitBlock);

    // Fills the frontier of the block and of every block below it in the
    // dominator tree. The caller clears the visited flags first.
    void dominanceFrontier(BasicBlock *block);
    void clearVisited();

    // The steps of run, in its order.
    void setBlocks(const PtrArray<BasicBlock> &blockList);
    void numberDepthFirst(BasicBlock *first);
    void computeDominators();
    void computePostDominators(BasicBlock *exitBlock);
    void computeImmediateDominators();
    void computeImmediatePostDominators(BasicBlock *exitBlock);
    // Notes in each block which blocks' lists above hold it (listedBy, and
    // listedByAll for the lists of every block).
    void recordListings();
    void findLoops();
    void computeIntervals();
    Loop *naturalLoop(BasicBlock *header, BasicBlock *latch);

    PtrArray<BasicBlock> blocks;   // a block's position is its bit number
    PtrArray<Interval> intervals;
    PtrArray<Loop> loops;

private:
    void releaseIntervals();
    void releaseLoops();
    int positionOf(const BasicBlock *block) const;
    bool isEdgeless(int position) const
    {
        return (size_t)position < edgeless.size() && edgeless[(size_t)position];
    }
    // The sets by the dominator tree where it gives the same answer
    // (parents filled), else by iteration (parents left empty).
    void computeSets(BitSet *BasicBlock::*setField, PtrArray<BasicBlock> BasicBlock::*resultList,
                     PtrArray<BasicBlock> BasicBlock::*edges, int root, std::vector<int> &parents);
    // From the parents where computeSets found one for every block but the
    // root, else from the sets.
    void computeImmediate(PtrArray<BasicBlock> BasicBlock::*setList,
                          BasicBlock *BasicBlock::*immediate,
                          PtrArray<BasicBlock> BasicBlock::*children, int root,
                          const std::vector<int> &parents);
    void immediateAroundUnreached(BasicBlock *BasicBlock::*immediate,
                                  PtrArray<BasicBlock> BasicBlock::*children, int root,
                                  const std::vector<int> &parents);
    void linkImmediate(const std::vector<int> &done, const std::vector<int> &doneFrom,
                       BasicBlock *BasicBlock::*immediate,
                       PtrArray<BasicBlock> BasicBlock::*children, int root);

    // The immediate dominator and post-dominator of each block by position
    // as the last computeSets of each found them (Unreached for a block the
    // root does not reach); empty when it iterated.
    std::vector<int> dominatorParents;
    std::vector<int> postDominatorParents;
    // Set by runAfterFolds for its run, and the blocks (by position) whose
    // lists that run leaves empty.
    bool leaveEdgelessEmpty = false;
    std::vector<char> edgeless;
};

// BasicBlock::dump for every block of the list, in order.
void dumpBlockList(const PtrArray<BasicBlock> &list, TStream &out);

#endif
