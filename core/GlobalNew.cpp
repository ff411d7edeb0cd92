// The global operator new hands out zero-filled memory. Constructors across
// the system leave fields that must start at zero unset and rely on this, so
// this translation unit is linked into every program and test as an object.
//
// Small objects go through a per-thread cache of freed blocks, one list per
// 16-byte size step. The analysis makes and drops hundreds of thousands of
// small objects per file (blocks, vectors, hash nodes), and the C library's
// calloc takes its slow path for every one of them (zero-filled requests skip
// its own per-thread cache), and its free has to sort them back into bins.
// Every cached block is an ordinary block of the C library, allocated with the
// size of its step, so any of them may still be given to free(): a block
// deleted without its size, or on another thread, simply goes back to the heap
// or to that thread's cache. Under AddressSanitizer the cache is compiled out,
// so that every object is its own allocation and a use after free is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/AddressSanitizer.h"
#include "core/GlobalNew.h"

#if !KIV_ASAN
#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#endif

namespace {

#if defined(__linux__)
// The analysis follows pointers through hundreds of megabytes of small
// objects in no order the processor can foresee, and with the heap's 4 KB
// pages most of those reads miss the address-translation cache: with 2 MB
// pages the C library opens in a sixth less time. Where the kernel gives
// 2 MB pages only to memory marked for them (the common setting), the heap
// is marked each time it has grown; a mark covers only what is mapped when
// it is made, and the heap's growth is a mapping of its own until then.
enum : std::size_t {
    HugePage = 2 * 1024 * 1024,
    // Bytes taken from the C library between two looks at the heap's end.
    HeapCheckBytes = 256 * 1024,
    // The C library maps blocks of this size and larger on their own.
    MappedBlockBytes = 32 * 1024 * 1024,
};

std::atomic<std::uintptr_t> markedFrom, markedTo;

// `block` came from a request small enough to be served from the heap, so
// it lies in the main heap when the calling thread uses that heap. The
// first mark starts at the huge page after it: below it lie the program's
// own data.
void markHeap(const void *block)
{
    std::uintptr_t end = (std::uintptr_t)sbrk(0);
    std::uintptr_t at = (std::uintptr_t)block;
    if (end == (std::uintptr_t)-1 || at >= end)
        return;
    std::uintptr_t from = markedFrom.load(std::memory_order_relaxed);
    if (!from) {
        from = (at + HugePage - 1) & ~(std::uintptr_t)(HugePage - 1);
        markedFrom.store(from, std::memory_order_relaxed);
    }
    if (end <= from || end == markedTo.load(std::memory_order_relaxed))
        return;
    markedTo.store(end, std::memory_order_relaxed);
    madvise((void *)from, end - from, MADV_HUGEPAGE);
}

// The heap grows in large steps, each marked before much of it is touched:
// memory touched before its mark keeps its small pages. The blocks the
// analysis's arrays take (up to tens of megabytes) come from the heap too,
// not from mappings of their own made and dropped each time, as the C
// library's own adjustment of that bound would also have them; and the
// heap gives back only a free top larger than a step or two.
struct HeapSetup {
    HeapSetup()
    {
        mallopt(M_TOP_PAD, 16 * 1024 * 1024);
        mallopt(M_MMAP_THRESHOLD, MappedBlockBytes);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    }
};

HeapSetup heapSetup;

// A block at or above the C library's mapping bound is a mapping of its
// own, outside the heap, and it is marked whole before any of it is
// written: the caches that take such blocks at their bounds write tens of
// megabytes of them, which with 4 KB pages cost as many faults as the
// rest of the heap.
void markMappedBlock(const void *block, std::size_t size)
{
    std::uintptr_t from = ((std::uintptr_t)block + HugePage - 1) & ~(std::uintptr_t)(HugePage - 1);
    std::uintptr_t to = ((std::uintptr_t)block + size) & ~(std::uintptr_t)(HugePage - 1);
    if (from < to)
        madvise((void *)from, to - from, MADV_HUGEPAGE);
}

// Counts the bytes taken from the C library and looks at the heap after
// every HeapCheckBytes of them.
inline void noteHeapUse(const void *block, std::size_t size)
{
    if (size >= MappedBlockBytes && block) {
        markMappedBlock(block, size);
        return;
    }
    thread_local std::size_t sinceCheck;
    sinceCheck += size;
    if (sinceCheck < HeapCheckBytes || !block)
        return;
    sinceCheck = 0;
    markHeap(block);
}
#else
inline void noteHeapUse(const void *, std::size_t) {}
#endif

// The C library's blocks, noted for the heap's marking.
inline void *heapCalloc(std::size_t size)
{
    void *p = std::calloc(1, size);
    noteHeapUse(p, size);
    return p;
}

inline void *heapMalloc(std::size_t size)
{
    void *p = std::malloc(size);
    noteHeapUse(p, size);
    return p;
}

// Blocks up to 512 bytes are cached: the analysis makes and drops a
// procedure's basic blocks (some 340 bytes each) again at every convention
// inference, hundreds of thousands per large file, and a cache of 256 KB per
// step overflowed at each procedure's reset, sending the blocks back through
// the heap's slow paths.
enum {
    SizeStep = 16,
    SizeClasses = 32,
    CachedBytesPerClass = 1024 * 1024,
};

struct FreeBlock {
    FreeBlock *next;
};

// Trivially destructible, so that it can be used from any constructor or
// destructor of the thread, including those that run after the flusher below.
struct SizeCache {
    FreeBlock *lists[SizeClasses + 1];
    unsigned counts[SizeClasses + 1];
    bool flusherArmed;
    bool closed;   // the thread is ending: deletes go straight to free()
};

thread_local SizeCache cache;

void flushCache()
{
    for (int c = 1; c <= SizeClasses; c++) {
        FreeBlock *block = cache.lists[c];
        while (block) {
            FreeBlock *following = block->next;
            std::free(block);
            block = following;
        }
        cache.lists[c] = nullptr;
        cache.counts[c] = 0;
    }
}

// Gives a thread's cached blocks back to the heap when the thread ends.
struct CacheFlusher {
    ~CacheFlusher()
    {
        cache.closed = true;
        flushCache();
    }
};

thread_local CacheFlusher flusher;

inline int sizeClass(std::size_t size) { return size ? (int)((size + SizeStep - 1) / SizeStep) : 1; }

inline unsigned classLimit(int c) { return CachedBytesPerClass / (c * SizeStep); }

void *cachedAlloc(std::size_t size)
{
    if (size > SizeClasses * SizeStep)
        return heapCalloc(size);
    int c = sizeClass(size);
    FreeBlock *block = cache.lists[c];
    if (!block)
        return heapCalloc((std::size_t)c * SizeStep);
    cache.lists[c] = block->next;
    cache.counts[c]--;
    return std::memset(block, 0, (std::size_t)c * SizeStep);
}

// The same without the zero fill, for blocks their owner writes before it
// reads them.
void *cachedAllocUncleared(std::size_t size)
{
    if (size > SizeClasses * SizeStep)
        return heapMalloc(size ? size : 1);
    int c = sizeClass(size);
    FreeBlock *block = cache.lists[c];
    if (!block)
        return heapMalloc((std::size_t)c * SizeStep);
    cache.lists[c] = block->next;
    cache.counts[c]--;
    return block;
}

void cachedFree(void *p, std::size_t size)
{
    if (!p)
        return;
    if (size > SizeClasses * SizeStep || cache.closed) {
        std::free(p);
        return;
    }
    int c = sizeClass(size);
    if (cache.counts[c] >= classLimit(c)) {
        std::free(p);
        return;
    }
    if (!cache.flusherArmed) {
        // Naming the flusher registers its destructor for this thread.
        cache.flusherArmed = true;
        (void)&flusher;
    }
    FreeBlock *block = static_cast<FreeBlock *>(p);
    block->next = cache.lists[c];
    cache.lists[c] = block;
    cache.counts[c]++;
}

} // namespace
#else
static void *cachedAlloc(std::size_t size) { return std::calloc(1, size ? size : 1); }
static void *cachedAllocUncleared(std::size_t size) { return std::malloc(size ? size : 1); }
static void cachedFree(void *p, std::size_t) { std::free(p); }
#endif

