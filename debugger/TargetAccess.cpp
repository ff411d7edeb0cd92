/*
 * Holds the model of the debugged program: processes with their threads, binaries and breakpoints,
 * and the delivery of target events to waiting tasks. Processes and threads enter their owner's
 * list when constructed and leave it when destroyed. Breakpoints share one location per address,
 * and its reference count decides when the target is asked to insert or remove it. Symbol and line
 * lookups go through the process's binaries in order. A stop or exit steps the pending task, and
 * the thread hides a stop from later receivers while its task still has work to do.
 */
#include "debugger/TargetAccess.h"

#include <cstring>

#include "core/database/SymbolTable.h"
#include "debugger/DebuggerCore.h"
#include "debugger/GdbTarget.h"
#include "debugger/StackFrame.h"
#include "debugger/TaskExec.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

void deleteAllBinaries(BinaryFileList &list)
{
    for (int i = list.count() - 1; i >= 0; i--)
        delete list.data()[i];
    list.release();
}

int TargetAccess::connect(Task *task, const char *program)
{
    // A back end that does not override this still finishes the task, so nothing waits for it
    // forever; kill does the same.
    if (task)
        task->finish();
    return 0;
}

int TargetAccess::kill(Task *task)
{
    if (task)
        task->finish();
    return 0;
}

void TargetAccess::notify(DebugEvent *event)
{
    // The event is posted before the redirector is stopped, and the stop follows whatever kind of
    // event it was. The pointer is then dropped, so a second call does not stop it again.
    globalDebugger.postEvent(event);
    if (redirector) {
        redirector->stop();
        redirector = nullptr;
    }
}

TargetProcess::TargetProcess(TargetAccess *owner) : target(owner)
{
    if (target)
        target->processes.append(this);
}

TargetProcess::~TargetProcess()
{
    if (target)
        target->processes.erase(target->processes.indexOf(this));
    // A thread takes itself out of the list when it is deleted.
    while (threads.count())
        delete threads.at(threads.count() - 1);
    deleteAllBinaries(binaries);
    for (int i = breakpoints.count() - 1; i >= 0; i--)
        delete breakpoints.at(i);
    for (int i = locations.count() - 1; i >= 0; i--)
        delete locations.at(i);
    breakpoints.release();
    locations.release();
}

TargetThread *TargetProcess::findThread(int id) const
{
    for (int i = 0; i < threads.count(); i++)
        if (threads.at(i)->id == id)
            return threads.at(i);
    return nullptr;
}

BreakpointLocation *TargetProcess::findLocation(const Address &address) const
{
    // At most one location can match, because addLocation makes a new one only when this search
    // fails.
    for (int i = 0; i < locations.count(); i++)
        if (locations.at(i)->address.equals(address))
            return locations.at(i);
    return nullptr;
}

Breakpoint *TargetProcess::findBreakpoint(int number) const
{
    for (int i = 0; i < breakpoints.count(); i++)
        if (breakpoints.at(i)->number == number)
            return breakpoints.at(i);
    return nullptr;
}

Breakpoint *TargetProcess::findBreakpointAt(const Address &address)
{
    for (int i = 0; i < breakpoints.count(); i++) {
        Breakpoint *breakpoint = breakpoints.at(i);
        for (int j = breakpoint->locations.count() - 1; j >= 0; j--)
            if (breakpoint->locations.at(j)->address.equals(address))
                return breakpoint;
    }
    return nullptr;
}

// Returns the one location for the address, creating it and asking the target to insert it only
// the first time. Each call adds a reference, so it needs a matching removeLocation or
// removeBreakpoint. The breakpoint may be null: the location is then merely counted, and
// removeLocation gives that reference back.
BreakpointLocation *TargetProcess::addLocation(const Address &address, Breakpoint *breakpoint)
{
    BreakpointLocation *location = findLocation(address);
    if (!location) {
        location = new BreakpointLocation(this, address);
        locations.append(location);
        if (target)
            target->insertBreakpoint(location);
    }
    location->attach(breakpoint);
    // A breakpoint set at several addresses is listed (and deleted) once.
    if (breakpoint && breakpoints.indexOf(breakpoint) < 0)
        breakpoints.append(breakpoint);
    return location;
}

