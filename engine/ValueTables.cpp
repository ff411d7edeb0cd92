// Tables of values in read-only data read under a range check: a switch
// whose cases only return constants compiles to "if ((unsigned)x <= 5)
// return *(int *)(0x405048 + x * 4);". The address means nothing to a
// reader, nor outside the program: the table's values are printed in its
// place as an array, ((int[]){11, 22, 37, 41, 58, 60})[x].
#include "engine/ValueTables.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"

namespace {

// Longer tables stay addresses: the array would swamp the statement.
enum { MaxTableEntries = 64 };

// A range check on an unsigned x: "x <= n" or "x < n" lets the table's
// indices into the if's body, "x > n" or "x >= n" into its else branch
// (`inElse`); the bound may stand first ("n < x"). The index and the
// entry count, or null.
const ExprNode *checkedIndex(const ExprNode *c, int &count, bool &inElse)
{
    if (!c || !isRelationOp(c->op) || !c->left || !c->right)
        return nullptr;
    int relation = c->op;
    const ExprNode *index = c->left, *limit = c->right;
    if (!isConstNode(skipCasts(const_cast<ExprNode *>(limit))) &&
        isConstNode(skipCasts(const_cast<ExprNode *>(index)))) {
        std::swap(index, limit);
        relation = swappedRelation(relation);
    }
    limit = skipCasts(const_cast<ExprNode *>(limit));
    if (!isConstNode(limit) || (relation != OpLe && relation != OpLt && relation != OpGt && relation != OpGe))
        return nullptr;
    bool unsignedIndex = c->value == CompareUnsigned;
    if (index->op == OpCast && index->type) {
        String name;
        Type::print(index->type, name, false, true);
        if (std::strncmp(name.c_str(), "unsigned ", 9) == 0)
            unsignedIndex = true;
        index = index->left;
    }
    int64_t bound = constValue(limit);
    if (!unsignedIndex || bound < 0 || bound >= MaxTableEntries)
        return nullptr;
    inElse = relation == OpGt || relation == OpGe;
    count = (int)bound + (relation == OpLe || relation == OpGt ? 1 : 0);
    return count > 0 ? index : nullptr;
}

// A table's address: a constant, or the address of a variable the file
// places ("&CSWTCH.96").
bool baseAddress(const ExprNode *k, int64_t &base)
{
    if (isConstNode(k)) {
        base = constValue(k);
        return true;
    }
    const ExprNode *v = k && k->op == OpAddrOf ? k->left : nullptr;
    if (!v || v->op != OpSymbol || !v->symbol)
        return false;
    const Location *where = &v->symbol->location;
    if (v->symbol->kind == SymVariable) {
        const Variable *variable = static_cast<const Variable *>(v->symbol);
        where = variable->locations.count() ? variable->locations.data()[0]->location : nullptr;
    }
    if (!where || where->kind != LocAddress)
        return false;
    base = (int64_t)where->address.value();
    return true;
}

// An index widened from 32 bits ("x & 0xffffffff") is the index.
const ExprNode *plainIndex(const ExprNode *index)
{
    index = skipCasts(const_cast<ExprNode *>(index));
    while (index && index->op == OpAnd && isConstNode(index->right) &&
           constValue(index->right) == 0xffffffffLL)
        index = skipCasts(index->left);
    return index;
}

// The table base and the index of "base + index * size" (either order,
// "index << log2(size)" too), or false. The scaled index may be a name
// that `scaled` sets just before the range check (MIPS scales it first).
struct ScaledName {
    const ExprNode *name = nullptr;
    const ExprNode *value = nullptr;
};

bool tableAddress(const ExprNode *address, int size, const ScaledName &named, const ExprNode *&index,
                  int64_t &base)
{
    address = skipCasts(const_cast<ExprNode *>(address));
    if (!address || address->op != OpAdd)
        return false;
    for (int side = 0; side < 2; side++) {
        const ExprNode *k = side ? address->left : address->right;
        const ExprNode *scaled = skipCasts(const_cast<ExprNode *>(side ? address->right : address->left));
        if (scaled && named.name && ExprNode::equals(scaled, named.name))
            scaled = skipCasts(const_cast<ExprNode *>(named.value));
        if (!baseAddress(k, base) || !scaled || !isConstNode(scaled->right))
            continue;
        int64_t factor = constValue(scaled->right);
        bool fits = (scaled->op == OpMul && factor == size) ||
                    (scaled->op == OpShl && factor >= 0 && factor < 4 && (1 << factor) == size);
        if (!fits)
            continue;
        index = scaled->left;
        return true;
    }
    return false;
}

// The table's values as C text, read from a section the program can neither
// write nor run; empty when the table lies elsewhere.
std::string tableText(BinaryFile *file, int64_t base, int count, int size)
{
    Address at;
    at.setValue((uint64_t)base);
    Section *section = file->findSegmentByAddress(at);
    if (!section || (section->flags & (SectWrite | SectExecute)) ||
        (uint64_t)base + (uint64_t)count * size > section->address.value() + section->size)
        return "";
    uint64_t offset = section->offsetOf(at);
    if (file->bytesInFile(offset, (uint64_t)count * size) != (uint64_t)count * size)
        return "";
    file->seek(offset);
    std::string text = size == 8 ? "((long long[]){" : "((int[]){";
    for (int i = 0; i < count; i++) {
        uint64_t v = size == 8 ? file->read64() : file->read32();
        char number[32];
        std::snprintf(number, sizeof number, "%s%lld", i ? ", " : "",
                      size == 8 ? (long long)v : (long long)(int32_t)v);
        text += number;
    }
    return text + "})";
}

struct TableRewrite {
    Proc *proc;
    const ExprNode *index;
    int count;
    ScaledName named;
};

void rewriteReads(TableRewrite &r, ExprNode *node)
{
    // A floating-point load ("fld qword [tens + ecx * 8]", kept as machine
    // text) reads its table as numbers of its own format, not as integers.
    if (!node || node->op == OpFloat || node->op == OpAsm)
        return;
    if (node->left && node->left != node)
        rewriteReads(r, node->left);
    if (node->right && node->right != node)
        rewriteReads(r, node->right);
    int size = node->size;
    const ExprNode *index = nullptr;
    int64_t base = 0;
    if (node->op != OpDeref || (size != 4 && size != 8) || !tableAddress(node->left, size, r.named, index, base))
        return;
    // The index may be a copy of the checked value made just before.
    const ExprNode *read = plainIndex(index), *checked = plainIndex(r.index);
    bool same = read && ExprNode::equals(read, checked);
    if (!same && read && r.named.name && ExprNode::equals(read, r.named.name))
        same = ExprNode::equals(plainIndex(r.named.value), checked);
    if (!same)
        return;
    std::string text = tableText(r.proc->file, base, r.count, size);
    if (text.empty())
        return;
    ExprNode *array = r.proc->newNode(OpLoc);
    array->location = r.proc->newLocation(LocExpression);
    array->location->name = text.c_str();
    array->location->size = (uint8_t)size;
    array->size = (int16_t)size;
    node->op = OpIndex;
    node->left = array;
    node->right = const_cast<ExprNode *>(index);
}

void walk(Proc *proc, PtrArray<Stmt> &list, const ExprNode *index, int count, const ScaledName &named);

// The same check as a select, "x > 5 ? -1 : table[x]": the arm the check
// lets the table's indices into reads the table.
void rewriteSelects(Proc *proc, ExprNode *node, const ScaledName &named)
{
    if (!node || node->op == OpFloat || node->op == OpAsm)
        return;
    if (node->left && node->left != node)
        rewriteSelects(proc, node->left, named);
    if (node->right && node->right != node)
        rewriteSelects(proc, node->right, named);
    ExprNode *arms = node->op == OpSelect && node->right != node ? node->right : nullptr;
    int count = 0;
    bool inElse = false;
    const ExprNode *checked = arms && arms->op == OpSelect ? checkedIndex(node->left, count, inElse) : nullptr;
    ExprNode *arm = checked ? (inElse ? arms->right : arms->left) : nullptr;
    if (!arm || arm == arms)
        return;
    TableRewrite r = {proc, checked, count, named};
    rewriteReads(r, arm);
}

// The name and value a plain assignment statement sets, or none.
ScaledName assignmentOf(const Stmt *s)
{
    ScaledName set;
    const ExprNode *root = s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
    if (root && root->op == OpAssign && root->left && root->right && root->left != root &&
        root->right != root)
        set.name = root->left, set.value = root->right;
    return set;
}

void walkStmt(Proc *proc, Stmt *s, const ExprNode *index, int count, const ScaledName &named,
              const Stmt *before)
{
    if (index && s->expr && s->expr->root) {
        TableRewrite r = {proc, index, count, named};
        rewriteReads(r, s->expr->root);
    }
    if (s->expr && s->expr->root && (s->kind == StmtExpr || s->kind == StmtReturn))
        rewriteSelects(proc, s->expr->root, assignmentOf(before));
    int inner = 0;
    bool inElse = false;
    const ExprNode *checked =
        s->kind == StmtIf && s->expr ? checkedIndex(s->expr->root, inner, inElse) : nullptr;
    // Only the check stands between the statement just before it and the
    // checked branch's first statement: what that one set still holds.
    ScaledName set = checked ? assignmentOf(before) : ScaledName();
    if (s->body)
        walk(proc, s->body->items, inElse ? nullptr : checked, inner, set);
    if (s->elseBody)
        walk(proc, s->elseBody->items, inElse ? checked : nullptr, inner, set);
}

// Within a checked body only its first statement is sure to read the index
// the check bounded: a later one may follow a change of it.
void walk(Proc *proc, PtrArray<Stmt> &list, const ExprNode *index, int count, const ScaledName &named)
{
    const Stmt *before = nullptr;
    for (int i = 0; i < list.count(); i++) {
        Stmt *s = list.data()[i];
        if (!s)
            continue;
        walkStmt(proc, s, index, count, named, before);
        if (s->isReal()) {
            index = nullptr;
            before = s;
        }
    }
}

} // namespace

void inlineValueTables(Proc *proc)
{
    if (!proc->file)
        return;
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++)
        walk(proc, proc->blocks.data()[b]->statements, nullptr, 0, ScaledName());
}
