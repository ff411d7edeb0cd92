// The one ordered list of the program's commands. Static construction is not
// ordered across source files, so the commands are registered here, in this
// order, on the registry's first use; "help" then lists them newest first.
// Naming each object here is also what links it in from its static library.
#include "commands/CorrectionCommands.h"
#include "commands/DecompileCommand.h"
#include "commands/DisasmCommand.h"
#include "commands/HexDumpCommand.h"
#include "commands/JumpTablesCommand.h"
#include "commands/ListingCommands.h"
#include "commands/LoadTypesCommand.h"
#include "commands/MapCommands.h"
#include "commands/OpenCommand.h"
#include "commands/ProcCommands.h"
#include "commands/ProjectFileCommands.h"
#include "commands/WelcomeCommands.h"
#include "core/Command.h"
#include "formats/ElfDumpCommand.h"
#include "formats/MacDumpCommand.h"
#include "formats/PeDumpCommand.h"

void registerCommands()
{
    // Construction order: the correction commands, "dis", the project and
    // file commands, "def-func", "hd", the welcome page and analysis level,
    // the procedure commands, the listings, "help", and last the dumps.
    registerCommand(&addCodeLabelCommand);
    registerCommand(&addProcCommand);
    registerCommand(&addProcDestCommand);
    registerCommand(&addCommentCommand);

    registerCommand(&disasmCommand);

    registerCommand(&fileOpenCommand);
    registerCommand(&closeCommand);
    registerCommand(&updateProjectCommand);
    registerCommand(&traceCommand);
    registerCommand(&loadProjectCommand);
    registerCommand(&saveProjectCommand);
    registerCommand(&loadTypesCommand);
    registerCommand(&targetMapCommand);
    registerCommand(&fileMapCommand);
    registerCommand(&decompileCommand);
    registerCommand(&defineSegmentCommand);
    registerCommand(&defineCPUCommand);

    registerCommand(&defineFuncCommand);

    registerCommand(&hexDumpCommand);

    registerCommand(&welcomeCommand);
    registerCommand(&setOptLevelCommand);

    registerCommand(&showProcsCommand);
    registerCommand(&procInfoCommand);
    registerCommand(&kivCommand);
    registerCommand(&procSetRangeCommand);

    registerCommand(&showSymbolsCommand);
    registerCommand(&showCallTreeCommand);
    registerCommand(&stringsCommand);
    registerCommand(&showTypeTreeCommand);
    registerCommand(&jumpTablesCommand);

    registerCommand(&helpCommand);

    registerCommand(&elfDumpCommand);
    registerCommand(&macDumpCommand);
    registerCommand(&peDumpCommand);
}
