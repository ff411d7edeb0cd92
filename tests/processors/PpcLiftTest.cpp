// PowerPC lifting from the disassembly text: the operand parser, words to
// micro-operation sequences by group, instructions left unlifted, hostile
// words and every instruction of the PowerPC fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/ppc/PPCLifter.h"
#include "processors/ppc/PPCProcessor.h"
#include "tests/processors/LiftTestKit.h"
#include "tests/processors/ObjdumpListing.h"

static PPCProcessor &ppcLiftCpu() { return *static_cast<PPCProcessor *>(getPPCProcessor()); }

// Registers carry their size: "r3:4".
static const LocationStyle ppcStyle = {"?", -65535, false, true};

static std::string ppcShow(const Location *loc)
{
    return showLocation(ppcLiftCpu(), ppcStyle, loc);
}

// One micro-operation per "; ": code, size, flag mask, operands.
static std::string ppcShow(const MicroOpList &list)
{
    return showMicroOps(list, [](const Location *loc) { return ppcShow(loc); });
}

class PpcPools : public LiftPools {
public:
    PpcPools() : LiftPools("test.ppc.microinstr", "test.ppc.locs") {}
};

struct PpcLifted {
    std::string text;
    int result;
    int lifted;
};

// Lifts one word at 0x10000000 with temporaries from 1.
static PpcLifted liftPpcWord(uint32_t word)
{
    PpcPools pools;
    uint8_t bytes[4];
    putBigEndianWords({word}, bytes, 1);
    MicroOpList list;
    list.address.setValue(0x10000000);
    nextTempNumber = 0;
    int result = ppcLiftCpu().liftInsn(list, bytes, 4, &pools.ops, &pools.locs);
    EXPECT_EQ(4, list.length);
    return {ppcShow(list), result, list.lifted};
}

// Runs first in this program's PowerPC tests: nothing has lifted yet.
TEST(PpcLift, FirstLiftFillsTheRegisterList)
{
    PPCProcessor &cpu = ppcLiftCpu();
    if (cpu.registerCount() == 0) {
        EXPECT_EQ(nullptr, cpu.registerAt(0));
        liftPpcWord(0x38600005);
    }
    EXPECT_EQ(37, cpu.registerCount());
    EXPECT_STREQ("ctr", cpu.registerAt(35)->name.c_str());
    EXPECT_STREQ("ca", cpu.registerAt(36)->name.c_str());
    EXPECT_EQ(nullptr, cpu.registerAt(37));
}

