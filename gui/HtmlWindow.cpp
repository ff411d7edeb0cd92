#include "gui/HtmlWindow.h"

#include <string.h>

#include "core/CommandContext.h"
#include "gui/HyperTextWindow.h"

HtmlWindow::HtmlWindow(WxHtmlView *owner, wxWindow *parent)
    : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "htmlWindow"),
      view(owner)
{
}

HtmlWindow::~HtmlWindow()
{
    if (view)
        view->windowDestroyed();
}

// The default handler would load the target as a page; here it is a
// command line.
void HtmlWindow::OnLinkClicked(const wxHtmlLinkInfo &link)
{
    // The converted text may point into the string: keep the string alive.
    wxString href = link.GetHref();
    wxCharBuffer target = href.mb_str(wxConvLibc);
    runTarget(target.data() ? target.data() : "");
}

void HtmlWindow::runTarget(const char *target)
{
    char line[TargetSize];
    strncpy(line, target, sizeof line - 1);
    line[sizeof line - 1] = 0;
    // Panes made at start-up are not given the core; the program has one.
    (context ? context : &commandContext)->execute(line);
}

WxHtmlView::WxHtmlView(const char *name, wxWindow *parent) : HtmlView(name)
{
    m_html = new HtmlWindow(this, parent);
    m_window = m_html;
}

WxHtmlView::~WxHtmlView()
{
    if (m_html)
        m_html->detachView();
}

void WxHtmlView::windowDestroyed()
{
    m_html = nullptr;
    m_window = nullptr;
}

void WxHtmlView::assign(const char *text)
{
    HtmlView::assign(text);
    if (m_html)
        m_html->page = text ? text : "";
}

void WxHtmlView::append(const char *text)
{
    if (m_html && text)
        m_html->page.append(text);
}

void WxHtmlView::setContext(CommandContext *core)
{
    HtmlView::setContext(core);
    if (m_html)
        m_html->setContext(core);
}

void WxHtmlView::endPage()
{
    HtmlView::endPage();
    if (m_html)
        m_html->SetPage(toWx(m_html->page.c_str()));
}
