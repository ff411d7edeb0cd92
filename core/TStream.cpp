/*
 * Implements the growing text buffer used as an in-memory stream, a search through labelled trees,
 * and helpers that write HTML pages piece by piece. The stream operators and character helpers all
 * go through assign and append, where the buffer is managed. A String owns one heap block or none,
 * and having no block is a state of its own that comparisons tell apart from an empty text. The
 * HTML helpers only append, so they must be called in the order of the page, from beginPage to
 * endPage.
 */
#include "core/TStream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// ---- TStream ----

TStream &TStream::operator=(const char *text)
{
    assign(text);
    return *this;
}

TStream &TStream::operator<<(const char *text)
{
    append(text);
    return *this;
}

TStream &TStream::assignChar(char c)
{
    char text[2] = { c, 0 };
    assign(text);
    return *this;
}

TStream &TStream::appendChar(char c)
{
    char text[2] = { c, 0 };
    append(text);
    return *this;
}

// ---- String ----

// Callers expect every copy to succeed, so an exhausted C allocator ends the
// program rather than leaving a String that claims text it does not have.
static char *allocText(std::size_t bytes)
{
    char *p = static_cast<char *>(std::malloc(bytes));
    if (!p)
        std::abort();
    return p;
}

static char *copyText(const char *text, int length)
{
    // Lengths and capacities here leave out the terminating zero, hence the extra byte.
    char *p = allocText(length + 1);
    std::memcpy(p, text, length + 1);
    return p;
}

// The empty text answered by c_str for a String without text.
static const char emptyText[1] = { 0 };

String::String(const char *text)
{
    if (text) {
        m_length = m_capacity = (int)std::strlen(text);
        m_text = copyText(text, m_length);
    }
}

String::String(const String &other) : TStream(other)
{
    // Reading through c_str gives the copy of a String without text an allocated empty text,
    // whereas copyFrom keeps the state of having none.
    const char *text = other.c_str();
    m_length = m_capacity = (int)std::strlen(text);
    m_text = copyText(text, m_length);
}

String::~String()
{
    freeText();
}

void String::freeText()
{
    // Resetting the fields lets the String be filled again afterwards.
    std::free(m_text);
    m_text = nullptr;
    m_length = 0;
    m_capacity = 0;
}

void String::assign(const char *text)
{
    if (!text)
        text = "";
    // The text may lie inside the own buffer, so copy before freeing.
    int length = (int)std::strlen(text);
    char *copy = copyText(text, length);
    std::free(m_text);
    m_text = copy;
    // The block fits the text exactly, so the next append that adds anything reallocates.
    m_length = m_capacity = length;
}

void String::append(const char *text)
{
    if (!text)
        return;
    // Even appending an empty text therefore gives a String without text a block of its own.
    if (!m_text) {
        assign(text);
        return;
    }
    int added = (int)std::strlen(text);
    int needed = m_length + added;
    if (needed <= m_capacity) {
        // The source may be part of this buffer, so the ranges can overlap; the extra byte brings
        // the terminating zero along.
        std::memmove(m_text + m_length, text, added + 1);
        m_length = needed;
        return;
    }
    // Leave room so that a run of short appends reallocates only now and
    // then: fifty spare characters for a short text, half as much again for
    // a long one, so that building a procedure's whole text of megabytes
    // copies it a few dozen times rather than once per fifty characters.
    int capacity = std::max(needed + 50, m_capacity + m_capacity / 2);
    // A full text of 10 characters plus 5 gets max(65, 15) = 65, and a full one of 1000 plus 5
    // gets max(1055, 1500) = 1500.
    char *grown = allocText((std::size_t)capacity + 1);
    std::memcpy(grown, m_text, m_length);
    std::memcpy(grown + m_length, text, added + 1);
    // The old block goes only after both copies, because the appended text may lie inside it.
    std::free(m_text);
    m_text = grown;
    m_length = needed;
    m_capacity = capacity;
}

String &String::operator=(const char *text)
{
    assign(text);
    return *this;
}

String &String::operator<<(const char *text)
{
    if (text)
        append(text);
    return *this;
}

String &String::copyFrom(const String &other)
{
    if (&other == this)
        return *this;
    // A source without text makes this String textless too, where assign would leave an allocated
    // empty text.
    if (other.m_text)
        assign(other.m_text);
    else
        freeText();
    return *this;
}

