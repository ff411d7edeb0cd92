// Basic blocks: dumps, statement-list edits, loops and stack tracking.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/database/Function.h"
#include "engine/BasicBlock.h"
#include "engine/Dominators.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "tests/engine/ExprTestKit.h"

namespace {

void link(BasicBlock &from, BasicBlock &to)
{
    from.successors.append(&to);
    to.predecessors.append(&from);
}

TEST(Block, DumpOfADeadAndOfALinkedBlock)
{
    BasicBlock dead;
    dead.number = 3;
    String text;
    dead.dump(text);
    EXPECT_STREQ(text.c_str(), "///////// Block 3 ///////////  DFO:   0\n"
                               "// Dead block (no preds, no succs, no stmts)\n");
    text = "";
    dead.dumpDominators(text);
    EXPECT_STREQ(text.c_str(), "");

    BasicBlock a, b;
    a.number = 0;
    b.number = 1;
    link(a, b);
    link(b, b);
    b.entryStackOffset = 8;
    DominatorAnalysis analysis;
    PtrArray<BasicBlock> list;
    list.append(&a);
    list.append(&b);
    analysis.run(list, &b);
    text = "";
    b.dump(text);
    b.dumpDominators(text);
    EXPECT_STREQ(text.c_str(),
                 "///////// Block 1 ///////////  DFO:   2\n"
                 "// Preds: L0   L1   \n"
                 "// Succs: L1   \n"
                 "// Input Stack Offset:8         Output Stack Offset: 0    \n"
                 "// Dominators: L0   L1   \n"
                 "// Post Dominators: L1   \n"
                 "// Imm.Dominator: L0     ---  Imm.PostDominator: \n"
                 "// Dominator Tree: \n"
                 "// PostDominator Tree: L0   \n"
                 "// Dominance Frontier: \n"
                 "// Loops: L0=H1  \n");
}

TEST(Block, BlockListWrapsBeforeTwoHundredAndFiftySixCharacters)
{
    BasicBlock blocks[100];
    PtrArray<BasicBlock> list;
    for (int i = 0; i < 100; i++) {
        blocks[i].number = i;
        list.append(&blocks[i]);
    }
    String text;
    printBlockList(text, "// Preds: ", list);
    std::string out = text.c_str();
    size_t first = out.find('\n');
    size_t second = out.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(first, 10u + 48 * 5);
    EXPECT_EQ(out.substr(first + 1, 10), "//        ");
    EXPECT_EQ(out.substr(first + 11, 5), "L48  ");
    EXPECT_EQ(second - first - 1, 10u + 46 * 5);
    EXPECT_EQ(out.substr(out.size() - 6), "L99  \n");

    PtrArray<BasicBlock> empty;
    text = "";
    printBlockList(text, "// Succs: ", empty);
    EXPECT_STREQ(text.c_str(), "// Succs: \n");
}

TEST(Block, LoopsOfABlockAndLoopExits)
{
    // A one-block loop whose first successor is itself leaves by the second.
    BasicBlock h, out;
    h.number = 1;
    out.number = 2;
    link(h, h);
    link(h, out);
    Loop self;
    self.header = self.latch = &h;
    self.body.append(&h);
    EXPECT_EQ(self.findExit(), 2);
    EXPECT_EQ(self.exitBlock, &out);

    // A block in one loop it does not head still answers that loop.
    BasicBlock member;
    member.loops.append(&self);
    EXPECT_EQ(member.innermostLoop(), &self);

    // Two loops headed by the block: the smaller is innermost.
    Loop big, small;
    big.header = small.header = &h;
    big.body.append(&h);
    big.body.append(&member);
    big.body.append(&out);
    small.body.append(&h);
    small.body.append(&member);
    h.loops.append(&big);
    h.loops.append(&small);
    EXPECT_EQ(h.innermostLoop(), &small);
    EXPECT_EQ(h.outermostLoop(), &big);
    h.removeLoop(&small);
    EXPECT_EQ(h.loops.count(), 1);
    EXPECT_EQ(big.body.count(), 1);   // small's members left the other loop
}

struct BlockWithProc : ::testing::Test {
    X86World world;
    ExprKit kit;
    BasicBlock *block = world.proc->newBlock(nullptr);

