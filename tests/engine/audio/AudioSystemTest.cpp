// The audio system on OpenAL Soft's null back end: start-up and restarts, samples and handles, the source
// pool, loops and music, emitters and the listener, reverb slots and the commands that need no output.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/efx.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <gtest/gtest.h>

#include "AudioFixture.h"
#include "audio/AudioPrivate.h"
#include "framework/CommandSystem.h"

namespace {

// OpenAL reads its driver list at its first use.
const bool nullDriver = setenv("ALSOFT_DRIVERS", "null", 1) == 0;

using AudioTest::MakeWav;

// Starts the audio system anew for each test and stops it afterwards, so handles, sources and
// reverb slots begin from the same state. Nothing is heard on the null driver; the tests look at
// the pool's sounds, at gains read back from OpenAL and at the log.
class AudioSystemTest : public AudioTest::AudioPakTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(nullDriver);
        AudioPakTest::SetUp();
        std::vector<int16_t> tone = AudioTest::Tone(440, 2.0, 22050, 1);
        // 16-bit data of an odd byte count, and stereo data that ends inside a frame.
        std::string odd = MakeWav(22050, 1, tone).substr(0, 44 + 2001);
        // The file was cut to 2001 data bytes, so the size field at offset 40 has to agree: d1 07
        // is 0x07d1, or 2001. The explicit length of 4 keeps the two zero bytes in the string.
        // What remains is 1000 samples and one stray byte.
        odd.replace(40, 4, std::string("\xd1\x07\0\0", 4));
        // Six bytes are one and a half frames, as a 16-bit stereo frame takes four.
        std::string stereo = MakeWav(22050, 16, 2, std::string(6, '\x10'));
        LoadPaks({{"sound/tone.wav", MakeWav(22050, 1, tone)},
                  {"sound/other.wav", MakeWav(22050, 1, AudioTest::Tone(880, 2.0, 22050, 1))},
                  {"sound/odd.wav", odd},
                  {"sound/stereo.wav", stereo}});
        // Comes after the paks are loaded, because the default sample, listed as soon as the
        // system runs, is in the test pak.
        ASSERT_TRUE(Audio::Init());
    }
    void TearDown() override {
        Audio::Shutdown();
        // Console variables outlive the audio system, so values set by one test would otherwise
        // reach the next one in the same process.
        for (const char* name : {"audio.volume.master", "audio.volume.effects", "audio.volume.music",
                                 "audio.reverbIntensity", "audio.muteWhenUnfocused", "audio.al.checkAllCalls"}) {
            Cvar_Reset(name);
        }
        AudioPakTest::TearDown();
    }

    // Counts the sources that hold a sound. A stopped sound still counts until an update frees its
    // source, which is why tests call Update before they expect zero.
    static int ActiveSources() {
        int active = 0;
        for (int i = 0; i < Audio::NUM_SOURCES; i++) active += Audio::SoundOnSource(i) != nullptr;
        return active;
    }
    static float ListenerGain() {
        // No gain is negative, so a result of -1 shows that the query itself failed.
        float gain = -1.0f;
        alGetListenerf(AL_GAIN, &gain);
        return gain;
    }
    static float SlotGain(int slot) {
        float gain = -1.0f;
        alGetAuxiliaryEffectSlotf(Audio::ReverbSlotName(slot), AL_EFFECTSLOT_GAIN, &gain);
        return gain;
    }
};

TEST_F(AudioSystemTest, RestartsEmptyTheSamplesAndGiveTheDefaultHandleZero) {
    EXPECT_EQ(Audio::ListSampleNames(), std::vector<std::string>{"sound/null"});
    EXPECT_EQ(Audio::RegisterSFX("sound/null"), 0);
    EXPECT_TRUE(Audio::Init()) << "a second start changes nothing";
    EXPECT_EQ(Audio::ListSampleNames().size(), 1u);
    EXPECT_EQ(Audio::AL::NumSends(), 3);
    std::string devices = Cvar::GetValue("audio.al.availableDevices");
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back(), '\n');

    for (int restart = 0; restart < 3; restart++) {
        int tone = Audio::RegisterSFX("sound/tone");
        // Handle 1 in each round: the numbering starts over after a restart, with 0 taken by the
        // default sample. Handles from before a restart must therefore be registered again.
        EXPECT_EQ(tone, 1);
        // The tone lasts 2 s, so it is still playing when the system is shut down right after one
        // update.
        Audio::StartLocalSound(tone);
        Audio::Update();
        Audio::Shutdown();
        EXPECT_EQ(Audio::RegisterSFX("sound/tone"), 0) << "nothing while stopped";
        ASSERT_TRUE(Audio::Init());
        EXPECT_EQ(Audio::ListSampleNames(), std::vector<std::string>{"sound/null"});
        EXPECT_EQ(Audio::RegisterSFX("sound/null"), 0);
    }
}

