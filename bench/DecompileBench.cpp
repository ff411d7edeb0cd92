// Time of decompiling every procedure of a statically linked program, as
// "decompile" does for an output file: at level 5 (structured statements)
// and at the default level 9, whose difference is the type analysis and the
// removal of unused expressions. The counter "per_proc" is the time of one
// procedure.
#include <benchmark/benchmark.h>

#include <string>

#include "core/CommandContext.h"
#include "core/TolvarApp.h"
#include "core/database/ProcList.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"

static const std::string staticProgram = std::string(KIV_FIXTURE_DIR) + "/elf32_static";

static BinaryFile *openStatic()
{
    static BinaryFile *binary;
    if (binary)
        return binary;
    tolvarApp = new TolvarApp;
    commandContext.init(0, nullptr);
    std::string line = "open " + staticProgram;
    String out;
    if (!commandContext.executeIn(line.c_str(), &out))
        return nullptr;
    binary = commandContext.currentBinary;
    return binary;
}

static void BM_DecompileStatic(benchmark::State &state)
{
    BinaryFile *binary = openStatic();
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
BENCHMARK(BM_DecompileStatic)->Arg(5)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
