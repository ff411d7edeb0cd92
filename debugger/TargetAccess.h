// The back end through which tasks reach a debugged program, the events it
// reports, and the records that model the program: processes, threads,
// breakpoints and their locations (one per address, shared by the
// breakpoints there and by temporary stops).
#ifndef KIV_DEBUGGER_TARGETACCESS_H
#define KIV_DEBUGGER_TARGETACCESS_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"
#include "core/database/Function.h"
#include "core/database/LineTable.h"
#include "core/database/Location.h"
#include "debugger/Task.h"

class BinaryFile;
class Breakpoint;
class BreakpointLocation;
class ConsoleRedirector;
class Processor;
class Scope;
class SourceFile;
class StackFrame;
class Symbol;
class TargetProcess;
class TargetThread;

// Event kinds.
enum {
    DebugNothing = 0,
    DebugStopped = 1,
    DebugExited = 2,
    DebugStoppedPlain = 3,
    DebugConsole = 7
};

// Stop reasons of kinds 1 and 3.
enum {
    StopPlain = 0,
    StopAccessViolation = 1,
    StopMisaligned = 2,
    StopInterrupt = 3,
    StopBreakpoint = 4,
    StopDivideByZero = 5
};

// What a target reports. The debugger frees a console event's text.
struct DebugEvent {
    DebugEvent() {}
    DebugEvent(TargetAccess *from, int eventKind) : target(from), kind(eventKind) {}

    TargetAccess *target = nullptr;
    int kind = 0;
    int reason = 0;
    int word = 0;
    String *text = nullptr;   // kind 7 only
    TargetThread *thread = nullptr;
};

// The binaries loaded in a process (the project's list type).
typedef PtrArray<BinaryFile> BinaryFileList;
// Deletes every binary, last to first, and frees the storage.
void deleteAllBinaries(BinaryFileList &list);

// The back end. The base class has no session: connect and kill finish
// their task at once, every other request does nothing.
class TargetAccess {
public:
    TargetAccess() {}
    virtual ~TargetAccess() {}
    TargetAccess(const TargetAccess &) = delete;
    TargetAccess &operator=(const TargetAccess &) = delete;

    // 1 while a debugging session is live.
    virtual int isConnected() { return 0; }
    virtual int connect(Task *task, const char *program);
    virtual int kill(Task *task);
    // Fills the task's buffer, during the call or later (then the task is
    // suspended and resumed by the target).
    virtual int readMemory(TaskMemory *task) { return 0; }
    virtual int readRegisters(TaskRegister *task) { return 0; }
    // Mode 1 runs one instruction, 2 continues. The caller suspends itself
    // afterwards; the target resumes the thread's pending task on the stop.
    virtual int resume(Task *task, TargetThread *thread, int mode) { return 0; }
    // A new breakpoint location is planted in the program, and taken out
    // when its last reference goes; the base keeps them in the model only.
    virtual int insertBreakpoint(BreakpointLocation *location) { return 0; }
    virtual int removeBreakpoint(BreakpointLocation *location) { return 0; }
    virtual int capabilityA() { return 0; }
    virtual int capabilityB() { return 0; }
    virtual int capabilityC() { return 0; }
    virtual int capabilityD() { return 0; }
    // Posts the event to the global debugger; a target that reports stops
    // through notify ends its console redirection here.
    virtual void notify(DebugEvent *event);
    virtual Processor *processor() const { return cpu; }
    virtual void getName(String &out) const { out.assign(name.c_str()); }
    virtual int pointerSize() { return 4; }

    String name;
    ConsoleRedirector *redirector = nullptr;
    PtrArray<void> secondList;
    Processor *cpu = nullptr;
    PtrArray<TargetProcess> processes;   // not owned
};

class TargetProcess {
public:
    explicit TargetProcess(TargetAccess *target);
    virtual ~TargetProcess();
    TargetProcess(const TargetProcess &) = delete;
    TargetProcess &operator=(const TargetProcess &) = delete;

