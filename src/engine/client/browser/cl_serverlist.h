// Shared by the client library's own files only: the server browser's lists, ping slots and status slots,
// the replies that fill them and the operations the cgame's browser requests use.
#pragma once

#include <string>
#include <utility>

#include "ipc/IPC.h"

#include "framework/InfoString.h"
#include "net/Network.h"

namespace CL {

constexpr int MAX_OTHER_SERVERS = 128;
constexpr int MAX_GLOBAL_SERVERS = 4096;
constexpr int MAX_PINGREQUESTS = 16;
constexpr int MAX_SERVERSTATUSREQUESTS = 16;
constexpr int MAX_MASTER_SERVERS = 5;

struct serverInfo_t {
    netAddress_t adr;
    char hostName[128];
    int load;
    char mapName[128];
    char game[128];
    char label[32];
    int netType;
    int clients;
    int bots;
    int maxClients;
    int minPing;
    int maxPing;
    int pingState;  // 0 not answered, 1 answered, 2 timed out
    int ping;       // -1 when never pinged
    int pingAttempts;
    bool visible;
    int needPassword;
    char gameName[128];
};

struct ping_t {
    netAddress_t adr;  // a zero port marks a free slot
    int start;
    int time;  // -1 while waiting
    char challenge[9];
    char info[MAX_INFO_STRING];
};

struct serverStatus_t {
    char string[BIG_INFO_STRING];
    netAddress_t address;
    int time;
    int startTime;
    bool pending;
    bool print;
    bool retrieved;
};

struct serverBrowser_t {
    int numlocalservers;
    serverInfo_t localServers[MAX_OTHER_SERVERS];
    int numglobalservers;  // -1 while a master request is fresh
    serverInfo_t globalServers[MAX_GLOBAL_SERVERS];
    int numMasterPackets;
    int pingUpdateSource;  // 0 local, 1 global
    int numserverLinks;
    netAddress_t serverLinks[MAX_GLOBAL_SERVERS];
    ping_t pings[MAX_PINGREQUESTS];
    serverStatus_t status[MAX_SERVERSTATUSREQUESTS];
    // Only the masters of the last request may fill the global list.
    int numQueriedMasters;
    netAddress_t queriedMasters[MAX_MASTER_SERVERS];
};
extern serverBrowser_t& browser;

// Cvars and commands of the browser (client start-up).
void CL_InitServerList();
// Master replies, read from the raw datagram: true when the packet was one (handled or refused).
bool CL_MasterPacket(const netAddress_t& from, msg_t* msg);
// "infoResponse" and "statusResponse"; msg is positioned after the command line.
void CL_ServerInfoPacket(const netAddress_t& from, msg_t* msg);
void CL_ServerStatusResponse(const netAddress_t& from, msg_t* msg);

ping_t* CL_GetFreePing();
void CL_MakePingChallenge(ping_t* ping);
void CL_SendPingRequest(const ping_t& ping);
void CL_SetServerInfo(serverInfo_t* server, const char* info, int pingState, int ping);
void CL_SetServerInfoByAddress(const netAddress_t& from, const char* info, int pingState, int ping);
serverStatus_t* CL_GetServerStatusSlot(const netAddress_t& from);
// The clock of ping starts and replies.
int CL_BrowserClock();

// The cgame's browser requests (cl_cgame_lan.cpp); now is the browser clock.
bool CL_CgameLanUpdateVisiblePings(int source, int now);
// The status text (cut to length) and 1 once the server answered, else an empty text and 0.
std::pair<std::string, int> CL_CgameLanServerStatus(const std::string& address, int length, int now);
// Serves one of the browser requests; false for any other minor.
bool CL_ServeLanRequest(int minor, IPC::Reader& reader, IPC::Channel& channel);

} // namespace CL
