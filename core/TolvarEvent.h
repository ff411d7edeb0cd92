// Events carry news from the debugger layer to the views without a direct
// call: posting only queues an event; the core's idle step delivers every
// queued event to the handlers registered for its type.
#ifndef KIV_CORE_TOLVAREVENT_H
#define KIV_CORE_TOLVAREVENT_H

#include <pthread.h>

#include "core/PtrArray.h"

// A heap-allocated, default (non-recursive) POSIX mutex.
class Mutex {
public:
    bool create();
    void destroy();
    void lock();
    void unlock();
    bool created() const { return mutex != nullptr; }

private:
    pthread_mutex_t *mutex = nullptr;
};

// Event types in use.
enum {
    EventTargetStopped = 4,
    EventBreakpointsChanged = 5,
    EventDebugEnded = 6,
};

class TolvarEvent {
public:
    explicit TolvarEvent(int type, void *data = nullptr) : type(type), data(data) {}
    virtual ~TolvarEvent() {}

    int type;
    void *data;   // not owned
};

class TolvarEventHandler {
public:
    explicit TolvarEventHandler(int type) : type(type) {}
    virtual ~TolvarEventHandler() {}
    virtual void handle(TolvarEvent *event) {}

    int type;
};

class TolvarEventDispatcher {
public:
    TolvarEventDispatcher();
    virtual ~TolvarEventDispatcher();

    // Takes ownership of the event.
    void post(TolvarEvent *event);
    // Takes ownership of the handler; it goes into the highest empty slot.
    void addHandler(TolvarEventHandler *handler);
    // Clears the handler's slot; the handler is not deleted.
    void removeHandler(TolvarEventHandler *handler);
    // Delivers and deletes every queued event, also those posted meanwhile.
    void dispatch();

    int handlerCount() const { return handlers.count(); }
    int queuedCount() const { return queue.count(); }

private:
    Mutex handlerLock;
    Mutex queueLock;
    PtrArray<TolvarEventHandler> handlers;
    PtrArray<TolvarEvent> queue;
};

// The one dispatcher of the program.
extern TolvarEventDispatcher eventDispatcher;

#endif