TEST_F(AudioSystemTest, HandlesAndRegistrationPhases) {
    int tone = Audio::RegisterSFX("sound/tone.wav");
    EXPECT_GT(tone, 0);
    EXPECT_EQ(Audio::RegisterSFX("sound/tone.wav"), tone);
    // Outside a registration phase the file is loaded at once, so a missing one is known
    // immediately and the default handle is returned. Compare the phase below, where the same case
    // gives a handle of its own.
    EXPECT_EQ(Audio::RegisterSFX("sound/missing"), 0) << "the default sample's handle";
    // Uploads are cut to whole frames instead of failing.
    EXPECT_GT(Audio::RegisterSFX("sound/odd"), 0);
    EXPECT_GT(Audio::RegisterSFX("sound/stereo"), 0);

    Audio::BeginRegistration();
    std::shared_ptr<Audio::Sample> other = Audio::RegisterSample("sound/other");
    EXPECT_GE(other->handle, 0);
    EXPECT_FALSE(other->loaded) << "loading waits for the end";
    int missing = Audio::RegisterSFX("sound/gone");
    EXPECT_GT(missing, 0) << "a handle at once, even for a missing file";
    Audio::EndRegistration();
    EXPECT_TRUE(other->loaded);
    std::vector<std::string> names = Audio::ListSampleNames();
    // The end of the phase tries to load what was registered; the name whose file is missing is
    // dropped from the list, while its handle can still be played.
    EXPECT_EQ(std::count(names.begin(), names.end(), "sound/gone"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "sound/other"), 1);
    Audio::StartLocalSound(missing);  // plays silence, harmlessly
    Audio::Update();
}

TEST_F(AudioSystemTest, AFullPoolHandsSourceZeroToTheNewSound) {
    int tone = Audio::RegisterSFX("sound/tone");
    for (int i = 0; i < Audio::NUM_SOURCES; i++) Audio::StartLocalSound(tone);
    EXPECT_EQ(ActiveSources(), Audio::NUM_SOURCES);
    // Holding the pointers keeps the first sound alive after it loses its source. Its state can
    // then be checked, and a new sound cannot get the same address and pass for the old one.
    std::shared_ptr<Audio::Sound> first = Audio::SoundOnSource(0), second = Audio::SoundOnSource(1);
    Audio::StartLocalSound(tone);
    EXPECT_NE(Audio::SoundOnSource(0), first);
    EXPECT_FALSE(first->playing);
    EXPECT_EQ(Audio::SoundOnSource(1), second);
    // The count is unchanged, as the new sound replaced one instead of being dropped or added.
    EXPECT_EQ(ActiveSources(), Audio::NUM_SOURCES);

    Audio::StopAllSounds();
    Audio::Update();
    EXPECT_EQ(ActiveSources(), 0);
}

