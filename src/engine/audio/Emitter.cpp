// Emitters place sources at entities, at points or at the listener; one-shot sounds and the listener.
#include <bit>
#include <cstring>

#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

// Turns a play request into an emitter paired with a new sound and hands both to AddSound. Motion
// arrives separately through UpdateEntityPosition and UpdateEntityVelocity into the entities
// table, and an EntityEmitter reads that table whenever it sets up or updates a sound, so its
// sounds follow the entity. Respatialize passes the stored motion to the OpenAL listener, so a
// frame's motion has to be stored before it runs. Emitters are shared between sounds, and
// UpdateEmitters drops those that only these tables still hold.
struct EntityMotion {
    float position[3];
    float velocity[3];
};

std::array<EntityMotion, MAX_ENTITIES> entities{};
// While it is -1 no entity matches, so EntityEmitter treats them all as positional.
int listenerEntity = -1;

std::array<std::shared_ptr<Emitter>, MAX_ENTITIES> entityEmitters;
std::vector<std::shared_ptr<Emitter>> positionEmitters;
std::shared_ptr<Emitter> localEmitter;

const float ZERO[3] = {0.0f, 0.0f, 0.0f};

bool IsValidEntity(int entity) { return entity >= 0 && entity < MAX_ENTITIES; }

// Connects the sends to the current reverb slots on each call; NumSends is at most three, so the
// index stays inside the slots.
void MakeSourcePositional(AL::Source& source, const float* position, const float* velocity) {
    source.SetRelative(false);
    source.SetPosition(position);
    source.SetVelocity(velocity);
    for (int i = 0; i < AL::NumSends(); i++) source.SetAuxiliarySend(i, ReverbSlotName(i));
}

// A relative source at zero sits on the listener wherever the listener is. Clearing the sends
// (slot 0) keeps reverb off it, also when the source was positional before.
void MakeSourceLocal(AL::Source& source) {
    source.SetRelative(true);
    source.SetPosition(ZERO);
    source.SetVelocity(ZERO);
    for (int i = 0; i < AL::NumSends(); i++) source.SetAuxiliarySend(i, 0);
}

class EntityEmitter : public Emitter {
public:
    explicit EntityEmitter(int entity_) : entity(entity_) {}
    void InternalSetupSound(Sound& sound) override {
        MakeSourcePositional(sound.source->source, entities[entity].position, entities[entity].velocity);
    }
    void UpdateSound(Sound& sound) override {
        // The choice is made again on each update, so it follows a change of listener entity.
        if (entity == listenerEntity) {
            MakeSourceLocal(sound.source->source);
        } else {
            MakeSourcePositional(sound.source->source, entities[entity].position, entities[entity].velocity);
        }
    }

private:
    int entity;
};

class PositionEmitter : public Emitter {
public:
    explicit PositionEmitter(const float* origin) { std::memcpy(position, origin, sizeof(position)); }
    // A fixed point has no velocity, so it adds no Doppler shift of its own.
    void InternalSetupSound(Sound& sound) override { MakeSourcePositional(sound.source->source, position, ZERO); }
    void UpdateSound(Sound& sound) override { InternalSetupSound(sound); }

    float position[3];
};

class LocalEmitter : public Emitter {
public:
    void InternalSetupSound(Sound& sound) override { MakeSourceLocal(sound.source->source); }
    // Nothing to refresh: a relative source at zero stays right however the listener moves.
    void UpdateSound(Sound&) override {}
};

// Reuses an emitter within one unit, comparing squared distances to avoid a root. An offset of
// (0.6, 0.6, 0.5) gives 0.36 + 0.36 + 0.25 = 0.97, so the new sound shares the emitter and plays
// at its older position.
std::shared_ptr<Emitter> GetEmitterForPosition(const float* origin) {
    for (const std::shared_ptr<Emitter>& emitter : positionEmitters) {
        // The cast holds because only this function fills positionEmitters, and only with
        // PositionEmitter objects.
        const float* p = static_cast<PositionEmitter&>(*emitter).position;
        float dx = p[0] - origin[0], dy = p[1] - origin[1], dz = p[2] - origin[2];
        if (dx * dx + dy * dy + dz * dz <= 1.0f) return emitter;
    }
    positionEmitters.push_back(std::make_shared<PositionEmitter>(origin));
    return positionEmitters.back();
}

} // namespace

