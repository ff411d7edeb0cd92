#include "processors/x86/X86Lifter.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "core/AddressSanitizer.h"
#include "core/GlobalNew.h"
#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/x86/X86Disassembler.h"
#include "processors/x86/X86NameIndex.h"
#include "processors/x86/X86Operand.h"
#include "processors/x86/X86Processor.h"

// What a mnemonic does; every group but GroupNone has a fixed sequence of
// micro-operations below.
enum X86Group {
    GroupNone,
    GroupAdd, GroupSub, GroupAnd, GroupOr, GroupXor, GroupShl, GroupShr, GroupSar,
    GroupInc, GroupDec, GroupNot, GroupNeg,
    GroupMov, GroupMovsx, GroupMovzx, GroupLea, GroupCwde, GroupCdqe, GroupCdq,
    GroupCmp, GroupTest, GroupPush, GroupPop, GroupLeave, GroupNop,
    GroupJmp, GroupCall, GroupRet, GroupJcc, GroupCmov, GroupSet, GroupMul, GroupDiv
};

struct X86Mnemonic {
    const char *name;
    X86Group group;
    int size;   // the operation size in bytes
};

// The mnemonic table, searched from the top by exact name. It holds both the
// Intel names the decoder prints and suffixed forms (addl, movzbl, ...) that
// the decoder never prints; the last rows add Intel names the decoder prints
// that the rows before lack (setnb for setae, shld, shrd, and cdq for cltd).
static const X86Mnemonic mnemonicTable[] = {
    {"addb", GroupAdd, 1}, {"addw", GroupAdd, 4}, {"addl", GroupAdd, 4}, {"add", GroupAdd, 4},
    {"pushl", GroupPush, 4}, {"popl", GroupPop, 4}, {"orb", GroupOr, 1}, {"orw", GroupOr, 4},
    {"orl", GroupOr, 4}, {"or", GroupOr, 4}, {"adcb", GroupNone, 1}, {"adcw", GroupNone, 4},
    {"adcl", GroupNone, 4}, {"sbbb", GroupNone, 1}, {"sbbw", GroupNone, 4}, {"sbbl", GroupNone, 4},
    {"andb", GroupAnd, 1}, {"andw", GroupAnd, 4}, {"andl", GroupAnd, 4}, {"daa", GroupNone, 4},
    {"subb", GroupSub, 1}, {"subw", GroupSub, 4}, {"subl", GroupSub, 4}, {"sub", GroupSub, 4},
    {"das", GroupNone, 4}, {"xorb", GroupXor, 1}, {"xorw", GroupXor, 4}, {"xorl", GroupXor, 4},
    {"aaa", GroupNone, 4}, {"cmpb", GroupCmp, 1}, {"cmpw", GroupCmp, 4}, {"cmpl", GroupCmp, 4},
    {"cmp", GroupCmp, 4}, {"aas", GroupNone, 4}, {"incw", GroupInc, 4}, {"incl", GroupInc, 4},
    {"inc", GroupInc, 4}, {"decw", GroupDec, 4}, {"decl", GroupDec, 4}, {"dec", GroupDec, 4},
    {"pushw", GroupPush, 4}, {"push", GroupPush, 4}, {"popw", GroupPop, 4}, {"pop", GroupPop, 4},
    {"pusha", GroupNone, 4}, {"popa", GroupNone, 4}, {"boundw", GroupNone, 4},
    {"boundl", GroupNone, 4}, {"arpl", GroupNone, 4}, {"insb", GroupNone, 1},
    {"insw", GroupNone, 4}, {"insl", GroupNone, 4}, {"outsb", GroupNone, 1},
    {"outsw", GroupNone, 4}, {"outsl", GroupNone, 4}, {"jo", GroupJcc, 4}, {"jno", GroupJcc, 4},
    {"jb", GroupJcc, 4}, {"jc", GroupJcc, 4}, {"jae", GroupJcc, 4}, {"jnc", GroupJcc, 4},
    {"je", GroupJcc, 4}, {"jz", GroupJcc, 4}, {"jne", GroupJcc, 4}, {"jnz", GroupJcc, 4},
    {"jbe", GroupJcc, 4}, {"jna", GroupJcc, 4}, {"ja", GroupJcc, 4}, {"js", GroupJcc, 4},
    {"jns", GroupJcc, 4}, {"jp", GroupJcc, 4}, {"jnp", GroupJcc, 4}, {"jl", GroupJcc, 4},
    {"jnl", GroupJcc, 4}, {"jle", GroupJcc, 4}, {"jng", GroupJcc, 4}, {"jg", GroupJcc, 4},
    {"jge", GroupJcc, 4}, {"testb", GroupTest, 1}, {"testw", GroupTest, 4},
    {"testl", GroupTest, 4}, {"test", GroupTest, 4}, {"xchgb", GroupNone, 1},
    {"xchgw", GroupNone, 4}, {"xchgl", GroupNone, 4}, {"xchg", GroupNone, 4},
    {"movb", GroupMov, 1}, {"movw", GroupMov, 4}, {"movl", GroupMov, 4}, {"mov", GroupMov, 4},
    {"leaw", GroupLea, 4}, {"leal", GroupLea, 4}, {"lea", GroupLea, 4}, {"nop", GroupNop, 4},
    {"cwtl", GroupCwde, 4}, {"cwde", GroupCwde, 4}, {"cdqe", GroupCdqe, 4}, {"cltd", GroupCdq, 4},
    {"lcall", GroupCall, 4}, {"pushf", GroupNone, 4}, {"popf", GroupNone, 4},
    {"sahf", GroupNone, 4}, {"lahf", GroupNone, 4}, {"movsb", GroupNone, 1},
    {"movsw", GroupNone, 4}, {"movsl", GroupNone, 4}, {"movsd", GroupNone, 4},
    {"movsxd", GroupMovsx, 4}, {"movs", GroupNone, 4}, {"movsbw", GroupNone, 1},
    {"movsbl", GroupNone, 1}, {"movsww", GroupNone, 2}, {"movswl", GroupNone, 2},
    {"movsx", GroupMovsx, 4}, {"cmpsb", GroupNone, 1}, {"cmpsw", GroupNone, 4},
    {"cmpsl", GroupNone, 4}, {"cmps", GroupNone, 4}, {"stosb", GroupNone, 1},
    {"stosw", GroupNone, 4}, {"stosl", GroupNone, 4}, {"stosd", GroupNone, 4},
    {"lodsb", GroupNone, 1}, {"lodsw", GroupNone, 4}, {"lodsl", GroupNone, 4},
    {"scasb", GroupNone, 1}, {"scasw", GroupNone, 4}, {"scasl", GroupNone, 4},
    {"ret", GroupRet, 4}, {"lesw", GroupNone, 4}, {"lesl", GroupNone, 4}, {"ldsw", GroupNone, 4},
    {"ldsl", GroupNone, 4}, {"enter", GroupNone, 4}, {"leave", GroupLeave, 4},
    {"lret", GroupNone, 4}, {"int3", GroupNone, 4}, {"int", GroupNone, 4}, {"into", GroupNone, 4},
    {"iret", GroupNone, 4}, {"aam", GroupNone, 4}, {"aad", GroupNone, 4}, {"xlat", GroupNone, 4},
    {"loopne", GroupNone, 4}, {"loopnz", GroupNone, 4}, {"loope", GroupNone, 4},
    {"loopz", GroupNone, 4}, {"loop", GroupNone, 4}, {"jcxz", GroupJcc, 4}, {"inb", GroupNone, 1},
    {"inw", GroupNone, 4}, {"inl", GroupNone, 4}, {"outb", GroupNone, 1}, {"outw", GroupNone, 4},
    {"outl", GroupNone, 4}, {"call", GroupCall, 4}, {"jmp", GroupJmp, 4}, {"ljmp", GroupNone, 4},
    {"hlt", GroupNone, 4}, {"cmc", GroupNone, 4}, {"clc", GroupNone, 4}, {"stc", GroupNone, 4},
    {"cli", GroupNone, 4}, {"sti", GroupNone, 4}, {"cld", GroupNone, 4}, {"std", GroupNone, 4},
    {"larw", GroupNone, 4}, {"larl", GroupNone, 4}, {"lar", GroupNone, 4}, {"lslw", GroupNone, 4},
    {"lsll", GroupNone, 4}, {"lsl", GroupNone, 4}, {"clts", GroupNone, 4}, {"shldw", GroupShl, 4},
    {"shldl", GroupShl, 4}, {"seto", GroupSet, 4}, {"setno", GroupSet, 4}, {"setb", GroupSet, 4},
    {"setae", GroupSet, 4}, {"sete", GroupSet, 4}, {"setz", GroupSet, 4}, {"setne", GroupSet, 4},
    {"setnz", GroupSet, 4}, {"setbe", GroupSet, 4}, {"seta", GroupSet, 4}, {"sets", GroupSet, 4},
    {"setns", GroupSet, 4}, {"setp", GroupSet, 4}, {"setnp", GroupSet, 4}, {"setl", GroupSet, 4},
    {"setge", GroupSet, 4}, {"setle", GroupSet, 4}, {"setg", GroupSet, 4}, {"btw", GroupNone, 4},
    {"btl", GroupNone, 4}, {"btsw", GroupNone, 4}, {"btsl", GroupNone, 4}, {"shrdw", GroupShr, 4},
    {"shrdl", GroupShr, 4}, {"lssw", GroupNone, 4}, {"lssl", GroupNone, 4}, {"btrw", GroupNone, 4},
    {"btrl", GroupNone, 4}, {"lfsw", GroupNone, 4}, {"lfsl", GroupNone, 4}, {"lgsw", GroupNone, 4},
    {"lgsl", GroupNone, 4}, {"movzbw", GroupNone, 4}, {"movzbl", GroupNone, 4},
    {"movzww", GroupNone, 2}, {"movzwl", GroupNone, 2}, {"movzxd", GroupMovzx, 4},
    {"movzx", GroupMovzx, 4}, {"btcw", GroupNone, 4}, {"btcl", GroupNone, 4},
    {"bsfw", GroupNone, 4}, {"bsfl", GroupNone, 4}, {"bsrw", GroupNone, 4}, {"bsrl", GroupNone, 4},
    {"and", GroupAnd, 4}, {"xor", GroupXor, 4}, {"rolb", GroupNone, 1}, {"rorb", GroupNone, 1},
    {"rclb", GroupNone, 1}, {"rcrb", GroupNone, 1}, {"shlb", GroupShl, 1}, {"shrb", GroupShr, 1},
    {"rolw", GroupNone, 4}, {"roll", GroupNone, 4}, {"rorw", GroupNone, 4}, {"rorl", GroupNone, 4},
    {"rclw", GroupNone, 4}, {"rcll", GroupNone, 4}, {"rcrw", GroupNone, 4}, {"rcrl", GroupNone, 4},
    {"shlw", GroupShl, 4}, {"shll", GroupShl, 4}, {"shl", GroupShl, 4}, {"shrw", GroupShr, 4},
    {"shrl", GroupShr, 4}, {"shr", GroupShr, 4}, {"sarb", GroupSar, 1}, {"sarw", GroupSar, 4},
    {"sarl", GroupSar, 4}, {"sar", GroupSar, 4}, {"mulb", GroupMul, 1}, {"imulb", GroupMul, 1},
    {"divb", GroupDiv, 1}, {"idivb", GroupDiv, 1}, {"notb", GroupNot, 1}, {"notw", GroupNot, 4},
    {"notl", GroupNot, 4}, {"not", GroupNot, 4}, {"negb", GroupNeg, 1}, {"negw", GroupNeg, 4},
    {"negl", GroupNeg, 4}, {"neg", GroupNeg, 4}, {"mulw", GroupMul, 4}, {"mull", GroupMul, 4},
    {"mul", GroupMul, 4}, {"imulw", GroupMul, 4}, {"imull", GroupMul, 4}, {"imul", GroupMul, 4},
    {"divw", GroupDiv, 4}, {"divl", GroupDiv, 4}, {"div", GroupDiv, 4}, {"idivw", GroupDiv, 4},
    {"idivl", GroupDiv, 4}, {"idiv", GroupDiv, 4}, {"incb", GroupInc, 1}, {"decb", GroupDec, 1},
    {"sldt", GroupNone, 4}, {"str", GroupNone, 4}, {"lldt", GroupNone, 4}, {"ltr", GroupNone, 4},
    {"verr", GroupNone, 4}, {"verw", GroupNone, 4}, {"sgdt", GroupNone, 4}, {"sidt", GroupNone, 4},
    {"lgdt", GroupNone, 4}, {"lidt", GroupNone, 4}, {"smsw", GroupNone, 4}, {"lmsw", GroupNone, 4},
    {"repeq", GroupNone, 4}, {"repz", GroupNone, 4}, {"repnz", GroupNone, 4},
    {"repne", GroupNone, 4}, {"rep", GroupNone, 4}, {"lock", GroupNone, 4}, {"fld", GroupNone, 4},
    {"fild", GroupNone, 4}, {"fld1", GroupNone, 4}, {"fldz", GroupNone, 4}, {"fstp", GroupNone, 4},
    {"fistp", GroupNone, 4}, {"fadd", GroupNone, 4}, {"fsub", GroupNone, 4},
    {"fmul", GroupNone, 4}, {"fdiv", GroupNone, 4}, {"fiadd", GroupNone, 4},
    {"fisub", GroupNone, 4}, {"fimul", GroupNone, 4}, {"fidiv", GroupNone, 4},
    {"cmovo", GroupCmov, 4}, {"cmovl", GroupCmov, 4}, {"cmovz", GroupCmov, 4},
    {"cmovnz", GroupCmov, 4}, {"cmovno", GroupCmov, 4}, {"cmovb", GroupCmov, 4},
    {"cmovae", GroupCmov, 4}, {"cmove", GroupCmov, 4}, {"cmovne", GroupCmov, 4},
    {"cmovbe", GroupCmov, 4}, {"cmova", GroupCmov, 4}, {"cmovs", GroupCmov, 4},
    {"cmovns", GroupCmov, 4}, {"cmovp", GroupCmov, 4}, {"cmovnp", GroupCmov, 4},
    {"cmovge", GroupCmov, 4}, {"cmovle", GroupCmov, 4}, {"cmovg", GroupCmov, 4},
    {"setnb", GroupSet, 4}, {"shld", GroupShl, 4}, {"shrd", GroupShr, 4}, {"cdq", GroupCdq, 4},
    {nullptr, GroupNone, 4},
};

