// Computes the value of an expression tree in the context of one stack
// frame. Reads of target state are sub-tasks, so recursion becomes an
// explicit work stack and intermediate results live on a value stack; all
// arithmetic is on unsigned 64-bit integers.
#ifndef KIV_DEBUGGER_TASKEVAL_H
#define KIV_DEBUGGER_TASKEVAL_H

#include "debugger/Task.h"
#include "engine/ExprNode.h"

class StackFrame;
class Type;

// One value: a constant node whose payload is the value itself, or, with
// the storage flag, a value still to be read from the owned location.
class EvalValue : public ExprNode {
public:
    EvalValue();
    ~EvalValue();
    EvalValue(const EvalValue &) = delete;
    EvalValue &operator=(const EvalValue &) = delete;

    uint8_t storage = 0;
    Location *where = nullptr;   // owned; where the value lives, or null
};

typedef PtrArray<EvalValue> EvalValueStack;

// One pending visit of a node (null for the final load).
struct EvalWorkItem {
    ExprNode *node;
    int state;
    uint8_t flagA;
    uint8_t flagB;
    Task *subtask;          // the outstanding read, or null
    EvalValue *loading;     // the entry that read fills in
};

class TaskEval : public Task {
public:
    TaskEval();
    ~TaskEval() override;

    void setExpression(ExprNode *root);
    void setFrame(StackFrame *f) { frame = f; }
    void setTaskManager(TaskManager *m) { manager = m; }
    bool hasError() const { return error != 0; }
    String *errorText() const { return message; }
    ExprNode *result() { return &value; }
    Type *widerType(EvalValue *a, EvalValue *b) const;
    void step() override;

    uint8_t error = 0;
    uint8_t started = 0;
    String *message = nullptr;   // owned
    ExprNode *expression = nullptr;
    ExprNode value;
    StackFrame *frame = nullptr;
    EvalValueStack values;
    PtrArray<EvalWorkItem> work;
    TaskManager *manager = nullptr;
    PtrArray<Type> madeTypes;    // owned: types the evaluation created

private:
    enum Outcome { Next, Wait, Failed };
    Outcome handle(EvalWorkItem *item);
    Outcome visit(EvalWorkItem *item);
    Outcome unaryOperand(EvalWorkItem *item);
    Outcome binaryOperands(EvalWorkItem *item);
    Outcome load(EvalWorkItem *item, int state, EvalValue *entry);
    // True when the entry now holds its value; false while a read runs.
    bool completeLoad(EvalWorkItem *item, EvalValue *entry);
    bool resolveName(ExprNode *node);
    void push(ExprNode *node, int state);
    EvalValue *pop();
    Outcome fail(const char *text);
    Type *newType(int kind, int size, Type *target);
    void requestMemory(EvalWorkItem *item, EvalValue *entry);
};

#endif
