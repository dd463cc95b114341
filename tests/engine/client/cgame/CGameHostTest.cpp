// The cgame host with the stand-in cgame in every module kind: start, the main screen of a frame,
// the module's broken messages and the fresh module after each.
#include "ClientTestSupport.h"
#include "client/Client.h"
#include "client/connection/cl_connection.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "client/input/Keyboard.h"
#include "common/GameModuleLayout.h"
#include "framework/CommandSystem.h"
#include "framework/LegacyCommands.h"
#include "net/msg.h"

namespace {

using namespace ClientTest;

constexpr int MAIN_SCREEN_PICTURES = 1 + 8 + 1 + 5 + 116;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

std::vector<std::string> releases;

// A "+" command that is no button: its "-" twin is remembered for the key that ran it.
class ProbeCmd : public Cmd::StaticCmd {
public:
    explicit ProbeCmd(const char* name) : StaticCmd(name, Cmd::BASE, "test probe") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argv(0)[0] == '+') CL::CL_PrepareKeyUp(args.Argv(0));
        else releases.push_back(args.Argv(0));
    }
};
ProbeCmd probeIn("+probe");
ProbeCmd probeOut("-probe");

// The button and key-data commands, as the client's start-up adds them.
void AddInputCommands() {
    static const bool added = [] {
        CL::IN_InitButtons();
        Cmd_AddCommand("setkeydata", CL::CL_SetKeyData_f);
        return true;
    }();
    (void)added;
}

class CGameHostTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Cvar::SetValue("vm.cgame.type", std::to_string(GetParam()));
        Cvar::SetValue("cgame.hostile", "");
        CL::re = RecordingRenderer();
        CL::cls.state = CL::CA_DISCONNECTED;
        Calls().clear();
        Terminal().Clear();
    }
    void TearDown() override {
        CL::CL_ShutdownCGame();
        CL::re = CL::CL_FillRendererSlots({});
    }

    // One frame of the main screen from a fresh module; true when it drew the whole screen.
    void ExpectFreshMainScreen() {
        Calls().clear();
        Terminal().Clear();
        CL::CL_StartCGame();
        CL::SCR_UpdateScreen();
        EXPECT_TRUE(Terminal().Contains("Debug: cgame: main screen: Ashgrove; maps: plaza"));
        EXPECT_EQ(CountCalls("BeginFrame"), 1);
        EXPECT_EQ(CountCalls("EndFrame"), 1);
        // The background, "Ashgrove", "plaza" chosen with its marker and the 116 glyphs of the keys' help.
        EXPECT_EQ(CountCalls("StretchPic"), MAIN_SCREEN_PICTURES);
    }
};

TEST_P(CGameHostTest, MainScreenOfAFreshModule) {
    ExpectFreshMainScreen();
    EXPECT_EQ(CountCalls("RegisterShader white 4"), 1);
    EXPECT_EQ(CountCalls("RegisterShader gfx/2d/bigchars 1"), 1);
    EXPECT_TRUE(CL::cgvm.Running());

    // Later frames draw again without logging the items again.
    Terminal().Clear();
    CL::SCR_UpdateScreen();
    EXPECT_EQ(CountCalls("EndFrame"), 2);
    EXPECT_FALSE(Terminal().Contains("main screen"));

    CL::CL_ShutdownCGame();
    EXPECT_FALSE(CL::cgvm.Running());
    Calls().clear();
    CL::SCR_UpdateScreen();
    EXPECT_TRUE(Calls().empty()) << "nothing is drawn without a module";
}

TEST_P(CGameHostTest, LevelStartAndLeavingTheServer) {
    if (GetParam() != VM::TYPE_NATIVE_DLL) GTEST_SKIP() << "the module kind does not matter here";
    CL::CL_StartCGame();
    CL::cls.keyCatchers = Application::KEYCATCH_CONSOLE | Application::KEYCATCH_CGAME;
    CL::cls.state = CL::CA_CONNECTED;
    CL::CL_InitCGame();
    EXPECT_EQ(CL::cls.state, CL::CA_PRIMED);
    EXPECT_EQ(CL::cls.keyCatchers, Application::KEYCATCH_CGAME) << "the console closes";
    EXPECT_EQ(MSG_PlayerStateSize(), Game::PLAYERSTATE_SIZE) << "the module's player-state table is installed";
    EXPECT_EQ(CountCalls("EndRegistration"), 1);
    CL::cls.keyCatchers = 0;

    // Leaving a server restarts the module even when the level never finished loading ...
    for (CL::connstate_t state : {CL::CA_PRIMED, CL::CA_CONNECTING}) {
        CL::cls.state = state;
        Terminal().Clear();
        CL::CL_Disconnect(true);
        EXPECT_EQ(CL::cls.state, CL::CA_DISCONNECTED);
        EXPECT_TRUE(Terminal().Contains("cgame: shutdown")) << state;
        EXPECT_TRUE(Terminal().Contains("cgame: static init")) << state;
        EXPECT_TRUE(CL::cgvm.Running());
    }
    // ... but not when already disconnected.
    Terminal().Clear();
    CL::CL_Disconnect(true);
    EXPECT_FALSE(Terminal().Contains("cgame: static init"));
}

