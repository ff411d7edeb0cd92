// Socket-server mode: a remote front end sends command lines over TCP, one
// client at a time; each line runs as a command and everything the command
// shows in its views comes back as tagged text messages, ended by the three
// bytes newline, 0x01, newline.
#ifndef KIV_CORE_SOCKETSERVER_H
#define KIV_CORE_SOCKETSERVER_H

#include <atomic>

#include "core/TStream.h"

// A TCP listener on the loopback address that serves one client at a time
// and cuts what it receives into lines.
class SocketServer {
public:
    enum { DefaultPort = 5000, LineSize = 1024, ReceiveSize = 1023 };

    SocketServer();

    // Called for every complete received line, without its newline.
    virtual void handleLine(const char *line) {}
    // Sends the text's bytes to the client; dropped when none is connected.
    virtual void send(const char *text);

    void setPort(int number) { port = number; }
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
    void serveClient();
    void closeClient();
    void takeBytes(const char *bytes, int length);

    char line[LineSize];
    int lineLength;
    std::atomic<bool> listening;
    std::atomic<bool> stopping;
};

// Runs the server's loop; shaped as a thread entry.
void *runSocketServer(void *server);

#endif
