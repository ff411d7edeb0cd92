#include "engine/Proc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/GlobalNew.h"
#include "core/PtrMap.h"
#include "core/ThreadSpares.h"
#include "core/ZeroedArray.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BitSet.h"
#include "engine/CodeWalker.h"
#include "engine/DataFlow.h"
#include "engine/Dominators.h"
#include "engine/FileAnalyzer.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

int32_t blockNumberCounter;

Proc::Proc(const Address &entry) : Symbol(SymProc, entry)
{
    nodePool = new PoolAllocator("proc.nodes", sizeof(ExprNode));
    exprPool = new PoolAllocator("proc.exprs", sizeof(Statement));
    locationPool = new PoolAllocator("proc.locs", sizeof(Location));
    microOpPool = new PoolAllocator("proc.instrs", sizeof(MicroOp));
    stmtPool = new PoolAllocator("proc.stmts", sizeof(Stmt));
    stmtBlockPool = new PoolAllocator("proc.stmtblock", sizeof(StmtList));
    bitSetPool = new PoolAllocator("proc.bitset", sizeof(BitSet));
    // Statements, locations, micro-operations and nodes are initialised
    // whole when made (Statement::init, the Location constructor,
    // MicroOp::init or a copy of a whole one, ExprNode::create); Stmts keep
    // fields from the memory.
    nodePool->skipZeroFill();
    exprPool->skipZeroFill();
    locationPool->skipZeroFill();
    microOpPool->skipZeroFill();
}

static void deleteSet(BitSet *&set)
{
    if (set) {
        set->release();
        delete set;
        set = nullptr;
    }
}

Proc::~Proc()
{
    // The blocks of the last round go too: a procedure destroyed without a
    // reset would otherwise leave them behind.
    reset();
    // The variables made for temporaries are the procedure's own.
    dropTempVariables();
    dropFrameVariables();
    delete liveSetPool;
    delete bitSetPool;
    delete statementSets;
    delete dataFlow;
    delete dominators;
    deleteSet(changedRegisterSet);
    deleteSet(savedRegisterSet);
    deleteSet(inputRegisterSet);
    deleteSet(outputRegisterSet);
    delete nodePool;
    delete exprPool;
    delete locationPool;
    delete microOpPool;
    delete stmtPool;
    delete stmtBlockPool;
}

static bool holdsNoObjects(const PoolAllocator *pool) { return !pool || pool->objectCount() == 0; }

// Whether reset would find nothing to free: a procedure that a later pass
// of the whole-file analysis finds unchanged was reset after its last
// inference, and most of a large file's are.
static bool holdsNothing(const Proc *proc)
{
    return !proc->dataFlow && !proc->allBlocks.count() && !proc->blocks.count() &&
           !proc->blocksByAddress.count() && proc->blocksByNumber.empty() && !proc->printOrder.count() &&
           !proc->entryBlock && !proc->exitBlock && !proc->branchLists.count() &&
           !proc->locationUses.count() && proc->locationUsePositions.empty() && !proc->indexedLocationUses &&
           !proc->liveSetPool && !proc->statementSets && holdsNoObjects(proc->stmtPool) &&
           holdsNoObjects(proc->exprPool) && holdsNoObjects(proc->nodePool) &&
           holdsNoObjects(proc->locationPool) && holdsNoObjects(proc->microOpPool) &&
           holdsNoObjects(proc->stmtBlockPool) && holdsNoObjects(proc->bitSetPool);
}

void Proc::reset()
{
    if (holdsNothing(this))
        return;
    if (currentDataFlowAnalyzer == dataFlow)
        currentDataFlowAnalyzer = nullptr;
    delete dataFlow;
    dataFlow = nullptr;
    for (int i = allBlocks.count() - 1; i >= 0; i--)
        BasicBlock::drop(allBlocks.data()[i]);
    allBlocks.clear();
    blocks.clear();
    blocksByAddress.clear();
    blocksByNumber.clear();
    printOrder.clear();
    entryBlock = exitBlock = nullptr;
    for (int i = 0; i < branchLists.count(); i++)
        delete branchLists.data()[i];
    branchLists.clear();
    // The location uses point into the location pool.
    deleteLocationUses();
    // An expression location owns its text; free it before its pool goes.
    // Most locations hold none and have nothing else to give back (a new
    // location is initialised whole), so only those with text are called.
    // The pool's pages are walked in place: a large procedure has many
    // thousands of locations, and a call per object cost more than the test.
    // The bounds are read once per page: the rare call would have them read
    // again for every location.
    if (locationPool) {
        PoolCursor cursor;
        locationPool->firstObject(cursor);
        size_t size = locationPool->objectSize();
        for (PoolPage *page = cursor.page; page; page = page->next) {
            char *end = page->block + page->used / size * size;
            for (char *at = page->block; at != end; at += size) {
                Location *where = reinterpret_cast<Location *>(at);
                if (where->name.hasText())
                    where->destroy();
            }
        }
    }
    PoolAllocator *pools[] = {stmtPool, exprPool, nodePool, locationPool, microOpPool,
                              stmtBlockPool};
    for (PoolAllocator *pool : pools)
        if (pool)
            pool->clear();
    giveBackSetStorage(this);
    if (bitSetPool)
        bitSetPool->clear();
}

