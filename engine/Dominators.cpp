#include "engine/Dominators.h"

#include <algorithm>
#include <vector>

#include "core/PtrMap.h"

DominatorAnalysis::~DominatorAnalysis()
{
    releaseIntervals();
    releaseLoops();
    blocks.release();
}

void DominatorAnalysis::releaseIntervals()
{
    for (int i = 0; i < intervals.count(); i++)
        delete intervals.data()[i];
    intervals.release();
}

void DominatorAnalysis::releaseLoops()
{
    for (int i = 0; i < loops.count(); i++)
        delete loops.data()[i];
    loops.release();
}

int DominatorAnalysis::positionOf(const BasicBlock *block) const
{
    return blocks.indexOf(block);
}

void DominatorAnalysis::run(const PtrArray<BasicBlock> &blockList, BasicBlock *exitBlock)
{
    if (!blockList.count())
        return;
    setBlocks(blockList);
    numberDepthFirst(blocks.data()[0]);
    computeDominators();
    computePostDominators(exitBlock);
    computeImmediateDominators();
    computeImmediatePostDominators(exitBlock);
    recordListings();
    findLoops();
    computeIntervals();
}

void DominatorAnalysis::setBlocks(const PtrArray<BasicBlock> &blockList)
{
    blocks.clear();
    for (int i = 0; i < blockList.count(); i++)
        blocks.append(blockList.data()[i]);
}

void DominatorAnalysis::clearVisited()
{
    for (int i = blocks.count() - 1; i >= 0; i--)
        blocks.data()[i]->visited = 0;
}