TEST_F(AudioSystemTest, GainsFollowTheVolumeByFrameSteps) {
    // Set before the sound starts, so that its first gain is 0 and the later climb is measured
    // from a known point.
    Cvar::SetValue("audio.volume.effects", "0");
    Audio::StartLocalSound(Audio::RegisterSFX("sound/tone"));
    std::shared_ptr<Audio::Sound> sound = Audio::SoundOnSource(0);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->currentGain, 0.0f) << "a sound starts at its target gain";
    Cvar::SetValue("audio.volume.effects", "1");
    // The first update only takes the new volume as the target.
    Audio::Update();
    float previous = sound->currentGain;
    for (int frame = 1; frame <= 10; frame++) {
        Audio::Update();
        // A gain moves by at most 0.02 per update, so the whole way from 0 to 1 takes 50 updates;
        // the ten checked here bring it to about 0.2. The steps avoid a jump in loudness when a
        // volume changes.
        EXPECT_NEAR(sound->currentGain - previous, 0.02f, 1e-5f) << "frame " << frame;
        previous = sound->currentGain;
    }

    // Each mute switch follows its own window state only.
    struct Case {
        const char* master;
        const char* muteSwitch;
        bool minimized, unfocused;
        float gain;
    };
    // The window is unfocused in the first three rows without a mute switch, which shows that the
    // state alone mutes nothing. The last four rows pair each switch with its own state and then
    // with the other one. The master volume of 0.8 gives 0.549 by the volume curve.
    const Case cases[] = {{"0", nullptr, false, true, 0.0f},
                          {"1", nullptr, false, true, 1.0f},
                          {"0.8", nullptr, false, true, 0.549f},
                          {"1", "audio.muteWhenUnfocused", false, true, 0.0f},
                          {"1", "audio.muteWhenUnfocused", true, false, 1.0f},
                          {"1", "audio.muteWhenMinimized", true, false, 0.0f},
                          {"1", "audio.muteWhenMinimized", false, true, 1.0f}};
    for (const Case& c : cases) {
        Cvar::SetValue("audio.volume.master", c.master);
        if (c.muteSwitch) Cvar::SetValue(c.muteSwitch, "on");
        Audio::SetWindowState(c.minimized, c.unfocused);
        Audio::Update();
        EXPECT_NEAR(ListenerGain(), c.gain, 1e-3f) << c.master << " " << (c.muteSwitch ? c.muteSwitch : "no mute")
                                                   << (c.minimized ? " minimized" : "") << (c.unfocused ? " unfocused" : "");
        // Both the switch and the window state are put back, so a row does not inherit the muting
        // of the one before.
        if (c.muteSwitch) Cvar::SetValue(c.muteSwitch, "off");
        Audio::SetWindowState(false, false);
    }
}

TEST_F(AudioSystemTest, UnconfirmedLoopsFadeOutAndChangedLoopsCrossFade) {
    int tone = Audio::RegisterSFX("sound/tone"), other = Audio::RegisterSFX("sound/other");
    // Added once and not again. A loop has to be confirmed before each update; the first update
    // uses up this call, and from the next one on the loop counts as abandoned.
    Audio::AddEntityLoopingSound(5, tone);
    std::shared_ptr<Audio::Sound> loop = Audio::SoundOnSource(0);
    ASSERT_TRUE(loop);
    int frames = 0;
    float previous = loop->currentGain;
    // The limit of 100 ends the test with a failure instead of hanging if the loop never fades.
    while (Audio::SoundOnSource(0) && frames < 100) {
        Audio::Update();
        EXPECT_LE(previous - loop->currentGain, 0.02f + 1e-5f);
        previous = loop->currentGain;
        frames++;
    }
    EXPECT_GE(frames, 20);
    // At 0.02 per update a gain of 1 needs 50 updates, and the first update does not fade yet,
    // which makes 51. A lower starting gain ends sooner.
    EXPECT_LE(frames, 51) << "a fade takes at most 50 frames after the one confirmed update";

    // Confirmed each frame, with a new sample from the second frame on.
    Audio::AddEntityLoopingSound(7, tone);
    Audio::Update();
    std::shared_ptr<Audio::Sound> old = Audio::SoundOnSource(0);
    // The same entity asks for a different sample. The old sound keeps its source while it fades
    // and the new one takes the next source, so for a while two sources belong to one entity.
    Audio::AddEntityLoopingSound(7, other);
    Audio::Update();
    EXPECT_EQ(ActiveSources(), 2) << "the old loop fades while the new one plays";
    std::shared_ptr<Audio::Sound> replacement = Audio::SoundOnSource(1);
    ASSERT_TRUE(replacement);
    // The new loop does not fade in; it starts at its full target at once.
    EXPECT_FLOAT_EQ(replacement->currentGain, replacement->TargetGain());
    EXPECT_LT(old->currentGain, old->TargetGain() + 0.6f);

    // Out-of-range entities and free handles do nothing; stopping a loop that does not exist neither.
    Audio::AddEntityLoopingSound(8192, tone);
    Audio::AddEntityLoopingSound(3, 999);
    Audio::StopEntityLoopingSound(4);
    Audio::StopEntityLoopingSound(-1);
    // Still the two sounds of entity 7: the calls above neither started a loop nor took one away.
    EXPECT_EQ(ActiveSources(), 2);
}

