#include "formats/ELFFile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/RecentProjects.h"
#include "core/database/Function.h"
#include "formats/Demangler.h"
#include "formats/dwarf/DwarfReader.h"

// Section header types, segment types and dynamic tags the reader acts on.
enum {
    SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9, SHT_DYNSYM = 11,
    SHF_ALLOC = 2, SHF_EXECINSTR = 4,
    PT_DYNAMIC = 2,
    DT_PLTGOT = 3, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_STRSZ = 10, DT_SYMENT = 11,
    DT_MIPS_LOCAL_GOTNO = 0x7000000A, DT_MIPS_SYMTABNO = 0x70000011, DT_MIPS_GOTSYM = 0x70000013,
    STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4, STT_TLS = 6, STT_GNU_IFUNC = 10,
    ET_REL = 1, ET_DYN = 3,
    EM_386 = 3, EM_MIPS = 8, EM_MIPS_RS3_LE = 10, EM_PPC = 20, EM_ARM = 40, EM_X86_64 = 62,
};

static Address addressOf64(uint64_t value)
{
    Address a;
    a.setValue(value);
    return a;
}

ELFFile::ELFFile(const char *p)
    : BinaryFile(p)
{
    format = "ELF32";
    bigEndian = 0;
    is32 = true;
    dynamicSymbols.symbolSize = 0xFFFFFFFF;
    DwarfReader::dumpEnabled = false;
}

ELFFile::~ELFFile()
{
    delete[] sectionNames;
    delete[] staticSymbols.strings;
    delete[] dynamicSymbols.strings;
    delete[] sectionHeaders;
    delete[] programHeaders;
}

bool ELFFile::probe(BinaryFile &file)
{
    if (!file.open())
        return false;
    file.seek(0);
    unsigned char ident[16] = {};
    file.read(ident, 16);
    return ident[0] == 0x7F && ident[1] == 'E' && ident[2] == 'L' && ident[3] == 'F';
}

bool ELFFile::open()
{
    if (!BinaryFile::open())
        return false;
    readHeaders();
    return true;
}

const char *ELFFile::cpuName()
{
    switch (header.machine) {
    case 1: return "WE32100";
    case 2: return "Sparc";
    case 3: return "x86";
    case 4: return "m68k";
    case 5: return "88K";
    case 7: return "i860";
    case 8: case 10: return bigEndian ? "MIPS" : "MIPSLE";
    case 15: return "PARisc";
    case 18: return "Sparc32Plus";
    case 20: return "PowerPC";
    case 40: return "ARM";
    case 62: return "x86_64";
    default: return "unknown";
    }
}

const char *ELFFile::formatName() { return "ELF"; }
const char *ELFFile::modelName() { return is32 ? "32" : "64"; }

void ELFFile::readElfHeader(ElfHeader &h)
{
    seek(0);
    read(h.ident, 16);
    setBigEndian(h.ident[5] == 2);
    bool wide = h.ident[4] == 2;
    h.type = read16();
    h.machine = read16();
    h.version = read32();
    h.entry = wide ? read64() : read32();
    h.phoff = wide ? read64() : read32();
    h.shoff = wide ? read64() : read32();
    h.flags = read32();
    h.ehsize = read16();
    h.phentsize = read16();
    h.phnum = read16();
    h.shentsize = read16();
    h.shnum = read16();
    h.shstrndx = read16();
}

void ELFFile::readProgramHeader(ElfProgramHeader &ph)
{
    ph.type = read32();
    if (is32) {
        ph.offset = read32();
        ph.vaddr = read32();
        ph.paddr = read32();
        ph.filesz = read32();
        ph.memsz = read32();
        ph.flags = read32();
        ph.align = read32();
    } else {
        ph.flags = read32();
        ph.offset = read64();
        ph.vaddr = read64();
        ph.paddr = read64();
        ph.filesz = read64();
        ph.memsz = read64();
        ph.align = (uint32_t)read64();
    }
}

