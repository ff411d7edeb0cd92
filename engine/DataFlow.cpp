#include "engine/DataFlow.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/AddressSanitizer.h"
#include "core/database/Location.h"
#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

DataFlowAnalyzer *currentDataFlowAnalyzer;

namespace {

// A word of one block's sets, the block by its place in the list (or, in
// a record of the set-word pool, by its place among the blocks that have
// sets).
struct BlockWord {
    int block;
    int word;
};

} // namespace

// The set-word pool of the block sets. It hands its objects out in the
// same order after every rewind (its blocks keep their order), so the k-th
// object handed out is the same memory each time, and the block sets are
// handed out four to a block, in the order of the blocks. It records which
// words of the objects may hold bits: an object handed out again is
// cleared in those words alone, where the whole object would be cleared
// otherwise. A large procedure has thousands of blocks and of words, and
// its sets have bits in a few words each.
class LiveSetPool : public PoolAllocator {
public:
    LiveSetPool(const char *name, unsigned size, unsigned block) : PoolAllocator(name, size, block) {}

    // Objects handed out since the last rewind, and the most ever handed
    // out: the objects after those are as new, cleared whole when handed
    // out. The pool's blocks are not zero-filled: a small procedure's sets
    // fill a part of one.
    int taken = 0;
    int everTaken = 0;
    // Whether the record tells the words of the first 4 * groups objects,
    // group g's four from groupEnd[g - 1] to groupEnd[g] in `groupWords`
    // (a word of -1: any word), and beside them the (group, word) pairs of
    // `extra`.
    bool recorded = false;
    int groups = 0;
    std::vector<int> groupEnd;
    std::vector<int> groupWords;
    std::vector<BlockWord> extra;

    // Clears what the k-th object handed out since the rewind may hold.
    void clearObject(uint32_t *words, int k)
    {
        if (k >= everTaken || !recorded || k >= 4 * groups) {
            std::memset(words, 0, objectSize());
            return;
        }
        int g = k / 4;
        for (int t = g ? groupEnd[g - 1] : 0; t < groupEnd[g]; t++) {
            if (groupWords[t] < 0) {
                std::memset(words, 0, objectSize());
                return;
            }
            words[groupWords[t]] = 0;
        }
        for (int t = extraFirst[g]; t < extraFirst[g + 1]; t++)
            words[extraWords[t]] = 0;
    }
    // Readies the record for clearing the objects handed out after a
    // rewind: the extra words by group.
    void startClearing()
    {
        if (!recorded)
            return;
        extraFirst.assign(groups + 1, 0);
        for (const BlockWord &p : extra)
            extraFirst[p.block + 1]++;
        for (int g = 0; g < groups; g++)
            extraFirst[g + 1] += extraFirst[g];
        std::vector<int> cursor(extraFirst.begin(), extraFirst.end() - 1);
        extraWords.resize(extra.size());
        for (const BlockWord &p : extra)
            extraWords[cursor[p.block]++] = p.word;
    }
    // The record no longer holds once the objects are handed out again;
    // a computation that completes records them anew.
    void forgetRecord()
    {
        if (taken > everTaken)
            everTaken = taken;
        recorded = false;
        groups = 0;
        groupEnd.clear();
        groupWords.clear();
        extra.clear();
    }
    void rewindObjects()
    {
        rewind();
        taken = 0;
    }
    // Empties the pool for another procedure's sets: every object it hands
    // out next is cleared whole, as a new one is. The record and the count
    // of objects handed out tell of the last procedure's sets, whose bits
    // would otherwise be left in the words the record does not name.
    void emptyForAnotherProc()
    {
        rewindObjects();
        everTaken = 0;
        forgetRecord();
    }

private:
    std::vector<int> extraFirst;
    std::vector<int> extraWords;
};

// Set-word pools of procedures that were reset, emptied, kept on the
// thread for the next procedure's analysis: a procedure's sets take many
// blocks of words, which were otherwise freed and allocated afresh (with
// the pool) for every procedure. A few pools and a bounded number of bytes
// among them: the oldest goes when a newer one would pass either bound.
// As in ThreadSpares, the record is plain data and the object that frees
// the pools at the thread's end is touched only as pools are kept.
class KeptLiveSetPools {
public:
    // A kept pool whose objects hold `bytes`, and at most twice as many,
    // taken out of the keeper; null when there is none. The closest fit,
    // and of those the one kept last, whose memory was used last.
    static LiveSetPool *take(unsigned bytes)
    {
        Kept &k = kept;
        int best = -1;
        for (int i = k.count - 1; i >= 0; i--) {
            unsigned size = k.pools[i]->objectSize();
            if (size >= bytes && size <= 2 * bytes && (best < 0 || size < k.pools[best]->objectSize()))
                best = i;
        }
        if (best < 0)
            return nullptr;
        LiveSetPool *pool = k.pools[best];
        k.total -= k.bytes[best];
        remove(best);
        return pool;
    }
    // Keeps the pool, emptied, or frees it when it alone passes the bound
    // (or under AddressSanitizer, where a late use of its words must be
    // reported).
    static void keep(LiveSetPool *pool)
    {
        Kept &k = kept;
        size_t bytes = pool->bytesHeld();
        if (KIV_ASAN || k.closed || bytes > MaxBytes) {
            delete pool;
            return;
        }
        owner.registered = true;
        while (k.count == MaxPools || k.total + bytes > MaxBytes) {
            delete k.pools[0];
            k.total -= k.bytes[0];
            remove(0);
        }
        pool->emptyForAnotherProc();
        k.pools[k.count] = pool;
        k.bytes[k.count] = bytes;
        k.count++;
        k.total += bytes;
    }

    // Frees every kept pool.
    static void release()
    {
        Kept &k = kept;
        while (k.count)
            delete k.pools[--k.count];
        k.total = 0;
    }

private:
    enum { MaxPools = 4 };
    static constexpr size_t MaxBytes = 16u << 20;
    struct Kept {
        LiveSetPool *pools[MaxPools];
        size_t bytes[MaxPools];
        int count;
        size_t total;
        bool closed;
    };
    struct Owner {
        bool registered = false;
        ~Owner()
        {
            kept.closed = true;
            release();
        }
    };
    // Later pools move down over the one taken out: the oldest stays first.
    static void remove(int at)
    {
        Kept &k = kept;
        for (int i = at + 1; i < k.count; i++) {
            k.pools[i - 1] = k.pools[i];
            k.bytes[i - 1] = k.bytes[i];
        }
        k.count--;
    }
    static thread_local Kept kept;
    static thread_local Owner owner;
};

thread_local KeptLiveSetPools::Kept KeptLiveSetPools::kept = {{}, {}, 0, 0, false};
thread_local KeptLiveSetPools::Owner KeptLiveSetPools::owner;

namespace {

// Set words come from blocks of about 64 sets: a large procedure has
// thousands of bits, and its liveness takes several sets per statement
// each time it is computed.
LiveSetPool *newSetWordPool(const char *name, int bits)
{
    unsigned size = 4 * ((bits + 31) / 32);
    LiveSetPool *pool = new LiveSetPool(name, size, size * 64 > PoolBlockSize ? size * 64 : PoolBlockSize);
    pool->skipZeroFill();
    return pool;
}

// The expression statement's IR when it has a tree, else null.
Statement *exprOf(const Stmt *s)
{
    if (!s || s->kind != StmtExpr || !s->expr || !s->expr->root)
        return nullptr;
    return s->expr;
}

} // namespace

DataFlowAnalyzer::DataFlowAnalyzer(Proc *owner) : proc(owner) { sizeVariables(); }

DataFlowAnalyzer::~DataFlowAnalyzer()
{
    if (currentDataFlowAnalyzer == this)
        currentDataFlowAnalyzer = nullptr;
    if (proc) {
        for (int i = 0; i < proc->blocks.count(); i++)
            if (BasicBlock *b = proc->blocks.data()[i])
                std::vector<std::pair<int, void *>>().swap(b->savedDefinitions);
    }
    boundCalls.release();
    scratchUses.release();
    scratchDefs.release();
    defPool.clear();
    assignmentPool.clear();
    defTable.release();
}

