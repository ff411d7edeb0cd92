// Copies a compared register that changes before its flags are tested, so
// that the test can take the comparison itself.
#ifndef KIV_ENGINE_COMPAREDOPERANDS_H
#define KIV_ENGINE_COMPAREDOPERANDS_H

class Proc;

// The registers the comparisons of a procedure write (its flags registers):
// a block can take a predecessor's comparison only through a test of one
// of them. Past Room of them any register counts as one.
struct ComparedRegisters {
    enum { Room = 8 };
    int regs[Room];
    int count = 0;
    bool any = false;

    // Inline: asked at every comparison and every test of a register.
    bool holds(int reg) const
    {
        if (any)
            return true;
        for (int i = 0; i < count; i++)
            if (regs[i] == reg)
                return true;
        return false;
    }
    void note(int reg)
    {
        if (holds(reg))
            return;
        if (count < Room)
            regs[count++] = reg;
        else
            any = true;
    }
};

// Notes in `compared`, where given, the register of every comparison it
// passes.
void keepComparedOperands(Proc *proc, ComparedRegisters *compared = nullptr);

// A conditional jump right after the comparison that sets its flags tests
// the comparison itself. Propagation carries only comparisons of registers
// and constants; one that reads memory stays a variable holding the
// difference, which an order relation against 0 does not mean.
void carryComparisonsToTests(Proc *proc);

// A block that tests the flags before it sets them ("cmp; jb" then "je" in
// the next block) tests the comparison its only predecessor made last.
// `compared` holds the registers of all the procedure's comparisons.
void carryComparisonsAcrossBlocks(Proc *proc, const ComparedRegisters &compared);

#endif
