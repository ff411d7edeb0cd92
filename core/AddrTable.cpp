#include "core/AddrTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/AddressSanitizer.h"
#include "core/GlobalNew.h"
#include "core/TStream.h"
#include "core/ThreadSpares.h"

// ---- Address ----

void formatAddress(const Address &address, TStream &stream)
{
    char text[40];
    if (address.high == 0)
        std::snprintf(text, sizeof text, "0x%08lX", (unsigned long)address.low);
    else
        std::snprintf(text, sizeof text, "0x%08lX%08lX", (unsigned long)address.high,
                      (unsigned long)address.low);
    stream.assign(text);
}

// ---- AddressArray ----

void AddressArray::append(const Address &address)
{
    if (m_count > 0 && !m_items[m_count - 1].less(address))
        m_ascending = false;
    if (m_count >= m_capacity) {
        // The pointer arrays' growth: doubling keeps appends linear.
        int newCapacity = nextArrayCapacity(m_capacity);
        // Global new zero-fills, so the new slots are zero addresses.
        Address *fresh = newCapacity ? new (std::nothrow) Address[newCapacity] : nullptr;
        if (!fresh) {
            reportError("out of memory");
            return;
        }
        for (int i = 0; i < m_count; i++)
            fresh[i].assign(m_items[i]);
        delete[] m_items;
        m_items = fresh;
        m_capacity = newCapacity;
    }
    m_items[m_count++].assign(address);
}

bool AddressArray::appendOnce(const Address &address)
{
    if (m_ascending && (m_count == 0 || m_items[m_count - 1].less(address))) {
        append(address);
        return true;
    }
    // A list in ascending order is searched by halves: a call tree made
    // again meets every call site of a procedure called from thousands of
    // places once more, and a walk from the end made that quadratic.
    if (m_ascending) {
        const Address *at = lowerBound(address);
        if (at != m_items + m_count && at->equals(address))
            return false;
        append(address);
        return true;
    }
    for (int i = m_count - 1; i >= 0; i--)
        if (m_items[i].equals(address))
            return false;
    append(address);
    return true;
}

Address *AddressArray::lowerBound(const Address &address) const
{
    return std::lower_bound(m_items, m_items + m_count, address,
                            [](const Address &a, const Address &b) { return a.less(b); });
}

bool AddressArray::insertOnce(const Address &address)
{
    if (!m_ascending)
        return appendOnce(address);
    Address *at = lowerBound(address);
    if (at != m_items + m_count && at->equals(address))
        return false;
    int index = (int)(at - m_items), before = m_count;
    append(address);
    if (m_count == before)
        return false;   // the array could not grow
    if (index == before)
        return true;
    std::memmove(m_items + index + 1, m_items + index, (size_t)(before - index) * sizeof(Address));
    m_items[index].assign(address);
    m_ascending = true;
    return true;
}

Address AddressArray::outOfBounds()
{
    reportError("out of bounds access");
    return Address();
}

void AddressArray::clear()
{
    delete[] m_items;
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_ascending = true;
}

// ---- AddrLocation ----

// A walker pass over a large library files a few hundred thousand entries.
// The constructor sets every field, so an entry's memory needs no zero fill.
#if !KIV_ASAN
namespace {

// Entries are carved from blocks of a store kept per thread, and a deleted
// one goes onto the store's list of free entries, never back to the heap:
// the heap's allocation and free of each cost more than the rest of a
// table's insert. The blocks stay for the life of the program (an entry may
// be deleted on another thread, or by a table destroyed after the thread's
// variables), so the store holds at most as many entries as were ever
// alive at once. Trivially destructible, so that it can be used from any
// destructor.
struct EntryStore {
    enum { BlockEntries = 1024 };
    void *freeList;
    char *next;
    char *end;
};

thread_local EntryStore entryStore;

} // namespace