TEST_F(AudioSystemTest, OneMusicAtATimeOnTheMusicVolume) {
    Audio::StartMusic("sound/tone", "");
    Audio::StartMusic("sound/other", "sound/tone");
    Audio::Update();
    ASSERT_EQ(ActiveSources(), 1);
    // The second music starts while the first still occupies source 0, so it lands on source 1.
    // The update then frees source 0, which leaves one active sound.
    std::shared_ptr<Audio::Sound> music = Audio::SoundOnSource(1);
    ASSERT_TRUE(music) << "the first music's source is freed at the update";
    // With effects silenced and music at full volume, a gain of 1 can only come from the music
    // volume. Thirty updates leave room for a rise of up to 0.6 at 0.02 each.
    Cvar::SetValue("audio.volume.effects", "0");
    Cvar::SetValue("audio.volume.music", "1");
    for (int i = 0; i < 30; i++) Audio::Update();
    EXPECT_FLOAT_EQ(music->currentGain, 1.0f);

    Cmd::ExecuteCommand("stopMusic");
    Audio::Update();
    EXPECT_EQ(ActiveSources(), 0);
    Cmd::ExecuteCommand("playMusic sound/tone");
    Audio::Update();
    EXPECT_EQ(ActiveSources(), 1);
    Cmd::ExecuteCommand("stopSounds");
    Audio::Update();
    EXPECT_EQ(ActiveSources(), 0);
}

TEST_F(AudioSystemTest, EmittersPlaceSoundsAndTheListenerFollowsValidInput) {
    int tone = Audio::RegisterSFX("sound/tone");
    // Measured from the first origin, these are 0.9 and 2 units away, on either side of the
    // sharing distance of 1.
    const float a[3] = {100, 0, 0}, near[3] = {100.9f, 0, 0}, far[3] = {102.0f, 0, 0};
    Audio::StartSound(true, a, 5, tone);
    Audio::StartSound(true, near, -1, tone);
    Audio::StartSound(false, far, 9000, tone);
    // The first sound names entity 5 and the second names none, yet they share an emitter: with
    // the first argument true, the origin decides.
    EXPECT_EQ(Audio::SoundOnSource(0)->emitter, Audio::SoundOnSource(1)->emitter) << "within 1 unit: shared";
    EXPECT_NE(Audio::SoundOnSource(0)->emitter, Audio::SoundOnSource(2)->emitter);
    const float nan[3] = {NAN, 0, 0};
    Audio::StartSound(true, nan, 5, tone);
    EXPECT_EQ(ActiveSources(), 3) << "an invalid origin drops the sound";

    const float position[3] = {10, 20, 30};
    Audio::UpdateEntityPosition(1, position);
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Audio::Respatialize(1, axis);
    float listener[3];
    alGetListenerfv(AL_POSITION, listener);
    EXPECT_EQ(listener[1], 20.0f);
    const float moved[3] = {50, 50, 50};
    // Entity numbers end below 8192, so this call and the next must be ignored. The moved position
    // differs from the listener's in each coordinate, so a listener that followed it would show.
    Audio::UpdateEntityPosition(8192, moved);
    Audio::UpdateEntityPosition(-1, moved);
    const float badAxis[3][3] = {{1, 0, 0}, {0, INFINITY, 0}, {0, 0, 1}};
    Audio::UpdateEntityPosition(2, moved);
    // Entity 2 has a valid position but the axis holds an infinity, so the request is refused as a
    // whole: the position must not be taken over without the orientation.
    Audio::Respatialize(2, badAxis);
    alGetListenerfv(AL_POSITION, listener);
    EXPECT_EQ(listener[1], 20.0f) << "an invalid axis leaves the listener";

    // The listener's own entity plays relative to it.
    Audio::StartSound(false, nullptr, 1, tone);
    // Sources 0 to 2 are held by the earlier sounds, so the new one is on source 3. No origin is
    // needed because the entity, made the listener above, gives the place.
    std::shared_ptr<Audio::Sound> own = Audio::SoundOnSource(3);
    ASSERT_TRUE(own);
    Audio::Update();
    EXPECT_TRUE(own->playing);
}

