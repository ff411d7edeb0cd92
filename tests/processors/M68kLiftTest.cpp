// 68000-family lifting from the disassembly text: words to micro-operation
// sequences by class, instructions found but refused, and the operand
// parser's forms.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/m68k/M68kProcessor.h"
#include "tests/processors/LiftTestKit.h"

static m68k &m68kLiftCpu() { return *static_cast<m68k *>(getM68kProcessor()); }

// r3, c5/32 (value/size), t1, x"text", with "*" for the in-memory flag.
static std::string m68kShow(const Location *loc)
{
    if (!loc)
        return "-";
    std::string text;
    char buffer[64];
    switch (loc->kind) {
    case LocRegister:
        snprintf(buffer, sizeof buffer, "r%d", loc->reg);
        break;
    case LocConstant:
        snprintf(buffer, sizeof buffer, "c%llx/%d", (unsigned long long)loc->value, loc->size);
        break;
    case LocTemporary:
        snprintf(buffer, sizeof buffer, "t%lld", (long long)loc->value);
        break;
    default:
        snprintf(buffer, sizeof buffer, "x%s", loc->name.c_str());
    }
    text = buffer;
    if (loc->flags & LocInMemory)
        text += "*";
    return text;
}

static std::string m68kShow(const MicroOpList &list)
{
    std::string text;
    for (int i = 0; i < list.count(); i++) {
        const MicroOp *op = list.at(i);
        char head[32];
        snprintf(head, sizeof head, "%s%d/%d/%d", i ? "; " : "", op->op, op->size, op->flagMask);
        text += head;
        const Location *operands[3] = {op->dest, op->src1, op->src2};
        int n = op->src2 ? 3 : op->src1 ? 2 : op->dest ? 1 : 0;
        for (int k = 0; k < n; k++)
            text += (k ? "," : " ") + m68kShow(operands[k]);
    }
    return text;
}

class M68kPools : public LiftPools {
public:
    M68kPools() : LiftPools("test.m68k.microinstr", "test.m68k.locs") {}
};

struct M68kLifted {
    std::string text;
    int result;
    int lifted;
    int length;
};

// The words in the machine's byte order, at most 32 of them.
static void m68kWordBytes(const std::vector<uint16_t> &words, uint8_t (&bytes)[64])
{
    for (size_t i = 0; i < words.size() && i < 32; i++) {
        bytes[2 * i] = (uint8_t)(words[i] >> 8);
        bytes[2 * i + 1] = (uint8_t)words[i];
    }
}

static M68kLifted liftM68kWords(std::vector<uint16_t> words)
{
    M68kPools pools;
    uint8_t bytes[64] = {0};
    m68kWordBytes(words, bytes);
    MicroOpList list;
    list.address.setValue(0x1000);
    nextTempNumber = 0;
    int result = m68kLiftCpu().liftInsn(list, bytes, 64, &pools.ops, &pools.locs);
    return {m68kShow(list), result, list.lifted, list.length};
}

