// Mach-O executables and objects, 32- and 64-bit, in either byte order
// (universal "fat" containers are not read): the CPU from the header, every
// section of every segment command as a segment, a file map of the header,
// the sections and the symbol table, and the external symbols as labels.
#ifndef KIV_FORMATS_MACFILE_H
#define KIV_FORMATS_MACFILE_H

#include <cstdint>
#include <vector>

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

// Load command kinds the reader knows.
enum {
    MachSegment = 1,
    MachSymtab = 2,
    MachDysymtab = 11,
    MachUnixThread = 5,
    MachSegment64 = 0x19,
    MachMain = (int)0x80000028
};

struct MachSegmentCommand {
    uint32_t cmd;
    uint32_t cmdsize;
    char segname[17];
    uint64_t vmaddr;
    uint64_t vmsize;
    uint64_t fileoff;
    uint64_t filesize;
    uint32_t maxprot;
    uint32_t initprot;
    uint32_t nsects;
    uint32_t flags;
};

struct MachSection {
    char sectname[17];
    char segname[17];
    uint64_t addr;
    uint64_t size;
    uint32_t offset;
    uint32_t align;
    uint32_t reloff;
    uint32_t nreloc;
    uint32_t flags;            // low byte the section type, high bits attributes
    uint32_t reserved1;
    uint32_t reserved2;
};

struct MachSymtabCommand {
    uint32_t cmd;
    uint32_t cmdsize;
    uint32_t symoff;
    uint32_t nsyms;
    uint32_t stroff;
    uint32_t strsize;
};

struct MachDysymtabCommand {
    uint32_t words[20];
};

struct MachSymbol {
    uint32_t n_strx;
    uint8_t n_type;
    uint8_t n_sect;
    uint16_t n_desc;
    uint64_t n_value;
};

class MacFile : public BinaryFile {
public:
    bool is32 = true;
    MachHeader header = {};
    uint32_t loadCommandsOffset = 0;
    // Filled by the header dump when it meets the symbol-table command.
    MachSymtabCommand symtabCommand = {};
    // The file map is built once: a second build would label every symbol again.
    bool mapBuilt = false;
    // Every section header in file order: a symbol's n_sect counts them from 1.
    std::vector<MachSection> sectionHeaders;

    explicit MacFile(const char *path);

    bool open() override;
    const char *cpuName() override;
    const char *modelName() override;
    void loadSegments() override;
    void buildFileMap() override;

    // Chooses the byte order and width from the magic at offset 0 and reads
    // the header; false (with the magic left in the header) for any other
    // magic. Fat containers are not accepted.
    static bool readHeader(BinaryFile &file, MachHeader &header, bool &is32);
    static bool probe(BinaryFile &candidate);
    void loadHeader();

    // One record at the current position; the position ends after it.
    void readSegmentCommand(MachSegmentCommand &c);
    void readSection(MachSection &s);
    void readSymtabCommand(MachSymtabCommand &c);
    void readDysymtabCommand(MachDysymtabCommand &c);
    void readSymbol(MachSymbol &s);

    // Sets the area flags and dump link of a section by its type and
    // attributes; the link's file offset is the area's own.
    static void classifySection(Section &area, const MachSection &s);

    unsigned segmentCommandSize() const { return is32 ? 56 : 72; }
    unsigned sectionSize() const { return is32 ? 68 : 80; }
    unsigned symbolSize() const { return is32 ? 12 : 16; }

    // Calls handle(cmd, offset, cmdsize) for each load command from
    // loadCommandsOffset, with the stream at the command's start.
    template <typename Handler> void walkCommands(Handler handle);
    // How many section headers of a segment command at offset the command
    // and the file can hold.
    uint32_t sectionsInCommand(const MachSegmentCommand &c, uint64_t offset);

private:
    uint64_t readAddressWord() { return is32 ? read32() : read64(); }
    void readText16(char *text);
    Section *sectionArea(const MachSection &s);
    void loadSymbols(const MachSymtabCommand &c);
    void loadIndirectSymbols(const MachSymtabCommand &symtab, const MachDysymtabCommand &dysymtab);
    bool readSymbolName(const MachSymtabCommand &c, uint32_t index, String &name);
    bool readThreadEntry(uint32_t cmdsize, uint64_t &pc);
    void addEntryLabel(uint64_t address);
    // Whether a symbol's section (n_sect, from 1) holds instructions and
    // the symbol's address lies in it (the header's symbol does not).
    bool isCodeAddress(uint8_t ordinal, uint64_t address) const;
};

// Offsets are 64-bit so that a command size cannot wrap the walk back to an
// earlier command; once the walk passes the end of the file it reads a zero
// command and stops.
template <typename Handler> inline void MacFile::walkCommands(Handler handle)
{
    uint64_t offset = loadCommandsOffset;
    for (uint32_t i = 0; i < header.ncmds; i++) {
        seek(offset);
        uint32_t cmd = read32();
        uint32_t cmdsize = read32();
        if (cmd == 0 || cmdsize == 0)
            return;
        seek(offset);
        handle(cmd, offset, cmdsize);
        offset += cmdsize;
    }
}

#endif
