// What the stand-in cgame tells the player, against a recording renderer: the main screen's scrolling
// map list with its keys and the engine's last error, the connecting screen, the notify lines of the
// game view (colours, no log lines, expiry), the recorded ping of a demo and a player model no pak holds.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ClientTestSupport.h"
#include "client/Client.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "client/screen/cl_console.h"
#include "common/GameModuleLayout.h"
#include "framework/Color.h"
#include "framework/CommandSystem.h"
#include "framework/LegacyString.h"

namespace {

using namespace ClientTest;
using CL::cl;
using CL::clc;
using CL::cls;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

std::vector<std::string> devmaps;

class RecordDevmap : public Cmd::StaticCmd {
public:
    RecordDevmap() : StaticCmd("devmap", Cmd::BASE, "test recorder") {}
    void Run(const Cmd::Args& args) const override { devmaps.push_back(args.Join(1)); }
};
RecordDevmap recordDevmap;

// Glyphs (8 x 16 pictures) drawn with their top at y.
int GlyphsAt(float y) {
    const std::string row = fmt::format(" {} 8 16 ", y);
    int n = 0;
    for (const std::string& call : Calls()) n += call.rfind("StretchPic ", 0) == 0 && call.find(row) != std::string::npos;
    return n;
}

// The glyphs a text takes: its characters without colour codes and blanks.
int GlyphCount(const std::string& text) {
    std::string plain = Color::StripColors(text);
    return static_cast<int>(std::count_if(plain.begin(), plain.end(), [](char c) { return c != ' '; }));
}

class CGameScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cvar::SetValue("vm.cgame.type", "3");
        Cvar::SetValue("cgame.hostile", "");
        Cvar::SetValue("com_errorMessage", "");
        CL::re = RecordingRenderer();
        CL::CL_ResetActiveState();
        CL::CL_ResetConnection();
        devmaps.clear();
    }
    void TearDown() override {
        CL::CL_ShutdownCGame();
        CL::re = CL::CL_FillRendererSlots({});
        cls.state = CL::CA_DISCONNECTED;
        clc.demoplaying = false;
        Cvar::SetValue("cg_playerModel", "models/players/ashgrove/body.md3");
    }

    static void StartMainScreen() {
        CL::CL_ShutdownCGame();
        cls.state = CL::CA_DISCONNECTED;
        CL::CL_StartCGame();
        Frame();
    }
    static void StartLevel() {
        StartMainScreen();
        cls.state = CL::CA_CONNECTED;
        CL::CL_InitCGame();
        Calls().clear();
        Terminal().Clear();
    }
    static void Frame() {
        Calls().clear();
        CL::SCR_UpdateScreen();
    }
    static bool Key(int id) { return CL::CL_CgameKeyEvent({2, id}, false); }

    // Snapshot n at a server time, with a ping and the player state's recorded ping.
    static void AddSnapshot(int n, int serverTime, int ping = 50, int recordedPing = 50) {
        CL::clSnapshot_t& snap = cl.snapshots[CL::RingIndex(n, PACKET_BACKUP)];
        snap = CL::clSnapshot_t{};
        snap.valid = true;
        snap.messageNum = n;
        snap.serverTime = serverTime;
        snap.ping = ping;
        Game::PlayerState ps{};
        ps.health = 87;
        ps.score = 3;
        ps.ping = recordedPing;
        std::memcpy(snap.ps.bytes, &ps, sizeof(ps));
        snap.serverCommandNum = clc.serverCommandSequence;
        cl.snap = snap;
        cl.serverTime = serverTime;
    }
    static void ServerCommand(const std::string& text) {
        clc.serverCommandSequence++;
        Br_strncpyz(clc.serverCommands[CL::RingIndex(clc.serverCommandSequence, MAX_RELIABLE_COMMANDS)], text.c_str(), MAX_STRING_CHARS);
    }
};

