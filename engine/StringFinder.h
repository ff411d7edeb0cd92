// String detection: NUL-terminated runs of printable characters in a
// binary's sections become data items of kind 0 with a data label that
// lists the instructions referring to them.
#ifndef KIV_ENGINE_STRINGFINDER_H
#define KIV_ENGINE_STRINGFINDER_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/AddrTable.h"
#include "core/GlobalNew.h"

class BinaryFile;
class Project;

class StringFinder {
public:
    StringFinder() : project(nullptr), file(nullptr) {}
    ~StringFinder() {}

    // The binary searched: the project's first (main) binary; without a
    // project, the one stored in file.
    BinaryFile *binary() const;

    Project *project;
    BinaryFile *file;

    // countPrintable's answers by address. They depend only on the file's
    // bytes and on which section holds the address, so they are kept while
    // the binary and its section and segment lists stay as they were: the
    // constants scan offers the same numbers round after round.
    struct Scan {
        int32_t count;
        bool found;
        bool moved;          // whether the scan left the file's position at end
        uint64_t end;
    };
    struct ScanKey {
        const BinaryFile *binary = nullptr;
        uint64_t edits = 0;
        int sections = -1, segments = -1;
    };
    UnclearedMap<uint64_t, Scan> scans;
    ScanKey scansKey;

    // Drops the kept answers: a file opened later may sit at a freed one's
    // address with the same section layout, and would match the key.
    void forgetScans()
    {
        scans.clear();
        scansKey = ScanKey();
    }
};

// Whether a string starts at the address: printable bytes (9, 10, 13 and
// 32 to 126) up to a NUL inside the section. count receives the number of
// printable bytes. Sections without file bytes or access flags hold none.
bool countPrintable(StringFinder *finder, const Address &address, int &count);

// The string at the address as countPrintable finds it, when it ends within
// limit bytes.
bool readStringAt(BinaryFile *file, const Address &address, std::string &text, int limit);

// Records a string of at least six printable characters at the address and
// adds the referring address (unless zero) to its label's references.
bool addStringLabel(StringFinder *finder, const Address &address, const Address &referrer);

// Records the strings in the gaps behind untyped data items, up to the next
// data item; one printable character suffices there. Answers 1.
int addStringLabels(StringFinder *finder);

#endif
