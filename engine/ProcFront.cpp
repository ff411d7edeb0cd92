// The analysis front of a procedure: the control-flow graph from the code
// walker's blocks, one instruction record per instruction lifted through
// the file's processor, one IR statement per instruction, memory operands
// as dereferences, the table of locations in use, branch targets resolved
// to blocks, and the dominator analysis.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CommandContext.h"
#include "core/PtrMap.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Section.h"
#include "engine/CodeWalker.h"
#include "engine/Dominators.h"
#include "engine/ExceptionFrames.h"
#include "engine/ExprNode.h"
#include "engine/IndirectJump.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

namespace {

// Which register numbers name flag registers: every operand of every
// micro-operation is asked about, so the processor's answers are read into
// a table once and kept while the same processor with the same registers
// comes back (procedure after procedure).
class FlagRegisters {
public:
    static const FlagRegisters &of(Processor *cpu)
    {
        static thread_local FlagRegisters kept;
        int n = cpu->registerCount();
        RegisterDesc *first = n > 0 ? cpu->registerAt(0) : nullptr;
        if (kept.cpu != cpu || kept.isFlag.size() != (size_t)(n > 0 ? n : 0) || kept.first != first)
            kept.fill(cpu, n, first);
        return kept;
    }
    bool holds(const Location *where) const
    {
        return where && where->kind == LocRegister && !(where->flags & LocInMemory) && where->reg < count &&
               table[where->reg];
    }

private:
    void fill(Processor *from, int n, RegisterDesc *firstDesc)
    {
        cpu = from;
        first = firstDesc;
        isFlag.assign(n > 0 ? (size_t)n : 0, 0);
        for (int r = 0; r < n; r++) {
            RegisterDesc *desc = from->registerAt(r);
            isFlag[(size_t)r] = desc && (desc->flags & RegFlags);
        }
        table = isFlag.data();
        count = isFlag.size();
    }
    Processor *cpu = nullptr;
    RegisterDesc *first = nullptr;
    std::vector<char> isFlag;
    // isFlag's storage and size, read straight for every operand.
    const char *table = nullptr;
    size_t count = 0;
};

// Calls visit(op, list, index) for every micro-operation of the blocks that
// may name a flag register, last to first within each instruction: most
// instructions come from a lift that knows it names none.
template <class Visit> void eachMicroOpNamingFlags(BlockList &blocks, Visit visit)
{
    for (int i = 0; i < blocks.count(); i++) {
        if (!blocks.data()[i])
            continue;
        PtrArray<MicroOpList> &lists = blocks.data()[i]->instructions;
        for (int j = 0; j < lists.count(); j++) {
            MicroOpList *list = lists.data()[j];
            if (list->flagFree)
                continue;
            for (int k = list->count() - 1; k >= 0; k--)
                visit(list->at(k), list, k);
        }
    }
}

// Writes of a flag register (x86's carry, ARM's carry) that no instruction
// of the procedure reads are dropped before the statements are made:
// outside a procedure with adc they would only cost the analyses that
// follow. A read by a write of a flag register nothing reads counts for
// nothing ("carry = flags >=u 0" after each ARM comparison).
void dropUnreadFlagWrites(BlockList &blocks, Processor *cpu)
{
    if (!cpu)
        return;
    const FlagRegisters &flags = FlagRegisters::of(cpu);
    // One walk notes the flag registers read by operations that write no
    // flag register, and for each flag register written, the flag
    // registers its writes read. The registers read are then those the
    // first reach through the second: the least set closed under both.
    std::vector<int> read, pending;
    std::vector<std::pair<int, int>> feeds;   // written flag register, flag register read
    // The writes of flag registers in the order of the walk, for dropping
    // them without a second walk over every operation.
    struct FlagWrite {
        MicroOpList *list;
        int index;
        const MicroOp *op;
    };
    static thread_local std::vector<FlagWrite> writes;
    writes.clear();
    auto isRead = [&](int reg) { return std::find(read.begin(), read.end(), reg) != read.end(); };
    auto note = [&](int reg) {
        if (!isRead(reg)) {
            read.push_back(reg);
            pending.push_back(reg);
        }
    };
    eachMicroOpNamingFlags(blocks, [&](const MicroOp *op, MicroOpList *list, int k) {
        bool writesFlag = flags.holds(op->dest);
        if (writesFlag)
            writes.push_back({list, k, op});
        // Most operations read no flag register: two tests, no loop.
        bool reads1 = flags.holds(op->src1), reads2 = flags.holds(op->src2);
        if (!reads1 && !reads2)
            return;
        for (const Location *source : {op->src1, op->src2}) {
            if (!flags.holds(source))
                continue;
            if (writesFlag)
                feeds.push_back({op->dest->reg, source->reg});
            else
                note(source->reg);
        }
    });
    while (!pending.empty()) {
        int reg = pending.back();
        pending.pop_back();
        for (const auto &feed : feeds)
            if (feed.first == reg)
                note(feed.second);
    }
    // Within an instruction the writes come last to first, so that an
    // erase leaves the places of those still to come as they were; an
    // operation no longer at its place was dropped already.
    for (const FlagWrite &write : writes)
        if (write.index < write.list->count() && write.list->at(write.index) == write.op &&
            !isRead(write.op->dest->reg))
            write.list->ops.erase(write.index);
}

} // namespace

