// The flags register is one location that every comparison writes: the
// removal of unread assignments, which asks whether a register is read
// anywhere, keeps every write of it as long as a single test somewhere
// still reads it. Here a backward liveness of that one register decides
// per write. An instruction left as an asm statement reads the flags only
// where the processor says it may (an unknown instruction may).
#include "engine/FlagWrites.h"

#include <unordered_map>
#include <vector>

#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

int asmFlagsAccess(BinaryFile *file, const Stmt *s)
{
    if (!s || !s->expr || !s->expr->root || s->expr->root->op != OpAsm)
        return 0;
    Processor *cpu = file ? file->processor() : nullptr;
    InsnInfo insn;
    Address at;
    at.setValue((uint64_t)s->expr->root->value);
    if (!cpu || !decodeInstructionAt(file, at, insn))
        return Processor::InsnReadsFlags;
    return cpu->flagsAccess(insn.bytes, insn.length ? insn.length : (int)sizeof insn.bytes);
}

namespace {

// The register the lifter's comparisons write, or -1 when none does.
int flagsRegisterOf(Proc *proc)
{
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *s = block->statements.data()[i];
            ExprNode *r = s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
            if (r && r->op == OpAssign && isRegisterNode(r->left) && r->right && r->right->op == OpCompare)
                return registerOfNode(r->left);
        }
    }
    return -1;
}

struct FlagsUse {
    Processor *cpu;
    BinaryFile *file;
    int flags;

    bool overlaps(int reg) const { return reg == flags || (cpu && cpu->registersOverlap(reg, flags)); }

    // Whether the tree reads a register that shares bits with the flags.
    bool readIn(const ExprNode *node, int depth = 0) const
    {
        if (!node)
            return false;
        if (depth > 64)
            return true;
        if (isRegisterNode(node))
            return overlaps(registerOfNode(node));
        if (node->op == OpLoc || node->op == OpConst)
            return false;
        return (node->left != node && readIn(node->left, depth + 1)) ||
               (node->right != node && readIn(node->right, depth + 1));
    }

    int asmAccess(const Stmt *s) const { return asmFlagsAccess(file, s); }

    // Whether the statement is an instruction kept as asm that changes the
    // flags.
    bool asmChanges(const Stmt *s) const
    {
        return s && s->expr && s->expr->root && s->expr->root->op == OpAsm &&
               (asmAccess(s) & Processor::InsnWritesFlags);
    }

    // Whether the statement may read the flags.
    bool reads(const Stmt *s) const
    {
        if (!s || !s->expr || !s->expr->root)
            return false;
        const ExprNode *r = s->expr->root;
        if (r->op == OpAsm)
            return (asmAccess(s) & Processor::InsnReadsFlags) != 0;
        if (r->op == OpAssign && isRegisterNode(r->left))
            return readIn(r->right);
        return readIn(r);
    }

    // Whether the statement is an assignment of the whole flags register.
    bool writes(const Stmt *s) const
    {
        const ExprNode *r = s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
        return r && r->op == OpAssign && isRegisterNode(r->left) && registerOfNode(r->left) == flags;
    }
};

// A value whose evaluation changes nothing, which may go unevaluated.
bool isPureValue(const ExprNode *value)
{
    return !someNodeOf(value, [](const ExprNode *n) {
        switch (n->op) {
        case OpAssign: case OpCall: case OpAsm: case OpPreInc: case OpPreDec: case OpPostInc:
        case OpPostDec: case OpPush: case OpPop: case OpList:
            return true;
        default:
            return false;
        }
    });
}

// What a test of the flags asks of them, by relation and comparison kind,
// as a named flag set or clear: after an instruction kept as asm changed
// the flags, no comparison describes them, and the test reads the flag it
// tests instead (equality tests the zero flag whatever the kind).
struct FlagTest {
    int relation;
    int compare;   // a CompareKind, or -1 for any
    const char *name;
    bool set;
};

const FlagTest flagTests[] = {
    {OpEq, -1, "__zero", true},
    {OpNe, -1, "__zero", false},
    {OpLt, CompareUnsigned, "__carry", true},
    {OpGe, CompareUnsigned, "__carry", false},
    {OpGt, CompareUnsigned, "__above", true},
    {OpLe, CompareUnsigned, "__above", false},
    {OpLt, CompareSigned, "__less", true},
    {OpGe, CompareSigned, "__less", false},
    {OpGt, CompareSigned, "__greater", true},
    {OpLe, CompareSigned, "__greater", false},
    {OpLt, CompareSign, "__sign", true},
    {OpGe, CompareSign, "__sign", false},
};

// A relation of the flags register against 0, as the lifters build tests.
bool isFlagsTest(const ExprNode *node, int flags)
{
    return isRelationOp(node->op) && isRegisterNode(node->left) && registerOfNode(node->left) == flags &&
           isConstNode(node->right) && constValue(node->right) == 0;
}

// An order relation on the flags register that still stands once the tests
// took their comparisons: the register holds a difference there, whose
// order against 0 is not the comparison's (only the sign test and equality
// mean the same of a difference).
bool ordersDifference(const ExprNode *node)
{
    return node->op != OpEq && node->op != OpNe && node->value != CompareSign;
}

