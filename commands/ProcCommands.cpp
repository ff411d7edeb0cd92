#include "commands/ProcCommands.h"

#include "core/CommandContext.h"

ShowProcsCommand showProcsCommand;
ProcInfoCommand procInfoCommand;
KivCommand kivCommand;
ProcSetRangeCommand procSetRangeCommand;

// Each body comes with the work that builds the command; until then the
// command says so and fails.
static int notImplemented(CommandContext &context)
{
    *context.output << "Not implemented.\n";
    return 0;
}

int ShowProcsCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int ProcInfoCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int KivCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int ProcSetRangeCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}
