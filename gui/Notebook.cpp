#include "gui/Notebook.h"

#include <stdlib.h>

#include "core/BaseView.h"

wxBEGIN_EVENT_TABLE(Notebook, wxAuiNotebook)
    EVT_AUINOTEBOOK_PAGE_CHANGING(wxID_ANY, Notebook::onPassOn)
    EVT_AUINOTEBOOK_PAGE_CHANGED(wxID_ANY, Notebook::onPassOn)
    EVT_AUINOTEBOOK_PAGE_CLOSE(wxID_ANY, Notebook::onPassOn)
    EVT_AUINOTEBOOK_PAGE_CLOSED(wxID_ANY, Notebook::onPageClosed)
wxEND_EVENT_TABLE()

Notebook::Notebook(wxWindow *parent, const char *name, long style)
    : wxAuiNotebook(parent, wxID_ANY, wxPoint(0, 0), wxSize(430, 200), style)
{
}

Notebook::~Notebook()
{
    while (GetPageCount() > 0)
        DeletePage(0);
    // Deleting a view asks the application object to remove it from the main
    // notebook; the lists are emptied first so that request finds nothing.
    BaseView **views = m_views;
    wxString **names = m_names;
    int count = m_count;
    m_views = nullptr;
    m_names = nullptr;
    m_count = m_capacity = 0;
    for (int i = 0; i < count; i++) {
        delete views[i];
        delete names[i];
    }
    free(views);
    free(names);
}

int Notebook::indexOf(BaseView *view) const
{
    for (int i = 0; i < m_count; i++)
        if (m_views[i] == view)
            return i;
    return -1;
}

void Notebook::dropEntry(int index)
{
    delete m_names[index];
    for (int i = index + 1; i < m_count; i++) {
        m_views[i - 1] = m_views[i];
        m_names[i - 1] = m_names[i];
    }
    m_count--;
}

bool Notebook::addView(BaseView *view, const wxString &title, const wxString &name, bool select,
                       const wxBitmap &bitmap)
{
    if (indexOf(view) >= 0)
        return true;
    wxWindow *window = static_cast<wxWindow *>(view->window());
    if (!window || !AddPage(window, title, true, bitmap))
        return false;
    if (m_count == m_capacity) {
        int capacity = m_capacity + Growth;
        m_views = static_cast<BaseView **>(realloc(m_views, capacity * sizeof *m_views));
        m_names = static_cast<wxString **>(realloc(m_names, capacity * sizeof *m_names));
        m_capacity = capacity;
    }
    m_views[m_count] = view;
    m_names[m_count] = new wxString(name);
    m_count++;
    return true;
}

BaseView *Notebook::findView(const wxString &name)
{
    for (int i = 0; i < m_count; i++)
        if (*m_names[i] == name)
            return m_views[i];
    return nullptr;
}

void Notebook::selectView(BaseView *view)
{
    int index = indexOf(view);
    if (index >= 0 && index != GetSelection())
        SetSelection(index);
}

int Notebook::removeView(BaseView *view)
{
    int index = indexOf(view);
    if (index < 0)
        return 0;
    if (size_t(index) < GetPageCount())
        DeletePage(index);
    dropEntry(index);
    return 1;
}

// The toolkit has deleted the page and destroyed its window. The view can
// no longer show anything, so it goes too: it unregisters from the core,
// and the next command that names it gets a new view with a new page.
void Notebook::onPageClosed(wxAuiNotebookEvent &event)
{
    int index = event.GetSelection();
    if (index >= 0 && index < m_count) {
        BaseView *view = m_views[index];
        dropEntry(index);
        delete view;
    }
    event.Skip();
}
