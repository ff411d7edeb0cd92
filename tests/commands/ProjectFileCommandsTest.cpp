/*
 * Drives the trace, load-project and save-project commands against the global command context and
 * checks their results, the text they print and the files they leave behind. The commands under
 * test are mostly run through projectFileRun, which calls the command object directly, while
 * preparing steps such as opening a binary go through commandContext.executeIn as typed lines. The
 * fixture gives each test its own temporary directory, and TearDown closes the project and ends
 * the trace before deleting it. Tests that need a real binary take walker32_O2 from
 * KIV_FIXTURE_DIR.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands/ProjectFileCommands.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"
#include "tests/support/RecordingApp.h"

namespace {

// Calls execute on the command object without going through a command line, so the output stream
// and projectRef that a command finds in the context are set here first. The text is copied to out
// before the local String goes away.
int projectFileRun(Command &command, const std::string &args, std::string &out)
{
    String text("");
    commandContext.output = &text;
    commandContext.projectRef = &commandContext.project;
    int result = command.execute(args.c_str(), commandContext);
    out = text.c_str();
    return result;
}

// Reads the whole file in one go; a file that cannot be opened gives an empty string, the same as
// an empty file.
std::string projectFileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProjectFileFixture : ::testing::Test {
    RecordingSession session;
    Project &project = commandContext.project;
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array that is
    // filled anew for each test.
    char dir[32] = "/tmp/kivprjXXXXXX";

    void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
    void TearDown() override
    {
        // The context is shared by all tests, so an open project or a running trace would carry
        // over into the next one. A trace command without a file name ends the trace.
        commandContext.executeIn("close", nullptr);
        commandContext.executeIn("trace", nullptr);
        std::system((std::string("rm -rf ") + dir).c_str());
    }
};

} // namespace

TEST_F(ProjectFileFixture, TraceResolvesItsPathAndAnEmptyTextStops)
{
    // outputDir belongs to the shared context too, so it is kept here and put back at the end of
    // the test.
    String savedOutput(commandContext.outputDir);
    commandContext.outputDir = (std::string(dir) + "/").c_str();
    std::string out;
    // A plain name is placed in outputDir, an absolute path is kept, and a name with a drive
    // prefix is kept as well instead of becoming a file below outputDir.
    struct Case {
        std::string args, path;
    } cases[] = {
        {"log.txt", std::string(dir) + "/log.txt"},
        {std::string(dir) + "/abs.log", std::string(dir) + "/abs.log"},
        {"c:drive.log", "c:drive.log"},
    };
    // The trace is not stopped between the cases, so each pass also checks that a new path takes
    // over from the one before.
    for (auto &c : cases) {
        ASSERT_EQ(projectFileRun(traceCommand, c.args, out), 1);
        EXPECT_EQ(std::string(traceFilePath.c_str()), c.path);
        ASSERT_NE(project.traceView, nullptr);
        EXPECT_EQ(std::string(project.traceView->name().c_str()), c.path);
    }
    // The last case has replaced the earlier traces by now, so this text must not turn up in
    // log.txt, which the first case opened.
    trace("traced\n");
    EXPECT_EQ(projectFileRun(traceCommand, "", out), 1);
    EXPECT_EQ(project.traceView, nullptr);
    EXPECT_EQ(projectFileText(std::string(dir) + "/log.txt"), "");
    // The name was used as given and is a relative path here, so the file lies in the working
    // directory, where TearDown does not reach it.
    std::remove("c:drive.log");
    commandContext.outputDir.copyFrom(savedOutput);
}

TEST_F(ProjectFileFixture, MissingNamesAndFilesAreReported)
{
    std::string out;
    EXPECT_EQ(projectFileRun(loadProjectCommand, "", out), 0);
    EXPECT_EQ(out, "Missing project name.\n");
    EXPECT_EQ(projectFileRun(saveProjectCommand, "", out), 0);
    EXPECT_EQ(out, "Missing project name.\n");

    // A binary is opened first so that there is a project which the failed load below could
    // damage.
    String ignored;
    std::string binary = std::string(KIV_FIXTURE_DIR) + "/walker32_O2";
    ASSERT_EQ(commandContext.executeIn(("open -n " + binary).c_str(), &ignored), 1);
    std::string missing = std::string(dir) + "/none.kpj";
    EXPECT_EQ(projectFileRun(loadProjectCommand, missing, out), 0);
    EXPECT_EQ(out, "Cannot open file " + missing + "\n");
    // The failed load must leave the open project as it was, with its name and its current binary.
    EXPECT_STREQ(project.name.c_str(), "walker32_O2");
    EXPECT_NE(commandContext.currentBinary, nullptr);

    // A file that cannot be written is a failure, not a success.
    EXPECT_EQ(projectFileRun(saveProjectCommand, std::string(dir) + "/no/such/dir.kpj", out), 0);
    EXPECT_NE(out.find("Cannot write project file"), std::string::npos);
}

TEST_F(ProjectFileFixture, ASavedProjectLoadsWithItsCorrectionsAndSavesTheSame)
{
    String ignored;
    std::string binary = std::string(KIV_FIXTURE_DIR) + "/walker32_O2";
    ASSERT_EQ(commandContext.executeIn(("open " + binary).c_str(), &ignored), 1);
    BinaryFile *main = project.firstBinary();
    Section *text = nullptr;
    // Stops at the first executable segment, since the label needs an address that lies in code.
    for (int i = 0; i < main->segments.count() && !text; i++)
        if (main->segments.at(i)->flags & SectExecute)
            text = main->segments.at(i);
    ASSERT_NE(text, nullptr);
    // The address two bytes into the segment is turned into text once, and the same text serves in
    // the commands and in the search of the saved file.
    String at;
    formatAddress(text->address.plus(2), at);
    std::string label = std::string("add-code-label ") + at.c_str() + " tolvar_mark";
    ASSERT_EQ(commandContext.executeIn(label.c_str(), &ignored), 1);
    ASSERT_EQ(commandContext.executeIn((std::string("add-comment ") + at.c_str() + " a note").c_str(), &ignored),
              1);
    ASSERT_EQ(commandContext.executeIn("def-func int tolvar_saved(int);", &ignored), 1);

    std::string first = std::string(dir) + "/first.kpj", second = std::string(dir) + "/second.kpj";
    std::string out;
    ASSERT_EQ(projectFileRun(saveProjectCommand, first, out), 1);
    // Saving also enters the path as the last of the recent projects.
    EXPECT_EQ(std::string(commandContext.recentProjects[commandContext.recentCount - 1]->c_str()), first);
    std::string saved = projectFileText(first);
    // Corrections are saved as command lines with -z added, so the label typed above without it
    // comes back in this form.
    EXPECT_NE(saved.find(std::string("add-code-label -z ") + at.c_str() + " tolvar_mark"), std::string::npos);
    EXPECT_NE(saved.find("jumptbls -z -j"), std::string::npos);

    ASSERT_EQ(projectFileRun(loadProjectCommand, first, out), 1);
    // Loading may replace the binaries of the project, so the pointer from before the load is not
    // used again.
    main = project.firstBinary();
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main, nullptr);
    // The label, the declared function and the comment text can all be found through the symbol
    // table, so one kind of lookup covers the three corrections.
    SymbolList found;
    EXPECT_TRUE(main->symbols.findSymbols("tolvar_mark", found));
    EXPECT_TRUE(main->symbols.findSymbols("tolvar_saved", found));
    EXPECT_TRUE(main->symbols.findSymbols("a note", found));

    // Saving what was just loaded must give the same bytes, which shows that a load neither drops,
    // adds nor reorders anything that is saved.
    ASSERT_EQ(projectFileRun(saveProjectCommand, second, out), 1);
    EXPECT_EQ(projectFileText(second), saved);
}

// Answers what "load-project" would say about its argument at this point.
struct MayLoadCommand : Command {
    using Command::Command;
    std::string answers;
    // Meant to be run by a line inside a project file, so that mayLoad is asked while that file is
    // still being loaded. It returns 1 for either answer, and the answer itself is kept in
    // answers.
    int execute(const char *args, CommandContext &context) override
    {
        String why("");
        answers += context.project.mayLoad(args, why) ? "yes\n" : why.c_str();
        return 1;
    }
};

TEST_F(ProjectFileFixture, AProjectThatLoadsItselfIsRefusedNotRecursed)
{
    // The registry holds on to the command's pointer, so the object is static and outlives the
    // test; the flag keeps a repeated run from registering it twice.
    static MayLoadCommand mayLoad("t-may-load", "", "");
    static bool registered;
    if (!registered)
        registerCommand(&mayLoad);
    registered = true;
    std::string self = std::string(dir) + "/self.kpj", a = std::string(dir) + "/a.kpj",
                b = std::string(dir) + "/b.kpj", link = std::string(dir) + "/link.kpj";
    // Through a link to itself: the same file by another name.
    std::ofstream(self) << "Files {\nt-may-load " << link << "\nload-project " << link << "\n}\n";
    ASSERT_EQ(symlink(self.c_str(), link.c_str()), 0);
    std::ofstream(a) << "Files {\nload-project " << b << "\n}\n";
    std::ofstream(b) << "Files {\nt-may-load " << a << "\nload-project " << a << "\n}\n";

    // Starting from self, the file asks about link, which leads back to itself. Starting from a,
    // the load goes on to b, and b asks about a, so the refused name is a.
    for (const std::string &start : {self, a}) {
        mayLoad.answers.clear();
        std::string out;
        // Only the inner load is refused; the outer one goes on and still answers 1.
        EXPECT_EQ(projectFileRun(loadProjectCommand, start, out), 1) << start;
        std::string refused = start == self ? link : a;
        EXPECT_EQ(mayLoad.answers, "Project file " + refused + " is being loaded already; it is not loaded again.\n");
        EXPECT_EQ(project.load(String(start.c_str())), 1);
    }
    // The refusal lasts only as long as the load, so afterwards the same file may be loaded again.
    String why("");
    EXPECT_TRUE(project.mayLoad(self.c_str(), why));
}

TEST_F(ProjectFileFixture, SpecialFilesAreRefusedWithoutWaiting)
{
    String ignored;
    std::string binary = std::string(KIV_FIXTURE_DIR) + "/walker32_O2";
    ASSERT_EQ(commandContext.executeIn(("open -n " + binary).c_str(), &ignored), 1);
    std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string zeroLink = std::string(dir) + "/zero.link", fifoLink = std::string(dir) + "/fifo.link";
    ASSERT_EQ(symlink("/dev/zero", zeroLink.c_str()), 0);
    ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
    // Each of these would block in the open or read for ever.
    std::vector<std::string> paths = {"/dev/zero", fifo, zeroLink, fifoLink};
    // Every path goes through load-project, Project::load, load-types and open, because each of
    // these opens a file named by the user.
    for (const std::string &path : paths) {
        std::string out;
        EXPECT_EQ(projectFileRun(loadProjectCommand, path, out), 0) << path;
        EXPECT_EQ(out, "Cannot open file " + path + "\n");
        EXPECT_EQ(project.load(String(path.c_str())), 0) << path;
        EXPECT_EQ(commandContext.executeIn(("load-types -z " + path).c_str(), &ignored), 0) << path;
        EXPECT_EQ(commandContext.executeIn(("open " + path).c_str(), &ignored), 0) << path;
    }
    // The binary that was open before stays open.
    ASSERT_NE(commandContext.currentBinary, nullptr);
    EXPECT_EQ(std::string(commandContext.currentBinary->path.c_str()), binary);
}

TEST_F(ProjectFileFixture, AProjectWhoseBinaryIsMissingSavesEverythingItHeld)
{
    std::string original = std::string(dir) + "/missing.kpj", copy = std::string(dir) + "/copy.kpj";
    // The copy is compared byte for byte, so this text must have exactly the layout that saving
    // writes, down to the indentation and the blank lines.
    std::string text = "Files {\n"
                       "open -z " + std::string(dir) + "/gone.exe\n"
                       "#  " + std::string(dir) + "/gone.dll\n"
                       "}\n\n"
                       "Patches {\n"
                       "  At CodeLabels {\n"
                       "    add-code-label -z 0x401000 start\n"
                       "  }\n"
                       "  At TypeFiles {\n"
                       "    def-func -z int kept(int);\n"
                       "  }\n"
                       "  At JumpTables {\n"
                       "     jumptbls -z -j 0x00401234 -t 0x00402000 -m a4 -n 3 -f " + std::string(dir) + "/gone.exe\n"
                       "  }\n\n"
                       "}\n\n";
    std::ofstream(original) << text;
    std::string out;
    // A binary that is not there does not make the load fail: the result is 1 and the project
    // simply holds no binary.
    ASSERT_EQ(projectFileRun(loadProjectCommand, original, out), 1);
    EXPECT_EQ(project.firstBinary(), nullptr);
    ASSERT_EQ(projectFileRun(saveProjectCommand, copy, out), 1);
    EXPECT_EQ(projectFileText(copy), text);
    // Saved over itself, the file stays the same too.
    ASSERT_EQ(projectFileRun(saveProjectCommand, original, out), 1);
    EXPECT_EQ(projectFileText(original), text);
}
