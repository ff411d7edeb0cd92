// Expression trees of the IR (ExprNode) and the small tree operations the
// whole engine shares: set-up and copy, structural equality, node tests,
// condition negation, the register definition and use sets of a tree, the
// reads of one location (Use records), the per-register first and last
// reference tables, and the "char *" pointer idiom rewrite.
//
// Trees are shared: a node may hang below several parents and statements,
// and a node may even be its own child. Every walker here skips such a
// child instead of descending into it.
#ifndef KIV_ENGINE_EXPRNODE_H
#define KIV_ENGINE_EXPRNODE_H

#include <cstdint>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/AddrTable.h"
#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "core/PtrMap.h"
#include "core/TStream.h"
#include "core/database/Location.h"
#include "core/database/SymbolTable.h"
#include "engine/BitSet.h"
#include "engine/FileAnalyzer.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"

class BasicBlock;
class BinaryFile;
class BitSet;
class CallingConvention;
class Function;
class Processor;
class Stmt;
class Type;
class TypeMember;
class Variable;

// The constant value of a node that is not a constant.
enum { NoConstant = 0xBADBAD };

// One node. Nodes come from a pool of the procedure (or of the listing) and
// are never freed singly; copies made by cloneNode come from the heap. The
// payload is full pointer width: leaves keep their value or their pointer in
// it, an OpIfGoto its target node, an OpArrow or OpMember without member
// node its member record.
class ExprNode {
public:
    ExprNode *left;
    ExprNode *right;
    int32_t op;        // an OpCode
    int16_t size;      // bytes, 0 when not known
    uint16_t flags;    // condition flags the operation updates
    Type *type;        // set by type inference; the target type of an OpCast
    union {
        int64_t value;         // OpConst, OpLabel (block), OpTemp (number), OpAsm (address)
        Location *location;    // OpLoc, OpParamLoc
        Address *address;      // OpString
        Symbol *symbol;        // OpSymbol
        ExprNode *target;      // OpIfGoto
        TypeMember *member;    // OpArrow, OpMember
        double real;           // OpFloat
    };

    // A node of that operation, without flags, from the pool or from the
    // heap without one. Inline: statement building and the passes make
    // millions of nodes.
    static ExprNode *create(PoolAllocator *pool, int op)
    {
        return initialised(pool ? new (*pool) ExprNode : new ExprNode, op);
    }
    // The same at `place`, room for one node that the caller took (several
    // nodes of one tree come from one run of a pool).
    static ExprNode *createAt(void *place, int op) { return initialised(new (place) ExprNode, op); }

    // A node made anew, of that operation and without flags: init keeps the
    // flags of a node it makes anew, and the node pools' pages are not
    // zero-filled.
    static ExprNode *initialised(ExprNode *node, int op)
    {
        node->init(op);
        node->flags = 0;
        return node;
    }

    // Children, type, size and payload cleared, op set. The flags keep what
    // the memory held: a node re-initialised in place keeps them.
    void init(int code)
    {
        left = right = nullptr;
        type = nullptr;
        value = 0;
        size = 0;
        op = code;
    }
    ~ExprNode() {}

    // A childless copy from the heap: same op and size, no type, flags 0,
    // the payload copied; a location payload gets a heap copy of its own.
    ExprNode *cloneNode() const;

    // Structural equality. A child that only one of the two nodes has is
    // not compared.
    static bool equals(const ExprNode *a, const ExprNode *b);

    // The callee symbol of an OpCall: a symbol node, or a symbol below a
    // dereference or another one-operand node; null otherwise.
    static Symbol *calledProc(const ExprNode *call);

    // Sets this node's bit (register or temporary) in the set.
    // The bit of a location or temporary node in the current data-flow
    // analyzer's sets (a register's number without one); -1 for others.
    int locationBit() const;
    void addLocationBit(BitSet &set) const;

    // A leaf: no child, or only itself as one (a damaged graph can loop).
    bool hasNoChildren() const { return (!left || left == this) && (!right || right == this); }
};

// The nodes a walk has entered, for walks that enter each node once. Most
// trees are small: their nodes stay in a short list searched in turn, and
// only a larger tree pays for a hash set and its allocations.
class ExprNodeSet {
public:
    // True when the node was not in the set yet (it is now).
    bool insert(const ExprNode *node);

private:
    enum { ShortList = 16 };
    const ExprNode *first[ShortList];
    int count = 0;
    PtrMap<char> rest;
};

