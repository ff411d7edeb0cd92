/*
 * Builds and hands out the register sets of a calling convention. Each set is made from a list
 * ended by a negative number, is owned by the convention, and reaches callers only as a copy into
 * their own set. The base convention places no parameters; the two place functions at the end fill
 * in a Location for code that does.
 */
#include "processors/CallingConvention.h"

#include "core/database/Location.h"
#include "engine/BitSet.h"

CallingConvention::CallingConvention(const char *text, int pops)
    : popsArgs(pops), scratchRegs(nullptr), paramRegs(nullptr), returnRegs(nullptr),
      floatReturnRegs(nullptr)
{
    if (text)
        name = text;
}

// Takes the pointer by reference and nulls it, so freeing the same set again does nothing.
static void freeSet(BitSet *&set)
{
    if (set) {
        set->release();
        delete set;
        set = nullptr;
    }
}

CallingConvention::~CallingConvention()
{
    freeSet(scratchRegs);
    freeSet(paramRegs);
    freeSet(returnRegs);
    freeSet(floatReturnRegs);
}

int CallingConvention::calleePops() { return popsArgs; }

static void copySet(const BitSet *from, BitSet &out)
{
    if (from)
        out.copy(*from);
}

void CallingConvention::getScratchRegs(BitSet &out) { copySet(scratchRegs, out); }

void CallingConvention::getParamRegs(BitSet &out) { copySet(paramRegs, out); }

bool CallingConvention::nextParam(ParamState &, const Type *, Location *) { return false; }

void CallingConvention::getReturnRegs(BitSet &out) { copySet(returnRegs, out); }

void CallingConvention::getFloatReturnRegs(BitSet &out) { copySet(floatReturnRegs, out); }

// The list {3, 5, -1} sets bits 3 and 5. The caller owns the result.
static BitSet *makeSet(const int *regs, int bits)
{
    BitSet *set = new BitSet;
    set->init(bits);
    for (; regs && *regs >= 0; regs++)
        set->set(*regs);   // numbers past the set's size are ignored
    return set;
}

void setRegisterSets(CallingConvention *convention, const int *scratch, const int *params,
                     const int *returns, const int *floatReturns, int bits)
{
    if (!convention)
        return;
    // The old sets go first, since the assignments below overwrite the only pointers to them.
    freeSet(convention->scratchRegs);
    freeSet(convention->paramRegs);
    freeSet(convention->returnRegs);
    freeSet(convention->floatReturnRegs);
    convention->scratchRegs = makeSet(scratch, bits);
    convention->paramRegs = makeSet(params, bits);
    convention->returnRegs = makeSet(returns, bits);
    convention->floatReturnRegs = makeSet(floatReturns, bits);
}

CallingConvention *makeCallingConvention(const char *name, const int *scratch, const int *params,
                                         const int *returns, const int *floatReturns)
{
    // The caller owns the new convention.
    CallingConvention *convention = new CallingConvention(name, 0);
    setRegisterSets(convention, scratch, params, returns, floatReturns);
    return convention;
}

void placeInRegister(Location *place, int reg)
{
    // init runs before the assignments so that it cannot undo them.
    place->init();
    place->kind = LocRegister;
    place->reg = (uint16_t)reg;
}

void placeOnStack(Location *place, int offset)
{
    place->init();
    place->kind = LocFrameBase;
    place->value = offset;
}
