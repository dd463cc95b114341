// The game module host: its messages to the module, the module's game calls and its shared region.
#include <algorithm>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "application/Application.h"
#include "application/ClientInterface.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Md5.h"
#include "framework/Parse.h"
#include "server/ServerLocal.h"

namespace {

// Hosts the game module: GameVM sends it messages, and GameSyscall answers the calls it makes
// back. Entities and clients live in a memory region shared with the module, which announces the
// region's layout through a locate call. SV_LocateGameData checks that layout and stores the base
// pointers and record sizes in sv, and the accessors below turn a number into a record address
// from them. Those pointers are valid only while the region is mapped, so CloseRegion clears them
// together with it. Bad arguments from the module mostly end in Sys::Drop.
constexpr const char BAD_TRAP[] = "Bad game system trap: %d";
constexpr const char BAD_MAJOR[] = "Bad major game syscall number: %d";
constexpr const char BAD_LOCATE[] = "SV_LocateGameData: Invalid game data parameters";
constexpr const char REGION_TOO_SMALL[] = "SV_LocateGameData: Shared memory region too small";
constexpr const char SHUTDOWN_ERROR[] = "Error during sgame shutdown: %s";
constexpr const char FREE_ERROR[] = "Error while freeing sgame: %s";
constexpr int CONSOLE_PRINT_SIZE = 1024;
// Replies cut to the module's buffer size never grow past these.
constexpr int MAX_REPLY_TEXT = BIG_INFO_STRING;
constexpr int MAX_TIME_STRING = MAX_STRING_CHARS;

// The module's buffer size includes the terminating zero, so a size of 8 lets 7 characters
// through. The size must be at least 1: with 0 the room would wrap to a huge unsigned value and
// nothing would be cut. The callers check this first.
std::string CutToBuffer(const std::string& text, int bufferSize) {
    size_t room = static_cast<size_t>(std::min(bufferSize, MAX_REPLY_TEXT) - 1);
    return text.substr(0, std::min(room, text.size()));
}

// Closes a received descriptor unless ownership moved on.
struct DescriptorGuard {
    int fd;
    // Runs on exceptions too, so a Drop between receiving the descriptor and handing it over does
    // not leak it. Setting fd to -1 gives up ownership.
    ~DescriptorGuard() {
        if (fd != -1) close(fd);
    }
};

} // namespace

GameVM gvm;

GameVM::GameVM() : VM::VMBase("sgame", 0) {}

GameVM::~GameVM() {
    services.reset();
    region.Close();
}

void GameVM::Start() {
    // The services must exist before the module starts, because Syscall drops a common call that
    // arrives without them.
    services = std::make_unique<VM::CommonVMServices>(*this, "SGame", 2, Cmd::SGAME);
    Create();
    SendMsg<Game::GameStaticInitMsg>(Sys::Milliseconds());
}

// Prepares the server side for a fresh module, starts the game and then fetches the netcode
// tables. The tables decide how player states are read and written in messages, so this has to be
// finished before snapshots are sent.
void GameVM::GameInit() {
    sv.entityParsePoint = CM_EntityString();
    // Clients can be carried over from the previous map, but their entities belonged to the old
    // module. The value -1 makes SV_ClientGentity return null until an entity is assigned.
    for (int i = 0; i < svs.maxClients; i++) svs.clients[i].gentityNum = -1;

    SendMsg<Game::GameInitMsg>(sv.time, Sys::Milliseconds(), Cvar::cheatsAllowed.load(), Application::IsClient());

    std::vector<Game::NetcodeField> fields;
    int size = 0;
    SendMsg<Game::GameGetNetcodeTablesMsg>(fields, size);
    SV_InstallNetcodeTable(std::move(fields), size);
}

void SV_InstallNetcodeTable(std::vector<Game::NetcodeField> fields, int size) {
    MSG_SetPlayerStateFields(Game::DecodeNetcodeTable(fields), size);
}

// The two steps have separate try blocks, so a module that fails while shutting down is still
// freed, and the services and region are released in either case. A Drop from the module is logged
// and goes no further, which lets a map start or server shutdown carry on.
void GameVM::GameShutdown(bool restart) {
    try {
        SendMsg<Game::GameShutdownMsg>(restart);
    } catch (const Sys::DropErr& err) {
        Log::Warn(SHUTDOWN_ERROR, err.message);
    }
    try {
        Free();
    } catch (const Sys::DropErr& err) {
        Log::Warn(FREE_ERROR, err.message);
    }
    services.reset();
    CloseRegion();
}

