#include "engine/NarrowRegisters.h"

#include <cstdint>
#include <vector>

#include "core/database/Location.h"
#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"

namespace {

// Trees shared along many paths are not walked past this many nodes, nor
// the whole procedure past the second bound: the register then counts as
// read whole, so that a huge procedure costs no more than a walk or two.
enum { MaxNodesPerStatement = 4096, MaxNodesPerProcedure = 1 << 21, MaxRegisters = 32 };

bool names(const ExprNode *node, const Location *where)
{
    return node && isRegOrTempNode(node) && Location::equals(node->location, where);
}

// The part "x & mask" of a value "(x & mask) | y": bits that come from
// elsewhere than y. With `where`, only a part that keeps the register's own
// bits ("where & mask").
ExprNode *maskedPart(const ExprNode *value, const Location *where)
{
    if (!value || value->op != OpOr || value->size > 4)
        return nullptr;
    for (ExprNode *part : {value->left, value->right})
        if (part && part != value && part->op == OpAnd && isConstNode(part->right) && part->left &&
            (!where || names(part->left, where)))
            return part;
    return nullptr;
}

ExprNode *otherPart(const ExprNode *value, const ExprNode *part)
{
    return part == value->left ? value->right : value->left;
}

ExprNode *rootOf(const Stmt *s) { return s && s->expr ? s->expr->root : nullptr; }

struct Demand {
    const Location *where;
    uint32_t bits;
    int budget;   // left for the statement
    int total;    // left for the procedure
};

// Adds the register's bits that the tree reads; false when a read takes
// them all (or the walk ran out of budget).
bool addReads(Demand &d, const ExprNode *node)
{
    if (!node)
        return true;
    if (--d.budget < 0 || --d.total < 0 || names(node, d.where))
        return false;
    // A call may take its arguments in registers it does not list yet,
    // and an instruction left as text reads what it reads.
    if ((node->op == OpCall && d.where->kind == LocRegister) || node->op == OpAsm)
        return false;
    if (((node->op == OpShl && node->size <= 4) || node->op == OpAnd) && names(node->left, d.where) &&
        isConstNode(node->right)) {
        uint64_t c = (uint64_t)constValue(node->right);
        d.bits |= node->op == OpAnd ? (uint32_t)c : c < 32 ? 0xffffffffu >> c : 0;
        return true;
    }
    return (node->left == node || addReads(d, node->left)) &&
           (node->right == node || addReads(d, node->right));
}

// The reads of a statement; an assignment's kept bits of its own target
// only feed those same bits and are no read of their own.
bool addStatementReads(Demand &d, const ExprNode *root)
{
    d.budget = MaxNodesPerStatement;
    if (root->op != OpAssign)
        return addReads(d, root);
    bool own = names(root->left, d.where);
    if (!own && !addReads(d, root->left))
        return false;
    const ExprNode *kept = own ? maskedPart(root->right, d.where) : nullptr;
    return addReads(d, kept ? otherPart(root->right, kept) : root->right);
}

template <class Visit> void eachRoot(Proc *proc, Visit visit)
{
    for (int b = 0; b < proc->blocks.count(); b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int k = 0; block && k < block->statements.count(); k++)
            if (ExprNode *root = rootOf(block->statements.data()[k]))
                visit(root);
    }
}

} // namespace

void dropUnreadHighParts(Proc *proc)
{
    std::vector<const Location *> candidates;
    eachRoot(proc, [&](ExprNode *root) {
        if (root->op != OpAssign || !isRegOrTempNode(root->left) || !maskedPart(root->right, nullptr) ||
            candidates.size() >= MaxRegisters)
            return;
        for (const Location *known : candidates)
            if (Location::equals(known, root->left->location))
                return;
        candidates.push_back(root->left->location);
    });
    int total = MaxNodesPerProcedure;
    for (const Location *where : candidates) {
        Demand d{where, 0, 0, total};
        bool whole = false;
        eachRoot(proc, [&](ExprNode *root) { whole = whole || !addStatementReads(d, root); });
        total = d.total;
        if (whole)
            continue;
        eachRoot(proc, [&](ExprNode *root) {
            ExprNode *kept = root->op == OpAssign && names(root->left, where)
                                 ? maskedPart(root->right, nullptr)
                                 : nullptr;
            if (kept && !((uint32_t)constValue(kept->right) & d.bits))
                root->right = otherPart(root->right, kept);
        });
    }
}
