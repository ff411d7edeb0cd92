// "pe-dump": the headers and tables of the active PE file as hypertext, one
// table per option, with links to the hex dump of what the fields point at
// and to the other options.
#ifndef KIV_FORMATS_PEDUMPCOMMAND_H
#define KIV_FORMATS_PEDUMPCOMMAND_H

#include <cstdint>
#include <set>

#include "core/Command.h"
#include "formats/PECoffFile.h"

class PageWriter;

class PEDumpCommand : public Command {
public:
    PEDumpCommand()
        : Command("pe-dump", "Show the content of various PE COFF areas in the binary file.",
                  "html:PE Dump") {}

    int execute(const char *args, CommandContext &context) override;
};

extern PEDumpCommand peDumpCommand;

// Records read only for the dumps (little-endian, at the current position).
struct ResourceDirectory {
    uint32_t characteristics;
    uint32_t timeStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint16_t namedEntryCount;
    uint16_t idEntryCount;
};

// Top bit of nameOrId: a name; of offsetToData: a subdirectory. The low 31
// bits of each count from the start of the resource data.
struct ResourceDirectoryEntry {
    uint32_t nameOrId;
    uint32_t offsetToData;
};

struct ResourceDataEntry {
    uint32_t dataRva;
    uint32_t size;
    uint32_t codePage;
    uint32_t reserved;
};

// The load configuration directory in either layout; the fields that are
// 32 bits wide in PE32 and 64 in PE32+ are held as 64-bit values.
struct LoadConfigDirectory {
    uint32_t characteristics;   // the size of the structure
    uint32_t timeStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t globalFlagsClear;
    uint32_t globalFlagsSet;
    uint32_t criticalSectionDefaultTimeout;
    uint64_t deCommitFreeBlockThreshold;
    uint64_t deCommitTotalFreeThreshold;
    uint64_t lockPrefixTable;
    uint64_t maximumAllocationSize;
    uint64_t virtualMemoryThreshold;
    uint64_t processAffinityMask;
    uint32_t processHeapFlags;
    uint16_t csdVersion;
    uint16_t reserved;
    uint64_t editList;
    uint64_t securityCookie;
    uint64_t seHandlerTable;
    uint64_t seHandlerCount;
};

void readResourceDirectory(PECoffFile &file, ResourceDirectory &d);
void readResourceEntry(PECoffFile &file, ResourceDirectoryEntry &e);
void readResourceDataEntry(PECoffFile &file, ResourceDataEntry &e);
void readLoadConfig(PECoffFile &file, LoadConfigDirectory &d);

// Appends "0x%04X  " with the name's length and the name's characters (each
// 16-bit character as its low byte, '@' doubled) to the buffer's text;
// false when no segment holds the address.
bool readResourceNameAtRva(PECoffFile &file, char *buffer, int capacity, uint32_t rva);

extern const ValueName peMachineNames[];
extern const ValueName peCharacteristicNames[];
extern const ValueName peSubsystemNames[];
extern const ValueName peDllCharacteristicNames[];
extern const ValueName peBaseRelocationNames[];
extern const char *const peDirectoryLinks[PeDirectoryCount];

// Appends the names of the table's bits set in value, joined by '|'.
void formatFlagNames(char *buffer, int capacity, const ValueName *table, uint32_t value);

// The stand-in of an option that prints nothing of its own.
void notImplemented(PageWriter &page);

// The dumps of one PE file into one page.
class PeDumper {
public:
    PeDumper(PECoffFile &file, PageWriter &page) : m_file(file), m_page(page) {}

    void dumpHeaders();
    void dumpSymbols();
    void dumpExports();
    void dumpImports();
    void dumpResources();
    void dumpDebugDirectory();
    void dumpBaseRelocations();
    void dumpCertificates();
    void dumpLoadConfig();

private:
    void dumpResourceDirectory(uint64_t table, int level, uint64_t base, uint32_t resourceRva);
    // The segment holding imageBase + rva and the file offset there.
    Section *locate(uint32_t rva, uint64_t &offset);
    // locate for a table the dump starts at; false after the error line
    // that names the table when no segment holds it.
    bool locateTable(uint32_t rva, uint64_t &offset, const char *table);
    const char *timeText(uint32_t stamp);

    PECoffFile &m_file;
    PageWriter &m_page;
    std::set<uint64_t> m_shownDirectories;
    char m_time[64];
};

#endif
