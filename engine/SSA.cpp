// Static single assignment form (see engine/SSA.h).
#include "engine/SSA.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/PtrArray.h"
#include "core/database/Location.h"
#include "engine/BasicBlock.h"
#include "engine/DataFlow.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"

namespace {

// The records of one run, in creation order; the vector's storage goes at
// exit with the static.
std::vector<VersionRecord *> versionRecords;
// Next version number for each register. It only goes up during a run, even when versions are
// popped, so two branches of the dominator tree cannot hand out the same number. A non-null
// pointer also tells renameBlock, newVersion and renameUses that the state is allocated.
int *versionCounters = nullptr;
// For each register, a linked stack whose top is the definition that reaches the point now being
// renamed. A null entry means no definition reaches it.
VersionStackNode **versionStacks = nullptr;
int renameRegisterCount = 0;

ExprNode *rootOf(const Stmt *s) { return s && s->expr ? s->expr->root : nullptr; }

// The root of an expression statement, or none.
ExprNode *exprRoot(const Stmt *s) { return s && s->kind == StmtExpr ? rootOf(s) : nullptr; }

// A phi is recognised only by its OpDefine root; its operands hang off the right side as a chain
// of OpList nodes.
bool isPhi(const ExprNode *root) { return root && root->op == OpDefine; }

// The register of a register location node inside the renaming range, or -1.
bool isLocNode(const ExprNode *node) { return node && node->op == OpLoc && node->location; }

int registerOf(const ExprNode *node)
{
    if (!isRegisterNode(node) || node->op != OpLoc)
        return -1;
    int reg = node->location->reg;
    // Registers at or above the limit yield -1, which makes the callers leave the node alone and
    // keeps the result usable as an index into the two arrays.
    return reg < renameRegisterCount ? reg : -1;
}

VersionRecord *recordOf(int reg, int version)
{
    for (VersionRecord *r : versionRecords)
        if (r->reg == reg && r->version == version)
            return r;
    return nullptr;
}

void allocRenameState(int registerCount)
{
    renameRegisterCount = registerCount > 0 ? registerCount : 0;
    // The trailing parentheses zero the arrays: counters start at 0 and stacks start empty.
    versionCounters = new int[renameRegisterCount + 1]();
    versionStacks = new VersionStackNode *[renameRegisterCount + 1]();
}

// The position of the block among the successor's predecessors, searched
// from the last one.
int predecessorPosition(const BasicBlock *succ, const BasicBlock *block)
{
    // The index found here also selects the phi operand, because insertPhi adds its operands in
    // predecessor order.
    for (int p = succ->predecessors.count() - 1; p >= 0; p--)
        if (succ->predecessors.data()[p] == block)
            return p;
    return -1;
}

} // namespace

// Compares locations by Location::equals, not by address as popVersions does. The record belongs
// to this file's list and is gone after freeRenameState.
VersionRecord *findVersionRecord(const Location *location)
{
    for (VersionRecord *r : versionRecords)
        if (Location::equals(r->location, location))
            return r;
    return nullptr;
}

int versionRecordCount() { return (int)versionRecords.size(); }

// The stacks are emptied before renameRegisterCount is reset, since that count bounds the loop.
// Only the records are deleted, not their locations, because the renamed nodes still point to
// those.
void freeRenameState()
{
    if (versionStacks) {
        for (int i = 0; i < renameRegisterCount; i++) {
            while (VersionStackNode *top = versionStacks[i]) {
                versionStacks[i] = top->previous;
                delete top;
            }
        }
    }
    delete[] versionCounters;
    delete[] versionStacks;
    versionCounters = nullptr;
    versionStacks = nullptr;
    renameRegisterCount = 0;
    for (VersionRecord *r : versionRecords)
        delete r;
    versionRecords.clear();
}

