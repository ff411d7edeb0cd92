#include "commands/CorrectionCommands.h"

#include "core/CommandContext.h"

AddCodeLabelCommand addCodeLabelCommand;
AddProcCommand addProcCommand;
AddProcDestCommand addProcDestCommand;
AddCommentCommand addCommentCommand;
DefineSegmentCommand defineSegmentCommand;
DefineCPUCommand defineCPUCommand;
DefineFuncCommand defineFuncCommand;

// Each body comes with the work that builds the command; until then the
// command says so and fails.
static int notImplemented(CommandContext &context)
{
    *context.output << "Not implemented.\n";
    return 0;
}

int AddCodeLabelCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int AddProcCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int AddProcDestCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int AddCommentCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int DefineSegmentCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int DefineCPUCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}

int DefineFuncCommand::execute(const char *args, CommandContext &context)
{
    return notImplemented(context);
}
