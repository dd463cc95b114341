// The audio subsystem: sound effects, entity loops and music through OpenAL, with EFX reverb.
// Everything runs on the main thread. While the subsystem is not initialized every operation does nothing.
#pragma once

#include <string>

namespace Audio {

// Opens the OpenAL device and creates sources, emitters and reverb slots; false (with a warning) when no
// device or context can be had. True at once when already initialized.
bool Init();
// Stops and frees everything, the device last; nothing when not initialized.
void Shutdown();
// Stops the music and every playing source.
void StopAllSounds();
// The per-frame step: loops, listener gain, capture playback, emitters, reverb gains, sources.
void Update();
// The window state the listener gain follows (audio.muteWhenMinimized, audio.muteWhenUnfocused); the caller
// keeps it current before Init and each Update. A visible, focused window until told otherwise.
void SetWindowState(bool minimized, bool unfocused);
bool IsInitialized();

// One-shot sounds: on the entity's emitter (0..8191), else at the origin (NaN or infinite: dropped).
void StartSound(bool hasOrigin, const float* origin, int entity, int sfx);
void StartLocalSound(int sfx);

// Entity loops: confirmed every frame by the cgame, faded out when not.
void ClearLoopingSounds();
void AddEntityLoopingSound(int entity, int sfx);
void StopEntityLoopingSound(int entity);

// Entity motion and the listener; invalid entity numbers or vectors are ignored.
void UpdateEntityPosition(int entity, const float* position);
void UpdateEntityVelocity(int entity, const float* velocity);
// axis: three vectors (forward, left, up).
void Respatialize(int entity, const float axis[3][3]);

// Sample handle of the name (the default sample's when it cannot be loaded); 0 when not initialized.
int RegisterSFX(const std::string& name);
void BeginRegistration();
void EndRegistration();

// Music: the lead-in plays once, then the loop (or the lead-in again when there is no loop).
void StartMusic(const std::string& leadIn, const std::string& loop);
void StopMusic();

// Reverb slot 0..2 follows the named preset at the ratio; "none" silences it.
void SetReverb(int slot, const std::string& name, float ratio);

} // namespace Audio
