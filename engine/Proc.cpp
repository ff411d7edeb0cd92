#include "engine/Proc.h"

#include "core/database/Function.h"
#include "engine/BitSet.h"
#include "engine/CodeWalker.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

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

static int copyRegisters(const BitSet *from, BitSet &out)
{
    out.copy(*from);
    return from->size < out.size ? from->size : out.size;
}

static int allRegisters(const Proc *proc, BitSet &out)
{
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    if (!cpu)
        return 0;
    int count = cpu->registerCount();
    for (int i = 0; i < count; i++)
        out.set(i);
    return count < out.size ? count : out.size;
}

int Proc::inputRegisters(BitSet &out)
{
    out.clear();
    if ((flags & ProcHasConvention) && convention) {
        convention->getParamRegs(out);
        return out.size;
    }
    if (inputRegisterSet)
        return copyRegisters(inputRegisterSet, out);
    return allRegisters(this, out);
}

int Proc::changedRegisters(BitSet &out)
{
    out.clear();
    if ((flags & ProcHasConvention) && convention) {
        convention->getScratchRegs(out);
        return out.size;
    }
    if (changedRegisterSet)
        return copyRegisters(changedRegisterSet, out);
    return allRegisters(this, out);
}

int Proc::outputRegisters(BitSet &out)
{
    out.clear();
    if (outputRegisterSet)
        return copyRegisters(outputRegisterSet, out);
    return allRegisters(this, out);
}

void Proc::writeLink(TStream &out) const
{
    const char *text = nameText();
    if (text && *text) {
        String name(text);
        String shown;
        for (const char *p = name.c_str(); *p; p++)
            shown.appendChar(*p == '@' ? '$' : *p);
        out.append("@kiv ");
        out.append(shown.c_str());
        out.append("@");
        out.append(shown.c_str());
        out.append("@");
        return;
    }
    String entry;
    formatAddress(location.address, entry);
    out.append("@kiv ");
    out.append(entry.c_str());
    out.append("@");
    const char *prototypeName = prototype ? prototype->nameText() : nullptr;
    if (prototypeName && *prototypeName) {
        out.append(prototypeName);
    } else {
        out.append("L");
        out.append(entry.c_str() + 2);
    }
    out.append("@");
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
