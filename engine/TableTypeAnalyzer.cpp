// The table-driven type analyzer (see engine/TableTypeAnalyzer.h).
#include "engine/TableTypeAnalyzer.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/CallArguments.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/TypeInfo.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

// Infers types for one procedure's expressions by applying operator rules repeatedly, simplifies
// the trees with what was found, and gives untyped variables a type. run() builds the class table
// and pseudo types, records the expression nodes, then seeds locations from declared symbol types.
// Operator passes repeat until nothing changes, a rewrite pass follows, and both start again while
// it changes something. The rules communicate through the node records, the locations shared by
// equal leaves, and the changed flag; writeBack then names a variable's type only where a location
// has a single candidate.
TypeClassEntry typeClassTable[16];

namespace {

// Zeroed before main; filled when a run begins.
struct TypeClassTableInit {
    // Until fillTypeClassTable runs, the rows are empty, so classRefines finds no path from any
    // class.
    TypeClassTableInit()
    {
        for (TypeClassEntry &entry : typeClassTable)
            entry.clear();
    }
} typeClassTableInit;

// Every rule-set loop stops after this many passes; the rules only move
// types up the class order, so real procedures never come near it.
const int TypePassLimit = 1000;

// Relies on the leaf operators being contiguous in the enum from OpConst to OpSymbol; an operator
// inserted between them would count as a leaf and get a location.
bool isLeaf(const ExprNode *node) { return node->op >= OpConst && node->op <= OpSymbol; }

// A missing type maps to class 0, whose row stays empty, so nothing refines it. Despite the name
// classMask, the value is used as a row index, not as a set of bits.
int classOf(const Type *type) { return type ? type->classMask : 0; }

const TypeClassEntry *entryOf(int typeClass)
{
    // A class outside the table yields null, which classRefines answers with false instead of
    // reading past the sixteen rows.
    return typeClass >= 0 && typeClass < 16 ? &typeClassTable[typeClass] : nullptr;
}

// Whether type `a` refines type `b`: a's class is reachable from b's.
bool refines(const Type *a, const Type *b)
{
    // The relation is strict with the rows below: they hold no cycle, so a class never refines
    // itself. A signed int of class 13 refines a plain int of class 12, but not the reverse.
    return a && b && classRefines(entryOf(classOf(b)), classOf(a));
}

Type *pointeeOf(const Type *type)
{
    // Looks only at the type's own kind, so a typedef naming a pointer yields null here.
    return type && type->kind == TypePointer ? type->target : nullptr;
}

} // namespace

void TypeClassEntry::clear()
{
    std::memset(codes, 0, sizeof codes);
    count = 0;
}

// Rebuilds the table from scratch on each run. An edge leads from a vaguer class to a more
// specific one, and rows may differ in length because the second column says how many codes count.
void fillTypeClassTable()
{
    // Class, count, refinements.
    static const int rows[][5] = {
        {1, 2, 8, 14}, {5, 1, 15}, {6, 1, 15}, {7, 1, 15}, {8, 2, 12, 9}, {9, 3, 7, 6, 5},
        {10, 2, 12, 14}, {11, 1, 12}, {12, 1, 13}, {13, 1, 15}, {14, 1, 15},
    };
    // Clearing first leaves classes without a row, such as 0 and 15, with a count of zero, so
    // searches end there.
    for (TypeClassEntry &entry : typeClassTable)
        entry.clear();
    for (const auto &row : rows) {
        TypeClassEntry &entry = typeClassTable[row[0]];
        // The unused tail of a short row is zero-filled by the language; stopping at row[1] keeps
        // those zeros from being taken as class 0.
        for (int i = 0; i < row[1]; i++)
            entry.codes[i] = row[2 + i];
        entry.count = row[1];
    }
}

// Breadth-first over the table with each class met once, so a table with
// cycles cannot make it run forever.
bool classRefines(const TypeClassEntry *entry, int target)
{
    if (!entry)
        return false;
    bool seen[16] = {};
    std::vector<const TypeClassEntry *> work{entry};
    // The list grows while it is walked, hence the index loop, since push_back may move the
    // storage. From class 8 to target 13, the first step queues 12 and 9, and the row of 12 then
    // yields 13.
    for (size_t i = 0; i < work.size(); i++) {
        const TypeClassEntry *e = work[i];
        for (int k = 0; k < e->count && k < 16; k++) {
            int code = e->codes[k];
            if (code == target)
                return true;
            // A code outside the table can still match the target above, but it has no row to
            // follow. Marking on insertion keeps a class reached by two paths from being queued
            // twice.
            if (code >= 0 && code < 16 && !seen[code]) {
                seen[code] = true;
                work.push_back(&typeClassTable[code]);
            }
        }
    }
    return false;
}

