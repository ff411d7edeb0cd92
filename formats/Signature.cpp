/*
 * Turns text signatures into labels on the code they match. Loading builds entries line by line
 * into parallel arrays of byte values and position kinds, with a table of placeholder names beside
 * them. Matching indexes the entries by their first stored byte, then walks each executable
 * segment in memory and compares a window of up to 256 bytes at a time. A match collects the bytes
 * under each placeholder into a value, and that value becomes an address in the file's symbol
 * table. Entries must be loaded before matching, and their order decides which one wins.
 */
#include "formats/Signature.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "formats/BinaryFile.h"

enum { SegmentExecutable = 4, SegmentZeroTail = 32, WindowBytes = 256, SignatureReadSize = 255 };

static const char PcrelPrefix[] = "(pcrel)";

Signature::~Signature()
{
    for (String *name : names)
        delete name;
}

// Linear search is enough here, as a line holds at most 16 distinct placeholder characters. The
// result doubles as the placeholder's number within its line.
static int indexOfChar(const char *chars, int count, char c)
{
    for (int i = 0; i < count; i++)
        if (chars[i] == c)
            return i;
    return -1;
}

// Can be called repeatedly for one entry: positions append to those of earlier lines, while
// placeholder characters start afresh on each line. If the first line uses X and Y they get
// numbers 0 and 1, and an X on the second line gets number 2.
void Signature::addPatternLine(const char *line)
{
    char seen[SignatureLineChars];
    int seenCount = 0;
    const char *p = line;
    while (*p) {
        uint8_t kind;
        uint8_t value = 0;
        if (hexDigitValue((unsigned char)*p) >= 0) {
            // A run of hex digits is one position however long it is, and only the low byte is
            // kept: "8B" gives 0x8B. Since hex is tested first, the letters A to F cannot serve as
            // placeholders.
            unsigned number = 0;
            for (; hexDigitValue((unsigned char)*p) >= 0; p++)
                number = number * 16 + hexDigitValue((unsigned char)*p);
            kind = SigLiteral;
            value = (uint8_t)number;
        } else if (*p == '?') {
            while (*p == '?')
                p++;
            kind = SigWildcard;
        } else {
            // A run of the same character is also a single position, so a four-byte field is
            // written "XX XX XX XX", not "XXXXXXXX".
            char c = *p;
            while (*p == c)
                p++;
            int index = indexOfChar(seen, seenCount, c);
            // The second limit keeps every number below 256, so it fits the byte stored in the
            // position and the index into names.
            if (index < 0 && seenCount < SignatureLineChars &&
                placeholderCount + seenCount < SignaturePlaceholders) {
                seen[seenCount] = c;
                index = seenCount++;
            }
            kind = index < 0 ? SigWildcard : SigPlaceholder;
            if (index >= 0)
                value = (uint8_t)(placeholderCount + index);
        }
        if (length < SignatureLength) {
            bytes[length] = value;
            kinds[length] = kind;
            length++;
        }
        // The separator is consumed before the test below, so after a token it takes three blanks
        // in a row to end the pattern. Without them the line is read as pattern to its end and no
        // annotations remain.
        if (*p == ' ')
            p++;
        // Two blanks end the pattern; one is itself a placeholder character.
        if (p[0] == ' ' && p[1] == ' ')
            break;
    }

    // Annotations: {X=name} or {Xname}.
    while ((p = std::strchr(p, '{')) != nullptr) {
        p++;
        if (!*p)
            break;
        // Only characters used in this line's pattern can be named; an annotation for another one
        // is passed over and the search goes on to the next brace.
        int index = indexOfChar(seen, seenCount, *p);
        p++;
        if (index < 0)
            continue;
        if (*p == '=')
            p++;
        const char *end = std::strchr(p, '}');
        if (!end)
            end = p + std::strlen(p);
        String *name = new String("");
        name->append(std::string(p, end - p).c_str());
        int number = placeholderCount + index;
        // A repeated annotation for the same placeholder replaces the earlier name, so the last
        // one counts.
        delete names[number];
        names[number] = name;
        p = end;
    }
    // Advanced only now, because the numbers given out above are all relative to the count before
    // this line.
    placeholderCount = (uint16_t)(placeholderCount + seenCount);
}