void Proc::dropTempVariables()
{
    for (int i = variables.count() - 1; i >= 0; i--) {
        Variable *v = variables.data()[i];
        bool temporary = !v->locations.count() || !v->locations.data()[0]->location ||
                         v->locations.data()[0]->location->kind == LocTemporary;
        if (!temporary)
            continue;
        variables.erase(i);
        delete v;
    }
}

// ---------------------------------------------------------------------------
// Factories

StmtList *Proc::newBranch(Stmt *owner)
{
    StmtList *list = new StmtList;
    list->init(owner);
    branchLists.append(list);
    return list;
}

Statement *Proc::newExpr(ExprNode *root)
{
    Statement *statement = static_cast<Statement *>(exprPool->allocObject());
    statement->init(root, nodePool, locationPool);
    return statement;
}

Statement *Proc::newStatementFromMicroOps(MicroOpList &list)
{
    Statement *statement = static_cast<Statement *>(exprPool->allocObject());
    statement->buildFromMicroOps(list, nodePool, locationPool);
    return statement;
}

ExprNode *Proc::newNode(int op) { return ExprNode::create(nodePool, op); }

Location *Proc::newLocation(int kind)
{
    Location *where = new (*locationPool) Location;
    where->kind = kind;
    return where;
}

Location *Proc::newLocationAt(int kind, const Address &address)
{
    Location *where = new (*locationPool) Location;
    where->initAt(kind, address);
    return where;
}

Stmt *Proc::newGoto(int blockNumber)
{
    Stmt *s = newStmt(StmtGoto);
    ExprNode *label = newNode(OpLabel);
    label->value = blockNumber;
    s->expr = newExpr(label);
    return s;
}

Location *Proc::newTemp()
{
    Location *where = newLocation(LocTemporary);
    where->value = ++highestTemp;
    // The data-flow sets number temporaries from the lowest one: a first
    // temporary below the lifted ones would share its bit with a register.
    if (highestTemp < lowestTemp)
        lowestTemp = highestTemp;
    return where;
}

BasicBlock *Proc::newBlock(WalkBlock *walker)
{
    BasicBlock *block = BasicBlock::make(walker);
    block->owner = this;
    allBlocks.append(block);
    return block;
}

// The records freed on a thread, kept for its next procedures.
typedef SpareMemory<LocationUse, (size_t)-1> FreedLocationUses;

void *LocationUse::operator new(size_t size) { return FreedLocationUses::allocate(size); }

void LocationUse::operator delete(void *record) { FreedLocationUses::release(record); }

// ---------------------------------------------------------------------------
// Call graph

// The call tree is made in address order, so the calls of one procedure
// come together: the last one appended is the one to look at first.
template <class List, class T> static void appendProcOnce(List &list, T *proc)
{
    int n = list.count();
    if ((n > 0 && list.data()[n - 1] == proc) || list.indexOf(proc) >= 0)
        return;
    list.append(proc);
}

void Proc::addCaller(Proc *caller, const Address &callSite)
{
    appendProcOnce(callers, caller);
    callerCallSites.insertOnce(callSite);
}

void Proc::addCallee(Proc *callee, const Address &callSite)
{
    appendProcOnce(callees, callee);
    calleeCallSites.insertOnce(callSite);
}

