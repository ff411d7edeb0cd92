// The HTML window: engine views of kind "html" (the welcome page, help,
// file maps, header dumps) collect their page as HTML text and hand it to a
// wxHtmlWindow at the end of the page. An anchor's target is a command line
// that a click runs at once.
#ifndef KIV_GUI_HTMLWINDOW_H
#define KIV_GUI_HTMLWINDOW_H

#include <wx/wx.h>
#include <wx/html/htmlwin.h>

#include "core/BaseView.h"

class CommandContext;
class WxHtmlView;

class HtmlWindow : public wxHtmlWindow {
public:
    enum { TargetSize = 512 };

    HtmlWindow(WxHtmlView *view, wxWindow *parent);
    ~HtmlWindow() override;

    void setContext(CommandContext *core) { context = core; }
    void OnLinkClicked(const wxHtmlLinkInfo &link) override;
    // Runs a link target as a command line, cut to its first 511 characters.
    void runTarget(const char *target);
    void detachView() { view = nullptr; }

    String page;
    WxHtmlView *view;
    CommandContext *context = nullptr;
};

class WxHtmlView : public HtmlView {
public:
    WxHtmlView(const char *name, wxWindow *parent);
    ~WxHtmlView() override;

    void assign(const char *text) override;
    void append(const char *text) override;
    void setContext(CommandContext *core) override;
    void endPage() override;

    // The window, or null once the toolkit destroyed it.
    HtmlWindow *htmlWindow() const { return m_html; }
    void windowDestroyed();

private:
    HtmlWindow *m_html;
};

#endif
