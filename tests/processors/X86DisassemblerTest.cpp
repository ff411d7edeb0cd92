// The x86 text printer: exact texts for a table of byte sequences, and the
// lengths and branch targets of whole compiled programs against objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "processors/x86/X86Disassembler.h"
#include "tests/processors/ObjdumpListing.h"

struct TextCase {
    int width;
    const char *hex;
    int length;
    const char *text;
};

// Decoded at 0x8048000 with exactly the bytes given.
static const TextCase textCases[] = {
    {32, "55", 1, "push ebp"},
    {32, "89e5", 2, "mov ebp, esp"},
    {32, "83ec18", 3, "sub esp, 0x18"},
    {32, "83e4f0", 3, "and esp, 0xfffffff0"},
    {32, "83c4f0", 3, "add esp, 0xfffffff0"},
    {32, "6aff", 2, "push 0xffffffff"},
    {32, "6a00", 2, "push 0x0"},
    {32, "6a80", 2, "push 0xffffff80"},
    {32, "6880970408", 5, "push 0x8049780"},
    {32, "c745fc00000000", 7, "mov dword [ebp-0x4], 0x0"},
    {32, "8b45f8", 3, "mov eax, [ebp-0x8]"},
    {32, "8b4508", 3, "mov eax, [ebp+0x8]"},
    {32, "8b448810", 4, "mov eax, [eax+ecx*4+0x10]"},
    {32, "8b0485009f0408", 7, "mov eax, [eax*4+0x8049f00]"},
    {32, "a120a00408", 5, "mov eax, [0x804a020]"},
    {32, "8b0d20a00408", 6, "mov ecx, [0x804a020]"},
    {32, "658b0514000000", 7, "mov eax, [gs:0x14]"},
    {32, "8b0408", 3, "mov eax, [eax+ecx]"},
    {32, "8d442404", 4, "lea eax, [esp+0x4]"},
    {32, "8d0c8d00000000", 7, "lea ecx, [ecx*4]"},
    {32, "0fb603", 3, "movzx eax, byte [ebx]"},
    {32, "0fb7c0", 3, "movzx eax, ax"},
    {32, "0fbe45ff", 4, "movsx eax, byte [ebp-0x1]"},
    {32, "0fbf4508", 4, "movsx eax, word [ebp+0x8]"},
    {32, "8808", 2, "mov [eax], cl"},
    {32, "668908", 3, "mov [eax], cx"},
    {32, "c600ff", 3, "mov byte [eax], 0xff"},
    {32, "66c7000100", 5, "mov word [eax], 0x1"},
    {32, "6683c0ff", 4, "add ax, 0xffff"},
    {32, "f60001", 3, "test byte [eax], 0x1"},
    {32, "85c0", 2, "test eax, eax"},
    {32, "3b4508", 3, "cmp eax, [ebp+0x8]"},
    {32, "394508", 3, "cmp [ebp+0x8], eax"},
    {32, "837d0800", 4, "cmp dword [ebp+0x8], 0x0"},
    {32, "803800", 3, "cmp byte [eax], 0x0"},
    {32, "ff0424", 3, "inc dword [esp]"},
    {32, "ff4dfc", 3, "dec dword [ebp-0x4]"},
    {32, "ff7508", 3, "push dword [ebp+0x8]"},
    {32, "f7d8", 2, "neg eax"},
    {32, "f7d0", 2, "not eax"},
    {32, "f7e1", 2, "mul ecx"},
    {32, "f76508", 3, "mul dword [ebp+0x8]"},
    {32, "0fafc1", 3, "imul eax, ecx"},
    {32, "6bc1ff", 3, "imul eax, ecx, 0xffffffff"},
    {32, "69c0e8030000", 6, "imul eax, eax, 0x3e8"},
    {32, "d1e0", 2, "shl eax, 1"},
    {32, "d1f8", 2, "sar eax, 1"},
    {32, "c1e001", 3, "shl eax, 0x1"},
    {32, "d3e0", 2, "shl eax, cl"},
    {32, "d32424", 3, "shl dword [esp], cl"},
    {32, "d120", 2, "shl dword [eax], 1"},
    {32, "c13802", 3, "sar dword [eax], 0x2"},
    {32, "0fa4c203", 4, "shld edx, eax, 0x3"},
    {32, "0fadc2", 3, "shrd edx, eax, cl"},
    {32, "99", 1, "cdq"},
    {32, "98", 1, "cwde"},
    {32, "6698", 2, "cbw"},
    {32, "6699", 2, "cwd"},
    {32, "e800000000", 5, "call 0x8048005"},
    {32, "e9fbffffff", 5, "jmp 0x8048000"},
    {32, "ebfe", 2, "jmp 0x8048000"},
    {32, "7405", 2, "jz 0x8048007"},
    {32, "7505", 2, "jnz 0x8048007"},
    {32, "7205", 2, "jb 0x8048007"},
    {32, "7305", 2, "jae 0x8048007"},
    {32, "7605", 2, "jbe 0x8048007"},
    {32, "7705", 2, "ja 0x8048007"},
    {32, "7c05", 2, "jl 0x8048007"},
    {32, "7d05", 2, "jge 0x8048007"},
    {32, "7e05", 2, "jle 0x8048007"},
    {32, "7f05", 2, "jg 0x8048007"},
    {32, "7805", 2, "js 0x8048007"},
    {32, "7905", 2, "jns 0x8048007"},
    {32, "7005", 2, "jo 0x8048007"},
    {32, "7105", 2, "jno 0x8048007"},
    {32, "7a05", 2, "jp 0x8048007"},
    {32, "7b05", 2, "jnp 0x8048007"},
    {32, "0f8400000000", 6, "jz 0x8048006"},
    {32, "ffd0", 2, "call eax"},
    {32, "ff15a0960408", 6, "call dword [0x80496a0]"},
    {32, "ff5004", 3, "call dword [eax+0x4]"},
    {32, "ffe0", 2, "jmp eax"},
    {32, "ff2485a0960408", 7, "jmp dword [eax*4+0x80496a0]"},
    {32, "ff18", 2, "call dword far [eax]"},
    {32, "66ff18", 3, "call word far [eax]"},
    {32, "ff28", 2, "jmp dword far [eax]"},
    {32, "66ea00011000", 6, "jmp word 0x10:0x100"},
    {32, "9a000100001000", 7, "call dword 0x10:0x100"},
    {32, "c3", 1, "ret"},
    {32, "c20800", 3, "ret 0x8"},
    {32, "f3c3", 2, "rep ret"},
    {32, "cb", 1, "retf"},
    {32, "ca0800", 3, "retf 0x8"},
    {32, "cf", 1, "iretd"},
    {32, "66cf", 2, "iretw"},
    {32, "f3ab", 2, "rep stosd"},
    {32, "66f3ab", 3, "rep stosw"},
    {32, "f366ab", 3, "rep stosw"},
    {32, "f3aa", 2, "rep stosb"},
    {32, "f3a5", 2, "rep movsd"},
    {32, "f3a4", 2, "rep movsb"},
    {32, "f2ae", 2, "repne scasb"},
    {32, "f3a6", 2, "rep cmpsb"},
    {32, "a5", 1, "movsd"},
    {32, "a4", 1, "movsb"},
    {32, "66ad", 2, "lodsw"},
    {32, "f00fb10a", 4, "lock cmpxchg [edx], ecx"},
    {32, "f0ff00", 3, "lock inc dword [eax]"},
    {32, "0f94c0", 3, "setz al"},
    {32, "0f95c0", 3, "setnz al"},
    {32, "0f93c0", 3, "setnb al"},
    {32, "0f9fc0", 3, "setg al"},
    {32, "0f44c1", 3, "cmovz eax, ecx"},
    {32, "0f45c1", 3, "cmovnz eax, ecx"},
    {32, "0f4cc1", 3, "cmovl eax, ecx"},
    {32, "60", 1, "pushad"},
    {32, "61", 1, "popad"},
    {32, "e2fe", 2, "loop 0x8048000"},
    {32, "e0fe", 2, "loopnz 0x8048000"},
    {32, "e3fe", 2, "jecxz 0x8048000"},
    {32, "dd03", 2, "fld qword [ebx]"},
    {32, "d94508", 3, "fld dword [ebp+0x8]"},
    {32, "db2c24", 3, "fld tword [esp]"},
    {32, "df3c24", 3, "fistp qword [esp]"},
    {32, "d9c1", 2, "fld st1"},
    {32, "dcc1", 2, "fadd st1, st0"},
    {32, "ddd8", 2, "fstp st0"},
    {32, "d97dfe", 3, "fnstcw word [ebp-0x2]"},
    {32, "dfe0", 2, "fnstsw ax"},
    {32, "9bdfe0", 3, "fstsw ax"},
    {32, "f20f1000", 4, "movsd xmm0, qword [eax]"},
    {32, "f30f1000", 4, "movss xmm0, dword [eax]"},
    {32, "0f2800", 3, "movaps xmm0, [eax]"},
    {32, "f20f2a00", 4, "cvtsi2sd xmm0, dword [eax]"},
    {32, "c8100000", 4, "enter 0x10, 0x0"},
    {32, "c9", 1, "leave"},
    {32, "cd80", 2, "int 0x80"},
    {32, "cc", 1, "int3"},
    {32, "90", 1, "nop"},
    {32, "0f1f440000", 5, "nop dword [eax+eax]"},
    {32, "660f1f440000", 6, "nop word [eax+eax]"},
    {32, "e680", 2, "out 0x80, al"},
    {32, "ec", 1, "in al, dx"},
    {32, "8cd8", 2, "mov eax, ds"},
    {32, "ffff", 0, "db 0xff"},
    // AVX-512 forms capstone does not decode keep their whole length, so
    // that the next instruction is read where it starts.
    {64, "62f37d203f0700", 7, "db 0x62, 0xf3, 0x7d, 0x20, 0x3f, 0x7, 0x0"},
    {64, "62f37d203f44240100", 9, "db 0x62, 0xf3, 0x7d, 0x20, 0x3f, 0x44, 0x24, 0x1, 0x0"},
    {64, "c5fb93c0", 4, "db 0xc5, 0xfb, 0x93, 0xc0"},
    {32, "c5fb93c0", 4, "db 0xc5, 0xfb, 0x93, 0xc0"},
    {64, "62f37d203f", 0, "db 0x62"},
    {64, "55", 1, "push rbp"},
    {64, "4889e5", 3, "mov rbp, rsp"},
    {64, "4883e4f0", 4, "and rsp, 0xfffffffffffffff0"},
    {64, "6aff", 2, "push 0xffffffffffffffff"},
    {64, "48c7c0ffffffff", 7, "mov rax, 0xffffffffffffffff"},
    {64, "b8ffffffff", 5, "mov eax, 0xffffffff"},
    {64, "48b8efcdab8967452301", 10, "mov rax, 0x123456789abcdef"},
    {64, "488b0510000000", 7, "mov rax, [rip+0x10]"},
    {64, "4c8d05f0ffffff", 7, "lea r8, [rip-0x10]"},
    {64, "8b042510000000", 7, "mov eax, [0x10]"},
    {64, "64488b042528000000", 9, "mov rax, [fs:0x28]"},
    {64, "ff1510000000", 6, "call qword [rip+0x10]"},
    {64, "ff2510000000", 6, "jmp qword [rip+0x10]"},
    {64, "41ff24c4", 4, "jmp qword [r12+rax*8]"},
    {64, "48ffe0", 3, "jmp rax"},
    {64, "ffd0", 2, "call rax"},
    {64, "e800000000", 5, "call 0x8048005"},
    {64, "f348ab", 3, "rep stosq"},
    {64, "66f3ab", 3, "rep stosw"},
    {64, "48a5", 2, "movsq"},
    {64, "4898", 2, "cdqe"},
    {64, "4899", 2, "cqo"},
    {64, "48cf", 2, "iretq"},
    {64, "48cb", 2, "retf"},
    {64, "48ff18", 3, "call qword far [rax]"},
    {64, "4863c7", 3, "movsxd rax, edi"},
    {64, "480fbec0", 4, "movsx rax, al"},
    {64, "4088c7", 3, "mov dil, al"},
    {64, "4589c8", 3, "mov r8d, r9d"},
    {64, "66440f6fc0", 5, "movdqa xmm8, xmm0"},
    {64, "f3c3", 2, "rep ret"},
    {64, "0f05", 2, "syscall"},
    {64, "48d1e0", 3, "shl rax, 1"},
    {64, "4883f8ff", 4, "cmp rax, 0xffffffffffffffff"},
    {64, "48c70424ffffffff", 8, "mov qword [rsp], 0xffffffffffffffff"},
    {64, "f20f100510000000", 8, "movsd xmm0, qword [rip+0x10]"},
    {64, "f30f1efa", 4, "endbr64"},
};

