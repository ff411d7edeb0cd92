// "decompile": the whole project decompiled into one C file.
#ifndef KIV_COMMANDS_DECOMPILECOMMAND_H
#define KIV_COMMANDS_DECOMPILECOMMAND_H

#include "core/Command.h"

class DecompileCommand : public Command {
public:
    DecompileCommand() : Command("decompile", "Decompile current project to a file.", "") {}
    int execute(const char *args, CommandContext &context) override;
};

extern DecompileCommand decompileCommand;

#endif
