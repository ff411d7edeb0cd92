// Fuzz target: opens a byte buffer as a binary file the way the project's
// analysis does (probes, reader, segments, libraries, file map, symbols).
// The readers work on files, so each input is written to a scratch file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "formats/BinaryFile.h"

static char scratchPath[64];

static void removeScratch() { unlink(scratchPath); }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Memory-backed when the machine has it: the file is rewritten per input.
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(scratchPath, sizeof scratchPath, "%s/kivfuzz-%d.bin", dir, (int)getpid());
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(scratchPath, "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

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
