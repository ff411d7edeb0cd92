// Memory without the zero fill of the global operator new, for standard
// containers whose elements are always constructed before they are read.
// A growing array is the case in point: the zero fill clears every byte
// of the new array, and the move into it overwrites them at once. Small
// blocks come from the same per-thread cache as the operator's (see
// GlobalNew.cpp), larger ones straight from the C library.
#ifndef KIV_CORE_GLOBALNEW_H
#define KIV_CORE_GLOBALNEW_H

#include <cstddef>
#include <new>
#include <unordered_map>
#include <vector>

// A block of `size` bytes whose contents are undefined; throws
// std::bad_alloc when there is none. It goes back through releaseUncleared
// with the same size.
void *allocateUncleared(std::size_t size);
void releaseUncleared(void *p, std::size_t size) noexcept;

template <class T> struct UnclearedAllocator {
    using value_type = T;
    UnclearedAllocator() = default;
    template <class U> UnclearedAllocator(const UnclearedAllocator<U> &) {}
    T *allocate(std::size_t n)
    {
        if (n > (std::size_t)-1 / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(allocateUncleared(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { releaseUncleared(p, n * sizeof(T)); }
};
template <class T, class U> bool operator==(const UnclearedAllocator<T> &, const UnclearedAllocator<U> &)
{
    return true;
}
template <class T, class U> bool operator!=(const UnclearedAllocator<T> &, const UnclearedAllocator<U> &)
{
    return false;
}

template <class T> using UnclearedVector = std::vector<T, UnclearedAllocator<T>>;
template <class K, class V>
using UnclearedMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, UnclearedAllocator<std::pair<const K, V>>>;

#endif