TEST_F(AudioSystemTest, AllThreeReverbSendsConnectWithoutErrors) {
    TestSupport::CapturedLog log;
    Cvar::SetValue("audio.al.checkAllCalls", "on");
    int tone = Audio::RegisterSFX("sound/tone");
    const float origin[3] = {200, 0, 0};
    // One sound placed in the world and one local sound, so the sends are set up for both kinds.
    // The log is captured from the start, so errors raised while connecting count as well.
    Audio::StartSound(true, origin, -1, tone);
    Audio::StartLocalSound(tone);
    for (int i = 0; i < 5; i++) Audio::Update();
    EXPECT_EQ(log.Count("Unhandled OpenAL error"), 0);
}

TEST_F(AudioSystemTest, ReverbSlotsFollowRequestsAndTheTest) {
    TestSupport::CapturedLog log;
    Audio::Update();
    for (int slot = 0; slot < 3; slot++) EXPECT_FLOAT_EQ(SlotGain(slot), 1.0f);

    // The preset "none" forces the gain to 0, whatever ratio is asked for.
    Audio::SetReverb(0, "none", 0.7f);
    // Preset names are case-sensitive, so this request is refused. The gain of 1 checked below is
    // also the initial one, so the log message is what proves the refusal.
    Audio::SetReverb(1, "Generic", 1.0f);
    Audio::SetReverb(2, "cave", 0.5f);
    // Slots run from 0 to 2, so this request has no target. The next one is dropped for its ratio,
    // which is not a number, and slot 1 keeps its gain.
    Audio::SetReverb(3, "cave", 0.5f);
    Audio::SetReverb(1, "cave", NAN);
    Audio::Update();
    EXPECT_FLOAT_EQ(SlotGain(0), 0.0f);
    EXPECT_FLOAT_EQ(SlotGain(1), 1.0f);
    EXPECT_FLOAT_EQ(SlotGain(2), 0.5f);
    EXPECT_TRUE(log.Contains("Reverb preset 'Generic' doesn't exist."));

    Cmd::ExecuteCommand("testReverb cave");
    Audio::SetReverb(2, "hangar", 0.25f);
    Audio::Update();
    // While the test runs it takes slot 0 at a gain of 0.5 and silences slot 2, though that slot
    // had been set to 0.5 before.
    EXPECT_FLOAT_EQ(SlotGain(0), 0.5f);
    EXPECT_FLOAT_EQ(SlotGain(2), 0.0f) << "requests during the test are only recorded";
    Cmd::ExecuteCommand("testReverb stop");
    Audio::Update();
    EXPECT_FLOAT_EQ(SlotGain(0), 0.0f) << "slot 0 returns to its last request";
    EXPECT_FLOAT_EQ(SlotGain(2), 0.25f) << "slot 2 takes the request made during the test";

    Cvar::SetValue("audio.reverbIntensity", "0");
    Audio::Update();
    // The intensity scales the slots together: even slots 1 and 2, which had gains of 1 and 0.25,
    // fall to 0.
    for (int slot = 0; slot < 3; slot++) EXPECT_FLOAT_EQ(SlotGain(slot), 0.0f);

    log.Clear();
    Cmd::ExecuteCommand("testReverb nosuch");
    EXPECT_TRUE(log.Contains("Reverb preset 'nosuch' doesn't exist."));
    Cmd::CompletionResult completion = Cmd::CompleteArgument(Cmd::Args("testReverb ca"), 1);
    ASSERT_GE(completion.size(), 5u);
    EXPECT_EQ(completion[0].first, "carpetedhallway");
    // An upper-case S still offers "stop", and nothing else.
    completion = Cmd::CompleteArgument(Cmd::Args("testReverb S"), 1);
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(completion[0].first, "stop");
}

