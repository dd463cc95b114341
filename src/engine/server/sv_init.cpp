// Server cvars, the map start and the shutdown.
#include <cstdlib>

#include "application/ClientInterface.h"
#include "application/FrameLoop.h"
#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Registers the server's cvars, starts maps and shuts the server down. SV_SpawnServer does the
// whole map start: it ends the old game, clears sv, sets up or resizes the clients, loads the paks
// and the map, starts the module and lets it run a few frames before clients are let in. Client
// slots live in svs and are carried from one map to the next. SV_Shutdown tells the clients, ends
// the game and resets both sv and svs, after which a new start begins from nothing.
constexpr const char BANNER[] = "----- %s -----";
constexpr const char INIT_BANNER[] = "Server Initialization";
constexpr const char SHUTDOWN_BANNER[] = "Server Shutdown";
constexpr const char MAP_LINE[] = "Map: %s";
constexpr const char INIT_END[] = "-----------------------------------";
constexpr const char SHUTDOWN_END[] = "---------------------------";
constexpr const char NO_MAP_PAK[] = "Could not load map pak '%s'\n";
constexpr int LOADING_FRAME_MSEC = 100;
constexpr int MAX_PAK_LIST = BIG_INFO_STRING;

Cvar::Cvar<int> protocol("protocol", "network protocol version number", Cvar::ROM | Cvar::SERVERINFO, PROTOCOL_VERSION);
Cvar::Cvar<std::string> sv_paks("sv_paks", "currently loaded paks", Cvar::ROM | Cvar::SYSTEMINFO, "");

} // namespace

Cvar::Cvar<std::string> sv_pakname("pakname", "pak containing current map", Cvar::ROM | Cvar::SERVERINFO, "");

legacyCvar_t* sv_running;
legacyCvar_t* sv_floodProtect;
legacyCvar_t* sv_fps;
legacyCvar_t* sv_timeout;
legacyCvar_t* sv_zombietime;
legacyCvar_t* sv_maxclients;
legacyCvar_t* sv_maxRate;
legacyCvar_t* sv_dl_maxRate;
legacyCvar_t* sv_lanForceRate;
legacyCvar_t* sv_showAverageBPS;
legacyCvar_t* sv_killserver;
legacyCvar_t* sv_mapname;
legacyCvar_t* sv_hostname;
legacyCvar_t* sv_serverid;
legacyCvar_t* sv_padPackets;
legacyCvar_t* sv_allowDownload;
legacyCvar_t* sv_reconnectlimit;
legacyCvar_t* sv_privatePassword;
legacyCvar_t* sv_fullmsg;
legacyCvar_t* com_speeds;

void SV_Init() {
    sv_running = Cvar_Get("sv_running", "0", Cvar::ROM);
    sv_mapname = Cvar_Get("mapname", "nomap", Cvar::ROM | Cvar::SERVERINFO);
    sv_hostname = Cvar_Get("sv_hostname", "Ashgrove 0.54.1 Server", Cvar::SERVERINFO);
    sv_maxclients = Cvar_Get("sv_maxclients", "20", Cvar::SERVERINFO | Cvar::LATCH);
    sv_maxRate = Cvar_Get("sv_maxRate", "0", Cvar::SERVERINFO);
    sv_floodProtect = Cvar_Get("sv_floodProtect", "0", Cvar::SERVERINFO);
    sv_serverid = Cvar_Get("sv_serverid", "0", Cvar::ROM | Cvar::SYSTEMINFO);
    sv_fps = Cvar_Get("sv_fps", "40", Cvar::TEMPORARY);
    sv_timeout = Cvar_Get("sv_timeout", "240", Cvar::TEMPORARY);
    sv_zombietime = Cvar_Get("sv_zombietime", "2", Cvar::TEMPORARY);
    sv_padPackets = Cvar_Get("sv_padPackets", "0", 0);
    sv_killserver = Cvar_Get("sv_killserver", "0", 0);
    sv_lanForceRate = Cvar_Get("sv_lanForceRate", "1", 0);
    sv_showAverageBPS = Cvar_Get("sv_showAverageBPS", "0", 0);
    sv_dl_maxRate = Cvar_Get("sv_dl_maxRate", "42000", 0);
    sv_privatePassword = Cvar_Get("sv_privatePassword", "", Cvar::TEMPORARY);
    sv_allowDownload = Cvar_Get("sv_allowDownload", "1", Cvar::SERVERINFO);
    sv_reconnectlimit = Cvar_Get("sv_reconnectlimit", "3", 0);
    sv_fullmsg = Cvar_Get("sv_fullmsg", "Server is full.", 0);
    com_speeds = Cvar_Get("com_speeds", "0", 0);
    Cvar_Get("cl_running", "0", Cvar::ROM);
    // New sockets may face other networks: the masters are looked up again.
    NET_SetMasterServerReset([] { SV_ResolveMasterServers(0); });
    SV_AddOperatorCommands();
}

