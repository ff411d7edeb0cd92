#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "core/database/Function.h"
#include "engine/CodeWalker.h"
#include "engine/IndirectJump.h"
#include "engine/Proc.h"
#include "processors/m68k/M68kProcessor.h"
#include "processors/ppc/PPCProcessor.h"
#include "tests/engine/WalkerTestKit.h"

// x86 code at 0x1000 in a section of the given size:
//   1000 call 1010      1005 jz 100a     1007 nop nop nop
//   100a ret            100b int3 x5     1010 ret
static Bytes smallProgram()
{
    return { 0xE8, 0x0B, 0x00, 0x00, 0x00, 0x74, 0x03, 0x90, 0x90, 0x90, 0xC3,
             0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xC3 };
}

struct Walked {
    RawImage image;
    CodeWalker walker;
    Section *code;
    explicit Walked(const Bytes &bytes) : image(bytes)
    {
        code = image.section(0x1000, 0, (uint32_t)bytes.size(), SectRead | SectExecute);
        walker.setFile(&image.binary);
    }
    uint32_t labelFlags(uint64_t a)
    {
        WalkLabel *l = walker.findLabel(addr(a));
        return l ? l->flags : 0xDEAD;
    }
    uint32_t branchFlags(uint64_t a)
    {
        WalkBranch *b = walker.findBranch(addr(a));
        return b ? b->flags : 0xDEAD;
    }
    uint8_t mark(uint64_t a) { return code->markAt(addr(a)); }
    // The first block of a procedure entered at `a`, after a walk from it.
    WalkBlock *procedureBlock(uint64_t a)
    {
        image.binary.symbols.newLabel(addr(a), "f")->flags = LabelProcEntry;
        walker.walkFrom(addr(a));
        walker.computeExtents();
        return walker.findBlock(addr(a));
    }
};

TEST(Walker, LabelsBranchesAndMarksOfOneWalk)
{
    Walked w(smallProgram());
    EXPECT_TRUE(w.walker.walkFrom(addr(0x1000)));

    EXPECT_EQ(w.labelFlags(0x1000), WalkJumpTarget);
    EXPECT_EQ(w.labelFlags(0x1010), WalkCallTarget);
    EXPECT_EQ(w.labelFlags(0x1007), WalkJumpTarget);   // behind the conditional jump
    EXPECT_EQ(w.labelFlags(0x100A), WalkJumpTarget);
    EXPECT_EQ(w.labelFlags(0x100B), WalkTentative);    // behind a return
    EXPECT_EQ(w.walker.labels.count(), 6);

    EXPECT_EQ(w.branchFlags(0x1000), BranchCall | BranchTargetKnown);
    EXPECT_EQ(w.walker.findBranch(addr(0x1000))->target.value(), 0x1010u);
    EXPECT_EQ(w.branchFlags(0x1005), BranchJump | BranchConditional | BranchTargetKnown);
    EXPECT_EQ(w.branchFlags(0x100A), BranchReturn);
    EXPECT_EQ(w.branchFlags(0x1010), BranchReturn);

    std::map<uint64_t, int> marks = { { 0x1000, 0x85 }, { 0x1005, 0x82 }, { 0x1007, 1 },
                                      { 0x1008, 1 },    { 0x1009, 1 },    { 0x100A, 0x81 },
                                      { 0x100B, 0 },    { 0x1010, 0x81 } };
    for (auto &m : marks)
        EXPECT_EQ(w.mark(m.first), m.second) << std::hex << m.first;

    // Nothing new the second time; walking the tentative label is a change.
    EXPECT_FALSE(w.walker.walkFrom(addr(0x1000)));
    EXPECT_TRUE(w.walker.walkFrom(addr(0x100B)));
    EXPECT_EQ(w.labelFlags(0x100B), 0u);
    EXPECT_EQ(w.mark(0x100B), 1);
}

