// The back end that debugs a program by running gdb as a child process in
// its machine-interface mode: commands go to gdb's standard input, and its
// output records, cut into lines, build the process and thread records,
// rebuild a thread's registers and frame 0 at each stop, resume the task
// waiting for the stop and forward console output to the debugger core.
#ifndef KIV_DEBUGGER_GDBTARGET_H
#define KIV_DEBUGGER_GDBTARGET_H

#include <sys/types.h>

#include <set>
#include <vector>

#include "debugger/TargetAccess.h"
#include "debugger/Task.h"
#include "debugger/TaskExec.h"

class GdbTarget;

// The connection to a child process's console. The child is started from
// an argument vector (never through a shell), its standard input and output
// are pipes, and its output is delivered by poll in pieces of any size.
class ConsoleRedirector {
public:
    enum { WriteTimeoutMs = 5000 };

    ConsoleRedirector() {}
    virtual ~ConsoleRedirector();
    ConsoleRedirector(const ConsoleRedirector &) = delete;
    ConsoleRedirector &operator=(const ConsoleRedirector &) = delete;

    virtual void onOutput(const char *text) {}
    virtual void onOtherOutput(const char *text) {}
    // Asks the child to end, waits a little, then kills it; closes the pipes.
    virtual void stop();

    // argv[0] is looked up in PATH; false when the child cannot be made.
    bool start(const char *const *argv);
    // Formats the text and writes it to the child's standard input.
    void write(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Delivers what the child wrote, waiting at most timeoutMs for the first
    // piece; false once the child's output has ended.
    bool poll(int timeoutMs);
    bool running() const { return child > 0; }

    pid_t child = 0;
    int exitStatus = 0;   // as waitpid gave it when the child ended
    int toChild = -1;
    int fromChild = -1;
};

// Cuts the child's output into lines for its owner.
class GdbWinRedirector : public ConsoleRedirector {
public:
    enum { LineSize = 1024, MaxLine = 1022 };

    explicit GdbWinRedirector(GdbTarget *owner);
    void onOutput(const char *text) override;

    int word = 0;
    GdbTarget *owner;
    char line[LineSize];
    int length = 0;
};

// A task that sees gdb's lines before the record reader does.
class GdbTargetTask : public Task {
public:
    explicit GdbTargetTask(GdbTarget *target) : target(target) {}
    void step() override {}
    // 1 when the line was consumed.
    virtual int onLine(const char *line) { return 0; }

    GdbTarget *target;
};

// Serves a register read: one "p/x $name" per register, the answers filling
// the parent request's register list.
class GdbTaskRegister : public GdbTargetTask {
public:
    explicit GdbTaskRegister(GdbTarget *target) : GdbTargetTask(target) {}
    int onLine(const char *line) override;
};

// Serves a memory read with one "-data-read-memory-bytes" command.
class GdbTaskMemory : public GdbTargetTask {
public:
    explicit GdbTaskMemory(GdbTarget *target) : GdbTargetTask(target) {}
    int onLine(const char *line) override;
};

// Readers of the fields of gdb's records.
class MiRecord {
public:
    static int getField(const char *name, const char *record, String &out);
    static int getNumberField(const char *name, const char *record, int64_t &out);
    static const char *parseHexAddress(const char *text, Address &out);
    static int consumePrefix(const char *&text, const char *prefix);
};

class BinaryFile;

// A breakpoint location planted in gdb: the token of the insert command
// ties gdb's answer to it, and gdb's number is what deletes it again.
struct GdbBreakpoint {
    BreakpointLocation *location;   // null once the model has dropped it
    int token;
    int number;
};

class GdbTarget : public TargetAccess {
public:
    GdbTarget();
    ~GdbTarget() override;

    int isConnected() override { return gdb != nullptr; }
    int connect(Task *task, const char *program) override;
    int kill(Task *task) override;
    int readMemory(TaskMemory *task) override;
    int readRegisters(TaskRegister *task) override;
    int resume(Task *task, TargetThread *thread, int mode) override;
    int insertBreakpoint(BreakpointLocation *location) override;
    int removeBreakpoint(BreakpointLocation *location) override;
    int capabilityA() override { return 1; }
    int capabilityB() override { return 1; }
    int capabilityC() override { return 0; }
    int pointerSize() override { return pointerBytes; }
    virtual bool capabilityE() { return true; }

    // The first entry from `from` on that a register read asks gdb for:
    // not one gdb has no value for, nor, with skipParts (after the first),
    // a part of a wider register.
    int nextReadable(RegisterList &list, int from, bool skipParts) const;
    // The record reader: one line of gdb's output without its line end.
    void onLine(const char *line);
    TargetProcess *findProcess(int id) const;
    StackFrame *makeFrameFromRecord(const char *record);
    // Delivers gdb's pending output (see ConsoleRedirector::poll).
    bool poll(int timeoutMs);

    uint8_t flags[3] = {1, 0, 0};
    int word = 0;
    String text;
    String commandLine;
    GdbTargetTask *pendingLineTask = nullptr;
    TaskStopped *pendingStopTask = nullptr;
    Mutex mutexA;
    Mutex mutexB;
    PtrArray<void> list;
    int pointerBytes = 0;
    TargetProcess *currentProcess = nullptr;
    TargetThread *currentThread = nullptr;
    GdbWinRedirector *gdb = nullptr;
    // The program file, opened at the connection for its processor and
    // debug information; the process made from gdb's records takes it.
    BinaryFile *program = nullptr;
    std::vector<GdbBreakpoint> breakpoints;
    // Numbers of the processor's registers that gdb answered without a
    // number ("void" for one the program's processor lacks): not asked again.
    std::set<int> unavailable;
    int gdbStatus = 0;   // how the last gdb ended, as waitpid gave it
    // The thread asked to run, until it stops, and gdb's log lines
    // meanwhile, which say why it would not run.
    TargetThread *resumingThread = nullptr;
    String resumeLog;
    int nextToken = 1;

private:
    void openProgram(const char *path);
    // Answers of the commands this target sent with a token.
    void onTokenAnswer(int token, const char *answer);
    void onStopped(const char *line);
    void onExited();
    void onStartFailed(const char *line);
    void onResumeFailed(const char *line);
    void endSession();
};

#endif
