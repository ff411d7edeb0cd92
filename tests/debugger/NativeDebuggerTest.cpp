/*
 * Checks how a command line is split into words and how KivNativeDebugger turns target events and
 * breakpoint commands into current-process state and core events. A FakeSession supplies the
 * target, process and thread, and the tests pass DebugEvent objects straight to the channel. An
 * EventLog created beforehand gathers the resulting core events, which wait in the dispatcher
 * until types() delivers them. The dispatcher and the command queue are global, so a test must
 * take out what it put in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "debugger/NativeDebugger.h"
#include "tests/debugger/DebuggerTestSupport.h"

namespace {

// Records the types of the core events dispatched while it lives.
struct EventLog {
    // Each handler serves one event type, but all append to the same vector, so the order of
    // arrival across types is kept.
    struct Handler : TolvarEventHandler {
        Handler(int type, std::vector<int> *seen) : TolvarEventHandler(type), seen(seen) {}
        void handle(TolvarEvent *event) override { seen->push_back(event->type); }
        std::vector<int> *seen;
    };
    EventLog()
    {
        // Delivers events left over from earlier code before the handlers exist, so that they do
        // not show up in this log.
        eventDispatcher.dispatch();
        for (int type : {EventTargetStopped, EventBreakpointsChanged, EventDebugEnded}) {
            handlers.push_back(new Handler(type, &seen));
            eventDispatcher.addHandler(handlers.back());
        }
    }
    ~EventLog()
    {
        // The dispatcher was given raw pointers, so a handler must be removed before it is
        // deleted.
        for (Handler *h : handlers) {
            eventDispatcher.removeHandler(h);
            delete h;
        }
    }
    std::vector<int> types()
    {
        // Events are delivered here, then the log is emptied: each call returns only what arrived
        // since the previous one.
        eventDispatcher.dispatch();
        std::vector<int> result = seen;
        seen.clear();
        return result;
    }
    std::vector<Handler *> handlers;
    std::vector<int> seen;
};

} // namespace

TEST(IOChannel, TokenizeSplitsOnBlanksAndTabsIntoAtMost63Words)
{
    IOChannel channel;
    // A sentinel just past the last slot the tokenizer may fill (0 to 62); every call must leave
    // it alone.
    channel.arguments[63] = "kept";
    const char *line = "break \t main";
    // The result points at the second word: five letters and three separators put "main" at offset
    // 8.
    EXPECT_EQ(line + 8, channel.tokenize(line));
    EXPECT_STREQ("break", channel.arguments[0].c_str());
    EXPECT_STREQ("main", channel.arguments[1].c_str());
    channel.arguments[5] = "old";
    // With a single word there is no second one to point at, so the result is null. Slots after
    // the last word are emptied, including the stale one at 5.
    EXPECT_EQ(nullptr, channel.tokenize("  run  "));
    EXPECT_STREQ("run", channel.arguments[0].c_str());
    EXPECT_STREQ("", channel.arguments[1].c_str());
    EXPECT_STREQ("", channel.arguments[5].c_str());
    EXPECT_STREQ("kept", channel.arguments[63].c_str());

    std::string many;
    for (int i = 0; i < 70; i++)
        many += "w" + std::to_string(i) + " ";
    // "w0 " takes three characters, so the second word starts at offset 3. Of the 70 words, w62 is
    // the last one stored.
    EXPECT_EQ(many.c_str() + 3, channel.tokenize(many.c_str()));
    EXPECT_STREQ("w62", channel.arguments[62].c_str());
    EXPECT_STREQ("kept", channel.arguments[63].c_str());

    // A line feed ends a word and is never skipped: empty words follow.
    channel.tokenize("a\nb");
    EXPECT_STREQ("a", channel.arguments[0].c_str());
    EXPECT_STREQ("", channel.arguments[1].c_str());

    // An over-long word is cut to the word buffer.
    std::string longWord(400, 'x');
    channel.tokenize(longWord.c_str());
    EXPECT_EQ(255u, std::strlen(channel.arguments[0].c_str()));
}

TEST(KivNativeDebugger, FollowsStopAndExitEventsAndNotifiesTheApplication)
{
    FakeSession s;
    EventLog log;
    KivNativeDebugger channel;
    DebugEvent stop(&s.target, 1);
    stop.thread = s.thread;
    // A kind-1 event makes its thread current, together with the thread's process and its
    // innermost frame.
    channel.onTargetEvent(&stop);
    EXPECT_EQ(s.thread, channel.currentThread);
    EXPECT_EQ(&s.process, channel.currentProcess);
    EXPECT_EQ(s.thread->frames.at(0), channel.currentFrame);
    EXPECT_EQ(std::vector<int>{EventTargetStopped}, log.types());

    // Kind 2 clears all three pointers, so none can outlive the process, and posts the end before
    // the stop.
    DebugEvent exit(&s.target, 2);
    channel.onTargetEvent(&exit);
    EXPECT_EQ(nullptr, channel.currentProcess);
    EXPECT_EQ(nullptr, channel.currentThread);
    EXPECT_EQ(nullptr, channel.currentFrame);
    EXPECT_EQ((std::vector<int>{EventDebugEnded, EventTargetStopped}), log.types());

    // A kind-7 event queues a print of its text and posts nothing.
    DebugEvent print(&s.target, 7);
    print.text = new String("x+1");
    // The queue is global and may already hold entries, so the checks are relative to this count.
    int queued = commandContext.commandQueue.count();
    EXPECT_EQ(0, channel.handleEvent(&print));
    ASSERT_EQ(queued + 1, commandContext.commandQueue.count());
    EXPECT_STREQ("print x+1", commandContext.commandQueue.at(queued)->c_str());
    delete commandContext.commandQueue.at(queued);
    commandContext.commandQueue.erase(queued);
    delete print.text;
    // A print event without text queues nothing and still returns 0.
    print.text = nullptr;
    EXPECT_EQ(0, channel.handleEvent(&print));
    EXPECT_EQ(queued, commandContext.commandQueue.count());
    EXPECT_TRUE(log.types().empty());
}

TEST(KivNativeDebugger, NumbersBreakpointsAndClearsThemByAddress)
{
    FakeSession s;
    EventLog log;
    KivNativeDebugger channel;
    String out;
    // Until a stop event has set the current process, commands return 0; the message pointer may
    // be null, as in the step below.
    EXPECT_EQ(0, channel.setBreakpoint("0x401000", &out));
    EXPECT_STREQ("No process", out.c_str());
    EXPECT_EQ(0, channel.stepInstruction(nullptr));

    DebugEvent stop(&s.target, 1);
    stop.thread = s.thread;
    channel.onTargetEvent(&stop);
    // Drops the stop event, so that the next check sees breakpoint events only.
    log.types();
    EXPECT_EQ(1, channel.setBreakpoint("0x401000", &out));
    EXPECT_EQ(1, channel.setBreakpoint("4198416", &out));   // 0x401010
    ASSERT_EQ(2, s.process.breakpoints.count());
    EXPECT_EQ(0, s.process.breakpoints.at(0)->number);
    EXPECT_EQ(1, s.process.breakpoints.at(1)->number);
    EXPECT_EQ((std::vector<int>{EventBreakpointsChanged, EventBreakpointsChanged}), log.types());

    EXPECT_EQ(0, channel.clearBreakpoint("0x402000", &out));
    EXPECT_TRUE(log.types().empty());
    EXPECT_EQ(1, channel.clearBreakpoint("0x401010", &out));
    // Clearing empties the breakpoint's locations but leaves the breakpoint in the process's list,
    // so index 1 still exists and a second clear finds nothing.
    EXPECT_EQ(0, s.process.breakpoints.at(1)->locations.count());
    EXPECT_EQ(1, s.process.breakpoints.at(0)->locations.count());
    EXPECT_EQ(std::vector<int>{EventBreakpointsChanged}, log.types());
    EXPECT_EQ(0, channel.clearBreakpoint("0x401010", &out));
}
