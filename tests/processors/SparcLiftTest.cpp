// SPARC lifting: the operand parser, instruction words to micro-operation
// sequences by group, delay slots, every instruction of the SPARC fixtures
// and hostile words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/sparc/SparcLifter.h"
#include "processors/sparc/SparcProcessor.h"
#include "tests/processors/LiftTestKit.h"
#include "tests/processors/ObjdumpListing.h"

static Sparc &sparcLiftCpu() { return *static_cast<Sparc *>(getSparcProcessor()); }

// Every negative constant is decimal.
static const LocationStyle sparcStyle = {"r", LLONG_MIN, false, false};

static std::string sparcShow(const Location *loc)
{
    return showLocation(sparcLiftCpu(), sparcStyle, loc);
}

// One micro-operation per "; ": code, size, flag mask, operands.
static std::string sparcShow(const MicroOpList &list)
{
    return showMicroOps(list, [](const Location *loc) { return sparcShow(loc); });
}

class SparcPools : public LiftPools {
public:
    SparcPools() : LiftPools("test.sparc.microinstr", "test.sparc.locs") {}
};

struct SparcLifted {
    std::string text;
    int length;
    int lifted;
    uint64_t address;
};

// Lifts the words at `address` with temporaries from 1.
static SparcLifted sparcLiftWords(std::vector<uint32_t> words, uint64_t address = 0x10000)
{
    SparcPools pools;
    uint8_t bytes[8] = {};
    putBigEndianWords(words, bytes, 2);
    MicroOpList list;
    list.address.setValue(address);
    nextTempNumber = 0;
    int flag = sparcLiftCpu().liftInsn(list, bytes, sizeof bytes, &pools.ops, &pools.locs);
    EXPECT_EQ(flag, list.lifted);
    return {sparcShow(list), list.length, list.lifted, list.address.value()};
}

TEST(SparcLift, OperandParser)
{
    struct Case {
        const char *text;
        int size;
        const char *ops;      // what the parser appended
        const char *result;
    } cases[] = {
        {"%o0", 32, "", "o0"},
        {"%g0", 32, "", "#0:32"},
        {"%fp", 32, "", "i6"},
        {"-96", 32, "", "#-96:32"},   // a number written negative is negative
        {"0x1f", 32, "", "#31:32"},
        {"%i7 + 8", 32, "2.32 t1:32,i7,#8:32", "t1:32"},
        {"%g0 + 4", 32, "2.32 t1:32,#0:32,#4:32", "t1:32"},
        {"[%sp + 64]", 32, "2.4 t1:4,o6,#64:32", "[t1]:32"},
        {"[%fp - 4]", 16, "3.4 t1:4,i6,#4:32", "[t1]:16"},
        {"[%o0 + %o1]", 8, "2.4 t1:4,o0,o1", "[t1]:8"},
        {"[%o0]", 32, "", "[o0]:32"},
        {"[%o0", 32, "", "[o0]:32"},            // no closing bracket
        {"%hi(0x400)", 32, "", "'%hi(0x400)':32"},
        {"label", 16, "", "'label':16"},
        {"", 32, "", "'':32"},
    };
    for (const Case &c : cases) {
        SparcPools pools;
        Sparc &cpu = sparcLiftCpu();
        cpu.microOpPool = &pools.ops;
        cpu.locationPool = &pools.locs;
        MicroOpList list;
        nextTempNumber = 0;
        std::string text = c.text;
        Location *result = parseSparcOperand(cpu, list, &text[0], c.size);
        EXPECT_EQ(c.text, text);   // the cut is restored
        EXPECT_EQ(c.ops, sparcShow(list)) << c.text;
        EXPECT_EQ(c.result, sparcShow(result)) << c.text;
    }
}