void Proc::analyzeFront()
{
    reset();
    dropTempVariables();
    buildBlocks();
    liftInstructions(file);
    dropUnreadFlagWrites(blocks, file ? file->processor() : nullptr);
    makeStatements();
    traceStep("=====================  Instructions  =====================\n\n");
    collectLocations();
    traceStep("=====================  Instr.+Locations =====================\n\n");
    // Without a trace makeStatements split the lists already.
    for (int i = 0; i < blocks.count() && isTracing(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            break;
        b->splitLists();
    }
    resolveBranchTargets();
    traceStep("=====================  Control Flow Analysis  =====================\n\n");
    // The convention inference reads nothing the dominator analysis finds:
    // only the SSA form and the structuring of a decompile do, after a front
    // of their own. The analysis runs for it only where a trace shows it.
    if (!conventionBusy || isTracing())
        computeDominators();
    traceStep("************** Intermediate Representation ****************\n");
}

// ---------------------------------------------------------------------------
// Control-flow graph

int compareBlockAddress(const void *a, const void *b)
{
    const BasicBlock *x = *static_cast<BasicBlock *const *>(a);
    const BasicBlock *y = *static_cast<BasicBlock *const *>(b);
    uint64_t ax = x->walkerBlock ? x->walkerBlock->start.value() : 0;
    uint64_t ay = y->walkerBlock ? y->walkerBlock->start.value() : 0;
    if (ax == ay)
        return 0;
    return ax > ay ? 1 : -1;
}

// An indirect jump without targets and without a jump-table record: a
// table that could not be read keeps its jump. On 32-bit processors the
// call binding makes the call of such a jump, with the arguments the
// caller's own slots hold.
static bool isTailCall(const WalkBranch *branch, BinaryFile *binary)
{
    return (branch->flags & BranchJump) && (branch->flags & BranchIndirect) &&
           !(branch->flags & BranchConditional) && branch->targets.count() == 0 && binary &&
           binary->cpu && binary->cpu->pointerSize != 4 && !binary->symbols.indirectJumps.find(branch->from);
}

// isDirectTailJump past the branch's flags.
static bool jumpsToOtherEntry(const WalkBranch *branch, const Address &entry, BinaryFile *binary, bool anyWidth)
{
    return binary && binary->cpu && (anyWidth || binary->cpu->pointerSize != 4) && !branch->target.equals(entry) &&
           binary->symbols.procedures.findByEntry(branch->target);
}

// A jump straight to another procedure's entry: 64-bit code passes its
// arguments in registers and leaves for the callee ("jmp printf"), so the
// callee's code is no part of this procedure and the jump is its call. On
// 32-bit processors the call binding reads such jumps from the caller's
// own argument slots, unless the procedure leaves that way anyway (see
// buildBlocks): anyWidth.
// Inline: the reach from the entry asks it of every block, and most blocks
// end in no direct jump, which the branch's flags alone tell.
__attribute__((always_inline)) static inline bool isDirectTailJump(const WalkBlock *block, const Address &entry,
                                                                   BinaryFile *binary, bool anyWidth = false)
{
    const WalkBranch *branch = block ? block->branch : nullptr;
    const unsigned tested = BranchJump | BranchTargetKnown | BranchConditional | BranchIndirect | BranchCall;
    return branch && (branch->flags & tested) == (BranchJump | BranchTargetKnown) &&
           jumpsToOtherEntry(branch, entry, binary, anyWidth);
}

// Taking the code of the procedures that 32-bit code jumps to into the
// procedure stops at this many blocks: in a library whose functions end in
// jumps to others ("bra llseek"), chains of such jumps reach a large part
// of the file from each of them, and every procedure would carry it.
static const int kMaxBlocksThroughJumps = 2000;

// The jump that leaves for an address no table gives is a call whose value
// the procedure returns: "jmp *%eax" reads as "call *%eax; ret". A direct
// jump to another procedure becomes its call the same way.
static bool liftTailCall(MicroOpList &list, PoolAllocator *pool, bool direct = false)
{
    for (int i = 0; i < list.count(); i++) {
        MicroOp *op = list.at(i);
        if (!op || op->op != OpGoto || !op->dest)
            continue;
        Location *callee = op->dest;
        // A jump through a fixed slot is an import thunk, which keeps its
        // jump: calls to it are named after the import.
        if (!direct && (callee->kind == LocConstant || callee->kind == LocAddress || callee->kind == LocGotSlot))
            return false;
        // The jump's operand stays as it is: "jmp *%eax" calls the value in
        // eax, "jmp *(%eax)" the word at it, as the calls lift.
        op->op = OpCall;
        MicroOp *ret = new (*pool) MicroOp;
        ret->init(OpReturn, 0);
        list.append(ret);
        return true;
    }
    return false;
}

// A conditional jump whose lifter left the target open (a conditional
// return) goes where the code walker's branch at it goes; without such a
// branch the instruction stays unlifted.
static void fillOpenJump(MicroOpList &list, const WalkBranch *branch, Processor *cpu)
{
    for (int i = 0; i < list.count(); i++) {
        MicroOp *op = list.at(i);
        if (!op || op->op != OpIfGoto || op->src1)
            continue;
        if (branch && branch->from.equals(list.address) &&
            (isOwnConditionalCall(branch) || isConditionalTableJump(branch)))
            op->src1 = cpu->newConstant((int64_t)branch->next.value(), 32);
        else if (branch && branch->from.equals(list.address) && (branch->flags & BranchConditional) &&
                 (branch->flags & BranchTargetKnown) && !(branch->flags & BranchIndirect))
            op->src1 = cpu->newConstant((int64_t)branch->target.value(), 32);
        else if (branch && branch->from.equals(list.address) && isOwnConditionalReturn(branch))
            op->src1 = cpu->newConstant((int64_t)branch->from.plus(1).value(), 32);
        else {
            list.lifted = 0;
            while (list.count())
                list.ops.erase(list.count() - 1);
            return;
        }
    }
}

// The key a register or temporary is tracked under; -1 for other places.
static int64_t trackedKeyOf(const Location *l)
{
    if (!l || (l->flags & LocInMemory))
        return -1;
    if (l->kind == LocRegister)
        return l->reg;
    return l->kind == LocTemporary ? (int64_t)0x10000 + l->value : -1;
}

// Whether a lifted instruction of the block calls through a register or a
// temporary: only such a call can take a tracked constant, and most blocks
// have none, which spares them the tracking.
static bool callsThroughTrackedValue(const BasicBlock *b)
{
    for (int i = 0; i < b->instructions.count(); i++) {
        const MicroOpList *list = b->instructions.data()[i];
        for (int k = 0; list->lifted && !list->branchFree && k < list->count(); k++) {
            const MicroOp *op = list->at(k);
            if (op && op->op == OpCall && trackedKeyOf(op->dest) >= 0)
                return true;
        }
    }
    return false;
}

// A call through a register the same block loaded with a procedure's
// entry (sethi/or, lis/addi, then perhaps a move into ctr) calls that
// procedure: its target becomes the constant, as a direct call's is, so
// that the call is bound to the callee's parameters. Values are followed
// through moves, adds, ors and xors of constants; any other write, an
// instruction without micro-operations and a call forget what they touch.
static void resolveConstantCalls(BasicBlock *b, BinaryFile *binary, PoolAllocator *locations)
{
    if (!callsThroughTrackedValue(b))
        return;
    Processor *cpu = binary->processor();
    int width = cpu && cpu->pointerSize ? cpu->pointerSize : 4;
    uint64_t mask = width >= 8 ? ~(uint64_t)0 : ((uint64_t)1 << (8 * width)) - 1;
    std::unordered_map<int64_t, uint64_t> known;
    // Clearing an empty map still clears its buckets; most forgets find
    // nothing to forget.
    auto forgetAll = [&known]() {
        if (!known.empty())
            known.clear();
    };
    auto valueOf = [&](const Location *l, uint64_t &value) {
        if (l && l->kind == LocConstant && !(l->flags & LocInMemory)) {
            value = (uint64_t)l->value;
            return true;
        }
        auto found = known.find(trackedKeyOf(l));
        if (found == known.end() || trackedKeyOf(l) < 0)
            return false;
        value = found->second;
        return true;
    };
    for (int i = 0; i < b->instructions.count(); i++) {
        MicroOpList *list = b->instructions.data()[i];
        if (!list->lifted) {
            forgetAll();
            continue;
        }
        for (int k = 0; k < list->count(); k++) {
            MicroOp *op = list->at(k);
            if (!op)
                continue;
            if (op->op == OpCall) {
                uint64_t target;
                if (op->dest && trackedKeyOf(op->dest) >= 0 && valueOf(op->dest, target)) {
                    Address entry;
                    entry.setValue(target & mask);
                    if (binary->symbols.procedures.findByEntry(entry)) {
                        Location *constant = new (*locations) Location;
                        constant->kind = LocConstant;
                        constant->size = (uint8_t)width;
                        constant->value = (int64_t)(target & mask);
                        op->dest = constant;
                    }
                }
                forgetAll();
                continue;
            }
            int64_t key = trackedKeyOf(op->dest);
            if (key < 0)
                continue;
            // A register of another width may share bits with the tracked
            // ones (al inside eax): its write forgets them all.
            if (op->dest->kind == LocRegister && op->dest->size != width) {
                forgetAll();
                continue;
            }
            uint64_t left, right;
            bool computed = false;
            if (op->op == OpAssign && valueOf(op->src1, left)) {
                right = 0;
                computed = true;
            } else if ((op->op == OpAdd || op->op == OpOr || op->op == OpXor) &&
                       valueOf(op->src1, left) && valueOf(op->src2, right)) {
                computed = true;
            }
            if (!computed) {
                known.erase(key);
                continue;
            }
            known[key] = op->op == OpOr ? left | right : op->op == OpXor ? left ^ right : left + right;
        }
    }
}

// The code of the block a conditional return leads to when it is taken:
// the return alone, at the instruction's address.
static MicroOpList *newReturnList(const Address &at, PoolAllocator *pool)
{
    MicroOpList *list = newMicroOpList();
    list->address = at;
    list->length = 1;
    list->lifted = 1;
    list->branchFree = 0;
    MicroOp *ret = new (*pool) MicroOp;
    ret->init(OpReturn, 0);
    list->append(ret);
    return list;
}

// A conditional call's instruction lifts as the test that skips the call
// and the call: the call moves to the block of its own that the test falls
// into where the condition holds.
// An annulled jump's instruction lifts the same way, as the test, the slot
// and the jump to the target: the slot block takes the last two. Its list
// stands at the slot's address. A conditional table jump's block takes the
// jump.
static void moveConditionalCall(BasicBlock *call)
{
    BasicBlock *test = call->predecessors.count() == 1 ? call->predecessors.data()[0] : nullptr;
    int last = test ? test->instructions.count() - 1 : -1;
    MicroOpList *list = last >= 0 ? test->instructions.data()[last] : nullptr;
    const Address &from = call->walkerBlock->branch->from;
    if (!list || !(list->address.equals(from) || list->address.equals(from.plus(4))))
        return;
    MicroOpList *moved = newMicroOpList();
    moved->address = list->address;
    moved->length = list->length;
    moved->lifted = list->lifted;
    moved->branchFree = 0;
    int at = 0;
    while (at < list->count() && list->at(at)->op != OpIfGoto)
        at++;
    for (int i = at + 1; i < list->count(); i++)
        moved->append(list->at(i));
    while (list->count() > at + 1)
        list->ops.erase(list->count() - 1);
    call->instructions.append(moved);
}

// The walker blocks the walker's edges reach from the entry, in the order
// found. False when a 32-bit procedure that takes in other procedures' code
// through jumps grows past the cap; `order` holds those found until then.
// The blocks found are marked on the blocks themselves, rather than kept
// in a map, and their marks cleared behind the walk.
static bool clearReached(const std::vector<WalkBlock *> &order, bool whole)
{
    for (WalkBlock *w : order)
        w->reached = 0;
    return whole;
}

bool Proc::reachWalkerBlocks(std::vector<WalkBlock *> &order) const
{
    static thread_local std::vector<WalkBlock *> stack;
    order.clear();
    stack.clear();
    order.push_back(firstWalkerBlock);
    firstWalkerBlock->reached = 1;
    stack.push_back(firstWalkerBlock);
    bool jumpedAway = false;
    // Only 32-bit code whose jumps to other procedures stay jumps tells a
    // jump away from a tail jump: elsewhere both tests give one answer.
    bool widthMatters = !jumpsAwayLeave && file && file->cpu && file->cpu->pointerSize == 4;
    while (!stack.empty()) {
        WalkBlock *block = stack.back();
        stack.pop_back();
        bool tail = isDirectTailJump(block, entry(), file, jumpsAwayLeave);
        jumpedAway = jumpedAway || (!tail && widthMatters && isDirectTailJump(block, entry(), file, true));
        if (jumpedAway && order.size() > (size_t)kMaxBlocksThroughJumps)
            return clearReached(order, false);
        const PtrArray<WalkBlock> &next = block->successors;
        for (int i = 0; i < next.count(); i++) {
            WalkBlock *w = next.data()[i];
            if (!w || w->reached || (tail && w->start.equals(block->branch->target)))
                continue;
            w->reached = 1;
            order.push_back(w);
            stack.push_back(w);
        }
    }
    return clearReached(order, true);
}

// A block for each walker block the entry reaches, in the order found. A
// walk the cap stopped still makes the blocks it found: they count in the
// code size.
bool Proc::collectBlocks(PtrMap<BasicBlock *> &made)
{
    static thread_local std::vector<WalkBlock *> order;
    blocks.clear();
    made.clear();
    bool whole = reachWalkerBlocks(order);
    for (WalkBlock *w : order) {
        BasicBlock *b = newBlock(w);
        made.insert(w, b);
        blocks.append(b);
    }
    return whole;
}

// What buildBlocks leaves that the call tree reads, without making the
// blocks, which the inference after it drops unread: the walker blocks in
// address order, jumpsAwayLeave, and the code size of every block
// buildBlocks would make (those of a walk the cap stopped and the exit
// block's too).
void Proc::collectWalkerBlocks(std::vector<WalkBlock *> &byAddress)
{
    byAddress.clear();
    if (!firstWalkerBlock)
        return;
    // The walk's order is kept by the thread: the caller's list, one per
    // procedure, is written once at its final size rather than grown
    // block by block on each procedure's first call.
    static thread_local std::vector<WalkBlock *> order;
    uint32_t size = 0;
    jumpsAwayLeave = false;
    if (!reachWalkerBlocks(order)) {
        for (const WalkBlock *w : order)
            size += (uint32_t)w->size;
        jumpsAwayLeave = true;
        reachWalkerBlocks(order);
    }
    for (const WalkBlock *w : order)
        size += (uint32_t)w->size;
    if (lastWalkerBlock)
        size += (uint32_t)lastWalkerBlock->size;
    codeSize = size;
    // Sorted by their starts held beside them, which the comparisons read
    // without going to each block; the same comparisons give the same order.
    static thread_local std::vector<std::pair<uint64_t, WalkBlock *>> keyed;
    keyed.clear();
    for (WalkBlock *w : order)
        keyed.emplace_back(w->start.value(), w);
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<uint64_t, WalkBlock *> &a, const std::pair<uint64_t, WalkBlock *> &b) {
                  return a.first < b.first;
              });
    byAddress.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); i++)
        byAddress[i] = keyed[i].second;
}

