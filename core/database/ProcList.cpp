#include "core/database/ProcList.h"

#include <cstring>

#include "core/database/SymbolTable.h"

static uint64_t entryOf(const Symbol *proc)
{
    return proc->location.address.value();
}

// The position before the first procedure whose entry is above the address.
static int positionAbove(Symbol *const *items, int count, uint64_t entry)
{
    int low = 0, high = count;
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (entryOf(items[mid]) <= entry)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void ProcListBase::insert(Symbol *proc)
{
    int n = items.count();
    int at = positionAbove(items.data(), n, entryOf(proc));
    items.append(proc);
    if (items.count() != n + 1)
        return;   // the array could not grow
    Symbol **slots = items.data();
    std::memmove(slots + at + 1, slots + at, (n - at) * sizeof(Symbol *));
    slots[at] = proc;
}

// The list is in entry order (insert keeps it so), so the last procedure
// with the entry is the one before the first with a greater entry.
int ProcListBase::indexOfEntry(const Address &entry) const
{
    uint64_t want = entry.value();
    int low = positionAbove(items.data(), items.count(), want);
    return low > 0 && entryOf(items.data()[low - 1]) == want ? low - 1 : -1;
}

void ProcListBase::deleteAll()
{
    for (int i = items.count() - 1; i >= 0; i--)
        delete items.data()[i];
    items.release();
}
