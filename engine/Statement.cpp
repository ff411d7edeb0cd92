#include "engine/Statement.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/Project.h"
#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "engine/FileAnalyzer.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

Statement::~Statement() { liveOut = defs = uses = nullptr; }

ExprNode *Statement::newConstant(int64_t value)
{
    ExprNode *node = ExprNode::create(nodePool, OpConst);
    node->value = value;
    return node;
}

// ---------------------------------------------------------------------------
// Building from micro-operations

namespace {

// Whether simplify tells the two leaves apart, made of operands as they are
// and before a memory operand becomes a dereference: a register or constant
// leaf stays a leaf, and one dereference is never equal to a leaf. Two
// memory operands may come to compare alike, and are not told apart here.
__attribute__((always_inline)) inline bool leavesDiffer(const ExprNode *a, const ExprNode *b)
{
    const Location *x = a->location, *y = b->location;
    if (x->kind != y->kind)
        return true;
    bool xInMemory = x->flags & LocInMemory, yInMemory = y->flags & LocInMemory;
    if (xInMemory || yInMemory)
        return xInMemory != yInMemory;
    return !Location::equals(x, y);
}

// The operations that simplify rewrites where their two operands are equal.
__attribute__((always_inline)) inline bool foldsEqualOperands(int op)
{
    return op == OpAssign || op == OpSub || op == OpXor || op == OpAnd || op == OpOr;
}

// Whether simplify leaves the assignment of an operation on two leaves to a
// leaf as it is: the assignment's operands differ in their codes unless the
// operation is itself a location or a dereference.
__attribute__((always_inline)) inline bool operationStays(int op, const ExprNode *first, const ExprNode *second)
{
    return op != OpLoc && op != OpParamLoc && op != OpDeref && (!foldsEqualOperands(op) || leavesDiffer(first, second));
}

class TreeBuilder {
public:
    TreeBuilder(Statement &statement, const Address &address)
        : m_statement(statement), m_address(address)
    {
    }

    ExprNode *build(const MicroOp &mop);

    // build, with the assignment of one location to another (nearly half of
    // all operations) inline in the loop over an instruction's operations.
    __attribute__((always_inline)) ExprNode *buildInline(const MicroOp &mop)
    {
        if (mop.op != OpAssign || !mop.dest || !mop.src1 ||
            m_statement.nodePool == m_statement.locationPool)
            return build(mop);
        ExprNode *root = assignTree(mop);
        root->flags = mop.flagMask;
        root->size = (int16_t)mop.dest->size;
        return root;
    }

    // Where the leaves of the trees built are noted, if anywhere.
    TreeLeaves *noted = nullptr;

private:
    // A node from the statement's pool.
    ExprNode *node(int op) { return ExprNode::create(m_statement.nodePool, op); }

    // A location node over a copy of the operand, or over the operand itself.
    // Inline: nearly every operand of every lifted instruction takes one.
    __attribute__((always_inline)) ExprNode *locationNode(Location *operand, bool copy)
    {
        if (!operand)
            return nullptr;
        ExprNode *leaf = node(OpLoc);
        if (copy)
            operand = copyOf(*operand);
        leaf->location = operand;
        leaf->size = operand->size;
        return leaf;
    }

    Location *newLocation()
    {
        return m_statement.locationPool ? new (*m_statement.locationPool) Location
                                        : new Location;
    }

    // A new location equal to the operand, at `place` where one is given,
    // else from the pool. Most operands hold no text, and then their fields
    // are all there is to copy, inline.
    __attribute__((always_inline)) Location *copyOf(const Location &from, char *place = nullptr)
    {
        if (from.name.hasText())
            return copyWithText(from, place);
        if (place)
            return new (place) Location(from, Location::FieldsOnly());
        PoolAllocator *pool = m_statement.locationPool;
        return pool ? new (*pool) Location(from, Location::FieldsOnly())
                    : new Location(from, Location::FieldsOnly());
    }

    Location *copyWithText(const Location &from, char *place = nullptr)
    {
        Location *own = place ? new (place) Location : newLocation();
        own->assign(from);
        return own;
    }

    // The places of `count` objects of a pool taken in one run, which
    // checks the pool's room once; the places are those the objects would
    // get one by one. Null places where they must be taken one by one.
    struct Places {
        char *run = nullptr;
        size_t step = 0;

        Places(PoolAllocator *pool, size_t size, int count)
        {
            if (!pool)
                return;
            step = pool->objectSize();
            run = pool->allocRun(size, count);
        }
        char *operator[](int index) const { return run ? run + (size_t)index * step : nullptr; }
    };
    __attribute__((always_inline)) ExprNode *nodeAt(char *place, int op)
    {
        return place ? ExprNode::createAt(place, op) : node(op);
    }
    // locationNode(operand, true) with its node and its copy at the places
    // given, where they are not null.
    __attribute__((always_inline)) ExprNode *leafAt(char *nodePlace, char *locationPlace, Location *operand)
    {
        ExprNode *leaf = nodeAt(nodePlace, OpLoc);
        Location *copy = copyOf(*operand, locationPlace);
        leaf->location = copy;
        leaf->size = copy->size;
        return leaf;
    }

    // leafAt with both places there. The copy is made first, so that each
    // field of the node is written once.
    __attribute__((always_inline)) ExprNode *leafInRuns(char *nodePlace, char *locationPlace, Location *operand)
    {
        Location *copy = operand->name.hasText() ? copyWithText(*operand, locationPlace)
                                                 : new (locationPlace) Location(*operand, Location::FieldsOnly());
        ExprNode *leaf = new (nodePlace) ExprNode;
        leaf->left = leaf->right = nullptr;
        leaf->type = nullptr;
        leaf->location = copy;
        leaf->op = OpLoc;
        leaf->size = copy->size;
        leaf->flags = 0;
        return leaf;
    }

