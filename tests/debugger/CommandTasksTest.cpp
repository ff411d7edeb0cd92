// The gdb line handler's commands that run as tasks: memory reads,
// disassembly, breakpoints, locals, frame selection and backtraces, source
// listings; over the scripted target, over the debuggee fixture's debug
// information, and once against a real program under gdb.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/database/Type.h"
#include "debugger/GdbCommands.h"
#include "debugger/GdbTarget.h"
#include "tests/debugger/DebuggerTestSupport.h"

namespace {

// A channel that turns location texts into addresses as a front end's
// channel would.
struct ResolvingChannel : RecordingChannel {
    int resolveLocation(const char *text, PtrArray<Address> *addresses) override
    {
        return resolveLocationAddresses(text, addresses);
    }
};

// The scripted session with a channel on its thread's first frame.
struct Session {
    explicit Session(RecordingChannel &c) : channel(c)
    {
        // Frame 0 gets this pc in every test that does not set another; the backtrace lines and
        // the scope built for "info locals" depend on it.
        s.setPc(0x401000);
        s.select(channel);
    }
    // Runs the line and the task it returns to the end; the answers.
    std::vector<std::string> run(const char *line)
    {
        // Both lists start empty for each line, so a test can compare channel.errors after a run
        // without seeing errors of earlier lines.
        channel.answers.clear();
        channel.errors.clear();
        // A null result means the line needs no task, as when its expression does not parse.
        // Otherwise the task does nothing until the manager has it and settle() runs it.
        if (Task *task = handleGdbCommand(&channel, line)) {
            globalDebugger.manager()->add(task);
            settle();
        }
        // A task still waiting here would answer during a later line and spoil that line's result,
        // so each line must leave the manager empty.
        EXPECT_EQ(0, globalDebugger.manager()->count()) << line;
        return channel.answers;
    }
    // Expected texts use the same formatter as the commands, so the tests do not depend on how
    // many digits an address is printed with.
    std::string address(uint64_t value)
    {
        Address at;
        at.setValue(value);
        String text;
        formatAddress(at, text);
        return text.c_str();
    }

    FakeSession s;
    RecordingChannel &channel;
};

// Texts{} means that no answer came at all, while Texts{""} means one answer with empty text; the
// tests below tell the two apart.
typedef std::vector<std::string> Texts;

} // namespace

TEST(GdbCommandTasks, ReadMemoryAnswersRowsOfBytesFromTheStartAddress)
{
    RecordingChannel channel;
    Session session(channel);
    session.s.target.base = 0x1000;
    // One byte more than the commands ask for: two rows of two columns take four bytes, so 0x55
    // must not appear in the answer.
    session.s.target.memory = {0x11, 0x22, 0x33, 0x44, 0x55};
    std::string a = session.address(0x1000);
    std::string header = "addr=\"" + a + "\",nr-bytes=\"4\",total-bytes=\"4\",next-row=\"" + a + "\",prev-row=\"" +
                         a + "\",next-page=\"" + a + "\",prev-page=\"" + a + "\",memory=[";
    std::string rows = "{addr=\"" + a + "\",data=[\"0x11\",\"0x22\"]},{addr=\"" + a + "\",data=[\"0x33\",\"0x44\"]}]";
    // Both lines read the same four bytes at 0x1000. The leading token 5 is not repeated in the
    // answer, and the second line gives its address as a sum, 0x800+0x800.
    for (const char *line : {"5-data-read-memory 0x1000 x 1 2 2", "data-read-memory -o 4 -- 0x800+0x800 x 1 2 2"}) {
        session.s.target.reads.clear();
        EXPECT_EQ(Texts{header + rows}, session.run(line)) << line;
        // One entry means that the whole span was fetched with a single read and cut into rows
        // afterwards, not read row by row.
        EXPECT_EQ(std::vector<uint64_t>{0x1000}, session.s.target.reads) << line;
    }

    // Failures go to the error output: the parser's, the evaluation's, and a
    // span that is negative or too large to read.
    struct Case {
        const char *line;
        const char *error;   // null: the parser's own text
    } failures[] = {
        {"data-read-memory nosuch x 1 1 1", "Symbol not found."},
        {"data-read-memory 0x1000 x 1 100000 100000", "Invalid memory range."},
        {"data-read-memory 0x1000 x 1 -2 -2", "Invalid memory range."},
        {"data-read-memory (1 x 1 1 1", nullptr},
    };
    // The count checks need both factors: 100000 by 100000 is 10,000,000,000, too much for 32
    // bits, while -2 by -2 gives a harmless-looking 4 and can only be refused by testing the
    // signs.
    for (const Case &c : failures) {
        EXPECT_EQ(Texts{}, session.run(c.line)) << c.line;
        ASSERT_EQ(1u, channel.errors.size()) << c.line;
        if (c.error) {
            EXPECT_EQ(c.error, channel.errors[0]) << c.line;
        }
    }
}

