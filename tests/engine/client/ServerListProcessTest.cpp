// The stand-in cgame's main screen lists the servers a fake master names, with the pings the client
// measured against the project's server in a second process.
#include <arpa/inet.h>

#include <future>

#include <gtest/gtest.h>

#include "EngineProcess.h"
#include "NetTestSupport.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Three parties take part: a server process, a client process, and the test itself, which plays
// the master on a plain socket. The server must have finished its level start before the client
// runs, or it could not answer in time. The client then asks the master, gets one address back,
// and queries that server itself.
TEST(ServerListProcessTest, MainScreenListsTheMastersServers) {
    int port = TestSupport::FreeDualPort();
    // FreeDualPort returns 0 when all of its 20 attempts fail.
    ASSERT_GT(port, 0);
    TestSupport::TempDir serverHome, clientHome;
    TestSupport::EngineProcess server(serverHome.Path(), {"-set", "net_enabled", "1", "-set", "net_port", std::to_string(port), "-set",
                                      "sv_hostname", "Listed", "-set", "server.private", "0", "+map", "plaza"},
                                      serverHome / "out.txt");
    ASSERT_TRUE(server.WaitForLevel()) << server.Output();
    NetTest::RawSocket master;
    // RunProcess hands back the result of the whole run, so it needs its own thread while this one
    // answers as the master. If an assertion below returns early, the future's destructor still
    // waits for the client to end.
    auto client = std::async(std::launch::async, [&] {
        TestSupport::ProcessOptions options;
        options.program = TestSupport::BinPath("ashgrove");
        options.args = {"-homepath", clientHome.Path(), "-set", "net_enabled", "1", "-set", "r_lazyShaders", "2", "-set", "logs.level.cgame",
                        "debug", "-set", "sv_master1", "127.0.0.1:" + std::to_string(master.port), "+delay", "20f", "globalservers", "0", "86",
                        "+delay", "400f", "quit"};
        options.env = {{"SDL_VIDEODRIVER", "offscreen"}, {"ALSOFT_DRIVERS", "null"}};
        options.timeout = 90000ms;
        return TestSupport::RunProcess(options);
    });
    std::string request;
    int clientPort = 0;
    bool asked = false;
    for (int i = 0; i < 60 && !asked; i++) asked = master.Receive(&request, &clientPort, 1000);
    ASSERT_TRUE(asked);
    EXPECT_NE(request.find("getserversExt ASHGROVE 86 dual"), std::string::npos) << request;
    std::string reply = "\xff\xff\xff\xffgetserversExtResponse\\";
    reply += std::string("\x7f\0\0\x01", 4);
    // High byte first: port 40001 is 0x9C41 and goes out as 0x9C, 0x41.
    reply.push_back(static_cast<char>(port >> 8));
    reply.push_back(static_cast<char>(port & 0xff));
    reply += "\\EOT";
    master.SendTo(clientPort, reply);

    TestSupport::ProcessResult result = client.get();
    std::string out = result.out + result.err;
    EXPECT_EQ(result.exitStatus, 0) << out;
    // The reply held only an address and port, so the host name must have come from the server.
    std::string listed = "cgame: servers: 127.0.0.1:" + std::to_string(port) + " Listed ";
    EXPECT_NE(out.find(listed), std::string::npos) << out;
    // The line again once the ping came back, with its time.
    size_t at = out.find(listed);
    EXPECT_NE(out.find("ms", at), std::string::npos) << out;
}

} // namespace
