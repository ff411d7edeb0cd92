// The x86 operand parser: turns one operand of the Intel text the decoder
// prints ("eax", "0x10", "dword [ebp-0x8]", "byte [eax+ecx*4+0x10]") into a
// Location, appending the address arithmetic it needs to the instruction's
// micro-operations.
#ifndef KIV_PROCESSORS_X86_X86OPERAND_H
#define KIV_PROCESSORS_X86_X86OPERAND_H

#include <cstdint>
#include <vector>

class Location;
class MicroOpList;
class X86Processor;
struct InsnInfo;

// Parses `text` with a default operand size of `size` bytes; size words in
// the text override it. The list must already carry the instruction's
// address and length, which a rip-relative operand reads. Text the parser
// does not understand becomes an expression location named by it.
Location *parseX86Operand(X86Processor &cpu, MicroOpList &list, const char *text, int size);

// The first operand of the split instruction text.
Location *parseFirstOperand(X86Processor &cpu, MicroOpList &list, const InsnInfo &insn, int size);
// The second operand when there is one, else the first.
Location *parseSourceOperand(X86Processor &cpu, MicroOpList &list, const InsnInfo &insn,
                             int size);
// The first operand without one leading "dword " or "qword " and then one
// leading "near ": the target of a jump or call.
Location *parseBranchOperand(X86Processor &cpu, MicroOpList &list, const InsnInfo &insn,
                             int size);

// The number of the register of that exact name (a leading "%" is skipped),
// or -1.
int lookupX86Register(X86Processor &cpu, const char *name);

// The number of the flags register ("eflags"), or -1 when the list has none.
int x86FlagsRegister(X86Processor &cpu);

// A byte per register number that the lifter fills on first use and that
// is made afresh with the register list: empty until then.
std::vector<uint8_t> &x86RegisterPartKinds(X86Processor &cpu);

#endif
