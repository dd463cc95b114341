// The client's audio steps: start after the renderer, one update per frame, shutdown.
#include "application/Application.h"
#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "framework/Log.h"

namespace CL {

namespace {
void PassWindowState() { Audio::SetWindowState(Application::WindowMinimized(), Application::WindowUnfocused()); }
} // namespace

void StartAudio() {
    if (Audio::IsInitialized()) return;
    PassWindowState();
    if (!Audio::Init()) Log::Warn("Couldn't initialize the audio subsystem.");
}

void UpdateAudio() {
    PassWindowState();
    Audio::Update();
}

void ShutdownAudio() {
    Audio::Shutdown();
    cls.soundStarted = false;
}

} // namespace CL