    // The trees of an assignment and of an operation on two operands with
    // every operand given: their nodes and copies are taken in runs, in the
    // order the nested calls of the general case take them (the operands
    // right to left, each tree's node after its children's). Where both
    // runs were had, as they mostly are, the places are not tested one by
    // one.
    __attribute__((always_inline)) ExprNode *assignTree(const MicroOp &mop)
    {
        Places nodes(m_statement.nodePool, sizeof(ExprNode), 3);
        Places copies(m_statement.locationPool, sizeof(Location), 2);
        if (nodes.run && copies.run) {
            char *n = nodes.run, *c = copies.run;
            size_t nodeStep = nodes.step, copyStep = copies.step;
            ExprNode *source = leafInRuns(n, c, mop.src1);
            ExprNode *dest = leafInRuns(n + nodeStep, c + copyStep, mop.dest);
            ExprNode *root = ExprNode::createAt(n + 2 * nodeStep, OpAssign);
            root->left = dest;
            root->right = source;
            if (noted)
                *noted = TreeLeaves{root, {source, dest, nullptr}, 2, leavesDiffer(dest, source)};
            return root;
        }
        ExprNode *source = leafAt(nodes[0], copies[0], mop.src1);
        ExprNode *dest = leafAt(nodes[1], copies[1], mop.dest);
        ExprNode *root = nodeAt(nodes[2], OpAssign);
        root->left = dest;
        root->right = source;
        if (noted)
            *noted = TreeLeaves{root, {source, dest, nullptr}, 2, leavesDiffer(dest, source)};
        return root;
    }
    __attribute__((always_inline)) ExprNode *operationTree(const MicroOp &mop)
    {
        Places nodes(m_statement.nodePool, sizeof(ExprNode), 5);
        Places copies(m_statement.locationPool, sizeof(Location), 3);
        if (nodes.run && copies.run) {
            char *n = nodes.run, *c = copies.run;
            size_t nodeStep = nodes.step, copyStep = copies.step;
            ExprNode *second = leafInRuns(n, c, mop.src2);
            ExprNode *first = leafInRuns(n + nodeStep, c + copyStep, mop.src1);
            ExprNode *operation = ExprNode::createAt(n + 2 * nodeStep, mop.op);
            operation->left = first;
            operation->right = second;
            ExprNode *dest = leafInRuns(n + 3 * nodeStep, c + 2 * copyStep, mop.dest);
            ExprNode *root = ExprNode::createAt(n + 4 * nodeStep, OpAssign);
            root->left = dest;
            root->right = operation;
            if (noted && mop.op != OpLoc && mop.op != OpParamLoc)
                *noted = TreeLeaves{root, {second, first, dest}, 3, operationStays(mop.op, first, second)};
            return root;
        }
        ExprNode *second = leafAt(nodes[0], copies[0], mop.src2);
        ExprNode *first = leafAt(nodes[1], copies[1], mop.src1);
        ExprNode *operation = nodeAt(nodes[2], mop.op);
        operation->left = first;
        operation->right = second;
        ExprNode *dest = leafAt(nodes[3], copies[2], mop.dest);
        ExprNode *root = nodeAt(nodes[4], OpAssign);
        root->left = dest;
        root->right = operation;
        // An operation node that is itself a location would be met too.
        if (noted && mop.op != OpLoc && mop.op != OpParamLoc)
            *noted = TreeLeaves{root, {second, first, dest}, 3, operationStays(mop.op, first, second)};
        return root;
    }

    // Notes the tree's location leaves, those given that are there, in the
    // order of the walk from the root (right subtree before left).
    void note(ExprNode *root, ExprNode *first, ExprNode *second, ExprNode *third)
    {
        if (!noted)
            return;
        int count = 0;
        for (ExprNode *leaf : {first, second, third})
            if (leaf)
                noted->leaves[count++] = leaf;
        noted->root = root;
        noted->count = count;
    }

    ExprNode *node2(int op, ExprNode *left, ExprNode *right)
    {
        ExprNode *n = node(op);
        n->left = left;
        n->right = right;
        return n;
    }

    // The file's symbols, looked up on first use: most statements need none.
    SymbolTable *symbols()
    {
        if (!m_symbolsKnown) {
            BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
            m_symbols = file ? &file->symbols : nullptr;
            m_symbolsKnown = true;
        }
        return m_symbols;
    }

    IndirectJump *jumpRecord()
    {
        if (!symbols())
            return nullptr;
        AddrLocation *entry = m_symbols->indirectJumps.find(m_address);
        return entry ? static_cast<IndirectJump *>(entry->value) : nullptr;
    }

    ExprNode *gotoTree(const MicroOp &mop);
    ExprNode *callTree(const MicroOp &mop);
    void resolveNamedCallee(Location *operand);
    void resolveCallThroughMemory(ExprNode *callee, Location *operand);

    Statement &m_statement;
    Address m_address;
    SymbolTable *m_symbols = nullptr;
    bool m_symbolsKnown = false;
};

// The operations whose 64-bit width the types must keep. A division's
// operands are as wide as the dividend, which 32-bit lifts widen to 64 bits
// (edx:eax) whatever the values' types.
static bool keepsWidth(int op)
{
    return op != OpCompare && op != OpDiv && op != OpMod;
}

ExprNode *TreeBuilder::build(const MicroOp &mop)
{
    ExprNode *root = nullptr;
    int sizeOfDest = mop.dest ? mop.dest->size : 0;
    bool takesDestSize = true;
    switch (mop.op) {
    case OpAssign:
        if (mop.dest && mop.src1 && m_statement.nodePool != m_statement.locationPool)
            root = assignTree(mop);
        else
            root = node2(OpAssign, locationNode(mop.dest, true), locationNode(mop.src1, true));
        break;
    case OpIfGoto: {
        // dest holds the relation code, src2 the value tested against 0.
        int relation = mop.dest ? (int)mop.dest->value : OpNe;
        ExprNode *constant = m_statement.newConstant(0);
        root = node(OpIfGoto);
        root->right = node2(relation, locationNode(mop.src2, true), constant);
        root->right->value = mop.compare;
        root->target = locationNode(mop.src1, true);
        takesDestSize = false;
        // The target is no child: the tested value is the one leaf.
        if (relation != OpLoc && relation != OpParamLoc)
            note(root, root->right->left, nullptr, nullptr);
        break;
    }
    case OpGoto:
        root = gotoTree(mop);
        break;
    case OpCall:
        root = callTree(mop);
        break;
    case OpReturn:
        root = node(OpReturn);
        if (mop.dest)
            root->right = m_statement.newConstant(mop.dest->value);
        takesDestSize = false;
        note(root, nullptr, nullptr, nullptr);
        break;
    case OpSelect: {
        ExprNode *condition = node(mop.condition);
        condition->value = mop.compare;
        ExprNode *values =
            node2(OpSelect, locationNode(mop.src1, true), locationNode(mop.src2, true));
        root = node2(OpAssign, locationNode(mop.dest, true),
                     node2(OpSelect, condition, values));
        return root;   // size and flags stay 0
    }
    case OpPush:
    case OpPop:
        root = node2(mop.op, locationNode(mop.dest, false), nullptr);
        note(root, root->left, nullptr, nullptr);
        break;
    case OpConst:
        root = m_statement.newConstant(mop.dest ? mop.dest->value : 0);
        root->size = (int16_t)sizeOfDest;
        return root;
    case OpAsm:
        root = node(OpAsm);
        if (mop.dest && mop.src1) {
            root->left = locationNode(mop.dest, true);
            root->right = locationNode(mop.src1, true);
        } else {
            root->value = (int64_t)m_address.value();
        }
        break;
    default:
        if (mop.dest && mop.src1 && mop.src2 && m_statement.nodePool != m_statement.locationPool)
            root = operationTree(mop);
        else {
            root = node2(OpAssign, locationNode(mop.dest, true),
                         node2(mop.op, locationNode(mop.src1, true), locationNode(mop.src2, true)));
            if (mop.op != OpLoc && mop.op != OpParamLoc)
                note(root, root->right->right, root->right->left, root->left);
        }
        if (isRelationOp(mop.op))
            root->right->value = mop.compare;
        else if (mop.size == 8 && keepsWidth(mop.op))
            root->right->size = 8;   // a 64-bit operation keeps its width in C
        // The width the machine compares or shifts at, which C must keep
        // where the operands it reads are wider.
        // (the lifters' operation size may be the mnemonic's default; the
        // operands' own width is taken where they have one).
        if (mop.op == OpCompare && mop.src1 && mop.src1->size)
            root->right->size = mop.src1->size;
        else if (mop.op == OpShr || mop.op == OpAsr)
            root->right->size = (int16_t)(mop.dest && mop.dest->size > mop.size ? mop.dest->size
                                                                                 : mop.size);
        break;
    }
    root->flags = mop.flagMask;
    if (takesDestSize)
        root->size = (int16_t)sizeOfDest;
    return root;
}

ExprNode *TreeBuilder::gotoTree(const MicroOp &mop)
{
    ExprNode *root = node2(OpGoto, locationNode(mop.dest, false), nullptr);
    // A jump through a register reads its table in the instructions before.
    if (!mop.dest ||
        (!(mop.dest->flags & LocInMemory) && (mop.dest->kind == LocConstant || mop.dest->kind == LocAddress)))
        return root;
    IndirectJump *jump = jumpRecord();
    if (!jump)
        return root;
    ExprNode *previous = root;
    for (int i = 0; i < jump->targets.count(); i++) {
        Location *where = newLocation();
        where->initAt(LocAddress, jump->targets.at(i));
        ExprNode *target = node(OpLoc);
        target->location = where;
        previous->right = target;
        previous = target;
    }
    return root;
}

ExprNode *TreeBuilder::callTree(const MicroOp &mop)
{
    Location *operand = mop.dest;
    ExprNode *root = node(OpCall);
    if (!operand)
        return root;
    resolveNamedCallee(operand);
    ExprNode *callee = locationNode(operand, false);
    root->left = callee;
    if (operand->flags & LocInMemory)
        resolveCallThroughMemory(callee, operand);
    return root;
}

// Whether an indirect function's label is filed at the address: a
// procedure or function there is its resolver too.
static bool atIndirectFunction(SymbolTable &symbols, const Address &address)
{
    for (AddrLocation *e = symbols.labelAt(address); e; e = e->chain) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        if (symbol && symbol->kind == SymLabel && (static_cast<Label *>(symbol)->flags & LabelIndirectFunction))
            return true;
    }
    return false;
}

