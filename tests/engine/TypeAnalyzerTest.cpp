// Type records and the type analyzer on hand-built procedures: merging,
// integer types, the pointer-arithmetic rewrites, calls, the collapse of
// *&x, the write-back into variables and the folding of locals that lie
// inside a structure local.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/TypeAnalyzer.h"
#include "tests/engine/ExprTestKit.h"
#include "tests/support/TypeKit.h"

namespace {

struct TypeTestVariable : Variable {
    explicit TypeTestVariable(const char *text) { name = new StringSetEntry(text, this); }
    ~TypeTestVariable() override { delete name; }
};

struct TypeTestFunction : Function {
    explicit TypeTestFunction(const char *text) { name = new StringSetEntry(text, this); }
    ~TypeTestFunction() override { delete name; }
};

struct TypeTraceLog : BaseView {
    std::string text;
    void append(const char *t) override { text += t; }
};

// One procedure of one block whose statements the test writes, with the
// file's basic types and helpers for the types and variables it needs.
struct TypeWorld {
    X86World world;
    ExprKit kit;
    BasicBlock *block;
    std::vector<std::unique_ptr<Symbol>> owned;

    TypeWorld()
    {
        world.file.symbols.addBasicTypes();
        block = world.proc->newBlock(nullptr);
        world.proc->blocks.append(block);
    }
    ~TypeWorld()
    {
        world.proc->variables.release();
        world.proc->retiredVariables.release();
    }

    Type *named(const char *name) { return world.file.symbols.findType(name); }
    Type *pointer(Type *t) { return world.proc->pointerTypeTo(t); }
    Type *make(int kind, const char *name, int size, Type *target = nullptr)
    {
        Type *t = newTestType(kind, name, size, target);
        world.file.symbols.addType(t);
        return t;
    }
    void member(Type *aggregate, const char *name, int offset, Type *type)
    {
        TypeMember *m = new TypeMember;
        m->name = name;
        m->offset = offset;
        m->type = type;
        aggregate->addMember(m);
    }
    Variable *variable(const char *name, Type *type = nullptr, Location *where = nullptr)
    {
        Variable *v = new TypeTestVariable(name);
        v->type = type;
        if (where) {
            Address none;
            v->addLocation(*where, none, 0);
        }
        owned.emplace_back(v);
        return v;
    }
    ExprNode *node(int op, ExprNode *left = nullptr, ExprNode *right = nullptr, int size = 4)
    {
        ExprNode *n = kit.n(op, left, right);
        n->size = (int16_t)size;
        return n;
    }
    ExprNode *sym(Symbol *s, int size = 4)
    {
        ExprNode *n = kit.sym(s);
        n->size = (int16_t)size;
        return n;
    }
    Stmt *stmt(ExprNode *root)
    {
        Stmt *s = world.proc->newStmt(StmtExpr);
        s->expr = world.proc->newExpr(root);
        block->statements.append(s);
        return s;
    }
    std::string text(Stmt *s) { return cText(s->expr->root); }
    void run()
    {
        TypeAnalyzer analyzer;
        analyzer.proc = world.proc;
        analyzer.prepareExpressions();
        analyzer.run(world.proc);
    }
};

// struct S { int a; int b; int m; short arr[2]; } at offsets 0, 4, 8, 12.
struct StructWorld : TypeWorld {
    Type *intType = named("int");
    Type *shortType = named("short");
    Type *s = make(TypeStruct, "S", 16);
    Type *shorts = make(TypeArray, "short[2]", 4, shortType);

    StructWorld()
    {
        member(s, "a", 0, intType);
        member(s, "b", 4, intType);
        member(s, "m", 8, intType);
        member(s, "arr", 12, shorts);
    }
};

} // namespace

