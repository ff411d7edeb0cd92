/*
 * Tree controls filled from TreeStream nodes, and the project panel that adds a search to one.
 * Setting a tree passes from the project view through the panel's body view to the control, which
 * makes one item per node. Nodes are borrowed, so they must live as long as the control shows
 * them. View and window can each be destroyed first, so each destructor clears the other side's
 * pointer. Activation runs the node's command in the core of the view that owns the control.
 */
#include "gui/TreeWindow.h"

#include "core/CommandContext.h"
#include "gui/HyperTextWindow.h"

// ---- TreeWindow ---------------------------------------------------------------

wxBEGIN_EVENT_TABLE(TreeWindow, wxTreeCtrl)
    EVT_CONTEXT_MENU(TreeWindow::onContextMenu)
    EVT_TREE_ITEM_ACTIVATED(wxID_ANY, TreeWindow::onItemActivated)
    EVT_CHAR(TreeWindow::onChar)
wxEND_EVENT_TABLE()

TreeWindow::TreeWindow(WxTreeView *owner, wxWindow *parent)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_HAS_BUTTONS | wxTR_NO_LINES,
                 wxDefaultValidator, "treeCtrl"),
      view(owner)
{
}

// Reached when the toolkit closes the window before the view goes; the view then stops using the
// control.
TreeWindow::~TreeWindow()
{
    if (view)
        view->windowDestroyed();
}

void TreeWindow::setRoot(TreeStream *node)
{
    root = node;
    if (node)
        rebuild();
    else
        DeleteAllItems();
}

void TreeWindow::rebuild()
{
    if (!root)
        return;
    // This also deletes the old item data, to which the nodes still point until setItem() gives
    // them new data.
    DeleteAllItems();
    CTreeWindowItem *data = new CTreeWindowItem(root);
    root->setItem(data);
    wxTreeItemId rootItem = AddRoot(toWx(root->label().c_str()), -1, -1, data);
    // The id exists only after the item is made, and the item needs its data to be made, so the id
    // is filled in last.
    data->item = rootItem;
    addChildren(root, rootItem);
    // Expanded only after the children are added, since an item without children has nothing to
    // expand.
    Expand(rootItem);
    Refresh();
}

// Adds each child and then its whole subtree before the next sibling, so items keep the order of
// the nodes.
void TreeWindow::addChildren(TreeStream *node, const wxTreeItemId &parentItem)
{
    for (int i = 0; i < node->childCount(); i++) {
        TreeStream *child = node->child(i);
        CTreeWindowItem *data = new CTreeWindowItem(child);
        child->setItem(data);
        wxTreeItemId item = AppendItem(parentItem, toWx(child->label().c_str()), -1, -1, data);
        data->item = item;
        addChildren(child, item);
        Expand(item);
    }
}

void TreeWindow::activate(const wxTreeItemId &item)
{
    if (!item.IsOk())
        return;
    auto *data = static_cast<CTreeWindowItem *>(GetItemData(item));
    if (!data || !data->node)
        return;
    // Panes made at start-up are not given the core; the program has one.
    CommandContext *core = view && view->context() ? view->context() : &commandContext;
    // Copied first: the command may replace the tree and free the node.
    String line;
    line = data->node->command.c_str();
    // Nothing of the item, its data or the node may be used after this call.
    core->execute(line.c_str());
}

void TreeWindow::onItemActivated(wxTreeEvent &event)
{
    activate(event.GetItem());
}

// ---- WxTreeView ---------------------------------------------------------------

WxTreeView::WxTreeView(const char *name, wxWindow *parent) : TreeView(name)
{
    m_tree = new TreeWindow(this, parent);
    m_window = m_tree;
}

WxTreeView::~WxTreeView()
{
    // Otherwise the control, which can outlive the view, would call back into a deleted object.
    if (m_tree)
        m_tree->detachView();
}

void WxTreeView::windowDestroyed()
{
    m_tree = nullptr;
    m_window = nullptr;
}

void WxTreeView::setFocus()
{
    if (m_tree)
        m_tree->SetFocus();
}

void WxTreeView::setTree(TreeStream *node)
{
    // Kept even without a control, so root() still answers after the window has closed.
    m_root = node;
    if (m_tree)
        m_tree->setRoot(node);
}

