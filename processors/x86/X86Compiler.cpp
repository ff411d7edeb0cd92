#include "processors/x86/X86Compiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "formats/PECoffFile.h"

// Prologues by which "msvc6" functions begin: the byte that starts the
// search, the bytes after it and where the function starts, counted from
// the first byte.
struct Prologue {
    uint8_t first;
    uint8_t following[9];
    int count;
    int startOffset;
};

static const Prologue prologues[] = {
    {0x90, {0x90, 0x90, 0x90, 0x90, 0x8B, 0xFF, 0x55, 0x8B, 0xEC}, 9, 5},
    {0x55, {0x8B, 0xEC, 0x83, 0xC4}, 4, 0},
    {0x55, {0x8B, 0xEC, 0x81, 0xEC}, 4, 0},
    {0xCC, {0xCC, 0x55, 0x8B, 0xEC}, 4, 2},
};

bool X86Compiler::findFunctionStart(Address &address, BinaryFile *file)
{
    address.add(1);
    Section *segment = file->findSegmentByAddress(address);
    if (!segment)
        return false;
    // Only the bytes the file holds are searched: a damaged header can make
    // a segment far larger than the file or put it past the file's end. The
    // offset is counted in 64 bits, where offsetOf's would wrap around.
    uint64_t offset = (uint64_t)segment->fileOffset + (address.value() - segment->address.value());
    uint64_t end = (uint64_t)segment->fileOffset + file->bytesInFile(segment->fileOffset, segment->size);
    file->seek(offset);
    for (;;) {
        if (offset >= end)
            return false;
        int b = file->readByte();
        offset++;
        address.add(1);   // one past b
        for (const Prologue &p : prologues) {
            if (b != p.first)
                continue;
            uint8_t bytes[32];
            int got = file->read(bytes, sizeof bytes);
            if (got < p.count)
                return false;
            if (memcmp(bytes, p.following, p.count) == 0) {
                address.add((uint64_t)(int64_t)(p.startOffset - 1));
                return true;
            }
            file->seek(offset);
        }
    }
}

// ---- Programs built by Microsoft's tools ----

// Microsoft's linkers write their own version into the optional header (5
// for Visual C++ 5, 6 for 6, up to 14); the GNU, Borland and Watcom linkers
// write 2 or less.
static const int firstMicrosoftLinker = 5;

// Run-time libraries that only Microsoft's compilers link against, by the
// start of their names: msvcrt.dll itself is the mingw programs' library
// too, so only its versioned successors count.
static const char *const microsoftRuntimes[] = {"msvcr1", "msvcr7", "msvcr8", "msvcr9",
                                                "msvcp", "vcruntime", "mfc"};