// blocksByAddress from the blocks as buildBlocks ordered them, without a
// sort: those placed below the entry, which come last, then the entry, then
// those after it. False, with the list unfinished, where that order is not
// strictly by start or a block has no walker block: the list is sorted then.
static bool listBlocksByAddress(Proc *proc)
{
    PtrArray<BasicBlock> &blocksByAddress = proc->blocksByAddress;
    int n = proc->blocks.count();
    if (n > 0 && proc->blocks.data()[n - 1] == proc->exitBlock)
        n--;
    BasicBlock *const *list = proc->blocks.data();
    for (int i = 0; i < n; i++)
        if (!list[i]->walkerBlock || list[i] == proc->exitBlock)
            return false;
    if (n == 0)
        return true;
    uint64_t entryStart = list[0]->walkerBlock->start.value();
    int below = 1;
    while (below < n && list[below]->walkerBlock->start.value() >= entryStart)
        below++;
    blocksByAddress.reserve(n);
    for (int i = below; i < n; i++)
        blocksByAddress.append(list[i]);
    for (int i = 0; i < below; i++)
        blocksByAddress.append(list[i]);
    BasicBlock *const *ordered = blocksByAddress.data();
    for (int i = 1; i < n; i++)
        if (ordered[i - 1]->walkerBlock->start.value() >= ordered[i]->walkerBlock->start.value())
            return false;
    return true;
}

