// The two PowerPC calling conventions. Neither places any parameter, and
// the processor leaves both unbuilt, so it offers no convention at all.
#ifndef KIV_PROCESSORS_PPC_PPCCALLINGCONVENTION_H
#define KIV_PROCESSORS_PPC_PPCCALLINGCONVENTION_H

#include "processors/CallingConvention.h"

class PPCProcessor;

class PPCCdeclCallingConvention : public CallingConvention {
public:
    PPCCdeclCallingConvention();
    ~PPCCdeclCallingConvention() override;
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

class PPCThisCallCallingConvention : public CallingConvention {
public:
    PPCThisCallCallingConvention();
    ~PPCThisCallCallingConvention() override;
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

// How C code passes its arguments (the System V rules the compilers
// follow): integers in r3 to r10, then the stack past the back chain and
// the saved return address. The engine reads a procedure's register
// parameters by it; it is no named convention of the processor's list.
class PPCRegisterArgumentConvention : public CallingConvention {
public:
    PPCRegisterArgumentConvention();
    ~PPCRegisterArgumentConvention() override;
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

// Makes both conventions with empty register sets and stores them in the
// processor. Construction does not call it.
void buildPPCCallingConventions(PPCProcessor &cpu);

#endif
