// What the audio system makes heard, recorded in-process through OpenAL Soft's wave back end: reverb tails,
// the side an entity's sound comes from, and the fade of a loop that is not confirmed. The mixer runs in
// real time, so the frames are paced with short sleeps and the measures have tolerances.
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "AudioFixture.h"
#include "audio/AudioPrivate.h"
#include "framework/CommandSystem.h"

namespace {

const AudioTest::WaveOutput output;

constexpr auto FRAME = std::chrono::milliseconds(10);

class AudioOutputTest : public AudioTest::AudioPakTest {
protected:
    void SetUp() override {
        AudioPakTest::SetUp();
        std::vector<int16_t> click = AudioTest::Tone(1000, 0.05, 22050, 1, 0.9);
        LoadPaks({{"sound/click.wav", MakeWav(22050, 1, click)},
                  {"sound/intro.wav", MakeWav(22050, 1, AudioTest::Tone(660, 0.3, 22050, 1))},
                  {"sound/tone.wav", MakeWav(22050, 1, AudioTest::Tone(440, 0.5, 22050, 1))}});
    }
    void TearDown() override {
        Audio::Shutdown();
        Cvar_Reset("audio.volume.effects");
        AudioPakTest::TearDown();
    }

    static void PlaceListener(int entity) {
        const float origin[3] = {0, 0, 0};
        const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        Audio::UpdateEntityPosition(entity, origin);
        Audio::Respatialize(entity, axis);
    }
    static void RunFrames(int frames) {
        for (int i = 0; i < frames; i++) {
            Audio::Update();
            std::this_thread::sleep_for(FRAME);
        }
    }
    // Shuts the device down so the file is complete, then reads it.
    static AudioTest::Recording Finish() {
        Audio::Shutdown();
        return AudioTest::ReadRecording(output.dir + "/out.wav");
    }
    static size_t Onset(const std::vector<float>& samples) {
        for (size_t i = 0; i < samples.size(); i++) {
            if (std::abs(samples[i]) > 0.01f) return i;
        }
        return samples.size();
    }
    static int Handle(const char* name) { return Audio::RegisterSFX(name); }
    static std::string MakeWav(int rate, int channels, const std::vector<int16_t>& samples) {
        return AudioTest::MakeWav(rate, channels, samples);
    }
};

TEST_F(AudioOutputTest, ReverbPresetsLeaveTailsOfTheirLength) {
    std::map<std::string, double> tails;
    for (const char* preset : {"none", "generic", "cave"}) {
        ASSERT_TRUE(Audio::Init());
        PlaceListener(0);
        Cmd::ExecuteCommand(std::string("testReverb ") + preset);
        const float origin[3] = {100, 0, 0};
        Audio::StartSound(true, origin, -1, Handle("sound/click"));
        RunFrames(100);
        AudioTest::Recording recording = Finish();
        ASSERT_EQ(recording.channels, 2) << preset;
        const std::vector<float>& left = recording.samples[0];
        size_t onset = Onset(left);
        ASSERT_LT(onset, left.size()) << preset << ": the click was heard";
        // From 0.15 s to 0.45 s after the start of the 50 ms click, only reverb remains.
        tails[preset] = AudioTest::Rms(left, onset + recording.rate * 15 / 100, onset + recording.rate * 45 / 100);
    }
    EXPECT_LT(tails["none"], 1e-4);
    EXPECT_GT(tails["generic"], 10 * std::max(tails["none"], 1e-6));
    EXPECT_GT(tails["cave"], 1.5 * tails["generic"]);
}

TEST_F(AudioOutputTest, MusicPlaysItsLeadInOnceThenLoopsWithoutAGap) {
    ASSERT_TRUE(Audio::Init());
    Audio::StartMusic("sound/intro", "sound/tone");
    RunFrames(120);
    AudioTest::Recording recording = Finish();
    ASSERT_EQ(recording.channels, 2);
    const std::vector<float>& samples = recording.samples[0];
    int rate = recording.rate;
    size_t onset = Onset(samples);
    ASSERT_LT(onset + rate, samples.size());
    auto part = [&](double from, double to) {
        return std::vector<float>(samples.begin() + onset + size_t(from * rate), samples.begin() + onset + size_t(to * rate));
    };
    EXPECT_NEAR(AudioTest::DominantFrequency(part(0.05, 0.25), rate, 200, 1000), 660.0, 13.0);
    EXPECT_NEAR(AudioTest::DominantFrequency(part(0.4, 0.75), rate, 200, 1000), 440.0, 9.0);
    // The 0.5 s loop sample has come round again: 440 Hz, and no 660 Hz.
    std::vector<float> later = part(0.85, 1.0);
    EXPECT_GT(AudioTest::Power(later, rate, 440.0), 20 * AudioTest::Power(later, rate, 660.0));
    // No silent stretch longer than a mixer period or two where the loop takes over.
    size_t window = rate / 25;
    for (size_t at = onset; at + window < onset + rate; at += window / 2) {
        EXPECT_GT(AudioTest::Rms(samples, at, at + window), 0.01) << "silence at " << double(at - onset) / rate << " s";
    }
}

TEST_F(AudioOutputTest, AnEntityOnTheLeftIsLouderOnTheLeft) {
    ASSERT_TRUE(Audio::Init());
    Cmd::ExecuteCommand("testReverb none");
    PlaceListener(0);
    const float left[3] = {0, 100, 0};
    Audio::UpdateEntityPosition(5, left);
    Audio::StartSound(false, nullptr, 5, Handle("sound/tone"));
    RunFrames(60);
    AudioTest::Recording recording = Finish();
    ASSERT_EQ(recording.channels, 2);
    double leftRms = AudioTest::Rms(recording.samples[0]), rightRms = AudioTest::Rms(recording.samples[1]);
    EXPECT_GT(leftRms, 0.01);
    EXPECT_GT(leftRms, 2.0 * rightRms);
}

TEST_F(AudioOutputTest, AnUnconfirmedLoopFadesOverFiftyFrames) {
    Cvar::SetValue("audio.volume.effects", "1");
    ASSERT_TRUE(Audio::Init());
    // On the listener's own entity: local, without reverb.
    PlaceListener(5);
    Audio::AddEntityLoopingSound(5, Handle("sound/tone"));
    auto start = std::chrono::steady_clock::now();
    int frames = 0;
    while (Audio::SoundOnSource(0) && frames < 200) {
        RunFrames(1);
        frames++;
    }
    double fadeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RunFrames(10);
    AudioTest::Recording recording = Finish();
    EXPECT_GE(frames, 50);
    EXPECT_LE(frames, 53);
    ASSERT_EQ(recording.channels, 2);
    const std::vector<float>& samples = recording.samples[0];
    size_t onset = Onset(samples);
    ASSERT_LT(onset, samples.size());
    // Heard for about the time those frames took, then silent.
    size_t window = recording.rate / 20;
    size_t last = onset;
    for (size_t at = onset; at + window <= samples.size(); at += window) {
        if (AudioTest::Rms(samples, at, at + window) > 0.01) last = at + window;
    }
    double heard = double(last - onset) / recording.rate;
    EXPECT_NEAR(heard, fadeSeconds, 0.25) << "fade of " << frames << " frames took " << fadeSeconds << " s";
}

} // namespace
