// The debugger on a real 64-bit program under gdb: breakpoints, statement
// steps, frames, expressions over the program's debug information, memory,
// and the end of gdb and the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>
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

// Runs one command of the gdb line handler on a frame of the thread; its
// answer, or its error.
std::string command(LiveSession &session, const char *line, int level = 0)
{
    RecordingChannel channel;
    channel.currentProcess = session.process;
    channel.currentThread = session.thread;
    channel.currentFrame = session.thread->frames.at(level);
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

    // A statement step into a call stops where the callee's body starts,
    // past its prologue, as gdb's does.
    ASSERT_TRUE(session.run(new TaskStepStatement(nullptr)));
    ASSERT_TRUE(session.unwindAll());
    EXPECT_EQ((std::vector<std::string>{"middle:15", "main:21"}), frameChain(session.thread));
    EXPECT_EQ("21", command(session, "print value"));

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
    session.thread->frames.at(0)->stackPointer(sp);
    EXPECT_EQ(std::to_string(sp.value() + 8), command(session, "print $rsp + 8"));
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
    // A caller's variables are read in the caller's frame.
    EXPECT_EQ("21", command(session, "print value", 1));

    // The second call of leaf hits the breakpoint again.
    ASSERT_TRUE(session.run(new TaskContinue(session.thread)));
    session.thread->frames.at(0)->programCounter(pc);
    EXPECT_EQ(leaf, pc.value());
    ASSERT_TRUE(session.unwindAll());
    EXPECT_EQ((std::vector<std::string>{"leaf:7", "middle:15", "main:22"}), frameChain(session.thread));
    session.process->removeBreakpoint(breakpoint);
    EXPECT_EQ(nullptr, session.process->findLocation(at));

    // Killing the stopped program ends it and gdb, and reaps gdb.
    ASSERT_GT(session.programPid, 0);
    EXPECT_EQ(0, ::kill(session.programPid, 0));
    TaskKill *kill = new TaskKill(nullptr);
    kill->thread = session.thread;
    globalDebugger.manager()->add(kill);
    ASSERT_TRUE(session.idle());
    EXPECT_EQ(0, session.target->isConnected());
    EXPECT_TRUE(processGone(session.programPid));
    // gdb has been reaped: it is no longer a child of this process.
    EXPECT_EQ(-1, waitpid(session.gdbPid, nullptr, WNOHANG));
}

namespace {

// gdb's own answers for the same program: the script runs through gdb's
// machine interface, with a time bound.
std::string gdbTranscript(const std::string &program, const char *script)
{
    std::string scriptPath = testing::TempDir() + "gdb-live-script.txt";
    FILE *file = fopen(scriptPath.c_str(), "w");
    if (!file)
        return "";
    fputs(script, file);
    fclose(file);
    std::string command = "timeout 30 gdb -i mi2 -nx -q " + program + " < " + scriptPath + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string text;
    char piece[4096];
    while (pipe && fgets(piece, sizeof piece, pipe))
        text += piece;
    if (pipe)
        pclose(pipe);
    return text;
}

// Every match of the pattern's groups, one text per match with the groups
// joined by '|'; addresses as numbers so that both ways of writing them agree.
std::vector<std::string> matches(const std::string &text, const char *pattern)
{
    std::vector<std::string> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        std::string joined;
        for (size_t g = 1; g < it->size(); g++) {
            std::string part = (*it)[g].str();
            if (part.compare(0, 2, "0x") == 0)
                part = std::to_string(std::strtoull(part.c_str(), nullptr, 16));
            joined += (g > 1 ? "|" : "") + part;
        }
        found.push_back(joined);
    }
    return found;
}

const char BacktraceLine[] = R"re(#(\d+) +(?:(0x[0-9a-fA-F]+) in )?(\w+) \(.*?\) at (?:[^ ]*/)?(\w+\.c):(\d+))re";
const char FrameTuple[] =
    R"re(level="(\d+)",addr="(0x[0-9a-fA-F]+)",func="(\w+)",file="(?:[^"]*/)?(\w+\.c)",fullname="[^"]*",line="(\d+))re";

} // namespace

