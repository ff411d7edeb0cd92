/*
 * Runs the debugger from start to shutdown. The entry point reads the arguments, creates the
 * target and ties it to the first channel; the main loop then polls gdb back ends, runs the tasks
 * and hands queued events to the listeners of the same target. Targets, tasks and channels meet in
 * the global debugger, whose event queue is guarded by a lock. The default output of a channel,
 * its word splitting and the lookup of a debugger by name are here too.
 */
#include "debugger/DebuggerCore.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "core/CommandContext.h"
#include "core/IniFile.h"
#include "debugger/ExpressionParser.h"
#include "debugger/GdbTarget.h"

Debugger globalDebugger;

App *DebuggerFactory::current = nullptr;
int DebuggerFactory::wordA = 0;
int DebuggerFactory::wordB = 0;

// Deletes the text whatever the event's kind, unlike freeEvent. An event wrapped here must
// therefore not also be in the debugger's queue, since dispatch deletes what it finds there.
DebugTolvarEvent::~DebugTolvarEvent()
{
    DebugEvent *event = static_cast<DebugEvent *>(data);
    if (event) {
        delete event->text;
        delete event;
    }
}

Debugger::Debugger()
{
    queueLock.create();
}

Debugger::~Debugger()
{
    // Walking from the end keeps the indexes still to be visited valid while entries are erased.
    for (int i = channels.count() - 1; i >= 0; i--) {
        IOChannel *channel = channels.at(i);
        channel->flush();
        delete channel;
        channels.erase(i);
    }
    queueLock.destroy();
    if (log)
        std::fclose(log);
}

// The debugger keeps ownership. A call after shutdown makes a new manager, because shutdown sets
// the pointer back to null.
TaskManager *Debugger::manager()
{
    if (!taskManager)
        taskManager = new TaskManager(this);
    return taskManager;
}

TargetAccess *Debugger::createTarget(const char *name)
{
    if (name && std::strcmp(name, "gdb") != 0)
        return nullptr;
    TargetAccess *target = new TargetAccess;
    targets.append(target);
    return target;
}

int Debugger::disconnect(TargetAccess *target)
{
    // The task lives on this stack frame, so the method must not return before the kill has
    // finished with it; it looks once a second.
    Task task;
    target->kill(&task);
    while (!task.isDone()) {
        usleep(1000000);
    }
    return 1;
}

int Debugger::closeTargets()
{
    for (int i = targets.count() - 1; i >= 0; i--) {
        TargetAccess *target = targets.at(i);
        disconnect(target);
        delete target;
        targets.erase(i);
    }
    return 1;
}

void Debugger::traceIn(const char *a, const char *b)
{
    if (log)
        std::fprintf(log, "<%s:%s\n", a, b);
}

void Debugger::traceLog(const char *a, const char *b)
{
    if (!log)
        return;
    std::time_t now = std::time(nullptr);
    char stamp[64];
    // strncpy adds no terminator when it fills the buffer, so the last byte is set by hand. ctime
    // ends its text with a newline, which is cut to keep the log entry on one line.
    std::strncpy(stamp, std::ctime(&now), sizeof stamp - 1);
    stamp[sizeof stamp - 1] = 0;
    stamp[std::strcspn(stamp, "\n")] = 0;
    std::fprintf(log, ">%s:%s:%s\n", stamp, a, b);
}

void Debugger::addListener(IOChannel *channel, TargetAccess *target)
{
    DebugListener *listener = new DebugListener;
    listener->channel = channel;
    listener->target = target;
    listeners.append(listener);
}

// Takes ownership: dispatch deletes the event after delivery, so the caller must not use it
// afterwards.
void Debugger::postEvent(DebugEvent *event)
{
    queueLock.lock();
    events.append(event);
    queueLock.unlock();
}

void Debugger::deliver(DebugEvent *event)
{
    for (int i = 0; i < listeners.count(); i++) {
        DebugListener *listener = listeners.at(i);
        if (listener->target == event->target && listener->channel)
            listener->channel->onTargetEvent(event);
    }
}

// The lock spans both loops. If it were released between them, an event posted by another thread
// in that gap would be deleted without having been delivered.
void Debugger::dispatch()
{
    queueLock.lock();
    for (int i = 0; i < events.count(); i++)
        deliver(events.at(i));
    for (int i = events.count() - 1; i >= 0; i--) {
        DebugEvent *event = events.at(i);
        events.erase(i);
        freeEvent(event);
        delete event;
    }
    queueLock.unlock();
}