TEST(PpcLift, WordsToMicroOperations)
{
    // Codes: 1 assign, 2 add, 3 sub, 4 mul, 5 div, 7 and, 8 or, 9 xor,
    // 13 asr, 14 shl, 15 shr, 26 compare, 35 if-goto (27 eq, 28 ne, 29 gt),
    // 36 goto, 37 call, 38 return, 41 enter frame.
    struct Case {
        uint32_t word;
        const char *ops;
    } cases[] = {
        // Loads: the word-sized address into a temporary, then a memory read
        // as wide as the access (location sizes are bytes). A narrow assign
        // extends the sign (lha); lbz and lhz clear the upper bits, so their
        // value is masked in every form.
        {0x80610008, "2.32 t1:4,r1:4,#8:32; 1.32 r3:4,[t1]:4"},            // lwz r3,8(r1)
        {0x89230000, "2.32 t1:4,r3:4,#0:32; 1.8 t2:1,[t1]:1; "
                     "7.32 r9:4,t2:1,#255:32"},                              // lbz r9,0(r3)
        {0xa1230002, "2.32 t1:4,r3:4,#2:32; 1.16 t2:2,[t1]:2; "
                     "7.32 r9:4,t2:2,#0xffff:32"},                           // lhz r9,2(r3)
        {0xa9230002, "2.32 t1:4,r3:4,#2:32; 1.16 r9:4,[t1]:2"},            // lha r9,2(r3)
        {0x8d230001, "2.32 t1:4,r3:4,#1:32; 1.8 t2:1,[t1]:1; 7.32 r9:4,t2:1,#255:32; "
                     "2.32 r3:4,r3:4,#1:32"},                                // lbzu r9,1(r3)
        {0x7d23482e, "2.32 t1:4,r3:4,r9:4; 1.32 r9:4,[t1]:4"},             // lwzx r9,r3,r9
        {0x7c63202e, "2.32 t1:4,r3:4,r4:4; 1.32 r3:4,[t1]:4"},             // lwzx r3,r3,r4
        {0x7c6020ae, "2.32 t1:4,#0:32,r4:4; 1.8 t2:1,[t1]:1; "
                     "7.32 r3:4,t2:1,#255:32"},                              // lbzx r3,0,r4
        {0x7ca3212e, "2.32 t1:4,r3:4,r4:4; 1.32 [t1]:4,r5:4"},             // stwx r5,r3,r4
        {0x85230004,
         "2.32 t1:4,r3:4,#4:32; 1.32 r9:4,[t1]:4; 2.32 r3:4,r3:4,#4:32"},  // lwzu r9,4(r3)
        // Stores write the memory operand.
        {0x9061fff8, "2.32 t1:4,r1:4,#-8:32; 1.32 [t1]:4,r3:4"},           // stw r3,-8(r1)
        {0xb0690002, "2.32 t1:4,r9:4,#2:32; 1.16 [t1]:2,r3:4"},            // sth r3,2(r9)
        {0x38600005, "1.32 r3:4,#5:32"},                                     // li
        {0x3c601000, "1.32 r3:4,#0x10000000:32"},                            // lis
        {0x7c832378, "1.32 r3:4,r4:4"},                                      // mr
        {0x7c0802a6, "1.32 r0:4,lr:4"},                                      // mflr r0
        {0x7d2903a6, "1.32 ctr:4,r9:4"},                                     // mtctr r9
        {0x7c630774, "14.32 t1:4,r3:4,#24:32; 13.32 r3:4,t1:4,#24:32"},   // extsb
        {0x7c642a14, "2.32 r3:4,r4:4,r5:4"},                                 // add
        {0x3821fff0, "2.32 r1:4,r1:4,#-16:32"},                              // addi
        {0x7c642850, "3.32 r3:4,r5:4,r4:4"},                 // subf r3,r4,r5 is r5 - r4
        {0x7c6400d0, "3.32 r3:4,#0:32,r4:4"},                                // neg
        {0x7c6320f8, "8.32 t1:4,r3:4,r4:4; 11.32 r3:4,t1:4"},                // nor
        {0x7c6318f8, "11.32 r3:4,r3:4"},                                     // nor r3,r3,r3 (not)
        {0x1c64000c, "4.32 r3:4,r4:4,#12:32"},                               // mulli
        // The carrying forms set or read ca; the carry of an unsigned
        // comparison is read as a signed one with both sign bits flipped.
        {0x7c841810, "1.32 t1:4,r4:4; 1.32 t2:4,r3:4; 3.32 r4:4,t2:4,t1:4; "
                     "9.32 t3:4,t2:4,#0xffffffff80000000:32; 9.32 t4:4,t1:4,#0xffffffff80000000:32; "
                     "31.32 ca:4,t3:4,t4:4"},                                // subfc r4,r4,r3
        {0x7c691914, "1.32 t1:4,r9:4; 1.32 t2:4,r3:4; 2.32 t3:4,t1:4,t2:4; "
                     "2.32 r3:4,t3:4,ca:4"},                                 // adde r3,r9,r3
        {0x7c840195, "1.32 t1:4,r4:4; 2.32 r4:4,t1:4,ca:4; "
                     "26.32/15 flags:4,r4:4,#0:32"},                         // addze. r4,r4
        // divwu: both operands zero-extended, so the division is unsigned.
        {0x7c642b96, "7.8 t1:8,r4:4,#0xffffffff:64; 7.8 t2:8,r5:4,#0xffffffff:64; "
                     "5.8 t3:8,t1:8,t2:8; 1.4 r3:4,t3:8"},
        // mulhwu: the high word of the unsigned 64-bit product.
        {0x7c642816, "7.8 t1:8,r4:4,#0xffffffff:64; 7.8 t2:8,r5:4,#0xffffffff:64; "
                     "4.8 t3:8,t1:8,t2:8; 15.8 r3:4,t3:8,#32:64"},
        {0x712900ff,
         "7.32 r9:4,r9:4,#255:32; 26.32/15 flags:4,r9:4,#0:32"},           // andi.
        {0x7c632b79, "8.32 r3:4,r3:4,r5:4; 26.32/15 flags:4,r3:4,#0:32"},   // or.
        {0x60630010, "8.32 r3:4,r3:4,#16:32"},                               // ori
        {0x7c632a78, "9.32 r3:4,r3:4,r5:4"},                                 // xor
        {0x68630001, "9.32 r3:4,r3:4,#1:32"},                                // xori
        {0x429f0005, "1.32 lr:4,#0x10000004:32"},                            // bcl 20,31,$+4
        {0x7c632238, "9.32 t1:4,r3:4,r4:4; 11.32 r3:4,t1:4"},                // eqv
        {0x50a62834, "14.32 t1:4,r5:4,#5:32; 7.32 t2:4,r6:4,#31:32; "
                     "8.32 r6:4,t1:4,t2:4"},                                 // rlwimi r6,r5,5,0,26
        {0x6c638000, "9.32 r3:4,r3:4,#0x80000000:32"},                       // xoris r3,r3,0x8000
        {0x4cc63182, "0.0"},                                       // crxor 6,6,6 (crclr)
        // srawi: the carry is set where a negative value loses 1-bits.
        {0x7c831670, "1.32 t1:4,r4:4; 15.32 t2:4,t1:4,#31:32; 7.32 t3:4,t1:4,#3:32; "
                     "28.32 t4:4,t3:4,#0:32; 7.32 ca:4,t2:4,t4:4; 13.32 r3:4,t1:4,#2:32"},
        // rlwinm: the rotation and mask as the shift or mask they amount to.
        {0x5529103a, "14.32 r9:4,r9:4,#2:32"},                      // rlwinm r9,r9,2,0,29
        {0x5463063e, "7.32 r3:4,r3:4,#255:32"},                     // rlwinm r3,r3,0,24,31
        {0x5463d97e, "15.32 r3:4,r3:4,#5:32"},                      // rlwinm r3,r3,27,5,31
        {0x5463e73e, "15.32 t1:4,r3:4,#4:32; 7.32 r3:4,t1:4,#15:32"},   // rlwinm r3,r3,28,28,31
        {0x5463383e, "14.32 t1:4,r3:4,#7:32; 15.32 t2:4,r3:4,#25:32; 8.32 r3:4,t1:4,t2:4"},
        {0x5529f87f, "15.32 r9:4,r9:4,#1:32; 26.32/15 flags:4,r9:4,#0:32"},  // rlwinm. r9,r9,31,1,31
        {0x7c832c30, "15.32 r3:4,r4:4,r5:4"},                                // srw
        // Compares set the flags register; a field operand is an expression.
        {0x2c030000, "26.32/15 flags:4,r3:4,#0:32"},                         // cmpi r3,0
        {0x2f890000, "26.32/15 flags:4,r9:4,#0:32"},                       // cmpi cr7,r9,0
        // cmpl r3,r4: an unsigned compare, both sign bits flipped first.
        {0x7c032040, "9.32 t1:4,r3:4,#0xffffffff80000000:32; "
                     "9.32 t2:4,r4:4,#0xffffffff80000000:32; 26.32/15 flags:4,t1:4,t2:4"},
        // Branches.
        {0x41820100, "35.0 #27:32,#0x10000100:32,flags:4"},                  // bc eq
        {0x409e0010, "35.0 #28:32,#0x10000010:32,flags:4"},                  // bc cr7,ne
        {0x419d0010, "35.0 #29:32,#0x10000010:32,flags:4"},                  // bc cr7,gt
        // bdnz, bdz: ctr counted down, then tested against 0.
        {0x42000010, "2.32 t1:4,ctr:4,#-1:32; 1.32 ctr:4,t1:4; 35.0 #28:32,#0x10000010:32,t1:4"},
        {0x4240fff0, "2.32 t1:4,ctr:4,#-1:32; 1.32 ctr:4,t1:4; 35.0 #27:32,#0xffffff0:32,t1:4"},
        // A conditional return: its target is filled in from the code walk.
        {0x4d820020, "35.0 #27:32,-,flags:4"},                               // bclr eq
        {0x4c9e0020, "35.0 #28:32,-,flags:4"},                               // bclr cr7,ne
        {0x48000200, "36.0 #0x10000200:32"},                                 // b
        {0x4e800420, "36.0 ctr:4"},                                          // bctr
        {0x4e800421, "37.0 ctr:4"},                                          // bctrl
        {0x48000301, "37.0 #0x10000300:32"},                                 // bl
        {0x4e800020, "38.0"},                                                // blr
        // The frame: a stwu through its own register gives the offset.
        // stwu r1,-32(r1): the back chain stored, the stack pointer moved.
        {0x9421ffe0, "2.32 t1:4,r1:4,#-32:32; 1.32 [t1]:4,r1:4; 2.32 r1:4,r1:4,#-32:32"},
        // Through another register it is a store with update.
        {0x9469fff0, "2.32 t1:4,r9:4,#-16:32; 1.32 [t1]:4,r3:4; 2.32 r9:4,r9:4,#-16:32"},
    };
    for (const Case &c : cases) {
        PpcLifted lifted = liftPpcWord(c.word);
        EXPECT_EQ(c.ops, lifted.text) << std::hex << c.word;
        EXPECT_EQ(1, lifted.result) << std::hex << c.word;
        EXPECT_EQ(1, lifted.lifted) << std::hex << c.word;
    }
}

