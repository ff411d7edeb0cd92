/*
 * Rebuilds the call chain of a stopped thread, one frame per TaskUnwind. beginUnwind makes the
 * task that reads the registers of frame 0, and unwindCaller makes one that builds the next frame
 * from the return address and frame pointer saved by a completed frame. Both kinds meet in locate,
 * which finds the function at the program counter and picks the memory read that yields the return
 * address. A task waits for each read as a subtask, and its state says how the next step uses the
 * answer. Register lists and location lists are parallel, indexed by register number.
 */
#include "debugger/StackFrame.h"

#include "debugger/DebuggerCore.h"
#include "processors/Processor.h"

namespace {

Location *registerLocation(int number)
{
    Location *location = new Location;
    location->kind = LocRegister;
    location->reg = (uint16_t)number;
    location->value = number;
    return location;
}

Location *addressLocation(const Address &address)
{
    Location *location = new Location;
    location->initAt(LocAddress, address);
    return location;
}

// Takes ownership of the new location in every case: it replaces and deletes the old entry, or is
// itself deleted when the index is outside the list, as for a register number of -1.
void replaceLocation(PtrArray<Location> &list, int index, Location *location)
{
    if (index < 0 || index >= list.count()) {
        delete location;
        return;
    }
    delete list.data()[index];
    list.data()[index] = location;
}

void setAddressRegister(RegisterList &registers, int number, const Address &address)
{
    if (number < 0 || number >= registers.count() || !registers.at(number))
        return;
    RegisterValue *r = registers.at(number);
    setValueAddress(r->value, address);
    // The integer view holds only the low 32 bits, as a signed number: a low part of 0xFFFFFFF0
    // reads as -16.
    r->value.integer = (int32_t)address.low;
    r->valid = 1;
}

} // namespace

StackFrame::StackFrame(TargetThread *owner) : thread(owner)
{
    // The lists are sized here once, from the registers the thread has now, so the owner must not
    // be null and registers added to the thread later get no entry in this frame.
    for (int i = 0; i < thread->registers.count(); i++) {
        RegisterValue *source = thread->registers.at(i);
        RegisterValue *value = new RegisterValue;
        value->init(source ? source->desc : nullptr);
        registers.append(value);
        registerSources.append(new Location);
        callerLocations.append(new Location);
    }
}

StackFrame::~StackFrame()
{
    // The elements go first, because clear() lets go of the lists through which they are reached.
    for (int i = registers.count() - 1; i >= 0; i--) {
        registers.at(i)->release();
        delete registers.at(i);
    }
    for (int i = registerSources.count() - 1; i >= 0; i--)
        delete registerSources.at(i);
    for (int i = callerLocations.count() - 1; i >= 0; i--)
        delete callerLocations.at(i);
    clear();
}

void StackFrame::clear()
{
    registers.release();
    registerSources.release();
    callerLocations.release();
    registersDirect = 0;
    callerLocationsKnown = 0;
}

TargetProcess *StackFrame::process() const
{
    return thread ? thread->process : nullptr;
}

TargetAccess *StackFrame::target() const
{
    TargetProcess *owner = process();
    return owner ? owner->target : nullptr;
}

Processor *StackFrame::processor() const
{
    TargetAccess *access = target();
    return access ? access->processor() : nullptr;
}

void StackFrame::registerAddress(int number, Address &out) const
{
    // Cleared up front, so a number outside the list gives address 0. The three readers below rely
    // on this when they pass -1 for a missing processor.
    out.clear();
    if (number < 0 || number >= registers.count() || !registers.at(number))
        return;
    const Value &value = registers.at(number)->value;
    if (value.kind == ValueAddress)
        out.assign(value.address);
    else
        valueToAddress(value, out);
}

void StackFrame::programCounter(Address &out) const
{
    Processor *cpu = processor();
    registerAddress(cpu ? cpu->pcRegister() : -1, out);
}

void StackFrame::stackPointer(Address &out) const
{
    Processor *cpu = processor();
    registerAddress(cpu ? cpu->spRegister() : -1, out);
}

void StackFrame::framePointer(Address &out) const
{
    Processor *cpu = processor();
    registerAddress(cpu ? cpu->fpRegister() : -1, out);
}

int StackFrame::pointerBytes() const
{
    Processor *cpu = processor();
    return cpu && cpu->pointerSize == 8 ? 8 : 4;
}