void ELFFile::readSectionHeader(ElfSectionHeader &sh)
{
    sh.nameOffset = read32();
    sh.type = read32();
    sh.flags = (uint32_t)readAddress();
    sh.addr = readAddress();
    sh.offset = readAddress();
    sh.size = readAddress();
    sh.link = read32();
    sh.info = read32();
    sh.addralign = (uint32_t)readAddress();
    sh.entsize = (uint32_t)readAddress();
    if (sectionNames && sh.nameOffset < sectionNamesSize)
        sh.name = sectionNames + sh.nameOffset;
}

void ELFFile::readSymbol(ElfSymbol &sym, const ElfSymbolTableRef &table)
{
    sym.nameOffset = read32();
    if (is32) {
        sym.value = read32();
        sym.size = read32();
        sym.info = (uint8_t)readByte();
        sym.other = (uint8_t)readByte();
        sym.shndx = read16();
    } else {
        sym.info = (uint8_t)readByte();
        sym.other = (uint8_t)readByte();
        sym.shndx = read16();
        sym.value = read64();
        sym.size = read64();
    }
    if (table.strings && sym.nameOffset < table.stringSize)
        sym.name = table.strings + sym.nameOffset;
}

void ELFFile::readRelocation(ElfRelocation &rel)
{
    if (is32) {
        rel.offset = read32();
        uint32_t info = read32();
        rel.type = info & 0xFF;
        rel.symbol = info >> 8;
    } else {
        rel.offset = read64();
        uint64_t info = read64();
        rel.type = (uint32_t)info;
        rel.symbol = (uint32_t)(info >> 32);
    }
}

void ELFFile::readHeaders()
{
    if (parsed)
        return;
    readElfHeader(header);
    is32 = header.ident[4] != 2;

    ElfSectionHeader names;
    seek((uint32_t)header.shoff + (uint64_t)header.shstrndx * header.shentsize);
    readSectionHeader(names);

    symbolEntrySize = is32 ? 16 : 24;

    // Tables are cut to the records the file holds, so a hostile count can
    // neither allocate more than the file's size nor read past it.
    uint32_t phSize = is32 ? 32 : 56;
    programHeaderCount = (uint32_t)(bytesInFile(header.phoff, (uint64_t)header.phnum * phSize) / phSize);
    // The file header, and the program headers where they follow it, are
    // mapped with the first segment's code in many programs but hold none.
    headerEnd = is32 ? 52 : 64;
    if (programHeaderCount && header.phoff == headerEnd)
        headerEnd += (uint64_t)programHeaderCount * phSize;
    if (programHeaderCount) {
        programHeaders = new ElfProgramHeader[programHeaderCount];
        seek(header.phoff);
        for (uint32_t i = 0; i < programHeaderCount; i++)
            readProgramHeader(programHeaders[i]);
    }

    if (names.size && names.offset) {
        sectionNamesSize = (uint32_t)bytesInFile(names.offset, names.size);
        sectionNames = new char[sectionNamesSize + 1];
        seek(names.offset);
        read(sectionNames, (int)sectionNamesSize);
        sectionNames[sectionNamesSize] = 0;
    }

    uint32_t shSize = is32 ? 40 : 64;
    sectionHeaderCount = (uint32_t)(bytesInFile(header.shoff, (uint64_t)header.shnum * shSize) / shSize);
    if (sectionHeaderCount) {
        sectionHeaders = new ElfSectionHeader[sectionHeaderCount];
        seek(header.shoff);
        for (uint32_t i = 0; i < sectionHeaderCount; i++) {
            ElfSectionHeader &sh = sectionHeaders[i];
            readSectionHeader(sh);
            if (sh.type == SHT_SYMTAB && sh.name.equals(".symtab")) {
                staticSymbols.symbolOffset = (uint32_t)sh.offset;
                staticSymbols.symbolSize = (uint32_t)sh.size;
            } else if (sh.type == SHT_STRTAB && sh.name.equals(".strtab")) {
                staticSymbols.stringOffset = (uint32_t)sh.offset;
                staticSymbols.stringSize = (uint32_t)sh.size;
            } else if (sh.name.equals(".got")) {
                gotSection = &sh;
            }
        }
    }
    parsed = true;
}

