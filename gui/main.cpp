// kivtolvar: the graphical workbench, or with "-s" the socket server. The
// server needs no display, so "-s" is looked for before the toolkit starts:
// initialising the toolkit on a machine without one would fail.
#include "gui/MainApp.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

int main(int argc, char **argv)
{
    if (wantsSocketServer(argc, argv))
        return runSocketServer(argc, argv);
    return wxEntry(argc, argv);
}
