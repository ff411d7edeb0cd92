#include "engine/BitSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/AddressSanitizer.h"
#include "core/ThreadSpares.h"

bool BitSet::init(int bits)
{
    int count = (bits + 31) / 32;
    uint32_t *storage = (uint32_t *)calloc(count ? count : 1, sizeof(uint32_t));
    if (!storage) {
        size = wordCount = 0;
        words = nullptr;
        owned = 0;
        return false;
    }
    size = bits;
    wordCount = count;
    words = storage;
    owned = 1;
    return true;
}

void BitSet::initOver(uint32_t *storage, int bits)
{
    size = bits;
    wordCount = (bits + 31) / 32;
    words = storage;
    owned = 0;
    clear();
}

void BitSet::release()
{
    if (owned)
        free(words);
    size = wordCount = 0;
    words = nullptr;
    owned = 0;
}

// Chunks of the standard size that arenas let go of, kept on the thread
// for the next arena: every procedure's analysis fills an arena and frees
// it, and a chunk taken afresh from the heap faults its pages in anew.
// A few only, what passes the bound goes back to the heap: chunks held
// apart while the analysis piles up what it learns make the heap grow
// past them (kept by the eight or more, libc's analysis peaked some
// 1.5 MB higher).
enum { ChunkSize = 256 * 1024, KeptChunks = 4 };
static void freeChunk(void *data) { free(data); }
typedef ThreadSpares<void, KeptChunks, freeChunk> SpareChunks;

BitSetArena::~BitSetArena()
{
    for (Chunk &c : chunks) {
        if (c.size == ChunkSize && !KIV_ASAN)
            SpareChunks::keep(c.data);
        else
            free(c.data);
    }
}

// bytes is rounded already.
void *BitSetArena::takeFromNextChunk(size_t bytes)
{
    while (current < chunks.size()) {
        if (used + bytes <= chunks[current].size) {
            void *run = chunks[current].data + used;
            used += bytes;
            return run;
        }
        current++;
        used = 0;
    }
    // A chunk holds many sets: a large procedure takes several per statement.
    size_t size = bytes > ChunkSize ? bytes : ChunkSize;
    char *data = size == ChunkSize ? static_cast<char *>(SpareChunks::take()) : nullptr;
    if (!data)
        data = static_cast<char *>(malloc(size));
    if (!data)
        return nullptr;
    chunks.push_back({data, size});
    current = chunks.size() - 1;
    used = bytes;
    return data;
}

void BitSetArena::releaseKeptChunks()
{
    while (void *data = SpareChunks::take())
        free(data);
}

void BitSetArena::rewind()
{
    current = 0;
    used = 0;
}

// A binary search over the rising indexes.
const SparseBitSet::Word *SparseBitSet::findAmongMany(int index) const
{
    const Word *begin = words;
    const Word *end = words + count;
    const Word *w = std::lower_bound(begin, end, index,
                                     [](const Word &word, int i) { return word.index < i; });
    return w != end && w->index == index ? w : nullptr;
}

bool SparseBitSet::assign(int bit, bool on, BitSetArena &arena)
{
    if (bit < 0 || bit >= size)
        return true;
    int index = bit >> 5;
    uint32_t mask = 1u << (bit & 31);
    if (Word *w = const_cast<Word *>(find(index))) {
        w->bits = on ? w->bits | mask : w->bits & ~mask;
        return true;
    }
    if (!on)
        return true;
    Word *longer = static_cast<Word *>(arena.take(sizeof(Word) * (count + 1)));
    if (!longer)
        return false;
    int at = 0;
    while (at < count && words[at].index < index)
        at++;
    std::memcpy(longer, words, sizeof(Word) * at);
    longer[at] = {index, mask};
    std::memcpy(longer + at + 1, words + at, sizeof(Word) * (count - at));
    words = longer;
    count++;
    return true;
}
