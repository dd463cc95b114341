// The cgame host with the stand-in cgame in every module kind: start, the main screen of a frame,
// the module's broken messages and the fresh module after each.
#include "ClientTestSupport.h"

namespace {

using namespace ClientTest;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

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
        CL::re = RendererExports{};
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
        // The background, "Ashgrove" and "plaza".
        EXPECT_EQ(CountCalls("StretchPic"), 1 + 8 + 5);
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

INSTANTIATE_TEST_SUITE_P(Kinds, CGameHostTest, ::testing::Values(0, 1, 2, 3), KindName);

} // namespace
