// Decompiles every procedure of a file as "decompile" does for an output
// file, at the default level unless -O<n> is given, and prints the
// processor time of the slowest ones, slowest first:
//   <seconds> <entry address> <name>
// followed by a line with the procedure count and the total time. With an
// entry address only that procedure is decompiled, e.g. to profile it.
// Usage: kiv-slowest [-O<level>] <file> [count [entry]]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "commands/WelcomeCommands.h"
#include "core/CommandContext.h"
#include "core/TolvarApp.h"
#include "core/database/ProcList.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"

static double cpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

struct ProcTime {
    double seconds;
    uint64_t entry;
    std::string name;
};

int main(int argc, char **argv)
{
    int arg = 1;
    int level = -1;
    if (arg < argc && std::strncmp(argv[arg], "-O", 2) == 0)
        level = std::atoi(argv[arg++] + 2);
    if (arg >= argc) {
        std::fprintf(stderr, "usage: kiv-slowest [-O<level>] <file> [count [entry]]\n");
        return 2;
    }
    const char *path = argv[arg++];
    int count = arg < argc ? std::atoi(argv[arg++]) : 10;
    bool one = arg < argc;
    uint64_t only = one ? std::strtoull(argv[arg], nullptr, 0) : 0;

    // The support files beside kivcli, as the benchmarks find them.
    setenv("KIVBINDIR", KIV_BIN_DIR, 0);
    tolvarApp = new TolvarApp;
    commandContext.init(0, nullptr);
    if (level < 0)
        level = analysisLevel;
    std::string line = std::string("open ") + path;
    String out;
    double openStart = cpuSeconds();
    // The open prints the file's headers; only the times go to the output.
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, 1);
    BinaryFile *binary = commandContext.executeIn(line.c_str(), &out) ? commandContext.currentBinary : nullptr;
    std::fflush(stdout);
    if (saved >= 0)
        dup2(saved, 1);
    if (!binary) {
        std::fprintf(stderr, "kiv-slowest: cannot open %s\n%s", path, out.c_str());
        return 1;
    }
    double openSeconds = cpuSeconds() - openStart;

    std::vector<ProcTime> times;
    ProcList *procs = binary->symbolsTable().procList();
    for (int i = 0; i < procs->count(); i++) {
        Proc *proc = procs->at(i);
        if (!proc || proc->entry().value() == 0 || (one && proc->entry().value() != only))
            continue;
        double start = cpuSeconds();
        try {
            String text;
            proc->decompile(binary, level);
            proc->print(text);
        } catch (...) {
        }
        proc->reset();
        times.push_back({cpuSeconds() - start, proc->entry().value(), proc->nameText()});
    }
    std::sort(times.begin(), times.end(),
              [](const ProcTime &a, const ProcTime &b) { return a.seconds > b.seconds; });
    double total = 0;
    for (const ProcTime &t : times)
        total += t.seconds;
    for (int i = 0; i < count && i < (int)times.size(); i++)
        std::printf("%8.3f  0x%08llx  %s\n", times[i].seconds, (unsigned long long)times[i].entry,
                    times[i].name.c_str());
    std::printf("%s: %zu procedures decompiled at level %d in %.2f s CPU (open %.2f s)\n", path, times.size(),
                level, total, openSeconds);
    // The project's teardown is not what is measured.
    std::fflush(stdout);
    std::_Exit(0);
}
