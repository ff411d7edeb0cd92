// A second type analyzer for one procedure (TypeAnalyzerTD): instead of
// preferring specific types over "intOrPtr" it orders types by a small
// class code kept in every Type (Type::classMask) and decides between two
// candidates with a table of the classes each class may be refined into.
// It works with pseudo types named after sizes ("_size1" ... "_size8"),
// "_ptr" and "_intOrPtr", which it adds to the file's type table. The
// decompile pipeline uses TypeAnalyzer; this one runs only when asked.
#ifndef KIV_ENGINE_TABLETYPEANALYZER_H
#define KIV_ENGINE_TABLETYPEANALYZER_H

#include <cstdint>

#include "core/PoolAllocator.h"
#include "core/PtrArray.h"

class ExprNode;
class Proc;
class Project;
class Stmt;
class SymbolTable;
class Type;
struct TypedLocation;

// The classes one class may be refined into, in table order.
struct TypeClassEntry {
    void clear();
    int32_t codes[16];
    int32_t count;
};

extern TypeClassEntry typeClassTable[16];
void fillTypeClassTable();
// Whether class `target` is reachable from the entry's class through one or
// more refinement steps; a class is not its own refinement.
bool classRefines(const TypeClassEntry *entry, int target);
bool typeRefines(const TypeClassEntry *entry, const Type *type);

// The type facts of one expression node.
class TypedNode {
public:
    virtual ~TypedNode() {}
    // The node becomes a copy of the other record's node (operands, op,
    // size, type, payload); the record takes the other's facts.
    void copyFrom(const TypedNode *other);

    ExprNode *expr;
    TypedLocation *location;   // leaf values only
    Type *type;                // the chosen type; a cast's type from the start
    Stmt *statement;
    bool flag;
};

// Every node naming one leaf value and the types proposed for it.
struct TypedLocation {
    // The type becomes the only candidate and the location is fixed.
    void fixTo(Type *type);
    ExprNode *expr;
    PtrArray<TypedNode> records;
    PtrArray<Type> candidates;
    bool fixed;
};

class TypeAnalyzerTD {
public:
    TypeAnalyzerTD();
    virtual ~TypeAnalyzerTD();
    TypeAnalyzerTD(const TypeAnalyzerTD &) = delete;
    TypeAnalyzerTD &operator=(const TypeAnalyzerTD &) = delete;

    TypeAnalyzerTD *setProject(Project *p);
    int run(Proc *procedure);

    Type *pointerTo(Type *type);
    ExprNode *newNode(int op);

    bool setType(ExprNode *node, Type *type, bool &changed);
    bool setSized(ExprNode *node, bool &changed);
    bool setSigned(ExprNode *node, bool &changed);
    bool setUnsigned(ExprNode *node, bool &changed);
    Type *pseudoType(const char *name, int size);
    Type *integerType(int size, bool isSigned);
    Type *sizedIntType(int size);
    Type *sizePseudoType(int size);
    TypedNode *findNode(const ExprNode *node) const;
    TypedLocation *findLocation(const ExprNode *node) const;
    ExprNode *newNodeWithRecord(int op, Stmt *statement);

    void initPseudoTypes();
    void addProcedure();
    void addStmt(Stmt *statement);
    void addExpression(ExprNode *root, Stmt *statement);
    void seed();
    void operatorPass();
    void rewritePass();
    void writeBack();

    Project *project = nullptr;
    Proc *proc = nullptr;
    SymbolTable *types = nullptr;
    PtrArray<TypedLocation> locations;
    PtrArray<TypedNode> nodes;
    PoolAllocator *nodePool;       // "type.info"
    PoolAllocator *locationPool;   // "type.locs"
    bool changed = false;
    Type *size1 = nullptr, *size2 = nullptr, *size4 = nullptr, *size8 = nullptr;
    Type *ptrType = nullptr, *intOrPtr = nullptr;
    PtrArray<TypedNode> spare;   // nothing fills it

private:
    void applyRule(TypedNode *record);
    void addressOfRule(TypedNode *record);
    void derefRule(TypedNode *record);
    void castRule(TypedNode *record);
    void applyCall(ExprNode *call, ExprNode *assigned, Type *prototype);
    bool rewrite(TypedNode *record);
    bool memberFromSum(TypedNode *record);
    bool mergeCasts(TypedNode *record);
    Type *recordType(const ExprNode *node) const;
};

#endif
