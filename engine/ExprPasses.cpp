// The expression phases of the procedure pipeline that rewrite trees
// without adding names: idioms, the set-ups of the data-flow analysis,
// constant and string folding and condition clean-up.
#include "core/CommandContext.h"
#include "core/Project.h"
#include "engine/BasicBlock.h"
#include "engine/ComparedOperands.h"
#include "engine/DataFlow.h"
#include "engine/Dominators.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/StackIdioms.h"
#include "engine/Stmt.h"
#include "engine/StringFinder.h"
#include "formats/BinaryFile.h"

namespace {

// Rewrites every statement's root of every block; a rewrite that leaves the
// constant 0 removes the statement (a self-assignment, x ^= x on itself).
// With `markCompares` each block's compareRoots mark the roots that assign
// a comparison, taken while the root is at hand: the search for
// comparisons that follows then passes the other statements by.
void rewriteRoots(Proc *proc, ExprNode *(Statement::*rewrite)(ExprNode *), bool markCompares = false)
{
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b)
            continue;
        uint64_t compares = 0;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (!s || !s->expr || !s->expr->root)
                continue;
            ExprNode *root = (s->expr->*rewrite)(s->expr->root);
            s->expr->root = root;
            // Only a constant or a constant location can be the 0 (the
            // node test is out of line, and every root is asked).
            bool constant = root && (root->op == OpConst || root->op == OpLoc) && isConstNode(root);
            if (constant && constValue(root) == 0) {
                s->expr->root = nullptr;
                b->removeStatement(s);
                k--;
                continue;
            }
            if (markCompares && k < 64 && root && root->op == OpAssign && root->right &&
                root->right->op == OpCompare)
                compares |= (uint64_t)1 << k;
        }
        if (markCompares) {
            b->compareRoots = compares;
            b->compareRootCount = b->statements.count();
        }
    }
}

// Each data-flow set-up starts a fresh analyzer with its switches.
void runDataFlow(Proc *proc, bool ssa, bool uncolor, bool propagate, bool removeDead,
                 const char *title)
{
    if (proc->dataFlow) {
        if (currentDataFlowAnalyzer == proc->dataFlow)
            currentDataFlowAnalyzer = nullptr;
        delete proc->dataFlow;
        proc->dataFlow = nullptr;
    }
    DataFlowAnalyzer *analyzer = new DataFlowAnalyzer(proc);
    proc->dataFlow = analyzer;
    proc->blocks.clearFlags();
    BasicBlock *entry = proc->blocks.at(0);
    if (proc->dominators && entry)
        proc->dominators->dominanceFrontier(entry);
    analyzer->ssaMode = ssa;
    analyzer->uncolor = uncolor;
    analyzer->propagateRegisters = propagate;
    analyzer->removeDead = removeDead;
    analyzer->run();
    proc->traceStep(title);
}

} // namespace

void Proc::translateIdioms()
{
    rewriteRoots(this, &Statement::simplify, true);
    rewriteStackIdioms(this);
    ComparedRegisters compared;
    keepComparedOperands(this, &compared);
    carryComparisonsAcrossBlocks(this, compared);
}

void Proc::propagateTemps()
{
    runDataFlow(this, false, false, false, false,
                "------- Expression Propagation of temps --------\n");
}

void Proc::propagateExpressions(int level)
{
    runDataFlow(this, false, true, true, level > 8, "------- Expression Propagation --------\n");
}

void Proc::propagateSSA()
{
    runDataFlow(this, true, false, true, false, "------- Expression Propagation --------\n");
}

// The procedure whose entry the constant is, or null. 0 stays the null
// value whatever the image maps there.
Proc *Proc::procedureAt(const ExprNode *constant) const
{
    if (!constant || !isConstNode(constant) || constValue(constant) == 0)
        return nullptr;
    Address entry;
    entry.setValue((uint64_t)constValue(constant));
    Proc *proc = file->symbols.procedures.findByEntry(entry);
    return proc && file->findSegmentByAddress(entry) ? proc : nullptr;
}