TEST(TypeInfoRecords, EqualLeavesShareOneLocationInOrder)
{
    TypeWorld w;
    ExprNode *first = w.kit.reg(0);
    ExprNode *second = w.kit.reg(0);
    ExprNode *third = w.kit.reg(0);
    Stmt *s1 = w.stmt(w.node(OpAssign, first, w.kit.c(1)));
    Stmt *s2 = w.stmt(w.node(OpAssign, w.kit.reg(1), w.node(OpAdd, second, third)));
    TypeAnalyzer analyzer;
    analyzer.proc = w.world.proc;
    analyzer.addBlock(w.block);
    LocationTypes *location = analyzer.findLocation(first);
    ASSERT_NE(location, nullptr);
    ASSERT_EQ(location->records.count(), 3);
    EXPECT_EQ(location->records.at(0)->expr, first);
    EXPECT_EQ(location->records.at(0)->stmt, s1);
    EXPECT_EQ(location->records.at(1)->expr, second);
    EXPECT_EQ(location->records.at(2)->expr, third);
    EXPECT_EQ(location->records.at(2)->stmt, s2);
    EXPECT_EQ(location->records.at(2)->parent->expr, s2->expr->root->right);
    // Inner nodes have no location; the constant has one of its own.
    EXPECT_EQ(analyzer.findInfo(s2->expr->root->right)->location, nullptr);
    EXPECT_NE(analyzer.findLocation(s1->expr->root->right), nullptr);
}

TEST(TypeInfoRecords, ALeafGivenAnotherOperationKeepsItsLocation)
{
    // x = r1 + 4. A member rewrite retires the constant offset by giving it
    // the no-op operation in place: its location record still answers for
    // it, while an operation no location record has finds none.
    TypeWorld w;
    ExprNode *offset = w.kit.c(4);
    ExprNode *sum = w.node(OpAdd, w.kit.reg(1), offset);
    w.stmt(w.node(OpAssign, w.kit.reg(0), sum));
    TypeAnalyzer analyzer;
    analyzer.proc = w.world.proc;
    analyzer.addBlock(w.block);
    LocationTypes *location = analyzer.findLocation(offset);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(analyzer.findLocation(sum), nullptr);
    analyzer.setOp(offset, OpNop);
    EXPECT_EQ(analyzer.findLocation(offset), location);
}

TEST(TypeInfoRecords, AnExpressionReachedAlongSeveralPathsAnswersItsLastRecord)
{
    // x = (y + 1) * (y + 1) with one shared node for both operands: the
    // sum is recorded once per path. A lookup of it, or of an equal tree,
    // answers the last of its records, also once its operation changed.
    TypeWorld w;
    ExprNode *sum = w.node(OpAdd, w.kit.reg(1), w.kit.c(1));
    w.stmt(w.node(OpAssign, w.kit.reg(0), w.node(OpMul, sum, sum)));
    TypeAnalyzer analyzer;
    analyzer.proc = w.world.proc;
    analyzer.addBlock(w.block);
    TypeInfo *last = nullptr;
    int records = 0;
    for (int i = 0; i < analyzer.infos.count(); i++)
        if (analyzer.infos.data()[i]->expr == sum) {
            last = analyzer.infos.data()[i];
            records++;
        }
    ASSERT_EQ(records, 2);
    EXPECT_EQ(analyzer.findInfo(sum), last);
    EXPECT_EQ(analyzer.findInfo(w.node(OpAdd, w.kit.reg(1), w.kit.c(1))), last);
    analyzer.setOp(sum, OpSub);
    EXPECT_EQ(analyzer.findInfo(sum), last);
    EXPECT_EQ(analyzer.findInfo(w.node(OpSub, w.kit.reg(1), w.kit.c(1))), last);
}

// x = *(r1 + 4); y = *(r2 + 4), analysed, with the records of the loads.
struct TwoLoads {
    TypeWorld w;
    TypeAnalyzer analyzer;
    ExprNode *first, *second;
    TypeInfo *firstRecord, *secondRecord;

    ExprNode *deref(int reg, int op = OpAdd)
    {
        return w.node(OpDeref, w.node(op, w.kit.reg(reg), w.kit.c(4)));
    }
    TwoLoads()
    {
        first = deref(1);
        second = deref(2);
        w.stmt(w.node(OpAssign, w.kit.reg(3), first));
        w.stmt(w.node(OpAssign, w.kit.reg(4), second));
        analyzer.proc = w.world.proc;
        analyzer.addBlock(w.block);
        firstRecord = analyzer.findInfo(first);
        secondRecord = analyzer.findInfo(second);
    }
};

