// The optional trap-name files of the m68k disassembler: names for A-line
// and F-line words, and the list of trap words that do not return. Each
// file is text, one word a line: a hexadecimal number at the start of the
// line, then (in a names file) blanks and the name. A file is read on the
// first lookup after its path is set and kept until the path changes.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "processors/m68k/M68kDisassembler.h"

namespace {

struct TrapName {
    uint16_t word;
    std::string name;
};

struct TrapFile {
    std::string path;   // empty: none configured
    bool loaded = false;
    std::vector<TrapName> entries;
};

// A-line names, F-line names, the words that do not return.
TrapFile trapFiles[3];

bool inKind(int kind, unsigned long word)
{
    bool aLine = word >= 0xA000 && word <= 0xAFFF;
    bool fLine = word >= 0xF000 && word <= 0xFFFF;
    return kind == M68kTrapsALine ? aLine : kind == M68kTrapsFLine ? fLine : aLine || fLine;
}

// Reads one line of at most 79 characters without its line end; the rest
// of a longer line is skipped. False at the end of the file.
bool readTrapLine(FILE *in, char (&line)[80])
{
    if (!fgets(line, sizeof line, in))
        return false;
    size_t length = strlen(line);
    if (length && line[length - 1] == '\n') {
        line[--length] = 0;
    } else {
        int c;
        while ((c = fgetc(in)) != EOF && c != '\n') {
        }
    }
    if (length && line[length - 1] == '\r')
        line[length - 1] = 0;
    return true;
}

void loadTrapFile(int kind)
{
    TrapFile &file = trapFiles[kind];
    file.loaded = true;
    FILE *in = fopen(file.path.c_str(), "r");
    if (!in) {
        fprintf(stderr, "%s: %s\n", file.path.c_str(), strerror(errno));
        return;
    }
    char line[80];
    while (readTrapLine(in, line)) {
        char *end;
        unsigned long word = strtoul(line, &end, 16);
        if (end == line || !inKind(kind, word)) {
            fprintf(stderr, "%s: File %s: bad inst: %s\n", m68kState.programName,
                    file.path.c_str(), line);
            continue;
        }
        while (*end == ' ' || *end == '\t')
            end++;
        file.entries.push_back({(uint16_t)word, kind == M68kTrapsNoReturn ? "" : end});
    }
    fclose(in);
    std::stable_sort(file.entries.begin(), file.entries.end(),
                     [](const TrapName &a, const TrapName &b) { return a.word < b.word; });
}

const TrapName *findTrap(int kind, uint16_t word)
{
    TrapFile &file = trapFiles[kind];
    if (file.path.empty())
        return nullptr;
    if (!file.loaded)
        loadTrapFile(kind);
    for (const TrapName &entry : file.entries)
        if (entry.word == word)
            return &entry;
    return nullptr;
}

} // namespace

void setM68kTrapFile(int kind, const char *path)
{
    if (kind < 0 || kind > 2)
        return;
    TrapFile &file = trapFiles[kind];
    file.path = path ? path : "";
    file.loaded = false;
    file.entries.clear();
}

const char *lookupTrapName(int fLine, uint16_t word)
{
    const TrapName *entry = findTrap(fLine ? M68kTrapsFLine : M68kTrapsALine, word);
    return entry ? entry->name.c_str() : nullptr;
}

bool m68kTrapDoesNotReturn(uint16_t word)
{
    return findTrap(M68kTrapsNoReturn, word) != nullptr;
}