bool typeRefines(const TypeClassEntry *entry, const Type *type)
{
    return type && classRefines(entry, type->classMask);
}

void TypedLocation::fixTo(Type *type)
{
    // Earlier candidates are dropped, so the fixed type is the sole one, and the flag makes
    // setType refuse every later proposal for this location.
    candidates.clear();
    candidates.append(type);
    fixed = true;
}

void TypedNode::copyFrom(const TypedNode *other)
{
    if (!other || other == this)
        return;
    // The node is overwritten in place, so parents that point to it see the new expression without
    // being relinked. The operands are shared with the source, not cloned.
    if (expr && other->expr && expr != other->expr) {
        ExprNode *from = other->expr;
        expr->left = from->left;
        expr->right = from->right;
        expr->op = from->op;
        expr->size = from->size;
        expr->type = from->type;
        expr->value = from->value;   // the whole payload
    }
    // Taking over the location too makes a rewritten record follow the leaf it now stands for;
    // otherwise a later reader of the record would still see the old one.
    location = other->location;
    type = other->type;
    statement = other->statement;
    flag = other->flag;
}

// Records are placement-constructed in these two pools, so they live as long as the analyzer and
// are not deleted one by one.
TypeAnalyzerTD::TypeAnalyzerTD()
    : nodePool(new PoolAllocator("type.info", sizeof(TypedNode))),
      locationPool(new PoolAllocator("type.locs", sizeof(TypedLocation)))
{
}

TypeAnalyzerTD::~TypeAnalyzerTD()
{
    // The pools free the memory; the locations' lists own heap storage.
    for (int i = 0; i < locations.count(); i++)
        locations.data()[i]->~TypedLocation();
    delete nodePool;
    delete locationPool;
}

TypeAnalyzerTD *TypeAnalyzerTD::setProject(Project *p)
{
    project = p;
    return this;
}

Type *TypeAnalyzerTD::pointerTo(Type *type) { return proc ? proc->pointerTypeTo(type) : nullptr; }

ExprNode *TypeAnalyzerTD::newNode(int op) { return proc ? proc->newNode(op) : nullptr; }

// ---------------------------------------------------------------------------
// Types

Type *TypeAnalyzerTD::pseudoType(const char *name, int size)
{
    if (!types)
        return nullptr;
    Type *type = types->findType(name);
    if (!type) {
        type = new Type;
        type->kind = TypeInteger;
        type->name = name;
        type->size = (uint16_t)size;
        type->id = -1;
        types->addType(type);
    }
    // The class is reset even on a type found from an earlier run; initPseudoTypes then raises it
    // according to the pointer size, which may differ this time.
    type->classMask = 1;
    return type;
}

// Sizes other than 1, 2 and 8 use the int name. Signed and unsigned share class 13, so neither
// refines the other and setType keeps whichever a record got first.
Type *TypeAnalyzerTD::integerType(int size, bool isSigned)
{
    if (!types)
        return nullptr;
    const char *base = size == 1 ? "char" : size == 2 ? "short" : size == 8 ? "long long" : "int";
    char name[32];
    std::snprintf(name, sizeof name, "%s %s", isSigned ? "signed" : "unsigned", base);
    Type *type = types->findType(name);
    if (!type) {
        type = new Type;
        type->kind = TypeInteger;
        type->name = name;
        type->size = (uint16_t)size;
        type->signedness = isSigned ? 4 : 8;
        types->addType(type);
    }
    type->classMask = 13;
    return type;
}

