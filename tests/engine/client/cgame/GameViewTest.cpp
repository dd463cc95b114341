// The stand-in cgame's game view against a recording renderer: the snapshot it pulls decides the view
// point and the boxes drawn for the other players; the HUD and the module's settings once active; the
// event sound heard through OpenAL Soft's wave back end.
#include <chrono>
#include <thread>

#include "AudioFixture.h"
#include "ClientTestSupport.h"
#include "audio/Audio.h"
#include "client/connection/cl_state.h"
#include "common/GameModuleLayout.h"
#include "framework/LegacyString.h"

namespace {

using namespace ClientTest;
using CL::cl;
using CL::clc;
using CL::cls;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

const AudioTest::WaveOutput output;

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
        StartLevel();
    }
    void TearDown() override {
        CL::CL_ShutdownCGame();
        Audio::Shutdown();
        CL::re = CL::CL_FillRendererSlots({});
        cls.state = CL::CA_DISCONNECTED;
    }

    // A fresh module on the menu, then the level.
    static void StartLevel() {
        CL::CL_ShutdownCGame();
        cls.state = CL::CA_DISCONNECTED;
        CL::CL_StartCGame();
        cls.state = CL::CA_CONNECTED;
        CL::CL_InitCGame();
        Calls().clear();
        Terminal().Clear();
    }

    // Snapshot n: the player at (100, 200, 300) looking along +x, itself and one other player, a door.
    void AddSnapshot(int n, int serverTime) {
        CL::clSnapshot_t& snap = cl.snapshots[CL::RingIndex(n, PACKET_BACKUP)];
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
    CL::re.RegisterModel = [](const char* name) {
        Calls().push_back(std::string("RegisterModel ") + name);
        return std::string(name) == "models/test.md3" ? 5 : 0;
    };
    Cvar::SetValue("cg_playerModel", "models/test.md3");
    StartLevel();
    AddSnapshot(1, 1000);
    cls.state = CL::CA_ACTIVE;
    CL::SCR_UpdateScreen();
    EXPECT_EQ(CountCalls("AddEntity 5"), 1);
    EXPECT_EQ(CountCalls("AddPoly "), 0);
    Cvar::SetValue("cg_playerModel", "models/players/ashgrove/body.md3");
}

// The base pak's event tone, registered at the level start, plays when an entity's event sequence moves.
TEST_F(GameViewTest, AnEntityEventIsHeard) {
    ASSERT_TRUE(Audio::Init());
    StartLevel();
    AddSnapshot(1, 1000);
    cls.state = CL::CA_ACTIVE;
    CL::SCR_UpdateScreen();
    AddSnapshot(2, 1100);
    cl.snapshots[2].entities[1].eventSequence = 1;
    cl.snap = cl.snapshots[2];
    CL::SCR_UpdateScreen();
    ASSERT_TRUE(Terminal().Contains("cgame: event of entity 1"));
    // The mixer runs in real time: half a second holds the whole tone.
    for (int i = 0; i < 50; i++) {
        Audio::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Audio::Shutdown();
    AudioTest::Recording recording = AudioTest::ReadRecording(output.dir + "/out.wav");
    ASSERT_EQ(recording.channels, 2);
    const std::vector<float>& left = recording.samples[0];
    // The loudest tenth of a second: where the tone played.
    double peak = 0;
    for (size_t at = 0; at + recording.rate / 10 <= left.size(); at += recording.rate / 20)
        peak = std::max(peak, AudioTest::Rms(left, at, at + recording.rate / 10));
    // Faint at the distance of the entity, but far above the silence of the wave file before it.
    EXPECT_GT(peak, 0.002);
    EXPECT_NEAR(AudioTest::DominantFrequency(left, recording.rate, 200, 4000), 880.0, 5.0);
}

} // namespace
