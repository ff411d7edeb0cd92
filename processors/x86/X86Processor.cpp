#include "processors/x86/X86Processor.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Host.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/CallingConvention.h"
#include "processors/x86/X86CallingConvention.h"
#include "processors/x86/X86Compiler.h"
#include "processors/x86/X86Disassembler.h"
#include "processors/x86/X86Operand.h"

// Register tables. The construction tables (one row per register, in
// register-number order) build each instance's register list; a register
// lies in the one named beside it, at a bit offset counted from that
// register's most significant bit. The descriptor tables give the same
// registers with their flags and containment lists for buildRegisters and for
// the lifter's name lookup.

static RegisterTableRow x86ConstructionTable[] = {
    {"eax", 2, 32, nullptr, 0, nullptr},
    {"ebx", 2, 32, nullptr, 0, nullptr},
    {"ecx", 2, 32, nullptr, 0, nullptr},
    {"edx", 2, 32, nullptr, 0, nullptr},
    {"edi", 2, 32, nullptr, 0, nullptr},
    {"esi", 2, 32, nullptr, 0, nullptr},
    {"ebp", 2, 32, nullptr, 0, nullptr},
    {"esp", 2, 32, nullptr, 0, nullptr},
    {"eip", 2, 32, nullptr, 0, nullptr},
    {"eflags", 2, 32, nullptr, 0, nullptr},
    {"ax", 2, 16, "eax", 16, nullptr},
    {"bx", 2, 16, "ebx", 16, nullptr},
    {"cx", 2, 16, "ecx", 16, nullptr},
    {"dx", 2, 16, "edx", 16, nullptr},
    {"di", 2, 16, "edi", 16, nullptr},
    {"si", 2, 16, "esi", 16, nullptr},
    {"bp", 2, 16, "ebp", 16, nullptr},
    {"sp", 2, 16, "esp", 16, nullptr},
    {"ah", 2, 8, "eax", 16, nullptr},
    {"al", 2, 8, "eax", 24, nullptr},
    {"bh", 2, 8, "ebx", 16, nullptr},
    {"bl", 2, 8, "ebx", 24, nullptr},
    {"ch", 2, 8, "ecx", 16, nullptr},
    {"cl", 2, 8, "ecx", 24, nullptr},
    {"dh", 2, 8, "edx", 16, nullptr},
    {"dl", 2, 8, "edx", 24, nullptr},
    {"ip", 2, 16, "eip", 16, nullptr},
    {"flags", 2, 16, "eflags", 16, nullptr},
    {"fp0", 3, 64, nullptr, 0, nullptr},
    {"fp1", 3, 64, nullptr, 0, nullptr},
    {"fp2", 3, 64, nullptr, 0, nullptr},
    {"fp3", 3, 64, nullptr, 0, nullptr},
    {"fp4", 3, 64, nullptr, 0, nullptr},
    {"fp5", 3, 64, nullptr, 0, nullptr},
    {"fp6", 3, 64, nullptr, 0, nullptr},
    {"fp7", 3, 64, nullptr, 0, nullptr},
    {"fpflags", 2, 32, nullptr, 0, nullptr},
    {"xmm0", 3, 128, nullptr, 0, nullptr},
    {"xmm1", 3, 128, nullptr, 0, nullptr},
    {"xmm2", 3, 128, nullptr, 0, nullptr},
    {"xmm3", 3, 128, nullptr, 0, nullptr},
    {"xmm4", 3, 128, nullptr, 0, nullptr},
    {"xmm5", 3, 128, nullptr, 0, nullptr},
    {"xmm6", 3, 128, nullptr, 0, nullptr},
    {"xmm7", 3, 128, nullptr, 0, nullptr},
    {"xmm8", 3, 128, nullptr, 0, nullptr},
    {"xmm9", 3, 128, nullptr, 0, nullptr},
    {"xmm10", 3, 128, nullptr, 0, nullptr},
    {"xmm11", 3, 128, nullptr, 0, nullptr},
    {"xmm12", 3, 128, nullptr, 0, nullptr},
    {"xmm13", 3, 128, nullptr, 0, nullptr},
    {"xmm14", 3, 128, nullptr, 0, nullptr},
    {"xmm15", 3, 128, nullptr, 0, nullptr},
    {"cf", 2, 8, nullptr, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, nullptr},
};

