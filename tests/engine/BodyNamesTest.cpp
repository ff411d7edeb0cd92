// Which names a printed body declares: registers and temporaries that the C
// text assigns before every read, followed through ifs, loops, gotos and
// switches; and the declaration block of a printed procedure.
#include <gtest/gtest.h>

#include <string>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/BodyNames.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// The expected texts spell these registers __eax, __edx and so on, so each constant has to equal
// the number the x86 processor gives that register.
enum { Eax = 0, Ebx = 1, Ecx = 2, Edx = 3, Esi = 5, Eflags = 9 };

// Builds statement trees by hand and puts them all into one block. The block keeps what declared()
// appends, so a second call on the same kit would also walk the statements of the first.
struct NamesKit : ShortBuildKit {
    BasicBlock *block = newBlock();

    ExprNode *sym(Symbol *symbol)
    {
        ExprNode *node = n(OpSymbol);
        node->symbol = symbol;
        return node;
    }
    Stmt *expr(ExprNode *root) { return make(StmtExpr, root); }
    Stmt *set(int reg, int64_t value) { return expr(assign(r(reg), c(value))); }
    // A read is modelled as a return, so it also ends its path: in a branch, use() keeps that
    // branch from reaching the code after the if.
    Stmt *use(int reg) { return make(StmtReturn, r(reg)); }
    // A label and a jump each make their own node; only the equal number in value pairs them.
    Stmt *label(int number)
    {
        ExprNode *l = n(OpLabel);
        l->value = number;
        return make(StmtLabel, l);
    }
    Stmt *jump(int number)
    {
        ExprNode *l = n(OpLabel);
        l->value = number;
        return make(StmtGoto, l);
    }
    // The condition reads Ebx, which no test here assigns, so the if itself adds nothing to the
    // names expected. The statement is made before its bodies because list() takes the statement
    // they belong to.
    Stmt *ifs(std::initializer_list<Stmt *> then, std::initializer_list<Stmt *> otherwise)
    {
        Stmt *s = make(StmtIf, r(Ebx));
        s->body = list(s, then);
        s->elseBody = list(s, otherwise);
        return s;
    }
    // kind is StmtWhile or StmtDoWhile. A constant condition such as c(1) makes the loop endless,
    // while a register condition counts as a read of that register.
    Stmt *loop(int kind, std::initializer_list<Stmt *> body, ExprNode *condition)
    {
        Stmt *s = make(kind, condition);
        s->body = list(s, body);
        return s;
    }

    // The names declared for the statements, in order of first use.
    std::string declared(std::initializer_list<Stmt *> statements)
    {
        for (Stmt *s : statements)
            block->statements.append(s);
        PtrArray<BasicBlock> order;
        order.append(block);
        BodyNames names;
        names.collect(order);
        std::string out;
        // Names without assignedFirst are skipped, so an empty result means that no name
        // qualified, not that the body names nothing.
        for (const BodyNames::Name &name : names.names)
            if (name.assignedFirst)
                out += (out.empty() ? "" : " ") + name.text;
        return out;
    }
};