// Segment flags from a program header's p_flags (PF_R 4, PF_W 2, PF_X 1).
static int segmentFlags(uint32_t pflags)
{
    return ((pflags & 4) ? 1 : 0) | ((pflags & 2) ? 2 : 0) | ((pflags & 1) ? 4 : 0);
}

// Segment flags from a section header's sh_flags (SHF_ALLOC 2, SHF_WRITE 1,
// SHF_EXECINSTR 4).
static int sectionFlags(uint32_t shflags)
{
    return ((shflags & 2) ? 1 : 0) | ((shflags & 1) ? 2 : 0) | ((shflags & 4) ? 4 : 0);
}

static const char *segmentName(uint32_t type)
{
    static const char *const names[] = { "PT_NULL", "PT_LOAD", "PT_DYNAMIC", "PT_INTERP",
                                         "PT_NOTE", "PT_SHLIB", "PT_PHDR" };
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

static Section *newSection(BinaryFile *owner, uint64_t offset, uint64_t size, const char *name,
                           int flags)
{
    Section *s = new Section(owner, (uint32_t)offset, (uint32_t)size);
    s->name = name;
    s->flags = flags;
    return s;
}

void ELFFile::loadSegments()
{
    readHeaders();
    for (uint32_t i = 0; i < programHeaderCount; i++) {
        const ElfProgramHeader &ph = programHeaders[i];
        int flags = segmentFlags(ph.flags);
        const char *name = segmentName(ph.type);
        Section *s = newSection(this, ph.offset, ph.filesz, name, flags);
        if (flags) {
            s->address = addressOf64(ph.vaddr);
            if (ph.filesz < ph.memsz) {
                addSegment(s);
                s = newSection(this, ph.offset + ph.filesz, ph.memsz - ph.filesz, name, flags | 32);
                s->address = addressOf64(ph.vaddr + ph.filesz);
            }
        }
        addSegment(s);
    }
    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        const ElfSectionHeader &sh = sectionHeaders[i];
        int flags = sectionFlags(sh.flags);
        if (sh.size == 0 || flags == 0)
            continue;
        uint64_t last = sh.offset + sh.size - 1;
        Section *holder = findSegmentByOffset((uint32_t)sh.offset);
        if (holder && sh.offset <= 0xFFFFFFFFu && last <= 0xFFFFFFFFu
            && holder->containsOffset((uint32_t)last))
            continue;
        Section *s = newSection(this, sh.offset, sh.size, sh.name.c_str(), flags);
        s->address = addressOf64(sh.addr);
        addSegment(s);
    }
    loadDynamicTable();
}

