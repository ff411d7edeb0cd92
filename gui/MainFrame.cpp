/*
 * Builds the top-level window and turns menu choices into text command lines that the core
 * executes. Most handlers follow one path: take a file name or a menu id, form a line, and pass it
 * to the core through run or runFormatted. Views travel the other way: an opener wraps a new view
 * in a page of the main notebook, and addPane docks one beside the notebooks. The layout spans two
 * runs: saveLayout writes one text per pane, restoreLayout reads them into paneRecords, and
 * addPane applies the record of the same name, so the layout must be restored before the panes are
 * added.
 */
#include "gui/MainFrame.h"

#include <stdio.h>

#include <algorithm>

#include "core/CommandContext.h"
#include "core/IniFile.h"
#include "gui/CommandView.h"
#include "gui/DecompWindow.h"
#include "gui/Dialogs.h"
#include "commands/ProjectFileCommands.h"
#include "gui/TextEditor.h"
#include "gui/DisasmWindow.h"
#include "gui/HexDumpWindow.h"
#include "gui/HtmlWindow.h"
#include "gui/HyperTextWindow.h"
#include "gui/ListWindow.h"
#include "gui/TreeWindow.h"
#include "gui/MainApp.h"
#include "gui/Notebook.h"

// Each filter is a description and a pattern parted by '|', the toolkit's wildcard form.
// chooseFile appends a second such pair, so these must not end in '|'.
static const char *const projectFilter = "Project files (*.kpj)|*.kpj";
static const char *const typesFilter = "Type definition files (*.ojd)|*.ojd";

// Shared by the whole run so that each remembers its last directory and file.
static wxFileDialog *openFileDialog;
static wxFileDialog *saveProjectDialog;
static wxFileDialog *saveDecompiledDialog;

// Makes the dialog at the first call and stores it through the reference. Later calls get the same
// object back and their message, wildcard and style are ignored, so whatever must differ between
// calls has to be set on the returned dialog, as chooseFile does with the wildcard.
static wxFileDialog *sharedDialog(wxFileDialog *&dialog, wxWindow *parent, const char *message,
                                  const char *wildcard, long style)
{
    if (!dialog)
        dialog = new wxFileDialog(parent, message, wxEmptyString, wxEmptyString, wildcard, style,
                                  wxDefaultPosition, wxDefaultSize, "filedlg");
    return dialog;
}

// Several ids share a handler, which tells them apart by event.GetId(). onDebugPane and
// onViewCommand subtract the first id of their group and use the result as an array index, so the
// ids of each group must stay consecutive in the enum and in the order of the handler's array.
// IdProjectPane is bound in the constructor instead.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_MENU(IdNewProject2, MainFrame::onNewProject)
    EVT_MENU(IdOpenProject2, MainFrame::onOpenProject)
    EVT_MENU(IdSaveProject2, MainFrame::onSaveProject)
    EVT_MENU(IdSaveProject3, MainFrame::onSaveProject)
    EVT_MENU(IdCloseProject2, MainFrame::onCloseProject)
    EVT_MENU(IdNewProject, MainFrame::onNewProject)
    EVT_MENU(IdOpenProject, MainFrame::onOpenProject)
    EVT_MENU(IdReloadProject, MainFrame::onNothing)
    EVT_MENU(IdSaveProject, MainFrame::onSaveProject)
    EVT_MENU(IdSaveProjectAs, MainFrame::onSaveProject)
    EVT_MENU(IdCloseProject, MainFrame::onCloseProject)
    EVT_MENU(IdBatchList, MainFrame::onNothing)
    EVT_MENU(IdExit, MainFrame::onExit)
    EVT_CLOSE(MainFrame::onClose)
    EVT_MENU(IdMemoryPane, MainFrame::onDebugPane)
    EVT_MENU(IdRegistersPane, MainFrame::onDebugPane)
    EVT_MENU(IdStackPane, MainFrame::onDebugPane)
    EVT_MENU(IdBreaksPane, MainFrame::onDebugPane)
    EVT_MENU(IdVariablesPane, MainFrame::onDebugPane)
    EVT_MENU(IdFocusCommand, MainFrame::onFocusCommand)
    EVT_MENU(IdCommandPane, MainFrame::onCommandPane)
    EVT_MENU(IdOptions, MainFrame::onOptions)
    EVT_MENU(IdNextPage, MainFrame::onNextPage)
    EVT_MENU(IdPreviousPage, MainFrame::onPreviousPage)
    EVT_MENU(IdStepInto, MainFrame::onDebugCommand)
    EVT_MENU(IdStepOver, MainFrame::onDebugCommand)
    EVT_MENU(IdStepInstruction, MainFrame::onDebugCommand)
    EVT_MENU(IdStepOverInstruction, MainFrame::onDebugCommand)
    EVT_MENU(IdContinue, MainFrame::onDebugCommand)
    EVT_MENU(IdStop, MainFrame::onDebugCommand)
    EVT_MENU(IdDefineFileArea, MainFrame::onDefineFileArea)
    EVT_MENU(IdTargetMap, MainFrame::onViewCommand)
    EVT_MENU(IdFileMap, MainFrame::onViewCommand)
    EVT_MENU(IdSymbols, MainFrame::onViewCommand)
    EVT_MENU(IdCallTree, MainFrame::onViewCommand)
    EVT_MENU(IdTypeTree, MainFrame::onViewCommand)
    EVT_MENU(IdTrace, MainFrame::onTrace)
    EVT_MENU(IdLoadTypes, MainFrame::onLoadTypes)
    EVT_MENU(IdSaveDecompiled, MainFrame::onSaveDecompiled)
    EVT_TIMER(IdStatusTimer, MainFrame::onTimer)
    EVT_IDLE(MainFrame::onIdle)
