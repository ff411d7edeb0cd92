#include "engine/Structurer.h"

#include "core/CommandContext.h"
#include "engine/BasicBlock.h"
#include "engine/CodeWalker.h"
#include "engine/Dominators.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/ScopeStructurer.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/StructRecords.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

// The block that stands for the procedure's exit in the post-dominator
// analysis: the exit block, or the block it was merged into.
BasicBlock *postDominatorRoot;

// While the fold sweeps run: the blocks a fold changed, whose neighbours'
// patterns must be looked at again (see FoldWork).
std::vector<BasicBlock *> *foldTouched;

void touch(BasicBlock *block)
{
    if (foldTouched && block)
        foldTouched->push_back(block);
}

// The block and its neighbours, before a fold unlinks the block or moves
// its edges.
void touchAround(BasicBlock *block)
{
    if (!foldTouched || !block)
        return;
    touch(block);
    for (int i = 0; i < block->predecessors.count(); i++)
        touch(block->predecessors.data()[i]);
    for (int i = 0; i < block->successors.count(); i++)
        touch(block->successors.data()[i]);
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

Stmt *lastOf(const StmtList *list)
{
    int n = list ? list->items.count() : 0;
    return n ? list->items.data()[n - 1] : nullptr;
}

bool isGoto(const Stmt *s) { return s && s->kind == StmtGoto; }

void dropLast(StmtList *list) { list->items.erase(list->items.count() - 1); }

void addOnce(PtrArray<BasicBlock> &list, BasicBlock *block)
{
    if (list.indexOf(block) < 0)
        list.append(block);
}

void removeFrom(PtrArray<BasicBlock> &list, const BasicBlock *block)
{
    int at = list.indexOf(block);
    if (at >= 0)
        list.erase(at);
}

void moveAll(PtrArray<Stmt> &from, PtrArray<Stmt> &to)
{
    for (int i = 0; i < from.count(); i++)
        to.append(from.data()[i]);
    from.clear();
}

// The branch lists of an if, made when missing.
void ensureLists(Proc *proc, Stmt *ifs)
{
    if (!ifs->body)
        ifs->body = proc->newBranch(ifs);
    if (!ifs->elseBody)
        ifs->elseBody = proc->newBranch(ifs);
}

bool twoWayIf(const BasicBlock *b)
{
    Stmt *last = lastStatement(b);
    return b->successors.count() == 2 && last && last->kind == StmtIf;
}

// A block that the entry does not reach has every block as a dominator,
// so its edges look like back edges: such a loop is no loop. The dominator
// walk also leaves its visited marks, which are the done flags here.
void forgetUnreachedLoops(BlockList &blocks, BasicBlock *entry)
{
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            blocks.data()[i]->visited = 0;
    PtrArray<BasicBlock> stack;
    stack.append(entry);
    entry->visited = 1;
    while (stack.count()) {
        BasicBlock *b = stack.data()[stack.count() - 1];
        stack.erase(stack.count() - 1);
        for (int k = 0; k < b->successors.count(); k++) {
            BasicBlock *s = b->successors.data()[k];
            if (!s->visited) {
                s->visited = 1;
                stack.append(s);
            }
        }
    }
    stack.release();
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = b->loops.count() - 1; k >= 0; k--) {
            Loop *loop = b->loops.data()[k];
            if (!loop->latch || !loop->latch->visited)
                b->loops.erase(k);
        }
    }
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            blocks.data()[i]->visited = 0;
}

// The blocks each fold pattern has yet to look at, by position in the
// block list. A pattern's answer for a block depends only on the block, its
// successors, its first predecessor and the blocks its last if's gotos
// name. A fold reports the blocks it changed (foldTouched); those and their
// neighbours are looked at again, and every other block keeps the "no" it
// gave, so a sweep over the pending blocks finds the same block as a sweep
// over the whole list, without rescanning every block after each fold.
enum FoldPattern { FoldAndOr, FoldIfElse, FoldIfThen, FoldIntoSuccessor, FoldIntoBranch, FoldPatterns };

