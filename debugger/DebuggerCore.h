// The part of the debugger that the listing commands consult: the global
// debugger with its targets and front-end channels, the memory request that
// reads a debugged program's bytes, and the records of a debugged process
// and thread. Nothing here starts a debugging session: the global debugger
// has no target and no channel, so every question answers "no target".
#ifndef KIV_DEBUGGER_DEBUGGERCORE_H
#define KIV_DEBUGGER_DEBUGGERCORE_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"

class Breakpoint;
class Processor;
class TargetAccess;
class TargetProcess;
class TargetThread;
struct Value;

// Memory contents read from a target, owned by the request that holds them.
struct ByteBuffer {
    int position;
    int size;
    int bigEndian;
    uint8_t *data;

    void init();
    // Frees the old bytes and allocates n (not cleared); position 0.
    void allocate(int n);
    void free();
};

class Task {
public:
    Task() {}
    virtual ~Task() {}
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
};

// A request to read count bytes of target memory at an address.
class TaskMemory : public Task {
public:
    TaskMemory(TargetProcess *process, int requestId, const Address &address, int count);
    ~TaskMemory() override;

    TargetProcess *process;
    int requestId;
    Address address;
    ByteBuffer buffer;
};

// What a target reports: a stop (kinds 1 and 3), an exit (kind 2), ...
struct DebugEvent {
    TargetAccess *target;
    int kind;
    TargetThread *thread;
};

// The back end through which requests reach a debugged program. The base
// class has no session and answers every request by doing nothing.
class TargetAccess {
public:
    TargetAccess() {}
    virtual ~TargetAccess() {}
    TargetAccess(const TargetAccess &) = delete;
    TargetAccess &operator=(const TargetAccess &) = delete;

    // 1 while a debugging session is live.
    virtual int isConnected() { return 0; }
    // Fills the task's buffer from target memory, during the call or later.
    virtual int readMemory(TaskMemory *task) { return 0; }
    Processor *processor() const { return cpu; }

    Processor *cpu = nullptr;
};

class TargetProcess {
public:
    virtual ~TargetProcess() {}
    // The breakpoint with a location at the address, or null.
    virtual Breakpoint *findBreakpointAt(const Address &address) { return nullptr; }
};

class TargetThread {
public:
    virtual ~TargetThread() {}
    // Copies the value of the register of that name into out; an unknown
    // name leaves out unchanged. Always 0.
    virtual int getRegister(const char *name, Value &out) { return 0; }
};

// A debugger front end: the user's current process and thread.
class IOChannel {
public:
    virtual ~IOChannel() {}

    TargetProcess *currentProcess = nullptr;
    TargetThread *currentThread = nullptr;
};

// The one debugger of the program, built before main.
class Debugger {
public:
    Debugger() {}
    virtual ~Debugger() {}
    Debugger(const Debugger &) = delete;
    Debugger &operator=(const Debugger &) = delete;

    // The first target, or null; likewise the first channel.
    TargetAccess *firstTarget() const { return targets.count() ? targets.at(0) : nullptr; }
    IOChannel *firstChannel() const { return channels.count() ? channels.at(0) : nullptr; }

    PtrArray<IOChannel> channels;
    PtrArray<TargetAccess> targets;
};

extern Debugger globalDebugger;

#endif