TEST(DisassembleX86, PrintsTheTextOfEachInstruction)
{
    for (const TextCase &c : textCases) {
        std::vector<uint8_t> bytes = fromHex(c.hex);
        char text[128];
        int length = disassembleX86(bytes.data(), text, sizeof text, c.width, 0x8048000,
                                    (int)bytes.size());
        EXPECT_EQ(c.length, length) << c.hex;
        EXPECT_STREQ(c.text, text) << c.hex;
    }
}

TEST(DisassembleX86, KeepsAll64BitsOfABranchTarget)
{
    std::vector<uint8_t> bytes = fromHex("e900000000");
    char text[64];
    EXPECT_EQ(5, disassembleX86(bytes.data(), text, sizeof text, 64, 0x7fffffff0000ULL, 5));
    EXPECT_STREQ("jmp 0x7fffffff0005", text);
}

TEST(DisassembleX86, ReadsNoMoreThanTheBytesGiven)
{
    std::vector<uint8_t> call = fromHex("e800000000");
    char text[64];
    EXPECT_EQ(0, disassembleX86(call.data(), text, sizeof text, 32, 0x1000, 3));
    EXPECT_STREQ("db 0xe8", text);
    EXPECT_EQ(0, disassembleX86(call.data(), text, sizeof text, 32, 0x1000, 0));
    EXPECT_STREQ("", text);
    // A "wait" at the end of the bytes stays a "wait" of its own.
    std::vector<uint8_t> wait = fromHex("9bdfe0");
    EXPECT_EQ(1, disassembleX86(wait.data(), text, sizeof text, 32, 0x1000, 1));
    EXPECT_STREQ("wait", text);
}