// The first row of each name, hashed once: every lifted instruction looks
// its mnemonic up, and the table has hundreds of rows.
static const X86Mnemonic *findMnemonic(const char *name)
{
    static const X86NameIndex rows = [] {
        X86NameIndex firstRows;
        for (const X86Mnemonic *row = mnemonicTable; row->name; row++)
            firstRows.add(row->name, (int)(row - mnemonicTable));
        return firstRows;
    }();
    int found = rows.find(name);
    return found < 0 ? nullptr : &mnemonicTable[found];
}

// What each condition suffix (the mnemonic after its "j", "set" or "cmov")
// tests of the flags, read as the comparison of the two values the last
// flag-setting instruction compared. Overflow and parity have no such
// reading: they test a named flag that nothing defines, so that the output
// shows the test instead of a comparison that means something else.
struct X86Condition {
    const char *suffix;
    int relation;
    int compare;        // a CompareKind
    const char *flag;   // the named flag tested against 0, or null
};

static const X86Condition conditionTable[] = {
    {"e", OpEq, CompareSigned, nullptr},    {"z", OpEq, CompareSigned, nullptr},
    {"ne", OpNe, CompareSigned, nullptr},   {"nz", OpNe, CompareSigned, nullptr},
    {"g", OpGt, CompareSigned, nullptr},    {"nle", OpGt, CompareSigned, nullptr},
    {"l", OpLt, CompareSigned, nullptr},    {"nge", OpLt, CompareSigned, nullptr},
    {"ge", OpGe, CompareSigned, nullptr},   {"nl", OpGe, CompareSigned, nullptr},
    {"le", OpLe, CompareSigned, nullptr},   {"ng", OpLe, CompareSigned, nullptr},
    {"a", OpGt, CompareUnsigned, nullptr},  {"nbe", OpGt, CompareUnsigned, nullptr},
    {"b", OpLt, CompareUnsigned, nullptr},  {"c", OpLt, CompareUnsigned, nullptr},
    {"nae", OpLt, CompareUnsigned, nullptr}, {"ae", OpGe, CompareUnsigned, nullptr},
    {"nb", OpGe, CompareUnsigned, nullptr}, {"nc", OpGe, CompareUnsigned, nullptr},
    {"be", OpLe, CompareUnsigned, nullptr}, {"na", OpLe, CompareUnsigned, nullptr},
    {"s", OpLt, CompareSign, nullptr},      {"ns", OpGe, CompareSign, nullptr},
    {"o", OpNe, CompareSigned, "__overflow"}, {"no", OpEq, CompareSigned, "__overflow"},
    {"p", OpNe, CompareSigned, "__parity"}, {"np", OpEq, CompareSigned, "__parity"},
    {"pe", OpNe, CompareSigned, "__parity"}, {"po", OpEq, CompareSigned, "__parity"},
    {nullptr, 0, 0, nullptr},
};

static const X86Condition *findCondition(const char *suffix)
{
    for (const X86Condition *row = conditionTable; row->suffix; row++)
        if (row->suffix[0] == suffix[0] && strcmp(row->suffix, suffix) == 0)
            return row;
    return nullptr;
}

// The lift of one instruction: the processor with its pools, the list being
// filled, the split text and the operation size.
struct Lift {
    X86Processor &cpu;
    MicroOpList &list;
    const InsnInfo &insn;
    int size;
    // Register writes that already leave their overlapping registers
    // agreeing (placeParts' merges).
    std::vector<const MicroOp *> agreed = {};

    Location *op0() { return parseFirstOperand(cpu, list, insn, size); }
    Location *src() { return parseSourceOperand(cpu, list, insn, size); }
    Location *branch() { return parseBranchOperand(cpu, list, insn, size); }
    Location *operand(int index, int width)
    {
        return parseX86Operand(cpu, list, insn.operands[index], width);
    }
    Location *reg(int number) { return cpu.newRegisterLocation(number); }
    Location *constant(int64_t value, int width) { return cpu.newConstant(value, width); }
    Location *tmp(int width) { return cpu.newTemporary(width); }
    Location *flags()
    {
        int number = x86FlagsRegister(cpu);
        return number >= 0 ? cpu.newRegisterLocation(number)
                           : parseX86Operand(cpu, list, "eflags", 32);
    }
    Location *carry() { return reg(cpu.is64 ? X86RegCf64 : X86RegCf); }
    // What a condition reads: the flags, or the named flag it tests.
    Location *tested(const struct X86Condition *c);
    Location *carryTested(const struct X86Condition *c, int &relation);
    // A fresh temporary overwritten with the location: an equal operand
    // that consumes a temporary number.
    Location *copy(const Location *loc, int width)
    {
        Location *t = tmp(width);
        t->assign(*loc);
        return t;
    }
    Location *dup(const Location *loc) { return new (*cpu.locationPool) Location(*loc); }

    int operandCount() const
    {
        int n = 0;
        while (n < InsnInfo::MaxOperands && insn.operands[n])
            n++;
        return n;
    }

    MicroOp *emit(int code, Location *dest, Location *src1 = nullptr, Location *src2 = nullptr,
                  int flagMask = 0, int width = -1)
    {
        MicroOp *op = cpu.newMicroOp(code, width < 0 ? size : width, dest, src1, src2, flagMask);
        list.append(op);
        return op;
    }
    // dest = dest op source, the common two-operand form.
    MicroOp *binary(int code, int flagMask)
    {
        Location *dest = op0();
        return emit(code, dest, dest, src(), flagMask);
    }
    // The flags as the comparison of two values, which every condition
    // reads (a conditional jump, set or move tests left against right).
    void defineFlags(Location *left, Location *right)
    {
        emit(OpCompare, flags(), left, right, 15);
    }
    // The flags of an operation that describe its result: zero and sign
    // as the result compared with 0 (a logical operation clears carry and
    // overflow, so the other conditions read the same comparison).
    MicroOp *withResultFlags(MicroOp *op)
    {
        if (!isStackPointer(op->dest))
            defineFlags(dup(op->dest), constant(0, op->size));
        return op;
    }
    // Compiled code never tests the flags of a stack adjustment, and the
    // frame analysis follows the stack pointer only through its own
    // arithmetic: such an instruction defines no flags.
    bool isStackPointer(const Location *loc) const
    {
        return loc->kind == LocRegister && !(loc->flags & LocInMemory) &&
               (loc->reg == X86RegEsp || loc->reg == X86RegRsp || loc->reg == 17);
    }
};

Location *Lift::tested(const X86Condition *c)
{
    return c && c->flag ? cpu.newExpression(c->flag, 1) : flags();
}

// The unsigned conditions read the carry: "b" and "ae" test it alone, "be"
// and "a" with zero. A cmp or sub leaves its borrow in the flags' "below"
// and clears the carry register; an add leaves its carry in the register,
// its flags comparing the sum with 0, which is never "below". So the carry
// is (flags <u 0) | carry, and carry or zero (flags <=u 0) | carry. Returns
// that value, with the relation that tests it against 0: not equal for
// "b" and "be", equal for "ae" and "a". Null for any other condition,
// which reads the flags alone.
Location *Lift::carryTested(const X86Condition *c, int &relation)
{
    if (!c || c->flag || c->compare != CompareUnsigned)
        return nullptr;
    bool withZero = c->relation == OpLe || c->relation == OpGt;
    Location *set = tmp(1);
    emit(withZero ? OpLe : OpLt, set, flags(), constant(0, size), 0, 1)->compare = CompareUnsigned;
    emit(OpOr, dup(set), carry(), dup(set), 0, 1);
    relation = c->relation == OpLt || c->relation == OpLe ? OpNe : OpEq;
    return dup(set);
}

// The condition a mnemonic tests, from its suffix behind the prefix.
static const X86Condition *conditionOf(const char *mnemonic, size_t prefix)
{
    return strlen(mnemonic) > prefix ? findCondition(mnemonic + prefix) : nullptr;
}

static bool isPlainRegister(const Location *loc)
{
    return loc->kind == LocRegister && !(loc->flags & LocInMemory);
}

// The machine takes a shift count modulo 32 (modulo 64 for a 64-bit
// operand); C leaves a shift by the width or more undefined, so a count in
// a register is masked as the machine masks it.
static Location *maskedCount(Lift &l, Location *count)
{
    int mask = l.size == 8 ? 63 : 31;
    if (!isPlainRegister(count))
        return count;
    // The bits the mask keeps are those of the register holding cl (ecx):
    // reading it whole keeps a byte type off the count's variable, which
    // the code may also compare whole.
    RegisterDesc *desc = l.cpu.registerAt(count->reg);
    if (desc && desc->container && desc->container->size == 32 && desc->bitOffset + desc->size == 32)
        count = l.reg(desc->container->number);
    Location *masked = l.tmp(4);
    l.emit(OpAnd, masked, count, l.constant(mask, 4), 0, 4);
    return masked;
}

static void liftShift(Lift &l, int code)
{
    // A shift without a count shifts by one; shld and shrd take their count
    // from the third operand.
    Location *dest = l.op0();
    Location *count;
    if (l.operandCount() >= 3)
        count = l.operand(2, l.size);
    else if (l.operandCount() == 2)
        count = l.src();
    else
        count = parseX86Operand(l.cpu, l.list, "1", l.size);
    l.withResultFlags(l.emit(code, dest, dest, maskedCount(l, count), 15));
}

// shld and shrd shift the second operand's bits into the first: for a
// count n, d = d << n | s >> (width - n) (shrd the other way round). A
// count held in a register gives (s >> 1) >> (width - 1 - n) for the second
// part, which is 0 for a count of 0, when the instruction leaves d as it is.
static void liftDoubleShift(Lift &l, int code)
{
    Location *dest = l.op0();
    Location *source = l.src();
    Location *count = maskedCount(l, l.operand(2, l.size));
    int other = code == OpShl ? OpShr : OpShl;
    int width = (dest->size > 0 ? dest->size : l.size) * 8;
    bool fixed = count->kind == LocConstant;
    int n = fixed ? (int)(count->value & (width - 1)) : 0;
    if (fixed && n == 0)
        return;
    Location *moved = l.tmp(l.size);
    l.emit(code, moved, l.dup(dest), count);
    Location *inner = l.tmp(l.size);
    if (fixed) {
        l.emit(other, inner, source, l.constant(width - n, l.size));
    } else {
        Location *once = l.tmp(l.size);
        l.emit(other, once, source, l.constant(1, l.size));
        Location *rest = l.tmp(l.size);
        l.emit(OpSub, rest, l.constant(width - 1, l.size), l.dup(count));
        l.emit(other, inner, l.dup(once), l.dup(rest));
    }
    l.withResultFlags(l.emit(OpOr, dest, l.dup(moved), l.dup(inner), 15));
}

static void liftMov(Lift &l, const X86Mnemonic &row)
{
    Location *dest = l.op0();
    Location *source = l.src();
    MicroOp *op = l.emit(OpAssign, dest, source);
    // A store of a register takes the register's width ("mov [eax], cl").
    if (strcmp(row.name, "movb") != 0 && !isPlainRegister(dest) && isPlainRegister(source)) {
        dest->size = source->size;
        op->size = source->size;
    }
    // A load into a register reads as many bytes as the register holds
    // ("mov rax, [rax*8+0x403008]" reads 8).
    if (isPlainRegister(dest) && (source->flags & LocInMemory) && dest->size > source->size) {
        source->size = dest->size;
        op->size = dest->size;
    }
}

static void liftMovzx(Lift &l)
{
    Location *dest = l.op0();
    Location *source = l.src();
    MicroOp *op = l.emit(OpAnd, dest, source);
    switch (source->size) {
    case 1: op->src2 = l.constant(0xff, 4); break;
    case 2: op->src2 = l.constant(0xffff, 4); break;
    case 4: op->src2 = l.constant(0xffffffff, 8); break;
    case 8: op->op = OpAssign; break;
    default: break;
    }
}

static void liftTest(Lift &l)
{
    const char *a = l.insn.operands[0], *b = l.insn.operands[1];
    if (a && b && strcmp(a, b) == 0) {
        Location *value = l.op0();
        l.emit(OpCompare, l.flags(), value, l.constant(0, l.size), 15);
        return;
    }
    Location *left = l.op0();
    Location *right = l.src();
    Location *t = l.tmp(l.size);
    l.emit(OpAnd, t, left, right, 15);
    Location *flags = l.flags();
    l.emit(OpCompare, flags, l.copy(t, l.size), l.constant(0, l.size), 15);
}