TEST(TypeInfoRecords, LookupsFollowRewrittenOperands)
{
    // x = *(r1 + 4); y = *(r2 + 4). The rewrites change a recorded node's
    // operands and an operand's operation in place; a lookup of an equal
    // tree must then answer the newest record that equals it now.
    TwoLoads t;
    TypeWorld &w = t.w;
    TypeAnalyzer &analyzer = t.analyzer;
    auto deref = [&](int reg, int op = OpAdd) { return t.deref(reg, op); };
    ExprNode *first = t.first, *second = t.second;
    TypeInfo *firstRecord = t.firstRecord, *secondRecord = t.secondRecord;
    ASSERT_NE(firstRecord, secondRecord);
    EXPECT_EQ(analyzer.findInfo(deref(1)), firstRecord);
    EXPECT_EQ(analyzer.findInfo(deref(2)), secondRecord);

    // The second now reads *(r1 + 4) too, and is the newer of the two.
    second->left = first->left;
    analyzer.rewired(second);
    EXPECT_EQ(analyzer.findInfo(deref(1)), secondRecord);
    EXPECT_EQ(analyzer.findInfo(deref(2)), nullptr);

    // The shared sum turns into a difference below both.
    analyzer.setOp(first->left, OpSub);
    EXPECT_EQ(analyzer.findInfo(deref(1, OpSub)), secondRecord);
    EXPECT_EQ(analyzer.findInfo(deref(1)), nullptr);

    // Equality skips an operand that either side lacks.
    EXPECT_EQ(analyzer.findInfo(w.node(OpDeref)), secondRecord);
    w.stmt(w.node(OpAssign, w.kit.reg(5), w.node(OpDeref)));
    TypeAnalyzer again;
    again.proc = w.world.proc;
    again.addBlock(w.block);
    TypeInfo *bare = again.findInfo(w.block->statements.data()[2]->expr->root->right);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(again.findInfo(deref(1, OpSub)), bare);
    EXPECT_EQ(again.findInfo(deref(7)), bare);
}

TEST(TypeInfoRecords, RepeatedLookupsOfOneNodeFollowRewritesAndNewRecords)
{
    // x = *(r1 + 4); y = *(r2 + 4). The same nodes are looked up again
    // after a rewrite elsewhere made a newer record equal to them, and
    // after statements joined with newer equal trees.
    TwoLoads t;
    TypeWorld &w = t.w;
    TypeAnalyzer &analyzer = t.analyzer;
    auto deref = [&](int reg) { return t.deref(reg); };
    ExprNode *first = t.first, *second = t.second;
    ExprNode *absent = deref(9);
    TypeInfo *firstRecord = t.firstRecord, *secondRecord = t.secondRecord;
    ASSERT_NE(firstRecord, nullptr);
    ASSERT_NE(secondRecord, nullptr);
    EXPECT_EQ(analyzer.findInfo(absent), nullptr);

    // The register below the second's sum becomes r1: the second, newer,
    // now equals the first.
    second->left->left = w.kit.reg(1);
    analyzer.rewired(second->left);
    EXPECT_EQ(analyzer.findInfo(first), secondRecord);

    Stmt *third = w.stmt(w.node(OpAssign, w.kit.reg(5), deref(1)));
    Stmt *fourth = w.stmt(w.node(OpAssign, w.kit.reg(6), deref(9)));
    analyzer.addStmt(third);
    analyzer.addStmt(fourth);
    EXPECT_EQ(analyzer.findInfo(first), analyzer.findInfo(third->expr->root->right));
    EXPECT_NE(analyzer.findInfo(first), secondRecord);
    EXPECT_EQ(analyzer.findInfo(absent), analyzer.findInfo(fourth->expr->root->right));
    EXPECT_NE(analyzer.findInfo(absent), nullptr);
}