void *AddrLocation::operator new(size_t size)
{
    if (size != sizeof(AddrLocation))
        return ::operator new(size);
    EntryStore &store = entryStore;
    if (void *entry = store.freeList) {
        store.freeList = *static_cast<void **>(entry);
        return entry;
    }
    if (store.next == store.end) {
        size_t bytes = (size_t)EntryStore::BlockEntries * sizeof(AddrLocation);
        store.next = static_cast<char *>(allocateUncleared(bytes));
        store.end = store.next + bytes;
    }
    void *entry = store.next;
    store.next += sizeof(AddrLocation);
    return entry;
}

void AddrLocation::operator delete(void *entry, size_t size)
{
    if (!entry)
        return;
    if (size != sizeof(AddrLocation)) {
        ::operator delete(entry);
        return;
    }
    EntryStore &store = entryStore;
    *static_cast<void **>(entry) = store.freeList;
    store.freeList = entry;
}
#else
// Under AddressSanitizer every entry is an allocation of its own, so that a
// use after free is caught.
static void disposeEntry(void *entry) { releaseUncleared(entry, sizeof(AddrLocation)); }
typedef ThreadSpares<void, (size_t)1 << 19, disposeEntry> FreedEntries;

void *AddrLocation::operator new(size_t size)
{
    if (size != sizeof(AddrLocation))
        return ::operator new(size);
    void *memory = FreedEntries::take();
    return memory ? memory : allocateUncleared(size);
}

void AddrLocation::operator delete(void *entry, size_t size)
{
    if (!entry)
        return;
    if (size != sizeof(AddrLocation))
        ::operator delete(entry);
    else
        FreedEntries::keep(entry);
}
#endif

AddrLocation::~AddrLocation()
{
    AddrLocation *c = chain;
    while (c) {
        AddrLocation *following = c->chain;
        c->chain = nullptr;
        delete c;
        c = following;
    }
}

// ---- AddrTable ----

const Address AddrTable::zeroAddress;

const Address &AddrTable::firstAddress() { return zeroAddress; }
const Address &AddrTable::lastAddress() { return zeroAddress; }

// ---- PagedAddrTable ----

static const char dumpPath[] = "C:/temp/addrtbl.dmp";

static uint64_t firstOf(const AddrTableSet *page) { return page->keys.front(); }
static uint64_t lastOf(const AddrTableSet *page) { return page->keys.back(); }

// The position in a page's index of its first entry not below the address.
static std::vector<AddrLocation *>::iterator lowerBound(AddrTableSet *page, const Address &address)
{
    auto key = std::lower_bound(page->keys.begin(), page->keys.end(), address.value());
    return page->index.begin() + (key - page->keys.begin());
}

// The key of the index entry at the iterator.
static std::vector<uint64_t>::iterator keyAt(AddrTableSet *page,
                                             std::vector<AddrLocation *>::iterator at)
{
    return page->keys.begin() + (at - page->index.begin());
}

size_t PagedAddrTable::findPageIndex(const Address &address)
{
    // Loaders file addresses in ascending order: answer "above every entry"
    // without searching the pages.
    size_t count = m_pageIndex.size();
    uint64_t want = address.value();
    if (!count || lastOf(m_pageIndex.back()) < want)
        return count;
    // The walk files and looks up runs of nearby addresses: the last
    // answer is tried first, by the pages themselves, so that pages made
    // or dropped since need not be told to it.
    size_t last = m_lastPosition;
    if (last < count && want <= lastOf(m_pageIndex[last]) && (last == 0 || lastOf(m_pageIndex[last - 1]) < want))
        return last;
    auto found = std::lower_bound(m_pageIndex.begin(), m_pageIndex.end(), want,
                                  [](AddrTableSet *page, uint64_t a) { return lastOf(page) < a; });
    m_lastPosition = (size_t)(found - m_pageIndex.begin());
    return m_lastPosition;
}

// The page whose range holds the address, or the page in whose gap before it
// the address lies; null above every entry. A hit inside a page's range
// becomes the cached page so that runs of nearby lookups start there.
AddrTableSet *PagedAddrTable::findPage(const Address &address)
{
    uint64_t want = address.value();
    if (m_cachedPage && firstOf(m_cachedPage) <= want && want <= lastOf(m_cachedPage))
        return m_cachedPage;
    size_t position = findPageIndex(address);
    if (position == m_pageIndex.size())
        return nullptr;
    AddrTableSet *page = m_pageIndex[position];
    if (firstOf(page) <= want)
        m_cachedPage = page;
    return page;
}

