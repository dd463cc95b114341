// The server's console commands: map and devmap with their completion, status, map_restart and the
// operator commands that exist while a server runs.
#include <algorithm>
#include <cstring>
#include <set>

#include "application/FrameLoop.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Implements the console commands that start, restart and report on the local server. The map,
// devmap and status commands are static objects, while the rest are added and removed by the two
// functions at the end. Starting a map first resolves its name to a pak and then leaves the work
// to SV_SpawnServer. A restart instead keeps the client slots, starts the game module afresh and
// connects the clients to it again. The commands share the records sv and svs.
constexpr const char NOT_RUNNING[] = "Server is not running.";
constexpr const char CANT_FIND_MAP[] = "Can't find map %s";
constexpr const char MAP_USAGE[] = "<mapname> (layoutname)";
constexpr const char MAP_USAGE_DESCRIPTION[] = "loads a new map";
constexpr const char MAXCLIENTS_RESTART[] = "sv_maxclients variable change \u2014 restarting.";
constexpr const char RESTART_DENIED[] = "SV_MapRestart_f: dropped client %i: denied!";
constexpr const char VERSION_TEXT[] = "Ashgrove 0.54.1 on Vessar Engine 0.54.1";
constexpr const char STATUS_HEAD[] =
    "(begin server status)\nhostname: %s\nversion:  %s\nprotocol: %d\ncpu:      %.0f%%\ntime:     %s\nmap:      %s\n"
    "players:  %d / %d\nnum score connection address                port   name\n"
    "--- ----- ---------- ---------------------- ------ ----";
constexpr const char STATUS_LINE[] = "%3i %5i %10s %-22s %-6i %s";
constexpr const char STATUS_END[] = "(end server status)";
constexpr const char MAP_PAK_PREFIX[] = "map-";

bool LegacyPaksOn() {
    return Cvar::GetValueAs<bool>("fs_legacypaks");
}

// Makes the maps of every legacy pak visible, for the lookup and the completion.
void LoadLegacyMapParts() {
    for (const FS::PakInfo& pak : FS::availablePaks) {
        if (!pak.version.empty()) continue;
        bool loaded = false;
        // A pak counts as loaded when its path matches, so repeated lookups and completions do not
        // load it twice.
        for (const FS::LoadedPakInfo& other : FS::loadedPaks) {
            if (other.path == pak.path) loaded = true;
        }
        if (loaded) continue;
        std::error_code err;
        // Restricted to the "maps/" prefix, so the pak's other files stay out. The error is not
        // examined: the loop goes on to the next pak.
        FS::PakPath::LoadPak(pak, std::nullopt, "maps/", false, err);
    }
}

// Returns the name of the pak holding the map, or an empty string when there is none. For "foo" a
// pak named "map-foo" wins; only with fs_legacypaks on is "maps/foo.bsp" looked up across the
// loaded paks.
std::string FindMapPak(const std::string& map) {
    if (FS::FindPak(MAP_PAK_PREFIX + map)) return MAP_PAK_PREFIX + map;
    if (!LegacyPaksOn()) return "";
    LoadLegacyMapParts();
    const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile("maps/" + map + ".bsp");
    return pak ? pak->name : "";
}

