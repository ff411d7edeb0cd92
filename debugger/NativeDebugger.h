// Debugger front ends on a channel: the interface of the six user commands
// (step, next, continue, kill, set and clear a breakpoint) and the native
// front end that runs them as tasks and reports stops to the application.
#ifndef KIV_DEBUGGER_NATIVEDEBUGGER_H
#define KIV_DEBUGGER_NATIVEDEBUGGER_H

#include "debugger/DebuggerCore.h"

class TolvarDebugger : public IOChannel {
public:
    void write(const char *text) override;
    void write(const String &text) override { write(text.c_str()); }
    void error(const char *text) override;
    void flush() override {}
    // The line is not split: the answer is the line itself.
    const char *tokenize(const char *line) override { return line; }

    virtual int stepInstruction(TStream *out) { return 0; }
    virtual int nextInstruction(TStream *out) { return 0; }
    virtual int continueExecution(TStream *out) { return 0; }
    virtual int kill(TStream *out) { return 0; }
    virtual int setBreakpoint(const char *address, TStream *out) { return 0; }
    virtual int clearBreakpoint(const char *address, TStream *out) { return 0; }

    int nextBreakpoint = 0;
    TStream *output = nullptr;   // not owned; answers and errors go here
};

class KivNativeDebugger : public TolvarDebugger {
public:
    void onTargetEvent(DebugEvent *event) override;
    // Answers 1 when it posted a notification.
    int handleEvent(DebugEvent *event);
    int stepInstruction(TStream *out) override;
    int nextInstruction(TStream *out) override;
    int continueExecution(TStream *out) override;
    int kill(TStream *out) override;
    int setBreakpoint(const char *address, TStream *out) override;
    int clearBreakpoint(const char *address, TStream *out) override;

private:
    bool haveProcess(TStream *out, bool needFrame) const;
    void start(Task *task);
};

#endif