// Node tests; a null node answers false (or 0).
int registerOfNode(const ExprNode *node);   // -1 for a location that is no register
inline bool isLocationOp(int op) { return op == OpLoc || op == OpParamLoc; }
// Inline: the frame walks ask it of nearly every node.
inline bool isRegisterNode(const ExprNode *node)
{
    return node && isLocationOp(node->op) && node->location && node->location->kind == LocRegister;
}
// Inline too: propagation asks it of every node it walks.
inline bool isRegOrTempNode(const ExprNode *node)
{
    return node && isLocationOp(node->op) && node->location &&
           (node->location->kind == LocRegister || node->location->kind == LocTemporary);
}
bool isStackPointerNode(const ExprNode *node);
// Whether some node of the tree passes the test. Shared subtrees can make a
// small graph a huge tree: past 256 nodes the answer is yes, the safe
// side for callers that keep a rewrite only where the test never holds.
template <class Test> bool someNodeWithin(const ExprNode *node, Test test, int &budget);
template <class Test> bool someNodeOf(const ExprNode *node, Test test)
{
    int budget = 256;
    return someNodeWithin(node, test, budget);
}
// The node below the casts over it, passing at most 64 of them.
ExprNode *skipCasts(ExprNode *node);
bool isFramePointerNode(const ExprNode *node);
bool isConstNode(const ExprNode *node);
// OpEq ... OpLe. Inline: statement building asks it of every operation.
inline bool isRelationOp(int op) { return op >= OpEq && op <= OpLe; }
// Whether a cast to the narrow integer type still truncates an operand that
// C computes at int width (a sum, product, shift, ...).
bool truncatesIntArithmetic(const Type *type, const ExprNode *operand);
int64_t constValue(const ExprNode *node);    // NoConstant unless isConstNode
bool exprUsesLocation(const ExprNode *tree, const Location *location);
// The convention of a call's callee when that is a declared function.
CallingConvention *calledConvention(const ExprNode *call);
// Whether the call goes through a value the procedure computes (a
// register, a temporary, a pointer variable, a word at a computed address):
// a callee without a prototype to ask. A word at a fixed address is an
// import slot, which the import lookup names.
bool callsThroughValue(const ExprNode *call);
// Whether the call leaves its callee's result in the register: a declared
// function with an integer, pointer or enum return type, a procedure whose
// output registers hold it, or a call through a value, which leaves it in
// the return register as a procedure not known yet does.
bool callReturnsIn(const ExprNode *call, int reg);
// The register wider than `reg` that shares its bits where the processor
// keeps the two apart (rax beside eax on x86-64), or -1. A value returned in
// reg fills it whole.
int widerReturnRegister(Processor *cpu, int reg);
// The register a value of the type returns in: the wider register of `reg`
// where the type needs it (long on x86-64), else reg.
int valueRegisterForType(Processor *cpu, int reg, Type *type);
// The register that holds the whole value a call returns: the wider
// register of `reg` for a declared function whose return type needs it and
// for a procedure that leaves its value there, else reg.
int callValueRegister(const ExprNode *call, int reg, Processor *cpu);
// The argument registers a declared function's parameters occupy under its
// convention (with their low halves) join the set.
void addDeclaredInputs(const Function *function, BitSet &inputs, Processor *cpu);

// copiesIntoOverlap past its tests of the assignment's shape.
bool copiesValueIntoOverlap(const ExprNode *assign, Processor *cpu);
// Whether the assignment only copies a register into one that shares its
// bits (al = eax, rax = eax & 0xffffffff), which a lifter adds to keep them
// agreeing: it is no access of its own. The register walks ask it of every
// assignment; most write no register or load their value, and are answered
// here without a call.
inline bool copiesIntoOverlap(const ExprNode *assign, Processor *cpu)
{
    if (!cpu || !assign || assign->op != OpAssign || !assign->right || !isRegisterNode(assign->left))
        return false;
    // A load or a call as the whole value is no copy.
    int op = assign->right->op;
    return op != OpDeref && op != OpCall && copiesValueIntoOverlap(assign, cpu);
}
// Whether the node is a register the processor marks as condition flags.
bool writesFlagRegister(const ExprNode *node, Processor *cpu);

