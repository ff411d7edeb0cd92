// SSA form of the registers on small hand-made procedures: phi placement at
// join blocks and loop heads, renaming along the dominator tree, reads that
// no definition reaches, and shared expression nodes.
#include <gtest/gtest.h>

#include <string>

#include "engine/BasicBlock.h"
#include "engine/DataFlow.h"
#include "engine/Dominators.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/SSA.h"
#include "engine/Stmt.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"

namespace {

enum { SsaEax = X86RegEax, SsaEbx = X86RegEbx, SsaEcx = X86RegEcx, SsaEdx = X86RegEdx };

// A procedure whose blocks and statements a test writes, put into SSA form
// the way the pipeline does it.
struct SsaKit : ProcBuildKit {
    SsaKit() { nextTempNumber = 0; }
    ~SsaKit() { proc.reset(); }

    ExprNode *r(int number)
    {
        ExprNode *n = reg(number);
        n->location->size = 4;
        return n;
    }
    Stmt *put(BasicBlock *b, ExprNode *root)
    {
        Stmt *s = make(StmtExpr, root);
        b->statements.append(s);
        return s;
    }
    void toSSA(BasicBlock *exit)
    {
        delete proc.dominators;
        proc.dominators = new DominatorAnalysis;
        proc.dominators->run(proc.blocks, exit);
        proc.propagateSSA();
    }
};

TEST(SsaForm, DiamondGetsOnePhiAtTheJoin)
{
    // B0: ebx = 5; if (ecx) goto B2   B1: eax = 1   B2: eax = 2
    // B3: return eax + ebx + edx
    SsaKit k;
    BasicBlock *b0 = k.newBlock(), *b1 = k.newBlock(), *b2 = k.newBlock(), *b3 = k.newBlock();
    SsaKit::edge(b0, b1);
    SsaKit::edge(b0, b2);
    SsaKit::edge(b1, b3);
    SsaKit::edge(b2, b3);
    k.put(b0, k.node(OpAssign, k.r(SsaEbx), k.constant(5)));
    k.put(b1, k.node(OpAssign, k.r(SsaEax), k.constant(1)));
    k.put(b2, k.node(OpAssign, k.r(SsaEax), k.constant(2)));
    k.put(b3, k.node(OpReturn, k.node(OpAdd, k.node(OpAdd, k.r(SsaEax), k.r(SsaEbx)),
                                      k.r(SsaEdx))));
    k.toSSA(b3);
    // ebx is assigned once in a block that dominates its use: no phi. edx
    // is read before any definition and keeps its name.
    EXPECT_EQ(blockShapes(b0), "Assign(_t1,5);");
    EXPECT_EQ(blockShapes(b1), "Assign(_t2,1);");
    EXPECT_EQ(blockShapes(b2), "Assign(_t3,2);");
    EXPECT_EQ(blockShapes(b3), "Define(_t4,List(_t2,List(_t3)));Return(Add(Add(_t4,_t1),r3));");
    EXPECT_EQ(versionRecordCount(), 0);   // the run's state is gone
}

TEST(SsaForm, LoopPopAndUnreachedOperand)
{
    // B0: if (edx) goto B2           B1: ecx = 0
    // B2: ecx = ecx + 1; if (ecx) goto B2     B3: pop edx; return ecx + edx
    // The phi of B2 has operands from B0 (no definition: ecx stays), B1
    // and B2 itself.
    SsaKit k;
    BasicBlock *b0 = k.newBlock(), *b1 = k.newBlock(), *b2 = k.newBlock(), *b3 = k.newBlock();
    SsaKit::edge(b0, b2);
    SsaKit::edge(b0, b1);
    SsaKit::edge(b1, b2);
    SsaKit::edge(b2, b2);
    SsaKit::edge(b2, b3);
    k.put(b0, k.node(OpIfGoto, nullptr, k.r(SsaEdx)));
    k.put(b1, k.node(OpAssign, k.r(SsaEcx), k.constant(0)));
    k.put(b2, k.node(OpAssign, k.r(SsaEcx), k.node(OpAdd, k.r(SsaEcx), k.constant(1))));
    k.put(b2, k.node(OpIfGoto, nullptr, k.r(SsaEcx)));
    k.put(b3, k.node(OpPop, k.r(SsaEdx)));
    k.put(b3, k.node(OpReturn, k.node(OpAdd, k.r(SsaEcx), k.r(SsaEdx))));
    k.toSSA(b3);
    EXPECT_EQ(blockShapes(b0), "IfGoto(-,r3);");
    EXPECT_EQ(blockShapes(b1), "Assign(_t1,0);");
    EXPECT_EQ(blockShapes(b2), "Define(_t2,List(r2,List(_t1,List(_t3))));"
                               "Assign(_t3,Add(_t2,1));IfGoto(-,_t3);");
    EXPECT_EQ(blockShapes(b3), "Pop(_t4);Return(Add(_t3,_t4));");
}

TEST(SsaForm, SharedSubtreesAreRenamedOnceAndInTime)
{
    // eax = 1; return x64 where x0 = eax and x(i+1) = x(i) + x(i): a walk
    // that follows every path of the shared tree would not end.
    SsaKit k;
    BasicBlock *b = k.newBlock();
    k.put(b, k.node(OpAssign, k.r(SsaEax), k.constant(1)));
    ExprNode *x = k.r(SsaEax);
    for (int i = 0; i < 64; i++)
        x = k.node(OpAdd, x, x);
    k.put(b, k.node(OpReturn, x));
    k.toSSA(b);
    ExprNode *leaf = b->statements.data()[1]->expr->root;
    while (leaf->left)
        leaf = leaf->left;
    EXPECT_EQ(shape(leaf), "_t1");
    EXPECT_EQ(nextTempNumber, 1);
}

} // namespace
