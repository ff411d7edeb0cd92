#include "engine/CPrinter.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/database/Section.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "engine/ConventionInference.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

bool showLiveSets;

namespace {

struct RankRow {
    int op;
    int rank;
};

// Smaller ranks bind tighter. Row 0 is OpNop; the other codes are looked up
// from row 1 on.
const RankRow rankTable[] = {
    {OpNop, 1},
    {OpConst, 1}, {OpLabel, 1}, {OpTemp, 1}, {OpParamLoc, 1}, {OpLoc, 1}, {OpString, 1},
    {OpSymbol, 1},
    {OpArrow, 2}, {OpMember, 2}, {OpIndex, 2},
    {OpPreInc, 3}, {OpPreDec, 3}, {OpPostInc, 3}, {OpPostDec, 3},
    {OpCall, 4},
    {OpLogicalNot, 5}, {OpComplement, 5}, {OpAddrOf, 5}, {OpDeref, 5},
    {OpMul, 6}, {OpDiv, 6}, {OpMod, 6},
    {OpAdd, 7}, {OpSub, 7}, {OpCompare, 7},
    {OpAsl, 8}, {OpAsr, 8}, {OpShl, 8}, {OpShr, 8}, {OpShift16, 8}, {OpShift17, 8},
    {OpGt, 9}, {OpLt, 9}, {OpGe, 9}, {OpLe, 9},
    {OpEq, 10}, {OpNe, 10},
    {OpAnd, 11},
    {OpXor, 12},
    {OpOr, 13},
    {OpLogicalAnd, 14},
    {OpLogicalOr, 15},
    {OpSelect, 16},
    {OpReturn, 20}, {OpLeaveFrame, 20}, {OpAssign, 20}, {OpList, 20}, {OpPush, 20},
    {OpPop, 20}, {OpIfGoto, 20}, {OpGoto, 20}, {OpEnterFrame, 20},
};

enum { RankRows = sizeof rankTable / sizeof rankTable[0], UnlistedRank = 21, PostfixRank = 2 };
static_assert(RankRows == 53, "the precedence table has 53 rows");

int rankOf(int op)
{
    if (op == OpNop)
        return rankTable[0].rank;
    for (int i = 1; i < RankRows; i++)
        if (rankTable[i].op == op)
            return rankTable[i].rank;
    return UnlistedRank;
}

const char *binaryText(int op)
{
    switch (op) {
    case OpAssign: return " = ";
    case OpAdd: return " + ";
    case OpSub:
    case OpCompare: return " - ";
    case OpMul: return " * ";
    case OpDiv: return " / ";
    case OpMod: return " % ";
    case OpAnd: return " & ";
    case OpOr: return " | ";
    case OpXor: return " ^ ";
    case OpAsl:
    case OpShl: return " << ";
    case OpAsr:
    case OpShr: return " >> ";
    case OpEq: return " == ";
    case OpNe: return " != ";
    case OpGt: return " > ";
    case OpLt: return " < ";
    case OpGe: return " >= ";
    case OpLe: return " <= ";
    case OpLogicalAnd: return " && ";
    case OpLogicalOr: return " || ";
    case OpDefine: return " := ";
    default: return nullptr;
    }
}

const char *prefixText(int op)
{
    switch (op) {
    case OpLogicalNot: return " !";
    case OpComplement: return " ~";
    case OpAddrOf: return " &";
    case OpDeref: return " *";
    case OpPreInc: return " ++";
    case OpPreDec: return " --";
    default: return nullptr;
    }
}

bool isAssociative(int op)
{
    return op == OpAdd || op == OpMul || op == OpAnd || op == OpOr || op == OpXor ||
           op == OpLogicalAnd || op == OpLogicalOr;
}

bool isUnknownOp(int op)
{
    return op == OpNop || op == OpShift16 || op == OpShift17 || op == OpAsm || op < 0 ||
           op > OpDefine;
}

bool elementCount(const ExprNode *offset, int size, int &count);

// The C type of a printed operand as far as the analysis knows it: the
// node's own type, else a variable's.
const Type *typeOfOperand(const ExprNode *node)
{
    if (node->type)
        return node->type;
    return node->op == OpSymbol && node->symbol ? node->symbol->type : nullptr;
}

// The size of one element an address of this type steps over in C:
// 0 when it is not known.
int elementSize(const Type *target)
{
    target = Type::skipTypedefs(const_cast<Type *>(target));
    if (!target)
        return 0;
    if (target->kind == TypeVoid || target->kind == TypeFunction)
        return 1;
    return target->size;
}

// The factor by which C scales an integer added to the printed operand:
// 1 for an integer or a byte pointer, the element size of a typed pointer,
// array or address of a variable, 0 when C scales by a size the analysis
// does not know. A sum or difference printed by pointerSum keeps the
// scale of its pointer operand when it printed whole elements, else 1.
int scaleOf(const ExprNode *node)
{
    if (!node)
        return 1;
    if (node->op == OpAdd || node->op == OpSub) {
        int scale = node->left != node ? scaleOf(node->left) : 1;
        if (scale == 1)
            return 1;
        int elements = 0;
        return elementCount(node->right, scale, elements) ? scale : 1;
    }
    if (node->op == OpAddrOf) {
        const ExprNode *of = node->left;
        if (!of || of == node || of->op == OpString)
            return 1;
        return elementSize(typeOfOperand(of));
    }
    const Type *t = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(node)));
    if (!t || (t->kind != TypePointer && t->kind != TypeArray))
        return 1;
    return elementSize(t->target);
}

