#include "gui/DecompWindow.h"

#include "core/CommandContext.h"

// ---- DecompWindow -------------------------------------------------------------

wxBEGIN_EVENT_TABLE(DecompWindow, ToolPageWindow)
    EVT_COMBOBOX(DecompWindow::IdAddress, DecompWindow::onIgnore)
    EVT_TEXT_ENTER(DecompWindow::IdAddress, DecompWindow::onAddressEnter)
    EVT_HYPERLINK(wxID_ANY, DecompWindow::onLink)
wxEND_EVENT_TABLE()

DecompWindow::DecompWindow(WxDecompView *owner, wxWindow *parent) : ToolPageWindow(owner, parent)
{
    addLabel("Address: ");
    toolBar->AddSeparator();
    addressBox = addComboBox(IdAddress);
    const struct { int id; const char *label; } links[] = {
        {IdPrevious, "Previous"}, {IdNext, "Next"}, {IdBack, "<<"}, {IdForward, ">>"}, {IdDisassemble, "Disassemble"},
    };
    for (const auto &link : links) {
        toolBar->AddSeparator();
        // After the loop lastLink points at the last link made, Disassemble.
        lastLink = new wxHyperlinkCtrl(toolBar, link.id, link.label, wxEmptyString, wxDefaultPosition,
                                       wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
        toolBar->AddControl(lastLink);
    }
    finishToolBar();
}

WxDecompView *DecompWindow::decompView() const
{
    return static_cast<WxDecompView *>(view);
}

void DecompWindow::addressEntered()
{
    wxString text = addressBox->GetValue();
    wxCharBuffer typed = text.mb_str(wxConvLibc);
    String line("kiv ");
    // A text that cannot be converted gives a null buffer and is sent as an empty address.
    line << (typed.data() ? typed.data() : "") << " ";
    core()->execute(line.c_str());
    rememberEntry(addressBox, text);
}

void DecompWindow::runLink(int id)
{
    WxDecompView *decomp = decompView();
    if (!decomp)
        return;
    // Copied first: the command rewrites the view and its commands.
    String line;
    switch (id) {
    case IdPrevious: line = decomp->previousCommand(); break;
    case IdNext: line = decomp->nextCommand(); break;
    case IdDisassemble: line = decomp->disassembleCommand(); break;
    // The index moves before the read. With three entries and index 1, Back runs entry 0 and
    // Forward would run entry 2; at either end the line stays empty.
    case IdBack:
        if (history.count() > 0 && historyIndex > 0)
            line = history.at(--historyIndex)->c_str();
        break;
    case IdForward:
        if (historyIndex < history.count() - 1)
            line = history.at(++historyIndex)->c_str();
        break;
    }
    // Empty when the view has no such command or the history has no further entry; nothing is run
    // then.
    if (line.length() > 0)
        core()->execute(line.c_str());
}

// ---- WxDecompView -------------------------------------------------------------

WxDecompView::WxDecompView(const char *name, wxWindow *parent) : ToolPageView<DecompView>(name)
{
    attach(new DecompWindow(this, parent));
}
