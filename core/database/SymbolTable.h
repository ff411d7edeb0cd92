// The program database of one loaded file: named entities (Symbol, Label),
// the name index (StringSet), the data items and the SymbolTable that holds
// them with the functions, types, modules and procedures of the file.
#ifndef KIV_CORE_DATABASE_SYMBOLTABLE_H
#define KIV_CORE_DATABASE_SYMBOLTABLE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "core/database/IndirectJump.h"
#include "core/database/Location.h"
#include "core/database/ProcList.h"

class Type;
class Function;
class Module;
class Scope;
class SourceFile;
class Variable;
class LineRecord;
class StringSetEntry;
class Symbol;

// Symbol kinds.
enum {
    SymLabel = 1,
    SymVariable = 2,
    SymFunction = 3,
    SymComment = 4,   // a plain Symbol whose name is the comment text
    SymProc = 6
};

typedef PtrArray<Scope> ScopeList;
typedef PtrArray<Symbol> SymbolList;
typedef ArrayIterator<Scope> ScopeIter;
typedef ArrayIterator<Symbol> NameValueIter;

// A named program entity.
class Symbol {
public:
    Symbol();
    Symbol(int kind, const Address &address);
    virtual ~Symbol();
    Symbol(const Symbol &) = delete;
    Symbol &operator=(const Symbol &) = delete;

    // The name shown to the user, "" for an unnamed symbol.
    const char *nameText() const;

    int kind;
    StringSetEntry *name;       // entry in the table's name index, or null
    StringSetEntry *linkName;   // the linker's or debug information's name
    Location location;          // kind 2 at the address the table files it under
    Type *type;                 // declared type of a variable or parameter
    ScopeList scopes;           // a function's address ranges
};

// Label flag bits the analysis shares. LabelIndirectFunction marks an ELF
// indirect function: its address holds the resolver, which picks and
// answers the function that calls by its name actually reach.
enum { LabelProcEntry = 2, LabelData = 0x20, LabelIndirectFunction = 0x80 };

class Label : public Symbol {
public:
    Label(const Address &address, uint32_t flags);
    ~Label() override;

    uint32_t flags;
    AddressArray references;   // addresses that refer to the label
};

// One text of the name index with every symbol registered under it.
class StringSetEntry {
public:
    StringSetEntry(const char *text, Symbol *value);
    ~StringSetEntry();
    StringSetEntry(const StringSetEntry &) = delete;
    StringSetEntry &operator=(const StringSetEntry &) = delete;

    void addValue(Symbol *value) { values.append(value); }

    String name;
    SymbolList values;   // registration order, duplicates kept
};

enum { StringSetBuckets = 573 };

// The name index: 573 buckets, each made on first use.
struct StringSet {
    PtrArray<StringSetEntry> *buckets[StringSetBuckets];

    StringSet() { clear(); }
    // Forgets the buckets without freeing them.
    void clear();
    // Frees every bucket's array; the entries stay.
    void destroy();
};

unsigned stringHash573(const char *text);
StringSetEntry *findInStringSet(const StringSet &set, const char *text);
StringSetEntry *insertInStringSet(StringSet &set, const char *text, Symbol *value);

// The part of a path after its last ':', '/' or '\\'.
const char *baseName(const char *path);

// One data area found in the file; kind 0 for strings.
class DataItem {
public:
    DataItem() : length(0), kind(0) {}

    Address start;
    int32_t length;
    int kind;
    AddressArray references;
};

// The program database of one loaded file. It only grows. Everything filed
// in it (by name, by address, as a parameter or a scope symbol, its source
// files and data items) belongs to it and is deleted with it; functions,
// types, modules and procedures through their lists.
class SymbolTable {
public:
    SymbolTable() {}
    ~SymbolTable();
    SymbolTable(const SymbolTable &) = delete;
    SymbolTable &operator=(const SymbolTable &) = delete;

