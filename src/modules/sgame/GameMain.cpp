// The sgame's entry: the engine's messages, the level's start, its region and the map file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/printf.h>

#include "common/GameCalls.h"
#include "modules/runtime/VMMain.h"
#include "modules/sgame/GameLocal.h"

namespace Game {

// Builds the level when the engine asks for it and passes the engine's later messages on to the
// code for clients, bots and entities. VMHandleSyscall is the way in: GameInit replaces the whole
// level, maps the shared region, loads the world and spawns the entities, and RunFrame then
// advances it. This one global is the state they all share. Entity and Client point straight into
// its mapped region, so they can be used only after CreateRegion, and client messages are refused
// until then.
Level level;

namespace {

constexpr int SERVERINFO_SIZE = 1024;
constexpr int TIME_STRING_SIZE = 64;
constexpr int LOG_TARGETS = 7;  // console, terminal and log file
constexpr int SEEK_FROM_START = 2;
constexpr int READ_CHUNK = 1 << 20;

// All entity records come first and the client records follow directly; Client finds its record by
// the same sum, so the two must change together.
size_t RegionSize(int maxClients) {
    return size_t(MAX_GENTITIES) * GENTITY_SIZE + size_t(maxClients) * GAME_CLIENT_SIZE;
}

// Reads length bytes at offset of an open pak file; fewer when the file ends early.
std::vector<uint8_t> ReadAt(int handle, int offset, int length) {
    std::vector<uint8_t> out;
    int result = 0;
    VM::SendMsg<VM::FSSeekMsg>(handle, offset, SEEK_FROM_START, result);
    if (result != 0) return out;
    while (static_cast<int>(out.size()) < length) {
        VM::Bytes data;
        int count = 0;
        VM::SendMsg<VM::FSReadMsg>(handle, std::min(READ_CHUNK, length - static_cast<int>(out.size())), data, count);
        // A read that brings nothing ends the loop, which would otherwise never finish on a file
        // that stops early. The caller sees this as a short result.
        if (count <= 0 || data.empty()) break;
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::optional<std::string> LoadWorld(const std::string& path, World& world) {
    int length = 0, handle = 0;
    VM::SendMsg<VM::FSPakFOpenFileMsg>(path, length, handle);
    if (length < 0 || handle <= 0) return std::string("no such file");
    std::optional<std::string> error;
    std::vector<uint8_t> header = ReadAt(handle, 0, static_cast<int>(sizeof(dheader_t)));
    error = World::CheckHeader(header, length);
    if (!error) {
        World::LumpBytes lumps;
        for (size_t i = 0; i < World::NUM_LUMPS && !error; i++) {
            World::Lump lump = World::LumpOf(header, World::LUMPS[i]);
            lumps[i] = ReadAt(handle, lump.offset, lump.length);
            // ReadAt does not report failure itself, so the size is compared before Build gets the
            // bytes. The error also ends the loop over the lumps.
            if (static_cast<int>(lumps[i].size()) != lump.length) error = fmt::sprintf("lump %d is cut short", World::LUMPS[i]);
        }
        if (!error) error = World::Build(lumps, world);
    }
    // Reached with or without an error, so a failed check or build still closes the file.
    VM::SendMsg<VM::FSFCloseFileMsg>(handle);
    return error;
}

void CreateRegion() {
    size_t size = RegionSize(level.maxClients);
    IPC::FileDesc desc = VM::CreateSharedMemory(static_cast<uint32_t>(size));
    level.region = IPC::SharedMemory::Map(desc.fd, size);
    std::memset(level.region.GetBase(), 0, size);
    for (int i = 0; i < MAX_GENTITIES; i++) {
        Entity(i).shared.s.number = i;
        // Zero would pass as a real area, since the door code takes only negative numbers as none.
        Entity(i).shared.r.areanum = Entity(i).shared.r.areanum2 = -1;
    }
    // The first maxClients numbers are kept for players, so with 8 clients the first map entity
    // gets number 8.
    level.numEntities = level.maxClients;
    IPC::FileDesc shared{level.region.GetDesc(), IPC::TAG_SHARED_MEMORY, static_cast<uint32_t>(size)};
    VM::SendMsg<LocateGameDataRegionMsg>(shared, level.numEntities, GENTITY_SIZE, GAME_CLIENT_SIZE);
}

void LogStartTime() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::string text;
    VM::SendMsg<GetTimeStringMsg>(TIME_STRING_SIZE, std::string("%Y-%m-%d %H:%M:%S"), t.tm_sec, t.tm_min, t.tm_hour,
                                  t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst, text);
    LogLine(fmt::sprintf("sgame: %s started at %s", level.mapName, text));
}

int MaxClients() {
    std::string text = VM::GetCvar("sv_maxclients");
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value < 1) return 1;
    // Clamped while still a long, so a huge number cannot wrap in the cast: "100" gives 64, and
    // "0" or plain text has already given 1.
    return static_cast<int>(std::min(value, 64L));
}

// The order matters: maxClients sizes the client list and the region, mapName picks the file, and
// SpawnMapEntities needs both region and world because it links entities. Starting from a fresh
// Level drops everything left from an earlier map.
void GameInit(int time) {
    level = Level{};
    level.time = level.previousTime = time;
    level.maxClients = MaxClients();
    level.entities.assign(MAX_GENTITIES, EntityInfo{});
    level.clients.assign(level.maxClients, ClientInfo{});
    std::string serverinfo;
    VM::SendMsg<GetServerinfoMsg>(SERVERINFO_SIZE, serverinfo);
    level.mapName = InfoValue(serverinfo, "mapname");

    auto anyValue = [](const std::string&) { return std::make_pair(true, std::string()); };
    VM::RegisterCvar("g_banIPs", "addresses, separated by blanks, refused at connect", 0, "", anyValue);
    VM::RegisterCvar("bot_debug", "send the bots' debug drawing each step", 0, "0", anyValue);
    RegisterBotCommands();

    CreateRegion();
    if (auto error = LoadWorld("maps/" + level.mapName + ".bsp", level.world)) {
        LogLine(fmt::sprintf("sgame: maps/%s.bsp: %s; every point counts as open", level.mapName, *error));
        // Nothing from a failed load is kept; the level goes on with an empty world.
        level.world = World();
    }
    SpawnMapEntities();
    SetConfigstring(CS_LEVEL_START_TIME, std::to_string(time));
    LogStartTime();
    // CreateRegion reported only the client slots, so the count is sent again now that the map's
    // entities have been added.
    UpdateEntityCount();
}

void RunFrame(int time) {
    level.previousTime = level.time;
    level.time = time;
    // Bots go first, so the door checks in RunEntities see the player positions that RunBots
    // leaves behind.
    RunBots();
    RunEntities();
}

} // namespace

// The number is not checked here: callers must keep it from 0 to MAX_GENTITIES - 1, and the
// reference holds only while the region stays mapped.
gentity_t& Entity(int num) {
    return static_cast<gentity_t*>(level.region.GetBase())[num];
}

gclient_t& Client(int num) {
    auto* clients = reinterpret_cast<gclient_t*>(static_cast<uint8_t*>(level.region.GetBase()) + size_t(MAX_GENTITIES) * GENTITY_SIZE);
    return clients[num];
}

bool ValidClient(int num) {
    return num >= 0 && num < level.maxClients;
}

void LogLine(const std::string& line) {
    VM::LogLine(line, LOG_TARGETS);
}

void SendServerCommand(int clientNum, const std::string& text) {
    VM::SendMsg<SendServerCommandMsg>(clientNum, text);
}

void SetConfigstring(int index, const std::string& text) {
    VM::SendMsg<SetConfigStringMsg>(index, text);
}

void UpdateEntityCount() {
    VM::SendMsg<LocateGameDataMsg>(level.numEntities, GENTITY_SIZE, GAME_CLIENT_SIZE);
}

} // namespace Game

