// Objects the analysis is done with, kept with their storage for the next
// object of the kind instead of going back to the heap: each round of the
// per-procedure analysis makes and frees the same records by the thousand.
//
// The bin is a plain aggregate, constant-initialized, without a destructor:
// declared thread_local it is usable at any time, during the exit's
// teardown of static objects as well (after thread-local objects with
// destructors are gone), and what it holds stays reachable from it.
#ifndef KIV_CORE_RECYCLEBIN_H
#define KIV_CORE_RECYCLEBIN_H

#include <cstdlib>

template <class T, int Limit> struct RecycleBin {
    T **items;
    int count;

    // The object given back last, or null when the bin is empty.
    T *take() { return count > 0 ? items[--count] : nullptr; }

    // Keeps the object; false when the bin is full (or its slots could not
    // be allocated), and the caller frees the object itself.
    bool give(T *object)
    {
        if (!items)
            items = static_cast<T **>(std::calloc(Limit, sizeof(T *)));
        if (!items || count >= Limit)
            return false;
        items[count++] = object;
        return true;
    }
};

#endif
