#include "commands/WelcomeCommands.h"

#include "core/CommandContext.h"

WelcomeCommand welcomeCommand;
SetOptLevelCommand setOptLevelCommand;

// Each body comes with the work that builds the command; until then the
// command says so and fails.
static int notImplemented(CommandContext &context)
{
    *context.output << "Not implemented.\n";
    return 0;
}

int WelcomeCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int SetOptLevelCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}
