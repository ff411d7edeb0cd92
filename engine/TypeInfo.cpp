// Type information records: building and finding them, the two merging
// operations, the integer types and the trace texts.
#include "engine/TypeInfo.h"

#include <cstdio>
#include <cstring>

#include "core/AddrTable.h"
#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/TypeAnalyzer.h"
#include "formats/BinaryFile.h"

// Builds a type record for each expression node it visits in the analysed statements and one
// shared record for each distinct leaf, then merges type proposals into both. addBlock and addStmt
// gather expression roots, and addExpression fills infos and locations from them. setType and
// suggestType later look a node up in both lists; the first settles a type, the second only
// proposes one. Lookup goes by structural equality through indexes, so code that alters a node in
// place must report it through setOp, rekeyOperands or rewired. TreeHashes keeps hashes of whole
// trees and drops them upwards when a tree changes.
int typeChangeCounter;
int typeDumpCounter;
TypeAnalyzer *currentTypeAnalyzer;
// May be null; traceTypeChange then leaves out the expression tree step.
Proc *typeAnalysisProc;

// Prefixes of the counters' trace lines.
static char counterText[32];

// expr and parent stay as they were, so the record takes over the type state but keeps its own
// place in the tree.
void TypeInfo::assign(const TypeInfo *other)
{
    location = other->location;
    type = other->type;
    stmt = other->stmt;
    settled = other->settled;
}

bool LocationTypes::hasCandidate(const Type *t) const
{
    return candidates.indexOf(t) >= 0;
}

// A range test, so it depends on the order of the operation enum: an operation inserted between
// OpConst and OpSymbol would become a leaf and get a location record.
static bool isLeafValue(const ExprNode *node) { return node->op >= OpConst && node->op <= OpSymbol; }

// ---------------------------------------------------------------------------
// Building and finding records

TypeInfo *TypeAnalyzer::newTypeInfo()
{
    // A new record is unsettled and untyped, which is the state in which setType and suggestType
    // may still fill it in.
    TypeInfo *record = new (*infoPool) TypeInfo;
    record->expr = nullptr;
    record->parent = nullptr;
    record->location = nullptr;
    record->type = nullptr;
    record->stmt = nullptr;
    record->settled = false;
    return record;
}

LocationTypes *TypeAnalyzer::newLocationTypes()
{
    LocationTypes *location = new (*locationPool) LocationTypes;
    location->expr = nullptr;
    location->fixed = false;
    location->accessWidths = 0;
    location->readWidths = 0;
    return location;
}

// Parents are recorded before their operands, and the whole tree shares one statement. An
// operation over a symbol and a constant yields three records, the operands' two pointing to the
// first as parent, but only the two leaves get a location.
void TypeAnalyzer::addExpression(ExprNode *node, TypeInfo *parent, Stmt *statement)
{
    TypeInfo *record = newTypeInfo();
    record->expr = node;
    record->parent = parent;
    record->stmt = statement;
    infos.append(record);
    // A node can name itself as its operand; without the second test the recursion would not end.
    if (node->left && node->left != node)
        addExpression(node->left, record, statement);
    if (node->right && node->right != node)
        addExpression(node->right, record, statement);
    if (!isLeafValue(node))
        return;
    // Separate nodes for the same leaf meet in one location. The node seen first stays its
    // expression, and type changes of the location are written to that node.
    LocationTypes *location = findLocation(node);
    if (!location) {
        location = newLocationTypes();
        location->expr = node;
        locations.append(location);
    }
    record->location = location;
    location->records.append(record);
}

