// The server inside the real executable, with the test module as its game module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "EngineSession.h"
#include "MapFixtures.h"
#include "TempDir.h"

namespace {

std::string Bin(const std::string& name) { return std::string(VESSAR_BIN_DIR) + "/" + name; }

// Each test starts its own engine process with a fresh home and log directory. The library and pak
// directories are built once for the whole suite and shared, hence the static pointers.
class ServerProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = new TestSupport::TempDir;
        paks = new TestSupport::TempDir;
        // The build's base pak and crash server beside the test module, which stands for sgame.
        ASSERT_EQ(symlink(Bin("pkg").c_str(), (*lib / "pkg").c_str()), 0);
        ASSERT_EQ(symlink(Bin("crash_server").c_str(), (*lib / "crash_server").c_str()), 0);
        // The link gives the test module the file name under which the engine looks for the game
        // module, so the engine starts it without knowing the difference. The client game module
        // beside it is the built one.
        ASSERT_EQ(symlink(Bin("svtestmod-native-exe").c_str(), (*lib / "sgame-native-exe").c_str()), 0);
        ASSERT_EQ(symlink(Bin("cgame-native-exe").c_str(), (*lib / "cgame-native-exe").c_str()), 0);
        BspWriter::Scene scene = CollisionFixtures::ThreeRooms();
        // A directory with the ending .vskdir serves as a pak, so no archive has to be packed.
        paks->WriteFile("map-test_1.0.vskdir/maps/test.bsp", CollisionFixtures::Bytes(scene));
    }
    static void TearDownTestSuite() {
        delete lib;
        delete paks;
    }

    std::unique_ptr<TestSupport::EngineSession> Start(std::vector<std::string> args) {
        // The shared settings come before the test's own arguments, so they stand when a map
        // command among those runs. Networking is off, and type 2 runs both modules as separate
        // processes.
        std::vector<std::string> all = {"-libpath", lib->Path(), "-pakpath", paks->Path(), "-set", "net_enabled", "0",
                                        "-set", "vm.sgame.type", "2", "-set", "vm.cgame.type", "2"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<TestSupport::EngineSession>(home.Path(), all, logs / "engine.log");
    }

    static TestSupport::TempDir* lib;
    static TestSupport::TempDir* paks;
    TestSupport::TempDir home;
    TestSupport::TempDir logs;
};

TestSupport::TempDir* ServerProcessTest::lib = nullptr;
TestSupport::TempDir* ServerProcessTest::paks = nullptr;

TEST_F(ServerProcessTest, MapStatusAndKill) {
    // The kill comes last, so that the map has started and status has answered before the server
    // goes down.
    auto engine = Start({"+map", "test", "+status", "+sv_killserver", "1"});
    EXPECT_TRUE(engine->WaitFor("----- Server Shutdown -----")) << engine->Output();
    // The wait below looks only at output after this mark, so it needs an answer to the status
    // sent now.
    const size_t mark = engine->Mark();
    engine->Send("status");
    EXPECT_TRUE(engine->WaitFor("Server is not running.", std::chrono::seconds(90), mark)) << engine->Output();
    // Quitting comes before the output is read, so that the text also holds what the engine prints
    // while it exits.
    const int status = engine->Quit();
    std::string out = engine->Output();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("----- Server Initialization -----"), std::string::npos) << out;
    EXPECT_NE(out.find("Map: test"), std::string::npos);
    EXPECT_NE(out.find("map:      test"), std::string::npos);
    // The status command runs before the engine's own player has joined, so no player is counted.
    EXPECT_NE(out.find("players:  0 / 20"), std::string::npos);
    EXPECT_NE(out.find("----- Server Shutdown -----"), std::string::npos);
    EXPECT_NE(out.find("Server is not running."), std::string::npos);
}

TEST_F(ServerProcessTest, MapWithoutAPak) {
    // The first map command has no name and prints its usage; the second names a map that does not
    // exist. Neither may end the engine, which still has to quit with status 0.
    auto engine = Start({"+map", "+map", "nosuch"});
    EXPECT_TRUE(engine->WaitFor("Can't find map nosuch")) << engine->Output();
    const int status = engine->Quit();
    std::string out = engine->Output();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("usage: map <mapname> (layoutname)"), std::string::npos) << out;
    EXPECT_NE(out.find("Can't find map nosuch"), std::string::npos);
    // The missing map is noticed before any server start begins.
    EXPECT_EQ(out.find("Server Initialization"), std::string::npos);
}

} // namespace