static void *zeroAlloc(std::size_t size)
{
    void *p = cachedAlloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

static void *zeroAllocAligned(std::size_t size, std::align_val_t align)
{
    std::size_t a = static_cast<std::size_t>(align);
    // Rounding a size this close to the top of the range would wrap to a
    // small block handed out as if the request had been met.
    if (size > SIZE_MAX - (a - 1))
        throw std::bad_alloc();
    std::size_t rounded = (size + a - 1) / a * a;
    void *p = std::aligned_alloc(a, rounded ? rounded : a);
    if (!p)
        throw std::bad_alloc();
    return __builtin_memset(p, 0, rounded);
}

void *allocateUncleared(std::size_t size)
{
    void *p = cachedAllocUncleared(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void releaseUncleared(void *p, std::size_t size) noexcept { cachedFree(p, size); }

void *operator new(std::size_t size) { return zeroAlloc(size); }
void *operator new[](std::size_t size) { return zeroAlloc(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return cachedAlloc(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return cachedAlloc(size); }
void *operator new(std::size_t size, std::align_val_t a) { return zeroAllocAligned(size, a); }
void *operator new[](std::size_t size, std::align_val_t a) { return zeroAllocAligned(size, a); }

// A delete without its size cannot tell the block's step: the block goes
// back to the heap, which is always right for it.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t size) noexcept { cachedFree(p, size); }
void operator delete[](void *p, std::size_t size) noexcept { cachedFree(p, size); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
