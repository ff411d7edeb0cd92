// "mac-dump": the header and load commands of the active Mach-O file field
// by field ("-h"), and its symbol table ("-t"), as hypertext with links to
// the hex dump and the disassembly of what the fields point at.
#ifndef KIV_FORMATS_MACDUMPCOMMAND_H
#define KIV_FORMATS_MACDUMPCOMMAND_H

#include <cstdint>

#include "core/Command.h"

class PageWriter;
class MacFile;

class MacDumpCommand : public Command {
public:
    MacDumpCommand()
        : Command("mac-dump", "Show the content of various MachO areas in the binary file.",
                  "html:Mac Dump") {}

    int execute(const char *args, CommandContext &context) override;
};

extern MacDumpCommand macDumpCommand;

// {value, name} pairs ended by an empty name.
struct MacValueName {
    uint32_t value;
    const char *name;
};

extern const MacValueName macMagicNames[];
extern const MacValueName macCpuTypeNames[];
extern const MacValueName macFileTypeNames[];
extern const MacValueName macCommandNames[];

// The name of the value, "?" when the table does not hold it.
const char *lookupValueName(const MacValueName *table, uint32_t value);

// The dumps of one Mach-O file into one page. The header dump records the
// symbol-table command in the reader, where the symbol dump finds it.
class MacDumper {
public:
    MacDumper(MacFile &file, PageWriter &page) : m_file(file), m_page(page) {}

    void dumpHeader();
    void dumpSymbols();

private:
    void dumpSegment(uint64_t o);
    void dumpSymtab(uint64_t o);
    void dumpDysymtab(uint64_t o);
    void dumpDylib(uint64_t o, bool linker);
    // formatAddress text of an address field: "0x" and 8 or 16 digits.
    void addressText(uint64_t value, char *text, int size);

    MacFile &m_file;
    PageWriter &m_page;
};

#endif