void DataFlowAnalyzer::setDefTableLength(int length)
{
    defTable.fillNull(length);
    defBits.clear();
    defListed.assign(length > 0 ? length : 0, 0);
    readMarks.assign(length > 0 ? length : 0, 0);
    readMarked.clear();
    readsKnown = false;
}

void DataFlowAnalyzer::sizeVariables()
{
    Processor *cpu = analysisProcessor(proc);
    registerCount = cpu ? cpu->registerCount() : 0;
    firstTemporary = proc ? proc->lowestTemp : 0;
    int highest = proc ? proc->highestTemp : 0;
    if (firstTemporary < highest)
        bitCount = registerCount + highest - firstTemporary + 2;
    else
        bitCount = registerCount + 1;
    setDefTableLength(bitCount);
    if (!proc)
        return;
    readyLiveSetPool("expr.liveset");
}

// A pool from an earlier analysis of the procedure whose objects hold the
// set words is emptied and kept: the liveness of a large procedure takes
// tens of megabytes of set words, which would otherwise be handed out (and
// cleared) afresh for every analysis. Its objects may be longer than the
// words: the procedure loses temporaries from one analysis to the next, and
// a set uses the words it has. Up to twice the words, so that a pool made
// for many more temporaries does not hold on to mostly unused memory.
// One that does not fit is kept for another procedure, and one kept from
// another procedure is taken where it fits.
void DataFlowAnalyzer::readyLiveSetPool(const char *name)
{
    LiveSetPool *pool = dynamic_cast<LiveSetPool *>(proc->liveSetPool);
    unsigned bytes = 4u * ((bitCount + 31) / 32);
    if (pool && pool->objectSize() >= bytes && pool->objectSize() <= 2 * bytes) {
        pool->rewindObjects();
        return;
    }
    if (pool)
        KeptLiveSetPools::keep(pool);
    else
        delete proc->liveSetPool;
    pool = KeptLiveSetPools::take(bytes);
    proc->liveSetPool = pool ? pool : newSetWordPool(name, bitCount);
}

void giveBackSetStorage(Proc *proc)
{
    if (LiveSetPool *pool = dynamic_cast<LiveSetPool *>(proc->liveSetPool))
        KeptLiveSetPools::keep(pool);
    else
        delete proc->liveSetPool;
    proc->liveSetPool = nullptr;
    // The arena's chunks are kept for the next arena as it goes.
    delete proc->statementSets;
    proc->statementSets = nullptr;
}

void releaseKeptSetStorage()
{
    KeptLiveSetPools::release();
    BitSetArena::releaseKeptChunks();
}

BitSet *DataFlowAnalyzer::newBitSet()
{
    BitSet *set = proc && proc->bitSetPool ? new (*proc->bitSetPool) BitSet : new BitSet;
    if (proc && proc->liveSetPool) {
        set->size = bitCount;
        set->wordCount = (bitCount + 31) / 32;
        set->words = static_cast<uint32_t *>(proc->liveSetPool->allocObject());
        set->owned = 0;
    } else {
        set->init(bitCount);
    }
    return set;
}

// The statements' sets of an earlier computation point into the pools
// replaced here: the caller gives every statement new sets, or none.
void DataFlowAnalyzer::allocBlockSets()
{
    // Each pass of the propagation loop builds the sets anew at the same
    // size: the pools' blocks are reused rather than freed and allocated.
    readyLiveSetPool("proc.liveset");
    if (proc->bitSetPool)
        proc->bitSetPool->rewind();
    else
        proc->bitSetPool = new PoolAllocator("proc.bitset", sizeof(BitSet));
    statementSetArena().rewind();
    // Each object is cleared where the pool's record says it may hold bits
    // (a new object whole): clearing whole sets would cost as much as the
    // rest of the liveness.
    LiveSetPool *pool = static_cast<LiveSetPool *>(proc->liveSetPool);
    pool->startClearing();
    // A block's four sets, and their words, are taken from each pool in one
    // run where its last block has room for them: the places four objects
    // taken one by one would have.
    PoolAllocator *headers = proc->bitSetPool;
    int wordCount = (bitCount + 31) / 32;
    BitSet *sets[4];
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b)
            continue;
        char *headerRun = headers->allocRun(sizeof(BitSet), 4);
        char *wordRun = pool->allocRun(pool->objectSize(), 4);
        // Objects cleared whole are cleared in one go.
        bool whole = wordRun && !pool->recorded;
        if (whole)
            std::memset(wordRun, 0, 4 * (size_t)pool->objectSize());
        for (int k = 0; k < 4; k++) {
            BitSet *set = headerRun ? new (headerRun + k * headers->objectSize()) BitSet
                                    : new (*headers) BitSet;
            set->size = bitCount;
            set->wordCount = wordCount;
            set->words = static_cast<uint32_t *>(wordRun ? wordRun + k * pool->objectSize() : pool->allocObject());
            set->owned = 0;
            if (!whole)
                pool->clearObject(set->words, pool->taken);
            pool->taken++;
            sets[k] = set;
        }
        b->usedRegisters = sets[0];
        b->definedRegisters = sets[1];
        b->inputRegisters = sets[2];
        b->outputRegisters = sets[3];
    }
    pool->forgetRecord();
}

LiveSetPool *DataFlowAnalyzer::liveSetPool() const { return static_cast<LiveSetPool *>(proc->liveSetPool); }

void DataFlowAnalyzer::markTemporaries(BitSet &set)
{
    set.setRange(registerCount, bitCount);
    setWordNotes.noteReach(set.size);
}

void DataFlowAnalyzer::markExitUses(BitSet &set)
{
    if (!proc)
        return;
    // Registers alone: the scratch set stops below the temporaries.
    int bits = proc->registerSetBits();
    ScratchBitSet outputs(bits < set.size ? bits : set.size);
    if (!outputs.ready())
        return;
    proc->outputRegisters(outputs.set);
    set.unite(outputs.set);
    setWordNotes.noteReach(outputs.set.size);
}

// Calls visit(i) for each word i below count in which either array has a
// bit, lowest first. A statement names few registers, so most of its words
// are empty: runs of 32 words, then of 8, are tested together, unrolled,
// and only a nonzero run is looked into. visit may clear the word it is
// given.
template <int Run> static bool anyBitIn(const uint32_t *a, const uint32_t *b, int base)
{
    // Two words at a time: the words of a pool's sets need not be aligned
    // for 64-bit loads, which memcpy makes safe.
    uint64_t any = 0;
#pragma GCC unroll 16
    for (int i = 0; i < Run; i += 2) {
        uint64_t x, y;
        std::memcpy(&x, a + base + i, sizeof x);
        std::memcpy(&y, b + base + i, sizeof y);
        any |= x | y;
    }
    return any != 0;
}

template <class Visit>
static void forEachWordOfEither(const uint32_t *a, const uint32_t *b, int count, Visit visit)
{
    int whole = count & ~31;
    for (int run = 0; run < whole; run += 32) {
        if (!anyBitIn<32>(a, b, run))
            continue;
        for (int base = run; base < run + 32; base += 8)
            if (anyBitIn<8>(a, b, base))
                for (int i = base; i < base + 8; i++)
                    if (a[i] | b[i])
                        visit(i);
    }
    for (int i = whole; i < count; i++)
        if (a[i] | b[i])
            visit(i);
}

// A statement's uses and defs, whose sets list the same words, and its
// effect on its block's summary, whose gen set is its uses and whose kill
// set its defs minus its uses (a statement that reads and writes a
// register keeps it live), in one loop over the words the statement
// touches: a statement names few registers, and every statement of the
// procedure comes through here on a computation afresh.
static void fillStatementSets(const DataFlowAnalyzer::StatementWord *from, int count, SparseBitSet &uses,
                              SparseBitSet &defs, BitSet &used, BitSet &defined)
{
    SparseBitSet::Word *usesWords = uses.words, *defsWords = defs.words;
    uint32_t *usedWords = used.words, *definedWords = defined.words;
    for (int k = 0; k < count; k++) {
        const DataFlowAnalyzer::StatementWord &p = from[k];
        int i = p.word;
        uint32_t gen = p.uses;
        uint32_t kill = p.defs & ~gen;
        usesWords[k] = {i, gen};
        defsWords[k] = {i, p.defs};
        usedWords[i] = (usedWords[i] & ~kill) | gen;
        definedWords[i] = (definedWords[i] & ~gen) | kill;
    }
}