bool StackFrame::atFunctionEntry() const
{
    Address pc, start;
    programCounter(pc);
    // Needs the function that locate stores in the frame. A program counter of 0x1000 in a range
    // starting at 0x1000 is at the entry; 0x1001 in the same range is not.
    return function && findRangeAt(function, pc, start) && start.equals(pc);
}

void StackFrame::entryStackPointer(Address &out) const
{
    if (atFunctionEntry()) {
        stackPointer(out);
        return;
    }
    // Past the prologue the saved frame pointer sits just below the return
    // address, and the frame pointer points at it.
    framePointer(out);
    // With 8-byte pointers, a stack pointer of 0x7008 at entry becomes a frame pointer of 0x7000
    // once the old one is pushed, and 0x7000 + 8 gives 0x7008 back.
    out.add((uint64_t)pointerBytes());
}

void StackFrame::copyRegisters(TargetThread *from)
{
    // Stops at the shorter list, since the thread may have gained or lost registers after the
    // frame was made. The valid and changed marks travel with the value.
    for (int i = 0; i < from->registers.count() && i < registers.count(); i++) {
        RegisterValue *source = from->registers.at(i);
        RegisterValue *target = registers.at(i);
        if (!source || !target)
            continue;
        target->valid = source->valid;
        target->changed = source->changed;
        copyValue(target->value, source->value);
    }
}

TaskUnwind *StackFrame::beginUnwind()
{
    for (int i = 0; i < registerSources.count(); i++)
        replaceLocation(registerSources, i, registerLocation(i));
    registersDirect = 1;
    // Set before the task is made, because the task's constructor copies the frame's level.
    level = 0;
    TaskUnwind *task = new TaskUnwind(this);
    task->state = TaskUnwind::Start;
    return task;
}

TaskUnwind *StackFrame::unwindCaller()
{
    // callerKnown becomes 1 only after a PairRead or EntryRead step. A saved frame pointer of 0
    // marks the outermost frame, so there is no caller to build.
    if (callerKnown != 1 || savedFramePointer.value() == 0)
        return nullptr;
    TaskUnwind *task = new TaskUnwind(this);
    task->state = TaskUnwind::BuildCaller;
    return task;
}

TaskUnwind::TaskUnwind(StackFrame *unwound) : level(unwound->level), frame(unwound)
{
}

void TaskUnwind::readMemory(const Address &at, int count, int nextState)
{
    memoryTask = new TaskMemory(frame->process(), 0, at, count);
    // The state moves on before the wait, so the step that follows the read lands in the case that
    // takes its answer.
    state = nextState;
    waitFor(memoryTask, globalDebugger.manager());
}

void TaskUnwind::dropMemoryTask()
{
    dropSubtask(memoryTask);
    // step tests this pointer to see whether an answer is waiting, so it must not outlive the
    // subtask.
    memoryTask = nullptr;
}

