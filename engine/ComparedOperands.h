// Copies a compared register that changes before its flags are tested, so
// that the test can take the comparison itself.
#ifndef KIV_ENGINE_COMPAREDOPERANDS_H
#define KIV_ENGINE_COMPAREDOPERANDS_H

class Proc;

void keepComparedOperands(Proc *proc);

// A conditional jump right after the comparison that sets its flags tests
// the comparison itself. Propagation carries only comparisons of registers
// and constants; one that reads memory stays a variable holding the
// difference, which an order relation against 0 does not mean.
void carryComparisonsToTests(Proc *proc);

// A block that tests the flags before it sets them ("cmp; jb" then "je" in
// the next block) tests the comparison its only predecessor made last.
void carryComparisonsAcrossBlocks(Proc *proc);

#endif
