// The unwinder and the statement step over the debug information of a real
// fixture, with the scripted target standing in for the program.
#include <gtest/gtest.h>

#include "debugger/TaskExec.h"
#include "tests/debugger/DebuggerTestSupport.h"

TEST(DebugInfoUnwind, WithoutFrameRulesReadsTheSavedPairAtTheFramePointer)
{
    FakeSession s;
    BinaryFile *file = loadDebuggee(s.process);
    ASSERT_NE(nullptr, file);
    Function *add = functionNamed(file, "add");
    ASSERT_NE(nullptr, add);

    // The pc is set three bytes past the entry, so add has to be found from an address inside it
    // and not just from its start.
    Address pc = add->location.address;
    pc.add(3);
    s.target.base = 0xBFFF0000;
    // Two little-endian words lie at the base: 00 01 FF BF is the saved frame pointer 0xBFFF0100,
    // and BC 9A 04 08 is the return address 0x08049ABC.
    s.target.memory = {0x00, 0x01, 0xFF, 0xBF, 0xBC, 0x9A, 0x04, 0x08};
    s.setPc(pc.value());
    s.setRegister(s.target.cpu->fpRegister(), 0xBFFF0000);
    StackFrame *frame = s.thread->frames.at(0);
    globalDebugger.manager()->add(frame->beginUnwind());
    settle();

    EXPECT_EQ(add, frame->function);
    EXPECT_EQ(1, frame->callerKnown);
    EXPECT_EQ(0xBFFF0100u, frame->savedFramePointer.value());
    EXPECT_EQ(0x08049ABCu, frame->returnAddress.value());
    EXPECT_EQ(0xBFFF0000u, frame->frameAddr.value());
    // One read at the frame pointer has to fetch both words; a second read at base + 4 would add
    // an entry and fail here.
    EXPECT_EQ(std::vector<uint64_t>{0xBFFF0000}, s.target.reads);
    EXPECT_EQ(0, globalDebugger.manager()->count());
}

TEST(DebugInfoStep, StatementStepKeepsSteppingWithinTheLine)
{
    FakeSession s;
    BinaryFile *file = loadDebuggee(s.process);
    ASSERT_NE(nullptr, file);
    Function *main = functionNamed(file, "main");
    ASSERT_NE(nullptr, main);
    LineRecordList records;
    ASSERT_GT(s.process.findLineRecords(main->location.address, records), 0);
    LineRecord *first = records.at(0);
    // The test later stops at address + 1 and expects still to be in the line, which needs a line
    // of at least two bytes.
    ASSERT_GT(first->length, 1);

    s.setPc(first->address.value());
    TaskStepStatement *step = new TaskStepStatement(nullptr);
    step->thread = s.thread;
    // stop() resumes whatever pendingTask points to and does nothing when it is null, so the step
    // must be registered here before the first stop.
    s.thread->pendingTask = step;
    globalDebugger.manager()->add(step);
    settle();
    EXPECT_EQ(std::vector<int>{1}, s.target.modes);

    // Still in the line: another single step.
    s.setPc(first->address.value() + 1);
    s.stop();
    settle();
    EXPECT_EQ((std::vector<int>{1, 1}), s.target.modes);
    EXPECT_EQ(0, globalDebugger.events.count());

    // Past the line: the stop is reported.
    s.setPc(first->address.value() + first->length);
    s.stop();
    settle();
    EXPECT_EQ((std::vector<int>{1, 1}), s.target.modes);
    ASSERT_EQ(1, globalDebugger.events.count());
    EXPECT_EQ(DebugStopped, globalDebugger.events.at(0)->kind);
    globalDebugger.dispatch();
    EXPECT_EQ(0, globalDebugger.manager()->count());
}
