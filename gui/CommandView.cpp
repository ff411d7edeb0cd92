/*
 * Takes a command line typed in the entry, runs it and collects the output. Enter reaches
 * EditLine::onEnter, which stores the line in the history and passes a key event to
 * CommandView::runLine; that echoes the line, empties the entry and gives the line to the core
 * with the CmdView as the view to answer to. What is written to that view through assign or append
 * goes to the end of the transcript. Until setCore has been called, lines are echoed but not run.
 */
#include "gui/CommandView.h"

#include <algorithm>

#include "core/CommandContext.h"
#include "gui/HyperTextWindow.h"

// Both the panel and the entry use one bold fixed-pitch font for the run.
static const wxFont &panelFont()
{
    // Built on the first call, not at program start, when the toolkit is not yet ready to make
    // fonts.
    static wxFont font(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    return font;
}

// ---- CmdView ----------------------------------------------------------------

CmdView::CmdView(wxWindow *parent) : BaseView("cmd:CommandView")
{
    m_panel = new CommandView(this, parent);
    m_window = m_panel;
}

void CmdView::assign(const char *text)
{
    m_panel->append(text);
}

void CmdView::append(const char *text)
{
    m_panel->append(text);
}

void CmdView::setFocus()
{
    m_panel->entry()->SetFocus();
}

// ---- CommandView --------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CommandView, wxPanel)
    EVT_CHAR(CommandView::onChar)
    EVT_TEXT(wxID_ANY, CommandView::onIgnore)
    EVT_TEXT_MAXLEN(wxID_ANY, CommandView::onIgnore)
    EVT_SIZE(CommandView::onSize)
    EVT_MOUSE_EVENTS(CommandView::onMouse)
    EVT_SET_FOCUS(CommandView::onPassFocus)
    EVT_KILL_FOCUS(CommandView::onPassFocus)
wxEND_EVENT_TABLE()

CommandView::CommandView(CmdView *owner, wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_font(panelFont()), m_owner(owner)
{
    m_transcript = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(200, 230),
                                  wxTE_MULTILINE | wxTE_RICH, wxDefaultValidator, "text");
    m_transcript->SetFont(m_font);
    // Blocks typing only; AppendText from the program still works.
    m_transcript->SetEditable(false);
    m_entry = new EditLine(this, wxID_ANY);
    m_entry->SetFont(m_font);
    m_entry->SetFocus();
}

void CommandView::setFont(const wxFont &font)
{
    m_font = font;
    m_transcript->SetFont(font);
    m_entry->SetFont(font);
}

void CommandView::SetFocus()
{
    m_entry->SetFocus();
}

void CommandView::append(const char *text)
{
    if (!text || !*text)
        return;
    m_transcript->AppendText(toWx(text));
    // Scrolls to the end so that the newest output stays in view.
    m_transcript->ShowPosition(m_transcript->GetLastPosition());
}

void CommandView::runLine(wxEvent &event)
{
    // Copied out first, since the next step empties the entry.
    std::string line(m_entry->GetValue().mb_str(wxConvLibc));
    // ChangeValue, unlike SetValue, sends no text event.
    m_entry->ChangeValue(wxEmptyString);
    append(line.c_str());
    append("\n");
    if (m_core)
        m_core->executeIn(line.c_str(), m_owner);
    // A command that opens or selects a page moves the keyboard focus to it;
    // the next line is typed here, so the entry takes the focus back.
    m_entry->SetFocus();
    // The event is either the panel's own key or the one made up in EditLine::onEnter; for the
    // latter this only sets a flag.
    event.Skip();
}

// Keys reach the panel only when the entry does not have the focus; only
// Enter runs the entry's line then, other keys are left alone.
void CommandView::onChar(wxKeyEvent &event)
{
    if (event.GetKeyCode() == WXK_RETURN)
        runLine(event);
    else
        event.Skip();
}

// The toolkit rejects a negative size, which a pane shrunk below the
// entry's height would give the transcript.
void CommandView::onSize(wxSizeEvent &event)
{
    wxSize size = event.GetSize();
    int width = std::max(size.GetWidth(), 0);
    // The entry keeps 30 pixels at the bottom: a height of 300 gives the transcript 270. A height
    // of 20 would give -10, so it becomes 0 and the entry starts at the top.
    int above = std::max(size.GetHeight() - 30, 0);
    m_transcript->SetSize(0, 0, width, above);
    m_entry->SetSize(0, above, width, 30);
}

// ---- EditLine -----------------------------------------------------------------

wxBEGIN_EVENT_TABLE(EditLine, wxTextCtrl)
    EVT_CHAR(EditLine::onChar)
    EVT_TEXT_ENTER(wxID_ANY, EditLine::onEnter)
    EVT_TEXT_MAXLEN(wxID_ANY, EditLine::onIgnore)
    EVT_MOUSE_EVENTS(EditLine::onPassMouse)
    EVT_SET_FOCUS(EditLine::onPassFocus)
    EVT_KILL_FOCUS(EditLine::onPassFocus)
wxEND_EVENT_TABLE()

EditLine::EditLine(CommandView *parent, wxWindowID id)
    : wxTextCtrl(parent, id, wxEmptyString, wxPoint(0, 230), wxSize(200, 30), wxTE_PROCESS_ENTER | wxTE_RICH,
                 wxDefaultValidator, "text"),
      m_font(panelFont()), m_owner(parent)
{
    Bind(wxEVT_TEXT_URL, [](wxTextUrlEvent &) {});
    SetFont(m_font);
}

EditLine::~EditLine()
{
    for (int i = 0; i < m_historyCount; i++)
        delete m_history[i];
}

// A slot outside the stored lines gives an empty string, which is how the position just past the
// newest line shows as a blank entry.
const char *EditLine::historyAt(int slot) const
{
    if (slot < 0 || slot >= m_historyCount || !m_history[slot])
        return "";
    return m_history[slot]->c_str();
}

void EditLine::remember(const wxString &line)
{
    String *copy = new String(std::string(line.mb_str(wxConvLibc)).c_str());
    if (m_historyCount < HistorySize) {
        m_history[m_historyCount++] = copy;
    } else {
        // With all 200 slots used, the oldest line is freed, slots 1 to 199 move down to 0 to 198,
        // and the new line goes into slot 199.
        delete m_history[0];
        memmove(m_history, m_history + 1, (HistorySize - 1) * sizeof m_history[0]);
        m_history[HistorySize - 1] = copy;
    }
    // One past the newest line, so the first Up shows the line just entered.
    m_historyPosition = m_historyCount;
}

void EditLine::showSlot()
{
    ChangeValue(toWx(historyAt(m_historyPosition)));
    SetInsertionPointEnd();
}

void EditLine::onChar(wxKeyEvent &event)
{
    switch (event.GetKeyCode()) {
    case WXK_UP:
        if (m_historyPosition > 0)
            m_historyPosition--;
        showSlot();
        return;
    case WXK_DOWN:
        // Stops at the newest line. After three lines the position is 3: Up goes to 2, 1, 0 and
        // Down back to 2. Down at position 3 stays there and blanks the entry.
        if (m_historyPosition < m_historyCount - 1)
            m_historyPosition++;
        showSlot();
        return;
    default:
        // Without this the control would never see ordinary characters, nor Enter.
        event.Skip();
    }
}

void EditLine::onEnter(wxCommandEvent &event)
{
    // Must come before runLine, which empties the entry. Blank and repeated lines are stored too.
    remember(GetValue());
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = WXK_RETURN;
    m_owner->runLine(key);
    event.Skip();
}