TEST_P(CGameHostTest, LevelStartReleasesEverythingHeld) {
    if (GetParam() != VM::TYPE_NATIVE_DLL) GTEST_SKIP() << "the module kind does not matter here";
    AddInputCommands();
    CL::CL_StartCGame();
    const Keyboard::Key w = Keyboard::ScancodeKey(26);
    Keyboard::SetBinding(w, -1, "+forward; +probe");
    CL::cls.state = CL::CA_ACTIVE;
    CL::cls.keyCatchers = 0;
    CL::CL_KeyDownEvent(w, {}, 100);
    Cmd::ExecuteCommand("+moveup");
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(CL::buttons[CL::BUTTON_FORWARD].active, 1);
    ASSERT_EQ(CL::buttons[CL::BUTTON_MOVEUP].active, 1);
    CL::buttons[CL::NUM_BUTTONS - 1] = {{w, {}}, 90, 5, 1, 1};

    CL::cls.state = CL::CA_CONNECTED;
    CL::CL_InitCGame();
    for (int i = 0; i < CL::NUM_BUTTONS; i++) {
        const CL::inputButton_t& button = CL::buttons[i];
        EXPECT_TRUE(button.active == 0 && button.wasPressed == 0 && button.heldMsec == 0 && button.downTime == 0 &&
                    !Keyboard::IsHoldable(button.keys[0]) && !Keyboard::IsHoldable(button.keys[1]))
            << "button " << i;
    }
    EXPECT_FALSE(Keyboard::GetKeyRecord(w).down);
    EXPECT_EQ(CL::anyKeyDown, 0);
    // The release of the key comes through, but what it would have released is gone.
    releases.clear();
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(releases.empty());
    EXPECT_EQ(CL::buttons[CL::BUTTON_FORWARD].heldMsec, 0);
    Keyboard::SetBinding(w, -1, "");
}

// A key that went down while the game state came waits for the frame after the level start: its binding
// then holds the button by the key, and the key's release lets it go.
TEST_P(CGameHostTest, KeyWaitingAtTheLevelLoadIsHandledAfterTheStart) {
    if (GetParam() != VM::TYPE_NATIVE_DLL) GTEST_SKIP() << "the module kind does not matter here";
    AddInputCommands();
    CL::CL_StartCGame();
    Application::SetClient(&CL::Instance());
    const Keyboard::Key w = Keyboard::ScancodeKey(26);
    Keyboard::SetBinding(w, -1, "+forward");
    CL::cls.state = CL::CA_CONNECTED;
    CL::cls.keyCatchers = 0;
    Com_QueueEvent(std::make_unique<Sys::FocusEvent>(true));
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(w, Keyboard::Key{}, true, false, 100));
    CL::CL_StartLevel();
    EXPECT_EQ(CL::cls.state, CL::CA_PRIMED);
    EXPECT_EQ(Com_QueuedEventCount(), 1) << "the focus went to the module before the load";
    Com_EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(CL::buttons[CL::BUTTON_FORWARD].active, 1);
    EXPECT_TRUE(CL::buttons[CL::BUTTON_FORWARD].keys[0] == w);
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(w, Keyboard::Key{}, false, false, 200));
    Com_EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(CL::buttons[CL::BUTTON_FORWARD].active, 0);
    EXPECT_FALSE(Keyboard::GetKeyRecord(w).down);
    Keyboard::SetBinding(w, -1, "");
    Application::SetClient(nullptr);
}

TEST_P(CGameHostTest, InputEventsReachTheModule) {
    if (GetParam() != VM::TYPE_NATIVE_EXE) GTEST_SKIP() << "the module kind does not matter here";
    Application::Client& client = CL::Instance();
    // Without a module nothing is sent; with one, each message is answered (a wrong encoding would
    // end the connection).
    client.CgameMouseEvent(1, 2);
    CL::CL_StartCGame();
    client.CgameMouseEvent(3, -4);
    client.CgameMousePosEvent(100, 200);
    client.CgameCharacterEvent('x');
    client.CgameFocusEvent(false);
    EXPECT_FALSE(CL::CL_CgameKeyEvent({0, 0}, false)) << "no key is not sent";
    EXPECT_FALSE(CL::CL_CgameKeyEvent({5, 1}, false));
    EXPECT_FALSE(CL::CL_CgameKeyEvent({2, 13}, true)) << "the stand-in consumes no key";
    EXPECT_TRUE(CL::cgvm.Running());
    ExpectFreshMainScreen();
}

