// "hd": one page of the current binary's bytes into the view "hd:HexDump",
// as values of 1, 2, 4 or 8 bytes in either byte order with the printable
// characters; the human form for a page view, the record form (every field
// labelled, a record at each change of section) for plain output.
#ifndef KIV_COMMANDS_HEXDUMPCOMMAND_H
#define KIV_COMMANDS_HEXDUMPCOMMAND_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/Command.h"
#include "core/TStream.h"

class BinaryFile;
class Section;

// Rows per page when the output is no page view (kivcli -q).
enum { HexDumpDefaultRows = 16, HexDumpMaxRowBytes = 256 };

class HexDumpCommand : public Command {
public:
    HexDumpCommand() : Command("hd", "Hexadecimal dump the content of the file.", "hd:HexDump") {}

    int execute(const char *args, CommandContext &context) override;

    int32_t lines = 0;       // rows left on the page
    int32_t width = 16;      // values per row
    int32_t wordSize = 1;    // bytes per value
    uint8_t cFlag = 0;
    uint8_t sFlag = 0;
    int32_t bigEndian = 0;
    int32_t offset = 0;
    Address address;
    bool plainOutput = false;
    BinaryFile *file = nullptr;

private:
    // The paging command for a distance in bytes from the current offset.
    void navigation(int64_t distance, int pageRows, String &out);
    // One data line (human form) or data record for the row's bytes
    // [a, b) of the count read.
    void dataLine(const uint8_t *bytes, int count, int a, int b, uint32_t rowOffset, bool lastRow,
                  String &out);
    void infoRecord(Section *section, String &out);

    int m_record = 0;
};

extern HexDumpCommand hexDumpCommand;

#endif
