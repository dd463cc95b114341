// The client's server time: the level start after a game state, the first snapshot that makes the game
// active, and the per-frame synchronisation of the rendered server time with the snapshots.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "application/Events.h"
#include "client/cl_mumble.h"
#include "client/connection/cl_state.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace CL {

namespace {

constexpr const char SNAP_NOT_VALID[] = "CL_SetCGameTime: !cl.snap.valid";
constexpr const char TIME_WENT_BACK[] = "cl.snap.serverTime < cl.oldFrameServerTime";
constexpr int TIMEDEMO_FRAME_MSEC = 50;
// The level's map path, as the cgame and the demo names take it.
constexpr size_t MAX_MAPNAME_CHARS = 63;

void AdjustTimeDelta() {
    CL_RegisterTimeCvars();
    int newDelta = Wrap(static_cast<int64_t>(cl.snap.serverTime) - cls.realtime);
    int64_t deltaDelta = std::abs(static_cast<int64_t>(newDelta) - cl.serverTimeDelta);
    if (deltaDelta > 500) {
        cl.serverTime = cl.oldServerTime = cl.snap.serverTime;
        cl.serverTimeDelta = newDelta;
        if (cl_showTimeDelta->intValue) Log::Notice("<RESET> ");
    } else if (deltaDelta > 100) {
        if (cl_showTimeDelta->intValue) Log::Notice("<FAST> ");
        cl.serverTimeDelta = static_cast<int>((static_cast<int64_t>(newDelta) + cl.serverTimeDelta) >> 1);
    } else {
        float timescale = Cvar_GetFloat("timescale");
        if (timescale == 0.0f || timescale == 1.0f) {
            if (cl.extrapolatedSnapshot) {
                cl.extrapolatedSnapshot = false;
                cl.serverTimeDelta = Wrap(static_cast<int64_t>(cl.serverTimeDelta) - 2);
            } else {
                cl.serverTimeDelta = Wrap(static_cast<int64_t>(cl.serverTimeDelta) + 1);
            }
        }
    }
    if (cl_showTimeDelta->intValue) Log::Notice("%i ", cl.serverTimeDelta);
}

} // namespace

void CL_StartLevel() {
    cls.state = CA_LOADING;
    // What waits may end the connection before the load.
    Com_HandleWaitingEvents();
    if (cls.state != CA_LOADING) return;
    cl.mapname = ("maps/" + CL_InfoValue(cl.gameState[CS_SERVERINFO], "mapname") + ".bsp").substr(0, MAX_MAPNAME_CHARS);
    // The level's media load into a fresh renderer, audio and module when the server's paks are not the
    // ones the renderer read its shaders from, or when it already holds a world; otherwise the running
    // ones serve, which spares a level start the seconds a restart takes. A client driven without a
    // renderer keeps its module.
    if (cls.rendererStarted && CL_RendererOutdated()) {
        CL_ShutdownAll();
        CL_InitRef();
    }
    // The module loads the level and takes the state to Primed; without one the level counts as loaded.
    if (cgvm.Running()) {
        cls.cgameStarted = true;
        CL_InitCGame();
    } else {
        cls.state = CA_PRIMED;
    }
    if (clc.demoplaying) return;
    for (int i = 0; i < 3; i++) CL_WritePacket();
}

void CL_OnFirstSnapshot() {
    cl.serverTimeDelta = Wrap(static_cast<int64_t>(cl.snap.serverTime) - cls.realtime);
    cl.oldServerTime = cl.snap.serverTime;
    clc.timeDemoBaseTime = cl.snap.serverTime;
    cls.state = CA_ACTIVE;
    CL_MumbleLink();
    CL_RegisterTimeCvars();
    std::string action = activeAction->text;
    if (!action.empty()) {
        Cmd::BufferCommandText(action);
        Cvar_Set(activeAction->name, "");
    }
    Cvar::modifiedFlags.fetch_or(Cvar::USERINFO);
}

void CL_SetCGameTime() {
    if (cls.state == CA_PRIMED) {
        if (clc.demoplaying) {
            if (!clc.firstDemoFrameSkipped) {
                clc.firstDemoFrameSkipped = true;
                return;
            }
            CL_ReadDemoMessage();
        }
        if (cl.newSnapshots) {
            cl.newSnapshots = false;
            if (!(cl.snap.snapFlags & SNAPFLAG_NOT_ACTIVE)) CL_OnFirstSnapshot();
        }
        if (cls.state != CA_ACTIVE) return;
    } else if (cls.state != CA_ACTIVE) {
        return;
    }

    if (!cl.snap.valid) Sys::Drop(SNAP_NOT_VALID);
    if (cl.snap.serverTime < cl.oldFrameServerTime) {
        if (Br_stricmp(cls.servername, "loopback") != 0) Sys::Drop(TIME_WENT_BACK);
        if (!(cl.snap.snapFlags & SNAPFLAG_NOT_ACTIVE)) CL_OnFirstSnapshot();
    }
    cl.oldFrameServerTime = cl.snap.serverTime;

    CL_RegisterTimeCvars();
    int nudge = std::clamp(static_cast<int>(cl_timeNudge->floatValue), -30, 30);
    cl.serverTime = Wrap(static_cast<int64_t>(cls.realtime) + cl.serverTimeDelta - nudge);
    if (cl.serverTime < cl.oldServerTime) cl.serverTime = cl.oldServerTime;
    cl.oldServerTime = cl.serverTime;
    if (static_cast<int64_t>(cls.realtime) + cl.serverTimeDelta >= static_cast<int64_t>(cl.snap.serverTime) - 5) cl.extrapolatedSnapshot = true;

    if (cl.newSnapshots) {
        cl.newSnapshots = false;
        if (!clc.demoplaying) AdjustTimeDelta();
    }

    if (!clc.demoplaying) return;
    if (CL_TimedemoOn()) {
        if (!clc.timeDemoStart) clc.timeDemoStart = Sys::Milliseconds();
        clc.timeDemoFrames++;
        cl.serverTime = Wrap(static_cast<int64_t>(clc.timeDemoBaseTime) + static_cast<int64_t>(TIMEDEMO_FRAME_MSEC) * clc.timeDemoFrames);
    }
    while (cl.serverTime >= cl.snap.serverTime) {
        CL_ReadDemoMessage();
        if (cls.state != CA_ACTIVE) {
            Cvar_Set("timescale", "1");
            return;
        }
    }
}

} // namespace CL
