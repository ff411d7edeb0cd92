// "decompile": every procedure of the main binary decompiled into one C
// file, followed by the totals of the decompile statistics.
#ifndef KIV_COMMANDS_DECOMPILECOMMAND_H
#define KIV_COMMANDS_DECOMPILECOMMAND_H

#include "core/Command.h"

class DecompileCommand : public Command {
public:
    DecompileCommand() : Command("decompile", "Decompile current project to a file.", "") {}
    int execute(const char *args, CommandContext &context) override;

    bool noOutput = false;   // "-d": options only, no file and no decompilation
};

extern DecompileCommand decompileCommand;

// Appends the hypertext as plain text: links become their labels and "@@"
// one at sign; an at sign whose link command does not close on its line is
// kept as it is, and text after a link command that the text ends in is
// dropped.
void stripLinks(const char *hypertext, String &out);

#endif
