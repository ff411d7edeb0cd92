// A lookup of short names (registers, mnemonics) by exact spelling: the
// name packed into one 64-bit word and hashed, for a probe instead of a
// string search on every decoded instruction.
#ifndef KIV_PROCESSORS_X86_X86NAMEINDEX_H
#define KIV_PROCESSORS_X86_X86NAMEINDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class X86NameIndex {
public:
    X86NameIndex();

    // Files the name with its value; a name already filed keeps the value
    // it was filed with first.
    void add(const char *name, int value);

    // The value filed under exactly this name, or -1.
    int find(const char *name) const;
    // The same for the `length` characters at `name`, which need no NUL.
    int find(const char *name, size_t length) const;

private:
    enum { PackedLength = 8 };

    // The name's packed key, or 0 when it is empty or too long to pack.
    static uint64_t keyOf(const char *name);
    void resize(size_t slots);
    // The slot holding the key, or the free slot where it belongs.
    size_t slotOf(uint64_t key) const;

    std::vector<uint64_t> keys;   // 0 marks a free slot
    std::vector<int> values;
    size_t used;
    // Names too long to pack, searched along the list.
    std::vector<std::pair<std::string, int>> longNames;
};

#endif