TEST(TypeInfoRecords, LookupsInUnrolledCodeFollowDeepRewrites)
{
    // r3 = *(r1 + 4k) for k below 300, like unrolled code: one bucket of
    // trees that differ only deep down, looked up often enough that the
    // index files them by the hash of the whole tree. After rewrites
    // below the loads, every lookup must still answer the newest record
    // whose tree equals the probe.
    TypeWorld w;
    enum { Loads = 300 };
    std::vector<ExprNode *> loads;
    for (int k = 0; k < Loads; k++) {
        loads.push_back(w.node(OpDeref, w.node(OpAdd, w.kit.reg(1), w.kit.c(4 * k))));
        w.stmt(w.node(OpAssign, w.kit.reg(3), loads.back()));
    }
    TypeAnalyzer analyzer;
    analyzer.proc = w.world.proc;
    analyzer.addBlock(w.block);
    auto newest = [&](const ExprNode *probe) -> TypeInfo * {
        for (int i = analyzer.infos.count() - 1; i >= 0; i--) {
            TypeInfo *record = analyzer.infos.data()[i];
            if (record->expr == probe || ExprNode::equals(record->expr, probe))
                return record;
        }
        return nullptr;
    };
    auto probe = [&](int reg, int64_t offset, int op = OpAdd) {
        return w.node(OpDeref, w.node(op, w.kit.reg(reg), w.kit.c(offset)));
    };
    auto expectNewest = [&](const char *step) {
        SCOPED_TRACE(step);
        for (int k = 0; k < Loads; k++)
            ASSERT_EQ(analyzer.findInfo(loads[k]), newest(loads[k])) << "load " << k;
        for (ExprNode *p : {probe(1, 0), probe(1, 40), probe(1, 4 * (Loads - 1)), probe(2, 40),
                            probe(1, 40, OpSub), probe(1, 4 * Loads), w.node(OpDeref)})
            ASSERT_EQ(analyzer.findInfo(p), newest(p));
    };
    expectNewest("as recorded");
    expectNewest("looked up again");

    // The offset below load 5 becomes load 10's: load 10 stays the newest
    // record of that tree, and none is left of load 5's.
    loads[5]->left->right = w.kit.c(40);
    analyzer.rewired(loads[5]->left);
    expectNewest("an operand replaced two levels down");
    loads[20]->left->right = w.kit.c(40);
    analyzer.rewired(loads[20]->left);
    expectNewest("a newer load made equal");

    // An operation changed under a load, and a register under another.
    analyzer.setOp(loads[10]->left, OpSub);
    loads[30]->left->left = w.kit.reg(2);
    analyzer.rewired(loads[30]->left);
    expectNewest("operation and register rewritten");

    // A load without its operand equals every load (equality skips what
    // one side lacks); the index must look further than whole-tree hashes.
    Stmt *bare = w.stmt(w.node(OpAssign, w.kit.reg(4), w.node(OpDeref)));
    analyzer.addStmt(bare);
    expectNewest("a load without operand");
    loads[40]->left = nullptr;
    analyzer.rewired(loads[40]);
    expectNewest("a recorded load loses its operand");
    // A sum without its right operand: the hashes of every sum change, and
    // the rewritten one now equals any sum of register 1.
    loads[50]->left->right = nullptr;
    analyzer.rewired(loads[50]->left);
    expectNewest("a recorded sum loses its right operand");
}

