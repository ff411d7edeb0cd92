#include "formats/dwarf/DebugStream.h"
#include "tests/formats/DwarfTestUtil.h"

#include <gtest/gtest.h>

static int errorCount;
static void countError(DebugStream *) { errorCount++; }

static std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)i;
    return v;
}

TEST(DwarfStream, RangeChecksAndRefills)
{
    TempFile f(counting(20000));
    errorCount = 0;
    DebugStream *s = DebugStream::create(f.file, 100, 16, countError);
    s->setEndian(1);

    // The first read refills, wherever the range starts.
    EXPECT_EQ(s->readU8(), 100);
    EXPECT_EQ(s->windowStart, 100u);
    EXPECT_EQ(s->windowLength, 16u);   // only what is left of the range

    s->seek(16 - 3);
    EXPECT_EQ(s->read32(s), 0u);
    EXPECT_EQ(errorCount, 1);
    EXPECT_EQ(s->tell(), 13u);          // a failed read does not advance
    s->seek(16 - 4);
    EXPECT_EQ(s->read32(s), 0x73727170u);
    EXPECT_EQ(errorCount, 1);
    DebugStream::destroy(s);

    // A window at the end of a long range holds only the remaining bytes;
    // reading further back refills from that offset.
    s = DebugStream::create(f.file, 0, 20000, countError);
    s->seek(19000);
    EXPECT_EQ(s->readU8(), (uint8_t)19000);
    EXPECT_EQ(s->windowLength, 1000u);
    s->seek(50);
    EXPECT_EQ(s->readU8(), 50);
    EXPECT_EQ(s->windowStart, 50u);

    // A read that starts before the window and ends inside it is a miss,
    // not a read in front of the buffer.
    s->seek(49);
    EXPECT_EQ(s->read16(s), 0x3132u);
    EXPECT_EQ(s->windowStart, 49u);

    s->seek(-1u);
    EXPECT_EQ(s->readU8(), 0);          // before the range
    EXPECT_EQ(errorCount, 2);
    DebugStream::destroy(s);
    DebugStream::destroy(nullptr);
}

TEST(DwarfStream, FreshStreamAtItsEndReportsError)
{
    TempFile f(counting(64));
    errorCount = 0;
    DebugStream *s = DebugStream::create(f.file, 0, 8, countError);
    s->seek(8);
    EXPECT_EQ(s->read32(s), 0u);
    s->seek(5);
    EXPECT_EQ(s->read32(s), 0u);
    EXPECT_EQ(errorCount, 2);
    DebugStream::destroy(s);
}

TEST(DwarfStream, ShortFileIsAnError)
{
    TempFile f(counting(10));
    errorCount = 0;
    DebugStream *s = DebugStream::create(f.file, 4, 100, countError);
    EXPECT_EQ(s->readU8(), 0);
    EXPECT_EQ(errorCount, 1);
    EXPECT_EQ(s->windowLength, 6u);
    DebugStream::destroy(s);
}

TEST(DwarfStream, ByteOrders)
{
    TempFile f({1, 2, 3, 4, 5, 6, 7, 8});
    DebugStream *s = DebugStream::create(f.file, 0, 8, nullptr);
    EXPECT_EQ(s->read16(s), 0x0102u);
    EXPECT_EQ(s->read32(s), 0x03040506u);
    s->seek(0);
    EXPECT_EQ(s->read64(s), 0x0102030405060708ull);
    s->setEndian(1);
    s->seek(0);
    EXPECT_EQ(s->read16(s), 0x0201u);
    EXPECT_EQ(s->read32(s), 0x06050403u);
    s->seek(0);
    EXPECT_EQ(s->read64(s), 0x0807060504030201ull);
    DebugStream::destroy(s);

    const uint8_t le[] = {1, 0, 0, 0, 2, 0, 0, 0};
    const uint8_t be[] = {0, 0, 0, 2, 0, 0, 0, 1};
    EXPECT_EQ(loadU64(1, le), 0x0000000200000001ull);
    EXPECT_EQ(loadU64(0, be), 0x0000000200000001ull);
    EXPECT_EQ(loadU16(1, le), 1);
    EXPECT_EQ(loadU32(0, be), 2u);
}

TEST(DwarfStream, Leb128)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t u;
        int32_t s;
    } cases[] = {
        {{0x80, 0x01}, 128, 128},
        {{0x7F}, 127, -1},
        {{0x80, 0x7F}, 0x3F80, -128},
        {{0x3F}, 63, 63},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFu, -1},
        {{0x80, 0x80, 0x80, 0x80, 0x78}, 0x80000000u, (int32_t)0x80000000u},
        // Groups past 32 bits are read over and dropped.
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 1, 1},
    };
    for (const Case &c : cases) {
        TempFile f(c.bytes);
        DebugStream *s = DebugStream::create(f.file, 0, (uint32_t)c.bytes.size(), nullptr);
        EXPECT_EQ(s->readUleb128(), c.u);
        EXPECT_EQ(s->tell(), c.bytes.size());
        s->seek(0);
        EXPECT_EQ(s->readSleb128(), c.s);
        DebugStream::destroy(s);

        const uint8_t *p = c.bytes.data();
        uint32_t counter = 10;
        EXPECT_EQ(readSleb128(&p, &counter, c.bytes.data() + c.bytes.size()), c.s);
        EXPECT_EQ(counter, 10 + c.bytes.size());
        p = c.bytes.data();
        EXPECT_EQ(readUleb128(&p, nullptr, c.bytes.data() + c.bytes.size()), c.u);
    }
    // A number cut off by the block's end stops there.
    const uint8_t cut[] = {0x80, 0x80, 0x55};
    const uint8_t *p = cut;
    uint32_t counter = 0;
    readSleb128(&p, &counter, cut + 2);
    EXPECT_EQ(p, cut + 2);
    EXPECT_EQ(counter, 2u);
    // And a stream number cut off by the range's end does not loop.
    TempFile f({0x80, 0x80});
    DebugStream *s = DebugStream::create(f.file, 0, 2, nullptr);
    EXPECT_EQ(s->readUleb128(), 0u);
    EXPECT_EQ(s->tell(), 2u);
    DebugStream::destroy(s);
}

TEST(DwarfStream, StringsAndBlocks)
{
    TempFile f({'a', 'b', 'c', 'd', 'e', 'f', 0, 'x', 0});
    DebugStream *s = DebugStream::create(f.file, 0, 9, nullptr);
    char buf[16] = "zzz";
    EXPECT_EQ(s->readString(buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(s->readString(buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(s->tell(), 3u);
    s->readCString(buf, sizeof buf);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(s->tell(), 7u);
    uint8_t block[4] = {9, 9, 9, 9};
    s->readBlock(block, 4);   // two bytes are there, two are past the end
    EXPECT_EQ(block[0], 'x');
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3], 0);
    DebugStream::destroy(s);
}
