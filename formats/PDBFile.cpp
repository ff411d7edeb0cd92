/*
 * Turns a program database into names, functions, scopes and frame variables in the symbol store
 * of the executable it belongs to. Control starts in loadPdb, which finds the file, checks its
 * signature and then needs a fixed order: the header for the page size, the directory's page list,
 * the directory's bytes, and last readDirectory. That one gathers each stream from its scattered
 * pages and hands those with the symbol signature to readSymbolStream. Records are decoded through
 * one shared cursor into the current stream, while the current function and scope carry over from
 * a procedure record to the frame variables after it.
 */
#include "formats/PDBFile.h"

#include <cstring>
#include <sys/stat.h>

#include "core/database/Function.h"
#include "formats/PECoffFile.h"

const char pdbSignature[] = "Microsoft C/C++ program database 2.00\r\n";
// The characters of the signature without its terminating NUL, so only the text itself is
// compared.
static const int pdbSignatureLength = 39;

// Symbol record kinds that the reader interprets.
enum {
    SymCompileFlags = 0x0001,
    SymObjectName = 0x0009,
    SymCodeLabel = 0x0209,
    SymConstantName = 0x1003,
    SymFrameVariable = 0x1006,
    SymLocalData = 0x1007,
    SymProcedure = 0x100B
};

enum { FramePointerRegister = 6 };   // ebp in the x86 register table

// The results go into the image's own symbols, so the image has to outlive this object.
// Little-endian order here covers the reads from the file; bytes already loaded into a stream are
// assembled by hand in the same order.
PDBFile::PDBFile(const char *p, PECoffFile *image)
    : BinaryFile(p), exe(image), exeSymbols(&image->symbols)
{
    setBigEndian(0);
}

PDBFile::~PDBFile()
{
    delete[] streams;
}

void PDBFile::readHeader()
{
    // The fields take 20 bytes from offset 40 and so end at 60, where loadPdb expects the
    // directory's page list.
    seek(40);
    header.unknown1 = read32();
    header.pageSize = read32();
    header.unknown2 = read16();
    header.unknown3 = read16();
    header.directorySize = read32();
    header.unknown4 = read32();
    pageSize = header.pageSize;
}

void PDBFile::readPageList(PdbStream &stream, uint32_t offset)
{
    stream.pageListOffset = offset;
    delete[] stream.pages;
    stream.pages = new uint16_t[stream.pageCount + 1]();
    seek(offset);
    for (int i = 0; i < stream.pageCount; i++)
        stream.pages[i] = read16();
}

// A stream never holds more than its pages, nor more than the file: a size
// near 4 GiB cannot make a huge or wrapped allocation.
static uint32_t boundedSize(uint32_t size, uint16_t pageCount, uint32_t pageSize, uint64_t limit)
{
    uint64_t most = (uint64_t)pageCount * pageSize;
    if (most > limit)
        most = limit;
    // With 3 pages of 1024 bytes, a claimed size of 5000 is cut to 3072.
    return size > most ? (uint32_t)most : size;
}

void PDBFile::readStream(PdbStream &stream)
{
    delete[] stream.data;
    // The buffer is zeroed, so bytes that a short read does not deliver stay 0.
    stream.data = new uint8_t[(uint64_t)stream.size + 8]();
    uint64_t left = stream.size;
    for (int i = 0; i < stream.pageCount && left; i++) {
        // The last page gives only what is left: 2500 bytes in pages of 1024 are read as 1024,
        // 1024 and 452.
        uint64_t n = left < pageSize ? left : pageSize;
        seek((uint64_t)stream.pages[i] * pageSize);
        read(stream.data + (uint64_t)i * pageSize, (int)n);
        left -= n;
    }
}

