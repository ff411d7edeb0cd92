// Register sets, prologue and epilogue removal, copied returns and the
// frame usage report on small hand-made x86 procedures.
#include <gtest/gtest.h>

#include "engine/FrameAnalysis.h"
#include "tests/engine/FrameTestKit.h"

namespace {

std::string setText(const BitSet *set)
{
    std::string out;
    for (int i = 0; set && i < set->size; i++)
        if (set->test(i))
            out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

TEST(FrameAnalysis, RegisterSetsFromFirstAndLastAccess)
{
    FrameKit k;
    BasicBlock *b = k.block();
    k.p->exitBlock = b;
    k.stmt(b, k.assign(k.slot(FkEsp, 8), k.r(FkEsi)));   // esi stored at the entry...
    k.stmt(b, k.pop(FkEdi));                             // first access a pop
    k.stmt(b, k.assign(k.r(FkEbx), k.c(1)));             // written first, read last
    k.stmt(b, k.assign(k.r(FkEdx), k.r(FkEcx)));         // ecx read first
    k.stmt(b, k.assign(k.r(FkEax), k.r(FkEbx)));
    k.stmt(b, k.assign(k.r(FkEsi), k.slot(FkEsp, 8)));   // ...and reloaded from the slot
    k.stmt(b, k.ret());
    k.p->computeRegisterUsage();
    EXPECT_EQ(setText(k.p->savedRegisterSet), "5");
    EXPECT_EQ(setText(k.p->inputRegisterSet), "2,7");
    EXPECT_EQ(setText(k.p->changedRegisterSet), "0,1,3,4");
    EXPECT_EQ(setText(k.p->outputRegisterSet), "0,3");
}

// A call met first gives eax its result: eax is changed, not an input the
// caller must be given.
TEST(FrameAnalysis, ACallResultIsNoInputRegister)
{
    FrameKit k;
    Proc callee{Address()};
    callee.file = k.p->file;
    callee.flags = ProcCallBehavior;
    auto setOf = [&](std::initializer_list<int> members) {
        BitSet *set = new BitSet;
        set->init(16);
        for (int bit : members)
            set->set(bit);
        return set;
    };
    callee.inputRegisterSet = setOf({FkEcx});
    callee.changedRegisterSet = setOf({FkEax});
    callee.outputRegisterSet = setOf({FkEax});
    BasicBlock *b = k.block();
    k.p->exitBlock = b;
    ExprNode *target = k.n(OpSymbol);
    target->symbol = &callee;
    k.stmt(b, k.n(OpCall, target));
    k.stmt(b, k.assign(k.r(FkEdx), k.r(FkEax)));
    k.stmt(b, k.ret());
    k.p->computeRegisterUsage();
    EXPECT_EQ(setText(k.p->inputRegisterSet), "");
    EXPECT_EQ(setText(k.p->changedRegisterSet), "0,3");
}

// "push eax" after the frame set-up and "add esp, 4" before "pop ebp": the
// push only made room for a local unless the pushed value is read, by a
// call taking it as its argument or by an update of the slot.
TEST(FrameAnalysis, APushReleasedByAddMakesRoomUnlessItsValueIsRead)
{
    enum Middle { Nothing, StoreThenCall, Call, UpdateSlot };
    struct {
        Middle middle;
        bool room;
    } cases[] = {{Nothing, true}, {StoreThenCall, true}, {Call, false}, {UpdateSlot, false}};
    for (const auto &c : cases) {
        FrameKit k;
        BasicBlock *b = k.block();
        k.p->exitBlock = b;
        k.stmt(b, k.push(FkEbp));
        k.stmt(b, k.assign(k.r(FkEbp), k.r(FkEsp)));
        k.stmt(b, k.push(FkEax));
        if (c.middle == StoreThenCall)
            k.stmt(b, k.assign(k.slot(FkEsp, 0), k.r(FkEcx)));
        if (c.middle == StoreThenCall || c.middle == Call)
            k.stmt(b, k.n(OpCall, k.c(0x401000)));
        if (c.middle == UpdateSlot)
            k.stmt(b, k.assign(k.slot(FkEsp, 0), k.n(OpAdd, k.slot(FkEsp, 0), k.c(8))));
        k.stmt(b, k.assign(k.r(FkEax), k.r(FkEdx)));
        k.stmt(b, k.moveSp(4));
        k.stmt(b, k.pop(FkEbp));
        k.stmt(b, k.ret());
        k.p->computeRegisterUsage();
        SCOPED_TRACE(c.middle);
        EXPECT_EQ(k.p->savedRegisterSet->test(FkEax), c.room);
        EXPECT_EQ(k.p->inputRegisterSet->test(FkEax), !c.room);
        EXPECT_TRUE(k.p->outputRegisterSet->test(FkEax));
    }
}

TEST(FrameAnalysis, FramePointerPrologueGoesOnlyWhenEveryExitPopsTheFrame)
{
    for (bool bothPop : {true, false}) {
        SCOPED_TRACE(bothPop ? "both exits pop ebp" : "one exit lacks the pop");
        FrameKit k;
        BasicBlock *entry = k.block(), *exit1 = k.block(), *exit2 = k.block();
        FrameKit::edge(entry, exit1);
        FrameKit::edge(entry, exit2);
        k.stmt(entry, k.push(FkEbp));
        k.stmt(entry, k.assign(k.r(FkEbp), k.r(FkEsp)));
        k.stmt(entry, k.moveSp(-16));
        k.stmt(entry, k.assign(k.r(FkEax), k.c(1)));
        k.stmt(exit1, k.assign(k.r(FkEsp), k.r(FkEbp)));
        k.stmt(exit1, k.pop(FkEbp));
        k.stmt(exit1, k.ret(k.r(FkEax)));
        if (bothPop)
            k.stmt(exit2, k.pop(FkEbp));
        k.stmt(exit2, k.ret(k.r(FkEax)));
        std::string before = FrameKit::shapes(entry) + FrameKit::shapes(exit1);

        PtrArray<BasicBlock> exits;
        exits.append(exit1);
        exits.append(exit2);
        EXPECT_EQ(k.p->removeFramePointerPrologue(exits), bothPop);
        if (bothPop) {
            EXPECT_EQ(FrameKit::shapes(entry), "Assign(r0,1);");
            EXPECT_EQ(FrameKit::shapes(exit1), "Return(r0);");
            EXPECT_EQ(FrameKit::shapes(exit2), "Return(r0);");
            EXPECT_EQ(k.p->localsSize, 16);
        } else {
            EXPECT_EQ(FrameKit::shapes(entry) + FrameKit::shapes(exit1), before);
            EXPECT_EQ(k.p->localsSize, 0);
        }
        exits.release();
    }
}

TEST(FrameAnalysis, RegisterSavesMatchInLastInFirstOutOrder)
{
    struct {
        int firstPop, secondPop;
        const char *entry, *exit;
    } cases[] = {
        {FkEsi, FkEdx, "Assign(r0,1);", "Return(r0);"},
        {FkEdx, FkEsi, "Push(r3);Push(r5);Assign(r0,1);", "Pop(r3);Pop(r5);Return(r0);"},
    };
    for (const auto &c : cases) {
        FrameKit k;
        BasicBlock *entry = k.block(), *exit = k.block();
        FrameKit::edge(entry, exit);
        k.stmt(entry, k.push(FkEdx));
        k.stmt(entry, k.push(FkEsi));
        k.stmt(entry, k.assign(k.r(FkEax), k.c(1)));
        k.stmt(exit, k.pop(c.firstPop));
        k.stmt(exit, k.pop(c.secondPop));
        k.stmt(exit, k.ret(k.r(FkEax)));
        PtrArray<BasicBlock> exits;
        exits.append(exit);
        EXPECT_TRUE(k.p->removeRegisterSaves(entry, exits));
        EXPECT_EQ(FrameKit::shapes(entry), c.entry);
        EXPECT_EQ(FrameKit::shapes(exit), c.exit);
        exits.release();
    }
}

TEST(FrameAnalysis, StackReleaseForms)
{
    FrameKit k;
    BasicBlock *b = k.block();
    int32_t amount = -1;
    EXPECT_TRUE(isStackAllocation(k.stmt(b, k.moveSp(-24)), amount));
    EXPECT_EQ(amount, 24);
    EXPECT_FALSE(isStackAllocation(k.stmt(b, k.moveSp(8)), amount));
    EXPECT_TRUE(isStackRelease(k.stmt(b, k.moveSp(8)), amount));
    EXPECT_EQ(amount, 8);
    EXPECT_FALSE(isStackRelease(k.stmt(b, k.assign(k.r(FkEax), k.c(8))), amount));
}

TEST(FrameAnalysis, JumpToAReturnGetsItsOwnReturn)
{
    FrameKit k;
    BasicBlock *jumper = k.block(), *other = k.block(), *returner = k.block();
    FrameKit::edge(jumper, returner);
    FrameKit::edge(other, returner);
    k.stmt(jumper, k.assign(k.r(FkEax), k.c(1)));
    k.stmt(jumper, k.gotoBlock(returner->number));
    k.stmt(other, k.assign(k.r(FkEax), k.c(2)));
    k.stmt(returner, k.ret(k.r(FkEax)));
    k.p->copyReturns();
    EXPECT_EQ(FrameKit::shapes(jumper), "Assign(r0,1);Return(r0);");
    EXPECT_EQ(FrameKit::shapes(other), "Assign(r0,2);Return(r0);");
    EXPECT_EQ(jumper->successors.count(), 0);
    EXPECT_EQ(returner->predecessors.count(), 0);
    EXPECT_EQ(FrameKit::shapes(returner), "Return(r0);");
}

TEST(FrameAnalysis, FrameUsageReport)
{
    FrameKit k;
    BasicBlock *b = k.block();
    k.p->exitBlock = b;
    k.stmt(b, k.assign(k.r(FkEax), k.r(FkEcx)));
    k.stmt(b, k.ret());
    k.p->computeRegisterUsage();
    k.p->deallocOnReturn = 8;
    k.p->localsSize = 12;
    String out;
    k.p->printFrameUsage(out);
    EXPECT_STREQ(out.c_str(), "// Frame usage information:\n"
                              "// Param. Stack Size: 8  -  Local Stack Size: 12\n"
                              "//     Saved registers: \n"
                              "//     Input registers: r2\n"
                              "//    Output registers: r0\n"
                              "//    Changed registers: r0\n");
}

} // namespace