static void liftLeave(Lift &l)
{
    int w = l.insn.mode == 16 ? 2 : l.cpu.is64 ? 8 : 4;
    int sp = w == 2 ? 17 : l.cpu.spRegister();   // sp or the stack pointer
    int fp = w == 2 ? 16 : l.cpu.fpRegister();   // bp or the frame pointer
    l.emit(OpAssign, l.reg(sp), l.reg(fp), nullptr, 0, w);
    l.emit(OpPop, l.reg(fp), nullptr, nullptr, 0, w);
}

// The 32-bit value as a 64-bit one: zero-extended, or sign-extended as
// (x ^ 2^31) - 2^31 of the zero-extended value.
static Location *widen(Lift &l, Location *value, bool isSigned)
{
    Location *wide = l.tmp(8);
    l.emit(OpAnd, wide, value, l.constant(0xffffffff, 8), 0, 8);
    if (!isSigned)
        return l.dup(wide);
    Location *flipped = l.tmp(8);
    l.emit(OpXor, flipped, l.dup(wide), l.constant(0x80000000, 8), 0, 8);
    Location *extended = l.tmp(8);
    l.emit(OpSub, extended, l.dup(flipped), l.constant(0x80000000, 8), 0, 8);
    return l.dup(extended);
}

// The value of the given width sign-extended to a wider one as arithmetic,
// (x & mask ^ sign) - sign, which means the same in C whatever type the
// value is given later.
static Location *signExtend(Lift &l, Location *value, int from, int to)
{
    if (from == 4 && to == 8)
        return widen(l, value, true);
    int64_t mask = from == 1 ? 0xff : 0xffff;
    int64_t sign = from == 1 ? 0x80 : 0x8000;
    Location *low = l.tmp(to);
    l.emit(OpAnd, low, value, l.constant(mask, to), 0, to);
    Location *flipped = l.tmp(to);
    l.emit(OpXor, flipped, l.dup(low), l.constant(sign, to), 0, to);
    Location *extended = l.tmp(to);
    l.emit(OpSub, extended, l.dup(flipped), l.constant(sign, to), 0, to);
    return l.dup(extended);
}

// movsx and movsxd: a byte, word or (x86-64) dword source widened with its
// sign to the destination register. A dword loaded from memory is an int to
// C, which widens it with its sign as it is; the jump-table reader follows
// such a load of a relative table entry.
static void liftMovsx(Lift &l)
{
    Location *dest = l.op0();
    Location *source = l.src();
    int from = source->size, to = dest->size ? dest->size : l.size;
    bool dwordLoad = from == 4 && (source->flags & LocInMemory);
    if ((from != 1 && from != 2 && !(from == 4 && to == 8)) || from >= to || dwordLoad) {
        l.emit(OpAssign, dest, source);
        return;
    }
    l.emit(OpAssign, dest, signExtend(l, source, from, to), nullptr, 0, to);
}

// Whether the one operand of mul or imul is a 64-bit register or memory word.
static bool isWideOperand(Lift &l)
{
    const char *text = l.insn.operands[0];
    if (!text)
        return false;
    if (strncmp(text, "qword ", 6) == 0)
        return true;
    int reg = lookupX86Register(l.cpu, text);
    RegisterDesc *desc = reg >= 0 ? l.cpu.registerAt(reg) : nullptr;
    return desc && desc->size == 64;
}

// The value of the given width widened as an unsigned (zero-extended) or
// signed one.
static Location *extend(Lift &l, Location *value, int from, int to, bool isSigned)
{
    if (isSigned)
        return signExtend(l, value, from, to);
    if (from == 4)
        return widen(l, value, false);
    Location *low = l.tmp(to);
    l.emit(OpAnd, low, value, l.constant(from == 1 ? 0xff : 0xffff, to), 0, to);
    return l.dup(low);
}

static bool liftMul(Lift &l)
{
    int n = l.operandCount();
    bool isSigned = l.insn.mnemonic[0] == 'i';
    if (n >= 3) {
        Location *dest = l.op0();
        Location *a = l.operand(1, l.size);
        Location *b = l.operand(2, l.size);
        l.emit(OpMul, dest, a, b, 15);
    } else if (n == 2) {
        l.binary(OpMul, 15);
    } else if (l.size == 4 && l.cpu.is64 && isWideOperand(l)) {
        // rdx:rax would need a 128-bit product.
        return false;
    } else if (l.size == 4) {
        // edx:eax = eax * source as a 64-bit product of the operands
        // widened as mul (zero) or imul (sign) reads them.
        Location *a = widen(l, l.reg(X86RegEax), isSigned);
        Location *b = widen(l, l.src(), isSigned);
        Location *product = l.tmp(8);
        l.emit(OpMul, product, a, b, 15, 8);
        l.emit(OpShr, l.reg(X86RegEdx), l.dup(product), l.constant(32, 8), 15, 8);
        l.emit(OpAssign, l.reg(X86RegEax), l.dup(product), nullptr, 15, 4);
    } else if (l.size == 2) {
        // dx:ax = ax * source as a 32-bit product of the words widened as
        // mul (zero) or imul (sign) reads them.
        Location *a = extend(l, l.reg(X86RegAx), 2, 4, isSigned);
        Location *b = extend(l, l.src(), 2, 4, isSigned);
        Location *product = l.tmp(4);
        l.emit(OpMul, product, a, b, 15, 4);
        Location *high = l.tmp(4);
        l.emit(OpShr, high, l.dup(product), l.constant(16, 4), 15, 4);
        l.emit(OpAssign, l.reg(X86RegDx), l.dup(high), nullptr, 15, 2);
        l.emit(OpAssign, l.reg(X86RegAx), l.dup(product), nullptr, 15, 2);
    } else {
        // ax = al * source, both bytes widened as the mnemonic reads them.
        Location *a = extend(l, l.reg(X86RegAl), 1, 4, isSigned);
        Location *b = extend(l, l.src(), 1, 4, isSigned);
        l.emit(OpMul, l.reg(X86RegAx), a, b, 15, 2);
    }
    return true;
}

// div and idiv. The dividend's upper half (edx, or ah for a byte) is taken
// as compiled code sets it up, zero before div and the sign before idiv;
// both operands are widened as the mnemonic reads them, so that C divides
// unsigned values as unsigned whatever their types. A 64-bit unsigned
// division has no wider type to go through and stays visible as asm.
static bool liftDiv(Lift &l)
{
    bool isSigned = l.insn.mnemonic[0] == 'i';
    if (l.size == 4 && l.cpu.is64 && isWideOperand(l)) {
        if (!isSigned)
            return false;
        Location *source = l.src();
        Location *q = l.tmp(8);
        l.emit(OpDiv, q, l.reg(X86RegRax), source, 15, 8);
        Location *r = l.tmp(8);
        l.emit(OpMod, r, l.reg(X86RegRax), l.dup(source), 15, 8);
        l.emit(OpAssign, l.reg(X86RegRax), l.dup(q), nullptr, 0, 8);
        l.emit(OpAssign, l.reg(X86RegRdx), l.dup(r), nullptr, 0, 8);
        return true;
    }
    int width = l.size == 1 ? 2 : l.size;   // the dividend's width
    int wide = width == 4 ? 8 : 4;
    Location *dividend = extend(l, l.reg(width == 2 ? X86RegAx : X86RegEax), width, wide, isSigned);
    Location *divisor = extend(l, l.src(), l.size, wide, isSigned);
    Location *q = l.tmp(wide);
    l.emit(OpDiv, q, dividend, divisor, 15, wide);
    Location *r = l.tmp(wide);
    l.emit(OpMod, r, l.dup(dividend), l.dup(divisor), 15, wide);
    if (l.size == 1) {
        // divb and idivb: quotient in al, remainder in ah.
        l.emit(OpAssign, l.reg(X86RegAl), l.dup(q), nullptr, 0, 1);
        l.emit(OpAssign, l.reg(X86RegAh), l.dup(r), nullptr, 0, 1);
    } else {
        l.emit(OpAssign, l.reg(l.size == 2 ? X86RegAx : X86RegEax), l.dup(q), nullptr, 0, l.size);
        l.emit(OpAssign, l.reg(l.size == 2 ? X86RegDx : X86RegEdx), l.dup(r), nullptr, 0, l.size);
    }
    return true;
}

// The carry an adc adds is the unsigned "below" of the flags' comparison,
// which a cmp, sub or neg before it leaves, or else the carry register:
// the flags of an add describe the sum, so only an add sets the register
// (to the sum below the source), and every other operation that defines
// the flags clears it. A relation only where an add needs it keeps the
// common instructions cheap.
static void clearCarry(Lift &l)
{
    l.emit(OpAssign, l.carry(), l.constant(0, 1), nullptr, 0, 1);
}

// dest = dest + source; the flags describe the sum, and the carry is the sum
// below the source, unsigned. A source that is the destination itself is
// kept first: the sum overwrites it.
static void liftAdd(Lift &l)
{
    Location *dest = l.op0();
    Location *source = l.src();
    if (source->kind == LocConstant && source->size == 1 && l.size != 1)
        source->value = (int8_t)(source->value & 0xff);
    if (l.isStackPointer(dest)) {
        l.emit(OpAdd, dest, dest, source, 15);
        return;
    }
    Location *kept = source;
    if (isPlainRegister(source) && isPlainRegister(dest) &&
        l.cpu.registersOverlap(source->reg, dest->reg)) {
        kept = l.tmp(l.size);
        l.emit(OpAssign, kept, source);
    }
    l.withResultFlags(l.emit(OpAdd, dest, dest, source, 15));
    l.emit(OpLt, l.carry(), l.dup(dest), l.dup(kept))->compare = CompareUnsigned;
}

// The carry adc and sbb take: the flags' "below" or the carry register.
static Location *carryIn(Lift &l)
{
    Location *below = l.tmp(l.size);
    l.emit(OpLt, below, l.flags(), l.constant(0, l.size))->compare = CompareUnsigned;
    Location *in = l.tmp(l.size);
    l.emit(OpOr, in, l.carry(), l.dup(below));
    return l.dup(in);
}

// adc: dest = dest + source + carry. The carry out is the sum below the
// source, or equal to it with a carry in (a + b + 1 wrapped to at most b).
static void liftAdc(Lift &l)
{
    Location *dest = l.op0();
    Location *source = l.src();
    Location *kept = l.tmp(l.size);
    l.emit(OpAssign, kept, source);
    Location *in = carryIn(l);
    Location *partial = l.tmp(l.size);
    l.emit(OpAdd, partial, dest, l.dup(kept));
    Location *sum = l.tmp(l.size);
    l.emit(OpAdd, sum, l.dup(partial), l.dup(in));
    l.withResultFlags(l.emit(OpAssign, l.dup(dest), l.dup(sum), nullptr, 15));
    // From the sum's own copy: the destination's last access stays a write.
    Location *below = l.tmp(1);
    l.emit(OpLt, below, l.dup(sum), l.dup(kept), 0, 1)->compare = CompareUnsigned;
    Location *equal = l.tmp(1);
    l.emit(OpEq, equal, l.dup(sum), l.dup(kept), 0, 1);
    Location *wrapped = l.tmp(1);
    l.emit(OpAnd, wrapped, l.dup(equal), l.dup(in), 0, 1);
    l.emit(OpOr, l.carry(), l.dup(below), l.dup(wrapped), 0, 1);
}

// dest = dest - source; the flags compare the old value with the source,
// which a copy keeps past the subtraction, so that every condition (the
// unsigned ones too) reads as the comparison of the two operands.
static void liftSub(Lift &l)
{
    Location *dest = l.op0();
    Location *source = l.src();
    if (l.isStackPointer(dest)) {
        l.emit(OpSub, dest, dest, source, 15);
        return;
    }
    Location *old = l.tmp(l.size);
    l.emit(OpAssign, old, dest);
    l.emit(OpSub, dest, dest, source, 15);
    l.defineFlags(l.dup(old), l.dup(source));
    clearCarry(l);
}

// dest = 0 - dest; the flags compare 0 with the old value, so that the
// carry reads as "the operand was not zero" (0 below it, unsigned), which
// "neg; sbb" turns into a mask.
static void liftNeg(Lift &l)
{
    Location *dest = l.op0();
    Location *old = l.tmp(l.size);
    l.emit(OpAssign, old, l.src());
    l.emit(OpSub, dest, l.constant(0, l.size), l.dup(old), 15);
    l.defineFlags(l.constant(0, l.size), l.dup(old));
    clearCarry(l);
}

// A conditional move on the carry: the select reads the flags alone, so the
// move is (a * (set != 0)) | (b * (set == 0)), which reads back as a select
// of the value that carries the carry.
static void liftCarrySelect(Lift &l, Location *set, int relation)
{
    Location *dest = l.op0();
    Location *source = l.src();
    Location *on = l.tmp(l.size);
    l.emit(OpNe, on, set, l.constant(0, 1));
    Location *off = l.tmp(l.size);
    l.emit(OpEq, off, l.dup(set), l.constant(0, 1));
    bool moveOnSet = relation == OpNe;
    Location *first = l.tmp(l.size);
    l.emit(OpMul, first, moveOnSet ? source : l.dup(dest), l.dup(on));
    Location *second = l.tmp(l.size);
    l.emit(OpMul, second, moveOnSet ? l.dup(dest) : l.dup(source), l.dup(off));
    l.emit(OpOr, dest, l.dup(first), l.dup(second));
}

