// The readers work on files, so each fuzz input is written to a scratch file
// of the fuzzing process, memory-backed where the machine has /dev/shm, and
// removed when the process ends.
#ifndef KIV_FUZZ_SCRATCHFILE_H
#define KIV_FUZZ_SCRATCHFILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static char scratchPath[64];

static void removeScratch() { unlink(scratchPath); }

// Names the scratch file after the target's tag and the process.
static void initScratch(const char *tag)
{
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(scratchPath, sizeof scratchPath, "%s/kivfuzz-%s%d.bin", dir, tag, (int)getpid());
    std::atexit(removeScratch);
}

// Rewrites the scratch file with one input; false when it cannot be written.
static bool writeScratch(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(scratchPath, "wb");
    if (!f)
        return false;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

#endif
