// Simplification of structured statement lists: gotos to what follows,
// after a return or a goto, out of and back into loops, common gotos of
// both branches, and while(1) loops with their test inside.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/BasicBlock.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/StmtSimplifier.h"
#include "engine/Stmt.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// Statements of one procedure: "ebx = v;" markers, conditions "eax == v".
struct SimplifyKit : ProcBuildKit {
    Stmt *label(int n)
    {
        ExprNode *l = node(OpLabel);
        l->value = n;
        return make(StmtLabel, l);
    }
    Stmt *go(int n) { return proc.newGoto(n); }
    Stmt *mark(int v) { return make(StmtExpr, node(OpAssign, reg(1), constant(v))); }
    Stmt *ret() { return make(StmtReturn, reg(0)); }
    ExprNode *cond(int v) { return node(OpEq, reg(0), constant(v)); }
    Stmt *ifs(int v, std::initializer_list<Stmt *> then, std::initializer_list<Stmt *> other = {})
    {
        Stmt *s = make(StmtIf, cond(v));
        s->body = list(s, then);
        if (other.size())
            s->elseBody = list(s, other);
        return s;
    }
    // A switch on eax of the cases; a case of one value.
    Stmt *switchOf(std::initializer_list<Stmt *> cases)
    {
        Stmt *s = make(StmtSwitch, reg(0));
        s->body = list(s, cases);
        return s;
    }
    Stmt *kase(int value, std::initializer_list<Stmt *> body)
    {
        Stmt *c = make(StmtCase, constant(value));
        c->body = list(c, body);
        return c;
    }
    Stmt *loop(int kind, ExprNode *condition, std::initializer_list<Stmt *> body)
    {
        Stmt *s = make(kind, condition);
        s->body = list(s, body);
        return s;
    }
    std::string simplify(std::initializer_list<Stmt *> items)
    {
        StmtList *top = list(nullptr, items);
        StmtList::simplifyAll(top);
        String out;
        StmtList::print(top, out, 0);
        return out.c_str();
    }
};

TEST(StmtSimplifier, GotoRules)
{
    struct Case {
        const char *name;
        std::string (*run)(SimplifyKit &);
        const char *expected;
    } cases[] = {
        {"goto to the next label", [](SimplifyKit &k) { return k.simplify({k.go(2), k.label(2), k.ret()}); },
         "return __eax;\n"},
        {"goto after a return",
         [](SimplifyKit &k) { return k.simplify({k.ret(), k.go(5), k.go(6), k.label(5), k.mark(1)}); },
         "return __eax;\n"},
        // Nothing jumps to what follows a return, or an if whose branches
        // both return, up to the next label: a trailing "return __eax;" of a
        // register nothing set would make the text mean something else.
        {"code after if-else branches that both return",
         [](SimplifyKit &k) {
             return k.simplify({k.ifs(1, {k.ret()}, {k.mark(2), k.ret()}), k.mark(3), k.ret(), k.label(7),
                                k.mark(4), k.go(7)});
         },
         "if(__eax == 1) {\n    return __eax;\n} else {\n    __ebx = 2;\n    return __eax;\n}\nL7:\n"
         "__ebx = 4;\ngoto L7;\n"},
        {"an if with a branch that falls through keeps what follows",
         [](SimplifyKit &k) { return k.simplify({k.ifs(1, {k.ret()}, {k.mark(2)}), k.mark(3), k.ret()}); },
         "if(__eax == 1) {\n    return __eax;\n} else {\n    __ebx = 2;\n}\n__ebx = 3;\nreturn __eax;\n"},
        {"goto into the loop that starts right behind it",
         [](SimplifyKit &k) {
             return k.simplify({k.go(7), k.loop(StmtDoWhile, k.cond(1),
                                                {k.loop(StmtWhile, k.constant(1), {k.label(7), k.mark(1)})}),
                                k.ret()});
         },
         "do {\n    while(1) {\n        __ebx = 1;\n    }\n} while(__eax == 1);\nreturn __eax;\n"},
        {"a label placed twice",
         [](SimplifyKit &k) {
             return k.simplify({k.mark(2), k.ifs(2, {k.go(3)}), k.label(3),
                                k.loop(StmtWhile, k.constant(1), {k.label(3), k.mark(1), k.ifs(1, {k.ret()})})});
         },
         "__ebx = 2;\nif(__eax != 2) {\n}\nL3:\nwhile(1) {\n    __ebx = 1;\n    if(__eax == 1) {\n"
         "        return __eax;\n    }\n}\n"},
        {"code after a goto up to a label",
         [](SimplifyKit &k) {
             return k.simplify({k.go(3), k.mark(1), k.mark(2), k.label(3), k.mark(3), k.go(3)});
         },
         "goto L3;\nL3:\n__ebx = 3;\ngoto L3;\n"},
        {"a label inside unreached code stops the cut",
         [](SimplifyKit &k) {
             return k.simplify({k.go(3), k.mark(1), k.ifs(1, {k.label(4), k.mark(4)}), k.label(3),
                                k.go(4)});
         },
         "goto L3;\nif(__eax == 1) {\nL4:\n    __ebx = 4;\n}\nL3:\ngoto L4;\n"},
        {"common goto of both branches",
         [](SimplifyKit &k) {
             return k.simplify({k.ifs(1, {k.mark(1), k.go(4)}, {k.mark(2), k.go(4)}), k.mark(3), k.label(4),
                                k.go(4)});
         },
         "if(__eax == 1) {\n    __ebx = 1;\n} else {\n    __ebx = 2;\n}\ngoto L4;\nL4:\n"
         "goto L4;\n"},
        {"then-branch jumping over the else",
         [](SimplifyKit &k) { return k.simplify({k.ifs(1, {k.go(6)}, {k.mark(2)}), k.label(6), k.ret()}); },
         "if(__eax != 1) {\n    __ebx = 2;\n}\nreturn __eax;\n"},
        // The then-branch never runs on past its end and jumps to the start
        // of the else: the else's code follows the if. One that can run on
        // would then run the else's code as well, so it keeps its else.
        {"then-branch jumping into the else",
         [](SimplifyKit &k) {
             return k.simplify({k.ifs(1, {k.ifs(2, {k.go(5)}, {k.ret()})}, {k.label(5), k.mark(5)}), k.ret()});
         },
         "if(__eax == 1) {\n    if(__eax != 2) {\n        return __eax;\n    }\n}\n__ebx = 5;\nreturn __eax;\n"},
        {"then-branch that may run on past the else",
         [](SimplifyKit &k) {
             return k.simplify({k.ifs(1, {k.ifs(2, {k.go(5)}), k.mark(1)}, {k.label(5), k.mark(5)}), k.ret()});
         },
         "if(__eax == 1) {\n    if(__eax == 2) {\n        goto L5;\n    }\n    __ebx = 1;\n} else {\nL5:\n"
         "    __ebx = 5;\n}\nreturn __eax;\n"},
    };
    for (const Case &c : cases) {
        SimplifyKit k;
        EXPECT_EQ(c.run(k), c.expected) << c.name;
    }
}

