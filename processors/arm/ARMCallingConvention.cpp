#include "processors/arm/ARMCallingConvention.h"

// The sets span the 17 registers r0 to pc and the flags.
enum { ArmSetBits = 17 };

static const int scratchList[] = {0, 1, 2, 3, 12, -1};
static const int paramList[] = {0, 1, 2, 3, -1};
static const int returnList[] = {0, -1};

static void giveArmSets(CallingConvention &convention)
{
    setRegisterSets(&convention, scratchList, paramList, returnList, nullptr, ArmSetBits);
}

ARMCdeclCallingConvention::ARMCdeclCallingConvention() : CallingConvention("_cdecl", 0)
{
    giveArmSets(*this);
}

ARMThisCallCallingConvention::ARMThisCallCallingConvention() : CallingConvention("__thiscall", 0)
{
    giveArmSets(*this);
}
