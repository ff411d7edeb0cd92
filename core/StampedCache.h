// A small cache of values by a 64-bit key, with one place per hash of the
// key and no chains: a key that loses its place to another is simply not
// found. It is emptied in constant time: each place is stamped with the
// round it was filled in, and a new round leaves every place stale at
// once. For the answers a pass works out over and over within one round
// (one procedure, one walk) and must not carry into the next.
#ifndef KIV_CORE_STAMPEDCACHE_H
#define KIV_CORE_STAMPEDCACHE_H

#include <cstddef>
#include <cstdint>

template <class Value, std::size_t Slots, std::size_t (*PlaceOf)(uint64_t)> class StampedCache {
    static_assert((Slots & (Slots - 1)) == 0, "the places are a power of two");

public:
    // Forgets every value kept so far.
    void newRound()
    {
        if (++m_round == 0) {
            for (Slot &slot : m_slots)
                slot.round = 0;
            m_round = 1;
        }
    }
    // The value kept for the key in this round, null when none is.
    const Value *find(uint64_t key) const
    {
        const Slot &slot = m_slots[PlaceOf(key) & (Slots - 1)];
        return slot.round == m_round && slot.key == key ? &slot.value : nullptr;
    }
    void add(uint64_t key, const Value &value)
    {
        Slot &slot = m_slots[PlaceOf(key) & (Slots - 1)];
        slot.key = key;
        slot.round = m_round;
        slot.value = value;
    }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t round = 0;
        Value value{};
    };
    Slot m_slots[Slots];
    uint32_t m_round = 1;
};

#endif
