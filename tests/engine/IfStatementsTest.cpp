// If statements, gotos and switches at the ends of blocks, and the branch
// helpers of the structuring.
#include <gtest/gtest.h>

#include <string>

#include "core/database/Function.h"
#include "engine/BasicBlock.h"
#include "engine/CodeWalker.h"
#include "engine/Dominators.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// A procedure whose blocks the test builds by hand, numbered in list order.
struct BranchWorld : ::testing::Test, ProcBuildKit {
    BasicBlock *block() { return newBlock(); }
    ExprNode *label(int number)
    {
        // The label names its block by number alone, and numbers follow the order of the block()
        // calls, so a test must create its blocks in the order its labels assume.
        ExprNode *n = node(OpLabel);
        n->value = number;
        return n;
    }
    // The default address serves tests that don't look at addresses; those that check which
    // address a new label or goto receives pass their own.
    Stmt *statement(BasicBlock *b, ExprNode *root, uint64_t address = 0x401000)
    {
        Stmt *s = proc.newStmt(StmtExpr);
        s->expr = proc.newExpr(root);
        s->address.setValue(address);
        b->statements.append(s);
        return s;
    }
    static std::string text(const BasicBlock *b)
    {
        String out;
        for (int i = 0; i < b->statements.count(); i++)
            b->statements.data()[i]->print(out, 1);
        return out.c_str();
    }
    // A conditional branch on the condition, to blocks 1 and 2.
    std::string ifOn(ExprNode *condition)
    {
        // Only the first call in a test makes these blocks 0, 1 and 2. Later calls add blocks
        // further down the list while the label still says 1, so their callers look only for the
        // condition in the text, not at the jump targets.
        BasicBlock *b = block(), *t = block(), *f = block();
        ExprNode *branch = node(OpIfGoto, nullptr, condition);
        branch->target = label(1);
        statement(b, branch);
        // The branch itself names only the true target. The else part's goto L2 has to come from
        // the edges, so both must be present.
        edge(b, t);
        edge(b, f);
        proc.createIfStatements();
        return text(b);
    }
};

TEST_F(BranchWorld, LabelsAndGotosAtTheBlockEnds)
{
    // The numbers in the expected texts follow this order: empty1 is 0, empty2 is 1, jump is 2,
    // through is 3, ret is 4 and exit is 5.
    BasicBlock *empty1 = block(), *empty2 = block(), *jump = block(), *through = block(),
               *ret = block(), *exit = block();
    edge(empty1, exit);
    // With two successors and no branch there is no single block to go to, so empty2 gets its
    // label but no goto, unlike empty1.
    edge(empty2, exit);
    edge(empty2, ret);
    statement(jump, node(OpGoto, label(5)), 0x401010);
    edge(jump, exit);
    statement(through, node(OpGoto, node(OpDeref, reg(0))));
    edge(through, exit);
    statement(ret, node(OpReturn), 0x401020);
    edge(ret, exit);

    proc.createIfStatements();
    EXPECT_EQ(text(empty1), "L0:\n    goto L5;\n");
    // An empty block has no statement to lend its label an address, so the label's stays 0.
    EXPECT_TRUE(empty1->statements.at(0)->address.value() == 0);
    EXPECT_EQ(text(empty2), "L1:\n");
    EXPECT_EQ(text(jump), "L2:\n    goto L5;\n");
    // The label at index 0 takes the address of the statement it was put in front of. The jump
    // after it is no longer an expression but a goto statement, and no second goto is added behind
    // it.
    EXPECT_EQ(jump->statements.at(0)->address.value(), 0x401010u);
    EXPECT_EQ(jump->statements.at(1)->kind, (uint32_t)StmtGoto);
    // The label and the original jump: a goto through memory stays an expression, and its single
    // successor doesn't add a goto behind it.
    EXPECT_EQ(through->statements.count(), 2);
    EXPECT_EQ(through->statements.at(1)->expr->root->op, OpGoto);
    EXPECT_EQ(text(ret), "L4:\n    return;\n    goto L5;\n");
    // Index 2 is the goto added after the return; it carries the address of that last statement.
    EXPECT_EQ(ret->statements.at(2)->address.value(), 0x401020u);
    EXPECT_EQ(text(exit), "L5:\n");

    // A second run adds nothing.
    std::string before = text(empty1) + text(jump) + text(ret) + text(exit);
    proc.createIfStatements();
    EXPECT_EQ(text(empty1) + text(jump) + text(ret) + text(exit), before);
}

