// The DWARF 2/3 reader: it finds the debug sections of an ELF file, walks
// every unit's entries with their abbreviations, forms and attributes, and
// hands each entry to the import hook of its tag. The same pass can write a
// readable dump of everything it reads. Its state lives in process-wide
// variables (the static members below): one pass at a time.
//
// A read outside a section throws an int (1) from reportStreamError; nothing
// inside the reader catches it, so a damaged file ends the pass and keeps
// what the hooks imported until then.
#ifndef KIV_FORMATS_DWARF_DWARFREADER_H
#define KIV_FORMATS_DWARF_DWARFREADER_H

#include "formats/dwarf/DebugStream.h"
#include "formats/dwarf/DwarfFrame.h"
#include "formats/dwarf/DwarfLineProgram.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BinaryFile;
class ELFFile;
class Function;
class Location;
class String;
class SourceFile;
class Type;
class Variable;

// Tags, attributes, forms and expression operations (DWARF 3 codes).
enum DwarfTag {
    TAG_padding = 0x00, TAG_array_type = 0x01, TAG_class_type = 0x02, TAG_entry_point = 0x03,
    TAG_enumeration_type = 0x04, TAG_formal_parameter = 0x05, TAG_imported_declaration = 0x08,
    TAG_label = 0x0a, TAG_lexical_block = 0x0b, TAG_member = 0x0d, TAG_pointer_type = 0x0f,
    TAG_reference_type = 0x10, TAG_compile_unit = 0x11, TAG_string_type = 0x12,
    TAG_structure_type = 0x13, TAG_subroutine_type = 0x15, TAG_typedef = 0x16,
    TAG_union_type = 0x17, TAG_unspecified_parameters = 0x18, TAG_variant = 0x19,
    TAG_common_block = 0x1a, TAG_common_inclusion = 0x1b, TAG_inheritance = 0x1c,
    TAG_inlined_subroutine = 0x1d, TAG_module = 0x1e, TAG_ptr_to_member_type = 0x1f,
    TAG_set_type = 0x20, TAG_subrange_type = 0x21, TAG_with_stmt = 0x22,
    TAG_access_declaration = 0x23, TAG_base_type = 0x24, TAG_catch_block = 0x25,
    TAG_const_type = 0x26, TAG_constant = 0x27, TAG_enumerator = 0x28, TAG_file_type = 0x29,
    TAG_friend = 0x2a, TAG_namelist = 0x2b, TAG_namelist_item = 0x2c, TAG_packed_type = 0x2d,
    TAG_subprogram = 0x2e, TAG_template_type_parameter = 0x2f,
    TAG_template_value_parameter = 0x30, TAG_thrown_type = 0x31, TAG_try_block = 0x32,
    TAG_variant_part = 0x33, TAG_variable = 0x34, TAG_volatile_type = 0x35,
    TAG_dwarf_procedure = 0x36, TAG_restrict_type = 0x37, TAG_interface_type = 0x38,
    TAG_namespace = 0x39, TAG_imported_module = 0x3a, TAG_unspecified_type = 0x3b,
    TAG_partial_unit = 0x3c, TAG_imported_unit = 0x3d, TAG_mutable_type = 0x3e,
    TAG_MIPS_loop = 0x4081, TAG_GNU_format_label = 0x4101, TAG_GNU_function_template = 0x4102,
    TAG_GNU_class_template = 0x4103
};

