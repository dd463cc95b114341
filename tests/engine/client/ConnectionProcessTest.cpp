// The connection in the real executable: a local game over the loopback queues, and a second engine with a
// home path of its own joining over UDP on 127.0.0.1 and ::1.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "EngineProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Runs the ashgrove program as a child process with its commands scripted on the command line, and
// judges it by exit status, printed text and the key file in its home path. The local test runs it
// twice in one home, one run after the other; the remote test runs two at once, each with its own
// home.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TestSupport::ProcessResult RunAshgrove(const std::string& home, std::vector<std::string> args, std::chrono::milliseconds timeout = 60000ms) {
    TestSupport::ProcessOptions options;
    options.program = TestSupport::BinPath("ashgrove");
    // The caller's arguments follow these shared ones, so its "+" commands keep the order in which
    // they were given.
    options.args = {"-homepath", home, "-set", "logs.suppression.enabled", "0"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // The offscreen video driver and the null audio driver let the engine run without a display or
    // sound device.
    options.env = {{"SDL_VIDEODRIVER", "offscreen"}, {"ALSOFT_DRIVERS", "null"}};
    options.timeout = timeout;
    return TestSupport::RunProcess(options);
}

TEST(ConnectionProcessTest, LocalGameBecomesActiveAndKeepsItsKey) {
    TestSupport::TempDir home;
    // The delays count frames and rise (100, 101, 110), so both printouts come before quit.
    auto result = RunAshgrove(home.Path(), {"-set", "net_enabled", "0", "+devmap", "plaza", "+delay", "100f", "clientinfo", "+delay", "101f",
                                    "configstrings", "+delay", "110f", "quit"});
    std::string all = result.out + result.err;
    EXPECT_EQ(result.exitStatus, 0) << all;
    EXPECT_TRUE(Contains(all, "Vessar RSA keys generated")) << all;
    // The newline makes 8 the whole number; "state: 80" would not match.
    EXPECT_TRUE(Contains(all, "state: 8\n")) << all;
    EXPECT_TRUE(Contains(all, "Server: loopback")) << all;
    EXPECT_TRUE(Contains(all, "\\mapname\\plaza\\")) << all;
    struct stat info{};
    // An assertion, because the mode checked next means nothing if stat failed.
    ASSERT_EQ(stat((home / "pubkey").c_str(), &info), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The same home again, so this run must find the first run's key instead of making one.
    result = RunAshgrove(home.Path(), {"-set", "net_enabled", "0", "+quit"});
    all = result.out + result.err;
    EXPECT_TRUE(Contains(all, "Vessar RSA public-key found.")) << all;
    EXPECT_FALSE(Contains(all, "Vessar RSA keys generated")) << all;
}

class RemoteJoinTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RemoteJoinTest, SecondEngineJoinsOverUdp) {
    int port = TestSupport::FreeDualPort();
    ASSERT_GT(port, 0);
    TestSupport::TempDir serverHome, clientHome;
    // The server's engine also plays (its own client joins the map it starts); the second engine joins it.
    // Small windows: the delays count frames, and a software-drawn frame's cost grows with its size.
    auto server = std::async(std::launch::async, [&] {
        // Both address families get the same port, so one number serves either test parameter. The
        // 1500 frames before status must outlast the joining engine's whole visit.
        return RunAshgrove(serverHome.Path(), {"-set", "r_fullscreen", "0", "-set", "r_mode", "0", "-set", "net_enabled", "3", "-set", "net_port", std::to_string(port), "-set", "net_port6",
                                       std::to_string(port), "-set", "server.private", "0", "+map", "plaza", "+delay", "1500f", "status",
                                       "+delay", "1510f", "quit"},
                   200000ms);
    });
    // A head start for the server's process before the second engine tries to connect.
    std::this_thread::sleep_for(1500ms);
    std::string address = std::string(GetParam()) + ":" + std::to_string(port);
    // The chat goes out at frame 410 and quit waits until 500, which leaves frames for it to be
    // delivered.
    auto client = RunAshgrove(clientHome.Path(), {"-set", "r_fullscreen", "0", "-set", "r_mode", "0", "-set", "net_enabled", "3", "-set", "name", "Visitor", "-set", "client.allowRemotePakDir", "1", "+connect", address, "+delay", "400f",
                                          "clientinfo", "+delay", "410f", "cmd", "say", "hi", "+delay", "500f", "quit"},
                      150000ms);
    // Blocks until the hosting engine has ended; its output is available only then.
    auto hosted = server.get();
    std::string clientText = client.out + client.err;
    std::string serverText = hosted.out + hosted.err;
    EXPECT_EQ(client.exitStatus, 0) << clientText;
    EXPECT_TRUE(Contains(clientText, "state: 8\n")) << clientText;
    EXPECT_TRUE(Contains(serverText, "Visitor")) << serverText;
    // The hosting engine's own player gets the chat among its notify lines.
    EXPECT_TRUE(Contains(serverText, "notify: Visitor") && Contains(serverText, "hi\n")) << serverText;
}

// Test names cannot hold dots or brackets, so the first character picks the suffix: "[::1]" gives
// IPv6.
INSTANTIATE_TEST_SUITE_P(Families, RemoteJoinTest, ::testing::Values("127.0.0.1", "[::1]"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param[0] == '[' ? "IPv6" : "IPv4"; });

} // namespace
