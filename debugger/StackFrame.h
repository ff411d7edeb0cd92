// One frame of a stopped thread and the task that completes it: reads the
// thread's registers, finds the function at the program counter and the
// return address (through the function's frame rules, or from the saved
// frame-pointer pair), and builds the caller's frame from a completed one.
#ifndef KIV_DEBUGGER_STACKFRAME_H
#define KIV_DEBUGGER_STACKFRAME_H

#include "debugger/TargetAccess.h"
#include "debugger/Task.h"

class TaskUnwind;

class StackFrame {
public:
    StackFrame() {}
    // One register value (same descriptions, not valid) and two nowhere
    // locations per register of the thread.
    explicit StackFrame(TargetThread *thread);
    ~StackFrame();
    StackFrame(const StackFrame &) = delete;
    StackFrame &operator=(const StackFrame &) = delete;

    void clear();
    TargetThread *getThread() const { return thread; }
    TargetProcess *process() const;
    TargetAccess *target() const;
    // The target's processor, or null.
    Processor *processor() const;
    void programCounter(Address &out) const;
    void stackPointer(Address &out) const;
    void framePointer(Address &out) const;
    void frameAddress(Address &out) const { out.assign(frameAddr); }
    void copyRegisters(TargetThread *from);
    // Frame 0: every register comes from its own register; a task in state 1.
    TaskUnwind *beginUnwind();
    // A task in state 6 that builds the caller, or null at the chain's end.
    TaskUnwind *unwindCaller();
    // The address held by the register of that number; 0 when none.
    void registerAddress(int number, Address &out) const;
    // The width of the target's addresses: 8 for a 64-bit processor, else 4.
    int pointerBytes() const;
    // Whether the program counter stands on the first instruction of the
    // frame's function, before its prologue has saved the frame pointer.
    bool atFunctionEntry() const;
    // The stack pointer as it was when the function was entered, which
    // frame-base locations of the debug information count from.
    void entryStackPointer(Address &out) const;

    int word = 0;
    TargetThread *thread = nullptr;
    Function *function = nullptr;
    int level = 0;
    uint8_t flagA = 0;
    uint8_t flagB = 1;
    uint8_t registersDirect = 0;
    uint8_t callerLocationsKnown = 0;
    uint8_t callerKnown = 0;
    Address frameAddr;
    Address returnAddress;
    Address savedFramePointer;
    RegisterList registers;                  // owned
    PtrArray<Location> registerSources;      // owned
    PtrArray<Location> callerLocations;      // owned
};

class TaskUnwind : public Task {
public:
    enum {
        Idle = 0,
        Start = 1,
        RegistersRead = 2,
        ReturnRead = 3,
        ReturnKnown = 4,
        PairRead = 5,
        BuildCaller = 6,
        EntryRead = 7
    };

    explicit TaskUnwind(StackFrame *frame);
    void step() override;

    int state = 0;
    int level;
    TaskMemory *memoryTask = nullptr;
    TaskRegister *registerTask = nullptr;
    StackFrame *frame;
    StackFrame *newFrame = nullptr;
    Address unwindAddress;

private:
    void locate();
    void readCallerLocations();
    void readMemory(const Address &at, int count, int nextState);
    void dropMemoryTask();
};

#endif
