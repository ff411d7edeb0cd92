/*
 * Checks the two halves of walking a stack: preparing the innermost frame, and deriving a caller
 * from it. Both beginUnwind() and unwindCaller() return a task that does its work only once the
 * global manager has it and settle() has run. A null task means that the chain ends.
 */
#include <gtest/gtest.h>

#include "debugger/StackFrame.h"
#include "tests/debugger/DebuggerTestSupport.h"

TEST(StackFrame, BeginUnwindNamesEachRegisterAndEndsWithoutAFunction)
{
    FakeSession s;
    StackFrame *frame = s.thread->frames.at(0);
    // A wrong level on purpose, so that the reset to 0 shows.
    frame->level = 3;
    TaskUnwind *task = frame->beginUnwind();
    EXPECT_EQ(0, frame->level);
    EXPECT_EQ(1, frame->registersDirect);
    ASSERT_EQ(s.thread->registers.count(), frame->registerSources.count());
    for (int i = 0; i < frame->registerSources.count(); i++) {
        EXPECT_EQ(LocRegister, frame->registerSources.at(i)->kind);
        // In the innermost frame, register i is found in the thread's own register i.
        EXPECT_EQ(i, frame->registerSources.at(i)->reg);
    }
    globalDebugger.manager()->add(task);
    settle();
    // No binary knows the program counter: the chain ends at this frame.
    EXPECT_EQ(nullptr, frame->function);
    EXPECT_EQ(0, frame->callerKnown);
    EXPECT_EQ(nullptr, frame->unwindCaller());
    EXPECT_EQ(0, globalDebugger.manager()->count());
}

TEST(StackFrame, CallerTakesTheSavedPairAndFrameAddress)
{
    FakeSession s;
    Processor *cpu = s.target.cpu;
    s.setRegister(cpu->fpRegister(), 0xBFFF0000);
    StackFrame *frame = s.thread->frames.at(0);
    // Filled in by hand in place of a finished unwind of this frame.
    frame->savedFramePointer.setValue(0xBFFF0100);
    frame->returnAddress.setValue(0x08049123);
    frame->frameAddr.setValue(0xBFFF0000);
    frame->callerKnown = 1;
    frame->level = 0;
    TaskUnwind *task = frame->unwindCaller();
    ASSERT_NE(nullptr, task);
    globalDebugger.manager()->add(task);
    settle();

    ASSERT_EQ(2, s.thread->frames.count());
    StackFrame *caller = s.thread->frames.at(1);
    EXPECT_EQ(1, caller->level);
    Address pc, fp, sp;
    caller->programCounter(pc);
    caller->framePointer(fp);
    caller->stackPointer(sp);
    EXPECT_EQ(0x08049123u, pc.value());
    EXPECT_EQ(0xBFFF0100u, fp.value());
    EXPECT_EQ(0xBFFF0000u, sp.value());
    const Location *spSource = caller->registerSources.at(cpu->spRegister());
    EXPECT_EQ(LocAddress, spSource->kind);
    // The source of the stack pointer is the frame address plus four: 0xBFFF0000 + 4.
    EXPECT_EQ(0xBFFF0004u, spSource->address.value());

    // Without a saved frame pointer there is no caller, even though callerKnown is still 1.
    frame->savedFramePointer.clear();
    EXPECT_EQ(nullptr, frame->unwindCaller());
}