// A conditional jump tests the flags; jcxz tests cx against 0 instead.
static void liftJcc(Lift &l)
{
    const char *mnemonic = l.insn.mnemonic;
    Location *target = l.branch();
    if (strcmp(mnemonic, "jcxz") == 0) {
        l.emit(OpIfGoto, l.constant(OpEq, 0), target, l.reg(X86RegCx));
        return;
    }
    const X86Condition *c = conditionOf(mnemonic, 1);
    int relation;
    if (Location *carry = l.carryTested(c, relation)) {
        l.emit(OpIfGoto, l.constant(relation, 0), target, carry)->compare = CompareSigned;
        return;
    }
    MicroOp *op = l.emit(OpIfGoto, l.constant(c ? c->relation : OpNe, 0), target, l.tested(c));
    op->compare = (uint8_t)(c ? c->compare : CompareSigned);
}

// Runs the group's sequence; false for a group without semantics.
static bool liftGroup(Lift &l, const X86Mnemonic &row)
{
    const char *mnemonic = l.insn.mnemonic;
    switch (row.group) {
    case GroupNone:
        return false;
    case GroupAdd: liftAdd(l); return true;
    case GroupSub: liftSub(l); return true;
    case GroupAnd: l.withResultFlags(l.binary(OpAnd, 12)); clearCarry(l); return true;
    case GroupOr: l.withResultFlags(l.binary(OpOr, 15)); clearCarry(l); return true;
    case GroupXor: l.withResultFlags(l.binary(OpXor, 15)); clearCarry(l); return true;
    case GroupShl:
    case GroupShr: {
        int code = row.group == GroupShl ? OpShl : OpShr;
        if (l.operandCount() >= 3)
            liftDoubleShift(l, code);
        else
            liftShift(l, code);
        return true;
    }
    case GroupSar: liftShift(l, OpAsr); return true;
    case GroupInc: {
        Location *dest = l.op0();
        l.withResultFlags(l.emit(OpAdd, dest, dest, l.constant(1, l.size), 15));
        return true;
    }
    case GroupDec: {
        Location *dest = l.op0();
        l.withResultFlags(l.emit(OpSub, dest, dest, l.constant(1, l.size), 15));
        return true;
    }
    case GroupNot: {
        Location *dest = l.op0();
        l.emit(OpComplement, dest, l.src());
        return true;
    }
    case GroupNeg: liftNeg(l); return true;
    case GroupMov: liftMov(l, row); return true;
    case GroupMovsx: liftMovsx(l); return true;
    case GroupMovzx: liftMovzx(l); return true;
    case GroupLea: {
        Location *dest = l.op0();
        Location *address = l.src();
        address->flags &= (uint8_t)~LocInMemory;
        // A fixed address (rip-relative) is as wide as the register it
        // goes to: 0x140005010 kept at the operand's 4 bytes read 0x40005010.
        if (address->kind == LocConstant && dest->size > address->size)
            address->size = dest->size;
        l.emit(OpAssign, dest, address);
        return true;
    }
    case GroupCwde:
        l.emit(OpAssign, l.reg(X86RegEax), signExtend(l, l.reg(X86RegAx), 2, 4), nullptr, 0, 4);
        return true;
    case GroupCdqe:
        l.emit(OpAssign, l.reg(X86RegRax), signExtend(l, l.reg(X86RegEax), 4, 8), nullptr, 0, 8);
        return true;
    case GroupCdq:
        // edx takes the sign of eax.
        l.emit(OpAsr, l.reg(X86RegEdx), l.reg(X86RegEax), l.constant(31, 4));
        return true;
    case GroupCmp: {
        Location *left = l.op0();
        Location *right = l.src();
        l.emit(OpCompare, l.flags(), left, right, 15);
        clearCarry(l);
        return true;
    }
    case GroupTest: liftTest(l); clearCarry(l); return true;
    case GroupPush: l.emit(OpPush, l.op0()); return true;
    case GroupPop: l.emit(OpPop, l.op0()); return true;
    case GroupLeave: liftLeave(l); return true;
    case GroupNop: l.emit(OpConst, l.constant(0, 1), nullptr, nullptr, 0, 1); return true;
    case GroupJmp: l.emit(OpGoto, l.branch()); return true;
    case GroupCall: {
        // call *%eax calls the value in eax; call *(%eax) the value at it,
        // which the operand parser already marks as memory.
        Location *callee = l.branch();
        l.emit(OpCall, callee);
        return true;
    }
    case GroupRet: {
        const char *count = l.insn.operands[0];
        l.emit(OpReturn, count && *count ? parseX86Operand(l.cpu, l.list, count, 4) : nullptr);
        return true;
    }
    case GroupJcc: liftJcc(l); return true;
    case GroupCmov: {
        const X86Condition *c = conditionOf(mnemonic, 4);
        if (c && c->flag)
            return false;   // a select has no named flag to test: shown as asm
        int relation;
        if (Location *carry = l.carryTested(c, relation)) {
            liftCarrySelect(l, carry, relation);
            return true;
        }
        Location *dest = l.op0();
        Location *source = l.src();
        MicroOp *op = l.emit(OpSelect, dest, source, dest);
        op->condition = (uint8_t)(c ? c->relation : 0);
        op->compare = (uint8_t)(c ? c->compare : CompareSigned);
        return true;
    }
    case GroupSet: {
        // The flags are read, not written: no flag mask.
        Location *dest = l.op0();
        const X86Condition *c = conditionOf(mnemonic, 3);
        int relation;
        if (Location *carry = l.carryTested(c, relation)) {
            l.emit(relation, dest, carry, l.constant(0, 1))->compare = CompareSigned;
            return true;
        }
        MicroOp *op = l.emit(c ? c->relation : OpNe, dest, l.tested(c), l.constant(0, l.size));
        op->compare = (uint8_t)(c ? c->compare : CompareSigned);
        return true;
    }
    case GroupMul: return liftMul(l);
    case GroupDiv: return liftDiv(l);
    }
    return false;
}

// "rep stos" and "rep movs" become calls of memset and memcpy with the byte
// count, the registers left as the loop leaves them.
static bool liftRepeatString(Lift &l)
{
    const char *text = l.insn.text + strspn(l.insn.text, " \t");
    if (text[0] != 'r')
        return false;
    bool store = strncmp(text, "rep stos", 8) == 0;
    if (!store && strncmp(text, "rep movs", 8) != 0)
        return false;
    int shift;
    switch (text[8]) {
    case 'q': shift = 3; break;
    case 'd': shift = 2; break;
    case 'w': shift = 1; break;
    default: shift = 0; break;
    }
    Location *bytes;
    if (shift == 0) {
        bytes = l.reg(X86RegEcx);
        l.emit(OpPush, bytes);
    } else {
        bytes = l.tmp(l.size);
        l.emit(OpShl, bytes, l.reg(X86RegEcx), l.constant(shift, 32));
        l.emit(OpPush, l.dup(bytes));
    }
    l.emit(OpPush, l.reg(store ? X86RegEax : X86RegEsi));
    l.emit(OpPush, l.reg(X86RegEdi));
    Location *callee = new (*l.cpu.locationPool) Location;
    callee->kind = LocExpression;
    callee->name = store ? "memset" : "memcpy";
    callee->size = (uint8_t)l.size;
    l.emit(OpCall, callee);
    l.emit(OpAdd, l.reg(X86RegEsp), l.reg(X86RegEsp), l.constant(12, 32));
    if (!store)
        l.emit(OpAdd, l.reg(X86RegEsi), l.reg(X86RegEsi), l.dup(bytes));
    l.emit(OpAdd, l.reg(X86RegEdi), l.reg(X86RegEdi), l.dup(bytes));
    l.emit(OpAssign, l.reg(X86RegEcx), l.constant(0, 32));
    return true;
}

// Whether the text begins with the prefix: strncmp with the prefix's
// length, without a call for the few letters of a size word.
static inline bool startsWith(const char *text, const char *prefix)
{
    for (; *prefix; text++, prefix++)
        if (*text != *prefix)
            return false;
    return true;
}

// The width in bits of the register of that number, or 0 for none.
static int registerBits(X86Processor &cpu, int reg)
{
    RegisterDesc *desc = reg >= 0 ? cpu.registerAt(reg) : nullptr;
    return desc ? (int)desc->size : 0;
}

static bool isByteRegister(X86Processor &cpu, const char *text)
{
    return text && registerBits(cpu, lookupX86Register(cpu, text)) == 8;
}

// Whether the first operand (of register number `firstReg`, or -1) is a
// byte: a size word, an 8-bit register, or memory beside an 8-bit register,
// which the decoder prints without a size word ("cmp [esp+0x4], al").
static bool firstOperandIsByte(X86Processor &cpu, const InsnInfo &insn, int firstReg)
{
    const char *text = insn.operands[0];
    if (!text)
        return false;
    if (startsWith(text, "byte "))
        return true;
    if (text[0] == '[')
        return isByteRegister(cpu, insn.operands[1]);
    return registerBits(cpu, firstReg) == 8;
}

// The row of the mnemonic. The decoder prints one Intel name for every
// operand size, so an instruction on a byte takes the byte form's row
// ("div cl" lifts as divb) where the table has one in the same group.
static const X86Mnemonic *findRow(X86Processor &cpu, const InsnInfo &insn, int firstReg)
{
    const X86Mnemonic *row = findMnemonic(insn.mnemonic);
    if (!row || row->size == 1 || !firstOperandIsByte(cpu, insn, firstReg))
        return row;
    char name[32];
    size_t length = strlen(insn.mnemonic);
    if (length > sizeof name - 2)
        return row;
    memcpy(name, insn.mnemonic, length);
    name[length] = 'b';
    name[length + 1] = 0;
    const X86Mnemonic *byteRow = findMnemonic(name);
    return byteRow && byteRow->size == 1 && byteRow->group == row->group ? byteRow : row;
}

// Registers that share bits with another one the engine keeps apart: after
// an instruction writes the first, the second gets the value it now holds,
// so that a later read of either sees the write. A 32-bit write on x86-64
// zero-extends into the 64-bit register and a 64-bit write gives the 32-bit
// one its low half. (A byte or word is never written apart from its
// register: placeParts merges it in. A read of the low byte after a 32-bit
// write needs nothing: the engine's def-use links a part to the register
// that contains it.)
enum OverlapKind { OverlapZeroExtend, OverlapLowHalf };

struct X86Overlap {
    bool wideOnly;   // x86-64 only
    int written;
    int kind;        // an OverlapKind
    int other;
};

static const X86Overlap overlapTable[] = {
    {true, X86RegEax, OverlapZeroExtend, X86RegRax},
    {true, 1, OverlapZeroExtend, 54},   // ebx, rbx
    {true, X86RegEcx, OverlapZeroExtend, X86RegRcx},
    {true, X86RegEdx, OverlapZeroExtend, X86RegRdx},
    {true, X86RegEdi, OverlapZeroExtend, X86RegRdi},
    {true, X86RegEsi, OverlapZeroExtend, X86RegRsi},
    {true, X86RegRax, OverlapLowHalf, X86RegEax},
    {true, 54, OverlapLowHalf, 1},   // rbx, ebx
    {true, X86RegRcx, OverlapLowHalf, X86RegEcx},
    {true, X86RegRdx, OverlapLowHalf, X86RegEdx},
    {true, X86RegRdi, OverlapLowHalf, X86RegEdi},
    {true, X86RegRsi, OverlapLowHalf, X86RegEsi},
    // rbp is a register like the others where the code keeps no frame.
    {true, X86RegEbp, OverlapZeroExtend, X86RegRbp},
    {true, X86RegRbp, OverlapLowHalf, X86RegEbp},
    {true, X86RegR8d, OverlapZeroExtend, X86RegR8},
    {true, X86RegR8, OverlapLowHalf, X86RegR8d},
    {true, X86RegR8d + 1, OverlapZeroExtend, X86RegR8 + 1},
    {true, X86RegR8 + 1, OverlapLowHalf, X86RegR8d + 1},
    {true, X86RegR8d + 2, OverlapZeroExtend, X86RegR8 + 2},
    {true, X86RegR8 + 2, OverlapLowHalf, X86RegR8d + 2},
    {true, X86RegR8d + 3, OverlapZeroExtend, X86RegR8 + 3},
    {true, X86RegR8 + 3, OverlapLowHalf, X86RegR8d + 3},
    {true, X86RegR8d + 4, OverlapZeroExtend, X86RegR8 + 4},
    {true, X86RegR8 + 4, OverlapLowHalf, X86RegR8d + 4},
    {true, X86RegR8d + 5, OverlapZeroExtend, X86RegR8 + 5},
    {true, X86RegR8 + 5, OverlapLowHalf, X86RegR8d + 5},
    {true, X86RegR8d + 6, OverlapZeroExtend, X86RegR8 + 6},
    {true, X86RegR8 + 6, OverlapLowHalf, X86RegR8d + 6},
    {true, X86RegR8d + 7, OverlapZeroExtend, X86RegR8 + 7},
    {true, X86RegR8 + 7, OverlapLowHalf, X86RegR8d + 7},
};

