// Compared operands changed before their flags are tested: "cmp esi, 9;
// mov esi, edx; ja" tests the old esi, and a store may change a compared
// memory operand. Propagation carries a comparison to
// the condition that reads its flags only while none of its operands
// changes; otherwise the flags stay a variable holding the difference, and
// a difference tested against 0 means the comparison only for equality (an
// unsigned "above", or a signed one that overflows, reads wrongly). The
// jump's condition is then taken right after the comparison into a
// temporary, which the jump tests: "t = esi > 9; esi = edx; if (t) ...".
#include "engine/ComparedOperands.h"

#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/FlagWrites.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/StmtSimplifier.h"
#include "engine/MicroOp.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

#include <algorithm>
#include <vector>

namespace {

// How far past a comparison its flags' reader is looked for: the compilers
// put at most a few moves between the two.
enum { MaxStatementsToReader = 8 };

ExprNode *rootOf(const Stmt *s)
{
    return s && (s->kind == StmtExpr || s->kind == StmtIf) && s->expr ? s->expr->root : nullptr;
}

bool sameRegister(Processor *cpu, int a, int b)
{
    return a == b || (cpu && cpu->registersOverlap(a, b));
}

// The register the statement gives a new value, or -1. The node is a
// register's: its number is read without registerOfNode's tests again.
// Inline: testsSomeRegister asks it of most statements of a procedure.
[[gnu::always_inline]] inline int writtenRegister(const ExprNode *r)
{
    if ((r->op == OpAssign || r->op == OpPop) && isRegisterNode(r->left))
        return r->left->location->reg;
    return -1;
}

// Whether the statement, which writes the register `written` (or -1), may
// change the compared operand: a register it writes, or, for an operand in
// memory, any store (clang's unoptimised code puts "mov [ebp-1], al"
// between "cmp [ebp+8], 48" and "jl").
bool changesOperand(Processor *cpu, const ExprNode *r, int written, const ExprNode *operand)
{
    if (operand->op == OpDeref)
        return r->op == OpPush || (r->op == OpAssign && r->left && r->left->op == OpDeref);
    // Any other operand is a register's (keepComparedOperands passes no
    // other).
    return written >= 0 && sameRegister(cpu, written, operand->location->reg);
}

// Whether the value is an order relation of the flags against 0: the carry
// "t = flags <u 0" (or with zero, "flags <=u 0") an x86 unsigned test reads
// before it tests t.
bool ordersTheFlags(const ExprNode *value, const Location *flags)
{
    return value && (value->op == OpLt || value->op == OpLe || value->op == OpGt ||
                     value->op == OpGe) &&
           isRegisterNode(value->left) && registerOfNode(value->left) == flags->reg &&
           isConstNode(value->right) && constValue(value->right) == 0;
}

// Whether the statement is an instruction kept as asm that changes the
// flags: a test after it reads no comparison before it.
bool changesFlags(BinaryFile *file, const Stmt *s)
{
    return s && s->kind == StmtAsm && (asmFlagsAccess(file, s) & Processor::InsnWritesFlags);
}

// The index of the conditional jump that tests the flags the comparison
// at `at` sets, or of a carry taken from them for a test, when the operand
// changes between the two; else -1.
int testChangedAfter(BinaryFile *file, Processor *cpu, BasicBlock *block, int at, const Location *flags,
                     const ExprNode *operand)
{
    bool changed = false;
    int end = block->statements.count();
    if (end > at + 1 + MaxStatementsToReader)
        end = at + 1 + MaxStatementsToReader;
    for (int j = at + 1; j < end; j++) {
        // An instruction kept as asm that changes the flags ends them.
        if (changesFlags(file, block->statements.data()[j]))
            return -1;
        ExprNode *r = rootOf(block->statements.data()[j]);
        if (!r)
            continue;
        // A jump that ends the statements looked at, with the operand
        // unchanged, ends the search with nothing whether it reads the
        // flags or not: the search for the read is spared, but where the
        // jump's tree holds a call, whose inputs the search would ask.
        if (r->op == OpIfGoto && !changed && j + 1 == end &&
            !someNodeOf(r, [](const ExprNode *n) { return n->op == OpCall; }))
            return -1;
        // Other readers keep reading the flags where they stand: SPARC's
        // borrow ("carry = flags <u 0") sits between every compare and its
        // branch.
        if (r->op == OpIfGoto && readsLocation(r, flags)) {
            bool test = r->right && isRelationOp(r->right->op) &&
                        registerOfNode(r->right->left) == flags->reg;
            return changed && test ? j : -1;
        }
        if (changed && r->op == OpAssign && ordersTheFlags(r->right, flags))
            return j;
        int written = writtenRegister(r);
        if (written >= 0 && sameRegister(cpu, written, flags->reg))
            return -1;
        // Once changed, the operand stays so: no statement after is asked.
        if (!changed && changesOperand(cpu, r, written, operand))
            changed = true;
    }
    return -1;
}

ExprNode *tempNode(Proc *proc, Location *temp)
{
    ExprNode *n = proc->newNode(OpLoc);
    n->location = temp;
    n->size = 4;
    return n;
}

// The comparison node again, its operands shared.
ExprNode *copyComparison(Proc *proc, const ExprNode *compare)
{
    ExprNode *copy = proc->newNode(OpCompare);
    copy->size = compare->size;
    copy->flags = compare->flags;
    copy->value = compare->value;
    copy->left = compare->left;
    copy->right = compare->right;
    return copy;
}

// "temp = value" right after the statement at `at`.
void assignAfter(Proc *proc, BasicBlock *block, int at, ExprNode *value, Location *temp)
{
    ExprNode *assign = proc->newNode(OpAssign);
    assign->left = tempNode(proc, temp);
    assign->right = value;
    assign->size = 4;
    Stmt *s = proc->newStmt(StmtExpr);
    s->expr = proc->newExpr(assign);
    s->address = block->statements.data()[at]->address;
    insertAt(block->statements, at + 1, s);
}

// "temp = relation" right after the comparison at `at`, the relation on
// the flags reading the comparison itself.
void assignRelationAfter(Proc *proc, BasicBlock *block, int at, const ExprNode *node, Location *temp)
{
    ExprNode *relation = proc->newNode(node->op);
    *relation = *node;
    relation->left = copyComparison(proc, rootOf(block->statements.data()[at])->right);
    assignAfter(proc, block, at, relation, temp);
}

// The relation's node becomes the test of the temporary, temp != 0.
void testTemporary(Proc *proc, ExprNode *node, Location *temp)
{
    ExprNode *zero = proc->newNode(OpConst);
    zero->value = 0;
    zero->size = 4;
    node->op = OpNe;
    node->left = tempNode(proc, temp);
    node->right = zero;
    node->value = CompareSigned;
}

Location *newFlagTemporary(Proc *proc)
{
    Location *temp = proc->newTemp();
    temp->size = 4;
    return temp;
}

// The relation on the flags, in a value or a test after the comparison at
// `at`, taken right after the comparison into a temporary ("t = a <u b"),
// which the relation's node then tests: statements between may change what
// the comparison read.
void takeRelationEarly(Proc *proc, BasicBlock *block, int at, ExprNode *node)
{
    Location *temp = newFlagTemporary(proc);
    assignRelationAfter(proc, block, at, node, temp);
    testTemporary(proc, node, temp);
}

// "t = condition" after the comparison at `at`, the comparison in place of
// the flags it reads; the jump tests t != 0.
void takeConditionEarly(Proc *proc, BasicBlock *block, int at, ExprNode *jump)
{
    jump->right->left = copyComparison(proc, rootOf(block->statements.data()[at])->right);
    Location *temp = newFlagTemporary(proc);
    assignAfter(proc, block, at, jump->right, temp);
    ExprNode *zero = proc->newNode(OpConst);
    zero->value = 0;
    zero->size = 4;
    ExprNode *test = proc->newNode(OpNe);
    test->left = tempNode(proc, temp);
    test->right = zero;
    test->size = 4;
    test->value = CompareSigned;
    jump->right = test;
}

// The index of the comparison before the conditional jump at `at` that
// sets the flags register the jump reads, or -1; `between` counts the
// statements between the two.
int comparisonBefore(BinaryFile *file, BasicBlock *block, int at, int flagsRegister, int &between)
{
    between = 0;
    for (int j = at - 1; j >= 0 && between <= MaxStatementsToReader; j--) {
        if (changesFlags(file, block->statements.data()[j]))
            return -1;
        ExprNode *r = rootOf(block->statements.data()[j]);
        if (!r)
            continue;
        bool writesFlags = (r->op == OpAssign || r->op == OpPop) && isRegisterNode(r->left) &&
                           registerOfNode(r->left) == flagsRegister;
        if (writesFlags)
            return r->right && r->right->op == OpCompare ? j : -1;
        if (r->op == OpIfGoto || r->op == OpCall)
            return -1;
        between++;
    }
    return -1;
}

} // namespace

