// The pool of OpenAL sources lent to sounds, the three kinds of sound and the per-frame gain fade.
#include <algorithm>

#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

// Lends a fixed set of OpenAL sources to sounds. AddSound claims a record, lets the sound and its
// emitter configure the source, then starts it. UpdateSources then runs once per frame: it moves
// the gain towards its target, calls the sound's own Update and frees the record once playing is
// false. The pointer is null before InitSources and after ShutdownSources, and AddSound does
// nothing then.
std::unique_ptr<std::array<SourceRecord, NUM_SOURCES>> sources;

// Largest gain change per UpdateSources call, so a fade from 1.0 to 0 takes about 50 calls,
// however long each frame lasts.
constexpr float FADE_STEP = 0.02f;
constexpr float REFERENCE_DISTANCE = 120.0f;

} // namespace

float Sound::TargetGain() const { return soundGain * VolumeAmplitude(volumeCvar->Get()); }

void InitSources() { sources = std::make_unique<std::array<SourceRecord, NUM_SOURCES>>(); }

bool SourcesExist() { return sources != nullptr; }

void ShutdownSources() {
    if (!sources) return;
    // The last source first, as they were created.
    for (int i = NUM_SOURCES - 1; i >= 0; i--) {
        SourceRecord& record = (*sources)[i];
        record.sound.reset();
        record.active = false;
        record.source.ResetBuffer();
    }
    sources.reset();
}

// Records stay active here; the next UpdateSources finds playing false and releases them.
void StopAllSources() {
    for (SourceRecord& record : *sources) {
        if (!record.active) continue;
        record.source.Stop();
        record.sound->playing = false;
    }
}

void AddSound(std::shared_ptr<Emitter> emitter, std::shared_ptr<Sound> sound) {
    if (!sources) return;
    constexpr int priority = 1;

    SourceRecord* chosen = nullptr;
    SourceRecord* candidate = nullptr;
    for (SourceRecord& record : *sources) {
        if (!record.active) {
            chosen = &record;
            break;
        }
        // Only a strictly lower priority replaces the candidate. With equal priorities of 1, the
        // first record stays chosen, since 1 < 1 is false.
        if ((candidate && record.priority < candidate->priority) || (!candidate && record.priority <= priority)) {
            candidate = &record;
        }
    }
    if (!chosen) {
        if (!candidate) return;
        chosen = candidate;
        chosen->source.Stop();
        chosen->source.ResetBuffer();
        // Other holders of the evicted sound learn from this flag that its source is gone;
        // AppendBuffer, for one, then drops its data.
        chosen->sound->playing = false;
        chosen->sound.reset();
    }

    AL::Source& source = chosen->source;
    source.SetBuffer(0);
    sound->emitter = emitter;
    sound->source = chosen;
    // A reused source may still loop from its previous sound, so looping is cleared before
    // SetupSource, which may turn it on again.
    source.SetLooping(false);
    sound->SetupSource(source);
    source.SetReferenceDistance(REFERENCE_DISTANCE);
    emitter->InternalSetupSound(*sound);
    emitter->UpdateSound(*sound);

    chosen->sound = sound;
    chosen->active = true;
    chosen->priority = priority;

    // Starts at the target, so there is no fade-in, and the gain is set before Play so that no old
    // gain is heard.
    sound->currentGain = sound->TargetGain();
    source.SetGain(sound->currentGain);
    source.Play();
    sound->playing = true;
}

std::shared_ptr<Sound> SoundOnSource(int index) {
    if (!sources || index < 0 || index >= NUM_SOURCES || !(*sources)[index].active) return nullptr;
    return (*sources)[index].sound;
}

void UpdateSources() {
    if (!sources) return;
    for (SourceRecord& record : *sources) {
        if (!record.active) continue;
        std::shared_ptr<Sound> sound = record.sound;
        if (sound->playing) {
            float target = sound->TargetGain();
            if (sound->currentGain > target) {
                // The clamp lands exactly on the target, which lets LoopingSound::Update compare
                // the gain with 0.0f.
                sound->currentGain = std::max(sound->currentGain - FADE_STEP, target);
            } else {
                sound->currentGain = std::min(sound->currentGain + FADE_STEP, target);
            }
            record.source.SetGain(sound->currentGain);
            sound->Update();
            if (sound->playing) sound->emitter->UpdateSound(*sound);
            // Checked again because Update may just have ended the sound; its record is then freed
            // in this same frame.
            if (sound->playing) continue;
        }
        record.sound.reset();
        record.active = false;
    }
}

// ---- One-shot sounds ----

void OneShotSound::SetupSource(AL::Source& alSource) {
    alSource.SetBuffer(sample->Buffer());
    soundGain = volumeCvar->Get();
}

void OneShotSound::Update() {
    if (source->source.IsStopped()) {
        source->source.Stop();
        playing = false;
        return;
    }
    soundGain = volumeCvar->Get();
}

// ---- Looping sounds ----

void LoopingSound::SetupSource(AL::Source& alSource) {
    // The lead-in plays without looping, so that its end shows as a stopped source and Update can
    // switch to the loop.
    if (leadInSample) {
        alSource.SetBuffer(leadInSample->Buffer());
    } else {
        alSource.SetLooping(true);
        if (loopSample) alSource.SetBuffer(loopSample->Buffer());
    }
    soundGain = volumeCvar->Get();
}

void LoopingSound::Update() {
    AL::Source& al = source->source;
    if (fadingOut) {
        // Returning here also keeps soundGain at the zero set by FadeOutAndDie; the refresh below
        // would cancel the fade.
        if (currentGain != 0.0f) return;
        al.Stop();
        playing = false;
        return;
    }
    if (leadInSample && al.IsStopped()) {
        al.SetLooping(true);
        if (loopSample) al.SetBuffer(loopSample->Buffer());
        al.Play();
        // Dropping the lead-in makes the switch happen once.
        leadInSample.reset();
    }
    soundGain = volumeCvar->Get();
}

void LoopingSound::FadeOutAndDie() {
    soundGain = 0.0f;
    fadingOut = true;
}

// ---- Streaming sounds ----

void StreamingSound::SetupSource(AL::Source&) {}

void StreamingSound::Update() {
    AL::Source& al = source->source;
    // Played buffers still count as queued in OpenAL, so they are removed first; a queue of zero
    // then means nothing is left to play.
    for (int processed = al.GetNumProcessedBuffers(); processed > 0; processed--) al.UnqueueAndDeleteBuffer();
    if (al.GetNumQueuedBuffers() == 0) {
        al.Stop();
        playing = false;
    }
}

void StreamingSound::AppendBuffer(AL::Buffer buffer) {
    if (!playing) return;  // the buffer is deleted as it goes
    AL::Source& al = source->source;
    al.QueueBuffer(std::move(buffer));
    // A source that has played its whole queue stops by itself, and queuing more data does not
    // restart it.
    if (al.IsStopped()) al.Play();
}

} // namespace Audio
