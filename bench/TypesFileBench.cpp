// Time of loading a generated types file of 100,000 declarations: struct
// typedefs, prototypes that name them, enumerations and globals, each kind
// a quarter of the file, every declaration under its own name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "formats/BinaryFile.h"
#include "formats/TypesFile.h"
#include "processors/Processor.h"

static std::string generatedTypes(int declarations)
{
    std::string text = "bench.c:\n";
    char line[256];
    for (int i = 0; i < declarations / 4; i++) {
        std::snprintf(line, sizeof line,
                      "typedef struct s%d { /* size 8 id %d */ int a; /* bitsize 32, bitpos 0 */ "
                      "int b; /* bitsize 32, bitpos 32 */ } t%d;\n"
                      "int f%d(t%d *p /* 4 */, int n /* 8 */);\n"
                      "enum e%d { e%d_a, e%d_b = 7 };\n"
                      "int g%d /* 0x%x */;\n",
                      i, i + 1, i, i, i, i, i, i, i, 0x100000 + 4 * i);
        text += line;
    }
    return text;
}

// The generated file, written once to a scratch path.
static const char *typesPath()
{
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/kivbench-XXXXXX";
        int fd = mkstemp(name);
        std::string text = generatedTypes(100000);
        if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
            return nullptr;
        close(fd);
        path = name;
        std::atexit([] { unlink(path.c_str()); });
    }
    return path.c_str();
}

static void BM_LoadTypes100k(benchmark::State &state)
{
    const char *path = typesPath();
    if (!path) {
        state.SkipWithError("cannot write the types file");
        return;
    }
    for (auto _ : state) {
        BinaryFile file(path);
        file.setProcessor(getX86Processor());
        FILE *stream = std::fopen(path, "r");
        bool loaded = stream && loadTypesFile(stream, &file);
        if (stream)
            std::fclose(stream);
        if (!loaded) {
            state.SkipWithError("load failed");
            break;
        }
    }
}
BENCHMARK(BM_LoadTypes100k)->Unit(benchmark::kMillisecond);
