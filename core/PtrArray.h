// Small container templates: growable pointer arrays, an array of addresses,
// an iterator over pointer arrays and an intrusive doubly linked list.
//
// The arrays start with 8 null slots and double their storage each
// time it is full, so that n appends cost time linear in n. The small start
// matters: an analysed block keeps ten arrays, most of them holding a few
// elements, and a larger first step made every block cost kilobytes. Misuse and
// allocation failure are reported to reportError, which does nothing, and the
// caller goes on: every operation stays inside its storage.
// AddressArray, an array of Address values, is in core/AddrTable.h.
#ifndef KIV_CORE_PTRARRAY_H
#define KIV_CORE_PTRARRAY_H

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The containers' error hook ("out of bounds access", "out of memory").
void reportError(const char *text);

// Tests observe the reports through this hook; it is null in the programs.
typedef void (*ReportErrorHook)(const char *text);
extern ReportErrorHook reportErrorHook;

// Memory without a zero fill, from core/GlobalNew.cpp (declared in
// core/GlobalNew.h, which brings in the standard containers).
void *allocateUncleared(std::size_t size);
void releaseUncleared(void *p, std::size_t size) noexcept;

enum { ArrayGrowth = 8 };

// The capacity after the next growth: 8 slots first, then twice the
// present ones; 0 when that would pass the range of an int.
inline int nextArrayCapacity(int capacity)
{
    if (capacity < ArrayGrowth)
        return ArrayGrowth;
    return capacity <= INT_MAX / 2 ? capacity * 2 : 0;
}

