// The "text" view kind: TextEditorView shows the plain text written to it
// in a TextEditor, a rich text control set up like the hypertext window,
// which is the view's page in the main notebook.
#ifndef KIV_GUI_TEXTEDITOR_H
#define KIV_GUI_TEXTEDITOR_H

#include <wx/wx.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/weakref.h>

#include "core/BaseView.h"

class TextEditor;

class TextEditorView : public TextView {
public:
    TextEditorView(const char *name, wxWindow *parent);

    void *window() override { return m_editor.get(); }
    void assign(const char *text) override;
    void append(const char *text) override { write(text); }
    TStream &operator<<(const char *text) override { write(text); return *this; }
    TStream &appendChar(char c) override
    {
        char text[2] = {c, 0};
        write(text);
        return *this;
    }
    void beginPage() override { assign(""); }
    void writeLine(const char *text) override;
    void write(const char *text) override;
    void writeString(const String &text) { write(text.c_str()); }

    // The editor, or null once the toolkit destroyed it (its page closed).
    TextEditor *editor() const { return m_editor.get(); }

    String page, pageDown, pageUp, lineDown, lineUp, contextMenu;

private:
    // Cleared by the toolkit when the editor is destroyed.
    wxWeakRef<TextEditor> m_editor;
};

extern wxFont *editorFont;

class TextEditor : public wxRichTextCtrl {
public:
    explicit TextEditor(wxWindow *parent);

    void setTextFont(wxFont *font);
    void setColours(const wxColour &foreground, const wxColour &background);
    void setLinkColours(const wxColour &text, const wxColour &background);

    wxColour background{255, 255, 255};
    wxColour foreground{0, 0, 0};
    wxRichTextAttr linkStyle;
    wxColour colours[16];
    wxColour palette[16];
    wxRichTextAttr paletteStyles[16];
    wxFont *font = nullptr;
    int lineHeight = 0;
    int columnWidth = 0;

private:
    void onSkip(wxEvent &event) { event.Skip(); }
    void onKey(wxKeyEvent &event) { event.Skip(); }
    void onSize(wxSizeEvent &event) { event.Skip(); }
    void onFocus(wxFocusEvent &event) { event.Skip(); }
    void onMouse(wxMouseEvent &event) { event.Skip(); }
    void onIgnore(wxCommandEvent &event) {}
    void onContextMenu(wxContextMenuEvent &event) {}

    wxDECLARE_EVENT_TABLE();
};

#endif
