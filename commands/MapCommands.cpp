#include "commands/MapCommands.h"

#include "core/CommandContext.h"

TargetMapCommand targetMapCommand;
FileMapCommand fileMapCommand;

// Each body comes with the work that builds the command; until then the
// command says so and fails.
static int notImplemented(CommandContext &context)
{
    *context.output << "Not implemented.\n";
    return 0;
}

int TargetMapCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int FileMapCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}
