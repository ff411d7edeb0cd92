// Writes of the flags register that no test reads.
#ifndef KIV_ENGINE_FLAGWRITES_H
#define KIV_ENGINE_FLAGWRITES_H

class BinaryFile;
class Proc;
class Stmt;

// What the statement, an instruction kept as asm, does with the flags (the
// processor's InsnReadsFlags and InsnWritesFlags); 0 for any other statement.
int asmFlagsAccess(BinaryFile *file, const Stmt *s);

// Once the tests read the comparisons themselves, most values given to the
// flags register reach no reader: each such write goes, so that the body
// keeps the flags only where a test still reads them.
void removeUnreadFlagWrites(Proc *proc);

#endif
