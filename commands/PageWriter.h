// Writes a command's page through the text view operations of its output
// view; where the output is a plain stream (the caller's, when the
// application object makes no view of the command's kind), the same text
// goes to the stream.
#ifndef KIV_COMMANDS_PAGEWRITER_H
#define KIV_COMMANDS_PAGEWRITER_H

#include "core/BaseView.h"

class PageWriter {
public:
    explicit PageWriter(TStream *out) : m_out(out), m_view(dynamic_cast<TextView *>(out)) {}

    void beginPage()
    {
        if (m_view)
            m_view->beginPage();
    }
    void endPage()
    {
        if (m_view)
            m_view->endPage();
    }
    void writeLine(const char *text)
    {
        if (m_view)
            m_view->writeLine(text);
        else
            *m_out << text << "\n";
    }
    void write(const char *text)
    {
        if (m_view)
            m_view->write(text);
        else
            *m_out << text;
    }
    TStream &stream() { return *m_out; }

private:
    TStream *m_out;
    TextView *m_view;
};

#endif
