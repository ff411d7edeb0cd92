#include "formats/COFFFile.h"

#include "formats/PECoffFile.h"

bool COFFFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    file.setBigEndian(1);
    file.seek(0);
    switch (file.read16()) {
    case 0x0088: case 0x0089: case 0x0150: case 0x0151: case 0x0152:
    case 0x4C01: case 0x7501:
        return true;
    default:
        return false;
    }
}

uint32_t DJGPPFile::stubSize(uint16_t pages, uint16_t lastPageBytes)
{
    uint32_t size = (uint32_t)pages * 512;
    if (lastPageBytes != 0)
        size = size + lastPageBytes - 512;
    return size;
}

bool DJGPPFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    DosHeader dos;
    readDosHeader(file, dos);
    if (dos.magic != 0x5A4D)
        return false;
    uint32_t stub = stubSize(dos.pages, dos.lastPageBytes);
    if (stub >= file.fileSize)
        return false;
    file.seek(stub);
    return file.read16() == 0x014C;
}
