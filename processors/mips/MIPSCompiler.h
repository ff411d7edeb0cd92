// The "gcc" compiler description of the MIPS processor: no function-start
// search, and gcc's demangler for symbol names.
#ifndef KIV_PROCESSORS_MIPS_MIPSCOMPILER_H
#define KIV_PROCESSORS_MIPS_MIPSCOMPILER_H

#include "processors/CompilerInfo.h"

class MIPSCompiler : public CompilerInfo {
public:
    MIPSCompiler() : CompilerInfo("gcc") {}

    bool findFunctionStart(Address &, BinaryFile *) override { return false; }
    void demangle(const String &symbolName, String &out) override;
};

#endif