// An ordered set of block positions as bits: the sweeps' inserts, erases
// and neighbour look-ups touch a word or a few instead of tree nodes.
class PendingSet {
public:
    explicit PendingSet(int count) : words((size_t)(count + 63) / 64, 0) {}
    void insert(int i)
    {
        size_t w = (size_t)i >> 6;
        words[w] |= 1ull << (i & 63);
        low = std::min(low, w);
    }
    void erase(int i) { words[(size_t)i >> 6] &= ~(1ull << (i & 63)); }
    // The smallest position, or -1; the words before `low` are known clear.
    int first()
    {
        while (low < words.size() && !words[low])
            low++;
        return low == words.size() ? -1 : (int)(low * 64 + __builtin_ctzll(words[low]));
    }
    // The largest position below the bound, or -1.
    int lastBefore(int bound) const
    {
        if (bound <= 0 || words.empty())
            return -1;
        long long last = std::min<long long>(bound - 1, (long long)words.size() * 64 - 1);
        size_t w = (size_t)(last >> 6);
        int top = (int)(last & 63);
        uint64_t word = words[w] & (top == 63 ? ~0ull : (1ull << (top + 1)) - 1);
        for (;;) {
            if (word)
                return (int)(w * 64 + 63 - __builtin_clzll(word));
            if (!w)
                return -1;
            word = words[--w];
        }
    }

private:
    std::vector<uint64_t> words;
    size_t low = 0;
};

// The listed blocks that name each block in their dominance frontier or
// immediate pointers, by list position, gathered at the first fold. The
// sweeps keep the block list as it is, and a fold only takes a block out of
// frontiers and immediate pointers: the blocks gathered for a block are all
// that can still hold it, where a fold would otherwise look at every block of
// a procedure with thousands.
class FrontierHolders {
public:
    // `listedAt` is the fold's map from listed block to list position.
    FrontierHolders(const BlockList &list,
                    const std::unordered_map<const BasicBlock *, int> &listedAt)
        : blocks(list), listed(listedAt)
    {
    }

    void forget(BasicBlock *block, bool &isListed)
    {
        if (!built)
            build();
        isListed = listed.count(block) != 0;
        auto found = holders.find(block);
        if (found == holders.end())
            return;
        for (int i : found->second)
            blocks.data()[i]->forgetInFrontier(block);
    }

private:
    void build()
    {
        built = true;
        auto add = [&](const BasicBlock *named, int i) {
            if (!named)
                return;
            std::vector<int> &list = holders[named];
            // A block naming another twice is one holder of it.
            if (list.empty() || list.back() != i)
                list.push_back(i);
        };
        for (int i = 0; i < blocks.count(); i++) {
            BasicBlock *b = blocks.data()[i];
            if (!b)
                continue;
            for (int k = 0; k < b->dominanceFrontier.count(); k++)
                add(b->dominanceFrontier.data()[k], i);
            add(b->immediateDominator, i);
            add(b->immediatePostDominator, i);
        }
    }

    const BlockList &blocks;
    const std::unordered_map<const BasicBlock *, int> &listed;
    bool built = false;
    std::unordered_map<const BasicBlock *, std::vector<int>> holders;
};

// Below this many blocks a fold looks at every block: gathering the holders
// would cost more than the few folds of a short list.
enum { IndexedFoldBlocks = 64 };

FrontierHolders *foldFrontiers;

class FoldWork {
public:
    explicit FoldWork(const BlockList &list)
        : blocks(list), frontiers(list, position),
          pending{PendingSet(list.count()), PendingSet(list.count()), PendingSet(list.count()),
                  PendingSet(list.count()), PendingSet(list.count())}
    {
        for (int i = 0; i < blocks.count(); i++) {
            if (!blocks.data()[i])
                continue;
            position.emplace(blocks.data()[i], i);
            for (PendingSet &p : pending)
                p.insert(i);
        }
        foldTouched = &touched;
        if (blocks.count() >= IndexedFoldBlocks)
            foldFrontiers = &frontiers;
    }
    ~FoldWork()
    {
        foldTouched = nullptr;
        foldFrontiers = nullptr;
    }
    FoldWork(const FoldWork &) = delete;
    FoldWork &operator=(const FoldWork &) = delete;

