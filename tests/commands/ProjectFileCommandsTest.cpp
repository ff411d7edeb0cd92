#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "commands/ProjectFileCommands.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"
#include "tests/support/RecordingApp.h"

namespace {

int projectFileRun(Command &command, const std::string &args, std::string &out)
{
    String text("");
    commandContext.output = &text;
    commandContext.projectRef = &commandContext.project;
    int result = command.execute(args.c_str(), commandContext);
    out = text.c_str();
    return result;
}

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
    char dir[32] = "/tmp/kivprjXXXXXX";

    void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
    void TearDown() override
    {
        commandContext.executeIn("close", nullptr);
        commandContext.executeIn("trace", nullptr);
        std::system((std::string("rm -rf ") + dir).c_str());
    }
};

} // namespace

TEST_F(ProjectFileFixture, TraceResolvesItsPathAndAnEmptyTextStops)
{
    String savedOutput(commandContext.outputDir);
    commandContext.outputDir = (std::string(dir) + "/").c_str();
    std::string out;
    struct Case {
        std::string args, path;
    } cases[] = {
        {"log.txt", std::string(dir) + "/log.txt"},
        {std::string(dir) + "/abs.log", std::string(dir) + "/abs.log"},
        {"c:drive.log", "c:drive.log"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(projectFileRun(traceCommand, c.args, out), 1);
        EXPECT_EQ(std::string(traceFilePath.c_str()), c.path);
        ASSERT_NE(project.traceView, nullptr);
        EXPECT_EQ(std::string(project.traceView->name().c_str()), c.path);
    }
    trace("traced\n");
    EXPECT_EQ(projectFileRun(traceCommand, "", out), 1);
    EXPECT_EQ(project.traceView, nullptr);
    EXPECT_EQ(projectFileText(std::string(dir) + "/log.txt"), "");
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

    String ignored;
    std::string binary = std::string(KIV_FIXTURE_DIR) + "/walker32_O2";
    ASSERT_EQ(commandContext.executeIn(("open -n " + binary).c_str(), &ignored), 1);
    std::string missing = std::string(dir) + "/none.kpj";
    EXPECT_EQ(projectFileRun(loadProjectCommand, missing, out), 0);
    EXPECT_EQ(out, "Cannot open file " + missing + "\n");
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
    for (int i = 0; i < main->segments.count() && !text; i++)
        if (main->segments.at(i)->flags & SectExecute)
            text = main->segments.at(i);
    ASSERT_NE(text, nullptr);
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
    EXPECT_EQ(std::string(commandContext.recentProjects[commandContext.recentCount - 1]->c_str()), first);
    std::string saved = projectFileText(first);
    EXPECT_NE(saved.find(std::string("add-code-label -z ") + at.c_str() + " tolvar_mark"), std::string::npos);
    EXPECT_NE(saved.find("jumptbls -z -j"), std::string::npos);

    ASSERT_EQ(projectFileRun(loadProjectCommand, first, out), 1);
    main = project.firstBinary();
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main, nullptr);
    SymbolList found;
    EXPECT_TRUE(main->symbols.findSymbols("tolvar_mark", found));
    EXPECT_TRUE(main->symbols.findSymbols("tolvar_saved", found));
    EXPECT_TRUE(main->symbols.findSymbols("a note", found));

    ASSERT_EQ(projectFileRun(saveProjectCommand, second, out), 1);
    EXPECT_EQ(projectFileText(second), saved);
}