namespace {

// An order relation of a register against 0: the flags tested as a
// difference.
bool ordersFlags(const ExprNode *relation)
{
    return relation && isRelationOp(relation->op) && isRegisterNode(relation->left) &&
           isConstNode(relation->right) && constValue(relation->right) == 0 && relation->op != OpEq &&
           relation->op != OpNe && relation->value != CompareSign;
}

// Equality of a register against 0: the flags tested as a difference.
bool testsFlagsEquality(const ExprNode *relation)
{
    return relation && (relation->op == OpEq || relation->op == OpNe) && isRegisterNode(relation->left) &&
           isConstNode(relation->right) && constValue(relation->right) == 0 &&
           relation->value != CompareSign;
}

// True when the statements strictly between `from` and `to` only give
// registers or temporaries new values that the comparison does not read.
bool keepsCompared(BasicBlock *block, int from, int to, const ExprNode *compare)
{
    for (int j = from + 1; j < to; j++) {
        ExprNode *r = rootOf(block->statements.data()[j]);
        if (r && (r->op != OpAssign || !isRegOrTempNode(r->left) ||
                  readsLocation(compare, r->left->location)))
            return false;
    }
    return true;
}

// Each order relation on the flags in a value the statement at `at`
// computes (a select of a conditional move, the borrow of sbb) takes the
// comparison before it, where nothing between changes what it compared.
void carryIntoValue(Proc *proc, BasicBlock *block, int at, ExprNode *node, int depth = 0)
{
    if (!node || depth > 32)
        return;
    if (ordersFlags(node)) {
        int between = 0;
        int compare = comparisonBefore(proc->file, block, at, registerOfNode(node->left), between);
        ExprNode *c = compare >= 0 ? rootOf(block->statements.data()[compare])->right : nullptr;
        if (c && keepsCompared(block, compare, at, c))
            node->left = copyComparison(proc, c);
        else if (c)
            takeRelationEarly(proc, block, compare, node);
        return;
    }
    if (node->left != node)
        carryIntoValue(proc, block, at, node->left, depth + 1);
    if (node->right != node)
        carryIntoValue(proc, block, at, node->right, depth + 1);
}

// Whether an instruction kept as asm stands between the statement at `at`
// and the comparison before it: the processor may not know that it changes
// the flags (pcmpistri sets the carry).
bool asmSinceComparison(BasicBlock *block, int at)
{
    for (int j = at - 1; j >= 0 && at - j <= MaxStatementsToReader; j--) {
        const Stmt *s = block->statements.data()[j];
        if (s && s->kind == StmtAsm)
            return true;
        ExprNode *r = rootOf(s);
        if (!r)
            continue;
        if (r->op == OpAsm)
            return true;
        if (r->op == OpAssign && r->right && r->right->op == OpCompare)
            return false;
    }
    return false;
}

} // namespace

