// If statements from the ends of the blocks, and the branch helpers the
// statement structuring uses on them: branch targets, inverting an if,
// unlinking a block, checked block and statement access, numbered trace
// steps.
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "engine/BasicBlock.h"
#include "engine/CodeWalker.h"
#include "engine/ExprNode.h"
#include "engine/IndirectJump.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/Structurer.h"

namespace {

// An expression statement whose root has that operation.
bool isExprWithRoot(const Stmt *s, int op)
{
    return s && s->kind == StmtExpr && s->expr && s->expr->root && s->expr->root->op == op;
}

// A difference compared with 0 becomes a comparison of the two values; a
// relation compared with 0 becomes the relation (negated for "== 0").
ExprNode *simplifyBranchCondition(ExprNode *c, PoolAllocator *pool)
{
    if (!c)
        return c;
    c = foldFlagsRelation(c, pool);
    if ((c->op == OpEq || c->op == OpNe) && isConstNode(c->right) && constValue(c->right) == 0 &&
        c->left) {
        ExprNode *x = c->left;
        // The carry register a comparison clears, or'ed into its "below".
        if (x->op == OpOr && isConstNode(x->left) && constValue(x->left) == 0 && x->right)
            x = c->left = x->right;
        if (x->op == OpSub) {
            // A relation less 0 compared with 0 ("beqz" of a set-less
            // result) is the relation itself.
            x->op = c->op;
            return isRelationOp(x->left ? x->left->op : -1) ? simplifyBranchCondition(x, pool) : x;
        }
        if (x->op == OpGt || x->op == OpLt || x->op == OpGe || x->op == OpLe) {
            if (c->op == OpEq)
                negateCondition(x);
            // The relation on the flags becomes the comparison's now, as a
            // jump that tests the flags themselves has it.
            x = foldFlagsRelation(x, pool);
            unbiasUnsignedRelation(x, pool);
            return x;
        }
    }
    unbiasUnsignedRelation(c, pool);
    return c;
}

// The goto's block number, -1 for a target that names no block.
int chainTargetBlock(const ExprNode *node)
{
    return node->op == OpLabel ? (int)node->value : -1;
}

int successorNumber(const BasicBlock *block, int index)
{
    return block->successors.data()[index]->number;
}

} // namespace

void Proc::addBlockLabel(BasicBlock *block)
{
    PtrArray<Stmt> &list = block->statements;
    Stmt *first = list.count() > 0 ? list.data()[0] : nullptr;
    if (first && first->kind == StmtLabel)
        return;
    Stmt *label = newStmt(StmtLabel);
    ExprNode *node = newNode(OpLabel);
    node->value = block->number;
    label->expr = newExpr(node);
    if (first)
        label->address = first->address;
    list.append(label);
    Stmt **items = list.data();
    for (int i = list.count() - 1; i > 0; i--)
        items[i] = items[i - 1];
    items[0] = label;
}

void Proc::endBlockWithGoto(BasicBlock *block)
{
    PtrArray<Stmt> &list = block->statements;
    Stmt *last = list.data()[list.count() - 1];
    if (last->kind == StmtGoto)
        return;
    if (isExprWithRoot(last, OpGoto)) {
        ExprNode *target = last->expr->root->left;
        if (target && target->op == OpDeref)
            return;
        Stmt *jump = newGoto(successorNumber(block, 0));
        jump->address = last->address;
        list.data()[list.count() - 1] = jump;
        return;
    }
    Stmt *jump = newGoto(successorNumber(block, 0));
    jump->address = last->address;
    list.append(jump);
}

