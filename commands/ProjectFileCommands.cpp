#include "commands/ProjectFileCommands.h"

#include "core/CommandContext.h"

TraceCommand traceCommand;
LoadProjectCommand loadProjectCommand;
SaveProjectCommand saveProjectCommand;

// Each body comes with the work that builds the command; until then the
// command says so and fails.
static int notImplemented(CommandContext &context)
{
    *context.output << "Not implemented.\n";
    return 0;
}

int TraceCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int LoadProjectCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int SaveProjectCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}