// Whether the operation gives its destination register a new value.
static bool writesRegister(const MicroOp *op)
{
    switch (op->op) {
    case OpPush: case OpPop: case OpCall: case OpGoto: case OpIfGoto: case OpReturn:
    case OpAsm: case OpConst: case OpCompare:
        return false;
    default:
        return op->dest && isPlainRegister(op->dest);
    }
}

static void emitOverlap(Lift &l, const X86Overlap &row, const MicroOp *write)
{
    switch (row.kind) {
    case OverlapZeroExtend:
        // A constant (mov eax, imm) extends to itself: the wide register
        // gets the number, which a call's argument shows as it is. A word
        // read at a fixed address (mov eax, [rip+x]) is no such number.
        if (write && write->op == OpAssign && write->src1 && write->src1->kind == LocConstant &&
            !(write->src1->flags & LocInMemory)) {
            l.emit(OpAssign, l.reg(row.other),
                   l.constant((int64_t)(uint32_t)write->src1->value, 8), nullptr, 0, 8);
            break;
        }
        l.emit(OpAnd, l.reg(row.other), l.reg(row.written), l.constant(0xffffffff, 8), 0, 8);
        break;
    case OverlapLowHalf:
        l.emit(OpAssign, l.reg(row.other), l.reg(row.written), nullptr, 0, 4);
        break;
    }
}

static bool overlapOf(X86Processor &cpu, int a, int b)
{
    for (const X86Overlap &row : overlapTable)
        if ((row.written == a && row.other == b) || (row.written == b && row.other == a))
            return !row.wideOnly || cpu.is64;
    return cpu.Processor::registersOverlap(a, b);
}

// The data flow asks this for every pair of registers it meets: the answers
// for the register list's numbers are worked out once, and the common
// question is a single look in the table.
bool X86Processor::registersOverlap(int a, int b)
{
    unsigned n = (unsigned)registers.count();
    if (n == overlapSide && (unsigned)a < n && (unsigned)b < n)
        return overlaps[(size_t)a * n + (size_t)b] != 0;
    return registersOverlapAfresh(a, b);
}

// Numbers outside the register list, or a table not yet made for it.
bool X86Processor::registersOverlapAfresh(int a, int b)
{
    int n = registers.count();
    if (a < 0 || b < 0 || a >= n || b >= n)
        return overlapOf(*this, a, b);
    if (overlapSide != (unsigned)n) {
        overlaps.assign((size_t)n * (size_t)n, 0);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < n; k++)
                overlaps[(size_t)i * n + k] = overlapOf(*this, i, k);
        overlapSide = (unsigned)n;
    }
    return overlaps[(size_t)a * n + b] != 0;
}

// The overlap table's rows for a write of each register, in table order:
// most writes have none, and a write that has one finds it without a walk
// along the table.
enum { OverlapIndexed = 256 };

static const std::vector<uint8_t> &overlapRowsOf(int written)
{
    static const std::vector<std::vector<uint8_t>> rows = [] {
        std::vector<std::vector<uint8_t>> byWritten(OverlapIndexed);
        for (size_t i = 0; i < sizeof overlapTable / sizeof overlapTable[0]; i++)
            if (overlapTable[i].written >= 0 && overlapTable[i].written < OverlapIndexed)
                byWritten[(size_t)overlapTable[i].written].push_back((uint8_t)i);
        return byWritten;
    }();
    return rows[(size_t)written];
}

// The overlapping registers of every register the instruction wrote.
static void keepOverlapsAgreeing(Lift &l)
{
    int count = l.list.count();
    for (int i = 0; i < count; i++) {
        MicroOp *op = l.list.at(i);
        if (!writesRegister(op) ||
            std::find(l.agreed.begin(), l.agreed.end(), op) != l.agreed.end())
            continue;
        int written = op->dest->reg;
        bool later = false;   // the last write of the register counts
        for (int k = i + 1; k < count && !later; k++)
            later = writesRegister(l.list.at(k)) && l.list.at(k)->dest->reg == written;
        if (later)
            continue;
        if (written < OverlapIndexed) {
            for (uint8_t i : overlapRowsOf(written))
                if (!overlapTable[i].wideOnly || l.cpu.is64)
                    emitOverlap(l, overlapTable[i], op);
            continue;
        }
        for (const X86Overlap &row : overlapTable) {
            if (row.written != written || (row.wideOnly && !l.cpu.is64))
                continue;
            emitOverlap(l, row, op);
        }
    }
}

// The bit position of a register's lowest bit within its container: 8 for
// ah..dh, 0 for a register that is no part or sits at the bottom (al, ax).
static int lowBitInContainer(X86Processor &cpu, const Location *loc)
{
    if (!loc || !isPlainRegister(loc))
        return 0;
    RegisterDesc *desc = cpu.registerAt(loc->reg);
    if (!desc || !desc->container)
        return 0;
    int low = (int)desc->container->size - (int)desc->bitOffset - (int)desc->size;
    return low > 0 && low < 32 ? low : 0;
}

// The value of a register that sits above the bottom of its container
// (ah): the container shifted down, cut to the register's width.
static Location *readOffsetPart(Lift &l, const Location *part, int low)
{
    RegisterDesc *desc = l.cpu.registerAt(part->reg);
    Location *shifted = l.reg(desc->container->number);
    if (low) {
        shifted = l.tmp(4);
        l.emit(OpShr, shifted, l.reg(desc->container->number), l.constant(low, 4), 0, 4);
    }
    Location *value = l.tmp(desc->size / 8);
    l.emit(OpAssign, value, l.dup(shifted), nullptr, 0, desc->size / 8);
    return value;
}

// The 64-bit register that holds a 32-bit one on x86-64, or -1.
static int wideRegisterOf(X86Processor &cpu, int reg)
{
    for (const X86Overlap &row : overlapTable)
        if (cpu.is64 && row.written == reg && row.kind == OverlapZeroExtend)
            return row.other;
    return -1;
}

// Puts a value into a part's bits, keeping the container's others:
// c = (c & ~(mask << low)) | ((value & mask) << low). On x86-64 the 64-bit
// register keeps its upper half, which only a 32-bit write clears:
// r = (r & ~0xffffffff) | c, written before c, so that c stays the last
// write for the 32-bit code that reads it.
static void writeOffsetPart(Lift &l, const Location *part, Location *value, int low)
{
    RegisterDesc *desc = l.cpu.registerAt(part->reg);
    uint32_t mask = desc->size >= 32 ? 0xffffffffu : (1u << desc->size) - 1;
    int container = desc->container->number;
    int wide = wideRegisterOf(l.cpu, container);
    Location *kept = l.tmp(4);
    l.emit(OpAnd, kept, l.reg(container), l.constant((int32_t)~(mask << low), 4), 0, 4);
    Location *bits = l.tmp(4);
    l.emit(OpAnd, bits, l.dup(value), l.constant((int64_t)mask, 4), 0, 4);
    Location *placed = bits;
    if (low) {
        placed = l.tmp(4);
        l.emit(OpShl, placed, l.dup(bits), l.constant(low, 4), 0, 4);
    }
    if (wide < 0) {
        l.agreed.push_back(l.emit(OpOr, l.reg(container), l.dup(kept), l.dup(placed), 0, 4));
        return;
    }
    Location *merged = l.tmp(4);
    l.emit(OpOr, merged, l.dup(kept), l.dup(placed), 0, 4);
    Location *upper = l.tmp(8);
    l.emit(OpAnd, upper, l.reg(wide), l.constant((int64_t)0xffffffff00000000ull, 8), 0, 8);
    Location *lower = l.tmp(8);
    l.emit(OpAnd, lower, l.dup(merged), l.constant(0xffffffff, 8), 0, 8);
    l.agreed.push_back(l.emit(OpOr, l.reg(wide), l.dup(upper), l.dup(lower), 0, 8));
    l.agreed.push_back(l.emit(OpAssign, l.reg(container), l.dup(merged), nullptr, 0, 4));
}

// Whether the location is a byte or word part of a 32-bit register.
static bool isNarrowPart(X86Processor &cpu, const Location *loc)
{
    RegisterDesc *desc = loc && isPlainRegister(loc) ? cpu.registerAt(loc->reg) : nullptr;
    return desc && desc->container && desc->size < 32 && desc->container->size == 32;
}

// Whether the operation writes a byte or word part that placeParts merges
// into its register. The stack pointer's parts stay as written: the frame
// analysis follows the stack pointer only through its own arithmetic.
static bool writesNarrowPart(X86Processor &cpu, const MicroOp *op)
{
    if (!writesRegister(op) || !isNarrowPart(cpu, op->dest))
        return false;
    int container = cpu.registerAt(op->dest->reg)->container->number;
    return container != X86RegEsp;
}

// What placeParts asks of a register: whether it sits above the bottom of
// its container (lowBitInContainer) and whether a write of it is merged
// into its register (writesNarrowPart).
enum { PartOffset = 1, PartMerged = 2 };

// The answers for each register number of the processor, worked out once
// per register list: placeParts asks them of every location lifted.
static const std::vector<uint8_t> &partKindsOf(X86Processor &cpu)
{
    std::vector<uint8_t> &kinds = x86RegisterPartKinds(cpu);
    if (!kinds.empty())
        return kinds;
    for (int n = 0; n < cpu.registers.count(); n++) {
        Location reg;
        reg.kind = LocRegister;
        reg.reg = (uint16_t)n;
        int kind = lowBitInContainer(cpu, &reg) ? PartOffset : 0;
        if (isNarrowPart(cpu, &reg) && cpu.registerAt(n)->container->number != X86RegEsp)
            kind |= PartMerged;
        kinds.push_back((uint8_t)kind);
    }
    return kinds;
}

// A byte or word part of a register is carried by the register itself: the
// engine takes a write of a part for a write of the whole register, so an
// operation that writes one writes a temporary instead, which is merged
// into the register's other bits. A register above the bottom of its
// container (ah..dh) is read as the container's bits at that position too;
// an instruction that touches one reads its low parts (xchg ah, al) through
// the container as well, so that each sees the other in order.
static void placeParts(Lift &l)
{
    const std::vector<uint8_t> &kinds = partKindsOf(l.cpu);
    auto kindOf = [&kinds](const Location *loc) -> int {
        return loc && isPlainRegister(loc) && loc->reg < kinds.size() ? kinds[loc->reg] : 0;
    };
    bool offset = false, written = false;
    for (int i = 0; i < l.list.count(); i++) {
        const MicroOp *op = l.list.at(i);
        offset = offset || ((kindOf(op->dest) | kindOf(op->src1) | kindOf(op->src2)) & PartOffset);
        written = written || (writesRegister(op) && (kindOf(op->dest) & PartMerged));
    }
    if (!offset && !written)
        return;
    std::vector<MicroOp *> ops;
    for (int i = 0; i < l.list.count(); i++)
        ops.push_back(l.list.at(i));
    l.list.ops.clear();
    for (MicroOp *op : ops) {
        for (Location **read : {&op->src1, &op->src2})
            if (offset && isNarrowPart(l.cpu, *read))
                *read = readOffsetPart(l, *read, lowBitInContainer(l.cpu, *read));
        bool merged = writesNarrowPart(l.cpu, op);
        const Location *part = op->dest;
        if (merged)
            op->dest = l.tmp(l.cpu.registerAt(part->reg)->size / 8);
        l.list.append(op);
        if (merged)
            writeOffsetPart(l, part, op->dest, lowBitInContainer(l.cpu, part));
    }
}

// The element width of a string instruction from its last letter.
static int stringWidth(const char *mnemonic)
{
    switch (mnemonic[strlen(mnemonic) - 1]) {
    case 'b': return 1;
    case 'w': return 2;
    case 'q': return 8;
    default: return 4;
    }
}

// One string move or store without a repeat: the element, then the
// pointers step forward (the direction flag is clear in compiled code).
static bool liftStringStep(Lift &l)
{
    const char *m = l.insn.mnemonic;
    bool move = strncmp(m, "movs", 4) == 0 && strlen(m) == 5;
    bool store = strncmp(m, "stos", 4) == 0 && strlen(m) == 5;
    if ((!move && !store) || l.insn.operands[0])
        return false;
    int width = stringWidth(m);
    bool wide = l.cpu.is64;
    int di = wide ? X86RegRdi : X86RegEdi, si = wide ? X86RegRsi : X86RegEsi;
    static const int accumulators[] = {X86RegAl, X86RegAx, X86RegEax, X86RegEax, X86RegRax};
    Location *target = l.cpu.newMemory(l.reg(di), width);
    Location *value = move ? l.cpu.newMemory(l.reg(si), width)
                           : l.reg(accumulators[width == 8 ? 4 : width == 4 ? 2 : width - 1]);
    l.emit(OpAssign, target, value, nullptr, 0, width);
    int pointerWidth = wide ? 8 : 4;
    if (move)
        l.emit(OpAdd, l.reg(si), l.reg(si), l.constant(width, pointerWidth), 0, pointerWidth);
    l.emit(OpAdd, l.reg(di), l.reg(di), l.constant(width, pointerWidth), 0, pointerWidth);
    return true;
}

