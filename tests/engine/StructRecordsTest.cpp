// Structuring records and the block-pattern rules: gotos into returns,
// guarded do-while loops into while and for loops, unused labels; and the
// pattern sweeps' own checks (successor order, unsimplified block view).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/BasicBlock.h"
#include "engine/Proc.h"
#include "engine/ScopeStructurer.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/StructRecords.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// Lays out statements and blocks by hand and prints them back, so each rule is checked against
// exact text. The register numbers passed to reg show up there as 0 __eax, 1 __ebx, 2 __ecx and 3
// __edx.
struct RuleKit : ProcBuildKit {
    // Gotos among the items create no edges here; a test that needs successors has to add them
    // with edge, and their order matters.
    BasicBlock *block(std::initializer_list<Stmt *> items)
    {
        BasicBlock *b = newBlock();
        for (Stmt *s : items)
            b->statements.append(s);
        return b;
    }
    Stmt *label(int n)
    {
        ExprNode *l = node(OpLabel);
        l->value = n;
        return make(StmtLabel, l);
    }
    Stmt *assign(int r, ExprNode *value) { return make(StmtExpr, node(OpAssign, reg(r), value)); }
    // The statement is made before its arms because list takes it as first argument. An empty arm
    // still gets a list, not null.
    Stmt *ifs(ExprNode *c, std::initializer_list<Stmt *> then, std::initializer_list<Stmt *> other)
    {
        Stmt *s = make(StmtIf, c);
        s->body = list(s, then);
        s->elseBody = list(s, other);
        return s;
    }
    static std::string text(const PtrArray<Stmt> &items)
    {
        String out;
        for (int i = 0; i < items.count(); i++)
            items.data()[i]->print(out, 0);
        return out.c_str();
    }
};

TEST(StructRecords, RegistryKeepsEveryRecordUntilReleased)
{
    // The exact count below holds only if the registry is empty on entry. 129 records are one more
    // than 128, so the array must have grown past that size with nothing dropped.
    for (int i = 0; i < 129; i++)
        EXPECT_EQ(pushStructNode()->block, nullptr);
    EXPECT_EQ(structRecordRegistry.count(), 129);
    EXPECT_GT(structRecordRegistry.capacity(), 128);
    releaseStructRecords();
    EXPECT_EQ(structRecordRegistry.count(), 0);
}

TEST(StructRecords, GotoToAReturnBecomesTheReturn)
{
    RuleKit k;
    // B0: if (eax == 1) goto L1; else goto L2;  B1: return;  B2: ebx = 2;
    BasicBlock *b0 = k.block({});
    BasicBlock *b1 = k.block({k.label(1), k.make(StmtReturn)});
    BasicBlock *b2 = k.block({k.label(2), k.assign(1, k.constant(2))});
    b0->statements.append(k.ifs(k.node(OpEq, k.reg(0), k.constant(1)), {k.proc.newGoto(1)},
                                {k.proc.newGoto(2)}));
    RuleKit::edge(b0, b1);
    RuleKit::edge(b0, b2);
    // B1 holds nothing but its label and a return, so the goto L1 turns into that return and the
    // edge to B1 goes on both sides. B2 does other work first, so goto L2 stays, now behind the if
    // because the then arm no longer falls through.
    EXPECT_TRUE(k.proc.returnForGoto(b0));
    EXPECT_EQ(RuleKit::text(b0->statements), "if(__eax == 1) {\n    return;\n}\ngoto L2;\n");
    EXPECT_EQ(b0->successors.count(), 1);
    EXPECT_EQ(b1->predecessors.count(), 0);

    // A loop header is left alone.
    BasicBlock *head = k.block({k.proc.newGoto(1)});
    Loop loop;
    loop.header = head;
    head->loops.append(&loop);
    EXPECT_FALSE(k.proc.returnForGoto(head));
    // The block holds the address of a local that is destroyed before k, so the entry is taken out
    // first.
    head->loops.clear();

    // A goto to a block starting with "return x" takes the value, printed once.
    BasicBlock *b4 = k.block({k.label(4), k.make(StmtExpr, k.node(OpReturn, k.reg(0)))});
    BasicBlock *b5 = k.block({k.proc.newGoto(4)});
    RuleKit::edge(b5, b4);
    EXPECT_TRUE(k.proc.returnForGoto(b5));
    EXPECT_EQ(RuleKit::text(b5->statements), "return __eax;\n");
}