void PDBFile::readDirectory()
{
    const uint8_t *d = directory.data;
    const uint64_t size = directory.size;
    auto u16At = [&](uint64_t at) -> uint16_t {
        // An offset past the directory reads as 0, so a truncated directory cannot lead to an
        // access outside its data.
        return at + 2 <= size ? (uint16_t)(d[at] | d[at + 1] << 8) : 0;
    };
    auto u32At = [&](uint64_t at) -> uint32_t {
        // The top byte is widened before the shift because a value of 0x80 or more shifted by 24
        // does not fit a signed int.
        return at + 4 <= size ? (uint32_t)(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24) : 0;
    };

    // Only the stream entries that lie in the directory count.
    uint64_t count = u16At(0);
    // Entries of 8 bytes start at offset 4: a directory of 100 bytes has room for 12, whatever
    // count it claims.
    uint64_t fit = size >= 4 ? (size - 4) / 8 : 0;
    streamCount = (int)(count < fit ? count : fit);
    streams = new PdbStream[streamCount ? streamCount : 1];
    for (int i = 0; i < streamCount; i++) {
        streams[i].size = u32At(4 + 8ull * i);
        streams[i].unused = u32At(8 + 8ull * i);
    }

    uint64_t at = 4 + 8ull * streamCount;
    for (int i = 0; i < streamCount; i++) {
        PdbStream &s = streams[i];
        // The cast keeps the low 16 bits: a size of 0xFFFFFFFF with 1024-byte pages gives
        // 0x400000, hence no pages.
        s.pageCount = (uint16_t)(s.size / pageSize + 1);
        // Page numbers are taken only from within the directory's data.
        uint64_t available = at < size ? (size - at) / 2 : 0;
        if (s.pageCount > available)
            s.pageCount = (uint16_t)available;
        s.pages = new uint16_t[s.pageCount + 1]();
        for (int j = 0; j < s.pageCount; j++)
            s.pages[j] = u16At(at + 2ull * j);
        // The page lists follow one another without offsets of their own, so each stream has to
        // advance the position, even one that the next loop skips.
        at += 2ull * s.pageCount;
    }

    for (int i = 0; i < streamCount; i++) {
        PdbStream &s = streams[i];
        if (s.size == PdbDeletedStream)
            continue;
        s.size = boundedSize(s.size, s.pageCount, pageSize, fileSize);
        // A skipped stream costs nothing: with 1000 bytes left, sizes 600, 500 and 300 load the
        // first and the third.
        if (s.size > streamBudget)
            continue;   // more stream data than the file holds: damaged
        streamBudget -= s.size;
        readStream(s);
        if (s.size >= 4 && (s.data[0] | s.data[1] << 8 | s.data[2] << 16 | (uint32_t)s.data[3] << 24)
                               == PdbSymbolStreamSignature)
            readSymbolStream(s);
        delete[] s.data;
        s.data = nullptr;
    }
}

uint8_t PDBFile::streamByte()
{
    // At the end the cursor stays put and zeros come back, so record fields can be read without
    // checking each one.
    if (cursor >= currentStream->size)
        return 0;
    return currentStream->data[cursor++];
}

uint16_t PDBFile::stream16()
{
    // The low byte needs a statement of its own, since the operands of | have no fixed order of
    // evaluation.
    uint16_t lo = streamByte();
    return (uint16_t)(lo | streamByte() << 8);
}

uint32_t PDBFile::stream32()
{
    uint32_t lo = stream16();
    return lo | (uint32_t)stream16() << 16;
}

void PDBFile::streamName(String &name)
{
    int length = streamByte();
    // The length is one byte, at most 255, which leaves room for the NUL.
    char text[256];
    int n = 0;
    while (n < length && cursor < currentStream->size)
        text[n++] = (char)streamByte();
    text[n] = 0;
    name = text;
}

Address PDBFile::codeAddress(uint32_t offset) const
{
    const OptionalHeader &h = exe->optionalHeader;
    Address a;
    // Offsets count from the start of the code: base 0x400000, code at 0x1000 and offset 0x20 give
    // 0x401020.
    a.setValue(h.imageBase + h.baseOfCode + offset);
    return a;
}

void PDBFile::readSymbolStream(PdbStream &stream)
{
    if (stream.size <= 4)
        return;
    currentStream = &stream;
    cursor = 4;
    // Frame variables before the stream's first procedure belong to none;
    // the scope of another stream's last procedure is not theirs either.
    currentFunction = nullptr;
    currentScope = nullptr;
    while (cursor < stream.size) {
        uint32_t length = stream16();
        // The length counts the two bytes of the kind but not itself, so a smaller one cannot be a
        // record.
        if (length < 2)
            break;
        readSymbolRecord(length);
    }
    currentStream = nullptr;
}

