#include "processors/arm/ARMCallingConvention.h"

#include "core/database/Type.h"
#include "processors/arm/ARMProcessor.h"

// The sets span the registers r0 to pc, the flags and the carry. A call changes
// r0 to r3, ip and lr (the return address).
enum { ArmSetBits = ArmRegisterCount };

static const int scratchList[] = {0, 1, 2, 3, 12, 14, -1};
static const int paramList[] = {0, 1, 2, 3, -1};
static const int returnList[] = {0, -1};

// The argument registers r0 to r3.
enum { LastArgRegister = 3 };

static void giveArmSets(CallingConvention &convention)
{
    setRegisterSets(&convention, scratchList, paramList, returnList, nullptr, ArmSetBits);
}

ARMCdeclCallingConvention::ARMCdeclCallingConvention() : CallingConvention("_cdecl", 0)
{
    giveArmSets(*this);
}

// Integers and pointers take r0 to r3 in turn, then the stack from the
// entry's stack pointer up. Other types are not placed.
bool ARMCdeclCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    if (!place) {
        state.stackOffset = 0;
        state.intRegister = 0;
        state.floatRegister = 0;
        return true;
    }
    if (!type || (type->kind != TypeInteger && type->kind != TypePointer && type->kind != TypeEnum))
        return false;
    if (state.intRegister <= LastArgRegister) {
        placeInRegister(place, state.intRegister++);
        return true;
    }
    placeOnStack(place, state.stackOffset);
    state.stackOffset += 4;
    return true;
}

ARMThisCallCallingConvention::ARMThisCallCallingConvention() : CallingConvention("__thiscall", 0)
{
    giveArmSets(*this);
}
