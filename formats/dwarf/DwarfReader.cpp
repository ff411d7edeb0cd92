/*
 * Reads the DWARF 2 and 3 debug information of an ELF file and hands its entries to import hooks,
 * with an optional text dump alongside. dwarfReaderMain loads the ELF header and section table
 * into statics, notes the debug sections in a DwarfContext and passes that to a DwarfReader. For a
 * unit, readAbbreviations indexes the declarations, walkDie finds the one for an entry,
 * decodeAttribute fills attrs and handleTag calls the hook. Nesting lives in scopes and
 * pendingEnd. Results travel through members such as tag, form and value, so the order of calls
 * matters. Stream errors are thrown and end the run.
 */
#include "formats/dwarf/DwarfReader.h"

#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/dwarf/DwarfImport.h"

// Static storage starts as zero, so nothing is dumped until dumpEnabled is set.
bool DwarfReader::dumpEnabled;
// Opened by the first logDwarfDump call that finds it null and closed when the run ends. The next
// run opens the path again and truncates it, so the file holds the dump of one run.
FILE *DwarfReader::dumpFile;
bool DwarfReader::printAbbrevTables;
ELFFile *DwarfReader::currentFile;
const char *DwarfReader::dumpPath = "/tmp/d2.out";

// The ELF header and section table of the current run. They stay until the
// next run replaces them.
static DwarfElfHeader elfHeader;
// Sized from the header's section count before it is filled, because sectionName is already called
// for a section while the table is being read.
static std::vector<DwarfSectionHeader> sectionTable;
static std::vector<char> sectionNames;   // the section-name string table, 0-terminated
// Set when the dump file could not be opened, so that later dump lines do not try again.
// dwarfReaderMain clears it at the start of a run.
static bool dumpOpenFailed;

// ---------------------------------------------------------------------------
// Names for the dump.

struct TagName {
    uint32_t code;
    const char *name;
};

// Searched from the front by code, so the order of the rows has no meaning to the lookup.
static const TagName tagNames[] = {
    {0x00, "TAG_padding"}, {0x01, "TAG_array_type"}, {0x02, "TAG_class_type"},
    {0x03, "TAG_entry_point"}, {0x04, "TAG_enumeration_type"}, {0x05, "TAG_formal_parameter"},
    {0x08, "TAG_imported_declaration"}, {0x0a, "TAG_label"}, {0x0b, "TAG_lexical_block"},
    {0x0d, "TAG_member"}, {0x0f, "TAG_pointer_type"}, {0x10, "TAG_reference_type"},
    {0x11, "TAG_compile_unit"}, {0x12, "TAG_string_type"}, {0x13, "TAG_structure_type"},
    {0x15, "TAG_subroutine_type"}, {0x16, "TAG_typedef"}, {0x17, "TAG_union_type"},
    {0x18, "TAG_unspecified_parameters"}, {0x19, "TAG_variant"}, {0x1a, "TAG_common_block"},
    {0x1b, "TAG_common_inclusion"}, {0x1c, "TAG_inheritance"}, {0x1d, "TAG_inlined_subroutine"},
    {0x1e, "TAG_module"}, {0x1f, "TAG_ptr_to_member_type"}, {0x20, "TAG_set_type"},
    {0x21, "TAG_subrange_type"}, {0x22, "TAG_with_stmt"}, {0x23, "TAG_access_declaration"},
    {0x24, "TAG_base_type"}, {0x25, "TAG_catch_block"}, {0x26, "TAG_const_type"},
    {0x27, "TAG_constant"}, {0x28, "TAG_enumerator"}, {0x29, "TAG_file_type"},
    {0x2a, "TAG_friend"}, {0x2b, "TAG_namelist"}, {0x2c, "TAG_namelist_item"},
    {0x2d, "TAG_packed_type"}, {0x2e, "TAG_subprogram"}, {0x2f, "TAG_template_type_parameter"},
    {0x30, "TAG_template_value_parameter"}, {0x31, "TAG_thrown_type"}, {0x32, "TAG_try_block"},
    {0x33, "TAG_variant_part"}, {0x34, "TAG_variable"}, {0x35, "TAG_volatile_type"},
    {0x36, "TAG_dwarf_procedure (DWARF3)"}, {0x37, "TAG_restrict_type (DWARF3)"},
    {0x38, "TAG_interface_type (DWARF3)"}, {0x39, "TAG_namespace (DWARF3)"},
    {0x3a, "TAG_imported_module (DWARF3)"}, {0x3b, "TAG_unspecified_type (DWARF3)"},
    {0x3c, "TAG_compile_unit"}, {0x3d, "TAG_imported_unit (DWARF3)"},
    {0x3e, "TAG_mutable_type (DWARF3)"}, {0x4081, "TAG_MIPS_loop"},
    {0x4101, "TAG_GNU_format_label"}, {0x4102, "TAG_GNU_function_template"},
    {0x4103, "TAG_GNU_class_template"},
};

// Returns a static name, or the text built in buffer for a code outside the table; in that case
// the result lives no longer than the caller's buffer. Tag 0x4090 gives "WARNING: Unknown tag
// 16528 (0x4090)". The longest such text takes 46 bytes with its terminator.
static const char *tagName(uint32_t tag, char *buffer, size_t size)
{
    for (const TagName &t : tagNames)
        if (t.code == tag)
            return t.name;
    snprintf(buffer, size, "WARNING: Unknown tag %d (0x%x)", (int)tag, tag);
    return buffer;
}

// How an attribute's value is kept and how the dump prints it.
enum AttrStore { StoreNumber, StoreAddress, StoreText, StoreLocation, StoreExpression,
                 StoreTrampoline, StorePresence, StoreNothing };
enum AttrPrint { PrintDec, PrintHex, PrintText, PrintUnknown, PrintEnum, PrintEnumLong,
                 PrintLocation, PrintAddress, PrintCall, PrintCount, PrintStartScope,
                 PrintDeclFile, PrintTrampoline };

// One row describes how fileAttribute stores an attribute and how dumpAttribute prints it. The two
// choices are independent: a StoreNothing attribute is still printed, but its slot stays absent.
struct AttrInfo {
    uint32_t code;
    const char *name;
    // StoreNumber keeps the low 32 bits, StoreAddress the full 64 as well. StoreLocation lets a
    // data4 or data8 value be taken as a location-list offset for certain tags, which
    // StoreExpression does not. StorePresence records that the attribute occurred and keeps no
    // value.
    uint8_t store;
    uint8_t print;
    // Indexed by the value itself. A null entry marks a number without a name and is printed as
    // otherName, just like a number past the end.
    const char *const *values;   // names of enumerated values
    int valueCount;
    const char *otherName;       // name of a value outside the list
};

// Value 4 prints "C++"; value 0 hits the null entry and prints the "?" of its attrInfos row.
static const char *const languageNames[] = {
    nullptr, "C89", "C", "Ada83", "C++", "Cobol74", "Cobol85", "Fortran77", "Fortran90",
    "Pascal83", "Modula2", "Java", "C99", "Ada95", "Fortran95"};
static const char *const orderingNames[] = {"ORD_row_major", "ORD_col_major"};
static const char *const visibilityNames[] = {nullptr, "local", "exported", "qualified"};
static const char *const inlineNames[] = {"not inlined", "inlined", "declared not inlined",
                                          "declared inlined"};
static const char *const accessibilityNames[] = {nullptr, "public", "protected", "private"};
static const char *const conventionNames[] = {nullptr, "normal", "program", "nocall"};
static const char *const discrListNames[] = {"label", "range"};
static const char *const encodingNames[] = {
    nullptr, "ATE_address", "ATE_boolean", "ATE_complex_float", "ATE_float", "ATE_signed",
    "ATE_signed_char", "ATE_unsigned", "ATE_unsigned_char", "ATE_imaginary_float (DWARF3)"};
static const char *const caseNames[] = {"case sensitive", "up_case", "down_case",
                                        "case insensitive"};
static const char *const virtualityNames[] = {"none", "virtual", "pure_virtual"};

// Fills two neighbouring fields of AttrInfo, values and valueCount. The argument has to be an
// array: a pointer would compile but give a wrong count.
#define ENUMS(a) a, (int)(sizeof(a) / sizeof(a[0]))

