// Copies a compared register that changes before its flags are tested, so
// that the test can take the comparison itself.
#ifndef KIV_ENGINE_COMPAREDOPERANDS_H
#define KIV_ENGINE_COMPAREDOPERANDS_H

class Proc;

void keepComparedOperands(Proc *proc);

#endif
