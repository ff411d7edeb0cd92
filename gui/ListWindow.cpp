/*
 * Shows tab-separated engine lines as rows of a report list. The view forwards each call to its
 * window, which cuts the line into fields and fills the control's cells. A header must come first,
 * because it creates the columns that rows need, and a new header discards the existing rows too.
 * View and window clear each other's pointer on destruction, whichever goes first.
 */
#include "gui/ListWindow.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gui/HyperTextWindow.h"
#include "gui/PopupTextMenu.h"

// ---- ReportBase ---------------------------------------------------------------

ReportBase::ReportBase(wxWindow *parent, const wxString &text)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES,
                 wxDefaultValidator, "listCtrl"),
      title(text)
{
}

wxUIntPtr ReportBase::selectedItemData() const
{
    long row = firstSelected();
    // A selected row whose data is 0 gives the same result as no selection.
    return row < 0 ? 0 : GetItemData(row);
}

// ---- Fields -------------------------------------------------------------------

// Cuts text at tabs. A field longer than limit - 1 characters is cut to that
// length (the rest of it is dropped, the next field starts after the tab).
// With stopAtEmpty the first empty field ends the list.
static void splitFields(const char *text, size_t limit, bool stopAtEmpty, std::vector<std::string> &fields)
{
    const char *p = text ? text : "";
    // An empty field between two tabs is kept unless stopAtEmpty is set, but a tab at the very end
    // adds no field: "a\t\tb" gives three fields and "a\t" gives one.
    while (*p) {
        const char *end = strchr(p, '\t');
        size_t length = end ? size_t(end - p) : strlen(p);
        if (length == 0 && stopAtEmpty)
            return;
        fields.push_back(std::string(p, length < limit ? length : limit - 1));
        if (!end)
            return;
        p = end + 1;
    }
}

// "Name@L120" gives title "Name", alignment 'L' and width 120; plain "Name" gets 'R' and 80.
void parseColumnSpec(const char *field, ColumnSpec &spec)
{
    const char *at = strchr(field, '@');
    if (!at) {
        spec.title = field;
        spec.alignment = 'R';
        spec.width = 80;
        return;
    }
    spec.title = std::string(field, size_t(at - field)).c_str();
    spec.alignment = at[1];
    // With nothing after the '@', at + 2 would lie beyond the terminator, so the width is 0
    // without reading it.
    spec.width = at[1] ? atoi(at + 2) : 0;
}

// ---- ListWindow ---------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ListWindow, ReportBase)
    EVT_LIST_ITEM_ACTIVATED(wxID_ANY, ListWindow::onItemActivated)
    EVT_CONTEXT_MENU(ListWindow::onListContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, ListWindow::onListMenuItem)
wxEND_EVENT_TABLE()

ListWindow::ListWindow(wxWindow *parent, WxListView *owner) : ReportBase(parent, wxEmptyString), view(owner) {}

ListWindow::~ListWindow()
{
    if (view)
        view->windowDestroyed();
}

void ListWindow::setHeader(const char *text)
{
    // Removes rows as well as columns. The specs are freed alongside, so columns keeps the same
    // indexes as the control's columns.
    ClearAll();
    columns.deleteAll();
    std::vector<std::string> fields;
    splitFields(text, HeaderFieldSize, true, fields);
    for (size_t i = 0; i < fields.size(); i++) {
        ColumnSpec *spec = new ColumnSpec;
        parseColumnSpec(fields[i].c_str(), *spec);
        columns.append(spec);
        InsertColumn(long(i), toWx(spec->title.c_str()));
        SetColumnWidth(int(i), spec->width);
    }
}

void ListWindow::addRow(const char *text)
{
    // The control holds no row without a column: a row written before any
    // header is dropped.
    if (GetColumnCount() == 0)
        return;
    long row = GetItemCount();
    std::vector<std::string> fields;
    splitFields(text, RowFieldSize, false, fields);
    // Creates the row with its first field as label, empty for empty text; setRow then fills the
    // cells, the first one again.
    InsertItem(row, toWx(fields.empty() ? "" : fields[0].c_str()));
    setRow(int(row), text);
}

// The row must already exist. Fields beyond the last column are dropped, and columns without a
// field keep their old text: "x" on a three-column row changes only the first cell.
void ListWindow::setRow(int row, const char *text)
{
    std::vector<std::string> fields;
    splitFields(text, RowFieldSize, false, fields);
    int columnCount = GetColumnCount();
    // Without columns the control keeps only the row's label.
    for (size_t i = 0; i < fields.size() && int(i) < columnCount; i++)
        SetItem(row, int(i), toWx(fields[i].c_str()));
}

void ListWindow::showContextMenu(const wxPoint &position)
{
    long row = firstSelected();
    // The menu belongs to the selected row, so without a selection none opens.
    if (row < 0 || !view)
        return;
    String text;
    view->getContextMenu(int(row), text);
    popupTextMenu(this, position, text.c_str());
}

void ListWindow::runMenuItem(int item)
{
    // The selection is read again when an item is chosen; with none, the view gets row -1.
    if (view)
        view->onMenuItem(int(firstSelected()), item);
}

// ---- WxListView ---------------------------------------------------------------

WxListView::WxListView(const char *name, wxWindow *parent) : ListView(name)
{
    m_list = new ListWindow(parent, this);
    m_window = m_list;
}

WxListView::~WxListView()
{
    // The window outlives this view, so it must stop calling it for menus and on its own
    // destruction.
    if (m_list)
        m_list->detachView();
}

void WxListView::setHeader(const char *text)
{
    if (m_list)
        m_list->setHeader(text);
}

void WxListView::addRow(const char *text)
{
    if (m_list)
        m_list->addRow(text);
}

void WxListView::setRow(int row, const char *text)
{
    if (m_list)
        m_list->setRow(row, text);
}

void WxListView::clear()
{
    // Removes the rows but keeps the columns, so rows can be added again without a new header.
    if (m_list)
        m_list->DeleteAllItems();
}
