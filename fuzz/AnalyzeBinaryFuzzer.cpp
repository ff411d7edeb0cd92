// Fuzz target: the whole open of a byte buffer as the console program does
// it ("open": readers, libraries, target template, the whole-file analysis
// with its code walk), the dump commands that the file map links its areas
// to, then the decompilation of a few of the procedures found. The numbers
// of links and procedures are capped so that one input stays short.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "commands/WelcomeCommands.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/TolvarApp.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "fuzz/ScratchFile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initScratch("a");
    // The support directory lies beside the program directory: the
    // repository's own, with the target templates and library signatures.
    setenv("KIVBINDIR", KIV_ROOT "/fuzz", 1);
    char program[] = "kivfuzz";
    char *argv[] = {program, nullptr};
    tolvarApp = new TolvarApp;
    commandContext.init(1, argv);
    return 0;
}

// Procedures spread over the list, at most this many per input.
static const int MaxDecompiled = 4;
// Distinct link commands of the file map run per input.
static const int MaxLinks = 16;

// The file map as a user sees it, and the dump commands behind its links
// (the readers' own views of headers, tables and directories).
static void followFileMap(BinaryFile *binary)
{
    commandContext.execute("filemap");
    String done("\n");   // the commands run, each between two newlines
    int links = 0;
    for (int i = 0; i < binary->fileMap.count() && links < MaxLinks; i++) {
        const char *link = binary->fileMap.at(i)->linkCommand.c_str();
        String line("\n");
        line << link << "\n";
        if (!link[0] || std::strstr(done.c_str(), line.c_str()))
            continue;
        done << link << "\n";
        commandContext.execute(link);
        links++;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeScratch(data, size))
        return 0;

    String line("open ");
    line << scratchPath;
    commandContext.execute(line.c_str());

    Project &project = commandContext.project;
    BinaryFile *binary = project.firstBinary();
    if (binary)
        followFileMap(binary);
    ProcList *procs = binary ? binary->symbolsTable().procList() : nullptr;
    int n = procs ? procs->count() : 0;
    int step = n > MaxDecompiled ? n / MaxDecompiled : 1;
    for (int i = 0, done = 0; i < n && done < MaxDecompiled; i += step, done++) {
        Proc *proc = procs->at(i);
        if (!proc || proc->entry().value() == 0)
            continue;
        try {
            String text;
            proc->decompile(binary, analysisLevel);
            proc->print(text);
        } catch (...) {
            // The decompile command reports a phase's exception in the
            // output and goes on with the next procedure.
        }
        proc->reset();
    }
    project.reset();
    commandContext.currentBinary = nullptr;
    return 0;
}
