// The one top-level window: menus, a dockable-pane manager with the main
// notebook (views that commands open) and the info notebook (the command
// panel), the status bar and its 100 ms refresh, and the idle step that
// runs posted command lines.
#ifndef KIV_GUI_MAINFRAME_H
#define KIV_GUI_MAINFRAME_H

#include <wx/wx.h>
#include <wx/aui/aui.h>

#include "core/PtrArray.h"

class BaseView;
class CmdView;
class CommandContext;
class IniFile;
class Notebook;
class WxHyperTextView;

enum {
    IdNewProject = 1, IdOpenProject, IdReloadProject, IdSaveProject, IdSaveProjectAs, IdCloseProject,
    IdTargetMap, IdFileMap, IdSymbols, IdCallTree, IdTypeTree, IdDefineFileArea, IdTrace, IdLoadTypes,
    IdSaveDecompiled, IdNewProject2, IdOpenProject2, IdSaveProject2, IdSaveProject3, IdCloseProject2,
    IdBatchList, IdExit, IdUnused23, IdMemoryPane, IdRegistersPane, IdStackPane, IdBreaksPane,
    IdVariablesPane, IdFocusCommand, IdProjectPane, IdCommandPane, IdOptions, IdNextPage, IdPreviousPage,
    IdStepInto, IdStepOver, IdStepInstruction, IdStepOverInstruction, IdContinue, IdStop,
    IdStatusTimer = 1999
};

// The frame's pane manager, which can also set the size of the dock that
// holds a pane: the toolkit keeps that size in the dock, not in the pane's
// saved text, so a restored pane gets its saved size back through it.
class PaneManager : public wxAuiManager {
public:
    // The thickness (height of a top or bottom dock, width of a side one)
    // of the dock that holds the docked pane; 0 when there is none.
    int dockSize(const wxAuiPaneInfo &pane) const;
    void setDockSize(const wxAuiPaneInfo &pane, int size);

private:
    wxAuiDockInfo *findDock(const wxAuiPaneInfo &pane) const;
};

class MainFrame : public wxFrame {
public:
    explicit MainFrame(CommandContext *core);
    ~MainFrame() override;

    // The view openers, one per kind: a new view of the name as a selected
    // page of the main notebook, given the core.
    BaseView *openHyperTextView(const char *name);
    BaseView *openHtmlView(const char *name);
    BaseView *openTreeView(const char *name);
    BaseView *openListView(const char *name);
    BaseView *openHexDumpView(const char *name);
    BaseView *openDisasmView(const char *name);
    BaseView *openDecompView(const char *name);
    BaseView *openTextView(const char *name);
    void addViewPage(BaseView *view);
    void showCommandView();
    void showPane(const char *viewName, const char *paneName);
    bool isPaneShown(const char *name);
    void selectView(BaseView *view);
    void setStatusField(int field, const char *text);
    bool chooseFile(wxString &path, const wxString &filter);

    // Window layout: the settings group "MainFrame" and the view panes.
    void addPane(const char *name, BaseView *view);
    void restoreLayout(IniFile &settings);
    void saveLayout(IniFile &writer);

    Notebook *mainBook() const { return mainNotebook; }
    Notebook *infoBook() const { return infoNotebook; }
    CmdView *commandPage() const { return commandView; }
    PaneManager &panes() { return auiManager; }
    int paneRecordCount() const { return paneRecords.count(); }

private:
    BaseView *addOpenedView(BaseView *view, const char *name);
    void buildMenus();
    // Runs a line at once through the core.
    void run(const char *line);
    void runFormatted(size_t size, const char *format, const wxString &path);
    void restorePaneSize(wxWindow *window, const wxSize &saved);
    void onNewProject(wxCommandEvent &event);
    void onOpenProject(wxCommandEvent &event);
    void onNothing(wxCommandEvent &event) {}
    void onOptions(wxCommandEvent &event);
    void onTrace(wxCommandEvent &event);
    void onDefineFileArea(wxCommandEvent &event);
    void onSaveProject(wxCommandEvent &event);
    void onCloseProject(wxCommandEvent &event);
    void onExit(wxCommandEvent &event);
    void onClose(wxCloseEvent &event);
    void onDebugPane(wxCommandEvent &event);
    void onFocusCommand(wxCommandEvent &event);
    void onProjectPane(wxCommandEvent &event);
    void onCommandPane(wxCommandEvent &event);
    void onNextPage(wxCommandEvent &event);
    void onPreviousPage(wxCommandEvent &event);
    void onDebugCommand(wxCommandEvent &event);
    void onViewCommand(wxCommandEvent &event);
    void onLoadTypes(wxCommandEvent &event);
    void onSaveDecompiled(wxCommandEvent &event);
    void onTimer(wxTimerEvent &event);
    void onIdle(wxIdleEvent &event);

    CommandContext *core;
    wxMenuBar *menuBar = nullptr;
    PaneManager auiManager;
    Notebook *infoNotebook = nullptr;
    Notebook *mainNotebook = nullptr;
    CmdView *commandView = nullptr;
    wxTimer *timer = nullptr;
    OwnedPtrArray<wxAuiPaneInfo> paneRecords;
    wxMenu *debugMenu = nullptr;
    wxMenu *areaMenu = nullptr;

    wxDECLARE_EVENT_TABLE();
};

#endif
