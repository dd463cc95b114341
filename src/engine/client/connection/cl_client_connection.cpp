// The application's calls into the client's connection.
#include "client/ClientLocal.h"
#include "client/connection/cl_state.h"

namespace CL {

void ClientImpl::AddReliableCommand(const std::string& text) { CL_AddReliableCommand(text); }
void ClientImpl::MapLoading() { CL_MapLoading(); }
bool ClientImpl::DemoPlaying() const { return clc.demoplaying; }
void ClientImpl::PacketEvent(const netAddress_t& from, msg_t* msg) { CL_PacketEvent(from, msg); }

} // namespace CL