// Brings sv_maxclients into the range from minimum to MAX_CLIENTS. With a minimum of 6, a setting
// of 4 becomes 6. MAX_CLIENTS is applied last and wins if the two conflict.
void SV_BoundMaxClients(int minimum) {
    // Registering the cvar again also makes a pending latched value current, so the bounds below
    // test the new setting.
    sv_maxclients = Cvar_Get("sv_maxclients", "20", Cvar::SERVERINFO | Cvar::LATCH);
    sv_maxclients->modified = false;
    int value = sv_maxclients->intValue;
    if (value < minimum) value = minimum;
    if (value > MAX_CLIENTS) value = MAX_CLIENTS;
    if (value != sv_maxclients->intValue) {
        Cvar_Set("sv_maxclients", std::to_string(value).c_str());
        // The cvar is latched: registering it again makes the bounded value the current one.
        sv_maxclients = Cvar_Get("sv_maxclients", "20", Cvar::SERVERINFO | Cvar::LATCH);
    }
    sv_maxclients->modified = false;
}

void SV_RunLoadingFrames(int count) {
    for (int i = 0; i < count; i++) SV_RunGameFrame(LOADING_FRAME_MSEC);
}

void SV_ClearServer() {
    sv = server_t();
}

namespace {

void AllocateClients() {
    svs.clients = std::make_unique<client_t[]>(sv_maxclients->intValue);
    svs.maxClients = sv_maxclients->intValue;
    // The snapshot entity pool grows with the number of slots, so SV_SpawnServer allocates it
    // after this has run.
    svs.numSnapshotEntities = svs.maxClients * SNAPSHOT_ENTITIES_PER_CLIENT;
}

void Startup() {
    if (svs.initialized) Sys::Error("SV_Startup: svs.initialized");
    SV_BoundMaxClients(1);
    AllocateClients();
    svs.initialized = true;
    Cvar_Set("sv_running", "1");
    NET_ConfigureSockets(true, true);
    NET_JoinMulticast6();
}

// A latched change of sv_maxclients keeps every slot up to the highest one in use.
void ChangeMaxClients() {
    if (!sv_maxclients->latchedText && !sv_maxclients->modified) return;
    int keep = 1;
    // Slots cannot be renumbered, because a client's number is its index. With slots 0 and 5 in
    // use, keep becomes 6 and the empty slots between them stay. Zombies do not count and are lost
    // in a resize.
    for (int i = 0; i < svs.maxClients; i++) {
        if (svs.clients[i].state >= CS_CONNECTED) keep = i + 1;
    }
    int old = svs.maxClients;
    SV_BoundMaxClients(keep);
    if (sv_maxclients->intValue == old) return;
    // The old array is moved aside first, since AllocateClients replaces svs.clients and would
    // free the clients still to be moved over.
    std::unique_ptr<client_t[]> oldClients = std::move(svs.clients);
    AllocateClients();
    for (int i = 0; i < std::min(old, svs.maxClients); i++) {
        if (oldClients[i].state >= CS_CONNECTED) svs.clients[i] = std::move(oldClients[i]);
    }
}

// Stores the state of each linked entity after the loading frames, for later states to be compared
// with. Entity 0 is left out.
void SetBaselines() {
    for (int i = 1; i < sv.num_entities; i++) {
        Game::sharedEntity_t* ent = SV_GentityNum(i);
        if (!ent->r.linked) continue;
        ent->s.number = i;
        sv.svEntities[i].baseline = ent->s;
    }
}

// Offers the clients kept from the last map to the new module, which can refuse them. People go
// back to CS_CONNECTED and have to enter the game again; bots have no remote side to do that, so
// they are made active and begin at once.
void ReconnectClients() {
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (cl->state <= CS_ZOMBIE) continue;
        bool isBot = SV_IsBot(cl);
        std::string reason;
        if (gvm.GameClientConnect(reason, i, false, isBot)) {
            SV_DropClientUnlessZombie(cl, reason.c_str());
            continue;
        }
        if (!isBot) {
            cl->state = CS_CONNECTED;
            continue;
        }
        cl->state = CS_ACTIVE;
        Game::sharedEntity_t* ent = SV_GentityNum(i);
        ent->s.number = i;
        cl->gentityNum = i;
        // The earlier snapshots belong to the old map, so the next one must not be built as a
        // difference from them.
        cl->deltaMessage = -1;
        cl->nextSnapshotTime = svs.time;
        gvm.GameClientBegin(i);
    }
}

void SetInfoConfigstrings() {
    SV_SetConfigstring(CS_SYSTEMINFO, Cvar::BuildInfoString(Cvar::SYSTEMINFO, true));
    SV_SetConfigstring(CS_SERVERINFO, Cvar::BuildInfoString(Cvar::SERVERINFO, false));
    // Both strings are current now; with the flags left set, the next SV_Frame would build them
    // again.
    Cvar::modifiedFlags.fetch_and(~(Cvar::SERVERINFO | Cvar::SYSTEMINFO));
}

} // namespace

