/*
 * Drives a debugged thread as a small state machine: each command resumes the thread, suspends
 * itself, and is stepped again when the thread stops. The shared path goes from Resumed, where
 * unwinding of frame 0 starts, to FramesBuilt, where the stop event is posted and the task
 * finishes. The derived steps handle Start and the states where they may run the thread again, and
 * pass the rest to the base step. Process and target are looked up through the thread on each use,
 * so a null thread reads as not connected.
 */
#include "debugger/TaskExec.h"

#include <cstring>

#include "debugger/DebuggerCore.h"

TargetProcess *TaskExec::process() const
{
    return thread ? thread->process : nullptr;
}

TargetAccess *TaskExec::processTarget() const
{
    TargetProcess *owner = process();
    return owner ? owner->target : nullptr;
}

bool TaskExec::connected() const
{
    TargetAccess *access = processTarget();
    return access && access->isConnected() == 1;
}

bool TaskExec::exited() const
{
    TargetProcess *owner = process();
    return owner && owner->exited;
}

// Leaves the address cleared when there is no thread or no frame, so callers get a defined value
// without a check of their own.
void TaskExec::programCounter(Address &out) const
{
    out.clear();
    if (thread && thread->frames.count())
        thread->frames.at(0)->programCounter(out);
}

// Mode 1 runs a single instruction and mode 2 lets the thread run on. The next step() dispatches
// on nextState, so callers return right after this call.
void TaskExec::resumeInto(int mode, int nextState)
{
    TargetAccess *access = processTarget();
    if (access)
        access->resume(this, thread, mode);
    state = nextState;
    suspend();
}

void TaskExec::continueThread()
{
    stopReason = 0;
    Address pc;
    programCounter(pc);
    // A thread standing on a stop first steps off it.
    if (process()->findLocation(pc))
        resumeInto(1, SteppedOff);
    else
        resumeInto(2, Resumed);
}

void TaskExec::dropFrameTask()
{
    // Derived steps drop the unwind task before they decide whether to run on, and the base step
    // then drops it again; the null test makes the second call harmless.
    if (!frameTask)
        return;
    detach(frameTask);
    frameTask = nullptr;
}

void TaskExec::finish()
{
    // The thread no longer waits on a task that is done and will be deleted.
    if (thread && thread->pendingTask == this)
        thread->pendingTask = nullptr;
    if (requester)
        requester->commandDone();
    Task::finish();
}

void TaskExec::step()
{
    // Tested before any state, so a resume that ended the program finishes the task without
    // posting a stop event.
    if (exited()) {
        finish();
        return;
    }
    if (state == Resumed) {
        if (process())
            process()->running = 0;
        if (!thread) {
            finish();
            return;
        }
        // Frame 0 is needed just below to start the unwind, so an empty frame list is rebuilt
        // first.
        if (!thread->frames.count())
            thread->resetFrames();
        frameTask = thread->frames.at(0)->beginUnwind();
        state = FramesBuilt;
        waitFor(frameTask, globalDebugger.manager());
    } else if (state == FramesBuilt) {
        dropFrameTask();
        DebugEvent *event = new DebugEvent(processTarget(), DebugStopped);
        event->thread = thread;
        event->reason = stopReason;
        globalDebugger.postEvent(event);
        finish();
    } else if (state == SteppedOff) {
        // The stop after stepping off a location is internal: its reason is wiped and no event is
        // posted, and only the stop that follows the real continue is reported.
        stopReason = 0;
        resumeInto(2, Resumed);
    }
}

TaskStepInstruction::TaskStepInstruction(TargetThread *runThread) : TaskExec(nullptr)
{
    thread = runThread;
}

TaskStepInstruction::TaskStepInstruction(Task *parent, TargetThread *runThread) : TaskExec(parent)
{
    thread = runThread;
}

void TaskStepInstruction::step()
{
    // Only the first step belongs to this class; once the thread has been resumed, the base step
    // handles its stop and the report.
    if (state != Start || exited()) {
        TaskExec::step();
        return;
    }
    if (!connected()) {
        finish();
        return;
    }
    stopReason = 0;
    resumeInto(1, Resumed);
}

TaskContinue::TaskContinue(TargetThread *runThread) : TaskExec(nullptr)
{
    thread = runThread;
}

TaskContinue::TaskContinue(Task *parent, TargetThread *runThread) : TaskExec(parent)
{
    thread = runThread;
}

void TaskContinue::step()
{
    if (state != Start || exited()) {
        TaskExec::step();
        return;
    }
    if (!connected()) {
        finish();
        return;
    }
    continueThread();
}