void TargetProcess::removeLocation(BreakpointLocation *location)
{
    // Only the pointer is compared, so a location that has already been dropped is ignored without
    // being touched.
    int index = locations.indexOf(location);
    if (index < 0)
        return;
    location->detach(nullptr);
    dropUnusedLocation(location);
}

void TargetProcess::dropUnusedLocation(BreakpointLocation *location)
{
    int index = locations.indexOf(location);
    if (index < 0 || location->references > 0)
        return;
    // The target is told while the location still exists, since a back end may keep the pointer,
    // as GdbBreakpoint does.
    if (target)
        target->removeBreakpoint(location);
    locations.erase(index);
    delete location;
}

void TargetProcess::removeBreakpoint(Breakpoint *breakpoint)
{
    if (breakpoints.indexOf(breakpoint) < 0)
        return;
    // A location that only this breakpoint used leaves the program too.
    while (breakpoint->locations.count()) {
        BreakpointLocation *location = breakpoint->locations.at(0);
        // Detaching also takes the location out of breakpoint->locations, which is what ends this
        // loop. If two breakpoints share 0x401000, removing one leaves the location planted for
        // the other.
        location->detach(breakpoint);
        dropUnusedLocation(location);
    }
}

bool TargetProcess::findModuleEntries(const char *name, PtrArray<SourceFile> &out)
{
    // Emptied once, before the loop, so old results do not count and each binary's table works on
    // the same list. The two searches below follow the same pattern.
    out.clear();
    for (int i = 0; i < binaries.count(); i++)
        if (binaries.at(i))
            binaries.at(i)->symbolsTable().findModuleEntries(name, out);
    return out.count() > 0;
}

bool TargetProcess::findSymbolsByName(const char *name, PtrArray<Symbol> &out)
{
    out.clear();
    for (int i = 0; i < binaries.count(); i++)
        if (binaries.at(i))
            binaries.at(i)->symbolsTable().findSymbols(name, out);
    return out.count() > 0;
}

bool TargetProcess::findCodeSymbols(const char *name, PtrArray<Symbol> &out)
{
    out.clear();
    for (int i = 0; i < binaries.count(); i++)
        if (binaries.at(i))
            binaries.at(i)->symbolsTable().findCodeSymbols(name, out);
    return out.count() > 0;
}

Function *TargetProcess::findFunctionStartingAt(const Address &address)
{
    // The first binary with a match wins, so the order of the list decides between binaries that
    // cover the same address.
    for (int i = 0; i < binaries.count(); i++)
        if (binaries.at(i))
            if (Function *function = binaries.at(i)->symbolsTable().findFunctionStartingAt(address))
                return function;
    return nullptr;
}

Function *TargetProcess::findFunctionContaining(const Address &address)
{
    for (int i = 0; i < binaries.count(); i++)
        if (binaries.at(i))
            if (Function *function = binaries.at(i)->symbolsTable().findFunctionContaining(address))
                return function;
    return nullptr;
}

int TargetProcess::findLineRecords(const Address &address, LineRecordList &out)
{
    for (int i = 0; i < binaries.count(); i++) {
        if (!binaries.at(i))
            continue;
        PtrArray<Module> &modules = binaries.at(i)->symbolsTable().modules;
        for (int m = 0; m < modules.count(); m++) {
            Module *module = modules.at(m);
            for (int s = 0; s < module->sourceFiles.count(); s++)
                if (collectRanges(module->sourceFiles.at(s)->lines.byAddress, out, address))
                    return out.count();
        }
    }
    return 0;
}

// Gives the address after the first line record at the scope's base, which usually skips the
// prologue. A record at 0x1000 of length 8 gives 0x1008. The base itself is returned when there is
// no record, when the record does not reach past the base, or when its end falls outside the
// scope, as in a function with a single record.
Address TargetProcess::bodyStart(const Scope *scope)
{
    LineRecordList records;
    Address body = scope->base;
    if (findLineRecords(scope->base, records)) {
        Address end = records.at(0)->address.plus(records.at(0)->length);
        if (end.value() > body.value() && scope->contains(end))
            body = end;
    }
    records.release();
    return body;
}