// The position of a row is the attribute's slot number in DieAttributes, so rows may be reordered
// but a code must appear once. Names are printed as they stand: location attributes get no
// separator after the name, and AT_entry_pc brings its own trailing space because dumpAttribute
// adds none for it.
static const AttrInfo attrInfos[] = {
    {AT_sibling, "AT_sibling", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_location, "AT_location", StoreLocation, PrintLocation, nullptr, 0, nullptr},
    {AT_name, "AT_name", StoreText, PrintText, nullptr, 0, nullptr},
    {AT_ordering, "AT_ordering", StoreNumber, PrintEnum, ENUMS(orderingNames), "ORD_unknown"},
    {AT_subscr_data, "AT_subscr_data", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_byte_size, "AT_byte_size", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_bit_offset, "AT_bit_offset", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_bit_size, "AT_bit_size", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_element_list, "AT_element_list", StoreNumber, PrintUnknown, nullptr, 0, nullptr},
    {AT_stmt_list, "AT_stmt_list", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_low_pc, "AT_low_pc", StoreAddress, PrintAddress, nullptr, 0, nullptr},
    {AT_high_pc, "AT_high_pc", StoreAddress, PrintAddress, nullptr, 0, nullptr},
    {AT_language, "AT_language", StoreNumber, PrintEnumLong, ENUMS(languageNames), "?"},
    {AT_member, "AT_member", StorePresence, PrintUnknown, nullptr, 0, nullptr},
    {AT_discr, "AT_discr", StorePresence, PrintUnknown, nullptr, 0, nullptr},
    {AT_discr_value, "AT_discr_value", StorePresence, PrintUnknown, nullptr, 0, nullptr},
    {AT_visibility, "AT_visibility", StoreNumber, PrintEnum, ENUMS(visibilityNames), "?"},
    {AT_import, "AT_import", StoreNumber, PrintUnknown, nullptr, 0, nullptr},
    {AT_string_length, "AT_string_length", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_common_reference, "AT_common_reference", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_comp_dir, "AT_comp_dir", StoreText, PrintText, nullptr, 0, nullptr},
    {AT_const_value, "AT_const_value", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_containing_type, "AT_containing_type", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_default_value, "AT_default_value", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_inline, "AT_inline", StoreNumber, PrintEnum, ENUMS(inlineNames), "?"},
    {AT_is_optional, "AT_is_optional", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_lower_bound, "AT_lower_bound", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_producer, "AT_producer", StoreText, PrintText, nullptr, 0, nullptr},
    {AT_prototyped, "AT_prototyped", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_return_addr, "AT_return_addr ", StoreExpression, PrintLocation, nullptr, 0, nullptr},
    {AT_start_scope, "AT_start_scope", StoreNumber, PrintStartScope, nullptr, 0, nullptr},
    {AT_stride_size, "AT_stride_size", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_upper_bound, "AT_upper_bound", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_abstract_origin, "AT_abstract_origin", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_accessibility, "AT_accessibility", StoreNumber, PrintEnum, ENUMS(accessibilityNames), "?"},
    {AT_address_class, "AT_address_class", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_artificial, "AT_artificial", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_base_types, "AT_base_types", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_calling_convention, "AT_calling_convention", StoreNumber, PrintEnum, ENUMS(conventionNames), "?"},
    {AT_count, "AT_count", StoreNumber, PrintCount, nullptr, 0, nullptr},
    {AT_data_member_location, "AT_data_member_location ", StoreExpression, PrintLocation, nullptr, 0, nullptr},
    {AT_decl_column, "AT_decl_column", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_decl_file, "AT_decl_file", StoreNumber, PrintDeclFile, nullptr, 0, nullptr},
    {AT_decl_line, "AT_decl_line", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_declaration, "AT_declaration", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_discr_list, "AT_discr_list", StoreNumber, PrintEnum, ENUMS(discrListNames), "?"},
    {AT_encoding, "AT_encoding", StoreNumber, PrintEnum, ENUMS(encodingNames), "ATE_unknown"},
    {AT_external, "AT_external", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_frame_base, "AT_frame_base ", StoreLocation, PrintLocation, nullptr, 0, nullptr},
    {AT_friend, "AT_friend", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_identifier_case, "AT_identifier_case", StoreNumber, PrintEnum, ENUMS(caseNames), "?"},
    {AT_macro_info, "AT_macro_info", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_namelist_items, "AT_namelist_items", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_priority, "AT_priority", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_segment, "AT_segment", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_declaration_ref, "AT_declaration_ref", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_static_link, "AT_static_link", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_type, "AT_type", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_use_location, "AT_use_location", StoreExpression, PrintLocation, nullptr, 0, nullptr},
    {AT_variable_parameter, "AT_variable_parameter", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_virtuality, "AT_virtuality", StoreNumber, PrintEnum, ENUMS(virtualityNames), "?"},
    {AT_vtable_elem_location, "AT_vtable_elem_location", StoreExpression, PrintLocation, nullptr, 0, nullptr},
    {AT_allocated, "AT_allocated (DWARF3)", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_associated, "AT_associated (DWARF3)", StoreNothing, PrintHex, nullptr, 0, nullptr},
    {AT_data_location, "AT_data_location (DWARF3)", StoreNothing, PrintHex, nullptr, 0, nullptr},
    {AT_stride, "AT_stride (DWARF3)", StoreNothing, PrintHex, nullptr, 0, nullptr},
    {AT_entry_pc, "AT_entry_pc (DWARF3) ", StoreNothing, PrintAddress, nullptr, 0, nullptr},
    {AT_use_UTF8, "AT_use_UTF8 (DWARF3)", StoreNothing, PrintDec, nullptr, 0, nullptr},
    {AT_extension, "AT_extension (DWARF3)", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_ranges, "AT_ranges (DWARF3)", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_trampoline, "AT_trampoline (DWARF3)", StoreTrampoline, PrintTrampoline, nullptr, 0, nullptr},
    {AT_call_column, "AT_call_column (DWARF3)", StoreNumber, PrintCall, nullptr, 0, nullptr},
    {AT_call_file, "AT_call_file (DWARF3)", StoreNumber, PrintCall, nullptr, 0, nullptr},
    {AT_call_line, "AT_call_line (DWARF3)", StoreNumber, PrintCall, nullptr, 0, nullptr},
    {AT_description, "AT_description (DWARF3)", StoreNothing, PrintText, nullptr, 0, nullptr},
    {AT_MIPS_fde, "AT_MIPS_fde", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_loop_begin, "AT_MIPS_loop_begin", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_tail_loop_begin, "AT_MIPS_tail_loop_begin", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_epilog_begin, "AT_MIPS_epilog_begin", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_loop_unroll_factor, "AT_MIPS_loop_unroll_factor", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_software_pipeline_depth, "AT_MIPS_software_pipeline_depth", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_MIPS_linkage_name, "AT_MIPS_linkage_name", StoreText, PrintText, nullptr, 0, nullptr},
    {AT_MIPS_stride, "AT_MIPS_stride", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_abstract_name, "AT_MIPS_abstract_name", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_clone_origin, "AT_MIPS_clone_origin", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_MIPS_has_inlines, "AT_MIPS_has_inlines", StoreNumber, PrintDec, nullptr, 0, nullptr},
    {AT_GNU_sf_names, "AT_GNU_sf_names", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_GNU_src_info, "AT_GNU_src_info", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_GNU_mac_info, "AT_GNU_mac_info", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_GNU_src_coords, "AT_GNU_src_coords", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_GNU_body_begin, "AT_GNU_body_begin", StoreNumber, PrintHex, nullptr, 0, nullptr},
    {AT_GNU_body_end, "AT_GNU_body_end", StoreNumber, PrintHex, nullptr, 0, nullptr},
};

// Slots are indexed by row number, so adding a row may mean raising Count.
static_assert(sizeof(attrInfos) / sizeof(attrInfos[0]) <= DieAttributes::Count,
              "every recognised attribute needs a slot");

// Maps an attribute code to its row in attrInfos, or to -1 when the code is not known. AT_name is
// the third row and so gets slot 2. A new row whose code lies outside the three runs would get no
// slot; the ranges here, in the filling and in the lookup, have to be widened together.
int DieAttributes::slotOf(uint32_t code)
{
    // Codes are dense in three runs: the standard ones, MIPS and GNU.
    static int16_t low[0x60], mips[0x10], gnu[0x10];
    static bool built;
    if (!built) {
        // The arrays start as zeros, and 0 is a real slot (AT_sibling), so the unused entries have
        // to be marked before the rows are entered.
        for (auto &s : low) s = -1;
        for (auto &s : mips) s = -1;
        for (auto &s : gnu) s = -1;
        for (int i = 0; i < (int)(sizeof(attrInfos) / sizeof(attrInfos[0])); i++) {
            uint32_t c = attrInfos[i].code;
            if (c < 0x60)
                low[c] = (int16_t)i;
            else if (c >= 0x2000 && c < 0x2010)
                mips[c - 0x2000] = (int16_t)i;
            else if (c >= 0x2100 && c < 0x2110)
                gnu[c - 0x2100] = (int16_t)i;
        }
        built = true;
    }
    if (code < 0x60)
        return low[code];
    if (code >= 0x2000 && code < 0x2010)
        return mips[code - 0x2000];
    if (code >= 0x2100 && code < 0x2110)
        return gnu[code - 0x2100];
    return -1;
}

