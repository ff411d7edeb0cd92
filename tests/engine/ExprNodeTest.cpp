#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "core/database/SymbolTable.h"
#include "engine/ExprNode.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// Assignments into eax or one of its parts, each with whether it only
// copies into an overlapping register: its value reads a register and every
// register it reads overlaps the one written, without reading memory or the
// target itself. Values nested past 64 levels are judged by a slower walk
// with a depth limit of its own: a register found only below it does not
// count.
struct OverlapCase {
    const char *name;
    ExprNode *assign;
    bool copies;
};

std::vector<OverlapCase> overlapCases(ExprKit &k)
{
    auto nested = [&](ExprNode *leaf, int depth) {
        ExprNode *tree = leaf;
        for (int i = 0; i < depth; i++)
            tree = k.n(OpAdd, k.c(1), tree);
        return tree;
    };
    return {
        {"low byte of the register", k.n(OpAssign, k.reg(X86RegAl), k.reg(X86RegEax)), true},
        {"masked whole register", k.n(OpAssign, k.reg(X86RegAx), k.n(OpAnd, k.reg(X86RegEax), k.c(0xffff))), true},
        {"another register", k.n(OpAssign, k.reg(X86RegEax), k.reg(X86RegEbx)), false},
        {"the register itself", k.n(OpAssign, k.reg(X86RegEax), k.reg(X86RegEax)), false},
        {"a constant", k.n(OpAssign, k.reg(X86RegAx), k.c(5)), false},
        {"masked other register", k.n(OpAssign, k.reg(X86RegAx), k.n(OpAnd, k.reg(X86RegEbx), k.c(0xffff))), false},
        {"constants alone", k.n(OpAssign, k.reg(X86RegEax), k.n(OpAdd, k.c(1), k.c(2))), false},
        {"reads memory too", k.n(OpAssign, k.reg(X86RegAx), k.n(OpAdd, k.reg(X86RegEax), k.n(OpDeref, k.reg(X86RegEbx)))), false},
        {"a load", k.n(OpAssign, k.reg(X86RegAx), k.n(OpDeref, k.reg(X86RegEax))), false},
        {"reads its target", k.n(OpAssign, k.reg(X86RegEax), k.n(OpAdd, k.reg(X86RegEax), k.c(1))), false},
        {"reads its target beside an overlap",
         k.n(OpAssign, k.reg(X86RegAx), k.n(OpOr, k.reg(X86RegEax), k.reg(X86RegAx))), false},
        {"overlap beside a deep constant chain",
         k.n(OpAssign, k.reg(X86RegAx), k.n(OpAdd, k.reg(X86RegEax), nested(k.c(0), 80))), true},
        {"overlap only past the depth limit", k.n(OpAssign, k.reg(X86RegAx), nested(k.reg(X86RegEax), 80)), false},
        {"overlap just within the depth limit", k.n(OpAssign, k.reg(X86RegAx), nested(k.reg(X86RegEax), 64)), true},
    };
}

TEST(ExprNodeTest, EqualityIsStructural)
{
    ExprKit k;
    Address a1, a2;
    a1.setValue(0x1000);
    a2.setValue(0x2000);
    ExprNode *s1 = k.n(OpString), *s2 = k.n(OpString);
    s1->address = &a1;
    s2->address = &a2;
    ExprNode *nan1 = k.n(OpFloat), *nan2 = k.n(OpFloat);
    nan1->real = nan2->real = std::nan("");
    ExprNode *bare = k.n(OpLoc);
    struct Case {
        const char *what;
        ExprNode *a, *b;
        bool equal;
    } cases[] = {
        {"missing child not compared", k.n(OpAdd, k.reg(1)), k.n(OpAdd, k.reg(1), k.reg(2)), true},
        {"strings whatever their addresses", s1, s2, true},
        {"same register", k.reg(3), k.reg(3), true},
        {"other register", k.reg(3), k.reg(4), false},
        {"location node without location", bare, bare, false},
        {"constants differ", k.c(1), k.c(2), false},
        {"ops differ", k.n(OpAdd, k.c(1), k.c(2)), k.n(OpSub, k.c(1), k.c(2)), false},
        {"children differ", k.n(OpAdd, k.c(1), k.c(2)), k.n(OpAdd, k.c(1), k.c(3)), false},
        {"NaN equals nothing", nan1, nan2, false},
        {"null", k.c(1), nullptr, false},
    };
    for (const Case &t : cases)
        EXPECT_EQ(ExprNode::equals(t.a, t.b), t.equal) << t.what;
}

