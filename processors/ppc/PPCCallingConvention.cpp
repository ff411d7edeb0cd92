#include "processors/ppc/PPCCallingConvention.h"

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
    delete cpu.cdeclConvention;
    delete cpu.thisCallConvention;
    cpu.cdeclConvention = new PPCCdeclCallingConvention;
    cpu.thisCallConvention = new PPCThisCallCallingConvention;
}
