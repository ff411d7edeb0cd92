/*
 * Rewrites the tail of a block, usually a goto or an if whose branches end in gotos, into returns,
 * breaks, continues or inlined code, and turns guarded do-while loops into while and for loops.
 * The block rules share one pattern: find the last statement, look up the block its goto names,
 * change the statement, then take the edge out of the graph. Statement lists and edges have to
 * change together, because later rules read predecessor and successor counts to decide whether a
 * block may be moved. The label cleanup works on the whole procedure, since a goto in one block
 * may name a label in another.
 */
#include "engine/StructRecords.h"

#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"

PtrArray<StructRecord> structRecordRegistry;

StructRecord *pushStructNode()
{
    // The empty parentheses zero every field; without them the pointers would start out
    // indeterminate.
    StructRecord *record = new StructRecord();
    structRecordRegistry.append(record);
    return record;
}

void releaseStructRecords()
{
    // The registry owns the records, so pointers still held elsewhere, such as on the work stack,
    // dangle after this.
    for (int i = 0; i < structRecordRegistry.count(); i++)
        delete structRecordRegistry.data()[i];
    structRecordRegistry.release();
}

bool neverApplies(BasicBlock *) { return false; }

namespace {

// A return comes in two shapes: a statement of the return kind, or an expression statement whose
// root is a return node.
bool isReturn(const Stmt *s)
{
    if (!s)
        return false;
    if (s->kind == StmtReturn)
        return true;
    return s->kind == StmtExpr && s->expr && s->expr->root && s->expr->root->op == OpReturn;
}

bool isGoto(const Stmt *s) { return s && s->kind == StmtGoto; }

Stmt *lastStatement(const BasicBlock *b)
{
    int n = b->statements.count();
    return n ? b->statements.data()[n - 1] : nullptr;
}

Stmt *lastRealOf(StmtList *list) { return list ? list->lastReal() : nullptr; }

// The edge from one block to another goes in both directions.
void removeEdge(BasicBlock *from, BasicBlock *to)
{
    // One entry goes on each side, and an edge that is already gone is no error. Callers rely on
    // that when both branches of an if named the same target.
    int at = from->successors.indexOf(to);
    if (at >= 0)
        from->successors.erase(at);
    at = to->predecessors.indexOf(from);
    if (at >= 0)
        to->predecessors.erase(at);
}

void moveAll(PtrArray<Stmt> &from, PtrArray<Stmt> &to)
{
    // The order is kept. The two lists must be different ones: appending to the list being walked
    // would raise its count at each step and the loop would not end.
    for (int i = 0; i < from.count(); i++)
        to.append(from.data()[i]);
    from.clear();
}

void ensureLists(Proc *proc, Stmt *ifs)
{
    // After this the rules can read both lists without null checks; an empty list stands for a
    // missing branch.
    if (!ifs->body)
        ifs->body = proc->newBranch(ifs);
    if (!ifs->elseBody)
        ifs->elseBody = proc->newBranch(ifs);
}

// The then-list moves behind the if, the else-list becomes the then-list
// and the condition is negated.
void hoistThenTakeElse(BasicBlock *block, Stmt *ifs)
{
    // The then-list must be emptied before it takes the else-list, or both would end up behind the
    // if. For example "if (c) goto L5; else return x;" becomes "if (!c) return x;" followed by
    // "goto L5;".
    moveAll(ifs->body->items, block->statements);
    moveAll(ifs->elseBody->items, ifs->body->items);
    if (ifs->expr && ifs->expr->root)
        negateCondition(ifs->expr->root);
}

} // namespace

// A goto that reaches a return turns into that return. A return statement
// keeps its kind; a return expression statement makes the goto an
// expression statement with the same root, so it prints "return x;" once
// and not "return return x;".
void becomeReturn(Stmt *jump, const Stmt *ret)
{
    // The return must have passed isReturn, since its expression is read here unchecked in the
    // second form. In both forms the two statements then share expression nodes, so a later change
    // made in place to that tree shows in both.
    if (ret->kind == StmtReturn) {
        jump->kind = StmtReturn;
        jump->expr = ret->expr;
        return;
    }
    jump->kind = StmtExpr;
    if (jump->expr)
        jump->expr->root = ret->expr->root;
    else
        jump->expr = ret->expr;
}