// An unknown code yields one shared default attribute instead of an error, so a caller may read
// the result without a null check. A known code yields its slot whether or not the entry had that
// attribute.
const DieAttribute &DieAttributes::get(uint32_t code) const
{
    static const DieAttribute absent;
    int s = slotOf(code);
    return s < 0 ? absent : slots[s];
}

// Resets just the flags. Number, address, text and location keep what an earlier entry left in
// them, so present has to be checked before a slot's value is used.
void DieAttributes::clearAll()
{
    for (DieAttribute &a : slots)
        a.present = 0;
}

// ---------------------------------------------------------------------------
// The dump.

void logDwarfDump(const char *format, ...)
{
    // A disabled dump costs no more than this test and does not create the file.
    if (!DwarfReader::dumpEnabled)
        return;
    if (!DwarfReader::dumpFile) {
        if (dumpOpenFailed)
            return;
        // The dump goes to a fixed path in a shared directory: never follow
        // a link planted there, and keep the file to its owner.
        int fd = open(DwarfReader::dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        // The mode given to open applies to a newly created file; for one that already existed the
        // permissions are set here.
        if (fd >= 0)
            fchmod(fd, 0600);
        DwarfReader::dumpFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!DwarfReader::dumpFile) {
            // fdopen takes over the descriptor when it succeeds. When it fails, the descriptor is
            // still ours to close.
            if (fd >= 0)
                close(fd);
            dumpOpenFailed = true;
            return;
        }
    }
    va_list args;
    va_start(args, format);
    vfprintf(DwarfReader::dumpFile, format, args);
    va_end(args);
}

// Clearing the pointer is what makes the next logDwarfDump call open the file again rather than
// write to a closed one.
static void closeDump()
{
    if (DwarfReader::dumpFile)
        fclose(DwarfReader::dumpFile);
    DwarfReader::dumpFile = nullptr;
}

// The error handler given to the streams created here. It does not return: the thrown int passes
// through the reader and dwarfReaderMain, neither of which catches it, while RunGuard and the
// unique_ptr owners release their objects. A caller of dwarfReaderMain has to be ready for it.
void reportStreamError(DebugStream *stream)
{
    char buffer[256];
    snprintf(buffer, sizeof buffer, "Internal error: Dwarf-2 current offset: 0x%lX\n",
             stream ? (unsigned long)stream->position : 0ul);
    fputs(buffer, stdout);
    throw 1;
}

// ---------------------------------------------------------------------------
// Section table of the current run.

void readElfSectionHeader(DebugStream *s, DwarfSectionHeader *h)
{
    // Takes the file class from elfHeader.ident, which has to be filled before the first call.
    // Both classes store the fields in the same order and differ in the width of six of them, so a
    // header takes 40 bytes in a 32-bit file and 64 in the other case. The stream is left at the
    // following header.
    bool is32 = elfHeader.ident[4] == 1;
    auto word = [&]() -> uint64_t { return is32 ? s->read32(s) : s->read64(s); };
    h->sh_name = s->read32(s);
    h->sh_type = s->read32(s);
    h->sh_flags = word();
    h->sh_addr = word();
    h->sh_offset = word();
    h->sh_size = word();
    h->sh_link = s->read32(s);
    h->sh_info = s->read32(s);
    h->sh_addralign = word();
    h->sh_entsize = word();
}

uint32_t sectionCount()
{
    return (uint32_t)sectionTable.size();
}

// The pointer refers into sectionTable and is good until the next run refills it. An index past
// the table gives null.
const DwarfSectionHeader *sectionHeader(uint32_t index)
{
    return index < sectionTable.size() ? &sectionTable[index] : nullptr;
}

const char *sectionName(uint32_t index)
{
    if (index >= sectionTable.size())
        return "";
    // With a 20-byte table sectionNames holds 21 bytes, and offsets 0 to 19 pass the test below.
    // When the table could not be loaded the vector is empty and the name comes out as "".
    uint32_t n = sectionTable[index].sh_name;
    // The table ends with a zero of our own, so any name offset inside it
    // gives a terminated text.
    return (size_t)n + 1 < sectionNames.size() ? &sectionNames[n] : "";
}

// Each of the output pointers may be null when that part is not wanted. With a bad index the
// function returns false and leaves the outputs untouched. The end address is exclusive: address
// 0x1000 with size 0x200 gives 0x1200.
bool sectionRange(uint32_t index, uint64_t *address, uint64_t *endAddress,
                  uint64_t *fileOffset, uint32_t *alignment)
{
    const DwarfSectionHeader *h = sectionHeader(index);
    if (!h)
        return false;
    if (address)
        *address = h->sh_addr;
    if (endAddress)
        *endAddress = h->sh_addr + h->sh_size;
    if (fileOffset)
        *fileOffset = h->sh_offset;
    if (alignment)
        *alignment = (uint32_t)h->sh_addralign;
    return true;
}

