// kivcli: the console program.
#include <cstdio>
#include <cstdlib>

#include "console/ConsoleApp.h"
#include "debugger/DebuggerCore.h"

int main(int argc, char **argv)
{
    int status = consoleMain(argc, argv);
    // The project's records go with the process: freeing a large binary's
    // procedures, blocks and symbols one by one costs a few per cent of its
    // analysis. Every file the commands wrote is closed or flushed here. A
    // debugger target still ends its session in the destructors, which stop
    // the back end and the program it runs.
    if (!globalDebugger.firstTarget()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
