// Register use and frame analysis: the Proc operations are declared in
// engine/Proc.h (computeRegisterUsage, propagateStackOffsets,
// removeFrameReferences, copyReturns, printFrameUsage and the prologue
// helpers); this header holds the statement tests they share.
#ifndef KIV_ENGINE_FRAMEANALYSIS_H
#define KIV_ENGINE_FRAMEANALYSIS_H

#include <cstdint>

#include "engine/Proc.h"

// From the index downwards, the first statement that is not an empty
// expression statement; the index follows it. Null when none is left.
Stmt *previousStatement(BasicBlock *block, int &index);

// A copy of the node from the procedure's pool, children shared.
ExprNode *copyNode(Proc *proc, const ExprNode *node);

// Whether the type, past its typedefs, is a 64-bit integer: what a 32-bit
// processor returns in a register pair.
class Type;
bool isIntegerOfEightBytes(Type *type);

// sp = sp - N (or fp - N): the frame's allocation of N >= 0 bytes.
bool isStackAllocation(const Stmt *statement, int32_t &amount);
// sp = sp + N, or sp = &variable of a frame slot: the release of N >= 0
// bytes.
bool isStackRelease(const Stmt *statement, int32_t &amount);

// gcc's i386 main realigns its stack: "lea 4(%esp),%ecx; and $-16,%esp;
// push -4(%ecx); push %ebp; mov %esp,%ebp" and the mirror at its exits.
// Reads of the arguments through %ecx (or a register copied from it)
// become frame-pointer reads of the incoming arguments, and the
// realignment, the copy of the return address and the saves of %ecx go;
// the frame is then an ordinary one. Runs after translateIdioms.
void removeStackRealignment(Proc *proc);

// After the call arguments are bound: deletes what is left of the
// machine's stack handling, which C does not show: every assignment to the
// stack pointer, the frame pointer loaded from it, pushes and pops of the
// registers the procedure saves, and assignments of a value to itself.
void removeStackPlumbing(Proc *proc);

#endif