// Returns a pointer into path, not a copy. The scan starts at the second character, so a lone
// leading separator does not count: "src/a.c" gives "a.c", while "/main.c" is returned whole. Null
// gives "", and so does the part after a trailing separator.
const char *fileNamePart(const char *path)
{
    if (!path || !path[0] || !path[1])
        return path ? path : "";
    const char *last = nullptr;
    for (const char *p = path + 1; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p;
    return last ? last + 1 : path;
}

// ---------------------------------------------------------------------------
// The entry.

namespace {
// Releases what a run holds however it ends, the reader's exception included.
struct RunGuard {
    // Filled in as the run acquires things. The guard is declared before the context and the
    // reader, so it is destroyed after them, when the reader's streams on the same file are
    // already gone.
    FILE *file = nullptr;
    DebugStream *header = nullptr;
    ~RunGuard()
    {
        closeDump();
        // The header stream reads from file, so it has to go before the file is closed.
        DebugStream::destroy(header);
        if (file)
            fclose(file);
    }
};
}

// Moves a stream to an absolute file offset; an offset past 4 GiB lands at
// the range end, where the next read reports the error.
static void seekAbsolute(DebugStream *s, uint64_t offset)
{
    // Stream positions have 32 bits. Without the test an offset of 0x100000010 would be cut to
    // 0x10 and the wrong bytes would be read without notice.
    s->position = offset > s->end ? s->end : (uint32_t)offset;
}

// A later section of the same name overwrites an earlier one. The index doubles as the "found"
// mark: dwarfReaderMain takes 0 as absent, which works because ELF reserves section 0.
static void fillSlot(DwarfSectionSlot *slot, const DwarfSectionHeader &h, uint32_t index)
{
    slot->offset = h.sh_offset;
    slot->size = h.sh_size;
    slot->address = h.sh_addr;
    slot->index = index;
    slot->alignment = (uint32_t)h.sh_addralign;
}

// Returns 1 for wrong usage, 3 when the file cannot be opened, 4 when it is not ELF, and 0
// otherwise, including a file without debug sections. Options are recognised by their first two
// characters and in the order -u, -a; after "-a" a "-u" would be taken as the file name.
int dwarfReaderMain(int argc, char **argv)
{
    (void)argc;
    const char *program = argv && argv[0] ? argv[0] : "";
    // An argv without a program name leaves arg at its null end, which leads to the usage message
    // below.
    char **arg = argv && argv[0] ? argv + 1 : argv;
    if (arg && *arg && strncmp(*arg, "-u", 2) == 0) {
        setbuf(stdout, nullptr);
        arg++;
    }
    if (arg && *arg && strncmp(*arg, "-a", 2) == 0) {
        DwarfReader::printAbbrevTables = true;
        arg++;
    }
    if (!arg || !*arg) {
        fprintf(stderr, "usage: %s [-u] [-a] file.elf\n", program);
        return 1;
    }
    const char *path = *arg;
    // An earlier run in this process may have failed to open the dump; this one gets a fresh try.
    dumpOpenFailed = false;

    RunGuard guard;
    guard.file = fopen(path, "rb");
    if (!guard.file) {
        perror(path);
        return 3;
    }
    uint8_t ident[16] = {};
    if (fread(ident, 1, 16, guard.file) != 16 || memcmp(ident, "\177ELF", 4) != 0) {
        fprintf(stderr, "%s: not an ELF file\n", path);
        return 4;
    }
    fseek(guard.file, 0, SEEK_END);
    long fileSize = ftell(guard.file);
    // ftell reports failure as -1, which would turn into a huge size in the conversion below.
    if (fileSize < 0)
        fileSize = 0;
    // The stream addresses its range with 32 bits, so a larger file is visible up to 4 GiB less
    // one byte.
    uint32_t size = (uint64_t)fileSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)fileSize;

    DwarfContext context;
    memset(&elfHeader, 0, sizeof elfHeader);
    // readElfSectionHeader looks at ident for the file class, so this has to come before any
    // section header is read.
    memcpy(elfHeader.ident, ident, 16);
    context.littleEndian = ident[5] == 1;
    // The guard owns the stream from here on; s is a plain alias for it.
    DebugStream *s = guard.header = DebugStream::create(guard.file, 0, size, reportStreamError);
    s->setEndian(context.littleEndian);
    // The 16 identification bytes were read directly from the file above. What follows is read in
    // file order, with entry, phoff and shoff as wide as the file class.
    s->seek(16);
    bool is32 = ident[4] == 1;
    auto word = [&]() -> uint64_t { return is32 ? s->read32(s) : s->read64(s); };
    elfHeader.type = (uint16_t)s->read16(s);
    elfHeader.machine = (uint16_t)s->read16(s);
    elfHeader.version = s->read32(s);
    elfHeader.entry = word();
    elfHeader.phoff = word();
    elfHeader.shoff = word();
    elfHeader.flags = s->read32(s);
    elfHeader.ehsize = (uint16_t)s->read16(s);
    elfHeader.phentsize = (uint16_t)s->read16(s);
    elfHeader.phnum = (uint16_t)s->read16(s);
    elfHeader.shentsize = (uint16_t)s->read16(s);
    elfHeader.shnum = (uint16_t)s->read16(s);
    elfHeader.shstrndx = (uint16_t)s->read16(s);

    printf("%s: %d sections starting at 0x%08llX\n", path, elfHeader.shnum,
           (unsigned long long)elfHeader.shoff);
    if (elfHeader.shnum == 0)
        return 0;

    // The section-name string table.
    DwarfSectionHeader strtab;
    // The cast makes the product 64 bits wide; two 16-bit values multiplied as int could overflow.
    // With shoff 0x1000, index 5 and 40-byte headers the result is 0x10C8.
    uint64_t strtabAt = elfHeader.shoff + (uint64_t)elfHeader.shstrndx * elfHeader.shentsize;
    seekAbsolute(s, strtabAt);
    // The names are loaded ahead of the section table because the loop below recognises sections
    // by name.
    readElfSectionHeader(s, &strtab);
    printf("%s: section string table at 0x%08llX, 0x%lX bytes\n", path,
           (unsigned long long)strtabAt, (unsigned long)strtab.sh_size);
    seekAbsolute(s, strtab.sh_offset);
    sectionNames.clear();
    // The size comes from the file, so it is checked before memory is taken for it. If it does not
    // fit, section names come out empty and no debug section is recognised.
    if (s->fits(strtab.sh_size)) {
        // One byte more than the table, left zero as the terminator sectionName relies on.
        sectionNames.assign((size_t)strtab.sh_size + 1, 0);
        s->readBlock((uint8_t *)sectionNames.data(), (uint32_t)strtab.sh_size);
    }

    sectionTable.assign(elfHeader.shnum, DwarfSectionHeader());
    // The loop reads the headers one straight after another and does not seek between them, so the
    // stream position has to be kept intact from one round to the next.
    seekAbsolute(s, elfHeader.shoff);
    printf(" Offset:  [ix]  Address    Size    Offset  Name\n");
    // The default assumption about the producer. The ".comment" test below replaces these flags
    // altogether, so abbrevRestart is then off.
    context.producerFlags = abbrevRestart;
    for (uint32_t i = 0; i < elfHeader.shnum; i++) {
        DwarfSectionHeader &h = sectionTable[i];
        readElfSectionHeader(s, &h);
        const char *name = sectionName(i);
        printf("%08llX: [%2d] %08llX %08llX %08llX %s\n",
               (unsigned long long)(elfHeader.shoff + (uint64_t)i * elfHeader.shentsize), (int)i,
               (unsigned long long)h.sh_addr, (unsigned long long)h.sh_size,
               (unsigned long long)h.sh_offset, name);
        // Matching ignores a "$" and what follows it, so ".debug_info$x" counts as ".debug_info".
        // The cut is made in a copy because sectionNames has to stay whole for later queries.
        char cut[256];
        snprintf(cut, sizeof cut, "%s", name);
        if (char *dollar = strchr(cut, '$'))
            *dollar = 0;
        // ".debug_frame" and ".eh_frame" share one slot; if both are present, the one later in the
        // table is used.
        if (!strcmp(cut, ".debug_line"))
            fillSlot(&context.line, h, i);
        else if (!strcmp(cut, ".debug_info"))
            fillSlot(&context.info, h, i);
        else if (!strcmp(cut, ".debug_abbrev"))
            fillSlot(&context.abbrev, h, i);
        else if (!strcmp(cut, ".debug_aranges"))
            fillSlot(&context.aranges, h, i);
        else if (!strcmp(cut, ".debug_str"))
            fillSlot(&context.str, h, i);
        else if (!strcmp(cut, ".debug_frame") || !strcmp(cut, ".eh_frame"))
            fillSlot(&context.frame, h, i);
        else if (!strcmp(cut, ".debug_macinfo"))
            fillSlot(&context.macinfo, h, i);
        else if (!strcmp(cut, ".comment")) {
            // The visit to the section's contents moves the stream, so the place of the next
            // header is kept and put back afterwards.
            uint32_t at = s->position;
            seekAbsolute(s, h.sh_offset);
            // Only the first bytes matter, but the whole section must be there.
            if (s->fits(h.sh_size) && h.sh_size >= 5) {
                char head[5];
                s->readBlock((uint8_t *)head, 5);
                if (!memcmp(head, "DOZI ", 5))
                    context.producerFlags = addressOffsets | alignedUnits;
            }
            s->position = at;
        }
    }

    // Both sections are required: an entry in ".debug_info" holds a code and bare values, and
    // their layout is found in ".debug_abbrev" alone.
    if (context.info.index && context.abbrev.index)
        readDwarfInfo(&context, guard.file);
    else
        fprintf(stderr, "%s: no .debug_info section\n", path);
    return 0;
}

// Runs one reader over the context. The result is 1 whenever the call returns; a stream error
// leaves as an exception instead, and the unique_ptr still destroys the reader. The context is
// used by pointer and has to outlive the call.
int readDwarfInfo(DwarfContext *context, FILE *file)
{
    std::unique_ptr<DwarfReader> reader(new DwarfReader(context));
    reader->run(file);
    return 1;
}

// ---------------------------------------------------------------------------
// The reader.

DwarfReader::DwarfReader(DwarfContext *context) : context(context)
{
    // A pass that ended by its exception left its unit's module behind; that
    // module may be gone with its file by now.
    DwarfImport::currentModule = nullptr;
}

// Also runs when an exception ends the run, so sortPendingLines is called on that path too, while
// the streams are still open.
DwarfReader::~DwarfReader()
{
    sortPendingLines();
    DebugStream::destroy(infoStream);
    DebugStream::destroy(abbrevStream);
    DebugStream::destroy(lineStream);
    DebugStream::destroy(frameStream);
    DebugStream::destroy(strStream);
    DebugStream::destroy(macinfoStream);
}

// A stream over a section of the file. The range is cut to what the file
// holds, so that a length read from a damaged section is checked against
// real bytes before anything is allocated for it; reads beyond still fail.
DebugStream *sectionStream(FILE *file, uint64_t offset, uint64_t size, int littleEndian)
{
    // The caller owns the stream returned. If the file's size cannot be had it counts as 0 and the
    // stream is empty.
    struct stat st;
    uint64_t fileSize = fstat(fileno(file), &st) == 0 ? (uint64_t)st.st_size : 0;
    // The offset is cut first so that the subtraction after it cannot go below zero. In a file of
    // 1000 bytes, offset 900 with size 300 gives a stream of 100 bytes.
    if (offset > fileSize)
        offset = fileSize;
    if (size > fileSize - offset)
        size = fileSize - offset;
    uint32_t start = offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)offset;
    uint32_t length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size;
    DebugStream *s = DebugStream::create(file, start, length, reportStreamError);
    s->setEndian(littleEndian);
    return s;
}

