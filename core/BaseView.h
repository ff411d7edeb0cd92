// The engine's output views. Every command writes into a view: a named
// TStream with further operations for pages, links, lists and trees. The
// engine classes have no display; each front end derives its own classes
// from them and gives the operations one. Text written into a hypertext or
// HTML view is hypertext: "@command@label@" is a link whose activation runs
// the command line, and "@@" stands for one literal at sign.
#ifndef KIV_CORE_BASEVIEW_H
#define KIV_CORE_BASEVIEW_H

#include "core/PtrArray.h"
#include "core/TStream.h"

class CommandContext;
class ViewList;

// Doubles every at sign of text that comes from outside (symbol, section,
// library and type names, string constants) so that, written as hypertext,
// it shows as itself and can never start a command link. Such text belongs
// in shown text and link labels, never in a link's command. Returns out's
// text.
const char *escapeAtSigns(const char *text, String &out);

// A named stream that receives command output and knows its view list and
// the core that made it.
class BaseView : public TStream {
public:
    BaseView() {}
    explicit BaseView(const char *name);
    ~BaseView() override;

    virtual void *window() { return m_window; }
    virtual String &name() { return m_name; }
    // The executor calls it after each command that wrote into the view.
    virtual void endOutput() {}
    virtual void setViewList(ViewList *list) { m_viewList = list; }
    virtual void setFocus() {}
    virtual void setContext(CommandContext *context) { m_context = context; }

    ViewList *viewList() const { return m_viewList; }
    CommandContext *context() const { return m_context; }

protected:
    void *m_window = nullptr;   // the front end's display object
    ViewList *m_viewList = nullptr;
    String m_name;
    CommandContext *m_context = nullptr;
};

// A page of text or HTML.
class TextView : public BaseView {
public:
    TextView() {}
    explicit TextView(const char *name) : BaseView(name) {}

    virtual void beginPage() {}
    virtual void endPage() {}
    virtual void writeLine(const char *text) {}
    virtual void write(const char *hypertext) {}
    virtual void log(const char *text) {}
};

// An HTML page. write converts hypertext links into anchors and hands the
// HTML to append, which the engine class discards.
class HtmlView : public TextView {
public:
    enum { ConvertSize = 4080 };

    HtmlView() {}
    explicit HtmlView(const char *name) : TextView(name) {}

    void assign(const char *text) override { m_insidePre = 0; }
    void beginPage() override;
    void endPage() override;
    void writeLine(const char *text) override;
    void write(const char *hypertext) override;

    bool insidePre() const { return m_insidePre != 0; }

private:
    char m_insidePre = 0;
};

// The menu callback of hypertext and list views: (always 0, line or row,
// menu item, row data or null). Its result is ignored.
typedef int (*ViewMenuCallback)(int unused, int line, int item, void *data);

// Hypertext with navigation URLs (command lines the front end runs to move
// by pages and lines) and a context menu.
class HyperTextView : public TextView {
public:
    HyperTextView() {}
    explicit HyperTextView(const char *name) : TextView(name) {}

    TStream &operator<<(const char *text) override;
    TStream &appendChar(char c) override;

    virtual void setPageURL(const char *line) { m_pageURL = line; }
    virtual void setPageDownURL(const char *line) { m_pageDownURL = line; }
    virtual void setPageUpURL(const char *line) { m_pageUpURL = line; }
    virtual void setLineDownURL(const char *line) { m_lineDownURL = line; }
    virtual void setLineUpURL(const char *line) { m_lineUpURL = line; }
    // menu: lines of a label, a tab and a description, each ended by "\n".
    virtual void setContextMenu(ViewMenuCallback callback, const char *menu);
    virtual void getContextMenu(int column, int line, String &out) { out.copyFrom(m_contextMenu); }
    virtual int onMenuItem(int unused, int line, int item);
    virtual const char *pageURL() { return m_pageURL.c_str(); }
    virtual const char *pageDownURL() { return m_pageDownURL.c_str(); }
    virtual const char *pageUpURL() { return m_pageUpURL.c_str(); }
    virtual const char *lineDownURL() { return m_lineDownURL.c_str(); }
    virtual const char *lineUpURL() { return m_lineUpURL.c_str(); }
    // One attribute number per character, indexing the front end's styles.
    virtual void writeAttributed(const char *text, const unsigned char *attributes) {}
    virtual void writeLineAttributed(int line, const char *text, const unsigned char *attributes) {}
    virtual void setLineAttribute(int line, int attribute) {}
    virtual void scrollToLine(int line) {}
    virtual void setLinesPerPage(int count) { m_linesPerPage = count; }
    virtual int linesPerPage() { return m_linesPerPage; }
    virtual void writeString(const String &text) { write(text.c_str()); }

