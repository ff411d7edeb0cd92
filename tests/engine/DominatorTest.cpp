// Dominator analysis against references computed here from the definitions:
// d dominates b when b cannot be reached from the entry without d; d
// post-dominates b when the exit cannot be reached from b without d; a
// natural loop of a back edge b->h is h plus every block that reaches b
// without passing h; the frontier of b holds the blocks y that b does not
// strictly dominate although it dominates a predecessor of y.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/BasicBlock.h"
#include "engine/Dominators.h"

namespace {

struct Graph {
    std::vector<std::unique_ptr<BasicBlock>> owned;
    PtrArray<BasicBlock> list;
    std::vector<std::vector<int>> succ;

    explicit Graph(int n) : succ(n)
    {
        for (int i = 0; i < n; i++) {
            owned.emplace_back(new BasicBlock);
            owned.back()->number = i;
            list.append(owned.back().get());
        }
    }
    int size() const { return (int)owned.size(); }
    BasicBlock *at(int i) const { return owned[i].get(); }
    void edge(int from, int to)
    {
        at(from)->successors.append(at(to));
        at(to)->predecessors.append(at(from));
        succ[from].push_back(to);
    }
    void edges(std::initializer_list<std::pair<int, int>> list)
    {
        for (auto e : list)
            edge(e.first, e.second);
    }

