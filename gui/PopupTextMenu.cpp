/*
 * Parses menu text into a wxMenu and runs it over a window, freeing it once PopupMenu returns.
 */
#include "gui/PopupTextMenu.h"

#include <string.h>

#include "gui/HyperTextWindow.h"

wxMenu *buildTextMenu(const char *text)
{
    if (!text || !*text)
        return nullptr;
    wxMenu *menu = new wxMenu;
    int item = 0;
    for (const char *line = text; const char *end = strchr(line, '\n'); line = end + 1) {
        // Text after the last newline makes no item. "Open\tx\tHelp" gives the label "Open" and
        // the help "Help"; without a tab the whole row is the label.
        std::string row(line, end - line);
        size_t firstTab = row.find('\t');
        size_t lastTab = row.rfind('\t');
        std::string label = row.substr(0, firstTab);
        std::string help = lastTab == std::string::npos ? "" : row.substr(lastTab + 1);
        menu->Append(FirstPopupItem + item++, toWx(label.c_str()), toWx(help.c_str()), wxITEM_NORMAL);
    }
    return menu;
}

void popupTextMenu(wxWindow *window, const wxPoint &screenPosition, const char *text)
{
    wxMenu *menu = buildTextMenu(text);
    if (!menu)
        return;
    window->PopupMenu(menu, window->ScreenToClient(screenPosition));
    delete menu;
}
