// kivtolvar: the graphical workbench.
#include <wx/wx.h>

class MainApp : public wxApp {
public:
    bool OnInit() override { return false; }
};

wxIMPLEMENT_APP(MainApp);
