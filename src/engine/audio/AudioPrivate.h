// Shared by the audio library's own files only: the OpenAL wrappers, sounds, emitters, samples and the
// subsystem's global state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/Audio.h"
#include "framework/Cvar.h"
#include "framework/Log.h"
#include "framework/Resource.h"

namespace Audio {

using FloatCvar = Cvar::Range<Cvar::Cvar<float>>;

extern Log::Logger audioLogger;
extern FloatCvar masterVolume;
extern FloatCvar effectsVolume;
extern FloatCvar musicVolume;
extern Cvar::Cvar<bool> checkAllCalls;

extern bool initialized;

// The slider-to-amplitude curve used for the listener and every sound.
float VolumeAmplitude(float volume);

// The decoded output of a codec; size 0 means the load failed.
struct AudioData {
    int sampleRate = 0;
    int byteDepth = 0;
    int numberOfChannels = 0;
    int size = 0;
    std::vector<uint8_t> rawSamples;
};

// The settings of one EAX reverb preset that the effect takes.
struct ReverbPreset {
    float density, diffusion, gain, gainHF, gainLF, decayTime, decayHFRatio, decayLFRatio, reflectionsGain,
        reflectionsDelay, lateReverbGain, lateReverbDelay, echoTime, echoDepth, modulationTime, modulationDepth,
        airAbsorptionGainHF, hfReference, lfReference;
    int decayHFLimit;
};

constexpr int NUM_REVERB_SLOTS = 3;

// ---- OpenAL wrappers (ALObjects.cpp) ----
namespace AL {

std::string ErrorString(int code);
// The pending error code; logged with the site number (>= 0), or only while checking all calls (< 0).
int CheckError(int site);

// Auxiliary sends each source may use: what the context granted, at most the three reverb slots.
int NumSends();
void SetNumSends(int sends);

class Buffer {
public:
    Buffer();
    ~Buffer();
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&&) = delete;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Uploads the data; the OpenAL error code, 0 on success.
    int Feed(const AudioData& data);
    void Delete();
    uint32_t Name() const { return name; }
    // Gives the OpenAL name away (a queued buffer belongs to its source).
    uint32_t Release();

private:
    uint32_t name = 0;
};

class Source {
public:
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void Play();
    void Stop();
    void SetGain(float gain);
    void SetLooping(bool loop);
    void SetBuffer(uint32_t buffer);
    void SetRelative(bool relative);
    void SetPosition(const float* position);
    void SetVelocity(const float* velocity);
    void SetReferenceDistance(float distance);
    // Connects send i to an effect slot (0: none).
    void SetAuxiliarySend(int send, uint32_t slot);
    bool IsStopped();
    int GetNumQueuedBuffers();
    int GetNumProcessedBuffers();
    // The source takes the buffer over.
    void QueueBuffer(Buffer buffer);
    // Unqueues one processed buffer and deletes it.
    void UnqueueAndDeleteBuffer();
    // Stops a streaming source and deletes its queued buffers; nothing for other sources.
    void ResetBuffer();

private:
    uint32_t name = 0;
};

class Effect {
public:
    Effect();
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    void ApplyReverbPreset(const ReverbPreset& preset);
    uint32_t Name() const { return name; }

private:
    uint32_t name = 0;
};

class EffectSlot {
public:
    EffectSlot();
    ~EffectSlot();
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;
    void SetEffect(const Effect& effect);
    void SetGain(float gain);
    uint32_t Name() const { return name; }

private:
    uint32_t name = 0;
};

void SetListenerGain(float gain);
void SetListenerPosition(const float* position);
void SetListenerVelocity(const float* velocity);
void SetListenerOrientation(const float* at, const float* up);
void SetInverseDistanceClampedModel();
void SetSpeedOfSound(float speed);
void SetDopplerFactor(float factor);

} // namespace AL

// ---- Devices and capture (ALDevice.cpp) ----
// Opens the device (empty name: the default) and a context with three auxiliary sends; false on failure.
bool OpenPlaybackDevice(const std::string& name);
bool HasPlaybackDevice();
// Creates the context (made current); false closes the device.
bool CreateContext();
void ClosePlaybackDevice();
std::vector<std::string> ListDevices();
std::vector<std::string> ListCaptureDevices();
// The information text of Audio::ALInfo for the open devices.
std::string ALInfo(bool withPlaybackDevice, bool withCaptureDevice);
bool OpenCaptureDevice(int rate, int bufferSamples);
bool HasCaptureDevice();
void CloseCaptureDevice();
// Captured 16-bit mono samples, drained from the device.
std::vector<int16_t> TakeCapturedSamples();