BitSetArena &DataFlowAnalyzer::statementSetArena()
{
    if (!proc->statementSets)
        proc->statementSets = new BitSetArena;
    return *proc->statementSets;
}

bool DataFlowAnalyzer::readyScratchSets()
{
    if (scratchUses.size == bitCount && scratchDefs.size == bitCount)
        return true;
    scratchUses.release();
    scratchDefs.release();
    return scratchUses.init(bitCount) && scratchDefs.init(bitCount);
}

// The few words a plain walk found from `from` on, put lowest first.
static inline void sortWordsFrom(std::vector<UseDefWord> &words, size_t from)
{
    UseDefWord *first = words.data() + from, *end = words.data() + words.size();
    if (end - first < 2)
        return;
    for (UseDefWord *i = first + 1; i < end; i++)
        for (UseDefWord *k = i; k > first && k[-1].word > k->word; k--)
            std::swap(k[-1], *k);
}

// A tree without calls and returns has its uses and defs from its nodes
// alone, gathered in one walk straight into its words: a large procedure
// has thousands of words, almost all empty for any one statement. A call
// adds whole sets (a callee's registers), whose builders note the words
// they set and how far they reach; a return adds every temporary and the
// exit's uses, and has its words all looked at. Those are gathered in the
// scratch sets, clear before and after: only the words found are cleared
// again, so that a statement costs what it names. The plain walk is
// inline in the loops over the statements and the sets' way out of line:
// most statements take the walk.
void DataFlowAnalyzer::collectStatementWords(Statement *e, std::vector<StatementWord> &words)
{
    currentDataFlowAnalyzer = this;
    size_t from = words.size();
    if (collectPlainUsesDefs(e->root, bitCount, words)) {
        sortWordsFrom(words, from);
        return;
    }
    words.resize(from);
    collectStatementSetWords(e, words);
}

// collectStatementWords for the liveness that binds the calls: a tree the
// plain walk takes holds no call, and one it does not take has its calls
// bound first, with the analyzer that was current for bindAllCalls.
void DataFlowAnalyzer::collectWordsBindingCalls(Statement *e, std::vector<StatementWord> &words,
                                                BasicBlock *block, int index, DataFlowAnalyzer *outside)
{
    currentDataFlowAnalyzer = this;
    size_t from = words.size();
    if (collectPlainUsesDefs(e->root, bitCount, words)) {
        sortWordsFrom(words, from);
        return;
    }
    words.resize(from);
    currentDataFlowAnalyzer = outside;
    bindStatementCalls(block, index, bindingStackToo);
    currentDataFlowAnalyzer = this;
    collectStatementSetWords(e, words);
}

void DataFlowAnalyzer::collectStatementSetWords(Statement *e, std::vector<StatementWord> &words)
{
    auto take = [&](int w) {
        words.push_back({w, scratchUses.words[w], scratchDefs.words[w]});
        scratchUses.words[w] = scratchDefs.words[w] = 0;
    };
    // The sets' builders note the words of the single bits they add and
    // how far their whole sets reach: a call adds registers alone, and
    // only a return adds every temporary.
    thread_local std::vector<int> candidates;
    candidates.clear();
    setWordNotes.words = &candidates;
    setWordNotes.reach = 0;
    collectUses(e->root, scratchUses);
    collectDefs(e->root, scratchDefs);
    setWordNotes.words = nullptr;
    int reach = (setWordNotes.reach + 31) / 32;
    if (reach >= scratchUses.wordCount / 2) {
        forEachWordOfEither(scratchUses.words, scratchDefs.words, scratchUses.wordCount, take);
        return;
    }
    for (int w = 0; w < reach; w++)
        if (scratchUses.words[w] | scratchDefs.words[w])
            take(w);
    std::sort(candidates.begin(), candidates.end());
    // A word taken is cleared, so a candidate met again is passed over.
    for (int w : candidates)
        if (scratchUses.words[w] | scratchDefs.words[w])
            take(w);
}

// Both sets list every word in which either has a bit.
void DataFlowAnalyzer::giveStatementSets(Statement *e, const StatementWord *from, const StatementWord *to)
{
    // Filled in place: a procedure's statements each come through here on
    // every fresh liveness computation.
    int count = (int)(to - from);
    BitSetArena &arena = statementSetArena();
    if (!SparseBitSet::reservePair(arena, bitCount, count, e->uses, e->defs))
        throw "out of memory for data-flow sets";
    for (int k = 0; k < count; k++) {
        e->uses->words[k] = {from[k].word, from[k].uses};
        e->defs->words[k] = {from[k].word, from[k].defs};
    }
}

void DataFlowAnalyzer::computeUsesDefs(Statement *e, std::vector<StatementWord> &words)
{
    if (!e || !e->root)
        return;
    if (!readyScratchSets())
        throw "out of memory for data-flow sets";
    size_t from = words.size();
    collectStatementWords(e, words);
    giveStatementSets(e, words.data() + from, words.data() + words.size());
}

// One visit of the fixed point over the given words (rising): the block's
// out set from its def set and its successors' in sets, its in set from
// that; whether the in set grew.
static bool updateLiveIn(BasicBlock *b, const std::vector<int> &liveWords)
{
    const uint32_t *def = b->definedRegisters->words;
    const uint32_t *use = b->usedRegisters->words;
    uint32_t *outWords = b->outputRegisters->words;
    uint32_t *inWords = b->inputRegisters->words;
    // The successors' live-in words, looked up once per visit rather than
    // once per word. A set that reaches past the last live word is read
    // without a bound test; most blocks have one or two successors, whose
    // loops are written out.
    thread_local std::vector<const uint32_t *> whole;
    thread_local std::vector<const BitSet *> shorter;
    whole.clear();
    shorter.clear();
    int last = liveWords.empty() ? -1 : liveWords.back();
    for (int s = 0; s < b->successors.count(); s++) {
        BasicBlock *succ = b->successors.data()[s];
        if (!succ || !succ->inputRegisters)
            continue;
        if (succ->inputRegisters->wordCount > last)
            whole.push_back(succ->inputRegisters->words);
        else
            shorter.push_back(succ->inputRegisters);
    }
    bool grew = false;
    auto store = [&](int w, uint32_t out) {
        outWords[w] = out;
        uint32_t in = (out & ~def[w]) | use[w];
        if (in != inWords[w]) {
            inWords[w] = in;
            grew = true;
        }
    };
    if (shorter.empty() && whole.size() == 1) {
        const uint32_t *first = whole[0];
        for (int w : liveWords)
            store(w, def[w] | first[w]);
    } else if (shorter.empty() && whole.size() == 2) {
        const uint32_t *first = whole[0], *second = whole[1];
        for (int w : liveWords)
            store(w, def[w] | first[w] | second[w]);
    } else {
        for (int w : liveWords) {
            uint32_t out = def[w];
            for (const uint32_t *next : whole)
                out |= next[w];
            for (const BitSet *next : shorter)
                if (w < next->wordCount)
                    out |= next->words[w];
            store(w, out);
        }
    }
    return grew;
}

// The sweeps of the fixed point: from the last block to the first
// (liveness flows backwards) over the blocks waiting for a visit, at first
// every one present. visit(i) updates block i and answers whether its
// live-in set grew; its predecessors then wait again, those at or after it
// for the next sweep.
template <class Visit>
static void sweepToFixedPoint(std::vector<uint8_t> &pending, const std::vector<std::vector<int>> &predecessors,
                              Visit visit)
{
    int n = (int)pending.size();
    for (bool again = true; again;) {
        again = false;
        for (int i = n - 1; i >= 0; i--) {
            if (!pending[i])
                continue;
            pending[i] = 0;
            if (!visit(i))
                continue;
            for (int p : predecessors[i]) {
                pending[p] = 1;
                if (p >= i)
                    again = true;
            }
        }
    }
}