void TaskUnwind::step()
{
    switch (state) {
    case Start:
        state = RegistersRead;
        registerTask = new TaskRegister(frame->thread, 0, &frame->thread->registers);
        waitFor(registerTask, globalDebugger.manager());
        return;
    case RegistersRead:
        dropSubtask(registerTask);
        registerTask = nullptr;
        frame->copyRegisters(frame->thread);
        locate();
        return;
    case ReturnRead:
    case ReturnKnown:
        if (memoryTask) {
            if (state == ReturnRead) {
                memoryTask->buffer.bigEndian = 0;
                frame->returnAddress.setValue(memoryTask->buffer.readPointer(frame->pointerBytes()));
            }
            dropMemoryTask();
        }
        readCallerLocations();
        frame->callerLocationsKnown = 1;
        finish();
        return;
    case PairRead:
        if (memoryTask) {
            int bytes = frame->pointerBytes();
            // The saved frame pointer lies at the lower address and must be read first. With
            // 8-byte pointers and a frame pointer of 0x7000, it comes from 0x7000, the return
            // address from 0x7008, and frameAddr becomes 0x7000.
            frame->savedFramePointer.setValue(memoryTask->buffer.readPointer(bytes));
            frame->returnAddress.setValue(memoryTask->buffer.readPointer(bytes));
            frame->frameAddr.assign(memoryTask->address);
            dropMemoryTask();
        }
        frame->callerKnown = 1;
        finish();
        return;
    case EntryRead:
        // The function has not saved the frame pointer yet: the caller's is
        // still in the register, and the return address is on the top of
        // the stack.
        if (memoryTask) {
            frame->returnAddress.setValue(memoryTask->buffer.readPointer(frame->pointerBytes()));
            frame->framePointer(frame->savedFramePointer);
            // The slot below the return address is where the prologue will push the frame pointer.
            // A stack pointer of 0x7008 gives 0x7000, the same frame address that PairRead finds
            // later in this call.
            frame->frameAddr.setValue(memoryTask->address.value() - (uint64_t)frame->pointerBytes());
            dropMemoryTask();
        }
        frame->callerKnown = 1;
        finish();
        return;
    case BuildCaller: {
        Processor *cpu = frame->processor();
        if (!cpu) {
            finish();
            return;
        }
        newFrame = new StackFrame(frame->thread);
        int fp = cpu->fpRegister(), pc = cpu->pcRegister(), sp = cpu->spRegister();
        // Only these three registers get a value in the caller's frame; the others stay not valid.
        setAddressRegister(newFrame->registers, fp, frame->savedFramePointer);
        setAddressRegister(newFrame->registers, pc, frame->returnAddress);
        setAddressRegister(newFrame->registers, sp, frame->frameAddr);
        Address callerSp;
        frame->framePointer(callerSp);
        callerSp.add((uint64_t)frame->pointerBytes());
        replaceLocation(newFrame->registerSources, fp, addressLocation(frame->savedFramePointer));
        replaceLocation(newFrame->registerSources, pc, addressLocation(frame->returnAddress));
        replaceLocation(newFrame->registerSources, sp, addressLocation(callerSp));
        // From here the thread owns the new frame, which stays listed even if locate finds no
        // function for it.
        frame->thread->frames.append(newFrame);
        newFrame->level = frame->level + 1;
        // The switch must come last: everything above reads the callee through frame, while locate
        // has to work on the caller.
        frame = newFrame;
        locate();
        return;
    }
    default:
        finish();
        return;
    }
}

void TaskUnwind::locate()
{
    Processor *cpu = frame->processor();
    TargetProcess *process = frame->process();
    Address pc;
    frame->programCounter(pc);
    Function *function = process ? process->findFunctionContaining(pc) : nullptr;
    if (!function || !cpu) {
        // Without a function there are no rules to follow, so the chain ends at this frame.
        frame->callerKnown = 0;
        finish();
        return;
    }
    frame->function = function;
    Location where;
    cpu->returnValueLocation(where);
    // Keeps the start of the range that holds the program counter; readCallerLocations looks up
    // the register rules at that address.
    findRangeAt(function, pc, unwindAddress);
    if (findVariableLocation(function, pc, where, cpu->spRegister())) {
        if (where.kind == LocRegOffset) {
            Address at;
            frame->registerAddress(where.reg, at);
            at.add((uint64_t)where.value);
            // The return address lies in memory at register plus offset: a register holding 0x6ff0
            // and an offset of 0x18 mean a read at 0x7008.
            readMemory(at, frame->pointerBytes(), ReturnRead);
            return;
        }
        if (where.kind == LocRegister)
            frame->registerAddress(where.reg, frame->returnAddress);
        frame->callerKnown = 0;
        finish();
        return;
    }
    // Must be tested before the pair is read: at the entry the frame pointer still belongs to the
    // caller, so reading the pair there would skip one frame.
    if (frame->atFunctionEntry()) {
        Address sp;
        frame->stackPointer(sp);
        readMemory(sp, frame->pointerBytes(), EntryRead);
        return;
    }
    Address fp;
    frame->framePointer(fp);
    readMemory(fp, 2 * frame->pointerBytes(), PairRead);
}

void TaskUnwind::readCallerLocations()
{
    if (!frame->function)
        return;
    Processor *cpu = frame->processor();
    int sp = cpu ? cpu->spRegister() : 0;
    for (int i = 0; i < frame->thread->registers.count(); i++) {
        // The register itself is the starting value handed to findVariableLocation, which gets the
        // chance to put the function's rule in its place.
        Location *location = registerLocation(i);
        findVariableLocation(frame->function, unwindAddress, *location, sp);
        replaceLocation(frame->callerLocations, i, location);
    }
}
