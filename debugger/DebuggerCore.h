// The one global debugger: its targets, the task manager that runs every
// task, the front-end channels with the listeners that tie a channel to a
// target, and the queue of events that targets and tasks post and that the
// debugger hands to the listening channels. It also carries a gdb-style
// entry point. In the programs as built the global debugger has no target
// and no channel, so every question the listing asks answers "no target".
#ifndef KIV_DEBUGGER_DEBUGGERCORE_H
#define KIV_DEBUGGER_DEBUGGERCORE_H

#include <cstdint>
#include <cstdio>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "core/TolvarEvent.h"
#include "debugger/TargetAccess.h"
#include "debugger/Task.h"

class ExpressionParser;
class GDBVarObj;
class SourceFile;
class TaskCmdUnwindStack;

// A debugger front end: the user's current process, thread and frame, the
// words of the last command line, and where answers and errors go. The base
// writes to the standard streams and ignores what it is told.
class IOChannel {
public:
    enum { ArgumentCount = 64, WordSize = 256 };

    IOChannel() {}
    virtual ~IOChannel();
    IOChannel(const IOChannel &) = delete;
    IOChannel &operator=(const IOChannel &) = delete;

    virtual void write(const char *text);
    virtual void write(const String &text) { write(text.c_str()); }
    virtual void answer(const char *text) {}
    virtual void error(const char *text);
    virtual void commandDone() {}
    virtual void flush();
    virtual void onTargetEvent(DebugEvent *event) {}
    // A line ("file:line") or a function's body through the process's
    // debug information.
    virtual int resolveLocation(const char *text, PtrArray<Address> *addresses)
    {
        return resolveLocationAddresses(text, addresses);
    }
    // Splits the line into arguments (word 0 is the command); the position
    // where the second word begins, or null for fewer than two words.
    virtual const char *tokenize(const char *line);
    // Appends the frame's "#level  pc in function () at file:line" lines,
    // with the source text of each line when asked.
    void writeFrameLine(StackFrame *frame, TStream &out, bool withSource);
    // The frame as the machine interface lists it, one tuple per line
    // record, after a comma when out already holds tuples.
    void writeFrameTuple(StackFrame *frame, String &out);
    // "file:line", or a function name for the line of its first address
    // with exactly one line record.
    bool resolveLineExpression(const char *text, SourceFile *&file, int &line);
    // Appends the addresses of a "file:line" line, or the start addresses
    // of a function's ranges (the caller owns them); true when the list is
    // not empty.
    bool resolveLocationAddresses(const char *text, PtrArray<Address> *addresses);
    // The frame lines held so far, and the task that lists further callers.
    // Lists the current frame and its callers: "bt" lines, or the
    // machine interface's frame tuples.
    TaskCmdUnwindStack *backtrace(bool machineInterface = false);
    // Prints every target with its processes, binaries and their program
    // databases to standard output.
    void dumpTargets();

    TargetProcess *currentProcess = nullptr;
    TargetThread *currentThread = nullptr;
    StackFrame *currentFrame = nullptr;
    int quit = 0;
    String arguments[ArgumentCount];
    int32_t token = 0;               // the machine-interface token of the line
    PtrArray<GDBVarObj> varObjects;  // owned by the gdb command handler's entries
};

// A core event that carries a debug event and deletes it with itself.
class DebugTolvarEvent : public TolvarEvent {
public:
    DebugTolvarEvent(int type, DebugEvent *event) : TolvarEvent(type, event) {}
    ~DebugTolvarEvent() override;
};

class App {
public:
    virtual ~App() {}
};

struct DebugListener {
    IOChannel *channel;
    TargetAccess *target;
};

class Debugger : public App {
public:
    Debugger();
    ~Debugger() override;
    Debugger(const Debugger &) = delete;
    Debugger &operator=(const Debugger &) = delete;

    // The first target, or null; likewise the first channel.
    TargetAccess *firstTarget() const { return targets.count() ? targets.at(0) : nullptr; }
    IOChannel *firstChannel() const { return channels.count() ? channels.at(0) : nullptr; }

    // No name and "gdb" make a plain target; other names make none.
    TargetAccess *createTarget(const char *name);
    int disconnect(TargetAccess *target);
    int closeTargets();
    ExpressionParser *getParser() const { return parser; }
    // The task manager, made on first use when the entry point did not.
    TaskManager *manager();
    void traceIn(const char *a, const char *b);
    void traceLog(const char *a, const char *b);
    void addListener(IOChannel *channel, TargetAccess *target);
    void postEvent(DebugEvent *event);
    void deliver(DebugEvent *event);
    // Delivers every queued event, then deletes them all.
    void dispatch();
    void freeEvent(DebugEvent *event);
    void setProgram(const char *text) { program.assign(text); }
    // Also makes the directory the process's current directory.
    void setDirectory(const char *text);
    void setSourcePath(const char *text) { sourcePath.assign(text); }
    // Reads gdb-style arguments and creates the target.
    int gdbMain(int argc, char **argv);
    int runMain(int argc, char **argv);
    void shutdown();

    PtrArray<IOChannel> channels;   // owned
    TaskManager *taskManager = nullptr;
    PtrArray<TargetAccess> targets; // owned
    PtrArray<DebugListener> listeners;
    String workingDirectory;
    String sourcePath;
    String program;
    String targetName;   // as the last option gave it
    Mutex queueLock;
    PtrArray<DebugEvent> events;    // owned
    ExpressionParser *parser = nullptr;
    FILE *log = nullptr;
    // Where gdbMain writes its log; the entry point is for a host that has it.
    const char *logPath = "C:/temp/red.txt";
};

extern Debugger globalDebugger;

// Chooses a debugger by name or by the setting "default-debugger". Nothing
// registers a debugger, so every answer is the (empty) current one.
class DebuggerFactory {
public:
    DebuggerFactory();
    virtual ~DebuggerFactory();

    static App *gdbDebugger() { return current; }
    static App *kivDebugger() { return current; }
    static App *getDebugger(const char *name);

    static App *current;
    static int wordA;
    static int wordB;
};

#endif
