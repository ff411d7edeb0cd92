#include "core/SocketServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

SocketServer::SocketServer()
{
    port = DefaultPort;
    listenSocket = -1;
    clientSocket = -1;
    lineLength = 0;
    line[0] = 0;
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
    listening = true;
    while (!stopping) {
        struct sockaddr_in peer;
        socklen_t size = sizeof peer;
        int client = accept(listenSocket, (struct sockaddr *)&peer, &size);
        if (client < 0) {
            if (stopping || (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN))
                break;
            continue;
        }
        clientSocket = client;
        lineLength = 0;
        printf("\n I got a connection from (%s , %d)", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
        fflush(stdout);
        serveClient();
    }
    listening = false;
    if (listenSocket >= 0) {
        close(listenSocket);
        listenSocket = -1;
    }
}

void SocketServer::stop()
{
    stopping = true;
    if (listenSocket >= 0)
        shutdown(listenSocket, SHUT_RDWR);
}

void SocketServer::serveClient()
{
    char received[ReceiveSize + 1];
    for (;;) {
        ssize_t n = recv(clientSocket, received, ReceiveSize, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (n == 1 && (received[0] == 'q' || received[0] == 'Q'))
            break;
        takeBytes(received, (int)n);
    }
    closeClient();
}

// A client's unfinished line must never become part of the next client's
// command, so the line buffer empties with every client.
void SocketServer::closeClient()
{
    close(clientSocket);
    clientSocket = -1;
    lineLength = 0;
}

// Bytes beyond the 1023 a line can hold are dropped up to its newline.
void SocketServer::takeBytes(const char *bytes, int length)
{
    for (int i = 0; i < length; i++) {
        if (bytes[i] == '\n') {
            line[lineLength] = 0;
            lineLength = 0;
            handleLine(line);
        } else if (lineLength < LineSize - 1) {
            line[lineLength++] = bytes[i];
        }
    }
}

void SocketServer::send(const char *text)
{
    sendBytes(text, strlen(text));
}

// A client that has gone must not end the server (no SIGPIPE), and a send
// that the kernel takes only in part is completed. Failures are ignored:
// the reply goes on and the next receive notices the closed connection.
void SocketServer::sendBytes(const char *bytes, size_t length)
{
    while (length > 0 && clientSocket >= 0) {
        ssize_t n = ::send(clientSocket, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        length -= (size_t)n;
    }
}

void *runSocketServer(void *server)
{
    static_cast<SocketServer *>(server)->run();
    return nullptr;
}
