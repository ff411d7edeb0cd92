// Statement structuring on hand-made block graphs: the shapes the C text
// takes (if, if-else, while, do-while, nested loops, switch, || conditions),
// gotos only where no structure fits, and termination with every reachable
// block's code emitted exactly once on random graphs.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/BasicBlock.h"
#include "engine/Dominators.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "tests/engine/ExprTestKit.h"

namespace {

int countOf(const std::string &text, const std::string &word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

// A procedure whose blocks a test lays out by hand: block i has number i,
// the last block is the exit. Each block may hold one marker assignment
// "ebx = <value>;" so the text shows where its code went.
struct StructKit : ProcBuildKit {
    std::vector<BasicBlock *> b;

    void layout(int count)
    {
        for (int i = 0; i < count; i++) {
            BasicBlock *block = proc.newBlock(nullptr);
            block->number = i;
            proc.blocks.append(block);
            b.push_back(block);
        }
        proc.entryBlock = b.front();
        proc.exitBlock = b.back();
    }
    void edge(int from, int to) { ProcBuildKit::edge(b[from], b[to]); }
    Stmt *add(int block, ExprNode *root)
    {
        Stmt *s = proc.newStmt(StmtExpr);
        s->expr = proc.newExpr(root);
        b[block]->statements.append(s);
        return s;
    }
    void mark(int block, int value) { add(block, node(OpAssign, reg(1), constant(value))); }
    // A branch on "eax == value": to `taken` when it holds, else to `other`.
    void branch(int block, int value, int taken, int other)
    {
        ExprNode *jump = node(OpIfGoto, nullptr, node(OpEq, reg(0), constant(value)));
        jump->target = node(OpLabel);
        jump->target->value = taken;
        add(block, jump);
        edge(block, taken);
        edge(block, other);
    }
    void returns(int block)
    {
        add(block, node(OpReturn));
        edge(block, (int)b.size() - 1);
    }

    // If statements, dominators and the whole phase, then the text.
    std::string structure()
    {
        proc.createIfStatements();
        proc.computeDominators();
        proc.structureStatements();
        String out;
        for (int i = 0; i < proc.blocks.count(); i++)
            for (int k = 0; k < proc.blocks.data()[i]->statements.count(); k++)
                proc.blocks.data()[i]->statements.data()[k]->print(out, 1);
        return out.c_str();
    }
};

struct StructWorld : ::testing::Test, StructKit {};

TEST_F(StructWorld, TwoWayShapes)
{
    struct Case {
        const char *name;
        void (*build)(StructKit &);
        const char *expected;
    } cases[] = {
        {"if-then",
         [](StructKit &w) {
             w.layout(4);
             w.branch(0, 1, 2, 1);
             w.mark(1, 11);
             w.edge(1, 2);
             w.returns(2);
         },
         "    if(__eax != 1) {\n        __ebx = 0xb;\n    }\n    return;\n"},
        {"if-else",
         [](StructKit &w) {
             w.layout(5);
             w.branch(0, 1, 1, 2);
             w.mark(1, 11);
             w.edge(1, 3);
             w.mark(2, 22);
             w.edge(2, 3);
             w.returns(3);
         },
         "    if(__eax == 1) {\n        __ebx = 0xb;\n    } else {\n        __ebx = 0x16;\n    }\n"
         "    return;\n"},
        {"or",
         [](StructKit &w) {
             w.layout(5);
             w.branch(0, 1, 2, 1);
             w.branch(1, 2, 2, 3);
             w.mark(2, 22);
             w.edge(2, 3);
             w.returns(3);
         },
         "    if(__eax == 1 || __eax == 2) {\n        __ebx = 0x16;\n    }\n    return;\n"},
    };
    for (const Case &c : cases) {
        StructKit w;
        c.build(w);
        EXPECT_EQ(w.structure(), c.expected) << c.name;
    }
}

TEST_F(StructWorld, WhileLoopFromATestingHeader)
{
    layout(5);
    edge(0, 1);
    branch(1, 0, 2, 3);
    mark(2, 22);
    edge(2, 1);
    returns(3);
    std::string text = structure();
    EXPECT_EQ(text, "    while(__eax == 0) {\n        __ebx = 0x16;\n    }\n    return;\n");
}

// The header's own code is kept: the loop is while(1) with the header's
// statements and test inside it.
TEST_F(StructWorld, HeaderWithCodeKeepsItInTheLoop)
{
    layout(5);
    edge(0, 1);
    mark(1, 11);
    branch(1, 0, 2, 3);
    mark(2, 22);
    edge(2, 1);
    returns(3);
    std::string text = structure();
    EXPECT_EQ(countOf(text, "__ebx = 0xb;"), 1) << text;
    EXPECT_EQ(countOf(text, "__ebx = 0x16;"), 1) << text;
    EXPECT_EQ(countOf(text, "goto"), 0) << text;
    EXPECT_NE(text.find("while("), std::string::npos) << text;
    EXPECT_LT(text.find("__ebx = 0xb;"), text.find("__ebx = 0x16;")) << text;
}

TEST_F(StructWorld, DoWhileFromTheLatch)
{
    layout(4);
    edge(0, 1);
    mark(1, 11);
    branch(1, 3, 1, 2);
    returns(2);
    EXPECT_EQ(structure(), "    do {\n        __ebx = 0xb;\n    } while(__eax == 3);\n    return;\n");
}

// A latch whose test leaves the loop when it holds loops while it fails:
// the do-while's condition is the negated test, through the whole phase
// and through the one-block loop pattern alone.
TEST(Structurer, DoWhileConditionIsTheTestThatStaysInTheLoop)
{
    struct Row {
        int taken, other;
        bool wholePhase;
        const char *condition;
    } rows[] = {
        {1, 2, true, "} while(__eax == 3);"},
        {2, 1, true, "} while(__eax != 3);"},
        {1, 2, false, "} while(__eax == 3);"},
        {2, 1, false, "} while(__eax != 3);"},
    };
    for (const Row &row : rows) {
        StructKit w;
        w.layout(4);
        w.edge(0, 1);
        w.mark(1, 11);
        w.branch(1, 3, row.taken, row.other);
        w.returns(2);
        std::string text;
        if (row.wholePhase) {
            text = w.structure();
        } else {
            w.proc.createIfStatements();
            w.proc.computeDominators();
            EXPECT_TRUE(w.proc.tryDoWhileLoop(w.b[1]));
            String out;
            for (int i = 0; i < w.b[1]->statements.count(); i++)
                w.b[1]->statements.data()[i]->print(out, 0);
            text = out.c_str();
        }
        EXPECT_NE(text.find(row.condition), std::string::npos)
            << (row.wholePhase ? "phase" : "pattern") << ", taken " << row.taken << ":\n" << text;
    }
}

// A one-block loop whose latch test has code before its gotos: no branch
// leaves the loop at once. The loop stays a jump back to its head; no
// empty do-while(1) stands behind the jump into it, and no loop prints
// without its condition.
TEST_F(StructWorld, DoWhileThatNoBranchLeavesTestsOne)
{
    layout(4);
    edge(0, 1);
    mark(1, 11);
    branch(1, 3, 1, 2);
    returns(2);
    proc.createIfStatements();
    Stmt *test = b[1]->statements.data()[b[1]->statements.count() - 1];
    Stmt *before = proc.newStmt(StmtExpr);
    before->expr = proc.newExpr(node(OpAssign, reg(2), constant(5)));
    for (StmtList *list : {test->body, test->elseBody}) {
        list->items.append(list->items.data()[0]);
        list->items.data()[0] = before;
    }
    std::string text = structure();
    EXPECT_NE(text.find("L1:\n    __ebx = 0xb;"), std::string::npos) << text;
    EXPECT_NE(text.find("        goto L1;"), std::string::npos) << text;
    EXPECT_EQ(text.find("do {\n    } while(1);"), std::string::npos) << text;
    EXPECT_EQ(text.find("while()"), std::string::npos) << text;
}

TEST_F(StructWorld, NestedLoopsWithBreak)
{
    // while (eax == 0) { while (eax == 1) { if (eax == 2) break; ebx = 44; } ebx = 55; }
    layout(8);
    edge(0, 1);
    branch(1, 0, 2, 6);
    branch(2, 1, 3, 5);
    branch(3, 2, 5, 4);
    mark(4, 44);
    edge(4, 2);
    mark(5, 55);
    edge(5, 1);
    returns(6);
    std::string text = structure();
    EXPECT_EQ(countOf(text, "while("), 2) << text;
    EXPECT_EQ(countOf(text, "goto"), 0) << text;
    EXPECT_EQ(countOf(text, "break;"), 1) << text;
    // The inner loop lies inside the outer one, 55 after the inner loop.
    size_t inner = text.find("    while(", text.find("while(") + 1);
    EXPECT_NE(text.find("        while("), std::string::npos) << text;
    EXPECT_LT(inner, text.find("__ebx = 0x37;")) << text;
}

TEST_F(StructWorld, SwitchCasesHoldTheirTargets)
{
    layout(6);
    Stmt *label = proc.newStmt(StmtLabel);
    label->expr = proc.newExpr(node(OpLabel));
    b[0]->statements.append(label);
    Stmt *sw = proc.newStmt(StmtSwitch);
    sw->expr = proc.newExpr(reg(0));
    sw->body = proc.newBranch(sw);
    b[0]->statements.append(sw);
    for (int i = 1; i <= 3; i++) {
        Stmt *c = proc.newStmt(StmtCase);
        c->expr = proc.newExpr(constant(i - 1));
        c->body = proc.newBranch(c);
        c->body->items.append(proc.newGoto(i));
        sw->body->items.append(c);
        edge(0, i);
        mark(i, 10 * i);
        edge(i, 4);
    }
    returns(4);
    std::string text = structure();
    EXPECT_NE(text.find("switch(__eax) {"), std::string::npos) << text;
    for (int i = 1; i <= 3; i++) {
        char body[64];
        snprintf(body, sizeof body, "case %d:\n            __ebx = 0x%x;\n", i - 1, 10 * i);
        EXPECT_NE(text.find(body), std::string::npos) << text;
    }
    // Every case ends in the return of the join, none through a goto.
    EXPECT_EQ(countOf(text, "return;"), 3) << text;
    EXPECT_EQ(countOf(text, "goto"), 0) << text;
}

// Two ways into one cycle: no loop fits, gotos remain and nothing is lost.
TEST_F(StructWorld, IrreducibleRegionFallsBackToGotos)
{
    layout(5);
    branch(0, 0, 1, 2);
    mark(1, 11);
    branch(1, 1, 2, 3);
    mark(2, 22);
    branch(2, 2, 1, 3);
    returns(3);
    std::string text = structure();
    EXPECT_GE(countOf(text, "goto"), 1) << text;
    EXPECT_EQ(countOf(text, "__ebx = 0xb;"), 1) << text;
    EXPECT_EQ(countOf(text, "__ebx = 0x16;"), 1) << text;
}

TEST_F(StructWorld, OneBlockProcedure)
{
    layout(2);
    mark(0, 7);
    returns(0);
    EXPECT_EQ(structure(), "    __ebx = 7;\n    return;\n");
    EXPECT_EQ(proc.blocks.count(), 1);
}

// Random graphs, reducible or not: the phase ends, and the marker of every
// block reachable from the entry is printed exactly once (never lost, never
// duplicated).
TEST(StructuringRandom, EndsAndEmitsEveryReachableBlockOnce)
{
    std::mt19937 random(17);
    for (int round = 0; round < 400; round++) {
        StructKit w;
        int count = 2 + (int)(random() % 40);
        w.layout(count + 1);
        for (int i = 0; i < count; i++) {
            w.mark(i, 1000 + i);
            int kind = (int)(random() % 6);
            if (kind == 0 || i == count - 1) {
                w.returns(i);
            } else if (kind <= 2) {
                w.edge(i, (int)(random() % count));
            } else {
                int taken = (int)(random() % count);
                int other = (int)(random() % count);
                if (other == taken)
                    other = (taken + 1) % count;
                w.branch(i, i, taken, other);
            }
        }
        std::vector<bool> reached(count + 1);
        std::vector<int> stack{0};
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            if (reached[at])
                continue;
            reached[at] = true;
            for (int k = 0; k < w.b[at]->successors.count(); k++)
                stack.push_back(w.b[at]->successors.data()[k]->number);
        }
        std::string text = w.structure();
        for (int i = 0; i < count; i++) {
            char marker[32];
            snprintf(marker, sizeof marker, "__ebx = 0x%x;", 1000 + i);
            // Code the entry never reaches may still come along as dead code.
            if (reached[i])
                ASSERT_EQ(countOf(text, marker), 1) << "round " << round << " block " << i << "\n" << text;
            else
                ASSERT_LE(countOf(text, marker), 1) << "round " << round << " block " << i << "\n" << text;
        }
    }
}

} // namespace