enum DwarfAttribute {
    AT_sibling = 0x01, AT_location = 0x02, AT_name = 0x03, AT_ordering = 0x09,
    AT_subscr_data = 0x0a, AT_byte_size = 0x0b, AT_bit_offset = 0x0c, AT_bit_size = 0x0d,
    AT_element_list = 0x0f, AT_stmt_list = 0x10, AT_low_pc = 0x11, AT_high_pc = 0x12,
    AT_language = 0x13, AT_member = 0x14, AT_discr = 0x15, AT_discr_value = 0x16,
    AT_visibility = 0x17, AT_import = 0x18, AT_string_length = 0x19,
    AT_common_reference = 0x1a, AT_comp_dir = 0x1b, AT_const_value = 0x1c,
    AT_containing_type = 0x1d, AT_default_value = 0x1e, AT_inline = 0x20,
    AT_is_optional = 0x21, AT_lower_bound = 0x22, AT_producer = 0x25, AT_prototyped = 0x27,
    AT_return_addr = 0x2a, AT_start_scope = 0x2c, AT_stride_size = 0x2e,
    AT_upper_bound = 0x2f, AT_abstract_origin = 0x31, AT_accessibility = 0x32,
    AT_address_class = 0x33, AT_artificial = 0x34, AT_base_types = 0x35,
    AT_calling_convention = 0x36, AT_count = 0x37, AT_data_member_location = 0x38,
    AT_decl_column = 0x39, AT_decl_file = 0x3a, AT_decl_line = 0x3b, AT_declaration = 0x3c,
    AT_discr_list = 0x3d, AT_encoding = 0x3e, AT_external = 0x3f, AT_frame_base = 0x40,
    AT_friend = 0x41, AT_identifier_case = 0x42, AT_macro_info = 0x43,
    AT_namelist_items = 0x44, AT_priority = 0x45, AT_segment = 0x46,
    AT_declaration_ref = 0x47, AT_static_link = 0x48, AT_type = 0x49, AT_use_location = 0x4a,
    AT_variable_parameter = 0x4b, AT_virtuality = 0x4c, AT_vtable_elem_location = 0x4d,
    AT_allocated = 0x4e, AT_associated = 0x4f, AT_data_location = 0x50, AT_stride = 0x51,
    AT_entry_pc = 0x52, AT_use_UTF8 = 0x53, AT_extension = 0x54, AT_ranges = 0x55,
    AT_trampoline = 0x56, AT_call_column = 0x57, AT_call_file = 0x58, AT_call_line = 0x59,
    AT_description = 0x5a,
    AT_MIPS_fde = 0x2001, AT_MIPS_loop_begin = 0x2002, AT_MIPS_tail_loop_begin = 0x2003,
    AT_MIPS_epilog_begin = 0x2004, AT_MIPS_loop_unroll_factor = 0x2005,
    AT_MIPS_software_pipeline_depth = 0x2006, AT_MIPS_linkage_name = 0x2007,
    AT_MIPS_stride = 0x2008, AT_MIPS_abstract_name = 0x2009, AT_MIPS_clone_origin = 0x200a,
    AT_MIPS_has_inlines = 0x200b,
    AT_GNU_sf_names = 0x2101, AT_GNU_src_info = 0x2102, AT_GNU_mac_info = 0x2103,
    AT_GNU_src_coords = 0x2104, AT_GNU_body_begin = 0x2105, AT_GNU_body_end = 0x2106
};

enum DwarfForm {
    FORM_addr = 0x01, FORM_block2 = 0x03, FORM_block4 = 0x04, FORM_data2 = 0x05,
    FORM_data4 = 0x06, FORM_data8 = 0x07, FORM_string = 0x08, FORM_block = 0x09,
    FORM_block1 = 0x0a, FORM_data1 = 0x0b, FORM_flag = 0x0c, FORM_sdata = 0x0d,
    FORM_strp = 0x0e, FORM_udata = 0x0f, FORM_ref_addr = 0x10, FORM_ref1 = 0x11,
    FORM_ref2 = 0x12, FORM_ref4 = 0x13, FORM_ref8 = 0x14, FORM_ref_udata = 0x15,
    FORM_indirect = 0x16
};

// One decoded attribute of the current entry. Which member holds the value
// depends on the attribute (number, address, text or location).
struct DieAttribute {
    uint8_t present = 0;
    uint32_t number = 0;
    uint64_t address = 0;
    std::string text;
    DwarfLocation location = {};
};

// The attributes of the current entry, one slot per recognised attribute.
class DieAttributes {
public:
    enum { Count = 96 };
    // Slot of an attribute code, -1 when the reader does not know it.
    static int slotOf(uint32_t code);