// Where each block stands in the procedure's list. While every block's
// number is its index (as numbering left them), the number tells; a list
// changed since gets a table.
class DataFlowAnalyzer::BlockPositions {
public:
    explicit BlockPositions(const BlockList &list) : count(list.count()), blocks(list.data())
    {
        for (int i = 0; i < count && numbered; i++)
            numbered = !blocks[i] || blocks[i]->number == i;
        if (!numbered)
            for (int i = 0; i < count; i++)
                if (blocks[i])
                    table.emplace(blocks[i], i);
    }
    // The index of the block (its first, in a list holding it twice); -1
    // for a block not in the list.
    int of(const BasicBlock *block) const
    {
        if (!block)
            return -1;
        if (numbered) {
            int i = block->number;
            return i >= 0 && i < count && blocks[i] == block ? i : -1;
        }
        auto found = table.find(block);
        return found == table.end() ? -1 : found->second;
    }

private:
    int count;
    BasicBlock *const *blocks;
    bool numbered = true;
    std::unordered_map<const BasicBlock *, int> table;
};

// The working lists of a liveness computation, kept by the thread from one
// computation to the next: every analysis of a procedure computes its
// liveness, and lists grown afresh each time were most of its allocation.
struct DataFlowAnalyzer::LivenessScratch {
    std::vector<StatementWord> touched;
    std::vector<size_t> touchedEnd;
    std::vector<Statement *> statements;
    std::vector<int> statementsEnd;
    std::vector<size_t> blockTouchedEnd;
    std::vector<size_t> blockTouchedFrom;
    std::vector<int> statementsFrom;
    std::vector<uint32_t> reaching;
    std::vector<int> liveWords;
    std::vector<uint8_t> pending;
    std::vector<std::vector<int>> predecessors;
    std::vector<uint8_t> leavesList;
    // (block, word) pairs: the words in which a block's uses (or what
    // flows in from outside the list) start a live range, then the words
    // of each block's live-in set that are not empty.
    std::vector<BlockWord> seeds;
    std::vector<BlockWord> liveIn;
    std::vector<BlockWord> sorted;
    std::vector<int> firstOf;
    std::vector<int> cursor;
    std::vector<int> lastSeeded;
    std::vector<int> recordedFor;
    std::vector<int> waiting;
    std::vector<uint8_t> queued;
    std::vector<uint32_t> liveStorage;
    std::vector<SparseBitSet::Word> nonzero;
    std::vector<const uint32_t *> successorWords;
    std::vector<int> merged;
};

void DataFlowAnalyzer::computeLiveness()
{
    if (shape.valid && updateLiveness())
        return;
    computeLivenessAfresh();
}

// The fixed point of the block live sets, a word at a time: a word's bits
// are live into a block that reads them before writing them, and from
// there into each predecessor that does not write them, and so on. Only
// the blocks a word's bits reach are visited for it, rather than every
// block for every word that is live anywhere: a procedure's temporaries
// mostly live within a few blocks. The sets only grow, so this comes to
// the same sets as any order of visits. Afterwards `sorted` holds, per
// block from firstOf[i] to firstOf[i + 1], the words of its live-in set
// that are not empty, lowest first.
void DataFlowAnalyzer::computeLiveInWords(LivenessScratch &scratch, const BlockPositions &position, int words)
{
    BlockList &blocks = proc->blocks;
    int n = blocks.count();
    // Where each word may start a live range: the words a block's uses
    // touch, once per block, and for a block with a successor outside the
    // list every word its live-out set takes from there.
    std::vector<BlockWord> &seeds = scratch.seeds;
    std::vector<int> &lastSeeded = scratch.lastSeeded;
    seeds.clear();
    lastSeeded.assign(words, -1);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        const uint32_t *use = b->usedRegisters->words;
        if (scratch.leavesList[i]) {
            const uint32_t *out = b->outputRegisters->words;
            const uint32_t *def = b->definedRegisters->words;
            for (int w = 0; w < words; w++)
                if ((out[w] & ~def[w]) | use[w])
                    seeds.push_back({i, w});
            continue;
        }
        for (size_t t = scratch.blockTouchedFrom[i]; t < scratch.blockTouchedEnd[i]; t++) {
            int w = scratch.touched[t].word;
            if (use[w] && lastSeeded[w] != i) {
                lastSeeded[w] = i;
                seeds.push_back({i, w});
            }
        }
    }
    // The seeds by word, each word's in block order.
    std::vector<BlockWord> &sorted = scratch.sorted;
    std::vector<int> &firstOf = scratch.firstOf;
    std::vector<int> &cursor = scratch.cursor;
    auto sortBy = [&](const std::vector<BlockWord> &from, int count, auto key) {
        firstOf.assign(count + 1, 0);
        for (const BlockWord &p : from)
            firstOf[key(p) + 1]++;
        for (int k = 0; k < count; k++)
            firstOf[k + 1] += firstOf[k];
        cursor.assign(firstOf.begin(), firstOf.end() - 1);
        sorted.resize(from.size());
        for (const BlockWord &p : from)
            sorted[cursor[key(p)]++] = p;
    };
    sortBy(seeds, words, [](const BlockWord &p) { return p.word; });

    // Each word's blocks wait for a visit the highest first, as in a sweep
    // from the last block to the first: liveness flows backwards, so a
    // block is mostly visited once its successors are done, and the bits
    // that reach it from several uses come in one visit.
    std::vector<BlockWord> &liveIn = scratch.liveIn;
    std::vector<int> &waiting = scratch.waiting;
    std::vector<uint8_t> &queued = scratch.queued;
    liveIn.clear();
    waiting.clear();
    queued.assign(n, 0);
    auto grow = [&](int i, int w, uint32_t in) {
        uint32_t *inWords = blocks.data()[i]->inputRegisters->words;
        if (in == inWords[w])
            return;
        if (!inWords[w])
            liveIn.push_back({position.of(blocks.data()[i]), w});
        inWords[w] = in;
        if (!queued[i]) {
            queued[i] = 1;
            waiting.push_back(i);
            std::push_heap(waiting.begin(), waiting.end());
        }
    };
    for (int w = 0; w < words; w++) {
        for (int k = firstOf[w]; k < firstOf[w + 1]; k++) {
            BasicBlock *b = blocks.data()[sorted[k].block];
            grow(sorted[k].block, w,
                 (b->outputRegisters->words[w] & ~b->definedRegisters->words[w]) | b->usedRegisters->words[w]);
        }
        while (!waiting.empty()) {
            std::pop_heap(waiting.begin(), waiting.end());
            int i = waiting.back();
            waiting.pop_back();
            queued[i] = 0;
            uint32_t in = blocks.data()[i]->inputRegisters->words[w];
            for (int p : scratch.predecessors[i]) {
                BasicBlock *pred = blocks.data()[p];
                uint32_t &out = pred->outputRegisters->words[w];
                if ((out | in) == out)
                    continue;
                out |= in;
                grow(p, w, (out & ~pred->definedRegisters->words[w]) | pred->usedRegisters->words[w]);
            }
        }
    }
    sortBy(liveIn, n, [](const BlockWord &p) { return p.block; });
}

