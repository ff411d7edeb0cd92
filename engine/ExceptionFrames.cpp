// The exception registration of Microsoft-compiled functions. Frame slots
// are named by their offset from the canonical frame address (the stack
// pointer before the call): the saved frame pointer is at -4, so [ebp-N]
// is at -4-N.
#include "engine/ExceptionFrames.h"

#include <vector>

#include "core/database/Function.h"
#include "engine/ExprNode.h"
#include "engine/Statement.h"

namespace {

enum {
    StateSlot = -8,           // [ebp-4]: the try level
    SavedStackSlot = -28,     // [ebp-24]: esp after the prologue, with a scope table
    MaxStatements = 8
};

ExprNode *rootOf(const Stmt *s)
{
    return s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
}

// The memory the node reads or writes: the operand of a dereference.
ExprNode *derefTarget(ExprNode *node)
{
    node = skipCasts(node);
    return node && node->op == OpDeref ? skipCasts(node->left) : nullptr;
}

// *__fs: the head of the thread's handler list.
bool isHandlerListHead(ExprNode *node)
{
    ExprNode *address = derefTarget(node);
    return address && isLocationOp(address->op) && address->location &&
           address->location->kind == LocExpression && address->location->name.equals("__fs");
}

// The frame slot the node names (*&variable or the variable itself).
bool frameSlot(ExprNode *node, int64_t &offset)
{
    ExprNode *address = derefTarget(node);
    if (address && address->op == OpAddrOf)
        node = skipCasts(address->left);
    else
        node = skipCasts(node);
    if (!node || node->op != OpSymbol || !node->symbol || node->symbol->kind != SymVariable)
        return false;
    Location *where = firstLocationOf(static_cast<Variable *>(node->symbol));
    if (!where || where->kind != LocFrameBase)
        return false;
    offset = where->value;
    return true;
}

bool isFrameSlot(ExprNode *node, int64_t offset)
{
    int64_t at;
    return frameSlot(node, at) && at == offset;
}

bool isPushOfConstant(ExprNode *r)
{
    return r && r->op == OpPush && isConstNode(skipCasts(r->left));
}

// The real statements of the block from its start, at most `limit`.
int realStatements(BasicBlock *block, int *indices, int limit)
{
    int n = 0;
    for (int i = 0; i < block->statements.count() && n < limit; i++) {
        Stmt *s = block->statements.data()[i];
        if (s && s->isReal())
            indices[n++] = i;
    }
    return n;
}

// Matches the registration from the block's first real statement: the
// indices of its statements go into `found`; answers their count and the
// number of words pushed before the old list head (2 or 3), 0 when the
// block does not start with one.
int matchRegistration(BasicBlock *block, int *found, int &words)
{
    int at[MaxStatements];
    int n = realStatements(block, at, MaxStatements);
    auto root = [&](int k) { return k < n ? rootOf(block->statements.data()[at[k]]) : nullptr; };
    words = 0;
    while (words < 3 && isPushOfConstant(root(words)))
        words++;
    if (words < 2)
        return 0;
    int k = words;
    ExprNode *r = root(k);
    if (r && r->op == OpAssign && isRegisterNode(r->left) && isHandlerListHead(r->right)) {
        ExprNode *push = root(k + 1);
        if (!push || push->op != OpPush || registerOfNode(skipCasts(push->left)) != registerOfNode(r->left))
            return 0;
        k += 2;
    } else if (r && r->op == OpPush && isHandlerListHead(r->left)) {
        k++;
    } else {
        return 0;
    }
    r = root(k);
    if (!r || r->op != OpAssign || !isHandlerListHead(r->left) || !isStackPointerNode(skipCasts(r->right)))
        return 0;
    for (int i = 0; i <= k; i++)
        found[i] = at[i];
    return k + 1;
}

// What the function body does with the registration once it is made: the
// list head put back (with the load of the saved one just before it), the
// try level set and the stack pointer kept for the handler.
bool isRegistrationUse(BasicBlock *block, int index, int64_t nextSlot, bool scoped)
{
    ExprNode *r = rootOf(block->statements.data()[index]);
    if (!r || r->op != OpAssign)
        return false;
    if (isHandlerListHead(r->left))
        return true;
    if (isFrameSlot(r->left, StateSlot) && isConstNode(skipCasts(r->right)))
        return true;
    if (scoped && isFrameSlot(r->left, SavedStackSlot) && isStackPointerNode(skipCasts(r->right)))
        return true;
    // The load of the saved list head into the register stored next.
    if (!isRegisterNode(r->left) || !isFrameSlot(r->right, nextSlot))
        return false;
    for (int i = index + 1; i < block->statements.count(); i++) {
        Stmt *s = block->statements.data()[i];
        if (!s || !s->isReal())
            continue;
        ExprNode *next = rootOf(s);
        return next && next->op == OpAssign && isHandlerListHead(next->left) &&
               registerOfNode(skipCasts(next->right)) == registerOfNode(r->left);
    }
    return false;
}

} // namespace

int32_t removeExceptionRegistration(Proc *proc, BasicBlock *prologue)
{
    int found[MaxStatements];
    int words = 0;
    int count = matchRegistration(prologue, found, words);
    if (!count)
        return 0;
    for (int i = count; i-- > 0;)
        removeStatementAt(prologue->statements, found[i]);
    // The old list head is pushed below the words: [ebp-4*(words+1)].
    int64_t nextSlot = -4 - 4 * (int64_t)(words + 1);
    bool scoped = words == 3;
    for (int b = 0; b < proc->blocks.count(); b++) {
        BasicBlock *block = proc->blocks.data()[b];
        if (!block)
            continue;
        // Marked first, removed after: the load of the saved head is known
        // by the store that follows it.
        PtrArray<Stmt> &list = block->statements;
        std::vector<int> uses;
        for (int i = 0; i < list.count(); i++)
            if (isRegistrationUse(block, i, nextSlot, scoped))
                uses.push_back(i);
        for (size_t i = uses.size(); i-- > 0;)
            removeStatementAt(list, uses[i]);
    }
    return 4 * (words + 1);
}
