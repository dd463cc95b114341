// The engine plays through OpenAL Soft's wave back end, each run with its own configuration, home and
// output file; the recording is measured here.
#include <gtest/gtest.h>

#include "AudioFixture.h"
#include "EngineSession.h"

namespace {

using AudioTest::MakeWav;
using AudioTest::Recording;

// What one engine process left behind. The status of -1 stands until a run has ended, and a
// recording with zero channels means that no readable wave file was found.
struct EngineRun {
    int exitStatus = -1;
    std::string output;
    Recording recording;
    const std::string& Output() const { return output; }
};

class AudioEngineTest : public ::testing::Test {
protected:
    // Both tones are mono and differ in pitch and length, 0.5 s at 440 Hz and 0.3 s at 660 Hz, so
    // a test can tell from the recording which one played and whether it looped.
    void SetUp() override {
        const int rate = 22050;
        dir.WriteFile("paks/test_1.vskdir/sound/t440.wav", MakeWav(rate, 1, AudioTest::Tone(440, 0.5, rate, 1)));
        dir.WriteFile("paks/test_1.vskdir/sound/t660.wav", MakeWav(rate, 1, AudioTest::Tone(660, 0.3, rate, 1)));
    }

    // With a capture file, OpenAL captures through ALSA, whose default device reads that file.
    EngineRun Run(const std::vector<std::string>& commands, const std::map<std::string, std::string>& env = {},
                  const std::string& captureFile = "") {
        // Counted before the name is built, so after a run this still holds that run's number; the
        // shutdown test uses it to find the wave file again.
        runs++;
        std::string run = "run" + std::to_string(runs);
        std::string output = dir / (run + ".wav");
        std::string config = AudioTest::WaveConfig(output);
        std::string drivers = "wave";
        if (!captureFile.empty()) {
            drivers = "wave,alsa";
            // The 12 characters replaced are exactly "drivers=wave". WaveConfig must keep that
            // text as it is, since a failed find would make replace throw.
            config.replace(config.find("drivers=wave"), 12, "drivers=" + drivers);
            dir.WriteFile(run + "/home/.asoundrc", "pcm.!default {\n    type file\n    slave.pcm \"null\"\n    file \"/dev/null\"\n"
                                                   "    infile \"" + captureFile + "\"\n    format \"raw\"\n}\n");
        }
        dir.WriteFile(run + "/alsoft.conf", config);
        dir.WriteFile(run + "/home/.keep", "");
        std::vector<std::string> args = {"-pakpath", dir / "paks", "-set", "fs_extrapaks", "test"};
        args.insert(args.end(), commands.begin(), commands.end());
        TestSupport::SessionOptions options;
        // The drivers the configuration names, over the session's null output.
        options.env = {{"ALSOFT_CONF", dir / (run + "/alsoft.conf")}, {"HOME", dir / (run + "/home")}, {"ALSOFT_DRIVERS", drivers}};
        // Applied last, so a test's own variables win over the three set above; the test without a
        // device replaces ALSOFT_DRIVERS this way.
        for (const auto& [key, value] : env) options.env[key] = value;
        EngineRun result;
        {
            // Each run ends by itself: its delays are the time the sound has to play.
            TestSupport::EngineSession engine(dir / (run + "/home"), args, dir / (run + ".log"), options);
            // Waiting comes before the output and the recording are read, so both are taken from a
            // process that has ended.
            result.exitStatus = engine.WaitForExit();
            result.output = engine.Output();
        }
        result.recording = AudioTest::ReadRecording(output);
        return result;
    }

