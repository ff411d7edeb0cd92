// MIPS lifting: instruction words to micro-operation sequences by group,
// delay slots, and every instruction of the MIPS fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/mips/MIPSProcessor.h"
#include "tests/processors/LiftTestKit.h"
#include "tests/processors/ObjdumpListing.h"

static MIPSProcessor &liftCpu(bool little = false)
{
    return *static_cast<MIPSProcessor *>(little ? createMIPSProcessorLE()
                                                : createMIPSProcessorBE());
}

static const LocationStyle mipsStyle = {"r", -65535, false, false};

static std::string mipsShow(const Location *loc)
{
    return showLocation(liftCpu(), mipsStyle, loc);
}

// One micro-operation per "; ": code, size, flag mask, operands.
static std::string mipsShow(const MicroOpList &list)
{
    return showMicroOps(list, [](const Location *loc) { return mipsShow(loc); });
}

class MipsPools : public LiftPools {
public:
    MipsPools() : LiftPools("test.mips.microinstr", "test.mips.locs") {}
};

struct MipsLifted {
    std::string text;
    int length;
    int lifted;
};

// Lifts the words at `address` (big-endian) with temporaries from 1.
static MipsLifted liftWords(std::vector<uint32_t> words, uint64_t address = 0x400000,
                            bool pic = false)
{
    MipsPools pools;
    MIPSProcessor &cpu = liftCpu();
    cpu.positionIndependent = pic ? 1 : 0;
    uint8_t bytes[16] = {};
    putBigEndianWords(words, bytes, 4);
    MicroOpList list;
    list.address.setValue(address);
    nextTempNumber = 0;
    EXPECT_EQ(1, cpu.liftInsn(list, bytes, sizeof bytes, &pools.ops, &pools.locs));
    cpu.positionIndependent = 0;
    return {mipsShow(list), list.length, list.lifted};
}