    BasicBlock *at(int i) const { return blocks.data()[i]; }
    // The last pending position before the given one, or -1.
    int lastBefore(FoldPattern pattern, int bound) const
    {
        return pending[pattern].lastBefore(bound);
    }
    int firstPending(FoldPattern pattern) { return pending[pattern].first(); }
    // After the pattern looked at a block: a "no" stands until something
    // around the block changes, unless it rests on blocks that are no
    // neighbours; a fold makes every block it touched or borders pending.
    void settle(FoldPattern pattern, int i, bool folded, bool answerStands = true)
    {
        if (!folded) {
            if (answerStands)
                pending[pattern].erase(i);
            touched.clear();
            return;
        }
        for (size_t k = 0; k < touched.size(); k++) {
            BasicBlock *b = touched[k];
            makePending(b);
            for (int n = 0; n < b->predecessors.count(); n++)
                makePending(b->predecessors.data()[n]);
            for (int n = 0; n < b->successors.count(); n++)
                makePending(b->successors.data()[n]);
        }
        touched.clear();
    }

private:
    void makePending(const BasicBlock *block)
    {
        auto found = position.find(block);
        if (found == position.end())
            return;
        for (PendingSet &p : pending)
            p.insert(found->second);
    }

    const BlockList &blocks;
    std::unordered_map<const BasicBlock *, int> position;
    FrontierHolders frontiers;
    PendingSet pending[FoldPatterns];
    std::vector<BasicBlock *> touched;
};

// Whether the targets of the gotos of the block's last if are the block
// or its successors, which if-then reads besides the block itself.
bool ifTargetsAreNeighbours(const Proc *proc, const BasicBlock *b)
{
    Stmt *last = lastStatement(b);
    if (!last || last->kind != StmtIf)
        return true;
    BasicBlock *targets[2] = {proc->trueTarget(last), proc->falseTarget(last)};
    for (BasicBlock *t : targets)
        if (t && t != b && b->successors.indexOf(t) < 0)
            return false;
    return true;
}

} // namespace

bool forgetInFoldFrontiers(BasicBlock *block, bool &listed)
{
    if (!foldFrontiers)
        return false;
    foldFrontiers->forget(block, listed);
    return true;
}

void emptyFoldedBlock(BasicBlock *block)
{
    block->statements.clear();
    for (int i = 0; i < block->instructions.count(); i++)
        delete block->instructions.data()[i];
    block->instructions.clear();
}

bool Proc::tryIfAndOr(BasicBlock *b)
{
    if (!twoWayIf(b))
        return false;
    Stmt *p = lastStatement(b);
    BasicBlock *c = b->successors.data()[1];
    if (c == b || c == entryBlock || c->predecessors.count() != 1 || c->successors.count() != 2)
        return false;
    Stmt *q = c->firstStatement();
    if (!q || q != lastStatement(c) || q->kind != StmtIf)
        return false;
    if (!isGoto(firstRealOf(p->body)) || !isGoto(firstRealOf(p->elseBody)) ||
        !isGoto(firstRealOf(q->body)) || !isGoto(firstRealOf(q->elseBody)))
        return false;
    if (!p->expr || !p->expr->root || !q->expr || !q->expr->root)
        return false;
    BasicBlock *x = b->successors.data()[0];
    ExprNode *second = q->expr->root;
    StmtList *taken;
    if (c->successors.data()[1] == x) {
        touchAround(b);
        touchAround(c);
        // if (c1) goto X; if (c2) goto Y; else goto X: X when c1 || !c2.
        negateCondition(second);
        taken = q->body;
    } else if (c->successors.data()[0] == x) {
        touchAround(b);
        touchAround(c);
        taken = q->elseBody;
    } else {
        return false;
    }
    ExprNode *either = newNode(OpLogicalOr);
    either->left = p->expr->root;
    either->right = second;
    p->expr->root = either;
    Stmt *last = lastOf(p->elseBody);
    if (last && last->jumpsTo(c))
        dropLast(p->elseBody);
    if (lastOf(taken))
        p->elseBody->items.append(lastOf(taken));

    for (int i = 0; i < c->successors.count(); i++) {
        BasicBlock *s = c->successors.data()[i];
        removeFrom(s->predecessors, c);
        addOnce(s->predecessors, b);
    }
    for (int i = 0; i < c->successors.count(); i++)
        addOnce(b->successors, c->successors.data()[i]);
    unlinkFoldedBlock(c);
    emptyFoldedBlock(c);
    return true;
}