namespace {

// A copy of the tree from the procedure's pool; locations are shared.
ExprNode *copyTree(Proc *proc, const ExprNode *node)
{
    if (!node)
        return nullptr;
    ExprNode *copy = proc->newNode(node->op);
    copy->size = node->size;
    copy->flags = node->flags;
    copy->type = node->type;
    copy->value = node->value;
    if (node->op == OpIfGoto)
        copy->target = copyTree(proc, node->target);
    copy->left = copyTree(proc, node->left);
    copy->right = node->right == node ? copy : copyTree(proc, node->right);
    return copy;
}

// The value a range check before the block compares with the last index
// of a table of `count` entries: what the switch selects on. Null when no
// predecessor ends with such a check; `outside` is where the check sends
// the values past the table.
const ExprNode *rangeCheckedValue(const BasicBlock *block, int count, const BasicBlock *&outside,
                                  bool &exhaustive)
{
    for (int i = 0; i < block->predecessors.count(); i++) {
        const BasicBlock *pred = block->predecessors.data()[i];
        int n = pred->statements.count();
        const Stmt *last = n ? pred->statements.data()[n - 1] : nullptr;
        const ExprNode *c = nullptr;
        if (last && last->kind == StmtIf && last->expr)
            c = last->expr->root;
        else if (isExprWithRoot(last, OpIfGoto))
            c = last->expr->root->right;
        if (c && isRelationOp(c->op) && c->left && c->left->op == OpCompare && isConstNode(c->right) &&
            constValue(c->right) == 0)
            c = c->left;
        // The bound may carry the compared value's width as a cast, and
        // may stand first ("5 < x", a constant loaded into the register
        // the comparison reads).
        const ExprNode *bound = c ? skipCasts(c->right) : nullptr;
        const ExprNode *value = c ? c->left : nullptr;
        int relation = c ? c->op : 0;
        if (c && isRelationOp(c->op) && !isConstNode(bound) && isConstNode(skipCasts(c->left))) {
            bound = skipCasts(c->left);
            value = c->right;
            relation = swappedRelation(relation);
        }
        if (!c || !(isRelationOp(c->op) || c->op == OpCompare) || !value || !isConstNode(bound) ||
            pred->successors.count() != 2)
            continue;
        int64_t limit = constValue(bound);
        if (limit != count - 1 && limit != count)
            continue;
        outside = pred->successors.data()[0] == block ? pred->successors.data()[1] : pred->successors.data()[0];
        // An unsigned check that lets only the table's indices through to
        // the jump (x < count, x <= count - 1) lets no other value reach it.
        int passing = relation;
        bool toJumpWhenTrue = pred->successors.data()[0] == block;
        if (!toJumpWhenTrue)
            passing = passing == OpGt ? OpLe : passing == OpGe ? OpLt : passing == OpLt ? OpGe : passing == OpLe ? OpGt : 0;
        exhaustive = c->value == CompareUnsigned &&
                     ((passing == OpLt && limit == count) || (passing == OpLe && limit == count - 1));
        return value;
    }
    return nullptr;
}

// The index of "index * size" (an entry's offset in a table; for 2 also
// "index + index"), or null.
const ExprNode *scaledIndex(const ExprNode *side)
{
    if (side && side->op == OpAdd && side->left && side->left != side && ExprNode::equals(side->left, side->right))
        return side->left;
    if (!side || !side->left || !isConstNode(side->right))
        return nullptr;
    int64_t factor = constValue(side->right);
    if ((side->op == OpMul && (factor == 2 || factor == 4 || factor == 8)) ||
        (side->op == OpShl && factor >= 1 && factor <= 3))
        return side->left;
    return nullptr;
}

// The table entry a relative jump adds to its table, "*(table + ...)", also
// when sign-extended by shifts or a mask ("(int)(entry << 16) >> 16"), or
// null.
const ExprNode *entryRead(ExprNode *node)
{
    const ExprNode *n = skipCasts(node);
    for (int depth = 0; n && depth < 4 && n->op != OpDeref; depth++) {
        if ((n->op != OpShl && n->op != OpAsr && n->op != OpShr && n->op != OpAnd) || !isConstNode(n->right))
            return nullptr;
        n = skipCasts(n->left);
    }
    return n && n->op == OpDeref ? n : nullptr;
}

// The index of a table read "*(table + index * size)" (casts aside; the
// entry's offset added to the table in the relative form), or null.
const ExprNode *tableIndex(const ExprNode *target)
{
    const ExprNode *n = skipCasts(const_cast<ExprNode *>(target));
    if (n && n->op == OpAdd) {
        // The relative form adds the table to the entry read.
        const ExprNode *l = entryRead(n->left), *r = entryRead(n->right);
        n = l ? l : r;
    }
    if (!n || n->op != OpDeref)
        return nullptr;
    const ExprNode *address = skipCasts(n->left);
    if (!address || address->op != OpAdd)
        return nullptr;
    const ExprNode *sides[] = {skipCasts(address->left), skipCasts(address->right)};
    for (const ExprNode *side : sides)
        if (const ExprNode *index = scaledIndex(side))
            return index;
    // A table addressed from a base register with the scaled index and the
    // table's offset summed apart ("got + (index * 4 - 0x34f94)").
    for (const ExprNode *side : sides) {
        while (side && (side->op == OpAdd || side->op == OpSub) && !isConstNode(side->left) &&
               isConstNode(skipCasts(side->right)))
            side = skipCasts(side->left);
        if (side != sides[0] && side != sides[1])
            if (const ExprNode *index = scaledIndex(side))
                return index;
    }
    return nullptr;
}

} // namespace

