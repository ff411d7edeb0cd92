// Target addresses and the sorted address tables that most of the program
// database lives in.
#ifndef KIV_CORE_ADDRTABLE_H
#define KIV_CORE_ADDRTABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/GlobalNew.h"
#include "core/PtrArray.h"
#include "core/ZeroedArray.h"

class TStream;

// A 64-bit target address held as two unsigned 32-bit words. Ordering is
// that of the unsigned 64-bit value.
struct Address {
    uint32_t low = 0;
    uint32_t high = 0;

    void clear() { low = high = 0; }
    void set(uint32_t lowWord, uint32_t highWord) { low = lowWord; high = highWord; }
    void assign(const Address &other) { low = other.low; high = other.high; }

    uint64_t value() const { return (uint64_t)high << 32 | low; }
    void setValue(uint64_t v) { low = (uint32_t)v; high = (uint32_t)(v >> 32); }

    bool equals(const Address &o) const { return low == o.low && high == o.high; }
    bool notEquals(const Address &o) const { return !equals(o); }
    bool less(const Address &o) const { return high != o.high ? high < o.high : low < o.low; }
    bool lessEqual(const Address &o) const { return !o.less(*this); }
    bool greaterEqual(const Address &o) const { return !less(o); }
    // a > b, unsigned; also a sort comparator's test.
    static bool greater(const Address &a, const Address &b) { return b.less(a); }

    // Adds modulo 2^64; a negative offset passed as int64_t subtracts.
    void add(uint64_t offset) { setValue(value() + offset); }
    Address plus(uint64_t offset) const
    {
        Address sum = *this;
        sum.add(offset);
        return sum;
    }
};

// Replaces the stream's content with "0x%08lX" of the low word, or
// "0x%08lX%08lX" of the high and the low word when the high word is set.
void formatAddress(const Address &address, TStream &stream);

// A growable array of Address values with the growth rule of PtrArray.
class AddressArray {
public:
    AddressArray() {}
    ~AddressArray() { clear(); }
    AddressArray(const AddressArray &) = delete;
    AddressArray &operator=(const AddressArray &) = delete;

    void append(const Address &address);
    // Appends unless present; true when appended.
    bool appendOnce(const Address &address);
    // Inserts in ascending order unless present; true when inserted. A list
    // filled only this way stays ascending, whatever order the addresses
    // come in; one that is not ascending gets appendOnce.
    bool insertOnce(const Address &address);
    int count() const { return m_count; }
    int capacity() const { return m_capacity; }
    // A copy of the element; an index outside the array is reported and
    // answers the zero address.
    Address at(int index) const
    {
        if (index < 0 || index >= m_count)
            return outOfBounds();
        return m_items[index];
    }
    void clearCount()
    {
        m_count = 0;
        m_ascending = true;
    }
    // Drops the last element, so that the array serves as a stack.
    void removeLast()
    {
        if (m_count > 0)
            m_count--;
    }
    void clear();

private:
    static Address outOfBounds();
    // In an ascending list, the first element not below the address.
    Address *lowerBound(const Address &address) const;

    Address *m_items = nullptr;
    int m_count = 0;
    int m_capacity = 0;
    // Whether the elements are in strictly ascending order: lists filled in
    // address order (the sources of a reference, the call sites of a
    // procedure) then tell from their last element whether they hold an
    // address.
    bool m_ascending = true;
};

// One entry of an address table. Only an address's first entry sits in a
// page; further values of that address hang off its chain in insertion order.
class AddrLocation : public TListItem<AddrLocation> {
public:
    // Destroys the entries chained behind it; iteratively, since one
    // address may carry many values.
    ~AddrLocation() override;

    // Entries come from, and go back to, a store kept per thread: the code
    // walker empties its tables and fills them again on every pass over the
    // file, hundreds of thousands of entries each time.
    static void *operator new(size_t size);
    static void operator delete(void *entry, size_t size);

    Address address;
    void *value = nullptr;
    AddrLocation *chain = nullptr;
    // On an address's first entry, the last entry of its chain (null when
    // the chain is empty), so that appending to a long chain costs no walk.
    AddrLocation *chainTail = nullptr;
};

// One page of a PagedAddrTable: at most 256 entries, ascending, one per address.
// The index holds the same entries in the same order, so that a lookup inside
// the page is a binary search rather than a walk along the list.
class AddrTableSet : public TListItem<AddrTableSet> {
public:
    ~AddrTableSet() override { entries.destroyAll(); }
    TList<AddrLocation> entries;
    std::vector<AddrLocation *> index;
    // The index's addresses side by side, so that a search reads one small
    // array instead of one entry per step.
    std::vector<uint64_t> keys;
};

// A sorted multimap from Address to an untyped value that it never owns.
class AddrTable {
public:
    virtual ~AddrTable() {}
    virtual void clear() {}
    virtual void reset() { clear(); }
    // Answers null, or the value already stored first at the address when
    // the same value is inserted there again (nothing is inserted then).
    virtual void *insert(const Address &address, void *value) { return nullptr; }
    virtual void remove(const Address &address, void *value) {}
    virtual void removeEntry(AddrLocation *entry) {}
    virtual AddrLocation *find(const Address &address) { return nullptr; }
    // The entry with the greatest address strictly below the address.
    virtual AddrLocation *lastBelow(const Address &address) { return nullptr; }
    // The entry with the smallest address strictly above the address.
    virtual AddrLocation *firstAbove(const Address &address) { return nullptr; }
    virtual AddrLocation *next(AddrLocation *entry) { return nullptr; }
    virtual AddrLocation *prev(AddrLocation *entry) { return nullptr; }
    virtual AddrLocation *first() { return nullptr; }
    virtual AddrLocation *last() { return nullptr; }
    virtual const Address &firstAddress();
    virtual const Address &lastAddress();
    // The number of distinct addresses held.
    virtual int size() { return m_count; }
    virtual int count() { return m_count; }
    virtual void dump() {}

protected:
    static const Address zeroAddress;
    int m_count = 0;
};

