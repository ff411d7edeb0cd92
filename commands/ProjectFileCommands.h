// Tracing of the analysis and the project file commands.
#ifndef KIV_COMMANDS_PROJECTFILECOMMANDS_H
#define KIV_COMMANDS_PROJECTFILECOMMANDS_H

#include "core/Command.h"

class TraceCommand : public Command {
public:
    TraceCommand() : Command("trace", "Trace progress of analysis.", "") {}
    int execute(const char *args, CommandContext &context) override;
};

class LoadProjectCommand : public Command {
public:
    LoadProjectCommand() : Command("load-project", "Load a project file.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

class SaveProjectCommand : public Command {
public:
    SaveProjectCommand() : Command("save-project", "Save project file.", "cmd:CommandView") {}
    int execute(const char *args, CommandContext &context) override;
};

// The path that "trace" resolved last; the trace dialog shows and sets it.
extern String traceFilePath;

extern TraceCommand traceCommand;
extern LoadProjectCommand loadProjectCommand;
extern SaveProjectCommand saveProjectCommand;

#endif
