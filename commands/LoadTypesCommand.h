// "load-types": reads declarations from a types file into the project.
#ifndef KIV_COMMANDS_LOADTYPESCOMMAND_H
#define KIV_COMMANDS_LOADTYPESCOMMAND_H

#include "core/Command.h"

class LoadTypesCommand : public Command {
public:
    LoadTypesCommand() : Command("load-types", "Load types from a file.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

extern LoadTypesCommand loadTypesCommand;

#endif
