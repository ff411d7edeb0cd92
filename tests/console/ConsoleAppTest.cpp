/*
 * Checks which view class the console application makes for each kind, that repeated commands
 * share a view, and that status texts reach standard output. Classes are told apart by
 * dynamic_cast, and the command test installs its own app as the global tolvarApp while it runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/ConsoleApp.h"
#include "core/CommandContext.h"

TEST(ConsoleApp, MakesEngineViewsOfEveryCommandKind)
{
    ConsoleApp app;
    struct Case { const char *kind; bool (*is)(BaseView *); } cases[] = {
        {"html", [](BaseView *v) { return dynamic_cast<HtmlView *>(v) != nullptr; }},
        {"htxt", [](BaseView *v) { return dynamic_cast<HyperTextView *>(v) != nullptr; }},
        {"tree", [](BaseView *v) { return dynamic_cast<TreeView *>(v) != nullptr; }},
        {"list", [](BaseView *v) { return dynamic_cast<ListView *>(v) != nullptr; }},
        {"text", [](BaseView *v) { return dynamic_cast<TextView *>(v) != nullptr; }},
        {"hd", [](BaseView *v) { return dynamic_cast<HexDumpView *>(v) != nullptr; }},
        {"dis", [](BaseView *v) { return dynamic_cast<DisasmView *>(v) != nullptr; }},
        {"dec", [](BaseView *v) { return dynamic_cast<DecompView *>(v) != nullptr; }},
    };
    for (const Case &c : cases) {
        BaseView *view = app.openView(c.kind, "Some Name");
        ASSERT_NE(view, nullptr) << c.kind;
        EXPECT_TRUE(c.is(view)) << c.kind;
        EXPECT_STREQ(view->name().c_str(), "") << c.kind;
        // Views keep no text, so one per kind serves every name.
        EXPECT_EQ(app.createView(c.kind, "Other"), view) << c.kind;
    }
    // These two kinds have no view here, and the answer is null.
    EXPECT_EQ(app.createView("cmd", "CommandView"), nullptr);
    EXPECT_EQ(app.createView("prj", "Project"), nullptr);
}

TEST(ConsoleApp, RepeatedCommandsDoNotPileUpViews)
{
    ConsoleApp app;
    // The global context outlives the local app, so the old pointer is kept for restoring and
    // output is cleared at the end.
    TolvarApp *previous = tolvarApp;
    tolvarApp = &app;
    commandContext.init(0, nullptr);
    String out;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(app.executeCommand(String("help"), &out), 1);
    // A count of 1 after three runs shows that the view listed by the first run is used again.
    EXPECT_EQ(commandContext.views->count(), 1);
    commandContext.output = nullptr;
    tolvarApp = previous;
}

TEST(ConsoleApp, StatusTextsArePrintedOnePerLine)
{
    ConsoleApp app;
    testing::internal::CaptureStdout();
    // The number, 2 or 0, leaves no trace in the printed line.
    app.setStatus(2, "Decompiling 1/2: main");
    app.setStatus(0, "File not found");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Decompiling 1/2: main\nFile not found\n");
}
