/*
 * Runs the commands that correct an analysis by hand (labels, procedures, call destinations,
 * comments, CPU, segments and types) and checks their result, message and effect on the database.
 * Accepted corrections are kept as text lines in named groups of the project, and the analyzer
 * replays those lines, so the tests compare the recorded text as well as the symbols made from it.
 * Everything goes through the global commandContext: a file has to be opened first, and it is
 * closed at the end so that the next test starts without one. Most tests share a fixture that
 * opens a compiled program and picks an address in its code; the last one builds a raw file of its
 * own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "commands/CorrectionCommands.h"
#include "commands/LoadTypesCommand.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/database/Function.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"
#include "tests/support/RecordingApp.h"

namespace {

// KIV_FIXTURE_DIR has to be defined by the build as a string, without a trailing slash being
// needed.
std::string correctionFixture(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/" + name;
}

// Runs a command object with the text as its output, as the executor would
// with a view that keeps text.
int correctionRun(Command &command, const std::string &args, std::string &out)
{
    String text("");
    commandContext.output = &text;
    // Calling execute directly skips executeIn, so the output and the project are set by hand
    // before the call.
    commandContext.projectRef = &commandContext.project;
    int result = command.execute(args.c_str(), commandContext);
    out = text.c_str();
    return result;
}

// The tests use this text both in the arguments and in the expected group lines, so the two agree
// on digits and prefix.
std::string hexText(const Address &address)
{
    String text;
    formatAddress(address, text);
    return text.c_str();
}

// The lines of a recorded group, each followed by a newline.
std::string groupLines(const char *name)
{
    // A group that does not exist gives the same empty text as a group without commands, so
    // comparing with "" accepts both.
    std::string lines;
    if (PhaseGroup *group = commandContext.project.findGroup(name))
        for (int i = 0; i < group->commands.count(); i++)
            lines += std::string(group->commands.at(i)->c_str()) + "\n";
    return lines;
}

// Symbols of a kind and name filed at the address.
int countSymbols(BinaryFile *binary, const Address &at, int kind, const char *name)
{
    // Several symbols can share one address. The table returns the first entry and the rest hang
    // on its chain, so the whole chain is walked; an address without an entry counts as 0.
    int n = 0;
    for (AddrLocation *e = binary->symbols.symbols.find(at); e; e = e->chain) {
        Symbol *s = static_cast<Symbol *>(e->value);
        if (s && s->kind == kind && std::string(s->nameText()) == name)
            n++;
    }
    return n;
}

// A fatal failure in SetUp makes the test framework skip the test body, so the tests can use
// binary and code without checking them again.
struct CorrectionFixture : ::testing::Test {
    RecordingSession session;
    // This is a reference to the project inside the global context, not a copy, so it shows what
    // the commands change.
    Project &project = commandContext.project;
    BinaryFile *binary = nullptr;
    Address code;   // an address inside the first executable segment

    void SetUp() override
    {
        String out;
        ASSERT_EQ(commandContext.executeIn(("open " + correctionFixture("walker32_O2")).c_str(), &out), 1);
        binary = project.firstBinary();
        ASSERT_NE(binary, nullptr);
        for (int i = 0; i < binary->segments.count(); i++)
            if (binary->segments.at(i)->flags & SectExecute) {
                // Only the first executable segment is used. If it started at 0x1000, code would
                // be 0x1004, and the call destination that a later test takes 8 bytes further on
                // would be 0x100C.
                code = binary->segments.at(i)->address.plus(4);
                break;
            }
        // A zero address here means that no segment carried SectExecute.
        ASSERT_NE(code.value(), 0u);
    }
    // This also runs after a test that has already closed the file itself.
    void TearDown() override { commandContext.executeIn("close", nullptr); }
};

} // namespace

// Each case runs against the same open program and must return 0 with exactly its message. The
// address 0x10 is well formed but lies in no section of the program, which separates that error
// from a missing address.
TEST_F(CorrectionFixture, RejectedArgumentsWriteTheirReasonAndRecordNothing)
{
    std::string at = hexText(code);
    struct Case {
        Command *command;
        std::string args, message;
    } cases[] = {
        {&addCodeLabelCommand, "", "Missing address.\n"},
        {&addProcCommand, "-a ", "Missing address.\n"},
        {&addCommentCommand, "0x10 text", "Address does not fall in a section (check file map).\n"},
        {&addCodeLabelCommand, "-a 0x10", "Address does not fall in a section (check file map).\n"},
        {&addProcDestCommand, at + " 0x10",
         "Destination address does not fall in a section (check file map).\n"},
        {&defineCPUCommand, "mips",
         "Unknown CPU name: mips\nValid names are: x86_64, x86, MIPS, MIPSLE, PowerPC, m68k, Sparc, ARM\n"},
        {&defineSegmentCommand, "-o 0x1000 -l 16 -t r", "Missing address for non-info section. Use -a option.\n"},
        {&defineSegmentCommand, "-l 16 -a 0", "Missing offset. Use -o option.\n"},
        {&defineSegmentCommand, "-o 0 -a 0", "Missing length. Use -l option.\n"},
    };
    // The analysis may have recorded call destinations; nothing is added.
    int groups = project.groups.count();
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(correctionRun(*c.command, c.args, out), 0) << c.args;
        EXPECT_EQ(out, c.message) << c.command->name().c_str() << " " << c.args;
    }
    EXPECT_EQ(project.groups.count(), groups);

    // The address is checked before the file.
    commandContext.executeIn("close", nullptr);
    std::string out;
    EXPECT_EQ(correctionRun(addCodeLabelCommand, "", out), 0);
    EXPECT_EQ(out, "Missing address.\n");
    // With a file open this same address gave the section message. Now the missing file is
    // reported, so the file check comes before the section lookup.
    EXPECT_EQ(correctionRun(addCodeLabelCommand, "0x10", out), 0);
    EXPECT_EQ(out, "No active file.\nOpen a file before using this command.\n");
}

TEST_F(CorrectionFixture, ALabelIsRecordedAndMadeByTheAnalysisOnce)
{
    std::string at = hexText(code);
    std::string out;
    ASSERT_EQ(correctionRun(addCodeLabelCommand, "-a " + at + " start", out), 1);
    // The recorded line is not a copy of the arguments: the given -a has become -z in front of the
    // address.
    EXPECT_EQ(groupLines("CodeLabels"), "add-code-label -z " + at + " start\n");
    binary = project.firstBinary();
    EXPECT_EQ(countSymbols(binary, code, SymLabel, "start"), 1);

    // A comment waits for the next replay; that replay makes neither the
    // label nor the comment twice.
    ASSERT_EQ(correctionRun(addCommentCommand, at + " check this", out), 1);
    EXPECT_EQ(countSymbols(binary, code, SymComment, "check this"), 0);
    // Analysing again replays the group, which by now holds both the label and the comment.
    project.analyzer.analyze(&project);
    EXPECT_EQ(countSymbols(binary, code, SymComment, "check this"), 1);
    EXPECT_EQ(countSymbols(binary, code, SymLabel, "start"), 1);
    // Labels and comments share one group, and the lines keep the order in which the commands ran.
    EXPECT_EQ(groupLines("CodeLabels"),
              "add-code-label -z " + at + " start\nadd-comment -z " + at + " check this\n");
}

TEST_F(CorrectionFixture, ProcedureEntriesAndCallDestinations)
{
    std::string at = hexText(code);
    Address dest = code.plus(8);
    std::string out;
    ASSERT_EQ(correctionRun(addProcCommand, "-z " + at + " entry", out), 1);
    AddrLocation *e = binary->symbols.symbols.find(code);
    Label *label = nullptr;
    // Other symbols may be filed at the same address, so the name is compared first. The cast
    // gives null for a symbol that is not a Label, and the search then goes on.
    for (; e && !label; e = e->chain)
        if (std::string(static_cast<Symbol *>(e->value)->nameText()) == "entry")
            label = dynamic_cast<Label *>(static_cast<Symbol *>(e->value));
    ASSERT_NE(label, nullptr);
    // 66 is 0x42, so exactly two bits are set; one flag more or less fails the test.
    EXPECT_EQ(label->flags, 66u);

    ASSERT_EQ(correctionRun(addProcDestCommand, at + " " + hexText(dest) + " callee", out), 1);
    // After any destinations the analysis recorded.
    std::string lines = groupLines("CallDest");
    // The space after the name is part of the recorded text.
    std::string line = "add-proc-dest -z " + at + " " + hexText(dest) + " callee \n";
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(lines.size(), line.size());
    EXPECT_EQ(lines.substr(lines.size() - line.size()), line);
    binary = project.firstBinary();
    // The jump is filed under the address of the call, while the name given to the command becomes
    // a label at the destination.
    AddrLocation *jumpEntry = binary->symbols.indirectJumps.find(code);
    ASSERT_NE(jumpEntry, nullptr);
    IndirectJump *jump = static_cast<IndirectJump *>(jumpEntry->value);
    ASSERT_EQ(jump->targets.count(), 1);
    EXPECT_TRUE(jump->targets.at(0).equals(dest));
    EXPECT_EQ(countSymbols(binary, dest, SymLabel, "callee"), 1);
}

TEST_F(CorrectionFixture, CpuAndPrototypes)
{
    std::string out;
    // Given with -z, the command sets the processor but leaves the RawFile group empty.
    ASSERT_EQ(correctionRun(defineCPUCommand, "-z ARM", out), 1);
    EXPECT_STREQ(commandContext.currentBinary->processor()->name.c_str(), "ARM");
    EXPECT_EQ(groupLines("RawFile"), "");
    ASSERT_EQ(correctionRun(defineCPUCommand, "-z x86", out), 1);

    ASSERT_EQ(correctionRun(defineFuncCommand, "int tolvar_probe(int a, char *b);", out), 1);
    EXPECT_EQ(groupLines("TypeFiles"), "def-func -z int tolvar_probe(int a, char *b);\n");
    SymbolList found;
    // The result is asserted before the list is read, since at(0) needs at least one match.
    ASSERT_TRUE(binary->symbols.findSymbols("tolvar_probe", found));
    EXPECT_EQ(found.at(0)->kind, SymFunction);
}

TEST_F(CorrectionFixture, TypesFilesResolveTheirPathAndReportAMissingFile)
{
    std::string out;
    ASSERT_EQ(correctionRun(loadTypesCommand, "std.h", out), 1);
    // The bare name is looked up in the Prototypes directory, and the full path is what gets
    // recorded.
    EXPECT_EQ(groupLines("TypeFiles"),
              std::string("load-types -z ") + project.supportDirectory() + "/Prototypes/std.h\n");

    // The log is emptied so that the message found below can only come from this command.
    session.app.statusLog = "";
    EXPECT_EQ(correctionRun(loadTypesCommand, "-z /nonexistent", out), 0);
    EXPECT_NE(std::string(session.app.statusLog.c_str()).find("0:File not found"), std::string::npos);

    // A file of declarations loads once, however often it is replayed.
    char path[] = "/tmp/kivtypesXXXXXX";
    // mkstemp writes the real name over the six X characters, so path has to be a writable array.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string decl = "int tolvar_typed(int x);\n";
    ASSERT_EQ(write(fd, decl.data(), decl.size()), (ssize_t)decl.size());
    close(fd);
    int before = project.binaries.count();
    EXPECT_EQ(correctionRun(loadTypesCommand, std::string("-z ") + path, out), 1);
    EXPECT_EQ(correctionRun(loadTypesCommand, std::string("-z ") + path, out), 1);
    // The first load adds one binary for the file; the second also returns 1 but adds none.
    EXPECT_EQ(project.binaries.count(), before + 1);
    std::remove(path);
}

TEST(CorrectionRawFile, ASegmentDefinitionMakesARawFileAnalysable)
{
    RecordingSession session;
    char path[] = "/tmp/kivrawXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // 0x90 is the one-byte x86 nop, so as x86 code the contents decode from any start.
    std::string bytes(0x2000, '\x90');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    String ignored;
    ASSERT_EQ(commandContext.executeIn((std::string("open ") + path).c_str(), &ignored), 1);
    BinaryFile *binary = commandContext.currentBinary;
    ASSERT_NE(binary, nullptr);

    std::string out;
    // An unknown type is reported, yet the command returns 1 and still adds the section, with no
    // flags set. It is recorded too, as the group text at the end shows.
    EXPECT_EQ(correctionRun(defineSegmentCommand, "-t q -o 0 -l 1 -a 0", out), 1);
    EXPECT_EQ(out, "Unknown section type: q\n");
    EXPECT_EQ(binary->segments.at(binary->segments.count() - 1)->flags, 0u);
    // An info section needs no -a, because it has no place in memory.
    EXPECT_EQ(correctionRun(defineSegmentCommand, "-o 0 -l 64 -t i", out), 1);
    EXPECT_EQ(binary->segments.at(binary->segments.count() - 1)->flags, (uint32_t)SectFileOnly);

    ASSERT_EQ(correctionRun(defineSegmentCommand, "-o 0 -l 0x1000 -t rx -a 0x1000", out), 1);
    Section *code = binary->segments.at(binary->segments.count() - 1);
    EXPECT_EQ(code->flags, (uint32_t)(SectRead | SectExecute));
    EXPECT_EQ(code->address.value(), 0x1000u);
    Address at;
    at.setValue(0x1000);
    // Defining the executable section also puts a label at its start, named after the address.
    EXPECT_EQ(countSymbols(binary, at, SymLabel, "_0x00001000"), 1);
    EXPECT_EQ(groupLines("RawFile"), "def-segment -z -t q -o 0 -l 1 -a 0\ndef-segment -z -o 0 -l 64 -t i\n"
                                     "def-segment -z -o 0 -l 0x1000 -t rx -a 0x1000\n");
    commandContext.executeIn("close", nullptr);
    std::remove(path);
}