TEST(MipsLift, WordsToMicroOperations)
{
    // Codes: 1 assign, 2 add, 3 sub, 4 mul, 7 and, 8 or, 9 xor, 13 asr,
    // 14 shl, 15 shr, 26 compare, 27 eq, 28 ne, 30 lt, 45 const.
    struct Case {
        uint32_t word;
        const char *ops;
    } cases[] = {
        {0x00000000, "45.1 #0:1"},
        {0x27bdffe0, "2.4/15 sp,sp,#-32:32"},        // addiu sp,sp,-32
        {0x24020000, "1.4/15 v0,#0:32"},             // addiu v0,zero,0
        {0x24020007, "1.4/15 v0,#7:32"},             // li v0,7
        {0x24820000, "1.4/15 v0,a0"},                // addiu v0,a0,0
        {0x3c1c0002, "1.4 gp,#0x20000:32"},          // lui
        {0x3c028000, "1.4 v0,#0xffffffff80000000:32"},
        {0x34820000, "1.4 v0,a0"},                   // ori, immediate 0
        {0x3482ffff, "8.4 v0,a0,#0xffff:32"},
        {0x3082ffff, "7.4/12 v0,a0,#0xffff:32"},     // andi: zero-extended
        {0x3882ffff, "9.4/12 v0,a0,#0xffff:32"},     // xori
        {0x2882ffff, "30.4 v0,a0,#-1:32"},           // slti: sign-extended
        // sltiu compares unsigned: both sign bits flipped, then signed.
        {0x2c82ffff, "9.4 t1:4,a0,#0xffffffff80000000:32; 9.4 t2:4,#-1:32,#0xffffffff80000000:32; "
                     "30.4 v0,t1:4,t2:4"},
        {0x00851021, "2.4/15 v0,a0,a1"},             // addu
        {0x00801021, "1.4/15 v0,a0"},                // move (addu, rt 0)
        {0x00051021, "1.4/15 v0,a1"},                // addu, rs 0
        {0x00851023, "3.4 v0,a0,a1"},                // subu
        {0x00051023, "3.4 v0,#0:32,a1"},             // negu
        {0x00851024, "7.4 v0,a0,a1"},
        {0x00051025, "1.4 v0,a1"},                   // or, rs 0
        {0x00001025, "1.4 v0,#0:32"},                // move v0,zero
        {0x00801025, "1.4 v0,a0"},                   // or, rt 0
        {0x00851025, "8.4 v0,a0,a1"},
        {0x00851026, "9.4 v0,a0,a1"},
        {0x00851027, "8.4 t1:4,a0,a1; 11.4 v0,t1:4"},          // nor
        {0x0085102a, "30.4 v0,a0,a1"},               // slt: rs < rt
        {0x0085102b, "9.4 t1:4,a0,#0xffffffff80000000:32; 9.4 t2:4,a1,#0xffffffff80000000:32; "
                     "30.4 v0,t1:4,t2:4"},         // sltu
        // The multiply and divide unit, through hi and lo.
        {0x70852002, "4.4 a0,a0,a1"},                          // mul a0,a0,a1
        // mult: the signed 64-bit product, its high word in hi.
        {0x00850018, "7.8 t1:8,a0,#0xffffffff:64; 9.8 t2:8,t1:8,#0x80000000:64; "
                     "3.8 t3:8,t2:8,#0x80000000:64; 7.8 t4:8,a1,#0xffffffff:64; "
                     "9.8 t5:8,t4:8,#0x80000000:64; 3.8 t6:8,t5:8,#0x80000000:64; "
                     "4.8 t7:8,t3:8,t6:8; 15.8 hi,t7:8,#32:64; 1.4 lo,t7:8"},
        // maddu: word by word, the carry out of lo added into hi.
        {0x70850001, "7.8 t1:8,a0,#0xffffffff:64; 7.8 t2:8,a1,#0xffffffff:64; "
                     "4.8 t3:8,t1:8,t2:8; 1.4 t4:4,t3:8; 15.8 t5:4,t3:8,#32:64; 2.4 t6:4,lo,t4:4; "
                     "9.4 t9:4,t6:4,#0xffffffff80000000:32; 9.4 t10:4,lo,#0xffffffff80000000:32; "
                     "30.4 t7:4,t9:4,t10:4; 1.4 lo,t6:4; 2.4 t8:4,hi,t5:4; 2.4 hi,t8:4,t7:4"},
        {0x0085001a, "5.4 lo,a0,a1; 6.4 hi,a0,a1"},            // div zero,a0,a1
        // divu: both operands zero-extended, so the division is unsigned.
        {0x0085001b, "7.8 t1:8,a0,#0xffffffff:64; 7.8 t2:8,a1,#0xffffffff:64; "
                     "5.8 t3:8,t1:8,t2:8; 1.4 lo,t3:8; 7.8 t4:8,a0,#0xffffffff:64; "
                     "7.8 t5:8,a1,#0xffffffff:64; 6.8 t6:8,t4:8,t5:8; 1.4 hi,t6:8"},
        {0x00001010, "1.4 v0,hi"},                             // mfhi
        {0x00001012, "1.4 v0,lo"},                             // mflo
        {0x00a001f4, "45.1 #0:1"},                             // teq a1,zero,7: the divide trap
        {0x00041080, "14.32 v0,a0,#2:32"},           // sll
        {0x00041082, "15.32 v0,a0,#2:32"},           // srl
        {0x00041083, "13.32 v0,a0,#2:32"},           // sra
        {0x00a41004, "14.32 v0,a0,a1"},              // sllv
        {0x00a41006, "15.32 v0,a0,a1"},
        {0x00a41007, "13.32 v0,a0,a1"},
        {0x0085100a, "27.32 t1:32,a1,#0:32; 4.32 t2:32,a0,t1:32; 28.32 t4:32,a1,#0:32; "
                     "4.32 t3:32,v0,t4:32; 8.32 v0,t2:32,t3:32"},   // movz
        {0x0085100b, "28.32 t1:32,a1,#0:32; 4.32 t2:32,a0,t1:32; 27.32 t4:32,a1,#0:32; "
                     "4.32 t3:32,v0,t4:32; 8.32 v0,t2:32,t3:32"},   // movn
        // Loads and stores.
        {0x8fbf001c, "2.4 t1:4,sp,#28:32; 1.4 ra,[t1]:4"},
        {0x90820003, "2.4 t1:4,a0,#3:32; 1.1 t2:1,[t1]:1; 7.4 v0,t2:1,#255:32"},   // lbu
        {0x9482fffe, "2.4 t1:4,a0,#-2:32; 1.2 t2:2,[t1]:2; 7.4 v0,t2:2,#0xffff:32"},
        {0x80820003, "2.4 t1:4,a0,#3:32; 1.1 v0,[t1]:1"},                           // lb
        {0x84820002, "2.4 t1:4,a0,#2:32; 1.2 v0,[t1]:2"},                           // lh
        {0xafbf001c, "2.4 t1:4,sp,#28:32; 1.4 [t1]:4,ra"},
        {0xa0800000, "2.4 t1:4,a0,#0:32; 1.1 [t1]:1,#0:32"},                        // sb zero
        {0xa4850002, "2.4 t1:4,a0,#2:32; 1.2 [t1]:2,a1"},
    };
    for (const Case &c : cases) {
        MipsLifted got = liftWords({c.word});
        EXPECT_EQ(c.ops, got.text) << std::hex << c.word;
        EXPECT_EQ(1, got.lifted) << std::hex << c.word;
        EXPECT_EQ(4, got.length) << std::hex << c.word;
    }
}