// A growable array of element pointers. It owns its storage, not the elements.
template <class T> class PtrArray {
public:
    constexpr PtrArray() : m_items(nullptr), m_count(0), m_capacity(0) {}
    ~PtrArray() { release(); }
    PtrArray(const PtrArray &) = delete;
    PtrArray &operator=(const PtrArray &) = delete;

    void release()
    {
        // Most of the analysis' arrays are dropped empty, never given storage.
        if (m_items)
            freeSlots(m_items, m_capacity);
        m_items = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    int count() const { return m_count; }
    int capacity() const { return m_capacity; }
    // The element storage (count used slots), for callers that sort or search it.
    T **data() const { return m_items; }

    // An index outside the array is reported and answers null.
    T *at(int index) const
    {
        if (index < 0 || index >= m_count) {
            reportError("out of bounds access");
            return nullptr;
        }
        return m_items[index];
    }

    void append(T *element)
    {
        if (m_count >= m_capacity && !grow())
            return;
        m_items[m_count++] = element;
    }

    // Forgets the elements but keeps the storage.
    void clear() { m_count = 0; }

    // Makes the array hold `count` null elements. Tables indexed by register
    // or temporary number are sized this way once per procedure: the storage
    // grows at most once, straight to the size needed, instead of doubling
    // its way up from 8 slots through a chain of freed blocks.
    void fillNull(int count)
    {
        if (count < 0)
            count = 0;
        if (count > m_capacity && !growTo(count))
            count = m_capacity;
        if (count)
            std::memset(m_items, 0, count * sizeof(T *));
        m_count = count;
    }

    // Room for `count` elements in all, the elements kept: appends up to
    // that many allocate nothing more.
    void reserve(int count)
    {
        if (count > m_capacity)
            growTo(count);
    }

    // Makes the array a copy of the `count` elements at `from`.
    void assign(T *const *from, int count)
    {
        m_count = 0;
        if (count < 0)
            count = 0;
        if (count > m_capacity && storeFresh(from, count)) {
            m_count = count;
            return;
        }
        if (count > m_capacity)
            count = m_capacity;
        if (count)
            std::memcpy(m_items, from, count * sizeof(T *));
        m_count = count;
    }

    // The comparison receives pointers to two slots, i.e. two T** values.
    void sort(int (*compare)(const void *, const void *))
    {
        if (m_count > 1)
            std::qsort(m_items, m_count, sizeof(T *), compare);
    }

    void erase(int index)
    {
        if (index < 0 || index >= m_count)
            return;
        std::memmove(m_items + index, m_items + index + 1, (m_count - index - 1) * sizeof(T *));
        m_count--;
    }

    // The position of the last slot holding the pointer, or -1.
    int indexOf(const T *element) const
    {
        for (int i = m_count - 1; i >= 0; i--)
            if (m_items[i] == element)
                return i;
        return -1;
    }

protected:
    // Slot storage comes from the cache of the global operator new, which
    // keeps the small blocks that the many short arrays of the analysis make
    // and drop; the release names the size, as that cache needs. The
    // storage is not zero-filled: growth clears only the slots past the
    // elements it copies, where a zero-filling allocation cleared every new
    // block in full as the large arrays of a large procedure double their
    // way up.
    // Subclasses that grow the storage their own way use moveToCapacity.
    static T **allocSlots(int capacity)
    {
        try {
            return static_cast<T **>(allocateUncleared((size_t)capacity * sizeof(T *)));
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    static void freeSlots(T **slots, int capacity)
    {
        releaseUncleared(slots, (size_t)capacity * sizeof(T *));
    }

    // Makes room for more elements. On failure the array stays as it was.
    bool grow() { return growTo(m_capacity + 1); }

    // Grows to hold at least `wanted` elements: the usual doubling, or
    // `wanted` itself when that is more.
    bool growTo(int wanted)
    {
        int newCapacity = nextArrayCapacity(m_capacity);
        if (newCapacity && newCapacity < wanted)
            newCapacity = wanted;
        return moveToCapacity(newCapacity);
    }

    // New storage holding the `count` elements at `from` (the old ones
    // dropped), grown as growTo would: only the slots past them are
    // cleared, as the copy fills the rest. On failure the array stays as
    // it was.
    bool storeFresh(T *const *from, int count)
    {
        int capacity = nextArrayCapacity(m_capacity);
        if (capacity && capacity < count)
            capacity = count;
        T **fresh = capacity ? allocSlots(capacity) : nullptr;
        if (!fresh) {
            reportError("out of memory");
            return false;
        }
        std::memcpy(fresh, from, count * sizeof(T *));
        std::memset(fresh + count, 0, (size_t)(capacity - count) * sizeof(T *));
        freeSlots(m_items, m_capacity);
        m_items = fresh;
        m_capacity = capacity;
        return true;
    }

    // Moves the elements to new storage of `capacity` slots. The slots past
    // them are null until filled; the copied ones are not cleared first.
    bool moveToCapacity(int capacity)
    {
        T **fresh = capacity ? allocSlots(capacity) : nullptr;
        if (!fresh) {
            reportError("out of memory");
            return false;
        }
        if (m_count)
            std::memcpy(fresh, m_items, m_count * sizeof(T *));
        std::memset(fresh + m_count, 0, (size_t)(capacity - m_count) * sizeof(T *));
        freeSlots(m_items, m_capacity);
        m_items = fresh;
        m_capacity = capacity;
        return true;
    }

    T **m_items;
    int m_count;
    int m_capacity;
};

// A pointer array that owns its elements and deletes them through their
// virtual destructors.
template <class T> class OwnedPtrArray : public PtrArray<T> {
public:
    ~OwnedPtrArray() { deleteAll(); }

    // Deletes every element from the last to the first, then frees the storage.
    void deleteAll()
    {
        for (int i = this->m_count - 1; i >= 0; i--)
            delete this->m_items[i];
        this->release();
    }
    void clear() { deleteAll(); }
};

class String;
typedef PtrArray<String> StringList;

// A cursor over a pointer array. A null element ends a walk, so arrays that
// are walked hold no null elements.
template <class T> class ArrayIterator {
public:
    explicit ArrayIterator(const PtrArray<T> &array) : m_array(&array), m_index(0) {}
    explicit ArrayIterator(const PtrArray<T> *array) : m_array(array), m_index(0) {}

    T *first()
    {
        m_index = 0;
        return m_array->count() > 0 ? m_array->data()[0] : nullptr;
    }

    T *next()
    {
        if (m_index + 1 >= m_array->count())
            return nullptr;
        return m_array->data()[++m_index];
    }

private:
    const PtrArray<T> *m_array;
    int m_index;
};

template <class T> class TList;
template <class T> class ListAllocator;

// The base of every item of an intrusive list: the item carries its own links.
template <class T> class TListItem {
public:
    virtual ~TListItem() {}
    T *next() const { return m_next; }
    T *prev() const { return m_prev; }

protected:
    friend class TList<T>;
    friend class ListAllocator<T>;
    T *m_next = nullptr;
    T *m_prev = nullptr;
};

// An intrusive doubly linked list. It owns its items only through
// removeAndDestroy and destroyAll.
template <class T> class TList {
public:
    T *first() const { return m_first; }
    T *last() const { return m_last; }
    int count() const { return m_count; }

    // Appending the item that already is last does nothing and answers null;
    // a null item makes the list create a default item first.
    T *append(T *item)
    {
        if (!item)
            item = new T;
        else if (item == m_last)
            return nullptr;
        item->m_prev = m_last;
        item->m_next = nullptr;
        if (m_last)
            m_last->m_next = item;
        else
            m_first = item;
        m_last = item;
        m_count++;
        return item;
    }

    T *insertBefore(T *item, T *before)
    {
        if (!before)
            return append(item);
        item->m_next = before;
        item->m_prev = before->m_prev;
        if (before->m_prev)
            before->m_prev->m_next = item;
        else
            m_first = item;
        before->m_prev = item;
        m_count++;
        return item;
    }

    void unlink(T *item)
    {
        if (item->m_prev)
            item->m_prev->m_next = item->m_next;
        else
            m_first = item->m_next;
        if (item->m_next)
            item->m_next->m_prev = item->m_prev;
        else
            m_last = item->m_prev;
        item->m_next = nullptr;
        item->m_prev = nullptr;
        m_count--;
    }

    // Unlinks and deletes the item; answers the item that followed it.
    T *removeAndDestroy(T *item)
    {
        T *following = item->m_next;
        unlink(item);
        delete item;
        return following;
    }

    void destroyAll()
    {
        while (m_last)
            removeAndDestroy(m_last);
    }

    // Empties the list without touching its items, for an owner that
    // destroys them by other means.
    void forget()
    {
        m_first = m_last = nullptr;
        m_count = 0;
    }

private:
    T *m_first = nullptr;
    T *m_last = nullptr;
    int m_count = 0;
};

#endif
