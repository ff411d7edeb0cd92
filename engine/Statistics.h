// The ten counters that describe a decompiled procedure's text: filled
// partly by the statistics pass at the end of a decompilation and partly
// while the procedure is printed.
#ifndef KIV_ENGINE_STATISTICS_H
#define KIV_ENGINE_STATISTICS_H

#include <cstdint>

#include "core/TStream.h"

class Statistics {
public:
    Statistics() { reset(); }
    ~Statistics() {}

    void reset();
    Statistics &add(const Statistics &other);
    // "// Statistics:\n", one "//%8d name\n" line per counter (casts third)
    // and an empty line.
    void print(TStream &out) const;

    int32_t registerNodes;
    int32_t temporaryNodes;
    int32_t statements;
    int32_t labels;
    int32_t gotos;
    int32_t blocks;
    int32_t nodes;
    int32_t assemblyNodes;
    int32_t casts;
    int32_t unknownTypes;
};

#endif
