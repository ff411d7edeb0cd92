#include "engine/ExprNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/ConventionInference.h"
#include "engine/FileAnalyzer.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

Proc *currentProc;

thread_local SetWordNotes setWordNotes;

namespace {

// The processor of the project's main binary, or null.
Processor *mainProcessor()
{
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    return file ? file->processor() : nullptr;
}

Processor *processorOf(const Proc *proc)
{
    if (proc && proc->file && proc->file->processor())
        return proc->file->processor();
    return mainProcessor();
}

bool isBinaryOp(int op)
{
    return (op >= OpAdd && op <= OpXor) || (op >= OpAsl && op <= OpShr) ||
           (op >= OpCompare && op <= OpIfGoto) || op == OpList || op == OpIndex;
}

bool isUnaryOp(int op)
{
    return op == OpLogicalNot || op == OpComplement || (op >= OpAddrOf && op <= OpArrow) ||
           op == OpGoto || op == OpCast;
}

// The callee symbol when it is a procedure of this file.
Proc *calledProcedure(const ExprNode *call)
{
    Symbol *symbol = ExprNode::calledProc(call);
    return symbol && symbol->kind == SymProc ? static_cast<Proc *>(symbol) : nullptr;
}


// The sets a callee gives are cleared by the query that fills them, so they
// are gathered in a set of their own and added to the statement's. They
// hold registers alone: the scratch set stops below the temporaries.
void addCalleeSet(Proc *proc, BitSet &set, int (Proc::*query)(BitSet &))
{
    int bits = proc->registerSetBits();
    ScratchBitSet callee(bits < set.size ? bits : set.size);
    if (!callee.ready())
        return;
    (proc->*query)(callee.set);
    set.unite(callee.set);
    setWordNotes.noteReach(callee.set.size);
}

// The stack pointer's bit, which a push or pop reads and writes; -1 when
// there is no main processor.
int stackPointerBit()
{
    Processor *cpu = mainProcessor();
    return cpu ? cpu->spRegister() : -1;
}

void setStackPointerBit(BitSet &set)
{
    int bit = stackPointerBit();
    set.set(bit);
    setWordNotes.noteBit(bit, set);
}

// A temporary node keeps its number; it reads as a temporary location.
bool temporaryEquals(const ExprNode *node, const Location *location)
{
    return location && location->kind == LocTemporary && location->value == node->value;
}

} // namespace

CallingConvention *calledConvention(const ExprNode *call)
{
    Symbol *symbol = ExprNode::calledProc(call);
    return symbol && symbol->kind == SymFunction ? static_cast<Function *>(symbol)->callingConvention
                                                 : nullptr;
}

void addDeclaredInputs(const Function *function, BitSet &inputs, Processor *cpu)
{
    CallingConvention *convention = function ? function->callingConvention : nullptr;
    if (!convention || !cpu)
        return;
    ParamState state;
    convention->nextParam(state, nullptr, nullptr);
    for (int i = 0; i < function->parameters.count(); i++) {
        Variable *param = function->parameters.data()[i];
        Type integer;
        integer.kind = TypeInteger;
        Location place;
        if (!convention->nextParam(state, param && param->type ? param->type : &integer, &place) ||
            place.kind != LocRegister)
            break;
        int low = lowHalfRegister(cpu, place.reg);
        for (int reg : {(int)place.reg, low})
            if (reg >= 0 && reg < inputs.size)
                inputs.set(reg);
    }
    // A parameter the debug information places in a register at the entry
    // is read from there, whatever the convention says.
    if (function->location.kind != LocAddress)
        return;
    for (int i = 0; i < function->parameters.count(); i++) {
        int reg = debugEntryRegister(cpu, function->parameters.data()[i],
                                     function->location.address.value());
        if (reg >= 0 && reg < inputs.size)
            inputs.set(reg);
    }
}

bool callsThroughValue(const ExprNode *call)
{
    const ExprNode *callee = call && call->op == OpCall ? call->left : nullptr;
    bool loaded = callee && callee->op == OpDeref;
    if (loaded)
        callee = callee->left;   // the address the callee is loaded from
    if (callee && callee->op == OpAddrOf)
        callee = callee->left;
    if (!callee)
        return false;
    switch (callee->op) {
    case OpTemp:
    case OpParamLoc:
        return true;
    case OpSymbol:
        return callee->symbol && callee->symbol->kind == SymVariable &&
               std::strncmp(callee->symbol->nameText(), "__imp__", 7) != 0;
    case OpLoc: {
        const Location *where = callee->location;
        if (!where)
            return false;
        if (where->kind == LocRegister || where->kind == LocTemporary)
            return true;
        return (where->flags & LocInMemory) &&
               (where->kind == LocRegOffset || where->kind == LocFrameBase);
    }
    default:
        return loaded;   // a word at a computed address
    }
}

int widerReturnRegister(Processor *cpu, int reg)
{
    return cpu ? cpu->widerRegister(reg) : -1;
}

// The callee of the call, or the declared function a stub stands for: a
// procedure that only jumps on to an import has no behaviour of its own.
static Symbol *effectiveCallee(const ExprNode *call)
{
    Symbol *called = ExprNode::calledProc(call);
    Proc *stub = called && called->kind == SymProc ? static_cast<Proc *>(called) : nullptr;
    if (stub && !calleeFlags(stub, ProcCallBehavior) && stub->prototype)
        return stub->prototype;
    return called;
}

// The bytes a declared value takes in its register: a pointer fills the
// processor's address, whatever width the header's pointer type was given.
static int declaredValueSize(Processor *cpu, const Type *plain)
{
    return plain->kind == TypePointer ? cpu->pointerSize : plain->size;
}

int valueRegisterForType(Processor *cpu, int reg, Type *type)
{
    int wide = widerReturnRegister(cpu, reg);
    Type *plain = Type::skipTypedefs(type);
    return wide >= 0 && plain && declaredValueSize(cpu, plain) * 8 > cpu->registerAt(reg)->size ? wide : reg;
}

int callValueRegister(const ExprNode *call, int reg, Processor *cpu)
{
    int wide = widerReturnRegister(cpu, reg);
    Symbol *called = wide >= 0 ? effectiveCallee(call) : nullptr;
    if (!called)
        return reg;
    if (called->kind == SymFunction)
        return valueRegisterForType(cpu, reg, static_cast<Function *>(called)->returnType);
    Proc *callee = called->kind == SymProc ? static_cast<Proc *>(called) : nullptr;
    if (!callee || !callee->file)
        return reg;
    ScratchBitSet outputs(wide + 1);
    if (!outputs.ready())
        return reg;
    callee->outputRegisters(outputs.set);
    return outputs.set.test(wide) ? wide : reg;
}

