#include "engine/DataFlow.h"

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
    defTable.clear();
    for (int i = 0; i < length; i++)
        defTable.append(nullptr);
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
    proc->liveSetPool = new PoolAllocator("expr.liveset", 4 * ((bitCount + 31) / 32));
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
    delete proc->liveSetPool;
    proc->liveSetPool = new PoolAllocator("proc.liveset", 4 * ((bitCount + 31) / 32));
    if (proc->bitSetPool)
        proc->bitSetPool->clear();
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

void DataFlowAnalyzer::computeLiveness()
{
    allocBlockSets();
    computeStatementSets();
    BlockList &blocks = proc->blocks;

    // Block summaries, each block's statements from the last to the first.
    // A statement's live-out slot holds its gen set until the last step.
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = b->statements.count() - 1; k >= 0; k--) {
            Statement *e = exprOf(b->statements.data()[k]);
            if (!e)
                continue;
            BitSet *gen = newBitSet();
            gen->unite(*e->uses);
            BitSet *kill = newBitSet();
            kill->unite(*e->defs);
            kill->subtract(*gen);
            b->usedRegisters->transfer(*b->usedRegisters, *kill, *gen);
            b->definedRegisters->transfer(*b->definedRegisters, *gen, *kill);
            e->liveOut = gen;
            e->kill = kill;
        }
    }

    // Iterate to the fixed point. A block's out set starts from its own
    // def set; the in set subtracts it again. Liveness flows backwards, so
    // the blocks are visited from the last: the same fixed point in fewer
    // rounds.
    BitSet *out = newBitSet();
    BitSet *in = newBitSet();
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = blocks.count() - 1; i >= 0; i--) {
            BasicBlock *b = blocks.data()[i];
            if (!b)
                continue;
            out->copy(*b->definedRegisters);
            for (int s = 0; s < b->successors.count(); s++)
                if (BasicBlock *succ = b->successors.data()[s])
                    if (succ->inputRegisters)
                        out->unite(*succ->inputRegisters);
            in->transfer(*out, *b->definedRegisters, *b->usedRegisters);
            if (!in->equals(*b->inputRegisters) || !out->equals(*b->outputRegisters)) {
                b->inputRegisters->copy(*in);
                b->outputRegisters->copy(*out);
                changed = true;
            }
        }
    }

    // Statement live-out sets, backwards from the successors' live-in sets.
    for (int i = 0; i < blocks.count(); i++) {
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
            BitSet *gen = e->liveOut;
            if (gen->size != e->kill->size || gen->size != live->size)
                throw "mismatched bit sets";
            BitSet *next = newBitSet();
            next->transfer(*live, *e->kill, *gen);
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
