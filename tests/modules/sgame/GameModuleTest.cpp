// The stand-in sgame against a small host over a real socket pair: from the base pak through the
// stand-in loader (kind 0), as a child process (kind 2) and as a library on a thread (kind 3), on
// the built-in plaza map.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "GameHost.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "common/BspReader.h"
#include "filesystem/FileSystem.h"
#include "net/msg.h"

namespace {

using namespace SgameTest;
using ::testing::ElementsAre;

// Runs the game module under a test host and checks two things: the calls it makes to the host,
// and the entities and player states it leaves in the shared region. One global environment first
// links the binaries and paks into temporary directories and mounts the paks. After that each test
// gets a freshly started host from the fixture, plays clients, frames and console commands into
// it, and reads back the recorded calls, configstrings and log lines. The log, the mounted paks
// and the cvars belong to the whole process, so the fixture resets the cvars and the log that
// tests depend on before it starts the module.
constexpr int MAX_CLIENTS = 8;
constexpr int DOOR = MAX_CLIENTS;  // map entities follow the client entities, in map order
constexpr int BOB_A = MAX_CLIENTS + 1;
constexpr int BOB_B = MAX_CLIENTS + 2;
// The entity number a player's groundEntityNum holds while it stands on the map itself.
constexpr int WORLD = MAX_GENTITIES - 2;

// Function-local statics are built on first use and live until the program ends, so the
// directories outlast every test that reads from them.
TestSupport::TempDir& Lib() { static TestSupport::TempDir dir; return dir; }
TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
TestSupport::TempDir& Paks() { static TestSupport::TempDir dir; return dir; }
TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

std::string Bin(const std::string& name) { return std::string(VESSAR_BIN_DIR) + "/" + name; }

// Binary mode keeps a library's bytes unchanged. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The entity lump of the built plaza map, which the host hands out token by token.
std::string PlazaEntities() {
    // Works once the environment has loaded the map pak, as the path is looked up in the loaded
    // paks.
    std::string bsp = FS::PakPath::ReadFile("maps/plaza.bsp");
    BSP::File file;
    EXPECT_EQ(file.Open(bsp), std::nullopt);
    std::optional<BSP::LumpView> lump = file.Lump(LUMP_ENTITIES);
    if (!lump) return "";
    std::string text(reinterpret_cast<const char*>(lump->data), lump->length);
    // The lump may end in a NUL, which must not reach the tokens. Without one, find returns npos
    // and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// Prepares what all tests share, once per program run. The ASSERT macros leave SetUp at the first
// failure, so later steps can rely on earlier ones.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(symlink(Bin("sgame-native-exe").c_str(), (Lib() / "sgame-native-exe").c_str()), 0);
        Lib().WriteFile("sgame-native-dll.so", ReadFile(Bin("sgame-native-dll.so")));
        // Kind 0 runs the module file of the base pak through the stand-in loader.
        for (const char* file : {"nacl_loader", "nacl_helper_bootstrap-armhf", "irt_core-armhf.nexe"}) {
            ASSERT_EQ(symlink(Bin(file).c_str(), (Lib() / file).c_str()), 0) << file;
        }
        // The part of the file name before the underscore is the name that FindPak is asked for
        // below.
        for (const char* pak : {"map-plaza_0.54.1.vsk", "ashgrove_0.54.1.vsk"}) {
            ASSERT_EQ(symlink(Bin(std::string("pkg/") + pak).c_str(), (Paks() / pak).c_str()), 0) << pak;
        }
        // Installed ahead of the file system, so that its start-up messages are captured too.
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        FS::Initialize(Home().Path(), Lib().Path(), {Paks().Path()});
        // The order counts: ashgrove goes first, and the kind 0 check in
        // InitLaysOutTheRegionAndTheMap names loadedPaks[0] as the pak the module was extracted
        // from.
        for (const char* name : {"ashgrove", "map-plaza"}) {
            const FS::PakInfo* pak = FS::FindPak(name);
            ASSERT_NE(pak, nullptr) << name;
            FS::PakPath::LoadPak(*pak);
        }
        Cvar::SetValue("sv_maxclients", std::to_string(MAX_CLIENTS));
    }
    // Detaches the capture while it still exists. It is a static that is destroyed at exit, and
    // anything logged after that would go to a dead object.
    void TearDown() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
};
// Runs during static initialisation, before any test. GoogleTest takes ownership of the pointer,
// so nothing here deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Builds one client command. The yaw is a 16-bit angle with 65536 to the full turn, so 16384 is 90
// degrees and 49152 is 270. The moves are narrowed to signed char, so callers must stay within
// -128 to 127; the tests use 127 for full speed.
usercmd_t Command(int serverTime, int forward = 0, int yawShort = 0, int up = 0) {
    usercmd_t cmd{};
    cmd.serverTime = serverTime;
    cmd.angles[1] = yawShort;
    cmd.forwardmove = static_cast<signed char>(forward);
    cmd.upmove = static_cast<signed char>(up);
    return cmd;
}