void Debugger::freeEvent(DebugEvent *event)
{
    if (event->kind == DebugConsole && event->text) {
        delete event->text;
        event->text = nullptr;
    }
}

void Debugger::setDirectory(const char *text)
{
    workingDirectory.assign(text);
    if (text && *text && chdir(text) != 0) {
        // The directory stays recorded; the process keeps its directory.
    }
}

int Debugger::gdbMain(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (!log && logPath) {
        log = std::fopen(logPath, "w");
        if (log)
            setvbuf(log, nullptr, _IONBF, 0);
    }
    manager();
    // The one expression parser of the command handlers.
    if (!parser)
        parser = new ExpressionParser("");
    const char *name = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (log)
            std::fprintf(log, "Arg %d: '%s'\n", i, arg);
        if (std::strcmp(arg, "-t") == 0) {
            if (i + 1 < argc)
                name = argv[++i];
        } else if (std::strcmp(arg, "-i") == 0) {
            // Skips the option's value, which would otherwise be taken for the program: "-i mi
            // prog" must set only "prog".
            i++;
        } else if (std::strcmp(arg, "-mi") == 0) {
            name = "gdb";
        } else if (std::strncmp(arg, "--cd=", 5) == 0) {
            setDirectory(arg + 5);
        } else if (arg[0] == '-') {
            // "-q", "-nw", "--CommandTask=..." and unknown options: no effect.
        } else {
            setProgram(arg);
        }
    }
    targetName.assign(name);
    createTarget(name);
    if (channels.count() && targets.count())
        addListener(firstChannel(), firstTarget());
    return 0;
}

int Debugger::runMain(int argc, char **argv)
{
    gdbMain(argc, argv);
    manager()->add(new TaskConnect(this, program.c_str(), nullptr));
    // Polling and tasks come before dispatch, so events they post are delivered in the same round.
    // The body runs once even without a channel, and the loop then ends.
    do {
        // A gdb back end delivers its child's output here, on this thread.
        for (int i = 0; i < targets.count(); i++)
            if (GdbTarget *gdb = dynamic_cast<GdbTarget *>(targets.at(i)))
                gdb->poll(0);
        manager()->run();
        dispatch();
        usleep(10000);
    } while (channels.count() && firstChannel()->quit != 1);
    shutdown();
    return 0;
}

void Debugger::shutdown()
{
    // Targets go first, while the task manager still exists, because disconnect waits for a kill
    // task to finish.
    closeTargets();
    delete parser;
    parser = nullptr;
    delete taskManager;
    taskManager = nullptr;
}

DebuggerFactory::DebuggerFactory()
{
    current = nullptr;
    wordA = 0;
    wordB = 0;
}

DebuggerFactory::~DebuggerFactory()
{
    delete current;
    current = nullptr;
}

App *DebuggerFactory::getDebugger(const char *name)
{
    // Declared outside the condition because name may point into its buffer until the last
    // comparison.
    String setting;
    if (!name && commandContext.settings.readString("default-debugger", setting))
        name = setting.c_str();
    if (name && std::strcmp(name, "gdb") == 0)
        return gdbDebugger();
    if (name && std::strcmp(name, "kiv") == 0)
        return kivDebugger();
    return current;
}

void IOChannel::write(const char *text)
{
    printf("%s", text ? text : "");
    fflush(stdout);
}

void IOChannel::error(const char *text)
{
    fprintf(stderr, "Error: %s\n", text ? text : "");
}

void IOChannel::flush()
{
    fflush(stdout);
}

// Fills at most 63 words and empties the slots after them, so no word of an earlier line remains
// there. For "print a + b" the words are "print", "a", "+" and "b", and the result points at "a +
// b" inside the caller's line, uncut and valid only as long as that line.
const char *IOChannel::tokenize(const char *line)
{
    const char *second = nullptr;
    int count = 0;
    const char *at = line ? line : "";
    while (count < ArgumentCount - 1) {
        while (*at == ' ' || *at == '\t')
            at++;
        if (!*at)
            break;
        if (count == 1)
            second = at;
        // Words longer than the word buffer are cut; the rest is skipped.
        char word[WordSize];
        int length = 0;
        for (; *at && !isspace(static_cast<unsigned char>(*at)); at++)
            if (length < WordSize - 1)
                word[length++] = *at;
        word[length] = 0;
        arguments[count++] = word;
    }
    for (int i = count; i < ArgumentCount - 1; i++)
        arguments[i] = "";
    return second;
}
