// The data-flow analyzer on small hand-made procedures: bit numbering,
// liveness, propagation, dead assignments and register uncoloring.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/AddressSanitizer.h"
#include "core/database/Function.h"
#include "core/database/Section.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/DataFlow.h"
#include "engine/DefUse.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "processors/CallingConvention.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"
#include "tests/engine/WalkerTestKit.h"

namespace {

enum { Eax = X86RegEax, Ebx = X86RegEbx, Ecx = X86RegEcx, Edx = X86RegEdx, Esi = X86RegEsi, Esp = X86RegEsp,
       Al = X86RegAl };

std::string liveSets(Proc *p);

// A procedure of the x86 world whose blocks and statements a test writes.
struct FlowKit : ShortBuildKit {
    ~FlowKit() { p->reset(); }

    BasicBlock *block() { return newBlock(); }
    ExprNode *ifGoto(ExprNode *condition, int block)
    {
        ExprNode *node = n(OpIfGoto, nullptr, condition);
        node->target = n(OpLabel);
        node->target->value = block;
        return node;
    }
    // An expression statement; its locations are counted as the front does.
    Stmt *stmt(BasicBlock *b, ExprNode *root)
    {
        Stmt *s = p->newStmt(StmtExpr);
        s->expr = p->newExpr(root);
        b->statements.append(s);
        PtrArray<ExprNode> nodes;
        Statement::collectNodes(s->expr, nodes);
        for (int i = 0; i < nodes.count(); i++)
            p->countNodeUses(nodes.data()[i]);
        return s;
    }
    std::string shapes(BasicBlock *b) { return blockShapes(b); }
    // Three blocks, the middle one a loop: b0 -> b1 -> b1, b1 -> b2.
    void loop(BasicBlock *&b0, BasicBlock *&b1, BasicBlock *&b2)
    {
        b0 = block();
        b1 = block();
        b2 = block();
        edge(b0, b1);
        edge(b1, b1);
        edge(b1, b2);
    }
    // Whether the analyzers compute the liveness a word at a time, as
    // they do for large procedures.
    bool wordWise = false;
    DataFlowAnalyzer *analyzer(bool propagate, bool uncolor = false, bool removeDead = false)
    {
        delete p->dataFlow;
        p->dataFlow = new DataFlowAnalyzer(p);
        if (wordWise)
            p->dataFlow->wordWiseFrom = 0;
        p->dataFlow->propagateRegisters = propagate;
        p->dataFlow->uncolor = uncolor;
        p->dataFlow->removeDead = removeDead;
        return p->dataFlow;
    }
    // The live sets a new analyzer computes: over the set words an earlier
    // analyzer left in the procedure's pool, cleared where that one wrote,
    // or over a new pool, whose words come zero-filled.
    std::string freshLiveSets(bool newPool)
    {
        if (newPool) {
            delete p->liveSetPool;
            p->liveSetPool = nullptr;
        }
        analyzer(true)->computeLiveness();
        return liveSets(p);
    }
};

int x86Registers() { return getX86Processor()->registerCount(); }

TEST(DataFlowLiveness, BitNumberingFollowsTheTemporaryRange)
{
    struct {
        int lowest, highest, bits;
    } cases[] = {
        {INT_MAX, 0, 1},   // no temporaries
        {3, 7, 6},         // temporaries 3 to 7, and a spare bit
        {4, 4, 1},         // one temporary takes the spare bit
    };
    for (auto &row : cases) {
        FlowKit k;
        k.p->lowestTemp = row.lowest;
        k.p->highestTemp = row.highest;
        DataFlowAnalyzer *a = k.analyzer(true);
        EXPECT_EQ(a->bitCount, x86Registers() + row.bits) << row.lowest;
        EXPECT_EQ(a->defTable.count(), a->bitCount);
        if (row.lowest == 3) {
            Location temp;
            temp.kind = LocTemporary;
            temp.value = 3;
            EXPECT_EQ(a->bitOf(&temp), x86Registers());
        }
    }
}

TEST(DataFlowLiveness, BlockAndStatementSetsOverALoop)
{
    // B0: ecx = 5; eax = eax + 1      B1 (loop): edx = ecx; if (edx) goto B1
    // B2: return _t1 (no successors)
    FlowKit k;
    BasicBlock *b0, *b1, *b2;
    k.loop(b0, b1, b2);
    Stmt *kills = k.stmt(b0, k.assign(k.r(Ecx), k.c(5)));
    Stmt *increments = k.stmt(b0, k.assign(k.r(Eax), k.n(OpAdd, k.r(Eax), k.c(1))));
    k.stmt(b1, k.assign(k.r(Edx), k.r(Ecx)));
    k.stmt(b1, k.ifGoto(k.r(Edx), 1));
    Stmt *ret = k.stmt(b2, k.n(OpReturn, k.t(1)));
    DataFlowAnalyzer *a = k.analyzer(true);
    a->computeLiveness();

    // eax + 1 reads and writes eax, which stays live into the block;
    // ecx = 5 writes ecx alone, which is not live into it.
    EXPECT_TRUE(increments->expr->uses->test(Eax));
    EXPECT_TRUE(increments->expr->defs->test(Eax));
    EXPECT_TRUE(kills->expr->defs->test(Ecx));
    EXPECT_FALSE(kills->expr->uses->test(Ecx));
    EXPECT_TRUE(b0->inputRegisters->test(Eax));
    EXPECT_FALSE(b0->inputRegisters->test(Ecx));
    // ecx stays live around the loop, and after the statement that sets it.
    EXPECT_TRUE(b1->inputRegisters->test(Ecx));
    EXPECT_TRUE(kills->expr->liveOut->test(Ecx));
    EXPECT_FALSE(increments->expr->liveOut->test(Eax));
    // A block without successors: out = its defs, in = its uses. The
    // return reads _t1 and kills every temporary.
    int t1 = a->registerCount;
    EXPECT_TRUE(b2->inputRegisters->equals(*b2->usedRegisters));
    EXPECT_TRUE(b2->outputRegisters->equals(*b2->definedRegisters));
    EXPECT_TRUE(b2->inputRegisters->test(t1));
    EXPECT_TRUE(ret->expr->defs->test(t1));
    EXPECT_FALSE(ret->expr->liveOut->test(t1));
}

// The bits of a statement set, in order, as "3,40,".
std::string bitList(const SparseBitSet *set)
{
    std::string text;
    for (int i = 0; set && i < set->size; i++)
        if (set->test(i))
            text += std::to_string(i) + ",";
    return text;
}

TEST(DataFlowLiveness, StatementSetsHoldBitsInEveryWord)
{
    // Temporaries 1 to 300 spread over ten words past the registers'; each
    // statement's uses and defs must hold the bits of every word it names.
    FlowKit k;
    k.p->lowestTemp = 1;
    k.p->highestTemp = 300;
    BasicBlock *b = k.block();
    ExprNode *temp = k.n(OpTemp);
    temp->value = 250;
    ExprNode *param = k.t(180);
    param->op = OpParamLoc;
    struct {
        Stmt *s;
        std::vector<int> uses, defs;   // registers below 100, else temporaries
    } cases[] = {
        {k.stmt(b, k.assign(k.t(300), k.n(OpAdd, k.t(1), k.r(Ecx)))), {Ecx, 101}, {400}},
        {k.stmt(b, k.assign(k.r(Eax), k.n(OpMul, temp, param))), {280, 350}, {Eax}},
        {k.stmt(b, k.n(OpPop, k.t(97))), {Esp}, {Esp, 197}},
        {k.stmt(b, k.ifGoto(k.n(OpEq, k.t(64), k.t(33)), 0)), {133, 164}, {}},
    };
    k.stmt(b, k.n(OpReturn, k.r(Eax)));
    DataFlowAnalyzer *a = k.analyzer(true);
    a->computeLiveness();
    auto expected = [&](const std::vector<int> &bits) {
        std::vector<int> numbers;
        for (int bit : bits)
            numbers.push_back(bit < 100 ? bit : a->registerCount + bit - 100 - a->firstTemporary);
        std::sort(numbers.begin(), numbers.end());
        std::string text;
        for (int bit : numbers)
            text += std::to_string(bit) + ",";
        return text;
    };
    for (auto &row : cases) {
        EXPECT_EQ(bitList(row.s->expr->uses), expected(row.uses)) << blockShapes(b);
        EXPECT_EQ(bitList(row.s->expr->defs), expected(row.defs)) << blockShapes(b);
    }
}

// Every live set of the procedure, block by block and statement by
// statement, as bits.
std::string liveSets(Proc *p)
{
    auto bits = [](const auto *set) {
        std::string text;
        for (int i = 0; set && i < set->size; i++)
            text += set->test(i) ? '1' : '0';
        return (set ? text : std::string("-")) + "|";
    };
    std::string text;
    for (int i = 0; i < p->blocks.count(); i++) {
        BasicBlock *b = p->blocks.data()[i];
        text += bits(b->usedRegisters) + bits(b->definedRegisters) + bits(b->inputRegisters) +
                bits(b->outputRegisters) + "\n";
        for (int k = 0; k < b->statements.count(); k++)
            if (Statement *e = b->statements.data()[k]->expr)
                text += bits(e->uses) + bits(e->defs) + bits(e->liveOut) + "\n";
    }
    return text;
}

TEST(DataFlowLiveness, ASecondComputationAfterAChangeEqualsAFreshOne)
{
    // B0: ecx = 5; eax = eax + 1; _t1 = ecx    B1 (loop): edx = ecx; if (edx) goto B1
    // B2: ebx = edx; return _t1
    // The analyzer computes the sets, the procedure changes as a pass of the
    // propagation loop changes it, and the analyzer computes them again:
    // they must equal those of an analyzer that never saw the procedure.
    // Each change is made with the sweeps and with the word-wise fixed point.
    enum { RemoveEcx, RemoveIncrement, ReadEbx, RemoveTwo, Unchanged, Changes };
    for (int run = 0; run < 2 * Changes; run++) {
        int change = run % Changes;
        SCOPED_TRACE(run);
        FlowKit k;
        k.wordWise = run >= Changes;
        k.p->lowestTemp = k.p->highestTemp = 1;
        BasicBlock *b0, *b1, *b2;
        k.loop(b0, b1, b2);
        Stmt *ecx = k.stmt(b0, k.assign(k.r(Ecx), k.c(5)));
        Stmt *increment = k.stmt(b0, k.assign(k.r(Eax), k.n(OpAdd, k.r(Eax), k.c(1))));
        k.stmt(b0, k.assign(k.t(1), k.r(Ecx)));
        Stmt *copy = k.stmt(b1, k.assign(k.r(Edx), k.r(Ecx)));
        k.stmt(b1, k.ifGoto(k.r(Edx), 1));
        Stmt *last = k.stmt(b2, k.assign(k.r(Ebx), k.r(Edx)));
        k.stmt(b2, k.n(OpReturn, k.t(1)));
        k.analyzer(true)->computeLiveness();

        if (change == RemoveEcx || change == RemoveTwo)
            ecx->expr = nullptr;
        if (change == RemoveIncrement || change == RemoveTwo)
            increment->expr = nullptr;
        if (change == RemoveTwo)
            last->expr = nullptr;
        if (change == ReadEbx)
            copy->expr->root->right = k.r(Ebx);
        k.p->dataFlow->computeLiveness();
        std::string again = liveSets(k.p);
        std::string reused = k.freshLiveSets(false);
        std::string fresh = k.freshLiveSets(true);
        EXPECT_EQ(again, fresh) << change;
        EXPECT_EQ(reused, fresh) << change;
    }
}

TEST(DataFlowLiveness, AnUpdateOfManyBitsEqualsAFreshComputation)
{
    // B0: _t1 = ecx + 1 ... _tN = ecx + N    B1 (loop): edx = ecx; if (edx) goto B1
    // B2: eax = eax + _t1 ... eax = eax + _tN; return eax
    // Taking away the reads of B2 changes the liveness of more bits than
    // a 64-bit mask holds (and of twice as many and one more), the
    // temporaries' and the register's read beside them. Turning reads of
    // ecx into those reads instead makes the live sets of B0's statements
    // hold words they did not. Both ways of computing the fixed point.
    for (bool grow : {false, true}) {
        for (int temps : {70, 129, -70, -129}) {
            SCOPED_TRACE(temps);
            FlowKit k;
            k.wordWise = temps < 0;
            temps = std::abs(temps);
            k.p->lowestTemp = 1;
            k.p->highestTemp = temps;
            BasicBlock *b0, *b1, *b2;
            k.loop(b0, b1, b2);
            for (int t = 1; t <= temps; t++)
                k.stmt(b0, k.assign(k.t(t), k.n(OpAdd, k.r(Ecx), k.c(t))));
            k.stmt(b1, k.assign(k.r(Edx), k.r(Ecx)));
            k.stmt(b1, k.ifGoto(k.r(Edx), 1));
            std::vector<Stmt *> reads;
            for (int t = 1; t <= temps; t++)
                reads.push_back(k.stmt(b2, k.assign(k.r(Eax), k.n(OpAdd, k.r(Eax), grow ? k.r(Ecx) : k.t(t)))));
            k.stmt(b2, k.n(OpReturn, k.r(Eax)));
            k.analyzer(true)->computeLiveness();

            for (int t = 1; t <= temps; t++) {
                Stmt *s = reads[t - 1];
                if (grow)
                    s->expr->root->right->right = k.t(t);
                else if (t - 1 != temps / 2)
                    s->expr = nullptr;
            }
            k.p->dataFlow->computeLiveness();
            std::string again = liveSets(k.p);
            std::string reused = k.freshLiveSets(false);
            std::string fresh = k.freshLiveSets(true);
            EXPECT_EQ(again, fresh) << grow << " " << temps;
            EXPECT_EQ(reused, fresh) << grow << " " << temps;
        }
    }
}

TEST(DataFlowLiveness, AResetProcedureHandsItsSetWordsToTheNext)
{
    // The busy procedure: B0: _t1 = ecx + 1 ... _t129 = ecx + 129
    // B1 (loop): edx = ecx; if (edx) goto B1    B2: eax = eax + _t1 ... ; return eax
    // writes every temporary. The quiet one, over as many temporaries:
    // B0: eax = ecx, the same loop, B2: return eax, writes none. The quiet
    // one's sets over the busy one's words, handed on as the busy one is
    // reset, must equal those it had over words of its own, with no
    // temporary's bit left over. Both ways of computing.
    if (KIV_ASAN)
        GTEST_SKIP() << "under AddressSanitizer no set words are kept";
    enum { Temps = 129 };
    auto build = [](FlowKit &k, bool busy) {
        k.p->lowestTemp = 1;
        k.p->highestTemp = Temps;
        BasicBlock *b0, *b1, *b2;
        k.loop(b0, b1, b2);
        for (int t = 1; busy && t <= Temps; t++)
            k.stmt(b0, k.assign(k.t(t), k.n(OpAdd, k.r(Ecx), k.c(t))));
        if (!busy)
            k.stmt(b0, k.assign(k.r(Eax), k.r(Ecx)));
        k.stmt(b1, k.assign(k.r(Edx), k.r(Ecx)));
        k.stmt(b1, k.ifGoto(k.r(Edx), 1));
        for (int t = 1; busy && t <= Temps; t++)
            k.stmt(b2, k.assign(k.r(Eax), k.n(OpAdd, k.r(Eax), k.t(t))));
        k.stmt(b2, k.n(OpReturn, k.r(Eax)));
    };
    // The temporaries B0 writes (the return writes every one, ending them).
    auto writtenTemporaries = [](Proc *p) {
        BitSet *defined = p->blocks.data()[0]->definedRegisters;
        int written = 0;
        for (int bit = x86Registers(); bit < defined->size; bit++)
            written += defined->test(bit);
        return written;
    };
    for (bool wordWise : {false, true}) {
        SCOPED_TRACE(wordWise);
        FlowKit quiet;
        quiet.wordWise = wordWise;
        build(quiet, false);
        quiet.analyzer(true)->computeLiveness();
        std::string own = liveSets(quiet.p);
        EXPECT_EQ(writtenTemporaries(quiet.p), 0);

        PoolAllocator *busyWords;
        {
            FlowKit busy;
            busy.wordWise = wordWise;
            build(busy, true);
            busy.analyzer(true)->computeLiveness();
            ASSERT_EQ(writtenTemporaries(busy.p), (int)Temps);
            busyWords = busy.p->liveSetPool;
            busy.p->reset();
            EXPECT_EQ(busy.p->liveSetPool, nullptr);
        }
        delete quiet.p->liveSetPool;
        quiet.p->liveSetPool = nullptr;
        quiet.analyzer(true)->computeLiveness();
        EXPECT_EQ(quiet.p->liveSetPool, busyWords);
        EXPECT_EQ(liveSets(quiet.p), own);
        EXPECT_EQ(writtenTemporaries(quiet.p), 0);
    }
}

TEST(DataFlowLiveness, SetsEqualAPlainIterationOverNestedLoops)
{
    // B0 -> B1 -> B2 -> B3 -> B1 (outer loop), B2 -> B4 -> B5 -> B4 (inner
    // loop), B5 -> B6, B3 -> B6. Values made in one block are read around
    // the loops, in registers and in temporaries spread over several words;
    // _t199 is read and never written, so it is live from the entry on.
    for (bool wordWise : {false, true}) {
        SCOPED_TRACE(wordWise);
        FlowKit k;
        k.wordWise = wordWise;
        k.p->lowestTemp = 1;
        k.p->highestTemp = 200;
        std::vector<BasicBlock *> b;
        for (int i = 0; i < 7; i++)
            b.push_back(k.block());
        int edges[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {2, 4}, {4, 5}, {5, 4}, {5, 6}, {3, 6}};
        for (auto &e : edges)
            k.edge(b[e[0]], b[e[1]]);
        k.stmt(b[0], k.assign(k.t(150), k.r(Ecx)));
        k.stmt(b[0], k.assign(k.t(3), k.c(1)));
        k.stmt(b[1], k.assign(k.t(40), k.n(OpAdd, k.t(3), k.t(150))));
        k.stmt(b[2], k.ifGoto(k.t(40), 4));
        k.stmt(b[3], k.assign(k.t(3), k.n(OpAdd, k.t(3), k.c(1))));
        k.stmt(b[3], k.ifGoto(k.t(199), 1));
        k.stmt(b[4], k.assign(k.r(Eax), k.n(OpAdd, k.r(Eax), k.t(90))));
        k.stmt(b[5], k.assign(k.t(90), k.t(40)));
        k.stmt(b[5], k.ifGoto(k.r(Edx), 4));
        k.stmt(b[6], k.n(OpReturn, k.r(Eax)));
        DataFlowAnalyzer *a = k.analyzer(false);
        a->computeLiveness();

        // Each block's live-in set, by sweeping until nothing changes, and the
        // live set after each statement from the final ones. A block's live-out
        // set holds its own definitions besides what its successors read.
        int bits = a->bitCount;
        typedef std::vector<bool> Bits;
        auto after = [&](int i, const std::vector<Bits> &in) {
            Bits live(bits, false);
            for (int s = 0; s < b[i]->successors.count(); s++)
                for (int bit = 0; bit < bits; bit++)
                    if (in[b[i]->successors.data()[s]->number][bit])
                        live[bit] = true;
            return live;
        };
        auto before = [&](const Statement *e, Bits &live) {
            for (int bit = 0; bit < bits; bit++)
                live[bit] = e->uses->test(bit) || (live[bit] && !e->defs->test(bit));
        };
        std::vector<Bits> in(b.size(), Bits(bits, false));
        for (bool changed = true; changed;) {
            changed = false;
            for (int i = 0; i < (int)b.size(); i++) {
                Bits live = after(i, in);
                for (int s = b[i]->statements.count() - 1; s >= 0; s--)
                    before(b[i]->statements.data()[s]->expr, live);
                changed = changed || live != in[i];
                in[i] = live;
            }
        }
        for (int i = 0; i < (int)b.size(); i++) {
            Bits live = after(i, in);
            for (int bit = 0; bit < bits; bit++) {
                EXPECT_EQ(b[i]->inputRegisters->test(bit), in[i][bit]) << i << " " << bit;
                EXPECT_EQ(b[i]->outputRegisters->test(bit), live[bit] || b[i]->definedRegisters->test(bit))
                    << i << " " << bit;
            }
            for (int s = b[i]->statements.count() - 1; s >= 0; s--) {
                const Statement *e = b[i]->statements.data()[s]->expr;
                for (int bit = 0; bit < bits; bit++)
                    EXPECT_EQ(e->liveOut->test(bit), live[bit]) << i << " " << s << " " << bit;
                before(e, live);
            }
        }
        // The sweeps found what the plain reading says.
        EXPECT_TRUE(b[0]->inputRegisters->test(a->bitOf(k.t(199)->location)));
        EXPECT_TRUE(b[4]->inputRegisters->test(a->bitOf(k.t(40)->location)));
        EXPECT_FALSE(b[0]->inputRegisters->test(a->bitOf(k.t(3)->location)));
    }
}

TEST(DataFlowPropagation, WhatReplacesARead)
{
    // Only temporaries propagate: a register's constant reaches its last
    // read, another value of a register never does, and of a temporary
    // read twice in its last reader only the first read takes the value.
    FlowKit k;
    BasicBlock *b = k.block();
    k.stmt(b, k.assign(k.r(Eax), k.c(7)));
    k.stmt(b, k.assign(k.r(Ebx), k.n(OpAdd, k.r(Ecx), k.c(1))));
    k.stmt(b, k.assign(k.t(1), k.n(OpMul, k.r(Edx), k.c(3))));
    k.stmt(b, k.assign(k.r(Ecx), k.n(OpAdd, k.r(Eax), k.r(Ebx))));
    k.stmt(b, k.assign(k.r(Edx), k.n(OpAdd, k.t(1), k.t(1))));
    k.stmt(b, k.n(OpReturn, k.n(OpAdd, k.r(Ecx), k.r(Edx))));
    k.analyzer(false)->run();
    EXPECT_EQ(k.shapes(b), "Assign(r0,7);Assign(r1,Add(r2,1));Assign(_t1,Mul(r3,3));"
                           "Assign(r2,Add(7,r1));Assign(r3,Add(Mul(r3,3),_t1));Return(Add(r2,r3));");

    // Full propagation: single reads take the values; the dead temporary
    // goes, the dead register assignment waits for unused-expression
    // removal.
    FlowKit f;
    BasicBlock *c = f.block();
    f.stmt(c, f.assign(f.t(1), f.n(OpAdd, f.r(Eax), f.c(4))));
    f.stmt(c, f.assign(f.r(Ecx), f.n(OpDeref, f.t(1))));
    f.stmt(c, f.n(OpReturn, f.r(Ecx)));
    f.analyzer(true)->run();
    EXPECT_EQ(f.shapes(c), "Assign(r2,Deref(Add(r0,4)));Return(Deref(Add(r0,4)));");
}

TEST(DataFlowPropagation, PopAndPushDropStaleValues)
{
    // ecx = 5; pop ecx; eax = ecx: the popped value is no longer 5.
    // ebx = esp + 4; push eax; edx = ebx: the push moved esp.
    FlowKit k;
    BasicBlock *b = k.block();
    k.stmt(b, k.assign(k.r(Ecx), k.c(5)));
    k.stmt(b, k.n(OpPop, k.r(Ecx)));
    k.stmt(b, k.assign(k.r(Eax), k.r(Ecx)));
    k.stmt(b, k.assign(k.r(Ebx), k.n(OpAdd, k.r(Esp), k.c(4))));
    k.stmt(b, k.n(OpPush, k.r(Eax)));
    k.stmt(b, k.assign(k.r(Edx), k.r(Ebx)));
    k.stmt(b, k.n(OpReturn, k.r(Edx)));
    k.analyzer(true)->run();
    EXPECT_EQ(k.shapes(b), "Assign(r2,5);Pop(r2);Assign(r0,r2);Assign(r1,Add(r7,4));Push(r2);"
                           "Assign(r3,r1);Return(r1);");

    // esp = ecx - 8 (a frame slot's address); push eax; *esp = ebx: the
    // store goes where the push left esp (an outgoing argument), not where
    // esp pointed before it.
    FlowKit f;
    BasicBlock *c = f.block();
    f.stmt(c, f.assign(f.r(Esp), f.n(OpSub, f.r(Ecx), f.c(8))));
    f.stmt(c, f.n(OpPush, f.r(Eax)));
    f.stmt(c, f.assign(f.n(OpDeref, f.r(Esp)), f.r(Ebx)));
    f.stmt(c, f.n(OpReturn, f.r(Ebx)));
    f.analyzer(true)->run();
    EXPECT_NE(f.shapes(c).find("Assign(Deref(r7),r1)"), std::string::npos) << f.shapes(c);
}

TEST(DataFlowPropagation, AValueIsDroppedWhenARegisterItTookInChanges)
{
    // t1 = eax + 4; ebx = t1 * 2; eax = 9; return ebx + eax: ebx's value
    // reads eax only through the temporary it took in, and eax changes
    // before the return, which must not read the old eax through it.
    FlowKit k;
    BasicBlock *b = k.block();
    k.stmt(b, k.assign(k.t(1), k.n(OpAdd, k.r(Eax), k.c(4))));
    k.stmt(b, k.assign(k.r(Ebx), k.n(OpMul, k.t(1), k.c(2))));
    k.stmt(b, k.assign(k.r(Eax), k.c(9)));
    k.stmt(b, k.n(OpReturn, k.n(OpAdd, k.r(Ebx), k.r(Eax))));
    k.analyzer(true)->run();
    EXPECT_EQ(k.shapes(b), "Assign(r1,Mul(Add(r0,4),2));Assign(r0,9);Return(Add(r1,9));");
}

// Whether a node below the tree is its own descendant, through any
// child (a self-loop included).
bool holdsItself(const ExprNode *tree, std::vector<const ExprNode *> &path)
{
    if (!tree)
        return false;
    if (std::find(path.begin(), path.end(), tree) != path.end())
        return true;
    path.push_back(tree);
    bool held = holdsItself(tree->left, path) || holdsItself(tree->right, path);
    path.pop_back();
    return held;
}

TEST(DataFlowPropagation, NoValueIsPutBelowANodeItHolds)
{
    // Values share their nodes with the trees they went into, so in a
    // damaged file's tangle of partial writes a pending value may hold the
    // very node its read sits below. Each value here holds the node that
    // reads its register: taken, it would make that node hold itself (and
    // every later walk recurse forever); it stays a variable instead.
    struct Case {
        const char *name;
        bool masked;   // the read keeps one part of a partial write
    };
    for (Case c : {Case{"whole value", false}, Case{"masked part", true}}) {
        FlowKit k;
        BasicBlock *b = k.block();
        // read = ecx & 0xff (masked) or ecx + 1; ecx's pending value holds it.
        ExprNode *read = c.masked ? k.n(OpAnd, k.r(Ecx), k.c(0xff)) : k.n(OpAdd, k.r(Ecx), k.c(1));
        ExprNode *holder = k.n(OpMul, read, k.c(2));
        ExprNode *value = c.masked ? k.n(OpOr, k.n(OpAnd, k.r(Ebx), k.c(0xffffff00)), holder) : holder;
        Stmt *s = k.stmt(b, k.n(OpReturn, k.n(OpSub, holder, k.r(Eax))));
        DataFlowAnalyzer *a = k.analyzer(true);
        a->computeLiveness();
        s->expr->liveOut->clear();   // the read is the last one
        // Set as the table holds it once a later substitution rewired a
        // shared node of the value in place (recording it now would see
        // the read of its own register and keep no whole value).
        a->setDef(Ecx, a->newDef(k.r(Ecx)->location, value, nullptr));
        a->substituteUses(s->expr->root, s);
        std::vector<const ExprNode *> path;
        ASSERT_FALSE(holdsItself(s->expr->root, path)) << c.name;
        EXPECT_EQ(shape(s->expr->root), c.masked ? "Return(Sub(Mul(And(r2,255),2),r0))"
                                                 : "Return(Sub(Mul(Add(r2,1),2),r0))")
            << c.name;
    }
}

TEST(DataFlowPropagation, AnImportPointerNamesItsFunction)
{
    // esi = *__imp__Sleep; esi(); esi(): the value read from the import slot
    // is the function the file defines as Sleep, so the first call names it
    // although esi is read again after it (the assignment shows it too: the
    // value is shared). That call may change esi, so the second keeps it.
    FlowKit k;
    SymbolTable &symbols = k.world.file.symbols;
    Address at;
    at.setValue(0x405000);
    Function *sleep = new Function;
    sleep->location.initAt(LocAddress, at);
    sleep->name = symbols.addName("Sleep", sleep);
    symbols.addFunction(sleep);
    Variable *slot = new Variable;
    slot->name = symbols.addName("__imp__Sleep", slot);
    symbols.addVariable(slot);
    BasicBlock *b = k.block();
    ExprNode *pointer = k.n(OpSymbol);
    pointer->symbol = slot;
    k.stmt(b, k.assign(k.r(Esi), k.n(OpDeref, pointer)));
    k.stmt(b, k.n(OpCall, k.r(Esi)));
    k.stmt(b, k.n(OpCall, k.r(Esi)));
    k.stmt(b, k.n(OpReturn, k.c(0)));
    k.analyzer(true)->run();
    EXPECT_EQ(k.shapes(b), "Assign(r5,$Sleep);Call($Sleep);Call(r5);Return(0);");
}

TEST(DataFlowPropagation, DeadAssignmentsAndCallResults)
{
    // With unused-expression removal a dead register assignment goes and an
    // unused call result leaves the bare call; a side effect keeps its
    // statement.
    Address at;
    at.setValue(0x402000);
    Proc callee(at);
    FlowKit k;
    BasicBlock *b = k.block();
    ExprNode *call = k.n(OpCall, k.n(OpSymbol));
    call->left->symbol = &callee;
    k.stmt(b, k.assign(k.r(Ebx), k.c(1)));
    k.stmt(b, k.assign(k.r(Edx), call));
    k.stmt(b, k.assign(k.r(Ecx), k.n(OpPostInc, k.r(Eax))));
    k.stmt(b, k.n(OpReturn, k.c(0)));
    k.analyzer(true, false, true)->run();
    EXPECT_EQ(k.shapes(b), "Call($);Assign(r2,PostInc(r0));Return(0);");

    // Without it, register assignments stay.
    FlowKit s;
    BasicBlock *c = s.block();
    s.stmt(c, s.assign(s.r(Ebx), s.c(1)));
    s.stmt(c, s.n(OpReturn, s.c(0)));
    s.analyzer(true)->run();
    EXPECT_EQ(s.shapes(c), "Assign(r1,1);Return(0);");
}

TEST(DataFlowPropagation, EveryAssignmentOfATemporaryReadNowhereGoesUpToOneWithASideEffect)
{
    // Temporary 1 is assigned constants around an assignment with a side
    // effect, temporary 2 constants around one that reads a register, and
    // neither is read. Passes that take only constants away are made
    // without their propagation: they must still stop where a pass would.
    // The nodes of each temporary share its location, as the front makes them.
    FlowKit k;
    BasicBlock *b = k.block();
    Location *one = k.t(1)->location, *two = k.t(2)->location;
    auto t = [&](Location *where) {
        ExprNode *node = k.n(OpLoc);
        node->location = where;
        return node;
    };
    for (int i = 0; i < 5; i++) {
        k.stmt(b, k.assign(t(one), k.c(i)));
        k.stmt(b, k.assign(t(two), k.c(10 + i)));
    }
    k.stmt(b, k.assign(t(one), k.n(OpPostInc, k.r(Eax))));
    k.stmt(b, k.assign(t(two), k.r(Ebx)));
    for (int i = 0; i < 3; i++) {
        k.stmt(b, k.assign(t(one), k.c(20 + i)));
        k.stmt(b, k.assign(t(two), k.c(30 + i)));
    }
    k.stmt(b, k.n(OpReturn, k.c(0)));
    k.analyzer(true)->run();
    EXPECT_EQ(k.shapes(b), "Assign(_t1,PostInc(r0));Assign(_t1,20);Assign(_t1,21);Assign(_t1,22);Return(0);");
}

TEST(DataFlowPropagation, AnInstructionKeptAsAsmStopsTheValuesOfWhatItWrites)
{
    // eax = 5; ebx = 7; rdtsc; *esi = eax; eax = 6; rdtsc; return eax + ebx.
    // rdtsc writes eax (and edx): neither constant of eax crosses one, while
    // ebx's crosses both. The two instructions lie at different addresses
    // with the same bytes. The pass over temporaries alone and the loop of
    // register passes alike.
    Bytes bytes(0x20, 0x90);
    for (int at : {0, 8}) {
        bytes[at] = 0x0f;
        bytes[at + 1] = 0x31;
    }
    for (bool registers : {false, true}) {
        RawImage image(bytes);
        image.section(0x1000, 0, 0x20, SectRead | SectExecute);
        FlowKit k;
        k.p->file = &image.binary;
        BasicBlock *b = k.block();
        auto rdtsc = [&](int64_t address) {
            ExprNode *instruction = k.n(OpAsm);
            instruction->value = address;
            Stmt *s = k.p->newStmt(StmtAsm);
            s->expr = k.p->newExpr(instruction);
            b->statements.append(s);
        };
        k.stmt(b, k.assign(k.r(Eax), k.c(5)));
        k.stmt(b, k.assign(k.r(Ebx), k.c(7)));
        rdtsc(0x1000);
        k.stmt(b, k.assign(k.n(OpDeref, k.r(Esi)), k.r(Eax)));
        k.stmt(b, k.assign(k.r(Eax), k.c(6)));
        rdtsc(0x1008);
        k.stmt(b, k.n(OpReturn, k.n(OpAdd, k.r(Eax), k.r(Ebx))));
        k.analyzer(registers)->run();
        std::string shapes = k.shapes(b);
        EXPECT_EQ(shapes.substr(shapes.find("Asm;")), "Asm;Assign(Deref(r5),r0);Assign(r0,6);Asm;Return(Add(r0,7));")
            << registers;
    }
}

TEST(DataFlowPropagation, TheTemporariesPassKeepsEveryAssignmentSomeStatementReads)
{
    // The pass over temporaries alone: a sum read twice stays in its
    // temporary (the first read is live), so its assignment must stay,
    // wherever the reads are. A variable that names a temporary reads it,
    // and stops the count of temporaries: every assignment is then judged
    // by its readers. An assignment no statement reads goes.
    struct Case {
        const char *name;
        bool variableFirst;   // a statement that reads a variable of temporary 3 comes first
        const char *expected;
    };
    const Case cases[] = {
        {"plain reads", false,
         "Assign(_t1,Add(r0,r2));Assign(Deref(r1),_t1);Call($,List(_t1));Return(0);"},
        {"after a variable", true,
         "Assign(_t1,Add(r0,r2));Assign(_t3,Xor(r0,r2));Assign(Deref(r5),$v);Assign(Deref(r1),_t1);"
         "Call($,List(_t1));Return(0);"},
    };
    for (const Case &c : cases) {
        FlowKit k;
        Address at;
        at.setValue(0x402000);
        Proc callee(at);
        SymbolTable &symbols = k.world.file.symbols;
        Variable *variable = new Variable;
        variable->name = symbols.addName("v", variable);
        symbols.addVariable(variable);
        BasicBlock *b = k.block();
        Location *one = k.t(1)->location, *two = k.t(2)->location, *three = k.t(3)->location;
        variable->addLocation(*three, Address(), -1);
        auto t = [&](Location *where) {
            ExprNode *node = k.n(OpLoc);
            node->location = where;
            return node;
        };
        k.stmt(b, k.assign(t(one), k.n(OpAdd, k.r(Eax), k.r(Ecx))));
        k.stmt(b, k.assign(t(two), k.n(OpSub, k.r(Eax), k.r(Ecx))));
        k.stmt(b, k.assign(t(three), k.n(OpXor, k.r(Eax), k.r(Ecx))));
        if (c.variableFirst) {
            ExprNode *read = k.n(OpSymbol);
            read->symbol = variable;
            k.stmt(b, k.assign(k.n(OpDeref, k.r(Esi)), read));
        }
        k.stmt(b, k.assign(k.n(OpDeref, k.r(Ebx)), t(one)));
        ExprNode *call = k.n(OpCall, k.n(OpSymbol), k.n(OpList, t(one)));
        call->left->symbol = &callee;
        call->right->right = nullptr;
        k.stmt(b, call);
        k.stmt(b, k.n(OpReturn, k.c(0)));
        k.analyzer(false)->run();
        EXPECT_EQ(k.shapes(b), c.expected) << c.name;
    }
}

TEST(DataFlowLiveness, BindingCallsAsTheLivenessMeetsThemEqualsBindingThemFirst)
{
    // The temporaries pass binds the calls in its liveness walk, the blocks
    // from the last: the trees and every set must be those of the binding
    // made first. Both callees take an argument in ecx, so each call gains
    // a read, which the block sets and live sets show.
    //   B0: ecx = 1; call f          B1: eax = ecx + 2 (+ g() + 1)
    //   B2: ecx = eax; call f; return 0
    // The call of g, a procedure whose prototype pops its arguments, sits
    // inside a tree: its binding gives g the prototype's argument size
    // while the liveness runs, which then computes the sets again.
    for (bool wordWise : {false, true}) {
        std::string shapes[2], sets[2];
        for (int fused = 0; fused < 2; fused++) {
            FlowKit k;
            k.wordWise = wordWise;
            Address at;
            at.setValue(0x402000);
            Proc callee(at), pops(at);
            callee.file = pops.file = &k.world.file;
            Variable *param = new Variable;
            param->addLocation(*k.r(Ecx)->location, Address(), -1);
            callee.parameters.append(param);
            CallingConvention popping("__stdcall", 1);
            Function prototype;
            prototype.callingConvention = &popping;
            prototype.argBytes = 8;
            pops.prototype = &prototype;
            auto call = [&](Proc *to) {
                ExprNode *node = k.n(OpCall, k.n(OpSymbol));
                node->left->symbol = to;
                return node;
            };
            BasicBlock *b0 = k.block(), *b1 = k.block(), *b2 = k.block();
            k.edge(b0, b1);
            k.edge(b1, b2);
            k.stmt(b0, k.assign(k.r(Ecx), k.c(1)));
            k.stmt(b0, call(&callee));
            k.stmt(b1, k.assign(k.r(Eax), k.n(OpAdd, k.r(Ecx), k.c(2))));
            k.stmt(b1, k.assign(k.r(Edx), k.n(OpAdd, call(&pops), k.c(1))));
            k.stmt(b2, k.assign(k.r(Ecx), k.r(Eax)));
            k.stmt(b2, call(&callee));
            k.stmt(b2, k.n(OpReturn, k.c(0)));
            DataFlowAnalyzer *a = k.analyzer(false);
            if (fused) {
                a->bindingStackToo = a->startBindingCalls();
                a->bindInLiveness = true;
            } else {
                a->bindAllCalls();
            }
            a->computeLiveness();
            shapes[fused] = k.shapes(b0) + k.shapes(b1) + k.shapes(b2);
            sets[fused] = liveSets(k.p);
            EXPECT_EQ(pops.deallocOnReturn, 8);
            pops.prototype = nullptr;
            callee.parameters.release();
            delete param;
        }
        EXPECT_EQ(shapes[0], "Assign(r2,1);Call($,List(r2));Assign(r0,Add(r2,2));Assign(r3,Add(Call($),1));"
                             "Assign(r2,r0);Call($,List(r2));Return(0);");
        EXPECT_EQ(shapes[1], shapes[0]) << wordWise;
        EXPECT_EQ(sets[1], sets[0]) << wordWise;
    }
}

TEST(DataFlowPropagation, AStatementOfTooManyPathsTakesInNoMoreValues)
{
    // Values share their nodes, so a tree counts a shared subtree once per
    // path, and a chain of values each read twice doubled the paths on
    // every pass. A statement past the bound keeps its variables: here a
    // store of a sum over a shared subtree of 2^17 paths, against 2^5.
    for (int levels : {4, 16}) {
        FlowKit k;
        BasicBlock *b = k.block();
        Location *one = k.t(1)->location;
        auto t1 = [&] {
            ExprNode *node = k.n(OpLoc);
            node->location = one;
            return node;
        };
        ExprNode *shared = k.c(5);
        for (int i = 0; i < levels; i++)
            shared = k.n(OpAdd, shared, shared);
        k.stmt(b, k.assign(t1(), k.n(OpAdd, k.r(Eax), k.c(1))));
        Stmt *wide = k.stmt(b, k.assign(k.n(OpDeref, k.r(Ebx)), k.n(OpAdd, shared, t1())));
        k.stmt(b, k.n(OpReturn, k.c(0)));
        k.analyzer(true)->run();
        const ExprNode *read = wide->expr->root->right->right;
        EXPECT_EQ(read->op == OpLoc, levels == 16) << levels;
    }
}

TEST(DataFlowUncoloring, WebsOfOneRegister)
{
    // eax = 1; ecx = eax; al = 2; edx = eax: two unrelated values, two
    // temporaries; the byte write takes the whole temporary.
    FlowKit k;
    BasicBlock *b = k.block();
    k.stmt(b, k.assign(k.r(Eax), k.c(1)));
    k.stmt(b, k.assign(k.r(Ecx), k.r(Eax)));
    k.stmt(b, k.assign(k.r(Al), k.c(2)));
    k.stmt(b, k.assign(k.r(Edx), k.r(Eax)));
    k.stmt(b, k.n(OpReturn, k.n(OpAdd, k.r(Ecx), k.r(Edx))));
    DataFlowAnalyzer *a = k.analyzer(true, true);
    uncolorProc = k.p;
    a->uncolorRegister(Eax);
    EXPECT_EQ(k.shapes(b), "Assign(_t1,1);Assign(r2,_t1);Assign(_t2,2);Assign(r3,_t2);"
                           "Return(Add(r2,r3));");

    // A read reached by two definitions joins their webs: one web, which
    // becomes one temporary. The stack pointer is never renamed.
    FlowKit j;
    BasicBlock *b0 = j.block(), *b1 = j.block(), *b2 = j.block();
    FlowKit::edge(b0, b1);
    FlowKit::edge(b0, b2);
    FlowKit::edge(b1, b2);
    j.stmt(b0, j.assign(j.r(Eax), j.c(1)));
    j.stmt(b0, j.assign(j.r(Esp), j.c(1)));
    j.stmt(b0, j.ifGoto(j.r(Ecx), 2));
    j.stmt(b1, j.assign(j.r(Eax), j.c(2)));
    j.stmt(b1, j.assign(j.r(Esp), j.c(2)));
    j.stmt(b2, j.n(OpReturn, j.n(OpAdd, j.r(Eax), j.r(Esp))));
    j.analyzer(true, true)->uncolorRegisters();
    EXPECT_EQ(j.shapes(b0) + j.shapes(b1) + j.shapes(b2),
              "Assign(_t1,1);Assign(r7,1);IfGoto(-,r2);Assign(_t1,2);Assign(r7,2);"
              "Return(Add(_t1,r7));");
}

TEST(DataFlowUncoloring, AJumpThroughARegisterReadsTheRenamedValue)
{
    // "mov edx, [esp+4]; jmp edx": the tail call's target is read on the
    // goto's left; renaming the definition alone lost it.
    FlowKit k;
    BasicBlock *b = k.block();
    k.stmt(b, k.assign(k.r(Edx), k.c(0x401000)));
    k.stmt(b, k.n(OpGoto, k.r(Edx)));
    DataFlowAnalyzer *a = k.analyzer(true, true);
    uncolorProc = k.p;
    a->uncolorRegister(Edx);
    EXPECT_EQ(k.shapes(b), "Assign(_t1,4198400);Goto(_t1);");
}

TEST(DataFlowUncoloring, AJumpThroughATableLeadsIntoEveryCase)
{
    // "jmp *%eax" through a table to two cases that each set eax and
    // return it: every case's value is a web of its own. Walked only into
    // the block after the jump, the second case kept the register.
    FlowKit k;
    BasicBlock *b0 = k.block(), *b1 = k.block(), *b2 = k.block();
    FlowKit::edge(b0, b1);
    FlowKit::edge(b0, b2);
    k.stmt(b0, k.assign(k.r(Eax), k.c(8)));
    ExprNode *jump = k.n(OpGoto, k.r(Eax), k.n(OpLabel));
    jump->right->value = b1->number;
    jump->right->right = k.n(OpLabel);
    jump->right->right->value = b2->number;
    k.stmt(b0, jump);
    k.stmt(b1, k.assign(k.r(Eax), k.c(1)));
    k.stmt(b1, k.n(OpReturn, k.r(Eax)));
    k.stmt(b2, k.assign(k.r(Eax), k.c(2)));
    k.stmt(b2, k.n(OpReturn, k.r(Eax)));
    DataFlowAnalyzer *a = k.analyzer(true, true);
    uncolorProc = k.p;
    a->uncolorRegister(Eax);
    EXPECT_EQ(k.shapes(b1) + k.shapes(b2), "Assign(_t2,1);Return(_t2);Assign(_t3,2);Return(_t3);");
}

TEST(DataFlowUncoloring, JoinsEveryWebThatMetTheSameOne)
{
    // Three definitions reach one read along three paths: the pairs (2,4)
    // and (3,4) must leave all three in one web.
    FlowKit k;
    BasicBlock *b0 = k.block(), *b1 = k.block(), *b2 = k.block(), *b3 = k.block();
    k.stmt(b0, k.assign(k.r(Eax), k.c(1)));
    k.stmt(b0, k.ifGoto(k.r(Ecx), 3));
    k.stmt(b1, k.assign(k.r(Eax), k.c(2)));
    k.stmt(b1, k.ifGoto(k.r(Edx), 3));
    k.stmt(b2, k.assign(k.r(Eax), k.c(3)));
    k.stmt(b3, k.n(OpReturn, k.r(Eax)));
    DataFlowAnalyzer *a = k.analyzer(true, true);
    uncolorProc = k.p;
    a->uncolorRegister(Eax);
    EXPECT_EQ(k.shapes(b0) + k.shapes(b1) + k.shapes(b2) + k.shapes(b3),
              "Assign(_t1,1);IfGoto(-,r2);Assign(_t1,2);IfGoto(-,r3);Assign(_t1,3);Return(_t1);");
}

TEST(DataFlowUncoloring, AWebArrivingAtAWalkedBlockJoinsWhatItReads)
{
    // B0: if (ecx) goto B2   B1: eax = 1; goto B3   B2: eax = 2; goto B3
    // B3: ecx = edx (or eax = 3); if (edx) goto B3   B4: return eax
    // B2's value walks B3 and its loop first; B1's value then arrives at B3
    // once it was walked. Where B3 leads to the read, both values are one
    // web; where B3 writes eax first, neither value is read and each keeps
    // a web of its own.
    struct Case {
        bool writesFirst;
        const char *shapes;
    } cases[] = {
        {false, "IfGoto(-,r2);Assign(_t1,1);Goto(Label);Assign(_t1,2);Goto(Label);Assign(r2,r3);IfGoto(-,r3);"
                "Return(_t1);"},
        {true, "IfGoto(-,r2);Assign(_t3,1);Goto(Label);Assign(_t1,2);Goto(Label);Assign(_t2,3);IfGoto(-,r3);"
               "Return(_t2);"},
    };
    for (const Case &c : cases) {
        FlowKit k;
        BasicBlock *b[5];
        for (BasicBlock *&block : b)
            block = k.block();
        FlowKit::edge(b[0], b[1]);
        FlowKit::edge(b[0], b[2]);
        FlowKit::edge(b[1], b[3]);
        FlowKit::edge(b[2], b[3]);
        FlowKit::edge(b[3], b[3]);
        FlowKit::edge(b[3], b[4]);
        auto jump = [&](int to) {
            ExprNode *label = k.n(OpLabel);
            label->value = b[to]->number;
            return k.n(OpGoto, label);
        };
        k.stmt(b[0], k.ifGoto(k.r(Ecx), b[2]->number));
        k.stmt(b[1], k.assign(k.r(Eax), k.c(1)));
        k.stmt(b[1], jump(3));
        k.stmt(b[2], k.assign(k.r(Eax), k.c(2)));
        k.stmt(b[2], jump(3));
        k.stmt(b[3], c.writesFirst ? k.assign(k.r(Eax), k.c(3)) : k.assign(k.r(Ecx), k.r(Edx)));
        k.stmt(b[3], k.ifGoto(k.r(Edx), b[3]->number));
        k.stmt(b[4], k.n(OpReturn, k.r(Eax)));
        DataFlowAnalyzer *a = k.analyzer(true, true);
        uncolorProc = k.p;
        a->uncolorRegister(Eax);
        std::string shapes;
        for (BasicBlock *block : b)
            shapes += k.shapes(block);
        EXPECT_EQ(shapes, c.shapes) << c.writesFirst;
    }
}

} // namespace

