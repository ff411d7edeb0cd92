#include "engine/ScopeStructurer.h"

#include "engine/BasicBlock.h"
#include "engine/CodeWalker.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"

PtrArray<StructRecord> structWorkStack;
PtrArray<Stmt> structResult;

namespace {

// A record for the block into the array, in the context of another record
// (loop, header, latch, exit, join and switch join copied), pushed.
StructRecord *pushWork(BasicBlock *block, PtrArray<Stmt> *out, const StructRecord *context)
{
    StructRecord *record = pushStructNode();
    if (context)
        *record = *context;
    record->block = block;
    record->out = out;
    structWorkStack.append(record);
    return record;
}

// The same, with no loop or join context at all.
StructRecord *pushBare(BasicBlock *block, PtrArray<Stmt> *out)
{
    return pushWork(block, out, nullptr);
}

Stmt *lastStatement(const BasicBlock *b)
{
    int n = b->statements.count();
    return n ? b->statements.data()[n - 1] : nullptr;
}

Stmt *firstRealOf(const StmtList *list)
{
    int index;
    return list ? list->firstReal(index) : nullptr;
}

StmtList *ensureList(Proc *proc, Stmt *owner, StmtList *&list)
{
    if (!list)
        list = proc->newBranch(owner);
    return list;
}

Stmt *newLabel(Proc *proc, const BasicBlock *block)
{
    Stmt *label = proc->newStmt(StmtLabel);
    ExprNode *node = proc->newNode(OpLabel);
    node->value = block->number;
    label->expr = proc->newExpr(node);
    return label;
}

// The block's start address: its walker block's, else that of its first
// statement with one.
Address startOf(const BasicBlock *block)
{
    if (block->walkerBlock)
        return block->walkerBlock->start;
    Address at;
    at.clear();
    for (int i = 0; i < block->statements.count(); i++) {
        const Stmt *s = block->statements.data()[i];
        if (s && s->address.value()) {
            at = s->address;
            break;
        }
    }
    return at;
}

// A loop statement of the kind, with an empty body; the condition is the
// constant 1 when none is given.
Stmt *newLoop(Proc *proc, int kind, const BasicBlock *header, Statement *condition)
{
    Stmt *loop = proc->newStmt(kind);
    loop->body = proc->newBranch(loop);
    loop->address = startOf(header);
    if (condition) {
        loop->expr = condition;
    } else {
        ExprNode *one = proc->newNode(OpConst);
        one->value = 1;
        loop->expr = proc->newExpr(one);
    }
    return loop;
}

// A branch list that does nothing but jump: its one real statement is a
// goto. Only such an if can turn into a loop condition without losing code.
bool onlyJumps(const StmtList *list)
{
    int index;
    Stmt *first = list ? list->firstReal(index) : nullptr;
    return first && first->kind == StmtGoto && list->lastReal() == first;
}

// Only labels and empty statements besides the statement itself.
bool onlyRealStatement(const BasicBlock *block, const Stmt *statement)
{
    for (int i = 0; i < block->statements.count(); i++) {
        const Stmt *s = block->statements.data()[i];
        if (s && s != statement && s->isReal())
            return false;
    }
    return true;
}

// A successor of a switch block that no case names would never be emitted:
// it follows the switch instead, so its code is not lost.
void scheduleSuccessors(BasicBlock *block, PtrArray<Stmt> *out, const StructRecord *context,
                        const Stmt *sw)
{
    for (int i = block->successors.count() - 1; i >= 0; i--) {
        BasicBlock *next = block->successors.data()[i];
        bool named = false;
        for (int k = 0; k < sw->body->items.count() && !named; k++) {
            const Stmt *c = sw->body->items.data()[k];
            Stmt *first = c && c->kind == StmtCase ? firstRealOf(c->body) : nullptr;
            named = first && first->jumpsTo(next);
        }
        if (!named)
            pushWork(next, out, context);
    }
}

} // namespace

void addBlockLabel(Proc *proc, PtrArray<Stmt> &out, BasicBlock *block)
{
    Stmt *first = block->statements.count() ? block->statements.data()[0] : nullptr;
    if (first && first->kind == StmtLabel && Statement::labelId(first->expr) == block->number)
        return;
    out.append(newLabel(proc, block));
}

void appendBlockStatements(PtrArray<Stmt> &out, const BasicBlock *block)
{
    for (int i = 0; i < block->statements.count(); i++)
        out.append(block->statements.data()[i]);
}

bool Proc::referencePendingBlock(BasicBlock *block, StructRecord *record)
{
    for (int i = 0; i < structWorkStack.count(); i++) {
        const StructRecord *pending = structWorkStack.data()[i];
        if (pending->block && pending->block->number == block->number) {
            record->out->append(newGoto(block->number));
            return true;
        }
    }
    return false;
}

