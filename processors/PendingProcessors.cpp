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

// The made MIPS processors live until exit, as the registry that asks for
// them does; this list frees them then.
static OwnedPtrArray<Processor> madeProcessors;

static Processor *made(const char *name)
{
    Processor *cpu = namedUnknown(name);
    madeProcessors.append(cpu);
    return cpu;
}

Processor *createMIPSProcessorBE() { return made("MIPS"); }

Processor *createMIPSProcessorLE() { return made("MIPSLE"); }

Processor *getPPCProcessor()
{
    static Processor *cpu = namedUnknown("PowerPC");
    return cpu;
}

Processor *getM68kProcessor()
{
    static Processor *cpu = namedUnknown("m68k");
    return cpu;
}

Processor *getSparcProcessor()
{
    static Processor *cpu = namedUnknown("Sparc");
    return cpu;
}

Processor *getARMProcessor()
{
    static Processor *cpu = namedUnknown("ARM");
    return cpu;
}
