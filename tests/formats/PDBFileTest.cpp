// The PDB 2.00 reader. No compiler here writes this format, so the tests
// write their own files from the record layouts the reader reads: a paged
// file with a stream directory and CodeView symbol streams, named by an
// "NB10" debug record of a small PE image.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>

#include "core/database/Function.h"
#include "formats/PDBFile.h"
#include "formats/PECoffFile.h"
#include "tests/formats/FormatTestKit.h"

namespace {

void putLe(Bytes &b, uint64_t off, uint64_t v, int n)
{
    if (b.size() < off + n)
        b.resize(off + n);
    for (int i = 0; i < n; i++)
        b[off + i] = (uint8_t)(v >> (8 * i));
}

void appendLe(Bytes &b, uint64_t v, int n) { putLe(b, b.size(), v, n); }

// One symbol record: length, kind, fields and (unless absent) a
// length-prefixed name.
Bytes record(uint16_t kind, const Bytes &fields, const char *name = nullptr)
{
    Bytes r;
    size_t nameBytes = name ? 1 + std::strlen(name) : 0;
    appendLe(r, 2 + fields.size() + nameBytes, 2);
    appendLe(r, kind, 2);
    r.insert(r.end(), fields.begin(), fields.end());
    if (name) {
        r.push_back((uint8_t)std::strlen(name));
        r.insert(r.end(), name, name + std::strlen(name));
    }
    return r;
}

Bytes le(std::initializer_list<std::pair<uint64_t, int>> values)
{
    Bytes b;
    for (const auto &v : values)
        appendLe(b, v.first, v.second);
    return b;
}

Bytes procedure(uint32_t length, uint32_t offset, const char *name)
{
    return record(0x100B, le({ { 0, 4 }, { 0, 4 }, { 0, 4 }, { length, 4 }, { 0, 4 }, { 0, 4 },
                               { 0, 4 }, { offset, 4 }, { 1, 2 }, { 0, 1 } }), name);
}

Bytes frameVariable(int32_t offset, const char *name)
{
    return record(0x1006, le({ { (uint32_t)offset, 4 }, { 0x74, 4 } }), name);
}

Bytes symbolStream(uint32_t signature, std::initializer_list<Bytes> records)
{
    Bytes s = le({ { signature, 4 } });
    for (const Bytes &r : records)
        s.insert(s.end(), r.begin(), r.end());
    return s;
}

// Writes a PDB 2.00 file: the signature and header in page 0 with the
// directory's page numbers at offset 60, then the streams and the directory,
// each on pages of its own. A stream gets size / pageSize + 1 pages, as the
// reader counts them.
class PdbWriter {
public:
    uint32_t pageSize = 1024;
    std::vector<Bytes> streams;
    std::vector<bool> deleted;

    void add(const Bytes &data, bool isDeleted = false)
    {
        streams.push_back(data);
        deleted.push_back(isDeleted);
    }