TEST(TypeInfoRecords, MergingPrefersSpecificTypesOverIntOrPtr)
{
    TypeWorld w;
    Type *intOrPtr = w.named("intOrPtr");
    Type *charPointer = w.pointer(w.named("char"));
    ExprNode *a = w.kit.reg(0);
    ExprNode *b = w.kit.reg(1);
    w.stmt(w.node(OpAssign, a, b));
    TypeAnalyzer analyzer;
    analyzer.proc = w.world.proc;
    analyzer.intOrPtr = intOrPtr;
    analyzer.addBlock(w.block);
    bool changed = false;

    // A tentative type is not replaced by intOrPtr.
    analyzer.suggestType(a, charPointer, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(analyzer.findInfo(a)->type, charPointer);
    changed = false;
    analyzer.suggestType(a, intOrPtr, changed);
    EXPECT_EQ(analyzer.findInfo(a)->type, charPointer);
    EXPECT_EQ(a->type, charPointer);

    // A location whose candidates are [intOrPtr] takes a pointer instead.
    analyzer.suggestType(b, intOrPtr, changed);
    LocationTypes *location = analyzer.findLocation(b);
    ASSERT_EQ(location->candidates.count(), 1);
    EXPECT_EQ(location->candidates.at(0), intOrPtr);
    analyzer.findInfo(b)->type = charPointer;
    TypeTraceLog log;
    BaseView *previous = commandContext.project.traceView;
    commandContext.project.setTraceView(&log);
    typeChangeCounter = 0;
    analyzer.suggestType(b, charPointer, changed);
    commandContext.project.setTraceView(previous);
    ASSERT_EQ(location->candidates.count(), 1);
    EXPECT_EQ(location->candidates.at(0), charPointer);
    EXPECT_EQ(location->expr->type, charPointer);
    EXPECT_EQ(log.text.rfind("0: LOC+  ", 0), 0u) << log.text;
    EXPECT_NE(log.text.find("1: LOC=  "), std::string::npos) << log.text;
    EXPECT_EQ(typeChangeCounter, 2);

    // A settled record ignores suggestions; setType of the listed type
    // changes nothing more.
    bool forced = false;
    analyzer.setType(a, w.named("int"), forced);
    EXPECT_TRUE(forced);
    int candidates = analyzer.findLocation(a)->candidates.count();
    forced = false;
    analyzer.suggestType(a, charPointer, forced);
    analyzer.setType(a, w.named("int"), forced);
    EXPECT_FALSE(forced);
    EXPECT_EQ(analyzer.findInfo(a)->type, w.named("int"));
    EXPECT_EQ(analyzer.findLocation(a)->candidates.count(), candidates);
}

TEST(TypeInfoRecords, IntegerTypesByNameAndSize)
{
    TypeWorld w;
    TypeAnalyzer analyzer;
    analyzer.proc = w.world.proc;
    struct Row {
        int size;
        bool isSigned;
        const char *name;
    } rows[] = {{1, true, "signed char"},   {2, false, "unsigned short"},
                {3, true, "signed int"},    {4, false, "unsigned int"},
                {8, false, "unsigned long long"}};
    for (const Row &row : rows) {
        Type *t = analyzer.integerType(row.size, row.isSigned);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name.c_str(), row.name) << row.size;
        EXPECT_EQ(analyzer.integerType(row.size, row.isSigned), t);
    }
    // A missing name is made once, as a basic integer of that size.
    PtrArray<Type> &types = w.world.file.symbols.types;
    Type *listed = w.named("signed long long");
    types.erase(types.indexOf(listed));
    delete listed;
    Type *made = analyzer.integerType(8, true);
    EXPECT_EQ(made->kind, TypeInteger);
    EXPECT_EQ(made->size, 8);
    EXPECT_EQ(made->signedness, 4);
    EXPECT_EQ(analyzer.integerType(8, true), made);
}

TEST(TypeAnalyzerRules, ConstantOffsetsIntoStructuresBecomeMembers)
{
    StructWorld w;
    Variable *p = w.variable("p", w.pointer(w.s));
    Variable *x = w.variable("x");
    Variable *y = w.variable("y");
    Stmt *member = w.stmt(w.node(OpAssign, w.sym(x), w.node(OpAdd, w.sym(p), w.kit.c(8))));
    Stmt *element = w.stmt(w.node(OpAssign, w.sym(y), w.node(OpAdd, w.sym(p), w.kit.c(14))));
    w.run();
    EXPECT_EQ(w.text(member), "x =  &(p->m)");
    EXPECT_EQ(shape(member->expr->root->right), "AddrOf(Arrow($p))");
    EXPECT_EQ(w.text(element), "y =  &(p->arr[1])");
    EXPECT_EQ(shape(element->expr->root->right), "AddrOf(Index(Arrow($p),1))");
    // The sums' types reach the variables they are assigned to.
    EXPECT_EQ(x->type, w.pointer(w.intType));
    EXPECT_EQ(y->type, w.pointer(w.shortType));
}

