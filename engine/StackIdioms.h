// Stack idioms of Microsoft-compiled code that are no calls and no stack
// traffic in the source: the stack probe a large frame calls with its size
// in eax, and "push imm; pop reg", a short form of a constant move.
#ifndef KIV_ENGINE_STACKIDIOMS_H
#define KIV_ENGINE_STACKIDIOMS_H

#include "engine/Proc.h"

// "eax = SIZE; call probe" becomes "esp = esp - SIZE" (the probe only
// touches the pages and moves the stack pointer), and "push C; pop reg"
// becomes "reg = C". Runs on the lifted statements, before the stack
// depths are computed.
void rewriteStackIdioms(Proc *proc);

#endif
