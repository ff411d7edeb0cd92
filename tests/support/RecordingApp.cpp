/*
 * Stands in for the application object in tests: each view it makes also derives from Recorded, so
 * what the program writes can be read back as strings. openView builds a view through makeView,
 * keyed by name, and the overrides then fill the record that record() finds by a side cast.
 * RecordingSession puts such an object into the global tolvarApp for its own lifetime, so sessions
 * that overlap must end in reverse order.
 */
#include "tests/support/RecordingApp.h"

#include <cstdio>
#include <cstring>

#include "core/CommandContext.h"

namespace {
class RecHtmlView : public HtmlView, public Recorded {
public:
    explicit RecHtmlView(const char *name) : HtmlView(name) {}
    void assign(const char *text) override
    {
        // Unlike the other recorders, this one also runs the base class's assign before keeping
        // the text.
        HtmlView::assign(text);
        this->text = text;
    }
    void append(const char *text) override { this->text << text; }
};

template <class V> class RecHyperView : public V, public Recorded {
public:
    explicit RecHyperView(const char *name) : V(name) {}
    void assign(const char *text) override { this->text = text; }
    void append(const char *text) override { this->text << text; }
    void write(const char *text) override { this->text << text; }
};

class RecTextView : public TextView, public Recorded {
public:
    explicit RecTextView(const char *name) : TextView(name) {}
    void assign(const char *text) override { this->text = text; }
    void append(const char *text) override { this->text << text; }
    void write(const char *text) override { this->text << text; }
    void writeLine(const char *text) override { this->text << text << "\n"; }
};

class RecListView : public ListView, public Recorded {
public:
    explicit RecListView(const char *name) : ListView(name) {}
    void setHeader(const char *text) override { header = text; }
    void addRow(const char *text) override { rows << text << "\n"; }
    void clear() override { rows = ""; }
};

template <class V> class RecTreeView : public V, public Recorded {
public:
    explicit RecTreeView(const char *name) : V(name) {}
    // Keeps only the pointer. The this-> is required because m_root belongs to a base that depends
    // on V.
    void setTree(TreeStream *root) override { this->m_root = root; }
};

BaseView *makeView(const char *kind, const char *name)
{
    if (!std::strcmp(kind, "html")) return new RecHtmlView(name);
    if (!std::strcmp(kind, "htxt")) return new RecHyperView<HyperTextView>(name);
    if (!std::strcmp(kind, "hd")) return new RecHyperView<HexDumpView>(name);
    if (!std::strcmp(kind, "dis")) return new RecHyperView<DisasmView>(name);
    if (!std::strcmp(kind, "dec")) return new RecHyperView<DecompView>(name);
    if (!std::strcmp(kind, "list")) return new RecListView(name);
    if (!std::strcmp(kind, "tree")) return new RecTreeView<TreeView>(name);
    if (!std::strcmp(kind, "prj")) return new RecTreeView<ProjectView>(name);
    if (!std::strcmp(kind, "text") || !std::strcmp(kind, "cmd")) return new RecTextView(name);
    return nullptr;
}
}

Recorded *recordOf(BaseView *view)
{
    // BaseView and Recorded are unrelated bases, so only a dynamic_cast can cross between them; it
    // gives null for a view that records nothing.
    return dynamic_cast<Recorded *>(view);
}

RecordingApp::~RecordingApp()
{
    // Each view's destructor takes it out of the core's list.
    while (int n = m_made.count()) {
        BaseView *view = m_made.at(n - 1);
        // Removed before the delete, so m_made never holds a dangling pointer.
        m_made.erase(n - 1);
        delete view;
    }
}

// The name alone decides reuse: opening "x" as html and then as list returns the html view again.
// An unknown kind gives null and registers nothing.
BaseView *RecordingApp::openView(const char *kind, const char *name)
{
    if (BaseView *existing = view(name))
        return existing;
    BaseView *made = makeView(kind, name);
    if (made) {
        recordOf(made)->kind = kind;
        m_made.append(made);
    }
    return made;
}

// Forgets the view without deleting it, so the destructor will no longer delete it and the name
// can be made anew.
void RecordingApp::closeView(BaseView *view)
{
    for (int i = 0; i < m_made.count(); i++)
        if (m_made.at(i) == view) {
            m_made.erase(i);
            return;
        }
}

void RecordingApp::setStatus(int field, const char *text)
{
    status[field] = text;
    char prefix[16];
    // The longest int, -2147483648, needs 13 bytes with colon and terminator, so 16 suffice.
    std::snprintf(prefix, sizeof prefix, "%d:", field);
    statusLog << prefix << text << "\n";
}

BaseView *RecordingApp::view(const char *name)
{
    for (int i = 0; i < m_made.count(); i++)
        if (m_made.at(i)->name().equals(name))
            return m_made.at(i);
    return nullptr;
}

Recorded *RecordingApp::record(const char *name)
{
    BaseView *found = view(name);
    return found ? recordOf(found) : nullptr;
}

RecordingSession::RecordingSession()
{
    m_previous = tolvarApp;
    tolvarApp = &app;
    commandContext.init(0, nullptr);
    // Set after init, so these values hold whatever init stored.
    commandContext.plainOutput = false;
    commandContext.output = nullptr;
}

// The body runs before the member app is destroyed, so tolvarApp already points to the previous
// object while the views are deleted.
RecordingSession::~RecordingSession()
{
    commandContext.output = nullptr;
    tolvarApp = m_previous;
}
