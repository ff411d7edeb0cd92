// Single-assignment temporary substitution: Proc::substituteSingleTemps,
// declared in engine/Proc.h.
#ifndef KIV_ENGINE_TEMPSUBSTITUTION_H
#define KIV_ENGINE_TEMPSUBSTITUTION_H

#include "engine/Proc.h"

#endif
