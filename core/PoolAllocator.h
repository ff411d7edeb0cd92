// Named pools of equal-sized objects carved from 2048-byte blocks and
// emptied as a whole, and a pool with in-use and free lists on top.
#ifndef KIV_CORE_POOLALLOCATOR_H
#define KIV_CORE_POOLALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/PtrArray.h"

class TStream;

enum { PoolBlockSize = 2048 };

// One block of a pool. The record heads the block's memory; `block`
// follows it.
struct PoolPage {
    PoolPage *next;
    char *block;
    size_t used;   // bytes of the block handed out
    size_t usable; // the block size rounded down to a multiple of the object size
};
// The block keeps the heap's alignment for the objects placed in it.
static_assert(sizeof(PoolPage) % 16 == 0, "a pool page's record keeps its block aligned");

// A position in a walk over every object of a pool, in allocation order.
struct PoolCursor {
    PoolPage *page = nullptr;
    uint16_t offset = 0;
};

class PoolAllocator {
public:
    // Blocks are blockSize bytes, or one object when that is larger; a walk
    // reaches at most 65535 bytes into a block.
    PoolAllocator(const char *name, unsigned objectSize, unsigned blockSize = PoolBlockSize);
    virtual ~PoolAllocator();
    PoolAllocator(const PoolAllocator &) = delete;
    PoolAllocator &operator=(const PoolAllocator &) = delete;

    // A fresh object; objects never cross blocks. Memory from new blocks
    // comes zero-filled, unless the pool was told its objects need none.
    void *allocObject()
    {
        // Inline: the analysis takes millions of objects from its pools.
        PoolPage *page = m_lastPage;
        if (!page || page->used + m_objectSize > page->usable)
            return allocInNewPage();
        void *object = page->block + page->used;
        page->used += m_objectSize;
        m_objectCount++;
        return object;
    }
    // `count` fresh objects of `size` bytes side by side, the places
    // `count` creations in the pool would give, or null when they must be
    // made one by one: the last block has no room for them all, or the
    // objects are larger than the pool's and come from the heap. Null takes
    // nothing. Whoever makes several objects at once checks the room once
    // instead of once per object.
    char *allocRun(size_t size, int count)
    {
        PoolPage *page = m_lastPage;
        size_t bytes = (size_t)count * m_objectSize;
        if (!page || count <= 0 || size > m_objectSize || page->used + bytes > page->usable)
            return nullptr;
        char *objects = page->block + page->used;
        page->used += bytes;
        m_objectCount += count;
        return objects;
    }
    // Frees every block. The objects in them are not destroyed.
    void clear();
    // Empties the pool like clear() but keeps the blocks for the objects
    // allocated next: a pool refilled over and over allocates nothing new.
    // Under AddressSanitizer it is clear(), so that a late use is reported.
    void rewind();

    // The pool's objects set every field when made (a constructor or an
    // init that writes them all): its new blocks may hold anything, which
    // spares clearing the blocks of every procedure's objects anew.
    void skipZeroFill() { m_zeroFill = false; }

    int bytesUsed() const;
    int pageCount() const;
    // The bytes of the blocks the pool holds, handed out or kept by rewind().
    size_t bytesHeld() const;
    const char *name() const { return m_name; }
    unsigned objectSize() const { return m_objectSize; }
    int objectCount() const { return m_objectCount; }

    void *firstObject(PoolCursor &cursor);
    void *nextObject(PoolCursor &cursor);
    // The position past the last object handed out: nextObject from it
    // gives the objects allocated after this call, in order.
    PoolCursor endCursor() const
    {
        PoolCursor cursor;
        cursor.page = m_lastPage;
        cursor.offset = m_lastPage ? (uint16_t)m_lastPage->used : 0;
        return cursor;
    }

private:
    void *allocInNewPage();
    size_t pageBlockSize() const { return m_objectSize > m_blockSize ? m_objectSize : m_blockSize; }

    PoolPage *m_firstPage = nullptr;
    PoolPage *m_lastPage = nullptr;
    PoolPage *m_sparePages = nullptr;   // kept by rewind(), empty
    unsigned m_objectSize;
    unsigned m_blockSize;
    int m_objectCount = 0;
    bool m_zeroFill = true;
    const char *m_name;
};

// Every pool from construction to destruction, in construction order.
PtrArray<PoolAllocator> &poolRegistry();

// Appends one line per registered pool to the stream.
void printPoolStatistics(TStream &stream);

// Creation in a pool: new (pool) T(...). Pool objects are never freed one by
// one; the matching deletion only runs when a constructor throws.
void *oversizedPoolObject(size_t size);
inline void *operator new(size_t size, PoolAllocator &pool)
{
    // A record larger than the pool's objects would overrun its neighbours.
    if (size > pool.objectSize())
        return oversizedPoolObject(size);
    return pool.allocObject();
}
inline void operator delete(void *, PoolAllocator &) {}

// A pool of list items (T derives from TListItem<T>) that keeps the items
// handed out on an in-use list and released ones on a free list.
template <class T> class ListAllocator : public PoolAllocator {
public:
    explicit ListAllocator(const char *name) : PoolAllocator(name, sizeof(T)) {}
    ~ListAllocator() override { ListAllocator::clear(); }

    virtual void clear()
    {
        PoolAllocator::clear();
        m_inUseFirst = m_inUseLast = m_freeList = nullptr;
        m_inUseCount = 0;
    }

    // Reuses the most recently released element, else makes a new one.
    // Reused elements keep their old contents.
    virtual T *allocate()
    {
        T *element = m_freeList;
        if (element)
            m_freeList = element->m_next;
        else
            element = new (*this) T;
        element->m_prev = m_inUseLast;
        element->m_next = nullptr;
        if (m_inUseLast)
            m_inUseLast->m_next = element;
        else
            m_inUseFirst = element;
        m_inUseLast = element;
        m_inUseCount++;
        return element;
    }

    virtual void release(T *element)
    {
        if (element->m_prev)
            element->m_prev->m_next = element->m_next;
        else
            m_inUseFirst = element->m_next;
        if (element->m_next)
            element->m_next->m_prev = element->m_prev;
        else
            m_inUseLast = element->m_prev;
        element->m_prev = nullptr;
        element->m_next = m_freeList;
        m_freeList = element;
        m_inUseCount--;
    }

    // Puts the whole in-use list, in order, in front of the free list.
    virtual void releaseAll()
    {
        if (m_inUseFirst) {
            m_inUseLast->m_next = m_freeList;
            m_freeList = m_inUseFirst;
        }
        m_inUseFirst = m_inUseLast = nullptr;
        m_inUseCount = 0;
    }

    T *firstInUse() const { return m_inUseFirst; }
    T *lastInUse() const { return m_inUseLast; }
    int inUseCount() const { return m_inUseCount; }

private:
    T *m_inUseFirst = nullptr;
    T *m_inUseLast = nullptr;
    T *m_freeList = nullptr;
    int m_inUseCount = 0;
};

#endif
