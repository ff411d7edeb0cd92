/*
 * Checks the disassembly listing at two levels: the Disassembler, called directly for one
 * instruction at a time, and the "dis" command, which fills whole pages from it. Both work on a
 * small temporary file with x86 code and data at known offsets and addresses, so the expected text
 * can be written out exactly. The direct tests add symbols, references, line numbers or jump
 * targets and compare the lines that result. The command tests set the global commandContext to
 * that file, run the command into a recording view and check the text together with the paging
 * commands left in the view. The command object is global and keeps its lines between runs, so
 * they are cleared after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/DisasmCommand.h"
#include "commands/Disassembler.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "core/database/Section.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"
#include "tests/support/RecordingApp.h"

namespace {

// A raw file with x86 code at offset 0x100 mapped at 0x2000 and data at
// offset 0x200 mapped at 0x4000.
const uint8_t disasmCode[] = {
    0x55,                          // 2000 push ebp
    0x89, 0xE5,                    // 2001 mov ebp, esp
    0xA1, 0x00, 0x40, 0x00, 0x00,  // 2003 mov eax, [0x4000]
    0xE8, 0xF3, 0xFF, 0xFF, 0xFF,  // 2008 call 0x2000
    0x8B, 0x45, 0x08,              // 200D mov eax, [ebp+8]
    0xC3,                          // 2010 ret
};

// Owns the temporary file and the BinaryFile opened on it. The project stays null unless a test
// sets one, and it is not owned.
struct DisasmWorld {
    std::string path;
    BinaryFile *file;
    Project *project = nullptr;   // consulted for labels and source lines
    int lastSource = -1;          // carried from one listed instruction to the next

    // fileSize: bytes of the file; the code and data areas must fit in it.
    explicit DisasmWorld(int fileSize = 0x240)
    {
        char name[] = "/tmp/kivdisasmXXXXXX";
        int fd = mkstemp(name);
        path = name;
        // The file is filled with 0x90, the one-byte x86 nop, so the bytes outside the code and
        // data still decode. The default size 0x240 is exactly where the data section ends.
        std::vector<uint8_t> bytes(fileSize, 0x90);
        std::memcpy(bytes.data() + 0x100, disasmCode, sizeof disasmCode);
        if (fileSize >= 0x240)
            std::memcpy(bytes.data() + 0x200, "hi\0\0\x00\x00\xC0\x3F", 8);
        if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            ADD_FAILURE() << "cannot write " << path;
        close(fd);
        file = new BinaryFile(path.c_str());
        file->open();
        // Offsets 0x100 to 0x1FF become addresses 0x2000 to 0x20FF, and offsets 0x200 to 0x23F
        // become 0x4000 to 0x403F. Code and data differ only in their flags, and the listing
        // chooses its links by the section.
        addSection(0x100, 0x100, SectRead | SectExecute, 0x2000);
        addSection(0x200, 0x40, SectRead | SectWrite, 0x4000);
        file->setProcessor(getX86Processor());
    }
    ~DisasmWorld()
    {
        // The BinaryFile goes first, then the file on disk that it was opened on.
        delete file;
        unlink(path.c_str());
    }

    void addSection(uint32_t offset, uint32_t size, uint32_t flags, uint64_t address)
    {
        Section *s = new Section(file, offset, size);
        s->flags = flags;
        s->address.setValue(address);
        file->addSegment(s);
    }

    Symbol *addSymbol(int kind, uint64_t at, const char *name)
    {
        Address a;
        a.setValue(at);
        // The Function constructor gets neither kind nor address, so both are filled in below for
        // either type.
        Symbol *s = kind == SymFunction ? new Function : new Symbol(kind, a);
        s->kind = kind;
        s->location.kind = LocAddress;
        s->location.address = a;
        // A null name leaves the symbol without a name entry, while "" is still entered as a name;
        // the tests use "" for unnamed labels.
        if (name)
            s->name = file->symbols.addName(name, s);
        file->symbols.addSymbolAt(a, s);
        return s;
    }

    // The lines of the instruction at the address, as one text.
    std::string list(uint64_t at, int limit = 20, const char *options = "", bool bytes = false,
                     bool microOps = false, int *count = nullptr)
    {
        Address address;
        address.setValue(at);
        // This holds for the code area only: 0x2003 gives 0x103, but a data address such as 0x4000
        // would not give its real offset.
        uint32_t offset = (uint32_t)(at - 0x2000 + 0x100);
        uint8_t buffer[16] = {};
        file->seek(offset);
        // Fewer than 16 bytes may be read near the end of the file, so the number read goes to the
        // listing instead of the buffer size.
        int got = file->read(buffer, 16);
        OwnedPtrArray<DisasmLine> lines;
        Disassembler listing;
        int length = 0;
        int n = listing.listAddress(file, project, buffer, got, lines, (int32_t)offset, address,
                                    limit, length, lastSource, options, false, false, bytes,
                                    true, microOps);
        // The returned number counts the lines put before the instruction, not the instruction
        // itself: five symbol lines and one instruction give 5.
        if (count)
            *count = n;
        std::string text;
        for (int i = 0; i < lines.count(); i++)
            text += std::string(lines.at(i)->text.c_str()) + "\n";
        return text;
    }
};

TEST(DisasmEscape, HypertextAndCStringForms)
{
    // The size includes the closing zero. "ab@" with size 4 would need two letters, two at signs
    // and the zero, five bytes in all, so the at sign is left out. "abcdef" keeps three letters
    // for the same reason.
    struct Case {
        const char *source;
        int size;
        const char *text;
    } cases[] = {
        {"a@b", 64, "a@@b"},     {"a\tb", 64, "a b"},  {"x\x01y\x7f", 64, "x.y."},
        {"caf\xE9", 64, "caf."}, {"ab@", 4, "ab"},     // an at sign is never cut in half
        {"abcdef", 4, "abc"},
    };
    char out[64];
    for (const Case &c : cases) {
        int n = escapeHypertext(out, c.source, c.size);
        EXPECT_STREQ(out, c.text) << c.source;
        EXPECT_EQ(n, (int)std::strlen(c.text));
    }
    // A null source is allowed and still writes an empty string, so the caller can use the buffer.
    EXPECT_EQ(escapeHypertext(out, nullptr, 64), 0);
    EXPECT_STREQ(out, "");

    char quoted[256];
    quoteCString(quoted, "say \"hi\"\r\n\t");
    EXPECT_STREQ(quoted, "\"say \\\"hi\\\"\\r\\n\\t\"");
    // Long text is cut: of 300 letters 200 remain, and the closing quote is still written.
    std::string longText(300, 'a');
    quoteCString(quoted, longText.c_str());
    EXPECT_EQ(std::string(quoted), "\"" + std::string(200, 'a') + "\"");
    // Null gives empty text without any quotes.
    quoteCString(quoted, nullptr);
    EXPECT_STREQ(quoted, "");
}

TEST(DisasmListing, InstructionLineColumnsAndLength)
{
    DisasmWorld w;
    Address address;
    address.setValue(0x9999);   // the section of the offset decides the address
    uint8_t bytes[16] = {0x89, 0xE5};
    OwnedPtrArray<DisasmLine> lines;
    Disassembler listing;
    int length = 0, lastSource = -1;
    // The result is 0 because no line comes before the instruction; the instruction itself is in
    // lines.
    EXPECT_EQ(listing.listAddress(w.file, nullptr, bytes, 16, lines, 0x101, address, 5, length,
                                  lastSource, "", true, true, true, true, false),
              0);
    EXPECT_EQ(length, 2);
    // The address is passed by reference and replaced: offset 0x101 is one byte into the code
    // section, which gives 0x2001.
    EXPECT_EQ(address.value(), 0x2001u);
    // The byte column is 34 characters wide: four hex digits for 89 E5 and 30 blanks.
    ASSERT_EQ(lines.count(), 1);
    // Two bytes, then blanks up to 17 byte positions.
    EXPECT_EQ(std::string(lines.at(0)->text.c_str()),
              " 00000101:  0x00002001: 89E5" + std::string(30, ' ') + "mov ebp, esp");
    EXPECT_EQ(lines.at(0)->offset, 0x101);
    EXPECT_TRUE(lines.at(0)->listed && lines.at(0)->hasAddress);

    // Only the bytes that were read are decoded and shown.
    lines.deleteAll();
    uint8_t partial[16] = {0xA1, 0x00};
    listing.listAddress(w.file, nullptr, partial, 2, lines, 0x103, address, 5, length, lastSource,
                        "", false, false, true, false, false);
    // Opcode A1 needs five bytes here but only two are supplied, so the instruction cannot be
    // decoded and the listing moves on by a single byte.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(std::string(lines.at(0)->text.c_str()).substr(0, 4), "A1  ");
}

TEST(DisasmListing, NumbersBecomeLinksByTheirSection)
{
    DisasmWorld w;
    w.addSymbol(SymLabel, 0x4000, "counter");
    // A link is written as a command and the text to show, set apart by at signs. An address in
    // the data section gets the hd command and an M in front, and the label there adds its name in
    // braces.
    EXPECT_EQ(w.list(0x2003), "mov eax, [@hd -a 0x00004000@M00004000@  {counter}]\n");
    // The call is relative to the next instruction: 0x200D minus 13 is 0x2000. That address is in
    // the executable section, so the link uses the dis command and carries the given options.
    EXPECT_EQ(w.list(0x2008, 20, "-l 5 "), "call @dis -l 5  -a 0x00002000@L00002000@\n");
    // A displacement lies in no section: the eight-digit form, no link.
    EXPECT_EQ(w.list(0x200D), "mov eax, [ebp+0x00000008]\n");
}

TEST(DisasmListing, DataItemsShowTheirValue)
{
    DisasmWorld w;
    Address at;
    at.setValue(0x4000);
    // The label has no name, so the braces are free to show the value of the data item instead.
    w.addSymbol(SymLabel, 0x4000, "");
    DataItem *text = w.file->symbols.addDataItem(at, 0);
    // The item covers 68 69 00 00, which reads as the string "hi".
    text->length = 4;
    EXPECT_EQ(w.list(0x2003), "mov eax, [@hd -a 0x00004000@M00004000@ {\"hi\"}]\n");
    // Read as a little-endian float, the bytes are 0x00006968, about 3.8e-41, which six decimals
    // show as zero.
    text->kind = 1;   // the bytes 68 69 00 00 as a float
    EXPECT_NE(w.list(0x2003).find(" {0.000000}"), std::string::npos);
}

TEST(DisasmListing, SymbolLinesBeforeTheInstruction)
{
    DisasmWorld w;
    w.addSymbol(SymComment, 0x2000, "check @ here");
    Function *f = static_cast<Function *>(w.addSymbol(SymFunction, 0x2000, "start"));
    (void)f;
    w.addSymbol(SymProc, 0x2000, "start");
    w.addSymbol(SymLabel, 0x2000, "");
    w.addSymbol(SymLabel, 0x2000, "");
    w.addSymbol(SymLabel, 0x2000, "caf\xE9@x");
    int count = 0;
    // Six symbols give only five lines, because the two unnamed labels at this address share one.
    // The at signs are doubled so that the view does not take them for links.
    EXPECT_EQ(w.list(0x2000, 20, "", false, false, &count),
              "//   check @@ here\n"
              "//_unknown_type_ start();\n"
              "start()\n"
              "               // L00002000\n"
              "               caf.@@x:\n"
              "push ebp\n");
    EXPECT_EQ(count, 5);

    // With the limit reached by the first line, nothing more follows.
    EXPECT_EQ(w.list(0x2000, 1, "", false, false, &count), "//   check @@ here\n");
    EXPECT_EQ(count, 1);
}

TEST(DisasmListing, LabelReferencesAndSourceLines)
{
    DisasmWorld w;
    // The Project below lives only inside the block. The global analyzer pointer is saved here and
    // put back afterwards, so it cannot be left pointing into a destroyed project.
    FileAnalyzer *saved = currentAnalyzer;
    {
        Project project;
        w.project = &project;
        Address at;
        at.setValue(0x2001);
        CodeWalker &walker = project.analyzer.walker;
        walker.insertLabel(walker.newLabel(at, WalkJumpTarget));
        AddressArray *from = new AddressArray;
        for (int i = 0; i < 9; i++) {
            Address source;
            source.setValue(0x3000 + i);
            from->append(source);
        }
        // References are keyed by the address they lead to; the array holds the nine places they
        // come from.
        walker.references.insert(at, from);

        // This binary is never opened. It only carries line numbers, which shows that source lines
        // are found through the project and not just in the listed file.
        BinaryFile *lines = new BinaryFile("(lines)");
        Module *module = new Module(lines, "unit");
        lines->symbols.addModule(module);
        SourceFile *source = new SourceFile(module, "we@b.c");
        module->sourceFiles.append(source);
        source->lines.addLine(source, at, 7);
        // The entries are put in address order before the listing looks a line up by address.
        source->lines.sortByAddress();
        project.addBinary(lines);

        std::string refs;
        for (int i = 0; i < 9; i++) {
            char link[64];
            std::snprintf(link, sizeof link, "@dis -m  0x%08X@L%08X@  ", 0x3000 + i, 0x3000 + i);
            refs += link;
            // The list breaks after every fourth reference, so nine references take three lines of
            // four, four and one.
            if (i == 3 || i == 7)
                refs += "\n               //       ";
        }
        EXPECT_EQ(w.list(0x2001, 20, "-m "),
                  "//  File: 'we@@b.c', line 7\nL00002001:     // Refs: " + refs +
                      "\nmov ebp, esp\n");
        // The same line number again gives no source line; a full page
        // stops before the label's continuation lines.
        int count = 0;
        EXPECT_EQ(w.list(0x2001, 1, "", false, false, &count).substr(0, 25),
                  "L00002001:     // Refs: @");
        EXPECT_EQ(count, 1);
        w.lastSource = -1;
        EXPECT_EQ(w.list(0x2001, 1, "", false, false, &count), "//  File: 'we@@b.c', line 7\n");
    }
    currentAnalyzer = saved;
}

TEST(DisasmListing, IndirectJumpTargetsAreCutAfterTheLimit)
{
    DisasmWorld w;
    Address at, table;
    at.setValue(0x2010);
    IndirectJump *jump = new IndirectJump(at, table);
    // Eighty targets are more than the listing shows for one jump.
    for (int i = 0; i < 80; i++) {
        Address target;
        target.setValue(0x2000 + i);
        jump->targets.append(target);
    }
    w.file->symbols.indirectJumps.insertIndirectJump(jump);
    std::string text = w.list(0x2010, 20, "", false);
    EXPECT_EQ(text.substr(0, 8), "ret  // ");
    EXPECT_NE(text.find("to @dis  -a 0x00002000@L00002000@, @dis"), std::string::npos);
    // The text ends with a closing at sign and then the dots, so the cut falls between two links
    // and not inside one.
    EXPECT_EQ(text.substr(text.size() - 5), "@...\n");
}

TEST(DisasmListing, MicroOperationsShowTheLiftedStatement)
{
    DisasmWorld w;
    // The lifted statement takes the place of the assembler text "push ebp".
    EXPECT_EQ(w.list(0x2000, 20, "", false, true), "_push(__ebp)\n");
}

// The "dis" command over the same file, with a hypertext view of a given
// page size.
struct DisasmCommandTest : ::testing::Test {
    RecordingSession session;
    DisasmWorld world;
    BaseView *view = nullptr;

    void SetUp() override
    {
        commandContext.currentBinary = world.file;
        view = session.app.openView("dis", "Disasm");
        pageLines(6);
    }
    void TearDown() override
    {
        // The world deletes its file after this, so the global context must let go of the pointer
        // first.
        commandContext.currentBinary = nullptr;
        disasmCommand.lines.deleteAll();
    }
    // The cast is unchecked: the view opened for "dis" has to be a HyperTextView.
    HyperTextView *hyper() { return static_cast<HyperTextView *>(view); }
    void pageLines(int n) { hyper()->setLinesPerPage(n); }
    int run(const char *args)
    {
        // The recorded text is emptied first, so text() returns the output of the latest run only.
        recordOf(view)->text = "";
        commandContext.output = view;
        return disasmCommand.execute(args, commandContext);
    }
    std::string text() { return recordOf(view)->text.c_str(); }
};

TEST_F(DisasmCommandTest, ANameListsFromItsAddressWithPagingCommands)
{
    world.addSymbol(SymLabel, 0x2000, "main");
    EXPECT_EQ(run("main"), 1);
    std::string page = text();
    EXPECT_EQ(page.substr(0, 22), "               main:\n ");
    // Label line and four instructions: fewer than five lines listed.
    EXPECT_EQ(disasmCommand.lines.count(), 5);
    // A page of six lines lists five: the label and the instructions at 0x2000, 0x2001, 0x2003 and
    // 0x2008. Line down skips the one-byte push to 0x2001, page down starts at the last
    // instruction listed, so it shows again, and both up commands go to the start minus one.
    EXPECT_STREQ(hyper()->pageURL(), "dis  -a 0x00002000");
    EXPECT_STREQ(hyper()->pageUpURL(), "dis  -a 0x00001FFF");
    EXPECT_STREQ(hyper()->lineUpURL(), "dis  -a 0x00001FFF");
    EXPECT_STREQ(hyper()->lineDownURL(), "dis  -a 0x00002001");
    EXPECT_STREQ(hyper()->pageDownURL(), "dis  -a 0x00002008");

    // The same with a bare number.
    EXPECT_EQ(run("0x2003"), 1);
    EXPECT_STREQ(hyper()->pageURL(), "dis  -a 0x00002003");
}

TEST_F(DisasmCommandTest, OptionsAreCarriedIntoEveryPagingCommand)
{
    // The page is made larger than the -l value, so that -l is what limits the listing.
    pageLines(50);
    EXPECT_EQ(run("-o 0x100 -l 5 -nb -no -ns -na"), 1);
    EXPECT_LE(disasmCommand.lines.count(), 5);
    // A page started by offset keeps using offsets: its paging commands carry -o and not the
    // matching address.
    EXPECT_STREQ(hyper()->pageURL(), "dis -l 5 -nb -no -ns -na  -o 0x100");
    EXPECT_STREQ(hyper()->pageUpURL(), "dis -l 5 -nb -no -ns -na  -o 0xFF");
    EXPECT_STREQ(hyper()->lineDownURL(), "dis -l 5 -nb -no -ns -na  -o 0x101");
    // No offset, address or byte column.
    EXPECT_EQ(text().substr(0, 9), "push ebp\n");

    // From offset 0 the page-up command stays at 0.
    EXPECT_EQ(run("-o 0"), 1);
    EXPECT_STREQ(hyper()->pageUpURL(), "dis  -o 0x0");
}

TEST_F(DisasmCommandTest, HighlightAddressKeepsAPageThatHoldsIt)
{
    EXPECT_EQ(run("-a 0x2000"), 1);
    // Without a label the five listed lines run from 0x2000 to 0x200D. 0x2003 is among them, so
    // the page stays; 0x2010 is the next instruction, so a new page starts there.
    EXPECT_EQ(run("-h 0x2003"), 1);
    EXPECT_STREQ(hyper()->pageURL(), "dis  -a 0x00002000");
    EXPECT_EQ(run("-h 0x2010"), 1);
    EXPECT_STREQ(hyper()->pageURL(), "dis  -a 0x00002010");
}

TEST_F(DisasmCommandTest, ErrorsAndEmptyPages)
{
    struct Case {
        const char *args;
        const char *message;
    } cases[] = {
        {"nothing", "Invalid address.\n"},
        {"0x9000", "Invalid address (check file map).\n"},
        {"-o -4", "Invalid address.\n"},
    };
    // The three cases are a name without a symbol, a well-formed address outside the sections and
    // a negative offset. Each returns 0 with its message as the whole output.
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.args), 0) << c.args;
        EXPECT_EQ(text(), c.message) << c.args;
    }

    commandContext.currentBinary = nullptr;
    EXPECT_EQ(run("main"), 0);
    EXPECT_EQ(text(), "No active file.\nOpen a file before using this command.\n");
    commandContext.currentBinary = world.file;

    // A page of one line lists nothing and offers no way down.
    hyper()->setPageDownURL("");
    hyper()->setLineDownURL("");
    // A page lists one line less than its size, so size 1 lists none. The command still returns 1
    // and leaves the emptied down commands alone.
    pageLines(1);
    EXPECT_EQ(run("-a 0x2000"), 1);
    EXPECT_EQ(disasmCommand.lines.count(), 0);
    EXPECT_STREQ(hyper()->pageDownURL(), "");
    EXPECT_STREQ(hyper()->lineDownURL(), "");

    // Without a processor length the listing stops with a message.
    world.file->setProcessor(nullptr);
    pageLines(6);
    // The message is written as the content of the page, and the command still returns 1.
    EXPECT_EQ(run("-a 0x2000"), 1);
    EXPECT_EQ(text(), "No max instruction length. Is Cpu defined?\n");
}

TEST_F(DisasmCommandTest, TheListingStopsAtTheEndOfTheFile)
{
    // The page is far larger than what is left, so only the end of the file can stop the listing.
    // Offsets 0x23E and 0x23F both hold the one-byte filler.
    pageLines(40);
    // The last two bytes of the file: two one-byte lines, nothing after.
    EXPECT_EQ(run("-nb -no -o 0x23E"), 1);
    EXPECT_EQ(disasmCommand.lines.count(), 2);
}

TEST_F(DisasmCommandTest, PlainOutputGetsAPageWithoutLinks)
{
    String out;
    commandContext.output = &out;
    EXPECT_EQ(disasmCommand.execute("-nb -no -a 0x2008", commandContext), 1);
    // A String cannot follow links, so the call target appears as its bare label.
    EXPECT_EQ(std::string(out.c_str()).substr(0, 30), " 0x00002008: call L00002000\n 0");
    // The default page: nine lines listed.
    EXPECT_EQ(disasmCommand.lines.count(), DisasmDefaultPageLines - 1);
}

TEST_F(DisasmCommandTest, RefreshPostsTheFirstLineOfThePage)
{
    EXPECT_EQ(run("-nb -a 0x2003"), 1);
    // The queue may already hold commands, so the new one is expected right behind them.
    int before = commandContext.commandQueue.count();
    disasmCommand.refresh();
    ASSERT_EQ(commandContext.commandQueue.count(), before + 1);
    String *posted = commandContext.commandQueue.at(before);
    EXPECT_STREQ(posted->c_str(), "dis -nb  -a 0x00002003");
    // The queue holds pointers: erase takes the entry out so that it is not run later, and the
    // String is then deleted here.
    commandContext.commandQueue.erase(before);
    delete posted;
    // No menu item past the page.
    EXPECT_EQ(onDisasmMenuItem(0, 99, 0, nullptr), 0);
    EXPECT_EQ(onDisasmMenuItem(0, 0, 7, nullptr), 0);
}

} // namespace