// Twelve maps: ten rows show, the chosen one stays in view; Down and Enter start the second map.
TEST_F(CGameScreensTest, MainScreenMapListScrollsAndStartsTheChosenMap) {
    TestSupport::TempDir pkg;
    for (int i = 0; i < 11; i++) {
        std::filesystem::copy_file(std::string(VESSAR_BIN_DIR) + "/pkg/map-plaza_0.54.1.vsk", pkg / fmt::format("map-m{:02}_1.0.vsk", i));
    }
    const std::string buildPaks = std::string(VESSAR_BIN_DIR) + "/pkg";
    FS::Initialize(Home().Path(), VESSAR_BIN_DIR, {buildPaks, pkg.Path()});
    StartMainScreen();
    const float firstRow = 80, rowHeight = 20;
    EXPECT_EQ(GlyphsAt(firstRow), GlyphCount(">plaza")) << "the first map, chosen";
    EXPECT_EQ(GlyphsAt(firstRow + 9 * rowHeight), GlyphCount("m08")) << "the tenth row";
    EXPECT_EQ(GlyphsAt(firstRow + 10 * rowHeight), GlyphCount("map 1 of 12")) << "below the rows: where the list stands";

    EXPECT_TRUE(Key(133)) << "Down";
    EXPECT_TRUE(Key(13)) << "Enter";
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(devmaps, std::vector<std::string>{"m00"});

    for (int i = 0; i < 15; i++) Key(133);
    Frame();
    EXPECT_EQ(GlyphsAt(firstRow), GlyphCount("m01")) << "scrolled: the last map in the last row";
    EXPECT_EQ(GlyphsAt(firstRow + 9 * rowHeight), GlyphCount(">m10"));
    EXPECT_TRUE(Key(132)) << "Up";
    EXPECT_TRUE(Key(169)) << "keypad Enter";
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(devmaps, (std::vector<std::string>{"m00", "m09"}));
    EXPECT_FALSE(Key(134)) << "Left does nothing here";

    FS::Initialize(Home().Path(), VESSAR_BIN_DIR, {buildPaks});
}

// The error a drop left is shown in its colours; none, no line.
TEST_F(CGameScreensTest, MainScreenShowsTheLastError) {
    StartMainScreen();
    EXPECT_EQ(GlyphsAt(56), 0);
    const std::string error = "^3Server disconnected:\n^7the host quit";
    Cvar::SetValue("com_errorMessage", error);
    Frame();
    EXPECT_EQ(GlyphsAt(56), GlyphCount(error) - 1) << "the line break is a blank";
    EXPECT_EQ(CountCalls("SetColor 1 1 0 1"), 1) << "^3 is yellow";
    Key(133);
    EXPECT_EQ(devmaps.size(), 0u) << "no map starts without Enter";
}

// While connecting: the server, the step, the resends and the server's refusal; the level's first view ends it.
TEST_F(CGameScreensTest, ConnectingScreenShowsTheStepTheResendsAndTheRefusal) {
    StartMainScreen();
    cls.state = CL::CA_CONNECTING;
    Br_strncpyz(cls.servername, "127.0.0.1:1", sizeof(cls.servername));
    clc.connectPacketCount = 4;
    Terminal().Clear();
    Frame();
    EXPECT_EQ(GlyphsAt(32), GlyphCount("Connecting to 127.0.0.1:1"));
    EXPECT_EQ(GlyphsAt(80), GlyphCount("Awaiting challenge..."));
    EXPECT_EQ(GlyphsAt(100), GlyphCount("resends: 3"));
    EXPECT_TRUE(Terminal().Contains("cgame: connecting to 127.0.0.1:1: Awaiting challenge... (4 sent)"));
    EXPECT_FALSE(Key(13)) << "the map list is gone";

    Br_strncpyz(clc.serverMessage, "Server is full.", sizeof(clc.serverMessage));
    Frame();
    EXPECT_EQ(GlyphsAt(140), GlyphCount("Server is full."));
    Br_strncpyz(cls.servername, "", sizeof(cls.servername));
}

