/*
 * Drives the tasks that move a thread, against a fake target that records each resume mode and
 * memory read. A test starts a task, runs the manager until it settles, checks the mode asked for,
 * then calls stop() to play the target's answer and runs again. In the recorded modes, 1 is a
 * single instruction and 2 lets the thread run on.
 */
#include <gtest/gtest.h>

#include "debugger/TaskExec.h"
#include "tests/debugger/DebuggerTestSupport.h"

namespace {

// Runs the global manager, then takes the queued stop events' reasons.
std::vector<int> runAndTakeStops()
{
    settle();
    std::vector<int> reasons;
    // The reasons are copied while the events are still queued; the dispatch afterwards empties
    // the queue for the next call.
    for (int i = 0; i < globalDebugger.events.count(); i++)
        if (globalDebugger.events.at(i)->kind == DebugStopped)
            reasons.push_back(globalDebugger.events.at(i)->reason);
    globalDebugger.dispatch();
    return reasons;
}

// The manager owns the task from here on and deletes it once finished, so the returned pointer
// must not be used after that.
template <class T> T *start(FakeSession &s)
{
    T *task = new T(s.thread);
    s.thread->pendingTask = task;
    globalDebugger.manager()->add(task);
    return task;
}

} // namespace

TEST(ExecutionTasks, StepInstructionResumesOnceAndReportsTheStop)
{
    FakeSession s;
    start<TaskStepInstruction>(s);
    // The thread is moving now: nothing is reported until the target stops.
    EXPECT_TRUE(runAndTakeStops().empty());
    EXPECT_EQ(std::vector<int>{1}, s.target.modes);
    s.stop();
    EXPECT_EQ(std::vector<int>{0}, runAndTakeStops());
    EXPECT_EQ(0, globalDebugger.manager()->count());
}

TEST(ExecutionTasks, ContinueStepsOffALocationFirst)
{
    FakeSession s;
    s.setPc(0x1000);
    Address at;
    at.setValue(0x1000);
    s.process.addLocation(at, new Breakpoint);
    start<TaskContinue>(s);
    runAndTakeStops();
    // The pc sits on a breakpoint location, so one instruction is stepped first; the real continue
    // follows only after that stop.
    EXPECT_EQ(std::vector<int>{1}, s.target.modes);
    s.stop();
    runAndTakeStops();
    EXPECT_EQ((std::vector<int>{1, 2}), s.target.modes);
    s.stop();
    EXPECT_EQ(1u, runAndTakeStops().size());

    // Away from any location it continues straight away.
    FakeSession plain;
    start<TaskContinue>(plain);
    runAndTakeStops();
    EXPECT_EQ(std::vector<int>{2}, plain.target.modes);
    plain.stop();
    EXPECT_EQ(1u, runAndTakeStops().size());
}

TEST(ExecutionTasks, NextInstructionSetsATemporaryStopAfterACallOnly)
{
    // call +0 (five bytes) at 0x1000, then a nop.
    FakeSession s;
    s.target.base = 0x1000;
    // The call at 0x1000 is five bytes long, so execution returns to 0x1005, where the nop lies.
    s.target.memory = {0xE8, 0, 0, 0, 0, 0x90};
    s.setPc(0x1000);
    Address after;
    after.setValue(0x1005);
    Breakpoint *user = new Breakpoint;
    // The user's breakpoint sits where the temporary stop will go, so both must share one
    // location.
    s.process.addLocation(after, user);

    start<TaskNextInstruction>(s);
    runAndTakeStops();
    EXPECT_EQ(std::vector<int>{2}, s.target.modes);
    // The instruction's bytes are asked for once.
    EXPECT_EQ(std::vector<uint64_t>{0x1000}, s.target.reads);
    BreakpointLocation *location = s.process.findLocation(after);
    ASSERT_NE(nullptr, location);
    EXPECT_EQ(2, location->references);
    // The pc is moved before the stop is announced, as if the call had returned.
    s.setPc(0x1005);
    s.stop();
    EXPECT_EQ(1u, runAndTakeStops().size());
    // The temporary reference is gone; the user's breakpoint stays.
    EXPECT_EQ(1, location->references);
    EXPECT_EQ(user, s.process.findBreakpointAt(after));

    // At the nop it single-steps.
    start<TaskNextInstruction>(s);
    runAndTakeStops();
    EXPECT_EQ((std::vector<int>{2, 1}), s.target.modes);
    s.stop();
    EXPECT_EQ(1u, runAndTakeStops().size());
}

TEST(ExecutionTasks, FinishWithoutMovingWhenDisconnectedOrExited)
{
    FakeSession s;
    // With no connection, both tasks end at their first run, without a resume or a stop event.
    s.target.connected = 0;
    start<TaskStepInstruction>(s);
    start<TaskContinue>(s);
    EXPECT_TRUE(runAndTakeStops().empty());
    EXPECT_TRUE(s.target.modes.empty());
    EXPECT_EQ(0, globalDebugger.manager()->count());

    s.target.connected = 1;
    start<TaskContinue>(s);
    runAndTakeStops();
    // The process ends while the continue is under way: the task finishes, but no stop is
    // reported.
    s.process.exited = 1;
    s.stop();
    EXPECT_TRUE(runAndTakeStops().empty());
    EXPECT_EQ(0, globalDebugger.manager()->count());

    // Statement steps without line records do not move the thread either.
    FakeSession lines;
    TaskStepStatement *statement = new TaskStepStatement(nullptr);
    // The thread is set after construction, because the constructor was given null.
    statement->thread = lines.thread;
    globalDebugger.manager()->add(statement);
    runAndTakeStops();
    EXPECT_TRUE(lines.target.modes.empty());
}

TEST(ExecutionTasks, TaskWithoutBehaviourOfItsOwnFinishes)
{
    for (Task *task : {(Task *)new TaskRun(nullptr), (Task *)new TaskRunUntil(nullptr),
                       (Task *)new TaskStop(nullptr)})
        globalDebugger.manager()->add(task);
    // An empty manager afterwards shows that none of the three waits for something, even without a
    // thread.
    settle();
    EXPECT_EQ(0, globalDebugger.manager()->count());
}
