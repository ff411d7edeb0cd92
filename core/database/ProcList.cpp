#include "core/database/ProcList.h"

#include <cstring>

#include "core/database/SymbolTable.h"

static uint64_t entryOf(const Symbol *proc)
{
    return proc->location.address.value();
}

void ProcListBase::insert(Symbol *proc)
{
    int n = items.count();
    uint64_t entry = entryOf(proc);
    int at = 0;
    if (n && entry >= entryOf(items.data()[0])) {
        at = 1;
        while (at < n && entryOf(items.data()[at]) <= entry)
            at++;
    }
    items.append(proc);
    if (items.count() != n + 1)
        return;   // the array could not grow
    Symbol **slots = items.data();
    std::memmove(slots + at + 1, slots + at, (n - at) * sizeof(Symbol *));
    slots[at] = proc;
}

int ProcListBase::indexOfEntry(const Address &entry) const
{
    for (int i = items.count() - 1; i >= 0; i--)
        if (items.data()[i]->location.address.equals(entry))
            return i;
    return -1;
}

void ProcListBase::deleteAll()
{
    for (int i = items.count() - 1; i >= 0; i--)
        delete items.data()[i];
    items.release();
}
