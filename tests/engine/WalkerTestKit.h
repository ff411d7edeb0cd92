// Helpers of the walker, jump-table and string tests: a binary made of raw
// bytes with sections placed by hand, and the fixture binaries opened the
// way the analysis opens them.
#ifndef KIV_TESTS_ENGINE_WALKERTESTKIT_H
#define KIV_TESTS_ENGINE_WALKERTESTKIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/CodeWalker.h"
#include "engine/IndirectJump.h"
#include "formats/BinaryFile.h"
#include "formats/ELFFile.h"
#include "processors/Processor.h"
#include "tests/formats/FormatTestKit.h"

inline Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

// A file of raw bytes whose sections the test places: each maps file bytes
// [offset, offset + size) to an address with the given flags, and the
// x86 processor is bound.
class RawImage {
public:
    explicit RawImage(const Bytes &bytes) : m_file(bytes), binary(m_file.path())
    {
        binary.open();
        binary.setProcessor(getX86Processor());
    }

    Section *section(uint64_t address, uint32_t offset, uint32_t size, uint32_t flags)
    {
        Section *s = new Section(&binary, offset, size);
        s->address = addr(address);
        s->flags = flags;
        binary.fileMap.insertSorted(s);
        return s;
    }

private:
    ScratchFile m_file;

public:
    BinaryFile binary;
};

// A fixture ELF file with the x86 processor bound.
inline ELFFile *openFixture(const char *name)
{
    ELFFile *file = new ELFFile(fixtureFile(name).c_str());
    if (!file->open()) {
        delete file;
        return nullptr;
    }
    file->loadSegments();
    file->sortSegments();
    file->buildFileMap();
    file->setProcessor(getX86Processor());
    return file;
}

// Walks from the entry and every procedure-entry label.
inline void walkFromStarts(CodeWalker &walker, ELFFile *file)
{
    walker.walkFrom(addr(file->header.entry));
    SymbolTable &t = file->symbols;
    for (AddrLocation *e = t.symbols.first(); e; e = t.symbols.next(e)) {
        Symbol *s = static_cast<Symbol *>(e->value);
        if (s->kind == SymLabel && (static_cast<Label *>(s)->flags & LabelProcEntry))
            walker.walkFrom(e->address);
    }
}

// Walks from the entry and every function symbol, reads the jump tables
// and walks again until nothing changes, as the whole-file analysis does.
inline void walkEverything(CodeWalker &walker, ELFFile *file)
{
    walker.setFile(file);
    for (int round = 0; round < 5; round++) {
        walkFromStarts(walker, file);
        if (!resolveIndirectJumps(walker, file))
            break;
        walker.reset();
    }
}

inline uint64_t nmAddress(const std::string &path, const std::string &name)
{
    for (const std::string &line : toolOutput("nm '" + path + "'")) {
        char kind = 0;
        char sym[256];
        unsigned long long value;
        if (sscanf(line.c_str(), "%llx %c %255s", &value, &kind, sym) == 3 && name == sym)
            return value;
    }
    return 0;
}

#endif