TEST(MipsLift, TransfersTakeTheirDelaySlotFirst)
{
    // Codes: 26 compare, 35 if-goto, 36 goto, 37 call, 38 return.
    const uint32_t slot = 0x24840001;   // addiu a0,a0,1
    const char *slotOps = "2.4/15 a0,a0,#1:32";
    struct Case {
        uint64_t address;
        uint32_t word;
        std::string ops;
    } cases[] = {
        {0x400000, 0x10000003, slotOps + std::string("; 36.4 #0x400010:32")},   // b
        {0x400000, 0x14850003, "3.4/15 t1:32,a0,a1; " + std::string(slotOps) +
                                   "; 26.4 flags,t1:32,#0:32; 35.4 #28:0,#0x400010:32,flags"},
        {0x400000, 0x10800003, "3.4/15 t1:32,a0,#0:32; " + std::string(slotOps) +
                                   "; 26.4 flags,t1:32,#0:32; 35.4 #27:0,#0x400010:32,flags"},
        {0x400000, 0x0480ffff, "26.4/15 flags,a0,#0:32; " + std::string(slotOps) +
                                   "; 35.4 #30:0,#0x400000:32,flags"},   // bltz
        {0x400000, 0x04810001, "26.4/15 flags,a0,#0:32; " + std::string(slotOps) +
                                   "; 35.4 #31:0,#0x400008:32,flags"},   // bgez
        {0x400000, 0x18800001, "26.4/15 flags,a0,#0:32; " + std::string(slotOps) +
                                   "; 35.4 #32:0,#0x400008:32,flags"},   // blez
        {0x400000, 0x1c800001, "26.4/15 flags,a0,#0:32; " + std::string(slotOps) +
                                   "; 35.4 #29:0,#0x400008:32,flags"},   // bgtz
        {0x400010, 0x08100040, slotOps + std::string("; 36.0 #0x400100:32")},   // j
        {0xfffffffc, 0x0c000000, slotOps + std::string("; 37.0 #0:32")},   // jal wraps
        {0x400000, 0x03e00008, slotOps + std::string("; 38.0")},              // jr ra
        {0x400000, 0x03200008, slotOps + std::string("; 36.0 t9")},           // jr t9
        {0x400000, 0x04110003, slotOps + std::string("; 37.0 #0x400010:32")}, // bal
        {0x400000, 0x0320f809, slotOps + std::string("; 37.0 t9")},           // jalr t9
    };
    for (const Case &c : cases) {
        MipsLifted got = liftWords({c.word, slot}, c.address);
        EXPECT_EQ(c.ops, got.text) << std::hex << c.word;
        EXPECT_EQ(8, got.length) << std::hex << c.word;
        EXPECT_EQ(1, got.lifted) << std::hex << c.word;
    }
    // A branch in a delay slot sees a zero word behind it.
    EXPECT_EQ("45.1 #0:1; 38.0; 36.4 #0x400010:32",
              liftWords({0x10000003, 0x03e00008}).text);
    // A delay slot without semantics stays visible as asm ahead of the branch.
    EXPECT_EQ("57.0; 37.0 #0x400100:32", liftWords({0x0c100040, 0x0000000c}, 0x400010).text);
    // The bit-field instructions.
    EXPECT_EQ("14.4 t1:4,a0,#24:32; 13.4 v0,t1:4,#24:32", liftWords({0x7c041420}).text);   // seb
    EXPECT_EQ("15.4 t1:4,a0,#3:32; 7.4 v0,t1:4,#31:32", liftWords({0x7c8220c0}).text);    // ext v0,a0,3,5
}

