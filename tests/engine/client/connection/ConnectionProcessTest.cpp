// The connection in the real executable: a local game over the loopback queues, and a second engine with a
// home path of its own joining over UDP on 127.0.0.1 and ::1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "FreePort.h"
#include "SessionSteps.h"
#include "TempDir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two runs share one home: the first generates the key pair and the second has to find it there.
// The first engine lives in an inner scope, so its session is over before the second one starts.
TEST(ConnectionProcessTest, LocalGameBecomesActiveAndKeepsItsKey) {
    TestSupport::TempDir home;
    std::string all;
    {
        // With net_enabled at 0 the client can reach the server only through the loopback queues.
        TestSupport::EngineSession engine(home.Path(), {"-set", "net_enabled", "0", "+devmap", "plaza"}, home / "out.txt");
        EXPECT_TRUE(engine.WaitForLevel()) << engine.Output();
        // The line break is part of the match, so a longer number that begins with 8 does not
        // pass.
        EXPECT_TRUE(TestSupport::AskUntil(engine, "clientinfo", "state: 8\n")) << engine.Output();
        EXPECT_TRUE(TestSupport::AskUntil(engine, "configstrings", "\\mapname\\plaza\\")) << engine.Output();
        EXPECT_EQ(engine.Quit(), 0) << engine.Output();
        // The text is copied out because the session ends with this scope.
        all = engine.Output();
    }
    EXPECT_TRUE(Contains(all, "Vessar RSA keys generated")) << all;
    EXPECT_TRUE(Contains(all, "state: 8\n")) << all;
    EXPECT_TRUE(Contains(all, "Server: loopback")) << all;
    EXPECT_TRUE(Contains(all, "\\mapname\\plaza\\")) << all;
    struct stat info{};
    ASSERT_EQ(stat((home / "pubkey").c_str(), &info), 0);
    // The mask strips the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Same home, and "+quit" ends the run by itself, so the test only waits for the exit.
    TestSupport::EngineSession again(home.Path(), {"-set", "net_enabled", "0", "+quit"}, home / "out.txt");
    again.WaitForExit();
    all = again.Output();
    EXPECT_TRUE(Contains(all, "Vessar RSA public-key found.")) << all;
    EXPECT_FALSE(Contains(all, "Vessar RSA keys generated")) << all;
}

// The parameter is the host part of the address, written as it stands in front of ":port".
class RemoteJoinTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RemoteJoinTest, SecondEngineJoinsOverUdp) {
    // One number has to be free for IPv4 and IPv6 alike, as the server gets it for both net_port
    // and net_port6.
    int port = TestSupport::FreeDualPort();
    ASSERT_GT(port, 0);
    // Separate homes keep the keys and files of the two engines apart.
    TestSupport::TempDir serverHome, clientHome;
    // The server's engine also plays (its own client joins the map it starts); the second engine joins it.
    TestSupport::EngineSession server(serverHome.Path(), {"-set", "net_enabled", "3", "-set", "net_port", std::to_string(port),
                                                          "-set", "net_port6", std::to_string(port), "-set", "server.private", "0",
                                                          "+map", "plaza"},
                                      serverHome / "out.txt");
    // The client is started only once the level is up; without a server to join, the rest would
    // only run into time-outs.
    ASSERT_TRUE(server.WaitForLevel()) << server.Output();
    // The brackets of "[::1]" keep the colons of the address apart from the one before the port:
    // with port 5000 this gives "[::1]:5000".
    std::string address = std::string(GetParam()) + ":" + std::to_string(port);
    TestSupport::EngineSession client(clientHome.Path(), {"-set", "net_enabled", "3", "-set", "name", "Visitor", "-set",
                                                          "client.allowRemotePakDir", "1", "+connect", address},
                                      clientHome / "out.txt");
    EXPECT_TRUE(client.WaitForLevel()) << client.Output();
    EXPECT_TRUE(TestSupport::AskUntil(client, "clientinfo", "state: 8\n")) << client.Output();
    // The hosting engine's own player gets the chat among its notify lines.
    size_t mark = server.Mark();
    // The mark is taken before the chat is sent, so older output cannot satisfy the wait and a
    // quick answer is not missed.
    client.Send("cmd say hi");
    EXPECT_TRUE(server.WaitFor("hi\n", std::chrono::seconds(60), mark)) << server.Output();
    EXPECT_TRUE(TestSupport::AskUntil(server, "status", "Visitor")) << server.Output();
    // The client leaves first, while its server still runs, and must exit with 0.
    EXPECT_EQ(client.Quit(), 0) << client.Output();
    server.Quit();
    std::string clientText = client.Output();
    std::string serverText = server.Output();
    EXPECT_TRUE(Contains(clientText, "state: 8\n")) << clientText;
    EXPECT_TRUE(Contains(serverText, "Visitor")) << serverText;
    // Name and text are looked for separately, so whatever the notify line puts between them does
    // not matter.
    EXPECT_TRUE(Contains(serverText, "notify: Visitor") && Contains(serverText, "hi\n")) << serverText;
}

INSTANTIATE_TEST_SUITE_P(Families, RemoteJoinTest, ::testing::Values("127.0.0.1", "[::1]"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param[0] == '[' ? "IPv6" : "IPv4"; });

} // namespace
