#include "engine/Proc.h"

#include "core/database/Function.h"
#include "engine/CodeWalker.h"
#include "formats/BinaryFile.h"

Proc::Proc(const Address &entry)
    : Symbol(SymProc, entry), prototype(nullptr), mark(0), firstWalkerBlock(nullptr),
      lastWalkerBlock(nullptr)
{
}

Proc::~Proc() {}

int Proc::bindSymbol(BinaryFile *file, const Address &entryAddress)
{
    SymbolTable &table = file->symbols;
    if (Function *function = table.findFunctionStartingAt(entryAddress)) {
        prototype = function;
        name = function->name;
        return 0;
    }
    AddrLocation *entry = table.labelAt(entryAddress);
    if (!entry) {
        table.addSymbolAt(entryAddress, this);
        return 1;
    }
    Symbol *symbol = static_cast<Symbol *>(entry->value);
    name = symbol->name;
    int entered = 0;
    if (symbol->kind != SymProc) {
        table.addSymbolAt(entryAddress, this);
        entered = 1;
    }
    if (name)
        if (Function *library = libraryFunctionNamed(name->name.c_str()))
            prototype = library;
    return entered;
}
