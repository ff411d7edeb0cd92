#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/database/Function.h"
#include "core/database/Section.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/Statement.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"
#include "tests/support/TypeKit.h"

namespace {

class CPrinterTest : public ::testing::Test {
protected:
    ExprNode *eax() { return k.reg(X86RegEax); }
    ExprNode *ecx() { return k.reg(X86RegEcx); }
    ExprNode *edx() { return k.reg(X86RegEdx); }
    ExprNode *leaf(int op, int64_t value)
    {
        ExprNode *node = k.n(op);
        node->value = value;
        return node;
    }
    Location *memoryAt(int reg)
    {
        Location *l = k.loc(LocRegister, 0, reg);
        l->flags = LocInMemory;
        return l;
    }
    Address address(uint64_t v)
    {
        Address a;
        a.setValue(v);
        return a;
    }

    // A type the test owns.
    Type *ownedType(int kind, const char *name, int size, Type *target)
    {
        types.emplace_back(newTestType(kind, name, size, target));
        return types.back().get();
    }
    // int, char and pointers to them.
    void makeTypes()
    {
        integer = ownedType(TypeInteger, "int", 4, nullptr);
        byte = ownedType(TypeInteger, "char", 1, nullptr);
        intPointer = ownedType(TypePointer, "int *", 4, integer);
        charPointer = ownedType(TypePointer, "char *", 4, byte);
    }
    // A label of the file at the address, of the type, as a symbol node.
    ExprNode *variable(uint64_t at, const char *name, Type *t)
    {
        Label *label = world.file.symbols.newLabel(address(at), name);
        label->type = t;
        return k.sym(label);
    }