class MapCmd : public Cmd::StaticCmd {
public:
    MapCmd(std::string name, std::string description, bool cheat_)
        : Cmd::StaticCmd(std::move(name), Cmd::SYSTEM, std::move(description)), cheat(cheat_) {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, MAP_USAGE, MAP_USAGE_DESCRIPTION);
            return;
        }
        // The limit is 1879048192 ms, about 21.7 days, which leaves some three days before a
        // signed 32-bit millisecond count overflows. The unsigned cast makes a negative time
        // exceed the limit too.
        if (static_cast<unsigned>(Sys::Milliseconds()) > 0x70000000u) Sys::Error("Shutting down to prevent time overflow");
        const std::string& map = args.Argv(1);
        std::string pak = FindMapPak(map);
        if (pak.empty()) {
            Print(CANT_FIND_MAP, map);
            // No drop reports it, and the main screen shows the last error.
            Cvar::SetValue("com_errorMessage", "^3" + Str::Sprintf(CANT_FIND_MAP, map));
            return;
        }
        std::string layout = args.Join(2);
        // Without a layout argument g_layouts keeps its earlier value. Both cvars are set before
        // the spawn so that the new map starts with them.
        if (!layout.empty()) Cvar_Set("g_layouts", layout.c_str());
        Cvar::SetValueForce("sv_cheats", cheat ? "1" : "0");
        SV_SpawnServer(pak, map);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        if (argNum == 1) {
            FS::RefreshPaks();
            // The set sorts the names and merges a map found both as a "map-" pak and as a legacy
            // file.
            std::set<std::string> names;
            for (const FS::PakInfo& pak : FS::availablePaks) {
                if (pak.version.empty() || pak.name.compare(0, 4, MAP_PAK_PREFIX) != 0) continue;
                names.insert(pak.name.substr(4));
            }
            if (LegacyPaksOn()) {
                LoadLegacyMapParts();
                for (const std::string& file : FS::PakPath::ListFiles("maps/")) {
                    // Skips files in subdirectories. The length test keeps size() - 4 from
                    // wrapping and rules out a bare ".bsp", which would give an empty map name.
                    if (file.find('/') != std::string::npos || file.size() <= 4) continue;
                    if (file.compare(file.size() - 4, 4, ".bsp") != 0) continue;
                    names.insert(file.substr(0, file.size() - 4));
                }
            }
            Cmd::CompletionResult out;
            for (const std::string& name : names) {
                if (name.compare(0, prefix.size(), prefix) == 0) out.emplace_back(name, "");
            }
            return out;
        }
        if (argNum >= 2 && args.Argc() >= 2)
            return FS::HomePath::CompleteFilename(prefix, "game/layouts/" + args.Argv(1), ".dat", false, true);
        return {};
    }

private:
    bool cheat;
};

MapCmd mapCmd("map", "starts a new map", false);
MapCmd devmapCmd("devmap", "starts a new map with cheats enabled", true);

// 3725000 ms gives "01:02:05" and 125000 ms gives "02:05": the hours appear only when nonzero, and
// they are not reduced to days.
std::string Uptime(int msec) {
    int seconds = msec / 1000;
    int hours = seconds / 3600;
    std::string text = hours ? Str::Sprintf("%02d:", hours) : "";
    return text + Str::Sprintf("%02d:%02d", seconds / 60 % 60, seconds % 60);
}

class StatusCmd : public Cmd::StaticCmd {
public:
    StatusCmd() : Cmd::StaticCmd("status", Cmd::SYSTEM, "Shows a table with server and player information") {}

    void Run(const Cmd::Args&) const override {
        if (!SV_Running() || !svs.clients) {
            Log::Notice(NOT_RUNNING);
            return;
        }
        // Taken from the last complete block of frames: 0.5 s busy and 1.5 s idle give 25%. Before
        // the first block both are zero, and the test avoids dividing by zero.
        double both = svs.lastBusy + svs.lastIdle;
        float cpu = both > 0 ? float(100 * svs.lastBusy / both) : 0.0f;
        int players = 0;
        for (int i = 0; i < svs.maxClients; i++) {
            // Zombie slots count as players here and get a row in the table below as well.
            if (svs.clients[i].state != CS_FREE) players++;
        }
        std::string text = Str::Sprintf(STATUS_HEAD, sv_hostname->text, VERSION_TEXT, PROTOCOL_VERSION, cpu, Uptime(svs.time), sv_mapname->text,
                                        players, sv_maxclients->intValue);
        for (int i = 0; i < svs.maxClients; i++) {
            const client_t* cl = &svs.clients[i];
            if (cl->state == CS_FREE) continue;
            int score = 0;
            // The score lies at a byte offset inside the module's region, so it is copied out
            // without relying on alignment. It stays 0 while no region is known.
            if (sv.gameClients) std::memcpy(&score, SV_GameClientNum(i) + Game::GCLIENT_SCORE, sizeof(score));
            std::string connection = cl->state == CS_CONNECTED ? "CONNECTED" : cl->state == CS_ZOMBIE ? "ZOMBIE" : std::to_string(cl->ping);
            if (connection.size() > 10) connection = "ERROR";
            text += "\n" + Str::Sprintf(STATUS_LINE, i, score, connection, Net::AddressToString(cl->netchan.remoteAddress),
                                        cl->netchan.qport, cl->name);
        }
        text += "\n";
        text += STATUS_END;
        Print(text);
    }
};

