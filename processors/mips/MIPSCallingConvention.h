// The two MIPS calling conventions: "_cdecl" (integers in a0 to a3, then
// the stack) and "__thiscall", which places nothing.
#ifndef KIV_PROCESSORS_MIPS_MIPSCALLINGCONVENTION_H
#define KIV_PROCESSORS_MIPS_MIPSCALLINGCONVENTION_H

#include "processors/CallingConvention.h"

class MIPSCdeclCallingConvention : public CallingConvention {
public:
    MIPSCdeclCallingConvention();
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

class MIPSThisCallCallingConvention : public CallingConvention {
public:
    MIPSThisCallCallingConvention();
};

#endif
