// Call-argument binding and the handling of calls during propagation: the
// operations are DataFlowAnalyzer's, declared in engine/DataFlow.h
// (propagateCall, bindCallArguments, bindLibraryPushes, bindAllCalls,
// walkBlocks, bindPushedArguments, resolveImportSymbol,
// resolveImportCallee, resolveRegisterCalls).
#ifndef KIV_ENGINE_CALLBINDING_H
#define KIV_ENGINE_CALLBINDING_H

#include "engine/DataFlow.h"

#endif