void DataFlowAnalyzer::computeLivenessAfresh()
{
    shape.valid = false;
    allocBlockSets();
    BlockList &blocks = proc->blocks;
    int n = blocks.count();
    int words = (bitCount + 31) / 32;

    // Statement sets and block summaries, each block's statements from the
    // last to the first. The words each statement touches follow one
    // another in `touched`, the statements in the order visited here, and
    // the statements are listed in that order for the later steps. A
    // block's summary has bits only in the words its statements touch, so
    // only those are gathered into `reaching` and copied into the block's
    // live-out set: a large procedure has thousands of words and of blocks.
    static thread_local LivenessScratch scratch;
    std::vector<StatementWord> &touched = scratch.touched;
    std::vector<size_t> &touchedEnd = scratch.touchedEnd;
    std::vector<Statement *> &statements = scratch.statements;
    std::vector<int> &statementsEnd = scratch.statementsEnd;
    std::vector<size_t> &blockTouchedEnd = scratch.blockTouchedEnd;
    std::vector<size_t> &blockTouchedFrom = scratch.blockTouchedFrom;
    std::vector<int> &statementsFrom = scratch.statementsFrom;
    std::vector<uint32_t> &reaching = scratch.reaching;
    touched.clear();
    touchedEnd.clear();
    statements.clear();
    // The statements' sets are gathered in the scratch sets, readied once
    // here rather than for each statement.
    if (!readyScratchSets())
        throw "out of memory for data-flow sets";
    statementsEnd.assign(n, 0);
    statementsFrom.assign(n, 0);
    blockTouchedEnd.assign(n, 0);
    blockTouchedFrom.assign(n, 0);
    reaching.assign(words, 0);
    BitSetArena &setArena = statementSetArena();
    // Binding the calls, the blocks are met from the last, in the order of
    // bindAllCalls; each block's statements and words lie together either
    // way, and a statement's words follow those of the one listed before.
    bool binding = bindInLiveness;
    bindInLiveness = false;
    bindingInLiveness = binding;
    calleeChangedWhileLive = false;
    DataFlowAnalyzer *before = currentDataFlowAnalyzer;
    for (int step = 0; step < n; step++) {
        int i = binding ? n - 1 - step : step;
        BasicBlock *b = blocks.data()[i];
        statementsFrom[i] = (int)statements.size();
        blockTouchedFrom[i] = touched.size();
        if (b) {
            size_t blockFrom = touched.size();
            size_t from = blockFrom;
            for (int k = b->statements.count() - 1; k >= 0; k--) {
                Stmt *s = b->statements.data()[k];
                Statement *e = exprOf(s);
                if (!e) {
                    // Its sets of an earlier computation are forgotten, so
                    // that nothing reads words handed out again.
                    if (s && s->expr)
                        s->expr->liveOut = s->expr->defs = s->expr->uses = nullptr;
                    continue;
                }
                if (binding)
                    collectWordsBindingCalls(e, touched, b, k, before);
                else
                    collectStatementWords(e, touched);
                // The statement's words lie from `from` to `to`, and the
                // next one's start at `to`.
                size_t to = touched.size();
                int count = (int)(to - from);
                if (!SparseBitSet::reservePair(setArena, bitCount, count, e->uses, e->defs))
                    throw "out of memory for data-flow sets";
                fillStatementSets(touched.data() + from, count, *e->uses, *e->defs, *b->usedRegisters,
                                  *b->definedRegisters);
                touchedEnd.push_back(to);
                statements.push_back(e);
                from = to;
            }
            const uint32_t *used = b->usedRegisters->words, *defined = b->definedRegisters->words;
            uint32_t *output = b->outputRegisters->words;
            for (const StatementWord *t = touched.data() + blockFrom, *end = touched.data() + from; t < end; t++) {
                int w = t->word;
                reaching[w] |= used[w];
                output[w] = defined[w];
            }
        }
        statementsEnd[i] = (int)statements.size();
        blockTouchedEnd[i] = touched.size();
    }
    if (binding) {
        bindingInLiveness = false;
        endBindingCalls();
        // A callee changed while the liveness read others: the sets are
        // computed again over the calls as bound.
        if (calleeChangedWhileLive) {
            computeLivenessAfresh();
            return;
        }
    }

    // A bit is live into a block only when some block reads it before
    // writing it (or a successor outside the list has it live): the fixed
    // point is computed over the words that hold such bits alone. Elsewhere
    // the live-in set stays empty and the live-out set is the block's def
    // set. A procedure's temporaries mostly live within one block, so few
    // words remain.
    BlockPositions position(blocks);
    // The lists past the procedure's blocks are kept, unread, with their
    // storage: the next procedure may have more blocks, and lists made
    // anew would grow edge by edge.
    std::vector<std::vector<int>> &predecessors = scratch.predecessors;
    if (predecessors.size() < (size_t)n)
        predecessors.resize(n);
    for (int i = 0; i < n; i++)
        predecessors[i].clear();
    std::vector<uint8_t> &leavesList = scratch.leavesList;
    leavesList.assign(n, 0);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int s = 0; s < b->successors.count(); s++) {
            BasicBlock *succ = b->successors.data()[s];
            int found = position.of(succ);
            if (found >= 0) {
                predecessors[found].push_back(i);
            } else if (succ && succ->inputRegisters) {
                leavesList[i] = 1;
                b->outputRegisters->unite(*succ->inputRegisters);
                for (int w = 0; w < words && w < succ->inputRegisters->wordCount; w++)
                    reaching[w] |= succ->inputRegisters->words[w];
            } else if (succ) {
                leavesList[i] = 1;
            }
        }
    }
    bool outsideSuccessor = std::find(leavesList.begin(), leavesList.end(), 1) != leavesList.end();

    std::vector<int> &liveWords = scratch.liveWords;
    liveWords.clear();
    for (int w = 0; w < words; w++)
        if (reaching[w])
            liveWords.push_back(w);

    // Iterate to the fixed point. Over many blocks and words, a word at a
    // time over the blocks its bits reach; else in sweeps from the last
    // block to the first (liveness flows backwards) over the blocks waiting
    // for a visit, a block waiting again when the live-in set of a
    // successor grew, each visit over every live word: in a small
    // procedure that costs less than the lists of the other way. A block's
    // out set starts from its own def set; the in set subtracts it again.
    bool byWord = (size_t)n * liveWords.size() >= wordWiseFrom;
    if (byWord) {
        computeLiveInWords(scratch, position, words);
    } else {
        std::vector<uint8_t> &present = scratch.pending;
        present.resize(n);
        for (int i = 0; i < n; i++)
            present[i] = blocks.data()[i] != nullptr;
        sweepToFixedPoint(present, predecessors,
                          [&](int i) { return updateLiveIn(blocks.data()[i], liveWords); });
    }

    // Statement live-out sets, backwards from the successors' live-in sets:
    // each is the live set after the statement, kept as its nonzero words,
    // which are tracked as the statements change the words they touch.
    scratch.liveStorage.resize(words);
    BitSet live;
    live.initOver(scratch.liveStorage.data(), bitCount);
    std::vector<SparseBitSet::Word> &nonzero = scratch.nonzero;
    nonzero.clear();
    // The first listed word at or past w: mostly few are listed, and those
    // are looked through in order.
    auto wordAt = [&](int w) {
        if (nonzero.size() <= 8) {
            auto at = nonzero.begin();
            while (at != nonzero.end() && at->index < w)
                ++at;
            return at;
        }
        return std::lower_bound(nonzero.begin(), nonzero.end(), w,
                                [](const SparseBitSet::Word &x, int i) { return x.index < i; });
    };
    // The live-in sets of the blocks in the list have bits only in the
    // words of liveWords (a word-wise computation lists each block's,
    // lowest first), and `live` is clear again after each block (its
    // nonzero words are listed): a block whose successors are all in the
    // list starts from those words alone.
    BitSetArena &arena = statementSetArena();
    std::vector<const uint32_t *> &successorWords = scratch.successorWords;
    std::vector<int> &merged = scratch.merged;
    const std::vector<int> &firstOf = scratch.firstOf;
    const std::vector<BlockWord> &liveIn = scratch.sorted;
    // After a word-wise computation, the words each block's sets may hold
    // bits in, for the pool to clear them alone when it hands the sets out
    // again: those its statements touch and those its successors have
    // live, or any word for a block whose live-out set took a set from
    // outside the list. A sweep writes every live word of every block.
    LiveSetPool *pool = liveSetPool();
    std::vector<int> &recordedFor = scratch.recordedFor;
    recordedFor.assign(words, -1);
    auto record = [&](int i, int w) {
        if (recordedFor[w] != i) {
            recordedFor[w] = i;
            pool->groupWords.push_back(w);
        }
    };
    // Only the propagation loop updates the sets of a computation, and only
    // when it keeps the shape (see below).
    bool shareLiveOut = !(propagateRegisters && !outsideSuccessor);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        nonzero.clear();
        if (byWord && leavesList[i])
            pool->groupWords.push_back(-1);
        for (size_t t = blockTouchedFrom[i]; byWord && !leavesList[i] && t < blockTouchedEnd[i]; t++)
            record(i, touched[t].word);
        if (leavesList[i]) {
            for (int s = 0; s < b->successors.count(); s++)
                if (BasicBlock *succ = b->successors.data()[s])
                    if (succ->inputRegisters)
                        live.unite(*succ->inputRegisters);
            for (int w = 0; w < words; w++)
                if (live.words[w])
                    nonzero.push_back({w, live.words[w]});
        } else if (!byWord) {
            // The successors' words looked up once for the block.
            successorWords.clear();
            for (int s = 0; s < b->successors.count(); s++)
                if (BasicBlock *succ = b->successors.data()[s])
                    successorWords.push_back(succ->inputRegisters->words);
            auto take = [&](int w, uint32_t bits) {
                live.words[w] = bits;
                if (bits)
                    nonzero.push_back({w, bits});
            };
            if (successorWords.size() == 1) {
                const uint32_t *first = successorWords[0];
                for (int w : liveWords)
                    take(w, first[w]);
            } else {
                for (int w : liveWords) {
                    uint32_t bits = 0;
                    for (const uint32_t *next : successorWords)
                        bits |= next[w];
                    take(w, bits);
                }
            }
        } else {
            // The successors' live words merged, each once, lowest first.
            successorWords.clear();
            merged.clear();
            for (int s = 0; s < b->successors.count(); s++) {
                BasicBlock *succ = b->successors.data()[s];
                if (!succ)
                    continue;
                successorWords.push_back(succ->inputRegisters->words);
                int at = position.of(succ);
                size_t middle = merged.size();
                for (int k = firstOf[at]; k < firstOf[at + 1]; k++)
                    merged.push_back(liveIn[k].word);
                if (middle && middle < merged.size())
                    std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end());
            }
            if (successorWords.size() > 1)
                merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
            for (int w : merged) {
                uint32_t bits = 0;
                for (const uint32_t *next : successorWords)
                    bits |= next[w];
                live.words[w] = bits;
                nonzero.push_back({w, bits});
                record(i, w);
            }
        }
        if (byWord)
            pool->groupEnd.push_back((int)pool->groupWords.size());
        // A set of few words has them copied one by one, unrolled, rather
        // than by a call or a loop: most statements keep one to six words
        // live, and a loop here cost 10 M instructions more on libc.
        auto liveSet = [&]() {
            int count = (int)nonzero.size();
            SparseBitSet *set = SparseBitSet::reserve(arena, bitCount, count);
            if (!set)
                throw "out of memory for data-flow sets";
            const SparseBitSet::Word *from = nonzero.data();
            switch (count) {
            case 0:
                break;
            case 6:
                set->words[5] = from[5];
                [[fallthrough]];
            case 5:
                set->words[4] = from[4];
                [[fallthrough]];
            case 4:
                set->words[3] = from[3];
                [[fallthrough]];
            case 3:
                set->words[2] = from[2];
                [[fallthrough]];
            case 2:
                set->words[1] = from[1];
                [[fallthrough]];
            case 1:
                set->words[0] = from[0];
                break;
            default:
                std::memcpy(set->words, from, sizeof(SparseBitSet::Word) * count);
            }
            return set;
        };
        // A statement that changes no live word leaves the statement before
        // it the same live-out set: the set is shared where nothing updates
        // the sets in place afterwards. A word whose bits stay is not
        // looked up.
        SparseBitSet *unchanged = nullptr;
        uint32_t *liveBits = live.words;
        // The lists are read through their storage, which the loop leaves
        // as it is.
        size_t first = statementsFrom[i], last = statementsEnd[i];
        const StatementWord *word = touched.data() + (first ? touchedEnd[first - 1] : 0);
        for (size_t statement = first; statement < last; statement++) {
            Statement *e = statements.data()[statement];
            e->liveOut = unchanged ? unchanged : liveSet();
            unchanged = shareLiveOut ? e->liveOut : nullptr;
            for (const StatementWord *end = touched.data() + touchedEnd.data()[statement]; word < end; word++) {
                const StatementWord &sw = *word;
                uint32_t before = liveBits[sw.word];
                uint32_t after = (before & ~(sw.defs & ~sw.uses)) | sw.uses;
                if (after == before)
                    continue;
                unchanged = nullptr;
                liveBits[sw.word] = after;
                auto at = wordAt(sw.word);
                if (after && at != nonzero.end() && at->index == sw.word)
                    at->bits = after;
                else if (after)
                    nonzero.insert(at, {sw.word, after});
                else
                    nonzero.erase(at);
            }
        }
        for (const SparseBitSet::Word &w : nonzero)
            live.words[w.index] = 0;
    }

    pool->groups = (int)pool->groupEnd.size();
    pool->recorded = byWord;

    // Only the propagation loop computes the sets again. A successor
    // outside the list has sets of its own that this computation does not
    // own: every pass then starts afresh.
    if (propagateRegisters && !outsideSuccessor) {
        shape.predecessors.swap(predecessors);
        shape.statements.swap(statements);
        shape.statementsEnd.swap(statementsEnd);
        recordLiveShape(position, touched, touchedEnd);
    }
}

