// The client's audio steps: start after the renderer, one update per frame, shutdown.
#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "framework/Log.h"

namespace CL {

void StartAudio() {
    if (Audio::IsInitialized()) return;
    if (!Audio::Init()) Log::Warn("Couldn't initialize the audio subsystem.");
}

void UpdateAudio() { Audio::Update(); }

void ShutdownAudio() {
    Audio::Shutdown();
    cls.soundStarted = false;
}

} // namespace CL