namespace {

TEST(Naming, SelfAssignmentGoesAndCallResultsFollowTheCallee)
{
    // eax = eax disappears; a call of a procedure that returns in eax is
    // assigned to eax, one whose outputs leave eax out stays a plain call,
    // and a call through a register, whose callee is not known, leaves its
    // result in eax as a procedure not known yet does.
    Address at;
    at.setValue(0x402000);
    Proc returns(at), silent(at);
    FlowKit k;
    silent.outputRegisterSet = new BitSet;
    silent.outputRegisterSet->init(x86Registers());
    silent.outputRegisterSet->set(Ecx);
    returns.file = silent.file = &k.world.file;
    BasicBlock *b = k.block();
    auto call = [&](Symbol *callee) {
        ExprNode *node = k.n(OpCall, k.n(OpSymbol));
        node->left->symbol = callee;
        return node;
    };
    k.stmt(b, k.assign(k.r(Eax), k.r(Eax)));
    k.stmt(b, k.n(OpCall, k.r(Edx)));
    k.stmt(b, call(&silent));
    k.stmt(b, call(&returns));
    k.stmt(b, k.n(OpReturn));
    k.p->translateIdioms();
    k.p->assignCallResults();
    EXPECT_EQ(k.shapes(b), "Assign(r0,Call(r3));Call($);Assign(r0,Call($));Return(r0);");
}

TEST(Naming, AFlagsTestTakesThePredecessorsComparisonPastAComparisonOfOtherFlags)
{
    // "cmp; jb" and then, in the next block, a comparison into another
    // register before the "je" on the first: the test still reads the
    // predecessor's comparison, unless the block gave the tested register
    // a value of its own first.
    struct Case {
        bool writesTestedFirst;
        const char *shapes;
    } cases[] = {
        {false, "Assign(r3,Compare(r5,2));IfGoto(-,Eq(Compare(r0,1),0));"},
        {true, "Assign(r2,r1);Assign(r3,Compare(r5,2));IfGoto(-,Eq(r2,0));"},
    };
    for (const Case &c : cases) {
        FlowKit k;
        BasicBlock *before = k.block(), *b = k.block();
        k.edge(before, b);
        k.stmt(before, k.assign(k.r(Ecx), k.n(OpCompare, k.r(Eax), k.c(1))));
        if (c.writesTestedFirst)
            k.stmt(b, k.assign(k.r(Ecx), k.r(Ebx)));
        k.stmt(b, k.assign(k.r(Edx), k.n(OpCompare, k.r(Esi), k.c(2))));
        k.stmt(b, k.ifGoto(k.n(OpEq, k.r(Ecx), k.c(0)), 0));
        k.p->translateIdioms();
        EXPECT_EQ(k.shapes(b), c.shapes) << c.writesTestedFirst;
    }
}

TEST(Naming, EveryComparisonOfALongBlockWhoseOperandChangesIsTakenEarly)
{
    // "cmp; mov into the compared register; je", three times in one block:
    // twice among its first 64 statements, the taking of the first moving
    // the second down, and once past them. Each test then reads a
    // temporary taken right after its comparison.
    FlowKit k;
    BasicBlock *b = k.block();
    auto pattern = [&]() {
        k.stmt(b, k.assign(k.r(Ecx), k.n(OpCompare, k.r(Eax), k.c(1))));
        k.stmt(b, k.assign(k.r(Eax), k.r(Ebx)));
        k.stmt(b, k.ifGoto(k.n(OpEq, k.r(Ecx), k.c(0)), 0));
    };
    auto fill = [&](int count) {
        for (int i = 0; i < count; i++)
            k.stmt(b, k.assign(k.r(Edx), k.c(i)));
    };
    pattern();
    fill(27);
    pattern();
    fill(40);
    pattern();
    fill(1);
    k.p->translateIdioms();
    std::string shapes = k.shapes(b);
    std::string taken = "Assign(r2,Compare(r0,1));";
    size_t found = 0, count = 0;
    while ((found = shapes.find(taken, found)) != std::string::npos) {
        std::string after = shapes.substr(found + taken.size(), 40);
        EXPECT_EQ(after.rfind("Assign(", 0), 0u) << after;
        EXPECT_NE(after.find("Eq(Compare(r0,1),0)"), std::string::npos) << after;
        found += taken.size();
        count++;
    }
    EXPECT_EQ(count, 3u) << shapes;
    EXPECT_EQ(shapes.find("IfGoto(-,Eq(r2,0))"), std::string::npos) << shapes;
}

TEST(Naming, ATailCallThroughAPointerReturnsItsValue)
{
    // "jmp *%rax" lifted as a call and a return of the same instruction:
    // the procedure returns what the callee leaves, whatever its own
    // outputs say. A call followed by the return of the next instruction
    // is no tail call, but its value is in eax all the same.
    FlowKit k;
    BasicBlock *tail = k.block(), *plain = k.block();
    Address at;
    at.setValue(0x401000);
    for (BasicBlock *b : {tail, plain}) {
        k.stmt(b, k.n(OpCall, k.r(Edx)))->address = at;
        Stmt *ret = k.stmt(b, k.n(OpReturn));
        ret->address = at;
        if (b == plain)
            ret->address.add(2);
    }
    k.p->assignCallResults();
    EXPECT_EQ(k.shapes(tail), "Assign(r0,Call(r3));Return(r0);");
    EXPECT_EQ(k.shapes(plain), "Assign(r0,Call(r3));Return(r0);");
}

TEST(Naming, ACallDestinationIsRecordedOnce)
{
    X86World world;
    Address call, first, second;
    call.setValue(0x401020);
    first.setValue(0x401800);
    second.setValue(0x401900);
    EXPECT_EQ(addCallDestination(call, first), 1);
    EXPECT_EQ(addCallDestination(call, first), 0);
    // A destination listed by a later record at the same address is known.
    IndirectJump *later = new IndirectJump(call, Address());
    later->targets.append(second);
    world.file.symbols.indirectJumps.insertIndirectJump(later);
    EXPECT_EQ(addCallDestination(call, second), 0);
    EXPECT_EQ(world.file.symbols.indirectJumps.count(), 1);
    PhaseGroup *group = world.project.findGroup("CallDest");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->commands.count(), 1);
    EXPECT_STREQ(group->commands.at(0)->c_str(), "add-proc-dest -z 0x00401020 0x00401800");
}

} // namespace