    DieAttribute *find(uint32_t code)
    {
        int s = slotOf(code);
        return s < 0 ? nullptr : &slots[s];
    }
    bool has(uint32_t code) const
    {
        int s = slotOf(code);
        return s >= 0 && slots[s].present;
    }
    const DieAttribute &get(uint32_t code) const;
    uint32_t number(uint32_t code) const { return get(code).number; }
    uint64_t address(uint32_t code) const { return get(code).address; }
    const char *text(uint32_t code) const { return get(code).text.c_str(); }
    const DwarfLocation &location(uint32_t code) const { return get(code).location; }
    void clear(uint32_t code)
    {
        if (DieAttribute *a = find(code))
            a->present = 0;
    }
    void clearAll();

    DieAttribute slots[Count];
};

struct DwarfSectionSlot {
    uint64_t offset;
    uint64_t size;
    uint64_t address;
    uint32_t index;
    uint32_t alignment;
};

// Producer quirks (DwarfContext::producerFlags).
enum {
    abbrevRestart = 1,   // a code not above the highest so far ends the table
    addressOffsets = 2,  // section offsets are stored as addresses
    alignedUnits = 4     // units are padded to the alignment of ".debug_info"
};

struct DwarfContext {
    DwarfSectionSlot info, abbrev, str, macinfo, frame, line, aranges;
    int littleEndian = 0;
    uint8_t producerFlags = 0;
    LocListTable *locLists = nullptr;

    DwarfContext() : info(), abbrev(), str(), macinfo(), frame(), line(), aranges() {}
    ~DwarfContext() { delete locLists; }
    DwarfContext(const DwarfContext &) = delete;
    DwarfContext &operator=(const DwarfContext &) = delete;
};

// One open entry with children.
struct DwarfScope {
    uint32_t tag;
    uint32_t end;          // sibling offset that closes it, or 0
    int64_t stmtList;      // the entry's line-program offset, or -1
    void *object;          // what the opening hook built, or null
    int32_t frameBaseOffset;
};

// The ELF header and section headers as this reader reads them itself.
struct DwarfElfHeader {
    uint8_t ident[16];
    uint16_t type, machine;
    uint32_t version;
    uint64_t entry, phoff, shoff;
    uint32_t flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct DwarfSectionHeader {
    uint32_t sh_name, sh_type;
    uint64_t sh_flags, sh_addr, sh_offset, sh_size;
    uint32_t sh_link, sh_info;
    uint64_t sh_addralign, sh_entsize;
};

class DwarfReader {
public:
    // Process-wide state of the reader. The ELF reader sets currentFile and
    // dumpEnabled before each pass.
    static bool dumpEnabled;
    static FILE *dumpFile;
    static bool printAbbrevTables;
    static ELFFile *currentFile;
    static const char *dumpPath;     // "/tmp/d2.out"

    // Bounds that keep a crafted expression from hanging or recursing.
    enum { MaxLocOperations = 10000, MaxCallDepth = 8, MaxStringLength = 8191 };

    explicit DwarfReader(DwarfContext *context);
    ~DwarfReader();
    DwarfReader(const DwarfReader &) = delete;
    DwarfReader &operator=(const DwarfReader &) = delete;

    // The whole pass over the context's sections (streams made here).
    void run(FILE *file);

    // Entries (the walk).
    void readAbbreviations();
    void checkAbbrevIndex(uint32_t code);
    void walkDie(uint32_t code);
    void readDieAttributes();
    void decodeAttribute();
    void decodeForm();
    void pushScope(void *object);
    void endScope();
    void readDieAt(uint32_t offset);

    // Line programs, locations, ranges and macros.
    void runLineProgram(bool headerOnly);
    void appendLineRow();
    void resetLineState();
    DwarfLocation printLocExpr();
    void callDwarfProcedure(uint32_t offset);
    void pushLocEntry(int32_t kind);
    uint8_t firstUnitAddressSize(DebugStream *s);
    void buildLocLists(FILE *file);
    void decodeLocLists(const uint8_t *data, uint32_t size, uint32_t fileOffset);
    // The entry at a ".debug_loc" offset and how many entries follow it in
    // its list; null when there is none.
    const LocListEntry *findLocList(uint32_t offset, uint32_t *following = nullptr) const;
    // Offset of the entry after the one at offset (offset itself when none,
    // -1 when the table is empty or offset is missing).
    int64_t nextLocListOffset(uint32_t offset) const;
    void readAranges(DebugStream *stream);
    void printMacroInfo(uint32_t offset);
    // File-table name of a line-program file index (from 1), or null.
    const char *fileName(uint32_t index) const;