// The parameter is the value of vm.sgame.type, so each test body runs once for every way of
// starting the module.
class GameModuleTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Cvar::SetValue("vm.sgame.type", std::to_string(GetParam()));
        // Cvars outlive a test. The ban and bot tests change these two, so they go back to their
        // defaults here for the next one.
        Cvar::SetValue("g_banIPs", "");
        Cvar::SetValue("bot_debug", "0");
        Terminal().Clear();
        // The host fields have to be filled before Start, because the module asks for the
        // serverinfo and the entity string while it initialises.
        host.maxClients = MAX_CLIENTS;
        host.serverinfo = "\\mapname\\plaza\\sv_maxclients\\8";
        host.entityString = PlazaEntities();
        host.Start();
    }
    void TearDown() override { host.Stop(); }

    // Connects a player and lets it stand on the floor.
    void Join(int n, const std::string& name) {
        // A failed ASSERT returns from Join alone; the calling test goes on.
        ASSERT_TRUE(host.Connect(n, "\\name\\" + name + "\\ip\\127.0.0.1:27960"));
        host.SendMsg<Game::GameClientBeginMsg>(n);
        // Ten commands of 100 ms each bring commandTime to 1000, time enough to fall from the
        // spawn point to the floor. Commands that a test sends afterwards therefore start at 1100.
        for (int t = 100; t <= 1000; t += 100) host.Think(n, Command(t));
    }

    GameHost host;
};

