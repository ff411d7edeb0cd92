#include "gui/TextEditor.h"

#include "gui/HyperTextWindow.h"
#include "gui/PopupTextMenu.h"

wxFont *editorFont;

wxBEGIN_EVENT_TABLE(TextEditor, wxRichTextCtrl)
    EVT_KEY_DOWN(TextEditor::onKey)
    EVT_CHAR(TextEditor::onKey)
    EVT_SIZE(TextEditor::onSize)
    EVT_SET_FOCUS(TextEditor::onFocus)
    EVT_KILL_FOCUS(TextEditor::onFocus)
    EVT_MOUSE_EVENTS(TextEditor::onMouse)
    EVT_TEXT(wxID_ANY, TextEditor::onIgnore)
    EVT_TEXT_MAXLEN(wxID_ANY, TextEditor::onIgnore)
    EVT_CONTEXT_MENU(TextEditor::onContextMenu)
    EVT_MENU_RANGE(FirstPopupItem, LastPopupItem, TextEditor::onIgnore)
wxEND_EVENT_TABLE()

TextEditor::TextEditor(wxWindow *parent)
    : wxRichTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxRE_MULTILINE | wxHSCROLL,
                     wxDefaultValidator, "text")
{
    if (!editorFont)
        editorFont = new wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    setTextFont(editorFont);
    // The hypertext window's palette.
    for (int i = 0; i < 16; i++) {
        palette[i] = paletteColour(i);
        paletteStyles[i].SetTextColour(palette[i]);
        paletteStyles[i].SetBackgroundColour(wxColour(255, 255, 255));
    }
}

void TextEditor::setTextFont(wxFont *newFont)
{
    font = newFont;
    SetFont(*newFont);
    wxClientDC dc(this);
    dc.SetFont(*newFont);
    wxSize size = dc.GetTextExtent("MM");
    lineHeight = size.GetHeight();
    columnWidth = size.GetWidth() / 2;
}

// ---- TextEditorView -------------------------------------------------------------

TextEditorView::TextEditorView(const char *name, wxWindow *parent) : TextView(name)
{
    m_editor = new TextEditor(parent);
}

void TextEditorView::assign(const char *text)
{
    if (m_editor)
        m_editor->ChangeValue(toWx(text));
}

void TextEditorView::write(const char *text)
{
    if (m_editor && text && *text)
        m_editor->AppendText(toWx(text));
}

void TextEditorView::writeLine(const char *text)
{
    write(text);
    write("\n");
}
