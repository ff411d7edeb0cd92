// A program run under gdb through the gdb back end, for the tests that
// debug a real process: connects, lets gdb and the tasks work with a time
// bound, and ends gdb and the program when the test ends, however it ends.
#ifndef KIV_TESTS_DEBUGGER_LIVESESSION_H
#define KIV_TESTS_DEBUGGER_LIVESESSION_H

#include <chrono>
#include <functional>
#include <memory>

#include "debugger/GdbTarget.h"
#include "tests/debugger/DebuggerTestSupport.h"

// The 64-bit program every host that runs gdb can execute.
inline std::string liveDebuggee()
{
    return std::string(KIV_FIXTURE_DIR) + "/callchain64";
}

// Lets gdb and the tasks work until the condition holds; false when it
// still does not after the time bound, so a wedged gdb fails the test
// instead of hanging it.
inline bool pumpGdb(GdbTarget *target, const std::function<bool()> &condition, int seconds = 30)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        target->poll(20);
        globalDebugger.manager()->run();
    }
    return true;
}

struct LiveSession {
    LiveSession() : target(new GdbTarget) {}
    ~LiveSession() { end(); }

    bool pump(const std::function<bool()> &condition, int seconds = 30)
    {
        return pumpGdb(target.get(), condition, seconds);
    }
    bool idle() { return pump([] { return globalDebugger.manager()->count() == 0; }); }

    // Starts the program under gdb and waits for its first stop.
    bool start(const std::string &program)
    {
        Task *connect = new Task;
        globalDebugger.manager()->add(connect);
        connect->suspend();
        if (target->connect(connect, program.c_str()) != 1 || !idle() || !target->currentThread)
            return false;
        thread = target->currentThread;
        process = thread->process;
        gdbPid = target->gdb ? target->gdb->child : 0;
        programPid = process ? process->processId : 0;
        return process != nullptr;
    }

    // Runs an execution task on the thread until the thread has stopped and
    // its frame 0 is rebuilt.
    bool run(TaskExec *task)
    {
        task->thread = thread;
        thread->pendingTask = task;
        globalDebugger.manager()->add(task);
        bool settled = idle();
        thread->pendingTask = nullptr;
        return settled;
    }

    // Unwinds every caller that the frames allow.
    bool unwindAll()
    {
        for (int i = 0; i < 16; i++) {
            TaskUnwind *task = thread->frames.at(thread->frames.count() - 1)->unwindCaller();
            if (!task)
                return true;
            globalDebugger.manager()->add(task);
            if (!idle())
                return false;
        }
        return true;
    }

    // Ends gdb, which ends the program.
    void end()
    {
        globalDebugger.dispatch();
        eventDispatcher.dispatch();
        target->kill(nullptr);
    }

    std::unique_ptr<GdbTarget> target;
    TargetThread *thread = nullptr;
    TargetProcess *process = nullptr;
    pid_t gdbPid = 0;
    int programPid = 0;
};

// Where the frame stands: "function:line", "?" for a part without debug
// information.
inline std::string frameWhere(StackFrame *frame)
{
    Address pc;
    frame->programCounter(pc);
    LineRecordList records;
    std::string where = frame->function ? frame->function->nameText() : "?";
    if (frame->process() && frame->process()->findLineRecords(pc, records))
        where += ":" + std::to_string(records.at(0)->line);
    records.release();
    return where;
}

#endif
