// Mach-O executables, 32- and 64-bit, in either byte order. Only the probe
// and the header record are here so far.
#ifndef KIV_FORMATS_MACFILE_H
#define KIV_FORMATS_MACFILE_H

#include <cstdint>

#include "formats/BinaryFile.h"

struct MachHeader {
    uint32_t magic;
    uint32_t cputype;
    uint32_t cpusubtype;
    uint32_t filetype;
    uint32_t ncmds;
    uint32_t sizeofcmds;
    uint32_t flags;
    uint32_t reserved;         // 64-bit files only
};

class MacFile : public BinaryFile {
public:
    // Chooses the byte order and width from the magic at offset 0 and reads
    // the header; false (with the magic left in the header) for any other
    // magic. Fat containers are not accepted.
    static bool readHeader(BinaryFile &file, MachHeader &header, bool &is32);
    static bool probe(BinaryFile &candidate);
};

#endif