TEST(M68kLift, WordsToMicroOps)
{
    struct Case {
        std::vector<uint16_t> words;
        const char *ops;
    } cases[] = {
        {{0x4E75}, "38/32/0"},                                            // rts
        {{0x6600, 0x003E}, "35/8/0 c1c/0,c1040/32,r17"},                  // bne $1040
        {{0x51C8, 0x003E}, "3/32/15 r0,r0,c1/32; 26/32/15 r17,r0,cffffffffffffffff/32; 35/32/0 c1c/0,c1040/32,r17"},
        {{0x2F00}, "42/32/15 r0"},                                        // move.l d0,-(a7)
        {{0x221F}, "43/32/15 r1"},                                        // move.l (a7)+,d1
        {{0x202E, 0x0008}, "2/32/0 t1,r14,c8/32; 1/32/15 r0,t1*; 26/32/15 r17,r0,c0/32"},        // move.l (8,a6),d0
        {{0x2D40, 0x0008}, "2/32/0 t1,r14,c8/32; 1/32/15 t1*,r0; 26/32/15 r17,r0,c0/32"},  // move.l d0,(8,a6)
        {{0x2018}, "1/32/15 r0,r8*; 26/32/15 r17,r0,c0/32; 2/32/0 r8,r8,c4/32"},   // move.l (a0)+,d0
        {{0x3100}, "3/32/0 r8,r8,c2/32; 1/16/15 r8*,r0; 14/32/0 t1,r0,c10/32; 13/32/0 t2,t1,c10/32; 26/32/15 r17,t2,c0/32"},  // move.w d0,-(a0)
        {{0xD098}, "2/32/15 r0,r0,r8*; 26/32/15 r17,r0,c0/32; 2/32/0 r8,r8,c4/32"},               // add.l (a0)+,d0
        {{0xD390}, "2/32/15 r8*,r8*,r1; 26/32/15 r17,r8*,c0/32"},                                 // add.l d1,(a0)
        {{0xB280}, "26/32/15 r17,r1,r0"},
        {{0x9280}, "26/32/15 r17,r1,r0; 3/32/15 r1,r1,r0"},                // sub.l d0,d1                                 // cmp.l d0,d1: d1 - d0
        {{0x41D0}, "1/32/0 r8,r8"},                                       // lea (a0),a0
        {{0x4BFA, 0x0010}, "1/32/0 r13,c1012/32"},                        // lea (16,pc),a5
        {{0x4EFB, 0x0002},
         "14/32/0 t1,r0,c10/32; 13/32/0 t2,t1,c10/32; 2/32/0 t3,c1004/32,t2; 36/32/0 t3"},  // jmp (4,pc,d0.w)
        {{0x4E90}, "37/8/0 r8"},                                          // jsr (a0) calls a0
        {{0x4868, 0x0008}, "2/32/0 t1,r8,c8/32; 42/32/0 t1"},             // pea (8,a0)
        {{0x4878, 0x0002}, "42/32/0 c2/4"},                               // pea (2).w pushes four bytes
        {{0x4C41, 0x0800}, "5/32/0 r0,r0,r1; 26/32/15 r17,r0,c0/32"},     // divs.l d1,d0
        // divsl.l d1,d2:d0: both results before either register is written.
        {{0x4C41, 0x0802},
         "5/32/0 t1,r0,r1; 6/32/0 t2,r0,r1; 1/32/0 r2,t2; 1/32/0 r0,t1; 26/32/15 r17,t1,c0/32"},
        // neg.l d0: the flags of 0 - d0; not.l d0: those of the result.
        {{0x4480}, "26/32/15 r17,c0/32,r0; 3/32/0 t1,c0/32,r0; 1/32/0 r0,t1"},
        {{0x4680}, "11/32/0 t1,r0; 1/32/0 r0,t1; 26/32/15 r17,t1,c0/32"},
        // ext.l d0 and extb.l d0: sign extension of the low word and byte.
        {{0x48C0}, "14/32/0 t1,r0,c10/32; 13/32/0 t2,t1,c10/32; 1/32/0 r0,t2; 26/32/15 r17,t2,c0/32"},
        {{0x49C0}, "14/32/0 t1,r0,c18/32; 13/32/0 t2,t1,c18/32; 1/32/0 r0,t2; 26/32/15 r17,t2,c0/32"},
        // ext.w d0 and move.b d1,d0 replace only the low word or byte.
        {{0x4880}, "14/32/0 t1,r0,c18/32; 13/32/0 t2,t1,c18/32; 7/32/0 t3,r0,cffff0000/32; "
                   "7/32/0 t4,t2,cffff/32; 8/32/0 r0,t3,t4; 26/32/15 r17,t2,c0/32"},
        {{0x1001}, "7/32/0 t1,r0,cffffff00/32; 7/32/0 t2,r1,cff/32; 8/32/0 r0,t1,t2; "
                   "14/32/0 t3,r1,c18/32; 13/32/0 t4,t3,c18/32; 26/32/15 r17,t4,c0/32"},
        // slt d0: the low byte all ones where the flags say less.
        {{0x5DC0}, "30/32/0 t1,r17,c0/32; 3/32/0 t2,c0/32,t1; 7/32/0 t3,r0,cffffff00/32; "
                   "7/32/0 t4,t2,cff/32; 8/32/0 r0,t3,t4"},
        // cmp.b d1,d0: both bytes sign-extended, so that either kind of
        // relation orders them as the machine does.
        {{0xB001}, "14/32/0 t1,r0,c18/32; 13/32/0 t2,t1,c18/32; 14/32/0 t3,r1,c18/32; "
                   "13/32/0 t4,t3,c18/32; 26/8/15 r17,t2,t4"},
        // movem.l d0-d1/a0-a1,-(a7): pushes from a1 down to d0; movem.l
        // (a7)+,d0/a0 pops in the other order; movem.l (8,a6),d2-d3
        // loads from consecutive long words.
        {{0x48E7, 0xC0C0}, "42/32/0 r9; 42/32/0 r8; 42/32/0 r1; 42/32/0 r0"},
        {{0x4CDF, 0x0101}, "43/32/0 r0; 43/32/0 r8"},
        {{0x4CEE, 0x000C, 0x0008}, "2/32/0 t1,r14,c8/32; 1/32/0 r2,t1*; 2/32/0 t2,t1,c4/32; 1/32/0 r3,t2*"},
        // cmp.b (a0),d0: the memory read as a byte.
        {{0xB010}, "14/32/0 t1,r0,c18/32; 13/32/0 t2,t1,c18/32; 1/8/0 t3,r8*; "
                   "14/32/0 t4,t3,c18/32; 13/32/0 t5,t4,c18/32; 26/8/15 r17,t2,t5"},
        {{0x6A00, 0x003E}, "35/8/0 c1f/0,c1040/32,r17"},                  // bpl $1040
        {{0xD280}, "2/32/15 r1,r1,r0; 26/32/15 r17,r1,c0/32"},                                   // add.l d0,d1
        {{0xD3C0}, "2/32/0 r9,r9,r0"},                                    // adda.l d0,a1
        {{0x508F}, "2/32/0 r15,r15,c8/32"},                               // addq.l #8,a7: no flags
        // movea.w d0,a0 sign-extends the word.
        {{0x3040}, "14/32/0 t1,r0,c10/32; 13/32/0 t2,t1,c10/32; 1/32/0 r8,t2"},
        {{0x70FD}, "1/32/15 r0,cfffffffd/32; 26/32/15 r17,r0,c0/32"},                            // moveq #-3,d0
        {{0x4A80}, "26/32/15 r17,r0,c0/32"},                              // tst.l d0
        {{0x4280}, "1/32/0 r0,c0/32; 26/32/15 r17,r0,c0/32"},                                    // clr.l d0
        {{0x6000, 0x003E}, "36/32/0 c1040/32"},                           // bra $1040
        {{0x4EB9, 0x0000, 0x1234}, "37/8/0 c1234/32"},                    // jsr $00001234.l
        {{0x2039, 0x0000, 0x1234}, "1/32/15 r0,c1234/32*; 26/32/15 r17,r0,c0/32"},               // move.l $1234.l,d0
        // link a6,#-8 / link a6,#0 / unlk a6: the frame pointer saved and
        // set, the locals allocated; then sp restored and a6 popped.
        {{0x4E56, 0xFFF8}, "42/32/0 r14; 1/32/0 r14,r15; 3/32/0 r15,r15,c8/32"},
        {{0x4E56, 0x0000}, "42/32/0 r14; 1/32/0 r14,r15"},
        {{0x4E5E}, "1/32/0 r15,r14; 43/32/0 r14"},
        // btst sets Z from one bit: of a data register modulo 32, of a
        // byte in memory modulo 8.
        {{0x0800, 0x0005}, "7/32/0 t1,r0,c20/32; 26/32/15 r17,t1,c0/32"},   // btst.l #5,d0
        {{0x0300}, "7/32/0 t1,r1,c1f/32; 14/32/0 t2,c1/32,t1; 7/32/0 t3,r0,t2; 26/32/15 r17,t3,c0/32"},   // btst.l d1,d0
        {{0x0810, 0x000B}, "7/32/0 t1,r8*,c8/32; 26/32/15 r17,t1,c0/32"},  // btst.b #11,(a0): bit 3
        // bfextu/bfexts: the field counted from the top bit, extended; the
        // flags those of the field at the top of a word.
        {{0xE9C1, 0x0408},
         "14/32/0 t1,r1,c10/32; 15/32/0 t2,t1,c18/32; 7/32/0 t3,t1,cff000000/32; 26/32/15 r17,t3,c0/32; "
         "1/32/0 r0,t2"},   // bfextu d1{16:8},d0
        {{0xEBC1, 0x0408},
         "14/32/0 t1,r1,c10/32; 13/32/0 t2,t1,c18/32; 7/32/0 t3,t1,cff000000/32; 26/32/15 r17,t3,c0/32; "
         "1/32/0 r0,t2"},   // bfexts d1{16:8},d0
    };
    for (const Case &c : cases) {
        M68kLifted lifted = liftM68kWords(c.words);
        EXPECT_EQ(c.ops, lifted.text) << std::hex << c.words[0];
        EXPECT_EQ(1, lifted.result) << std::hex << c.words[0];
        EXPECT_EQ(1, lifted.lifted);
        EXPECT_EQ((int)c.words.size() * 2, lifted.length);
    }
}

