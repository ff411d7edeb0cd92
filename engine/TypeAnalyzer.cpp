// The type analyzer: the run with its two rule sets, the pointer-arithmetic
// rewrites, call prototypes, the write-back of single candidates and the
// folding of locals that lie inside an aggregate local.
#include "engine/TypeAnalyzer.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/CallArguments.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"

// The operations of the values that get location records.
static uint64_t leafValueOps()
{
    uint64_t ops = 0;
    for (int op = OpConst; op <= OpSymbol; op++)
        ops |= 1ull << op;
    return ops;
}

TypeAnalyzer::TypeAnalyzer()
    : project(nullptr), proc(nullptr), infoPool(new PoolAllocator("type.info", sizeof(TypeInfo))),
      locationPool(new PoolAllocator("type.locs", sizeof(LocationTypes))), intOrPtr(nullptr),
      changed(false), m_locationOps(leafValueOps())
{
}

TypeAnalyzer::~TypeAnalyzer()
{
    clearRecords();
    delete infoPool;
    delete locationPool;
    infos.release();
    locations.release();
    if (currentTypeAnalyzer == this)
        currentTypeAnalyzer = nullptr;
}

// The pools keep the records' memory; the lists inside the location records
// are the only heap storage they own.
void TypeAnalyzer::clearRecords()
{
    for (int i = 0; i < locations.count(); i++) {
        locations.data()[i]->records.release();
        locations.data()[i]->candidates.release();
    }
    locations.clear();
    infos.clear();
    m_holders.clear();
    m_holderHeads.clear();
    m_holderLinks.clear();
    m_pointers.clear();
    m_integersOf = nullptr;
    m_locationOps = leafValueOps();
    m_infoIndex.markStale();
    m_locationIndex.markStale();
}

static bool isAggregate(const Type *type)
{
    return type && (type->kind == TypeStruct || type->kind == TypeClass || type->kind == TypeUnion);
}

static bool isPointer(const Type *type) { return type && type->kind == TypePointer; }

static TypeMember *firstMember(const Type *type)
{
    return type && type->members.count() ? type->members.data()[0] : nullptr;
}

static ExprNode *newConstant(Proc *proc, int64_t value)
{
    ExprNode *node = proc->newNode(OpConst);
    node->value = value;
    return node;
}

// The only candidate of the location record, when it has exactly one.
static bool singleCandidate(const LocationTypes *location, Type *&out)
{
    if (!location || location->candidates.count() != 1)
        return false;
    out = location->candidates.data()[0];
    return true;
}

// ---------------------------------------------------------------------------
// Tree rewrites

// While set, the nodes whose operands a rewrite replaced, for the analysis
// to report to its lookups.
static std::vector<const ExprNode *> *rewiredNodes;

namespace {

// Sets the list for one walk; a walk that throws leaves no list behind.
struct RewiredScope {
    explicit RewiredScope(std::vector<const ExprNode *> *list) { rewiredNodes = list; }
    ~RewiredScope() { rewiredNodes = nullptr; }
};

} // namespace

static ExprNode *rewriteChildren(ExprNode *node, ExprNode *(*rewrite)(ExprNode *))
{
    for (ExprNode **child : {&node->left, &node->right}) {
        if (!*child || *child == node)
            continue;
        ExprNode *rewritten = rewrite(*child);
        if (rewritten != *child && rewiredNodes)
            rewiredNodes->push_back(node);
        *child = rewritten;
    }
    return node;
}

ExprNode *dropDoublePointerCast(ExprNode *node)
{
    if (!node)
        return node;
    rewriteChildren(node, dropDoublePointerCast);
    ExprNode *inner = node->left;
    if (node->op == OpCast && isPointer(node->type) && inner && inner->op == OpCast &&
        isPointer(inner->type) && inner->left && inner->left->op == OpAddrOf &&
        inner->left->left && inner->left->left->op == OpSymbol)
        node->left = inner->left;
    return node;
}

ExprNode *collapseDerefOfAddress(ExprNode *node)
{
    if (!node)
        return node;
    rewriteChildren(node, collapseDerefOfAddress);
    if (node->op == OpDeref && node->left && node->left->op == OpAddrOf && node->left->left &&
        derefReadsWhole(node, node->left->left)) {
        if (currentTypeAnalyzer)
            currentTypeAnalyzer->changed = true;
        return node->left->left;
    }
    return node;
}

void TypeAnalyzer::prepareExpressions()
{
    if (proc)
        proc->forEachStmt(dropDoublePointerCast);
}

bool isVariableNode(const ExprNode *node)
{
    return node && (node->op == OpTemp || node->op == OpParamLoc || node->op == OpLoc ||
                    node->op == OpSymbol);
}

static const Location *firstStorage(const Symbol *symbol)
{
    return symbol && symbol->kind == SymVariable
               ? firstLocationOf(static_cast<const Variable *>(symbol))
               : nullptr;
}

bool sameVariable(const Symbol *a, const Symbol *b)
{
    if (!a || !b || a->kind != b->kind)
        return false;
    if (a == b)
        return true;
    const Location *la = firstStorage(a);
    const Location *lb = firstStorage(b);
    return la && lb && Location::equals(la, lb);
}

