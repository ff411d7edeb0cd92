#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "core/AddrTable.h"
#include "core/TStream.h"

static Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

static void *val(uintptr_t v) { return reinterpret_cast<void *>(v); }

static std::vector<int> pageSizes(const PagedAddrTable &t)
{
    std::vector<int> sizes;
    for (AddrTableSet *p = t.pages().first(); p; p = p->next())
        sizes.push_back(p->entries.count());
    return sizes;
}

TEST(Address, OrderingArithmeticAndText)
{
    Address a, b;
    a.set(0xFFFFFFFF, 0);
    b.set(0, 1);
    EXPECT_TRUE(a.less(b));     // the high word decides
    EXPECT_FALSE(b.less(a));
    EXPECT_TRUE(a.lessEqual(a));
    EXPECT_TRUE(b.greaterEqual(a));
    EXPECT_TRUE(a.notEquals(b));

    Address c = a.plus(1);       // carry into the high word
    EXPECT_TRUE(c.equals(b));
    EXPECT_EQ(a.low, 0xFFFFFFFFu);
    c.add((uint64_t)-2);
    EXPECT_EQ(c.value(), 0xFFFFFFFEull);

    struct { uint32_t high, low; const char *text; } cases[] = {
        { 0, 42, "0x0000002A" },
        { 1, 42, "0x000000010000002A" },
        { 0, 0xDEADBEEF, "0xDEADBEEF" },
    };
    for (auto &k : cases) {
        String s("old content");
        Address x;
        x.set(k.low, k.high);
        formatAddress(x, s);
        EXPECT_STREQ(s.c_str(), k.text);
    }
}

TEST(AddressArray, GrowsAndChecksBounds)
{
    AddressArray a;
    for (int i = 0; i < 129; i++)
        a.append(addr(1000 + i));
    EXPECT_EQ(a.count(), 129);
    EXPECT_EQ(a.capacity(), 256);
    EXPECT_EQ(a.at(128).value(), 1128u);
    EXPECT_EQ(a.at(129).value(), 0u);    // reported, answers zero
    a.clearCount();
    a.append(addr(7));
    EXPECT_EQ(a.capacity(), 256);
    EXPECT_EQ(a.at(0).value(), 7u);
    // Past the first growth the storage doubles, as the pointer arrays do.
    for (int i = 1; i < 257; i++)
        a.append(addr(i));
    EXPECT_EQ(a.capacity(), 512);
    EXPECT_EQ(a.at(256).value(), 256u);
}

// Ascending lists answer from their last element; once an append breaks
// the order, and after removeLast, every element still counts.
TEST(AddressArray, AppendOnceFindsEveryElement)
{
    AddressArray a;
    EXPECT_TRUE(a.appendOnce(addr(10)));
    EXPECT_TRUE(a.appendOnce(addr(20)));
    EXPECT_FALSE(a.appendOnce(addr(20)));
    EXPECT_FALSE(a.appendOnce(addr(10)));
    a.append(addr(5));                    // out of order
    EXPECT_FALSE(a.appendOnce(addr(20)));
    EXPECT_TRUE(a.appendOnce(addr(30)));
    a.removeLast();
    EXPECT_FALSE(a.appendOnce(addr(5)));
    EXPECT_EQ(a.count(), 3);
    a.clearCount();
    EXPECT_TRUE(a.appendOnce(addr(20)));
    EXPECT_TRUE(a.appendOnce(addr(5)));
    EXPECT_FALSE(a.appendOnce(addr(20)));
    EXPECT_EQ(a.count(), 2);

    // An ascending list is searched by halves: each element is found, and
    // a value between two of them is not.
    AddressArray b;
    for (int v : {10, 20, 30, 40, 50})
        b.appendOnce(addr(v));
    for (int v : {10, 30, 40})
        EXPECT_FALSE(b.appendOnce(addr(v)));
    EXPECT_TRUE(b.appendOnce(addr(25)));
    EXPECT_FALSE(b.appendOnce(addr(25)));
    EXPECT_EQ(b.count(), 6);
}