TEST(TypeAnalyzerRules, ScaledAndByteOffsetsBecomeIndexes)
{
    struct Row {
        const char *name;
        int pointee;   // 1 char, 4 int
        int op;        // of the right operand; OpConst for a plain offset
        int64_t k;
        const char *expected;
    } rows[] = {
        {"i * 4", 4, OpMul, 4, "x =  &(p[i])"},
        {"i << 2 (14)", 4, OpShl, 2, "x =  &(p[i])"},
        {"i << 2 (12)", 4, OpAsl, 2, "x =  &(p[i])"},
        // Offsets of part of an element stay bytes: over a char pointer,
        // since C would scale p + 6 by the size of an int.
        {"i << 1 (12)", 4, OpAsl, 1, "x = (char*)p + (i << 1)"},
        {"i * 2", 4, OpMul, 2, "x = (char*)p + i * 2"},
        {"12", 4, OpConst, 12, "x =  &(p[3])"},
        {"6", 4, OpConst, 6, "x = (char*)p + 6"},
        {"char + i", 1, OpLoc, 0, "x =  &(p[i])"},
    };
    for (const Row &row : rows) {
        TypeWorld w;
        Type *target = w.named(row.pointee == 1 ? "char" : "int");
        Variable *p = w.variable("p", w.pointer(target));
        Variable *x = w.variable("x");
        Variable *i = w.variable("i", w.named("int"));
        ExprNode *offset = row.op == OpConst ? w.kit.c(row.k)
                           : row.op == OpLoc ? w.sym(i)
                                             : w.node(row.op, w.sym(i), w.kit.c(row.k));
        Stmt *s = w.stmt(w.node(OpAssign, w.sym(x), w.node(OpAdd, w.sym(p), offset)));
        w.run();
        EXPECT_EQ(w.text(s), row.expected) << row.name;
    }
}

TEST(TypeAnalyzerRules, DereferenceOfAddressCollapses)
{
    TypeWorld w;
    Variable *v = w.variable("v", w.named("int"));
    Variable *x = w.variable("x");
    Stmt *s = w.stmt(w.node(OpAssign, w.sym(x), w.node(OpDeref, w.node(OpAddrOf, w.sym(v)))));
    w.run();
    EXPECT_EQ(w.text(s), "x = v");
    EXPECT_EQ(x->type, w.named("int"));
}

TEST(TypeAnalyzerRules, CallsTakeTheirPrototype)
{
    TypeWorld w;
    Type *charPointer = w.pointer(w.named("char"));
    TypeTestFunction f("f");
    f.returnType = w.named("int");
    Variable *parameter = w.variable("s", charPointer);
    f.parameters.append(parameter);
    Variable *a = w.variable("a");
    Variable *x = w.variable("x");
    ExprNode *argument = w.sym(a);
    ExprNode *call = w.node(OpCall, w.sym(&f), w.node(OpList, argument));
    w.stmt(w.node(OpAssign, w.sym(x), call));
    w.run();
    EXPECT_EQ(argument->type, charPointer);
    EXPECT_EQ(a->type, charPointer);
    EXPECT_EQ(x->type, w.named("int"));
    EXPECT_EQ(call->type, w.named("int"));
    f.parameters.release();
}

TEST(TypeAnalyzerRules, SingleCandidateTypesTheLocalAtThatLocation)
{
    TypeWorld w;
    Type *charPointer = w.pointer(w.named("char"));
    Location *slot = w.kit.loc(LocFrameBase, -8);
    Variable *local = w.variable("local", nullptr, slot);
    Variable *twice = w.variable("twice", nullptr, slot);
    Address none;
    twice->addLocation(*w.kit.loc(LocRegister, 0, 1), none, 0);
    w.world.proc->variables.append(local);
    w.world.proc->variables.append(twice);
    Variable *text = w.variable("text", charPointer);
    w.stmt(w.node(OpAssign, w.kit.at(slot), w.sym(text)));
    w.run();
    EXPECT_EQ(local->type, charPointer);
    EXPECT_EQ(twice->type, nullptr);
}