TEST_F(BranchWorld, ConditionsOfIfStatements)
{
    // A comparison tested against zero is folded into the condition: (eax > ebx) == 0 means the
    // comparison failed, so it is printed as the opposite, eax <= ebx.
    EXPECT_EQ(ifOn(node(OpEq, node(OpGt, reg(0), reg(1)), constant(0))),
              "L0:\n    if(__eax <= __ebx) {\n        goto L1;\n    } else {\n        goto L2;\n    }\n");
    // Testing the same comparison for not being zero keeps its direction.
    EXPECT_NE(ifOn(node(OpNe, node(OpGt, reg(0), reg(1)), constant(0))).find("if(__eax > __ebx)"),
              std::string::npos);
    // A compare node tested against zero turns into a direct relation of its operands, with the
    // operator of the outer test: compare(ebx, 5) < 0 gives ebx < 5.
    EXPECT_NE(ifOn(node(OpLt, node(OpCompare, reg(1), constant(5)), constant(0))).find("if(__ebx < 5)"),
              std::string::npos);
    // A difference equal to zero means equal operands, so the subtraction disappears.
    EXPECT_NE(ifOn(node(OpEq, node(OpSub, reg(0), reg(2)), constant(0))).find("if(__eax == __ecx)"),
              std::string::npos);
    // A bare register has no inner comparison to fold, so the test against zero remains.
    EXPECT_NE(ifOn(node(OpNe, reg(0), constant(0))).find("if(__eax != 0)"), std::string::npos);
}

TEST_F(BranchWorld, SwitchFromAJumpTable)
{
    BasicBlock *b = block(), *t1 = block(), *t2 = block(), *t3 = block();
    for (BasicBlock *t : {t1, t2, t3})
        edge(b, t);
    // The chain is built from its tail, each new label taking the older ones as its second child.
    // Read from the head it is 2, 1, 3, and the position gives the case value: case 0 goes to L2,
    // case 1 to L1 and case 2 to L3.
    ExprNode *chain = label(3);
    chain = node(OpLabel, nullptr, chain);
    chain->value = 1;
    chain = node(OpLabel, nullptr, chain);
    chain->value = 2;
    ExprNode *selector = reg(0);
    Stmt *last = statement(b, node(OpGoto, selector, chain));

    // Without the walker's branch record nothing changes.
    proc.createIfStatements();
    // The label added by this run and the jump. The label is why the switch later lands at index
    // 2.
    EXPECT_EQ(b->statements.count(), 2);

    WalkBranch branch{};
    WalkBlock walker{};
    walker.branch = &branch;
    b->walkerBlock = &walker;
    proc.createIfStatements();
    ASSERT_EQ(b->statements.count(), 3);
    // The jump statement stays in the list but has lost its expression, so it prints nothing; the
    // switch appended after it takes over the very same selector node.
    EXPECT_EQ(last->expr, nullptr);
    Stmt *sw = b->statements.at(2);
    EXPECT_EQ(sw->expr->root, selector);
    EXPECT_EQ(text(b), "L0:\n    switch(__eax) {\n        case 0:\n            goto L2;\n"
                       "        case 1:\n            goto L1;\n        case 2:\n            goto L3;\n    }\n");
    // The walker records are locals of this test while the procedure belongs to the fixture and
    // outlives them, so the block must not keep pointing at them.
    b->walkerBlock = nullptr;
}

