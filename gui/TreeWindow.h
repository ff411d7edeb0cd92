// The tree and project windows. A WxTreeView shows a TreeStream tree in a
// tree control, every node one item, fully expanded; activating an item
// runs its node's command line. The project view "prj:Project" is a panel
// with a Search field over such a tree.
#ifndef KIV_GUI_TREEWINDOW_H
#define KIV_GUI_TREEWINDOW_H

#include <wx/wx.h>
#include <wx/treectrl.h>

#include "core/BaseView.h"
#include "gui/ToolBarPanel.h"

class WxTreeView;
class WxProjectView;

// The item data of one tree item; the tree control deletes it with its item.
class CTreeWindowItem : public wxTreeItemData {
public:
    explicit CTreeWindowItem(TreeStream *node) : node(node) {}

    TreeStream *node;
    wxTreeItemId item;
};

class TreeWindow : public wxTreeCtrl {
public:
    TreeWindow(WxTreeView *view, wxWindow *parent);
    ~TreeWindow() override;

    // Shows node's tree; none empties the control.
    void setRoot(TreeStream *node);
    void rebuild();
    void addChildren(TreeStream *node, const wxTreeItemId &parentItem);
    // Runs the command line of the item's node.
    void activate(const wxTreeItemId &item);
    void detachView() { view = nullptr; }

    WxTreeView *view;
    TreeStream *root = nullptr;

private:
    void onItemActivated(wxTreeEvent &event);
    void onContextMenu(wxContextMenuEvent &event) {}
    void onChar(wxKeyEvent &event) { event.Skip(); }

    wxDECLARE_EVENT_TABLE();
};

class WxTreeView : public TreeView {
public:
    WxTreeView(const char *name, wxWindow *parent);
    ~WxTreeView() override;

    void setFocus() override;
    void setTree(TreeStream *node) override;
    TreeStream *root() override { return m_root; }
    void refresh() override;

    TreeWindow *treeWindow() const { return m_tree; }
    void windowDestroyed();

private:
    TreeWindow *m_tree;
};

class ProjectWindow : public ToolBarPanel {
public:
    enum { IdSearch = 6000 };

    ProjectWindow(WxProjectView *view, wxWindow *parent);
    ~ProjectWindow() override;

    // Selects the first item below parentItem, depth first in display
    // order, whose label contains text (case-sensitive).
    bool findItem(const wxString &text, const wxTreeItemId &parentItem);
    void search();
    void layout();

    wxComboBox *searchField;
    WxTreeView *body;
    WxProjectView *view;

private:
    void onSize(wxSizeEvent &event);
    void onSkip(wxEvent &event) { event.Skip(); }
    void onKey(wxKeyEvent &event) { event.Skip(); }
    void onMouse(wxMouseEvent &event) { event.Skip(); }
    void onContextMenu(wxContextMenuEvent &event) {}
    void onMenu(wxCommandEvent &event) {}
    void onSearchEnter(wxCommandEvent &event) { search(); }

    wxDECLARE_EVENT_TABLE();
};

class WxProjectView : public ProjectView {
public:
    WxProjectView(const char *name, wxWindow *parent);
    ~WxProjectView() override;

    void setFocus() override;
    void setTree(TreeStream *node) override;
    TreeStream *root() override;
    void refresh() override;
    void setContext(CommandContext *core) override;

    ProjectWindow *projectWindow() const { return m_panel; }
    void windowDestroyed() { m_panel = nullptr; m_window = nullptr; }

private:
    ProjectWindow *m_panel;
};

#endif
