// Shared by the server's own files: its records, its cvars, the game module host and the operations
// the server's parts call in each other.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collision/CollisionMap.h"
#include "common/GameCalls.h"
#include "common/SharedMemory.h"
#include "filesystem/FileSystem.h"
#include "framework/Cvar.h"
#include "framework/CvarSystem.h"
#include "framework/InfoString.h"
#include "net/Network.h"
#include "net/Protocol.h"
#include "vm/VM.h"

constexpr int MAX_CLIENTS = 64;
constexpr int MAX_NAME_LENGTH = 128;
constexpr int MAX_PUBKEY_LENGTH = 512;
constexpr int MAX_QPATH = 64;
constexpr int SNAPSHOT_ENTITIES_PER_CLIENT = 2048;
constexpr int MAX_BPS_WINDOW = 20;
constexpr int MAX_DOWNLOAD_NAME = 255;
constexpr int MAX_DOWNLOAD_WINDOW = 8;
constexpr int MAX_DOWNLOAD_BLKSIZE = 2048;

enum clientState_t : int { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };
enum serverState_t : int { SS_DEAD = 0, SS_LOADING = 1, SS_GAME = 2 };

struct clientSnapshot_t {
    int areabytes = 0;
    uint8_t areabits[MAX_MAP_AREA_BYTES] = {};
    playerState_t ps = {};
    int num_entities = 0;
    int first_entity = 0;
    int messageSent = 0;
    int messageAcked = 0;
    int messageSize = 0;
};

// A default-constructed slot is a free slot.
struct client_t {
    clientState_t state = CS_FREE;
    char userinfo[MAX_INFO_STRING] = {};
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS] = {};
    int reliableSequence = 0;
    int reliableAcknowledge = 0;
    int reliableSent = 0;
    int messageAcknowledge = 0;
    int gamestateMessageNum = 0;
    usercmd_t lastUsercmd = {};
    int lastClientCommand = 0;
    char lastClientCommandString[MAX_STRING_CHARS] = {};
    // The client's game entity by number (-1 for none): the region may be replaced under it.
    int gentityNum = -1;
    char name[MAX_NAME_LENGTH] = {};
    // Download state: empty name while none runs.
    char downloadName[MAX_DOWNLOAD_NAME + 1] = {};
    FS::File download;
    int downloadSize = 0;
    int downloadCount = 0;
    int downloadClientBlock = 0;
    int downloadCurrentBlock = 0;
    int downloadXmitBlock = 0;
    // A ring indexed by block number modulo the window; allocated on first use.
    std::vector<uint8_t> downloadBlocks[MAX_DOWNLOAD_WINDOW];
    int downloadBlockSize[MAX_DOWNLOAD_WINDOW] = {};
    bool downloadEOF = false;
    int downloadSendTime = 0;
    char downloadURL[MAX_DOWNLOAD_NAME + 1] = {};
    // Length of the redirect's base address plus one, for repeating the redirect until it is acknowledged.
    int downloadBaseLength = 0;
    bool bWWWDl = false;
    bool bWWWing = false;
    bool bFallback = false;
    // Bit 1: log the redirect notice once; bit 2: log the start notice once.
    unsigned downloadNotify = 0;
    int deltaMessage = 0;
    int nextReliableTime = 0;
    int lastPacketTime = 0;
    int lastConnectTime = 0;
    int nextSnapshotTime = 0;
    bool rateDelayed = false;
    int timeoutCount = 0;
    clientSnapshot_t frames[PACKET_BACKUP] = {};
    int ping = 0;
    int rate = 0;
    int snapshotMsec = 0;
    netChannel_t netchan = {};
    // Messages held back while the channel still sends the fragments of an earlier one.
    std::deque<std::vector<uint8_t>> outgoingQueue;
    char pubkey[MAX_PUBKEY_LENGTH + 1] = {};
    // The challenge the connect that took the slot was accepted with (none over loopback): a repeat of
    // that connect, whose reply was lost, is answered again.
    std::vector<uint8_t> challenge;
};

struct svEntity_t {
    entityState_t baseline = {};
    int snapshotCounter = 0;
};

struct serverStatic_t {
    bool initialized = false;
    int time = 0;
    int snapFlagServerBit = 0;
    // Allocated slot count: sv_maxclients as it was when the array was made (the cvar is latched).
    int maxClients = 0;
    std::unique_ptr<client_t[]> clients;
    int numSnapshotEntities = 0;
    int nextSnapshotEntities = 0;
    std::unique_ptr<entityState_t[]> snapshotEntities;

