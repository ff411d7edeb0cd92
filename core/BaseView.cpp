#include "core/BaseView.h"

#include <cstring>

#include "core/CommandContext.h"

const char *escapeAtSigns(const char *text, String &out)
{
    out = "";
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '@')
            out.appendChar('@');
        out.appendChar(*p);
    }
    return out.c_str();
}

BaseView::BaseView(const char *name) : m_name(name) {}

BaseView::~BaseView()
{
    if (m_viewList)
        m_viewList->remove(this);
    if (m_context)
        m_context->closeView(this);
}

// HTML conversion. One buffer is shared by all HTML views: views live on the
// main thread and the conversion is not reentrant.
static char convertBuffer[HtmlView::ConvertSize];

namespace {
// Appends to the conversion buffer without ever writing past its end; the
// last byte is kept for the terminating NUL.
struct Converter {
    int used = 0;
    bool fits(size_t n) const { return used + n < sizeof convertBuffer; }
    void put(const char *text, size_t n)
    {
        std::memcpy(convertBuffer + used, text, n);
        used += int(n);
    }
    void put(const char *text) { put(text, std::strlen(text)); }
};
}

void HtmlView::write(const char *hypertext)
{
    Converter out;
    const char *p = hypertext ? hypertext : "";
    while (*p && out.fits(1)) {
        if (*p != '@') {
            out.put(p++, 1);
            continue;
        }
        if (p[1] == '@') {
            out.put("@", 1);
            p += 2;
            continue;
        }
        // A link: the command up to the next at sign, then the label up to
        // the closing one. Inside the label "@@" is a literal at sign, so a
        // name doubled by escapeAtSigns stays in its label. A link cut off
        // by the end of the text is completed as if it had been closed.
        const char *command = ++p;
        while (*p && *p != '@')
            p++;
        size_t commandLength = size_t(p - command);
        if (*p)
            p++;
        const char *label = p;
        size_t shown = 0;
        while (*p && !(*p == '@' && p[1] != '@')) {
            p += *p == '@' ? 2 : 1;
            shown++;
        }
        const char *labelEnd = p;
        if (*p)
            p++;
        // A link is written whole or not at all; when it does not fit, the
        // rest of the text is dropped.
        if (!out.fits(9 + commandLength + 2 + shown + 4))
            break;
        out.put("<a href=\"");
        out.put(command, commandLength);
        out.put("\">");
        for (const char *q = label; q < labelEnd; q += *q == '@' ? 2 : 1)
            out.put(q, 1);
        out.put("</a>");
    }
    convertBuffer[out.used] = 0;
    append(convertBuffer);
}

void HtmlView::beginPage()
{
    assign("<html><body><pre>\n");
    m_insidePre = 1;
}

void HtmlView::endPage()
{
    append("</pre></body></html>\n");
}

void HtmlView::writeLine(const char *text)
{
    write(text);
    write(m_insidePre ? "\n" : "<br>\n");
}

TStream &HyperTextView::operator<<(const char *text)
{
    write(text);
    return *this;
}

TStream &HyperTextView::appendChar(char c)
{
    char text[2] = {c, 0};
    write(text);
    return *this;
}

void HyperTextView::writeLine(const char *text)
{
    write(text);
    write("\n");
}

void HyperTextView::setContextMenu(ViewMenuCallback callback, const char *menu)
{
    m_menuCallback = callback;
    m_contextMenu = menu;
}

int HyperTextView::onMenuItem(int unused, int line, int item)
{
    if (!m_menuCallback)
        return 0;
    m_menuCallback(0, line, item, nullptr);
    return 1;
}

TStream &ListView::operator<<(const char *text)
{
    addRow(text);
    return *this;
}

void ListView::setContextMenu(ViewMenuCallback callback, const char *menu)
{
    m_menuCallback = callback;
    m_contextMenu = menu;
}

int ListView::onMenuItem(int row, int item)
{
    if (!m_menuCallback)
        return 0;
    // A row the command stored no data for is reported by at() and gets null.
    m_menuCallback(0, row, item, m_rowData.at(row));
    return 1;
}

BaseView *ViewList::findByName(const char *name) const
{
    for (int i = 0; i < m_items.count(); i++) {
        BaseView *view = m_items.data()[i];
        if (view->name().equals(name))
            return view;
    }
    return nullptr;
}

void ViewList::addUnique(BaseView *view)
{
    for (int i = 0; i < m_items.count(); i++)
        if (m_items.data()[i]->name().equals(view->name()))
            return;
    view->setViewList(this);
    m_items.append(view);
}

void ViewList::remove(BaseView *view)
{
    for (int i = 0; i < m_items.count(); i++) {
        if (m_items.data()[i] == view) {
            m_items.erase(i);
            return;
        }
    }
}