// A new temporary of the register's version, numbered from the process-wide
// counter, and its record.
static VersionRecord *newVersionRecord(Proc *proc, int reg, int version, int size)
{
    Location *temp = proc->newLocation(LocTemporary);
    // nextTempNumber holds the last number handed out, so it is raised before use: a counter of 7
    // gives temporary 8 and leaves the counter at 8.
    temp->value = nextTempNumber + 1;
    nextTempNumber = (int32_t)temp->value;
    temp->size = (uint8_t)size;
    // This mapping from temporary back to register lives in the procedure, so it outlasts the
    // version records.
    proc->tempRegisters[temp->value] = reg;
    // Later bit numbering of the procedure must cover the new temporaries.
    if (temp->value > (int64_t)proc->highestTemp)
        proc->highestTemp = (int)temp->value;
    if (temp->value < (int64_t)proc->lowestTemp)
        proc->lowestTemp = (int)temp->value;
    if (versionRecords.size() == versionRecords.capacity())
        versionRecords.reserve(versionRecords.size() + 128);
    VersionRecord *record = new VersionRecord;
    record->reg = reg;
    record->version = version;
    record->location = temp;
    versionRecords.push_back(record);
    return record;
}

// The order matters: placePhis reads the collected assignments, and renaming needs the phis in
// place. Renaming starts at block 0 and follows dominator tree children, so a block not reached
// that way keeps its plain registers.
void DataFlowAnalyzer::runSSA()
{
    collectAssignments(CollectRegisters);
    placePhis();
    // The frontier computation used the visited flags; renaming needs them
    // clear.
    proc->blocks.clearFlags();
    if (BasicBlock *entry = proc->blocks.count() ? proc->blocks.data()[0] : nullptr)
        renameBlock(entry);
    freeRenameState();
    assignmentPool.releaseAll();
}

// Puts a phi for each assigned register into the iterated dominance frontier of its assigning
// blocks. There is no liveness test, so a phi may define a value nobody reads.
void DataFlowAnalyzer::placePhis()
{
    if (registerCount <= 0)
        return;
    std::vector<std::vector<BasicBlock *>> blocksOf(registerCount);
    std::vector<int> sizes(registerCount, 0);
    for (Assignment *a = assignmentPool.firstInUse(); a; a = a->next()) {
        int reg = a->location ? a->location->reg : -1;
        if (reg < 0 || reg >= registerCount) {
            reportError("SSA form: register number out of range");
            continue;
        }
        // The first assignment with a nonzero size decides the size of the register's phis.
        if (!sizes[reg])
            sizes[reg] = a->location->size;
        std::vector<BasicBlock *> &d = blocksOf[reg];
        bool seen = false;
        for (BasicBlock *b : d)
            seen = seen || b == a->block;
        if (!seen)
            d.push_back(a->block);
    }
    auto contains = [](const std::vector<BasicBlock *> &list, const BasicBlock *b) {
        for (BasicBlock *x : list)
            if (x == b)
                return true;
        return false;
    };
    // insertPhi puts each phi in front, so a block that needs phis for registers 1 and 3 ends up
    // with that of 3 first.
    for (int reg = 0; reg < registerCount; reg++) {
        const std::vector<BasicBlock *> &d = blocksOf[reg];
        if (d.empty())
            continue;
        std::vector<BasicBlock *> work;
        for (BasicBlock *b : d)
            for (int i = 0; i < b->dominanceFrontier.count(); i++) {
                BasicBlock *f = b->dominanceFrontier.data()[i];
                if (f && !contains(work, f))
                    work.push_back(f);
            }
        // Each block enters the worklist once, so this ends on any graph.
        for (size_t f = 0; f < work.size(); f++) {
            // The pointer is copied out and the loop runs by index because the list grows, and may
            // be reallocated, inside the loop.
            BasicBlock *b = work[f];
            insertPhi(b, reg, sizes[reg]);
            // The frontier of an assigning block is already in the starting list.
            if (contains(d, b))
                continue;
            // The phi is itself a new definition, so its block's frontier needs one too. If B
            // assigns the register, B's frontier is D and D's is F, the list starts as D, grows to
            // D, F, and both get a phi.
            for (int i = 0; i < b->dominanceFrontier.count(); i++) {
                BasicBlock *y = b->dominanceFrontier.data()[i];
                if (y && !contains(work, y))
                    work.push_back(y);
            }
        }
    }
}

