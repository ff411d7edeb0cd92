/*
 * Accepts one TCP client at a time, cuts its bytes into command lines and runs each through the
 * application object, while socket views turn what they are given into text messages on the same
 * connection. Lines are handled from within the receive loop, so the next one waits until the
 * current command returns. The shared state is clientSocket: closing the client sets it to -1,
 * which turns later sends into no-ops and ends the receive loop. ServerApp ties this together by
 * taking its options from the arguments, configuring the global server and creating views bound to
 * it.
 */
#include "core/SocketServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/CommandContext.h"

SocketServer::SocketServer()
{
    port = DefaultPort;
    listenSocket = -1;
    clientSocket = -1;
    lineLength = 0;
    line[0] = 0;
    // The default is in seconds and the field in milliseconds: 60 becomes 60000.
    clientTimeout = DefaultClientTimeout * 1000;
    listening = false;
    stopping = false;
}

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

// The server runs any command for whoever connects (opening files, writing
// trace and decompiler output anywhere), so it accepts connections from this
// machine only.
void SocketServer::setUp()
{
    listenSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (listenSocket < 0)
        fail("Socket");
    // Lets a restarted server bind its port while connections of the previous run still linger in
    // the system.
    int on = 1;
    if (setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        fail("Setsockopt");
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenSocket, (struct sockaddr *)&address, sizeof address) < 0)
        fail("Unable to bind");
    if (listen(listenSocket, 5) < 0)
        fail("Listen");
    // With port 0 the system picks a free port at bind, so the number is read back. If that fails,
    // the configured number stays.
    socklen_t size = sizeof address;
    if (getsockname(listenSocket, (struct sockaddr *)&address, &size) == 0)
        port = ntohs(address.sin_port);
}