void VM::VMHandleSyscall(uint32_t id, IPC::Reader reader) {
    using namespace Game;
    auto checkClient = [](int clientNum) {
        // Tested first so that an early message gets its own error text; with maxClients still 0,
        // the next test would call every number bad.
        if (!level.region.GetBase()) throw VM::ConnectionError("sgame: a client message before init");
        if (!ValidClient(clientNum)) throw VM::ConnectionError(fmt::sprintf("sgame: bad client number %d", clientNum));
    };
    switch (id) {
    case GameStaticInitMsg::id:
        // Nothing is set up yet, but without this case the message would reach the default and
        // throw.
        HandleMsg<GameStaticInitMsg>(std::move(reader), [](int) {});
        return;
    case GameInitMsg::id:
        HandleMsg<GameInitMsg>(std::move(reader), [](int time, int seed, bool, bool) {
            std::srand(static_cast<unsigned>(seed));
            GameInit(time);
        });
        return;
    case GameShutdownMsg::id:
        HandleMsg<GameShutdownMsg>(std::move(reader), [](bool) {
            if (level.region.GetBase()) CloseDoors();
            // Qualified because inside a VM function the plain name would find VM::LogLine, which
            // also wants the targets.
            Game::LogLine("sgame: shutdown");
        });
        return;
    case GameClientConnectMsg::id:
        HandleMsg<GameClientConnectMsg>(std::move(reader), [&](int n, bool firstTime, int bot, bool& denied, std::string& reason) {
            checkClient(n);
            // The pair's first value means refused, not accepted.
            std::tie(denied, reason) = ClientConnect(n, firstTime, bot != 0);
        });
        return;
    case GameClientBeginMsg::id:
        HandleMsg<GameClientBeginMsg>(std::move(reader), [&](int n) {
            checkClient(n);
            ClientBegin(n);
        });
        return;
    case GameClientUserinfoChangedMsg::id:
        HandleMsg<GameClientUserinfoChangedMsg>(std::move(reader), [&](int n) {
            checkClient(n);
            ClientUserinfoChanged(n);
        });
        return;
    case GameClientDisconnectMsg::id:
        HandleMsg<GameClientDisconnectMsg>(std::move(reader), [&](int n) {
            checkClient(n);
            ClientDisconnect(n);
        });
        return;
    case GameClientCommandMsg::id:
        HandleMsg<GameClientCommandMsg>(std::move(reader), [&](int n, const std::string& text) {
            checkClient(n);
            ClientCommand(n, text);
        });
        return;
    case GameClientThinkMsg::id:
        HandleMsg<GameClientThinkMsg>(std::move(reader), [&](int n) {
            checkClient(n);
            ClientThink(n);
        });
        return;
    case GameRunFrameMsg::id:
        HandleMsg<GameRunFrameMsg>(std::move(reader), [](int time) {
            // A frame before init is skipped quietly, unlike a client message, which throws.
            if (level.region.GetBase()) RunFrame(time);
        });
        return;
    case GameGetNetcodeTablesMsg::id:
        HandleMsg<GameGetNetcodeTablesMsg>(std::move(reader), [](std::vector<NetcodeField>& fields, int& size) {
            fields = EncodeNetcodeTable(PlayerStateFieldTable());
            size = PLAYERSTATE_SIZE;
        });
        return;
    default:
        throw VM::ConnectionError(fmt::sprintf("sgame: unknown engine message 0x%x", id));
    }
}

// No level exists at this point; it is built once GameInitMsg arrives in VMHandleSyscall.
int VM::ModuleMain(int rootFd) {
    return VM::Run(rootFd);
}