TEST(Walker, ProceduresBlocksAndEdges)
{
    Walked w(smallProgram());
    w.image.binary.symbols.newLabel(addr(0x1000), "start")->flags = LabelProcEntry;
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(w.labelFlags(0x1000), WalkJumpTarget | WalkCallTarget);

    EXPECT_TRUE(w.walker.addProcedures());
    ProcList &procs = w.image.binary.symbols.procedures;
    ASSERT_EQ(procs.count(), 2);
    EXPECT_EQ(procs.at(0)->entry().value(), 0x1000u);
    EXPECT_STREQ(procs.at(0)->nameText(), "start");
    EXPECT_EQ(procs.at(1)->entry().value(), 0x1010u);
    EXPECT_FALSE(w.walker.addProcedures());

    w.walker.computeExtents();
    struct Expect { uint64_t start; int size; std::vector<uint64_t> successors; };
    // The first block ends at the conditional jump although a label stands
    // right behind it; the fall-through block ends at the label of 100a.
    Expect blocks[] = { { 0x1000, 7, { 0x100A, 0x1007 } },
                        { 0x1007, 3, { 0x100A } },
                        { 0x100A, 1, {} },
                        { 0x1010, 1, {} } };
    for (const Expect &e : blocks) {
        WalkBlock *b = w.walker.findBlock(addr(e.start));
        ASSERT_NE(b, nullptr) << std::hex << e.start;
        EXPECT_EQ(b->size, e.size);
        ASSERT_EQ(b->successors.count(), (int)e.successors.size()) << std::hex << e.start;
        for (size_t i = 0; i < e.successors.size(); i++)
            EXPECT_EQ(b->successors.at((int)i)->start.value(), e.successors[i]);
    }
    EXPECT_EQ(w.walker.findBlock(addr(0x100A))->predecessors.count(), 2);
    for (int i = 0; i < procs.count(); i++) {
        EXPECT_EQ(procs.at(i)->firstWalkerBlock, w.walker.findBlock(procs.at(i)->entry()));
        EXPECT_EQ(procs.at(i)->lastWalkerBlock->start.value(), 0x0FFFFFFFu);
    }

    w.walker.buildReferences();
    AddrLocation *refs = w.walker.references.find(addr(0x100A));
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(static_cast<AddressArray *>(refs->value)->at(0).value(), 0x1005u);
}

// A later pass finds anew the blocks of a procedure whose code gained a
// label, and hands every procedure the exit block it had.
TEST(Walker, ExtentsOfALaterPassFollowNewLabels)
{
    Walked w(smallProgram());
    w.image.binary.symbols.newLabel(addr(0x1000), "start")->flags = LabelProcEntry;
    w.walker.walkFrom(addr(0x1000));
    w.walker.addProcedures();
    w.walker.computeExtents();
    ProcList &procs = w.image.binary.symbols.procedures;
    ASSERT_EQ(procs.count(), 2);
    WalkBlock *exits[] = { procs.at(0)->lastWalkerBlock, procs.at(1)->lastWalkerBlock };
    EXPECT_NE(exits[0], exits[1]);
    EXPECT_EQ(w.walker.findBlock(addr(0x1007))->size, 3);

    // A walk from inside the nops splits their block.
    EXPECT_TRUE(w.walker.walkFrom(addr(0x1008)));
    w.walker.computeExtents();
    ASSERT_NE(w.walker.findBlock(addr(0x1008)), nullptr);
    EXPECT_EQ(w.walker.findBlock(addr(0x1007))->size, 1);
    EXPECT_EQ(w.walker.findBlock(addr(0x1008))->size, 2);
    for (int i = 0; i < procs.count(); i++) {
        EXPECT_EQ(procs.at(i)->lastWalkerBlock, exits[i]);
        EXPECT_EQ(procs.at(i)->firstWalkerBlock, w.walker.findBlock(procs.at(i)->entry()));
    }

    // After a reset the blocks and exit blocks are made afresh.
    w.walker.reset();
    for (int i = 0; i < procs.count(); i++)
        procs.at(i)->lastWalkerBlock = nullptr;
    w.walker.walkFrom(addr(0x1000));
    w.walker.addProcedures();
    w.walker.computeExtents();
    EXPECT_EQ(w.walker.findBlock(addr(0x1007))->size, 3);
    EXPECT_NE(procs.at(0)->lastWalkerBlock, nullptr);
}

