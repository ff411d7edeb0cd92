/*
 * Builds the tool bar and its controls, and divides the panel's area between the bar and a body
 * window.
 */
#include "gui/ToolBarPanel.h"

#include <algorithm>

ToolBarPanel::ToolBarPanel(wxWindow *parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel")
{
    toolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxNO_BORDER,
                            "toolbar");
}

void ToolBarPanel::addLabel(const char *text)
{
    toolBar->AddControl(new wxStaticText(toolBar, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText"));
}

wxComboBox *ToolBarPanel::addComboBox(int id)
{
    // Without wxTE_PROCESS_ENTER the box would send no event for the Enter key.
    auto *box = new wxComboBox(toolBar, id, wxEmptyString, wxDefaultPosition, wxSize(120, 30), 0, nullptr,
                               wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
    toolBar->AddControl(box);
    return box;
}

// A panel not laid out yet, or shrunk below the tool bar, would give
// negative sizes, which the toolkit rejects.
void ToolBarPanel::placeBody(wxWindow *body)
{
    wxSize size = GetClientSize();
    // The bar ends at 4 + 36 = 40, where the body starts. A 300 by 200 panel gives a bar of 296 by
    // 36 and a body of 300 by 160.
    toolBar->SetSize(4, 4, std::max(size.GetWidth() - 4, 0), 36);
    if (body)
        body->SetSize(0, 40, std::max(size.GetWidth(), 0), std::max(size.GetHeight() - 40, 0));
}

void ToolBarPanel::rememberEntry(wxComboBox *box, const wxString &text)
{
    // The first spelling stays: with "Main" listed, "MAIN" adds nothing.
    for (unsigned i = 0; i < box->GetCount(); i++)
        if (box->GetString(i).IsSameAs(text, false))
            return;
    box->Append(text);
}