TEST_P(GameModuleTest, InitLaysOutTheRegionAndTheMap) {
    if (GetParam() == 0) {
        EXPECT_TRUE(Terminal().Contains("Extracting VM module sgame-armhf.nexe from " + FS::loadedPaks[0].path));
    }
    // Serverinfo, region, entity string, the start time, then the grown entity count.
    std::vector<int> minors = host.Minors();
    // Gives the position of a call's first occurrence. A call that was never made gets the size of
    // the list and so sorts after all that were made.
    auto first = [&](int minor) { return std::find(minors.begin(), minors.end(), minor) - minors.begin(); };
    EXPECT_LT(first(Game::G_GET_SERVERINFO), first(Game::G_LOCATE_GAME_DATA_REGION));
    EXPECT_LT(first(Game::G_LOCATE_GAME_DATA_REGION), first(Game::G_GET_ENTITY_TOKEN));
    EXPECT_LT(first(Game::G_GET_ENTITY_TOKEN), first(Game::G_GET_TIME_STRING));
    // The entity count is reported again once the map entities exist, and nothing may follow that
    // call.
    EXPECT_EQ(minors.back(), Game::G_LOCATE_GAME_DATA);

    auto region = host.Calls(Game::G_LOCATE_GAME_DATA_REGION);
    ASSERT_EQ(region.size(), 1u);
    // A recorded call has one number slot, named client whatever the number means. Here it holds
    // the client count, in the portal test the door's entity number, and in the key test a length.
    EXPECT_EQ(region[0].client, MAX_CLIENTS);
    EXPECT_EQ(region[0].text, "448 600");
    // The region holds the entity array followed by the clients: 448 bytes for each of
    // MAX_GENTITIES entities, then 8 * 600 = 4800 bytes.
    EXPECT_GE(host.region.GetSize(), size_t(MAX_GENTITIES) * 448 + MAX_CLIENTS * 600);
    // 8 client entities and 3 map entities make 11.
    EXPECT_EQ(host.numEntities, MAX_CLIENTS + 3) << "a door and two bobbing entities";

    EXPECT_EQ(host.configstrings[2], "Plaza");
    EXPECT_EQ(host.configstrings[3], "0");
    EXPECT_TRUE(Terminal().Contains("sgame: plaza started at the start time"));
    EXPECT_TRUE(Terminal().Contains("sgame: 4 spawn points, 3 entities"));

    // The door stands in the portal between the two areas; the bobbing ones each in their room.
    const auto& door = host.Entity(DOOR);
    // An entity that touches two areas has both numbers set, which is how a door shows up on
    // either side of its portal.
    EXPECT_EQ(door.r.linked, 1);
    EXPECT_EQ(door.r.areanum, 0);
    EXPECT_EQ(door.r.areanum2, 1);
    for (int num : {BOB_A, BOB_B}) {
        const auto& e = host.Entity(num);
        EXPECT_EQ(e.s.number, num);
        EXPECT_EQ(e.r.linked, 1);
        // An entity in a known cluster can be sent by visibility, so it must not carry the
        // broadcast flag. EntityStringOddities checks the opposite case.
        EXPECT_EQ(e.r.numClusters, 1);
        EXPECT_EQ(e.r.clusternums[0], num == BOB_A ? 0 : 1);
        EXPECT_EQ(e.r.areanum, num == BOB_A ? 0 : 1);
        EXPECT_EQ(e.r.svFlags & Game::SVF_BROADCAST, 0);
    }
    EXPECT_EQ(host.Entity(0).r.linked, 0) << "no player yet";

    // The netcode table the module sends installs in the engine's delta coder.
    std::vector<Game::NetcodeField> fields;
    int size = 0;
    // The message's reply is written into fields and size.
    host.SendMsg<Game::GameGetNetcodeTablesMsg>(fields, size);
    EXPECT_EQ(size, Game::PLAYERSTATE_SIZE);
    MSG_SetPlayerStateFields(Game::DecodeNetcodeTable(fields), size);
    EXPECT_EQ(playerStateFields.size(), Game::PlayerStateFieldTable().size());
}

TEST_P(GameModuleTest, EntityStringOddities) {
    // The fixture has already started the module on the plaza entities, so it must be stopped
    // before another entity string can be read.
    host.Stop();
    host.calls.clear();
    host.entityString =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"100 0 24\" }\n"
        "// a comment between entities\n"
        "{ \"classname\" \"misc_outside\" \"origin\" \"0 0 -500\" }\n"
        "{ \"classname\" \"no_origin\" }\n"
        "{ \"classname\" \"func_bobbing\" \"origin\" \"12 nonsense\" }\n"
        "{ \"classname\" \"cut_short\" \"origin\"";
    host.Start();
    // Of the entities after worldspawn, info_player_start becomes a spawn point, misc_outside is
    // kept, and the other three are dropped for a missing, malformed or cut-off origin. That
    // leaves 8 + 1 = 9.
    EXPECT_EQ(host.numEntities, MAX_CLIENTS + 1) << "only the entity with a good origin";
    EXPECT_TRUE(Terminal().Contains("sgame: entity string: key 'origin' has no value"));
    EXPECT_TRUE(Terminal().Contains("sgame: 1 spawn points, 1 entities"));
    // Uses count, since operator[] would insert an empty entry. The first start had set this
    // string to "Plaza", so the check also shows that nothing of it survives the restart.
    EXPECT_EQ(host.configstrings.count(2), 0u) << "no message";
    // Below the floor: in no cluster, so sent to everybody.
    const auto& outside = host.Entity(MAX_CLIENTS);
    EXPECT_EQ(outside.r.linked, 1);
    EXPECT_EQ(outside.r.numClusters, 0);
    EXPECT_EQ(outside.r.areanum, -1);
    EXPECT_NE(outside.r.svFlags & Game::SVF_BROADCAST, 0);
    Join(0, "Pat");
    EXPECT_FLOAT_EQ(host.Player(0).origin[0], 100) << "without deathmatch spawn points, the start points";

    // A map file the paks do not hold leaves every point open.
    host.Stop();
    // The entity string stays as it was, so the first map entity is still misc_outside at z =
    // -500. With no tree to place it, it now counts as being in one cluster, where before it had
    // none.
    host.serverinfo = "\\mapname\\nosuch";
    host.Start();
    EXPECT_TRUE(Terminal().Contains("sgame: maps/nosuch.bsp: no such file; every point counts as open"));
    EXPECT_EQ(host.Entity(MAX_CLIENTS).r.numClusters, 1);
}

