// Datagrams on a real UDP socket, through the event loop of the running executable.
#include <gtest/gtest.h>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Deadline.h"
#include "EngineSession.h"
#include "FreePort.h"
#include "TempDir.h"

namespace {

// Owns one unconnected UDP socket for its lifetime. The server address is kept beside it and given
// with each send.
class Peer {
public:
    explicit Peer(int port) : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(static_cast<uint16_t>(port));
    }
    ~Peer() { close(fd); }
    bool Send(const std::string& bytes) {
        // An empty string goes out as a datagram of zero bytes, and the returned 0 equals its
        // size, so it counts as sent.
        return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The next datagram, or "" when none arrives in time.
    std::string Receive() {
        pollfd entry{fd, POLLIN, 0};
        int waitMs = static_cast<int>(TestSupport::Scaled(std::chrono::seconds(20)).count());
        if (poll(&entry, 1, waitMs) != 1) return "";
        char buffer[2048];
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        // A failed read and an empty datagram both give "", the same as a timeout. A datagram
        // longer than the buffer is cut to 2048 bytes.
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    }

private:
    int fd;
    sockaddr_in server{};
};

TEST(EventLoopProcessTest, EmptyDatagramChangesNothingOnARunningServer) {
    TestSupport::TempDir home;
    int port = TestSupport::FreeDualPort();
    TestSupport::EngineSession engine(home.Path(), {"-set", "net_enabled", "1", "-set", "net_port", std::to_string(port), "-set", "server.private", "0", "+map", "plaza"},
                                      home / "out.log");
    // Both waits come before the first datagram, so that it meets an open socket and a loaded map.
    ASSERT_TRUE(engine.WaitFor("Opening IP socket: 0.0.0.0:" + std::to_string(port))) << engine.Output();
    ASSERT_TRUE(engine.WaitFor("Map: plaza")) << engine.Output();

    Peer peer(port);
    // Taken before anything is sent, so the search at the end covers only what was printed from
    // here on.
    size_t mark = engine.Mark();
    ASSERT_TRUE(peer.Send(""));
    // The "g" isn't a hex digit, so the last \xff escape ends before it. This request follows the
    // empty datagram, and its answer shows that the event loop still serves the socket.
    ASSERT_TRUE(peer.Send("\xff\xff\xff\xffgetinfo probe"));
    std::string reply = peer.Receive();
    EXPECT_EQ(reply.rfind("\xff\xff\xff\xffinfoResponse\n", 0), 0u) << reply;
    // The word sent with the request comes back as the challenge, which ties the reply to this
    // request.
    EXPECT_NE(reply.find("\\challenge\\probe"), std::string::npos) << reply;
    EXPECT_TRUE(engine.Running()) << engine.Output();
    // The empty datagram left no trace; a sanitizer report would show here.
    EXPECT_EQ(engine.Output().find("runtime error", mark), std::string::npos) << engine.Output();
    EXPECT_EQ(engine.Quit(), 0) << engine.Output();
}

} // namespace