bool Proc::tryIfElse(BasicBlock *b)
{
    if (!twoWayIf(b))
        return false;
    Stmt *p = lastStatement(b);
    BasicBlock *t = b->successors.data()[0];
    BasicBlock *f = b->successors.data()[1];
    if (trueTarget(p) != t || falseTarget(p) != f) {
        reportError("Bad successor");
        return false;
    }
    // The entry block is entered from outside as well: it is never folded.
    if (t->successors.count() != 1 || f->successors.count() != 1 || t == entryBlock ||
        f == entryBlock)
        return false;
    BasicBlock *join = t->successors.data()[0];
    if (f->successors.data()[0] != join || join == b)
        return false;
    if (t->predecessors.count() != 1 || t->predecessors.data()[0] != b ||
        f->predecessors.count() != 1 || f->predecessors.data()[0] != b)
        return false;
    ensureLists(this, p);
    if (!p->body->items.count() || !p->elseBody->items.count())
        return false;

    touchAround(b);
    touchAround(t);
    touchAround(f);
    bool thenDropped = false;
    if (lastOf(p->body)->jumpsTo(t)) {
        dropLast(p->body);
        thenDropped = true;
    }
    Stmt *elseGoto = lastOf(p->elseBody);
    if (elseGoto->jumpsTo(f)) {
        dropLast(p->elseBody);
        if (thenDropped) {
            // The goto becomes the jump to the join after the if.
            elseGoto->expr->root->value = join->number;
            b->statements.append(elseGoto);
        }
    }
    t->removeGotoTo(join);
    t->appendStatements(*p->body);
    f->removeGotoTo(join);
    f->appendStatements(*p->elseBody);
    unlinkFoldedBlock(t);
    unlinkFoldedBlock(f);
    emptyFoldedBlock(t);
    emptyFoldedBlock(f);
    addOnce(b->successors, join);
    addOnce(join->predecessors, b);
    return true;
}

bool Proc::tryIfThen(BasicBlock *b)
{
    if (!twoWayIf(b))
        return false;
    Stmt *p = lastStatement(b);
    ensureLists(this, p);
    if (!p->body->items.count())
        return false;
    BasicBlock *t = trueTarget(p);
    BasicBlock *f = falseTarget(p);
    if (!t || !f)
        return false;
    if (f->successors.count() == 1 && f->predecessors.count() == 1 && f != entryBlock) {
        // if (c) goto T; else F; F falls into T: if (!c) { F } goto T.
        int index;
        Stmt *s = p->body->firstReal(index);
        if (f == b || f->successors.data()[0] != t || !s || !s->jumpsTo(t))
            return false;
        touchAround(b);
        touchAround(f);
        touchAround(t);
        p->body->items.erase(index);
        b->statements.append(s);
        f->removeGotoTo(t);
        f->appendStatements(*p->body);
        if (p->expr && p->expr->root)
            negateCondition(p->expr->root);
        p->elseBody->items.clear();
        unlinkFoldedBlock(f);
        emptyFoldedBlock(f);
        // B's way to T is now the goto after the if.
        addOnce(b->successors, t);
        addOnce(t->predecessors, b);
        return true;
    }
    if (t != b && t != entryBlock && t->successors.count() == 1 && t->successors.data()[0] == f &&
        t->predecessors.count() == 1) {
        touchAround(b);
        touchAround(t);
        touchAround(f);
        Stmt *last = lastOf(p->elseBody);
        if (last && last->jumpsTo(f)) {
            dropLast(p->elseBody);
            b->statements.append(last);
        }
        last = lastOf(p->body);
        if (last && last->jumpsTo(t))
            dropLast(p->body);
        t->removeGotoTo(f);
        t->appendStatements(*p->body);
        unlinkFoldedBlock(t);
        emptyFoldedBlock(t);
        addOnce(b->successors, f);
        addOnce(f->predecessors, b);
        return true;
    }
    return false;
}

