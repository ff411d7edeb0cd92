// Lifting of one PowerPC instruction from its disassembly text: the
// mnemonic selects an operation and a width from the lifting table, and
// each operand text becomes a location through the operand parser, which
// may append the address arithmetic of a memory operand first.
#ifndef KIV_PROCESSORS_PPC_PPCLIFTER_H
#define KIV_PROCESSORS_PPC_PPCLIFTER_H

#include <cstdint>

class Location;
class MicroOpList;
class PPCProcessor;
struct InsnInfo;
struct MicroOp;

// A lifting-table row: the width word's low byte is the operation's size in
// bits (0 for branches); bit 8 marks unsigned forms.
struct PpcLiftRow {
    const char *mnemonic;
    int code;
    int width;
};

// The row of that exact mnemonic, or null.
const PpcLiftRow *findPpcLiftRow(const char *mnemonic);

// The register number of a register name: "ctr" 35, "lr" 34, any other
// text its decimal value.
int ppcRegisterNumber(const char *text);

class PPCLifter {
public:
    PPCLifter(PPCProcessor &processor, MicroOpList &target) : cpu(processor), list(target) {}

    // Lifts the instruction at the list's address from `count` bytes;
    // 1 when lifted, 0 (and no micro-operations) otherwise.
    int lift(const uint8_t *bytes, int count);

    // The location an operand text stands for, with `size` as the size of
    // the constants, temporaries and memory it makes.
    Location *parseOperand(const char *text, int size);

private:
    int liftText(InsnInfo &insn);
    int liftSpecial(InsnInfo &insn);
    int liftCarrying(InsnInfo &insn);
    int liftShiftRightAlgebraic(InsnInfo &insn);
    void setCarry(Location *left, int relation, Location *right);
    void appendLoad(const char *m, int width, Location *value, Location *source);
    void liftRotate(Location *dest, Location *source, int shift, int mb, int me);
    Location *reg(int number);
    Location *constant(int64_t value, int size);
    Location *temporary(int size);
    Location *memory(const Location *address, int size);
    Location *expression(const char *text, int size);
    MicroOp *make(int code, int size, Location *dest, Location *src1 = nullptr,
                  Location *src2 = nullptr, int mask = 0);

    PPCProcessor &cpu;
    MicroOpList &list;
};

#endif