// bswap: byte i of the register moves to byte width-1-i, as shifts and
// masks. The flags stay as they were.
static bool liftByteSwap(Lift &l)
{
    Location *dest = l.op0();
    int width = dest->size == 8 ? 8 : dest->size == 4 ? 4 : 0;
    if (!width || !isPlainRegister(dest))
        return false;
    Location *sum = nullptr;
    for (int i = 0; i < width; i++) {
        Location *byte = l.tmp(width);
        int down = 8 * i, up = 8 * (width - 1 - i);
        if (down) {
            l.emit(OpShr, byte, l.dup(dest), l.constant(down, width), 0, width);
            Location *masked = l.tmp(width);
            l.emit(OpAnd, masked, l.dup(byte), l.constant(0xff, width), 0, width);
            byte = masked;
        } else {
            l.emit(OpAnd, byte, l.dup(dest), l.constant(0xff, width), 0, width);
        }
        if (up) {
            Location *moved = l.tmp(width);
            l.emit(OpShl, moved, l.dup(byte), l.constant(up, width), 0, width);
            byte = moved;
        }
        if (sum) {
            Location *joined = l.tmp(width);
            l.emit(OpOr, joined, l.dup(sum), l.dup(byte), 0, width);
            byte = joined;
        }
        sum = byte;
    }
    l.emit(OpAssign, dest, l.dup(sum), nullptr, 0, width);
    return true;
}

// Instructions outside the mnemonic groups: add and subtract with carry,
// exchange, the wider sign extensions, single string steps and the markers
// without effect. False for anything else.
static bool liftOther(Lift &l)
{
    const char *m = l.insn.mnemonic;
    // Every mnemonic below begins with one of these letters; the others
    // (the x87 instructions among them) are turned away at once.
    switch (m[0]) {
    case 'a': case 'b': case 'c': case 'e': case 'm': case 's': case 'x':
        break;
    default:
        return false;
    }
    if (strcmp(m, "adc") == 0 && l.operandCount() == 2) {
        liftAdc(l);
        return true;
    }
    if (strcmp(m, "endbr64") == 0 || strcmp(m, "endbr32") == 0) {
        l.emit(OpConst, l.constant(0, 1), nullptr, nullptr, 0, 1);
        return true;
    }
    if (strcmp(m, "sbb") == 0) {
        // The borrow is the unsigned "below" of the flags' comparison, which
        // a cmp or sub before it (the common case) leaves, or the carry an
        // add left.
        Location *borrow = carryIn(l);
        MicroOp *op = l.binary(OpSub, 15);
        l.withResultFlags(l.emit(OpSub, l.dup(op->dest), l.dup(op->dest), l.dup(borrow), 15));
        return true;
    }
    if (strcmp(m, "bswap") == 0 && l.operandCount() == 1)
        return liftByteSwap(l);
    if (strcmp(m, "xchg") == 0 && l.operandCount() == 2) {
        Location *a = l.op0();
        Location *b = l.src();
        Location *t = l.tmp(a->size ? a->size : l.size);
        l.emit(OpAssign, t, a);
        l.emit(OpAssign, l.dup(a), b);
        l.emit(OpAssign, l.dup(b), l.dup(t));
        return true;
    }
    if (strcmp(m, "cqo") == 0) {
        l.emit(OpAsr, l.reg(X86RegRdx), l.reg(X86RegRax), l.constant(63, 8), 0, 8);
        return true;
    }
    if (strcmp(m, "cwd") == 0) {
        l.emit(OpAsr, l.reg(X86RegDx), l.reg(X86RegAx), l.constant(15, 2), 0, 2);
        return true;
    }
    if (strcmp(m, "cbw") == 0) {
        // ax takes al with its sign.
        l.emit(OpAssign, l.reg(X86RegAx), signExtend(l, l.reg(X86RegAl), 1, 2), nullptr, 0, 2);
        return true;
    }
    return liftStringStep(l);
}

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "lock" makes the operation atomic, which C without threads does not see;
// "rep ret" is a return.
static bool stripPrefix(InsnInfo &insn)
{
    const char *text = insn.text;
    while (isBlank(*text))
        text++;
    if (*text != 'l' && *text != 'r')
        return false;
    if (strncmp(text, "lock ", 5) != 0 && strcmp(text, "rep ret") != 0 &&
        strcmp(text, "repz ret") != 0)
        return false;
    char rest[sizeof insn.text];
    snprintf(rest, sizeof rest, "%s", text + strcspn(text, " ") + 1);
    snprintf(insn.text, sizeof insn.text, "%s", rest);
    insn.splitOperands();
    return true;
}

// Whether the row's operation size is not the first operand's: stack
// operations and branches.
static bool keepsRowSize(const X86Mnemonic *row)
{
    if (!row)
        return false;
    switch (row->group) {
    case GroupPush: case GroupPop: case GroupJmp: case GroupCall: case GroupRet: case GroupJcc:
    case GroupLeave:
        return true;
    default:
        return false;
    }
}

// The operation size: the row's, but 8 for an instruction with two or more
// operands whose first is a 64-bit register or quadword in x86-64 code, so
// that its value keeps all 64 bits in the types that follow. (The
// one-operand forms, mul and div, read their width from the operand.)
static int operationSize(X86Processor &cpu, const InsnInfo &insn, const X86Mnemonic *row,
                         int firstReg)
{
    int size = row ? row->size : 4;
    const char *first = insn.operands[0];
    // A 16-bit operation on memory reads and writes the word alone: the
    // memory operand says "word", or the other operand is a 16-bit
    // register.
    // (A wider register first, as movzx and movsx have, keeps its width.)
    RegisterDesc *firstDesc = firstReg >= 0 ? cpu.registerAt(firstReg) : nullptr;
    if (size == 4 && first && insn.operands[1] && (!firstDesc || firstDesc->size == 16) &&
        (strchr(first, '[') || strchr(insn.operands[1], '['))) {
        for (int i = 0; i < 2; i++) {
            const char *text = insn.operands[i];
            if (startsWith(text, "word "))
                return 2;
            int reg = i == 0 ? firstReg : lookupX86Register(cpu, text);
            if (registerBits(cpu, reg) == 16)
                return 2;
        }
    }
    // An operation on a 16-bit register (add ax, bx; inc ax; movzx ax, bl;
    // mul cx) or on a lone word in memory (inc word [eax]) computes the word
    // and its flags; placeParts merges a register's word into the register.
    // Push, pop and branches keep the stack's size.
    bool word = firstDesc ? firstDesc->size == 16
                          : first && !insn.operands[1] && startsWith(first, "word ");
    if (size == 4 && word && !keepsRowSize(row))
        return 2;
    if (size != 4 || !cpu.is64 || !first || !insn.operands[1])
        return size;
    if (startsWith(first, "qword "))
        return 8;
    return registerBits(cpu, firstReg) == 64 ? 8 : size;
}

static void liftSemantics(X86Processor &cpu, MicroOpList &list, InsnInfo &insn)
{
    list.ops.clear();
    insn.splitOperands();
    stripPrefix(insn);
    // The first operand's register, which the row and the size both ask for.
    int firstReg = insn.operands[0] ? lookupX86Register(cpu, insn.operands[0]) : -1;
    const X86Mnemonic *row = findRow(cpu, insn, firstReg);
    Lift lift{cpu, list, insn, operationSize(cpu, insn, row, firstReg)};
    if ((row && liftGroup(lift, *row)) || (!list.count() && liftOther(lift))) {
        placeParts(lift);
        keepOverlapsAgreeing(lift);
        list.lifted = 1;
        return;
    }
    if (liftRepeatString(lift)) {
        list.lifted = 1;
        return;
    }
    if (strcmp(insn.mnemonic, "fld") == 0) {
        Location *source = lift.src();
        lift.emit(OpAsm, lift.reg(X86RegFp0), source);
        list.lifted = 1;
    }
}

static void prepare(X86Processor &cpu, MicroOpList &list, InsnInfo &insn,
                    PoolAllocator *microOps, PoolAllocator *locations)
{
    cpu.microOpPool = microOps;
    cpu.locationPool = locations;
    list.lifted = 0;
    list.flagFree = 0;
    list.ops.clear();
    // The texts are read up to their ends alone: zeroing the whole record
    // for every first lift of an address cost more than its bytes' copy.
    insn.reset(list.address);
    insn.mode = (uint16_t)cpu.width();
}

void liftX86Text(X86Processor &cpu, MicroOpList &list, const char *text, PoolAllocator *microOps,
                 PoolAllocator *locations)
{
    InsnInfo insn;
    prepare(cpu, list, insn, microOps, locations);
    snprintf(insn.text, sizeof insn.text, "%s", text);
    if (microOps && locations)
        liftSemantics(cpu, list, insn);
}

// The lifts of instruction texts lifted before. Each procedure is lifted
// again whenever its convention is inferred, and a library repeats most of
// its instruction texts, while a lift parses the text anew each time. A lift
// is kept as the objects it took from the two pools, in the order taken, and
// replayed by taking as many objects from the pools in the same order and
// filling them alike, pointers mapped to the new objects: the pools end as a
// fresh lift leaves them, and temporaries get the numbers a fresh lift would
// give. The records of all lifts share a few arrays, so that keeping one
// allocates nothing of its own. Bounded: when full it starts afresh.
class X86LiftCache {
public:
    enum { MaxEntries = 1 << 18, MaxLocations = 1 << 22 };

    // Lifts the decoded instruction, whose first `count` bytes were offered.
    void lift(X86Processor &cpu, MicroOpList &list, InsnInfo &insn, int count, PoolAllocator *microOps,
              PoolAllocator *locations)
    {
        // A key's buffer has room for the zeros hashOf reads past its end.
        char key[sizeof insn.text + 16 + 8];
        int64_t target = 0;
        int keyLength = branchKeyOf(cpu, insn, key, target);
        bool branch = keyLength > 0;
        if (!branch)
            keyLength = keyOf(cpu, list, insn, key);
        uint64_t hash = hashOf(key, keyLength);
        const Entry *found = find(key, keyLength, hash);
        // A branch whose lift could not be shared is kept under its own text.
        char ownKey[sizeof insn.text + 16 + 8];
        int ownLength = 0;
        uint64_t ownHash = 0;
        if (branch && !found) {
            ownLength = keyOf(cpu, list, insn, ownKey);
            ownHash = hashOf(ownKey, ownLength);
            found = find(ownKey, ownLength, ownHash);
        }
        if (found) {
            noteSite(cpu, list, insn, count, (uint32_t)(found - entries.data()), target);
            replay(*found, list, microOps, locations, target);
            return;
        }
        // The first lift of a text goes straight into the pools, and what it
        // took is recorded from there: a lift that cannot be kept stays as it
        // is, as one without the cache would.
        Entry e = {};
        e.target = -1;
        if (!record(cpu, list, insn, microOps, locations, e))
            return;
        if (branch) {
            e.target = targetPosition(e, target);
            if (e.target < 0) {
                memcpy(key, ownKey, (size_t)ownLength);
                keyLength = ownLength;
                hash = ownHash;
            }
        }
        shareLocations(e);
        e.hash = hash;
        e.key = (uint32_t)keys.size();
        e.keyLength = (uint16_t)keyLength;
        keys.insert(keys.end(), key, key + keyLength);
        entries.push_back(e);
        place((uint32_t)entries.size());
        noteSite(cpu, list, insn, count, (uint32_t)entries.size() - 1, target);
    }

    // The lift of an instruction lifted before at the same address from the
    // same bytes, which give the same text: false when there is none. The
    // list gets what the decode and the lift would give it.
    bool liftSite(X86Processor &cpu, MicroOpList &list, const uint8_t *bytes, int count,
                  PoolAllocator *microOps, PoolAllocator *locations)
    {
        if (siteSlots.empty() || count <= 0 || count > SiteBytes)
            return false;
        uint64_t address = list.address.value();
        int width = cpu.width();
        uint32_t offer = offerOf(count, width);
        size_t mask = siteSlots.size() - 1;
        for (size_t i = siteHash(address, width) & mask; siteSlots[i]; i = (i + 1) & mask) {
            const Site &site = sites[siteSlots[i] - 1];
            if (site.address != address || (site.shape & OfferMask) != offer ||
                !sameBytes(site.bytes, bytes, count))
                continue;
            cpu.microOpPool = microOps;
            cpu.locationPool = locations;
            list.length = (int32_t)(site.shape >> OfferBits & LengthMask);
            replay(entries[site.shape >> EntryShift], list, microOps, locations,
                   (int64_t)(address + (uint64_t)(int64_t)site.targetOffset));
            return true;
        }
        return false;
    }

private:
    enum {
        SiteBytes = 16,
        InitialSites = 1 << 19,
        ReservedSites = 1 << 20,
        MaxSites = 1 << 21,
        LocalObjects = 32,
        InitialEntries = 1 << 17
    };

    // An address lifted before: the bytes offered there and the lift of
    // their text. A library notes hundreds of thousands, 32 bytes each: the
    // small fields share one word, and a shared branch's target is kept as
    // its distance from the address, which a branch's 32-bit displacement
    // bounds.
    struct Site {
        uint64_t address;
        uint8_t bytes[SiteBytes];
        int32_t targetOffset;   // a shared branch lift's target less the address, else 0
        // The bytes offered and the width over 32 (OfferBits), the
        // instruction's length, at most the bytes offered (LengthBits), and
        // the entry above them.
        uint32_t shape;
    };
    enum { OfferBits = 7, OfferMask = (1 << OfferBits) - 1, LengthBits = 5, LengthMask = (1 << LengthBits) - 1,
           EntryShift = OfferBits + LengthBits };
    static_assert(SiteBytes < 32 && MaxEntries <= 1u << (32 - EntryShift), "a site's shape holds its fields");

