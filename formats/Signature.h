// Library signatures: byte patterns of known code with named placeholders
// for the addresses the code refers to. Where a pattern matches inside an
// executable segment, each named placeholder's bytes give an address (taken
// as it is, or relative to the placeholder's position) that gets a label
// with the placeholder's name.
#ifndef KIV_FORMATS_SIGNATURE_H
#define KIV_FORMATS_SIGNATURE_H

#include <cstdint>

#include "core/PtrArray.h"
#include "core/TStream.h"

class BinaryFile;

enum {
    SignatureLength = 256,         // pattern positions of one entry
    SignaturePlaceholders = 256,   // placeholders of one entry
    SignatureLineChars = 16,       // distinct placeholder characters on one line
    PlaceholderBytes = 8           // bytes of one placeholder value
};

// Kinds of pattern positions.
enum { SigLiteral = 1, SigPlaceholder = 2, SigWildcard = 3 };

// One entry of a signature file.
class Signature {
public:
    Signature() {}
    ~Signature();
    Signature(const Signature &) = delete;
    Signature &operator=(const Signature &) = delete;

    // Adds the positions of one pattern line and takes the names of its
    // annotations. Positions past the last one an entry holds are dropped;
    // a placeholder character that no longer gets a number of its own (past
    // 16 on the line or 256 in the entry) is read as a wildcard.
    void addPatternLine(const char *line);

    // The name given to placeholder n, or null.
    const char *placeholderName(int n) const { return names[n] ? names[n]->c_str() : nullptr; }

    String title;
    uint16_t length = 0;
    uint16_t placeholderCount = 0;
    uint8_t bytes[SignatureLength] = {};
    uint8_t kinds[SignatureLength] = {};
    String *names[SignaturePlaceholders] = {};   // owned
};

// The signatures loaded for one analysis, in load order; it owns them.
class SignatureSet {
public:
    SignatureSet() {}
    ~SignatureSet() { clear(); }
    SignatureSet(const SignatureSet &) = delete;
    SignatureSet &operator=(const SignatureSet &) = delete;

    // Deletes every entry, the last first, and frees the list.
    void clear() { entries.deleteAll(); }
    int count() const { return entries.count(); }
    Signature *at(int index) const { return entries.at(index); }

    // Appends the entries of the file: 1 when it was read, 0 when it cannot
    // be opened (the set is then unchanged).
    int load(const char *path);
    // Scans the executable segments of the file and labels what the
    // matching entries name. Returns 0.
    int match(BinaryFile *file);
    // Tests the entry at the file's current position: its length on a match
    // (the position is then at the end of the 256-byte window read), else 0
    // (the position is then one byte further).
    int matchAt(BinaryFile *file, Signature *entry);

    OwnedPtrArray<Signature> entries;
};

#endif