TEST(ExprNodeTest, ConstantTestsAndValues)
{
    ExprKit k;
    ExprNode *constZeroLoc = k.at(k.loc(LocConstant, 0));
    ExprNode *paramConst = k.at(k.loc(LocConstant, 5), OpParamLoc);
    EXPECT_TRUE(isConstNode(constZeroLoc));
    EXPECT_EQ(constValue(constZeroLoc), 0);
    EXPECT_EQ(constValue(k.c(-7)), -7);
    EXPECT_FALSE(isConstNode(k.reg(0)));
    EXPECT_EQ(constValue(k.reg(0)), NoConstant);
    EXPECT_FALSE(isConstNode(paramConst));
    EXPECT_EQ(constValue(paramConst), 0xBADBAD);
    EXPECT_EQ(constValue(nullptr), 0xBADBAD);

    EXPECT_EQ(registerOfNode(k.reg(6)), 6);
    EXPECT_EQ(registerOfNode(constZeroLoc), -1);
    EXPECT_EQ(registerOfNode(k.c(1)), 0);
    EXPECT_TRUE(isRegOrTempNode(k.temp(2)));
    EXPECT_FALSE(isRegisterNode(k.temp(2)));
}

TEST(ExprNodeTest, StackAndFramePointerComeFromTheMainBinary)
{
    ExprKit k;
    EXPECT_FALSE(isStackPointerNode(k.reg(X86RegEsp))) << "no binary being analysed";
    X86World world;
    EXPECT_TRUE(isStackPointerNode(k.reg(X86RegEsp)));
    EXPECT_FALSE(isStackPointerNode(k.reg(X86RegEbp)));
    EXPECT_TRUE(isFramePointerNode(k.reg(X86RegEbp)));
}

TEST(ExprNodeTest, NegateEveryRelation)
{
    ExprKit k;
    struct Case {
        int op, negated;
    } cases[] = {{OpEq, OpNe}, {OpNe, OpEq}, {OpGt, OpLe}, {OpLe, OpGt},
                 {OpLt, OpGe}, {OpGe, OpLt}, {OpAdd, OpAdd}};
    for (const Case &t : cases) {
        ExprNode *node = k.n(t.op, k.reg(0), k.reg(1));
        negateCondition(node);
        EXPECT_EQ(node->op, t.negated) << exprOpName(t.op);
    }

    ExprNode *both = k.n(OpLogicalAnd, k.n(OpLt, k.reg(0), k.reg(1)), k.n(OpEq, k.reg(2), k.reg(3)));
    negateCondition(both);
    EXPECT_EQ(shape(both), "LOr(Ge(r0,r1),Ne(r2,r3))");
    negateCondition(both);
    EXPECT_EQ(shape(both), "LAnd(Lt(r0,r1),Eq(r2,r3))");

    ExprNode *branch = k.n(OpIfGoto, nullptr, k.n(OpGt, k.reg(0), k.c(0)));
    negateCondition(branch);
    EXPECT_EQ(shape(branch), "IfGoto(-,Le(r0,0))");
    negateCondition(nullptr);
}

TEST(ExprNodeTest, CalledProcLooksThroughOneLevel)
{
    ExprKit k;
    Address at;
    Symbol f(SymFunction, at);
    EXPECT_EQ(ExprNode::calledProc(k.n(OpCall, k.sym(&f))), &f);
    EXPECT_EQ(ExprNode::calledProc(k.n(OpCall, k.n(OpDeref, k.sym(&f)))), &f);
    EXPECT_EQ(ExprNode::calledProc(k.n(OpCall, k.n(OpCast, k.sym(&f)))), &f);
    EXPECT_EQ(ExprNode::calledProc(k.n(OpCall, k.n(OpDeref, k.reg(0)))), nullptr);
    EXPECT_EQ(ExprNode::calledProc(k.n(OpCall, k.reg(0))), nullptr);
    EXPECT_EQ(ExprNode::calledProc(k.n(OpAdd, k.sym(&f))), nullptr);
}

