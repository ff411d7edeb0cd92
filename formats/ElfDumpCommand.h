// "elf-dump": the structures of the active ELF file as hypertext, the file
// header, program and section headers with links to "hd" and "dis", and on
// request a symbol, relocation or string table or the dynamic table. Its
// links lead back to itself, so the file can be walked by clicking.
#ifndef KIV_FORMATS_ELFDUMPCOMMAND_H
#define KIV_FORMATS_ELFDUMPCOMMAND_H

#include <cstdint>

#include "core/Command.h"

class ELFFile;
struct ElfSectionHeader;
struct ElfSymbol;
struct ElfSymbolTableRef;
class PageWriter;

class ELFDumpCommand : public Command {
public:
    ELFDumpCommand()
        : Command("elf-dump", "Show the content of various ELF areas in the binary file.",
                  "html:ELF Dump") {}

    int execute(const char *args, CommandContext &context) override;
};

extern ELFDumpCommand elfDumpCommand;

// How a dynamic entry's value is shown.
enum DynamicLinkKind { DynLinkNone, DynLinkAddress, DynLinkCode, DynLinkOffset };

struct DynamicTagName {
    uint32_t tag;
    const char *name;       // null ends a table
    DynamicLinkKind link;
};

extern const DynamicTagName dynamicTagNames[];
extern const DynamicTagName mipsDynamicTagNames[];

// Names by value; a value past a table's end gives "unknown".
const char *elfClassName(uint32_t value);
const char *elfDataName(uint32_t value);
const char *elfFileTypeName(uint32_t value);
const char *elfMachineName(uint32_t value);
const char *elfProgramTypeName(uint32_t value);
const char *elfSectionTypeName(uint32_t value);
// The row of the tag, or null.
const DynamicTagName *findDynamicTag(const DynamicTagName *table, uint32_t tag);

// The dumps of one ELF file into one page.
class ElfDumper {
public:
    ElfDumper(ELFFile &file, PageWriter &page) : m_file(file), m_page(page) {}

    void dumpHeaders();
    void dumpSymbols(const ElfSectionHeader &symbols, const ElfSymbolTableRef &ref);
    void dumpRelocations(const ElfSectionHeader &relocations);
    void dumpStrings(uint64_t offset, uint64_t size);
    void dumpDynamic();

    // The index of the last section header at the file offset, or -1.
    int sectionAtOffset(uint64_t offset) const;
    // The value of the first entry of the dynamic table with the tag.
    bool findDynamicEntry(uint32_t tag, uint64_t &value);

private:
    void dumpSymbolLine(const ElfSymbol &symbol, uint64_t position, const ElfSectionHeader *strings);
    const char *hex(uint64_t value, char *buffer) const;

    ELFFile &m_file;
    PageWriter &m_page;
};

#endif