void Proc::structureScopes()
{
    while (structWorkStack.count()) {
        StructRecord *record = structWorkStack.data()[structWorkStack.count() - 1];
        structWorkStack.erase(structWorkStack.count() - 1);
        BasicBlock *block = record->block;
        // A join that no path reaches (every branch before it returned)
        // holds no code to print.
        if (!block || (block != entryBlock && block->predecessors.count() == 0))
            continue;
        PtrArray<Stmt> &out = *record->out;
        if (block->visited) {
            out.append(newGoto(block->number));
            continue;
        }
        Loop *loop = block->outermostLoop();
        if (loop && loop->header == block) {
            int kind = loop->findExit();
            StructRecord *inLoop = pushStructNode();
            inLoop->block = block;
            inLoop->loop = loop;
            inLoop->header = block;
            inLoop->latch = loop->latch;
            inLoop->exit = loop->exitBlock;
            inLoop->out = record->out;
            // Only this block's list loses the loop; the other loops keep
            // their members.
            block->loops.erase(block->loops.indexOf(loop));
            if (kind == 2) {
                structureDoWhile(inLoop);
            } else if (kind == 1) {
                block->visited = 1;
                structureLoop(inLoop);
            } else {
                // A header that heads further loops is emitted again for
                // them, inside this one.
                bool heads = false;
                for (int i = 0; i < block->loops.count(); i++)
                    heads |= block->loops.data()[i]->header == block;
                if (!heads)
                    block->visited = 1;
                structureLoop(inLoop);
            }
            continue;
        }
        // A loop's header that starts its own loop body is emitted there,
        // where the loop statement already stands; another way into it that
        // is still pending becomes the goto instead. Emitting the goto here
        // would leave the header to that other way, outside its loop.
        if (record->header != block && referencePendingBlock(block, record))
            continue;
        if (block->predecessors.count() > 1)
            ::addBlockLabel(this, out, block);
        block->visited = 1;
        int successors = block->successors.count();
        if (successors <= 1)
            structureLinear(record);
        else if (successors == 2)
            structureTwoWay(record);
        else
            structureMultiway(record);
    }
}

void Proc::structureLinear(StructRecord *record)
{
    BasicBlock *block = record->block;
    ::addBlockLabel(this, *record->out, block);
    appendBlockStatements(*record->out, block);
    if (block->successors.count())
        pushWork(block->successors.data()[0], record->out, record);
}

void Proc::structureTwoWay(StructRecord *record)
{
    BasicBlock *block = record->block;
    PtrArray<Stmt> *out = record->out;
    Stmt *p = lastStatement(block);
    ::addBlockLabel(this, *out, block);
    appendBlockStatements(*out, block);
    if (!p || p->kind != StmtIf)
        return;
    BasicBlock *t = trueTarget(p);
    BasicBlock *f = falseTarget(p);
    BasicBlock *join = block->immediatePostDominator;
    if (f) {
        if (f->successors.count() == 1 && f->successors.data()[0] == t &&
            f->predecessors.count() == 1) {
            invertBranch(p);
            t = trueTarget(p);
            f = falseTarget(p);
        }
        if (t && t->successors.count() == 1 && f) {
            BasicBlock *x = t->successors.data()[0];
            if (x == f && t->predecessors.count() == 1) {
                pushWork(f, out, record);
                pushWork(t, &ensureList(this, p, p->body)->items, record)->join = f;
                return;
            }
            if (f->successors.count() == 1 && f->successors.data()[0] == x &&
                t->predecessors.count() == 1 && f->predecessors.count() == 1) {
                pushWork(x, out, record);
                pushWork(f, &ensureList(this, p, p->elseBody)->items, record);
                pushWork(t, &ensureList(this, p, p->body)->items, record);
                return;
            }
        }
        pushWork(join, out, record)->join = nullptr;
        if (t)
            pushWork(t, t == join ? out : &ensureList(this, p, p->body)->items, record)->join = join;
        if (f && f != join)
            pushWork(f, &ensureList(this, p, p->elseBody)->items, record)->join = join;
        return;
    }
    pushWork(join, out, record)->join = nullptr;
    pushWork(t, t == join ? out : &ensureList(this, p, p->body)->items, record)->join = join;
}

void Proc::structureMultiway(StructRecord *record)
{
    BasicBlock *block = record->block;
    Stmt *p = lastStatement(block);
    ::addBlockLabel(this, *record->out, block);
    appendBlockStatements(*record->out, block);
    if (!p || p->kind != StmtSwitch || !p->body)
        return;
    scheduleSuccessors(block, record->out, record, p);
    for (int i = 0; i < p->body->items.count(); i++) {
        Stmt *c = p->body->items.data()[i];
        if (!c || c->kind != StmtCase || !c->body)
            continue;
        Stmt *first = firstRealOf(c->body);
        if (!first || first->kind != StmtGoto)
            continue;
        StructRecord *r = pushWork(blockByNumber(Statement::labelId(first->expr)), &c->body->items, nullptr);
        r->switchJoin = block->immediatePostDominator;
        r->loop = record->loop;
        r->header = record->header;
        r->latch = record->latch;
        r->exit = record->exit;
    }
}

