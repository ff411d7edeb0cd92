// Microsoft's compilers register an exception handler in the prologue of
// a function with a frame pointer and take it off again before each
// return, through the thread's handler list at fs:[0]. The registration
// is machinery of the run-time library, not of the source: this removes it.
#ifndef KIV_ENGINE_EXCEPTIONFRAMES_H
#define KIV_ENGINE_EXCEPTIONFRAMES_H

#include "engine/MicroOp.h"
#include "engine/Proc.h"

class BinaryFile;
class PoolAllocator;

// From the prologue block's first real statement (the frame pointer just
// set up): "push -1; push handler [; push scope table]; push fs:[0];
// fs:[0] = esp" goes, with the stores that put the old list back, the
// stores of the try-level constant at [ebp-4] and, with a scope table, the
// copy of esp kept at [ebp-24]. Answers the registration's size in bytes
// (0 when the prologue holds none).
int32_t removeExceptionRegistration(Proc *proc, BasicBlock *prologue);

// The run-time library's helpers that make and take down the registration
// for the function calling them ("mov eax, handler; call __EH_prolog",
// "push size; push scopes; call __SEH_prolog", "call __SEH_epilog"): a call
// of one, known by its code, is lifted as the instructions it stands for
// (the inline registration above with the frame pointer set up, or the
// tear-down with the restores and "leave"), the pushes of its arguments as
// no operation. `earlier` holds the block's instructions lifted so far.
void expandExceptionHelper(MicroOpList &call, PtrArray<MicroOpList> &earlier, BinaryFile *file,
                           Processor *cpu, PoolAllocator *microOps, PoolAllocator *locations);

#endif