void collectPostOrder(BasicBlock *first, std::vector<BasicBlock *> &order)
{
    if (!first)
        return;
    struct Frame {
        BasicBlock *block;
        int next;
    };
    std::vector<Frame> stack;
    first->visited = 1;
    stack.push_back({first, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        BasicBlock *b = top.block;
        if (top.next < b->successors.count()) {
            BasicBlock *s = b->successors.data()[top.next++];
            if (s && !s->visited) {
                s->visited = 1;
                stack.push_back({s, 0});
            }
            continue;
        }
        order.push_back(b);
        stack.pop_back();
    }
}

// A reverse post-order from 1 to n.
void DominatorAnalysis::numberDepthFirst(BasicBlock *first)
{
    std::vector<BasicBlock *> order;
    collectPostOrder(first, order);
    int counter = blocks.count();
    for (BasicBlock *b : order)
        b->depthFirstNumber = counter--;
}

namespace {

// Every bit below n set, whole words at a time; the bits of the last word
// at or past n stay clear, so that no position past the blocks is listed.
BitSet *newFullSet(int n)
{
    BitSet *set = new BitSet;
    set->init(n);
    for (int w = 0; w < set->wordCount; w++)
        set->words[w] = ~0u;
    if (n & 31)
        set->words[set->wordCount - 1] = (1u << (n & 31)) - 1;
    return set;
}

BitSet *newSetFromList(const PtrArray<BasicBlock> &list, const BasicBlock *self,
                       const PtrMap<int> &positions, int n)
{
    BitSet *set = new BitSet;
    set->init(n);
    for (int i = 0; i < list.count(); i++) {
        BasicBlock *b = list.data()[i];
        if (b == self)
            continue;
        const int *at = positions.find(b);
        set->set(at ? *at : 0);
    }
    return set;
}

// Each block's position in the list; the first one for a block listed twice.
// The maps are kept from procedure to procedure with their storage.
void fillPositions(PtrMap<int> &positions, const PtrArray<BasicBlock> &blocks)
{
    positions.clear();
    for (int i = 0; i < blocks.count(); i++)
        positions.insert(blocks.data()[i], i);
}

// The positions of the set bits, ascending, skipping clear words whole.
void setBits(const BitSet &set, std::vector<int> &out)
{
    out.clear();
    for (int w = 0; w < set.wordCount; w++)
        for (uint32_t word = set.words[w]; word; word &= word - 1)
            out.push_back(w * 32 + __builtin_ctz(word));
}

void freeSet(BitSet *&set)
{
    if (set) {
        set->release();
        delete set;
        set = nullptr;
    }
}

// The positions of the blocks in the order the iterative solution visits
// them: reverse post-order from the first block for a flow along the edges
// (dominators), post-order for one against them (post-dominators), then
// the blocks the first does not reach in list order. Any order reaches
// the same sets; this one lets a pass carry a change along a whole path
// instead of one block, so that long procedures need a few passes, not
// one per block.
std::vector<int> visitOrder(const PtrArray<BasicBlock> &blocks, bool forward)
{
    int n = blocks.count();
    static thread_local PtrMap<int> positions;
    fillPositions(positions, blocks);
    std::vector<char> seen(n);
    std::vector<int> order;
    if (!n)
        return order;
    order.reserve(n);
    std::vector<std::pair<int, int>> stack;   // position, next successor
    seen[0] = 1;
    stack.push_back({0, 0});
    while (!stack.empty()) {
        auto &top = stack.back();
        const PtrArray<BasicBlock> &successors = blocks.data()[top.first]->successors;
        if (top.second < successors.count()) {
            const int *at = positions.find(successors.data()[top.second++]);
            if (at && !seen[*at]) {
                seen[*at] = 1;
                stack.push_back({*at, 0});
            }
            continue;
        }
        order.push_back(top.first);
        stack.pop_back();
    }
    if (forward)
        std::reverse(order.begin(), order.end());
    for (int i = 0; i < n; i++)
        if (!seen[i])
            order.push_back(i);
    return order;
}

} // namespace

// The iterative data-flow solution shared by dominators (over predecessors,
// rooted at the first block) and post-dominators (over successors, rooted
// at the exit block, visiting the first block too).
void DominatorAnalysis::computeSets(BitSet *BasicBlock::*setField,
                                    PtrArray<BasicBlock> BasicBlock::*resultList,
                                    PtrArray<BasicBlock> BasicBlock::*edges, int root)
{
    int n = blocks.count();
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        freeSet(b->*setField);
        b->*setField = newFullSet(n);
    }
    if (root >= 0) {
        BitSet *rootSet = blocks.data()[root]->*setField;
        rootSet->clear();
        rootSet->set(root);
    }
    int from = setField == &BasicBlock::dominatorSet ? 1 : 0;
    std::vector<int> order = visitOrder(blocks, edges == &BasicBlock::predecessors);
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i : order) {
            if (i < from)
                continue;
            BasicBlock *b = blocks.data()[i];
            PtrArray<BasicBlock> &list = b->*edges;
            if (!list.count())
                continue;
            BitSet *set = b->*setField;
            int ownWord = i >> 5;
            uint32_t ownBit = 1u << (i & 31);
            for (int k = 0; k < list.count(); k++) {
                BitSet *other = list.data()[k]->*setField;
                if (!other)
                    continue;   // an edge to a block outside the analysis
                // The meet with the neighbour's set, the block itself kept,
                // noting a change in the same pass over the words.
                for (int w = 0; w < set->wordCount; w++) {
                    uint32_t old = set->words[w];
                    uint32_t met = old & other->words[w];
                    if (w == ownWord)
                        met |= ownBit;
                    if (met != old) {
                        set->words[w] = met;
                        changed = true;
                    }
                }
            }
        }
    }
    std::vector<int> bits;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        PtrArray<BasicBlock> &result = b->*resultList;
        result.clear();
        setBits(*(b->*setField), bits);
        for (int k : bits)
            result.append(blocks.data()[k]);
    }
    for (int i = 0; i < n; i++)
        freeSet(blocks.data()[i]->*setField);
}

void DominatorAnalysis::computeDominators()
{
    computeSets(&BasicBlock::dominatorSet, &BasicBlock::dominators, &BasicBlock::predecessors, 0);
}

void DominatorAnalysis::computePostDominators(BasicBlock *exitBlock)
{
    computeSets(&BasicBlock::postDominatorSet, &BasicBlock::postDominators,
                &BasicBlock::successors, positionOf(exitBlock));
}