wxEND_EVENT_TABLE()

// The first size holds the three panes of the bottom row (each at least 300
// wide) side by side: a narrower frame squeezes the last one to a sliver
// too thin for its scroll bars.
MainFrame::MainFrame(CommandContext *core)
    : wxFrame(nullptr, wxID_ANY, "KivTolvar", wxDefaultPosition, wxSize(960, 640), wxDEFAULT_FRAME_STYLE, "frame"),
      core(core)
{
    // The frame is the timer's owner and the id matches the EVT_TIMER entry, which is what brings
    // the ticks to onTimer. It is started at the end of the constructor, when the window is
    // complete.
    timer = new wxTimer(this, IdStatusTimer);
    // The manager needs its window before panes are added and laid out.
    auiManager.SetManagedWindow(this);
    // The bottom row may take up to half the height, so that at the first
    // start the command transcript is tall enough for its scroll bar.
    auiManager.SetDockSizeConstraint(0.5, 0.5);
    // Four fields, matching the loop bound in onTimer. Changing one means changing the other.
    CreateStatusBar(4, wxSTB_DEFAULT_STYLE, 0, "status_line");
    buildMenus();
    Bind(wxEVT_MENU, &MainFrame::onProjectPane, this, IdProjectPane);

    // This notebook has to exist before showCommandView is called, because the command view is
    // created as its child and added as its page.
    infoNotebook = new Notebook(this, "InfoNotebook", wxAUI_NB_DEFAULT_STYLE);
    auiManager.AddPane(infoNotebook,
                       wxAuiPaneInfo().Name("InfoNotebook").Caption("Info").Bottom().MinSize(300, 100).BestSize(300, 200).CloseButton(false));
    infoNotebook->SetSize(300, 300);
    commandView = nullptr;
    showCommandView();

    mainNotebook = new Notebook(this, "MainNotebook", wxAUI_NB_DEFAULT_STYLE);
    auiManager.AddPane(mainNotebook, wxAuiPaneInfo().Name("MainNotebook").CenterPane().CloseButton(false));
    auiManager.GetPane("InfoNotebook").Show();
    // AddPane and Show only record what is wanted; Update carries out the layout.
    auiManager.Update();
    timer->Start(100, wxTIMER_CONTINUOUS);
}

