// The handler of gdb-language command lines for a channel serving a gdb
// front end: console commands ("info", "cont", "stepi" ...) and
// machine-interface commands ("exec-continue", "var-create" ...). It answers
// from the debugger's model at once, or returns the task that carries the
// command out for the caller to run.
#ifndef KIV_DEBUGGER_GDBCOMMANDS_H
#define KIV_DEBUGGER_GDBCOMMANDS_H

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

// Reports an unknown command line on the channel's error output.
class TaskError : public CommandTask {
public:
    TaskError(IOChannel *channel, const char *line);
    void step() override;

    String line;
};

class ExprNode;
class ExpressionParser;
class TaskEval;

// Evaluates an expression in a frame and answers its value: the value
// itself in the console form, value="..." in the machine-interface form.
class TaskCmdPrintExpr : public CommandTask {
public:
    TaskCmdPrintExpr();
    ~TaskCmdPrintExpr() override;
    void step() override;

    int state = 0;
    StackFrame *frame = nullptr;
    String expressionText;
    String parseError;
    String answerText;
    ExprNode *tree = nullptr;     // owned
    TaskEval *eval = nullptr;
    ExpressionParser *parser = nullptr;
    uint8_t machineInterface = 0;

private:
    ExpressionParser *ownParser = nullptr;   // when the debugger has none
};

// The task to run for the line, or null when it was answered at once.
Task *handleGdbCommand(IOChannel *channel, const char *line);

// Set at program start; the first "info threads" clears it.
extern int gdbFirstQuery;

#endif
