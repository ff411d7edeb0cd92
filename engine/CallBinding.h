// Call-argument binding and the handling of calls during propagation: the
// operations are DataFlowAnalyzer's, declared in engine/DataFlow.h
// (propagateCall, bindCallArguments, bindLibraryPushes, bindAllCalls,
// walkBlocks, bindPushedArguments, resolveImportSymbol,
// resolveImportCallee, resolveRegisterCalls).
#ifndef KIV_ENGINE_CALLBINDING_H
#define KIV_ENGINE_CALLBINDING_H

#include "engine/DataFlow.h"

// The stack bytes that the conversions of a printf-style format ask for
// beyond the fixed arguments (scanf-style: every conversion takes a
// pointer), each argument rounded up to the pointer size; -1 when a
// conversion is not understood, so the caller binds nothing extra.
int formatArgumentBytes(const char *format, bool scanStyle, int pointerSize);

// A new register location node for the register, as wide as it is.
ExprNode *registerNode(Proc *proc, int reg);

// Binds the pushes and stack-slot stores before a call that has no
// arguments yet, by the stack depth of each statement (used by the block
// walk of the call-parameter phase).
void bindOutgoingArguments(DataFlowAnalyzer &flow, ExprNode *call, Stmt *statement,
                           BasicBlock *block, int index);

// A jump away at the entry's stack depth (a tail call: the callee returns
// to this procedure's caller) becomes a return of the call, with the
// arguments stored into this procedure's own argument slots.
void bindTailCall(DataFlowAnalyzer &flow, Stmt *statement, BasicBlock *block, int index);

#endif
