// How a procedure uses registers and its stack frame: the register sets
// (changed, saved, input, output) from the first and last access to each
// register, the stack depths carried from block to block, the rewrite of
// stack-pointer and frame-pointer addresses into frame references, and the
// removal of the prologue and epilogue statements that only manage the
// frame. Also the copy of returns into the blocks that jump to them and the
// frame usage report.
#include "engine/FrameAnalysis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/CallBinding.h"
#include "engine/CodeWalker.h"
#include "engine/ConventionInference.h"
#include "engine/ExceptionFrames.h"
#include "engine/ExprNode.h"
#include "engine/Statement.h"
#include "engine/StmtSimplifier.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

namespace {

ExprNode *rootOf(const Stmt *s)
{
    return s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
}

bool hasRoot(const Stmt *s, int op)
{
    ExprNode *r = rootOf(s);
    return r && r->op == op;
}

int topRegister(Processor *cpu, int reg)
{
    RegisterDesc *desc = cpu ? cpu->registerAt(reg) : nullptr;
    for (int depth = 0; desc && desc->container && depth < 16; depth++)
        desc = desc->container;
    return desc ? desc->number : reg;
}

// An OpDeref of sp plus or minus a constant, casts allowed below it.
bool isStackSlot(const ExprNode *node)
{
    if (!node || node->op != OpDeref)
        return false;
    const ExprNode *address = skipCasts(node->left);
    return address && (address->op == OpAdd || address->op == OpSub) &&
           isStackPointerNode(address->left) && isConstNode(address->right);
}

// A load of a register from memory: how code that saved the register with
// a push restores it when it does not pop (gcc's -O0 epilogue reloads a
// saved register from below the frame pointer before "leave"; at this
// point the slot's address may still be in a temporary).
bool isMemoryReload(const ExprNode *node)
{
    if (!node || node->op != OpAssign || !isRegisterNode(node->left))
        return false;
    const ExprNode *value = skipCasts(node->right);
    return value && value->op == OpDeref;
}

// The values the procedure's statements give its temporaries, each that
// of the first "t = value" in block order. The register-usage pass, in
// which no statement changes, looks temporaries up once for every store
// of every saved register: one walk over the procedure then serves them
// all, where a search per look-up made large procedures quadratic.
class TemporaryValues {
public:
    explicit TemporaryValues(Proc *proc) : m_proc(proc), m_outer(s_current) { s_current = this; }
    ~TemporaryValues() { s_current = m_outer; }
    TemporaryValues(const TemporaryValues &) = delete;
    TemporaryValues &operator=(const TemporaryValues &) = delete;

    // The current pass's table of the procedure, or null.
    static TemporaryValues *of(Proc *proc) { return s_current && s_current->m_proc == proc ? s_current : nullptr; }

    // The value of the temporary numbered so, or null. Most procedures ask
    // once, if at all: the first look-up searches the statements up to the
    // temporary's assignment, and the table is made at the second.
    const ExprNode *find(int64_t number)
    {
        if (!m_built && !m_asked) {
            m_asked = true;
            const ExprNode *value = nullptr;
            forEachAssignment([&](int64_t assigned, const ExprNode *v) {
                if (assigned != number)
                    return false;
                value = v;
                return true;
            });
            return value;
        }
        if (!m_built)
            build();
        auto found = m_values.find(number);
        return found == m_values.end() ? nullptr : found->second;
    }

private:
    // Each "t = value" of the procedure in block order, until `visit`
    // answers true.
    template <class Visit> void forEachAssignment(Visit visit) const
    {
        for (int b = 0; b < m_proc->blocks.count() && m_proc->blocks.data()[b]; b++) {
            BasicBlock *block = m_proc->blocks.data()[b];
            for (int i = 0; i < block->statements.count(); i++) {
                ExprNode *r = rootOf(block->statements.data()[i]);
                if (r && r->op == OpAssign && r->left && isLocationOp(r->left->op) && r->left->location &&
                    r->left->location->kind == LocTemporary && visit(r->left->location->value, r->right))
                    return;
            }
        }
    }

    void build()
    {
        m_built = true;
        forEachAssignment([this](int64_t assigned, const ExprNode *value) {
            m_values.emplace(assigned, value);
            return false;
        });
    }

    Proc *m_proc;
    TemporaryValues *m_outer;
    bool m_built = false;
    bool m_asked = false;   // a look-up searched the statements
    std::unordered_map<int64_t, const ExprNode *> m_values;
    static TemporaryValues *s_current;
};

TemporaryValues *TemporaryValues::s_current = nullptr;

// The value a temporary was given: the statement "t = value" of the
// procedure, searched for when the address of a save is still in one.
const ExprNode *temporaryValue(Proc *proc, const ExprNode *temp)
{
    if (TemporaryValues *values = TemporaryValues::of(proc))
        return temp->location && temp->location->kind == LocTemporary ? values->find(temp->location->value)
                                                                        : nullptr;
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            ExprNode *r = rootOf(block->statements.data()[i]);
            if (r && r->op == OpAssign && r->left && isLocationOp(r->left->op) &&
                Location::equals(r->left->location, temp->location))
                return r->right;
        }
    }
    return nullptr;
}

// The address a dereference reads or writes, looked through a temporary:
// the RISC lifters compute every memory operand's address into one first,
// so at register-usage time "*t = s8" stands for "*(sp + 4) = s8".
const ExprNode *derefAddress(Proc *proc, const ExprNode *node)
{
    if (!node || node->op != OpDeref)
        return nullptr;
    const ExprNode *address = skipCasts(node->left);
    if (address && isLocationOp(address->op) && address->location &&
        address->location->kind == LocTemporary)
        address = temporaryValue(proc, address);
    return address;
}

// An address in the frame: sp or fp plus or minus a constant.
bool isFrameAddress(const ExprNode *address)
{
    return address && (address->op == OpAdd || address->op == OpSub) &&
           (isStackPointerNode(address->left) || isFramePointerNode(address->left)) &&
           isConstNode(address->right);
}

// The frame address the register is stored into by the statement, or null.
inline const ExprNode *frameSaveAddress(Proc *proc, const ExprNode *first, int reg)
{
    if (!first || first->op != OpAssign || registerOfNode(first->right) != reg)
        return nullptr;
    const ExprNode *saved = derefAddress(proc, first->left);
    return isFrameAddress(saved) ? saved : nullptr;
}

// A store of the register into a frame slot.
bool isFrameSave(Proc *proc, const ExprNode *first, int reg)
{
    return frameSaveAddress(proc, first, reg) != nullptr;
}

// Whether a statement of the procedure matches.
template <class Test> bool anyStatement(Proc *proc, Test test)
{
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++)
            if (const ExprNode *r = rootOf(block->statements.data()[i]))
                if (test(r))
                    return true;
    }
    return false;
}

// A register stored into a frame slot first and loaded back from the same
// slot last: the RISC form of a save ("sw s8,4(sp)" ... "lw s8,4(sp)").
bool isSlotSaveAndReload(Proc *proc, const ExprNode *first, const ExprNode *last, int reg)
{
    if (!last || !isMemoryReload(last) || registerOfNode(last->left) != reg)
        return false;
    const ExprNode *saved = frameSaveAddress(proc, first, reg);
    const ExprNode *reloaded = saved ? derefAddress(proc, skipCasts(last->right)) : nullptr;
    if (!reloaded)
        return false;
    // gcc's unoptimised PowerPC epilogue reloads through a register it
    // sets from the frame pointer ("addi r11,r31,32; lwz r30,-8(r11)"),
    // which no frame address names.
    if (!isFrameAddress(reloaded) && (reloaded->op == OpAdd || reloaded->op == OpSub) &&
        isRegisterNode(reloaded->left) && isConstNode(reloaded->right)) {
        int base = registerOfNode(reloaded->left);
        return anyStatement(proc, [&](const ExprNode *r) {
            return r->op == OpAssign && isRegisterNode(r->left) && registerOfNode(r->left) == base &&
                   isFrameAddress(skipCasts(r->right));
        });
    }
    return ExprNode::equals(saved, reloaded);
}

// A load from a slot that the procedure also stores into: the slot holds a
// local, so the load reads the local's value and restores no register. A
// push then only made room for it (clang and Microsoft's compilers push a
// scratch register in place of "sub esp, 4"), whereas a saved register's
// slot is written by its push alone.
bool reloadsLocal(Proc *proc, const ExprNode *last)
{
    const ExprNode *slot = derefAddress(proc, skipCasts(last->right));
    return slot && anyStatement(proc, [&](const ExprNode *r) {
               return r->op == OpAssign && ExprNode::equals(derefAddress(proc, r->left), slot);
           });
}

