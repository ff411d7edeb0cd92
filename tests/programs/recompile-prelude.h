/* Included before each decompiled function that recompile.py compiles on
   the x86-64 host. It gives the output's own type names the meaning the
   analysis gives them on the target: intOrPtr is the analysis' 4-byte
   integer on both targets, _unknown_ a register-wide integer. Nothing here
   declares registers or pseudo-calls: a function that uses them does not
   compile, as it should not. */
#ifndef RECOMPILE_PRELUDE_H
#define RECOMPILE_PRELUDE_H

/* gcc turns a string scan into a strlen call: the output calls the C
   library by name, as the machine code does. */
#include <string.h>

typedef int intOrPtr;
#if RECOMPILE_TARGET_BITS == 64
typedef long long _unknown_;
#else
typedef int _unknown_;
#endif

#endif
