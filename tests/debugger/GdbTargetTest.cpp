/*
 * Checks the gdb back end first on canned records and then against a real gdb. The record tests
 * pass text to the MI parsers or to a GdbTarget and look at the threads, registers, breakpoints
 * and events that result. Where the requests matter too, a child "cat" echoes them, readChild
 * collects the echo, and the test supplies the answers by hand through onLine. The tests on a real
 * gdb add a suspended connect task to the manager and let pumpGdb alternate between gdb's output
 * and the tasks until the manager is empty. globalDebugger is shared by the tests, so leftover
 * tasks, events or listeners would reach into the next one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "debugger/GdbTarget.h"
#include "tests/debugger/DebuggerTestSupport.h"
#include "tests/debugger/LiveSession.h"

namespace {


// Collects what the child has written, waiting up to 500 ms for a piece. An empty result means
// that nothing came in that time, which the tests use to show that the target sent no request.
std::string readChild(ConsoleRedirector &r)
{
    std::string text;
    struct pollfd fd = {r.fromChild, POLLIN, 0};
    char piece[512];
    while (::poll(&fd, 1, 500) > 0) {
        ssize_t n = read(r.fromChild, piece, sizeof piece);
        // Zero is the end of the child's output and a negative count a read error; both end the
        // collection with what has been read so far.
        if (n <= 0)
            break;
        text.append(piece, n);
        // A newline at the end of a piece need not end the output, since several requests may be
        // written one after another. Only 50 ms of silence after a newline ends the loop, so three
        // breakpoint insertions come back as one text, and a finished answer does not cost the
        // full 500 ms.
        if (text.back() == '\n' && ::poll(&fd, 1, 50) <= 0)
            break;
    }
    return text;
}

// Keeps the kinds of the delivered events in their order. The list stays empty until
// globalDebugger.dispatch() hands the queued events to the listeners.
struct Events : IOChannel {
    void onTargetEvent(DebugEvent *event) override { kinds.push_back(event->kind); }
    std::vector<int> kinds;
};

const std::string debuggee = std::string(KIV_FIXTURE_DIR) + "/debuggee32";

} // namespace

TEST(GdbRecords, FieldReadersTakeBracedGroupsAndStripQuotes)
{
    // The frame value holds commas, quotes and an empty list of its own, so a reader that stopped
    // at the first comma would cut it after addr.
    const char *stop = "*stopped,reason=\"end-stepping-range\",frame={addr=\"0x0804918a\","
                       "func=\"main\",args=[]},thread-id=\"1\",stopped-threads=\"all\"";
    String field;
    ASSERT_EQ(1, MiRecord::getField("frame", stop, field));
    EXPECT_STREQ("{addr=\"0x0804918a\",func=\"main\",args=[]}", field.c_str());
    String addr;
    // A braced group keeps its braces and can be searched in turn, while a quoted value loses its
    // quotes.
    ASSERT_EQ(1, MiRecord::getField("addr", field.c_str(), addr));
    EXPECT_STREQ("0x0804918a", addr.c_str());
    int64_t id;
    EXPECT_EQ(1, MiRecord::getNumberField("thread-id", stop, id));
    EXPECT_EQ(1, id);
    // id still holds 1 from the read before, so the 0 below shows that a missing field clears the
    // result as well as returning 0.
    EXPECT_EQ(0, MiRecord::getNumberField("pid", stop, id));
    EXPECT_EQ(0, id);

    Address at;
    // The opening quote is skipped, digits of either case are taken, and the returned pointer
    // stands after the closing quote, ready for the next field.
    const char *after = MiRecord::parseHexAddress("\"0x8049AbC\",x", at);
    EXPECT_EQ(0x8049ABCu, at.value());
    EXPECT_STREQ(",x", after);
    const char *text = "^done,rest";
    // A match moves text past the prefix. The second call therefore starts at ",rest", finds no
    // "^done" and returns 0.
    EXPECT_EQ(1, MiRecord::consumePrefix(text, "^done"));
    EXPECT_STREQ(",rest", text);
    EXPECT_EQ(0, MiRecord::consumePrefix(text, "^done"));
}

// Output arrives from a pipe in arbitrary pieces, so a record must give the same process, thread
// and program counter wherever it is split.
TEST(GdbRecords, StopRecordInPiecesBuildsTheThreadAndItsProgramCounter)
{
    const std::string record = "=thread-group-started,id=\"i1\",pid=\"4321\"\r\n"
                               "*stopped,reason=\"breakpoint-hit\",frame={addr=\"0x08049176\","
                               "func=\"main\"},thread-id=\"2\"\r\n";
    // The cuts fall after the first character, in the middle, and between the last carriage return
    // and its newline. A new target for each cut keeps state from the previous round from hiding a
    // lost piece.
    for (size_t cut : {(size_t)1, record.size() / 2, record.size() - 1}) {
        GdbTarget target;
        GdbWinRedirector lines(&target);
        lines.onOutput(record.substr(0, cut).c_str());
        lines.onOutput(record.substr(cut).c_str());
        ASSERT_NE(nullptr, target.currentProcess);
        EXPECT_EQ(4321, target.currentProcess->processId);
        ASSERT_NE(nullptr, target.currentThread);
        EXPECT_EQ(2, target.currentThread->id);
        Address pc;
        valueToAddress(target.currentThread->registers.at(target.cpu->pcRegister())->value, pc);
        EXPECT_EQ(0x08049176u, pc.value()) << cut;
    }

    // A thread record before any process makes a thread without process.
    GdbTarget target;
    target.onLine("=thread-created,id=\"1\",tid=\"7\"");
    ASSERT_NE(nullptr, target.currentThread);
    EXPECT_EQ(nullptr, target.currentThread->process);
    // This thread belongs to no process, so the test deletes it itself.
    delete target.currentThread;
}

// The line has 2003 characters before its newline, and the event's text keeps 1022 of them. The
// rest must not turn up as a second event, hence the count of exactly one.
TEST(GdbRecords, LongLinesAreCutAndConsoleLinesBecomeEvents)
{
    GdbTarget target;
    GdbWinRedirector lines(&target);
    std::string longLine = "~\"" + std::string(2000, 'x') + "\"\n";
    Events channel;
    globalDebugger.addListener(&channel, &target);
    lines.onOutput(longLine.c_str());
    ASSERT_EQ(1, globalDebugger.events.count());
    DebugEvent *event = globalDebugger.events.at(0);
    EXPECT_EQ(DebugConsole, event->kind);
    ASSERT_NE(nullptr, event->text);
    EXPECT_EQ(1022, event->text->length());
    globalDebugger.dispatch();
    EXPECT_EQ(std::vector<int>{DebugConsole}, channel.kinds);
    // The listener added above is the last in the list. It refers to the local channel, so it has
    // to go before the test returns; it is deleted first because erasing the entry loses the
    // pointer. A listener added in between would break this.
    delete globalDebugger.listeners.at(globalDebugger.listeners.count() - 1);
    globalDebugger.listeners.erase(globalDebugger.listeners.count() - 1);
}

// Reads four registers one request at a time. The target is never polled here, so the echo from
// "cat" reaches only readChild, and the target sees just the answers given to onLine.
TEST(GdbRecords, RegisterReadSkipsPartsAndEndsAfterTheLastAnswer)
{
    // "cat" stands in for gdb: what the target writes comes straight back.
    GdbTarget target;
    target.gdb = new GdbWinRedirector(&target);
    const char *cat[] = {"cat", nullptr};
    ASSERT_TRUE(target.gdb->start(cat));
    TargetProcess process(&target);
    TargetThread *thread = new TargetThread(&process);
    RegisterDesc a, part, c, wide;
    a.init("a", 32);
    part.init("ah", 8);
    // With a container set, "ah" counts as a part of "a" and is not asked for on its own: the
    // request after $a is $c.
    part.container = &a;
    c.init("c", 32);
    c.valueFlags = 4;
    wide.init("w", 64);
    int number = 0;
    for (RegisterDesc *desc : {&a, &part, &c, &wide}) {
        // The number equals the register's index in thread->registers, which the checks below use.
        desc->number = number++;
        RegisterValue *r = new RegisterValue;
        r->init(desc);
        thread->registers.append(r);
    }
    TaskRegister *request = new TaskRegister(thread, 0, &thread->registers);
    globalDebugger.manager()->add(request);
    globalDebugger.manager()->run();
    EXPECT_EQ("p/x $a\n", readChild(*target.gdb));

    // A register the program's processor lacks is answered "void" and
    // stays unread; a 64-bit value is kept whole.
    target.onLine("~\"$1 = void\\n\"");
    // "^done" closes one answer, and the next request goes out within this onLine call: the
    // manager does not run again before $c is read back.
    target.onLine("^done");
    EXPECT_EQ("p/x $c\n", readChild(*target.gdb));
    target.onLine("~\"$2 = 0x8049000\\n\"");
    target.onLine("^done");
    EXPECT_EQ("p/x $w\n", readChild(*target.gdb));
    target.onLine("~\"$3 = 0x7ffff7dd1000\\n\"");
    target.onLine("^done");
    EXPECT_EQ(nullptr, target.pendingLineTask);
    EXPECT_EQ("", readChild(*target.gdb));
    EXPECT_EQ(0, thread->registers.at(0)->valid);
    // The part was never requested, so it stays invalid just like the register that was answered
    // "void".
    EXPECT_EQ(0, thread->registers.at(1)->valid);
    EXPECT_EQ(ValueAddress, thread->registers.at(2)->value.kind);
    EXPECT_EQ(0x8049000u, thread->registers.at(2)->value.address.value());
    EXPECT_EQ(ValueAddress, thread->registers.at(3)->value.kind);
    EXPECT_EQ(0x7ffff7dd1000u, thread->registers.at(3)->value.address.value());

    // The next read does not ask for the register gdb had no value for.
    globalDebugger.manager()->run();
    request = new TaskRegister(thread, 0, &thread->registers);
    globalDebugger.manager()->add(request);
    globalDebugger.manager()->run();
    EXPECT_EQ("p/x $c\n", readChild(*target.gdb));
    // A "^done" without a value line before it also moves the read on to the next register.
    target.onLine("^done");
    EXPECT_EQ("p/x $w\n", readChild(*target.gdb));
    target.onLine("^done");
    EXPECT_EQ(nullptr, target.pendingLineTask);
    globalDebugger.manager()->run();
    EXPECT_EQ(0, globalDebugger.manager()->count());   // request and reader done
    target.kill(nullptr);
    EXPECT_EQ(0, target.isConnected());
}

// Breakpoint locations reach gdb with a token; gdb's number, from the
// tokened answer, is what deletes them, also when the delete comes first.
TEST(GdbRecords, BreakpointLocationsAreInsertedAndDeletedByGdbsNumber)
{
    GdbTarget target;
    target.gdb = new GdbWinRedirector(&target);
    const char *cat[] = {"cat", nullptr};
    ASSERT_TRUE(target.gdb->start(cat));
    // Listens for console texts on this target; the refused insertion at the end of the test is
    // reported here.
    ConsoleChannel channel(&target);
    TargetProcess process(&target);
    Address at;
    at.setValue(0x401000);
    // The first location gets two users: this breakpoint and, through the nullptr call below, a
    // temporary stop. It may leave gdb only when both are gone.
    Breakpoint *kept = new Breakpoint;
    BreakpointLocation *first = process.addLocation(at, kept);
    process.addLocation(at, nullptr);   // shares the location: nothing new
    at.setValue(0x401010);
    BreakpointLocation *early = process.addLocation(at, nullptr);
    at.setValue(0x401020);
    process.addLocation(at, nullptr);
    // Three locations give three requests with tokens 1 to 3, although addLocation was called four
    // times.
    EXPECT_EQ("1-break-insert *0x401000\n2-break-insert *0x401010\n3-break-insert *0x401020\n",
              readChild(*target.gdb));

    // Token 1 ties the answer to the first location, and gdb's number 7 is what the later delete
    // has to name. Token and number are separate counts, hence "4-break-delete 7".
    target.onLine("1^done,bkpt={number=\"7\",type=\"breakpoint\",addr=\"0x0000000000401000\"}");
    process.removeBreakpoint(kept);
    EXPECT_EQ("", readChild(*target.gdb));   // the temporary stop still uses it
    process.removeLocation(first);
    EXPECT_EQ("4-break-delete 7\n", readChild(*target.gdb));
    // gdb has not yet answered token 2, so there is no number to delete by and nothing is sent.
    // The removal is remembered, and the answer with number 8 sets off the delete at once.
    process.removeLocation(early);
    EXPECT_EQ("", readChild(*target.gdb));
    target.onLine("2^done,bkpt={number=\"8\",type=\"breakpoint\",addr=\"0x0000000000401010\"}");
    EXPECT_EQ("5-break-delete 8\n", readChild(*target.gdb));
    // A refused insertion drops the target's entry for token 3, which leaves the list empty, and
    // gdb's message becomes a console event that dispatch delivers.
    target.onLine("3^error,msg=\"Cannot access memory at address 0x401020\"");
    EXPECT_TRUE(target.breakpoints.empty());
    globalDebugger.dispatch();
    EXPECT_EQ(std::vector<std::string>{"Cannot access memory at address 0x401020"}, channel.texts);
    target.kill(nullptr);
}

// Covers an answer shorter than the request: it must neither be padded nor lead to a second
// request.
TEST(GdbRecords, MemoryReadAsksOnceAndTakesTheHexBytesOfTheAnswer)
{
    // "cat" stands in for gdb, as above.
    GdbTarget target;
    target.gdb = new GdbWinRedirector(&target);
    const char *cat[] = {"cat", nullptr};
    ASSERT_TRUE(target.gdb->start(cat));
    TargetProcess process(&target);
    Address at;
    at.setValue(0x1000);
    TaskMemory *request = new TaskMemory(&process, 0, at, 3);
    globalDebugger.manager()->add(request);
    globalDebugger.manager()->run();
    EXPECT_EQ("-data-read-memory-bytes 0x1000 3\n", readChild(*target.gdb));

    // Two bytes come back for three asked: the rest stays undelivered.
    target.onLine("^done,memory=[{begin=\"0x1000\",offset=\"0x0\",end=\"0x1002\",contents=\"a1B2\"}]");
    EXPECT_EQ(nullptr, target.pendingLineTask);
    // "a1B2" is two pairs of hex digits, 0xA1 and 0xB2, so delivered is 2 of the 3 bytes asked.
    // The request is examined before the next run, after which the manager no longer holds it.
    EXPECT_EQ(2, request->delivered);
    EXPECT_EQ(0xA1, request->buffer.data[0]);
    EXPECT_EQ(0xB2, request->buffer.data[1]);
    globalDebugger.manager()->run();
    EXPECT_EQ(0, globalDebugger.manager()->count());
    EXPECT_EQ("", readChild(*target.gdb));
    target.kill(nullptr);
}

// Takes one real program through connect, one instruction step, a memory read and the kill,
// comparing gdb's answers with addresses from the program's symbols.
TEST(GdbBackEnd, StartsStepsReadsAndKillsARealProgram)
{
    SKIP_UNLESS_HOST_RUNS(debuggee);
    uint64_t main = symbolAddress(debuggee, "main");
    uint64_t magic = symbolAddress(debuggee, "magic");
    ASSERT_NE(0u, main);
    ASSERT_NE(0u, magic);

    std::unique_ptr<GdbTarget> holder(new GdbTarget);
    GdbTarget *target = holder.get();
    ASSERT_NE(nullptr, target->cpu);
    Task *connect = new Task;
    globalDebugger.manager()->add(connect);
    // The suspended task stays in the manager until the connection has been settled, so an empty
    // manager below means that the program has made its first stop.
    connect->suspend();
    ASSERT_EQ(1, target->connect(connect, debuggee.c_str()));
    EXPECT_STREQ(("gdb -i mi2 " + debuggee).c_str(), target->commandLine.c_str());
    EXPECT_EQ(1, target->isConnected());
    ASSERT_TRUE(pumpGdb(target, [&] { return globalDebugger.manager()->count() == 0; }));
    TargetThread *thread = target->currentThread;
    ASSERT_NE(nullptr, thread);
    ASSERT_NE(nullptr, thread->process);
    // Kept in a local because it is needed after the kill, to see whether the program is gone.
    int pid = thread->process->processId;
    EXPECT_GT(pid, 0);

    // Stopped in main; gdb's answer for the program counter register agrees
    // with the stop record's address.
    Address pc;
    thread->frames.at(0)->programCounter(pc);
    // The stop may lie past main's entry, behind the prologue, so any address in the first 64
    // bytes is accepted.
    EXPECT_GE(pc.value(), main);
    EXPECT_LT(pc.value(), main + 64);
    RegisterValue *eip = thread->registers.at(target->cpu->pcRegister());
    EXPECT_EQ(1, eip->valid);
    Value esp;
    // The value is initialised before getRegister fills it and freed after use; the address has
    // been taken out of it by then.
    initValue(esp);
    thread->getRegister("esp", esp);
    Address sp;
    valueToAddress(esp, sp);
    EXPECT_NE(0u, sp.value());
    freeValue(esp);

    TaskStepInstruction *step = new TaskStepInstruction(thread);
    thread->pendingTask = step;
    globalDebugger.manager()->add(step);
    ASSERT_TRUE(pumpGdb(target, [&] { return globalDebugger.manager()->count() == 0; }));
    Address next;
    thread->frames.at(0)->programCounter(next);
    EXPECT_NE(pc.value(), next.value());

    Address at;
    at.setValue(magic);
    // This task lives on the stack and is stepped by hand instead of being added to the manager.
    // The first step sends the request, the pump waits until the answer makes it ready, and the
    // second step finishes it.
    TaskMemory memory(thread->process, 0, at, 4);
    memory.step();
    ASSERT_TRUE(pumpGdb(target, [&] { return memory.isReady(); }));
    memory.step();
    EXPECT_TRUE(memory.isDone());
    EXPECT_EQ(4, memory.delivered);
    EXPECT_EQ(0x12345678u, memory.buffer.readU32());
    globalDebugger.manager()->run();
    EXPECT_EQ(0, globalDebugger.manager()->count());

    // Queued events are delivered while the target and its threads still exist, before the kill.
    globalDebugger.dispatch();
    eventDispatcher.dispatch();
    target->kill(nullptr);
    EXPECT_EQ(0, target->isConnected());
    // The debugged program went with gdb.
    bool gone = false;
    // Signal 0 only probes the process, and ESRCH means that it no longer exists. Its end may lag
    // behind gdb's, so up to 100 probes 20 ms apart allow about two seconds.
    for (int i = 0; i < 100 && !gone; i++) {
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone)
            usleep(20000);
    }
    EXPECT_TRUE(gone);
}

// Here the continue task ends through the program's exit rather than a stop. The thread and its
// process remain readable afterwards, and the exit also reaches listeners as an event.
TEST(GdbBackEnd, ContinuesToTheProgramsExit)
{
    SKIP_UNLESS_HOST_RUNS(debuggee);
    std::unique_ptr<GdbTarget> holder(new GdbTarget);
    GdbTarget *target = holder.get();
    Events channel;
    globalDebugger.addListener(&channel, target);
    Task *connect = new Task;
    globalDebugger.manager()->add(connect);
    connect->suspend();
    ASSERT_EQ(1, target->connect(connect, debuggee.c_str()));
    ASSERT_TRUE(pumpGdb(target, [&] { return globalDebugger.manager()->count() == 0; }));
    TargetThread *thread = target->currentThread;
    ASSERT_NE(nullptr, thread);

    TaskContinue *run = new TaskContinue(thread);
    thread->pendingTask = run;
    globalDebugger.manager()->add(run);
    ASSERT_TRUE(pumpGdb(target, [&] { return globalDebugger.manager()->count() == 0; }));
    EXPECT_EQ(1, thread->process->exited);
    globalDebugger.dispatch();
    eventDispatcher.dispatch();
    EXPECT_NE(channel.kinds.end(), std::find(channel.kinds.begin(), channel.kinds.end(), DebugExited));

    // With a task passed in, kill reports 1 and has finished the task by the time it returns, even
    // though the program has already exited.
    Task kill;
    EXPECT_EQ(1, target->kill(&kill));
    EXPECT_TRUE(kill.isDone());
    EXPECT_EQ(0, target->isConnected());
    // Removes the listener for the local channel, again relying on its being the last one added.
    delete globalDebugger.listeners.at(globalDebugger.listeners.count() - 1);
    globalDebugger.listeners.erase(globalDebugger.listeners.count() - 1);
}

// A file gdb cannot run ends the connection with gdb's reason instead of
// leaving the connecting task waiting for a stop.
TEST(GdbBackEnd, AProgramThatCannotStartEndsTheConnectionWithGdbsReason)
{
    std::unique_ptr<GdbTarget> holder(new GdbTarget);
    GdbTarget *target = holder.get();
    ConsoleChannel channel(target);
    Task *connect = new Task;
    globalDebugger.manager()->add(connect);
    connect->suspend();
    std::string notAProgram = std::string(KIV_SOURCE_DIR) + "/tests/fixtures/debuggee.c";
    // connect still returns 1, because gdb itself starts even when given a C source file. The
    // failure comes later in gdb's output, so it can show only while pumping.
    ASSERT_EQ(1, target->connect(connect, notAProgram.c_str()));
    // The connect task has to leave the manager although no stop ever comes; ten seconds bound the
    // wait.
    EXPECT_TRUE(pumpGdb(target, [&] { return globalDebugger.manager()->count() == 0; }, 10));
    EXPECT_EQ(nullptr, target->currentThread);
    globalDebugger.dispatch();
    eventDispatcher.dispatch();
    ASSERT_FALSE(channel.texts.empty());
    // The wording of the reason is gdb's own, so the test asks only that the last text is not
    // empty.
    EXPECT_FALSE(channel.texts.back().empty());
    target->kill(nullptr);
}