// Both lists of an edge change together, so either one tells whether the
// edge is there: the shorter is searched. A procedure called from thousands
// of places (an import) would otherwise scan its callers on every call.
void Proc::addCall(Proc *callee, const Address &callSite)
{
    int n = callees.count(), m = callee->callers.count();
    bool known = (n > 0 && callees.data()[n - 1] == callee) ||
                 (m > 0 && callee->callers.data()[m - 1] == this) ||
                 (n <= m ? callees.indexOf(callee) >= 0 : callee->callers.indexOf(this) >= 0);
    if (!known) {
        callees.append(callee);
        callee->callers.append(this);
    }
    calleeCallSites.insertOnce(callSite);
    callee->callerCallSites.insertOnce(callSite);
}

void Proc::addExtraAddress(const Address &address) { extraAddresses.appendOnce(address); }

// ---------------------------------------------------------------------------
// Register sets

namespace {

int copyRegisters(const BitSet *from, BitSet &out)
{
    out.copy(*from);
    return from->size < out.size ? from->size : out.size;
}

int allRegisters(const Proc *proc, BitSet &out)
{
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    if (!cpu)
        return 0;
    // A word at a time: callees without register sets of their own answer
    // every register, on each of many calls.
    int count = cpu->registerCount();
    out.setRange(0, count);
    return count < out.size ? count : out.size;
}

// The procedure's own register set as its callers see it (register
// windows rename the callee's registers).
int copyForCaller(const Proc *proc, const BitSet *from, BitSet &out)
{
    int count = copyRegisters(from, out);
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    // Most processors name a callee's registers as its callers do: the
    // copy is then the answer, without asking about each register in it.
    if (!cpu || !cpu->renamesCallerRegisters())
        return count;
    // The copy holds the registers of `from` below both sizes (the caller
    // cleared the rest): those are renamed, in order, lowest first.
    int limit = from->size < out.size ? from->size : out.size;
    anySetBit(from->wordCount, limit, [&](int w) { return from->words[w]; }, [&](int r) {
        int seen = cpu->callerRegister(r);
        if (seen != r) {
            out.reset(r);
            if (seen >= 0 && seen < out.size)
                out.set(seen);
        }
        return false;
    });
    return count;
}

} // namespace

// The answers of the register-set queries, before they are noted.
static int answerInputs(Proc *proc, BitSet &out)
{
    out.clear();
    if ((proc->flags & ProcHasConvention) && proc->convention) {
        proc->convention->getParamRegs(out);
        addDeclaredInputs(proc->prototype, out, proc->file ? proc->file->processor() : nullptr);
        return out.size;
    }
    if (proc->inputRegisterSet)
        return copyForCaller(proc, proc->inputRegisterSet, out);
    return allRegisters(proc, out);
}

static int answerChanged(Proc *proc, BitSet &out)
{
    out.clear();
    if ((proc->flags & ProcHasConvention) && proc->convention) {
        proc->convention->getScratchRegs(out);
        return out.size;
    }
    if (proc->changedRegisterSet)
        return copyForCaller(proc, proc->changedRegisterSet, out);
    return allRegisters(proc, out);
}

static int answerOutputs(Proc *proc, BitSet &out)
{
    out.clear();
    if (proc->outputRegisterSet)
        return copyRegisters(proc->outputRegisterSet, out);
    return allRegisters(proc, out);
}

// A digest of a set's size and bits, and of the count a query answered.
static uint64_t setDigest(const BitSet *set, uint64_t count = 0)
{
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ count;
    if (!set)
        return ~h;
    h = (h ^ (uint64_t)(uint32_t)set->size) * 0xbf58476d1ce4e5b9ULL;
    for (int i = 0; i < set->wordCount; i++) {
        h = (h ^ set->words[i]) * 0x94d049bb133111ebULL;
        h ^= h >> 31;
    }
    return h;
}

static uint64_t storedSetsDigest(const Proc *proc)
{
    uint64_t h = setDigest(proc->inputRegisterSet);
    h = (h ^ setDigest(proc->changedRegisterSet)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ setDigest(proc->outputRegisterSet)) * 0x94d049bb133111ebULL;
    return h;
}

static int answer(Proc *proc, int query, BitSet &out)
{
    return query == CalleeReads::Inputs    ? answerInputs(proc, out)
           : query == CalleeReads::Changed ? answerChanged(proc, out)
                                                : answerOutputs(proc, out);
}

thread_local CalleeReads *CalleeReads::active = nullptr;

void CalleeReads::noteAnswer(Proc *proc, int query, const BitSet &out, int count)
{
    note(proc, query, out.size, setDigest(&out, (uint64_t)(uint32_t)count));
}