AddrTableSet *PagedAddrTable::newPageBefore(size_t position)
{
    AddrTableSet *page = new AddrTableSet;
    if (position < m_pageIndex.size())
        m_pages.insertBefore(page, m_pageIndex[position]);
    else
        m_pages.append(page);
    m_pageIndex.insert(m_pageIndex.begin() + (std::ptrdiff_t)position, page);
    return page;
}

// Room for a full page in a page's arrays, made once: a page appended at
// the end of the table (addresses filed in ascending order) or split off a
// full one fills up, and its arrays would otherwise double their way there.
static void reserveFull(AddrTableSet *page)
{
    page->index.reserve(PagedAddrTable::PageEntries);
    page->keys.reserve(PagedAddrTable::PageEntries);
}

static size_t slotStart(uint64_t key)
{
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return (size_t)(h ^ (h >> 32));
}

// The empty slot that ends the key's probe run: where a key not held goes.
size_t PagedAddrTable::emptySlot(uint64_t key) const
{
    size_t mask = m_slots.size() - 1;
    size_t i = slotStart(key) & mask;
    while (m_slots[i].entry)
        i = (i + 1) & mask;
    return i;
}

void PagedAddrTable::growSlots()
{
    SlotArray kept;
    kept.swap(m_slots);
    if (!m_slots.allocate(kept.empty() ? 16 : kept.size() * 2))
        throw std::bad_alloc();
    for (size_t k = 0; k < kept.size(); k++) {
        const Slot &slot = kept[k];
        if (slot.entry)
            m_slots[emptySlot(slot.key)] = slot;
    }
}

// Empties the key's slot and moves later entries of its probe run back, so
// that no run has a gap before the entry it leads to.
void PagedAddrTable::unfileEntry(uint64_t key)
{
    if (m_slots.empty())
        return;
    size_t mask = m_slots.size() - 1;
    size_t i = slotStart(key) & mask;
    while (m_slots[i].entry && m_slots[i].key != key)
        i = (i + 1) & mask;
    if (!m_slots[i].entry)
        return;
    m_slots[i].entry = nullptr;
    for (size_t j = (i + 1) & mask; m_slots[j].entry; j = (j + 1) & mask) {
        size_t home = slotStart(m_slots[j].key) & mask;
        // An entry whose home lies after the gap, up to its own slot, stays.
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays)
            continue;
        m_slots[i] = m_slots[j];
        m_slots[j].entry = nullptr;
        i = j;
    }
}

// Links a new entry, whose address the page does not hold yet, at `at`,
// the page's first entry above it (the end when none is).
void PagedAddrTable::insertEntry(AddrTableSet *page, std::vector<AddrLocation *>::iterator at,
                                 AddrLocation *entry)
{
    page->entries.insertBefore(entry, at == page->index.end() ? nullptr : *at);
    page->keys.insert(keyAt(page, at), entry->address.value());
    page->index.insert(at, entry);
}

