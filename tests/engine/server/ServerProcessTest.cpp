// The server inside the real executable, with the test module as its game module.
#include <gtest/gtest.h>

#include <unistd.h>

#include "MapFixtures.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

std::string Bin(const std::string& name) { return std::string(VESSAR_BIN_DIR) + "/" + name; }

class ServerProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = new TestSupport::TempDir;
        paks = new TestSupport::TempDir;
        // The build's base pak and crash server beside the test module, which stands for sgame.
        ASSERT_EQ(symlink(Bin("pkg").c_str(), (*lib / "pkg").c_str()), 0);
        ASSERT_EQ(symlink(Bin("crash_server").c_str(), (*lib / "crash_server").c_str()), 0);
        ASSERT_EQ(symlink(Bin("svtestmod-native-exe").c_str(), (*lib / "sgame-native-exe").c_str()), 0);
        ASSERT_EQ(symlink(Bin("cgame-native-exe").c_str(), (*lib / "cgame-native-exe").c_str()), 0);
        BspWriter::Scene scene = CollisionFixtures::ThreeRooms();
        paks->WriteFile("map-test_1.0.vskdir/maps/test.bsp", CollisionFixtures::Bytes(scene));
    }
    static void TearDownTestSuite() {
        delete lib;
        delete paks;
    }

    TestSupport::ProcessResult Run(std::vector<std::string> args) {
        std::vector<std::string> all = {"-libpath", lib->Path(), "-pakpath", paks->Path(), "-set", "net_enabled", "0",
                                        "-set", "vm.sgame.type", "2", "-set", "vm.cgame.type", "2"};
        all.insert(all.end(), args.begin(), args.end());
        return TestSupport::RunEngine(home.Path(), all);
    }

    static TestSupport::TempDir* lib;
    static TestSupport::TempDir* paks;
    TestSupport::TempDir home;
};

TestSupport::TempDir* ServerProcessTest::lib = nullptr;
TestSupport::TempDir* ServerProcessTest::paks = nullptr;

TEST_F(ServerProcessTest, MapStatusAndKill) {
    auto result = Run({"+map", "test", "+status", "+sv_killserver", "1", "+delay", "2f", "status", "+delay", "4f", "quit"});
    std::string out = result.out + result.err;
    EXPECT_EQ(result.exitStatus, 0) << out;
    EXPECT_NE(out.find("----- Server Initialization -----"), std::string::npos) << out;
    EXPECT_NE(out.find("Map: test"), std::string::npos);
    EXPECT_NE(out.find("map:      test"), std::string::npos);
    EXPECT_NE(out.find("players:  0 / 20"), std::string::npos);
    EXPECT_NE(out.find("----- Server Shutdown -----"), std::string::npos);
    EXPECT_NE(out.find("Server is not running."), std::string::npos);
}

TEST_F(ServerProcessTest, MapWithoutAPak) {
    auto result = Run({"+map", "+map", "nosuch", "+delay", "2f", "quit"});
    std::string out = result.out + result.err;
    EXPECT_EQ(result.exitStatus, 0) << out;
    EXPECT_NE(out.find("usage: map <mapname> (layoutname)"), std::string::npos) << out;
    EXPECT_NE(out.find("Can't find map nosuch"), std::string::npos);
    EXPECT_EQ(out.find("Server Initialization"), std::string::npos);
}

} // namespace