TEST(Walker, TransfersWithoutTargetInTheFile)
{
    // 1000 jmp 0x900000 (outside)   1005 jmp eax   1007 nop
    Walked w({ 0xE9, 0xFB, 0xFF, 0x8F, 0x00, 0xFF, 0xE0, 0x90 });
    w.walker.walkFrom(addr(0x1000));
    // The outside jump gets neither mark nor record; the walk goes on.
    EXPECT_EQ(w.mark(0x1000), 0);
    EXPECT_EQ(w.walker.findBranch(addr(0x1000)), nullptr);
    EXPECT_NE(w.image.binary.symbols.walkLabels.find(addr(0x1000)), nullptr);
    // A register jump with no table: an indirect record with no targets.
    EXPECT_EQ(w.mark(0x1005), 0xA2);
    EXPECT_EQ(w.branchFlags(0x1005), BranchJump | BranchIndirect);
    EXPECT_EQ(w.labelFlags(0x1007), WalkTentative);
    EXPECT_EQ(w.mark(0x1007), 0);

    WalkBlock *b = w.procedureBlock(0x1005);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 2);
    EXPECT_EQ(b->successors.count(), 0);
}

TEST(Walker, CallThatDoesNotReturnEndsThePath)
{
    // 1000 call 1008   1005 nop x3   1008 ret
    Walked w({ 0xE8, 0x03, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0xC3 });
    Function *f = new Function;
    f->location.initAt(LocAddress, addr(0x1008));
    f->flags = FunctionNoReturn;
    w.image.binary.symbols.addSymbolAt(addr(0x1008), f);
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(w.branchFlags(0x1000), BranchCall | BranchTargetKnown | BranchNoReturn);
    EXPECT_EQ(w.labelFlags(0x1005), WalkTentative);
    EXPECT_EQ(w.mark(0x1005), 0);
    EXPECT_EQ(w.mark(0x1008), 0x81);
}

TEST(Walker, TrapEndsThePathAndItsProcedureNeverReturns)
{
    // 1000 call 1010; ret    1010 call rax; ud2; ret
    Bytes code = { 0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3 };
    code.insert(code.end(), 10, 0xCC);
    code.insert(code.end(), { 0xFF, 0xD0, 0x0F, 0x0B, 0xC3 });
    Walked w(code);
    w.walker.walkFrom(addr(0x1000));
    // The call may return; the trap behind it may not, and the return
    // after the trap is another procedure's code, or none.
    EXPECT_EQ(w.branchFlags(0x1012), BranchNoReturn);
    EXPECT_EQ(w.mark(0x1012), 0x82);
    EXPECT_EQ(w.labelFlags(0x1014), WalkTentative);
    EXPECT_EQ(w.mark(0x1014), 0);
    EXPECT_TRUE(w.walker.findNoReturnProcedures());
    EXPECT_NE(w.walker.noReturn.find(addr(0x1010)), nullptr);

    WalkBlock *b = w.procedureBlock(0x1010);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 4);
    EXPECT_EQ(b->successors.count(), 0);
}

TEST(Walker, NoReturnFollowsCallChainsInOneSearch)
{
    // 1000 call 1010; ret    1010 call 1020; ret    1020 jmp 1020
    Bytes code = { 0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3 };
    code.insert(code.end(), 10, 0xCC);
    code.insert(code.end(), { 0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3 });
    code.insert(code.end(), 10, 0xCC);
    code.insert(code.end(), { 0xEB, 0xFE });
    Walked w(code);
    w.walker.walkFrom(addr(0x1000));
    // The loop never returns, so neither does its caller, whose return
    // comes only after the call: one search finds both.
    EXPECT_TRUE(w.walker.findNoReturnProcedures());
    EXPECT_NE(w.walker.noReturn.find(addr(0x1020)), nullptr);
    EXPECT_NE(w.walker.noReturn.find(addr(0x1010)), nullptr);
    EXPECT_FALSE(w.walker.findNoReturnProcedures());

    // A fresh walk ends the path at the first call.
    w.walker.reset();
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(w.branchFlags(0x1000), BranchCall | BranchTargetKnown | BranchNoReturn);
    EXPECT_EQ(w.branchFlags(0x1010), BranchCall | BranchTargetKnown | BranchNoReturn);
    EXPECT_EQ(w.walker.findBranch(addr(0x1005)), nullptr);
}

