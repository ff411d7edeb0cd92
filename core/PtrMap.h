// A hash map from non-null pointers to small plain values, for the lookups
// the analysis builds and throws away once per procedure (blocks by walker
// block, block positions, nodes already visited).
//
// All entries live in one array of slots (open addressing, linear probing,
// at most half full), so filling the map costs one allocation per doubling
// instead of one per entry. clear() forgets every entry in constant time,
// since a slot counts only when it was filled in the current generation,
// and keeps the storage: a map reused for procedure after procedure
// allocates again only for a procedure larger than any before it.
// Allocation failure is reported to reportError; the map then stays as it
// was and the insert is dropped.
#ifndef KIV_CORE_PTRMAP_H
#define KIV_CORE_PTRMAP_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/PtrArray.h"

template <class V> class PtrMap {
public:
    PtrMap() {}
    ~PtrMap() { std::free(m_slots); }
    PtrMap(const PtrMap &) = delete;
    PtrMap &operator=(const PtrMap &) = delete;

    int count() const { return m_count; }

    // The value filed under the key, or null.
    V *find(const void *key) const
    {
        if (!m_slots || !key)
            return nullptr;
        for (uint32_t i = slotOf(key);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.generation != m_generation)
                return nullptr;
            if (slot.key == key)
                return &slot.value;
        }
    }
    bool contains(const void *key) const { return find(key) != nullptr; }

    // Files the value under the key unless the key is there already; true
    // when it was not. A null key is never filed.
    bool insert(const void *key, const V &value)
    {
        if (!key)
            return false;
        if ((m_count + 1) * 2 > (int)(m_mask + 1) && !grow())
            return false;
        for (uint32_t i = slotOf(key);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.generation != m_generation) {
                slot.generation = m_generation;
                slot.key = key;
                slot.value = value;
                m_count++;
                return true;
            }
            if (slot.key == key)
                return false;
        }
    }

    // Makes room for `count` entries at once, so that a map whose size is
    // known ahead skips the doublings on the way (each a fresh allocation
    // and a refiling of every entry). False when the room cannot be had;
    // the map is then as it was.
    bool reserve(int count)
    {
        uint32_t capacity = m_slots ? m_mask + 1 : 16;
        while ((int64_t)count * 2 > (int64_t)capacity) {
            if (capacity > (1u << 29))
                return false;
            capacity *= 2;
        }
        return capacity == (m_slots ? m_mask + 1 : 0) || resize(capacity);
    }

    // Forgets every entry; the storage stays for the next filling.
    void clear()
    {
        m_count = 0;
        if (++m_generation == 0) {
            // After 2^32 generations a slot's old stamp could match again.
            for (uint32_t i = 0; m_slots && i <= m_mask; i++)
                m_slots[i].generation = 0;
            m_generation = 1;
        }
    }

private:
    struct Slot {
        const void *key;
        V value;
        uint32_t generation;   // the map's generation when filled; 0 never is
    };

    uint32_t slotOf(const void *key) const
    {
        // Fibonacci hashing: objects sit at multiples of their alignment,
        // so the low bits alone would crowd a few slots.
        uint64_t h = (uint64_t)(uintptr_t)key * 0x9E3779B97F4A7C15ull;
        return (uint32_t)(h >> 32) & m_mask;
    }

    bool grow()
    {
        uint32_t capacity = m_slots ? (m_mask + 1) * 2 : 16;
        if (capacity == 0 || capacity > (1u << 30)) {
            reportError("out of memory");
            return false;
        }
        return resize(capacity);
    }

    // Moves the entries into a fresh array of `capacity` slots. Only the
    // stamps need a value: a slot is read past its stamp only once filled,
    // and zeroing whole slots of a map of a hundred thousand nodes costs
    // more than the refiling. Kept out of line, so that insert() stays
    // small enough to inline.
    __attribute__((noinline)) bool resize(uint32_t capacity)
    {
        Slot *fresh = static_cast<Slot *>(std::malloc((size_t)capacity * sizeof(Slot)));
        if (!fresh) {
            reportError("out of memory");
            return false;
        }
        // Capacities are powers of two of at least 16.
        for (Slot *slot = fresh, *end = fresh + capacity; slot < end; slot += 8)
            for (int k = 0; k < 8; k++)
                slot[k].generation = 0;
        Slot *old = m_slots;
        uint32_t oldCapacity = old ? m_mask + 1 : 0;
        uint32_t oldGeneration = m_generation;
        m_slots = fresh;
        m_mask = capacity - 1;
        m_generation = 1;
        m_count = 0;
        // The keys are distinct and the room is there: each takes the
        // first free slot of its probe.
        for (uint32_t i = 0; i < oldCapacity; i++) {
            if (old[i].generation != oldGeneration)
                continue;
            uint32_t at = slotOf(old[i].key);
            while (fresh[at].generation == 1)
                at = (at + 1) & m_mask;
            fresh[at].key = old[i].key;
            fresh[at].value = old[i].value;
            fresh[at].generation = 1;
            m_count++;
        }
        std::free(old);
        return true;
    }

    Slot *m_slots = nullptr;
    uint32_t m_mask = 0;
    int m_count = 0;
    uint32_t m_generation = 1;
};

#endif
