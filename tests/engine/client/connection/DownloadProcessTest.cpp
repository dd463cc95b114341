// A pak the client lacks, fetched in-band from the project's server in a second process: the file lands in
// the client's home "pkg/" and the level loads; with downloads off the client drops instead.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "FreePort.h"
#include "ProcessRunner.h"
#include "SessionSteps.h"
#include "TempDir.h"

namespace {

// Runs a real server and a real client as separate processes and checks whether a pak only the
// server has reaches the client's home. SetUp builds that pak, starts the server on it and waits
// for its level, so that Join can connect a client at once. The tests differ in the
// cl_allowDownload value given to Join, and judge the result by process output and by the files on
// disk. ReadFile returns "<missing>" for a file it can't open, which keeps an absent file distinct
// from an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DownloadProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The built-in map under another name: a map pak only the server has.
        TestSupport::ProcessOptions make;
        make.program = "/usr/bin/python3";
        // With -c, sys.argv[0] is "-c" itself, so the source pak is argv[1] and the new one
        // argv[2]. Only the entry name of the bsp changes; its data is copied as it is.
        make.args = {"-c",
                     "import sys, zipfile\n"
                     "src = zipfile.ZipFile(sys.argv[1])\n"
                     "with zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
                     "    for item in src.infolist():\n"
                     "        data = src.read(item.filename)\n"
                     "        out.writestr(item.filename.replace('maps/plaza.bsp', 'maps/dltest.bsp'), data)\n",
                     TestSupport::BinPath("pkg/map-plaza_0.54.1.vsk"), serverPaks / "map-dltest_1.0.vsk"};
        ASSERT_EQ(TestSupport::RunProcess(make).exitStatus, 0);
        port = TestSupport::FreeDualPort();
        ASSERT_GT(port, 0);
        // Only the server is given serverPaks as its pak path, which is what makes the pak missing
        // for the client. sv_wwwDownload 0 keeps the transfer on the game connection.
        server = std::make_unique<TestSupport::EngineSession>(
            serverHome.Path(),
            std::vector<std::string>{"-pakpath", serverPaks.Path(), "-set", "net_enabled", "1", "-set", "net_port", std::to_string(port), "-set",
                                     "server.private", "0", "-set", "sv_wwwDownload", "0", "+map", "dltest"},
            serverHome / "out.txt");
        ASSERT_TRUE(server->WaitForLevel()) << server->Output();
    }

    std::unique_ptr<TestSupport::EngineSession> Join(const std::string& home, const std::string& allowDownload) {
        return std::make_unique<TestSupport::EngineSession>(
            home, std::vector<std::string>{"-set", "net_enabled", "1", "-set", "cl_allowDownload", allowDownload, "+connect",
                                           "127.0.0.1:" + std::to_string(port)},
            home + "/out.txt");
    }

    // Members are destroyed in reverse order, so the server session goes before the directories it
    // works in.
    TestSupport::TempDir serverHome, serverPaks, clientHome;
    int port = 0;
    std::unique_ptr<TestSupport::EngineSession> server;
};

TEST_F(DownloadProcessTest, MissingPakArrivesAndTheLevelLoads) {
    auto client = Join(clientHome.Path(), "1");
    EXPECT_TRUE(client->WaitForLevel()) << client->Output();
    EXPECT_TRUE(TestSupport::AskUntil(*client, "clientinfo", "state: 8\n")) << client->Output();
    EXPECT_EQ(client->Quit(), 0) << client->Output();
    // Taken after Quit, so the text includes what the client printed while shutting down.
    std::string out = client->Output();
    // Compared without printing: the pak is binary.
    EXPECT_TRUE(ReadFile(clientHome / "pkg/map-dltest_1.0.vsk") == ReadFile(serverPaks / "map-dltest_1.0.vsk"));
    EXPECT_TRUE(Contains(out, "state: 8\n")) << out;
    // The server's own log must show the transfer too, so a level loaded from some other copy of
    // the pak would not pass.
    EXPECT_TRUE(server->WaitFor("completed")) << server->Output();
}

TEST_F(DownloadProcessTest, DownloadsOffDrop) {
    auto client = Join(clientHome.Path(), "0");
    EXPECT_TRUE(client->WaitFor("Client is missing paks but downloads are disabled")) << client->Output();
    // The exit status is left unchecked here; the test is about the drop message and the absent
    // file.
    client->Quit();
    std::string out = client->Output();
    EXPECT_TRUE(Contains(out, "Client is missing paks but downloads are disabled")) << out;
    // ReadFile's marker for a file it can't open: nothing was stored under the pak's final name.
    EXPECT_TRUE(ReadFile(clientHome / "pkg/map-dltest_1.0.vsk") == "<missing>");
}

} // namespace