// The table entries of the jump, in index order: case i goes where entry i
// points. A table read before its size was known holds the targets only.
static bool tableEntries(BinaryFile *file, const IndirectJump *record, AddressArray &entries)
{
    if (!file || !record || record->table.value() == 0)
        return false;
    int limit = record->count > 0 ? record->count : 1024;
    for (int i = 0; i < limit; i++) {
        Address target;
        if (!readJumpTableEntry(file, record, i, target))
            break;
        bool known = false;
        for (int k = 0; k < record->targets.count() && !known; k++)
            known = record->targets.at(k).equals(target);
        if (!known)
            break;
        entries.append(target);
    }
    return entries.count() > 0;
}

void Proc::endBlockWithSwitch(BasicBlock *block, Stmt *last)
{
    if (!block->walkerBlock || !block->walkerBlock->branch)
        return;
    ExprNode *jump = last->expr->root;
    Stmt *sw = newStmt(StmtSwitch);
    sw->address = last->address;
    sw->expr = last->expr;
    sw->expr->root = jump->left;
    last->expr = nullptr;
    block->statements.append(sw);
    sw->body = newBranch(sw);

    AddrLocation *at = file ? file->symbols.indirectJumps.find(sw->address) : nullptr;
    const IndirectJump *record = at ? static_cast<const IndirectJump *>(at->value) : nullptr;
    AddressArray entries;
    if (tableEntries(file, record, entries)) {
        const BasicBlock *outside = nullptr;
        bool everyIndex = false;
        const ExprNode *selected = rangeCheckedValue(block, entries.count(), outside, everyIndex);
        if (!selected)
            selected = tableIndex(jump->left);
        if (selected)
            sw->expr->root = copyTree(this, selected);
        // Entries that lead where the range check sends the values past
        // the table are that value's default: one "default" case serves.
        bool anyDefault = false;
        for (int i = 0; i < entries.count(); i++) {
            BasicBlock *target = blockStartingAt(entries.at(i));
            if (!target) {
                everyIndex = false;
                continue;
            }
            if (target == outside) {
                anyDefault = true;
                continue;
            }
            sw->body->items.append(newCase(i, target->number));
        }
        if (anyDefault)
            sw->body->items.append(newCase(-1, outside->number));
        if (everyIndex && !anyDefault)
            sw->flags |= StmtExhaustive;
        return;
    }
    int position = 0;
    for (ExprNode *node = jump->right; node; node = node->right == node ? nullptr : node->right)
        sw->body->items.append(newCase(position++, chainTargetBlock(node)));
}

Stmt *Proc::newCase(int64_t value, int blockNumber)
{
    Stmt *cs = newStmt(StmtCase);
    if (value >= 0) {
        ExprNode *constant = newNode(OpConst);
        constant->value = value;
        cs->expr = newExpr(constant);
    }
    cs->body = newBranch(cs);
    cs->body->items.append(newGoto(blockNumber));
    return cs;
}

