// A windowed reader over one byte range of an open file, in either byte
// order, with the LEB128 numbers, strings and blocks that DWARF is made of.
// Every read that would leave the range, or that the file cannot satisfy,
// goes to the stream's error callback; the DWARF reader's callback throws,
// so a damaged file ends the pass instead of yielding garbage.
#ifndef KIV_FORMATS_DWARF_DEBUGSTREAM_H
#define KIV_FORMATS_DWARF_DEBUGSTREAM_H

#include <cstdint>
#include <cstdio>

class DebugStream {
public:
    enum { WindowSize = 8192 };

    FILE *file;              // not owned; reads go to its descriptor
    uint32_t base;           // first file offset of the range
    uint32_t end;            // first file offset after the range
    uint32_t windowStart;    // file offset of window[0]
    uint32_t position;       // file offset of the next byte to read
    uint32_t windowLength;   // valid bytes in window
    uint8_t *window;
    int littleEndian;
    uint32_t (*read16)(DebugStream *);
    uint32_t (*read32)(DebugStream *);
    void (*onError)(DebugStream *);
    uint64_t (*read64)(DebugStream *);

    static DebugStream *create(FILE *file, uint32_t start, uint32_t length,
                               void (*onError)(DebugStream *));
    static void destroy(DebugStream *stream);

    uint32_t seek(uint32_t offset) { position = base + offset; return position; }
    uint32_t tell() const { return position - base; }
    void skip(uint32_t n) { position += n; }
    uint32_t size() const { return end - base; }
    void setEndian(int flag);

    bool ensure(uint32_t offset, uint32_t n);
    // True when [offset, offset + n) lies in the window. Both ends are
    // tested so that a read straddling the window's start is a miss.
    bool inWindow(uint32_t offset, uint32_t n) const
    {
        uint32_t first = offset - windowStart;
        return first < windowLength && windowLength - first >= n;
    }
    // Reports an error unless n bytes from the current position lie in the
    // range; callers check a length from the file before allocating for it.
    bool fits(uint64_t n);

    uint8_t readU8();
    uint32_t readUleb128();
    int32_t readSleb128();
    void readCString(char *buffer, int size);
    int readString(char *buffer, int size);
    void readBlock(uint8_t *buffer, uint32_t n);

    static uint32_t readBE16(DebugStream *s);
    static uint32_t readLE16(DebugStream *s);
    static uint32_t readBE32(DebugStream *s);
    static uint32_t readLE32(DebugStream *s);
    static uint64_t readBE64(DebugStream *s);
    static uint64_t readLE64(DebugStream *s);

private:
    void fail() { if (onError) onError(this); }
};

// Decoders over a block already in memory. A non-zero flag means
// little-endian.
uint16_t loadU16(int littleEndian, const uint8_t *p);
uint32_t loadU32(int littleEndian, const uint8_t *p);
uint64_t loadU64(int littleEndian, const uint8_t *p);
// LEB128 numbers in memory: *p advances past the number and *offset by the
// same count. Reading stops at limit, so a number cut off by the end of its
// block never reads beyond it.
int32_t readSleb128(const uint8_t **p, uint32_t *offset, const uint8_t *limit);
uint32_t readUleb128(const uint8_t **p, uint32_t *offset, const uint8_t *limit);

#endif