// "memset" and "memcpy" named by the lifter become the address of the
// file's code symbol of that name. An indirect function's symbol is not
// one: its address is the resolver's, which takes none of these arguments,
// so the call then stays named and takes the declared prototype.
void TreeBuilder::resolveNamedCallee(Location *operand)
{
    if (operand->kind != LocExpression ||
        (!operand->name.equals("memset") && !operand->name.equals("memcpy")) || !symbols())
        return;
    SymbolList found;
    m_symbols->findSymbols(operand->name.c_str(), found);
    for (int i = 0; i < found.count(); i++) {
        Symbol *symbol = found.at(i);
        if (symbol->kind != SymLabel && symbol->kind != SymFunction && symbol->kind != SymProc)
            continue;
        Address at = symbol->location.address;
        if (atIndirectFunction(*m_symbols, at))
            continue;
        operand->initAt(LocAddress, at);
        return;
    }
}

namespace {

int symbolRank(int kind)
{
    switch (kind) {
    case SymProc: return 4;
    case SymVariable: return 3;
    case SymFunction: return 2;
    case SymLabel: return 1;
    default: return 0;
    }
}

} // namespace

// A call through a memory slot whose destinations the indirect-jump table
// knows: the callee becomes the symbol filed at the slot, an imported
// function behind an "__imp__" slot, or else the first destination.
void TreeBuilder::resolveCallThroughMemory(ExprNode *callee, Location *operand)
{
    IndirectJump *jump = jumpRecord();
    if (!jump || jump->targets.count() == 0)
        return;
    Location *destination = newLocation();
    destination->initAt(LocAddress, jump->targets.at(0));
    // An import slot's name belongs to the slot, which is the record's table
    // address; a record without one falls back to the call's own address.
    Address slot = jump->table.value() ? jump->table : m_address;
    AddrLocation *entry = m_symbols->labelAt(slot);
    if (!entry) {
        callee->location = destination;
        return;
    }
    Symbol *chosen = nullptr;
    bool chainHasVariable = false;
    for (AddrLocation *link = entry; link; link = link->chain) {
        Symbol *symbol = static_cast<Symbol *>(link->value);
        if (!symbol)
            continue;
        if (symbol->kind == SymVariable)
            chainHasVariable = true;
        if (symbolRank(symbol->kind) > (chosen ? symbolRank(chosen->kind) : 0))
            chosen = symbol;
    }
    if (!chosen) {
        callee->location = destination;
        return;
    }
    Symbol *result = chosen;
    if (chosen->kind == SymVariable || (chosen->kind == SymProc && chainHasVariable)) {
        Variable *variable = m_symbols->findVariableAt(slot);
        const char *name = variable ? variable->nameText() : "";
        if (std::strncmp(name, "__imp__", 7) == 0) {
            Symbol *import = nullptr;
            SymbolList found;
            m_symbols->findCodeSymbols(name + 7, found);
            for (int i = 0; i < found.count() && !import; i++)
                if (found.at(i)->kind == SymFunction)
                    import = found.at(i);
            Project *project = currentAnalyzer ? currentAnalyzer->project : nullptr;
            if (!import && project)
                import = project->findLibrarySymbol(String(name + 7));
            if (import)
                result = import;
        }
    }
    callee->op = OpSymbol;
    callee->symbol = result;
}

} // namespace

void Statement::buildFromMicroOps(MicroOpList &list, PoolAllocator *nodes,
                                  PoolAllocator *locations, PtrArray<ExprNode> *apart,
                                  InstructionLeaves *leaves)
{
    init(nullptr, nodes, locations);
    TreeBuilder builder(*this, list.address);
    if (apart) {
        apart->clear();
        int noted = 0, trees = 0;
        uint32_t branchTrees = 0;
        bool branchPast = false;
        for (int i = 0; i < list.count(); i++) {
            MicroOp *mop = list.at(i);
            if (!mop)
                continue;
            TreeLeaves *place = nullptr;
            if (leaves && noted < InstructionLeaves::Room) {
                place = &leaves->trees[noted++];
                place->count = -1;
                place->stays = false;
            }
            builder.noted = place;
            ExprNode *tree = builder.buildInline(*mop);
            // The three codes follow one another.
            static_assert(OpGoto == OpIfGoto + 1 && OpCall == OpIfGoto + 2, "branch codes");
            if ((unsigned)(tree->op - OpIfGoto) <= (unsigned)(OpCall - OpIfGoto)) {
                if (trees < 32)
                    branchTrees |= 1u << trees;
                else
                    branchPast = true;
            }
            trees++;
            if (root)
                apart->append(tree);
            else
                root = tree;
        }
        if (leaves) {
            leaves->count = noted;
            leaves->branchTrees = branchTrees;
            leaves->branchPast = branchPast;
        }
        return;
    }
    if (leaves) {
        leaves->count = 0;
        leaves->branchTrees = 0;
        leaves->branchPast = false;
    }
    // An instruction lifts to a few operations: their trees stay on the
    // stack, and only a longer list pays for an array.
    enum { LocalTrees = 32 };
    ExprNode *local[LocalTrees];
    PtrArray<ExprNode> more;
    int count = 0;
    for (int i = 0; i < list.count(); i++) {
        MicroOp *mop = list.at(i);
        if (!mop)
            continue;
        ExprNode *tree = builder.build(*mop);
        if (count < LocalTrees) {
            local[count++] = tree;
        } else {
            more.append(tree);
            count = LocalTrees + more.count();
        }
    }
    if (count == 0)
        return;
    auto treeAt = [&](int i) { return i < LocalTrees ? local[i] : more.data()[i - LocalTrees]; };
    ExprNode *chain = treeAt(count - 1);
    for (int i = count - 2; i >= 0; i--) {
        ExprNode *cell = ExprNode::create(nodePool, OpList);
        cell->left = treeAt(i);
        cell->right = chain;
        chain = cell;
    }
    root = chain;
}

