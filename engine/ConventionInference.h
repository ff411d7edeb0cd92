// Calling-convention inference: the Proc operations are declared in
// engine/Proc.h (computeCallingConvention, computeAllCallingConventions,
// addRegisterParameters, bindCallParameters).
#ifndef KIV_ENGINE_CONVENTIONINFERENCE_H
#define KIV_ENGINE_CONVENTIONINFERENCE_H

#include "engine/Proc.h"

// A variable "r<number>" stored in the register: the location is set to
// that register (a new one when none is given) and copied into the
// variable's storage list. The procedure that lists it owns it.
Variable *makeRegisterVariable(int reg, Location *where);

// The name of a frame slot the inference makes: "_a<offset>" above the
// frame base, "_v<distance>" at or below it, the number written as
// printf's "%d" writes its int value. The text needs 16 bytes.
void frameVariableName(char *text, int64_t offset);

class CallingConvention;
class Processor;

// The convention of a processor that passes arguments in registers, as the
// file's system calls; null where arguments go on the stack.
CallingConvention *registerArgumentConvention(const Proc *proc);

// Where the stack parameters start above the entry's stack pointer: past
// the return address, or past the home area of a register convention.
int firstStackParameter(const Proc *proc);

// Whether the code reads or writes the frame slot at that offset as one
// 4-byte value and no other way: a stack parameter whose parts elsewhere
// are bits of it.
bool wholeParameterSlot(const Proc *proc, int64_t offset);

// The register holding the low 32 bits of a 64-bit one ("rdi": "edi",
// "r8": "r8d"), or -1 when the processor has none: 32-bit writes and reads
// of an argument register go through it.
int lowHalfRegister(Processor *cpu, int reg);

// The number of the processor's register of that name, or -1.
int registerNamed(Processor *cpu, const char *name);

// The processor's register of a DWARF register number, or -1 on a
// processor whose numbering is not known.
int debugRegister(Processor *cpu, int number);

class Variable;

// The processor's register the debug information places a parameter in at
// its procedure's entry (for the whole procedure, or in the first range of
// its location list), or -1: callers pass it there, whatever the
// convention says.
int debugEntryRegister(Processor *cpu, const Variable *p, uint64_t entry);

#endif