void PDBFile::readSymbolRecord(uint32_t length)
{
    const uint32_t start = cursor;
    uint16_t kind = stream16();
    String name;
    switch (kind) {
    case SymCompileFlags:
        stream32();
        break;
    case SymObjectName:
        stream32();
        streamName(name);
        exeSymbols->addModule(new Module(exe, name.c_str()));
        break;
    case SymCodeLabel: {
        uint32_t offset = stream32();
        stream16();
        streamByte();
        streamName(name);
        exe->addLabel(codeAddress(offset), name.c_str());
        break;
    }
    case SymConstantName:
        stream32();
        streamName(name);
        break;
    case SymFrameVariable: {
        int32_t offset = (int32_t)stream32();
        stream32();
        streamName(name);
        // Below the frame pointer lies a local, at or above it a parameter: -8 goes to the scope,
        // 8 to the function. Scope and function are set and cleared together, so without a
        // procedure either kind is dropped, before anything is allocated.
        bool local = currentScope && offset < 0;
        if (!local && !currentFunction)
            break;
        Variable *v = new Variable;
        v->name = exeSymbols->addName(name.c_str(), v);
        Location where;
        where.kind = LocRegOffset;
        where.reg = FramePointerRegister;
        // The offset's 32 bits, not sign-extended, as the DWARF import holds
        // its register offsets.
        where.value = (int64_t)(uint32_t)offset;
        v->addLocation(where, Address(), -1);
        if (local) {
            currentScope->addSymbol(v);
            v->scope = currentScope;
        } else {
            currentFunction->parameters.append(v);
        }
        break;
    }
    case SymLocalData:
        stream32();
        stream32();
        stream16();
        streamName(name);
        break;
    case SymProcedure: {
        stream32();   // parent
        stream32();   // end
        stream32();   // next
        uint32_t size = stream32();
        stream32();   // debug start
        stream32();   // debug end
        stream32();   // type
        uint32_t offset = stream32();
        stream16();
        streamByte();
        streamName(name);
        Address at = codeAddress(offset);
        Function *f = new Function;
        f->name = f->linkName = exeSymbols->addName(name.c_str(), f);
        f->location.initAt(LocAddress, at);
        exeSymbols->addFunction(f);
        // Frame variables that follow attach to this function and its scope until the next
        // procedure record replaces both.
        currentFunction = f;
        Scope *scope = new Scope;
        scope->base = at;
        scope->size = (int32_t)size;
        f->scopes.append(scope);
        currentScope = scope;
        exeSymbols->addSymbolAt(scope->base, f);
        break;
    }
    // Nothing but the kind has been read here; the length alone carries the cursor over the
    // record.
    default:
        break;
    }
    // The next record starts where the length says, whatever the fields
    // took; a length shorter than its fields leaves the cursor after them.
    uint64_t next = (uint64_t)start + length;
    // A record that claims to run past the stream ends with it, which also ends the loop in
    // readSymbolStream.
    if (next > currentStream->size)
        next = currentStream->size;
    if (next > cursor)
        cursor = (uint32_t)next;
}

static bool isRegularFile(const char *path)
{
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The length of a path's directory part, its last '/', '\' or ':' included.
static size_t directoryLength(const char *path)
{
    // For C:\out\app.pdb the result is 7; without a separator it is 0 and the whole path is the
    // base name.
    size_t n = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':')
            n = i + 1;
    return n;
}

// Opens the PDB at the recorded path, else its base name in the image's
// directory. The path comes from the image: only a regular file is opened,
// never a device or a pipe that could block the reader.
static bool openPdb(PDBFile &pdb, PECoffFile *exe, const char *path)
{
    if (isRegularFile(path) && pdb.open())
        return true;
    const char *base = path + directoryLength(path);
    String joined;
    String directory(exe->path.c_str());
    directory.keepRange(0, (int)directoryLength(exe->path.c_str()));
    // An image /work/app.exe with the recorded path C:\out\app.pdb leads to /work/app.pdb.
    joined << directory.c_str() << base;
    if (!isRegularFile(joined.c_str()))
        return false;
    pdb.path = joined.c_str();
    return pdb.open();
}

// False means that the image's symbols were left as they were, because they are first touched in
// readDirectory. True says that the database was read, not that it held symbols.
bool loadPdb(PECoffFile *exe, const char *path)
{
    PDBFile pdb(path, exe);
    if (!openPdb(pdb, exe, path))
        return false;

    char text[256] = {};
    pdb.seek(0);
    pdb.readText(text, sizeof text);
    if (std::memcmp(text, pdbSignature, pdbSignatureLength) != 0) {
        pdb.close();
        return false;
    }
    pdb.readHeader();
    // The page size is a divisor below and in readDirectory, so zero has to be refused first.
    if (pdb.header.directorySize == 0 || pdb.pageSize == 0) {
        pdb.close();
        return false;
    }
    pdb.directory.size = pdb.header.directorySize;
    pdb.directory.pageCount = (uint16_t)(pdb.directory.size / pdb.pageSize + 1);
    pdb.directory.size = boundedSize(pdb.directory.size, pdb.directory.pageCount, pdb.pageSize,
                                     pdb.fileSize);
    pdb.readPageList(pdb.directory, 60);
    pdb.readStream(pdb.directory);
    // This has to be set before readDirectory, which draws every stream's size from it; the
    // directory itself is not charged.
    pdb.streamBudget = pdb.fileSize;
    pdb.readDirectory();
    pdb.close();
    return true;
}