void ELFFile::loadDynamicTable()
{
    bool gotKnown = false, hashKnown = false;
    uint64_t gotAddress = 0;
    uint32_t hashOffset = 0;
    uint32_t entrySize = is32 ? 8 : 16;
    for (uint32_t i = 0; i < programHeaderCount; i++) {
        const ElfProgramHeader &ph = programHeaders[i];
        if (ph.type != PT_DYNAMIC)
            continue;
        uint64_t end = ph.offset + bytesInFile(ph.offset, ph.filesz);
        seek(ph.offset);
        for (uint64_t pos = ph.offset; pos < end; pos += entrySize) {
            uint64_t tag = readAddress();
            uint64_t value = readAddress();
            if (tag == 0)
                break;
            if (tag >> 32)
                continue;
            Address a = addressOf64(value);
            Section *seg = nullptr;
            switch ((uint32_t)tag) {
            case DT_PLTGOT:
                gotKnown = findSegmentByAddress(a) != nullptr;
                gotAddress = value;
                break;
            case DT_MIPS_LOCAL_GOTNO:
                mipsLocalGotCount = (uint32_t)value;
                break;
            case DT_MIPS_SYMTABNO:
                mipsSymbolCount = (uint32_t)value;
                break;
            case DT_MIPS_GOTSYM:
                mipsFirstGotSymbol = (uint32_t)value;
                break;
            case DT_HASH:
                if ((seg = findSegmentByAddress(a))) {
                    hashOffset = seg->offsetOf(a);
                    hashKnown = true;
                }
                break;
            case DT_STRTAB:
                if ((seg = findSegmentByAddress(a)))
                    dynamicSymbols.stringOffset = seg->offsetOf(a);
                break;
            case DT_SYMTAB:
                if ((seg = findSegmentByAddress(a)))
                    dynamicSymbols.symbolOffset = seg->offsetOf(a);
                break;
            case DT_STRSZ:
                dynamicSymbols.stringSize = (uint32_t)value;
                break;
            case DT_SYMENT:
                symbolEntrySize = (uint32_t)value;
                break;
            }
        }
    }
    if (symbolEntrySize == 0)
        symbolEntrySize = is32 ? 16 : 24;
    if (hashKnown) {
        uint64_t back = tell();
        seek(hashOffset);
        read32();                       // nbucket
        uint64_t size = (uint64_t)read32() * symbolEntrySize;
        dynamicSymbols.symbolSize = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size;
        seek(back);
    }
    if (gotKnown) {
        hasGlobalPointer = true;
        globalPointer = addressOf64(gotAddress + 0x7FF0);
        pltGotAddress = gotAddress;
    }
}

// Adds an area to the file map; an empty one is not kept.
static void addArea(SectionMap &map, Section *area)
{
    if (area->size == 0) {
        delete area;
        return;
    }
    map.cutRange(area);
}

// A relocation section the loader reads (".rel.plt", ".rela.dyn"): an
// object file's ".rel.text" or ".rela.text" relocates code at offsets in
// its section and names no import slot.
static bool isDynamicRelocation(const ElfSectionHeader &sh)
{
    return (sh.type == SHT_REL || sh.type == SHT_RELA) && (sh.flags & SHF_ALLOC);
}

void ELFFile::buildFileMap()
{
    if (fileMap.count() > 0)
        return;
    Section *area = newSection(this, 0, is32 ? 52 : 64, "ELF Header", 16);
    area->linkCommand = "elf-dump -h";
    addArea(fileMap, area);
    area = newSection(this, (uint32_t)header.shoff, (uint32_t)header.shnum * header.shentsize,
                      "Section Headers", 16);
    area->linkCommand = "elf-dump -h";
    addArea(fileMap, area);

    for (uint32_t i = 0; i < sectionHeaderCount; i++) {
        ElfSectionHeader &sh = sectionHeaders[i];
        if (sh.size == 0)
            continue;
        int flags = sectionFlags(sh.flags);
        area = newSection(this, sh.offset, sh.size, sh.name.c_str(), flags);
        if (flags)
            area->address = addressOf64(sh.addr);
        const char *option = nullptr;
        switch (sh.type) {
        case SHT_REL: option = "-r"; break;
        case SHT_SYMTAB: option = "-t"; break;
        case SHT_STRTAB: option = "-s"; break;
        case SHT_DYNSYM: option = "-ty"; break;
        }
        if (option) {
            char link[64];
            std::snprintf(link, sizeof link, "elf-dump %s 0x%llX", option,
                          (unsigned long long)sh.offset);
            area->linkCommand = link;
        }
        addArea(fileMap, area);
        if (sh.type == SHT_NOBITS)
            sh.offset = 0xFFFFFFFFu;
    }

    if (staticSymbols.symbolSize && staticSymbols.stringSize)
        loadSymbolTable(staticSymbols);
    if (dynamicSymbols.symbolSize && dynamicSymbols.stringSize)
        loadSymbolTable(dynamicSymbols);
    // x86-64 and other 64-bit targets list their imports with addends.
    for (uint32_t i = 0; i < sectionHeaderCount; i++)
        if (isDynamicRelocation(sectionHeaders[i]))
            loadDynamicImports(sectionHeaders[i]);
    if (header.machine == EM_MIPS || header.machine == EM_MIPS_RS3_LE)
        loadMipsGlobalGot();
    nameImportStubs();
    // A relocatable object has no entry point: its entry field is 0, which
    // is where its first section's code starts. Nor has a shared library
    // whose entry field is 0: there its headers lie, mapped with its code.
    if (header.type != ET_REL && !(header.type == ET_DYN && header.entry == 0))
        symbols.newLabel(addressOf64(header.entry), "_entry_");
    if (gotSection)
        scanGot(*gotSection);
    loadDebugInfo();
}

