// The debug-information part of the program database: data symbols with
// their storage (Variable), functions known from types files, prototypes or
// debug information (Function) with their frame rules, address ranges with
// their symbols (Scope), and compilation units with their source files
// (Module, SourceFile).
#ifndef KIV_CORE_DATABASE_FUNCTION_H
#define KIV_CORE_DATABASE_FUNCTION_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "core/database/LineTable.h"
#include "core/database/Location.h"
#include "core/database/SymbolTable.h"

class BinaryFile;
class CallingConvention;
class Module;
class Scope;
class SourceFile;

// Where a variable lives for the addresses [start, start + length), the
// length taken as unsigned: readers give start 0 and length -1 (everything
// but the last address), the engine single addresses. The entry owns its
// location only when Variable::addLocation made it.
class VariableLocation {
public:
    VariableLocation() : location(nullptr), length(0), ownsLocation(false) {}
    ~VariableLocation();
    VariableLocation(const VariableLocation &) = delete;
    VariableLocation &operator=(const VariableLocation &) = delete;

    bool holds(const Address &address) const;

    Location *location;
    Address start;
    int32_t length;
    bool ownsLocation;
};

void initVariableLocation(VariableLocation &entry);

typedef PtrArray<VariableLocation> VariableLocationList;

class Variable : public Symbol {
public:
    Variable();
    ~Variable() override;

    // The location of the first entry whose range holds the address.
    Location *findLocation(const Address &address) const;
    // Appends an entry holding its own copy of the location.
    VariableLocation *addLocation(const Location &where, const Address &start, int32_t length);

    Scope *scope;                     // the declaring scope of a local, else null
    VariableLocationList locations;   // owned entries
};

// Frame rule kinds: 0 undefined, 2 and 3 stack-pointer based, 4 another
// register; the others change nothing.
class CfaRule {
public:
    CfaRule() : kind(0), value(0), reg(0) {}

    int kind;
    int64_t value;
    uint16_t reg;
};

// The frame rules that hold for [start, start + length).
class CfaRow {
public:
    CfaRow() : length(0) {}
    ~CfaRow();
    CfaRow(const CfaRow &) = delete;
    CfaRow &operator=(const CfaRow &) = delete;

    Address start;
    uint32_t length;
    PtrArray<CfaRule> rules;   // owned
};

// Function flag bits.
// FunctionVarArgs: the parameter list ends in "..."; the fixed parameters
// are the listed ones.
enum { FunctionNoReturn = 1, FunctionVarArgs = 2 };

class Function : public Symbol {
public:
    Function();
    ~Function() override;

    // "int main(int argc, char** argv)"; type names are "type-tree" links.
    void printPrototype(TStream &out, bool withNames) const;
    // Appends "type name(type name, ...)", "_unknown_type_ " for a missing
    // type; with links, named types are "type-tree" links.
    static void writeDeclaration(const Function *function, TStream &out, bool links = true);
    // Appends every symbol of every scope that the list does not hold yet.
    void collectLocals(SymbolList &out) const;

    SourceFile *sourceFile;
    int declLine;
    Type *returnType;                       // null when unknown
    PtrArray<Variable> parameters;          // in order, not owned
    CallingConvention *callingConvention;   // null when none
    uint16_t argBytes;                      // stack argument bytes the callee removes
    uint16_t flags;                         // FunctionNoReturn, FunctionVarArgs
    PtrArray<CfaRow> frameRows;             // owned
};

typedef PtrArray<Function> FunctionList;

// Among the function's scopes that contain the address, the first symbol of
// that name.
Symbol *findScopeSymbol(const Function *function, const Address &address, const char *name);
// The base of the first scope of the function that contains the address.
bool findRangeAt(const Function *function, const Address &address, Address &out);
// Rewrites a register location by the frame rules that hold at the address;
// rules of kinds 2 and 3 make it relative to the stack-pointer register,
// whose number the caller takes from the processor of the function's file.
bool findVariableLocation(const Function *function, const Address &address, Location &location,
                          int spRegister);

// The range [base, base + size) with its symbols; a negative size holds
// nothing.
class Scope {
public:
    Scope() : size(0), parent(nullptr) {}
    ~Scope() {}
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    bool contains(const Address &address) const;
    void addChild(Scope *child);
    void addSymbol(Symbol *symbol) { symbols.append(symbol); }
    Symbol *findSymbol(const char *text) const;

    Address base;
    int32_t size;
    SymbolList symbols;   // not owned
    Scope *parent;
    ScopeList children;
};

typedef PtrArray<SourceFile> ModuleScopeList;

// A compilation unit or types file.
class Module {
public:
    Module(BinaryFile *owner, const char *name);
    ~Module() {}
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    SourceFile *findSourceFile(const char *text) const;

    BinaryFile *owner;
    String name;
    ModuleScopeList sourceFiles;   // in order
};

typedef PtrArray<Module> ModuleList;

// One source file of a module with its line records, which it owns.
class SourceFile {
public:
    SourceFile(Module *module, const char *name);
    ~SourceFile();
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;

    Module *module;
    String name;   // the path as recorded
    LineTable lines;
};

#endif