// A constant that is a procedure's entry becomes that procedure.
void Proc::nameProcedureEntry(ExprNode *&slot)
{
    Proc *proc = procedureAt(slot);
    if (!proc)
        return;
    if (!proc->file)
        proc->file = file;
    ExprNode *named = newNode(OpSymbol);
    named->symbol = proc;
    named->type = proc->type;
    slot = named;
}

void Proc::foldConstantsAndStrings()
{
    rewriteRoots(this, &Statement::foldConstants);
    PtrArray<ExprNode> nodes;
    collectNodes(nodes);
    if (!file)
        return;
    for (int i = 0; i < nodes.count(); i++)
        if (nodes.data()[i]->op == OpDeref)
            symbolizeFoldedAddress(nodes.data()[i]);
    StringFinder finder;
    finder.project = &commandContext.project;
    finder.file = file;
    Address none;
    for (int i = nodes.count() - 1; i >= 0; i--) {
        ExprNode *node = nodes.data()[i];
        // An address that a processor builds in two halves (a high part,
        // then the low one added or or-ed in) is a constant only now: the
        // value stored or returned that is a procedure's entry is that
        // procedure, and one that is a global's address is &global, as a
        // whole immediate is when locations become symbols.
        ExprNode **value = node->op == OpAssign ? &node->right
                           : node->op == OpReturn && node->left != node ? &node->left
                                                                         : nullptr;
        if (value) {
            nameProcedureEntry(*value);
            nameFoldedAddress(*value);
            continue;
        }
        // So is the address a call goes to, and a choice between two
        // procedures' entries.
        if (node->op == OpCall)
            nameProcedureEntry(node->left);
        ExprNode *arms = node->op == OpSelect && node->right != node ? node->right : nullptr;
        if (arms && procedureAt(arms->left) && procedureAt(arms->right)) {
            nameProcedureEntry(arms->left);
            nameProcedureEntry(arms->right);
        }
        // The lifters give immediates as constant locations.
        if (!isConstNode(node) || (node->op != OpConst && node->op != OpLoc))
            continue;
        Address address;
        address.setValue((uint64_t)constValue(node));
        if (!addStringLabel(&finder, address, none))
            continue;
        AddrLocation *entry = file->symbols.dataItems.find(address);
        DataItem *item = entry ? static_cast<DataItem *>(entry->value) : nullptr;
        if (!item)
            continue;
        node->op = OpString;
        node->address = &item->start;
        node->type = nullptr;
    }
}

void Proc::simplifyConditions()
{
    PtrArray<Stmt> all;
    collectStmts(all);
    for (int i = 0; i < all.count(); i++) {
        Stmt *s = all.data()[i];
        switch (s->kind) {
        case StmtExpr:
        case StmtReturn:
        case StmtIf:
        case StmtDoWhile:
        case StmtWhile:
        case StmtSwitch:
        case StmtCase:
            if (s->expr)
                s->expr->simplifyConditions();
            break;
        case StmtFor:
            if (s->initExpr)
                s->initExpr->simplifyConditions();
            if (s->step)
                s->step->simplifyConditions();
            if (s->expr)
                s->expr->simplifyConditions();
            break;
        default:
            break;
        }
    }
}

void Proc::rewriteCharPointers()
{
    if (!file)
        return;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (s && s->expr && s->expr->root)
                rewriteCharPointerIndex(s->expr->root, &file->symbols);
        }
    }
}

bool Proc::hasUnresolvedJumpTables()
{
    if (!(flags & (ProcIndirectCalls | ProcIndirectJumps)))
        return false;
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++)
        if (blocks.data()[i]->hasUnresolvedTableJump())
            return true;
    return false;
}

void Proc::simplifyAllDerefAddr()
{
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++)
            if (Stmt *s = b->statements.data()[k])
                simplifyDerefAddr(s);
    }
}
