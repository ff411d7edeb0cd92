// Records and probe of the Portable Executable format. The DOS header reader
// also serves the DJGPP probe, whose files start with the same MZ stub.
#ifndef KIV_FORMATS_PECOFFFILE_H
#define KIV_FORMATS_PECOFFFILE_H

#include <cstdint>

class BinaryFile;

struct DosHeader {
    uint16_t magic;            // "MZ", 0x5A4D
    uint16_t lastPageBytes;
    uint16_t pages;
    uint16_t relocations;
    uint16_t headerParagraphs;
    uint16_t minExtraParagraphs;
    uint16_t maxExtraParagraphs;
    uint16_t initialSS;
    uint16_t initialSP;
    uint16_t checksum;
    uint16_t initialIP;
    uint16_t initialCS;
    uint16_t relocationTableOffset;
    uint16_t overlayNumber;
    uint16_t reserved1[4];
    uint16_t oemIdentifier;
    uint16_t oemInformation;
    uint16_t reserved2[10];
    uint32_t newHeaderOffset;  // at file offset 60
};

// Reads the 64-byte DOS header from offset 0 in little-endian order.
bool readDosHeader(BinaryFile &file, DosHeader &header);

// True for an MZ file whose new header is "PE\0\0", and for a bare i386 COFF
// object whose symbol count fits in 16 bits.
bool isPeCoffFile(BinaryFile &candidate);

#endif
