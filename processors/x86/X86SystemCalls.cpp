// The Linux system calls of x86 code: how many argument registers each
// call number reads. A system call instruction reads every argument
// register as far as the processor is concerned; the kernel reads only the
// call's own, and counting the others would give every wrapper six
// parameters.

#include "processors/x86/X86Disassembler.h"
#include "processors/x86/X86Operand.h"
#include "processors/x86/X86Processor.h"

#include <cstdint>
#include <iterator>

// Argument counts by call number, -1 where the number is unused or the
// count is not known (all six are then taken as read). 64-bit code passes
// the arguments in rdi, rsi, rdx, r10, r8, r9 and 32-bit code (int $0x80)
// in ebx, ecx, edx, esi, edi, ebp. Where the C library's declaration of a
// call differs from what the kernel takes (the signal-set size of the
// rt_ calls, a 64-bit offset in two 32-bit registers), the kernel's count
// is given.
static const int8_t linuxArguments64[451] = {
    3, 3, 3, 1, 2, 2, 2, 3, 3, 6, 3, 2, 1, 4, 4, 0, 3, 4, 4, 3,
    3, 2, 1, 5, 0, 5, 3, 3, 3, 3, 3, 3, 1, 2, 0, 2, 2, 1, 3, 0,
    4, 3, 3, 3, 6, 6, 3, 3, 2, 3, 2, 3, 3, 4, 5, 5, 5, 0, 0, 3,
    1, 4, 2, 1, 3, 3, 4, 1, 2, 4, 5, 3, 3, 2, 1, 1, 2, 2, 3, 2,
    1, 1, 2, 2, 1, 2, 2, 1, 2, 3, 2, 2, 3, 3, 3, 1, 2, 2, 2, 1,
    1, 4, 0, 3, 0, 1, 1, 0, 0, 2, 0, 1, 0, 2, 2, 2, 2, 3, 3, 3,
    3, 1, 1, 1, 1, 2, 2, 2, 4, 3, 2, 2, 2, 3, 1, 1, 2, 2, 2, 3,
    2, 3, 2, 2, 3, 1, 1, 1, 2, 2, 2, 1, 0, 0, 3, 2, 1, 5, 2, 1,
    2, 1, 0, 1, 2, 5, 2, 2, 1, 1, 2, 2, 1, 3, 2, 3, 2, 1, 5, 4,
    3, -1, -1, -1, -1, -1, 0, 3, 5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2,
    2, 1, 6, 3, 3, 1, 2, 1, 5, 3, 3, 1, 3, 1, -1, -1, 5, 3, 1, 0,
    4, 4, 3, 4, 2, 1, 1, 2, 2, 2, 4, 1, 4, 4, 3, 2, -1, 6, 3, 5,
    4, 1, 5, 5, 2, 3, 4, 5, 5, 4, 5, 3, 2, 0, 3, 2, 4, 4, 3, 4,
    5, 3, 4, 3, 4, 5, 3, 4, 4, 4, 6, 5, 1, 2, 3, 6, 4, 4, 4, 6,
    4, 6, 3, 2, 2, 4, 4, 2, 4, 4, 2, 1, 3, 2, 1, 5, 5, 4, 5, 5,
    2, 5, 4, 5, 3, 2, 1, 4, 2, 2, 6, 6, 5, 3, 3, 4, 5, 3, 3, 2,
    5, 3, 5, 1, 3, 3, 6, 6, 6, 4, 2, 1, 5, 6, 4, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, 4, 2, 6, 4, 3, 5, 2, 5, 3, 3, 2, 2, 3, 4, 3, 4,
    5, 6, 5, 4, 3, 4, 2, 1, 2, 5, 4,
};