// Strict dominators less those that dominate another strict dominator leave
// the immediate one.
void DominatorAnalysis::computeImmediate(PtrArray<BasicBlock> BasicBlock::*setList,
                                         BasicBlock *BasicBlock::*immediate,
                                         PtrArray<BasicBlock> BasicBlock::*children, int root)
{
    int n = blocks.count();
    static thread_local PtrMap<int> positions;
    fillPositions(positions, blocks);
    std::vector<BitSet *> sets(n);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        sets[i] = newSetFromList(b->*setList, b, positions, n);
        (b->*children).clear();
    }
    if (root >= 0)
        blocks.data()[root]->*immediate = nullptr;
    // The bits of each set once its block is done: a finished set is
    // usually the one immediate dominator, so a later block clears those
    // few bits instead of going over every word of the set.
    // Block i's bits are done[doneFrom[i]] up to done[doneFrom[i + 1]].
    std::vector<int> done, doneFrom(n + 1), strict;
    for (int i = 0; i < n; i++) {
        doneFrom[i] = done.size();
        BitSet *set = sets[i];
        setBits(*set, strict);
        if (i == root || strict.empty()) {
            done.insert(done.end(), strict.begin(), strict.end());
            continue;
        }
        // Every strict dominator takes part, also one already removed: its
        // own set may be what removes the next one up the chain.
        // Whole words at a time: every strict dominator k that j's set
        // holds (k not j itself) goes. Only the words from lo to hi can
        // hold bits, and that range shrinks as the set empties.
        int lo = strict.front() >> 5, hi = strict.back() >> 5;
        for (int j : strict) {
            bool keepJ = set->test(j);
            if (j < i) {
                for (int k = doneFrom[j]; k < doneFrom[j + 1]; k++)
                    set->reset(done[k]);
            } else {
                const BitSet *other = sets[j];
                for (int w = lo; w <= hi && w < other->wordCount; w++)
                    set->words[w] &= ~other->words[w];
                while (lo < hi && !set->words[lo])
                    lo++;
                while (hi > lo && !set->words[hi])
                    hi--;
            }
            if (keepJ) {
                set->set(j);
                lo = std::min(lo, j >> 5);
                hi = std::max(hi, j >> 5);
            }
        }
        setBits(*set, strict);
        done.insert(done.end(), strict.begin(), strict.end());
    }
    doneFrom[n] = done.size();
    for (int i = 0; i < n; i++) {
        if (i == root)
            continue;
        BasicBlock *b = blocks.data()[i];
        for (int k = doneFrom[i]; k < doneFrom[i + 1]; k++) {
            int j = done[k];
            b->*immediate = blocks.data()[j];
            (blocks.data()[j]->*children).append(b);
        }
    }
    for (BitSet *set : sets)
        freeSet(set);
}

void DominatorAnalysis::computeImmediateDominators()
{
    computeImmediate(&BasicBlock::dominators, &BasicBlock::immediateDominator,
                     &BasicBlock::dominatorTreeChildren, 0);
}

void DominatorAnalysis::computeImmediatePostDominators(BasicBlock *exitBlock)
{
    computeImmediate(&BasicBlock::postDominators, &BasicBlock::immediatePostDominator,
                     &BasicBlock::postDominatorTreeChildren, positionOf(exitBlock));
}

void DominatorAnalysis::recordListings()
{
    int n = blocks.count();
    for (int i = 0; i < n; i++)
        blocks.data()[i]->listedBy.clear();
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        for (const PtrArray<BasicBlock> *list :
             {&b->dominators, &b->postDominators, &b->dominatorTreeChildren,
              &b->postDominatorTreeChildren})
            for (int k = 0; k < list->count(); k++)
                list->data()[k]->listedBy.push_back(b);
    }
}

void DominatorAnalysis::findLoops()
{
    releaseLoops();
    int n = blocks.count();
    for (int i = 0; i < n; i++)
        blocks.data()[i]->loops.clear();
    for (int i = 1; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        for (int k = 0; k < b->successors.count(); k++) {
            BasicBlock *s = b->successors.data()[k];
            if (b->dominators.indexOf(s) >= 0)
                loops.append(naturalLoop(s, b));
        }
    }
    for (int i = 0; i < loops.count(); i++)
        loops.data()[i]->number = i;
}