void TargetProcess::onEvent(DebugEvent *event)
{
    if (event->kind == DebugStopped) {
        if (pendingTask)
            pendingTask->step();
    } else if (event->kind == DebugExited) {
        if (pendingTask)
            pendingTask->finish();
        // Both marks are set before the threads hear of the exit, so a task stepped by them
        // already finds the process ended.
        running = 0;
        exited = 1;
        for (int i = 0; i < threads.count(); i++)
            threads.at(i)->onEvent(event);
    }
}

TargetThread::TargetThread(TargetProcess *owner) : process(owner)
{
    if (process)
        process->threads.append(this);
}

TargetThread::~TargetThread()
{
    if (process)
        process->threads.erase(process->threads.indexOf(this));
    // Values and frames belong to the thread.
    clearRegisters();
    for (int i = frames.count() - 1; i >= 0; i--)
        delete frames.at(i);
    frames.release();
}

void TargetThread::clearRegisters()
{
    for (int i = registers.count() - 1; i >= 0; i--) {
        RegisterValue *value = registers.at(i);
        if (value) {
            value->release();
            delete value;
        }
    }
    registers.release();
}

int TargetThread::getRegister(const char *name, Value &out)
{
    for (int i = 0; i < registers.count(); i++) {
        RegisterValue *r = registers.at(i);
        if (r && r->desc && r->desc->name.equals(name))
            copyValue(out, r->value);
    }
    return 0;
}

void TargetThread::setRegister(int index, const Value &value)
{
    if (index < 0 || index >= registers.count() || !registers.at(index))
        return;
    RegisterValue *r = registers.at(index);
    // A value stored this way counts as freshly read: valid, and not changed by the user or a
    // task.
    r->valid = 1;
    r->changed = 0;
    copyValue(r->value, value);
}

void TargetThread::setRegisterByName(const char *name, const Value &value)
{
    for (int i = 0; i < registers.count(); i++) {
        RegisterValue *r = registers.at(i);
        if (r && r->desc && r->desc->name.equals(name)) {
            setRegister(i, value);
            return;
        }
    }
}

void TargetThread::invalidateRegisters()
{
    for (int i = 0; i < registers.count(); i++)
        if (registers.at(i))
            registers.at(i)->valid = 0;
}

// Leaves exactly one frame, a new frame 0 with no valid registers until its unwind task has run.
// Pointers to the old frames must not be used afterwards.
PtrArray<StackFrame> &TargetThread::resetFrames()
{
    for (int i = frames.count() - 1; i >= 0; i--)
        delete frames.at(i);
    frames.clear();
    frames.append(new StackFrame(this));
    return frames;
}

void TargetThread::onEvent(DebugEvent *event)
{
    if (!pendingTask)
        return;
    // A task that finishes takes itself off the thread.
    Task *task = pendingTask;
    if (event->kind == DebugStopped) {
        // Only execution tasks carry a stop reason, and it must be set before step, which may
        // decide by it.
        if (TaskExec *exec = dynamic_cast<TaskExec *>(task))
            exec->stopReason = event->reason;
        task->step();
        if (task->isDone())
            pendingTask = nullptr;
        else
            event->kind = DebugNothing;
    } else if (event->kind == DebugExited) {
        // The task gets one step to react to the exit and is finished by force if that was not
        // enough, since no further stop will come to wake it.
        task->step();
        if (!task->isDone())
            task->finish();
        pendingTask = nullptr;
    }
}

BreakpointLocation::BreakpointLocation(TargetProcess *owner, const Address &at)
    : address(at), process(owner)
{
}

// Links the two in both directions, so that either side can find the other. A null breakpoint adds
// a reference without a link.
void BreakpointLocation::attach(Breakpoint *breakpoint)
{
    if (breakpoint) {
        breakpoint->locations.append(this);
        breakpoints.append(breakpoint);
    }
    references++;
}

void BreakpointLocation::detach(Breakpoint *breakpoint)
{
    if (breakpoint) {
        int index = breakpoints.indexOf(breakpoint);
        if (index >= 0) {
            breakpoints.erase(index);
            breakpoint->locations.erase(breakpoint->locations.indexOf(this));
        }
    }
    // Only counts down, so each call must answer one earlier attach. Removing the unused location
    // is left to dropUnusedLocation, which the process calls right after detaching.
    references--;
}
