// The stand-in cgame's game view against a recording renderer: the snapshot it pulls decides the view
// point and the boxes drawn for the other players; the HUD and the module's settings once active.
#include "ClientTestSupport.h"
#include "client/cl_state.h"
#include "common/GameModuleLayout.h"
#include "framework/LegacyString.h"

namespace {

using namespace ClientTest;
using CL::cl;
using CL::clc;
using CL::cls;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

refdef_t lastView;

class GameViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cvar::SetValue("vm.cgame.type", "3");
        Cvar::SetValue("cgame.hostile", "");
        CL::re = RecordingRenderer();
        // Generic, as the renderer's table names the view's type its own way.
        CL::re.RenderScene = [](const auto* view) {
            std::memcpy(&lastView, view, sizeof(lastView));
            Calls().push_back("RenderScene");
        };
        CL::CL_ResetActiveState();
        CL::CL_ResetConnection();
        cls.state = CL::CA_DISCONNECTED;
        CL::CL_StartCGame();
        cls.state = CL::CA_CONNECTED;
        CL::CL_InitCGame();
        Calls().clear();
        Terminal().Clear();
    }
    void TearDown() override {
        CL::CL_ShutdownCGame();
        CL::re = RendererExports{};
        cls.state = CL::CA_DISCONNECTED;
    }

    // Snapshot n: the player at (100, 200, 300) looking along +x, itself and one other player, a door.
    void AddSnapshot(int n, int serverTime) {
        CL::clSnapshot_t& snap = cl.snapshots[CL::RingIndex(n, CL::PACKET_BACKUP)];
        snap = CL::clSnapshot_t{};
        snap.valid = true;
        snap.messageNum = n;
        snap.serverTime = serverTime;
        snap.areamask[0] = 0x5a;
        Game::PlayerState ps{};
        ps.origin[0] = 100;
        ps.origin[1] = 200;
        ps.origin[2] = 300;
        ps.viewheight = 40;
        ps.health = 87;
        ps.score = 3;
        std::memcpy(snap.ps.bytes, &ps, sizeof(ps));
        for (int number : {0, 1, 9}) {
            entityState_t entity{};
            entity.number = number;
            entity.eType = number == 9 ? 2 : 1;
            entity.pos.trBase[0] = 50.0f * number;
            snap.entities.push_back(entity);
        }
        snap.serverCommandNum = clc.serverCommandSequence;
        cl.snap = snap;
    }
};

TEST_F(GameViewTest, ViewFromTheSnapshotWithOtherPlayersAsBoxes) {
    AddSnapshot(1, 1000);
    cls.state = CL::CA_ACTIVE;
    cl.serverTime = 1000;
    CL::SCR_UpdateScreen();
    ASSERT_EQ(CountCalls("RenderScene"), 1);
    EXPECT_EQ(lastView.vieworg[0], 100.0f);
    EXPECT_EQ(lastView.vieworg[1], 200.0f);
    EXPECT_EQ(lastView.vieworg[2], 340.0f);
    EXPECT_NEAR(lastView.viewaxis[0][0], 1.0f, 1e-5);
    EXPECT_EQ(lastView.areamask[0], 0x5a);
    EXPECT_EQ(lastView.time, 1000);
    // Six faces for player 1; the local player (0) and the door (9) get none.
    EXPECT_EQ(CountCalls("AddPoly "), 6);
    EXPECT_GT(CountCalls("StretchPic"), 10) << "crosshair and HUD text";
    // Once active the module asks for a sensitivity scale of 1.
    EXPECT_EQ(cl.sensitivityScale, 1.0f);

    // A server command before the next snapshot becomes a notify line.
    Br_strncpyz(clc.serverCommands[1], "chat \"Visitor: hi\"", MAX_STRING_CHARS);
    clc.serverCommandSequence = 1;
    AddSnapshot(2, 1050);
    CL::SCR_UpdateScreen();
    EXPECT_TRUE(Terminal().Contains("notify: Visitor: hi"));
    EXPECT_EQ(CountCalls("RenderScene"), 2);

    // An entity whose event sequence moves has had an event, which plays a sound (when audio runs).
    EXPECT_FALSE(Terminal().Contains("cgame: event of"));
    AddSnapshot(3, 1100);
    cl.snapshots[3].entities[1].eventSequence = 1;
    cl.snap = cl.snapshots[3];
    CL::SCR_UpdateScreen();
    EXPECT_TRUE(Terminal().Contains("cgame: event of entity 1"));
    EXPECT_FALSE(Terminal().Contains("cgame: event of entity 9"));
}

TEST_F(GameViewTest, OtherPlayersUseTheModelTheCvarNamesWhenThePaksHoldIt) {
    CL::CL_ShutdownCGame();
    CL::re.RegisterModel = [](const char* name) {
        Calls().push_back(std::string("RegisterModel ") + name);
        return std::string(name) == "models/test.md3" ? 5 : 0;
    };
    Cvar::SetValue("cg_playerModel", "models/test.md3");
    cls.state = CL::CA_DISCONNECTED;
    CL::CL_StartCGame();
    cls.state = CL::CA_CONNECTED;
    CL::CL_InitCGame();
    AddSnapshot(1, 1000);
    cls.state = CL::CA_ACTIVE;
    Calls().clear();
    CL::SCR_UpdateScreen();
    EXPECT_EQ(CountCalls("AddEntity 5"), 1);
    EXPECT_EQ(CountCalls("AddPoly "), 0);
    Cvar::SetValue("cg_playerModel", "models/players/ashgrove/body.md3");
}

} // namespace