    X86World world;
    ExprKit k;
    std::vector<std::unique_ptr<Type>> types;
    Type *integer = nullptr, *byte = nullptr, *intPointer = nullptr, *charPointer = nullptr;
};

TEST_F(CPrinterTest, OperatorsAndParentheses)
{
    ExprNode *self = k.n(OpAdd, nullptr, k.c(1));
    self->left = self;
    TypeMember member;
    member.name = "y";
    ExprNode *arrow = k.n(OpArrow, eax());
    arrow->member = &member;
    ExprNode *target = k.at(k.loc(LocAddress));
    target->location->address.setValue(0x401020);
    ExprNode *branch = k.n(OpIfGoto, nullptr, k.n(OpLt, k.reg(X86RegEflags), k.c(0)));
    branch->target = target;
    ExprNode *real = k.n(OpFloat);
    real->real = 1.5;

    struct Case {
        ExprNode *tree;
        const char *text;
    } cases[] = {
        {k.n(OpAdd, k.n(OpMul, eax(), ecx()), edx()), "__eax * __ecx + __edx"},
        {k.n(OpMul, k.n(OpAdd, eax(), ecx()), edx()), "(__eax + __ecx) * __edx"},
        {k.n(OpShl, k.n(OpAdd, eax(), ecx()), k.c(2)), "__eax + __ecx << 2"},
        {k.n(OpAdd, k.n(OpShl, eax(), k.c(2)), ecx()), "(__eax << 2) + __ecx"},
        // C groups equal ranks from the left, so a right operand of the
        // same rank keeps its parentheses: "__eax - __ecx - __edx" would
        // compute (a - b) - c, and "__eax - __ecx << 2" (a - b) << 2.
        {k.n(OpSub, eax(), k.n(OpSub, ecx(), edx())), "__eax - (__ecx - __edx)"},
        {k.n(OpSub, eax(), k.n(OpAdd, ecx(), edx())), "__eax - (__ecx + __edx)"},
        {k.n(OpSub, k.n(OpSub, eax(), ecx()), edx()), "__eax - __ecx - __edx"},
        {k.n(OpMod, k.n(OpMul, eax(), k.c(7)), k.c(10)), "__eax * 7 % 0xa"},
        {k.n(OpMul, eax(), k.n(OpDiv, ecx(), edx())), "__eax * (__ecx / __edx)"},
        {k.n(OpDiv, eax(), k.n(OpMul, ecx(), edx())), "__eax / (__ecx * __edx)"},
        {k.n(OpMod, eax(), k.n(OpMod, ecx(), edx())), "__eax % (__ecx % __edx)"},
        {k.n(OpShl, eax(), k.n(OpAsr, ecx(), edx())), "__eax << (__ecx >> __edx)"},
        // A logical shift of a value not typed unsigned shifts it as unsigned.
        {k.n(OpShr, ecx(), edx()), "(unsigned int)__ecx >> __edx"},
        {k.n(OpLt, eax(), k.n(OpGe, ecx(), edx())), "__eax < (__ecx >= __edx)"},
        {k.n(OpEq, eax(), k.n(OpNe, ecx(), edx())), "__eax == (__ecx != __edx)"},
        {k.n(OpAdd, eax(), k.n(OpSub, ecx(), edx())), "__eax + (__ecx - __edx)"},
        {k.n(OpAdd, eax(), k.n(OpAdd, ecx(), edx())), "__eax + __ecx + __edx"},
        {k.n(OpOr, eax(), k.n(OpOr, ecx(), edx())), "__eax | __ecx | __edx"},
        {k.n(OpDefine, eax(), ecx()), "(__eax) := (__ecx)"},
        {k.n(OpAssign, eax(), k.c(0)), "__eax = 0"},
        {k.n(OpCompare, eax(), k.n(OpShl, ecx(), k.c(2))), "__eax - (__ecx << 2)"},
        {k.n(OpLt, k.n(OpCompare, eax(), ecx()), k.c(0)), "__eax - __ecx < 0"},
        {k.n(OpMul, k.n(OpCompare, eax(), ecx()), edx()), "(__eax - __ecx) * __edx"},
        {k.n(OpLogicalOr, k.n(OpOr, eax(), ecx()), k.n(OpXor, edx(), k.c(1))),
         "__eax | __ecx || __edx ^ 1"},
        // C reads through a pointer, never through an integer.
        {k.n(OpDeref, k.c(0x401000)), " *((intOrPtr*)0x00401000)"},
        {k.n(OpDeref, k.n(OpAdd, eax(), k.c(4))), " *((intOrPtr*)(__eax + 4))"},
        {k.n(OpLogicalNot, k.n(OpPreInc, eax())), " ! ++__eax"},
        {k.n(OpComplement, leaf(OpTemp, 5)), " ~_t5"},
        {k.n(OpPostDec, eax()), "__eax--"},
        {k.c(9), "9"},
        {k.c(10), "0xa"},
        // A negative constant is negative: its 64-bit pattern in hex would be
        // an unsigned long long in C and turn the arithmetic unsigned.
        {k.c(-1), "-1"},
        {leaf(OpLabel, 3), "L3"},
        {self, "!CYCLE! + 1"},
        {k.n(OpCall, eax(), k.n(OpList, ecx(), k.n(OpList, edx(), k.c(1)))),
         "((int (*)())__eax)(__ecx, __edx, 1)"},
        {k.n(OpCall, eax(), ecx()), "((int (*)())__eax)(__ecx)"},
        {k.n(OpCall, eax()), "((int (*)())__eax)()"},
        // A call whose 64-bit value is taken keeps it through the cast.
        {[&] {
             ExprNode *call = k.n(OpCall, eax(), ecx());
             call->size = 8;
             return call;
         }(),
         "((long long (*)())__eax)(__ecx)"},
        // A call through a pointer read calls the word the pointer gives,
        // which C calls only once it is a pointer to a function.
        {k.n(OpCall, k.n(OpDeref, eax()), ecx()), "((int (*)()) *__eax)(__ecx)"},
        {k.n(OpList, nullptr, eax()), "asm(\"?_?\");, __eax"},
        {k.n(OpList, eax(), ecx()), "__eax, __ecx"},
        {branch, "if (__eflags < 0) goto 0x00401020"},
        {k.n(OpGoto, k.c(0x401000)), "goto 0x00401000"},
        {k.n(OpGoto, eax(), k.c(0x10)), "goto __eax[0x10]"},
        {k.n(OpReturn, eax(), k.c(8)), "return __eax"},
        {k.n(OpReturn, nullptr, k.c(8)), "return"},
        {k.n(OpSelect, eax(), k.n(OpSelect, ecx(), edx())), "__eax ? __ecx : __edx"},
        {k.n(OpPush, k.reg(X86RegEbp)), "_push(__ebp)"},
        {k.n(OpPop, k.reg(X86RegEbp)), "_pop(__ebp)"},
        {k.n(OpEnterFrame, eax()), "{"},
        {k.n(OpLeaveFrame), "}"},
        {arrow, "__eax->y"},
        {k.n(OpMember, eax()), "__eax.?"},
        {k.n(OpMember, eax(), ecx()), "__eax.__ecx"},
        {k.n(OpIndex, eax(), k.c(1)), "__eax[1]"},
        {k.n(OpIndex, k.n(OpAdd, eax(), k.c(4)), ecx()), "(__eax + 4)[__ecx]"},
        {real, "1.5"},
        {k.n(OpFSave, eax()), "#fsave(__eax)"},
        {k.n(OpFRestore, eax()), "#frestore(__eax)"},
        {k.n(OpCast, eax()), "(__eax)"},
        {k.n(OpNop, eax(), ecx()), "__eax ?_? __ecx"},
        {k.n(OpShift16, eax()), " ?_? __eax"},
        {k.n(OpAsm), " ?_? "},
        {k.at(k.loc(LocRegister, 0, X86RegEsp), OpParamLoc), "__esp"},
        {k.at(k.loc(LocRegOffset, -8, X86RegEbp)), "r6+-8"},
        {k.at(memoryAt(X86RegEbx)), "_m[ __ebx ]"},
        {k.n(OpLoc), "?loc?"},
        {k.n(OpString), "?str?"},
        {k.n(OpSymbol), "?sym?"},
        {nullptr, ""},
    };
    for (const Case &t : cases)
        EXPECT_EQ(cText(t.tree), t.text);

    currentProc = nullptr;
    EXPECT_EQ(cText(k.n(OpAssign, eax(), k.c(1))), "r0 = 1") << "no processor to name it";
}

TEST_F(CPrinterTest, CastsPrintTheirType)
{
    Type type;
    type.kind = TypeInteger;
    type.name = "int";
    type.size = 4;
    ExprNode *cast = k.n(OpCast, eax());
    cast->type = &type;
    EXPECT_EQ(cText(cast), "(int)(__eax)");
}

TEST_F(CPrinterTest, SymbolsAndLinks)
{
    SymbolTable &symbols = world.file.symbols;
    Function *function = new Function;
    function->location.initAt(LocAddress, address(0x8048000));
    function->name = symbols.addName("printf(const char *, ...)", function);
    symbols.addFunction(function);
    Label *nameless = symbols.newLabel(address(0x8049000), nullptr);
    Label *named = symbols.newLabel(address(0x804A000), "a@b(x)");

    // The table deletes what it lists, procedures included.
    Proc *main = new Proc(address(0x8048100));
    main->name = symbols.addName("main@1", main);
    Proc *anonymous = new Proc(address(0x8048200));
    Function *prototype = new Function;
    prototype->name = symbols.addName("start", prototype);
    Proc *prototyped = new Proc(address(0x8048300));
    prototyped->prototype = prototype;
    // A 32-bit Windows import stub: its symbol has the underscore, its
    // prototype the C name; a prototype of another name changes nothing.
    Proc *stub = new Proc(address(0x8048400)), *renamed = new Proc(address(0x8048500));
    stub->name = symbols.addName("_strlen", stub);
    renamed->name = symbols.addName("_start2", renamed);
    Function *strlenPrototype = new Function;
    strlenPrototype->name = symbols.addName("strlen", strlenPrototype);
    stub->prototype = strlenPrototype;
    renamed->prototype = prototype;
    for (Proc *proc : {main, anonymous, prototyped, stub, renamed})
        symbols.procedures.insert(proc);

    EXPECT_EQ(cText(k.sym(function)), "@kiv 0x08048000@printf@");
    EXPECT_EQ(cText(k.sym(nameless)), "M08049000");
    EXPECT_EQ(cText(k.sym(named)), "a_b");
    EXPECT_EQ(cText(k.sym(main)), "@kiv main$1@main_1@");
    EXPECT_EQ(cText(k.sym(anonymous)), "@kiv 0x08048200@L08048200@");
    EXPECT_EQ(cText(k.sym(prototyped)), "@kiv 0x08048300@start@");
    EXPECT_EQ(cText(k.sym(stub)), "@kiv _strlen@strlen@");
    EXPECT_EQ(cText(k.sym(renamed)), "@kiv _start2@_start2@");
    EXPECT_EQ(cText(k.n(OpCall, k.sym(function), k.c(1))), "@kiv 0x08048000@printf@(1)");
}

// Symbol names that are no C identifiers print as identifiers, and one that
// would take the name of another symbol of the file is told apart by its
// address; the link of a procedure still leads to its symbol.
TEST_F(CPrinterTest, SymbolNamesPrintAsIdentifiers)
{
    SymbolTable &symbols = world.file.symbols;
    symbols.newLabel(address(0x804A100), "x_1");
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {
        {"completed.0", "completed_0"},
        {".refptr.counter", "_refptr_counter"},
        {"?twice@@YAHH@Z", "_twice__YAHH_Z"},
        {"$LC0", "_LC0"},
        {"7zip", "_7zip"},
        {"x.1", "x_1_0804A000"},
        {"plain_name2", "plain_name2"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(cText(k.sym(symbols.newLabel(address(0x804A000), t.name))), t.text) << t.name;

    Proc *cold = new Proc(address(0x8048100));
    cold->name = symbols.addName("deregister_tm_clones.cold", cold);
    symbols.procedures.insert(cold);
    EXPECT_EQ(cText(k.sym(cold)), "@kiv deregister_tm_clones.cold@deregister_tm_clones_cold@");
    String listed;
    cold->writeLink(listed);
    EXPECT_STREQ(listed.c_str(), "@kiv deregister_tm_clones.cold@deregister_tm_clones.cold@");
}

// C calls a value only through a pointer to a function: a callee variable
// of any other type is cast to one, and a pointer read keeps its form.
TEST_F(CPrinterTest, CallsThroughValuesCastTheCallee)
{
    Type integer, function, pointer, named;
    integer.kind = TypeInteger;
    integer.name = "intOrPtr";
    integer.size = 4;
    function.kind = TypeFunction;
    pointer.kind = TypePointer;
    pointer.target = &function;
    named.kind = TypeTypedef;
    named.name = "unary";
    named.target = &pointer;
    // The table deletes the symbols it names.
    Variable *held = new Variable, *typed = new Variable;
    held->name = world.file.symbols.addName("_t5", held);
    held->type = &integer;
    typed->name = world.file.symbols.addName("f", typed);
    typed->type = &named;
    Proc *callee = new Proc(address(0x8048100));
    world.file.symbols.procedures.insert(callee);
    struct Case {
        ExprNode *call;
        const char *text;
    } cases[] = {
        {k.n(OpCall, k.sym(held), ecx()), "((int (*)())_t5)(__ecx)"},
        {k.n(OpCall, k.sym(typed), ecx()), "f(__ecx)"},
        {k.n(OpCall, k.sym(callee), ecx()), "@kiv 0x08048100@L08048100@(__ecx)"},
        {k.n(OpCall, k.at(memoryAt(X86RegEax)), ecx()), "_m[ __eax ](__ecx)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cText(c.call), c.text);
}

// The IR adds bytes; C scales an integer added to a typed pointer by the
// element size. The printed sum must name the machine's address: whole
// elements as a count, anything else over a char pointer.
TEST_F(CPrinterTest, PointerSumsNameTheMachineAddress)
{
    makeTypes();
    ExprNode *p = variable(0x9000, "p", intPointer);
    ExprNode *q = variable(0x9004, "q", intPointer);
    ExprNode *s = variable(0x9008, "s", charPointer);
    ExprNode *v = variable(0x900C, "v", integer);
    ExprNode *i = variable(0x9010, "i", integer);
    ExprNode *cast = k.n(OpCast, eax());
    cast->type = intPointer;
    auto sized = [](ExprNode *node, int size) {
        node->size = (int16_t)size;
        return node;
    };

    struct Case {
        ExprNode *tree;
        const char *text;
    } cases[] = {
        {k.n(OpAdd, p, k.c(4)), "p + 1"},
        {k.n(OpAdd, p, k.c(6)), "(char*)p + 6"},
        {k.n(OpSub, p, k.c(8)), "p - 2"},
        {k.n(OpAdd, p, k.n(OpMul, i, k.c(4))), "p + i"},
        {k.n(OpAdd, p, k.n(OpShl, i, k.c(2))), "p + i"},
        {k.n(OpAdd, p, k.n(OpMul, i, k.c(8))), "(char*)p + i * 8"},
        {k.n(OpAdd, p, i), "(char*)p + i"},
        {k.n(OpAdd, i, p), "i + (char*)p"},
        {k.n(OpSub, p, q), "(char*)p - (char*)q"},
        {k.n(OpAdd, k.n(OpAdd, p, k.c(4)), k.c(8)), "p + 1 + 2"},
        {k.n(OpAdd, k.n(OpAdd, p, k.c(6)), k.c(8)), "(char*)p + 6 + 8"},
        {k.n(OpDeref, k.n(OpAdd, p, k.c(6))), " *((char*)p + 6)"},
        // A read of a known width through a sum whose C element is another
        // size reads through a pointer of that width.
        {sized(k.n(OpDeref, k.n(OpAdd, p, k.c(6))), 4), " *((intOrPtr*)((char*)p + 6))"},
        {sized(k.n(OpDeref, k.n(OpAdd, p, k.n(OpMul, i, k.c(4)))), 2), " *((short*)(p + i))"},
        {sized(k.n(OpDeref, k.n(OpAdd, p, k.n(OpMul, i, k.c(4)))), 4), " *(p + i)"},
        {k.n(OpAdd, cast, k.c(4)), "((int*)(__eax)) + 1"},
        {k.n(OpAdd, k.n(OpAddrOf, v), k.c(2)), "(char*)( &v) + 2"},
        {k.n(OpAdd, s, k.c(6)), "s + 6"},
        {k.n(OpAdd, v, k.c(6)), "v + 6"},
        // An integer minus a pointer (a reverse subtract) and the sums
        // that start from one are integer arithmetic on the addresses.
        {k.n(OpSub, k.c(1), s), "1 - (int)s"},
        {k.n(OpAdd, k.n(OpSub, k.c(1), s), p), "1 - (int)s + (int)p"},
        {k.n(OpSub, k.n(OpSub, i, p), q), "i - (int)p - (int)q"},
        {k.n(OpSub, k.n(OpSub, s, i), s), "s - i - s"},
        {k.n(OpSub, i, k.c(4)), "i - 4"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(cText(t.tree), t.text);
}

// An access through a typed pointer or to an element prints at the width
// the machine reads: where the pointee has another size, through a cast.
// *&x collapses to x only where the read is as wide as x.
TEST_F(CPrinterTest, AccessesThroughTypedPointersKeepTheirWidth)
{
    makeTypes();
    ExprNode *p = variable(0x9000, "p", intPointer);
    ExprNode *s = variable(0x9008, "s", charPointer);
    auto deref = [&](ExprNode *address, int size) {
        ExprNode *node = k.n(OpDeref, address);
        node->size = (int16_t)size;
        return node;
    };
    auto element = [&](ExprNode *base, int index, Type *t) {
        ExprNode *node = k.n(OpIndex, base, k.c(index));
        node->type = t;
        node->size = (int16_t)t->size;
        return node;
    };

    struct Case {
        ExprNode *tree;
        const char *text;
    } cases[] = {
        {deref(s, 1), " *s"},
        {deref(s, 4), " *((intOrPtr*)(s))"},
        {deref(p, 4), " *p"},
        {deref(p, 1), " *((char*)(p))"},
        {deref(k.n(OpAddrOf, element(s, 8, byte)), 4), " *((intOrPtr*)(s + 8))"},
        {deref(k.n(OpAddrOf, element(p, 2, integer)), 2), " *((short*)( &(p[2])))"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(cText(t.tree), t.text);

    ExprNode *word = deref(k.n(OpAddrOf, element(s, 8, byte)), 4);
    EXPECT_EQ(simplifyDerefAddr(word), word);
    ExprNode *bytewise = element(s, 8, byte);
    EXPECT_EQ(simplifyDerefAddr(deref(k.n(OpAddrOf, bytewise), 1)), bytewise);
}

// C takes a shift's and a relation's signedness from the operand types,
// the IR from the operation: where the two differ the operand is cast.
TEST_F(CPrinterTest, ShiftsAndRelationsKeepTheirSignedness)
{
    Type integer, natural;
    integer.kind = natural.kind = TypeInteger;
    integer.size = natural.size = 4;
    integer.name = "signed int";
    natural.name = "unsigned int";
    SymbolTable &symbols = world.file.symbols;
    Label *signedLabel = symbols.newLabel(address(0x9000), "v");
    Label *unsignedLabel = symbols.newLabel(address(0x9004), "u");
    signedLabel->type = &integer;
    unsignedLabel->type = &natural;
    ExprNode *v = k.sym(signedLabel), *u = k.sym(unsignedLabel);
    ExprNode *stated = k.n(OpCast, v);
    stated->type = &natural;

    struct Case {
        ExprNode *tree;
        const char *text;
    } cases[] = {
        {k.n(OpShr, v, k.c(3)), "(unsigned int)v >> 3"},
        {k.n(OpShr, u, k.c(3)), "u >> 3"},
        {k.n(OpShr, k.n(OpAsr, v, k.c(31)), k.c(28)), "(unsigned int)(v >> 0x1f) >> 0x1c"},
        {k.n(OpAsr, u, k.c(1)), "(int)u >> 1"},
        {k.n(OpAsr, v, k.c(1)), "v >> 1"},
        {k.n(OpAsr, k.n(OpShr, v, k.c(1)), k.c(1)), "(int)((unsigned int)v >> 1) >> 1"},
        {k.n(OpGt, u, k.c(0)), "(int)u > 0"},
        {k.n(OpLt, v, u), "v < (int)u"},
        {k.n(OpGt, v, k.c(0)), "v > 0"},
        {k.n(OpLt, stated, u), "((unsigned int)(v)) < u"},
        {k.n(OpEq, u, k.c(0)), "u == 0"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(cText(t.tree), t.text);
}

// A 64-bit division of two 32-bit values extended alike, kept only in its
// low 32 bits, prints as the 32-bit division with the extension's
// signedness; elsewhere a sign extension prints as a cast to long long.
TEST_F(CPrinterTest, WidenedDivisionPrintsAtThirtyTwoBits)
{
    Type integer, natural, wide;
    integer.kind = natural.kind = wide.kind = TypeInteger;
    integer.size = natural.size = 4;
    wide.size = 8;
    integer.name = "signed int";
    natural.name = "unsigned int";
    wide.name = "long long";
    SymbolTable &symbols = world.file.symbols;
    Label *labels[] = {symbols.newLabel(address(0x9000), "v"), symbols.newLabel(address(0x9004), "u"),
                       symbols.newLabel(address(0x9008), "w")};
    labels[0]->type = &integer;
    labels[1]->type = &natural;
    labels[2]->type = &wide;
    auto v = [&] { return k.sym(labels[0]); };
    auto u = [&] { return k.sym(labels[1]); };
    auto w = [&] { return k.sym(labels[2]); };
    auto constant = [&](int64_t value, int size) {
        ExprNode *node = k.c(value);
        node->size = (int16_t)size;
        return node;
    };
    auto zext = [&](ExprNode *x, int size = 8) { return k.n(OpAnd, x, constant(0xffffffff, size)); };
    auto sext = [&](ExprNode *x, int size = 8) {
        ExprNode *flip = k.n(OpXor, zext(x, size), constant(0x80000000, size));
        return k.n(OpSub, flip, constant(0x80000000, size));
    };
    auto to = [&](ExprNode *target, ExprNode *value) { return k.n(OpAssign, target, value); };

    struct Case {
        ExprNode *tree;
        const char *text;
    } cases[] = {
        {to(v(), k.n(OpDiv, sext(v()), sext(u()))), "v = v / (int)u"},
        {to(u(), k.n(OpMod, zext(v()), zext(u()))), "u = (unsigned int)v % u"},
        {to(v(), k.n(OpDiv, sext(k.n(OpAdd, v(), k.c(1))), constant(7, 8))), "v = (int)(v + 1) / 7"},
        {to(v(), k.n(OpDiv, k.c(100), zext(w()))), "v = 0x64 / (unsigned int)w"},
        // A 64-bit target keeps the 64-bit division; the sign extensions
        // print as casts.
        {to(w(), k.n(OpDiv, sext(v()), sext(u()))), "w = ((long long)v) / ((long long)(int)u)"},
        // Only the low 32 bits of a cast's operand count.
        {to(w(), k.n(OpCast, k.n(OpDiv, sext(v()), sext(u())))), "w = ((signed int)(v / (int)u))"},
        // Extensions of different signedness have no 32-bit division.
        {to(v(), k.n(OpDiv, sext(v()), zext(u()))), "v = ((long long)v) / (u & 0xffffffff)"},
        // 32-bit masks compute in 32 bits: the unsigned constants make it
        // an unsigned division already.
        {to(v(), k.n(OpDiv, sext(v(), 4), sext(u(), 4))),
         "v = ((v & 0xffffffff ^ 0x80000000) - 0x80000000) / ((u & 0xffffffff ^ 0x80000000) - 0x80000000)"},
    };
    cases[5].tree->right->type = &integer;
    for (const Case &t : cases)
        EXPECT_EQ(cText(t.tree), t.text);

    ExprNode *quotient = k.n(OpDiv, sext(u()), sext(v()));
    quotient->type = &integer;
    String returned;
    printReturnedExpr(quotient, returned);
    EXPECT_STREQ(returned.c_str(), "(int)u / v");
    quotient->type = &wide;
    returned = "";
    printReturnedExpr(quotient, returned);
    EXPECT_STREQ(returned.c_str(), "((long long)(int)u) / ((long long)v)");
}

// String constants come from the file's bytes: at signs are doubled for the
// hypertext, quotes, backslashes and control bytes escaped as in C.
TEST_F(CPrinterTest, StringConstantsAreReadFromTheFile)
{
    char path[] = "/tmp/kiv-cprinter-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char bytes[] = "xxxxa@b\n\0q\"\\\t\r\x01\x7f" "end";
    ASSERT_EQ(write(fd, bytes, sizeof bytes - 1), (ssize_t)(sizeof bytes - 1));
    close(fd);

    BinaryFile file(path);
    ASSERT_TRUE(file.open());
    file.setProcessor(getX86Processor());
    Section *section = new Section(&file, 0, sizeof bytes - 1);
    section->address.setValue(0x9000);
    file.addSegment(section);
    world.proc->file = &file;

    Address first = address(0x9004), second = address(0x9009), outside = address(0xA000);
    ExprNode *a = k.n(OpString), *b = k.n(OpString), *c = k.n(OpString);
    a->address = &first;
    b->address = &second;
    c->address = &outside;
    EXPECT_EQ(cText(a), "\"a@@b\\n\"");
    EXPECT_EQ(cText(k.n(OpAddrOf, a)), "\"a@@b\\n\"");
    EXPECT_EQ(cText(b), "\"q\\\"\\\\\\t\\r\\001\\177end\"");
    EXPECT_EQ(cText(c), "?str?");

    world.proc->file = &world.file;
    file.close();
    std::remove(path);
}

TEST_F(CPrinterTest, BitSetsAndStatements)
{
    BitSet set;
    set.init(10);
    set.set(3);
    set.set(7);
    String out;
    printBitSet(&set, "uses: ", out);
    EXPECT_STREQ(out.c_str(), "uses: 3, 7; ");
    out = "";
    printBitSet(static_cast<const BitSet *>(nullptr), "uses: ", out);
    EXPECT_STREQ(out.c_str(), "");
    set.release();

    world.proc->lowestTemp = 1;
    DataFlowAnalyzer analyzer(world.proc);
    Statement s;
    s.init(k.n(OpAssign, eax(), ecx()), &k.nodes, &k.locations);
    s.computeUsesDefs(&analyzer);
    String text;
    s.print(text);
    EXPECT_STREQ(text.c_str(), "__eax = __ecx");
    showLiveSets = true;
    text = "";
    s.print(text);
    showLiveSets = false;
    EXPECT_STREQ(text.c_str(), "__eax = __ecx   /* uses: 2; defs: 0; */");
}

TEST(CPrinterRankTest, NeedsParentheses)
{
    ExprKit k;
    EXPECT_FALSE(needsParentheses(nullptr, k.c(1)));
    EXPECT_FALSE(needsParentheses(k.n(OpAdd), nullptr));
    EXPECT_TRUE(needsParentheses(k.n(OpDefine), k.c(1)));
    EXPECT_TRUE(needsParentheses(k.n(OpMul), k.n(OpAdd)));
    EXPECT_FALSE(needsParentheses(k.n(OpAdd), k.n(OpSub)));
    EXPECT_FALSE(needsParentheses(k.n(OpAssign), k.n(OpSelect)));
    EXPECT_TRUE(needsParentheses(k.n(OpAdd), k.n(OpCast))) << "unlisted codes rank last";
    EXPECT_FALSE(needsParentheses(k.n(OpAdd), k.n(OpNop, k.c(1))));
}

} // namespace