// The gdb line handler on the live program, in the console and the machine
// interface forms, against what gdb itself answers for the same program.
TEST(GdbLive, CommandHandlerAgreesWithGdbOnTheSameProgram)
{
    std::string program = liveDebuggee();
    std::string gdb = gdbTranscript(program, "-break-insert callchain.c:9\n-exec-run\nbt\ninfo locals\n"
                                             "print magic * 2\n-stack-list-frames\n"
                                             "-data-read-memory-bytes &magic 4\n"
                                             "-data-evaluate-expression \"magic * 2\"\n"
                                             "-stack-list-locals --simple-values\n"
                                             "-break-insert callchain.c:10\n-gdb-exit\n");
    ASSERT_NE(std::string::npos, gdb.find("*stopped,reason=\"breakpoint-hit\"")) << gdb;

    LiveSession session;
    ASSERT_TRUE(session.start(program));
    RecordingChannel channel;
    channel.currentProcess = session.process;
    channel.currentThread = session.thread;
    auto run = [&](const char *line) {
        channel.currentFrame = session.thread->frames.at(0);
        channel.answers.clear();
        channel.errors.clear();
        if (Task *task = handleGdbCommand(&channel, line)) {
            globalDebugger.manager()->add(task);
            EXPECT_TRUE(session.idle()) << line;
        }
        EXPECT_EQ(std::vector<std::string>{}, channel.errors) << line;
        std::string all;
        for (const std::string &answer : channel.answers)
            all += answer;
        return all;
    };

    // The breakpoint lands where gdb puts it, and the program stops there.
    std::string bkpt = run("break callchain.c:9");
    EXPECT_EQ(matches(gdb, R"re(\^done,bkpt=\{number="1".*?addr="(0x[0-9a-f]+)")re"),
              matches(bkpt, R"re(addr="(0x[0-9a-fA-F]+)")re"));
    testing::internal::CaptureStdout();
    run("cont");
    EXPECT_EQ("0^running\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("leaf:9", frameWhere(session.thread->frames.at(0)));

    // Frames: the same functions, lines and return addresses. gdb leaves out
    // the caller of main, which has no debug information.
    std::vector<std::string> ours = matches(run("bt"), BacktraceLine);
    std::vector<std::string> theirs = matches(gdb, BacktraceLine);
    ASSERT_EQ(3u, theirs.size()) << gdb;
    ASSERT_GE(ours.size(), 3u);
    for (size_t i = 1; i < 3; i++)
        EXPECT_EQ(theirs[i], ours[i]);
    EXPECT_EQ("0||leaf|callchain.c|9", theirs[0]);
    EXPECT_EQ(theirs[0].substr(3), ours[0].substr(ours[0].find("|leaf") + 1));
    ours = matches(run("1-stack-list-frames"), FrameTuple);
    theirs = matches(gdb, FrameTuple);
    ASSERT_GE(ours.size(), 3u);
    EXPECT_EQ(theirs, std::vector<std::string>(ours.begin(), ours.begin() + 3));

    // Locals and expressions over the debug information.
    EXPECT_EQ(matches(gdb, R"re(~"(\w+ = \d+)\\n")re")[0] + "\n", run("info locals"));
    EXPECT_EQ(matches(gdb, R"re(~"\$1 = (\d+)\\n")re"), std::vector<std::string>{run("print magic * 2")});
    EXPECT_EQ(matches(gdb, R"re(\^done,(value="\d+"))re"),
              std::vector<std::string>{run("2-data-evaluate-expression \"magic * 2\"")});
    EXPECT_EQ(matches(gdb, R"re(\^done,(memory=\[.*\]))re"),
              std::vector<std::string>{run("3-data-read-memory-bytes &magic 4")});

    EXPECT_EQ(matches(gdb, R"re(\^done,(locals=\[.*\]))re"),
              std::vector<std::string>{run("4-stack-list-locals --simple-values")});

    // The machine-interface breakpoint agrees too; both statement steps
    // move one line on.
    std::string second = run("5-break-insert callchain.c:10");
    EXPECT_EQ(matches(gdb, R"re(\^done,bkpt=\{number="2".*?addr="(0x[0-9a-f]+)")re"),
              matches(second, R"re(addr="(0x[0-9a-fA-F]+)")re"));
    testing::internal::CaptureStdout();
    run("next");
    EXPECT_EQ("leaf:10", frameWhere(session.thread->frames.at(0)));
    run("6-exec-next");
    EXPECT_EQ("6^running\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("leaf:11", frameWhere(session.thread->frames.at(0)));

    // Deleted in gdb too: the program runs to its end.
    for (const std::string &text : {bkpt, second}) {
        std::vector<std::string> number = matches(text, R"re(number="(\d+)")re");
        ASSERT_EQ(1u, number.size());
        EXPECT_EQ("", run(("7-break-delete " + number[0]).c_str()));
    }
    testing::internal::CaptureStdout();
    run("cont");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, session.process->exited);
}

// Ending the session while the program runs: gdb is interrupted so that it
// hears the request to exit, and the program and gdb are gone in bounded
// time.
TEST(GdbLive, KillingARunningProgramEndsItAndGdb)
{
    LiveSession session;
    ASSERT_TRUE(session.start(std::string(KIV_FIXTURE_DIR) + "/spinner64"));
    TaskContinue *run = new TaskContinue(session.thread);
    session.thread->pendingTask = run;
    globalDebugger.manager()->add(run);
    ASSERT_TRUE(session.pump([&] { return session.process->running == 1; }));
    // Let it run a little.
    session.pump([] { return false; }, 1);
    EXPECT_EQ(0, ::kill(session.programPid, 0));

    Task kill;
    EXPECT_EQ(1, session.target->kill(&kill));
    EXPECT_TRUE(kill.isDone());
    // gdb left by itself rather than being killed after the grace time.
    EXPECT_TRUE(WIFEXITED(session.target->gdbStatus)) << session.target->gdbStatus;
    EXPECT_TRUE(processGone(session.programPid));
    EXPECT_EQ(-1, waitpid(session.gdbPid, nullptr, WNOHANG));
    // The task that waited for the program to stop has ended.
    EXPECT_TRUE(session.idle());
}

// gdb refuses to run a program with a breakpoint it cannot insert (here at
// an address of the position-independent file that the loaded program does
// not map): the waiting task ends with gdb's reasons instead of waiting for
// a stop that never comes, and the program stays where it stopped.
TEST(GdbLive, ARefusedResumeEndsTheWaitWithGdbsReason)
{
    std::string program = std::string(KIV_FIXTURE_DIR) + "/callchainpie64";
    LiveSession session;
    ConsoleChannel channel(session.target.get());
    ASSERT_TRUE(session.start(program));
    Address unmapped;
    unmapped.setValue(symbolAddress(program, "leaf"));
    ASSERT_LT(unmapped.value(), 0x10000u);
    session.process->addLocation(unmapped, new Breakpoint);
    Address before, after;
    session.thread->frames.at(0)->programCounter(before);
    ASSERT_TRUE(session.run(new TaskContinue(session.thread)));
    session.thread->frames.at(0)->programCounter(after);
    EXPECT_EQ(before.value(), after.value());
    EXPECT_EQ(0, session.process->exited);
    EXPECT_EQ(0, session.process->running);
    globalDebugger.dispatch();
    ASSERT_FALSE(channel.texts.empty());
    EXPECT_NE(std::string::npos, channel.texts.back().find("Cannot insert breakpoint")) << channel.texts.back();
}
