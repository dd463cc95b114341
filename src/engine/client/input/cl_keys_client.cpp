// What the application asks of the key store through the client interface.
#include <utility>

#include "client/ClientLocal.h"
#include "client/input/Keyboard.h"

namespace CL {

std::vector<std::string> ClientImpl::TakeDeferredBinds() {
    return std::exchange(Keyboard::deferredBinds, {});
}

bool ClientImpl::TakeBindingsModified() {
    return std::exchange(Keyboard::bindingsModified, false);
}

void ClientImpl::SetBindingsModified() {
    Keyboard::bindingsModified = true;
}

void ClientImpl::WriteBindings(int handle) {
    Keyboard::WriteBindings(handle);
}

} // namespace CL
