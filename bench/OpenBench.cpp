// Time of "open" (loading and the whole-file analysis, the calling-
// convention inference of every procedure included) of a statically linked
// program, with the C library prototypes its target template names, next
// to the time binutils' disassembler takes to list the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/CommandContext.h"
#include "core/TolvarApp.h"

static const std::string staticProgram = std::string(KIV_FIXTURE_DIR) + "/elf32_static";

// The core with an application object that shows nothing.
static void startCore()
{
    static bool started;
    if (started)
        return;
    started = true;
    // The support directory, and so the target template, as the programs
    // in the build find them.
    setenv("KIVBINDIR", KIV_BIN_DIR, 0);
    tolvarApp = new TolvarApp;
    commandContext.init(0, nullptr);
}

static void BM_OpenStatic(benchmark::State &state)
{
    startCore();
    std::string line = "open " + staticProgram;
    for (auto _ : state) {
        String out;
        if (!commandContext.executeIn(line.c_str(), &out)) {
            state.SkipWithError("open failed");
            break;
        }
    }
    commandContext.executeIn("close", nullptr);
}
BENCHMARK(BM_OpenStatic)->Unit(benchmark::kMillisecond);

static void BM_ObjdumpStatic(benchmark::State &state)
{
    std::string command = "objdump -d " + staticProgram + " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("objdump failed");
            break;
        }
}
BENCHMARK(BM_ObjdumpStatic)->Unit(benchmark::kMillisecond)->UseRealTime();