TEST(GdbCommandTasks, DisassemblesToTheEndExpressionOrThirtyTwoBytes)
{
    RecordingChannel channel;
    Session session(channel);
    session.s.target.base = 0x1000;
    // Three instructions in four bytes: 55 is push ebp, 89 E5 is mov ebp, esp, and 90 is nop.
    // Their offsets are therefore 0, 1 and 3. Filling up to 64 bytes with nops keeps the default
    // range of 32 inside the scripted memory.
    session.s.target.memory = {0x55, 0x89, 0xE5, 0x90};
    session.s.target.memory.resize(64, 0x90);

    // The end address is exclusive: 0x1004 is the first byte after the nop at 0x1003, and no
    // instruction is listed for it.
    Texts answers = session.run("data-disassemble -s 0x1000 -e 0x1004 -- 0");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("asm_insns=[{address=\"" + session.address(0x1000) + "\",inst=\"push ebp\",func-name=\"??\",offset=\"0\"},"
              "{address=\"" + session.address(0x1001) + "\",inst=\"mov ebp, esp\",func-name=\"??\",offset=\"1\"},"
              "{address=\"" + session.address(0x1003) + "\",inst=\"nop\",func-name=\"??\",offset=\"3\"}]",
              answers[0]);

    // Without an end: the 32 bytes from the start, one nop each past the
    // first three instructions.
    answers = session.run("data-disassemble -s 0x1000 -- 0");
    ASSERT_EQ(1u, answers.size());
    size_t count = 0;
    for (size_t at = answers[0].find("{address="); at != std::string::npos; at = answers[0].find("{address=", at + 1))
        count++;
    // The first three instructions cover four of the 32 bytes, and the other 28 bytes are one nop
    // each. That makes 31 entries, the last at offset 31.
    EXPECT_EQ(3u + 28u, count);
    EXPECT_NE(std::string::npos, answers[0].find("offset=\"31\"}]"));

    answers = session.run("dis 0x1001");
    ASSERT_EQ(1u, answers.size());
    // The short command answers plain lines instead of the asm_insns record. Only the beginning is
    // compared, because more nops follow.
    EXPECT_EQ(0u, answers[0].find(session.address(0x1001) + ":  mov ebp, esp\n" + session.address(0x1003) + ":  nop\n"));

    // An evaluation error is the answer; a parse error goes to the error output.
    EXPECT_EQ(Texts{"Symbol not found."}, session.run("data-disassemble -s nosuch"));
    EXPECT_EQ(Texts{}, session.run("data-disassemble -s 0x1000 -e (2"));
    EXPECT_EQ(1u, channel.errors.size());
}

