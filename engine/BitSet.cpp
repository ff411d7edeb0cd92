#include "engine/BitSet.h"

#include <cstdlib>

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
