/*
 * Feeds command lines to handleGdbCommand and checks what reaches the channel, what goes to
 * standard output and which task comes back. A null result leaves nothing to run, while a returned
 * task does its work only when it is stepped, directly or by the global manager through settle.
 * Commands about a program take the process, thread and frame from the channel, which select fills
 * from a fake session. Variables and the source path outlive a single channel, so the order of
 * commands matters for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AddrTable.h"
#include "debugger/GdbCommands.h"
#include "debugger/TaskExec.h"
#include "tests/debugger/DebuggerTestSupport.h"

namespace {

// Runs a returned task that only reports (an unknown command) and deletes it.
void runAndDelete(Task *task)
{
    // One step is enough for such a task, and as the manager never received it, the caller has to
    // delete it.
    task->step();
    delete task;
}

} // namespace

TEST(GdbCommands, ReadsTheTokenAndAnswersSettingsAndVariableObjects)
{
    // An empty answer differs from none: "12" alone answers with an empty text, while an unknown
    // setting in gdb-show stays silent. A token may be followed by a dash, and a line without one
    // leaves the token at 0. Every row has a new channel, yet the generated names go on from var1
    // to var2, so these rows must keep their order.
    struct Case {
        const char *line;
        const char *answer;   // null: no answer
        int token;
    } cases[] = {
        {"12", "", 12},
        {"12-gdb-show prompt", "value=\"(gdb) \"", 12},
        {"gdb-show endian", "value=\"little\"", 0},
        {"gdb-show colour", nullptr, 0},
        {"exec-return", nullptr, 0},
        {"3-break-disable 1", nullptr, 3},
        {"gdb-set width 0", "", 0},
        {"stack-info-depth", "depth=\"1\"", 0},
        {"stack-list-locals 1", "locals=[]", 0},
        {"echo hello", "hello", 0},
        {"4-var-create - * x+1", "name=\"var1\",numchild=\"0\",type=\"int\"", 4},
        {"var-create - * y", "name=\"var2\",numchild=\"0\",type=\"int\"", 0},
        {"var-create mine * y", "name=\"mine\",numchild=\"0\",type=\"int\"", 0},
        {"environment-directory /a /b", "source-path=\"/a;/b\"", 0},
    };
    for (const Case &c : cases) {
        RecordingChannel channel;
        EXPECT_EQ(nullptr, handleGdbCommand(&channel, c.line)) << c.line;
        EXPECT_EQ(c.token, channel.token) << c.line;
        if (c.answer) {
            ASSERT_EQ(1u, channel.answers.size()) << c.line;
            EXPECT_EQ(c.answer, channel.answers[0]) << c.line;
        } else {
            EXPECT_TRUE(channel.answers.empty()) << c.line;
        }
        EXPECT_TRUE(channel.errors.empty()) << c.line;
    }
    // The stored path keeps the blank between the directories; only the answer joins them with a
    // semicolon.
    EXPECT_STREQ("/a /b", globalDebugger.sourcePath.c_str());
}

TEST(GdbCommands, UnknownCommandsAndMissingProcessAreReported)
{
    // A leading dash is accepted only after a token: "12-gdb-show prompt" is known, "-gdb-show
    // prompt" is not. An unknown setting makes gdb-set an unknown command, unlike gdb-show, which
    // says nothing.
    const char *unknown[] = {"-gdb-show prompt", "frobnicate x", "gdb-set colour red"};
    for (const char *line : unknown) {
        RecordingChannel channel;
        Task *task = handleGdbCommand(&channel, line);
        ASSERT_NE(nullptr, task) << line;
        runAndDelete(task);
        ASSERT_EQ(1u, channel.errors.size()) << line;
        // The message quotes the whole line with its arguments, not just the command word.
        EXPECT_EQ(std::string("CommandTask '") + line + "' not found.", channel.errors[0]);
    }
    const char *needProcess[] = {"cont",       "7-exec-continue", "stepi", "info regs", "data-list-register-values",
                                 "break-list", "break-delete 1"};
    for (const char *line : needProcess) {
        // This channel never went through select, so it has no current process, and the commands
        // must report that at once without returning a task.
        RecordingChannel channel;
        EXPECT_EQ(nullptr, handleGdbCommand(&channel, line)) << line;
        EXPECT_EQ(std::vector<std::string>{"No process."}, channel.errors) << line;
    }
    RecordingChannel channel;
    handleGdbCommand(&channel, "info nothing");
    // The expected text itself holds a backslash before each quote, so the channel receives the
    // message already escaped.
    EXPECT_EQ(std::vector<std::string>{"Undefined info CommandTask: \\\"nothing\\\". Try \\\"help info\\\"."},
              channel.errors);
}

TEST(GdbCommands, StartsExecutionTasksOnTheCurrentThreadAndListsThreads)
{
    FakeSession s;
    s.setPc(0x401000);
    s.process.processId = 42;
    s.thread->id = 5;
    RecordingChannel channel;
    s.select(channel);

    // The running notice goes to standard output and not to the channel, so it has to be captured.
    // The token 7 is repeated in front of it; stepi, given without a token, prints nothing.
    testing::internal::CaptureStdout();
    Task *task = handleGdbCommand(&channel, "7-exec-continue");
    EXPECT_EQ("7^running\n", testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, dynamic_cast<TaskContinue *>(task));
    EXPECT_EQ(task, s.thread->pendingTask);
    EXPECT_EQ(s.thread, static_cast<TaskContinue *>(task)->thread);
    EXPECT_EQ(&s.target, static_cast<TaskContinue *>(task)->target);
    // The task was never added to the manager, so the test deletes it, and the thread's pointer is
    // cleared first so that it does not refer to a deleted task.
    s.thread->pendingTask = nullptr;
    delete task;

    testing::internal::CaptureStdout();
    task = handleGdbCommand(&channel, "stepi");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_NE(nullptr, dynamic_cast<TaskStepInstruction *>(task));
    s.thread->pendingTask = nullptr;
    delete task;

    // The first query since start answers "No registers."; the next lists.
    gdbFirstQuery = 1;
    testing::internal::CaptureStdout();
    handleGdbCommand(&channel, "info threads");
    handleGdbCommand(&channel, "info threads");
    EXPECT_EQ("~\"info threads\\n\"\n~\"info threads\\n\"\n~\"* 1 thread 42.0x5 0x00401000 in ?? ()\\n\"\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<std::string>{"No registers."}, channel.errors);
}

TEST(GdbCommands, ListsBreakpointsAndDescribesTheCurrentFrame)
{
    FakeSession s;
    s.setPc(0x401000);
    RecordingChannel channel;
    s.select(channel);
    Address at;
    at.setValue(0x401010);
    Breakpoint *kept = new Breakpoint;
    s.process.addLocation(at, kept);
    Breakpoint *once = new Breakpoint;
    // A temporary breakpoint is listed with disp "del", the other with "keep".
    once->temporary = 1;
    at.setValue(0x401020);
    s.process.addLocation(at, once);

    handleGdbCommand(&channel, "break-list");
    handleGdbCommand(&channel, "down");   // at level 0 it stays there
    handleGdbCommand(&channel, "frame");
    String pc, first, second;
    // The expected addresses go through formatAddress too, so the test does not fix how an address
    // is written.
    at.setValue(0x401000);
    formatAddress(at, pc);
    at.setValue(0x401010);
    formatAddress(at, first);
    at.setValue(0x401020);
    formatAddress(at, second);
    ASSERT_EQ(3u, channel.answers.size());
    EXPECT_EQ(std::string("BreakpointTable={nr_rows=\"2\",nr_cols=\"6\",body=[bkpt={number=\"1\",type=\"breakpoint\","
                          "disp=\"keep\",enabled=\"yes\",addr=\"") + first.c_str() +
                  "\"},bkpt={number=\"2\",type=\"breakpoint\",disp=\"del\",enabled=\"yes\",addr=\"" + second.c_str() +
                  "\"}]}",
              channel.answers[0]);
    EXPECT_EQ(std::string("#0  ") + pc.c_str() + " in ??\n", channel.answers[1]);
    // At the innermost frame, down prints the same line as frame and leaves the selection alone.
    EXPECT_EQ(channel.answers[1], channel.answers[2]);
    EXPECT_EQ(s.thread->frames.at(0), channel.currentFrame);

    // Answers pile up in the channel, so the three checked above are dropped before the next
    // count.
    channel.answers.clear();
    Task *frames = handleGdbCommand(&channel, "stack-list-frames");
    ASSERT_NE(nullptr, frames);
    // The frame list is produced by a task, so its answer exists only after the manager has run.
    // Nothing was put into the target's memory, so reads return zeros, and just level 0 is
    // expected.
    globalDebugger.manager()->add(frames);
    settle();
    ASSERT_EQ(1u, channel.answers.size());
    EXPECT_EQ(std::string("stack=[frame={level=\"0\",addr=\"") + pc.c_str() + "\",func=\"?\"}]", channel.answers[0]);

    s.process.processId = 9;
    s.thread->id = 3;
    testing::internal::CaptureStdout();
    handleGdbCommand(&channel, "info program");
    // The pc 0x401000 matches neither breakpoint address, 0x401010 or 0x401020, and the report
    // speaks of a breakpoint that has since been deleted.
    EXPECT_EQ(std::string("~\"info program\\n\"\n~\"\\tUsing the running image of child thread 9.0x3.\\n\"\n"
                          "~\"Program stopped at ") + pc.c_str() +
                  ".\\n\"\n~\"It stopped at a breakpoint that has since been deleted.\\n\"\n"
                  "~\"Type \\\"info stack\\\" or \\\"info registers\\\" for more information.\\n\"\n",
              testing::internal::GetCapturedStdout());
}

TEST(GdbCommands, PrintsExpressionValuesInBothForms)
{
    FakeSession s;
    s.setPc(0x401000);
    RecordingChannel channel;
    s.select(channel);
    // The variable v stands for the expression 6*7, which is evaluated below to 42. The answer to
    // its creation is dropped so that each row starts with none.
    handleGdbCommand(&channel, "var-create v * 6*7");
    channel.answers.clear();

    // print and p answer with the bare value, the two evaluate commands with value="...". A
    // negative result such as 2-3 is fine although the text -1 does not parse. An unknown symbol
    // is reported as an answer, not as an error.
    struct Case {
        const char *line;
        const char *answer;
    } cases[] = {
        {"print 1+2", "3"},
        {"p 2-3", "-1"},
        {"data-evaluate-expression 7%3", "value=\"1\""},
        {"var-evaluate-expression v", "value=\"42\""},
        {"print nosuch", "Symbol not found."},
    };
    for (const Case &c : cases) {
        Task *task = handleGdbCommand(&channel, c.line);
        ASSERT_NE(nullptr, task) << c.line;
        globalDebugger.manager()->add(task);
        settle();
        ASSERT_EQ(1u, channel.answers.size()) << c.line;
        EXPECT_EQ(c.answer, channel.answers[0]) << c.line;
        channel.answers.clear();
    }
    // Finished tasks have left the manager, so the loop deletes none of them itself.
    EXPECT_EQ(0, globalDebugger.manager()->count());

    // A text that does not parse is reported on the error output.
    Task *task = handleGdbCommand(&channel, "print -1");
    globalDebugger.manager()->add(task);
    settle();
    EXPECT_EQ(1u, channel.errors.size());
    EXPECT_TRUE(channel.answers.empty());
    // A missing variable is reported within the call and returns no task. The earlier parse error
    // is still in the list, so the last entry is checked.
    EXPECT_EQ(nullptr, handleGdbCommand(&channel, "var-evaluate-expression none"));
    EXPECT_EQ("No such variable.", channel.errors.back());
}