// The statements and their per-block ends are already in the shape.
void DataFlowAnalyzer::recordLiveShape(const BlockPositions &position, std::vector<StatementWord> &touched,
                                       const std::vector<size_t> &touchedEnd)
{
    BlockList &blocks = proc->blocks;
    int n = blocks.count();
    shape.bits = bitCount;
    shape.blocks.assign(blocks.data(), blocks.data() + n);
    shape.successors.clear();
    shape.successorsEnd.clear();
    shape.words.swap(touched);
    shape.wordsEnd.assign(touchedEnd.begin(), touchedEnd.end());
    for (int i = 0; i < n; i++) {
        if (BasicBlock *b = blocks.data()[i]) {
            for (int s = 0; s < b->successors.count(); s++) {
                BasicBlock *succ = b->successors.data()[s];
                if (!succ)
                    continue;
                shape.successors.push_back(position.of(succ));
            }
        }
        shape.successorsEnd.push_back((int)shape.successors.size());
    }
    shape.valid = true;
}

// Whether the blocks and their edges are those the shape was recorded over.
bool DataFlowAnalyzer::sameBlockShape() const
{
    BlockList &blocks = proc->blocks;
    int n = blocks.count();
    if (shape.bits != bitCount || (int)shape.blocks.size() != n)
        return false;
    size_t edge = 0;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (b != shape.blocks[i])
            return false;
        if (!b)
            continue;
        if (!b->usedRegisters || !b->definedRegisters || !b->inputRegisters || !b->outputRegisters)
            return false;
        for (int s = 0; s < b->successors.count(); s++) {
            BasicBlock *succ = b->successors.data()[s];
            if (!succ)
                continue;
            if (edge >= (size_t)shape.successorsEnd[i] || shape.blocks[shape.successors[edge]] != succ)
                return false;
            edge++;
        }
        if (edge != (size_t)shape.successorsEnd[i])
            return false;
    }
    return true;
}

namespace {

// What an update recomputes: the changed bits while there are at most 64,
// each with its place in the masks the bit-wise update works with, and the
// words that hold them, up to MaxWords, for the word-wise update that
// takes over past 64 bits (a pass that takes away many assignments).
class ChangedBits {
public:
    enum { MaxWords = 128 };
    std::vector<int> bits;
    std::vector<int> words;
    bool tooManyBits = false;

    // Adds the bits of the mask in word w; false past the word limit.
    bool add(int w, uint32_t mask)
    {
        if (!mask)
            return true;
        if (std::find(words.begin(), words.end(), w) == words.end()) {
            if (words.size() == MaxWords)
                return false;
            words.push_back(w);
        }
        for (; mask && !tooManyBits; mask &= mask - 1) {
            int bit = w * 32 + __builtin_ctz(mask);
            if (std::find(bits.begin(), bits.end(), bit) != bits.end())
                continue;
            if (bits.size() == 64)
                tooManyBits = true;
            else
                bits.push_back(bit);
        }
        return true;
    }
    // The mask of the changed bits set in word w of a set.
    uint64_t maskOf(int w, uint32_t word) const
    {
        uint64_t mask = 0;
        for (size_t j = 0; j < bits.size(); j++)
            if (bits[j] >> 5 == w && (word >> (bits[j] & 31) & 1))
                mask |= 1ull << j;
        return mask;
    }
};

} // namespace