TEST(SparcLift, WordsToMicroOperations)
{
    // Codes: 0 nop-assign, 1 assign, 2 add, 3 sub, 7 and, 8 or, 9 xor,
    // 13 asr, 14 shl, 15 shr, 26 compare, 36 goto, 37 call, 41 enter frame.
    struct Case {
        uint32_t word;
        const char *ops;
    } cases[] = {
        {0x01000000, "1.0 #0:32,#0:32"},                              // nop
        // save: the new frame pointer is the caller's stack pointer.
        {0x9de3bfa0, "1.32 i6,o6; 41.32 o6,#-96:32"},
        {0x03048d15, "1.32 r1,#0x12345400:32"},                        // sethi
        // Memory is as wide as the access, in bytes.
        {0xd2022040, "2.4 t1:4,o0,#64:32; 1.32 o1,[t1]:4"},            // ld [%o0 + 64], %o1
        {0xd007bffc, "3.4 t1:4,i6,#4:32; 1.32 o0,[t1]:4"},             // ld [%fp - 4], %o0
        {0xd00a0000, "1.8 o0,[o0]:1"},                                 // ldub [%o0], %o0
        {0xd04a2001, "2.4 t1:4,o0,#1:32; 1.8 o0,[t1]:1"},              // ldsb
        {0xd0522002, "2.4 t1:4,o0,#2:32; 1.16 o0,[t1]:2"},             // ldsh
        {0xd0122002, "2.4 t1:4,o0,#2:32; 1.16 o0,[t1]:2"},             // lduh
        // Stores write the memory operand named last.
        {0xd027bffc, "3.4 t1:4,i6,#4:32; 1.32 [t1]:4,o0"},             // st %o0, [%fp - 4]
        {0xd0322002, "2.4 t1:4,o0,#2:32; 1.16 [t1]:2,o0"},             // sth
        {0xc02a0000, "1.8 [o0]:1,#0:32"},                              // stb %g0, [%o0]
        {0x90022004, "2.32 o0,o0,#4:32"},                              // add %o0, 4, %o0
        {0x92020009, "2.32 o1,o0,o1"},                                 // add %o0, %o1, %o1
        {0x90222004, "3.32 o0,o0,#4:32"},                              // sub
        // subcc compares its sources, then keeps the difference unless in
        // %g0; the carry is the borrow (30 is less than, here unsigned).
        {0x80a20009, "26.32/15 flags,o0,o1; 30.32 carry,flags,#0:32"},   // subcc ..., %g0
        {0x92a20009, "26.32/15 flags,o0,o1; 30.32 carry,flags,#0:32; 3.32 o1,o0,o1"},
        {0x900a2007, "7.32 o0,o0,#7:32"},                              // and
        {0x90100009, "1.32 o0,o1"},                                    // or %g0, %o1, %o0
        // Two operands are the form of rs1 = %g0: rd <- 0 op simm.
        {0x90102005, "1.32 o0,#5:32"},                                 // or 5, %o0
        {0x90002005, "2.32 o0,#0:32,#5:32"},                           // add 5, %o0
        {0x90a02005, "26.32/15 flags,#0:32,#5:32; 30.32 carry,flags,#0:32; "
                     "3.32 o0,#0:32,#5:32"},                           // subcc 5, %o0
        // The other flag-setting forms compare their result with 0; addcc
        // carries when the sum wraps below its first source, the logical
        // forms clear the carry.
        {0x92827fff, "2.32 t1:4,o1,#-1:32; 30.32 carry,t1:4,o1; 1.32 o1,t1:4; "
                     "26.32/15 flags,t1:4,#0:32"},                     // addcc %o1, -1, %o1
        {0x908a0009, "7.32 t1:4,o0,o1; 1.32 carry,#0:32; 1.32 o0,t1:4; "
                     "26.32/15 flags,t1:4,#0:32"},                     // andcc %o0, %o1, %o0
        // addx and subx take the carry in; %g0 as rs1 is the two-operand form.
        {0x90420009, "2.32 t1:4,o0,o1; 2.32 o0,t1:4,carry"},           // addx %o0, %o1, %o0
        {0x90402000, "2.32 t1:4,#0:32,#0:32; 2.32 o0,t1:4,carry"},     // addx %g0, 0, %o0
        {0x90603fff, "3.32 t1:4,#0:32,#-1:32; 3.32 o0,t1:4,carry"},    // subx %g0, -1, %o0
        {0x90522001, "4.32 o0,o0,#1:32"},                              // umul
        {0x907a0009, "5.32 o0,o0,o1"},                                 // sdiv
        // udiv: both operands zero-extended, so the division is unsigned.
        {0x90720009, "7.8 t1:8,o0,#0xffffffff:64; 7.8 t2:8,o1,#0xffffffff:64; "
                     "5.8 t3:8,t1:8,t2:8; 1.4 o0,t3:8"},
        {0x81802000, "1.0 #0:32,#0:32"},                               // wr %g0, 0, %y
        // restore: the sum in the callee's window, %i0 back to the caller's %o0.
        {0x81e80000, "1.32 o0,i0"},                                    // restore
        {0x91e86000, "2.32 t1:4,r1,#0:32; 1.32 o0,i0; 1.32 o0,t1:4"},   // restore %g1, 0, %o0
        {0x90120009, "8.32 o0,o0,o1"},                                 // or
        {0x901a0009, "9.32 o0,o0,o1"},                                 // xor
        {0x903a0009, "9.32 t1:4,o0,o1; 11.32 o0,t1:4"},                // xnor
        {0x922a8009, "11.32 t1:4,o1; 7.32 o1,o2,t1:4"},                // andn %o2, %o1, %o1
        // std and ldd: the even register at the address, the odd one 4 past.
        {0xc43fbff8, "3.4 t1:4,i6,#8:32; 1.32 t2:4,t1:4; 2.32 t3:4,t2:4,#4:32; "
                     "1.32 [t2]:4,r2; 1.32 [t3]:4,r3"},                // std %g2, [%fp - 8]
        {0xc41fbff8, "3.4 t1:4,i6,#8:32; 1.32 t2:4,t1:4; 2.32 t3:4,t2:4,#4:32; "
                     "1.32 r2,[t2]:4; 1.32 r3,[t3]:4"},                // ldd [%fp - 8], %g2
        {0x912a2002, "14.32 o0,o0,#2:32"},                             // sll
        {0x93322002, "15.32 o1,o0,#2:32"},                             // srl
        {0x913a0009, "13.32 o0,o0,o1"},                                // sra
    };
    for (const Case &c : cases) {
        SparcLifted lifted = sparcLiftWords({c.word});
        EXPECT_EQ(c.ops, lifted.text) << std::hex << c.word;
        EXPECT_EQ(1, lifted.lifted) << std::hex << c.word;
        EXPECT_EQ(4, lifted.length);
        EXPECT_EQ(0x10000u, lifted.address);
    }
}

