// Text commands and the command registry. Every command is one static object
// of a Command subclass. The registry is a list, newest first; the one
// ordered list of commands (registerCommands) fills it on first use, because
// C++ does not order static construction across source files.
#ifndef KIV_CORE_COMMAND_H
#define KIV_CORE_COMMAND_H

#include "core/TStream.h"

class CommandContext;

class Command {
public:
    // viewSpec: a view kind, ':' and a view name ("htxt:Call Tree"); a spec
    // without ':' is both kind and name; empty for commands that write to
    // the caller's stream.
    Command(const char *name, const char *help, const char *viewSpec);
    virtual ~Command() {}

    // args: the rest of the command line after the word and the blanks and
    // tabs that follow it. The command writes to context.output and answers
    // 1 for success, 0 for failure.
    virtual int execute(const char *args, CommandContext &context) { return 0; }

    String &name() { return m_name; }
    String &help() { return m_help; }
    String &viewSpec() { return m_viewSpec; }

private:
    String m_name;
    String m_help;
    String m_viewSpec;
};

// One registry node: the registry does not own the commands.
struct CommandNode {
    CommandNode *next;
    Command *command;
};

// Pushes the command at the head of the registry.
void registerCommand(Command *command);
// The head of the registry (the most recently registered command first).
CommandNode *firstCommand();
// The first command, from the head, whose name equals the text exactly.
Command *findCommand(const char *name);
// Frees every node; the commands are untouched.
void clearCommands();

// Registers every command of the program in its fixed order, once; the list
// lives in commands/CommandList.cpp. Referencing the command objects there
// also keeps them linked out of the static libraries.
void registerCommands();

// "help": the list of commands as an HTML table, or with "-v" one block per
// command giving its name, view spec and help text.
class HelpCommand : public Command {
public:
    HelpCommand() : Command("help", "Print the list of commands.", "html:HelpView") {}
    int execute(const char *args, CommandContext &context) override;
};

extern HelpCommand helpCommand;

#endif