void Proc::buildBlocks(bool withEdges)
{
    // The control-flow dump shows the edges.
    withEdges = withEdges || isTracing();
    blocks.clear();
    blocksByAddress.clear();
    entryBlock = exitBlock = nullptr;
    if (!firstWalkerBlock)
        return;

    // Only what the walker's successor edges reach from the entry belongs
    // to the procedure.
    // One map serves every procedure in turn, keeping its storage.
    static thread_local PtrMap<BasicBlock *> made;
    jumpsAwayLeave = false;
    if (!collectBlocks(made)) {
        // Walked with a cap: too much came in through jumps to other
        // procedures, so those jumps leave as calls, as on 64-bit code.
        jumpsAwayLeave = true;
        collectBlocks(made);
    }
    BasicBlock *first = blocks.data()[0];
    // The blocks after the entry in address order, where a block's
    // fall-through is the next one; the parts placed below the entry (gcc's
    // .cold parts, which end in jumps) come last, so that the entry's own
    // fall-through still follows it.
    // They are sorted by their keys held beside them, which the comparisons
    // read without going to each block; the same comparisons give the same
    // order.
    if (blocks.count() > 2) {
        uint64_t entryStart = first->walkerBlock->start.value();
        // A block's key is its start less the entry's, modulo 2^64: those
        // at or after the entry come first by their starts, then those
        // below it by theirs, as the pair (below the entry, start) orders
        // them, in one comparison of words.
        struct Keyed {
            uint64_t key;
            BasicBlock *block;
        };
        static thread_local std::vector<Keyed> keyed;
        keyed.clear();
        for (int i = 1; i < blocks.count(); i++) {
            BasicBlock *b = blocks.data()[i];
            uint64_t at = b->walkerBlock ? b->walkerBlock->start.value() : 0;
            keyed.push_back({at - entryStart, b});
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed &x, const Keyed &y) { return x.key < y.key; });
        for (size_t i = 0; i < keyed.size(); i++)
            blocks.data()[i + 1] = keyed[i].block;
    }

    for (int i = 0; i < blocks.count() && withEdges; i++) {
        BasicBlock *b = blocks.data()[i];
        const struct {
            PtrArray<WalkBlock> &from;
            PtrArray<BasicBlock> &to;
        } edges[] = {{b->walkerBlock->successors, b->successors},
                     {b->walkerBlock->predecessors, b->predecessors}};
        for (const auto &e : edges)
            for (int k = 0; k < e.from.count(); k++) {
                BasicBlock **found = made.find(e.from.data()[k]);
                if (found && e.to.indexOf(*found) < 0)
                    e.to.append(*found);
            }
    }
    for (int i = 0; i < blocks.count(); i++)
        blocks.data()[i]->number = i;
    entryBlock = blocks.data()[0];

    exitBlock = newBlock(lastWalkerBlock);
    for (int i = 0; i < blocks.count() && withEdges; i++) {
        BasicBlock *b = blocks.data()[i];
        WalkBlock *w = b->walkerBlock;
        if ((!w->successors.count() && w->branch && (w->branch->flags & BranchReturn)) ||
            isDirectTailJump(w, entry(), file, jumpsAwayLeave)) {
            b->successors.append(exitBlock);
            exitBlock->predecessors.append(b);
        }
    }
    exitBlock->number = blocks.count();
    blocks.append(exitBlock);
    computeCodeSize();

    if (isTracing()) {
        String text("=====================================\n");
        writeLink(text);
        text << " - Control Flow Graph\n";
        char line[64];
        for (int i = 0; i < blocks.count(); i++) {
            BasicBlock *b = blocks.data()[i];
            String where;
            if (b->walkerBlock)
                formatAddress(b->walkerBlock->start, where);
            std::snprintf(line, sizeof line, "Block %d : ", (int)b->number);
            text << line << where.c_str() << "\n";
            b->dump(text);
        }
        trace(text.c_str());
    }

    // The exit block stays out of the address lookups: its walker block
    // only marks the exit, and code may lie at the marker's address.
    if (!listBlocksByAddress(this)) {
        blocksByAddress.clear();
        for (int i = 0; i < blocks.count(); i++)
            if (blocks.data()[i]->walkerBlock && blocks.data()[i] != exitBlock)
                blocksByAddress.append(blocks.data()[i]);
        blocksByAddress.sort(compareBlockAddress);
    }
}


// ---------------------------------------------------------------------------
// Instructions

// A call of an i386 "get PC" thunk does nothing but load a register with
// the call's return address, which position-independent code adds the
// distance to its global offset table to. It is lifted as the move of that
// address into the register ("mov $next,%reg" has the call's five bytes),
// so that the register's value is known where it is read, not taken for
// the value the caller left in it.
static void liftPcThunkCallAsMove(BinaryFile *binary, const Address &at, uint8_t *bytes, int count)
{
    // Only i386 code has such thunks; x86-64 code reads its own address
    // relative to the instruction pointer.
    if (count < 5 || bytes[0] != 0xE8 || binary->processor() != getX86Processor())
        return;
    uint32_t next = (uint32_t)at.value() + 5;
    uint32_t distance = (uint32_t)bytes[1] | (uint32_t)bytes[2] << 8 | (uint32_t)bytes[3] << 16 | (uint32_t)bytes[4] << 24;
    Address target;
    target.setValue((uint64_t)(uint32_t)(next + distance));
    int field = pcThunkRegisterField(binary, target);
    if (field < 0)
        return;
    bytes[0] = (uint8_t)(0xB8 + field);
    for (int i = 0; i < 4; i++)
        bytes[1 + i] = (uint8_t)(next >> (8 * i));
}

void Proc::liftInstructions(BinaryFile *binary)
{
    nextTempNumber = 0;
    Processor *cpu = binary ? binary->processor() : nullptr;
    if (!cpu)
        return;
    // The decoder sees zeros past the bytes read and is told how many there
    // are. Each read fills the same first bytes, which the lift only reads:
    // the others stay zero, and only a short read clears behind it.
    uint8_t bytes[64];
    std::memset(bytes, 0, sizeof bytes);
    int want = cpu->maxInsnLength();
    if (want > (int)sizeof bytes)
        want = (int)sizeof bytes;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        WalkBlock *w = b->walkerBlock;
        if (w && w->size == 0 && w->branch && isOwnConditionalReturn(w->branch) && b != exitBlock) {
            b->instructions.append(newReturnList(w->branch->from, microOpPool));
            continue;
        }
        // The exit block has no code of its own, whatever lies at its marker.
        if (!w || w->size <= 0 || b == exitBlock)
            continue;
        Address at = w->start;
        Section *section = nullptr;
        uint32_t consumed = 0;
        while (consumed < (uint32_t)w->size) {
            if (!section || !section->contains(at)) {
                section = binary->findSegmentByAddress(at);
                if (!section)
                    break;
            }
            // A block runs up to the next label, which a damaged file can
            // put far away: its code ends where the file's bytes do (the
            // offset in 64 bits, where offsetOf's would wrap).
            if (!binary->bytesInFile(section->fileOffset + (at.value() - section->address.value()), 1))
                break;
            MicroOpList *list = newMicroOpList();
            list->address = at;
            list->branchFree = 0;
            int count = 0;
            if (want > 0) {
                count = binary->readAt(section->offsetOf(at), bytes, want);
                if (count < 0)
                    count = 0;
                if (count < want)
                    std::memset(bytes + count, 0, (size_t)(want - count));
            }
            liftPcThunkCallAsMove(binary, at, bytes, count);
            cpu->liftedFile = binary;
            cpu->liftedInsideBlock = b->instructions.count() > 0;
            cpu->liftInsn(*list, bytes, count, microOpPool, locationPool);
            cpu->liftedFile = nullptr;
            cpu->liftedInsideBlock = 0;
            if (list->length <= 0)
                list->length = 1;
            // Both act on calls and conditional jumps alone.
            if (!list->branchFree) {
                expandExceptionHelper(*list, b->instructions, binary, cpu, microOpPool, locationPool);
                fillOpenJump(*list, w->branch, cpu);
            }
            // A tail call returns, so its block leads to the exit.
            if (w->branch && w->branch->from.equals(at) && isDirectTailJump(w, entry(), binary, jumpsAwayLeave)) {
                liftTailCall(*list, microOpPool, true);
            } else if (w->branch && w->branch->from.equals(at) && isTailCall(w->branch, binary) &&
                liftTailCall(*list, microOpPool) && exitBlock && !b->successors.count()) {
                b->successors.append(exitBlock);
                exitBlock->predecessors.append(b);
            }
            b->instructions.append(list);
            at.add((uint32_t)list->length);
            consumed += (uint32_t)list->length;
        }
        // Calls through values loaded from the global offset table stay as
        // they are: their import names are found from the slots later.
        resolveConstantCalls(b, binary, locationPool);
        for (int k = 0; cpu->positionIndependent && cpu->liftsGotSlots && k < b->instructions.count(); k++)
            if (b->instructions.data()[k]->lifted)
                resolveGotSlots(*b->instructions.data()[k], binary);
    }
    for (int i = 0; i < blocks.count(); i++) {
        WalkBlock *w = blocks.data()[i]->walkerBlock;
        if (w && w->size == 0 && w->branch &&
            (isOwnConditionalCall(w->branch) || isAnnulledJump(w->branch) || isConditionalTableJump(w->branch)) &&
            blocks.data()[i] != exitBlock)
            moveConditionalCall(blocks.data()[i]);
    }
}

