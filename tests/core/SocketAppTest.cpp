/*
 * Checks the text messages that the socket views produce, then the server app that creates such
 * views and answers commands over TCP. The view tests replace send with a recorder, so they
 * compare exact message text without a network. The last test runs the process-wide appServer on a
 * second thread and talks to it through a real socket, in the order start, wait for listening,
 * connect, stop, join.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/SocketServer.h"

namespace {

// Records what the views send instead of sending it.
struct Recorder : SocketServer {
    std::string sent;
    void send(const char *text) override { sent += text; }
};

// Newline, byte 1, newline: this ends a reply, which is how the client below knows that a
// command's output is finished.
const std::string endMarker("\n\x01\n", 3);

} // namespace

TEST(SocketViews, HyperTextMessages)
{
    Recorder r;
    SocketHyperTextView v("Disasm", &r);
    // One number is sent per character of the text: "ab" gives attr:3,4, "a" gives attr:3 and
    // empty text gives an empty attr: line.
    const unsigned char attrs[] = {3, 4};
    struct Case {
        std::function<void()> op;
        std::string sent;
    } cases[] = {
        {[&] { v << "@hd 0@x@"; }, "@hd 0@x@"},
        {[&] { v.appendChar('c'); }, "c"},
        {[&] { v.writeLine("l"); }, "l\n"},
        {[&] { v.log("busy"); }, "log:busy\n"},
        {[&] { v.setPageURL("dis -a 1"); }, "pageURL:dis -a 1\n"},
        {[&] { v.setPageDownURL("d"); }, "pageDownURL:d\n"},
        {[&] { v.setPageUpURL("u"); }, "pageUpURL:u\n"},
        {[&] { v.setLineDownURL("ld"); }, "lineDownURL:ld\n"},
        {[&] { v.setLineUpURL("lu"); }, "lineUpURL:lu\n"},
        {[&] { v.setContextMenu(nullptr, "A\ta\nB\tb\n"); }, "contextMenu:A\ta\nB\tb\nend:\n"},
        {[&] { v.writeAttributed("ab", attrs); }, "text:ab\nattr:3,4\n"},
        {[&] { v.writeAttributed("", attrs); }, "text:\nattr:\n"},
        {[&] { v.writeLineAttributed(7, "a", attrs); }, "line: 7\ntext:a\nattr:3\n"},
        {[&] { v.setLineAttribute(2, 11); }, "line:2\nattr:11\n"},
        {[&] { v.beginPage(); v.endOutput(); v.scrollToLine(3); }, ""},
    };
    // The cases share one view and run in order; the checks after the loop rely on the URL and
    // menu set by them.
    for (auto &c : cases) {
        r.sent.clear();
        c.op();
        EXPECT_EQ(r.sent, c.sent);
    }
    EXPECT_STREQ(v.pageURL(), "dis -a 1");   // the URLs are stored too
    String menu;
    v.getContextMenu(0, 0, menu);
    EXPECT_STREQ(menu.c_str(), "A\ta\nB\tb\n");
    EXPECT_STREQ(v.nameCopy.c_str(), "Disasm");
}

TEST(SocketViews, HtmlListTreeAndTextMessages)
{
    Recorder r;
    SocketHtmlView html("HelpView", &r);
    html.beginPage();
    html.writeLine("x");
    // This view turns the @ markup into a link, address first and label second, where the
    // hypertext view passes it through.
    html.write("a @help@h@ b");
    html.endPage();
    EXPECT_EQ(r.sent, "<html><body><pre>\nx\na <a href=\"help\">h</a> b</pre></body></html>\n");

    r.sent.clear();
    SocketListView list("Procedures", &r);
    list.assign("Id@R40\t");
    list << "1\tmain";
    list.setRow(3, "r");
    list.clear();
    EXPECT_EQ(r.sent, "header:Id@R40\t\nadd:1\tmain\nrow:3:r\nclear\n");

    r.sent.clear();
    SocketTreeView tree("Project", &r);
    TreeStream root("prog"), a("a"), b("b"), leaf("leaf");
    root.command = "open prog";
    a.addChild(&leaf);
    root.addChild(&a);
    root.addChild(&b);
    tree.setTree(&root);
    // The walk is depth-first. Only nodes with children send children: and endchildren:, so the
    // first endchildren: closes a and the second closes prog. An empty command still sends its
    // cmd: line.
    EXPECT_EQ(r.sent, "tree:\nnode:prog\ncmd:open prog\nchildren:\n"
                      "node:a\ncmd:\nchildren:\nnode:leaf\ncmd:\nendchildren:\n"
                      "node:b\ncmd:\nendchildren:\nendtree:\n");
    EXPECT_EQ(tree.root(), &root);

    r.sent.clear();
    SocketTextView text("CommandView", &r);
    text << "dropped";
    text.assign("dropped");
    text.writeLine("dropped");
    EXPECT_EQ(r.sent, "");
}

TEST(ServerApp, TakesItsOptionsOutAndMakesSocketViews)
{
    char *argv[] = {(char *)"kivtolvar", (char *)"-e", (char *)"6000", (char *)"-x", (char *)"-h",
                    (char *)"host", (char *)"-t", (char *)"7", (char *)"file", (char *)"-e", nullptr};
    // The constructor edits argv in place: -e, -h and -t go together with their values, and so
    // does the last -e, which has none. That leaves kivtolvar, -x and file, closed by a null
    // pointer.
    ServerApp app(10, argv);
    EXPECT_EQ(app.port, 6000);
    EXPECT_EQ(app.clientTimeout, 7);
    EXPECT_EQ(tolvarApp, &app);
    EXPECT_STREQ(argv[1], "-x");
    EXPECT_STREQ(argv[2], "file");
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_TRUE(hasArgument("file"));   // the core start-up got the rest
    EXPECT_FALSE(hasArgument("host"));

    struct { const char *kind; bool made; } kinds[] = {
        {"html", true}, {"htxt", true}, {"tree", true}, {"list", true}, {"text", true},
        {"cmd", true}, {"hd", false}, {"dis", false}, {"dec", false}, {"prj", false},
    };
    for (auto &k : kinds) {
        BaseView *v = app.openView(k.kind, "N");
        EXPECT_EQ(v != nullptr, k.made) << k.kind;
        if (v) {
            EXPECT_STREQ(v->name().c_str(), "N");
            delete v;
        }
    }
    char *bare[] = {(char *)"kivcli", (char *)"-s", nullptr};
    EXPECT_EQ(ServerApp(2, bare).port, 5000);
    EXPECT_EQ(ServerApp(2, bare).clientTimeout, (int)SocketServer::DefaultClientTimeout);
}

// The whole mode: the server on a free loopback port, a real TCP client.
TEST(ServerApp, AnswersCommandLinesOverTcp)
{
    // Port 0 lets the system choose a free port; boundPort then tells the client which one.
    char *argv[] = {(char *)"kivtolvar", (char *)"-s", (char *)"-e", (char *)"0", nullptr};
    ServerApp app(4, argv);
    std::thread server([&app] { app.run(); });
    // The server starts on its own thread, and connecting before it listens would be refused.
    while (!appServer.isListening())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(appServer.boundPort());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
    auto reply = [fd] {
        std::string got;
        char c;
        // Reads byte by byte so that nothing past the marker is consumed. The length test comes
        // first because got.size() - 3 is unsigned and would wrap for shorter text.
        while (got.size() < 3 || got.compare(got.size() - 3, 3, endMarker) != 0) {
            // A closed connection ends the loop with a text that fails the comparison, instead of
            // reading forever.
            if (recv(fd, &c, 1, 0) != 1)
                return got + "<closed>";
            got += c;
        }
        return got;
    };
    ::send(fd, "help\n", 5, 0);
    std::string help = reply();
    EXPECT_EQ(help.rfind("<html><body><pre>\n<table><tr><td>", 0), 0u) << help;
    EXPECT_NE(help.find("<tr><td>help</td><td>Print the list of commands.</td></tr>\n"), std::string::npos);
    std::string tail = "</table>\n\n</pre></body></html>\n" + endMarker;
    ASSERT_GT(help.size(), tail.size());
    EXPECT_EQ(help.substr(help.size() - tail.size()), tail);

    ::send(fd, "nosuchcommand\n", 14, 0);   // the not-found text goes nowhere
    EXPECT_EQ(reply(), endMarker);
    EXPECT_TRUE(commandContext.plainOutput);

    close(fd);
    // The server has to stop so that run can return and join can finish. The join must come before
    // the end of the scope, since destroying a joinable std::thread terminates the program.
    appServer.stop();
    server.join();
}