    static uint32_t offerOf(int count, int width) { return (uint32_t)count | (uint32_t)(width >> 5) << 5; }

    // Whether a site's bytes are those offered. The lift reads a whole
    // instruction's 16 bytes nearly everywhere: two words, no call.
    static bool sameBytes(const uint8_t *kept, const uint8_t *bytes, int count)
    {
        if (count != SiteBytes)
            return memcmp(kept, bytes, (size_t)count) == 0;
        uint64_t a[2], b[2];
        memcpy(a, kept, sizeof a);
        memcpy(b, bytes, sizeof b);
        return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    }

    // Neighbouring instructions fall in neighbouring slots: a procedure's
    // lift asks for its addresses in order, and a hash that scattered them
    // made every lookup a cache miss.
    static size_t siteHash(uint64_t address, int width)
    {
        return (size_t)(address ^ address >> 20 ^ (uint64_t)width << 8);
    }

    void noteSite(const X86Processor &cpu, const MicroOpList &list, const InsnInfo &insn, int count,
                  uint32_t entry, int64_t target)
    {
        int width = cpu.width();
        if (count <= 0 || count > SiteBytes || list.length < 0 || list.length > LengthMask || (width & 31) ||
            width >> 5 > 3)
            return;
        uint64_t address = list.address.value();
        int64_t offset = entries[entry].target >= 0 ? (int64_t)((uint64_t)target - address) : 0;
        if (offset != (int32_t)offset)
            return;
        if (sites.size() >= MaxSites) {
            sites.clear();
            siteSlots.clear();
        }
        // A library lifts hundreds of thousands of addresses: the table
        // starts at a size that few outgrow. The sites' array is reserved
        // for the largest libraries: its pages are only taken as written,
        // and each growth would copy the whole array.
        if (siteSlots.empty()) {
            sites.reserve(ReservedSites);
            siteSlots.assignFree(InitialSites * 2);
        }
        Site site;
        site.address = address;
        // The record's bytes past those offered are zeros.
        memcpy(site.bytes, insn.bytes, SiteBytes);
        site.targetOffset = (int32_t)offset;
        site.shape = offerOf(count, width) | (uint32_t)list.length << OfferBits | entry << EntryShift;
        sites.push_back(site);
        if (sites.size() * 2 > siteSlots.size()) {
            siteSlots.assignFree(siteSlots.size() * 2);
            for (uint32_t k = 1; k < sites.size(); k++)
                placeSite(k);
        }
        placeSite((uint32_t)sites.size());
    }

    void placeSite(uint32_t number)
    {
        const Site &site = sites[number - 1];
        size_t mask = siteSlots.size() - 1;
        size_t i = siteHash(site.address, (int)(site.shape >> 5 & 3) << 5) & mask;
        while (siteSlots[i])
            i = (i + 1) & mask;
        siteSlots[i] = number;
    }

    // A location's fields; its name is an offset into `names`, or -1.
    struct LocationRecord {
        int32_t kind;
        uint16_t reg;
        uint8_t size, flags;
        uint16_t auxSize;
        int32_t name;
        int64_t value;
        Address address;
    };
    // An operation with its operands as positions among the lift's
    // locations, -1 for none. The operation's own operands are null but
    // for the shared locations, which they name.
    struct OpRecord {
        MicroOp op;
        int16_t dest, src1, src2;
    };
    struct Entry {
        uint64_t hash;
        uint32_t key, firstLocation, firstOp, firstItem;
        uint16_t keyLength, locationCount, opCount, itemCount;
        int32_t firstTemp;   // the counter before the lift
        int32_t temps;       // temporaries numbered by the lift
        int16_t target;      // the location of a shared branch lift's target, or -1
        uint8_t lifted;
        uint8_t flagFree;    // no location of the lift is a flag register
        uint16_t sharedCount;   // locations with a shared one
        uint8_t branchFree;     // no operation of the lift is a jump or a call
        // Where a lift with shared locations has the positions of the
        // locations of its own in `ownPositions`.
        uint32_t firstOwn;
    };

    // The lift reads the text, the width and the register set; an operand
    // relative to the instruction pointer also reads the address and length.
    static int keyOf(const X86Processor &cpu, const MicroOpList &list, const InsnInfo &insn, char *key)
    {
        int n = 0;
        key[n++] = (char)cpu.is64;
        key[n++] = (char)(insn.mode >> 3);
        size_t textLength = strnlen(insn.text, sizeof insn.text - 1);
        memcpy(key + n, insn.text, textLength);
        n += (int)textLength;
        if (strstr(insn.text, "rip")) {
            uint64_t at = list.address.value();
            key[n++] = 0;
            memcpy(key + n, &at, sizeof at);
            n += (int)sizeof at;
            memcpy(key + n, &list.length, sizeof list.length);
            n += (int)sizeof list.length;
        }
        return n;
    }

    // A direct branch names its target in its text ("jne 0x8049abc", "call
    // 0x8051200"), which makes nearly every one a text of its own, lifted
    // afresh. Its lift reads the target into one constant, as the operand
    // parser reads any number, and nothing else of it: all branches of a
    // mnemonic share one record, kept under the mnemonic alone, and a replay
    // gives the constant the text's target. The key's length, 0 for any
    // other text.
    static int branchKeyOf(const X86Processor &cpu, const InsnInfo &insn, char *key, int64_t &target)
    {
        const char *text = insn.text;
        // Most texts are no jump's or call's, which their first letters
        // tell without a pass over the mnemonic.
        bool call = text[0] == 'c' && text[1] == 'a' && text[2] == 'l' && text[3] == 'l' && text[4] == ' ';
        if (text[0] != 'j' && !call)
            return 0;
        const char *p = text;
        while (*p >= 'a' && *p <= 'z')
            p++;
        size_t mnemonic = (size_t)(p - text);
        if (mnemonic == 0 || mnemonic > 16 || p[0] != ' ' || p[1] != '0' || p[2] != 'x')
            return 0;
        uint64_t value = 0;
        int digits = 0;
        for (p += 3; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++, digits++)
            value = value * 16 + (uint64_t)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
        if (*p || digits == 0 || digits > 16)
            return 0;
        // A 32-bit processor reads an immediate as signed 32 bits.
        target = cpu.is64 ? (int64_t)value : (int64_t)(int32_t)(uint32_t)value;
        int n = 0;
        key[n++] = (char)cpu.is64;
        key[n++] = (char)(insn.mode >> 3);
        memcpy(key + n, text, mnemonic);
        n += (int)mnemonic;
        // No text holds this byte: the key is no text's.
        key[n++] = '\x01';
        return n;
    }

    // The position among the entry's locations of the one constant that
    // holds the target, or -1 where there is none or more than one: then
    // the lift is not shared.
    int16_t targetPosition(const Entry &e, int64_t target) const
    {
        int found = -1;
        for (int i = 0; i < e.locationCount; i++) {
            const LocationRecord &r = locationRecords[e.firstLocation + (size_t)i];
            if (r.kind != LocConstant || r.value != target)
                continue;
            if (found >= 0)
                return -1;
            found = i;
        }
        return (int16_t)found;
    }

    // The key's buffer is zeroed here for the 8 bytes past its end, so that
    // the last word is read whole, without a copy of a length known only now.
    static uint64_t hashOf(char *key, int length)
    {
        memset(key + length, 0, 8);
        uint64_t h = 0x9e3779b97f4a7c15ULL ^ (uint64_t)length;
        int i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            memcpy(&word, key + i, sizeof word);
            h = (h ^ word) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        uint64_t last;
        memcpy(&last, key + i, sizeof last);
        h = (h ^ last) * 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }

    const Entry *find(const char *key, int length, uint64_t hash) const
    {
        if (slots.empty())
            return nullptr;
        size_t mask = slots.size() - 1;
        for (size_t i = (size_t)hash & mask; slots[i]; i = (i + 1) & mask) {
            const Entry &e = entries[slots[i] - 1];
            if (e.hash == hash && e.keyLength == length && memcmp(&keys[e.key], key, (size_t)length) == 0)
                return &e;
        }
        return nullptr;
    }

    void place(uint32_t number)
    {
        if (entries.size() * 2 > slots.size()) {
            slots.assign(slots.empty() ? 1 << 12 : slots.size() * 2, 0);
            for (uint32_t k = 1; k < number; k++)
                place(k);
        }
        size_t mask = slots.size() - 1;
        size_t i = (size_t)entries[number - 1].hash & mask;
        while (slots[i])
            i = (i + 1) & mask;
        slots[i] = number;
    }

    // A library records tens of thousands of lifts: the arrays start at a
    // size that spares most files the copying of growth. Unwritten, the
    // room reserved takes no memory.
    void reserveRecords()
    {
        entries.reserve(InitialEntries);
        keys.reserve((size_t)InitialEntries * 32);
        locationRecords.reserve((size_t)InitialEntries * 5);
        opRecords.reserve((size_t)InitialEntries * 2);
        items.reserve((size_t)InitialEntries * 2);
    }

    void clear()
    {
        sites.clear();
        siteSlots.clear();
        entries.clear();
        slots.clear();
        keys.clear();
        locationRecords.clear();
        ownPositions.clear();
        opRecords.clear();
        items.clear();
        names.clear();
    }

    // Lifts into the pools and records the objects the lift took from them,
    // which follow those there before. False when the lift cannot be
    // replayed for another procedure: it reached outside its own objects,
    // numbered a temporary that is not its own or took more objects than a
    // record holds.
    bool record(X86Processor &cpu, MicroOpList &list, InsnInfo &insn, PoolAllocator *microOps,
                PoolAllocator *locations, Entry &e)
    {
        PoolCursor locationsFrom = locations->endCursor(), opsFrom = microOps->endCursor();
        int locationsBefore = locations->objectCount(), opsBefore = microOps->objectCount();
        e.firstTemp = nextTempNumber;
        liftSemantics(cpu, list, insn);
        e.temps = nextTempNumber - e.firstTemp;
        e.lifted = list.lifted;
        // Objects larger than the pools' come from the heap: not recorded.
        if (sizeof(Location) > locations->objectSize() || sizeof(MicroOp) > microOps->objectSize())
            return false;

        int locationCount = locations->objectCount() - locationsBefore;
        int opCount = microOps->objectCount() - opsBefore;
        if (locationCount > 30000 || opCount > 30000 || list.count() > 30000)
            return false;
        if (entries.size() >= MaxEntries || locationRecords.size() + (size_t)locationCount > MaxLocations)
            clear();
        if (!entries.capacity())
            reserveRecords();
        taken.clear();
        void *p = locations->nextObject(locationsFrom);
        for (int i = 0; i < locationCount && p; i++, p = locations->nextObject(locationsFrom))
            taken.push_back(static_cast<const Location *>(p));
        takenOps.clear();
        p = microOps->nextObject(opsFrom);
        for (int i = 0; i < opCount && p; i++, p = microOps->nextObject(opsFrom))
            takenOps.push_back(static_cast<const MicroOp *>(p));
        if (taken.size() != (size_t)locationCount || takenOps.size() != (size_t)opCount)
            return false;

        bool replayable = true;
        auto position = [&](const Location *where) -> int16_t {
            if (!where)
                return -1;
            auto at = std::find(taken.begin(), taken.end(), where);
            replayable = replayable && at != taken.end();
            return (int16_t)(at - taken.begin());
        };
        for (const MicroOp *op : takenOps) {
            OpRecord r{*op, position(op->dest), position(op->src1), position(op->src2)};
            r.op.dest = r.op.src1 = r.op.src2 = nullptr;
            pendingOps.push_back(r);
        }
        for (int i = 0; i < list.count(); i++) {
            auto at = std::find(takenOps.begin(), takenOps.end(), list.at(i));
            replayable = replayable && at != takenOps.end();
            pendingItems.push_back((uint16_t)(at - takenOps.begin()));
        }
        for (const Location *where : taken) {
            bool own = where->value > (int64_t)e.firstTemp && where->value <= (int64_t)e.firstTemp + e.temps;
            replayable = replayable && (where->kind != LocTemporary || own);
        }
        if (!replayable) {
            pendingOps.clear();
            pendingItems.clear();
            return false;
        }
        e.firstLocation = (uint32_t)locationRecords.size();
        e.locationCount = (uint16_t)locationCount;
        e.flagFree = 1;
        for (const Location *where : taken) {
            RegisterDesc *desc = where->kind == LocRegister && !(where->flags & LocInMemory)
                                     ? cpu.registerAt(where->reg)
                                     : nullptr;
            if (desc && (desc->flags & RegFlags))
                e.flagFree = 0;
        }
        list.flagFree = e.flagFree;
        e.branchFree = 1;
        for (int i = 0; i < list.count(); i++) {
            int code = list.at(i)->op;
            if (code == OpIfGoto || code == OpGoto || code == OpCall)
                e.branchFree = 0;
        }
        list.branchFree = e.branchFree;
        for (const Location *where : taken) {
            LocationRecord r = {where->kind, where->reg, where->size, where->flags, where->auxSize, -1,
                                where->value, where->address};
            if (where->name.hasText()) {
                r.name = (int32_t)names.size();
                const char *text = where->name.c_str();
                names.insert(names.end(), text, text + strlen(text) + 1);
            }
            locationRecords.push_back(r);
        }
        e.firstOp = (uint32_t)opRecords.size();
        e.opCount = (uint16_t)opCount;
        opRecords.insert(opRecords.end(), pendingOps.begin(), pendingOps.end());
        e.firstItem = (uint32_t)items.size();
        e.itemCount = (uint16_t)pendingItems.size();
        items.insert(items.end(), pendingItems.begin(), pendingItems.end());
        pendingOps.clear();
        pendingItems.clear();
        return true;
    }