// Integer of known width but open sign. Class 12 leads to 13 in the table, so a later signed or
// unsigned proposal replaces it, while the plain type cannot displace a signed one.
Type *TypeAnalyzerTD::sizedIntType(int size)
{
    if (!types)
        return nullptr;
    const char *name = size == 1 ? "char" : size == 2 ? "short" : size == 8 ? "long long" : "int";
    Type *type = types->findType(name);
    if (!type) {
        type = new Type;
        type->kind = TypeInteger;
        type->name = name;
        type->size = (uint16_t)size;
        types->addType(type);
    }
    type->classMask = 12;
    return type;
}

// Other widths have no pseudo type, so callers must be ready for null and leave the expression
// untyped.
Type *TypeAnalyzerTD::sizePseudoType(int size)
{
    switch (size) {
    case 1: return size1;
    case 2: return size2;
    case 4: return size4;
    case 8: return size8;
    default: return nullptr;
    }
}

void TypeAnalyzerTD::initPseudoTypes()
{
    fillTypeClassTable();
    size1 = pseudoType("_size1", 1);
    size2 = pseudoType("_size2", 2);
    size4 = pseudoType("_size4", 4);
    size8 = pseudoType("_size8", 8);
    // pseudoType returns null only when there is no symbol table, so testing the first result
    // covers all four.
    if (!size1)
        return;
    size1->classMask = 12;
    size2->classMask = 12;
    Processor *cpu = proc && proc->file ? proc->file->processor() : nullptr;
    // Without a processor to ask, pointers are taken as 4 bytes wide.
    int pointerSize = cpu ? cpu->pointerSize : 4;
    // The class depends on whether a value of that width could hold a pointer. With 4-byte
    // pointers, _size4 keeps class 1, from which _intOrPtr (8) and _ptr (9) can be reached,
    // whereas _size8 gets class 10, which leads to neither.
    switch (pointerSize) {
    case 2:
        size2->classMask = 8;
        size4->classMask = 10;
        size8->classMask = 10;
        break;
    case 8:
        size4->classMask = 10;
        break;
    case 4:
        size8->classMask = 10;
        break;
    default:
        // Another pointer size has no pointer pseudo type; "_intOrPtr"
        // then takes the size of an int.
        intOrPtr = pseudoType("_intOrPtr", 4);
        intOrPtr->classMask = 8;
        return;
    }
    ptrType = pseudoType("_ptr", pointerSize);
    ptrType->classMask = 9;
    intOrPtr = pseudoType("_intOrPtr", ptrType->size);
    intOrPtr->classMask = 8;
}

// ---------------------------------------------------------------------------
// Records

TypedNode *TypeAnalyzerTD::findNode(const ExprNode *node) const
{
    // Searches from the newest record back, so if a node was recorded under more than one root,
    // the latest record answers.
    for (int i = nodes.count() - 1; i >= 0; i--)
        if (nodes.data()[i]->expr == node)
            return nodes.data()[i];
    return nullptr;
}

TypedLocation *TypeAnalyzerTD::findLocation(const ExprNode *node) const
{
    if (!node)
        return nullptr;
    for (int i = locations.count() - 1; i >= 0; i--) {
        const ExprNode *e = locations.data()[i]->expr;
        // Structural equality lets separate leaf nodes naming the same place share one location,
        // which is how uses in different statements meet.
        if (e == node || (e->op == node->op && ExprNode::equals(e, node)))
            return locations.data()[i];
    }
    return nullptr;
}

// For nodes created by a rewrite. The record has no location, and without it setType would refuse
// the new node.
ExprNode *TypeAnalyzerTD::newNodeWithRecord(int op, Stmt *statement)
{
    ExprNode *node = newNode(op);
    if (!node)
        return nullptr;
    TypedNode *record = new (*nodePool) TypedNode;
    record->expr = node;
    record->statement = statement;
    nodes.append(record);
    return node;
}

Type *TypeAnalyzerTD::recordType(const ExprNode *node) const
{
    TypedNode *record = node ? findNode(node) : nullptr;
    return record ? record->type : nullptr;
}

