#include "engine/Dominators.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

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

void DominatorAnalysis::run(const PtrArray<BasicBlock> &blockList, BasicBlock *exitBlock,
                            bool withIntervals)
{
    // Taken at once: a failed run leaves the next one plain.
    bool spareEdgeless = leaveEdgelessEmpty;
    leaveEdgelessEmpty = false;
    if (!blockList.count())
        return;
    setBlocks(blockList);
    if (spareEdgeless) {
        int n = blocks.count();
        edgeless.assign((size_t)n, 0);
        for (int i = 1; i < n; i++) {
            const BasicBlock *b = blocks.data()[i];
            edgeless[(size_t)i] =
                b != exitBlock && !b->predecessors.count() && !b->successors.count();
        }
    }
    numberDepthFirst(blocks.data()[0]);
    computeDominators();
    computePostDominators(exitBlock);
    computeImmediateDominators();
    computeImmediatePostDominators(exitBlock);
    recordListings();
    findLoops();
    if (withIntervals) {
        computeIntervals();
    } else {
        // The interval step's other effect: callers find the visited flags clear.
        releaseIntervals();
        clearVisited();
    }
}

void DominatorAnalysis::runAfterFolds(const PtrArray<BasicBlock> &blockList,
                                      BasicBlock *exitBlock)
{
    leaveEdgelessEmpty = true;
    run(blockList, exitBlock, false);
}