// A do-while inside an if with the same test is a while loop. When its last statement also steps
// the variable set just before the guard, as in eax = eax + 1 after eax = 0, all three parts move
// into a for header. With edx = 1 last, the setup stays in front and both body statements stay
// inside.
TEST(StructRecords, GuardedDoWhileBecomesForOrWhile)
{
    struct Case {
        bool stepAssignsI;
        const char *expected;
    } cases[] = {
        {true, "for(__eax = 0; __eax < __ecx; __eax = __eax + 1) {\n    __ebx = 7;\n}\n"},
        {false, "__eax = 0;\nwhile(__eax < __ecx) {\n    __ebx = 7;\n    __edx = 1;\n}\n"},
    };
    for (const Case &c : cases) {
        RuleKit k;
        // Each call builds a new tree, so guard and loop have equal conditions without sharing
        // nodes.
        auto less = [&] { return k.node(OpLt, k.reg(0), k.reg(2)); };
        Stmt *last = c.stepAssignsI ? k.assign(0, k.node(OpAdd, k.reg(0), k.constant(1)))
                                    : k.assign(3, k.constant(1));
        Stmt *d = k.make(StmtDoWhile, less());
        d->body = k.list(d, {k.assign(1, k.constant(7)), last});
        Stmt *guard = k.make(StmtIf, less());
        guard->body = k.list(guard, {d});
        PtrArray<Stmt> items;
        items.append(k.assign(0, k.constant(0)));
        items.append(guard);
        recogniseLoops(items);
        EXPECT_EQ(RuleKit::text(items), c.expected);
        items.release();
    }
}

TEST(StructRecords, UnusedLabelsAndZeroStatementsGo)
{
    RuleKit k;
    // No goto names label 0 and the constant statement has no effect, so both go; label 3 survives
    // through the goto behind it.
    BasicBlock *b = k.block({k.label(0), k.make(StmtExpr, k.constant(0)), k.label(3), k.proc.newGoto(3)});
    k.proc.removeUnusedLabels();
    EXPECT_EQ(RuleKit::text(b->statements), "L3:\ngoto L3;\n");
}

TEST(StructRecords, SweepsLeaveMisorderedBranchesAndViewKeepsGotos)
{
    // An if whose branches name its successors in the other order is not
    // folded as a diamond; scope structuring still emits both arms.
    RuleKit k;
    BasicBlock *b0 = k.block({k.label(0)});
    BasicBlock *b1 = k.block({k.label(1), k.assign(1, k.constant(1)), k.proc.newGoto(3)});
    BasicBlock *b2 = k.block({k.label(2), k.assign(1, k.constant(2)), k.proc.newGoto(3)});
    BasicBlock *b3 = k.block({k.label(3), k.make(StmtReturn)});
    BasicBlock *exit = k.block({k.label(4)});
    // The then arm jumps to block 2, yet the edges below make block 1 the first successor.
    b0->statements.append(k.ifs(k.node(OpEq, k.reg(0), k.constant(1)), {k.proc.newGoto(2)},
                                {k.proc.newGoto(1)}));
    RuleKit::edge(b0, b1);
    RuleKit::edge(b0, b2);
    RuleKit::edge(b1, b3);
    RuleKit::edge(b2, b3);
    RuleKit::edge(b3, exit);
    k.proc.entryBlock = b0;
    k.proc.exitBlock = exit;
    EXPECT_FALSE(k.proc.tryIfElse(b0));
    k.proc.computeDominators();
    optBlockDump = true;
    k.proc.structureStatements();
    // The switch is global, so leaving it on would change the output of later tests.
    optBlockDump = false;
    // After structuring, the code of both arms is looked for in the first remaining block.
    std::string text = RuleKit::text(k.proc.blocks.data()[0]->statements);
    EXPECT_NE(text.find("__ebx = 1;"), std::string::npos) << text;
    EXPECT_NE(text.find("__ebx = 2;"), std::string::npos) << text;
    // Unsimplified: the block labels and the gotos between them remain.
    EXPECT_NE(text.find("L0:"), std::string::npos) << text;
    EXPECT_NE(text.find("goto L3;"), std::string::npos) << text;
}

} // namespace
