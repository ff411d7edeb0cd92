// A tabbed notebook whose pages are engine views, kept in two parallel
// lists (view and page name per page index) so that pages can be found,
// selected and removed by view or by name.
#ifndef KIV_GUI_NOTEBOOK_H
#define KIV_GUI_NOTEBOOK_H

#include <wx/wx.h>
#include <wx/aui/auibook.h>

class BaseView;

class Notebook : public wxAuiNotebook {
public:
    enum { Growth = 10 };

    Notebook(wxWindow *parent, const char *name, long style);
    ~Notebook() override;

    virtual bool addView(BaseView *view, const wxString &title, const wxString &name, bool select,
                         const wxBitmap &bitmap);
    virtual BaseView *findView(const wxString &name);
    virtual void selectView(BaseView *view);
    virtual int removeView(BaseView *view);

    int viewCount() const { return m_count; }
    int capacity() const { return m_capacity; }
    BaseView *viewAt(int index) const { return index >= 0 && index < m_count ? m_views[index] : nullptr; }

private:
    int indexOf(BaseView *view) const;
    void dropEntry(int index);
    void onPageClosed(wxAuiNotebookEvent &event);
    void onPassOn(wxAuiNotebookEvent &event) { event.Skip(); }

    int m_capacity = 0;
    int m_count = 0;
    BaseView **m_views = nullptr;
    wxString **m_names = nullptr;

    wxDECLARE_EVENT_TABLE();
};

#endif
