#include "engine/DataFlow.h"

#include <cstring>
#include <unordered_map>
#include <vector>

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

// Set words come from blocks of about 64 sets: a large procedure has
// thousands of bits, and its liveness takes several sets per statement
// each time it is computed.
PoolAllocator *newSetWordPool(const char *name, int bits)
{
    unsigned size = 4 * ((bits + 31) / 32);
    return new PoolAllocator(name, size, size * 64 > PoolBlockSize ? size * 64 : PoolBlockSize);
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
    defPool.releaseAll();
    if (proc) {
        for (int i = 0; i < proc->blocks.count(); i++)
            if (BasicBlock *b = proc->blocks.data()[i])
                std::vector<std::pair<int, void *>>().swap(b->savedDefinitions);
    }
    boundCalls.release();
    defPool.clear();
    assignmentPool.clear();
    defTable.release();
}

void DataFlowAnalyzer::setDefTableLength(int length)
{
    defTable.fillNull(length);
    defBits.clear();
    defListed.assign(length > 0 ? length : 0, 0);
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
    delete proc->liveSetPool;
    proc->liveSetPool = newSetWordPool("expr.liveset", bitCount);
}

BitSet *DataFlowAnalyzer::newBitSet()
{
    BitSet *set = proc && proc->bitSetPool ? new (*proc->bitSetPool) BitSet : new BitSet;
    if (proc && proc->liveSetPool)
        set->initOver(static_cast<uint32_t *>(proc->liveSetPool->allocObject()), bitCount);
    else
        set->init(bitCount);
    return set;
}

void DataFlowAnalyzer::allocBlockSets()
{
    // The statements' sets of an earlier computation point into the pools
    // replaced here; forget them so that nothing reads freed words.
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (s && s->expr)
                s->expr->liveOut = s->expr->kill = s->expr->defs = s->expr->uses = nullptr;
        }
    }
    // Each pass of the propagation loop builds the sets anew at the same
    // size: the pools' blocks are reused rather than freed and allocated.
    if (proc->liveSetPool && proc->liveSetPool->objectSize() == 4u * ((bitCount + 31) / 32) &&
        !std::strcmp(proc->liveSetPool->name(), "proc.liveset")) {
        proc->liveSetPool->rewind();
    } else {
        delete proc->liveSetPool;
        proc->liveSetPool = newSetWordPool("proc.liveset", bitCount);
    }
    if (proc->bitSetPool)
        proc->bitSetPool->rewind();
    else
        proc->bitSetPool = new PoolAllocator("proc.bitset", sizeof(BitSet));
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b)
            continue;
        b->usedRegisters = newBitSet();
        b->definedRegisters = newBitSet();
        b->inputRegisters = newBitSet();
        b->outputRegisters = newBitSet();
    }
}

void DataFlowAnalyzer::computeStatementSets()
{
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++)
            if (Statement *e = exprOf(b->statements.data()[k]))
                e->computeUsesDefs(this);
    }
}

void DataFlowAnalyzer::markTemporaries(BitSet &set)
{
    for (int bit = registerCount; bit < bitCount; bit++)
        set.set(bit);
}

void DataFlowAnalyzer::markExitUses(BitSet &set)
{
    if (!proc)
        return;
    BitSet outputs;
    if (!outputs.init(set.size))
        return;
    proc->outputRegisters(outputs);
    set.unite(outputs);
    outputs.release();
}

int DataFlowAnalyzer::bitOf(const Location *location) const
{
    if (!location)
        return -1;
    if (location->kind == LocRegister)
        return location->reg;
    if (location->kind == LocTemporary)
        return registerCount + (int)location->value - firstTemporary;
    return -1;
}

// A statement's kill set (defs minus uses: a statement that reads and
// writes a register keeps it live) and its effect on its block's summary,
// whose gen set is its uses. The summary is updated only in the words the
// statement touches, which are listed for the statement live sets: a
// statement names few registers.
static void addStatementToSummary(const Statement *e, BitSet &used, BitSet &defined,
                                  std::vector<int> &touched)
{
    const uint32_t *uses = e->uses->words;
    const uint32_t *defs = e->defs->words;
    uint32_t *kills = e->kill->words;
    int count = used.wordCount;
    for (int i = 0; i < count; i++) {
        uint32_t gen = uses[i];
        uint32_t kill = defs[i] & ~gen;
        if (!(gen | defs[i]))
            continue;
        touched.push_back(i);
        kills[i] = kill;
        used.words[i] = (used.words[i] & ~kill) | gen;
        defined.words[i] = (defined.words[i] & ~gen) | kill;
    }
}

// A set over the pools' words that the caller overwrites whole, spared the
// clearing; the pools exist once allocBlockSets has run.
static BitSet *newSetToOverwrite(Proc *proc, int bits)
{
    BitSet *set = new (*proc->bitSetPool) BitSet;
    set->size = bits;
    set->wordCount = (bits + 31) / 32;
    set->words = static_cast<uint32_t *>(proc->liveSetPool->allocObject());
    set->owned = 0;
    return set;
}

