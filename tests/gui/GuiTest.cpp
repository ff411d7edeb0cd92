// The graphical front end in a real window (run under Xvfb): start-up, the
// command panel, the view notebook, hypertext links and the saved layout.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/wx.h>

#include "core/CommandContext.h"
#include "core/IniFile.h"
#include "core/RecentProjects.h"
#include "processors/Processor.h"
#include "gui/CommandView.h"
#include "gui/DecompWindow.h"
#include "gui/Dialogs.h"
#include "commands/ProjectFileCommands.h"
#include "commands/WelcomeCommands.h"
#include "gui/DisasmWindow.h"
#include "gui/HexDumpWindow.h"
#include "gui/HtmlWindow.h"
#include "gui/HyperTextWindow.h"
#include "gui/ListWindow.h"
#include "gui/TextEditor.h"
#include "gui/TreeWindow.h"
#include "gui/MainApp.h"
#include "gui/MainFrame.h"
#include "gui/Notebook.h"
#include "gui/PopupTextMenu.h"

// Created in WxEnvironment::SetUp and used by the helpers and tests below. It is null until then,
// so no static initialiser may use it.
static MainApp *app;
static std::string settingsDir;

// One toolkit start and one main window for the whole program.
class WxEnvironment : public testing::Environment {
public:
    // Does by hand what wxEntry would do, but starts no main loop: events are handled when a test
    // sends them itself, calls pump() or runs a modal dialog. The settings directory is set before
    // the application object exists, so that settings are saved in the temporary directory.
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/kivguiXXXXXX";
        settingsDir = mkdtemp(dir);
        setSettingsDirectory(settingsDir.c_str());
        app = new MainApp;
        // wxEntryStart uses the application object already set and would otherwise try to create
        // one itself, so this comes first.
        wxApp::SetInstance(app);
        // The toolkit takes writable strings and a closing null pointer, which argc = 2 does not
        // count. Static storage lets them outlive SetUp.
        static char name[] = "test_gui";
        static char file[] = "some-binary";
        static char *argv[] = {name, file, nullptr};
        int argc = 2;
        // A fatal failure here makes gtest skip the tests, which would otherwise work on a null
        // frame.
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(app->OnInit());
    }
    // wxEntryCleanup also deletes the application object, so app is not deleted here.
    void TearDown() override { wxEntryCleanup(); }
};
// gtest takes ownership of the environment. The static initialiser registers it ahead of
// RUN_ALL_TESTS, and SetUp runs only within that call.
static testing::Environment *const environment = testing::AddGlobalTestEnvironment(new WxEnvironment);

// Handles pending events. Handling one event can queue others, such as layout after a resize,
// hence several rounds. It is also needed after Destroy() or Close() on a frame, because wx puts
// off deleting top-level windows.
static void pump()
{
    for (int i = 0; i < 5; i++)
        wxYield();
}

// Returns a copy. Tests take one before an action and then check substr(before.size()), which
// yields just the text added since.
static std::string transcript()
{
    return std::string(app->frame->commandPage()->panel()->transcript()->GetValue().mb_str());
}

// Returns an empty string when the file cannot be opened, so a search in the result then fails
// like one in an empty file.
static std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Types the line into the entry and presses Enter.
static void enterLine(const char *line)
{
    // ChangeValue, unlike SetValue, sends no text-changed event. ProcessWindowEvent returns after
    // the handlers have run, so the command's answer can be read from the transcript as soon as
    // enterLine returns.
    EditLine *entry = app->frame->commandPage()->panel()->entry();
    entry->ChangeValue(line);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, entry->GetId());
    enter.SetEventObject(entry);
    entry->ProcessWindowEvent(enter);
}

// The tool-bar page tests need a binary open; an earlier test may have opened it.
static void openFixtureOnce()
{
    // Lets the tool-bar tests run alone under a filter as well as after GuiTreeTest, which opens
    // the same fixture.
    if (commandContext.project.firstBinary())
        return;
    std::string line = std::string("open ") + KIV_FIXTURE_DIR + "/elf32_O0";
    enterLine(line.c_str());
}

// Command-entry history is tested with wxEVT_CHAR, the paging keys of text windows and panels with
// wxEVT_KEY_DOWN. The event goes to the window's handlers and not through the native control, so a
// key that no handler takes changes nothing.
static void pressKey(wxWindow *window, int code, wxEventType type = wxEVT_CHAR)
{
    wxKeyEvent key(type);
    key.m_keyCode = code;
    key.SetEventObject(window);
    window->ProcessWindowEvent(key);
}

// Expects the untouched start state, so it must run ahead of tests that open files or add pages.
// gtest runs suites in the order they are first defined, unless shuffling is asked for.
TEST(GuiStartTest, FrameStartsWithCommandPageAndNoFileOpened)
{
    ASSERT_NE(app->frame, nullptr);
    EXPECT_EQ(app->frame->GetTitle(), "KivTolvar");
    EXPECT_EQ(tolvarApp, app->tolvarApp);
    Notebook *info = app->frame->infoBook();
    ASSERT_EQ(info->GetPageCount(), 1u);
    EXPECT_EQ(info->GetPageText(0), "Command");
    EXPECT_EQ(commandContext.findCommandView(), app->frame->commandPage());
    // The program was started with the argument "some-binary", yet start-up makes no binary
    // current.
    EXPECT_EQ(commandContext.currentBinary, nullptr);
    EXPECT_TRUE(app->frame->isPaneShown("InfoNotebook"));
    EXPECT_EQ(app->frame->GetStatusBar()->GetFieldsCount(), 4);
}

