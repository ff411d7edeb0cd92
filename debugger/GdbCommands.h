// The handler of gdb-language command lines for a channel serving a gdb
// front end: console commands ("info", "cont", "stepi" ...) and
// machine-interface commands ("exec-continue", "var-create" ...). It answers
// from the debugger's model at once, or returns the task that carries the
// command out for the caller to run.
#ifndef KIV_DEBUGGER_GDBCOMMANDS_H
#define KIV_DEBUGGER_GDBCOMMANDS_H

#include "debugger/CommandTasks.h"
#include "debugger/DebuggerCore.h"

// A machine-interface variable object.
class GDBVarObj {
public:
    // A name of "-" becomes "var%d" from a program-wide counter.
    GDBVarObj(const char *name, const char *frame, const char *expression);
    virtual ~GDBVarObj() {}

    String name;
    String frame;
    String expression;
    int32_t childCount = 0;
    String type;
    String value;
};

// The task to run for the line, or null when it was answered at once.
Task *handleGdbCommand(IOChannel *channel, const char *line);

// Set at program start; the first "info threads" clears it.
extern int gdbFirstQuery;

#endif
