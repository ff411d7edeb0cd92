/*
 * Exercises a Debugger by itself: how it makes targets, delivers queued events to listeners and
 * reads a command line. Each test builds its own object, so the tests share no debugger state.
 * Posted events wait in a queue until dispatch hands them to the listening channels. The command
 * line test also moves the whole process into a temporary directory, so it has to return before it
 * removes that directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "debugger/DebuggerCore.h"

namespace {

// Appends its name to a log that several channels share, so the order of delivery can be read as
// one string. It keeps plain pointers, so the log must outlive it. The unnamed namespace keeps it
// apart from the struct of the same name in the test support header.
struct RecordingChannel : IOChannel {
    RecordingChannel(std::string *log, const char *name) : log(log), name(name) {}
    void onTargetEvent(DebugEvent *event) override { *log += name; }
    std::string *log;
    const char *name;
};

} // namespace

TEST(Debugger, CreatesPlainTargetsForNoNameAndGdbOnly)
{
    Debugger debugger;
    EXPECT_NE(nullptr, debugger.createTarget(nullptr));
    EXPECT_NE(nullptr, debugger.createTarget("gdb"));
    EXPECT_EQ(nullptr, debugger.createTarget("native"));
    EXPECT_EQ(2, debugger.targets.count());
    // The result is 1 although two targets were open, so it is not the number of targets closed.
    EXPECT_EQ(1, debugger.closeTargets());
    EXPECT_EQ(0, debugger.targets.count());
}

TEST(Debugger, DispatchDeliversToEveryListenerOfTheTargetInOrderAndFreesEvents)
{
    Debugger debugger;
    TargetAccess *watched = debugger.createTarget(nullptr);
    TargetAccess *other = debugger.createTarget(nullptr);
    std::string log;
    RecordingChannel a(&log, "a"), b(&log, "b");
    debugger.addListener(&a, watched);
    debugger.addListener(&b, watched);
    debugger.postEvent(new DebugEvent(watched, DebugStopped));
    DebugEvent *console = new DebugEvent(other, DebugConsole);
    console->text = new String("~\"hello\"");
    debugger.postEvent(console);   // nobody listens: deleted undelivered (ASan checks)
    debugger.dispatch();
    EXPECT_EQ("ab", log);
    EXPECT_EQ(0, debugger.events.count());
    // Dispatch frees the events but leaves the listener records, so they are deleted here; the
    // channels they refer to are locals.
    for (int i = 0; i < debugger.listeners.count(); i++)
        delete debugger.listeners.at(i);
    debugger.closeTargets();
}

TEST(Debugger, GdbMainReadsTheOptionsAndLogsTheArguments)
{
    char dir[] = "/tmp/kivdbgXXXXXX";
    // mkdtemp replaces the X characters in place, so dir must be a writable array and holds the
    // real name from here on.
    ASSERT_NE(nullptr, mkdtemp(dir));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    std::string logPath = std::string(dir) + "/log.txt";
    std::string cd = std::string("--cd=") + dir;

    // Naming "native" creates no target, as in the first test, while an empty name still creates
    // one. In the second row "mi2" is the value of -i, so the program is "prog2", and the option
    // after it does not replace it.
    struct Case {
        std::vector<const char *> args;
        const char *targetName;
        const char *program;
        int targets;
    } cases[] = {
        {{"kiv", "-t", "native", "prog"}, "native", "prog", 0},
        {{"kiv", "-mi", "-q", "-nw", "-i", "mi2", "prog2", "--CommandTask=x"}, "gdb", "prog2", 1},
        {{"kiv", "prog3"}, "", "prog3", 1},
    };
    for (Case &c : cases) {
        Debugger debugger;
        debugger.logPath = nullptr;
        debugger.gdbMain((int)c.args.size(), const_cast<char **>(c.args.data()));
        EXPECT_STREQ(c.targetName, debugger.targetName.c_str());
        EXPECT_STREQ(c.program, debugger.program.c_str());
        EXPECT_EQ(c.targets, debugger.targets.count());
        debugger.shutdown();
    }

    {
        Debugger debugger;
        debugger.logPath = logPath.c_str();
        const char *args[] = {"kiv", cd.c_str(), "prog"};
        debugger.gdbMain(3, const_cast<char **>(args));
        EXPECT_STREQ(dir, debugger.workingDirectory.c_str());
        char now[4096];
        ASSERT_NE(nullptr, getcwd(now, sizeof now));
        // The option has to change the directory of the process itself as well as the stored
        // string.
        EXPECT_STREQ(dir, now);
        ASSERT_NE(nullptr, debugger.getParser());   // the handlers' one parser
        debugger.shutdown();
        EXPECT_EQ(nullptr, debugger.getParser());
    }
    ASSERT_EQ(0, chdir(cwd));
    FILE *file = std::fopen(logPath.c_str(), "r");
    ASSERT_NE(nullptr, file);
    char text[4096] = {0};
    size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // Numbering starts at 1 because the program name in args[0] is not logged.
    EXPECT_EQ("Arg 1: '" + cd + "'\nArg 2: 'prog'\n", std::string(text, n));
    // The log goes first, since rmdir removes only an empty directory.
    std::remove(logPath.c_str());
    rmdir(dir);
}