// The view starts facing the spawn point's way ("angle", or "angles" before it), whatever angles the
// client's commands carry.
TEST_P(GameModuleTest, SpawnFacesTheSpawnPointsWay) {
    host.Stop();
    host.entityString =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"-384 -128 24\" \"angle\" \"90\" }\n"
        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"-384 128 24\" \"angle\" \"45\" \"angles\" \"-10 200 0\" }\n";
    host.Start();
    Join(0, "Pat");
    // The reference follows the live player state, so the checks below see each later move and
    // respawn without fetching it again.
    const Game::PlayerState& ps = host.Player(0);
    EXPECT_NEAR(ps.viewangles[1], 90, 0.01);
    host.Think(0, Command(1100, 0, 16384));
    // 16384 is 16384 * 360 / 65536 = 90 degrees, added to the 90 of the spawn point.
    EXPECT_NEAR(ps.viewangles[1], 180, 0.01) << "the client turned a quarter from there";
    host.Command(0, "kill");
    for (int t = 1200; t <= 1400; t += 100) host.Think(0, Command(t, 0, 16384));
    // The second point has both keys and "angles" wins over "angle" 45. Its pitch of -10 reads as
    // 350 in the range 0 to 360. The commands still carry 16384, yet the yaw is exactly 200, so a
    // respawn has to offset the view against the angle the client is already sending.
    EXPECT_NEAR(ps.viewangles[0], 350, 0.01);
    EXPECT_NEAR(ps.viewangles[1], 200, 0.01);
}

TEST_P(GameModuleTest, BobbingEntitiesMoveEachStep) {
    float start = host.Entity(BOB_A).s.origin[2];
    host.Frame(1000);  // a quarter of its four-second period: at the top
    // The entity swings 32 units around z = 96. After 1000 of 4000 ms the sine is 1, giving 128;
    // after 2000 ms it is 0 again, giving 96.
    EXPECT_NEAR(host.Entity(BOB_A).s.origin[2], 96 + 32, 0.01);
    // The trajectory base has to move along with the origin, or the two would disagree about where
    // the entity is.
    EXPECT_NEAR(host.Entity(BOB_A).s.pos.trBase[2], 96 + 32, 0.01);
    EXPECT_NE(host.Entity(BOB_A).s.origin[2], start);
    host.Frame(1000);
    EXPECT_NEAR(host.Entity(BOB_A).s.origin[2], 96, 0.01);
}