// Pre-order with an explicit stack; a node shared by several parents gets
// one record.
void TypeAnalyzerTD::addExpression(ExprNode *root, Stmt *statement)
{
    if (!root)
        return;
    std::unordered_set<const ExprNode *> seen;
    std::vector<std::pair<ExprNode *, TypedNode *>> stack{{root, nullptr}};
    std::vector<TypedNode *> leaves;
    while (!stack.empty()) {
        auto [node, unused] = stack.back();
        (void)unused;
        stack.pop_back();
        // A shared node is reached once per parent; only the first visit records it, which also
        // stops the walk if the links form a cycle.
        if (!seen.insert(node).second)
            continue;
        TypedNode *record = new (*nodePool) TypedNode;
        record->expr = node;
        record->statement = statement;
        // A cast states its type in the tree, so its record starts typed, while other records wait
        // for seed or the rules.
        if (node->op == OpCast)
            record->type = node->type;
        nodes.append(record);
        if (isLeaf(node))
            leaves.push_back(record);
        // Right is pushed before left, so left is popped first and the order stays pre-order. The
        // self-comparison skips a node linked to itself.
        if (node->right && node->right != node)
            stack.push_back({node->right, nullptr});
        if (node->left && node->left != node)
            stack.push_back({node->left, nullptr});
    }
    // Leaves that compare equal are attached to one location, created by the first of them, so its
    // candidates gather proposals from every use.
    for (TypedNode *record : leaves) {
        TypedLocation *location = findLocation(record->expr);
        if (!location) {
            location = new (*locationPool) TypedLocation;
            location->expr = record->expr;
            locations.append(location);
        }
        record->location = location;
        location->records.append(record);
    }
}

void TypeAnalyzerTD::addStmt(Stmt *statement)
{
    std::vector<std::pair<ExprNode *, Stmt *>> roots;
    collectStatementRoots(statement, roots);
    // Each root carries the statement that owns it; the OpCall rule later uses that statement to
    // find the assigned operand.
    for (auto &[root, s] : roots)
        addExpression(root, s);
}

void TypeAnalyzerTD::addProcedure()
{
    proc->blocks.clearFlags();
    for (int b = 0; b < proc->blocks.count(); b++) {
        BasicBlock *block = proc->blocks.data()[b];
        if (!block)
            continue;
        for (int i = 0; i < block->statements.count(); i++) {
            Stmt *statement = block->statements.data()[i];
            // A null statement ends the block's list, whereas a null block is merely skipped.
            if (!statement)
                break;
            addStmt(statement);
        }
    }
}

// Must run after the records exist and before the operator passes. Declared variable types are
// fixed on the location, so no rule can override them.
void TypeAnalyzerTD::seed()
{
    for (int i = nodes.count() - 1; i >= 0; i--) {
        TypedNode *record = nodes.data()[i];
        ExprNode *node = record->expr;
        if (node->op != OpSymbol || !node->symbol || node->symbol->kind != SymVariable)
            continue;
        Type *type = node->symbol->type;
        if (!type)
            continue;
        if (record->location)
            record->location->fixTo(type);
        record->type = type;
    }
}

// ---------------------------------------------------------------------------
// Setting types

bool TypeAnalyzerTD::setType(ExprNode *node, Type *type, bool &flag)
{
    // Returns whether the proposal was accepted, not whether anything changed; only flag reports a
    // change to the record, and it is never cleared here. A fixed location or a node without a
    // record refuses.
    if (!node)
        return false;
    TypedLocation *location = findLocation(node);
    if (location && location->fixed)
        return false;
    TypedNode *record = findNode(node);
    if (!record)
        return false;
    Type *current = record->type;
    bool sameClass = false;
    if (current && type) {
        // When the record already holds the more specific type, the proposal is replaced by it, so
        // the node and the candidates receive the better type.
        if (refines(current, type))
            type = current;
        else if (current->classMask == type->classMask)
            sameClass = true;
    }
    // A record moves only from no type to some type, or to a higher class number. With int (12)
    // recorded, signed int (13) replaces it and sets flag; an unsigned int offered next has the
    // same class and leaves the record alone. This one-way movement lets the operator passes
    // settle.
    if (!sameClass && type &&
        (!current || (!current->compareText(type) && type->classMask > current->classMask))) {
        record->type = type;
        flag = true;
    }
    // The node takes the accepted type even when the record kept its own, so the two can differ;
    // mergeCasts checks for that. A null type clears the node's type.
    node->type = type;
    if (location && type && location->candidates.indexOf(type) < 0)
        location->candidates.append(type);
    return true;
}

bool TypeAnalyzerTD::setSized(ExprNode *node, bool &flag)
{
    return node && setType(node, sizedIntType(node->size), flag);
}