TEST(ExprNodeTest, CloneCopiesOneNodeWithItsOwnLocation)
{
    ExprKit k;
    ExprNode *reg = k.reg(5);
    reg->size = 4;
    reg->flags = 0x11;
    reg->left = k.c(1);
    ExprNode *copy = reg->cloneNode();
    EXPECT_EQ(copy->op, OpLoc);
    EXPECT_EQ(copy->size, 4);
    EXPECT_EQ(copy->flags, 0);
    EXPECT_EQ(copy->left, nullptr);
    EXPECT_NE(copy->location, reg->location);
    EXPECT_TRUE(ExprNode::equals(copy, k.reg(5)));
    delete copy->location;
    delete copy;

    ExprNode *big = k.c(0x123456789ALL);
    copy = big->cloneNode();
    EXPECT_EQ(copy->value, 0x123456789ALL) << "constants keep all 64 bits";
    delete copy;
}

// The sets of a few statements on x86 (esp is register 7), with temporaries
// 1 to 3 numbered after the registers.
class SetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.proc->lowestTemp = 1;
        world.proc->highestTemp = 3;
        analyzer = new DataFlowAnalyzer(world.proc);
        currentDataFlowAnalyzer = analyzer;
        registers = analyzer->registerCount;
        callee = new Proc(Address());
        callee->file = &world.file;
        callee->flags = ProcCallBehavior;
        callee->inputRegisterSet = setOf({X86RegEcx});
        callee->changedRegisterSet = setOf({X86RegEax, X86RegEdx});
        callee->outputRegisterSet = setOf({X86RegEax});
    }
    void TearDown() override
    {
        delete callee;
        delete analyzer;
    }
    BitSet *setOf(std::initializer_list<int> members)
    {
        BitSet *set = new BitSet;
        set->init(registers);
        for (int bit : members)
            set->set(bit);
        return set;
    }
    std::string uses(ExprNode *tree)
    {
        BitSet set;
        set.init(analyzer->bitCount);
        collectUses(tree, set);
        std::string text = bits(&set);
        set.release();
        return text;
    }
    std::string defs(ExprNode *tree)
    {
        BitSet set;
        set.init(analyzer->bitCount);
        collectDefs(tree, set);
        std::string text = bits(&set);
        set.release();
        return text;
    }
    // The one-walk gathering as "uses| defs", or "stops" at a call or
    // return; each word it gives must hold a bit and come once.
    std::string plain(ExprNode *tree)
    {
        BitSet u, d;
        u.init(analyzer->bitCount);
        d.init(analyzer->bitCount);
        std::vector<UseDefWord> words;
        bool whole = collectPlainUsesDefs(tree, analyzer->bitCount, words);
        for (const UseDefWord &w : words) {
            if (!(w.uses | w.defs) || (u.words[w.word] | d.words[w.word]))
                ADD_FAILURE() << "word " << w.word << " empty or given twice";
            u.words[w.word] |= w.uses;
            d.words[w.word] |= w.defs;
        }
        std::string text = whole ? bits(&u) + "| " + bits(&d) : "stops";
        u.release();
        d.release();
        return text;
    }
    std::string n(int bit) { return std::to_string(bit); }

    X86World world;
    ExprKit k;
    DataFlowAnalyzer *analyzer = nullptr;
    Proc *callee = nullptr;
    int registers = 0;
};