    // Names and addresses.
    StringSetEntry *addName(const char *text, Symbol *symbol);
    void addSymbolAt(const Address &address, Symbol *symbol);
    void addVariable(Variable *variable);
    Label *newLabel(const Address &address, const char *text);
    // The entry at exactly the address (its chain holds further symbols).
    AddrLocation *labelAt(const Address &address);
    AddrLocation *symbolAtOrBefore(const Address &address);
    Label *addWalkLabel(const Address &address);
    void addJumpTargetLabel(const Address &key, const Address &address);
    // Whether a value filed in indirectJumps is one of those labels rather
    // than an IndirectJump.
    bool isJumpTargetLabel(const void *value) const;
    DataItem *addDataItem(const Address &address, int kind);
    DataItem *findDataItemAt(const Address &address);
    bool findSymbols(const char *text, SymbolList &out);
    bool findCodeSymbols(const char *text, SymbolList &out);
    Variable *findVariable(const char *text);
    // The variable a walk over `variables` meets first with a location at
    // the address. A variable's locations are taken when it is filed; one
    // filed with none yet is read at each lookup.
    Variable *findVariableAt(const Address &address);
    bool findModuleEntries(const char *text, PtrArray<SourceFile> &out);
    LineRecord *findLineAt(const Address &address);
    PagedAddrTable *addressTable() { return &symbols; }
    ProcList *procList() { return &procedures; }

    // Types (Type.cpp).
    void addType(Type *type);
    Type *findType(const char *name);
    // The last type added with the identifier. A type is indexed by the
    // identifier it has at the first lookup after it was added: the importers
    // give it before then.
    Type *findTypeById(int id);
    // The C basic types; `long` takes the target's size (8 bytes on a
    // 64-bit target other than Windows, else 4).
    void addBasicTypes(int longSize = 4);
    Type *findBasicType(int sizeCode);
    Type *pointerType(int sizeCode);
    void resolveIncompleteTypes();

    // Functions and modules (Function.cpp).
    void addFunction(Function *function);
    void addModule(Module *module);
    Function *findFunctionStartingAt(const Address &address);
    Function *findFunctionContaining(const Address &address);
    void assignParameterLocations();

    PtrArray<Function> functions;
    PtrArray<Type> types;
    PtrArray<Module> modules;
    PagedAddrTable variables;    // data symbols by address
    StringSet names;
    PagedAddrTable symbols;      // every symbol filed by address
    ProcList procedures;
    PagedAddrTable dataItems;
    IndirectJumpTable indirectJumps;
    PagedAddrTable walkLabels;   // the code walker's branch targets

private:
    void indexType(int position);
    Type *scanTypes(const char *name);
    void indexTypeIds();

    // Each type name to the position in types of the last type of that
    // name, so that a lookup by name costs no walk over every type.
    std::unordered_map<std::string, int> m_typeIndex;
    // Positions of types added with an identifier but no name yet: debug
    // information files a type under its identifier before it reads the
    // name. They are indexed once they have one.
    std::vector<int> m_unnamedTypes;
    // Each identifier to the position of the last type that has it, for
    // the types before m_idIndexed.
    std::unordered_map<int, int> m_idIndex;
    int m_idIndexed = 0;

    // Labels filed among the indirect jumps, which are no IndirectJump.
    PtrArray<Label> m_jumpTargetLabels;

    // A filed variable with its place in the order of a walk over
    // `variables`: by filing address, then in filing order.
    struct FiledVariable {
        Variable *variable;
        uint64_t filedAt;
        uint64_t order;
        bool walksBefore(const FiledVariable &other) const
        {
            return filedAt != other.filedAt ? filedAt < other.filedAt : order < other.order;
        }
    };
    void indexVariable(const FiledVariable &filed);

    // Each address to the variable that a walk over `variables` meets first
    // with a location there: every call through an import slot asks, and a
    // walk per lookup grows with the square of the file's size.
    std::unordered_map<uint64_t, FiledVariable> m_variableAt;
    // Variables filed before they had any location: their locations are
    // read at each lookup, since they come later.
    std::vector<FiledVariable> m_unplacedVariables;
    uint64_t m_variablesFiled = 0;
};

#endif
