// The client's audio steps: start after the renderer, one update per frame, shutdown, and snd_restart.
#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "framework/CommandSystem.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace CL {

namespace {

bool soundStarted = false;

void StartAudioOrWarn() {
    if (!Audio::Init()) Log::Warn("Couldn't initialize the audio subsystem.");
}

void SndRestart() {
    Audio::Shutdown();
    StartAudioOrWarn();
    // The video restart stops the sounds and restarts the cgame, which registers its sounds again.
    // TODO: call the renderer's vid_restart directly once the client owns the renderer restart.
    if (Cmd::CommandExists("vid_restart")) Cmd::ExecuteCommand("vid_restart");
}

} // namespace

void InitAudioCommands() { Cmd_AddCommand("snd_restart", SndRestart); }

void RemoveAudioCommands() { Cmd_RemoveCommand("snd_restart"); }

void StartAudio() {
    StartAudioOrWarn();
    soundStarted = true;
}

void UpdateAudio() { Audio::Update(); }

void ShutdownAudio() {
    Audio::Shutdown();
    soundStarted = false;
}

} // namespace CL
