/*
 * Zeroes a set of counters, sums one set into another and writes the totals as a block of //
 * comment lines, so the text can sit inside C output.
 */
#include "engine/Statistics.h"

#include <cstdio>

void Statistics::reset()
{
    registerNodes = temporaryNodes = statements = labels = gotos = 0;
    blocks = nodes = assemblyNodes = casts = unknownTypes = 0;
}

// Returns this object so that calls can be chained; adding a set to itself doubles it.
Statistics &Statistics::add(const Statistics &other)
{
    registerNodes += other.registerNodes;
    temporaryNodes += other.temporaryNodes;
    statements += other.statements;
    labels += other.labels;
    gotos += other.gotos;
    blocks += other.blocks;
    nodes += other.nodes;
    assemblyNodes += other.assemblyNodes;
    casts += other.casts;
    unknownTypes += other.unknownTypes;
    return *this;
}

void Statistics::print(TStream &out) const
{
    // Row order is print order; a new counter needs a row here and a line in both reset and add.
    const struct {
        int32_t value;
        const char *name;
    } lines[] = {{registerNodes, "Register nodes"}, {temporaryNodes, "Temporaries nodes"},
                 {casts, "Casts"},                  {statements, "Statements"},
                 {labels, "Labels"},                {gotos, "Gotos"},
                 {blocks, "Blocks"},                {nodes, "Nodes"},
                 {assemblyNodes, "Assembly nodes"}, {unknownTypes, "Unknown Types"}};
    out.append("// Statistics:\n");
    char buffer[256];
    for (const auto &line : lines) {
        // Pads to eight columns, so 42 casts print as "//      42 Casts"; longer numbers widen the
        // line uncut.
        std::snprintf(buffer, sizeof buffer, "//%8d %s\n", (int)line.value, line.name);
        out.append(buffer);
    }
    out.append("\n");
}