void Proc::structureLoop(StructRecord *record)
{
    BasicBlock *header = record->header;
    Loop *loop = record->loop;
    BasicBlock *exit = record->exit;
    PtrArray<Stmt> *out = record->out;
    Stmt *s = header->firstStatement();
    if (!s)
        return;
    if (s->kind == StmtIf && loop->exitKind == 1) {
        if (firstRealOf(s->body) && firstRealOf(s->body)->jumpsTo(exit))
            invertBranch(s);
        Stmt *leave = firstRealOf(s->elseBody);
        // The while form drops the header's if; it is used only when that
        // if is all the header does, so none of its code is lost.
        if (leave && leave->jumpsTo(exit) && onlyRealStatement(header, s) && onlyJumps(s->body) &&
            onlyJumps(s->elseBody)) {
            header->removeStatement(s);
            out->append(newLabel(this, header));
            Stmt *w = newLoop(this, StmtWhile, header, s->expr);
            out->append(w);
            pushBare(exit, out);
            BasicBlock *into = nullptr;
            Stmt *stay = firstRealOf(s->body);
            if (header->successors.count() > 0 && stay &&
                stay->jumpsTo(header->successors.data()[0]))
                into = header->successors.data()[0];
            else if (header->successors.count() > 1)
                into = header->successors.data()[1];
            StructRecord *r = pushBare(into, &w->body->items);
            r->header = header;
            r->latch = loop->latch;
            r->exit = exit;
            return;
        }
        if (!leave || !leave->jumpsTo(exit)) {
            out->append(newLabel(this, header));
            appendBlockStatements(*out, header);
            if (header->successors.count() > 0)
                pushBare(header->successors.data()[0], out);
            if (header->successors.count() > 1)
                pushBare(header->successors.data()[1], out);
            return;
        }
        // The header does more than test: the while(1) form below.
    } else if (s->kind == StmtIf && loop->exitKind == 3) {
        // The header's own label starts the body: one before the loop too
        // would print the same label twice.
        Stmt *w = newLoop(this, StmtWhile, header, nullptr);
        out->append(w);
        header->visited = 0;
        StructRecord *r = pushBare(header, &w->body->items);
        r->header = header;
        r->latch = loop->latch;
        r->exit = exit;
        return;
    }
    // The header's code is emitted here, so it is done even when it heads
    // further loops.
    header->visited = 1;
    Stmt *w = newLoop(this, StmtWhile, header, nullptr);
    out->append(w);
    ::addBlockLabel(this, w->body->items, header);
    appendBlockStatements(w->body->items, header);
    for (int i = 0; i < header->successors.count(); i++) {
        BasicBlock *next = header->successors.data()[i];
        if (!loop->contains(next))
            pushWork(next, out, record);
    }
    for (int i = 0; i < header->successors.count(); i++) {
        BasicBlock *next = header->successors.data()[i];
        if (!loop->contains(next))
            continue;
        StructRecord *r = pushBare(next, &w->body->items);
        r->loop = loop;
        r->header = loop->header;
        r->latch = loop->latch;
        r->exit = loop->exitBlock;
    }
}

void Proc::structureDoWhile(StructRecord *record)
{
    BasicBlock *header = record->header;
    BasicBlock *latch = record->latch;
    BasicBlock *exit = record->exit;
    Loop *loop = record->loop;
    PtrArray<Stmt> *out = record->out;
    Stmt *s = latch ? lastStatement(latch) : nullptr;
    if (s && s->kind == StmtIf) {
        Stmt *d = newLoop(this, StmtDoWhile, header, nullptr);
        d->expr = nullptr;
        out->append(d);
        pushWork(exit, out, record);
        if (header != latch) {
            StructRecord *r = pushBare(latch, &d->body->items);
            r->loop = loop;
            r->header = header;
        }
        Stmt *thenFirst = firstRealOf(s->body);
        Stmt *elseFirst = firstRealOf(s->elseBody);
        bool leavesOnThen = thenFirst && thenFirst->jumpsTo(exit);
        bool leavesOnElse = elseFirst && elseFirst->jumpsTo(exit);
        // The if goes into the condition only when its branches hold nothing
        // but their gotos; else it stays in the body and the loop tests 1.
        if ((leavesOnThen || leavesOnElse) && onlyJumps(s->body) && onlyJumps(s->elseBody)) {
            d->expr = s->expr;
            if (leavesOnThen && d->expr && d->expr->root)
                negateCondition(d->expr->root);
            latch->removeStatement(s);
            StructRecord *r = pushBare(header, &d->body->items);
            r->loop = loop;
            r->header = header;
            r->latch = latch;
            r->exit = exit;
            return;
        }
        // No branch leaves the loop: it runs until something inside jumps
        // out, so its condition is 1.
        ExprNode *one = newNode(OpConst);
        one->value = 1;
        d->expr = newExpr(one);
    }
    for (int i = 0; i < header->successors.count(); i++)
        pushWork(header->successors.data()[i], out, record);
}
