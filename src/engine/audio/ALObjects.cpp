// Thin wrappers over OpenAL buffers, sources, effects, effect slots and the listener. Each call is
// followed by an error check with its own site number, but only while audio.al.checkAllCalls is on.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>

#include "audio/AudioPrivate.h"

namespace Audio::AL {

namespace {

// Stays 0 until CreateContext reports the sends granted by the device.
int numSends = 0;

// With the cvar off, an error stays pending in OpenAL until some later alGetError reads it.
void Check(int site) {
    if (checkAllCalls.Get()) CheckError(site);
}

// Every combination not listed, 16-bit mono included, ends up as AL_FORMAT_MONO16.
ALenum FormatFor(int byteDepth, int channels) {
    if (byteDepth == 1 && channels == 1) return AL_FORMAT_MONO8;
    if (byteDepth == 1 && channels == 2) return AL_FORMAT_STEREO8;
    if (byteDepth == 2 && channels == 2) return AL_FORMAT_STEREO16;
    return AL_FORMAT_MONO16;
}

// Byte depth times channels, so 2 * 2 = 4 for 16-bit stereo; the default covers 16-bit mono.
int FrameBytes(ALenum format) {
    switch (format) {
    case AL_FORMAT_MONO8: return 1;
    case AL_FORMAT_STEREO8: return 2;
    case AL_FORMAT_STEREO16: return 4;
    default: return 2;
    }
}

} // namespace

std::string ErrorString(int code) {
    switch (code) {
    case AL_NO_ERROR: return "No Error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enum";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown OpenAL error";
    }
}

// Reading the error also clears it. A site of 0 or more always warns; a negative site is for
// callers that handle the returned code themselves, and warns only while checkAllCalls is on.
// Returns 0 when there is no error.
int CheckError(int site) {
    ALenum error = alGetError();
    if (error == AL_NO_ERROR) return 0;
    if (site >= 0) {
        audioLogger.Warn("Unhandled OpenAL error on line %i: %s", site, ErrorString(error));
    } else if (checkAllCalls.Get()) {
        audioLogger.Warn("Unhandled OpenAL error: %s", ErrorString(error));
    }
    return error;
}

int NumSends() { return numSends; }
void SetNumSends(int sends) { numSends = std::clamp(sends, 0, NUM_REVERB_SLOTS); }

// ---- Buffer ----

Buffer::Buffer() {
    alGenBuffers(1, &name);
    Check(1);
}

Buffer::~Buffer() { Delete(); }

// Clearing the other name leaves one owner; otherwise both destructors would delete the same
// OpenAL buffer.
Buffer::Buffer(Buffer&& other) noexcept : name(other.name) { other.name = 0; }

// Uploads the samples and returns 0 or the OpenAL error code; the result is checked even when
// checkAllCalls is off.
int Buffer::Feed(const AudioData& data) {
    ALenum format = FormatFor(data.byteDepth, data.numberOfChannels);
    // OpenAL refuses a size that is not a whole number of frames: drop a partial last frame.
    int frame = FrameBytes(format);
    // The smaller of the declared and the actual byte count, so OpenAL never reads past the end of
    // rawSamples.
    int size = std::min<int>(data.size, static_cast<int>(data.rawSamples.size()));
    // For 16-bit stereo, 1003 bytes leave a remainder of 3 and become 1000.
    size -= size % frame;
    // With checkAllCalls on, reports and clears an error left by an earlier call, so that it is
    // not mistaken for a failure of the upload below.
    if (checkAllCalls.Get()) CheckError(2);
    alBufferData(name, format, data.rawSamples.data(), size, data.sampleRate);
    return CheckError(-1);
}

void Buffer::Delete() {
    // Name 0 means nothing is owned, after Release, a move or an earlier Delete.
    if (name == 0) return;
    alDeleteBuffers(1, &name);
    Check(3);
    name = 0;
}

// Hands ownership to the caller: the destructor no longer deletes the buffer, so the caller must
// see to it.
uint32_t Buffer::Release() {
    uint32_t released = name;
    name = 0;
    return released;
}

// ---- Source ----

Source::Source() {
    alGenSources(1, &name);
    Check(10);
}

Source::~Source() {
    alDeleteSources(1, &name);
    Check(11);
}

void Source::Play() { alSourcePlay(name); Check(12); }
void Source::Stop() { alSourceStop(name); Check(13); }
void Source::SetGain(float gain) { alSourcef(name, AL_GAIN, gain); Check(14); }
void Source::SetLooping(bool loop) { alSourcei(name, AL_LOOPING, loop ? AL_TRUE : AL_FALSE); Check(15); }
// Buffer 0 detaches whatever buffer the source has.
void Source::SetBuffer(uint32_t buffer) { alSourcei(name, AL_BUFFER, static_cast<ALint>(buffer)); Check(16); }
// A relative source has its position measured from the listener instead of the world origin.
void Source::SetRelative(bool relative) { alSourcei(name, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE); Check(17); }
void Source::SetPosition(const float* position) { alSourcefv(name, AL_POSITION, position); Check(18); }
void Source::SetVelocity(const float* velocity) { alSourcefv(name, AL_VELOCITY, velocity); Check(19); }
void Source::SetReferenceDistance(float distance) { alSourcef(name, AL_REFERENCE_DISTANCE, distance); Check(20); }

// Slot 0 disconnects the send. The null filter lets the signal through to the slot unfiltered.
void Source::SetAuxiliarySend(int send, uint32_t slot) {
    alSource3i(name, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), send, AL_FILTER_NULL);
    Check(21);
}