namespace {

// The two loop patterns on one-block loops, which the phase itself leaves
// to scope structuring.
TEST_F(StructWorld, OneBlockLoopPatterns)
{
    layout(4);
    edge(0, 1);
    mark(1, 5);
    branch(1, 3, 1, 2);
    returns(2);
    proc.createIfStatements();
    proc.computeDominators();
    EXPECT_FALSE(proc.tryWhileLoop(b[1]));   // its if is not the first statement
    ASSERT_TRUE(proc.tryDoWhileLoop(b[1]));
    String out;
    for (int i = 0; i < b[1]->statements.count(); i++)
        b[1]->statements.data()[i]->print(out, 0);
    EXPECT_EQ(std::string(out.c_str()), "L1:\ndo {\n    __ebx = 5;\n} while(__eax == 3);\n");
    EXPECT_EQ(b[1]->successors.count(), 1);
    EXPECT_EQ(b[1]->loops.count(), 0);

    StructKit w;
    w.layout(4);
    w.edge(0, 1);
    w.branch(1, 3, 1, 2);
    w.returns(2);
    w.proc.createIfStatements();
    w.proc.computeDominators();
    ASSERT_TRUE(w.proc.tryWhileLoop(w.b[1]));
    String text;
    for (int i = 0; i < w.b[1]->statements.count(); i++)
        w.b[1]->statements.data()[i]->print(text, 0);
    EXPECT_EQ(std::string(text.c_str()), "L1:\nwhile(__eax == 3) {\n}\n");
    EXPECT_EQ(w.b[1]->successors.count(), 1);
}

} // namespace