// Inserted in any order, a list stays ascending and holds each address once;
// one that an append left out of order still finds what it holds.
TEST(AddressArray, InsertOnceKeepsAscendingOrder)
{
    AddressArray a;
    for (int v : {30, 10, 50, 20, 10, 40, 50, 5, 60})
        a.insertOnce(addr(v));
    std::vector<uint64_t> got;
    for (int i = 0; i < a.count(); i++)
        got.push_back(a.at(i).value());
    EXPECT_EQ(got, (std::vector<uint64_t>{5, 10, 20, 30, 40, 50, 60}));
    EXPECT_FALSE(a.insertOnce(addr(20)));
    a.append(addr(1));
    EXPECT_FALSE(a.insertOnce(addr(30)));
    EXPECT_TRUE(a.insertOnce(addr(25)));
    EXPECT_EQ(a.at(a.count() - 1).value(), 25u);
}

TEST(PagedAddrTable, PageGrowthAndSplits)
{
    PagedAddrTable up;
    for (int i = 1; i <= 257; i++)
        up.insert(addr(i), val(i));
    EXPECT_EQ(pageSizes(up), (std::vector<int>{ 256, 1 }));

    PagedAddrTable down;
    for (int i = 257; i >= 1; i--)
        down.insert(addr(i), val(i));
    EXPECT_EQ(pageSizes(down), (std::vector<int>{ 1, 256 }));
    EXPECT_EQ(down.first()->address.value(), 1u);
    EXPECT_EQ(down.pages().last()->entries.first()->address.value(), 2u);

    // An address inside a full page's range splits off its lower half first.
    PagedAddrTable full;
    for (int i = 0; i < 256; i++)
        full.insert(addr(1 + i * 8), val(1));
    ASSERT_EQ(pageSizes(full), (std::vector<int>{ 256 }));
    full.insert(addr(1000), val(2));
    // 1000 lies below 1017, the highest of the lower 128, so it joins them.
    EXPECT_EQ(pageSizes(full), (std::vector<int>{ 129, 128 }));
    EXPECT_EQ(full.count(), 257);
    EXPECT_EQ(full.pages().first()->entries.last()->address.value(), 1u + 127 * 8);
    EXPECT_NE(full.find(addr(1000)), nullptr);
}

TEST(PagedAddrTable, RepeatedInsertsChainValues)
{
    PagedAddrTable t;
    int A, B;
    EXPECT_EQ(t.insert(addr(4096), &A), nullptr);
    EXPECT_EQ(t.insert(addr(4096), &A), &A);     // same first value: ignored
    EXPECT_EQ(t.count(), 1);
    t.insert(addr(4096), &B);
    t.insert(addr(4096), &B);                    // chained again, duplicates kept
    EXPECT_EQ(t.count(), 1);
    AddrLocation *e = t.find(addr(4096));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, &A);
    ASSERT_NE(e->chain, nullptr);
    EXPECT_EQ(e->chain->value, &B);
    ASSERT_NE(e->chain->chain, nullptr);

    // Removing the first value hands the address to the chained one.
    t.remove(addr(4096), &A);
    e = t.find(addr(4096));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, &B);
    EXPECT_EQ(t.count(), 1);
    t.remove(addr(4096), &A);                    // not stored: nothing
    EXPECT_EQ(t.count(), 1);
    t.remove(addr(4096), &B);
    t.remove(addr(4096), &B);
    EXPECT_EQ(t.find(addr(4096)), nullptr);
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.first(), nullptr);
}

TEST(AddrLocation, LongChainIsDestroyedIteratively)
{
    // One address may carry very many values; freeing the chain recursively
    // would overflow the stack.
    AddrLocation *head = new AddrLocation;
    AddrLocation *tail = head;
    for (int i = 0; i < 1000000; i++)
        tail = tail->chain = new AddrLocation;
    delete head;
}

