#include "console/ConsoleApp.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/CommandContext.h"
#include "core/SocketServer.h"

namespace {
// The console's tree view keeps what is written into it until the program
// takes it; every other engine view discards its text.
class ConsoleTreeView : public TreeView {
public:
    ConsoleTreeView() : TreeView("") {}
    void append(const char *text) override { kept << text; }
    String kept;
};
}

BaseView *ConsoleApp::createView(const char *kind, const char *name)
{
    int slot = viewKindSlot(kind);
    if (slot < 0) {
        reportError("Unknown view type!");
        return nullptr;
    }
    if (m_kindViews[slot])
        return m_kindViews[slot];
    BaseView *view;
    switch (slot) {
    case 0: view = new HtmlView(""); break;
    case 1: view = new HyperTextView(""); break;
    case 2: view = new ConsoleTreeView; break;
    case 3: view = new ListView(""); break;
    case 4: view = new TextView(""); break;
    // Hypertext views of the command's own class, so that the operations a
    // decompile or listing command adds to its view exist here too.
    case 5: view = new HexDumpView(""); break;
    case 6: view = new DisasmView(""); break;
    default: view = new DecompView(""); break;
    }
    m_kindViews[slot] = view;
    return view;
}

// Whether status lines may wait in the output buffer: not where someone
// watches them (a terminal), nor where they share a file with the error
// output, whose messages would then come before lines set earlier.
static bool statusMayWait()
{
    if (isatty(fileno(stdout)))
        return false;
    struct stat out, err;
    if (fstat(fileno(stdout), &out) != 0)
        return false;
    // Nobody reads the null device.
    if (S_ISCHR(out.st_mode) && out.st_rdev == makedev(1, 3))
        return true;
    return fstat(fileno(stderr), &err) != 0 || out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

// Status lines that may wait are flushed once a tenth of a second has
// passed since the last flush: the analysis of a large library sets two
// lines for each of tens of thousands of procedure visits, and a write of
// each line cost more system time than the listing of the whole file by
// other tools. The prompt and the program's end flush what is left.
void ConsoleApp::setStatus(int field, const char *text)
{
    std::printf("%s\n", text);
    static const bool mayWait = statusMayWait();
    static std::chrono::steady_clock::time_point flushed;
    if (!mayWait) {
        std::fflush(stdout);
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - flushed >= std::chrono::milliseconds(100)) {
        std::fflush(stdout);
        flushed = now;
    }
}

void ConsoleApp::takeTreeText(String &out)
{
    out = "";
    if (ConsoleTreeView *tree = static_cast<ConsoleTreeView *>(m_kindViews[2])) {
        out.copyFrom(tree->kept);
        tree->kept = "";
    }
}

static ConsoleApp *consoleApp;

// Runs one line through the application object; the caller's output is
// left in out. When the line fails, what it wrote into the tree view, where
// the user cannot see it, goes to standard error, or else the fallback.
static int runLine(const char *line, String &out, const char *fallback)
{
    String command(line);
    String message;
    if (consoleApp)
        consoleApp->takeTreeText(message);
    out = "";
    int result = tolvarApp->executeCommand(command, &out);
    if (consoleApp)
        consoleApp->takeTreeText(message);
    if (!result) {
        std::fflush(stdout);
        if (message.length())
            std::fprintf(stderr, "%s", message.c_str());
        else if (fallback)
            std::fprintf(stderr, "%s", fallback);
    }
    return result;
}

static int countArguments(int argc, char **argv)
{
    int count = 0;
    while (count < argc && argv[count])
        count++;
    return count;
}

int consoleMain(int argc, char **argv)
{
    tolvarApp = nullptr;
    int arg = 1;
    for (; arg < argc && argv[arg] && argv[arg][0] == '-'; arg++) {
        // A later option replaces the object an earlier one chose; nothing
        // has used the earlier one yet.
        if (argv[arg][1] == 'q') {
            delete tolvarApp;
            tolvarApp = new TolvarApp;
        } else if (argv[arg][1] == 's') {
            delete tolvarApp;
            // Runs the start-up itself and becomes the application object.
            // It takes "-e" and "-h" with their values out of the vector, so
            // the count is taken again from what is left.
            new ServerApp(argc, argv);
            argc = countArguments(argc, argv);
        }
    }
    if (!tolvarApp)
        tolvarApp = consoleApp = new ConsoleApp;
    commandContext.init(argc, argv);

    String out;
    if (arg < argc) {
        String line("open ");
        line << argv[arg];
        String fallback("kivcli: cannot open ");
        fallback << argv[arg] << "\n";
        int opened = runLine(line.c_str(), out, fallback.c_str());
        std::printf("%s\n", out.c_str());
        bool batch = arg + 1 < argc;
        // A batch whose binary did not open ends here: there is nothing to
        // decompile, and the caller must learn that it failed.
        if (!opened && batch)
            return 1;
        if (opened && batch) {
            line = "decompile ";
            line << argv[arg + 1];
            if (!runLine(line.c_str(), out, nullptr)) {
                // decompile reports its errors to the caller's output.
                if (out.length())
                    std::fprintf(stderr, "%s", out.c_str());
                else
                    std::fprintf(stderr, "kivcli: cannot decompile into %s\n", argv[arg + 1]);
                return 1;
            }
            return 0;
        }
    }

    char buffer[512];
    for (;;) {
        std::printf("KIV> ");
        std::fflush(stdout);
        if (!std::fgets(buffer, 511, stdin))
            return 0;
        size_t length = std::strlen(buffer);
        if (length && buffer[length - 1] == '\n')
            buffer[--length] = 0;
        if (length && buffer[length - 1] == '\r')
            buffer[--length] = 0;
        if (std::strcmp(buffer, "quit") == 0)
            return 0;
        runLine(buffer, out, nullptr);
        std::printf("%s\n", out.c_str());
    }
}
