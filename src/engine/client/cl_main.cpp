#include "client/Client.h"
#include "client/ClientLocal.h"

namespace CL {

void ClientImpl::Init() { InitAudioCommands(); }

// Renderer first, then audio: the order of CL_InitRef.
void ClientImpl::InitRef() {
    CL_InitRenderer();
    StartAudio();
}

void ClientImpl::Frame(int /*msec*/) {
    CL_UpdateScreen();
    UpdateAudio();
}

void ClientImpl::Shutdown() {
    ShutdownAudio();
    RemoveAudioCommands();
    CL_ShutdownRenderer(true);
}

Application::Client& Instance() {
    static ClientImpl client;
    return client;
}

} // namespace CL
