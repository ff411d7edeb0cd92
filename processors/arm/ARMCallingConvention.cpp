#include "processors/arm/ARMCallingConvention.h"

#include "engine/BitSet.h"

// The sets span the 17 registers r0 to pc and the flags.
enum { ArmSetBits = 17 };

// Makes a set from register numbers ended by -1; numbers past the set are
// ignored.
static BitSet *makeArmSet(const int *regs)
{
    BitSet *set = new BitSet;
    set->init(ArmSetBits);
    for (; *regs >= 0; regs++)
        if (*regs < ArmSetBits)
            set->set(*regs);
    return set;
}

static const int scratchList[] = {0, 1, 2, 3, 12, -1};
static const int paramList[] = {0, 1, 2, 3, -1};
static const int returnList[] = {0, -1};
static const int noRegisters[] = {-1};

static void giveArmSets(CallingConvention &convention)
{
    convention.scratchRegs = makeArmSet(scratchList);
    convention.paramRegs = makeArmSet(paramList);
    convention.returnRegs = makeArmSet(returnList);
    convention.floatReturnRegs = makeArmSet(noRegisters);
}

ARMCdeclCallingConvention::ARMCdeclCallingConvention() : CallingConvention("_cdecl", 0)
{
    giveArmSets(*this);
}

ARMCdeclCallingConvention::~ARMCdeclCallingConvention() {}

bool ARMCdeclCallingConvention::nextParam(ParamState &, const Type *, Location *)
{
    return false;
}

ARMThisCallCallingConvention::ARMThisCallCallingConvention() : CallingConvention("__thiscall", 0)
{
    giveArmSets(*this);
}

ARMThisCallCallingConvention::~ARMThisCallCallingConvention() {}

bool ARMThisCallCallingConvention::nextParam(ParamState &, const Type *, Location *)
{
    return false;
}
