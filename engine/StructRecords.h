// The working records of statement structuring and the block-pattern rules
// that rewrite the statements at the end of a block into more structured
// forms (gotos into returns, breaks and continues, branch targets inlined,
// guarded do-while loops into while and for loops, unused labels dropped).
//
// Each rule answers whether it changed something, so a driver can apply
// rules until none applies. The rules on one block are Proc members
// (engine/Proc.h); the ones on statement lists are here.
#ifndef KIV_ENGINE_STRUCTRECORDS_H
#define KIV_ENGINE_STRUCTRECORDS_H

#include "core/PtrArray.h"

class BasicBlock;
class Loop;
class Stmt;

// One unit of scope-structuring work: emit the block into the statement
// array, in this loop context. Join and switch join are carried along and
// not used for decisions.
struct StructRecord {
    BasicBlock *block;
    PtrArray<Stmt> *out;
    Loop *loop;
    BasicBlock *header;
    BasicBlock *latch;
    BasicBlock *exit;
    BasicBlock *join;
    BasicBlock *switchJoin;
};

// Every record pushStructNode handed out since the last release, in order.
extern PtrArray<StructRecord> structRecordRegistry;

// A new record with every field null, listed in the registry. The caller
// fills it and pushes it on the work stack.
StructRecord *pushStructNode();
// Deletes every listed record and releases the registry's storage.
void releaseStructRecords();

// The goto becomes the return it reaches; a return expression statement
// lends its root, so the text reads "return x;" once.
void becomeReturn(Stmt *jump, const Stmt *ret);

// The rule that never applies.
bool neverApplies(BasicBlock *block);

// In every block that ends with an if, the last real statement of each
// branch list becomes a continue when it is a goto to the continue block and
// a break when it is a goto to the break block.
void markBreakContinue(const PtrArray<BasicBlock> &blocks, const BasicBlock *continueBlock,
                       const BasicBlock *breakBlock);

// An if guarding a do-while on the same condition becomes a while loop, and
// a for loop when the body ends by assigning an operand of the condition
// (taking the assignment before the loop as its init when it assigns one).
void recogniseLoops(PtrArray<Stmt> &list);

// Every label and goto statement of the list and its nested lists.
void collectLabelsAndGotos(const PtrArray<Stmt> &list, PtrArray<Stmt> &labels,
                           PtrArray<Stmt> &gotos);

#endif