// Negates a condition in place (relations, && and ||, the condition of an
// OpIfGoto); other nodes stay as they are.
void negateCondition(ExprNode *node);

// The registers and temporaries a tree defines and reads, numbered as the
// current data-flow analyzer numbers them. Both add to the set.
void collectDefs(const ExprNode *tree, BitSet &set);
void collectUses(const ExprNode *tree, BitSet &set);
// While `words` is set, collectDefs and collectUses note where they add
// bits: the word of each single bit in `words` (possibly more than once),
// and in `reach` a bound below which the whole sets they add (a callee's
// registers, the exit's uses, every temporary) have their bits. The caller
// then looks at those words alone rather than at every word of its sets.
struct SetWordNotes {
    std::vector<int> *words = nullptr;
    int reach = 0;
    void noteBit(int bit, const BitSet &set)
    {
        if (words && bit >= 0 && bit < set.size)
            words->push_back(bit >> 5);
    }
    void noteReach(int bits)
    {
        if (words && bits > reach)
            reach = bits;
    }
};
extern thread_local SetWordNotes setWordNotes;
// What collectUses and collectDefs would add to sets of `bits` bits, in one
// walk of the tree, for a tree without calls and returns (whose sets come
// from elsewhere than its nodes): appends one entry for each word in which
// either has a bit, in the order the words are first met. The entries are
// gathered in place rather than in whole sets: a statement names a few of
// a procedure's thousands of words. False at a call or return, with the
// words met until then appended.
bool collectPlainUsesDefs(const ExprNode *tree, int bits, std::vector<UseDefWord> &words);

// One read of a location inside a statement: the location, the block, the
// statement and the node that reads it (a location node, or the call that
// reads a register through its callee's inputs).
class Use {
public:
    virtual ~Use() {}

    Location *location;
    BasicBlock *block;
    Stmt *statement;
    ExprNode *node;
};

// Whether the tree reads the location.
bool readsLocation(const ExprNode *tree, const Location *location);
// Keys of the registers and temporaries read: a location's key is 0 for
// other kinds, and two locations that Location::equals matches have the same
// key (distinct ones may share one).
// A key holds its kind in the top two bits and the register or temporary
// number below them.
enum ReadKeyKind { ReadKeyRegister = 1, ReadKeyTemporary = 2 };
const uint64_t ReadKeyIndexMask = (1ull << 62) - 1;
inline int readKeyKind(uint64_t key) { return (int)(key >> 62); }
inline uint64_t readKeyIndex(uint64_t key) { return key & ReadKeyIndexMask; }
// Inline: the read-key walks ask them of most nodes they visit.
inline uint64_t registerReadKey(int reg) { return (uint64_t)ReadKeyRegister << 62 | (uint16_t)reg; }
inline uint64_t temporaryReadKey(int64_t number)
{
    return (uint64_t)ReadKeyTemporary << 62 | ((uint64_t)number & ReadKeyIndexMask);
}
inline uint64_t readKey(const Location *location)
{
    if (location->kind == LocRegister)
        return registerReadKey(location->reg);
    return location->kind == LocTemporary ? temporaryReadKey(location->value) : 0;
}
// Whether a read key is among the wanted ones, by a table per kind of key
// indexed by register or temporary number: the statements' reads are looked
// up millions of times, against a list of a few dozen keys.
class WantedReadKeys {
public:
    // The keys sorted, each once.
    explicit WantedReadKeys(const std::vector<uint64_t> &wanted);
    ~WantedReadKeys();
    WantedReadKeys(const WantedReadKeys &) = delete;
    WantedReadKeys &operator=(const WantedReadKeys &) = delete;