void SocketServer::run()
{
    setUp();
    printf("\nTCPServer Waiting for client on port %d", port);
    fflush(stdout);
    lineLength = 0;
    // Set only after setUp has finished, so whoever sees isListening() true can rely on
    // boundPort() and on a listening socket for stop() to shut down.
    listening = true;
    while (!stopping) {
        struct sockaddr_in peer;
        socklen_t size = sizeof peer;
        int client = accept(listenSocket, (struct sockaddr *)&peer, &size);
        if (client < 0) {
            // A signal, a connection aborted before it was accepted, or none being ready only
            // leads to another accept. Any other error ends the loop, as does a failure after
            // stop().
            if (stopping || (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN))
                break;
            continue;
        }
        clientSocket = client;
        lineLength = 0;
        setClientTimeouts();
        printf("\n I got a connection from (%s , %d)", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
        fflush(stdout);
        serveClient();
    }
    listening = false;
    if (listenSocket >= 0) {
        close(listenSocket);
        listenSocket = -1;
    }
    // The static server may be run again (the tests do): the stop request
    // has been served.
    stopping = false;
}

void SocketServer::stop()
{
    // The flag goes up before the shutdown, so that the accept woken by it already finds it set.
    // The descriptor is left for run() to close. A client being served is not interrupted, because
    // the flag is tested only between clients.
    stopping = true;
    if (listenSocket >= 0)
        shutdown(listenSocket, SHUT_RDWR);
}

// A receive that waits longer than the timeout ends an idle client, and a
// send that cannot go on for that long ends one that does not read.
void SocketServer::setClientTimeouts()
{
    struct timeval limit;
    // For example, 1500 milliseconds become 1 second and 500000 microseconds. Zero in both fields
    // means no timeout to the socket options, which is how 0 waits for ever.
    limit.tv_sec = clientTimeout / 1000;
    limit.tv_usec = (clientTimeout % 1000) * 1000;
    setsockopt(clientSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(clientSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SocketServer::serveClient()
{
    char received[ReceiveSize + 1];
    // A command run by takeBytes may close the client when one of its sends fails, so the socket
    // is tested again before each receive.
    while (clientSocket >= 0) {
        ssize_t n = recv(clientSocket, received, ReceiveSize, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means that the client has finished sending; a negative result here is a failure or the
        // expired receive timeout.
        if (n <= 0)
            break;
        // The quit key counts only as the sole byte of a receive: "q" followed by a newline in the
        // same receive is two bytes and goes on as an ordinary line.
        if (n == 1 && (received[0] == 'q' || received[0] == 'Q'))
            break;
        takeBytes(received, (int)n);
    }
    closeClient();
}

// A connection that the client has reset or that failed. A client that
// only shut down its sending side still reads its replies and is served.
bool SocketServer::clientHasGone()
{
    if (clientSocket < 0)
        return true;
    struct pollfd state;
    state.fd = clientSocket;
    state.events = 0;
    state.revents = 0;
    // With no events requested, poll reports only errors, hang-ups and invalid descriptors, and
    // the timeout of 0 makes it return at once.
    if (poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        closeClient();
        return true;
    }
    return false;
}

// A client's unfinished line must never become part of the next client's
// command, so the line buffer empties with every client.
void SocketServer::closeClient()
{
    // Several paths may close the same client, for instance a failed send and then the end of
    // serveClient. The -1 set below makes the later call harmless; otherwise it could close a
    // descriptor the system has since given to something else.
    if (clientSocket >= 0)
        close(clientSocket);
    clientSocket = -1;
    lineLength = 0;
}

// Bytes beyond the 1023 a line can hold are dropped up to its newline. The
// lines of a client that has gone are not run.
void SocketServer::takeBytes(const char *bytes, int length)
{
    // The partial line is kept between calls, so "ope" in one receive and "n x" with a newline in
    // the next form the single line "open x".
    for (int i = 0; i < length; i++) {
        if (bytes[i] == '\n') {
            line[lineLength] = 0;
            // Resetting the length leaves the bytes in place, so handleLine can still read the
            // text, even if the client is closed during the command. The buffer is not written
            // again until handleLine has returned.
            lineLength = 0;
            // Returning here also drops the rest of the received bytes.
            if (clientHasGone())
                return;
            handleLine(line);
        } else if (lineLength < LineSize - 1) {
            line[lineLength++] = bytes[i];
        }
    }
}

void SocketServer::send(const char *text)
{
    if (text)
        sendBytes(text, strlen(text));
}

// A client that has gone must not end the server (no SIGPIPE), and a send
// that the kernel takes only in part is completed. A send that fails or
// times out drops the client: the command's reply goes on into nothing,
// and the client's further lines do not run.
void SocketServer::sendBytes(const char *bytes, size_t length)
{
    while (length > 0 && clientSocket >= 0) {
        // The leading :: selects the system call instead of the member function of the same name.
        ssize_t n = ::send(clientSocket, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            closeClient();
            return;
        }
        // If 600 of 1000 bytes were taken, the next round starts 600 bytes further on with 400
        // left.
        bytes += n;
        length -= (size_t)n;
    }
}

void *runSocketServer(void *server)
{
    // The cast back from void pointer makes no adjustment, so the caller must pass a pointer to
    // the SocketServer itself.
    static_cast<SocketServer *>(server)->run();
    return nullptr;
}

// ---- The application's server ---------------------------------------------

AppServer appServer;

void AppServer::handleLine(const char *line)
{
    SocketStream discard;
    String text(line);
    if (tolvarApp)
        tolvarApp->executeCommand(text, &discard);
    // The end marker goes out even when there is no application object to run the line, so a front
    // end waiting for it gets an answer to each line.
    send("\n\x01\n");
}

// ---- Socket views ---------------------------------------------------------

SocketHtmlView::SocketHtmlView(const char *name, SocketServer *server)
    : HtmlView(name), server(server), nameCopy(name)
{
}

void SocketHtmlView::assign(const char *text)
{
    // The base view gets the text here as well as the client, whereas append only sends it.
    HtmlView::assign(text);
    server->send(text);
}

void SocketHtmlView::append(const char *text)
{
    server->send(text);
}

SocketHyperTextView::SocketHyperTextView(const char *name, SocketServer *server)
    : HyperTextView(name), server(server), nameCopy(name)
{
}

void SocketHyperTextView::sendTagged(const char *tag, const char *text)
{
    // With the tag "log:" and the text "done" the client gets "log:done" and a newline. A null
    // text is skipped by send, which leaves the bare tag on its line.
    server->send(tag);
    server->send(text);
    server->send("\n");
}

// The next three put the bare text on the wire, so the client cannot tell an assign from an append
// or a write.
void SocketHyperTextView::assign(const char *text) { server->send(text); }
void SocketHyperTextView::append(const char *text) { server->send(text); }
void SocketHyperTextView::write(const char *hypertext) { server->send(hypertext); }
void SocketHyperTextView::log(const char *text) { sendTagged("log:", text); }

void SocketHyperTextView::setPageURL(const char *line)
{
    // The base class is given the line as well as the client; the other URL setters below follow
    // the same order.
    HyperTextView::setPageURL(line);
    sendTagged("pageURL:", line);
}

void SocketHyperTextView::setPageDownURL(const char *line)
{
    HyperTextView::setPageDownURL(line);
    sendTagged("pageDownURL:", line);
}

void SocketHyperTextView::setPageUpURL(const char *line)
{
    HyperTextView::setPageUpURL(line);
    sendTagged("pageUpURL:", line);
}

void SocketHyperTextView::setLineDownURL(const char *line)
{
    HyperTextView::setLineDownURL(line);
    sendTagged("lineDownURL:", line);
}

void SocketHyperTextView::setLineUpURL(const char *line)
{
    HyperTextView::setLineUpURL(line);
    sendTagged("lineUpURL:", line);
}

void SocketHyperTextView::setContextMenu(ViewMenuCallback callback, const char *menu)
{
    HyperTextView::setContextMenu(callback, menu);
    // The message is closed by "end:" rather than by the first newline, so the menu text may
    // itself span several lines.
    server->send("contextMenu:");
    server->send(menu);
    server->send("end:\n");
}

void SocketHyperTextView::writeAttributed(const char *text, const unsigned char *attributes)
{
    // Sends one decimal number per byte of text: "ab" with attributes 1 and 12 gives the lines
    // "text:ab" and "attr:1,12". The array must therefore have at least as many entries as the
    // text has bytes, and the text must not be null. The longest piece, a comma and three digits,
    // fits the small buffer with its terminator.
    String message("text:");
    message << text << "\nattr:";
    for (size_t i = 0, n = strlen(text); i < n; i++) {
        char number[8];
        snprintf(number, sizeof number, i ? ",%d" : "%d", attributes[i]);
        message << number;
    }
    message << "\n";
    server->send(message.c_str());
}

void SocketHyperTextView::writeLineAttributed(int line, const char *text, const unsigned char *attributes)
{
    char header[32];
    snprintf(header, sizeof header, "line: %d\n", line);
    server->send(header);
    writeAttributed(text, attributes);
}

void SocketHyperTextView::setLineAttribute(int line, int attribute)
{
    char message[48];
    snprintf(message, sizeof message, "line:%d\nattr:%d\n", line, attribute);
    server->send(message);
}

SocketTreeView::SocketTreeView(const char *name, SocketServer *server)
    : TreeView(name), server(server), nameCopy(name)
{
}

void SocketTreeView::setTree(TreeStream *root)
{
    m_root = root;
    server->send("tree:\n");
    // A null root still sends the opening and closing lines, with no node between them.
    if (root)
        sendNode(root);
    server->send("endtree:\n");
}

// Writes a node before its children and recurses once per tree level. A leaf ends after its cmd
// line; only a node with children gets the children and endchildren lines, which is how the client
// can rebuild the nesting.
void SocketTreeView::sendNode(TreeStream *node)
{
    server->send("node:");
    server->send(node->label().c_str());
    server->send("\ncmd:");
    server->send(node->command.c_str());
    server->send("\n");
    if (node->childCount() == 0)
        return;
    server->send("children:\n");
    for (int i = 0; i < node->childCount(); i++)
        sendNode(node->child(i));
    server->send("endchildren:\n");
}

SocketListView::SocketListView(const char *name, SocketServer *server)
    : ListView(name), server(server), nameCopy(name)
{
}

void SocketListView::setHeader(const char *text)
{
    server->send("header:");
    server->send(text);
    server->send("\n");
}

void SocketListView::addRow(const char *text)
{
    server->send("add:");
    server->send(text);
    server->send("\n");
}

void SocketListView::setRow(int row, const char *text)
{
    char tag[32];
    // Row 3 with the text "x" is sent as "row:3:x" and a newline.
    snprintf(tag, sizeof tag, "row:%d:", row);
    server->send(tag);
    server->send(text);
    server->send("\n");
}

void SocketListView::clear()
{
    server->send("clear\n");
}

SocketTextView::SocketTextView(const char *name, SocketServer *server)
    : TextView(name), server(server), nameCopy(name)
{
}

// ---- Application object ---------------------------------------------------

ServerApp::ServerApp(int argc, char **argv)
{
    port = SocketServer::DefaultPort;
    clientTimeout = SocketServer::DefaultClientTimeout;
    int i = 1;
    while (i < argc) {
        const char *arg = argv[i];
        if (arg[0] != '-' || (arg[1] != 'e' && arg[1] != 'h' && arg[1] != 't')) {
            i++;
            continue;
        }
        int removed = 1;
        // An option that comes last has no value: it is removed alone and the default stays. The
        // value of -h is removed too but not used.
        if (i + 1 < argc) {
            if (arg[1] == 'e')
                port = atoi(argv[i + 1]);
            else if (arg[1] == 't')
                clientTimeout = atoi(argv[i + 1]);
            removed = 2;
        }
        // Closes the gap without advancing i, since the next unexamined argument now stands there.
        // From "prog -e 6000 file", removing two leaves "prog file", and argv[2] becomes the null
        // that ends the list.
        for (int j = i; j + removed < argc; j++)
            argv[j] = argv[j + removed];
        argc -= removed;
        argv[argc] = nullptr;
    }
    // The core sees only the arguments left over. tolvarApp is set after init returns, so code run
    // by init does not yet find this object there.
    commandContext.init(argc, argv);
    tolvarApp = this;
}

int ServerApp::run()
{
    appServer.setPort(port);
    // Beyond about 23 days the milliseconds would not fit.
    int seconds = clientTimeout > 2000000 ? 2000000 : clientTimeout;
    // The cap holds the product to 2000000000, below the int limit of 2147483647. Zero and
    // negative settings both become 0, no timeout.
    appServer.setClientTimeout(seconds > 0 ? seconds * 1000 : 0);
    appServer.run();
    return 0;
}

BaseView *ServerApp::openView(const char *kind, const char *name)
{
    return createView(kind, name);
}

BaseView *ServerApp::createView(const char *kind, const char *name)
{
    // Each match allocates a new view that is bound to the global server and left to the caller;
    // no pointer to it is kept here.
    if (strcmp(kind, "html") == 0)
        return new SocketHtmlView(name, &appServer);
    if (strcmp(kind, "htxt") == 0)
        return new SocketHyperTextView(name, &appServer);
    if (strcmp(kind, "tree") == 0)
        return new SocketTreeView(name, &appServer);
    if (strcmp(kind, "list") == 0)
        return new SocketListView(name, &appServer);
    if (strcmp(kind, "text") == 0 || strcmp(kind, "cmd") == 0)
        return new SocketTextView(name, &appServer);
    reportError("Unknown view type!");
    return nullptr;
}

void ServerApp::setStatus(int field, const char *text)
{
    char tag[32];
    // Field 2 with the text "Ready" is sent as "status: 2,Ready" and a newline.
    snprintf(tag, sizeof tag, "status: %d,", field);
    appServer.send(tag);
    appServer.send(text);
    appServer.send("\n");
}
