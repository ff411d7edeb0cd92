// The welcome page and the analysis level used by decompilation.
#ifndef KIV_COMMANDS_WELCOMECOMMANDS_H
#define KIV_COMMANDS_WELCOMECOMMANDS_H

#include "core/Command.h"

class WelcomeCommand : public Command {
public:
    WelcomeCommand() : Command("welcome-page", "Show the type inheritance tree.", "html:Welcome") {}
    int execute(const char *args, CommandContext &context) override;
};

class SetOptLevelCommand : public Command {
public:
    SetOptLevelCommand() : Command("set-opt-level", "Set the optimization level used during decompilation.", "html:Welcome") {}
    int execute(const char *args, CommandContext &context) override;
};

// How far each procedure is decompiled (0 to 9; more acts as 9): 9 at start,
// set by "set-opt-level", the -O option of "decompile" and "kiv" and the
// Options dialog; never saved.
extern int analysisLevel;

extern WelcomeCommand welcomeCommand;
extern SetOptLevelCommand setOptLevelCommand;

#endif