TEST(PagedAddrTable, NeighboursAndEmptyTable)
{
    PagedAddrTable t;
    EXPECT_EQ(t.firstAddress().value(), 0u);
    EXPECT_EQ(t.lastAddress().value(), 0u);
    EXPECT_EQ(t.lastBelow(addr(5)), nullptr);
    EXPECT_EQ(t.firstAbove(addr(5)), nullptr);

    t.insert(addr(10), val(1));
    t.insert(addr(20), val(2));
    EXPECT_EQ(t.lastBelow(addr(20))->address.value(), 10u);   // strictly below
    EXPECT_EQ(t.lastBelow(addr(10)), nullptr);
    EXPECT_EQ(t.firstAbove(addr(10))->address.value(), 20u);
    EXPECT_EQ(t.firstAbove(addr(5))->address.value(), 10u);
    EXPECT_EQ(t.firstAbove(addr(20)), nullptr);
    // Above every entry the symbol table needs the highest entry.
    EXPECT_EQ(t.lastBelow(addr(99))->address.value(), 20u);
    EXPECT_EQ(t.firstAddress().value(), 10u);
    EXPECT_EQ(t.lastAddress().value(), 20u);
}

TEST(LargeAddrTable, InsertsIntoLeavesAndClears)
{
    LargeAddrTable t;
    int A, B;
    t.insert(addr(0x08048000), &A);
    t.insert(addr(0x08048000), &A);
    t.insert(addr(0x08048000), &B);
    t.insert(addr(0xF0000010), &B);
    EXPECT_EQ(t.count(), 2);
    EXPECT_EQ(t.find(addr(0x08048000)), nullptr);   // lookups are not provided
    t.clear();
    EXPECT_EQ(t.count(), 0);
    t.insert(addr(1), &A);
    EXPECT_EQ(t.count(), 1);
}

// A std::multimap model: per address the values in chain order, the first
// one being the entry's own value.
typedef std::map<uint64_t, std::vector<uintptr_t>> Model;

static void checkEntry(AddrLocation *e, Model::const_iterator it, const Model &m)
{
    if (it == m.end()) {
        EXPECT_EQ(e, nullptr);
        return;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->address.value(), it->first);
    std::vector<uintptr_t> chain;
    for (AddrLocation *c = e; c; c = c->chain)
        chain.push_back(reinterpret_cast<uintptr_t>(c->value));
    EXPECT_EQ(chain, it->second);
}

static void checkWhole(PagedAddrTable &t, const Model &m)
{
    ASSERT_EQ(t.count(), (int)m.size());
    AddrLocation *e = t.first();
    for (auto it = m.begin(); it != m.end(); ++it, e = t.next(e))
        checkEntry(e, it, m);
    EXPECT_EQ(e, nullptr);
    // find reaches each address's first entry by its own index.
    for (e = t.first(); e; e = t.next(e))
        EXPECT_EQ(t.find(e->address), e);
    e = t.last();
    for (auto it = m.rbegin(); it != m.rend(); ++it, e = t.prev(e))
        ASSERT_TRUE(e && e->address.value() == it->first);
    EXPECT_EQ(e, nullptr);
    for (AddrTableSet *p = t.pages().first(); p; p = p->next()) {
        EXPECT_GT(p->entries.count(), 0);
        EXPECT_LE(p->entries.count(), 256);
        // Lookups search the page's index: it must list the page's entries.
        std::vector<AddrLocation *> listed;
        for (AddrLocation *x = p->entries.first(); x; x = x->next())
            listed.push_back(x);
        EXPECT_EQ(p->index, listed);
    }
}

static void insertBoth(PagedAddrTable &t, Model &m, uint64_t a, uintptr_t v)
{
    void *r = t.insert(addr(a), val(v));
    auto &values = m[a];
    if (!values.empty() && values[0] == v) {
        EXPECT_EQ(r, val(v));
    } else {
        EXPECT_EQ(r, nullptr);
        values.push_back(v);
    }
}

