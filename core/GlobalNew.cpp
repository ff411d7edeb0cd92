// The global operator new hands out zero-filled memory. Constructors across
// the system leave fields that must start at zero unset and rely on this, so
// this translation unit is linked into every program and test as an object.
#include <cstdlib>
#include <new>

static void *zeroAlloc(std::size_t size)
{
    void *p = std::calloc(1, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

static void *zeroAllocAligned(std::size_t size, std::align_val_t align)
{
    std::size_t a = static_cast<std::size_t>(align);
    std::size_t rounded = (size + a - 1) / a * a;
    void *p = std::aligned_alloc(a, rounded ? rounded : a);
    if (!p)
        throw std::bad_alloc();
    return __builtin_memset(p, 0, rounded);
}

void *operator new(std::size_t size) { return zeroAlloc(size); }
void *operator new[](std::size_t size) { return zeroAlloc(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::calloc(1, size ? size : 1); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::calloc(1, size ? size : 1); }
void *operator new(std::size_t size, std::align_val_t a) { return zeroAllocAligned(size, a); }
void *operator new[](std::size_t size, std::align_val_t a) { return zeroAllocAligned(size, a); }

void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