static DebugStream *sectionStream(FILE *file, const DwarfSectionSlot &slot, int littleEndian)
{
    return sectionStream(file, slot.offset, slot.size, littleEndian);
}

// Turns a reference stored in the debug data into an offset within its section. Producers with
// addressOffsets write the section's address plus the offset: with the section at 0x8000, the
// value 0x8040 gives 0x40. For others the value is used as it is, cut to 32 bits.
uint32_t DwarfReader::sectionOffset(uint64_t v, const DwarfSectionSlot &slot) const
{
    if (context->producerFlags & addressOffsets)
        v -= slot.address;
    return (uint32_t)v;
}

// Drives one pass over the file. The order matters: location lists need the address size, units
// need the location lists to resolve frame bases, and the abbreviation table has to have its first
// slots before readUnits.
void DwarfReader::run(FILE *file)
{
    int le = context->littleEndian;
    infoStream = sectionStream(file, context->info, le);
    abbrevStream = sectionStream(file, context->abbrev, le);
    // Without ".debug_str" no string stream is made; decodeForm tests for that and yields an empty
    // text.
    if (context->str.size)
        strStream = sectionStream(file, context->str, le);
    macinfoStream = sectionStream(file, context->macinfo, le);
    lineStream = sectionStream(file, context->line, le);
    // The table hangs on the context rather than the reader, so one that is already there is used
    // again.
    if (!context->locLists)
        context->locLists = new LocListTable;

    // The lists hold addresses as wide as the units'; the first unit's
    // header says how wide before any unit is read.
    addressSize = firstUnitAddressSize(infoStream);
    // Has to precede readUnits, because fileAttribute looks up a function's frame base with
    // findLocList while the units are being read.
    buildLocLists(file);
    if (context->aranges.size) {
        // Needed for this step alone; the unique_ptr destroys it even if reading the ranges
        // throws.
        std::unique_ptr<DebugStream, void (*)(DebugStream *)> aranges(
            sectionStream(file, context->aranges, le), DebugStream::destroy);
        readAranges(aranges.get());
    }

    logDwarfDump("\n===================================================\n\n");
    logDwarfDump("%08lX: .debug_abbrev: Abbreviation table length %d bytes (0x%x):\n",
                 (unsigned long)context->abbrev.offset, (int)context->abbrev.size,
                 (unsigned)context->abbrev.size);
    logDwarfDump("\t%08lX: .debug_info: Debug table length %d bytes (0x%x):\n",
                 (unsigned long)context->info.offset, (int)context->info.size,
                 (unsigned)context->info.size);
    // A starting size. readAbbreviations enlarges the table when a code needs it and keeps that
    // size for the units after it.
    abbrevTable.assign(20, 0);

    readUnits();
    logDwarfDump("\n%08lX: ======== End of debug table program ========\n\n",
                 (unsigned long)infoStream->position);
    if (context->frame.size)
        readCallFrameInfo();
}

// Peeks into the first unit's header and rewinds the stream. The address size byte ends the
// header, after a length of 4 bytes, a version of 2 and an abbreviation offset of 4, so 11 bytes
// are needed. In the 64-bit format it is 4 + 8 + 2 + 8 + 1 = 23. A shorter section gives 4 as the
// default.
uint8_t DwarfReader::firstUnitAddressSize(DebugStream *s)
{
    s->seek(0);
    if (s->size() < 11)
        return 4;
    bool is64 = s->read32(s) == 0xFFFFFFFFu;
    if (is64 && s->size() < 23)
        return 4;
    if (is64)
        s->read64(s);
    s->read16(s);
    if (is64)
        s->read64(s);
    else
        s->read32(s);
    uint8_t size = s->readU8();
    // readUnits starts wherever the stream stands, so it has to be put back at the first unit.
    s->seek(0);
    return size;
}

void DwarfReader::readUnits()
{
    while (infoStream->tell() < infoStream->size())
        readUnit();
}

// Reads one unit from its header to its end and leaves the stream where the next unit starts, also
// when this unit is skipped or broken. That place follows from the length in the header, not from
// how far the entries could be read.
void DwarfReader::readUnit()
{
    DebugStream *s = infoStream;
    uint32_t base = s->base;
    // Relative to the section. decodeForm adds it to unit-relative references.
    unitOffset = s->tell();
    // A broken unit can leave scopes open, since one endScope call closes just the innermost.
    scopes.clear();
    namespacePrefixes.clear();
    is64 = false;
    unitBroken = false;
    uint64_t length = s->read32(s);
    uint32_t lengthSize = 4;
    // This length is the escape for the 64-bit format: the real length follows in 8 bytes, making
    // the length field 12 bytes in total. It is cut to 32 bits, as stream positions are.
    if (length == 0xFFFFFFFFu) {
        is64 = true;
        length = (uint32_t)s->read64(s);
        lengthSize = 12;
    }
    // The length does not count its own field. A unit at 0x100 with length 0x50 ends at 0x154, or
    // at 0x15C in the 64-bit format.
    uint64_t unitEnd = (uint64_t)unitOffset + length + lengthSize;
    uint64_t sectionSize = s->size();
    // A length reaching past the section is cut here, so that the seeks below stay inside the
    // stream.
    uint32_t endSeek = unitEnd > sectionSize ? (uint32_t)sectionSize : (uint32_t)unitEnd;

    uint32_t versionAt = s->position;
    unitVersion = (uint16_t)s->read16(s);
    logDwarfDump("\n%08lX:==============================================\n\n",
                 (unsigned long)(base + unitOffset));
    logDwarfDump("%08lX:\tCompilation unit info length: %ld (0x%lX) end: 0x%lX\n",
                 (unsigned long)(base + unitOffset), (long)length, (unsigned long)length,
                 (unsigned long)(base + unitEnd));
    logDwarfDump("%08lX:\tDebug info version: %d\n", (unsigned long)versionAt, unitVersion);
    // Only the forms of versions 2 and 3 are known here: a unit of another
    // version is passed over whole rather than misread.
    if (unitVersion != 2 && unitVersion != 3) {
        s->seek(endSeek);
        return;
    }
    uint32_t abbrevAt = s->position;
    abbrevOffset = sectionOffset(is64 ? s->read64(s) : s->read32(s), context->abbrev);
    uint32_t sizeAt = s->position;
    addressSize = s->readU8();
    logDwarfDump("%08lX:\tAbbreviation table 0x%08lX (offs: 0x%08lX)\n", (unsigned long)abbrevAt,
                 (unsigned long)(abbrevStream->base + abbrevOffset), (unsigned long)abbrevOffset);
    logDwarfDump("%08lX:\tAddress size of target: %d\n\n", (unsigned long)sizeAt, addressSize);

    // Sets abbrevTable and abbrevCount, against which the loop checks its entry codes.
    readAbbreviations();
    pendingEnd = 0;
    while (s->tell() < unitEnd && !unitBroken) {
        // Taken before the code is read, so it is the offset other entries refer to and the one
        // walkDie compares with pendingEnd.
        dieOffset = s->tell();
        // Codes are kept to 16 bits, matching readAbbreviations, which does not store larger ones.
        uint32_t code = s->readUleb128() & 0xFFFF;
        // abbrevCount is the highest code plus one, so code 0, the null entry, passes as soon as
        // the unit has a declaration, and walkDie deals with it.
        if (code < abbrevCount) {
            walkDie(code);
            logDwarfDump("\n");
        } else {
            logDwarfDump("%08lX:\tWARNING: invalid abbreviation index: %d\n",
                         (unsigned long)(base + dieOffset), (int)code);
        }
    }
    // Null entries do not close the unit's own scope, so it is closed here. That is also where the
    // line program gets its closing run.
    endScope();
    if (s->tell() != unitEnd) {
        logDwarfDump("%08lX:\textra info - wanted to be at offset %08lX\n",
                     (unsigned long)s->position, (unsigned long)(base + unitEnd));
        s->seek(endSeek);
    }
    endDwarfUnit();
    // File numbers and line rows belong to one unit; they are dropped after endDwarfUnit has run.
    fileNames.clear();
    lineRows.clear();

    uint32_t align = context->info.alignment;
    // For producers that align units, moves on to the next multiple of the alignment, counted from
    // the section start. With alignment 4, offset 0x156 becomes 0x158, and 0x158 stays as it is.
    if ((context->producerFlags & alignedUnits) && align > 1) {
        uint64_t at = s->tell();
        if (at % align) {
            uint64_t next = (at / align + 1) * align;
            s->seek(next < sectionSize ? (uint32_t)next : (uint32_t)sectionSize);
        }
    }
}

