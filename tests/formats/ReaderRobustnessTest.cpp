// Damaged files: every truncation of small fixtures and a few thousand
// random byte changes must open, load and map without a fault (the
// sanitizer build checks the reads and writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "engine/Proc.h"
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

// The whole open of a damaged file, analysis included, as the console
// program does it, then the decompilation of every procedure found, as the
// decompile command does it; answers the main binary (null when nothing
// opened).
static BinaryFile *openAndAnalyze(const char *path)
{
    String ignored;
    commandContext.executeIn((std::string("open ") + path).c_str(), &ignored);
    BinaryFile *binary = commandContext.project.firstBinary();
    if (!binary)
        return nullptr;
    ProcList *procs = binary->symbolsTable().procList();
    for (int i = 0; i < procs->count(); i++) {
        Proc *proc = procs->at(i);
        try {
            String text;
            proc->decompile(binary, 3);
            proc->print(text);
        } catch (...) {
        }
        proc->reset();
    }
    return binary;
}

// Executable segments that a damaged header makes far larger than the
// file, with a function far behind the file's last byte: the code walk,
// the search for unreached functions, the constant scan and the lifting of
// the procedures take only the bytes the file holds (their bytes would all
// read as zeros), so the analysis ends at once.
TEST(DamagedFiles, AnalysisStopsAtTheEndOfTheFile)
{
    enum { PT_LOAD = 1, PF_X = 1, PF_R = 4, SHT_SYMTAB = 2, SHT_STRTAB = 3, STT_FUNC = 2 };
    struct Case {
        const char *what;
        uint64_t base, filesz, memsz;
        uint64_t far;   // the address of the second function
    } cases[] = {
        { "file size past the end", 0x8048000, 0x7FFFFF00, 0x7FFFFF00, 0x88047E00 },
        { "zero fill", 0x8048000, 0x101, 0x7FFFFF00, 0x88047E00 },
        // A second segment from 0x1000 whose file offsets, counted in 32
        // bits, wrap around to small ones at the first segment's addresses.
        { "offsets wrapping around", 0x20000000, 0x800, 0x800, 0x30000000 },
    };
    RecordingSession session;
    for (const Case &c : cases) {
        ElfWriter w(false, false, 3);
        w.entry = c.base + 0x80;
        w.program(PT_LOAD, PF_R | PF_X, 0, c.base, c.filesz, c.memsz);
        if (c.base == 0x20000000)
            w.program(PT_LOAD, PF_R | PF_X, 0xF0000000, 0x1000, 0xFFFF0000, 0xFFFF0000);
        // main: a call into the rest of the segment, then a fall into
        // whatever follows the file's last byte.
        const uint8_t code[] = { 0xE8, 0x10, 0x00, 0x00, 0x00, 0x55, 0x8B, 0xEC, 0x90, 0x90 };
        for (size_t i = 0; i < sizeof code; i++)
            w.put(0x80 + i, code[i], 1);
        const char strtab[] = "\0main\0far\0";
        const unsigned n = w.symbolSize();
        w.symbol(0x100 + n, 1, c.base + 0x80, STT_FUNC);
        w.symbol(0x100 + 2 * n, 6, c.far, STT_FUNC);
        for (size_t i = 0; i < sizeof strtab; i++)
            w.put(0x100 + 3 * n + i, (uint8_t)strtab[i], 1);
        w.section(".symtab", SHT_SYMTAB, 0, 0, 0x100, 3 * n, 2, n);
        w.section(".strtab", SHT_STRTAB, 0, 0, 0x100 + 3 * n, sizeof strtab);
        ScratchFile f(w.build());
        BinaryFile *b = openAndAnalyze(f.path());
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_GE(b->symbolsTable().procList()->count(), 1) << c.what;
        commandContext.project.reset();
    }
}

// An import whose name a damaged file has emptied, called through its
// slot: the walker finds no label of that name, and used to make a new
// one on every walk without the analysis ever settling.
TEST(DamagedFiles, ImportWithoutANameEndsTheAnalysis)
{
    Bytes image = fileContents(fixtureFile("petiny64.exe"));
    const char name[] = "GetTickCount";
    auto at = std::search(image.begin(), image.end(), name, name + sizeof name);
    ASSERT_NE(at, image.end());
    std::fill(at, at + sizeof name, 0);
    RecordingSession session;
    ScratchFile f(image);
    ASSERT_NE(openAndAnalyze(f.path()), nullptr);
    commandContext.project.reset();
}