    // Load figures: busy and idle seconds of the current and the last 100-frame block, and the
    // 600-frame blocks of frame durations whose averages give the server load.
    double busySum = 0, idleSum = 0, lastBusy = 0, lastIdle = 0;
    int statFrames = 0;
    int lastFrameEnd = 0;
    int loadBlockSum = 0, loadBlockFrames = 0;
    int loadRing[6] = {};
    int loadRingCount = 0;
    int serverLoad = -1;
    // Milliseconds spent in game steps in the last frame (com_speeds).
    int gameModuleTime = 0;
};

struct server_t {
    serverState_t state = SS_DEAD;
    bool restarting = false;
    int serverId = 0;
    int restartedServerId = 0;
    int snapshotCounter = 0;
    int timeResidual = 0;
    std::array<std::string, MAX_CONFIGSTRINGS> configstrings;
    std::array<bool, MAX_CONFIGSTRINGS> configstringModified = {};
    std::vector<svEntity_t> svEntities = std::vector<svEntity_t>(MAX_GENTITIES);
    const char* entityParsePoint = nullptr;
    // The module's region, as the last locate call described it; null while none is known.
    uint8_t* gentities = nullptr;
    int gentitySize = 0;
    int num_entities = 0;
    uint8_t* gameClients = nullptr;
    int gameClientSize = 0;
    int time = 0;
    int bpsTotalBytes = 0;
    int ubpsTotalBytes = 0;
    // Bandwidth line: the last frames' byte counts before and after Huffman coding.
    int bpsWindow[MAX_BPS_WINDOW - 1] = {};
    int ubpsWindow[MAX_BPS_WINDOW - 1] = {};
    int bpsMaxBytes = 0, ubpsMaxBytes = 0;
    int bpsFrameCount = 0;
    float ucompAve = 0;
    int ucompNum = 0;
};

extern serverStatic_t svs;
extern server_t sv;

// Legacy cvars, registered by SV_Init.
extern legacyCvar_t* sv_running;
extern legacyCvar_t* sv_floodProtect;
extern legacyCvar_t* sv_fps;
extern legacyCvar_t* sv_timeout;
extern legacyCvar_t* sv_zombietime;
extern legacyCvar_t* sv_maxclients;
extern legacyCvar_t* sv_maxRate;
extern legacyCvar_t* sv_dl_maxRate;
extern legacyCvar_t* sv_lanForceRate;
extern legacyCvar_t* sv_showAverageBPS;
extern legacyCvar_t* sv_killserver;
extern legacyCvar_t* sv_mapname;
extern legacyCvar_t* sv_hostname;
extern legacyCvar_t* sv_serverid;
extern legacyCvar_t* sv_padPackets;
extern legacyCvar_t* sv_allowDownload;
extern legacyCvar_t* sv_reconnectlimit;
extern legacyCvar_t* sv_privatePassword;
extern legacyCvar_t* sv_fullmsg;
extern legacyCvar_t* com_speeds;
extern Cvar::Range<Cvar::Cvar<int>> sv_privateClients;
extern Cvar::Cvar<std::string> sv_pakname;
extern Cvar::Range<Cvar::Cvar<int>> sv_challengeTimeout;

// ---- slots, configstrings, user info, reliable commands ----
bool SV_Running();
client_t* SV_Client(int clientNum);
int SV_ClientNum(const client_t* cl);
void SV_SetConfigstring(int index, const char* text);
void SV_SendConfigstring(int index, client_t* target);
void SV_UpdateConfigstrings();
void SV_SetUserinfo(int clientNum, const char* text);
void SV_UserinfoChanged(client_t* cl);
void SV_AddServerCommand(client_t* cl, const char* text);
void SV_SendServerCommandText(client_t* cl, const std::string& text);
template <typename... Args> void SV_SendServerCommand(client_t* cl, const char* format, const Args&... args) {
    SV_SendServerCommandText(cl, Str::Sprintf(format, args...));
}
void SV_UpdateServerCommandsToClient(client_t* cl, msg_t* msg);
void SV_DropClient(client_t* cl, const char* reason);
void SV_DropClientUnlessZombie(client_t* cl, const char* reason);
bool SV_IsBot(const client_t* cl);
void SV_BotFreeClient(int clientNum);
int SV_BotAllocateClient();
void SV_ClientEnterWorld(client_t* cl, const usercmd_t& cmd);