void carryComparisonsToTests(Proc *proc)
{
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            ExprNode *r = rootOf(block->statements.data()[i]);
            if (r && r->op == OpAssign && r->right) {
                carryIntoValue(proc, block, i, r->right);
                continue;
            }
            ExprNode *relation = r && r->op == OpIfGoto ? r->right : nullptr;
            if (testsFlagsEquality(relation)) {
                // The difference tested for equality means the comparison,
                // which reads better where nothing between changes it.
                int between = 0;
                int at = comparisonBefore(proc->file, block, i, registerOfNode(relation->left), between);
                ExprNode *c = at >= 0 ? rootOf(block->statements.data()[at])->right : nullptr;
                if (c && keepsCompared(block, at, i, c)) {
                    relation->left = copyComparison(proc, c);
                } else if (c) {
                    takeConditionEarly(proc, block, at, r);
                    i++;
                }
                continue;
            }
            if (!ordersFlags(relation)) {
                // A test of a value taken from the flags (the carry or zero
                // an x86 unsigned jump tests) takes the comparison as a
                // value does.
                if (relation && !asmSinceComparison(block, i))
                    carryIntoValue(proc, block, i, relation);
                continue;
            }
            int between = 0;
            int at = comparisonBefore(proc->file, block, i, registerOfNode(relation->left), between);
            if (at < 0)
                continue;
            // Statements in between may change what the comparison read:
            // the condition is taken right after it.
            if (between > 0) {
                takeConditionEarly(proc, block, at, r);
                i++;
                continue;
            }
            relation->left = copyComparison(proc, rootOf(block->statements.data()[at])->right);
        }
    }
}

