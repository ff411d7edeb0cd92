#include "commands/ProjectFileCommands.h"

#include <cstdio>

#include "commands/OpenCommand.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"

TraceCommand traceCommand;
LoadProjectCommand loadProjectCommand;
SaveProjectCommand saveProjectCommand;

String traceFilePath;

// The log that "trace" made last. It is closed when "trace" runs again; a
// log that the project still traces into is only replaced then.
static BaseView *traceLog;

int TraceCommand::execute(const char *args, CommandContext &context)
{
    const char *text = args ? args : "";
    BaseView *previous = traceLog;
    traceLog = nullptr;
    if (*text) {
        String path;
        resolveUserPath(text, context.outputDir.c_str(), path);
        traceFilePath.copyFrom(path);
        traceLog = new FileLogView(path.c_str());
        context.project.setTraceView(traceLog);
    } else {
        context.project.setTraceView(nullptr);
    }
    delete previous;
    return 1;
}

int LoadProjectCommand::execute(const char *args, CommandContext &context)
{
    TStream *out = context.output;
    const char *path = args ? args : "";
    if (!*path) {
        *out << "Missing project name.\n";
        return 0;
    }
    FILE *file = openRegularFile(path, "r");
    if (!file) {
        *out << "Cannot open file " << path << "\n";
        return 0;
    }
    std::fclose(file);
    String why;
    if (!context.project.mayLoad(path, why)) {
        *out << why.c_str();
        return 0;
    }

    // The path may be the text of a recent-projects entry that the reset
    // below changes: keep a copy.
    String projectPath(path);
    fileOpenCommand.dropUnlistedBinary(context);
    context.project.reset();
    context.currentBinary = nullptr;
    context.addRecentProject(projectPath.c_str());
    context.project.load(projectPath);
    context.output = out;
    return 1;
}

int SaveProjectCommand::execute(const char *args, CommandContext &context)
{
    const char *path = args ? args : "";
    if (!*path) {
        *context.output << "Missing project name.\n";
        return 0;
    }
    String projectPath(path);
    context.addRecentProject(projectPath.c_str());
    if (!context.project.save(projectPath)) {
        *context.output << "Cannot write project file " << projectPath.c_str() << "; it is left as it was.\n";
        return 0;
    }
    return 1;
}