// Each root is paired with the nested statement that owns it, and a statement's own expressions
// precede those of its body.
void collectStatementRoots(Stmt *statement, std::vector<std::pair<ExprNode *, Stmt *>> &out)
{
    // An explicit stack: structured procedures nest deeply.
    std::vector<Stmt *> work{statement};
    while (!work.empty()) {
        Stmt *s = work.back();
        work.pop_back();
        // The caller may pass a null statement, which yields nothing.
        if (!s)
            continue;
        Statement *expressions[3] = {s->expr, nullptr, nullptr};
        switch (s->kind) {
        case StmtExpr:
        case StmtReturn:
        case StmtIf:
        case StmtDoWhile:
        case StmtWhile:
        case StmtSwitch:
            break;
        // The step is listed before the condition, and records are later created in this order.
        case StmtFor:
            expressions[0] = s->initExpr;
            expressions[1] = s->step;
            expressions[2] = s->expr;
            break;
        // Other kinds contribute no expression even if expr is set, but their body and else lists
        // are still walked below.
        default:
            expressions[0] = nullptr;
            break;
        }
        for (Statement *expression : expressions)
            if (expression && expression->root)
                out.emplace_back(expression->root, s);
        // Pushed in reverse so the body comes before the else list, each in
        // order.
        StmtList *lists[] = {s->elseBody, s->body};
        for (StmtList *list : lists) {
            if (!list)
                continue;
            // The first null entry ends a list, whatever count() says; addBlock treats a block's
            // statements the same way.
            int end = 0;
            while (end < list->items.count() && list->items.data()[end])
                end++;
            for (int i = end - 1; i >= 0; i--)
                work.push_back(list->items.data()[i]);
        }
    }
}

void TypeAnalyzer::addStmt(Stmt *statement)
{
    std::vector<std::pair<ExprNode *, Stmt *>> roots;
    collectStatementRoots(statement, roots);
    // A root has no parent, and s may be a statement nested inside the one passed in.
    for (auto &[root, s] : roots)
        addExpression(root, nullptr, s);
}

void TypeAnalyzer::addBlock(BasicBlock *block)
{
    for (int i = 0; i < block->statements.count(); i++) {
        Stmt *statement = block->statements.data()[i];
        if (!statement)
            break;
        addStmt(statement);
    }
}

// A cheap test that two trees cannot be structurally equal: the scans
// below run it before the deep comparison, which most candidates fail.
static bool plainlyDiffer(const ExprNode *a, const ExprNode *b)
{
    // A null tree differs from everything, another null included.
    if (!a || !b || a->op != b->op)
        return true;
    switch (a->op) {
    case OpConst:
    case OpLabel:
    case OpTemp:
        return a->value != b->value;
    case OpSymbol:
        return a->symbol != b->symbol;
    default:
        break;
    }
    // Children are compared by operation alone, and only where both sides have one. A false result
    // therefore means "perhaps equal", and the deep comparison must still decide.
    if (a->left && b->left && a->left != a && b->left != b && a->left->op != b->left->op)
        return true;
    return a->right && b->right && a->right != a && b->right != b && a->right->op != b->right->op;
}

// Depends on the node itself, never on its operands. Operations without a payload handled here,
// and location nodes whose location is null, give their bare operation number.
uint64_t recordKey(const ExprNode *node)
{
    uint64_t key = (uint32_t)node->op;
    // Leaves that equality tells apart by their payload: unrolled code holds
    // thousands of constants and temporaries, which would share one bucket.
    switch (node->op) {
    case OpConst:
    case OpLabel:
    case OpTemp:
        return (key * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)node->value * 0xC2B2AE3D27D4EB4Full);
    case OpSymbol:
        return (key * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)(uintptr_t)node->symbol * 0xC2B2AE3D27D4EB4Full);
    default:
        break;
    }
    if ((node->op != OpLoc && node->op != OpParamLoc) || !node->location)
        return key;
    return (key * 0x9E3779B97F4A7C15ull) ^ Location::hashOf(node->location);
}

// Bit 0 stands for a left operand and bit 1 for a right one, so 3 means both and 0 a leaf. A
// self-reference counts as no operand.
int operandShape(const ExprNode *node)
{
    int shape = 0;
    if (node->left && node->left != node)
        shape |= 1;
    if (node->right && node->right != node)
        shape |= 2;
    return shape;
}

// Slot 0 is left, any other slot right. Null is returned exactly where operandShape leaves the bit
// clear.
const ExprNode *operandAt(const ExprNode *node, int slot)
{
    const ExprNode *child = slot == 0 ? node->left : node->right;
    return child == node ? nullptr : child;
}

