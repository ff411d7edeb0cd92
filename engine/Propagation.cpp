// Expression propagation and dead-assignment removal of the data-flow
// analyzer: the def table of pending definitions, use substitution, the
// block and graph walks, single-use forwarding and the removal of
// assignments nothing reads.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/CommandContext.h"
#include "core/PtrMap.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/SymbolTable.h"
#include "engine/BasicBlock.h"
#include "engine/DataFlow.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

namespace {

bool isExprOrIf(const Stmt *s) { return s && (s->kind == StmtExpr || s->kind == StmtIf); }

ExprNode *rootOf(const Stmt *s) { return s && s->expr ? s->expr->root : nullptr; }

// Whether the tree holds a register or temporary node whose bit passes
// the test. Every pending value is walked for each definition met: the
// node test is made here and the bit is read inline.
template <class Test> bool readsBitWhere(const DataFlowAnalyzer &analyzer, const ExprNode *tree,
                                         const Test &test);

// Whether the node's own location is a register or temporary whose bit
// passes the test.
template <class Test> inline bool nodeReadsBitWhere(const DataFlowAnalyzer &analyzer, const ExprNode *tree,
                                                    const Test &test)
{
    const Location *where = isLocationOp(tree->op) ? tree->location : nullptr;
    if (!where || (where->kind != LocRegister && where->kind != LocTemporary))
        return false;
    return test(analyzer.bitOf(where));
}

inline bool hasOperand(const ExprNode *tree, const ExprNode *operand) { return operand && operand != tree; }

// The walk of a tree with operands: the test is pure or only notes the bits
// it is given, so the node may be tested after its operands.
template <class Test> bool readsBitBelow(const DataFlowAnalyzer &analyzer, const ExprNode *tree,
                                         const Test &test)
{
    // Null children are passed over here rather than in a call each: every
    // pending value is walked for each definition met.
    if (hasOperand(tree, tree->left) && readsBitWhere(analyzer, tree->left, test))
        return true;
    if (hasOperand(tree, tree->right) && readsBitWhere(analyzer, tree->right, test))
        return true;
    return nodeReadsBitWhere(analyzer, tree, test);
}

// Most pending values are single nodes, and every one of them is walked at
// every call: a leaf is tested here, inline, without the recursive walk.
template <class Test> inline bool readsBitWhere(const DataFlowAnalyzer &analyzer, const ExprNode *tree,
                                                const Test &test)
{
    if (!tree)
        return false;
    if (!hasOperand(tree, tree->left) && !hasOperand(tree, tree->right))
        return nodeReadsBitWhere(analyzer, tree, test);
    return readsBitBelow(analyzer, tree, test);
}

// Whether the tree holds a register or temporary node of that bit.
bool readsBit(const DataFlowAnalyzer &analyzer, const ExprNode *tree, int bit)
{
    return readsBitWhere(analyzer, tree, [bit](int b) { return b == bit; });
}

// Whether the node itself reads memory: a dereference, or a location that
// names memory rather than a register, temporary or constant.
inline bool nodeReadsMemory(const ExprNode *tree)
{
    if (tree->op == OpDeref || tree->op == OpArrow || tree->op == OpIndex)
        return true;
    if ((tree->op == OpLoc || tree->op == OpParamLoc) && tree->location) {
        const Location *where = tree->location;
        if (where->flags & LocInMemory)
            return true;
        if (where->kind == LocAddress || where->kind == LocFrameBase ||
            where->kind == LocGotSlot || where->kind == LocExpression)
            return true;
    }
    return false;
}

bool readsMemoryBelow(const ExprNode *tree)
{
    if (nodeReadsMemory(tree))
        return true;
    // A null operand is passed over here rather than in a call.
    if (hasOperand(tree, tree->left) && readsMemoryBelow(tree->left))
        return true;
    return hasOperand(tree, tree->right) && readsMemoryBelow(tree->right);
}

// Whether any node of the tree reads memory. Every pending value is walked
// at every call and store, most of them single nodes: those are tested
// inline.
inline bool readsMemory(const ExprNode *tree)
{
    if (!tree)
        return false;
    if (!hasOperand(tree, tree->left) && !hasOperand(tree, tree->right))
        return nodeReadsMemory(tree);
    return readsMemoryBelow(tree);
}

// The number of nodes of the tree naming the location (by value).
int countLocationNodes(const ExprNode *tree, const Location *location)
{
    if (!tree)
        return 0;
    int n = 0;
    if (tree->left != tree)
        n += countLocationNodes(tree->left, location);
    if (tree->right != tree)
        n += countLocationNodes(tree->right, location);
    if ((tree->op == OpLoc || tree->op == OpParamLoc) && Location::equals(tree->location, location))
        n++;
    return n;
}

// A value that may travel to later blocks: after casts, an address-of, a
// constant, a symbol, a constant location, or a node whose left operand is
// a symbol.
bool isSimpleValue(const ExprNode *value)
{
    while (value && value->op == OpCast)
        value = value->left;
    if (!value)
        return true;
    switch (value->op) {
    case OpAddrOf:
    case OpConst:
    case OpSymbol:
        return true;
    case OpLoc:
        if (value->location && value->location->kind == LocConstant)
            return true;
        break;
    default:
        break;
    }
    return value->left && value->left->op == OpSymbol;
}

// The flags of a compare of registers, temporaries and constants, or of
// small trees of operations on them ("teq r0, r1" compares r0 ^ r1 with 0,
// "cmp r0, r1, lsl #2" a shifted register; ARM's conditional comparison
// compares operands chosen by selects, "a * (c != 0) | b * (c == 0)", and
// its sums compare registers widened to 64 bits): every condition that
// reads them may take the comparison itself, which stays right while none
// of its operands changes (a change drops the value). Left as a variable,
// the flags would read as a difference tested against 0, which is the
// comparison only for equality. A budget of nodes keeps every copy small.
enum { MaxComparedNodes = 40 };

static bool comparedOperand(const ExprNode *n, int &budget)
{
    if (!n || --budget < 0)
        return false;
    if (isConstNode(n) || isRegOrTempNode(n))
        return true;
    switch (n->op) {
    case OpAdd: case OpSub: case OpAnd: case OpOr: case OpXor:
    case OpShl: case OpShr: case OpAsr: case OpAsl:
    case OpMul: case OpCompare: case OpEq: case OpNe: case OpGt: case OpLt: case OpGe: case OpLe:
        return n->left != n && n->right != n && comparedOperand(n->left, budget) &&
               comparedOperand(n->right, budget);
    default:
        return false;
    }
}

bool isLeafComparison(const ExprNode *value)
{
    int budget = MaxComparedNodes;
    return value->op == OpCompare && comparedOperand(value->left, budget) &&
           comparedOperand(value->right, budget);
}

bool isSideEffectOp(int op)
{
    switch (op) {
    case OpPreInc:
    case OpPreDec:
    case OpPostInc:
    case OpPostDec:
    case OpIfGoto:
    case OpCall:
    case OpSelect:
    case OpPush:
    case OpPop:
    case OpFSave:
    case OpFRestore:
        return true;
    default:
        return false;
    }
}

// Whether a node of the tree has a side effect; false with the budget
// spent, every path walked counting (a shared subtree counts once per
// path, a loop in a damaged graph until the budget runs out).
enum { MaxSideEffectNodes = 256 };

// Every assignment the dead-assignment pass would take away is asked: a
// leaf operand is tested where it is met, without a call, and the walk goes
// on down the right operand in the same call.
bool treeHasSideEffect(const ExprNode *node, int &budget, bool &complete)
{
    while (node) {
        if (--budget < 0) {
            complete = false;
            return false;
        }
        if (isSideEffectOp(node->op))
            return true;
        const ExprNode *left = node->left != node ? node->left : nullptr;
        if (left && !left->left && !left->right) {
            if (--budget < 0)
                complete = false;
            else if (isSideEffectOp(left->op))
                return true;
        } else if (left && treeHasSideEffect(left, budget, complete)) {
            return true;
        }
        if (node->right == node)
            return false;
        node = node->right;
    }
    return false;
}

bool hasSideEffect(const Statement *statement)
{
    if (!statement || !statement->root)
        return false;
    // Most trees are small: a plain walk answers. Past the budget, every
    // node is visited once through the statement's node list.
    int budget = MaxSideEffectNodes;
    bool complete = true;
    if (treeHasSideEffect(statement->root, budget, complete))
        return true;
    if (complete)
        return false;
    PtrArray<ExprNode> nodes;
    Statement::collectNodes(statement, nodes);
    for (int i = 0; i < nodes.count(); i++)
        if (isSideEffectOp(nodes.data()[i]->op))
            return true;
    return false;
}

// Pairs of a read key and a statement: the statements that may read each
// register or temporary, sorted by key.
typedef std::vector<std::pair<uint64_t, Stmt *>> ReaderList;

// What the walk of the statements' trees gathers: the temporary counts
// (null once a variable stopped them) and, when listing, the statement
// under the key of each temporary node, temporary location or variable of
// a temporary it holds. A read of a temporary is such a node, so the list
// holds every statement that reads one, and the pass that wants only
// temporaries' readers needs no walk of its own.
struct TemporaryWalk {
    int *counts;
    size_t countSize;
    ReaderList *readers;   // null while no node is listed
    Stmt *statement;
    bool listing;          // a listing walk goes on past variables
    bool variable;

