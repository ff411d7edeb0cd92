// Shared pieces of the lifter tests: the micro-operation list as text and
// the pools one lift draws from.
#ifndef KIV_TESTS_PROCESSORS_LIFTTESTKIT_H
#define KIV_TESTS_PROCESSORS_LIFTTESTKIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"

// One micro-operation per "; ": code, size, "/flag mask" when there is one,
// then the operands up to the last one present, each shown by `show`.
template <class ShowLocation>
std::string showMicroOps(const MicroOpList &list, ShowLocation show)
{
    std::string text;
    for (int i = 0; i < list.count(); i++) {
        const MicroOp *op = list.at(i);
        text += (i ? "; " : "") + std::to_string(op->op) + "." + std::to_string(op->size);
        if (op->flagMask)
            text += "/" + std::to_string(op->flagMask);
        const Location *operands[] = {op->dest, op->src1, op->src2};
        int n = op->src2 ? 3 : op->src1 ? 2 : op->dest ? 1 : 0;
        for (int k = 0; k < n; k++)
            text += (k ? "," : " ") + show(operands[k]);
    }
    return text;
}

// Pools of one lift; expression locations own their names, so every
// location is destroyed before the pools are emptied.
class LiftPools {
public:
    LiftPools(const char *opsName, const char *locsName)
        : ops(opsName, sizeof(MicroOp)), locs(locsName, sizeof(Location))
    {
    }
    ~LiftPools() { clear(); }
    void clear()
    {
        PoolCursor cursor;
        for (void *p = locs.firstObject(cursor); p; p = locs.nextObject(cursor))
            static_cast<Location *>(p)->destroy();
        locs.clear();
        ops.clear();
    }

    PoolAllocator ops;
    PoolAllocator locs;
};

// Writes up to `max` words big-endian into `bytes`.
inline void putBigEndianWords(const std::vector<uint32_t> &words, uint8_t *bytes, size_t max)
{
    for (size_t i = 0; i < words.size() && i < max; i++)
        for (int k = 0; k < 4; k++)
            bytes[4 * i + k] = (uint8_t)(words[i] >> (24 - 8 * k));
}

#endif