void PagedAddrTable::place(AddrLocation *entry)
{
    const Address &address = entry->address;
    for (;;) {
        size_t position = findPageIndex(address);
        if (position == m_pageIndex.size()) {
            AddrTableSet *lastPage = m_pages.last();
            if (!lastPage || lastPage->entries.count() >= PageEntries) {
                lastPage = newPageBefore(m_pageIndex.size());
                reserveFull(lastPage);
            }
            insertEntry(lastPage, lastPage->index.end(), entry);
            return;
        }

        AddrTableSet *page = m_pageIndex[position];
        auto found = lowerBound(page, address);
        bool inGap = found == page->index.begin();
        if (page->entries.count() < PageEntries || inGap) {
            // A full page does not take an entry in the gap before it:
            // the entry starts a page of its own there.
            if (page->entries.count() >= PageEntries) {
                page = newPageBefore(position);
                found = page->index.end();
            }
            insertEntry(page, found, entry);
            return;
        }

        // The address falls inside a full page: its lower half moves to a new
        // page before it, and the insert starts again.
        AddrTableSet *lower = newPageBefore(position);
        reserveFull(lower);
        for (int i = 0; i < SplitEntries; i++) {
            AddrLocation *moved = page->entries.first();
            page->entries.unlink(moved);
            lower->entries.append(moved);
        }
        lower->index.assign(page->index.begin(), page->index.begin() + SplitEntries);
        page->index.erase(page->index.begin(), page->index.begin() + SplitEntries);
        lower->keys.assign(page->keys.begin(), page->keys.begin() + SplitEntries);
        page->keys.erase(page->keys.begin(), page->keys.begin() + SplitEntries);
    }
}

// One probe of the slots finds the address's entry or the empty slot where
// it goes: most inserts are of new addresses, and a lookup followed by a
// search for the empty slot walked the same probe run twice.
void *PagedAddrTable::insert(const Address &address, void *value)
{
    if (m_slots.empty())
        growSlots();
    uint64_t key = address.value();
    size_t mask = m_slots.size() - 1;
    size_t i = slotStart(key) & mask;
    while (m_slots[i].entry && m_slots[i].key != key)
        i = (i + 1) & mask;
    if (AddrLocation *at = m_slots[i].entry)
        return chainValue(at, value);
    AddrLocation *entry = new AddrLocation;
    entry->address = address;
    entry->value = value;
    // At most half the slots are used.
    if ((size_t)(m_count + 1) * 2 > m_slots.size()) {
        growSlots();
        i = emptySlot(key);
    }
    m_slots[i] = Slot{key, entry};
    m_count++;
    if (m_deferOrder)
        m_pending.push_back(Pending{key, entry});
    else
        place(entry);
    return nullptr;
}

// Files a further value at an address already held, behind the values
// there; one equal to the first is not filed again.
void *PagedAddrTable::chainValue(AddrLocation *at, void *value)
{
    if (at->value == value)
        return value;
    AddrLocation *added = new AddrLocation;
    added->address = at->address;
    added->value = value;
    (at->chainTail ? at->chainTail : at)->chain = added;
    at->chainTail = added;
    return nullptr;
}

// Sorts by key, a radix sort over the keys' span above the smallest: one
// pass counts every digit, then a pass per digit moves the items. Two
// digits of at most 14 bits cover the few megabytes a code walk's
// addresses span; a few items are sorted by comparison.
void PagedAddrTable::sortPending(PendingList &items)
{
    auto byKey = [](const Pending &a, const Pending &b) { return a.key < b.key; };
    if (items.size() < 2048) {
        std::sort(items.begin(), items.end(), byKey);
        return;
    }
    uint64_t low = UINT64_MAX, high = 0;
    for (const Pending &item : items) {
        low = std::min(low, item.key);
        high = std::max(high, item.key);
    }
    int bits = 0;
    for (uint64_t span = high - low; span; span >>= 1)
        bits++;
    const int widest = 14;
    int passes = (bits + widest - 1) / widest;
    if (passes == 0)
        return;
    int digitBits = (bits + passes - 1) / passes;
    size_t buckets = (size_t)1 << digitBits, mask = buckets - 1;
    UnclearedVector<size_t> starts((size_t)passes * buckets, 0);
    for (const Pending &item : items) {
        uint64_t key = item.key - low;
        for (int p = 0; p < passes; p++)
            starts[(size_t)p * buckets + ((key >> (p * digitBits)) & mask)]++;
    }
    for (int p = 0; p < passes; p++) {
        size_t at = 0;
        for (size_t b = 0; b < buckets; b++) {
            size_t count = starts[(size_t)p * buckets + b];
            starts[(size_t)p * buckets + b] = at;
            at += count;
        }
    }
    PendingList other(items.size());
    for (int p = 0; p < passes; p++) {
        size_t *start = starts.data() + (size_t)p * buckets;
        int shift = p * digitBits;
        for (const Pending &item : items)
            other[start[((item.key - low) >> shift) & mask]++] = item;
        items.swap(other);
    }
}

