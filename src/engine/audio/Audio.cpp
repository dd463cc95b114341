// The audio system: its cvars, start-up, shutdown and the per-frame update.
#include <algorithm>
#include <cmath>

#include "audio/AudioPrivate.h"
#include "framework/CvarSystem.h"

namespace Audio {

Log::Logger audioLogger("audio", "", Log::Level::WARNING);

FloatCvar masterVolume("audio.volume.master", "the global audio volume", Cvar::ARCHIVE, 0.8f, 0.0f, 1.0f);
FloatCvar effectsVolume("audio.volume.effects", "the volume of the effects", 0, 0.8f, 0.0f, 1.0f);
FloatCvar musicVolume("audio.volume.music", "the volume of the music", 0, 0.8f, 0.0f, 1.0f);
Cvar::Cvar<bool> checkAllCalls("audio.al.checkAllCalls", "check all OpenAL calls for errors", 0, false);

bool initialized = false;

namespace {

Cvar::Cvar<bool> muteWhenMinimized("audio.muteWhenMinimized", "should the game be muted when minimized", 0, false);
Cvar::Cvar<bool> muteWhenUnfocused("audio.muteWhenUnfocused", "should the game be muted when not focused", 0, false);
FloatCvar dopplerExaggeration("audio.dopplerExaggeration", "controls the pitch change of the doppler effect",
                              Cvar::ARCHIVE, 0.4f, 0.0f, 1.0f);
Cvar::Cvar<std::string> deviceName("audio.al.device", "the OpenAL device to use", Cvar::ARCHIVE, "");
Cvar::Cvar<std::string> availableDevices("audio.al.availableDevices", "the available OpenAL devices", Cvar::ROM, "");
Cvar::Cvar<std::string> availableCaptureDevices("audio.al.availableCaptureDevices",
                                                "the available capture OpenAL devices", Cvar::ROM, "");

// Position units per second.
constexpr float SPEED_OF_SOUND = 8940.1045f;

std::string JoinLines(const std::vector<std::string>& names) {
    // Each name ends with a line break, the last one too; no names give an empty string.
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
}

bool windowMinimized = false;
bool windowUnfocused = false;

void UpdateListenerGain() {
    // Each mute cvar counts only together with its own window state.
    bool muted = (muteWhenMinimized.Get() && windowMinimized) || (muteWhenUnfocused.Get() && windowUnfocused);
    AL::SetListenerGain(muted ? 0.0f : VolumeAmplitude(masterVolume.Get()));
}

} // namespace

float VolumeAmplitude(float volume) {
    // An exponential curve over the squared volume, fitted to run from 0 to 1: volume 0.5 gives
    // about 0.18, 0.8 about 0.55 and 1 gives 1.
    float amplitude = std::exp((volume * volume - 0.1871081f) * 0.7675284f) - 0.8662248f;
    // The constants leave a rounding residue at 0, which OpenAL would refuse as a negative gain.
    return std::max(amplitude, 0.0f);
}

bool IsInitialized() { return initialized; }

// Only stores the state; the gain changes at the next UpdateListenerGain, which Init and Update
// both call.
void SetWindowState(bool minimized, bool unfocused) {
    windowMinimized = minimized;
    windowUnfocused = unfocused;
}

bool Init() {
    if (initialized) return true;

    Cvar::Latch(deviceName);
    std::string name = deviceName.Get();
    if (!name.empty() && !OpenPlaybackDevice(name)) {
        Log::Warn("Could not open OpenAL device '%s', trying the default device.", name);
    }
    // Reached with no device both when the cvar is empty and when the named device failed to open.
    if (!HasPlaybackDevice() && !OpenPlaybackDevice("")) {
        Log::Warn("Could not open an OpenAL device.");
        return false;
    }
    // On failure CreateContext has already closed the device, so there is nothing to undo here.
    if (!CreateContext()) {
        Log::Warn("Could not create an OpenAL context.");
        return false;
    }
    Cvar::SetValueForce(availableDevices.Name(), JoinLines(ListDevices()));
    Cvar::SetValueForce(availableCaptureDevices.Name(), JoinLines(ListCaptureDevices()));
    audioLogger.Notice(ALInfo(true, false));

    initialized = true;
    BuildReverbPresets();
    if (!SamplesExist()) InitSamples();
    if (!SourcesExist()) InitSources();
    // The reverb slots and the distance settings have no test of their own: they are set up
    // together with the emitters.
    if (!EmittersExist()) {
        InitReverbSlots();
        AL::SetInverseDistanceClampedModel();
        AL::SetSpeedOfSound(SPEED_OF_SOUND);
        InitEmitters();
    }
    UpdateListenerGain();
    ResetEntityLoops();
    return true;
}

void Shutdown() {
    if (!initialized) return;
    // Whatever is playing stops first, while the sources and emitters it uses still exist.
    StopEntityLoops();
    StopMusic();
    StopCaptureForShutdown();
    // Sources go before the sample buffers, because OpenAL refuses to delete a buffer that is
    // still attached to a source.
    ShutdownSources();
    ShutdownEmitters();
    ShutdownReverbSlots();
    // Sample buffers belong to this context: they go before it does.
    ShutdownSamples();
    ClosePlaybackDevice();
    // Cleared last, because steps above such as StopCaptureTest still test it.
    initialized = false;
}

void StopAllSounds() {
    if (!initialized) return;
    StopMusic();
    if (SourcesExist()) StopAllSources();
}

// The loop update is split in two halves around the rest, and captured sound is added before the
// emitters and sources are updated.
void Update() {
    if (!initialized) return;
    UpdateEntityLoopsStart();
    // Repeated every frame so that changes to the window state, the mute cvars or the master
    // volume take effect.
    UpdateListenerGain();
    UpdateCapture();
    UpdateEmitters();
    UpdateReverbGains();
    AL::SetDopplerFactor(dopplerExaggeration.Get());
    UpdateSources();
    UpdateEntityLoopsEnd();
    // Runs last, so that a stream let go by its other holders during this update is freed in the
    // same frame.
    UpdateStreamingSlots();
}

} // namespace Audio