MainFrame::~MainFrame()
{
    // The dialogs are children of this frame, so they are deleted while it still exists. Clearing
    // the pointers lets sharedDialog make new ones for a later frame instead of returning deleted
    // ones.
    delete openFileDialog;
    delete saveProjectDialog;
    delete saveDecompiledDialog;
    openFileDialog = saveProjectDialog = saveDecompiledDialog = nullptr;
    // The manager must let go of the frame before the frame's window is destroyed, since it is
    // hooked into the frame's event handling.
    auiManager.UnInit();
    paneRecords.clear();
    timer->Stop();
    delete timer;
    // These two menus were never appended to the menu bar, so no other owner deletes them. The
    // menus on the bar go with the bar.
    delete debugMenu;
    delete areaMenu;
    // The notebooks go with the frame's children; views deleted then must no
    // longer reach this frame through the application object.
    if (MainApp::instance && MainApp::instance->frame == this)
        MainApp::instance->frame = nullptr;
}

// Each menu is described by a static table and built by one lambda. An entry with id 0 becomes a
// separator. In a label, '&' marks the mnemonic letter and the text after the tab is the
// accelerator key.
void MainFrame::buildMenus()
{
    struct Item { int id; const char *label; const char *help; };
    auto fill = [](wxMenu *menu, const Item *items, int count) {
        for (int i = 0; i < count; i++) {
            if (items[i].id == 0)
                menu->AppendSeparator();
            else
                menu->Append(items[i].id, items[i].label, items[i].help, wxITEM_NORMAL);
        }
        return menu;
    };
    static const Item fileItems[] = {
        {IdNewProject, "&New Project...", "Start a new project"},
        {IdOpenProject, "&Open Project...", "Open an existing project"},
        {IdReloadProject, "&Reload Project\tCtrl+R", "Reload current project losing all unsaved data"},
        {IdSaveProject, "&Save Project\tCtrl-S", "Save current project"},
        {IdSaveProjectAs, "Save Project &As...", "Save current project"},
        {IdCloseProject, "&Close Project", "Close current project"},
        {0, nullptr, nullptr},
        {IdBatchList, "Load &Batch List", "Builds multiple projects"},
        {0, nullptr, nullptr},
        {IdExit, "E&xit", "Exit"},
    };
    static const Item viewItems[] = {
        {IdTargetMap, "&Target Map", "Show the extracted target map"},
        {IdFileMap, "&File Map", "Show the file layout"},
        {IdSymbols, "&Symbols", "Show the extracted symbol table"},
        {IdCallTree, "&Call Tree", "Show the computed call tree"},
        {IdTypeTree, "T&ype Tree", "Show the computed type tree"},
        {IdProjectPane, "Project\tCtrl+0", "Show the project view"},
        {IdCommandPane, "Command\tCtrl+1", "Show the command view"},
        {IdOptions, "Options", "Change options"},
    };
    static const Item decompileItems[] = {
        {IdTrace, "T&race", "Enable/disable diagnostic trace"},
        {IdLoadTypes, "&Load Types", "Load types from an external file"},
        {IdSaveDecompiled, "Save to &File", "Decompile entire program to a file"},
    };
    static const Item debugItems[] = {
        {IdStepInto, "&Step into\tF11", "Step to the next statement"},
        {IdStepOver, "Step &over\tF10", "Step to the next statement skipping function calls"},
        {IdContinue, "&Continue\tF5", "Continue execution"},
        {IdStop, "&Stop\tCtrl+C", "Stop execution"},
        {IdStepInstruction, "Step &instruction\tShift+F11", "Step to the next instruction"},
        {IdStepOverInstruction, "Step over instruction\tShift+F10",
         "Step to the next instruction skipping function calls"},
    };
    static const Item areaItems[] = {
        {IdDefineFileArea, "Define File Area...", "Define an area of the binary file as being text,data,info"},
    };
    // Append hands each menu to the bar and SetMenuBar hands the bar to the frame, so none of them
    // is deleted by hand.
    menuBar = new wxMenuBar;
    menuBar->Append(fill(new wxMenu, fileItems, WXSIZEOF(fileItems)), "&File");
    menuBar->Append(fill(new wxMenu, decompileItems, WXSIZEOF(decompileItems)), "De&compile");
    menuBar->Append(fill(new wxMenu, viewItems, WXSIZEOF(viewItems)), "&View");
    SetMenuBar(menuBar);
    // Built but kept off the bar.
    debugMenu = fill(new wxMenu, debugItems, WXSIZEOF(debugItems));
    areaMenu = fill(new wxMenu, areaItems, WXSIZEOF(areaItems));
}