void GameVM::CloseRegion() {
    region.Close();
    // These point into the region that was just closed. Other code tests them for null to learn
    // whether game data is available.
    sv.gentities = nullptr;
    sv.gameClients = nullptr;
}

// Returns true when the module refuses the client, not when it accepts. The reason is written only
// on refusal and is cut to MAX_STRING_CHARS - 1 characters; otherwise the caller's string is left
// alone.
bool GameVM::GameClientConnect(std::string& reason, int clientNum, bool firstTime, bool isBot) {
    bool denied = false;
    std::string text;
    SendMsg<Game::GameClientConnectMsg>(clientNum, firstTime, isBot ? 1 : 0, denied, text);
    if (denied) reason = text.substr(0, MAX_STRING_CHARS - 1);
    return denied;
}

void GameVM::GameClientBegin(int clientNum) { SendMsg<Game::GameClientBeginMsg>(clientNum); }
void GameVM::GameClientUserInfoChanged(int clientNum) { SendMsg<Game::GameClientUserinfoChangedMsg>(clientNum); }
void GameVM::GameClientDisconnect(int clientNum) { SendMsg<Game::GameClientDisconnectMsg>(clientNum); }
void GameVM::GameClientCommand(int clientNum, const std::string& command) { SendMsg<Game::GameClientCommandMsg>(clientNum, command); }
void GameVM::GameClientThink(int clientNum) { SendMsg<Game::GameClientThinkMsg>(clientNum); }
void GameVM::GameRunFrame(int levelTime) { SendMsg<Game::GameRunFrameMsg>(levelTime); }

void SV_ShutdownGameProgs() {
    if (gvm.Running()) gvm.GameShutdown(false);
}

// Splits the call number into a group and a call within it. The module's own group goes to
// GameSyscall, other groups up to the command buffer go to the common services, and higher numbers
// are dropped.
void GameVM::Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) {
    int major = IPC::Major(id);
    if (major == IPC::GROUP_MODULE) {
        GameSyscall(IPC::Minor(id), std::move(reader), channel);
    } else if (major > IPC::GROUP_COMMAND_BUFFER) {
        Sys::Drop(BAD_MAJOR, major);
    } else {
        if (!services) Sys::Drop(BAD_MAJOR, major);
        services->Syscall(major, IPC::Minor(id), std::move(reader), channel);
    }
}

// ---- the region ----

uint64_t SV_RequiredRegionSize(int entitySize, int clientSize, int maxClients) {
    // Space is counted for MAX_GENTITIES entities however many are in use, since the client
    // records start behind the full entity array. The 64-bit product keeps large record sizes from
    // overflowing an int.
    uint64_t entities = uint64_t(entitySize) * MAX_GENTITIES;
    if (maxClients <= 0) return entities;
    // Each client record is copied GCLIENT_COPIED_SIZE bytes at a time, the last one too.
    uint64_t clients = uint64_t(clientSize) * uint64_t(maxClients - 1) + std::max<uint64_t>(clientSize, Game::GCLIENT_COPIED_SIZE);
    return entities + clients;
}

// Accepts the module's layout and publishes it in sv. The sizes come from the module, so they are
// checked against the mapped region before a pointer is stored.
void SV_LocateGameData(int numEntities, int entitySize, int clientSize) {
    // Cleared first, so a rejected layout leaves no pointers in place that go with the old sizes.
    sv.gentities = nullptr;
    sv.gameClients = nullptr;
    // A size that is a multiple of 4 keeps 4-byte fields aligned in each record, given an aligned
    // base.
    if (numEntities < 0 || numEntities > MAX_GENTITIES || entitySize < 0 || clientSize < 0 || entitySize % 4 != 0)
        Sys::Drop(BAD_LOCATE);
    // Smaller records would put the server's reads past the record (and the region).
    if (entitySize < Game::MIN_GENTITY_SIZE) Sys::Drop(BAD_LOCATE);
    const IPC::SharedMemory& region = gvm.Region();
    if (!region.GetBase() || region.GetSize() < SV_RequiredRegionSize(entitySize, clientSize, svs.maxClients))
        Sys::Drop(REGION_TOO_SMALL);
    uint8_t* base = static_cast<uint8_t*>(region.GetBase());
    sv.gentities = base;
    sv.gentitySize = entitySize;
    sv.num_entities = numEntities;
    sv.gameClients = base + uint64_t(entitySize) * MAX_GENTITIES;
    sv.gameClientSize = clientSize;
}

