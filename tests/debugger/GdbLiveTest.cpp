// The debugger on a real 64-bit program under gdb: breakpoints, statement
// steps, frames, expressions over the program's debug information, memory,
// and the end of gdb and the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "debugger/GdbCommands.h"
#include "tests/debugger/LiveSession.h"

namespace {

// The functions and lines of the thread's frames, innermost first.
std::vector<std::string> frameChain(TargetThread *thread)
{
    std::vector<std::string> chain;
    for (int i = 0; i < thread->frames.count(); i++)
        if (thread->frames.at(i)->function)
            chain.push_back(frameWhere(thread->frames.at(i)));
    return chain;
}

// Runs one command of the gdb line handler on the thread's frame 0; its
// answer, or its error.
std::string command(LiveSession &session, const char *line)
{
    RecordingChannel channel;
    channel.currentProcess = session.process;
    channel.currentThread = session.thread;
    channel.currentFrame = session.thread->frames.at(0);
    if (Task *task = handleGdbCommand(&channel, line)) {
        globalDebugger.manager()->add(task);
        EXPECT_TRUE(session.idle()) << line;
    }
    if (!channel.errors.empty())
        return "error: " + channel.errors[0];
    return channel.answers.empty() ? std::string() : channel.answers[0];
}

bool processGone(int pid)
{
    for (int i = 0; i < 100; i++) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        usleep(20000);
    }
    return false;
}

} // namespace

TEST(GdbLive, BreaksStepsReadsUnwindsAndEndsA64BitProgram)
{
    std::string program = liveDebuggee();
    uint64_t leaf = symbolAddress(program, "leaf");
    uint64_t magic = symbolAddress(program, "magic");
    ASSERT_NE(0u, leaf);
    LiveSession session;
    ASSERT_TRUE(session.start(program));
    ASSERT_NE(nullptr, session.target->cpu);
    EXPECT_STREQ("x86_64", session.target->cpu->name.c_str());
    EXPECT_EQ(8, session.target->pointerSize());

    // Stopped by gdb's "start" in main; the register read agrees with the
    // stop record instead of clearing the program counter.
    EXPECT_EQ((std::vector<std::string>{"main:21"}), frameChain(session.thread));
    RegisterValue *rip = session.thread->registers.at(session.target->cpu->pcRegister());
    EXPECT_EQ(1, rip->valid);
    Address sp;
    session.thread->frames.at(0)->stackPointer(sp);
    EXPECT_GT(sp.value(), 0xFFFFFFFFu);

    // A breakpoint on leaf's first instruction stops the program there;
    // the frames come from the stack before leaf has saved its frame
    // pointer.
    Address at;
    at.setValue(leaf);
    Breakpoint *breakpoint = new Breakpoint;
    breakpoint->number = 1;
    session.process->addLocation(at, breakpoint);
    TaskContinue *toLeaf = new TaskContinue(session.thread);
    ASSERT_TRUE(session.run(toLeaf));
    ASSERT_FALSE(session.process->exited);
    Address pc;
    session.thread->frames.at(0)->programCounter(pc);
    EXPECT_EQ(leaf, pc.value());
    ASSERT_TRUE(session.unwindAll());
    EXPECT_EQ((std::vector<std::string>{"leaf:7", "middle:15", "main:21"}), frameChain(session.thread));

    // Two statements on, doubled holds value * 2.
    for (int line : {8, 9}) {
        ASSERT_TRUE(session.run(new TaskStepStatement(nullptr)));
        EXPECT_EQ("leaf:" + std::to_string(line), frameWhere(session.thread->frames.at(0)));
    }
    EXPECT_EQ("42", command(session, "print magic * 2"));
    EXPECT_EQ("22", command(session, "print value"));
    EXPECT_EQ("44", command(session, "print doubled"));
    EXPECT_EQ("45", command(session, "print doubled + 1"));
    Address magicAt;
    magicAt.setValue(magic);
    TaskMemory memory(session.process, 0, magicAt, 4);
    memory.step();
    ASSERT_TRUE(session.pump([&] { return memory.isReady(); }));
    memory.step();
    EXPECT_EQ(4, memory.delivered);
    EXPECT_EQ(21u, memory.buffer.readU32());
    ASSERT_TRUE(session.unwindAll());
    EXPECT_EQ((std::vector<std::string>{"leaf:9", "middle:15", "main:21"}), frameChain(session.thread));

    // The second call of leaf hits the breakpoint again; once deleted, the
    // program runs to its end.
    ASSERT_TRUE(session.run(new TaskContinue(session.thread)));
    session.thread->frames.at(0)->programCounter(pc);
    EXPECT_EQ(leaf, pc.value());
    ASSERT_TRUE(session.unwindAll());
    EXPECT_EQ((std::vector<std::string>{"leaf:7", "middle:15", "main:22"}), frameChain(session.thread));
    session.process->removeBreakpoint(breakpoint);
    EXPECT_EQ(nullptr, session.process->findLocation(at));
    ASSERT_TRUE(session.run(new TaskContinue(session.thread)));
    EXPECT_EQ(1, session.process->exited);

    session.end();
    EXPECT_EQ(0, session.target->isConnected());
    EXPECT_TRUE(processGone(session.programPid));
    // gdb has been reaped: it is no longer a child of this process.
    EXPECT_EQ(-1, waitpid(session.gdbPid, nullptr, WNOHANG));
}
