#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/PtrArray.h"
#include "core/TStream.h"

namespace {

// Collects what the containers report.
class ReportedErrors {
public:
    ReportedErrors() { current = this; reportErrorHook = record; }
    ~ReportedErrors() { reportErrorHook = nullptr; current = nullptr; }
    std::vector<std::string> texts;

private:
    static void record(const char *text) { current->texts.push_back(text); }
    static ReportedErrors *current;
};
ReportedErrors *ReportedErrors::current;

} // namespace

TEST(PtrArray, GrowsGeometricallyWithZeroedSlots)
{
    PtrArray<int> a;
    int x[300];
    for (int i = 0; i < 128; i++)
        a.append(&x[i]);
    EXPECT_EQ(a.capacity(), 128);
    a.append(&x[128]);
    EXPECT_EQ(a.capacity(), 256);
    EXPECT_EQ(a.count(), 129);
    for (int i = 129; i < 256; i++)
        ASSERT_EQ(a.data()[i], nullptr);
    EXPECT_EQ(a.at(128), &x[128]);
    for (int i = 129; i < 257; i++)
        a.append(&x[i]);
    EXPECT_EQ(a.capacity(), 512);   // doubled, not 128 more
    EXPECT_EQ(a.at(256), &x[256]);

    // clear keeps the storage; the next element lands in slot 0.
    a.clear();
    a.append(&x[5]);
    EXPECT_EQ(a.capacity(), 512);
    EXPECT_EQ(a.at(0), &x[5]);

    a.release();
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.data(), nullptr);
}

// An assign past the storage copies into fresh storage grown as appends
// grow it; the slots past the copy are null, also where a longer earlier
// use had filled them.
TEST(PtrArray, AssignGrowsAndLeavesSlotsPastTheCopyNull)
{
    int x[600];
    int *source[600];
    for (int i = 0; i < 600; i++)
        source[i] = &x[i];
    PtrArray<int> a;
    a.append(&x[599]);
    a.assign(source, 200);   // doubling falls short: the count itself
    EXPECT_EQ(a.count(), 200);
    EXPECT_EQ(a.capacity(), 200);
    a.assign(source, 300);   // the doubling
    EXPECT_EQ(a.capacity(), 400);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(a.data()[i], &x[i]) << i;
    for (int i = 300; i < 400; i++)
        ASSERT_EQ(a.data()[i], nullptr) << i;
    a.assign(source + 10, 5);   // within the storage: kept
    EXPECT_EQ(a.capacity(), 400);
    EXPECT_EQ(a.count(), 5);
    EXPECT_EQ(a.at(0), &x[10]);
}

// A table sized in one step: every slot null, including slots a longer
// earlier use had filled, and the storage kept when the table shrinks.
TEST(PtrArray, FillNullSizesInOneStep)
{
    PtrArray<int> a;
    int x[3];
    a.append(&x[0]);
    a.fillNull(1000);
    EXPECT_EQ(a.count(), 1000);
    EXPECT_EQ(a.capacity(), 1000);   // one growth past the doubling step
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(a.data()[i], nullptr) << i;
    a.data()[999] = &x[1];
    a.fillNull(5);
    EXPECT_EQ(a.count(), 5);
    a.fillNull(1000);
    EXPECT_EQ(a.capacity(), 1000);
    EXPECT_EQ(a.data()[999], nullptr);
    a.fillNull(1001);                 // past the storage: doubles
    EXPECT_EQ(a.capacity(), 2000);
    a.fillNull(-3);
    EXPECT_EQ(a.count(), 0);
    a.append(&x[2]);
    EXPECT_EQ(a.at(0), &x[2]);
}

