// Helpers shared by the DWARF reader tests: temporary files, running the
// reader with its dump in a private file, and running the binutils tools.
#ifndef KIV_TESTS_FORMATS_DWARFTESTUTIL_H
#define KIV_TESTS_FORMATS_DWARFTESTUTIL_H

#include "formats/dwarf/DwarfReader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Helpers local to each test file (another test kit uses the same names).
namespace {

// A file under /tmp with the given bytes, removed with the object.
struct TempFile {
    std::string path;
    FILE *file = nullptr;

    explicit TempFile(const std::vector<uint8_t> &bytes = {})
    {
        char name[] = "/tmp/kivdwarfXXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            path.clear();
        close(fd);
        file = fopen(path.c_str(), "rb");
    }
    ~TempFile()
    {
        if (file)
            fclose(file);
        unlink(path.c_str());
    }
};

inline std::string readWholeFile(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::string s = readWholeFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::string runTool(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string fixturePath(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/" + name;
}

// Runs the reader as the ELF reader does, with the dump switched on and
// written to dumpPath (when given). Returns the reader's result, or -1 when
// it ended by its exception.
inline int runDwarfReader(const std::string &path, const std::string &dumpPath = "")
{
    static std::string dumpPathStore;
    dumpPathStore = dumpPath;
    DwarfReader::dumpEnabled = !dumpPath.empty();
    DwarfReader::dumpPath = dumpPathStore.c_str();
    char name[] = "kivdwarf";
    std::string p = path;
    char *argv[] = {name, &p[0], nullptr};
    int result;
    try {
        result = dwarfReaderMain(2, argv);
    } catch (int) {
        result = -1;
    }
    DwarfReader::dumpEnabled = false;
    return result;
}

// Little-endian byte writer for crafted sections.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes &u8(unsigned x) { v.push_back((uint8_t)x); return *this; }
    Bytes &u16(unsigned x) { return u8(x).u8(x >> 8); }
    Bytes &u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes &u64(uint64_t x) { return u32((uint32_t)x).u32((uint32_t)(x >> 32)); }
    Bytes &uleb(uint32_t x)
    {
        do {
            uint8_t b = x & 0x7F;
            x >>= 7;
            u8(x ? b | 0x80 : b);
        } while (x);
        return *this;
    }
    Bytes &sleb(int32_t x)
    {
        for (;;) {
            uint8_t b = x & 0x7F;
            x >>= 7;
            bool done = (x == 0 && !(b & 0x40)) || (x == -1 && (b & 0x40));
            u8(done ? b : b | 0x80);
            if (done)
                return *this;
        }
    }
    Bytes &str(const char *s)
    {
        while (*s)
            u8((uint8_t)*s++);
        return u8(0);
    }
    Bytes &raw(const std::vector<uint8_t> &b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    size_t size() const { return v.size(); }
};

struct ElfSection {
    std::string name;
    std::vector<uint8_t> data;
};

// A minimal little-endian ELF32 file holding the given sections, enough for
// the DWARF reader, which reads only the header and the section table.
inline std::vector<uint8_t> buildElf32(const std::vector<ElfSection> &sections)
{
    Bytes names;
    names.u8(0);
    std::vector<uint32_t> nameAt;
    for (const ElfSection &s : sections) {
        nameAt.push_back((uint32_t)names.size());
        names.str(s.name.c_str());
    }
    uint32_t shstrName = (uint32_t)names.size();
    names.str(".shstrtab");

    Bytes body;
    std::vector<uint32_t> offsets;
    for (const ElfSection &s : sections) {
        offsets.push_back(52 + (uint32_t)body.size());
        body.raw(s.data);
    }
    uint32_t namesAt = 52 + (uint32_t)body.size();
    body.raw(names.v);
    while (body.size() % 4)
        body.u8(0);
    uint32_t shoff = 52 + (uint32_t)body.size();
    uint16_t shnum = (uint16_t)(sections.size() + 2);

    Bytes f;
    f.u8(0x7F).u8('E').u8('L').u8('F').u8(1).u8(1).u8(1);
    while (f.size() < 16)
        f.u8(0);
    f.u16(2).u16(3).u32(1).u32(0).u32(0).u32(shoff).u32(0);
    f.u16(52).u16(32).u16(0).u16(40).u16(shnum).u16(shnum - 1);
    f.raw(body.v);
    auto header = [&](uint32_t name, uint32_t type, uint32_t offset, uint32_t size) {
        f.u32(name).u32(type).u32(0).u32(0).u32(offset).u32(size).u32(0).u32(0).u32(1).u32(0);
    };
    header(0, 0, 0, 0);
    for (size_t i = 0; i < sections.size(); i++)
        header(nameAt[i], 1, offsets[i], (uint32_t)sections[i].data.size());
    header(shstrName, 3, namesAt, (uint32_t)names.size());
    return f.v;
}

} // namespace

#endif