TEST(MipsLift, PairsTableSlotsAndWordsWithoutSemantics)
{
    // lwl/lwr and swl/swr pairs read and write one word.
    MipsLifted lwl = liftWords({0x88820000, 0x98820003});
    EXPECT_EQ("2.4 t1:4,a0,#0:32; 1.4 v0,[t1]:4", lwl.text);
    EXPECT_EQ(8, lwl.length);
    MipsLifted swl = liftWords({0xa8820004, 0xb8820007});
    EXPECT_EQ("2.4 t1:4,a0,#4:32; 1.4 [t1]:4,v0", swl.text);
    EXPECT_EQ(8, swl.length);
    // A load off gp in position-independent code reads a table slot.
    EXPECT_EQ("1.4 t9,got-32752:4", liftWords({0x8f998010}, 0x400000, true).text);
    EXPECT_EQ("2.4 t1:4,gp,#-32752:32; 1.4 t9,[t1]:4", liftWords({0x8f998010}).text);

    const uint32_t nothing[] = {
        0x88820000,   // lwl without its lwr
        0xa8820004,   // swl without its swr
        0x00a101f4,   // teq a1,at,7: a trap on registers
        0x0000000c,   // syscall
        0x50850003,   // beql
        0x04900003,   // bltzal
        0x18a10001,   // blez with rt set
        0x00221083,   // sra with rs set
        0x46200005,   // floating point
    };
    for (uint32_t word : nothing) {
        MipsLifted got = liftWords({word, 0x98820004});
        EXPECT_EQ("", got.text) << std::hex << word;
        EXPECT_EQ(0, got.lifted) << std::hex << word;
        EXPECT_EQ(4, got.length) << std::hex << word;
    }
}

TEST(MipsLift, HostileWordsAndShortBuffers)
{
    MipsPools pools;
    MIPSProcessor &cpu = liftCpu(true);
    srand(11);
    for (int i = 0; i < 100000; i++) {
        uint8_t bytes[8];
        for (uint8_t &b : bytes)
            b = (uint8_t)rand();
        MicroOpList list;
        list.address.setValue((uint64_t)(uint32_t)rand() << 2);
        cpu.liftInsn(list, bytes, i % 9, &pools.ops, &pools.locs);
        ASSERT_TRUE(list.length == 4 || list.length == 8);
        for (int k = 0; k < list.count(); k++)
            ASSERT_TRUE(list.at(k));
        if (i % 1000 == 0)
            pools.clear();
    }
    MicroOpList list;
    cpu.liftInsn(list, nullptr, 0, &pools.ops, &pools.locs);
    EXPECT_EQ("45.1 #0:1", mipsShow(list));
}

// Every instruction of a fixture's .text lifts, and the ones with
// semantics end in a transfer only when they are one.
static void liftMipsFixture(const char *fixture, bool little)
{
    std::vector<ListedWord> words = objdumpWords("mips-linux-gnu-objdump -d", fixture);
    ASSERT_GT(words.size(), 200u) << fixture;
    MipsPools pools;
    MIPSProcessor &cpu = liftCpu(little);
    int lifted = 0;
    for (size_t i = 0; i < words.size(); i++) {
        uint8_t bytes[8] = {};
        for (int k = 0; k < 8; k++) {
            uint32_t w = k < 4 ? words[i].word : i + 1 < words.size() ? words[i + 1].word : 0;
            bytes[k] = (uint8_t)(w >> (little ? 8 * (k % 4) : 24 - 8 * (k % 4)));
        }
        MicroOpList list;
        list.address.setValue(words[i].address);
        ASSERT_EQ(1, cpu.liftInsn(list, bytes, 8, &pools.ops, &pools.locs));
        lifted += list.lifted;
        for (int k = 0; k + 1 < list.count(); k++) {
            int code = list.at(k)->op;
            EXPECT_TRUE(code < OpIfGoto || code > OpReturn)
                << fixture << " " << std::hex << words[i].address;
        }
        pools.clear();
    }
    EXPECT_GT(lifted * 10, (int)words.size() * 8) << fixture;
}

TEST(MipsLift, FixturesLiftWithoutACrash)
{
    liftMipsFixture("mipsinsns_O1", false);
    liftMipsFixture("mipsinsns_O0", false);
    liftMipsFixture("mipselinsns_O2", true);
}
