// Calling-convention inference: the Proc operations are declared in
// engine/Proc.h (computeCallingConvention, computeAllCallingConventions,
// addRegisterParameters, bindCallParameters).
#ifndef KIV_ENGINE_CONVENTIONINFERENCE_H
#define KIV_ENGINE_CONVENTIONINFERENCE_H

#include "engine/Proc.h"

// A variable "r<number>" stored in the register: the location is set to
// that register (a new one when none is given) and copied into the
// variable's storage list. The procedure that lists it owns it.
Variable *makeRegisterVariable(int reg, Location *where);

#endif