TEST(PpcLift, WordsWithoutSemanticsAreNotLifted)
{
    const uint32_t words[] = {
        0x60000000,   // nop, printed as ori r0,r0,0: lifted as an or
        0x4d830020,   // bclr so
        0x4d820021,   // bclrl eq
        0x4c820420,   // bcctr ne
        0x41830010,   // bc so
        0x40830010,   // bc ns
        0xfc22182a,   // fadd
        0x00000000,   // "?"
    };
    for (uint32_t word : words) {
        PpcLifted lifted = liftPpcWord(word);
        if (word == 0x60000000) {
            EXPECT_EQ("8.32 r0:4,r0:4,#0:32", lifted.text);
            continue;
        }
        EXPECT_EQ(0, lifted.result) << std::hex << word;
        EXPECT_EQ(0, lifted.lifted) << std::hex << word;
        EXPECT_EQ("", lifted.text) << std::hex << word;
    }
}

TEST(PpcLift, OperandParser)
{
    PpcPools pools;
    MicroOpList list;
    PPCProcessor &cpu = ppcLiftCpu();
    cpu.microOpPool = &pools.ops;
    cpu.locationPool = &pools.locs;
    PPCLifter lifter(cpu, list);
    struct Case {
        const char *text;
        const char *location;
        const char *ops;
    } cases[] = {
        {"r31", "r31:4", ""},
        {" \tctr", "ctr:4", ""},
        {"lr", "lr:4", ""},
        {"0x10", "#16:32", ""},
        {"-0x20", "#-32:32", ""},
        {"42", "#42:32", ""},
        {"xer", "'xer':16", ""},
        {"cr7", "'cr7':16", ""},
        {"0(r9)", "[t1]:16", "2.32 t1:4,r9:4,#0:32"},
        {"(r9)", "[t1]:16", "2.32 t1:4,r9:4,#0:32"},
        {"-8 (r1)", "[t1]:16", "2.32 t1:4,r1:4,#-8:32"},
        {"8(0x10)", "[t1]:16", "2.32 t1:4,#16:32,#8:32"},
        {"8(r1", "[t1]:16", "2.32 t1:4,r1:4,#8:32"},   // no closing parenthesis
        {"8x", "'8x':16", ""},
        {"", "'':16", ""},
    };
    for (const Case &c : cases) {
        list.ops.clear();
        nextTempNumber = 0;
        Location *loc = lifter.parseOperand(c.text, 16);
        EXPECT_EQ(c.location, ppcShow(loc)) << c.text;
        EXPECT_EQ(c.ops, ppcShow(list)) << c.text;
    }
    EXPECT_EQ(35, ppcRegisterNumber("ctr"));
    EXPECT_EQ(34, ppcRegisterNumber("lr"));
    EXPECT_EQ(12, ppcRegisterNumber("12"));
    EXPECT_EQ(nullptr, findPpcLiftRow("fadd"));
    EXPECT_EQ(OpEnterFrame, findPpcLiftRow("stwu")->code);
}