static void removeBoth(PagedAddrTable &t, Model &m, uint64_t a, uintptr_t v)
{
    t.remove(addr(a), val(v));
    auto it = m.find(a);
    if (it == m.end())
        return;
    auto &values = it->second;
    for (size_t i = 0; i < values.size(); i++)
        if (values[i] == v) {
            values.erase(values.begin() + i);
            break;
        }
    if (values.empty())
        m.erase(it);
}

TEST(PagedAddrTable, MatchesMultimapModel)
{
    std::mt19937 rng(12345);
    PagedAddrTable t;
    Model m;
    // A narrow address range makes repeats, chains and removals frequent; the
    // high words make the 64-bit ordering matter.
    auto randomAddress = [&]() -> uint64_t {
        uint64_t low = rng() % 3000;
        return (rng() % 8 == 0 ? (uint64_t)(rng() % 2 + 1) << 32 : 0) | low * 4;
    };
    for (int step = 0; step < 60000; step++) {
        uint64_t a = randomAddress();
        uintptr_t v = 1 + rng() % 3;
        unsigned op = rng() % 10;
        if (op < 5) {
            insertBoth(t, m, a, v);
        } else if (op < 7) {
            removeBoth(t, m, a, v);
        } else if (op == 7) {
            auto it = m.find(a);
            checkEntry(t.find(addr(a)), it, m);
        } else if (op == 8) {
            auto it = m.lower_bound(a);
            if (it == m.begin())
                EXPECT_EQ(t.lastBelow(addr(a)), nullptr);
            else
                checkEntry(t.lastBelow(addr(a)), std::prev(it), m);
        } else {
            checkEntry(t.firstAbove(addr(a)), m.upper_bound(a), m);
        }
        ASSERT_EQ(t.count(), (int)m.size()) << "step " << step;
        if (step % 5000 == 0)
            checkWhole(t, m);
    }
    checkWhole(t, m);
    EXPECT_GT(t.pages().count(), 10);   // the run crossed many page splits
    t.clear();
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.first(), nullptr);
    // An emptied table is filled again, as the code walker's are on every pass.
    Model again;
    for (uint64_t a : {40, 8, 24}) {
        t.insert(addr(a), val(1));
        again[a] = {1};
    }
    checkWhole(t, again);
    EXPECT_EQ(t.find(addr(16)), nullptr);
}

// A table that defers the order takes bursts of addresses unplaced: large
// bursts make the pages anew, small ones go into them one by one, and
// every ordered lookup, removal or clear must see them all.
TEST(PagedAddrTable, DeferredOrderMatchesMultimapModel)
{
    std::mt19937 rng(777);
    PagedAddrTable t;
    t.deferOrder();
    Model m;
    auto randomAddress = [&]() -> uint64_t {
        return (rng() % 8 == 0 ? (uint64_t)1 << 32 : 0) | (uint64_t)(rng() % 20000) * 4;
    };
    for (int round = 0; round < 60; round++) {
        int burst = round % 5 == 0 ? 4000 : 1 + (int)(rng() % 50);
        for (int i = 0; i < burst; i++) {
            uint64_t a = randomAddress();
            insertBoth(t, m, a, 1 + rng() % 3);
            // Lookups by address see an entry before it is placed.
            ASSERT_NE(t.find(addr(a)), nullptr);
        }
        ASSERT_EQ(t.count(), (int)m.size());
        uint64_t a = randomAddress();
        if (round % 3 == 0)
            checkEntry(t.firstAbove(addr(a)), m.upper_bound(a), m);
        else if (round % 3 == 1)
            removeBoth(t, m, a, 1);
        checkWhole(t, m);
    }
    EXPECT_GT(t.pages().count(), 10);
    for (uint64_t a : {40, 8, 24})
        t.insert(addr(a), val(1));
    t.clear();
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.first(), nullptr);
    EXPECT_EQ(t.find(addr(8)), nullptr);
}
