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
namespace {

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
        return std::calloc(1, size);
    int c = sizeClass(size);
    FreeBlock *block = cache.lists[c];
    if (!block)
        return std::calloc(1, (std::size_t)c * SizeStep);
    cache.lists[c] = block->next;
    cache.counts[c]--;
    return std::memset(block, 0, (std::size_t)c * SizeStep);
}

// The same without the zero fill, for blocks their owner writes before it
// reads them.
void *cachedAllocUncleared(std::size_t size)
{
    if (size > SizeClasses * SizeStep)
        return std::malloc(size ? size : 1);
    int c = sizeClass(size);
    FreeBlock *block = cache.lists[c];
    if (!block)
        return std::malloc((std::size_t)c * SizeStep);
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
