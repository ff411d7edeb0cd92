// Shared pieces of the lifter tests: the micro-operation list as text and
// the pools one lift draws from.
#ifndef KIV_TESTS_PROCESSORS_LIFTTESTKIT_H
#define KIV_TESTS_PROCESSORS_LIFTTESTKIT_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/Processor.h"

// How one lifter's tests write a location. Constants from `decimalFrom` up
// to 4095 are decimal, others hexadecimal: "#-0x10" with `minusHex`, else
// as their 64-bit pattern.
struct LocationStyle {
    const char *unnamed;     // before the number of a register without a name
    long long decimalFrom;
    bool minusHex;
    bool registerSize;       // ":size" behind a register too
};

// "sp" for a register, "#-32:32" for a constant, "t1:4" for a temporary,
// "got-8:4" for a table slot, "'cr7':32" for an expression, "[...]:size"
// in memory.
inline std::string showLocation(Processor &cpu, const LocationStyle &style, const Location *loc)
{
    if (!loc)
        return "-";
    std::string text;
    char buf[64];
    switch (loc->kind) {
    case LocRegister: {
        RegisterDesc *desc = cpu.registerAt(loc->reg);
        text = desc ? desc->name.c_str() : style.unnamed + std::to_string(loc->reg);
        break;
    }
    case LocConstant:
        if (loc->value >= style.decimalFrom && loc->value < 4096)
            snprintf(buf, sizeof buf, "#%lld", (long long)loc->value);
        else if (style.minusHex && loc->value < 0)
            snprintf(buf, sizeof buf, "#-0x%llx", 0 - (unsigned long long)loc->value);
        else
            snprintf(buf, sizeof buf, "#0x%llx", (unsigned long long)loc->value);
        text = buf;
        break;
    case LocTemporary: text = "t" + std::to_string(loc->value); break;
    case LocGotSlot: text = "got" + std::to_string(loc->value); break;
    case LocExpression: text = std::string("'") + loc->name.c_str() + "'"; break;
    default: text = "kind" + std::to_string(loc->kind); break;
    }
    if (loc->flags & LocInMemory)
        text = "[" + text + "]";
    else if (loc->kind == LocRegister && !style.registerSize)
        return text;
    return text + ":" + std::to_string(loc->size);
}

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