    // Import hooks, one per handled tag, and the unit, row and end hooks.
    void importArrayType();
    void importStructureType();
    void importEnumerationType();
    void importFormalParameter();
    void importLabel();
    void importLexicalBlock();
    void importMember();
    void importPointerType();
    void importSubroutineType();
    void importTypedef();
    void importUnionType();
    void importInheritance();
    void importInlinedSubroutine();
    void importPtrToMemberType();
    void importSubrangeType();
    void importBaseType();
    void importConstType();
    void importEnumerator();
    void importSubprogram();
    void importVariable();
    void importVolatileType();
    void importRestrictType();
    void importUnspecifiedType();
    void importMutableType();
    void importNamespace();
    void importCompileUnit();
    void importUnspecifiedParameters();
    void endArrayType();
    void endStructureType();
    void endUnionType();
    void endInlinedSubroutine();
    void endSubprogram();
    void endNamespace();
    void endDwarfUnit();
    void importLineRow();
    void frameEntryBegin();
    void frameEntryEnd();
    void frameRowHook();

    // The import's lookups (DwarfImport.cpp): the type of an entry offset,
    // made empty when there is none yet, and the current entry's
    // AT_location as a program-database location (false when it has none).
    Type *findOrCreateDwarfType(uint32_t offset);
    bool dieLocation(Location &out);
    // A DWARF location as a program-database one; false for a kind that
    // has none.
    bool programLocation(const DwarfLocation &d, Location &out) const;
    bool addListedLocations(Variable &v);

    // The call-frame pass over the frame section, after the units
    // (DwarfFrame.cpp).
    void readCallFrameInfo();
    // Interprets the instructions from frameStream's position up to the
    // section offset end; with emitRows each new location ends a row.
    void runCfaProgram(uint32_t end, bool emitRows);
    // Index of the register's rule, the tables grown to hold it; -1 for a
    // register number beyond MaxFrameRegister.
    int cfaRuleSlot(uint32_t reg);
    void pushCfaState();
    void popCfaState();
    // Ends the current row at next (the row hook sees it when emitRows)
    // and starts the following one there.
    void frameAdvance(uint64_t next, bool emitRows);
    // Called by frameRowHook with the reader when set; the hook itself
    // builds nothing, this lets a caller watch the rows.
    static void (*frameRowObserver)(const DwarfReader &reader);

    DwarfContext *context;

    // Unit state.
    bool is64 = false;
    uint32_t unitOffset = 0;
    uint32_t abbrevOffset = 0;
    uint8_t addressSize = 0;
    uint16_t unitVersion = 0;

    DebugStream *infoStream = nullptr;
    DebugStream *abbrevStream = nullptr;
    DebugStream *lineStream = nullptr;
    DebugStream *frameStream = nullptr;
    DebugStream *strStream = nullptr;
    DebugStream *macinfoStream = nullptr;

    // Entry state.
    uint32_t tag = 0;
    uint32_t attribute = 0;
    uint32_t form = 0;
    uint32_t dieOffset = 0;
    uint32_t pendingEnd = 0;
    bool noChildren = false;
    int64_t stmtList = -1;
    // Set by an unknown form: the rest of the unit cannot be read safely.
    bool unitBroken = false;

    std::vector<uint32_t> abbrevTable;
    uint32_t abbrevCount = 0;

    // The attribute value just decoded.
    uint64_t value = 0;
    uint32_t blockLength = 0;
    std::vector<uint8_t> blockBuffer;
    char stringBuffer[MaxStringLength + 1] = {};
    bool textDecoded = false;