// Every transfer takes its delay slot and is 8 bytes long (a slot without
// semantics, here unimp, stays visible as asm ahead of it); returns
// through %i7 or %o7 are returns.
TEST(SparcLift, TransfersTakeTheirDelaySlot)
{
    struct Case {
        uint32_t word;
        uint32_t slot;
        const char *ops;
    } cases[] = {
        {0x40000010, 0, "57.0; 37.0 #0x10040:32"},                           // call
        {0x10800004, 0, "57.0; 36.0 #0x10010:32"},                           // ba
        {0x81c7e008, 0, "57.0; 38.0"},                                       // jmpl %i7 + 8, %g0 (ret)
        {0x81c3e008, 0, "57.0; 38.0"},                                       // jmpl %o7 + 8, %g0 (retl)
        {0x81c02008, 0, "57.0; 36.0 #8:32"},                                 // jmpl 8, %g0
        {0x9fc08000, 0, "57.0; 2.4 t1:4,r2,#0:32; 37.0 t1:4"},               // jmpl %g2 + %g0, %o7
        // The slot runs first: the argument is set before the call, the
        // result before the return.
        {0x40000010, 0x90102005, "1.32 o0,#5:32; 37.0 #0x10040:32"},
        {0x81c3e008, 0x90020009, "2.32 o0,o0,o1; 38.0"},
        {0x81c7e008, 0x81e80000, "1.32 o0,i0; 38.0"},                  // ret; restore
        // "ba,a" skips its slot.
        {0x30800004, 0x90102005, "36.0 #0x10010:32"},
    };
    for (const Case &c : cases) {
        SparcLifted lifted = sparcLiftWords({c.word, c.slot});
        EXPECT_EQ(c.ops, lifted.text) << std::hex << c.word;
        EXPECT_EQ(1, lifted.lifted) << std::hex << c.word;
        EXPECT_EQ(8, lifted.length) << std::hex << c.word;
    }
}

