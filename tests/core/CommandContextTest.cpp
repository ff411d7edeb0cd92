/*
 * Checks how a typed line becomes a call: how it is split, how the command is looked up, which
 * stream receives the output and how posted lines wait for idle steps. Three echo commands write
 * their arguments back, so a test sees both what reached execute and where the text went. They
 * differ in their view spec, which is empty, names a view, or names a kind that nobody makes. The
 * Executor fixture supplies a recording session whose application keeps the text of its views.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Command.h"
#include "core/CommandContext.h"
#include "core/TolvarApp.h"
#include "tests/support/RecordingApp.h"

namespace {

// Writes its argument text, bracketed, to its output.
struct EchoCommand : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &context) override
    {
        *context.output << "[" << args << "]";
        return 1;
    }
};

// A view spec is a kind and a view name with a colon between them, so "htxt:Call Tree" asks for a
// view of kind htxt named "Call Tree". The registry keeps pointers to these objects, so they live
// as long as the program.
EchoCommand echoCommand("t-echo", "Echo the arguments.", "");
EchoCommand treeCommand("t-calltree", "Echo into the call tree.", "htxt:Call Tree");
EchoCommand nowhereCommand("t-nowhere", "Echo into a kind nobody makes.", "zz:Nowhere");

void registerTestCommands()
{
    // SetUp calls this for each test, and the help test expects each of the three commands to be
    // listed just once.
    static bool done;
    if (done)
        return;
    done = true;
    registerCommand(&echoCommand);
    registerCommand(&treeCommand);
    registerCommand(&nowhereCommand);
}

struct Executor : ::testing::Test {
    void SetUp() override { registerTestCommands(); }
    RecordingSession session;

    // Returns only what reached the caller's stream; the result is empty when the command wrote to
    // a view of its own.
    std::string run(const char *line, int expected)
    {
        String out("");
        EXPECT_EQ(commandContext.executeIn(line, &out), expected) << line;
        return out.c_str();
    }
};

} // namespace

TEST_F(Executor, ParsesTheCommandLine)
{
    // Spaces and tabs end the name, but a carriage return does not, so "t-echo\r" is looked up
    // with it and not found. The blanks after the name are dropped and the rest is passed on
    // unchanged: "t-echo   -v  " gives "[-v  ]". A comment line succeeds silently, while an empty
    // line fails as an unknown command.
    struct Case { const char *line; int result; const char *out; } cases[] = {
        {"   # x", 1, ""},
        {"\t#", 1, ""},
        {"t-echo #x", 1, "[#x]"},                     // a later '#' is argument text
        {"", 0, ": command not found.\n"},
        {" \t ", 0, ": command not found.\n"},
        {"Help", 0, "Help: command not found.\n"},
        {"t-echo\r", 0, "t-echo\r: command not found.\n"},
        {"t-echo   -v  ", 1, "[-v  ]"},
        {"\tt-echo\tx\r\n", 1, "[x\r\n]"},
        {"t-echo", 1, "[]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.line, c.result), c.out) << "line: " << c.line;
}

TEST_F(Executor, ReusesViewsByNameThenBySpecThenMakesOne)
{
    // A listed view named after the spec's name part wins.
    HyperTextView byName("Call Tree");
    HyperTextView bySpec("htxt:Call Tree");
    commandContext.registerView(&bySpec);
    commandContext.registerView(&byName);
    EXPECT_EQ(run("t-calltree a", 1), "");
    EXPECT_EQ(commandContext.output, &byName);
    EXPECT_EQ(commandContext.projectRef, &commandContext.project);

    // With the better match off the list, the view named after the whole spec is the next choice.
    // Both views are locals, so both are closed before the test ends.
    commandContext.closeView(&byName);
    run("t-calltree b", 1);
    EXPECT_EQ(commandContext.output, &bySpec);
    commandContext.closeView(&bySpec);

    // Nothing listed: the application object makes "Call Tree", which is
    // registered, handed the core, and found again next time.
    int listed = commandContext.views->count();
    run("t-calltree c", 1);
    BaseView *made = session.app.view("Call Tree");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(commandContext.output, made);
    EXPECT_EQ(made->context(), &commandContext);
    EXPECT_EQ(commandContext.views->count(), listed + 1);
    run("t-calltree d", 1);
    EXPECT_EQ(session.app.viewsMade(), 1);
    // Both runs wrote to the one view, and its text was not cleared in between.
    EXPECT_STREQ(recordOf(made)->text.c_str(), "[c][d]");
}

TEST_F(Executor, AKindWithoutViewsWritesToTheCallersStream)
{
    int listed = commandContext.views->count();
    // No view can be made for the kind zz, so the text comes back to the caller and nothing is
    // added to the list.
    EXPECT_EQ(run("t-nowhere x", 1), "[x]");
    EXPECT_EQ(commandContext.views->count(), listed);
}

TEST_F(Executor, PlainOutputStaysOnAfterTheFirstTextLine)
{
    EXPECT_FALSE(commandContext.plainOutput);
    // Running a line through execute leaves the flag alone; executeCommand with a String to fill
    // turns it on, even for a comment, and nothing here turns it off again.
    commandContext.execute("t-echo");
    EXPECT_FALSE(commandContext.plainOutput);
    String out;
    EXPECT_EQ(session.app.executeCommand(String("# only a comment"), &out), 1);
    EXPECT_TRUE(commandContext.plainOutput);
    commandContext.execute("t-echo");
    EXPECT_TRUE(commandContext.plainOutput);
}

TEST_F(Executor, PostedLinesRunOnePerIdleStepOldestFirst)
{
    commandContext.postCommand("t-echo first");
    commandContext.postCommand("t-echo second");
    commandContext.idle();
    Recorded *transcript = session.app.record("CommandView");
    ASSERT_NE(transcript, nullptr);
    EXPECT_STREQ(transcript->text.c_str(), "[first]");
    commandContext.idle();
    EXPECT_STREQ(transcript->text.c_str(), "[first][second]");
    // The queue is empty by now, so a further idle step runs nothing.
    commandContext.idle();
    EXPECT_STREQ(transcript->text.c_str(), "[first][second]");
}

TEST(CommandContext, ExecuteWithoutATranscriptViewDiscardsItsText)
{
    registerTestCommands();
    // The base application provides no transcript view, yet execute must still run the line and
    // hand back the command's own result.
    TolvarApp plain;
    TolvarApp *previous = tolvarApp;
    tolvarApp = &plain;
    commandContext.init(0, nullptr);
    EXPECT_EQ(commandContext.execute("t-echo x"), 1);
    EXPECT_EQ(commandContext.execute("no-such-command"), 0);
    commandContext.output = nullptr;
    tolvarApp = previous;
}

TEST(CommandRegistry, LooksUpExactNames)
{
    EXPECT_EQ(findCommand("help"), &helpCommand);
    EXPECT_EQ(findCommand("help-"), nullptr);
    EXPECT_EQ(findCommand("Help"), nullptr);
    EXPECT_EQ(findCommand(""), nullptr);
}

TEST_F(Executor, HelpListsTheRegistryNewestFirst)
{
    std::string rows, blocks;
    // The expected page is built from the registry itself, so the test holds whatever other
    // commands are registered.
    for (CommandNode *node = firstCommand(); node; node = node->next) {
        Command *c = node->command;
        rows += std::string("<tr><td>") + c->name().c_str() + "</td><td>" + c->help().c_str() + "</td></tr>\n";
        blocks += std::string("command:") + c->name().c_str() + "\nview:" + c->viewSpec().c_str() +
                  "\nhelp:" + c->help().c_str() + "\n";
    }
    // Newest first: this file's three commands in the reverse of their
    // registration (other tests may register theirs before or after).
    std::string order;
    for (CommandNode *node = firstCommand(); node; node = node->next)
        if (node->command == &echoCommand || node->command == &treeCommand || node->command == &nowhereCommand)
            order += std::string(node->command->name().c_str()) + " ";
    ASSERT_EQ(order, "t-nowhere t-calltree t-echo ");

    // Help writes to its own view, so nothing comes back to the caller.
    EXPECT_EQ(run("help", 1), "");
    Recorded *page = session.app.record("HelpView");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(page->text.c_str()),
              "<html><body><pre>\n<table>" + rows + "</table>\n\n</pre></body></html>\n");

    run("help -vx", 1);   // only the first two characters count
    // The second run replaces the page instead of adding to it. The detailed blocks follow the
    // closing tags of the table page, so those tags appear twice.
    EXPECT_EQ(std::string(page->text.c_str()), "<html><body><pre>\n<table>" + rows +
              "</table>\n\n</pre></body></html>\n" + blocks + "</pre></body></html>\n");
    EXPECT_NE(blocks.find("command:t-echo\nview:\nhelp:"), std::string::npos);
}

TEST(TolvarApp, BaseObjectMakesTheTextKindsOnly)
{
    // The hook takes a lambda without captures, which can reach this string only because it is
    // static.
    static std::string reported;
    reported.clear();
    reportErrorHook = [](const char *text) { reported = text; };
    TolvarApp app;
    BaseView *text = app.createView("text", "Anything");
    ASSERT_NE(dynamic_cast<TextView *>(text), nullptr);
    EXPECT_STREQ(text->name().c_str(), "");
    EXPECT_NE(dynamic_cast<HtmlView *>(app.openView("html", "x")), nullptr);
    EXPECT_NE(dynamic_cast<ListView *>(app.openView("list", "x")), nullptr);
    // The base object does not know the kind "dis", so it answers null and reports the error
    // through the hook.
    EXPECT_EQ(app.openView("dis", "Disasm"), nullptr);
    EXPECT_EQ(reported, "Unknown view type!");
    reportErrorHook = nullptr;
}
