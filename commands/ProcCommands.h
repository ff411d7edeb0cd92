// Procedure commands: the procedure list, a procedure's information, its
// decompilation and its data ranges.
#ifndef KIV_COMMANDS_PROCCOMMANDS_H
#define KIV_COMMANDS_PROCCOMMANDS_H

#include "core/Command.h"

class ShowProcsCommand : public Command {
public:
    ShowProcsCommand() : Command("showprocs", "Show the list of detected procedures.", "list:Procedures") {}
    int execute(const char *args, CommandContext &context) override;
};

class ProcInfoCommand : public Command {
public:
    ProcInfoCommand() : Command("procinfo", "Show information about a procedure.", "list:ProcInfo") {}
    int execute(const char *args, CommandContext &context) override;
};

class KivCommand : public Command {
public:
    KivCommand() : Command("kiv", "Decompile a procedure.", "dec:Decompile") {}
    int execute(const char *args, CommandContext &context) override;
};

class ProcSetRangeCommand : public Command {
public:
    ProcSetRangeCommand() : Command("proc-range", "Set values for a procedure's data ranges.", "htxt:Decompile") {}
    int execute(const char *args, CommandContext &context) override;
};

class Proc;

// The rows of the "ProcInfo" list for the procedure.
void writeProcInfo(Proc *proc);
// The context menu of "showprocs": item 0 "kiv", 1 "dis", 2 "hd" with "-a"
// and the procedure's entry; 1 when a line ran.
int procMenuCommand(int unused, int row, int item, void *data);

extern ShowProcsCommand showProcsCommand;
extern ProcInfoCommand procInfoCommand;
extern KivCommand kivCommand;
extern ProcSetRangeCommand procSetRangeCommand;

#endif