// ---------------------------------------------------------------------------
// Rewrites

namespace {

// ExprNode::equals of the two operands, which differ in their operation
// codes for most nodes asked: those are told apart without the call. Most
// of the others are two location leaves, every move of a register or a
// constant, which equals would compare by their locations alone: those go
// to the inline Location::equals.
inline bool sameOperands(const ExprNode *node)
{
    const ExprNode *a = node->left, *b = node->right;
    if (!a || !b || a->op != b->op)
        return false;
    if (a->op == OpLoc && a->hasNoChildren())
        return Location::equals(a->location, b->location);
    return ExprNode::equals(a, b);
}

// Whether simplify would leave the node's children as they are: each is
// missing, the node itself or a leaf.
inline bool childrenStay(const ExprNode *node)
{
    return (!node->left || node->left == node || node->left->hasNoChildren()) &&
           (!node->right || node->right == node || node->right->hasNoChildren());
}

// simplify's rewrite of the node itself, its children done. Inline in
// simplify, which asks it of every statement's root.
__attribute__((always_inline)) inline ExprNode *simplifyNode(Statement &statement, ExprNode *node)
{
    switch (node->op) {
    case OpAssign:
    case OpSub:
    case OpXor:
        // A self-assignment becomes 0, which the idiom pass removes.
        if (sameOperands(node))
            return statement.newConstant(0);
        break;
    case OpAnd:
    case OpOr:
        if (sameOperands(node)) {
            node->op = OpCompare;
            node->right = statement.newConstant(0);
        }
        break;
    default:
        break;
    }
    return node;
}

} // namespace

ExprNode *Statement::simplify(ExprNode *node)
{
    if (!node)
        return nullptr;
    if (stayingRoot && node == root) {
        bool stays = node == stayingRoot;
        stayingRoot = nullptr;
        if (stays)
            return node;
    }
    // Most children are leaves (registers, constants), which come back as
    // they are: they take no call of their own. Most of the others have
    // only leaves below them, and are rewritten here without the call.
    if (node->left && node->left != node && !node->left->hasNoChildren())
        node->left = childrenStay(node->left) ? simplifyNode(*this, node->left) : simplify(node->left);
    if (node->right && node->right != node && !node->right->hasNoChildren())
        node->right = childrenStay(node->right) ? simplifyNode(*this, node->right) : simplify(node->right);
    return simplifyNode(*this, node);
}

void Statement::simplifyRoot() { root = simplify(root); }

namespace {

// The quotient or remainder as signed 64-bit division; false for a zero
// divisor and for the one quotient that does not fit (it traps).
bool signedDivide(int op, int64_t a, int64_t b, int64_t &result)
{
    if (b == 0 || (a == INT64_MIN && b == -1))
        return false;
    result = op == OpDiv ? a / b : a % b;
    return true;
}

bool combine(int op, uint64_t a, uint64_t b, uint64_t &result)
{
    switch (op) {
    case OpAdd: result = a + b; return true;
    case OpSub: result = a - b; return true;
    case OpMul: result = a * b; return true;
    case OpAnd: result = a & b; return true;
    case OpOr: result = a | b; return true;
    case OpXor: result = a ^ b; return true;
    default: return false;
    }
}

// The address a named constant stands for: the entry of a procedure or
// function, or a global whose address is taken ((T*)&x); false for other
// nodes and for a library's function, whose entry lies in another image.
bool namedAddress(const ExprNode *node, uint64_t &address)
{
    // A few casts at most; a damaged graph may loop.
    for (int casts = 0; node && node->op == OpCast && node->left != node && casts < 8; casts++)
        node = node->left;
    bool taken = node && node->op == OpAddrOf && node->left != node;
    if (taken)
        node = node->left;
    if (!node || node->op != OpSymbol || !node->symbol)
        return false;
    Symbol *s = node->symbol;
    if (taken ? (s->kind != SymVariable && s->kind != SymLabel) || s->location.kind != LocAddress
              : s->kind != SymProc && s->kind != SymFunction)
        return false;
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    if (file && s->kind == SymFunction && file->symbols.findFunctionStartingAt(s->location.address) != s)
        return false;
    address = s->location.address.value();
    return true;
}

// Whether a named address and a constant are the two halves a processor
// builds an address from: a high part with its low bits clear, then a low
// part of at most 16 bits or-ed in or added, signed where added (sethi and
// or, lui and ori or addiu, lis and addi). Anything else, such as the
// Thumb bit or-ed into a function's address, keeps its name.
bool highAndLowHalves(int op, uint64_t high, uint64_t low)
{
    int64_t offset = (int64_t)low;
    int64_t lowest = op == OpAdd ? -0x8000 : 0;
    return (op == OpAdd || op == OpOr) && (high & 0x3ff) == 0 && offset >= lowest && offset < 0x10000;
}

} // namespace

ExprNode *keptPartOfOr(ExprNode *either, int op, uint64_t c)
{
    if (!either || either->op != OpOr || either->size > 4 || !either->left || !either->right)
        return nullptr;
    uint32_t kept = op == OpAnd ? (uint32_t)c : c < 32 ? 0xffffffffu >> c : 0;
    for (ExprNode *part : {either->left, either->right}) {
        if (part->op != OpAnd || !isConstNode(part->right) || part == either)
            continue;
        if (((uint32_t)constValue(part->right) & kept) == 0)
            return part == either->left ? either->right : either->left;
    }
    return nullptr;
}

namespace {

// The bits of a 32-bit result that an and with `mask`, or a left shift by
// `shift`, keeps: a part of an or that only fills other bits is dropped,
// as ((x & 0xffffff00) | y) & 0xff is y & 0xff. Wider values are left.
void dropUnkeptPart(ExprNode *node, uint64_t c)
{
    if (ExprNode *part = keptPartOfOr(node->left, node->op, c))
        node->left = part;
}

} // namespace

ExprNode *Statement::foldConstants(ExprNode *node)
{
    if (!node)
        return nullptr;
    if (node->left != node)
        node->left = foldConstants(node->left);
    if (node->right != node)
        node->right = foldConstants(node->right);
    ExprNode *left = node->left;
    if (!left || !isConstNode(node->right))
        return node;
    uint64_t c = (uint64_t)constValue(node->right);
    if (node->op == OpAnd || node->op == OpShl) {
        dropUnkeptPart(node, c);
        left = node->left;
    }
    if (node->op == OpAdd && left->op == OpSymbol && left->symbol)
        return newConstant((int64_t)(left->symbol->location.address.value() + c));
    // A high half that happened to be some symbol's address was named as
    // that symbol before the low half reached it: the whole address is a
    // number again, named as a whole after folding.
    uint64_t high;
    if (namedAddress(left, high) && highAndLowHalves(node->op, high, c))
        return newConstant((int64_t)(node->op == OpOr ? high | c : high + c));
    if (isConstNode(left)) {
        uint64_t a = (uint64_t)constValue(left);
        uint64_t result;
        if (combine(node->op, a, c, result))
            return newConstant((int64_t)result);
        int64_t quotient;
        if ((node->op == OpDiv || node->op == OpMod) &&
            signedDivide(node->op, (int64_t)a, (int64_t)c, quotient))
            return newConstant(quotient);
        return node;
    }
    // (x op c1) op c2 becomes x op (c1 combined with c2).
    if (left->op == node->op && left->left && left != node && isConstNode(left->right)) {
        uint64_t inner = (uint64_t)constValue(left->right);
        uint64_t result;
        int how = node->op == OpSub ? OpAdd : node->op;
        if (node->op == OpMul || !combine(how, inner, c, result))
            return node;
        node->right = newConstant((int64_t)result);
        node->left = left->left;
    }
    return node;
}