// Whether the byte offset is a whole number of elements of that size: a
// constant multiple of it, or an index times exactly the size (as a
// product or a shift). The count is set for a constant.
bool elementCount(const ExprNode *offset, int size, int &count)
{
    if (!offset || size <= 1)
        return false;
    if (isConstNode(offset)) {
        int64_t bytes = constValue(offset);
        if (bytes % size)
            return false;
        count = (int)(bytes / size);
        return true;
    }
    const ExprNode *factor = offset->right;
    if (offset->op == OpMul && isConstNode(factor))
        return constValue(factor) == size;
    if ((offset->op == OpShl || offset->op == OpAsl) && isConstNode(factor))
        return constValue(factor) >= 0 && constValue(factor) < 31 &&
               (1 << constValue(factor)) == size;
    return false;
}

bool isUnsignedType(const Type *t)
{
    t = Type::skipTypedefs(const_cast<Type *>(t));
    return t && t->kind == TypeInteger &&
           (t->signedness == 8 || std::strncmp(t->name.c_str(), "unsigned", 8) == 0);
}

// Whether C computes the printed value as unsigned: a typed operand by its
// type, arithmetic by the usual conversions, a shift by its left operand,
// a logical shift always (it prints over an unsigned operand), a constant
// above INT_MAX written in hex. Other values are C's signed int.
bool isUnsignedValue(const ExprNode *node, int depth = 0)
{
    if (!node || depth > 64)
        return false;
    // Arithmetic takes its type from the printed operands, whatever type
    // the analysis gave the node.
    const ExprNode *left = node->left != node ? node->left : nullptr;
    const ExprNode *right = node->right != node ? node->right : nullptr;
    switch (node->op) {
    case OpAdd: case OpSub: case OpMul: case OpDiv: case OpMod:
    case OpAnd: case OpOr: case OpXor:
        return isUnsignedValue(left, depth + 1) || isUnsignedValue(right, depth + 1);
    case OpShl: case OpAsl:
        return isUnsignedValue(left, depth + 1);
    case OpShr:
        return true;
    case OpConst:
        return (uint64_t)node->value > 0x7FFFFFFF && (uint64_t)node->value <= 0xFFFFFFFF;
    default:
        return isUnsignedType(typeOfOperand(node));
    }
}


class Printer {
public:
    explicit Printer(TStream &out) : m_out(out) {}

    void print(const ExprNode *node);
    // Prints a value of which C keeps only the low 32 bits.
    void printNarrow(const ExprNode *node)
    {
        m_narrow = true;
        print(node);
        m_narrow = false;
    }

private:
    void text(const char *s) { m_out.append(s); }

    // A child of the node; a node that is its own child prints as a marker.
    void child(const ExprNode *node, const ExprNode *sub)
    {
        if (sub == node)
            text("!CYCLE!");
        else
            print(sub);
    }

    void wrapped(const ExprNode *node, const ExprNode *sub, bool parenthesise)
    {
        if (parenthesise)
            text("(");
        child(node, sub);
        if (parenthesise)
            text(")");
    }

    void binary(const ExprNode *node, const char *op)
    {
        wrapped(node, node->left, needsParentheses(node, node->left));
        text(op);
        wrapped(node, node->right, needsParentheses(node, node->right, true));
    }

    void prefix(const ExprNode *node, const char *op);
    bool pointerSum(const ExprNode *node);
    bool integerMinusPointer(const ExprNode *node);
    bool signedOperands(const ExprNode *node);
    bool narrowDivision(const ExprNode *node);
    bool narrowConstant(const ExprNode *node);
    bool signExtension(const ExprNode *node);
    void narrowOperand(const ExprNode *node, const ExprNode *value, bool isUnsigned, bool onTheRight);
    void castOperand(const ExprNode *node, const ExprNode *operand, bool isUnsigned, bool onTheRight);
    void bytePointer(const ExprNode *node, const ExprNode *operand);
    void castTo(const ExprNode *node, const ExprNode *operand, const char *cast);
    void call(const ExprNode *node);
    void location(const ExprNode *node);
    void string(const ExprNode *node);
    void symbol(const ExprNode *node);
    void number(const char *format, ...);

    TStream &m_out;
    // The node being printed is read only in its low 32 bits (the value of
    // a 32-bit assignment or return).
    bool m_narrow = false;
};

