#include "processors/x86/X86Operand.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/x86/X86NameIndex.h"
#include "processors/x86/X86Processor.h"

// ---- Parser ---------------------------------------------------------------

// A processor's register names with their numbers, for a probe instead of
// a walk along the list on every operand. Made again when the register list
// is not the one it was made from.
struct X86RegisterIndex {
    const X86Processor *cpu;
    RegisterDesc *const *list;
    int count;
    X86NameIndex byName;
    int flags;   // the number of "eflags", which every comparison writes
    // The first letters of the names: most operands ("dword [eax]",
    // "0x10") are told apart from every register by their first letter.
    bool firstLetters[256];
    // The lifter's answers about each register, made on its first use.
    std::vector<uint8_t> partKinds;
};

static bool indexFits(const X86RegisterIndex &index, const X86Processor &cpu)
{
    return index.cpu == &cpu && index.list == cpu.registers.data() &&
           index.count == cpu.registers.count();
}

static std::vector<X86RegisterIndex> registerIndexes;
// The index answered last: a run lifts for one processor at a time.
static size_t lastRegisterIndex = 0;

// The processor's index, found among those made or made now. Kept out of
// line: registerIndexOf runs for every name the lifter looks up.
[[gnu::noinline]] static const X86RegisterIndex &findRegisterIndex(const X86Processor &cpu)
{
    std::vector<X86RegisterIndex> &indexes = registerIndexes;
    for (size_t i = 0; i < indexes.size(); i++)
        if (indexFits(indexes[i], cpu)) {
            lastRegisterIndex = i;
            return indexes[i];
        }
    X86RegisterIndex fresh = {&cpu, cpu.registers.data(), cpu.registers.count(), {}, -1, {}, {}};
    // The register list holds the descriptor table's names at their
    // numbers, so its position is the register number; of two registers
    // with one name the lower number stays.
    for (int n = 0; n < cpu.registers.count(); n++) {
        RegisterDesc *desc = cpu.registers.at(n);
        if (desc && desc->name.c_str()) {
            fresh.byName.add(desc->name.c_str(), n);
            fresh.firstLetters[(uint8_t)desc->name.c_str()[0]] = true;
        }
    }
    fresh.flags = fresh.byName.find("eflags");
    for (size_t i = 0; i < indexes.size(); i++)
        if (indexes[i].cpu == &cpu) {
            indexes[i] = std::move(fresh);
            lastRegisterIndex = i;
            return indexes[i];
        }
    indexes.push_back(std::move(fresh));
    lastRegisterIndex = indexes.size() - 1;
    return indexes.back();
}

static inline const X86RegisterIndex &registerIndexOf(const X86Processor &cpu)
{
    if (lastRegisterIndex < registerIndexes.size() &&
        indexFits(registerIndexes[lastRegisterIndex], cpu))
        return registerIndexes[lastRegisterIndex];
    return findRegisterIndex(cpu);
}

int lookupX86Register(X86Processor &cpu, const char *name)
{
    if (*name == '%')
        name++;
    const X86RegisterIndex &index = registerIndexOf(cpu);
    return index.firstLetters[(uint8_t)*name] ? index.byName.find(name) : -1;
}

int x86FlagsRegister(X86Processor &cpu) { return registerIndexOf(cpu).flags; }

std::vector<uint8_t> &x86RegisterPartKinds(X86Processor &cpu)
{
    registerIndexOf(cpu);
    return registerIndexes[lastRegisterIndex].partKinds;
}

// The register named by the `length` characters at `name`, or -1.
static int lookupRegisterSpan(X86Processor &cpu, const char *name, size_t length)
{
    const X86RegisterIndex &index = registerIndexOf(cpu);
    return length && index.firstLetters[(uint8_t)*name] ? index.byName.find(name, length) : -1;
}

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Size words and the operand size in bytes they set; 0 for any other word.
static int sizeWord(const char *word, size_t length)
{
    static const struct {
        const char *word;
        size_t length;
        int size;
    } words[] = {{"byte", 4, 1},  {"short", 5, 2}, {"word", 4, 2},   {"long", 4, 4},
                 {"dword", 5, 4}, {"quad", 4, 8},  {"double", 6, 8}, {"qword", 5, 8}};
    for (const auto &w : words)
        if (w.length == length && memcmp(word, w.word, length) == 0)
            return w.size;
    return 0;
}

// A segment-prefixed address ("fs:0x0", "gs:ecx+0x14"): the flat segments
// add nothing; fs and gs add their base, a named value ("__fs", "__gs") that
// the C output can hold. False for a word that names no segment.
static bool segmentOperand(X86Processor &cpu, MicroOpList &list, const char *name,
                           const char *rest, int size, Location *&result)
{
    static const char *const flat[] = {"cs", "ds", "es", "ss"};
    for (const char *segment : flat)
        if (strcmp(name, segment) == 0) {
            result = parseX86Operand(cpu, list, rest, size);
            return true;
        }
    if (strcmp(name, "fs") != 0 && strcmp(name, "gs") != 0)
        return false;
    Location *offset = parseX86Operand(cpu, list, rest, 4);
    result = cpu.newExpression(name[0] == 'f' ? "__fs" : "__gs", cpu.is64 ? 8 : 4);
    if (offset->kind == LocConstant && offset->value == 0)
        return true;
    MicroOp *op = cpu.newMicroOp(OpAdd, 4);
    op->dest = cpu.newTemporary(4);
    op->src1 = result;
    op->src2 = offset;
    list.append(op);
    result = op->dest;
    return true;
}

