// The stand-in sgame on real maps (package nexuiz-data, read as a legacy pak): the map file is read
// whole, bots start at the map's spawn points and come to stand on its floors.
#include <cstring>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "GameHost.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "common/BspReader.h"
#include "filesystem/FileSystem.h"
#include "modules/sgame/GameMovement.h"
#include "modules/sgame/GameWorld.h"

namespace {

// Checks the game code on full-size maps in two ways. One starts the module in a test host with a
// map's entity string and watches bots or a player there; the other builds the map's tree directly
// and moves a player state through it without any module. Both take their expected positions and
// angles from the map's own entity lump, parsed here independently of the module. The suite setup
// mounts the pak once, and each test skips itself when the pak is not installed.
constexpr const char* NEXUIZ_DATA_PAK = "/usr/share/games/nexuiz/data/data.pk3";
constexpr int MAX_CLIENTS = 8;

TestSupport::TempDir& Lib() { static TestSupport::TempDir dir; return dir; }
TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
TestSupport::TempDir& Paks() { static TestSupport::TempDir dir; return dir; }
TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

std::string EntityLump(const std::string& bsp) {
    BSP::File file;
    EXPECT_EQ(file.Open(bsp), std::nullopt);
    std::optional<BSP::LumpView> lump = file.Lump(LUMP_ENTITIES);
    if (!lump) return "";
    std::string text(reinterpret_cast<const char*>(lump->data), lump->length);
    return text.substr(0, text.find('\0'));
}

// The angle stays 0 when the map gives none, so 0 can also mean "not set".
struct Spot {
    Game::Vec3 origin;
    float angle = 0;
};

// Every deathmatch spawn point with its "angle", as the map gives them.
std::vector<Spot> Spots(const std::string& entities) {
    std::vector<Spot> spots;
    // Entities do not nest, so a block runs from an opening brace to the next closing one.
    std::regex block("\\{[^{}]*\\}");
    std::regex origin("\"origin\"\\s+\"([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+)\"");
    std::regex angle("\"angle\"\\s+\"([-0-9.e]+)\"");
    for (auto it = std::sregex_iterator(entities.begin(), entities.end(), block); it != std::sregex_iterator(); ++it) {
        std::string text = it->str();
        // The matches point into text, so it has to be a named copy that outlives them.
        std::smatch m, a;
        // The quotes are part of the search, so a longer class name does not match. A spawn point
        // without three plain numbers as its origin is left out.
        if (text.find("\"info_player_deathmatch\"") == std::string::npos || !std::regex_search(text, m, origin)) continue;
        Spot spot;
        spot.origin = {std::stof(m[1]), std::stof(m[2]), std::stof(m[3])};
        // The pattern includes the closing quote, so an "angles" key is not mistaken for "angle".
        if (std::regex_search(text, a, angle)) spot.angle = std::stof(a[1]);
        spots.push_back(spot);
    }
    return spots;
}

// x and y of every deathmatch spawn point.
std::vector<std::pair<float, float>> SpawnPoints(const std::string& entities) {
    std::vector<std::pair<float, float>> points;
    for (const Spot& spot : Spots(entities)) points.emplace_back(spot.origin.x, spot.origin.y);
    return points;
}

// The tree of a map file, read as the module reads it.
std::optional<std::string> LoadWorld(const std::string& text, Game::World& world) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // A file shorter than the header gives a shorter vector rather than a read past its end.
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + std::min(bytes.size(), sizeof(dheader_t)));
    // Must come first: the copies below use each lump's offset and length without a check of their
    // own. An empty result means success, otherwise it holds the error text.
    if (auto error = Game::World::CheckHeader(header, static_cast<int64_t>(bytes.size()))) return error;
    Game::World::LumpBytes lumps;
    for (size_t i = 0; i < Game::World::NUM_LUMPS; i++) {
        Game::World::Lump lump = Game::World::LumpOf(header, Game::World::LUMPS[i]);
        lumps[i].assign(bytes.begin() + lump.offset, bytes.begin() + lump.offset + lump.length);
    }
    return Game::World::Build(lumps, world);
}

std::vector<std::string> MapNames() {
    std::vector<std::string> maps;
    for (const std::string& file : FS::PakPath::ListFiles("maps")) {
        // Strips the extension, so "maps/toxic.bsp" listed as "toxic.bsp" gives "toxic". A file
        // named just ".bsp" is ignored.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bsp") == 0) maps.push_back(file.substr(0, file.size() - 4));
    }
    return maps;
}

class LogTarget : public ::testing::Environment {
public:
    // Detaches the captured log before the static behind it is destroyed at exit.
    void TearDown() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
};
const auto* logTarget = ::testing::AddGlobalTestEnvironment(new LogTarget);