void CalleeReads::noteStoredSets(Proc *proc)
{
    note(proc, Stored, 0, storedSetsDigest(proc));
}

// The table of reads seen is kept from one inference to the next, empty:
// it grows to thousands of slots for a large procedure, and only the slots
// filed are emptied.
static UnclearedVector<int32_t> &spareSeenTable()
{
    static thread_local UnclearedVector<int32_t> spare;
    return spare;
}

static std::vector<size_t> &spareFiledList()
{
    static thread_local std::vector<size_t> spare;
    return spare;
}

CalleeReads::CalleeReads(Proc *reader) : reader(reader)
{
    seen.swap(spareSeenTable());
    filed.swap(spareFiledList());
    if (seen.size() < 64)
        seen.assign(64, -1);
    active = this;
}

CalleeReads::~CalleeReads()
{
    stop();
    for (size_t at : filed)
        seen[at] = -1;
    filed.clear();
    seen.swap(spareSeenTable());
    filed.swap(spareFiledList());
}

// One multiplication: the digests are well mixed already, the procedure
// tells the reads of one callee from another's, and the high half of the
// product takes in every bit of the key.
static inline size_t readHash(const Proc *proc, int query, int bits, uint64_t digest)
{
    uint64_t key = (uint64_t)(uintptr_t)proc ^ digest ^ ((uint64_t)(uint32_t)bits << 8) ^ (uint64_t)(uint32_t)query;
    return (size_t)((key * 0x9e3779b97f4a7c15ULL) >> 32);
}

static inline size_t readHash(const CalleeRead &read)
{
    return readHash(read.proc, read.query, read.bits, read.digest);
}

// Twice the slots, the reads filed again; the one being noted is pushed by
// the caller, at the place given by the count of those before it.
void CalleeReads::growSeen(const CalleeRead &read)
{
    size_t count = reads.size();
    seen.assign(seen.size() * 2, -1);
    filed.clear();
    size_t mask = seen.size() - 1;
    for (size_t k = 0; k <= count; k++) {
        size_t j = readHash(k < count ? reads[k] : read) & mask;
        while (seen[j] >= 0)
            j = (j + 1) & mask;
        seen[j] = (int32_t)k;
        filed.push_back(j);
    }
}

void CalleeReads::note(Proc *proc, int query, int bits, uint64_t digest)
{
    if (proc == reader)
        return;
    // A call site asks the same of its callee several times over, and so do
    // the other call sites of the callee: each read is checked by the next
    // pass once, which has every answer the same or not. Most reads were
    // noted already: the table of those seen answers them here, and only a
    // new one is built and kept.
    size_t mask = seen.size() - 1;
    size_t i = readHash(proc, query, bits, digest) & mask;
    for (; seen[i] >= 0; i = (i + 1) & mask) {
        const CalleeRead &other = reads[(size_t)seen[i]];
        if (other.proc == proc && other.digest == digest && other.bits == bits && other.query == query)
            return;
    }
    noteNew(CalleeRead{proc, query, bits, digest}, i);
}

// A read not noted before: filed at the empty slot its search ended at,
// then kept. Out of line, so that the search for one noted already saves
// nothing for it; the growth alone is a call.
[[gnu::noinline]] void CalleeReads::noteNew(const CalleeRead &read, size_t slot)
{
    seen[slot] = (int32_t)reads.size();
    filed.push_back(slot);
    if (++seenCount * 2 > seen.size())
        growSeen(read);
    reads.push_back(read);
}