    TargetThread *findThread(int id) const;
    BreakpointLocation *findLocation(const Address &address) const;
    Breakpoint *findBreakpoint(int number) const;
    // Only locations that belong to a breakpoint count.
    virtual Breakpoint *findBreakpointAt(const Address &address);
    // The location at the address, made when there is none; one reference
    // more. A given breakpoint is attached and listed in the process.
    BreakpointLocation *addLocation(const Address &address, Breakpoint *breakpoint);
    // Releases one reference; deletes the location when none is left.
    void removeLocation(BreakpointLocation *location);
    void removeBreakpoint(Breakpoint *breakpoint);

    // Deletes the location once nothing refers to it.
    void dropUnusedLocation(BreakpointLocation *location);

    bool findModuleEntries(const char *name, PtrArray<SourceFile> &out);
    bool findSymbolsByName(const char *name, PtrArray<Symbol> &out);
    bool findCodeSymbols(const char *name, PtrArray<Symbol> &out);
    Function *findFunctionStartingAt(const Address &address);
    Function *findFunctionContaining(const Address &address);
    // The line records of the first source file that covers the address.
    int findLineRecords(const Address &address, LineRecordList &out);
    // Where a function's body starts: past the prologue, at the end of the
    // line record that holds the entry when that end still lies in the
    // range. There the frame is set up and the arguments are in place.
    Address bodyStart(const Scope *scope);
    void onEvent(DebugEvent *event);

    Task *pendingTask = nullptr;
    int processId = 0;
    TargetAccess *target;
    PtrArray<TargetThread> threads;   // owned
    BinaryFileList binaries;          // owned
    PtrArray<Breakpoint> breakpoints; // owned
    PtrArray<BreakpointLocation> locations;   // owned
    uint8_t running = 0;
    uint8_t exited = 0;
};

class TargetThread {
public:
    explicit TargetThread(TargetProcess *process);
    virtual ~TargetThread();
    TargetThread(const TargetThread &) = delete;
    TargetThread &operator=(const TargetThread &) = delete;

    // Copies the value of the last register of that name into out, valid or
    // not; an unknown name leaves out unchanged. Always 0.
    virtual int getRegister(const char *name, Value &out);
    void setRegister(int index, const Value &value);
    void setRegisterByName(const char *name, const Value &value);
    void invalidateRegisters();
    // Deletes every frame and makes a fresh frame 0.
    PtrArray<StackFrame> &resetFrames();
    void onEvent(DebugEvent *event);
    // Empties the register list, deleting its values.
    void clearRegisters();

    TargetProcess *process;
    Task *pendingTask = nullptr;
    int id = 0;
    RegisterList registers;          // owned values
    PtrArray<StackFrame> frames;     // owned
    uint8_t flag = 0;
};

class Breakpoint {
public:
    Breakpoint() {}
    ~Breakpoint() {}
    Breakpoint(const Breakpoint &) = delete;
    Breakpoint &operator=(const Breakpoint &) = delete;

    int number = 0;
    String text;
    PtrArray<BreakpointLocation> locations;   // not owned
    PtrArray<void> secondList;
    TargetProcess *process = nullptr;
    uint8_t temporary = 0;
    uint8_t flags[2] = {0, 0};
    String secondText;
    int words[2] = {0, 0};
};

class BreakpointLocation {
public:
    BreakpointLocation(TargetProcess *process, const Address &address);
    ~BreakpointLocation() {}
    BreakpointLocation(const BreakpointLocation &) = delete;
    BreakpointLocation &operator=(const BreakpointLocation &) = delete;

    // Links the breakpoint (when given) both ways; one reference more.
    void attach(Breakpoint *breakpoint);
    // Unlinks the breakpoint (when listed); one reference less.
    void detach(Breakpoint *breakpoint);

    int word = 0;
    Address address;
    int references = 0;
    uint8_t bytes[8] = {0};
    int enabled = 1;
    TargetProcess *process;
    PtrArray<Breakpoint> breakpoints;   // not owned
};

#endif