namespace {

TEST(Naming, AddressesBecomeStringsAndStructureMembers)
{
    FlowKit k;
    BinaryFile &file = k.world.file;
    Address base;
    base.setValue(0x8000);
    Section *data = new Section(&file, 0, 0x100);
    data->address = base;
    data->flags = 3;
    file.fileMap.insertSorted(data);
    file.symbols.addBasicTypes();

    Address text, object;
    text.setValue(0x8010);
    object.setValue(0x8040);
    DataItem *string = file.symbols.addDataItem(text, 0);
    Type *pair = new Type;
    pair->kind = TypeStruct;
    pair->size = 8;
    pair->name = "pair";
    for (int offset : {0, 4}) {
        TypeMember *member = new TypeMember;
        member->name = offset ? "second" : "first";
        member->offset = offset;
        member->type = file.symbols.findType("int");
        pair->addMember(member);
    }
    file.symbols.addType(pair);
    Variable *config = new Variable;
    config->location.initAt(LocAddress, object);
    config->type = pair;
    config->name = file.symbols.addName("config", config);
    file.symbols.addVariable(config);

    auto constant = [&](uint64_t value) {
        ExprNode *node = k.n(OpLoc);
        node->location = k.p->newLocation(LocConstant);
        node->location->value = (int64_t)value;
        return node;
    };
    BasicBlock *b = k.block();
    k.stmt(b, k.assign(k.r(Eax), constant(0x8010)));
    k.stmt(b, k.assign(k.r(Ebx), constant(0x8044)));
    k.stmt(b, k.assign(k.r(Ecx), constant(0x9000)));   // outside every segment
    k.p->locationsToSymbols();
    EXPECT_EQ(k.shapes(b), "Assign(r0,Cast(AddrOf(String)));Assign(r1,Cast(AddrOf(Member($config))));"
                           "Assign(r2,36864);");
    ExprNode *value = b->statements.at(0)->expr->root->right;
    EXPECT_EQ(value->left->left->address, &string->start);
    // Typed "char *", printed as the string without "&" (the file has no
    // bytes to show).
    EXPECT_STREQ(cText(value).c_str(), "(char*)(\"\")");
    ExprNode *member = b->statements.at(1)->expr->root->right->left->left;
    EXPECT_STREQ(member->member->name.c_str(), "second");
}

} // namespace
