// What the client's connection fuzz targets share: the player-state table of the stand-in game, a local
// server's paks (so a game state never touches the pak search), and a fresh connection per input.
#pragma once

#include "FuzzSupport.h"
#include "client/cl_state.h"
#include "common/GameModuleLayout.h"
#include "framework/CvarSystem.h"

namespace FuzzSupport {

inline void StartConnection(CL::connstate_t state) {
    static const bool ready = [] {
        MSG_SetPlayerStateFields(Game::PlayerStateFieldTable(), Game::PLAYERSTATE_SIZE);
        Cvar_Get("sv_running", "1", Cvar::ROM);
        Cvar::SetValueForce("sv_running", "1");
        return true;
    }();
    (void)ready;
    CL::CL_ResetActiveState();
    CL::CL_ResetConnection();
    CL::cls.state = state;
    CL::cls.realtime = 100000;
}

} // namespace FuzzSupport
