/*
 * Tests the event dispatcher: post queues an event, and dispatch hands each queued event to the
 * handlers of its type and then deletes it. Handlers sit in slots, and the slot decides the order
 * in which they run. The dispatcher owns the handlers and events it holds; a handler taken out
 * again belongs to the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/TolvarEvent.h"

namespace {

struct Recorder : TolvarEventHandler {
    std::vector<std::string> *log;
    std::string name;
    Recorder(int type, std::vector<std::string> *log, const char *name)
        : TolvarEventHandler(type), log(log), name(name) {}
    void handle(TolvarEvent *event) override { log->push_back(name); }
};

struct CountedEvent : TolvarEvent {
    int *deleted;
    CountedEvent(int type, int *deleted) : TolvarEvent(type), deleted(deleted) {}
    ~CountedEvent() override { ++*deleted; }
};

} // namespace

TEST(EventDispatcher, HandlersOfATypeRunFromTheLastSlotToTheFirst)
{
    TolvarEventDispatcher d;
    std::vector<std::string> log;
    d.addHandler(new Recorder(4, &log, "a"));
    d.addHandler(new Recorder(5, &log, "other"));
    d.addHandler(new Recorder(4, &log, "b"));
    d.addHandler(new Recorder(4, &log, "c"));
    int deleted = 0;
    d.post(new CountedEvent(4, &deleted));
    d.post(new CountedEvent(6, &deleted));   // no handler: just deleted
    d.dispatch();
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(d.queuedCount(), 0);
    d.dispatch();   // empty queue returns at once
    EXPECT_EQ(log.size(), 3u);
}

TEST(EventDispatcher, RemovedSlotIsReusedByTheNextHandler)
{
    TolvarEventDispatcher d;
    std::vector<std::string> log;
    Recorder *a = new Recorder(4, &log, "a");
    Recorder *b = new Recorder(4, &log, "b");
    d.addHandler(a);
    d.addHandler(b);
    d.addHandler(new Recorder(4, &log, "c"));
    d.removeHandler(a);
    d.removeHandler(b);
    delete a;
    delete b;
    d.addHandler(new Recorder(4, &log, "d"));   // highest empty slot: b's
    // The count is of slots, not of live handlers: only c and d are left, but a's slot stays empty
    // and still counts. d sits in b's slot, below c, and so runs after it.
    EXPECT_EQ(d.handlerCount(), 3);
    d.post(new TolvarEvent(4));
    d.dispatch();
    EXPECT_EQ(log, (std::vector<std::string>{"c", "d"}));
}

TEST(EventDispatcher, EventsPostedByAHandlerAreDeliveredInTheSameCall)
{
    struct Chain : TolvarEventHandler {
        TolvarEventDispatcher *d;
        std::vector<int> *seen;
        Chain(TolvarEventDispatcher *d, std::vector<int> *seen)
            : TolvarEventHandler(4), d(d), seen(seen) {}
        void handle(TolvarEvent *e) override
        {
            seen->push_back((int)(intptr_t)e->data);
            // Only an event without data posts another one, with data 1, so the chain ends after
            // two. dispatch has to look at the queue again after a handler ran, and post must work
            // while dispatch is running.
            if (e->data == nullptr)
                d->post(new TolvarEvent(4, (void *)1));
        }
    };
    TolvarEventDispatcher d;
    std::vector<int> seen;
    d.addHandler(new Chain(&d, &seen));
    d.post(new TolvarEvent(4));
    d.dispatch();
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST(EventDispatcher, DestructionDeletesQueuedEventsAndHandlers)
{
    struct CountedHandler : TolvarEventHandler {
        int *deleted;
        CountedHandler(int *deleted) : TolvarEventHandler(4), deleted(deleted) {}
        ~CountedHandler() override { ++*deleted; }
    };
    // The counters live outside the inner block because the destructors write to them as d goes
    // out of scope. The event is still queued at that point.
    int events = 0, handlers = 0;
    {
        TolvarEventDispatcher d;
        d.addHandler(new CountedHandler(&handlers));
        d.post(new CountedEvent(4, &events));
    }
    EXPECT_EQ(events, 1);
    EXPECT_EQ(handlers, 1);
}

TEST(EventDispatcher, PostsFromManyThreadsAllArrive)
{
    TolvarEventDispatcher d;
    std::vector<std::string> log;
    d.addHandler(new Recorder(5, &log, "x"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&d] {
            for (int i = 0; i < 2000; i++)
                d.post(new TolvarEvent(5));
        });
    for (auto &t : threads)
        t.join();
    // All 4 * 2000 posts are done by now, so the handler runs on this thread alone and log needs
    // no lock.
    d.dispatch();
    EXPECT_EQ(log.size(), 8000u);
}