    bool contains(uint64_t key) const
    {
        int kind = tableOf(key);
        if (kind < 0)
            return containsPastTables(key);
        uint64_t index = readKeyIndex(key);
        return index < tables[kind].size() && tables[kind][index];
    }

private:
    static constexpr uint64_t MaxIndex = 1u << 20;
    // The table of a register's or a temporary's key: 0 or 1; -1 for a key
    // past the tables.
    static int tableOf(uint64_t key)
    {
        if (readKeyIndex(key) >= MaxIndex)
            return -1;
        int kind = readKeyKind(key);
        return kind == ReadKeyRegister ? 0 : kind == ReadKeyTemporary ? 1 : -1;
    }
    bool containsPastTables(uint64_t key) const;
    std::vector<uint64_t> all;   // sorted; asked for keys past the tables
    // The tables are the thread's, kept from use to use and left clear: a
    // procedure has thousands of temporaries, and each use wants a few. So
    // a thread has one set of wanted keys at a time.
    static thread_local std::vector<uint8_t> tables[2];
};
// Adds the key of each register and temporary that readsLocation would find
// read in the tree (repeats possible). With `callRegisters` (a bit per
// register number), a callee's input registers are listed only where it
// has a bit: a callee without known inputs reads every register, at each
// of its calls, and the caller wants a few of them. With `wanted`, only the
// keys it holds are added.
void collectReadKeys(const ExprNode *tree, std::vector<uint64_t> &keys,
                     const std::vector<uint32_t> *callRegisters = nullptr,
                     const WantedReadKeys *wanted = nullptr);
// Records every read of the location in the tree as a Use from the pool.
void collectLocationUses(ExprNode *tree, Location *location, PoolAllocator &pool, Stmt *statement,
                         BasicBlock *block);

// Fills the per-register tables (indexed by outermost register number; null
// tables and indexes past a table's count are left alone) with the parent
// node of the first and of the last access to each register.
class Proc;
void collectRegisterRefs(ExprNode *tree, ExprNode *parent, PtrArray<ExprNode> *first,
                         PtrArray<ExprNode> *last, Proc *proc);
// The same for the asm node of a system call: the registers its number
// reads and those every operation of the call reads.
void collectSystemCallRefs(ExprNode *asmNode, PtrArray<ExprNode> *first, PtrArray<ExprNode> *last,
                           Proc *proc);
// Both over a list of statements in order: collectRegisterRefs for each
// expression statement's tree, collectSystemCallRefs for each system call.
void collectStatementRegisterRefs(Stmt *const *statements, int count, PtrArray<ExprNode> *first,
                                  PtrArray<ExprNode> *last, Proc *proc);

// While one is open over a table, the two walks above list in it the index
// of every slot of that table they fill while it is empty: a caller that
// empties the table again after a block visits those slots alone, not one
// for every register. The list may name a slot twice. A call fills most
// slots at once: it lists none of them and sets `crowded` instead, and the
// caller then visits every slot.
class FilledRefSlots {
public:
    FilledRefSlots(const PtrArray<ExprNode> *table, std::vector<int> &indices, bool &crowded)
        : m_outerTable(watched), m_outerIndices(listed), m_outerCrowded(crowdedFlag)
    {
        watched = table;
        listed = &indices;
        crowdedFlag = &crowded;
    }
    ~FilledRefSlots()
    {
        watched = m_outerTable;
        listed = m_outerIndices;
        crowdedFlag = m_outerCrowded;
    }
    FilledRefSlots(const FilledRefSlots &) = delete;
    FilledRefSlots &operator=(const FilledRefSlots &) = delete;

    // The table watched, null when none is.
    static thread_local const PtrArray<ExprNode> *watched;
    // Lists a slot of the watched table.
    static void note(int index) { listed->push_back(index); }
    // Tells the caller to visit every slot of the watched table.
    static void noteCrowded() { *crowdedFlag = true; }

private:
    static thread_local std::vector<int> *listed;
    static thread_local bool *crowdedFlag;
    const PtrArray<ExprNode> *m_outerTable;
    std::vector<int> *m_outerIndices;
    bool *m_outerCrowded;
};

// Rewrites *((char *)&X) + c into &X->member, where X is a structure and c
// the offset of one of its members; children first. Answers whether the
// rewrite happened at this node.
bool rewriteCharPointerIndex(ExprNode *node, SymbolTable *types);

// The data-flow analyzer, whose numbering the set builders use.
#include "engine/DataFlow.h"

// The procedure being decompiled or printed.
extern Proc *currentProc;

template <class Test> bool someNodeWithin(const ExprNode *node, Test test, int &budget)
{
    if (!node)
        return false;
    if (--budget < 0 || test(node))
        return true;
    return (node->left && node->left != node && someNodeWithin(node->left, test, budget)) ||
           (node->right && node->right != node && someNodeWithin(node->right, test, budget));
}

#endif