// ---- the module's region ----
Game::sharedEntity_t* SV_GentityNum(int num);
uint8_t* SV_GameClientNum(int num);
svEntity_t* SV_SvEntityForGentity(const Game::sharedEntity_t* gEnt);
// The client's entity, or null while it has none or no region is known.
Game::sharedEntity_t* SV_ClientGentity(const client_t* cl);
void SV_LocateGameData(int numEntities, int entitySize, int clientSize);
// Region size the locate call needs; 64-bit so no product wraps.
uint64_t SV_RequiredRegionSize(int entitySize, int clientSize, int maxClients);

// ---- frame ----
void SV_Frame(int msec);
// The frame's client loop: each due client gets its next fragment or its snapshot. Returns how many were due.
int SV_SendClientMessages();
// A connected human client whose next snapshot (or fragment) is due this frame.
bool SV_SnapshotDue(const client_t* cl);
int SV_RateMsec(const client_t* cl, int messageSize);
// A loading step: sends the game time to the module, then advances both clocks.
void SV_RunGameFrame(int msec);
// The 100 ms frames a map start and a restart run while the map loads.
void SV_RunLoadingFrames(int count);
constexpr int LOADING_FRAMES = 6;

// ---- start, commands, shutdown ----
void SV_Init();
void SV_AddOperatorCommands();
void SV_RemoveOperatorCommands();
void SV_SpawnServer(const std::string& pak, const std::string& map);
void SV_BoundMaxClients(int minimum);
void SV_ClearServer();
void SV_Shutdown(const char* reason);
void SV_FinalMessage(const char* reason);
// Builds sv_paks from the paks loaded whole.
std::string SV_LoadedPakList();

// ---- connectionless requests, challenges, connect ----
// How much the server says about itself; the value type of server.private.
enum class ServerPrivate : int { ADVERTISE_ALL = 0, NO_ADVERTISE = 1, NO_STATUS = 2, LAN_ONLY = 3 };
bool ParseCvarValue(Str::StringRef text, ServerPrivate& out);
std::string SerializeCvarValue(ServerPrivate value);
template <> inline const char* Cvar::GetCvarTypeName<ServerPrivate>() { return "server private"; }
extern Cvar::Cvar<ServerPrivate> sv_private;

// Every server-side datagram: connectionless requests and client messages.
void SV_PacketEvent(const netAddress_t& from, msg_t* msg);
// Parses one datagram whose first word is -1 and answers it.
void SV_ConnectionlessPacket(const netAddress_t& from, msg_t* msg);
// True when a status or info request from this address must be ignored; now is in milliseconds.
bool SV_CheckDRDoS(const netAddress_t& from, int now);
void SV_ResetFloodGuard();

// The challenges handed out to "getchallenge", oldest first; each matches once.
class ChallengeManager {
public:
    using Clock = std::chrono::steady_clock;
    // Records a new challenge for the sender's host and returns its text.
    std::string Issue(const netAddress_t& from, Clock::time_point now);
    // True, using the challenge up, when the text names a live challenge of the sender's host.
    bool Match(const netAddress_t& from, const std::string& text, Clock::time_point now, Clock::duration* age = nullptr);
    void Cleanup(Clock::time_point now);
    void Clear() { challenges.clear(); }
    size_t Size() const { return challenges.size(); }
    // Two lower-case hexadecimal digits per byte, high half first.
    static std::string ToText(const std::vector<uint8_t>& bytes);
    // The bytes of a challenge text (digits of either case); none when the text is not one.
    static std::optional<std::vector<uint8_t>> FromText(const std::string& text);

private:
    struct Challenge {
        Clock::time_point created;
        Clock::duration timeout;
        std::vector<uint8_t> bytes;
        netAddress_t address;
    };
    std::deque<Challenge> challenges;
};
ChallengeManager& SV_Challenges();
void SV_GetChallenge(const netAddress_t& from);
void SVC_DirectConnect(const netAddress_t& from, const Cmd::Args& args);

