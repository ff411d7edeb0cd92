#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/OpenCommand.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/RecentProjects.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"
#include "tests/support/RecordingApp.h"

namespace {

// The command lines that "open" runs after itself, in order.
std::string ran;

// Stands in for the listing commands that "open" ends with.
struct NoteCommand : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &) override
    {
        // The blank is written only when there are arguments, so a bare command is noted as
        // "targetmap" with no trailing blank.
        ran += std::string(name().c_str()) + (*args ? " " : "") + args + "\n";
        return 1;
    }
};

// Stands in for a recorded segment definition: it gives the raw file a
// label, as a code segment does.
struct LabelCommand : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &context) override
    {
        ran += std::string("t-label ") + args + "\n";
        Address at;
        at.setValue(0x1234);
        // The label goes to the current binary, so open must have set that before it replays a
        // recorded group. Its address is the one the final dis is expected to use.
        context.currentBinary->symbols.newLabel(at, nullptr);
        return 1;
    }
};

// The registry is given pointers to these objects, so they live at file scope and outlast every
// test.
NoteCommand hdCommand("hd", "", "");
NoteCommand disCommand("dis", "", "");
NoteCommand targetMap("targetmap", "", "");
LabelCommand labelCommand("t-label", "", "");

std::string fixture(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/" + name;
}