// Prints and chat become notify lines in their colours, with a shadow; log lines that reach the module
// through the console do not, nor does the copy of a notify line itself; lines go after six seconds.
TEST_F(CGameScreensTest, NotifyLinesAreTheServersInColourAndExpire) {
    StartLevel();
    cls.state = CL::CA_ACTIVE;
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
    ServerCommand("print \"^1Red ^^alert\n\"");
    AddSnapshot(1, 1000);
    Frame();
    EXPECT_EQ(GlyphsAt(8), GlyphCount("^1Red ^^alert")) << "in the first row, codes drawn as colours";
    EXPECT_EQ(GlyphsAt(9), GlyphCount("^1Red ^^alert")) << "its shadow";
    EXPECT_EQ(CountCalls("SetColor 1 0 0 1"), 1);

    Log::Notice("an engine log line");
    CL::Con_RunConsole();
    AddSnapshot(2, 5000);
    Frame();
    EXPECT_EQ(GlyphsAt(8), GlyphCount("^1Red ^^alert"));
    EXPECT_EQ(GlyphsAt(24), 0) << "no second line";

    AddSnapshot(3, 7000);
    Frame();
    EXPECT_EQ(GlyphsAt(8), 0) << "expired";
    EXPECT_GT(CountCalls("StretchPic"), 10) << "the HUD stays";
}

// A demo's HUD shows the ping the server recorded, not the time since a command this client never sent.
TEST_F(CGameScreensTest, DemoHudShowsTheRecordedPing) {
    StartLevel();
    cls.state = CL::CA_ACTIVE;
    const float hudRow = float(cls.glconfig.vidHeight > 0 ? cls.glconfig.vidHeight : 480) - 24;
    clc.demoplaying = true;
    AddSnapshot(1, 1000, 116067, 42);
    Frame();
    EXPECT_EQ(GlyphsAt(hudRow), GlyphCount("HEALTH 87  SCORE 3  PING 42"));
    clc.demoplaying = false;
    AddSnapshot(2, 1050, 61, 42);
    Frame();
    EXPECT_EQ(GlyphsAt(hudRow), GlyphCount("HEALTH 87  SCORE 3  PING 61")) << "a live game's own measure";
}

TEST_F(CGameScreensTest, PlayerModelInNoPakIsWarnedAbout) {
    for (const char* model : {"models/players/nosuch/body.md3", "models/players/ashgrove/body.md3"}) {
        Cvar::SetValue("cg_playerModel", model);
        StartMainScreen();
        Terminal().Clear();
        cls.state = CL::CA_CONNECTED;
        CL::CL_InitCGame();
        bool warned = Terminal().Contains(std::string("Warning: cgame: cg_playerModel \"") + model + "\" is in no pak");
        EXPECT_EQ(warned, std::string(model).find("nosuch") != std::string::npos) << model << ": the default is optional";
    }
}

} // namespace

namespace {

// The console's step comes after the screen in a frame: a console opened during one frame is first drawn
// by the next.
TEST_F(CGameScreensTest, ConsoleOpenedInAFrameIsDrawnFromTheNextFrame) {
    StartMainScreen();
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
    Cvar_Set("con_animationType", "0");
    CL::Con_Close();
    Calls().clear();
    CL::Instance().Frame(16);
    ASSERT_EQ(CountCalls("SetClipRegion"), 0) << "a closed console draws nothing";

    cls.keyCatchers |= Application::KEYCATCH_CONSOLE;
    Calls().clear();
    CL::Instance().Frame(16);
    EXPECT_EQ(CountCalls("SetClipRegion"), 0) << "this frame's screen came before the console step";
    EXPECT_EQ(CL::con.fraction, 1.0f) << "the step opened it, unanimated";
    Calls().clear();
    CL::Instance().Frame(16);
    EXPECT_GT(CountCalls("SetClipRegion"), 0);

    CL::Con_Close();
    Cvar_Reset("con_animationType");
}

} // namespace
