#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/AddressSanitizer.h"
#include "core/PoolAllocator.h"
#include "core/TStream.h"

TEST(PoolAllocator, CarvesObjectsFromBlocks)
{
    PoolAllocator pool("test.28", 28);
    char *first = static_cast<char *>(pool.allocObject());
    for (int i = 1; i < 73; i++)
        EXPECT_EQ(pool.allocObject(), first + i * 28);
    EXPECT_EQ(pool.pageCount(), 1);
    void *p74 = pool.allocObject();
    EXPECT_NE(p74, first + 73 * 28);            // objects never cross blocks
    EXPECT_EQ(pool.pageCount(), 2);
    EXPECT_EQ(pool.bytesUsed(), 73 * 28 + 28);
    EXPECT_EQ(pool.objectCount(), 74);

    // The walk answers every object in allocation order.
    PoolCursor cursor;
    int n = 0;
    void *last = nullptr;
    for (void *o = pool.firstObject(cursor); o; o = pool.nextObject(cursor)) {
        if (n < 73)
            EXPECT_EQ(o, first + n * 28);
        last = o;
        n++;
    }
    EXPECT_EQ(n, 74);
    EXPECT_EQ(last, p74);

    // A cleared pool starts a new, zero-filled page.
    std::memset(p74, 0x55, 28);
    pool.clear();
    EXPECT_EQ(pool.pageCount(), 0);
    PoolCursor empty;
    EXPECT_EQ(pool.firstObject(empty), nullptr);
    char *fresh = static_cast<char *>(pool.allocObject());
    EXPECT_EQ(pool.objectCount(), 1);
    EXPECT_EQ(pool.pageCount(), 1);
    for (int i = 0; i < 28; i++)
        ASSERT_EQ(fresh[i], 0);

    PoolAllocator big("test.2048", 2048);
    big.allocObject();
    big.allocObject();
    EXPECT_EQ(big.pageCount(), 2);
}

// A run takes the places that as many single objects would take, or
// nothing at all where the last block has no room for the whole run.
TEST(PoolAllocator, RunsTakeThePlacesOfSingleObjects)
{
    PoolAllocator pool("test.28", 28);
    EXPECT_EQ(pool.allocRun(28, 3), nullptr);   // no block yet
    EXPECT_EQ(pool.objectCount(), 0);
    char *first = static_cast<char *>(pool.allocObject());
    EXPECT_EQ(pool.allocRun(28, 0), nullptr);
    EXPECT_EQ(pool.allocRun(29, 1), nullptr);   // objects too large for the pool
    EXPECT_EQ(pool.allocRun(20, 1), first + 28);   // smaller ones take whole places
    EXPECT_EQ(pool.allocRun(28, 9), first + 2 * 28);
    EXPECT_EQ(pool.allocObject(), first + 11 * 28);
    EXPECT_EQ(pool.allocRun(28, 62), nullptr);   // one more than the block holds
    EXPECT_EQ(pool.objectCount(), 12);
    EXPECT_EQ(pool.allocRun(28, 61), first + 12 * 28);
    EXPECT_EQ(pool.objectCount(), 73);
    EXPECT_EQ(pool.pageCount(), 1);
    EXPECT_EQ(pool.allocRun(28, 1), nullptr);
    EXPECT_NE(pool.allocObject(), nullptr);
    EXPECT_EQ(pool.pageCount(), 2);
    EXPECT_EQ(pool.objectCount(), 74);
}

// The walk from the end cursor meets just the objects allocated after it,
// on the cursor's page and on the pages added since; from an empty pool it
// meets them all.
TEST(PoolAllocator, WalkFromEndCursorMeetsLaterObjects)
{
    PoolAllocator pool("test.100", 100);
    for (int before : {0, 5, 20}) {
        pool.clear();
        for (int i = 0; i < before; i++)
            pool.allocObject();
        PoolCursor cursor = pool.endCursor();
        std::vector<void *> later;
        for (int i = 0; i < 30; i++)   // 20 fit a block: crosses one or two
            later.push_back(pool.allocObject());
        std::vector<void *> walked;
        for (void *o = pool.nextObject(cursor); o; o = pool.nextObject(cursor))
            walked.push_back(o);
        EXPECT_EQ(walked, later) << before;
    }
}

// A block one pool gave back serves another pool of a different object
// size: it comes zero-filled and holds as many of the new objects as fit,
// also when the pool that used it last took its blocks uncleared.
TEST(PoolAllocator, PassedOnBlocksStartEmptyAndZeroed)
{
    for (unsigned blockSize : {2048u, 3000u}) {
        {
            PoolAllocator first("test.first", 100, blockSize);
            first.skipZeroFill();
            for (unsigned i = 0; i < 3 * blockSize / 100; i++)
                std::memset(first.allocObject(), 0x55, 100);
        }
        PoolAllocator second("test.second", 64, blockSize);
        unsigned perPage = blockSize / 64;
        for (unsigned i = 0; i < perPage; i++) {
            char *o = static_cast<char *>(second.allocObject());
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(o[k], 0) << blockSize << " " << i;
        }
        EXPECT_EQ(second.pageCount(), 1) << blockSize;
        second.allocObject();
        EXPECT_EQ(second.pageCount(), 2) << blockSize;
        EXPECT_EQ(second.bytesUsed(), (int)(perPage + 1) * 64) << blockSize;
    }
}