TEST(Walker, NoReturnReachesProceduresThatTailJumpIntoOne)
{
    // 1000 call 1010; call 1040; call 1030; ret
    // 1010 jmp 1030 (a tail jump)           1030 jmp 1030
    // 1040 jz 1044; jmp 1030                1044 ret
    Bytes code = { 0xE8, 0x0B, 0x00, 0x00, 0x00, 0xE8, 0x36, 0x00, 0x00, 0x00,
                   0xE8, 0x21, 0x00, 0x00, 0x00, 0xC3, 0xEB, 0x1E };
    code.insert(code.end(), 0x1E, 0xCC);
    code.insert(code.end(), { 0xEB, 0xFE });
    code.insert(code.end(), 0x0E, 0xCC);
    code.insert(code.end(), { 0x74, 0x02, 0xEB, 0xEC, 0xC3 });
    Walked w(code);
    w.walker.walkFrom(addr(0x1000));
    // 1010 is asked before the loop it jumps to is known never to return,
    // and again once it is; 1040 returns on its other path whatever the
    // loop does.
    EXPECT_TRUE(w.walker.findNoReturnProcedures());
    EXPECT_NE(w.walker.noReturn.find(addr(0x1030)), nullptr);
    EXPECT_NE(w.walker.noReturn.find(addr(0x1010)), nullptr);
    EXPECT_EQ(w.walker.noReturn.find(addr(0x1040)), nullptr);
    EXPECT_FALSE(w.walker.findNoReturnProcedures());
}

TEST(Walker, ConditionalReturnJumpsToAPlainReturn)
{
    // PowerPC: 1000 cmpwi r3,0   1004 beqlr   1008 li r3,5   100c blr
    //          1010 beqlr        1014 b 1018   1018 b 1000 (to the return at 100c)
    //          101c beqlr        1020 b 1020 (a loop that never meets a return:
    //          the return is the block's own, taken beside the fall-through)
    Walked w({ 0x2c, 0x03, 0x00, 0x00, 0x4d, 0x82, 0x00, 0x20, 0x38, 0x60, 0x00, 0x05,
               0x4e, 0x80, 0x00, 0x20, 0x4d, 0x82, 0x00, 0x20, 0x48, 0x00, 0x00, 0x04,
               0x4b, 0xff, 0xff, 0xe8, 0x4d, 0x82, 0x00, 0x20, 0x48, 0x00, 0x00, 0x00 });
    w.image.binary.setProcessor(getPPCProcessor());
    w.image.binary.symbols.newLabel(addr(0x1000), "f")->flags = LabelProcEntry;
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(w.branchFlags(0x1004), BranchJump | BranchConditional | BranchTargetKnown);
    EXPECT_EQ(w.walker.findBranch(addr(0x1004))->target.value(), 0x100Cu);
    EXPECT_EQ(w.labelFlags(0x100C), WalkJumpTarget);
    EXPECT_EQ(w.branchFlags(0x100C), BranchReturn);

    w.walker.walkFrom(addr(0x1010));
    EXPECT_EQ(w.branchFlags(0x1010), BranchJump | BranchConditional | BranchTargetKnown);
    EXPECT_EQ(w.walker.findBranch(addr(0x1010))->target.value(), 0x100Cu);
    w.walker.walkFrom(addr(0x101C));
    EXPECT_EQ(w.branchFlags(0x101C), BranchReturn | BranchConditional);
    EXPECT_EQ(w.branchFlags(0x1020), BranchJump | BranchTargetKnown);
    w.walker.findBlocks(addr(0x101C));
    w.walker.linkBlocks(w.walker.findBlock(addr(0x101C)));
    WalkBlock *own = w.walker.findBlock(addr(0x101C));
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->successors.count(), 2);
    EXPECT_EQ(own->successors.at(0)->start.value(), 0x101Du);
    EXPECT_EQ(own->successors.at(0)->size, 0);
    EXPECT_EQ(own->successors.at(1)->start.value(), 0x1020u);

    w.walker.addProcedures();
    w.walker.computeExtents();
    WalkBlock *b = w.walker.findBlock(addr(0x1000));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->successors.count(), 2);
    EXPECT_EQ(b->successors.at(0)->start.value(), 0x100Cu);
    EXPECT_EQ(b->successors.at(1)->start.value(), 0x1008u);
}