// Builds the index from abbreviation code to the section offset of its declaration. The contents
// are just skipped here; checkAbbrevIndex goes back to the offset when an entry uses the code.
void DwarfReader::readAbbreviations()
{
    DebugStream *s = abbrevStream;
    s->seek(abbrevOffset);
    // The table may still be as long as an earlier unit made it, so its old offsets have to go.
    std::fill(abbrevTable.begin(), abbrevTable.end(), 0);
    // A declaration may sit at offset 0, so "declared" is kept apart from
    // the offset for the rule that the first declaration wins.
    std::vector<bool> declared(abbrevTable.size(), false);
    abbrevCount = 0;
    bool restart = context->producerFlags & abbrevRestart;
    if (printAbbrevTables)
        logDwarfDump("\n%08lX:============== Debug Abbreviation Table\n\n", (unsigned long)s->position);
    while (s->tell() < s->size()) {
        // The offset of the code itself, not of what follows it: checkAbbrevIndex reads the code
        // again to confirm the entry.
        uint32_t p = s->tell();
        uint32_t code = s->readUleb128();
        if (code == 0)
            break;
        // With abbrevRestart a table may end without a zero code. Codes then have to rise, and a
        // lower one marks the next table: after 1, 2, 3 the count is 4, so a following 1 stops the
        // loop.
        if (restart && code < abbrevCount)
            break;
        // Entries name their declaration by 16 bits of code, so a larger
        // code can never be used; it is read over but not stored.
        if (code <= 0xFFFF) {
            // Grows with some slots to spare: code 25 makes room for 45. Both vectors are resized
            // together because they share the index.
            if (code >= abbrevTable.size()) {
                abbrevTable.resize(code + 20, 0);
                declared.resize(code + 20, false);
            }
            if (restart || !declared[code])
                abbrevTable[code] = p;
            declared[code] = true;
            if (printAbbrevTables)
                logDwarfDump("%08lX:\t[%4d] at section offset 0x%08lX\n",
                             (unsigned long)(s->base + p), (int)code, (unsigned long)p);
            // One more than the highest code, not the number of declarations: codes 1 and 7 give
            // 8. The unused codes between hold offset 0.
            if (abbrevCount <= code)
                abbrevCount = code + 1;
        }
        // Steps over the declaration in pairs. The first pair is really the tag and the children
        // byte, which works because that byte, 0 or 1, also reads as a one-byte ULEB128 and the
        // tag is not zero. A variable without children starts with the pair 0x34, 0, which does
        // not end the loop.
        for (;;) {
            uint32_t a = s->readUleb128();
            uint32_t f = s->readUleb128();
            if (printAbbrevTables)
                logDwarfDump("\tATTR : 0x%08lX:\tFORM  0x%08lX\n", (unsigned long)a, (unsigned long)f);
            if (a == 0 && f == 0)
                break;
        }
    }
    if (printAbbrevTables) {
        unsigned long long at = s->end;
        logDwarfDump("\n%08llX: ==========================================\n\n", at);
        logDwarfDump("\n%08llX: Debug Abbreviation Table: %d entries\n\n", at, (int)abbrevCount);
        for (uint32_t c = 1; c < abbrevCount; c++)
            logDwarfDump("%08llX:\t[%4d] at section offset 0x%08lX\n", at, (int)c,
                         (unsigned long)abbrevTable[c]);
        logDwarfDump("\n%08llX: ==========================================\n\n", at);
    }
}

// Looks up an entry's declaration and sets tag and noChildren from it. On a match it leaves
// abbrevStream at the first attribute pair, where decodeAttribute carries on, so nothing may move
// that stream between the two calls.
void DwarfReader::checkAbbrevIndex(uint32_t code)
{
    DebugStream *s = abbrevStream;
    s->seek(code < abbrevTable.size() ? abbrevTable[code] : 0);
    uint32_t found = s->readUleb128();
    if (found == code) {
        tag = s->readUleb128();
        noChildren = s->readU8() == 0;
    } else {
        logDwarfDump("ERROR: abbreviation table index mismatch (idx=%d)\n", (int)code);
    }
}

// Handles one entry whose code has been read: closes a scope that ended before it, then either
// treats it as a null entry or decodes it and calls its hook.
void DwarfReader::walkDie(uint32_t code)
{
    // The entry starts where an open scope's sibling offset points, so that scope is over. Entries
    // come after the unit header, so their offset is not 0 and a pendingEnd of 0 means that no end
    // is awaited.
    if (dieOffset == pendingEnd) {
        endScope();
        logDwarfDump("\n");
    }
    if (code == 0) {
        logDwarfDump("%08lX: (Null Entry) (%08lX)", (unsigned long)(infoStream->base + dieOffset),
                     (unsigned long)dieOffset);
        // With an end offset pending, the scope is closed by the entry at that offset, and closing
        // it here too would close one scope too many. Say a function ends at 0x200 and its last
        // child is a block: the null entry of the block closes the block and makes 0x200 pending,
        // the function's own null entry at 0x1FF does nothing, and the entry at 0x200 closes the
        // function. The unit's scope is left to readUnit.
        if (pendingEnd != 0 || scopes.empty() || scopes.back().tag == TAG_compile_unit ||
            scopes.back().tag == TAG_partial_unit)
            return;
        endScope();
        return;
    }
    // Cleared so that it reflects this entry's AT_stmt_list alone; fileAttribute sets it when
    // there is one.
    stmtList = -1;
    // Has to come before the dump line, which shows the tag, and before handleTag, which needs the
    // stream at the attributes.
    checkAbbrevIndex(code);
    char unknown[64];
    logDwarfDump("%08lX: ", (unsigned long)abbrevStream->position);
    logDwarfDump("%s (Lev. %2d, Abbr: %4d offs: %08lX)\n", tagName(tag, unknown, sizeof unknown),
                 (int)scopes.size(), (int)code, (unsigned long)(infoStream->tell() - 1));
    handleTag();
}

// Calls the import hook of the current entry's tag after its attributes.
void DwarfReader::handleTag()
{
    // The one tag whose hook runs before its attributes are read; while it runs, attrs does not
    // yet describe this entry.
    if (tag == TAG_unspecified_parameters) {
        importUnspecifiedParameters();
        readDieAttributes();
        // Children need a scope even when nothing is imported for them, or the null entry behind
        // them would close the enclosing one.
        if (!noChildren && !unitBroken)
            pushScope(nullptr);
        return;
    }
    readDieAttributes();
    // An entry cut short by an unknown form is not handed on: its
    // attributes are incomplete.
    if (unitBroken)
        return;
    switch (tag) {
    case TAG_compile_unit:
    case TAG_partial_unit:
        // Comes before pushScope, which runs the unit's line program as soon as the scope is on
        // the stack.
        importCompileUnit();
        pushScope(nullptr);
        return;
    case TAG_array_type: importArrayType(); return;
    case TAG_class_type:
    case TAG_structure_type:
    case TAG_interface_type: importStructureType(); return;
    case TAG_enumeration_type: importEnumerationType(); return;
    case TAG_formal_parameter: importFormalParameter(); return;
    case TAG_label: importLabel(); return;
    case TAG_lexical_block: importLexicalBlock(); return;
    case TAG_member: importMember(); return;
    case TAG_pointer_type:
    case TAG_reference_type: importPointerType(); return;
    case TAG_subroutine_type: importSubroutineType(); return;
    case TAG_typedef: importTypedef(); return;
    case TAG_union_type: importUnionType(); return;
    case TAG_inheritance: importInheritance(); return;
    case TAG_inlined_subroutine: importInlinedSubroutine(); return;
    case TAG_ptr_to_member_type: importPtrToMemberType(); return;
    case TAG_subrange_type: importSubrangeType(); return;
    case TAG_base_type: importBaseType(); return;
    case TAG_const_type: importConstType(); return;
    case TAG_enumerator: importEnumerator(); return;
    case TAG_subprogram: importSubprogram(); return;
    case TAG_variable: importVariable(); return;
    case TAG_volatile_type: importVolatileType(); return;
    case TAG_restrict_type: importRestrictType(); return;
    case TAG_unspecified_type: importUnspecifiedType(); return;
    case TAG_mutable_type: importMutableType(); return;
    case TAG_namespace: importNamespace(); return;
    default:
        // A tag without a hook still gets a scope, with no object, so that its children nest
        // correctly.
        if (!noChildren)
            pushScope(nullptr);
        return;
    }
}