void Printer::number(const char *format, ...)
{
    char buffer[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text(buffer);
}

void Printer::prefix(const ExprNode *node, const char *op)
{
    text(op);
    const ExprNode *operand = node->left;
    if (!operand)
        return;
    if (operand == node) {
        text("!CYCLE!");
    } else if ((operand->op >= OpPreInc && operand->op <= OpPostDec) ||
               (operand->op >= OpLabel && operand->op <= OpSymbol)) {
        print(operand);
    } else if (operand->op == OpConst) {
        number("0x%08lX", (unsigned long)(uint32_t)operand->value);
    } else {
        wrapped(node, operand, true);
    }
}

// The IR adds and subtracts bytes; C scales an integer added to a typed
// pointer by its element size. A whole number of elements prints as
// that count (p + 1 for 4 bytes past an intOrPtr *, p + i for i * 4),
// other offsets over a char pointer cast ((char *)p + 2). A difference of
// two such pointers is a difference of char pointers, in bytes as well.
// Answers false when neither operand needs it, leaving the plain print.
bool Printer::pointerSum(const ExprNode *node)
{
    const ExprNode *left = node->left, *right = node->right;
    if (!left || !right || left == node || right == node)
        return false;
    int leftScale = scaleOf(left), rightScale = scaleOf(right);
    if (leftScale == 1 && rightScale == 1)
        return false;
    const char *op = node->op == OpAdd ? " + " : " - ";
    int count = 0;
    if (leftScale != 1 && rightScale == 1 && elementCount(right, leftScale, count)) {
        wrapped(node, left, needsParentheses(node, left));
        text(op);
        if (isConstNode(right))
            number("%d", count);
        else
            wrapped(node, right->left, needsParentheses(node, right->left, true));
        return true;
    }
    if (leftScale != 1)
        bytePointer(node, left);
    else
        wrapped(node, left, needsParentheses(node, left));
    text(op);
    if (rightScale != 1)
        bytePointer(node, right);
    else
        wrapped(node, right, needsParentheses(node, right, true));
    return true;
}

// C chooses a shift's and a relation's signedness from the operand types;
// the IR states it in the operation (a relation is signed unless an
// unsigned cast stands over an operand). A logical shift of a value C
// reads as signed, an arithmetic shift of one it reads as unsigned, and a
// signed relation over an unsigned operand print that operand cast. Answers false
// when the plain print already means the operation.
bool Printer::signedOperands(const ExprNode *node)
{
    const ExprNode *left = node->left, *right = node->right;
    if (!left || !right || left == node || right == node)
        return false;
    const char *op = binaryText(node->op);
    switch (node->op) {
    case OpShr:
    case OpAsr: {
        bool logical = node->op == OpShr;
        if (isUnsignedValue(left) == logical)
            return false;
        castOperand(node, left, logical, false);
        text(op);
        wrapped(node, right, needsParentheses(node, right, true));
        return true;
    }
    case OpGt:
    case OpLt:
    case OpGe:
    case OpLe: {
        // An unsigned cast over an operand states an unsigned relation.
        bool stated = (left->op == OpCast && isUnsignedValue(left)) ||
                      (right->op == OpCast && isUnsignedValue(right));
        if (stated || (!isUnsignedValue(left) && !isUnsignedValue(right)))
            return false;
        castOperand(node, left, false, false);
        text(op);
        castOperand(node, right, false, true);
        return true;
    }
    default:
        return false;
    }
}

namespace {

// A 64-bit constant of that value: C computes with it at 64 bits.
bool isConstantOf(const ExprNode *node, uint64_t value)
{
    if (!node || !isConstNode(node) || (uint64_t)constValue(node) != value)
        return false;
    int size = isLocationOp(node->op) && node->location ? node->location->size : node->size;
    return size == 8;
}

// The 32-bit value a 64-bit operand of a division extends, as the x86
// lifter writes it: x & 0xffffffff (zero) or (x & 0xffffffff ^ 2^31) - 2^31
// (sign); a constant that both extensions leave alone stands for itself.
// Null for anything else; `kind` is 'u', 's' or 'c' (the constant).
const ExprNode *extended32(const ExprNode *node, char &kind)
{
    if (!node)
        return nullptr;
    if (isConstNode(node)) {
        kind = 'c';
        return (uint64_t)constValue(node) <= 0x7fffffff ? node : nullptr;
    }
    const ExprNode *low = node;
    kind = 'u';
    if (node->op == OpSub && isConstantOf(node->right, 0x80000000)) {
        const ExprNode *flip = node->left;
        if (!flip || flip->op != OpXor || !isConstantOf(flip->right, 0x80000000))
            return nullptr;
        low = flip->left;
        kind = 's';
    }
    if (!low || low->op != OpAnd || !isConstantOf(low->right, 0xffffffff) || low->left == low)
        return nullptr;
    return low->left;
}

// Whether C keeps at most the low 32 bits of a value stored into the
// target (or returned as the target's type): its integer type, else its
// width, is at most 32 bits.
bool readsLow32(const ExprNode *target)
{
    const Type *type = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(target)));
    if (type)
        return type->kind == TypeInteger && type->size > 0 && type->size <= 4;
    return target->size > 0 && target->size <= 4;
}

} // namespace

