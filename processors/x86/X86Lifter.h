// x86 instruction semantics: the mnemonic table, its semantic groups and the
// micro-operations each group makes of one instruction's Intel text.
#ifndef KIV_PROCESSORS_X86_X86LIFTER_H
#define KIV_PROCESSORS_X86_X86LIFTER_H

class MicroOpList;
class PoolAllocator;
class X86Processor;

// Lifts one instruction given as Intel text, as liftInsn does after decoding
// it: the pools become the processor's, the list's micro-operations are
// replaced and its flag byte says whether semantics were produced. The list
// keeps its address and length (a rip-relative operand reads them).
void liftX86Text(X86Processor &cpu, MicroOpList &list, const char *text, PoolAllocator *microOps,
                 PoolAllocator *locations);

#endif
