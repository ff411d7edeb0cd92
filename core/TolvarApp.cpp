/*
 * Gives the base application object its behaviour and lets the core reach the program's own object
 * through plain functions. A view request goes through openView to createView, which makes one
 * view per kind on first use and hands out that same object afterwards. The forwarders use
 * tolvarApp directly, so the program has to store its object before the core calls one.
 */
#include "core/TolvarApp.h"

#include <cstring>

#include "core/BaseView.h"
#include "core/CommandContext.h"

TolvarApp *tolvarApp;

TolvarApp::~TolvarApp()
{
    // The program's application object must not outlive the object: the
    // views deleted below, and any later view, would call into it.
    if (tolvarApp == this)
        tolvarApp = nullptr;
    for (BaseView *&view : m_kindViews) {
        BaseView *gone = view;
        // The slot is emptied before the delete, so code that the view's destructor reaches finds
        // null here and not a view being destroyed.
        view = nullptr;
        delete gone;
    }
}

int TolvarApp::viewKindSlot(const char *kind)
{
    static const char *const kinds[KindSlots] = {"html", "htxt", "tree", "list", "text", "hd", "dis", "dec"};
    for (int i = 0; i < KindSlots; i++)
        if (std::strcmp(kind, kinds[i]) == 0)
            return i;
    return -1;
}

BaseView *TolvarApp::openView(const char *kind, const char *name)
{
    return createView(kind, name);
}

BaseView *TolvarApp::createView(const char *kind, const char *name)
{
    int slot = viewKindSlot(kind);
    // "dis" gives slot 6 and is reported just like an unknown kind's -1: the base object makes
    // views only for slots 0 to 4.
    if (slot < 0 || slot > 4) {
        reportError("Unknown view type!");
        return nullptr;
    }
    if (!m_kindViews[slot]) {
        switch (slot) {
        case 0: m_kindViews[slot] = new HtmlView(""); break;
        case 1: m_kindViews[slot] = new HyperTextView(""); break;
        case 2: m_kindViews[slot] = new TreeView(""); break;
        case 3: m_kindViews[slot] = new ListView(""); break;
        default: m_kindViews[slot] = new TextView(""); break;
        }
    }
    return m_kindViews[slot];
}

int TolvarApp::executeCommand(const String &line, TStream *stream)
{
    // Set before the line runs, so its own output is already plain.
    commandContext.plainOutput = true;
    return commandContext.executeIn(line.c_str(), stream);
}

BaseView *appOpenView(const char *kind, const char *name) { return tolvarApp->openView(kind, name); }
BaseView *appCreateView(const char *kind, const char *name) { return tolvarApp->createView(kind, name); }
int appShowView(BaseView *view) { return tolvarApp->showView(view); }
bool appHasPane(const char *name) { return tolvarApp->hasPane(name); }
void appSelectView(BaseView *view) { tolvarApp->selectView(view); }
void appSetStatus(int field, const char *text) { tolvarApp->setStatus(field, text); }

void appAddInfoLine(const char *first, const char *second, const char *third)
{
    tolvarApp->addInfoLine(first, second, third);
}

void appAddInfoLine(int unused, const char *first, const char *second, const char *third)
{
    tolvarApp->addInfoLine(first, second, third);
}

void onViewOutputDone() {}
