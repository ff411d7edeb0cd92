/*
 * Tests for statements and their expression trees: building them from micro-operations, rewriting
 * them, parsing and evaluating expression text, and printing lifted instructions as C. Most tests
 * make locations and nodes in an ExprKit, run one builder or pass, and compare the printed shape
 * of the tree with an expected string; pointers, sizes and flags are checked where the printed
 * shape can't show them. Trees live in the kit's pools, so the kit has to outlive the statements
 * and roots taken from it. A statement that only serves to run a pass is first given the kit's
 * pools through init, often with a null root.
 */
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "engine/Statement.h"
#include "processors/x86/X86Lifter.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"

namespace {

// Micro-operations over locations of the kit, as a lifter makes them.
struct MicroOps {
    // Held by reference: several MicroOps can draw on one kit, and the kit has to outlive them.
    ExprKit &k;
    MicroOpList list;
    // The list is handed the addresses of these records, so an object can take at most eight
    // operations and must stay where it is while its list is in use. Tests with longer lists bring
    // their own storage.
    MicroOp ops[8];
    int used = 0;

    // A default instruction address. It matters where the builder looks up a record by
    // instruction, and the resolving tests set their own for that reason.
    explicit MicroOps(ExprKit &kit) : k(kit) { list.address.setValue(0x401000); }