    Bytes build()
    {
        uint16_t next = 1;
        std::vector<std::vector<uint16_t>> pages(streams.size());
        for (size_t i = 0; i < streams.size(); i++)
            if (!deleted[i])
                for (size_t n = 0; n < streams[i].size() / pageSize + 1; n++)
                    pages[i].push_back(next++);
        Bytes dir;
        appendLe(dir, streams.size(), 2);
        appendLe(dir, 0, 2);
        for (size_t i = 0; i < streams.size(); i++) {
            appendLe(dir, deleted[i] ? 0xFFFFFFFFu : (uint32_t)streams[i].size(), 4);
            appendLe(dir, 0, 4);
        }
        for (const auto &list : pages)
            for (uint16_t p : list)
                appendLe(dir, p, 2);
        std::vector<uint16_t> dirPages;
        for (size_t n = 0; n < dir.size() / pageSize + 1; n++)
            dirPages.push_back(next++);

        Bytes f((size_t)next * pageSize);
        std::memcpy(f.data(), pdbSignature, 39);
        f[39] = 0x1A;
        f[40] = 'J';
        f[41] = 'G';
        putLe(f, 44, pageSize, 4);
        putLe(f, 52, dir.size(), 4);
        for (size_t i = 0; i < dirPages.size(); i++)
            putLe(f, 60 + 2 * i, dirPages[i], 2);
        auto place = [&](const Bytes &data, const std::vector<uint16_t> &list) {
            for (size_t i = 0; i < data.size(); i++)
                f[(size_t)list[i / pageSize] * pageSize + i % pageSize] = data[i];
        };
        for (size_t i = 0; i < streams.size(); i++)
            place(streams[i], pages[i]);
        place(dir, dirPages);
        return f;
    }
};

// A PE32 image (image base 0x400000, base of code 0x1000) whose debug
// directory holds one CodeView "NB10" record naming the path.
Bytes imageNaming(const std::string &pdbPath)
{
    Bytes b(0x800);
    putLe(b, 0, 0x5A4D, 2);
    putLe(b, 60, 0x80, 4);
    b[0x80] = 'P';
    b[0x81] = 'E';
    putLe(b, 0x84, 0x14C, 2);
    putLe(b, 0x86, 1, 2);
    putLe(b, 0x94, 96 + 8 * 16, 2);
    putLe(b, 0x98, 0x10B, 2);
    putLe(b, 0x98 + 20, 0x1000, 4);            // base of code
    putLe(b, 0x98 + 28, 0x400000, 4);          // image base
    putLe(b, 0x98 + 92, 16, 4);
    putLe(b, 0x98 + 96 + 8 * 6, 0x1000, 4);    // debug directory
    putLe(b, 0x98 + 96 + 8 * 6 + 4, 28, 4);
    uint64_t sect = 0x98 + 96 + 8 * 16;
    std::memcpy(&b[sect], ".rdata", 6);
    putLe(b, sect + 8, 0x400, 4);
    putLe(b, sect + 12, 0x1000, 4);
    putLe(b, sect + 16, 0x400, 4);
    putLe(b, sect + 20, 0x400, 4);
    putLe(b, sect + 36, 0x40000040, 4);
    putLe(b, 0x400 + 12, 2, 4);                // CodeView
    putLe(b, 0x400 + 16, 16 + pdbPath.size() + 1, 4);
    putLe(b, 0x400 + 20, 0x1040, 4);
    putLe(b, 0x400 + 24, 0x440, 4);
    std::memcpy(&b[0x440], "NB10", 4);
    std::memcpy(&b[0x450], pdbPath.c_str(), pdbPath.size() + 1);
    return b;
}

// A temporary directory, removed with what the test put in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/tmp/kivpdbXXXXXX";
        m_path = mkdtemp(name) ? name : "/tmp";
    }
    ~ScratchDir()
    {
        for (const std::string &f : m_files)
            std::remove(f.c_str());
        rmdir(m_path.c_str());
    }
    std::string write(const char *name, const Bytes &b)
    {
        std::string p = m_path + "/" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
        m_files.push_back(p);
        return p;
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// The program database's reading of a sample: two procedures with their
// variables, a module, a label, records it reads and drops, and streams
// that are not walked.
Bytes samplePdb(uint32_t *symbolStreamIndex = nullptr)
{
    PdbWriter w;
    w.add(symbolStream(1, { record(0x0209, le({ { 0x700, 4 }, { 1, 2 }, { 0, 1 } }), "not_walked") }));
    w.add(Bytes(), true);
    if (symbolStreamIndex)
        *symbolStreamIndex = 2;
    w.add(symbolStream(2, {
        record(0x0001, le({ { 0, 4 } })),
        record(0x0009, le({ { 0, 4 } }), "first.obj"),
        record(0x0209, le({ { 0x10, 4 }, { 2, 2 }, { 0, 1 } }), "label_one"),
        procedure(0x30, 0x40, "proc_a"),
        frameVariable(8, "argc"),
        frameVariable(-4, "local_a"),
        record(0x1003, le({ { 0x74, 4 } }), "constant"),
        record(0x1007, le({ { 0x74, 4 }, { 0x200, 4 }, { 2, 2 } }), "static_data"),
        record(0x4321, le({ { 1, 4 }, { 2, 4 } })),
        procedure(0x10, 0x80, "proc_b"),
        frameVariable(-8, "local_b"),
    }));
    w.add(symbolStream(4, { record(0x0009, le({ { 0, 4 } }), "not_walked.obj") }));
    // A stream of exactly one page: a variable before any procedure of its
    // own belongs to none, whatever the previous stream's last scope was.
    Bytes exact = symbolStream(2, { frameVariable(-12, "orphan"), record(0x0009, le({ { 0, 4 } }), "second.obj") });
    Bytes pad = record(0x7777, Bytes(1024 - exact.size() - 4));
    exact.insert(exact.end(), pad.begin(), pad.end());
    EXPECT_EQ(exact.size(), 1024u);
    w.add(exact);
    return w.build();
}

Function *functionNamed(SymbolTable &t, const char *name)
{
    for (int i = 0; i < t.functions.count(); i++)
        if (std::strcmp(t.functions.at(i)->nameText(), name) == 0)
            return t.functions.at(i);
    return nullptr;
}

} // namespace

