// Plain COFF files (m68k big-endian, i386 little-endian) and DJGPP
// executables (an MZ stub followed by an i386 COFF image). Only the probes
// are here so far.
#ifndef KIV_FORMATS_COFFFILE_H
#define KIV_FORMATS_COFFFILE_H

#include "formats/BinaryFile.h"

class COFFFile : public BinaryFile {
public:
    // True when the first 16-bit word, read big-endian, is an m68k COFF magic
    // or an i386 magic stored little-endian.
    static bool probe(BinaryFile &candidate);
};

class DJGPPFile : public COFFFile {
public:
    // The size of the MZ stub that precedes the COFF header.
    static uint32_t stubSize(uint16_t pages, uint16_t lastPageBytes);
    // True for an MZ file with an i386 COFF magic right after its stub.
    static bool probe(BinaryFile &candidate);
};

#endif