// Reads an operand and what follows it, alternating between the operand
// (a number, a size word, a register, "rip") and the operator behind it. A
// sum or difference takes everything after its sign as the right operand, so
// "a+b*4-8" is a + ((b * 4) - 8).
Location *parseX86Operand(X86Processor &cpu, MicroOpList &list, const char *text, int size)
{
    const char *p = text;
    Location *result = nullptr;
    for (;;) {
        // Phase A: an operand.
        while (isBlank(*p))
            p++;
        if (p[0] == '0' && p[1] == 'x') {
            const char *end = p;
            int64_t value = parseNumber(p, &end, 16);
            // A 32-bit processor reads an immediate as signed 32 bits.
            if (!cpu.is64)
                value = (int32_t)(uint32_t)value;
            p = end;
            result = cpu.newConstant(value, size);
        } else if (isDigit(*p)) {
            int64_t value = 0;
            for (; isDigit(*p); p++)
                value = (int64_t)((uint64_t)value * 10 + (uint64_t)(*p - '0'));
            result = cpu.newConstant(value, size);
        } else {
            // A word starts with a letter and may go on with digits ("r8",
            // "xmm0"); a size word sets the size and another operand follows.
            const char *word = p;
            const char *end = p;
            if (isLetter(*end))
                while (isLetter(*end) || isDigit(*end))
                    end++;
            size_t length = (size_t)(end - word);
            int wordSize = sizeWord(word, length);
            if (wordSize) {
                size = wordSize;
                p = end;
                continue;
            }
            if (length == 3 && strncmp(word, "rip", 3) == 0) {
                // The next instruction's address plus the displacement.
                uint64_t base = list.address.value() + (uint64_t)list.length;
                p = end;
                if (strncmp(p, "+0x", 3) == 0) {
                    const char *after = p;
                    base += (uint64_t)parseNumber(p + 1, &after, 16);
                    p = after;
                }
                result = cpu.newConstant((int64_t)base, 64);
            } else if (length > 0 && length < 16) {
                int reg = lookupRegisterSpan(cpu, word, length);
                char name[16];
                if (reg < 0 && *end == ':') {
                    memcpy(name, word, length);
                    name[length] = 0;
                }
                if (reg < 0 && *end == ':' && segmentOperand(cpu, list, name, end + 1, size, result)) {
                    p = end;
                } else if (reg >= 0 && *end == ':') {
                    // A segment-like prefix: the operand is what follows.
                    result = parseX86Operand(cpu, list, end + 1, size);
                    p = end;
                } else if (reg >= 0) {
                    result = cpu.newRegisterLocation(reg);
                    p = end;
                }
            }
        }

        // Phase B: what follows the operand.
        for (;;) {
            while (isBlank(*p))
                p++;
            if (*p == '+' && !result) {
                p++;   // a leading plus sign
                break;
            }
            if (*p == '+' || *p == '-') {
                // The temporary is numbered before the right operand's own
                // temporaries, and its operation follows their operations.
                MicroOp *op = cpu.newMicroOp(*p == '+' ? OpAdd : OpSub, size);
                op->dest = cpu.newTemporary(size);
                op->src1 = result ? result : cpu.newConstant(0, size);
                op->src2 = parseX86Operand(cpu, list, p + 1, 4);
                list.append(op);
                return op->dest;
            }
            if (*p == '*') {
                p++;
                int64_t scale = 0;
                for (; isDigit(*p); p++)
                    scale = scale * 10 + (*p - '0');
                MicroOp *op = cpu.newMicroOp(OpMul, size);
                op->dest = cpu.newTemporary(size);
                op->src1 = result ? result : cpu.newConstant(0, size);
                op->src2 = cpu.newConstant(scale, size);
                list.append(op);
                result = op->dest;
                break;
            }
            if (*p == '[') {
                p++;
                if (*p == '%')
                    p++;
                return cpu.newMemory(parseX86Operand(cpu, list, p, 4), size);
            }
            // The end of the operand: a closing bracket, a comma, the end of
            // the text, or a word that is no register.
            return result ? result : cpu.newExpression(p, size);
        }
    }
}

static const char *operandText(const InsnInfo &insn, int index)
{
    for (int i = 0; i < index; i++)
        if (!insn.operands[i])
            return "";
    return insn.operands[index] ? insn.operands[index] : "";
}

Location *parseFirstOperand(X86Processor &cpu, MicroOpList &list, const InsnInfo &insn, int size)
{
    return parseX86Operand(cpu, list, operandText(insn, 0), size);
}

Location *parseSourceOperand(X86Processor &cpu, MicroOpList &list, const InsnInfo &insn,
                             int size)
{
    const char *text = insn.operands[0] && insn.operands[1] ? insn.operands[1]
                                                              : operandText(insn, 0);
    return parseX86Operand(cpu, list, text, size);
}

Location *parseBranchOperand(X86Processor &cpu, MicroOpList &list, const InsnInfo &insn,
                             int size)
{
    const char *text = operandText(insn, 0);
    if ((text[0] == 'd' || text[0] == 'q') && strncmp(text + 1, "word ", 5) == 0)
        text += 6;
    if (text[0] == 'n' && strncmp(text, "near ", 5) == 0)
        text += 5;
    return parseX86Operand(cpu, list, text, size);
}
