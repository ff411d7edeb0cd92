// One-instruction x86 decoder: capstone decodes, this file prints the Intel
// text that the x86 classification, the operand parser and the listing read.
#ifndef KIV_PROCESSORS_X86_X86DISASSEMBLER_H
#define KIV_PROCESSORS_X86_X86DISASSEMBLER_H

#include <cstdint>

// Decodes the instruction at `bytes` (of which `count` are available) as
// 16-, 32- or 64-bit code (any other width is taken as 32) at `address`, and
// writes its text into `text` (at most `size` characters with the NUL).
// Returns the length in bytes, or 0 when the bytes do not decode; the text is
// then "db 0x%x" of the first byte (empty when no byte is available).
int disassembleX86(const uint8_t *bytes, char *text, int size, int width, uint64_t address,
                   int count);

// disassembleX86, also telling in `noTransfer` whether the decode showed
// that the instruction is no call, jump or return; false when it does not
// tell, and the text has to.
int disassembleX86NoTransfer(const uint8_t *bytes, char *text, int size, int width,
                             uint64_t address, int count, bool &noTransfer);

// The same decode done afresh, without the decodes kept from before; without
// `quick`, capstone decodes every instruction, also the common ones that
// are otherwise read straight from their bytes. Both must print one text.
int disassembleX86Afresh(const uint8_t *bytes, char *text, int size, int width,
                         uint64_t address, int count, bool quick);

// What the instruction does with the status flags: X86FlagsRead when it
// tests any of them, X86FlagsWritten when it changes any of them. Bytes
// that do not decode answer both.
enum { X86FlagsRead = 1, X86FlagsWritten = 2 };
int x86FlagsAccess(const uint8_t *bytes, int count, int width);

// The names of the registers the instruction writes (capstone's), and with
// `andRead` those it reads too, at most `max`; `memory` tells whether it
// may store to memory, and `flags` is what x86FlagsAccess answers. -1 (and
// `memory` true) when the bytes do not decode.
int x86WrittenRegisters(const uint8_t *bytes, int count, int width, const char **names, int max,
                        bool &memory, bool andRead, int &flags);

// Whether the bytes are the Linux system call of code of that width:
// syscall in 64-bit code, int $0x80 in 32-bit code.
bool isX86SystemCall(const uint8_t *bytes, int count, int width);
// The number a system call at offset `at` of `code` makes, when the code
// before it in `code` (decoded from its start) sets it as a constant; -1
// when unknown.
int64_t x86SystemCallNumber(const uint8_t *code, int length, int at, int width);

#endif