// A register copied into another first, which is stored into a frame
// slot, and copied back last from one loaded from memory: the save of a
// register that cannot be stored directly (PowerPC's link register:
// "mflr r0; stw r0,4(r1)" ... "lwz r0,4(r11); mtlr r0").
bool isCopySaveAndRestore(Proc *proc, const ExprNode *first, const ExprNode *last, int reg)
{
    if (!first || !last || first->op != OpAssign || last->op != OpAssign ||
        !isRegisterNode(first->left) || !isRegisterNode(last->right) ||
        registerOfNode(first->right) != reg || registerOfNode(last->left) != reg)
        return false;
    int copy = registerOfNode(first->left), back = registerOfNode(last->right);
    if (copy < 0 || back < 0 || copy == reg || back == reg)
        return false;
    return anyStatement(proc, [&](const ExprNode *r) { return frameSaveAddress(proc, r, copy) != nullptr; }) &&
           anyStatement(proc, [&](const ExprNode *r) {
               return isMemoryReload(r) && registerOfNode(r->left) == back;
           });
}

void sizeTable(PtrArray<ExprNode> &table, int count)
{
    table.fillNull(count);
}

void freshSet(BitSet *&set, int bits)
{
    if (!set)
        set = new BitSet();
    set->release();
    set->init(bits);
}

} // namespace

ExprNode *copyNode(Proc *proc, const ExprNode *node)
{
    ExprNode *copy = proc->newNode(node->op);
    copy->size = node->size;
    copy->flags = node->flags;
    copy->type = node->type;
    copy->value = node->value;
    if ((node->op == OpLoc || node->op == OpParamLoc) && node->location) {
        copy->location = proc->newLocation(node->location->kind);
        copy->location->assign(*node->location);
    }
    copy->left = node->left;
    copy->right = node->right;
    return copy;
}

namespace {

Stmt *newExprStmt(Proc *proc, ExprNode *root, const Address &address)
{
    Stmt *s = proc->newStmt(StmtExpr);
    s->expr = proc->newExpr(root);
    s->address = address;
    return s;
}

// The block where the prologue starts: the entry block, followed through
// leading gotos to its first successor. Null when a goto leads elsewhere or
// the first real statement is missing.
BasicBlock *prologueBlock(Proc *proc)
{
    BasicBlock *block = proc->entryBlock ? proc->entryBlock
                                         : (proc->blocks.count() ? proc->blocks.data()[0] : nullptr);
    for (int guard = 0; block && guard < 1024; guard++) {
        int index;
        Stmt *first = block->firstStatement(index);
        ExprNode *r = rootOf(first);
        if (!r)
            return nullptr;
        if (r->op != OpGoto)
            return block;
        if (!r->left || r->left->op != OpLabel)
            return block;
        BasicBlock *next = block->successors.count() ? block->successors.data()[0] : nullptr;
        if (!next || next->number != r->left->value)
            return nullptr;
        block = next;
    }
    return nullptr;
}

// The first real statement of the block and its index (-1 when none).
Stmt *firstReal(BasicBlock *block, int &index)
{
    for (int i = 0; i < block->statements.count(); i++) {
        Stmt *s = block->statements.data()[i];
        if (s && s->isReal()) {
            index = i;
            return s;
        }
    }
    index = -1;
    return nullptr;
}

// The index of the epilogue statement of an exit block: previousStatement
// started one below the return.
int epilogueIndex(BasicBlock *block)
{
    int index = block->statements.count() - 2;
    return previousStatement(block, index) ? index : -1;
}

bool isRegisterOp(const Stmt *s, int op, int reg)
{
    ExprNode *r = rootOf(s);
    return r && r->op == op && isRegisterNode(r->left) && registerOfNode(r->left) == reg;
}

bool isFpFromSp(const Stmt *s)
{
    ExprNode *r = rootOf(s);
    return r && r->op == OpAssign && isFramePointerNode(r->left) && isStackPointerNode(r->right);
}

bool isSpFromFp(const Stmt *s)
{
    ExprNode *r = rootOf(s);
    return r && r->op == OpAssign && isStackPointerNode(r->left) && isFramePointerNode(r->right);
}

void removeAt(BasicBlock *block, int index)
{
    removeStatementAt(block->statements, index);
}

// A statement that calls: its own root or the value it assigns.
bool isCallStatement(const ExprNode *r)
{
    return r->op == OpCall || (r->op == OpAssign && r->right && r->right->op == OpCall);
}

// Whether the tree reads the stack pointer (a tree too large to walk
// counts as reading it).
bool readsStackPointer(const ExprNode *node)
{
    return someNodeOf(node, [](const ExprNode *n) { return isStackPointerNode(n); });
}

// A store into the top of the stack of a value that does not come from
// it: "mov [esp], ecx", not "add dword [esp], 8".
bool storesStackTop(const ExprNode *r)
{
    if (r->op != OpAssign || !r->left || r->left->op != OpDeref || readsStackPointer(r->right))
        return false;
    const ExprNode *address = skipCasts(r->left->left);
    if (isStackPointerNode(address))
        return true;
    return address && (address->op == OpAdd || address->op == OpSub) &&
           isStackPointerNode(address->left) && isConstNode(address->right) && address->right->value == 0;
}

// "add esp, N": gives back the slots on top of the stack.
bool releasesStack(const ExprNode *r)
{
    if (r->op != OpAssign || !isStackPointerNode(r->left))
        return false;
    const ExprNode *value = skipCasts(r->right);
    return value && value->op == OpAdd && isStackPointerNode(value->left) && isConstNode(value->right) &&
           (int64_t)value->right->value > 0;
}

// A push of the prologue whose register is neither popped nor reloaded on
// the way out: the slot is given back by "add esp, 4", so the push only
// made room for a local (clang pushes a scratch register in place of
// "sub esp, 4") and restores nothing. It is not that when a call may read
// the pushed value as its argument, or any use of the stack pointer may
// read the slot: before either, the slot on top of the stack must be
// stored into again or given back, or the procedure calls nothing.
bool pushMakesRoom(Proc *proc, const ExprNode *push)
{
    BasicBlock *prologue = prologueBlock(proc);
    if (!prologue)
        return false;
    int i = 0, n = prologue->statements.count();
    while (i < n && rootOf(prologue->statements.data()[i]) != push)
        i++;
    for (i++; i < n; i++) {
        const ExprNode *r = rootOf(prologue->statements.data()[i]);
        if (!r)
            continue;
        if (storesStackTop(r))
            return true;
        if (releasesStack(r))
            return true;
        if (isCallStatement(r) || r->op == OpPush || r->op == OpPop || readsStackPointer(r))
            return false;
    }
    return i == n && !anyStatement(proc, isCallStatement);
}

} // namespace

Stmt *previousStatement(BasicBlock *block, int &index)
{
    for (; index >= 0 && index < block->statements.count(); index--) {
        Stmt *s = block->statements.data()[index];
        if (s && !s->isEmpty())
            return s;
    }
    return nullptr;
}

bool isStackAllocation(const Stmt *statement, int32_t &amount)
{
    ExprNode *r = rootOf(statement);
    if (!r || r->op != OpAssign || !isStackPointerNode(r->left))
        return false;
    ExprNode *v = r->right;
    if (!v || (v->op != OpAdd && v->op != OpSub) || !isConstNode(v->right))
        return false;
    if (!isStackPointerNode(v->left) && !isFramePointerNode(v->left))
        return false;
    int64_t c = constValue(v->right);
    amount = (int32_t)(v->op == OpSub ? c : -c);
    return amount >= 0;
}

