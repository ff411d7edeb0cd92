/*
 * Checks the segment map of all binaries and the file map of the current one. The binaries carry
 * made-up paths and are never opened: their segments come from SetUp, and the file map comes from
 * an overridden buildFileMap that counts its calls. mapRun runs a command into an emptied
 * recording view, whose spec decides whether links appear as hypertext marks or as HTML anchors.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/MapCommands.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"
#include "tests/support/RecordingApp.h"

namespace {

// A binary whose file map is made from a fixed list, as a reader would.
class MapTestFile : public BinaryFile {
public:
    explicit MapTestFile(const char *path) : BinaryFile(path) {}
    void buildFileMap() override
    {
        // The count lets the test tell a map that is built again from one that is reused.
        builds++;
        fileMap.append(area(0, 0x34, 0, SectFileOnly | SectRead, "Header", "elf-dump -h"));
        fileMap.append(area(0x1000, 0x100, 0x8049000, SectRead | SectExecute, ".text", ""));
        // Notes is marked executable but exists only in the file, at address 0, so it must not get
        // a disassembly link.
        fileMap.append(area(0x34, 0x20, 0, SectFileOnly | SectExecute, "Notes", ""));
    }
    Section *area(uint32_t offset, uint32_t size, uint64_t address, uint32_t flags, const char *name,
                  const char *link)
    {
        // The section belongs to no list yet; the caller appends it to the file map or to the
        // segments.
        Section *s = new Section(this, offset, size);
        s->address.setValue(address);
        s->flags = flags;
        s->name = name;
        s->linkCommand = link;
        return s;
    }
    int builds = 0;
};

// Runs a map command into a recording view of its own spec.
std::string mapRun(Command &command, const char *spec, int expected)
{
    BaseView *view = commandContext.createView(spec);
    recordOf(view)->text = "";
    commandContext.output = view;
    commandContext.projectRef = &commandContext.project;
    EXPECT_EQ(command.execute("", commandContext), expected);
    return recordOf(view)->text.c_str();
}

// Both binaries are handed to the project in SetUp, and the fixture does not delete them itself.
// The second has no segments, which gives the map an empty part to print.
struct MapFixture : ::testing::Test {
    RecordingSession session;
    Project &project = commandContext.project;
    MapTestFile *first = new MapTestFile("/x/first@file");
    MapTestFile *second = new MapTestFile("/x/second");

    void SetUp() override
    {
        project.reset();
        first->addSegment(first->area(0x1000, 0x100, 0x1000, SectRead | SectExecute, ".text", ""));
        // Offset 0x2000 and address 0x3000 differ, so swapped columns would show. The link command
        // is there to make the name a link in the target map.
        first->addSegment(first->area(0x2000, 0x20, 0x3000, SectRead | SectWrite, ".data", "hd -o 0x2000"));
        project.addBinary(first);
        project.addBinary(second);
        commandContext.currentBinary = first;
    }
    void TearDown() override { project.reset(); }
};

} // namespace

TEST_F(MapFixture, TheTargetMapListsEverySegmentOfEveryBinary)
{
    std::string text = mapRun(targetMapCommand, "htxt:TargetMap", 1);
    EXPECT_EQ(text, "Memory Allocation (Segments) Map\n\n"
                    "File '/x/first@@file':\n\n"
                    "  0:   @hd -o 0x1000@00001000@   00000100    0x00001000    -R-X   .text\n"
                    "  1:   @hd -o 0x2000@00002000@   00000020    0x00003000    -RW-   @hd -o 0x2000@.data@\n"
                    "\n\n"
                    "File '/x/second':\n\n\n\n");
}

TEST_F(MapFixture, TheFileMapIsBuiltOnceAndLinksItsAreas)
{
    project.addPhaseCommand("FileMap", "# replayed when the map is built");
    std::string text = mapRun(fileMapCommand, "html:filemap", 1);
    EXPECT_EQ(first->builds, 1);
    // The segment rows carry no links; their end is one past the last byte.
    EXPECT_NE(text.find("  0:   00001000   00000100    0x00001000-0x00001100    -R-X   .text\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  1:   00002000   00000020    0x00003000-0x00003020    -RW-   .data\n"), std::string::npos);
    // Areas: a linked name, a disassembly link for executable code only.
    EXPECT_NE(text.find("<a href=\"elf-dump -h\">Header</a>"), std::string::npos) << text;
    EXPECT_NE(text.find("<a href=\"dis -a 0x08049000\">0x08049000</a>-0x08049100"), std::string::npos);
    // Header and Notes both have address 0, so this text would mean that a part found only in the
    // file was linked as code.
    EXPECT_EQ(text.find("dis -a 0x00000000"), std::string::npos);
    EXPECT_NE(text.find("<a href=\"hd -o 0x1000\">00001000</a>"), std::string::npos);

    // The second run finds the areas already in place and must not ask for them again.
    mapRun(fileMapCommand, "html:filemap", 1);
    EXPECT_EQ(first->builds, 1);

    // With no current binary the command fails with a message, although the project still holds
    // both files.
    commandContext.currentBinary = nullptr;
    text = mapRun(fileMapCommand, "html:filemap", 0);
    EXPECT_NE(text.find("No active binary file."), std::string::npos);
}
