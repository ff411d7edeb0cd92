#include "processors/x86/X86CallingConvention.h"