void resolveGotSlots(MicroOpList &list, BinaryFile *binary)
{
    if (!binary || !binary->hasGlobalPointer)
        return;
    for (int i = 0; i < list.count(); i++) {
        MicroOp *op = list.at(i);
        if (!op)
            continue;
        Location *operands[] = {op->dest, op->src1, op->src2};
        for (Location *where : operands) {
            if (!where || where->kind != LocGotSlot)
                continue;
            Address slot = binary->globalPointer;
            slot.add((uint64_t)where->value);
            Section *section = binary->findSegmentByAddress(slot);
            if (!section)
                continue;
            uint64_t saved = binary->tell();
            binary->seek(section->offsetOf(slot));
            uint32_t word = binary->read32();
            binary->seek(saved);
            where->kind = LocConstant;
            where->value = (int64_t)(uint64_t)word;
        }
    }
}

// ---------------------------------------------------------------------------
// Statements and locations

namespace {

// What makeStatements made, for collectLocations of the same procedure:
// the number of statements, and unless it collected their locations itself,
// how many it made of each instruction, in statement order (the collection
// walks an instruction's statements last to first).
struct InstructionStatements {
    const Proc *proc = nullptr;
    std::vector<uint32_t> counts;   // without `collected` only
    size_t total = 0;
    bool collected = false;   // the locations were collected as the statements were made
    // For resolveBranchTargets of `branchesOf`: the statements made of
    // jumps, conditional jumps and calls, in statement order, where the
    // statements were made apart.
    const Proc *branchesOf = nullptr;
    std::vector<Stmt *> branches;
};

InstructionStatements &instructionStatements()
{
    static thread_local InstructionStatements kept;
    return kept;
}

// Appends the statement of an instruction and one statement after it for
// each of the instruction's other trees, as BasicBlock::splitLists lays out
// the list of the trees: making them here spares laying out every block's
// statements again after the counts, and chaining the trees into a list
// only to take it apart.
void appendApart(Proc *proc, Stmt *first, const PtrArray<ExprNode> &apart, PtrArray<Stmt> &statements)
{
    Stmt *s = first;
    for (int i = 0; i < apart.count(); i++) {
        Stmt *rest = proc->newStmt(StmtExpr);
        rest->address = s->address;
        // Proc::newExpr, inline: one call per tree of every instruction.
        Statement *statement = static_cast<Statement *>(proc->exprPool->allocObject());
        statement->init(apart.data()[i], proc->nodePool, proc->locationPool);
        rest->expr = statement;
        // An instruction a lifter kept inside a list without semantics
        // (a delay slot) prints as its own text.
        if (s->expr->root && s->expr->root->op == OpAsm && !s->expr->root->left)
            s->kind = StmtAsm;
        statements.append(s);
        s = rest;
    }
    statements.append(s);
}

} // namespace

// The uses of locationUses by location, so that counting a procedure's
// locations takes time linear in its nodes rather than in nodes times
// locations. Keys follow Location::equals; a location equal to nothing
// (an unnamed expression) is never filed and always gets a use of its own.
// An open-addressed table of the uses with their hashes: a lookup costs a
// hash and, mostly, one comparison, and no node of its own is allocated.
// Registers and temporaries, most of the locations, are equal where their
// numbers are: their uses stand in a table at the number instead, which
// takes no hash and no comparison. So do constants, equal where their
// values are, in a table of the small values that instructions name most.
// The tables' storage stays for the next procedure, which finds them empty:
// only the slots filed are cleared.
class LocationUseIndex {
public:
    enum { SmallConstantBias = 256, SmallConstants = 1024 };

    LocationUseIndex()
        : slots(storage()), filed(positions()), numberedTable(keptTable<0>()), constantTable(keptTable<1>()),
          numbered(numberedTable.uses), constants(constantTable.uses)
    {
        if (slots.empty())
            slots.assign(256, Slot{0, nullptr});
        if (constants.empty())
            constants.assign(SmallConstants, nullptr);
        numberedData = numbered.data();
        numberedCount = numbered.size();
    }
    ~LocationUseIndex()
    {
        for (size_t at : filed)
            slots[at] = Slot{0, nullptr};
        filed.clear();
        numberedTable.clear();
        constantTable.clear();
    }
    LocationUseIndex(const LocationUseIndex &) = delete;
    LocationUseIndex &operator=(const LocationUseIndex &) = delete;

    LocationUse *find(const Location *where) const
    {
        size_t at;
        if (numberOf(where, at))
            return numberedAt(at);
        if (where->kind == LocConstant && smallConstant(where, at))
            return constants[at];
        return findHashed(where, Location::hashOf(where));
    }
    // The place of a constant of the kind's small values in their table.
    static bool smallConstant(const Location *where, size_t &at)
    {
        uint64_t place = (uint64_t)where->value + SmallConstantBias;
        at = (size_t)place;
        return place < SmallConstants;
    }
    LocationUse *constantAt(size_t at) const { return constants[at]; }
    void addConstant(LocationUse *use, size_t at)
    {
        constants[at] = use;
        constantTable.filed.push_back(at);
    }
    LocationUse *findHashed(const Location *where, uint64_t hash) const
    {
        size_t mask = slots.size() - 1;
        for (size_t i = start(hash) & mask; slots[i].use; i = (i + 1) & mask)
            if (slots[i].hash == hash && Location::equals(slots[i].use->location, where))
                return slots[i].use;
        return nullptr;
    }
    // The use filed at a register's or a numbered temporary's place.
    LocationUse *numberedAt(size_t at) const { return at < numberedCount ? numberedData[at] : nullptr; }
    void addNumbered(LocationUse *use, size_t at)
    {
        if (at >= numberedCount) {
            numbered.resize(std::max(at + 1, numbered.size() * 2), nullptr);
            numberedData = numbered.data();
            numberedCount = numbered.size();
        }
        numberedData[at] = use;
        numberedTable.filed.push_back(at);
    }
    void addHashed(LocationUse *use, uint64_t hash)
    {
        if (!Location::equals(use->location, use->location))
            return;
        if ((filed.size() + 1) * 2 > slots.size())
            grow();
        filed.push_back(place({hash, use}));
    }
    // The place of a register or temporary in the numbered table: registers
    // at even places, temporaries of numbers up to a bound at odd ones.
    // Location::equals tells both by kind and number alone, as this does.
    static bool numberOf(const Location *where, size_t &at)
    {
        if (where->kind == LocRegister) {
            at = (size_t)where->reg * 2;
            return true;
        }
        if (where->kind == LocTemporary && where->value >= 0 && where->value < MaxNumberedTemporary) {
            at = (size_t)where->value * 2 + 1;
            return true;
        }
        return false;
    }

private:
    struct Slot {
        uint64_t hash;
        LocationUse *use;
    };
    static std::vector<Slot> &storage()
    {
        static thread_local std::vector<Slot> table;
        return table;
    }
    static std::vector<size_t> &positions()
    {
        static thread_local std::vector<size_t> list;
        return list;
    }
    // Uses at places of their own, with the places filed: the next
    // procedure finds the table empty at the cost of those alone.
    struct PlacedUses {
        std::vector<LocationUse *> uses;
        std::vector<size_t> filed;
        void clear()
        {
            for (size_t at : filed)
                uses[at] = nullptr;
            filed.clear();
        }
    };
    // The numbered table (0) and the small constants' (1) of the thread.
    template <int Table> static PlacedUses &keptTable()
    {
        static thread_local PlacedUses table;
        return table;
    }
    enum { MaxNumberedTemporary = 1 << 20 };
    static size_t start(uint64_t hash) { return (size_t)(hash ^ (hash >> 29) ^ (hash >> 47)); }
    size_t place(const Slot &slot)
    {
        size_t mask = slots.size() - 1;
        size_t i = start(slot.hash) & mask;
        while (slots[i].use)
            i = (i + 1) & mask;
        slots[i] = slot;
        return i;
    }
    void grow()
    {
        std::vector<Slot> kept;
        for (size_t at : filed)
            kept.push_back(slots[at]);
        slots.assign(slots.size() * 2, Slot{0, nullptr});
        filed.clear();
        for (const Slot &slot : kept)
            filed.push_back(place(slot));
    }
    std::vector<Slot> &slots;
    std::vector<size_t> &filed;
    PlacedUses &numberedTable;
    PlacedUses &constantTable;
    std::vector<LocationUse *> &numbered;
    std::vector<LocationUse *> &constants;
    // numbered's storage and size, read straight for every register and
    // temporary counted.
    LocationUse **numberedData;
    size_t numberedCount;
};