bool isStackRelease(const Stmt *statement, int32_t &amount)
{
    ExprNode *r = rootOf(statement);
    if (!r || r->op != OpAssign || !isStackPointerNode(r->left))
        return false;
    ExprNode *v = skipCasts(r->right);
    if (v && (v->op == OpAdd || v->op == OpSub) && isStackPointerNode(v->left) &&
        isConstNode(v->right)) {
        int64_t c = constValue(v->right);
        amount = (int32_t)(v->op == OpAdd ? c : -c);
        return amount >= 0;
    }
    int64_t offset = 0;
    if (frameSlotOffset(v, offset)) {
        amount = (int32_t)(offset + statement->stackOffset);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Register usage

// The inputs of the declared function a call met first asks last, kept over
// the loop through the registers: a call is the first access of most of
// them, and each asked the convention and the parameters afresh. The bits
// are those of every register: a register's bit is the same in a set
// sized to it.
class DeclaredInputs {
public:
    explicit DeclaredInputs(int bits) : m_words((size_t)(bits + 31) / 32 + 1) { m_set.initOver(m_words.data(), bits); }
    ~DeclaredInputs() { m_set.release(); }
    DeclaredInputs(const DeclaredInputs &) = delete;
    DeclaredInputs &operator=(const DeclaredInputs &) = delete;

    // Whether the function declared so reads the register, its inputs
    // worked out where another function was asked last.
    bool reads(CallingConvention *declared, const Symbol *symbol, int reg, Processor *cpu)
    {
        if (declared != m_declared || symbol != m_symbol) {
            m_set.clear();
            declared->getParamRegs(m_set);
            addDeclaredInputs(static_cast<const Function *>(symbol), m_set, cpu);
            m_declared = declared;
            m_symbol = symbol;
        }
        return m_set.test(reg);
    }
    int size() const { return m_set.size; }

private:
    std::vector<uint32_t> m_words;
    BitSet m_set;
    const CallingConvention *m_declared = nullptr;
    const Symbol *m_symbol = nullptr;
};

// A call met first that gives the register a value without reading it (its
// result, or a register it only changes) makes the register changed, not
// an input of the caller.
static bool firstWrittenByCall(const ExprNode *first, int reg, Processor *cpu, DeclaredInputs &declaredInputs)
{
    const ExprNode *call = first;
    if (call && call->op == OpAssign)
        call = call->right;
    if (!call || call->op != OpCall)
        return false;
    if (callsThroughValue(call))
        return callReturnsIn(call, reg);
    Symbol *symbol = ExprNode::calledProc(call);
    CallingConvention *declared = calledConvention(call);
    if ((!symbol || symbol->kind != SymProc) && !declared)
        return false;
    if (declared && reg >= 0 && reg < declaredInputs.size())
        return !declaredInputs.reads(declared, symbol, reg, cpu);
    // On the stack: every call met first for some register asks this.
    ScratchBitSet scratch(reg + 1);
    if (!scratch.ready())
        return false;
    BitSet &inputs = scratch.set;
    if (declared) {
        declared->getParamRegs(inputs);
        addDeclaredInputs(static_cast<Function *>(symbol), inputs, cpu);
    } else
        static_cast<Proc *>(symbol)->inputRegisters(inputs);
    return !inputs.test(reg);
}

static bool hasPointerTailCall(const Proc *proc)
{
    for (int i = 0; i < proc->blocks.count(); i++) {
        const BasicBlock *b = proc->blocks.data()[i];
        for (int k = 0; b && k + 1 < b->statements.count(); k++) {
            // Only a statement a return follows can be one: the others are
            // passed over without the call.
            const Stmt *next = b->statements.data()[k + 1];
            if (!next || !next->expr || !next->expr->root || next->expr->root->op != OpReturn)
                continue;
            if (isPointerTailCall(b, k))
                return true;
        }
    }
    return false;
}

// Whether the access writes register j (its widest container) or is a
// call that leaves its result there.
static bool writesRegister(Processor *cpu, const ExprNode *access, int j)
{
    if (!access)
        return false;
    if (access->op == OpAssign && isRegisterNode(access->left) &&
        topRegister(cpu, registerOfNode(access->left)) == j)
        return true;
    return access->op == OpCall && callReturnsIn(access, j);
}

// The last access decides what a register holds at the exit, but with
// several exits only one path's last access is seen: a return register
// written last on the way to any exit ("jr ra; move v0,a0" beside an exit
// where the loop read v0 last) is a value the procedure returns. Each exit
// is followed back through single predecessors, a few blocks at most.
// Where paths join before the exit, the register is a value the procedure
// returns when every path back from the exit meets a block that writes it
// last, through loops that update it (a count set before a loop that
// increments it and reads it last).
enum { MaxReturnSearchBlocks = 16 };

namespace {
bool readsRegister(const ExprNode *node, int reg, int depth);
}

bool isIntegerOfEightBytes(Type *type)
{
    Type *plain = Type::skipTypedefs(type);
    return plain && plain->kind == TypeInteger && plain->size == 8;
}

namespace {

class BlockLastAccesses;

// The blocks' last accesses computeRegisterUsage recorded in its walk, while
// it looks at the exits again: the statements have not changed since, so
// a block's own last accesses are those recorded, but where the procedure
// calls itself: the call's accesses follow the procedure's own sets, which
// are made anew in between.
thread_local const BlockLastAccesses *recordedLastAccesses = nullptr;

// Writes the block's recorded last accesses into the table; false when
// there is no record of it.
bool replayRecordedLast(const BasicBlock *block, PtrArray<ExprNode> &table);

// Whether a statement of the block may call the procedure (a tree too large
// to look through counts as one).
bool mayCallItself(const BasicBlock *block, const Proc *proc)
{
    for (int i = 0; i < block->statements.count(); i++) {
        const ExprNode *root = rootOf(block->statements.data()[i]);
        if (root && someNodeOf(root, [proc](const ExprNode *n) {
                return n->op == OpCall && ExprNode::calledProc(n) == proc;
            }))
            return true;
    }
    return false;
}

// The last access of every register in the block alone, into a table of
// `count` entries.
void blockLastAccesses(BasicBlock *block, PtrArray<ExprNode> &table, int count, Proc *proc)
{
    sizeTable(table, count);
    if (mayCallItself(block, proc) || !replayRecordedLast(block, table))
        block->collectRegisterAccesses(nullptr, &table, proc);
}

} // namespace

static bool blockWrites(const BasicBlock *block, Processor *cpu, int r)
{
    for (int i = 0; i < block->statements.count(); i++)
        if (writesRegister(cpu, rootOf(block->statements.data()[i]), r))
            return true;
    return false;
}

// Whether every path from the entry to the exit writes the register last,
// but for loops that update it: the walk back from the exit stops at a
// block that writes it last, goes on through blocks that do not touch it
// or update it, and fails elsewhere, at the entry or past a few blocks.
static bool writtenOnEveryPath(Proc *proc, Processor *cpu, int r, int count)
{
    PtrArray<ExprNode> first, last;
    PtrArray<BasicBlock> work;
    for (int i = 0; i < proc->exitBlock->predecessors.count(); i++)
        work.append(proc->exitBlock->predecessors.data()[i]);
    bool every = true, endsWritten = false;
    for (int next = 0; every && next < work.count(); next++) {
        BasicBlock *b = work.data()[next];
        if (next >= MaxReturnSearchBlocks) {
            every = false;
            break;
        }
        blockLastAccesses(b, last, count, proc);
        if (writesRegister(cpu, last.data()[r], r)) {
            endsWritten = true;
            continue;
        }
        // Read last: only a block that reads the value it was given first
        // and writes it (a count that a loop increments, then tests) hands
        // it on; a value the block writes afresh and then reads is scratch.
        // The first accesses are asked only then.
        ExprNode *entry = nullptr;
        if (last.data()[r]) {
            sizeTable(first, count);
            b->collectRegisterAccesses(&first, nullptr, proc);
            entry = first.data()[r];
        }
        bool update = last.data()[r] && entry && readsRegister(entry->op == OpAssign ? entry->right : entry, r, 0) &&
                      blockWrites(b, cpu, r);
        every = b->predecessors.count() > 0 && (!last.data()[r] || update);
        for (int k = 0; k < b->predecessors.count(); k++)
            if (work.indexOf(b->predecessors.data()[k]) < 0)
                work.append(b->predecessors.data()[k]);
    }
    first.release();
    last.release();
    work.release();
    return every && endsWritten;
}

void Proc::findReturnOnAnyExit(Processor *cpu, int count)
{
    Location where;
    if (!exitBlock || !cpu->returnValueLocation(where) || where.kind != LocRegister)
        return;
    int r = topRegister(cpu, where.reg);
    if (r < 0 || r >= count || outputRegisterSet->test(r) || savedRegisterSet->test(r))
        return;
    PtrArray<ExprNode> last;
    for (int i = 0; i < exitBlock->predecessors.count(); i++) {
        BasicBlock *b = exitBlock->predecessors.data()[i];
        for (int step = 0; b && step < 8; step++) {
            blockLastAccesses(b, last, count, this);
            if (ExprNode *access = last.data()[r]) {
                if (writesRegister(cpu, access, r)) {
                    outputRegisterSet->set(r);
                    last.release();
                    return;
                }
                break;
            }
            b = b->predecessors.count() == 1 ? b->predecessors.data()[0] : nullptr;
        }
    }
    last.release();
    if (writtenOnEveryPath(this, cpu, r, count))
        outputRegisterSet->set(r);
}

// Whether the body assigns both registers of the processor's 64-bit result
// pair, itself or through a call of a procedure that does. Where a register
// is read after its last write (the low half feeds the carry into the high
// one) it is no output, yet it still holds half of the result.
static bool writesResultPair(Proc *proc, Processor *cpu)
{
    int low, high;
    if (!cpu || !cpu->returnPairRegisters(low, high))
        return false;
    bool wroteLow = false, wroteHigh = false;
    for (int i = 0; i < proc->blocks.count() && !(wroteLow && wroteHigh); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        for (int k = 0; b && k < b->statements.count(); k++) {
            ExprNode *root = rootOf(b->statements.data()[k]);
            Symbol *called = root && root->op == OpCall ? ExprNode::calledProc(root) : nullptr;
            if (called && called->kind == SymProc && calleeFlags(static_cast<Proc *>(called), ProcWritesPair)) {
                wroteLow = wroteHigh = true;
                break;
            }
            if (!root || root->op != OpAssign || !isRegisterNode(root->left))
                continue;
            int reg = topRegister(cpu, registerOfNode(root->left));
            wroteLow = wroteLow || reg == low;
            wroteHigh = wroteHigh || reg == high;
        }
    }
    return wroteLow && wroteHigh;
}

namespace {

// The last access of every register a block touches, kept from the walk
// for first accesses: a last access only overwrites what the blocks before
// left, so the walk for last accesses replays these instead of walking the
// block's trees a second time.
class BlockLastAccesses {
public:
    // The records take the storage the last procedure's left behind: they
    // grow to hundreds of entries, and growing them afresh for every
    // procedure went through the heap's slow path each time.
    BlockLastAccesses(const Proc *proc, int count) : m_proc(proc), m_filledSlots(&m_scratch, m_filled, m_crowded)
    {
        m_spans.swap(spareSpans());
        m_accesses.swap(spareAccesses());
        m_filled.swap(spareFilled());
        m_tables.swap(spareTables());
        m_spans.assign((size_t)proc->blocks.count(), Span());
        m_accesses.clear();
        m_filled.clear();
        m_tables.clear();
        sizeTable(m_scratch, count);
    }
    ~BlockLastAccesses()
    {
        m_spans.swap(spareSpans());
        m_accesses.swap(spareAccesses());
        m_filled.swap(spareFilled());
        m_tables.swap(spareTables());
    }
    BlockLastAccesses(const BlockLastAccesses &) = delete;
    BlockLastAccesses &operator=(const BlockLastAccesses &) = delete;

    // The table to hand the block's walk for its last accesses, or null
    // when the block cannot be told by its number.
    PtrArray<ExprNode> *tableFor(const BasicBlock *block)
    {
        return known(block) ? &m_scratch : nullptr;
    }

    // Moves what the walk left in the table into the block's record.
    void keep(const BasicBlock *block)
    {
        if (!known(block))
            return;
        Span &span = m_spans[block->number];
        // A block touches few of the registers: only the slots its walk
        // filled are visited, but for a block with a call, which fills
        // most of them: its walk listed none, and the whole table is
        // copied at once, as the block's record, and emptied.
        if (m_crowded) {
            span.begin = m_tables.size();
            ExprNode **slots = m_scratch.data();
            m_tables.insert(m_tables.end(), slots, slots + m_scratch.count());
            std::memset(slots, 0, (size_t)m_scratch.count() * sizeof(ExprNode *));
            span.end = m_tables.size();
            span.whole = true;
            m_crowded = false;
        } else {
            span.begin = m_accesses.size();
            for (int r : m_filled)
                move(r);
            span.end = m_accesses.size();
            span.whole = false;
        }
        m_filled.clear();
        span.kept = true;
    }

    // Writes the block's last accesses into the table; false when the
    // block was not recorded.
    bool replay(const BasicBlock *block, PtrArray<ExprNode> &table) const
    {
        if (!known(block) || !m_spans[block->number].kept)
            return false;
        const Span &span = m_spans[block->number];
        ExprNode **to = table.data();
        if (span.whole) {
            // Slot for slot; an empty slot leaves the table's as it is.
            ExprNode *const *from = m_tables.data() + span.begin;
            size_t count = span.end - span.begin;
            for (size_t r = 0; r < count; r++)
                if (from[r])
                    to[r] = from[r];
            return true;
        }
        for (size_t i = span.begin; i < span.end; i++)
            to[m_accesses[i].first] = m_accesses[i].second;
        return true;
    }

private:
    // The block's record: entries of m_accesses, or with `whole` a copy
    // of the table in m_tables.
    struct Span {
        size_t begin = 0, end = 0;
        bool kept = false;
        bool whole = false;
    };

    static std::vector<Span> &spareSpans()
    {
        static thread_local std::vector<Span> spare;
        return spare;
    }
    static std::vector<std::pair<int, ExprNode *>> &spareAccesses()
    {
        static thread_local std::vector<std::pair<int, ExprNode *>> spare;
        return spare;
    }
    static std::vector<int> &spareFilled()
    {
        static thread_local std::vector<int> spare;
        return spare;
    }
    static std::vector<ExprNode *> &spareTables()
    {
        static thread_local std::vector<ExprNode *> spare;
        return spare;
    }

    // The access left in the scratch table's slot, if any, into the records.
    void move(int r)
    {
        if (ExprNode *access = m_scratch.data()[r]) {
            m_accesses.emplace_back(r, access);
            m_scratch.data()[r] = nullptr;
        }
    }

    bool known(const BasicBlock *block) const
    {
        int n = block->number;
        return n >= 0 && n < (int)m_spans.size() && m_proc->blocks.data()[n] == block;
    }

    const Proc *m_proc;
    PtrArray<ExprNode> m_scratch;
    std::vector<Span> m_spans;
    std::vector<std::pair<int, ExprNode *>> m_accesses;
    // The whole tables of the blocks a call crowded, one after another.
    std::vector<ExprNode *> m_tables;
    // The slots of the scratch table the walk filled since the last keep.
    std::vector<int> m_filled;
    // Set by a walk that filled slots without listing them.
    bool m_crowded = false;
    FilledRefSlots m_filledSlots;
};

bool replayRecordedLast(const BasicBlock *block, PtrArray<ExprNode> &table)
{
    return recordedLastAccesses && recordedLastAccesses->replay(block, table);
}

// Offers the record to the looks at the exits while it is in scope.
class RecordedLastScope {
public:
    explicit RecordedLastScope(const BlockLastAccesses &record) : m_outer(recordedLastAccesses)
    {
        recordedLastAccesses = &record;
    }
    ~RecordedLastScope() { recordedLastAccesses = m_outer; }
    RecordedLastScope(const RecordedLastScope &) = delete;
    RecordedLastScope &operator=(const RecordedLastScope &) = delete;

private:
    const BlockLastAccesses *m_outer;
};

} // namespace

void Proc::computeRegisterUsage()
{
    Processor *cpu = analysisProcessor(this);
    int count = cpu ? cpu->registerCount() : 0;
    blocks.clearFlags();
    sizeTable(firstAccess, count);
    sizeTable(lastAccess, count);
    BlockLastAccesses blockLast(this, count);

    PtrArray<BasicBlock> work;
    if (blocks.count())
        work.append(entryBlock ? entryBlock : blocks.data()[0]);
    while (work.count()) {
        BasicBlock *block = work.data()[work.count() - 1];
        work.erase(work.count() - 1);
        if (block->visited)
            continue;
        block->collectRegisterAccesses(&firstAccess, blockLast.tableFor(block), this);
        blockLast.keep(block);
        block->visited = 1;
        // The last successor pushed is walked first. Where a test skips an
        // annulled delay slot, the path without the slot goes first: a
        // register the slot writes and the code after it reads is then the
        // caller's, as it is on that path.
        WalkBlock *w = block->walkerBlock;
        bool skipFirst = w && w->size > 0 && w->branch && isAnnulledJump(w->branch);
        int n = block->successors.count();
        for (int k = 0; k < n; k++) {
            BasicBlock *next = block->successors.data()[skipFirst ? n - 1 - k : k];
            if (!next->visited)
                work.append(next);
        }
    }

    blocks.clearFlags();
    PtrArray<BasicBlock> order;
    if (exitBlock)
        work.append(exitBlock);
    while (work.count()) {
        BasicBlock *block = work.data()[work.count() - 1];
        work.erase(work.count() - 1);
        if (block->visited)
            continue;
        order.append(block);
        block->visited = 1;
        for (int i = 0; i < block->predecessors.count(); i++)
            if (!block->predecessors.data()[i]->visited)
                work.append(block->predecessors.data()[i]);
    }
    for (int i = order.count() - 1; i >= 0; i--)
        if (!blockLast.replay(order.data()[i], lastAccess))
            order.data()[i]->collectRegisterAccesses(nullptr, &lastAccess, this);
    work.release();
    order.release();

    CallingConvention *argumentConvention = cpu ? cpu->registerArgumentConvention() : nullptr;
    bool registersCarryArguments = cpu && (cpu->pointerSize == 8 || argumentConvention);
    freshSet(changedRegisterSet, count);
    freshSet(savedRegisterSet, count);
    freshSet(inputRegisterSet, count);
    freshSet(outputRegisterSet, count);

    TemporaryValues temporaries(this);
    DeclaredInputs declaredInputs(count);
    for (int j = 0; j < count; j++) {
        ExprNode *first = firstAccess.data()[j];
        ExprNode *last = lastAccess.data()[j];
        if (!first)
            continue;
        // Pushed first and popped or reloaded last: saved. Without an exit
        // block (the procedure ends in a jump away) no access is known to
        // be the last: a push first is still a save, and where arguments
        // come in registers a first read is still an input.
        // A push that made room for a local goes as plumbing, as a save's
        // does, but the load from the local at the end is a value the
        // procedure leaves in the register, and the pushed value is never
        // read: no input.
        if (first->op == OpPush && isMemoryReload(last) && reloadsLocal(this, last)) {
            savedRegisterSet->set(j);
            outputRegisterSet->set(topRegister(cpu, registerOfNode(last->left)));
            continue;
        }
        if (first->op == OpPush && (!last || last->op == OpPop || isMemoryReload(last))) {
            savedRegisterSet->set(j);
            continue;
        }
        // Pushed first and changed last: the push made room, and what the
        // register holds at the exit is the procedure's.
        if (first->op == OpPush && last && pushMakesRoom(this, first)) {
            savedRegisterSet->set(j);
            if (last->op == OpAssign && isRegisterNode(last->left) &&
                topRegister(cpu, registerOfNode(last->left)) == j)
                outputRegisterSet->set(j);
            continue;
        }
        // Stored into the frame first and loaded back last: the RISC form
        // of a save ("sw s8,4(sp)" ... "lw s8,4(sp)"). A register that
        // carries arguments is stored as a parameter, not saved.
        bool argument = argumentConvention && argumentConvention->paramRegs &&
                        j < argumentConvention->paramRegs->size &&
                        argumentConvention->paramRegs->test(j);
        if (!argument && (isSlotSaveAndReload(this, first, last, j) || isCopySaveAndRestore(this, first, last, j) ||
                          (cpu && j == cpu->fpRegister() && isFrameSave(this, first, j) &&
                           isMemoryReload(last)))) {
            savedRegisterSet->set(j);
            continue;
        }
        if (!last && !registersCarryArguments)
            continue;
        if (last && first->op == OpAssign && last->op == OpAssign && isRegisterNode(first->right) &&
            isStackSlot(first->left) && isStackSlot(last->right) && isRegisterNode(last->left) &&
            ExprNode::equals(first->left, last->right) &&
            registerOfNode(first->right) == registerOfNode(last->left)) {
            savedRegisterSet->set(j);
            continue;
        }
        if (last && last->op == OpAssign && isRegisterNode(last->left) &&
            topRegister(cpu, registerOfNode(last->left)) == j)
            outputRegisterSet->set(j);
        // A call that leaves its result in the register last is a value
        // the procedure returns too: return f(a, b) and a tail call.
        if (last && last->op == OpCall && callReturnsIn(last, j))
            outputRegisterSet->set(j);
        if (first->op == OpAssign && isRegisterNode(first->left) && registerOfNode(first->left) == j) {
            if (!inputRegisterSet->test(j))
                changedRegisterSet->set(j);
            continue;
        }
        int top = topRegister(cpu, j);
        if (first->op == OpPop || firstWrittenByCall(first, top, cpu, declaredInputs))
            changedRegisterSet->set(top);
        else if (!changedRegisterSet->test(top))
            inputRegisterSet->set(top);
    }

    if (cpu) {
        RecordedLastScope recorded(blockLast);
        findReturnOnAnyExit(cpu, count);
    }
    flags &= ~(uint32_t)ProcWritesPair;
    if (writesResultPair(this, cpu))
        flags |= ProcWritesPair;

    // A call through a pointer made of a jump away leaves the callee's
    // value for this procedure's caller.
    Type *returns = prototype ? prototype->returnType : nullptr;
    // The search for the call goes only where the register is no output yet.
    if (cpu && (!returns || returns->kind != TypeVoid)) {
        Location where;
        if (cpu->returnValueLocation(where) && where.kind == LocRegister && !outputRegisterSet->test(where.reg) &&
            hasPointerTailCall(this))
            outputRegisterSet->set(where.reg);
    }
    if (returns && returns->kind != TypeVoid && cpu) {
        Location where;
        if (cpu->returnValueLocation(where) && where.kind == LocRegister)
            outputRegisterSet->set(valueRegisterForType(cpu, where.reg, returns));
        // A declared 64-bit integer of a 32-bit processor fills both
        // registers of its pair.
        int low, high;
        if (isIntegerOfEightBytes(returns) && cpu->returnPairRegisters(low, high) &&
            low < count && high < count) {
            outputRegisterSet->set(low);
            outputRegisterSet->set(high);
        }
    }
}

// ---------------------------------------------------------------------------
// Stack offsets and frame references

void Proc::propagateStackOffsets(BasicBlock *block)
{
    block->visited = 1;
    for (int i = 0; i < block->successors.count(); i++) {
        BasicBlock *next = block->successors.data()[i];
        if (next->visited)
            continue;
        next->entryStackOffset += block->exitStackOffset;
        next->exitStackOffset += block->exitStackOffset;
        next->fpDepth += block->fpDepth;
        next->addEntryOffset();
        propagateStackOffsets(next);
    }
}

namespace {

// Binds the condition of every conditional-value assignment of the block to
// the flags of the statement that set them, through a new temporary.
void bindSelectConditions(Proc *proc, BasicBlock *block)
{
    int i = block->statements.count() - 1;
    while (i >= 0) {
        Stmt *s = block->statements.data()[i];
        ExprNode *r = rootOf(s);
        ExprNode *select = r && r->op == OpAssign ? r->right : nullptr;
        if (!select || select->op != OpSelect || !select->left) {
            i--;
            continue;
        }
        int j = i - 1;
        Stmt *source = nullptr;
        for (; j >= 0; j--) {
            Stmt *h = block->statements.data()[j];
            if (h && h->isEmpty())
                continue;
            ExprNode *hr = h && h->kind == StmtExpr && h->expr ? h->expr->root : nullptr;
            if (!hr)
                break;
            if (!hr->flags)
                continue;
            if (hr->op == OpAssign && hr->left)
                source = h;
            break;
        }
        if (!source) {
            i = j;
            continue;
        }
        ExprNode *d = source->expr->root->left;
        ExprNode *temp = proc->newNode(OpLoc);
        temp->location = proc->newTemp();
        temp->size = d->size;
        ExprNode *condition = select->left;
        condition->left = copyNode(proc, d);
        condition->right = proc->newNode(OpConst);
        ExprNode *assign = proc->newNode(OpAssign);
        assign->left = temp;
        assign->right = condition;
        insertAt(block->statements, j + 1, newExprStmt(proc, assign, source->address));
        select->left = copyNode(proc, temp);
        i = j;
    }
}

bool isExitBlock(BasicBlock *block)
{
    int n = block->statements.count();
    Stmt *last = n ? block->statements.data()[n - 1] : nullptr;
    return last && (last->kind == StmtReturn || hasRoot(last, OpReturn));
}

bool hasVariableAt(Proc *proc, int reg)
{
    for (int i = 0; i < proc->variables.count(); i++) {
        Location *where = firstLocationOf(proc->variables.data()[i]);
        if (where && where->kind == LocRegister && where->reg == reg)
            return true;
    }
    return false;
}

} // namespace

void Proc::removeFrameReferences()
{
    removeStackRealignment(this);
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++)
        bindSelectConditions(this, blocks.data()[i]);
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++) {
        blocks.data()[i]->computeStackOffsets();
        blocks.data()[i]->visited = 0;
    }
    if (entryBlock)
        propagateStackOffsets(entryBlock);
    indexFrameVariables();
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++)
        blocks.data()[i]->rewriteFrameReferences(this);
    dropFrameVariableIndex();

    if (savedRegisterSet)
        for (int r = 0; r < savedRegisterSet->size; r++)
            if (savedRegisterSet->test(r) && !hasVariableAt(this, r))
                variables.append(makeRegisterVariable(r, nullptr));

    PtrArray<BasicBlock> exits;
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++) {
        BasicBlock *block = blocks.data()[i];
        if (isExitBlock(block)) {
            block->simplifyStatements();
            exits.append(block);
        }
    }
    if (entryBlock)
        entryBlock->simplifyStatements();
    flags &= ~ProcFramePointerFree;
    if (!removeFramePointerPrologue(exits)) {
        flags |= ProcFramePointerFree;
        removeStackAllocation(exits);
    }
    exits.release();
}

