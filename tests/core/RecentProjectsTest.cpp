/*
 * Follows the recent-project list from addRecentProject to the welcome page, into the settings
 * file and back into another context. Further tests cover the key lookup of the info file, the
 * trace log it can switch on, a view that writes to a file, and the welcome view. The settings
 * directory, the info file path and tolvarApp are shared by the whole process, so a test that
 * redirects one sets it to nullptr at its end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/RecentProjects.h"
#include "core/TolvarApp.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces earlier contents, and the temporary stream closes at the end of the statement, so the
// code under test finds the complete file.
void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh temporary directory, removed with its files.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable
        // array.
        char name[] = "/tmp/kivrecent-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
};

// Keeps the list order, oldest entry first. A null entry gets a marker text, which tells it apart
// from an entry that holds empty text.
std::vector<std::string> recent(CommandContext &c)
{
    std::vector<std::string> list;
    for (int i = 0; i < c.recentCount; i++)
        list.push_back(c.recentProjects[i] ? c.recentProjects[i]->c_str() : "<null>");
    return list;
}

// The welcome page with the build date replaced by a placeholder.
std::string welcome(CommandContext &c)
{
    String page;
    c.writeWelcomePage(page);
    std::string text = page.c_str();
    // The date changes with the build and would break the comparison with a fixed golden file.
    // Just the first occurrence is replaced.
    size_t at = text.find(buildDate());
    if (at != std::string::npos)
        text.replace(at, strlen(buildDate()), "@DATE@");
    return text;
}

std::string golden(const char *name)
{
    return slurp(std::string(KIV_SOURCE_DIR) + "/tests/core/golden/" + name);
}

} // namespace

TEST(RecentProjects, ListOfTenDropsTheOldest)
{
    CommandContext c;
    for (int i = 1; i <= 10; i++)
        c.addRecentProject(("/p/" + std::to_string(i)).c_str());
    c.addRecentProject("/p/3");   // already listed: nothing changes
    EXPECT_EQ(recent(c).front(), "/p/1");
    c.addRecentProject("/p/11");
    std::vector<std::string> want;
    // Adding /p/11 to the full list drops /p/1 from the front and puts the new entry last, so 2 to
    // 11 remain.
    for (int i = 2; i <= 11; i++)
        want.push_back("/p/" + std::to_string(i));
    EXPECT_EQ(recent(c), want);

    CommandContext d;
    d.addRecentProject("a.out");
    d.addRecentProject("./a.out");   // another spelling is another entry
    EXPECT_EQ(recent(d), (std::vector<std::string>{"a.out", "./a.out"}));
}

TEST(RecentProjects, WelcomePageMatchesGoldenFiles)
{
    CommandContext c;
    EXPECT_EQ(welcome(c), golden("welcome-empty.html"));
    c.addRecentProject("/work/prog");
    c.addRecentProject("/work/x.kpj.bak");   // ".kpj" anywhere: load-project
    c.addRecentProject("/work/game.kpj");
    EXPECT_EQ(welcome(c), golden("welcome-recent.html"));
}

TEST(RecentProjects, SettingsRoundTrip)
{
    TempDir dir;
    setSettingsDirectory(dir.path.c_str());
    String path;
    assignSettingsPath(path);
    EXPECT_EQ(std::string(path.c_str()), dir.file("kivTolvar.ini"));

    CommandContext c;
    c.addRecentProject("/a/one");
    c.addRecentProject("/b/two.kpj");
    // The test opens the settings itself so that another section is written first; saveSettings
    // then puts its own section behind it in the same open file.
    ASSERT_TRUE(c.settings.open(path.c_str()));
    c.settings.writeSection("MainFrame");   // the window layout comes first
    c.settings.writeInt("x", 3);
    c.saveSettings();
    c.settings.close();
    EXPECT_EQ(slurp(path.c_str()), "[MainFrame]\nx = 3\n[KivTolvar]\nOldProjects = 2\n"
                                   "project1 = /a/one\nproject2 = /b/two.kpj\n");

    CommandContext d;
    d.loadSettings();
    EXPECT_EQ(recent(d), recent(c));
    setSettingsDirectory(nullptr);
}

TEST(RecentProjects, LoadSettingsEdgeCases)
{
    TempDir dir;
    setSettingsDirectory(dir.path.c_str());
    std::string ini = dir.file("kivTolvar.ini");

    std::string keys;
    for (int i = 1; i <= 12; i++)
        keys += "project" + std::to_string(i) + " = /f" + std::to_string(i) + "\n";
    // The count claims 25 and 12 keys exist, but the list holds ten: /f1 to /f10 are loaded, /f11
    // and /f12 are not.
    spit(ini, "[KivTolvar]\nOldProjects = 25\n" + keys);
    CommandContext many;
    many.loadSettings();
    ASSERT_EQ(many.recentCount, 10);
    EXPECT_EQ(recent(many).back(), "/f10");

    // A count above the keys present leaves an entry without text, shown
    // as a link with an empty path.
    spit(ini, "[KivTolvar]\nOldProjects = 2\nproject1 = /only\n");
    CommandContext gap;
    gap.loadSettings();
    // The second entry compares as empty text, not as the null marker, so a String object exists
    // for it.
    EXPECT_EQ(recent(gap), (std::vector<std::string>{"/only", ""}));
    EXPECT_NE(welcome(gap).find("<a href=\"open \"></a><br>\n"), std::string::npos);

    // A negative count is read as no entries; a missing group or key, or
    // no file at all, leaves the list as it was.
    spit(ini, "[KivTolvar]\nOldProjects = -3\n");
    CommandContext negative;
    // An entry added beforehand tells a list that was emptied from one that was left alone.
    negative.addRecentProject("/kept");
    negative.loadSettings();
    EXPECT_EQ(negative.recentCount, 0);
    // The first text has the count under another group; the second has the right group and a
    // project, but no count.
    for (const char *content : {"[Other]\nOldProjects = 1\nproject1 = /x\n", "[KivTolvar]\nproject1 = /x\n"}) {
        spit(ini, content);
        CommandContext unchanged;
        unchanged.addRecentProject("/kept");
        unchanged.loadSettings();
        EXPECT_EQ(recent(unchanged), std::vector<std::string>{"/kept"}) << content;
    }
    unlink(ini.c_str());
    CommandContext nofile;
    nofile.loadSettings();
    EXPECT_EQ(nofile.recentCount, 0);
    setSettingsDirectory(nullptr);
}

TEST(InfoFile, KeysOfSectionInfo)
{
    TempDir dir;
    std::string info = dir.file("kiv.txt");
    EXPECT_STREQ(infoFilePath(), "/temp/kiv.txt");
    setInfoFilePath(info.c_str());

    String s("unchanged");
    EXPECT_FALSE(readInfoString("level", s));   // no file yet
    EXPECT_EQ(readInfoInt("level"), 0);

    spit(info, "[other]\nlevel = 7\n[info]\nlevel = 5\ndumpD2 =\ntrace = /tmp/t.log\n");
    // The section "other" comes first with level = 7, so reading 5 shows that the lookup respects
    // sections.
    EXPECT_EQ(readInfoInt("level"), 5);
    // The result tells whether the key exists, not whether it has a value; the old text of s is
    // replaced by empty text.
    EXPECT_TRUE(readInfoString("dumpD2", s));   // present without a value
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(readInfoInt("dumpD2"), 0);
    EXPECT_TRUE(readInfoString("trace", s));
    EXPECT_STREQ(s.c_str(), "/tmp/t.log");
    EXPECT_FALSE(readInfoString("missing", s));

    spit(info, "level = 5\n");   // no section "info"
    EXPECT_EQ(readInfoInt("level"), 0);
    setInfoFilePath(nullptr);
    EXPECT_STREQ(infoFilePath(), "/temp/kiv.txt");
}

TEST(InfoFile, TraceKeyOpensTheProjectTraceLog)
{
    TempDir dir;
    std::string info = dir.file("kiv.txt"), log = dir.file("trace.log");
    setInfoFilePath(info.c_str());
    CommandContext c;
    c.openTraceFromInfo();   // no info file: no trace view
    EXPECT_FALSE(c.project.isTracing());

    spit(info, "[info]\ntrace = " + log + "\n");
    c.openTraceFromInfo();
    ASSERT_TRUE(c.project.isTracing());
    *c.project.traceView << "@dis 0x10@x@ line";
    EXPECT_EQ(slurp(log), "@dis 0x10@x@ line");   // unbuffered, written as received
    // The test frees the view here, then clears the project's pointer so that it does not keep the
    // address of a deleted object.
    delete c.project.traceView;
    c.project.setTraceView(nullptr);
    setInfoFilePath(nullptr);
}

TEST(FileLogView, WritesAsReceivedAndADirectoryWritesNothing)
{
    TempDir dir;
    std::string path = dir.file("out.kiv");
    {
        FileLogView view(path.c_str());
        EXPECT_TRUE(view.isOpen());
        EXPECT_STREQ(view.name().c_str(), path.c_str());
        view.assign("a@@b");
        view.append("\nc");
        view << "d";
        view.setContext(nullptr);
        // The three writes run on in the file without separators, and the doubled @ is not reduced
        // to one.
        EXPECT_EQ(slurp(path), "a@@b\ncd");
    }
    // A directory cannot be opened for writing, so the view stays closed and the two writes below
    // have to pass without effect.
    FileLogView onDir(dir.path.c_str());
    EXPECT_FALSE(onDir.isOpen());
    onDir << "nothing";
    onDir.assign("nothing");
}

TEST(ShowWelcome, PutsThePageIntoTheWelcomeView)
{
    struct Recorded : HtmlView {
        std::string *text;
        Recorded(std::string *text) : HtmlView("Welcome"), text(text) {}
        // The text belongs to app, not to the view, so the recorded output does not depend on the
        // view's lifetime. assign replaces it, append extends it.
        void assign(const char *t) override { HtmlView::assign(t); *text = t; }
        void append(const char *t) override { *text += t; }
    };
    struct App : TolvarApp {
        std::string text;
        std::string kind;
        BaseView *openView(const char *k, const char *name) override
        {
            kind = std::string(k) + ":" + name;
            return new Recorded(&text);
        }
    } app;
    // The app must be in place before showWelcome, which gets its view through openView. It is a
    // local object, so the pointer is cleared before the test returns.
    tolvarApp = &app;
    commandContext.init(1, nullptr);
    commandContext.showWelcome();
    EXPECT_EQ(app.kind, "html:Welcome");
    String page;
    commandContext.writeWelcomePage(page);
    EXPECT_EQ(app.text, std::string(page.c_str()) + "</pre></body></html>\n");
    BaseView *welcome = commandContext.views->findByName("Welcome");
    EXPECT_NE(welcome, nullptr);
    // The list is the program's: the tests after this one start it afresh,
    // which would leave the view behind unfreed.
    commandContext.views->remove(welcome);
    delete welcome;
    tolvarApp = nullptr;
}