bool Proc::returnForGoto(BasicBlock *block)
{
    // A block that heads one of its own loops is left alone.
    for (int i = 0; i < block->loops.count(); i++)
        if (block->loops.data()[i]->header == block)
            return false;
    Stmt *last = lastStatement(block);
    if (!last)
        return false;
    if (isGoto(last)) {
        BasicBlock *target = blockByNumber(Statement::labelId(last->expr));
        Stmt *ret = target ? target->firstStatement() : nullptr;
        if (!isReturn(ret))
            return false;
        // The goto no longer leads to the target, so the edge goes with it; the return block
        // itself stays for its other predecessors.
        becomeReturn(last, ret);
        removeEdge(block, target);
        return true;
    }
    if (last->kind != StmtIf)
        return false;
    ensureLists(this, last);
    bool changed = false;
    Stmt *q = last->body->lastReal();
    BasicBlock *target = isGoto(q) ? blockByNumber(Statement::labelId(q->expr)) : nullptr;
    Stmt *ret = target ? target->firstStatement() : nullptr;
    if (isReturn(ret)) {
        becomeReturn(q, ret);
        removeEdge(block, target);
        changed = true;
        // The then-branch now leaves the procedure, so the else-list can follow the if without
        // nesting: "if (c) return; else goto L7;" becomes "if (c) return;" and "goto L7;". That
        // goto is now the last statement of the block, where the next call treats it as a plain
        // goto.
        if (isGoto(last->elseBody->lastReal())) {
            moveAll(last->elseBody->items, block->statements);
            return true;
        }
    }
    Stmt *s = last->elseBody->lastReal();
    target = isGoto(s) ? blockByNumber(Statement::labelId(s->expr)) : nullptr;
    ret = target ? target->firstStatement() : nullptr;
    if (isReturn(ret)) {
        becomeReturn(s, ret);
        removeEdge(block, target);
        // Here the else-branch returns and the then-branch still jumps, so the branches are
        // swapped to keep the return inside the if and the goto behind it.
        if (isGoto(last->body->lastReal()))
            hoistThenTakeElse(block, last);
        return true;
    }
    // True when only the then-branch took a return and the else-list did not end in a goto.
    return changed;
}

namespace {

// One branch list of an if ending in a goto to a return block: the goto
// takes the return, or the whole block when only this branch reaches it
// and it ends in a return. The target when handled, else null.
BasicBlock *inlineBranchTarget(Proc *proc, StmtList *list)
{
    Stmt *q = list->lastReal();
    if (!isGoto(q))
        return nullptr;
    BasicBlock *target = proc->blockByNumber(Statement::labelId(q->expr));
    if (!target)
        return nullptr;
    Stmt *ret = target->firstStatement();
    if (isReturn(ret)) {
        becomeReturn(q, ret);
        return target;
    }
    // With a single predecessor nobody else needs the block, so its statements can be moved
    // instead of copied. The goto is erased first, so that they take its place at the end of the
    // list.
    if (isReturn(lastStatement(target)) && target->predecessors.count() == 1) {
        int at = list->items.indexOf(q);
        list->items.erase(at);
        moveAll(target->statements, list->items);
        proc->unlinkBlock(target);
        return target;
    }
    return nullptr;
}

void dropEdgeAndDominance(BasicBlock *block, BasicBlock *target)
{
    removeEdge(block, target);
    block->forgetBlock(target);
    target->forgetBlock(block);
}

} // namespace

bool Proc::inlineIfTargets(BasicBlock *block)
{
    Stmt *last = lastStatement(block);
    if (!last || last->kind != StmtIf)
        return false;
    ensureLists(this, last);
    BasicBlock *thenTarget = inlineBranchTarget(this, last->body);
    // This empties the else-list, so the look at it below finds no goto and the swap after that
    // does not happen as well.
    if (thenTarget && isGoto(last->elseBody->lastReal()))
        moveAll(last->elseBody->items, block->statements);
    BasicBlock *elseTarget = inlineBranchTarget(this, last->elseBody);
    if (elseTarget && isGoto(last->body->lastReal()))
        hoistThenTakeElse(block, last);
    if (!thenTarget && !elseTarget)
        return false;
    // The edges go last, as inlineBranchTarget reads the predecessor count of the else target.
    if (thenTarget)
        dropEdgeAndDominance(block, thenTarget);
    if (elseTarget)
        dropEdgeAndDominance(block, elseTarget);
    return true;
}

