// ARM lifting: instruction words to micro-operation sequences by group, the
// forms left as assembly, and every word of the ARM fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/arm/ARMLifter.h"
#include "processors/arm/ARMProcessor.h"
#include "tests/processors/LiftTestKit.h"

static ARMProcessor &armLiftCpu() { return *static_cast<ARMProcessor *>(getARMProcessor()); }

// "r0" for a register, "#5" for a constant, "t1" for a temporary, "[...]"
// in memory, with ":size" behind all but registers.
static std::string armShow(const Location *loc)
{
    if (!loc)
        return "-";
    std::string text;
    char buf[32];
    switch (loc->kind) {
    case LocRegister: text = armLiftCpu().registerAt(loc->reg)->name.c_str(); break;
    case LocConstant:
        snprintf(buf, sizeof buf, loc->value > -4096 && loc->value < 4096 ? "#%lld" : "#0x%llx",
                 (long long)loc->value);
        text = buf;
        break;
    case LocTemporary: text = "t" + std::to_string(loc->value); break;
    default: text = "kind" + std::to_string(loc->kind); break;
    }
    if (loc->flags & LocInMemory)
        return "[" + text + "]:" + std::to_string(loc->size);
    return text;
}

// One micro-operation per "; ": code, size, flag mask, operands.
static std::string armShow(const MicroOpList &list)
{
    return showMicroOps(list, [](const Location *loc) { return armShow(loc); });
}

// Lifts one big-endian word at 0x8000 into `list`.
static void armLiftInto(MicroOpList &list, LiftPools &pools, uint32_t word)
{
    uint8_t bytes[4];
    putBigEndianWords({word}, bytes, 1);
    int saved = armLiftCpu().littleEndian;
    armLiftCpu().littleEndian = 0;
    list.address.setValue(0x8000);
    EXPECT_EQ(1, armLiftCpu().liftInsn(list, bytes, 4, &pools.ops, &pools.locs));
    armLiftCpu().littleEndian = saved;
}

// Lifts one big-endian word at 0x8000 with temporaries from 1.
static std::string armLift(uint32_t word, int *lifted = nullptr)
{
    LiftPools pools("test.arm.microinstr", "test.arm.locs");
    MicroOpList list;
    nextTempNumber = 0;
    armLiftInto(list, pools, word);
    EXPECT_EQ(4, list.length);
    if (lifted)
        *lifted = list.lifted;
    EXPECT_EQ(list.lifted ? 1 : 0, list.count() ? 1 : 0) << std::hex << word;
    return armShow(list);
}

