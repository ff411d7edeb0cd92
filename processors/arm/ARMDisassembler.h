// The ARM disassembler: one 32-bit instruction word to one line of text in
// the classic upper-case syntax ("LDMFD\tsp!, {r4-r6,lr}"), hexadecimal
// numbers written as "&" and digits. It covers the 32-bit instruction set
// with 26-bit branch addresses, generic coprocessor operations and the
// floating-point accelerator on coprocessors 1 and 2.
#ifndef KIV_PROCESSORS_ARM_ARMDISASSEMBLER_H
#define KIV_PROCESSORS_ARM_ARMDISASSEMBLER_H

#include <cstdint>

// Option bits of the disassembler.
enum {
    ArmBlankAfterComma = 2,   // ", " instead of "," in operand lists
    ArmFixPrecision = 4,      // FIX shows its precision letter
    ArmSwapBytes = 8          // the word's bytes are reversed before decoding
};

struct ArmDisasmOptions {
    uint32_t flags;
    const char *const *registerNames;   // names of registers 0 to 15
};

// Writes the text of `word` at `address` into a static buffer of 128
// characters and returns it; the text stays valid until the next call. A
// word it does not know reads "Undefined instruction".
const char *disassembleArm(uint32_t word, uint32_t address, const ArmDisasmOptions &options);

// Writes `value` at `out`: up to 99 in decimal, larger as "&" and upper-case
// hexadecimal digits. Returns the position behind the text (NUL-terminated).
char *formatArmNumber(char *out, uint32_t value);

#endif
