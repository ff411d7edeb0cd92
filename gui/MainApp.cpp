#include "gui/MainApp.h"

#include <string.h>

#include "core/CommandContext.h"
#include "core/IniFile.h"
#include "core/RecentProjects.h"
#include "core/SocketServer.h"
#include "gui/CommandView.h"
#include "gui/DecompWindow.h"
#include "gui/DisasmWindow.h"
#include "gui/HexDumpWindow.h"
#include "gui/HtmlWindow.h"
#include "gui/HyperTextWindow.h"
#include "gui/ListWindow.h"
#include "gui/TextEditor.h"
#include "gui/TreeWindow.h"
#include "gui/MainFrame.h"
#include "gui/Notebook.h"

MainApp *MainApp::instance;

// ---- WxTolvarApp ----------------------------------------------------------------

void WxTolvarApp::loadSettings() { mainApp->loadSettings(); }
void WxTolvarApp::saveSettings() { mainApp->saveSettings(); }
BaseView *WxTolvarApp::openView(const char *kind, const char *name) { return mainApp->openView(kind, name); }
BaseView *WxTolvarApp::createView(const char *kind, const char *name) { return mainApp->createView(kind, name); }
void WxTolvarApp::closeView(BaseView *view) { mainApp->closeView(view); }
int WxTolvarApp::showView(BaseView *view) { return mainApp->showView(view); }
bool WxTolvarApp::hasPane(const char *name) { return mainApp->isPaneShown(name); }
void WxTolvarApp::selectView(BaseView *view) { mainApp->selectView(view); }
void WxTolvarApp::setStatus(int field, const char *text) { mainApp->setStatus(field, text); }

// ---- Command line -----------------------------------------------------------------

bool wantsSocketServer(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!arg || arg[0] != '-')
            continue;
        if (arg[1] == 's')
            return true;
        // The value of "-c" is skipped unless it is an option itself; the
        // argument after any other option is examined as a new argument.
        if (arg[1] == 'c' && i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-')
            i++;
    }
    return false;
}

// ---- MainApp ----------------------------------------------------------------------

MainApp::MainApp()
{
    instance = this;
    tolvarApp = new WxTolvarApp(this);
    ::tolvarApp = tolvarApp;
}

MainApp::~MainApp()
{
    if (instance == this)
        instance = nullptr;
}

bool MainApp::OnInit()
{
    if (wantsSocketServer(argc, argv)) {
        // The server takes the arguments (its "-e" and "-h" options) and
        // becomes the application object; no window is built.
        ServerApp *server = new ServerApp(argc, static_cast<char **>(argv));
        server->run();
        return false;
    }
    startWindow();
    return true;
}

void MainApp::startWindow()
{
    commandContext.init(1, nullptr);
    initTextStyles();
    frame = new MainFrame(&commandContext);
    tolvarApp->loadSettings();
    frame->Show(true);
    commandContext.showWelcome();
    commandContext.createView("prj:Project");
    commandContext.createView("list:ProcInfo");
}

void MainApp::loadSettings()
{
    commandContext.loadSettings();
    if (frame)
        frame->restoreLayout(commandContext.settings);
}

void MainApp::saveSettings()
{
    String path;
    assignSettingsPath(path);
    IniWriter &writer = commandContext.settings;
    if (!writer.open(path.c_str()))
        return;
    if (frame)
        frame->saveLayout(writer);
    commandContext.saveSettings();
    writer.close();
}

typedef BaseView *(*ViewMaker)(const char *name, wxWindow *parent);

template <class View> static BaseView *makeView(const char *name, wxWindow *parent)
{
    return new View(name, parent);
}

// The view kinds: how to make a view of the kind with its window a child of
// a given parent, whether commands open it as a page of the main notebook
// and whether it can be a pane of its own.
static const struct {
    const char *kind;
    ViewMaker make;
    bool page;
    bool pane;
} viewKinds[] = {
    {"html", makeView<WxHtmlView>, true, true},
    {"htxt", makeView<WxHyperTextView>, true, true},
    {"tree", makeView<WxTreeView>, true, true},
    {"list", makeView<WxListView>, true, true},
    {"hd", makeView<WxHexDumpView>, true, false},
    {"dis", makeView<WxDisasmView>, true, false},
    {"dec", makeView<WxDecompView>, true, false},
    {"text", makeView<TextEditorView>, true, false},
    {"prj", makeView<WxProjectView>, false, true},
};

BaseView *MainApp::openView(const char *kind, const char *name)
{
    for (const auto &entry : viewKinds)
        if (frame && kind && entry.page && strcmp(kind, entry.kind) == 0)
            return frame->openPage(entry.make(name, frame->mainBook()), name);
    reportError("Unknown view type!");
    return nullptr;
}

BaseView *MainApp::createView(const char *kind, const char *name)
{
    BaseView *view = nullptr;
    for (const auto &entry : viewKinds)
        if (frame && kind && entry.pane && strcmp(kind, entry.kind) == 0)
            view = entry.make(name, frame);
    if (!view) {
        reportError("Unknown view type!");
        return nullptr;
    }
    frame->addPane(name, view);
    return view;
}

void MainApp::closeView(BaseView *view)
{
    if (frame && frame->mainBook())
        frame->mainBook()->removeView(view);
}

int MainApp::showView(BaseView *view)
{
    if (frame && view)
        frame->addPane(view->name().c_str(), view);
    return 1;
}

bool MainApp::isPaneShown(const char *name)
{
    return frame && frame->isPaneShown(name);
}

void MainApp::selectView(BaseView *view)
{
    if (frame)
        frame->selectView(view);
}

void MainApp::setStatus(int field, const char *text)
{
    if (field < 0 || field >= StatusTexts)
        return;
    if (!statusTexts[field].equals(text ? text : ""))
        statusTexts[field].assign(text ? text : "");
    if (frame)
        frame->setStatusField(field, text);
}

const char *MainApp::statusText(int field) const
{
    return field >= 0 && field < StatusTexts ? statusTexts[field].c_str() : "";
}