TEST_F(SetsTest, UsesAndDefinitions)
{
    ASSERT_GT(registers, 8);
    EXPECT_EQ(analyzer->bitCount, registers + 4);
    std::string t1 = n(registers), t3 = n(registers + 2), sp = n(X86RegEsp);
    ExprNode *opTemp = k.n(OpTemp);
    opTemp->value = 2;
    ExprNode *ownLeft = k.n(OpAssign, nullptr, k.reg(2));
    ownLeft->left = ownLeft;
    struct Case {
        const char *what;
        ExprNode *tree;
        std::string uses, defs;
    } cases[] = {
        {"assignment to a register", k.n(OpAssign, k.reg(0), k.n(OpAdd, k.reg(1), k.temp(1))),
         "1, " + t1 + "; ", "0; "},
        {"store through a register", k.n(OpAssign, k.n(OpDeref, k.reg(3)), k.reg(1)), "1, 3; ",
         "; "},
        {"push", k.n(OpPush, k.reg(5)), "5, " + sp + "; ", sp + "; "},
        {"pop", k.n(OpPop, k.reg(5)), sp + "; ", "5, " + sp + "; "},
        {"memory and constants have no bit", k.n(OpAssign, k.at(k.loc(LocAddress)), k.c(3)),
         "; ", "; "},
        {"temporary destination", k.n(OpAssign, k.temp(3), k.reg(2)), "2; ", t3 + "; "},
        {"return with a value", k.n(OpReturn, k.reg(0)), "0; ",
         t1 + ", " + n(registers + 1) + ", " + t3 + ", " + n(registers + 3) + "; "},
        {"select", k.n(OpSelect, k.reg(1), k.n(OpSelect, k.reg(2), k.reg(3))), "1, 2, 3; ", "; "},
        {"temporary node", k.n(OpAssign, k.reg(0), opTemp), n(registers + 1) + "; ", "0; "},
        {"pop through a store", k.n(OpAssign, k.n(OpDeref, k.reg(3)), k.n(OpPop, k.reg(6))),
         "3, " + sp + "; ", "6, " + sp + "; "},
        {"a node that is its own left child", ownLeft, "2; ", "; "},
    };
    for (const Case &t : cases) {
        EXPECT_EQ(uses(t.tree), t.uses) << t.what;
        EXPECT_EQ(defs(t.tree), t.defs) << t.what;
        // Gathered in one walk, the same bits, unless the tree returns.
        bool returns = t.tree->op == OpReturn;
        EXPECT_EQ(plain(t.tree), returns ? "stops" : t.uses + "| " + t.defs) << t.what;
    }
}

TEST_F(SetsTest, CallRegistersAddToWhatTheStatementGathered)
{
    // ebx = esi; callee(edi): the callee's inputs and changed registers join
    // the statement's own instead of replacing them.
    ExprNode *call = k.n(OpCall, k.sym(callee), k.reg(X86RegEdi));
    ExprNode *tree = k.n(OpList, k.n(OpAssign, k.reg(X86RegEbx), k.reg(X86RegEsi)), call);
    EXPECT_EQ(uses(tree), "2, 4, 5; ");   // ecx from the callee, edi, esi
    EXPECT_EQ(plain(tree), "stops");
    EXPECT_EQ(defs(tree), "0, 1, 3; ");   // eax and edx from the callee, ebx

    // A return without value reads the procedure's outputs, on top of the rest.
    world.proc->outputRegisterSet = setOf({X86RegEax});
    ExprNode *exit = k.n(OpList, k.n(OpAssign, k.reg(X86RegEbx), k.reg(X86RegEsi)), k.n(OpReturn));
    EXPECT_EQ(uses(exit), "0, 5; ");
}

TEST_F(SetsTest, ReadsOfOneLocation)
{
    Location *ecx = k.loc(LocRegister, 0, X86RegEcx);
    Location *eax = k.loc(LocRegister, 0, X86RegEax);
    ExprNode *sum = k.n(OpAdd, k.reg(X86RegEcx), k.reg(X86RegEcx));
    ExprNode *assign = k.n(OpAssign, k.reg(X86RegEax), sum);
    EXPECT_TRUE(readsLocation(assign, ecx));
    EXPECT_FALSE(readsLocation(assign, eax)) << "the destination is written, not read";
    EXPECT_FALSE(readsLocation(k.n(OpMember, k.reg(X86RegEcx)), ecx));
    ExprNode *loop = k.n(OpAdd, k.reg(X86RegEcx));
    loop->right = loop;
    EXPECT_FALSE(readsLocation(loop, ecx));

    // The callee reads ecx: the call itself is the reading node.
    ExprNode *call = k.n(OpCall, k.sym(callee), k.reg(X86RegEcx));
    EXPECT_TRUE(readsLocation(k.n(OpCall, k.sym(callee)), ecx));
    EXPECT_FALSE(readsLocation(k.n(OpCall, k.sym(callee)), eax));

    PoolAllocator pool("test.uses", sizeof(Use));
    collectLocationUses(k.n(OpList, assign, call), ecx, pool, nullptr, nullptr);
    ASSERT_EQ(pool.objectCount(), 4);
    // A list is walked right before left, like every binary node.
    const ExprNode *expected[] = {call->right, call, sum->right, sum->left};
    PoolCursor cursor;
    Use *use = static_cast<Use *>(pool.firstObject(cursor));
    for (const ExprNode *node : expected) {
        ASSERT_NE(use, nullptr);
        EXPECT_EQ(use->node, node);
        EXPECT_EQ(use->location, ecx);
        use = static_cast<Use *>(pool.nextObject(cursor));
    }
}