TEST_F(AudioSystemTest, CommandsListSamplesAndTheCaptureTestStaysIdleWithoutADevice) {
    TestSupport::CapturedLog log;
    Cmd::ExecuteCommand("listAudioSamples");
    EXPECT_TRUE(log.Contains("sound/null"));
    EXPECT_TRUE(log.Contains("1 samples"));
    Cmd::ExecuteCommand("playSound");
    EXPECT_TRUE(log.Contains("usage: playSound /playSound <file> [<file>…]"));
    Cmd::ExecuteCommand("playSound sound/tone sound/other");
    // One command with two files starts two sounds, each on its own source.
    EXPECT_EQ(ActiveSources(), 2);

    Cvar::SetValue("logs.level.audio", "notice");
    // The second attempt must fail with the same message. If the first had left the test marked as
    // running, the command would not try the device again.
    for (int i = 0; i < 2; i++) {
        log.Clear();
        Cmd::ExecuteCommand("startSoundCaptureTest");
        EXPECT_TRUE(log.Contains("Could not open the default OpenAL capture device")) << "attempt " << i;
        Audio::Update();
    }
    Cmd::ExecuteCommand("stopSoundCaptureTest");
    // Put back by hand, as TearDown does not reset this variable.
    Cvar::SetValue("logs.level.audio", "warning");
}

TEST_F(AudioSystemTest, AStreamingSoundPlaysItsBuffersAndThenFreesItsSource) {
    auto stream = std::make_shared<Audio::StreamingSound>();
    Audio::AddSound(Audio::GetLocalEmitter(), stream);
    ASSERT_TRUE(stream->playing);
    Audio::AudioData data;
    data.sampleRate = 16000;
    data.byteDepth = 2;
    data.numberOfChannels = 1;
    // 1600 bytes are 800 samples of two bytes, which at 16000 Hz last 50 ms. The size set next
    // must match this byte count.
    data.rawSamples.assign(1600, 0);  // 50 ms
    data.size = 1600;
    for (int i = 0; i < 2; i++) {
        Audio::AL::Buffer buffer;
        ASSERT_EQ(buffer.Feed(data), 0);
        // The buffer is moved in, so the stream takes it over and the local object gives it up.
        stream->AppendBuffer(std::move(buffer));
    }
    // The mixer plays in real time: wait, bounded, for the 100 ms queued.
    int frames = 0;
    // Updates are what notice that the queue has run dry and free the source. The 200 rounds of 5
    // ms allow at least a second for 100 ms of sound.
    while (Audio::SoundOnSource(0) && frames < 200) {
        Audio::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frames++;
    }
    EXPECT_EQ(Audio::SoundOnSource(0), nullptr);
    EXPECT_FALSE(stream->playing);
    Audio::AL::Buffer late;
    stream->AppendBuffer(std::move(late));  // not playing: deleted, not queued
}

// Uses no fixture, so nothing starts the audio system. It can run before or after the other tests,
// as their TearDown stops the system; the first assertion checks this. The calls must all return
// without effect, including an end of registration and a shutdown with no start before them.
TEST(AudioStoppedTest, EveryOperationWaitsForTheStart) {
    ASSERT_FALSE(Audio::IsInitialized());
    const float origin[3] = {0, 0, 0};
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(Audio::RegisterSFX("sound/null"), 0);
    Audio::StartSound(true, origin, 0, 0);
    Audio::StartLocalSound(0);
    Audio::AddEntityLoopingSound(0, 0);
    Audio::Respatialize(0, axis);
    Audio::StartMusic("a", "b");
    Audio::SetReverb(0, "cave", 1.0f);
    Audio::BeginRegistration();
    Audio::EndRegistration();
    Audio::Update();
    Audio::StopAllSounds();
    Audio::Shutdown();
    Cmd::ExecuteCommand("playSound sound/null");
    Cmd::ExecuteCommand("testReverb cave");
    Cmd::ExecuteCommand("startSoundCaptureTest");
    // None of the calls may start the system on its own.
    EXPECT_FALSE(Audio::IsInitialized());
}

} // namespace