bool callReturnsIn(const ExprNode *call, int reg)
{
    if (callsThroughValue(call)) {
        Processor *cpu = processorOf(currentProc);
        Location where;
        return cpu && cpu->returnValueLocation(where) && where.kind == LocRegister &&
               where.reg == reg;
    }
    Symbol *called = effectiveCallee(call);
    if (called && called->kind == SymFunction) {
        Type *t = Type::skipTypedefs(static_cast<Function *>(called)->returnType);
        return t && (t->kind == TypeInteger || t->kind == TypePointer || t->kind == TypeEnum);
    }
    if (!called || called->kind != SymProc)
        return false;
    // On the stack: the register usage asks this of every call it meets.
    Proc *callee = static_cast<Proc *>(called);
    if (!callee->file)
        return false;
    ScratchBitSet outputs(reg + 1);
    if (!outputs.ready())
        return false;
    callee->outputRegisters(outputs.set);
    return outputs.set.test(reg);
}

// ---------------------------------------------------------------------------
// Nodes

ExprNode *ExprNode::cloneNode() const
{
    ExprNode *copy = new ExprNode;
    copy->init(op);
    copy->size = size;
    copy->flags = 0;
    if (isLocationOp(op)) {
        if (location) {
            copy->location = new Location;
            copy->location->assign(*location);
        }
    } else {
        // Every other payload is a plain value or a shared record.
        copy->value = value;
    }
    return copy;
}

bool ExprNode::equals(const ExprNode *a, const ExprNode *b)
{
    if (!a || !b || a->op != b->op)
        return false;
    if (a->left && b->left && a->left != a && b->left != b && !equals(a->left, b->left))
        return false;
    if (a->right && b->right && a->right != a && b->right != b && !equals(a->right, b->right))
        return false;
    switch (a->op) {
    case OpConst:
    case OpLabel:
    case OpTemp:
        return a->value == b->value;
    case OpLoc:
    case OpParamLoc:
        return a->location && b->location && Location::equals(a->location, b->location);
    case OpSymbol:
        return a->symbol == b->symbol;
    case OpFloat:
        return a->real == b->real;
    default:
        return true;
    }
}

Symbol *ExprNode::calledProc(const ExprNode *call)
{
    if (!call || call->op != OpCall || !call->left)
        return nullptr;
    const ExprNode *callee = call->left;
    if (callee->op == OpSymbol)
        return callee->symbol;
    if (callee->op == OpLoc)
        return nullptr;
    const ExprNode *inner = callee->left;
    return inner && inner->op == OpSymbol ? inner->symbol : nullptr;
}

// The node's bit in the sets of the analyzer, or without one its register.
static inline int locationBitFor(const ExprNode *node, const DataFlowAnalyzer *analyzer)
{
    if (isLocationOp(node->op) && node->location) {
        if (analyzer)
            return analyzer->bitOf(node->location);
        return node->location->kind == LocRegister ? node->location->reg : -1;
    }
    if (node->op == OpTemp && analyzer)
        return analyzer->registerCount + (int)node->value - analyzer->firstTemporary;
    return -1;
}

int ExprNode::locationBit() const { return locationBitFor(this, currentDataFlowAnalyzer); }

void ExprNode::addLocationBit(BitSet &set) const
{
    int bit = locationBit();
    set.set(bit);
    setWordNotes.noteBit(bit, set);
}

// ---------------------------------------------------------------------------
// Node tests

int registerOfNode(const ExprNode *node)
{
    if (!node || !isLocationOp(node->op) || !node->location)
        return 0;
    return node->location->kind == LocRegister ? node->location->reg : -1;
}

ExprNode *skipCasts(ExprNode *node)
{
    for (int depth = 0; node && node->op == OpCast && depth < 64; depth++)
        node = node->left;
    return node;
}

// The node's own test comes first: most nodes asked about are no register,
// and the processor lookup is the dearer part.
bool isStackPointerNode(const ExprNode *node)
{
    if (!isRegisterNode(node))
        return false;
    Processor *cpu = mainProcessor();
    return cpu && node->location->reg == cpu->spRegister();
}

bool isFramePointerNode(const ExprNode *node)
{
    if (!isRegisterNode(node))
        return false;
    Processor *cpu = mainProcessor();
    return cpu && node->location->reg == cpu->fpRegister();
}

bool isConstNode(const ExprNode *node)
{
    if (!node)
        return false;
    if (node->op == OpConst)
        return true;
    return node->op == OpLoc && node->location && node->location->kind == LocConstant;
}

int64_t constValue(const ExprNode *node)
{
    if (!isConstNode(node))
        return NoConstant;
    return node->op == OpConst ? node->value : node->location->value;
}

bool exprUsesLocation(const ExprNode *tree, const Location *location)
{
    if (!tree)
        return false;
    if (tree->left && tree->left != tree && exprUsesLocation(tree->left, location))
        return true;
    if (tree->right && tree->right != tree && exprUsesLocation(tree->right, location))
        return true;
    return tree->op == OpLoc && Location::equals(tree->location, location);
}

