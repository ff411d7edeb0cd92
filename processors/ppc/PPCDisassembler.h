// The PowerPC disassembler: one 32-bit instruction word to one line of text
// ("mnemonic operands", the operands separated by commas without blanks).
// Pieces of text are built in a static scratch arena, so the decoder is not
// reentrant and a returned text lives until the next word is decoded.
#ifndef KIV_PROCESSORS_PPC_PPCDISASSEMBLER_H
#define KIV_PROCESSORS_PPC_PPCDISASSEMBLER_H

#include <cstddef>
#include <cstdint>

// The text of `word` at `address`; "?" for a word that is not recognised.
const char *disassemblePpcWord(uint32_t address, uint32_t word);

// "%lu" of the value, in the arena.
const char *formatUnsigned(unsigned long value);

// Values below 10 in decimal, others as "0x%lx", in the arena.
const char *formatNumber(unsigned long value);

// The value read as a signed number of `bits` bits, times 4, plus the
// address of the word being decoded, through formatNumber.
const char *ppcBranchTarget(uint32_t value, int bits);

// Grows `block` (or allocates one when it is null) to `size` bytes; on
// failure it reports the size and ends the program.
void *ppcAllocate(void *block, size_t size);

#endif
