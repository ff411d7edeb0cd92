// Time of decompiling every procedure of a statically linked program, as
// "decompile" does for an output file: at level 5 (structured statements)
// and at the default level 9, whose difference is the type analysis and the
// removal of unused expressions; and of a library of unrolled loops at the
// default level. The counter "per_proc" is the time of one procedure.
#include <benchmark/benchmark.h>

#include <string>

#include "core/CommandContext.h"
#include "core/TolvarApp.h"
#include "core/database/ProcList.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"

// The fixture opened as the project's file; opening another replaces it.
static BinaryFile *openFixture(const char *name)
{
    static std::string opened;
    static BinaryFile *binary;
    if (binary && opened == name)
        return binary;
    if (!tolvarApp) {
        tolvarApp = new TolvarApp;
        commandContext.init(0, nullptr);
    }
    std::string line = std::string("open ") + KIV_FIXTURE_DIR + "/" + name;
    String out;
    binary = commandContext.executeIn(line.c_str(), &out) ? commandContext.currentBinary : nullptr;
    opened = name;
    return binary;
}

static void decompileAll(benchmark::State &state, const char *fixture)
{
    BinaryFile *binary = openFixture(fixture);
    if (!binary) {
        state.SkipWithError("open failed");
        return;
    }
    int level = (int)state.range(0);
    ProcList *procs = binary->symbolsTable().procList();
    int64_t done = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < procs->count(); i++) {
            Proc *proc = procs->at(i);
            if (!proc || proc->entry().value() == 0)
                continue;
            try {
                String text;
                proc->decompile(binary, level);
                proc->print(text);
            } catch (...) {
                failed++;
            }
            proc->reset();
            done++;
        }
    }
    state.counters["procs"] = benchmark::Counter((double)done, benchmark::Counter::kAvgIterations);
    state.counters["failed"] = benchmark::Counter((double)failed, benchmark::Counter::kAvgIterations);
    state.counters["per_proc"] =
        benchmark::Counter((double)done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void BM_DecompileStatic(benchmark::State &state) { decompileAll(state, "elf32_static"); }
BENCHMARK(BM_DecompileStatic)->Arg(5)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The unrolled checksum library, at the default level.
static void BM_DecompileUnrolledLibrary(benchmark::State &state) { decompileAll(state, "libcrcunrolled.so"); }
BENCHMARK(BM_DecompileUnrolledLibrary)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
