// One IR statement (Statement): the expression tree that the micro-operations
// of one instruction become, its rewrites (simplification, constant folding,
// condition clean-up) and its data-flow sets; plus a constant evaluator and a
// small parser of C-like expression text.
#ifndef KIV_ENGINE_STATEMENT_H
#define KIV_ENGINE_STATEMENT_H

#include <cstdint>

#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "engine/BitSet.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"

// The location leaves of one tree the statement builder made, in the order a
// walk from the root, right subtree before left, meets them: assignments,
// operations, conditional jumps, pushes, pops and returns, most trees, have
// no other location node. `count` is -1 where the tree has another shape.
// `stays` where the builder could tell that simplify leaves the tree as it
// is, whichever of its leaves become dereferences.
struct TreeLeaves {
    ExprNode *root;
    ExprNode *leaves[3];
    int count;
    bool stays;
};

// The leaves of an instruction's first trees, in the trees' order: an
// instruction lifts to a handful, and the ones past the room are not noted.
// Also which trees are jumps, conditional jumps or calls: a bit per tree of
// the first 32, and `branchPast` where a later tree is one.
struct InstructionLeaves {
    enum { Room = 8 };
    TreeLeaves trees[Room];
    int count;
    uint32_t branchTrees;
    bool branchPast;
};

// Taken from the procedure's statement pool and never freed singly. The
// sets belong to the data-flow pools, not to the statement.
class Statement {
public:
    ExprNode *root;
    SparseBitSet *liveOut;
    SparseBitSet *defs;
    SparseBitSet *uses;
    PoolAllocator *nodePool;       // where new nodes come from
    PoolAllocator *locationPool;   // where new locations come from
    // The root the statement builder found simplify would leave as it is,
    // kept until the first simplify of the root: the idiom pass asks it of
    // every statement the front made. A root put in its place since is
    // simplified as any other.
    const ExprNode *stayingRoot = nullptr;

    // Inline: statement building makes one per tree of every instruction.
    void init(ExprNode *node, PoolAllocator *nodes, PoolAllocator *locations)
    {
        root = node;
        liveOut = defs = uses = nullptr;
        nodePool = nodes;
        locationPool = locations;
        stayingRoot = nullptr;
    }
    ~Statement();

    ExprNode *newConstant(int64_t value);

    // Makes the tree of one instruction: one tree per micro-operation, chained
    // into OpList cells in execution order when there are several. Given
    // `apart`, the trees are not chained: the root is the first and `apart`
    // gets the others in order, for a caller that makes a statement of each,
    // and `leaves`, where given, the leaves of the trees in order.
    void buildFromMicroOps(MicroOpList &list, PoolAllocator *nodePool,
                           PoolAllocator *locationPool, PtrArray<ExprNode> *apart = nullptr,
                           InstructionLeaves *leaves = nullptr);

    // Each returns the subtree's replacement; callers store it back.
    ExprNode *simplify(ExprNode *node);
    ExprNode *foldConstants(ExprNode *node);
    ExprNode *foldSelectIdiom(ExprNode *node);
    ExprNode *removeIdentities(ExprNode *node);
    ExprNode *foldKnownSelects(ExprNode *node);
    void simplifyRoot();
    void simplifyConditions();

    // Makes the analyzer current and gives the statement new uses and defs sets.
    void computeUsesDefs(DataFlowAnalyzer *analyzer);

    // The block number of a label statement, else -1.
    static int labelId(const Statement *statement);
    // Every distinct node of the tree once, children before parents.
    static void collectNodes(const Statement *statement, PtrArray<ExprNode> &nodes);

    // The tree as C text, with the sets when showLiveSets is on.
    void print(TStream &out) const;
};

// A relation of a flags comparison with 0, "(a compare b) rel 0", as the
// comparison its CompareKind (kept in the relation's value) reads: a rel b
// of signed values, of unsigned values (cast to the unsigned type of their
// width), or the sign of the difference, a - b rel 0. A relation of another
// value with 0 marked unsigned casts that value. The relation is rewritten
// in place and its kind reset, except an unsigned one's; any other node is
// returned as it is.
ExprNode *foldFlagsRelation(ExprNode *relation, PoolAllocator *pool);
// Of a 32-bit or (`either`) that an and with `c` (op OpAnd) or a left
// shift by `c` (op OpShl) reads, the part that alone gives the bits kept:
// ((x & 0xffffff00) | y) & 0xff reads only y. Null when both parts count.
ExprNode *keptPartOfOr(ExprNode *either, int op, uint64_t c);
// A 32-bit relation of two values whose sign bits were flipped, (x ^ 0x80000000)
// < (y ^ 0x80000000), is the unsigned relation of the values themselves:
// rewritten in place as (unsigned)x < y. Other nodes are left as they are.
void unbiasUnsignedRelation(ExprNode *relation, PoolAllocator *pool);

// Every location node naming the variable's first storage location becomes
// a symbol node of the variable.
void replaceLocationBySymbol(Proc *proc, Variable *variable, ExprNode *tree);

// Folds constant subtrees in place, unsigned 64-bit.
ExprNode *evaluateConstants(ExprNode *node);

// The parser's context: the last identifier or number read and the pool
// parsed nodes come from (the heap without one).
struct ExprParser {
    char name[256];
    PoolAllocator *pool;
};

// Parses C-like expression text ("1+2*3", "a<=b", "1,2;") into a tree; null
// on any failure, including text left over. The cursor ends where the parse
// stopped.
ExprNode *parseExpressionList(ExprParser &parser, const char *&cursor);

#endif