// ---- Openers and view requests -----------------------------------------------------

BaseView *MainFrame::addOpenedView(BaseView *view, const char *name)
{
    // The view gets the core before it becomes a page, so it already has it when the page is
    // selected and shown. The name serves both as the page title and as the key that
    // Notebook::findView compares.
    view->setContext(core);
    mainNotebook->addView(view, toWx(name), toWx(name), true, wxNullBitmap);
    auiManager.Update();
    return view;
}

// This and the openers below differ only in the class they create. Each passes the main notebook
// as parent window and leaves the rest to addOpenedView.
BaseView *MainFrame::openHyperTextView(const char *name)
{
    return addOpenedView(new WxHyperTextView(name, mainNotebook), name);
}

BaseView *MainFrame::openHtmlView(const char *name)
{
    return addOpenedView(new WxHtmlView(name, mainNotebook), name);
}

BaseView *MainFrame::openTreeView(const char *name)
{
    return addOpenedView(new WxTreeView(name, mainNotebook), name);
}

BaseView *MainFrame::openListView(const char *name)
{
    return addOpenedView(new WxListView(name, mainNotebook), name);
}

BaseView *MainFrame::openHexDumpView(const char *name)
{
    return addOpenedView(new WxHexDumpView(name, mainNotebook), name);
}

BaseView *MainFrame::openDisasmView(const char *name)
{
    return addOpenedView(new WxDisasmView(name, mainNotebook), name);
}

BaseView *MainFrame::openDecompView(const char *name)
{
    return addOpenedView(new WxDecompView(name, mainNotebook), name);
}

void MainFrame::onOptions(wxCommandEvent &event)
{
    OptionsDialog dialog(this);
    dialog.run();
}

// Result 0 runs "trace" without an argument, 1 runs it with the path in traceFilePath, and any
// other result runs nothing. The 256-byte limit leaves 249 bytes for the path: 255 less the 6 of
// "trace ".
void MainFrame::onTrace(wxCommandEvent &event)
{
    TraceDialog dialog(this);
    int result = dialog.run();
    if (result == 0)
        run("trace");
    else if (result == 1)
        runFormatted(256, "trace %s", toWx(traceFilePath.c_str()));
}

void MainFrame::onDefineFileArea(wxCommandEvent &event)
{
    GenericFileAreaDialog *dialog = nullptr;
    GenericFileAreaDialog::create(dialog, this);
    dialog->run();
    // The dialog lives on the heap, and Destroy is the toolkit's way to dispose of such a window.
    dialog->Destroy();
}

BaseView *MainFrame::openTextView(const char *name)
{
    return addOpenedView(new TextEditorView(name, mainNotebook), name);
}

// Unlike addOpenedView, this takes the title and key from the view itself and does not set its
// context. A view that already has a page gets no second one, because Notebook::addView returns
// early for it.
void MainFrame::addViewPage(BaseView *view)
{
    wxString name = toWx(view->name().c_str());
    mainNotebook->addView(view, name, name, true, wxNullBitmap);
    auiManager.Update();
}

// The command page can be closed with its tab button, which deletes its
// view; the next request makes a new one.
void MainFrame::showCommandView()
{
    // commandView may still hold the address of a view deleted with its tab. It is therefore only
    // compared with the view the core now has registered, and not dereferenced before that check.
    if (commandView && core->findCommandView() == commandView)
        return;
    // The panel gets the core before the view is registered, so the view can already reach the
    // core when others can find it.
    commandView = new CmdView(infoNotebook);
    commandView->panel()->setCore(core);
    core->registerView(commandView);
    infoNotebook->addView(commandView, "Command", "cmd:CommandView", true, wxNullBitmap);
}