TEST_P(GameModuleTest, PlayerSpawnsLandsAndWalks) {
    Join(0, "Pat");
    auto commands = host.Calls(Game::G_SEND_SERVER_COMMAND);
    ASSERT_GE(commands.size(), 2u);
    // Client -1 addresses everybody.
    EXPECT_EQ(commands[0].client, -1);
    EXPECT_EQ(commands[0].text, "print \"Pat connected\n\"");
    EXPECT_EQ(commands[1].client, -1);
    EXPECT_EQ(commands[1].text, "print \"Pat entered the game\n\"");
    // A player's configstring has the index 32 plus the client number, so later tests find client
    // 3 at 35 and bot 4 at 36.
    EXPECT_EQ(host.configstrings[32], "n\\Pat\\b\\0");

    const Game::PlayerState& ps = host.Player(0);
    EXPECT_FLOAT_EQ(ps.origin[0], -384);
    EXPECT_FLOAT_EQ(ps.origin[1], -128);
    EXPECT_NEAR(ps.origin[2], 0, 0.01) << "fell onto the floor";
    EXPECT_EQ(ps.groundEntityNum, WORLD);
    EXPECT_EQ(ps.velocity[2], 0);
    EXPECT_EQ(ps.clientNum, 0);
    EXPECT_EQ(ps.viewheight, 40);
    EXPECT_EQ(ps.commandTime, 1000);

    // Half a second forward along +x at full speed.
    for (int t = 1100; t <= 1500; t += 100) host.Think(0, Command(t, 127));
    // Five commands of 100 ms at 320 units a second make 160 units.
    EXPECT_NEAR(ps.origin[0], -384 + 160, 0.01);
    EXPECT_NEAR(ps.origin[2], 0, 0.01);
    const auto& e = host.Entity(0);
    EXPECT_EQ(e.r.linked, 1);
    EXPECT_FLOAT_EQ(e.s.origin[0], ps.origin[0]);
    EXPECT_EQ(e.r.clusternums[0], 0);
    EXPECT_EQ(e.r.areanum, 0);

    // Facing -y (yaw 270) the wall at y = -256 stops the walk.
    for (int t = 1600; t <= 2500; t += 100) host.Think(0, Command(t, 127, 49152));
    EXPECT_NEAR(ps.viewangles[1], 270, 0.01);
    // The player box reaches 15 units to each side, so its centre stops at -256 + 15 = -241. The
    // way there from -128 is 113 units, well within the one second of walking.
    EXPECT_GE(ps.origin[1], -256 + 15);
    EXPECT_NEAR(ps.origin[1], -256 + 15, 0.01) << "the box's side against the wall";

    // A jump leaves the floor, then comes back to it.
    host.Think(0, Command(2600, 0, 0, 127));
    // A single 100 ms step is enough to be clear of the floor; the ten idle steps that follow
    // leave time to land.
    EXPECT_GT(ps.origin[2], 10);
    EXPECT_EQ(ps.groundEntityNum, ENTITYNUM_NONE);
    for (int t = 2700; t <= 3600; t += 100) host.Think(0, Command(t));
    EXPECT_NEAR(ps.origin[2], 0, 0.01);

    // Through the open doorway into the other room: the entity's cluster and area follow.
    for (int t = 3700; t <= 6000; t += 100) host.Think(0, Command(t, 127));
    // The walk starts near x = -224, and 24 steps at full speed could cover 768 units, so the
    // player has ample time to pass the doorway at x = 0.
    EXPECT_GT(ps.origin[0], 0);
    EXPECT_EQ(e.r.clusternums[0], 1);
    EXPECT_EQ(e.r.areanum, 1);
}