TEST_F(BranchWorld, TargetsInversionAndUnlinking)
{
    ifOn(node(OpLt, reg(0), reg(1)));
    // Index 0 is the block's label; the if statement follows it.
    Stmt *ifs = proc.blocks.at(0)->statements.at(1);
    EXPECT_EQ(proc.trueTarget(ifs), proc.blocks.at(1));
    EXPECT_EQ(proc.falseTarget(ifs), proc.blocks.at(2));
    // Inversion swaps the two targets and negates the operator together, < becoming >=, so the
    // meaning is unchanged and a second inversion restores the original.
    invertBranch(ifs);
    EXPECT_EQ(proc.trueTarget(ifs), proc.blocks.at(2));
    EXPECT_EQ(ifs->expr->root->op, OpGe);
    invertBranch(ifs);
    EXPECT_EQ(proc.trueTarget(ifs), proc.blocks.at(1));
    EXPECT_EQ(ifs->expr->root->op, OpLt);
    // The false target is read from the goto in the else body, so with that body empty there is
    // none.
    ifs->elseBody->items.erase(0);
    EXPECT_EQ(proc.falseTarget(ifs), nullptr);

    // Block 3 has two predecessors and one successor and heads the loop
    // back from block 4; the analysis lists it all over the graph.
    BasicBlock *a = proc.blocks.at(1), *b = proc.blocks.at(2), *m = block(), *z = block();
    edge(a, m);
    edge(b, m);
    edge(m, z);
    edge(z, m);
    DominatorAnalysis analysis;
    analysis.run(proc.blocks, z);
    analysis.clearVisited();
    analysis.dominanceFrontier(proc.blocks.at(0));
    // These checks make sure that m really is in the analysis results before it is unlinked;
    // without them the searches for -1 below could pass on lists that never held it. Block m is
    // the only way into z, and each path from a to z passes through it.
    ASSERT_EQ(z->immediateDominator, m);
    ASSERT_EQ(a->postDominators.indexOf(m) >= 0, true);
    ASSERT_EQ(analysis.loops.count(), 1);
    Loop *loop = analysis.loops.at(0);
    ASSERT_EQ(loop->header, m);
    proc.unlinkBlock(m);
    EXPECT_EQ(m->predecessors.count() + m->successors.count(), 0);
    EXPECT_EQ(a->successors.indexOf(m), -1);
    EXPECT_EQ(b->successors.indexOf(m), -1);
    EXPECT_EQ(z->predecessors.count(), 0);
    // The walk includes m itself, which is still in the list, so its own lists must not name it
    // either.
    for (int i = 0; i < proc.blocks.count(); i++) {
        BasicBlock *other = proc.blocks.at(i);
        for (const PtrArray<BasicBlock> *list :
             {&other->dominators, &other->postDominators, &other->dominatorTreeChildren,
              &other->postDominatorTreeChildren, &other->dominanceFrontier})
            EXPECT_EQ(list->indexOf(m), -1) << "block " << i;
        EXPECT_NE(other->immediateDominator, m) << "block " << i;
        EXPECT_NE(other->immediatePostDominator, m) << "block " << i;
    }
    EXPECT_EQ(loop->body.indexOf(m), -1);
    EXPECT_EQ(loop->header, nullptr);
    // Unlinking cuts the edges and references but leaves the block at its index, so the numbers of
    // the other blocks don't shift.
    EXPECT_EQ(proc.blocks.indexOf(m), 3);

    EXPECT_EQ(Proc::blockAt(proc.blocks, proc.blocks.count(), 1), a);
    // The second argument limits the search to the first entries: block 2 exists, but not among
    // the first two.
    EXPECT_EQ(Proc::blockAt(proc.blocks, 2, 2), nullptr);
}

TEST_F(BranchWorld, IteratorsVisitBlocksInOrder)
{
    // The leading empty block checks that both iterators skip blocks without statements. It also
    // makes b0 number 1 and b1 number 2, which the jumpsTo() checks at the end rely on.
    BasicBlock *none = block(), *b0 = block(), *b1 = block();
    Stmt *a = statement(b0, constant(1)), *b = statement(b0, constant(2)), *c = statement(b1, constant(3));
    StmtIterator forward(&proc.blocks);
    EXPECT_EQ(forward.first(), a);
    EXPECT_EQ(forward.next(), b);
    EXPECT_EQ(forward.next(), c);
    EXPECT_EQ(forward.currentBlock(), b1);
    EXPECT_EQ(forward.next(), nullptr);
    // Once at the end, the iterator stays there and keeps answering null.
    EXPECT_EQ(forward.next(), nullptr);
    StmtReverseIterator backward(&proc.blocks);
    // Only the statements within a block are visited backwards; the blocks still come in list
    // order. Hence b, a and then c, not c, b, a.
    EXPECT_EQ(backward.first(), b);
    EXPECT_EQ(backward.previous(), a);
    EXPECT_EQ(backward.previous(), c);
    EXPECT_EQ(backward.previous(), nullptr);
    BlockList empty;
    EXPECT_EQ(StmtIterator(&empty).first(), nullptr);
    EXPECT_EQ(StmtReverseIterator(&empty).first(), nullptr);
    EXPECT_TRUE(proc.newGoto(2)->jumpsTo(b1));
    EXPECT_FALSE(proc.newGoto(2)->jumpsTo(b0));
    (void)none;
}