namespace {

// The pointer types the memory operands of one procedure's statements get,
// by operand size: nothing adds or renames a type while the locations are
// collected, so the symbol table's answer for a size stays the same and
// each size is asked for once. Only the collection of locations opens it.
class PointerTypes {
public:
    enum { Sizes = 33 };

    explicit PointerTypes(SymbolTable *symbols) : m_outer(current)
    {
        m_symbols = symbols;
        std::fill(m_types, m_types + Sizes, nullptr);
        current = this;
    }
    ~PointerTypes() { current = m_outer; }
    PointerTypes(const PointerTypes &) = delete;
    PointerTypes &operator=(const PointerTypes &) = delete;

    // The table's pointer type of the size, remembered while one is open.
    static Type *of(SymbolTable &symbols, int size)
    {
        PointerTypes *open = current;
        if (!open || open->m_symbols != &symbols || size < 0 || size >= Sizes)
            return symbols.pointerType(size);
        Type *&known = open->m_types[size];
        if (!known)
            known = symbols.pointerType(size);
        return known;
    }

private:
    static thread_local PointerTypes *current;
    PointerTypes *m_outer;
    SymbolTable *m_symbols = nullptr;
    Type *m_types[Sizes];
};

thread_local PointerTypes *PointerTypes::current = nullptr;

} // namespace

namespace {

// The range of temporary numbers the procedure's locations use.
inline void noteTemporary(Proc *proc, const Location *where)
{
    if (where->kind != LocTemporary)
        return;
    if (where->value > (int64_t)proc->highestTemp)
        proc->highestTemp = (int)where->value;
    if (where->value < (int64_t)proc->lowestTemp)
        proc->lowestTemp = (int)where->value;
}

// Which of the index's tables a location is filed in.
enum UseTable { HashedUse, NumberedUse, ConstantUse };

// The first use of a location the index has no use of, or one more use of
// a location filed by its hash.
__attribute__((noinline)) void countUnfiledUse(Proc *proc, Location *where, LocationUseIndex &index,
                                               UseTable table, size_t at)
{
    uint64_t hash = 0;
    if (table == HashedUse) {
        hash = Location::hashOf(where);
        if (LocationUse *use = index.findHashed(where, hash)) {
            use->count++;
            return;
        }
    }
    LocationUse *use = new LocationUse{where, 1};
    proc->locationUses.append(use);
    if (table == NumberedUse)
        index.addNumbered(use, at);
    else if (table == ConstantUse)
        index.addConstant(use, at);
    else
        index.addHashed(use, hash);
}

// One more use of the location, through the index: inline in the collection
// of every location of the procedure's statements. A register or a
// temporary counted before, most of them, costs a test of its kind and a
// read of the numbered table.
__attribute__((always_inline)) inline void countIndexedUse(Proc *proc, Location *where,
                                                           LocationUseIndex &index)
{
    size_t at;
    int kind = where->kind;
    if (kind == LocRegister) {
        at = (size_t)where->reg * 2;
    } else {
        if (kind == LocTemporary)
            noteTemporary(proc, where);
        if (kind == LocConstant && LocationUseIndex::smallConstant(where, at)) {
            if (LocationUse *use = index.constantAt(at)) {
                use->count++;
                return;
            }
            countUnfiledUse(proc, where, index, ConstantUse, at);
            return;
        }
        if (!LocationUseIndex::numberOf(where, at)) {
            countUnfiledUse(proc, where, index, HashedUse, 0);
            return;
        }
    }
    if (LocationUse *use = index.numberedAt(at)) {
        use->count++;
        return;
    }
    countUnfiledUse(proc, where, index, NumberedUse, at);
}

} // namespace

namespace {

// Counts the uses of the locations of a procedure's new statements, and
// turns their memory operands into dereferences, an instruction at a time.
// The statements an instruction's trees became are walked last to first,
// the order of a walk over the list of its trees, and a jump is 32 bits
// wide where it is an instruction's only tree.
class LocationCollector {
public:
    explicit LocationCollector(Proc *proc)
        : m_proc(proc), m_pointerTypes(proc->file ? &proc->file->symbols : nullptr)
    {
    }
    LocationCollector(const LocationCollector &) = delete;
    LocationCollector &operator=(const LocationCollector &) = delete;

    void instruction(Stmt *const *statements, int n)
    {
        for (int j = n - 1; j >= 0; j--)
            walk(statements[j], n == 1);
    }
    // `leaves` are those the builder noted of the instruction's trees, in
    // the statements' order: a statement over the tree they were noted of
    // needs no walk, its leaves being all the walk would act on.
    void instruction(Stmt *const *statements, int n, const InstructionLeaves &leaves)
    {
        int notedTrees = leaves.count;
        for (int j = n - 1; j >= 0; j--) {
            Stmt *s = statements[j];
            if (j < notedTrees) {
                const TreeLeaves &noted = leaves.trees[j];
                int count = noted.count;
                if (count >= 0 && s && s->expr && s->expr->root == noted.root) {
                    for (int i = 0; i < count; i++)
                        visitLeaf(noted.leaves[i]);
                    s->expr->stayingRoot = noted.stays ? noted.root : nullptr;
                    continue;
                }
            }
            walk(s, n == 1);
        }
    }

private:
    // The trees were just built from the micro-operations, node by node, so
    // no node is shared: each is visited once walking from the root, right
    // subtree before left (the reverse of children before parents). A node
    // that becomes a dereference keeps the children it had for the walk.
    void walk(Stmt *s, bool only)
    {
        if (!s || !s->expr || !s->expr->root)
            return;
        if (only && s->expr->root->op == OpGoto)
            s->expr->root->size = 32;
        std::vector<ExprNode *> &pending = m_pending;
        size_t waiting = 0;
        pending[waiting++] = s->expr->root;
        while (waiting) {
            ExprNode *node = pending[--waiting];
            // The right child is the next node taken either way: it is
            // visited at once, and only the left one waits.
            while (node) {
                ExprNode *left = node->left != node ? node->left : nullptr;
                ExprNode *right = node->right != node ? node->right : nullptr;
                visit(node);
                if (left) {
                    if (waiting == pending.size())
                        pending.resize(pending.size() * 2);
                    pending[waiting++] = left;
                }
                node = right;
            }
        }
    }

