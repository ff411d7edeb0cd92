/*
 * Turns the text of an expression into a tree by recursive descent, then binds the names in it to
 * symbols. parse resets the scanning state and enters at logicalOr; each binary level gets its
 * operands from the next tighter one, down to postfix and primary, and hands back a character it
 * cannot use through a one-character slot. Null means failure, and the method that holds a partial
 * tree frees it before passing null up. The evaluator rewrites name nodes in place for the frame's
 * program counter and gives the tree to a new evaluation task.
 */
#include "debugger/ExpressionParser.h"

#include "core/database/Function.h"
#include "debugger/StackFrame.h"
#include "debugger/TargetAccess.h"
#include "debugger/TaskEval.h"

#include <cstring>
#include <string>
#include <initializer_list>

namespace {

// Underscore and dollar count as letters, so "_x1" and "$r0" each scan as one identifier.
bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(int c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ExprNode *newNode(int op)
{
    return ExprNode::create(nullptr, op);
}

// The node owns a heap String whose pointer is stored in its integer value. Only nodeName may read
// it back, as it checks that the operator is one that carries a name.
void setName(ExprNode *node, const char *text)
{
    node->value = static_cast<int64_t>(reinterpret_cast<intptr_t>(new String(text)));
}

} // namespace

ExpressionParser::ExpressionParser(const char *initial) : text(initial ? initial : "")
{
}

String *ExpressionParser::nodeName(const ExprNode *node)
{
    if (!node || (node->op != OpName && node->op != OpArrow && node->op != OpMember))
        return nullptr;
    return reinterpret_cast<String *>(static_cast<intptr_t>(node->value));
}

// The name is deleted before the node that holds its pointer. Null is accepted, so callers may
// pass an operand that failed to parse.
void ExpressionParser::freeTree(ExprNode *node)
{
    if (!node)
        return;
    freeTree(node->left);
    freeTree(node->right);
    delete nodeName(node);
    delete node;
}

ExprNode *ExpressionParser::parse(const char *input, String *errorOut)
{
    // The cursor points into the caller's text, which must stay valid during the parse. Null is
    // read as an empty expression, which fails in primary.
    cursor = input ? input : "";
    pushedToken = 0;
    pushedChar = 0;
    depth = 0;
    tooLong = false;
    ExprNode *root = nullptr;
    if (std::strlen(cursor) > MaxTextLength)
        errorText = "Expression too long.";
    else
        root = logicalOr();
    // Text the grammar cannot continue with is an error, not a shorter
    // expression: "a b" must not print the value of a.
    while (root && (peekChar() == ' ' || peekChar() == '\t'))
        getChar();
    if (root && peekChar()) {
        errorText = "A syntax error in expression, near `";
        // The character pushed back last is already behind the cursor, so it is put in front of
        // the remaining text. For "a bc" the slot holds 'b' and the cursor is at "c", which gives
        // "bc" in the message.
        errorText << (pushedChar ? std::string(1, (char)pushedChar) + cursor : std::string(cursor)).c_str() << "'.";
        freeTree(root);
        root = nullptr;
    }
    if (!root && errorOut)
        *errorOut = errorText;
    return root;
}

int ExpressionParser::getChar()
{
    if (pushedChar) {
        int c = pushedChar;
        pushedChar = 0;
        return c;
    }
    // The cursor never moves past the terminator, so reading again at the end keeps returning 0.
    int c = static_cast<unsigned char>(*cursor);
    if (c)
        cursor++;
    return c;
}

int ExpressionParser::getOperatorChar()
{
    while (peekChar() == ' ' || peekChar() == '\t')
        getChar();
    return getChar();
}

int ExpressionParser::peekChar() const
{
    return pushedChar ? pushedChar : static_cast<unsigned char>(*cursor);
}

int ExpressionParser::nextToken()
{
    // Zero means that no token is held back, so token kinds must not be zero.
    if (pushedToken) {
        int kind = pushedToken;
        pushedToken = 0;
        return kind;
    }
    while (peekChar() == ' ' || peekChar() == '\t')
        getChar();
    int c = peekChar();
    if (c == 0)
        return TokenEnd;
    if (!isLetter(c) && !isDigit(c))
        return TokenPunctuation;

    // Characters past the buffer are consumed but mark the token as too
    // long, which makes the operand fail.
    int length = 0;
    auto store = [&](int ch) {
        if (length < TokenSize - 1)
            token[length++] = static_cast<char>(ch);
        else
            tooLong = true;
    };
    getChar();
    if (isLetter(c)) {
        store(c);
        for (c = getChar(); isLetter(c) || isDigit(c); c = getChar())
            store(c);
        ungetChar(c);
        token[length] = 0;
        return TokenIdentifier;
    }
    uint32_t value = 0;
    // The leading 0 is already consumed, so the x is the next character. The prefix is not stored
    // and digits are stored in upper case: "0x1f" leaves "1F" in token and 1 * 16 + 15 = 31 in
    // value.
    if (c == '0' && (peekChar() == 'x' || peekChar() == 'X')) {
        getChar();
        for (c = getChar(); isHexDigit(c); c = getChar()) {
            int upper = (c >= 'a' && c <= 'f') ? c - 'a' + 'A' : c;
            store(upper);
            value = value * 16 + static_cast<uint32_t>(isDigit(upper) ? upper - '0' : upper - 'A' + 10);
        }
    } else {
        for (; isDigit(c); c = getChar()) {
            store(c);
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    ungetChar(c);
    token[length] = 0;
    // The value is gathered modulo 2^32 and then read as signed, so 0xFFFFFFFF becomes -1.
    number = static_cast<int32_t>(value);
    return TokenNumber;
}

// Bounds the recursion, so that a long run of prefix operators or brackets cannot exhaust the
// stack. A refused call does not raise the depth and so needs no leave; a successful one must be
// paired with it.
bool ExpressionParser::enter()
{
    if (depth >= MaxDepth) {
        errorText = "Expression nested too deeply.";
        return false;
    }
    depth++;
    return true;
}

// Takes ownership of left: it ends up in the new node or is freed when the right operand fails.
// The callers' loops pass their tree so far as left, which groups to the left: "10-3-2" becomes
// (10-3)-2 = 5.
ExprNode *ExpressionParser::combine(int op, ExprNode *left, ExprNode *(ExpressionParser::*operand)())
{
    ExprNode *right = (this->*operand)();
    if (!right) {
        freeTree(left);
        return nullptr;
    }
    ExprNode *node = newNode(op);
    node->left = left;
    node->right = right;
    return node;
}

// The loosest level, and the one postfix re-enters for an index, so it is the binary level that
// counts depth: "a[b[c]]" reaches depth 3.
ExprNode *ExpressionParser::logicalOr()
{
    if (!enter())
        return nullptr;
    ExprNode *tree = logicalAnd();
    while (tree) {
        int c = getOperatorChar();
        if (c != '|' || peekChar() != '|') {
            ungetChar(c);
            break;
        }
        getChar();
        tree = combine(OpLogicalOr, tree, &ExpressionParser::logicalAnd);
    }
    leave();
    return tree;
}

ExprNode *ExpressionParser::logicalAnd()
{
    ExprNode *tree = bitwiseOr();
    while (tree) {
        int c = getOperatorChar();
        // Only one character can be pushed back, so the second '&' is peeked at and consumed only
        // once the operator is certain.
        if (c != '&' || peekChar() != '&') {
            ungetChar(c);
            break;
        }
        getChar();
        tree = combine(OpLogicalAnd, tree, &ExpressionParser::bitwiseOr);
    }
    return tree;
}

ExprNode *ExpressionParser::bitwiseOr()
{
    ExprNode *tree = exclusiveOr();
    while (tree) {
        int c = getOperatorChar();
        // A doubled '|' is left whole for logicalOr; taking the first one here would make "a||b"
        // fail at the second.
        if (c != '|' || peekChar() == '|') {
            ungetChar(c);
            break;
        }
        tree = combine(OpOr, tree, &ExpressionParser::exclusiveOr);
    }
    return tree;
}

ExprNode *ExpressionParser::exclusiveOr()
{
    ExprNode *tree = bitwiseAnd();
    while (tree) {
        int c = getOperatorChar();
        if (c != '^') {
            ungetChar(c);
            break;
        }
        tree = combine(OpXor, tree, &ExpressionParser::bitwiseAnd);
    }
    return tree;
}

ExprNode *ExpressionParser::bitwiseAnd()
{
    ExprNode *tree = equality();
    while (tree) {
        int c = getOperatorChar();
        if (c != '&' || peekChar() == '&') {
            ungetChar(c);
            break;
        }
        tree = combine(OpAnd, tree, &ExpressionParser::equality);
    }
    return tree;
}

ExprNode *ExpressionParser::equality()
{
    ExprNode *tree = relational();
    while (tree) {
        int c = getOperatorChar();
        // A single '=' is no operator at any level. It is handed back up to parse, so "a=b" ends
        // as a syntax error near "=b".
        if ((c != '=' && c != '!') || peekChar() != '=') {
            ungetChar(c);
            break;
        }
        getChar();
        tree = combine(c == '=' ? OpEq : OpNe, tree, &ExpressionParser::relational);
    }
    return tree;
}

ExprNode *ExpressionParser::relational()
{
    ExprNode *tree = shift();
    while (tree) {
        // The shift level has already taken any "<<" or ">>" that follows an operand, so a '<' or
        // '>' seen here starts a comparison.
        int c = getOperatorChar();
        if (c != '<' && c != '>') {
            ungetChar(c);
            break;
        }
        int op = c == '<' ? OpLt : OpGt;
        if (peekChar() == '=') {
            getChar();
            op = c == '<' ? OpLe : OpGe;
        }
        tree = combine(op, tree, &ExpressionParser::shift);
    }
    return tree;
}

ExprNode *ExpressionParser::shift()
{
    ExprNode *tree = additive();
    while (tree) {
        int c = getOperatorChar();
        if ((c != '<' && c != '>') || peekChar() != c) {
            ungetChar(c);
            break;
        }
        getChar();
        tree = combine(c == '<' ? OpAsl : OpAsr, tree, &ExpressionParser::additive);
    }
    return tree;
}

// Operands come from multiplicative, which binds tighter: in "1+2*3" the right operand is the
// finished node for 2*3.
ExprNode *ExpressionParser::additive()
{
    ExprNode *tree = multiplicative();
    while (tree) {
        int c = getOperatorChar();
        if (c != '+' && c != '-') {
            ungetChar(c);
            break;
        }
        tree = combine(c == '+' ? OpAdd : OpSub, tree, &ExpressionParser::multiplicative);
    }
    return tree;
}

ExprNode *ExpressionParser::multiplicative()
{
    ExprNode *tree = unary();
    while (tree) {
        int c = getOperatorChar();
        int op = c == '*' ? OpMul : c == '/' ? OpDiv : c == '%' ? OpMod : 0;
        if (!op) {
            ungetChar(c);
            break;
        }
        tree = combine(op, tree, &ExpressionParser::unary);
    }
    return tree;
}

ExprNode *ExpressionParser::unary()
{
    int c = getOperatorChar();
    int op = c == '!' ? OpLogicalNot : c == '&' ? OpAddrOf : c == '*' ? OpDeref : c == '~' ? OpComplement : 0;
    if (!op) {
        ungetChar(c);
        return postfix();
    }
    if (!enter())
        return nullptr;
    // Recursing into itself lets prefix operators stack, the leftmost ending up outermost: "*&x"
    // is a dereference of an address-of node. The depth is given back before the result is
    // checked, so failure keeps it balanced.
    ExprNode *operand = unary();
    leave();
    if (!operand)
        return nullptr;
    ExprNode *node = newNode(op);
    node->left = operand;
    return node;
}

ExprNode *ExpressionParser::postfix()
{
    ExprNode *tree = primary();
    while (tree) {
        int c = getOperatorChar();
        // A '-' belongs to this level only as the start of "->"; otherwise it goes back for
        // additive to read as a subtraction.
        if (c == '-' && peekChar() != '>') {
            ungetChar(c);
            break;
        }
        if (c == '-' || c == '.') {
            if (c == '-')
                getChar();
            if (nextToken() != TokenIdentifier || tooLong) {
                freeTree(tree);
                return nullptr;
            }
            ExprNode *member = newNode(c == '-' ? OpArrow : OpMember);
            // The tree so far becomes the left child, so "a.b.c" is member c of (member b of a).
            member->left = tree;
            setName(member, token);
            tree = member;
        } else if (c == '[') {
            ExprNode *index = logicalOr();
            // logicalOr has skipped blanks before the character it handed back, so "a[1 ]" finds
            // its bracket here. The index may be null at this point, which freeTree accepts.
            if (!index || getChar() != ']') {
                freeTree(index);
                freeTree(tree);
                return nullptr;
            }
            ExprNode *node = newNode(OpIndex);
            node->left = tree;
            node->right = index;
            tree = node;
        } else if (c != '(') {
            // An opening parenthesis is skipped: no call node is built.
            ungetChar(c);
            break;
        }
    }
    return tree;
}

ExprNode *ExpressionParser::primary()
{
    int kind = nextToken();
    if (tooLong) {
        errorText = "Expression token too long.";
        return nullptr;
    }
    if (kind == TokenIdentifier) {
        ExprNode *node = newNode(OpName);
        setName(node, token);
        return node;
    }
    if (kind == TokenNumber) {
        ExprNode *node = newNode(OpConst);
        node->value = number;
        return node;
    }
    ungetToken(kind);
    return nullptr;
}

ExpressionEvaluator::~ExpressionEvaluator()
{
    for (int i = 0; i < nodes.count(); i++)
        delete nodes.at(i);
    nodes.release();
}

ExprNode *ExpressionEvaluator::newNode(int op)
{
    ExprNode *node = ExprNode::create(nullptr, op);
    nodes.append(node);
    return node;
}

// Works from the leaves up and returns either the same node, changed in place, or null. Without a
// frame the names are left as they are and the node is returned.
ExprNode *ExpressionEvaluator::resolveIdentifiers(ExprNode *node)
{
    if (!node)
        return nullptr;
    // A failed child stays in place so that the caller can still free the
    // whole tree.
    for (ExprNode **child : {&node->left, &node->right}) {
        if (!*child)
            continue;
        ExprNode *resolved = resolveIdentifiers(*child);
        if (!resolved)
            return nullptr;
        *child = resolved;
    }
    if (node->op != OpName || !frame)
        return node;

    String *name = ExpressionParser::nodeName(node);
    const char *text = name ? name->c_str() : "";
    Address pc;
    frame->programCounter(pc);
    // The function's own scopes are searched first, at the current program counter, so a local
    // hides a symbol of the same name elsewhere in the process. The wider search is accepted only
    // when it finds exactly one symbol.
    Symbol *found = frame->function ? findScopeSymbol(frame->function, pc, text) : nullptr;
    if (!found) {
        TargetProcess *process = frame->process();
        PtrArray<Symbol> symbols;
        if (process)
            process->findSymbolsByName(text, symbols);
        int count = symbols.count();
        // The single match is read out before the array is released.
        Symbol *only = count == 1 ? symbols.at(0) : nullptr;
        symbols.release();
        if (count > 1) {
            errorText = "Identifier '";
            errorText << text << "' is ambiguous.";
            return nullptr;
        }
        if (!only)
            return nullptr;
        if (only->kind == SymFunction && only->scopes.count() > 1) {
            errorText = "Multiple address for symbol ";
            errorText << text;
            return nullptr;
        }
        found = only;
    }
    // Only variables have storage to bind; other kinds stay unresolved.
    if (found->kind != SymVariable || !static_cast<Variable *>(found)->findLocation(pc))
        return nullptr;
    // The String must go while the node is still a name; once the operator changes, nodeName no
    // longer returns it and freeTree would not delete it.
    delete name;
    node->op = OpSymbol;
    node->symbol = found;
    return node;
}

// On null the caller still has its tree to free, possibly with some names already bound. On
// success the task works on that same tree, not on a copy made here.
TaskEval *ExpressionEvaluator::evaluate(ExprNode *tree)
{
    ExprNode *resolved = resolveIdentifiers(tree);
    if (!resolved)
        return nullptr;
    TaskEval *task = new TaskEval;
    task->setExpression(resolved);
    return task;
}