// Each test of the flags in the tree (with `orderOnly`, each that orders
// them) reads the named flag it tests.
void nameTestedFlags(Proc *proc, ExprNode *node, int flags, bool orderOnly, int depth = 0)
{
    if (!node || depth > 32)
        return;
    if (!isFlagsTest(node, flags) || (orderOnly && !ordersDifference(node))) {
        if (node->left != node)
            nameTestedFlags(proc, node->left, flags, orderOnly, depth + 1);
        if (node->right != node)
            nameTestedFlags(proc, node->right, flags, orderOnly, depth + 1);
        return;
    }
    for (const FlagTest &t : flagTests) {
        if (t.relation != node->op || (t.compare >= 0 && t.compare != node->value))
            continue;
        Location *flag = new (*proc->locationPool) Location;
        flag->kind = LocExpression;
        flag->name = t.name;
        flag->size = 1;
        ExprNode *named = proc->newNode(OpLoc);
        named->location = flag;
        named->size = 1;
        node->op = t.set ? OpNe : OpEq;
        node->left = named;
        node->value = CompareSigned;
        return;
    }
}

// The tests of the flags that no comparison describes read the flag they
// test: every test after an instruction kept as asm that changes the flags,
// and every order relation left on the register. Where the flags a block
// starts with come from: the last event of the flags in each block is such
// an asm statement (1), a write of the register (0), or nothing (-1).
void nameUndescribedFlags(Proc *proc, const FlagsUse &use, int n,
                          const std::unordered_map<const BasicBlock *, int> &index)
{
    BlockList &blocks = proc->blocks;
    std::vector<int8_t> last(n, -1);
    for (int b = 0; b < n; b++) {
        BasicBlock *block = blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *s = block->statements.data()[i];
            if (use.writes(s))
                last[b] = 0;
            else if (use.asmChanges(s))
                last[b] = 1;
        }
    }
    for (int b = 0; b < n; b++) {
        BasicBlock *block = blocks.data()[b];
        // The flags on entry: those a chain of only predecessors left.
        bool changed = false;
        const BasicBlock *from = block;
        for (int hop = 0; hop < 4 && from->predecessors.count() == 1; hop++) {
            auto found = index.find(from->predecessors.data()[0]);
            if (found == index.end() || found->second == b)
                break;
            if (last[found->second] >= 0) {
                changed = last[found->second] == 1;
                break;
            }
            from = blocks.data()[found->second];
        }
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *s = block->statements.data()[i];
            ExprNode *r = s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
            if (r)
                nameTestedFlags(proc, r->op == OpAssign ? r->right : r, use.flags, !changed);
            if (use.writes(s))
                changed = false;
            else if (use.asmChanges(s))
                changed = true;
        }
    }
}

} // namespace

void removeUnreadFlagWrites(Proc *proc)
{
    int flags = flagsRegisterOf(proc);
    if (flags < 0)
        return;
    FlagsUse use{proc->file ? proc->file->processor() : nullptr, proc->file, flags};
    BlockList &blocks = proc->blocks;
    int n = 0;
    while (n < blocks.count() && blocks.data()[n])
        n++;
    std::unordered_map<const BasicBlock *, int> index;
    for (int b = 0; b < n; b++)
        index.emplace(blocks.data()[b], b);
    nameUndescribedFlags(proc, use, n, index);
    // Per block: whether it reads the flags before writing them, and
    // whether it writes them at all.
    std::vector<uint8_t> readsFirst(n, 0), writes(n, 0), liveIn(n, 0);
    for (int b = 0; b < n; b++) {
        BasicBlock *block = blocks.data()[b];
        for (int i = 0; i < block->statements.count() && !writes[b]; i++) {
            Stmt *s = block->statements.data()[i];
            if (use.reads(s))
                readsFirst[b] = 1;
            if (use.writes(s))
                writes[b] = 1;
        }
    }
    auto liveOut = [&](BasicBlock *block) {
        for (int k = 0; k < block->successors.count(); k++) {
            auto found = index.find(block->successors.data()[k]);
            if (found != index.end() && liveIn[found->second])
                return true;
        }
        return false;
    };
    // The live-in bits only grow, each at most once: n + 1 sweeps reach
    // the fixed point.
    bool changed = true;
    for (int sweep = 0; changed && sweep <= n; sweep++) {
        changed = false;
        for (int b = n - 1; b >= 0; b--) {
            if (liveIn[b])
                continue;
            if (readsFirst[b] || (!writes[b] && liveOut(blocks.data()[b]))) {
                liveIn[b] = 1;
                changed = true;
            }
        }
    }
    if (changed)
        return;
    for (int b = 0; b < n; b++) {
        BasicBlock *block = blocks.data()[b];
        bool live = liveOut(block);
        for (int i = block->statements.count() - 1; i >= 0; i--) {
            Stmt *s = block->statements.data()[i];
            if (use.writes(s)) {
                ExprNode *r = s->expr->root;
                if (!live && isPureValue(r->right))
                    s->expr = nullptr;
                live = false;
            }
            if (use.reads(s))
                live = true;
        }
    }
}
