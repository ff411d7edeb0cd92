// Display names for symbols mangled by gcc after the Itanium C++ ABI.
#ifndef FORMATS_DEMANGLER_H
#define FORMATS_DEMANGLER_H

#include "core/TStream.h"

// Writes the readable form of mangled into out: _ZN3foo3barEv becomes
// "foo::bar(void )". A name that does not begin with "_Z" is copied unchanged,
// and so is a mangled name the demangler gives up on; a mangled String
// without text leaves out empty. The result is meant for display only.
//
// The working state is shared by the whole process: one call at a time.
// mangled and out may be the same String.
void demangleGcc(const String &mangled, String &out);

#endif