namespace {

// A zero that is still a constant location counts as well.
bool isZeroConstant(const ExprNode *node) { return isConstNode(node) && constValue(node) == 0; }

} // namespace

ExprNode *Statement::foldSelectIdiom(ExprNode *node)
{
    if (!node)
        return nullptr;
    if (node->left != node)
        node->left = foldSelectIdiom(node->left);
    if (node->right != node)
        node->right = foldSelectIdiom(node->right);
    // (X * (c != 0)) | (Y * (c == 0)) is c != 0 ? X : Y.
    ExprNode *a = node->left;
    ExprNode *b = node->right;
    if (node->op != OpOr || !a || !b || a->op != OpMul || b->op != OpMul)
        return node;
    ExprNode *ne = a->right;
    ExprNode *eq = b->right;
    if (!ne || !eq || ne->op != OpNe || eq->op != OpEq || !isZeroConstant(ne->right) ||
        !isZeroConstant(eq->right) || !ne->left || !ExprNode::equals(ne->left, eq->left))
        return node;
    ExprNode *values = ExprNode::create(nodePool, OpSelect);
    values->left = a->left;
    values->right = b->left;
    node->op = OpSelect;
    node->left = ne;
    node->right = values;
    return node;
}

namespace {

Type *integerTypeOfSize(int size, bool isUnsigned)
{
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    return file ? file->symbols.findType(integerTypeName(size, isUnsigned)) : nullptr;
}

// Whether C may read more bits of the operand than the comparison's width:
// on a processor whose registers are wider (x86-64 compares the 32-bit
// halves of its 64-bit registers), a register, a temporary copied from one
// or an expression over them is register-wide until type analysis knows
// better. A relation holds 0 or 1, a cast its own width.
bool wideOnProcessor(const ExprNode *operand, int width)
{
    if (isConstNode(operand) || isRelationOp(operand->op) || operand->op == OpLogicalAnd ||
        operand->op == OpLogicalOr || operand->op == OpLogicalNot ||
        (operand->op == OpCast && operand->size && operand->size <= width))
        return false;
    // A read of memory has the width of its access.
    const Location *l = isLocationOp(operand->op) ? operand->location : nullptr;
    if (l && l->kind == LocConstant)
        return false;
    bool memory = operand->op == OpDeref || (l && ((l->flags & LocInMemory) || (l->kind != LocRegister &&
                                                                                     l->kind != LocTemporary)));
    if (memory && operand->size && operand->size <= width)
        return false;
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    Processor *cpu = file ? file->processor() : nullptr;
    return cpu && cpu->pointerSize > width;
}

// Whether an equality of a register-wide operand differs from that of its
// low bits: a sum or product may carry past them, and a constant with the
// sign bit of the width set (-1 against "cmp edi, -1") is not what a
// zero-extended value holds.
bool equalityReadsHighBits(const ExprNode *operand, const ExprNode *other, int width)
{
    switch (operand->op) {
    case OpAdd: case OpSub: case OpMul: case OpAsl: case OpShl:
        return true;
    default:
        break;
    }
    return isLocationOp(operand->op) && other && isConstNode(other) && width < 8 &&
           ((uint64_t)constValue(other) >> (8 * width - 1) & 1);
}

// Whether the operand may hold more than the comparison's width of bits. A
// node of unknown width is judged by its storage; below int width, where C
// compares promoted values, an expression of unknown width (a mask, a byte
// register read through its wider register) is taken as wider.
bool widerThanCompare(const ExprNode *operand, const ExprNode *other, int width, int relation)
{
    // A narrow register ("test ax, ax") read through the variable of its
    // whole register: C reads the variable, bits above the width as well.
    const Location *l = isLocationOp(operand->op) ? operand->location : nullptr;
    if (width < 4 && l && !(l->flags & LocInMemory) && l->size > width)
        return true;
    if (operand->size && width < 4)
        return operand->size > width;
    // An order also reads the bits above the width as the sign.
    bool equality = relation == OpEq || relation == OpNe;
    if (width >= 4)
        return operand->size > width || (wideOnProcessor(operand, width) &&
                                         (!equality || equalityReadsHighBits(operand, other, width)));
    if (isConstNode(operand))
        return false;
    // A mask that keeps only bits of the width fits it for an equality; an
    // order also needs the sign bit clear (a flag test, a character test).
    int64_t bound = (int64_t)1 << (8 * width - (equality ? 0 : 1));
    for (const ExprNode *side : {operand->left, operand->right})
        if (operand->op == OpAnd && isConstNode(side) && constValue(side) >= 0 && constValue(side) < bound)
            return false;
    if (isLocationOp(operand->op) && operand->location && operand->location->size)
        return operand->location->size > width;
    return true;
}

ExprNode *integerCast(PoolAllocator *pool, ExprNode *value, Type *type)
{
    ExprNode *cast = ExprNode::create(pool, OpCast);
    cast->type = type;
    cast->size = (int16_t)type->size;
    cast->left = value;
    return cast;
}

} // namespace

