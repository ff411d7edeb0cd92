/*
 * Serves numbers, strings and blocks out of one byte range of a file, through a buffer that is
 * refilled by positioned reads. The fixed-size readers take their bytes at position in the window
 * and call ensure on a miss, which moves the window to start exactly there; the LEB128, string and
 * block readers are built on readU8. A failed read reports through the callback and, if that
 * returns, yields zero and leaves position where it was, which is how the byte loops notice the
 * failure. The load functions and decodeLeb do the same decoding on memory the caller already
 * holds.
 */
#include "formats/dwarf/DebugStream.h"

#include <cstdlib>
#include <new>
#include <unistd.h>

// Running out of memory ends the process, so the caller gets a stream with its window in place.
// Byte order starts as big-endian until setEndian is called.
DebugStream *DebugStream::create(FILE *file, uint32_t start, uint32_t length,
                                 void (*onError)(DebugStream *))
{
    DebugStream *s = new (std::nothrow) DebugStream;
    uint8_t *window = s ? new (std::nothrow) uint8_t[WindowSize] : nullptr;
    if (!window) {
        if (onError)
            onError(s);
        fputs("Out of memory!!!\n", stderr);
        exit(255);
    }
    s->file = file;
    s->base = start;
    s->position = start;
    // A range that would run past 4 GiB is cut there; reads beyond fail.
    uint64_t e = (uint64_t)start + length;
    // For example, start 0xFFFFF000 with length 0x2000 sums to 0x100001000, so end becomes
    // 0xFFFFFFFF.
    s->end = e > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)e;
    // An empty window starting at the end: the first read always refills.
    s->windowStart = s->end;
    s->windowLength = 0;
    s->window = window;
    s->onError = onError;
    s->setEndian(0);
    return s;
}

// Frees the window and the stream but leaves the file open, since the stream does not own it. Null
// is accepted.
void DebugStream::destroy(DebugStream *stream)
{
    if (!stream)
        return;
    delete[] stream->window;
    delete stream;
}

// The three pointers must change together with the flag, because callers read through them, as in
// s->read32(s).
void DebugStream::setEndian(int flag)
{
    littleEndian = flag;
    read16 = flag ? readLE16 : readBE16;
    read32 = flag ? readLE32 : readBE32;
    read64 = flag ? readLE64 : readBE64;
}

// Makes n bytes at offset available in the window, and moves position to offset when it has to
// refill.
bool DebugStream::ensure(uint32_t offset, uint32_t n)
{
    if (n == 0)
        n = 1;
    // The sum is taken in 64 bits so that an offset near 4 GiB cannot wrap round and pass the
    // test.
    if (offset < base || (uint64_t)offset + n > end) {
        fail();
        return false;
    }
    if (inWindow(offset, n))
        return true;
    windowStart = offset;
    position = offset;
    // The refill takes as much as the range and the window allow: with end at 9000, offset 1000
    // asks for 8000 bytes and offset 100 for 8192.
    uint32_t want = end - offset;
    if (want > WindowSize)
        want = WindowSize;
    // Within the range this happens only when n is larger than the window itself.
    if (n > want) {
        windowLength = 0;
        fail();
        return false;
    }
    // Positioned reads keep several streams over one file independent.
    int fd = fileno(file);
    uint32_t got = 0;
    // pread may return fewer bytes than asked for, so it is repeated until the window is filled or
    // the file gives no more.
    while (got < want) {
        ssize_t r = pread(fd, window + got, want - got, (off_t)offset + got);
        if (r <= 0)
            break;
        got += (uint32_t)r;
    }
    windowLength = got;
    if (got == want)
        return true;
    // A short file is an error even if the n bytes arrived, but the bytes that did arrive stay
    // valid in the window.
    fail();
    return false;
}

// Moves nothing and reads nothing. Unlike ensure, it accepts zero bytes at the very end of the
// range.
bool DebugStream::fits(uint64_t n)
{
    if (position >= base && (uint64_t)position + n <= end)
        return true;
    fail();
    return false;
}

uint8_t DebugStream::readU8()
{
    if (!inWindow(position, 1) && !ensure(position, 1))
        return 0;
    return window[position++ - windowStart];
}

// Seven bits a byte, lowest first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. Bits beyond the 32nd are
// dropped, but their bytes are still consumed so that the stream ends up after the number.
uint32_t DebugStream::readUleb128()
{
    uint32_t result = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
        uint32_t before = position;
        byte = readU8();
        if (position == before)
            break;
        if (shift < 32)
            result |= (uint32_t)(byte & 0x7F) << shift;
        shift += 7;
    } while (byte & 0x80);
    return result;
}

