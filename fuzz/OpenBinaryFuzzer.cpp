// Fuzz target: opens a byte buffer as a binary file the way the project's
// analysis does (probes, reader, segments, libraries, file map, symbols).
#include "formats/BinaryFile.h"
#include "fuzz/ScratchFile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initScratch("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeScratch(data, size))
        return 0;

    BinaryFile *binary = openBinaryFile(scratchPath);
    if (!binary)
        return 0;
    binary->cpuName();
    binary->formatName();
    binary->modelName();
    binary->loadSegments();
    binary->sortSegments();
    binary->loadLibraries();
    binary->buildFileMap();
    delete binary;
    return 0;
}