TEST(PpcLift, HostileWordsAndShortBuffers)
{
    PpcPools pools;
    PPCProcessor &cpu = ppcLiftCpu();
    srand(13);
    for (int i = 0; i < 100000; i++) {
        uint8_t bytes[4];
        for (uint8_t &b : bytes)
            b = (uint8_t)rand();
        MicroOpList list;
        list.address.setValue((uint64_t)(uint32_t)rand() << 2);
        int result = cpu.liftInsn(list, bytes, i % 5, &pools.ops, &pools.locs);
        ASSERT_EQ(result, list.lifted);
        ASSERT_EQ(4, list.length);
        ASSERT_EQ(result == 0, list.count() == 0);
        if (i % 1000 == 0)
            pools.clear();
    }
    MicroOpList list;
    EXPECT_EQ(0, cpu.liftInsn(list, nullptr, 0, &pools.ops, &pools.locs));
}

// Every instruction of a fixture's .text lifts without a crash; transfers
// are the last micro-operation of their list.
static void liftPpcFixture(const char *fixture)
{
    std::vector<ListedWord> words = objdumpWords("objdump -d", fixture);
    ASSERT_GT(words.size(), 100u) << fixture;
    PpcPools pools;
    PPCProcessor &cpu = ppcLiftCpu();
    int lifted = 0;
    for (const auto &entry : words) {
        uint8_t bytes[4];
        putBigEndianWords({entry.word}, bytes, 1);
        MicroOpList list;
        list.address.setValue(entry.address);
        lifted += cpu.liftInsn(list, bytes, 4, &pools.ops, &pools.locs);
        for (int k = 0; k + 1 < list.count(); k++) {
            int code = list.at(k)->op;
            EXPECT_TRUE(code < OpIfGoto || code > OpReturn) << fixture << " " << std::hex
                                                            << entry.address;
        }
        pools.clear();
    }
    EXPECT_GT(lifted * 2, (int)words.size()) << fixture;
}

TEST(PpcLift, FixturesLiftWithoutACrash)
{
    liftPpcFixture("ppcinsns_O2");
    liftPpcFixture("ppcinsns_O0");
}