// Starts an entry with empty attributes. readDieAt calls decodeAttribute without this clearing, so
// that the attributes of a second entry are added to those already there.
void DwarfReader::readDieAttributes()
{
    attrs.clearAll();
    decodeAttribute();
}

// Walks two streams in step: abbrevStream gives the attribute and its form, infoStream the value.
// The pair 0, 0 ends the list. An unknown attribute can be passed over because its form still
// tells its size; an unknown form cannot, and ends the unit.
void DwarfReader::decodeAttribute()
{
    DieAttribute *sibling = attrs.find(AT_sibling);
    if (!sibling->present)
        pendingEnd = 0;
    DebugStream *a = abbrevStream;
    for (;;) {
        attribute = a->readUleb128();
        form = a->readUleb128();
        if (attribute == 0 && form == 0)
            break;
        // An entry without children opens no scope. If its sibling offset became pendingEnd, the
        // very next entry would close the enclosing scope too early. The value is still decoded,
        // to move the stream past it.
        bool ignoredSibling = attribute == AT_sibling && noChildren;
        if (!ignoredSibling)
            logDwarfDump("%08lX:\t", (unsigned long)infoStream->position);
        decodeForm();
        if (unitBroken)
            break;
        int slot = DieAttributes::slotOf(attribute);
        if (slot < 0) {
            logDwarfDump("Unknown AT: %d (0x%x), FORM %d (0x%x)\n", (int)attribute, attribute,
                         (int)form, form);
            continue;
        }
        if (ignoredSibling)
            continue;
        fileAttribute(attribute, &attrs.slots[slot]);
    }
    logDwarfDump("\n");
}

void DwarfReader::readBlockForm(uint32_t length)
{
    // The length comes from the file: it must fit in the section before
    // anything is allocated for it.
    if (!infoStream->fits(length)) {
        unitBroken = true;
        return;
    }
    // The buffer grows when needed and is not shrunk; it stays at least 16 bytes longer than the
    // block in it.
    if (blockBuffer.size() < (size_t)length + 16)
        blockBuffer.resize((size_t)length + 16);
    infoStream->readBlock(blockBuffer.data(), length);
    // Set last, so a block that was refused leaves the 0 that decodeForm stored.
    blockLength = length;
}

// Reads one value by its form and leaves it in members: numbers, addresses and references in
// value, blocks in blockBuffer with blockLength, text in stringBuffer with textDecoded set. Block
// and text forms do not touch value, which then still holds an earlier attribute's number.
void DwarfReader::decodeForm()
{
    DebugStream *s = infoStream;
    blockLength = 0;
    textDecoded = false;
    for (;;) {
        switch (form) {
        case FORM_addr:
            if (addressSize == 4)
                value = s->read32(s);
            else if (addressSize == 8)
                value = s->read64(s);
            return;
        case FORM_block2: readBlockForm(s->read16(s)); return;
        case FORM_block4: readBlockForm(s->read32(s)); return;
        case FORM_block: readBlockForm(s->readUleb128()); return;
        case FORM_block1: readBlockForm(s->readU8()); return;
        case FORM_data1:
        case FORM_flag: value = s->readU8(); return;
        case FORM_data2: value = s->read16(s); return;
        case FORM_data4: value = s->read32(s); return;
        case FORM_data8:
            value = s->read64(s);
            logDwarfDump("\tlong long constant: %lld (0x%llX)\n", (long long)value,
                         (unsigned long long)value);
            return;
        // The sign is extended to 64 bits, so -8 becomes 0xFFFFFFFFFFFFFFF8. Its low 32 bits still
        // print as -8.
        case FORM_sdata: value = (uint64_t)(int64_t)s->readSleb128(); return;
        case FORM_udata: value = s->readUleb128(); return;
        case FORM_string: {
            int n = s->readString(stringBuffer, sizeof stringBuffer);
            // Text beyond what is kept is read over, not taken for attributes.
            if (n == MaxStringLength)
                while (s->readU8() != 0) {}
            textDecoded = true;
            return;
        }
        case FORM_strp: {
            uint64_t offset = is64 ? s->read64(s) : s->read32(s);
            // The text stays empty when there is no string section.
            stringBuffer[0] = 0;
            if (strStream) {
                // The comparison is made on the full 64 bits before the offset is cut to 32, so a
                // huge offset cannot land on some unrelated string.
                strStream->position = offset > strStream->size()
                                          ? strStream->end
                                          : strStream->base + (uint32_t)offset;
                strStream->readString(stringBuffer, sizeof stringBuffer);
            }
            textDecoded = true;
            return;
        }
        // Already relative to the section, so unitOffset is not added.
        case FORM_ref_addr: value = addressSize == 8 ? s->read64(s) : s->read32(s); return;
        // Relative to the start of the unit. Adding unitOffset makes it a section offset that can
        // be compared with dieOffset: 0x2B in a unit at 0x100 becomes 0x12B.
        case FORM_ref1: value = (uint64_t)s->readU8() + unitOffset; return;
        case FORM_ref2: value = (uint64_t)s->read16(s) + unitOffset; return;
        case FORM_ref4: value = (uint64_t)s->read32(s) + unitOffset; return;
        case FORM_ref8:
            value = s->read64(s);
            logDwarfDump("\tReference to 0x%016llX", (unsigned long long)value);
            return;
        case FORM_ref_udata: value = (uint64_t)s->readUleb128() + unitOffset; return;
        case FORM_indirect:
            logDwarfDump("(Indirect) ");
            // The real form stands in front of the value. It replaces form, so the loop decodes by
            // it and fileAttribute later sees it as well.
            form = s->readUleb128();
            continue;
        default:
            // The size of an unknown form is unknown, so nothing after it in
            // this unit can be read safely.
            logDwarfDump("Unknown FORM %d (0x%x)\n", (int)form, form);
            unitBroken = true;
            return;
        }
    }
}

// Tells a plain number from a block or a reference. FORM_flag is not counted.
static bool isConstantForm(uint32_t form)
{
    return form == FORM_data1 || form == FORM_data2 || form == FORM_data4 || form == FORM_data8 ||
           form == FORM_sdata || form == FORM_udata;
}

// Stores the value just decoded in the attribute's slot (first occurrence
// wins) and writes its dump line.
void DwarfReader::fileAttribute(uint32_t attr, DieAttribute *slot)
{
    // The attribute has to be one slotOf knows, as the result is used as an index unchecked;
    // decodeAttribute skips the others beforehand.
    const AttrInfo &info = attrInfos[DieAttributes::slotOf(attr)];
    // Keeping the first value is what lets readDieAt add a second entry's attributes: those the
    // current entry has stand, and the gaps are filled.
    bool first = !slot->present;
    uint32_t number = (uint32_t)value;
    switch (info.store) {
    case StoreNumber:
        if (attr == AT_sibling) {
            if (first) {
                slot->number = number;
                slot->present = 1;
                // The end is noted here for pushScope, which moves it into the new scope.
                pendingEnd = number;
            }
            break;
        }
        if (first) {
            slot->number = number;
            slot->present = 1;
            // The slot keeps the number as read, while stmtList holds it as an offset within
            // ".debug_line".
            if (attr == AT_stmt_list)
                stmtList = sectionOffset(value, context->line);
        }
        break;
    case StoreAddress:
        if (first) {
            slot->address = value;
            slot->number = number;
            slot->present = 1;
        }
        break;
    case StoreText:
        // With a form that is not text, stringBuffer holds something older, so the slot stays
        // absent and the dump shows an empty string.
        if (!textDecoded)
            break;
        // Such a directory is not stored, though its dump line is still written.
        if (attr == AT_comp_dir && !strncmp(stringBuffer, "//", 2))
            break;
        if (first) {
            slot->text = stringBuffer;
            slot->present = 1;
        }
        break;
    case StoreLocation:
    case StoreExpression: {
        logDwarfDump("%s", info.name);
        DwarfLocation loc;
        // In DWARF 2 and 3 these forms give an offset into ".debug_loc" instead of an expression
        // block.
        bool listForm = form == FORM_data4 || form == FORM_data8;
        if (info.store == StoreLocation && attr == AT_location && listForm &&
            (tag == TAG_variable || tag == TAG_formal_parameter)) {
            loc = DwarfLocation();
            // The offset itself is stored; the list is not looked up at this point.
            loc.kind = DwarfLocation::LocList;
            loc.value = number;
        } else if (info.store == StoreLocation && attr == AT_frame_base && listForm &&
                   tag == TAG_subprogram) {
            loc = DwarfLocation();
            // A function's frame base is resolved at once. An entry with register 5 and offset 4
            // is stored as kind LocList with value 5 and extra 8. If no list is found, or its
            // location is of another kind, the result stays Unknown.
            const LocListEntry *e = findLocList(number);
            if (e && e->location.kind == DwarfLocation::RegOffset) {
                loc.kind = DwarfLocation::LocList;
                loc.value = e->location.value;
                loc.extra = e->location.extra + 4;
            }
        } else if (attr == AT_data_member_location && blockLength == 0 && isConstantForm(form)) {
            // DWARF 3 producers also write a member's offset as a plain
            // constant instead of an expression.
            loc = DwarfLocation();
            loc.kind = DwarfLocation::Value;
            loc.value = value;
            logDwarfDump("%lu", (unsigned long)value);
        } else {
            // Decodes the expression in the block just read. This happens for a repeated attribute
            // too, although its result is then not stored.
            loc = printLocExpr();
        }
        logDwarfDump("\n");
        if (first) {
            slot->location = loc;
            slot->number = number;
            slot->present = 1;
        }
        // The dump line is already complete, so the common call of dumpAttribute is skipped.
        return;
    }
    case StoreTrampoline:
        if (first) {
            // Here kind does not follow the DwarfLocation names: 1 means a reference to an entry,
            // 2 an address and 3 a name kept in text. With another form, such as a flag, it stays
            // 0 and the attribute is merely present.
            DwarfLocation loc = DwarfLocation();
            if (form == FORM_addr) {
                loc.kind = 2;
                loc.value = value;
            } else if (form == FORM_string || form == FORM_strp) {
                loc.kind = 3;
                slot->text = stringBuffer;
            } else if (form >= FORM_ref_addr && form <= FORM_ref_udata) {
                loc.kind = 1;
                loc.value = value;
            }
            slot->location = loc;
            slot->number = number;
            slot->present = 1;
        }
        break;
    case StorePresence:
        slot->present = 1;
        break;
    case StoreNothing:
        break;
    }
    dumpAttribute(attr, slot);
}