static const int8_t linuxArguments32[451] = {
    0, 1, 0, 3, 3, 3, 1, 3, 2, 2, 1, 3, 1, 1, 3, 2, 3, -1, 2, 3,
    0, 5, 1, 1, 0, 1, 4, 1, 2, 0, 2, 2, 2, 2, 1, 1, 0, 2, 2, 2,
    1, 1, 1, 1, -1, 1, 1, 0, 2, 0, 0, 1, 2, -1, 3, 3, -1, 2, 2, 1,
    1, 1, 2, 2, 0, 1, 0, 3, 0, 1, 2, 2, 3, 1, 2, 2, 2, 2, 2, 2,
    2, 2, 1, 2, 2, 3, 1, 2, 1, 3, 1, 2, 2, 2, 2, 3, 2, 3, -1, 2,
    2, 3, 2, 3, 3, 2, 2, 2, 2, 1, 1, 0, 0, 1, 4, 1, 1, 6, 1, 0,
    5, 2, 1, 3, 1, 3, 3, 2, 3, 2, 1, 4, 1, 1, 2, 3, 1, -1, 1, 1,
    5, 3, 5, 2, 3, 3, 3, 1, 1, 1, 2, 2, 1, 0, 2, 2, 3, 1, 0, 1,
    1, 2, 2, 5, 3, 3, 2, 5, 3, 3, 3, 3, 5, 0, 4, 4, 2, 4, 3, 2,
    5, 5, 3, 2, 2, 2, 2, 4, -1, -1, 0, 2, 6, 3, 3, 2, 2, 2, 3, 0,
    0, 0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 2, 3, 3,
    3, 3, -1, -1, 0, 4, 5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2, 4,
    6, 3, 3, 1, 1, 2, 1, 5, 3, 3, 5, -1, 1, 4, 1, 4, 4, 5, 1, 3,
    4, 2, 1, 1, 2, 2, 2, 4, 3, 3, 3, 2, 6, -1, 6, 5, 3, 4, 1, 5,
    5, 2, 3, 4, 5, -1, 5, 4, 5, 3, 2, 0, 3, 2, 4, 4, 3, 4, 5, 3,
    4, 3, 4, 5, 3, 4, 4, 4, 6, 5, 1, 2, 3, 6, 6, 4, 4, 6, 2, 6,
    4, 3, 2, 2, 6, 4, 2, 4, 2, 1, 3, 2, 1, 5, 5, 4, 5, 5, 2, 5,
    4, 5, 3, 2, 1, 4, 2, 6, 6, 5, 3, 3, 4, 5, 3, 3, 2, 3, 5, 3,
    4, 3, 3, 2, 4, 5, 5, 3, 3, 6, 3, 6, 3, 2, 1, 3, 3, 6, 6, 6,
    4, 2, 1, 5, 2, 6, 4, -1, -1, -1, -1, -1, -1, 3, 4, 3, 3, 3, 1, 2,
    4, 5, 3, 2, 2, 2, 2, 4, 2, 4, 2, 4, 4, 6, 5, -1, 6, 5, 5, 5,
    4, 4, 6, 2, 4, 2, 6, 4, 3, 5, 2, 5, 3, 3, 2, 2, 3, 4, 3, 4,
    5, 6, 5, 4, 3, 4, 2, 1, 2, 5, 4,
};

// The calls whose later arguments count only for some of their operations
// (a futex wake takes no timeout, open no mode without O_CREAT): how many
// every call reads. A caller's register that reaches such an argument
// unwritten is no parameter of the procedure making the call.
struct FewestArguments {
    int16_t number;
    int8_t count;
};
static const FewestArguments fewest64[] = {
    {2, 2},  {16, 2}, {25, 4}, {66, 3}, {72, 2}, {157, 2}, {202, 3}, {240, 2}, {250, 2}, {257, 3},
};
static const FewestArguments fewest32[] = {
    {5, 2},   {54, 2},  {55, 2},  {163, 4}, {172, 2}, {221, 2},
    {240, 3}, {277, 2}, {288, 2}, {295, 3}, {394, 3}, {422, 3},
};

static int fewestArgumentCount(int64_t number, int count, bool wide)
{
    const FewestArguments *first = wide ? fewest64 : fewest32;
    const FewestArguments *end = wide ? std::end(fewest64) : std::end(fewest32);
    for (const FewestArguments *f = first; f != end; f++)
        if (f->number == number)
            return f->count;
    return count;
}

static int linuxArgumentCount(int64_t number, bool wide)
{
    const int8_t *table = wide ? linuxArguments64 : linuxArguments32;
    int64_t size = wide ? (int64_t)sizeof linuxArguments64 : (int64_t)sizeof linuxArguments32;
    return number >= 0 && number < size ? table[number] : -1;
}

bool X86Processor::systemCallRegisters(const uint8_t *code, int length, int at,
                                       SystemCallRegisters &out)
{
    static const char *const arguments64[] = {"rdi", "rsi", "rdx", "r10", "r8", "r9"};
    static const char *const arguments32[] = {"ebx", "ecx", "edx", "esi", "edi", "ebp"};
    bool wide = width() == 64;
    if (at < 0 || at >= length || !isX86SystemCall(code + at, length - at, width()))
        return false;
    int64_t number = x86SystemCallNumber(code, length, at, width());
    int count = linuxArgumentCount(number, wide);
    out = SystemCallRegisters();
    // A number the block does not set (kept in another register across a
    // loop, or passed in) tells nothing of what every operation reads: all
    // six registers stay live into the call, but none makes a parameter.
    out.alwaysReadCount = count < 0 ? 0 : fewestArgumentCount(number, count, wide);
    out.number = lookupX86Register(*this, wide ? "rax" : "eax");
    for (int i = 0; i < 6; i++) {
        int reg = lookupX86Register(*this, wide ? arguments64[i] : arguments32[i]);
        if (reg < 0)
            continue;
        if (count < 0 || i < count)
            out.read[out.readCount++] = reg;
        else
            out.unread[out.unreadCount++] = reg;
    }
    return true;
}

bool X86Processor::isSystemCall(const uint8_t *bytes, int count)
{
    return isX86SystemCall(bytes, count, width());
}