TEST(GdbCommandTasks, SetsBreakpointsNumberedFromOneAndListsThem)
{
    RecordingChannel channel;
    Session session(channel);
    // The counter is global and keeps its value between tests, so it is set back before numbers
    // are compared.
    gdbBreakpointCounter = 1;
    EXPECT_EQ(Texts{"bkpt={number=\"1\",type=\"breakpoint\",disp=\"keep\",enabled=\"y\",addr=\"" +
                    session.address(0x401234) + "\",times=\"0\"}"},
              session.run("break 0x401234"));
    // The -t option shows up as disp "del", and the sum 0x401234+4 is evaluated to 0x401238 for
    // the answer, while the breakpoint keeps the expression as typed.
    EXPECT_EQ(Texts{"bkpt={number=\"2\",type=\"breakpoint\",disp=\"del\",enabled=\"y\",addr=\"" +
                    session.address(0x401238) + "\",times=\"0\"}"},
              session.run("3-break-insert -t -h -c x>1 -i 2 0x401234+4"));
    TargetProcess &process = session.s.process;
    ASSERT_EQ(2, process.breakpoints.count());
    Breakpoint *second = process.breakpoints.at(1);
    EXPECT_EQ(1, second->temporary);
    EXPECT_STREQ("0x401234+4", second->text.c_str());
    EXPECT_STREQ("x>1", second->secondText.c_str());
    // The number given with -i ends up here, as the condition given with -c does in secondText.
    EXPECT_EQ(2, second->words[0]);
    EXPECT_EQ(&process, second->process);
    Texts list = session.run("break-list");
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(0u, list[0].find("BreakpointTable={nr_rows=\"2\""));

    // Failed breakpoints are reported and not set.
    EXPECT_EQ(Texts{}, session.run("break nosuch"));
    EXPECT_EQ(Texts{"Symbol not found."}, channel.errors);
    EXPECT_EQ(Texts{}, session.run("break (1"));
    EXPECT_EQ(1u, channel.errors.size());
    EXPECT_EQ(2, process.breakpoints.count());
    // Two breakpoints were set, so the next number is 3. The failed lines used up none.
    EXPECT_EQ(3, gdbBreakpointCounter);
}