ExprNode *foldFlagsRelation(ExprNode *relation, PoolAllocator *pool)
{
    if (!relation || !isRelationOp(relation->op) || !relation->left || !isConstNode(relation->right) ||
        constValue(relation->right) != 0)
        return relation;
    ExprNode *left = relation->left;
    bool compared = left->op == OpCompare && left->left && left->right;
    ExprNode *a = compared ? left->left : left;
    ExprNode *b = compared ? left->right : relation->right;
    // The comparison's own width: wider operands (a byte register read
    // through the value of its 32-bit register) are cut to it.
    int width = compared && left->size ? left->size : a->size ? a->size : 4;
    if (relation->value != CompareUnsigned && width < 8) {
        Type *type = integerTypeOfSize(width, false);
        bool castA = type && widerThanCompare(a, b, width, relation->op);
        bool castB = type && widerThanCompare(b, a, width, relation->op);
        // Both sides of an equality compare at the width once one does.
        if (width >= 4 && castA != castB) {
            castA = castA || (isLocationOp(a->op) && wideOnProcessor(a, width));
            castB = castB || (isLocationOp(b->op) && wideOnProcessor(b, width));
        }
        if (castA)
            a = integerCast(pool, a, type);
        if (castB)
            b = integerCast(pool, b, type);
    }
    switch (relation->value) {
    case CompareSign:
        // The sign of the difference: a - b rel 0, or a rel 0 against 0.
        if (compared && !(isConstNode(b) && constValue(b) == 0)) {
            // The comparison may be shared with other conditions.
            ExprNode *difference = ExprNode::create(pool, OpSub);
            difference->left = a;
            difference->right = b;
            a = difference;
            // The sign of a difference wider than the comparison is that
            // of its low bits: the difference is cast, not its operands.
            Type *type = integerTypeOfSize(width, false);
            if (type && width >= 4 && wideOnProcessor(difference, width)) {
                difference->left = left->left;
                difference->right = left->right;
                a = integerCast(pool, difference, type);
            }
        }
        relation->left = a;
        break;
    case CompareUnsigned: {
        // 0 below x (the carry "neg x" leaves) is x != 0.
        if (relation->op == OpLt && compared && isConstNode(a) && constValue(a) == 0) {
            ExprNode *zero = ExprNode::create(pool, OpConst);
            zero->value = 0;
            zero->size = b->size;
            relation->op = OpNe;
            relation->left = b;
            relation->right = zero;
            break;
        }
        // Nothing is below 0 unsigned, so x < 0 is false and x >= 0 true
        // (the carry an add leaves is not in its flags, which compare the
        // sum with 0); x <= 0 is x == 0, x > 0 is x != 0.
        if (isConstNode(b) && constValue(b) == 0) {
            if (relation->op == OpLt || relation->op == OpGe) {
                relation->value = relation->op == OpGe ? 1 : 0;
                relation->op = OpConst;
                relation->left = relation->right = nullptr;
                return relation;
            }
            relation->op = relation->op == OpLe ? OpEq : OpNe;
            relation->left = a;
            relation->right = b;
            break;
        }
        Type *type = integerTypeOfSize(width, true);
        if (!type)
            return relation;
        relation->left = a->op == OpCast && a->type == type ? a : integerCast(pool, a, type);
        // A non-negative constant compares as unsigned against an unsigned
        // operand of int width or more; anything else is cast as well.
        bool plain = isConstNode(b) && constValue(b) >= 0 && width >= 4;
        relation->right = plain ? b : integerCast(pool, b, type);
        // The mark stays: type analysis may drop a cast it finds redundant,
        // and the casts are checked again once types are known.
        return relation;
    }
    default:
        if (!compared && a == relation->left)
            return relation;
        relation->left = a;
        relation->right = b;
        break;
    }
    relation->value = CompareSigned;
    return relation;
}

namespace {

// x when the node is x ^ 0x80000000 at 32 bits or less, else null.
ExprNode *signFlipped(ExprNode *node)
{
    return node && node->op == OpXor && node->left && node->size <= 4 && isConstNode(node->right) &&
                   (uint32_t)constValue(node->right) == 0x80000000u
               ? node->left
               : nullptr;
}

} // namespace

void unbiasUnsignedRelation(ExprNode *relation, PoolAllocator *pool)
{
    if (!relation || !isRelationOp(relation->op) || relation->op == OpCompare)
        return;
    ExprNode *a = signFlipped(relation->left);
    if (!a)
        return;
    ExprNode *b = signFlipped(relation->right);
    if (!b && isConstNode(relation->right)) {
        b = ExprNode::create(pool, OpConst);
        b->value = (int64_t)((uint32_t)constValue(relation->right) ^ 0x80000000u);
        b->size = 4;
    }
    Type *type = integerTypeOfSize(4, true);
    if (!b || !type)
        return;
    relation->left = a->op == OpCast && a->type == type ? a : integerCast(pool, a, type);
    relation->right = isConstNode(b) && constValue(b) >= 0 && constValue(b) <= INT32_MAX ? b
                                                                                    : integerCast(pool, b, type);
    relation->value = CompareUnsigned;
}

// A byte or word sign extension written as arithmetic, ((x & mask) ^ sign) -
// sign, as the cast C reads the same way: (signed char)x or (short)x. A
// 32-bit value extended to 64 bits keeps its arithmetic, which holds the
// 64-bit width that a cast pair loses once types drop the inner cast.
static ExprNode *signExtensionCast(ExprNode *node, PoolAllocator *pool)
{
    if (node->op != OpSub || !isConstNode(node->right))
        return nullptr;
    ExprNode *flip = node->left;
    if (!flip || flip->op != OpXor || !isConstNode(flip->right) || !flip->left)
        return nullptr;
    ExprNode *low = flip->left;
    if (low->op != OpAnd || !isConstNode(low->right) || !low->left)
        return nullptr;
    uint64_t sign = (uint64_t)constValue(node->right);
    if ((uint64_t)constValue(flip->right) != sign || (uint64_t)constValue(low->right) != sign * 2 - 1)
        return nullptr;
    int width = sign == 0x80 ? 1 : sign == 0x8000 ? 2 : 0;
    Type *type = width ? integerTypeOfSize(width, false) : nullptr;
    return type ? integerCast(pool, low->left, type) : nullptr;
}

ExprNode *Statement::removeIdentities(ExprNode *node)
{
    if (!node)
        return nullptr;
    node = foldFlagsRelation(node, nodePool);
    if (node->left != node)
        node->left = removeIdentities(node->left);
    if (node->right != node)
        node->right = removeIdentities(node->right);
    // 0 | x and 0 + x: the register cleared before a part of it is loaded
    // ("xor eax, eax; mov al, [ecx]").
    if ((node->op == OpOr || node->op == OpAdd) && node->right && isConstNode(node->left) &&
        constValue(node->left) == 0)
        return node->right;
    if (!node->left || !isConstNode(node->right))
        return node;
    int64_t c = constValue(node->right);
    if (ExprNode *cast = signExtensionCast(node, nodePool))
        return cast;
    switch (node->op) {
    case OpAdd:
    case OpSub:
    case OpOr:
    case OpCompare:
        return c == 0 ? node->left : node;
    case OpMul:
    case OpDiv:
        return c == 1 ? node->left : node;
    case OpEq:
    case OpNe: {
        if (c != 0)
            return node;
        ExprNode *left = node->left;
        // (a - b) == 0 reads a == b.
        if (left->op == OpCompare) {
            node->left = left->left;
            node->right = left->right;
            return node;
        }
        if (node->op == OpNe && isRelationOp(left->op))
            return left;
        // A relation equal to 0 is the negated relation; the copy leaves a
        // subtree other uses share as it is.
        if (isRelationOp(left->op)) {
            ExprNode *negated = ExprNode::create(nodePool, left->op);
            *negated = *left;
            negateCondition(negated);
            return negated;
        }
        return node;
    }
    default:
        return node;
    }
}

namespace {

// What an arm of an enclosing select knows: its condition held (then arm)
// or failed (else arm). The few innermost facts are kept.
enum { MaxKnownConditions = 8 };

struct KnownConditions {
    const ExprNode *condition[MaxKnownConditions];
    bool holds[MaxKnownConditions];
    int count = 0;

