// What connect and disconnect leave behind: the sounds heard through OpenAL Soft's wave back end, the
// loaded paks and the binding team.
#include <chrono>
#include <thread>

#include "AudioFixture.h"
#include "ConnectionTestSupport.h"
#include "audio/Audio.h"
#include "client/input/Keyboard.h"
#include "framework/CommandSystem.h"

namespace {

using namespace ConnTest;

const AudioTest::WaveOutput output;

// Sound is mixed in real time, so the wait goes by the clock and keeps updating the audio about
// every 10 ms.
void PlayFor(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        Audio::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Compares the name alone, so a pak of whatever version counts.
bool PakLoaded(const std::string& name) {
    for (const FS::LoadedPakInfo& pak : FS::loadedPaks) {
        if (pak.name == name) return true;
    }
    return false;
}

TEST(ConnectResetTest, ConnectSilencesWhatPlays) {
    Paks().WriteFile("ashgrove_0.54.1.vskdir/sound/null.wav", AudioTest::MakeWav(22050, 1, std::vector<int16_t>(2205, 0)));
    // Five seconds outlast the one second played below, so silence at the end cannot come from the
    // tone running out.
    Paks().WriteFile("ashgrove_0.54.1.vskdir/sound/tone.wav", AudioTest::MakeWav(22050, 1, AudioTest::Tone(440, 5.0, 22050, 1)));
    // The base paks are loaded afresh so that the sound files just written are found.
    FS::PakPath::ClearPaks();
    FS_LoadBasePaks();
    ASSERT_TRUE(Audio::Init());
    Audio::StartLocalSound(Audio::RegisterSFX("sound/tone.wav"));
    PlayFor(std::chrono::milliseconds(400));
    FakeServer server;
    Cmd::ExecuteCommand("connect " + server.AddressText());
    EXPECT_EQ(cls.state, CL::CA_CONNECTING);
    PlayFor(std::chrono::milliseconds(600));
    // Ends the recording before the file is read.
    Audio::Shutdown();
    CL::CL_Disconnect(false);

    AudioTest::Recording recording = AudioTest::ReadRecording(output.dir + "/out.wav");
    ASSERT_GE(recording.channels, 1);
    const std::vector<float>& left = recording.samples[0];
    size_t tenth = recording.rate / 10;
    // Guards the window arithmetic below: the tail check subtracts two tenths from the size, which
    // would wrap around on a shorter recording.
    ASSERT_GT(left.size(), 6 * tenth);
    double loudest = 0;
    // Windows of a tenth of a second overlap by half, so the 400 ms of tone fill at least one of
    // them wherever they start.
    for (size_t at = 0; at + tenth <= left.size(); at += tenth / 2) loudest = std::max(loudest, AudioTest::Rms(left, at, at + tenth));
    EXPECT_GT(loudest, 0.05) << "the tone played before the connect";
    // Looks at the last 200 ms only, well inside the 600 ms played after the connect.
    EXPECT_LT(AudioTest::Rms(left, left.size() - 2 * tenth), 0.001) << "and was silent after it";
}

TEST(ConnectResetTest, DisconnectReloadsThePaksAndNotifiesTeamZero) {
    // Written and refreshed before the loop, so that each case can load this pak by name.
    Paks().WriteFile("extra_1.vskdir/extra.txt", "extra");
    FS::RefreshPaks();
    // Even a client that never connected drops what was loaded beside the base paks.
    struct Case {
        CL::connstate_t state;
        int team;
    };
    const Case cases[] = {{CL::CA_DISCONNECTED, 2}, {CL::CA_CONNECTING, 1}, {CL::CA_DISCONNECTED, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(FS_LoadPak("extra"));
        ASSERT_TRUE(PakLoaded("extra"));
        // Sets a team other than 0 first, so that the p_team of "0" checked below must come from
        // the disconnect.
        Keyboard::SetTeam(c.team);
        // The state is set by hand; no server is involved in these cases.
        cls.state = c.state;
        CL::CL_Disconnect(false);
        EXPECT_EQ(cls.state, CL::CA_DISCONNECTED);
        EXPECT_FALSE(PakLoaded("extra"));
        EXPECT_TRUE(PakLoaded("ashgrove"));
        EXPECT_EQ(Cvar::GetValue("p_team"), "0");
        // The binding team ends at 3 even where the case had set it to 2 or 1.
        EXPECT_EQ(Keyboard::GetTeam(), 3);
    }
    // Runs what the team changes left in the command buffer, so that it does not spill into a
    // later test.
    Cmd::ExecuteCommandBuffer();
}

} // namespace