class IndirectJump;
class Label;

// The address table used throughout: pages of at most 256 entries in address
// order, remembering the page of the last hit.
class PagedAddrTable : public AddrTable {
public:
    enum { PageEntries = 256, SplitEntries = 128 };

    ~PagedAddrTable() override
    {
        clear();
        releaseSparePages();
    }
    // From now on new addresses wait, filed only by address, until the
    // first call that needs the order places them, all at once when they
    // are many. The code walker fills its tables afresh on every pass over
    // a file, hundreds of thousands of addresses in the order its paths
    // meet them, and asks for their order only once each pass is done:
    // placing each as it came moved half a page of entries every time.
    void deferOrder() { m_deferOrder = true; }
    void clear() override;
    void *insert(const Address &address, void *value) override;
    void remove(const Address &address, void *value) override;
    void removeEntry(AddrLocation *entry) override;
    AddrLocation *find(const Address &address) override;
    AddrLocation *lastBelow(const Address &address) override;
    AddrLocation *firstAbove(const Address &address) override;
    // Walking a table in order is most of what reads it: the step stays
    // inline.
    AddrLocation *next(AddrLocation *entry) override
    {
        placePending();
        if (AddrLocation *following = entry->next())
            return following;
        return firstAbove(entry->address);
    }
    AddrLocation *prev(AddrLocation *entry) override;
    AddrLocation *first() override;
    AddrLocation *last() override;
    const Address &firstAddress() override;
    const Address &lastAddress() override;
    void dump() override;

    // Files a label under an address (the symbol table's general insert).
    void insertLabel(const Address &address, Label *label) { insert(address, label); }
    // Indirect-jump records; defined with IndirectJump.
    IndirectJump *insertRange(const Address &jumpAddress, const Address &tableAddress);
    void insertIndirectJump(IndirectJump *jump);

    // Appends the page listing to an open file; shared with LargeAddrTable.
    void dumpPages(void *file);

    // The pages of the placed entries: after any ordered lookup, all of them.
    const TList<AddrTableSet> &pages() const { return m_pages; }

private:
    AddrTableSet *findPage(const Address &address);
    // The position in m_pageIndex of the page findPage answers; the page
    // count when the address lies above every entry.
    size_t findPageIndex(const Address &address);
    AddrTableSet *newPageBefore(size_t position);
    void insertEntry(AddrTableSet *page, std::vector<AddrLocation *>::iterator at, AddrLocation *entry);
    void *chainValue(AddrLocation *at, void *value);
    // An entry filed by address but not yet placed in a page, with its
    // address beside it for the sort that places it.
    struct Pending {
        uint64_t key;
        AddrLocation *entry;
    };
    // Written before read: the zero fill of a large one's room was wasted.
    using PendingList = UnclearedVector<Pending>;
    static void sortPending(PendingList &items);
    // Links a new entry, already filed by address and counted, into its page.
    void place(AddrLocation *entry);
    void placePending()
    {
        if (!m_pending.empty())
            placeAllPending();
    }
    void placeAllPending();
    // Makes the pages anew from the entries they hold and the sorted ones.
    void rebuildPages(const PendingList &sorted);
    AddrTableSet *takeSparePage();
    void keepSparePage(AddrTableSet *page);
    void releaseSparePages();

    // Every address's first entry by its address, open-addressed with
    // linear probing: find answers most lookups with a hash and one probe
    // instead of a search of the pages and one inside a page. An empty
    // slot holds no entry.
    struct Slot {
        uint64_t key;
        AddrLocation *entry;
    };
    using SlotArray = ZeroedArray<Slot>;
    size_t emptySlot(uint64_t key) const;
    void unfileEntry(uint64_t key);
    void growSlots();
    SlotArray m_slots;

    TList<AddrTableSet> m_pages;
    // The pages of m_pages in the same order, for binary search.
    std::vector<AddrTableSet *> m_pageIndex;
    AddrTableSet *m_cachedPage = nullptr;
    // findPageIndex's last answer.
    size_t m_lastPosition = 0;
    bool m_deferOrder = false;
    // The entries waiting to be placed, in the order they came.
    PendingList m_pending;
    // Emptied pages kept for the next ones, when the order is deferred.
    std::vector<AddrTableSet *> m_sparePages;
};

// One node of a LargeAddrTable: 32 children, nodes on the upper levels and
// PagedAddrTable leaves on the last.
class AddrPageTableEntry : public TListItem<AddrPageTableEntry> {
public:
    uint32_t key = 0;
    int16_t lowestChild = 0;
    int16_t highestChild = 0;
    void *children[32] = {};
};

// 32-bit addresses in a tree of three 32-way levels over PagedAddrTable
// leaves. Only insert, clear and dump reach the entries.
class LargeAddrTable : public AddrTable {
public:
    ~LargeAddrTable() override { clear(); }
    void clear() override;
    void *insert(const Address &address, void *value) override;
    void dump() override;

private:
    AddrPageTableEntry *root();
    AddrPageTableEntry *childNode(AddrPageTableEntry *node, int index);
    void freeNode(AddrPageTableEntry *node, int level);
    void dumpNode(AddrPageTableEntry *node, int level, void *file);

    TList<AddrPageTableEntry> m_roots;
};

#endif
