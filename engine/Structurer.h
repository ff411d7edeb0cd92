// Statement structuring: turns a procedure's blocks, each a flat list of
// statements ending in gotos and two-way ifs, into one tree of C statements.
// Pattern sweeps on the block graph fold short-circuit conditions, diamonds
// and triangles into the if statements of their head block and merge chains;
// scope structuring (engine/ScopeStructurer.h) then walks what remains from
// the entry block, and the simplifier (engine/StmtSimplifier.h) tidies the
// gotos, unless blocks are being shown ("kiv -vb", optBlockDump). Afterwards
// the entry block alone holds the whole tree.
//
// The phase and its patterns are Proc members (engine/Proc.h).
#ifndef KIV_ENGINE_STRUCTURER_H
#define KIV_ENGINE_STRUCTURER_H

class BasicBlock;

// Empties a block folded into another: no statements, no instructions.
void emptyFoldedBlock(BasicBlock *block);
// While the fold sweeps run over a long block list: calls forgetInFrontier
// of the block on every listed block whose dominance frontier or immediate
// pointers may name it, and tells whether the block itself is listed.
// False, with nothing done, when no such sweep runs.
bool forgetInFoldFrontiers(BasicBlock *block, bool &listed);

#endif