bool Proc::mergeWithSuccessor(BasicBlock *b)
{
    if (b->successors.count() != 1)
        return false;
    BasicBlock *s = b->successors.data()[0];
    if (s == b || s->predecessors.count() != 1 || s == entryBlock)
        return false;
    touchAround(b);
    touchAround(s);
    b->removeGotoTo(s);
    moveAll(s->statements, b->statements);
    removeFrom(b->successors, s);
    for (int k = 0; k < s->successors.count(); k++) {
        BasicBlock *t = s->successors.data()[k];
        removeFrom(t->predecessors, s);
        addOnce(t->predecessors, b);
        addOnce(b->successors, t);
    }
    unlinkFoldedBlock(s);
    emptyFoldedBlock(s);
    if (s == postDominatorRoot)
        postDominatorRoot = b;
    return true;
}

bool Proc::mergeIntoBranch(BasicBlock *b)
{
    if (b->predecessors.count() != 1 || b->successors.count() > 1 || b == entryBlock)
        return false;
    BasicBlock *pred = b->predecessors.data()[0];
    Stmt *p = lastStatement(pred);
    if (pred == b || !p || p->kind != StmtIf)
        return false;
    Stmt *viaThen = p->body ? p->body->lastReal() : nullptr;
    Stmt *viaElse = p->elseBody ? p->elseBody->lastReal() : nullptr;
    StmtList *into;
    if (viaThen && viaThen->jumpsTo(b)) {
        touchAround(b);
        touchAround(pred);
        p->body->items.erase(p->body->items.indexOf(viaThen));
        into = p->body;
    } else if (viaElse && viaElse->jumpsTo(b)) {
        touchAround(b);
        touchAround(pred);
        // Only a goto that does name B is P's way there.
        p->elseBody->items.erase(p->elseBody->items.indexOf(viaElse));
        into = p->elseBody;
    } else {
        return false;
    }
    b->appendStatements(*into);
    if (b->successors.count()) {
        BasicBlock *t = b->successors.data()[0];
        addOnce(pred->successors, t);
        addOnce(t->predecessors, pred);
        removeFrom(t->predecessors, b);
    }
    removeFrom(pred->successors, b);
    unlinkFoldedBlock(b);
    emptyFoldedBlock(b);
    if (b == postDominatorRoot)
        postDominatorRoot = pred;

    Stmt *a = p->body ? p->body->lastReal() : nullptr;
    Stmt *e = p->elseBody ? p->elseBody->lastReal() : nullptr;
    if (isGoto(a) && isGoto(e) && a->expr && e->expr &&
        Statement::labelId(a->expr) == Statement::labelId(e->expr)) {
        BasicBlock *join = blockByNumber(Statement::labelId(a->expr));
        p->body->items.erase(p->body->items.indexOf(a));
        p->elseBody->items.erase(p->elseBody->items.indexOf(e));
        if (join)
            removeFrom(pred->successors, join);
        pred->statements.append(a);
        // The goto after the if is P's one way to J now.
        if (join) {
            addOnce(pred->successors, join);
            addOnce(join->predecessors, pred);
            touch(join);
        }
    }
    return true;
}