bool Proc::removeFramePointerPrologue(PtrArray<BasicBlock> &exits)
{
    Processor *cpu = analysisProcessor(this);
    if (!cpu)
        return false;
    int fp = cpu->fpRegister();
    BasicBlock *prologue = prologueBlock(this);
    if (!prologue)
        return false;
    int index;
    Stmt *push = firstReal(prologue, index);
    if (!isRegisterOp(push, OpPush, fp) || index + 1 >= prologue->statements.count() ||
        !isFpFromSp(prologue->statements.data()[index + 1]))
        return false;
    for (int e = 0; e < exits.count(); e++) {
        int at = epilogueIndex(exits.data()[e]);
        if (at < 0 || !isRegisterOp(exits.data()[e]->statements.data()[at], OpPop, fp))
            return false;
    }

    removeAt(prologue, index + 1);
    removeAt(prologue, index);
    for (int e = 0; e < exits.count(); e++) {
        BasicBlock *exit = exits.data()[e];
        int at = epilogueIndex(exit);
        removeAt(exit, at);
        if (at > 0 && isSpFromFp(exit->statements.data()[at - 1]))
            removeAt(exit, at - 1);
    }

    int32_t registration = removeExceptionRegistration(this, prologue);
    int32_t amount = 0;
    Stmt *first = firstReal(prologue, index);
    if (isStackAllocation(first, amount)) {
        localsSize = amount + registration;
        removeAt(prologue, index);
    } else if (!hasRoot(first, OpPush)) {
        return true;
    }

    removeRegisterSaves(prologue, exits);

    first = firstReal(prologue, index);
    if (!isStackAllocation(first, amount))
        return true;
    int found[64];
    int *positions = exits.count() <= 64 ? found : new int[exits.count()];
    bool all = true;
    for (int e = 0; e < exits.count() && all; e++) {
        BasicBlock *exit = exits.data()[e];
        int at = epilogueIndex(exit);
        all = false;
        for (; at >= 0; at--) {
            Stmt *s = exit->statements.data()[at];
            if (s->isEmpty())
                continue;
            ExprNode *r = rootOf(s);
            if (r && r->op == OpAssign && isRegisterNode(r->left) &&
                (isConstNode(r->right) || isRegisterNode(r->right)))
                continue;
            int32_t released = 0;
            all = isStackRelease(s, released) && released == amount;
            positions[e] = at;
            break;
        }
    }
    if (all) {
        // The exits first: in a one-block procedure the prologue is an
        // exit, and its epilogue lies behind the prologue's statement.
        for (int e = 0; e < exits.count(); e++)
            removeAt(exits.data()[e], positions[e]);
        removeAt(prologue, index);
    }
    if (positions != found)
        delete[] positions;
    return true;
}

