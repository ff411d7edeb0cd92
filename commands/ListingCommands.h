// Listings of the program database: the symbols by address, the call tree
// of the procedures, the strings the analysis found and a type with the
// types it is built on.
#ifndef KIV_COMMANDS_LISTINGCOMMANDS_H
#define KIV_COMMANDS_LISTINGCOMMANDS_H

#include "core/Command.h"
#include "core/PtrArray.h"

class Proc;

class ShowSymbolsCommand : public Command {
public:
    ShowSymbolsCommand() : Command("showsyms", "Show the list of known symbols.", "htxt:Symbols") {}
    int execute(const char *args, CommandContext &context) override;
};

class ShowCallTreeCommand : public Command {
public:
    ShowCallTreeCommand() : Command("calltree", "Show the procedures call tree.", "htxt:Call Tree") {}
    int execute(const char *args, CommandContext &context) override;

private:
    void printProc(Proc *proc, int depth);

    PtrArray<Proc> path;   // the procedures from the root to the one printed
    String output;
};

class StringsCommand : public Command {
public:
    StringsCommand() : Command("strings", "Show the list of detected strings.", "htxt:Strings") {}
    int execute(const char *args, CommandContext &context) override;
};

class ShowTypeTreeCommand : public Command {
public:
    ShowTypeTreeCommand() : Command("type-tree", "Show the type inheritance tree.", "htxt:Type Tree") {}
    int execute(const char *args, CommandContext &context) override;
};

extern ShowSymbolsCommand showSymbolsCommand;
extern ShowCallTreeCommand showCallTreeCommand;
extern StringsCommand stringsCommand;
extern ShowTypeTreeCommand showTypeTreeCommand;

#endif