// SPARC: 1000 cmp %o0,0        1004 bne,a 1014      1008 mov 5,%o1 (slot)
//        100c retl              1010 clr %o0         1014 retl
//        1018 mov %o1,%o0
// The annulled slot runs only on the taken path: the branch's block goes on
// past the slot and to an empty block of its own that holds the slot and
// goes on to the target.
TEST(Walker, AnnulledSlotHasABlockOnTheTakenPath)
{
    Walked w({ 0x80, 0xa2, 0x20, 0x00, 0x32, 0x80, 0x00, 0x04, 0x92, 0x10, 0x20, 0x05,
               0x81, 0xc3, 0xe0, 0x08, 0x90, 0x10, 0x20, 0x00, 0x81, 0xc3, 0xe0, 0x08,
               0x90, 0x10, 0x00, 0x09 });
    w.image.binary.setProcessor(getSparcProcessor());
    w.image.binary.symbols.newLabel(addr(0x1000), "f")->flags = LabelProcEntry;
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(w.branchFlags(0x1004), BranchJump | BranchConditional | BranchTargetKnown | BranchAnnulled);
    w.walker.findBlocks(addr(0x1000));
    w.walker.linkBlocks(w.walker.findBlock(addr(0x1000)));
    WalkBlock *test = w.walker.findBlock(addr(0x1000));
    ASSERT_NE(test, nullptr);
    ASSERT_EQ(test->successors.count(), 2);
    EXPECT_EQ(test->successors.at(0)->start.value(), 0x100Cu);
    WalkBlock *slot = test->successors.at(1);
    EXPECT_EQ(slot->start.value(), 0x1005u);
    EXPECT_EQ(slot->size, 0);
    ASSERT_EQ(slot->successors.count(), 1);
    EXPECT_EQ(slot->successors.at(0)->start.value(), 0x1014u);
    EXPECT_EQ(slot->successors.at(0)->predecessors.count(), 1);
}

TEST(Walker, TableJumpBecomesAJumpTableRecord)
{
    // 1000 jmp [eax*4+0x2000]; the table at 0x2000 holds 1007 and 1008.
    Bytes bytes = { 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00, 0x90, 0xC3, 0, 0, 0, 0, 0, 0, 0,
                    0x07, 0x10, 0, 0, 0x08, 0x10, 0, 0, 0, 0, 0, 0 };
    Walked w(bytes);
    w.image.section(0x2000, 16, 12, SectRead);
    EXPECT_TRUE(w.walker.walkFrom(addr(0x1000)));
    AddrLocation *e = w.image.binary.symbols.indirectJumps.find(addr(0x1000));
    ASSERT_NE(e, nullptr);
    IndirectJump *record = static_cast<IndirectJump *>(e->value);
    EXPECT_EQ(record->table.value(), 0x2000u);
    EXPECT_STREQ(jumpTableKindName(record), "a4");
    AddrLocation *l = w.image.binary.symbols.labelAt(addr(0x2000));
    ASSERT_NE(l, nullptr);
    Label *table = static_cast<Label *>(l->value);
    EXPECT_EQ(table->flags, (uint32_t)LabelData);
    EXPECT_EQ(table->references.at(0).value(), 0x1000u);

    // The analysis reads the table, then walks again from scratch.
    EXPECT_TRUE(resolveIndirectJumps(w.walker, &w.image.binary));
    EXPECT_EQ(record->targets.count(), 2);
    w.walker.reset();
    EXPECT_TRUE(w.walker.walkFrom(addr(0x1000)));
    WalkBranch *b = w.walker.findBranch(addr(0x1000));
    EXPECT_EQ(b->flags, BranchJump | BranchIndirect | BranchTargetKnown);
    EXPECT_EQ(b->targets.count(), 2);
    EXPECT_EQ(w.labelFlags(0x1007), WalkJumpTarget);
    EXPECT_EQ(w.mark(0x1007), 1);
    EXPECT_EQ(w.mark(0x1008), 0x81);
}

// An instruction length whose low five bits are 0 must not stall the walk:
// such instructions get no length in their mark and are decoded again.
// The walker's labels and branch records, one line each.
static std::string walkRecords(CodeWalker &walker)
{
    std::ostringstream out;
    out << std::hex;
    for (AddrLocation *e = walker.labels.first(); e; e = walker.labels.next(e))
        out << "label " << e->address.value() << " " << static_cast<WalkLabel *>(e->value)->flags << "\n";
    for (AddrLocation *e = walker.branches.first(); e; e = walker.branches.next(e)) {
        WalkBranch *b = static_cast<WalkBranch *>(e->value);
        out << "branch " << e->address.value() << " " << b->flags << " " << b->target.value();
        for (int i = 0; i < b->targets.count(); i++)
            out << " " << b->targets.at(i).value();
        out << "\n";
    }
    return out.str();
}