// The keys listed for a tree name exactly the registers and temporaries
// that the search for one location finds read, and a tree that shares its
// subtrees along very many paths is still searched quickly and rightly.
TEST_F(SetsTest, ReadKeysNameWhatTheSearchFinds)
{
    ExprNode *opTemp = k.n(OpTemp);
    opTemp->value = 2;
    ExprNode *sharedSum = k.reg(X86RegEcx);
    for (int i = 0; i < 40; i++)
        sharedSum = k.n(OpAdd, sharedSum, sharedSum);
    ExprNode *trees[] = {
        k.n(OpAssign, k.reg(X86RegEax), k.n(OpAdd, k.reg(X86RegEcx), k.temp(1))),
        k.n(OpAssign, k.n(OpDeref, k.reg(X86RegEbx)), k.reg(X86RegEdx)),
        k.n(OpAssign, k.temp(3), k.n(OpSub, opTemp, k.reg(X86RegEsi))),
        k.n(OpMember, k.reg(X86RegEdi)),
        k.n(OpCall, k.sym(callee), k.reg(X86RegEbx)),
        k.n(OpAssign, k.reg(X86RegEax), sharedSum),
    };
    Location *candidates[] = {
        k.loc(LocRegister, 0, X86RegEax), k.loc(LocRegister, 0, X86RegEcx),
        k.loc(LocRegister, 0, X86RegEdx), k.loc(LocRegister, 0, X86RegEbx),
        k.loc(LocRegister, 0, X86RegEsi), k.loc(LocRegister, 0, X86RegEdi),
        k.loc(LocTemporary, 1),           k.loc(LocTemporary, 2),
        k.loc(LocTemporary, 3),
    };
    // Asked for ecx and two temporaries, the walk leaves out the rest of
    // what is read, and nothing else.
    std::vector<uint64_t> wantedKeys = {readKey(candidates[1]), readKey(candidates[6]), readKey(candidates[8])};
    std::sort(wantedKeys.begin(), wantedKeys.end());
    WantedReadKeys some(wantedKeys);
    for (size_t t = 0; t < sizeof trees / sizeof trees[0]; t++) {
        std::vector<uint64_t> keys, kept;
        collectReadKeys(trees[t], keys);
        collectReadKeys(trees[t], kept, nullptr, &some);
        for (Location *where : candidates) {
            bool listed = std::find(keys.begin(), keys.end(), readKey(where)) != keys.end();
            EXPECT_EQ(listed, readsLocation(trees[t], where))
                << "tree " << t << ", location kind " << where->kind << " number "
                << (where->kind == LocRegister ? where->reg : where->value);
            bool listedKept = std::find(kept.begin(), kept.end(), readKey(where)) != kept.end();
            bool wanted = std::binary_search(wantedKeys.begin(), wantedKeys.end(), readKey(where));
            EXPECT_EQ(listedKept, listed && wanted) << "tree " << t;
        }
    }
    EXPECT_TRUE(readsLocation(sharedSum, candidates[1]));
    EXPECT_FALSE(readsLocation(sharedSum, candidates[0]));
}