std::string SV_LoadedPakList() {
    std::string list;
    for (const FS::LoadedPakInfo& pak : FS::loadedPaks) {
        if (!pak.pathPrefix.empty()) continue;
        // Archives go by their real checksum: a client can only fetch or verify a pak named with it.
        bool archive = pak.type == FS::PakType::ZIP && !pak.version.empty() && pak.realChecksum;
        std::string name = FS::MakePakName(pak.name, pak.version, archive ? pak.realChecksum : pak.checksum);
        size_t needed = list.size() + (list.empty() ? 0 : 1) + name.size();
        // Stops at the first name that would fill the limit, keeping room for a terminating zero.
        // Later names are left out even if they are shorter, so the list holds no gaps.
        if (needed >= MAX_PAK_LIST) break;
        if (!list.empty()) list += ' ';
        list += name;
    }
    return list;
}

// The order matters throughout: the old module goes before sv is cleared, because sv holds the
// pointers into its region, and the map is loaded before the module starts, because GameInit reads
// its entity text.
void SV_SpawnServer(const std::string& pak, const std::string& map) {
    SV_ShutdownGameProgs();
    Log::Notice(BANNER, INIT_BANNER);
    Log::Notice(MAP_LINE, map);

    if (Application::GetClient().Running()) Application::GetClient().MapLoading();

    CM_ClearMap();
    SV_ClearServer();

    if (!SV_Running()) Startup();
    else ChangeMaxClients();

    svs.snapshotEntities = std::make_unique<entityState_t[]>(svs.numSnapshotEntities);
    // svs is kept between maps, so the bit flips with each map start and snapshots of two maps in
    // a row differ in it.
    svs.snapFlagServerBit ^= SNAPFLAG_SERVERCOUNT;
    svs.nextSnapshotEntities = 0;

    srand(Sys::Milliseconds());

    FS::PakPath::ClearPaks();
    FS_LoadBasePaks();
    // The paks of the last map are already unloaded here, so a failure ends the start with an
    // error and no module running.
    if (!FS_LoadPak(pak)) Sys::Drop(NO_MAP_PAK, pak);

    CM_LoadMap(map);

    Cvar_Set("mapname", map.c_str());
    Cvar::SetValueForce("pakname", pak);
    sv.serverId = sv.restartedServerId = Com_FrameTime();
    Cvar_Set("sv_serverid", std::to_string(sv.serverId).c_str());

    sv.state = SS_LOADING;
    gvm.Start();
    gvm.GameInit();

    // Gives the map's entities time to spawn and settle, so that the baselines describe them as
    // clients will first see them.
    SV_RunLoadingFrames(LOADING_FRAMES);
    SetBaselines();
    ReconnectClients();
    SV_RunLoadingFrames(1);

    // sv_paks is part of the system info, so it has to be set before the configstrings are built
    // from the cvars.
    Cvar::SetValueForce("sv_paks", SV_LoadedPakList());
    SetInfoConfigstrings();

    sv.state = SS_GAME;
    SV_Heartbeat_f();
    SV_UpdateConfigstrings();
    SV_AddOperatorCommands();
    Log::Notice(INIT_END);
}

void SV_FinalMessage(const char* reason) {
    Log::Notice(BANNER, SHUTDOWN_BANNER);
    // The clients get the reason below; without one connected here nobody would see it.
    if (*reason) Log::Notice("%s", reason);
    if (svs.clients) {
        // The messages are queued and sent twice, so a client that loses the first packet has
        // another chance to learn why the server went away.
        for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < svs.maxClients; i++) {
                client_t* cl = &svs.clients[i];
                if (cl->state < CS_CONNECTED) continue;
                if (cl->netchan.remoteAddress.type != NA_LOOPBACK) {
                    SV_SendServerCommand(cl, "print %s", Cmd_QuoteString(reason));
                    SV_SendServerCommand(cl, "disconnect");
                }
                // Snapshots need the module's client records, so the sending comes before
                // SV_ShutdownGameProgs, which clears this pointer. Without a region the commands
                // are queued but not sent here.
                if (sv.gameClients) {
                    cl->nextSnapshotTime = -1;
                    SV_SendClientSnapshot(cl);
                }
            }
        }
    }
    SV_ShutdownGameProgs();
    SV_MasterShutdown();
}

// Does nothing when no server runs, so it can be called twice. The final message goes first, while
// the clients, the network and the game are still there.
void SV_Shutdown(const char* reason) {
    if (!SV_Running()) return;
    SV_FinalMessage(reason);
    NET_LeaveMulticast6();
    SV_RemoveOperatorCommands();
    SV_ClearServer();
    CM_ClearMap();
    // Frees the client slots and snapshot entities, and resets the initialized flag that would
    // make the next Startup fail.
    svs = serverStatic_t();
    SV_Challenges().Clear();
    Cvar_Set("sv_running", "0");
    NET_ConfigureSockets(true, false);
    SV_ResolveMasterServers(0);
    Net::DNSResolverStop();
    Log::Notice(SHUTDOWN_END);
}