void DominatorAnalysis::setBlocks(const PtrArray<BasicBlock> &blockList)
{
    edgeless.clear();
    dominatorParents.clear();
    postDominatorParents.clear();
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

// The positions of blocks in the analysis's list: a block's number where
// every block's number is its position (as in a procedure), else a table,
// which gives a block listed twice its first position.
class BlockPositions {
public:
    explicit BlockPositions(const PtrArray<BasicBlock> &list) : blocks(list)
    {
        int n = blocks.count();
        for (int i = 0; i < n && byNumber; i++)
            byNumber = blocks.data()[i]->number == i;
        if (byNumber)
            return;
        table.reserve((size_t)n);
        for (int i = 0; i < n; i++)
            if (!table.emplace(blocks.data()[i], i).second)
                unique = false;
    }
    // The position, or -1 for a block outside the list.
    int of(const BasicBlock *b) const
    {
        if (byNumber) {
            int k = b->number;
            return k >= 0 && k < blocks.count() && blocks.data()[k] == b ? k : -1;
        }
        auto at = table.find(b);
        return at == table.end() ? -1 : at->second;
    }
    bool unique = true;   // no block listed twice

private:
    const PtrArray<BasicBlock> &blocks;
    bool byNumber = true;
    std::unordered_map<const BasicBlock *, int> table;
};

// Every bit below n set, whole words at a time; the bits of the last word
// at or past n stay clear, so that no position past the blocks is listed.
BitSet *newFullSet(int n)
{
    BitSet *set = new BitSet;
    set->init(n);
    set->setRange(0, n);
    return set;
}

BitSet *newSetFromList(const PtrArray<BasicBlock> &list, const BasicBlock *self,
                       const BlockPositions &positions, int n)
{
    BitSet *set = new BitSet;
    set->init(n);
    for (int i = 0; i < list.count(); i++) {
        BasicBlock *b = list.data()[i];
        if (b == self)
            continue;
        int at = positions.of(b);
        set->set(at < 0 ? 0 : at);
    }
    return set;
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
std::vector<int> visitOrder(const PtrArray<BasicBlock> &blocks, const BlockPositions &positions,
                            bool forward)
{
    int n = blocks.count();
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
            int at = positions.of(successors.data()[top.second++]);
            if (at >= 0 && !seen[at]) {
                seen[at] = 1;
                stack.push_back({at, 0});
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

// A parent for a block that the root does not reach.
enum { Unreached = -2 };

// Lists of positions, one after another: list i is items[start[i]] up to
// items[start[i + 1]].
struct PositionLists {
    std::vector<int> start, items;
    const int *begin(int i) const { return items.data() + start[i]; }
    const int *end(int i) const { return items.data() + start[i + 1]; }
};

// The immediate dominator of each block by position (-1 for the root) in
// the graph whose arcs run from each block listed in a block's `edges` to
// that block, rooted at `root`, by the iteration over reverse post-order of
// Cooper, Harvey and Kennedy. A block the root does not reach gets
// Unreached: only such blocks lead to it, so the set iteration leaves its
// set full, and a full set changes no meet it takes part in. Empty where
// the set iteration's answer is another: a block listed twice, or an edge
// to a block outside the list.
std::vector<int> treeParents(const PtrArray<BasicBlock> &blocks, const BlockPositions &positions,
                             PtrArray<BasicBlock> BasicBlock::*edges, int root)
{
    int n = blocks.count();
    std::vector<int> none;
    if (root < 0 || root >= n || !positions.unique)
        return none;
    // from: the positions listed in each block's edges; to: the arcs
    // leaving each position, for the depth-first walk.
    PositionLists from, to;
    from.start.resize(n + 1);
    to.start.assign(n + 2, 0);
    for (int i = 0; i < n; i++) {
        const PtrArray<BasicBlock> &list = blocks.data()[i]->*edges;
        from.start[i] = (int)from.items.size();
        for (int k = 0; k < list.count(); k++) {
            int at = positions.of(list.data()[k]);
            if (at < 0)
                return none;
            from.items.push_back(at);
            to.start[at + 2]++;
        }
    }
    from.start[n] = (int)from.items.size();
    for (int i = 2; i <= n + 1; i++)
        to.start[i] += to.start[i - 1];
    to.items.resize(from.items.size());
    for (int i = 0; i < n; i++)
        for (const int *p = from.begin(i); p != from.end(i); p++)
            to.items[to.start[*p + 1]++] = i;
    to.start.pop_back();
    std::vector<int> order;   // post-order
    order.reserve(n);
    std::vector<int> number(n, -1);
    std::vector<char> seen(n);
    std::vector<std::pair<int, int>> stack{{root, to.start[root]}};
    seen[root] = 1;
    while (!stack.empty()) {
        auto &top = stack.back();
        if (top.second < to.start[top.first + 1]) {
            int next = to.items[top.second++];
            if (!seen[next]) {
                seen[next] = 1;
                stack.push_back({next, to.start[next]});
            }
            continue;
        }
        number[top.first] = (int)order.size();
        order.push_back(top.first);
        stack.pop_back();
    }
    std::vector<int> parent(n, -1);
    for (int i = 0; i < n; i++)
        if (!seen[i])
            parent[i] = Unreached;
    parent[root] = root;
    // Each pass can only move a parent up the tree, so n passes bound it.
    bool changed = true;
    for (int pass = 0; changed && pass <= n; pass++) {
        changed = false;
        for (int k = (int)order.size() - 2; k >= 0; k--) {
            int b = order[k];
            int chosen = -1;
            for (const int *q = from.begin(b); q != from.end(b); q++) {
                int p = *q;
                if (parent[p] < 0)
                    continue;   // not placed yet, or unreached
                if (chosen < 0) {
                    chosen = p;
                    continue;
                }
                int x = p, y = chosen;
                while (x != y) {
                    while (number[x] < number[y])
                        x = parent[x];
                    while (number[y] < number[x])
                        y = parent[y];
                }
                chosen = x;
            }
            if (chosen != parent[b]) {
                parent[b] = chosen;
                changed = true;
            }
        }
    }
    if (changed)
        return none;
    parent[root] = -1;
    return parent;
}

// The sets the iteration reaches, from the tree: a block and the blocks
// above it, in list order, or every block for one the root does not reach
// (none where `empty` marks it). A block's list is its parent's with the
// block merged in; parents come first in the order of the walk from the
// root down.
void listFromParents(const PtrArray<BasicBlock> &blocks, BitSet *BasicBlock::*setField,
                     PtrArray<BasicBlock> BasicBlock::*resultList, int root,
                     const std::vector<int> &parents, const BlockPositions &positions,
                     const std::vector<char> &empty)
{
    int n = blocks.count();
    PositionLists children;
    children.start.assign(n + 2, 0);
    for (int i = 0; i < n; i++)
        if (parents[i] >= 0)
            children.start[parents[i] + 2]++;
    for (int i = 2; i <= n + 1; i++)
        children.start[i] += children.start[i - 1];
    children.items.resize(children.start[n + 1]);
    for (int i = 0; i < n; i++) {
        if (parents[i] >= 0) {
            children.items[children.start[parents[i] + 1]++] = i;
        } else if (i != root) {
            PtrArray<BasicBlock> &result = blocks.data()[i]->*resultList;
            result.clear();
            // Every block, copied at once: folds and endless loops leave
            // thousands of such blocks, each listing thousands.
            if (empty.empty() || !empty[(size_t)i])
                result.assign(blocks.data(), n);
        }
    }
    children.start.pop_back();
    std::vector<int> work{root};
    while (!work.empty()) {
        int b = work.back();
        work.pop_back();
        BasicBlock *block = blocks.data()[b];
        PtrArray<BasicBlock> &result = block->*resultList;
        result.clear();
        if (b != root) {
            const PtrArray<BasicBlock> &up = blocks.data()[parents[b]]->*resultList;
            // Room for the whole list at once: deep blocks' lists are long.
            result.reserve(up.count() + 1);
            int k = 0;
            for (; k < up.count() && positions.of(up.data()[k]) < b; k++)
                result.append(up.data()[k]);
            result.append(block);
            for (; k < up.count(); k++)
                result.append(up.data()[k]);
        } else {
            result.append(block);
        }
        for (const int *c = children.begin(b); c != children.end(b); c++)
            work.push_back(*c);
    }
    for (int i = 0; i < n; i++)
        freeSet(blocks.data()[i]->*setField);
}

} // namespace

// The sets of dominators (over predecessors, rooted at the first block) or
// post-dominators (over successors, rooted at the exit block): from the
// tree where treeParents finds one, else by the iterative data-flow
// solution, which visits the first block too for post-dominators.
void DominatorAnalysis::computeSets(BitSet *BasicBlock::*setField,
                                    PtrArray<BasicBlock> BasicBlock::*resultList,
                                    PtrArray<BasicBlock> BasicBlock::*edges, int root,
                                    std::vector<int> &parents)
{
    int n = blocks.count();
    BlockPositions positions(blocks);
    parents = treeParents(blocks, positions, edges, root);
    if (!parents.empty()) {
        listFromParents(blocks, setField, resultList, root, parents, positions, edgeless);
        return;
    }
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
    std::vector<int> order = visitOrder(blocks, positions, edges == &BasicBlock::predecessors);
    // Over sets that only shrink, reverse post-order settles within n + 2
    // passes. A block listed twice shares one set between two positions
    // whose own bits can switch each other off for ever: the bound ends
    // that too.
    bool changed = true;
    for (int pass = 0; changed && pass <= n + 2; pass++) {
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
        if (isEdgeless(i))
            continue;   // its set is full: it has no edge to meet over
        setBits(*(b->*setField), bits);
        for (int k : bits)
            result.append(blocks.data()[k]);
    }
    for (int i = 0; i < n; i++)
        freeSet(blocks.data()[i]->*setField);
}

void DominatorAnalysis::computeDominators()
{
    computeSets(&BasicBlock::dominatorSet, &BasicBlock::dominators, &BasicBlock::predecessors, 0,
                dominatorParents);
}

void DominatorAnalysis::computePostDominators(BasicBlock *exitBlock)
{
    computeSets(&BasicBlock::postDominatorSet, &BasicBlock::postDominators,
                &BasicBlock::successors, positionOf(exitBlock), postDominatorParents);
}

// Strict dominators less those that dominate another strict dominator leave
// the immediate one.
void DominatorAnalysis::computeImmediate(PtrArray<BasicBlock> BasicBlock::*setList,
                                         BasicBlock *BasicBlock::*immediate,
                                         PtrArray<BasicBlock> BasicBlock::*children, int root,
                                         const std::vector<int> &parents)
{
    int n = blocks.count();
    // From the tree: every block but the root takes its parent, unless the
    // root does not reach some blocks (see immediateAroundUnreached).
    if ((int)parents.size() == n && std::count(parents.begin(), parents.end(), (int)Unreached) == 0) {
        for (int i = 0; i < n; i++)
            (blocks.data()[i]->*children).clear();
        for (int i = 0; i < n; i++) {
            BasicBlock *b = blocks.data()[i];
            if (i == root) {
                b->*immediate = nullptr;
                continue;
            }
            b->*immediate = blocks.data()[parents[i]];
            (blocks.data()[parents[i]]->*children).append(b);
        }
        return;
    }
    if ((int)parents.size() == n) {
        immediateAroundUnreached(immediate, children, root, parents);
        return;
    }
    BlockPositions positions(blocks);   // the first position of a block listed twice
    std::vector<BitSet *> sets(n);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        // The list an edgeless block was spared is every block in order.
        sets[i] = newSetFromList(isEdgeless(i) ? blocks : b->*setList, b, positions, n);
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
        // hold bits, and that range shrinks as the set empties. An empty
        // set stays empty: nothing is put back once nothing is held.
        int lo = strict.front() >> 5, hi = strict.back() >> 5;
        for (int j : strict) {
            if (lo == hi && !set->words[lo])
                break;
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
    linkImmediate(done, doneFrom, immediate, children, root);
    for (BitSet *set : sets)
        freeSet(set);
}

// Each block but the root takes the last of its bits as its immediate one
// and joins the children of every one of them.
void DominatorAnalysis::linkImmediate(const std::vector<int> &done, const std::vector<int> &doneFrom,
                                      BasicBlock *BasicBlock::*immediate,
                                      PtrArray<BasicBlock> BasicBlock::*children, int root)
{
    int n = blocks.count();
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
}

// What the general step gives where the tree has gaps only for unreached
// blocks. A reached block's set is its tree ancestors, which leaves it its
// parent. An unreached block's set is every other block, and the step,
// which meets the finished bits of the blocks before it and the sets of
// those after it, works out as follows for the unreached blocks u1 < ... <
// um: a block with two unreached ones after it ends empty (the first
// leaves it at most itself, the second nothing), um-1 keeps um alone, and
// um keeps every block but itself, the parents of the reached blocks
// before it and the ancestors of the reached blocks after it. Worked out
// so, the step takes one walk instead of one over every block per
// unreached block, of which folds and endless loops leave thousands.
void DominatorAnalysis::immediateAroundUnreached(BasicBlock *BasicBlock::*immediate,
                                                 PtrArray<BasicBlock> BasicBlock::*children,
                                                 int root, const std::vector<int> &parents)
{
    int n = blocks.count();
    int last = -1, beforeLast = -1;
    for (int i = 0; i < n; i++) {
        (blocks.data()[i]->*children).clear();
        if (parents[i] == Unreached) {
            beforeLast = last;
            last = i;
        }
    }
    // The blocks the last unreached block's set loses. `climbed` marks a
    // block whose ancestors are all out already.
    std::vector<char> out((size_t)n), climbed((size_t)n);
    out[(size_t)last] = 1;
    for (int j = 0; j < last; j++)
        if (parents[j] >= 0)
            out[(size_t)parents[j]] = 1;
    for (int j = last + 1; j < n; j++)
        for (int k = j; parents[k] >= 0 && !climbed[(size_t)k]; k = parents[k]) {
            climbed[(size_t)k] = 1;
            out[(size_t)parents[k]] = 1;
        }
    std::vector<int> done, doneFrom(n + 1);
    for (int i = 0; i < n; i++) {
        doneFrom[i] = done.size();
        if (parents[i] != Unreached) {
            if (parents[i] >= 0)
                done.push_back(parents[i]);
        } else if (i == beforeLast) {
            done.push_back(last);
        } else if (i == last) {
            for (int k = 0; k < n; k++)
                if (!out[(size_t)k])
                    done.push_back(k);
        }
    }
    doneFrom[n] = done.size();
    if (root >= 0)
        blocks.data()[root]->*immediate = nullptr;
    linkImmediate(done, doneFrom, immediate, children, root);
}

void DominatorAnalysis::computeImmediateDominators()
{
    computeImmediate(&BasicBlock::dominators, &BasicBlock::immediateDominator,
                     &BasicBlock::dominatorTreeChildren, 0, dominatorParents);
}

void DominatorAnalysis::computeImmediatePostDominators(BasicBlock *exitBlock)
{
    computeImmediate(&BasicBlock::postDominators, &BasicBlock::immediatePostDominator,
                     &BasicBlock::postDominatorTreeChildren, positionOf(exitBlock),
                     postDominatorParents);
}

void DominatorAnalysis::recordListings()
{
    int n = blocks.count();
    // Each block's list is sized once from a count: the blocks are new in
    // every round, and growing their lists one entry at a time made up most
    // of the cost.
    // A list of every block in order (a block the root does not reach has
    // one) counts once for all, told by a comparison of the whole list: its
    // holder joins the one list of such holders that every block shares
    // (listedByAll) rather than every block's own list.
    BlockPositions positions(blocks);
    std::vector<int> listings((size_t)n, 0);
    auto holdersOfAll = std::make_shared<std::vector<BasicBlock *>>();
    // Per block, a bit per list below that lists every block.
    std::vector<uint8_t> listsAll((size_t)n, 0);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        int which = 0;
        for (const PtrArray<BasicBlock> *list :
             {&b->dominators, &b->postDominators, &b->dominatorTreeChildren,
              &b->postDominatorTreeChildren}) {
            int bit = 1 << which++;
            if (list->count() == n && std::equal(blocks.data(), blocks.data() + n, list->data())) {
                holdersOfAll->push_back(b);
                listsAll[(size_t)i] |= (uint8_t)bit;
                continue;
            }
            for (int k = 0; k < list->count(); k++) {
                int at = positions.of(list->data()[k]);
                if (at >= 0)
                    listings[(size_t)at]++;
            }
        }
    }
    for (int i = 0; i < n; i++) {
        UnclearedVector<BasicBlock *> &listedBy = blocks.data()[i]->listedBy;
        listedBy.clear();
        listedBy.reserve((size_t)listings[(size_t)i]);
        blocks.data()[i]->listedByAll = holdersOfAll;
    }
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        int which = 0;
        for (const PtrArray<BasicBlock> *list :
             {&b->dominators, &b->postDominators, &b->dominatorTreeChildren,
              &b->postDominatorTreeChildren}) {
            if (listsAll[(size_t)i] >> which++ & 1)
                continue;
            for (int k = 0; k < list->count(); k++)
                list->data()[k]->listedBy.push_back(b);
        }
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
