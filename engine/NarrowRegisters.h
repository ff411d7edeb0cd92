// Registers used only for their low bits: a byte moved into a data
// register keeps the register's other bits (d0 = (d0 & 0xffffff00) | y),
// so every such move reads the register's old value, back to the value it
// held at the procedure's entry. Where nothing reads those other bits, the
// moves write y alone.
#ifndef KIV_ENGINE_NARROWREGISTERS_H
#define KIV_ENGINE_NARROWREGISTERS_H

class Proc;

void dropUnreadHighParts(Proc *proc);

#endif