TEST(PdbReader, SymbolsOfAPdbNamedByTheImage)
{
    ScratchDir dir;
    // Recorded with the building machine's path: found under its base name
    // beside the image.
    std::string image = dir.write("prog.exe", imageNaming("C:\\build\\out\\prog.pdb"));
    dir.write("prog.pdb", samplePdb());
    BinaryFile *b = openBinaryFile(image.c_str());
    PECoffFile *pe = dynamic_cast<PECoffFile *>(b);
    ASSERT_NE(pe, nullptr);
    pe->loadSegments();
    pe->buildFileMap();
    SymbolTable &t = pe->symbols;

    ASSERT_EQ(t.modules.count(), 2);
    EXPECT_STREQ(t.modules.at(0)->name.c_str(), "first.obj");
    EXPECT_STREQ(t.modules.at(1)->name.c_str(), "second.obj");
    EXPECT_EQ(t.modules.at(0)->owner, pe);

    // The label's segment 2 does not matter: base of code + offset.
    SymbolList found;
    ASSERT_TRUE(t.findSymbols("label_one", found));
    EXPECT_EQ(found.at(0)->kind, SymLabel);
    EXPECT_EQ(found.at(0)->location.address.value(), 0x401010u);
    found.clear();
    EXPECT_FALSE(t.findSymbols("not_walked", found));
    EXPECT_FALSE(t.findSymbols("constant", found));
    EXPECT_FALSE(t.findSymbols("orphan", found));

    ASSERT_EQ(t.functions.count(), 2);
    Function *a = functionNamed(t, "proc_a");
    Function *b2 = functionNamed(t, "proc_b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(a->linkName, a->name);
    EXPECT_EQ(a->location.kind, LocAddress);
    EXPECT_EQ(a->location.address.value(), 0x401040u);
    ASSERT_EQ(a->scopes.count(), 1);
    EXPECT_EQ(a->scopes.at(0)->base.value(), 0x401040u);
    EXPECT_EQ(a->scopes.at(0)->size, 0x30);
    EXPECT_EQ(t.findFunctionStartingAt(a->scopes.at(0)->base), a);

    // A positive frame offset is a parameter, a negative one a local of
    // the procedure's scope; both at ebp + offset, not sign-extended.
    ASSERT_EQ(a->parameters.count(), 1);
    Variable *argc = a->parameters.at(0);
    EXPECT_STREQ(argc->nameText(), "argc");
    EXPECT_EQ(argc->linkName, nullptr);
    ASSERT_EQ(argc->locations.count(), 1);
    const Location *l = argc->locations.at(0)->location;
    EXPECT_EQ(l->kind, LocRegOffset);
    EXPECT_EQ(l->reg, 6);
    EXPECT_EQ(l->value, 8);
    EXPECT_EQ(argc->locations.at(0)->length, -1);
    ASSERT_EQ(a->scopes.at(0)->symbols.count(), 1);
    Variable *local = static_cast<Variable *>(a->scopes.at(0)->symbols.at(0));
    EXPECT_STREQ(local->nameText(), "local_a");
    EXPECT_EQ(local->scope, a->scopes.at(0));
    EXPECT_EQ(local->locations.at(0)->location->value, 0xFFFFFFFCll);

    // Variables after the second procedure are the second one's.
    EXPECT_EQ(b2->parameters.count(), 0);
    ASSERT_EQ(b2->scopes.at(0)->symbols.count(), 1);
    EXPECT_STREQ(b2->scopes.at(0)->symbols.at(0)->nameText(), "local_b");
    EXPECT_EQ(a->scopes.at(0)->symbols.count(), 1);
    delete b;
}

TEST(PdbReader, FilesThatAreNotReadAnswerFalse)
{
    ScratchDir dir;
    std::string image = dir.write("img.exe", imageNaming("x.pdb"));
    PECoffFile pe(image.c_str());
    ASSERT_TRUE(pe.open());
    Bytes good = samplePdb();
    struct Case { const char *what; uint64_t at; uint32_t value; int width; };
    const Case cases[] = {
        { "another signature", 30, '3', 1 },
        { "empty directory", 52, 0, 4 },
        { "page size 0", 44, 0, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        putLe(b, c.at, c.value, c.width);
        std::string p = dir.write("bad.pdb", b);
        EXPECT_FALSE(loadPdb(&pe, p.c_str()));
    }
    EXPECT_FALSE(loadPdb(&pe, (dir.path() + "/missing.pdb").c_str()));
    // Only a regular file is opened: not a directory, at the recorded path
    // or beside the image.
    std::string sub = dir.path() + "/d.pdb";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_FALSE(loadPdb(&pe, sub.c_str()));
    EXPECT_FALSE(loadPdb(&pe, "C:\\elsewhere\\d.pdb"));
    rmdir(sub.c_str());
    EXPECT_EQ(pe.symbols.functions.count(), 0);

    std::string p = dir.write("ok.pdb", good);
    EXPECT_TRUE(loadPdb(&pe, p.c_str()));
    EXPECT_EQ(pe.symbols.functions.count(), 2);
}

TEST(PdbReader, DamagedFilesReadCleanly)
{
    ScratchDir dir;
    std::string image = dir.write("img.exe", imageNaming("x.pdb"));
    uint32_t symbols = 0;
    Bytes good = samplePdb(&symbols);
    // The directory is on the last page; its stream table starts at byte 4.
    uint64_t directory = good.size() - 1024;

    // A stream size near 4 GiB and a directory size beyond the file are cut
    // to what their pages and the file hold.
    {
        Bytes b = good;
        putLe(b, directory + 4 + 8 * symbols, 0xFFFFFFF8u, 4);
        putLe(b, 52, 0xFFFFFFF0u, 4);
        std::string p = dir.write("big.pdb", b);
        PECoffFile pe(image.c_str());
        ASSERT_TRUE(pe.open());
        EXPECT_TRUE(loadPdb(&pe, p.c_str()));
    }
    // A record length below 2 ends its stream; one longer than the stream
    // ends at the stream's end.
    {
        PdbWriter w;
        w.add(symbolStream(2, { procedure(4, 0, "kept"), record(0x0009, le({ { 0, 4 } }), "m"),
                                le({ { 1, 2 } }), procedure(4, 0, "after_short") }));
        w.add(symbolStream(2, { procedure(4, 0, "last"), le({ { 0xFFFF, 2 }, { 0x100B, 2 } }) }));
        std::string p = dir.write("short.pdb", w.build());
        PECoffFile pe(image.c_str());
        ASSERT_TRUE(pe.open());
        EXPECT_TRUE(loadPdb(&pe, p.c_str()));
        EXPECT_NE(functionNamed(pe.symbols, "kept"), nullptr);
        EXPECT_EQ(functionNamed(pe.symbols, "after_short"), nullptr);
        EXPECT_NE(functionNamed(pe.symbols, "last"), nullptr);
    }
    std::mt19937 rng(20261214);
    for (int round = 0; round < 400; round++) {
        Bytes b = good;
        int changes = 1 + (int)(rng() % 6);
        for (int i = 0; i < changes; i++) {
            // Most changes hit the header page and the directory.
            size_t at = rng() % 3 == 0 ? rng() % b.size()
                        : rng() % 2 ? rng() % 64 : directory + rng() % 64;
            b[at] = (uint8_t)rng();
        }
        std::string p = dir.write("damaged.pdb", b);
        PECoffFile pe(image.c_str());
        ASSERT_TRUE(pe.open());
        loadPdb(&pe, p.c_str());
    }
}
