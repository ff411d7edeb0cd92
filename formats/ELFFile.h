// The ELF reader: 32- and 64-bit files of either byte order.
#ifndef KIV_FORMATS_ELFFILE_H
#define KIV_FORMATS_ELFFILE_H

#include <cstdint>
#include <map>
#include <string>

#include "formats/BinaryFile.h"

struct ElfHeader {
    uint8_t ident[16];         // ident[4] class, ident[5] data encoding
    uint16_t type;
    uint16_t machine;
    uint32_t version;
    uint64_t entry;
    uint64_t phoff;
    uint64_t shoff;
    uint32_t flags;
    uint16_t ehsize;
    uint16_t phentsize;
    uint16_t phnum;
    uint16_t shentsize;
    uint16_t shnum;
    uint16_t shstrndx;
};

struct ElfProgramHeader {
    uint32_t type;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t paddr;
    uint64_t filesz;
    uint64_t memsz;
    uint32_t flags;
    uint32_t align;
};

struct ElfSectionHeader {
    String name;               // no text when the section has no name
    uint32_t nameOffset;
    uint32_t type;
    uint32_t flags;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint32_t info;
    uint32_t addralign;
    uint32_t entsize;
};

struct ElfSymbol {
    String name;
    uint32_t nameOffset;
    uint64_t value;
    uint64_t size;
    uint8_t info;
    uint8_t other;
    uint16_t shndx;
};

struct ElfRelocation {
    uint64_t offset;
    uint32_t type;
    uint32_t symbol;
};

// A symbol table and the string table its names come from.
struct ElfSymbolTableRef {
    uint32_t symbolOffset;
    uint32_t stringOffset;
    uint32_t symbolSize;       // 0xFFFFFFFF: not known
    uint32_t stringSize;
    char *strings;             // owned; stringSize bytes and a NUL
};

class ELFFile : public BinaryFile {
public:
    bool parsed = false;
    bool is32 = true;
    ElfProgramHeader *programHeaders = nullptr;
    char *sectionNames = nullptr;
    ElfHeader header = {};
    ElfSectionHeader *sectionHeaders = nullptr;
    ElfSymbolTableRef staticSymbols = {};
    ElfSymbolTableRef dynamicSymbols = {};
    uint32_t symbolEntrySize = 0;
    ElfSectionHeader *gotSection = nullptr;
    // How many records of the header's phnum and shnum were read: a table
    // that runs past the end of the file is cut to the records it holds.
    uint32_t programHeaderCount = 0;
    uint32_t sectionHeaderCount = 0;
    uint32_t sectionNamesSize = 0;
    // DT_PLTGOT when a segment holds it, else 0.
    uint64_t pltGotAddress = 0;
    // The MIPS GOT layout from the dynamic table.
    uint32_t mipsLocalGotCount = 0, mipsFirstGotSymbol = 0, mipsSymbolCount = 0;
    // Every import slot the relocations (and the MIPS GOT) name, by address.
    std::map<uint64_t, std::string> importSlots;

    explicit ELFFile(const char *path);
    ~ELFFile() override;

    bool open() override;
    const char *cpuName() override;
    const char *formatName() override;
    const char *modelName() override;
    void loadSegments() override;
    void buildFileMap() override;

    static bool probe(BinaryFile &candidate);

    void readHeaders();
    void readElfHeader(ElfHeader &h);
    void readProgramHeader(ElfProgramHeader &ph);
    void readSectionHeader(ElfSectionHeader &sh);
    void readSymbol(ElfSymbol &sym, const ElfSymbolTableRef &table);
    void readRelocation(ElfRelocation &rel);
    void loadDynamicTable();
    void loadSymbolTable(ElfSymbolTableRef &table);
    void noteMappingSymbol(const ElfSymbol &sym);
    void loadDynamicImports(const ElfSectionHeader &relocations);
    void scanGot(const ElfSectionHeader &got);
    void loadMipsGlobalGot();
    void nameImportStubs();
    // The import slot that a stub starting at offset k of a stub section's
    // bytes jumps through, and the stub's first address; 0 when none.
    uint64_t stubSlot(const uint8_t *bytes, uint64_t size, uint64_t k, uint64_t address, uint64_t &start);
    // The DWARF stage of the file map: debug information into the program
    // database. Whatever it throws is dropped; what it added stays.
    void loadDebugInfo();

private:
    uint64_t readAddress() { return is32 ? read32() : read64(); }
    void addElfLabel(const ElfSymbol &sym, const char *name);
    void addImportSlot(uint64_t offset, const char *name);
};

#endif