// Repeated decodes are answered from what was decoded before: only for the
// same address, width and bytes offered.
TEST(DisassembleX86, RepeatsADecodeOnlyForTheSameInputs)
{
    static const struct {
        int width;
        uint64_t address;
        const char *hex;
        int count;
        int length;
        const char *text;
    } cases[] = {
        {32, 0x1000, "e810000000", 5, 5, "call 0x1015"},
        {32, 0x2000, "e810000000", 5, 5, "call 0x2015"},
        {32, 0x1000, "e810000000", 3, 0, "db 0xe8"},
        {32, 0x1000, "e820000000", 5, 5, "call 0x1025"},
        {32, 0x1000, "4889e5", 3, 1, "dec eax"},
        {64, 0x1000, "4889e5", 3, 3, "mov rbp, rsp"},
        {32, 0x1000, "9bdfe0", 3, 3, "fstsw ax"},
        {32, 0x1000, "9bdfe0", 1, 1, "wait"},
        {32, 0x1000, "9b90", 2, 1, "wait"},
    };
    for (int round = 0; round < 2; round++)
        for (const auto &c : cases) {
            std::vector<uint8_t> bytes = fromHex(c.hex);
            char text[64];
            EXPECT_EQ(c.length, disassembleX86(bytes.data(), text, sizeof text, c.width,
                                               c.address, c.count))
                << c.hex << " round " << round;
            EXPECT_STREQ(c.text, text) << c.hex << " round " << round;
        }
}