    TestSupport::TempDir dir;
    int runs = 0;
};

// The loudest stretch of a channel: where the sound played.
double PeakRms(const std::vector<float>& samples, int rate) {
    // Slides a 100 ms window in steps of half a window and keeps the loudest, so the result does
    // not depend on when the sound began. At 44100 Hz the window is 4410 samples and the step
    // 2205. A recording shorter than one window gives 0. The rate must be at least 20, or the step
    // would be zero; the tests assert two channels before they come here.
    double best = 0.0;
    size_t window = rate / 10;
    for (size_t at = 0; at + window <= samples.size(); at += window / 2) best = std::max(best, AudioTest::Rms(samples, at, at + window));
    return best;
}

TEST_F(AudioEngineTest, InformationAndTheDefaultSample) {
    EngineRun run = Run({"+printALInfo", "+listAudioSamples", "+quit"});
    EXPECT_EQ(run.exitStatus, 0) << run.Output();
    EXPECT_NE(run.Output().find("OpenAL System Info:"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find(" - Using Device: Wave File Writer"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("sound/null\n"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("1 samples"), std::string::npos) << run.Output();

    // An unknown device name must not end in silence: the engine reports it and opens the default
    // device, which is the wave writer again.
    EngineRun fallback = Run({"-set", "audio.al.device", "nosuch", "+printALInfo", "+quit"});
    EXPECT_NE(fallback.Output().find("Could not open OpenAL device 'nosuch', trying the default device."), std::string::npos)
        << fallback.Output();
    EXPECT_NE(fallback.Output().find(" - Using Device: Wave File Writer"), std::string::npos) << fallback.Output();
}

TEST_F(AudioEngineTest, PlaySoundFindsTheToneByAnyOfItsNames) {
    for (const char* name : {"sound/t440.wav", "sound/t440", "sound/t440.ogg"}) {
        // Only the .wav file exists in the pak, so the name without an extension and the one with
        // the wrong extension must both lead to it. The word after the delay is the command being
        // delayed, hence "quit" without a plus sign.
        EngineRun run = Run({"+playSound", name, "+delay", "800", "quit"});
        ASSERT_EQ(run.exitStatus, 0) << name << run.Output();
        ASSERT_EQ(run.recording.channels, 2) << name;
        const std::vector<float>& left = run.recording.samples[0];
        EXPECT_GT(PeakRms(left, run.recording.rate), 0.05) << name;
        EXPECT_NEAR(AudioTest::DominantFrequency(left, run.recording.rate, 200, 1000), 440.0, 440.0 * 0.02) << name;
    }

    EngineRun missing = Run({"+playSound", "sound/nothing", "+delay", "300", "quit"});
    EXPECT_NE(missing.Output().find("Sound file 'sound/nothing' not found."), std::string::npos) << missing.Output();
    ASSERT_EQ(missing.recording.channels, 2);
    // Silence is measured against 1e-4, about three steps of a 16-bit sample (1/32768 is roughly
    // 3e-5). The two channels asserted before show that the device did run.
    EXPECT_LT(PeakRms(missing.recording.samples[0], missing.recording.rate), 1e-4);
}

TEST_F(AudioEngineTest, MasterVolumeFollowsTheCurve) {
    EngineRun full = Run({"-set", "audio.volume.master", "1", "+playSound", "sound/t440", "+delay", "800", "quit"});
    EngineRun part = Run({"-set", "audio.volume.master", "0.8", "+playSound", "sound/t440", "+delay", "800", "quit"});
    ASSERT_EQ(full.recording.channels, 2) << full.Output();
    ASSERT_EQ(part.recording.channels, 2) << part.Output();
    // Dividing the two peaks cancels everything that both runs share, such as the tone's own
    // level. A linear volume would give 0.8; the accepted range is about 0.522 to 0.576, so the
    // test fails if the curve is lost.
    double ratio = PeakRms(part.recording.samples[0], part.recording.rate) / PeakRms(full.recording.samples[0], full.recording.rate);
    EXPECT_NEAR(ratio, 0.549, 0.549 * 0.05);
}

TEST_F(AudioEngineTest, MusicLoopsAloneUntilStopped) {
    // The 0.3 s tone keeps sounding after 0.8 s: it loops; the first music is gone. The recording may end
    // somewhat before the quit when the machine is busy: the delays leave room for that.
    EngineRun looping = Run({"-set", "audio.volume.music", "1", "+playMusic", "sound/t440", "+playMusic", "sound/t660",
                             "+delay", "1600", "quit"});
    ASSERT_EQ(looping.recording.channels, 2) << looping.Output();
    const std::vector<float>& left = looping.recording.samples[0];
    int rate = looping.recording.rate;
    ASSERT_GT(left.size(), size_t(rate));
    // The stretch from 0.8 s to 1.0 s, which at 44100 Hz is samples 35280 to 44100. The assertion
    // on the size keeps both iterators inside the recording.
    std::vector<float> late(left.begin() + rate * 8 / 10, left.begin() + rate);
    EXPECT_GT(AudioTest::Rms(late), 0.05);
    EXPECT_NEAR(AudioTest::DominantFrequency(late, rate, 200, 1000), 660.0, 660.0 * 0.02);
    // Measured over the whole recording, not only the late part, so the first music may not have
    // sounded for any notable time before the second took its place.
    EXPECT_LT(AudioTest::Power(left, rate, 440.0), AudioTest::Power(left, rate, 660.0) * 0.05);

    for (const char* stop : {"stopMusic", "stopSounds"}) {
        EngineRun stopped = Run({"+playMusic", "sound/t440", "+delay", "200", stop, "+delay", "1400", "quit"});
        ASSERT_EQ(stopped.recording.channels, 2) << stopped.Output();
        const std::vector<float>& samples = stopped.recording.samples[0];
        ASSERT_GT(samples.size(), size_t(stopped.recording.rate * 8 / 10));
        EXPECT_GT(PeakRms(samples, stopped.recording.rate), 0.05) << stop;
        // The last quarter of a recording longer than 0.8 s starts after 0.6 s, well past the stop
        // at 200 ms. The peak checked before proves that the music was heard at all, so the
        // silence here comes from the stop.
        std::vector<float> tail(samples.begin() + samples.size() * 3 / 4, samples.end());
        EXPECT_LT(AudioTest::Rms(tail), 1e-4) << stop;
    }
}

TEST_F(AudioEngineTest, SoundRestartsKeepPlayingAndDoNotGrowTheSamples) {
    // The same tone is played before and after two restarts. Two samples are expected, the default
    // one and the tone; a larger number would mean that entries outlive a restart.
    EngineRun run = Run({"+playSound", "sound/t440", "+snd_restart", "+snd_restart", "+playSound", "sound/t440",
                         "+listAudioSamples", "+delay", "800", "quit"});
    ASSERT_EQ(run.exitStatus, 0) << run.Output();
    EXPECT_NE(run.Output().find("2 samples"), std::string::npos) << run.Output();
    ASSERT_EQ(run.recording.channels, 2) << run.Output();
    EXPECT_NEAR(AudioTest::DominantFrequency(run.recording.samples[0], run.recording.rate, 200, 1000), 440.0, 9.0);
}

TEST_F(AudioEngineTest, TheCaptureTestPlaysTheMicrophoneBack) {
    // 16-bit mono at 16 kHz, as the capture device is opened.
    std::vector<int16_t> voice = AudioTest::Tone(550, 3.0, 16000, 1);
    // Raw samples without a header, two bytes each: 3 s at 16000 Hz make 96000 bytes, longer than
    // the 800 ms of capture.
    dir.WriteFile("voice.raw", std::string(reinterpret_cast<const char*>(voice.data()), voice.size() * 2));
    // The start command is given twice on purpose. The counts of one below show that the second is
    // ignored while a capture runs, and that the device is opened and closed once.
    EngineRun run = Run({"-set", "logs.level.audio", "notice", "+startSoundCaptureTest", "+startSoundCaptureTest",
                         "+printALInfo", "+delay", "800", "stopSoundCaptureTest", "+delay", "1500", "quit"},
                        {}, dir / "voice.raw");
    EXPECT_EQ(run.exitStatus, 0) << run.Output();
    std::string out = run.Output();
    auto count = [&out](const std::string& text) {
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("Starting the sound capture test"), 1) << out;
    EXPECT_EQ(count("Started the OpenAL capture with rate 16000"), 1) << out;
    EXPECT_EQ(count(" - Using Capture Device: "), 1) << out;
    EXPECT_EQ(count("Stopped the OpenAL capture"), 1) << out;
    ASSERT_EQ(run.recording.channels, 2) << out;
    const std::vector<float>& left = run.recording.samples[0];
    EXPECT_GT(PeakRms(left, run.recording.rate), 0.02);
    EXPECT_NEAR(AudioTest::DominantFrequency(left, run.recording.rate, 200, 1000), 550.0, 11.0);
}

TEST_F(AudioEngineTest, TheFullShutdownClosesTheDevice) {
    // Only the pedantic shutdown runs the client's whole shutdown; the wave writer then completes its header.
    EngineRun run = Run({"-set", "common.pedanticShutdown", "on", "+playSound", "sound/t440", "+delay", "300", "quit"});
    EXPECT_EQ(run.exitStatus, 0) << run.Output();
    std::string wav = dir.ReadFile("run" + std::to_string(runs) + ".wav");
    ASSERT_GT(wav.size(), 44u);
    uint32_t riffSize = 0;
    // The RIFF size is stored low byte first in bytes 4 to 7, so the loop reads from byte 7 down.
    // It counts what follows the first 8 bytes: a file of 44144 bytes must say 44136. A writer
    // that was never closed would not have filled in the final value.
    for (int i = 3; i >= 0; i--) riffSize = (riffSize << 8) | static_cast<uint8_t>(wav[4 + i]);
    EXPECT_EQ(riffSize, wav.size() - 8);
}

TEST_F(AudioEngineTest, WithoutADeviceTheProgramRunsOnSilently) {
    // The configuration file still names the wave driver, but the environment variable takes
    // precedence in OpenAL Soft, so no device can be opened. The engine must still exit with 0,
    // and not even the default sample is listed.
    EngineRun run = Run({"+playSound", "sound/t440", "+listAudioSamples", "+quit"}, {{"ALSOFT_DRIVERS", "nosuch"}});
    EXPECT_EQ(run.exitStatus, 0) << run.Output();
    EXPECT_NE(run.Output().find("Couldn't initialize the audio subsystem."), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("0 samples"), std::string::npos) << run.Output();
    EXPECT_EQ(run.recording.channels, 0) << "no file was written";
}

} // namespace
