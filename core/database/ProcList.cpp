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

// The key an entry is filed under, or null where it cannot be filed.
static const void *entryKey(uint64_t entry)
{
    return (uint64_t)(uintptr_t)entry == entry ? reinterpret_cast<const void *>((uintptr_t)entry) : nullptr;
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
    if (!entriesFiled)
        return;
    const void *key = entryKey(entryOf(proc));
    if (!key)
        return;
    if (Symbol **filed = byEntry.find(key))
        *filed = proc;
    else if (!byEntry.insert(key, proc))
        entriesFiled = false;
}

Symbol *ProcListBase::lastWithEntry(const Address &entry) const
{
    const void *key = entryKey(entry.value());
    if (key && entriesFiled) {
        Symbol *const *filed = byEntry.find(key);
        return filed ? *filed : nullptr;
    }
    int i = indexOfEntry(entry);
    return i < 0 ? nullptr : items.at(i);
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
    byEntry.clear();
    entriesFiled = true;
}
