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

#endif
