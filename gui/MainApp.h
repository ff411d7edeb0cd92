// Start-up of kivtolvar and its application object. MainApp is the
// toolkit's application: it reads the command line, hands the process to
// the socket server or builds the main window. WxTolvarApp is the core's
// application object; it forwards every request of the core to MainApp,
// which carries it out on the main frame.
#ifndef KIV_GUI_MAINAPP_H
#define KIV_GUI_MAINAPP_H

#include <wx/wx.h>

#include "core/TolvarApp.h"

class BaseView;
class MainApp;
class MainFrame;

class WxTolvarApp : public TolvarApp {
public:
    explicit WxTolvarApp(MainApp *app) : mainApp(app) {}

    void loadSettings() override;
    void saveSettings() override;
    BaseView *openView(const char *kind, const char *name) override;
    BaseView *createView(const char *kind, const char *name) override;
    void closeView(BaseView *view) override;
    int showView(BaseView *view) override;
    bool hasPane(const char *name) override;
    void selectView(BaseView *view) override;
    void setStatus(int field, const char *text) override;
    void addInfoLine(const char *first, const char *second, const char *third) override {}

    MainApp *mainApp;
};

// True when the arguments ask for the socket server ("-s"). An option is
// named by its second character; "-c" takes the next argument as its value
// unless that begins with '-'; any other option lets the next argument be
// examined as a new one.
bool wantsSocketServer(int argc, char **argv);

// The server loop of "kivtolvar -s": the socket server's application object
// takes the arguments (its "-e" and "-h" options) and serves until stopped.
// No window and no toolkit are involved.
int runSocketServer(int argc, char **argv);

class MainApp : public wxApp {
public:
    enum { StatusTexts = 5 };

    MainApp();
    ~MainApp() override;

    bool OnInit() override;
    // The window start-up: core, styles, frame, settings, welcome page and
    // the start-up panes.
    void startWindow();

    void loadSettings();
    void saveSettings();
    BaseView *openView(const char *kind, const char *name);
    BaseView *createView(const char *kind, const char *name);
    void closeView(BaseView *view);
    int showView(BaseView *view);
    bool isPaneShown(const char *name);
    void selectView(BaseView *view);
    void setStatus(int field, const char *text);
    const char *statusText(int field) const;

    // The application object of the run (the toolkit keeps one).
    static MainApp *instance;

    MainFrame *frame = nullptr;
    String statusTexts[StatusTexts];
    WxTolvarApp *tolvarApp;
};

#endif