void Proc::endBlockWithIf(BasicBlock *block, Stmt *last)
{
    Statement *condition = last->expr;
    condition->root = simplifyBranchCondition(condition->root->right, condition->nodePool);
    Stmt *ifs = newStmt(StmtIf);
    ifs->address = last->address;
    ifs->expr = condition;
    ifs->body = newBranch(ifs);
    ifs->body->items.append(newGoto(successorNumber(block, 0)));
    ifs->elseBody = newBranch(ifs);
    ifs->elseBody->items.append(newGoto(successorNumber(block, 1)));
    block->statements.data()[block->statements.count() - 1] = ifs;
}

// A jump whose table could not be read keeps its record and its goto; a
// comment before the goto tells the reader why it has no targets.
void Proc::noteUnreadTable(BasicBlock *block, Stmt *last)
{
    if (!isExprWithRoot(last, OpGoto) || !file || !file->symbols.indirectJumps.find(last->address))
        return;
    static const char text[] = "Jump table not read: the targets of this jump are unknown.";
    Stmt *note = newStmt(StmtComment);
    note->address = last->address;
    note->initExpr = reinterpret_cast<Statement *>(const_cast<char *>(text));
    PtrArray<Stmt> &list = block->statements;
    list.append(note);
    Stmt **items = list.data();
    int at = list.count() - 1;
    items[at] = items[at - 1];
    items[at - 1] = note;
}

namespace {

bool isTemporaryNode(const ExprNode *node, int64_t number)
{
    return node && (node->op == OpLoc || node->op == OpParamLoc) && node->location &&
           node->location->kind == LocTemporary && (number < 0 || node->location->value == number);
}

void collectTemporaries(const ExprNode *tree, std::vector<int64_t> &found)
{
    if (!tree)
        return;
    if (isTemporaryNode(tree, -1))
        found.push_back(tree->location->value);
    if (tree->left != tree)
        collectTemporaries(tree->left, found);
    if (tree->right != tree)
        collectTemporaries(tree->right, found);
}

// The temporary a variable stands for, or null.
const Location *variableTemporary(const ExprNode *node)
{
    if (node->op != OpSymbol || !node->symbol || node->symbol->kind != SymVariable)
        return nullptr;
    Variable *variable = static_cast<Variable *>(node->symbol);
    const Location *where = variable->locations.count() && variable->locations.data()[0]
                                ? variable->locations.data()[0]->location
                                : nullptr;
    return where && where->kind == LocTemporary ? where : nullptr;
}

// An assignment that only computes a value.
bool isPlainAssignment(const Stmt *s)
{
    PtrArray<ExprNode> nodes;
    Statement::collectNodes(s->expr, nodes);
    for (int i = 0; i < nodes.count(); i++) {
        int op = nodes.data()[i]->op;
        if (op == OpCall || op == OpAsm || (op >= OpPreInc && op <= OpPostDec) ||
            (op == OpAssign && nodes.data()[i] != s->expr->root))
            return false;
    }
    return true;
}

} // namespace

// The temporaries a switch's dispatch read (the table's address, formed
// once before a loop) that nothing reads once the switch selects on the
// index: their assignments go. One pass over the procedure for all of them.
void Proc::dropDispatchTemporaries(const std::vector<int64_t> &dropped)
{
    if (dropped.empty())
        return;
    // Reads per temporary; a variable that may stand for a temporary
    // counts as a read of it.
    std::unordered_map<int64_t, int> reads;
    for (int64_t t : dropped)
        reads[t] = 0;
    auto note = [&](int64_t number) {
        auto found = reads.find(number);
        if (found != reads.end())
            found->second++;
    };
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int k = 0; b && k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (!s || !s->expr)
                continue;
            const ExprNode *target = isExprWithRoot(s, OpAssign) ? s->expr->root->left : nullptr;
            PtrArray<ExprNode> nodes;
            Statement::collectNodes(s->expr, nodes);
            for (int n = 0; n < nodes.count(); n++) {
                const ExprNode *node = nodes.data()[n];
                if (node != target && isTemporaryNode(node, -1))
                    note(node->location->value);
                else if (const Location *where = variableTemporary(node))
                    note(where->value);
            }
        }
    }
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int k = 0; b && k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (!isExprWithRoot(s, OpAssign) || !isTemporaryNode(s->expr->root->left, -1))
                continue;
            auto found = reads.find(s->expr->root->left->location->value);
            if (found != reads.end() && found->second == 0 && isPlainAssignment(s))
                s->expr = nullptr;
        }
    }
}

