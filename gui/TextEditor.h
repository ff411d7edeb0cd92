// The "text" view kind: TextEditorView has no window and discards what is
// written to it (no command writes to one). TextEditor is a rich text
// control set up like the hypertext window, ready for such views.
#ifndef KIV_GUI_TEXTEDITOR_H
#define KIV_GUI_TEXTEDITOR_H

#include <wx/wx.h>
#include <wx/richtext/richtextctrl.h>

#include "core/BaseView.h"

class TextEditorView : public TextView {
public:
    TextEditorView(const char *name, wxWindow *parent) : TextView(name) {}

    TStream &operator<<(const char *text) override { write(text); return *this; }
    TStream &appendChar(char c) override
    {
        char text[2] = {c, 0};
        write(text);
        return *this;
    }
    void writeString(const String &text) { write(text.c_str()); }

    String page, pageDown, pageUp, lineDown, lineUp, contextMenu;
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
