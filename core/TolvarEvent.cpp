/*
 * Queues events and delivers them later to the handlers of the same type. The post method only
 * appends; dispatch takes the oldest event, calls the matching handlers and deletes it, until the
 * queue is empty. Each of the two lists has its own lock.
 */
#include "core/TolvarEvent.h"

#include <new>

// Never locked itself, so every mutex that create() copies from it starts unlocked.
static const pthread_mutex_t defaultMutex = PTHREAD_MUTEX_INITIALIZER;

bool Mutex::create()
{
    if (mutex)
        return true;
    mutex = new (std::nothrow) pthread_mutex_t(defaultMutex);
    return mutex != nullptr;
}

void Mutex::destroy()
{
    if (mutex) {
        pthread_mutex_destroy(mutex);
        delete mutex;
        mutex = nullptr;
    }
}

// A mutex whose allocation failed is never locked; the single-threaded
// program goes on without it.
void Mutex::lock()
{
    if (mutex)
        pthread_mutex_lock(mutex);
}

void Mutex::unlock()
{
    if (mutex)
        pthread_mutex_unlock(mutex);
}

TolvarEventDispatcher eventDispatcher;

TolvarEventDispatcher::TolvarEventDispatcher()
{
    handlerLock.create();
    queueLock.create();
}

TolvarEventDispatcher::~TolvarEventDispatcher()
{
    for (int i = queue.count() - 1; i >= 0; i--)
        delete queue.at(i);
    // Slots cleared by removeHandler are null, and deleting null does nothing.
    for (int i = handlers.count() - 1; i >= 0; i--)
        delete handlers.at(i);
    queue.release();
    handlers.release();
    handlerLock.destroy();
    queueLock.destroy();
}

void TolvarEventDispatcher::post(TolvarEvent *event)
{
    queueLock.lock();
    queue.append(event);
    queueLock.unlock();
}

void TolvarEventDispatcher::addHandler(TolvarEventHandler *handler)
{
    handlerLock.lock();
    // With slots A, null, B, null, C the search stops at index 3; the list grows only when no slot
    // is empty.
    int i = handlers.count() - 1;
    while (i >= 0 && handlers.at(i))
        i--;
    if (i >= 0)
        handlers.data()[i] = handler;
    else
        handlers.append(handler);
    handlerLock.unlock();
}

void TolvarEventDispatcher::removeHandler(TolvarEventHandler *handler)
{
    handlerLock.lock();
    for (int i = handlers.count() - 1; i >= 0; i--)
        if (handlers.at(i) == handler) {
            // Nulled, not erased, so a dispatch under way keeps its indexes. The destructor no
            // longer reaches the handler; its deletion falls to the caller.
            handlers.data()[i] = nullptr;
            break;
        }
    handlerLock.unlock();
}

void TolvarEventDispatcher::dispatch()
{
    for (;;) {
        queueLock.lock();
        if (queue.count() == 0) {
            queueLock.unlock();
            return;
        }
        TolvarEvent *event = queue.at(0);
        queue.erase(0);
        // Released before the handlers run: the mutex is not recursive, so a handler that posts
        // would block on it.
        queueLock.unlock();
        // Handlers are only added and cleared, never reordered, so the list
        // is read without the handler lock, from the last slot to the first.
        for (int i = handlers.count() - 1; i >= 0; i--) {
            TolvarEventHandler *handler = handlers.at(i);
            if (handler && handler->type == event->type)
                handler->handle(event);
        }
        delete event;
    }
}