TEST(Walker, WalkingOnFromTableTargetsMatchesAFreshWalk)
{
    // 1000 jmp [eax*4+0x2000]; the table at 0x2000 holds 1007 and 100a:
    // 1007 nop; ret    100a call 1010; ret    1010 ret
    Bytes bytes = { 0xFF, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00, 0x90, 0xC3, 0xCC, 0xE8, 0x01, 0x00, 0x00, 0x00, 0xC3,
                    0xC3, 0, 0, 0, 0x07, 0x10, 0, 0, 0x0A, 0x10, 0, 0 };
    Walked w(bytes);
    w.image.section(0x2000, 20, 8, SectRead);
    w.walker.walkFrom(addr(0x1000));
    EXPECT_TRUE(resolveIndirectJumps(w.walker, &w.image.binary));
    EXPECT_TRUE(w.walker.walkTableTargets());
    EXPECT_FALSE(w.walker.walkTableTargets());
    EXPECT_EQ(w.labelFlags(0x1010), WalkCallTarget);
    EXPECT_EQ(w.mark(0x100A), 0x85);
    std::string extended = walkRecords(w.walker);

    w.walker.reset();
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(walkRecords(w.walker), extended);
    // The records of the walk before the reset are gone; only this walk's
    // jump is asked, and its targets are walked already.
    EXPECT_FALSE(w.walker.walkTableTargets());
}

// Many link lists growing side by side in one arena: the room a list
// outgrows serves the next list that grows to its size and must never be
// room a list still holds; a long list takes a chunk of its own. After a
// clear the arena serves as new.
TEST(Walker, BlockLinksGrowSideBySideInTheirArena)
{
    enum { Lists = 24 };
    LinkArena arena;
    for (int round = 0; round < 2; round++) {
        std::unique_ptr<WalkBlock[]> blocks(new WalkBlock[Lists]);
        auto wanted = [](int list) { return list == 0 ? 5000 : list * list; };
        for (int step = 0; step < 5000; step++)
            for (int i = 0; i < Lists; i++)
                if (step < wanted(i))
                    blocks[i].successors.append(&blocks[(i + step) % Lists], arena);
        for (int i = 0; i < Lists; i++) {
            ASSERT_EQ(blocks[i].successors.count(), wanted(i)) << i;
            for (int k = 0; k < wanted(i); k++)
                ASSERT_EQ(blocks[i].successors.at(k), &blocks[(i + k) % Lists]) << i << " " << k;
        }
        arena.clear();
    }
}

// A walk over code walked before meets its transfers through what their
// first decode said: it must come out as the first walk did.
TEST(Walker, WalkOverWalkedCodeMatchesTheFirst)
{
    struct Case {
        const char *name;
        Processor *(*cpu)();
        Bytes bytes;
    };
    const Case cases[] = {
        { "x86 call, conditional jump, returns", getX86Processor, smallProgram() },
        // The conditional returns of ConditionalReturnJumpsToAPlainReturn:
        // the walk rewrites their flags after decoding them.
        { "ppc conditional returns", getPPCProcessor,
          { 0x2c, 0x03, 0x00, 0x00, 0x4d, 0x82, 0x00, 0x20, 0x38, 0x60, 0x00, 0x05,
            0x4e, 0x80, 0x00, 0x20, 0x4d, 0x82, 0x00, 0x20, 0x48, 0x00, 0x00, 0x04,
            0x4b, 0xff, 0xff, 0xe8, 0x4d, 0x82, 0x00, 0x20, 0x48, 0x00, 0x00, 0x00 } },
        { "sparc annulled branch", getSparcProcessor,
          { 0x80, 0xa2, 0x20, 0x00, 0x32, 0x80, 0x00, 0x04, 0x92, 0x10, 0x20, 0x05,
            0x81, 0xc3, 0xe0, 0x08, 0x90, 0x10, 0x20, 0x00, 0x81, 0xc3, 0xe0, 0x08,
            0x90, 0x10, 0x00, 0x09 } },
    };
    for (const Case &c : cases) {
        Walked w(c.bytes);
        w.image.binary.setProcessor(c.cpu());
        for (uint64_t start = 0x1000; start < 0x1000 + c.bytes.size(); start += 4)
            w.walker.walkFrom(addr(start));
        std::string first = walkRecords(w.walker);
        w.walker.reset();
        for (uint64_t start = 0x1000; start < 0x1000 + c.bytes.size(); start += 4)
            w.walker.walkFrom(addr(start));
        EXPECT_EQ(walkRecords(w.walker), first) << c.name;
    }
}

