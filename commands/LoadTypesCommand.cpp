#include "commands/LoadTypesCommand.h"

#include "core/CommandContext.h"

LoadTypesCommand loadTypesCommand;

// Each body comes with the work that builds the command; until then the
// command says so and fails.
static int notImplemented(CommandContext &context)
{
    *context.output << "Not implemented.\n";
    return 0;
}

int LoadTypesCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}