    void note(uint64_t key)
    {
        if (readers)
            readers->emplace_back(key, statement);
    }
};

// The node itself, as countTemporaryNodes counts it; false at a variable
// when the walk stops at one.
inline __attribute__((always_inline)) bool countTemporaryNode(const ExprNode *tree, TemporaryWalk &walk)
{
    // The operations looked at lie together, from OpTemp to OpSymbol: most
    // nodes are passed over with one test.
    static_assert(OpTemp < OpParamLoc && OpParamLoc < OpSymbol && OpLoc < OpSymbol, "operation order");
    if ((unsigned)(tree->op - OpTemp) > (unsigned)(OpSymbol - OpTemp))
        return true;
    if (tree->op == OpSymbol && tree->symbol && tree->symbol->kind == SymVariable) {
        walk.variable = true;
        if (!walk.listing)
            return false;
        // A variable reads the location it was first given.
        const Variable *variable = static_cast<const Variable *>(tree->symbol);
        const Location *first = variable->locations.count() > 0 ? variable->locations.at(0)->location : nullptr;
        if (first && first->kind == LocTemporary)
            walk.note(readKey(first));
        return true;
    }
    if (tree->op == OpTemp)
        walk.note(temporaryReadKey(tree->value));
    if ((tree->op == OpLoc || tree->op == OpParamLoc) && tree->location &&
        tree->location->kind == LocTemporary) {
        int64_t t = tree->location->value;
        if (walk.counts && t >= 0 && t < (int64_t)walk.countSize)
            walk.counts[t]++;
        walk.note(readKey(tree->location));
    }
    return true;
}

// Adds the tree's temporary location nodes; false when it names a variable,
// which may stand for a temporary, and the walk is no listing one: a
// variable makes the caller drop every count, so a walk that only counts
// stops at the first one. Leaf children are counted where they are met,
// without a call, and the walk goes on down the right child without one:
// most nodes are leaves, and every statement's tree is walked.
bool countTemporaryNodes(const ExprNode *tree, TemporaryWalk &walk)
{
    while (tree) {
        if (!countTemporaryNode(tree, walk))
            return false;
        const ExprNode *left = tree->left != tree ? tree->left : nullptr;
        if (left && !(left->left || left->right ? countTemporaryNodes(left, walk) : countTemporaryNode(left, walk)))
            return false;
        tree = tree->right != tree ? tree->right : nullptr;
    }
    return true;
}

// A listing walk of a statement: the target of an assignment to a location,
// which the reads walk passes over, is counted but not listed. Most targets
// and many values are leaves, counted here without a call.
inline void listTemporaryNodes(ExprNode *root, TemporaryWalk &walk)
{
    const ExprNode *target = root->left;
    if (root->op != OpAssign || !target || target->op != OpLoc || target == root) {
        countTemporaryNodes(root, walk);
        return;
    }
    countTemporaryNode(root, walk);
    ReaderList *readers = walk.readers;
    walk.readers = nullptr;
    if (target->left || target->right)
        countTemporaryNodes(target, walk);
    else
        countTemporaryNode(target, walk);
    walk.readers = readers;
    const ExprNode *value = root->right != root ? root->right : nullptr;
    if (value && (value->left || value->right))
        countTemporaryNodes(value, walk);
    else if (value)
        countTemporaryNode(value, walk);
}

// Per temporary number up to the procedure's highest: its location nodes
// in expression statements, and those that are an assignment's target.
// Where a variable appears, which may stand for a temporary, every
// temporary counts as read. With `readers`, lists under each temporary's
// key the statements that may read it, unsorted (see TemporaryWalk).
// Calls visit(statement, block) for every expression statement with a
// tree, in order, the count stopped or not: the caller lists the
// assignments in the same walk of the blocks.
template <class Visit>
void countTemporaries(const Proc *proc, std::vector<int> &appearances, std::vector<int> &targets,
                      ReaderList *readers, Visit visit)
{
    int highest = proc->highestTemp > 0 ? proc->highestTemp : 0;
    appearances.assign(highest + 1, 0);
    targets.assign(highest + 1, 0);
    bool counting = true;
    TemporaryWalk walk{appearances.data(), appearances.size(), readers, nullptr, readers != nullptr, false};
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            ExprNode *root = rootOf(s);
            if (!s || s->kind != StmtExpr || !root)
                continue;
            visit(s, b);
            if (!counting && !readers)
                continue;
            walk.statement = s;
            walk.variable = false;
            if (readers)
                listTemporaryNodes(root, walk);
            else
                countTemporaryNodes(root, walk);
            if (!counting)
                continue;
            if (walk.variable) {
                appearances.assign(highest + 1, 1 << 20);
                counting = false;
                walk.counts = nullptr;
                continue;
            }
            if (root->op == OpAssign && root->left && root->left->op == OpLoc &&
                root->left->location && root->left->location->kind == LocTemporary) {
                int64_t t = root->left->location->value;
                if (t >= 0 && t <= highest)
                    targets[t]++;
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The def table

NodeDef *DataFlowAnalyzer::defAt(int bit) const
{
    if (bit < 0 || bit >= defTable.count())
        return nullptr;
    return defTable.data()[bit];
}

NodeDef *DataFlowAnalyzer::newDef(Location *location, ExprNode *value, Stmt *statement)
{
    NodeDef *def = new (defPool) NodeDef;
    def->location = location;
    def->value = value;
    def->statement = statement;
    def->partOnly = false;
    return def;
}

// Whether the marks tell that no pending value reads the bit, as
// dropDefsReading asks first: most targets recorded are read by none, and
// the answer is had without a call.
static inline bool readByNoPending(const DataFlowAnalyzer &analyzer, int bit)
{
    return analyzer.readsKnown && bit >= 0 && bit < (int)analyzer.readMarks.size() && !analyzer.readMarks[bit];
}

// What setDef does, inline where recordDef gives each assignment to a
// register or temporary its entry.
static inline __attribute__((always_inline)) void setDefEntry(DataFlowAnalyzer &analyzer, int bit, NodeDef *def)
{
    analyzer.defTable.data()[bit] = def;
    if (def && !analyzer.defListed[bit]) {
        analyzer.defListed[bit] = 1;
        analyzer.defBits.push_back(bit);
    }
    // A value just given by a substitution walk has its reads marked by
    // that walk.
    if (def && analyzer.readsKnown && def->value != analyzer.walkedValue)
        analyzer.markReads(def->value);
}

void DataFlowAnalyzer::setDef(int bit, NodeDef *def) { setDefEntry(*this, bit, def); }

void DataFlowAnalyzer::recordDef(Location *location, ExprNode *value, Stmt *statement)
{
    if (!location || (location->kind != LocRegister && location->kind != LocTemporary))
        return;
    int bit = bitOf(location);
    if (bit < 0 || bit >= defTable.count())
        return;
    if (!readByNoPending(*this, bit))
        dropDefsReading(bit);
    // A value that reads its own target gives no entry; the entry of the
    // old value goes too, since the variable no longer holds it. A value
    // just walked reads marked bits alone, so an unmarked target is not
    // among them (a node of the target's location has the target's bit).
    bool unmarked = readsKnown && value == walkedValue && !readMarks[bit];
    if (!unmarked && exprUsesLocation(value, location)) {
        dropDef(bit);
        // A low part written into the register keeps its other bits: reads
        // of the low part alone may still take the new bits.
        if (value->op == OpOr && location->kind == LocRegister) {
            NodeDef *def = newDef(location, value, statement);
            def->partOnly = true;
            setDefEntry(*this, bit, def);
        }
        return;
    }
    setDefEntry(*this, bit, newDef(location, value, statement));
}

// What recordDef does for an assignment to a register or temporary, with
// its most common case inline in the block walk: a target that no pending
// value reads, given the value the substitution walk just gave back, whose
// reads are marked (so that it reads no unmarked bit, the target's among
// them) and which needs no marking again. Every other case takes the call.
static inline __attribute__((always_inline)) void recordAssignment(DataFlowAnalyzer &analyzer, Location *location,
                                                                  ExprNode *value, Stmt *statement)
{
    int bit = analyzer.bitOf(location);
    if (analyzer.readsKnown && value == analyzer.walkedValue && bit >= 0 && bit < analyzer.defTable.count() &&
        bit < (int)analyzer.readMarks.size() && !analyzer.readMarks[bit]) {
        setDefEntry(analyzer, bit, analyzer.newDef(location, value, statement));
        return;
    }
    analyzer.recordDef(location, value, statement);
}

void DataFlowAnalyzer::markReads(const ExprNode *value)
{
    readsBitWhere(*this, value, [this](int bit) {
        markRead(bit);
        return false;
    });
}

void DataFlowAnalyzer::clearReadMarks()
{
    for (int bit : readMarked)
        readMarks[bit] = 0;
    readMarked.clear();
    walkedValue = nullptr;
}

// The marks of the pending values as they read now.
void DataFlowAnalyzer::relearnReads()
{
    clearReadMarks();
    readsKnown = true;
    for (int bit : defBits)
        if (NodeDef *def = defTable.data()[bit])
            markReads(def->value);
}

// Drops each pending value the test picks; the list of bits loses the
// entries that are empty now.
template <class Test> static void dropPendingIf(DataFlowAnalyzer &analyzer, Test test)
{
    size_t kept = 0;
    for (size_t n = 0; n < analyzer.defBits.size(); n++) {
        int bit = analyzer.defBits[n];
        NodeDef *def = analyzer.defTable.data()[bit];
        if (def && test(bit, def)) {
            analyzer.defTable.data()[bit] = nullptr;
            def = nullptr;
        }
        if (def)
            analyzer.defBits[kept++] = bit;
        else
            analyzer.defListed[bit] = 0;
    }
    analyzer.defBits.resize(kept);
}

void DataFlowAnalyzer::dropDefsReading(int bit)
{
    // Out of the marks' range, a bit may still be a strange temporary's.
    if (readByNoPending(*this, bit))
        return;
    dropPendingIf(*this, [&](int, NodeDef *def) { return readsBit(*this, def->value, bit); });
}

// Does what dropDefsReading(b) then dropDef(b) for each bit in turn does,
// in one walk of the pending values instead of one walk per bit: a call
// drops a dozen registers or more. The last bit's entry stays listed,
// emptied, as the bit-by-bit drop leaves it, so the list keeps its order.
void DataFlowAnalyzer::dropDefsOfBits(const std::vector<int> &bits)
{
    if (bits.empty())
        return;
    int last = bits.back();
    // Without pending values there is nothing to drop: a set entry is
    // always listed.
    if (defBits.empty()) {
        dropDef(last);
        return;
    }
    // The bits are marked with a stamp new for each call rather than set
    // and cleared one by one: a call of a callee whose effects are unknown
    // drops every register, at each of many calls.
    thread_local std::vector<uint32_t> stamps;
    thread_local uint32_t stamp = 0;
    if (++stamp == 0) {
        std::fill(stamps.begin(), stamps.end(), 0u);
        stamp = 1;
    }
    int highest = *std::max_element(bits.begin(), bits.end());
    if (highest >= (int)stamps.size())
        stamps.resize(highest + 1, 0);
    for (int bit : bits)
        if (bit >= 0)
            stamps[bit] = stamp;
    auto marked = [&](int b) { return b >= 0 && b < (int)stamps.size() && stamps[b] == stamp; };
    // A bit named twice has its entry taken out of the list before the last
    // drop, as any other bit of the list.
    bool lastOnce = std::find(bits.begin(), bits.end() - 1, last) == bits.end() - 1;
    dropPendingIf(*this, [&](int bit, NodeDef *def) {
        bool mine = marked(bit) && (bit != last || !lastOnce);
        return mine || readsBitWhere(*this, def->value, marked);
    });
    dropDef(last);
}

// As dropDefsOfBits with the bits of either set, below the first's size
// and outside `except`, other than `skip`, lowest first: a call drops the
// registers of its callee's sets, and a list of them built at each call
// cost more than the drop.
void DataFlowAnalyzer::dropDefsOfEither(const BitSet &a, const BitSet &b, const BitSet *except, int skip)
{
    int words = a.wordCount < b.wordCount ? a.wordCount : b.wordCount;
    auto dropped = [&](int bit) {
        if (bit < 0 || bit >= a.size || (bit >> 5) >= words || bit == skip)
            return false;
        if (!((a.words[bit >> 5] | b.words[bit >> 5]) >> (bit & 31) & 1))
            return false;
        return !(except && except->test(bit));
    };
    int last = -1;
    for (int w = words - 1; w >= 0 && last < 0; w--)
        for (uint32_t bits = a.words[w] | b.words[w]; bits;) {
            int bit = w * 32 + 31 - __builtin_clz(bits);
            if (dropped(bit)) {
                last = bit;
                break;
            }
            bits &= ~(1u << (bit & 31));
        }
    if (last < 0)
        return;
    if (!defBits.empty())
        dropPendingIf(*this, [&](int bit, NodeDef *def) {
            return (bit != last && dropped(bit)) || readsBitWhere(*this, def->value, dropped);
        });
    dropDef(last);
}

void DataFlowAnalyzer::dropDef(int bit)
{
    if (bit >= 0 && bit < defTable.count())
        defTable.data()[bit] = nullptr;
}

void DataFlowAnalyzer::clearDefs()
{
    for (int bit : defBits) {
        defTable.data()[bit] = nullptr;
        defListed[bit] = 0;
    }
    defBits.clear();
    clearReadMarks();
    readsKnown = false;
}

void DataFlowAnalyzer::pruneDefs()
{
    dropPendingIf(*this, [](int bit, NodeDef *def) {
        const ExprNode *v = def->value;
        bool keep = v && (v->op == OpConst || v->op == OpSymbol ||
                          (v->op == OpAddrOf && v->left && v->left->op == OpSymbol));
        Statement *e = def->statement ? def->statement->expr : nullptr;
        return !(keep && e && e->liveOut && e->liveOut->test(bit));
    });
}

// Pending values that read memory are stale once memory may have changed.
static void dropDefsReadingMemory(DataFlowAnalyzer &analyzer)
{
    dropPendingIf(analyzer, [](int, NodeDef *def) { return readsMemory(def->value); });
}

// ---------------------------------------------------------------------------
// Substitution

// Substituted values share their nodes, so a chain of substitutions can make
// an expression whose paths multiply with every step (code that is really
// data does this). Values past this many nodes, counted along every path,
// stay in their variables: every later walk of a tree stays bounded.
static const int MaxPropagatedNodes = 512;
// The bounds of one statement in a pass: past MaxStatementPaths nodes,
// counted along every path, its tree takes in no more values, and its walk
// stops after MaxStatementWalk nodes. The statements of real code stay well
// below them (the largest in the big libraries checked hold some thousands
// of paths); a chain of values each read twice, as an unrolled fixed-point
// step leaves it, otherwise doubled its last trees on every pass.
static const int64_t MaxStatementWalk = 1 << 18;
static const int MaxStatementPaths = 1 << 16;

// The nodes of the tree counted along every path, at most `budget`. Every
// statement that takes in a value has its tree counted: a leaf operand is
// counted where it is met, without a call, and the count goes on down the
// right operand in the same call.
static int countPathNodes(const ExprNode *tree, int budget)
{
    int n = 0;
    while (tree && n < budget) {
        n++;
        const ExprNode *left = tree->left != tree ? tree->left : nullptr;
        if (left && !left->left && !left->right) {
            if (n < budget)
                n++;
        } else if (left) {
            n += countPathNodes(left, budget - n);
        }
        if (tree->right == tree || n >= budget)
            break;
        tree = tree->right;
    }
    return n;
}

// Values share their nodes with the trees they were substituted into, and
// substitution rewires the children of the nodes it walks in place: a value
// that holds a node of the walk's current path (possible once a damaged
// file's code reads and writes the same registers in a tangle) would make
// that node hold itself, and every later walk would recurse forever. Such a
// value stays in its variable. Past the budget the value counts as holding
// one: values that travel are bounded well below it.
// The path holds only nodes with an operand (a leaf's walk asks nothing,
// and rewiring never takes an operand away), so a leaf is counted without
// the search; a leaf operand is counted where it is met, without a call,
// and the walk goes on down the right operand in the same call.
static bool holdsAnyNode(const ExprNode *tree, const std::vector<const ExprNode *> &nodes, int &budget)
{
    while (tree) {
        if (--budget < 0)
            return true;
        if (!tree->left && !tree->right)
            return false;
        if (std::find(nodes.begin(), nodes.end(), tree) != nodes.end())
            return true;
        const ExprNode *left = tree->left != tree ? tree->left : nullptr;
        if (left && !left->left && !left->right) {
            if (--budget < 0)
                return true;
        } else if (left && holdsAnyNode(left, nodes, budget)) {
            return true;
        }
        if (tree->right == tree)
            return false;
        tree = tree->right;
    }
    return false;
}

// Whether the value holds a node of the walk's current path, or has
// MaxPropagatedNodes nodes or more counted along every path: a read that
// is not live drops the value for either, so one walk answers both.
static bool holdsPathOrReachesBound(const ExprNode *value, const std::vector<const ExprNode *> &path)
{
    if (!value->left && !value->right)
        return false;
    int budget = MaxPropagatedNodes - 1;
    return holdsAnyNode(value, path, budget);
}

bool DataFlowAnalyzer::holdsSubstitutionPath(const ExprNode *value) const
{
    if (substitutionPath.empty() || (!value->left && !value->right))
        return false;
    int budget = 2 * MaxPropagatedNodes;
    return holdsAnyNode(value, substitutionPath, budget);
}

// A value taken in at the last read of its variable may still be the tree
// of its own assignment, when the statement reads the variable twice: the
// next pass moves it into the second read too, and the statement holds the
// value's nodes on two paths. In a chain of such statements (an unrolled
// fixed-point computation) every pass doubles the paths of the last ones.
// A statement whose tree has reached the bound takes in no more values.
bool DataFlowAnalyzer::statementAtBound(const Stmt *statement)
{
    if (!statement || !statement->expr)
        return false;
    if (boundCountedFor != statement) {
        boundCountedFor = statement;
        atBound = countPathNodes(statement->expr->root, MaxStatementPaths) >= MaxStatementPaths;
    }
    return atBound;
}

ExprNode *DataFlowAnalyzer::substituteUse(ExprNode *node, Location *location, Stmt *statement)
{
    if (node->op == OpParamLoc)
        return node;
    int bit = bitOf(location);
    NodeDef *def = defAt(bit);
    if (!def || !def->value || def->partOnly)
        return node;
    ExprNode *value = def->value;
    if (leavesOnly && countPathNodes(value, 2) > 1)
        return node;
    Statement *e = statement ? statement->expr : nullptr;
    // Without sets the read counts as live: only values that may be read
    // any number of times travel.
    bool live = !e || !e->liveOut || (e->liveOut->test(bit) && !(e->defs && e->defs->test(bit)));
    // A live read drops a value of more than one node unless it is a
    // comparison or a load that may name an imported function, held node
    // or not: the walk for held nodes is spared.
    bool leaf = !value->left && !value->right;
    if (live && !leaf && value->op != OpCompare && value->op != OpDeref && value->op != OpSymbol &&
        value->op != OpConst) {
        dropDef(bit);
        return node;
    }
    if (live || value->op == OpConst ? holdsSubstitutionPath(value)
                                     : holdsPathOrReachesBound(value, substitutionPath)) {
        dropDef(bit);
        return node;
    }
    if (!live) {
        // A register's value other than a constant stays where registers
        // are not propagated: the statement's bound, counted over its
        // whole tree, is asked only when the value would travel.
        if (!propagateRegisters && location->kind != LocTemporary)
            return value->op == OpConst ? value : node;
        if (value->op != OpConst && statementAtBound(statement))
            return node;
        proc->releaseLocationUse(location);
        proc->releaseLocationUse(location);
        if (value->op != OpConst)
            dropDef(bit);
        return value;
    }
    if (value->op == OpSymbol || value->op == OpConst || isLeafComparison(value))
        return value;
    // A pointer read from an import slot names the imported function: the
    // value becomes that function's symbol, which may be read any number of
    // times, so the register called through shows the function.
    if (resolveImportCallee(value))
        return value;
    dropDef(bit);
    return node;
}

// A register written in its low part only ("move.b (a0),d0" is d0 =
// (d0 & 0xffffff00) | (byte & 0xff)) and then read through a mask or a shift
// that keeps only one part: the read takes that part of the pending value,
// which stays pending for the other reads. Null when the read is not such.
ExprNode *DataFlowAnalyzer::maskedPartOfDef(ExprNode *tree)
{
    if ((tree->op != OpAnd && tree->op != OpShl) || !tree->left || !isConstNode(tree->right) ||
        !isRegOrTempNode(tree->left))
        return nullptr;
    NodeDef *def = defAt(bitOf(tree->left->location));
    ExprNode *part = def && def->value
                         ? keptPartOfOr(def->value, tree->op, (uint64_t)constValue(tree->right))
                         : nullptr;
    if (!part || countPathNodes(part, MaxPropagatedNodes) >= MaxPropagatedNodes ||
        (def->partOnly && exprUsesLocation(part, def->location)) || holdsSubstitutionPath(part))
        return nullptr;
    proc->releaseLocationUse(tree->left->location);
    return part;
}

// Whether the procedure may have a local listed in a register at all:
// most have no prototype, or one that lists none, and propagation asks for
// nearly every assignment.
static inline bool mayStartListedLocal(const Proc *proc)
{
    return proc->prototype && !(proc->localRangeStartsKnown && proc->localRangeStarts.empty());
}

// A leaf child is handled where it is met, as substituteUses would handle
// it: it has no children to rewrite and no masked read to take. Inlined
// into the walk, which meets every operand.
inline __attribute__((always_inline)) ExprNode *DataFlowAnalyzer::substituteChild(ExprNode *child,
                                                                                  Stmt *statement)
{
    if (child && !child->left && !child->right) {
        if (!isRegOrTempNode(child))
            return child;
        int bit = bitOf(child->location);
        if (markingWalk)
            markRead(bit);
        // Most variables read have no pending value: the read stays, as
        // substituteUse would leave it, without the call.
        if (!defAt(bit))
            return child;
        return substituteUse(child, child->location, statement);
    }
    return substituteUses(child, statement);
}

ExprNode *DataFlowAnalyzer::substituteUses(ExprNode *tree, Stmt *statement)
{
    if (!tree || --walkBudget < 0)
        return tree;
    substitutionPath.push_back(tree);
    // A masked read takes a part only of a pending or: other reads under an
    // and or a shift are passed over without the call.
    bool masked = (tree->op == OpAnd || tree->op == OpShl) && tree->left != tree && isRegOrTempNode(tree->left);
    if (masked) {
        NodeDef *def = defAt(bitOf(tree->left->location));
        masked = def && def->value && def->value->op == OpOr;
    }
    if (ExprNode *part = masked ? maskedPartOfDef(tree) : nullptr)
        tree->left = part;
    else if (tree->left != tree)
        tree->left = substituteChild(tree->left, statement);
    if (tree->right != tree)
        tree->right = substituteChild(tree->right, statement);
    substitutionPath.pop_back();
    // A walk for a value to be recorded marks each variable it meets as
    // read, kept or not: what takes its place is a pending value, whose
    // reads are marked already. The tree given back then reads marked bits
    // alone.
    ExprNode *result = tree;
    if (isRegOrTempNode(tree)) {
        int bit = bitOf(tree->location);
        if (markingWalk)
            markRead(bit);
        if (defAt(bit))
            result = substituteUse(tree, tree->location, statement);
    }
    if (markingWalk)
        walkedValue = result;
    return result;
}

// A statement's operand walked as substituteUses walks it. A leaf has no
// operands, so its walk neither enters the path nor takes a call: many
// operands at the top of a statement are single registers or constants.
static inline ExprNode *substituteOperand(DataFlowAnalyzer &analyzer, ExprNode *tree, Stmt *statement)
{
    if (!tree || tree->left || tree->right)
        return analyzer.substituteUses(tree, statement);
    if (--analyzer.walkBudget < 0)
        return tree;
    ExprNode *result = tree;
    if (isRegOrTempNode(tree)) {
        int bit = analyzer.bitOf(tree->location);
        if (analyzer.markingWalk)
            analyzer.markRead(bit);
        if (analyzer.defAt(bit))
            result = analyzer.substituteUse(tree, tree->location, statement);
    }
    if (analyzer.markingWalk)
        analyzer.walkedValue = result;
    return result;
}

// ---------------------------------------------------------------------------
// Calls

// The binding of calls (CallBinding.cpp) drops the values a callee may
// change in memory through this.
void DataFlowAnalyzer::forgetMemoryValues() { dropDefsReadingMemory(*this); }

// ---------------------------------------------------------------------------
// Walks

// An instruction kept as asm changes what it writes: no value computed
// before it may stand for a register it writes (or, where it stores, for
// memory) past it.
void DataFlowAnalyzer::passAsm(const Stmt *s)
{
    // What an instruction writes depends on its address alone: each pass
    // of the propagation loop finds it in the analyzer's cache. Without
    // register propagation there is one pass, which meets each instruction
    // once: the thread's effect serves it without a copy.
    uint64_t address = (uint64_t)s->expr->root->value;
    const AsmEffect *effect;
    if (propagateRegisters) {
        auto known = asmEffects.find(address);
        if (known == asmEffects.end())
            known = asmEffects.emplace(address, asmEffectAt(address)).first;
        effect = &known->second;
    } else {
        effect = &asmEffectAt(address);
    }
    dropDefsOfBits(effect->dropped);
    if (effect->memory)
        dropDefsReadingMemory(*this);
}

namespace {

// An instruction's effect is found by the processors and the bytes that
// may make up the instruction: equal bytes decode alike, so the lookup needs
// no decoding. A miss decodes the instruction and looks again by its own
// bytes alone (`decoded`), which the bytes after it do not vary.
struct AsmEffectKey {
    const Processor *cpu;
    const Processor *decoder;
    int registerCount;
    int count;
    int decoded;
    uint8_t bytes[32];

    bool operator==(const AsmEffectKey &o) const
    {
        return cpu == o.cpu && decoder == o.decoder && registerCount == o.registerCount && count == o.count &&
               decoded == o.decoded && memcmp(bytes, o.bytes, count) == 0;
    }
};

struct AsmEffectKeyHash {
    size_t operator()(const AsmEffectKey &k) const
    {
        uint64_t h = (uint64_t)(uintptr_t)k.cpu * 0x9e3779b97f4a7c15ull ^ (uint64_t)(uintptr_t)k.decoder ^
                     ((uint64_t)k.registerCount << 32) ^ (uint64_t)k.count ^ ((uint64_t)k.decoded << 16);
        for (int i = 0; i < k.count; i++)
            h = (h ^ k.bytes[i]) * 0x100000001b3ull;
        return (size_t)(h ^ (h >> 29));
    }
};

// Keeps the effect under either key and gives back the kept one (or,
// under neither, the thread's last such effect).
template <class Map, class Effect>
const Effect &rememberAsmEffect(Map &known, const AsmEffectKey &key, bool keyed, const AsmEffectKey &own,
                                bool ownKeyed, const Effect &effect)
{
    static thread_local Effect unkept;
    const Effect *kept = nullptr;
    if (keyed)
        kept = &known.emplace(key, effect).first->second;
    if (ownKeyed)
        kept = &known.emplace(own, effect).first->second;
    if (!kept) {
        unkept = effect;
        kept = &unkept;
    }
    return *kept;
}

} // namespace

const DataFlowAnalyzer::AsmEffect &DataFlowAnalyzer::asmEffectAt(uint64_t address)
{
    static const AsmEffect none;
    AsmEffect effect;
    Processor *cpu = analysisProcessor(proc);
    Address at;
    at.setValue(address);
    Processor *decoder = proc->file ? proc->file->processor() : nullptr;
    Section *section = cpu && decoder ? proc->file->findSegmentByAddress(at) : nullptr;
    if (!section)
        return none;
    // What an instruction writes depends on the processor and its bytes
    // alone, and the same few instructions are kept as asm in procedure
    // after procedure, each analyzed more than once: the thread keeps each
    // one's effect. The processors are the program's single instances.
    enum { MaxKnownAsmEffects = 1 << 15 };
    static thread_local std::unordered_map<AsmEffectKey, AsmEffect, AsmEffectKeyHash> known;
    AsmEffectKey key;
    memset(&key, 0, sizeof key);
    key.cpu = cpu;
    key.decoder = decoder;
    key.registerCount = registerCount;
    // The bytes the decoder reads, as decodeInstructionAt reads them.
    int want = decoder->maxInsnLength();
    if (want > (int)sizeof(InsnInfo::bytes))
        want = (int)sizeof(InsnInfo::bytes);
    bool keyed = want <= (int)sizeof key.bytes;
    if (keyed) {
        key.count = want;
        proc->file->readAt(section->offsetOf(at), key.bytes, want);
        auto found = known.find(key);
        if (found != known.end())
            return found->second;
    }
    InsnInfo insn;
    if (!decodeInstructionAt(proc->file, at, insn))
        return none;
    int length = insn.length ? insn.length : (int)sizeof insn.bytes;
    if (keyed && known.size() >= MaxKnownAsmEffects)
        known.clear();
    AsmEffectKey own = key;
    bool ownKeyed = keyed && length <= (int)sizeof own.bytes;
    if (ownKeyed) {
        memset(own.bytes, 0, sizeof own.bytes);
        memcpy(own.bytes, insn.bytes, length);
        own.count = length;
        own.decoded = 1;
        auto found = known.find(own);
        if (found != known.end())
            return known.emplace(key, found->second).first->second;
    }
    int written[32];
    bool memory = false;
    int n = cpu->asmRegisters(insn.bytes, length, written, 32, memory, false);
    if (n < 0) {
        // The processor cannot tell what the instruction writes: it may
        // write any register and memory, so no value crosses it.
        for (int reg = 0; reg < registerCount; reg++)
            effect.dropped.push_back(reg);
        effect.memory = true;
        return rememberAsmEffect(known, key, keyed, own, ownKeyed, effect);
    }
    // The asm instructions write a handful of registers between them: the
    // thread asks the processor for each one's overlaps once.
    static thread_local const Processor *overlapsOf = nullptr;
    static thread_local std::vector<std::vector<int>> overlappingRegisters;
    if (overlapsOf != cpu || overlappingRegisters.size() != (size_t)registerCount) {
        overlapsOf = cpu;
        overlappingRegisters.assign(registerCount, {});
    }
    for (int k = 0; k < n; k++) {
        int w = written[k];
        if (w < 0 || w >= registerCount) {
            for (int reg = 0; reg < registerCount; reg++)
                if (reg == w || cpu->registersOverlap(reg, w))
                    effect.dropped.push_back(reg);
            continue;
        }
        std::vector<int> &overlaps = overlappingRegisters[w];
        if (overlaps.empty())
            for (int reg = 0; reg < registerCount; reg++)
                if (reg == w || cpu->registersOverlap(reg, w))
                    overlaps.push_back(reg);
        effect.dropped.insert(effect.dropped.end(), overlaps.begin(), overlaps.end());
    }
    effect.memory = memory;
    return rememberAsmEffect(known, key, keyed, own, ownKeyed, effect);
}

// A call's binding may rewrite trees in other ways than substitution (its
// arguments taken from earlier statements): the marks are not trusted
// while it runs, and found again from the pending values after it.
ExprNode *DataFlowAnalyzer::propagateCallKnowingReads(ExprNode *call, Stmt *statement,
                                                      BasicBlock *block, int index, bool assigned)
{
    readsKnown = false;
    ExprNode *result = propagateCall(call, statement, block, index, assigned);
    relearnReads();
    return result;
}

void DataFlowAnalyzer::propagateBlock(BasicBlock *block)
{
    block->visited = 1;
    Processor *cpu = analysisProcessor(proc);
    int sp = cpu ? cpu->spRegister() : -1;
    for (int i = 0; i < block->statements.count(); i++) {
        Stmt *s = block->statements.data()[i];
        ExprNode *r = rootOf(s);
        if (s && s->kind == StmtAsm && r && r->op == OpAsm)
            passAsm(s);
        if (!isExprOrIf(s) || !r)
            continue;
        walkBudget = MaxStatementWalk;
        boundCountedFor = nullptr;
        switch (r->op) {
        case OpAssign:
            if (r->right && r->right->op == OpCall) {
                r->right = propagateCallKnowingReads(r->right, s, block, i, true);
                if (isRegOrTempNode(r->left)) {
                    // The target now holds the call's result.
                    int bit = bitOf(r->left->location);
                    dropDefsReading(bit);
                    dropDef(bit);
                } else {
                    r->left = substituteOperand(*this, r->left, s);
                    dropDefsReadingMemory(*this);
                }
            } else {
                markingWalk = readsKnown;
                r->right = substituteOperand(*this, r->right, s);
                markingWalk = false;
                // A walk cut short has not marked every read of the value:
                // it is not kept for later reads.
                if (isRegOrTempNode(r->left) && (walkBudget < 0 || (!isRegOrTempNode(r->right) &&
                                                 mayStartListedLocal(proc) &&
                                                 proc->startsListedLocal(s, block, r->left->location)))) {
                    int bit = bitOf(r->left->location);
                    dropDefsReading(bit);
                    dropDef(bit);
                } else if (isRegOrTempNode(r->left)) {
                    recordAssignment(*this, r->left->location, r->right, s);
                } else {
                    r->left = substituteOperand(*this, r->left, s);
                    dropDefsReadingMemory(*this);
                }
            }
            break;
        case OpIfGoto:
            if (r->right && r->right->op == OpCall)
                r->right = propagateCallKnowingReads(r->right, s, block, i, false);
            else
                r->right = substituteOperand(*this, r->right, s);
            break;
        case OpCall:
            r = propagateCallKnowingReads(r, s, block, i, false);
            break;
        case OpPush:
            r->left = substituteOperand(*this, r->left, s);
            // The push moves the stack pointer: a pending value of it is
            // stale, like every value that reads it.
            dropDefsReading(sp);
            dropDef(sp);
            dropDefsReadingMemory(*this);
            break;
        case OpPop:
            dropDefsReading(sp);
            dropDef(sp);
            // The popped register gets a new value: its own pending value
            // and every value that reads it are stale.
            if (isRegOrTempNode(r->left)) {
                int bit = bitOf(r->left->location);
                dropDefsReading(bit);
                dropDef(bit);
            }
            break;
        default:
            // A return and the like read values that earlier rounds may
            // have substituted already: past the bound its tree grows no
            // more, or every round would multiply the paths of a chain of
            // shared values (an unrolled division loop) once more.
            leavesOnly = countPathNodes(r, MaxPropagatedNodes) >= MaxPropagatedNodes;
            r = substituteOperand(*this, r, s);
            leavesOnly = 0;
            break;
        }
        s->expr->root = r;
    }
    walkBudget = INT64_MAX;
    boundCountedFor = nullptr;
}

void DataFlowAnalyzer::propagate()
{
    BlockList &blocks = proc->blocks;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        b->visited = 0;
        b->savedDefinitions.clear();
        b->savedDefinitionsLength = defTable.count();
    }
    if (!blocks.count() || !blocks.data()[0])
        return;
    std::vector<BasicBlock *> stack;
    stack.push_back(blocks.data()[0]);
    while (!stack.empty()) {
        BasicBlock *b = stack.back();
        stack.pop_back();
        if (!b->visited) {
            BasicBlock *pred = b->predecessors.count() == 1 ? b->predecessors.data()[0] : nullptr;
            clearDefs();
            readsKnown = true;
            if (pred && pred->visited && pred->savedDefinitionsLength == defTable.count())
                for (const auto &saved : pred->savedDefinitions)
                    setDefEntry(*this, saved.first, static_cast<NodeDef *>(saved.second));
            propagateBlock(b);
            readsKnown = false;
            int n = b->savedDefinitionsLength;
            b->savedDefinitions.clear();
            for (int k : defBits) {
                NodeDef *def = defTable.data()[k];
                if (k < n && def && (isSimpleValue(def->value) || isLeafComparison(def->value)))
                    b->savedDefinitions.emplace_back(k, def);
            }
        }
        for (int s = 0; s < b->successors.count(); s++) {
            BasicBlock *succ = b->successors.data()[s];
            if (succ && !succ->visited)
                stack.push_back(succ);
        }
    }
}

void DataFlowAnalyzer::forwardSingleUses()
{
    BlockList &blocks = proc->blocks;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        int n = b->statements.count();
        for (int k = 0; k < n; k++) {
            Stmt *r = b->statements.data()[k];
            ExprNode *root = rootOf(r);
            if (!isExprOrIf(r) || !root || root->op != OpAssign || !isRegOrTempNode(root->left))
                continue;
            Stmt *p = nullptr;
            for (int j = k + 1; j < n; j++) {
                Stmt *next = b->statements.data()[j];
                if (!isExprOrIf(next))
                    break;
                if (next->expr) {
                    p = next;
                    break;
                }
            }
            ExprNode *target = rootOf(p);
            if (!target || !p->expr->liveOut)
                continue;
            Location *where = root->left->location;
            if (!isRegOrTempNode(root->right) && mayStartListedLocal(proc) && proc->startsListedLocal(r, b, where))
                continue;
            // One read, and not as the target of an assignment: a second
            // read would lose the value once the definition is gone.
            if (countLocationNodes(target, where) != 1)
                continue;
            if (target->op == OpAssign && target->left &&
                (target->left->op == OpLoc || target->left->op == OpParamLoc) &&
                Location::equals(target->left->location, where))
                continue;
            if (exprUsesLocation(root->right, where) || p->expr->liveOut->test(bitOf(where)))
                continue;
            // The same bound as any propagated value: a tree that shares a
            // subtree along many paths stops growing.
            if (countPathNodes(root->right, MaxPropagatedNodes) >= MaxPropagatedNodes)
                continue;
            if (!exprUsesLocation(target, where))
                continue;
            clearDefs();
            recordDef(where, root->right, r);
            p->expr->root = substituteUses(target, p);
            r->expr = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Dead assignments

// Calls visit(statement, block) for each expression statement with a tree,
// block by block, until one call answers true; whether one did.
template <class Visit> static bool anyExprStatement(Proc *proc, Visit visit)
{
    BlockList &blocks = proc->blocks;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (s && s->kind == StmtExpr && rootOf(s) && visit(s, b))
                return true;
        }
    }
    return false;
}

// Lists the statement's assignment when the mode of collectAssignments
// takes it. Inlined: every statement is asked, and as a call it cost more
// than the walk it shares.
static inline __attribute__((always_inline)) void collectAssignment(ListAllocator<Assignment> &pool, Stmt *s,
                                                                   BasicBlock *b, int mode)
{
    ExprNode *root = rootOf(s);
    if (root->op != OpAssign)
        return;
    bool take = mode == CollectRegisters ? isRegisterNode(root->left)
                : mode == CollectTemps   ? isRegOrTempNode(root->left) &&
                                             root->left->location->kind == LocTemporary
                                         : isRegOrTempNode(root->left);
    if (!take)
        return;
    Assignment *a = pool.allocate();
    a->location = root->left->location;
    a->block = b;
    a->statement = s;
    a->node = root;
}

void DataFlowAnalyzer::collectAssignments(int mode)
{
    anyExprStatement(proc, [&](Stmt *s, BasicBlock *b) {
        collectAssignment(assignmentPool, s, b, mode);
        return false;
    });
}

bool DataFlowAnalyzer::isLocationUsed(const Location *location)
{
    return anyExprStatement(proc, [&](Stmt *s, BasicBlock *) { return readsLocation(rootOf(s), location); });
}

// For each register and temporary whose key is among the wanted ones, the
// statements that read it, as isLocationUsed finds reads: pairs of a read
// key and a statement, each once, sorted by key. The pass looks up a few
// dozen keys where the statements read thousands: listing only those keeps
// the list, and its sort, small.
static void listReaders(Proc *proc, const std::vector<uint64_t> &wanted, ReaderList &readers)
{
    std::vector<uint64_t> keys;
    WantedReadKeys lookup(wanted);
    // The wanted registers, for the walk to list a call's inputs among
    // them alone: other keys would only be dropped below.
    std::vector<uint32_t> registers;
    for (uint64_t key : wanted)
        if (readKeyKind(key) == ReadKeyRegister && readKeyIndex(key) < (1u << 16)) {
            uint64_t reg = readKeyIndex(key);
            if (registers.size() <= reg / 32)
                registers.resize(reg / 32 + 1, 0);
            registers[reg / 32] |= 1u << (reg % 32);
        }
    anyExprStatement(proc, [&](Stmt *s, BasicBlock *) {
        keys.clear();
        collectReadKeys(rootOf(s), keys, &registers, &lookup);
        // Most statements read no wanted key, or one.
        if (keys.size() > 1) {
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        for (uint64_t key : keys)
            readers.emplace_back(key, s);
        return false;
    });
    std::sort(readers.begin(), readers.end());
}

// Whether the statement assigns the register a value made from its own
// ("d0 = (d0 & 0xffffff00) | y", a byte moved into it in a loop): such
// reads alone keep no value of the register alive.
static bool feedsOnlyItself(Stmt *s, const Location *location)
{
    ExprNode *root = rootOf(s);
    return location->kind == LocRegister && root->op == OpAssign && root->left &&
           root->left->op == OpLoc && !(root->left->location->flags & LocInMemory) &&
           Location::equals(root->left->location, location) && !hasSideEffect(s->expr);
}

// Whether one of the statements listed under the key still reads the
// location, other than to give it a new value.
static bool readByAny(const ReaderList &readers, uint64_t key, const Location *location)
{
    auto from = std::lower_bound(readers.begin(), readers.end(), std::make_pair(key, (Stmt *)nullptr));
    for (auto at = from; at != readers.end() && at->first == key; ++at) {
        Stmt *s = at->second;
        if (s->kind == StmtExpr && rootOf(s) && readsLocation(rootOf(s), location) &&
            !feedsOnlyItself(s, location))
            return true;
    }
    return false;
}

// Whether an instruction kept as asm may read the register: the value
// given to it before stays (an asm statement the processor cannot describe
// reads nothing, as before asm statements were described).
bool DataFlowAnalyzer::readByAsm(int reg, std::vector<const Stmt *> &statements, bool &listed)
{
    if (!listed) {
        listed = true;
        for (int i = 0; i < proc->blocks.count(); i++)
            if (BasicBlock *b = proc->blocks.data()[i])
                for (int k = 0; k < b->statements.count(); k++)
                    if (Stmt *s = b->statements.data()[k])
                        if (s->kind == StmtAsm && s->expr && s->expr->root)
                            statements.push_back(s);
    }
    Processor *cpu = analysisProcessor(proc);
    for (const Stmt *s : statements)
        if (asmTouches(s, reg, cpu))
            return true;
    return false;
}

// Whether the temporary is read nowhere: it appears in the trees only as
// an assignment's target.
static bool unreadTemporary(const Location *location, const std::vector<int> &appearances,
                            const std::vector<int> &targets)
{
    int64_t t = location->kind == LocTemporary ? location->value : -1;
    return t >= 0 && t < (int64_t)appearances.size() && appearances[t] == targets[t];
}

// How a pass judged a location at its first assignment: the first one
// taken away as free marks the location's later ones for skipQuietPasses.
enum { Judged, FirstTaken };

bool DataFlowAnalyzer::removeDeadAssignments(int mode)
{
    // How often each temporary appears in the trees, and how often as an
    // assignment's target: a temporary with no other appearance is read
    // nowhere, which spares the search over every statement. The lists are
    // the thread's, kept from pass to pass.
    static thread_local std::vector<int> appearances, targets;
    // Registers only with unused-expression removal; temporaries are the
    // analysis's own and go whenever nothing reads them. Only the
    // assignments examined are listed, in the same walk of the statements.
    int collect = removeDead ? CollectRegistersAndTemps : CollectTemps;
    // Without registers among the targets, every key looked up is a
    // temporary's: the walk that counts them lists their readers too.
    static thread_local ReaderList readers;
    readers.clear();
    bool readersListed = false;
    countTemporaries(proc, appearances, targets, removeDead ? nullptr : &readers,
                     [&](Stmt *s, BasicBlock *b) { collectAssignment(assignmentPool, s, b, collect); });
    bool removed = false;
    static thread_local PtrMap<char> examined;
    examined.clear();
    std::vector<const Stmt *> asmStatements;
    bool asmListed = false;
    // The variables of the removed targets go in one walk at the end:
    // nothing in the pass looks at them.
    static thread_local std::vector<const Location *> forgotten;
    forgotten.clear();
    // Every assignment to a register is listed when flag values may go:
    // the flags' check below looks at those statements alone.
    static thread_local std::vector<Stmt *> assigned;
    assigned.clear();
    if (removeDead)
        for (Assignment *a = assignmentPool.firstInUse(); a; a = a->next())
            assigned.push_back(a->statement);
    // Whether every assignment taken away is a free one, and the later
    // assignments of the temporaries whose first one went, in list order.
    bool onlyFree = true;
    static thread_local std::vector<LaterAssignment> later;
    later.clear();
    int order = 0;
    for (Assignment *a = assignmentPool.firstInUse(); a; a = a->next(), order++) {
        if (char *verdict = examined.find(a->location)) {
            if (*verdict == FirstTaken)
                later.push_back({order, a->location, a->statement});
            continue;
        }
        examined.insert(a->location, Judged);
        bool unread = unreadTemporary(a->location, appearances, targets);
        // The pass only takes expressions away, so a register or temporary
        // is read now only by statements that read it at the pass's start:
        // those alone are searched, not every statement.
        bool used = false;
        if (!unread) {
            if (uint64_t key = readKey(a->location)) {
                if (!readersListed && !removeDead) {
                    std::sort(readers.begin(), readers.end());
                    readers.erase(std::unique(readers.begin(), readers.end()), readers.end());
                } else if (!readersListed) {
                    // Every key this or a later assignment may look up.
                    std::vector<uint64_t> wanted;
                    for (Assignment *b = a; b; b = b->next())
                        if (!unreadTemporary(b->location, appearances, targets))
                            if (uint64_t k = readKey(b->location))
                                wanted.push_back(k);
                    std::sort(wanted.begin(), wanted.end());
                    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
                    listReaders(proc, wanted, readers);
                }
                readersListed = true;
                used = readByAny(readers, key, a->location);
            } else {
                used = isLocationUsed(a->location);
            }
        }
        if (!used && a->location->kind == LocRegister)
            used = readByAsm(a->location->reg, asmStatements, asmListed);
        if (used)
            continue;
        Stmt *s = a->statement;
        ExprNode *root = rootOf(s);
        if (!root)
            continue;
        if (mode == 1 && root->op == OpAssign && root->right && root->right->op == OpCall) {
            s->expr->root = root->right;
        } else if (hasSideEffect(s->expr)) {
            continue;
        } else {
            s->expr = nullptr;
        }
        forgotten.push_back(a->location);
        removed = true;
        if (mode == 0 && s->expr == nullptr && isFreeAssignment(root))
            *examined.find(a->location) = FirstTaken;
        else
            onlyFree = false;
    }
    proc->forgetLocations(forgotten);
    assignmentPool.releaseAll();
    bool flagsRemoved = removeUnreadFlagValues(assigned);
    // A traced run shows every pass.
    onlyFree = onlyFree && mode == 0 && removed && !flagsRemoved && !isTracing();
    watchNextPass = onlyFree && !later.empty();
    if (onlyFree && quietPass && !later.empty()) {
        skipQuietPasses(later);
        watchNextPass = false;
    }
    return flagsRemoved || removed;
}

// What propagation reads and may rewrite: every node of the statements'
// trees, met once, with its children, operation, size, type and constant or
// location, and the facts of a callee that the binding of a call reads and
// writes. Propagation changes nothing exactly when the digest stays.
uint64_t DataFlowAnalyzer::propagationDigest() const
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint64_t x) { h = (h ^ x) * 0x100000001b3ull; };
    mix(proc->flags);
    mix((uint64_t)(uint32_t)proc->deallocOnReturn);
    static thread_local PtrMap<char> seen;
    static thread_local std::vector<const ExprNode *> stack;
    seen.clear();
    const BlockList &blocks = proc->blocks;
    for (int i = 0; i < blocks.count(); i++) {
        const BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            const Stmt *st = b->statements.data()[k];
            const ExprNode *root = rootOf(st);
            mix((uint64_t)(uintptr_t)st);
            mix((uint64_t)(uintptr_t)root);
            if (!root)
                continue;
            stack.assign(1, root);
            while (!stack.empty()) {
                const ExprNode *n = stack.back();
                stack.pop_back();
                if (!seen.insert(n, 1))
                    continue;
                mix((uint64_t)(uintptr_t)n);
                mix((uint64_t)(uintptr_t)n->left);
                mix((uint64_t)(uintptr_t)n->right);
                mix((uint64_t)(uint32_t)n->op << 32 | (uint16_t)n->size << 16 | n->flags);
                mix((uint64_t)(uintptr_t)n->type);
                mix((uint64_t)n->value);   // the constant, or the location or symbol pointer
                if (isLocationOp(n->op) && n->location) {
                    const Location *where = n->location;
                    mix((uint64_t)(uint32_t)where->kind << 32 | where->reg);
                    mix((uint64_t)where->value);
                } else if (n->op == OpSymbol && n->symbol) {
                    const Symbol *symbol = n->symbol;
                    if (symbol->kind == SymProc) {
                        const Proc *p = static_cast<const Proc *>(symbol);
                        mix(p->flags);
                        mix((uint64_t)(uint32_t)p->deallocOnReturn);
                        mix((uint64_t)(uintptr_t)p->prototype);
                    } else if (symbol->kind == SymFunction) {
                        const Function *f = static_cast<const Function *>(symbol);
                        mix((uint64_t)f->argBytes << 16 | f->flags);
                        mix((uint64_t)(uint32_t)f->location.kind);
                        mix(f->location.address.value());
                    }
                }
                if (n->left && n->left != n)
                    stack.push_back(n->left);
                if (n->right && n->right != n)
                    stack.push_back(n->right);
            }
        }
    }
    return h;
}