void WxTreeView::refresh()
{
    if (m_tree)
        m_tree->rebuild();
}

// ---- ProjectWindow ------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ProjectWindow, ToolBarPanel)
    EVT_KEY_DOWN(ProjectWindow::onKey)
    EVT_CHAR(ProjectWindow::onKey)
    EVT_MOUSE_EVENTS(ProjectWindow::onMouse)
    EVT_SIZE(ProjectWindow::onSize)
    EVT_CONTEXT_MENU(ProjectWindow::onContextMenu)
    EVT_MENU_RANGE(1000, 1100, ProjectWindow::onMenu)
    EVT_COMBOBOX(ProjectWindow::IdSearch, ProjectWindow::onMenu)
    EVT_TEXT(ProjectWindow::IdSearch, ProjectWindow::onMenu)
    EVT_TEXT_ENTER(ProjectWindow::IdSearch, ProjectWindow::onSearchEnter)
wxEND_EVENT_TABLE()

ProjectWindow::ProjectWindow(WxProjectView *owner, wxWindow *parent) : ToolBarPanel(parent), view(owner)
{
    addLabel("Search: ");
    searchField = addComboBox(IdSearch);
    toolBar->Realize();
    body = new WxTreeView("", this);
    layout();
}

ProjectWindow::~ProjectWindow()
{
    // The body's tree control is a child of this panel and goes with it;
    // the body view itself belongs to the panel.
    delete body;
    if (view)
        view->windowDestroyed();
}

void ProjectWindow::layout()
{
    placeBody(body->treeWindow());
}

void ProjectWindow::onSize(wxSizeEvent &event)
{
    layout();
    event.Skip();
}

void ProjectWindow::search()
{
    wxString text = searchField->GetValue();
    // The text is remembered whether or not it is found.
    rememberEntry(searchField, text);
    TreeWindow *tree = body->treeWindow();
    // An empty tree has no valid root item to start from.
    if (tree && tree->GetRootItem().IsOk())
        findItem(text, tree->GetRootItem());
}

// The label of parentItem itself is not tested, so a search never selects the root. An item is
// tested before its children: with A holding "Main 1" and a later sibling "Main 2", "Main" selects
// "Main 1". Each search starts from the top, so repeating it selects the same item.
bool ProjectWindow::findItem(const wxString &text, const wxTreeItemId &parentItem)
{
    TreeWindow *tree = body->treeWindow();
    // Each level of the recursion needs its own cookie, or the outer loop would lose its place.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parentItem, cookie); item.IsOk();
         item = tree->GetNextChild(parentItem, cookie)) {
        if (tree->GetItemText(item).Contains(text)) {
            tree->SelectItem(item);
            tree->SetFocus();
            tree->EnsureVisible(item);
            return true;
        }
        if (tree->ItemHasChildren(item) && findItem(text, item))
            return true;
    }
    return false;
}

// ---- WxProjectView ------------------------------------------------------------

WxProjectView::WxProjectView(const char *name, wxWindow *parent) : ProjectView(name)
{
    m_panel = new ProjectWindow(this, parent);
    m_window = m_panel;
}

WxProjectView::~WxProjectView()
{
    // The panel may live on after the view; with a null view its destructor skips the call back.
    if (m_panel)
        m_panel->view = nullptr;
}

void WxProjectView::setFocus()
{
    if (m_panel)
        m_panel->body->setFocus();
}

void WxProjectView::setTree(TreeStream *node)
{
    m_root = node;
    if (m_panel)
        m_panel->body->setTree(node);
}

TreeStream *WxProjectView::root()
{
    // With a panel the body holds the root; without one the view's own copy, stored by setTree(),
    // is returned.
    return m_panel ? m_panel->body->root() : m_root;
}

void WxProjectView::refresh()
{
    if (m_panel)
        m_panel->body->refresh();
}

void WxProjectView::setContext(CommandContext *core)
{
    ProjectView::setContext(core);
    // The tree control asks the body view, not this one, for its core, so without this the items
    // would run in the program's core.
    if (m_panel)
        m_panel->body->setContext(core);
}
