// What the client's connection fuzz targets share: the player-state table of the stand-in game, a local
// server's paks (so a game state never touches the pak search), and a fresh connection per input.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "application/ServerInterface.h"
#include "client/connection/cl_state.h"
#include "common/GameModuleLayout.h"
#include "framework/CvarSystem.h"

namespace FuzzSupport {

// A local server that runs and does nothing else.
class RunningServer : public Application::Server {
public:
    bool Running() const override { return true; }
};

inline void StartConnection(CL::connstate_t state) {
    static const bool ready = [] {
        MSG_SetPlayerStateFields(Game::PlayerStateFieldTable(), Game::PLAYERSTATE_SIZE);
        // The network layer reads the cvar, the client asks the server.
        Cvar_Get("sv_running", "1", Cvar::ROM);
        Cvar::SetValueForce("sv_running", "1");
        static RunningServer server;
        Application::SetServer(&server);
        CL::CL_RegisterConnectionCvars();
        return true;
    }();
    (void)ready;
    CL::CL_ResetActiveState();
    CL::CL_ResetConnection();
    CL::cls.state = state;
    CL::cls.realtime = 100000;
}

// One connectionless datagram to the client: the four 0xFF bytes, the prefix, then the input (cut to fit).
// A drop it causes ends the datagram, as the frame loop would.
inline void DeliverConnectionless(const netAddress_t& from, const std::string& prefix, const uint8_t* data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    size_t length = std::min<size_t>(size, MAX_MSGLEN - 4 - prefix.size());
    std::memcpy(buffer, "\xff\xff\xff\xff", 4);
    std::memcpy(buffer + 4, prefix.data(), prefix.size());
    std::memcpy(buffer + 4 + prefix.size(), data, length);
    msg.cursize = static_cast<int>(4 + prefix.size() + length);
    try {
        CL::CL_PacketEvent(from, &msg);
    } catch (const Sys::DropErr&) {
    }
}

} // namespace FuzzSupport