bool TypeAnalyzerTD::setSigned(ExprNode *node, bool &flag)
{
    return node && setType(node, integerType(node->size, true), flag);
}

bool TypeAnalyzerTD::setUnsigned(ExprNode *node, bool &flag)
{
    return node && setType(node, integerType(node->size, false), flag);
}

// ---------------------------------------------------------------------------
// Operator rules

void TypeAnalyzerTD::addressOfRule(TypedNode *record)
{
    // Type information flows both ways between the address and its operand: a known pointee types
    // the operand, unless the operand is already more specific, in which case the address becomes
    // a pointer to the operand's type.
    ExprNode *node = record->expr, *left = node->left;
    Type *target = pointeeOf(record->type);
    Type *inner = recordType(left);
    if (target) {
        if (inner && refines(inner, target))
            setType(node, pointerTo(inner), changed);
        else
            setType(left, target, changed);
        return;
    }
    if (!inner) {
        inner = sizePseudoType(node->size);
        if (!inner)
            return;
        setType(left, inner, changed);
    }
    setType(node, pointerTo(inner), changed);
}

void TypeAnalyzerTD::derefRule(TypedNode *record)
{
    ExprNode *node = record->expr, *left = node->left;
    // A typed address gives the read its pointee type; a typed read with an unknown address makes
    // the address a pointer to that type.
    Type *target = pointeeOf(recordType(left));
    Type *own = record->type;
    if (target) {
        if (!own) {
            setType(node, target, changed);
        } else if (refines(own, target)) {
            if (left->op == OpCast)
                left->type = own;
            setType(left, own, changed);
        } else {
            setType(node, target, changed);
        }
        return;
    }
    if (own) {
        if (left->op == OpCast)
            left->type = own;
        setType(left, pointerTo(own), changed);
        return;
    }
    // Neither side is known, so the width alone decides: a 4-byte read becomes _size4 and its
    // address a pointer to _size4.
    Type *sized = sizePseudoType(node->size);
    if (!sized)
        return;
    setType(node, sized, changed);
    setType(left, pointerTo(sized), changed);
}

void TypeAnalyzerTD::castRule(TypedNode *record)
{
    ExprNode *node = record->expr, *left = node->left;
    Type *cast = record->type;
    if (!cast)
        return;
    // An untyped operand takes the cast's type, and a more specific operand passes its own type up
    // to the cast. Equal classes need no step; otherwise the cast's type is offered down, and
    // setType accepts it only if its class is higher.
    Type *inner = recordType(left);
    if (!inner)
        setType(left, cast, changed);
    else if (refines(inner, cast))
        setType(node, inner, changed);
    else if (inner->classMask != cast->classMask)
        setType(left, cast, changed);
}

// The assigned operand, the arguments and the call take the prototype's
// types.
void TypeAnalyzerTD::applyCall(ExprNode *call, ExprNode *assigned, Type *)
{
    Symbol *prototype = calleePrototype(call->left);
    if (!prototype || prototype->kind != SymFunction)
        return;
    Function *function = static_cast<Function *>(prototype);
    Type *result = function->returnType;
    // Typedefs are stripped only for the void test, so an alias of void is not given to the
    // assigned operand, while other results keep their typedef name.
    Type *plain = Type::skipTypedefs(result);
    if (assigned && plain && plain->kind != TypeVoid)
        setType(assigned, result, changed);
    forEachTypedArgument(call, function->parameters,
                         [&](ExprNode *argument, Type *type) { setType(argument, type, changed); });
    setType(call, result, changed);
}

