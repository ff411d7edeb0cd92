// Text output streams. Every command writes its output with << into a
// TStream: a String collecting text for the caller, a view, the socket reply,
// or a TreeStream node. String is also the system's owned text type.
#ifndef KIV_CORE_TSTREAM_H
#define KIV_CORE_TSTREAM_H

#include "core/PtrArray.h"

// A stream class needs to define only assign and append; the other four
// write operations reach them.
class TStream {
public:
    virtual ~TStream() {}
    virtual void assign(const char *text) {}
    virtual void append(const char *text) {}
    virtual TStream &operator=(const char *text);
    virtual TStream &operator<<(const char *text);
    virtual TStream &assignChar(char c);
    virtual TStream &appendChar(char c);
};

// An owned, growable NUL-terminated text. A String may hold no text at all;
// it then reads as "" but compares as less than every text.
class String : public TStream {
public:
    String() {}
    String(const char *text);
    String(const String &other);
    ~String() override;

    void assign(const char *text) override;
    void append(const char *text) override;
    String &operator=(const char *text) override;
    String &operator<<(const char *text) override;
    String &operator=(const String &other) { return copyFrom(other); }
    using TStream::assignChar;
    using TStream::appendChar;

    String &copyFrom(const String &other);
    String &appendString(const String &other);

    const char *c_str() const;
    bool hasText() const { return m_text != nullptr; }
    int length() const { return m_length; }
    int capacity() const { return m_capacity; }

    int compare(const char *text) const;
    bool equals(const char *text) const;
    bool equals(const String &other) const;

    // Keeps the characters [from, min(to, length)) at the start of the buffer.
    void keepRange(int from, int to);

    // Appends name as a C identifier: every character that cannot stand
    // in one becomes '_' ("geo::Box" as "geo__Box", "_vptr.Base" as
    // "_vptr_Base"), and a leading digit gets a '_' before it. Returns
    // whether the text had to change.
    bool appendIdentifier(const char *name);

private:
    void freeText();

    char *m_text = nullptr;
    int m_length = 0;
    int m_capacity = 0;
};

// A node of a tree that a command builds for a tree view. Text written to
// the node is ignored; it does not own its children.
class TreeStream : public TStream {
public:
    TreeStream() {}
    explicit TreeStream(const char *label);
    ~TreeStream() override {}

    void setLabel(const char *text) { m_label = text; }
    String &label() { return m_label; }

    void addChild(TreeStream *node) { m_children.append(node); }
    int childCount() const { return m_children.count(); }
    TreeStream *child(int index) const { return m_children.at(index); }

    void *item() const { return m_item; }
    void setItem(void *item) { m_item = item; }
    void *data() const { return m_data; }
    void setData(void *data) { m_data = data; }

    // The first descendant (children before grandchildren) whose front-end
    // handle is the pointer; the node itself is never tested.
    TreeStream *findByItem(void *item) const;

    // The command line that activating the node runs; empty for none.
    String command;

private:
    PtrArray<TreeStream> m_children;
    void *m_item = nullptr;
    void *m_data = nullptr;
    String m_label;
};

// Writes HTML page elements through the stream operations; it produces output
// only in a subclass that defines assign and append.
class HtmlStream : public TStream {
public:
    virtual void beginPage(const char *title);
    virtual void endPage();
    virtual void heading(const char *text);
    virtual void rule();
    virtual void beginCentre();
    virtual void endCentre();
    virtual void beginQuote();
    virtual void endQuote();
    virtual void write(const char *text);
    virtual void writeLine(const char *text);
    // cells: texts ended by a null entry.
    virtual void tableHeader(const char *const *cells);
    virtual void tableRow(const char *const *cells);
    virtual void endTable();
};

#endif
