#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "core/StampedCache.h"

namespace {

// Keys that differ in their low bits only share a place: 4 and 12 collide
// in the cache of eight places below.
std::size_t lowBits(uint64_t key) { return (std::size_t)key; }

} // namespace

TEST(StampedCache, KeepsValuesForOneRoundAndOnePlacePerHash)
{
    StampedCache<int, 8, lowBits> cache;
    cache.newRound();
    EXPECT_EQ(cache.find(0), nullptr);   // an empty place holds no key 0
    cache.add(4, 40);
    cache.add(5, 50);
    ASSERT_NE(cache.find(4), nullptr);
    EXPECT_EQ(*cache.find(4), 40);
    cache.add(12, 120);                   // takes key 4's place
    EXPECT_EQ(cache.find(4), nullptr);
    EXPECT_EQ(*cache.find(12), 120);
    cache.newRound();
    EXPECT_EQ(cache.find(12), nullptr);
    EXPECT_EQ(cache.find(5), nullptr);
}
