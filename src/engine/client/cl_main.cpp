#include "client/Client.h"
#include "client/ClientLocal.h"

namespace CL {

void ClientImpl::Init() {}

void ClientImpl::InitRef() {
    CL_InitRenderer();
}

void ClientImpl::Frame(int /*msec*/) {
    CL_UpdateScreen();
}

void ClientImpl::Shutdown() {
    CL_ShutdownRenderer(true);
}

Application::Client& Instance() {
    static ClientImpl client;
    return client;
}

} // namespace CL