    // Blocks reachable from `from` (forward) or reaching `from` (backward),
    // never entering `removed`.
    std::vector<bool> reach(int from, int removed, bool forward) const
    {
        std::vector<bool> seen(size());
        if (from == removed)
            return seen;
        std::vector<int> work{from};
        seen[from] = true;
        while (!work.empty()) {
            int b = work.back();
            work.pop_back();
            for (int x = 0; x < size(); x++) {
                bool linked = false;
                for (int s : forward ? succ[b] : succ[x])
                    linked |= forward ? s == x : s == b;
                if (linked && x != removed && !seen[x]) {
                    seen[x] = true;
                    work.push_back(x);
                }
            }
        }
        return seen;
    }
};

std::vector<int> numbers(const PtrArray<BasicBlock> &list)
{
    std::vector<int> out;
    for (int i = 0; i < list.count(); i++)
        out.push_back(list.data()[i]->number);
    return out;
}

std::set<int> numberSet(const PtrArray<BasicBlock> &list)
{
    auto v = numbers(list);
    return std::set<int>(v.begin(), v.end());
}

// dom[b] as a sorted list, by the path definition.
std::vector<std::vector<int>> referenceDominators(const Graph &g)
{
    int n = g.size();
    std::vector<std::vector<int>> dom(n);
    for (int d = 0; d < n; d++) {
        std::vector<bool> reached = g.reach(0, d, true);
        for (int b = 0; b < n; b++)
            if (b == d || !reached[b])
                dom[b].push_back(d);
    }
    return dom;
}

std::vector<std::vector<int>> referencePostDominators(const Graph &g, int exit)
{
    int n = g.size();
    std::vector<std::vector<int>> pdom(n);
    for (int d = 0; d < n; d++) {
        std::vector<bool> reaching = g.reach(exit, d, false);
        for (int b = 0; b < n; b++)
            if (b == d || !reaching[b])
                pdom[b].push_back(d);
    }
    return pdom;
}

// The closest strict dominator: the one with the most dominators itself.
int referenceImmediate(const std::vector<std::vector<int>> &dom, int b)
{
    int best = -1;
    for (int d : dom[b])
        if (d != b && (best < 0 || dom[d].size() > dom[best].size()))
            best = d;
    return best;
}

void checkAgainstReference(Graph &g, const std::string &name)
{
    SCOPED_TRACE(name);
    int n = g.size();
    int exit = n - 1;
    DominatorAnalysis analysis;
    analysis.run(g.list, g.at(exit));

    auto dom = referenceDominators(g);
    auto pdom = referencePostDominators(g, exit);
    std::vector<bool> reachable = g.reach(0, -1, true);
    std::vector<bool> reachesExit = g.reach(exit, -1, false);
    for (int b = 0; b < n; b++) {
        SCOPED_TRACE("block " + std::to_string(b));
        BasicBlock *block = g.at(b);
        EXPECT_EQ(numbers(block->dominators), dom[b]);
        EXPECT_EQ(numbers(block->postDominators), pdom[b]);
        if (reachable[b]) {
            int idom = referenceImmediate(dom, b);
            EXPECT_EQ(block->immediateDominator ? (int)block->immediateDominator->number : -1, idom);
        }
        if (reachesExit[b]) {
            int ipdom = referenceImmediate(pdom, b);
            EXPECT_EQ(block->immediatePostDominator ? (int)block->immediatePostDominator->number
                                                    : -1,
                      ipdom);
        }
    }
    // Tree children are the inverse of the immediate (post-)dominators.
    for (int b = 0; b < n; b++)
        for (int i = 0; i < g.at(b)->dominatorTreeChildren.count(); i++) {
            BasicBlock *child = g.at(b)->dominatorTreeChildren.data()[i];
            if (reachable[child->number]) {
                EXPECT_EQ(child->immediateDominator, g.at(b));
            }
        }

    // Every back edge from a block other than the entry makes one loop.
    std::vector<std::pair<int, int>> backEdges;
    for (int b = 1; b < n; b++)
        for (int s : g.succ[b])
            for (int d : dom[b])
                if (d == s)
                    backEdges.push_back({s, b});
    ASSERT_EQ(analysis.loops.count(), (int)backEdges.size());
    for (int i = 0; i < analysis.loops.count(); i++) {
        Loop *loop = analysis.loops.data()[i];
        int header = backEdges[i].first, latch = backEdges[i].second;
        EXPECT_EQ(loop->number, i);
        EXPECT_EQ((int)loop->header->number, header);
        EXPECT_EQ((int)loop->latch->number, latch);
        EXPECT_EQ((int)loop->body.data()[0]->number, header);
        std::set<int> body{header};
        std::vector<bool> reaching = g.reach(latch, header, false);
        for (int b = 0; b < n; b++)
            if (reaching[b])
                body.insert(b);
        EXPECT_EQ(numberSet(loop->body), body);
        EXPECT_EQ(loop->body.count(), (int)body.size()) << "a block twice in a body";
        for (int b : body)
            EXPECT_GE(g.at(b)->loops.indexOf(loop), 0);
    }

    // Intervals: disjoint, headed by their first block, and single-entry.
    std::vector<int> intervalOf(n, -1);
    for (int k = 0; k < analysis.intervals.count(); k++) {
        Interval *interval = analysis.intervals.data()[k];
        for (int i = 0; i < interval->count(); i++) {
            int b = interval->data()[i]->number;
            EXPECT_EQ(intervalOf[b], -1) << "block " << b << " in two intervals";
            intervalOf[b] = k;
        }
    }
    for (int k = 0; k < analysis.intervals.count(); k++) {
        Interval *interval = analysis.intervals.data()[k];
        for (int i = 1; i < interval->count(); i++) {
            BasicBlock *member = interval->data()[i];
            for (int p = 0; p < member->predecessors.count(); p++)
                EXPECT_EQ(intervalOf[member->predecessors.data()[p]->number], k);
        }
    }
    for (int b = 0; b < n; b++)
        if (reachable[b]) {
            EXPECT_GE(intervalOf[b], 0) << "reachable block " << b << " in no interval";
        }

    // Frontiers, where every block is reachable (the dominator tree of an
    // unreachable block is not meaningful).
    for (int b = 0; b < n; b++)
        if (!reachable[b])
            return;
    for (int b = 0; b < n; b++)
        g.at(b)->visited = 0;
    analysis.dominanceFrontier(g.at(0));
    for (int b = 0; b < n; b++) {
        std::set<int> frontier;
        for (int y = 0; y < n; y++) {
            bool strictlyDominated = y != b && std::count(dom[y].begin(), dom[y].end(), b);
            for (int p = 0; p < n; p++)
                for (int s : g.succ[p])
                    if (s == y && std::count(dom[p].begin(), dom[p].end(), b) &&
                        !strictlyDominated)
                        frontier.insert(y);
        }
        EXPECT_EQ(numberSet(g.at(b)->dominanceFrontier), frontier) << "frontier of " << b;
    }
}

TEST(Dominator, HandMadeGraphsMatchTheReference)
{
    {
        Graph g(5);   // diamond: A=0 -> B=1, C=2 -> D=3 -> exit 4
        g.edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}});
        checkAgainstReference(g, "diamond");
    }
    {
        Graph g(7);   // nested loops: 1 outer header, 2 inner header, 3 inner latch
        g.edges({{0, 1}, {1, 2}, {2, 3}, {3, 2}, {3, 4}, {4, 1}, {4, 5}, {1, 5}, {5, 6}});
        checkAgainstReference(g, "nested loops");
    }
    {
        Graph g(4);   // irreducible: two entries into the cycle 1 <-> 2
        g.edges({{0, 1}, {0, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}});
        checkAgainstReference(g, "irreducible");
    }
    {
        Graph g(6);   // a block without predecessors and one that never reaches the exit
        g.edges({{0, 1}, {1, 5}, {2, 1}, {0, 3}, {3, 4}, {4, 3}});
        checkAgainstReference(g, "dead ends");
    }
    {
        Graph g(3);   // self loops on the entry and on a later block
        g.edges({{0, 0}, {0, 1}, {1, 1}, {1, 2}});
        checkAgainstReference(g, "self loops");
    }
}

