// Damaged files: every truncation of small fixtures and a few thousand
// random byte changes must open, load and map without a fault (the
// sanitizer build checks the reads and writes).
#include <gtest/gtest.h>

#include <random>

#include "formats/BinaryFile.h"
#include "tests/formats/FormatTestKit.h"

// Runs the reader through everything the project's analysis asks of it.
static void openAndLoad(const char *path)
{
    BinaryFile *b = openBinaryFile(path);
    if (!b)
        return;
    b->cpuName();
    b->modelName();
    b->loadSegments();
    b->sortSegments();
    b->loadLibraries();
    b->buildFileMap();
    delete b;
}

class Truncation : public ::testing::TestWithParam<const char *> {};

TEST_P(Truncation, EveryPrefixOpensCleanly)
{
    Bytes whole = fileContents(fixtureFile(GetParam()));
    ASSERT_GT(whole.size(), 1000u);
    ScratchFile f(nullptr, 0);
    for (size_t n = 0; n <= whole.size(); n++) {
        f.rewrite(whole.data(), n);
        openAndLoad(f.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Truncation, ::testing::Values("elf32_O0", "elf_mips", "petiny32.exe",
                                                                 "petiny64.exe", "petiny32.dll", "macho32_obj",
                                                                 "macho64_exe", "djgpp.exe"));

TEST(DamagedFiles, RandomByteChangesOpenCleanly)
{
    std::mt19937 rng(20261214);
    const char *names[] = { "elf32_O0", "elf64", "elf_mips", "petiny32.exe", "petiny64.exe",
                            "petiny32.dll", "macho32_obj", "macho64_exe", "djgpp.exe" };
    ScratchFile f(nullptr, 0);
    for (const char *name : names) {
        Bytes whole = fileContents(fixtureFile(name));
        ASSERT_GT(whole.size(), 1000u) << name;
        for (int round = 0; round < 1000; round++) {
            Bytes damaged = whole;
            int changes = 1 + (int)(rng() % 8);
            for (int i = 0; i < changes; i++) {
                // Half of the changes hit the headers and tables at either
                // end of the file, where counts and offsets live.
                size_t at;
                if (rng() % 2)
                    at = rng() % 0x400 % damaged.size();
                else if (rng() % 2)
                    at = damaged.size() - 1 - rng() % 0x600 % damaged.size();
                else
                    at = rng() % damaged.size();
                damaged[at] = (uint8_t)rng();
            }
            f.rewrite(damaged.data(), damaged.size());
            openAndLoad(f.path());
        }
    }
}