TEST(Walker, LengthsOfThirtyTwoStillAdvance)
{
    Walked w(Bytes(256, 0x90));
    struct LongInsnCPU : UnknownCPU {
    } cpu;   // every instruction 32 bytes long, none transfers control
    cpu.config[1] = 32;
    w.image.binary.setProcessor(&cpu);
    EXPECT_TRUE(w.walker.walkFrom(addr(0x1000)));
    EXPECT_EQ(w.mark(0x1000), 0);
    EXPECT_FALSE(w.walker.walkFrom(addr(0x1000)));

    // A stale mark of 32 or 0x80 on x86 code is decoded again.
    w.image.binary.setProcessor(getX86Processor());
    w.code->setMarkAt(addr(0x1000), 0x20);
    w.code->setMarkAt(addr(0x1001), 0x80);
    w.walker.walkFrom(addr(0x1000));
    EXPECT_EQ(w.mark(0x1000), 1);
    EXPECT_EQ(w.mark(0x1001), 1);
}

// m68k instructions start at even addresses: a branch to an odd one (a
// misread word gives such targets) starts no path, nor does a walk there.
//   1000 beq.s 1003     1002 nop     1004 rts     1006 nop
TEST(Walker, PathsKeepToTheInstructionAlignment)
{
    Walked w({ 0x67, 0x01, 0x4E, 0x71, 0x4E, 0x75, 0x4E, 0x71 });
    w.image.binary.setProcessor(getM68kProcessor());
    EXPECT_TRUE(w.walker.walkFrom(addr(0x1000)));
    EXPECT_EQ(w.mark(0x1002), 2);
    EXPECT_EQ(w.mark(0x1003), 0);
    w.walker.walkFrom(addr(0x1007));
    EXPECT_EQ(w.mark(0x1007), 0);
    EXPECT_EQ(w.mark(0x1006), 0);
}

// A file whose processor has no description has no code to follow.
TEST(Walker, AnUndescribedProcessorWalksNothing)
{
    Walked w(Bytes(256, 0x90));
    UnknownCPU cpu;
    w.image.binary.setProcessor(&cpu);
    EXPECT_FALSE(w.walker.walkFrom(addr(0x1000)));
    EXPECT_EQ(w.mark(0x1000), 0);
}

// Arbitrary bytes as code and as tables: every walk ends, and the whole
// round of the analysis runs through without harm.
TEST(Walker, ArbitraryBytesEndEveryWalk)
{
    Bytes bytes(0x2000);
    uint32_t seed = 12345;
    for (uint8_t &b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = (uint8_t)(seed >> 16);
    }
    // Sprinkle jumps into the data so that tables point into the code.
    for (size_t i = 0x1000; i + 4 <= bytes.size(); i += 16) {
        bytes[i] = (uint8_t)(i & 0xFF);
        bytes[i + 1] = (uint8_t)(0x10 + ((i >> 8) & 0x0F));
        bytes[i + 2] = bytes[i + 3] = 0;
    }
    Walked w(bytes);
    w.image.section(0x9000, 0x1000, 0x1000, SectRead | SectWrite);
    for (int round = 0; round < 3; round++) {
        for (uint64_t a = 0x1000; a < 0x3000; a += 97)
            w.walker.walkFrom(addr(a));
        if (!resolveIndirectJumps(w.walker, &w.image.binary))
            break;
        w.walker.reset();
    }
    w.walker.addProcedures();
    w.walker.computeExtents();
    w.walker.buildReferences();
    for (uint64_t a = 0x1000; a < 0x3000; a++)
        EXPECT_LE(w.mark(a) & MarkLengthBits, 15) << std::hex << a;
}