// The address of a symbol as nm prints it, upper case.
std::string nmAddress(const std::string &file, const char *symbol)
{
    // The third column of nm must equal the symbol exactly, so main does not match a longer name.
    // Upper case fits the digits that open puts into its dis command.
    std::string command = "nm " + file + " | awk '$3 == \"" + symbol + "\" {print toupper($1)}'";
    FILE *pipe = popen(command.c_str(), "r");
    // Stays empty when nm cannot be started or finds no such symbol. The caller checks the length
    // before it uses the result.
    char buffer[64] = "";
    if (pipe) {
        if (!fgets(buffer, sizeof buffer, pipe))
            buffer[0] = 0;
        pclose(pipe);
    }
    std::string text = buffer;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

struct OpenFixture : ::testing::Test {
    RecordingSession session;
    Project &project = commandContext.project;
    char dir[32] = "/tmp/kivopenXXXXXX";

    void SetUp() override
    {
        static bool registered;
        if (!registered) {
            registered = true;
            registerCommand(&hdCommand);
            registerCommand(&disCommand);
            registerCommand(&targetMap);
            registerCommand(&labelCommand);
        }
        ran.clear();
        // mkdtemp fills in the name inside dir, so each test works in a directory of its own.
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override
    {
        // The project is closed first, and only then is the directory with its files removed.
        commandContext.executeIn("close", nullptr);
        std::system((std::string("rm -rf ") + dir).c_str());
    }

    // A file of bytes that no format reader accepts.
    std::string rawFile()
    {
        std::string path = std::string(dir) + "/noise.bin";
        std::ofstream out(path, std::ios::binary);
        // A fixed seed gives the same bytes on each run. The unsigned product wraps modulo 2^32 by
        // definition, and bits 16 to 23 are taken because the lowest bits of such a generator
        // repeat after short periods.
        unsigned state = 12345;
        for (int i = 0; i < 4096; i++) {
            state = state * 1103515245 + 12345;
            out.put((char)(state >> 16));
        }
        // The stream is closed as the function ends, so the bytes are on disk before the caller
        // opens the path.
        return path;
    }

    int run(const std::string &line, String &out) { return commandContext.executeIn(line.c_str(), &out); }
};

} // namespace

TEST(SetFileExtension, ReplacesOrAppendsTheLastComponentsExtension)
{
    // Only a dot in the last component starts an extension: /x.d/prog gains one, and a.b.c loses
    // just its final c. An empty path becomes the bare extension.
    const char *cases[][2] = {
        {"prog.exe", "prog.kpj"},   {"prog.", "prog.kpj"},     {"prog", "prog.kpj"},
        {"/x/prog", "/x/prog.kpj"}, {"/x.d/prog", "/x.d/prog.kpj"}, {"C:\\dir\\a.b.c", "C:\\dir\\a.b.kpj"},
        {"c:name", "c:name.kpj"},   {"", ".kpj"},
    };
    for (auto &c : cases) {
        String path(c[0]);
        setFileExtension(path, "kpj");
        EXPECT_STREQ(path.c_str(), c[1]) << c[0];
    }
}

TEST_F(OpenFixture, AMissingFileFailsAndLeavesTheProjectAsItWas)
{
    String out;
    // A project must be open first, otherwise there would be nothing for the failed open to
    // preserve.
    ASSERT_EQ(run("open -n " + fixture("elf32_O2"), out), 1);
    BinaryFile *before = commandContext.currentBinary;
    std::string name = project.name.c_str();

    // Called directly, so that its output is the stream given here.
    std::string missing = std::string(dir) + "/missing file";
    String message;
    commandContext.output = &message;
    EXPECT_EQ(fileOpenCommand.execute(missing.c_str(), commandContext), 0);
    EXPECT_EQ(std::string(message.c_str()), missing + ": cannot open file\n");
    EXPECT_EQ(commandContext.currentBinary, before);
    EXPECT_EQ(name, project.name.c_str());
}

TEST_F(OpenFixture, RandomBytesOpenRawAndShowTheirDump)
{
    String out;
    // A plain open starts a new project, so this group must vanish without being replayed; ran
    // would show t-label otherwise.
    project.addPhaseCommand("Segments", "t-label dropped by a new project");
    EXPECT_EQ(run("open " + rawFile(), out), 1);
    // Raw bytes with no label give nothing to disassemble, so open ends with the dump alone.
    EXPECT_EQ(ran, "hd 0\n");
    ASSERT_EQ(project.binaries.count(), 1);
    EXPECT_EQ(commandContext.currentBinary, project.firstBinary());
    EXPECT_EQ(commandContext.currentBinary->processor(), nullptr);
    EXPECT_EQ(project.findGroup("Segments"), nullptr);
    EXPECT_STREQ(project.name.c_str(), "noise.bin");
    EXPECT_EQ(std::string(project.path.c_str()), std::string(commandContext.outputDir.c_str()) + "noise.kpj");
}

TEST_F(OpenFixture, ARawFileWithALabelGoesOnAndReplaysItsGroupOnce)
{
    String out;
    std::string path = rawFile();
    // With -z the group survives the open and is replayed. The label it adds is what moves open on
    // from the dump to the target map and the disassembly.
    project.addPhaseCommand("RawFile", "t-label seg");
    EXPECT_EQ(run("open -z -n " + path, out), 1);
    // Once only: a second replay would define the segment twice.
    EXPECT_EQ(ran, "t-label seg\ntargetmap\ndis -a 0x00001234\n");
    ASSERT_NE(project.findGroup("RawFile"), nullptr);
    ASSERT_NE(commandContext.currentBinary, nullptr);
    EXPECT_STREQ(commandContext.currentBinary->processor()->name.c_str(), "unknown");
}

TEST_F(OpenFixture, AnElfProgramWithoutAnalysisEndsWithTheDisassemblyOfMain)
{
    String out;
    std::string path = fixture("elf32_O2");
    EXPECT_EQ(run("open -n " + path, out), 1);
    std::string address = nmAddress(path, "main");
    // Also catches a failed nm call, whose empty result would make the next comparison misleading.
    ASSERT_EQ(address.size(), 8u);
    EXPECT_EQ(ran, "targetmap\ndis 0x" + address + "\n");
    // Not analysed, so not listed; it is still the binary the commands use.
    EXPECT_EQ(project.binaries.count(), 0);
    ASSERT_NE(commandContext.currentBinary, nullptr);
    EXPECT_STREQ(commandContext.currentBinary->processor()->name.c_str(), "x86");
    EXPECT_GT(commandContext.currentBinary->segments.count(), 0);

    // A second open of it replaces the unlisted binary without leaking it.
    EXPECT_EQ(run("open -n " + path, out), 1);
    // Closing takes the binary away although the project's list never held it, and the name falls
    // back to the default.
    EXPECT_EQ(run("close", out), 1);
    EXPECT_EQ(commandContext.currentBinary, nullptr);
    EXPECT_STREQ(project.name.c_str(), "Untitled");
}

TEST_F(OpenFixture, OpenWithAnalysisListsTheBinaryAndZKeepsTheGroups)
{
    String out;
    std::string path = fixture("elf32_O2");
    project.addPhaseCommand("ProcInfo", "t-note");
    EXPECT_EQ(run("open -z " + path, out), 1);
    EXPECT_NE(project.findGroup("ProcInfo"), nullptr);
    // The binary, then the types file its target template names.
    ASSERT_EQ(project.binaries.count(), 2);
    EXPECT_EQ(commandContext.currentBinary, project.firstBinary());

    // The same file without -z drops the group that the first open kept.
    EXPECT_EQ(run("open -n " + path, out), 1);
    EXPECT_EQ(project.findGroup("ProcInfo"), nullptr);
}

TEST_F(OpenFixture, UpdateProjectHandsTheViewItsOwnTree)
{
    String out;
    ASSERT_EQ(run("open -n " + fixture("elf32_O2"), out), 1);
    TreeView *view = dynamic_cast<TreeView *>(session.app.view("Project"));
    ASSERT_NE(view, nullptr);
    TreeStream *root = view->root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(run("update-project", out), 1);
    // The tree is refreshed in place: the view must still hold the very root it had before the
    // command.
    EXPECT_EQ(view->root(), root);
}

TEST(CommandList, RegistersTheProjectCommandsInTheirOrder)
{
    const char *expected[] = {"add-code-label", "add-proc",    "add-proc-dest", "add-comment",  "dis",   "open",
                              "close",          "update-project", "trace",      "load-project", "save-project",
                              "load-types",     "targetmap",   "filemap",       "decompile",    "def-segment",
                              "def-cpu",        "def-func",    "hd",   "welcome-page",  "set-opt-level", "showprocs",
                              "procinfo",       "kiv",         "proc-range",    "showsyms",     "calltree", "strings",
                              "type-tree",      "jumptbls",    "help"};
    // The registry lists the newest first: collect the program's own
    // commands from the oldest.
    std::vector<std::string> names;
    for (CommandNode *node = firstCommand(); node; node = node->next)
        names.insert(names.begin(), node->command->name().c_str());
    ASSERT_GE(names.size(), sizeof expected / sizeof *expected);
    for (size_t i = 0; i < sizeof expected / sizeof *expected; i++)
        EXPECT_EQ(names[i], expected[i]) << i;
    EXPECT_STREQ(findCommand("add-proc-dest")->viewSpec().c_str(), "cmd:CommandView");
    EXPECT_STREQ(findCommand("set-opt-level")->help().c_str(),
                 "Set the optimization level used during decompilation.");
}

TEST_F(OpenFixture, TheInfoFilesTraceLogReplacesTheOneTheLastOpenMade)
{
    std::string info = std::string(dir) + "/info.ini";
    std::string first = std::string(dir) + "/first.log";
    std::string second = std::string(dir) + "/second.log";
    setInfoFilePath(info.c_str());
    String out;
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before open reads it.
    std::ofstream(info) << "[info]\ntrace=" << first << "\n";
    // This open analyses the program, which is what writes the "Analyzing" line looked for below.
    EXPECT_EQ(run("open " + fixture("elf32_O2"), out), 1);
    std::ofstream(info) << "[info]\ntrace=" << second << "\n";
    EXPECT_EQ(run("open -n " + fixture("elf32_O2"), out), 1);
    // Undone before the checks, since the setting is global and the file disappears with the
    // test's directory.
    setInfoFilePath(nullptr);
    // The second open closed the first log: its text is in the file.
    std::ifstream in(first);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Analyzing '"), std::string::npos);
    ASSERT_NE(project.traceView, nullptr);
    // The second log is still the project's trace view. It is deleted here and the pointer cleared
    // at once, so that closing the project in TearDown does not meet a deleted view.
    delete project.traceView;
    project.setTraceView(nullptr);
}
