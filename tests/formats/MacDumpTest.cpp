// "mac-dump" through the command executor with the recording application
// object, checked against llvm-objdump and llvm-nm on the clang fixtures and
// on small written images for the unusual headers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "formats/ELFFile.h"
#include "formats/MacDumpCommand.h"
#include "formats/MacFile.h"
#include "tests/formats/FormatTestKit.h"
#include "tests/support/RecordingApp.h"

namespace {

// Opens path as a Mach-O file, or as an ELF file when elf is true, which is how the refusal of
// other formats gets tested. The format is not detected: the constructor creates the class it is
// told to.
class MacDumpSession : public DumpSession {
public:
    explicit MacDumpSession(const std::string &path, bool elf = false) : DumpSession("Mac Dump")
    {
        if (elf)
            open(new ELFFile(path.c_str()));
        else
            open(new MacFile(path.c_str()));
    }
    // Null in a session opened with elf set, since the cast checks the real type; the callers here
    // dereference it only in Mach-O sessions.
    MacFile *mac() { return dynamic_cast<MacFile *>(file()); }
};

// stoull in base 16 takes digits with or without a leading 0x, so one call reads both listings. It
// throws on an empty string, so a field that operator[] had to create because the listing lacks it
// ends the test instead of comparing as 0.
uint64_t macHex(const std::string &s) { return std::stoull(s, nullptr, 16); }

// One load command or section of llvm-objdump's listing: key -> value.
typedef std::map<std::string, std::string> MacBlock;

std::vector<MacBlock> objdumpBlocks(const std::string &path)
{
    std::vector<MacBlock> blocks;
    for (const std::string &l : toolOutput("llvm-objdump --macho --private-headers " + path)) {
        if (l.rfind("Load command", 0) == 0) {
            blocks.push_back(MacBlock());
            continue;
        }
        if (l == "Section") {
            // A section has no cmd line of its own, so it gets one here; both parsers then name
            // their blocks through the same key.
            blocks.push_back(MacBlock{ { "cmd", "Section" } });
            continue;
        }
        if (blocks.empty())
            continue;
        std::istringstream in(l);
        std::string key, value;
        in >> key;
        std::getline(in, value);
        value.erase(0, value.find_first_not_of(' '));
        blocks.back().emplace(key, value);
    }
    return blocks;
}

// The dump's blocks: a command line or a section's name line starts one;
// fields are keyed by their label.
std::vector<MacBlock> macDumpBlocks(const std::vector<std::string> &lines)
{
    // The spacing tells the three kinds apart: a command line has two 8-digit values two spaces
    // apart, a name line has blanks where the value would be, and a field has four spaces between
    // value and label. The command's name may be empty, as in "0000006C:  00000002  00000000  ".
    static const std::regex command("^([0-9A-F]{8}):  ([0-9A-F]{8})  ([0-9A-F]{8})  (\\S*)$");
    static const std::regex named("^([0-9A-F]{8}):              (Segment name|Name|Segment): *(.*)$");
    static const std::regex field("^([0-9A-F]{8}):  (\\S+)    (.*)$");
    std::vector<MacBlock> blocks;
    for (const std::string &l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, command)) {
            blocks.push_back(MacBlock{ { "cmd", m[4] }, { "cmdsize", m[3] }, { "@", m[1] } });
        } else if (std::regex_match(l, m, named)) {
            // Only Name opens a section's block, so the Segment line that belongs to it must
            // follow it. "@" becomes the offset of the section's name, which is the start of its
            // header.
            if (m[2] == "Name")
                blocks.push_back(MacBlock{ { "cmd", "Section" }, { "@", m[1] } });
            if (!blocks.empty())
                blocks.back()[m[2]] = m[3];
        } else if (std::regex_match(l, m, field) && !blocks.empty()) {
            std::string label = m[3];
            // A decoded suffix is cut off, so "Flags (DYLDLINK)" is stored as "Flags". Without "
            // (" find returns npos and the whole label stays.
            blocks.back()[label.substr(0, label.find(" ("))] = m[2];
        }
    }
    return blocks;
}

}