TEST_P(CGameHostTest, ScreenUpdates) {
    if (GetParam() != VM::TYPE_NATIVE_DLL) GTEST_SKIP() << "the module kind does not matter here";
    // A redraw the module asks for while it loads draws one frame; one asked for inside that frame does not.
    Cvar::SetValue("cgame.hostile", "redraw");
    CL::CL_StartCGame();
    EXPECT_EQ(CountCalls("BeginFrame"), 1);
    EXPECT_EQ(CountCalls("EndFrame"), 1);
    EXPECT_EQ(CountCalls("StretchPic"), MAIN_SCREEN_PICTURES);

    // A window wider than 4:3 is black around the module's screen; a 4:3 one is left to the module.
    CL::cls.whiteShader = 77;
    struct Case {
        int width, height;
        bool black;
    };
    for (Case c : {Case{1280, 720, true}, Case{1024, 768, false}}) {
        CL::cls.glconfig.vidWidth = c.width;
        CL::cls.glconfig.vidHeight = c.height;
        Calls().clear();
        CL::SCR_UpdateScreen();
        ASSERT_GE(Calls().size(), 4u);
        EXPECT_EQ(Calls()[0], "BeginFrame");
        std::vector<std::string> fill = {"SetColor 0 0 0 1", fmt::format("StretchPic 0 0 {} {} 77", c.width, c.height),
                                         "SetColor none"};
        EXPECT_EQ(std::vector<std::string>(Calls().begin() + 1, Calls().begin() + 4) == fill, c.black) << c.width;
        EXPECT_EQ(CountCalls("EndFrame"), 1);
    }
    CL::cls.glconfig = GLConfig{};
    CL::cls.whiteShader = 0;
}

TEST_P(CGameHostTest, BrokenMessagesDropAndTheNextModuleIsFresh) {
    struct Case {
        const char* mode;
        const char* drop;
    };
    const std::vector<Case> cases = {
        {"badmajor", "Bad major game syscall number: 8"},
        {"badcmdbufferminor", "Bad CGame Command Buffer syscall minor number: 2"},
        {"badminor", "Bad CGame QVM syscall minor number: 38"},
        {"socketminorinbuffer", "Bad minor CGame QVM Command Buffer number: 1"},
        {"region127", "Buffer is too small, size is 127"},
        {"region128", "Buffer is too small, size is 128"},
        {"shortrecord", "IPC: Unexpected end of message"},
        {"polycount", "CL_AddPolysToScene: 5 polygons of 3 vertexes but 3 vertexes sent"},
        {"texture", "CL_GenerateTexture: 4x4 does not match 10 bytes of pixels"},
        {"bones", "IPC: Too many bones for refSkeleton_t: 257"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Cvar::SetValue("cgame.hostile", c.mode);
        EXPECT_DROP({
            CL::CL_StartCGame();
            CL::SCR_UpdateScreen();
        }, c.drop);
        EXPECT_EQ(CountCalls("AddPolys"), 0) << "the lying counts never reach the renderer";
        EXPECT_EQ(CountCalls("GenerateTexture"), 0);
        CL::CL_ShutdownCGame();
        Cvar::SetValue("cgame.hostile", "");
        ExpectFreshMainScreen();
        CL::CL_ShutdownCGame();
    }
}

TEST_P(CGameHostTest, ACrashedModuleCostsADrop) {
    // An in-process module shares the engine's process: its crash is the engine's.
    if (GetParam() == VM::TYPE_NATIVE_DLL) GTEST_SKIP();
    Cvar::SetValue("cgame.hostile", "crash");
    std::optional<std::string> drop = TestSupport::DropMessage([] {
        CL::CL_StartCGame();
        CL::SCR_UpdateScreen();
    });
    EXPECT_TRUE(drop.has_value());
    CL::CL_ShutdownCGame();
    Cvar::SetValue("cgame.hostile", "");
    ExpectFreshMainScreen();
}

TEST_P(CGameHostTest, AModuleThatStopsAnsweringCostsADrop) {
    // An in-process module's thread cannot be taken back; a process can. The host's receive time-out
    // is 2 seconds (twice: the frame and the shutdown message), so one process kind stands for all.
    if (GetParam() != VM::TYPE_NATIVE_EXE) GTEST_SKIP();
    Cvar::SetValue("cgame.hostile", "hang");
    std::optional<std::string> drop = TestSupport::DropMessage([] {
        CL::CL_StartCGame();
        CL::SCR_UpdateScreen();
    });
    EXPECT_TRUE(drop.has_value());
    CL::CL_ShutdownCGame();
    Cvar::SetValue("cgame.hostile", "");
    ExpectFreshMainScreen();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CGameHostTest, ::testing::Values(0, 1, 2, 3), KindName);

} // namespace
