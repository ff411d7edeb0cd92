// The x86 compiler descriptions: "msvc6", which finds function starts by
// their prologue bytes and recognises PE programs built by Microsoft's
// tools, and "msvb6", which recognises Visual Basic 5 and 6
// programs by their header and labels the run-time structures it finds.
#ifndef KIV_PROCESSORS_X86_X86COMPILER_H
#define KIV_PROCESSORS_X86_X86COMPILER_H

#include <cstdint>

#include "processors/CompilerInfo.h"

class X86Compiler : public CompilerInfo {
public:
    explicit X86Compiler(const char *text) : CompilerInfo(text) {}

    bool findFunctionStart(Address &address, BinaryFile *file) override;
    // A PE program linked by Microsoft's linker (or one that writes its
    // version numbers) or importing Microsoft's versioned run-time
    // libraries. The entry is not looked at.
    bool recognise(const Address &entry, BinaryFile *file) override;
};

class X86VBCompiler : public CompilerInfo {
public:
    explicit X86VBCompiler(const char *text) : CompilerInfo(text), header{}, projectInfo{}, file(nullptr) {}

    bool recognise(const Address &entry, BinaryFile *binary) override;

    // Reads length bytes at a 32-bit load address; with a label text, a data
    // label of that text is made there. False when no section holds it.
    bool readBlock(uint32_t address, void *buffer, int length, const char *label);
    // Reads a NUL-ended text of at most length - 1 characters.
    bool readString(uint32_t address, char *buffer, int length);
    // Labels the object table, the objects, their controls and the controls'
    // event handlers.
    bool nameObjects();

    uint8_t header[120];
    uint8_t projectInfo[60];
    BinaryFile *file;
};

#endif