TEST(SparcLift, UnliftedInstructions)
{
    const uint32_t words[] = {
        0x91400000,   // rd %y
        0x91d02003,   // ta 3
        0x01c00001,   // a coprocessor branch: no lifting row
        0x00000000,   // unimp
    };
    for (uint32_t word : words) {
        SparcLifted lifted = sparcLiftWords({word});
        EXPECT_EQ(0, lifted.lifted) << std::hex << word;
        EXPECT_EQ("", lifted.text) << std::hex << word;
        EXPECT_EQ(4, lifted.length);
    }
}

// A conditional branch pulls its delay slot in first, lifted at the slot's
// address, and leaves the list four bytes on with length 8.
TEST(SparcLift, ConditionalBranchesTakeTheirDelaySlot)
{
    struct Case {
        uint32_t word;
        uint32_t slot;
        const char *ops;
    } cases[] = {
        {0x02800003, 0x90022001, "2.32 o0,o0,#1:32; 35.0 #27:32,#0x1000c:32,flags"},   // be
        {0x12800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #28:32,#0x1000c:32,flags"},    // bne
        {0x14800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #29:32,#0x1000c:32,flags"},    // bg
        {0x18bfffff, 0x01000000, "1.0 #0:32,#0:32; 35.0 #29:32,#0xfffc:32,flags"},     // bgu
        {0x06800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #30:32,#0x1000c:32,flags"},    // bl
        {0x0a800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #28:32,#0x1000c:32,carry"},    // bcs
        {0x16800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #31:32,#0x1000c:32,flags"},    // bge
        {0x1a800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #27:32,#0x1000c:32,carry"},    // bcc
        {0x04800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #32:32,#0x1000c:32,flags"},    // ble
        {0x08800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #32:32,#0x1000c:32,flags"},    // bleu
        // A slot the lifter does not know stays visible as asm.
        {0x02800003, 0x91400000, "57.0; 35.0 #27:32,#0x1000c:32,flags"},
        // A slot that sets the flags comes after a copy of the ones tested.
        {0x06800003, 0x80a2000a,
         "1.32 t1:4,flags; 26.32/15 flags,o0,o2; 30.32 carry,flags,#0:32; 35.0 #30:32,#0x1000c:32,t1:4"},
        // A branch in the slot is not followed a second time.
        {0x02800003, 0x12800003, "57.0; 35.0 #27:32,#0x1000c:32,flags"},
        {0x0c800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #30:32,#0x1000c:32,flags"},    // bneg
        // An annulled branch runs its slot only when taken: it jumps past
        // the slot on the opposite condition, and otherwise runs the slot
        // and jumps to the target.
        {0x26800003, 0x84006001, "35.0 #31:32,#0x10008:32,flags; 2.32 r2,r1,#1:32; 36.0 #0x1000c:32"},   // bl,a
        {0x26800002, 0x84006001, "35.0 #31:32,#0x10008:32,flags; 2.32 r2,r1,#1:32; 36.0 #0x10008:32"},
        // The sign branches keep the slot as writes guarded by the condition,
        // (value * (c != 0)) | (old * (c == 0)).
        {0x3c800003, 0x84006001,
         "2.32 t1:4,r1,#1:32; 31.4 t2:4,flags,#0:32; 28.4 t3:4,t2:4,#0:32; "
         "27.4 t4:4,t2:4,#0:32; 4.4 t5:4,t1:4,t3:4; 4.4 t6:4,r2,t4:4; 8.4 r2,t5:4,t6:4; "
         "35.0 #31:32,#0x1000c:32,flags"},                                          // bpos,a
        // The slot may set the flags: the test comes first (bne,a).
        {0x32800003, 0x80a2000a,
         "35.0 #27:32,#0x10008:32,flags; 26.32/15 flags,o0,o2; 30.32 carry,flags,#0:32; 36.0 #0x1000c:32"},
        {0x02800002, 0x90022001, "2.32 o0,o0,#1:32"},                   // be past an add
        // The overflow and the floating-point conditions are flags of their
        // own, tested set or clear; annulled, the opposite skips the slot.
        {0x0e800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #28:32,#0x1000c:32,'__overflow':1"},   // bvs
        {0x1e800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #27:32,#0x1000c:32,'__overflow':1"},   // bvc
        {0x09800003, 0x01000000, "1.0 #0:32,#0:32; 35.0 #28:32,#0x1000c:32,'__fcc_l':1"},      // fbl
        {0x29800003, 0x84006001,
         "35.0 #27:32,#0x10008:32,'__fcc_l':1; 2.32 r2,r1,#1:32; 36.0 #0x1000c:32"},          // fbl,a
    };
    for (const Case &c : cases) {
        SparcLifted lifted = sparcLiftWords({c.word, c.slot});
        EXPECT_EQ(c.ops, lifted.text) << std::hex << c.word;
        EXPECT_EQ(1, lifted.lifted);
        EXPECT_EQ(8, lifted.length);
        EXPECT_EQ(0x10004u, lifted.address);
    }
    // The slot's address arithmetic is lifted at the slot: a load from the
    // stack comes before the branch.
    SparcLifted load = sparcLiftWords({0x02800003, 0xd2022040});
    EXPECT_EQ("2.4 t1:4,o0,#64:32; 1.32 o1,[t1]:4; 35.0 #27:32,#0x1000c:32,flags", load.text);
}

// Fewer bytes than a branch and its slot, hostile words, and every word
// of the fixtures' text: no crash, and a lifted list is never empty.
TEST(SparcLift, ShortInputAndHostileWords)
{
    SparcPools pools;
    Sparc &cpu = sparcLiftCpu();
    const uint8_t branch[] = {0x02, 0x80, 0x00, 0x03};
    MicroOpList list;
    list.address.setValue(0x10000);
    EXPECT_EQ(1, cpu.liftInsn(list, branch, 4, &pools.ops, &pools.locs));
    EXPECT_EQ("57.0; 35.0 #27:32,#0x1000c:32,flags", sparcShow(list));   // the slot reads as unimp

    uint32_t state = 99;
    for (int i = 0; i < 20000; i++) {
        uint8_t bytes[8];
        for (uint8_t &b : bytes) {
            state = state * 1664525u + 1013904223u;
            b = (uint8_t)(state >> 24);
        }
        MicroOpList random;
        random.address.setValue(state);
        int flag = cpu.liftInsn(random, bytes, (int)(state % 9), &pools.ops, &pools.locs);
        ASSERT_EQ(flag != 0, random.count() > 0);
    }
}

TEST(SparcLift, FixtureTextLiftsWithoutFaults)
{
    for (const char *fixture : {"sparcinsns_O0", "sparcinsns_O2"}) {
        std::vector<ListedWord> words = objdumpWords("objdump -d", fixture);
        ASSERT_GT(words.size(), 100u);
        int lifted = 0;
        for (size_t i = 0; i < words.size(); i++) {
            uint32_t next = i + 1 < words.size() ? words[i + 1].word : 0;
            SparcLifted result = sparcLiftWords({words[i].word, next}, words[i].address);
            lifted += result.lifted;
            EXPECT_EQ(result.lifted != 0, !result.text.empty()) << std::hex << words[i].address;
        }
        // Most of the plain integer code has a lifting row.
        EXPECT_GT(lifted, (int)words.size() / 2) << fixture;
    }
}
