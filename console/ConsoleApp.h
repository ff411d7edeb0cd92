// The console program's application object: views without a display, and
// status texts printed on the standard output as they are set.
#ifndef KIV_CONSOLE_CONSOLEAPP_H
#define KIV_CONSOLE_CONSOLEAPP_H

#include "core/BaseView.h"
#include "core/TolvarApp.h"

class ConsoleApp : public TolvarApp {
public:
    int run() override { return 0; }
    BaseView *openView(const char *kind, const char *name) override { return createView(kind, name); }
    // "html", "htxt", "tree", "list", "text", "hd", "dis" and "dec", each with
    // an empty name; other kinds are reported and give null.
    BaseView *createView(const char *kind, const char *name) override;
    void setStatus(int field, const char *text) override;

    // What commands wrote into the tree view since the last call. The tree
    // view is where "open" reports a file it cannot read; shown nowhere
    // else, the program prints it on standard error when a line fails.
    void takeTreeText(String &out);
};

// The console program: options, start-up, the batch form and the prompt loop.
int consoleMain(int argc, char **argv);

#endif
