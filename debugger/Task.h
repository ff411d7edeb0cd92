// Debugger operations as small state machines: the task base, the buffer
// that carries target memory, the three primitive requests (memory,
// registers, connection), the base of the line handler's command tasks and
// the manager that steps every ready task until a pass steps none.
// A task never blocks: it either finishes, or marks itself waiting and is
// made ready again by its target or by a finishing sub-task.
#ifndef KIV_DEBUGGER_TASK_H
#define KIV_DEBUGGER_TASK_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "core/TolvarEvent.h"
#include "core/database/Location.h"

class Debugger;
class IOChannel;
class TargetAccess;
class TargetProcess;
class TargetThread;
class TaskManager;

typedef PtrArray<RegisterValue> RegisterList;

class Task {
public:
    Task() {}
    // Adds the new task to the parent's sub-tasks when a parent is given.
    explicit Task(Task *parent);
    // Frees the sub-task list only; the manager owns the sub-tasks.
    virtual ~Task() {}
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    virtual void step();
    virtual void finish();
    virtual void resume();
    virtual void suspend();
    virtual void release();

    bool isDone() const { return done != 0; }
    bool isReady() const { return waiting == 0; }
    bool isReleased() const { return released != 0; }
    void addSubtask(Task *child);
    void detach(Task *child);
    // Makes the child a sub-task, hands it to the manager (when there is
    // one) and waits until the child is done.
    void waitFor(Task *child, TaskManager *manager);
    // Detaches the child (when there is one) and lets the manager delete it.
    void dropSubtask(Task *child);

    Task *parent = nullptr;   // not owned
    PtrArray<Task> subtasks;  // not owned
    uint8_t waiting = 0;
    uint8_t done = 0;
    uint8_t released = 0;
};

// Memory contents read from a target, owned by the task that holds it.
struct ByteBuffer {
    int bigEndian;
    int size;
    int position;
    uint8_t *data;

    void init();
    // n bytes (not cleared), position 0, little endian.
    void init(int n);
    // Frees the old bytes and allocates n (not cleared); position 0.
    void allocate(int n);
    void copyFrom(const ByteBuffer &other);
    // Each answers -1 (all bits set for readU32) without advancing when
    // too few bytes remain.
    int readU8();
    int readU16();
    uint32_t readU32();
    // All bits set when too few bytes remain, like readU32.
    uint64_t readU64();
    // A target address of 4 or 8 bytes.
    uint64_t readPointer(int bytes) { return bytes == 8 ? readU64() : readU32(); }
    void free();
};

// A request that a target serves: it asks the target at its first step and
// finishes there, or, when the target makes it wait, at the step after the
// target resumes it.
class TargetRequest : public Task {
public:
    void step() override;

    int state = 0;

protected:
    // Hands the request to its target, when there is one.
    virtual void ask() = 0;
};

// A request to read count bytes of target memory at an address.
class TaskMemory : public TargetRequest {
public:
    TaskMemory(TargetProcess *process, int requestId, const Address &address, int count);
    ~TaskMemory() override;

    TargetProcess *process;
    int requestId;
    Address address;
    ByteBuffer buffer;
    int delivered = -1;        // bytes the target read; -1 when it does not say

protected:
    void ask() override;
};

// A request to read the registers of a thread into a register list.
class TaskRegister : public TargetRequest {
public:
    TaskRegister(TargetThread *thread, int requestId, RegisterList *registers);

    TargetThread *thread;
    int requestId;
    RegisterList *registers;   // not owned
    int index = 0;             // the next entry to read

protected:
    void ask() override;
};

// Connects the debugger's first target to the program to debug.
class TaskConnect : public Task {
public:
    TaskConnect(Debugger *debugger, const char *program, IOChannel *channel);
    void step() override;

    Debugger *debugger;
    TargetAccess *target = nullptr;
    IOChannel *channel;
    int word = 0;
};

// Base of the machine-interface line handler's command tasks.
class CommandTask : public Task {
public:
    enum { ArgumentCount = 20 };

    CommandTask() {}
    void step() override {}
    // Tells the channel the command is done, then finishes.
    void finish() override;

    String command;
    String arguments[ArgumentCount];
    IOChannel *channel = nullptr;

protected:
    // Answers the text on the channel, when there is one, and finishes
    // without telling the channel.
    void answerAndFinish(const char *text);
    // Reports the text on the channel's error output, when there is a
    // channel, and finishes as a command does.
    void failWith(const char *text);
};

// Owns the tasks handed to it and steps the ready ones.
class TaskManager {
public:
    explicit TaskManager(Debugger *debugger);
    virtual ~TaskManager();
    TaskManager(const TaskManager &) = delete;
    TaskManager &operator=(const TaskManager &) = delete;

    int add(Task *task);
    // Takes the task out of the list and deletes it.
    void remove(Task *task);
    // Steps ready tasks pass after pass until a pass steps none; removes
    // released tasks and resumes the parents of done ones.
    void run();
    int count() const { return tasks.count(); }

    Debugger *debugger;
    Mutex lock;
    PtrArray<Task> tasks;
};

#endif
