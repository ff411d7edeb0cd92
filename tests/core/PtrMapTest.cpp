#include <gtest/gtest.h>

#include <vector>

#include "core/PtrMap.h"

// Many keys force several growths; every entry must survive each rehash
// with its first value, and the second insert of a key must change nothing.
TEST(PtrMap, FindsEveryEntryAcrossGrowth)
{
    std::vector<long> objects(5000);
    PtrMap<int> map;
    EXPECT_EQ(map.find(&objects[0]), nullptr);   // no storage yet
    for (int i = 0; i < (int)objects.size(); i++)
        ASSERT_TRUE(map.insert(&objects[i], i));
    EXPECT_FALSE(map.insert(&objects[7], 99));
    EXPECT_EQ(map.count(), 5000);
    for (int i = 0; i < (int)objects.size(); i++) {
        const int *value = map.find(&objects[i]);
        ASSERT_NE(value, nullptr) << i;
        ASSERT_EQ(*value, i);
    }
    long outside;
    EXPECT_FALSE(map.contains(&outside));
    EXPECT_FALSE(map.insert(nullptr, 1));   // a null key is never filed
    EXPECT_FALSE(map.contains(nullptr));
}

// A cleared map answers nothing of its old entries, though their slots are
// still in its storage, and takes the same keys again with new values.
TEST(PtrMap, ClearForgetsEntriesAndRefills)
{
    long objects[40];
    PtrMap<long *> map;
    for (int round = 0; round < 3; round++) {
        map.clear();
        EXPECT_EQ(map.count(), 0);
        for (long &o : objects)
            ASSERT_FALSE(map.contains(&o)) << round;
        for (int i = 0; i <= round * 15; i++)
            ASSERT_TRUE(map.insert(&objects[i], &objects[39 - i]));
        for (int i = 0; i < 40; i++) {
            long **value = map.find(&objects[i]);
            if (i <= round * 15)
                ASSERT_TRUE(value && *value == &objects[39 - i]) << round << " " << i;
            else
                ASSERT_EQ(value, nullptr) << round << " " << i;
        }
    }
}

// Room made ahead, on an empty map and on one holding entries (of an older
// generation too), keeps every live entry and takes the reserved count
// without losing any; a cleared entry stays forgotten after the move.
TEST(PtrMap, ReserveKeepsEntries)
{
    std::vector<long> objects(3000);
    PtrMap<int> map;
    ASSERT_TRUE(map.reserve(0));
    ASSERT_TRUE(map.insert(&objects[0], -1));
    map.clear();
    for (int i = 1; i < 100; i++)
        ASSERT_TRUE(map.insert(&objects[i], i));
    ASSERT_TRUE(map.reserve(3000));
    ASSERT_TRUE(map.reserve(10));   // smaller than the room there is: nothing moves
    EXPECT_EQ(map.count(), 99);
    EXPECT_FALSE(map.contains(&objects[0]));
    for (int i = 100; i < 3000; i++)
        ASSERT_TRUE(map.insert(&objects[i], i));
    for (int i = 1; i < 3000; i++) {
        const int *value = map.find(&objects[i]);
        ASSERT_TRUE(value && *value == i) << i;
    }
}