void TaskExecOver::readCode(const Address &at, int count)
{
    // The memory task asks the target itself when the manager steps it.
    memoryTask = new TaskMemory(process(), 0, at, count);
    state = CodeRead;
    waitFor(memoryTask, globalDebugger.manager());
}

void TaskExecOver::runInstruction(const InsnInfo &insn, const Address &next)
{
    stopReason = 0;
    if (!(insn.flags & InsnCall)) {
        resumeInto(1, Resumed);
        return;
    }
    // Execution comes back to next when the call returns: a 5-byte call at 0x1000 gets its
    // temporary stop at 0x1005. It must be placed before the thread continues, or the return would
    // run past it.
    temporary = process()->addLocation(next, nullptr);
    continueThread();
}

void TaskExecOver::dropTemporary()
{
    if (temporary) {
        process()->removeLocation(temporary);
        temporary = nullptr;
    }
}

namespace {

// Decodes one instruction from at most count bytes.
void decodeAt(Processor *cpu, const Address &at, const uint8_t *bytes, int count, InsnInfo &insn)
{
    insn.clear();
    insn.address.assign(at);
    // The instruction's own byte array bounds the copy, whatever length the processor or the
    // memory read gives.
    if (count > (int)sizeof insn.bytes)
        count = sizeof insn.bytes;
    if (count > 0 && bytes)
        std::memcpy(insn.bytes, bytes, count);
    if (cpu)
        cpu->decodeInsn(insn);
}

} // namespace

TaskNextInstruction::TaskNextInstruction(TargetThread *runThread) : TaskExecOver(nullptr)
{
    thread = runThread;
}

TaskNextInstruction::TaskNextInstruction(Task *parent, TargetThread *runThread)
    : TaskExecOver(parent)
{
    thread = runThread;
}

void TaskNextInstruction::step()
{
    if (exited()) {
        TaskExec::step();
        return;
    }
    Processor *cpu = processTarget() ? processTarget()->processor() : nullptr;
    Address pc;
    programCounter(pc);
    if (state == Start) {
        if (!connected()) {
            finish();
            return;
        }
        temporary = nullptr;
        readCode(pc, cpu ? cpu->maxInsnLength() : 0);
    } else if (state == CodeRead) {
        InsnInfo insn;
        int n = cpu ? cpu->maxInsnLength() : 0;
        TaskMemory *memory = memoryTask;
        // A read may deliver fewer bytes than the longest instruction, so the smaller of the two
        // counts is decoded.
        decodeAt(cpu, pc, memory->buffer.data, n < memory->buffer.size ? n : memory->buffer.size,
                 insn);
        detach(memory);
        memory->finish();
        memoryTask = nullptr;
        runInstruction(insn, pc.plus(insn.length));
    } else {
        // The temporary stop stays in place until the thread has stopped and its frame is rebuilt,
        // and is gone before the base step posts the event.
        if (state == FramesBuilt)
            dropTemporary();
        TaskExec::step();
    }
}

namespace {

// The first line record at the thread's new program counter, or null.
LineRecord *lineAt(TargetProcess *process, const Address &pc)
{
    LineRecordList records;
    if (!process || !process->findLineRecords(pc, records))
        return nullptr;
    return records.at(0);
}

} // namespace

LineRecord *TaskExec::startingLine(const Address &pc)
{
    LineRecord *record = connected() ? lineAt(process(), pc) : nullptr;
    if (!record)
        finish();
    return record;
}

// Repeats single instructions until the line number differs from the starting one. Each round
// passes through Resumed and FramesBuilt, so the program counter compared here comes from a
// rebuilt frame. A stop for any reason other than a plain stop or a breakpoint ends the command at
// once.
void TaskStepStatement::step()
{
    if (exited()) {
        TaskExec::step();
        return;
    }
    Address pc;
    programCounter(pc);
    if (state == Start) {
        lineRecord = startingLine(pc);
        // startingLine has already finished the task when it returns null, so nothing more may be
        // done here.
        if (!lineRecord)
            return;
        stopReason = 0;
        resumeInto(1, Resumed);
    } else if (state == FramesBuilt) {
        dropFrameTask();
        bool plainStop = stopReason == StopPlain || stopReason == StopBreakpoint;
        if (inPrologue) {
            // Both bounds are exclusive: with entry 0x400 and body 0x408, a stop at 0x404 steps
            // on, while one at 0x408 is reported.
            if (plainStop && pc.value() > entryAddress.value() && pc.value() < bodyAddress.value()) {
                stopReason = 0;
                resumeInto(1, Resumed);
                return;
            }
            TaskExec::step();
            return;
        }
        LineRecord *now = lineAt(process(), pc);
        if (now && plainStop && now->line == lineRecord->line) {
            stopReason = 0;
            resumeInto(1, Resumed);
            return;
        }
        if (plainStop && enterBody(pc))
            return;
        TaskExec::step();
    } else {
        TaskExec::step();
    }
}

