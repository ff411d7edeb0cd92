#include "core/PoolAllocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/AddressSanitizer.h"
#include "core/GlobalNew.h"
#include "core/TStream.h"

// A function-local static: pools that are themselves static objects register
// during static construction, whatever the order of the translation units,
// and the registry outlives every pool that registered in it.
PtrArray<PoolAllocator> &poolRegistry()
{
    static PtrArray<PoolAllocator> registry;
    return registry;
}

// Pages of the standard block size that emptied pools gave back, each with
// its block, for the next pool to take. The analysis fills and empties the
// same pools once per procedure, and the heap's bookkeeping for blocks of
// this size (too large for its fast per-size lists) and for the page
// records cost more than the work on their objects. A block taken again is
// zero-filled as a new one is, for a pool that wants it so; what passes the
// limit goes back to the heap.
// The limit holds the pages of a procedure of many thousands of
// instructions (each takes about a kilobyte of objects), as a math library
// has: with room for fewer, every inference of such a procedure gave the
// rest back and took them anew from the heap, zero-filled by its slow path.
//
// Under AddressSanitizer nothing is kept: every emptied block goes back to
// the heap at once, so that an object used after its pool was emptied is
// reported as a use after free.
enum { CachedPageLimit = KIV_ASAN ? 0 : 1 << 15 };
static thread_local PoolPage *cachedPages;
static thread_local int cachedPageCount;

// A page with a block of the size, zero-filled when asked; the caller sets
// what it holds. The page's record heads its block, one allocation for the
// two: a pool of large objects takes a page per few objects.
static PoolPage *takePage(size_t size, bool zeroFill)
{
    PoolPage *page = size == PoolBlockSize ? cachedPages : nullptr;
    if (!page) {
        page = new (allocateUncleared(sizeof(PoolPage) + size)) PoolPage();
        page->block = reinterpret_cast<char *>(page + 1);
    } else {
        cachedPages = page->next;
        cachedPageCount--;
        page->next = nullptr;
        page->used = 0;
    }
    if (zeroFill)
        std::memset(page->block, 0, size);
    return page;
}

static void givePage(PoolPage *page, size_t size)
{
    if (size != PoolBlockSize || cachedPageCount >= CachedPageLimit) {
        releaseUncleared(page, sizeof(PoolPage) + size);
        return;
    }
    page->next = cachedPages;
    cachedPages = page;
    cachedPageCount++;
}

PoolAllocator::PoolAllocator(const char *name, unsigned objectSize, unsigned blockSize)
    // An object size of 0 would make every block hold no objects.
    : m_objectSize(objectSize ? objectSize : 1),
      m_blockSize(blockSize > 65535 ? 65535 : blockSize),
      m_name(name)
{
    poolRegistry().append(this);
}

PoolAllocator::~PoolAllocator()
{
    PtrArray<PoolAllocator> &registry = poolRegistry();
    registry.erase(registry.indexOf(this));
    clear();
}

void *PoolAllocator::allocInNewPage()
{
    // Objects are at most a block in size; a larger one gets a block of its
    // own size rather than running past the end.
    PoolPage *page = m_sparePages;
    if (page) {
        m_sparePages = page->next;
        page->next = nullptr;
        page->used = 0;
    } else {
        page = takePage(pageBlockSize(), m_zeroFill);
        page->usable = pageBlockSize() / m_objectSize * m_objectSize;
    }
    if (m_lastPage)
        m_lastPage->next = page;
    else
        m_firstPage = page;
    m_lastPage = page;
    page->used = m_objectSize;
    m_objectCount++;
    return page->block;
}

static void freePages(PoolPage *page, size_t blockSize)
{
    while (page) {
        PoolPage *following = page->next;
        givePage(page, blockSize);
        page = following;
    }
}

void PoolAllocator::clear()
{
    freePages(m_firstPage, pageBlockSize());
    freePages(m_sparePages, pageBlockSize());
    m_firstPage = m_lastPage = m_sparePages = nullptr;
    m_objectCount = 0;
}

void PoolAllocator::rewind()
{
    if (KIV_ASAN) {
        clear();
        return;
    }
    if (m_lastPage) {
        m_lastPage->next = m_sparePages;
        m_sparePages = m_firstPage;
    }
    m_firstPage = m_lastPage = nullptr;
    m_objectCount = 0;
}

int PoolAllocator::bytesUsed() const
{
    size_t sum = 0;
    for (PoolPage *page = m_firstPage; page; page = page->next)
        sum += page->used;
    return (int)sum;
}

size_t PoolAllocator::bytesHeld() const
{
    size_t pages = 0;
    for (PoolPage *page = m_firstPage; page; page = page->next)
        pages++;
    for (PoolPage *page = m_sparePages; page; page = page->next)
        pages++;
    return pages * pageBlockSize();
}

int PoolAllocator::pageCount() const
{
    int n = 0;
    for (PoolPage *page = m_firstPage; page; page = page->next)
        n++;
    return n;
}

void *PoolAllocator::firstObject(PoolCursor &cursor)
{
    cursor.page = m_firstPage;
    if (!m_firstPage)
        return nullptr;
    cursor.offset = (uint16_t)m_objectSize;
    return m_firstPage->block;
}

void *PoolAllocator::nextObject(PoolCursor &cursor)
{
    if (!cursor.page)
        return firstObject(cursor);
    if (cursor.offset < cursor.page->used) {
        void *object = cursor.page->block + cursor.offset;
        cursor.offset = (uint16_t)(cursor.offset + m_objectSize);
        return object;
    }
    cursor.page = cursor.page->next;
    if (!cursor.page)
        return nullptr;
    cursor.offset = (uint16_t)m_objectSize;
    return cursor.page->block;
}

void *oversizedPoolObject(size_t size)
{
    reportError("object larger than its pool");
    return ::operator new(size);
}

void printPoolStatistics(TStream &stream)
{
    PtrArray<PoolAllocator> &registry = poolRegistry();
    for (int i = 0; i < registry.count(); i++) {
        PoolAllocator *pool = registry.data()[i];
        char line[256];
        std::snprintf(line, sizeof line, "%s: objsize=%d  npages=%d  allocated=%d\n",
                      pool->name() ? pool->name() : "", (int)pool->objectSize(), pool->pageCount(),
                      pool->bytesUsed());
        stream.append(line);
    }
}
