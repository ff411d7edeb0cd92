// The application object of a program. The core does not know how a program
// shows things: it asks this object to make and show the views that commands
// write into, to display status texts and to load and save settings. The
// base class is also a usable plain application whose views have no display
// and whose status texts go nowhere.
#ifndef KIV_CORE_TOLVARAPP_H
#define KIV_CORE_TOLVARAPP_H

#include "core/TStream.h"

class BaseView;

class TolvarApp {
public:
    TolvarApp() {}
    // Application objects are never deleted while the program runs; one
    // that goes (in a test, or an option replaced by a later one) takes the
    // views it made with it.
    virtual ~TolvarApp();

    virtual int run() { return 0; }
    virtual void loadSettings() {}
    virtual void saveSettings() {}
    // A view the program shows to the user.
    virtual BaseView *openView(const char *kind, const char *name);
    // A view made on the core's behalf. The base object makes the kinds
    // "html", "htxt", "tree", "list" and "text", each with an empty name;
    // any other kind is reported ("Unknown view type!") and gives null.
    virtual BaseView *createView(const char *kind, const char *name);
    // The view is being destroyed; the program drops what it holds for it.
    virtual void closeView(BaseView *view) {}
    virtual int showView(BaseView *view) { return 0; }
    virtual bool hasPane(const char *name) { return false; }
    virtual void selectView(BaseView *view) {}
    // Fields: 0 short messages, 1 current activity, 2 counts and progress,
    // 3 elapsed time.
    virtual void setStatus(int field, const char *text) {}
    // One tab-joined line for the information view; a null first text ends
    // that view's page.
    virtual void addInfoLine(const char *first, const char *second, const char *third) {}
    // Runs a line that arrived as text (console, socket server) and switches
    // the core to plain output for the rest of the run.
    virtual int executeCommand(const String &line, TStream *stream);

    String status[5];

protected:
    // Views without a display keep no text, so one object per kind serves
    // every view name; making a new one per request would leave one
    // unreachable view behind for every command line. Index: viewKindSlot.
    enum { KindSlots = 8 };
    BaseView *m_kindViews[KindSlots] = {};
    // The slot of a kind ("html", "htxt", "tree", "list", "text", "hd",
    // "dis", "dec"), or -1.
    static int viewKindSlot(const char *kind);
};

// The program's one application object; null until the program stores it.
extern TolvarApp *tolvarApp;

// Forwarders to the application object.
BaseView *appOpenView(const char *kind, const char *name);
BaseView *appCreateView(const char *kind, const char *name);
int appShowView(BaseView *view);
bool appHasPane(const char *name);
void appSelectView(BaseView *view);
void appSetStatus(int field, const char *text);
void appAddInfoLine(const char *first, const char *second, const char *third);
void appAddInfoLine(int unused, const char *first, const char *second, const char *third);

// Called by the graphical hypertext view when it finished an output.
void onViewOutputDone();

#endif