void Proc::removeStackAllocation(PtrArray<BasicBlock> &exits)
{
    BasicBlock *prologue = prologueBlock(this);
    if (!prologue)
        return;
    int index;
    int32_t amount = 0;
    Stmt *first = firstReal(prologue, index);
    bool savesFirst = false;
    if (!isStackAllocation(first, amount)) {
        removeRegisterSaves(prologue, exits);
        savesFirst = true;
        first = firstReal(prologue, index);
        if (!isStackAllocation(first, amount))
            return;
    }
    for (int e = 0; e < exits.count(); e++) {
        int at = epilogueIndex(exits.data()[e]);
        int32_t released = 0;
        if (at < 0 || !isStackRelease(exits.data()[e]->statements.data()[at], released) ||
            released != amount)
            return;
    }
    localsSize = amount;
    removeAt(prologue, index);
    for (int e = 0; e < exits.count(); e++)
        removeAt(exits.data()[e], epilogueIndex(exits.data()[e]));
    if (!savesFirst)
        removeRegisterSaves(prologue, exits);
}

bool Proc::removeRegisterSaves(BasicBlock *block, PtrArray<BasicBlock> &exits)
{
    BitSet pushed;
    Processor *cpu = analysisProcessor(this);
    if (!pushed.init(cpu ? cpu->registerCount() : 64))
        return true;
    int i = 0;
    while (i < block->statements.count()) {
        Stmt *s = block->statements.data()[i];
        if (s->kind == StmtLabel || s->isEmpty()) {
            i++;
            continue;
        }
        ExprNode *r = rootOf(s);
        if (r && r->op == OpAssign && isRegisterNode(r->left)) {
            int reg = registerOfNode(r->left);
            if (pushed.test(reg) || (changedRegisterSet && changedRegisterSet->test(reg))) {
                i++;
                continue;
            }
            break;
        }
        if (!r || r->op != OpPush || !isRegisterNode(r->left))
            break;
        int reg = registerOfNode(r->left);
        int found[64];
        int *positions = exits.count() <= 64 ? found : new int[exits.count()];
        bool all = true;
        for (int e = exits.count() - 1; e >= 0 && all; e--) {
            BasicBlock *exit = exits.data()[e];
            all = false;
            if (exit->statements.count() < 2)
                break;
            int at = epilogueIndex(exit);
            if (at < 0)
                break;
            Stmt *pop = exit->statements.data()[at];
            all = isRegisterOp(pop, OpPop, reg);
            positions[e] = at;
        }
        // The pops go first: in a procedure of one block the push lies
        // before them and removing it would move them.
        if (all) {
            pushed.set(reg);
            for (int e = 0; e < exits.count(); e++)
                removeAt(exits.data()[e], positions[e]);
            removeAt(block, i);
        }
        if (positions != found)
            delete[] positions;
        if (!all)
            break;
    }
    pushed.release();
    return true;
}

