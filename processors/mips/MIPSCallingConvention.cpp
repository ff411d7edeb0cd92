#include "processors/mips/MIPSCallingConvention.h"

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "processors/mips/MIPSProcessor.h"

// The conventions' register sets cover the registers and stay empty.
enum { MipsSetBits = MipsRegisterCount };

static void giveEmptySets(CallingConvention &convention)
{
    setRegisterSets(&convention, nullptr, nullptr, nullptr, nullptr, MipsSetBits);
}

// The first and last argument registers, a0 and a3.
enum { FirstArgRegister = 4, LastArgRegister = 7 };

MIPSCdeclCallingConvention::MIPSCdeclCallingConvention() : CallingConvention("_cdecl", 0)
{
    giveEmptySets(*this);
}

bool MIPSCdeclCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    if (!place) {
        // The caller reserves 16 bytes at its stack pointer where the
        // callee may store a0-a3: the first stack argument lies past them.
        state.stackOffset = 16;
        state.intRegister = FirstArgRegister;
        state.floatRegister = FirstArgRegister;
        return true;
    }
    if (!type)
        return false;
    placeInRegister(place, state.intRegister);
    if (type->kind != TypeInteger && type->kind != TypePointer && type->kind != TypeEnum)
        return false;
    if (state.intRegister >= FirstArgRegister && state.intRegister <= LastArgRegister) {
        state.intRegister++;
        return true;
    }
    placeOnStack(place, state.stackOffset);
    state.stackOffset += 4;
    return true;
}

MIPSThisCallCallingConvention::MIPSThisCallCallingConvention()
    : CallingConvention("__thiscall", 0)
{
    giveEmptySets(*this);
}
