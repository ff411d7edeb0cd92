// Correction commands: labels, procedure entries, call destinations,
// comments, segments, the CPU and function prototypes that the user adds to
// the analysis.
#ifndef KIV_COMMANDS_CORRECTIONCOMMANDS_H
#define KIV_COMMANDS_CORRECTIONCOMMANDS_H

#include "core/Command.h"

// Declares one Command subclass for each kind of correction. A class holds no data of its own: it
// passes a command name, a help text and a view name to the base and overrides execute, which
// works on the CommandContext it is given. The same object therefore serves both a typed line and
// its replay with "-z".
class AddCodeLabelCommand : public Command {
public:
    AddCodeLabelCommand() : Command("add-code-label", "Add a code label at the specified address.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

class AddProcCommand : public Command {
public:
    AddProcCommand() : Command("add-proc", "Add a procedure entry point.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

class AddProcDestCommand : public Command {
public:
    AddProcDestCommand() : Command("add-proc-dest", "Add a procedure call destination address.", "cmd:CommandView") {}
    int execute(const char *args, CommandContext &context) override;
};

class AddCommentCommand : public Command {
public:
    AddCommentCommand() : Command("add-comment", "Add a comment.", "htxt:Disasm") {}
    int execute(const char *args, CommandContext &context) override;
};

// Offset and length are required, and an address too unless the type contains "i"; text after the
// options names the label of an executable segment.
class DefineSegmentCommand : public Command {
public:
    DefineSegmentCommand() : Command("def-segment", "Define a file segment.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

class DefineCPUCommand : public Command {
public:
    DefineCPUCommand() : Command("def-cpu", "Define the target CPU.", "") {}
    int execute(const char *args, CommandContext &context) override;
};

// Does not start a new analysis itself; the prototype is parsed into the symbols at once.
class DefineFuncCommand : public Command {
public:
    DefineFuncCommand() : Command("def-func", "Define the prototype of a function.", "") {}
    int execute(const char *args, CommandContext &context) override;
};

// Shared objects, defined once in the source file; registerCommands passes their addresses to the
// registry, so they must outlive it.
extern AddCodeLabelCommand addCodeLabelCommand;
extern AddProcCommand addProcCommand;
extern AddProcDestCommand addProcDestCommand;
extern AddCommentCommand addCommentCommand;
extern DefineSegmentCommand defineSegmentCommand;
extern DefineCPUCommand defineCPUCommand;
extern DefineFuncCommand defineFuncCommand;

#endif