TEST(GdbCommandTasks, InfoLocalsEvaluatesEverySymbolOfTheFrameFunction)
{
    RecordingChannel channel;
    Session session(channel);
    // At this point the frame has no function attached, which is an error and not an empty list of
    // locals.
    EXPECT_EQ(Texts{}, session.run("info locals"));
    EXPECT_EQ(Texts{"Current frame does not belong to a function."}, channel.errors);

    // A function whose scope holds int x at 0x1000 (7) and y at 0x1004 (-1);
    // the table owns them all.
    session.s.target.base = 0x1000;
    // Little-endian 32-bit values: 07 00 00 00 is 7, and four FF bytes are -1 when read as signed.
    session.s.target.memory = {7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    SymbolTable table;
    Type *intType = new Type;
    intType->kind = TypeInteger;
    intType->size = 4;
    intType->signedness = 4;
    table.addType(intType);
    Function *function = new Function;
    table.addFunction(function);
    Scope *scope = new Scope;
    // The scope covers 0x401000 up to 0x401100, which includes the session's pc. The variables'
    // storage below is given the same range, so both have a value at the current position.
    scope->base.setValue(0x401000);
    scope->size = 0x100;
    function->scopes.append(scope);
    uint64_t at = 0x1000;
    for (const char *name : {"x", "y"}) {
        Variable *v = new Variable;
        Address where, start;
        where.setValue(at);
        start.setValue(0x401000);
        Location storage;
        storage.initAt(2, where);
        v->kind = SymVariable;
        v->type = intType;
        v->addLocation(storage, start, 0x100);
        v->name = table.addName(name, v);
        scope->addSymbol(v);
        at += 4;
    }
    session.s.thread->frames.at(0)->function = function;

    EXPECT_EQ(Texts{"x = 7\ny = -1\n"}, session.run("info locals"));
    EXPECT_EQ(Texts{}, channel.errors);
    // The table is declared after the session and so is destroyed before it, together with the
    // function. The frame must not keep a pointer to it.
    session.s.thread->frames.at(0)->function = nullptr;
}

TEST(GdbCommandTasks, BacktraceAndUpUnwindThroughSavedFramePointers)
{
    RecordingChannel channel;
    Session session(channel);
    StackFrame *first = session.s.thread->frames.at(0);
    // Enters the caller's data by hand and marks it as known, so the frame can be unwound although
    // this test scripts no code or stack memory. The return address becomes the pc of frame 1.
    auto knowCaller = [](StackFrame *frame) {
        frame->savedFramePointer.setValue(0xBFFF0100);
        frame->returnAddress.setValue(0x08049123);
        frame->frameAddr.setValue(0xBFFF0000);
        frame->callerKnown = 1;
    };
    knowCaller(first);
    std::string line0 = "#0  " + session.address(0x401000) + " in ??\n";
    std::string line1 = "#1  " + session.address(0x08049123) + " in ??\n";

    // "up" beyond the frames held unwinds to the caller and selects it.
    EXPECT_EQ(Texts{""}, session.run("up"));
    ASSERT_EQ(2, session.s.thread->frames.count());
    EXPECT_EQ(session.s.thread->frames.at(1), channel.currentFrame);
    EXPECT_EQ(Texts{line0}, session.run("down"));
    EXPECT_EQ(first, channel.currentFrame);
    EXPECT_EQ(Texts{line1}, session.run("up 1"));

    // A backtrace lists the frames held, then every further caller.
    channel.currentFrame = first;
    EXPECT_EQ(Texts{line0 + line1}, session.run("bt"));
    // Puts the thread back to its first frame, so that "where" must unwind the caller itself. The
    // old frame pointer may not be used after this: the frame is fetched again, and its pc and
    // caller data are entered again.
    session.s.thread->resetFrames();
    first = channel.currentFrame = session.s.thread->frames.at(0);
    session.s.setPc(0x401000);
    knowCaller(first);
    EXPECT_EQ(Texts{line0 + line1}, session.run("where"));
    EXPECT_EQ(2, session.s.thread->frames.count());
    // Listing the callers adds frames to the thread but leaves the selected frame as it was.
    EXPECT_EQ(first, channel.currentFrame);

    // Clearing the process alone is enough for the error, even though the channel still has a
    // thread and a frame.
    channel.currentProcess = nullptr;
    EXPECT_EQ(Texts{}, session.run("bt"));
    EXPECT_EQ(Texts{"No process."}, channel.errors);
}

TEST(GdbCommandTasks, ListsSourceLinesAndResolvesLocationsFromDebugInformation)
{
    ResolvingChannel channel;
    Session session(channel);
    ASSERT_NE(nullptr, loadDebuggee(session.s.process));

    // main's first line is 12 (its brace): the listing runs from 8 to the
    // file's end.
    Texts answers = session.run("list main");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(0u, answers[0].find("8           return a + b;\n9       }\n10      \n11      int main(void)\n"));
    EXPECT_NE(std::string::npos, answers[0].find("15      }\n"));
    EXPECT_EQ(std::string::npos, answers[0].find("16 "));
    EXPECT_EQ(Texts{"13          counter = add(2, 3);\n14          return counter - 5;\n"},
              session.run("list debuggee.c:13,debuggee.c:14"));
    // Three ways to fail with one message: an unknown name, a range whose ends lie in different
    // files, and a file that the debug information does not have.
    for (const char *bad : {"list nosuch", "list debuggee.c:2,other.c:3", "list nofile.c:3"}) {
        EXPECT_EQ(Texts{}, session.run(bad));
        EXPECT_EQ(Texts{"Invalid line expression."}, channel.errors) << bad;
    }

    PtrArray<Address> addresses;
    // Taken from the program's symbols, not through the channel, so it is an independent bound for
    // the addresses resolved below.
    uint64_t main = symbolAddress(std::string(KIV_FIXTURE_DIR) + "/debuggee32", "main");
    ASSERT_TRUE(channel.resolveLocationAddresses("debuggee.c:13", &addresses));
    ASSERT_EQ(2, addresses.count());
    for (int i = 0; i < addresses.count(); i++) {
        EXPECT_GT(addresses.at(i)->value(), main);
        EXPECT_LT(addresses.at(i)->value(), main + 0x20);
    }
    // A function resolves to its body, past the prologue: the first
    // address of its first statement's line.
    uint64_t body = addresses.at(0)->value() < addresses.at(1)->value() ? addresses.at(0)->value()
                                                                       : addresses.at(1)->value();
    // The caller owns the resolved addresses. They are deleted one by one before release() empties
    // the array for the next lookup.
    for (int i = 0; i < addresses.count(); i++)
        delete addresses.at(i);
    addresses.release();
    EXPECT_TRUE(channel.resolveLocationAddresses("main", &addresses));
    ASSERT_EQ(1, addresses.count());
    EXPECT_EQ(body, addresses.at(0)->value());
    delete addresses.at(0);
    addresses.release();

    // A breakpoint in a function names it; one at a line with two
    // addresses is one breakpoint with two locations.
    gdbBreakpointCounter = 1;
    answers = session.run("break main");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find("addr=\"" + session.address(body) + "\",func=\"main\","));
    answers = session.run("break debuggee.c:13");
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find("number=\"2\""));
    ASSERT_EQ(2, session.s.process.breakpoints.count());
    EXPECT_EQ(2, session.s.process.breakpoints.at(1)->locations.count());

    globalDebugger.targets.append(&session.s.target);
    answers = session.run("info sources");
    // The target is taken out of the global list before the next ASSERT, which could leave the
    // test early and let the list keep a pointer to a destroyed object.
    globalDebugger.targets.erase(globalDebugger.targets.indexOf(&session.s.target));
    ASSERT_EQ(1u, answers.size());
    EXPECT_NE(std::string::npos, answers[0].find("debuggee.c,\n"));
}

