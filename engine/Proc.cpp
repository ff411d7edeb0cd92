#include "engine/Proc.h"

#include "core/database/Function.h"
#include "engine/BitSet.h"
#include "engine/CodeWalker.h"
#include "formats/BinaryFile.h"

Proc::Proc(const Address &entry) : Symbol(SymProc, entry)
{
    bitSetPool = new PoolAllocator("proc.bitset", sizeof(BitSet));
}

Proc::~Proc()
{
    delete liveSetPool;
    delete bitSetPool;
    BitSet *sets[] = {changedRegisterSet, inputRegisterSet, outputRegisterSet};
    for (BitSet *set : sets) {
        if (set) {
            set->release();
            delete set;
        }
    }
}

int Proc::bindSymbol(BinaryFile *binary, const Address &entryAddress)
{
    SymbolTable &table = binary->symbols;
    if (Function *function = table.findFunctionStartingAt(entryAddress)) {
        prototype = function;
        name = function->name;
        return 0;
    }
    AddrLocation *at = table.labelAt(entryAddress);
    if (!at) {
        table.addSymbolAt(entryAddress, this);
        return 1;
    }
    Symbol *symbol = static_cast<Symbol *>(at->value);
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
