// kivtolvar: the graphical workbench. The toolkit's application macro
// supplies main, which hands the arguments to wxEntry.
#include "gui/MainApp.h"

wxIMPLEMENT_APP(MainApp);