int32_t DebugStream::readSleb128()
{
    uint32_t result = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
        uint32_t before = position;
        byte = readU8();
        if (position == before)
            break;
        if (shift < 32)
            result |= (uint32_t)(byte & 0x7F) << shift;
        shift += 7;
    } while (byte & 0x80);
    // Bit 6 of the last byte is the sign: the single byte 0x7E becomes 0x7E | ~0 << 7, which is
    // -2. After a failed read byte is 0, so nothing is extended.
    if (shift < 32 && (byte & 0x40))
        result |= ~0u << shift;
    return (int32_t)result;
}

void DebugStream::readCString(char *buffer, int size)
{
    readString(buffer, size);
}

// Returns the length without the terminator. A result of size - 1 means the buffer filled up first
// and the terminating null, with any characters before it, is still unread.
int DebugStream::readString(char *buffer, int size)
{
    if (size < 1)
        return 0;
    int count = 0;
    while (count < size - 1) {
        uint32_t before = position;
        char c = (char)readU8();
        if (c == 0 || position == before)
            break;
        buffer[count++] = c;
    }
    buffer[count] = 0;
    return count;
}

// Going byte by byte lets a block be longer than the window.
void DebugStream::readBlock(uint8_t *buffer, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        uint32_t before = position;
        buffer[i] = readU8();
        if (position == before) {
            // The error has been reported; the rest stays zero.
            for (; i < n; i++)
                buffer[i] = 0;
            return;
        }
    }
}

uint32_t DebugStream::readBE16(DebugStream *s)
{
    if (!s->inWindow(s->position, 2) && !s->ensure(s->position, 2))
        return 0;
    // Computed only after ensure, which may have moved windowStart.
    const uint8_t *p = s->window + (s->position - s->windowStart);
    s->position += 2;
    return (uint32_t)p[0] << 8 | p[1];
}

uint32_t DebugStream::readLE16(DebugStream *s)
{
    if (!s->inWindow(s->position, 2) && !s->ensure(s->position, 2))
        return 0;
    const uint8_t *p = s->window + (s->position - s->windowStart);
    s->position += 2;
    return (uint32_t)p[1] << 8 | p[0];
}

uint32_t DebugStream::readBE32(DebugStream *s)
{
    if (!s->inWindow(s->position, 4) && !s->ensure(s->position, 4))
        return 0;
    const uint8_t *p = s->window + (s->position - s->windowStart);
    s->position += 4;
    return loadU32(0, p);
}

uint32_t DebugStream::readLE32(DebugStream *s)
{
    if (!s->inWindow(s->position, 4) && !s->ensure(s->position, 4))
        return 0;
    const uint8_t *p = s->window + (s->position - s->windowStart);
    s->position += 4;
    return loadU32(1, p);
}

// The 64-bit readers leave the window test to ensure, which makes it itself.
uint64_t DebugStream::readBE64(DebugStream *s)
{
    if (!s->ensure(s->position, 8))
        return 0;
    const uint8_t *p = s->window + (s->position - s->windowStart);
    s->position += 8;
    return loadU64(0, p);
}

uint64_t DebugStream::readLE64(DebugStream *s)
{
    if (!s->ensure(s->position, 8))
        return 0;
    const uint8_t *p = s->window + (s->position - s->windowStart);
    s->position += 8;
    return loadU64(1, p);
}

uint16_t loadU16(int littleEndian, const uint8_t *p)
{
    return littleEndian ? (uint16_t)(p[0] | p[1] << 8) : (uint16_t)(p[0] << 8 | p[1]);
}

uint32_t loadU32(int littleEndian, const uint8_t *p)
{
    if (littleEndian)
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// The first four bytes are the low half in little-endian data and the high half in big-endian
// data.
uint64_t loadU64(int littleEndian, const uint8_t *p)
{
    uint64_t first = loadU32(littleEndian, p);
    uint64_t second = loadU32(littleEndian, p + 4);
    return littleEndian ? second << 32 | first : first << 32 | second;
}

// Leaves *p after the last byte used. With *p already at limit the result is 0 and nothing
// advances; offset may be null.
static uint32_t decodeLeb(const uint8_t **p, uint32_t *offset, const uint8_t *limit,
                          bool isSigned)
{
    uint32_t result = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    const uint8_t *q = *p;
    while (q < limit) {
        byte = *q++;
        if (shift < 32)
            result |= (uint32_t)(byte & 0x7F) << shift;
        shift += 7;
        if (!(byte & 0x80))
            break;
    }
    if (isSigned && shift < 32 && (byte & 0x40))
        result |= ~0u << shift;
    if (offset)
        *offset += (uint32_t)(q - *p);
    *p = q;
    return result;
}

int32_t readSleb128(const uint8_t **p, uint32_t *offset, const uint8_t *limit)
{
    return (int32_t)decodeLeb(p, offset, limit, true);
}

uint32_t readUleb128(const uint8_t **p, uint32_t *offset, const uint8_t *limit)
{
    return decodeLeb(p, offset, limit, false);
}
