/*
 * Maps names to integers through an open-addressed hash table whose key is the name's own bytes,
 * so equal keys mean equal names. Names over eight characters go to a list compared string by
 * string. Both add and find pack the name, then let slotOf probe; add grows the table first when
 * needed.
 */
#include "processors/x86/X86NameIndex.h"

X86NameIndex::X86NameIndex() : used(0) { resize(64); }

uint64_t X86NameIndex::keyOf(const char *name)
{
    uint64_t key = 0;
    for (int n = 0; name[n]; n++) {
        if (n == PackedLength)
            return 0;
        // The first character lands in the lowest byte: "r8" gives 0x3872.
        key |= (uint64_t)(uint8_t)name[n] << (8 * n);
    }
    return key;
}

size_t X86NameIndex::slotOf(uint64_t key) const
{
    // The mask needs a power-of-two slot count, and the probe ends only because a free slot
    // remains.
    size_t mask = keys.size() - 1;
    size_t i = (size_t)((key * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
    while (keys[i] != 0 && keys[i] != key)
        i = (i + 1) & mask;
    return i;
}

void X86NameIndex::resize(size_t slots)
{
    std::vector<uint64_t> oldKeys(slots, 0);
    std::vector<int> oldValues(slots, -1);
    // After the swap the members are the empty new table, which slotOf then probes.
    oldKeys.swap(keys);
    oldValues.swap(values);
    for (size_t i = 0; i < oldKeys.size(); i++)
        if (oldKeys[i]) {
            size_t at = slotOf(oldKeys[i]);
            keys[at] = oldKeys[i];
            values[at] = oldValues[i];
        }
}

void X86NameIndex::add(const char *name, int value)
{
    uint64_t key = keyOf(name);
    if (!key) {
        if (*name && find(name) < 0)
            longNames.emplace_back(name, value);
        return;
    }
    // At most half the slots in use, so that probes stay short.
    if ((used + 1) * 2 > keys.size())
        resize(keys.size() * 2);
    // Probed after any growth, which moves keys; the 33rd name turns 64 slots into 128.
    size_t at = slotOf(key);
    if (keys[at] == key)
        return;
    keys[at] = key;
    values[at] = value;
    used++;
}

int X86NameIndex::find(const char *name) const
{
    uint64_t key = keyOf(name);
    if (!key) {
        for (const auto &entry : longNames)
            if (entry.first == name)
                return entry.second;
        return -1;
    }
    size_t at = slotOf(key);
    return keys[at] == key ? values[at] : -1;
}

int X86NameIndex::find(const char *name, size_t length) const
{
    // A NUL inside the span ends the name there, as it would in the text.
    uint64_t key = 0;
    size_t n = 0;
    for (; n < length && n < PackedLength && name[n]; n++)
        key |= (uint64_t)(uint8_t)name[n] << (8 * n);
    // Testing the length first avoids reading past the span.
    if (n == length || !name[n]) {
        if (!key)
            return -1;
        size_t at = slotOf(key);
        return keys[at] == key ? values[at] : -1;
    }
    size_t end = n;
    while (end < length && name[end])
        end++;
    for (const auto &entry : longNames)
        if (entry.first.size() == end && entry.first.compare(0, end, name, end) == 0)
            return entry.second;
    return -1;
}