// Recomputes every statement's uses and defs into the scratch sets and
// compares them with those of the last computation: where they are the
// same (most statements), every live set is too, apart from the bits an
// assignment taken away or a changed statement names. Those bits alone are
// computed again, over the whole procedure, which gives the same sets as a
// computation afresh: bit by bit while few bits changed, else word by word
// over the words that hold them. False when the procedure changed in
// another way (a statement or block added, blocks rewired) or bits changed
// in too many words; the caller then computes afresh.
bool DataFlowAnalyzer::updateLiveness()
{
    if (!sameBlockShape() || !readyScratchSets())
        return false;
    BlockList &blocks = proc->blocks;
    int n = blocks.count();

    // The new lists are swapped into the shape at the end: the thread keeps
    // the old ones, emptied, for the next pass, rather than allocating
    // (and clearing) lists of every statement on each pass.
    static thread_local std::vector<int> statementsEnd;
    static thread_local std::vector<Statement *> statements;
    static thread_local std::vector<int> wordsEnd;
    static thread_local std::vector<StatementWord> fresh;
    statementsEnd.clear();
    statements.clear();
    wordsEnd.clear();
    fresh.clear();
    statementsEnd.reserve(n);
    statements.reserve(shape.statements.size());
    wordsEnd.reserve(shape.wordsEnd.size());
    fresh.reserve(shape.words.size());
    ChangedBits changed;
    // The blocks in which a statement went or changed its words: elsewhere
    // the statements are those the last computation saw.
    std::vector<uint8_t> reworked(n, 0);
    auto forget = [&](size_t old) {
        for (int t = old ? shape.wordsEnd[old - 1] : 0; t < shape.wordsEnd[old]; t++)
            if (!changed.add(shape.words[t].word, shape.words[t].uses | shape.words[t].defs))
                return false;
        return true;
    };
    size_t old = 0;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        size_t oldEnd = shape.statementsEnd[i];
        for (int k = b ? b->statements.count() - 1 : -1; k >= 0; k--) {
            Stmt *s = b->statements.data()[k];
            Statement *e = exprOf(s);
            // A computation afresh clears the sets of a statement that no
            // longer takes part (one whose tree went).
            if (!e && s && s->expr && (s->expr->liveOut || s->expr->uses || s->expr->defs))
                return false;
            if (!e)
                continue;
            // Statements taken away since leave their bits changed; a
            // statement not met before (or met out of order) needs sets of
            // its own.
            while (old < oldEnd && shape.statements[old] != e) {
                reworked[i] = 1;
                if (!forget(old++))
                    return false;
            }
            if (old == oldEnd || !e->uses || !e->defs || !e->liveOut)
                return false;
            size_t from = fresh.size();
            collectStatementWords(e, fresh);
            const StatementWord *before = shape.words.data() + (old ? shape.wordsEnd[old - 1] : 0);
            const StatementWord *beforeEnd = shape.words.data() + shape.wordsEnd[old];
            const StatementWord *now = fresh.data() + from;
            const StatementWord *nowEnd = fresh.data() + fresh.size();
            bool same = beforeEnd - before == nowEnd - now;
            for (size_t t = 0; same && now + t < nowEnd; t++)
                same = before[t].word == now[t].word && before[t].uses == now[t].uses &&
                       before[t].defs == now[t].defs;
            if (!same) {
                reworked[i] = 1;
                for (const StatementWord *p = before; p < beforeEnd; p++) {
                    uint32_t u = 0, d = 0;
                    for (const StatementWord *q = now; q < nowEnd; q++)
                        if (q->word == p->word) {
                            u = q->uses;
                            d = q->defs;
                        }
                    if (!changed.add(p->word, (u ^ p->uses) | (d ^ p->defs)))
                        return false;
                }
                for (const StatementWord *q = now; q < nowEnd; q++)
                    if (!changed.add(q->word, q->uses | q->defs))
                        return false;
                giveStatementSets(e, now, nowEnd);
            }
            old++;
            statements.push_back(e);
            wordsEnd.push_back((int)fresh.size());
        }
        while (old < oldEnd) {
            reworked[i] = 1;
            if (!forget(old++))
                return false;
        }
        statementsEnd.push_back((int)statements.size());
    }
    shape.statementsEnd.swap(statementsEnd);
    shape.statements.swap(statements);
    shape.wordsEnd.swap(wordsEnd);
    shape.words.swap(fresh);
    if (changed.bits.empty())
        return true;
    if (changed.tooManyBits) {
        updateLiveWords(changed.words);
        return true;
    }

    // The changed bits of each statement's uses and kill set. Most of the
    // statements' words hold no changed bit: those are passed over by a
    // table rather than searched for each.
    static thread_local std::vector<uint64_t> uses, kills;
    uses.assign(shape.statements.size(), 0);
    kills.assign(shape.statements.size(), 0);
    thread_local std::vector<uint8_t> changedWord;
    changedWord.assign((bitCount + 31) / 32, 0);
    for (int bit : changed.bits)
        changedWord[bit >> 5] = 1;
    for (size_t k = 0; k < shape.statements.size(); k++) {
        for (int t = k ? shape.wordsEnd[k - 1] : 0; t < shape.wordsEnd[k]; t++) {
            const StatementWord &sw = shape.words[t];
            if ((size_t)sw.word < changedWord.size() && !changedWord[sw.word])
                continue;
            uses[k] |= changed.maskOf(sw.word, sw.uses);
            kills[k] |= changed.maskOf(sw.word, sw.defs & ~sw.uses);
        }
    }
    updateLiveBits(changed.bits, uses, kills, reworked);
    return true;
}

// The liveness of the given bits computed again over every block and
// statement, as computeLivenessAfresh computes it, with the bits as the
// positions of 64-bit masks.
void DataFlowAnalyzer::updateLiveBits(const std::vector<int> &bits, const std::vector<uint64_t> &uses,
                                      const std::vector<uint64_t> &kills, const std::vector<uint8_t> &reworked)
{
    int n = (int)shape.blocks.size();
    // Kept by the thread: every pass of the propagation loop comes here.
    static thread_local std::vector<uint64_t> used, defined, in, out, read;
    for (std::vector<uint64_t> *masks : {&used, &defined, &in, &out, &read})
        masks->assign(n, 0);
    for (int i = 0; i < n; i++) {
        for (int k = i ? shape.statementsEnd[i - 1] : 0; k < shape.statementsEnd[i]; k++) {
            used[i] = (used[i] & ~kills[k]) | uses[k];
            defined[i] = (defined[i] & ~uses[k]) | kills[k];
            read[i] |= uses[k];
        }
    }
    auto successorsIn = [&](int i) {
        uint64_t live = 0;
        for (int s = i ? shape.successorsEnd[i - 1] : 0; s < shape.successorsEnd[i]; s++)
            live |= in[shape.successors[s]];
        return live;
    };
    std::vector<uint8_t> present(n, 0);
    for (int i = 0; i < n; i++)
        present[i] = shape.blocks[i] != nullptr;
    sweepToFixedPoint(present, shape.predecessors, [&](int i) {
        out[i] = defined[i] | successorsIn(i);
        uint64_t grown = (out[i] & ~defined[i]) | used[i];
        if (grown == in[i])
            return false;
        in[i] = grown;
        return true;
    });
    // The changed bits of each word they fall in: a set is stored a word
    // at a time, clearing them and then setting those of the mask, rather
    // than bit by bit, since there are thousands of blocks and statements.
    struct WordBits {
        int word;
        uint32_t bits;
    };
    std::vector<WordBits> wordBits;
    int highest = -1;
    for (int bit : bits) {
        highest = std::max(highest, bit);
        auto same = std::find_if(wordBits.begin(), wordBits.end(),
                                 [&](const WordBits &w) { return w.word == bit >> 5; });
        if (same == wordBits.end())
            wordBits.push_back({bit >> 5, 1u << (bit & 31)});
        else
            same->bits |= 1u << (bit & 31);
    }
    auto store = [&](BitSet *set, uint64_t mask) {
        if (highest >= set->size) {
            for (size_t j = 0; j < bits.size(); j++) {
                if (mask >> j & 1)
                    set->set(bits[j]);
                else
                    set->reset(bits[j]);
            }
            return;
        }
        for (const WordBits &w : wordBits)
            set->words[w.word] &= ~w.bits;
        for (; mask; mask &= mask - 1) {
            int bit = bits[__builtin_ctzll(mask)];
            set->words[bit >> 5] |= 1u << (bit & 31);
        }
    };
    BitSetArena &arena = statementSetArena();
    // Clearing bits never adds a word to a sparse set, so an empty mask
    // clears each word's bits where the set has the word.
    auto storeSparse = [&](SparseBitSet *set, uint64_t mask) {
        if (!mask && highest < set->size) {
            for (const WordBits &w : wordBits)
                set->clearInWord(w.word, w.bits);
            return;
        }
        for (size_t j = 0; j < bits.size(); j++)
            if (!set->assign(bits[j], mask >> j & 1, arena))
                throw "out of memory for data-flow sets";
    };
    // The words given bits are added to the pool's record of each block's.
    LiveSetPool *pool = liveSetPool();
    int group = 0;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = shape.blocks[i];
        if (!b)
            continue;
        uint64_t any = used[i] | defined[i] | in[i] | out[i];
        for (uint64_t m = pool->recorded ? any : 0; m; m &= m - 1)
            pool->extra.push_back({group, bits[__builtin_ctzll(m)] >> 5});
        group++;
        // The bits live nowhere in a block whose statements are as before
        // and read none of them, and whose live-out set had none of them
        // and has none now, were live after none of its statements and are
        // live after none now: its statements' sets stay as they are. Most
        // blocks are such, the bits being a few taken away in one place.
        bool wereLiveOut = highest >= b->outputRegisters->size;
        for (const WordBits &w : wordBits)
            if (!wereLiveOut && (b->outputRegisters->words[w.word] & w.bits))
                wereLiveOut = true;
        store(b->usedRegisters, used[i]);
        store(b->definedRegisters, defined[i]);
        store(b->inputRegisters, in[i]);
        store(b->outputRegisters, out[i]);
        uint64_t live = successorsIn(i);
        if (!reworked[i] && !read[i] && !live && !wereLiveOut)
            continue;
        for (int k = i ? shape.statementsEnd[i - 1] : 0; k < shape.statementsEnd[i]; k++) {
            storeSparse(shape.statements[k]->liveOut, live);
            live = (live & ~kills[k]) | uses[k];
        }
    }
}