    // A procedure's lift is replayed at every inference of its convention,
    // and most of a lift's locations are only read until the statements
    // copy them: the registers, constants and memory operands that no pass
    // over the procedure's instructions changes in place. The replays for
    // a procedure hand out one location of such fields, made when a lift
    // first names them, instead of a copy of their own. A temporary is
    // numbered anew, a shared branch's target set and a named location may
    // be resolved to an address: each replay makes its own. The operand of
    // a push, pop, jump or call becomes its statement's leaf itself, which
    // the later passes change: its own too. The shared locations outlive
    // the records, which a clear drops while instructions may point to them.
    void shareLocations(Entry &e)
    {
        e.sharedCount = 0;
        e.firstOwn = (uint32_t)ownPositions.size();
        const LocationRecord *records = e.locationCount ? &locationRecords[e.firstLocation] : nullptr;
        unshared.assign(e.locationCount, 0);
        shares.assign(e.locationCount, nullptr);
        for (int i = 0; i < e.opCount; i++) {
            const OpRecord &r = opRecords[e.firstOp + (size_t)i];
            int code = r.op.op;
            if (code != OpPush && code != OpPop && code != OpGoto && code != OpCall)
                continue;
            for (int16_t at : {r.dest, r.src1, r.src2})
                if (at >= 0 && at < e.locationCount)
                    unshared[(size_t)at] = 1;
        }
        if (e.target >= 0)
            unshared[(size_t)e.target] = 1;
        for (int i = 0; i < e.locationCount; i++) {
            const LocationRecord &r = records[i];
            bool plain = r.kind == LocRegister || r.kind == LocConstant || r.kind == LocRegOffset ||
                         r.kind == LocAddress;
            const Location *shared = plain && r.name < 0 && !unshared[(size_t)i] ? sharedLocation(r) : nullptr;
            shares[(size_t)i] = shared;
            if (shared)
                e.sharedCount++;
            else
                ownPositions.push_back((uint16_t)i);
        }
        if (!e.sharedCount) {
            ownPositions.resize(e.firstOwn);
            return;
        }
        for (int i = 0; i < e.opCount; i++) {
            OpRecord &r = opRecords[e.firstOp + (size_t)i];
            r.op.dest = const_cast<Location *>(r.dest >= 0 ? shares[(size_t)r.dest] : nullptr);
            r.op.src1 = const_cast<Location *>(r.src1 >= 0 ? shares[(size_t)r.src1] : nullptr);
            r.op.src2 = const_cast<Location *>(r.src2 >= 0 ? shares[(size_t)r.src2] : nullptr);
        }
    }

    // The shared location of the record's fields. Lifts name the same
    // registers, constants and frame slots over and over: one location
    // serves all records of equal fields.
    const Location *sharedLocation(const LocationRecord &r)
    {
        if (sharedSlots.empty())
            sharedSlots.assign(1 << 12, nullptr);
        uint64_t hash = fieldsHash(r.kind, r.reg, r.size, r.flags, r.auxSize, r.value, r.address);
        size_t mask = sharedSlots.size() - 1;
        size_t i = (size_t)hash & mask;
        for (; sharedSlots[i]; i = (i + 1) & mask) {
            const Location *l = sharedSlots[i];
            if (l->kind == r.kind && l->reg == r.reg && l->size == r.size && l->flags == r.flags &&
                l->auxSize == r.auxSize && l->value == r.value && l->address.equals(r.address))
                return l;
        }
        Location *made = &sharedLocations.emplace_back();
        made->kind = r.kind;
        made->reg = r.reg;
        made->size = r.size;
        made->flags = r.flags;
        made->auxSize = r.auxSize;
        made->value = r.value;
        made->address = r.address;
        sharedSlots[i] = made;
        if (sharedLocations.size() * 2 > sharedSlots.size()) {
            sharedSlots.assign(sharedSlots.size() * 2, nullptr);
            for (const Location &l : sharedLocations)
                placeShared(&l);
        }
        return made;
    }

    static uint64_t fieldsHash(int kind, int reg, int size, int flags, int auxSize, int64_t value,
                               const Address &address)
    {
        uint64_t h = (uint64_t)kind | (uint64_t)reg << 8 | (uint64_t)size << 24 | (uint64_t)flags << 32 |
                     (uint64_t)auxSize << 40;
        h = (h ^ (uint64_t)value) * 0xff51afd7ed558ccdULL;
        h = (h ^ address.value() ^ (h >> 32)) * 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }

    void placeShared(const Location *l)
    {
        size_t mask = sharedSlots.size() - 1;
        size_t i = (size_t)fieldsHash(l->kind, l->reg, l->size, l->flags, l->auxSize, l->value, l->address) & mask;
        while (sharedSlots[i])
            i = (i + 1) & mask;
        sharedSlots[i] = l;
    }

    // Makes `count` objects in the pool, each filled by `fill`, into `out`.
    // They come in one run where the pool's last block has room for them
    // all, as it mostly has: the places one by one would take.
    template <class T, class Fill>
    __attribute__((always_inline)) static void makeInPool(PoolAllocator *pool, int count, T **out, Fill &fill)
    {
        size_t step = pool->objectSize();
        char *run = pool->allocRun(sizeof(T), count);
        if (run) {
            for (int i = 0; i < count; i++, run += step)
                out[i] = fill(new (run) T);
        } else {
            for (int i = 0; i < count; i++)
                out[i] = fill(new (*pool) T);
        }
    }

    void replay(const Entry &e, MicroOpList &list, PoolAllocator *microOps, PoolAllocator *locations,
                int64_t target)
    {
        // Most lifts take a handful of objects: their pointers stay on the
        // stack, and only a larger lift pays for the arrays.
        Location *localMade[LocalObjects];
        MicroOp *localOps[LocalObjects];
        bool small = e.locationCount <= LocalObjects && e.opCount <= LocalObjects;
        if (!small) {
            made.resize(e.locationCount);
            ops.resize(e.opCount);
        }
        Location **madeAt = small ? localMade : made.data();
        MicroOp **opAt = small ? localOps : ops.data();
        int64_t renumber = (int64_t)nextTempNumber - e.firstTemp;
        const LocationRecord *from = e.locationCount ? &locationRecords[e.firstLocation] : nullptr;
        auto fillLocation = [&](Location *where) {
            where->kind = from->kind;
            where->reg = from->reg;
            where->size = from->size;
            where->flags = from->flags;
            where->auxSize = from->auxSize;
            where->value = from->kind == LocTemporary ? from->value + renumber : from->value;
            where->address = from->address;
            if (from->name >= 0)
                where->name = &names[(size_t)from->name];
            from++;
            return where;
        };
        if (sharing && e.sharedCount) {
            // The shared ones take no place in the pool and are named by
            // the operations' records; the others come in one run where
            // the last block has room for them.
            int own = e.locationCount - e.sharedCount;
            const uint16_t *positions = own ? &ownPositions[e.firstOwn] : nullptr;
            const LocationRecord *first = from;
            size_t step = locations->objectSize();
            char *run = locations->allocRun(sizeof(Location), own);
            for (int k = 0; k < own; k++) {
                int i = positions[k];
                from = first + i;
                Location *where = run ? new (run) Location : new (*locations) Location;
                if (run)
                    run += step;
                madeAt[i] = fillLocation(where);
            }
        } else {
            makeInPool<Location>(locations, e.locationCount, madeAt, fillLocation);
        }
        if (e.target >= 0)
            madeAt[e.target]->value = target;
        nextTempNumber += e.temps;
        const OpRecord *op = e.opCount ? &opRecords[e.firstOp] : nullptr;
        auto fillOp = [&](MicroOp *to) {
            *to = op->op;
            to->dest = op->dest >= 0 ? madeAt[op->dest] : nullptr;
            to->src1 = op->src1 >= 0 ? madeAt[op->src1] : nullptr;
            to->src2 = op->src2 >= 0 ? madeAt[op->src2] : nullptr;
            op++;
            return to;
        };
        if (sharing && e.sharedCount) {
            // The record names the shared operands, and only the others
            // are this replay's.
            auto fillSharing = [&](MicroOp *to) {
                *to = op->op;
                if (!to->dest && op->dest >= 0)
                    to->dest = madeAt[op->dest];
                if (!to->src1 && op->src1 >= 0)
                    to->src1 = madeAt[op->src1];
                if (!to->src2 && op->src2 >= 0)
                    to->src2 = madeAt[op->src2];
                op++;
                return to;
            };
            makeInPool<MicroOp>(microOps, e.opCount, opAt, fillSharing);
        } else {
            makeInPool<MicroOp>(microOps, e.opCount, opAt, fillOp);
        }
        list.ops.clear();
        for (int i = 0; i < e.itemCount; i++)
            list.append(opAt[items[e.firstItem + (size_t)i]]);
        list.lifted = e.lifted;
        list.flagFree = e.flagFree;
        list.branchFree = e.branchFree;
    }

    // The records are only ever appended, each written whole: their arrays
    // skip the zero fill of the global operator new, which for arrays of
    // megabytes costs as much as the copy of their growth.
    UnclearedVector<Entry> entries;
    // The tables are cleared by their assign alone.
    UnclearedVector<uint32_t> slots;   // entry number + 1, 0 when free
    UnclearedVector<char> keys;
    UnclearedVector<LocationRecord> locationRecords;
    UnclearedVector<OpRecord> opRecords;
    UnclearedVector<uint16_t> items;
    UnclearedVector<Site> sites;
    // The sites' table: site number + 1, 0 when free. A table of
    // megabytes is mapped as fresh zero pages rather than filled, and goes
    // back whole when outgrown.
    class SiteSlots {
    public:
        SiteSlots() = default;
        SiteSlots(const SiteSlots &) = delete;
        SiteSlots &operator=(const SiteSlots &) = delete;
        ~SiteSlots() { clear(); }
        bool empty() const { return !m_count; }
        size_t size() const { return m_count; }
        uint32_t &operator[](size_t i) { return m_slots[i]; }
        uint32_t operator[](size_t i) const { return m_slots[i]; }
        void clear()
        {
            if (m_slots)
                release(m_slots, m_count * sizeof(uint32_t));
            m_slots = nullptr;
            m_count = 0;
        }
        // `count` free slots, the old ones dropped.
        void assignFree(size_t count)
        {
            clear();
            m_slots = static_cast<uint32_t *>(zeroed(count * sizeof(uint32_t)));
            m_count = count;
        }

    private:
#if defined(__linux__) && !KIV_ASAN
        static void *zeroed(size_t bytes)
        {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            // As the heap's blocks are: 2 MB pages, fewer faults.
            madvise(p, bytes, MADV_HUGEPAGE);
            return p;
        }
        static void release(void *p, size_t bytes) { munmap(p, bytes); }
#else
        static void *zeroed(size_t bytes)
        {
            void *p = calloc(1, bytes);
            if (!p)
                throw std::bad_alloc();
            return p;
        }
        static void release(void *p, size_t) { free(p); }
#endif
        uint32_t *m_slots = nullptr;
        size_t m_count = 0;
    };
    SiteSlots siteSlots;
    UnclearedVector<char> names;
    // Working storage, kept between lifts.
    std::vector<const Location *> taken;
    std::vector<const MicroOp *> takenOps;
    std::vector<OpRecord> pendingOps;
    std::vector<uint16_t> pendingItems;
    std::vector<uint8_t> unshared;
    // The locations replays share, at fixed places, and a table of them
    // by their fields.
    std::deque<Location> sharedLocations;
    std::vector<const Location *> sharedSlots;
    UnclearedVector<uint16_t> ownPositions;
    std::vector<const Location *> shares;

public:
    // Whether replays hand out shared locations: only for the lift of a
    // procedure, whose passes leave those locations as they are.
    bool sharing = false;
private:
    // The objects of a large replay, kept for their storage.
    std::vector<Location *> made;
    std::vector<MicroOp *> ops;

};

int X86Processor::liftInsn(MicroOpList &list, const uint8_t *bytes, int count,
                           PoolAllocator *microOps, PoolAllocator *locations)
{
    static thread_local X86LiftCache cache;
    InsnInfo insn;
    int n = count < 0 ? 0 : count < (int)sizeof insn.bytes ? count : (int)sizeof insn.bytes;
    // Set only while a procedure's instructions are lifted.
    cache.sharing = liftedFile != nullptr;
    if (microOps && locations && cache.liftSite(*this, list, bytes, n, microOps, locations))
        return 1;
    prepare(*this, list, insn, microOps, locations);
    list.length = 1;
    if (n > 0)
        memcpy(insn.bytes, bytes, (size_t)n);
    list.length = disassembleX86(insn.bytes, insn.text, sizeof insn.text, insn.mode,
                                 insn.address.value(), n);
    if (microOps && locations)
        cache.lift(*this, list, insn, n, microOps, locations);
    return 1;
}