// A few waiting entries go into their pages one by one; many, with the
// pages made anew around them in one pass.
void PagedAddrTable::placeAllPending()
{
    PendingList sorted;
    sorted.swap(m_pending);
    sortPending(sorted);
    size_t placed = (size_t)m_count - sorted.size();
    if (sorted.size() * 16 < placed) {
        for (const Pending &item : sorted)
            place(item.entry);
    } else {
        rebuildPages(sorted);
    }
    // The array's room serves the next entries.
    sorted.clear();
    sorted.swap(m_pending);
}

// A page with room for a full page's entries: one the table kept from
// its earlier pages, else a new one.
AddrTableSet *PagedAddrTable::takeSparePage()
{
    if (m_sparePages.empty()) {
        AddrTableSet *page = new AddrTableSet;
        reserveFull(page);
        return page;
    }
    AddrTableSet *page = m_sparePages.back();
    m_sparePages.pop_back();
    return page;
}

// Keeps an emptied page, its arrays' room and all, for the pages made
// next: a table that defers its order is emptied and filled again to
// about the same size on every pass of the code walker.
void PagedAddrTable::keepSparePage(AddrTableSet *page)
{
    m_pages.unlink(page);
    page->entries.forget();
    page->index.clear();
    page->keys.clear();
    m_sparePages.push_back(page);
}

void PagedAddrTable::releaseSparePages()
{
    for (AddrTableSet *page : m_sparePages)
        delete page;
    m_sparePages.clear();
}

void PagedAddrTable::rebuildPages(const PendingList &sorted)
{
    // The placed entries leave their pages in order, the waiting ones
    // merged in among them; a table emptied since it was last in order
    // takes the sorted ones as they are.
    PendingList merged;
    if (m_pages.first()) {
        merged.reserve((size_t)m_count);
        size_t next = 0;
        while (AddrTableSet *page = m_pages.first()) {
            for (size_t k = 0; k < page->index.size(); k++) {
                uint64_t key = page->keys[k];
                while (next < sorted.size() && sorted[next].key < key)
                    merged.push_back(sorted[next++]);
                merged.push_back(Pending{key, page->index[k]});
            }
            keepSparePage(page);
        }
        merged.insert(merged.end(), sorted.begin() + (std::ptrdiff_t)next, sorted.end());
    }
    const PendingList &all = merged.empty() ? sorted : merged;
    m_pageIndex.clear();
    m_cachedPage = nullptr;
    m_lastPosition = 0;
    // Pages are filled to three quarters, so that later entries among them
    // seldom split one.
    const size_t fill = PageEntries * 3 / 4;
    m_pageIndex.reserve((all.size() + fill - 1) / fill);
    for (size_t i = 0; i < all.size(); i += fill) {
        AddrTableSet *page = takeSparePage();
        m_pages.append(page);
        m_pageIndex.push_back(page);
        size_t end = std::min(all.size(), i + fill);
        for (size_t k = i; k < end; k++) {
            page->entries.append(all[k].entry);
            page->index.push_back(all[k].entry);
            page->keys.push_back(all[k].key);
        }
    }
}

void PagedAddrTable::remove(const Address &address, void *value)
{
    placePending();
    size_t position = findPageIndex(address);
    if (position == m_pageIndex.size())
        return;
    AddrTableSet *page = m_pageIndex[position];
    auto at = lowerBound(page, address);
    if (at == page->index.end() || !(*at)->address.equals(address))
        return;
    AddrLocation *head = *at;

    if (head->value != value) {
        AddrLocation *before = head;
        while (before->chain && before->chain->value != value)
            before = before->chain;
        AddrLocation *victim = before->chain;
        if (!victim)
            return;
        before->chain = victim->chain;
        if (head->chainTail == victim)
            head->chainTail = before == head ? nullptr : before;
        victim->chain = nullptr;
        delete victim;
        return;
    }

    if (AddrLocation *successor = head->chain) {
        head->value = successor->value;
        head->chain = successor->chain;
        if (!head->chain)
            head->chainTail = nullptr;
        successor->chain = nullptr;
        delete successor;
        return;
    }

    unfileEntry(head->address.value());
    page->keys.erase(keyAt(page, at));
    page->index.erase(at);
    page->entries.removeAndDestroy(head);
    m_count--;
    if (page->entries.count() == 0) {
        if (m_cachedPage == page)
            m_cachedPage = nullptr;
        m_pageIndex.erase(m_pageIndex.begin() + (std::ptrdiff_t)position);
        m_pages.removeAndDestroy(page);
    }
}