void TypeAnalyzerTD::applyRule(TypedNode *record)
{
    ExprNode *node = record->expr;
    ExprNode *left = node->left, *right = node->right;
    switch (node->op) {
    // An assignment spreads a type only to a side that has none; two typed sides are left as they
    // are.
    case OpAssign: {
        Type *to = recordType(left), *from = recordType(right);
        if (to && !from)
            setType(right, to, changed);
        else if (!to && from)
            setType(left, from, changed);
        break;
    }
    case OpMul: case OpDiv: case OpAnd: case OpOr: case OpXor: case OpShl:
        setSized(left, changed);
        setSized(right, changed);
        setSized(node, changed);
        break;
    case OpLogicalNot:
        setSized(right, changed);
        setSized(node, changed);
        break;
    // The shifted or divided value must be signed for these operators, but the right operand only
    // needs its width. OpShr below mirrors this with unsigned.
    case OpMod: case OpAsl: case OpAsr:
        setSigned(left, changed);
        setSized(right, changed);
        setSigned(node, changed);
        break;
    case OpComplement:
        setSigned(left, changed);
        setSigned(node, changed);
        break;
    case OpShr:
        setUnsigned(left, changed);
        setSized(right, changed);
        setUnsigned(node, changed);
        break;
    // Only the result is typed; a comparison says nothing here about its operands.
    case OpEq: case OpNe: case OpGt: case OpLt: case OpGe: case OpLe:
    case OpLogicalAnd: case OpLogicalOr:
        setUnsigned(node, changed);
        break;
    case OpAddrOf:
        if (left)
            addressOfRule(record);
        break;
    case OpDeref:
        if (left)
            derefRule(record);
        break;
    case OpCast:
        if (left)
            castRule(record);
        break;
    case OpArrow: case OpMember:
        if (node->member)
            setType(node, node->member->type, changed);
        break;
    case OpCall: {
        ExprNode *root = record->statement && record->statement->expr
                             ? record->statement->expr->root : nullptr;
        // The assigned operand is passed only when the call is the entire right side of the
        // statement's root assignment. In x = f() + 1 the sum stands between them, so x gets no
        // type from f.
        ExprNode *assigned = root && root->op == OpAssign && root->right == node ? root->left
                                                                                 : nullptr;
        applyCall(node, assigned, nullptr);
        break;
    }
    case OpIndex:
        setSized(right, changed);
        break;
    default:
        break;
    }
}

void TypeAnalyzerTD::operatorPass()
{
    changed = false;
    // addExpression records parents before operands, so walking backwards lets types found on
    // operands reach their parents within the same pass.
    for (int i = nodes.count() - 1; i >= 0; i--)
        applyRule(nodes.data()[i]);
}

// ---------------------------------------------------------------------------
// Rewrites

// p + c, with p a pointer to an aggregate whose member starts at c, becomes
// &p->member.
bool TypeAnalyzerTD::memberFromSum(TypedNode *record)
{
    ExprNode *node = record->expr, *left = node->left, *right = node->right;
    if (!left || !right)
        return false;
    // This happens before the constant test, so a variable offset added to a cast pointer also
    // gets an integer type.
    if (left->op == OpCast && pointeeOf(left->type))
        setSized(right, changed);
    if (right->op != OpConst)
        return false;
    Type *aggregate = pointeeOf(recordType(left));
    if (!aggregate || (aggregate->kind != TypeStruct && aggregate->kind != TypeClass &&
                       aggregate->kind != TypeUnion))
        return false;
    TypeMember *member = aggregate->memberCovering((int32_t)right->value, true);
    // The constant must hit the member's start. With a 4-byte member at offset 4, p + 4 is
    // rewritten, but p + 5 falls inside it and stays a sum.
    if (!member || member->offset != right->value)
        return false;
    ExprNode *access = newNodeWithRecord(OpArrow, record->statement);
    if (!access)
        return false;
    access->left = left;
    access->member = member;
    access->size = member->type ? (int16_t)member->type->size : 0;
    setType(access, member->type, changed);
    Type *pointer = pointerTo(member->type);
    // The sum node itself becomes the address-of, so its parents need no update. The old left
    // operand has already been moved under the new access node.
    node->op = OpAddrOf;
    node->left = access;
    node->right = nullptr;
    node->value = 0;
    node->type = nullptr;
    node->size = pointer ? (int16_t)pointer->size : node->size;
    setType(node, pointer, changed);
    return true;
}

// (T1)(T2)x with two pointer casts of one size: the inner cast is bypassed.
bool TypeAnalyzerTD::mergeCasts(TypedNode *record)
{
    ExprNode *node = record->expr, *inner = node->left;
    TypedNode *innerRecord = findNode(inner);
    Type *outer = record->type, *innerType = innerRecord ? innerRecord->type : nullptr;
    // Both records must still agree with the types written in the tree; once the rules have moved
    // either cast to another type, the pair is left alone.
    if (!outer || !innerType || outer != node->type || innerType != inner->type)
        return false;
    if (outer->kind != TypePointer || innerType->kind != TypePointer ||
        outer->size != innerType->size)
        return false;
    // One cast is removed per call, so a longer chain shrinks over successive passes. The
    // surviving outer cast takes the inner type where that is more specific.
    node->left = inner->left;
    if (refines(innerType, outer)) {
        setType(node, innerType, changed);
        node->type = innerType;
    }
    return true;
}