String &String::appendString(const String &other)
{
    // A missing text arrives as null and adds nothing. Appending a String to itself works, as
    // append reads the source before it frees the old block.
    return *this << other.m_text;
}

const char *String::c_str() const
{
    // The pointer holds only until the String next changes, since that may free the block.
    return m_text ? m_text : emptyText;
}

int String::compare(const char *text) const
{
    // A String without text sorts before everything, an empty text included. A null argument
    // counts as an empty text.
    if (!m_text)
        return -1;
    return std::strcmp(m_text, text ? text : "");
}

bool String::equals(const char *text) const
{
    // Having no text equals nothing: neither null, nor an empty text, nor another String without
    // text.
    return m_text && text && std::strcmp(m_text, text) == 0;
}

bool String::equals(const String &other) const
{
    return m_text && other.m_text && std::strcmp(m_text, other.m_text) == 0;
}

bool String::appendIdentifier(const char *name)
{
    // For example, "3d-map" is appended as "_3d_map" and the result is true; "main" goes in as it
    // is and gives false. The casts matter because the character tests are undefined for negative
    // char values.
    bool changed = std::isdigit((unsigned char)name[0]) != 0;
    if (changed)
        appendChar('_');
    for (const char *p = name; *p; p++) {
        bool plain = std::isalnum((unsigned char)*p) || *p == '_';
        changed = changed || !plain;
        appendChar(plain ? *p : '_');
    }
    return changed;
}

void String::keepRange(int from, int to)
{
    if (!m_text)
        return;
    // Keeps the characters from "from" up to but not including "to": "abcdef" with 2 and 4 becomes
    // "cd". Bounds outside the text are pulled in first.
    if (to > m_length)
        to = m_length;
    if (from < 0)
        from = 0;
    int kept = to - from;
    // An empty or reversed range leaves an empty text but keeps the block and its capacity for
    // later appends.
    if (kept <= 0) {
        m_text[0] = 0;
        m_length = 0;
        return;
    }
    std::memmove(m_text, m_text + from, kept);
    m_text[kept] = 0;
    m_length = kept;
}

// ---- TreeStream ----

TreeStream::TreeStream(const char *label) : m_label(label) {}

TreeStream *TreeStream::findByItem(void *item) const
{
    // Direct children are tested before any subtree is entered, so a near match wins over a deeper
    // one under an earlier sibling. The node itself is not tested.
    int n = m_children.count();
    for (int i = 0; i < n; i++)
        if (m_children.data()[i]->m_item == item)
            return m_children.data()[i];
    for (int i = 0; i < n; i++)
        if (TreeStream *found = m_children.data()[i]->findByItem(item))
            return found;
    return nullptr;
}

// ---- HtmlStream ----

void HtmlStream::write(const char *text)
{
    *this << text;
}

void HtmlStream::beginPage(const char *title)
{
    write("<head><title>\n");
    write(title);
    write("</title></head>\n");
    write("<body bgcolor=\"#ffffff\" text=\"#000000\">\n");
    write("<h1>");
    write(title);
    write("</h1><hr>\n");
}

void HtmlStream::endPage() { write("</body></html>\n"); }

void HtmlStream::heading(const char *text)
{
    write("<h1>");
    write(text);
    write("</h1>");
}

void HtmlStream::rule() { write("<hr>"); }
void HtmlStream::beginCentre() { write("<center><br>\n"); }
void HtmlStream::endCentre() { write("</center><br>"); }
void HtmlStream::beginQuote() { write("<blockquote>\n"); }
void HtmlStream::endQuote() { write("</blockquote>\n"); }

void HtmlStream::writeLine(const char *text)
{
    write(text);
    write("<br>");
}

void HtmlStream::tableHeader(const char *const *cells)
{
    write("<center><table cellspacing=6>\n");
    write("<tr valign=top bgcolor=\"#00ffcc\">\n");
    // The cell list carries no count; a null pointer must end it.
    for (; *cells; cells++) {
        write("<td valign=top>");
        write(*cells);
        write("</td>\n");
    }
    write("</tr>\n");
}

void HtmlStream::tableRow(const char *const *cells)
{
    write("<tr valign=top>\n");
    for (; *cells; cells++) {
        write("<td valign=top>");
        // An empty cell gets a non-breaking space as its content. An empty string therefore does
        // not end the row; only the null pointer does.
        write(**cells ? *cells : "&nbsp;");
        write("</td>\n");
    }
    write("</tr>\n\n");
}

void HtmlStream::endTable() { write("</table>\n"); }
