#include "commands/LoadTypesCommand.h"

#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"

LoadTypesCommand loadTypesCommand;

// A path of the user's own, when absolute; else a file of the support
// directory's prototypes.
static void resolveTypesPath(const char *text, CommandContext &context, String &out)
{
    String prototypes(context.project.supportDirectory());
    prototypes << "/Prototypes/";
    resolveUserPath(text, prototypes.c_str(), out);
}

// A types file that the project holds already. Every analysis replays the
// recorded "load-types -z" lines, and each would otherwise add the same
// declarations once more as a further pseudo binary.
static bool isLoaded(Project &project, const String &path)
{
    for (int i = 1; i < project.binaries.count(); i++)
        if (project.binaries.at(i)->path.equals(path))
            return true;
    return false;
}

int LoadTypesCommand::execute(const char *args, CommandContext &context)
{
    const char *text = args ? args : "";
    bool replay = takeOption(text, "-z");
    String path;
    resolveTypesPath(text, context, path);
    Project &project = context.project;
    // The declarations serve the main binary's analysis: without one, a
    // types file would take its place at the head of the project.
    BinaryFile *main = project.firstBinary();
    if (!main) {
        *context.output << "No active file.\nOpen a file before using this command.\n";
        return 0;
    }

    if (replay) {
        if (isLoaded(project, path))
            return 1;
        BinaryFile *types = context.openTypesFile(path.c_str(), main->processor());
        if (!types)
            return 0;
        project.addBinary(types);
        return 1;
    }

    String line("load-types -z ");
    line.appendString(path);
    project.addPhaseCommand("TypeFiles", line.c_str());
    context.startTimer();
    project.analyzer.analyze(&project);
    project.buildTree(context.createView("tree:Project"));
    return 1;
}