// The liveness of every bit of the given words computed again over every
// block and statement, as computeLivenessAfresh computes it, a word of each
// at a time. Each statement's live-out set keeps its other words.
void DataFlowAnalyzer::updateLiveWords(const std::vector<int> &changedWords)
{
    std::vector<int> words(changedWords);
    std::sort(words.begin(), words.end());
    int n = (int)shape.blocks.size();
    size_t width = words.size();
    // Each word's place among the changed ones, -1 for any other.
    thread_local std::vector<int> slotOf;
    slotOf.assign((bitCount + 31) / 32, -1);
    for (size_t j = 0; j < width; j++)
        slotOf[words[j]] = (int)j;
    auto eachChanged = [&](size_t k, auto visit) {
        for (int t = k ? shape.wordsEnd[k - 1] : 0; t < shape.wordsEnd[k]; t++) {
            const StatementWord &sw = shape.words[t];
            int j = slotOf[sw.word];
            if (j >= 0)
                visit((size_t)j, sw.uses, sw.defs & ~sw.uses);
        }
    };
    // Per block, `width` words of each set, one after another.
    std::vector<uint32_t> used(n * width), defined(n * width), in(n * width), out(n * width);
    for (int i = 0; i < n; i++) {
        uint32_t *u = &used[i * width], *d = &defined[i * width];
        for (int k = i ? shape.statementsEnd[i - 1] : 0; k < shape.statementsEnd[i]; k++)
            eachChanged(k, [&](size_t j, uint32_t gen, uint32_t kill) {
                u[j] = (u[j] & ~kill) | gen;
                d[j] = (d[j] & ~gen) | kill;
            });
    }
    auto successorsIn = [&](int i, uint32_t *live) {
        std::fill(live, live + width, 0u);
        for (int s = i ? shape.successorsEnd[i - 1] : 0; s < shape.successorsEnd[i]; s++) {
            const uint32_t *next = &in[shape.successors[s] * width];
            for (size_t j = 0; j < width; j++)
                live[j] |= next[j];
        }
    };
    std::vector<uint8_t> present(n, 0);
    for (int i = 0; i < n; i++)
        present[i] = shape.blocks[i] != nullptr;
    std::vector<uint32_t> live(width);
    sweepToFixedPoint(present, shape.predecessors, [&](int i) {
        successorsIn(i, live.data());
        const uint32_t *d = &defined[i * width], *u = &used[i * width];
        uint32_t *o = &out[i * width], *inWords = &in[i * width];
        bool grew = false;
        for (size_t j = 0; j < width; j++) {
            o[j] = d[j] | live[j];
            uint32_t grown = (o[j] & ~d[j]) | u[j];
            if (grown != inWords[j]) {
                inWords[j] = grown;
                grew = true;
            }
        }
        return grew;
    });
    BitSetArena &arena = statementSetArena();
    thread_local std::vector<SparseBitSet::Word> merged;
    // The words given bits are added to the pool's record of each block's.
    LiveSetPool *pool = liveSetPool();
    int group = 0;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = shape.blocks[i];
        if (!b)
            continue;
        for (size_t j = 0; pool->recorded && j < width; j++)
            if (used[i * width + j] | defined[i * width + j] | in[i * width + j] | out[i * width + j])
                pool->extra.push_back({group, words[j]});
        group++;
        for (size_t j = 0; j < width; j++) {
            b->usedRegisters->words[words[j]] = used[i * width + j];
            b->definedRegisters->words[words[j]] = defined[i * width + j];
            b->inputRegisters->words[words[j]] = in[i * width + j];
            b->outputRegisters->words[words[j]] = out[i * width + j];
        }
        successorsIn(i, live.data());
        for (int k = i ? shape.statementsEnd[i - 1] : 0; k < shape.statementsEnd[i]; k++) {
            // The set's own words outside the changed ones, and the live
            // changed words, in rising order.
            Statement *e = shape.statements[k];
            const SparseBitSet *old = e->liveOut;
            merged.clear();
            size_t j = 0;
            for (int t = 0; t < old->count; t++) {
                int w = old->words[t].index;
                for (; j < width && words[j] < w; j++)
                    if (live[j])
                        merged.push_back({words[j], live[j]});
                if (slotOf[w] < 0)
                    merged.push_back(old->words[t]);
            }
            for (; j < width; j++)
                if (live[j])
                    merged.push_back({words[j], live[j]});
            if ((int)merged.size() <= old->count) {
                std::copy(merged.begin(), merged.end(), e->liveOut->words);
                e->liveOut->count = (int)merged.size();
            } else {
                e->liveOut = SparseBitSet::make(arena, bitCount, merged.data(), (int)merged.size());
                if (!e->liveOut)
                    throw "out of memory for data-flow sets";
            }
            eachChanged(k, [&](size_t j, uint32_t gen, uint32_t kill) { live[j] = (live[j] & ~kill) | gen; });
        }
    }
}

void DataFlowAnalyzer::run()
{
    boundCalls.clear();
    // In SSA mode the registers are put into SSA form and nothing else
    // runs.
    if (ssaMode) {
        runSSA();
        return;
    }
    if (uncolor || propagateRegisters) {
        bindAllCalls();
    } else {
        // The liveness follows at once: it binds the calls as it meets them,
        // unless a binding may change a callee.
        bindingStackToo = startBindingCalls();
        bindInLiveness = !bindingMayChangeCallees();
        if (!bindInLiveness)
            bindNotedCalls(bindingStackToo);
    }
    if (uncolor) {
        uncolorRegisters();
        sizeVariables();   // uncoloring made new temporaries
        if (resolveRegisterCalls())
            return;
    }
    watchNextPass = false;
    do {
        clearDefs();
        computeLiveness();
        proc->traceStep("------- Output from Liveness Analysis --------\n");
        bool watched = watchNextPass;
        uint64_t before = watched ? propagationDigest() : 0;
        propagate();
        quietPass = watched && propagationDigest() == before;
        proc->traceStep("------- Before Dead Assignment Removal --------\n");
    } while (propagateRegisters && removeDeadAssignments(0));
    removeDeadAssignments(1);
    if (propagateRegisters)
        forwardSingleUses();
}
