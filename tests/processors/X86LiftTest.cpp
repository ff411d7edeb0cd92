// The x86 operand parser and instruction semantics: operand texts to
// locations and address arithmetic, instruction texts to micro-operations,
// and lifting every instruction of compiled fixtures.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "formats/BinaryFile.h"
#include "processors/x86/X86Disassembler.h"
#include "processors/x86/X86Lifter.h"
#include "processors/x86/X86NameIndex.h"
#include "processors/x86/X86Operand.h"
#include "processors/x86/X86Processor.h"
#include "tests/processors/FixtureText.h"
#include "tests/processors/LiftTestKit.h"
#include "tests/processors/ObjdumpListing.h"

static X86Processor &x86() { return *static_cast<X86Processor *>(getX86Processor()); }
static X86Processor &x64() { return *static_cast<X86Processor *>(getX64Processor()); }

static const char *const opNames[OpCodeCount] = {
    "Nop", "Assign", "Add", "Sub", "Mul", "Div", "Mod", "And", "Or", "Xor", "LogicalNot",
    "Complement", "Asl", "Asr", "Shl", "Shr", "Shift16", "Shift17", "AddrOf", "Deref",
    "PreInc", "PreDec", "PostInc", "PostDec", "Arrow", "Member", "Compare", "Eq", "Ne", "Gt",
    "Lt", "Ge", "Le", "LogicalAnd", "LogicalOr", "IfGoto", "Goto", "Call", "Return", "Select",
    "List", "EnterFrame", "Push", "Pop", "LeaveFrame", "Const", "Label", "Temp", "ParamLoc",
    "Loc", "String", "Symbol", "Index", "Float", "FSave", "FRestore", "Cast", "Asm", "Define"};

static std::string opName(int code)
{
    return code >= 0 && code < OpCodeCount ? opNames[code] : "Op" + std::to_string(code);
}

// Constants below -4095 as "#-0x1000".
static const LocationStyle x86Style = {"r", -4095, true, false};

static std::string show(X86Processor &cpu, const Location *loc)
{
    return showLocation(cpu, x86Style, loc);
}

// One micro-operation per "; ": name, size, flag mask, the condition of a
// select, an unsigned or sign reading of the flags, then the operands.
static std::string show(X86Processor &cpu, const MicroOpList &list)
{
    std::string text;
    for (int i = 0; i < list.count(); i++) {
        const MicroOp *op = list.at(i);
        if (i)
            text += "; ";
        text += opName(op->op) + "." + std::to_string(op->size);
        if (op->flagMask)
            text += "/" + std::to_string(op->flagMask);
        if (op->condition)
            text += "?" + opName(op->condition);
        // How a relation reads the flags: unsigned or as a sign test.
        if (op->compare)
            text += op->compare == CompareUnsigned ? "~u" : "~sign";
        const Location *operands[] = {op->dest, op->src1, op->src2};
        int n = op->src2 ? 3 : op->src1 ? 2 : op->dest ? 1 : 0;
        for (int k = 0; k < n; k++) {
            text += k ? "," : " ";
            // A conditional jump's first operand is the relation it tests.
            if (k == 0 && op->op == OpIfGoto && op->dest->kind == LocConstant)
                text += opName((int)op->dest->value) + ":" + std::to_string(op->dest->size);
            else
                text += show(cpu, operands[k]);
        }
    }
    return text;
}

class Pools : public LiftPools {
public:
    Pools() : LiftPools("test.microinstr", "test.locs") {}
};

TEST(X86LiftOperand, OperandTextsGiveLocationsAndAddressArithmetic)
{
    struct Case {
        bool wide;
        const char *text;
        int size;
        const char *location;
        const char *arithmetic;
    } cases[] = {
        {false, "eax", 4, "eax", ""},
        {false, "cl", 4, "cl", ""},
        {false, "eflags", 32, "eflags", ""},
        {false, "0x10", 4, "#16:4", ""},
        {false, "0xfffffff0", 4, "#-16:4", ""},
        {true, "0xfffffff0", 4, "#0xfffffff0:4", ""},
        {true, "0xfffffffffffffff0", 8, "#-16:8", ""},
        {false, "1", 2, "#1:2", ""},
        {false, "+0x8", 4, "#8:4", ""},
        {false, "-0x4", 4, "t1:4", "Sub.4 t1:4,#0:4,#4:4"},
        {true, "-0x4", 4, "t1:4", "Sub.4 t1:4,#0:4,#4:4"},
        {false, "dword [ebp-0x8]", 1, "[t1]:4", "Sub.4 t1:4,ebp,#8:4"},
        {false, "[esp]", 4, "[esp]:4", ""},
        {false, "word [eax+ebx]", 4, "[t1]:2", "Add.4 t1:4,eax,ebx"},
        // The sum's temporary is made before its right operand is parsed.
        {false, "byte [eax+ecx*4+0x10]", 4, "[t1]:1",
         "Mul.4 t2:4,ecx,#4:4; Add.4 t3:4,t2:4,#16:4; Add.4 t1:4,eax,t3:4"},
        {false, "dword [eax*4+0x8049f00]", 4, "[t2]:4",
         "Mul.4 t1:4,eax,#4:4; Add.4 t2:4,t1:4,#0x8049f00:4"},
        {false, "[0x804a020]", 4, "[#0x804a020]:4", ""},
        // The list's instruction is at 0x401000 and 7 bytes long.
        {true, "qword [rip+0x20]", 4, "[#0x401027]:8", ""},
        {true, "[rip-0x10]", 4, "[t1]:4", "Sub.4 t1:4,#0x401007:64,#16:4"},
        {true, "r8", 4, "r8", ""},
        // The x86-64 parts of registers: r8d to r15b and the low bytes of
        // the index registers.
        {true, "r8d", 4, "r8d", ""},
        {true, "r15w", 4, "r15w", ""},
        {true, "r12b", 4, "r12b", ""},
        {true, "dil", 4, "dil", ""},
        {true, "spl", 4, "spl", ""},
        {true, "qword [rbp+r12*8-0x18]", 4, "[t1]:8",
         "Mul.4 t2:4,r12,#8:4; Sub.4 t3:4,t2:4,#24:4; Add.4 t1:4,rbp,t3:4"},
        // Words that name no register stay text.
        {false, "st0", 4, "'st0':4", ""},
        {false, "rax", 4, "'rax':4", ""},
        {false, "tword [eax]", 4, "'tword [eax]':4", ""},
        {false, "", 4, "'':4", ""},
    };
    Pools pools;
    for (const Case &c : cases) {
        X86Processor &cpu = c.wide ? x64() : x86();
        cpu.microOpPool = &pools.ops;
        cpu.locationPool = &pools.locs;
        MicroOpList list;
        list.address.setValue(0x401000);
        list.length = 7;
        nextTempNumber = 0;
        Location *loc = parseX86Operand(cpu, list, c.text, c.size);
        EXPECT_EQ(c.location, show(cpu, loc)) << c.text;
        EXPECT_EQ(c.arithmetic, show(cpu, list)) << c.text;
        pools.clear();
    }
}

