// Rule-based type inference of one procedure after structuring. Two rule
// sets run over the TypeInfo records, newest first, each repeated until a
// pass changes nothing: the first forces types (setType), the second
// proposes them (suggestType). Between rounds of the second set
// dereferences of address-of collapse, single-candidate locations give
// their type to variables and locals that lie inside an aggregate local
// become member accesses of it. Pointer arithmetic is rewritten on the way
// into member accesses, indexing and address-of expressions.
#ifndef KIV_ENGINE_TYPEANALYZER_H
#define KIV_ENGINE_TYPEANALYZER_H

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "engine/TypeInfo.h"

class BasicBlock;
class ExprNode;
class Project;
class Proc;
class Stmt;
class Symbol;
class Type;
class TypeMember;
class Variable;

// Every loop of the analysis stops after this many passes, keeping what it
// has; a well-behaved procedure needs a handful.
enum { TypePassLimit = 1000 };

// What an expression is looked up by: its operation and, for a location
// node, the fields of its location that equality compares; for a constant,
// label, temporary or symbol node its value or symbol. Equal expressions
// have equal keys.
uint64_t recordKey(const ExprNode *node);

// Positions of the records of a list grouped by the key of their
// expression, so a lookup compares only records that can be equal. It
// follows the list as it grows; an expression whose operation is rewritten
// in place makes it stale, and it is rebuilt at the next lookup. Each entry
// keeps the record's expression beside its position (a record's expression
// is set before it joins the list and never changes), so a scan over a long
// bucket reads the expressions without loading every record.
//
// A later record of the same expression in the same bucket hides an
// earlier one: a lookup answers the last record whose expression matches,
// so the earlier one is never the answer. The analysis of unrolled code
// records one shared expression once per path that reaches it, and the
// lookups skip those copies without comparing them.
struct IndexedRecord {
    int position;
    const ExprNode *expr;
    bool hidden = false;
};

template <class Record> class RecordIndex {
public:
    void markStale() { m_stale = true; }
    // The node's key changed from the old one: its indexed records move to
    // the new bucket, in list order, instead of the whole index being made
    // again (a hostile procedure rewrites thousands of nodes).
    void rekey(const ExprNode *node, uint64_t oldKey)
    {
        uint64_t newKey = recordKey(node);
        if (m_stale || newKey == oldKey)
            return;
        auto found = m_buckets.find(oldKey);
        if (found == m_buckets.end())
            return;
        std::vector<IndexedRecord> &from = found->second;
        std::vector<IndexedRecord> moved;
        for (size_t k = 0; k < from.size();) {
            if (from[k].expr == node) {
                moved.push_back(from[k]);
                from.erase(from.begin() + k);
            } else {
                k++;
            }
        }
        if (moved.empty())
            return;
        std::vector<IndexedRecord> &to = m_buckets[newKey];
        auto before = [](const IndexedRecord &a, const IndexedRecord &b) { return a.position < b.position; };
        for (const IndexedRecord &entry : moved)
            to.insert(std::upper_bound(to.begin(), to.end(), entry, before), entry);
        // The node's last entry in its new bucket hides the others there.
        IndexedRecord *last = nullptr;
        for (IndexedRecord &entry : to)
            if (entry.expr == node && !entry.hidden) {
                if (last)
                    last->hidden = true;
                last = &entry;
            }
        if (last)
            m_latest[node] = {newKey, last->position};
    }
    const std::vector<IndexedRecord> &bucket(const ExprNode *node, const PtrArray<Record> &list)
    {
        int n = list.count();
        if (m_stale || n < m_indexed) {
            m_buckets.clear();
            m_latest.clear();
            m_indexed = 0;
            m_stale = false;
        }
        for (; m_indexed < n; m_indexed++) {
            Record *record = list.data()[m_indexed];
            if (!record || !record->expr)
                continue;
            uint64_t key = recordKey(record->expr);
            std::vector<IndexedRecord> &to = m_buckets[key];
            auto latest = m_latest.find(record->expr);
            if (latest != m_latest.end() && latest->second.first == key)
                hide(to, record->expr, latest->second.second);
            to.push_back({m_indexed, record->expr});
            m_latest[record->expr] = {key, m_indexed};
        }
        static const std::vector<IndexedRecord> none;
        auto found = m_buckets.find(recordKey(node));
        return found == m_buckets.end() ? none : found->second;
    }

private:
    // Hides the expression's entry at the position; the bucket is in
    // position order.
    static void hide(std::vector<IndexedRecord> &bucket, const ExprNode *expr, int position)
    {
        auto at = std::lower_bound(bucket.begin(), bucket.end(), position,
                                   [](const IndexedRecord &a, int p) { return a.position < p; });
        if (at != bucket.end() && at->position == position && at->expr == expr)
            at->hidden = true;
    }

    std::unordered_map<uint64_t, std::vector<IndexedRecord>> m_buckets;
    // Per expression, the bucket key and position of its last entry.
    std::unordered_map<const ExprNode *, std::pair<uint64_t, int>> m_latest;
    int m_indexed = 0;
    bool m_stale = true;
};

