// Shared by the client library's own files only: the active and connection records (cl, clc) beside the
// static one (cls, ClientLocal.h), and the connection, parsing, packet and demo steps that work on them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/ClientLocal.h"
#include "client/connection/cl_connection.h"
#include "collision/CollisionMap.h"
#include "common/GameStateRecords.h"
#include "framework/CommandSystem.h"
#include "framework/InfoString.h"
#include "net/Network.h"
#include "net/Protocol.h"

namespace CL {

constexpr int CMD_BACKUP = 64;
constexpr int RESEND_MSEC = 3000;

// A ring index: the non-negative residue, whatever sign the number a peer or a file gave has.
constexpr int RingIndex(int64_t number, int size) {
    int64_t r = number % size;
    return static_cast<int>(r < 0 ? r + size : r);
}

// Times and sequences from peers and files may sit anywhere in 32 bits: sums of them wrap like the
// server's own counters instead of overflowing.
constexpr int Wrap(int64_t value) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

struct clSnapshot_t {
    bool valid = false;
    int snapFlags = 0;
    int serverTime = 0;
    int messageNum = 0;
    int deltaNum = 0;
    int ping = 0;
    uint8_t areamask[MAX_MAP_AREA_BYTES] = {};
    int cmdNum = 0;
    playerState_t ps = {};
    int serverCommandNum = 0;
    std::vector<entityState_t> entities;  // sorted by number

    // Everything back to zero; the entity array keeps its storage.
    void Clear();
};

struct outPacket_t {
    int cmdNumber;
    int serverTime;
    int realtime;
};

struct clientActive_t {
    std::array<std::string, MAX_CONFIGSTRINGS> gameState;
    int timeoutcount;
    clSnapshot_t snap;
    int serverTime, oldServerTime, oldFrameServerTime, serverTimeDelta;
    bool extrapolatedSnapshot, newSnapshots;
    std::string mapname;
    usercmd_t cmds[CMD_BACKUP];
    int cmdNumber;
    outPacket_t outPackets[PACKET_BACKUP];
    int serverId;
    clSnapshot_t snapshots[PACKET_BACKUP];
    entityState_t entityBaselines[MAX_GENTITIES];
    // Values the cgame asks to put into every user command.
    int cgameValue0, cgameValue1;
    float sensitivityScale;
};

struct clientConnection_t {
    int clientNum;
    int lastPacketSentTime, lastPacketTime;
    netAddress_t serverAddress;
    int connectTime, connectPacketCount;
    char serverMessage[256];
    std::string challenge;
    int reliableSequence, reliableAcknowledge;
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int serverMessageSequence;
    int serverCommandSequence, lastExecutedServerCommand;
    char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    char demoName[64];
    bool demorecording, demoplaying, demowaiting, firstDemoFrameSkipped;
    int demofile;
    int timeDemoFrames, timeDemoStart, timeDemoBaseTime;
    netChannel_t netchan;
};

extern clientActive_t& cl;
extern clientConnection_t& clc;

// cl_connect.cpp
void CL_ResetConnection();           // clc zeroed, challenge emptied
void CL_PacketEvent(const netAddress_t& from, msg_t* msg);
void CL_ConnectionlessPacket(const netAddress_t& from, msg_t* msg);
void CL_MapLoading();
std::string CL_UserInfoString();

// cl_parse.cpp
void CL_ParseServerMessage(msg_t* msg);
// False when the paks the game state names are being fetched first (the state is then Downloading). A new
// game state also looks for redirected downloads that came with the wrong contents.
bool CL_CheckMissingPaks(bool gameState = false);
void CL_InitParseCommands();   // configstrings, clientinfo
// The level load that follows a complete game state (Loading, then the cgame takes over).
void CL_StartLevel();
// The value of the first key matching without case, in an info string of any size; empty when absent.
std::string CL_InfoValue(const std::string& info, const std::string& key);

// cl_packets.cpp
void CL_WritePacket();

// cl_cgtime.cpp
void CL_OnFirstSnapshot();

// cl_servercmd.cpp (the cgame's game-state requests)
bool CL_HandleServerCommand(const std::string& text, std::string& output);
void CL_ConfigstringModified(const Cmd::Args& args);

// cl_demo.cpp
void CL_StartDemoRecording(const std::string& name);
void CL_WriteDemoMessage(msg_t* msg, int headerBytes);
void CL_ReadDemoMessage();
void CL_DemoCompleted();
void CL_CloseDemoPlayback();
bool CL_TimedemoOn();

} // namespace CL
