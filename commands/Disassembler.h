// The disassembly listing: the hypertext lines of one instruction with what
// the program database knows about its address (symbols, source lines,
// labels with their references), its offset, address, bytes, text or lifted
// statement, the targets of an indirect jump and links on every number that
// names an address of the file.
#ifndef KIV_COMMANDS_DISASSEMBLER_H
#define KIV_COMMANDS_DISASSEMBLER_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"

class BinaryFile;
class Project;
class Section;

// One line of a listing; every line of one instruction carries that
// instruction's address and file offset (-1 for bytes of the debug target).
class DisasmLine {
public:
    DisasmLine() {}
    virtual ~DisasmLine() {}
    DisasmLine(const DisasmLine &) = delete;
    DisasmLine &operator=(const DisasmLine &) = delete;

    String text;   // finished hypertext, no newline
    Address address;
    int32_t offset = 0;
    uint8_t listed = 0;       // set on every line the listing makes
    uint8_t hasAddress = 0;   // the address field is valid
};

typedef PtrArray<DisasmLine> DisasmLineList;

// Sizes of the listing's working texts.
enum {
    DisasmLineSize = 4096,
    DisasmTextSize = 256,       // the processor's instruction text
    DisasmColumnSize = 512,     // the instruction column after escaping
    DisasmTargetsLimit = 488,   // jump targets stop once the column is longer
    DisasmStatementKeep = 511,  // characters kept of a lifted statement
    DisasmDataSize = 512        // bytes read for a value annotation
};

class Disassembler {
public:
    Disassembler() {}
    virtual ~Disassembler() {}

    // Appends the lines of the instruction at address to lines. bytes holds
    // `available` bytes read at the address (no more than the processor's
    // longest instruction); the instruction is decoded from those alone.
    // When a section holds the offset, address is first set to that
    // section's address for it. limit: lines still free on the page. Returns
    // the number of lines appended before the instruction line; when that
    // reaches the limit the instruction line is left out, otherwise it is
    // appended last and not counted. length receives the instruction's
    // length (at least 1); lastSourceLine is the caller's across calls
    // (start -1); linkOptions go into every "dis" link.
    int listAddress(BinaryFile *file, Project *project, const uint8_t *bytes, int available,
                    DisasmLineList &lines, int32_t offset, Address &address, int limit, int &length,
                    int &lastSourceLine, const char *linkOptions, bool showOffsets,
                    bool showAddresses, bool showBytes, bool showSourceLines, bool microOps);

    // A line with a copy of the text, both flags set.
    static void addLine(DisasmLineList &lines, int32_t offset, const Address &address,
                        const char *text);
};

// Copies source into destination (size bytes, NUL included) so that it is
// safe as hypertext: an at sign doubled, a tab a blank, every other byte
// below 32, 127 and every byte of 128 or more a full stop. Stops before a
// character that no longer fits whole. Returns the count written without
// the NUL; a null source writes "" and returns 0.
int escapeHypertext(char *destination, const char *source, int size);

// destination (at least 204 bytes) receives source as a C string literal:
// quotes, \" \r \n \t escapes, at most 200 characters (plus the second half
// of an escape) between the quotes. A null source gives "".
void quoteCString(char *destination, const char *source);

// The section that holds the file offset and has bytes in the file; the
// zero-filled tail of a segment lies at no offset of its own.
Section *sectionWithBytesAt(BinaryFile *file, uint32_t offset);

#endif