// A 64-bit division or remainder of two 32-bit values extended alike, read
// only in its low 32 bits, is the 32-bit division of the values with that
// signedness (the one quotient that differs, INT_MIN / -1, traps on the
// machine). It prints as such, each value cast to the signedness unless it
// is a 32-bit integer variable of it already.
bool Printer::narrowDivision(const ExprNode *node)
{
    if (node->op != OpDiv && node->op != OpMod)
        return false;
    char leftKind = 0, rightKind = 0;
    const ExprNode *a = extended32(node->left, leftKind);
    const ExprNode *b = extended32(node->right, rightKind);
    if (!a || !b || (leftKind == 'c' && rightKind == 'c'))
        return false;
    if (leftKind != 'c' && rightKind != 'c' && leftKind != rightKind)
        return false;
    bool isUnsigned = (leftKind == 'c' ? rightKind : leftKind) == 'u';
    narrowOperand(node, a, isUnsigned, false);
    text(binaryText(node->op));
    narrowOperand(node, b, isUnsigned, true);
    return true;
}

// A 32-bit value sign-extended to 64 bits as arithmetic prints as the cast
// that means it: (long long)x, x read as int first unless it is one.
bool Printer::signExtension(const ExprNode *node)
{
    char kind = 0;
    const ExprNode *value = extended32(node, kind);
    if (!value || kind != 's')
        return false;
    text("(long long)");
    narrowOperand(node, value, false, false);
    return true;
}

void Printer::narrowOperand(const ExprNode *node, const ExprNode *value, bool isUnsigned,
                            bool onTheRight)
{
    const Type *type = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(value)));
    bool named = value->op == OpSymbol || isLocationOp(value->op) || value->op == OpTemp ||
                 value->op == OpCast;
    bool fits = isConstNode(value) || (named && type && type->kind == TypeInteger &&
                                       type->size == 4 && isUnsignedType(type) == isUnsigned);
    if (fits) {
        wrapped(node, value, needsParentheses(node, value, onTheRight));
        return;
    }
    String cast("(");
    cast << integerTypeName(4, isUnsigned) << ")";
    // The cast keeps only the value's low 32 bits.
    m_narrow = true;
    castTo(node, value, cast.c_str());
    m_narrow = false;
}

// The operand over a cast to the signedness, at its own width; a constant
// or an operand already of that signedness prints as it is.
void Printer::castOperand(const ExprNode *node, const ExprNode *operand, bool isUnsigned,
                          bool onTheRight)
{
    if (isConstNode(operand) || isUnsignedValue(operand) == isUnsigned) {
        wrapped(node, operand, needsParentheses(node, operand, onTheRight));
        return;
    }
    int size = operand->size ? operand->size : node->size;
    String cast("(");
    cast << integerTypeName(size, isUnsigned) << ")";
    castTo(node, operand, cast.c_str());
}

void Printer::bytePointer(const ExprNode *node, const ExprNode *operand)
{
    castTo(node, operand, "(char*)");
}

// A variable or register, printed as a name that needs no parentheses.
static bool isLeaf(const ExprNode *node)
{
    return node->op == OpSymbol || node->op == OpLoc || node->op == OpParamLoc ||
           node->op == OpTemp;
}

// The cast text, then the operand: a variable or register as it is,
// anything else in parentheses so that the cast covers all of it.
void Printer::castTo(const ExprNode *node, const ExprNode *operand, const char *cast)
{
    text(cast);
    wrapped(node, operand, !isLeaf(operand));
}

// Whether C sees the operand as a pointer or an array: by its own type, an
// address taken, a string, or a sum that starts from one.
static bool printsAsPointer(const ExprNode *node)
{
    if (!node)
        return false;
    if (node->op == OpAddrOf || node->op == OpString)
        return true;
    if ((node->op == OpAdd || node->op == OpSub) && node->left != node &&
        printsAsPointer(node->left))
        return true;
    if (node->op == OpAdd && node->right != node && printsAsPointer(node->right))
        return true;
    if (node->op == OpAdd || node->op == OpSub)
        return false;   // the sum's own type is the analysis's, not C's
    const Type *type = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(node)));
    return type && (type->kind == TypePointer || type->kind == TypeArray);
}

// Whether the node is an integer minus a pointer, or a sum or difference
// that starts from one.
static bool startsIntegerMinusPointer(const ExprNode *node, int depth = 0)
{
    const ExprNode *left = node ? node->left : nullptr, *right = node ? node->right : nullptr;
    if (!left || !right || left == node || right == node || depth > 64 ||
        (node->op != OpAdd && node->op != OpSub))
        return false;
    if (node->op == OpSub && !printsAsPointer(left) && printsAsPointer(right))
        return true;
    return startsIntegerMinusPointer(left, depth + 1);
}

