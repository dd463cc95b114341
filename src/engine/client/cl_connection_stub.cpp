// The connection side until it lands: never connected, no snapshots, no commands.
#include "client/ClientLocal.h"
#include "client/cl_connection.h"

namespace CL {

// The empty bodies here and below let callers run their usual steps with no connection behind
// them.
void CL_ResetActiveState() {}
void CL_InitConnection() {}
void CL_ShutdownConnection() {}

// The state is lowered before the cgame restarts, so the module starts up already disconnected and
// a nested call from the restart fails the test instead of restarting again.
void CL_Disconnect(bool /*showMainMenu*/) {
    if (cgvm.Running() && cls.state > CA_DISCONNECTED) {
        cls.state = CA_DISCONNECTED;
        CL_ShutdownCGame();
        CL_StartCGame();
    }
    // Also covers calls that skipped the restart.
    cls.state = CA_DISCONNECTED;
}

void CL_SendDisconnect() {}
void CL_StopDemoRecording() {}

void CL_CheckUserinfo() {}
// No time is measured: the answer depends on the state alone.
bool CL_CheckTimeout() { return cls.state >= CA_CONNECTED; }
void CL_WWWDownload() {}
void CL_CreateNewCommands() {}
void CL_SendCmd() {}
void CL_CheckForResend() {}
void CL_SetCGameTime() {}

// Every string is cleared, so text the caller's array held before cannot pass for server data.
void CL_GetGameState(int& serverMessageSequence, int& clientNum, CGame::ConfigStrings& configstrings) {
    serverMessageSequence = 0;
    clientNum = 0;
    for (std::string& text : configstrings) text.clear();
}

int CL_GetServerTime() { return 0; }
bool CL_DemoPlaying() { return false; }
void CL_FillConnectionState(CGame::ClientStateRecord& /*record*/) {}

void CL_AddReliableCommand(const std::string& /*text*/) {}

void CL_GetCurrentSnapshotNumber(int& snapshotNumber, int& serverTime) {
    snapshotNumber = 0;
    serverTime = 0;
}

void CL_GetSnapshot(int /*snapshotNumber*/, SnapshotReply& reply) { reply = SnapshotReply{}; }
int CL_GetCurrentCmdNumber() { return 0; }

// The command is zeroed even though false is returned.
bool CL_GetUserCmd(int /*cmdNumber*/, usercmd_t& cmd) {
    cmd = usercmd_t{};
    return false;
}

void CL_SetUserCmdValue(int /*value0*/, int /*value1*/, float /*sensitivityScale*/) {}

} // namespace CL
