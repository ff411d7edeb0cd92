#include "commands/WelcomeCommands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/CommandContext.h"

WelcomeCommand welcomeCommand;
SetOptLevelCommand setOptLevelCommand;

int analysisLevel = 9;

int WelcomeCommand::execute(const char *args, CommandContext &context)
{
    String page;
    context.writeWelcomePage(page);
    context.output->assign(page.c_str());
    return 1;
}

int SetOptLevelCommand::execute(const char *args, CommandContext &context)
{
    // C notation, read as an unsigned 32-bit value: "-1" reads as a
    // negative level and is refused, text without digits reads as 0.
    int32_t level = (int32_t)(uint32_t)std::strtoul(args, nullptr, 0);
    if (*args && level >= 0)
        analysisLevel = level;
    char text[32];
    std::snprintf(text, sizeof text, "%d\n", analysisLevel);
    context.output->append(text);
    return 1;
}