// ---------------------------------------------------------------------------
// gcc's realigned main

namespace {

// Whether the statement only sets the condition flags (as the "and" of
// the realignment does).
bool setsOnlyFlags(Proc *proc, const Stmt *s)
{
    ExprNode *r = rootOf(s);
    if (!r || r->op != OpAssign || !isRegisterNode(r->left))
        return false;
    Processor *cpu = analysisProcessor(proc);
    RegisterDesc *desc = cpu ? cpu->registerAt(registerOfNode(r->left)) : nullptr;
    return desc && ((desc->flags & RegFlags) || desc->name.equals("eflags"));
}

// The next real statement of the block from index i on, passing over
// statements that only set the flags; i follows it.
Stmt *nextReal(Proc *proc, BasicBlock *block, int &i)
{
    for (; i < block->statements.count(); i++) {
        Stmt *s = block->statements.data()[i];
        if (s && s->isReal() && !s->isEmpty() && !setsOnlyFlags(proc, s) &&
            !copiesIntoOverlap(rootOf(s), analysisProcessor(proc)))
            return s;
    }
    return nullptr;
}

bool isRegisterPlus(const ExprNode *node, int reg, int64_t &c)
{
    node = node ? skipCasts(const_cast<ExprNode *>(node)) : nullptr;
    if (isRegisterNode(node) && registerOfNode(node) == reg) {
        c = 0;
        return true;
    }
    if (!node || (node->op != OpAdd && node->op != OpSub) || !isRegisterNode(node->left) ||
        registerOfNode(node->left) != reg || !isConstNode(node->right))
        return false;
    c = node->op == OpAdd ? constValue(node->right) : -constValue(node->right);
    return true;
}

// The register the statement sets to sp + 4 ("lea 4(%esp),%ecx"), or -1.
int argumentPointer(const Stmt *s)
{
    ExprNode *r = rootOf(s);
    int64_t c = 0;
    if (!r || r->op != OpAssign || !isRegisterNode(r->left) || !r->right ||
        r->right->op != OpAdd || !isStackPointerNode(r->right->left) || !isConstNode(r->right->right))
        return -1;
    c = constValue(r->right->right);
    return c == 4 ? registerOfNode(r->left) : -1;
}

bool isAlignment(const Stmt *s)
{
    ExprNode *r = rootOf(s);
    return r && r->op == OpAssign && isStackPointerNode(r->left) && r->right &&
           r->right->op == OpAnd && isStackPointerNode(r->right->left) &&
           isConstNode(r->right->right) && constValue(r->right->right) < 0;
}

struct Realignment {
    Proc *proc;
    int fp;
    bool alias[256];
    int otherUses;   // reads of an alias that are not argument reads
};

// Argument reads *(alias + c) become *(fp + 8 + c): with the realignment
// gone the frame pointer sits 4 bytes below the entry's stack pointer.
void rewriteArgumentReads(Realignment &state, ExprNode *node, int depth = 0)
{
    if (!node || depth > 256)
        return;
    if (node->op == OpDeref) {
        ExprNode **slot = &node->left;
        while (*slot && (*slot)->op == OpCast)
            slot = &(*slot)->left;
        ExprNode *address = *slot;
        ExprNode *base = address && (address->op == OpAdd || address->op == OpSub) ? address->left
                                                                                    : address;
        int reg = isRegisterNode(base) ? registerOfNode(base) : -1;
        int64_t c = 0;
        if (reg >= 0 && reg < 256 && state.alias[reg] && isRegisterPlus(address, reg, c)) {
            ExprNode *sum = state.proc->newNode(OpAdd);
            sum->left = registerNode(state.proc, state.fp);
            sum->right = state.proc->newNode(OpConst);
            sum->right->value = 8 + c;
            sum->right->size = 4;
            sum->size = 4;
            *slot = sum;
            return;
        }
    }
    if (isRegisterNode(node)) {
        int reg = registerOfNode(node);
        if (reg >= 0 && reg < 256 && state.alias[reg])
            state.otherUses++;
        return;
    }
    if (node->left != node)
        rewriteArgumentReads(state, node->left, depth + 1);
    if (node->right != node)
        rewriteArgumentReads(state, node->right, depth + 1);
}

// Whether the register is set anywhere but by the given statement and by
// pops (its restores).
bool setElsewhere(Proc *proc, int reg, const Stmt *except)
{
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *s = block->statements.data()[i];
            ExprNode *r = rootOf(s);
            if (s != except && r && r->op == OpAssign && isRegisterNode(r->left) &&
                registerOfNode(r->left) == reg && !isMemoryReload(r))
                return true;
        }
    }
    return false;
}

// The realignment's own statements anywhere: saves and restores of the
// argument pointer and the stack pointer set from it.
bool isRealignmentPlumbing(const ExprNode *r, int pointer)
{
    int64_t c = 0;
    if ((r->op == OpPush || r->op == OpPop) && isRegisterNode(r->left) &&
        registerOfNode(r->left) == pointer)
        return true;
    return r->op == OpAssign && isStackPointerNode(r->left) && isRegisterPlus(r->right, pointer, c);
}

} // namespace

