// Shared by the client library's own files only: the connection side of the client (server
// connection, server messages, snapshots, user commands, demos) as the frame and the cgame host
// call it.
#pragma once

#include <string>
#include <vector>

#include "common/CGameCalls.h"

namespace CL {

// ---- start-up and shutdown ----
// Clears the active record and re-creates its configstrings empty.
void CL_ResetActiveState();
// Registers the connection's cvars and commands (client start-up).
void CL_InitConnection();
void CL_ShutdownConnection();
// Leaves the server; with the module running and a state above Disconnected, restarts the module.
void CL_Disconnect(bool showMainMenu);
void CL_SendDisconnect();
void CL_StopDemoRecording();

// ---- steps of CL_Frame, in frame order ----
void CL_CheckUserinfo();
// The time-out check; false in states before Connected.
bool CL_CheckTimeout();
void CL_WWWDownload();
void CL_CreateNewCommands();
void CL_SendCmd();
void CL_CheckForResend();
void CL_SetCGameTime();

// ---- what the cgame host sends ----
// The level's game state for the init message.
void CL_GetGameState(int& serverMessageSequence, int& clientNum, CGame::ConfigStrings& configstrings);
// cl.serverTime and clc.demoplaying for the frame message.
int CL_GetServerTime();
bool CL_DemoPlaying();
// The connection's fields of the client-state record (connect packets, player-state word 84, server message).
void CL_FillConnectionState(CGame::ClientStateRecord& record);

// ---- game-state requests of the cgame ----
struct SnapshotReply {
    bool valid = false;
    int snapFlags = 0;
    int ping = 0;
    int serverTime = 0;
    CGame::AreaMask areamask{};
    playerState_t ps{};
    std::vector<entityState_t> entities;
    std::vector<std::string> serverCommands;
};
void CL_AddReliableCommand(const std::string& text);
void CL_GetCurrentSnapshotNumber(int& snapshotNumber, int& serverTime);
void CL_GetSnapshot(int snapshotNumber, SnapshotReply& reply);
int CL_GetCurrentCmdNumber();
bool CL_GetUserCmd(int cmdNumber, usercmd_t& cmd);
void CL_SetUserCmdValue(int value0, int value1, float sensitivityScale);

} // namespace CL
