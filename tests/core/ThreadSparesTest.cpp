#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ThreadSpares.h"

namespace {

struct Item {
    int number;
};

std::vector<int> &disposed()
{
    static std::vector<int> numbers;
    return numbers;
}

void dispose(Item *item) { disposed().push_back(item->number); }

// Three kept at most: the fourth is disposed of at once.
typedef ThreadSpares<Item, 3, dispose> Spares;

// A thread takes back the objects it kept, last first, keeps no more than
// the bound, and disposes of what it still keeps when it ends; objects
// kept after that go straight to disposal.
TEST(ThreadSparesTest, KeepsUpToTheBoundAndDisposesAtThreadEnd)
{
    static Item items[6] = {{0}, {1}, {2}, {3}, {4}, {5}};
    disposed().clear();
    std::vector<Item *> taken;
    std::thread worker([&] {
        EXPECT_EQ(Spares::take(), nullptr);
        for (int i = 0; i < 4; i++)
            Spares::keep(&items[i]);
        EXPECT_EQ(disposed(), std::vector<int>{3});
        taken.push_back(Spares::take());
        taken.push_back(Spares::take());
        Spares::keep(&items[4]);
        Spares::keep(&items[5]);
    });
    worker.join();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], &items[2]);
    EXPECT_EQ(taken[1], &items[1]);
    EXPECT_EQ(disposed(), (std::vector<int>{3, 0, 4, 5}));
    // Another thread starts with a store of its own, empty.
    std::thread other([] { EXPECT_EQ(Spares::take(), nullptr); });
    other.join();
}

} // namespace