bool TypeAnalyzerTD::rewrite(TypedNode *record)
{
    ExprNode *node = record->expr, *left = node->left;
    switch (node->op) {
    case OpAdd:
        return memberFromSum(record);
    case OpDeref:
        // *&x is x only where the read is as wide as x.
        if (left && left->op == OpAddrOf && left->left && derefReadsWhole(node, left->left)) {
            // The operand's record is needed because copyFrom turns the read into x through it,
            // bringing along x's type and location.
            if (TypedNode *inner = findNode(left->left)) {
                record->copyFrom(inner);
                return true;
            }
        }
        return false;
    case OpCast: {
        if (!left)
            return false;
        if (left->op == OpCast)
            return mergeCasts(record);
        TypedNode *inner = findNode(left);
        Type *type = inner ? inner->type : nullptr;
        // A cast goes away when its operand already has the same type or a more specific one, as
        // with an int cast over a signed int, unless truncatesIntArithmetic reports that dropping
        // it would matter.
        if (!type || !(type == node->type || (record->type && refines(type, record->type))) ||
            truncatesIntArithmetic(node->type, left))
            return false;
        record->copyFrom(inner);
        return true;
    }
    default:
        return false;
    }
}

void TypeAnalyzerTD::rewritePass()
{
    changed = false;
    // memberFromSum may append records during this walk. The data is fetched again at each step,
    // and new records lie above the index, so they wait for the next pass.
    for (int i = nodes.count() - 1; i >= 0; i--)
        if (rewrite(nodes.data()[i]))
            changed = true;
}

// ---------------------------------------------------------------------------
// Run

void TypeAnalyzerTD::writeBack()
{
    for (int i = locations.count() - 1; i >= 0; i--) {
        TypedLocation *location = locations.data()[i];
        // Conflicting uses leave a variable untyped. If x is a factor in one place and the left
        // side of OpShr in another, its candidates are int and unsigned int, two entries, so
        // nothing is written.
        if (location->candidates.count() != 1)
            continue;
        Type *only = location->candidates.data()[0];
        ExprNode *node = location->expr;
        Symbol *named = nullptr;
        if (node->op == OpSymbol) {
            named = node->symbol;
        } else if (node->op == OpLoc || node->op == OpParamLoc) {
            PtrArray<Variable> &list = node->op == OpLoc ? proc->variables : proc->parameters;
            for (int v = list.count() - 1; v >= 0 && !named; v--) {
                Variable *variable = list.data()[v];
                // Only a variable with exactly one location qualifies; for one spread over
                // several, a type found for a single piece need not describe the whole.
                if (variable && variable->locations.count() == 1 &&
                    variable->locations.data()[0] &&
                    Location::equals(variable->locations.data()[0]->location, node->location))
                    named = variable;
            }
        }
        // A type that is already declared is never overwritten; only untyped variables and symbols
        // are filled in.
        if (named && !named->type)
            named->type = only;
    }
}

int TypeAnalyzerTD::run(Proc *procedure)
{
    proc = procedure;
    types = proc && proc->file ? &proc->file->symbols : nullptr;
    // Runs before the null check, so the class table is filled even when there is no procedure to
    // analyze.
    initPseudoTypes();
    if (!proc)
        return 0;
    addProcedure();
    seed();
    // Each loop is bounded: a rule set that keeps changing is stopped with
    // the types found so far.
    for (int round = 0; round < TypePassLimit; round++) {
        for (int pass = 0; pass < TypePassLimit; pass++) {
            operatorPass();
            if (!changed)
                break;
        }
        // Rewrites wait until the operator rules have settled, because they compare recorded
        // types. A rewritten tree can give the rules new operands, so any change starts another
        // round.
        rewritePass();
        if (!changed)
            break;
    }
    writeBack();
    return 0;
}
