// The two ARM calling conventions, "_cdecl" and "__thiscall": the same
// register sets (r0 to r3 carry parameters, r0 the result, r0 to r3, ip and
// lr are scratch); "_cdecl" places integer parameters in r0 to r3, then on
// the stack.
#ifndef KIV_PROCESSORS_ARM_ARMCALLINGCONVENTION_H
#define KIV_PROCESSORS_ARM_ARMCALLINGCONVENTION_H

#include "processors/CallingConvention.h"

class ARMCdeclCallingConvention : public CallingConvention {
public:
    ARMCdeclCallingConvention();
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

class ARMThisCallCallingConvention : public CallingConvention {
public:
    ARMThisCallCallingConvention();
};

#endif