// C has no integer minus a pointer ("1 - p + q", from a reverse subtract
// of addresses): the pointers of such a sum are added and subtracted as
// the integers of their width, the machine's own arithmetic.
bool Printer::integerMinusPointer(const ExprNode *node)
{
    const ExprNode *left = node->left, *right = node->right;
    if (!startsIntegerMinusPointer(node) || !printsAsPointer(right))
        return false;
    wrapped(node, left, needsParentheses(node, left));
    text(node->op == OpAdd ? " + " : " - ");
    // A constant prints as the number C reads as an integer.
    if (isConstNode(right)) {
        wrapped(node, right, needsParentheses(node, right, true));
        return true;
    }
    String cast("(");
    cast << integerTypeName(right->size ? right->size : node->size, false) << ")";
    castTo(node, right, cast.c_str());
    return true;
}

// The pointer type C reads a value of the width through.
static const char *pointerToWidth(int size)
{
    static const char *const names[] = {"char*", "short*", "intOrPtr*", "long long*"};
    return names[size == 1 ? 0 : size == 2 ? 1 : size == 8 ? 3 : 2];
}

// A read through a fixed address or a sum or difference of integers: C has
// no dereference of an integer.
static bool readsThroughInteger(const ExprNode *deref)
{
    const ExprNode *address = deref->left;
    if (!address || address == deref)
        return false;
    if (isConstNode(address))
        return true;
    return (address->op == OpAdd || address->op == OpSub) && !printsAsPointer(address);
}

// A read through an address whose C pointee is not the width read: a sum
// printed over a char pointer ((char*)&v + i * 4) or over a pointer to
// wider or narrower values than the access, a variable or element whose
// address is taken (*&p[8] reading a word at a char), or a typed pointer
// (a word read through a char*). C would read the pointee's width.
static bool readsOtherWidth(const ExprNode *deref)
{
    const ExprNode *address = deref->left;
    int width = deref->size;
    if (!address || address == deref || width <= 0)
        return false;
    if (address->op == OpAdd || address->op == OpSub)
        return printsAsPointer(address) && scaleOf(address) != width;
    // Other widths have no integer type to read them through.
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return false;
    if (address->op == OpAddrOf)
        return address->left != address && address->left->op != OpString &&
               !derefReadsWhole(deref, address->left);
    const Type *type = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(address)));
    if (!type || (type->kind != TypePointer && type->kind != TypeArray))
        return false;
    return !widthFitsType(width, type->target);
}

// The element of a byte pointer whose address is printed (&p[8]): C's
// p + 8 says the same more plainly under a cast.
static const ExprNode *byteElement(const ExprNode *address)
{
    const ExprNode *element = address->op == OpAddrOf ? address->left : nullptr;
    if (!element || element == address || element->op != OpIndex || !element->left ||
        !element->right || element->left == element || element->right == element)
        return nullptr;
    const Type *base = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(element->left)));
    if (!base || base->kind != TypePointer || elementSize(base->target) != 1)
        return nullptr;
    return element;
}

// A callee that is a plain value (a variable, temporary, register or the
// word loaded through a pointer) of a type that is no pointer to a
// function: C calls it only through a cast.
static bool calleeNeedsCast(const ExprNode *callee)
{
    if (!callee)
        return false;
    const Type *type = callee->type;
    switch (callee->op) {
    case OpSymbol:
        if (!callee->symbol || callee->symbol->kind == SymProc || callee->symbol->kind == SymFunction)
            return false;
        if (callee->symbol->type)
            type = callee->symbol->type;
        break;
    case OpTemp:
    case OpParamLoc:
    case OpDeref:   // the word a call through memory loads
        break;
    case OpLoc:
        // The word at a fixed address is read through an integer pointer.
        if (callee->location && callee->location->kind == LocConstant &&
            (callee->location->flags & LocInMemory))
            break;
        if (!callee->location || callee->location->kind != LocRegister ||
            (callee->location->flags & LocInMemory))
            return false;
        break;
    default:
        return false;
    }
    type = Type::skipTypedefs(const_cast<Type *>(type));
    const Type *target = type && type->kind == TypePointer ? Type::skipTypedefs(type->target) : nullptr;
    return !target || target->kind != TypeFunction;
}

void Printer::call(const ExprNode *node)
{
    if (calleeNeedsCast(node->left)) {
        // The cast's return type keeps the width of the value taken.
        text(node->size == 8 ? "((long long (*)())" : "((int (*)())");
        child(node, node->left);
        text(")");
    } else {
        // "(*p)(x)": without the parentheses "*p(x)" would call p and read
        // through its result.
        wrapped(node, node->left, needsParentheses(node, node->left));
    }
    text("(");
    const ExprNode *cell = node->right;
    bool first = true;
    while (cell) {
        if (!first)
            text(", ");
        first = false;
        if (cell->op != OpList) {
            child(node, cell);
            break;
        }
        child(cell, cell->left);
        if (cell->right == cell)
            break;
        cell = cell->right;
    }
    text(")");
}

