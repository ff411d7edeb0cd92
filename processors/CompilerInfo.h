// What a processor knows about the code one compiler produces: where its
// functions begin, whether a program was built by it, and how its symbol
// names are shown. A processor owns its descriptions for the whole run.
#ifndef KIV_PROCESSORS_COMPILERINFO_H
#define KIV_PROCESSORS_COMPILERINFO_H

#include "core/AddrTable.h"
#include "core/TStream.h"

class BinaryFile;

class CompilerInfo {
public:
    explicit CompilerInfo(const char *text) : name(text) {}
    virtual ~CompilerInfo() {}
    CompilerInfo(const CompilerInfo &) = delete;
    CompilerInfo &operator=(const CompilerInfo &) = delete;

    // On true the address has moved forward to the next function start
    // after it; the caller calls again with each result to walk a section.
    virtual bool findFunctionStart(Address &, BinaryFile *) { return false; }
    // Whether the program at the entry was built by this compiler; it may
    // add labels to the file's symbols.
    virtual bool recognise(const Address &, BinaryFile *) { return false; }
    // The display form of a symbol name: the name itself.
    virtual void demangle(const String &symbolName, String &out);

    String name;
};

#endif