// An exponent of all ones marks infinity or NaN. Testing the bits still works where the compiler
// assumes finite floats. 1.0f is 0x3f800000, which lacks the top exponent bit and passes.
bool IsValidVector(float x, float y, float z) {
    constexpr uint32_t EXPONENT = 0x7f800000;
    for (float value : {x, y, z}) {
        if ((std::bit_cast<uint32_t>(value) & EXPONENT) == EXPONENT) return false;
    }
    return true;
}

void InitEmitters() { localEmitter = std::make_shared<LocalEmitter>(); }

bool EmittersExist() { return localEmitter != nullptr; }

void ShutdownEmitters() {
    localEmitter.reset();
    for (std::shared_ptr<Emitter>& emitter : entityEmitters) emitter.reset();
    positionEmitters.clear();
}

void UpdateEmitters() {
    if (localEmitter) localEmitter->Update();
    for (std::shared_ptr<Emitter>& emitter : entityEmitters) {
        if (!emitter) continue;
        emitter->Update();
        // A count of one means that only this table refers to the emitter.
        if (emitter.use_count() == 1) emitter.reset();
    }
    for (auto it = positionEmitters.begin(); it != positionEmitters.end();) {
        (*it)->Update();
        it = it->use_count() == 1 ? positionEmitters.erase(it) : it + 1;
    }
}

// The entity must be in range, which the callers check first.
std::shared_ptr<Emitter> GetEmitterForEntity(int entity) {
    std::shared_ptr<Emitter>& emitter = entityEmitters[entity];
    if (!emitter) emitter = std::make_shared<EntityEmitter>(entity);
    return emitter;
}

std::shared_ptr<Emitter> GetLocalEmitter() { return localEmitter; }

void UpdateEntityPosition(int entity, const float* position) {
    if (!initialized || !IsValidEntity(entity) || !IsValidVector(position[0], position[1], position[2])) return;
    std::memcpy(entities[entity].position, position, sizeof(entities[entity].position));
}

void UpdateEntityVelocity(int entity, const float* velocity) {
    if (!initialized || !IsValidEntity(entity) || !IsValidVector(velocity[0], velocity[1], velocity[2])) return;
    std::memcpy(entities[entity].velocity, velocity, sizeof(entities[entity].velocity));
}

void Respatialize(int entity, const float axis[3][3]) {
    if (!initialized || !IsValidEntity(entity)) return;
    // All axes are checked before any state changes, so a bad one keeps the previous listener.
    for (int i = 0; i < 3; i++) {
        if (!IsValidVector(axis[i][0], axis[i][1], axis[i][2])) return;
    }
    listenerEntity = entity;
    AL::SetListenerPosition(entities[entity].position);
    AL::SetListenerVelocity(entities[entity].velocity);
    AL::SetListenerOrientation(axis[0], axis[2]);
}

void StartSound(bool hasOrigin, const float* origin, int entity, int sfx) {
    if (!initialized) return;
    std::shared_ptr<Sample> sample = SampleForHandle(sfx);
    if (!sample) return;
    // An explicit origin wins over the entity: -1 fails IsValidEntity and leads to the position
    // branch.
    if (hasOrigin) entity = -1;
    std::shared_ptr<Emitter> emitter;
    if (IsValidEntity(entity)) {
        emitter = GetEmitterForEntity(entity);
    } else {
        // Also reached without hasOrigin when the entity is out of range; a usable origin still
        // serves then.
        if (!origin || !IsValidVector(origin[0], origin[1], origin[2])) return;
        emitter = GetEmitterForPosition(origin);
    }
    AddSound(emitter, std::make_shared<OneShotSound>(std::move(sample)));
}

void StartLocalSound(int sfx) {
    if (!initialized) return;
    std::shared_ptr<Sample> sample = SampleForHandle(sfx);
    if (!sample) return;
    AddSound(localEmitter, std::make_shared<OneShotSound>(std::move(sample)));
}

} // namespace Audio