int Proc::inlineCaseTargets(BasicBlock *block)
{
    Stmt *last = lastStatement(block);
    // A switch whose block has two successors or fewer is not handled.
    if (block->successors.count() <= 2 || !last || last->kind != StmtSwitch || !last->body)
        return 0;
    int changed = 0;
    for (int i = 0; i < last->body->items.count(); i++) {
        Stmt *c = last->body->items.data()[i];
        if (!c || c->kind != StmtCase || !c->body)
            continue;
        int index;
        Stmt *first = c->body->firstReal(index);
        if (!isGoto(first))
            continue;
        BasicBlock *target = blockByNumber(Statement::labelId(first->expr));
        // The target must be reached from one block alone, because its statements are moved out of
        // it.
        if (!target || target->predecessors.count() != 1)
            continue;
        // The whole case list is replaced, not just its goto: "case 3: goto L9;" ends up holding
        // the statements of block 9.
        c->body->items.clear();
        moveAll(target->statements, c->body->items);
        removeEdge(block, target);
        changed++;
    }
    return changed;
}

bool Proc::mergeElseSuccessor(BasicBlock *block)
{
    if (block->predecessors.count() != 1)
        return false;
    BasicBlock *pred = block->predecessors.data()[0];
    if (pred == block)
        return false;
    Stmt *ifs = lastStatement(pred);
    if (!ifs || ifs->kind != StmtIf)
        return false;
    int index;
    // The block is taken in behind the if as the else path, so a then-list that starts by jumping
    // there too rules the merge out.
    if (ifs->body && ifs->body->firstReal(index) && ifs->body->firstReal(index)->jumpsTo(block))
        return false;
    if (!ifs->elseBody || !ifs->elseBody->items.count())
        return false;
    Stmt *first = ifs->elseBody->firstReal(index);
    if (!first || !first->jumpsTo(block))
        return false;
    moveAll(block->statements, pred->statements);
    ifs->elseBody->items.clear();
    ifs->elseBody = nullptr;
    // The predecessor inherits the ways out before the block is unlinked; one it already has is
    // not added twice, which keeps predecessor counts right for the other rules.
    for (int i = 0; i < block->successors.count(); i++) {
        BasicBlock *s = block->successors.data()[i];
        if (pred->successors.indexOf(s) < 0) {
            pred->successors.append(s);
            s->predecessors.append(pred);
        }
    }
    unlinkBlock(block);
    block->statements.clear();
    block->instructions.clear();
    return true;
}

void markBreakContinue(const PtrArray<BasicBlock> &blocks, const BasicBlock *continueBlock,
                       const BasicBlock *breakBlock)
{
    for (int i = 0; i < blocks.count(); i++) {
        Stmt *last = lastStatement(blocks.data()[i]);
        if (!last || last->kind != StmtIf)
            continue;
        StmtList *lists[] = {last->body, last->elseBody};
        for (StmtList *list : lists) {
            Stmt *s = lastRealOf(list);
            // The continue test comes first and wins if both blocks are the same. Only the kind
            // changes, and ifs nested inside a branch are not visited.
            if (s && s->jumpsTo(continueBlock))
                s->kind = StmtContinue;
            else if (s && s->jumpsTo(breakBlock))
                s->kind = StmtBreak;
        }
    }
}

namespace {

// Walks nested lists first, then looks at the statement itself.
void inlineWhileTargetsIn(Proc *proc, PtrArray<Stmt> &list)
{
    for (int i = 0; i < list.count(); i++) {
        Stmt *s = list.data()[i];
        if (!s)
            continue;
        // Nested lists are walked before the body grows, so statements taken in below are not
        // walked as part of this loop.
        if (s->elseBody)
            inlineWhileTargetsIn(proc, s->elseBody->items);
        if (s->body)
            inlineWhileTargetsIn(proc, s->body->items);
        if (s->kind != StmtWhile || !s->body)
            continue;
        int index;
        Stmt *first = s->body->firstReal(index);
        if (!isGoto(first))
            continue;
        BasicBlock *target = proc->blockByNumber(Statement::labelId(first->expr));
        if (!target)
            continue;
        s->body->items.erase(index);
        moveAll(target->statements, s->body->items);
    }
}

bool isAssignTo(const Stmt *s, const ExprNode *condition)
{
    if (!s || s->kind != StmtExpr || !s->expr || !s->expr->root || !condition)
        return false;
    const ExprNode *root = s->expr->root;
    if (root->op != OpAssign || !root->left)
        return false;
    // Only the direct operands of the condition count: for "i < 10" an assignment to i matches,
    // but for "i < 10 && p" only one to p does, as the left operand there is the whole comparison.
    return (condition->left && ExprNode::equals(root->left, condition->left)) ||
           (condition->right && ExprNode::equals(root->left, condition->right));
}

} // namespace

void Proc::inlineWhileTargets()
{
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            inlineWhileTargetsIn(this, blocks.data()[i]->statements);
}