// The import name in the linker's symbol for a PowerPC call stub
// ("<8 hex digits>.plt_call32.name", "<8 hex digits>.plt_pic32.name" or
// "<8 hex digits>.got2.plt_pic32.name"), or null for any other name.
static const char *stubSymbolImport(const char *name)
{
    for (int i = 0; i < 8; i++)
        if (!std::isxdigit((unsigned char)name[i]))
            return nullptr;
    const char *kind = name + 8;
    if (*kind++ != '.')
        return nullptr;
    if (std::strncmp(kind, "got2.", 5) == 0)
        kind += 5;
    if (std::strncmp(kind, "plt_", 4) != 0)
        return nullptr;
    const char *dot = std::strchr(kind, '.');
    return dot && dot[1] ? dot + 1 : nullptr;
}

// Labels take the symbol's name without a default version ("name@@VER"),
// demangled; the first symbol at an address names its label. An undefined
// symbol with a value (a MIPS lazy-binding stub) drops any version, which
// only says what the import needs. A PowerPC call stub is a procedure named
// after its import. An indirect function's label keeps that fact: its
// address is the resolver's, not the named function's.
void ELFFile::addElfLabel(const ElfSymbol &sym, const char *name)
{
    Address a = addressOf64(sym.value);
    if (symbols.labelAt(a))
        return;
    bool stub = false;
    if (header.machine == EM_PPC)
        if (const char *import = stubSymbolImport(name)) {
            name = import;
            stub = true;
        }
    String bare(name);
    const char *at = sym.shndx == 0 ? std::strchr(name, '@') : std::strstr(name, "@@");
    if (at)
        bare.keepRange(0, (int)(at - name));
    String shown;
    demangleGcc(bare, shown);
    Label *label = symbols.newLabel(a, shown.c_str());
    label->flags = stub || (sym.info & 0xF) == STT_FUNC ? LabelProcEntry : LabelData;
    if ((sym.info & 0xF) == STT_GNU_IFUNC)
        label->flags |= LabelIndirectFunction;
}

// ARM mapping symbols ("$a", "$d", "$t", "$x", optionally followed by "."
// and more) mark where code and data start; they name nothing, and as the
// first symbol at a function's address they would make it a data label.
static bool isMappingSymbol(const char *name)
{
    return name[0] == '$' && std::strchr("adtx", name[1]) && name[1] &&
           (name[2] == 0 || name[2] == '.');
}

// An ARM mapping symbol of a section marks where data ("$d") or code
// ("$a", "$t") starts in it. The values of a relocatable file's symbols are
// offsets into their sections, which may overlap: they mark nothing.
void ELFFile::noteMappingSymbol(const ElfSymbol &sym)
{
    if (header.machine != EM_ARM || header.type == ET_REL || sym.shndx == 0 || sym.shndx >= 0xFF00)
        return;
    codeDataMarks[sym.value] = sym.name.c_str()[1] == 'd';
}