TEST(PtrArray, NextCapacityDoublesAndStopsBeforeOverflow)
{
    const int cases[][2] = {{0, 8}, {5, 8}, {8, 16}, {128, 256}, {384, 768},
                            {INT_MAX / 2, INT_MAX / 2 * 2}, {INT_MAX / 2 + 1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(nextArrayCapacity(c[0]), c[1]) << c[0];
}

TEST(PtrArray, OutOfBoundsIsReportedAndAnswersNull)
{
    ReportedErrors errors;
    PtrArray<int> a;
    int x[3];
    EXPECT_EQ(a.at(0), nullptr);          // no storage at all
    a.append(&x[0]);
    a.append(&x[1]);
    a.clear();
    a.append(&x[2]);
    EXPECT_EQ(a.at(1), nullptr);          // a stale slot is not read
    EXPECT_EQ(a.at(-1), nullptr);
    EXPECT_EQ(errors.texts, (std::vector<std::string>{ "out of bounds access", "out of bounds access",
                                                       "out of bounds access" }));
}

TEST(PtrArray, EraseIndexOfAndSort)
{
    PtrArray<int> a;
    int x[4] = { 30, 10, 20, 0 };
    a.append(&x[0]);
    a.append(&x[1]);
    a.append(&x[0]);
    EXPECT_EQ(a.indexOf(&x[0]), 2);       // the later position
    EXPECT_EQ(a.indexOf(&x[3]), -1);

    a.erase(-1);
    a.erase(3);
    EXPECT_EQ(a.count(), 3);
    a.erase(2);                           // the last index
    EXPECT_EQ(a.count(), 2);
    a.erase(0);
    EXPECT_EQ(a.at(0), &x[1]);

    a.append(&x[0]);
    a.append(&x[2]);
    a.sort([](const void *l, const void *r) {
        int lv = **(int *const *)l, rv = **(int *const *)r;
        return lv == rv ? 0 : lv < rv ? -1 : 1;
    });
    EXPECT_EQ(*a.at(0), 10);
    EXPECT_EQ(*a.at(1), 20);
    EXPECT_EQ(*a.at(2), 30);
}

TEST(ArrayIterator, WalksUntilNull)
{
    PtrArray<int> a;
    ArrayIterator<int> empty(a);
    EXPECT_EQ(empty.first(), nullptr);
    EXPECT_EQ(empty.next(), nullptr);

    int x[2];
    a.append(&x[0]);
    a.append(&x[1]);
    ArrayIterator<int> it(a);
    EXPECT_EQ(it.first(), &x[0]);
    EXPECT_EQ(it.next(), &x[1]);
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_EQ(it.next(), nullptr);
}

namespace {

// Records the order in which items are destroyed.
struct Tracked {
    explicit Tracked(int id, std::vector<int> *log) : id(id), log(log) {}
    virtual ~Tracked() { log->push_back(id); }
    int id;
    std::vector<int> *log;
};

} // namespace

TEST(OwnedPtrArray, DeletesLastToFirstSkippingNull)
{
    std::vector<int> log;
    {
        OwnedPtrArray<Tracked> a;
        a.append(new Tracked(1, &log));
        a.append(nullptr);
        a.append(new Tracked(2, &log));
        a.append(new Tracked(3, &log));
        a.deleteAll();
        EXPECT_EQ(a.count(), 0);
        EXPECT_EQ(log, (std::vector<int>{ 3, 2, 1 }));
        a.append(new Tracked(4, &log));
    }
    EXPECT_EQ(log, (std::vector<int>{ 3, 2, 1, 4 }));   // the destructor deletes too
}

namespace {
struct Item : TListItem<Item> {
    int id = 0;
    std::vector<int> *log = nullptr;
    ~Item() override
    {
        if (log)
            log->push_back(id);
    }
};
} // namespace

static std::vector<int> ids(const TList<Item> &l)
{
    std::vector<int> v;
    for (Item *i = l.first(); i; i = i->next())
        v.push_back(i->id);
    std::vector<int> back;
    for (Item *i = l.last(); i; i = i->prev())
        back.insert(back.begin(), i->id);
    EXPECT_EQ(v, back);
    EXPECT_EQ((int)v.size(), l.count());
    return v;
}

TEST(TList, LinksItems)
{
    std::vector<int> log;
    TList<Item> l;
    Item *items[4];
    for (int i = 0; i < 4; i++) {
        items[i] = new Item;
        items[i]->id = i + 1;
        items[i]->log = &log;
    }
    EXPECT_EQ(l.append(items[1]), items[1]);
    EXPECT_EQ(l.append(items[1]), nullptr);     // already last
    l.insertBefore(items[0], items[1]);
    l.insertBefore(items[3], nullptr);
    l.insertBefore(items[2], items[3]);
    EXPECT_EQ(ids(l), (std::vector<int>{ 1, 2, 3, 4 }));

    l.unlink(items[0]);
    EXPECT_EQ(items[0]->next(), nullptr);
    EXPECT_EQ(ids(l), (std::vector<int>{ 2, 3, 4 }));
    EXPECT_EQ(l.removeAndDestroy(items[2]), items[3]);
    EXPECT_EQ(ids(l), (std::vector<int>{ 2, 4 }));

    Item *made = l.append(nullptr);             // a default item
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(l.count(), 3);

    l.destroyAll();
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.first(), nullptr);
    EXPECT_EQ(log, (std::vector<int>{ 3, 4, 2 }));   // made has no log
    delete items[0];
}