void PagedAddrTable::removeEntry(AddrLocation *entry)
{
    // Copy the key: removing may destroy the entry it came from.
    Address address = entry->address;
    remove(address, entry->value);
}

AddrLocation *PagedAddrTable::find(const Address &address)
{
    if (m_slots.empty())
        return nullptr;
    uint64_t want = address.value();
    size_t mask = m_slots.size() - 1;
    for (size_t i = slotStart(want) & mask; m_slots[i].entry; i = (i + 1) & mask)
        if (m_slots[i].key == want)
            return m_slots[i].entry;
    return nullptr;
}

// An address above every entry answers the highest entry: the symbol table
// looks up "the symbol at or before an address" and "the data item holding
// an address" through this, and both must see the last entry.
AddrLocation *PagedAddrTable::lastBelow(const Address &address)
{
    placePending();
    AddrTableSet *page = findPage(address);
    if (!page)
        return last();
    auto at = lowerBound(page, address);
    if (at != page->index.begin())
        return *(at - 1);
    AddrTableSet *before = page->prev();
    return before ? before->entries.last() : nullptr;
}

AddrLocation *PagedAddrTable::firstAbove(const Address &address)
{
    placePending();
    AddrTableSet *page = findPage(address);
    if (!page)
        return nullptr;
    auto above = std::upper_bound(page->keys.begin(), page->keys.end(), address.value());
    if (above != page->keys.end())
        return page->index[(size_t)(above - page->keys.begin())];
    AddrTableSet *after = page->next();
    return after ? after->entries.first() : nullptr;
}

AddrLocation *PagedAddrTable::prev(AddrLocation *entry)
{
    placePending();
    if (entry->prev())
        return entry->prev();
    return lastBelow(entry->address);
}

AddrLocation *PagedAddrTable::first()
{
    placePending();
    return m_pages.first() ? m_pages.first()->entries.first() : nullptr;
}

AddrLocation *PagedAddrTable::last()
{
    placePending();
    return m_pages.last() ? m_pages.last()->entries.last() : nullptr;
}

const Address &PagedAddrTable::firstAddress()
{
    AddrLocation *e = first();
    return e ? e->address : zeroAddress;
}

const Address &PagedAddrTable::lastAddress()
{
    AddrLocation *e = last();
    return e ? e->address : zeroAddress;
}

void PagedAddrTable::clear()
{
    for (const Pending &item : m_pending)
        delete item.entry;
    m_pending.clear();
    // The entries are destroyed through each page's index, whose pointers
    // sit side by side: the page's list would make every step wait for the
    // entry before it to come from memory, and the code walker empties
    // tables of hundreds of thousands of entries on every fresh walk.
    while (AddrTableSet *page = m_pages.first()) {
        for (AddrLocation *entry : page->index)
            delete entry;
        if (m_deferOrder) {
            keepSparePage(page);
        } else {
            page->entries.forget();
            m_pages.removeAndDestroy(page);
        }
    }
    m_pageIndex.clear();
    // The code walker's tables are emptied and filled again to about the
    // same size on every pass over the file: their slots stay, emptied,
    // unless the table had shrunk well below them. An empty slot is one
    // without an entry, its key never read: clearing the entry pointers
    // alone writes half the array's bytes, in whole words.
    if (!m_slots.empty() && (size_t)m_count * 4 >= m_slots.size()) {
        Slot *slots = m_slots.data();
        for (size_t i = 0, n = m_slots.size(); i < n; i++)
            slots[i].entry = nullptr;
    } else
        m_slots.release();
    m_count = 0;
    m_cachedPage = nullptr;
}

