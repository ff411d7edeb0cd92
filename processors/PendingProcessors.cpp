// Registry entries for the processors whose descriptions are not built yet:
// each carries its CPU name so that files and "def-cpu" bind to it, and
// answers as the unknown processor does. A processor's own files replace its
// accessor here when its description arrives.
#include "processors/Processor.h"

static Processor *namedUnknown(const char *name)
{
    UnknownCPU *cpu = new UnknownCPU;
    cpu->setName(name);
    return cpu;
}

Processor *getM68kProcessor()
{
    static Processor *cpu = namedUnknown("m68k");
    return cpu;
}