// Takes ownership of the descriptor and swaps the region. The new memory is mapped before the old
// region is closed, so a failed mapping leaves the old one in use. The base pointers are null
// afterwards until SV_LocateGameData sets them.
void GameVM::ReplaceRegion(IPC::FileDesc desc) {
    DescriptorGuard guard{desc.fd};
    if (desc.tag != IPC::TAG_SHARED_MEMORY) Sys::Drop(BAD_LOCATE);
    IPC::SharedMemory mapped = IPC::SharedMemory::Map(desc.fd, desc.extra);
    // From here the mapped region owns the descriptor, and closing it in the guard as well would
    // close it twice.
    guard.fd = -1;
    CloseRegion();
    region = std::move(mapped);
}

// The limit is MAX_GENTITIES and not sv.num_entities, because the region was checked to hold that
// many records. The stride is the module's record size, which may be larger than sharedEntity_t.
Game::sharedEntity_t* SV_GentityNum(int num) {
    if (num < 0 || num >= MAX_GENTITIES || !sv.gentities) Sys::Drop("SV_GentityNum: bad num %d", num);
    return reinterpret_cast<Game::sharedEntity_t*>(sv.gentities + uint64_t(sv.gentitySize) * num);
}

uint8_t* SV_GameClientNum(int num) {
    if (num < 0 || num >= svs.maxClients || !sv.gameClients) Sys::Drop("SV_GameClientNum: bad num");
    return sv.gameClients + uint64_t(sv.gameClientSize) * num;
}

svEntity_t* SV_SvEntityForGentity(const Game::sharedEntity_t* gEnt) {
    // The number is read from memory the module writes, so its range is checked before it is used
    // as an index.
    if (!gEnt || gEnt->s.number < 0 || gEnt->s.number >= MAX_GENTITIES) Sys::Drop("SV_SvEntityForGentity: bad gEnt");
    return &sv.svEntities[gEnt->s.number];
}

// Returns null for a client without an entity or while no region is located, where SV_GentityNum
// would drop. Callers have to test the result.
Game::sharedEntity_t* SV_ClientGentity(const client_t* cl) {
    if (cl->gentityNum < 0 || !sv.gentities) return nullptr;
    return SV_GentityNum(cl->gentityNum);
}

// ---- game calls ----

std::string SV_ConsolePrintText(const std::string& text) {
    // The text is run through the command argument parser, which works on global state. The
    // current arguments are saved around it so that a command being executed keeps its own.
    Cmd_SaveArgs();
    Cmd::SetCurrentArgs(Cmd::Args(text));
    std::string out = Cmd_ArgsWithSubstitution(false);
    Cmd_RestoreArgs();
    return out.substr(0, CONSOLE_PRINT_SIZE - 1);
}

namespace {

// Routes the text to the console, to every client or to one client. A number that gives no client
// is ignored without an error.
void SendServerCommandCall(int clientNum, const std::string& text) {
    if (clientNum == Game::SERVER_COMMAND_CONSOLE) {
        Log::PrintCommandOutput(SV_ConsolePrintText(text));
        return;
    }
    if (clientNum == Game::SERVER_COMMAND_ALL) {
        // The text is passed as an argument and not as the format, so a percent sign in it is sent
        // as it is.
        SV_SendServerCommand(nullptr, "%s", text);
        return;
    }
    client_t* cl = SV_Client(clientNum);
    if (cl) SV_SendServerCommand(cl, "%s", text);
}

std::string TimeString(int bufferSize, const std::string& format, int sec, int min, int hour, int mday, int mon, int year,
                       int wday, int yday, int isdst) {
    if (bufferSize < 1) Sys::Drop("SV_GetTimeString: bufferSize == %i", bufferSize);
    struct tm time = {};
    time.tm_sec = sec;
    time.tm_min = min;
    time.tm_hour = hour;
    time.tm_mday = mday;
    // strftime looks up month and weekday names by these fields, so values out of range could
    // index past its tables. Month 12 becomes 11, which is December.
    time.tm_mon = std::clamp(mon, 0, 11);
    time.tm_year = year;
    time.tm_wday = std::clamp(wday, 0, 6);
    time.tm_yday = std::clamp(yday, 0, 365);
    time.tm_isdst = isdst;
    char out[MAX_TIME_STRING];
    size_t room = static_cast<size_t>(std::min(bufferSize, MAX_TIME_STRING));
    // strftime returns 0 when the result does not fit and leaves the buffer undefined. Building
    // the string from the returned length gives an empty string then.
    size_t length = strftime(out, room, format.c_str(), &time);
    return std::string(out, length);
}

// Hands out the map's entity text one token per call, starting where GameInit set the parse point.
void EntityToken(bool& more, std::string& token) {
    token = COM_ParseWord(&sv.entityParsePoint, true);
    // The last token still reports true, even with no text left behind it. False comes with an
    // empty token once the text is used up, so a caller can loop until then.
    more = (sv.entityParsePoint && *sv.entityParsePoint) || !token.empty();
}

void BotConsoleMessage(int clientNum, int /*bufferSize*/, bool& pending, std::string& text) {
    client_t* cl = SV_Client(clientNum);
    if (!cl) Sys::Drop("SV_BotGetConsoleMessage: bad clientNum %i", clientNum);
    cl->lastPacketTime = svs.time;
    pending = false;
    text.clear();
    if (cl->reliableAcknowledge == cl->reliableSequence) return;
    cl->reliableAcknowledge++;
    pending = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)][0] != '\0';
}

} // namespace

