// A fixed-size set of bits over register and temporary numbers.
#ifndef KIV_ENGINE_BITSET_H
#define KIV_ENGINE_BITSET_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The words either belong to the set (obtained with calloc, `owned` 1) or to
// a pool that frees them wholesale (`owned` 0). Bit i is bit i % 32 of word
// i / 32. The set operations never allocate; when the two sides differ in
// size they work bit by bit up to the shorter side and leave the rest alone,
// except `transfer`, which requires equal sizes.
//
// Sizes are 32-bit: sets over the blocks of a large procedure, or over its
// registers and temporaries, may have more than 65535 bits.
struct BitSet {
    int32_t size;
    int32_t wordCount;
    uint32_t *words;
    uint8_t owned;

    // Makes `bits` cleared bits with words of its own; false when out of
    // memory (the set is then empty).
    bool init(int bits);
    // Makes `bits` cleared bits over caller-provided words.
    void initOver(uint32_t *storage, int bits);
    // Frees owned words; size, word count and words become zero.
    void release();

    bool test(int bit) const
    {
        return bit >= 0 && bit < size && (words[bit >> 5] >> (bit & 31) & 1);
    }
    void set(int bit)
    {
        if (bit >= 0 && bit < size)
            words[bit >> 5] |= 1u << (bit & 31);
    }
    void reset(int bit)
    {
        if (bit >= 0 && bit < size)
            words[bit >> 5] &= ~(1u << (bit & 31));
    }
    void clear()
    {
        if (wordCount > 0)
            std::memset(words, 0, sizeof(uint32_t) * (size_t)wordCount);
    }
    // Sets the bits from `first` up to `end` (both cut to the set), a word
    // at a time.
    void setRange(int first, int end)
    {
        if (first < 0)
            first = 0;
        if (end > size)
            end = size;
        for (int bit = first; bit < end;) {
            int wordEnd = (bit | 31) + 1 < end ? (bit | 31) + 1 : end;
            int count = wordEnd - bit;
            uint32_t mask = count == 32 ? ~0u : ((1u << count) - 1) << (bit & 31);
            words[bit >> 5] |= mask;
            bit = wordEnd;
        }
    }

    // this ∪= other
    void unite(const BitSet &other)
    {
        if (other.size < size) {
            for (int i = 0, n = shorterWords(other); i < n; i++)
                words[i] |= other.words[i] & shorterMask(other, i);
        } else {
            for (int i = 0; i < wordCount; i++)
                words[i] |= other.words[i];
        }
    }
    // this −= other
    void subtract(const BitSet &other)
    {
        if (other.size < size) {
            for (int i = 0, n = shorterWords(other); i < n; i++)
                words[i] &= ~(other.words[i] & shorterMask(other, i));
        } else {
            for (int i = 0; i < wordCount; i++)
                words[i] &= ~other.words[i];
        }
    }
    // this := other; bits at or beyond a shorter other's size keep their value.
    void copy(const BitSet &other)
    {
        if (other.size < size) {
            for (int i = 0, n = shorterWords(other); i < n; i++) {
                uint32_t mask = shorterMask(other, i);
                words[i] = (words[i] & ~mask) | (other.words[i] & mask);
            }
        } else {
            for (int i = 0; i < wordCount; i++)
                words[i] = other.words[i];
        }
    }
    // this := (b − c) ∪ d; throws the text "mismatched bit sets" unless all
    // four sets have the same size.
    void transfer(const BitSet &b, const BitSet &c, const BitSet &d)
    {
        if (b.size != size || c.size != size || d.size != size)
            throw "mismatched bit sets";
        for (int i = 0; i < wordCount; i++)
            words[i] = (b.words[i] & ~c.words[i]) | d.words[i];
    }
    // Word by word over this set's words; a set with fewer words than this
    // one is never equal (its words would run out).
    bool equals(const BitSet &other) const
    {
        if (other.wordCount < wordCount)
            return false;
        for (int i = 0; i < wordCount; i++)
            if (words[i] != other.words[i])
                return false;
        return true;
    }

private:
    // A shorter other takes part only below its size: whole words, then
    // the low bits of its last word (any bits above its size there are
    // not its own).
    static int shorterWords(const BitSet &other) { return (other.size + 31) / 32; }
    static uint32_t shorterMask(const BitSet &other, int word)
    {
        int bits = other.size - word * 32;
        return bits >= 32 ? ~0u : (1u << bits) - 1;
    }
};

// One word of the registers and temporaries a statement reads (uses) and
// writes (defs), by the word's index.
struct UseDefWord {
    int word;
    uint32_t uses;
    uint32_t defs;
};

// Calls visit(b) for each bit b set in the words wordAt(0), wordAt(1), ...
// below `limit`, lowest first, until visit answers true; whether one did.
// Register sets and sets of every temporary have few bits set among many,
// and only the set ones are visited.
template <class WordAt, class Visit> bool anySetBit(int wordCount, int limit, WordAt wordAt, Visit visit)
{
    for (int w = 0; w < wordCount && w * 32 < limit; w++)
        for (uint32_t bits = wordAt(w); bits; bits &= bits - 1) {
            int bit = w * 32 + __builtin_ctz(bits);
            if (bit >= limit)
                return false;
            if (visit(bit))
                return true;
        }
    return false;
}