TEST(GdbCommandTasks, ThreadListAndTargetDumpShowTheDebugInformation)
{
    RecordingChannel channel;
    Session session(channel);
    BinaryFile *file = loadDebuggee(session.s.process);
    ASSERT_NE(nullptr, file);
    Function *main = functionNamed(file, "main");
    ASSERT_NE(nullptr, main);
    session.s.setPc(main->location.address.value());
    channel.currentFrame->function = main;
    // Process 7 and thread 1 make the "7.0x1" expected in the thread line.
    session.s.process.processId = 7;
    session.s.thread->id = 1;

    gdbFirstQuery = 0;
    testing::internal::CaptureStdout();
    session.run("info threads");
    std::string threads = testing::internal::GetCapturedStdout();
    // The answer goes to standard output and starts with an echo of the command. The comparison
    // stops right after " at ", because the directory that follows depends on where the fixture
    // was built; the file name and line are checked separately.
    EXPECT_EQ("~\"info threads\\n\"\n~\"* 1 thread 7.0x1 " + session.address(main->location.address.value()) +
                  " in main () at ",
              threads.substr(0, threads.find(" at ") + 4));
    EXPECT_NE(std::string::npos, threads.find("debuggee.c:12\\n\"\n"));

    globalDebugger.targets.append(&session.s.target);
    session.s.target.name = "scripted";
    // dumpTargets is called directly and not through Session::run, so the earlier answers have to
    // be cleared here.
    channel.answers.clear();
    testing::internal::CaptureStdout();
    channel.dumpTargets();
    std::string dump = testing::internal::GetCapturedStdout();
    globalDebugger.targets.erase(globalDebugger.targets.indexOf(&session.s.target));
    // The dump itself is printed to standard output; the channel gets only one empty answer.
    EXPECT_EQ(Texts{""}, channel.answers);
    std::string mainLine = ":    12  " + session.address(main->location.address.value()) + "  /";
    std::string mainFunction = "int main()  /* " + session.address(main->location.address.value()) + " */\n";
    // The parts are searched for one at a time, since the paths and addresses between them vary
    // with the build.
    for (std::string part : {std::string("Target 0: scripted\n   pid 7: (Stopped)\n        File '"),
                             std::string("debuggee32'\n"), mainLine, std::string("\t\tFunctions (2):\n"),
                             mainFunction, std::string("\t\t    int  magic; /* ")})
        EXPECT_NE(std::string::npos, dump.find(part)) << part;
}