// The two names can differ: viewName is looked up among the core's views, paneName in the pane
// manager. onCommandPane passes "cmd:CommandView" and "InfoNotebook", since the command view is a
// page inside that pane.
void MainFrame::showPane(const char *viewName, const char *paneName)
{
    wxAuiPaneInfo &pane = auiManager.GetPane(toWx(paneName));
    // An unknown name yields the toolkit's null pane, for which IsOk is false; it must not be
    // changed.
    if (pane.IsOk() && !pane.IsShown())
        pane.Show();
    auiManager.Update();
    BaseView *view = core->views ? core->views->findByName(viewName) : nullptr;
    if (!view)
        return;
    // Both notebooks are asked because the caller does not know which one holds the view. A
    // notebook without it does nothing.
    mainNotebook->selectView(view);
    infoNotebook->selectView(view);
    view->setFocus();
}

bool MainFrame::isPaneShown(const char *name)
{
    wxAuiPaneInfo &pane = auiManager.GetPane(toWx(name));
    return pane.IsOk() && pane.IsShown();
}

void MainFrame::selectView(BaseView *view)
{
    mainNotebook->selectView(view);
    infoNotebook->selectView(view);
}

// A field outside the status bar is ignored. onTimer rewrites the same fields from the
// application's texts, so a text set only here lasts until the next tick.
void MainFrame::setStatusField(int field, const char *text)
{
    if (field >= 0 && field < GetStatusBar()->GetFieldsCount())
        SetStatusText(toWx(text), field);
}

