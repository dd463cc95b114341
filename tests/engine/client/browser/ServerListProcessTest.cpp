// The stand-in cgame's main screen lists the servers a fake master names, with the pings the client
// measured against the project's server in a second process.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "Deadline.h"
#include "EngineSession.h"
#include "FreePort.h"
#include "NetTestSupport.h"
#include "TempDir.h"

namespace {

TEST(ServerListProcessTest, MainScreenListsTheMastersServers) {
    int port = TestSupport::FreeDualPort();
    ASSERT_GT(port, 0);
    TestSupport::TempDir serverHome, clientHome;
    TestSupport::EngineSession server(serverHome.Path(), {"-set", "net_enabled", "1", "-set", "net_port", std::to_string(port), "-set",
                                      "sv_hostname", "Listed", "-set", "server.private", "0", "+map", "plaza"},
                                      serverHome / "out.txt");
    ASSERT_TRUE(server.WaitForLevel()) << server.Output();
    NetTest::RawSocket master;
    TestSupport::EngineSession client(clientHome.Path(), {"-set", "net_enabled", "1", "-set", "logs.level.cgame", "debug", "-set",
                                                          "sv_master1", "127.0.0.1:" + std::to_string(master.port)},
                                      clientHome / "out.txt");
    // The list is asked for from the main screen.
    ASSERT_TRUE(client.WaitFor("cgame: main screen: ")) << client.Output();
    client.Send("globalservers 0 86");
    std::string request;
    int clientPort = 0;
    ASSERT_TRUE(master.Receive(&request, &clientPort, static_cast<int>(TestSupport::Scaled(std::chrono::seconds(60)).count())))
        << client.Output();
    EXPECT_NE(request.find("getserversExt ASHGROVE 86 dual"), std::string::npos) << request;
    std::string reply = "\xff\xff\xff\xffgetserversExtResponse\\";
    reply += std::string("\x7f\0\0\x01", 4);
    reply.push_back(static_cast<char>(port >> 8));
    reply.push_back(static_cast<char>(port & 0xff));
    reply += "\\EOT";
    master.SendTo(clientPort, reply);

    std::string listed = "cgame: servers: 127.0.0.1:" + std::to_string(port) + " Listed ";
    EXPECT_TRUE(client.WaitFor(listed)) << client.Output();
    // The line again once the ping came back, with its time.
    EXPECT_TRUE(client.WaitFor("ms", std::chrono::seconds(90), client.Output().find(listed))) << client.Output();
    EXPECT_EQ(client.Quit(), 0) << client.Output();
    std::string out = client.Output();
    EXPECT_NE(out.find(listed), std::string::npos) << out;
    size_t at = out.find(listed);
    EXPECT_NE(out.find("ms", at), std::string::npos) << out;
}

} // namespace