void Printer::location(const ExprNode *node)
{
    const Location *where = node->location;
    if (!where) {
        text("?loc?");
        return;
    }
    // A 4-byte constant is an int in C: 0xfffffffb written as 4294967291
    // would be a wider, positive number that -5 never equals.
    if (where->kind == LocConstant && where->size == 4 && !(where->flags & LocInMemory)) {
        number("%d", (int)(int32_t)where->value);
        return;
    }
    // The word at a fixed address no symbol names: read through a pointer.
    if (where->kind == LocConstant && (where->flags & LocInMemory)) {
        text(" *((");
        text(pointerToWidth(where->size));
        text(")");
        number("0x%08llX", (unsigned long long)where->value);
        text(")");
        return;
    }
    Processor *cpu = currentProc && currentProc->file ? currentProc->file->processor() : nullptr;
    if (where->kind == LocRegister && cpu) {
        // Memory addressed by a register keeps its memory brackets, as every
        // other location in memory does: "_m[ __eax ]", not "__eax".
        bool memory = where->flags & LocInMemory;
        RegisterDesc *desc = cpu->registerAt(where->reg);
        String name(memory ? "_m[ __" : registerPrefix(currentProc, where->reg));
        if (desc)
            name << desc->name.c_str();
        if (memory)
            name << " ]";
        text(name.c_str());
        return;
    }
    String printed;
    where->print(printed);
    text(printed.c_str());
}

// The text of a string constant read from the file, in C quotes. An at sign
// is doubled (a single one would open a link); quotes, backslashes and
// control bytes are escaped so that the text stays a valid C literal.
void Printer::string(const ExprNode *node)
{
    BinaryFile *file = currentProc ? currentProc->file : nullptr;
    Section *section = node->address && file ? file->findSegmentByAddress(*node->address) : nullptr;
    if (!section) {
        text("?str?");
        return;
    }
    file->seek(section->offsetOf(*node->address));
    String quoted("\"");
    for (;;) {
        int c = file->readByte();
        if (c <= 0)
            break;
        switch (c) {
        case '\n': quoted << "\\n"; break;
        case '\t': quoted << "\\t"; break;
        case '\r': quoted << "\\r"; break;
        case '"': quoted << "\\\""; break;
        case '\\': quoted << "\\\\"; break;
        case '@': quoted << "@@"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\%03o", c);
                quoted << escape;
            } else {
                quoted.appendChar((char)c);
            }
        }
    }
    quoted << "\"";
    text(quoted.c_str());
}

void Printer::symbol(const ExprNode *node)
{
    const Symbol *sym = node->symbol;
    if (!sym) {
        text("?sym?");
        return;
    }
    if (sym->kind == SymProc) {
        static_cast<const Proc *>(sym)->writeLink(m_out, true);
        return;
    }
    const char *name = sym->nameText();
    String address;
    formatAddress(sym->location.address, address);
    if (!name || !*name) {
        text("M");
        text(address.c_str() + 2);
        return;
    }
    // A name given with its parameter list ("f(int)") shows without it.
    std::string bare(name, std::strcspn(name, "("));
    String shown;
    cIdentifier(bare.c_str(), sym->location.address, currentProc ? currentProc->file : nullptr, shown);
    if (sym->kind == SymFunction) {
        char head[128];
        std::snprintf(head, sizeof head, "@kiv %s@", address.c_str());
        text(head);
        text(shown.c_str());
        text("@");
    } else {
        text(shown.c_str());
    }
}

// The width of a signed char or short C reads the operand as: a variable,
// read or cast of such a type, or a read printed through a char* or
// short* cast. 0 when C reads the operand as an int or as unsigned.
static int signedNarrowWidth(const ExprNode *node)
{
    if (!node || (node->op != OpDeref && node->op != OpSymbol && node->op != OpTemp &&
                  node->op != OpCast && !isLocationOp(node->op)) || isConstNode(node))
        return 0;
    if (node->op == OpDeref && (readsThroughInteger(node) || readsOtherWidth(node)))
        return node->size == 1 || node->size == 2 ? node->size : 0;
    const Type *type = Type::skipTypedefs(const_cast<Type *>(typeOfOperand(node)));
    if (!type && node->op == OpDeref)
        return node->size == 1 || node->size == 2 ? node->size : 0;
    if (!type || type->kind != TypeInteger || isUnsignedType(type))
        return 0;
    return type->size == 1 || type->size == 2 ? type->size : 0;
}

// A byte or word compared with a constant the machine wrote as its bit
// pattern (0xfff1 for -15): C promotes a signed char or short to int by its
// sign, so the pattern would never be equal. The constant prints as the
// value of the operand's type the pattern stands for.
bool Printer::narrowConstant(const ExprNode *node)
{
    int op = node->op;
    if (op != OpEq && op != OpNe && op != OpLt && op != OpLe && op != OpGt && op != OpGe)
        return false;
    const ExprNode *left = node->left, *right = node->right;
    if (!left || !right || left == node || right == node)
        return false;
    bool constantLeft = isConstNode(left);
    const ExprNode *operand = constantLeft ? right : left;
    const ExprNode *constant = constantLeft ? left : right;
    int width = signedNarrowWidth(operand);
    if (!width || !isConstNode(constant))
        return false;
    uint64_t value = (uint64_t)constValue(constant);
    uint64_t bits = width * 8;
    if (value < (1ull << (bits - 1)) || value >= (1ull << bits))
        return false;
    long long narrowed = (long long)value - (long long)(1ull << bits);
    if (constantLeft)
        number("%lld", narrowed);
    else
        wrapped(node, left, needsParentheses(node, left));
    text(binaryText(op));
    if (constantLeft)
        wrapped(node, right, needsParentheses(node, right, true));
    else
        number("%lld", narrowed);
    return true;
}

