// The command panel: a read-only transcript and a one-line entry with a
// history. An entered line is echoed into the transcript and run at once;
// text that commands write to their caller lands in the transcript.
#ifndef KIV_GUI_COMMANDVIEW_H
#define KIV_GUI_COMMANDVIEW_H

#include <wx/wx.h>

#include "core/BaseView.h"

class CommandContext;
class CommandView;

// The engine view "cmd:CommandView"; its window is the panel.
class CmdView : public BaseView {
public:
    explicit CmdView(wxWindow *parent);

    // Both add at the end: the transcript is never cleared.
    void assign(const char *text) override;
    void append(const char *text) override;
    void setFocus() override;

    CommandView *panel() const { return m_panel; }

private:
    CommandView *m_panel;
};

class EditLine : public wxTextCtrl {
public:
    enum { HistorySize = 200 };

    EditLine(CommandView *parent, wxWindowID id);
    ~EditLine() override;

    int historyCount() const { return m_historyCount; }
    int historyPosition() const { return m_historyPosition; }
    const char *historyAt(int slot) const;

private:
    void remember(const wxString &line);
    void showSlot();
    void onChar(wxKeyEvent &event);
    void onEnter(wxCommandEvent &event);
    void onIgnore(wxCommandEvent &event) {}
    void onPassMouse(wxMouseEvent &event) { event.Skip(); }
    void onPassFocus(wxFocusEvent &event) { event.Skip(); }

    wxFont m_font;
    String *m_history[HistorySize] = {};
    int m_historyCount = 0;
    int m_historyPosition = 0;
    CommandView *m_owner;

    wxDECLARE_EVENT_TABLE();
};

class CommandView : public wxPanel {
public:
    CommandView(CmdView *owner, wxWindow *parent);

    void setFont(const wxFont &font);
    void SetFocus() override;
    void Update() override {}
    void append(const char *text);
    void runLine(wxEvent &event);
    void setCore(CommandContext *core) { m_core = core; }

    wxTextCtrl *transcript() const { return m_transcript; }
    EditLine *entry() const { return m_entry; }

private:
    void onChar(wxKeyEvent &event);
    void onSize(wxSizeEvent &event);
    void onIgnore(wxCommandEvent &event) {}
    void onMouse(wxMouseEvent &event) {}
    void onPassFocus(wxFocusEvent &event) { event.Skip(); }

    wxFont m_font;
    wxTextCtrl *m_transcript;
    CommandContext *m_core = nullptr;
    CmdView *m_owner;
    EditLine *m_entry;

    wxDECLARE_EVENT_TABLE();
};

#endif
