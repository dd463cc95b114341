// The stand-in sgame on real maps (package nexuiz-data, read as a legacy pak): the map file is read
// whole, bots start at the map's spawn points and come to stand on its floors.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "GameHost.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "common/bspfile.h"
#include "filesystem/FileSystem.h"
#include "modules/sgame/GameWorld.h"

namespace {

constexpr const char* NEXUIZ_DATA_PAK = "/usr/share/games/nexuiz/data/data.pk3";
constexpr int MAX_CLIENTS = 8;

TestSupport::TempDir& Lib() { static TestSupport::TempDir dir; return dir; }
TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
TestSupport::TempDir& Paks() { static TestSupport::TempDir dir; return dir; }
TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

std::string EntityLump(const std::string& bsp) {
    dheader_t header;
    std::memcpy(&header, bsp.data(), sizeof(header));
    std::string text = bsp.substr(header.lumps[LUMP_ENTITIES].fileofs, header.lumps[LUMP_ENTITIES].filelen);
    return text.substr(0, text.find('\0'));
}

// x and y of every deathmatch spawn point, as the map gives them.
std::vector<std::pair<float, float>> SpawnPoints(const std::string& entities) {
    std::vector<std::pair<float, float>> points;
    std::regex block("\\{[^{}]*\\}");
    std::regex origin("\"origin\"\\s+\"([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+)\"");
    for (auto it = std::sregex_iterator(entities.begin(), entities.end(), block); it != std::sregex_iterator(); ++it) {
        std::string text = it->str();
        std::smatch m;
        if (text.find("\"info_player_deathmatch\"") == std::string::npos || !std::regex_search(text, m, origin)) continue;
        points.emplace_back(std::stof(m[1]), std::stof(m[2]));
    }
    return points;
}

class LogTarget : public ::testing::Environment {
public:
    void TearDown() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
};
const auto* logTarget = ::testing::AddGlobalTestEnvironment(new LogTarget);

class NexuizTest : public ::testing::TestWithParam<std::string> {
protected:
    // Once for both suites of this program.
    static void SetUpTestSuite() {
        static bool ready = false;
        if (ready || !std::filesystem::exists(NEXUIZ_DATA_PAK)) return;
        ready = true;
        std::ifstream in(std::string(VESSAR_BIN_DIR) + "/sgame-native-dll.so", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        Lib().WriteFile("sgame-native-dll.so", bytes.str());
        std::filesystem::create_symlink(NEXUIZ_DATA_PAK, Paks() / "data.lgy");
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        Cvar::SetValue("fs_legacypaks", "on");
        FS::Initialize(Home().Path(), Lib().Path(), {Paks().Path()});
        const FS::PakInfo* pak = FS::FindPak("data");
        ASSERT_NE(pak, nullptr);
        FS::PakPath::LoadPak(*pak);
        Cvar::SetValue("sv_maxclients", std::to_string(MAX_CLIENTS));
        Cvar::SetValue("vm.sgame.type", "3");
    }
};

TEST_P(NexuizTest, BotsSpawnAtSpawnPointsAndStandOnTheFloor) {
    if (!std::filesystem::exists(NEXUIZ_DATA_PAK)) GTEST_SKIP() << NEXUIZ_DATA_PAK << " is not installed (package nexuiz-data)";
    const std::string map = GetParam();
    Terminal().Clear();
    SgameTest::GameHost host;
    host.maxClients = MAX_CLIENTS;
    host.serverinfo = "\\mapname\\" + map;
    host.entityString = EntityLump(FS::PakPath::ReadFile("maps/" + map + ".bsp"));
    host.Start();
    EXPECT_FALSE(Terminal().Contains("every point counts as open")) << "the map's tree was read";
    auto spawns = SpawnPoints(host.entityString);
    ASSERT_FALSE(spawns.empty());

    for (const char* name : {"Ann", "Bob", "Cid"}) Cmd::ExecuteCommand(std::string("addbot ") + name);
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        const Game::PlayerState& ps = host.Player(n);
        EXPECT_NE(std::find(spawns.begin(), spawns.end(), std::make_pair(ps.origin[0], ps.origin[1])), spawns.end());
    }
    // Spawn points hang a little above the floor: the bots come to stand on it (and may walk off
    // a ledge afterwards), and stay in open leafs.
    std::vector<bool> landed(4, false);
    for (int i = 0; i < 10; i++) {
        host.Frame(50);
        for (int n = 1; n <= 3; n++) {
            if (host.Player(n).groundEntityNum == MAX_GENTITIES - 2) landed[n] = true;
            EXPECT_EQ(host.Entity(n).r.numClusters, 1) << "bot " << n << " in an open leaf";
        }
    }
    for (int n = 1; n <= 3; n++) EXPECT_TRUE(landed[n]) << "bot " << n;
    host.Stop();
}

// The checks on the tree refuse no real map: every node's children come after it, as map compilers write them.
TEST_F(NexuizTest, EveryMapTreeIsRead) {
    if (!std::filesystem::exists(NEXUIZ_DATA_PAK)) GTEST_SKIP() << NEXUIZ_DATA_PAK << " is not installed (package nexuiz-data)";
    int maps = 0;
    for (const std::string& file : FS::PakPath::ListFiles("maps")) {
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".bsp") != 0) continue;
        SCOPED_TRACE(file);
        std::string text = FS::PakPath::ReadFile("maps/" + file);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        std::vector<uint8_t> header(bytes.begin(), bytes.begin() + sizeof(dheader_t));
        ASSERT_EQ(Game::World::CheckHeader(header, static_cast<int64_t>(bytes.size())), std::nullopt);
        std::vector<uint8_t> lumps[3];
        const int wanted[3] = {LUMP_PLANES, LUMP_NODES, LUMP_LEAFS};
        for (int i = 0; i < 3; i++) {
            Game::World::Lump lump = Game::World::LumpOf(header, wanted[i]);
            lumps[i].assign(bytes.begin() + lump.offset, bytes.begin() + lump.offset + lump.length);
        }
        Game::World world;
        EXPECT_EQ(Game::World::Build(lumps[0], lumps[1], lumps[2], world), std::nullopt);
        maps++;
    }
    EXPECT_GE(maps, 39);
}

INSTANTIATE_TEST_SUITE_P(Maps, NexuizTest, ::testing::Values("aggressor", "toxic"));

} // namespace
