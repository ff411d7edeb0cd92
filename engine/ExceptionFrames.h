// Microsoft's compilers register an exception handler in the prologue of
// a function with a frame pointer and take it off again before each
// return, through the thread's handler list at fs:[0]. The registration
// is machinery of the run-time library, not of the source: this removes it.
#ifndef KIV_ENGINE_EXCEPTIONFRAMES_H
#define KIV_ENGINE_EXCEPTIONFRAMES_H

#include "engine/Proc.h"

// From the prologue block's first real statement (the frame pointer just
// set up): "push -1; push handler [; push scope table]; push fs:[0];
// fs:[0] = esp" goes, with the stores that put the old list back, the
// stores of the try-level constant at [ebp-4] and, with a scope table, the
// copy of esp kept at [ebp-24]. Answers the registration's size in bytes
// (0 when the prologue holds none).
int32_t removeExceptionRegistration(Proc *proc, BasicBlock *prologue);

#endif