// ---- Samples (Sample.cpp) ----
class Sample : public Resource::Resource {
public:
    explicit Sample(std::string name);
    ~Sample() override;

    bool Load() override;
    void Cleanup() override;

    uint32_t Buffer() const { return buffer.Name(); }
    int handle = -1;

private:
    AL::Buffer buffer;
};

void InitSamples();
void ShutdownSamples();
bool SamplesExist();
std::shared_ptr<Sample> RegisterSample(const std::string& name);
// The sample of a handle in use, or null.
std::shared_ptr<Sample> SampleForHandle(int handle);
std::vector<std::string> ListSampleNames();

// ---- Codecs (SoundCodec.cpp) ----
AudioData LoadSoundCodec(const std::string& name);
int FindSoundFileExtension(const std::string& name);
AudioData LoadWavCodec(const std::string& path);
AudioData LoadOpusCodec(const std::string& path);
AudioData LoadOggCodec(const std::string& path);
// The decoders behind the loaders, on a file already read (the path only names it in messages).
AudioData DecodeWav(const std::string& path, const std::string& bytes);
AudioData DecodeOpus(const std::string& path, const std::string& bytes);
AudioData DecodeOgg(const std::string& path, const std::string& bytes);

// ---- Sounds and sources (Sound.cpp) ----
class Emitter;
class Sound;

struct SourceRecord {
    AL::Source source;
    std::shared_ptr<Sound> sound;
    bool active = false;
    int priority = 0;
};

class Sound {
public:
    virtual ~Sound() = default;
    virtual void SetupSource(AL::Source& source) = 0;
    virtual void Update() = 0;

    float TargetGain() const;

    float soundGain = 1.0f;
    float currentGain = 1.0f;
    bool playing = false;
    std::shared_ptr<Emitter> emitter;
    FloatCvar* volumeCvar = &effectsVolume;
    SourceRecord* source = nullptr;
};

class OneShotSound : public Sound {
public:
    explicit OneShotSound(std::shared_ptr<Sample> sample_) : sample(std::move(sample_)) {}
    void SetupSource(AL::Source& source) override;
    void Update() override;

private:
    std::shared_ptr<Sample> sample;
};

class LoopingSound : public Sound {
public:
    LoopingSound(std::shared_ptr<Sample> loopSample_, std::shared_ptr<Sample> leadInSample_)
        : loopSample(std::move(loopSample_)), leadInSample(std::move(leadInSample_)) {}
    void SetupSource(AL::Source& source) override;
    void Update() override;
    void FadeOutAndDie();

private:
    std::shared_ptr<Sample> loopSample;
    std::shared_ptr<Sample> leadInSample;
    bool fadingOut = false;
};

class StreamingSound : public Sound {
public:
    void SetupSource(AL::Source& source) override;
    void Update() override;
    void AppendBuffer(AL::Buffer buffer);
};

constexpr int NUM_SOURCES = 128;

void InitSources();
void ShutdownSources();
bool SourcesExist();
void UpdateSources();
void StopAllSources();
void AddSound(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound);
// The sound playing on pooled source 0..127, or null when the source is free.
std::shared_ptr<Sound> SoundOnSource(int index);

// ---- Emitters and the listener (Emitter.cpp) ----
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void Update() {}
    virtual void UpdateSound(Sound& sound) = 0;
    virtual void InternalSetupSound(Sound& sound) = 0;
};

constexpr int MAX_ENTITIES = 8192;

bool IsValidVector(float x, float y, float z);
void InitEmitters();
void ShutdownEmitters();
bool EmittersExist();
void UpdateEmitters();
std::shared_ptr<Emitter> GetEmitterForEntity(int entity);
std::shared_ptr<Emitter> GetLocalEmitter();

// ---- Reverb (Reverb.cpp) ----
void BuildReverbPresets();
const ReverbPreset* FindReverbPreset(const std::string& name);
std::vector<std::string> ReverbPresetNames();
void InitReverbSlots();
void ShutdownReverbSlots();
void UpdateReverbGains();
uint32_t ReverbSlotName(int slot);
void SetReverbSlot(int slot, std::string name, float ratio);

// ---- Loops and music (LoopingSounds.cpp) ----
void ResetEntityLoops();
void StopEntityLoops();
void UpdateEntityLoopsStart();
void UpdateEntityLoopsEnd();

// ---- Capture test (AudioCommands.cpp) ----
void UpdateCapture();
void StopCaptureForShutdown();
void UpdateStreamingSlots();

} // namespace Audio