// The search at the statement at `i`, where it assigns a comparison.
static void keepComparedAt(Proc *proc, Processor *cpu, BasicBlock *block, int i, ComparedRegisters *compared)
{
    // The value is asked first: most assignments compare nothing.
    ExprNode *r = rootOf(block->statements.data()[i]);
    if (!r || r->op != OpAssign || !r->right || r->right->op != OpCompare || !isRegisterNode(r->left))
        return;
    ExprNode *compare = r->right;
    const Location *flags = r->left->location;
    if (compared)
        compared->note(flags->reg);
    for (ExprNode *operand : {compare->left, compare->right}) {
        if (!isRegisterNode(operand) && (!operand || operand->op != OpDeref))
            continue;
        int jump = testChangedAfter(proc->file, cpu, block, i, flags, operand);
        // Tested for equality, the difference means the comparison.
        ExprNode *test = jump >= 0 ? rootOf(block->statements.data()[jump])->right : nullptr;
        if (operand->op == OpDeref && test && (test->op == OpEq || test->op == OpNe))
            continue;
        if (jump >= 0) {
            ExprNode *reader = rootOf(block->statements.data()[jump]);
            // Nothing is below 0: that carry needs no comparison.
            bool belowZero = reader->op == OpAssign && reader->right->op == OpLt &&
                             isConstNode(compare->right) && constValue(compare->right) == 0;
            if (reader->op == OpAssign && !belowZero)
                takeRelationEarly(proc, block, i, reader->right);
            else if (reader->op != OpAssign)
                takeConditionEarly(proc, block, i, reader);
            break;
        }
    }
}

void keepComparedOperands(Proc *proc, ComparedRegisters *compared)
{
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        int count = block->statements.count();
        if (block->compareRootCount != count) {
            for (int i = 0; i < block->statements.count(); i++)
                keepComparedAt(proc, cpu, block, i, compared);
            continue;
        }
        // The roots the rewrite marked, and past them those it did not
        // look at. The search puts its statements right after the
        // comparison, where no comparison is: the later statements move
        // down by as many.
        block->compareRootCount = -1;
        int moved = 0;
        for (uint64_t marks = block->compareRoots; marks; marks &= marks - 1) {
            int before = block->statements.count();
            keepComparedAt(proc, cpu, block, __builtin_ctzll(marks) + moved, compared);
            moved += block->statements.count() - before;
        }
        for (int i = 64; i < count; i++) {
            int before = block->statements.count();
            keepComparedAt(proc, cpu, block, i + moved, compared);
            moved += block->statements.count() - before;
        }
    }
}

// ---------------------------------------------------------------------------
// Flags tested in a later block

