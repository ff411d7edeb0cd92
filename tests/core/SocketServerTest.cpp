#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/SocketServer.h"

namespace {

const std::string endMarker("\n\x01\n", 3);

// A plain TCP client of the server on 127.0.0.1.
struct Client {
    int fd = -1;
    explicit Client(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&a, sizeof a) != 0)
            ADD_FAILURE() << "connect failed";
    }
    ~Client() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Closes with a reset, so the server's next sends fail at once.
    void reset()
    {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    void send(const std::string &s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), (ssize_t)s.size()); }
    // Everything up to and including the next end marker.
    std::string reply()
    {
        std::string got;
        char c;
        while (got.size() < endMarker.size() || got.compare(got.size() - 3, 3, endMarker) != 0) {
            if (recv(fd, &c, 1, 0) != 1)
                return got + "<closed>";
            got += c;
        }
        return got;
    }
    bool closedByServer()
    {
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }
};

// Echoes each line back as "line:<text>" and the end marker; the line
// "big" answers with several megabytes.
struct EchoServer : SocketServer {
    std::mutex m;
    std::vector<std::string> lines;
    void handleLine(const char *line) override
    {
        {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(line);
        }
        if (std::string(line) == "big") {
            std::string chunk(64 * 1024, 'z');
            for (int i = 0; i < 64; i++)
                send(chunk.c_str());
        }
        // More than any socket buffer holds, until the client is dropped.
        if (std::string(line) == "flood") {
            std::string chunk(64 * 1024, 'z');
            for (int i = 0; i < 16 * 1024 && clientSocket >= 0; i++)
                send(chunk.c_str());
        }
        send("line:");
        send(line);
        send("\n\x01\n");
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
    int listener() const { return listenSocket; }
};

struct ServerThread {
    EchoServer server;
    std::thread thread;
    explicit ServerThread(int clientTimeout = 0)
    {
        server.setPort(0);
        server.setClientTimeout(clientTimeout);
        thread = std::thread([this] { server.run(); });
        while (!server.isListening())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServerThread()
    {
        server.stop();
        thread.join();
    }
};

} // namespace

TEST(SocketServer, ListensOnLoopbackAndNamesTheRealPort)
{
    testing::internal::CaptureStdout();
    ServerThread st;
    int port = st.server.boundPort();
    ASSERT_NE(port, 0);
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ASSERT_EQ(getsockname(st.server.listener(), (sockaddr *)&a, &size), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    {
        Client c(port);
        c.send("x\n");
        c.reply();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\nTCPServer Waiting for client on port " + std::to_string(port), 0), 0u) << out;
    EXPECT_NE(out.find("\n I got a connection from (127.0.0.1 , "), std::string::npos) << out;
}

TEST(SocketServer, CutsReceivedBytesIntoLines)
{
    ServerThread st;
    Client c(st.server.boundPort());
    c.send("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.send("def\n");
    EXPECT_EQ(c.reply(), "line:abcdef" + endMarker);
    c.send("one\ntwo\r\n");   // two lines in one packet; the CR stays
    EXPECT_EQ(c.reply(), "line:one" + endMarker);
    EXPECT_EQ(c.reply(), "line:two\r" + endMarker);
    c.send("q\n");            // not a close request: the line "q" runs
    EXPECT_EQ(c.reply(), "line:q" + endMarker);
    c.send(std::string(1500, 'L') + "\n");   // kept to what a line holds
    EXPECT_EQ(c.reply(), "line:" + std::string(1023, 'L') + endMarker);
}

TEST(SocketServer, LoneQClosesTheClientAndTheNextIsServed)
{
    ServerThread st;
    int port = st.server.boundPort();
    for (const char *quit : {"q", "Q"}) {
        Client c(port);
        c.send("hi\n");
        EXPECT_EQ(c.reply(), "line:hi" + endMarker);
        c.send(quit);
        EXPECT_TRUE(c.closedByServer());
    }
    Client c(port);
    c.send("next\n");
    EXPECT_EQ(c.reply(), "line:next" + endMarker);
}

TEST(SocketServer, UnfinishedLineDoesNotReachTheNextClient)
{
    ServerThread st;
    int port = st.server.boundPort();
    {
        Client c(port);
        c.send("rm -rf");   // no newline before the client goes
    }
    Client c(port);
    c.send("help\n");
    EXPECT_EQ(c.reply(), "line:help" + endMarker);
    EXPECT_EQ(st.server.taken(), (std::vector<std::string>{"help"}));
}

TEST(SocketServer, ClientGoneInTheMiddleOfAReplyLeavesTheServerServing)
{
    ServerThread st;
    int port = st.server.boundPort();
    {
        Client c(port);
        c.send("big\nqueued\n");
        char some[16];
        ASSERT_GT(recv(c.fd, some, sizeof some, 0), 0);
        c.reset();
    }
    Client c(port);
    c.send("still\n");
    EXPECT_EQ(c.reply(), "line:still" + endMarker);
    // The gone client's second line never ran.
    EXPECT_EQ(st.server.taken(), (std::vector<std::string>{"big", "still"}));
}

// One client that sends nothing and one that never reads its replies each
// hold the server only for the client timeout; the lines the non-reading
// client had queued behind its reply are dropped with it.
TEST(SocketServer, IdleAndNonReadingClientsAreDroppedAfterTheTimeout)
{
    ServerThread st(300);
    int port = st.server.boundPort();
    Client idle(port);
    Client waiting(port);
    waiting.send("after idle\n");
    EXPECT_EQ(waiting.reply(), "line:after idle" + endMarker);
    EXPECT_TRUE(idle.closedByServer());

    Client deaf(port);
    deaf.send("flood\nqueued\n");
    Client next(port);
    next.send("after deaf\n");
    EXPECT_EQ(next.reply(), "line:after deaf" + endMarker);
    EXPECT_EQ(st.server.taken(), (std::vector<std::string>{"after idle", "flood", "after deaf"}));
}

TEST(SocketServer, SendsWithoutAClientAreDropped)
{
    ServerThread st;
    st.server.send("nobody listens\n");   // before any client: not kept
    Client c(st.server.boundPort());
    c.send("first\n");
    EXPECT_EQ(c.reply(), "line:first" + endMarker);
}