TEST_F(SetsTest, FirstAndLastRegisterReferences)
{
    int count = registers;
    PtrArray<ExprNode> first, last;
    for (int i = 0; i < count; i++) {
        first.append(nullptr);
        last.append(nullptr);
    }
    // al = ecx; edx = eax: al counts as eax, its outermost register.
    ExprNode *a = k.n(OpAssign, k.reg(X86RegAl), k.reg(X86RegEcx));
    ExprNode *b = k.n(OpAssign, k.reg(X86RegEdx), k.reg(X86RegEax));
    collectRegisterRefs(a, nullptr, &first, &last, world.proc);
    collectRegisterRefs(b, nullptr, &first, &last, world.proc);
    EXPECT_EQ(first.at(X86RegEax), a);
    EXPECT_EQ(last.at(X86RegEax), b);
    EXPECT_EQ(first.at(X86RegEcx), a);
    EXPECT_EQ(last.at(X86RegEcx), a);
    EXPECT_EQ(first.at(X86RegAl), nullptr);

    // A call to a procedure with register parameters: its inputs and outputs
    // are first accesses unless an earlier one is known; registers it
    // neither changes nor reads are last accesses, and so is the
    // return-value register.
    ExprNode *call = k.n(OpCall, k.sym(callee));
    ExprNode *statement = k.n(OpAssign, k.reg(X86RegEbx), call);
    collectRegisterRefs(statement, nullptr, &first, &last, world.proc);
    EXPECT_EQ(first.at(X86RegEcx), a);
    EXPECT_EQ(first.at(X86RegEax), a);
    EXPECT_EQ(first.at(X86RegEdx), b);
    EXPECT_EQ(last.at(X86RegEsi), statement);
    EXPECT_EQ(last.at(X86RegEdx), b);
    Location result;
    if (world.file.processor()->returnValueLocation(result) && result.kind == LocRegister) {
        EXPECT_EQ(last.at(result.reg), statement);
    }
    // A call statement of its own is the access.
    PtrArray<ExprNode> fresh;
    for (int i = 0; i < count; i++)
        fresh.append(nullptr);
    ExprNode *alone = k.n(OpCall, k.sym(callee));
    collectRegisterRefs(alone, nullptr, &fresh, nullptr, world.proc);
    EXPECT_EQ(fresh.at(X86RegEcx), alone);
    fresh.release();
    collectRegisterRefs(nullptr, nullptr, nullptr, nullptr, world.proc);
}

// The register walk passes over an assignment that only copies into an
// overlapping register (no access of either register, so no last access of
// the one written) exactly where copiesIntoOverlap says it copies: the walk
// answers the common shapes itself.
TEST_F(SetsTest, RegisterWalkSkipsTheCopiesIntoOverlaps)
{
    for (const OverlapCase &c : overlapCases(k)) {
        PtrArray<ExprNode> first, last;
        first.fillNull(registers);
        last.fillNull(registers);
        collectRegisterRefs(c.assign, nullptr, &first, &last, world.proc);
        bool skipped = last.at(X86RegEax) == nullptr;
        EXPECT_EQ(c.copies, skipped) << c.name;
    }
}

// A register counts as its outermost register on the processor of the
// walked procedure's file, also when the file's processor changes between
// walks: r8b is part of r8d on x86-64 and no x86 register at all, which
// keeps its own number.
TEST_F(SetsTest, RegisterReferencesFollowTheFilesProcessor)
{
    Processor *x86 = world.file.processor();
    int count = getX64Processor()->registerCount();
    for (Processor *cpu : {x86, getX64Processor(), x86}) {
        world.file.setProcessor(cpu);
        PtrArray<ExprNode> first;
        for (int i = 0; i < count; i++)
            first.append(nullptr);
        ExprNode *write = k.n(OpAssign, k.reg(X86RegR8b), k.reg(X86RegEcx));
        collectRegisterRefs(write, nullptr, &first, nullptr, world.proc);
        bool wide = cpu != x86;
        EXPECT_EQ(first.at(X86RegR8b), wide ? nullptr : write);
        EXPECT_EQ(first.at(X86RegR8d), wide ? write : nullptr);
        first.release();
    }
}