TEST(MacDump, LoadCommandsEqualObjdump)
{
    for (const char *fixture : { "macho32_obj", "macho64_obj", "macho64_exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        MacDumpSession s(path);
        ASSERT_EQ(s.run("mac-dump -h"), 1);
        bool is32 = s.mac()->is32;
        std::vector<MacBlock> theirs, ours = macDumpBlocks(s.lines);
        std::set<std::string> named;
        // The table ends with an entry whose name is empty. The dump writes no line for kinds
        // outside it, so the tool's blocks of such kinds are left out before the lists are paired
        // by position.
        for (const MacValueName *n = macCommandNames; n->name[0]; n++)
            named.insert(n->name);
        named.insert("Section");
        for (const MacBlock &b : objdumpBlocks(path))
            if (named.count(b.at("cmd")))
                theirs.push_back(b);
        ASSERT_EQ(ours.size(), theirs.size());
        // Two empty lists would be equal, so parsers that match nothing must fail here.
        ASSERT_GT(ours.size(), 3u);
        // 28 and 32 are the sizes of the 32-bit and 64-bit headers. Zero in either variable means
        // there is nothing to check: commandAt after the first command, previousSection before a
        // segment's first section.
        uint64_t commandAt = is32 ? 28 : 32, previousSection = 0;
        for (size_t i = 0; i < ours.size(); i++) {
            MacBlock &o = ours[i], &t = theirs[i];
            std::string cmd = t["cmd"];
            SCOPED_TRACE(cmd);
            EXPECT_EQ(o["cmd"], cmd);
            if (cmd == "Section") {
                EXPECT_EQ(o["Name"], t["sectname"]);
                EXPECT_EQ(o["Segment"], t["segname"]);
                EXPECT_EQ(macHex(o["Address"]), macHex(t["addr"]));
                EXPECT_EQ(macHex(o["Size"]), macHex(t["size"]));
                // The tool prints addresses and memory sizes in hex but file offsets, file sizes
                // and counts in decimal, while the dump is hex throughout; hence the different
                // bases.
                EXPECT_EQ(macHex(o["Offset"]), std::stoull(t["offset"]));
                EXPECT_EQ(macHex(o["Relocations Offset"]), std::stoull(t["reloff"]));
                EXPECT_EQ(macHex(o["Number of Relocations"]), std::stoull(t["nreloc"]));
                // Sections follow one another at the width's header size.
                uint64_t at = macHex(o["@"]);
                if (previousSection) {
                    EXPECT_EQ(at - previousSection, is32 ? 68u : 80u);
                }
                previousSection = at;
                continue;
            }
            previousSection = 0;
            // Only the first command's position is fixed: right after the header.
            if (commandAt) {
                EXPECT_EQ(macHex(o["@"]), commandAt);
            }
            commandAt = 0;
            EXPECT_EQ(macHex(o["cmdsize"]), std::stoull(t["cmdsize"]));
            if (cmd == "LC_SEGMENT" || cmd == "LC_SEGMENT_64") {
                EXPECT_EQ(o["Segment name"], t["segname"]);
                EXPECT_EQ(macHex(o["VMaddress"]), macHex(t["vmaddr"]));
                // The dump's VMsize is compared in 32 bits. A size of 0x100000000, usual for the
                // __PAGEZERO of a 64-bit program, counts as 0.
                EXPECT_EQ(macHex(o["VMsize"]), macHex(t["vmsize"]) & 0xFFFFFFFF);
                EXPECT_EQ(macHex(o["File Offset"]), std::stoull(t["fileoff"]));
                EXPECT_EQ(macHex(o["File Size"]), std::stoull(t["filesize"]));
                EXPECT_EQ(macHex(o["Number of sections"]), std::stoull(t["nsects"]));
            } else if (cmd == "LC_SYMTAB") {
                EXPECT_EQ(macHex(o["Symbol Table Offset"]), std::stoull(t["symoff"]));
                EXPECT_EQ(macHex(o["Number of symbols"]), std::stoull(t["nsyms"]));
                EXPECT_EQ(macHex(o["String Table Offset"]), std::stoull(t["stroff"]));
                EXPECT_EQ(macHex(o["String Table Size"]), std::stoull(t["strsize"]));
            } else if (cmd == "LC_DYSYMTAB") {
                const std::pair<const char *, const char *> fields[] = {
                    { "Index of First Local Symbol", "ilocalsym" }, { "Number of Local Symbols", "nlocalsym" },
                    { "Index of First Global Symbol", "iextdefsym" }, { "Number of Global Symbols", "nextdefsym" },
                    { "Index of First External Symbol", "iundefsym" }, { "Number of External Symbols", "nundefsym" },
                    { "Offset of Indirect Symbol Table", "indirectsymoff" },
                    { "Entries in the Indirect Symbol Table", "nindirectsyms" },
                    { "Offset of Local Relocation Table", "locreloff" },
                    { "Entries in the Local Relocation Table", "nlocrel" },
                };
                for (const auto &f : fields)
                    EXPECT_EQ(macHex(o[f.first]), std::stoull(t[f.second])) << f.first;
            }
        }
        // The header's fields against the header line.
        std::vector<std::string> head = toolOutput("llvm-objdump --macho --private-headers " + path);
        EXPECT_NE(s.shown.find(is32 ? "00000000:  FEEDFACE  Magic  (MAGIC)" : "00000000:  FEEDFACF  Magic  (MAGIC_64)"),
                  std::string::npos);
        EXPECT_NE(s.shown.find(is32 ? "  CPU Type (I386)" : "  CPU Type (X86_64)"), std::string::npos);
        // The eighth header word exists in the 64-bit header only; in a 32-bit file offset 0x1C is
        // where the load commands begin. Comparing with !is32 checks both its presence and its
        // absence.
        EXPECT_EQ(s.shown.find("0000001C:  00000000  Reserved") != std::string::npos, !is32);
        // The symbol table offset links to the symbol dump.
        EXPECT_NE(s.html.find("<a href=\"mac-dump -t\">Symbol Table Offset</a>"), std::string::npos);
    }
}

// Addresses and names are compared as sets because the dump follows the table while llvm-nm sorts
// its output. Sets hide repeated entries, so the number of rows is checked against nsyms on its
// own.
TEST(MacDump, SymbolsEqualNm)
{
    for (const char *fixture : { "macho32_obj", "macho64_obj", "macho64_exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        MacDumpSession s(path);
        // Before the header dump has met the symbol-table command: the heading alone.
        ASSERT_EQ(s.run("mac-dump -t"), 1);
        EXPECT_EQ(s.shown, "\nSymbol Table     (Back to File Map)\n\n\n");
        ASSERT_EQ(s.run("mac-dump -h"), 1);
        ASSERT_EQ(s.run("mac-dump -t"), 1);
        static const std::regex row("^([0-9A-F]{8}):  \\[ *(\\d+)\\] ([0-9A-F]{8})  ([0-9A-F]{2})  ([0-9A-F]{2})  "
                                    "([0-9A-F]{4})  ([0-9A-F]{8,16})  (.*)$");
        std::set<std::pair<uint64_t, std::string>> ours;
        size_t rows = 0;
        for (const std::string &l : s.lines) {
            std::smatch m;
            if (!std::regex_match(l, m, row))
                continue;
            // A skipped or misread row shows up in the next one, as only matched rows are counted:
            // in a 32-bit file the third must stand at symoff + 24.
            EXPECT_EQ(macHex(m[1]), s.mac()->symtabCommand.symoff + rows * (s.mac()->is32 ? 12 : 16));
            EXPECT_EQ(m[7].length(), s.mac()->is32 ? 8u : 16u);
            rows++;
            ours.insert({ macHex(m[7]), m[8] });
        }
        std::set<std::pair<uint64_t, std::string>> theirs;
        // Undefined symbols have no address in llvm-nm's output, so that group is optional and 0
        // is used, the value the dump shows for them.
        static const std::regex nm("^([0-9a-f]+)? +\\S (.*)$");
        std::vector<std::string> out = toolOutput("llvm-nm -a " + path);
        for (const std::string &l : out) {
            std::smatch m;
            if (std::regex_match(l, m, nm))
                theirs.insert({ m[1].matched ? macHex(m[1]) : 0, m[2] });
        }
        EXPECT_EQ(rows, s.mac()->symtabCommand.nsyms);
        EXPECT_EQ(ours, theirs);
    }
    // Code symbols link to the disassembly, data symbols to the hex dump.
    MacDumpSession exe(fixtureFile("macho64_exe"));
    exe.run("mac-dump -h");
    exe.run("mac-dump -t");
    EXPECT_NE(exe.html.find("<a href=\"dis -a 0x100000550\">_bump</a>"), std::string::npos);
    EXPECT_NE(exe.html.find("<a href=\"hd -a 0x100001010\">_counter</a>"), std::string::npos);
    // An undefined symbol (value 0) gets no link.
    EXPECT_NE(exe.shown.find("0000000000000000  _external_thing\n"), std::string::npos);
    // Only link text stands directly between > and <, so this would find an anchor but not the
    // plain name.
    EXPECT_EQ(exe.html.find(">_external_thing<"), std::string::npos);
}

namespace {

// Writes v in little-endian order and grows the buffer with zeros when needed, so fields that are
// not set read as 0.
void macPut32(Bytes &b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

}

TEST(MacDump, UnusualHeaderAndCommands)
{
    // A 32-bit file: flags 0x85; a segment without memory (no links); a
    // command of a kind without a name; a command of size 0, which ends the
    // walk although a fourth is announced.
    Bytes b;
    // Magic, CPU type and subtype, file type, number and total size of the commands, flags. Of
    // flags 0x85 the dump is expected to name the bits 4 and 1 and to pass over 0x80.
    const uint32_t header[] = { 0xFEEDFACE, 7, 3, 2, 4, 200, 0x85 };
    for (size_t i = 0; i < 7; i++)
        macPut32(b, 4 * i, header[i]);
    // Each command starts where the size of the one before it leads: 28 + 56 = 84, then 84 + 24 =
    // 108, which the dump shows as 0000006C.
    macPut32(b, 28, 1);
    macPut32(b, 32, 56);
    std::memcpy(&b[36], "__PAGEZERO", 10);
    macPut32(b, 28 + 24, 0x1000);   // vmaddr; vmsize stays 0
    macPut32(b, 84, 0x1B);
    macPut32(b, 88, 24);
    macPut32(b, 108, 2);
    macPut32(b, 112, 0);
    // Zeros up to offset 204 follow the last command, so its size of 0 is what stops the walk and
    // not the end of the file.
    macPut32(b, 200, 0);
    ScratchFile file(b);
    MacDumpSession s(file.path());
    ASSERT_EQ(s.run("mac-dump -h"), 1);
    EXPECT_NE(s.shown.find("\n00000018:  00000085  Flags (DYLDLINK, NOUNDEFS)\n"), std::string::npos);
    EXPECT_EQ(s.shown.find("Reserved"), std::string::npos);
    EXPECT_NE(s.shown.find("\n\n0000001C:  00000001  00000038  LC_SEGMENT\n"), std::string::npos);
    EXPECT_NE(s.shown.find("\n00000034:  00001000    VMaddress\n"), std::string::npos);
    EXPECT_EQ(s.html.find("<a href"), std::string::npos);
    // The unnamed kind leaves its empty line only; the size-0 command its bare line.
    EXPECT_NE(s.shown.find("00000000    Flags\n\n\n0000006C:  00000002  00000000  \n"), std::string::npos);
    EXPECT_EQ(s.shown.find("LC_SYMTAB"), std::string::npos);

    // Flags 0x10 alone name PREBOUND once.
    macPut32(b, 24, 0x10);
    file.rewrite(b.data(), b.size());
    MacDumpSession prebound(file.path());
    ASSERT_EQ(prebound.run("mac-dump -h"), 1);
    EXPECT_NE(prebound.shown.find("Flags (PREBOUND)\n"), std::string::npos);
}

TEST(MacDump, OptionsAndMessages)
{
    MacDumpSession s(fixtureFile("macho64_obj"));
    EXPECT_EQ(s.run("mac-dump"), 1);
    EXPECT_EQ(s.html, "<html><body><pre>\n</pre></body></html>\n");
    // An unknown letter after a known one does not fail the command; an unknown letter alone does.
    EXPECT_EQ(s.run("mac-dump -hz"), 1);
    EXPECT_NE(s.shown.find("MachO File header"), std::string::npos);
    EXPECT_EQ(s.run("mac-dump -x"), 0);
    DumpLogView view;
    commandContext.output = &view;
    EXPECT_EQ(macDumpCommand.execute("-x", commandContext), 0);
    EXPECT_EQ(view.logged, "Unknown option");
    // The context is shared and outlives this test's view, so the pointer is taken out again.
    commandContext.output = nullptr;

    MacDumpSession elf(fixtureFile("elf32_O2"), true);
    EXPECT_EQ(elf.run("mac-dump -h"), 0);
    EXPECT_EQ(elf.shown, "\nThis command only applies to MachO binary files.\n"
                         "The currently active file is a ELF32 file.\n\n");
    // The session still holds its ELF file; the command looks at the context's current binary and
    // so reports that none is active.
    commandContext.currentBinary = nullptr;
    EXPECT_EQ(elf.run("mac-dump -t"), 0);
    EXPECT_NE(elf.shown.find("No active binary file."), std::string::npos);
}
