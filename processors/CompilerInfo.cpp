/*
 * Gives the default display form of a symbol name, unchanged.
 */
#include "processors/CompilerInfo.h"

void CompilerInfo::demangle(const String &symbolName, String &out)
{
    if (symbolName.hasText())
        out = symbolName.c_str();
    else
        out = "";
}
