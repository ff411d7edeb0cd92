/*
 * Carries a command's text to its view or, without one, to a plain stream. The constructor settles
 * the target once, and the other methods branch on that choice. The printf forms build their text
 * in one buffer and then pass it to writeLine, write or append. Escaped names live in a second
 * buffer, so they can be arguments of those forms, but the next name replaces them.
 */
#include "commands/PageWriter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/CommandContext.h"

namespace {
TStream discard;

void formatList(String &out, const char *format, va_list args)
{
    char small[512];
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy, taken beforehand.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    // A negative count means a formatting error and gives an empty text. The count leaves out the
    // NUL: 511 characters still fit the small buffer, while 512 take a vector of 513.
    if (n < 0) {
        out = "";
    } else if ((size_t)n < sizeof small) {
        out = small;
    } else {
        std::vector<char> big((size_t)n + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        out = big.data();
    }
    va_end(again);
}
}

void formatInto(String &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    formatList(out, format, args);
    va_end(args);
}

// The casts read m_out, so it has to stay declared before the other two members, and after the
// fallback it is never null.
PageWriter::PageWriter(TStream *out)
    : m_out(out ? out : &discard),
      m_view(dynamic_cast<TextView *>(m_out)),
      m_html(dynamic_cast<HtmlView *>(m_out) != nullptr)
{
}

void PageWriter::beginPage()
{
    if (m_view)
        m_view->beginPage();
}

void PageWriter::endPage()
{
    if (m_view)
        m_view->endPage();
}

void PageWriter::writeLine(const char *hypertext)
{
    if (m_view) {
        m_view->writeLine(hypertext);
    } else {
        *m_out << hypertext;
        *m_out << "\n";
    }
}

void PageWriter::write(const char *hypertext)
{
    if (m_view)
        m_view->write(hypertext);
    else
        *m_out << hypertext;
}

void PageWriter::log(const char *text)
{
    if (m_view)
        m_view->log(text);
}

void PageWriter::append(const char *text)
{
    *m_out << text;
}

void PageWriter::noActiveBinary()
{
    writeLine("No active binary file.");
    writeLine("Open a binary file before using this command.");
    endPage();
}

BinaryFile *PageWriter::activeBinary(CommandContext &context)
{
    if (!context.currentBinary)
        noActiveBinary();
    return context.currentBinary;
}

void PageWriter::wrongFormat(const char *kind, const char *format)
{
    line("This command only applies to %s binary files.", kind);
    write("The currently active file is a ");
    write(lineName(format));
    writeLine(" file.");
    endPage();
}

void PageWriter::line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    formatList(m_buffer, format, args);
    va_end(args);
    writeLine(m_buffer.c_str());
}

void PageWriter::text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    formatList(m_buffer, format, args);
    va_end(args);
    write(m_buffer.c_str());
}

void PageWriter::table(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    formatList(m_buffer, format, args);
    va_end(args);
    append(m_buffer.c_str());
}

const char *PageWriter::lineName(const char *name)
{
    return escapeAtSigns(name, m_name);
}

const char *PageWriter::tableName(const char *name)
{
    // The HTML branch appends character by character, so the buffer must start empty. For "a<b@c"
    // an HTML view gets "a&lt;b@c", another text view "a<b@@c", and a plain stream the name
    // unchanged.
    m_name = "";
    const char *p = name ? name : "";
    if (!m_html) {
        // The table text of any other text view is hypertext.
        return m_view ? escapeAtSigns(p, m_name) : (m_name = p, m_name.c_str());
    }
    for (; *p; p++) {
        switch (*p) {
        case '<': m_name << "&lt;"; break;
        case '>': m_name << "&gt;"; break;
        case '&': m_name << "&amp;"; break;
        default: m_name.appendChar(*p);
        }
    }
    return m_name.c_str();
}