bool Proc::tryWhileLoop(BasicBlock *b)
{
    Loop *loop = b->innermostLoop();
    if (!loop || b->successors.count() != 2)
        return false;
    Stmt *r = b->firstStatement();
    if (!r || r->kind != StmtIf)
        return false;
    ensureLists(this, r);
    if (loop->body.count() == 1 && b->successors.data()[0] == b) {
        Stmt *s = r->body->lastReal();
        if (!s || !s->jumpsTo(b))
            return false;
        if (r->elseBody->items.count()) {
            Stmt *out = firstRealOf(r->elseBody);
            if (!out || !out->jumpsTo(b->successors.data()[1]))
                return false;
            r->elseBody->items.clear();
        }
        r->kind = StmtWhile;
        r->body->items.erase(r->body->items.indexOf(s));
        removeFrom(b->successors, b);
        removeFrom(b->predecessors, b);
        b->removeLoop(loop);
        return true;
    }
    if (loop->body.count() != 2 || r != lastStatement(b))
        return false;
    BasicBlock *e = nullptr, *d = nullptr;
    for (int i = 0; i < 2; i++) {
        BasicBlock *s = b->successors.data()[i];
        if (loop->contains(s))
            d = s;
        else
            e = s;
    }
    if (!e || !d || d->predecessors.count() != 1 || d->predecessors.data()[0] != b ||
        d->successors.count() != 1 || d->successors.data()[0] != b)
        return false;
    Stmt *toExit = firstRealOf(r->body);
    Stmt *toBody = firstRealOf(r->elseBody);
    if (!toExit || !toExit->jumpsTo(e) || !toBody || !toBody->jumpsTo(d) ||
        !lastStatement(d) || !lastStatement(d)->jumpsTo(b))
        return false;
    r->body->items.clear();
    r->elseBody->items.clear();
    d->removeGotoTo(b);
    r->kind = StmtWhile;
    if (r->expr && r->expr->root)
        negateCondition(r->expr->root);
    d->appendStatements(*r->body);
    d->unlink();
    b->removeLoop(loop);
    return true;
}

bool Proc::tryDoWhileLoop(BasicBlock *b)
{
    Loop *loop = b->innermostLoop();
    if (!loop || loop->header != b || loop->body.count() != 1)
        return false;
    Stmt *condition = nullptr;
    bool negate = false;
    if (b->successors.count() == 1 && b->successors.data()[0] == b) {
        b->removeGotoTo(b);
    } else if (twoWayIf(b) && lastStatement(b)->body && lastStatement(b)->elseBody) {
        Stmt *r = lastStatement(b);
        BasicBlock *other = b->successors.data()[0] == b ? b->successors.data()[1]
                                                         : b->successors.data()[0];
        Stmt *a = firstRealOf(r->body);
        Stmt *e = firstRealOf(r->elseBody);
        if (a && a->jumpsTo(b) && e && e->jumpsTo(other))
            negate = false;
        else if (a && a->jumpsTo(other) && e && e->jumpsTo(b))
            negate = true;
        else
            return false;
        condition = r;
    } else {
        return false;
    }
    Stmt *loopStmt = newStmt(StmtDoWhile);
    loopStmt->body = newBranch(loopStmt);
    if (condition) {
        loopStmt->expr = condition->expr;
        if (negate && loopStmt->expr && loopStmt->expr->root)
            negateCondition(loopStmt->expr->root);
        condition->kind = StmtExpr;
        condition->expr = nullptr;
        condition->body = condition->elseBody = nullptr;
    } else {
        ExprNode *one = newNode(OpConst);
        one->value = 1;
        loopStmt->expr = newExpr(one);
    }
    // A leading label stays in front of the loop.
    int start = 0;
    if (b->statements.count() && b->statements.data()[0]->kind == StmtLabel)
        start = 1;
    for (int i = start; i < b->statements.count(); i++)
        loopStmt->body->items.append(b->statements.data()[i]);
    while (b->statements.count() > start)
        b->statements.erase(b->statements.count() - 1);
    b->statements.append(loopStmt);
    removeFrom(b->successors, b);
    removeFrom(b->predecessors, b);
    b->removeLoop(loop);
    return true;
}

