// The OpenAL playback device and context, device enumeration, the information text and the capture device.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

// All three handles are null while nothing is open; whatever closes one also clears it, and the
// Has functions rely on that.
ALCdevice* playbackDevice = nullptr;
ALCcontext* context = nullptr;
ALCdevice* captureDevice = nullptr;

// A list of NUL-terminated names ended by an empty name.
std::vector<std::string> SplitDeviceList(const ALCchar* list) {
    std::vector<std::string> names;
    if (!list) return names;
    while (*list) {
        std::string name(list);
        // Steps over the name and its NUL, onto the next name or the empty one that ends the list:
        // for "A", "BC" the steps are 2 and 3 bytes.
        list += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

bool OpenPlaybackDevice(const std::string& name) {
    // A null name asks OpenAL for its default device. The handle is overwritten, so no device may
    // be open at this point.
    playbackDevice = alcOpenDevice(name.empty() ? nullptr : name.c_str());
    return playbackDevice != nullptr;
}

bool HasPlaybackDevice() { return playbackDevice != nullptr; }

bool CreateContext() {
    // Without asking, OpenAL Soft grants two auxiliary sends: one per reverb slot is wanted.
    const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, NUM_REVERB_SLOTS, 0};
    context = alcCreateContext(playbackDevice, attributes);
    if (!context) {
        // Init returns on failure without closing anything, so the device is closed here and a
        // later Init can start afresh.
        alcCloseDevice(playbackDevice);
        playbackDevice = nullptr;
        return false;
    }
    alcMakeContextCurrent(context);
    // The attribute above is only a request: the device is asked how many sends it really granted.
    ALCint sends = 0;
    alcGetIntegerv(playbackDevice, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
    AL::SetNumSends(sends);
    return true;
}

void ClosePlaybackDevice() {
    // A context must not be current when it is destroyed, and the device can only be closed once
    // its context is gone.
    alcMakeContextCurrent(nullptr);
    if (context) alcDestroyContext(context);
    context = nullptr;
    if (playbackDevice) alcCloseDevice(playbackDevice);
    playbackDevice = nullptr;
}

std::vector<std::string> ListDevices() { return SplitDeviceList(alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)); }

std::vector<std::string> ListCaptureDevices() {
    return SplitDeviceList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
}

std::string ALInfo(bool withPlaybackDevice, bool withCaptureDevice) {
    std::string text = "OpenAL System Info:\n";
    // OpenAL may have no text for an item: the information ends there.
    auto add = [&text](const char* label, const char* value) {
        if (!value) return false;
        text += label;
        text += value;
        text += "\n";
        return true;
    };
    if (!add(" - Vendor: ", alGetString(AL_VENDOR))) return text;
    if (!add(" - Version: ", alGetString(AL_VERSION))) return text;
    if (!add(" - Renderer: ", alGetString(AL_RENDERER))) return text;
    if (!add(" - AL Extensions: ", alGetString(AL_EXTENSIONS))) return text;
    if (withPlaybackDevice && playbackDevice) {
        if (!add(" - ALC Extensions: ", alcGetString(playbackDevice, ALC_EXTENSIONS))) return text;
        // Given a device, this query returns that device's name; with null, as in ListDevices, it
        // returns the whole list.
        if (!add(" - Using Device: ", alcGetString(playbackDevice, ALC_ALL_DEVICES_SPECIFIER))) return text;
    }
    if (withCaptureDevice && captureDevice) {
        if (!add(" - Using Capture Device: ", alcGetString(captureDevice, ALC_ALL_DEVICES_SPECIFIER))) return text;
    }
    text += " - Available Devices: \n";
    for (const std::string& name : ListDevices()) text += "   - " + name + "\n";
    if (!add(" - Default Device: ", alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER))) return text;
    text += " - Available Capture Devices: \n";
    for (const std::string& name : ListCaptureDevices()) text += "   - " + name + "\n";
    add(" - Default Capture Device: ", alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER));
    return text;
}

// Opens the default capture device as 16-bit mono and starts it at once. From then on samples
// gather in a buffer of bufferSamples until TakeCapturedSamples drains it.
bool OpenCaptureDevice(int rate, int bufferSamples) {
    const ALCchar* name = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    captureDevice = alcCaptureOpenDevice(name, rate, AL_FORMAT_MONO16, bufferSamples);
    if (!captureDevice) return false;
    alcCaptureStart(captureDevice);
    return true;
}

bool HasCaptureDevice() { return captureDevice != nullptr; }

void CloseCaptureDevice() {
    if (!captureDevice) return;
    alcCaptureStop(captureDevice);
    alcCaptureCloseDevice(captureDevice);
    captureDevice = nullptr;
}

std::vector<int16_t> TakeCapturedSamples() {
    std::vector<int16_t> samples;
    if (!captureDevice) return samples;
    ALCint available = 0;
    // The count is in sample frames, which for mono equals the number of int16_t values.
    alcGetIntegerv(captureDevice, ALC_CAPTURE_SAMPLES, 1, &available);
    if (available <= 0) return samples;
    samples.resize(available);
    // Asks for exactly the reported number, because OpenAL rejects a request for more samples than
    // it holds.
    alcCaptureSamples(captureDevice, samples.data(), available);
    return samples;
}

} // namespace Audio
