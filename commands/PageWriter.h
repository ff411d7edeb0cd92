// The page a command writes: the command's text view, or, when the
// application object made none, the caller's plain stream (which has no
// pages and no log; a null stream discards the text). Lines are hypertext;
// table text goes through the stream's own append, which an HTML view takes
// as HTML.
#ifndef KIV_COMMANDS_PAGEWRITER_H
#define KIV_COMMANDS_PAGEWRITER_H

#include "core/BaseView.h"
#include "core/TStream.h"

class BinaryFile;
class CommandContext;

class PageWriter {
public:
    explicit PageWriter(TStream *out);

    void beginPage();
    void endPage();
    void writeLine(const char *hypertext);
    void write(const char *hypertext);
    void log(const char *text);
    void append(const char *text);
    TStream &stream() { return *m_out; }

    // The answers of a command that reads the active binary file: there is
    // none, or it is not of the command's format (kind names the format).
    // Both end the page.
    void noActiveBinary();
    void wrongFormat(const char *kind, const char *format);
    // The context's current binary file; without one, the no-binary answer
    // and null.
    BinaryFile *activeBinary(CommandContext &context);

    // printf forms of writeLine, write and append. The text is formatted
    // whole, never cut.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void text(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void table(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // A name read from the file, made inert for the text it goes into:
    // at signs doubled for hypertext (lines), HTML's special characters
    // replaced for the table text of an HTML view.
    const char *lineName(const char *name);
    const char *tableName(const char *name);

private:
    TStream *m_out;
    TextView *m_view;
    bool m_html;
    String m_buffer;
    String m_name;
};

// printf into a String.
void formatInto(String &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