// Returns true when the thread has been resumed to walk through a callee's prologue, in which case
// the caller must return without reporting. False means the present stop is the one to report.
bool TaskStepStatement::enterBody(const Address &pc)
{
    StackFrame *frame = thread && thread->frames.count() ? thread->frames.at(0) : nullptr;
    if (!frame || !frame->atFunctionEntry())
        return false;
    // The loop does not break, so the last scope that contains pc decides where the body starts.
    for (int i = 0; i < frame->function->scopes.count(); i++)
        if (frame->function->scopes.at(i)->contains(pc))
            bodyAddress = process()->bodyStart(frame->function->scopes.at(i));
    // With no body start beyond pc there is no prologue to skip, and the stop is reported at the
    // entry.
    if (bodyAddress.value() <= pc.value())
        return false;
    entryAddress.assign(pc);
    // From here on stops are judged by the address range and no longer by line number.
    inPrologue = 1;
    stopReason = 0;
    resumeInto(1, Resumed);
    return true;
}

TaskNextStatement::TaskNextStatement(Task *parent) : TaskExecOver(parent)
{
    code.init();
}

TaskNextStatement::~TaskNextStatement()
{
    code.free();
}

void TaskNextStatement::lineStep()
{
    Processor *cpu = processTarget() ? processTarget()->processor() : nullptr;
    int n = cpu ? cpu->maxInsnLength() : 0;
    // Decoding must not read beyond the line's copied code: with 20 bytes copied, offset 12 and a
    // longest instruction of 15, only 8 bytes are offered.
    int left = code.size - decodeOffset;
    if (n > left)
        n = left;
    InsnInfo insn;
    decodeAt(cpu, decodeAddress, code.data ? code.data + decodeOffset : nullptr, n, insn);
    // An instruction that does not decode still moves on by one byte, so
    // that the walk through the line ends.
    int length = insn.length ? insn.length : 1;
    // Offset and address advance by the same length, so they keep naming the same byte. The
    // address then already lies behind the decoded instruction, which is where a call's temporary
    // stop goes.
    decodeOffset += length;
    decodeAddress.add(length);
    runInstruction(insn, decodeAddress);
}

void TaskNextStatement::step()
{
    if (exited()) {
        TaskExec::step();
        return;
    }
    Address pc;
    programCounter(pc);
    switch (state) {
    case Start:
        lineRecord = startingLine(pc);
        if (!lineRecord)
            return;
        decodeAddress.assign(pc);
        decodeOffset = 0;
        temporary = nullptr;
        readCode(pc, lineRecord->length);
        return;
    case CodeRead:
        // The bytes are copied because later rounds decode from them after the memory task has
        // been let go.
        code.copyFrom(memoryTask->buffer);
        detach(memoryTask);
        memoryTask = nullptr;
        lineStep();
        return;
    case FramesBuilt: {
        // Must come before lineStep, which may place a new temporary stop and overwrite the
        // pointer to this one.
        dropTemporary();
        dropFrameTask();
        if (stopReason == StopPlain || stopReason == StopBreakpoint) {
            stopReason = 0;
            LineRecord *now = lineAt(process(), pc);
            if (now && now->line == lineRecord->line) {
                lineStep();
                return;
            }
        }
        TaskExec::step();
        return;
    }
    default:
        TaskExec::step();
        return;
    }
}

void TaskKill::step()
{
    // The thread's process names the target first; the task's own target field serves when there
    // is no thread or process to ask.
    TargetAccess *access = processTarget();
    if (!access)
        access = target;
    if (access)
        access->kill(this);
    else
        finish();
}

void TaskStopped::step()
{
    // The base step does nothing in state Start, so this task moves on only once its state is
    // Resumed. Until the base step finishes it, the code below is not reached.
    TaskExec::step();
    if (!isDone())
        return;
    DebugEvent *event = new DebugEvent(target, DebugStopped);
    event->thread = thread;
    eventDispatcher.post(new DebugTolvarEvent(EventTargetStopped, event));
    if (parent) {
        Task *connecting = parent;
        connecting->resume();
        connecting->detach(this);
    }
    // Comes last, after the final use of the task's members.
    release();
}
