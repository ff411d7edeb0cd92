// "jumptbls": lists the indirect jumps of the project's binaries, or defines
// one by hand (the form that project files replay).
#ifndef KIV_COMMANDS_JUMPTABLESCOMMAND_H
#define KIV_COMMANDS_JUMPTABLESCOMMAND_H

#include "core/Command.h"

class JumpTablesCommand : public Command {
public:
    JumpTablesCommand() : Command("jumptbls", "Show the list of indirect jumps.", "html:JumpTables") {}
    int execute(const char *args, CommandContext &context) override;
};

extern JumpTablesCommand jumpTablesCommand;

#endif
