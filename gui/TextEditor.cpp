/*
 * A rich text editor and the view that writes to it. The constructor installs the shared font and
 * fills the default link style and palette, while the colour setters only store values in the
 * object. The parent window owns the editor; the view holds a weak reference, so writes made after
 * the window is gone do nothing.
 */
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
    // Made on first use, since wxWidgets must be running before a font is created. Later editors
    // share it.
    if (!editorFont)
        editorFont = new wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    setTextFont(editorFont);
    setColours(wxColour(0, 0, 0), wxColour(255, 255, 255));
    linkStyle.SetTextColour(wxColour(0, 0, 255));
    linkStyle.SetBackgroundColour(wxColour(255, 255, 255));
    // The hypertext window's palette.
    static const unsigned char table[16][3] = {
        {128, 128, 128}, {255, 255, 255}, {0, 128, 0},   {0, 255, 0},   {128, 0, 0},     {255, 0, 0},
        {0, 0, 128},     {0, 0, 255},     {128, 0, 128}, {255, 0, 255}, {0, 128, 128},   {0, 255, 255},
        {128, 128, 128}, {255, 255, 255}, {128, 128, 128}, {255, 255, 255},
    };
    for (int i = 0; i < 16; i++) {
        palette[i] = wxColour(table[i][0], table[i][1], table[i][2]);
        paletteStyles[i].SetTextColour(palette[i]);
        paletteStyles[i].SetBackgroundColour(wxColour(255, 255, 255));
    }
}

// Keeps the pointer, so the font must not be null and must outlive its use here.
void TextEditor::setTextFont(wxFont *newFont)
{
    font = newFont;
    SetFont(*newFont);
    wxClientDC dc(this);
    dc.SetFont(*newFont);
    // Half the width of two letters is the column width: an extent of 18 by 16 gives columns of 9
    // and lines of 16.
    wxSize size = dc.GetTextExtent("MM");
    lineHeight = size.GetHeight();
    columnWidth = size.GetWidth() / 2;
}

void TextEditor::setColours(const wxColour &text, const wxColour &back)
{
    foreground = text;
    background = back;
}

void TextEditor::setLinkColours(const wxColour &text, const wxColour &back)
{
    linkStyle.SetTextColour(text);
    linkStyle.SetBackgroundColour(back);
}

// ---- TextEditorView -------------------------------------------------------------

TextEditorView::TextEditorView(const char *name, wxWindow *parent) : TextView(name)
{
    m_editor = new TextEditor(parent);
}

void TextEditorView::assign(const char *text)
{
    // ChangeValue, unlike SetValue, sends no text event.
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
    // A null or empty text still ends the line, because write() skips it and the newline follows.
    write(text);
    write("\n");
}
