// The target map (memory occupation of the program) and the file map
// (layout of the binary file).
#ifndef KIV_COMMANDS_MAPCOMMANDS_H
#define KIV_COMMANDS_MAPCOMMANDS_H

#include "core/Command.h"

class TargetMapCommand : public Command {
public:
    TargetMapCommand() : Command("targetmap", "Show the memory occupation of the program.", "htxt:TargetMap") {}
    int execute(const char *args, CommandContext &context) override;
};

class FileMapCommand : public Command {
public:
    FileMapCommand() : Command("filemap", "Show the layout of a binary file.", "html:filemap") {}
    int execute(const char *args, CommandContext &context) override;
};

extern TargetMapCommand targetMapCommand;
extern FileMapCommand fileMapCommand;

#endif