// A temporary that nothing reads may be assigned in many statements (one
// register's values, named alike by the uncoloring), and a pass takes only
// the first of them: a procedure with hundreds of them would run a pass
// for each. An assignment of a temporary whose value reads no register or
// temporary and calls nothing is free: it is part of no live set and no
// pending value another statement takes. A pass whose propagation changed
// nothing and which took only free assignments away leaves the next pass
// the same live sets and trees, so that pass's propagation changes nothing
// either and its removal takes the next assignment of each such temporary.
// Those passes are made here without their liveness and propagation, each
// forgetting its targets as the pass would, up to the first pass that
// would take away an assignment that is not free, or nothing.
bool DataFlowAnalyzer::isFreeAssignment(const ExprNode *root)
{
    return root->op == OpAssign && root->left && root->left->location &&
           root->left->location->kind == LocTemporary &&
           !someNodeOf(root->right, [](const ExprNode *n) { return isRegOrTempNode(n) || n->op == OpCall; });
}

void DataFlowAnalyzer::skipQuietPasses(std::vector<LaterAssignment> &later)
{
    // Each temporary's later assignments, in list order, with the next one
    // its pass would meet first.
    std::stable_sort(later.begin(), later.end(), [](const LaterAssignment &x, const LaterAssignment &y) {
        return std::less<const Location *>()(x.location, y.location);
    });
    std::vector<std::pair<size_t, size_t>> runs;   // [next, end) per temporary
    for (size_t k = 0; k < later.size();) {
        size_t end = k + 1;
        while (end < later.size() && later[end].location == later[k].location)
            end++;
        runs.emplace_back(k, end);
        k = end;
    }
    std::vector<size_t> taken;   // the runs whose next assignment the pass takes
    std::vector<const Location *> forgotten;
    for (;;) {
        taken.clear();
        for (size_t r = 0; r < runs.size(); r++) {
            auto &run = runs[r];
            if (run.first == run.second)
                continue;
            Stmt *s = later[run.first].statement;
            if (hasSideEffect(s->expr)) {
                run.first = run.second;   // kept, and the temporary's later ones with it
                continue;
            }
            if (!isFreeAssignment(rootOf(s)))
                return;
            taken.push_back(r);
        }
        if (taken.empty())
            return;
        std::sort(taken.begin(), taken.end(), [&](size_t x, size_t y) {
            return later[runs[x].first].order < later[runs[y].first].order;
        });
        forgotten.clear();
        for (size_t r : taken)
            forgotten.push_back(later[runs[r].first].location);
        for (size_t r : taken) {
            later[runs[r].first].statement->expr = nullptr;
            runs[r].first++;
        }
        proc->forgetLocations(forgotten);
    }
}

