// Writes of the flags register that no test reads.
#ifndef KIV_ENGINE_FLAGWRITES_H
#define KIV_ENGINE_FLAGWRITES_H

class Proc;

// Once the tests read the comparisons themselves, most values given to the
// flags register reach no reader: each such write goes, so that the body
// keeps the flags only where a test still reads them.
void removeUnreadFlagWrites(Proc *proc);

#endif