    // Only location nodes have anything to convert or count; one converted
    // to a dereference is not counted.
    __attribute__((always_inline)) void visit(ExprNode *node)
    {
        if ((node->op == OpLoc || node->op == OpParamLoc) && node->location) {
            if (node->location->flags & LocInMemory)
                m_proc->memoryOperandToDeref(node, &m_index);
            if (node->op == OpLoc || node->op == OpParamLoc)
                countIndexedUse(m_proc, node->location, m_index);
        }
    }

    // visit for a leaf the builder noted, always a location node with its
    // location: a memory operand becomes a dereference, which is not
    // counted, and any other is counted.
    __attribute__((always_inline)) void visitLeaf(ExprNode *node)
    {
        Location *where = node->location;
        if (where->flags & LocInMemory)
            m_proc->memoryOperandToDeref(node, &m_index);
        else
            countIndexedUse(m_proc, where, m_index);
    }

    // The left children waiting, a stack kept for the next procedures: the
    // walk pushes and pops once per node that has one.
    static std::vector<ExprNode *> &pendingStorage()
    {
        static thread_local std::vector<ExprNode *> pending(64);
        return pending;
    }

    Proc *m_proc;
    LocationUseIndex m_index;
    PointerTypes m_pointerTypes;
    std::vector<ExprNode *> &m_pending = pendingStorage();
};

} // namespace

void Proc::makeStatements()
{
    highestTemp = 0;
    lowestTemp = 2147483647;
    deleteLocationUses();
    InstructionStatements &made = instructionStatements();
    made.proc = this;
    made.counts.clear();
    made.total = 0;
    made.branches.clear();
    // A trace shows each instruction's statement as made, its trees in a
    // list, which analyzeFront splits after the locations are counted.
    bool split = !isTracing();
    // Without one the locations of each instruction's statements are
    // collected as soon as they are made, while their nodes are at hand:
    // collectLocations finds the work done.
    made.collected = split;
    made.branchesOf = split ? this : nullptr;
    LocationCollector collector(this);
    // The trees of an instruction after its first, and the leaves of all its
    // trees, kept for the next.
    static thread_local PtrArray<ExprNode> apart;
    static thread_local InstructionLeaves leaves;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int k = 0; k < b->instructions.count(); k++) {
            MicroOpList *list = b->instructions.data()[k];
            Statement *statement = static_cast<Statement *>(exprPool->allocObject());
            statement->buildFromMicroOps(*list, nodePool, locationPool, split ? &apart : nullptr,
                                         split ? &leaves : nullptr);
            Stmt *s = newStmt(StmtExpr);
            s->expr = statement;
            s->address = list->address;
            if (!list->lifted) {
                // Printed as the instruction's own text.
                s->kind = StmtAsm;
                ExprNode *node = newNode(OpAsm);
                node->value = (int64_t)list->address.value();
                statement->root = node;
                apart.clear();
            }
            int before = b->statements.count();
            if (split) {
                appendApart(this, s, apart, b->statements);
                int n = b->statements.count() - before;
                collector.instruction(b->statements.data() + before, n, leaves);
                made.total += (size_t)n;
                if (leaves.branchPast)
                    made.branchesOf = nullptr;
                for (uint32_t trees = leaves.branchTrees; trees; trees &= trees - 1) {
                    int j = __builtin_ctz(trees);
                    if (j < n)
                        made.branches.push_back(b->statements.data()[before + j]);
                }
                continue;
            }
            b->statements.append(s);
            made.counts.push_back((uint32_t)(b->statements.count() - before));
            made.total += made.counts.back();
        }
    }
}

void Proc::collectLocations()
{
    // makeStatements collected them already, unless a trace wanted the
    // statements shown as made, or statements were added since.
    InstructionStatements &made = instructionStatements();
    size_t total = 0;
    for (int i = 0; i < blocks.count(); i++)
        total += (size_t)blocks.data()[i]->statements.count();
    bool grouped = made.proc == this && made.total == total;
    if (grouped && made.collected) {
        made.proc = nullptr;
        return;
    }
    deleteLocationUses();
    LocationCollector collector(this);
    // The counts made with the statements tell which are one instruction's;
    // without them every statement is one.
    size_t group = 0;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        int count = b->statements.count();
        for (int k = 0; k < count;) {
            int n = grouped && group < made.counts.size() ? (int)made.counts[group++] : 1;
            if (n < 1 || n > count - k)
                n = 1;
            collector.instruction(b->statements.data() + k, n);
            k += n;
        }
    }
    made.proc = nullptr;
}

void Proc::memoryOperandToDeref(ExprNode *node, LocationUseIndex *index)
{
    if (!node || (node->op != OpParamLoc && node->op != OpLoc) || !node->location)
        return;
    Location *where = node->location;
    if (!(where->flags & LocInMemory))
        return;
    // The cast and the address node come in one run from the pool where
    // its last block has room for both, as it mostly has: the places one
    // by one would take.
    ExprNode *cast, *address;
    if (char *run = nodePool->allocRun(sizeof(ExprNode), 2)) {
        cast = ExprNode::createAt(run, OpCast);
        address = ExprNode::createAt(run + nodePool->objectSize(), OpLoc);
    } else {
        cast = ExprNode::create(nodePool, OpCast);
        address = ExprNode::create(nodePool, OpLoc);
    }
    int size = node->size ? node->size : where->size;
    cast->type = file ? PointerTypes::of(file->symbols, size) : nullptr;
    address->location = where;
    cast->left = address;
    node->op = OpDeref;
    node->left = cast;
    where->flags = (uint8_t)((where->flags & ~LocInMemory) | LocPointer);
    where->auxSize = where->size;
    where->size = 4;
    // Equal locations share one use, so the index's one answer is all of them.
    if (index) {
        if (LocationUse *use = index->find(where)) {
            use->location->flags |= LocPointer;
            use->location->auxSize = where->auxSize;
        }
        return;
    }
    for (int i = 0; i < locationUses.count(); i++) {
        LocationUse *use = locationUses.data()[i];
        if (Location::equals(use->location, where)) {
            use->location->flags |= LocPointer;
            use->location->auxSize = where->auxSize;
        }
    }
}

void Proc::countNodeUses(const ExprNode *node, LocationUseIndex *index)
{
    if (node && (node->op == OpParamLoc || node->op == OpLoc) && node->location)
        countLocationUse(node->location, index);
}

void Proc::countLocationUse(Location *where, LocationUseIndex *index)
{
    if (index) {
        countIndexedUse(this, where, *index);
        return;
    }
    noteTemporary(this, where);
    if (LocationUse *use = findLocationUse(where, false)) {
        use->count++;
        return;
    }
    locationUses.append(new LocationUse{where, 1});
}

void Proc::releaseLocationUse(const Location *where)
{
    // The passes after the front release uses once the counts are gone:
    // nothing to find then, and no hash to take.
    if (!locationUses.count())
        return;
    LocationUse *use = findLocationUse(where, true);
    if (use && use->count > 0)
        use->count--;
}

void Proc::forgetLocation(const Location *where)
{
    forgetLocations({where});
}