void Printer::print(const ExprNode *node)
{
    if (!node)
        return;
    bool narrow = m_narrow;
    m_narrow = false;
    int op = node->op;
    if ((op == OpAdd || op == OpSub) && (integerMinusPointer(node) || pointerSum(node)))
        return;
    if (narrowConstant(node))
        return;
    if (signedOperands(node))
        return;
    if (narrow && narrowDivision(node))
        return;
    if (op == OpSub && signExtension(node))
        return;
    if (op == OpAssign && node->left && readsLow32(node->left) && node->right &&
        node->right != node) {
        wrapped(node, node->left, needsParentheses(node, node->left));
        text(" = ");
        bool parenthesise = needsParentheses(node, node->right, true);
        if (parenthesise)
            text("(");
        printNarrow(node->right);
        if (parenthesise)
            text(")");
        return;
    }
    if (const char *t = binaryText(op)) {
        binary(node, t);
        return;
    }
    if (isUnknownOp(op)) {
        if (node->left && node->right)
            binary(node, " ?_? ");
        else
            prefix(node, " ?_? ");
        return;
    }
    if (op == OpAddrOf) {
        prefix(node, node->left && node->left->op == OpString ? "" : " &");
        return;
    }
    if (op == OpDeref && (readsThroughInteger(node) || readsOtherWidth(node))) {
        // C reads memory only through a pointer: the integer address is
        // cast to a pointer to a value of the width read.
        text(" *((");
        text(pointerToWidth(node->size));
        text(")");
        if (isConstNode(node->left)) {
            number("0x%08llX", (unsigned long long)constValue(node->left));
        } else if (const ExprNode *element = byteElement(node->left)) {
            text("(");
            wrapped(element, element->left, !isLeaf(element->left));
            text(" + ");
            wrapped(element, element->right, !isLeaf(element->right) && !isConstNode(element->right));
            text(")");
        } else {
            wrapped(node, node->left, true);
        }
        text(")");
        return;
    }
    if (const char *t = prefixText(op)) {
        prefix(node, t);
        return;
    }
    switch (op) {
    case OpGoto:
        if (!node->right) {
            prefix(node, "goto ");
            break;
        }
        text("goto ");
        child(node, node->left);
        text("[");
        for (const ExprNode *t = node->right; t; t = t->right) {
            if (t != node->right)
                text(", ");
            child(node, t);
            if (t->right == t)
                break;
        }
        text("]");
        break;
    case OpPostInc:
    case OpPostDec:
        child(node, node->left);
        text(op == OpPostInc ? "++" : "--");
        break;
    case OpArrow:
    case OpMember:
        child(node, node->left);
        text(op == OpArrow ? "->" : ".");
        if (node->right)
            child(node, node->right);
        else if (node->member)
            text(node->member->name.c_str());
        else
            text("?");
        break;
    case OpIfGoto:
        text("if (");
        child(node, node->left);
        child(node, node->right);
        text(") goto ");
        child(node, node->target);
        break;
    case OpCall:
        call(node);
        break;
    case OpReturn:
        text("return");
        if (node->left) {
            text(" ");
            if (node->left != node && readsLow32(node->left))
                printNarrow(node->left);
            else
                child(node, node->left);
        }
        break;
    case OpSelect:
        child(node, node->left);
        text(" ? ");
        if (node->right && node->right->left)
            child(node->right, node->right->left);
        text(" : ");
        if (node->right && node->right->right)
            child(node->right, node->right->right);
        break;
    case OpList:
        if (node->left)
            child(node, node->left);
        else
            text("asm(\"?_?\");");
        text(", ");
        child(node, node->right);
        break;
    case OpEnterFrame:
        // A frame allocation the frame analysis left: the stack pointer
        // moved by the frame's (negative) size.
        if (node->left && node->right) {
            binary(node, " + ");
            break;
        }
        text("{");
        break;
    case OpLeaveFrame:
        text("}");
        break;
    case OpPush:
    case OpPop:
        text(op == OpPush ? "_push(" : "_pop(");
        child(node, node->left);
        text(")");
        break;
    case OpConst:
        // A negative value prints as one: its 64-bit pattern in hexadecimal
        // would be an unsigned long long constant in C, which turns the
        // arithmetic around it unsigned.
        if ((uint64_t)node->value <= 9 || node->value < 0)
            number("%lld", (long long)node->value);
        else
            number("0x%llx", (unsigned long long)node->value);
        break;
    case OpLabel:
        number("L%d", (int)node->value);
        break;
    case OpTemp:
        number("_t%d", (int)(int32_t)node->value);
        break;
    case OpLoc:
    case OpParamLoc:
        location(node);
        break;
    case OpString:
        string(node);
        break;
    case OpSymbol:
        symbol(node);
        break;
    case OpIndex: {
        // A subscript binds as tightly as -> and ., so anything looser than
        // those is wrapped; otherwise "(p + 4)[i]" would read "p + 4[i]".
        const ExprNode *array = node->left;
        bool wrap = array && array->op != OpArrow && array->op != OpMember &&
                    array->op != OpSymbol && array->op != OpIndex &&
                    (needsParentheses(node, array) || rankOf(array->op) > PostfixRank);
        wrapped(node, array, wrap);
        text("[");
        child(node, node->right);
        text("]");
        break;
    }
    case OpFloat:
        number("%g", node->real);
        break;
    case OpFSave:
    case OpFRestore:
        text(op == OpFSave ? "#fsave(" : "#frestore(");
        child(node, node->left);
        text(")");
        break;
    case OpCast:
        if (node->type) {
            String declaration;
            Type::print(node->type, declaration, false, false);
            text("(");
            text(declaration.c_str());
            text(")");
        }
        text("(");
        if (node->left != node && readsLow32(node))
            printNarrow(node->left);
        else
            child(node, node->left);
        text(")");
        break;
    default:
        break;
    }
}

} // namespace