    KnownConditions with(const ExprNode *c, bool truth) const
    {
        KnownConditions more = *this;
        if (more.count == MaxKnownConditions) {
            for (int i = 1; i < count; i++)
                more.condition[i - 1] = condition[i], more.holds[i - 1] = holds[i];
            more.count--;
        }
        more.condition[more.count] = c;
        more.holds[more.count++] = truth;
        return more;
    }
};

int negatedRelation(int op)
{
    switch (op) {
    case OpEq: return OpNe;
    case OpNe: return OpEq;
    case OpGt: return OpLe;
    case OpLe: return OpGt;
    case OpLt: return OpGe;
    case OpGe: return OpLt;
    default: return 0;
    }
}

// Whether evaluating the tree changes nothing: only then does a second
// evaluation of a condition give the first one's answer.
bool isPure(const ExprNode *node)
{
    if (!node)
        return true;
    switch (node->op) {
    case OpAssign: case OpCall: case OpAsm: case OpPreInc: case OpPreDec: case OpPostInc:
    case OpPostDec: case OpPush: case OpPop: case OpList:
        return false;
    default:
        break;
    }
    return (node->left == node || isPure(node->left)) && (node->right == node || isPure(node->right));
}

// 1 when `c` is `known` (or its negation) and so holds, 0 when it fails
// for sure, -1 when nothing follows.
int truthOf(const ExprNode *c, const ExprNode *known, bool holds)
{
    if (!c || !known || !isRelationOp(c->op) || !isRelationOp(known->op) || !c->left || !c->right ||
        !known->left || !known->right || c->value != known->value ||
        !ExprNode::equals(c->left, known->left) || !ExprNode::equals(c->right, known->right))
        return -1;
    if (c->op == known->op)
        return holds ? 1 : 0;
    if (c->op == negatedRelation(known->op))
        return holds ? 0 : 1;
    return -1;
}

ExprNode *foldSelects(ExprNode *node, const KnownConditions &known, PoolAllocator *pool);

// A node whose children changed is copied: substitution shares subtrees,
// and another use of this one may know other facts.
ExprNode *withChildren(ExprNode *node, ExprNode *left, ExprNode *right, PoolAllocator *pool)
{
    if (left == node->left && right == node->right)
        return node;
    ExprNode *copy = ExprNode::create(pool, node->op);
    *copy = *node;
    copy->left = left;
    copy->right = right;
    return copy;
}

ExprNode *foldSelects(ExprNode *node, const KnownConditions &known, PoolAllocator *pool)
{
    if (!node)
        return nullptr;
    ExprNode *arms = node->op == OpSelect && node->right != node ? node->right : nullptr;
    if (!arms || arms->op != OpSelect || !node->left || node->left == node || !isPure(node->left)) {
        ExprNode *left = node->left == node ? node : foldSelects(node->left, known, pool);
        ExprNode *right = node->right == node ? node : foldSelects(node->right, known, pool);
        return withChildren(node, left, right, pool);
    }
    for (int i = known.count - 1; i >= 0; i--) {
        int truth = truthOf(node->left, known.condition[i], known.holds[i]);
        if (truth >= 0)
            return foldSelects(truth ? arms->left : arms->right, known, pool);
    }
    ExprNode *condition = foldSelects(node->left, known, pool);
    ExprNode *then = arms->left ? foldSelects(arms->left, known.with(node->left, true), pool) : nullptr;
    ExprNode *otherwise = arms->right ? foldSelects(arms->right, known.with(node->left, false), pool) : nullptr;
    return withChildren(node, condition, withChildren(arms, then, otherwise, pool), pool);
}

} // namespace

// Inside an arm of "c ? a : b" the condition c is known: a select on c
// there, or on its negation, is the arm it picks.
ExprNode *Statement::foldKnownSelects(ExprNode *node)
{
    return foldSelects(node, KnownConditions(), nodePool);
}

void Statement::simplifyConditions()
{
    if (root)
        root = foldSelectIdiom(root);
    if (root)
        root = removeIdentities(root);
    if (root)
        root = foldKnownSelects(root);
}

void Statement::computeUsesDefs(DataFlowAnalyzer *analyzer)
{
    if (!root)
        return;
    std::vector<DataFlowAnalyzer::StatementWord> words;
    analyzer->computeUsesDefs(this, words);
}

int Statement::labelId(const Statement *statement)
{
    if (!statement || !statement->root || statement->root->op != OpLabel)
        return -1;
    return (int)statement->root->value;
}

namespace {

// Children before their parent; a node reached again through a shared
// subtree, or through a loop in a damaged graph, is not entered twice.
void collectOnce(ExprNode *node, PtrArray<ExprNode> &nodes, ExprNodeSet &seen)
{
    if (!node || !seen.insert(node))
        return;
    if (node->left != node)
        collectOnce(node->left, nodes, seen);
    if (node->right != node)
        collectOnce(node->right, nodes, seen);
    nodes.append(node);
}

} // namespace

void Statement::collectNodes(const Statement *statement, PtrArray<ExprNode> &nodes)
{
    nodes.clear();
    ExprNodeSet seen;
    if (statement && statement->root)
        collectOnce(statement->root, nodes, seen);
}

void replaceLocationBySymbol(Proc *proc, Variable *variable, ExprNode *tree)
{
    if (!tree || !variable || variable->locations.count() == 0)
        return;
    if (tree->left != tree)
        replaceLocationBySymbol(proc, variable, tree->left);
    if (tree->right != tree)
        replaceLocationBySymbol(proc, variable, tree->right);
    if (tree->op == OpLoc &&
        Location::equals(tree->location, variable->locations.at(0)->location)) {
        tree->op = OpSymbol;
        tree->symbol = variable;
    }
}

// ---------------------------------------------------------------------------
// Constant evaluation

namespace {

bool evaluateBinary(int op, uint64_t a, uint64_t b, uint64_t &result)
{
    if (combine(op, a, b, result))
        return true;
    switch (op) {
    case OpDiv:
    case OpMod:
        if (b == 0)
            return false;
        result = op == OpDiv ? a / b : a % b;
        return true;
    case OpAsl:
    case OpShl: result = a << (b % 64); return true;
    case OpAsr:
    case OpShr: result = a >> (b % 64); return true;
    case OpEq: result = a == b; return true;
    case OpNe: result = a != b; return true;
    case OpGt: result = a > b; return true;
    case OpLt: result = a < b; return true;
    case OpGe: result = a >= b; return true;
    case OpLe: result = a <= b; return true;
    case OpLogicalAnd: result = a && b; return true;
    case OpLogicalOr: result = a || b; return true;
    default: return false;
    }
}

bool evaluateUnary(int op, uint64_t a, uint64_t &result)
{
    switch (op) {
    case OpPreInc: result = a + 1; return true;
    case OpPreDec: result = a - 1; return true;
    case OpPostInc:
    case OpPostDec: result = a; return true;
    case OpLogicalNot: result = a == 0; return true;
    case OpComplement: result = ~a; return true;
    default: return false;
    }
}

void becomeConstant(ExprNode *node, uint64_t value)
{
    node->op = OpConst;
    node->left = node->right = nullptr;
    node->value = (int64_t)value;
}

} // namespace

ExprNode *evaluateConstants(ExprNode *node)
{
    if (!node)
        return nullptr;
    if (node->left != node)
        node->left = evaluateConstants(node->left);
    if (node->right != node)
        node->right = evaluateConstants(node->right);
    if (node->op == OpSymbol) {
        // The natural value of a symbol is its address.
        if (node->symbol)
            becomeConstant(node, node->symbol->location.address.value());
        return node;
    }
    ExprNode *left = node->left;
    ExprNode *right = node->right;
    uint64_t result;
    if (left && right && left->op == OpConst && right->op == OpConst) {
        if (evaluateBinary(node->op, (uint64_t)left->value, (uint64_t)right->value, result))
            becomeConstant(node, result);
    } else if (left && !right && left->op == OpConst) {
        if (evaluateUnary(node->op, (uint64_t)left->value, result))
            becomeConstant(node, result);
    }
    return node;
}

