// Prints a variable of a loaded binary as a C declaration with an
// initialiser: its bytes, read from the file at its address, shown by its
// type as integers, floating-point numbers, arrays and aggregates of
// members.
#ifndef KIV_FORMATS_DATADUMPER_H
#define KIV_FORMATS_DATADUMPER_H

#include <cstdint>

#include "core/AddrTable.h"

class BinaryFile;
class Section;
class TStream;
class Type;
class Variable;

class DataDumper {
public:
    DataDumper(TStream &out, BinaryFile &source) : out(&out), source(&source) {}
    virtual ~DataDumper() {}

    // "type name = value;\n"; nothing for a variable without a type. With
    // links the type's name links to its type tree.
    void dumpVariable(Variable *variable, bool links);
    void dumpValue(const Address &address, Type *type);
    void dumpAggregate(const Address &address, Type *type);
    void dumpArray(const Address &address, Type *type, int dimension);

    TStream *out;         // not owned
    BinaryFile *source;   // not owned

private:
    // Reads size bytes at the current position in the file's byte order;
    // the zero-filled part of a segment holds no file bytes and reads 0.
    uint64_t readValue(int size, bool zeroFilled);
};

#endif
