// The SPARC (version 8) instruction decoder: one 32-bit word at a given
// address becomes one line of assembler text with '%' register names. It is
// plain procedural code over a caller's buffer; the processor description
// and its lifter both read its text.
#ifndef KIV_PROCESSORS_SPARC_SPARCDECODER_H
#define KIV_PROCESSORS_SPARC_SPARCDECODER_H

#include <cstdint>

// The buffer a caller hands to the decoder must hold this many characters;
// every text the decoder writes is shorter.
enum { SparcTextSize = 128 };

// Decodes `word` at `address` into `buffer` and returns the buffer. With
// `synthOff` 0 the synthetic forms (cmp, mov, inc, ret, ...) are produced;
// with 1 every instruction is printed in its plain form.
char *sparc_decode_instr(uint32_t word, uint32_t address, char *buffer, int synthOff);

// The same, except that sethi is printed without the comma before its
// destination register.
char *sparc_decode_instr_sethi_nocomma(uint32_t word, uint32_t address, char *buffer,
                                       int synthOff);

// Format 3 with major opcode 2 (arithmetic, logic, control registers, jmpl,
// traps, save, restore) and with major opcode 3 (loads and stores).
char *arithmetic(uint32_t word, char *buffer, int synthOff);
char *memory(uint32_t word, char *buffer);

// The integer, floating-point and coprocessor branch names of the condition
// in the low four bits of the five-bit rd field (the annul bit is ignored).
const char *bicc(int rd);
const char *fbfcc(int rd);
const char *cbcc(int rd);

// The '%' name of register 0-31; any other number gives a diagnostic text
// in one static buffer.
const char *sparcRegisterName(int number);

#endif