void PagedAddrTable::dumpPages(void *file)
{
    placePending();
    FILE *f = static_cast<FILE *>(file);
    int number = 0;
    for (AddrTableSet *page = m_pages.first(); page; page = page->next(), number++) {
        std::fprintf(f, "page %d: %d entries\n", number, page->entries.count());
        for (AddrLocation *e = page->entries.first(); e; e = e->next())
            std::fprintf(f, "  0x%08lX%08lX\n", (unsigned long)e->address.high,
                         (unsigned long)e->address.low);
    }
}

void PagedAddrTable::dump()
{
    FILE *f = std::fopen(dumpPath, "a");
    if (!f)
        return;
    std::fprintf(f, "table: %d addresses\n", m_count);
    dumpPages(f);
    std::fclose(f);
}

// ---- LargeAddrTable ----

// The bits of the low word that choose the child on each level; the last
// level chooses the leaf table.
static const int levelShift[4] = { 27, 18, 9, 0 };

static int childIndex(const Address &address, int level)
{
    return (address.low >> levelShift[level]) & 31;
}

AddrPageTableEntry *LargeAddrTable::root()
{
    for (AddrPageTableEntry *node = m_roots.first(); node; node = node->next())
        if (node->key == 0)
            return node;
    return m_roots.append(new AddrPageTableEntry);
}

AddrPageTableEntry *LargeAddrTable::childNode(AddrPageTableEntry *node, int index)
{
    if (!node->children[index]) {
        node->children[index] = new AddrPageTableEntry;
        if (index > node->highestChild)
            node->highestChild = (int16_t)index;
    }
    return static_cast<AddrPageTableEntry *>(node->children[index]);
}

void *LargeAddrTable::insert(const Address &address, void *value)
{
    AddrPageTableEntry *node = root();
    for (int level = 0; level < 3; level++)
        node = childNode(node, childIndex(address, level));
    int index = childIndex(address, 3);
    if (!node->children[index]) {
        node->children[index] = new PagedAddrTable;
        if (index > node->highestChild)
            node->highestChild = (int16_t)index;
    }
    PagedAddrTable *leaf = static_cast<PagedAddrTable *>(node->children[index]);
    int before = leaf->count();
    void *result = leaf->insert(address, value);
    m_count += leaf->count() - before;
    return result;
}

// Levels 0 to 2 hold nodes; the children of a level-3 node are leaf tables.
void LargeAddrTable::freeNode(AddrPageTableEntry *node, int level)
{
    for (int i = 0; i < 32; i++) {
        if (!node->children[i])
            continue;
        if (level == 3)
            delete static_cast<PagedAddrTable *>(node->children[i]);
        else
            freeNode(static_cast<AddrPageTableEntry *>(node->children[i]), level + 1);
        node->children[i] = nullptr;
    }
    if (level > 0)
        delete node;
}

void LargeAddrTable::clear()
{
    while (AddrPageTableEntry *node = m_roots.first()) {
        freeNode(node, 0);
        m_roots.removeAndDestroy(node);
    }
    m_count = 0;
}

void LargeAddrTable::dumpNode(AddrPageTableEntry *node, int level, void *file)
{
    for (int i = 0; i < 32; i++) {
        if (!node->children[i])
            continue;
        if (level == 3)
            static_cast<PagedAddrTable *>(node->children[i])->dumpPages(file);
        else
            dumpNode(static_cast<AddrPageTableEntry *>(node->children[i]), level + 1, file);
    }
}

void LargeAddrTable::dump()
{
    FILE *f = std::fopen(dumpPath, "a");
    if (!f)
        return;
    std::fprintf(f, "large table: %d addresses\n", m_count);
    for (AddrPageTableEntry *node = m_roots.first(); node; node = node->next())
        dumpNode(node, 0, f);
    std::fclose(f);
}