// Mixes the caller's key with the keys of the operands chosen by subset, using operandShape's
// bits. The chosen operands must exist, because recordKey reads them without a null test.
uint64_t subsetKey(const ExprNode *node, uint64_t key, int shape, int subset)
{
    // Shape 3 with subset 1 adds 3 * 4 + 1 + 1 = 14. With subset below 4, no two pairs of shape
    // and subset add the same number.
    uint64_t hash = key * 0x9E3779B97F4A7C15ull + (uint64_t)(shape * 4 + subset + 1);
    if (subset & 1)
        hash = (hash ^ recordKey(node->left)) * 0xC2B2AE3D27D4EB4Full;
    // The right operand is mixed differently from the left, so that swapped operands do not simply
    // give the same key.
    if (subset & 2)
        hash = (hash ^ (recordKey(node->right) + 0x165667B19E3779F9ull)) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// What equality compares of the node itself: its operation, and the
// payload of the operations whose payload it compares; `common` is the
// operands its hash covers.
static uint64_t ownHash(const ExprNode *node, int common)
{
    uint64_t payload = 0;
    switch (node->op) {
    case OpConst:
    case OpLabel:
    case OpTemp:
        payload = (uint64_t)node->value;
        break;
    case OpLoc:
    case OpParamLoc:
        payload = node->location ? Location::hashOf(node->location) : 0;
        break;
    case OpSymbol:
        payload = (uint64_t)(uintptr_t)node->symbol;
        break;
    // The copy below takes the eight bytes of payload, so real must be at least that wide. Zero
    // leaves payload at 0.
    case OpFloat:
        // Equal by ==: both zeros alike.
        if (node->real != 0)
            std::memcpy(&payload, &node->real, sizeof payload);
        break;
    default:
        break;
    }
    // common is at most 3, so the sums of different operations cannot meet: operation 5 with
    // common 3 gives 24, and operation 6 with common 0 gives 25.
    uint64_t hash = ((uint64_t)(uint32_t)node->op * 4 + (uint64_t)common + 1) * 0x9E3779B97F4A7C15ull;
    return (hash ^ (payload * 0xC2B2AE3D27D4EB4Full)) * 0x165667B19E3779F9ull;
}

// Keeps, per operation, the operands that every node seen so far has; bit 2 marks the operation as
// seen. A first node with both operands stores 7, and a later one with only a left operand reduces
// that to 5. The set only shrinks until clear().
void TreeHashes::noteShape(const ExprNode *node)
{
    uint8_t &common = m_common[node->op & 63];
    int shape = operandShape(node);
    if (!(common & 4)) {
        common = (uint8_t)(4 | shape);
    } else if (common & 3 & ~shape) {
        // Hashes computed earlier covered an operand that new ones will leave out, so the two no
        // longer compare; m_narrowed records this.
        common = (uint8_t)(4 | (common & shape));
        m_narrowed = true;
    }
}

// Computes the hash on first use or after invalidate. whole may be null; it receives false if some
// node in the tree has an operand that its hash left out.
uint64_t TreeHashes::of(const ExprNode *node, bool *whole)
{
    const Entry *known = m_entries.find(node);
    if (!known || known->state != Known) {
        compute(node);
        // compute can insert entries and move the map, so the entry is looked up again.
        known = m_entries.find(node);
    }
    if (whole)
        *whole = known->whole;
    return known->hash;
}

// Hashes the operands first and moves each entry from Unknown through Computing to Known.
uint64_t TreeHashes::compute(const ExprNode *node)
{
    Entry *entry = m_entries.find(node);
    if (!entry) {
        m_entries.insert(node, Entry{0, -1, Unknown, false});
        entry = m_entries.find(node);
    }
    if (entry->state == Known)
        return entry->hash;
    // Meeting a node that is still being computed means it lies below itself. Returning 0 ends the
    // recursion, and m_cyclic records the case.
    if (entry->state == Computing) {
        m_cyclic = true;
        return 0;
    }
    entry->state = Computing;
    // Must run before common is read, so that common holds no operand this node lacks.
    noteShape(node);
    // Copied before the recursion, since a node below with the same operation may narrow the set
    // meanwhile.
    int common = m_common[node->op & 63] & 3;
    uint64_t hash = ownHash(node, common);
    bool whole = operandShape(node) == common;
    for (int slot = 0; slot < 2; slot++) {
        // Every node of the operation has the operand, so this one does.
        if (!(common >> slot & 1))
            continue;
        const ExprNode *child = operandAt(node, slot);
        // Most children are hashed already: their entry gives the hash
        // without a call, and stays where it is.
        Entry *below = m_entries.find(child);
        uint64_t childHash;
        if (below && below->state == Known) {
            childHash = below->hash;
        } else {
            childHash = compute(child);
            below = m_entries.find(child);
        }
        // In a cycle the child is still Computing, so the hash does not count as whole.
        whole = whole && below->state == Known && below->whole;
        // Adding the slot makes the position of an operand part of the hash.
        hash = (hash ^ (childHash + (uint64_t)slot + 0x2545F4914F6CDD1Dull)) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 31;
        // The child learns this node as one above it, once in a row.
        if (below->parents < 0 || m_links[below->parents].parent != node) {
            // Links refer to each other by index, so they survive growth of m_links. The newest
            // parent heads the chain that invalidate follows, and -1 ends it.
            m_links.push_back({node, below->parents});
            below->parents = (int)m_links.size() - 1;
        }
    }
    // The children's entries may have moved the map.
    entry = m_entries.find(node);
    entry->hash = hash;
    entry->whole = whole;
    entry->state = Known;
    return hash;
}

// Call it with the node that changed; it also drops the hashes of the trees above. Nodes are
// appended to dropped, which is not emptied first.
void TreeHashes::invalidate(const ExprNode *node, std::vector<const ExprNode *> &dropped)
{
    // A tree is hashed only after every tree below it that its hash covers,
    // so a node without a hash has none above it that depends on it.
    m_work.clear();
    m_work.push_back(node);
    while (!m_work.empty()) {
        const ExprNode *next = m_work.back();
        m_work.pop_back();
        Entry *entry = m_entries.find(next);
        if (!entry || entry->state != Known)
            continue;
        // Marked before the parents are pushed, so a node reached twice or through a cycle stops
        // at the test above and enters dropped once.
        entry->state = Unknown;
        dropped.push_back(next);
        for (int link = entry->parents; link >= 0; link = m_links[link].next)
            m_work.push_back(m_links[link].parent);
    }
}

void TreeHashes::clear()
{
    m_entries.clear();
    m_links.clear();
    // The operand sets are learned anew, so hashes made after clear() may cover operands that the
    // narrowed sets had excluded.
    std::memset(m_common, 0, sizeof m_common);
    m_narrowed = false;
    m_cyclic = false;
}

TypeInfo *TypeAnalyzer::findInfo(const ExprNode *node) const
{
    if (!node)
        return nullptr;
    // The node itself matches without a deep comparison; otherwise the record of a structurally
    // equal node serves.
    int position = m_infoIndex.newest(node, infos, [node](const ExprNode *expr) {
        return expr == node || (!plainlyDiffer(expr, node) && ExprNode::equals(expr, node));
    });
    return position < 0 ? nullptr : infos.data()[position];
}

LocationTypes *TypeAnalyzer::findLocation(const ExprNode *node) const
{
    // The rules ask for the location of every node they type, most of them
    // operations that no location record can equal: equality starts with
    // the operation.
    if (!node || !mayBeLocationOp(node->op))
        return nullptr;
    int position = m_locationIndex.newest(node, locations, [node](const ExprNode *expr) {
        return !plainlyDiffer(expr, node) && ExprNode::equals(expr, node);
    });
    return position < 0 ? nullptr : locations.data()[position];
}

// Changes the operation in place and keeps the lookups working. m_locationOps has one bit for each
// of operations 0 to 63; a shift outside that range would be undefined, hence the test.
void TypeAnalyzer::setOp(ExprNode *node, int op)
{
    node->op = op;
    // The node may be a location record's expression.
    if (op >= 0 && op < 64)
        m_locationOps |= 1ull << op;
    m_infoIndex.rekey(node, true);
    m_locationIndex.rekey(node, true);
}

// For a node whose operands changed while its operation and payload stayed the same.
void TypeAnalyzer::rekeyOperands(const ExprNode *node)
{
    m_infoIndex.rekey(node, false);
    m_locationIndex.rekey(node, false);
}

void TypeAnalyzer::rewired(const ExprNode *node)
{
    rekeyOperands(node);
    // A position from the chain counts only if m_holders still has this very node there.
    for (int position : holderChain(node))
        if (position < (int)m_holders.size() && m_holders[position] == node)
            indexHolder(position, node);
}

// The copy shares the operands instead of cloning them, so both nodes point to the same subtrees
// until the caller changes one. Its record hangs below the given one, whose statement it takes;
// record may be null.
ExprNode *TypeAnalyzer::pushDown(ExprNode *node, TypeInfo *record)
{
    ExprNode *copy = proc->newNode(node->op);
    copy->left = node->left;
    copy->right = node->right;
    copy->value = node->value;
    copy->type = node->type;
    copy->size = node->size;
    TypeInfo *copyRecord = newTypeInfo();
    copyRecord->expr = copy;
    copyRecord->parent = record;
    copyRecord->stmt = record ? record->stmt : nullptr;
    // Settled at once with the node's present type, so neither merging operation changes the type
    // in this record.
    copyRecord->settled = true;
    copyRecord->type = copy->type;
    infos.append(copyRecord);
    return copy;
}

// ---------------------------------------------------------------------------
// Merging

bool TypeAnalyzer::setType(ExprNode *node, Type *type, bool &flag)
{
    // The first call settles the record; later calls leave its type alone but may still add to the
    // location. The result is false without a record and otherwise flag itself, so true can stem
    // from an earlier call that shared the flag.
    TypeInfo *record = findInfo(node);
    if (!record)
        return false;
    // Candidates are type pointers, so an alias and its underlying type would otherwise count as
    // two.
    type = Type::skipTypedefs(type);
    // Needed even when the record is settled, because it may have been found through another,
    // equal node.
    if (!node->type)
        node->type = type;
    if (!record->settled) {
        record->settled = true;
        record->type = type;
        flag = true;
        node->type = type;
        traceTypeChange("INFO! ", record->expr, record->stmt);
    }
    LocationTypes *location = findLocation(node);
    if (!location || location->hasCandidate(record->type))
        return flag;
    location->candidates.append(record->type);
    // From here on suggestType leaves this location alone, while setType can still add candidates.
    location->fixed = true;
    traceTypeChange("LOC+  ", location->expr, record->stmt);
    location->expr->type = type;
    flag = true;
    traceTypeChange("LOC!  ", location->expr, record->stmt);
    return flag;
}

// A pointer to something known; intOrPtr and what points to it are open.
bool TypeAnalyzer::isSpecific(const Type *type) const
{
    return type && type != intOrPtr && type->target && type->target != intOrPtr;
}

// The kinds that may replace the open type intOrPtr.
static bool isScalarKind(const Type *type)
{
    return type && (type->kind == TypePointer || type->kind == TypeEnum || type->kind == TypeInteger);
}

// Proposes a type without settling the record, so a later setType can still override it. The offer
// is taken if the node has no type, or has intOrPtr and is offered a pointer, enum or integer.
bool TypeAnalyzer::suggestType(ExprNode *node, Type *type, bool &flag)
{
    TypeInfo *record = findInfo(node);
    if (!record)
        return false;
    if (!record->settled) {
        Type *current = record->type;
        // An offer is held off if it is already the record's type, if the record has a pointer to
        // something known, or if intOrPtr would replace a type already there.
        bool keptOut = current == type || isSpecific(current) || (current && type == intOrPtr);
        bool takeIt = false;
        if (!keptOut && type) {
            Type *nodeType = node->type;
            if (!nodeType || (nodeType == intOrPtr && isScalarKind(type))) {
                takeIt = true;
            } else if (!current) {
                // The node was typed before its record, so the record adopts the node's type and
                // not the one offered.
                record->type = nodeType;
                flag = true;
            }
        }
        if (takeIt) {
            record->type = type;
            node->type = type;
            flag = true;
            traceTypeChange("INFO= ", record->expr, record->stmt);
        }
        if ((keptOut || takeIt) && !node->type && type) {
            node->type = type;
            flag = true;
        }
    }

    LocationTypes *location = findLocation(node);
    if (!location || location->hasCandidate(record->type) || location->fixed)
        return flag;
    Type *previous = location->candidates.count() == 0
                         ? location->expr->type
                         : location->candidates.data()[location->candidates.count() - 1];
    // A better type displaces the placeholder. With intOrPtr as the only candidate and an integer
    // in the record, intOrPtr is erased, the integer appended, and the cleared previous lets the
    // first branch below retype the expression.
    if (intOrPtr && location->hasCandidate(intOrPtr) && isScalarKind(record->type)) {
        for (int i = location->candidates.count() - 1; i >= 0; i--)
            if (location->candidates.data()[i] == intOrPtr) {
                location->candidates.erase(i);
                break;
            }
        previous = nullptr;
    }
    // A further candidate alone does not raise flag: if previous is already a concrete type, the
    // location's expression keeps its type.
    location->candidates.append(record->type);
    traceTypeChange("LOC+  ", location->expr, record->stmt);
    if (!previous) {
        location->expr->type = type;
        flag = true;
        traceTypeChange("LOC=  ", location->expr, record->stmt);
    } else if (previous == intOrPtr && type && type != intOrPtr && intOrPtr->target != intOrPtr) {
        location->expr->type = type;
        flag = true;
        traceTypeChange("LOC?  ", location->expr, record->stmt);
    }
    return flag;
}

Type *TypeAnalyzer::integerType(int size, bool isSigned)
{
    static const char *const names[2][4] = {
        {"unsigned char", "unsigned short", "unsigned long long", "unsigned int"},
        {"signed char", "signed short", "signed long long", "signed int"}};
    // Sizes 1, 2 and 8 select char, short and long long; any other size, such as 4 or 0, selects
    // int.
    int base = size == 1 ? 0 : size == 2 ? 1 : size == 8 ? 2 : 3;
    const char *name = names[isSigned][base];
    if (!proc || !proc->file)
        return nullptr;
    // Cached types belong to the symbol table of the procedure's file, so the cache is emptied
    // when proc changes.
    if (m_integersOf != proc) {
        std::memset(m_integers, 0, sizeof m_integers);
        m_integersOf = proc;
    }
    Type *&cached = m_integers[isSigned][base];
    if (cached)
        return cached;
    SymbolTable &table = proc->file->symbols;
    if (Type *known = table.findType(name))
        return cached = known;
    Type *type = new Type;
    type->kind = TypeInteger;
    type->name = name;
    type->size = (uint16_t)size;
    type->signedness = isSigned ? 4 : 8;
    // Once in the table, the type is found by name after the cache has been emptied, instead of
    // being created again.
    table.addType(type);
    return cached = type;
}

// The node's own size takes precedence over width: size 2 with width 4 gives signed short, and
// width counts only if size is 0.
bool TypeAnalyzer::setSigned(ExprNode *node, bool &flag, int width)
{
    return setType(node, integerType(node->size ? node->size : width, true), flag);
}

bool TypeAnalyzer::setUnsigned(ExprNode *node, bool &flag, int width)
{
    return setType(node, integerType(node->size ? node->size : width, false), flag);
}

// Null without a procedure or file. The void type is added to the file's table if it is not there
// yet.
Type *TypeAnalyzer::voidPointerType()
{
    if (!proc || !proc->file)
        return nullptr;
    SymbolTable &table = proc->file->symbols;
    Type *v = table.findType("void");
    if (!v) {
        v = new Type;
        v->kind = TypeVoid;
        v->name = "void";
        table.addType(v);
    }
    return proc->pointerTypeTo(v);
}

Type *TypeAnalyzer::pointerTo(Type *type)
{
    // Pointer types were made through the previous procedure, so they are not reused for another.
    // proc must be set here, as it is used without a test.
    if (m_pointersOf != proc) {
        m_pointers.clear();
        m_pointersOf = proc;
    }
    auto known = m_pointers.find(type);
    if (known != m_pointers.end())
        return known->second;
    Type *pointer = proc->pointerTypeTo(type);
    m_pointers.emplace(type, pointer);
    return pointer;
}

// ---------------------------------------------------------------------------
// Tracing

void traceTypeChange(const char *label, ExprNode *node, Stmt *statement)
{
    if (isTracing()) {
        // The longest int takes 11 characters; with the colon, space and terminator that is 14 of
        // the 32 bytes.
        std::snprintf(counterText, sizeof counterText, "%d: ", typeChangeCounter);
        trace(counterText);
        trace(label);
        String line;
        if (node->type) {
            line << "Type: ";
            Type::print(node->type, line, false, false);
            line << " --- ";
        }
        printExpr(node, line);
        if (statement) {
            line << " --- ";
            statement->print(line, 0);
        }
        line << "\n";
        trace(line.c_str());
        if (typeAnalysisProc)
            typeAnalysisProc->traceStep("=== ExprTree ===\n");
    }
    // Counts untraced changes too, so the numbers do not depend on when tracing was switched on.
    typeChangeCounter++;
}

void dumpTypeInfo(const char *, TypeInfo *record)
{
    if (!isTracing()) {
        typeDumpCounter++;
        return;
    }
    if (!record || !record->stmt)
        return;
    String address;
    formatAddress(record->stmt->address, address);
    String line;
    std::snprintf(counterText, sizeof counterText, " %d: ", typeDumpCounter);
    line << address.c_str() << counterText;
    // Prints the statement's whole expression, not just the record's node.
    Statement *expression = record->stmt->expr;
    if (expression && expression->root) {
        printExpr(expression->root, line);
        line << "\n";
    } else {
        line << "No expression\n";
    }
    trace(line.c_str());
    typeDumpCounter++;
}

void dumpLocationTypes(const char *label, LocationTypes *location)
{
    // Lists the candidates in stored order, then each occurrence with its parent's expression. A
    // null location prints nothing.
    if (!isTracing() || !location)
        return;
    String text;
    text << label << "  ---  ";
    printExpr(location->expr, text);
    text << "\n   ";
    for (int i = 0; i < location->candidates.count(); i++) {
        Type::print(location->candidates.data()[i], text, false, false);
        text << "\n   ";
    }
    text << "\n";
    if (location->records.count()) {
        text << "Infos\n";
        for (int i = 0; i < location->records.count(); i++) {
            TypeInfo *record = location->records.data()[i];
            printExpr(record->expr, text);
            text << "\n";
            if (record->parent) {
                text << "  Parent: ";
                printExpr(record->parent->expr, text);
                text << "\n";
            }
        }
    }
    trace(text.c_str());
}

// ---------------------------------------------------------------------------
// Shared helpers

void applyToRoot(Statement *statement, NodeFunction function)
{
    // The function may return a different node, which becomes the new root. It is called for the
    // root only, so any descent is its own task.
    if (statement && statement->root)
        statement->root = function(statement->root);
}

void writeUnknownType(TStream &out) { out.append("_unknown_type_"); }

// Null for a null type and for anything but a pointer, so callers need no kind test of their own.
Type *pointerTarget(Type *type) { return type && type->kind == TypePointer ? type->target : nullptr; }

// A function symbol is its own prototype. A procedure gives its stored prototype, or itself if
// ProcCallBehavior is set; anything else gives null, which callers must expect.
Symbol *calleePrototype(ExprNode *callee)
{
    if (!callee || callee->op != OpSymbol || !callee->symbol)
        return nullptr;
    Symbol *symbol = callee->symbol;
    if (symbol->kind == SymFunction)
        return symbol;
    if (symbol->kind != SymProc)
        return nullptr;
    // The kind test above is what makes this downcast valid.
    Proc *procedure = static_cast<Proc *>(symbol);
    if (procedure->prototype)
        return procedure->prototype;
    if (calleeFlags(procedure, ProcCallBehavior))
        return procedure;
    return nullptr;
}