TEST(DisassembleX86, CutsTheTextToTheBufferSize)
{
    std::vector<uint8_t> bytes = fromHex("8b448810");
    char text[8];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(4, disassembleX86(bytes.data(), text, 5, 32, 0x1000, 4));
    EXPECT_STREQ("mov ", text);
    EXPECT_EQ('x', text[5]);
}

// The direct target objdump gives a branch ("call   8049030 <f>"), or false.
static bool objdumpTarget(const std::string &text, uint64_t &target)
{
    bool branch = text[0] == 'j' || text.compare(0, 4, "call") == 0 ||
                  text.compare(0, 4, "loop") == 0;
    if (!branch)
        return false;
    const char *p = text.c_str() + strcspn(text.c_str(), " ");
    p += strspn(p, " ");
    char *end;
    target = strtoull(p, &end, 16);
    return end > p && (*end == ' ' || *end == 0);
}

// Every instruction's length as objdump reads it, and the target of at least
// `minTargets` branches.
static void compareWithObjdump(const char *fixture, int width, int minTargets = 20)
{
    std::vector<ObjdumpInsn> list = objdumpListing("objdump -d -w -M intel", fixture);
    ASSERT_GT(list.size(), 100u) << fixture;
    int checkedTargets = 0;
    for (size_t i = 0; i < list.size(); i++) {
        // The decoder sees what follows in the section, up to 16 bytes.
        std::vector<uint8_t> bytes;
        for (size_t j = i; j < list.size() && bytes.size() < 16; j++)
            bytes.insert(bytes.end(), list[j].bytes.begin(), list[j].bytes.end());
        if (bytes.size() > 16)
            bytes.resize(16);
        char text[256];
        int length = disassembleX86(bytes.data(), text, sizeof text, width, list[i].address,
                                    (int)bytes.size());
        ASSERT_EQ((int)list[i].bytes.size(), length)
            << fixture << " at " << std::hex << list[i].address << ": " << list[i].text;
        uint64_t target;
        if (objdumpTarget(list[i].text, target)) {
            const char *number = strstr(text, "0x");
            ASSERT_TRUE(number) << text;
            EXPECT_EQ(target, strtoull(number, nullptr, 16)) << list[i].text << " / " << text;
            checkedTargets++;
        }
    }
    EXPECT_GT(checkedTargets, minTargets) << fixture;
}

