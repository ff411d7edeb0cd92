/*
 * Supplies calling conventions whose nextParam places one argument at a time. The two conventions
 * that buildPPCCallingConventions stores in the processor refuse each request, while the register
 * one walks the argument registers and then the stack. Its progress lives in the caller's
 * ParamState, so a call with a null place has to come first to set the starting values.
 */
#include "processors/ppc/PPCCallingConvention.h"

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BitSet.h"
#include "processors/ppc/PPCProcessor.h"

// The sets cover the registers and stay empty.
enum { PpcSetBits = PpcRegisterCount };

static BitSet *emptySet()
{
    BitSet *set = new BitSet;
    set->init(PpcSetBits);
    return set;
}

static void giveEmptySets(CallingConvention &convention)
{
    convention.scratchRegs = emptySet();
    convention.paramRegs = emptySet();
    convention.returnRegs = emptySet();
    convention.floatReturnRegs = emptySet();
}

PPCCdeclCallingConvention::PPCCdeclCallingConvention() : CallingConvention("_cdecl", 0)
{
    giveEmptySets(*this);
}

PPCCdeclCallingConvention::~PPCCdeclCallingConvention() {}

bool PPCCdeclCallingConvention::nextParam(ParamState &, const Type *, Location *) { return false; }

PPCThisCallCallingConvention::PPCThisCallCallingConvention() : CallingConvention("__thiscall", 0)
{
    giveEmptySets(*this);
}

PPCThisCallCallingConvention::~PPCThisCallCallingConvention() {}

bool PPCThisCallCallingConvention::nextParam(ParamState &, const Type *, Location *)
{
    return false;
}

void buildPPCCallingConventions(PPCProcessor &cpu)
{
    // Deleting first lets a repeated call replace the pair without a leak; the pointers must be
    // null or own their objects.
    delete cpu.cdeclConvention;
    delete cpu.thisCallConvention;
    cpu.cdeclConvention = new PPCCdeclCallingConvention;
    cpu.thisCallConvention = new PPCThisCallCallingConvention;
}

// The first and last argument registers.
enum { FirstArgRegister = 3, LastArgRegister = 10, FirstStackArgument = 8 };

PPCRegisterArgumentConvention::PPCRegisterArgumentConvention()
    : CallingConvention("__sysv", 0)
{
    giveEmptySets(*this);
}

PPCRegisterArgumentConvention::~PPCRegisterArgumentConvention() {}

bool PPCRegisterArgumentConvention::nextParam(ParamState &state, const Type *type,
                                              Location *place)
{
    if (!place) {
        state.intRegister = FirstArgRegister;
        state.stackOffset = FirstStackArgument;
        return true;
    }
    if (!type)
        return false;
    // Other kinds are refused before the state moves, so a refusal uses up no register or stack
    // slot.
    if (type->kind != TypeInteger && type->kind != TypePointer && type->kind != TypeEnum)
        return false;
    // Arguments one to eight take r3 to r10; the ninth goes to stack offset 8 and the tenth to 12.
    if (state.intRegister >= FirstArgRegister && state.intRegister <= LastArgRegister) {
        placeInRegister(place, state.intRegister++);
        return true;
    }
    placeOnStack(place, state.stackOffset);
    state.stackOffset += 4;
    return true;
}