void removeStackRealignment(Proc *proc)
{
    Processor *cpu = analysisProcessor(proc);
    BasicBlock *prologue = prologueBlock(proc);
    if (!cpu || cpu->pointerSize != 4 || !prologue)
        return;
    int i = 0;
    Stmt *lea = nextReal(proc, prologue, i);
    int pointer = argumentPointer(lea);
    int at[4] = {i, 0, 0, 0};
    Stmt *steps[4] = {lea, nullptr, nullptr, nullptr};
    for (int k = 1; k < 4 && steps[k - 1]; k++) {
        i++;
        steps[k] = nextReal(proc, prologue, i);
        at[k] = i;
    }
    int fp = cpu->fpRegister();
    ExprNode *copy = rootOf(steps[2]);
    int64_t c = 0;
    if (pointer < 0 || pointer >= 256 || !isAlignment(steps[1]) || !copy || copy->op != OpPush ||
        !copy->left || copy->left->op != OpDeref || !isRegisterPlus(copy->left->left, pointer, c) ||
        c != -4 || !isRegisterOp(steps[3], OpPush, fp))
        return;
    i = at[3] + 1;
    if (!isFpFromSp(nextReal(proc, prologue, i)))
        return;

    Realignment state{proc, fp, {}, 0};
    state.alias[pointer] = true;
    // Registers the prologue block copies the argument pointer into, and
    // never sets again, read the arguments too.
    for (int k = at[3]; k < prologue->statements.count(); k++) {
        ExprNode *r = rootOf(prologue->statements.data()[k]);
        if (r && r->op == OpAssign && isRegisterNode(r->left) && isRegisterNode(r->right) &&
            registerOfNode(r->right) == pointer) {
            int reg = registerOfNode(r->left);
            if (reg >= 0 && reg < 256 && !setElsewhere(proc, reg, prologue->statements.data()[k]))
                state.alias[reg] = true;
        }
    }
    if (setElsewhere(proc, pointer, lea))
        return;   // the pointer changes: its reads are not all argument reads

    prologue->statements.data()[at[1]]->expr = nullptr;
    prologue->statements.data()[at[2]]->expr = nullptr;
    PtrArray<Stmt> copies;
    copies.append(lea);
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int k = 0; k < block->statements.count(); k++) {
            Stmt *s = block->statements.data()[k];
            ExprNode *r = rootOf(s);
            if (!r || s == lea)
                continue;
            if (isRealignmentPlumbing(r, pointer)) {
                s->expr = nullptr;
            } else if (r->op == OpAssign && isRegisterNode(r->left) && isRegisterNode(r->right) &&
                       registerOfNode(r->right) == pointer) {
                copies.append(s);
            } else {
                rewriteArgumentReads(state, r);
            }
        }
    }
    // Nothing but argument reads used the pointer: its set-up goes too, and
    // the frame starts with the frame pointer's save as an ordinary one.
    if (state.otherUses == 0)
        for (int k = 0; k < copies.count(); k++)
            copies.data()[k]->expr = nullptr;
    copies.release();
}

// ---------------------------------------------------------------------------
// Stack plumbing left after binding

namespace {

// A variable in a frame slot, read or written directly or through its
// address.
bool isFrameVariableNode(const ExprNode *node)
{
    node = skipCasts(const_cast<ExprNode *>(node));
    if (node && node->op == OpDeref) {
        const ExprNode *address = skipCasts(node->left);
        if (!address || address->op != OpAddrOf)
            return isStackSlot(node);
        node = skipCasts(address->left);
    }
    if (!node || node->op != OpSymbol || !node->symbol || node->symbol->kind != SymVariable)
        return false;
    Location *where = firstLocationOf(static_cast<Variable *>(node->symbol));
    return where && where->kind == LocFrameBase;
}

bool isPlumbing(const ExprNode *r, const BitSet *saved)
{
    // The stack pointer stored into the frame: PowerPC's back chain.
    if (r->op == OpAssign && isStackPointerNode(skipCasts(r->right)) && r->left &&
        (r->left->op == OpDeref || r->left->op == OpSymbol) && isFrameVariableNode(r->left))
        return true;
    if ((r->op == OpPush || r->op == OpPop) && isRegisterNode(r->left)) {
        int reg = registerOfNode(r->left);
        return isFramePointerNode(r->left) || (saved && reg < saved->size && saved->test(reg));
    }
    if (r->op != OpAssign || !r->left || !r->right)
        return false;
    if (isStackPointerNode(r->left))
        return true;
    const ExprNode *value = skipCasts(r->right);
    if (isFramePointerNode(r->left) && value &&
        (isStackPointerNode(value) || ((value->op == OpAdd || value->op == OpSub) &&
                                       isStackPointerNode(value->left) && isConstNode(value->right))))
        return true;
    // A value given to itself; a register read as a parameter prints as
    // the same register.
    return ExprNode::equals(r->left, r->right) ||
           (isRegisterNode(r->left) && isRegisterNode(r->right) &&
            registerOfNode(r->left) == registerOfNode(r->right) &&
            r->left->size == r->right->size);
}

} // namespace

namespace {

bool readsRegister(const ExprNode *node, int reg, int depth = 0)
{
    if (!node || depth > 256)
        return false;
    if (isRegisterNode(node))
        return registerOfNode(node) == reg;
    return (node->left != node && readsRegister(node->left, reg, depth + 1)) ||
           (node->right != node && readsRegister(node->right, reg, depth + 1));
}

// Whether the call's callee changes the register.
bool callChanges(const ExprNode *call, int reg)
{
    BitSet changed;
    if (!changed.init(reg + 1))
        return false;
    Symbol *symbol = ExprNode::calledProc(call);
    if (symbol && symbol->kind == SymProc)
        static_cast<Proc *>(symbol)->changedRegisters(changed);
    else if (CallingConvention *declared = calledConvention(call))
        declared->getScratchRegs(changed);
    bool result = changed.test(reg);
    changed.release();
    return result;
}

// A pop into a register whose value nothing reads: the caller's way of
// removing a call's argument. The rest of the block must write the register
// (or call something that changes it) before any read.
bool isDeadPop(Proc *proc, BasicBlock *block, int index, const ExprNode *pop)
{
    if (!isRegisterNode(pop->left))
        return false;
    int reg = registerOfNode(pop->left);
    for (int i = index + 1; i < block->statements.count(); i++) {
        ExprNode *r = rootOf(block->statements.data()[i]);
        if (!r)
            continue;
        if (r->op == OpPop && isRegisterNode(r->left))
            continue;   // another pop of the clean-up
        // A return that passes a value elsewhere: a register the procedure
        // may change for its callers takes the popped word to no reader
        // (gcc's "pop %edx" dropping a call's arguments before "ret").
        if (r->op == OpReturn && r->left && !readsRegister(r->left, reg)) {
            BitSet changed;
            if (!changed.init(reg + 1))
                return false;
            proc->changedRegisters(changed);
            bool scratch = changed.test(reg);
            changed.release();
            return scratch;
        }
        const ExprNode *value = r->op == OpAssign ? r->right : r;
        const ExprNode *call = value && value->op == OpCall ? value : nullptr;
        if (call ? readsRegister(call->right, reg) : readsRegister(value, reg))
            return false;
        if (r->op == OpAssign && isRegisterNode(r->left) && registerOfNode(r->left) == reg)
            return true;
        if (call && callChanges(call, reg))
            return true;
        if (readsRegister(r, reg))
            return false;
    }
    return false;
}

} // namespace

namespace {

// The store of a saved register into its frame slot, or the load back from
// the slot it was stored into (`stores`, the procedure's stores of saved
// registers into frame slots; null when there were too many to list): a
// save the RISC code makes without push and pop. A load from any other
// slot (an argument, "move.l (16,sp),d2" after "move.l d2,-(sp)") gives the
// register a value of its own.
bool isSlotSave(const ExprNode *r, const BitSet *saved, const std::vector<const ExprNode *> *stores)
{
    if (r->op != OpAssign || !saved)
        return false;
    const ExprNode *reg = isRegisterNode(r->right) ? r->right : r->left;
    const ExprNode *slot = reg == r->right ? r->left : skipCasts(r->right);
    int number = registerOfNode(reg);
    if (number < 0 || number >= saved->size || !saved->test(number) || !isFrameVariableNode(slot))
        return false;
    if (reg == r->right || !stores)
        return true;
    for (const ExprNode *store : *stores)
        if (ExprNode::equals(store->left, slot) && ExprNode::equals(store->right, reg))
            return true;
    return false;
}

bool hasLeaf(const ExprNode *tree, const ExprNode *leaf, int depth = 0)
{
    if (!tree || depth > 256)
        return false;
    if (tree->op == leaf->op && !tree->left && ExprNode::equals(tree, leaf))
        return true;
    return (tree->left != tree && hasLeaf(tree->left, leaf, depth + 1)) ||
           (tree->right != tree && hasLeaf(tree->right, leaf, depth + 1));
}

// A temporary (or the variable made of one) that only the statement
// mentions.
bool isUnusedTemporary(Proc *proc, const ExprNode *node, const ExprNode *except)
{
    const Location *where = nullptr;
    if (node && node->op == OpLoc)
        where = node->location;
    else if (node && node->op == OpSymbol && node->symbol && node->symbol->kind == SymVariable)
        where = firstLocationOf(static_cast<Variable *>(node->symbol));
    if (!where || where->kind != LocTemporary)
        return false;
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            ExprNode *r = rootOf(block->statements.data()[i]);
            if (r && r != except && hasLeaf(r, node))
                return false;
        }
    }
    return true;
}

