// The tasks that carry out the gdb line handler's commands which need the
// target or an expression evaluated against it: printing, listing the
// locals, setting a breakpoint, reading memory, disassembling and unwinding
// the stack. Each answers through the channel that issued the command.
#ifndef KIV_DEBUGGER_COMMANDTASKS_H
#define KIV_DEBUGGER_COMMANDTASKS_H

#include "debugger/DebuggerCore.h"

class ExprNode;
class ExpressionParser;
class Scope;
class Symbol;
class TaskEval;
class TaskUnwind;

// Reports an unknown command line on the channel's error output.
class TaskError : public CommandTask {
public:
    TaskError(IOChannel *channel, const char *line);
    void step() override;

    String line;
};

// What the tasks that evaluate expressions share: the parser, the parsed
// tree they own and the one evaluation that runs as their sub-task.
class ExpressionCommandTask : public CommandTask {
public:
    ExpressionCommandTask();
    ~ExpressionCommandTask() override;

    StackFrame *frame = nullptr;
    String parseError;
    ExprNode *tree = nullptr;     // owned
    TaskEval *eval = nullptr;
    ExpressionParser *parser = nullptr;

protected:
    // Parses the text and starts its evaluation in the frame as a sub-task
    // (the task waits for it); a text that does not parse is reported on
    // the error output and false returned.
    bool startEvaluation(const char *text);
    // Takes the finished evaluation: true with its value, false with its
    // error text.
    bool takeResult(int64_t &value, String &errorText);
    // The same, reporting the error text on the error output.
    bool takeResultOrReport(int64_t &value);
    void freeTree();

private:
    ExpressionParser *ownParser = nullptr;   // when the debugger has none
};

// Evaluates an expression in a frame and answers its value: the value
// itself in the console form, value="..." in the machine-interface form.
class TaskCmdPrintExpr : public ExpressionCommandTask {
public:
    void step() override;

    int state = 0;
    String expressionText;
    String answerText;
    uint8_t machineInterface = 0;
};

// Answers "name = value" for every symbol of the frame function's scopes,
// or the machine interface's list of them.
class TaskCmdInfoVars : public ExpressionCommandTask {
public:
    void step() override;

    int state = 0;
    String answerText;
    int scopeIndex = 0;
    int symbolIndex = 0;
    Symbol *symbol = nullptr;
    // The machine interface's "locals=[...]" list instead of console lines:
    // 0 names only, 1 names and values, 2 with the types too.
    uint8_t machineInterface = 0;
    uint8_t printValues = 1;

private:
    Symbol *nextSymbol();
    void appendLocal(const char *shown);
};

// Sets a breakpoint at the addresses the channel resolves the location to,
// or else at the value of the location as an expression.
class TaskCmdSetBreak : public ExpressionCommandTask {
public:
    TaskCmdSetBreak();
    ~TaskCmdSetBreak() override;
    void step() override;

    int state = 0;
    String locationText;
    Address address;
    Breakpoint *breakpoint;          // owned until it is set
    PtrArray<Address> addresses;     // owned

private:
    void complete();
};

// Reads rows of target memory at an address expression and answers them in
// the machine-interface form.
class TaskCmdReadMemory : public ExpressionCommandTask {
public:
    ~TaskCmdReadMemory() override;
    void step() override;

    String addressText;
    int state = 0;
    Address address;
    int32_t wordSize = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    TaskMemory *memory = nullptr;
    int64_t offset = 0;        // added to the address (bytes form)
    uint8_t bytesForm = 0;     // one block of contents, as -data-read-memory-bytes answers

private:
    void answerBytes();
};

// Disassembles target memory from a start expression: up to an end
// expression in the machine-interface form, a fixed span in the console form.
class TaskCmdDisasm : public ExpressionCommandTask {
public:
    // The bytes the console form lists.
    enum { ConsoleBytes = 32 };

    ~TaskCmdDisasm() override;
    void step() override;

    int state = 0;
    String startText;
    String endText;
    String answerText;
    Address current;
    TaskMemory *memory = nullptr;
    uint8_t machineInterface = 0;
    int32_t byteCount = 0;

private:
    void readBytes();
    void list();
};

// Unwinds callers of a frame until a target level: lists each new frame
// (a backtrace) or selects the frame at that level ("up").
class TaskCmdUnwindStack : public CommandTask {
public:
    ~TaskCmdUnwindStack() override;
    void step() override;
    // Appends the frame to the listing in the task's form.
    void writeFrame(StackFrame *listed);

    StackFrame *frame = nullptr;   // the frame reached so far
    int32_t targetLevel = 0;
    int state = 0;
    uint8_t select = 0;
    uint8_t startLine = 0;
    uint8_t machineInterface = 0;   // frame tuples instead of "bt" lines
    TaskUnwind *unwind = nullptr;
    String text;

private:
    void answerListing();
};

// The largest span of target memory one command reads.
enum { MaxCommandBytes = 65536 };

// Numbers the breakpoints the handler sets, from 1.
extern int gdbBreakpointCounter;

#endif