namespace {

// How many blocks up, and statements in all, a flags reader's comparison
// is looked for: "cmp; jb" then "je" in the next block is the common case.
enum { MaxBlocksToComparison = 3, MaxStatementsToComparison = 24 };

// Whether the tree reads a register that shares bits with `reg`, or (for
// `reg` < 0) reads memory.
bool touches(Processor *cpu, const ExprNode *node, int reg, int depth = 0)
{
    if (!node || depth > 32)
        return depth > 32;
    if (reg < 0 && node->op == OpDeref)
        return true;
    if (reg >= 0 && isRegisterNode(node) && sameRegister(cpu, registerOfNode(node), reg))
        return true;
    if (node->op == OpLoc || node->op == OpConst)
        return false;
    return (node->left != node && touches(cpu, node->left, reg, depth + 1)) ||
           (node->right != node && touches(cpu, node->right, reg, depth + 1));
}

// Whether the statement may change a value the comparison read.
bool changesCompared(Processor *cpu, const ExprNode *r, const ExprNode *compare)
{
    if (r->op == OpCall || r->op == OpPush || r->op == OpPop)
        return true;
    if (r->op != OpAssign || !r->left)
        return false;
    if (r->left->op == OpDeref)
        return touches(cpu, compare, -1);
    if (isRegisterNode(r->left))
        return touches(cpu, compare, registerOfNode(r->left));
    if (r->left->op == OpLoc && r->left->location && r->left->location->kind == LocTemporary)
        return readsLocation(compare, r->left->location);
    return true;
}

bool writesRegister(Processor *cpu, const ExprNode *r, int reg)
{
    int written = writtenRegister(r);
    return r->op == OpCall || (written >= 0 && sameRegister(cpu, written, reg));
}

// Where a block's flags come from when it tests them before setting them:
// the last comparison of its only predecessor (or of that one's only
// predecessor, and so on, through blocks that leave the flags alone).
struct FlagsSource {
    BasicBlock *block = nullptr;
    int at = -1;              // the comparison's index there
    ExprNode *compare = nullptr;
    int flagsRegister = -1;
    bool operandsKept = true; // nothing on the way changes what it compared
};

// The last comparison before the end of `first`, a predecessor of the
// block, or of the chain of only predecessors above it.
FlagsSource comparisonFrom(Processor *cpu, BinaryFile *file, BasicBlock *block, BasicBlock *first)
{
    FlagsSource found;
    std::vector<const ExprNode *> passed;   // statements after the comparison
    BasicBlock *b = first;
    for (int hop = 0; hop < MaxBlocksToComparison; hop++) {
        if (hop > 0) {
            if (b->predecessors.count() != 1)
                return FlagsSource();
            b = b->predecessors.data()[0];
        }
        if (!b || b == block)
            return FlagsSource();
        for (int j = b->statements.count() - 1; j >= 0; j--) {
            if (changesFlags(file, b->statements.data()[j]))
                return FlagsSource();
            ExprNode *r = rootOf(b->statements.data()[j]);
            if (!r)
                continue;
            if ((int)passed.size() >= MaxStatementsToComparison || r->op == OpCall)
                return FlagsSource();
            if (r->op == OpAssign && isRegisterNode(r->left) && r->right && r->right->op == OpCompare) {
                found.block = b;
                found.at = j;
                found.compare = r->right;
                found.flagsRegister = registerOfNode(r->left);
                for (const ExprNode *p : passed)
                    if (writesRegister(cpu, p, found.flagsRegister))
                        return FlagsSource();
                for (const ExprNode *p : passed)
                    if (changesCompared(cpu, p, found.compare))
                        found.operandsKept = false;
                return found;
            }
            passed.push_back(r);
        }
    }
    return FlagsSource();
}

// The comparison of each predecessor, all for the same register, or none.
// With more than one, each test takes its relation into one temporary that
// every predecessor sets.
enum { MaxJoinedPredecessors = 8 };

std::vector<FlagsSource> comparisonsReaching(Processor *cpu, BinaryFile *file, BasicBlock *block)
{
    std::vector<FlagsSource> sources;
    int count = block->predecessors.count();
    if (count < 1 || count > MaxJoinedPredecessors)
        return sources;
    for (int p = 0; p < count; p++) {
        FlagsSource source = comparisonFrom(cpu, file, block, block->predecessors.data()[p]);
        if (!source.compare || (p > 0 && source.flagsRegister != sources[0].flagsRegister))
            return {};
        bool again = false;   // two paths up to one comparison
        for (const FlagsSource &known : sources)
            again = again || (known.block == source.block && known.at == source.at);
        if (!again)
            sources.push_back(source);
    }
    return sources;
}

// Each relation on the flags register in the tree reads the comparison:
// a copy of it where its operands still hold and it is the only one, else
// a temporary that takes the relation right after each comparison.
void readComparison(Proc *proc, std::vector<FlagsSource> &sources, ExprNode *node, int depth = 0)
{
    if (!node || depth > 32)
        return;
    int flags = sources[0].flagsRegister;
    bool flagsTest = isRelationOp(node->op) && isRegisterNode(node->left) &&
                     registerOfNode(node->left) == flags && isConstNode(node->right) &&
                     constValue(node->right) == 0;
    if (!flagsTest) {
        if (node->left != node)
            readComparison(proc, sources, node->left, depth + 1);
        if (node->right != node)
            readComparison(proc, sources, node->right, depth + 1);
        return;
    }
    if (sources.size() == 1 && sources[0].operandsKept) {
        node->left = copyComparison(proc, sources[0].compare);
        return;
    }
    Location *temp = newFlagTemporary(proc);
    for (FlagsSource &source : sources)
        assignRelationAfter(proc, source.block, source.at, node, temp);
    testTemporary(proc, node, temp);
}

// Whether the node tests a register of a comparison against 0 that is not
// among those written. The relation's range is tested here inline: the
// walk below asks it of every node of the block's first statements.
bool testsUnwrittenRegister(const ExprNode *n, const int *written, int writes,
                            const ComparedRegisters &compared)
{
    if (!(isRelationOp(n->op) && isRegisterNode(n->left) && isConstNode(n->right) &&
          constValue(n->right) == 0))
        return false;
    int reg = registerOfNode(n->left);
    return compared.holds(reg) && std::find(written, written + writes, reg) == written + writes;
}

// Whether some node of the tree passes that test: the walk of someNodeOf
// (the same nodes in the same order, and yes past 256 of them, where shared
// subtrees make a small graph a huge tree), kept on a stack of its own
// rather than a recursive call per node, since it passes over most
// statements of the procedure.
[[gnu::always_inline]] inline bool holdsRegisterTest(const ExprNode *root, const int *written, int writes,
                                                     const ComparedRegisters &compared)
{
    enum { Budget = 256 };
    // Each node taken off pushes at most two, and at most Budget + 1 are
    // taken off before the answer is given.
    const ExprNode *pending[Budget + 4];
    int top = 0;
    pending[top++] = root;
    int budget = Budget;
    // A leaf never passes the test (a relation has operands): a leaf child
    // is only counted, not stacked. The answer is the same in any order
    // of visits: yes past the budget, else whether some node passes.
    while (top > 0) {
        const ExprNode *n = pending[--top];
        if (--budget < 0 || testsUnwrittenRegister(n, written, writes, compared))
            return true;
        // The right child, then the left, taken in turn without a list of
        // the two made for every node.
        const ExprNode *right = n->right, *left = n->left;
        if (right && right != n) {
            if (right->left || right->right)
                pending[top++] = right;
            else if (--budget < 0)
                return true;
        }
        if (left && left != n) {
            if (left->left || left->right)
                pending[top++] = left;
            else if (--budget < 0)
                return true;
        }
    }
    return false;
}

// Whether some statement among the block's first that a comparison in a
// predecessor can reach tests a register of a comparison against 0, as a
// read of the flags does: a block without one has nothing to take from its
// predecessors, and the search for their comparisons is skipped. The
// carrying stops at a call or a write of the flags register, after which a
// test of a register the block wrote reads the block's own value, not a
// predecessor's: once the block has written every register of a
// comparison, no later statement is looked at.
bool testsSomeRegister(BasicBlock *block, const ComparedRegisters &compared)
{
    int written[MaxStatementsToComparison];
    int writes = 0;
    for (int i = 0; i < block->statements.count() && i < MaxStatementsToComparison; i++) {
        ExprNode *r = rootOf(block->statements.data()[i]);
        if (!r)
            continue;
        if (holdsRegisterTest(r, written, writes, compared))
            return true;
        if (r->op == OpCall)
            return false;
        int w = writtenRegister(r);
        if (w < 0 || !compared.holds(w) || std::find(written, written + writes, w) != written + writes)
            continue;
        written[writes++] = w;
        if (!compared.any && writes == compared.count)
            return false;
    }
    return false;
}

} // namespace