// A copy of the stack pointer nothing reads: what is left of a frame
// pointer set up ("move s8,sp") once its slots are variables.
bool isUnreadStackCopy(Proc *proc, const ExprNode *r)
{
    return r->op == OpAssign && isStackPointerNode(skipCasts(r->right)) &&
           isUnusedTemporary(proc, r->left, r);
}

} // namespace

// The saved registers that no push saves: those a RISC procedure stores
// into frame slots. A register a push saves keeps its other stores into the
// frame: they spill a value (i386 -O2 "mov %esi,(%esp)" ... "mov (%esp),%eax").
static bool slotSavedRegisters(Proc *proc, BitSet &slotSaved)
{
    const BitSet *saved = proc->savedRegisterSet;
    if (!saved || !slotSaved.init(saved->size))
        return false;
    slotSaved.copy(*saved);
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            ExprNode *r = rootOf(block->statements.data()[i]);
            int reg = r && r->op == OpPush ? registerOfNode(r->left) : -1;
            if (reg >= 0 && reg < slotSaved.size)
                slotSaved.reset(reg);
        }
    }
    return true;
}

namespace {

// Where each saved register still holds the value the caller left in it: a
// store of it there saves it; a store after the procedure gave it a value
// of its own keeps that value in a frame variable (ARM's "mov r4,r0; str
// r4,[sp]" filling a local that a callee reads). That is before any write
// on the way from the entry, followed back through single predecessors (a
// save shrink-wrapped into a branch), or anywhere when only reloads from
// memory write the register.
class EntryValues
{
public:
    bool init(Proc *proc, Processor *cpu, const BitSet &saved)
    {
        registers = saved.size;
        if (!rewritten.init(saved.size))
            return false;
        firstWrite.assign((size_t)proc->blocks.count() * (size_t)registers, -1);
        for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
            BasicBlock *block = proc->blocks.data()[b];
            indexOf[block] = b;
            for (int i = 0; i < block->statements.count(); i++) {
                const ExprNode *r = rootOf(block->statements.data()[i]);
                for (int reg = 0; r && reg < registers; reg++) {
                    if (!saved.test(reg) || !writes(cpu, r, reg))
                        continue;
                    int &first = firstWrite[(size_t)b * (size_t)registers + (size_t)reg];
                    if (first < 0)
                        first = i;
                    if (!isMemoryReload(r))
                        rewritten.set(reg);
                }
            }
        }
        return true;
    }
    void release() { rewritten.release(); }
    bool holds(const BasicBlock *block, int index, int reg) const
    {
        enum { MaxBlocksBack = 16 };
        if (reg < 0 || reg >= registers)
            return false;
        if (!rewritten.test(reg))
            return true;
        for (int step = 0; block && step < MaxBlocksBack; step++) {
            int first = firstWriteIn(block, reg);
            if (first == -2 || (first >= 0 && first < index))
                return false;
            if (!block->predecessors.count())
                return true;
            if (block->predecessors.count() != 1)
                return false;
            block = block->predecessors.data()[0];
            index = block ? block->statements.count() : 0;
        }
        return false;
    }

private:
    static bool writes(Processor *cpu, const ExprNode *r, int reg)
    {
        const ExprNode *target = r->op == OpAssign || r->op == OpPop ? r->left : nullptr;
        if (target && isRegisterNode(target)) {
            int written = registerOfNode(target);
            return written == reg || (cpu && cpu->registersOverlap(written, reg));
        }
        const ExprNode *call = r->op == OpAssign ? r->right : r;
        return call && call->op == OpCall && callReturnsIn(call, reg);
    }
    // The index of the block's first write of the register, -1 for none,
    // -2 for a block not listed.
    int firstWriteIn(const BasicBlock *block, int reg) const
    {
        auto found = indexOf.find(block);
        if (found == indexOf.end())
            return -2;
        return firstWrite[(size_t)found->second * (size_t)registers + (size_t)reg];
    }

    int registers = 0;
    std::vector<int> firstWrite;
    std::unordered_map<const BasicBlock *, int> indexOf;
    BitSet rewritten;
};

} // namespace

// The stores of slot-saved registers into frame slots, at most a few
// hundred; false when there are more.
static bool slotStores(Proc *proc, const BitSet &slotSaved, const EntryValues &entryValues,
                       std::vector<const ExprNode *> &stores)
{
    enum { MaxStores = 256 };
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            const ExprNode *r = rootOf(block->statements.data()[i]);
            if (!r || !isRegisterNode(r->right) || !isSlotSave(r, &slotSaved, nullptr) ||
                !entryValues.holds(block, i, registerOfNode(r->right)))
                continue;
            if (stores.size() >= MaxStores)
                return false;
            stores.push_back(r);
        }
    }
    return true;
}

void removeStackPlumbing(Proc *proc)
{
    BitSet slotSaved;
    EntryValues entryValues;
    bool anySlotSaved = slotSavedRegisters(proc, slotSaved);
    if (anySlotSaved && !entryValues.init(proc, proc->file ? proc->file->processor() : nullptr, slotSaved)) {
        slotSaved.release();
        anySlotSaved = false;
    }
    std::vector<const ExprNode *> stores;
    bool storesListed = anySlotSaved && slotStores(proc, slotSaved, entryValues, stores);
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *s = block->statements.data()[i];
            ExprNode *r = rootOf(s);
            if (r && (isPlumbing(r, proc->savedRegisterSet) ||
                      (anySlotSaved && isSlotSave(r, &slotSaved, storesListed ? &stores : nullptr) &&
                       (!isRegisterNode(r->right) || entryValues.holds(block, i, registerOfNode(r->right)))) ||
                      (r->op == OpPop && isDeadPop(proc, block, i, r))))
                s->expr = nullptr;
        }
    }
    // Once the stack pointer's own assignments are gone, the copies of it
    // that nothing else reads go too.
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *s = block->statements.data()[i];
            ExprNode *r = rootOf(s);
            if (r && isUnreadStackCopy(proc, r))
                s->expr = nullptr;
        }
    }
    if (anySlotSaved) {
        slotSaved.release();
        entryValues.release();
    }
}

// ---------------------------------------------------------------------------
// Returns

void Proc::copyReturns()
{
    for (int b = 0; b < blocks.count() && blocks.data()[b]; b++) {
        BasicBlock *block = blocks.data()[b];
        if (block->successors.count() != 1)
            continue;
        BasicBlock *next = block->successors.data()[0];
        Stmt *head = next->statements.count() ? next->statements.data()[0] : nullptr;
        if (!hasRoot(head, OpReturn))
            continue;
        int n = block->statements.count();
        Stmt *last = n ? block->statements.data()[n - 1] : nullptr;
        if (last && (last->kind == StmtGoto || hasRoot(last, OpGoto)))
            removeAt(block, n - 1);
        ExprNode *ret = newNode(OpReturn);
        ExprNode *value = head->expr->root->left;
        if (value)
            ret->left = copyNode(this, value);
        block->statements.append(newExprStmt(this, ret, head->address));
        block->successors.erase(block->successors.indexOf(next));
        int back = next->predecessors.indexOf(block);
        if (back >= 0)
            next->predecessors.erase(back);
    }
}

// ---------------------------------------------------------------------------
// Report

namespace {

void printRegisters(TStream &out, const char *caption, const BitSet *set)
{
    char line[512];
    size_t used = (size_t)std::snprintf(line, sizeof line, "%s", caption);
    const char *separator = "";
    for (int r = 0; set && r < set->size && used < sizeof line; r++) {
        if (!set->test(r))
            continue;
        used += (size_t)std::snprintf(line + used, sizeof line - used, "%sr%d", separator, r);
        separator = ", ";
    }
    out.append(line);
    out.append("\n");
}

} // namespace

void Proc::printFrameUsage(TStream &out)
{
    char line[128];
    out.append("// Frame usage information:\n");
    std::snprintf(line, sizeof line, "// Param. Stack Size: %d  -  Local Stack Size: %d\n",
                  (int)deallocOnReturn, (int)localsSize);
    out.append(line);
    printRegisters(out, "//     Saved registers: ", savedRegisterSet);
    printRegisters(out, "//     Input registers: ", inputRegisterSet);
    printRegisters(out, "//    Output registers: ", outputRegisterSet);
    printRegisters(out, "//    Changed registers: ", changedRegisterSet);
}