void recogniseLoops(PtrArray<Stmt> &list)
{
    Stmt *previous = nullptr;
    // The loop step also runs on continue, so previous is the entry just before this one in the
    // same list, null for the first; isAssignTo accepts null.
    for (int i = 0; i < list.count(); previous = list.data()[i], i++) {
        Stmt *s = list.data()[i];
        if (!s)
            continue;
        // An if with a filled else-list cannot become a loop, which has no place for it; only its
        // branches are searched.
        if (s->kind == StmtIf && s->elseBody && s->elseBody->items.count()) {
            recogniseLoops(s->elseBody->items);
            if (s->body)
                recogniseLoops(s->body->items);
            continue;
        }
        if (s->kind == StmtIf && s->body && s->body->items.count()) {
            int index;
            Stmt *d = s->body->firstReal(index);
            // The guard and the loop test must be equal: "if (i < 10) do { f(i); i = i + 1; }
            // while (i < 10);" becomes a while on i < 10, then a for with "i = i + 1" as its step,
            // and an "i = 0" just before the if becomes its init.
            if (d && d->kind == StmtDoWhile && d->body && d->expr && s->expr &&
                ExprNode::equals(d->expr->root, s->expr->root)) {
                s->kind = StmtWhile;
                s->body = d->body;
                s->body->parent = s;
                // The body now belongs to the outer statement alone, so the do-while must let go
                // of it.
                d->body = nullptr;
                ExprNode *condition = s->expr->root;
                Stmt *e = s->body->lastReal();
                if (isAssignTo(e, condition)) {
                    s->kind = StmtFor;
                    s->step = e->expr;
                    // The assignment moved into the loop head; left here as well, it would stand
                    // twice. What remains is an empty expression statement.
                    e->expr = nullptr;
                    if (isAssignTo(previous, condition)) {
                        s->initExpr = previous->expr;
                        previous->expr = nullptr;
                    }
                }
            }
            if (s->elseBody)
                recogniseLoops(s->elseBody->items);
            // After a conversion this is the body of the new loop, so loops nested in it are found
            // too.
            recogniseLoops(s->body->items);
            continue;
        }
        if ((s->kind == StmtDoWhile || s->kind == StmtWhile || s->kind == StmtFor) && s->body)
            recogniseLoops(s->body->items);
    }
}

void collectLabelsAndGotos(const PtrArray<Stmt> &list, PtrArray<Stmt> &labels,
                           PtrArray<Stmt> &gotos)
{
    // Results are appended and the arrays not cleared, so one pair can gather over several blocks.
    for (int i = 0; i < list.count(); i++) {
        Stmt *s = list.data()[i];
        if (!s)
            continue;
        switch (s->kind) {
        case StmtLabel:
            labels.append(s);
            break;
        case StmtGoto:
            gotos.append(s);
            break;
        case StmtIf:
            if (s->elseBody)
                collectLabelsAndGotos(s->elseBody->items, labels, gotos);
            if (s->body)
                collectLabelsAndGotos(s->body->items, labels, gotos);
            break;
        case StmtDoWhile:
        case StmtWhile:
        case StmtFor:
        case StmtSwitch:
        case StmtCase:
            if (s->body)
                collectLabelsAndGotos(s->body->items, labels, gotos);
            break;
        default:
            break;
        }
    }
}

void Proc::removeUnusedLabels()
{
    PtrArray<Stmt> labels, gotos;
    // All gotos are gathered before the first label is judged, because a label may be named from a
    // different block.
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            collectLabelsAndGotos(blocks.data()[i]->statements, labels, gotos);
    for (int i = 0; i < labels.count(); i++) {
        Stmt *label = labels.data()[i];
        bool used = false;
        for (int j = 0; j < gotos.count() && !used; j++)
            used = label->sameTarget(gotos.data()[j]) || gotos.data()[j]->sameTarget(label);
        if (!used) {
            // The label may sit in a nested list that is not known here, so it is blanked in
            // place; the sweep below erases it only when it stands directly in a block.
            label->kind = StmtExpr;
            label->expr = nullptr;
        }
    }
    labels.release();
    gotos.release();
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        // Going backwards keeps the positions still to be visited valid after an erase.
        for (int j = b->statements.count() - 1; j >= 0; j--) {
            Stmt *s = b->statements.data()[j];
            // Besides blanked labels this drops other expression statements with no root or with
            // the constant 0, such as an assignment that became the init of a for loop.
            if (s && s->kind == StmtExpr &&
                (!s->expr || !s->expr->root || (isConstNode(s->expr->root) && constValue(s->expr->root) == 0)))
                b->statements.erase(j);
        }
    }
}