namespace {

// The digests of what a procedure answers, worked out once while no
// procedure's state changes: the same few callees (the file's allocator,
// its assertion helper) are read by thousands of callers, and each check
// asked them again. A query's digest is kept for the last width asked;
// those of the other widths are in WidthAnswers, under the procedure's
// epoch.
struct KeptAnswers {
    uint8_t known;   // a bit per query: Inputs, Changed, Outputs, then 1 << Stored
    int32_t bits[3];
    uint64_t digests[3];
    uint64_t stored;
    // Numbers the state the answers are of: a new one for every procedure
    // filed and every change forgotten, never given twice.
    uint64_t epoch;
};

thread_local PtrMap<KeptAnswers> keptAnswers;
thread_local uint64_t lastEpoch = 0;

KeptAnswers &keptFor(PtrMap<KeptAnswers> &answers, Proc *proc)
{
    if (KeptAnswers *found = answers.find(proc))
        return *found;
    KeptAnswers fresh = KeptAnswers();
    fresh.epoch = ++lastEpoch;
    answers.insert(proc, fresh);
    static thread_local KeptAnswers spare;
    KeptAnswers *filed = answers.find(proc);
    // An insert that found no room leaves nothing kept.
    if (!filed) {
        spare = fresh;
        spare.epoch = ++lastEpoch;
        return spare;
    }
    return *filed;
}

// The digests of a query at widths other than the last asked. Callers ask
// a callee with sets of their own widths, which differ from caller to
// caller: one width per query kept had most checks work the answer out
// afresh. Keyed by the epoch, which names the procedure and its state, so
// that a forgotten state's digests are simply never found again; the table
// starts afresh when it fills.
class WidthAnswers {
public:
    bool find(uint64_t epoch, int query, int32_t bits, uint64_t &digest) const
    {
        if (slots.empty())
            return false;
        size_t mask = slots.size() - 1;
        for (size_t i = slotOf(epoch, query, bits) & mask; slots[i].epoch >= liveFrom; i = (i + 1) & mask) {
            const Slot &slot = slots[i];
            if (slot.epoch == epoch && slot.bits == bits && slot.query == query) {
                digest = slot.digest;
                return true;
            }
        }
        return false;
    }
    void insert(uint64_t epoch, int query, int32_t bits, uint64_t digest)
    {
        // Without room the answer is simply not kept: it is worked out
        // again when asked.
        if (slots.empty() && !slots.allocate(InitialSlots))
            return;
        if ((count + 1) * 2 > slots.size()) {
            if (slots.size() >= MaxSlots) {
                std::memset(static_cast<void *>(slots.data()), 0, slots.size() * sizeof(Slot));
                count = 0;
            } else if (!grow()) {
                count = 0;
                return;
            }
        }
        place(Slot{epoch, bits, query, digest});
        count++;
    }
    // Every answer is keyed by an epoch that is never used again once its
    // answers are forgotten: the slots of epochs below the first one still
    // in use count as empty from now on, and the table keeps its room
    // rather than sweep it or grow it again from the start, as every pass
    // of a large library's inferences did.
    void clear(uint64_t firstLive)
    {
        liveFrom = firstLive;
        count = 0;
    }

private:
    enum { InitialSlots = 1 << 12, MaxSlots = 1 << 22 };
    struct Slot {
        uint64_t epoch;   // below liveFrom for an empty slot
        int32_t bits;
        int32_t query;
        uint64_t digest;
    };
    static size_t slotOf(uint64_t epoch, int query, int32_t bits)
    {
        uint64_t key = epoch ^ ((uint64_t)(uint32_t)bits << 40) ^ ((uint64_t)(uint32_t)query << 58);
        return (size_t)((key * 0x9e3779b97f4a7c15ULL) >> 32);
    }
    void place(const Slot &slot)
    {
        size_t mask = slots.size() - 1;
        size_t i = slotOf(slot.epoch, slot.query, slot.bits) & mask;
        while (slots[i].epoch >= liveFrom)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
    // False, with the table empty, when there is no room for twice the slots.
    bool grow()
    {
        ZeroedArray<Slot> old;
        old.swap(slots);
        if (!slots.allocate(old.size() * 2))
            return false;
        for (size_t i = 0; i < old.size(); i++)
            if (old[i].epoch >= liveFrom)
                place(old[i]);
        return true;
    }
    // Zeroed slots are empty ones, and so are those of forgotten epochs.
    ZeroedArray<Slot> slots;
    size_t count = 0;
    uint64_t liveFrom = 1;
};

thread_local WidthAnswers widthAnswers;

// The procedure the last read asked and its kept answers: about half the
// reads of a check ask the same callee as the one before, and nothing
// files answers of another procedure in between. With the thread's tables,
// taken once per check: each use of a thread's own table otherwise calls
// through to see that it is made.
struct LastKept {
    PtrMap<KeptAnswers> &answers;
    WidthAnswers &widths;
    const Proc *proc = nullptr;
    KeptAnswers *kept = nullptr;
};

// The digest the read would note now; false when no room for the answer
// could be had.
bool currentDigest(const CalleeRead &read, uint64_t &digest, LastKept &last)
{
    if (read.query == CalleeReads::Flags) {
        digest = read.proc->flags & (uint32_t)read.bits;
        return true;
    }
    if (read.query == CalleeReads::Width) {
        digest = (uint64_t)(uint32_t)read.proc->registerSetBits();
        return true;
    }
    if (last.proc != read.proc) {
        last.kept = &keptFor(last.answers, read.proc);
        last.proc = read.proc;
    }
    KeptAnswers &kept = *last.kept;
    if (read.query == CalleeReads::Stored) {
        if (!(kept.known & 1 << CalleeReads::Stored)) {
            kept.stored = storedSetsDigest(read.proc);
            kept.known |= 1 << CalleeReads::Stored;
        }
        digest = kept.stored;
        return true;
    }
    int q = read.query;
    if ((kept.known & 1 << q) && kept.bits[q] == read.bits) {
        digest = kept.digests[q];
        return true;
    }
    bool other = kept.known & 1 << q;
    if (other && last.widths.find(kept.epoch, q, read.bits, digest))
        return true;
    ScratchBitSet out(read.bits);
    if (!out.ready())
        return false;
    int count = answer(read.proc, q, out.set);
    digest = setDigest(&out.set, (uint64_t)(uint32_t)count);
    // The width kept before goes to the table, where the next caller of
    // that width finds it.
    if (other)
        last.widths.insert(kept.epoch, q, kept.bits[q], kept.digests[q]);
    kept.known |= 1 << q;
    kept.bits[q] = read.bits;
    kept.digests[q] = digest;
    return true;
}

} // namespace

thread_local uint64_t CalleeReads::forgetCount = 0;

void CalleeReads::forgetAnswers()
{
    forgetCount++;
    keptAnswers.clear();
    widthAnswers.clear(lastEpoch + 1);
}

void CalleeReads::forgetAnswersOf(Proc *proc)
{
    if (KeptAnswers *kept = keptAnswers.find(proc)) {
        kept->known = 0;
        kept->epoch = ++lastEpoch;
    }
}

bool CalleeReads::unchanged(const CalleeReadList &reads)
{
    CalleeReads *kept = active;
    active = nullptr;
    bool same = true;
    LastKept last{keptAnswers, widthAnswers};
    for (const CalleeRead &read : reads) {
        uint64_t digest;
        if (!currentDigest(read, digest, last) || digest != read.digest) {
            same = false;
            break;
        }
    }
    active = kept;
    return same;
}

// The answer to one of the register-set queries, noted for the inference
// that asks, if one does.
static int notedAnswer(Proc *proc, int query, BitSet &out)
{
    int count = answer(proc, query, out);
    if (CalleeReads::active)
        CalleeReads::active->noteAnswer(proc, query, out, count);
    return count;
}

int Proc::inputRegisters(BitSet &out) { return notedAnswer(this, CalleeReads::Inputs, out); }

int Proc::changedRegisters(BitSet &out) { return notedAnswer(this, CalleeReads::Changed, out); }

int Proc::outputRegisters(BitSet &out) { return notedAnswer(this, CalleeReads::Outputs, out); }

int conventionSetBits(const CallingConvention *convention)
{
    int bits = 0;
    if (convention)
        for (const BitSet *set : {convention->scratchRegs, convention->paramRegs,
                                  convention->returnRegs, convention->floatReturnRegs})
            if (set && set->size > bits)
                bits = set->size;
    return bits;
}

int Proc::registerSetBits() const
{
    Processor *cpu = file ? file->processor() : nullptr;
    int bits = cpu ? cpu->registerCount() : 0;
    for (const BitSet *set : {inputRegisterSet, changedRegisterSet, outputRegisterSet})
        if (set && set->size > bits)
            bits = set->size;
    int fromConvention = conventionSetBits(convention);
    bits = fromConvention > bits ? fromConvention : bits;
    if (CalleeReads::active)
        CalleeReads::active->note(const_cast<Proc *>(this), CalleeReads::Width, 0, (uint64_t)(uint32_t)bits);
    return bits;
}

// ---------------------------------------------------------------------------
// Types

Type *Proc::pointerTypeTo(Type *target)
{
    if (!file)
        return nullptr;
    String text;
    if (target)
        Type::print(target, text, false, false);
    text << " *";
    SymbolTable &table = file->symbols;
    if (Type *known = table.findType(text.c_str()))
        return known;
    Type *pointer = new Type;
    pointer->kind = TypePointer;
    pointer->name = text.c_str();
    pointer->target = target;
    // The table-driven type analysis ranks pointers to declared types above
    // the pointers it makes to its own guesses.
    pointer->classMask = target && target->classMask == 15 ? 15 : 8;
    Processor *cpu = file->processor();
    pointer->size = (uint16_t)(cpu && cpu->pointerSize ? cpu->pointerSize : 4);
    table.addType(pointer);
    return pointer;
}

// ---------------------------------------------------------------------------
// Lookups

BasicBlock *Proc::blockByNumber(int number) const
{
    if (!blocksByNumber.empty()) {
        auto found = blocksByNumber.find(number);
        return found == blocksByNumber.end() ? nullptr : found->second;
    }
    for (int i = blocks.count() - 1; i >= 0; i--)
        if (blocks.data()[i]->number == number)
            return blocks.data()[i];
    return nullptr;
}

// The exit block is never found by address: its walker block is a marker,
// not code, and real code may lie at the marker's address.
BasicBlock *Proc::blockStartingAt(const Address &address) const
{
    for (int i = blocks.count() - 1; i >= 0; i--) {
        BasicBlock *b = blocks.data()[i];
        if (b->walkerBlock && b != exitBlock && b->walkerBlock->start.equals(address))
            return b;
    }
    return nullptr;
}

BasicBlock *Proc::findBlockAt(const Address &address) const
{
    int i = findHolder(blocksByAddress.data(), blocksByAddress.count(), address.value(),
                       [](const BasicBlock *b) { return b->walkerBlock; });
    return i < 0 ? nullptr : blocksByAddress.data()[i];
}

WalkBlock *Proc::findWalkBlockAt(const Address &address) const
{
    WalkBlock *first = firstWalkerBlock;
    if (!first)
        return nullptr;
    if (first->start.equals(address))
        return first;
    uint64_t want = address.value();
    PtrArray<WalkBlock> seen;
    PtrArray<WalkBlock> stack;
    seen.append(first);
    stack.append(first);
    while (stack.count()) {
        WalkBlock *w = stack.data()[stack.count() - 1];
        stack.erase(stack.count() - 1);
        uint64_t start = w->start.value();
        if (want >= start && want - start < (uint64_t)(uint32_t)w->size)
            return w;
        for (int i = 0; i < w->successors.count(); i++) {
            WalkBlock *s = w->successors.data()[i];
            if (s && seen.indexOf(s) < 0) {
                seen.append(s);
                stack.append(s);
            }
        }
    }
    return nullptr;
}

void Proc::numberBlocksDepthFirst(BasicBlock *block)
{
    std::vector<BasicBlock *> order;
    collectPostOrder(block, order);
    for (BasicBlock *b : order)
        b->number = blockNumberCounter--;
}

void Proc::computeCodeSize()
{
    codeSize = 0;
    for (int i = 0; i < allBlocks.count(); i++)
        if (WalkBlock *w = allBlocks.data()[i]->walkerBlock)
            codeSize += (uint32_t)w->size;
}

static void pushList(std::vector<Stmt *> &stack, const StmtList *list)
{
    if (!list)
        return;
    for (int i = list->items.count() - 1; i >= 0; i--)
        if (list->items.data()[i])
            stack.push_back(list->items.data()[i]);
}

int Proc::collectStmts(PtrArray<Stmt> &out) const
{
    for (int b = 0; b < blocks.count(); b++) {
        const PtrArray<Stmt> &top = blocks.data()[b]->statements;
        std::vector<Stmt *> stack;
        for (int i = top.count() - 1; i >= 0; i--)
            if (top.data()[i])
                stack.push_back(top.data()[i]);
        while (!stack.empty()) {
            Stmt *s = stack.back();
            stack.pop_back();
            out.append(s);
            switch (s->kind) {
            case StmtIf:
                // Pushed so that the then-list comes out before the else-list.
                pushList(stack, s->elseBody);
                pushList(stack, s->body);
                break;
            case StmtDoWhile:
            case StmtWhile:
            case StmtFor:
            case StmtSwitch:
            case StmtCase:
            case StmtBlock:
                pushList(stack, s->body);
                break;
            default:
                break;
            }
        }
    }
    return out.count();
}

int Proc::collectNodes(PtrArray<ExprNode> &out) const
{
    PtrArray<Stmt> statements;
    collectStmts(statements);
    // Propagation shares subtrees between expressions, and a damaged graph
    // can even loop back: each node is listed once, so the walk is bounded
    // by the number of nodes rather than the number of paths to them.
    // Several passes collect the nodes of a procedure of unrolled code: the
    // visited map is flat (a heap cell per node cost more than the walk) and
    // kept from call to call, as clear() forgets its entries at once and a
    // map grown afresh spent a good part of the walk on its doublings.
    static thread_local PtrMap<char> seen;
    static thread_local std::vector<ExprNode *> stack;
    seen.clear();
    stack.clear();
    for (int i = 0; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (s->kind != StmtExpr || !s->expr || !s->expr->root)
            continue;
        stack.push_back(s->expr->root);
        while (!stack.empty()) {
            ExprNode *node = stack.back();
            stack.pop_back();
            if (!seen.insert(node, 1))
                continue;
            out.append(node);
            if (node->left && node->left != node)
                stack.push_back(node->left);
            if (node->right && node->right != node)
                stack.push_back(node->right);
        }
    }
    return out.count();
}

int Proc::memoryUse() const
{
    const PoolAllocator *pools[] = {nodePool, locationPool, exprPool, microOpPool, stmtPool,
                                    stmtBlockPool};
    int total = 0;
    for (const PoolAllocator *pool : pools)
        if (pool)
            total += pool->bytesUsed();
    return total + 220 * allBlocks.count();
}

// ---------------------------------------------------------------------------
// Binding a newly found procedure

int Proc::bindSymbol(BinaryFile *binary, const Address &entryAddress)
{
    SymbolTable &table = binary->symbols;
    if (Function *function = table.findFunctionStartingAt(entryAddress)) {
        prototype = function;
        name = function->name;
        return 0;
    }
    AddrLocation *at = table.labelAt(entryAddress);
    if (!at) {
        table.addSymbolAt(entryAddress, this);
        return 1;
    }
    Symbol *symbol = static_cast<Symbol *>(at->value);
    name = symbol->name;
    int entered = 0;
    if (symbol->kind != SymProc) {
        table.addSymbolAt(entryAddress, this);
        entered = 1;
    }
    if (name)
        if (Function *library = libraryFunctionNamed(name->name.c_str()))
            prototype = library;
    return entered;
}

Processor *analysisProcessor(const Proc *proc)
{
    if (proc && proc->file && proc->file->processor())
        return proc->file->processor();
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    return file ? file->processor() : nullptr;
}

Location *firstLocationOf(const Variable *v)
{
    return v && v->locations.count() && v->locations.data()[0] ? v->locations.data()[0]->location
                                                                : nullptr;
}

namespace {

// The offset of a member within a structure, its bases searched too (a
// member found through a base counts from that base).
bool memberOffsetIn(const Type *type, const TypeMember *member, int64_t &offset, int depth = 0)
{
    type = Type::skipTypedefs(const_cast<Type *>(type));
    if (!type || !member || depth > 16)
        return false;
    for (int i = 0; i < type->members.count(); i++)
        if (type->members.data()[i] == member) {
            offset = member->offset;
            return true;
        }
    for (int i = 0; i < type->bases.count(); i++) {
        const TypeMember *base = type->bases.data()[i];
        int64_t inner = 0;
        if (base && memberOffsetIn(base->type, member, inner, depth + 1)) {
            offset = base->offset + inner;
            return true;
        }
    }
    return false;
}

} // namespace

bool frameSlotOffset(const ExprNode *value, int64_t &offset)
{
    const ExprNode *node = skipCasts(const_cast<ExprNode *>(value));
    if (!node || node->op != OpAddrOf)
        return false;
    node = skipCasts(node->left);
    int64_t within = 0;
    if (node && node->op == OpMember) {
        const ExprNode *object = skipCasts(node->left);
        if (!object || object->op != OpSymbol || !object->symbol ||
            object->symbol->kind != SymVariable ||
            !memberOffsetIn(static_cast<const Variable *>(object->symbol)->type, node->member,
                            within))
            return false;
        node = object;
    }
    if (!node || node->op != OpSymbol || !node->symbol || node->symbol->kind != SymVariable)
        return false;
    const Location *where = firstLocationOf(static_cast<const Variable *>(node->symbol));
    if (!where || where->kind != LocFrameBase)
        return false;
    offset = where->value + within;
    return true;
}