// Returns false and leaves path untouched when the user cancels. wxFD_CHANGE_DIR moves the
// process's working directory to that of the chosen file, which affects relative paths used
// afterwards.
bool MainFrame::chooseFile(wxString &path, const wxString &filter)
{
    wxFileDialog *dialog = sharedDialog(openFileDialog, this, "Open a file", "All Files (*.*)|*.*",
                                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    // Set at every call because the dialog is shared between filters. projectFilter gives "Project
    // files (*.kpj)|*.kpj|All Files (*.*)|*.*"; an empty filter gives just the last pair, without
    // a leading '|'.
    dialog->SetWildcard(filter + (filter.empty() ? "" : "|") + "All Files (*.*)|*.*");
    if (dialog->ShowModal() != wxID_OK)
        return false;
    path = dialog->GetPath();
    return true;
}

// ---- Menu handlers ----------------------------------------------------------------------

void MainFrame::run(const char *line)
{
    core->execute(line);
}

// A path too long for the command buffer runs nothing rather than a cut line.
void MainFrame::runFormatted(size_t size, const char *format, const wxString &path)
{
    // Converted to the C library's multibyte encoding first, so that the length check below counts
    // bytes and not characters.
    std::string text(path.mb_str(wxConvLibc));
    std::string line(size, '\0');
    int length = snprintf(&line[0], size, format, text.c_str());
    // snprintf returns the length the full line would need, without the final zero. With size 512,
    // "load-project " takes 13 bytes, so a path of 498 bytes still fits (511 in all) and one of
    // 499 is refused.
    if (length < 0 || size_t(length) >= size)
        return;
    run(line.c_str());
}

void MainFrame::onNewProject(wxCommandEvent &event)
{
    wxString path;
    if (!chooseFile(path, wxEmptyString))
        return;
    // Built as a string rather than through runFormatted, so this path has no length limit here.
    std::string line = "open " + std::string(path.mb_str(wxConvLibc));
    run(line.c_str());
}

void MainFrame::onOpenProject(wxCommandEvent &event)
{
    wxString path;
    if (chooseFile(path, projectFilter))
        runFormatted(512, "load-project %s", path);
}

// Serves every save entry of the event table, so each of them asks for a file name.
void MainFrame::onSaveProject(wxCommandEvent &event)
{
    wxFileDialog *dialog = sharedDialog(saveProjectDialog, this, "Save file",
                                        "Project files (*.kpj)|*.kpj|All Files (*.*)|*.*",
                                        wxFD_SAVE | wxFD_CHANGE_DIR);
    if (dialog->ShowModal() == wxID_OK)
        runFormatted(512, "save-project %s", dialog->GetPath());
}

void MainFrame::onCloseProject(wxCommandEvent &event)
{
    run("close");
}

// Close sends a close event, so leaving by the menu also passes through onClose and saves the
// settings. The argument true means that the close cannot be vetoed.
void MainFrame::onExit(wxCommandEvent &event)
{
    Close(true);
}

void MainFrame::onClose(wxCloseEvent &event)
{
    // Settings are saved first, while the frame and its panes still exist to be read.
    if (MainApp::instance)
        MainApp::instance->saveSettings();
    Destroy();
}

void MainFrame::onDebugPane(wxCommandEvent &event)
{
    static const char *const names[] = {"html:memory", "html:registers", "html:stack", "html:breaks",
                                        "html:variables"};
    // IdStackPane is two past IdMemoryPane and so picks "html:stack". Here the view and its pane
    // go by the same name.
    showPane(names[event.GetId() - IdMemoryPane], names[event.GetId() - IdMemoryPane]);
}

// Unlike onCommandPane, this neither creates a command view nor shows a hidden pane; when the
// command page has been closed it does nothing.
void MainFrame::onFocusCommand(wxCommandEvent &event)
{
    BaseView *view = core->views ? core->views->findByName("cmd:CommandView") : nullptr;
    if (!view)
        return;
    mainNotebook->selectView(view);
    infoNotebook->selectView(view);
    view->setFocus();
}

void MainFrame::onProjectPane(wxCommandEvent &event)
{
    if (event.GetId() == IdProjectPane)
        showPane("Project", "Project");
}

void MainFrame::onCommandPane(wxCommandEvent &event)
{
    // Must come first: it replaces a command view that was closed with its tab, so that showPane
    // finds one to select.
    showCommandView();
    showPane("cmd:CommandView", "InfoNotebook");
}

// Wraps from the last page to the first: with 3 pages and page 2 selected, next becomes 3 and then
// 0. With no pages the selection is -1, next is 0, and the final test stops SetSelection from
// being called.
void MainFrame::onNextPage(wxCommandEvent &event)
{
    int pages = int(mainNotebook->GetPageCount());
    int next = mainNotebook->GetSelection() + 1;
    if (next >= pages)
        next = 0;
    if (next < pages)
        mainNotebook->SetSelection(next);
}

// Wraps the other way: with 3 pages and page 0 selected, previous becomes -1 and then 2. With no
// pages it ends as -1 and nothing is selected.
void MainFrame::onPreviousPage(wxCommandEvent &event)
{
    int pages = int(mainNotebook->GetPageCount());
    int previous = mainNotebook->GetSelection() - 1;
    if (previous < 0)
        previous = pages - 1;
    if (previous >= 0)
        mainNotebook->SetSelection(previous);
}

void MainFrame::onDebugCommand(wxCommandEvent &event)
{
    switch (event.GetId()) {
    case IdStepInto: run("gdb step"); break;
    case IdStepOver: run("gdb next"); break;
    case IdContinue: run("gdb cont"); break;
    // The argument is the single byte 3, the control character of Ctrl+C, written as an octal
    // escape.
    case IdStop: run("gdb \003"); break;
    case IdStepInstruction: run("gdb stepi"); break;
    case IdStepOverInstruction: run("gdb nexti"); break;
    }
}

void MainFrame::onViewCommand(wxCommandEvent &event)
{
    static const char *const lines[] = {"targetmap", "filemap", "showsyms", "calltree", "type-tree"};
    // IdCallTree is three past IdTargetMap and so runs "calltree".
    run(lines[event.GetId() - IdTargetMap]);
}

void MainFrame::onLoadTypes(wxCommandEvent &event)
{
    // chooseFile writes this only when the user confirms, so a cancelled dialog leaves the earlier
    // path in it and runs nothing.
    static wxString typesPath;
    if (chooseFile(typesPath, typesFilter))
        runFormatted(256, "load-types %s", typesPath);
}

void MainFrame::onSaveDecompiled(wxCommandEvent &event)
{
    wxFileDialog *dialog = sharedDialog(saveDecompiledDialog, this, "Save Decompiled File",
                                        "Decompiled Output (*.kiv)|*.kiv|All Files (*.*)|*.*",
                                        wxFD_SAVE | wxFD_CHANGE_DIR);
    if (dialog->ShowModal() == wxID_OK)
        runFormatted(512, "decompile %s", dialog->GetPath());
}

// The frame fetches the texts from the application object at every tick. Only fields 0 to 3 are
// shown, although the application keeps StatusTexts (5) of them.
void MainFrame::onTimer(wxTimerEvent &event)
{
    if (!MainApp::instance)
        return;
    for (int field = 0; field < 4; field++)
        SetStatusText(toWx(MainApp::instance->statusText(field)), field);
}

// One posted line per idle event; a second waits for the next one.
void MainFrame::onIdle(wxIdleEvent &event)
{
    core->idle();
}

// ---- Window layout ------------------------------------------------------------------------

wxAuiDockInfo *PaneManager::findDock(const wxAuiPaneInfo &pane) const
{
    // A floating pane has no dock, and the centre is left out because it takes the space the
    // others leave and has no thickness of its own to set.
    if (!pane.IsOk() || !pane.IsDocked() || pane.dock_direction == wxAUI_DOCK_CENTER)
        return nullptr;
    // Direction, layer and row together identify a dock. Panes that agree in all three share it,
    // so a change of its size affects all of them. The result points into the manager's own array
    // and should not be kept across an Update.
    for (size_t i = 0; i < m_docks.GetCount(); i++) {
        wxAuiDockInfo &dock = m_docks[i];
        if (dock.dock_direction == pane.dock_direction && dock.dock_layer == pane.dock_layer &&
            dock.dock_row == pane.dock_row)
            return &dock;
    }
    return nullptr;
}

int PaneManager::dockSize(const wxAuiPaneInfo &pane) const
{
    wxAuiDockInfo *dock = findDock(pane);
    return dock ? dock->size : 0;
}

// Does nothing for a pane without a dock. The new size takes effect at the next Update, which is
// left to the caller.
void PaneManager::setDockSize(const wxAuiPaneInfo &pane, int size)
{
    if (wxAuiDockInfo *dock = findDock(pane))
        dock->size = size;
}

void MainFrame::addPane(const char *name, BaseView *view)
{
    wxWindow *window = static_cast<wxWindow *>(view->window());
    if (!window)
        return;
    // Each pane takes the next place in the bottom row, in the order made:
    // panes of equal place are laid out in no fixed order, which swapped
    // them from one start to the next.
    wxAuiPaneInfo info;
    info.Name(toWx(name)).Caption(toWx(view->name().c_str())).Bottom().MinSize(300, 100).CloseButton(false).Show();
    // The count includes the two notebooks added by the constructor, so the first view pane gets
    // place 2 and the next one 3.
    info.Position(int(auiManager.GetAllPanes().GetCount()));
    auiManager.AddPane(window, info);
    wxString wanted = toWx(name);
    const wxAuiPaneInfo *record = nullptr;
    for (int i = 0; i < paneRecords.count() && !record; i++)
        if (paneRecords.at(i)->name == wanted)
            record = paneRecords.at(i);
    // The record is copied by way of its text because that sets just the saved properties.
    // Assigning the record itself would overwrite the pane's window pointer with the record's null
    // one. The pane is fetched from the manager again since AddPane stored a copy of info. A saved
    // place replaces the one given above.
    if (record)
        auiManager.LoadPaneInfo(auiManager.SavePaneInfo(*record), auiManager.GetPane(window));
    // Placed at once, whether or not a saved record applied.
    auiManager.Update();
    // Has to follow the Update, as the dock and the window's real size are known only once the
    // pane is laid out.
    if (record)
        restorePaneSize(window, record->best_size);
}

// The saved text holds the pane's size as its best size (saveLayout); the
// dock that now holds the pane is made as much thicker or thinner as the
// pane's window is off that size.
void MainFrame::restorePaneSize(wxWindow *window, const wxSize &saved)
{
    wxAuiPaneInfo &pane = auiManager.GetPane(window);
    int size = auiManager.dockSize(pane);
    // Size 0 means that the pane floats, lies in the centre or has no dock yet; a hidden pane has
    // no current size to compare with.
    if (!size || !pane.IsShown())
        return;
    // A top or bottom dock is measured by height, a side dock by width.
    bool across = pane.dock_direction == wxAUI_DOCK_TOP || pane.dock_direction == wxAUI_DOCK_BOTTOM;
    int wanted = across ? saved.y : saved.x;
    int now = across ? window->GetSize().y : window->GetSize().x;
    if (wanted <= 0 || wanted == now)
        return;
    // The difference is applied, not the saved size itself, because the dock also holds decoration
    // such as the caption. With a dock of 220, a window of 200 and a saved 180, the dock becomes
    // 200. The lower bound of 1 keeps the thickness positive.
    auiManager.setDockSize(pane, std::max(size + wanted - now, 1));
    auiManager.Update();
}

void MainFrame::restoreLayout(IniFile &settings)
{
    // Without the section the frame keeps the size and place the constructor gave it.
    if (!settings.findSection("MainFrame"))
        return;
    int value = 0;
    bool maximized = settings.readInt("isMaximized", value) && value != 0;
    // -1 stands for a value that was not read, and such a value keeps its current setting below.
    // With only w=1200 in the file, the width changes while x, y and the height stay.
    wxPoint position(-1, -1);
    wxSize size(-1, -1);
    bool any = false;
    if (settings.readInt("x", value)) { position.x = value; any = true; }
    if (settings.readInt("y", value)) { position.y = value; any = true; }
    if (settings.readInt("w", value)) { size.x = value; any = true; }
    if (settings.readInt("h", value)) { size.y = value; any = true; }
    if (any) {
        wxPoint current = GetPosition();
        wxSize currentSize = GetSize();
        Move(position.x == -1 ? current.x : position.x, position.y == -1 ? current.y : position.y);
        SetSize(size.x == -1 ? currentSize.x : size.x, size.y == -1 ? currentSize.y : size.y);
    }
    int count = 0;
    if (settings.readInt("paneCount", count)) {
        // The list owns its records, so clearing it frees those of an earlier call. The new ones
        // merely wait here: nothing moves until addPane asks for a pane of the same name.
        paneRecords.clear();
        for (int i = 0; i < count; i++) {
            char key[32];
            snprintf(key, sizeof key, "pane%d", i);
            String text;
            settings.readString(key, text);
            // A record is appended even when its text is missing or empty, so the list length
            // equals paneCount. Such a record has an empty name.
            wxAuiPaneInfo *record = new wxAuiPaneInfo;
            if (text.length())
                auiManager.LoadPaneInfo(toWx(text.c_str()), *record);
            paneRecords.append(record);
        }
    }
    SendSizeEvent();
    // Maximizing comes last, after the normal position and size have been set.
    Maximize(maximized);
}

// Writes the keys that restoreLayout reads, so the two must change together.
void MainFrame::saveLayout(IniFile &writer)
{
    writer.writeSection("MainFrame");
    writer.writeInt("isMaximized", IsMaximized() ? 1 : 0);
    wxPoint position = GetPosition();
    wxSize size = GetSize();
    writer.writeInt("x", position.x);
    writer.writeInt("y", position.y);
    writer.writeInt("w", size.x);
    writer.writeInt("h", size.y);
    wxAuiPaneInfoArray &all = auiManager.GetAllPanes();
    // Counts every managed pane, hidden ones and both notebooks included. The two notebooks and
    // one view pane give paneCount 3 and the keys pane0 to pane2.
    writer.writeInt("paneCount", int(all.GetCount()));
    for (size_t i = 0; i < all.GetCount(); i++) {
        char key[32];
        snprintf(key, sizeof key, "pane%d", int(i));
        // A docked pane's best size is saved as the size the user left it
        // at, which the dock holds rather than the pane.
        wxAuiPaneInfo pane = all[i];
        // Hidden and floating panes keep the best size they already have. The change is made on a
        // copy, so saving does not disturb the live layout.
        if (pane.IsDocked() && pane.IsShown() && pane.window)
            pane.best_size = pane.window->GetSize();
        std::string text(auiManager.SavePaneInfo(pane).mb_str(wxConvLibc));
        writer.writeString(key, String(text.c_str()));
    }
}
