// The two ARM calling conventions, "_cdecl" and "__thiscall": the same
// register sets (r0 to r3 carry parameters, r0 the result, r0 to r3 and ip
// are scratch) and no parameter placement of their own.
#ifndef KIV_PROCESSORS_ARM_ARMCALLINGCONVENTION_H
#define KIV_PROCESSORS_ARM_ARMCALLINGCONVENTION_H

#include "processors/CallingConvention.h"

class ARMCdeclCallingConvention : public CallingConvention {
public:
    ARMCdeclCallingConvention();
};

class ARMThisCallCallingConvention : public CallingConvention {
public:
    ARMThisCallCallingConvention();
};

#endif
