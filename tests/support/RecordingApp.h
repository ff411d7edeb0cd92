// An application object for tests whose views keep what is written to them,
// so that HTML, hypertext, list and tree output can be checked. Views are
// named after the name part of their view spec (as the graphical program's
// are), made once per name, and deleted with the application object.
#ifndef KIV_TESTS_SUPPORT_RECORDINGAPP_H
#define KIV_TESTS_SUPPORT_RECORDINGAPP_H

#include "core/BaseView.h"
#include "core/TolvarApp.h"

// What a recording view kept. text: everything written (html: the HTML that
// reached assign/append; hypertext: the hypertext as written); for lists
// header and rows (each row followed by "\n"); for trees the root.
struct Recorded {
    virtual ~Recorded() {}
    String text{""};
    String header{""};
    String rows{""};
    String kind{""};
};

class RecordingApp : public TolvarApp {
public:
    RecordingApp() {}
    ~RecordingApp();

    BaseView *openView(const char *kind, const char *name) override;
    BaseView *createView(const char *kind, const char *name) override { return openView(kind, name); }
    void closeView(BaseView *view) override;
    // Keeps the text in status[field] and appends "field:text\n" to statusLog.
    void setStatus(int field, const char *text) override;

    // A view this object made with that name, or null.
    BaseView *view(const char *name);
    // Its record; null for an unknown name.
    Recorded *record(const char *name);
    int viewsMade() const { return m_made.count(); }

    // Kinds it makes: html, htxt, hd, dis, dec, list, tree, prj, text and
    // cmd (a text view that records appends). Others give null.
    String statusLog{""};

private:
    PtrArray<BaseView> m_made;
};

// Installs a RecordingApp as the program's application object and runs the
// core's start-up; the destructor deletes its views and restores the core.
class RecordingSession {
public:
    RecordingSession();
    ~RecordingSession();
    RecordingApp app;

private:
    TolvarApp *m_previous;
};

Recorded *recordOf(BaseView *view);

#endif