bool widthFitsType(int width, const Type *type)
{
    type = Type::skipTypedefs(const_cast<Type *>(type));
    if (width <= 0 || !type || type->size == 0 || type->kind == TypeVoid ||
        type->kind == TypeFunction)
        return true;
    // The x87's ten-byte values sit in a long double of 12 or 16 bytes.
    if (type->kind == TypeFloat && width >= 10 && type->size >= 10)
        return true;
    return (int)type->size == width;
}

bool derefReadsWhole(const ExprNode *deref, const ExprNode *operand)
{
    // An element or member of a typed pointer is judged by its type; a
    // variable is not: its type comes from the widths of its own accesses,
    // and the width of a read-modify-write of a frame slot is not always the
    // slot's.
    if (!operand || (operand->op != OpIndex && operand->op != OpArrow && operand->op != OpMember))
        return true;
    return widthFitsType(deref->size, typeOfOperand(operand));
}

void printExpr(const ExprNode *node, TStream &out)
{
    Printer printer(out);
    printer.print(node);
}

void printReturnedExpr(const ExprNode *node, TStream &out)
{
    Printer printer(out);
    if (node && readsLow32(node))
        printer.printNarrow(node);
    else
        printer.print(node);
}

bool needsParentheses(const ExprNode *parent, const ExprNode *child, bool onTheRight)
{
    if (!parent || !child)
        return false;
    if (parent->op == OpDefine)
        return true;
    int outer = rankOf(parent->op), inner = rankOf(child->op);
    if (outer != inner || !onTheRight || !binaryText(child->op))
        return outer < inner;
    // C groups equal ranks from the left: a right operand of the same rank
    // keeps its parentheses unless regrouping cannot change the value, as
    // in a + (b + c). a - (b + c), a * (b / c) and a < (b < c) need them.
    return !(child->op == parent->op && isAssociative(parent->op));
}

namespace {

template <class Set> void printBits(const Set *set, const char *caption, TStream &out)
{
    if (!set)
        return;
    out.append(caption);
    const char *separator = "";
    char buffer[64];
    for (int bit = 0; bit < set->size; bit++) {
        if (!set->test(bit))
            continue;
        std::snprintf(buffer, sizeof buffer, "%s%d", separator, bit);
        out.append(buffer);
        separator = ", ";
    }
    out.append("; ");
}

} // namespace

void printBitSet(const BitSet *set, const char *caption, TStream &out) { printBits(set, caption, out); }

void printBitSet(const SparseBitSet *set, const char *caption, TStream &out)
{
    printBits(set, caption, out);
}

void Statement::print(TStream &out) const
{
    printExpr(root, out);
    if (!showLiveSets)
        return;
    out.append("   /* ");
    printBitSet(uses, "uses: ", out);
    printBitSet(defs, "defs: ", out);
    printBitSet(liveOut, "liveout: ", out);
    out.append("*/");
}

const char *registerPrefix(const Proc *proc, int reg)
{
    Processor *cpu = proc && proc->file ? proc->file->processor() : nullptr;
    if (!cpu || !(proc->flags & ProcFramePointerFree) || std::strncmp(proc->file->cpuName(), "x86", 3) != 0)
        return "__";
    int fp = cpu->fpRegister();
    return cpu->registersOverlap(reg, fp) || reg == lowHalfRegister(cpu, fp) ? "_" : "__";
}

const char *cIdentifier(const char *name, const Address &address, BinaryFile *file, String &out)
{
    out = "";
    if (!out.appendIdentifier(name))
        return out.c_str();
    SymbolList same;
    if (file && file->symbols.findSymbols(out.c_str(), same)) {
        String suffix;
        formatAddress(address, suffix);
        out << "_" << suffix.c_str() + 2;
    }
    return out.c_str();
}