TEST(BodyNames, DeclaresWhatIsAssignedBeforeEveryRead)
{
    // The lambdas capture nothing and so convert to plain function pointers; each builds its trees
    // only when run, in the kit it is handed.
    const struct {
        const char *what;
        std::string (*run)(NamesKit &k);
        const char *declared;
    } rows[] = {
        {"assigned, then read",
         [](NamesKit &k) { return k.declared({k.set(Edx, 1), k.use(Edx)}); }, "__edx"},
        {"read, then assigned: an input",
         [](NamesKit &k) { return k.declared({k.expr(k.assign(k.r(Eax), k.r(Edx))), k.set(Edx, 1)}); },
         "__eax"},
        {"a value read in its own assignment",
         [](NamesKit &k) { return k.declared({k.expr(k.assign(k.r(Edx), k.n(OpAdd, k.r(Edx), k.c(1))))}); },
         ""},
        {"assigned in one branch only",
         [](NamesKit &k) { return k.declared({k.ifs({k.set(Edx, 1)}, {}), k.use(Edx)}); }, ""},
        {"assigned in both branches",
         [](NamesKit &k) { return k.declared({k.ifs({k.set(Edx, 1)}, {k.set(Edx, 2)}), k.use(Edx)}); },
         "__edx"},
        {"a branch that returns does not reach the read",
         [](NamesKit &k) { return k.declared({k.ifs({k.set(Edx, 1)}, {k.use(Eax)}), k.use(Edx)}); },
         "__edx"},
        {"a while body may not run",
         [](NamesKit &k) { return k.declared({k.loop(StmtWhile, {k.set(Edx, 1)}, k.r(Ebx)), k.use(Edx)}); },
         ""},
        {"an endless loop is left only through its breaks",
         [](NamesKit &k) {
             // The only way out is the break, which stands after the assignment, so every path to
             // the read has set Edx even though the loop is a while.
             return k.declared({k.loop(StmtWhile, {k.set(Edx, 1), k.ifs({k.make(StmtBreak, nullptr)}, {})},
                                       k.c(1)),
                                k.use(Edx)});
         },
         "__edx"},
        {"a break before the assignment leaves an endless loop without it",
         [](NamesKit &k) {
             // Here the first pass can break before Edx is set, so the path to the read carries no
             // assignment.
             return k.declared({k.loop(StmtWhile, {k.ifs({k.make(StmtBreak, nullptr)}, {}), k.set(Edx, 1)},
                                       k.c(1)),
                                k.use(Edx)});
         },
         ""},
        {"a do-while body runs before its condition",
         [](NamesKit &k) { return k.declared({k.loop(StmtDoWhile, {k.set(Ecx, 1)}, k.r(Ecx))}); },
         "__ecx"},
        {"a goto jumps over the assignment",
         [](NamesKit &k) { return k.declared({k.ifs({k.jump(7)}, {}), k.set(Edx, 1), k.label(7), k.use(Edx)}); },
         ""},
        {"every goto to the label comes after an assignment",
         [](NamesKit &k) { return k.declared({k.set(Edx, 1), k.ifs({k.jump(7)}, {}), k.label(7), k.use(Edx)}); },
         "__edx"},
        {"the flags register is machine state, never a variable",
         [](NamesKit &k) { return k.declared({k.set(Eflags, 0), k.use(Eflags)}); }, ""},
    };
    for (const auto &row : rows) {
        // A new kit for each row, as the block would otherwise still hold the statements of the
        // rows before.
        NamesKit k;
        EXPECT_EQ(row.run(k), row.declared) << row.what;
    }
}

// The first case sets Edx and breaks, the second reads it. A walk that carried the state from one
// case body into the next in text order would wrongly report __edx here.
TEST(BodyNames, ASwitchCaseStartsFromTheStateBeforeTheSwitch)
{
    NamesKit k;
    Stmt *sw = k.make(StmtSwitch, k.r(Ebx));
    Stmt *one = k.make(StmtCase, k.c(1));
    one->body = k.list(one, {k.set(Edx, 1), k.make(StmtBreak)});
    Stmt *two = k.make(StmtCase, k.c(2));
    two->body = k.list(two, {k.use(Edx)});
    sw->body = k.list(sw, {one, two});
    EXPECT_EQ(k.declared({sw}), "");
}