static void traceText(const char *before, const char *path, const char *after)
{
    String text("");
    text << before << path << after;
    trace(text.c_str());
}

int SignatureSet::load(const char *path)
{
    FILE *file = std::fopen(path, "r");
    if (!file) {
        traceText("Failed to open signature file '", path, "'\n");
        return 0;
    }
    traceText("Reading signatures from '", path, "'\n");

    char line[SignatureReadSize];
    Signature *entry = nullptr;
    while (std::fgets(line, sizeof line, file)) {
        size_t n = std::strlen(line);
        if (n && line[n - 1] == '\n')
            line[--n] = 0;
        if (n && line[n - 1] == '\r')
            line[--n] = 0;
        // A null entry means the reader is between entries: blank and '#' lines are skipped and
        // the next line becomes a title. After that, lines are pattern text until one starts with
        // ';'.
        if (!entry) {
            if (!line[0] || line[0] == '#')
                continue;
            entry = new Signature;
            entry->title = line;
        } else if (line[0] == '#') {
            continue;
        } else if (line[0] == ';') {
            entries.append(entry);
            entry = nullptr;
        } else {
            entry->addPatternLine(line);
        }
    }
    // The last entry is kept even when the file ends without its closing ';'.
    if (entry)
        entries.append(entry);
    std::fclose(file);
    return 1;
}

// Labels the address that placeholder n names, the value taken from the
// bytes at file offset `offset`. A relative placeholder whose offset lies
// in no area of the file cannot be translated and names nothing.
static void labelPlaceholder(BinaryFile *file, const Signature *entry, int n, uint64_t value,
                             uint32_t offset)
{
    const char *name = entry->placeholderName(n);
    if (!name)
        name = "";
    Address at;
    if (!std::strncmp(name, PcrelPrefix, sizeof PcrelPrefix - 1)) {
        Section *area = file->findSegmentByOffset(offset);
        if (!area)
            return;
        area->addressOf(offset, at);
        // The value is a signed 32-bit displacement counted from the end of a four-byte field.
        // With the field at 0x401001, a value of 0x10 gives 0x401015, and 0xFFFFFFFC (-4) gives
        // 0x401001 itself.
        at.add((uint64_t)(4 + (int64_t)(int32_t)(uint32_t)value));
        name += sizeof PcrelPrefix - 1;
    } else {
        at.set((uint32_t)value, 0);
    }
    // A label already at the address is kept, so an earlier match or a known symbol takes
    // precedence over this name.
    if (!file->symbols.labelAt(at))
        file->symbols.newLabel(at, name);
}

// Tests the entry against the bytes read at file offset p (available of
// them). A pattern never matches past the end of the file.
static int matchWindow(BinaryFile *file, const Signature *entry, uint32_t p, const uint8_t *window,
                       int available)
{
    int length = entry->length;
    if (length == 0 || length > available)
        return 0;
    // All literals are checked before any label is made, so a failed match leaves the symbol table
    // untouched.
    for (int i = 0; i < length; i++)
        if (entry->kinds[i] == SigLiteral && window[i] != entry->bytes[i])
            return 0;

    // A run of one placeholder fills its value from the lowest byte up;
    // wildcards do not break the run, a literal or another placeholder does.
    uint64_t values[SignaturePlaceholders] = {};
    int current = -1;
    int fill = 0;
    for (int i = 0; i < length; i++) {
        if (entry->kinds[i] == SigLiteral) {
            current = -1;
        } else if (entry->kinds[i] == SigPlaceholder) {
            int n = entry->bytes[i];
            if (n != current) {
                current = n;
                fill = 0;
            }
            if (fill < PlaceholderBytes) {
                // Little-endian assembly: bytes 78 56 34 12 under one placeholder give 0x12345678.
                // Clearing the byte first matters when the placeholder returns after a literal, as
                // fill restarts at 0 and the new run overwrites the old low bytes.
                int shift = 8 * fill++;
                values[n] = (values[n] & ~(0xFFull << shift)) | (uint64_t)window[i] << shift;
            }
        }
    }

    for (int i = 0; i < length;) {
        if (entry->kinds[i] != SigPlaceholder) {
            i++;
            continue;
        }
        int n = entry->bytes[i];
        labelPlaceholder(file, entry, n, values[n], p + i);
        // Skips the rest of the run by the same rule that built the value, so each run is labelled
        // once, from the offset of its first byte.
        for (i++; i < length; i++)
            if (entry->kinds[i] == SigLiteral || (entry->kinds[i] == SigPlaceholder && entry->bytes[i] != n))
                break;
    }
    return length;
}

