// The audio console commands and the sound-capture test, which plays the microphone straight back.
#include "audio/AudioPrivate.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"

namespace Audio {

namespace {

constexpr int CAPTURE_RATE = 16000;
constexpr int NUM_STREAMING_SLOTS = 129;
// The last index, 128; capture is the only user of the array in this code.
constexpr int CAPTURE_SLOT = NUM_STREAMING_SLOTS - 1;

// Each used slot holds one reference to its stream, next to those taken by whoever plays it;
// UpdateStreamingSlots relies on that count.
std::array<std::shared_ptr<StreamingSound>, NUM_STREAMING_SLOTS> streams;
bool captureTestRunning = false;

// Prints its notice only when a device was really open, so a second call is silent.
void StopCapture() {
    if (!HasCaptureDevice()) return;
    audioLogger.Notice("Stopped the OpenAL capture");
    CloseCaptureDevice();
}

void StopCaptureTest() {
    audioLogger.Notice("Stopping the sound capture test");
    if (initialized) StopCapture();
    // From here on UpdateCapture takes no more samples; what is already queued in the stream is
    // left alone.
    captureTestRunning = false;
}

class ALInfoCmd : public Cmd::StaticCmd {
public:
    ALInfoCmd() : StaticCmd("printALInfo", Cmd::AUDIO, "Prints information about OpenAL") {}
    void Run(const Cmd::Args&) const override {
        std::string info = ALInfo(true, true);
        // Print ends the text with its own line break.
        if (!info.empty() && info.back() == '\n') info.pop_back();
        Print(info);
    }
};
// Never used by name: constructing it passes the command's name, flags and description to
// StaticCmd. The other commands here work the same way.
const ALInfoCmd alInfoRegistration;

class ListSamplesCmd : public Cmd::StaticCmd {
public:
    ListSamplesCmd() : StaticCmd("listAudioSamples", Cmd::AUDIO, "Lists all the loaded sound samples") {}
    void Run(const Cmd::Args&) const override {
        std::vector<std::string> names = ListSampleNames();
        for (const std::string& name : names) Print(name);
        Print("%i samples", static_cast<int>(names.size()));
    }
};
const ListSamplesCmd listSamplesRegistration;

class StopSoundsCmd : public Cmd::StaticCmd {
public:
    StopSoundsCmd() : StaticCmd("stopSounds", Cmd::AUDIO, "Stops the music and the looping sounds") {}
    void Run(const Cmd::Args&) const override {
        if (!initialized) return;
        // StopAllSounds is not called, so this command does not itself stop one-shot sounds.
        ClearLoopingSounds();
        StopMusic();
    }
};
const StopSoundsCmd stopSoundsRegistration;

class StartCaptureTestCmd : public Cmd::StaticCmd {
public:
    StartCaptureTestCmd() : StaticCmd("startSoundCaptureTest", Cmd::AUDIO, "Starts testing the sound capture") {}
    void Run(const Cmd::Args&) const override {
        // Returns silently when audio is down, a capture device is already open or a test is
        // running.
        if (!initialized || HasCaptureDevice() || captureTestRunning) return;
        audioLogger.Notice("Starting the sound capture test");
        // The buffer holds 16000 * 2 / 16 = 2000 samples, or 125 ms at this rate. UpdateCapture
        // has to drain it more often than that, or samples are lost.
        if (!OpenCaptureDevice(CAPTURE_RATE, CAPTURE_RATE * 2 / 16)) {
            audioLogger.Warn("Could not open the default OpenAL capture device: the capture test does not run.");
            return;
        }
        audioLogger.Notice("Started the OpenAL capture with rate %i", CAPTURE_RATE);
        // Set only after the device has opened, so a failed start leaves nothing to stop.
        captureTestRunning = true;
    }
};
const StartCaptureTestCmd startCaptureTestRegistration;

class StopCaptureTestCmd : public Cmd::StaticCmd {
public:
    StopCaptureTestCmd() : StaticCmd("stopSoundCaptureTest", Cmd::AUDIO, "Stops the testing of the sound capture") {}
    void Run(const Cmd::Args&) const override {
        if (captureTestRunning) StopCaptureTest();
    }
};
const StopCaptureTestCmd stopCaptureTestRegistration;

class PlaySoundCmd : public Cmd::StaticCmd {
public:
    PlaySoundCmd() : StaticCmd("playSound", Cmd::AUDIO, "Plays the given sound effects") {}
    void Run(const Cmd::Args& args) const override {
        // Argc counts the command name too, so 2 means at least one file.
        if (args.Argc() < 2) {
            PrintUsage(args, "/playSound <file> [<file>…]", "play sound files");
            return;
        }
        // The sounds are started one after another without waiting, so several files play
        // together.
        for (int i = 1; i < args.Argc(); i++) StartLocalSound(RegisterSFX(args.Argv(i)));
    }
    Cmd::CompletionResult Complete(int, const Cmd::Args&, Str::StringRef prefix) const override {
        return FS::PakPath::CompleteFilename(prefix, "", "");
    }
};
const PlaySoundCmd playSoundRegistration;

class PlayMusicCmd : public Cmd::StaticCmd {
public:
    PlayMusicCmd() : StaticCmd("playMusic", Cmd::AUDIO, "Plays a music") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "/playMusic <file>", "play a music file");
            return;
        }
        // With an empty loop name, the file itself is repeated.
        StartMusic(args.Argv(1), "");
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        // Only the first argument is a file; the command accepts no others.
        if (argNum != 1) return {};
        return FS::PakPath::CompleteFilename(prefix, "", "");
    }
};
const PlayMusicCmd playMusicRegistration;

