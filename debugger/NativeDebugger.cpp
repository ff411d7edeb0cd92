/*
 * Runs the user's debugger commands against the thread of the last reported stop and turns target
 * events into notifications for the application. handleEvent remembers the stopped thread, its
 * process and its frame 0, and the commands work from that frame, answering 0 while there is none.
 * Stepping, continuing and killing each build a task and hand it to start, while the breakpoint
 * commands change the current process directly. When the program ends the three current pointers
 * are cleared, so commands are refused until another stop arrives.
 */
#include "debugger/NativeDebugger.h"

#include "core/CommandContext.h"
#include "core/Host.h"
#include "debugger/StackFrame.h"
#include "debugger/TaskExec.h"

namespace {

// A copy of the event that owns its own text.
DebugEvent *copyEvent(const DebugEvent *event)
{
    DebugEvent *copy = new DebugEvent(*event);
    // A separate String keeps the posted copy independent of how long the caller keeps its event;
    // a null text stays null.
    copy->text = event->text ? new String(*event->text) : nullptr;
    return copy;
}

void postStop(const DebugEvent *event)
{
    eventDispatcher.post(new DebugTolvarEvent(EventTargetStopped, copyEvent(event)));
}

bool readAddress(const char *text, Address &out)
{
    if (!text || !*text)
        return false;
    out.setValue(static_cast<uint64_t>(parseNumber(text, nullptr, 0)));
    return true;
}

} // namespace

void TolvarDebugger::write(const char *text)
{
    if (output)
        output->append(text ? text : "");
}

void TolvarDebugger::error(const char *text)
{
    if (output)
        *output << (text ? text : "");
}

void KivNativeDebugger::onTargetEvent(DebugEvent *event)
{
    handleEvent(event);
}

int KivNativeDebugger::handleEvent(DebugEvent *event)
{
    if (!event)
        return 0;
    switch (event->kind) {
    case 0:
        return 0;
    case 3:
        // Kind 3 is handled as a stop without a reason; the reset comes before postStop copies the
        // event.
        event->reason = 0;
        // fall through
    case 1:
        currentThread = event->thread;
        currentProcess = currentThread ? currentThread->process : nullptr;
        currentFrame = currentThread && currentThread->frames.count() ? currentThread->frames.at(0) : nullptr;
        postStop(event);
        return 1;
    case 2:
        // Cleared before anything is posted, so that haveProcess already fails for a command
        // issued in answer to either notification.
        currentFrame = nullptr;
        currentThread = nullptr;
        currentProcess = nullptr;
        eventDispatcher.post(new DebugTolvarEvent(EventDebugEnded, copyEvent(event)));
        postStop(event);
        return 1;
    case 7:
        if (event->text) {
            String line("print ");
            line << event->text->c_str();
            commandContext.postCommand(line.c_str());
        }
        return 0;
    default:
        postStop(event);
        return 1;
    }
}

bool KivNativeDebugger::haveProcess(TStream *out, bool needFrame) const
{
    // start uses the frame's thread without testing it, so the commands that call start must pass
    // this check first.
    bool ok = currentProcess && currentFrame && currentFrame->getThread();
    if (ok && needFrame)
        ok = currentFrame->process() != nullptr;
    if (!ok && out)
        out->append("No process");
    return ok;
}

void KivNativeDebugger::start(Task *task)
{
    // TargetThread::onEvent steps the thread's pendingTask at a stop, so the task has to be
    // recorded here as well as added to the manager.
    currentFrame->getThread()->pendingTask = task;
    globalDebugger.manager()->add(task);
}

int KivNativeDebugger::stepInstruction(TStream *out)
{
    if (!haveProcess(out, false))
        return 0;
    start(new TaskStepInstruction(currentFrame->getThread()));
    return 1;
}

int KivNativeDebugger::nextInstruction(TStream *out)
{
    if (!haveProcess(out, false))
        return 0;
    start(new TaskNextInstruction(currentFrame->getThread()));
    return 1;
}

int KivNativeDebugger::continueExecution(TStream *out)
{
    if (!haveProcess(out, false))
        return 0;
    TaskContinue *task = new TaskContinue(currentFrame->getThread());
    task->target = currentFrame->target();
    task->requester = nullptr;
    start(task);
    return 1;
}

int KivNativeDebugger::kill(TStream *out)
{
    if (!haveProcess(out, true))
        return 0;
    TaskKill *task = new TaskKill(nullptr);
    task->target = currentFrame->target();
    task->requester = nullptr;
    task->thread = currentFrame->getThread();
    start(task);
    return 1;
}

int KivNativeDebugger::setBreakpoint(const char *text, TStream *out)
{
    if (!haveProcess(out, false))
        return 0;
    Address at;
    if (!readAddress(text, at))
        return 0;
    Breakpoint *breakpoint = new Breakpoint;
    breakpoint->number = nextBreakpoint++;
    // A location already planted at this address is shared: a second breakpoint at 0x401000 causes
    // no second insertion in the target.
    currentProcess->addLocation(at, breakpoint);
    eventDispatcher.post(new TolvarEvent(EventBreakpointsChanged));
    return 1;
}

int KivNativeDebugger::clearBreakpoint(const char *text, TStream *out)
{
    if (!haveProcess(out, false))
        return 0;
    Address at;
    if (!readAddress(text, at))
        return 0;
    for (int i = 0; i < currentProcess->breakpoints.count(); i++) {
        Breakpoint *breakpoint = currentProcess->breakpoints.at(i);
        for (int j = 0; j < breakpoint->locations.count(); j++) {
            if (breakpoint->locations.at(j)->address.value() != at.value())
                continue;
            // One matching location removes the breakpoint from all its addresses: with locations
            // at 0x1000 and 0x2000, clearing 0x2000 takes out both. The return must follow at
            // once, since the call changes the lists being walked.
            currentProcess->removeBreakpoint(breakpoint);
            eventDispatcher.post(new TolvarEvent(EventBreakpointsChanged));
            return 1;
        }
    }
    return 0;
}