// "reg := phi(reg, reg, ...)", one operand per predecessor, as the block's
// first statement. Every location node has a location of its own, as
// renaming changes them one by one.
void DataFlowAnalyzer::insertPhi(BasicBlock *block, int reg, int size)
{
    auto regNode = [&]() {
        Location *where = proc->newLocation(LocRegister);
        where->reg = (uint16_t)reg;
        where->size = (uint8_t)size;
        ExprNode *node = proc->newNode(OpLoc);
        node->location = where;
        node->size = where->size;
        return node;
    };
    ExprNode *define = proc->newNode(OpDefine);
    define->left = regNode();
    // Points to the slot the next item goes into, so the first operand needs no special case. Two
    // predecessors give a define whose right side is list(reg, list(reg, null)).
    ExprNode **link = &define->right;
    for (int p = 0; p < block->predecessors.count(); p++) {
        ExprNode *item = proc->newNode(OpList);
        item->left = regNode();
        *link = item;
        link = &item->right;
    }
    Stmt *s = proc->newStmt(StmtExpr);
    s->expr = proc->newExpr(define);
    block->statements.append(s);
    Stmt **items = block->statements.data();
    if (items)
        std::rotate(items, items + block->statements.count() - 1,
                    items + block->statements.count());
}

// The walk of the dominator tree with an explicit stack (dominator trees of
// long procedures are deep): a block is renamed before its children and its
// versions are popped after them.
void DataFlowAnalyzer::renameBlock(BasicBlock *block)
{
    if (!block || block->visited)
        return;
    if (!versionCounters)
        allocRenameState(registerCount);
    struct Frame {
        BasicBlock *block;
        // Index of the next dominator tree child to visit.
        int next;
    };
    std::vector<Frame> stack;
    block->visited = 1;
    renameStatements(block);
    stack.push_back({block, 0});
    while (!stack.empty()) {
        // This reference is valid only until the push below, which may move the frames; next is
        // therefore advanced before it.
        Frame &top = stack.back();
        BasicBlock *b = top.block;
        if (top.next < b->dominatorTreeChildren.count()) {
            BasicBlock *child = b->dominatorTreeChildren.data()[top.next++];
            if (child && !child->visited) {
                child->visited = 1;
                renameStatements(child);
                stack.push_back({child, 0});
            }
            continue;
        }
        popVersions(b);
        stack.pop_back();
    }
}

void DataFlowAnalyzer::renameStatements(BasicBlock *block)
{
    // Phi targets get their versions first, since phis take effect on entry to the block. Their
    // operands are left to fillPhiOperands, as they are values from the ends of the predecessors.
    for (int k = 0; k < block->statements.count(); k++) {
        ExprNode *root = exprRoot(block->statements.data()[k]);
        if (isPhi(root))
            root->left = newVersion(root->left);
    }
    for (int k = 0; k < block->statements.count(); k++) {
        ExprNode *root = exprRoot(block->statements.data()[k]);
        if (!root || isPhi(root))
            continue;
        if (root->op == OpAssign || root->op == OpPop) {
            // The right side is renamed before the left gets its version, so in "r := r + 1" the
            // use reads the old version, say 0, and the target becomes version 1.
            root->right = renameUses(root->right);
            root->left = newVersion(root->left);
        } else {
            root->left = renameUses(root->left);
            root->right = renameUses(root->right);
        }
    }
    // Must follow the statements and precede the children: only now are the stack tops the values
    // at the end of this block.
    fillPhiOperands(block);
}

