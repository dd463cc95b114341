// A real client joins a real server through a relay on 127.0.0.1 that loses the server's first "connectResponse".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

#include "Deadline.h"
#include "EngineSession.h"
#include "FreePort.h"
#include "TempDir.h"
#include "UdpRelay.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::EngineSession;

// Waits for the first of two texts in the session's output after `from`; the one found, or empty.
std::string WaitForEither(EngineSession& session, const std::string& a, const std::string& b, std::chrono::milliseconds base,
                          size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(base);
    for (;;) {
        std::string output = session.Output();
        for (const std::string& text : {a, b}) {
            if (output.size() > from && output.find(text, from) != std::string::npos) return text;
        }
        if (!session.Running() || std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(100ms);
    }
}

// The engine with a socket of its own: the server with its own player, or a client of it.
std::vector<std::string> NetArgs(uint16_t port, std::vector<std::string> args) {
    std::vector<std::string> all = {"-set", "net_enabled", "1", "-set", "net_port", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

TEST(ConnectRelayTest, JoinSurvivesALostConnectResponse) {
    TestSupport::TempDir serverHome, clientHome, logs;
    uint16_t serverPort = TestSupport::FreeDualPort();
    EngineSession server(serverHome.Path(), NetArgs(serverPort, {"+map", "plaza"}), logs / "server.log");
    ASSERT_TRUE(server.WaitForLevel()) << server.Output();

    ServerTest::UdpRelay relay(serverPort, "\xff\xff\xff\xff" "connectResponse", 1);
    EngineSession client(clientHome.Path(),
                         NetArgs(TestSupport::FreeDualPort(), {"-set", "name", "Relayed", "+connect", "127.0.0.1:" + std::to_string(relay.Port())}),
                         logs / "client.log");
    // The lost reply costs the client one resend; a refused resend ends the join at once.
    std::string outcome = WaitForEither(client, "entered the game", "No or bad challenge for address.", 180s);
    ASSERT_EQ(outcome, "entered the game") << client.Output();
    EXPECT_EQ(relay.Dropped(), 1);
    EXPECT_GE(relay.Passed(), 1);

    size_t mark = client.Mark();
    client.Send("clientinfo");
    EXPECT_TRUE(client.WaitFor("state: 8", 30s, mark)) << client.Output().substr(mark);

    // The server shows the client in the game (a ping, not CONNECTED), at the relay's address.
    mark = server.Mark();
    server.Send("status");
    ASSERT_TRUE(server.WaitFor("(end server status)", 30s, mark)) << server.Output().substr(mark);
    std::string status = server.Output().substr(mark);
    std::regex line("\n *[0-9]+ +-?[0-9]+ +[0-9]+ +127\\.0\\.0\\.1 +[0-9]+ +Relayed\n");
    EXPECT_TRUE(std::regex_search(status, line)) << status;
    EXPECT_EQ(status.find("CONNECTED"), std::string::npos) << status;

    EXPECT_EQ(client.Quit(), 0) << client.Output();
    EXPECT_EQ(server.Quit(), 0) << server.Output();
}

} // namespace
