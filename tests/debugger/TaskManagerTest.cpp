#include <gtest/gtest.h>

#include "debugger/DebuggerCore.h"
#include "tests/debugger/DebuggerTestSupport.h"

namespace {

// Counts its deletion and steps; finishes after a given number of steps.
struct CountingTask : Task {
    CountingTask(int *deleted, int stepsToFinish) : deleted(deleted), left(stepsToFinish) {}
    ~CountingTask() override { ++*deleted; }
    void step() override
    {
        steps++;
        if (--left <= 0)
            finish();
    }
    int *deleted;
    int left;
    int steps = 0;
};

// A parent that waits for its child and, once resumed twice after the child
// is done, detaches it and finishes.
struct ParentTask : Task {
    explicit ParentTask(int *resumes) : resumes(resumes) {}
    void resume() override
    {
        ++*resumes;
        Task::resume();
    }
    void step() override
    {
        Task *child = subtasks.count() ? subtasks.at(0) : nullptr;
        if (child && child->isDone() && ++sawDone == 2) {
            detach(child);
            finish();
            return;
        }
        suspend();
    }
    int *resumes;
    int sawDone = 0;
};

} // namespace

TEST(ByteBuffer, ReadsEachWidthInBothOrdersAndStopsAtTheEnd)
{
    ByteBuffer b;
    b.init(2);
    b.data[0] = 0x12;
    b.data[1] = 0x34;
    EXPECT_EQ(0x3412, b.readU16());
    EXPECT_EQ(-1, b.readU8());
    b.position = 0;
    b.bigEndian = 1;
    EXPECT_EQ(0x1234, b.readU16());
    b.position = 1;
    EXPECT_EQ(-1, b.readU16());   // one byte left
    EXPECT_EQ(1, b.position);
    EXPECT_EQ(0x34, b.readU8());

    b.allocate(3);
    EXPECT_EQ(0, b.position);
    EXPECT_EQ(0xFFFFFFFFu, b.readU32());   // three bytes left
    b.allocate(4);
    b.bigEndian = 0;
    std::memcpy(b.data, "\x78\x56\x34\x12", 4);
    EXPECT_EQ(0x12345678u, b.readU32());

    ByteBuffer copy;
    copy.init();
    copy.copyFrom(b);
    ASSERT_EQ(4, copy.size);
    EXPECT_EQ(0, std::memcmp(copy.data, b.data, 4));
    copy.free();
    b.free();
    EXPECT_EQ(0, b.size);
}

TEST(TaskManager, RunsReadyTasksUntilAPassStepsNoneAndDeletesFinishedOnes)
{
    TaskManager manager(nullptr);
    manager.run();   // empty: returns at once

    int deleted = 0;
    CountingTask *slow = new CountingTask(&deleted, 3);
    CountingTask *waiting = new CountingTask(&deleted, 1);
    waiting->suspend();
    manager.add(slow);
    manager.add(waiting);
    manager.run();
    EXPECT_EQ(1, deleted);   // the slow one, after three steps in three passes
    ASSERT_EQ(1, manager.count());
    EXPECT_EQ(0, waiting->steps);

    // Released while waiting: removed at the next pass, never stepped.
    waiting->release();
    manager.run();
    EXPECT_EQ(2, deleted);
    EXPECT_EQ(0, manager.count());
}

TEST(TaskManager, ResumesTheParentOfADoneTaskAtEveryPassUntilItDetaches)
{
    TaskManager manager(nullptr);
    int deleted = 0;
    int resumes = 0;
    ParentTask *parent = new ParentTask(&resumes);
    CountingTask *child = new CountingTask(&deleted, 2);
    parent->addSubtask(child);
    manager.add(child);
    manager.add(parent);
    // The done child resumes its parent at each pass until the parent
    // detaches it; then the child, without parent, is released and deleted,
    // and so is the finished parent.
    manager.run();
    EXPECT_EQ(2, resumes);
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(0, manager.count());
}

TEST(TaskManager, TaskFinishClearsReleased)
{
    Task task;
    task.release();
    task.finish();
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(task.isReleased());
}

TEST(TaskMemory, FilledDuringTheCallIsDoneAfterOneStepAndDeletedInTheSameRun)
{
    FakeSession s;
    s.target.base = 0x1000;
    s.target.memory = {1, 2, 3, 4};
    TaskManager manager(nullptr);
    Address at;
    at.setValue(0x1001);
    TaskMemory *memory = new TaskMemory(&s.process, 0, at, 2);
    memory->step();
    EXPECT_TRUE(memory->isDone());
    EXPECT_EQ(2, memory->buffer.data[0]);
    EXPECT_EQ(3, memory->buffer.data[1]);

    TaskMemory *second = new TaskMemory(&s.process, 0, at, 1);
    manager.add(second);
    manager.run();
    EXPECT_EQ(0, manager.count());
    delete memory;
}

TEST(TaskConnect, FinishesAtOnceWithoutTargetOrProgram)
{
    Debugger debugger;
    TaskConnect none(&debugger, "prog", nullptr);
    EXPECT_TRUE(none.isDone());

    debugger.createTarget(nullptr);
    struct Channel : IOChannel {
        void commandDone() override { done++; }
        int done = 0;
    } channel;
    TaskConnect empty(&debugger, "", &channel);
    EXPECT_TRUE(empty.isDone());
    EXPECT_EQ(1, channel.done);
    TaskConnect emptyNoChannel(&debugger, "", nullptr);
    EXPECT_TRUE(emptyNoChannel.isDone());

    // The plain target finishes the connection at once: done and waiting.
    TaskConnect plain(&debugger, "prog", nullptr);
    EXPECT_TRUE(plain.isDone());
    EXPECT_FALSE(plain.isReady());
    debugger.closeTargets();
}

TEST(TargetAccess, BaseFinishesConnectAndKillAndIgnoresOtherRequests)
{
    TargetAccess target;
    Task connect, kill;
    EXPECT_EQ(0, target.connect(&connect, "x"));
    EXPECT_EQ(0, target.kill(&kill));
    EXPECT_TRUE(connect.isDone());
    EXPECT_TRUE(kill.isDone());

    TargetProcess process(&target);
    TargetThread *thread = new TargetThread(&process);
    Address at;
    TaskMemory memory(&process, 0, at, 4);
    TaskRegister registers(thread, 0, &thread->registers);
    Task resume;
    target.readMemory(&memory);
    target.readRegisters(&registers);
    target.resume(&resume, thread, 2);
    for (Task *task : {(Task *)&memory, (Task *)&registers, &resume}) {
        EXPECT_FALSE(task->isDone());
        EXPECT_TRUE(task->isReady());
    }
    // Stepped, the requests finish with nothing filled.
    memory.step();
    registers.step();
    EXPECT_TRUE(memory.isDone());
    EXPECT_TRUE(registers.isDone());
}