    Stmt *statement(ExprNode *root)
    {
        Stmt *s = world.proc->newStmt(StmtExpr);
        s->expr = world.proc->newExpr(root);
        s->address.setValue(0x401000);
        block->statements.append(s);
        return s;
    }
};

TEST_F(BlockWithProc, SplitListsAndRemoveStatement)
{
    ExprNode *a = kit.reg(0), *b = kit.reg(1), *c = kit.reg(2);
    Stmt *first = statement(kit.n(OpList, a, kit.n(OpList, b, c)));
    Stmt *last = statement(kit.reg(3));
    block->splitLists();
    ASSERT_EQ(block->statements.count(), 4);
    EXPECT_EQ(block->statements.at(0), first);
    EXPECT_EQ(block->statements.at(0)->expr->root, a);
    EXPECT_EQ(block->statements.at(1)->expr->root, b);
    EXPECT_EQ(block->statements.at(2)->expr->root, c);
    EXPECT_EQ(block->statements.at(2)->address.value(), 0x401000u);
    EXPECT_EQ(block->statements.at(3), last);

    Stmt *stranger = world.proc->newStmt(StmtExpr);
    EXPECT_EQ(block->removeStatement(stranger), -1);
    EXPECT_EQ(block->statements.count(), 4);
    EXPECT_EQ(block->removeStatement(first), 0);
    EXPECT_EQ(block->statements.at(0)->expr->root, b);
}

// Lists nested on either side come apart in the order of their leaves, the
// statements before and after them staying where they are.
TEST_F(BlockWithProc, SplitListsKeepsTheOrderOfNestedLists)
{
    ExprNode *leaves[] = {kit.reg(0), kit.reg(1), kit.reg(2), kit.reg(3), kit.reg(4), kit.reg(5)};
    Stmt *before = statement(leaves[0]);
    statement(kit.n(OpList, kit.n(OpList, leaves[1], leaves[2]), kit.n(OpList, leaves[3], leaves[4])));
    Stmt *after = statement(leaves[5]);
    block->splitLists();
    ASSERT_EQ(block->statements.count(), 6);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(block->statements.at(i)->expr->root, leaves[i]) << i;
    EXPECT_EQ(block->statements.at(0), before);
    EXPECT_EQ(block->statements.at(5), after);
}

TEST_F(BlockWithProc, StackOffsetsFollowPushesPopsAndReturns)
{
    int sp = getX86Processor()->spRegister();
    auto sized = [](ExprNode *node, int size) {
        node->size = (int16_t)size;
        return node;
    };
    statement(sized(kit.n(OpPush, kit.reg(0)), 4));
    statement(sized(kit.n(OpPush, kit.reg(1)), 4));
    Stmt *third = statement(sized(kit.n(OpPop, kit.reg(1)), 4));
    statement(kit.n(OpAssign, kit.reg(sp), kit.n(OpSub, kit.reg(sp), kit.c(16))));
    statement(kit.n(OpReturn, nullptr, kit.c(8)));
    block->computeStackOffsets();
    EXPECT_EQ(third->stackOffset, 8);
    EXPECT_EQ(block->exitStackOffset, 20);
    EXPECT_EQ(block->maxStackDepth, 20);
    EXPECT_EQ(world.proc->deallocOnReturn, 8);
    EXPECT_TRUE(world.proc->flags & ProcDeallocOnRet);
    EXPECT_FALSE(world.proc->flags & ProcReturnsDisagree);

    statement(kit.n(OpReturn, nullptr, kit.c(4)));
    block->computeStackOffsets();
    EXPECT_TRUE(world.proc->flags & ProcReturnsDisagree);
}

// Every slot of the array's storage is null, as a new array's are.
template <class T> void expectEmptyStorage(const PtrArray<T> &array, const char *name)
{
    EXPECT_EQ(array.count(), 0) << name;
    for (int i = 0; i < array.capacity(); i++)
        EXPECT_EQ(array.data()[i], nullptr) << name << " slot " << i;
}

// A reset keeps its blocks for the next ones the procedure makes, and those
// start as a new block does: no field, list or slot of a kept array's
// storage tells of the block's last use.
TEST_F(BlockWithProc, ABlockMadeAfterAResetIsAsANewOne)
{
    Proc *proc = world.proc;
    BasicBlock *other = proc->newBlock(nullptr);
    link(*block, *other);
    link(*other, *other);
    statement(kit.reg(0));
    Stmt *removed = statement(kit.reg(1));
    statement(kit.reg(2));
    block->removeStatement(removed);   // a stale slot past the count
    block->instructions.append(newMicroOpList());
    block->number = 0;
    other->number = 1;
    PtrArray<BasicBlock> list;
    list.append(block);
    list.append(other);
    DominatorAnalysis analysis;
    analysis.run(list, other);
    ASSERT_EQ(other->loops.count(), 1);
    ASSERT_GT(block->listedBy.size() + (block->listedByAll ? 1 : 0), 0u);
    for (BasicBlock *b : {block, other}) {
        b->visited = 1;
        b->entryStackOffset = b->exitStackOffset = b->maxStackDepth = 4;
        b->spDepth = b->fpDepth = 8;
        b->stackFlags = StackUntracked | FrameFromStack;
        b->frameTrees = 5;
        b->frameTreeCount = 3;
        b->savedDefinitions.emplace_back(1, b);
        b->savedDefinitionsLength = 7;
    }

    proc->reset();
    int marker;
    WalkBlock *walker = reinterpret_cast<WalkBlock *>(&marker);
    BasicBlock *first = proc->newBlock(walker);
    BasicBlock *second = proc->newBlock(walker);
    ASSERT_TRUE((first == block && second == other) || (first == other && second == block));
    // From the zero-filling heap, as the procedure's new blocks are.
    std::unique_ptr<BasicBlock> made(new BasicBlock(walker));
    const BasicBlock &fresh = *made;
    for (BasicBlock *b : {first, second}) {
        SCOPED_TRACE(b == block ? "first block" : "second block");
        EXPECT_EQ(b->number, fresh.number);
        EXPECT_EQ(b->depthFirstNumber, fresh.depthFirstNumber);
        EXPECT_EQ(b->visited, fresh.visited);
        EXPECT_EQ(b->walkerBlock, walker);
        EXPECT_EQ(b->owner, proc);
        EXPECT_EQ(b->entryStackOffset, fresh.entryStackOffset);
        EXPECT_EQ(b->exitStackOffset, fresh.exitStackOffset);
        EXPECT_EQ(b->maxStackDepth, fresh.maxStackDepth);
        EXPECT_EQ(b->spDepth, fresh.spDepth);
        EXPECT_EQ(b->fpDepth, fresh.fpDepth);
        EXPECT_EQ(b->stackFlags, fresh.stackFlags);
        EXPECT_EQ(b->frameTrees, fresh.frameTrees);
        EXPECT_EQ(b->frameTreeCount, fresh.frameTreeCount);
        const BitSet *sets[] = {b->usedRegisters,  b->definedRegisters, b->inputRegisters,
                                b->outputRegisters, b->dominatorSet,    b->postDominatorSet};
        for (const BitSet *set : sets)
            EXPECT_EQ(set, nullptr);
        EXPECT_TRUE(b->savedDefinitions.empty());
        EXPECT_EQ(b->savedDefinitionsLength, fresh.savedDefinitionsLength);
        EXPECT_EQ(b->immediateDominator, nullptr);
        EXPECT_EQ(b->immediatePostDominator, nullptr);
        EXPECT_TRUE(b->listedBy.empty());
        EXPECT_EQ(b->listedByAll, nullptr);
        expectEmptyStorage(b->instructions, "instructions");
        expectEmptyStorage(b->statements, "statements");
        expectEmptyStorage(b->predecessors, "predecessors");
        expectEmptyStorage(b->successors, "successors");
        expectEmptyStorage(b->dominators, "dominators");
        expectEmptyStorage(b->postDominators, "postDominators");
        expectEmptyStorage(b->dominatorTreeChildren, "dominatorTreeChildren");
        expectEmptyStorage(b->postDominatorTreeChildren, "postDominatorTreeChildren");
        expectEmptyStorage(b->dominanceFrontier, "dominanceFrontier");
        expectEmptyStorage(b->loops, "loops");
    }
}

} // namespace