// The declaration block lists the variables the body uses and the
// registers it names, typed by their width; a register only read holds
// what the caller left in it and says so; an unused variable and the
// flags register are left out.
TEST(BodyNames, PrintedProcedureDeclaresWhatItsBodyUses)
{
    NamesKit k;
    Variable used, unused;
    StringSetEntry kept("kept", &used), dropped("dropped", &unused);
    used.name = &kept;
    unused.name = &dropped;
    Location slot;
    slot.kind = LocFrameBase;
    slot.value = -8;
    used.addLocation(slot, Address(), -1);
    // Both variables are listed in the procedure, so the absence of "dropped" below can only come
    // from the body not using it.
    k.proc.variables.append(&used);
    k.proc.variables.append(&unused);
    k.block->statements.append(k.expr(k.assign(k.sym(&used), k.r(Esi))));
    k.block->statements.append(k.set(Edx, 5));
    // The flags are only read here, like Esi above, yet they must not get the declaration that Esi
    // gets.
    k.block->statements.append(k.expr(k.assign(k.r(Eax), k.r(Eflags))));
    k.block->statements.append(k.make(StmtReturn, k.n(OpAdd, k.r(Edx), k.sym(&used))));
    k.proc.entryBlock = k.block;
    String text;
    k.proc.print(text);
    std::string out = text.c_str();
    EXPECT_NE(out.find(" kept;"), std::string::npos) << out;
    EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
    EXPECT_NE(out.find("    int __edx;"), std::string::npos) << out;
    size_t esi = out.find("    int __esi;");
    ASSERT_NE(esi, std::string::npos) << out;
    // The search is cut to the line that declares __esi, so the remark has to stand beside that
    // declaration and not somewhere else in the text.
    EXPECT_NE(out.substr(esi, out.find('\n', esi) - esi).find("as the caller left it"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("int __eflags;"), std::string::npos) << out;
    // What the body returns gives the return type, on the line before the
    // name.
    EXPECT_EQ(out.rfind("int\nL00401000(", 0), 0u) << out;
    // The variables and their name entries are locals, destroyed in reverse order: the entries go
    // first, then the variables, then the kit with its procedure. Clearing both links here leaves
    // none of them holding a pointer to something already gone.
    k.proc.variables.clear();
    used.name = unused.name = nullptr;
}

// A 64-bit return register that every return fills with a 32-bit value
// widened with zeros (x86-64's write of eax) returns an unsigned int; a
// value of the whole register, or constants alone, keep the wide type.
TEST(BodyNames, AZeroExtendedResultIsAnUnsignedInt)
{
    enum { Masked, Whole, Constant };
    const struct {
        int last;   // what the last return gives
        bool constantFirst;
        const char *type;
    } rows[] = {{Masked, true, "unsigned int\n"}, {Masked, false, "unsigned int\n"},
                {Whole, true, "long long\n"}, {Constant, true, "long long\n"}};
    for (const auto &row : rows) {
        NamesKit k;
        // The mask is written as a long long, so it keeps the low 32 bits and clears the high
        // ones; as a 64-bit -1 it would keep the whole register.
        ExprNode *last = row.last == Masked  ? k.n(OpAnd, k.r(Edx), k.c(0xffffffffLL))
                         : row.last == Whole ? k.r(Edx)
                                             : k.c(1);
        k.block->statements.append(k.set(Edx, 5));
        // The constant return sits inside an if, so the last return is still reached and both
        // count. With Masked, the 0 must not pull the type back to long long.
        if (row.constantFirst)
            k.block->statements.append(k.ifs({k.make(StmtReturn, k.c(0))}, {}));
        k.block->statements.append(k.make(StmtReturn, last));
        k.proc.entryBlock = k.block;
        k.proc.valueBits = 64;
        String text;
        k.proc.print(text);
        EXPECT_EQ(std::string(text.c_str()).rfind(row.type, 0), 0u) << text.c_str();
    }
}

// The procedure's own variables follow the same rule, except where their
// address escapes; a register declares with the type its nodes print for,
// and not at all when they disagree.
TEST(BodyNames, VariablesAndTypesOfRegisters)
{
    NamesKit k;
    Variable slot, array;
    Type unsignedInt, arrayType;
    unsignedInt.kind = TypeInteger;
    unsignedInt.size = 4;
    unsignedInt.name = "unsigned int";
    arrayType.kind = TypeArray;
    array.type = &arrayType;
    // Separate nodes for the same register: both Ecx nodes get the type, but only the second Edx
    // node does, so the nodes of Edx disagree.
    ExprNode *typed = k.r(Ecx), *typedToo = k.r(Ecx), *untyped = k.r(Edx), *typedEdx = k.r(Edx);
    typed->type = typedToo->type = typedEdx->type = &unsignedInt;
    // The returns serve as reads, and the walk goes on past them: __ecx is expected although its
    // assignment follows two returns. slot is read before it is assigned, array only after one of
    // its elements is.
    for (Stmt *s : {k.make(StmtReturn, k.sym(&slot)), k.expr(k.assign(k.sym(&slot), k.c(1))),
                    k.expr(k.assign(k.n(OpIndex, k.sym(&array), k.c(0)), k.c(2))),
                    k.make(StmtReturn, k.sym(&array)), k.expr(k.assign(typed, k.c(3))),
                    k.make(StmtReturn, typedToo), k.expr(k.assign(untyped, k.c(4))),
                    k.make(StmtReturn, typedEdx)})
        k.block->statements.append(s);
    PtrArray<BasicBlock> order;
    order.append(k.block);
    BodyNames names;
    // Names the variables whose flow is to be followed, and has to be filled before collect()
    // runs.
    names.flowVariables = {&slot, &array};
    names.collect(order);
    String none;
    EXPECT_TRUE(names.readFirst(&slot, none));
    EXPECT_FALSE(names.readFirst(&array, none));
    std::string declared;
    for (const BodyNames::Name &name : names.names)
        if (name.assignedFirst)
            declared += name.text + ":" + *name.types.begin();
    // The loop filters on assignedFirst alone, so __edx, though assigned before its read, must
    // have lost that mark through its disagreeing types.
    EXPECT_EQ(declared, "__ecx:unsigned int");
}

} // namespace
