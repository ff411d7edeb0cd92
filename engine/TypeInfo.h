// Type facts of one procedure's expressions during type inference. Every
// expression node gets one TypeInfo with the type settled or tentatively
// chosen for it; every distinct leaf value (constant, label, temporary,
// location, string, symbol) gets one LocationTypes that gathers all nodes
// naming it and the types proposed for it. The records come from the
// analyzer's pools and die with it (engine/TypeAnalyzer.h); the building,
// lookup and merging operations are members of TypeAnalyzer, defined in
// TypeInfo.cpp.
#ifndef KIV_ENGINE_TYPEINFO_H
#define KIV_ENGINE_TYPEINFO_H

#include <utility>
#include <vector>

#include "core/PtrArray.h"
#include "core/TStream.h"

class ExprNode;
class Proc;
class Statement;
class Stmt;
class Symbol;
class Type;
class TypeAnalyzer;

struct LocationTypes;

class TypeInfo {
public:
    virtual ~TypeInfo() {}

    // Copies location, type, statement and settled flag.
    void assign(const TypeInfo *other);

    ExprNode *expr;
    TypeInfo *parent;          // the record of the parent node; null for a root
    LocationTypes *location;   // shared by equal leaf values; null for inner nodes
    Type *type;
    Stmt *stmt;
    bool settled;              // fixed by setType, or made for a rewritten node
};

struct LocationTypes {
    // Pointer identity.
    bool hasCandidate(const Type *type) const;

    ExprNode *expr;               // the first leaf met for the value
    PtrArray<TypeInfo> records;   // every node naming the value, in order met
    PtrArray<Type> candidates;    // distinct proposed types, in order proposed
    bool fixed;                   // setType forced a type; suggestions stay out
    // One bit per width in bytes (1 << width) the value is read or written
    // through, at whatever constant offset: a pointer used at several widths
    // takes none of their types as its target.
    uint32_t accessWidths;
    // The same for the widths the value itself is read at: a register read
    // whole and through its low byte ("movzx ecx, al") is no byte.
    uint32_t readWidths;
};

// Globals of the running analysis; one analysis runs at a time.
extern int typeChangeCounter;
extern int typeDumpCounter;
extern TypeAnalyzer *currentTypeAnalyzer;
extern Proc *typeAnalysisProc;

// Trace texts, written only while tracing is on. traceTypeChange counts
// every call, traced or not, and follows its line with the whole procedure.
void traceTypeChange(const char *label, ExprNode *node, Stmt *statement);
void dumpTypeInfo(const char *label, TypeInfo *record);
void dumpLocationTypes(const char *label, LocationTypes *location);

// Helpers both analyzers share.
// The expression roots of the statement and of every statement nested in
// it, each with its statement, in pre-order: a for's initialisation, step
// and condition, then the body, then the else-list, each list up to its
// first empty slot. Assembly, labels, gotos and case values have none.
void collectStatementRoots(Stmt *statement, std::vector<std::pair<ExprNode *, Stmt *>> &out);
typedef ExprNode *(*NodeFunction)(ExprNode *);
void applyToRoot(Statement *statement, NodeFunction function);
void writeUnknownType(TStream &out);
Type *pointerTarget(Type *type);   // null unless a pointer
// The prototype a callee node stands for: a Function symbol; a procedure's
// own Function, or the procedure itself when it is its own prototype; null.
Symbol *calleePrototype(ExprNode *callee);

#endif