void Proc::structureStatements()
{
    if (!blocks.count())
        return;
    structResult.clear();
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            blocks.data()[i]->visited = 0;
    postDominatorRoot = exitBlock;
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            blocksByNumber[blocks.data()[i]->number] = blocks.data()[i];

    // Every fold removes a block from the graph, so the sweeps end. The
    // folds leave the dominance lists stale: the analysis below runs afresh.
    // A sweep looks at the blocks from the last to the first; after each
    // fold the first possible merge follows.
    FoldWork work(blocks);
    auto mergeOnce = [&]() {
        for (int i; (i = work.firstPending(FoldIntoSuccessor)) >= 0;) {
            bool merged = mergeWithSuccessor(work.at(i));
            work.settle(FoldIntoSuccessor, i, merged);
            if (merged)
                return;
        }
        for (int i; (i = work.firstPending(FoldIntoBranch)) >= 0;) {
            bool merged = mergeIntoBranch(work.at(i));
            work.settle(FoldIntoBranch, i, merged);
            if (merged)
                return;
        }
    };
    for (;;) {
        bool changed = false;
        for (int i = work.lastBefore(FoldAndOr, INT_MAX); i >= 0; i = work.lastBefore(FoldAndOr, i)) {
            bool folded = tryIfAndOr(work.at(i));
            work.settle(FoldAndOr, i, folded);
            if (folded) {
                changed = true;
                mergeOnce();
                traceStructuringStep("===== Structure Statements (if-and-or) =====\n");
            }
        }
        for (int i = work.lastBefore(FoldIfElse, INT_MAX); i >= 0; i = work.lastBefore(FoldIfElse, i)) {
            bool folded = tryIfElse(work.at(i));
            work.settle(FoldIfElse, i, folded);
            if (folded) {
                changed = true;
                mergeOnce();
                traceStructuringStep("===== Structure Statements (if-else) =====\n");
                break;
            }
        }
        bool ifThen = false;
        for (int i = work.lastBefore(FoldIfThen, INT_MAX); i >= 0; i = work.lastBefore(FoldIfThen, i)) {
            BasicBlock *b = work.at(i);
            bool folded = tryIfThen(b);
            work.settle(FoldIfThen, i, folded, ifTargetsAreNeighbours(this, b));
            if (folded) {
                mergeOnce();
                traceStructuringStep("===== Structure Statements (if-then) =====\n");
                ifThen = true;
                break;
            }
        }
        if (!ifThen && !changed)
            break;
    }

    if (!dominators)
        dominators = new DominatorAnalysis;
    // The folded blocks are still listed, bare of edges.
    dominators->runAfterFolds(blocks, postDominatorRoot);
    forgetUnreachedLoops(blocks, entryBlock ? entryBlock : blocks.data()[0]);
    if (isTracing()) {
        String text("=====================================\nCFG Before Scope Structuring\n");
        for (int i = 0; i < blocks.count(); i++) {
            BasicBlock *b = blocks.data()[i];
            if (!b)
                continue;
            String address;
            if (b->walkerBlock)
                formatAddress(b->walkerBlock->start, address);
            char line[64];
            snprintf(line, sizeof line, "Block %d : ", b->number);
            text << line << address.c_str() << "\n";
            b->dump(text);
        }
        trace(text.c_str());
    }

    BasicBlock *entry = entryBlock ? entryBlock : blocks.data()[0];
    StructRecord *start = pushStructNode();
    start->block = entry;
    start->out = &structResult;
    structWorkStack.append(start);
    structureScopes();
    structWorkStack.release();

    entry->statements.clear();
    blocksByNumber.clear();
    blocks.clear();
    blocks.append(entry);
    for (int i = 0; i < structResult.count(); i++)
        entry->statements.append(structResult.data()[i]);
    releaseStructRecords();

    if (!optBlockDump) {
        traceStructuringStep("===== Before simplify statements =====\n");
        simplifyStatements(blocks);
    }
}