TEST(GdbCommandTasks, ReadsAndDisassemblesARealProgramUnderGdb)
{
    std::string debuggee = std::string(KIV_FIXTURE_DIR) + "/debuggee32";
    SKIP_UNLESS_HOST_RUNS(debuggee);
    std::unique_ptr<GdbTarget> target(new GdbTarget);
    Task *connect = new Task;
    globalDebugger.manager()->add(connect);
    // This task stands for a caller waiting on the connection. It is suspended before connect()
    // gets it, and the manager's count falling to 0 shows that it was resumed and has ended.
    connect->suspend();
    ASSERT_EQ(1, target->connect(connect, debuggee.c_str()));
    // Alternates between taking in gdb's output and running the tasks that wait for it. The limit
    // of 30 seconds turns a gdb that never answers into a failed test instead of a hang.
    auto pump = [&](const std::function<bool()> &condition) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < limit) {
            target->poll(20);
            globalDebugger.manager()->run();
        }
        return condition();
    };
    ASSERT_TRUE(pump([] { return globalDebugger.manager()->count() == 0; }));
    ASSERT_NE(nullptr, target->currentThread);

    RecordingChannel channel;
    channel.currentThread = target->currentThread;
    channel.currentProcess = channel.currentThread->process;
    channel.currentFrame = channel.currentThread->frames.at(0);
    auto run = [&](const char *line) {
        channel.answers.clear();
        Task *task = handleGdbCommand(&channel, line);
        EXPECT_NE(nullptr, task) << line;
        // A failed EXPECT does not end the function, so a null task still has to be kept from the
        // manager.
        if (task)
            globalDebugger.manager()->add(task);
        EXPECT_TRUE(pump([] { return globalDebugger.manager()->count() == 0; })) << line;
        // No answer, or more than one, becomes an empty text, in which the searches below find
        // nothing and so fail.
        return channel.answers.size() == 1 ? channel.answers[0] : std::string();
    };
    // magic holds 0x12345678; main begins with push ebp, mov ebp, esp.
    char line[128];
    snprintf(line, sizeof line, "data-read-memory 0x%llx x 1 1 4",
             static_cast<unsigned long long>(symbolAddress(debuggee, "magic")));
    std::string memory = run(line);
    // The lowest byte comes first in memory, so 0x12345678 reads as 78 56 34 12.
    EXPECT_NE(std::string::npos, memory.find("data=[\"0x78\",\"0x56\",\"0x34\",\"0x12\"]"));
    uint64_t main = symbolAddress(debuggee, "main");
    // The range of three bytes holds exactly push ebp, one byte, and mov ebp, esp, two bytes.
    snprintf(line, sizeof line, "data-disassemble -s 0x%llx -e 0x%llx", static_cast<unsigned long long>(main),
             static_cast<unsigned long long>(main + 3));
    std::string code = run(line);
    EXPECT_NE(std::string::npos, code.find("inst=\"push ebp\""));
    // The closing "}]" straight after offset 1 shows that the mov is the last entry and the
    // instruction at main + 3 is left out.
    EXPECT_NE(std::string::npos, code.find("inst=\"mov ebp, esp\",func-name=\"??\",offset=\"1\"}]"));
    // The run helper of this test clears only the answers, so this covers the errors of both
    // commands.
    EXPECT_EQ(Texts{}, channel.errors);

    globalDebugger.dispatch();
    eventDispatcher.dispatch();
    target->kill(nullptr);
}
