#include "engine/CPrinter.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/database/Section.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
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
    {OpArrow, 2}, {OpMember, 2},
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
static_assert(RankRows == 52, "the precedence table has 52 rows");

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

bool isUnsignedType(const Type *type)
{
    type = Type::skipTypedefs(const_cast<Type *>(type));
    return type && type->kind == TypeInteger &&
           (type->signedness == 8 || std::strncmp(type->name.c_str(), "unsigned", 8) == 0);
}

// C shifts right as the left operand's type says: a logical shift of a
// value not known unsigned, and an arithmetic one of an unsigned value,
// need the cast that gives the machine's shift.
const char *shiftCast(const ExprNode *node)
{
    if (!node || !node->left || (node->op != OpShr && node->op != OpAsr))
        return nullptr;
    int size = node->size ? node->size : node->left->size;
    bool isUnsigned = isUnsignedType(node->left->type);
    if (node->op == OpShr && !isUnsigned)
        return size == 1 ? "unsigned char" : size == 2 ? "unsigned short"
             : size == 8 ? "unsigned long long" : "unsigned int";
    if (node->op == OpAsr && isUnsigned)
        return size == 1 ? "signed char" : size == 2 ? "short" : size == 8 ? "long long" : "int";
    return nullptr;
}

// The relations that reach the printer compare as signed values (an
// unsigned comparison carries its casts): an operand typed unsigned would
// turn the comparison unsigned in C, so it is read as signed.
const char *signedRelationCast(const ExprNode *node, const ExprNode *operand)
{
    if (!node || !operand || node->op < OpGt || node->op > OpLe || operand->op == OpCast ||
        !isUnsignedType(operand->type))
        return nullptr;
    int size = operand->size;
    return size == 1 ? "signed char" : size == 2 ? "short" : size == 8 ? "long long" : "int";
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

class Printer {
public:
    explicit Printer(TStream &out) : m_out(out) {}

    void print(const ExprNode *node);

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
        if (const char *cast = shiftCast(node)) {
            // The shift's own signedness, whatever the operand's type says.
            castOperand(node, node->left, cast);
        } else if (const char *cast = signedRelationCast(node, node->left)) {
            castOperand(node, node->left, cast);
        } else {
            wrapped(node, node->left, needsParentheses(node, node->left));
        }
        text(op);
        if (const char *cast = signedRelationCast(node, node->right)) {
            castOperand(node, node->right, cast);
            return;
        }
        wrapped(node, node->right, needsParentheses(node, node->right, true));
    }

    void castOperand(const ExprNode *node, const ExprNode *operand, const char *cast)
    {
        text("((");
        text(cast);
        text(")(");
        child(node, operand);
        text("))");
    }

    void prefix(const ExprNode *node, const char *op);
    void call(const ExprNode *node);
    void location(const ExprNode *node);
    void string(const ExprNode *node);
    void symbol(const ExprNode *node);
    void number(const char *format, ...);

    TStream &m_out;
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

void Printer::call(const ExprNode *node)
{
    child(node, node->left);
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
    Processor *cpu = currentProc && currentProc->file ? currentProc->file->processor() : nullptr;
    if (where->kind == LocRegister && cpu) {
        // Memory addressed by a register keeps its memory brackets, as every
        // other location in memory does: "_m[ __eax ]", not "__eax".
        bool memory = where->flags & LocInMemory;
        RegisterDesc *desc = cpu->registerAt(where->reg);
        String name(memory ? "_m[ __" : "__");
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
        static_cast<const Proc *>(sym)->writeLink(m_out);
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
    size_t length = std::strcspn(name, "(");
    String shown;
    for (size_t i = 0; i < length; i++) {
        // Inside a link an at sign becomes '$' as in procedure links;
        // elsewhere it is doubled.
        if (name[i] == '@')
            shown << (sym->kind == SymFunction ? "$" : "@@");
        else
            shown.appendChar(name[i]);
    }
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

void Printer::print(const ExprNode *node)
{
    if (!node)
        return;
    int op = node->op;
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
        child(node, node->left);
        text(")");
        break;
    default:
        break;
    }
}

} // namespace

void printExpr(const ExprNode *node, TStream &out)
{
    Printer printer(out);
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

void printBitSet(const BitSet *set, const char *caption, TStream &out)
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