// Retires the variables that the places name first, as forgetLocations
// describes.
static void retireVariables(PtrArray<Variable> &variables, PtrArray<Variable> &retiredVariables,
                            const std::vector<const Location *> &places, int named)
{
    // The place a variable takes: the first one of its location not taken
    // by a variable later in the list, or -1.
    std::vector<char> taken(places.size(), 0);
    std::vector<std::pair<const Location *, size_t>> order;
    auto byLocation = [](const std::pair<const Location *, size_t> &x,
                         const std::pair<const Location *, size_t> &y) {
        if (x.first != y.first)
            return std::less<const Location *>()(x.first, y.first);
        return x.second < y.second;
    };
    bool sorted = named > 16;
    if (sorted) {
        order.reserve(places.size());
        for (size_t k = 0; k < places.size(); k++)
            order.emplace_back(places[k], k);
        std::sort(order.begin(), order.end(), byLocation);
    }
    auto claim = [&](const Location *first) -> long {
        if (!sorted) {
            for (size_t k = 0; k < places.size(); k++)
                if (places[k] == first && !taken[k]) {
                    taken[k] = 1;
                    return (long)k;
                }
            return -1;
        }
        auto at = std::lower_bound(order.begin(), order.end(), std::make_pair(first, (size_t)0), byLocation);
        while (at != order.end() && at->first == first && taken[at - order.begin()])
            ++at;
        if (at == order.end() || at->first != first)
            return -1;
        taken[at - order.begin()] = 1;
        return (long)at->second;
    };
    std::vector<Variable *> retired(places.size(), nullptr);
    std::vector<char> erased(variables.count(), 0);
    bool any = false;
    for (int i = variables.count() - 1; i >= 0; i--) {
        Variable *v = variables.data()[i];
        if (!v->locations.count())
            continue;
        long k = claim(v->locations.data()[0]->location);
        if (k < 0)
            continue;
        retired[k] = v;
        erased[i] = 1;
        any = true;
    }
    if (!any)
        return;
    // Nodes may still name them: they live until the frame variables go.
    int kept = 0;
    int n = variables.count();
    for (int i = 0; i < n; i++)
        if (!erased[i])
            variables.data()[kept++] = variables.data()[i];
    while (variables.count() > kept)
        variables.erase(variables.count() - 1);
    for (Variable *v : retired)
        if (v)
            retiredVariables.append(v);
}

// Dead-assignment removal forgets hundreds of locations at a time in
// procedures with as many variables: one scan of the variables per location
// made that quadratic. A location forgotten k times takes the k variables
// last in the list that name it first, as k calls of forgetLocation do, and
// the retired variables keep the order of those calls.
void Proc::forgetLocations(const std::vector<const Location *> &places)
{
    if (places.empty())
        return;
    // Most procedures have no variable yet when their assignments die, or
    // a few: those are matched against the places one by one, and the
    // places are sorted for the lookup only when many variables ask.
    int named = 0;
    for (int i = 0; i < variables.count(); i++)
        if (variables.data()[i]->locations.count())
            named++;
    if (named)
        retireVariables(variables, retiredVariables, places, named);
    for (size_t k = 0; k < places.size() && locationUses.count(); k++)
        if (LocationUse *use = findLocationUse(places[k], true))
            use->count = 0;
}

LocationUse *Proc::findLocationUse(const Location *where, bool last)
{
    // Without uses the positions are empty too: both are cleared together.
    if (!where || !locationUses.count())
        return nullptr;
    // A location equal to nothing, not even itself, is never found.
    for (; indexedLocationUses < locationUses.count(); indexedLocationUses++) {
        const Location *filed = locationUses.data()[indexedLocationUses]->location;
        if (filed && Location::equals(filed, filed))
            locationUsePositions[Location::hashOf(filed)].push_back(indexedLocationUses);
    }
    auto found = locationUsePositions.find(Location::hashOf(where));
    if (found == locationUsePositions.end())
        return nullptr;
    const std::vector<int> &positions = found->second;
    for (size_t k = 0; k < positions.size(); k++) {
        LocationUse *use = locationUses.data()[positions[last ? positions.size() - 1 - k : k]];
        if (Location::equals(use->location, where))
            return use;
    }
    return nullptr;
}

void Proc::deleteLocationUses()
{
    for (int i = 0; i < locationUses.count(); i++)
        delete locationUses.data()[i];
    locationUses.clear();
    locationUsePositions.clear();
    indexedLocationUses = 0;
}

// ---------------------------------------------------------------------------
// Branch targets and dominators

namespace {

// The block that starts at the address, the one Proc::blockStartingAt
// finds, by a binary search of blocksByAddress: the front resolves every
// branch and call target of a procedure, and a scan of all its blocks for
// each made that quadratic in large procedures. While the front runs,
// blocksByAddress holds the very blocks the scan looks at; where two of
// them start at one address the scan decides between them.
BasicBlock *frontBlockStartingAt(const Proc *proc, const Address &address)
{
    BasicBlock *const *list = proc->blocksByAddress.data();
    int n = proc->blocksByAddress.count();
    uint64_t want = address.value();
    int low = 0, high = n;
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (list[mid]->walkerBlock->start.value() < want)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == n || list[low]->walkerBlock->start.value() != want)
        return nullptr;
    if (low + 1 < n && list[low + 1]->walkerBlock->start.value() == want)
        return proc->blockStartingAt(address);
    return list[low];
}

// Rewrites a branch or call target that starts a block of the procedure.
void resolveTarget(Proc *proc, ExprNode *target)
{
    if (!target)
        return;
    if (target->op == OpSymbol && target->symbol && target->symbol != proc) {
        BasicBlock *b = frontBlockStartingAt(proc, target->symbol->location.address);
        if (b) {
            target->op = OpLabel;
            target->value = b->number;
        }
        return;
    }
    if (target->op != OpLoc || !target->location)
        return;
    Location *where = target->location;
    if (where->kind != LocConstant || (where->flags & LocInMemory))
        return;
    Address at;
    at.setValue((uint64_t)where->value);
    BasicBlock *b = frontBlockStartingAt(proc, at);
    if (!b)
        return;
    if (b == proc->entryBlock) {
        target->op = OpSymbol;
        target->symbol = proc;
    } else {
        target->op = OpLabel;
        target->value = b->number;
    }
}

} // namespace

// Resolves the targets of a jump's, a conditional jump's or a call's
// statement; other statements are left alone.
static void resolveStatementTargets(Proc *proc, Stmt *s)
{
    if (!s || s->kind != StmtExpr || !s->expr || !s->expr->root)
        return;
    ExprNode *root = s->expr->root;
    if (root->op == OpGoto && root->right) {
        for (ExprNode *t = root->right; t; t = t->right == t ? nullptr : t->right) {
            if (t->op != OpLoc || !t->location || t->location->kind != LocAddress)
                continue;
            BasicBlock *target = frontBlockStartingAt(proc, t->location->address);
            if (target) {
                t->op = OpLabel;
                t->value = target->number;
            }
        }
    } else if (root->op == OpGoto || root->op == OpCall) {
        resolveTarget(proc, root->left);
    } else if (root->op == OpIfGoto) {
        resolveTarget(proc, root->target);
    }
}

void Proc::resolveBranchTargets()
{
    // makeStatements listed the statements it made of branches, unless a
    // trace wanted the statements kept whole or a tree was past the list.
    InstructionStatements &made = instructionStatements();
    if (made.branchesOf == this) {
        made.branchesOf = nullptr;
        for (Stmt *s : made.branches)
            resolveStatementTargets(this, s);
        return;
    }
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int k = 0; k < b->statements.count(); k++)
            resolveStatementTargets(this, b->statements.data()[k]);
    }
}

void Proc::computeDominators()
{
    if (!dominators)
        dominators = new DominatorAnalysis;
    dominators->run(blocks, exitBlock, isTracing());
    if (!isTracing())
        return;
    char number[32];
    for (int i = 0; i < dominators->intervals.count(); i++) {
        Interval *interval = dominators->intervals.data()[i];
        String line("// Interval: ");
        for (int k = 0; k < interval->count(); k++) {
            BasicBlock *b = interval->data()[k];
            std::snprintf(number, sizeof number, "B%d ", (int)b->number);
            line << number;
            if (b->walkerBlock) {
                String where;
                formatAddress(b->walkerBlock->start, where);
                line << " " << where.c_str();
            }
            line << ", ";
        }
        line << "\n";
        trace(line.c_str());
    }
}