    void writeLine(const char *text) override;

protected:
    ViewMenuCallback m_menuCallback = nullptr;
    String m_pageURL;
    String m_pageDownURL;
    String m_pageUpURL;
    String m_lineDownURL;
    String m_lineUpURL;
    String m_contextMenu;
    int m_linesPerPage = 0;
};

// Kinds of their own so that each front end can give "hd" and "dis" a window.
class HexDumpView : public HyperTextView {
public:
    HexDumpView() {}
    explicit HexDumpView(const char *name) : HyperTextView(name) {}
};

class DisasmView : public HyperTextView {
public:
    DisasmView() {}
    explicit DisasmView(const char *name) : HyperTextView(name) {}
};

// The decompiler's view, with the command lines of its toolbar.
class DecompView : public HyperTextView {
public:
    DecompView() {}
    explicit DecompView(const char *name) : HyperTextView(name) {}

    // A null line stores the empty text.
    virtual void setPreviousCommand(const char *line) { m_previous = line ? line : ""; }
    virtual void setNextCommand(const char *line) { m_next = line ? line : ""; }
    virtual void setDisassembleCommand(const char *line) { m_disassemble = line ? line : ""; }

    const char *previousCommand() const { return m_previous.c_str(); }
    const char *nextCommand() const { return m_next.c_str(); }
    const char *disassembleCommand() const { return m_disassemble.c_str(); }

private:
    String m_previous;
    String m_next;
    String m_disassemble;
};

// A table. assign sets the header, append and << add a row. A header is the
// column titles, each followed by a tab; a title may end in '@', 'L' or 'R'
// and a width ("Id@R40\tEntry Point@R160\t"). A row is its cells separated
// by tabs.
class ListView : public BaseView {
public:
    ListView() {}
    explicit ListView(const char *name) : BaseView(name) {}

    void assign(const char *text) override { setHeader(text); }
    void append(const char *text) override { addRow(text); }
    TStream &operator<<(const char *text) override;

    virtual void setHeader(const char *text) {}
    virtual void addRow(const char *text) {}
    virtual void setRow(int row, const char *text) {}
    virtual void clear() {}
    virtual void getContextMenu(int row, String &out) { out.copyFrom(m_contextMenu); }
    virtual void setContextMenu(ViewMenuCallback callback, const char *menu);
    virtual int onMenuItem(int row, int item);

    // One pointer per row, filled by the command that fills the list.
    PtrArray<void> &rowData() { return m_rowData; }

protected:
    String m_contextMenu;
    PtrArray<void> m_rowData;
    ViewMenuCallback m_menuCallback = nullptr;
};

// A tree of TreeStream nodes. The engine class does not keep the tree.
class TreeView : public BaseView {
public:
    TreeView() {}
    explicit TreeView(const char *name) : BaseView(name) {}

    void setFocus() override {}
    virtual void setTree(TreeStream *root) {}
    virtual TreeStream *root() { return m_root; }
    virtual void refresh() {}

protected:
    TreeStream *m_root = nullptr;
};

// The project tree; the graphical window passes its operations on to a tree
// view inside it.
class ProjectView : public TreeView {
public:
    ProjectView() {}
    explicit ProjectView(const char *name) : TreeView(name) {}

    void setFocus() override {}
    void setTree(TreeStream *root) override {}
    void refresh() override {}
};

// The open views, found by name. The list does not own its views: a view
// takes itself out when it is destroyed.
class ViewList {
public:
    ViewList() {}
    ViewList(const ViewList &) = delete;
    ViewList &operator=(const ViewList &) = delete;

    void init() { m_items.release(); }
    // The first view whose name equals the text, or null.
    BaseView *findByName(const char *name) const;
    // Lists the view and tells it the list, unless a view of its name is listed.
    void addUnique(BaseView *view);
    // Takes the first entry of the view out; an unlisted view changes nothing.
    void remove(BaseView *view);
    int count() const { return m_items.count(); }
    BaseView *at(int index) const { return m_items.at(index); }
    void append(BaseView *view) { m_items.append(view); }
    void destroy() { m_items.release(); }

private:
    PtrArray<BaseView> m_items;
};

#endif