TEST_F(BranchWorld, StatisticsPassCountsNodesLabelsAndGotos)
{
    BasicBlock *b = block();
    proc.entryBlock = b;
    Variable inRegister;
    inRegister.kind = SymVariable;
    Location eax;
    eax.kind = LocRegister;
    // The symbol's variable lives in a register, so the symbol node counts as a register node too,
    // giving two together with the plain eax.
    inRegister.addLocation(eax, Address(), 0);
    ExprNode *symbol = node(OpSymbol);
    symbol->symbol = &inRegister;
    ExprNode *temp = node(OpLoc);
    temp->location = proc.newLocation(LocTemporary);
    ExprNode *loop = node(OpAdd, nullptr, constant(1));
    loop->left = loop;   // its own child: counted once
    statement(b, node(OpAssign, reg(0), node(OpCast, temp)));
    // The asm node is counted but its operand is not, so this statement adds one node instead of
    // two.
    statement(b, node(OpAsm, constant(7)));
    statement(b, node(OpAssign, symbol, loop));
    // One goto and the only label sit inside the if statement's bodies, so the totals of two gotos
    // and one label hold only if the count descends into both.
    Stmt *ifs = proc.newStmt(StmtIf);
    ifs->body = proc.newBranch(ifs);
    ifs->body->items.append(proc.newGoto(1));
    ifs->elseBody = proc.newBranch(ifs);
    Stmt *label = proc.newStmt(StmtLabel);
    ifs->elseBody->items.append(label);
    b->statements.append(ifs);
    b->statements.append(proc.newGoto(0));

    proc.computeStatistics();
    const Statistics &s = proc.statistics;
    EXPECT_EQ(s.nodes, 9);   // 4 + the asm node alone + 4
    EXPECT_EQ(s.registerNodes, 2);
    EXPECT_EQ(s.temporaryNodes, 1);
    EXPECT_EQ(s.casts, 1);
    EXPECT_EQ(s.assemblyNodes, 1);
    EXPECT_EQ(s.gotos, 2);
    EXPECT_EQ(s.labels, 1);
    // This pass leaves these three fields at zero, although the procedure does have a block and
    // statements.
    EXPECT_EQ(s.statements + s.blocks + s.unknownTypes, 0);
    EXPECT_EQ(currentProc, &proc);
    proc.entryBlock = nullptr;
}

TEST_F(BranchWorld, AProcedureWithoutBlocksDecompilesToNothing)
{
    // The values set here differ from the defaults, to tell a reset from a field never touched:
    // the node count must go back to 0, while the current procedure and the temporary counter must
    // come out as they went in.
    proc.statistics.nodes = 5;
    Proc *before = currentProc;
    nextTempNumber = 41;
    EXPECT_EQ(proc.decompile(&world.file, 9), 1);
    EXPECT_EQ(proc.blocks.count(), 0);
    EXPECT_EQ(proc.statistics.nodes, 0);
    EXPECT_EQ(proc.file, &world.file);
    EXPECT_EQ(currentProc, before);
    EXPECT_EQ(nextTempNumber, 41);
    // The counter is global, so it is put back to zero for the tests that run after this one.
    nextTempNumber = 0;
}

} // namespace

// Only a jump through memory left without successors counts as an
// unresolved table jump, and only in a procedure flagged for indirect jumps.
TEST_F(BranchWorld, UnresolvedTableJumps)
{
    BasicBlock *direct = block(), *resolved = block(), *target = block();
    // This block has no successors either, but its target is a plain label, so it doesn't count.
    statement(direct, node(OpGoto, label(2)));
    statement(resolved, node(OpGoto, node(OpDeref, reg(0))));
    edge(resolved, target);
    EXPECT_FALSE(direct->hasUnresolvedTableJump());
    EXPECT_FALSE(resolved->hasUnresolvedTableJump());
    proc.flags |= ProcIndirectJumps;
    // The flag alone isn't enough: neither jump so far is an unresolved one.
    EXPECT_FALSE(proc.hasUnresolvedJumpTables());

    BasicBlock *open = block();
    statement(open, node(OpGoto, node(OpDeref, reg(0))));
    EXPECT_TRUE(open->hasUnresolvedTableJump());
    EXPECT_TRUE(proc.hasUnresolvedJumpTables());
    // The open jump is still there; with the flags cleared the procedure answers false regardless
    // of its blocks.
    proc.flags &= ~(ProcIndirectJumps | ProcIndirectCalls);
    EXPECT_FALSE(proc.hasUnresolvedJumpTables());
}