class StopMusicCmd : public Cmd::StaticCmd {
public:
    StopMusicCmd() : StaticCmd("stopMusic", Cmd::AUDIO, "Stops the currently playing music") {}
    void Run(const Cmd::Args&) const override {
        if (initialized) StopMusic();
    }
};
const StopMusicCmd stopMusicRegistration;

} // namespace

// Moves the samples captured since the last frame into a new OpenAL buffer and appends it to the
// capture stream, so the microphone is heard with a short delay.
void UpdateCapture() {
    if (!captureTestRunning || !HasCaptureDevice()) return;
    std::vector<int16_t> captured = TakeCapturedSamples();
    // Returning before the stream is looked up avoids starting one with nothing to play.
    if (captured.empty()) return;
    std::shared_ptr<StreamingSound>& stream = streams[CAPTURE_SLOT];
    // The slot is empty on the first captured samples and again after UpdateStreamingSlots has
    // freed a finished stream; either way a new one starts on the local emitter.
    if (!stream) {
        stream = std::make_shared<StreamingSound>();
        AddSound(GetLocalEmitter(), stream);
    }
    stream->soundGain = 1.0f;
    AudioData data;
    data.sampleRate = CAPTURE_RATE;
    data.byteDepth = 2;
    data.numberOfChannels = 1;
    // The size is in bytes: 160 samples give 320.
    data.size = static_cast<int>(captured.size() * sizeof(int16_t));
    const auto* bytes = reinterpret_cast<const uint8_t*>(captured.data());
    data.rawSamples.assign(bytes, bytes + data.size);
    AL::Buffer buffer;
    // Feed returns 0 on success. After a failure this piece of sound is dropped, and the buffer's
    // destructor deletes the OpenAL buffer.
    if (buffer.Feed(data) == 0) stream->AppendBuffer(std::move(buffer));
}

void StopCaptureForShutdown() {
    if (captureTestRunning) StopCaptureTest();
    // Covers a device left open without a running test; after StopCaptureTest has closed it, this
    // does nothing.
    StopCapture();
}

void UpdateStreamingSlots() {
    for (std::shared_ptr<StreamingSound>& stream : streams) {
        // A count of 1 means that only this array still holds the stream, so nothing is playing it
        // any more. Relying on the count works because all audio runs on the main thread.
        if (stream && stream.use_count() == 1) stream.reset();
    }
}

} // namespace Audio