TEST_P(GameModuleTest, DoorOpensItsPortalWhileAPlayerIsNear) {
    Join(0, "Pat");
    host.Frame(100);
    EXPECT_TRUE(host.Calls(Game::G_ADJUST_AREA_PORTAL_STATE).empty()) << "the player is far from the door";
    // Walk from x = -384 to about -64, within reach of the door at the origin.
    for (int t = 1100; t <= 2000; t += 100) host.Think(0, Command(t, 127));
    // Two frames but one recorded call: the module reports a portal when its state changes, not on
    // each frame.
    host.Frame(100);
    host.Frame(100);
    auto portal = host.Calls(Game::G_ADJUST_AREA_PORTAL_STATE);
    ASSERT_EQ(portal.size(), 1u);
    EXPECT_EQ(portal[0].client, DOOR);
    EXPECT_EQ(portal[0].text, "open");
    // The respawn puts the player back at a far spawn point, which leaves nobody near the door.
    host.Command(0, "kill");
    host.Frame(100);
    portal = host.Calls(Game::G_ADJUST_AREA_PORTAL_STATE);
    ASSERT_EQ(portal.size(), 2u);
    EXPECT_EQ(portal[1].text, "closed");

    // A restart keeps the map's portal counts, so the module closes what it opened before it goes.
    for (int t = 2100; t <= 3000; t += 100) host.Think(0, Command(t, 127));
    host.Frame(100);
    // The door is open at this moment, so the shutdown itself has to produce the fourth call.
    host.SendMsg<Game::GameShutdownMsg>(true);
    portal = host.Calls(Game::G_ADJUST_AREA_PORTAL_STATE);
    ASSERT_EQ(portal.size(), 4u);
    EXPECT_EQ(portal[2].text, "open");
    EXPECT_EQ(portal[3].text, "closed");
}

TEST_P(GameModuleTest, ConnectRefusesBannedAddresses) {
    struct Case {
        std::string bans, ip;
        bool allowed;
    };
    std::vector<Case> cases = {
        {"10.0.0.5", "10.0.0.5:27960", false},
        {"192.168.1.1 10.0.0.5:1234", "10.0.0.5:1234", false},
        {"10.0.0.5", "10.0.0.50:27960", true},
        {"::1", "[::1]:27960", false},
        {"", "10.0.0.5:27960", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bans + " / " + c.ip);
        // The module is not restarted between cases, so a changed ban list must take effect at the
        // next connect.
        Cvar::SetValue("g_banIPs", c.bans);
        std::string reason;
        EXPECT_EQ(host.Connect(1, "\\name\\X\\ip\\" + c.ip, &reason), c.allowed);
        EXPECT_EQ(reason, c.allowed ? "" : "You are banned from this server.");
    }
}

TEST_P(GameModuleTest, ClientCommands) {
    Join(0, "Pat");
    host.calls.clear();
    host.Command(0, "say hello \"$1$ there\"");
    auto commands = host.Calls(Game::G_SEND_SERVER_COMMAND);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].client, -1);
    // One line of chat goes out in two forms: a finished text, and a format with the name and the
    // text as separate arguments. The $1$ typed by the player must stay plain text in both.
    EXPECT_EQ(commands[0].text, "chat \"Pat: hello $1$ there\"");
    EXPECT_EQ(commands[1].client, -2);
    EXPECT_EQ(commands[1].text, "say \"$1$: $2$\" \"Pat\" \"hello $1$ there\"");

    host.calls.clear();
    host.Command(0, "kill");
    // Killing oneself costs a point and counts as a death.
    EXPECT_EQ(host.Player(0).score, -1);
    EXPECT_EQ(host.Player(0).deaths, 1);
    EXPECT_FLOAT_EQ(host.Player(0).origin[0], -384) << "the next spawn point after the first";
    EXPECT_FLOAT_EQ(host.Player(0).origin[1], 128);

    host.Command(0, "score");
    host.Command(0, "dance now");
    commands = host.Calls(Game::G_SEND_SERVER_COMMAND);
    // The kill came after the calls were cleared, so a size of 2 also shows that it sends no
    // command of its own.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].client, 0);
    EXPECT_EQ(commands[0].text, "print \"Scores:\n 0    -1 Pat\n\"");
    EXPECT_EQ(commands[1].text, "print \"unknown command dance\n\"");

    // The user info a client sends before its game state arrives is the server's business, not a command.
    host.calls.clear();
    host.Command(0, "userinfo \"\\name\\Pat\"");
    EXPECT_TRUE(host.Calls(Game::G_SEND_SERVER_COMMAND).empty());
}