TEST(X86LiftOperand, RegisterNamesAreLookedUpExactly)
{
    struct Case {
        bool wide;
        const char *name;
        int number;
    } cases[] = {
        {false, "eax", 0}, {false, "%esp", 7}, {false, "eflags", 9}, {false, "al", 19},
        {false, "xmm15", 52}, {false, "EAX", -1}, {false, "rax", -1}, {false, "", -1},
        {true, "rax", 53}, {true, "r8", 61}, {true, "rbp", 59}, {true, "rflags", 70},
        {false, "fpflags", 36}, {false, "fpflag", -1}, {false, "fpflagss", -1},
        {false, "dword [eax]", -1}, {false, "ea", -1}, {true, "r15dx", -1},
        {true, "xmm15xmm15", -1}, {true, "spl", 98}, {true, "cf", 99},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.number, lookupX86Register(c.wide ? x64() : x86(), c.name)) << c.name;
    // Every register of both lists is found under its name, at its own
    // number or at a lower one of the same name.
    for (X86Processor *cpu : {&x86(), &x64()})
        for (int n = 0; n < cpu->registers.count(); n++) {
            RegisterDesc *desc = cpu->registers.at(n);
            if (!desc || !desc->name.c_str())
                continue;
            int found = lookupX86Register(*cpu, desc->name.c_str());
            ASSERT_GE(found, 0) << desc->name.c_str();
            EXPECT_TRUE(found == n || (found < n &&
                                       strcmp(cpu->registers.at(found)->name.c_str(),
                                              desc->name.c_str()) == 0))
                << desc->name.c_str();
        }
}

TEST(X86LiftOperand, NamesInsideATextAreFoundAsWholeNames)
{
    // A name given by its length, as the operand parser meets it inside
    // the text, is found as the same name ended by a NUL would be: at the
    // packed length of 8 and past it, and with a NUL inside the span.
    X86NameIndex index;
    const char *names[] = {"al", "eflags", "abcdefgh", "abcdefghi", "xmm15xmm15"};
    for (int i = 0; i < 5; i++)
        index.add(names[i], i);
    const char *texts[] = {"al", "eflags, eax", "abcdefgh]", "abcdefghi+0x8", "xmm15xmm15x",
                           "abcdefg", "a", "xmm15xmm1"};
    for (const char *text : texts)
        for (size_t length = 0; length <= strlen(text) + 1; length++) {
            std::string name(text, length < strlen(text) ? length : strlen(text));
            EXPECT_EQ(index.find(name.c_str()), index.find(text, length)) << text << " " << length;
        }
    EXPECT_EQ(2, index.find("abcdefgh]", 8));
    EXPECT_EQ(3, index.find("abcdefghi+0x8", 9));
    EXPECT_EQ(2, index.find("abcdefghi+0x8", 8));
    EXPECT_EQ(-1, index.find("abcdefgh", 7));
}

TEST(X86LiftOperand, MakersTakeFromThePoolsAndNumberTemporaries)
{
    Pools pools;
    X86Processor &cpu = x64();
    cpu.microOpPool = &pools.ops;
    cpu.locationPool = &pools.locs;
    nextTempNumber = 41;
    Location *t = cpu.newTemporary(2);
    EXPECT_EQ(LocTemporary, t->kind);
    EXPECT_EQ(42, t->value);
    EXPECT_EQ(42, nextTempNumber);
    EXPECT_EQ(8, cpu.newRegisterLocation(X86RegRax)->size);
    EXPECT_EQ(16, cpu.newRegisterLocation(X86RegXmm0)->size);
    EXPECT_EQ(0, cpu.newRegisterLocation(500)->size);   // no such register
    Location *c = cpu.newConstant(-5, 1);
    EXPECT_EQ(LocConstant, c->kind);
    EXPECT_EQ(-5, c->value);
    MicroOp *op = cpu.newMicroOp(OpXor, 2);
    EXPECT_EQ(OpXor, op->op);
    EXPECT_EQ(2, op->size);
    EXPECT_EQ(0, op->flagMask);
    EXPECT_EQ(nullptr, op->dest);
    EXPECT_EQ(5, pools.locs.objectCount());
    EXPECT_EQ(1, pools.ops.objectCount());
}

struct TextCase {
    bool wide;
    const char *text;
    const char *ops;   // empty: no semantics
};

static void liftTexts(const TextCase *cases, size_t count)
{
    Pools pools;
    for (size_t i = 0; i < count; i++) {
        const TextCase &c = cases[i];
        X86Processor &cpu = c.wide ? x64() : x86();
        MicroOpList list;
        list.address.setValue(c.wide ? 0x401000 : 0x8048000);
        list.length = 6;
        nextTempNumber = 0;
        liftX86Text(cpu, list, c.text, &pools.ops, &pools.locs);
        EXPECT_EQ(c.ops, show(cpu, list)) << c.text;
        EXPECT_EQ(c.ops[0] ? 1 : 0, list.lifted) << c.text;
        pools.clear();
    }
}