namespace {

// push eax; ebx = *(esp + 8); ecx = *esp; *(int *)esp = esp; edx = esp + 8:
// with the push the frame addresses are entry + 4 (twice) and entry - 4
// (twice, the second through the lifter's cast of the bare register).
TEST_F(BlockWithProc, FrameSlotsAndTheirRewriteIntoVariables)
{
    int sp = getX86Processor()->spRegister();
    ExprNode *push = kit.n(OpPush, kit.reg(0));
    push->size = 4;
    statement(push);
    Stmt *load = statement(kit.n(OpAssign, kit.reg(3), kit.n(OpDeref, kit.n(OpAdd, kit.reg(sp), kit.c(8)))));
    ExprNode *top = kit.reg(sp);
    Stmt *bare = statement(kit.n(OpAssign, kit.reg(1), kit.n(OpDeref, top)));
    Stmt *store = statement(kit.n(OpAssign, kit.n(OpDeref, kit.n(OpCast, top)), kit.reg(7)));
    statement(kit.n(OpAssign, kit.reg(2), kit.n(OpAdd, kit.reg(sp), kit.c(8))));

    PtrArray<Location> slots;
    block->collectFrameSlots(slots);
    ASSERT_EQ(slots.count(), 2);
    EXPECT_EQ(slots.at(0)->kind, LocFrameBase);
    EXPECT_EQ(slots.at(0)->reg, sp);
    EXPECT_EQ(slots.at(0)->value, 4);
    EXPECT_EQ(slots.at(1)->value, -4);

    Variable argument;
    StringSetEntry name("arg", &argument);
    argument.name = &name;
    Location at;
    at.kind = LocFrameBase;
    at.value = 4;
    argument.addLocation(at, Address(), -1);
    world.proc->variables.append(&argument);
    Variable local;
    StringSetEntry localName("local", &local);
    local.name = &localName;
    at.value = -4;
    local.addLocation(at, Address(), -1);
    world.proc->variables.append(&local);
    block->rewriteFrameReferences(world.proc);
    EXPECT_EQ(shape(load->expr->root), "Assign(r3,Deref(Cast(AddrOf($arg))))");
    EXPECT_EQ(shape(bare->expr->root), "Assign(r1,Deref(Cast(AddrOf($local))))");
    // The stack pointer stored into its own slot is that slot's address.
    EXPECT_EQ(shape(store->expr->root), "Assign(Deref(Cast(Cast(AddrOf($local)))),Cast(AddrOf($local)))");
    // The register node both statements share stays the stack pointer.
    EXPECT_EQ(shape(top), "r" + std::to_string(sp));
    world.proc->variables.clear();
    argument.name = nullptr;
    local.name = nullptr;
}

// The collection passes by statements that neither name the stack or frame
// pointer nor move the depth, as the stack-offset walk noted them; past the
// 64 statements it notes, and once the statements changed after it, it
// looks at each tree itself. The depth a push moved counts for the slots
// after it either way.
TEST_F(BlockWithProc, FrameSlotsPastPlainStatementsWithAndWithoutTheOffsetWalk)
{
    enum Order { Collected, OffsetsFirst, StatementRemovedAfterOffsets };
    for (Order order : {Collected, OffsetsFirst, StatementRemovedAfterOffsets}) {
        SCOPED_TRACE(order);
        block->statements.clear();
        world.proc->frameSlotWidths.clear();
        int sp = getX86Processor()->spRegister();
        auto load = [&](int reg, int64_t offset) {
            statement(kit.n(OpAssign, kit.reg(reg), kit.n(OpDeref, kit.n(OpAdd, kit.reg(sp), kit.c(offset)))));
        };
        ExprNode *push = kit.n(OpPush, kit.reg(0));
        push->size = 4;
        statement(push);
        for (int i = 1; i < 70; i++) {
            if (i == 10)
                load(3, 12);
            else
                statement(kit.n(OpAssign, kit.reg(1), kit.n(OpAdd, kit.reg(2), kit.c(i))));
        }
        load(3, 8);
        if (order != Collected)
            block->computeStackOffsets();
        if (order == StatementRemovedAfterOffsets)
            block->statements.erase(1);   // the first load moves to where a plain one was
        PtrArray<Location> slots;
        block->collectFrameSlots(slots);
        ASSERT_EQ(slots.count(), 2);
        EXPECT_EQ(slots.at(0)->value, 8);
        EXPECT_EQ(slots.at(1)->value, 4);
    }
}

// Slots collected block by block into one list come once per offset in the
// order met, also where the list or the procedure's slot widths were filled
// before the first block.
TEST_F(BlockWithProc, FrameSlotsOncePerOffsetAcrossBlocks)
{
    enum Start { Fresh, StaleWidths, ListFilledBefore };
    for (Start start : {Fresh, StaleWidths, ListFilledBefore}) {
        SCOPED_TRACE(start);
        Proc *proc = world.proc;
        proc->frameSlotWidths.clear();
        int sp = getX86Processor()->spRegister();
        auto load = [&](BasicBlock *b, int reg, int64_t offset) {
            Stmt *s = proc->newStmt(StmtExpr);
            s->expr = proc->newExpr(
                kit.n(OpAssign, kit.reg(reg), kit.n(OpDeref, kit.n(OpAdd, kit.reg(sp), kit.c(offset)))));
            b->statements.append(s);
        };
        BasicBlock *first = proc->newBlock(nullptr), *second = proc->newBlock(nullptr);
        load(first, 3, 8);
        load(second, 1, 8);
        load(second, 2, 12);
        PtrArray<Location> slots;
        if (start == StaleWidths)
            proc->frameSlotWidths[12] = 4;
        if (start == ListFilledBefore) {
            Location *known = proc->newLocation(LocFrameBase);
            known->value = 8;
            slots.append(known);
        }
        first->collectFrameSlots(slots);
        second->collectFrameSlots(slots);
        ASSERT_EQ(slots.count(), 2);
        EXPECT_EQ(slots.at(0)->value, 8);
        EXPECT_EQ(slots.at(1)->value, 12);
    }
}

} // namespace