TEST(PoolAllocator, RewindReusesItsBlocks)
{
    if (KIV_ASAN)
        GTEST_SKIP() << "blocks are not kept under AddressSanitizer";
    PoolAllocator pool("test.rewind", 1000, 2048);
    void *a = pool.allocObject(), *b = pool.allocObject(), *c = pool.allocObject();
    EXPECT_EQ(pool.pageCount(), 2);
    pool.rewind();
    EXPECT_EQ(pool.pageCount(), 0);
    EXPECT_EQ(pool.objectCount(), 0);
    PoolCursor empty;
    EXPECT_EQ(pool.firstObject(empty), nullptr);

    // The kept blocks come back in their order; past them new ones follow,
    // and the walk sees the new objects only.
    EXPECT_EQ(pool.allocObject(), a);
    EXPECT_EQ(pool.allocObject(), b);
    EXPECT_EQ(pool.allocObject(), c);
    void *d = pool.allocObject();
    EXPECT_EQ(pool.pageCount(), 2);
    EXPECT_EQ(pool.objectCount(), 4);
    void *e = pool.allocObject();
    EXPECT_EQ(pool.pageCount(), 3);
    EXPECT_NE(e, a);
    EXPECT_NE(e, c);
    int n = 0;
    PoolCursor cursor;
    for (void *o = pool.firstObject(cursor); o; o = pool.nextObject(cursor))
        n++;
    EXPECT_EQ(n, 5);
    EXPECT_NE(d, nullptr);

    // A rewind of a rewound pool, then clear, frees everything.
    pool.rewind();
    pool.rewind();
    pool.clear();
    EXPECT_EQ(pool.pageCount(), 0);
    EXPECT_NE(pool.allocObject(), nullptr);
}

TEST(PoolAllocator, RegistryAndStatistics)
{
    int before = poolRegistry().count();
    String out;
    {
        PoolAllocator locs("proc.locs", 40);
        for (int i = 0; i < 52; i++)             // 51 objects fit a block
            locs.allocObject();
        EXPECT_EQ(poolRegistry().count(), before + 1);
        EXPECT_EQ(poolRegistry().at(before), &locs);
        printPoolStatistics(out);
    }
    EXPECT_EQ(poolRegistry().count(), before);
    EXPECT_NE(strstr(out.c_str(), "proc.locs: objsize=40  npages=2  allocated=2080\n"), nullptr);
}

namespace {
struct Node : TListItem<Node> {
    int payload;
};
} // namespace

TEST(ListAllocator, ReleaseReusesAndCounts)
{
    ListAllocator<Node> pool("test.nodes");
    Node *a = pool.allocate();
    Node *b = pool.allocate();
    Node *c = pool.allocate();
    EXPECT_EQ(pool.inUseCount(), 3);
    EXPECT_EQ(pool.firstInUse(), a);

    pool.release(a);
    pool.release(c);
    EXPECT_EQ(pool.inUseCount(), 1);            // the count follows the in-use list
    EXPECT_EQ(pool.firstInUse(), b);
    EXPECT_EQ(pool.lastInUse(), b);
    EXPECT_EQ(pool.allocate(), c);              // released last, reused first
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.inUseCount(), 3);

    // In-use order is now b, c, a; releaseAll keeps it for the reuse.
    pool.releaseAll();
    EXPECT_EQ(pool.inUseCount(), 0);
    EXPECT_EQ(pool.firstInUse(), nullptr);
    EXPECT_EQ(pool.allocate(), b);
    EXPECT_EQ(pool.allocate(), c);
    EXPECT_EQ(pool.allocate(), a);
    Node *d = pool.allocate();                  // a new one from the pool
    EXPECT_TRUE(d != a && d != b && d != c);
    EXPECT_EQ(pool.objectCount(), 4);

    pool.clear();
    EXPECT_EQ(pool.inUseCount(), 0);
    EXPECT_EQ(pool.firstInUse(), nullptr);
}

#if KIV_ASAN
// Sanitizer builds must still see an engine object used after its
// procedure was reset, whether its pool was emptied or rewound.
TEST(PoolAllocatorDeathTest, ObjectUsedAfterItsPoolIsEmptiedIsReported)
{
    for (int rewound = 0; rewound < 2; rewound++) {
        PoolAllocator pool("test.late", 64);
        volatile int *object = static_cast<int *>(pool.allocObject());
        if (rewound)
            pool.rewind();
        else
            pool.clear();
        EXPECT_DEATH(*object = 1, "use-after-free");
    }
}
#endif
