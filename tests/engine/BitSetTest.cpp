// The sparse sets the statements keep, against dense sets given the same
// changes, and the arena their words come from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/AddressSanitizer.h"
#include "engine/BitSet.h"

namespace {

TEST(SparseBitSet, HoldsWhatADenseSetHoldsThroughChanges)
{
    BitSetArena arena;
    SparseBitSet::Word words[] = {{1, 0x10}, {40, 0x1}};
    SparseBitSet *sparse = SparseBitSet::make(arena, 2000, words, 2);
    ASSERT_NE(sparse, nullptr);
    BitSet dense;
    ASSERT_TRUE(dense.init(2000));
    dense.set(36);
    dense.set(1280);

    // Words before, between and after the listed ones, a reset of an
    // unlisted word, a bit of a listed word, bits out of range, and words
    // enough that the set is looked through in halves rather than in order.
    struct Change {
        int bit;
        bool on;
    } changes[] = {{700, true}, {3, true}, {1999, true}, {64, false}, {37, true},
                   {36, false}, {2000, true}, {-1, true}, {1281, true}, {200, true},
                   {300, true}, {400, true}, {500, true}, {1500, true}, {401, false}};
    for (const Change &c : changes) {
        ASSERT_TRUE(sparse->assign(c.bit, c.on, arena));
        if (c.on)
            dense.set(c.bit);
        else
            dense.reset(c.bit);
        for (int bit = -1; bit <= 2000; bit++)
            ASSERT_EQ(sparse->test(bit), dense.test(bit)) << c.bit << " then " << bit;
    }
    // The listed words stay in rising order, a reset adding none.
    ASSERT_EQ(sparse->count, 10);
    for (int i = 1; i < sparse->count; i++)
        EXPECT_LT(sparse->words[i - 1].index, sparse->words[i].index);
    sparse->clear();
    for (int bit = 0; bit < 2000; bit++)
        ASSERT_FALSE(sparse->test(bit)) << bit;
    dense.release();
}

TEST(BitSet, SetRangeEqualsSettingEachBit)
{
    // Ranges within a word, across words, ending on a word boundary, empty,
    // reaching past the size and starting below zero.
    struct Range {
        int first, end;
    } ranges[] = {{3, 9}, {5, 70}, {32, 64}, {0, 32}, {40, 40}, {50, 45},
                  {90, 500}, {-4, 3}, {99, 100}};
    for (const Range &r : ranges) {
        BitSet a, b;
        ASSERT_TRUE(a.init(100));
        ASSERT_TRUE(b.init(100));
        a.set(1);
        b.set(1);
        a.setRange(r.first, r.end);
        for (int bit = r.first; bit < r.end; bit++)
            b.set(bit);
        EXPECT_TRUE(a.equals(b)) << r.first << ".." << r.end;
        EXPECT_EQ(a.words[3] >> 4, 0u) << "bits past the size stay clear";
        a.release();
        b.release();
    }
}

TEST(BitSet, ShorterOtherChangesOnlyBitsBelowItsSize)
{
    // Sizes within a word, on and just past word boundaries, and empty. The
    // shorter set's last word has stray bits above its size (a word-wise
    // copy from a wider set leaves them): those take no part.
    for (int shortSize : {0, 5, 31, 32, 33, 64, 70}) {
        BitSet other;
        ASSERT_TRUE(other.init(shortSize));
        for (int i = 0; i < other.wordCount; i++)
            other.words[i] = 0xa5c3e1f7u ^ (uint32_t)i;
        for (int op = 0; op < 3; op++) {
            BitSet set;
            ASSERT_TRUE(set.init(100));
            for (int bit = 0; bit < 100; bit += 3)
                set.set(bit);
            bool expected[100];
            for (int bit = 0; bit < 100; bit++) {
                bool mine = set.test(bit), theirs = other.test(bit);
                bool below = bit < shortSize;
                expected[bit] = !below ? mine : op == 0 ? mine || theirs : op == 1 ? mine && !theirs : theirs;
            }
            if (op == 0)
                set.unite(other);
            else if (op == 1)
                set.subtract(other);
            else
                set.copy(other);
            for (int bit = 0; bit < 100; bit++)
                ASSERT_EQ(set.test(bit), expected[bit]) << "op " << op << " size " << shortSize << " bit " << bit;
            set.release();
        }
        other.release();
    }
}

TEST(BitSetArena, RunsLargerThanAChunkAndRewinding)
{
    BitSetArena arena;
    char *small = static_cast<char *>(arena.take(12));
    char *large = static_cast<char *>(arena.take(1 << 20));
    char *after = static_cast<char *>(arena.take(8));
    ASSERT_TRUE(small && large && after);
    std::memset(large, 0xab, 1 << 20);
    std::memset(small, 0, 12);
    std::memset(after, 0, 8);
    EXPECT_EQ(large[0] & 0xff, 0xab);
    EXPECT_EQ(large[(1 << 20) - 1] & 0xff, 0xab);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(after) % 8, 0u);
    // After a rewind the first chunk is handed out again.
    arena.rewind();
    EXPECT_EQ(arena.take(12), small);
}

// The chunk an arena lets go of is the next arena's first: a procedure's
// sets are made in the memory the last one's were.
TEST(BitSetArena, TheNextArenaTakesTheChunksOfOneLetGo)
{
    if (KIV_ASAN)
        GTEST_SKIP() << "under AddressSanitizer no chunks are kept";
    void *first;
    {
        BitSetArena arena;
        first = arena.take(16);
        ASSERT_NE(first, nullptr);
    }
    BitSetArena next;
    EXPECT_EQ(next.take(16), first);
}

} // namespace