// Serves both TEST_P and TEST_F. GoogleTest treats these as separate suites, and GetParam may be
// called in the TEST_P ones alone.
class NexuizTest : public ::testing::TestWithParam<std::string> {
protected:
    // Once for both suites of this program.
    static void SetUpTestSuite() {
        static bool ready = false;
        // Without the pak nothing is set up and ready stays false; the tests then skip themselves.
        if (ready || !std::filesystem::exists(NEXUIZ_DATA_PAK)) return;
        // Set before the work, so a setup that fails halfway is not run a second time over the
        // same directories.
        ready = true;
        std::ifstream in(std::string(VESSAR_BIN_DIR) + "/sgame-native-dll.so", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        Lib().WriteFile("sgame-native-dll.so", bytes.str());
        std::filesystem::create_symlink(NEXUIZ_DATA_PAK, Paks() / "data.lgy");
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        // Has to be on before the file system starts, since the map data is linked in as a legacy
        // pak.
        Cvar::SetValue("fs_legacypaks", "on");
        FS::Initialize(Home().Path(), Lib().Path(), {Paks().Path()});
        const FS::PakInfo* pak = FS::FindPak("data");
        ASSERT_NE(pak, nullptr);
        FS::PakPath::LoadPak(*pak);
        Cvar::SetValue("sv_maxclients", std::to_string(MAX_CLIENTS));
        // Kind 3 loads the library, so it is the one module file the directory needs.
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
    // If the map file could not be read, the module would go on with every point open, and the
    // checks on open leafs below would mean nothing.
    EXPECT_FALSE(Terminal().Contains("every point counts as open")) << "the map's tree was read";
    auto spawns = SpawnPoints(host.entityString);
    ASSERT_FALSE(spawns.empty());

    for (const char* name : {"Ann", "Bob", "Cid"}) Cmd::ExecuteCommand(std::string("addbot ") + name);
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        const Game::PlayerState& ps = host.Player(n);
        // No frame has run yet, so x and y must equal a spawn point exactly. The height is not
        // compared.
        EXPECT_NE(std::find(spawns.begin(), spawns.end(), std::make_pair(ps.origin[0], ps.origin[1])), spawns.end());
    }
    // Spawn points hang a little above the floor: the bots come to stand on it (and may walk off
    // a ledge afterwards), and stay in open leafs.
    std::vector<bool> landed(4, false);
    // Ten frames of 50 ms give each bot half a second to land.
    for (int i = 0; i < 10; i++) {
        host.Frame(50);
        for (int n = 1; n <= 3; n++) {
            // Remembers a landing once seen, as a bot may have left the ground again by the last
            // frame.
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
    for (const std::string& map : MapNames()) {
        Game::World world;
        EXPECT_EQ(LoadWorld(FS::PakPath::ReadFile("maps/" + map + ".bsp"), world), std::nullopt) << map;
        maps++;
    }
    // Keeps the test from passing with an empty list of maps, when the loop above would check
    // nothing.
    EXPECT_GE(maps, 39);
}

// On every map a player put at any spawn point stands on a floor after two idle seconds, inside the
// world, on uneven ground too.
TEST_F(NexuizTest, EverySpawnPointStandsOnAFloor) {
    if (!std::filesystem::exists(NEXUIZ_DATA_PAK)) GTEST_SKIP() << NEXUIZ_DATA_PAK << " is not installed (package nexuiz-data)";
    for (const std::string& map : MapNames()) {
        std::string bsp = FS::PakPath::ReadFile("maps/" + map + ".bsp");
        Game::World world;
        ASSERT_EQ(LoadWorld(bsp, world), std::nullopt) << map;
        for (const Spot& spot : Spots(EntityLump(bsp))) {
            std::string where = map + fmt::format(" at {} {} {}", spot.origin.x, spot.origin.y, spot.origin.z);
            // The same start position the floor helper gives is copied into a bare player state;
            // no entity or host is involved.
            Game::Vec3 at = Game::SpawnOnFloor(world, spot.origin);
            Game::PlayerState ps{};
            for (int k = 0; k < 3; k++) ps.origin[k] = at[k];
            bool fell = false;
            // 40 idle moves of 50 ms make the two seconds. The loop ends early once the player has
            // left the world.
            for (int t = 50; t <= 2000 && !fell; t += 50) {
                usercmd_t cmd{};
                cmd.serverTime = t;
                fell = Game::PlayerMove(world, ps, cmd, 50) == Game::MoveResult::FELL_OUT;
            }
            EXPECT_FALSE(fell) << where;
            EXPECT_EQ(ps.groundEntityNum, Game::ENTITYNUM_WORLD) << where;
            // Standing is not enough: the player's box must not be stuck in a wall or floor
            // either.
            EXPECT_FALSE(world.BoxSolid(Game::Origin(ps), Game::PLAYER_MINS, Game::PLAYER_MAXS)) << where;
        }
    }
}

// darkzone's first spawn point faces a wall to the east: the view starts the map's way.
TEST_F(NexuizTest, PlayersFaceTheSpawnPointsWay) {
    if (!std::filesystem::exists(NEXUIZ_DATA_PAK)) GTEST_SKIP() << NEXUIZ_DATA_PAK << " is not installed (package nexuiz-data)";
    SgameTest::GameHost host;
    host.maxClients = MAX_CLIENTS;
    host.serverinfo = "\\mapname\\darkzone";
    host.entityString = EntityLump(FS::PakPath::ReadFile("maps/darkzone.bsp"));
    host.Start();
    std::vector<Spot> spots = Spots(host.entityString);
    ASSERT_FALSE(spots.empty());
    // A view that was never turned would also read 0, so the test needs a spawn point with another
    // angle to prove anything.
    ASSERT_NE(spots[0].angle, 0) << "a spawn point that faces a way of its own";
    ASSERT_TRUE(host.Connect(0, "\\name\\Pat\\ip\\127.0.0.1:27960"));
    host.SendMsg<Game::GameClientBeginMsg>(0);
    // Checked straight after the begin message, before any command could turn the view. The
    // tolerance covers 16-bit angles, whose step is 360 / 65536, about 0.0055 degrees.
    EXPECT_NEAR(host.Player(0).viewangles[1], spots[0].angle, 0.01);
    host.Stop();
}

// These two maps get the full run with a module and bots; the TEST_F tests over MapNames cover the
// rest without one.
INSTANTIATE_TEST_SUITE_P(Maps, NexuizTest, ::testing::Values("aggressor", "toxic"));

} // namespace