TEST(DisassembleX86, AgreesWithObjdumpOn32BitCode)
{
    compareWithObjdump("x86insns32_O0", 32);
    compareWithObjdump("x86insns32_O2", 32);
}

TEST(DisassembleX86, AgreesWithObjdumpOn64BitCode)
{
    compareWithObjdump("x86insns64_O2", 64);
    // AVX-512 opmask compares and moves, some of which capstone does not
    // decode.
    compareWithObjdump("x86avx512_64", 64, 10);
}

// What instructions kept as asm statements do with the status flags: a test
// of any of them reads, a change of any writes; the direction flag of
// string instructions is neither.
TEST(X86Disassembler, FlagsAccess)
{
    const struct {
        int width;
        const char *hex;
        int access;
        const char *what;
    } cases[] = {
        {32, "0fca", 0, "bswap edx"},
        {32, "0f31", 0, "rdtsc"},
        {32, "f3a4", 0, "rep movsb"},
        {32, "9c", X86FlagsRead, "pushf"},
        {32, "11c8", X86FlagsRead | X86FlagsWritten, "adc eax, ecx"},
        {32, "0f92c0", X86FlagsRead, "setb al"},
        {32, "0fa3c8", X86FlagsWritten, "bt eax, ecx"},
        {32, "39c8", X86FlagsWritten, "cmp eax, ecx"},
        {64, "660f3817c1", X86FlagsWritten, "ptest xmm0, xmm1"},
        {32, "0fa2", 0, "cpuid"},
        {32, "ff", X86FlagsRead | X86FlagsWritten, "no instruction"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = fromHex(c.hex);
        EXPECT_EQ(c.access, x86FlagsAccess(bytes.data(), (int)bytes.size(), c.width)) << c.what;
    }
}

// The common instructions read straight from their bytes print what
// capstone's decode of them prints, with the same length: at every byte
// offset of small programs (so also inside instructions, where the bytes
// are arbitrary), and at every instruction of a static C library.
static void compareQuickWithCapstone(const char *fixture, int width, bool everyOffset)
{
    std::vector<ObjdumpInsn> list = objdumpListing("objdump -d -w", fixture);
    ASSERT_GT(list.size(), 100u) << fixture;
    uint64_t base = list.front().address;
    std::vector<uint8_t> code(list.back().address + list.back().bytes.size() - base, 0);
    std::vector<size_t> starts;
    for (const ObjdumpInsn &insn : list) {
        starts.push_back(insn.address - base);
        std::copy(insn.bytes.begin(), insn.bytes.end(), code.begin() + (insn.address - base));
    }
    if (everyOffset) {
        starts.clear();
        for (size_t at = 0; at < code.size(); at++)
            starts.push_back(at);
    }
    int mismatches = 0;
    for (size_t at : starts) {
        int count = (int)std::min<size_t>(16, code.size() - at);
        char quick[256], slow[256];
        int quickLength =
            disassembleX86Afresh(&code[at], quick, sizeof quick, width, base + at, count, true);
        int slowLength =
            disassembleX86Afresh(&code[at], slow, sizeof slow, width, base + at, count, false);
        if ((quickLength != slowLength || strcmp(quick, slow) != 0) && ++mismatches <= 10)
            ADD_FAILURE() << fixture << " at " << std::hex << base + at << ": \"" << quick
                          << "\" (" << std::dec << quickLength << ") instead of \"" << slow
                          << "\" (" << slowLength << ")";
    }
    EXPECT_EQ(0, mismatches) << fixture;
}

TEST(DisassembleX86, CommonInstructionsPrintAsCapstoneDecodesThem)
{
    compareQuickWithCapstone("x86insns32_O0", 32, true);
    compareQuickWithCapstone("x86insns32_O2", 32, true);
    compareQuickWithCapstone("x86insns64_O2", 64, true);
    compareQuickWithCapstone("frames64_O2", 64, true);
    compareQuickWithCapstone("elf32_static", 32, false);
    compareQuickWithCapstone("libcrcunrolled.so", 64, false);
}

// Random byte strings, led by the opcodes and prefixes the quick decode
// knows, and cut at every length: the quick decode prints what capstone
// prints or leaves the bytes to it, in both modes.
TEST(DisassembleX86, QuickDecodeAgreesWithCapstoneOnRandomBytes)
{
    static const uint8_t leads[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x0B, 0x0C,
                                    0x0F, 0x14, 0x20, 0x25, 0x29, 0x2C, 0x31, 0x35, 0x39,
                                    0x3C, 0x3D, 0x50, 0x5F, 0x63, 0x68, 0x69, 0x6A, 0x6B,
                                    0x70, 0x7F, 0x80, 0x81, 0x83, 0x84, 0x85, 0x88, 0x89,
                                    0x8A, 0x8B, 0x8D, 0x90, 0x98, 0x99, 0xA0, 0xA1, 0xA2,
                                    0xA3, 0xA8, 0xA9, 0xB8, 0xBF, 0xC0, 0xC1, 0xC3, 0xC6,
                                    0xC7, 0xC9, 0xD0, 0xD1, 0xD2, 0xD3, 0xE8, 0xE9, 0xEB,
                                    0xF6, 0xF7, 0xFF};
    static const uint8_t prefixes[] = {0x40, 0x41, 0x44, 0x48, 0x49, 0x4C, 0x4F, 0x66,
                                       0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x64, 0x65};
    static const uint8_t seconds[] = {0x05, 0x10, 0x11, 0x1F, 0x28, 0x29, 0x40, 0x44,
                                      0x4F, 0x64, 0x6F, 0x74, 0x76, 0x7F, 0x80, 0x8F,
                                      0x90, 0x94, 0x9F, 0xAF, 0xB6, 0xB7, 0xBC, 0xBD,
                                      0xBE, 0xBF, 0xD7, 0xDA, 0xEF};
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (uint8_t)(seed >> 16);
    };
    int mismatches = 0;
    for (int round = 0; round < 30000; round++) {
        uint8_t bytes[16];
        for (uint8_t &b : bytes)
            b = next();
        int at = 0;
        if (next() & 1)
            bytes[at++] = prefixes[next() % sizeof prefixes];
        bytes[at] = leads[next() % sizeof leads];
        if (bytes[at] == 0x0F)
            bytes[at + 1] = seconds[next() % sizeof seconds];
        int width = round & 1 ? 64 : 32;
        for (int count = 1; count <= 16; count++) {
            char quick[256], slow[256];
            int quickLength = disassembleX86Afresh(bytes, quick, sizeof quick, width, 0x401000,
                                                   count, true);
            int slowLength = disassembleX86Afresh(bytes, slow, sizeof slow, width, 0x401000,
                                                  count, false);
            if ((quickLength != slowLength || strcmp(quick, slow) != 0) && ++mismatches <= 10) {
                std::string hex;
                for (int i = 0; i < count; i++) {
                    char h[4];
                    snprintf(h, sizeof h, "%02x ", bytes[i]);
                    hex += h;
                }
                ADD_FAILURE() << width << "-bit " << hex << ": \"" << quick << "\" ("
                              << quickLength << ") instead of \"" << slow << "\" ("
                              << slowLength << ")";
            }
        }
    }
    EXPECT_EQ(0, mismatches);
}