    // Operands left out stay null, which is how a test says that an operation lacks them. The
    // record comes back by reference so that the caller can still set its flag mask or condition
    // before the build.
    MicroOp &add(int op, Location *dest = nullptr, Location *src1 = nullptr,
                 Location *src2 = nullptr)
    {
        MicroOp &m = ops[used++];
        m.init(op, 4);
        m.dest = dest;
        m.src1 = src1;
        m.src2 = src2;
        list.append(&m);
        return m;
    }
    Location *reg(int r)
    {
        Location *l = k.loc(LocRegister, 0, r);
        l->size = 4;
        return l;
    }
    Location *constant(int64_t v) { return k.loc(LocConstant, v); }
};

// No list for separate trees is passed, so several operations end up chained under one root. The
// result is null when the list is empty.
ExprNode *build(ExprKit &k, MicroOps &m, Statement &s)
{
    s.buildFromMicroOps(m.list, &k.nodes, &k.locations);
    return s.root;
}

// Each form runs through the builder alone, and the root is checked for its shape, its size, its
// flags, and whether its left leaf is the operand itself or a copy.
TEST(StatementTest, MicroOperationFormsBecomeTrees)
{
    // Operands are given as a prefix: 2 means a destination and a first source, so "one source"
    // with 2 operands reads r0 = ~r1. An operation code with no name prints as its number, hence
    // ?70.
    struct Case {
        const char *what;
        int op;
        int operands;   // how many of reg 0, reg 1, reg 2 are given
        std::string tree;
        int size;
    } cases[] = {
        {"assignment", OpAssign, 2, "Assign(r0,r1)", 4},
        {"two sources", OpAdd, 3, "Assign(r0,Add(r1,r2))", 4},
        {"one source", OpComplement, 2, "Assign(r0,Compl(r1))", 4},
        {"code above the table", 70, 3, "Assign(r0,?70(r1,r2))", 4},
        {"asm with two operands", OpAsm, 2, "Asm(r0,r1)", 4},
        {"asm with one operand", OpAsm, 1, "Asm", 4},
        {"return without operand", OpReturn, 0, "Return", 0},
        {"push", OpPush, 1, "Push(r0)", 4},
        {"pop", OpPop, 1, "Pop(r0)", 4},
        {"call", OpCall, 1, "Call(r0)", 4},
        {"goto", OpGoto, 1, "Goto(r0)", 4},
    };
    for (const Case &t : cases) {
        ExprKit k;
        MicroOps m(k);
        // The pointers are kept because the last check compares the identity of a location, which
        // equal contents would not settle.
        Location *r[] = {m.reg(0), m.reg(1), m.reg(2)};
        MicroOp &op = m.add(t.op, t.operands > 0 ? r[0] : nullptr, t.operands > 1 ? r[1] : nullptr,
                            t.operands > 2 ? r[2] : nullptr);
        op.flagMask = 0x41;
        Statement s;
        ExprNode *root = build(k, m, s);
        EXPECT_EQ(shape(root), t.tree) << t.what;
        // The operation is set up with size 4 in every case, yet a return without operand is
        // expected to have size 0, so the root does not simply take the operation's size.
        EXPECT_EQ(root->size, t.size) << t.what;
        EXPECT_EQ(root->flags, 0x41) << t.what;
        // Push, pop, call and goto hold the operand itself; others a copy.
        bool shared = t.op == OpPush || t.op == OpPop || t.op == OpCall || t.op == OpGoto;
        // Roots without a left leaf, such as the Asm with one operand, have nothing to compare
        // here.
        if (root->left && root->left->op == OpLoc) {
            EXPECT_EQ(root->left->location == r[0], shared) << t.what;
        }
    }
}

// A tree takes its nodes and operand copies from the pools in the order of
// its nested building: operands right to left, each node after its
// children. Whole runs or one object at a time where a block ends, the
// pools hold the same objects in the same order.
TEST(StatementTest, TreesTakeThePoolsObjectsInBuildingOrder)
{
    // The expected texts name a parent after its children. For the addition r2 is made first, then
    // r1, then the Add over both, then r0, and the Assign last.
    struct Case {
        int op;
        int operands;
        std::vector<std::string> nodes;   // in allocation order
    } cases[] = {
        {OpAdd, 3, {"r2", "r1", "Add(r1,r2)", "r0", "Assign(r0,Add(r1,r2))"}},
        {OpAssign, 2, {"r1", "r0", "Assign(r0,r1)"}},
    };
    for (const Case &t : cases) {
        // Room left in the blocks from none to more than the whole tree.
        for (int room = 0; room <= 6; room++) {
            // A fresh kit for each room, since the fill below depends on how many objects the
            // pools already hold.
            ExprKit k;
            MicroOps m(k);
            Location *r[] = {m.reg(0), m.reg(1), m.reg(2)};
            r[1]->name = "named";   // copied with its text
            m.add(t.op, r[0], r[1], t.operands > 2 ? r[2] : nullptr);
            // Rounded down, as a block holds whole objects and a remainder at its end goes unused.
            int perBlock = PoolBlockSize / (int)k.nodes.objectSize();
            int perLocationBlock = PoolBlockSize / (int)k.locations.objectSize();
            // Fills the pool until exactly room slots are left in the current block. If a block
            // held 100 nodes and room were 2, this would stop at a count of 98 (or 198, and so
            // on); with room 0 the block is full and the build has to begin a new one.
            while ((k.nodes.objectCount() + room) % perBlock)
                k.nodes.allocObject();
            // Locations have another size and so another count per block; they need their own
            // fill. Both fills come after the operands are made, because an allocation after them
            // would eat into the room.
            while ((k.locations.objectCount() + room) % perLocationBlock)
                k.locations.allocObject();
            // Taken after the filling and right before the build, so that the walks below meet
            // just the objects the build allocates.
            PoolCursor nodesFrom = k.nodes.endCursor(), locationsFrom = k.locations.endCursor();
            Statement s;
            build(k, m, s);
            SCOPED_TRACE(std::to_string(t.op) + " with room for " + std::to_string(room));
            std::vector<std::string> made;
            // nextObject moves the cursor on and gives null at the end, so the loop visits the new
            // nodes in the order they were allocated.
            for (void *p = k.nodes.nextObject(nodesFrom); p; p = k.nodes.nextObject(nodesFrom))
                made.push_back(shape(static_cast<ExprNode *>(p)));
            EXPECT_EQ(made, t.nodes);
            std::vector<const Location *> copies;
            for (void *p = k.locations.nextObject(locationsFrom); p; p = k.locations.nextObject(locationsFrom))
                copies.push_back(static_cast<const Location *>(p));
            // One copy is expected per operand. This has to be an assertion that stops the test,
            // because the lines below index into the copies.
            ASSERT_EQ((int)copies.size(), t.operands);
            // Copies come right to left: with three operands copy 0 belongs to r[2], copy 1 to
            // r[1] and copy 2 to r[0]. Each must be a different object with equal contents.
            for (int i = 0; i < t.operands; i++) {
                EXPECT_NE(copies[i], r[t.operands - 1 - i]);
                EXPECT_TRUE(Location::equals(copies[i], r[t.operands - 1 - i])) << i;
            }
            // The named operand is r[1], whose copy sits at operands - 2: index 1 of three copies,
            // index 0 of two.
            EXPECT_STREQ(copies[t.operands - 2]->name.c_str(), "named");
            // The pools free no object's text: the named ones give it back here.
            r[1]->destroy();
            for (const Location *copy : copies)
                const_cast<Location *>(copy)->destroy();
        }
    }
}

// An instruction of many operations becomes a list of their trees in
// order, past the few the statement builder keeps on the stack as well;
// built apart, the same trees come in the same order without the list.
TEST(StatementTest, LongOperationListsKeepTheirOrder)
{
    // The counts run from a single operation, which gets no List node, through 2, the shortest
    // real list, up to 70.
    for (int n : {1, 2, 32, 33, 70}) {
        ExprKit k;
        MicroOps m(k);
        // Sized once before any address is taken: growing the vector later would move the records
        // the list already points to.
        std::vector<MicroOp> ops(n);
        for (int i = 0; i < n; i++) {
            ops[i].init(OpPush, 4);
            // Neighbours get different registers, so a swapped or dropped tree shows up in the
            // text.
            ops[i].dest = m.reg(i % 7);
            m.list.append(&ops[i]);
        }
        Statement s;
        ExprNode *node = build(k, m, s);
        Statement first;
        PtrArray<ExprNode> apart;
        // The same list is built a second time, so the first build must leave it usable. Here the
        // first tree becomes the root and the other n - 1 go to the array; a single operation
        // leaves the array empty.
        first.buildFromMicroOps(m.list, &k.nodes, &k.locations, &apart);
        ASSERT_EQ(apart.count(), n - 1) << n;
        for (int i = 0; i < n; i++) {
            ASSERT_NE(node, nullptr) << n << " " << i;
            // The chain nests to the right: a List holds a tree on its left and the rest on its
            // right, and the last right child is the last tree itself. For n = 2 that is
            // List(Push(r0),Push(r1)), so the final step takes the node as it is.
            ExprNode *tree = i < n - 1 ? node->left : node;
            std::string want = "Push(r" + std::to_string(i % 7) + ")";
            ASSERT_EQ(shape(tree), want) << n << " " << i;
            // Tree 0 is the root of the second build, which shifts the array by one: tree i is
            // found at i - 1.
            EXPECT_EQ(shape(i == 0 ? first.root : apart.data()[i - 1]), want) << n << " " << i;
            node = i < n - 1 ? node->right : nullptr;
        }
    }
}

TEST(StatementTest, BranchReturnSelectAndConstantForms)
{
    ExprKit k;
    MicroOps m(k);
    Location *target = k.loc(LocAddress);
    target->address.setValue(0x401020);
    // A branch takes its condition code as a constant in the destination, its target as first
    // source and the flags register as second source. The builder turns code and register into a
    // relation against zero.
    m.add(OpIfGoto, m.constant(OpLt), target, m.reg(X86RegEflags)).flagMask = 0x8;
    Statement branch;
    ExprNode *root = build(k, m, branch);
    // The left child stays empty and prints as "-". The destination hangs on the separate target
    // field, which the shape does not print, so it is checked on its own.
    EXPECT_EQ(shape(root), "IfGoto(-,Lt(r9,0))");
    EXPECT_EQ(shape(root->target), "0x00401020");
    EXPECT_EQ(root->size, 0);

    MicroOps ret(k);
    ret.add(OpReturn, ret.constant(8));
    Statement r;
    // The operand of a return goes to the right child, with the left one empty, unlike push or
    // call, whose operand is on the left.
    EXPECT_EQ(shape(build(k, ret, r)), "Return(-,8)");

    MicroOps select(k);
    MicroOp &op = select.add(OpSelect, select.reg(0), select.reg(1), select.reg(2));
    // The condition of a select travels in the operation itself, as all three operand places are
    // taken by the destination and the two arms.
    op.condition = OpEq;
    op.flagMask = 0x40;
    Statement sel;
    root = build(k, select, sel);
    // A node has two children, so the three parts of a select take two nested nodes: the outer one
    // holds the condition, the inner one the arm for true and then the arm for false.
    EXPECT_EQ(shape(root), "Assign(r0,Select(Eq,Select(r1,r2)))");
    // Unlike the plain forms, a select does not pass the operation's flag mask or size on to its
    // root.
    EXPECT_EQ(root->flags, 0);
    EXPECT_EQ(root->size, 0);

    MicroOps constant(k);
    Location *seven = constant.constant(7);
    // Differs on purpose from the 4 that add gives the operation, so the check below tells that
    // the root's size comes from the location.
    seven->size = 2;
    constant.add(OpConst, seven).flagMask = 0x40;
    Statement cst;
    root = build(k, constant, cst);
    // A constant operation stands alone as a leaf, without an assignment around it.
    EXPECT_EQ(shape(root), "7");
    EXPECT_EQ(root->size, 2);
    EXPECT_EQ(root->flags, 0);
}

TEST(StatementTest, SeveralMicroOperationsChainIntoAList)
{
    ExprKit k;
    MicroOps none(k);
    Statement empty;
    EXPECT_EQ(build(k, none, empty), nullptr);

    MicroOps m(k);
    m.add(OpAssign, m.reg(0), m.reg(1));
    Statement one;
    EXPECT_EQ(shape(build(k, m, one)), "Assign(r0,r1)");

    // Appended to the list that was just built, so the next build sees three operations and has to
    // start again from the first.
    m.add(OpSub, m.reg(7), m.reg(7), m.constant(4));
    m.add(OpPush, m.reg(6));
    Statement three;
    EXPECT_EQ(shape(build(k, m, three)),
              "List(Assign(r0,r1),List(Assign(r7,Sub(r7,4)),Push(r6)))");
}

// A binary being analysed with an indirect jump, an import slot and a
// memset function: the statement builder resolves targets and callees.
class ResolveTest : public ::testing::Test {
protected:
    Address address(uint64_t v)
    {
        Address a;
        a.setValue(v);
        return a;
    }
    // The flag makes the operand mean the contents at the address. Without it the same location is
    // the address itself, as for the branch target in the test above.
    Location *memory(uint64_t v)
    {
        Location *l = k.loc(LocAddress);
        l->address = address(v);
        l->flags = LocInMemory;
        return l;
    }
    // The record is filed under the address of the instruction, not of the table, so a test has to
    // lift its jump or call at the same address to have it found.
    void jump(uint64_t at, uint64_t table, std::initializer_list<uint64_t> targets)
    {
        IndirectJump *record = new IndirectJump(address(at), address(table));
        for (uint64_t t : targets)
            record->targets.append(address(t));
        world.file.symbols.indirectJumps.insert(address(at), record);
    }
    // Builds an instruction of one operation at the given address. The micro-operations end with
    // this call, while the tree stays in the kit's pools. Growing the vector may move earlier
    // statements, so tests hold on to the returned root and not to a Statement.
    ExprNode *lift(int op, Location *operand, uint64_t at)
    {
        MicroOps m(k);
        m.list.address = address(at);
        m.add(op, operand);
        statements.emplace_back();
        statements.back().buildFromMicroOps(m.list, &k.nodes, &k.locations);
        return statements.back().root;
    }

