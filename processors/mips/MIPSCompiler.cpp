/*
 * Hands a symbol name to the gcc demangler for readable output.
 */
#include "processors/mips/MIPSCompiler.h"

#include "formats/Demangler.h"

void MIPSCompiler::demangle(const String &symbolName, String &out)
{
    demangleGcc(symbolName, out);
}
