#include "client/Client.h"
#include "client/ClientLocal.h"
#include "client/cl_state.h"

namespace CL {

void ClientImpl::Init() {
    InitAudioCommands();
    CL_InitConnection();
}

// Renderer first, then audio: the order of CL_InitRef.
void ClientImpl::InitRef() {
    CL_InitRenderer();
    StartAudio();
}

void ClientImpl::Frame(int msec) {
    CL_ConnectionFrame(msec);
    CL_UpdateScreen();
    UpdateAudio();
}

void ClientImpl::Shutdown() {
    CL_ShutdownConnection();
    ShutdownAudio();
    RemoveAudioCommands();
    CL_ShutdownRenderer(true);
}

Application::Client& Instance() {
    static ClientImpl client;
    return client;
}

} // namespace CL