TEST(M68kLift, FoundButRefused)
{
    // movem.l loading its own address register, nop, bset, asl (one
    // operand), divs.l of a 64-bit dividend into one register, addx and
    // subx of memory, a bit field that wraps past bit 0 (bfextu d1{24:24},d0).
    std::vector<std::vector<uint16_t>> words = {
        {0x4CD8, 0x0101}, {0x4E71}, {0xE9C1, 0x0618},
        {0x01D0}, {0xE1D0}, {0xFFFF}, {0x4C41, 0x0C00},
        {0xD388}, {0x9388},
    };
    for (const auto &w : words) {
        M68kLifted lifted = liftM68kWords(w);
        EXPECT_EQ(0, lifted.result) << std::hex << w[0];
        EXPECT_EQ(0, lifted.lifted);
        EXPECT_EQ("", lifted.text) << std::hex << w[0];
    }
}

TEST(M68kLift, OperandForms)
{
    M68kPools pools;
    m68k &cpu = m68kLiftCpu();
    cpu.microOpPool = &pools.ops;
    cpu.locationPool = &pools.locs;
    MicroOpList list;
    struct Case {
        const char *text;
        int mark;
        const char *location;
    } cases[] = {
        {"d3", 0, "r3"},        {"(a0)", 1, "r8*"},      {"(a0)+", 1, "r8*"},
        {"-(a0)", 0, "r8"},     {"(8,pc)!$1234", 1, "c1234/16*"},
        {"$00001234.l", 0, "c1234/32"},                  {"#5", 0, "c5/16"},
        {"#-3", 0, "cfffffffd/16"},                      {"sr", 0, "r17"},
        {"usp", 0, "xusp"},     {"#31!$1f", 0, "c1f/16"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.location, m68kShow(cpu.parseOperand(list, c.text, 16, c.mark, 0))) << c.text;
    EXPECT_EQ(0, list.count());
    // Displacements and indexes add address arithmetic: the memory at the
    // sum, or with mark 0 the sum itself; a word index is sign-extended.
    struct Addressed {
        const char *text;
        int mark;
        const char *location;
        const char *ops;
    } addressed[] = {
        {"(-8,a6)", 0, "t1", "2/32/0 t1,r14,cfffffffffffffff8/32"},
        {"(8,a7)", 1, "t1*", "2/32/0 t1,r15,c8/32"},
        {"(4,a0,d1.l*4)", 1, "t3*", "4/32/0 t1,r1,c4/32; 2/32/0 t2,r8,c4/32; 2/32/0 t3,t2,t1"},
        {"(0,a0,d1.w)", 1, "t3*", "14/32/0 t1,r1,c10/32; 13/32/0 t2,t1,c10/32; 2/32/0 t3,r8,t2"},
        {"([8,a0])", 1, "x([8,a0])", ""},
    };
    for (const Addressed &c : addressed) {
        MicroOpList ops;
        nextTempNumber = 0;
        EXPECT_EQ(c.location, m68kShow(cpu.parseOperand(ops, c.text, 32, c.mark, 0))) << c.text;
        EXPECT_EQ(c.ops, m68kShow(ops)) << c.text;
    }
}

// Runs lifted register-only micro-operations: 32-bit operations wrap at 32
// bits, those of width 8 or 64 (the widened temporaries) at 64; the flags
// keep the two values compared.
struct M68kRun {
    uint32_t regs[19] = {};
    std::map<long long, int64_t> temps;
    int64_t flagsLeft = 0, flagsRight = 0;
    bool failed = false;

    int64_t read(const Location *loc)
    {
        if (!loc || (loc->flags & LocInMemory)) {
            failed = true;
            return 0;
        }
        if (loc->kind == LocRegister)
            return loc->reg == 17 ? 0 : regs[loc->reg];
        if (loc->kind == LocTemporary)
            return temps[loc->value];
        return loc->value;
    }
    void write(const Location *loc, int64_t value)
    {
        if (loc->kind == LocRegister)
            regs[loc->reg] = (uint32_t)value;
        else
            temps[loc->value] = value;
    }
    static bool relation(int code, int64_t a, int64_t b, bool isUnsigned)
    {
        if (isUnsigned) {
            // Order the 32-bit patterns as unsigned values.
            a = (int64_t)(uint32_t)a;
            b = (int64_t)(uint32_t)b;
        }
        switch (code) {
        case OpEq: return a == b;
        case OpNe: return a != b;
        case OpGt: return a > b;
        case OpLt: return a < b;
        case OpGe: return a >= b;
        default: return a <= b;
        }
    }
    void run(const MicroOpList &list)
    {
        for (int i = 0; i < list.count(); i++) {
            const MicroOp *op = list.at(i);
            bool wide = op->size == 8 || op->size == 64;
            int64_t a = read(op->src1), b = op->src2 ? read(op->src2) : 0;
            if (!wide) {
                a = (int32_t)a;
                b = (int32_t)b;
            }
            int64_t r = 0;
            switch (op->op) {
            case OpAssign: r = a; break;
            case OpAdd: r = (int64_t)((uint64_t)a + (uint64_t)b); break;
            case OpSub: r = (int64_t)((uint64_t)a - (uint64_t)b); break;
            case OpMul: r = (int64_t)((uint64_t)a * (uint64_t)b); break;
            case OpDiv: r = b ? a / b : 0; break;
            case OpMod: r = b ? a % b : 0; break;
            case OpAnd: r = a & b; break;
            case OpOr: r = a | b; break;
            case OpXor: r = a ^ b; break;
            case OpShl: r = (int64_t)((uint64_t)a << b); break;
            case OpAsr: r = a >> b; break;
            case OpShr: r = wide ? (int64_t)((uint64_t)a >> b) : (int64_t)((uint32_t)a >> b); break;
            case OpCompare:
                flagsLeft = read(op->src1);
                flagsRight = read(op->src2);
                continue;
            case OpEq: case OpNe: case OpGt: case OpLt: case OpGe: case OpLe:
                if (op->src1->kind == LocRegister && op->src1->reg == 17)
                    r = relation(op->op, flagsLeft, flagsRight, op->compare == CompareUnsigned);
                else
                    r = relation(op->op, a, b, op->compare == CompareUnsigned);
                break;
            default:
                failed = true;
                continue;
            }
            write(op->dest, wide ? r : (int64_t)(int32_t)r);
        }
    }
};

// Lifts and runs the instructions of the words one after the other, each
// given the bytes from its own address to the end of the words.
static M68kRun runM68kWords(std::vector<uint16_t> words, std::vector<uint32_t> regs)
{
    M68kPools pools;
    uint8_t bytes[64] = {0};
    m68kWordBytes(words, bytes);
    M68kRun run;
    for (size_t i = 0; i < regs.size(); i++)
        run.regs[i] = regs[i];
    nextTempNumber = 0;
    int size = (int)words.size() * 2;
    for (int at = 0; at < size && !run.failed;) {
        MicroOpList list;
        list.address.setValue(0x1000 + at);
        if (m68kLiftCpu().liftInsn(list, bytes + at, size - at, &pools.ops, &pools.locs) != 1)
            run.failed = true;
        else
            run.run(list);
        at += list.length;
    }
    return run;
}

// Instruction words run from the data registers `in` (d0 upward), and the
// data registers expected after them.
struct M68kRegisterCase {
    const char *what;
    std::vector<uint16_t> words;
    std::vector<uint32_t> in, out;
};

static void expectRegisters(const std::vector<M68kRegisterCase> &cases)
{
    for (const M68kRegisterCase &c : cases) {
        M68kRun run = runM68kWords(c.words, c.in);
        EXPECT_FALSE(run.failed) << c.what;
        for (size_t i = 0; i < c.out.size(); i++)
            EXPECT_EQ(c.out[i], run.regs[i]) << c.what << " d" << i;
    }
}

// Every division form run on its registers: quotient and remainder where
// the machine puts them, and the registers kept where the quotient does not
// fit its word; the long multiplications beside them.
TEST(M68kLift, DivideAndMultiplyResults)
{
    expectRegisters({
        {"divs.w d1,d0", {0x81C1}, {(uint32_t)-100, 7}, {0xFFFEFFF2, 7}},
        {"divs.w d1,d0 by a negative word", {0x81C1}, {100, 0x1234FFF9}, {0x0002FFF2, 0x1234FFF9}},
        {"divs.w d1,d0 overflow", {0x81C1}, {0x40000, 2}, {0x40000, 2}},
        {"divu.w d1,d0", {0x80C1}, {100000, 0xABCD0007}, {0x000537CD, 0xABCD0007}},
        {"divu.w d1,d0 overflow", {0x80C1}, {0x10000, 1}, {0x10000, 1}},
        {"divu.w #10,d0", {0x80FC, 0x000A}, {65535}, {0x00051999}},
        {"divs.l d1,d0", {0x4C41, 0x0800}, {(uint32_t)-100, 7}, {(uint32_t)-14, 7}},
        {"divu.l d1,d0", {0x4C41, 0x0000}, {0xFFFFFFFE, 7}, {0x24924924, 7}},
        {"divsl.l d1,d2:d0", {0x4C41, 0x0802}, {(uint32_t)-100, 7, 0}, {(uint32_t)-14, 7, (uint32_t)-2}},
        {"divsl.l d1,d1:d0", {0x4C41, 0x0801}, {100, 7}, {14, 2}},
        {"divul.l d1,d2:d0", {0x4C41, 0x0002}, {0xFFFFFFFE, 7, 0}, {0x24924924, 7, 2}},
        {"divs.l d1,d2:d0 64-bit", {0x4C41, 0x0C02}, {0, 3, 1}, {0x55555555, 3, 1}},
        {"divs.l d1,d2:d0 negative", {0x4C41, 0x0C02}, {(uint32_t)-7, 2, 0xFFFFFFFF},
         {(uint32_t)-3, 2, (uint32_t)-1}},
        {"divs.l d1,d2:d0 overflow", {0x4C41, 0x0C02}, {0, 1, 1}, {0, 1, 1}},
        {"divu.l d1,d2:d0 64-bit", {0x4C41, 0x0402}, {0, 3, 1}, {0x55555555, 3, 1}},
        {"divu.l d1,d2:d0 top bit set", {0x4C41, 0x0402}, {0x12345678, 0xFFFFFFF1, 0xFFFFFFF0},
         {0xFFFFFFFF, 0xFFFFFFF1, 0x12345669}},
        {"divu.l d1,d2:d0 overflow", {0x4C41, 0x0402}, {5, 3, 3}, {5, 3, 3}},
        // muls.w and mulu.w d1,d0: the low words only.
        {"exg d0,d1", {0xC141}, {1, 2}, {2, 1}},
        {"muls.w d1,d0", {0xC1C1}, {0x1234FFFD, 0xABCD0005}, {(uint32_t)-15, 0xABCD0005}},
        {"mulu.w d1,d0", {0xC0C1}, {0x1234FFFD, 0xABCD0005}, {0x0004FFF1, 0xABCD0005}},
        {"muls.l d1,d0", {0x4C01, 0x0800}, {(uint32_t)-3, 5}, {(uint32_t)-15, 5}},
        // A 32-bit product whose unused high register field names d2.
        {"mulu.l d1,d0", {0x4C01, 0x0002}, {0x10001, 0x10001, 9}, {0x20001, 0x10001, 9}},
        {"muls.l d1,d2:d0", {0x4C01, 0x0C02}, {(uint32_t)-3, 0x40000000, 0},
         {0x40000000, 0x40000000, 0xFFFFFFFF}},
    });
}

// Rotates of a data register: a register's count is taken modulo the
// width, and a byte or word rotate keeps the bits above it.
TEST(M68kLift, RotateResults)
{
    expectRegisters({
        {"rol.l d1,d0", {0xE3B8}, {0x80000001, 1}, {3, 1}},
        {"rol.l d1,d0 by 33 rotates by 1", {0xE3B8}, {0x80000001, 33}, {3, 33}},
        {"rol.l d1,d0 by 0", {0xE3B8}, {0x12345678, 0}, {0x12345678, 0}},
        {"ror.l #3,d0", {0xE698}, {0x0000000F}, {0xE0000001}},
        {"ror.w #8,d0", {0xE058}, {0xABCD1234}, {0xABCD3412}},
        {"rol.b #3,d1", {0xE719}, {0, 0x123456E1}, {0, 0x1234560F}},
    });
}

// The extend bit carried from the instruction that sets it to the addx or
// subx that reads it, across instructions that leave it alone.
TEST(M68kLift, ExtendBitResults)
{
    expectRegisters({
        // add.l d0,d0; subx.l d0,d0: all ones where d0 was negative.
        {"sign mask of a negative", {0xD080, 0x9180}, {0x80000001}, {0xFFFFFFFF}},
        {"sign mask of a positive", {0xD080, 0x9180}, {0x7FFFFFFF}, {0}},
        {"sign mask of zero", {0xD080, 0x9180}, {0}, {0}},
        // add.l d1,d3; addx.l d0,d2: the 64-bit sum d2:d3 += d0:d1.
        {"64-bit sum with carry", {0xD681, 0xD580}, {1, 0xFFFFFFFF, 5, 1}, {1, 0xFFFFFFFF, 7, 0}},
        // sub.l d1,d3; subx.l d0,d2: d2:d3 -= d0:d1.
        {"64-bit difference with borrow", {0x9681, 0x9580}, {0, 1, 5, 0}, {0, 1, 4, 0xFFFFFFFF}},
        // add.l d0,d0; cmp.l d1,d2; subx.l d3,d3: cmp leaves the bit.
        {"compare between", {0xD080, 0xB481, 0x9783}, {0x80000000, 1, 0, 9}, {0, 1, 0, 0xFFFFFFFF}},
        // neg.l d1; subx.l d0,d0: borrow unless d1 was 0.
        {"negation of nonzero", {0x4481, 0x9180}, {7, 3}, {0xFFFFFFFF, (uint32_t)-3}},
        {"negation of zero", {0x4481, 0x9180}, {7, 0}, {0, 0}},
        // lsr.l #1,d1; subx.l d0,d0: the bit shifted out.
        {"shifted-out bit", {0xE289, 0x9180}, {0, 3}, {0xFFFFFFFF, 1}},
        {"shifted-out zero", {0xE289, 0x9180}, {0, 2}, {0, 1}},
    });
}

// Byte and word operations into a data register change only its low byte
// or word, and their flags compare the narrow values.
TEST(M68kLift, NarrowResults)
{
    struct Case {
        const char *what;
        std::vector<uint16_t> words;
        uint32_t d0, d1;
        uint32_t out;
        int64_t flagsLeft, flagsRight;
    } cases[] = {
        {"add.w d1,d0 wraps in its word", {0xD041}, 0x1234FFFF, 1, 0x12340000, 0, 0},
        {"subq.b #1,d0", {0x5300}, 0xABCD0000, 0, 0xABCD00FF, 0, 1},
        {"sub.w d1,d0 compares words", {0x9041}, 0x00017FFF, 0xFFFF8000, 0x0001FFFF, 0x7FFF, -0x8000},
        {"asr.w #1,d0 keeps the word's sign", {0xE240}, 0x00008000, 0, 0x0000C000, -0x4000, 0},
        {"lsr.w #4,d0 shifts the word in", {0xE848}, 0xFFFF8000, 0, 0xFFFF0800, 0x800, 0},
        {"eor.w d1,d0", {0xB340}, 0xFFFF00FF, 0x0F0F, 0xFFFF0FF0, 0xFF0, 0},
        {"clr.w d0 clears its word", {0x4240}, 0x12345678, 0, 0x12340000, 0, 0},
        {"swap d0", {0x4840}, 0x12348765, 0, 0x87651234, 0x87651234, 0},
    };
    for (const Case &c : cases) {
        M68kRun run = runM68kWords(c.words, {c.d0, c.d1});
        EXPECT_FALSE(run.failed) << c.what;
        EXPECT_EQ(c.out, run.regs[0]) << c.what;
        EXPECT_EQ(c.flagsLeft, run.flagsLeft) << c.what;
        EXPECT_EQ(c.flagsRight, run.flagsRight) << c.what;
    }
}

// A byte or word read from or written to memory takes the bytes at the
// address (the machine is big-endian), not a long word there.
TEST(M68kLift, NarrowAccessesTakeTheBytesAtTheAddress)
{
    struct Case {
        std::vector<uint16_t> words;
        int bytes;
    } cases[] = {
        {{0x3028, 0x0004}, 2},   // move.w (4,a0),d0
        {{0x1028, 0x0006}, 1},   // move.b (6,a0),d0
        {{0x3068, 0x0004}, 2},   // movea.w (4,a0),a0
        {{0x3140, 0x0004}, 2},   // move.w d0,(4,a0): the store
        {{0x4228, 0x0006}, 1},   // clr.b (6,a0)
        {{0xD168, 0x0004}, 2},   // add.w d0,(4,a0)
        {{0xB028, 0x0006}, 1},   // cmp.b (6,a0),d0
        {{0x81E8, 0x0004}, 2},   // divs.w (4,a0),d0
    };
    for (const Case &c : cases) {
        M68kPools pools;
        uint8_t bytes[64] = {0};
        m68kWordBytes(c.words, bytes);
        MicroOpList list;
        list.address.setValue(0x1000);
        ASSERT_EQ(1, m68kLiftCpu().liftInsn(list, bytes, 64, &pools.ops, &pools.locs)) << std::hex << c.words[0];
        int accesses = 0;
        for (int i = 0; i < list.count(); i++)
            for (const Location *where : {list.at(i)->dest, list.at(i)->src1, list.at(i)->src2})
                if (where && (where->flags & LocInMemory)) {
                    EXPECT_EQ(c.bytes, where->size) << std::hex << c.words[0];
                    accesses++;
                }
        EXPECT_GE(accesses, 1) << std::hex << c.words[0];
    }
}
