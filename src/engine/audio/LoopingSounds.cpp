// Entity loops, confirmed by the cgame every frame and faded out when not, and the music slot.
#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

// Keeps at most one current looping sound per entity alive through repeated requests.
// AddEntityLoopingSound starts a loop or confirms it; UpdateEntityLoopsStart then fades out the
// unconfirmed ones and swaps changed samples, and UpdateEntityLoopsEnd clears the confirmations
// for the next round, so it must run after the start pass. Music is a single separate sound that
// needs no confirmation.
struct EntityLoop {
    bool added = false;
    std::shared_ptr<LoopingSound> sound;
    int requestedSample = -1;
    int playingSample = -1;
};

std::array<EntityLoop, MAX_ENTITIES> entityLoops;
std::shared_ptr<LoopingSound> music;

void EmptyLoop(EntityLoop& loop) {
    loop.added = false;
    loop.sound.reset();
    loop.requestedSample = -1;
    loop.playingSample = -1;
}

} // namespace

void ResetEntityLoops() {
    for (EntityLoop& loop : entityLoops) EmptyLoop(loop);
}

void StopEntityLoops() {
    for (EntityLoop& loop : entityLoops) {
        // A sound's source pointer starts as null, so playing is tested before the pointer is
        // used.
        if (loop.sound && loop.sound->playing) {
            loop.sound->source->source.Stop();
            loop.sound->playing = false;
        }
        EmptyLoop(loop);
    }
}

void UpdateEntityLoopsStart() {
    for (int entity = 0; entity < MAX_ENTITIES; entity++) {
        EntityLoop& loop = entityLoops[entity];
        if (!loop.sound) continue;
        if (!loop.added) {
            loop.sound->FadeOutAndDie();
            EmptyLoop(loop);
        } else if (loop.requestedSample != loop.playingSample) {
            // Saved first because EmptyLoop sets requestedSample to -1.
            int requested = loop.requestedSample;
            loop.sound->FadeOutAndDie();
            EmptyLoop(loop);
            AddEntityLoopingSound(entity, requested);
        }
    }
}

void UpdateEntityLoopsEnd() {
    for (EntityLoop& loop : entityLoops) {
        loop.added = false;
        // A count of one means that only this table still holds the sound.
        if (loop.sound && loop.sound.use_count() == 1) EmptyLoop(loop);
    }
}

void ClearLoopingSounds() {
    if (!initialized) return;
    for (EntityLoop& loop : entityLoops) {
        if (loop.sound) loop.added = false;
    }
}

void AddEntityLoopingSound(int entity, int sfx) {
    if (!initialized || entity < 0 || entity >= MAX_ENTITIES) return;
    std::shared_ptr<Sample> sample = SampleForHandle(sfx);
    if (!sample) return;
    EntityLoop& loop = entityLoops[entity];
    // A running loop is not replaced here. With 4 playing and 7 requested, playingSample stays 4
    // until UpdateEntityLoopsStart sees the difference and starts 7.
    if (!loop.sound) {
        loop.sound = std::make_shared<LoopingSound>(std::move(sample), nullptr);
        loop.playingSample = sfx;
        AddSound(GetEmitterForEntity(entity), loop.sound);
    }
    loop.added = true;
    loop.requestedSample = sfx;
}

void StopEntityLoopingSound(int entity) {
    if (!initialized || entity < 0 || entity >= MAX_ENTITIES || !entityLoops[entity].sound) return;
    // Only withdraws the confirmation; the next UpdateEntityLoopsStart fades the loop out unless
    // it is requested again before that.
    entityLoops[entity].added = false;
}

void StartMusic(const std::string& leadIn, const std::string& loop) {
    if (!initialized) return;
    // Registered before StopMusic, so the old music plays on while new files load.
    std::shared_ptr<Sample> leadInSample = leadIn.empty() ? nullptr : RegisterSample(leadIn);
    std::shared_ptr<Sample> loopSample = loop.empty() ? nullptr : RegisterSample(loop);
    StopMusic();
    music = std::make_shared<LoopingSound>(std::move(loopSample), std::move(leadInSample));
    music->volumeCvar = &musicVolume;
    AddSound(GetLocalEmitter(), music);
}

void StopMusic() {
    if (!music) return;
    // A music that found no source has nothing to stop.
    if (music->playing) music->source->source.Stop();
    music->playing = false;
    music.reset();
}

} // namespace Audio