// Decodes one call, runs it and replies. HandleMsg reads the arguments and passes them to the
// given function, whose reference parameters carry the results back. Calls that name a client
// differ on a bad number: dropping a client or sending it a command does nothing, while asking for
// its data is an error.
void GameVM::GameSyscall(int minor, IPC::Reader reader, IPC::Channel& channel) {
    using namespace Game;
    switch (minor) {
    case G_LOCATE_GAME_DATA_REGION: {
        IPC::FileDesc desc = reader.ReadFileDesc();
        // Guarded before the other arguments are read, since a malformed message makes those reads
        // fail with the descriptor already received.
        DescriptorGuard guard{desc.fd};
        int numEntities = reader.Read<int>();
        int entitySize = reader.Read<int>();
        int clientSize = reader.Read<int>();
        reader.CheckEndRead();
        // ReplaceRegion sets up its own guard for the same descriptor, so this one has to let go
        // first.
        guard.fd = -1;
        IPC::SyncMsgPermission permission(channel, false);
        ReplaceRegion(desc);
        SV_LocateGameData(numEntities, entitySize, clientSize);
        break;
    }
    case G_LOCATE_GAME_DATA:
        IPC::HandleMsg<LocateGameDataMsg>(channel, std::move(reader), SV_LocateGameData);
        break;
    case G_ADJUST_AREA_PORTAL_STATE:
        IPC::HandleMsg<AdjustAreaPortalStateMsg>(channel, std::move(reader), [](int entityNum, bool open) {
            sharedEntity_t* ent = SV_GentityNum(entityNum);
            CM_AdjustAreaPortalState(ent->r.areanum, ent->r.areanum2, open);
        });
        break;
    case G_DROP_CLIENT:
        IPC::HandleMsg<DropClientMsg>(channel, std::move(reader), [](int clientNum, const std::string& reason) {
            client_t* cl = SV_Client(clientNum);
            if (cl) SV_DropClientUnlessZombie(cl, reason.c_str());
        });
        break;
    case G_SEND_SERVER_COMMAND:
        IPC::HandleMsg<SendServerCommandMsg>(channel, std::move(reader), SendServerCommandCall);
        break;
    case G_SET_CONFIGSTRING:
        IPC::HandleMsg<SetConfigStringMsg>(channel, std::move(reader), [](int index, const std::string& text) {
            SV_SetConfigstring(index, text.c_str());
        });
        break;
    case G_GET_CONFIGSTRING:
        IPC::HandleMsg<GetConfigStringMsg>(channel, std::move(reader), [](int index, int bufferSize, std::string& out) {
            // CutToBuffer needs at least 1, and the index is checked before the array is read.
            if (bufferSize < 1) Sys::Drop("SV_GetConfigstring: bufferSize == %i", bufferSize);
            if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::Drop("SV_GetConfigstring: bad index %i", index);
            out = CutToBuffer(sv.configstrings[index], bufferSize);
        });
        break;
    case G_NOP:
        IPC::HandleMsg<NopMsg>(channel, std::move(reader), [] {});
        break;
    case G_SET_USERINFO:
        IPC::HandleMsg<SetUserinfoMsg>(channel, std::move(reader), [](int clientNum, const std::string& text) {
            SV_SetUserinfo(clientNum, text.c_str());
        });
        break;
    case G_GET_USERINFO:
        IPC::HandleMsg<GetUserinfoMsg>(channel, std::move(reader), [](int clientNum, int bufferSize, std::string& out) {
            if (bufferSize < 1) Sys::Drop("SV_GetUserinfo: bufferSize == %i", bufferSize);
            client_t* cl = SV_Client(clientNum);
            if (!cl) Sys::Drop("SV_GetUserinfo: bad index %i", clientNum);
            out = CutToBuffer(cl->userinfo, bufferSize);
        });
        break;
    case G_GET_SERVERINFO:
        IPC::HandleMsg<GetServerinfoMsg>(channel, std::move(reader), [](int bufferSize, std::string& out) {
            if (bufferSize < 1) Sys::Drop("SV_GetServerinfo: bufferSize == %i", bufferSize);
            out = CutToBuffer(Cvar::BuildInfoString(Cvar::SERVERINFO, false), bufferSize);
        });
        break;
    case G_GET_USERCMD:
        IPC::HandleMsg<GetUsercmdMsg>(channel, std::move(reader), [](int clientNum, usercmd_t& cmd) {
            client_t* cl = SV_Client(clientNum);
            if (!cl) Sys::Drop("SV_GetUsercmd: bad clientNum:%i", clientNum);
            cmd = cl->lastUsercmd;
        });
        break;
    case G_GET_ENTITY_TOKEN:
        IPC::HandleMsg<GetEntityTokenMsg>(channel, std::move(reader), EntityToken);
        break;
    case G_RSA_GENMSG:
        IPC::HandleMsg<RSAGenMsgMsg>(channel, std::move(reader),
                                     [](const std::string& modulus, int& success, std::string& challenge, std::string& encrypted) {
            RSAChallenge result = SV_RSAGenMsg(modulus);
            success = result.success;
            challenge = std::move(result.challenge);
            encrypted = std::move(result.encrypted);
        });
        break;
    case G_GEN_FINGERPRINT:
        IPC::HandleMsg<GenFingerprintMsg>(channel, std::move(reader), [](int length, const Bytes& data, int bufferSize, std::string& out) {
            // The length is sent separately from the data, so it is checked against the bytes that
            // arrived before the hash reads them.
            if (length < 0 || static_cast<size_t>(length) > data.size()) Sys::Drop("SV_GenFingerprint: length == %i", length);
            if (bufferSize < 1) Sys::Drop("SV_GenFingerprint: bufferSize == %i", bufferSize);
            // An MD5 hash is 16 bytes, which makes 32 hex digits and a terminating zero.
            char hex[33] = "";
            MD5HexString(data.data(), length, hex, sizeof(hex));
            out = CutToBuffer(hex, bufferSize);
        });
        break;
    case G_GET_PLAYER_PUBKEY:
        IPC::HandleMsg<GetPlayerPubkeyMsg>(channel, std::move(reader), [](int clientNum, int bufferSize, std::string& out) {
            if (bufferSize < 1) Sys::Drop("SV_GetPlayerPubkey: size == %i", bufferSize);
            client_t* cl = SV_Client(clientNum);
            if (!cl) Sys::Drop("SV_GetPlayerPubkey: bad clientNum %i", clientNum);
            out = CutToBuffer(cl->pubkey, bufferSize);
        });
        break;
    case G_GET_TIME_STRING:
        IPC::HandleMsg<GetTimeStringMsg>(channel, std::move(reader),
                                         [](int bufferSize, const std::string& format, int sec, int min, int hour, int mday, int mon,
                                            int year, int wday, int yday, int isdst, std::string& out) {
            out = TimeString(bufferSize, format, sec, min, hour, mday, mon, year, wday, yday, isdst);
        });
        break;
    case G_BOT_ALLOCATE_CLIENT:
        IPC::HandleMsg<BotAllocateClientMsg>(channel, std::move(reader), [](int& clientNum) { clientNum = SV_BotAllocateClient(); });
        break;
    case G_BOT_FREE_CLIENT:
        IPC::HandleMsg<BotFreeClientMsg>(channel, std::move(reader), SV_BotFreeClient);
        break;
    case G_BOT_GET_CONSOLE_MESSAGE:
        IPC::HandleMsg<BotGetConsoleMessageMsg>(channel, std::move(reader), BotConsoleMessage);
        break;
    case G_BOT_DEBUG_DRAW:
        IPC::HandleMsg<BotDebugDrawMsg>(channel, std::move(reader), [](const Bytes& commands) {
            Application::GetClient().SendBotDebugDrawCommands(std::vector<char>(commands.begin(), commands.end()));
        });
        break;
    default:
        Sys::Drop(BAD_TRAP, minor);
    }
}
