#include "formats/PECoffFile.h"

#include "formats/BinaryFile.h"

bool readDosHeader(BinaryFile &file, DosHeader &h)
{
    file.setBigEndian(0);
    file.seek(0);
    h.magic = file.read16();
    uint16_t *fields[] = { &h.lastPageBytes, &h.pages, &h.relocations, &h.headerParagraphs,
                           &h.minExtraParagraphs, &h.maxExtraParagraphs, &h.initialSS,
                           &h.initialSP, &h.checksum, &h.initialIP, &h.initialCS,
                           &h.relocationTableOffset, &h.overlayNumber };
    for (uint16_t *f : fields)
        *f = file.read16();
    for (uint16_t &r : h.reserved1)
        r = file.read16();
    h.oemIdentifier = file.read16();
    h.oemInformation = file.read16();
    for (uint16_t &r : h.reserved2)
        r = file.read16();
    h.newHeaderOffset = file.read32();
    return true;
}

bool isPeCoffFile(BinaryFile &file)
{
    if (!file.open())
        return false;
    DosHeader dos;
    readDosHeader(file, dos);
    if (dos.magic == 0x5A4D) {
        if (dos.newHeaderOffset >= file.fileSize)
            return false;
        file.seek(dos.newHeaderOffset);
        unsigned char sig[4];
        if (file.read(sig, 4) != 4)
            return false;
        return sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0;
    }
    file.seek(0);
    if (file.read16() != 0x14C)
        return false;
    file.seek(14);
    return file.read16() == 0;
}