TEST(GuiStartTest, SocketServerOptionScan)
{
    // The cases show that an argument beginning with "-s" asks for the server wherever it stands:
    // "-serve" counts, and so does "-s" right after "-c", which does not take it as its value.
    struct Case { std::vector<const char *> args; bool server; };
    const Case cases[] = {
        {{"file"}, false},
        {{"-c"}, false},
        {{"-c", "file", "-s"}, true},
        {{"-c", "-s"}, true},
        {{"-x", "-s"}, true},
        {{"-serve"}, true},
        {{"-c", "-s-is-a-value?"}, true},
        {{"file", "-x"}, false},
    };
    for (const Case &c : cases) {
        // The first element stands for the program name. No null pointer closes the vector, so the
        // scan has to stop at argc.
        std::vector<char *> argv{const_cast<char *>("kivtolvar")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        EXPECT_EQ(wantsSocketServer(int(argv.size()), argv.data()), c.server) << c.args.size();
    }
}

TEST(GuiStartTest, UnknownViewKindGivesNoViewAndStatusIsSetEvenWhenUnchanged)
{
    // openView and createView both answer a kind they do not know with null, so callers must check
    // the result.
    EXPECT_EQ(tolvarApp->openView("nonsense", "X"), nullptr);
    EXPECT_EQ(tolvarApp->createView("nonsense", "X"), nullptr);

    tolvarApp->setStatus(1, "Analysing");
    EXPECT_EQ(app->frame->GetStatusBar()->GetStatusText(1), "Analysing");
    // Changes the bar behind the application's back: the stored text is still "Analysing" while
    // the bar shows "other". A setStatus that returned early on an equal text would leave "other"
    // there.
    app->frame->SetStatusText("other", 1);
    tolvarApp->setStatus(1, "Analysing");
    EXPECT_EQ(app->frame->GetStatusBar()->GetStatusText(1), "Analysing");
    // The timer shows the stored texts again.
    app->frame->SetStatusText("other", 1);
    // A tick made by hand, with the identifier that the frame's handler is bound to, spares the
    // test from waiting for the real timer.
    wxTimerEvent tick;
    tick.SetId(IdStatusTimer);
    app->frame->ProcessWindowEvent(tick);
    EXPECT_EQ(app->frame->GetStatusBar()->GetStatusText(1), "Analysing");
    // The stored text belongs to the one application shared by the tests, so it is emptied again.
    tolvarApp->setStatus(1, "");
}

TEST(GuiCommandPanelTest, UnknownWordIsEchoedAndAnsweredInTranscript)
{
    // The whole line is echoed, but its first word alone is looked up and named in the answer.
    std::string before = transcript();
    enterLine("frobnicate now");
    EXPECT_EQ(transcript().substr(before.size()), "frobnicate now\nfrobnicate: command not found.\n");
    EXPECT_EQ(app->frame->commandPage()->panel()->entry()->GetValue(), "");

    before = transcript();
    // An empty line is not ignored: its echo is a bare newline, and the answer names an empty
    // command.
    enterLine("");
    EXPECT_EQ(transcript().substr(before.size()), "\n: command not found.\n");
}

TEST(GuiCommandPanelTest, CommandWithHypertextViewOpensPageInMainNotebook)
{
    Notebook *book = app->frame->mainBook();
    // The count before the command is also the index that the new page will get.
    size_t pages = book->GetPageCount();
    std::string before = transcript();
    enterLine("showsyms");
    pump();
    ASSERT_EQ(book->GetPageCount(), pages + 1);
    EXPECT_EQ(book->GetPageText(pages), "Symbols");
    EXPECT_EQ(book->GetSelection(), int(pages));
    auto *view = dynamic_cast<WxHyperTextView *>(commandContext.views->findByName("Symbols"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(book->findView("Symbols"), view);
    // True as long as no binary is open. In the normal order the first one is opened later, by
    // GuiTreeTest.
    EXPECT_NE(std::string(view->textWindow()->GetValue().mb_str()).find("No files in project."), std::string::npos);
    // Only the echo reaches the transcript.
    EXPECT_EQ(transcript().substr(before.size()), "showsyms\n");

    // The same command again writes into the same page.
    enterLine("showsyms");
    EXPECT_EQ(book->GetPageCount(), pages + 1);
}

TEST(GuiCommandPanelTest, HistoryKeys)
{
    // The history is that of the shared entry, so it already holds lines from earlier tests. The
    // steps below therefore stay within the three lines added here.
    EditLine *entry = app->frame->commandPage()->panel()->entry();
    for (const char *line : {"# one", "# two", "# three"})
        enterLine(line);
    struct Step { int key; const char *shown; };
    // Entering a line leaves the position just past the newest one, so Down shows nothing. The
    // keys Up, Up, Down, Up, Up then show three, two, three, two, one.
    const Step steps[] = {
        {WXK_DOWN, ""}, {WXK_UP, "# three"}, {WXK_UP, "# two"}, {WXK_DOWN, "# three"},
        {WXK_UP, "# two"}, {WXK_UP, "# one"},
    };
    for (const Step &s : steps) {
        pressKey(entry, s.key);
        EXPECT_EQ(entry->GetValue(), s.shown);
    }
    // Back at the first line of the history only when it is the first.
    while (entry->historyPosition() > 0)
        pressKey(entry, WXK_UP);
    // Up at position 0 must stay there and neither go negative nor wrap to the newest line.
    pressKey(entry, WXK_UP);
    EXPECT_EQ(entry->historyPosition(), 0);

    // 201 more lines: the oldest slot is dropped and Up shows the newest.
    for (int i = 1; i <= 201; i++)
        enterLine(("# line " + std::to_string(i)).c_str());
    EXPECT_EQ(entry->historyCount(), 200);
    EXPECT_STREQ(entry->historyAt(0), "# line 2");
    pressKey(entry, WXK_UP);
    EXPECT_EQ(entry->GetValue(), "# line 201");
    // Removes the recalled line, so that the shared entry is empty for the next test.
    entry->ChangeValue("");
}

TEST(GuiHyperTextTest, LinkExtractionAndCommentRuns)
{
    struct Case { const char *text; const char *visible; std::vector<std::tuple<int, int, std::string>> links; };
    // A link is its start and length in the visible text, then its command: in "x @cmd@label@ y"
    // the label starts at 2 and has 5 characters. Outside a link "@@" stands for one "@", but in
    // "@a@one@@b@two@" the first "@" closes one link and the second opens the next, at 3. An
    // unfinished "@cmd" shows nothing and makes no link.
    const Case cases[] = {
        {"x @cmd@label@ y", "x label y", {{2, 5, "cmd"}}},
        {"a@@b", "a@b", {}},
        {"a@@", "a@", {}},
        {"x@cmd@@", "x", {{1, 0, "cmd"}}},
        {"x@cmd", "x", {}},
        {"@a@one@@b@two@", "onetwo", {{0, 3, "a"}, {3, 3, "b"}}},
        {"@dis -a 0x10@to end", "to end", {{0, 6, "dis -a 0x10"}}},
    };
    for (const Case &c : cases) {
        std::string visible;
        HyperTextLinkList links;
        extractLinks(c.text, 0, visible, links);
        EXPECT_EQ(visible, c.visible) << c.text;
        std::vector<std::tuple<int, int, std::string>> got;
        for (HyperTextLink *l = links.head; l; l = l->next)
            got.emplace_back(l->start, l->length, l->command.c_str());
        EXPECT_EQ(got, c.links) << c.text;
    }

    struct Comment { const char *text; std::vector<std::pair<int, int>> runs; };
    // Runs are start and length without the newline. In the first case the slashes at 6 and 7 are
    // inside a string and do not count; the comment starts at 12 and "// note" has 7 characters.
    // Quoted characters are skipped likewise, and a string left open, even one ending in a
    // backslash, must not carry the scan past the end of the text.
    const Comment comments[] = {
        {"s = \"a//b\"; // note\nnext", {{12, 7}}},
        {"c = '/'; x // end", {{11, 6}}},
        {"\"ab\\", {}},
        {"'x' // a\n// b", {{4, 4}, {9, 4}}},
        {"\"open // never closed", {}},
    };
    for (const Comment &c : comments) {
        HyperTextLinkList runs;
        findComments(c.text, 0, runs);
        std::vector<std::pair<int, int>> got;
        for (HyperTextLink *r = runs.head; r; r = r->next)
            got.emplace_back(r->start, r->length);
        EXPECT_EQ(got, c.runs) << c.text;
    }
}

TEST(GuiHyperTextTest, ClickedLinkIsPostedAndRunsAtIdleStep)
{
    auto *view = static_cast<WxHyperTextView *>(app->frame->openHyperTextView("Links"));
    commandContext.registerView(view);
    view->assign("first line\n");
    view->textWindow()->SetInsertionPoint(3);   // the user moved the caret
    view->write("see @bogus-link@here@ and @@ more\n");
    HyperTextWindow *window = view->textWindow();
    EXPECT_EQ(std::string(window->GetValue().mb_str()), "first line\nsee here and @ more\n");
    ASSERT_EQ(window->links().count(), 1);
    // "first line" and its newline take 11 characters and "see " takes 4, so the label starts at
    // 15. Position 16 is inside the link and 14 is the space before it.
    EXPECT_EQ(window->links().head->start, 15);
    // The appended link is styled at its true place though the caret moved.
    wxTextAttr style;
    ASSERT_TRUE(window->GetStyle(16, style));
    EXPECT_EQ(style.GetTextColour(), wxColour(0, 0, 255));
    ASSERT_TRUE(window->GetStyle(14, style));
    EXPECT_NE(style.GetTextColour(), wxColour(0, 0, 255));
    pump();

    // PositionToCoords gives the corner of the character; the small shift puts the point inside
    // it, so that HitTest finds this character and not a neighbour. wxDefaultPosition would mean
    // that the position is not visible.
    wxPoint at = window->PositionToCoords(16);
    ASSERT_NE(at, wxDefaultPosition);
    at += wxPoint(2, 4);
    long hit = -1;
    ASSERT_NE(window->HitTest(at, &hit), wxTE_HT_UNKNOWN);
    ASSERT_EQ(window->linkAt(hit), std::string("bogus-link")) << hit;

    std::string before = transcript();
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetPosition(at);
    click.SetEventObject(window);
    window->ProcessWindowEvent(click);
    // The click must only queue the command. No pump() may come between the click and this check,
    // because a real idle event could run the queue first.
    EXPECT_EQ(commandContext.commandQueue.count(), 1);
    EXPECT_EQ(transcript(), before);   // nothing runs before the idle step

    // The frame's idle handler empties the command queue. Unlike a typed line, a queued command is
    // not echoed, so the transcript gains just its answer.
    wxIdleEvent idle;
    app->frame->ProcessWindowEvent(idle);
    EXPECT_EQ(commandContext.commandQueue.count(), 0);
    EXPECT_EQ(transcript().substr(before.size()), "bogus-link: command not found.\n");
    delete view;
}

TEST(GuiHyperTextTest, PagingKeysRunTheViewsCommands)
{
    auto *view = static_cast<WxHyperTextView *>(app->frame->openHyperTextView("Paging"));
    view->assign("one\ntwo\nthree\n");
    HyperTextWindow *window = view->textWindow();
    // Position 5 is inside "two", away from both ends, so a caret that moved either way would show
    // in the check below.
    window->SetInsertionPoint(5);
    std::string before = transcript();
    pressKey(window, WXK_UP, wxEVT_KEY_DOWN);   // no URL: the control handles it
    EXPECT_EQ(transcript(), before);
    view->setLineUpURL("line-up-cmd");
    // The commands named here do not exist. Their "command not found" answers prove which URL each
    // key ran, and in what order.
    view->setPageDownURL("page-down-cmd");
    pressKey(window, WXK_UP, wxEVT_KEY_DOWN);
    pressKey(window, WXK_PAGEDOWN, wxEVT_KEY_DOWN);
    EXPECT_EQ(transcript().substr(before.size()),
              "line-up-cmd: command not found.\npage-down-cmd: command not found.\n");
    EXPECT_EQ(window->GetInsertionPoint(), 5);

    // Resizing without a page URL only sets the lines per page.
    before = transcript();
    // Room for seven lines and three spare pixels: the part line is not counted, which gives 7
    // lines per page.
    wxSizeEvent size(wxSize(300, window->lineHeight() * 7 + 3));
    size.SetEventObject(window);
    window->ProcessWindowEvent(size);
    EXPECT_EQ(view->linesPerPage(), 7);
    EXPECT_EQ(transcript(), before);
    view->setPageURL("page-cmd");
    // The same size event again: with a page URL set, the command runs even though the number of
    // lines has not changed.
    window->ProcessWindowEvent(size);
    EXPECT_EQ(transcript().substr(before.size()), "page-cmd: command not found.\n");
    delete view;
}

TEST(GuiHyperTextTest, TextStylesAndPopupMenuText)
{
    EXPECT_EQ(getTextStyle(11).GetBackgroundColour(), wxColour(192, 255, 128));
    EXPECT_EQ(getTextStyle(11).GetTextColour(), wxColour(0, 0, 0));
    // Compares addresses: an index outside the table, too large or negative, yields the very
    // object of style 0.
    EXPECT_EQ(&getTextStyle(99), &getTextStyle(0));
    EXPECT_EQ(&getTextStyle(-1), &getTextStyle(0));

    // Text that holds no complete line gives no menu at all, so callers must check for null.
    EXPECT_EQ(buildTextMenu(""), nullptr);
    // Each item is a line, with an optional tab between label and help text. "trailing" has no
    // newline and is dropped, which leaves two items. Identifiers count up from 1000 in line
    // order.
    wxMenu *menu = buildTextMenu("Open\tOpen the item\nDelete\ntrailing");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 2u);
    EXPECT_EQ(menu->FindItem(1000)->GetItemLabel(), "Open");
    EXPECT_EQ(menu->FindItem(1000)->GetHelp(), "Open the item");
    EXPECT_EQ(menu->FindItem(1001)->GetHelp(), "");
    // The menu was never attached to a window, so it has to be deleted here.
    delete menu;
}

// A view whose window is a plain panel, for notebook bookkeeping.
class PanelView : public BaseView {
public:
    PanelView(const char *name, wxWindow *parent) : BaseView(name) { m_window = new wxPanel(parent); }
};

// The notebook keeps its own list of views beside the toolkit's pages. Both must have the same
// order and length, since an index into one is used for the other.
TEST(GuiNotebookTest, PagesAndListsMoveTogether)
{
    Notebook *book = new Notebook(app->frame, "Test", wxAUI_NB_DEFAULT_STYLE);
    auto *a = new PanelView("A", book), *b = new PanelView("B", book), *c = new PanelView("C", book);
    for (PanelView *v : {a, b, c})
        ASSERT_TRUE(book->addView(v, v->name().c_str(), v->name().c_str(), true, wxNullBitmap));
    EXPECT_EQ(book->capacity(), 10);
    // Twice: one page, not selected again.
    book->SetSelection(0);
    // Adding a view that is already present succeeds without a new page, and the request to select
    // it is ignored: the selection stays at 0.
    EXPECT_TRUE(book->addView(c, "C", "C", true, wxNullBitmap));
    EXPECT_EQ(book->GetPageCount(), 3u);
    EXPECT_EQ(book->GetSelection(), 0);

    // The user closes B with its tab button: the toolkit deletes the page,
    // then reports its index.
    book->DeletePage(1);
    wxAuiNotebookEvent closed(wxEVT_AUINOTEBOOK_PAGE_CLOSED, book->GetId());
    closed.SetSelection(1);
    closed.SetEventObject(book);
    book->ProcessWindowEvent(closed);
    EXPECT_EQ(book->viewCount(), 2);
    EXPECT_EQ(book->findView("C"), c);
    book->selectView(c);
    // With B gone, C has moved from index 2 to 1. A view list that had not dropped B as well would
    // select the wrong page or none.
    EXPECT_EQ(book->GetSelection(), 1);
    auto *d = new PanelView("D", book);
    book->addView(d, "D", "D", true, wxNullBitmap);
    EXPECT_EQ(book->viewAt(2), d);

    // The result tells whether the view was a page: 1 when removed, 0 when not found. The view
    // object itself survives removal and is deleted further down.
    EXPECT_EQ(book->removeView(d), 1);
    EXPECT_EQ(book->removeView(d), 0);
    EXPECT_EQ(book->GetPageCount(), 2u);
    // A and C are left, so nine more make 11 views. That passes the first capacity of 10, which
    // then grows to 20.
    for (int i = 0; i < 9; i++) {
        std::string name = "P" + std::to_string(i);
        book->addView(new PanelView(name.c_str(), book), name, name, true, wxNullBitmap);
    }
    EXPECT_EQ(book->viewCount(), 11);
    EXPECT_EQ(book->capacity(), 20);
    delete d;
    book->Destroy();
    pump();
}

// Closes the named view's page as its tab button does.
static void closePage(const char *name)
{
    // The assertion below is fatal only to this helper: it returns from here, and the calling test
    // goes on.
    Notebook *book = app->frame->mainBook();
    BaseView *view = commandContext.views->findByName(name);
    // Nothing to do when the view is not open, so tests can call this merely to reach a known
    // state.
    if (!view)
        return;
    int index = book->GetPageIndex(static_cast<wxWindow *>(view->window()));
    ASSERT_GE(index, 0);
    // DeletePage called from code sends no closed event, so one is made below with the index the
    // page had. The notebook needs it to drop the view from its list.
    book->DeletePage(index);
    wxAuiNotebookEvent closed(wxEVT_AUINOTEBOOK_PAGE_CLOSED, book->GetId());
    closed.SetSelection(index);
    closed.SetEventObject(book);
    book->ProcessWindowEvent(closed);
}

TEST(GuiNotebookTest, ClosedPageViewIsRecreatedByTheNextCommand)
{
    Notebook *book = app->frame->mainBook();
    // Makes sure that there is a page to close, whether or not an earlier test left one.
    enterLine("showsyms");
    closePage("Symbols");
    // Closing the page must also take the view out of the registry. Otherwise the next command
    // would find a view whose window is gone.
    EXPECT_EQ(commandContext.views->findByName("Symbols"), nullptr);

    size_t pages = book->GetPageCount();
    enterLine("showsyms");
    EXPECT_EQ(book->GetPageCount(), pages + 1);
    ASSERT_NE(commandContext.views->findByName("Symbols"), nullptr);
}

// The entry keeps the keyboard focus after commands that open or select a
// page, so that the next line typed reaches it.
TEST(GuiCommandPanelTest, EntryHasTheFocusAfterEachCommand)
{
    EditLine *entry = app->frame->commandPage()->panel()->entry();
    // The window is raised so that it can hold the keyboard focus, which FindFocus reports for
    // this program's windows.
    app->frame->Raise();
    entry->SetFocus();
    pump();
    // The three lines cover an HTML page, a hypertext page and a command that opens nothing. Focus
    // changes arrive as events, hence the pump before each check.
    for (const char *line : {"help", "showsyms", "frobnicate"}) {
        enterLine(line);
        pump();
        EXPECT_EQ(wxWindow::FindFocus(), entry) << line;
    }
    closePage("HelpView");
}

TEST(GuiMainFrameTest, NextAndPreviousPageWrap)
{
    Notebook *book = app->frame->mainBook();
    ASSERT_GE(book->GetPageCount(), 1u);
    // The test works with however many pages earlier tests left. With a single page, last is 0 and
    // both steps stay on it.
    int last = int(book->GetPageCount()) - 1;
    book->SetSelection(last);
    wxCommandEvent next(wxEVT_MENU, IdNextPage), previous(wxEVT_MENU, IdPreviousPage);
    app->frame->ProcessWindowEvent(next);
    EXPECT_EQ(book->GetSelection(), 0);
    app->frame->ProcessWindowEvent(previous);
    EXPECT_EQ(book->GetSelection(), last);
}

TEST(GuiMainFrameTest, MenuItemsRunTheirCommandLines)
{
    Notebook *book = app->frame->mainBook();
    // With the page closed and the first page selected, the check that Symbols is the current page
    // proves that the menu command both made it and selected it.
    closePage("Symbols");
    book->SetSelection(0);
    wxCommandEvent symbols(wxEVT_MENU, IdSymbols);
    app->frame->ProcessWindowEvent(symbols);
    BaseView *view = commandContext.views->findByName("Symbols");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(book->GetPage(book->GetSelection()), view->window());

    // Debugger items run "gdb ..." lines, which no command answers.
    std::string before = transcript();
    wxCommandEvent step(wxEVT_MENU, IdStepInto);
    app->frame->ProcessWindowEvent(step);
    EXPECT_EQ(transcript().substr(before.size()), "gdb: command not found.\n");

    // Closing a frame saves the settings first.
    std::string path = settingsDir + "/kivTolvar.ini";
    // The old file is removed first, so that a "[MainFrame]" section found afterwards can only
    // come from the frame being closed.
    remove(path.c_str());
    MainFrame *second = new MainFrame(&commandContext);
    // Close sends the close event, whose handler saves the settings. Destroy would skip that
    // event.
    second->Close(true);
    pump();
    EXPECT_NE(readFile(path).find("[MainFrame]"), std::string::npos);
}

TEST(GuiLayoutTest, LayoutRoundTripsThroughSettingsFile)
{
    // The new view becomes a pane under its own name, the name by which the layout file and the
    // later checks find it.
    BaseView *pane = tolvarApp->createView("htxt", "Panel");
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(app->frame->isPaneShown("Panel"));
    wxAuiPaneInfo &info = app->frame->panes().GetPane("Panel");
    info.Left().BestSize(222, 111);
    app->frame->panes().Update();
    app->frame->SetSize(1000, 700);
    app->frame->Move(20, 30);
    pump();
    // A docked pane is saved with the size it has as its best size.
    wxSize left = static_cast<wxWindow *>(pane->window())->GetSize();
    commandContext.addRecentProject("/tmp/recent.kpj");
    app->saveSettings();

    std::string path = settingsDir + "/kivTolvar.ini";
    std::string text = readFile(path);
    size_t main = text.find("[MainFrame]\n"), recent = text.find("[KivTolvar]\n");
    ASSERT_NE(main, std::string::npos);
    ASSERT_NE(recent, std::string::npos);
    EXPECT_LT(main, recent);
    EXPECT_NE(text.find("isMaximized = 0\n"), std::string::npos);
    EXPECT_NE(text.find("w = 1000\n"), std::string::npos);
    EXPECT_NE(text.find("h = 700\n"), std::string::npos);
    // Pane records are numbered from 0, so the fifth pane, the one made last in this test, is
    // stored under pane4.
    EXPECT_NE(text.find("paneCount = 5\n"), std::string::npos);
    EXPECT_NE(text.find("pane4 = name=Panel;"), std::string::npos);

    MainFrame *second = new MainFrame(&commandContext);
    IniFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    // Must come before addPane: the records are read and kept here, and each is applied when a
    // pane of that name is added.
    second->restoreLayout(settings);
    EXPECT_EQ(second->GetSize(), wxSize(1000, 700));
    EXPECT_EQ(second->paneRecordCount(), 5);
    WxHyperTextView *again = new WxHyperTextView("Panel", second);
    second->addPane("Panel", again);
    wxAuiPaneInfo &restored = second->panes().GetPane("Panel");
    EXPECT_EQ(restored.dock_direction, wxAUI_DOCK_LEFT);
    EXPECT_EQ(restored.best_size, left);
    // A pane with no record stays at the bottom.
    WxHyperTextView *other = new WxHyperTextView("Other", second);
    second->addPane("Other", other);
    EXPECT_EQ(second->panes().GetPane("Other").dock_direction, wxAUI_DOCK_BOTTOM);
    // The frame owns the panes' windows. It is destroyed first, and the pump carries out the
    // delayed deletion, before the views are deleted.
    second->Destroy();
    pump();
    delete again;
    delete other;
}

// The panes a user leaves come back in the same order and at the same size:
// a bottom row made taller, then a restart that makes the panes again.
TEST(GuiLayoutTest, PaneOrderAndHeightComeBackAfterARestart)
{
    std::string path = settingsDir + "/restart.ini";
    // One run of the program: a frame of its own, whose panes are made in a separate step so that
    // restoreLayout can be called before them, as the order of the calls requires.
    struct Run {
        MainFrame *frame = new MainFrame(&commandContext);
        WxHyperTextView *project = nullptr, *procInfo = nullptr;
        void makePanes()
        {
            project = new WxHyperTextView("Project", frame);
            frame->addPane("Project", project);
            procInfo = new WxHyperTextView("ProcInfo", frame);
            frame->addPane("ProcInfo", procInfo);
            pump();
        }
        wxRect rect(WxHyperTextView *view) { return view->textWindow()->GetRect(); }
        ~Run()
        {
            // The windows go with the frame, so the views are deleted after the pump has finished
            // the frame's deletion. Both may still be null if makePanes was not called.
            frame->Destroy();
            pump();
            delete project;
            delete procInfo;
        }
    };
    // Kept outside the block, because the views and their windows are gone when the first run
    // ends.
    wxRect project, procInfo;
    {
        Run first;
        first.frame->SetSize(1000, 700);
        first.makePanes();
        wxAuiPaneInfo &pane = first.frame->panes().GetPane("Project");
        // Makes the dock 90 pixels higher than it came out by default, so that a restart which
        // merely falls back to the default height fails the comparison.
        first.frame->panes().setDockSize(pane, first.frame->panes().dockSize(pane) + 90);
        first.frame->panes().Update();
        pump();
        project = first.rect(first.project);
        procInfo = first.rect(first.procInfo);
        IniFile writer;
        ASSERT_TRUE(writer.open(path.c_str()));
        first.frame->saveLayout(writer);
        writer.close();
    }
    // Two restarts, each saving again: the second one loads what the first wrote, so an error that
    // grows or appears with each save would show.
    for (int restart = 0; restart < 2; restart++) {
        Run next;
        IniFile settings;
        ASSERT_TRUE(settings.load(path.c_str()));
        next.frame->restoreLayout(settings);
        next.makePanes();
        // Compares which of the two panes stands further left, not the exact positions.
        EXPECT_EQ(next.rect(next.project).x < next.rect(next.procInfo).x, project.x < procInfo.x) << restart;
        EXPECT_EQ(next.rect(next.project).height, project.height) << restart;
        EXPECT_EQ(next.rect(next.procInfo).height, procInfo.height) << restart;
        IniFile writer;
        ASSERT_TRUE(writer.open(path.c_str()));
        next.frame->saveLayout(writer);
        writer.close();
    }
}

TEST(GuiLayoutTest, PartialGeometryAndMissingPaneKeys)
{
    std::string path = settingsDir + "/partial.ini";
    FILE *f = fopen(path.c_str(), "w");
    // The text leaves out h and pane1 on purpose. A missing height keeps the frame's own, and the
    // pane count is taken from paneCount even though just one record follows.
    fputs("[MainFrame]\nw = 555\npaneCount = 2\npane0 = name=Lone;caption=Lone;state=2;dir=4\n", f);
    fclose(f);
    MainFrame *frame = new MainFrame(&commandContext);
    // Read before the layout is restored, since this is the height that must survive.
    int height = frame->GetSize().y;
    IniFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    frame->restoreLayout(settings);
    EXPECT_EQ(frame->GetSize(), wxSize(555, height));
    EXPECT_EQ(frame->paneRecordCount(), 2);

    // The record hides the pane of its name when that pane is made.
    WxHyperTextView *lone = new WxHyperTextView("Lone", frame);
    frame->addPane("Lone", lone);
    EXPECT_FALSE(frame->isPaneShown("Lone"));
    // Showing the pane explicitly overrides the hidden state that came from its record.
    frame->showPane("Lone", "Lone");
    EXPECT_TRUE(frame->isPaneShown("Lone"));
    frame->Destroy();
    pump();
    delete lone;
}

// ---- HTML, tree and list windows ----------------------------------------------

static std::string shownText(WxHtmlView *view)
{
    // ToText returns the text as the reader sees it, without tags. Checks on the markup itself use
    // the window's page member instead.
    return std::string(view->htmlWindow()->ToText().mb_str());
}

TEST(GuiHtmlTest, WelcomePageAndHelpAreShownAsPages)
{
    Notebook *book = app->frame->mainBook();
    // No test opens this page, so it must have been made at start-up.
    auto *welcome = dynamic_cast<WxHtmlView *>(commandContext.views->findByName("Welcome"));
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(book->findView("Welcome"), welcome);
    EXPECT_FALSE(shownText(welcome).empty());

    enterLine("help");
    auto *help = dynamic_cast<WxHtmlView *>(commandContext.views->findByName("HelpView"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(book->GetPage(book->GetSelection()), help->window());
    EXPECT_NE(shownText(help).find("showprocs"), std::string::npos);
}

TEST(GuiHtmlTest, PageSourceAndLinkTargets)
{
    auto *view = new WxHtmlView("Scratch", app->frame);
    // The view does not own its window. The pointer is kept so that the window can be destroyed
    // after the view has been deleted.
    wxWindow *window = view->htmlWindow();
    view->beginPage();
    // write decodes the link markup, so "a@@b" becomes "a@b", while the << operator adds its text
    // unchanged. Together with "x" this gives "a@ba@@bx" in the page source.
    view->write("a@@b");
    *view << "a@@b";
    view->writeLine("x");
    view->write("see @hd -o 0@the start@");
    EXPECT_TRUE(shownText(view).empty()) << "nothing is shown before the end of the page";
    view->endPage();
    EXPECT_STREQ(view->htmlWindow()->page.c_str(),
                 "<html><body><pre>\na@ba@@bx\nsee <a href=\"hd -o 0\">the start</a></pre></body></html>\n");
    EXPECT_NE(shownText(view).find("see the start"), std::string::npos);

    // Outside a page lines end in a break; endPage shows what was assigned.
    view->assign("t");
    view->writeLine("y");
    view->endPage();
    EXPECT_STREQ(view->htmlWindow()->page.c_str(), "ty<br>\n</pre></body></html>\n");

    // A clicked target runs as a command line, cut to 511 characters.
    view->setContext(&commandContext);
    std::string before = transcript();
    // A target of 600 characters becomes a command of 511. Like a queued link command it is not
    // echoed, so just the answer is added.
    view->htmlWindow()->OnLinkClicked(wxHtmlLinkInfo(std::string(600, 'q')));
    std::string after = transcript();
    ASSERT_GE(after.size(), before.size()) << after;
    EXPECT_EQ(after.substr(before.size()), std::string(511, 'q') + ": command not found.\n");
    delete view;
    window->Destroy();
}

TEST(GuiTreeTest, OpenFillsTheProjectTreeAndItemsRunTheirCommands)
{
    auto *project = dynamic_cast<WxProjectView *>(commandContext.views->findByName("Project"));
    ASSERT_NE(project, nullptr);
    EXPECT_TRUE(app->frame->isPaneShown("Project"));
    std::string line = std::string("open ") + KIV_FIXTURE_DIR + "/elf32_O0";
    enterLine(line.c_str());
    pump();
    TreeWindow *tree = project->projectWindow()->body->treeWindow();
    wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    // The second argument false counts the direct children of the root and not the whole tree.
    EXPECT_EQ(tree->GetChildrenCount(root, false), 3u);
    wxTreeItemIdValue cookie;
    wxTreeItemId files = tree->GetFirstChild(root, cookie);
    EXPECT_EQ(tree->GetItemText(files), "Binary Files");
    wxTreeItemId binary = tree->GetFirstChild(files, cookie);
    ASSERT_TRUE(binary.IsOk());
    EXPECT_TRUE(tree->IsExpanded(binary));
    // Counts the items on all levels. The number is compared again after "update-project", where
    // an emptied or doubled tree would differ.
    size_t items = tree->GetCount();
    EXPECT_GT(items, 5u);

    // The binary's node runs "filemap", an HTML page.
    tree->activate(binary);
    auto *map = dynamic_cast<WxHtmlView *>(commandContext.views->findByName("filemap"));
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(shownText(map).empty());

    // The project hands the shown root back: the same tree, not an empty one.
    enterLine("update-project");
    EXPECT_EQ(project->projectWindow()->body->treeWindow()->GetCount(), items);

    enterLine("showprocs");
    auto *procs = dynamic_cast<WxListView *>(commandContext.views->findByName("Procedures"));
    ASSERT_NE(procs, nullptr);
    ListWindow *list = procs->listWindow();
    EXPECT_GT(list->GetColumnCount(), 0);
    // Searches all cells, so the test does not depend on which column holds the procedure name.
    bool hasMain = false;
    for (int row = 0; row < list->GetItemCount(); row++)
        for (int column = 0; column < list->GetColumnCount(); column++)
            hasMain |= list->GetItemText(row, column) == "main";
    EXPECT_TRUE(hasMain);
}

TEST(GuiTreeTest, SearchIsDepthFirstAndKeepsOneHistoryEntryPerText)
{
    // The tree is root with alpha (holding x), beta, gamma (holding main) and a second main: seven
    // items. The nodes are locals, so the view must not delete them, and they must live as long as
    // it shows them.
    TreeStream root("root"), a("alpha"), ax("x"), b("beta"), c("gamma"), cmain("main"), d("main");
    a.addChild(&ax);
    c.addChild(&cmain);
    for (TreeStream *node : {&a, &b, &c, &d})
        root.addChild(node);
    auto *view = new WxProjectView("SearchTest", app->frame);
    ProjectWindow *panel = view->projectWindow();
    view->setTree(&root);
    EXPECT_EQ(view->root(), &root);
    TreeWindow *tree = panel->body->treeWindow();
    EXPECT_EQ(tree->GetCount(), 7u);

    panel->searchField->SetValue("main");
    panel->search();
    wxTreeItemId found = tree->GetSelection();
    ASSERT_TRUE(found.IsOk());
    // Depth-first order reaches the main below gamma before the one directly below root, although
    // the latter is nearer the top. The item data leads back to the node, which tells the two
    // apart.
    EXPECT_EQ(static_cast<CTreeWindowItem *>(tree->GetItemData(found))->node, &cmain);
    // The search minds case, so "MAIN" matches no node, and the history still holds one entry
    // afterwards.
    panel->searchField->SetValue("MAIN");
    panel->search();
    EXPECT_EQ(tree->GetSelection(), found) << "no match leaves the selection";
    EXPECT_EQ(panel->searchField->GetCount(), 1u);

    // A root without children shows alone; none empties, and refresh then does nothing.
    TreeStream lone("lone");
    view->setTree(&lone);
    EXPECT_EQ(tree->GetCount(), 1u);
    view->setTree(nullptr);
    view->refresh();
    EXPECT_EQ(tree->GetCount(), 0u);
    delete view;
    panel->Destroy();
}

// The callback is a plain function and cannot capture anything, so it leaves its arguments in
// file-level variables. The start value -1 shows a callback that never ran.
static int menuRow = -1, menuItem = -1;
static void *menuData;
static int recordMenuChoice(int, int row, int item, void *data)
{
    menuRow = row;
    menuItem = item;
    menuData = data;
    return 0;
}

TEST(GuiListTest, HeadersRowsAndContextMenu)
{
    auto *view = new WxListView("ListTest", app->frame);
    ListWindow *list = view->listWindow();
    // A row before any header has no column to go into.
    view->addRow("early\tfield");
    EXPECT_EQ(list->GetItemCount(), 0);
    struct Case { const char *header; std::vector<std::pair<const char *, int>> columns; };
    // Columns are separated by tabs, each a name with an optional "@", alignment letter and width.
    // Without "@" the width is 80; "@L" without digits gives 0. An empty name ends the header, so
    // "A\t\tB" yields just A, and a tab at the end adds no column.
    const Case cases[] = {
        {"Name", {{"Name", 80}}},
        {"Size@L", {{"Size", 0}}},
        {"Description@L120\tValue@R140\t", {{"Description", 120}, {"Value", 140}}},
        {"A\t\tB", {{"A", 80}}},
        {"A@R40\tB@L50\tC", {{"A", 40}, {"B", 50}, {"C", 80}}},
    };
    for (const Case &c : cases) {
        view->setHeader(c.header);
        ASSERT_EQ(list->GetColumnCount(), int(c.columns.size())) << c.header;
        for (size_t i = 0; i < c.columns.size(); i++) {
            wxListItem column;
            list->GetColumn(int(i), column);
            EXPECT_EQ(column.GetText(), c.columns[i].first) << c.header;
            EXPECT_EQ(list->columns.at(int(i))->width, c.columns[i].second) << c.header;
        }
        EXPECT_EQ(list->GetItemCount(), 0) << "a header deletes the rows";
    }
    // These columns are from the last case, "A@R40\tB@L50\tC". C names no alignment and gets R.
    EXPECT_EQ(list->columns.at(0)->alignment, 'R');
    EXPECT_EQ(list->columns.at(2)->alignment, 'R');
    EXPECT_EQ(list->columns.at(1)->alignment, 'L');

    *view << "a\t\tb";
    // With three columns the fourth field has nowhere to go and is dropped.
    view->addRow("second\trow\tfields\tdropped");
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemText(0, 0), "a");
    // Unlike in a header, an empty field in a row keeps its place: "a\t\tb" fills columns 0 and 2.
    EXPECT_EQ(list->GetItemText(0, 1), "");
    EXPECT_EQ(list->GetItemText(0, 2), "b");
    view->setRow(0, "c\td");
    EXPECT_EQ(list->GetItemText(0, 1), "d");

    // The chosen menu item goes to the command's callback with the row's data.
    int data0 = 0;
    view->setContextMenu(recordMenuChoice, "First\tone\nSecond\ttwo\n");
    // Row data is matched to rows by index. One pointer for two rows leaves row 1 without data,
    // and its callback gets null.
    view->rowData().append(&data0);
    wxMenu *menu = buildTextMenu("First\tone\nSecond\ttwo\n");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetMenuItemCount(), 2u);
    delete menu;
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    list->runMenuItem(1);
    EXPECT_EQ(menuRow, 1);
    EXPECT_EQ(menuItem, 1);
    EXPECT_EQ(menuData, nullptr) << "the second row has no data";
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    list->runMenuItem(0);
    EXPECT_EQ(menuData, &data0);

    // clear removes the rows and keeps the columns, whereas setHeader replaces both.
    view->clear();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetColumnCount(), 3);
    delete view;
    list->Destroy();
}

TEST(GuiHexDumpTest, FieldsFollowThePageCommandAndEnterRunsHd)
{
    WxHexDumpView probe("Probe", app->frame);
    struct Case { const char *in, *out; };
    // setPageCommand cuts out "-l" together with its value and the space before it, so "hd -l 3"
    // becomes "hd". Other options keep their order.
    const Case cases[] = {
        {"hd -o 0x400 -l 25 -x 4", "hd -o 0x400 -x 4"},
        {"hd -l 3", "hd"},
        {"hd -a 0x10 -x 1", "hd -a 0x10 -x 1"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(probe.setPageCommand(c.in), c.out) << c.in;
    // The probe view is a local, but its window belongs to the frame and would stay there if not
    // destroyed by hand.
    probe.dumpWindow()->Destroy();

    openFixtureOnce();
    enterLine("hd 0x20");
    auto *view = dynamic_cast<WxHexDumpView *>(commandContext.views->findByName("HexDump"));
    ASSERT_NE(view, nullptr);
    HexDumpWindow *panel = view->dumpWindow();
    Notebook *book = app->frame->mainBook();
    EXPECT_EQ(book->GetPage(book->GetSelection()), panel);
    auto *body = panel->body->textWindow();
    EXPECT_NE(std::string(body->GetValue().mb_str()).find("00000020"), std::string::npos);
    // A bare number after "hd" is taken as a file offset, so it is the offset field that follows
    // it.
    EXPECT_EQ(panel->offsetField->GetValue(), "0x20");
    EXPECT_EQ(std::string(view->pageURL()).find("-l"), std::string::npos);
    EXPECT_EQ(std::string(panel->body->pageDownURL()).find("-l"), std::string::npos);

    // A marker text: a command with "-a" updates the offset field and leaves the address field as
    // the user left it. In the fixture, address 0x8049070 lies at file offset 0x1070.
    panel->addressField->SetValue("kept");
    enterLine("hd -a 0x8049070 -x 2 -e b");
    EXPECT_EQ(panel->offsetField->GetValue(), "0x1070");
    EXPECT_EQ(panel->addressField->GetValue(), "kept");
    EXPECT_EQ(panel->wordSizeChoice->GetStringSelection(), "16-bit");
    EXPECT_EQ(panel->endianityChoice->GetStringSelection(), "LSB-first (little-endian)");

    panel->wordSizeChoice->SetSelection(3);
    panel->endianityChoice->SetSelection(0);
    // Two spellings that differ in case count as the same history entry, so the drop-down list
    // holds one.
    for (const char *typed : {"0x8049070", "0X8049070"}) {
        panel->addressField->SetValue(typed);
        panel->textEntered(HexDumpWindow::IdAddress);
    }
    EXPECT_EQ(panel->addressField->GetCount(), 1u);
    // Index 3 of the choice is "64-bit", which is 8 bytes. Pressing Enter in the address field
    // must also pick up the word size chosen in the tool bar.
    EXPECT_EQ(view->wordSize, 8u);
    EXPECT_EQ(panel->offsetField->GetValue(), "0x1070");
    EXPECT_EQ(panel->wordSizeChoice->GetStringSelection(), "64-bit");
}

// A dump page opens at its left edge: appending the page must not leave the
// view scrolled to the end of its last line, past the address columns.
TEST(GuiHexDumpTest, PageOpensScrolledToItsStart)
{
    openFixtureOnce();
    enterLine("hd -w 64");
    pump();
    auto *view = dynamic_cast<WxHexDumpView *>(commandContext.views->findByName("HexDump"));
    ASSERT_NE(view, nullptr);
    HyperTextWindow *body = view->dumpWindow()->body->textWindow();
    // An empty window would pass the position checks below without proving anything.
    ASSERT_GT(body->GetLastPosition(), 0);
    EXPECT_EQ(body->GetInsertionPoint(), 0);
    wxPoint start = body->PositionToCoords(0);
    // Coordinates are relative to the visible area, so a view scrolled right or down would give a
    // negative value here. The 20 pixels leave room for the margin.
    EXPECT_GE(start.x, 0);
    EXPECT_LT(start.x, 20);
    EXPECT_GE(start.y, 0);
    EXPECT_LT(start.y, 20);
}

TEST(GuiDisasmTest, ToolBarFollowsThePageAndEnterRunsDis)
{
    // The line count is removed with its value, while "-nb", which follows it, has to survive.
    String stripped;
    removeLineCountOption("dis -a 0x10 -l 25 -nb", stripped);
    EXPECT_STREQ(stripped.c_str(), "dis -a 0x10 -nb");

    openFixtureOnce();
    enterLine("dis main");
    auto *view = dynamic_cast<WxDisasmView *>(commandContext.views->findByName("Disasm"));
    ASSERT_NE(view, nullptr);
    DisasmWindow *panel = view->disasmWindow();
    EXPECT_EQ(app->frame->mainBook()->findView("Disasm"), view);
    std::string listing(panel->body->textWindow()->GetValue().mb_str());
    EXPECT_NE(listing.find("main"), std::string::npos) << listing;
    EXPECT_TRUE(view->addressMode) << view->pageURL();
    EXPECT_TRUE(panel->addressBox->GetValue().StartsWith("0x")) << view->pageURL();
    EXPECT_TRUE(panel->showOpcodes->GetValue());
    // The line count must be gone from the stored commands, in the view as well as in the text
    // window that handles the paging keys.
    EXPECT_EQ(std::string(view->pageURL()).find("-l"), std::string::npos);
    EXPECT_EQ(std::string(panel->body->pageDownURL()).find("-l"), std::string::npos);

    // "-m" is skipped and the options after it are read.
    view->setPageURL("dis -a 0x8049070 -m -nb");
    EXPECT_TRUE(view->addressMode);
    // The address is shown padded to eight digits, so 0x8049070 appears as 0x08049070.
    EXPECT_EQ(panel->addressBox->GetValue(), "0x08049070");
    EXPECT_FALSE(panel->showOpcodes->GetValue());
    view->setPageURL("dis -o 0x1070");
    EXPECT_EQ(panel->offsetBox->GetValue(), "0x1070");
    // An offset command fills the offset box and leaves the address box with its earlier value.
    EXPECT_EQ(panel->addressBox->GetValue(), "0x08049070");

    // Unchecking Show Opcodes and entering main runs "dis -nb  main".
    panel->showOpcodes->SetValue(false);
    // Entered twice, to see that the history keeps one entry for it and that the unchecked box is
    // not set again by the page that the command shows.
    for (int i = 0; i < 2; i++) {
        panel->addressBox->SetValue("main");
        panel->textEntered(DisasmWindow::IdAddress);
    }
    EXPECT_FALSE(panel->showOpcodes->GetValue());
    EXPECT_FALSE(view->showOpcodes);
    EXPECT_NE(std::string(view->pageURL()).find("-nb"), std::string::npos) << view->pageURL();
    EXPECT_EQ(panel->addressBox->GetCount(), 1u);
}

TEST(GuiDecompTest, AddressBoxAndToolBarLinksRunTheirCommands)
{
    openFixtureOnce();
    enterLine("kiv main");
    auto *view = dynamic_cast<WxDecompView *>(commandContext.views->findByName("Decompile"));
    ASSERT_NE(view, nullptr);
    DecompWindow *panel = view->decompWindow();
    EXPECT_EQ(app->frame->mainBook()->findView("Decompile"), view);
    std::string text(panel->body->textWindow()->GetValue().mb_str());
    EXPECT_NE(text.find("main"), std::string::npos) << text;

    for (const char *typed : {"main", "MAIN"}) {
        panel->addressBox->SetValue(typed);
        panel->addressEntered();
    }
    EXPECT_EQ(panel->addressBox->GetCount(), 1u);

    // "<<" and ">>" walk an empty history; "Disassemble" lists without offsets and bytes.
    panel->runLink(DecompWindow::IdBack);
    panel->runLink(DecompWindow::IdForward);
    ASSERT_NE(std::string(view->disassembleCommand()), "");
    panel->runLink(DecompWindow::IdDisassemble);
    auto *disasm = dynamic_cast<WxDisasmView *>(commandContext.views->findByName("Disasm"));
    ASSERT_NE(disasm, nullptr);
    EXPECT_FALSE(disasm->showOffsets);
    EXPECT_FALSE(disasm->showOpcodes);

    // This view also reads the options of an "hd" command: "-o" and "-x" set its offset and word
    // size, while the line count is cut out as on the other tool-bar pages.
    view->setPageURL("hd -o 0x400 -l 5 -x 2");
    EXPECT_STREQ(view->pageURL(), "hd -o 0x400 -x 2");
    EXPECT_EQ(view->offset, 0x400u);
    EXPECT_EQ(view->wordSize, 2u);
    EXPECT_STREQ(view->setPageCommand("kiv 0x10 -l 40 -x"), "kiv 0x10 -x");
    // "-l" as the last word has no value to remove, and the cut must not run past the end of the
    // text.
    EXPECT_STREQ(view->setPageCommand("kiv -l"), "kiv");
    // SetSize counts the border. Adding the difference between outer and client height makes the
    // client area exactly 300 high, so the body below the 40-pixel strip is 260.
    panel->SetSize(400, 300 + panel->GetSize().GetHeight() - panel->GetClientSize().GetHeight());
    panel->layout();
    EXPECT_EQ(panel->toolBar->GetPosition(), wxPoint(4, 4));
    EXPECT_EQ(static_cast<wxWindow *>(panel->body->window())->GetSize(), wxSize(panel->GetClientSize().GetWidth(), panel->GetClientSize().GetHeight() - 40));
}

// The three tool-bar pages share their frame: paging keys on the panel run
// the view's commands without line counts, and either side may go first.
TEST(GuiToolPageTest, PanelKeysAndLifetimeOfViewAndWindow)
{
    struct Kind {
        const char *name;
        HyperTextView *(*make)(wxWindow *parent);
        // What linesPerPage() returns once the window is gone: 10 for the disassembly view and 0
        // for the other two.
        int linesWithoutWindow;
    };
    const Kind kinds[] = {
        {"hd", [](wxWindow *parent) -> HyperTextView * { return new WxHexDumpView("ProbeHd", parent); }, 0},
        {"dis", [](wxWindow *parent) -> HyperTextView * { return new WxDisasmView("ProbeDis", parent); }, 10},
        {"dec", [](wxWindow *parent) -> HyperTextView * { return new WxDecompView("ProbeDec", parent); }, 0},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        HyperTextView *view = kind.make(app->frame);
        auto *panel = static_cast<ToolPageWindow *>(view->window());
        ASSERT_NE(panel, nullptr);
        view->setContext(&commandContext);
        // A word such as "nopagehd" is no command, so its "not found" answer shows that the key
        // really ran the view's URL.
        std::string word = std::string("nopage") + kind.name;
        view->setPageDownURL((word + " -l 25").c_str());
        EXPECT_EQ(word, view->pageDownURL());
        EXPECT_EQ(word, panel->body->pageDownURL());
        pressKey(panel, WXK_PAGEDOWN, wxEVT_KEY_DOWN);
        EXPECT_NE(transcript().find(word + ": command not found."), std::string::npos);

        // The view goes first: the panel's keys and menu items find no view.
        delete view;
        // Deleting the view clears the panel's pointer to it. The panel's handlers must check that
        // pointer, as the key and the menu event that follow show.
        EXPECT_EQ(panel->view, nullptr);
        pressKey(panel, WXK_PAGEUP, wxEVT_KEY_DOWN);
        wxCommandEvent item(wxEVT_MENU, FirstPopupItem);
        panel->ProcessWindowEvent(item);
        panel->Destroy();

        // The window goes first: the view writes nowhere and stays usable.
        view = kind.make(app->frame);
        static_cast<wxWindow *>(view->window())->Destroy();
        // The link is cleared in the other direction too, so the writes below have to cope with a
        // null window.
        EXPECT_EQ(view->window(), nullptr);
        view->assign("text");
        view->writeLine("more");
        view->setPageURL("hd -o 0x10");
        EXPECT_STREQ(view->pageURL(), "hd -o 0x10");
        EXPECT_EQ(view->linesPerPage(), kind.linesWithoutWindow);
        delete view;
    }
}

TEST(GuiTextEditorTest, TextViewIsAPageShowingItsText)
{
    Notebook *book = app->frame->mainBook();
    size_t pages = book->GetPageCount();
    auto *view = dynamic_cast<TextEditorView *>(tolvarApp->openView("text", "Notes"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->editor(), nullptr);
    EXPECT_EQ(view->window(), view->editor());
    EXPECT_EQ(book->GetPageCount(), pages + 1);
    EXPECT_EQ(book->GetPage(book->GetSelection()), view->editor());
    EXPECT_EQ(book->findView("Notes"), view);

    *view << "anything";
    view->appendChar(' ');
    view->writeLine("more");
    // This view shows link markup literally and does not decode it as the hypertext and HTML views
    // do.
    view->write("@kiv 0x10@x@");
    EXPECT_EQ(view->editor()->GetValue(), "anything more\n@kiv 0x10@x@");
    // beginPage empties the editor at once; text written afterwards starts a new page.
    view->beginPage();
    EXPECT_EQ(view->editor()->GetValue(), "");
    view->assign("again");
    EXPECT_EQ(view->editor()->GetValue(), "again");

    // Once its page is gone the view writes nowhere and stays usable.
    book->removeView(view);
    EXPECT_EQ(book->GetPageCount(), pages);
    // Removing the page destroys the editor window, and the view then has to hold null instead of
    // a stale pointer.
    EXPECT_EQ(view->window(), nullptr);
    *view << "lost";
    view->writeLine("lost");
    delete view;

    auto *editor = new TextEditor(app->frame);
    EXPECT_GT(editor->lineHeight, 0);
    EXPECT_GT(editor->columnWidth, 0);
    EXPECT_EQ(editor->paletteStyles[7].GetTextColour(), wxColour(0, 0, 255));
    editor->Destroy();
}

TEST(GuiDialogTest, OptionsDialogShowsAndSetsTheAnalysisLevel)
{
    // The level is a global that the dialog writes on Ok, so the old value is put back for other
    // tests.
    int saved = analysisLevel;
    analysisLevel = 3;
    {
        OptionsDialog dialog(app->frame);
        ASSERT_EQ(dialog.levelBox->GetCount(), 10u);
        EXPECT_EQ(dialog.levelBox->GetString(9), "9 - unused expression removal");
        EXPECT_EQ(dialog.levelBox->GetSelection(), 3);
        dialog.levelBox->SetSelection(8);
        // run() blocks in a modal loop, so the closing call is queued beforehand and carried out
        // inside that loop. Queued after run(), it would never be reached.
        dialog.CallAfter([&dialog] { dialog.EndModal(wxID_CANCEL); });
        EXPECT_EQ(dialog.run(), -1);
        // Cancel returns -1 and leaves the level at 3, although the list already shows 8. On Ok
        // the index itself becomes the level and the result.
        EXPECT_EQ(analysisLevel, 3);
        dialog.CallAfter([&dialog] { dialog.EndModal(wxID_OK); });
        EXPECT_EQ(dialog.run(), 8);
        EXPECT_EQ(analysisLevel, 8);
    }
    analysisLevel = saved;
}

TEST(GuiDialogTest, TraceDialogEnablesTheFileFieldAndReturnsTheChoice)
{
    String saved;
    saved = traceFilePath.c_str();
    TraceDialog dialog(app->frame);
    EXPECT_EQ(dialog.traceBox->GetSelection(), isTracing() ? 1 : 0);
    dialog.traceBox->SetSelection(0);
    // Setting the selection from code sends no event, so the enabling is updated by hand here.
    // Further down, a radio-box event made by hand tests the handler that does it for a user's
    // click.
    dialog.updateEnabling();
    EXPECT_FALSE(dialog.fileText->IsEnabled());
    EXPECT_FALSE(dialog.browseButton->IsEnabled());
    dialog.traceBox->SetSelection(1);
    wxCommandEvent select(wxEVT_RADIOBOX, TraceDialog::IdTraceBox);
    select.SetEventObject(dialog.traceBox);
    dialog.ProcessWindowEvent(select);
    EXPECT_TRUE(dialog.fileText->IsEnabled());

    dialog.fileText->SetValue("trace.log");
    dialog.CallAfter([&dialog] { dialog.EndModal(wxID_CANCEL); });
    EXPECT_EQ(dialog.run(), -1);
    EXPECT_STREQ(traceFilePath.c_str(), saved.c_str());
    dialog.CallAfter([&dialog] { dialog.EndModal(wxID_OK); });
    // The result has three values: -1 for cancel, 0 for tracing off and 1 for on. Cancel leaves
    // the file path alone, and Ok with tracing on stores the one typed.
    EXPECT_EQ(dialog.run(), 1);
    EXPECT_STREQ(traceFilePath.c_str(), "trace.log");
    dialog.traceBox->SetSelection(0);
    dialog.CallAfter([&dialog] { dialog.EndModal(wxID_OK); });
    EXPECT_EQ(dialog.run(), 0);
    traceFilePath = saved.c_str();
}

TEST(GuiDialogTest, DefineFileAreaFormHasFourFieldsAndReportsConfirmation)
{
    GenericFileAreaDialog *dialog = nullptr;
    GenericFileAreaDialog::create(dialog, app->frame);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Define File Area");
    EXPECT_NE(dialog->fieldControls[3], nullptr);
    // Index 3 holds the last of the four fields; the null after it shows that no fifth was made.
    EXPECT_EQ(dialog->fieldControls[4], nullptr);
    EXPECT_EQ(dialog->infoBox->GetLabel(), "I (Info)");
    dialog->CallAfter([dialog] { dialog->EndModal(wxID_OK); });
    EXPECT_TRUE(dialog->run());
    dialog->CallAfter([dialog] { dialog->EndModal(wxID_CANCEL); });
    EXPECT_FALSE(dialog->run());

    dialog->Destroy();
}

TEST(GuiDialogTest, GenericFormShowsItsValuesAndCopiesNothingBack)
{
    String name("start"), size("0x40");
    // Each entry is a label, the string that supplies the value, and the control, which create()
    // fills in. An entry without a string gets an empty field, and one without a label ends the
    // list.
    DialogField fields[] = {{"Name:", &name, nullptr}, {"Size:", &size, nullptr}, {"Unused:", nullptr, nullptr},
                            {nullptr, nullptr, nullptr}};
    DialogForm form = {};
    GenericDialog::create(form, app->frame, "Area", fields);
    ASSERT_NE(form.dialog, nullptr);
    // The form keeps a pointer to the caller's array and no copy, so the array must live as long
    // as the form is used.
    EXPECT_EQ(form.fields, fields);
    EXPECT_EQ(form.dialog->GetTitle(), "Area");
    EXPECT_EQ(form.dialog->GetName(), "Area");
    for (int i = 0; i < 3; i++)
        ASSERT_NE(fields[i].control, nullptr) << i;
    // The fields and the buttons are laid out, not stacked in one corner.
    EXPECT_GT(fields[1].control->GetPosition().y, fields[0].control->GetPosition().y);
    wxWindow *ok = form.dialog->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetLabel(), "&Ok");
    EXPECT_GT(ok->GetPosition().y, fields[2].control->GetPosition().y);

    // Types into the field while the dialog is open and then confirms. The caller's string must
    // still read "start", so a caller that wants the input has to read the controls.
    form.dialog->CallAfter([&] {
        fields[0].control->SetValue("typed");
        form.dialog->EndModal(wxID_OK);
    });
    EXPECT_TRUE(GenericDialog::run(form));
    EXPECT_STREQ(name.c_str(), "start");
    EXPECT_EQ(fields[1].control->GetValue(), "0x40");
    EXPECT_EQ(fields[2].control->GetValue(), "");
    form.dialog->CallAfter([&] { form.dialog->EndModal(wxID_CANCEL); });
    EXPECT_FALSE(GenericDialog::run(form));
    // The second run filled the control from the string again, replacing the "typed" left by the
    // first.
    EXPECT_EQ(fields[0].control->GetValue(), "start");
    form.dialog->Destroy();
}

TEST(GuiDialogTest, ProjectDialogListsProcessorsAndTargetTemplates)
{
    std::string dir = settingsDir + "/support";
    mkdir(dir.c_str(), 0700);
    // Just two of the four names count: the ending has to be ".kte" with its dot, which rules out
    // "kte". The name shown stops at the first dot, so "PE.v2.kte" is listed as "PE".
    for (const char *file : {"ELF-32-x86.kte", "PE.v2.kte", "readme.txt", "kte"})
        std::ofstream(dir + "/" + file) << "Name: x\n";
    String savedSupport;
    savedSupport = commandContext.supportDir.c_str();
    commandContext.supportDir = dir.c_str();
    ProjectDialog *dialog = new ProjectDialog(app->frame, 0);
    // Can be put back at once, because the dialog reads the directory while it is being
    // constructed.
    commandContext.supportDir = savedSupport.c_str();

    EXPECT_EQ(dialog->GetTitle(), "Project Information");
    ASSERT_EQ(int(dialog->processorBox->GetCount()), commandContext.processors.count());
    for (int i = 0; i < commandContext.processors.count(); i++)
        EXPECT_EQ(dialog->processorBox->GetString(i), commandContext.processors.at(i)->name.c_str());
    EXPECT_EQ(dialog->processorBox->GetValue(), "");
    wxArrayString environments = dialog->environmentBox->GetStrings();
    // The order in which a directory lists its files is not fixed, so the names are sorted before
    // they are compared.
    environments.Sort();
    ASSERT_EQ(environments.size(), 2u);
    EXPECT_EQ(environments[0], "ELF-32-x86");
    EXPECT_EQ(environments[1], "PE");
    EXPECT_EQ(dialog->bigEndianButton->GetName(), "radioButton");
    EXPECT_EQ(dialog->browseButton->GetId(), ProjectDialog::IdBrowse);

    dialog->CallAfter([dialog] { dialog->EndModal(wxID_OK); });
    EXPECT_TRUE(dialog->run());
    dialog->CallAfter([dialog] { dialog->EndModal(wxID_CANCEL); });
    EXPECT_FALSE(dialog->run());

    dialog->Destroy();

    // A support directory that cannot be listed leaves the list empty.
    commandContext.supportDir = "/nonexistent/support";
    ProjectDialog empty(app->frame, 1);
    commandContext.supportDir = savedSupport.c_str();
    EXPECT_EQ(empty.environmentBox->GetCount(), 0u);
}

// By hand: writes the main window to $KIV_GUI_SCREENSHOT as PNG.
TEST(GuiScreenshot, DISABLED_SaveMainWindow)
{
    const char *out = getenv("KIV_GUI_SCREENSHOT");
    ASSERT_NE(out, nullptr);
    enterLine("help");
    enterLine("frobnicate");
    enterLine("showsyms");
    auto *view = static_cast<WxHyperTextView *>(app->frame->openHyperTextView("Links"));
    view->assign("int f(void) // a comment\n{\n    return @kiv 0x1000@g@(\"a//b\");\n}\n");
    // Twenty rounds with 20 ms of sleep give the window at least 0.4 seconds to be laid out and
    // painted before its pixels are copied.
    for (int i = 0; i < 20; i++) {
        pump();
        wxMilliSleep(20);
    }
    wxClientDC dc(app->frame);
    wxSize size = app->frame->GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, size.x, size.y, &dc, 0, 0);
    // The bitmap has to be released from the memory context before it is used elsewhere, here for
    // saving.
    memory.SelectObject(wxNullBitmap);
    // SaveFile needs the PNG handler to be registered, or it fails.
    wxInitAllImageHandlers();
    ASSERT_TRUE(bitmap.SaveFile(out, wxBITMAP_TYPE_PNG));
}
