/*
 * Builds small statement trees by hand and compares their printed text, their target and
 * first/last queries and their expression walk with fixed results; a last test covers the counters
 * and their report. A tree grows bottom up: expression nodes come from the kit, a statement wraps
 * them, and a list joins statements under a parent. Printing depends on state outside the tree: a
 * global flag adds addresses, and each printed label raises a counter of the procedure. Tests that
 * touch either one set it first.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Statement.h"
#include "engine/Statistics.h"
#include "engine/Stmt.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// Statements from pools and lists from the heap (zero-filled, as the
// procedure gives them), with expressions from the expression kit's pools.
class StmtTest : public ::testing::Test {
protected:
    // The flag is global and outlives a test, so it is cleared here even when the test ends early;
    // left on, it would put address prefixes into the text that later tests compare.
    ~StmtTest() override { printStatementAddresses = false; }

    Statement *expr(ExprNode *root)
    {
        Statement *s = new (statementPool) Statement;
        s->init(root, &k.nodes, &k.locations);
        return s;
    }
    // Without a root the statement keeps no expression, which is how the tests get "return;"
    // rather than "return 0;".
    Stmt *stmt(int kind, ExprNode *root = nullptr)
    {
        Stmt *s = new (stmtPool) Stmt;
        s->init(kind);
        if (root)
            s->expr = expr(root);
        return s;
    }
    // Gotos and labels share this form: the block number sits in the node's value, so 3 prints as
    // L3 in both.
    ExprNode *label(int block)
    {
        ExprNode *n = k.n(OpLabel);
        n->value = block;
        return n;
    }
    // The parent is only handed to the list; the caller must still store the result in body or
    // elseBody. The fixture owns the list, so one that a test replaces stays valid until the test
    // ends.
    StmtList *list(Stmt *parent, std::initializer_list<Stmt *> items)
    {
        lists.emplace_back(new StmtList);
        StmtList *l = lists.back().get();
        l->init(parent);
        for (Stmt *s : items)
            l->items.append(s);
        return l;
    }
    // One level is four spaces, and the default of 1 shows whether the indentation is applied at
    // all.
    std::string text(const Stmt *s, int level = 1)
    {
        String out;
        s->print(out, level);
        return out.c_str();
    }

    ExprKit k;
    X86World world;
    PoolAllocator stmtPool{"test.stmts", sizeof(Stmt)};
    PoolAllocator statementPool{"test.exprs", sizeof(Statement)};
    // Declared last and therefore destroyed first, while the pools holding the statements that the
    // lists point to still exist.
    std::vector<std::unique_ptr<StmtList>> lists;
};

TEST_F(StmtTest, PrintsEveryKind)
{
    Stmt *ifs = stmt(StmtIf, k.n(OpEq, k.c(1), k.c(2)));
    ifs->body = list(ifs, {stmt(StmtGoto, label(3))});
    ifs->elseBody = list(ifs, {stmt(StmtReturn, k.c(0))});
    EXPECT_EQ("    if(1 == 2) {\n        goto L3;\n    } else {\n        return 0;\n    }\n", text(ifs));

    Stmt *loop = stmt(StmtFor, k.n(OpLt, k.c(1), k.c(9)));
    // The loop test is the statement's own expression; the start and the step have separate
    // fields, giving "for(4; 1 < 9; 5)".
    loop->initExpr = expr(k.c(4));
    loop->step = expr(k.c(5));
    loop->body = list(loop, {stmt(StmtBreak), stmt(StmtContinue)});
    EXPECT_EQ("for(4; 1 < 9; 5) {\n    break;\n    continue;\n}\n", text(loop, 0));

    Stmt *doWhile = stmt(StmtDoWhile, k.c(1));
    doWhile->body = list(doWhile, {stmt(StmtExpr, k.c(7))});
    EXPECT_EQ("do {\n    7;\n} while(1);\n", text(doWhile, 0));

    Stmt *sw = stmt(StmtSwitch, k.c(2));
    Stmt *cs = stmt(StmtCase, k.c(0));
    cs->body = list(cs, {stmt(StmtReturn)});
    sw->body = list(sw, {cs});
    EXPECT_EQ("switch(2) {\n    case 0:\n        return;\n}\n", text(sw, 0));

    // A label and a comment stay at column 0 at any depth; a block's
    // closing brace too.
    Stmt *comment = stmt(StmtComment);
    // A comment statement keeps its text as a plain C string in the initExpr pointer, hence the
    // cast; it must not be treated as a Statement.
    comment->initExpr = reinterpret_cast<Statement *>(const_cast<char *>("note"));
    Stmt *block = stmt(StmtBlock);
    block->body = list(block, {stmt(StmtLabel, label(4)), comment});
    EXPECT_EQ("        {\nL4:\n// note\n}\n", text(block, 2));
    Stmt *emptyBlock = stmt(StmtBlock);
    emptyBlock->body = list(emptyBlock, {});
    EXPECT_EQ("    {\n}\n", text(emptyBlock));

    // Nothing for an empty statement, kind 14, an asm without expression,
    // a comment without text; a label without expression is L-1.
    EXPECT_EQ("", text(stmt(StmtExpr)));
    EXPECT_EQ("", text(stmt(14)));
    EXPECT_EQ("", text(stmt(StmtAsm)));
    EXPECT_EQ("", text(stmt(StmtComment)));
    EXPECT_EQ("L-1:\n", text(stmt(StmtLabel)));
    EXPECT_EQ("    goto L-1;\n", text(stmt(StmtGoto)));
}

TEST_F(StmtTest, ElseListsAndIndentation)
{
    Stmt *ifs = stmt(StmtIf, k.c(1));
    ifs->body = list(ifs, {stmt(StmtBreak)});
    ifs->elseBody = list(ifs, {});
    EXPECT_EQ("if(1) {\n    break;\n}\n", text(ifs, 0));
    // Whether "else" appears depends on the list having entries, not on their printing anything:
    // the empty statement adds no text, yet the braces now show.
    ifs->elseBody->items.append(stmt(StmtExpr));
    EXPECT_EQ("if(1) {\n    break;\n} else {\n}\n", text(ifs, 0));

    // An else-list that holds only an if continues the chain as "else if";
    // one that holds more, or a label beside it, stays nested.
    Stmt *chain = stmt(StmtIf, k.c(1));
    Stmt *second = stmt(StmtIf, k.c(2));
    Stmt *third = stmt(StmtIf, k.c(3));
    chain->body = list(chain, {stmt(StmtReturn, k.c(4))});
    // The empty statement ahead of the inner if does not break the "else if" chain, unlike the
    // label used further down.
    chain->elseBody = list(chain, {stmt(StmtExpr), second});
    second->body = list(second, {stmt(StmtReturn, k.c(5))});
    second->elseBody = list(second, {third});
    third->body = list(third, {stmt(StmtReturn, k.c(6))});
    third->elseBody = list(third, {stmt(StmtReturn, k.c(7))});
    EXPECT_EQ("if(1) {\n    return 4;\n} else if(2) {\n    return 5;\n} else if(3) {\n"
              "    return 6;\n} else {\n    return 7;\n}\n",
              text(chain, 0));
    second->elseBody = list(second, {stmt(StmtLabel, label(5)), third});
    third->elseBody = nullptr;
    EXPECT_EQ("if(1) {\n    return 4;\n} else if(2) {\n    return 5;\n} else {\nL5:\n"
              "    if(3) {\n        return 6;\n    }\n}\n",
              text(chain, 0));

    // Indentation stops growing at 63 levels: 63 * 4 = 252 spaces, where level 70 would otherwise
    // need 280.
    EXPECT_EQ(std::string(252, ' ') + "break;\n", text(stmt(StmtBreak), 70));
    EXPECT_EQ(text(stmt(StmtBreak), 63), text(stmt(StmtBreak), 70));
}

TEST_F(StmtTest, AddressPrefixOnEveryStatementLine)
{
    printStatementAddresses = true;
    Stmt *ifs = stmt(StmtIf, k.c(1));
    ifs->address.setValue(0x8048000);
    Stmt *lab = stmt(StmtLabel, label(2));
    lab->address.setValue(0x8048004);
    ifs->body = list(ifs, {lab});
    // The prefix and its tab come before the indentation, so the label still starts at column 0 of
    // its own text. The closing brace belongs to no statement of its own and gets no prefix.
    EXPECT_EQ("L0x08048000:\t    if(1) {\nL0x08048004:\tL2:\n    }\n", text(ifs));
}

TEST_F(StmtTest, LabelsCountWhenPrinted)
{
    world.proc->statistics.reset();
    Stmt *ifs = stmt(StmtIf, k.c(1));
    ifs->body = list(ifs, {stmt(StmtLabel, label(1))});
    ifs->elseBody = list(ifs, {stmt(StmtLabel, label(2))});
    // Called only for the side effect: two labels printed twice make 4, so printing the same tree
    // again counts again.
    text(ifs);
    text(ifs);
    EXPECT_EQ(4, world.proc->statistics.labels);
}

TEST_F(StmtTest, SameTargetAndRealStatements)
{
    Stmt *go = stmt(StmtGoto, label(5));
    Stmt *lab = stmt(StmtLabel, label(5));
    EXPECT_TRUE(go->sameTarget(go));
    EXPECT_TRUE(go->sameTarget(lab));
    // The test is one-sided: the receiver has to be a goto, while the argument may be a goto or a
    // label with the same number.
    EXPECT_FALSE(lab->sameTarget(go));
    EXPECT_FALSE(go->sameTarget(stmt(StmtGoto, label(6))));
    EXPECT_FALSE(go->sameTarget(nullptr));
    EXPECT_FALSE(stmt(StmtGoto)->sameTarget(lab));

    // Labels and empty statements are not real, so the first real entry is the break at index 2
    // and the last is the goto, despite the empty statement behind it.
    StmtList *l = list(nullptr, {lab, stmt(StmtExpr), stmt(StmtBreak), go, stmt(StmtExpr)});
    int index = -1;
    EXPECT_EQ(l->items.at(2), l->firstReal(index));
    EXPECT_EQ(2, index);
    EXPECT_EQ(go, l->lastReal());
    StmtList *none = list(nullptr, {lab, stmt(StmtExpr)});
    EXPECT_EQ(nullptr, none->firstReal(index));
    // A search that finds nothing leaves the index as it was, so callers must test the returned
    // pointer instead.
    EXPECT_EQ(2, index);
    EXPECT_EQ(nullptr, none->lastReal());
}

// Adds 100 in place and returns the same node, so a root visited once reads 100 more, one skipped
// is unchanged, and one visited twice would show 200 more.
ExprNode *countingRewrite(ExprNode *root)
{
    root->value += 100;
    return root;
}

TEST_F(StmtTest, ForEachExprSkipsLabelsGotosAndCaseValues)
{
    Stmt *sw = stmt(StmtSwitch, k.c(1));
    Stmt *cs = stmt(StmtCase, k.c(2));
    Stmt *loop = stmt(StmtFor, k.c(3));
    loop->initExpr = expr(k.c(4));
    loop->step = expr(k.c(5));
    Stmt *go = stmt(StmtGoto, label(6));
    Stmt *lab = stmt(StmtLabel, label(7));
    // The null entry ends the walk of this list: the loop before it is visited along with its
    // body, but the expression 8 behind it is not.
    cs->body = list(cs, {loop, go, nullptr, stmt(StmtExpr, k.c(8))});
    loop->body = list(loop, {lab, stmt(StmtReturn, k.c(9))});
    sw->body = list(sw, {cs});
    sw->forEachExpr(countingRewrite);

    EXPECT_EQ(101, sw->expr->root->value);
    EXPECT_EQ(2, cs->expr->root->value);
    EXPECT_EQ(103, loop->expr->root->value);
    EXPECT_EQ(104, loop->initExpr->root->value);
    EXPECT_EQ(105, loop->step->root->value);
    EXPECT_EQ(6, go->expr->root->value);
    EXPECT_EQ(7, lab->expr->root->value);
    EXPECT_EQ(109, loop->body->items.at(1)->expr->root->value);
    EXPECT_EQ(8, cs->body->items.at(3)->expr->root->value);   // after the null entry
}

TEST(StatisticsTest, PrintsInItsOwnOrder)
{
    Statistics zero;
    String out;
    zero.print(out);
    EXPECT_STREQ("// Statistics:\n"
                 "//       0 Register nodes\n"
                 "//       0 Temporaries nodes\n"
                 "//       0 Casts\n"
                 "//       0 Statements\n"
                 "//       0 Labels\n"
                 "//       0 Gotos\n"
                 "//       0 Blocks\n"
                 "//       0 Nodes\n"
                 "//       0 Assembly nodes\n"
                 "//       0 Unknown Types\n"
                 "\n",
                 out.c_str());

    Statistics a, b;
    a.casts = 2;
    // Counts are padded to eight columns; nine digits overflow that width and must come out whole,
    // directly after the slashes.
    a.nodes = 123456789;
    b.casts = 3;
    b.unknownTypes = 1;
    // The chained call works on a itself, not on a copy: casts become 2 + 3 + 3 = 8 and unknown
    // types 0 + 1 + 1 = 2.
    a.add(b).add(b);
    EXPECT_EQ(8, a.casts);
    EXPECT_EQ(2, a.unknownTypes);
    String big;
    a.print(big);
    EXPECT_NE(std::string::npos, std::string(big.c_str()).find("//123456789 Nodes\n"));
    EXPECT_NE(std::string::npos, std::string(big.c_str()).find("//       8 Casts\n"));
    a.reset();
    EXPECT_EQ(0, a.nodes);
}

} // namespace