    DieAttributes attrs;
    std::vector<DwarfScope> scopes;
    int32_t frameBaseOffset = 0;
    // The unit's low address, which the ranges of its location lists add
    // where no base-address entry precedes them.
    uint64_t unitBaseAddress = 0;

    // Expression evaluator.
    std::vector<DwarfLocation> locStack;
    int locOperations = 0;
    int callDepth = 0;
    bool locExhausted = false;

    // Line program of the current unit.
    LineProgramHeader lineHeader = {};
    LineState lineState = {};
    std::vector<LineRow> lineRows;
    std::vector<std::string> fileNames;

    std::vector<ArangeEntry> aranges;

    // Call-frame state, from the last CIE and the current FDE.
    uint32_t codeAlignment = 0;
    int32_t dataAlignment = 0;
    uint32_t returnAddressRegister = 0;
    uint64_t frameStart = 0;      // the FDE's initial location
    uint64_t range = 0;
    uint64_t location = 0;
    uint64_t nextLocation = 0;
    uint32_t cfaRegister = 0;
    uint32_t cfaOffset = 0;
    std::vector<FrameRule> rules;
    std::vector<FrameRule> cieRules;   // the CIE's initial rules
    std::vector<std::vector<FrameRule>> savedRules;
    bool cieAddresses = false;         // CIE pointers are addresses from here on

    // Import state of this pass: types by entry offset, the unit's source
    // files by line-table file index, source files of earlier units' modules
    // that received line records (sorted once when the pass ends), and the
    // parameter names of the function that received the last parameter.
    BinaryFile *typesFile = nullptr;
    std::unordered_map<uint32_t, Type *> dwarfTypes;
    std::vector<SourceFile *> unitSourceFiles;
    std::unordered_set<SourceFile *> pendingLineFiles;
    Function *parameterOwner = nullptr;
    std::unordered_set<std::string> parameterNames;
    // The identifier prefix ("geo__", "outer__inner__") of each open
    // namespace entry, innermost last.
    std::vector<std::string> namespacePrefixes;

private:
    void openScope(void *object);
    void mergeVariableReferences();
    void mergeSubprogramReferences();
    void followReference(uint32_t attr);
    Function *enclosingFunction() const;
    void scopedName(const char *name, String &out) const;
    Type *aggregateType();
    void importAggregate(int kind);
    Type *enclosingType(bool aggregatesOnly) const;
    SourceFile *sourceFileFor(uint32_t fileIndex);
    void sortPendingLines();
    bool readFrameEntry(uint32_t at);

    void readUnits();
    void readUnit();
    void handleTag();
    void fileAttribute(uint32_t attr, DieAttribute *slot);
    void dumpAttribute(uint32_t attr, const DieAttribute *slot);
    void readBlockForm(uint32_t length);
    void runLocOps(const uint8_t *block, uint32_t length);
    bool readLineHeader(bool headerOnly, uint64_t unitStart, uint64_t *programEnd);
    void runStatementProgram(uint64_t programEnd);
    void deliverLineRows();
    uint32_t sectionOffset(uint64_t value, const DwarfSectionSlot &slot) const;
};

// Entry of the reader as a small program: (name, [-u], [-a], file.elf, null).
int dwarfReaderMain(int argc, char **argv);
int readDwarfInfo(DwarfContext *context, FILE *file);
// printf-style line of the dump; nothing unless DwarfReader::dumpEnabled.
void logDwarfDump(const char *format, ...) __attribute__((format(printf, 1, 2)));
void reportStreamError(DebugStream *stream);
void readElfSectionHeader(DebugStream *stream, DwarfSectionHeader *header);
// Address, end address, file offset and alignment of a section of the
// current run; false when the index names no section.
bool sectionRange(uint32_t index, uint64_t *address, uint64_t *endAddress,
                  uint64_t *fileOffset, uint32_t *alignment);
const char *sectionName(uint32_t index);
uint32_t sectionCount();
const DwarfSectionHeader *sectionHeader(uint32_t index);
const char *fileNamePart(const char *path);
// A stream over a byte range of the file, cut to what the file holds.
DebugStream *sectionStream(FILE *file, uint64_t offset, uint64_t size, int littleEndian);

#endif