// The same over one set's bits.
template <class Visit> bool anySetBit(const BitSet &set, Visit visit)
{
    return anySetBit(set.wordCount, set.size, [&](int w) { return set.words[w]; }, visit);
}

// A cleared set for gathering a few registers: its words are inline when
// few, so that a set made for every call of a procedure is neither
// allocated nor zeroed beyond its size.
class ScratchBitSet {
public:
    explicit ScratchBitSet(int bits)
    {
        if (bits <= InlineWords * 32)
            set.initOver(inlineWords, bits);
        else
            set.init(bits);
    }
    ~ScratchBitSet() { set.release(); }
    ScratchBitSet(const ScratchBitSet &) = delete;
    ScratchBitSet &operator=(const ScratchBitSet &) = delete;

    // Whether the words were had (init can run out of memory).
    bool ready() const { return set.words != nullptr; }

    BitSet set;

private:
    enum { InlineWords = 8 };
    uint32_t inlineWords[InlineWords];
};

// Storage handed out in runs from large chunks and taken back all at once.
class BitSetArena {
public:
    BitSetArena() = default;
    ~BitSetArena();
    BitSetArena(const BitSetArena &) = delete;
    BitSetArena &operator=(const BitSetArena &) = delete;

    // bytes of storage aligned for 64-bit words; null when out of memory.
    // Inline while the current chunk has room: the data-flow sets take
    // several runs per statement.
    void *take(size_t bytes)
    {
        // Runs stay aligned for the 64-bit records of the sparse sets.
        bytes = (bytes + 7) & ~size_t(7);
        if (current < chunks.size() && used + bytes <= chunks[current].size) {
            void *run = chunks[current].data + used;
            used += bytes;
            return run;
        }
        return takeFromNextChunk(bytes);
    }
    // Empties the arena but keeps its chunks for what is taken next.
    void rewind();
    // Frees the chunks that arenas let go of on this thread, kept until
    // then for the next arena.
    static void releaseKeptChunks();

private:
    void *takeFromNextChunk(size_t bytes);

    struct Chunk {
        char *data;
        size_t size;
    };
    std::vector<Chunk> chunks;
    size_t current = 0;   // the chunk runs are taken from
    size_t used = 0;      // bytes of it handed out
};

// A set over the same bit numbers as a BitSet that holds only the words
// listed in it, in rising order of their index: a statement names, or
// keeps live, few of a procedure's thousands of registers and temporaries.
// Bits in words not listed are clear.
struct SparseBitSet {
    struct Word {
        int32_t index;
        uint32_t bits;
    };
    int32_t size;
    int32_t count;
    Word *words;

    // A set of `bits` bits holding the given words, its records from the
    // arena; null when out of memory. Inline, as the others here: the
    // liveness makes several sets per statement.
    static SparseBitSet *make(BitSetArena &arena, int bits, const Word *from, int count)
    {
        SparseBitSet *set = reserve(arena, bits, count);
        if (set && count)
            std::memcpy(set->words, from, sizeof(Word) * count);
        return set;
    }
    // As make, but the caller fills in the `count` words.
    static SparseBitSet *reserve(BitSetArena &arena, int bits, int count)
    {
        void *run = arena.take(bytesFor(count));
        return run ? placeAt(run, bits, count) : nullptr;
    }
    // Two such sets from one run of the arena; false when out of memory.
    static bool reservePair(BitSetArena &arena, int bits, int count, SparseBitSet *&first,
                            SparseBitSet *&second)
    {
        size_t one = bytesFor(count);
        char *run = static_cast<char *>(arena.take(2 * one));
        first = run ? placeAt(run, bits, count) : nullptr;
        second = run ? placeAt(run + one, bits, count) : nullptr;
        return run != nullptr;
    }

    bool test(int bit) const
    {
        if (bit < 0 || bit >= size)
            return false;
        const Word *w = find(bit >> 5);
        return w && (w->bits >> (bit & 31) & 1);
    }
    void clear()
    {
        for (int i = 0; i < count; i++)
            words[i].bits = 0;
    }
    // Sets (on) or resets a bit below size. Setting a bit of a word not
    // listed gives the set a longer list from the arena; false when out
    // of memory.
    bool assign(int bit, bool on, BitSetArena &arena);
    // Clears the given bits of word `index` where the set lists that word;
    // a word not listed has them clear already.
    void clearInWord(int index, uint32_t bits)
    {
        if (const Word *w = find(index))
            const_cast<Word *>(w)->bits &= ~bits;
    }

private:
    // The word of that index, or null. Most sets hold a few words, looked
    // through in order inline: the passes ask millions of single bits.
    const Word *find(int index) const
    {
        if (count > ShortSet)
            return findAmongMany(index);
        for (int i = 0; i < count; i++)
            if (words[i].index >= index)
                return words[i].index == index ? &words[i] : nullptr;
        return nullptr;
    }
    enum { ShortSet = 8 };
    const Word *findAmongMany(int index) const;
    // Lays a set of `count` words out at the start of `run`, its words
    // after it.
    static SparseBitSet *placeAt(void *run, int bits, int count)
    {
        SparseBitSet *set = static_cast<SparseBitSet *>(run);
        set->size = bits;
        set->count = count;
        set->words = reinterpret_cast<Word *>(set + 1);
        return set;
    }
    static size_t bytesFor(int count) { return sizeof(SparseBitSet) + sizeof(Word) * count; }
};

#endif
