// The table-driven type analyzer: the class table, the pseudo types, the
// merge of two candidate types by class, seeding from typed variables, the
// member rewrite of pointer sums and shared expression nodes.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/TableTypeAnalyzer.h"
#include "tests/engine/ExprTestKit.h"

namespace {

struct TdVariable : Variable {
    explicit TdVariable(const char *text) { name = new StringSetEntry(text, this); }
    ~TdVariable() override { delete name; }
};

// One procedure of one block whose statements a test writes, and an
// analyzer whose pseudo types are made for it.
struct TdWorld {
    X86World world;
    ExprKit kit;
    BasicBlock *block;
    std::vector<std::unique_ptr<Symbol>> owned;
    TypeAnalyzerTD analyzer;

    TdWorld()
    {
        world.file.symbols.addBasicTypes();
        block = world.proc->newBlock(nullptr);
        world.proc->blocks.append(block);
    }
    Type *named(const char *name) { return world.file.symbols.findType(name); }
    Variable *variable(const char *name, Type *type)
    {
        Variable *v = new TdVariable(name);
        v->type = type;
        owned.emplace_back(v);
        return v;
    }
    ExprNode *node(int op, ExprNode *left = nullptr, ExprNode *right = nullptr, int size = 4)
    {
        ExprNode *n = kit.n(op, left, right);
        n->size = (int16_t)size;
        return n;
    }
    ExprNode *sym(Symbol *s)
    {
        ExprNode *n = kit.sym(s);
        n->size = 4;
        return n;
    }
    Stmt *stmt(int kind, ExprNode *root)
    {
        Stmt *s = world.proc->newStmt(kind);
        s->expr = world.proc->newExpr(root);
        block->statements.append(s);
        return s;
    }
};

std::set<int> reachable(int from)
{
    fillTypeClassTable();
    std::set<int> out;
    for (int c = 0; c < 16; c++)
        if (classRefines(&typeClassTable[from], c))
            out.insert(c);
    return out;
}

TEST(TableTypes, ClassRefinementsFollowTheTableTransitively)
{
    EXPECT_EQ(reachable(1), (std::set<int>{5, 6, 7, 8, 9, 12, 13, 14, 15}));
    EXPECT_EQ(reachable(12), (std::set<int>{13, 15}));
    EXPECT_EQ(reachable(8), (std::set<int>{5, 6, 7, 9, 12, 13, 15}));
    EXPECT_TRUE(reachable(15).empty());
    EXPECT_TRUE(reachable(0).empty());
}

TEST(TableTypes, PseudoTypesOfA32BitProcessor)
{
    TdWorld w;
    w.analyzer.run(w.world.proc);
    struct {
        const char *name;
        int size, typeClass;
    } rows[] = {
        {"_size1", 1, 12}, {"_size2", 2, 12}, {"_size4", 4, 1},
        {"_size8", 8, 10}, {"_ptr", 4, 9},    {"_intOrPtr", 4, 8},
    };
    for (auto &row : rows) {
        Type *t = w.named(row.name);
        ASSERT_TRUE(t) << row.name;
        EXPECT_EQ(t->size, row.size) << row.name;
        EXPECT_EQ(t->classMask, row.typeClass) << row.name;
    }
    // A second run finds the same types instead of adding new ones.
    TypeAnalyzerTD again;
    again.run(w.world.proc);
    EXPECT_EQ(again.ptrType, w.named("_ptr"));
}

TEST(TableTypes, SetTypeMergesByClassAndRespectsFixedLocations)
{
    TdWorld w;
    Variable *global = w.variable("g", w.named("int"));
    ExprNode *fixedLeaf = w.sym(global);
    ExprNode *value = w.node(OpConst);
    value->value = 7;
    ExprNode *sum = w.node(OpAdd, fixedLeaf, value);
    w.stmt(StmtReturn, w.node(OpReturn, sum));
    TypeAnalyzerTD &a = w.analyzer;
    a.proc = w.world.proc;
    a.types = &w.world.file.symbols;
    a.initPseudoTypes();
    a.addProcedure();
    a.seed();
    bool changed = false;

    // A more general class on a record holding a refinement of it: the
    // record keeps its type and the node takes it.
    a.findNode(sum)->type = a.ptrType;
    EXPECT_TRUE(a.setType(sum, a.intOrPtr, changed));
    EXPECT_EQ(a.findNode(sum)->type, a.ptrType);
    EXPECT_EQ(sum->type, a.ptrType);
    EXPECT_FALSE(changed);

    // A signed integer (13) over a sized one (12) of another name replaces it.
    a.findNode(value)->type = a.sizedIntType(4);
    EXPECT_TRUE(a.setSigned(value, changed));
    EXPECT_EQ(a.findNode(value)->type, a.integerType(4, true));
    EXPECT_TRUE(changed);

    // The seeded variable's location is fixed: nothing changes it.
    changed = false;
    EXPECT_FALSE(a.setType(fixedLeaf, a.ptrType, changed));
    EXPECT_EQ(a.findNode(fixedLeaf)->type, w.named("int"));
    EXPECT_FALSE(changed);

    // A node without a record is refused.
    EXPECT_FALSE(a.setType(w.node(OpConst), a.ptrType, changed));
}

TEST(TableTypes, PointerSumBecomesMemberAndSharedTreesEnd)
{
    // return *(p + 4) with p a "struct S *" seeded from its variable: the
    // sum becomes &p->y and the dereference of it p->y.
    TdWorld w;
    Type *s = new Type;
    s->kind = TypeStruct;
    s->name = "S";
    s->size = 8;
    w.world.file.symbols.addType(s);
    for (int offset : {0, 4}) {
        TypeMember *m = new TypeMember;
        m->name = offset ? "y" : "x";
        m->offset = offset;
        m->type = w.named("int");
        s->addMember(m);
    }
    Variable *p = w.variable("p", w.world.proc->pointerTypeTo(s));
    ExprNode *four = w.node(OpConst);
    four->value = 4;
    ExprNode *deref = w.node(OpDeref, w.node(OpAdd, w.sym(p), four));
    w.stmt(StmtReturn, w.node(OpReturn, deref));

    // x = g * g, each level sharing the one below twice: recording that
    // follows every path would not end.
    ExprNode *shared = w.sym(w.variable("g", nullptr));
    for (int i = 0; i < 64; i++)
        shared = w.node(OpMul, shared, shared);
    w.stmt(StmtExpr, w.node(OpAssign, w.sym(w.variable("x", nullptr)), shared));

    EXPECT_EQ(w.analyzer.run(w.world.proc), 0);
    EXPECT_EQ(deref->op, OpArrow);
    ASSERT_TRUE(deref->member);
    EXPECT_EQ(std::string(deref->member->name.c_str()), "y");
    EXPECT_EQ(deref->left->op, OpSymbol);
    EXPECT_EQ(shared->type, w.analyzer.sizedIntType(4));
    EXPECT_LT(w.analyzer.nodes.count(), 100);
}

} // namespace

namespace {

TEST(TableTypes, PointerClassesFollowTheirTargets)
{
    TdWorld w;
    w.analyzer.types = &w.world.file.symbols;
    Type *guess = w.analyzer.pseudoType("_size4", 4);
    ASSERT_TRUE(guess);
    EXPECT_EQ(w.world.proc->pointerTypeTo(w.named("double"))->classMask, 15);
    EXPECT_EQ(w.world.proc->pointerTypeTo(guess)->classMask, 8);
}

} // namespace