TEST(StmtSimplifier, SwitchExitsAndFallThrough)
{
    // A jump to the label after the switch is a break, one into the next
    // case falls through; a jump to the loop head from a case continues.
    SimplifyKit k;
    Stmt *sw = k.switchOf({k.kase(1, {k.mark(1), k.go(9)}), k.kase(2, {k.mark(2), k.go(4)}),
                           k.kase(3, {k.label(4), k.mark(3), k.go(9)}), k.kase(4, {k.go(1)})});
    std::string text = k.simplify({k.loop(StmtWhile, k.constant(1), {k.label(1), sw, k.label(9), k.mark(9)})});
    EXPECT_EQ(text, "while(1) {\n    switch(__eax) {\n        case 1:\n            __ebx = 1;\n            break;\n"
                    "        case 2:\n            __ebx = 2;\n        case 3:\n            __ebx = 3;\n"
                    "            break;\n        case 4:\n            continue;\n    }\n    __ebx = 9;\n}\n");
}

TEST(StmtSimplifier, CasesSharingABody)
{
    // Cases that only jump to the start of another case's body are that
    // case's labels, in ascending order. A case that jumps to a case that
    // only jumps on stays in place, and falls into it once that one moved.
    SimplifyKit k;
    Stmt *sw = k.switchOf({k.kase(1, {k.label(4), k.mark(1), k.ret()}), k.kase(3, {k.go(4)}),
                           k.kase(0, {k.go(4)}), k.kase(5, {k.label(6), k.go(7)}), k.kase(6, {k.go(6)}),
                           k.kase(7, {k.label(7), k.mark(7), k.ret()})});
    EXPECT_EQ(k.simplify({sw}), "switch(__eax) {\n    case 0:\n    case 1:\n    case 3:\n        __ebx = 1;\n"
                                "        return __eax;\n    case 6:\n    case 5:\n    case 7:\n"
                                "        __ebx = 7;\n        return __eax;\n}\n");
}

TEST(StmtSimplifier, RangeCheckBecomesTheDefault)
{
    // "if (eax > 2) default else switch" is the switch with that default;
    // a bound that leaves case 3 out of the switch keeps the if.
    for (int bound : {2, 1}) {
        SimplifyKit k;
        Stmt *check = k.make(StmtIf, k.node(OpGt, k.reg(0), k.constant(bound)));
        check->body = k.list(check, {k.label(6), k.mark(6)});
        Stmt *sw = k.switchOf({k.kase(0, {k.mark(0), k.go(9)}), k.kase(2, {k.mark(2), k.go(9)})});
        Stmt *fallback = k.make(StmtCase, nullptr);
        fallback->body = k.list(fallback, {k.go(6)});
        sw->body->items.append(fallback);
        check->elseBody = k.list(check, {sw});
        std::string text = k.simplify({check, k.label(9), k.ret()});
        if (bound == 2) {
            EXPECT_EQ(text, "switch(__eax) {\n    case 0:\n        __ebx = 0;\n        break;\n    case 2:\n"
                            "        __ebx = 2;\n        break;\n    default:\n        __ebx = 6;\n}\nreturn __eax;\n");
        } else {
            EXPECT_EQ(text.rfind("if(", 0), 0u) << text;
        }
    }
}

