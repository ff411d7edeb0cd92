#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "core/AddressSanitizer.h"
#include "core/GlobalNew.h"

static bool allZero(const unsigned char *p, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (p[i])
            return false;
    return true;
}

TEST(GlobalNew, ObjectsAndArraysStartZeroed)
{
    for (int round = 0; round < 4; round++) {
        char *buf = new char[4096];
        bool zero = true;
        for (int i = 0; i < 4096; i++)
            zero = zero && buf[i] == 0;
        EXPECT_TRUE(zero);
        std::memset(buf, 0x5a, 4096);   // dirty it so the next round reuses dirty memory
        delete[] buf;
    }
    struct Plain { int a; void *p; double d; };
    Plain *p = new Plain;
    EXPECT_EQ(p->a, 0);
    EXPECT_EQ(p->p, nullptr);
    EXPECT_EQ(p->d, 0.0);
    delete p;
}

// Small blocks are recycled after a sized delete: the block handed out next
// must be zero-filled over its whole size, however dirty it was left, and a
// block one size step up or down must never be mistaken for it.
TEST(GlobalNew, RecycledBlocksOfEverySizeComeBackZeroed)
{
    const size_t sizes[] = {0, 1, 8, 15, 16, 17, 31, 32, 100, 240, 255, 256, 257, 300, 1000};
    for (size_t size : sizes) {
        std::vector<unsigned char *> blocks;
        for (int i = 0; i < 50; i++) {
            auto *p = static_cast<unsigned char *>(::operator new(size));
            ASSERT_TRUE(allZero(p, size)) << "size " << size;
            blocks.push_back(p);
        }
        for (unsigned char *p : blocks) {
            std::memset(p, 0xa5, size);
            ::operator delete(p, size);
        }
        for (int i = 0; i < 50; i++) {
            auto *p = static_cast<unsigned char *>(::operator new(size));
            ASSERT_TRUE(allZero(p, size)) << "size " << size;
            std::memset(p, 0xa5, size);   // writes over the whole size must stay inside the block
            ::operator delete(p, size);
        }
    }
    // The nothrow and array forms draw from the same blocks.
    auto *array = static_cast<unsigned char *>(::operator new[](48, std::nothrow));
    ASSERT_TRUE(array && allZero(array, 48));
    ::operator delete[](array, 48);
}

// Blocks may be made on one thread and deleted on another (the workbench and
// the socket server work on more than one), and a thread that ends gives the
// blocks it kept back to the heap instead of leaking them.
TEST(GlobalNew, BlocksCrossThreadsAndEndingThreadsGiveThemBack)
{
    struct Blob { char bytes[32]; };
    const int count = 20000;
    std::vector<Blob *> made;
    for (int i = 0; i < count; i++)
        made.push_back(new Blob());
    size_t inUseBefore = mallinfo2().uordblks;
    std::thread worker([&] {
        for (Blob *p : made)
            delete p;
        for (int round = 0; round < 3; round++) {
            std::vector<std::vector<int> *> own;
            for (int i = 0; i < count; i++)
                own.push_back(new std::vector<int>(3, i));
            for (auto *v : own)
                delete v;
        }
    });
    worker.join();
    if (KIV_ASAN)
        return;   // the sanitizer's heap is not the one mallinfo2 reports
    size_t inUseAfter = mallinfo2().uordblks;
    // The main thread's heap counts the blocks made here: all of them are free again.
    EXPECT_LE(inUseAfter + count * sizeof(Blob), inUseBefore);
}

#if KIV_ASAN
TEST(GlobalNewDeathTest, SmallObjectUsedAfterDeleteIsReported)
{
    struct Small { int value; };
    Small *object = new Small();
    delete object;
    EXPECT_DEATH(static_cast<volatile Small *>(object)->value = 1, "use-after-free");
}
#endif

// Over-aligned requests: aligned and zeroed, and a size that cannot be
// rounded up to the alignment fails instead of giving a small block.
TEST(GlobalNew, AlignedBlocksAreAlignedZeroedAndNeverTooSmall)
{
    for (size_t size : {1, 63, 64, 65, 1000}) {
        auto *p = static_cast<unsigned char *>(::operator new(size, std::align_val_t(64)));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 64) << size;
        EXPECT_TRUE(allZero(p, size)) << size;
        ::operator delete(p, std::align_val_t(64));
    }
    EXPECT_THROW(::operator new(SIZE_MAX - 5, std::align_val_t(64)), std::bad_alloc);
    EXPECT_THROW(::operator new[](SIZE_MAX - 5, std::align_val_t(64)), std::bad_alloc);
}

// Uncleared blocks come from the same per-thread cache: one dirtied and
// given back must still reach the zero-filling operator zeroed, and writes
// over the whole requested size must stay inside the block.
TEST(GlobalNew, UnclearedBlocksLeaveTheZeroedOnesZeroed)
{
    for (size_t size : {1, 16, 17, 100, 512, 513, 5000}) {
        std::vector<unsigned char *> blocks;
        for (int i = 0; i < 20; i++) {
            auto *p = static_cast<unsigned char *>(allocateUncleared(size));
            std::memset(p, 0xa5, size);
            blocks.push_back(p);
        }
        for (unsigned char *p : blocks)
            releaseUncleared(p, size);
        for (int i = 0; i < 20; i++) {
            auto *p = static_cast<unsigned char *>(::operator new(size));
            ASSERT_TRUE(allZero(p, size)) << "size " << size;
            ::operator delete(p, size);
        }
    }
    UnclearedVector<int> grown;
    for (int i = 0; i < 10000; i++)
        grown.push_back(i);
    long sum = 0;
    for (int value : grown)
        sum += value;
    EXPECT_EQ(sum, 10000L * 9999 / 2);
}

// The kernel's flags of the mapping that holds `p`, from /proc/self/smaps.
static std::string mappingFlags(const void *p)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    uintptr_t at = (uintptr_t)p;
    while (std::getline(smaps, line)) {
        unsigned long from, to;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && line.compare(0, 8, "VmFlags:") != 0)
            inside = at >= from && at < to;
        else if (inside && line.compare(0, 8, "VmFlags:") == 0)
            return line;
    }
    return "";
}

// Where the kernel can give huge pages, the heap is marked for them as it
// grows: a block taken after tens of megabytes of others lies in a mapping
// flagged "hg".
TEST(GlobalNew, GrownHeapIsMarkedForHugePages)
{
#if KIV_ASAN || !defined(__linux__)
    GTEST_SKIP() << "the heap is marked on Linux only, and not under AddressSanitizer";
#endif
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    std::vector<char *> blocks;
    for (int i = 0; i < 200000; i++)
        blocks.push_back(new char[256]);
    std::string flags = mappingFlags(blocks.back());
    for (char *block : blocks)
        delete[] block;
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
