// Call-argument binding and single-assignment temporaries on small
// hand-made x86 procedures: pushes and stack-slot stores become a call's
// arguments, the caller's clean-up goes, results are assigned, and
// temporaries assigned once hand on their constant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/database/Function.h"
#include "engine/CallBinding.h"
#include "tests/engine/FrameTestKit.h"

namespace {

// A block "push 1; push 2; call f; <after>" and the binding of that call
// with 8 argument bytes and a caller that cleans up.
struct PushedCall {
    FrameKit k;
    BasicBlock *b;
    ExprNode *call;
    Stmt *callStmt;
    PtrArray<Variable> params;
    BitSet results;

    PushedCall()
    {
        b = k.block();
        k.stmt(b, k.n(OpPush, k.c(1)));
        k.stmt(b, k.n(OpPush, k.c(2)));
        call = k.n(OpCall, k.r(FkEbx));
        callStmt = k.stmt(b, call);
    }
    ~PushedCall()
    {
        params.release();
        results.release();
    }
    ExprNode *bind(int size, bool pops = false, bool assigned = true)
    {
        DataFlowAnalyzer *a = k.analyzer();
        results.init(a->bitCount);
        return a->bindCallArguments(nullptr, call, callStmt, b, params, 2, size, pops, results,
                                    assigned);
    }
};

TEST(CallBinding, PushesBecomeArgumentsAndTheCleanUpGoes)
{
    struct {
        int cleanup;
        const char *after;
    } cases[] = {
        {8, "Call(r1,List(2,List(1)));"},
        {12, "Call(r1,List(2,List(1)));Assign(r7,Add(r7,4));"},
    };
    for (const auto &c : cases) {
        PushedCall t;
        t.k.stmt(t.b, t.k.moveSp(c.cleanup));
        t.bind(8);
        EXPECT_EQ(FrameKit::shapes(t.b), c.after) << c.cleanup;
    }
}

TEST(CallBinding, PopIntoEcxCleansUpOneArgument)
{
    PushedCall t;
    t.k.stmt(t.b, t.k.pop(FkEcx));
    t.bind(4);
    EXPECT_EQ(FrameKit::shapes(t.b), "Push(1);Call(r1,List(2));");
}

TEST(CallBinding, CalleePopsBindsWithoutLookingAfterTheCall)
{
    PushedCall t;
    t.k.stmt(t.b, t.k.assign(t.k.r(FkEax), t.k.c(0)));
    t.bind(8, true);
    EXPECT_EQ(FrameKit::shapes(t.b), "Call(r1,List(2,List(1)));Assign(r0,0);");
}

TEST(CallBinding, PushesShortOfTheArgumentSizeStayUnbound)
{
    PushedCall t;
    t.k.stmt(t.b, t.k.moveSp(12));
    t.bind(12);
    EXPECT_EQ(FrameKit::shapes(t.b), "Push(1);Push(2);Call(r1);Assign(r7,Add(r7,12));");
}

TEST(CallBinding, StoresBindInAscendingSlotOrder)
{
    for (bool nearFirst : {true, false}) {
        FrameKit k;
        BasicBlock *b = k.block();
        ExprNode *low = k.assign(k.n(OpDeref, k.r(FkEsp)), k.c(10));
        ExprNode *high = k.assign(k.slot(FkEsp, 4), k.c(20));
        k.stmt(b, nearFirst ? high : low);
        k.stmt(b, nearFirst ? low : high);
        ExprNode *call = k.n(OpCall, k.r(FkEbx));
        Stmt *s = k.stmt(b, call);
        Variable a, c;
        PtrArray<Variable> params;
        params.append(&a);
        params.append(&c);
        DataFlowAnalyzer *analyzer = k.analyzer();
        BitSet results;
        results.init(analyzer->bitCount);
        analyzer->bindCallArguments(nullptr, call, s, b, params, 2, 8, true, results, true);
        EXPECT_EQ(FrameKit::shapes(b), "Call(r1,List(10,List(20)));") << nearFirst;
        params.release();
        results.release();
    }
}

TEST(CallBinding, UnassignedCallWithAResultAssignsRegisterZero)
{
    PushedCall t;
    t.k.stmt(t.b, t.k.moveSp(8));
    DataFlowAnalyzer *a = t.k.analyzer();
    t.results.init(a->bitCount);
    t.results.set(0);
    ExprNode *root = a->bindCallArguments(nullptr, t.call, t.callStmt, t.b, t.params, 2, 8, false,
                                          t.results, false);
    EXPECT_EQ(shape(root), "Assign(r0,Call(r1,List(2,List(1))))");
    ASSERT_NE(a->defAt(0), nullptr);
    EXPECT_EQ(a->defAt(0)->value, t.call);
}

TEST(CallBinding, WalkBlocksBindsCallsToProceduresOfKnownArgumentSize)
{
    struct {
        uint32_t flags;
        const char *after;
    } cases[] = {
        {ProcCallBehavior, "Call($callee,List(2,List(1)));"},
        {ProcCallBehavior | ProcDeallocOnRet, "Push(1);Push(2);Call($callee);Assign(r7,Add(r7,8));"},
    };
    for (const auto &c : cases) {
        FrameKit k;
        Address at;
        at.setValue(0x402000);
        Proc callee(at);
        callee.name = new StringSetEntry("callee", &callee);
        callee.flags = c.flags;
        callee.deallocOnReturn = 8;
        BasicBlock *b = k.block();
        k.stmt(b, k.n(OpPush, k.c(1)));
        k.stmt(b, k.n(OpPush, k.c(2)));
        ExprNode *symbol = k.n(OpSymbol);
        symbol->symbol = &callee;
        k.stmt(b, k.n(OpCall, symbol));
        k.stmt(b, k.moveSp(8));
        k.analyzer();
        k.p->bindCallParameters();
        EXPECT_EQ(FrameKit::shapes(b), c.after);
        delete callee.name;
        callee.name = nullptr;
    }
}

// The stack bytes a variadic call passes after its format, with 4-byte
// and 8-byte stack words.
TEST(CallBinding, FormatConversionsGiveTheVariadicArgumentBytes)
{
    struct Case {
        const char *format;
        bool scan;
        int pointer, bytes;
    } cases[] = {
        {"%s %d %d\n", false, 4, 12},
        {"100%% done", false, 4, 0},
        {"%-08.3f|%lld|%Lg|%c", false, 4, 8 + 8 + 12 + 4},
        {"%*.*s", false, 4, 12},   // width and precision arguments come first
        {"%p %n %hhx %zu", false, 8, 32},
        {"%d %y", false, 4, -1},   // unknown conversion: bind nothing extra
        {"trailing %", false, 4, -1},
        {"%d %*d %s %[^]x] %%", true, 4, 12},   // suppressed and literal take none
        {"%[abc", true, 4, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatArgumentBytes(c.format, c.scan, c.pointer), c.bytes) << c.format;
}

TEST(TempSubstitution, OnlySingleConstantAssignmentsAreHandedOn)
{
    struct {
        bool twice, fromRegister, replaced;
        const char *use;
    } cases[] = {
        {false, false, true, "Call(Deref(Add(r1,7)))"},
        {true, false, false, "Call(Deref(Add(r1,_t1)))"},
        {false, true, false, "Call(Deref(Add(r1,_t1)))"},
    };
    for (const auto &c : cases) {
        FrameKit k;
        BasicBlock *b = k.block();
        k.stmt(b, k.assign(k.t(1), c.fromRegister ? k.r(FkEcx) : k.c(7)));
        if (c.twice)
            k.stmt(b, k.assign(k.t(1), k.c(9)));
        Stmt *use = k.stmt(b, k.n(OpCall, k.n(OpDeref, k.n(OpAdd, k.r(FkEbx), k.t(1)))));
        EXPECT_EQ(k.p->substituteSingleTemps(), c.replaced);
        EXPECT_EQ(shape(use->expr->root), c.use);
    }
}

// The walk keeps its visited map from call to call: a second walk of the
// procedure, or of the next one, must list every node again.
TEST(CollectNodes, SharedSubtreeOnceAndEveryNodeAgainOnTheNextWalk)
{
    FrameKit k;
    BasicBlock *b = k.block();
    ExprNode *sum = k.n(OpAdd, k.r(FkEcx), k.c(4));
    k.stmt(b, k.assign(k.r(FkEax), sum));
    k.stmt(b, k.assign(k.r(FkEdx), k.n(OpDeref, sum)));
    PtrArray<ExprNode> first, second;
    k.p->collectNodes(first);
    k.p->collectNodes(second);
    // Assign, eax, the sum, ecx and 4; Assign, edx and the dereference.
    EXPECT_EQ(first.count(), 8);
    ASSERT_EQ(second.count(), first.count());
    for (int i = 0; i < first.count(); i++)
        EXPECT_EQ(second.data()[i], first.data()[i]) << i;
}

TEST(TempSubstitution, TableAddressComesBeforeTheScaledIndex)
{
    FrameKit k;
    BasicBlock *b = k.block();
    Stmt *table = k.stmt(b, k.assign(k.r(FkEax), k.n(OpAdd, k.n(OpMul, k.r(FkEcx), k.c(4)),
                                                      k.c(0x8049000))));
    Stmt *plain = k.stmt(b, k.assign(k.r(FkEdx), k.n(OpAdd, k.r(FkEcx), k.c(5))));
    EXPECT_FALSE(k.p->substituteSingleTemps());
    EXPECT_EQ(shape(table->expr->root), "Assign(r0,Add(134516736,Mul(r2,4)))");
    EXPECT_EQ(shape(plain->expr->root), "Assign(r3,Add(r2,5))");
}

} // namespace

// Dropping the values of several registers in one walk leaves the pending
// values, and the order of their list, exactly as dropping them one
// register after another does; a call that clobbers every register relies
// on it.
TEST(CallBinding, DroppingRegistersTogetherEqualsDroppingThemInTurn)
{
    const std::vector<std::vector<int>> lists = {
        {FkEcx}, {FkEax, FkEdx}, {FkEdx, FkEax, FkEdx}, {FkEbx, FkEsi, FkEdi}, {},
    };
    for (const auto &bits : lists) {
        FrameKit k;
        BasicBlock *b = k.block();
        // eax = ecx + 1; ebx = 5; edx = eax; esi = [edi]; edi = 7
        ExprNode *values[] = {k.n(OpAdd, k.r(FkEcx), k.c(1)), k.c(5), k.r(FkEax),
                              k.n(OpDeref, k.r(FkEdi)), k.c(7)};
        int targets[] = {FkEax, FkEbx, FkEdx, FkEsi, FkEdi};
        std::vector<std::string> after[2];
        std::vector<int> order[2];
        for (int way = 0; way < 2; way++) {
            DataFlowAnalyzer *a = k.analyzer();
            for (int i = 0; i < 5; i++) {
                ExprNode *target = k.r(targets[i]);
                a->recordDef(target->location, values[i], k.stmt(b, k.assign(target, values[i])));
            }
            a->dropDef(FkEbx);
            if (way == 0) {
                for (int bit : bits) {
                    a->dropDefsReading(bit);
                    a->dropDef(bit);
                }
            } else {
                a->dropDefsOfBits(bits);
            }
            for (int reg : targets)
                after[way].push_back(a->defAt(reg) ? shape(a->defAt(reg)->value) : "-");
            order[way] = a->defBits;
        }
        EXPECT_EQ(after[0], after[1]) << bits.size();
        EXPECT_EQ(order[0], order[1]) << bits.size();
    }
}
