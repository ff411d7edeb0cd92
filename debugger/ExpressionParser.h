// The debugger's reader of C expressions typed by the user ("print",
// breakpoint and memory commands): a hand-written recursive-descent parser
// over a character-level token reader that builds engine expression trees.
// Name and member nodes carry a heap String in their payload; freeTree
// deletes a parsed tree with them.
#ifndef KIV_DEBUGGER_EXPRESSIONPARSER_H
#define KIV_DEBUGGER_EXPRESSIONPARSER_H

#include <cstdint>

#include "core/PtrArray.h"
#include "core/TStream.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"

class StackFrame;
class TaskEval;

// The operation code of a name leaf; its payload is the name's String.
enum { OpName = 59 };

class ExpressionParser {
public:
    enum { TokenNumber = 1, TokenIdentifier = 3, TokenPunctuation = 5, TokenEnd = 6 };
    // Limits on user input: longer texts and deeper nesting are refused
    // rather than risking the stack.
    enum { MaxTextLength = 4096, MaxDepth = 256, TokenSize = 256 };

    explicit ExpressionParser(const char *text = "");
    virtual ~ExpressionParser() {}
    ExpressionParser(const ExpressionParser &) = delete;
    ExpressionParser &operator=(const ExpressionParser &) = delete;

    // The root of the tree (owned by the caller; free it with freeTree), or
    // null when the text holds no expression; the error text then goes to
    // the error output when one is given.
    virtual ExprNode *parse(const char *text, String *errorOut);

    // Deletes a tree the parser built, with the name strings it holds.
    static void freeTree(ExprNode *node);
    // The String payload of a name, '->' or '.' node; null for other nodes.
    static String *nodeName(const ExprNode *node);

    int getChar();
    // The next character after blanks and tabs: where an operator may
    // stand, "a + b" reads as "a+b".
    int getOperatorChar();
    int peekChar() const;
    void ungetChar(int c) { pushedChar = c; }
    void ungetToken(int kind) { pushedToken = kind; }
    int nextToken();

    String errorText;
    String text;
    int32_t number = 0;
    char token[TokenSize] = {};
    int pushedToken = 0;
    int pushedChar = 0;
    const char *cursor = nullptr;

private:
    ExprNode *logicalOr();
    ExprNode *logicalAnd();
    ExprNode *bitwiseOr();
    ExprNode *exclusiveOr();
    ExprNode *bitwiseAnd();
    ExprNode *equality();
    ExprNode *relational();
    ExprNode *shift();
    ExprNode *additive();
    ExprNode *multiplicative();
    ExprNode *unary();
    ExprNode *postfix();
    ExprNode *primary();
    // The operator node over left and the next operand, or null (left freed)
    // when the operand is missing.
    ExprNode *combine(int op, ExprNode *left, ExprNode *(ExpressionParser::*operand)());
    bool enter();
    void leave() { depth--; }

    int depth = 0;
    bool tooLong = false;   // a token did not fit the token buffer
};

// Binds the names of a tree to program variables of a stack frame.
class ExpressionEvaluator {
public:
    ExpressionEvaluator() {}
    virtual ~ExpressionEvaluator();
    ExpressionEvaluator(const ExpressionEvaluator &) = delete;
    ExpressionEvaluator &operator=(const ExpressionEvaluator &) = delete;

    void setFrame(StackFrame *f) { frame = f; }
    ExprNode *newNode(int op);
    // The node with its names bound, or null. A name bound to a variable
    // becomes a symbol node (OpSymbol) whose payload is the variable; the
    // evaluation task reads its storage at the frame's program counter.
    ExprNode *resolveIdentifiers(ExprNode *node);
    // A new evaluation task over the resolved tree (owned by the caller,
    // who sets its frame and task manager), or null.
    TaskEval *evaluate(ExprNode *tree);

    PtrArray<ExprNode> nodes;   // owned
    StackFrame *frame = nullptr;
    String errorText;
};

#endif