bool Source::IsStopped() {
    // The starting value makes a failed query count as stopped. A source that has never played is
    // in OpenAL's initial state and gives false.
    ALint state = AL_STOPPED;
    alGetSourcei(name, AL_SOURCE_STATE, &state);
    Check(22);
    return state == AL_STOPPED;
}

int Source::GetNumQueuedBuffers() {
    ALint queued = 0;
    alGetSourcei(name, AL_BUFFERS_QUEUED, &queued);
    Check(23);
    return queued;
}

// Counts the queued buffers already played through, the only ones that OpenAL allows to be
// unqueued.
int Source::GetNumProcessedBuffers() {
    ALint processed = 0;
    alGetSourcei(name, AL_BUFFERS_PROCESSED, &processed);
    Check(24);
    return processed;
}

void Source::QueueBuffer(Buffer buffer) {
    // Without the release, the parameter's destructor would try to delete a buffer that is now in
    // the queue. UnqueueAndDeleteBuffer frees it later.
    ALuint queued = buffer.Release();
    alSourceQueueBuffers(name, 1, &queued);
    Check(25);
}

void Source::UnqueueAndDeleteBuffer() {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(name, 1, &buffer);
    Check(26);
    // The name is still 0 when nothing could be unqueued, so there is nothing to delete.
    if (buffer == 0) return;
    alDeleteBuffers(1, &buffer);
    Check(27);
}

void Source::ResetBuffer() {
    ALint type = 0;
    alGetSourcei(name, AL_SOURCE_TYPE, &type);
    Check(28);
    // Only queued buffers were handed over to the source through QueueBuffer; a buffer set with
    // SetBuffer is left attached and is not deleted here.
    if (type != AL_STREAMING) return;
    // Has to come before the loop, since buffers still waiting to be played cannot be unqueued.
    Stop();
    // A stopped source has processed every buffer it had queued.
    for (int queued = GetNumQueuedBuffers(); queued > 0; queued--) UnqueueAndDeleteBuffer();
}

// ---- Effect and effect slot ----

Effect::Effect() {
    alGenEffects(1, &name);
    Check(30);
}

Effect::~Effect() {
    alDeleteEffects(1, &name);
    Check(31);
}