int SignatureSet::matchAt(BinaryFile *file, Signature *entry)
{
    uint32_t p = (uint32_t)file->tell();
    uint8_t window[WindowBytes] = {};
    int available = file->read(window, WindowBytes);
    int length = matchWindow(file, entry, p, window, available);
    if (length)
        file->seek(p + (uint32_t)available);
    else
        file->seek(p + 1);
    return length;
}

// Scans one segment's bytes. The segment is read whole, with the window
// that a test at its last byte needs, so that the scan works on memory.
static void scanSegment(SignatureSet &set, BinaryFile *file, const Section *segment, const int *firstByte)
{
    uint64_t start = segment->fileOffset;
    uint64_t end = start + segment->size;
    if (end > file->fileSize)
        end = file->fileSize;
    if (start >= end)
        return;
    // A pattern may begin at the segment's last byte and run past it; 255 extra bytes give that
    // position a full window, unless the file ends sooner.
    uint64_t bufferEnd = end + WindowBytes - 1;
    if (bufferEnd > file->fileSize)
        bufferEnd = file->fileSize;
    std::vector<uint8_t> buffer(bufferEnd - start);
    file->seek(start);
    int got = file->read(buffer.data(), (int)buffer.size());
    if (got < 0)
        got = 0;
    // After a short read the scan stops at the bytes actually obtained, which keeps the indexing
    // below inside the buffer.
    buffer.resize((size_t)got);
    if (start + buffer.size() < end)
        end = start + buffer.size();

    uint64_t pos = start;
    while (pos < end) {
        uint8_t b = buffer[pos - start];
        int slot = firstByte[b];
        uint64_t next = pos + 1;
        if (slot >= 0) {
            int available = (int)(buffer.size() - (pos - start));
            if (available > WindowBytes)
                available = WindowBytes;
            // Starting at the first entry with this byte skips those that cannot match; the first
            // match in load order ends the search, so later entries are not tried here.
            for (int j = slot; j < set.count(); j++) {
                const Signature *entry = set.at(j);
                if (entry->length == 0 || entry->bytes[0] != b)
                    continue;
                if (matchWindow(file, entry, (uint32_t)pos, &buffer[pos - start], available)) {
                    // The scan resumes after the whole window, not after the pattern: a match at
                    // 0x1000 continues at 0x1100 when 256 bytes were available.
                    next = pos + available;
                    break;
                }
            }
        }
        pos = next;
    }
}

int SignatureSet::match(BinaryFile *file)
{
    // The first entry, in load order, beginning with each byte value.
    int firstByte[256];
    // -1 marks a byte value that no entry starts with, letting the scan pass such bytes without
    // looking at the entries.
    for (int &slot : firstByte)
        slot = -1;
    for (int i = 0; i < count(); i++) {
        const Signature *entry = at(i);
        if (entry->length && firstByte[entry->bytes[0]] < 0)
            firstByte[entry->bytes[0]] = i;
    }
    for (int i = 0; i < file->segments.count(); i++) {
        const Section *segment = file->segments.at(i);
        if (!segment)
            break;
        // A zero-filled tail has no bytes in the file: its file range holds
        // whatever follows the segment's contents.
        if ((segment->flags & SegmentExecutable) && !(segment->flags & SegmentZeroTail))
            scanSegment(*this, file, segment, firstByte);
    }
    return 0;
}