// ---- client packets, game states, snapshots, sending ----
// Reads and runs one client command; false when the rest of the packet must be ignored.
bool SV_ExecuteClientCommand(client_t* cl, msg_t* msg, bool beforeGamestate);
// Reads a user-command batch and hands the new commands to the game.
void SV_UserMove(client_t* cl, msg_t* msg, bool delta);
// Sends the configstrings and baselines; the client becomes CS_PRIMED.
void SV_SendClientGameState(client_t* cl);
// Builds the client's frame and sends its next message.
void SV_SendClientSnapshot(client_t* cl);
// The visibility walk from a point for the given viewer; numbers holds SNAPSHOT_ENTITIES_PER_CLIENT entries.
void SV_AddEntitiesVisibleFromPoint(const float origin[3], clientSnapshot_t* frame, int viewer, int* numbers, int* count);
// Ends the message and sends it, or queues it behind the fragments still going out.
void SV_SendMessageToClient(msg_t* msg, client_t* cl);
// Sends the next fragment; once the channel is free, the queued messages follow in order.
void SV_TransmitNextFragment(client_t* cl);
// Past either bound of the outgoing queue the client is dropped.
constexpr size_t SV_MAX_QUEUED_MESSAGES = 64;
constexpr size_t SV_MAX_QUEUED_BYTES = 1 << 20;

// ---- downloads ----
void SV_BeginDownload_f(client_t* cl, const Cmd::Args& args);
void SV_NextDownload_f(client_t* cl, const Cmd::Args& args);
void SV_StopDownload_f(client_t* cl, const Cmd::Args& args);
void SV_DoneDownload_f(client_t* cl, const Cmd::Args& args);
void SV_WWWDownload(client_t* cl, const Cmd::Args& args);
// Closes the file, empties the name and frees the block buffers.
void SV_CloseDownload(client_t* cl);
// The download part of a client's next message: blocks, a redirect or an abort.
void SV_WriteDownloadToClient(client_t* cl, msg_t* msg);

// ---- remote console ----
// The "rcon" and "srcon" requests; the command runs at once and its output goes back in "print" datagrams.
// now is in milliseconds: requests within 180 ms of the previous one are dropped unheard.
void SV_RemoteCommand(const netAddress_t& from, const Cmd::Args& args, int64_t now);
void SV_RconInfo(const netAddress_t& from);
// Runs an accepted command under the environment that collects its output.
using RconRunner = void (*)(const std::string& command, Cmd::Environment& env);
// Replaces the runner (the fuzz target records instead); null restores the command system's.
void SV_SetRconRunner(RconRunner runner);
void SV_ResetRconClock();
// The request text as it may be logged: values given to cvars whose names end in "password" are masked.
std::string SV_MaskRconSecrets(const std::string& command);

// ---- master servers ----
// "heartbeat": the next frame sends heartbeats to every resolved master.
void SV_Heartbeat_f();
void SV_ResolveMasterServers(int families);
void SV_MasterHeartbeat(const char* game);
// The last heartbeat, "Ashgrove-dead", to every resolved master.
void SV_MasterShutdown();
// The address text of master index (0 for sv_master1); empty past the last.
std::string SV_MasterAddress(int index);
// For an info request from a master: the challenge it sent last from its other address family, or empty.
std::string SV_MasterChallenge2(const netAddress_t& from, const std::string& challenge);

// ---- RSA challenge of game call 13 ----
struct RSAChallenge {
    int success = 0;
    std::string challenge;
    std::string encrypted;
};
RSAChallenge SV_RSAGenMsg(const std::string& publicModulusHex);

// ---- the game module host ----
class GameVM : public VM::VMBase {
public:
    GameVM();
    ~GameVM() override;

    void Start();
    void GameInit();
    void GameShutdown(bool restart);
    // True when the module runs (a process or an in-process thread).
    bool Running() const { return IsActive(); }
    // Returns denied; the reason is set when denied.
    bool GameClientConnect(std::string& reason, int clientNum, bool firstTime, bool isBot);
    void GameClientBegin(int clientNum);
    void GameClientUserInfoChanged(int clientNum);
    void GameClientDisconnect(int clientNum);
    void GameClientCommand(int clientNum, const std::string& command);
    void GameClientThink(int clientNum);
    void GameRunFrame(int levelTime);

    // Maps a region passed by the module, replacing the previous one; the descriptor is taken.
    void ReplaceRegion(IPC::FileDesc desc);
    const IPC::SharedMemory& Region() const { return region; }
    void CloseRegion();

    // The major-0 dispatch, public for the fuzz target and the tests.
    void GameSyscall(int minor, IPC::Reader reader, IPC::Channel& channel);

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override;

private:
    IPC::SharedMemory region;
    std::unique_ptr<VM::CommonVMServices> services;
};

extern GameVM gvm;

void SV_ShutdownGameProgs();
// Installs the player-state field table a module answered to the netcode table request.
void SV_InstallNetcodeTable(std::vector<Game::NetcodeField> fields, int size);
// The server-console print of game call 4 with -2: "$N$" substitution of the text's arguments.
std::string SV_ConsolePrintText(const std::string& text);
