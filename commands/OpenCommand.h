// Opening a binary into the project, closing the project and redrawing the
// project tree: "open", "close" and "update-project".
#ifndef KIV_COMMANDS_OPENCOMMAND_H
#define KIV_COMMANDS_OPENCOMMAND_H

#include "core/Command.h"

class BaseView;
class BinaryFile;
class Project;

// Replaces the extension of the path's last component by the given one
// (without its dot), or appends '.' and the extension when that component
// has none.
void setFileExtension(String &path, const char *extension);

// "open [-z] [-n] path": loads the file, makes it the project's main binary,
// binds a processor, runs the whole-file analysis (unless "-n") and fills
// the target map and a first disassembly view. "-z" replays into the
// project being loaded instead of starting a new one.
class FileOpenCommand : public Command {
public:
    FileOpenCommand() : Command("open", "Open a file.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;

    // Runs the project's analysis sequence on the binary, then clears the
    // analysing flag.
    FileOpenCommand *runAnalysis();
    // The same, for running the analysis apart from "open".
    FileOpenCommand *runAnalysisApart() { return runAnalysis(); }

    // Deletes a binary that "open -n" left outside the project's list; the
    // next open and "close" call it.
    void dropUnlistedBinary(CommandContext &context);

    Project *project = nullptr;    // not owned
    BinaryFile *binary = nullptr;  // not owned once handed to the project
    int analysing = 0;             // 1 while the whole-file analysis runs
    int analyse = 0;               // 0 when "-n" was given

private:
    int openRaw(CommandContext &context, BaseView *&treeView);
    void bindProcessor(CommandContext &context);
    void openFirstDisassembly(CommandContext &context);

    BinaryFile *m_unlisted = nullptr;   // a "-n" binary, owned here
    BaseView *m_traceLog = nullptr;     // the trace log the last open made
};

// "close": empties the project.
class CloseCommand : public Command {
public:
    CloseCommand() : Command("close", "Close current project.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

// "update-project": hands the project view its tree again so that the front
// end redraws it.
class UpdateProjectCommand : public Command {
public:
    UpdateProjectCommand() : Command("update-project", "Updates the project view.", "tree:Project") {}
    int execute(const char *args, CommandContext &context) override;
};

extern FileOpenCommand fileOpenCommand;
extern CloseCommand closeCommand;
extern UpdateProjectCommand updateProjectCommand;

#endif