// A local inside a structure local is the member or array element at its
// offset as wide as the local; a store narrower than the structure into
// the structure itself is its first member.
TEST(TypeAnalyzerRules, LocalsInsideAStructureLocalBecomeMembers)
{
    const struct {
        int offset;      // of the inner local; 0 for none, the store is into v
        bool isShort;    // the inner local's type: short, else untyped
        int width;       // of the store
        const char *expected;
    } rows[] = {
        {-12, false, 4, "v.b = 1"},
        {-2, true, 2, "v.arr[1] = 1"},
        {0, false, 4, "v.a = 1"},
        // No member starts at offset 2, and a store as wide as the
        // structure is the whole structure.
        {-14, false, 4, "part = 1"},
        {0, false, 16, "v = 1"},
    };
    for (const auto &row : rows) {
        StructWorld w;
        Variable *whole = w.variable("v", w.s, w.kit.loc(LocFrameBase, -16));
        w.world.proc->variables.append(whole);
        Variable *target = whole;
        if (row.offset) {
            target = w.variable("part", row.isShort ? w.shortType : nullptr, w.kit.loc(LocFrameBase, row.offset));
            w.world.proc->variables.append(target);
        }
        Stmt *s = w.stmt(w.node(OpAssign, w.sym(target, row.width), w.kit.c(1), row.width));
        w.run();
        EXPECT_EQ(w.text(s), row.expected) << row.offset << " " << row.width;
        bool merged = std::string(row.expected).find("part") == std::string::npos;
        EXPECT_EQ(w.world.proc->variables.count(), merged ? 1 : 2) << row.offset;
    }
}

// A structure local overlapping the end of another (a debug record a few
// bytes off): a member store lands on the outer's member at its place, of
// its own width, and the local itself, reaching past the end, stays.
TEST(TypeAnalyzerRules, ALocalOverlappingAStructureLocalKeepsEachStoreInPlace)
{
    StructWorld w;
    Type *triple = w.make(TypeStruct, "P", 12);
    w.member(triple, "x", 0, w.intType);
    w.member(triple, "y", 4, w.intType);
    w.member(triple, "z", 8, w.intType);
    Variable *whole = w.variable("v", w.s, w.kit.loc(LocFrameBase, -16));
    Variable *over = w.variable("pr", triple, w.kit.loc(LocFrameBase, -8));
    w.world.proc->variables.append(whole);
    w.world.proc->variables.append(over);
    ExprNode *field = w.node(OpMember, w.sym(over, 12));
    field->member = triple->members.data()[0];
    field->type = w.intType;
    Stmt *store = w.stmt(w.node(OpAssign, field, w.kit.c(1)));
    Stmt *copy = w.stmt(w.node(OpAssign, w.sym(over, 12), w.sym(over, 12), 12));
    w.run();
    EXPECT_EQ(w.text(store), "v.m = 1");
    EXPECT_EQ(w.text(copy), "pr = pr");
    EXPECT_EQ(w.world.proc->variables.count(), 2);
}

// A word read from a global array of structures is the first member of
// its first element.
TEST(TypeAnalyzerRules, NarrowReadOfAGlobalArrayIsItsFirstWord)
{
    StructWorld w;
    Type *pair = w.make(TypeArray, "S[2]", 32, w.s);
    Variable *table = w.variable("table", pair);
    Variable *x = w.variable("x");
    Stmt *s = w.stmt(w.node(OpAssign, w.sym(x), w.sym(table)));
    w.run();
    EXPECT_EQ(w.text(s), "x = table[0].a");
}

TEST(TypeAnalyzerRules, SharedCastLeavesEveryTreeItSharesIn)
{
    // One cast node below two statements: both lose it, neither keeps a
    // dead node.
    TypeWorld w;
    Type *charPointer = w.pointer(w.named("char"));
    Variable *text = w.variable("text", charPointer);
    Variable *x = w.variable("x");
    ExprNode *cast = w.node(OpCast, w.sym(text));
    cast->type = charPointer;
    Stmt *assign = w.stmt(w.node(OpAssign, w.sym(x), cast));
    Stmt *back = w.world.proc->newStmt(StmtReturn);
    back->expr = w.world.proc->newExpr(w.node(OpReturn, cast));
    w.block->statements.append(back);
    w.run();
    EXPECT_EQ(shape(assign->expr->root), "Assign($x,$text)");
    EXPECT_EQ(shape(back->expr->root), "Return($text)");
}