class TypeAnalyzer {
public:
    TypeAnalyzer();
    virtual ~TypeAnalyzer();
    TypeAnalyzer(const TypeAnalyzer &) = delete;
    TypeAnalyzer &operator=(const TypeAnalyzer &) = delete;

    void setProject(Project *p) { project = p; }
    // Drops the inner of two pointer casts over an address-of symbol.
    void prepareExpressions();
    // The whole analysis of the procedure; 0.
    int run(Proc *procedure);

    // Records (TypeInfo.cpp).
    TypeInfo *newTypeInfo();
    LocationTypes *newLocationTypes();
    void addExpression(ExprNode *node, TypeInfo *parent, Stmt *statement);
    void addStmt(Stmt *statement);
    void addBlock(BasicBlock *block);
    // The newest record whose expression is the node or equal to it.
    TypeInfo *findInfo(const ExprNode *node) const;
    LocationTypes *findLocation(const ExprNode *node) const;
    // Rewrites a node's operation in place, keeping the lookups right.
    void setOp(ExprNode *node, int op);
    // A copy of the node with a settled record under the given one.
    ExprNode *pushDown(ExprNode *node, TypeInfo *record);

    // Merging (TypeInfo.cpp); each answers the flag, false without a record.
    bool setType(ExprNode *node, Type *type, bool &changed);
    bool suggestType(ExprNode *node, Type *type, bool &changed);
    // An integer of the node's width, or of `width` for a node without one.
    bool setSigned(ExprNode *node, bool &changed, int width = 0);
    bool setUnsigned(ExprNode *node, bool &changed, int width = 0);
    Type *integerType(int size, bool isSigned);
    Type *voidPointerType();
    Type *pointerTo(Type *type);

    // Rule steps.
    bool propagate(TypeInfo *record);
    bool refine(TypeInfo *record, bool &changed);
    bool applyCall(ExprNode *node, Symbol *prototype);
    void makeIndex(ExprNode *node, ExprNode *base, ExprNode *index, Type *element, bool &changed);
    void replaceChild(TypeInfo *parent, ExprNode *oldNode, ExprNode *newNode, bool &changed);
    bool mergeAggregateMembers(PtrArray<Variable> &locals);
    // Records, per pointer value, the widths of the dereferences through it.
    void noteAccessWidths();
    // Whether the pointer value is dereferenced at more than one width.
    bool readAtSeveralWidths(const ExprNode *pointer) const;
    // Whether the variable the node names is also read wider than the node.
    bool readWiderElsewhere(const ExprNode *node) const;
    bool narrowWholeAccesses();

    Project *project;
    Proc *proc;
    PtrArray<LocationTypes> locations;
    PtrArray<TypeInfo> infos;
    PoolAllocator *infoPool;       // "type.info"
    PoolAllocator *locationPool;   // "type.locs"
    Type *intOrPtr;                // the file's "intOrPtr", null when none
    bool changed;

private:
    mutable RecordIndex<TypeInfo> m_infoIndex;
    mutable RecordIndex<LocationTypes> m_locationIndex;
    // The records' expressions in list order, so the scans for a node's
    // holders read one array instead of every record. Records are only ever
    // appended (and an expression never changes), so it follows the list
    // by its count.
    mutable std::vector<ExprNode *> m_holders;

    const std::vector<ExprNode *> &holders() const;

    void clearRecords();
    bool runFirstRules();
    bool runSecondRules();
    void writeBackCandidates();
    void removeFromParent(TypeInfo *record, ExprNode *replacement, bool &flag);
    void detachEverywhere(ExprNode *node, ExprNode *replacement, bool &flag);
    bool usedElsewhere(const ExprNode *node, const ExprNode *owner) const;
    bool isSpecific(const Type *type) const;
    void rewriteMember(TypeInfo *record, ExprNode *base, ExprNode *offset, TypeMember *member,
                       bool firstForm, bool &flag);
    void propagateAdd(TypeInfo *record, bool &flag);
    void propagateDeref(TypeInfo *record, bool &flag);
    void refineCast(TypeInfo *record, bool &flag);
};

// Tree rewrites over every statement expression.
ExprNode *dropDoublePointerCast(ExprNode *node);
ExprNode *collapseDerefOfAddress(ExprNode *node);

// Whether the node names a variable (temporary, location or symbol).
bool isVariableNode(const ExprNode *node);
// The same kind of symbol with equal first storage locations.
bool sameVariable(const Symbol *a, const Symbol *b);
// A member node v.m for the member of the variable's type at exactly the
// offset, or null.
ExprNode *memberNode(Proc *proc, Variable *variable, int32_t offset, int width = 0);

#endif