// Every x87 opcode with every ModRM byte, behind the prefixes the quick
// decode takes or leaves to capstone, with varied bytes after it and cut at
// every length: the quick decode prints what capstone prints or leaves the
// bytes to it.
TEST(DisassembleX86, FloatingPointInstructionsAgreeWithCapstone)
{
    static const uint8_t prefixes[] = {0x00, 0x64, 0x65, 0x66, 0x41, 0x48};
    static const uint8_t tails[][6] = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                       {0x25, 0x10, 0x20, 0x30, 0x40, 0x90},
                                       {0xF8, 0xFF, 0xFF, 0xFF, 0x7F, 0xC3}};
    int mismatches = 0;
    for (int width : {32, 64})
        for (uint8_t prefix : prefixes)
            for (int op = 0xD8; op <= 0xDF; op++)
                for (int modrm = 0; modrm < 256; modrm++)
                    for (const auto &tail : tails) {
                        if (width == 32 && (prefix & 0xF0) == 0x40)
                            continue;
                        uint8_t bytes[16] = {};
                        int n = 0;
                        if (prefix)
                            bytes[n++] = prefix;
                        bytes[n++] = (uint8_t)op;
                        bytes[n++] = (uint8_t)modrm;
                        memcpy(bytes + n, tail, sizeof tail);
                        n += (int)sizeof tail;
                        for (int count = 1; count <= n; count++) {
                            char quick[256], slow[256];
                            int quickLength = disassembleX86Afresh(bytes, quick, sizeof quick, width,
                                                                   0x401000, count, true);
                            int slowLength = disassembleX86Afresh(bytes, slow, sizeof slow, width,
                                                                  0x401000, count, false);
                            if ((quickLength != slowLength || strcmp(quick, slow) != 0) &&
                                ++mismatches <= 10)
                                ADD_FAILURE() << width << "-bit " << std::hex << (int)prefix << " "
                                              << op << " " << modrm << " (" << std::dec << count
                                              << " bytes): \"" << quick << "\" (" << quickLength
                                              << ") instead of \"" << slow << "\" (" << slowLength
                                              << ")";
                        }
                    }
    EXPECT_EQ(0, mismatches);
}

// The flag and register answers are kept by their bytes: the same bytes
// asked in the other mode are another instruction ("dec eax" in 32-bit
// code, "mov rbx, rax" in 64-bit code), whichever mode asks first.
TEST(X86Disassembler, KeptAnswersAreTheMode)
{
    const uint8_t bytes[] = {0x48, 0x89, 0xC3};
    for (int round = 0; round < 2; round++) {
        for (int width : {64, 32}) {
            const char *names[8];
            bool memory = true;
            int flags = -1;
            int n = x86WrittenRegisters(bytes, 3, width, names, 8, memory, false, flags);
            std::string written;
            for (int i = 0; i < n; i++)
                written += std::string(names[i]) + " ";
            EXPECT_EQ(width == 64 ? "rbx " : "eflags eax ", written) << width;
            EXPECT_EQ(width == 64 ? 0 : X86FlagsWritten, flags) << width;
            EXPECT_FALSE(memory);
        }
    }
}