TEST(X86LiftInsn, ArithmeticLogicAndShifts)
{
    static const TextCase cases[] = {
        {false, "add eax, 0x4", "Add.4/15 eax,eax,#4:4; Compare.4/15 eflags,eax,#0:4; Lt.4~u cf,eax,#4:4"},
        {false, "add dword [ebp-0x8], 0x1",
         "Sub.4 t1:4,ebp,#8:4; Add.4/15 [t1]:4,[t1]:4,#1:4; Compare.4/15 eflags,[t1]:4,#0:4; Lt.4~u cf,[t1]:4,#1:4"},
        {false, "add esp, 0xfffffff0", "Add.4/15 esp,esp,#-16:4"},
        {false, "add eax, byte 0xf0", "Add.4/15 eax,eax,#-16:1; Compare.4/15 eflags,eax,#0:4; Lt.4~u cf,eax,#-16:1"},   // a byte immediate widens
        {false, "add al, 0xf0",
         "Add.1/15 t1:1,al,#240:1; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4; Compare.1/15 eflags,al,#0:1; "
         "Lt.1~u cf,al,#240:1"},   // a byte takes the byte row
        // A word operation computes the word and its flags at 16 bits and
        // merges the word into its register.
        {false, "add ax, bx",
         "Add.2/15 t1:2,ax,bx; And.4 t2:4,eax,#-0x10000:4; "
         "And.4 t3:4,t1:2,#0xffff:4; Or.4 eax,t2:4,t3:4; Compare.2/15 eflags,ax,#0:2; "
         "Lt.2~u cf,ax,bx"},
        {false, "inc ax",
         "Add.2/15 t1:2,ax,#1:2; And.4 t2:4,eax,#-0x10000:4; "
         "And.4 t3:4,t1:2,#0xffff:4; Or.4 eax,t2:4,t3:4; Compare.2/15 eflags,ax,#0:2"},
        {false, "shl si, 0x3",
         "Shl.2/15 t1:2,si,#3:2; And.4 t2:4,esi,#-0x10000:4; "
         "And.4 t3:4,t1:2,#0xffff:4; Or.4 esi,t2:4,t3:4; Compare.2/15 eflags,si,#0:2"},
        {false, "movzx ax, bl",
         "And.2 t1:2,bl,#255:4; And.4 t2:4,eax,#-0x10000:4; "
         "And.4 t3:4,t1:2,#0xffff:4; Or.4 eax,t2:4,t3:4"},
        {false, "mul cx",
         "And.4 t1:4,ax,#0xffff:4; And.4 t2:4,cx,#0xffff:4; "
         "Mul.4/15 t3:4,t1:4,t2:4; Shr.4/15 t4:4,t3:4,#16:4; Assign.2/15 t5:2,t4:4; "
         "And.4 t6:4,edx,#-0x10000:4; And.4 t7:4,t5:2,#0xffff:4; Or.4 edx,t6:4,t7:4; "
         "Assign.2/15 t8:2,t3:4; And.4 t9:4,eax,#-0x10000:4; And.4 t10:4,t8:2,#0xffff:4; "
         "Or.4 eax,t9:4,t10:4"},
        {false, "idiv word [ebx]",
         "And.4 t1:4,ax,#0xffff:4; Xor.4 t2:4,t1:4,#0x8000:4; "
         "Sub.4 t3:4,t2:4,#0x8000:4; And.4 t4:4,[ebx]:2,#0xffff:4; Xor.4 t5:4,t4:4,#0x8000:4; "
         "Sub.4 t6:4,t5:4,#0x8000:4; Div.4/15 t7:4,t3:4,t6:4; Mod.4/15 t8:4,t3:4,t6:4; "
         "Assign.2 t9:2,t7:4; And.4 t10:4,eax,#-0x10000:4; And.4 t11:4,t9:2,#0xffff:4; "
         "Or.4 eax,t10:4,t11:4; Assign.2 t12:2,t8:4; And.4 t13:4,edx,#-0x10000:4; "
         "And.4 t14:4,t12:2,#0xffff:4; Or.4 edx,t13:4,t14:4"},
        {false, "inc word [eax]", "Add.2/15 [eax]:2,[eax]:2,#1:2; Compare.2/15 eflags,[eax]:2,#0:2"},
        {false, "cmp di, si", "Compare.2/15 eflags,di,si; Assign.1 cf,#0:1"},
        {false, "inc byte [eax]",
         "Add.1/15 [eax]:1,[eax]:1,#1:1; Compare.1/15 eflags,[eax]:1,#0:1"},
        {false, "sub esp, 0x18", "Sub.4/15 esp,esp,#24:4"},
        {false, "and ecx, 0xff", "And.4/12 ecx,ecx,#255:4; Compare.4/15 eflags,ecx,#0:4; Assign.1 cf,#0:1"},
        {false, "or eax, edx", "Or.4/15 eax,eax,edx; Compare.4/15 eflags,eax,#0:4; Assign.1 cf,#0:1"},
        {false, "xor eax, eax", "Xor.4/15 eax,eax,eax; Compare.4/15 eflags,eax,#0:4; Assign.1 cf,#0:1"},
        {false, "shl eax", "Shl.4/15 eax,eax,#1:4; Compare.4/15 eflags,eax,#0:4"},
        {false, "shl eax, cl", "And.4 t1:4,ecx,#31:4; Shl.4/15 eax,eax,t1:4; Compare.4/15 eflags,eax,#0:4"},
        {false, "shr edx, 0x1f", "Shr.4/15 edx,edx,#31:4; Compare.4/15 eflags,edx,#0:4"},
        // The second operand's bits shift in; with a count in a register
        // that part is 0 for a count of 0.
        // A count in a register is taken modulo 32, as the machine takes it,
        // from the whole register that holds cl.
        {false, "shld eax, edx, cl",
         "And.4 t1:4,ecx,#31:4; Shl.4 t2:4,eax,t1:4; Shr.4 t4:4,edx,#1:4; Sub.4 t5:4,#31:4,t1:4; "
         "Shr.4 t3:4,t4:4,t5:4; Or.4/15 eax,t2:4,t3:4; Compare.4/15 eflags,eax,#0:4"},
        {false, "shrd eax, edx, 0x4",
         "Shr.4 t1:4,eax,#4:4; Shl.4 t2:4,edx,#28:4; Or.4/15 eax,t1:4,t2:4; Compare.4/15 eflags,eax,#0:4"},
        {false, "sar eax", "Asr.4/15 eax,eax,#1:4; Compare.4/15 eflags,eax,#0:4"},
        {false, "sar eax, 0x2", "Asr.4/15 eax,eax,#2:4; Compare.4/15 eflags,eax,#0:4"},
        {false, "inc dword [eax]",
         "Add.4/15 [eax]:4,[eax]:4,#1:4; Compare.4/15 eflags,[eax]:4,#0:4"},
        {false, "dec ecx", "Sub.4/15 ecx,ecx,#1:4; Compare.4/15 eflags,ecx,#0:4"},
        {false, "not eax", "Complement.4 eax,eax"},
        // The flags compare 0 with the old value: the carry is "not zero".
        {false, "neg eax", "Assign.4 t1:4,eax; Sub.4/15 eax,#0:4,t1:4; Compare.4/15 eflags,#0:4,t1:4; Assign.1 cf,#0:1"},
        // fs and gs add a named base; the flat segments add nothing.
        {false, "mov eax, [fs:0x00000000]", "Assign.4 eax,['__fs']:4"},
        {false, "mov [fs:0x00000000], esp", "Assign.4 ['__fs']:4,esp"},
        {false, "mov eax, [gs:0x00000014]", "Add.4 t1:4,'__gs':4,#20:4; Assign.4 eax,[t1]:4"},
        {false, "mov eax, [ds:0x00401000]", "Assign.4 eax,[#0x401000]:4"},
        {false, "imul eax, dword [ebp-0x8], 0x3", "Sub.4 t1:4,ebp,#8:4; Mul.4/15 eax,[t1]:4,#3:4"},
        {false, "imul eax, ecx", "Mul.4/15 eax,eax,ecx"},
        {false, "mul ecx",
         "And.8 t1:8,eax,#0xffffffff:8; And.8 t2:8,ecx,#0xffffffff:8; "
         "Mul.8/15 t3:8,t1:8,t2:8; Shr.8/15 edx,t3:8,#32:8; Assign.4/15 eax,t3:8"},
        // The operand is parsed again with size 8, its arithmetic too.
        {false, "mul dword [ebx+0x4]",
         "And.8 t1:8,eax,#0xffffffff:8; Add.4 t2:4,ebx,#4:4; "
         "And.8 t3:8,[t2]:4,#0xffffffff:8; Mul.8/15 t4:8,t1:8,t3:8; "
         "Shr.8/15 edx,t4:8,#32:8; Assign.4/15 eax,t4:8"},
        {false, "mul dword [ebx]",
         "And.8 t1:8,eax,#0xffffffff:8; And.8 t2:8,[ebx]:4,#0xffffffff:8; "
         "Mul.8/15 t3:8,t1:8,t2:8; Shr.8/15 edx,t3:8,#32:8; Assign.4/15 eax,t3:8"},
        {false, "mul [ebx]",
         "And.8 t1:8,eax,#0xffffffff:8; And.8 t2:8,[ebx]:4,#0xffffffff:8; "
         "Mul.8/15 t3:8,t1:8,t2:8; Shr.8/15 edx,t3:8,#32:8; Assign.4/15 eax,t3:8"},
        // A byte product: ax = al * source, as unsigned or signed bytes.
        {false, "mul byte [ebx]",
         "And.4 t1:4,al,#255:4; And.4 t2:4,[ebx]:1,#255:4; "
         "Mul.2/15 t3:2,t1:4,t2:4; And.4 t4:4,eax,#-0x10000:4; And.4 t5:4,t3:2,#0xffff:4; "
         "Or.4 eax,t4:4,t5:4"},
        {false, "imul cl",
         "And.4 t1:4,al,#255:4; Xor.4 t2:4,t1:4,#128:4; Sub.4 t3:4,t2:4,#128:4; "
         "And.4 t4:4,cl,#255:4; Xor.4 t5:4,t4:4,#128:4; Sub.4 t6:4,t5:4,#128:4; "
         "Mul.2/15 t7:2,t3:4,t6:4; And.4 t8:4,eax,#-0x10000:4; And.4 t9:4,t7:2,#0xffff:4; "
         "Or.4 eax,t8:4,t9:4"},
        // div divides unsigned values and idiv signed ones, whatever C types
        // the operands get: both are widened before the division.
        {false, "div ecx",
         "And.8 t1:8,eax,#0xffffffff:8; And.8 t2:8,ecx,#0xffffffff:8; "
         "Div.8/15 t3:8,t1:8,t2:8; Mod.8/15 t4:8,t1:8,t2:8; Assign.4 eax,t3:8; "
         "Assign.4 edx,t4:8"},
        {false, "idiv ecx",
         "And.8 t1:8,eax,#0xffffffff:8; Xor.8 t2:8,t1:8,#0x80000000:8; "
         "Sub.8 t3:8,t2:8,#0x80000000:8; And.8 t4:8,ecx,#0xffffffff:8; "
         "Xor.8 t5:8,t4:8,#0x80000000:8; Sub.8 t6:8,t5:8,#0x80000000:8; "
         "Div.8/15 t7:8,t3:8,t6:8; Mod.8/15 t8:8,t3:8,t6:8; Assign.4 eax,t7:8; "
         "Assign.4 edx,t8:8"},
        {false, "div cl",
         "Assign.2 t5:2,eax; And.4 t1:4,t5:2,#0xffff:4; Assign.1 t6:1,ecx; "
         "And.4 t2:4,t6:1,#255:4; Div.4/15 t3:4,t1:4,t2:4; Mod.4/15 t4:4,t1:4,t2:4; "
         "Assign.1 t7:1,t3:4; And.4 t8:4,eax,#-256:4; And.4 t9:4,t7:1,#255:4; "
         "Or.4 eax,t8:4,t9:4; Assign.1 t10:1,t4:4; And.4 t11:4,eax,#-0xff01:4; "
         "And.4 t12:4,t10:1,#255:4; Shl.4 t13:4,t12:4,#8:4; Or.4 eax,t11:4,t13:4"},
        {true, "idiv rcx",
         "Div.8/15 t1:8,rax,rcx; Mod.8/15 t2:8,rax,rcx; Assign.8 rax,t1:8; "
         "Assign.8 rdx,t2:8; Assign.4 eax,rax; Assign.4 edx,rdx"},
        // A 64-bit unsigned division has no wider C type: left as asm.
        {true, "div rcx", ""},
    };
    liftTexts(cases, sizeof cases / sizeof cases[0]);
}