// Every command the module sends fits the server's 1022-character limit, however long the input.
TEST_P(GameModuleTest, LongTextsStayWithinTheCommandLimit) {
    // Each name has 301 characters with its digit. Eight of them make 2408, so the score list
    // cannot fit into one command of 1022.
    std::string longName(300, 'N');
    for (int n = 0; n < MAX_CLIENTS; n++) Join(n, longName + std::to_string(n));
    host.calls.clear();
    // A quote takes two characters once it is escaped, so the limit has to be applied to the
    // escaped text.
    host.Command(0, "say " + std::string(2000, '"'));
    host.Command(0, "score");
    auto commands = host.Calls(Game::G_SEND_SERVER_COMMAND);
    ASSERT_GE(commands.size(), 4u) << "two for the chat, the scores in more than one";
    std::string scores;
    for (const Call& c : commands) {
        EXPECT_LE(c.text.size(), 1022u) << c.text.substr(0, 40);
        Cmd::Args args(c.text);
        // Parsing the command again shows that shortening left the quoting intact: "say" with its
        // format, name and text makes 4 arguments, any other command with its one quoted text
        // makes 2.
        ASSERT_EQ(args.Argc(), c.client == -2 ? 4 : 2) << "the engine reads it as the module meant";
        if (c.client == 0) scores += args.Argv(1);
    }
    // The pieces are joined before the search, so it does not matter where the list was split. The
    // line break after the digit proves that no name lost its end.
    for (int n = 0; n < MAX_CLIENTS; n++) EXPECT_NE(scores.find(longName + std::to_string(n) + "\n"), std::string::npos) << n;
}

TEST_P(GameModuleTest, UserinfoChangeAndDisconnect) {
    Join(3, "Pat");
    host.userinfo[3] = "\\name\\Pat \"the\" Great\\ip\\127.0.0.1";
    // The message carries just the client number; the module has to fetch the changed userinfo
    // from the host.
    host.SendMsg<Game::GameClientUserinfoChangedMsg>(3);
    EXPECT_EQ(host.configstrings[35], "n\\Pat the Great\\b\\0") << "no quotes in an info value";
    EXPECT_EQ(host.Entity(3).r.linked, 1);
    host.SendMsg<Game::GameClientDisconnectMsg>(3);
    EXPECT_EQ(host.Entity(3).r.linked, 0);
    EXPECT_EQ(host.configstrings[35], "");
    host.Command(3, "say gone");
    std::vector<std::string> texts;
    for (const Call& call : host.Calls(Game::G_SEND_SERVER_COMMAND)) texts.push_back(call.text);
    // The calls were not cleared since the start, so this is everything sent in the test. The name
    // keeps its quotes here, escaped for the print command, while the configstring above drops
    // them.
    EXPECT_THAT(texts, ElementsAre("print \"Pat connected\n\"", "print \"Pat entered the game\n\"", "print \"Pat \\\"the\\\" Great disconnected\n\""))
        << "nothing said after leaving";
}

TEST_P(GameModuleTest, PubkeyChallengeDropsAWrongAnswer) {
    host.pubkeys[0] = "abcdef0123";
    host.pubkeys[1] = "9876";
    Join(0, "Pat");
    Join(1, "Sam");
    auto fingerprints = host.Calls(Game::G_GEN_FINGERPRINT);
    ASSERT_EQ(fingerprints.size(), 2u);
    // The number is the length of the key text: "abcdef0123" has 10 characters.
    EXPECT_EQ(fingerprints[0].client, 10);
    // 32 hex digits and the closing NUL.
    char hex[33] = {};
    MD5HexString("abcdef0123", 10, hex, sizeof(hex));
    EXPECT_TRUE(Terminal().Contains(std::string("sgame: Pat has key ") + hex));
    auto rsa = host.Calls(Game::G_RSA_GENMSG);
    ASSERT_EQ(rsa.size(), 2u);
    EXPECT_EQ(rsa[0].text, "abcdef0123");
    auto commands = host.Calls(Game::G_SEND_SERVER_COMMAND);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const Call& c) { return c.client == 0 && c.text == "pubkey_decrypt e0abcdef0123"; }), 1);

    // Both clients were challenged and both answer; the exact count of one drop shows that the
    // first answer was accepted.
    host.Command(0, "pubkey_identify c0ffee");
    host.Command(1, "pubkey_identify 123");
    auto drops = host.Calls(Game::G_DROP_CLIENT);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].client, 1);
    EXPECT_EQ(host.Entity(1).r.linked, 0);
    EXPECT_EQ(host.Entity(0).r.linked, 1);
}

