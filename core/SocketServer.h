// Socket-server mode: a remote front end sends command lines over TCP, one
// client at a time; each line runs as a command and everything the command
// shows in its views comes back as tagged text messages, ended by the three
// bytes newline, 0x01, newline.
#ifndef KIV_CORE_SOCKETSERVER_H
#define KIV_CORE_SOCKETSERVER_H

#include <atomic>

#include "core/BaseView.h"
#include "core/TStream.h"
#include "core/TolvarApp.h"

// A TCP listener on the loopback address that serves one client at a time
// and cuts what it receives into lines. A client that sends nothing for the
// client timeout, or does not take a reply for that long, is dropped so that
// the next one is served; so is one whose connection fails, and the lines it
// had sent that have not run yet are dropped with it.
class SocketServer {
public:
    enum { DefaultPort = 5000, LineSize = 1024, ReceiveSize = 1023, DefaultClientTimeout = 60 };

    SocketServer();

    // Called for every complete received line, without its newline.
    virtual void handleLine(const char *line) {}
    // Sends the text's bytes to the client; dropped when none is connected.
    virtual void send(const char *text);

    void setPort(int number) { port = number; }
    // The time a client may stay idle or leave a reply untaken, in
    // milliseconds; 0 waits for ever. Applies to the clients accepted next.
    void setClientTimeout(int milliseconds) { clientTimeout = milliseconds; }
    // Port 0 lets the system choose; after set-up the port field holds the
    // port actually bound.
    int boundPort() const { return port; }
    bool isListening() const { return listening; }

    // Sets up the listening socket and serves clients. Set-up failures end
    // the program; the loop returns only after stop().
    void run();
    // Closes the listening socket so that run() returns (used by tests and
    // by an embedding that wants the loop to end).
    void stop();

protected:
    void sendBytes(const char *bytes, size_t length);

    int port;
    int listenSocket;
    int clientSocket;

private:
    void setUp();
    void setClientTimeouts();
    void serveClient();
    bool clientHasGone();
    void closeClient();
    void takeBytes(const char *bytes, int length);

    char line[LineSize];
    int lineLength;
    int clientTimeout;
    std::atomic<bool> listening;
    std::atomic<bool> stopping;
};

// Runs the server's loop; shaped as a thread entry.
void *runSocketServer(void *server);

// The server of the program: each line runs as a command through the
// application object, and every reply ends with the end marker.
class AppServer : public SocketServer {
public:
    void handleLine(const char *line) override;
};

extern AppServer appServer;

// The caller's stream of a command run from the socket: it discards all.
class SocketStream : public TStream {
};

// Socket views turn view operations into messages to the server's client.
// Messages carry no view name.

class SocketHtmlView : public HtmlView {
public:
    SocketHtmlView(const char *name, SocketServer *server);

    void assign(const char *text) override;
    void append(const char *text) override;

    SocketServer *server;
    String nameCopy;
};

class SocketHyperTextView : public HyperTextView {
public:
    SocketHyperTextView(const char *name, SocketServer *server);

    void assign(const char *text) override;
    void append(const char *text) override;
    void write(const char *hypertext) override;
    void log(const char *text) override;
    void setPageURL(const char *line) override;
    void setPageDownURL(const char *line) override;
    void setPageUpURL(const char *line) override;
    void setLineDownURL(const char *line) override;
    void setLineUpURL(const char *line) override;
    void setContextMenu(ViewMenuCallback callback, const char *menu) override;
    void writeAttributed(const char *text, const unsigned char *attributes) override;
    void writeLineAttributed(int line, const char *text, const unsigned char *attributes) override;
    void setLineAttribute(int line, int attribute) override;

    SocketServer *server;
    String nameCopy;

private:
    void sendTagged(const char *tag, const char *text);
};

class SocketTreeView : public TreeView {
public:
    SocketTreeView(const char *name, SocketServer *server);

    void setTree(TreeStream *root) override;
    void refresh() override {}

    SocketServer *server;
    String nameCopy;

private:
    void sendNode(TreeStream *node);
};

class SocketListView : public ListView {
public:
    SocketListView(const char *name, SocketServer *server);

    void setHeader(const char *text) override;
    void addRow(const char *text) override;
    void setRow(int row, const char *text) override;
    void clear() override;

    SocketServer *server;
    String nameCopy;
};

// Plain text views send nothing.
class SocketTextView : public TextView {
public:
    SocketTextView(const char *name, SocketServer *server);

    SocketServer *server;
    String nameCopy;
};

// The application object of socket-server mode. Construction reads and
// removes the server's options ("-e" port, "-h" host, "-t" client timeout
// in seconds, each with its value) from the arguments, runs the core's
// start-up with the rest and makes itself the program's application object.
class ServerApp : public TolvarApp {
public:
    ServerApp(int argc, char **argv);

    // Serves clients on the port; returns only when the server is stopped.
    int run() override;
    BaseView *openView(const char *kind, const char *name) override;
    // Socket views of the kinds "html", "htxt", "tree", "list", "text" and
    // "cmd"; any other kind is reported and gives null.
    BaseView *createView(const char *kind, const char *name) override;
    void setStatus(int field, const char *text) override;

    int port;
    int clientTimeout;   // seconds
};

#endif