// Gives a defined register a fresh version, pushes it and points the node at the version's
// temporary. Any other node comes back unchanged.
ExprNode *DataFlowAnalyzer::newVersion(ExprNode *node)
{
    int reg = registerOf(node);
    if (reg < 0 || !versionCounters)
        return node;
    int version = versionCounters[reg]++;
    versionStacks[reg] = new VersionStackNode{versionStacks[reg], version};
    node->location = newVersionRecord(proc, reg, version, node->location->size)->location;
    return node;
}

// Children before their parent; each node of the (possibly shared) tree
// once.
ExprNode *DataFlowAnalyzer::renameUses(ExprNode *tree)
{
    if (!tree || !versionCounters)
        return tree;
    std::unordered_set<ExprNode *> seen;
    std::vector<std::pair<ExprNode *, bool>> stack{{tree, false}};
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (!expanded) {
            if (!seen.insert(node).second)
                continue;
            // The node goes back beneath its children, so it is handled after them.
            stack.push_back({node, true});
            // Payload-only operations keep no children in left/right.
            if (node->right)
                stack.push_back({node->right, false});
            if (node->left)
                stack.push_back({node->left, false});
            continue;
        }
        int reg = registerOf(node);
        if (reg < 0 || !versionStacks[reg])
            continue;   // no definition reaches: the value on entry
        int version = versionStacks[reg]->version;
        VersionRecord *record = recordOf(reg, version);
        if (!record)
            record = newVersionRecord(proc, reg, version, node->location->size);
        // All uses of a version share one Location object with its definition, so changing it
        // through one node changes them all.
        node->location = record->location;
    }
    return tree;
}

void DataFlowAnalyzer::fillPhiOperands(BasicBlock *block)
{
    for (int s = 0; s < block->successors.count(); s++) {
        BasicBlock *succ = block->successors.data()[s];
        if (!succ)
            continue;
        int position = predecessorPosition(succ, block);
        if (position < 0)
            continue;
        for (int k = 0; k < succ->statements.count(); k++) {
            ExprNode *root = exprRoot(succ->statements.data()[k]);
            if (!isPhi(root) || !isLocNode(root->left))
                continue;
            // A successor not yet renamed still has the register on the left. One already renamed,
            // as at a loop's back edge, has a temporary there, and its record gives the register.
            int reg = registerOf(root->left);
            if (reg < 0) {
                VersionRecord *r = findVersionRecord(root->left->location);
                if (!r)
                    continue;
                reg = r->reg;
            }
            ExprNode *item = root->right;
            // Position 0 is the first item; position 2 takes two steps to the third.
            for (int p = 0; item && p < position; p++)
                item = item->right;
            // With an empty stack the operand keeps the plain register, meaning the value on
            // entry.
            if (!item || !item->left || !versionStacks[reg])
                continue;
            if (VersionRecord *r = recordOf(reg, versionStacks[reg]->version))
                item->left->location = r->location;
        }
    }
}

// Undoes the pushes renameStatements made for this block, so a sibling in the dominator tree sees
// the versions of their common parent. The statements' left sides must still hold the locations
// newVersion gave them.
void DataFlowAnalyzer::popVersions(BasicBlock *block)
{
    for (int k = 0; k < block->statements.count(); k++) {
        ExprNode *root = exprRoot(block->statements.data()[k]);
        if (!root || (root->op != OpAssign && root->op != OpPop && root->op != OpDefine))
            continue;
        if (!isLocNode(root->left))
            continue;
        Location *defined = root->left->location;
        // Matches by address, and each definition has a temporary of its own, so one definition
        // pops one entry. A target that was never versioned matches no record and pops nothing.
        for (VersionRecord *r : versionRecords) {
            if (r->location != defined || r->reg >= renameRegisterCount)
                continue;
            if (VersionStackNode *top = versionStacks[r->reg]) {
                versionStacks[r->reg] = top->previous;
                delete top;
            }
        }
    }
}