// The removal above keeps every value of a register that any statement
// reads. A flags register is written by most instructions and read by a
// few conditions, and where its name stays (a procedure that reads the
// flags its caller set) each comparison would be printed: an assignment to
// it that no statement after it reads goes. Propagation only moves a read
// later within the value's reach, so the live sets from before it still
// hold every read. The candidates are the statements that assigned a
// register when the pass began (the pass makes no new assignment), and
// each is judged alone, so their order does not matter.
bool DataFlowAnalyzer::removeUnreadFlagValues(const std::vector<Stmt *> &assigned)
{
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    if (!removeDead || !cpu)
        return false;
    bool removed = false;
    for (Stmt *s : assigned) {
        ExprNode *root = rootOf(s);
        Statement *e = s->expr;
        if (s->kind == StmtExpr && root && root->op == OpAssign && writesFlagRegister(root->left, cpu) &&
            e->liveOut && bitOf(root->left->location) < (int)e->liveOut->size &&
            !e->liveOut->test(bitOf(root->left->location)) && !hasSideEffect(e)) {
            s->expr = nullptr;
            removed = true;
        }
    }
    return removed;
}

void DataFlowAnalyzer::listUses(Location *location, PoolAllocator &pool)
{
    anyExprStatement(proc, [&](Stmt *s, BasicBlock *b) {
        collectLocationUses(rootOf(s), location, pool, s, b);
        return false;
    });
}
