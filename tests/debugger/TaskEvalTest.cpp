/*
 * Evaluates expression texts against a small fake program and compares the value, or the error
 * text, as a string. EvalFixture lays out memory, types and variables by hand; tree() parses a
 * text and binds its names, and evaluate() then steps a TaskEval, letting a task manager carry out
 * the memory reads it asks for. The last test leaves the binding of names to ExpressionEvaluator
 * instead. Neither the evaluation nor the evaluator owns the tree, so the caller frees it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "debugger/ExpressionParser.h"
#include "debugger/TaskEval.h"
#include "tests/debugger/DebuggerTestSupport.h"

namespace {

// A stopped thread at pc 0x400000 with globals in memory at 0x1000:
// short v = -1, unsigned short u = 0xFFFF, struct S *p = &s,
// struct S { int a; int m; } s = {1, 42}; eax holds 7.
struct EvalFixture {
    EvalFixture()
    {
        session.setPc(0x400000);
        session.target.base = 0x1000;
        // Little-endian bytes: v at 0x1000, u at 0x1002, p at 0x1004 holding 0x1010, then s at
        // 0x1010 with a = 1 and, four bytes on, m = 42. Moving a value means changing the address
        // given to variable() below as well.
        session.target.memory = {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 1, 0, 0, 0, 42, 0, 0, 0};
        // The register is looked up by name, as its number depends on the processor; entries
        // without a descriptor are skipped.
        for (int i = 0; i < session.thread->registers.count(); i++) {
            RegisterValue *reg = session.thread->registers.at(i);
            if (reg->desc && std::string(reg->desc->name.c_str()) == "eax")
                session.setRegister(reg->desc->number, 7);
        }
        frame = session.thread->frames.at(0);
        // The last argument is the signedness: 4 marks the signed types here and 8 the unsigned
        // one.
        type(shortType, TypeInteger, 2, 4);
        type(ushortType, TypeInteger, 2, 8);
        type(intType, TypeInteger, 4, 4);
        type(structType, TypeStruct, 8, 0);
        type(pointerType, TypePointer, 4, 0);
        pointerType.target = &structType;
        member(a, "a", 0);
        member(m, "m", 4);
        variable(v, &shortType, 0x1000);
        variable(u, &ushortType, 0x1002);
        variable(p, &pointerType, 0x1004);
        variable(s, &structType, 0x1010);
    }
    ~EvalFixture()
    {
        // The entries a and m are fields of this fixture, not heap objects, so the type's list
        // must let go of them before it is destroyed.
        structType.members.release();
    }
    static void type(Type &t, int kind, int size, int signedness)
    {
        t.kind = kind;
        t.size = size;
        t.signedness = signedness;
    }
    void member(TypeMember &entry, const char *name, int offset)
    {
        entry.name = name;
        entry.offset = offset;
        entry.type = &intType;
        structType.addMember(&entry);
    }
    void variable(Variable &var, Type *t, uint64_t address)
    {
        Address at, start;
        at.setValue(address);
        // The range starts at the very pc the session is stopped at, so the variable has a
        // location there.
        start.setValue(0x400000);
        Location where;
        where.initAt(2, at);
        var.kind = SymVariable;
        var.type = t;
        var.addLocation(where, start, 0x100);
    }
    // Parses the text and binds the names v, u, p and s to the variables.
    ExprNode *tree(const char *text)
    {
        ExprNode *root = parser.parse(text, nullptr);
        bind(root);
        return root;
    }
    void bind(ExprNode *node)
    {
        if (!node)
            return;
        // Works from the leaves up and changes nodes in place; the shape of the tree stays the
        // same.
        bind(node->left);
        bind(node->right);
        String *name = node->op == OpName ? ExpressionParser::nodeName(node) : nullptr;
        Variable *var = nullptr;
        if (name) {
            std::string n = name->c_str();
            var = n == "v" ? &v : n == "u" ? &u : n == "p" ? &p : n == "s" ? &s : nullptr;
        }
        if (var) {
            // The text was copied into n, so the String can go before the node becomes a symbol. A
            // name that matches nothing keeps its String and stays an OpName, which the evaluation
            // reports as "Symbol not found."
            delete name;
            node->op = OpSymbol;
            node->symbol = var;
        }
    }
    // Runs the evaluation with its reads to the end; the error text, or
    // the value in hexadecimal.
    std::string evaluate(const char *text)
    {
        ExprNode *root = tree(text);
        TaskManager manager(nullptr);
        TaskEval eval;
        eval.setExpression(root);
        eval.setFrame(frame);
        eval.setTaskManager(&manager);
        // The evaluation is not in the manager, so it is stepped by hand, and only when ready:
        // while it waits for a read, the manager has to run. The limit of 50 turns a hang into the
        // answer "not done".
        for (int i = 0; i < 50 && !eval.isDone(); i++) {
            if (eval.isReady())
                eval.step();
            manager.run();
        }
        // One more run lets the manager drop finished reads; the count then proves that none is
        // left behind.
        manager.run();
        EXPECT_EQ(0, manager.count()) << text;
        std::string answer = !eval.isDone()             ? "not done"
                             : eval.hasError()          ? eval.errorText()->c_str()
                                                        : "0x" + hex(eval.result()->value);
        ExpressionParser::freeTree(root);
        return answer;
    }
    static std::string hex(int64_t value)
    {
        // Room for the 16 digits of a 64-bit value. The cast below shows negatives in two's
        // complement, so -1 prints as sixteen f's.
        char text[32];
        snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        return text;
    }

    // Declared first and so destroyed last, since frame points into the session's thread.
    FakeSession session;
    StackFrame *frame;
    ExpressionParser parser;
    Type shortType, ushortType, intType, structType, pointerType;
    TypeMember a, m;
    Variable v, u, p, s;
};

} // namespace

TEST(TaskEval, ComputesUnsigned64BitArithmeticAndShortCircuits)
{
    EvalFixture f;
    // Values are 64 bits wide and compared as unsigned: 2-3 wraps to the largest value, so 2-3<1
    // gives 0. A shift count is taken modulo 64, so 1<<65 is 1<<1 = 2. Division by zero gives 0
    // rather than an error.
    struct Case {
        const char *text;
        const char *answer;
    } cases[] = {
        {"1", "0x1"},
        {"7%3", "0x1"},
        {"1>>1", "0x0"},
        {"1<<65", "0x2"},
        {"2-3", "0xffffffffffffffff"},
        {"2-3<1", "0x0"},
        {"0&&nosuch", "0x0"},   // the right side is never visited
        {"5||nosuch", "0x1"},
        {"1&&2", "0x1"},
        {"0||0", "0x0"},
        {"!0", "0x1"},
        {"~0", "0xffffffffffffffff"},
        {"7/0", "0x0"},
        {"$eax+1", "0x8"},
        {"$nosuch", "Symbol not found."},
        {"nosuch", "Symbol not found."},
        {"*5", "Invalid type for unary operator."},
        {"5->m", "Invalid type for '->'."},
        {"5.m", "Invalid type for '.' or '->'."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, f.evaluate(c.text)) << c.text;
}

TEST(TaskEval, ReadsVariablesThroughTheTargetByTheirTypes)
{
    EvalFixture f;
    // Operands are widened by their own type before the sum: v is -1 and u is 65535, so v+u is
    // 65534, or 0xfffe. Taking an address yields the location itself, so &v is 0x1000.
    struct Case {
        const char *text;
        const char *answer;
    } cases[] = {
        {"v", "0xffffffffffffffff"},   // signed short, sign-extended
        {"u", "0xffff"},               // unsigned short
        {"v+u", "0xfffe"},
        {"s.m", "0x2a"},
        {"s.a+s.m", "0x2b"},
        {"p->m", "0x2a"},
        {"p->a==1", "0x1"},
        {"*&v", "0xffffffffffffffff"},
        {"&v", "0x1000"},
        {"!s", "Invalid type for unary operator."},
        {"s.zz", "Member not found."},
        {"p->zz", "Member not found."},
        {"v.a", "Invalid type for '.' or '->'."},
        {"v->a", "Invalid type for '->'."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, f.evaluate(c.text)) << c.text;

    // p->m reads the pointer, then the member.
    f.session.target.reads.clear();
    // The read at 0x1004 yields the pointer 0x1010; adding the offset 4 of m gives 0x1014 for the
    // second read.
    f.evaluate("p->m");
    EXPECT_EQ((std::vector<uint64_t>{0x1004, 0x1014}), f.session.target.reads);
}

TEST(ExpressionEvaluator, BindsNamesOfTheFrameAndMakesAnEvaluation)
{
    EvalFixture f;
    ExpressionEvaluator evaluator;
    evaluator.setFrame(f.frame);
    ExprNode *constant = f.parser.parse("1+2", nullptr);
    TaskEval *task = evaluator.evaluate(constant);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(constant, task->expression);
    // The task is deleted without being run, and the tree it pointed to is still there to be
    // freed.
    delete task;
    ExpressionParser::freeTree(constant);

    // A name that matches nothing gives no task and no message.
    ExprNode *unknown = f.parser.parse("a+nosuch", nullptr);
    EXPECT_EQ(nullptr, evaluator.evaluate(unknown));
    EXPECT_STREQ("", evaluator.errorText.c_str());
    ExpressionParser::freeTree(unknown);
}
