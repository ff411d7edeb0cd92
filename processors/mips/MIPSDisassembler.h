// The MIPS table disassembler: one 32-bit instruction word to one line of
// text. It knows the MIPS III integer instructions with the MIPS IV
// conditional moves and prefetch; coprocessor words are unknown to it.
#ifndef KIV_PROCESSORS_MIPS_MIPSDISASSEMBLER_H
#define KIV_PROCESSORS_MIPS_MIPSDISASSEMBLER_H

#include <cstdint>

// The names of the 32 general registers, "zero" to "ra".
extern const char *const mipsRegisterNames[32];

// Writes the text of `word` at `address` ("addiu sp,sp,#0xffffffe0") into a
// static buffer and returns it; the text stays valid until the next call.
// A word no table entry accepts reads "Unknown opcode 0x%08lx".
const char *disassembleMips(uint32_t address, uint32_t word);

#endif