// ---------------------------------------------------------------------------
// Expression parser

namespace {

class Parser {
public:
    Parser(ExprParser &context, const char *&cursor) : m_context(context), m_p(cursor) {}

    ExprNode *list(bool topLevel);

private:
    ExprNode *node(int op, ExprNode *left, ExprNode *right)
    {
        ExprNode *n = ExprNode::create(m_context.pool, op);
        n->left = left;
        n->right = right;
        return n;
    }
    ExprNode *constant(uint64_t value)
    {
        ExprNode *n = node(OpConst, nullptr, nullptr);
        n->value = (int64_t)value;
        return n;
    }
    void skipBlanks()
    {
        while (*m_p == ' ' || *m_p == '\t')
            m_p++;
    }
    bool take(const char *text)
    {
        size_t n = std::strlen(text);
        if (std::strncmp(m_p, text, n) != 0)
            return false;
        m_p += n;
        return true;
    }
    // One character operator not followed by the given one.
    bool takeSingle(char c, char notFollowedBy)
    {
        if (m_p[0] != c || m_p[1] == notFollowedBy)
            return false;
        m_p++;
        return true;
    }

    ExprNode *logicalOr();
    ExprNode *logicalAnd();
    ExprNode *bitOr();
    ExprNode *bitXor();
    ExprNode *bitAnd();
    ExprNode *equality();
    ExprNode *relational();
    ExprNode *shift();
    ExprNode *additive();
    ExprNode *multiplicative();
    ExprNode *unary();
    ExprNode *primary();

    ExprParser &m_context;

public:
    const char *&m_p;
};

ExprNode *Parser::list(bool topLevel)
{
    ExprNode *result = logicalOr();
    if (!result)
        return nullptr;
    while (*m_p == ',') {
        m_p++;
        ExprNode *next = logicalOr();
        if (!next)
            return nullptr;
        result = node(OpList, result, next);
    }
    if (topLevel) {
        if (*m_p == ';')
            m_p++;
        if (*m_p)
            return nullptr;
    }
    return result;
}

ExprNode *Parser::logicalOr()
{
    ExprNode *result = logicalAnd();
    while (result && take("||")) {
        skipBlanks();
        ExprNode *right = logicalAnd();
        result = right ? node(OpLogicalOr, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::logicalAnd()
{
    ExprNode *result = bitOr();
    while (result && take("&&")) {
        skipBlanks();
        ExprNode *right = bitOr();
        result = right ? node(OpLogicalAnd, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::bitOr()
{
    ExprNode *result = bitXor();
    while (result && takeSingle('|', '|')) {
        skipBlanks();
        ExprNode *right = bitXor();
        result = right ? node(OpOr, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::bitXor()
{
    ExprNode *result = bitAnd();
    while (result && take("^")) {
        skipBlanks();
        ExprNode *right = bitAnd();
        result = right ? node(OpXor, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::bitAnd()
{
    ExprNode *result = equality();
    while (result && takeSingle('&', '&')) {
        skipBlanks();
        ExprNode *right = equality();
        result = right ? node(OpAnd, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::equality()
{
    ExprNode *result = relational();
    while (result) {
        int op;
        if (take("=="))
            op = OpEq;
        else if (take("!="))
            op = OpNe;
        else
            break;
        ExprNode *right = relational();
        result = right ? node(op, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::relational()
{
    ExprNode *result = shift();
    while (result) {
        int op;
        if (take("<="))
            op = OpLe;
        else if (take(">="))
            op = OpGe;
        else if (takeSingle('<', '<'))
            op = OpLt;
        else if (takeSingle('>', '>'))
            op = OpGt;
        else
            break;
        ExprNode *right = shift();
        result = right ? node(op, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::shift()
{
    ExprNode *result = additive();
    while (result) {
        int op;
        if (take("<<"))
            op = OpShl;
        else if (take(">>"))
            op = OpShr;
        else
            break;
        ExprNode *right = additive();
        result = right ? node(op, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::additive()
{
    ExprNode *result = multiplicative();
    while (result) {
        int op;
        if (takeSingle('+', '+'))
            op = OpAdd;
        else if (takeSingle('-', '-'))
            op = OpSub;
        else
            break;
        ExprNode *right = multiplicative();
        result = right ? node(op, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::multiplicative()
{
    ExprNode *result = unary();
    while (result) {
        int op;
        if (take("*"))
            op = OpMul;
        else if (take("/"))
            op = OpDiv;
        else if (take("%"))
            op = OpMod;
        else
            break;
        ExprNode *right = unary();
        result = right ? node(op, result, right) : nullptr;
    }
    return result;
}

ExprNode *Parser::unary()
{
    skipBlanks();
    int op;
    if (take("!"))
        op = OpLogicalNot;
    else if (take("~"))
        op = OpComplement;
    else if (take("++"))
        op = OpPreInc;
    else if (take("--"))
        op = OpPreDec;
    else if (take("+"))
        op = OpAdd;
    else if (take("-"))
        op = OpSub;
    else
        return primary();
    ExprNode *operand = primary();
    if (!operand)
        return nullptr;
    if (op == OpAdd || op == OpSub)
        return node(op, constant(0), operand);
    return node(op, operand, nullptr);
}

bool isIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

ExprNode *Parser::primary()
{
    skipBlanks();
    char *name = m_context.name;
    int length = 0;
    auto keep = [&](char c) {
        if (length < (int)sizeof m_context.name - 1)
            name[length++] = c;
    };
    if (m_p[0] == '0' && (m_p[1] == 'x' || m_p[1] == 'X')) {
        const char *digits = m_p + 2;
        const char *p = digits;
        while (std::isxdigit((unsigned char)*p))
            p++;
        if (p == digits)
            return nullptr;
        for (const char *q = m_p; q < p; q++)
            keep(*q);
        name[length] = 0;
        m_p = p;
        return constant((uint32_t)std::strtoull(name, nullptr, 16));
    }
    if (*m_p >= '0' && *m_p <= '9') {
        while (*m_p >= '0' && *m_p <= '9')
            keep(*m_p++);
        name[length] = 0;
        // Base detection: a leading 0 reads as octal.
        return constant((uint32_t)std::strtoull(name, nullptr, 0));
    }
    if (*m_p == '(') {
        m_p++;
        ExprNode *inner = list(false);
        if (!inner || *m_p != ')')
            return nullptr;
        m_p++;
        return inner;
    }
    if (isIdentifierStart(*m_p)) {
        // Names are read but have no node: the parse fails here.
        while (isIdentifierStart(*m_p) || (*m_p >= '0' && *m_p <= '9'))
            keep(*m_p++);
        name[length] = 0;
        return nullptr;
    }
    return nullptr;
}

} // namespace

ExprNode *parseExpressionList(ExprParser &parser, const char *&cursor)
{
    if (!cursor)
        return nullptr;
    Parser p(parser, cursor);
    return p.list(true);
}
