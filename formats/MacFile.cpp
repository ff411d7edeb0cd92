#include "formats/MacFile.h"

bool MacFile::readHeader(BinaryFile &file, MachHeader &h, bool &is32)
{
    file.seek(0);
    file.setBigEndian(1);
    h.magic = file.read32();
    int big;
    switch (h.magic) {
    case 0xFEEDFACE: big = 1; is32 = true; break;
    case 0xFEEDFACF: big = 1; is32 = false; break;
    case 0xCEFAEDFE: big = 0; is32 = true; break;
    case 0xCFFAEDFE: big = 0; is32 = false; break;
    default: return false;
    }
    file.setBigEndian(big);
    file.seek(0);
    h.magic = file.read32();
    h.cputype = file.read32();
    h.cpusubtype = file.read32();
    h.filetype = file.read32();
    h.ncmds = file.read32();
    h.sizeofcmds = file.read32();
    h.flags = file.read32();
    h.reserved = is32 ? 0 : file.read32();
    return true;
}

bool MacFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    MachHeader h;
    bool is32;
    if (!readHeader(file, h, is32))
        return false;
    return h.magic == 0xFEEDFACE || h.magic == 0xFEEDFACF;
}
