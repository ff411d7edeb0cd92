// Context menus described as text: lines of a label, a tab and a help text.
#ifndef KIV_GUI_POPUPTEXTMENU_H
#define KIV_GUI_POPUPTEXTMENU_H

#include <wx/wx.h>

enum { FirstPopupItem = 1000, LastPopupItem = 1100 };

// Builds the menu: item i (id 1000 + i) per line ended by "\n"; null for an
// empty text. The caller owns the menu.
wxMenu *buildTextMenu(const char *text);
// Pops the menu up over the window at the screen position and waits until
// it is dismissed.
void popupTextMenu(wxWindow *window, const wxPoint &screenPosition, const char *text);

#endif
