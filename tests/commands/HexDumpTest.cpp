/*
 * Checks the hex dump command by its exact text. A test first calls makeFile, which writes its
 * bytes to a temporary file, opens it as a raw binary, makes that the current binary and creates
 * the view. The command then runs through run(), which returns the status and leaves the hypertext
 * in the recording view, or through records(), which collects the plain record form in a String.
 * Both go through the global commandContext, so the fixture sets the fields they need before a run
 * and takes its binary out again at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/HexDumpCommand.h"
#include "core/CommandContext.h"
#include "core/database/Section.h"
#include "formats/BinaryFile.h"
#include "tests/support/RecordingApp.h"

namespace {

// "hd" over a raw file of the given bytes, with a hypertext view of a given
// page size or, in the record form, a plain stream.
struct HexDumpTest : ::testing::Test {
    RecordingSession session;
    std::string path;
    BinaryFile *file = nullptr;
    HyperTextView *view = nullptr;

    void makeFile(const std::vector<uint8_t> &bytes)
    {
        // mkstemp overwrites the six X characters in place, so the template must be a writable
        // array and the path is copied only after the call.
        char name[] = "/tmp/kivhexdumpXXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            ADD_FAILURE() << "cannot write " << path;
        close(fd);
        file = new BinaryFile(path.c_str());
        file->open();
        commandContext.currentBinary = file;
        view = static_cast<HyperTextView *>(session.app.openView("hd", "HexDump"));
        // A page of four lines is what puts "-l 4" into the paging commands when a test gives no
        // -l.
        view->setLinesPerPage(4);
    }
    void TearDown() override
    {
        // The context is global and outlives the test, so it must let go of the file before the
        // file is deleted.
        commandContext.currentBinary = nullptr;
        delete file;
        if (!path.empty())
            unlink(path.c_str());
    }
    Section *addArea(uint32_t offset, uint32_t size, const char *name, uint64_t address)
    {
        Section *s = new Section(file, offset, size);
        s->name = name;
        s->flags = SectRead;
        s->address.setValue(address);
        file->fileMap.append(s);
        return s;
    }
    int run(const char *args)
    {
        // Emptied before each run, so text() holds the output of the last run alone.
        recordOf(view)->text = "";
        commandContext.plainOutput = false;
        commandContext.output = view;
        return hexDumpCommand.execute(args, commandContext);
    }
    std::string text() { return recordOf(view)->text.c_str(); }
    std::string records(const char *args)
    {
        String out;
        commandContext.plainOutput = true;
        commandContext.output = &out;
        EXPECT_EQ(hexDumpCommand.execute(args, commandContext), 1);
        commandContext.plainOutput = false;
        return out.c_str();
    }
};

std::vector<uint8_t> counting(int n)
{
    std::vector<uint8_t> bytes(n);
    // Byte i is 0x30 + i, so the dump starts at the character '0' and every value tells its
    // offset. The 64 bytes of the longest file end at 0x6F and stay printable.
    for (int i = 0; i < n; i++)
        bytes[i] = (uint8_t)(0x30 + i);
    return bytes;
}

TEST_F(HexDumpTest, DefaultPageAndAShortLastRow)
{
    // 21 bytes make a full row and one of five. The eleven missing cells print as " .." among the
    // values and as blanks among the characters. The second row starts with 0x40, an '@', which
    // hypertext needs doubled.
    makeFile(counting(21));
    EXPECT_EQ(run(""), 1);
    std::string blanks13(13, ' ');
    std::string expected = "00000000:  " + blanks13;
    for (int i = 0; i < 16; i++) {
        char v[8];
        std::snprintf(v, sizeof v, " %02X", 0x30 + i);
        expected += v;
    }
    expected += "  |0123456789:;<=>?|\n00000010:  " + blanks13 + " 40 41 42 43 44";
    for (int i = 0; i < 11; i++)
        expected += " ..";
    expected += "  |@@ABCD" + std::string(11, ' ') + "|\n";
    EXPECT_EQ(text(), expected);
}

TEST_F(HexDumpTest, WordSizesAndByteOrder)
{
    std::vector<uint8_t> bytes = counting(64);
    // The first bytes differ enough to show the byte order: 12 34 reads 3412 by default and 1234
    // with -e b. In the character column 0x12 becomes a dot, and 0xC1 shows as 'A', which is 0x41,
    // the same value without its top bit.
    bytes[0] = 0x12;
    bytes[1] = 0x34;
    bytes[2] = 0xC1;
    makeFile(bytes);
    struct Case {
        const char *args;
        const char *values;   // after the offset and address columns
    } cases[] = {
        {"-x 2 -l 1", " 3412 33C1 3534 3736 3938 3B3A 3D3C 3F3E  |.4A3456789:;<=>?|"},
        {"-x 2 -e b -l 1", " 1234 C133 3435 3637 3839 3A3B 3C3D 3E3F  |.4A3456789:;<=>?|"},
        {"-x 4 -l 1", " 33C13412 37363534 3B3A3938 3F3E3D3C  |.4A3456789:;<=>?|"},
        {"-x 8 -e B -l 1", " 1234C13334353637 38393A3B3C3D3E3F  |.4A3456789:;<=>?|"},
        // Eight 32-bit values: 32 bytes, the characters of the first 16.
        {"-x 4 -w 8 -l 1",
         " 33C13412 37363534 3B3A3938 3F3E3D3C 43424140 47464544 4B4A4948 4F4E4D4C"
         "  |.4A3456789:;<=>?|"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(text(), "00000000:  " + std::string(13, ' ') + c.values) << c.args;
    }
}

TEST_F(HexDumpTest, PagingStaysInsideTheFile)
{
    makeFile(counting(64));
    // A page is 4 rows of 16 bytes, 0x40 in all. From 0x30 a line down gives 0x40, the end of the
    // file, while a page down would give 0x70 and so keeps 0x30.
    EXPECT_EQ(run("-o 0x30"), 1);
    EXPECT_STREQ(view->pageURL(), "hd  -w 16 -x 1 -c 0 -s 0 -l 4 -o 0x30");
    EXPECT_STREQ(view->lineDownURL(), "hd  -w 16 -x 1 -c 0 -s 0 -l 4 -o 0x40");
    EXPECT_STREQ(view->lineUpURL(), "hd  -w 16 -x 1 -c 0 -s 0 -l 4 -o 0x20");
    EXPECT_STREQ(view->pageDownURL(), "hd  -w 16 -x 1 -c 0 -s 0 -l 4 -o 0x30");
    // A page up would leave the file: it keeps the offset.
    EXPECT_STREQ(view->pageUpURL(), "hd  -w 16 -x 1 -c 0 -s 0 -l 4 -o 0x30");
    // Two-byte words halve the default count to 8, which keeps the row at 16 bytes, and -c 5 comes
    // back as -c 1.
    EXPECT_EQ(run("-x 2 -c 5 0"), 1);
    EXPECT_STREQ(view->pageUpURL(), "hd  -w 8 -x 2 -c 1 -s 0 -l 4 -o 0x0");
    // Past the end: no rows, the paging commands still set.
    EXPECT_EQ(run("-o 0x100"), 1);
    EXPECT_EQ(text(), "");
    EXPECT_STREQ(view->pageURL(), "hd  -w 16 -x 1 -c 0 -s 0 -l 4 -o 0x100");
}

TEST_F(HexDumpTest, ErrorsLeaveNoDump)
{
    makeFile(counting(32));
    struct Case {
        const char *args;
        const char *message;
    } cases[] = {
        {"-x 3", "Invalid word size 3: use 1, 2, 4 or 8.\n"},
        {"-x 0", "Invalid word size 0: use 1, 2, 4 or 8.\n"},
        {"-a 0x1000", "Invalid address (check file map).\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.args), 0) << c.args;
        EXPECT_EQ(text(), c.message) << c.args;
    }
    // The fixture keeps its own pointer to the file, so TearDown can still delete it.
    commandContext.currentBinary = nullptr;
    EXPECT_EQ(run(""), 0);
    EXPECT_EQ(text(), "No active file.\nOpen a file before using this command.\n");
}

TEST_F(HexDumpTest, AddressRowsAndTheRecordFormAcrossSections)
{
    makeFile(counting(32));
    // The areas meet at offset 8, in the middle of the first row. Address 0x2002 lies 2 bytes into
    // the second area, hence offset 8 + 2 = 0xA.
    addArea(0, 8, "head", 0x1000);
    addArea(8, 24, "b@dy", 0x2000)->linkCommand = "hd -o 8";
    EXPECT_EQ(run("-a 0x2002 -l 1"), 1);
    EXPECT_EQ(text().substr(0, 23), "0000000A:  0x00002002: ");

    // The limit of 4 counts info records too, so it is used up by the first row alone. That row
    // comes out once per area, each time with placeholders for the eight bytes of the other area
    // and with the same row offset and address.
    std::string out = records("-l 4");
    std::string info1 = std::string(33, ' ') + "head" + std::string(32, ' ') + "\n";
    std::string info2 =
        std::string(33, ' ') + "@hd -o 8@b@@dy@" + std::string(32, ' ') + "\n";
    std::string placeholders;
    for (int i = 0; i < 8; i++)
        placeholders += " ..";
    EXPECT_EQ(out, "line: 1\ninfo: " + info1 +
                       "line: 2\noffset: 0x00000000\naddress: 0x00001000\n"
                       "data: 30 31 32 33 34 35 36 37" + placeholders +
                       "\nascii: 01234567        flags: r*8 .*8\n"
                       "line: 3\ninfo: " + info2 +
                       "line: 4\noffset: 0x00000000\naddress: 0x00001000\n"
                       "data:" + placeholders + " 38 39 3A 3B 3C 3D 3E 3F"
                       "\nascii:         89:;<=>?flags: .*8 r*8\n");
}

} // namespace
