/*
 * Starts the graphical program and connects the engine to its main frame. The engine calls
 * WxTolvarApp, which forwards to the MainApp, which works on the frame; most of these calls
 * tolerate a frame that does not exist yet. Startup order matters: context and fonts come before
 * the frame, and the frame before settings and views. Views are made in two ways, through the
 * frame's openers or as panes built here.
 */
#include "gui/MainApp.h"

#include <string.h>

#include "core/CommandContext.h"
#include "core/IniFile.h"
#include "core/RecentProjects.h"
#include "core/SocketServer.h"
#include "gui/CommandView.h"
#include "gui/HtmlWindow.h"
#include "gui/HyperTextWindow.h"
#include "gui/ListWindow.h"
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
    // Starts at 1 to pass over the program name. Only the letter after the dash counts, so
    // "-server" also asks for the server, as does the "-s" in "-c -s".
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

int runSocketServer(int argc, char **argv)
{
    ServerApp *server = new ServerApp(argc, argv);
    return server->run();
}

// ---- MainApp ----------------------------------------------------------------------

MainApp::MainApp()
{
    instance = this;
    // The member hides the global of the same name, hence the "::" on the next line; both point to
    // the same object.
    tolvarApp = new WxTolvarApp(this);
    ::tolvarApp = tolvarApp;
}

MainApp::~MainApp()
{
    // Leaves the pointer alone if another MainApp has taken it over since.
    if (instance == this)
        instance = nullptr;
}

bool MainApp::OnInit()
{
    // main runs the server before the toolkit starts; this is for a start
    // through the toolkit's own entry with "-s" among the arguments.
    if (wantsSocketServer(argc, argv)) {
        runSocketServer(argc, static_cast<char **>(argv));
        // False makes the toolkit quit without entering its event loop; the server's result is not
        // passed on.
        return false;
    }
    startWindow();
    return true;
}

void MainApp::startWindow()
{
    commandContext.init(1, nullptr);
    // Must precede the frame: a HyperTextWindow dereferences boldFont in its constructor.
    initTextStyles();
    frame = new MainFrame(&commandContext);
    // Comes back to MainApp::loadSettings, which restores the layout only if the frame already
    // exists.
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
    // If the file cannot be opened, nothing is saved and no error is reported. The layout and the
    // context's own settings go through the same writer, so it is closed only after both.
    if (!writer.open(path.c_str()))
        return;
    if (frame)
        frame->saveLayout(writer);
    commandContext.saveSettings();
    writer.close();
}

typedef BaseView *(MainFrame::*ViewOpener)(const char *name);

// Kinds are matched exactly, including case. A new kind needs a row here for openView and a branch
// in makePaneView for createView; "prj", for one, exists only there.
static const struct {
    const char *kind;
    ViewOpener opener;
} viewOpeners[] = {
    {"html", &MainFrame::openHtmlView},
    {"htxt", &MainFrame::openHyperTextView},
    {"tree", &MainFrame::openTreeView},
    {"list", &MainFrame::openListView},
    {"hd", &MainFrame::openHexDumpView},
    {"dis", &MainFrame::openDisasmView},
    {"dec", &MainFrame::openDecompView},
    {"text", &MainFrame::openTextView},
};

BaseView *MainApp::openView(const char *kind, const char *name)
{
    // Without a frame or a kind no row matches, so both cases end in the same error as an unknown
    // kind.
    for (const auto &entry : viewOpeners)
        if (frame && kind && strcmp(kind, entry.kind) == 0)
            return (frame->*entry.opener)(name);
    reportError("Unknown view type!");
    return nullptr;
}

// A view of the kind with its window a child of parent; null for a kind
// that has no pane window.
static BaseView *makePaneView(const char *kind, const char *name, wxWindow *parent)
{
    // The kind must not be null here; createView checks that before calling.
    if (strcmp(kind, "html") == 0)
        return new WxHtmlView(name, parent);
    if (strcmp(kind, "htxt") == 0)
        return new WxHyperTextView(name, parent);
    if (strcmp(kind, "tree") == 0)
        return new WxTreeView(name, parent);
    if (strcmp(kind, "list") == 0)
        return new WxListView(name, parent);
    if (strcmp(kind, "prj") == 0)
        return new WxProjectView(name, parent);
    return nullptr;
}

BaseView *MainApp::createView(const char *kind, const char *name)
{
    // The view creates its window as a child of the frame, so the frame must exist first. The pane
    // is added only once the view is complete.
    BaseView *view = frame && kind ? makePaneView(kind, name, frame) : nullptr;
    if (!view) {
        reportError("Unknown view type!");
        return nullptr;
    }
    frame->addPane(name, view);
    return view;
}

void MainApp::closeView(BaseView *view)
{
    // Works through the main book only; without a frame or a book the call does nothing.
    if (frame && frame->mainBook())
        frame->mainBook()->removeView(view);
}

int MainApp::showView(BaseView *view)
{
    if (frame && view)
        frame->addPane(view->name().c_str(), view);
    // The result is 1 even when there was no frame or view to show.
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
    // The text is remembered even before the frame exists, with null stored as empty, so
    // statusText can return it. The frame gets the argument unchanged.
    if (!statusTexts[field].equals(text ? text : ""))
        statusTexts[field].assign(text ? text : "");
    if (frame)
        frame->setStatusField(field, text);
}

const char *MainApp::statusText(int field) const
{
    // A field out of range gives an empty string, never null. Otherwise the pointer leads into the
    // stored text, so do not hold it across a later setStatus.
    return field >= 0 && field < StatusTexts ? statusTexts[field].c_str() : "";
}