void carryComparisonsAcrossBlocks(Proc *proc, const ComparedRegisters &compared)
{
    // Without a comparison no block finds one in a predecessor.
    if (!compared.count)
        return;
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        // A block without the predecessors comparisonsReaching looks
        // through takes nothing: told before the walk over its trees.
        int joined = block->predecessors.count();
        if (joined < 1 || joined > MaxJoinedPredecessors || !testsSomeRegister(block, compared))
            continue;
        std::vector<FlagsSource> sources;
        bool looked = false;
        for (int i = 0; i < block->statements.count() && i < MaxStatementsToComparison; i++) {
            if (changesFlags(proc->file, block->statements.data()[i]))
                break;
            ExprNode *r = rootOf(block->statements.data()[i]);
            if (!r)
                continue;
            if (!looked) {
                // Only a block that reads before it writes needs the search.
                looked = true;
                sources = comparisonsReaching(cpu, proc->file, block);
                if (sources.empty())
                    break;
            }
            ExprNode *value = r->op == OpAssign ? r->right : r->op == OpIfGoto ? r->right : nullptr;
            readComparison(proc, sources, value);
            if (changesCompared(cpu, r, sources[0].compare))
                for (FlagsSource &source : sources)
                    source.operandsKept = false;
            if (writesRegister(cpu, r, sources[0].flagsRegister))
                break;
        }
    }
}