// One visit of the fixed point over the given words: the block's out set
// from its def set and its successors' in sets, its in set from that;
// whether the in set grew.
static bool updateLiveIn(BasicBlock *b, const std::vector<int> &liveWords)
{
    const uint32_t *def = b->definedRegisters->words;
    const uint32_t *use = b->usedRegisters->words;
    uint32_t *outWords = b->outputRegisters->words;
    uint32_t *inWords = b->inputRegisters->words;
    bool grew = false;
    for (int w : liveWords) {
        uint32_t out = def[w];
        for (int s = 0; s < b->successors.count(); s++) {
            BasicBlock *succ = b->successors.data()[s];
            if (succ && succ->inputRegisters && w < succ->inputRegisters->wordCount)
                out |= succ->inputRegisters->words[w];
        }
        outWords[w] = out;
        uint32_t in = (out & ~def[w]) | use[w];
        if (in != inWords[w]) {
            inWords[w] = in;
            grew = true;
        }
    }
    return grew;
}

void DataFlowAnalyzer::computeLiveness()
{
    allocBlockSets();
    computeStatementSets();
    BlockList &blocks = proc->blocks;
    int n = blocks.count();
    int words = (bitCount + 31) / 32;

    // Block summaries, each block's statements from the last to the first.
    // The words each statement touches follow one another in `touched`,
    // the statements in the order visited here.
    std::vector<int> touched;
    std::vector<size_t> touchedEnd;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = b->statements.count() - 1; k >= 0; k--) {
            Statement *e = exprOf(b->statements.data()[k]);
            if (!e)
                continue;
            if (e->uses->size != bitCount || e->defs->size != bitCount)
                throw "mismatched bit sets";
            e->kill = newBitSet();
            addStatementToSummary(e, *b->usedRegisters, *b->definedRegisters, touched);
            touchedEnd.push_back(touched.size());
        }
    }

    // A bit is live into a block only when some block reads it before
    // writing it (or a successor outside the list has it live): the fixed
    // point is computed over the words that hold such bits alone. Elsewhere
    // the live-in set stays empty and the live-out set is the block's def
    // set. A procedure's temporaries mostly live within one block, so few
    // words remain.
    std::unordered_map<const BasicBlock *, int> position;
    for (int i = 0; i < n; i++)
        if (BasicBlock *b = blocks.data()[i])
            position.emplace(b, i);
    std::vector<uint32_t> reaching(words, 0);
    std::vector<std::vector<int>> predecessors(n);
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int w = 0; w < words; w++)
            reaching[w] |= b->usedRegisters->words[w];
        b->outputRegisters->copy(*b->definedRegisters);
        for (int s = 0; s < b->successors.count(); s++) {
            BasicBlock *succ = b->successors.data()[s];
            auto found = position.find(succ);
            if (found != position.end()) {
                predecessors[found->second].push_back(i);
            } else if (succ && succ->inputRegisters) {
                b->outputRegisters->unite(*succ->inputRegisters);
                for (int w = 0; w < words && w < succ->inputRegisters->wordCount; w++)
                    reaching[w] |= succ->inputRegisters->words[w];
            }
        }
    }
    std::vector<int> liveWords;
    for (int w = 0; w < words; w++)
        if (reaching[w])
            liveWords.push_back(w);

    // Iterate to the fixed point: sweeps from the last block to the first
    // (liveness flows backwards) over the blocks waiting for a visit, a
    // block waiting again when the live-in set of a successor grew. A
    // block's out set starts from its own def set; the in set subtracts it
    // again. The sets only grow, so the order of visits does not change
    // the fixed point.
    std::vector<uint8_t> pending(n, 0);
    for (int i = 0; i < n; i++)
        pending[i] = blocks.data()[i] != nullptr;
    for (bool again = true; again;) {
        again = false;
        for (int i = n - 1; i >= 0; i--) {
            if (!pending[i])
                continue;
            pending[i] = 0;
            if (!updateLiveIn(blocks.data()[i], liveWords))
                continue;
            // A predecessor at or after this block waits for the next sweep.
            for (int p : predecessors[i]) {
                pending[p] = 1;
                if (p >= i)
                    again = true;
            }
        }
    }

    // Statement live-out sets, backwards from the successors' live-in sets:
    // each is the set after it copied, changed in the words the statement
    // touches.
    size_t statement = 0;
    for (int i = 0; i < n; i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        BitSet *live = newBitSet();
        for (int s = 0; s < b->successors.count(); s++)
            if (BasicBlock *succ = b->successors.data()[s])
                if (succ->inputRegisters)
                    live->unite(*succ->inputRegisters);
        for (int k = b->statements.count() - 1; k >= 0; k--) {
            Statement *e = exprOf(b->statements.data()[k]);
            if (!e)
                continue;
            BitSet *next = newSetToOverwrite(proc, bitCount);
            std::memcpy(next->words, live->words, sizeof(uint32_t) * words);
            size_t from = statement ? touchedEnd[statement - 1] : 0;
            for (size_t t = from; t < touchedEnd[statement]; t++) {
                int w = touched[t];
                next->words[w] = (live->words[w] & ~e->kill->words[w]) | e->uses->words[w];
            }
            statement++;
            e->liveOut = live;
            live = next;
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
    bindAllCalls();
    if (uncolor) {
        uncolorRegisters();
        sizeVariables();   // uncoloring made new temporaries
        if (resolveRegisterCalls())
            return;
    }
    do {
        clearDefs();
        computeLiveness();
        proc->traceStep("------- Output from Liveness Analysis --------\n");
        propagate();
        proc->traceStep("------- Before Dead Assignment Removal --------\n");
    } while (propagateRegisters && removeDeadAssignments(0));
    removeDeadAssignments(1);
    if (propagateRegisters)
        forwardSingleUses();
}