static RegisterTableRow x64ConstructionTable[] = {
    {"eax", 2, 32, "rax", 32, nullptr},
    {"ebx", 2, 32, "rbx", 32, nullptr},
    {"ecx", 2, 32, "rcx", 32, nullptr},
    {"edx", 2, 32, "rdx", 32, nullptr},
    {"edi", 2, 32, "rdi", 32, nullptr},
    {"esi", 2, 32, "rsi", 32, nullptr},
    {"ebp", 2, 32, "rbp", 32, nullptr},
    {"esp", 2, 32, "rsp", 32, nullptr},
    {"eip", 2, 32, "rip", 32, nullptr},
    {"eflags", 2, 32, nullptr, 0, nullptr},
    {"ax", 2, 16, "eax", 16, nullptr},
    {"bx", 2, 16, "ebx", 16, nullptr},
    {"cx", 2, 16, "ecx", 16, nullptr},
    {"dx", 2, 16, "edx", 16, nullptr},
    {"di", 2, 16, "edi", 16, nullptr},
    {"si", 2, 16, "esi", 16, nullptr},
    {"bp", 2, 16, "ebp", 16, nullptr},
    {"sp", 2, 16, "esp", 16, nullptr},
    {"ah", 2, 8, "eax", 16, nullptr},
    {"al", 2, 8, "eax", 24, nullptr},
    {"bh", 2, 8, "ebx", 16, nullptr},
    {"bl", 2, 8, "ebx", 24, nullptr},
    {"ch", 2, 8, "ecx", 16, nullptr},
    {"cl", 2, 8, "ecx", 24, nullptr},
    {"dh", 2, 8, "edx", 16, nullptr},
    {"dl", 2, 8, "edx", 24, nullptr},
    {"ip", 2, 16, "eip", 16, nullptr},
    {"flags", 2, 16, "eflags", 16, nullptr},
    {"fp0", 3, 64, nullptr, 0, nullptr},
    {"fp1", 3, 64, nullptr, 0, nullptr},
    {"fp2", 3, 64, nullptr, 0, nullptr},
    {"fp3", 3, 64, nullptr, 0, nullptr},
    {"fp4", 3, 64, nullptr, 0, nullptr},
    {"fp5", 3, 64, nullptr, 0, nullptr},
    {"fp6", 3, 64, nullptr, 0, nullptr},
    {"fp7", 3, 64, nullptr, 0, nullptr},
    {"fpflags", 2, 32, nullptr, 0, nullptr},
    {"xmm0", 3, 128, nullptr, 0, nullptr},
    {"xmm1", 3, 128, nullptr, 0, nullptr},
    {"xmm2", 3, 128, nullptr, 0, nullptr},
    {"xmm3", 3, 128, nullptr, 0, nullptr},
    {"xmm4", 3, 128, nullptr, 0, nullptr},
    {"xmm5", 3, 128, nullptr, 0, nullptr},
    {"xmm6", 3, 128, nullptr, 0, nullptr},
    {"xmm7", 3, 128, nullptr, 0, nullptr},
    {"xmm8", 3, 128, nullptr, 0, nullptr},
    {"xmm9", 3, 128, nullptr, 0, nullptr},
    {"xmm10", 3, 128, nullptr, 0, nullptr},
    {"xmm11", 3, 128, nullptr, 0, nullptr},
    {"xmm12", 3, 128, nullptr, 0, nullptr},
    {"xmm13", 3, 128, nullptr, 0, nullptr},
    {"xmm14", 3, 128, nullptr, 0, nullptr},
    {"xmm15", 3, 128, nullptr, 0, nullptr},
    {"rax", 2, 64, nullptr, 0, nullptr},
    {"rbx", 2, 64, nullptr, 0, nullptr},
    {"rcx", 2, 64, nullptr, 0, nullptr},
    {"rdx", 2, 64, nullptr, 0, nullptr},
    {"rdi", 2, 64, nullptr, 0, nullptr},
    {"rsi", 2, 64, nullptr, 0, nullptr},
    {"rbp", 2, 64, nullptr, 0, nullptr},
    {"rsp", 2, 64, nullptr, 0, nullptr},
    {"r8", 2, 64, nullptr, 0, nullptr},
    {"r9", 2, 64, nullptr, 0, nullptr},
    {"r10", 2, 64, nullptr, 0, nullptr},
    {"r11", 2, 64, nullptr, 0, nullptr},
    {"r12", 2, 64, nullptr, 0, nullptr},
    {"r13", 2, 64, nullptr, 0, nullptr},
    {"r14", 2, 64, nullptr, 0, nullptr},
    {"r15", 2, 64, nullptr, 0, nullptr},
    {"rip", 2, 64, nullptr, 0, nullptr},
    {"rflags", 2, 64, nullptr, 0, nullptr},
    // The parts of the registers above that only x86-64 names; the 32-bit
    // ones stand apart from their 64-bit registers as eax does from rax.
    {"r8d", 2, 32, nullptr, 0, nullptr},
    {"r9d", 2, 32, nullptr, 0, nullptr},
    {"r10d", 2, 32, nullptr, 0, nullptr},
    {"r11d", 2, 32, nullptr, 0, nullptr},
    {"r12d", 2, 32, nullptr, 0, nullptr},
    {"r13d", 2, 32, nullptr, 0, nullptr},
    {"r14d", 2, 32, nullptr, 0, nullptr},
    {"r15d", 2, 32, nullptr, 0, nullptr},
    {"r8w", 2, 16, "r8d", 16, nullptr},
    {"r9w", 2, 16, "r9d", 16, nullptr},
    {"r10w", 2, 16, "r10d", 16, nullptr},
    {"r11w", 2, 16, "r11d", 16, nullptr},
    {"r12w", 2, 16, "r12d", 16, nullptr},
    {"r13w", 2, 16, "r13d", 16, nullptr},
    {"r14w", 2, 16, "r14d", 16, nullptr},
    {"r15w", 2, 16, "r15d", 16, nullptr},
    {"r8b", 2, 8, "r8d", 24, nullptr},
    {"r9b", 2, 8, "r9d", 24, nullptr},
    {"r10b", 2, 8, "r10d", 24, nullptr},
    {"r11b", 2, 8, "r11d", 24, nullptr},
    {"r12b", 2, 8, "r12d", 24, nullptr},
    {"r13b", 2, 8, "r13d", 24, nullptr},
    {"r14b", 2, 8, "r14d", 24, nullptr},
    {"r15b", 2, 8, "r15d", 24, nullptr},
    {"sil", 2, 8, "esi", 24, nullptr},
    {"dil", 2, 8, "edi", 24, nullptr},
    {"bpl", 2, 8, "ebp", 24, nullptr},
    {"spl", 2, 8, "esp", 24, nullptr},
    {"cf", 2, 8, nullptr, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, nullptr},
};

