// The application core shared by both programs. There is one, a static
// object that exists before main runs. Every command receives it as its
// context; every front end hands its command lines to its executor, which
// finds the command, finds or creates the command's output view through the
// application object and runs the command.
#ifndef KIV_CORE_COMMANDCONTEXT_H
#define KIV_CORE_COMMANDCONTEXT_H

#include <ctime>

#include "core/BaseView.h"
#include "core/IniFile.h"
#include "core/Project.h"
#include "core/PtrArray.h"
#include "core/TStream.h"

class BinaryFile;
class Processor;

typedef PtrArray<Processor> ProcessorRegistry;

class CommandContext {
public:
    enum { WordSize = 2048, KindSize = 256, MaxRecentProjects = 10 };

    CommandContext();
    ~CommandContext();

    // Start-up: program directory, argument store, a new empty view list,
    // support and output directories. Runs once per program before any
    // command line.
    int init(int argc, char **argv);

    // Runs one command line with stream as the caller's stream: the result
    // of the command, 1 for a comment line, 0 for an unknown command.
    int executeIn(const char *line, TStream *stream);
    // executeIn with the command transcript "cmd:CommandView" as the caller's
    // stream; where the application object makes no such view, what would
    // go there is discarded.
    int execute(const char *line);
    // Queues a copy of the line for the idle step.
    void postCommand(const char *line);
    // Dispatches the queued events, then runs at most one posted line.
    void idle();

    // spec: kind:name. The registered view of that name, else a new one from
    // the application object's createView, registered.
    BaseView *createView(const char *spec);
    // The registered view of that name, else the application object's
    // openView, not registered.
    BaseView *findOrOpenView(const char *spec);
    // Called by a view's destructor.
    void closeView(BaseView *view);
    void registerView(BaseView *view);
    BaseView *findCommandView();

    // Recent projects, settings, welcome page and info file.
    void addRecentProject(const char *path);
    void loadSettings();
    void saveSettings();
    void showWelcome();
    void writeWelcomePage(TStream &out);
    void openTraceFromInfo();

    // The processor registry: registration order, lookup by exact name.
    void addProcessor(Processor *processor);
    Processor *findProcessor(const char *name);

    // Runs the format probes; a new reader of the first format that accepts
    // the file (opened, not yet bound to a processor), or null.
    BinaryFile *openBinary(const char *path);
    BinaryFile *openTypesFile(const char *path, Processor *processor);

    void startTimer();
    int elapsedSeconds();
    // Status field 1 = text (when given), 2 = analysis counts, 3 = elapsed time.
    void showStatistics(const char *text);
    // Status field 2 = text, 3 = elapsed time.
    void showProgress(const char *text);

    TStream *output;              // where the running command writes
    BinaryFile *currentBinary;    // the binary the commands work on
    Project *projectRef;          // the embedded project, once a command ran in a view
    bool plainOutput;             // set by the first line through TolvarApp::executeCommand
    String supportDir;            // program directory + "/../support"
    String outputDir;             // program directory + "/../output/"
    IniFile settings;             // the settings file, read and written through this one object
    Project project;
    int recentCount;
    String *recentProjects[MaxRecentProjects];   // oldest first, owned
    ViewList *views;
    ProcessorRegistry processors;                 // not owned
    StringList commandQueue;                      // owned lines, oldest first
    time_t startTime;

private:
    // The view of the spec's name, else of the whole spec, else a new one
    // from the application object, registered and given the core.
    BaseView *viewForSpec(const char *spec);
};

// The application core.
extern CommandContext commandContext;

// Append the text to the project's trace view while tracing is on.
void trace(const char *text);
bool isTracing();

// Called by the open and close commands after they changed the project.
void projectChangedHook();

// Splits a view spec at its first ':' into kind and name; a spec without ':'
// is both. kind receives at most size - 1 characters.
const char *splitViewSpec(const char *spec, char *kind, int size);

#endif