// The storage at an offset inside an aggregate variable, as wide as the
// access: the member starting there, or, where the offset falls inside an
// array member or the access is narrower than the member, the element or
// first member below it (corners[1].y, name), so that a word stored into
// a structure never reads as the whole structure. Null where no member or
// element of that width starts at the offset; a width of 0 takes the
// member starting at the offset whatever its width.
ExprNode *memberNode(Proc *proc, Variable *variable, int32_t offset, int width)
{
    ExprNode *node = proc->newNode(OpSymbol);
    node->symbol = variable;
    Type *type = Type::skipTypedefs(variable->type);
    for (int depth = 0; depth < TypePassLimit; depth++) {
        if (offset == 0 && (width == 0 ? depth > 0 : type && type->size == (uint32_t)width))
            return node;
        if (!type)
            return nullptr;
        ExprNode *inner;
        if (type->kind == TypeArray) {
            Type *element = Type::skipTypedefs(type->target);
            if (!element || !element->size || offset < 0 || (uint32_t)offset >= type->size)
                return nullptr;
            inner = proc->newNode(OpIndex);
            inner->right = newConstant(proc, offset / (int32_t)element->size);
            inner->type = type->target;
            offset %= (int32_t)element->size;
            type = element;
        } else if (isAggregate(type)) {
            TypeMember *member = width ? type->memberCovering(offset, true) : type->memberAt(offset, true);
            if (!member)
                return nullptr;
            inner = proc->newNode(OpMember);
            inner->member = member;
            inner->type = member->type;
            offset -= member->offset;
            type = Type::skipTypedefs(member->type);
        } else {
            return nullptr;
        }
        inner->left = node;
        node = inner;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The run

namespace {

// The procedure under type analysis, for the trace, only while the analysis
// runs: kept after it, the pointer would outlive a procedure freed with its
// file and the next trace would print through it.
struct TypeAnalysisScope {
    explicit TypeAnalysisScope(Proc *procedure) { typeAnalysisProc = procedure; }
    ~TypeAnalysisScope() { typeAnalysisProc = nullptr; }
};

} // namespace

int TypeAnalyzer::run(Proc *procedure)
{
    currentTypeAnalyzer = this;
    proc = procedure;
    TypeAnalysisScope scope(procedure);
    procedure->blocks.clearFlags();
    clearRecords();
    intOrPtr = procedure->file ? procedure->file->symbols.findType("intOrPtr") : nullptr;
    typeChangeCounter = 0;
    typeDumpCounter = 0;

    for (int i = 0; i < procedure->blocks.count(); i++) {
        BasicBlock *block = procedure->blocks.data()[i];
        if (!block)
            break;
        addBlock(block);
    }
    // Both lookups are asked about the nodes of the records, and about
    // little else.
    m_infoIndex.expectLookups(infos.count());
    m_locationIndex.expectLookups(infos.count());

    noteAccessWidths();
    if (!runFirstRules())
        return 0;
    for (int round = 0;; round++) {
        if (round >= TypePassLimit) {
            trace("Type analysis: round limit reached, types kept as they are\n");
            return 0;
        }
        if (!runSecondRules())
            return 0;
        changed = false;
        // The collapses, like the member rewrites below, report the nodes
        // whose operands they replace: the lookups follow them rather than
        // being rebuilt for every round, which for unrolled code of a
        // hundred thousand records costs more than a pass of the rules.
        std::vector<const ExprNode *> rewired;
        {
            RewiredScope scope(&rewired);
            procedure->forEachStmt(collapseDerefOfAddress);
        }
        for (const ExprNode *node : rewired)
            rekeyOperands(node);
        if (changed)
            continue;
        writeBackCandidates();
        if (!mergeAggregateMembers(procedure->variables))
            return 0;
    }
}

// The value a dereference reads through: the address itself, or the
// pointer of a pointer-plus-constant address.
static const ExprNode *dereferencedPointer(const ExprNode *address)
{
    address = skipCasts(const_cast<ExprNode *>(address));
    if (address && (address->op == OpAdd || address->op == OpSub) && address->left != address &&
        isConstNode(address->right))
        address = address->left;
    address = skipCasts(const_cast<ExprNode *>(address));
    return isVariableNode(address) ? address : nullptr;
}

void TypeAnalyzer::noteAccessWidths()
{
    for (int i = 0; i < infos.count(); i++) {
        const ExprNode *node = infos.data()[i]->expr;
        if (node && isVariableNode(node) && node->size > 0 && node->size <= 16)
            if (LocationTypes *location = findLocation(node))
                location->readWidths |= 1u << node->size;
        if (!node || node->op != OpDeref || node->left == node || node->size <= 0 || node->size > 16)
            continue;
        if (LocationTypes *location = findLocation(dereferencedPointer(node->left)))
            location->accessWidths |= 1u << node->size;
    }
}

bool TypeAnalyzer::readWiderElsewhere(const ExprNode *node) const
{
    const LocationTypes *location = isVariableNode(node) && node->size > 0 ? findLocation(node) : nullptr;
    return location && (location->readWidths >> (node->size + 1)) != 0;
}

bool TypeAnalyzer::readAtSeveralWidths(const ExprNode *pointer) const
{
    pointer = skipCasts(const_cast<ExprNode *>(pointer));
    const LocationTypes *location = isVariableNode(pointer) ? findLocation(pointer) : nullptr;
    uint32_t widths = location ? location->accessWidths : 0;
    return widths & (widths - 1);
}

// Passes of the forcing rules until one changes nothing; false when the
// pass limit stopped them.
bool TypeAnalyzer::runFirstRules()
{
    for (int pass = 0; pass < TypePassLimit; pass++) {
        changed = false;
        for (int i = infos.count() - 1; i >= 0; i--)
            propagate(infos.data()[i]);
        if (!changed)
            return true;
    }
    trace("Type analysis: pass limit of the first rules reached, types kept as they are\n");
    return false;
}

bool TypeAnalyzer::runSecondRules()
{
    for (int pass = 0; pass < TypePassLimit; pass++) {
        bool flag = false;
        for (int i = infos.count() - 1; i >= 0; i--)
            refine(infos.data()[i], flag);
        if (!flag)
            return true;
    }
    trace("Type analysis: pass limit of the second rules reached, types kept as they are\n");
    return false;
}

// The variables that may still take a type from a location: untyped, with
// one storage location. Filed by the hash of that location, each list in
// the order the write-back reads the variable list (last first): unrolled
// code has thousands of locations and of variables, and a scan of every
// variable per location costs more than the rest of the write-back.
struct StorageOwners {
    std::unordered_map<uint64_t, std::vector<Variable *>> byHash;

    explicit StorageOwners(const PtrArray<Variable> &list)
    {
        for (int j = list.count() - 1; j >= 0; j--) {
            Variable *variable = list.data()[j];
            if (!variable || variable->type || variable->locations.count() != 1)
                continue;
            if (const Location *where = variable->locations.data()[0]->location)
                byHash[Location::hashOf(where)].push_back(variable);
        }
    }
    const std::vector<Variable *> *of(const Location *location) const
    {
        auto found = byHash.find(Location::hashOf(location));
        return found == byHash.end() ? nullptr : &found->second;
    }
};

void TypeAnalyzer::writeBackCandidates()
{
    // Types are only given here, never taken: a variable typed before the
    // loop stays typed, so leaving it out of the lists changes nothing.
    StorageOwners ownVariables(proc->variables);
    StorageOwners ownParameters(proc->parameters);
    for (int i = locations.count() - 1; i >= 0; i--) {
        LocationTypes *location = locations.data()[i];
        Type *only;
        if (!singleCandidate(location, only))
            continue;
        ExprNode *node = location->expr;
        if (node->op == OpSymbol) {
            if (node->symbol && !node->symbol->type)
                node->symbol->type = only;
            continue;
        }
        if (node->op != OpLoc && node->op != OpParamLoc)
            continue;
        if (!node->location)
            continue;
        // A register parameter is read through plain location nodes too.
        for (int pass = node->op == OpLoc ? 0 : 1; pass < 2; pass++) {
            const std::vector<Variable *> *owners =
                (pass == 0 ? ownVariables : ownParameters).of(node->location);
            if (!owners)
                continue;
            for (Variable *variable : *owners)
                if (!variable->type &&
                    Location::equals(variable->locations.data()[0]->location, node->location))
                    variable->type = only;
        }
    }
}

// ---------------------------------------------------------------------------
// Small rewrites

void TypeAnalyzer::removeFromParent(TypeInfo *record, ExprNode *replacement, bool &flag)
{
    TypeInfo *parent = record->parent;
    if (!parent || !parent->expr)
        return;
    replaceOperand(parent->expr, record->expr, replacement, flag);
}

// Puts the replacement in the holder's operands that are the old node,
// keeping the lookups right.
void TypeAnalyzer::replaceOperand(ExprNode *holder, const ExprNode *oldNode, ExprNode *replacement, bool &flag)
{
    bool replaced = false;
    if (holder->left == oldNode) {
        holder->left = replacement;
        replaced = true;
    }
    if (holder->right == oldNode) {
        holder->right = replacement;
        replaced = true;
    }
    if (replaced) {
        rewired(holder);
        flag = true;
    }
}

const std::vector<ExprNode *> &TypeAnalyzer::holders() const
{
    size_t n = (size_t)infos.count();
    if (m_holders.size() > n) {
        m_holders.clear();
        m_holderHeads.clear();
        m_holderLinks.clear();
    }
    // The first call files every record: room for its position under its
    // expression and under each operand at once, rather than doublings.
    if (m_holders.empty()) {
        m_holders.reserve(n);
        m_holderLinks.reserve(2 * n);
        m_holderHeads.reserve((int)n);
    }
    for (size_t i = m_holders.size(); i < n; i++) {
        m_holders.push_back(infos.data()[i]->expr);
        addHolderPosition(m_holders.back(), (int)i);
        indexHolder((int)i, m_holders.back());
    }
    return m_holders;
}

// Files the position under the holder's present operands.
void TypeAnalyzer::indexHolder(int position, const ExprNode *holder) const
{
    for (const ExprNode *child : {holder->left, holder->right})
        if (child && child != holder)
            addHolderPosition(child, position);
}

void TypeAnalyzer::addHolderPosition(const ExprNode *node, int position) const
{
    int *head = m_holderHeads.find(node);
    m_holderLinks.push_back({position, head ? *head : -1});
    int added = (int)m_holderLinks.size() - 1;
    if (head)
        *head = added;
    else
        m_holderHeads.insert(node, added);
}

std::vector<int> TypeAnalyzer::holderChain(const ExprNode *node) const
{
    std::vector<int> positions;
    const int *head = m_holderHeads.find(node);
    for (int link = head ? *head : -1; link >= 0; link = m_holderLinks[link].next)
        positions.push_back(m_holderLinks[link].position);
    return positions;
}

// The positions that may hold the node or be it, newest first, each once.
std::vector<int> TypeAnalyzer::holderPositions(const ExprNode *node) const
{
    holders();
    std::vector<int> positions = holderChain(node);
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

// Trees share nodes, and the nodes that rewrites make hold operands whose
// records name another parent: a node taken out of one tree may still hang
// below any recorded node. It is taken out of every recorded node and
// statement root that holds it, so that marking it dead cannot leave a dead
// node in print.
void TypeAnalyzer::detachEverywhere(ExprNode *node, ExprNode *replacement, bool &flag)
{
    const std::vector<ExprNode *> &list = holders();
    for (int i : holderPositions(node)) {
        ExprNode *holder = list[i];
        if (holder != node) {
            replaceOperand(holder, node, replacement, flag);
            continue;
        }
        TypeInfo *record = infos.data()[i];
        if (record->parent || !record->stmt)
            continue;
        Stmt *statement = record->stmt;
        Statement *roots[] = {statement->expr, statement->initExpr, statement->step};
        for (Statement *root : roots)
            if (root && root->root == node) {
                root->root = replacement;
                flag = true;
            }
    }
}

// Whether a recorded node other than the owner, or a statement root, holds
// the node.
bool TypeAnalyzer::usedElsewhere(const ExprNode *node, const ExprNode *owner) const
{
    const std::vector<ExprNode *> &list = holders();
    for (int i = (int)list.size() - 1; i >= 0; i--) {
        const ExprNode *holder = list[i];
        if (holder == node) {
            if (!infos.data()[i]->parent)
                return true;
            continue;
        }
        if (holder != owner && (holder->left == node || holder->right == node))
            return true;
    }
    return false;
}

void TypeAnalyzer::replaceChild(TypeInfo *parent, ExprNode *oldNode, ExprNode *newNode, bool &flag)
{
    dumpTypeInfo("Before ", parent);
    if (parent && parent->expr)
        replaceOperand(parent->expr, oldNode, newNode, flag);
    dumpTypeInfo("After  ", parent);
}

void TypeAnalyzer::makeIndex(ExprNode *node, ExprNode *base, ExprNode *index, Type *element, bool &flag)
{
    ExprNode *indexNode = proc->newNode(OpIndex);
    indexNode->left = base;
    indexNode->right = index;
    indexNode->type = element;
    indexNode->size = element ? (int16_t)element->size : 0;
    indexNode->value = node->value;
    TypeInfo *parent = findInfo(node);
    TypeInfo *record = newTypeInfo();
    record->expr = indexNode;
    record->parent = parent;
    record->stmt = parent ? parent->stmt : nullptr;
    record->settled = true;
    record->type = element;
    infos.append(record);
    flag = true;

    setOp(node, OpAddrOf);
    node->left = indexNode;
    node->right = nullptr;
    rewired(node);
    node->value = 0;
    node->type = pointerTo(indexNode->type);
    node->size = node->type ? (int16_t)node->type->size : 0;
    setType(node, node->type, flag);
}

// base + offset, base pointing to an aggregate whose member covers the
// offset: the member access, then indexing or members down to the exact
// byte, then the address of it all. The first form belongs to the forcing
// rules, the second to the proposing ones.
void TypeAnalyzer::rewriteMember(TypeInfo *record, ExprNode *base, ExprNode *offset, TypeMember *member,
                                 bool firstForm, bool &flag)
{
    ExprNode *node = record->expr;
    uint32_t want = (uint32_t)constValue(offset);
    setOp(node, OpArrow);
    node->member = member;
    node->type = member->type;
    if (firstForm && base->op == OpCast) {
        node->left = base->left;
        rewired(node);
        if (!usedElsewhere(base, node))
            setOp(base, OpNop);
    }
    node->right = nullptr;
    rewired(node);
    if (!usedElsewhere(offset, node))
        setOp(offset, OpNop);
    flag = true;
    TypeInfo *baseRecord = findInfo(base);
    traceTypeChange(firstForm ? "ADD!  " : "ADD:  ", node,
                    firstForm ? (baseRecord ? baseRecord->stmt : nullptr) : record->stmt);

    Type *memberType = Type::skipTypedefs(member->type);
    if (memberType && memberType->kind == TypeArray) {
        node->type = pointerTo(Type::skipTypedefs(memberType->target));
        traceTypeChange("ADD:: ", node, record->stmt);
    } else if (isAggregate(memberType)) {
        if (!firstForm && firstMember(memberType)) {
            node->member = firstMember(memberType);
            node->type = Type::skipTypedefs(node->member->type);
        }
        traceTypeChange("ADD:: ", node, record->stmt);
    }

    uint32_t rest = want;
    uint32_t at = (uint32_t)member->offset;
    TypeMember *taken = member;
    for (int depth = 0; depth < TypePassLimit; depth++) {
        // An array that starts at the offset is entered too: the access
        // reads its first element, not the array.
        Type *takenType = Type::skipTypedefs(taken->type);
        if (!takenType || at > rest || (at == rest && takenType->kind != TypeArray))
            break;
        rest -= at;
        Type *inner = takenType;
        if (inner->kind == TypeArray && rest < inner->size) {
            Type *element = inner->target;
            Type *plain = Type::skipTypedefs(element);
            uint32_t elementSize = plain ? plain->size : 0;
            ExprNode *copy = pushDown(node, record);
            setOp(node, OpIndex);
            node->left = copy;
            node->right = newConstant(proc, elementSize ? rest / elementSize : rest);
            rewired(node);
            node->value = 0;
            node->type = element;
            // What lies past the element's start is a member of the
            // element: corners[2].y, not corners[2].
            rest = elementSize ? rest % elementSize : 0;
            inner = rest && isAggregate(plain) ? plain : nullptr;
        }
        taken = inner ? inner->memberCovering((int32_t)rest, true) : nullptr;
        if (!taken)
            break;
        ExprNode *copy = pushDown(node, record);
        setOp(node, OpMember);
        node->left = copy;
        node->right = nullptr;
        rewired(node);
        node->member = taken;
        node->type = taken->type;
        at = (uint32_t)taken->offset;
    }

    ExprNode *copy = pushDown(node, record);
    setOp(node, OpAddrOf);
    node->left = copy;
    node->right = nullptr;
    rewired(node);
    node->value = 0;
    node->type = pointerTo(copy->type);
    node->size = node->type ? (int16_t)node->type->size : 0;
    if (firstForm)
        setType(node, node->type, flag);
}

// ---------------------------------------------------------------------------
// First rule set

void TypeAnalyzer::propagateAdd(TypeInfo *record, bool &flag)
{
    ExprNode *node = record->expr;
    ExprNode *left = node->left;
    ExprNode *right = node->right;
    TypeInfo *leftRecord = findInfo(left);
    TypeInfo *rightRecord = findInfo(right);
    if (leftRecord && rightRecord && leftRecord->settled && rightRecord->settled &&
        isPointer(rightRecord->type) && !isPointer(leftRecord->type)) {
        node->left = right;
        node->right = left;
        rewired(node);
        flag = true;
        return;
    }
    if (!leftRecord || !leftRecord->settled)
        return;
    Type *pointer = Type::skipTypedefs(leftRecord->type);
    if (!isPointer(pointer) || !pointer->target)
        return;
    Type *element = pointer->target;
    Type *plain = Type::skipTypedefs(element);

    if (right->op == OpMul || right->op == OpAsl || right->op == OpShl) {
        if (!isConstNode(right->right) || !plain)
            return;
        uint64_t k = (uint64_t)constValue(right->right);
        // A left shift by k scales by 1 << k whichever of the two codes.
        uint64_t scale = right->op == OpMul ? k : (k < 32 ? (uint64_t)(uint32_t)(1u << k) : 0);
        if (scale >> 32 || scale != plain->size)
            return;
        makeIndex(node, left, right->left, plain, flag);
        return;
    }
    if (isConstNode(right)) {
        if (!plain || plain->kind == TypeArray || plain->size == 0)
            return;
        int64_t c = constValue(right);
        if (isAggregate(plain)) {
            TypeMember *member = plain->memberCovering((int32_t)c, true);
            if (member)
                rewriteMember(record, left, right, member, true, flag);
            return;
        }
        // An offset that is no whole number of elements is left as a sum.
        if (c % (int64_t)plain->size != 0)
            return;
        makeIndex(node, left, newConstant(proc, c / (int64_t)plain->size), plain, flag);
        return;
    }
    if (plain && plain->size == 1)
        makeIndex(node, left, right, plain, flag);
}

void TypeAnalyzer::propagateDeref(TypeInfo *record, bool &flag)
{
    ExprNode *node = record->expr;
    ExprNode *left = node->left;
    if (record->settled) {
        Type *s = record->type;
        node->type = s;
        Type *plain = Type::skipTypedefs(s);
        if (!plain)
            return;
        TypeInfo *leftRecord = findInfo(left);
        if (!leftRecord || leftRecord->settled || readAtSeveralWidths(left))
            return;
        setType(left, pointerTo(plain), flag);
        if (left->op != OpSymbol)
            return;
        Type *leftType = Type::skipTypedefs(left->type);
        Type *target = isPointer(leftType) ? Type::skipTypedefs(leftType->target) : nullptr;
        if (isAggregate(target) && firstMember(target)) {
            setOp(node, OpArrow);
            node->member = firstMember(target);
            node->right = nullptr;
            rewired(node);
            setType(node, node->member->type, flag);
        }
        return;
    }

    // Only a typed pointer with a settled record gives the read a type.
    if (!left->type)
        return;
    TypeInfo *leftRecord = findInfo(left);
    if (!leftRecord || !leftRecord->settled)
        return;
    Type *pointer = Type::skipTypedefs(leftRecord->type);
    if (!isPointer(pointer))
        return;
    Type *target = Type::skipTypedefs(pointer->target);
    if (!target)
        return;
    if ((isAggregate(target) || target->kind == TypeArray) &&
        (left->op == OpLoc || left->op == OpSymbol)) {
        if (target->kind == TypeArray) {
            Type *element = Type::skipTypedefs(target->target);
            if (element && element->size == (uint16_t)node->size) {
                setOp(node, OpIndex);
                node->right = newConstant(proc, 0);
                rewired(node);
            }
        } else if (firstMember(target)) {
            node->member = target->memberAt(0, true);
            if (node->member) {
                setType(node, node->member->type, flag);
                setOp(node, OpArrow);
                node->right = nullptr;
                rewired(node);
            }
        }
    }
    if (left->op == OpArrow || left->op == OpMember) {
        // The member already denotes the storage the dereference reads, so
        // its type is all there is to record.
        if (!(target->size == 0 || target->size == (uint16_t)node->size) && isAggregate(target) &&
            firstMember(target)) {
            setOp(node, OpArrow);
            node->member = firstMember(target);
            node->right = nullptr;
            rewired(node);
            setType(node, node->member->type, flag);
        }
    }
    if (left->op == OpAddrOf && left->left) {
        ExprNode *operand = left->left;
        if (target->size == 0 || target->size == (uint16_t)node->size) {
            setType(node, target, flag);
            removeFromParent(record, operand, flag);
            Stmt *statement = record->stmt;
            ExprNode *root = statement && statement->expr ? statement->expr->root : node;
            traceTypeChange("UNLINK *(& sym) -> sym -- ", root, statement);
        } else if (isAggregate(target) && firstMember(target)) {
            setOp(node, OpMember);
            node->left = operand;
            node->member = firstMember(target);
            node->right = nullptr;
            rewired(node);
            setType(node, node->member->type, flag);
        } else if (widthFitsType(node->size, target)) {
            setType(node, target, flag);
        }
        return;
    }
    // A read of another width than the pointer's target (a word through
    // a char*) is no value of the target's type.
    if (widthFitsType(node->size, target))
        setType(node, target, flag);
}

// Whether a type may cross an assignment into the node: a load that the
// machine widens (a dword sign-extended into a 64-bit register) keeps the
// width it reads, or the pointer it reads through would get the wide type.
static bool fitsWidth(const ExprNode *node, Type *type)
{
    Type *plain = Type::skipTypedefs(type);
    return !plain || node->size <= 0 || plain->size == 0 || plain->size == (uint16_t)node->size;
}

// A cast of an integer variable to a char or short keeps only its low bits
// (the sign of "test ax, ax" read through the variable of eax).
static bool narrowsInteger(const Type *type, const Type *from)
{
    const Type *to = Type::skipTypedefs(const_cast<Type *>(type));
    from = Type::skipTypedefs(const_cast<Type *>(from));
    return to && from && to->kind == TypeInteger && from->kind == TypeInteger && to->size > 0 &&
           to->size < 4 && to->size < from->size;
}

bool TypeAnalyzer::propagate(TypeInfo *record)
{
    ExprNode *node = record->expr;
    ExprNode *left = node->left;
    ExprNode *right = node->right;
    bool flag = false;
    switch (node->op) {
    case OpAssign: {
        if (!left || !right)
            break;
        // A type crosses only to an untyped side, so the record of the
        // typed side is looked up only then: most assignments of a pass
        // have both sides typed.
        if (!left->type && right->type) {
            TypeInfo *rightRecord = findInfo(right);
            if (rightRecord && rightRecord->settled && fitsWidth(left, right->type))
                setType(left, right->type, flag);
        } else if (left->type && !right->type) {
            TypeInfo *leftRecord = findInfo(left);
            if (leftRecord && leftRecord->settled && fitsWidth(right, left->type))
                setType(right, left->type, flag);
        }
        break;
    }
    case OpAdd:
        if (left && right)
            propagateAdd(record, flag);
        break;
    case OpMul:
    case OpDiv:
    case OpMod:
    case OpAnd:
    case OpOr:
    case OpXor:
    case OpLogicalNot:
    case OpComplement:
    case OpAsl:
    case OpAsr:
    case OpShl: {
        // An operand without a width of its own (a parameter, a value
        // propagated into the expression) has the operation's; a shift
        // count keeps its own.
        // An operand read narrower than elsewhere (the low byte of a
        // register) gives its variable no narrow type.
        bool shift = node->op == OpAsl || node->op == OpAsr || node->op == OpShl;
        if (left && !isConstNode(left) && !readWiderElsewhere(left))
            setSigned(left, flag, node->size);
        if (right && !isConstNode(right) && !readWiderElsewhere(right))
            setSigned(right, flag, shift ? 0 : node->size);
        setSigned(node, flag);
        break;
    }
    case OpShr:
        if (left && !isConstNode(left))
            setUnsigned(left, flag, node->size);
        if (right && !isConstNode(right))
            setSigned(right, flag);
        setUnsigned(node, flag);
        break;
    case OpAddrOf: {
        if (!left)
            break;
        Type *plain = Type::skipTypedefs(record->type);
        bool down = record->settled && plain && plain->target;
        if (!down && (record->settled || !left->type))
            break;
        TypeInfo *leftRecord = findInfo(left);
        if (down && leftRecord && !leftRecord->settled) {
            node->type = record->type;
            setType(left, Type::skipTypedefs(plain->target), flag);
        } else if (!record->settled && leftRecord && leftRecord->settled && left->type) {
            setType(node, pointerTo(left->type), flag);
        }
        break;
    }
    case OpDeref:
        if (left)
            propagateDeref(record, flag);
        break;
    case OpMember:
        if (!record->settled && left && node->member)
            setType(node, node->member->type, flag);
        break;
    case OpCall: {
        Symbol *prototype = calleePrototype(left);
        if (prototype && prototype->kind == SymFunction && applyCall(node, prototype))
            flag = true;
        break;
    }
    case OpReturn: {
        Type *result = proc->prototype ? proc->prototype->returnType : nullptr;
        TypeInfo *leftRecord = left && !node->type && result ? findInfo(left) : nullptr;
        if (leftRecord && !leftRecord->settled) {
            setType(left, result, flag);
            setType(node, result, flag);
        }
        break;
    }
    case OpLoc: {
        TypeInfo *found = node->type ? nullptr : findInfo(node);
        if (found && found->settled)
            setType(node, found->type, flag);
        break;
    }
    case OpSymbol: {
        if (record->settled) {
            if (!node->type && record->type) {
                node->type = record->type;
                flag = true;
            }
            break;
        }
        if (!node->symbol || node->symbol->kind != SymVariable)
            break;
        Variable *variable = static_cast<Variable *>(node->symbol);
        Type *only;
        if (variable->type) {
            setType(node, variable->type, flag);
        } else if (record->location && record->location->fixed && singleCandidate(record->location, only)) {
            setType(node, only, flag);
            variable->type = only;
        }
        break;
    }
    case OpCast: {
        if (!left)
            break;
        TypeInfo *leftRecord = findInfo(left);
        if (record->settled && leftRecord && !leftRecord->settled) {
            setType(left, Type::skipTypedefs(node->type), flag);
        } else if (!record->settled && leftRecord && leftRecord->settled && leftRecord->type &&
                   !truncatesIntArithmetic(node->type, left) && !narrowsInteger(node->type, leftRecord->type)) {
            left->type = leftRecord->type;
            replaceChild(record->parent, node, left, flag);
        }
        break;
    }
    default:
        break;
    }
    if (flag)
        changed = true;
    return flag;
}

// ---------------------------------------------------------------------------
// Second rule set

// C computes arithmetic on char and short operands at int width: a cast of
// such a result to its own narrow type still truncates, so it is no no-op
// even when the operand node already carries that type. Only a value that
// is read at that width (a variable, a memory read, a constant) needs none.
bool truncatesIntArithmetic(const Type *type, const ExprNode *operand)
{
    const Type *plain = Type::skipTypedefs(const_cast<Type *>(type));
    if (!operand || !plain || plain->kind != TypeInteger || plain->size == 0 || plain->size >= 4)
        return false;
    switch (operand->op) {
    case OpAdd: case OpSub: case OpMul: case OpDiv: case OpMod:
    case OpAnd: case OpOr: case OpXor: case OpComplement:
    case OpAsl: case OpAsr: case OpShl: case OpShr:
        return true;
    default:
        return false;
    }
}

void TypeAnalyzer::refineCast(TypeInfo *record, bool &flag)
{
    ExprNode *node = record->expr;
    ExprNode *left = node->left;
    Type *type = node->type;
    Type *plain = Type::skipTypedefs(type);
    bool hasParent = record->parent && record->parent->expr;
    if (isPointer(plain) && left->op == OpAddrOf) {
        suggestType(left, type, flag);
        if (hasParent) {
            detachEverywhere(node, left, flag);
            setOp(node, OpNop);
        }
        ExprNode *operand = left->left;
        if (operand && (operand->op == OpTemp || operand->op == OpParamLoc || operand->op == OpLoc ||
                        operand->op == OpSymbol) &&
            plain->target)
            suggestType(operand, plain->target, flag);
    } else if (isPointer(type) && (left->op == OpSymbol || left->op == OpLoc)) {
        suggestType(left, type, flag);
        if (hasParent) {
            detachEverywhere(node, left, flag);
            setOp(node, OpNop);
        }
    } else if (left->type == type && hasParent && !truncatesIntArithmetic(plain, left)) {
        detachEverywhere(node, left, flag);
        setOp(node, OpNop);
    }
}

bool TypeAnalyzer::refine(TypeInfo *record, bool &flag)
{
    ExprNode *node = record->expr;
    ExprNode *left = node->left;
    ExprNode *right = node->right;
    Type *type = node->type;
    switch (node->op) {
    case OpAssign: {
        if (!left || !right)
            break;
        Type *a = left->type;
        Type *b = right->type;
        if (b && !a && fitsWidth(left, b))
            suggestType(left, b, flag);
        else if (a && a == b)
            suggestType(left, a, flag);
        else if (a && !b && fitsWidth(right, a))
            suggestType(right, a, flag);
        else if (a && b) {
            if (a == intOrPtr)
                suggestType(left, b, flag);
            else if (b == intOrPtr)
                suggestType(right, a, flag);
            else if (isPointer(a) && isPointer(b) && a->target && b->target) {
                if (a->target == intOrPtr && b->target != intOrPtr)
                    suggestType(left, b, flag);
                else if (b->target == intOrPtr && a->target != intOrPtr)
                    suggestType(right, a, flag);
            }
        }
        break;
    }
    case OpAdd: {
        if (!left || !isConstNode(right) || type)
            break;
        Type *pointer = left->type;
        if (!pointer) {
            TypeInfo *leftRecord = findInfo(left);
            LocationTypes *location = leftRecord ? leftRecord->location : findLocation(left);
            singleCandidate(location, pointer);
        }
        pointer = Type::skipTypedefs(pointer);
        if (!isPointer(pointer))
            break;
        Type *target = Type::skipTypedefs(pointer->target);
        if (!isAggregate(target))
            break;
        TypeMember *member = target->memberCovering((int32_t)constValue(right), true);
        if (member)
            rewriteMember(record, left, right, member, false, flag);
        break;
    }
    case OpAddrOf: {
        if (!left || !type)
            break;
        Type *plain = Type::skipTypedefs(type);
        if (plain && plain->target)
            suggestType(left, plain->target, flag);
        if (left->type)
            suggestType(node, pointerTo(left->type), flag);
        break;
    }
    case OpDeref: {
        if (!left)
            break;
        // Only a read as wide as the pointer's target is a value of the
        // target's type, and the other way round.
        // A pointer read at several widths gets none of them as its target.
        bool several = readAtSeveralWidths(left);
        if (type) {
            if (widthFitsType(node->size, type) && !several)
                suggestType(left, pointerTo(Type::skipTypedefs(type)), flag);
        } else if (!proc->file) {
            break;
        } else if (!left->type) {
            if (!several)
                suggestType(left, proc->file->symbols.pointerType(node->size), flag);
        } else if (left->type == intOrPtr) {
            if (!several)
                suggestType(left, proc->file->symbols.pointerType(node->size), flag);
            Type *target = left->type ? left->type->target : nullptr;
            if (widthFitsType(node->size, target))
                suggestType(node, target, flag);
        } else if (widthFitsType(node->size, left->type->target)) {
            suggestType(node, left->type->target, flag);
        }
        break;
    }
    case OpCall: {
        Symbol *prototype = calleePrototype(left);
        if (prototype && applyCall(node, prototype)) {
            flag = true;
            return true;
        }
        // A value that is called holds a code address: a pointer, never an
        // integer that a wider host would cut short.
        if (!prototype && left && proc->file &&
            (left->op == OpSymbol || left->op == OpLoc || left->op == OpTemp) &&
            (!left->type || left->type == intOrPtr) && callsThroughValue(node))
            suggestType(left, proc->file->symbols.pointerType(0), flag);
        break;
    }
    case OpLoc: {
        Type *only;
        if (type)
            suggestType(node, type, flag);
        else if (singleCandidate(record->location, only))
            suggestType(node, only, flag);
        break;
    }
    case OpSymbol: {
        Type *only = nullptr;
        bool single = singleCandidate(record->location, only);
        if (!type && single)
            suggestType(node, only, flag);
        if (!node->symbol || node->symbol->kind != SymVariable)
            break;
        Variable *variable = static_cast<Variable *>(node->symbol);
        if (variable->type) {
            suggestType(node, variable->type, flag);
        } else if (record->location && record->location->fixed && single) {
            variable->type = only;
            if (only) {
                flag = true;
                return true;
            }
        }
        break;
    }
    case OpCast:
        if (left && type)
            refineCast(record, flag);
        break;
    default:
        break;
    }
    return flag;
}

// ---------------------------------------------------------------------------
// Calls

bool TypeAnalyzer::applyCall(ExprNode *node, Symbol *prototype)
{
    if (!node || !prototype)
        return false;
    bool flag = false;
    ExprNode *call = node;
    if (prototype->kind == SymFunction) {
        Function *function = static_cast<Function *>(prototype);
        Type *result = function->returnType;
        if (node->op == OpAssign) {
            call = node->right;
            if (!call || call->op != OpCall)
                return false;
            Type *plain = Type::skipTypedefs(result);
            if (plain && plain->kind != TypeVoid && node->left)
                setType(node->left, result, flag);
        } else if (node->op != OpCall) {
            return false;
        }
        forEachTypedArgument(call, function->parameters,
                             [&](ExprNode *argument, Type *type) { setType(argument, type, flag); });
        setType(call, result, flag);
        return flag;
    }
    if (prototype->kind == SymProc) {
        Proc *callee = static_cast<Proc *>(prototype);
        if (node->op == OpAssign)
            call = node->right;
        if (!call)
            return false;
        forEachTypedArgument(call, callee->parameters, [&](ExprNode *argument, Type *type) {
            suggestType(argument, type, flag);
        });
        if (callee->type)
            suggestType(call, callee->type, flag);
        return flag;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Locals inside aggregate locals

// How wide a variable's storage is: its type's size, else its slot's.
static int storageWidth(const Variable *variable)
{
    const Type *type = Type::skipTypedefs(variable->type);
    if (type && type->size)
        return (int)type->size;
    const Location *where = firstStorage(variable);
    return where ? where->size : 0;
}

static bool storageInside(const Location *inner, const Location *outer, uint32_t size)
{
    if (!inner || inner->kind != outer->kind)
        return false;
    if (outer->kind == LocRegOffset && inner->reg != outer->reg)
        return false;
    return inner->value >= outer->value && inner->value < outer->value + (int64_t)size;
}

// An assignment narrower than the structure or array variable it stores
// into or reads moves one word of it: the member or element at its start
// (a copy of a structure's first word is "local.name = shapes[0].name",
// never the whole structure or array).
bool TypeAnalyzer::narrowWholeAccesses()
{
    bool rewrote = false;
    PtrArray<ExprNode> nodes;
    proc->collectNodes(nodes);
    for (int k = nodes.count() - 1; k >= 0; k--) {
        ExprNode *node = nodes.data()[k];
        if (node->op != OpAssign || node->size <= 0)
            continue;
        for (ExprNode **child : {&node->left, &node->right}) {
            Symbol *s = *child && (*child)->op == OpSymbol ? (*child)->symbol : nullptr;
            Type *type = s && s->kind == SymVariable ? Type::skipTypedefs(s->type) : nullptr;
            if (!type || (!isAggregate(type) && type->kind != TypeArray) || type->size <= (uint32_t)node->size)
                continue;
            if (ExprNode *member = memberNode(proc, static_cast<Variable *>(s), 0, node->size)) {
                *child = member;
                rekeyOperands(node);
                rewrote = true;
            }
        }
    }
    nodes.release();
    return rewrote;
}

bool TypeAnalyzer::mergeAggregateMembers(PtrArray<Variable> &locals)
{
    bool rewrote = false;
    for (int i = locals.count() - 1; i >= 0; i--) {
        Variable *outer = locals.data()[i];
        if (!outer)
            continue;
        Type *type = Type::skipTypedefs(outer->type);
        const Location *where = firstStorage(outer);
        if (!isAggregate(type) || !where ||
            (where->kind != LocAddress && where->kind != LocRegOffset && where->kind != LocFrameBase))
            continue;
        for (int j = locals.count() - 1; j >= 0; j--) {
            Variable *inner = locals.data()[j];
            if (!inner || inner == outer || !storageInside(firstStorage(inner), where, type->size))
                continue;
            int32_t offset = (int32_t)(firstStorage(inner)->value - where->value);
            int width = storageWidth(inner);
            // A variable reaching past the end overlaps the structure rather
            // than lying in it (a debug record a few bytes off): a member of
            // the outer as wide as it would be a different store.
            bool fits = offset + (width > 0 ? width : 1) <= (int32_t)type->size;
            PtrArray<ExprNode> nodes;
            proc->collectNodes(nodes);
            bool whole = true, replaced = false;
            for (int pass = 0; pass < 2; pass++)
                for (int k = nodes.count() - 1; k >= 0; k--) {
                    ExprNode *node = nodes.data()[k];
                    ExprNode **children[] = {&node->left, &node->right};
                    for (ExprNode **child : children) {
                        ExprNode *member = nullptr;
                        if (pass == 0) {
                            // A member of the inner variable first: it is the
                            // outer's member at its place, of its own width.
                            const ExprNode *c = *child;
                            if (!c || c->op != OpMember || !c->member || !c->left || c->left->op != OpSymbol ||
                                !sameVariable(c->left->symbol, inner))
                                continue;
                            const Type *memberType = Type::skipTypedefs(c->member->type);
                            if (memberType && memberType->size)
                                member = memberNode(proc, outer, offset + c->member->offset, (int)memberType->size);
                        } else {
                            if (!*child || (*child)->op != OpSymbol || !sameVariable((*child)->symbol, inner))
                                continue;
                            member = fits ? memberNode(proc, outer, offset, width) : nullptr;
                            if (!member && fits)
                                member = memberNode(proc, outer, offset);
                        }
                        if (!member) {
                            whole = false;
                            continue;
                        }
                        *child = member;
                        rekeyOperands(node);
                        replaced = true;
                    }
                }
            nodes.release();
            rewrote = rewrote || replaced;
            // Statements of other kinds may still name it, so it lives until
            // the procedure drops its variables; one still named where no
            // member of the outer stands for it stays declared.
            if (whole && replaced && locals.data()[j]) {
                proc->retiredVariables.append(inner);
                locals.data()[j] = nullptr;
            }
        }
    }
    for (int i = locals.count() - 1; i >= 0; i--)
        if (!locals.data()[i])
            locals.erase(i);
    return narrowWholeAccesses() || rewrote;
}

// ---------------------------------------------------------------------------
// The pipeline's type step

namespace {

Type *typeOfNode(const ExprNode *node)
{
    Type *type = node->type;
    if (!type && node->op == OpSymbol && node->symbol)
        type = node->symbol->type;
    return Type::skipTypedefs(type);
}

bool isUnsignedInteger(const Type *type)
{
    return type && type->kind == TypeInteger && type->name.c_str() &&
           std::strncmp(type->name.c_str(), "unsigned", 8) == 0;
}

// Whether the value or an operand of its sum or difference is unsigned,
// which makes C compare it as unsigned.
bool readsUnsigned(const ExprNode *node)
{
    if (!node)
        return false;
    if (node->op == OpSub || node->op == OpAdd)
        return readsUnsigned(node->left) || readsUnsigned(node->right);
    return isUnsignedInteger(typeOfNode(node));
}

bool isUnsignedCast(const ExprNode *node)
{
    return node && node->op == OpCast && isUnsignedInteger(Type::skipTypedefs(node->type));
}

Type *integerTypeOfSize(BinaryFile *file, int size, bool isUnsigned)
{
    return file ? file->symbols.findType(integerTypeName(size, isUnsigned)) : nullptr;
}

void castTo(ExprNode *&operand, int size, bool isUnsigned)
{
    Type *type = integerTypeOfSize(currentProc->file, size, isUnsigned);
    if (!type)
        return;
    ExprNode *cast = currentProc->newNode(OpCast);
    cast->type = type;
    cast->size = (int16_t)type->size;
    cast->left = operand;
    operand = cast;
}

void castToSigned(ExprNode *&operand)
{
    if (!readsUnsigned(operand))
        return;
    Type *own = typeOfNode(operand);
    castTo(operand, own && own->size ? own->size : operand->size ? operand->size : 4, false);
}

// A logical shift shifts an unsigned value of the machine's width, an
// arithmetic one a signed value: C decides by the operand's type.
void keepShiftSignedness(ExprNode *node)
{
    if ((node->op != OpShr && node->op != OpAsr) || !node->left || !node->size ||
        isUnsignedCast(node->left))
        return;
    // Only a variable or register of the shift's width and signedness is
    // shifted as it is: an expression computes in C's own width.
    const ExprNode *left = node->left;
    bool named = left->op == OpSymbol || isLocationOp(left->op) || left->op == OpCast;
    Type *own = named ? typeOfNode(left) : nullptr;
    bool wanted = node->op == OpShr;
    if (!own || own->kind != TypeInteger || own->size != node->size ||
        isUnsignedInteger(own) != wanted)
        castTo(node->left, node->size, wanted);
}


// An unsigned comparison whose casts type analysis dropped gets them back.
void keepUnsigned(ExprNode *node)
{
    ExprNode *&a = node->left;
    ExprNode *&b = node->right;
    int width = isUnsignedCast(a) ? a->size : a->size ? a->size : 4;
    if (!isUnsignedCast(a))
        castTo(a, width, true);
    if (!isUnsignedCast(b) && !(isConstNode(b) && constValue(b) >= 0 && width >= 4))
        castTo(b, width, true);
}

// The machine compared these values as signed: an operand that type
// analysis made unsigned is cast back, or C would compare it unsigned. A
// relation the flags made unsigned carries its unsigned casts already.
void keepSignedRelations(ExprNode *node, PtrMap<char> &seen)
{
    // A shared subtree is checked once.
    if (!node || !seen.insert(node, 1))
        return;
    if (node->left != node)
        keepSignedRelations(node->left, seen);
    if (node->right != node)
        keepSignedRelations(node->right, seen);
    keepShiftSignedness(node);
    bool ordered = node->op == OpLt || node->op == OpLe || node->op == OpGt || node->op == OpGe;
    if (!ordered || !node->left || !node->right)
        return;
    if (node->value == CompareUnsigned) {
        keepUnsigned(node);
        return;
    }
    if (isUnsignedCast(node->left) || isUnsignedCast(node->right))
        return;
    castToSigned(node->left);
    castToSigned(node->right);
}

// The nodes checked in the procedure, kept flat: every node of it goes in.
PtrMap<char> checkedNodes;

ExprNode *keepSignedRelationsOfTree(ExprNode *root)
{
    keepSignedRelations(root, checkedNodes);
    return root;
}

} // namespace

// A frame slot the code only ever reads and writes at one width of at most
// four bytes holds an integer of that width, whatever value was stored into
// it: typed wider, a later read would keep the bits a narrow store dropped;
// typed narrower (after a byte's sign extension stored whole), an
// assignment would drop bits the code keeps.
static void fitSlotWidths(Proc *proc)
{
    for (int i = 0; i < proc->variables.count(); i++) {
        Variable *variable = proc->variables.data()[i];
        const Location *where = variable ? firstStorage(variable) : nullptr;
        Type *type = variable ? Type::skipTypedefs(variable->type) : nullptr;
        if (!where || where->kind != LocFrameBase || !type || type->kind != TypeInteger)
            continue;
        auto width = proc->frameSlotWidths.find(where->value);
        // A wider type may span the next slot too (a 64-bit value read in
        // halves): only bytes and halfwords narrow it.
        if (width == proc->frameSlotWidths.end() || width->second <= 0 || width->second > 4 ||
            type->size == (uint32_t)width->second || (width->second == 4 && type->size > 4))
            continue;
        if (Type *fitted = integerTypeOfSize(proc->file, width->second, isUnsignedInteger(type)))
            variable->type = fitted;
    }
}

void Proc::inferTypes()
{
    TypeAnalyzer analyzer;
    analyzer.setProject(&commandContext.project);
    analyzer.proc = this;
    analyzer.prepareExpressions();
    substituteSingleTemps();
    analyzer.run(this);
    fitSlotWidths(this);
    forEachStmt(keepSignedRelationsOfTree);
    checkedNodes.clear();
}