void negateCondition(ExprNode *node)
{
    if (!node)
        return;
    switch (node->op) {
    case OpEq: node->op = OpNe; break;
    case OpNe: node->op = OpEq; break;
    case OpGt: node->op = OpLe; break;
    case OpLe: node->op = OpGt; break;
    case OpLt: node->op = OpGe; break;
    case OpGe: node->op = OpLt; break;
    case OpLogicalAnd:
    case OpLogicalOr:
        if (node->left != node)
            negateCondition(node->left);
        if (node->right != node)
            negateCondition(node->right);
        node->op = node->op == OpLogicalAnd ? OpLogicalOr : OpLogicalAnd;
        break;
    case OpIfGoto:
        if (node->right != node)
            negateCondition(node->right);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Definition and use sets

void collectDefs(const ExprNode *tree, BitSet &set)
{
    if (!tree || tree->left == tree)
        return;
    collectDefs(tree->left, set);
    if (tree->right != tree)
        collectDefs(tree->right, set);
    switch (tree->op) {
    case OpAssign:
        if (tree->left)
            tree->left->addLocationBit(set);
        break;
    case OpCall:
        if (Proc *proc = calledProcedure(tree))
            addCalleeSet(proc, set, &Proc::changedRegisters);
        break;
    case OpReturn:
        if (currentDataFlowAnalyzer)
            currentDataFlowAnalyzer->markTemporaries(set);
        break;
    case OpPush:
        setStackPointerBit(set);
        break;
    case OpPop:
        if (tree->left)
            tree->left->addLocationBit(set);
        setStackPointerBit(set);
        break;
    default:
        break;
    }
}

void collectUses(const ExprNode *tree, BitSet &set)
{
    // Down the left spine in a loop, into every other child recursively.
    const ExprNode *node = tree;
    while (node) {
        const ExprNode *next = nullptr;
        int op = node->op;
        if (op == OpAssign && node->left && node->left->op == OpLoc) {
            next = node->right;
        } else if (op == OpAssign || isBinaryOp(op) || op == OpSelect) {
            if (node->right != node)
                collectUses(node->right, set);
            next = node->left;
        } else if (isUnaryOp(op)) {
            next = node->left;
        } else if (op == OpCall) {
            const ExprNode *cell = node->right;
            while (cell && cell->op == OpList) {
                if (cell->left != cell)
                    collectUses(cell->left, set);
                if (cell->right == cell)
                    break;
                cell = cell->right;
            }
            if (cell && cell->op != OpList && cell != node)
                collectUses(cell, set);
            if (Proc *proc = calledProcedure(node))
                addCalleeSet(proc, set, &Proc::inputRegisters);
            next = node->left;
        } else if (op == OpReturn) {
            if (node->left)
                next = node->left;
            else if (currentDataFlowAnalyzer)
                currentDataFlowAnalyzer->markExitUses(set);
        } else if (op == OpPush) {
            setStackPointerBit(set);
            next = node->left;
        } else if (op == OpPop) {
            setStackPointerBit(set);
        } else if (op == OpTemp || isLocationOp(op)) {
            node->addLocationBit(set);
        }
        if (next == node)
            break;
        node = next;
    }
}

namespace {

// How collectUses goes on at a node, by its operator, in the order of its
// tests (an assignment to a location node reads only its right side).
enum UseStep : uint8_t { UseNone, UseBoth, UseLeft, UsePush, UsePop, UseBit };

struct UseSteps {
    uint8_t step[OpCodeCount];
    UseSteps()
    {
        for (int op = 0; op < OpCodeCount; op++) {
            if (op == OpAssign || isBinaryOp(op) || op == OpSelect)
                step[op] = UseBoth;
            else if (isUnaryOp(op))
                step[op] = UseLeft;
            else if (op == OpCall || op == OpReturn)
                step[op] = UseNone;   // never met: the walk stops there
            else if (op == OpPush)
                step[op] = UsePush;
            else if (op == OpPop)
                step[op] = UsePop;
            else if (op == OpTemp || isLocationOp(op))
                step[op] = UseBit;
            else
                step[op] = UseNone;
        }
    }
};
const UseSteps useSteps;

// One walk over every node of a tree for collectPlainUsesDefs. Each node
// is told whether collectUses and collectDefs would reach it; a node
// neither reaches is still looked at for a call or return.
class PlainUsesDefs {
public:
    PlainUsesDefs(int bits, std::vector<UseDefWord> &words)
        : bits(bits), words(words), from(words.size()), analyzer(currentDataFlowAnalyzer)
    {
    }

    bool walk(const ExprNode *node, bool inUses, bool inDefs) { return visit(node, inUses, inDefs); }

    // The walk's step at one node, inline in walk and at a tree's root:
    // a statement's walk takes no call for its root.
    [[gnu::always_inline]] bool visit(const ExprNode *node, bool inUses, bool inDefs)
    {
        int op = node->op;
        if (op == OpCall || op == OpReturn)
            return false;
        // collectDefs passes over a node that is its own left child, and
        // all below it.
        bool defsHere = inDefs && node->left != node;
        bool leftUses = false, rightUses = false;
        if (inUses) {
            int step = (unsigned)op < OpCodeCount ? useSteps.step[op] : UseNone;
            if (op == OpAssign && node->left && node->left->op == OpLoc) {
                rightUses = true;
            } else if (step == UseBoth) {
                leftUses = rightUses = true;
            } else if (step == UseLeft) {
                leftUses = true;
            } else if (step == UsePush) {
                addStackPointer(&UseDefWord::uses);
                leftUses = true;
            } else if (step == UsePop) {
                addStackPointer(&UseDefWord::uses);
            } else if (step == UseBit) {
                add(node, &UseDefWord::uses);
            }
        }
        if (defsHere) {
            if (op == OpAssign) {
                if (node->left)
                    add(node->left, &UseDefWord::defs);
            } else if (op == OpPush) {
                addStackPointer(&UseDefWord::defs);
            } else if (op == OpPop) {
                if (node->left)
                    add(node->left, &UseDefWord::defs);
                addStackPointer(&UseDefWord::defs);
            }
        }
        const ExprNode *left = node->left != node ? node->left : nullptr;
        const ExprNode *right = node->right != node ? node->right : nullptr;
        return (!left || child(left, leftUses, defsHere)) && (!right || child(right, rightUses, defsHere));
    }

private:
    int bits;
    std::vector<UseDefWord> &words;
    size_t from;   // the tree's first entry
    const DataFlowAnalyzer *analyzer;

    // A location, temporary or constant leaf is taken here: a read when
    // collectUses reaches it, nothing else.
    bool child(const ExprNode *node, bool inUses, bool inDefs)
    {
        if (node->left || node->right)
            return walk(node, inUses, inDefs);
        int op = node->op;
        if (op == OpConst)
            return true;
        if (op == OpTemp || isLocationOp(op)) {
            if (inUses)
                add(node, &UseDefWord::uses);
            return true;
        }
        return walk(node, inUses, inDefs);
    }
    // The analyzer is looked up once per tree.
    void add(const ExprNode *node, uint32_t UseDefWord::*side) { setBit(locationBitFor(node, analyzer), side); }
    void addStackPointer(uint32_t UseDefWord::*side) { setBit(stackPointerBit(), side); }
    // The tree's entries are few: the word is looked for among them.
    void setBit(int bit, uint32_t UseDefWord::*side)
    {
        if (bit < 0 || bit >= bits)
            return;
        int w = bit >> 5;
        uint32_t mask = 1u << (bit & 31);
        for (UseDefWord *p = words.data() + from, *end = words.data() + words.size(); p < end; p++)
            if (p->word == w) {
                p->*side |= mask;
                return;
            }
        UseDefWord entry{w, 0, 0};
        entry.*side = mask;
        words.push_back(entry);
    }
};

} // namespace

bool collectPlainUsesDefs(const ExprNode *tree, int bits, std::vector<UseDefWord> &words)
{
    PlainUsesDefs walk(bits, words);
    return !tree || walk.visit(tree, true, true);
}

// ---------------------------------------------------------------------------
// Reads of one location

bool ExprNodeSet::insert(const ExprNode *node)
{
    if (!rest.count()) {
        for (int i = 0; i < count; i++)
            if (first[i] == node)
                return false;
        if (count < ShortList) {
            first[count++] = node;
            return true;
        }
        for (int i = 0; i < count; i++)
            rest.insert(first[i], 0);
    }
    return rest.insert(node, 0);
}

namespace {

// The reads walk: with a pool, every read becomes a Use record and the walk
// goes on; without one it stops at the first read.
struct ReadWalk {
    const Location *location;
    PoolAllocator *pool;
    Stmt *statement;
    BasicBlock *block;
    // Nodes already searched in vain: a tree that shares a subtree along
    // many paths is searched once per node, not once per path. Most trees
    // share little, so the plain search first goes without the set and
    // stops once it has visited budget nodes; only then is the set kept.
    ExprNodeSet *searched = nullptr;
    int budget = 0;
    bool overBudget = false;

    // A node that reads the location: the plain search stops, collecting
    // records a use.
    bool hit(const ExprNode *node)
    {
        if (!pool)
            return true;
        Use *use = new (*pool) Use;
        use->location = const_cast<Location *>(location);
        use->block = block;
        use->statement = statement;
        use->node = const_cast<ExprNode *>(node);
        return false;
    }

    bool callReads(const ExprNode *call)
    {
        bool found = false;
        const ExprNode *cell = call->right;
        while (cell) {
            if (cell->op != OpList) {
                found = walk(cell) || found;
                break;
            }
            found = walk(cell->left) || found;
            if (found && !pool)
                return true;
            if (cell->right == cell)
                break;
            cell = cell->right;
        }
        if (found && !pool)
            return true;
        const ExprNode *callee = call->left;
        if (callee && callee->op != OpSymbol)
            found = walk(callee) || found;
        Proc *proc = calledProcedure(call);
        if (proc && location->kind == LocRegister) {
            Processor *cpu = processorOf(proc);
            if (cpu) {
                // On the stack for a processor of few registers: this runs
                // for every call each statement read walk meets.
                ScratchBitSet scratch(cpu->registerCount());
                if (!scratch.ready())
                    return found;
                BitSet &inputs = scratch.set;
                proc->inputRegisters(inputs);
                if (inputs.test(location->reg))
                    found = hit(call) || found;
            }
        }
        return found;
    }

    bool walk(const ExprNode *node)
    {
        if (!node)
            return false;
        if (node->left == node || node->right == node) {
            trace("looping");
            return false;
        }
        // Only the plain search stops at a node seen before: collecting
        // records every read. Running out of budget answers "found" so that
        // the walk unwinds at once.
        if (!pool) {
            if (searched) {
                if (!searched->insert(node))
                    return false;
            } else if (--budget < 0) {
                overBudget = true;
                return true;
            }
        }
        int op = node->op;
        if (op == OpMember)
            return false;
        if (op == OpAssign && node->left && node->left->op == OpLoc)
            return walk(node->right);
        if (op == OpAssign || isBinaryOp(op)) {
            bool found = walk(node->right);
            if (found && !pool)
                return true;
            return walk(node->left) || found;
        }
        if (isUnaryOp(op) || op == OpReturn || op == OpPush || op == OpPop)
            return walk(node->left);
        if (op == OpSelect) {
            bool found = walk(node->left);
            if (found && !pool)
                return true;
            return walk(node->right) || found;
        }
        if (op == OpCall)
            return callReads(node);
        if (op == OpTemp)
            return temporaryEquals(node, location) && hit(node);
        if (isLocationOp(op))
            return Location::equals(node->location, location) && hit(node);
        if (op == OpSymbol && node->symbol && node->symbol->kind == SymVariable) {
            Variable *variable = static_cast<Variable *>(node->symbol);
            const Location *first = variable->locations.count() > 0 ? variable->locations.at(0)->location : nullptr;
            if (first && Location::equals(first, location))
                return hit(node);
        }
        return false;
    }
};

} // namespace

bool readsLocation(const ExprNode *tree, const Location *location)
{
    ReadWalk walk{location, nullptr, nullptr, nullptr};
    walk.budget = 1024;
    bool found = walk.walk(tree);
    if (!walk.overBudget)
        return found;
    ExprNodeSet searched;
    ReadWalk again{location, nullptr, nullptr, nullptr};
    again.searched = &searched;
    return again.walk(tree);
}

namespace {

// The walk of collectReadKeys, in the order and with the budget of the
// reads walk, less its work per node: the statements of a large procedure
// have their keys listed on every dead-assignment pass. A key the caller
// does not want is dropped where it is met, and a register or temporary
// leaf is taken at its parent, without a visit of its own (most nodes are
// such leaves; a leaf met twice only lists its key twice).
struct KeyWalk {
    std::vector<uint64_t> &keys;
    const std::vector<uint32_t> *callRegisters;
    const WantedReadKeys *wanted;
    // Kept by the walk again after the budget ran out, which visits each
    // node once; the plain walk, which most trees take, goes without it.
    ExprNodeSet *searched = nullptr;
    int budget = 1024;
    bool overBudget = false;

    void add(uint64_t key)
    {
        if (!wanted || wanted->contains(key))
            keys.push_back(key);
    }
    void addLocation(const Location *read)
    {
        if (read && (read->kind == LocRegister || read->kind == LocTemporary))
            add(readKey(read));
    }

    // False once the budget ran out: the walk then unwinds at once.
    __attribute__((always_inline)) bool visit(const ExprNode *node)
    {
        if (node && node->left != node && node->right != node) {
            if (node->op == OpTemp) {
                add(temporaryReadKey(node->value));
                return true;
            }
            if (isLocationOp(node->op)) {
                addLocation(node->location);
                return true;
            }
        }
        return walk(node);
    }

    bool callReads(const ExprNode *call)
    {
        const ExprNode *cell = call->right;
        while (cell) {
            if (cell->op != OpList) {
                if (!visit(cell))
                    return false;
                break;
            }
            if (!visit(cell->left))
                return false;
            if (cell->right == cell)
                break;
            cell = cell->right;
        }
        const ExprNode *callee = call->left;
        if (callee && callee->op != OpSymbol && !visit(callee))
            return false;
        Proc *proc = calledProcedure(call);
        Processor *cpu = proc ? processorOf(proc) : nullptr;
        if (!cpu)
            return true;
        ScratchBitSet scratch(cpu->registerCount());
        if (!scratch.ready())
            return true;
        BitSet &inputs = scratch.set;
        proc->inputRegisters(inputs);
        // The set bits alone, lowest first: a callee without known inputs
        // reads every register.
        int words = inputs.wordCount;
        if (callRegisters && (int)callRegisters->size() < words)
            words = (int)callRegisters->size();
        auto wanted = [&](int w) { return inputs.words[w] & (callRegisters ? (*callRegisters)[w] : ~0u); };
        anySetBit(words, inputs.size, wanted, [&](int reg) {
            add(registerReadKey(reg));
            return false;
        });
        return true;
    }

    bool walk(const ExprNode *node)
    {
        if (!node)
            return true;
        if (node->left == node || node->right == node) {
            trace("looping");
            return true;
        }
        if (searched) {
            if (!searched->insert(node))
                return true;
        } else if (--budget < 0) {
            overBudget = true;
            return false;
        }
        int op = node->op;
        if (op == OpMember)
            return true;
        if (op == OpAssign && node->left && node->left->op == OpLoc)
            return visit(node->right);
        if (op == OpAssign || isBinaryOp(op))
            return visit(node->right) && visit(node->left);
        if (isUnaryOp(op) || op == OpReturn || op == OpPush || op == OpPop)
            return visit(node->left);
        if (op == OpSelect)
            return visit(node->left) && visit(node->right);
        if (op == OpCall)
            return callReads(node);
        if (op == OpTemp)
            add(temporaryReadKey(node->value));
        else if (isLocationOp(op))
            addLocation(node->location);
        else if (op == OpSymbol && node->symbol && node->symbol->kind == SymVariable) {
            Variable *variable = static_cast<Variable *>(node->symbol);
            addLocation(variable->locations.count() > 0 ? variable->locations.at(0)->location : nullptr);
        }
        return true;
    }
};

} // namespace

// Like readsLocation, a plain walk first: a key met twice through a shared
// subtree is listed twice, which callers take as once. Only a tree past the
// budget is walked again keeping the set of nodes seen.
void collectReadKeys(const ExprNode *tree, std::vector<uint64_t> &keys, const std::vector<uint32_t> *callRegisters,
                     const WantedReadKeys *wanted)
{
    size_t start = keys.size();
    KeyWalk walk{keys, callRegisters, wanted};
    walk.walk(tree);
    if (!walk.overBudget)
        return;
    keys.resize(start);
    ExprNodeSet searched;
    KeyWalk again{keys, callRegisters, wanted};
    again.searched = &searched;
    again.walk(tree);
}

WantedReadKeys::WantedReadKeys(const std::vector<uint64_t> &wanted) : all(wanted)
{
    for (uint64_t key : wanted) {
        int kind = tableOf(key);
        if (kind < 0)
            continue;
        uint64_t index = readKeyIndex(key);
        if (index >= tables[kind].size())
            tables[kind].resize(index + 1, 0);
        tables[kind][index] = 1;
    }
}

WantedReadKeys::~WantedReadKeys()
{
    for (uint64_t key : all)
        if (int kind = tableOf(key); kind >= 0)
            tables[kind][readKeyIndex(key)] = 0;
}

bool WantedReadKeys::containsPastTables(uint64_t key) const
{
    return std::binary_search(all.begin(), all.end(), key);
}

thread_local std::vector<uint8_t> WantedReadKeys::tables[2];

void collectLocationUses(ExprNode *tree, Location *location, PoolAllocator &pool, Stmt *statement,
                         BasicBlock *block)
{
    ReadWalk walk{location, &pool, statement, block};
    walk.walk(tree);
}

// ---------------------------------------------------------------------------
// First and last register references

thread_local const PtrArray<ExprNode> *FilledRefSlots::watched = nullptr;
thread_local std::vector<int> *FilledRefSlots::listed = nullptr;
thread_local bool *FilledRefSlots::crowdedFlag = nullptr;

namespace {

inline void storeRef(PtrArray<ExprNode> *table, int index, ExprNode *parent, bool onlyFirst)
{
    if (!table || index < 0 || index >= table->count())
        return;
    ExprNode *&slot = table->data()[index];
    if (slot) {
        if (!onlyFirst)
            slot = parent;
        return;
    }
    if (table == FilledRefSlots::watched)
        FilledRefSlots::note(index);
    slot = parent;
}

// storeRef of the access as the last one into the slots of the table the
// mask's bits name, counted from `base`. In a watched table the slots are
// not listed one by one: the table is marked crowded instead.
void storeLastRefs(PtrArray<ExprNode> *table, int base, uint32_t mask, ExprNode *access)
{
    int limit = table->count() - base;
    if (limit <= 0 || !mask)
        return;
    if (limit < 32)
        mask &= (1u << limit) - 1;
    if (table == FilledRefSlots::watched)
        FilledRefSlots::noteCrowded();
    ExprNode **slots = table->data() + base;
    for (; mask; mask &= mask - 1)
        slots[__builtin_ctz(mask)] = access;
}

// A callee's register set, but only when the procedure has a convention or
// a stored set of that kind; otherwise the set stays empty.
void knownCalleeSet(Proc *callee, BitSet &set, BitSet *stored, bool conventionCounts,
                    int (Proc::*query)(BitSet &))
{
    bool hasConvention = calleeFlags(callee, ProcHasConvention) && callee->convention;
    if (stored || (conventionCounts && hasConvention))
        (callee->*query)(set);
}

void callRegisterRefs(ExprNode *call, ExprNode *parent, PtrArray<ExprNode> *first,
                      PtrArray<ExprNode> *last, Processor *cpu)
{
    Proc *callee = calledProcedure(call);
    CallingConvention *declared = callee ? nullptr : calledConvention(call);
    Symbol *symbol = ExprNode::calledProc(call);
    const Function *prototype = symbol && symbol->kind == SymFunction ? static_cast<Function *>(symbol) : nullptr;
    // A stub that only jumps on to an import has no behaviour of its own:
    // the import's declared convention says what the call does.
    if (callee && !calleeFlags(callee, ProcCallBehavior) && callee->prototype &&
        callee->prototype->callingConvention) {
        declared = callee->prototype->callingConvention;
        prototype = callee->prototype;
        callee = nullptr;
    }
    Location result;
    bool returnRegister = cpu && cpu->returnValueLocation(result) && result.kind == LocRegister;
    // A call through a value gives the return register its result: that
    // write is an access, the first and the last one so far.
    if (callsThroughValue(call) && returnRegister) {
        storeRef(first, result.reg, parent ? parent : call, true);
        storeRef(last, result.reg, parent ? parent : call, false);
        return;
    }
    if ((callee ? !calleeFlags(callee, ProcCallBehavior) : !declared) || !cpu)
        return;
    int count = cpu->registerCount();
    // The three sets lie over scratch words kept per thread: a procedure
    // has hundreds of calls, and each took and freed words from the heap.
    static thread_local std::vector<uint32_t> scratch;
    size_t words = (size_t)(count + 31) / 32;
    if (scratch.size() < 3 * words)
        scratch.resize(3 * words);
    BitSet inputs, outputs, changed;
    inputs.initOver(scratch.data(), count);
    outputs.initOver(scratch.data() + words, count);
    changed.initOver(scratch.data() + 2 * words, count);
    if (callee) {
        noteStoredSetsRead(callee);
        knownCalleeSet(callee, inputs, callee->inputRegisterSet, true, &Proc::inputRegisters);
        knownCalleeSet(callee, outputs, callee->outputRegisterSet, false, &Proc::outputRegisters);
        knownCalleeSet(callee, changed, callee->changedRegisterSet, true, &Proc::changedRegisters);
    } else {
        // A declared library function: its convention says what it reads,
        // returns and changes; its parameters, which registers it reads.
        declared->getParamRegs(inputs);
        addDeclaredInputs(prototype, inputs, cpu);
        declared->getReturnRegs(outputs);
        declared->getScratchRegs(changed);
    }
    // A call that is a statement of its own is the access itself. The
    // first access of a register is the earliest one: a later call must not
    // replace it. A register it neither reads nor changes has the call as
    // its last access. The registers go in ascending order, a word of each
    // set at a time.
    ExprNode *access = parent ? parent : call;
    for (int w = 0; w < (int)words; w++) {
        uint32_t used = inputs.words[w] | changed.words[w];
        uint32_t touched = used | outputs.words[w];
        uint32_t valid = w * 32 + 32 <= count ? ~0u : (1u << (count - w * 32)) - 1;
        // The two tables are apart: each takes its own registers in turn.
        for (uint32_t pending = first ? touched & valid : 0; pending; pending &= pending - 1)
            storeRef(first, w * 32 + __builtin_ctz(pending), access, true);
        if (last)
            storeLastRefs(last, w * 32, ~used & valid, access);
    }
    if (returnRegister) {
        storeRef(last, result.reg, access, false);
        int whole = callValueRegister(call, result.reg, cpu);
        if (whole != result.reg)
            storeRef(last, whole, access, false);
    }
    inputs.release();
    outputs.release();
    changed.release();
}

// Whether every register the assignment's value reads shares bits with the
// register it writes (al = eax, rax = eax & 0xffffffff).
bool onlyOverlapsRead(const ExprNode *node, int written, Processor *cpu)
{
    if (!node)
        return true;
    if (isRegisterNode(node))
        return cpu->registersOverlap(node->location->reg, written);
    if (isLocationOp(node->op) || node->op == OpCall || node->op == OpDeref)
        return isConstNode(node);
    return (node->left == node || onlyOverlapsRead(node->left, written, cpu)) &&
           (node->right == node || onlyOverlapsRead(node->right, written, cpu));
}

bool readsSomeRegister(const ExprNode *node, int depth = 0)
{
    if (!node || depth > 64)
        return false;
    if (isRegisterNode(node))
        return true;
    return (node->left != node && readsSomeRegister(node->left, depth + 1)) ||
           (node->right != node && readsSomeRegister(node->right, depth + 1));
}

// What the walks of copiesValueIntoOverlap learn of the value.
struct OverlapReads {
    int written;                // the register the assignment writes
    bool sawRegister = false;   // readsSomeRegister would find a register
    bool readsWritten = false;  // exprUsesLocation would find the written one
};

// The walks above and exprUsesLocation's in one, for copiesIntoOverlap:
// what onlyOverlapsRead answers, noting in `reads` whether
// readsSomeRegister would find a register and whether the value reads the
// written register itself (the last is whole only where the answer is 1,
// where the walk met every node). 1 and 0 are that answer; -1 when the
// walks could part (a node past readsSomeRegister's depth, or a location
// with children, which only readsSomeRegister or exprUsesLocation walks
// into): the caller then asks each walk.
int overlapsReadNoting(const ExprNode *node, Processor *cpu, int depth, OverlapReads &reads);

// overlapsReadNoting's step at one node, inline in it and at the value's
// root: most values are a node or two, and each assignment asks.
[[gnu::always_inline]] inline int overlapsAt(const ExprNode *node, Processor *cpu, int depth, OverlapReads &reads)
{
    if (!node)
        return 1;
    if (depth > 64)
        return -1;
    if (isRegisterNode(node)) {
        if ((node->left && node->left != node) || (node->right && node->right != node))
            return -1;
        reads.sawRegister = true;
        int reg = node->location->reg;
        if (node->op == OpLoc && reg == reads.written)
            reads.readsWritten = true;
        return cpu->registersOverlap(reg, reads.written) ? 1 : 0;
    }
    if (isLocationOp(node->op) || node->op == OpCall || node->op == OpDeref) {
        if (!isConstNode(node))
            return 0;
        return node->left || node->right ? -1 : 1;
    }
    // A missing child answers 1: told here without a call, as most
    // operands are a register and a constant, which has neither child.
    const ExprNode *left = node->left, *right = node->right;
    if (left && left != node) {
        int answer = overlapsReadNoting(left, cpu, depth + 1, reads);
        if (answer != 1)
            return answer;
    }
    return !right || right == node ? 1 : overlapsReadNoting(right, cpu, depth + 1, reads);
}

int overlapsReadNoting(const ExprNode *node, Processor *cpu, int depth, OverlapReads &reads)
{
    return overlapsAt(node, cpu, depth, reads);
}

} // namespace

// A value made of constants and addresses alone (eax = &buf) copies no
// register: it is the register's own definition.
bool copiesValueIntoOverlap(const ExprNode *assign, Processor *cpu)
{
    int written = assign->left->location->reg;
    // A memory operand as the whole value is no copy: answered before
    // either walk.
    const ExprNode *value = assign->right;
    if (isLocationOp(value->op) && !isRegisterNode(value) && !isConstNode(value))
        return false;
    // One walk answers all three where they cover the same nodes; a value
    // that reads another register or memory is no copy, whether it reads a
    // register or not.
    OverlapReads reads;
    reads.written = written;
    int overlaps = overlapsAt(value, cpu, 0, reads);
    if (overlaps < 0)
        return readsSomeRegister(value) && onlyOverlapsRead(value, written, cpu) &&
               !exprUsesLocation(value, assign->left->location);
    return overlaps && reads.sawRegister && !reads.readsWritten;
}

bool writesFlagRegister(const ExprNode *node, Processor *cpu)
{
    RegisterDesc *desc = isRegisterNode(node) ? cpu->registerAt(node->location->reg) : nullptr;
    return desc && (desc->flags & RegFlags);
}

namespace {

int topIndex(const ExprNode *node, Processor *cpu)
{
    int index = node->location->reg;
    if (cpu) {
        RegisterDesc *desc = cpu->registerAt(index);
        for (int depth = 0; desc && desc->container && depth < 16; depth++)
            desc = desc->container;
        if (desc)
            index = desc->number;
    }
    return index;
}

// The registers of the tree not accessed yet get the tree's reads as their
// first access (`read`), or just tells whether there is one (null).
bool untouchedReads(ExprNode *node, PtrArray<ExprNode> *first, Processor *cpu, bool read, int depth = 0)
{
    if (!node || depth > 64)
        return false;
    if (isRegisterNode(node)) {
        int index = topIndex(node, cpu);
        bool untouched = index >= 0 && index < first->count() && !first->data()[index];
        if (untouched && read)
            storeRef(first, index, node, true);
        return untouched;
    }
    bool left = node->left != node && untouchedReads(node->left, first, cpu, read, depth + 1);
    bool right = node->right != node && untouchedReads(node->right, first, cpu, read, depth + 1);
    return left || right;
}

// A copy into an overlapping register mirrors a value the procedure made,
// which writes the copy's register first where nothing touched it yet;
// made before the procedure touched its source it widens what the caller
// passed ("movslq %esi,%rsi" at the entry): a read of the source.
// `written` is the topIndex of the copy's register.
void overlapCopyAccesses(ExprNode *assign, int written, PtrArray<ExprNode> *first, Processor *cpu)
{
    if (!first || written < 0 || written >= first->count() || first->data()[written])
        return;
    if (untouchedReads(assign->right, first, cpu, false))
        untouchedReads(assign->right, first, cpu, true);
    else
        storeRef(first, written, assign, true);
}

// What the reference walk asks of the processor about each register node,
// its outermost register and whether it is a flag, read into tables once
// and kept while the same processor with the same register list comes back
// (statement after statement, procedure after procedure).
class RegisterRefTables {
public:
    static const RegisterRefTables &of(Processor *cpu)
    {
        static thread_local RegisterRefTables kept;
        if (kept.cpu != cpu || !cpu || kept.count != cpu->registers.count() ||
            kept.descs != cpu->registers.data())
            kept.fill(cpu);
        return kept;
    }
    // topIndex of the register node.
    int top(const ExprNode *node) const
    {
        int reg = node->location->reg;
        return reg >= 0 && reg < count ? tops[(size_t)reg] : topIndex(node, cpu);
    }
    // registersOverlap of the processor.
    bool overlap(int a, int b) const
    {
        if (a < 0 || a >= count || b < 0 || b >= count)
            return cpu->registersOverlap(a, b);
        size_t bit = (size_t)a * (size_t)count + (size_t)b;
        return (overlaps[bit >> 6] >> (bit & 63)) & 1;
    }
    // writesFlagRegister of the node.
    bool writesFlag(const ExprNode *node) const
    {
        if (!isRegisterNode(node))
            return false;
        int reg = node->location->reg;
        return reg >= 0 && reg < count ? flags[(size_t)reg] != 0 : writesFlagRegister(node, cpu);
    }

private:
    void fill(Processor *from)
    {
        cpu = from;
        count = from ? from->registers.count() : 0;
        descs = from ? from->registers.data() : nullptr;
        tops.assign((size_t)count, 0);
        flags.assign((size_t)count, 0);
        ExprNode probe;
        probe.init(OpLoc);
        Location where;
        where.kind = LocRegister;
        probe.location = &where;
        for (int r = 0; r < count; r++) {
            where.reg = r;
            tops[(size_t)r] = topIndex(&probe, from);
            flags[(size_t)r] = writesFlagRegister(&probe, from);
        }
        overlaps.assign(((size_t)count * (size_t)count + 63) / 64, 0);
        for (int a = 0; a < count; a++)
            for (int b = 0; b < count; b++)
                if (from->registersOverlap(a, b)) {
                    size_t bit = (size_t)a * (size_t)count + (size_t)b;
                    overlaps[bit >> 6] |= (uint64_t)1 << (bit & 63);
                }
    }
    Processor *cpu = nullptr;
    int count = 0;
    RegisterDesc *const *descs = nullptr;
    std::vector<int> tops;
    std::vector<char> flags;
    // A bit per pair of registers, a * count + b: whether they overlap.
    std::vector<uint64_t> overlaps;
};

// Whether the node is a register the processor marks as a flag (x86's
// carry): what its value reads decides a later condition or carry only.

// The walk for first and last register references over a tree. The first
// table, the processor and its tables stay the same over the whole walk:
// members rather than arguments handed down each level. The last table is
// an argument: the operands of a comparison or a flag's value go without it.
class RegisterRefWalk {
public:
    RegisterRefWalk(PtrArray<ExprNode> *first, Processor *cpu, const RegisterRefTables &tables)
        : m_first(first), m_cpu(cpu), m_tables(tables)
    {
    }

    [[gnu::noinline]] void walk(ExprNode *node, ExprNode *parent, PtrArray<ExprNode> *last) { visit(node, parent, last); }

    // The walk's step at one node, inline in walk and at a statement's
    // root: the statements' walk takes no call for each root.
    [[gnu::always_inline]] void visit(ExprNode *node, ExprNode *parent, PtrArray<ExprNode> *last)
    {
        if (!node)
            return;
        // The walk changes no node: the children are read once.
        ExprNode *left = node->left, *right = node->right;
        if (node->op == OpAssign) {
            // The flags' comparison and a flag register's value read their
            // operands for the conditions only, and a register copied into
            // one that shares its bits keeps its value: such a read is no
            // register's last access, which tells whether a value the
            // procedure computed leaves it. A copy into an overlapping
            // register only mirrors a value: it is no access of either
            // register. An assignment is no register and no call itself.
            bool toRegister = isRegisterNode(left);
            if (toRegister && copiesOverlap(node)) {
                overlapCopyAccesses(node, m_tables.top(left), m_first, m_cpu);
                return;
            }
            bool passive = right && (right->op == OpCompare || (toRegister && m_tables.writesFlag(left)));
            if (right && right != node)
                child(right, node, passive ? nullptr : last);
            if (left && left != node)
                child(left, node, last);
            return;
        }
        if (right && right != node)
            child(right, node, last);
        if (left && left != node)
            child(left, node, last);
        if (isRegisterNode(node))
            leaf(node, parent, last);
        else if (node->op == OpCall)
            callRegisterRefs(node, parent, m_first, last, m_cpu);
    }

private:
    // copiesIntoOverlap of an assignment to a register. A value without
    // children, most of them (a register moved, a constant loaded), is
    // answered here without the call: only a register can be the copied
    // value, and only one that shares bits with the written one other than
    // itself.
    [[gnu::always_inline]] bool copiesOverlap(const ExprNode *assign) const
    {
        const ExprNode *value = assign->right;
        if (!m_cpu || !value)
            return false;
        // A load or a call as the whole value is no copy.
        if (value->op == OpDeref || value->op == OpCall)
            return false;
        int written = assign->left->location->reg;
        if (!value->hasNoChildren()) {
            int answer = isLocationOp(value->op) ? -1 : copiesFromLeaves(value, written);
            return answer < 0 ? copiesIntoOverlap(assign, m_cpu) : answer != 0;
        }
        if (!isRegisterNode(value))
            return false;
        int reg = value->location->reg;
        return m_tables.overlap(reg, written) && !(value->op == OpLoc && reg == written);
    }

    // copiesValueIntoOverlap of an operation whose operands have no
    // children (eax & 0xffffffff), the operands' steps taken here: 1 or 0,
    // or -1 where an operand needs the call's own walks.
    int copiesFromLeaves(const ExprNode *value, int written) const
    {
        bool sawRegister = false, readsWritten = false;
        const ExprNode *left = value->left, *right = value->right;
        if (left && left != value) {
            int answer = operandStep(left, written, sawRegister, readsWritten);
            if (answer != 1)
                return answer;
        }
        if (right && right != value) {
            int answer = operandStep(right, written, sawRegister, readsWritten);
            if (answer != 1)
                return answer;
        }
        return sawRegister && !readsWritten;
    }

    // The step of copiesValueIntoOverlap's walk at an operand: 1 where the
    // operand reads nothing but registers sharing bits with the written
    // one, 0 where it reads another, -1 where it has children.
    [[gnu::always_inline]] int operandStep(const ExprNode *operand, int written, bool &sawRegister,
                                           bool &readsWritten) const
    {
        if (!operand->hasNoChildren())
            return -1;
        if (isRegisterNode(operand)) {
            sawRegister = true;
            int reg = operand->location->reg;
            if (operand->op == OpLoc && reg == written)
                readsWritten = true;
            return m_tables.overlap(reg, written) ? 1 : 0;
        }
        if (isLocationOp(operand->op) || operand->op == OpCall || operand->op == OpDeref) {
            if (!isConstNode(operand))
                return 0;
            return operand->left || operand->right ? -1 : 1;
        }
        return 1;
    }

    // A register node's access: the parent is the register's first access
    // where none came before, and its last so far.
    [[gnu::always_inline]] void leaf(const ExprNode *node, ExprNode *parent, PtrArray<ExprNode> *last)
    {
        int index = m_tables.top(node);
        storeRef(m_first, index, parent, true);
        storeRef(last, index, parent, false);
    }

    // The walk below one child. Most leaves are constants and temporaries,
    // which access no register, or registers, whose access is stored here:
    // the walk enters only the other nodes. Inline in visit: a call for
    // each child cost more than the step at most leaves.
    [[gnu::always_inline]] void child(ExprNode *node, ExprNode *parent, PtrArray<ExprNode> *last)
    {
        if (node->hasNoChildren() && node->op != OpCall) {
            if (isRegisterNode(node))
                leaf(node, parent, last);
            return;
        }
        walk(node, parent, last);
    }

    PtrArray<ExprNode> *m_first;
    Processor *m_cpu;
    const RegisterRefTables &m_tables;
};

} // namespace

void collectRegisterRefs(ExprNode *tree, ExprNode *parent, PtrArray<ExprNode> *first,
                         PtrArray<ExprNode> *last, Proc *proc)
{
    Processor *cpu = processorOf(proc);
    RegisterRefWalk(first, cpu, RegisterRefTables::of(cpu)).walk(tree, parent, last);
}

void collectStatementRegisterRefs(Stmt *const *statements, int count, PtrArray<ExprNode> *first,
                                  PtrArray<ExprNode> *last, Proc *proc)
{
    // The processor and its tables are the same for every statement: asked
    // once for the list rather than once for each tree.
    Processor *cpu = processorOf(proc);
    RegisterRefWalk walk(first, cpu, RegisterRefTables::of(cpu));
    for (int i = 0; i < count; i++) {
        Stmt *s = statements[i];
        if (!s || !s->expr || !s->expr->root)
            continue;
        if (s->kind == StmtExpr)
            walk.visit(s->expr->root, nullptr, last);
        else if (s->kind == StmtAsm && s->expr->root->op == OpAsm)
            collectSystemCallRefs(s->expr->root, first, last, proc);
    }
}

// A system call kept as an asm statement reads its number and its
// arguments: for the procedure's inputs those are reads like any other,
// but only the arguments every operation of the call reads (a futex wake
// leaves its timeout's register alone). The number's register is written
// too (the call's result), so the call is no last access of it.
void collectSystemCallRefs(ExprNode *asmNode, PtrArray<ExprNode> *first, PtrArray<ExprNode> *last,
                           Proc *proc)
{
    SystemCallRegisters call;
    Address at;
    at.setValue((uint64_t)asmNode->value);
    if (!systemCallRegistersAt(proc, at, call))
        return;
    storeRef(first, call.number, asmNode, true);
    for (int i = 0; i < call.alwaysReadCount && i < call.readCount; i++) {
        storeRef(first, call.read[i], asmNode, true);
        storeRef(last, call.read[i], asmNode, false);
    }
}

// ---------------------------------------------------------------------------
// The "char *" pointer idiom

namespace {

// The structure type an object node stands for, or null.
Type *objectType(const ExprNode *object)
{
    Type *type = nullptr;
    if (object->op == OpArrow || object->op == OpMember) {
        if (object->right)
            type = object->right->type;
        else if (object->member)
            type = object->member->type;
    } else if (object->op == OpSymbol && object->symbol &&
               object->symbol->kind == SymVariable) {
        type = object->symbol->type;
    }
    type = Type::skipTypedefs(type);
    if (!type || (type->kind != TypeStruct && type->kind != TypeClass))
        return nullptr;
    return type;
}

} // namespace

bool rewriteCharPointerIndex(ExprNode *node, SymbolTable *types)
{
    if (!node)
        return false;
    if (node->left != node)
        rewriteCharPointerIndex(node->left, types);
    if (node->right != node)
        rewriteCharPointerIndex(node->right, types);
    if (node->op != OpAdd || !types || !isConstNode(node->right))
        return false;
    ExprNode *deref = node->left;
    if (!deref || deref->op != OpDeref)
        return false;
    ExprNode *cast = deref->left;
    if (!cast || cast->op != OpCast || !cast->type || cast->type != types->findType("char *"))
        return false;
    ExprNode *addressOf = cast->left;
    if (!addressOf || addressOf->op != OpAddrOf || !addressOf->left)
        return false;
    ExprNode *object = addressOf->left;
    Type *structure = objectType(object);
    if (!structure)
        return false;
    TypeMember *member = structure->memberAt((int32_t)constValue(node->right), false);
    if (!member)
        return false;
    node->op = OpAddrOf;
    node->right = nullptr;
    deref->op = OpArrow;
    deref->left = object;
    deref->right = nullptr;
    deref->member = member;
    return true;
}