TEST(ExprNodeTest, CharPointerIdiomBecomesAMemberReference)
{
    ExprKit k;
    SymbolTable table;
    Type *charPointer = new Type;
    charPointer->kind = TypePointer;
    charPointer->name = "char *";
    table.addType(charPointer);
    Type *point = new Type;
    point->kind = TypeStruct;
    point->name = "point";
    for (int offset : {0, 4}) {
        TypeMember *member = new TypeMember;
        member->name = offset ? "y" : "x";
        member->offset = offset;
        point->addMember(member);
    }
    table.addType(point);
    Variable variable;
    variable.type = point;

    auto idiom = [&](int64_t offset, Type *castType) {
        ExprNode *cast = k.n(OpCast, k.n(OpAddrOf, k.sym(&variable)));
        cast->type = castType;
        return k.n(OpAdd, k.n(OpDeref, cast), k.c(offset));
    };
    ExprNode *hit = idiom(4, charPointer);
    EXPECT_TRUE(rewriteCharPointerIndex(hit, &table));
    EXPECT_EQ(hit->op, OpAddrOf);
    ASSERT_EQ(hit->left->op, OpArrow);
    EXPECT_EQ(hit->left->left->symbol, &variable);
    EXPECT_STREQ(hit->left->member->name.c_str(), "y");
    EXPECT_EQ(hit->right, nullptr);

    ExprNode *noMember = idiom(2, charPointer);
    EXPECT_FALSE(rewriteCharPointerIndex(noMember, &table));
    EXPECT_EQ(noMember->op, OpAdd);
    EXPECT_FALSE(rewriteCharPointerIndex(idiom(4, point), &table)) << "not a char * cast";
}

} // namespace

// Only x86-64 keeps a register wider than the return register apart from
// it: a 64-bit value returns whole in rax there, a 32-bit one in eax, and
// every other processor returns in its one register.
TEST(ExprNodeTest, ValuesWiderThanTheReturnRegisterReturnInItsWiderRegister)
{
    Type wide, narrow;
    wide.kind = narrow.kind = TypeInteger;
    wide.size = 8;
    narrow.size = 4;
    struct Case {
        Processor *cpu;
        int wider;   // -1: none
    } cases[] = {
        {getX64Processor(), X86RegRax}, {getX86Processor(), -1}, {getPPCProcessor(), -1},
        {getM68kProcessor(), -1},      {getSparcProcessor(), -1}, {getARMProcessor(), -1},
    };
    for (const Case &c : cases) {
        Location ret;
        ASSERT_TRUE(c.cpu->returnValueLocation(ret)) << c.cpu->name.c_str();
        int r = ret.reg;
        EXPECT_EQ(c.wider, widerReturnRegister(c.cpu, r)) << c.cpu->name.c_str();
        EXPECT_EQ(c.wider >= 0 ? c.wider : r, valueRegisterForType(c.cpu, r, &wide))
            << c.cpu->name.c_str();
        EXPECT_EQ(r, valueRegisterForType(c.cpu, r, &narrow)) << c.cpu->name.c_str();
        EXPECT_EQ(r, valueRegisterForType(c.cpu, r, nullptr)) << c.cpu->name.c_str();
    }
}

// The prototype headers name register-wide integers "long" (size_t is a
// typedef of it): where the target's long is 8 bytes a call of strlen
// leaves its whole value in rax; where it is 4 (Windows x64, i386) only eax.
TEST(ExprNodeTest, DeclaredLongFillsTheReturnRegisterWhereLongIs8Bytes)
{
    // Linux x86-64 (LP64) and Windows x64 (LLP64) and i386 tables.
    SymbolTable lp64, llp64;
    lp64.addBasicTypes(8);
    llp64.addBasicTypes(4);
    Type sizeType, windowsSize;
    sizeType.kind = windowsSize.kind = TypeTypedef;
    sizeType.target = lp64.findType("unsigned long");
    windowsSize.target = llp64.findType("unsigned long");
    ASSERT_NE(sizeType.target, nullptr);
    ASSERT_NE(windowsSize.target, nullptr);
    Location ret;
    ASSERT_TRUE(getX64Processor()->returnValueLocation(ret));
    EXPECT_EQ(X86RegRax, valueRegisterForType(getX64Processor(), ret.reg, &sizeType));
    EXPECT_EQ((int)ret.reg, valueRegisterForType(getX64Processor(), ret.reg, &windowsSize));
    EXPECT_EQ((int)ret.reg, valueRegisterForType(getX64Processor(), ret.reg, lp64.findType("int")));
    ASSERT_TRUE(getX86Processor()->returnValueLocation(ret));
    EXPECT_EQ((int)ret.reg, valueRegisterForType(getX86Processor(), ret.reg, &windowsSize));
}

TEST(ExprNodeTest, CopiesIntoOverlappingRegister)
{
    ExprKit k;
    Processor *cpu = getX86Processor();
    for (const OverlapCase &c : overlapCases(k))
        EXPECT_EQ(c.copies, copiesIntoOverlap(c.assign, cpu)) << c.name;
}