void ELFFile::loadSymbolTable(ElfSymbolTableRef &table)
{
    delete[] table.strings;
    table.stringSize = (uint32_t)bytesInFile(table.stringOffset, table.stringSize);
    table.strings = new char[(uint64_t)table.stringSize + 1];
    seek(table.stringOffset);
    read(table.strings, (int)table.stringSize);
    table.strings[table.stringSize] = 0;

    seek(table.symbolOffset);
    if (table.symbolSize == 0)
        return;
    uint64_t size = bytesInFile(table.symbolOffset, table.symbolSize);
    // A dynamic symbol table without a hash table has no known size: it is
    // read up to the string table that follows it, else to the end of file.
    if (table.symbolSize == 0xFFFFFFFFu && table.stringOffset > table.symbolOffset
        && table.stringOffset - table.symbolOffset < size)
        size = table.stringOffset - table.symbolOffset;
    uint32_t step = symbolEntrySize ? symbolEntrySize : (is32 ? 16 : 24);
    // Functions name their addresses first: a linker's marker at the same
    // address (MIPS's "_ftext" at the first function) names nothing then.
    for (int pass = 0; pass < 2; pass++) {
        seek(table.symbolOffset);
        for (uint64_t done = 0; done < size; done += step) {
            ElfSymbol sym;
            readSymbol(sym, table);
            if (sym.name.length() == 0)
                continue;
            uint8_t type = sym.info & 0xF;
            if ((type == STT_FUNC) != (pass == 0))
                continue;
            if (isMappingSymbol(sym.name.c_str())) {
                noteMappingSymbol(sym);
                continue;
            }
            // A thread-local variable's value is its offset in each thread's
            // block, not an address: as a label it would name small constants.
            if (sym.name.equals("gcc2_compiled.") || type == STT_SECTION || type == STT_TLS)
                continue;
            if (type == STT_FILE) {
                symbols.addModule(new Module(this, sym.name.c_str()));
                continue;
            }
            if (sym.value != 0)
                addElfLabel(sym, sym.name.c_str());
        }
    }
}

void ELFFile::loadDynamicImports(const ElfSectionHeader &rel)
{
    if (rel.link >= sectionHeaderCount)
        return;
    const ElfSectionHeader &symtab = sectionHeaders[rel.link];
    if (symtab.link >= sectionHeaderCount)
        return;
    // An entry size of 0 would never advance: the standard entry size of the
    // class and kind is used instead. The addend of a RELA entry plays no part.
    uint64_t step = rel.entsize ? rel.entsize : (is32 ? 8 : 16) + (rel.type == SHT_RELA ? (is32 ? 4 : 8) : 0);
    uint64_t end = rel.offset + bytesInFile(rel.offset, rel.size);
    for (uint64_t p = rel.offset; p < end; p += step) {
        seek(p);
        ElfRelocation r;
        readRelocation(r);
        // A symbol index past the end of the linked table names nothing.
        uint64_t symbolAt = (uint64_t)r.symbol * symtab.entsize;
        if (symbolAt >= symtab.size)
            continue;
        seek(symtab.offset + symbolAt);
        ElfSymbol sym;
        readSymbol(sym, dynamicSymbols);
        if (sym.name.length() == 0)
            continue;
        addImportSlot(r.offset, sym.name.c_str());
    }
}

