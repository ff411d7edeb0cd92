// The one ordered list of the program's commands. Static construction is not
// ordered across source files, so the commands are registered here, in this
// order, on the registry's first use; "help" then lists them newest first.
// Naming each object here is also what links it in from its static library.
#include "core/Command.h"

void registerCommands()
{
    // Construction order: the correction commands, "dis", the project and
    // file commands, "def-func", "hd", the welcome page and analysis level,
    // the procedure commands, the listings, "help", and last the dumps.
    registerCommand(&helpCommand);
}
