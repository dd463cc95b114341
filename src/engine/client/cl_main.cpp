#include "client/Client.h"
#include "client/ClientLocal.h"

namespace CL {

void ClientImpl::Init() {}

void ClientImpl::InitRef() {}

void ClientImpl::Frame(int /*msec*/) {}

void ClientImpl::Shutdown() {}

Application::Client& Instance() {
    static ClientImpl client;
    return client;
}

} // namespace CL