// The global part of the MIPS GOT has no relocations: its entries follow
// the local ones in the order of the dynamic symbols from DT_MIPS_GOTSYM on.
// Those of undefined symbols are the slots the calls into libraries load.
void ELFFile::loadMipsGlobalGot()
{
    if (!pltGotAddress || !dynamicSymbols.strings || mipsFirstGotSymbol >= mipsSymbolCount)
        return;
    uint32_t step = symbolEntrySize ? symbolEntrySize : (is32 ? 16 : 24);
    uint64_t tableEnd = dynamicSymbols.symbolOffset + bytesInFile(dynamicSymbols.symbolOffset, dynamicSymbols.symbolSize);
    unsigned word = is32 ? 4 : 8;
    for (uint32_t index = mipsFirstGotSymbol; index < mipsSymbolCount; index++) {
        uint64_t at = dynamicSymbols.symbolOffset + (uint64_t)index * step;
        if (at + step > tableEnd)
            break;
        seek(at);
        ElfSymbol sym;
        readSymbol(sym, dynamicSymbols);
        if (sym.shndx != 0 || sym.name.length() == 0)
            continue;
        uint64_t slot = pltGotAddress + ((uint64_t)mipsLocalGotCount + (index - mipsFirstGotSymbol)) * word;
        addImportSlot(slot, sym.name.c_str());
    }
}