void Proc::createIfStatements()
{
    std::vector<int64_t> dropped;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *block = blocks.data()[i];
        if (!block)
            break;
        addBlockLabel(block);
        int successors = block->successors.count();
        Stmt *last = block->statements.data()[block->statements.count() - 1];
        if (successors == 0) {
            noteUnreadTable(block, last);
            continue;
        }
        if (successors == 1) {
            endBlockWithGoto(block);
        } else if (isExprWithRoot(last, OpGoto)) {
            const ExprNode *dispatch = last->expr->root->left;
            endBlockWithSwitch(block, last);
            Stmt *sw = block->statements.data()[block->statements.count() - 1];
            // The switch selects on the index: the table read is gone.
            if (sw && sw->kind == StmtSwitch && sw->expr && sw->expr->root != dispatch)
                collectTemporaries(dispatch, dropped);
        } else if (successors == 2 && isExprWithRoot(last, OpIfGoto)) {
            endBlockWithIf(block, last);
        }
    }
    dropDispatchTemporaries(dropped);
}

// ---------------------------------------------------------------------------
// Branch helpers

namespace {

BasicBlock *gotoTarget(const Proc *proc, const StmtList *list)
{
    if (!list)
        return nullptr;
    const Stmt *last = list->lastReal();
    if (!last || last->kind != StmtGoto)
        return nullptr;
    return proc->blockByNumber(Statement::labelId(last->expr));
}

} // namespace

BasicBlock *Proc::trueTarget(const Stmt *ifStatement) const
{
    return gotoTarget(this, ifStatement->body);
}

BasicBlock *Proc::falseTarget(const Stmt *ifStatement) const
{
    return gotoTarget(this, ifStatement->elseBody);
}

void invertBranch(Stmt *ifStatement)
{
    StmtList *then = ifStatement->body;
    ifStatement->body = ifStatement->elseBody;
    ifStatement->elseBody = then;
    if (ifStatement->expr && ifStatement->expr->root)
        negateCondition(ifStatement->expr->root);
}

// Only the blocks the dominator analysis listed the block in can hold it in
// their long dominance lists.
void Proc::unlinkBlock(BasicBlock *block)
{
    std::unordered_set<const BasicBlock *> holders(block->listedBy.begin(), block->listedBy.end());
    if (block->listedByAll)
        holders.insert(block->listedByAll->begin(), block->listedByAll->end());
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *other = blocks.data()[i];
        if (other && holders.count(other))
            other->forgetInDominance(block);
    }
    unlinkFoldedBlock(block);
}

// Any block's frontier or immediate pointer may hold the block, and those
// are short. A loop holding the block in its body is among the block's own
// loops, reached through the block itself when it is still in the list;
// otherwise every block's loops are searched.
void Proc::unlinkFoldedBlock(BasicBlock *block)
{
    block->unlink();
    bool listed = false;
    if (!forgetInFoldFrontiers(block, listed)) {
        for (int i = 0; i < blocks.count(); i++) {
            BasicBlock *other = blocks.data()[i];
            if (!other)
                continue;
            listed |= other == block;
            other->forgetInFrontier(block);
        }
    }
    if (listed) {
        block->forgetInLoops(block);
        return;
    }
    for (int i = 0; i < blocks.count(); i++)
        if (blocks.data()[i])
            blocks.data()[i]->forgetInLoops(block);
}

BasicBlock *Proc::blockAt(const PtrArray<BasicBlock> &list, int count, int index)
{
    // Reported like any access past the end; the answer is then null rather
    // than whatever lies beyond the array.
    if (index < 0 || index >= count || index >= list.count()) {
        reportError("out of bounds access");
        return nullptr;
    }
    return list.data()[index];
}

void removeStatementAt(PtrArray<Stmt> &list, int index)
{
    list.erase(index);
}

void Proc::traceStructuringStep(const char *message)
{
    static int step;
    if (isTracing()) {
        char text[300];
        std::snprintf(text, sizeof text, "%d: %s", step, message);
        traceStep(text);
    }
    step++;
}