static bool isMicrosoftRuntime(const char *library)
{
    for (const char *prefix : microsoftRuntimes)
        if (strncasecmp(library, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

bool X86Compiler::recognise(const Address &, BinaryFile *file)
{
    PECoffFile *pe = dynamic_cast<PECoffFile *>(file);
    if (!pe || pe->bareObject)
        return false;
    pe->ensureParsed();
    if (pe->optionalHeader.majorLinkerVersion >= firstMicrosoftLinker)
        return true;
    for (int i = 0; i < pe->libraries.count(); i++)
        if (isMicrosoftRuntime(pe->libraries.at(i)->c_str()))
            return true;
    return false;
}

// ---- Visual Basic programs ----

static uint32_t wordAt(const uint8_t *bytes, int offset)
{
    return (uint32_t)bytes[offset] | (uint32_t)bytes[offset + 1] << 8 |
           (uint32_t)bytes[offset + 2] << 16 | (uint32_t)bytes[offset + 3] << 24;
}

static Address addressOf(uint32_t word)
{
    Address a;
    a.set(word, 0);
    return a;
}

// Label texts are formed in 256-character buffers; a longer text is cut.
static void formatLabel(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, size, format, args);
    va_end(args);
}

static void makeLabel(BinaryFile *file, uint32_t address, const char *text, uint32_t flag)
{
    file->symbols.newLabel(addressOf(address), text)->flags |= flag;
}

bool X86VBCompiler::readBlock(uint32_t address, void *buffer, int length, const char *label)
{
    Address at = addressOf(address);
    Section *section = file->fileMap.findByAddress(at);
    if (!section)
        return false;
    file->seek(section->offsetOf(at));
    file->read(buffer, length);
    if (label)
        makeLabel(file, address, label, LabelData);
    return true;
}

bool X86VBCompiler::readString(uint32_t address, char *buffer, int length)
{
    Address at = addressOf(address);
    Section *section = file->fileMap.findByAddress(at);
    if (!section)
        return false;
    file->seek(section->offsetOf(at));
    file->readText(buffer, length);
    return true;
}

bool X86VBCompiler::recognise(const Address &entry, BinaryFile *binary)
{
    file = binary;
    Section *code = file->fileMap.findByAddress(entry);
    if (!code || !(code->flags & SectExecute))
        return false;
    uint8_t start[32] = {};
    file->seek(code->offsetOf(entry));
    file->read(start, sizeof start);
    if (start[0] != 0x68 || start[5] != 0xE8)
        return false;
    memset(header, 0, sizeof header);
    if (!readBlock(wordAt(start, 1), header, sizeof header, nullptr) || memcmp(header, "VB5!", 4) != 0)
        return false;
    memset(projectInfo, 0, sizeof projectInfo);
    if (!readBlock(wordAt(header, 0x30), projectInfo, sizeof projectInfo, nullptr))
        return false;
    for (AddrLocation *e = file->symbols.labelAt(entry); e; e = e->chain) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        if (symbol->kind == SymLabel)
            static_cast<Label *>(symbol)->flags |= LabelData;
    }
    static const struct { const char *text; int offset; uint32_t add; uint32_t flag; } labels[] = {
        {"_vb_code_start_", 0x0C, 16, LabelProcEntry},
        {"_vb_code_end_", 0x10, 0, LabelData},
        {"_vb_exc_handler_", 0x1C, 0, LabelData},
        {"_vb_data_start_", 0x20, 0, LabelData},
        {"_vb_extern_struct_", 0x34, 0, LabelData},
        {"_vb_project_root_", 0x04, 0, LabelData},
    };
    for (const auto &l : labels) {
        uint32_t word = wordAt(projectInfo, l.offset);
        if (word)
            makeLabel(file, word + l.add, l.text, l.flag);
    }
    nameObjects();
    return true;
}

// How many records of the size fit between the address and the end of
// the section that holds it: a count read from the file is never trusted
// beyond that.
static int64_t recordsInSection(BinaryFile *file, uint32_t address, int size)
{
    Section *section = file->fileMap.findByAddress(addressOf(address));
    if (!section)
        return 0;
    uint64_t end = section->address.value() + section->size;
    return (int64_t)((end - address) / size);
}

bool X86VBCompiler::nameObjects()
{
    uint8_t table[84] = {};
    if (!readBlock(wordAt(projectInfo, 0x04), table, sizeof table, "_vb_tree_root_"))
        return false;
    uint32_t cursor = wordAt(table, 0x30);
    char name[256] = "";
    char text[256];
    int64_t objects = recordsInSection(file, cursor, 48);
    for (int64_t n = 0; n < objects; n++, cursor += 48) {
        uint8_t descriptor[48] = {};
        if (!readBlock(cursor, descriptor, sizeof descriptor, nullptr) || wordAt(descriptor, 0) == 0)
            return true;
        // An object whose name lies in no section keeps the name read last.
        readString(wordAt(descriptor, 0x18), name, sizeof name);
        formatLabel(text, sizeof text, "_vb_Module_Info_%s_", name);
        makeLabel(file, cursor, text, LabelData);

        uint32_t info = wordAt(descriptor, 0);
        uint8_t object[120] = {};
        formatLabel(text, sizeof text, "_vb_Module_Descr_%s_", name);
        if (!readBlock(info, object, 56, text) || wordAt(object, 0x0C) == 0xFFFFFFFF)
            continue;
        formatLabel(text, sizeof text, "_vb_For_Descr_%s_", name);
        if (!readBlock(info, object, 120, text))
            continue;
        int32_t count = (int32_t)wordAt(object, 0x58);
        uint32_t controls = wordAt(object, 0x5C);
        if (count <= 0)
            continue;
        int64_t fit = recordsInSection(file, controls, 40);
        if (count > fit)
            count = (int32_t)fit;
        for (int32_t i = 0; i < count; i++) {
            uint8_t entry[40] = {};
            uint32_t at = controls + 40 * (uint32_t)i;
            if (!readBlock(at, entry, sizeof entry, nullptr))
                break;
            char control[256] = "";
            char controlText[256];
            if (wordAt(entry, 0x20)) {
                readString(wordAt(entry, 0x20), control, sizeof control);
                formatLabel(controlText, sizeof controlText, "_vb_%s.%s_", name, control);
            } else {
                formatLabel(controlText, sizeof controlText, "_vb_%s._%d_", name, i);
            }
            makeLabel(file, at, controlText, LabelData);
            uint32_t events = wordAt(entry, 0x18);
            uint8_t handlers[120] = {};
            if (!events || !readBlock(events, handlers, sizeof handlers, nullptr))
                continue;
            for (int word = 6; word <= 19; word++) {
                uint32_t handler = wordAt(handlers, 4 * word);
                if (!handler)
                    continue;
                formatLabel(text, sizeof text, "%s._%d_", controlText, word);
                makeLabel(file, handler, text, LabelProcEntry);
            }
        }
    }
    return true;
}