    // Members are destroyed in reverse order: the statements go first, then the pools holding
    // their trees, then the world with its symbols.
    X86World world;
    ExprKit k;
    std::vector<Statement> statements;
};

TEST_F(ResolveTest, JumpThroughMemoryListsItsTargets)
{
    jump(0x401000, 0x402000, {0x401100, 0x401200});
    ExprNode *root = lift(OpGoto, memory(0x402000), 0x401000);
    // The first target is the right child of the Goto, and further targets hang to the right of
    // one another. The shape stops at a leaf, so the second target and the end of the chain are
    // checked by hand.
    EXPECT_EQ(shape(root), "Goto(_m[ 0x00402000 ],0x00401100)");
    EXPECT_EQ(shape(root->right->right), "0x00401200");
    EXPECT_EQ(root->right->right->right, nullptr);
    // The same memory operand at another instruction: the table address alone is not enough to
    // find the targets.
    EXPECT_EQ(shape(lift(OpGoto, memory(0x402000), 0x401010)), "Goto(_m[ 0x00402000 ])")
        << "no record for that instruction";
}

TEST_F(ResolveTest, CallsResolveToSymbols)
{
    SymbolTable &symbols = world.file.symbols;
    // call [0x403000]: the slot is the import of "Sleep", which this file
    // also knows as a function.
    Function *sleep = new Function;
    // The function lies at 0x405000, the destination that the jump record for the call names
    // below.
    sleep->location.initAt(LocAddress, address(0x405000));
    sleep->name = symbols.addName("Sleep", sleep);
    symbols.addFunction(sleep);
    Variable *slot = new Variable;
    slot->location.initAt(LocAddress, address(0x403000));
    slot->name = symbols.addName("__imp__Sleep", slot);
    // Storage description handed to the slot variable; the second slot reuses this object after
    // setting it to its own address.
    Location where;
    where.initAt(LocAddress, address(0x403000));
    slot->addLocation(where, address(0), -1);
    symbols.addVariable(slot);
    jump(0x401000, 0x403000, {0x405000});
    EXPECT_EQ(shape(lift(OpCall, memory(0x403000), 0x401000)), "Call($Sleep)");

    // An import this file does not define comes from a shared library.
    BinaryFile *library = new BinaryFile("(library)");
    world.project.addBinary(library);
    Function *beep = new Function;
    // Its address matches the destination recorded for the second call, while the function itself
    // is entered only in the library's symbols.
    beep->location.initAt(LocAddress, address(0x7000000));
    beep->name = library->symbols.addName("Beep", beep);
    library->symbols.addFunction(beep);
    Variable *beepSlot = new Variable;
    beepSlot->location.initAt(LocAddress, address(0x403004));
    beepSlot->name = symbols.addName("__imp__Beep", beepSlot);
    where.initAt(LocAddress, address(0x403004));
    beepSlot->addLocation(where, address(0), -1);
    symbols.addVariable(beepSlot);
    jump(0x401008, 0x403004, {0x7000000});
    ExprNode *call = lift(OpCall, memory(0x403004), 0x401008);
    // Compared by pointer, so a symbol of the same name made in the calling file would not pass.
    EXPECT_EQ(call->left->symbol, beep);

    // A destination without any symbol at the slot becomes its address.
    jump(0x401010, 0x403010, {0x406000});
    EXPECT_EQ(shape(lift(OpCall, memory(0x403010), 0x401010)), "Call(0x00406000)");

    // A lifter's named "memset" becomes the function's address.
    Function *memset = new Function;
    memset->location.initAt(LocAddress, address(0x407000));
    memset->name = symbols.addName("memset", memset);
    symbols.addFunction(memset);
    Location *named = k.loc(LocExpression);
    named->name = "memset";
    EXPECT_EQ(shape(lift(OpCall, named, 0x401020)), "Call(0x00407000)");
    Location *other = k.loc(LocExpression);
    other->name = "memmove";
    // No function of this name has been entered, and the name stays as it was given.
    EXPECT_EQ(shape(lift(OpCall, other, 0x401030)), "Call(memmove)");
    // A call holds the operand itself and not a copy, so the text may go only after the shape has
    // been printed.
    other->destroy();
}

// An operation on two equal operands: assigning, subtracting or xor-ing a register with itself
// gives 0, and/or give a comparison of it with 0, and an addition stays. Two separate nodes with
// equal contents count as equal.
TEST(StatementTest, SimplifyEqualOperands)
{
    struct Case {
        int op;
        std::string result;
    } cases[] = {{OpAssign, "0"}, {OpSub, "0"}, {OpXor, "0"}, {OpAnd, "Compare(r1,0)"},
                 {OpOr, "Compare(r1,0)"}, {OpAdd, "Add(r1,r1)"}};
    for (const Case &t : cases) {
        ExprKit k;
        Statement s;
        s.init(k.n(t.op, k.reg(1), k.reg(1)), &k.nodes, &k.locations);
        s.simplifyRoot();
        EXPECT_EQ(shape(s.root), t.result) << exprOpName(t.op);
    }
    ExprKit k;
    Statement s;
    // The Xor below the root has to become 0 first; the assignment then has unequal operands and
    // is kept.
    s.init(k.n(OpAssign, k.reg(0), k.n(OpXor, k.reg(2), k.reg(2))), &k.nodes, &k.locations);
    s.simplifyRoot();
    EXPECT_EQ(shape(s.root), "Assign(r0,0)") << "children first";
}

// The builder notes which trees simplify leaves as they are, so that the
// idiom pass can skip them: never one that simplify would fold, whichever of
// its memory operands become dereferences.
TEST(StatementTest, BuilderTellsTreesSimplifyLeaves)
{
    // Operands: r<n> a register, m<n> the memory at a register, c<n> a constant.
    struct Case {
        // Two rows show the cautious side: m0 = m1 is not marked as staying although its registers
        // differ, while r0 = m0 is, since a register and the memory it points to are different
        // operands.
        int op;
        const char *dest, *src1, *src2;
        bool stays;
    } cases[] = {
        {OpAssign, "r0", "r1", nullptr, true},  {OpAssign, "r0", "r0", nullptr, false},
        {OpAssign, "r0", "m0", nullptr, true},  {OpAssign, "m0", "m1", nullptr, false},
        {OpAssign, "r0", "c0", nullptr, true},  {OpXor, "r0", "r1", "r1", false},
        {OpXor, "r0", "r1", "r2", true},        {OpSub, "r0", "m1", "m1", false},
        {OpAnd, "r0", "r1", "m1", true},        {OpAdd, "r0", "r1", "r1", true},
        {OpLoc, "r0", "r1", "r2", false},
    };
    for (const Case &t : cases) {
        ExprKit k;
        MicroOps m(k);
        // Reads a letter and one digit: "m1" gives register 1 with the memory flag added, "c0" the
        // constant 0, and a null text an absent operand.
        auto operand = [&](const char *text) -> Location * {
            if (!text)
                return nullptr;
            int n = text[1] - '0';
            if (text[0] == 'c')
                return m.constant(n);
            Location *l = m.reg(n);
            if (text[0] == 'm')
                l->flags |= LocInMemory;
            return l;
        };
        m.add(t.op, operand(t.dest), operand(t.src1), operand(t.src2));
        Statement s;
        // Both outputs are passed to this build. With a single operation the array gets no tree,
        // and the notes hold one entry, for the root.
        PtrArray<ExprNode> apart;
        InstructionLeaves leaves;
        s.buildFromMicroOps(m.list, &k.nodes, &k.locations, &apart, &leaves);
        // The second source is left out of the message because it may be null, which a string
        // can't be joined with.
        std::string what = std::string(exprOpName(t.op)) + " " + t.dest + " " + t.src1;
        ASSERT_EQ(leaves.count, 1) << what;
        EXPECT_EQ(leaves.trees[0].stays, t.stays) << what;
        // Without the builder's word simplify comes to the same, where no
        // memory operand waits to become a dereference (until then its leaf
        // compares as the register it reads).
        bool memory = t.dest[0] == 'm' || t.src1[0] == 'm' || (t.src2 && t.src2[0] == 'm');
        if (t.stays && !memory) {
            std::string built = shape(s.root);
            s.simplifyRoot();
            EXPECT_EQ(shape(s.root), built) << what;
        }
    }
    // The word holds for the first simplify of the root alone: a tree
    // changed after it is simplified again, and so is a root put in the
    // place of the one the word was given for.
    ExprKit k;
    Statement s;
    s.init(k.n(OpXor, k.reg(1), k.reg(1)), &k.nodes, &k.locations);
    // Deliberately given for a tree that would fold, so that a skipped pass can be told from one
    // that found nothing to do.
    s.stayingRoot = s.root;
    s.simplifyRoot();
    EXPECT_EQ(shape(s.root), "Xor(r1,r1)");
    s.simplifyRoot();
    // The note was used up by the first pass, so r1 ^ r1 now folds.
    EXPECT_EQ(shape(s.root), "0");
    ExprNode *noted = k.n(OpXor, k.reg(2), k.reg(3));
    s.init(noted, &k.nodes, &k.locations);
    s.stayingRoot = noted;
    // The note still names the old root. The pass must compare it with the current root, or this
    // foldable tree would be skipped.
    s.root = k.n(OpXor, k.reg(2), k.reg(2));
    s.simplifyRoot();
    EXPECT_EQ(shape(s.root), "0");
}

// Folds constants into each other, into nested operations and into symbol addresses, and lists the
// neighbouring forms that have to stay.
TEST(StatementTest, FoldConstants)
{
    ExprKit k;
    Statement s;
    // The root is not needed: foldConstants takes its tree as an argument and the statement
    // supplies the pools.
    s.init(nullptr, &k.nodes, &k.locations);
    // The symbols have no name and print as "$". Their kind and address decide what folds: adding
    // 4 to the label gives 0x1004, or 4100, but or-ing 4 into it stays, while the function at
    // 0x10C00 or-ed with 0x38C gives 0x10F8C, or 69516.
    Symbol table(SymLabel, Address());
    table.location.address.setValue(0x1000);
    Symbol entry(SymFunction, Address());
    entry.location.address.setValue(0x10C00);
    Symbol thumb(SymFunction, Address());
    thumb.location.address.setValue(0x10C34);
    Symbol page(SymVariable, Address()), word(SymVariable, Address());
    // Page and word differ only in their address: 0x20000 + 0x174 folds to 131444, but 0x20008 + 4
    // is kept as an offset into the variable.
    page.location.address.setValue(0x20000);
    word.location.address.setValue(0x20008);
    // The address of a variable as a value, a cast around an address-of; a bare symbol node would
    // be a different form.
    auto taken = [&](Symbol *v) { return k.n(OpCast, k.n(OpAddrOf, k.sym(v))); };
    // Makes the operand anew for each tree, so rewriting one case can't reach into another.
    auto x = [&] { return k.reg(0); };
    struct Case {
        const char *what;
        // Built while the table is set up, before anything folds. In the nested rows the constants
        // combine by meaning: (x - 5) - 3 becomes x - 8, and 0xF0 & 0x3C gives 48. Division rounds
        // toward zero, so -7 / 2 is -3 with remainder -1. INT64_MIN / -1 has no 64-bit result and
        // is left alone.
        ExprNode *tree;
        std::string folded;
    } cases[] = {
        {"nested subtraction", k.n(OpSub, k.n(OpSub, x(), k.c(5)), k.c(3)), "Sub(r0,8)"},
        {"nested addition", k.n(OpAdd, k.n(OpAdd, x(), k.c(1)), k.c(2)), "Add(r0,3)"},
        {"nested and", k.n(OpAnd, k.n(OpAnd, x(), k.c(0xF0)), k.c(0x3C)), "And(r0,48)"},
        {"nested multiplication stays", k.n(OpMul, k.n(OpMul, x(), k.c(2)), k.c(3)),
         "Mul(Mul(r0,2),3)"},
        {"two constants", k.n(OpMul, k.c(6), k.at(k.loc(LocConstant, 7))), "42"},
        {"signed division", k.n(OpDiv, k.c(-7), k.c(2)), "-3"},
        {"signed remainder", k.n(OpMod, k.c(-7), k.c(2)), "-1"},
        {"division by zero stays", k.n(OpDiv, k.c(7), k.c(0)), "Div(7,0)"},
        {"the quotient that traps stays", k.n(OpDiv, k.c(INT64_MIN), k.c(-1)),
         "Div(" + std::to_string(INT64_MIN) + ",-1)"},
        {"remainder that traps stays", k.n(OpMod, k.c(INT64_MIN), k.c(-1)),
         "Mod(" + std::to_string(INT64_MIN) + ",-1)"},
        {"symbol plus offset", k.n(OpAdd, k.sym(&table), k.c(4)), "4100"},
        {"function entry as the high half, low half or-ed in", k.n(OpOr, k.sym(&entry), k.c(0x38C)),
         "69516"},
        {"only code symbols or-ed as addresses", k.n(OpOr, k.sym(&table), k.c(4)), "Or($,4)"},
        {"the Thumb bit is no low half", k.n(OpOr, k.sym(&thumb), k.c(1)), "Or($,1)"},
        {"global's address as the high half, low half added", k.n(OpAdd, taken(&page), k.c(0x174)),
         "131444"},
        {"global's address as the high half, low half or-ed in", k.n(OpOr, taken(&page), k.c(4)),
         "131076"},
        {"an offset into a global stays", k.n(OpAdd, taken(&word), k.c(4)), "Add(Cast(AddrOf($)),4)"},
        {"shift is not folded here", k.n(OpShl, k.c(1), k.c(2)), "Shl(1,2)"},
        {"inner folds first", k.n(OpAssign, x(), k.n(OpAdd, k.c(2), k.c(3))), "Assign(r0,5)"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(shape(s.foldConstants(t.tree)), t.folded) << t.what;
}

TEST(StatementTest, ConditionCleanUp)
{
    ExprKit k;
    Statement s;
    s.init(nullptr, &k.nodes, &k.locations);
    auto a = [&] { return k.reg(1); };
    auto b = [&] { return k.reg(2); };
    struct Case {
        // Comparing a relation with 0 keeps it for != and negates it for ==, so (a < b) == 0 reads
        // a >= b; a sum is no relation and keeps its != 0. The two masked products become a select
        // only when both test the same condition: with r1 in one and r2 in the other, both could
        // be zero or both nonzero.
        ExprNode *tree;
        std::string result;
    } cases[] = {
        {k.n(OpNe, k.n(OpLt, a(), b()), k.c(0)), "Lt(r1,r2)"},
        {k.n(OpEq, k.n(OpLt, a(), b()), k.c(0)), "Ge(r1,r2)"},
        {k.n(OpEq, k.n(OpCompare, a(), b()), k.c(0)), "Eq(r1,r2)"},
        {k.n(OpNe, k.n(OpCompare, a(), b()), k.c(0)), "Ne(r1,r2)"},
        {k.n(OpNe, k.n(OpAdd, a(), b()), k.c(0)), "Ne(Add(r1,r2),0)"},
        {k.n(OpAdd, a(), k.c(0)), "r1"},
        {k.n(OpCompare, a(), k.c(0)), "r1"},
        {k.n(OpMul, a(), k.c(1)), "r1"},
        {k.n(OpDiv, a(), k.c(1)), "r1"},
        {k.n(OpMul, a(), k.c(0)), "Mul(r1,0)"},
        // (X * (c != 0)) | (Y * (c == 0)) reads c != 0 ? X : Y.
        {k.n(OpOr, k.n(OpMul, k.reg(3), k.n(OpNe, a(), k.c(0))),
             k.n(OpMul, k.reg(4), k.n(OpEq, a(), k.c(0)))),
         "Select(Ne(r1,0),Select(r3,r4))"},
        {k.n(OpOr, k.n(OpMul, k.reg(3), k.n(OpNe, a(), k.c(0))),
             k.n(OpMul, k.reg(4), k.n(OpEq, b(), k.c(0)))),
         "Or(Mul(r3,Ne(r1,0)),Mul(r4,Eq(r2,0)))"},
        // The same with the zeros still constant locations, as a lifter's
        // select reaches this pass.
        {k.n(OpOr, k.n(OpMul, k.reg(3), k.n(OpNe, k.n(OpLt, a(), b()), k.at(k.loc(LocConstant)))),
             k.n(OpMul, k.reg(4), k.n(OpEq, k.n(OpLt, a(), b()), k.at(k.loc(LocConstant))))),
         "Select(Lt(r1,r2),Select(r3,r4))"},
    };
    for (const Case &t : cases) {
        // The pass works on the statement's root and may replace it, so the result is read from
        // there and not from the case's tree.
        s.root = t.tree;
        s.simplifyConditions();
        EXPECT_EQ(shape(s.root), t.result);
    }
    // A statement without a tree has to pass through unharmed.
    s.root = nullptr;
    s.simplifyConditions();
    EXPECT_EQ(s.root, nullptr);
}

// Inside an arm of a select its condition is known: a select on the same
// condition or its negation there picks its arm; shared subtrees stay intact.
TEST(StatementTest, SelectsInsideAKnownArmPickTheirArm)
{
    ExprKit k;
    Statement s;
    s.init(nullptr, &k.nodes, &k.locations);
    // The kind of comparison is kept in the value of the relation node. The shape does not print
    // it, which is why a signed and an unsigned <= look alike in the expected texts.
    auto rel = [&](int op, int r, int64_t v, int kind = CompareUnsigned) {
        ExprNode *c = k.n(op, k.reg(r), k.c(v));
        c->value = kind;
        return c;
    };
    // Builds the nested pair of nodes that stands for c ? a : b.
    auto sel = [&](ExprNode *c, ExprNode *a, ExprNode *b) { return k.n(OpSelect, c, k.n(OpSelect, a, b)); };
    // One subtree used twice by the last case. Inside the false arm of r1 > 5 it must read r4,
    // while the use outside has to keep its whole select, so the pass can't change it in place.
    ExprNode *shared = sel(rel(OpLe, 1, 5), k.reg(4), k.reg(5));
    // In the false arm of r1 > 5 the test r1 <= 5 is known to hold. Nothing is known if that test
    // is signed and the outer one unsigned, if it reads another register, or if it is r1 < 5: with
    // r1 = 5 both r1 > 5 and r1 < 5 are false.
    struct Case {
        ExprNode *tree;
        std::string result;
    } cases[] = {
        {sel(rel(OpGt, 1, 5), k.reg(3), sel(rel(OpLe, 1, 5), k.reg(4), k.reg(5))),
         "Select(Gt(r1,5),Select(r3,r4))"},
        {sel(rel(OpGt, 1, 5), sel(rel(OpGt, 1, 5), k.reg(3), k.reg(4)), k.reg(5)),
         "Select(Gt(r1,5),Select(r3,r5))"},
        {sel(rel(OpEq, 1, 5), k.n(OpAdd, sel(rel(OpNe, 1, 5), k.reg(3), k.reg(4)), k.c(1)), k.reg(5)),
         "Select(Eq(r1,5),Select(Add(r4,1),r5))"},
        {sel(rel(OpGt, 1, 5), k.reg(3), sel(rel(OpLe, 1, 5, CompareSigned), k.reg(4), k.reg(5))),
         "Select(Gt(r1,5),Select(r3,Select(Le(r1,5),Select(r4,r5))))"},
        {sel(rel(OpGt, 1, 5), k.reg(3), sel(rel(OpLe, 2, 5), k.reg(4), k.reg(5))),
         "Select(Gt(r1,5),Select(r3,Select(Le(r2,5),Select(r4,r5))))"},
        {sel(rel(OpGt, 1, 5), k.reg(3), sel(rel(OpLt, 1, 5), k.reg(4), k.reg(5))),
         "Select(Gt(r1,5),Select(r3,Select(Lt(r1,5),Select(r4,r5))))"},
        {k.n(OpAdd, sel(rel(OpGt, 1, 5), k.reg(3), shared), shared),
         "Add(Select(Gt(r1,5),Select(r3,r4)),Select(Le(r1,5),Select(r4,r5)))"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(shape(s.foldKnownSelects(t.tree)), t.result);
}

TEST(StatementTest, LabelsNodesAndSymbols)
{
    ExprKit k;
    // The answer -1 stands for "no label", given both for a null statement and for a root of
    // another kind.
    EXPECT_EQ(Statement::labelId(nullptr), -1);
    Statement label;
    ExprNode *l = k.n(OpLabel);
    l->value = 12;
    label.init(l, &k.nodes, &k.locations);
    EXPECT_EQ(Statement::labelId(&label), 12);
    // The same number in a constant node: the kind of node has to be checked before its value.
    label.root = k.c(12);
    EXPECT_EQ(Statement::labelId(&label), -1);

    // A shared subtree is collected once, children before parents.
    ExprNode *shared = k.n(OpAdd, k.reg(1), k.c(2));
    ExprNode *root = k.n(OpAssign, k.n(OpDeref, shared), shared);
    Statement s;
    s.init(root, &k.nodes, &k.locations);
    PtrArray<ExprNode> nodes;
    // A leftover entry that the collection must clear; otherwise the count below would be 6.
    nodes.append(k.c(99));
    Statement::collectNodes(&s, nodes);
    // The nodes are r1, 2, their sum, the dereference and the assignment. The sum is reached by
    // two paths but counted once, in front of both of its users.
    ASSERT_EQ(nodes.count(), 5);
    EXPECT_EQ(nodes.at(0), shared->left);
    EXPECT_EQ(nodes.at(2), shared);
    EXPECT_EQ(nodes.at(3), root->left);
    EXPECT_EQ(nodes.at(4), root);

    // Every location node of the variable's first storage becomes the variable.
    Variable variable;
    Location stack;
    stack.kind = LocFrameBase;
    stack.value = -8;
    variable.addLocation(stack, Address(), -1);
    ExprNode *tree = k.n(OpAssign, k.at(k.loc(LocFrameBase, -8)),
                         k.n(OpAdd, k.at(k.loc(LocFrameBase, -8)), k.at(k.loc(LocFrameBase, -4))));
    // Nodes are rewritten where they stand, so the tree pointer stays good. The two leaves at -8
    // turn into the variable, and the one at -4 is other storage and stays.
    replaceLocationBySymbol(nullptr, &variable, tree);
    EXPECT_EQ(tree->left->symbol, &variable);
    EXPECT_EQ(tree->right->left->op, OpSymbol);
    EXPECT_EQ(tree->right->right->op, OpLoc);
}

TEST(StatementTest, ComputeUsesDefsGivesTheStatementItsSets)
{
    X86World world;
    ExprKit k;
    DataFlowAnalyzer analyzer(world.proc);
    Statement s;
    s.init(nullptr, &k.nodes, &k.locations);
    // Without a tree no sets are made, so a null uses pointer has to be expected for such
    // statements.
    s.computeUsesDefs(&analyzer);
    EXPECT_EQ(s.uses, nullptr);
    s.root = k.n(OpAssign, k.reg(X86RegEax), k.reg(X86RegEcx));
    s.computeUsesDefs(&analyzer);
    // The call also makes its analyzer the current one, a global that outlasts this statement.
    EXPECT_EQ(currentDataFlowAnalyzer, &analyzer);
    ASSERT_NE(s.uses, nullptr);
    EXPECT_EQ(s.uses->size, analyzer.bitCount);
    // For eax = ecx the register that is read, number 2, is in the uses, and the one that is
    // written, number 0, is in the defs.
    EXPECT_EQ(bits(s.uses), "2; ");
    EXPECT_EQ(bits(s.defs), "0; ");
}

// The parser with the constant evaluator: the tree read and its value.
TEST(StatementTest, ParseAndEvaluate)
{
    // Unary minus is read as 0 - x, a leading 0 means octal, and a hex number beyond 32 bits gives
    // 4294967295. A blank is accepted after an operator but not before it, so "1+ 2" parses and "1
    // + 2" fails. Comparison is unsigned: 0-1>1 is true.
    struct Case {
        const char *text;
        std::string tree;    // "" when the parse fails
        std::string value;   // after evaluateConstants
    } cases[] = {
        {"1+2*3", "Add(1,Mul(2,3))", "7"},
        {"1<=2", "Le(1,2)", "1"},
        {"1^2", "Xor(1,2)", "3"},
        {"(1)", "1", "1"},
        {"1,2;", "List(1,2)", "List(1,2)"},
        {"1,2,3", "List(List(1,2),3)", "List(List(1,2),3)"},
        {"8-2-1", "Sub(Sub(8,2),1)", "5"},
        {"1<<2", "Shl(1,2)", "4"},
        {"1<2", "Lt(1,2)", "1"},
        {"1|2||0", "LOr(Or(1,2),0)", "1"},
        {"1&3&&0", "LAnd(And(1,3),0)", "0"},
        {"-1", "Sub(0,1)", "-1"},
        {"!0", "Not(0)", "1"},
        {"~0", "Compl(0)", "-1"},
        {"++4", "PreInc(4)", "5"},
        {"010", "8", "8"},
        {"0x1F", "31", "31"},
        {"0xFFFFFFFFF", "4294967295", "4294967295"},
        {"7/0", "Div(7,0)", "Div(7,0)"},
        {"7%3", "Mod(7,3)", "1"},
        {"0-1>1", "Gt(Sub(0,1),1)", "1"},
        {"1+ 2", "Add(1,2)", "3"},
        {"a", "", ""},
        {"1 + 2", "", ""},
        {"(1", "", ""},
        {"1+", "", ""},
        {"", "", ""},
    };
    for (const Case &t : cases) {
        ExprKit k;
        ExprParser parser{};
        parser.pool = &k.nodes;
        const char *cursor = t.text;
        ExprNode *tree = parseExpressionList(parser, cursor);
        // Compared before the evaluation, which is free to rewrite the tree it is given.
        EXPECT_EQ(tree ? shape(tree) : "", t.tree) << t.text;
        if (tree) {
            EXPECT_EQ(shape(evaluateConstants(tree)), t.value) << t.text;
        }
    }
    // A name is no constant, so the parse fails, but the parser keeps the name it stopped at for
    // its caller.
    ExprParser parser{};
    const char *cursor = "abc_1";
    EXPECT_EQ(parseExpressionList(parser, cursor), nullptr);
    EXPECT_STREQ(parser.name, "abc_1");
}

TEST(StatementTest, EvaluateShiftsAndSymbols)
{
    ExprKit k;
    Symbol s(SymLabel, Address());
    s.location.address.setValue(0x2000);
    // Shift counts wrap at 64, so 1 << 65 is 1 << 1. The right shift brings in zeros: -1 shifted
    // by 60 leaves four set bits, or 15. A postfix decrement yields the value before the change,
    // and a call is left as it is.
    struct Case {
        ExprNode *tree;
        std::string value;
    } cases[] = {
        {k.n(OpShl, k.c(1), k.c(65)), "2"},
        {k.n(OpAsr, k.c(-1), k.c(60)), "15"},
        {k.n(OpGt, k.c(-1), k.c(1)), "1"},
        {k.n(OpPostDec, k.c(3)), "3"},
        {k.n(OpAdd, k.sym(&s), k.c(1)), "8193"},
        {k.n(OpCall, k.c(1), k.c(2)), "Call(1,2)"},
    };
    for (const Case &t : cases)
        EXPECT_EQ(shape(evaluateConstants(t.tree)), t.value);
}

} // namespace

namespace {

// Instructions lifted by the x86 description become statements whose C text
// shows each micro-operation form.
TEST(StatementTest, LiftedX86InstructionsPrintAsC)
{
    X86World world;
    X86Processor &cpu = *static_cast<X86Processor *>(getX86Processor());
    struct Case {
        // Chained operations print joined by commas, in order. In "sete al" the mask -256 keeps
        // the upper 24 bits of eax and 255 the new low byte; "neg" saves the old eax in _t1
        // because the flags are computed after eax has been overwritten.
        const char *instruction;
        const char *text;
    } cases[] = {
        {"mov eax, 5", "__eax = 5"},
        {"add eax, ebx", "__eax = __eax + __ebx, __eflags = __eax - 0, __cf = __eax < __ebx"},
        {"neg eax", "_t1 = __eax, __eax = 0 - _t1, __eflags = 0 - _t1, __cf = 0"},
        {"not eax", "__eax =  ~__eax"},
        {"push ebp", "_push(__ebp)"},
        {"leave", "__esp = __ebp, _pop(__ebp)"},
        {"cmp eax, 3", "__eflags = __eax - 3, __cf = 0"},
        {"jl 0x401020", "if (__eflags < 0) goto 4198432"},
        {"sete al", "_t1 = __eflags == 0, _t2 = __eax & -256, _t3 = _t1 & 255, __eax = _t2 | _t3"},
        {"cmove eax, ecx", "__eax =  ==  ? __ecx : __eax"},
        {"inc dword [eax]", "_m[ __eax ] = _m[ __eax ] + 1, __eflags = _m[ __eax ] - 0"},
        {"call dword [0x403000]", "((int (*)()) *((intOrPtr*)0x00403000))()"},
        {"ret 8", "return"},
    };
    for (const Case &t : cases) {
        ExprKit k;
        PoolAllocator microOps("test.instrs", sizeof(MicroOp));
        MicroOpList list;
        list.address.setValue(0x401000);
        // The counter is global. Starting it again for each instruction makes the first temporary
        // _t1, whatever ran before.
        nextTempNumber = 0;
        liftX86Text(cpu, list, t.instruction, &microOps, &k.locations);
        Statement s;
        s.buildFromMicroOps(list, &k.nodes, &k.locations);
        EXPECT_EQ(cText(s.root), t.text) << t.instruction;
    }
}

// A condition on the flags of a comparison reads as the comparison the
// condition code means: signed, unsigned (operands cast) or the sign of the
// difference, whose overflow a signed comparison would not see.
TEST(StatementTest, FlagsConditionsReadAsTheComparisonTheyMean)
{
    X86World world;
    world.file.symbols.addBasicTypes();
    // The size is set on the left operand and selects the type of the casts. With 4 bytes the
    // constant 7 needs no cast, as the cast on the left already makes the comparison unsigned.
    struct Case {
        int relation;
        int compare;
        bool constantRight;
        int size;
        const char *text;
    } cases[] = {
        {OpLt, CompareSigned, false, 4, "__eax < __ecx"},
        {OpGt, CompareUnsigned, true, 4, "((unsigned int)(__eax)) > 7"},
        {OpLe, CompareUnsigned, false, 8, "((unsigned long long)(__eax)) <= ((unsigned long long)(__ecx))"},
        // A byte promotes to int, so a constant is cast too.
        {OpLt, CompareUnsigned, true, 1, "((unsigned char)(__eax)) < ((unsigned char)(7))"},
        {OpLt, CompareSign, false, 4, "__eax - __ecx < 0"},
        {OpGe, CompareSign, true, 4, "__eax - 7 >= 0"},
    };
    for (const Case &t : cases) {
        ExprKit k;
        ExprNode *a = k.reg(X86RegEax);
        a->size = (int16_t)t.size;
        ExprNode *b = t.constantRight ? k.c(7) : k.reg(X86RegEcx);
        // The form a flags condition has before folding: a comparison node tested against 0, with
        // the meaning of the condition code in the relation's value.
        ExprNode *relation = k.n(t.relation, k.n(OpCompare, a, b), k.c(0));
        relation->value = t.compare;
        // The fold also updates the relation node passed in, whose value is read again below.
        EXPECT_EQ(cText(foldFlagsRelation(relation, &k.nodes)), t.text) << t.text;
        // Folded once: only an unsigned relation keeps its reading, which the
        // typed output checks again.
        EXPECT_EQ(relation->value, t.compare == CompareUnsigned ? CompareUnsigned : CompareSigned)
            << t.text;
    }
    // The sign test leaves a comparison that other conditions share intact.
    ExprKit k;
    ExprNode *compare = k.n(OpCompare, k.reg(X86RegEax), k.reg(X86RegEcx));
    ExprNode *sign = k.n(OpLt, compare, k.c(0));
    sign->value = CompareSign;
    foldFlagsRelation(sign, &k.nodes);
    // The subtraction in the folded text has to be a node of its own. Turning the comparison
    // itself into one would change the other conditions that point to it.
    EXPECT_EQ(compare->op, OpCompare);
}

} // namespace