// Mostly a spanning structure from the entry, plus random edges that make
// loops, irreducible regions and unreachable parts.
void addRandomEdges(Graph &g, std::mt19937 &random)
{
    int n = g.size();
    for (int b = 1; b < n; b++)
        if (random() % 8)
            g.edge((int)(random() % b), b);
    int extra = (int)(random() % (2 * n));
    for (int i = 0; i < extra; i++)
        g.edge((int)(random() % n), (int)(random() % n));
}

TEST(Dominator, RandomGraphsMatchTheReference)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 300; round++) {
        Graph g(2 + (int)(random() % 14));
        addRandomEdges(g, random);
        checkAgainstReference(g, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

// Procedure-sized graphs of several set words: every block reached from the
// entry, each with an edge further down, plus loops back. In every other
// round some blocks lose their way on, so that they never reach the exit:
// their post-dominator sets are full and the immediate post-dominators
// take the general way.
TEST(Dominator, LargerGraphsMatchTheReference)
{
    std::mt19937 random(777);
    for (int round = 0; round < 12; round++) {
        int n = 40 + (int)(random() % 60);
        Graph g(n);
        for (int b = 1; b < n; b++)
            g.edge(b - 1 - (int)(random() % std::min(b, 4)), b);
        for (int b = 0; b + 1 < n; b++)
            if (round % 2 == 0 || random() % 4)
                g.edge(b, b + 1 + (int)(random() % std::min(3, n - 1 - b)));
        for (int i = 0; i < n / 8; i++) {
            int from = 1 + (int)(random() % (n - 1));
            g.edge(from, (int)(random() % from));
        }
        checkAgainstReference(g, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

// Per block: the dominator, post-dominator and both tree-children lists,
// then the immediate dominator and post-dominator.
using Lists = std::vector<std::vector<BasicBlock *>>;
Lists snapshot(Graph &g)
{
    Lists out;
    for (int b = 0; b < g.size(); b++) {
        BasicBlock *block = g.at(b);
        for (const PtrArray<BasicBlock> *list :
             {&block->dominators, &block->postDominators, &block->dominatorTreeChildren,
              &block->postDominatorTreeChildren})
            out.emplace_back(list->data(), list->data() + list->count());
        out.push_back({block->immediateDominator, block->immediatePostDominator});
    }
    return out;
}

// The analysis finds a block's position from its number where numbers are
// positions, and by a table otherwise: both give the same answer.
TEST(Dominator, NumbersOtherThanPositionsGiveTheSameLists)
{
    std::mt19937 random(99);
    for (int round = 0; round < 20; round++) {
        int n = 2 + (int)(random() % 30);
        Graph g(n);
        addRandomEdges(g, random);
        DominatorAnalysis byNumber;
        byNumber.run(g.list, g.at(n - 1));
        Lists expected = snapshot(g);
        for (int b = 0; b < n; b++)
            g.at(b)->number = n - 1 - b;
        DominatorAnalysis byTable;
        byTable.run(g.list, g.at(n - 1));
        EXPECT_EQ(snapshot(g), expected) << "round " << round;
    }
}

// Folded blocks without edges among random ones, some the entry does not
// reach or that do not reach the exit, whose immediate (post-)dominators
// are then worked out from the edgeless blocks' full sets. After folds the
// edgeless blocks' own lists stay empty; every other result, the loops and
// the visited flags are those of a plain run. In every third graph a block
// has an edge to one outside the list, which takes the sets by iteration.
TEST(Dominator, EdgelessBlocksAfterFoldsKeepEmptyLists)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 60; round++) {
        int n = 3 + (int)(random() % 40);
        Graph g(n + 1);
        g.list.erase(n);
        std::vector<bool> folded(n);
        for (int b = 1; b < n; b++)
            folded[b] = random() % 3 == 0;
        for (int b = 1; b < n; b++)
            if (!folded[b] && random() % 6) {
                int from = (int)(random() % b);
                if (!folded[from])
                    g.edge(from, b);
            }
        for (int i = (int)(random() % n); i > 0; i--) {
            int from = (int)(random() % n), to = (int)(random() % n);
            if (!folded[from] && !folded[to])
                g.edge(from, to);
        }
        BasicBlock *exit = g.at(n - 1);
        if (round % 3 == 2)
            g.edge((int)(random() % n), n);
        DominatorAnalysis plain;
        plain.run(g.list, exit, false);
        Lists expected = snapshot(g);
        int loops = plain.loops.count();
        DominatorAnalysis afterFolds;
        afterFolds.runAfterFolds(g.list, exit);
        for (int b = 1; b < n; b++) {
            BasicBlock *block = g.at(b);
            if (block == exit || block->predecessors.count() || block->successors.count())
                continue;
            std::vector<BasicBlock *> every(g.list.data(), g.list.data() + g.list.count());
            EXPECT_EQ(expected[5 * b], every) << "round " << round << " block " << b;
            EXPECT_EQ(expected[5 * b + 1], every) << "round " << round << " block " << b;
            expected[5 * b].clear();
            expected[5 * b + 1].clear();
        }
        EXPECT_EQ(snapshot(g), expected) << "round " << round;
        EXPECT_EQ(afterFolds.loops.count(), loops) << "round " << round;
        for (int b = 0; b < n; b++)
            EXPECT_EQ(g.at(b)->visited, 0);
        if (HasFailure())
            return;
    }
}

// Where the entry does not reach some blocks, or some never reach the
// exit, the immediate (post-)dominators and the tree children come from the
// trees, with the unreached blocks' full sets worked out in one walk. An
// edge in from a block outside the list and one out to it take the sets and
// the immediate step by iteration instead: both ways give the same lists,
// the unreached blocks' included.
TEST(Dominator, UnreachedBlocksGetTheSameListsFromTheTreesAsByIteration)
{
    std::mt19937 random(2024);
    int manyUnreached = 0;
    for (int round = 0; round < 80; round++) {
        int n = 2 + (int)(random() % 90);
        Graph g(n + 1);
        g.list.erase(n);
        for (int b = 1; b < n; b++)
            if (random() % 6)
                g.edge((int)(random() % b), b);
        for (int i = (int)(random() % n); i > 0; i--)
            g.edge((int)(random() % n), (int)(random() % n));
        BasicBlock *exit = g.at(n - 1);
        std::vector<bool> reached = g.reach(0, -1, true), reaching = g.reach(n - 1, -1, false);
        if (std::count(reached.begin(), reached.end() - 1, false) >= 3 &&
            std::count(reaching.begin(), reaching.end() - 1, false) >= 3)
            manyUnreached++;
        DominatorAnalysis fromTrees;
        fromTrees.run(g.list, exit, false);
        Lists expected = snapshot(g);
        g.at((int)(random() % n))->successors.append(g.at(n));
        g.at((int)(random() % n))->predecessors.append(g.at(n));
        DominatorAnalysis byIteration;
        byIteration.run(g.list, exit, false);
        EXPECT_EQ(snapshot(g), expected) << "round " << round;
        if (HasFailure())
            return;
    }
    EXPECT_GT(manyUnreached, 20);
}

// A block listed twice shares one set between its two positions, so the
// iteration (taken because an edge leaves the list) can keep switching
// the two positions' own bits; the analysis still comes to an end.
TEST(Dominator, ABlockListedTwiceEndsTheIteration)
{
    std::mt19937 random(7);
    for (int round = 0; round < 30; round++) {
        int n = 3 + (int)(random() % 12);
        Graph g(n + 1);
        g.list.erase(n);
        addRandomEdges(g, random);
        g.edge((int)(random() % n), n);
        g.list.append(g.at(1 + (int)(random() % (n - 1))));
        DominatorAnalysis analysis;
        analysis.run(g.list, g.at(n - 1));
        EXPECT_EQ(analysis.blocks.count(), n + 1) << "round " << round;
    }
}

TEST(Dominator, DiamondAndWhileLoopShapes)
{
    Graph d(5);
    d.edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}});
    DominatorAnalysis diamond;
    diamond.run(d.list, d.at(4));
    for (int b : {1, 2, 3})
        EXPECT_EQ(d.at(b)->immediateDominator, d.at(0));
    for (int b : {0, 1, 2})
        EXPECT_EQ(d.at(b)->immediatePostDominator, d.at(3));
    ASSERT_EQ(diamond.intervals.count(), 1);
    EXPECT_EQ(diamond.intervals.data()[0]->count(), 5);
    EXPECT_EQ(d.at(0)->depthFirstNumber, 1);

    // A -> H, H -> B and X, B -> H: intervals [A], [H, B, X].
    Graph w(4);   // A=0 H=1 B=2 X=3
    w.edges({{0, 1}, {1, 2}, {1, 3}, {2, 1}});
    DominatorAnalysis loop;
    loop.run(w.list, w.at(3));
    ASSERT_EQ(loop.loops.count(), 1);
    Loop *l = loop.loops.data()[0];
    EXPECT_EQ(l->header, w.at(1));
    EXPECT_EQ(l->latch, w.at(2));
    EXPECT_EQ(numbers(l->body), (std::vector<int>{1, 2}));
    ASSERT_EQ(loop.intervals.count(), 2);
    EXPECT_EQ(numbers(*loop.intervals.data()[0]), (std::vector<int>{0}));
    EXPECT_EQ(numbers(*loop.intervals.data()[1]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(l->findExit(), 1);
    EXPECT_EQ(l->exitBlock, w.at(3));

    // A second run gives the same lists, and leaves no visited flag set.
    std::vector<int> before = numbers(w.at(2)->dominators);
    loop.run(w.list, w.at(3));
    EXPECT_EQ(numbers(w.at(2)->dominators), before);
    EXPECT_EQ(numbers(w.at(1)->dominatorTreeChildren), (std::vector<int>{2, 3}));
    EXPECT_EQ(loop.loops.count(), 1);
    EXPECT_EQ(w.at(1)->loops.count(), 1);
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(w.at(b)->visited, 0);
}

TEST(Dominator, SingleBlockAndEmptyList)
{
    Graph g(1);
    g.edge(0, 0);
    DominatorAnalysis analysis;
    analysis.run(g.list, g.at(0));
    EXPECT_EQ(numbers(g.at(0)->dominators), (std::vector<int>{0}));
    EXPECT_EQ(numbers(g.at(0)->postDominators), (std::vector<int>{0}));
    EXPECT_EQ(g.at(0)->immediateDominator, nullptr);
    EXPECT_EQ(analysis.loops.count(), 0);
    EXPECT_EQ(analysis.intervals.count(), 1);

    PtrArray<BasicBlock> empty;
    analysis.run(empty, nullptr);
    EXPECT_EQ(analysis.blocks.count(), 1);   // nothing was touched
}

// Numbers past 16 bits: a chain of 70000 blocks is numbered 1..70000 in
// order, without exhausting the machine stack.
TEST(Dominator, DepthFirstNumbersOfALongChain)
{
    const int n = 70000;
    Graph g(n);
    for (int i = 0; i + 1 < n; i++)
        g.edge(i, i + 1);
    DominatorAnalysis analysis;
    analysis.setBlocks(g.list);
    analysis.numberDepthFirst(g.at(0));
    EXPECT_EQ(g.at(0)->depthFirstNumber, 1);
    EXPECT_EQ(g.at(n - 1)->depthFirstNumber, n);
    EXPECT_EQ(g.at(66000)->depthFirstNumber, 66001);

    BitSet wide;
    ASSERT_TRUE(wide.init(n));
    wide.set(n - 1);
    EXPECT_TRUE(wide.test(n - 1));
    EXPECT_EQ(wide.size, n);
    wide.release();
}

} // namespace