TEST(ArmLift, WordsToMicroOperations)
{
    // Codes: 1 assign, 2 add, 3 sub, 4 mul, 7 and, 8 or, 9 xor, 11 complement,
    // 13 asr, 14 shl, 15 shr, 26 compare, 29 gt, 35 if-goto, 36 goto,
    // 37 call, 38 return.
    struct Case {
        uint32_t word;
        const char *ops;
    };
    static const Case cases[] = {
        {0xE1A00001, "1.4 r0,r1"},                                  // MOV r0, r1
        {0xE3A00A01, "1.4 r0,#0x1000"},                               // MOV r0, #1<<12
        {0xE0810002, "2.4 r0,r1,r2"},                               // ADD r0, r1, r2
        {0xE0833280, "14.4 t1,r0,#5; 2.4 r3,r3,t1"},                // ADD r3, r3, r0, LSL #5
        {0xE0431141, "13.4 t1,r1,#2; 3.4 r1,r3,t1"},                // SUB r1, r3, r1, ASR #2
        {0xE08103A2, "15.4 t1,r2,#7; 2.4 r0,r1,t1"},                // ADD r0, r1, r2, LSR #7
        {0xE2612000, "3.4 r2,#0,r1"},                               // RSB r2, r1, #0
        {0xE22004FF, "9.4 r0,r0,#0xff000000"},                      // EOR
        {0xE3C00001, "11.4 t1,#1; 7.4 r0,r0,t1"},                   // BIC r0, r0, #1
        {0xE3E00000, "11.4 r0,#0"},                                 // MVN r0, #0
        {0xE0000291, "4.4 r0,r1,r2"},                               // MUL r0, r1, r2
        {0xE0233091, "4.4 t1,r1,r0; 2.4 r3,t1,r3"},                 // MLA r3, r1, r0, r3
        {0xE3500005, "26.4/15 _flags,r0,#5; 31.4 _carry,_flags,#0"},  // CMP r0, #5
        {0xE3130001, "7.4 t1,r3,#1; 26.4/15 _flags,t1,#0"},         // TST r3, #1
        {0xE2512000, "26.4/15 _flags,r1,#0; 31.4 _carry,_flags,#0; 1.4/15 r2,r1"},  // SUBS
        {0xE1B00001, "1.4/15 r0,r1; 26.4/15 _flags,r0,#0"},         // MOVS r0, r1
        {0xE28F0008, "1.4 r0,#0x8010"},                             // ADR r0, &8010
        {0xE08F3003, "2.4 r3,r3,#0x8008"},                          // ADD r3, pc, r3
        {0xE5930058, "2.4 t1,r3,#88; 1.4 r0,[t1]:4"},               // LDR r0, [r3, #88]
        {0xE59F0008, "1.4 t1,#0x8010; 1.4 r0,[t1]:4"},              // LDR r0, &8010
        {0xE5010004, "2.4 t1,r1,#-4; 1.4 [t1]:4,r0"},               // STR r0, [r1, #-4]
        {0xE5D10010, "2.4 t1,r1,#16; 1.1 t2,[t1]:1; 7.4 r0,t2,#255"},     // LDRB
        {0xE1D300B6, "2.4 t1,r3,#6; 1.2 t2,[t1]:2; 7.4 r0,t2,#0xffff"},   // LDRH
        {0xE1D300F2, "2.4 t1,r3,#2; 1.2 t2,[t1]:2; 1.4 r0,t2"},           // LDRSH
        {0xE1C310B0, "2.4 t1,r3,#0; 1.2 [t1]:2,r1"},                      // STRH
        {0xEA000000, "36.0 #0x8008"},                               // B
        {0xEB000000, "37.0 #0x8008"},                               // BL
        {0xCA000000, "35.4 #29,#0x8008,_flags"},                    // BGT
        {0xE1A0F00E, "38.0"},                                       // MOV pc, lr
        {0xE12FFF1E, "38.0"},                                       // BX lr
        {0xE92D4010, "42.4 lr; 42.4 r4"},
        {0xE52DE004, "42.4 lr"},               // push {lr}
        {0xE49DF004, "43.4 lr; 38.0"},         // pop {pc}
        {0xE49D4004, "43.4 r4"},                // pop {r4}
        {0xE8BD8010, "43.4 r4; 43.4 lr; 38.0"},
        {0xE8BD0030, "43.4 r4; 43.4 r5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ops, armLift(c.word)) << std::hex << c.word;
}

// Forms beyond the plain ones: writeback and post-index, register offsets,
// register-shifted operands, the carry forms, comparisons by sum and
// exclusive or, block transfers on any base, SWP, BX and BLX by register.
TEST(ArmLift, AddressingModesAndOperandForms)
{
    struct Case {
        uint32_t word;
        const char *ops;
    };
    static const Case cases[] = {
        {0xE5B63004, "2.4 t1,r6,#4; 1.4 r3,[t1]:4; 1.4 r6,t1"},              // LDR r3, [r6, #4]!
        {0xE4010004, "1.4 t1,r1; 1.4 [t1]:4,r0; 2.4 r1,r1,#-4"},             // STR r0, [r1], #-4
        {0xE7910002, "2.4 t1,r1,r2; 1.4 r0,[t1]:4"},                         // LDR r0, [r1, r2]
        {0xE7110102, "14.4 t1,r2,#2; 3.4 t2,r1,t1; 1.4 r0,[t2]:4"},          // LDR r0, [r1, -r2, LSL #2]
        {0xE09100B2, "1.4 t1,r1; 1.2 t2,[t1]:2; 7.4 r0,t2,#0xffff; 2.4 r1,r1,r2"},  // LDRH r0, [r1], r2
        {0xE1A00261, "15.4 t2,r1,#4; 14.4 t3,r1,#28; 8.4 t1,t2,t3; 1.4 r0,t1"},  // MOV r0, r1, ROR #4
        {0xE0A00001, "2.4 t1,r0,r1; 2.4 r0,t1,_carry"},                       // ADC r0, r0, r1
        {0xE0C10002, "3.4 t1,r1,r2; 2.4 t2,t1,_carry; 3.4 r0,t2,#1"},         // SBC
        {0xE0E10002, "3.4 t1,r2,r1; 2.4 t2,t1,_carry; 3.4 r0,t2,#1"},         // RSC
        {0xE3700001, "26.4/15 _flags,r0,#-1; 31.4 _carry,_flags,#0"},        // CMN r0, #1
        {0xE1300001, "9.4 t1,r0,r1; 26.4/15 _flags,t1,#0"},                  // TEQ r0, r1
        {0xE2900001, "26.4/15 _flags,r0,#-1; 31.4 _carry,_flags,#0; 2.4/15 r0,r0,#1"},  // ADDS
        {0xE2710000, "26.4/15 _flags,#0,r1; 31.4 _carry,_flags,#0; 3.4/15 r0,#0,r1"},   // RSBS
        {0xE8820003, "2.4 t1,r2,#0; 2.4 t2,r2,#4; 1.4 [t1]:4,r0; 1.4 [t2]:4,r1"},  // STMIA r2, {r0,r1}
        {0xE9330005, "2.4 t1,r3,#-8; 2.4 t2,r3,#-4; 1.4 r0,[t1]:4; 1.4 r2,[t2]:4; 3.4 r3,r3,#8"},
        {0xE1010092, "1.4 t1,[r1]:4; 1.4 [r1]:4,r2; 1.4 r0,t1"},             // SWP r0, r2, [r1]
        // UMULL r2, r3, r0, r3: both operands zero-extended, read before
        // either half is written.
        {0xE0832390, "7.8 t1,r0,#0xffffffff; 7.8 t2,r3,#0xffffffff; 4.8 t3,t1,t2; "
                     "15.8 t4,t3,#32; 1.4 r2,t3; 1.4 r3,t4"},
        // SMLAL r0, r1, r2, r3: sign-extended, plus r1:r0.
        {0xE0E10392, "7.8 t1,r2,#0xffffffff; 9.8 t2,t1,#0x80000000; 3.8 t3,t2,#0x80000000; "
                     "7.8 t4,r3,#0xffffffff; 9.8 t5,t4,#0x80000000; 3.8 t6,t5,#0x80000000; "
                     "4.8 t7,t3,t6; 7.8 t8,r1,#0xffffffff; 14.8 t9,t8,#32; "
                     "7.8 t10,r0,#0xffffffff; 8.8 t11,t9,t10; 2.8 t12,t7,t11; 15.8 t13,t12,#32; "
                     "1.4 r0,t12; 1.4 r1,t13"},
        // Doubleword pairs: Rd at the address, Rd+1 four bytes above, both
        // addresses made from the base before a load may replace it.
        {0xE1C021F0, "2.4 t1,r0,#16; 2.4 t2,r0,#20; 1.4 [t1]:4,r2; 1.4 [t2]:4,r3"},  // STRD r2, [r0, #16]
        {0xE1C000D0, "2.4 t1,r0,#0; 2.4 t2,r0,#4; 1.4 r0,[t1]:4; 1.4 r1,[t2]:4"},   // LDRD r0, [r0]
        {0xE18020D1, "2.4 t1,r0,r1; 2.4 t2,t1,#4; 1.4 r2,[t1]:4; 1.4 r3,[t2]:4"},   // LDRD r2, [r0, r1]
        {0xE0CD40D8, "1.4 t1,sp; 2.4 t2,sp,#4; 1.4 r4,[t1]:4; 1.4 r5,[t2]:4; 2.4 sp,sp,#8"},
        {0xE16D40F8, "2.4 t1,sp,#-8; 2.4 t2,sp,#-4; 1.4 [t1]:4,r4; 1.4 [t2]:4,r5; 1.4 sp,t1"},
        {0xE00120F3, "1.4 t1,r1; 2.4 t2,r1,#4; 1.4 [t1]:4,r2; 1.4 [t2]:4,r3; 3.4 r1,r1,r3"},
        {0xE12FFF13, "36.0 r3"},                                              // BX r3
        // Jumps through the table after the instruction, or into its slots of
        // code; under a condition, first the test that skips the jump, whose
        // target the code walker gives.
        {0xE79FF103, "14.4 t1,r3,#2; 2.4 t2,#0x8008,t1; 36.0 [t2]:4"},       // LDR pc, [pc, r3, LSL #2]
        {0xE08FF100, "14.4 t1,r0,#2; 2.4 t2,t1,#0x8008; 36.0 t2"},           // ADD pc, pc, r0, LSL #2
        {0x979FF103, "35.4 #29,-,_flags; 14.4 t3,r3,#2; 2.4 t4,#0x8008,t3; 36.0 [t4]:4"},  // LDRLS
        {0x908FF100, "35.4 #29,-,_flags; 14.4 t3,r0,#2; 2.4 t4,t3,#0x8008; 36.0 t4"},      // ADDLS
        {0xE12FFF33, "37.0 r3"},                                              // BLX r3
        // A jump through the word at Rn + n: a PLT stub's GOT slot.
        {0xE5BCFDE0, "2.4 t1,ip,#3552; 1.4 ip,t1; 36.0 [t1]:4"},                // LDR pc, [ip, #0xde0]!
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ops, armLift(c.word)) << std::hex << c.word;
}

// A conditional instruction writes each destination, register or memory,
// only where its condition holds, in the select form the engine folds.
TEST(ArmLift, ConditionalInstructionsKeepOldValuesWhereFalse)
{
    EXPECT_EQ("2.4 t1,r0,#1; 30.4 t2,_flags,#0; 28.4 t3,t2,#0; 27.4 t4,t2,#0; "
              "4.4 t5,t1,t3; 4.4 t6,r3,t4; 8.4 r3,t5,t6",
              armLift(0xB2803001));   // ADDLT r3, r0, #1
    EXPECT_EQ("2.4 t1,r1,#4; 1.4 t2,r0; 27.4 t3,_flags,#0; 28.4 t4,t3,#0; 27.4 t5,t3,#0; "
              "4.4 t6,t2,t4; 4.4 t7,[t1]:4,t5; 8.4 [t1]:4,t6,t7",
              armLift(0x05810004));   // STREQ r0, [r1, #4]
}

// Each condition's relation and how it reads the flags, on branches and on
// the selects of conditional instructions alike.
TEST(ArmLift, ConditionsReadTheFlagsAsTheyMean)
{
    struct Case {
        uint32_t condition;
        int relation;
        int compare;
    };
    static const Case cases[] = {
        {0, OpEq, CompareSigned},    {1, OpNe, CompareSigned},    {2, OpGe, CompareUnsigned},
        {3, OpLt, CompareUnsigned},  {4, OpLt, CompareSign},      {5, OpGe, CompareSign},
        {8, OpGt, CompareUnsigned},  {9, OpLe, CompareUnsigned},  {10, OpGe, CompareSigned},
        {11, OpLt, CompareSigned},   {12, OpGt, CompareSigned},   {13, OpLe, CompareSigned},
    };
    LiftPools pools("test.arm.cond.microinstr", "test.arm.cond.locs");
    for (const Case &c : cases) {
        for (uint32_t body : {0x0A000000u, 0x01A00001u}) {   // B, MOV r0, r1
            uint32_t word = c.condition << 28 | body;
            MicroOpList list;
            armLiftInto(list, pools, word);
            ASSERT_LT(1 - (int)(body >> 25 & 1), list.count()) << std::hex << word;
            const MicroOp *test = list.at(body == 0x0A000000u ? 0 : 1);
            int relation = test->op == OpIfGoto ? (int)test->dest->value : test->op;
            EXPECT_EQ(c.relation, relation) << std::hex << word;
            EXPECT_EQ(c.compare, test->compare) << std::hex << word;
        }
    }
}

// Forms the lifter leaves as assembly statements.
TEST(ArmLift, UnliftedFormsStayAssembly)
{
    static const uint32_t words[] = {
        0x6A000000,   // BVS: an overflow condition
        0x6B000000,   // BLVS: an overflow condition
        0x612FFF1E,   // BXVS lr: a return under an overflow condition
        0x10910002,   // ADDSNE: a conditional flag update
        0xE0D3C091,   // SMULLS: the flags of a long product
        0xE0833393,   // UMULL r3, r3, r3, r3: one register for both halves
        0xE1A00061,   // RRX
        0xE1A0F003,   // MOV pc, r3
        0xE08FF110,   // ADD pc, pc, r0, LSL r1: shifted by a register
        0xE8D00003,   // LDMIA r0, {r0,r1}^
        0xE8B10006,   // LDMIA r1!, {r1,r2}: writeback over a loaded base
        0xE1C130D0,   // LDRD r3, [r1]: an odd first register
        0xE1C1E0D0,   // LDRD lr, [r1]: the pair would end in pc
        0xE1E100D0,   // LDRD r0, [r1, #0]!: writeback over a loaded base
        0xE0C100F0,   // STRD r0, [r1], #0: writeback of a stored base
        0xE18020D2,   // LDRD r2, [r0, r2]: loaded over its offset register
        0xE10F0000,   // MRS: the flags hold the last comparison, no status bits
        0x010F0000,   // MRSEQ
        0xE129F000,   // MSR CPSR, r0
        0xE328F00F,   // MSR CPSR_flg, #15
        0xEF000000,   // SWI
        0xEE010F10,   // MCR
        0xE6000010,   // undefined
    };
    for (uint32_t word : words) {
        int lifted = -1;
        EXPECT_EQ("", armLift(word, &lifted)) << std::hex << word;
        EXPECT_EQ(0, lifted) << std::hex << word;
    }
}

// A conditional return, in each of its forms, is a conditional jump whose
// target the code walker fills in with a plain return of the procedure; the
// registers it would restore are that return's to restore.
TEST(ArmLift, ConditionalReturnsAreJumpsLeftOpen)
{
    struct Case {
        uint32_t word;
        const char *ops;
    };
    static const Case cases[] = {
        {0x112FFF1E, "35.4 #28,-,_flags"},   // BXNE lr
        {0xD1A0F00E, "35.4 #32,-,_flags"},   // MOVLE pc, lr
        {0x18BD8010, "35.4 #28,-,_flags"},   // LDMNEFD sp!, {r4,pc}
        {0x049DF004, "35.4 #27,-,_flags"},   // LDREQ pc, [sp], #4
        {0x38BD8010, "35.4 #30,-,_flags"},   // LDMCCFD: the carry reads unsigned
        // A conditional call: a jump over the call where the condition
        // fails (LE for GT), its target left to the walker, then the call.
        {0xCB000000, "35.4 #32,-,_flags; 37.0 #0x8008"},   // BLGT
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ops, armLift(c.word)) << std::hex << c.word;
    LiftPools pools("test.arm.condret.microinstr", "test.arm.condret.locs");
    MicroOpList list;
    armLiftInto(list, pools, 0x38BD8010);
    ASSERT_EQ(1, list.count());
    EXPECT_EQ(CompareUnsigned, list.at(0)->compare);
}

// CLZ is lifted as a loop-free count: running its micro-operations on
// register and temporary values must give the machine's count, 32 for 0.
TEST(ArmLift, CountLeadingZerosCountsExactly)
{
    LiftPools pools("test.arm.clz.microinstr", "test.arm.clz.locs");
    MicroOpList list;
    armLiftInto(list, pools, 0xE16F3F12);   // CLZ r3, r2
    ASSERT_EQ(1, list.lifted);
    for (uint32_t input : {0u, 1u, 2u, 3u, 0x80u, 0xFFFFu, 0x10000u, 0x00F00000u, 0x7FFFFFFFu,
                           0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        uint32_t regs[ArmRegisterCount] = {}, temps[256] = {};
        regs[2] = input;
        auto value = [&](const Location *loc) -> uint32_t {
            if (loc->kind == LocConstant)
                return (uint32_t)loc->value;
            return loc->kind == LocRegister ? regs[loc->reg] : temps[loc->value % 256];
        };
        for (int i = 0; i < list.count(); i++) {
            const MicroOp *op = list.at(i);
            uint32_t a = value(op->src1), b = op->src2 ? value(op->src2) : 0, result = 0;
            switch (op->op) {
            case OpShr: result = a >> b; break;
            case OpOr: result = a | b; break;
            case OpAnd: result = a & b; break;
            case OpAdd: result = a + b; break;
            case OpSub: result = a - b; break;
            case OpComplement: result = ~a; break;
            default: FAIL() << "unexpected micro-operation " << op->op;
            }
            ASSERT_NE(LocConstant, op->dest->kind);
            (op->dest->kind == LocRegister ? regs[op->dest->reg] : temps[op->dest->value % 256]) =
                result;
        }
        EXPECT_EQ(input ? (uint32_t)__builtin_clz(input) : 32u, regs[3]) << std::hex << input;
        EXPECT_EQ(input, regs[2]);
    }
    EXPECT_EQ("", armLift(0xE16FFF12));   // CLZ pc, r2 stays assembly
}

// Lifts `word` at 0x8000 after `previous` (where given) in its block and
// before `next`.
static void armLiftAmong(MicroOpList &list, LiftPools &pools, uint32_t word,
                         const std::vector<uint32_t> &next, const uint32_t *previous = nullptr)
{
    ARMProcessor &cpu = armLiftCpu();
    cpu.microOpPool = &pools.ops;
    cpu.locationPool = &pools.locs;
    list.address.setValue(0x8000);
    ARMLifter lifter(cpu, list);
    lifter.setNextWords(next.data(), (int)next.size());
    if (previous)
        lifter.setPreviousWord(*previous);
    lifter.lift(word, 0x8000);
}

// Runs the micro-operations of ARM words on register values: the flags
// hold the two values compared and their width, the relations on them
// read as the conditions do.
struct ArmMachine {
    uint32_t regs[ArmRegisterCount] = {};
    uint64_t temps[256] = {};
    uint64_t flagLeft = 0, flagRight = 0;
    int flagSize = 4;

    uint64_t value(const Location *loc) const
    {
        if (loc->kind == LocConstant)
            return (uint64_t)loc->value;
        return loc->kind == LocRegister ? regs[loc->reg] : temps[loc->value % 256];
    }
    static uint64_t maskOf(int size) { return size == 8 ? ~0ull : 0xFFFFFFFFull; }
    static int64_t signedOf(uint64_t v, int size)
    {
        return size == 8 ? (int64_t)v : (int64_t)(int32_t)(uint32_t)v;
    }
    // A relation of two values of `size` bytes, as `compare` reads them.
    static bool relation(int code, int compare, uint64_t a, uint64_t b, int size)
    {
        if (compare == CompareSign) {
            a = (a - b) & maskOf(size);
            b = 0;
        }
        bool isSigned = compare != CompareUnsigned;
        int64_t x = signedOf(a, size), y = signedOf(b, size);
        switch (code) {
        case OpEq: return a == b;
        case OpNe: return a != b;
        case OpLt: return isSigned ? x < y : a < b;
        case OpGe: return isSigned ? x >= y : a >= b;
        case OpGt: return isSigned ? x > y : a > b;
        default: return isSigned ? x <= y : a <= b;
        }
    }
    void run(uint32_t word, const std::vector<uint32_t> &next = {},
             const uint32_t *previous = nullptr)
    {
        LiftPools pools("test.arm.run.microinstr", "test.arm.run.locs");
        MicroOpList list;
        armLiftAmong(list, pools, word, next, previous);
        ASSERT_EQ(1, list.lifted) << std::hex << word;
        for (int i = 0; i < list.count(); i++) {
            const MicroOp *op = list.at(i);
            int size = op->size == 8 ? 8 : 4;
            bool flags = op->src1 && op->src1->kind == LocRegister && op->src1->reg == ArmRegFlags;
            uint64_t a = (flags ? flagLeft : value(op->src1)) & maskOf(size);
            uint64_t b = (flags ? flagRight : op->src2 ? value(op->src2) : 0) & maskOf(size);
            uint64_t result = 0;
            switch (op->op) {
            case OpCompare: flagLeft = a; flagRight = b; flagSize = size; continue;
            case OpAssign: result = a; break;
            case OpAdd: result = a + b; break;
            case OpSub: result = a - b; break;
            case OpMul: result = a * b; break;
            case OpOr: result = a | b; break;
            case OpAnd: result = a & b; break;
            case OpXor: result = a ^ b; break;
            case OpShr: result = a >> b; break;
            case OpShl: result = a << b; break;
            case OpAsr: result = (uint64_t)(signedOf(a, size) >> b); break;
            case OpComplement: result = ~a; break;
            case OpEq: case OpNe: case OpLt: case OpGe: case OpGt: case OpLe:
                result = flags ? relation(op->op, op->compare, flagLeft, flagRight, flagSize)
                               : relation(op->op, op->compare, a, b, size);
                break;
            default: FAIL() << "unexpected micro-operation " << op->op;
            }
            ASSERT_NE(LocConstant, op->dest->kind);
            if (op->dest->kind == LocRegister)
                regs[op->dest->reg] = (uint32_t)result;
            else
                temps[op->dest->value % 256] = result & maskOf(size);
        }
    }
};

// Whether ARM condition `condition` holds on the flags N, Z, C, V.
static bool armConditionHolds(uint32_t condition, bool n, bool z, bool c, bool v)
{
    bool holds = true;
    switch (condition >> 1) {
    case 0: holds = z; break;
    case 1: holds = c; break;
    case 2: holds = n; break;
    case 3: holds = v; break;
    case 4: holds = c && !z; break;
    case 5: holds = n == v; break;
    case 6: holds = !z && n == v; break;
    default: return true;
    }
    return (condition & 1) ? !holds : holds;
}

// The condition on the flags of a + b (CMN, ADDS) or a - b (CMP, SUBS).
static bool sumHolds(uint32_t condition, uint32_t a, uint32_t b)
{
    uint32_t sum = a + b;
    return armConditionHolds(condition, sum >> 31, sum == 0, (uint64_t)a + b > 0xFFFFFFFFu,
                             (~(a ^ b) & (a ^ sum)) >> 31);
}

static bool differenceHolds(uint32_t condition, uint32_t a, uint32_t b)
{
    uint32_t difference = a - b;
    return armConditionHolds(condition, difference >> 31, a == b, a >= b,
                             ((a ^ b) & (a ^ difference)) >> 31);
}

static const uint32_t armEdgeValues[] = {0,          1,          2,          0x7FFFFFFE, 0x7FFFFFFF,
                                         0x80000000, 0x80000001, 0xFFFFFFF8, 0xFFFFFFFF};

// The carry travels from the instruction that sets the flags to ADC, SBC
// and RSC: 64-bit sums, differences and negations in r1:r0 come out as
// the machine's for every pair of edge values, the carry of adding 0 too.
TEST(ArmLift, CarryFormsComputeWideArithmetic)
{
    static const uint32_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    auto wide = [](uint32_t lo, uint32_t hi) { return (uint64_t)hi << 32 | lo; };
    for (uint32_t a : values)
        for (uint32_t b : values)
            for (uint32_t c : values) {
                uint64_t x = wide(a, b), y = wide(c, a ^ c);
                struct Case {
                    std::vector<uint32_t> words;
                    uint64_t expected;
                } cases[] = {
                    {{0xE0900002, 0xE0A11003}, x + y},   // ADDS r0, r0, r2; ADC r1, r1, r3
                    {{0xE1700002, 0xE0800002, 0xE0A11003}, x + y},   // CMN; ADD r0; ADC
                    {{0xE0500002, 0xE0C11003}, x - y},   // SUBS; SBC
                    {{0xE0520000, 0xE0E11003}, y - x},   // SUBS r0, r2, r0; RSC r1, r1, r3
                    {{0xE2700000, 0xE2E11000}, 0 - x},   // RSBS r0, r0, #0; RSC r1, r1, #0
                    // The carry out of ADCS and SBCS: a three-word sum
                    // whose top word holds the carry of the 64-bit one.
                    {{0xE0900002, 0xE0B11003, 0xE3A0C000, 0xE2AC2000}, x + y},
                    {{0xE0500002, 0xE0D11003, 0xE3A0C000, 0xE2AC2000}, x - y},
                };
                for (const Case &t : cases) {
                    ArmMachine m;
                    m.regs[0] = a, m.regs[1] = b, m.regs[2] = c, m.regs[3] = a ^ c;
                    for (uint32_t word : t.words)
                        m.run(word);
                    EXPECT_EQ(t.expected, wide(m.regs[0], m.regs[1]))
                        << std::hex << t.words[0] << " " << x << " " << y;
                    if (t.words.size() == 4) {
                        bool carry = t.words[0] == 0xE0900002 ? x + y < x : x >= y;
                        EXPECT_EQ(carry ? 1u : 0u, m.regs[2]) << std::hex << x << " " << y;
                    }
                }
            }
}

// The logical operations that set the flags take the shifter's carry: the
// last bit shifted out (by a constant or by the low byte of r2), bit 31 of
// a rotated constant, or the old carry.
TEST(ArmLift, LogicalOperationsTakeTheShiftersCarry)
{
    struct Case {
        uint32_t word;
        uint32_t r1, carryIn, carry, r2;
    } cases[] = {
        {0xE1B00211, 0x80000000, 0, 1, 1},       // MOVS r0, r1, LSL r2: bit 31
        {0xE1B00211, 0x40000000, 1, 0, 1},
        {0xE1B00211, 0x00000001, 0, 1, 32},      // LSL by 32: bit 0
        {0xE1B00211, 0x80000000, 1, 1, 0},       // by 0 keeps the carry
        {0xE1B00211, 0x80000000, 0, 0, 0x100},   // only the low byte counts
        {0xE1B00231, 0x00000002, 0, 1, 2},       // LSR r2: bit 1
        {0xE1B00231, 0x80000000, 0, 1, 32},      // LSR by 32: bit 31
        {0xE1B00251, 0x80000000, 0, 1, 32},      // ASR by 32: bit 31
        {0xE1110251, 0x00000004, 1, 0, 2},       // TST r1, r1, ASR r2: bit 1
        {0xE1B000A1, 0x00000001, 0, 1},   // MOVS r0, r1, LSR #1
        {0xE1B000A1, 0x00000002, 1, 0},
        {0xE1B00F81, 0x00000002, 0, 1},   // MOVS r0, r1, LSL #31: bit 1
        {0xE1B00FC1, 0x40000000, 0, 1},   // MOVS r0, r1, ASR #31: bit 30
        {0xE1B00FE1, 0x40000000, 1, 1},   // MOVS r0, r1, ROR #31: bit 30
        {0xE1B00001, 0x00000000, 1, 1},   // MOVS r0, r1 keeps the carry
        {0xE3B00102, 0x00000000, 0, 1},   // MOVS r0, #0x80000000
        {0xE3110001, 0x00000000, 1, 1},   // TST r1, #1 keeps the carry
    };
    for (const Case &c : cases) {
        ArmMachine m;
        m.regs[1] = c.r1, m.regs[2] = c.r2;
        m.regs[ArmRegCarry] = c.carryIn;
        m.run(c.word);
        EXPECT_EQ(c.carry, m.regs[ArmRegCarry]) << std::hex << c.word << " " << c.r1;
    }
}

// The machine's shift of x by the low byte of rs, and the carry it leaves.
static void armShiftByRegister(int type, uint32_t x, uint32_t rs, uint32_t &value, uint32_t &carry)
{
    uint32_t n = rs & 255;
    if (n == 0) {
        value = x;
        return;
    }
    switch (type) {
    case 0:
        value = n >= 32 ? 0 : x << n;
        carry = n > 32 ? 0 : (x >> (32 - n)) & 1;
        break;
    case 1:
        value = n >= 32 ? 0 : x >> n;
        carry = n > 32 ? 0 : (x >> (n - 1)) & 1;
        break;
    case 2:
        value = (uint32_t)((int32_t)x >> (n >= 32 ? 31 : n));
        carry = (x >> (n >= 32 ? 31 : n - 1)) & 1;
        break;
    default:
        value = n & 31 ? (x >> (n & 31)) | (x << (32 - (n & 31))) : x;
        carry = value >> 31;
        break;
    }
}

// MOVS r0, r1, <shift> r2 gives the machine's value and carry for every
// amount the low byte of r2 can hold, and ignores the bits above it.
TEST(ArmLift, ShiftsByARegisterMeanTheMachinesForEveryAmount)
{
    static const char *const names[] = {"LSL", "LSR", "ASR", "ROR"};
    for (int type = 0; type < 4; type++)
        for (uint32_t amount : {0u, 1u, 31u, 32u, 33u, 255u, 256u, 0x121u})
            for (uint32_t x : {0x80000001u, 0x7FFFFFFEu, 0xFFFFFFFFu, 0x12345678u})
                for (uint32_t carryIn : {0u, 1u}) {
                    ArmMachine m;
                    m.regs[1] = x, m.regs[2] = amount, m.regs[ArmRegCarry] = carryIn;
                    m.run(0xE1B00211 | type << 5);
                    uint32_t value = 0, carry = carryIn;
                    armShiftByRegister(type, x, amount, value, carry);
                    EXPECT_EQ(value, m.regs[0]) << names[type] << " " << amount << " " << std::hex << x;
                    EXPECT_EQ(carry, m.regs[ArmRegCarry]) << names[type] << " " << amount << " "
                                                          << std::hex << x;
                }
}

// After "AND r2, r2, #31" (or the same under the shift's own condition) the
// amount is below 32 and the shift is the plain C one; without it, or after
// a mask that lets 32 through, it is guarded. After "MOV r2, #k" it is a
// shift by k.
TEST(ArmLift, BoundedShiftAmountsArePlainShifts)
{
    struct Case {
        uint32_t previous, word;
        bool plain;
    } cases[] = {
        {0xE202201F, 0xE1A00211, true},    // AND r2, r2, #31; MOV r0, r1, LSL r2
        {0xE201200F, 0xE1A00211, true},    // AND r2, r1, #15
        {0xD202201F, 0xD1A00211, true},    // ANDLE r2, r2, #31; MOVLE r0, r1, LSL r2
        {0xE202203F, 0xE1A00211, false},   // AND r2, r2, #63
        {0xE203301F, 0xE1A00211, false},   // AND r3, r3, #31: another register
        {0x0202201F, 0xE1A00211, false},   // ANDEQ r2, r2, #31: may not have run
        {0x0202201F, 0xD1A00211, false},   // ANDEQ before MOVLE
        {0xD212201F, 0xD1A00211, false},   // ANDSLE: the flags changed
        {0xE1A00000, 0xE1A00211, false},   // NOP
    };
    for (const Case &c : cases) {
        LiftPools pools("test.arm.bounded.microinstr", "test.arm.bounded.locs");
        MicroOpList list;
        armLiftAmong(list, pools, c.word, {}, &c.previous);
        bool guarded = false, byR2 = false;
        for (int i = 0; i < list.count(); i++) {
            const MicroOp *op = list.at(i);
            guarded |= op->op == OpGt;
            byR2 |= op->op == OpShl && op->src2->kind == LocRegister && op->src2->reg == 2;
        }
        EXPECT_EQ(c.plain, byR2) << std::hex << c.previous;
        EXPECT_EQ(!c.plain, guarded) << std::hex << c.previous;
    }
    // After "MOV r2, #k" the shift is by that constant, with the machine's
    // meaning for k of 32 and more.
    for (int type = 0; type < 4; type++)
        for (uint32_t amount : {0u, 5u, 32u, 40u, 0xFFu}) {
            uint32_t previous = 0xE3A02000 | amount, word = 0xE1A00211 | type << 5;
            LiftPools pools("test.arm.known.microinstr", "test.arm.known.locs");
            MicroOpList list;
            armLiftAmong(list, pools, word, {}, &previous);
            for (int i = 0; i < list.count(); i++) {
                const MicroOp *op = list.at(i);
                EXPECT_NE(OpGt, op->op) << type << " " << amount;
                EXPECT_FALSE(op->src2 && op->src2->kind == LocRegister) << type << " " << amount;
            }
            ArmMachine m;
            m.regs[1] = 0x80000001u, m.regs[2] = amount;
            m.run(word, {}, &previous);
            uint32_t value = 0, carry = 0;
            armShiftByRegister(type, 0x80000001u, amount, value, carry);
            EXPECT_EQ(value, m.regs[0]) << type << " " << amount;
        }
}

// CMN and ADDS of registers: every condition but the overflow ones read
// right after them means the machine's flags of the sum, at the carry and
// overflow edges too.
TEST(ArmLift, EveryConditionReadsTheFlagsOfASum)
{
    for (uint32_t setter : {0xE1700001u, 0xE0900001u})   // CMN r0, r1; ADDS r0, r0, r1
        for (uint32_t condition = 0; condition < 14; condition++) {
            if (condition == 6 || condition == 7)
                continue;
            uint32_t reader = condition << 28 | 0x03A02001;   // MOV<cond> r2, #1
            for (uint32_t a : armEdgeValues)
                for (uint32_t b : armEdgeValues) {
                    ArmMachine m;
                    m.regs[0] = a, m.regs[1] = b;
                    m.run(setter, {reader});
                    m.run(reader);
                    EXPECT_EQ(sumHolds(condition, a, b) ? 1u : 0u, m.regs[2])
                        << std::hex << setter << " " << condition << " " << a << " " << b;
                }
        }
}

// CMP r1, r2 then CMP<c1> r0, r1: a condition read later sees the second
// comparison where c1 held after the first, else the first, for every
// pair of conditions and the overflow edges (never a difference of two
// comparisons tested against 0).
TEST(ArmLift, ConditionalComparisonChoosesTheComparedPair)
{
    const uint32_t first = 0xE1510002;   // CMP r1, r2
    static const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF};
    for (uint32_t c1 : {0u, 1u, 2u, 8u, 10u, 11u, 12u, 13u})
        for (uint32_t c2 = 0; c2 < 14; c2++) {
            if (c2 == 6 || c2 == 7)
                continue;
            uint32_t second = c1 << 28 | 0x01500001;   // CMP<c1> r0, r1
            uint32_t reader = c2 << 28 | 0x03A03001;   // MOV<c2> r3, #1
            for (uint32_t a : values)
                for (uint32_t b : values)
                    for (uint32_t c : values) {
                        ArmMachine m;
                        m.regs[0] = a, m.regs[1] = b, m.regs[2] = c;
                        m.run(first);
                        m.run(second, {reader}, &first);
                        m.run(reader);
                        bool expected = differenceHolds(c1, b, c) ? differenceHolds(c2, a, b)
                                                                  : differenceHolds(c2, b, c);
                        ASSERT_EQ(expected ? 1u : 0u, m.regs[3])
                            << c1 << " " << c2 << std::hex << " " << a << " " << b << " " << c;
                    }
        }
    // Where another path may reach it, or the comparison before it is not
    // one whose operands it can read again, it stays assembly.
    LiftPools pools("test.arm.ccmp.microinstr", "test.arm.ccmp.locs");
    const uint32_t conditional = 0xA1500001, registerSum = 0xE1710002;   // CMPGE; CMN r1, r2
    for (const uint32_t *previous : {(const uint32_t *)nullptr, &conditional, &registerSum}) {
        MicroOpList list;
        armLiftAmong(list, pools, 0xA1500001, {}, previous);
        EXPECT_EQ(0, list.lifted);
    }
}

// The flags of a sum or a carrying operation are lifted for the conditions
// read by the instructions after it, up to the next one that sets them:
// conditions of two kinds (zero and carry) leave it assembly, also where
// the second reader is two instructions away.
TEST(ArmLift, SumFlagsServeTheirLaterReaders)
{
    struct Case {
        std::vector<uint32_t> words;
        bool lifted;
    } cases[] = {
        {{0xE0900001, 0xE3A03000, 0x83A03001}, true},    // ADDS; MOV r3, #0; MOVHI r3, #1
        {{0xE0900001, 0x03A03001, 0x23A03001}, false},   // ADDS; MOVEQ; MOVCS
        {{0xE1700001, 0xE3A03000, 0xA3A03001}, true},    // CMN; MOV; MOVGE
        {{0xE1700001, 0x03A03001, 0xB3A03001}, false},   // CMN; MOVEQ; MOVLT
        {{0xE0900001, 0xE3520000, 0xA3A03001}, true},    // ADDS; CMP r2, #0; MOVGE
        {{0xE0900001, 0x63A03001}, false},               // ADDS; MOVVS
        {{0xE0B00001, 0x23A03001}, true},                // ADCS r0, r0, r1; MOVCS
        {{0xE0B00001, 0x03A03001, 0x33A03001}, false},   // ADCS; MOVEQ; MOVCC
        {{0xE0B00001, 0x8A000000}, false},               // ADCS; BHI
        {{0xE0900001, 0xE0A11003}, true},                // ADDS; ADC: the carry register
    };
    for (const Case &c : cases) {
        LiftPools pools("test.arm.next.microinstr", "test.arm.next.locs");
        MicroOpList list;
        std::vector<uint32_t> next(c.words.begin() + 1, c.words.end());
        armLiftAmong(list, pools, c.words[0], next);
        EXPECT_EQ(c.lifted ? 1 : 0, list.lifted) << std::hex << c.words[0] << " " << next.back();
        if (!c.lifted || c.words.size() != 3)
            continue;
        for (uint32_t a : armEdgeValues)
            for (uint32_t b : armEdgeValues) {
                ArmMachine m;
                m.regs[0] = a, m.regs[1] = b;
                m.run(c.words[0], next);
                m.run(c.words[1], {c.words[2]});
                m.run(c.words[2]);
                // CMP r2, #0 (r2 is 0) sets the flags the reader sees.
                uint32_t condition = c.words[2] >> 28;
                bool expected = c.words[1] == 0xE3520000 ? differenceHolds(condition, 0, 0)
                                                         : sumHolds(condition, a, b);
                EXPECT_EQ(expected ? 1u : 0u, m.regs[3]) << std::hex << c.words[2] << " " << a
                                                         << " " << b;
            }
    }
    // ADCS then CS: the carry out of a + b + carry.
    for (uint32_t a : armEdgeValues)
        for (uint32_t b : armEdgeValues)
            for (uint32_t carry : {0u, 1u}) {
                ArmMachine m;
                m.regs[0] = a, m.regs[1] = b, m.regs[ArmRegCarry] = carry;
                m.run(0xE0B00001, {0x23A03001});
                m.run(0x23A03001);
                EXPECT_EQ((uint64_t)a + b + carry > 0xFFFFFFFFu ? 1u : 0u, m.regs[3]);
            }
}

TEST(ArmLift, HostileWordsNeverCrash)
{
    uint32_t word = 0xC0FFEE11;
    for (int i = 0; i < 30000; i++) {
        word = word * 1664525u + 1013904223u;
        armLift(word);
    }
}

// A call of a division helper of the file is the division: the
// quotient to r0 and, for the ...divmod helper, the remainder to r1 (read
// from r0 before the quotient replaces it). Other calls stay calls.
TEST(ArmLift, DivisionHelperCallsAreDivisions)
{
    ARMProcessor &cpu = armLiftCpu();
    uint32_t saved[ArmHelperCount];
    for (int k = 0; k < ArmHelperCount; k++)
        saved[k] = cpu.helperAddress[k];
    cpu.helperAddress[ArmHelperDivide] = 0x8008;
    cpu.helperAddress[ArmHelperDivideModulo] = 0x800C;
    EXPECT_EQ("5.4 r0,r0,r1", armLift(0xEB000000));                          // BL 0x8008
    EXPECT_EQ("6.4 t1,r0,r1; 5.4 r0,r0,r1; 1.4 r1,t1", armLift(0xEB000001));  // BL 0x800C
    EXPECT_EQ("37.0 #0x8010", armLift(0xEB000002));
    // The unsigned helpers divide the operands zero-extended to 64 bits.
    cpu.helperAddress[ArmHelperUnsignedDivide] = 0x8010;
    cpu.helperAddress[ArmHelperUnsignedDivideModulo] = 0x8014;
    EXPECT_EQ("7.8 t1,r0,#0xffffffff; 7.8 t2,r1,#0xffffffff; 5.8 t3,t1,t2; 1.4 r0,t3",
              armLift(0xEB000002));
    EXPECT_EQ("7.8 t2,r0,#0xffffffff; 7.8 t3,r1,#0xffffffff; 6.8 t4,t2,t3; 1.4 t1,t4; "
              "7.8 t5,r0,#0xffffffff; 7.8 t6,r1,#0xffffffff; 5.8 t7,t5,t6; 1.4 r0,t7; 1.4 r1,t1",
              armLift(0xEB000003));
    // BLNE to a helper: the division where the test (EQ) does not skip it.
    EXPECT_EQ("35.4 #27,-,_flags; 5.4 r0,r0,r1", armLift(0x1B000000));
    for (int k = 0; k < ArmHelperCount; k++)
        cpu.helperAddress[k] = saved[k];
}