// Prints the value just decoded, not the one in the slot. A repeated attribute therefore shows its
// own value although the first one was kept.
void DwarfReader::dumpAttribute(uint32_t attr, const DieAttribute *slot)
{
    if (!dumpEnabled)
        return;
    const AttrInfo &info = attrInfos[DieAttributes::slotOf(attr)];
    unsigned long number = (uint32_t)value;
    switch (info.print) {
    case PrintDec:
        logDwarfDump("%s %d\n", info.name, (int)(uint32_t)value);
        break;
    case PrintHex:
        logDwarfDump("%s 0x%08lX\n", info.name, number);
        break;
    case PrintText:
        logDwarfDump("%s \"%s\"\n", info.name, textDecoded ? stringBuffer : "");
        break;
    case PrintUnknown:
        logDwarfDump("%s ???\n", info.name);
        break;
    case PrintEnum:
    case PrintEnumLong: {
        // Used unless the list has a name for the number: accessibility 1 prints "public (1)",
        // while 0 has a null entry and prints "? (0)".
        const char *name = info.otherName;
        if (number < (unsigned long)info.valueCount && info.values[number])
            name = info.values[number];
        if (info.print == PrintEnum)
            logDwarfDump("%s %s (%d)\n", info.name, name, (int)number);
        else
            logDwarfDump("%s %s (%ld)\n", info.name, name, (long)number);
        break;
    }
    case PrintAddress:
        logDwarfDump("%s", info.name);
        if (attr != AT_entry_pc)
            logDwarfDump(" ");
        logDwarfDump("0x%08llX", (unsigned long long)value);
        logDwarfDump("\n");
        break;
    case PrintCall:
        logDwarfDump("%s 0x%X (%d)\n", info.name, (unsigned)number, (int)number);
        break;
    case PrintCount:
        logDwarfDump("AT_count %ld (0x%08lX)\n", (long)number, number);
        break;
    case PrintStartScope:
        // The 64-bit value is printed as two halves of eight digits each.
        logDwarfDump("AT_start_scope 0x%08lX%08lX\n", (unsigned long)(value >> 32),
                     (unsigned long)(uint32_t)value);
        break;
    case PrintDeclFile: {
        const char *name = fileName((uint32_t)value);
        logDwarfDump("AT_decl_file %ld (\"%s\")\n", (long)number,
                     name ? fileNamePart(name) : "<none>");
        break;
    }
    case PrintTrampoline:
        logDwarfDump("AT_trampoline (DWARF3)\n");
        break;
    default:
        break;
    }
    (void)slot;
}

// Opens a scope for the current entry. It takes the tag, the attributes and pendingEnd from the
// members, so it has to be called before another entry is read.
void DwarfReader::pushScope(void *object)
{
    DwarfScope scope = DwarfScope();
    scope.tag = tag;
    if (attrs.has(AT_sibling)) {
        // The end moves into the scope and pendingEnd is cleared, so that it does not interfere
        // with the children. endScope brings it back into play for an outer scope once an inner
        // one has closed.
        scope.end = pendingEnd;
        pendingEnd = 0;
    }
    scope.stmtList = attrs.has(AT_stmt_list) ? stmtList : -1;
    scope.object = object;
    scope.frameBaseOffset = frameBaseOffset;
    scopes.push_back(scope);
    if (tag == TAG_compile_unit || tag == TAG_partial_unit) {
        // The unit's line program is run with true here, before the children are read, and with
        // false when the scope closes. The scope is already on the stack at this point.
        runLineProgram(true);
        if (attrs.has(AT_macro_info))
            printMacroInfo(sectionOffset(attrs.number(AT_macro_info), context->macinfo));
    }
}

// Closes the innermost scope; with none open it does nothing. The end hook for the tag runs while
// the scope is still on the stack.
void DwarfReader::endScope()
{
    if (scopes.empty())
        return;
    switch (scopes.back().tag) {
    case TAG_array_type: endArrayType(); break;
    case TAG_class_type:
    case TAG_structure_type:
    case TAG_interface_type: endStructureType(); break;
    case TAG_compile_unit:
    case TAG_partial_unit:
        if (scopes.back().stmtList != -1) {
            // Entries read since the unit opened have reset stmtList, so it is restored from the
            // scope before the second run.
            stmtList = scopes.back().stmtList;
            runLineProgram(false);
        }
        break;
    case TAG_union_type: endUnionType(); break;
    case TAG_inlined_subroutine: endInlinedSubroutine(); break;
    case TAG_subprogram: endSubprogram(); break;
    case TAG_namespace: endNamespace(); break;
    default: break;
    }
    scopes.pop_back();
    // The enclosing scope's end becomes the awaited one, so an entry starting at that offset will
    // close it. With no end recorded this is 0, and the next null entry closes the scope instead.
    pendingEnd = scopes.empty() ? 0 : scopes.back().end;
    stmtList = scopes.empty() ? -1 : scopes.back().stmtList;
}

// Adds the attributes of the entry at a section offset to those in attrs, with existing ones
// winning, and returns to the current entry. The place in abbrevStream is not restored, so it may
// be called only after the current entry's own attributes are fully read. The members value, form
// and blockBuffer are left as the other entry set them.
void DwarfReader::readDieAt(uint32_t offset)
{
    uint32_t savedTag = tag;
    bool savedNoChildren = noChildren;
    // The sibling offset describes the other entry's place in the tree, so it must not be
    // inherited; flag and number are put back below.
    DieAttribute *sibling = attrs.find(AT_sibling);
    uint8_t savedSiblingFlag = sibling->present;
    uint32_t savedSibling = sibling->number;
    uint32_t savedPendingEnd = pendingEnd;
    uint32_t savedUnitOffset = unitOffset;
    uint32_t savedDieOffset = dieOffset;
    uint32_t savedPosition = infoStream->position;

    infoStream->seek(offset);
    dieOffset = offset;
    uint32_t code = infoStream->readUleb128() & 0xFFFF;
    if (code < abbrevCount) {
        checkAbbrevIndex(code);
        // A null entry has no declaration and so no attributes to read.
        if (code != 0)
            decodeAttribute();
    } else {
        logDwarfDump("%08lX:\tWARNING: invalid abbreviation index: %d\n",
                     (unsigned long)(infoStream->base + offset), (int)code);
    }

    tag = savedTag;
    noChildren = savedNoChildren;
    sibling->present = savedSiblingFlag;
    sibling->number = savedSibling;
    pendingEnd = savedPendingEnd;
    unitOffset = savedUnitOffset;
    dieOffset = savedDieOffset;
    // Saved and restored as an absolute position, unlike the section-relative offset given to seek
    // above.
    infoStream->position = savedPosition;
}
