// A procedure of the x86 world whose blocks and statements a frame, call
// or convention test writes by hand.
#ifndef KIV_TESTS_ENGINE_FRAMETESTKIT_H
#define KIV_TESTS_ENGINE_FRAMETESTKIT_H

#include <string>

#include "engine/BasicBlock.h"
#include "engine/DataFlow.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"

// The enumerators are unscoped and convert to int, so they pass straight to push(), pop() and
// slot(), as in push(FkEbp).
enum { FkEax = X86RegEax, FkEbx = X86RegEbx, FkEcx = X86RegEcx, FkEdx = X86RegEdx,
       FkEsi = X86RegEsi, FkEdi = X86RegEdi, FkEbp = X86RegEbp, FkEsp = X86RegEsp };

struct FrameKit : ShortBuildKit {
    FrameKit() { nodeSize = 4; }
    ~FrameKit()
    {
        p->reset();
        p->dropFrameVariables();
    }

    BasicBlock *block()
    {
        BasicBlock *b = newBlock();
        // The first block a test makes becomes the entry, unless the test has set one already;
        // later blocks leave it alone.
        if (!p->entryBlock)
            p->entryBlock = b;
        return b;
    }
    ExprNode *push(int reg) { return n(OpPush, r(reg)); }
    ExprNode *pop(int reg) { return n(OpPop, r(reg)); }
    // sp = sp + amount (a negative amount subtracts).
    ExprNode *moveSp(int amount)
    {
        // The constant stays positive either way: moveSp(-8) builds esp = esp - 8, and moveSp(8)
        // builds esp = esp + 8.
        return assign(r(FkEsp), amount < 0 ? n(OpSub, r(FkEsp), c(-amount))
                                           : n(OpAdd, r(FkEsp), c(amount)));
    }
    // *(reg + offset)
    ExprNode *slot(int reg, int offset) { return n(OpDeref, n(OpAdd, r(reg), c(offset))); }
    ExprNode *ret(ExprNode *value = nullptr) { return n(OpReturn, value); }
    ExprNode *gotoBlock(int number)
    {
        ExprNode *label = n(OpLabel);
        // The jump holds only a block number, so it can be built before the block it names exists.
        label->value = number;
        return n(OpGoto, label);
    }
    Stmt *stmt(BasicBlock *b, ExprNode *root)
    {
        // Statements run in the order of these calls, since each one is appended to the end of the
        // block.
        Stmt *s = p->newStmt(StmtExpr);
        s->expr = p->newExpr(root);
        b->statements.append(s);
        return s;
    }
    static std::string shapes(const BasicBlock *b) { return blockShapes(b); }
    DataFlowAnalyzer *analyzer()
    {
        // Each call deletes the previous analyzer, so a pointer kept from an earlier call dangles.
        // The global is redirected as well, so that it doesn't go on pointing at the deleted one.
        delete p->dataFlow;
        p->dataFlow = new DataFlowAnalyzer(p);
        currentDataFlowAnalyzer = p->dataFlow;
        return p->dataFlow;
    }
};

#endif