Loop *DominatorAnalysis::naturalLoop(BasicBlock *header, BasicBlock *latch)
{
    Loop *loop = new Loop;
    loop->header = header;
    loop->latch = latch;
    loop->body.append(header);
    PtrArray<BasicBlock> stack;
    if (latch != header) {
        loop->body.append(latch);
        stack.append(latch);
    }
    while (stack.count()) {
        BasicBlock *b = stack.data()[stack.count() - 1];
        stack.erase(stack.count() - 1);
        for (int i = 0; i < b->predecessors.count(); i++) {
            BasicBlock *p = b->predecessors.data()[i];
            if (!loop->contains(p)) {
                loop->body.append(p);
                stack.append(p);
            }
        }
    }
    for (int i = 0; i < loop->body.count(); i++)
        loop->body.data()[i]->loops.append(loop);
    return loop;
}

void DominatorAnalysis::computeIntervals()
{
    releaseIntervals();
    clearVisited();
    int n = blocks.count();
    if (!n)
        return;
    PtrArray<BasicBlock> work;
    for (int i = 1; i < n; i++)
        work.append(blocks.data()[i]);
    BasicBlock *header = blocks.data()[0];
    for (;;) {
        Interval *interval = new Interval;
        interval->append(header);
        bool admitted = true;
        while (admitted) {
            admitted = false;
            for (int i = 0; i < work.count(); i++) {
                BasicBlock *b = work.data()[i];
                if (b == header || interval->indexOf(b) >= 0)
                    continue;
                bool inside = true;
                for (int k = 0; k < b->predecessors.count() && inside; k++)
                    inside = interval->indexOf(b->predecessors.data()[k]) >= 0;
                if (!inside)
                    continue;
                interval->append(b);
                work.erase(i--);
                admitted = true;
            }
        }
        intervals.append(interval);
        if (!work.count())
            return;
        header = nullptr;
        for (int i = 0; i < work.count() && !header; i++) {
            BasicBlock *b = work.data()[i];
            for (int k = 0; k < b->predecessors.count() && !header; k++)
                for (int j = intervals.count() - 1; j >= 0; j--)
                    if (intervals.data()[j]->indexOf(b->predecessors.data()[k]) >= 0) {
                        header = b;
                        work.erase(i);
                        break;
                    }
        }
        if (!header)
            return;
    }
}

// Children before their parent, with an explicit stack: dominator trees of
// long procedures are deep.
void DominatorAnalysis::dominanceFrontier(BasicBlock *block)
{
    if (!block || block->visited)
        return;
    struct Frame {
        BasicBlock *block;
        int next;
    };
    std::vector<Frame> stack;
    block->visited = 1;
    stack.push_back({block, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        BasicBlock *b = top.block;
        if (top.next < b->dominatorTreeChildren.count()) {
            BasicBlock *child = b->dominatorTreeChildren.data()[top.next++];
            if (child && !child->visited) {
                child->visited = 1;
                stack.push_back({child, 0});
            }
            continue;
        }
        stack.pop_back();
        b->dominanceFrontier.clear();
        for (int i = 0; i < b->successors.count(); i++) {
            BasicBlock *s = b->successors.data()[i];
            if (s->immediateDominator != b && b->dominanceFrontier.indexOf(s) < 0)
                b->dominanceFrontier.append(s);
        }
        for (int c = 0; c < b->dominatorTreeChildren.count(); c++) {
            BasicBlock *child = b->dominatorTreeChildren.data()[c];
            for (int i = 0; i < child->dominanceFrontier.count(); i++) {
                BasicBlock *y = child->dominanceFrontier.data()[i];
                if (y->immediateDominator != b && b->dominanceFrontier.indexOf(y) < 0)
                    b->dominanceFrontier.append(y);
            }
        }
    }
}

void dumpBlockList(const PtrArray<BasicBlock> &list, TStream &out)
{
    for (int i = 0; i < list.count(); i++)
        list.data()[i]->dump(out);
}
