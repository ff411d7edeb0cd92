// Prints a table of values read under a range check as its values.
#ifndef KIV_ENGINE_VALUETABLES_H
#define KIV_ENGINE_VALUETABLES_H

class Proc;

void inlineValueTables(Proc *proc);

#endif
