#include "client/Client.h"
#include "client/ClientLocal.h"

namespace CL {

void ClientImpl::Init() { InitAudioCommands(); }

void ClientImpl::InitRef() { StartAudio(); }

void ClientImpl::Frame(int /*msec*/) { UpdateAudio(); }

void ClientImpl::Shutdown() {
    ShutdownAudio();
    RemoveAudioCommands();
}

Application::Client& Instance() {
    static ClientImpl client;
    return client;
}

} // namespace CL