TEST(X86LiftInsn, MovesConversionsComparesAndStack)
{
    static const TextCase cases[] = {
        {false, "mov eax, dword [ebp+0x8]", "Add.4 t1:4,ebp,#8:4; Assign.4 eax,[t1]:4"},
        {false, "mov [eax], cl", "Assign.1 [eax]:1,cl"},   // the register's width
        {false, "mov word [eax], dx", "Assign.2 [eax]:2,dx"},
        {false, "mov dword [esp], 0x0", "Assign.4 [esp]:4,#0:4"},
        {false, "mov byte [eax], 0x41", "Assign.1 [eax]:1,#65:1"},
        {false, "mov al, [ebx]",
         "Assign.1 t1:1,[ebx]:1; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        {true, "mov rax, qword [rip+0x10]", "Assign.8 rax,[#0x401016]:8; Assign.4 eax,rax"},
        // A fixed address is as wide as its register, past 4 GB too.
        {true, "lea rax, [rip+0x10]", "Assign.8 rax,#0x401016:8; Assign.4 eax,rax"},
        {false, "movsx eax, byte [ebx]", "And.4 t1:4,[ebx]:1,#255:4; Xor.4 t2:4,t1:4,#128:4; Sub.4 t3:4,t2:4,#128:4; "
         "Assign.4 eax,t3:4"},
        {true, "movsxd rax, dword [rbp-0x14]",
         "Sub.4 t1:4,rbp,#20:4; Assign.8 rax,[t1]:4; Assign.4 eax,rax"},
        {true, "movsxd rax, edx",
         "And.8 t1:8,edx,#0xffffffff:8; Xor.8 t2:8,t1:8,#0x80000000:8; "
         "Sub.8 t3:8,t2:8,#0x80000000:8; Assign.8 rax,t3:8; Assign.4 eax,rax"},
        {false, "movzx eax, byte [ebx]", "And.4 eax,[ebx]:1,#255:4"},
        {false, "movzx eax, word [ebx]", "And.4 eax,[ebx]:2,#0xffff:4"},
        {false, "movzx eax, cx", "And.4 eax,cx,#0xffff:4"},
        {false, "movzx eax, dword [ebx]", "And.4 eax,[ebx]:4,#0xffffffff:8"},
        {true, "movzx rax, qword [rbx]", "Assign.8 rax,[rbx]:8; Assign.4 eax,rax"},
        {false, "lea eax, [ebp-0x8]", "Sub.4 t1:4,ebp,#8:4; Assign.4 eax,t1:4"},
        {false, "lea edx, [eax+eax*2]",
         "Mul.4 t2:4,eax,#2:4; Add.4 t1:4,eax,t2:4; Assign.4 edx,t1:4"},
        {false, "cwde", "And.4 t1:4,ax,#0xffff:4; Xor.4 t2:4,t1:4,#0x8000:4; Sub.4 t3:4,t2:4,#0x8000:4; "
         "Assign.4 eax,t3:4"},
        {true, "cdqe", "And.8 t1:8,eax,#0xffffffff:8; Xor.8 t2:8,t1:8,#0x80000000:8; "
         "Sub.8 t3:8,t2:8,#0x80000000:8; Assign.8 rax,t3:8; Assign.4 eax,rax"},
        {false, "cdq", "Asr.4 edx,eax,#31:4"},
        {false, "cmp eax, 0x5", "Compare.4/15 eflags,eax,#5:4; Assign.1 cf,#0:1"},
        {false, "cmp byte [ebx], dl", "Compare.1/15 eflags,[ebx]:1,dl; Assign.1 cf,#0:1"},
        {false, "cmp [esp+0x4], al", "Add.4 t1:4,esp,#4:4; Compare.1/15 eflags,[t1]:1,al; Assign.1 cf,#0:1"},
        {false, "test eax, eax", "Compare.4/15 eflags,eax,#0:4; Assign.1 cf,#0:1"},
        {false, "test eax, ecx", "And.4/15 t1:4,eax,ecx; Compare.4/15 eflags,t1:4,#0:4; Assign.1 cf,#0:1"},
        {false, "push ebp", "Push.4 ebp"},
        {false, "push 0xffffffff", "Push.4 #-1:4"},
        {true, "push rbp", "Push.4 rbp"},
        {false, "pop ebx", "Pop.4 ebx"},
        {false, "leave", "Assign.4 esp,ebp; Pop.4 ebp"},
        {true, "leave", "Assign.8 rsp,rbp; Pop.8 rbp"},
        {false, "nop", "Const.1 #0:1"},
        {false, "nop dword [eax+eax*1+0x0]", "Const.1 #0:1"},
    };
    liftTexts(cases, sizeof cases / sizeof cases[0]);
}

TEST(X86LiftInsn, BranchesConditionsAndSelects)
{
    static const TextCase cases[] = {
        {false, "jmp 0x8048360", "Goto.4 #0x8048360:4"},
        {false, "jmp eax", "Goto.4 eax"},
        {false, "jmp dword [eax*4+0x8049f00]",
         "Mul.4 t1:4,eax,#4:4; Add.4 t2:4,t1:4,#0x8049f00:4; Goto.4 [t2]:4"},
        {false, "call 0x8048340", "Call.4 #0x8048340:4"},
        {false, "call 0xc0001000", "Call.4 #-0x3ffff000:4"},   // 32-bit values are signed
        // A call through a register calls its value; through memory, the
        // word at the address (the two must not lift alike).
        {false, "call eax", "Call.4 eax"},
        {false, "call dword [ebx+0x4]", "Add.4 t1:4,ebx,#4:4; Call.4 [t1]:4"},
        {false, "call dword near [eax]", "Call.4 [eax]:4"},
        {true, "call qword [rip+0x10]", "Call.4 [#0x401016]:4"},
        {true, "call 0x401030", "Call.4 #0x401030:4"},
        {false, "ret", "Return.4"},
        {false, "ret 0x8", "Return.4 #8:4"},
        {false, "jnz 0x8048360", "IfGoto.4 Ne:0,#0x8048360:4,eflags"},
        {false, "jz 0x8048360", "IfGoto.4 Eq:0,#0x8048360:4,eflags"},
        {false, "js 0x8048360", "IfGoto.4~sign Lt:0,#0x8048360:4,eflags"},
        {false, "jcxz 0x8048360", "IfGoto.4 Eq:0,#0x8048360:4,cx"},
        {false, "jae 0x8048360", "Lt.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; IfGoto.4 Eq:0,#0x8048360:4,t1:1"},
        // The unsigned conditions read the carry an add leaves beside the
        // flags: "be" and "a" with the flags' zero.
        {false, "jbe 0x8048360",
         "Le.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; "
         "IfGoto.4 Ne:0,#0x8048360:4,t1:1"},
        {false, "jg 0x8048360", "IfGoto.4 Gt:0,#0x8048360:4,eflags"},
        {false, "jl 0x8048360", "IfGoto.4 Lt:0,#0x8048360:4,eflags"},
        {false, "jge 0x8048360", "IfGoto.4 Ge:0,#0x8048360:4,eflags"},
        {false, "jle 0x8048360", "IfGoto.4 Le:0,#0x8048360:4,eflags"},
        {false, "ja 0x8048360",
         "Le.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; "
         "IfGoto.4 Eq:0,#0x8048360:4,t1:1"},
        {false, "jb 0x8048360", "Lt.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; IfGoto.4 Ne:0,#0x8048360:4,t1:1"},
        {false, "jns 0x8048360", "IfGoto.4~sign Ge:0,#0x8048360:4,eflags"},
        // Overflow and parity test a named flag: no comparison reads as them.
        {false, "jo 0x8048360", "IfGoto.4 Ne:0,#0x8048360:4,'__overflow':1"},
        {false, "jnp 0x8048360", "IfGoto.4 Eq:0,#0x8048360:4,'__parity':1"},
        {false, "cmovz eax, edx", "Select.4?Eq eax,edx,eax"},
        {false, "cmovnz eax, dword [ebx]", "Select.4?Ne eax,[ebx]:4,eax"},
        {false, "cmovae eax, edx", "Lt.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; Ne.4 t2:4,t1:1,#0:1; Eq.4 t3:4,t1:1,#0:1; "
         "Mul.4 t4:4,eax,t2:4; Mul.4 t5:4,edx,t3:4; Or.4 eax,t4:4,t5:4"},
        {false, "cmovl eax, edx", "Select.4?Lt eax,edx,eax"},
        {false, "cmova eax, edx",
         "Le.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; "
         "Ne.4 t2:4,t1:1,#0:1; Eq.4 t3:4,t1:1,#0:1; Mul.4 t4:4,eax,t2:4; Mul.4 t5:4,edx,t3:4; "
         "Or.4 eax,t4:4,t5:4"},
        {false, "cmovs eax, edx", "Select.4?Lt~sign eax,edx,eax"},
        {false, "cmovle eax, edx", "Select.4?Le eax,edx,eax"},
        {false, "cmovo eax, edx", ""},
        {false, "setz al",
         "Eq.4 t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; And.4 t3:4,t1:1,#255:4; "
         "Or.4 eax,t2:4,t3:4"},
        {false, "setnz al",
         "Ne.4 t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        {false, "setnb al",
         "Lt.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; Eq.4 t2:1,t1:1,#0:1; "
         "And.4 t3:4,eax,#-256:4; And.4 t4:4,t2:1,#255:4; Or.4 eax,t3:4,t4:4"},
        {false, "setg al",
         "Gt.4 t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; And.4 t3:4,t1:1,#255:4; "
         "Or.4 eax,t2:4,t3:4"},
        {false, "setb byte [eax]", "Lt.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; Ne.4 [eax]:1,t1:1,#0:1"},
        {false, "seta al",
         "Le.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; Eq.4 t2:1,t1:1,#0:1; "
         "And.4 t3:4,eax,#-256:4; And.4 t4:4,t2:1,#255:4; Or.4 eax,t3:4,t4:4"},
        {false, "setbe al",
         "Le.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; Ne.4 t2:1,t1:1,#0:1; "
         "And.4 t3:4,eax,#-256:4; And.4 t4:4,t2:1,#255:4; Or.4 eax,t3:4,t4:4"},
        {false, "sets al",
         "Lt.4~sign t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        {false, "setns al",
         "Ge.4~sign t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        {false, "setl al",
         "Lt.4 t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; And.4 t3:4,t1:1,#255:4; "
         "Or.4 eax,t2:4,t3:4"},
        {false, "seto al",
         "Ne.4 t1:1,'__overflow':1,#0:4; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        {false, "setp al",
         "Ne.4 t1:1,'__parity':1,#0:4; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
    };
    liftTexts(cases, sizeof cases / sizeof cases[0]);
}

// A register the engine keeps apart from one it shares bits with gets the
// value an instruction wrote into the other, so later reads of either agree.
TEST(X86LiftInsn, OverlappingRegistersAgreeAfterAWrite)
{
    static const TextCase cases[] = {
        // A byte or word is written into a temporary and merged into the
        // rest of its register, even one computed from that register.
        {false, "mov al, byte [ebx]",
         "Assign.1 t1:1,[ebx]:1; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        {false, "add al, 0x1",
         "Add.1/15 t1:1,al,#1:1; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4; Compare.1/15 eflags,al,#0:1; "
         "Lt.1~u cf,al,#1:1"},
        {false, "mov al, byte [eax]",
         "Assign.1 t1:1,[eax]:1; And.4 t2:4,eax,#-256:4; "
         "And.4 t3:4,t1:1,#255:4; Or.4 eax,t2:4,t3:4"},
        // x86-64: a 32-bit write zero-extends, a 64-bit one gives the low half.
        {true, "mov eax, edi", "Assign.4 eax,edi; And.8 rax,eax,#0xffffffff:8"},
        {true, "mov rdi, rax", "Assign.8 rdi,rax; Assign.4 edi,rdi"},
        // x86-64: the merged 32-bit register is written last, after the
        // 64-bit one, which keeps its upper half.
        {true, "sete al",
         "Eq.4 t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; And.4 t3:4,t1:1,#255:4; "
         "Or.4 t4:4,t2:4,t3:4; And.8 t5:8,rax,#-0x100000000:8; And.8 t6:8,t4:4,#0xffffffff:8; "
         "Or.8 rax,t5:8,t6:8; Assign.4 eax,t4:4"},
        {true, "xor r9w, r9w",
         "Xor.2/15 t1:2,r9w,r9w; And.4 t2:4,r9d,#-0x10000:4; "
         "And.4 t3:4,t1:2,#0xffff:4; Or.4 t4:4,t2:4,t3:4; And.8 t5:8,r9,#-0x100000000:8; "
         "And.8 t6:8,t4:4,#0xffffffff:8; Or.8 r9,t5:8,t6:8; Assign.4 r9d,t4:4; "
         "Compare.2/15 eflags,r9w,#0:2; Assign.1 cf,#0:1"},
        // Each register the instruction wrote; the stack pointer has no partner.
        {true, "div ecx",
         "And.8 t1:8,eax,#0xffffffff:8; And.8 t2:8,ecx,#0xffffffff:8; "
         "Div.8/15 t3:8,t1:8,t2:8; Mod.8/15 t4:8,t1:8,t2:8; Assign.4 eax,t3:8; "
         "Assign.4 edx,t4:8; And.8 rax,eax,#0xffffffff:8; And.8 rdx,edx,#0xffffffff:8"},
        {false, "add esp, 0x4", "Add.4/15 esp,esp,#4:4"},
    };
    liftTexts(cases, sizeof cases / sizeof cases[0]);
    X86Processor &cpu = x64();
    EXPECT_TRUE(cpu.registersOverlap(X86RegEdi, X86RegRdi));
    EXPECT_TRUE(cpu.registersOverlap(X86RegAl, X86RegEax));
    EXPECT_FALSE(cpu.registersOverlap(X86RegEax, X86RegEdx));
    EXPECT_FALSE(x86().registersOverlap(X86RegEdi, X86RegRdi));
}

// ah..dh are bits 8 to 15 of their register: a read shifts them down, a
// write merges them back, and a constant of the operation stays a byte.
TEST(X86LiftInsn, HighBytesAreTheSecondByteOfTheirRegister)
{
    static const TextCase cases[] = {
        {false, "or ah, 0x8",
         "Shr.4 t1:4,eax,#8:4; Assign.1 t2:1,t1:4; Or.1/15 t3:1,t2:1,#8:1; "
         "And.4 t4:4,eax,#-0xff01:4; And.4 t5:4,t3:1,#255:4; Shl.4 t6:4,t5:4,#8:4; Or.4 eax,t4:4,t6:4; "
         "Shr.4 t7:4,eax,#8:4; Assign.1 t8:1,t7:4; Compare.1/15 eflags,t8:1,#0:1; Assign.1 cf,#0:1"},
        {false, "test dh, 0x1",
         "Shr.4 t3:4,edx,#8:4; Assign.1 t4:1,t3:4; And.1/15 t1:1,t4:1,#1:1; "
         "Compare.1/15 eflags,t1:1,#0:1; Assign.1 cf,#0:1"},
        {false, "movzx eax, ah", "Shr.4 t1:4,eax,#8:4; Assign.1 t2:1,t1:4; And.4 eax,t2:1,#255:4"},
        {false, "mov ah, al",
         "Assign.1 t1:1,eax; Assign.1 t2:1,t1:1; And.4 t3:4,eax,#-0xff01:4; "
         "And.4 t4:4,t2:1,#255:4; Shl.4 t5:4,t4:4,#8:4; Or.4 eax,t3:4,t5:4"},
        // The low byte beside a high one goes through the register as well.
        {false, "xchg ah, al",
         "Shr.4 t2:4,eax,#8:4; Assign.1 t3:1,t2:4; Assign.1 t1:1,t3:1; Assign.1 t4:1,eax; "
         "Assign.1 t5:1,t4:1; And.4 t6:4,eax,#-0xff01:4; And.4 t7:4,t5:1,#255:4; "
         "Shl.4 t8:4,t7:4,#8:4; Or.4 eax,t6:4,t8:4; Assign.1 t9:1,t1:1; "
         "And.4 t10:4,eax,#-256:4; And.4 t11:4,t9:1,#255:4; Or.4 eax,t10:4,t11:4"},
        {false, "mov bh, byte [eax+0x4]",
         "Add.4 t1:4,eax,#4:4; Assign.1 t2:1,[t1]:1; And.4 t3:4,ebx,#-0xff01:4; "
         "And.4 t4:4,t2:1,#255:4; Shl.4 t5:4,t4:4,#8:4; Or.4 ebx,t3:4,t5:4"},
        {false, "cmp al, ah",
         "Assign.1 t1:1,eax; Shr.4 t2:4,eax,#8:4; Assign.1 t3:1,t2:4; "
         "Compare.1/15 eflags,t1:1,t3:1; Assign.1 cf,#0:1"},
        // x86-64: the merge keeps the upper half of the 64-bit register.
        {true, "sete bh",
         "Eq.4 t1:1,eflags,#0:4; And.4 t2:4,ebx,#-0xff01:4; "
         "And.4 t3:4,t1:1,#255:4; Shl.4 t4:4,t3:4,#8:4; Or.4 t5:4,t2:4,t4:4; "
         "And.8 t6:8,rbx,#-0x100000000:8; And.8 t7:8,t5:4,#0xffffffff:8; Or.8 rbx,t6:8,t7:8; "
         "Assign.4 ebx,t5:4"},
    };
    liftTexts(cases, sizeof cases / sizeof cases[0]);
}

TEST(X86LiftInsn, RepeatedStringsBecomeLibraryCallsAndFldIsKept)
{
    static const TextCase cases[] = {
        {false, "rep stosd",
         "Shl.4 t1:4,ecx,#2:32; Push.4 t1:4; Push.4 eax; Push.4 edi; Call.4 'memset':4; "
         "Add.4 esp,esp,#12:32; Add.4 edi,edi,t1:4; Assign.4 ecx,#0:32"},
        {false, "rep stosb",
         "Push.4 ecx; Push.4 eax; Push.4 edi; Call.4 'memset':4; Add.4 esp,esp,#12:32; "
         "Add.4 edi,edi,ecx; Assign.4 ecx,#0:32"},
        {false, "rep movsd",
         "Shl.4 t1:4,ecx,#2:32; Push.4 t1:4; Push.4 esi; Push.4 edi; Call.4 'memcpy':4; "
         "Add.4 esp,esp,#12:32; Add.4 esi,esi,t1:4; Add.4 edi,edi,t1:4; Assign.4 ecx,#0:32"},
        {true, "rep stosq",
         "Shl.4 t1:4,ecx,#3:32; Push.4 t1:4; Push.4 eax; Push.4 edi; Call.4 'memset':4; "
         "Add.4 esp,esp,#12:32; Add.4 edi,edi,t1:4; Assign.4 ecx,#0:32"},
        {false, "fld qword [eax]", "Asm.4 fp0,[eax]:8"},
        // A repeat prefix before ret and a lock prefix leave the plain operation;
        // one string step moves or stores one element.
        {false, "rep ret", "Return.4"},
        {false, "lock add dword [eax], 0x1",
         "Add.4/15 [eax]:4,[eax]:4,#1:4; Compare.4/15 eflags,[eax]:4,#0:4; Lt.4~u cf,[eax]:4,#1:4"},
        {false, "movsd", "Assign.4 [edi]:4,[esi]:4; Add.4 esi,esi,#4:4; Add.4 edi,edi,#4:4"},
        {true, "stosq", "Assign.8 [rdi]:8,rax; Add.8 rdi,rdi,#8:8; Assign.4 edi,rdi"},
        {false, "xchg eax, ebx", "Assign.4 t1:4,eax; Assign.4 eax,ebx; Assign.4 ebx,t1:4"},
        // The borrow is the flags' unsigned "below", or the carry an add left.
        {false, "sbb edx, edx",
         "Lt.4~u t1:4,eflags,#0:4; Or.4 t2:4,cf,t1:4; Sub.4/15 edx,edx,edx; Sub.4/15 edx,edx,t2:4; "
         "Compare.4/15 eflags,edx,#0:4"},
        {false, "cwtl", "And.4 t1:4,ax,#0xffff:4; Xor.4 t2:4,t1:4,#0x8000:4; Sub.4 t3:4,t2:4,#0x8000:4; "
         "Assign.4 eax,t3:4"},
        {false, "cbw",
         "And.2 t1:2,al,#255:2; Xor.2 t2:2,t1:2,#128:2; Sub.2 t3:2,t2:2,#128:2; "
         "Assign.2 t4:2,t3:2; And.4 t5:4,eax,#-0x10000:4; And.4 t6:4,t4:2,#0xffff:4; "
         "Or.4 eax,t5:4,t6:4"},
        {true, "cqo", "Asr.8 rdx,rax,#63:8; Assign.4 edx,rdx"},
        {true, "endbr64", "Const.1 #0:1"},
        // adc adds the carry (the flags' "below", or the carry an add left);
        // its carry out is the sum below the source or, with a carry in,
        // equal to it.
        {true, "adc eax, 0x0",
         "Assign.4 t1:4,#0:4; Lt.4~u t2:4,eflags,#0:4; Or.4 t3:4,cf,t2:4; Add.4 t4:4,eax,t1:4; "
         "Add.4 t5:4,t4:4,t3:4; Assign.4/15 eax,t5:4; Compare.4/15 eflags,eax,#0:4; "
         "Lt.1~u t6:1,t5:4,t1:4; Eq.1 t7:1,t5:4,t1:4; And.1 t8:1,t7:1,t3:4; Or.1 cf,t6:1,t8:1; "
         "And.8 rax,eax,#0xffffffff:8"},
        // Without semantics: they stay visible as asm in the output.
        {false, "repne scasb", ""},
        {false, "lret", ""},
        {false, "retf", ""},
        {false, "fild dword [eax]", ""},
        {false, "movss xmm0, dword [eax]", ""},
        {false, "db 0xff", ""},
        {false, "", ""},
    };
    liftTexts(cases, sizeof cases / sizeof cases[0]);
}

TEST(X86LiftInsn, LiftsDecodedBytes)
{
    struct Case {
        bool wide;
        const char *hex;
        int length;
        const char *ops;
    } cases[] = {
        {false, "83c004", 3, "Add.4/15 eax,eax,#4:4; Compare.4/15 eflags,eax,#0:4; Lt.4~u cf,eax,#4:4"},
        {false, "8b4508", 3, "Add.4 t1:4,ebp,#8:4; Assign.4 eax,[t1]:4"},
        {false, "f3ab", 2,
         "Shl.4 t1:4,ecx,#2:32; Push.4 t1:4; Push.4 eax; Push.4 edi; Call.4 'memset':4; "
         "Add.4 esp,esp,#12:32; Add.4 edi,edi,t1:4; Assign.4 ecx,#0:32"},
        // The operand-size prefix makes it "rep stosw".
        {false, "66f3ab", 3,
         "Shl.4 t1:4,ecx,#1:32; Push.4 t1:4; Push.4 eax; Push.4 edi; Call.4 'memset':4; "
         "Add.4 esp,esp,#12:32; Add.4 edi,edi,t1:4; Assign.4 ecx,#0:32"},
        {false, "0f94c0", 3,   // setz al
         "Eq.4 t1:1,eflags,#0:4; And.4 t2:4,eax,#-256:4; And.4 t3:4,t1:1,#255:4; "
         "Or.4 eax,t2:4,t3:4"},
        {false, "0f93c0", 3,   // setnb al
         "Lt.1~u t1:1,eflags,#0:4; Or.1 t1:1,cf,t1:1; Eq.4 t2:1,t1:1,#0:1; "
         "And.4 t3:4,eax,#-256:4; And.4 t4:4,t2:1,#255:4; Or.4 eax,t3:4,t4:4"},
        {false, "99", 1, "Asr.4 edx,eax,#31:4"},   // cdq
        // A 16-bit operation on memory reads and writes the word alone.
        {false, "6639442404", 5, "Add.4 t1:4,esp,#4:4; Compare.2/15 eflags,[t1]:2,ax; Assign.1 cf,#0:1"},
        {false, "6601442404", 5,   // add word [esp+4], ax
         "Add.4 t1:4,esp,#4:4; Add.2/15 [t1]:2,[t1]:2,ax; Compare.2/15 eflags,[t1]:2,#0:2; Lt.2~u cf,[t1]:2,ax"},
        {false, "66837c240405", 6, "Add.4 t1:4,esp,#4:4; Compare.2/15 eflags,[t1]:2,#5:2; Assign.1 cf,#0:1"},
        {false, "87d8", 2, "Assign.4 t1:4,eax; Assign.4 eax,ebx; Assign.4 ebx,t1:4"},   // xchg
        // No size word is printed where both sizes agree: the default holds.
        {true, "488b0510000000", 7, "Assign.8 rax,[#0x401017]:8; Assign.4 eax,rax"},
        {true, "f348ab", 3,
         "Shl.4 t1:4,ecx,#3:32; Push.4 t1:4; Push.4 eax; Push.4 edi; Call.4 'memset':4; "
         "Add.4 esp,esp,#12:32; Add.4 edi,edi,t1:4; Assign.4 ecx,#0:32"},
        {true, "4d8b4508", 4, "Add.4 t1:4,r13,#8:4; Assign.8 r8,[t1]:8; Assign.4 r8d,r8"},
        // A word read at a fixed address extends as the register's value,
        // not as the address.
        {true, "8b0510000000", 6, "Assign.4 eax,[#0x401016]:4; And.8 rax,eax,#0xffffffff:8"},
    };
    Pools pools;
    for (const Case &c : cases) {
        X86Processor &cpu = c.wide ? x64() : x86();
        std::vector<uint8_t> bytes = fromHex(c.hex);
        MicroOpList list;
        list.address.setValue(c.wide ? 0x401000 : 0x8048000);
        nextTempNumber = 0;
        EXPECT_EQ(1, cpu.liftInsn(list, bytes.data(), (int)bytes.size(), &pools.ops, &pools.locs));
        EXPECT_EQ(c.length, list.length) << c.hex;
        EXPECT_EQ(c.ops, show(cpu, list)) << c.hex;
        EXPECT_EQ(c.ops[0] ? 1 : 0, list.lifted) << c.hex;
        EXPECT_EQ(&pools.ops, cpu.microOpPool);
        EXPECT_EQ(&pools.locs, cpu.locationPool);
        pools.clear();
    }
}

// Lifting bytes again (at the same address or another, after other
// temporaries were numbered) gives what a first lift of their text gives:
// the same operations and temporaries, and as many objects from the pools.
TEST(X86LiftInsn, LiftsAgainAsAFirstLiftOfTheText)
{
    struct Case {
        bool wide;
        const char *hex;
    } cases[] = {
        {false, "8b4508"},          // mov eax, [ebp+8]: a temporary
        {false, "0f93c0"},          // setnb al: temporaries and a discarded location
        {false, "64a114000000"},    // mov eax, fs:[0x14]: a named location
        {false, "f3ab"},            // rep stosd: a named callee
        {true, "488b0510000000"},   // rip-relative: the address is part of the lift
        // Direct branches: the target, part of the text, moves with the address.
        {false, "7405"},            // je
        {false, "0f8510000000"},    // jne
        {false, "e810000000"},      // call
        {false, "e3fe"},            // jecxz
        {true, "eb10"},             // jmp
        {true, "e800f0ffff"},       // call backwards
        // The carry flag: the walk for unread flag writes skips no lift
        // that names it.
        {false, "83c004"},          // add eax, 4 writes it
        {false, "13c3"},            // adc eax, ebx reads it
    };
    auto namesFlagRegister = [](X86Processor &cpu, const MicroOpList &list) {
        for (int i = 0; i < list.count(); i++)
            for (const Location *where : {list.at(i)->dest, list.at(i)->src1, list.at(i)->src2}) {
                RegisterDesc *desc = where && where->kind == LocRegister && !(where->flags & LocInMemory)
                                         ? cpu.registerAt(where->reg)
                                         : nullptr;
                if (desc && (desc->flags & RegFlags))
                    return true;
            }
        return false;
    };
    auto hasBranch = [](const MicroOpList &list) {
        for (int i = 0; i < list.count(); i++) {
            int code = list.at(i)->op;
            if (code == OpIfGoto || code == OpGoto || code == OpCall)
                return true;
        }
        return false;
    };
    for (const Case &c : cases) {
        X86Processor &cpu = c.wide ? x64() : x86();
        std::vector<uint8_t> bytes = fromHex(c.hex);
        int n = (int)bytes.size();
        for (uint64_t at : {0x401000u, 0x401000u, 0x402000u}) {
            for (int32_t first : {0, 7}) {
                Pools lifted, made;
                MicroOpList list;
                list.address.setValue(at);
                nextTempNumber = first;
                cpu.liftInsn(list, bytes.data(), n, &lifted.ops, &lifted.locs);
                int32_t after = nextTempNumber;

                char text[128];
                MicroOpList fresh;
                fresh.address = list.address;
                fresh.length = disassembleX86(bytes.data(), text, sizeof text, cpu.width(), at, n);
                nextTempNumber = first;
                liftX86Text(cpu, fresh, text, &made.ops, &made.locs);
                SCOPED_TRACE(std::string(c.hex) + " at " + std::to_string(at) + " from t" + std::to_string(first));
                EXPECT_EQ(show(cpu, fresh), show(cpu, list));
                EXPECT_EQ(fresh.length, list.length);
                EXPECT_EQ(fresh.lifted, list.lifted);
                EXPECT_EQ(nextTempNumber, after);
                EXPECT_EQ(made.locs.objectCount(), lifted.locs.objectCount());
                EXPECT_EQ(made.ops.objectCount(), lifted.ops.objectCount());
                // Every lift here is kept, so it knows either way.
                EXPECT_EQ(namesFlagRegister(cpu, fresh) ? 0 : 1, list.flagFree);
                // The front fills no open jump and resolves no call in a
                // lift that says it has none: the branches say so too.
                EXPECT_EQ(hasBranch(fresh) ? 0 : 1, list.branchFree);
            }
        }
    }
}

// A procedure's instructions are lifted again at every inference: their
// replays hand out one shared location for each register, constant or
// memory operand that the procedure's passes only read, and objects of
// their own for the rest (temporaries, a branch's target and the operand
// of a push, pop, jump or call, which the passes change). The lift reads
// as a first lift of its text either way.
TEST(X86LiftInsn, AProceduresLiftsShareTheLocationsOnlyRead)
{
    struct Case {
        const char *hex;
        int own;   // locations of each replay's own
    } cases[] = {
        {"83c004", 0},     // add eax, 4: registers and constants
        {"8b4508", 2},     // mov eax, [ebp+8]: the temporary and the word at it
        {"55", 1},         // push ebp: the pushed register
        {"ffd0", 1},       // call eax: the callee
        {"7405", 1},       // je: the target, which moves with the address
    };
    BinaryFile file(nullptr);
    X86Processor &cpu = x86();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<uint8_t> bytes = fromHex(c.hex);
        int n = (int)bytes.size();
        Pools first;
        MicroOpList recorded;
        recorded.address.setValue(0x8049000);
        cpu.liftInsn(recorded, bytes.data(), n, &first.ops, &first.locs);

        Pools pools[2];
        MicroOpList lists[2];
        cpu.liftedFile = &file;
        for (int k = 0; k < 2; k++) {
            lists[k].address.setValue(0x8049000);
            nextTempNumber = 5;
            cpu.liftInsn(lists[k], bytes.data(), n, &pools[k].ops, &pools[k].locs);
        }
        cpu.liftedFile = nullptr;

        char text[128];
        MicroOpList fresh;
        fresh.address = lists[0].address;
        fresh.length = disassembleX86(bytes.data(), text, sizeof text, cpu.width(), 0x8049000, n);
        Pools made;
        nextTempNumber = 5;
        liftX86Text(cpu, fresh, text, &made.ops, &made.locs);
        EXPECT_EQ(show(cpu, fresh), show(cpu, lists[0]));
        EXPECT_EQ(show(cpu, fresh), show(cpu, lists[1]));
        EXPECT_EQ(c.own, pools[0].locs.objectCount());
        ASSERT_EQ(lists[0].count(), lists[1].count());
        // A location of a replay's own is another object in each; a shared
        // one is the same.
        for (int i = 0; i < lists[0].count(); i++) {
            const MicroOp *a = lists[0].at(i), *b = lists[1].at(i);
            const Location *pairs[][2] = {{a->dest, b->dest}, {a->src1, b->src1}, {a->src2, b->src2}};
            for (int k = 0; k < 3; k++) {
                if (!pairs[k][0])
                    continue;
                bool target = a->op == OpIfGoto && k == 1;
                bool own = pairs[k][0]->kind == LocTemporary || a->op == OpPush || a->op == OpCall ||
                           a->op == OpGoto || target;
                EXPECT_EQ(own, pairs[k][0] != pairs[k][1]) << i << " " << k;
            }
        }
    }
}

TEST(X86LiftInsn, BytesThatDoNotDecodeLiftToNothing)
{
    Pools pools;
    const uint8_t bad[] = {0xff, 0xff};
    const uint8_t add[] = {0x83, 0xc0, 0x04};
    MicroOpList list;
    list.address.setValue(0x8048000);
    x86().liftInsn(list, bad, sizeof bad, &pools.ops, &pools.locs);
    EXPECT_EQ(0, list.length);
    EXPECT_EQ(0, list.lifted);
    EXPECT_EQ(0, list.count());
    // Too few bytes for the instruction, and none at all.
    x86().liftInsn(list, add, 2, &pools.ops, &pools.locs);
    EXPECT_EQ(0, list.length);
    EXPECT_EQ(0, list.lifted);
    x86().liftInsn(list, add, 0, &pools.ops, &pools.locs);
    EXPECT_EQ(0, list.count());
    // A list that held micro-operations is emptied first.
    x86().liftInsn(list, add, sizeof add, &pools.ops, &pools.locs);
    x86().liftInsn(list, bad, sizeof bad, &pools.ops, &pools.locs);
    EXPECT_EQ(0, list.count());
}


// Lifts every instruction of the fixture's .text in address order and checks
// the shape of what comes out; returns the lifted text of every instruction.
static std::string liftAll(const char *fixture, X86Processor &cpu, int *lifted, int *total)
{
    TextSection text = readText(fixture);
    EXPECT_GT(text.bytes.size(), 200u) << fixture;
    Pools pools;
    std::string all;
    *lifted = *total = 0;
    for (size_t offset = 0; offset < text.bytes.size();) {
        MicroOpList list;
        list.address.setValue(text.address + offset);
        nextTempNumber = 0;
        cpu.liftInsn(list, text.bytes.data() + offset, (int)(text.bytes.size() - offset),
                     &pools.ops, &pools.locs);
        ++*total;
        *lifted += list.lifted;
        EXPECT_EQ(list.lifted != 0, list.count() > 0) << fixture << " at " << offset;
        for (int i = 0; i < list.count(); i++) {
            const MicroOp *op = list.at(i);
            EXPECT_TRUE(op->op >= 0 && op->op < OpCodeCount);
            if (op->op != OpReturn) {
                EXPECT_TRUE(op->dest) << fixture << " at " << offset;
            }
        }
        all += show(cpu, list) + "\n";
        offset += list.length > 0 ? (size_t)list.length : 1;
        pools.clear();
    }
    return all;
}

TEST(X86LiftInsn, LiftsEveryInstructionOfCompiledCode)
{
    struct Case {
        const char *fixture;
        bool wide;
        const char *call;   // a library call the repeated string becomes
    } cases[] = {
        {"x86insns32_O0", false, "Call.4 'memcpy':4"},   // rep movsd
        {"x86insns32_O2", false, "Call.4 'memset':4"},   // rep stosd
        {"x86insns64_O2", true, "Call.4 'memset':4"},    // rep stosq
        {"sample32", false, nullptr},
        {"sample64", true, nullptr},
    };
    for (const Case &c : cases) {
        int lifted, total;
        std::string all = liftAll(c.fixture, c.wide ? x64() : x86(), &lifted, &total);
        // Most of what a compiler emits has semantics.
        EXPECT_GT(lifted * 2, total) << c.fixture << ": " << lifted << " of " << total;
        if (c.call) {
            EXPECT_NE(std::string::npos, all.find(c.call)) << c.fixture;
        }
    }
}
