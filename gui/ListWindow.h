// The list window: engine "list:" views (the procedure list, the procedure
// information) shown in a report-style list control. A header of column
// widths makes the columns, each later line of tab-separated fields
// a row; a right click offers the view's context menu for the selected row.
#ifndef KIV_GUI_LISTWINDOW_H
#define KIV_GUI_LISTWINDOW_H

#include <wx/wx.h>
#include <wx/listctrl.h>

#include "core/BaseView.h"
#include "core/PtrArray.h"

class WxListView;

// A list control in report mode with single selection and rules between rows.
class ReportBase : public wxListCtrl {
public:
    ReportBase(wxWindow *parent, const wxString &title);

    virtual void setColumnWidth(int column, int width) {}
    virtual void setSortColumn(int column, int order) {}
    // The client data of the first selected row, 0 with none selected.
    wxUIntPtr selectedItemData() const;
    long firstSelected() const { return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

    wxString title;
};

struct ColumnSpec {
    String title;
    char alignment = 'R';
    int width = 80;
};

// Splits one header field into its column: "Title@L120" or a plain title.
void parseColumnSpec(const char *field, ColumnSpec &spec);

class ListWindow : public ReportBase {
public:
    enum { HeaderFieldSize = 1023, RowFieldSize = 1024 };

    ListWindow(wxWindow *parent, WxListView *view);
    ~ListWindow() override;

    void setColumnWidth(int column, int width) override { ReportBase::setColumnWidth(column, width); }
    void setSortColumn(int column, int order) override { ReportBase::setSortColumn(column, order); }

    void setHeader(const char *text);
    void addRow(const char *text);
    void setRow(int row, const char *text);
    void showContextMenu(const wxPoint &position);
    void runMenuItem(int item);
    void detachView() { view = nullptr; }

    WxListView *view;
    OwnedPtrArray<ColumnSpec> columns;

private:
    void onItemActivated(wxListEvent &event) {}
    void onListContextMenu(wxContextMenuEvent &event) { showContextMenu(event.GetPosition()); }
    void onListMenuItem(wxCommandEvent &event) { runMenuItem(event.GetId() - 1000); }

    wxDECLARE_EVENT_TABLE();
};

class WxListView : public ListView {
public:
    WxListView(const char *name, wxWindow *parent);
    ~WxListView() override;

    void setHeader(const char *text) override;
    void addRow(const char *text) override;
    void setRow(int row, const char *text) override;
    void clear() override;

    ListWindow *listWindow() const { return m_list; }
    void windowDestroyed() { m_list = nullptr; m_window = nullptr; }

private:
    ListWindow *m_list;
};

#endif