TEST(StmtSimplifier, GotoToAContinueOfTheSameLoop)
{
    // Case 1 jumps to the continue that ends case 2: it continues the same
    // loop. A continue in the inner loop would continue the inner loop: its
    // jump there leaves that loop with a break instead.
    SimplifyKit k;
    Stmt *sw = k.switchOf({k.kase(1, {k.mark(1), k.go(5)}),
                           k.kase(2, {k.loop(StmtWhile, k.cond(3), {k.ifs(4, {k.go(5)}), k.mark(3)}),
                                    k.label(5), k.make(StmtContinue, nullptr)})});
    std::string text = k.simplify({k.loop(StmtWhile, k.cond(9), {sw, k.mark(2)}), k.ret()});
    EXPECT_EQ(text, "while(__eax == 9) {\n    switch(__eax) {\n        case 1:\n            __ebx = 1;\n"
                    "            continue;\n        case 2:\n            while(__eax == 3) {\n"
                    "                if(__eax == 4) {\n                    break;\n                }\n"
                    "                __ebx = 3;\n            }\n            continue;\n    }\n"
                    "    __ebx = 2;\n}\nreturn __eax;\n");
}

TEST(StmtSimplifier, LoopRules)
{
    struct Case {
        const char *name;
        std::string (*run)(SimplifyKit &);
        const char *expected;
    } cases[] = {
        {"break and continue",
         [](SimplifyKit &k) {
             return k.simplify({k.label(1),
                                k.loop(StmtWhile, k.cond(1),
                                       {k.ifs(2, {k.go(9)}), k.mark(1), k.ifs(3, {k.go(1)}), k.mark(2),
                                        k.loop(StmtWhile, k.cond(4), {k.ifs(5, {k.go(9)}), k.mark(5)})}),
                                k.label(9), k.ret()});
         },
         "while(__eax == 1) {\n    if(__eax == 2) {\n        break;\n    }\n    __ebx = 1;\n"
         "    if(__eax == 3) {\n        continue;\n    }\n    __ebx = 2;\n    while(__eax == 4) {\n"
         "        if(__eax == 5) {\n            return __eax;\n        }\n        __ebx = 5;\n    }\n}\n"
         "return __eax;\n"},
        {"test at the top of while(1)",
         [](SimplifyKit &k) {
             return k.simplify({k.loop(StmtWhile, k.constant(1), {k.ifs(1, {k.go(9)}), k.mark(1)}),
                                k.label(9), k.ret()});
         },
         "while(__eax != 1) {\n    __ebx = 1;\n}\nreturn __eax;\n"},
        {"test at the end of while(1)",
         [](SimplifyKit &k) {
             return k.simplify({k.loop(StmtWhile, k.constant(1),
                                       {k.label(2), k.mark(1), k.ifs(1, {k.go(9)}, {k.go(2)})}),
                                k.label(9), k.ret()});
         },
         "do {\n    __ebx = 1;\n} while(__eax != 1);\nreturn __eax;\n"},
        {"goto to the body's first label of a while with a test stays",
         [](SimplifyKit &k) {
             return k.simplify({k.loop(StmtWhile, k.cond(1), {k.label(2), k.mark(1), k.ifs(2, {k.go(2)})}),
                                k.ret()});
         },
         "while(__eax == 1) {\nL2:\n    __ebx = 1;\n    if(__eax == 2) {\n        goto L2;\n    }\n}\n"
         "return __eax;\n"},
    };
    for (const Case &c : cases) {
        SimplifyKit k;
        EXPECT_EQ(c.run(k), c.expected) << c.name;
    }
}

// The goto that both branches of a top-level if share moves behind the if in
// the block's own array as well, which is what the procedure prints.
TEST(StmtSimplifier, MovedGotoFollowsTheIfInItsBlock)
{
    SimplifyKit k;
    BasicBlock *b = k.proc.newBlock(nullptr);
    b->number = 0;
    k.proc.blocks.append(b);
    Stmt *ifs = k.ifs(1, {k.mark(1), k.go(4)}, {k.mark(2), k.go(4)});
    for (Stmt *s : {ifs, k.mark(3), k.label(4), k.go(4)})
        b->statements.append(s);
    k.proc.simplifyStatements(k.proc.blocks);
    String out;
    for (int i = 0; i < b->statements.count(); i++)
        b->statements.data()[i]->print(out, 0);
    EXPECT_EQ(std::string(out.c_str()),
              "if(__eax == 1) {\n    __ebx = 1;\n} else {\n    __ebx = 2;\n}\ngoto L4;\nL4:\n"
              "goto L4;\n");
}

} // namespace