TEST_P(GameModuleTest, BotsJoinWalkAndLeave) {
    // Slots 0 to 3 are reserved, so the first bot has to take slot 4.
    host.privateClients = 4;
    Cmd::ExecuteCommand("addbot Ann");
    Cmd::ExecuteCommand("addbot \"Bob\\\\ip\\\\1.2.3.4\"");
    auto userinfo = host.Calls(Game::G_SET_USERINFO);
    ASSERT_EQ(userinfo.size(), 2u);
    EXPECT_EQ(userinfo[0].client, 4);
    EXPECT_EQ(userinfo[1].client, 5);
    // The backslashes are removed from the name. Otherwise the text after them would become an
    // extra ip key ahead of the module's own.
    EXPECT_EQ(userinfo[1].text, "\\name\\Bobip1.2.3.4\\ip\\bot") << "a name brings no keys of its own";
    EXPECT_EQ(host.configstrings[36], "n\\Ann\\b\\1");
    EXPECT_EQ(host.configstrings[37], "n\\Bobip1.2.3.4\\b\\1");
    EXPECT_EQ(host.Entity(4).r.linked, 1);

    float x = host.Player(4).origin[0], y = host.Player(4).origin[1];
    host.botCommands[4] = {"print \"a\"", "cs 5 x"};
    host.calls.clear();
    host.Frame(100);
    EXPECT_TRUE(std::hypot(host.Player(4).origin[0] - x, host.Player(4).origin[1] - y) > 1) << "bots walk";
    auto drains = host.Calls(Game::G_BOT_GET_CONSOLE_MESSAGE);
    // The module asks until it gets nothing back, so two pending messages take three calls. A
    // queue that is not drained would go on growing.
    EXPECT_EQ(std::count_if(drains.begin(), drains.end(), [](const Call& c) { return c.client == 4; }), 3) << "two pending, then none";
    EXPECT_TRUE(host.Calls(Game::G_BOT_DEBUG_DRAW).empty());
    Cvar::SetValue("bot_debug", "1");
    host.Frame(100);
    auto debug = host.Calls(Game::G_BOT_DEBUG_DRAW);
    ASSERT_EQ(debug.size(), 1u);
    // A 4-byte number and three 4-byte floats make 16 bytes for each of the two bots.
    EXPECT_EQ(debug[0].client, 2 * 16) << "number and origin of each bot";

    Cmd::ExecuteCommand("kickbot 4");
    // No bot sits in slot 0, so this must drop nobody.
    Cmd::ExecuteCommand("kickbot 0");
    auto drops = host.Calls(Game::G_DROP_CLIENT);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].client, 4);
    EXPECT_EQ(host.Entity(4).r.linked, 0);
    EXPECT_EQ(host.configstrings[36], "");

    // Slots 4 to 7 only: three more fit, the fourth is refused.
    for (const char* name : {"C", "D", "E", "F"}) Cmd::ExecuteCommand(std::string("addbot ") + name);
    // Slot 5 is still taken by the second bot. C gets the freed slot 4, D gets 6 and E gets 7,
    // whose configstring is 32 + 7 = 39.
    EXPECT_EQ(host.configstrings[39], "n\\E\\b\\1");
    EXPECT_TRUE(Terminal().Contains("sgame: no free slot for bot F"));
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, GameModuleTest, ::testing::Values(0, 2, 3), [](const auto& info) {
    return info.param == 0 ? std::string("FromBasePak") : info.param == 2 ? std::string("NativeExe") : std::string("NativeDll");
});

} // namespace