StatusCmd statusCmd;

void MapRestart_f() {
    // The server id is the frame time, so a second restart within the same frame would get the
    // same id; it is ignored silently.
    if (sv.serverId == Com_FrameTime() && SV_Running()) return;
    if (!SV_Running()) {
        Log::Notice(NOT_RUNNING);
        return;
    }
    // The slot array keeps the size it was allocated with, so a changed sv_maxclients needs a full
    // server start instead of a restart in place.
    if (sv_maxclients->latchedText || sv_maxclients->modified) {
        Log::Notice(MAXCLIENTS_RESTART);
        SV_SpawnServer(sv_pakname.Get(), sv_mapname->text);
        return;
    }
    sv.serverId = Com_FrameTime();
    // Flipped on each restart, so the bit differs between snapshots before and after it.
    svs.snapFlagServerBit ^= SNAPFLAG_SERVERCOUNT;
    Cvar_Set("sv_serverid", std::to_string(sv.serverId).c_str());
    // The loading state and the restarting flag cover the module's shutdown, its new start and the
    // six loading frames, and are reset before any client is connected again.
    sv.state = SS_LOADING;
    sv.restarting = true;
    if (gvm.Running()) {
        gvm.GameShutdown(true);
        gvm.Start();
        gvm.GameInit();
    }
    SV_RunLoadingFrames(LOADING_FRAMES);
    sv.state = SS_GAME;
    sv.restarting = false;

    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        // Relies on the order of clientState_t: free and zombie slots lie below CS_CONNECTED and
        // are left alone.
        if (cl->state < CS_CONNECTED) continue;
        // Queued before the connect call, so it precedes any command the module sends this client
        // while connecting it.
        SV_AddServerCommand(cl, "map_restart\n");
        bool isBot = SV_IsBot(cl);
        std::string reason;
        // True means denied. The client is then dropped with the module's reason, and the loop
        // goes on with the others.
        if (gvm.GameClientConnect(reason, i, false, isBot)) {
            SV_DropClient(cl, reason.c_str());
            if (!isBot) Log::Notice(RESTART_DENIED, i);
            continue;
        }
        // Clients that were only connected or primed become active too, entering with the last
        // user command held for them.
        cl->state = CS_ACTIVE;
        SV_ClientEnterWorld(cl, cl->lastUsercmd);
    }
    // One more 100 ms step with the clients back in the game, making 700 ms of game time with the
    // six before.
    SV_RunLoadingFrames(1);
}

void PrintInfo(const char* title, int flag) {
    if (!SV_Running()) {
        Log::Notice(NOT_RUNNING);
        return;
    }
    Log::Notice(title);
    Info_Print(Cvar::BuildInfoString(flag, false));
}

void Serverinfo_f() { PrintInfo("Server info settings:", Cvar::SERVERINFO); }
void Systeminfo_f() { PrintInfo("System info settings:", Cvar::SYSTEMINFO); }

// Must name every command added in SV_AddOperatorCommands; one missing here would stay registered
// after the removal.
constexpr const char* OPERATOR_COMMANDS[] = {"map_restart", "serverinfo", "systeminfo", "heartbeat", "fieldinfo"};

} // namespace

void SV_AddOperatorCommands() {
    // Adds nothing unless the server already counts as running, so the call has to come after that
    // point of the start.
    if (!SV_Running()) return;
    Cmd_AddCommand("map_restart", MapRestart_f);
    Cmd_AddCommand("serverinfo", Serverinfo_f);
    Cmd_AddCommand("systeminfo", Systeminfo_f);
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
    Cmd_AddCommand("fieldinfo", MSG_FieldInfo_f);
}

void SV_RemoveOperatorCommands() {
    for (const char* name : OPERATOR_COMMANDS) Cmd_RemoveCommand(name);
}