void Effect::ApplyReverbPreset(const ReverbPreset& preset) {
    // The type comes first: an effect accepts the EAX reverb parameters only once it is an EAX
    // reverb.
    alEffecti(name, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    Check(32);
    const std::pair<ALenum, float> values[] = {
        {AL_EAXREVERB_DENSITY, preset.density},
        {AL_EAXREVERB_DIFFUSION, preset.diffusion},
        {AL_EAXREVERB_GAIN, preset.gain},
        {AL_EAXREVERB_GAINHF, preset.gainHF},
        {AL_EAXREVERB_GAINLF, preset.gainLF},
        {AL_EAXREVERB_DECAY_TIME, preset.decayTime},
        {AL_EAXREVERB_DECAY_HFRATIO, preset.decayHFRatio},
        {AL_EAXREVERB_DECAY_LFRATIO, preset.decayLFRatio},
        {AL_EAXREVERB_REFLECTIONS_GAIN, preset.reflectionsGain},
        {AL_EAXREVERB_REFLECTIONS_DELAY, preset.reflectionsDelay},
        {AL_EAXREVERB_LATE_REVERB_GAIN, preset.lateReverbGain},
        {AL_EAXREVERB_LATE_REVERB_DELAY, preset.lateReverbDelay},
        {AL_EAXREVERB_ECHO_TIME, preset.echoTime},
        {AL_EAXREVERB_ECHO_DEPTH, preset.echoDepth},
        {AL_EAXREVERB_MODULATION_TIME, preset.modulationTime},
        {AL_EAXREVERB_MODULATION_DEPTH, preset.modulationDepth},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, preset.airAbsorptionGainHF},
        {AL_EAXREVERB_HFREFERENCE, preset.hfReference},
        {AL_EAXREVERB_LFREFERENCE, preset.lfReference},
    };
    for (const auto& [parameter, value] : values) {
        alEffectf(name, parameter, value);
        // All the float parameters share this site number, so a warning does not tell which one
        // was refused.
        Check(33);
    }
    // The one integer parameter, which is why it is not in the table of floats.
    alEffecti(name, AL_EAXREVERB_DECAY_HFLIMIT, preset.decayHFLimit);
    Check(34);
}

EffectSlot::EffectSlot() {
    alGenAuxiliaryEffectSlots(1, &name);
    Check(40);
}

EffectSlot::~EffectSlot() {
    alDeleteAuxiliaryEffectSlots(1, &name);
    Check(41);
}

// OpenAL copies the effect's parameters into the slot, so later changes to the effect are not
// heard until it is set again.
void EffectSlot::SetEffect(const Effect& effect) {
    alAuxiliaryEffectSloti(name, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect.Name()));
    Check(42);
}

void EffectSlot::SetGain(float gain) {
    alAuxiliaryEffectSlotf(name, AL_EFFECTSLOT_GAIN, gain);
    Check(43);
}

// ---- Listener and context-wide settings ----

void SetListenerGain(float gain) { alListenerf(AL_GAIN, gain); Check(50); }
void SetListenerPosition(const float* position) { alListenerfv(AL_POSITION, position); Check(51); }
void SetListenerVelocity(const float* velocity) { alListenerfv(AL_VELOCITY, velocity); Check(52); }

void SetListenerOrientation(const float* at, const float* up) {
    // OpenAL expects both vectors in one array of six floats, the forward direction before the up
    // direction.
    const float orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
    alListenerfv(AL_ORIENTATION, orientation);
    Check(53);
}

void SetInverseDistanceClampedModel() { alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED); Check(54); }
// The speed has to use the same length unit as the positions and velocities, or the Doppler shift
// comes out wrong.
void SetSpeedOfSound(float speed) { alSpeedOfSound(speed); Check(55); }
void SetDopplerFactor(float factor) { alDopplerFactor(factor); Check(56); }

} // namespace Audio::AL
