// Calling conventions: which registers a call may change, which carry
// parameters and results, whether the callee removes its stack arguments and
// where each successive parameter is placed.
#ifndef KIV_PROCESSORS_CALLINGCONVENTION_H
#define KIV_PROCESSORS_CALLINGCONVENTION_H

#include "core/TStream.h"

struct BitSet;
class Location;
class Type;

// The placement state of one function's parameters; the convention resets it
// (nextParam without a location) before the first parameter.
class ParamState {
public:
    ParamState() : intRegister(0), floatRegister(0), stackOffset(0) {}
    virtual ~ParamState() {}

    int intRegister;     // the next integer parameter register (-1: none left)
    int floatRegister;   // the next floating-point parameter register
    int stackOffset;     // the next stack offset in bytes
};

class CallingConvention {
public:
    // Register sets have this many bits; higher register numbers are left out.
    enum { SetBits = 72 };

    CallingConvention(const char *name, int popsArgs);
    virtual ~CallingConvention();
    CallingConvention(const CallingConvention &) = delete;
    CallingConvention &operator=(const CallingConvention &) = delete;

    virtual int calleePops();
    // Each copies the convention's set into the caller's; nothing happens
    // when the convention has no such set.
    virtual void getScratchRegs(BitSet &out);
    virtual void getParamRegs(BitSet &out);
    // Without a location: resets the state and answers true. Without a
    // type: false. Otherwise places the next parameter of that type into
    // the location and advances the state. The base places nothing.
    virtual bool nextParam(ParamState &state, const Type *type, Location *place);
    virtual void getReturnRegs(BitSet &out);
    virtual void getFloatReturnRegs(BitSet &out);

    String name;
    int popsArgs;
    BitSet *scratchRegs;
    BitSet *paramRegs;
    BitSet *returnRegs;
    BitSet *floatReturnRegs;
};

// Makes the convention's four sets of `bits` bits from register lists ended
// by a negative number, replacing any sets it had. A null list gives an
// empty set. A set copied out changes only as many bits as it has.
void setRegisterSets(CallingConvention *convention, const int *scratch, const int *params,
                     const int *returns, const int *floatReturns,
                     int bits = CallingConvention::SetBits);

// A plain convention of that name that pops nothing and places nothing.
CallingConvention *makeCallingConvention(const char *name, const int *scratch, const int *params,
                                         const int *returns, const int *floatReturns);

// Places: a register, or the frame-base slot at a stack offset.
void placeInRegister(Location *place, int reg);
void placeOnStack(Location *place, int offset);

#endif