TEST(Walker, NoProcessorNoWalk)
{
    Walked w(smallProgram());
    w.image.binary.setProcessor(nullptr);
    EXPECT_FALSE(w.walker.walkFrom(addr(0x1000)));
    EXPECT_EQ(w.walker.labels.count(), 0);
}

// ---- A gcc -O2 program, checked against nm and objdump ----

struct ObjdumpInsn {
    uint64_t address;
    int length;
    std::string text;
};

static std::vector<ObjdumpInsn> objdumpText(const std::string &path)
{
    std::vector<ObjdumpInsn> list;
    std::regex line("^ *([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$");
    for (const std::string &l : toolOutput("objdump -d -j .text --insn-width=16 '" + path + "'")) {
        std::smatch m;
        if (!std::regex_match(l, m, line))
            continue;
        std::istringstream bytes(m[2].str());
        std::string b;
        int n = 0;
        while (bytes >> b)
            n++;
        list.push_back({ std::stoull(m[1].str(), nullptr, 16), n, m[3].str() });
    }
    return list;
}

// The filler gcc puts between functions.
static bool isPadding(const std::string &text)
{
    static const std::regex filler("^(nop.*|xchg +%ax,%ax|lea +(0x0)?\\(%(e..)[^)]*\\),%\\3|.*nopw.*)$");
    return std::regex_match(text, filler);
}

class WalkerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = fixtureFile("walker32_O2");
        file.reset(openFixture("walker32_O2"));
        ASSERT_TRUE(file);
        walkEverything(walker, file.get());
        walker.addProcedures();
    }

    std::string path;
    std::unique_ptr<ELFFile> file;
    CodeWalker walker;
};

TEST_F(WalkerFixture, ProcedureAtEveryTextFunction)
{
    std::set<std::string> seen;
    for (const std::string &line : toolOutput("nm '" + path + "'")) {
        unsigned long long value;
        char kind;
        char name[256];
        if (sscanf(line.c_str(), "%llx %c %255s", &value, &kind, name) != 3 || (kind != 't' && kind != 'T'))
            continue;
        Section *s = file->findSegmentByAddress(addr(value));
        if (!s || s->name.compare(".text") != 0)
            continue;
        seen.insert(name);
        EXPECT_NE(file->symbols.procedures.findByEntry(addr(value)), nullptr) << name;
    }
    // The switch's out-of-line part is reached only by a branch, yet named.
    for (const char *name : { "main", "dispatch", "note", "fail", "square", "twice" })
        EXPECT_TRUE(seen.count(name)) << name;
}

TEST_F(WalkerFixture, MarksMatchObjdumpInstructions)
{
    std::vector<ObjdumpInsn> listed = objdumpText(path);
    ASSERT_GT(listed.size(), 100u);
    Section *text = file->findSegmentByAddress(addr(listed.front().address));
    ASSERT_NE(text, nullptr);
    std::set<uint64_t> starts;
    int missed = 0;
    for (const ObjdumpInsn &insn : listed) {
        starts.insert(insn.address);
        uint8_t mark = text->markAt(addr(insn.address));
        if (mark)
            EXPECT_EQ(mark & MarkLengthBits, insn.length) << std::hex << insn.address << " " << insn.text;
        else if (!isPadding(insn.text) && ++missed < 10)
            ADD_FAILURE() << "not walked: " << std::hex << insn.address << " " << insn.text;
    }
    EXPECT_EQ(missed, 0);
    // Nothing is decoded out of step with objdump.
    for (uint64_t a = listed.front().address; a <= listed.back().address; a++) {
        if (text->markAt(addr(a))) {
            EXPECT_TRUE(starts.count(a)) << std::hex << a;
        }
    }
}

// A fresh walk over the marked code of a real program, its transfers taken
// from what the walker remembers of them, gives the records that a new
// walker, decoding every transfer again, gives.
TEST_F(WalkerFixture, FreshWalkMatchesANewWalker)
{
    walker.reset();
    walkFromStarts(walker, file.get());
    std::string remembered = walkRecords(walker);
    ASSERT_GT(walker.branches.count(), 40);

    CodeWalker fresh;
    fresh.setFile(file.get());
    walkFromStarts(fresh, file.get());
    EXPECT_EQ(walkRecords(fresh), remembered);
}
