// Scope structuring: a walk over a procedure's block graph from its entry
// block that emits every block's statements into nested statement arrays.
// Loops become while and do-while statements holding their bodies, the
// branches of a two-way block go into the lists of its if, the targets of a
// switch into its cases, and join blocks follow the construct they close.
// A block already emitted, or still waiting at an outer level, is reached
// with a goto instead.
//
// The walk is iterative: a LIFO stack of StructRecords, each saying "emit
// this block into this array". A join pushed before its branches waits on
// the stack while they are emitted. The handlers are Proc members
// (engine/Proc.h, ScopeStructurer.cpp).
#ifndef KIV_ENGINE_SCOPESTRUCTURER_H
#define KIV_ENGINE_SCOPESTRUCTURER_H

#include "core/PtrArray.h"
#include "engine/StructRecords.h"

class BasicBlock;
class Proc;
class Stmt;

// The pending work, used as a LIFO stack.
extern PtrArray<StructRecord> structWorkStack;
// The top-level statements the walk emits.
extern PtrArray<Stmt> structResult;

// A label statement for the block, unless the block's statements already
// start with its own label.
void addBlockLabel(Proc *proc, PtrArray<Stmt> &out, BasicBlock *block);
// Every statement of the block, which keeps its array.
void appendBlockStatements(PtrArray<Stmt> &out, const BasicBlock *block);

#endif
