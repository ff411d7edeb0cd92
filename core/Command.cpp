/*
 * Keeps the commands in a linked list and answers lookups and the help listing from it.
 * Registration, lookup, walking and clearing all pass through ensureRegistered first, which fills
 * the list on first use. Help walks the same list, so it shows the newest command first, and
 * writes to whatever stream context.output holds.
 */
#include "core/Command.h"

#include <cstring>

#include "core/BaseView.h"
#include "core/CommandContext.h"

static CommandNode *commandHead;
static bool commandsRegistered;

// The program's commands go in before any other registration, so that a
// command registered later (a test's, say) comes first as the newest.
static void ensureRegistered()
{
    if (commandsRegistered)
        return;
    // Set before the call, because registerCommands comes back here through registerCommand; with
    // the flag still false the two would recurse without end.
    commandsRegistered = true;
    registerCommands();
}

Command::Command(const char *name, const char *help, const char *viewSpec)
    : m_name(name), m_help(help), m_viewSpec(viewSpec)
{
}

void registerCommand(Command *command)
{
    ensureRegistered();
    CommandNode *node = new CommandNode;
    node->command = command;
    node->next = commandHead;
    commandHead = node;
}

CommandNode *firstCommand()
{
    ensureRegistered();
    return commandHead;
}

Command *findCommand(const char *name)
{
    // The walk stops at the first match, so of two commands with one name the newer hides the
    // older.
    for (CommandNode *node = firstCommand(); node; node = node->next)
        if (node->command->name().equals(name))
            return node->command;
    return nullptr;
}

void clearCommands()
{
    // Filling the registry just to empty it sets the flag, so a later lookup finds an empty list
    // instead of bringing the program's commands back.
    ensureRegistered();
    while (commandHead) {
        CommandNode *next = commandHead->next;
        delete commandHead;
        commandHead = next;
    }
}

HelpCommand helpCommand;

// Every application object makes "html" views, so the output is normally a
// text view; should it be the caller's plain stream, the text goes there.
static void helpWrite(CommandContext &context, const char *text)
{
    if (TextView *view = dynamic_cast<TextView *>(context.output))
        view->write(text);
    else
        *context.output << text;
}

int HelpCommand::execute(const char *args, CommandContext &context)
{
    TextView *view = dynamic_cast<TextView *>(context.output);
    // Only two characters are compared, so "-verbose" selects this form too, while "x -v" gets the
    // table.
    if (std::strncmp(args, "-v", 2) == 0) {
        for (CommandNode *node = firstCommand(); node; node = node->next) {
            Command *command = node->command;
            helpWrite(context, "command:");
            helpWrite(context, command->name().c_str());
            helpWrite(context, "\nview:");
            helpWrite(context, command->viewSpec().c_str());
            helpWrite(context, "\nhelp:");
            helpWrite(context, command->help().c_str());
            helpWrite(context, "\n");
        }
        if (view)
            view->endPage();
        return 1;
    }
    if (view)
        view->beginPage();
    helpWrite(context, "<table>");
    for (CommandNode *node = firstCommand(); node; node = node->next) {
        helpWrite(context, "<tr><td>");
        helpWrite(context, node->command->name().c_str());
        helpWrite(context, "</td><td>");
        helpWrite(context, node->command->help().c_str());
        helpWrite(context, "</td></tr>\n");
    }
    if (view) {
        view->writeLine("</table>\n");
        view->endPage();
    } else {
        helpWrite(context, "</table>\n");
    }
    return 1;
}