static uint32_t readWord(const uint8_t *p, bool big)
{
    return big ? (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

// An ARM data-processing immediate: 8 bits rotated right by twice the
// rotation field.
static uint32_t armImmediate(uint32_t insn)
{
    uint32_t value = insn & 0xFF, rotate = ((insn >> 8) & 0xF) * 2;
    return rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
}

// The slot is decoded from the stub's code; the start lies before an
// endbr64 or bnd prefix on x86.
uint64_t ELFFile::stubSlot(const uint8_t *bytes, uint64_t size, uint64_t k, uint64_t address, uint64_t &start)
{
    start = address + k;
    switch (header.machine) {
    case EM_X86_64:
    case EM_386: {
        // jmp [slot]: ff 25 and a 32-bit displacement, RIP-relative on
        // x86-64; on i386 absolute, or ff a3 relative to the GOT in EBX.
        if (k + 6 > size || bytes[k] != 0xFF || (bytes[k + 1] != 0x25 && bytes[k + 1] != 0xA3))
            return 0;
        uint32_t disp = readWord(bytes + k + 2, false);
        if (k >= 1 && bytes[k - 1] == 0xF2)
            start--;
        uint64_t first = start - address;
        if (first >= 4 && std::memcmp(bytes + first - 4, "\xF3\x0F\x1E\xFA", 4) == 0)
            start -= 4;
        if (header.machine == EM_X86_64)
            return bytes[k + 1] == 0x25 ? address + k + 6 + (int64_t)(int32_t)disp : 0;
        return bytes[k + 1] == 0x25 ? disp : (pltGotAddress ? (uint32_t)(pltGotAddress + disp) : 0);
    }
    case EM_ARM: {
        // add ip, pc, #a; add ip, ip, #b (once or more); ldr pc, [ip, #c]!
        if (k % 4 || k + 12 > size || (readWord(bytes + k, bigEndian) & 0x0FFFF000) != 0x028FC000)
            return 0;
        uint64_t slot = address + k + 8 + armImmediate(readWord(bytes + k, bigEndian));
        for (uint64_t i = k + 4; i + 4 <= size && i < k + 16; i += 4) {
            uint32_t insn = readWord(bytes + i, bigEndian);
            if ((insn & 0x0FFFF000) == 0x028CC000)
                slot += armImmediate(insn);
            else if ((insn & 0x0FFFF000) == 0x05BCF000)
                return (uint32_t)(slot + (insn & 0xFFF));
            else
                return 0;
        }
        return 0;
    }
    case EM_PPC: {
        // lis r11, hi; lwz r11, lo(r11); mtctr r11; bctr
        if (k % 4 || k + 16 > size)
            return 0;
        uint32_t lis = readWord(bytes + k, bigEndian), lwz = readWord(bytes + k + 4, bigEndian);
        if ((lis & 0xFFFF0000) != 0x3D600000 || (lwz & 0xFFFF0000) != 0x816B0000
            || readWord(bytes + k + 8, bigEndian) != 0x7D6903A6 || readWord(bytes + k + 12, bigEndian) != 0x4E800420)
            return 0;
        return (uint32_t)((lis << 16) + (int32_t)(int16_t)(lwz & 0xFFFF));
    }
    default:
        return 0;
    }
}

// The linker's import stubs have no symbols: each stub that jumps through a
// known import slot becomes a procedure named after the import, as the
// calls to it should read. They lie in ".plt", ".plt.sec" and ".plt.got",
// except on PowerPC, where the linker puts them after the code.
void ELFFile::nameImportStubs()
{
    if (importSlots.empty())
        return;
    // All the sections together are read no further than twice the file's
    // size: a damaged file whose many headers all give the whole file as a
    // stub section must not make this a read of the file for each.
    uint64_t budget = 2ull * fileSize;
    for (uint32_t i = 0; i < sectionHeaderCount && budget; i++) {
        const ElfSectionHeader &sh = sectionHeaders[i];
        bool stubs = header.machine == EM_PPC || std::strncmp(sh.name.c_str(), ".plt", 4) == 0;
        if (!(sh.flags & SHF_EXECINSTR) || !stubs || sh.type == SHT_NOBITS)
            continue;
        uint64_t size = bytesInFile(sh.offset, sh.size < budget ? sh.size : budget);
        budget -= size;
        std::vector<uint8_t> bytes(size);
        seek(sh.offset);
        read(bytes.data(), (int)size);
        for (uint64_t k = 0; k < size; k++) {
            uint64_t start;
            uint64_t slot = stubSlot(bytes.data(), size, k, sh.addr, start);
            auto found = slot ? importSlots.find(slot) : importSlots.end();
            if (found == importSlots.end())
                continue;
            Address at = addressOf64(start);
            if (!symbols.labelAt(at))
                symbols.newLabel(at, found->second.c_str())->flags = LabelProcEntry;
        }
    }
}

// An imported symbol becomes the variable "__imp__name" at the address the
// loader patches, as wide as an address of the file's class.
void ELFFile::addImportSlot(uint64_t offset, const char *name)
{
    importSlots.emplace(offset, name);
    Variable *v = addImportVariable(addressOf64(offset), name, is32 ? 4 : 8);
    v->linkName = v->name;
}

void ELFFile::scanGot(const ElfSectionHeader &got)
{
    seek(got.offset);
    if (got.size == 0)
        return;
    // An entry size of 0 would never advance: the address size of the class
    // is used instead.
    uint32_t step = got.entsize ? got.entsize : (is32 ? 4 : 8);
    uint64_t size = bytesInFile(got.offset, got.size);
    for (uint64_t done = 0; done < size; done += step) {
        uint64_t value = step == 4 ? read32() : read64();
        if (value == 0)
            continue;
        Address a = addressOf64(value);
        Section *seg = findSegmentByAddress(a);
        // MIPS's local entries hold page addresses too: the first page's
        // (the image base) points at the file's headers, not at code.
        if (seg && (seg->flags & 4) && !symbols.labelAt(a) &&
            seg->fileOffset + (value - seg->address.value()) >= headerEnd) {
            Label *label = symbols.newLabel(a, "");
            label->flags = LabelProcEntry;
        }
    }
}

// The DWARF reader's own pass over the file, which it opens by its path.
static void runDwarfPass(const char *path)
{
    char program[] = "kivdwarf";
    std::string file(path);
    char *argv[] = {program, &file[0], nullptr};
    dwarfReaderMain(2, argv);
}

void ELFFile::loadDebugInfo()
{
    try {
        DwarfReader::currentFile = this;
        DwarfReader::dumpEnabled = readInfoInt("dumpD2") != 0;
        runDwarfPass(path.c_str());
        symbols.resolveIncompleteTypes();
    } catch (...) {
        // The reader ends a pass early by throwing; what it imported stays.
    }
    // A later pass of the reader on its own must not import into this
    // file, which may be gone by then.
    DwarfReader::currentFile = nullptr;
}