static RegisterDescRow x86DescriptorTable[] = {
    {0, "eax", 32, 0, 0, {-1}, {10, -1}},
    {0, "ebx", 32, 1, 0, {-1}, {11, -1}},
    {0, "ecx", 32, 2, 0, {-1}, {12, -1}},
    {0, "edx", 32, 3, 0, {-1}, {13, -1}},
    {0, "edi", 32, 4, 0, {-1}, {14, -1}},
    {0, "esi", 32, 5, 0, {-1}, {15, -1}},
    {0, "ebp", 32, 6, 2, {-1}, {16, -1}},
    {0, "esp", 32, 7, 1, {-1}, {17, -1}},
    {0, "eip", 32, 8, 4, {-1}, {26, -1}},
    {0, "eflags", 32, 9, 16, {-1}, {27, -1}},
    {0, "ax", 16, 10, 0, {0, -1}, {18, 19, -1}},
    {0, "bx", 16, 11, 0, {1, -1}, {20, 21, -1}},
    {0, "cx", 16, 12, 0, {2, -1}, {22, 23, -1}},
    {0, "dx", 16, 13, 0, {3, -1}, {24, 25, -1}},
    {0, "di", 16, 14, 0, {4, -1}, {-1}},
    {0, "si", 16, 15, 0, {5, -1}, {-1}},
    {0, "bp", 16, 16, 2, {6, -1}, {-1}},
    {0, "sp", 16, 17, 1, {7, -1}, {-1}},
    {0, "ah", 8, 18, 0, {10, -1}, {-1}},
    {0, "al", 8, 19, 0, {10, -1}, {-1}},
    {0, "bh", 8, 20, 0, {11, -1}, {-1}},
    {0, "bl", 8, 21, 0, {11, -1}, {-1}},
    {0, "ch", 8, 22, 0, {12, -1}, {-1}},
    {0, "cl", 8, 23, 0, {12, -1}, {-1}},
    {0, "dh", 8, 24, 0, {13, -1}, {-1}},
    {0, "dl", 8, 25, 0, {13, -1}, {-1}},
    {0, "ip", 16, 26, 4, {8, -1}, {-1}},
    {0, "flags", 16, 27, 16, {9, -1}, {-1}},
    {0, "fp0", 64, 28, 8, {-1}, {-1}},
    {0, "fp1", 64, 29, 8, {-1}, {-1}},
    {0, "fp2", 64, 30, 8, {-1}, {-1}},
    {0, "fp3", 64, 31, 8, {-1}, {-1}},
    {0, "fp4", 64, 32, 8, {-1}, {-1}},
    {0, "fp5", 64, 33, 8, {-1}, {-1}},
    {0, "fp6", 64, 34, 8, {-1}, {-1}},
    {0, "fp7", 64, 35, 8, {-1}, {-1}},
    {0, "fpflags", 32, 36, 16, {-1}, {-1}},
    {0, "xmm0", 128, 37, 8, {-1}, {-1}},
    {0, "xmm1", 128, 38, 8, {-1}, {-1}},
    {0, "xmm2", 128, 39, 8, {-1}, {-1}},
    {0, "xmm3", 128, 40, 8, {-1}, {-1}},
    {0, "xmm4", 128, 41, 8, {-1}, {-1}},
    {0, "xmm5", 128, 42, 8, {-1}, {-1}},
    {0, "xmm6", 128, 43, 8, {-1}, {-1}},
    {0, "xmm7", 128, 44, 8, {-1}, {-1}},
    {0, "xmm8", 128, 45, 8, {-1}, {-1}},
    {0, "xmm9", 128, 46, 8, {-1}, {-1}},
    {0, "xmm10", 128, 47, 8, {-1}, {-1}},
    {0, "xmm11", 128, 48, 8, {-1}, {-1}},
    {0, "xmm12", 128, 49, 8, {-1}, {-1}},
    {0, "xmm13", 128, 50, 8, {-1}, {-1}},
    {0, "xmm14", 128, 51, 8, {-1}, {-1}},
    {0, "xmm15", 128, 52, 8, {-1}, {-1}},
    {0, "cf", 8, 53, 16, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

static RegisterDescRow x64DescriptorTable[] = {
    {0, "eax", 32, 0, 0, {-1}, {10, -1}},
    {0, "ebx", 32, 1, 0, {-1}, {11, -1}},
    {0, "ecx", 32, 2, 0, {-1}, {12, -1}},
    {0, "edx", 32, 3, 0, {-1}, {13, -1}},
    {0, "edi", 32, 4, 0, {-1}, {14, -1}},
    {0, "esi", 32, 5, 0, {-1}, {15, -1}},
    {0, "ebp", 32, 6, 2, {-1}, {16, -1}},
    {0, "esp", 32, 7, 1, {-1}, {17, -1}},
    {0, "eip", 32, 8, 4, {-1}, {26, -1}},
    {0, "eflags", 32, 9, 16, {-1}, {27, -1}},
    {0, "ax", 16, 10, 0, {0, -1}, {18, 19, -1}},
    {0, "bx", 16, 11, 0, {1, -1}, {20, 21, -1}},
    {0, "cx", 16, 12, 0, {2, -1}, {22, 23, -1}},
    {0, "dx", 16, 13, 0, {3, -1}, {24, 25, -1}},
    {0, "di", 16, 14, 0, {4, -1}, {-1}},
    {0, "si", 16, 15, 0, {5, -1}, {-1}},
    {0, "bp", 16, 16, 2, {6, -1}, {-1}},
    {0, "sp", 16, 17, 1, {7, -1}, {-1}},
    {0, "ah", 8, 18, 0, {10, -1}, {-1}},
    {0, "al", 8, 19, 0, {10, -1}, {-1}},
    {0, "bh", 8, 20, 0, {11, -1}, {-1}},
    {0, "bl", 8, 21, 0, {11, -1}, {-1}},
    {0, "ch", 8, 22, 0, {12, -1}, {-1}},
    {0, "cl", 8, 23, 0, {12, -1}, {-1}},
    {0, "dh", 8, 24, 0, {13, -1}, {-1}},
    {0, "dl", 8, 25, 0, {13, -1}, {-1}},
    {0, "ip", 16, 26, 4, {8, -1}, {-1}},
    {0, "flags", 16, 27, 16, {9, -1}, {-1}},
    {0, "fp0", 64, 28, 8, {-1}, {-1}},
    {0, "fp1", 64, 29, 8, {-1}, {-1}},
    {0, "fp2", 64, 30, 8, {-1}, {-1}},
    {0, "fp3", 64, 31, 8, {-1}, {-1}},
    {0, "fp4", 64, 32, 8, {-1}, {-1}},
    {0, "fp5", 64, 33, 8, {-1}, {-1}},
    {0, "fp6", 64, 34, 8, {-1}, {-1}},
    {0, "fp7", 64, 35, 8, {-1}, {-1}},
    {0, "fpflags", 32, 36, 16, {-1}, {-1}},
    {0, "xmm0", 128, 37, 8, {-1}, {-1}},
    {0, "xmm1", 128, 38, 8, {-1}, {-1}},
    {0, "xmm2", 128, 39, 8, {-1}, {-1}},
    {0, "xmm3", 128, 40, 8, {-1}, {-1}},
    {0, "xmm4", 128, 41, 8, {-1}, {-1}},
    {0, "xmm5", 128, 42, 8, {-1}, {-1}},
    {0, "xmm6", 128, 43, 8, {-1}, {-1}},
    {0, "xmm7", 128, 44, 8, {-1}, {-1}},
    {0, "xmm8", 128, 45, 8, {-1}, {-1}},
    {0, "xmm9", 128, 46, 8, {-1}, {-1}},
    {0, "xmm10", 128, 47, 8, {-1}, {-1}},
    {0, "xmm11", 128, 48, 8, {-1}, {-1}},
    {0, "xmm12", 128, 49, 8, {-1}, {-1}},
    {0, "xmm13", 128, 50, 8, {-1}, {-1}},
    {0, "xmm14", 128, 51, 8, {-1}, {-1}},
    {0, "xmm15", 128, 52, 8, {-1}, {-1}},
    {0, "rax", 64, 53, 0, {-1}, {10, -1}},
    {0, "rbx", 64, 54, 0, {-1}, {11, -1}},
    {0, "rcx", 64, 55, 0, {-1}, {12, -1}},
    {0, "rdx", 64, 56, 0, {-1}, {13, -1}},
    {0, "rdi", 64, 57, 0, {-1}, {14, -1}},
    {0, "rsi", 64, 58, 0, {-1}, {15, -1}},
    {0, "r8", 64, 61, 0, {-1}, {-1}},
    {0, "r9", 64, 62, 0, {-1}, {-1}},
    {0, "r10", 64, 63, 0, {-1}, {-1}},
    {0, "r11", 64, 64, 0, {-1}, {-1}},
    {0, "r12", 64, 65, 0, {-1}, {-1}},
    {0, "r13", 64, 66, 0, {-1}, {-1}},
    {0, "r14", 64, 67, 0, {-1}, {-1}},
    {0, "r15", 64, 68, 0, {-1}, {-1}},
    {0, "rbp", 64, 59, 2, {-1}, {16, -1}},
    {0, "rsp", 64, 60, 1, {-1}, {17, -1}},
    {0, "rip", 64, 69, 4, {-1}, {26, -1}},
    {0, "rflags", 64, 70, 16, {-1}, {27, -1}},
    {0, "r8d", 32, 71, 0, {-1}, {79, 87, -1}},
    {0, "r9d", 32, 72, 0, {-1}, {80, 88, -1}},
    {0, "r10d", 32, 73, 0, {-1}, {81, 89, -1}},
    {0, "r11d", 32, 74, 0, {-1}, {82, 90, -1}},
    {0, "r12d", 32, 75, 0, {-1}, {83, 91, -1}},
    {0, "r13d", 32, 76, 0, {-1}, {84, 92, -1}},
    {0, "r14d", 32, 77, 0, {-1}, {85, 93, -1}},
    {0, "r15d", 32, 78, 0, {-1}, {86, 94, -1}},
    {0, "r8w", 16, 79, 0, {71, -1}, {-1}},
    {0, "r9w", 16, 80, 0, {72, -1}, {-1}},
    {0, "r10w", 16, 81, 0, {73, -1}, {-1}},
    {0, "r11w", 16, 82, 0, {74, -1}, {-1}},
    {0, "r12w", 16, 83, 0, {75, -1}, {-1}},
    {0, "r13w", 16, 84, 0, {76, -1}, {-1}},
    {0, "r14w", 16, 85, 0, {77, -1}, {-1}},
    {0, "r15w", 16, 86, 0, {78, -1}, {-1}},
    {0, "r8b", 8, 87, 0, {71, -1}, {-1}},
    {0, "r9b", 8, 88, 0, {72, -1}, {-1}},
    {0, "r10b", 8, 89, 0, {73, -1}, {-1}},
    {0, "r11b", 8, 90, 0, {74, -1}, {-1}},
    {0, "r12b", 8, 91, 0, {75, -1}, {-1}},
    {0, "r13b", 8, 92, 0, {76, -1}, {-1}},
    {0, "r14b", 8, 93, 0, {77, -1}, {-1}},
    {0, "r15b", 8, 94, 0, {78, -1}, {-1}},
    {0, "sil", 8, 95, 0, {5, -1}, {-1}},
    {0, "dil", 8, 96, 0, {4, -1}, {-1}},
    {0, "bpl", 8, 97, 0, {6, -1}, {-1}},
    {0, "spl", 8, 98, 0, {7, -1}, {-1}},
    {0, "cf", 8, 99, 16, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

const X86JumpCondition x86JumpConditions[] = {
    {"jae", 3, 10}, {"jnc", 3, 10}, {"jbe", 3, 11}, {"jna", 3, 11}, {"jge", 3, 6},
    {"jle", 3, 7},  {"jne", 3, 3},  {"jnz", 3, 3},  {"jns", 3, 12}, {"jng", 3, 7},
    {"jnl", 3, 6},  {"jno", 3, 15}, {"jnp", 3, 17}, {"jo", 2, 14},  {"ja", 2, 8},
    {"jb", 2, 9},   {"jc", 2, 9},   {"je", 2, 2},   {"jz", 2, 2},   {"jl", 2, 5},
    {"jg", 2, 4},   {"jp", 2, 16},  {"js", 2, 13},  {nullptr, 0, 0},
};

static int instanceCount;

X86Processor::X86Processor()
    : conventions{}, currentCompiler(nullptr), msvcCompiler(nullptr), vbCompiler(nullptr),
      is64(0), constructionTable(nullptr)
{
    ++instanceCount;
}

X86Processor::X86Processor(bool wide) : X86Processor()
{
    if (instanceCount <= 2)
        build(wide);
}

void X86Processor::build(bool wide)
{
    is64 = wide ? 1 : 0;
    name = wide ? "x86_64" : "x86";
    pointerSize = wide ? 8 : 4;
    renamesLoneRegisters = 1;
    constructionTable = wide ? x64ConstructionTable : x86ConstructionTable;
    for (int n = 0; constructionTable[n].name; n++) {
        RegisterTableRow &row = constructionTable[n];
        RegisterDesc *desc = new RegisterDesc;
        desc->init(row.name, row.size);
        desc->number = n;
        desc->kind = row.kind;
        if (strcmp(row.name, "cf") == 0)
            desc->flags |= RegFlags;   // its value only decides adc's carry
        registers.append(desc);
        row.desc = desc;
        if (!row.container)
            continue;
        // A container that comes later in the table has no descriptor yet,
        // so the link stays empty (rax to rip in the 64-bit table).
        for (RegisterTableRow *other = constructionTable; other->name; other++) {
            if (strcmp(other->name, row.container) == 0) {
                desc->container = other->desc;
                break;
            }
        }
        desc->bitOffset = (uint16_t)row.bitOffset;
    }
    buildConventions();
    msvcCompiler = new X86Compiler("msvc6");
    vbCompiler = new X86VBCompiler("msvb6");
}

X86Processor::~X86Processor()
{
    if (constructionTable) {
        for (RegisterTableRow *row = constructionTable; row->name; row++) {
            delete row->desc;
            row->desc = nullptr;
        }
    }
    registers.release();
    delete msvcCompiler;
    delete vbCompiler;
}

void X86Processor::buildConventions()
{
    if (is64) {
        conventions[8] = new X86_64LinuxCallingConvention;
        conventions[9] = new X86_64MSCallingConvention;
        return;
    }
    conventions[0] = new X86CdeclCallingConvention;
    conventions[1] = new X86SysCallCallingConvention;
    conventions[2] = new X86OptLinkCallingConvention;
    conventions[3] = new X86PascalCallingConvention;
    conventions[4] = new X86StdCallCallingConvention;
    conventions[5] = new X86FastCallCallingConvention;
    conventions[6] = new X86BorlandFastCallCallingConvention;
    conventions[7] = new X86WatcomFastCallCallingConvention;
    conventions[8] = new X86GccThisCallCallingConvention;
    conventions[9] = new X86ThisCallCallingConvention;
    static const int scratch[] = {X86RegEax, X86RegEcx, X86RegEdx, X86RegEflags, X86RegAx,
                                  X86RegCx,  X86RegDx,  X86RegFlags, X86RegAh,  X86RegAl,
                                  X86RegCh,  X86RegCl,  X86RegDh,  X86RegDl,  X86RegCf, -1};
    static const int none[] = {-1};
    static const int result[] = {X86RegEax, -1};
    static const int floatResult[] = {X86RegFp0, -1};
    for (CallingConvention *convention : conventions)
        setRegisterSets(convention, scratch, none, result, floatResult);
}

void X86Processor::setName(const char *text) { name = text; }

int X86Processor::minInsnLength() { return 1; }

// The one-byte return instruction.
void X86Processor::writeFillByte(uint8_t *buffer) { buffer[0] = 0xC3; }

int X86Processor::insnAlignment() { return 1; }

int X86Processor::maxInsnLength() { return 16; }

bool X86Processor::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegister;
    out.reg = X86RegEax;
    return true;
}

// 32-bit code returns a 64-bit integer in edx:eax.
bool X86Processor::returnPairRegisters(int &low, int &high)
{
    low = X86RegEax;
    high = X86RegEdx;
    return !is64;
}

int X86Processor::pcRegister() { return is64 ? X86RegRip : X86RegEip; }

int X86Processor::spRegister() { return is64 ? X86RegRsp : X86RegEsp; }

int X86Processor::fpRegister() { return is64 ? X86RegRbp : X86RegEbp; }

int X86Processor::buildRegisters(PtrArray<RegisterDesc> &list)
{
    buildRegistersFromTable(is64 ? x64DescriptorTable : x86DescriptorTable, list);
    return 1;
}

int X86Processor::listCallingConventions(PtrArray<CallingConvention> &list)
{
    list.clear();
    for (CallingConvention *convention : conventions)
        if (convention)
            list.append(convention);
    return 1;
}

// Function starts are always searched with the "msvc6" patterns.
bool X86Processor::findFunctionStart(Address &address, BinaryFile *file)
{
    return msvcCompiler && msvcCompiler->findFunctionStart(address, file);
}

int X86Processor::selectCompiler(const Address &entry, BinaryFile *file)
{
    currentCompiler = msvcCompiler;
    if (vbCompiler && vbCompiler->recognise(entry, file))
        currentCompiler = vbCompiler;
    return 1;
}

// Microsoft's 32-bit compilers pass a method's object in ecx; x86-64 code
// passes it as the first argument of the usual convention.
CallingConvention *X86Processor::methodConvention(BinaryFile *file)
{
    if (is64 || !msvcCompiler || !msvcCompiler->recognise(Address(), file))
        return nullptr;
    return findCallingConvention("__thiscall");
}

// The displacement of a rip-relative operand, the text at "rip+" or
// "rip-": added to the address of the next instruction it gives the
// address the operand refers to. `end` is left behind the number.
static uint64_t ripDisplacement(const char *p, const char **end)
{
    uint64_t number = (uint64_t)parseNumber(p + 4, end, 16);
    return p[3] == '-' ? 0 - number : number;
}

// The text of a rip-relative operand ("[rip+" or "[rip-") or null. The
// listing and the constants scan ask it of every instruction, most of which
// have no bracket at all: looking for the bracket alone costs less than
// strstr's setup.
static bool isRipOperand(const char *bracket)
{
    return bracket[1] == 'r' && bracket[2] == 'i' && bracket[3] == 'p' &&
           (bracket[4] == '+' || bracket[4] == '-');
}

static char *findRipOperand(char *text)
{
    for (char *p = strchr(text, '['); p; p = strchr(p + 1, '['))
        if (isRipOperand(p))
            return p;
    return nullptr;
}

// The listing's text: a rip-relative operand is shown as the absolute
// address it refers to.
int X86Processor::disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                              int count)
{
    uint64_t pc = address ? address->value() : 0;
    int length = disassembleX86(bytes, text, size, width(), pc, count);
    if (length <= 0 || size <= 0)
        return length;
    char *rip = findRipOperand(text);
    if (!rip)
        return length;
    const char *end = nullptr;
    uint64_t target = ripDisplacement(rip + 1, &end) + pc + length;
    // The text up to the bracket, the target in upper-case hexadecimal and
    // the rest, cut as a 256-byte buffer and then the caller's would cut
    // them: the constants scan rewrites every such operand of the file, and
    // formatting through snprintf twice cost more than the disassembly.
    char work[256];
    size_t used = 0;
    auto put = [&](const char *from, size_t count) {
        size_t room = sizeof work - 1 - used;
        if (count > room)
            count = room;
        std::memcpy(work + used, from, count);
        used += count;
    };
    put(text, (size_t)(rip + 1 - text));
    char digits[2 + 16];
    int at = (int)sizeof digits;
    uint64_t rest = target;
    do {
        digits[--at] = "0123456789ABCDEF"[rest & 15];
        rest >>= 4;
    } while (rest);
    digits[--at] = 'x';
    digits[--at] = '0';
    put(digits + at, sizeof digits - (size_t)at);
    const char *tail = end ? end : "";
    put(tail, std::strlen(tail));
    size_t kept = used < (size_t)size - 1 ? used : (size_t)size - 1;
    std::memcpy(text, work, kept);
    text[kept] = 0;
    return length;
}

// The operand text behind one leading word (and the blank after it), or the
// text itself when it does not start with that word.
static const char *skipWord(const char *p, const char *word)
{
    // The first letter turns most texts away before the word is measured.
    if (p[0] != word[0])
        return p;
    size_t n = strlen(word);
    return strncmp(p, word, n) == 0 ? p + n : p;
}

// The number when the text is one hexadecimal number and nothing else.
static bool wholeNumber(const char *text, uint64_t &value)
{
    if (strncmp(text, "0x", 2) != 0)
        return false;
    const char *end = nullptr;
    value = (uint64_t)parseNumber(text + 2, &end, 16);
    return end && end != text + 2 && *end == 0;
}

bool X86Processor::addressTaken(const char *text, uint64_t &value)
{
    // Every instruction of the code passes here: most are told apart by
    // their first letter before the operands are looked for, and the rest
    // by their first word, compared in place rather than through calls.
    if (text[0] != 'p' && text[0] != 'm' && text[0] != 'l')
        return false;
    bool push = text[0] == 'p' && text[1] == 'u' && text[2] == 's' && text[3] == 'h' && text[4] == ' ';
    bool mov = !push && text[0] == 'm' && text[1] == 'o' && text[2] == 'v' && text[3] == ' ';
    bool lea = !push && !mov && text[0] == 'l' && text[1] == 'e' && text[2] == 'a' && text[3] == ' ';
    if (!push && !mov && !lea)
        return false;
    const char *source = push ? nullptr : strrchr(text, ',');
    if (push)
        source = text + 5;
    else if (mov && source)
        source += 2;
    else if (lea && source && source[1] == ' ' && source[2] == '[') {
        // Only an absolute address, which the disassembly gives for a
        // rip-relative one too: a register in it makes the sum a pointer
        // into data.
        char inner[32];
        const char *open = skipWord(source + 3, "ds:");
        const char *close = strchr(open, ']');
        if (!close || close[1] != 0 || close - open >= (int)sizeof inner)
            return false;
        // The operand fits: a copy and its end, where snprintf's format
        // interpreter cost more than the rest of the test.
        std::memcpy(inner, open, (size_t)(close - open));
        inner[close - open] = 0;
        return wholeNumber(inner, value);
    } else
        return false;
    return wholeNumber(source, value);
}

static const char *skipSizeWord(const char *p)
{
    static const char *const words[] = {"short ", "byte ", "word ", "dword ", "qword ", "tword "};
    for (const char *word : words) {
        const char *q = skipWord(p, word);
        if (q != p)
            return q;
    }
    return p;
}

// The operand of a call or jump: a number is the target; "[rip+" or
// "[rip-" gives the address of the slot holding the target; any other
// memory operand is an indirect transfer; registers tell nothing more.
static void classifyOperand(InsnInfo &insn, const char *p)
{
    if (!p)
        return;
    if (p[0] == '0' && p[1] == 'x') {
        const char *end = nullptr;
        uint64_t number = (uint64_t)parseNumber(p, &end, 16);
        // "0x10:0x100" is a far pointer: its first number is a segment, not
        // an address in the file.
        if (end && *end == ':')
            return;
        insn.flags |= InsnTargetKnown;
        insn.target.setValue(number);
    } else if (p[0] == '[' || p[0] == '*') {
        if (isRipOperand(p)) {
            uint64_t slot = ripDisplacement(p + 1, nullptr);
            insn.target.setValue(slot + insn.address.value() + insn.length);
        } else {
            insn.flags |= InsnIndirect;
        }
    }
}

int X86Processor::classifyCall(InsnInfo &insn)
{
    const char *m = insn.mnemonic;
    // The first letter turns away nearly every instruction the walk
    // decodes before any comparison.
    if ((m[0] != 'c' && m[0] != 'l') || (strcmp(m, "call") != 0 && strcmp(m, "lcall") != 0))
        return 0;
    insn.flags |= InsnCall;
    insn.splitOperands();
    const char *p = insn.operands[0];
    if (p)
        p = skipWord(skipSizeWord(p), "near ");
    classifyOperand(insn, p);
    return 1;
}

// Whether a mnemonic starting with 'j' is one of the conditional jumps of
// x86JumpConditions, whose names are two or three letters long: a table
// of their letters after the 'j', made from that list once, answers for
// every jump the walk decodes without comparing names.
static bool isConditionalJump(const char *m)
{
    enum { Letters = 27 }; // no letter, then 'a' to 'z'
    static const std::vector<bool> conditional = [] {
        std::vector<bool> table(Letters * Letters);
        for (const X86JumpCondition *row = x86JumpConditions; row->mnemonic; row++) {
            const char *name = row->mnemonic;
            table[(name[1] - 'a' + 1) * Letters + (name[2] ? name[2] - 'a' + 1 : 0)] = true;
        }
        return table;
    }();
    auto letter = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 1 : -1; };
    int second = letter(m[1]);
    if (second < 0)
        return false;
    int third = m[2] ? letter(m[2]) : 0;
    if (third < 0 || (m[2] && m[3]))
        return false;
    return conditional[second * Letters + third];
}

int X86Processor::classifyJump(InsnInfo &insn)
{
    const char *m = insn.mnemonic;
    if (m[0] != 'j')
        return 0;
    bool found = isConditionalJump(m);
    if (found)
        insn.flags |= InsnJump | InsnConditional;
    if (!found) {
        if (strcmp(m, "jmp") != 0 && strcmp(m, "ljmp") != 0)
            return 0;
        insn.flags |= InsnJump;
    }
    insn.splitOperands();
    const char *p = insn.operands[0];
    if (p)
        p = skipWord(skipSizeWord(p), "near ");
    classifyOperand(insn, p);
    return 1;
}

static bool isRepeatPrefix(const char *word)
{
    return strcmp(word, "rep") == 0 || strcmp(word, "repne") == 0 || strcmp(word, "repz") == 0 ||
           strcmp(word, "repnz") == 0 || strcmp(word, "repe") == 0;
}

int X86Processor::classifyReturn(InsnInfo &insn)
{
    // A return behind a repeat prefix ("rep ret") is still a return.
    const char *word = insn.mnemonic;
    // Every return and every repeat prefix starts with one of these.
    if (word[0] != 'r' && word[0] != 'i' && word[0] != 'l')
        return 0;
    const char *rest = insn.text + strspn(insn.text, " \t");
    rest += strcspn(rest, " \t");
    rest += strspn(rest, " \t");
    char second[16] = "";
    if (isRepeatPrefix(word)) {
        size_t n = strcspn(rest, " \t");
        if (n >= sizeof second)
            return 0;
        memcpy(second, rest, n);
        second[n] = 0;
        word = second;
        rest += n;
        rest += strspn(rest, " \t");
    }
    bool hasOperand = *rest != 0;
    if (strcmp(word, "ret") == 0 || strcmp(word, "retf") == 0) {
        insn.flags |= InsnReturn;
        if (hasOperand)
            insn.flags |= InsnPopsArgs;
        return 1;
    }
    static const char *const returns[] = {"iret", "lret", "iretw", "iretd", "iretq"};
    for (const char *r : returns) {
        if (strcmp(word, r) == 0) {
            insn.flags |= InsnReturn;
            return 1;
        }
    }
    return 0;
}

int X86Processor::flagsAccess(const uint8_t *bytes, int count)
{
    int access = x86FlagsAccess(bytes, count, width());
    return ((access & X86FlagsRead) ? InsnReadsFlags : 0) | ((access & X86FlagsWritten) ? InsnWritesFlags : 0);
}

// capstone names the flags register rflags in 64-bit code; the register
// list knows it as eflags.
int X86Processor::asmRegisters(const uint8_t *bytes, int count, int *out, int max, bool &memory,
                               bool andRead)
{
    const char *names[64];
    int flags;
    int n = x86WrittenRegisters(bytes, count, width(), names, 64, memory, andRead, flags);
    if (n < 0)
        return -1;
    int found = 0;
    // capstone lists the flags among the registers written only for some
    // of the instructions that change them (not for cmpxchg).
    if (max > 0 && (flags & (andRead ? X86FlagsWritten | X86FlagsRead : X86FlagsWritten)))
        out[found++] = X86RegFlags;
    for (int i = 0; i < n && found < max; i++) {
        const char *name = strcmp(names[i], "rflags") == 0 ? "eflags" : names[i];
        // A register outside the list (mxcsr, the x87 status) holds no
        // value the analysis follows.
        int reg = lookupX86Register(*this, name);
        if (reg >= 0)
            out[found++] = reg;
    }
    return found;
}

int X86Processor::decodeInsn(InsnInfo &insn)
{
    bool noTransfer = decode(insn, sizeof insn.text);
    insn.splitMnemonic();
    return noTransfer ? 0 : classifyText(insn);
}

// The walk decodes every instruction of the file, most of them no
// transfer, and reads neither their text nor their mnemonic: the text is
// copied out only for a transfer that has to be classified from it, and
// the common direct ones are classified from their bytes.
int X86Processor::decodeTransfer(InsnInfo &insn)
{
    if (decode(insn, 0))
        return 0;
    if (insn.text[0] == 0) {
        if (classifyDirect(insn))
            return 1;
        // Answered from the decodes kept, as the decode above was just kept.
        bool noTransfer;
        disassembleX86NoTransfer(insn.bytes, insn.text, sizeof insn.text, insn.mode,
                                 insn.address.value(), maxInsnLength(), noTransfer);
    }
    insn.splitMnemonic();
    return classifyText(insn);
}

// Decodes the length, and the text when `textSize` is not 0, with the flags
// cleared; true when the decoder showed that the instruction is no transfer.
// Bytes that do not decode are one byte long and read "db" with its value.
bool X86Processor::decode(InsnInfo &insn, int textSize)
{
    insn.mode = (uint16_t)width();
    insn.text[0] = 0;
    bool noTransfer;
    int n = disassembleX86NoTransfer(insn.bytes, insn.text, textSize, insn.mode,
                                     insn.address.value(), maxInsnLength(), noTransfer);
    insn.flags = 0;
    insn.length = (uint16_t)n;
    if (n == 0) {
        snprintf(insn.text, sizeof insn.text, "db 0x%x", insn.bytes[0]);
        insn.length = 1;
    }
    return noTransfer;
}

// What classifyText reads from the text of the common direct transfers,
// read from their bytes instead: call, jmp and the conditional jumps to a
// relative target, and a plain ret. These decode only without a prefix, so
// their first byte is the opcode. False, with nothing set, for any other
// instruction.
bool X86Processor::classifyDirect(InsnInfo &insn)
{
    const uint8_t *b = insn.bytes;
    int length = insn.length;
    auto word = [](const uint8_t *p) {
        return (int32_t)(uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
    };
    uint32_t flags;
    int64_t displacement;
    if (b[0] == 0xC3 && length == 1) {
        insn.flags |= InsnReturn;
        return true;
    }
    if ((b[0] == 0xE8 || b[0] == 0xE9) && length == 5) {
        flags = b[0] == 0xE8 ? InsnCall : InsnJump;
        displacement = word(b + 1);
    } else if (b[0] == 0xEB && length == 2) {
        flags = InsnJump;
        displacement = (int8_t)b[1];
    } else if (b[0] >= 0x70 && b[0] <= 0x7F && length == 2) {
        flags = InsnJump | InsnConditional;
        displacement = (int8_t)b[1];
    } else if (b[0] == 0x0F && b[1] >= 0x80 && b[1] <= 0x8F && length == 6) {
        flags = InsnJump | InsnConditional;
        displacement = word(b + 2);
    } else {
        return false;
    }
    uint64_t target = insn.address.value() + (uint64_t)length + (uint64_t)displacement;
    if (!is64)
        target &= 0xffffffff;
    insn.flags |= flags | InsnTargetKnown;
    insn.target.setValue(target);
    return true;
}

int X86Processor::classifyText(InsnInfo &insn)
{
    if (classifyCall(insn) || classifyJump(insn))
        return 1;
    // Compilers put ud2 where the program must stop: behind a call that
    // never returns (through a pointer the file does not fill in) and for
    // a condition that cannot hold. What follows it is other code.
    if (strcmp(insn.mnemonic, "ud2") == 0) {
        insn.flags |= InsnTrap;
        return 1;
    }
    return classifyReturn(insn);
}

// liftInsn is in X86Lifter.cpp.

Processor *getX86Processor()
{
    static X86Processor instance(false);
    return &instance;
}

Processor *getX64Processor()
{
    static X86Processor instance(true);
    return &instance;
}

// Both instances exist before main, "x86" first, whatever asks for them.
static const bool x86ProcessorsBuilt = (getX86Processor(), getX64Processor(), true);
