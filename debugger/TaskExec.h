// Execution tasks: run one instruction, over one instruction, one source
// line into or over calls, until the next stop, and end the program. All
// resume the thread, wait for its stop, rebuild frame 0 and report the stop
// on the debugger's queue. The creator makes the task the pending task of
// its thread, which is how the back end finds the task to resume.
#ifndef KIV_DEBUGGER_TASKEXEC_H
#define KIV_DEBUGGER_TASKEXEC_H

#include "debugger/StackFrame.h"
#include "processors/Processor.h"
#include "debugger/TargetAccess.h"
#include "debugger/Task.h"

class TaskExec : public Task {
public:
    enum {
        Start = 0,
        SteppedOff = 1,
        Resumed = 3,
        FramesBuilt = 4,
        CodeRead = 5
    };

    explicit TaskExec(Task *parent) : Task(parent) {}
    void step() override;
    // Tells the requester, then finishes.
    void finish() override;

    int state = 0;
    int stopReason = 0;
    TargetAccess *target = nullptr;
    IOChannel *requester = nullptr;
    TargetThread *thread = nullptr;
    TaskUnwind *frameTask = nullptr;

protected:
    TargetProcess *process() const;
    TargetAccess *processTarget() const;
    bool connected() const;
    bool exited() const;
    void programCounter(Address &out) const;
    // Asks the target to run the thread, enters the state and waits.
    void resumeInto(int mode, int nextState);
    // Continues the thread; from a stop location it first steps off it
    // (state SteppedOff, which the base step continues from).
    void continueThread();
    // The line record at pc where a statement step starts; null, and the
    // task finished, when the target is not connected or pc has no line.
    LineRecord *startingLine(const Address &pc);
    void dropFrameTask();
};

class TaskStepInstruction : public TaskExec {
public:
    explicit TaskStepInstruction(TargetThread *thread);
    TaskStepInstruction(Task *parent, TargetThread *thread);
    void step() override;
};

class TaskContinue : public TaskExec {
public:
    explicit TaskContinue(TargetThread *thread);
    TaskContinue(Task *parent, TargetThread *thread);
    void step() override;
};

// Shared by the two "over a call" tasks: a temporary stop after a call.
class TaskExecOver : public TaskExec {
public:
    explicit TaskExecOver(Task *parent) : TaskExec(parent) {}

    TaskMemory *memoryTask = nullptr;
    BreakpointLocation *temporary = nullptr;

protected:
    // Steps a non-call; over a call places a temporary stop at next and
    // continues (stepping off a location at pc first).
    void runInstruction(const InsnInfo &insn, const Address &next);
    void readCode(const Address &at, int count);
    void dropTemporary();
};

class TaskNextInstruction : public TaskExecOver {
public:
    explicit TaskNextInstruction(TargetThread *thread);
    TaskNextInstruction(Task *parent, TargetThread *thread);
    void step() override;
};

class TaskStepStatement : public TaskExec {
public:
    explicit TaskStepStatement(Task *parent) : TaskExec(parent) {}
    void step() override;

    LineRecord *lineRecord = nullptr;
    // A step into a call goes on through the callee's prologue, from its
    // entry to where its body starts.
    Address entryAddress;
    Address bodyAddress;
    uint8_t inPrologue = 0;

private:
    bool enterBody(const Address &pc);
};

class TaskNextStatement : public TaskExecOver {
public:
    explicit TaskNextStatement(Task *parent);
    ~TaskNextStatement() override;
    void step() override;

    LineRecord *lineRecord = nullptr;
    ByteBuffer code;
    Address decodeAddress;
    int decodeOffset = 0;

private:
    void lineStep();
};

class TaskKill : public TaskExec {
public:
    explicit TaskKill(Task *parent) : TaskExec(parent) {}
    void step() override;
};

// Classes of the family without behaviour of their own: they finish.
class TaskRun : public TaskExec {
public:
    explicit TaskRun(Task *parent) : TaskExec(parent) {}
    void step() override { finish(); }
};

class TaskRunUntil : public TaskExec {
public:
    explicit TaskRunUntil(Task *parent) : TaskExec(parent) {}
    void step() override { finish(); }
};

class TaskStop : public TaskExec {
public:
    explicit TaskStop(Task *parent) : TaskExec(parent) {}
    void step() override { finish(); }
};

// Waits for the program's first stop after a connection, reports it to
// the core and resumes the connecting task.
// The target that waits on it names it in `holder`; the manager deletes
// the task once it is done, and the destructor clears that name so the
// target never reads a deleted task.
class TaskStopped : public TaskExec {
public:
    explicit TaskStopped(Task *parent) : TaskExec(parent) {}
    ~TaskStopped() override
    {
        if (holder && *holder == this)
            *holder = nullptr;
    }
    void step() override;

    TaskStopped **holder = nullptr;  // not owned
};

#endif
