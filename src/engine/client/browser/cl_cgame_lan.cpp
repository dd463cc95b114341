// The cgame's server-browser requests: counts and entries of the local and global lists, the visible
// marks, the paced pings of the visible entries and one server's full status.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "client/ClientLocal.h"
#include "client/browser/cl_serverlist.h"
#include "client/connection/cl_state.h"
#include "framework/CvarSystem.h"
#include "framework/InfoString.h"
#include "framework/LegacyString.h"

namespace CL {

namespace {

using namespace CGame;
using IPC::HandleMsg;

// The time of the last ping request of the visible-pings update.
int lastPingTime = -99999;

// The table of a source (all its entries, whatever its count); null for an invalid source.
serverInfo_t* Table(int source, int& size) {
    if (source == 0) {
        size = MAX_OTHER_SERVERS;
        return browser.localServers;
    }
    if (source == 1) {
        size = MAX_GLOBAL_SERVERS;
        return browser.globalServers;
    }
    size = 0;
    return nullptr;
}

// The index is checked against the table's capacity, not the number of servers known, so an index
// past the count still gives a slot. Null means a bad source or index.
serverInfo_t* Entry(int source, int index) {
    int size;
    serverInfo_t* table = Table(source, size);
    if (!table || index < 0 || index >= size) return nullptr;
    return &table[index];
}

// The result is bounded by both the requested length and the local buffer. A length below 1 gives
// an empty string and never reaches the copy.
std::string Cut(const std::string& text, int length) {
    if (length < 1) return {};
    char buffer[BIG_INFO_STRING];
    Br_strncpyz(buffer, text.c_str(), std::min<int>(length, sizeof(buffer)));
    return buffer;
}

std::string ServerInfoText(const serverInfo_t& server) {
    char info[MAX_INFO_STRING] = {};
    auto set = [&](const char* key, const std::string& value) { Info_SetValueForKey(info, key, value.c_str(), false); };
    set("hostname", server.hostName);
    set("serverload", std::to_string(server.load));
    set("mapname", server.mapName);
    set("label", server.label);
    set("clients", std::to_string(server.clients));
    set("bots", std::to_string(server.bots));
    set("sv_maxclients", std::to_string(server.maxClients));
    set("ping", std::to_string(server.ping));
    set("minping", std::to_string(server.minPing));
    set("maxping", std::to_string(server.maxPing));
    set("game", server.game);
    set("nettype", std::to_string(server.netType));
    set("addr", Net::AddressToString(server.adr, true));
    set("needpass", std::to_string(server.needPassword));
    set("gamename", server.gameName);
    return info;
}

// A zero port marks a free slot, so a slot must get its address before it counts as taken.
bool InUse(const ping_t& ping) { return ping.adr.port != 0; }

void FreePing(ping_t& ping) {
    ping.adr.port = 0;
    ping.info[0] = '\0';
}

// A negative spacing switches that round of pings off; levels outside 1 to 3 count as off too.
int Spacing(int level) {
    switch (level) {
    case 1: return cl_pingSpacing.Get();
    case 2: return cl_pingSpacingRetry1.Get();
    case 3: return cl_pingSpacingRetry2.Get();
    default: return -1;
    }
}

} // namespace

// One step of the ping update, to be called repeatedly: it first collects answers and timeouts,
// then picks the round of attempts that is due, then sends requests. True means that there is
// still something to wait for or to send.
bool CL_CgameLanUpdateVisiblePings(int source, int now) {
    int size;
    serverInfo_t* table = Table(source, size);
    if (!table) return false;
    browser.pingUpdateSource = source;
    int count = source == 0 ? browser.numlocalservers : browser.numglobalservers;
    count = std::clamp(count, 0, size);
    int maxPing = cl_maxPing.Get();

    int n = 0;
    for (ping_t& ping : browser.pings) {
        if (!InUse(ping)) continue;
        // Counts the slots in use on entry, including those freed further down. If all were in
        // use, sending waits for the next call.
        n++;
        // A negative time means no answer yet. The state passed on is 0 while waiting, 2 after
        // cl_maxPing milliseconds without an answer and 1 with an answer; the last two free the
        // slot.
        if (ping.time < 0) {
            if (now - ping.start < maxPing) {
                CL_SetServerInfoByAddress(ping.adr, nullptr, 0, 0);
                continue;
            }
            CL_SetServerInfoByAddress(ping.adr, nullptr, 2, 0);
        } else {
            CL_SetServerInfoByAddress(ping.adr, ping.info, 1, ping.time);
        }
        FreePing(ping);
    }
    if (n == MAX_PINGREQUESTS) return true;

    int lowest = 3;
    for (int i = 0; i < count; i++) {
        // Finds the fewest attempts among visible servers that have not answered, so that a round
        // is finished for all of them before the next begins.
        if (table[i].visible && table[i].pingState != 1) lowest = std::min(lowest, table[i].pingAttempts);
    }
    // Each visible server has answered or had its three attempts; only requests handled in this
    // call can keep the result true.
    if (lowest >= 3) return n > 0;
    int level = 0;
    // Takes the next round that is switched on. With lowest at 1 and a cl_pingSpacingRetry1 of -1,
    // level 2 is skipped and level 3 is used.
    for (int j = lowest + 1; j <= 3; j++) {
        if (Spacing(j) >= 0) {
            level = j;
            break;
        }
    }
    if (level == 0) return n > 0;
    int spacing = Spacing(level);
    // Too early for the next request, but one is still due, so the answer is true.
    if (now - lastPingTime < spacing) return true;

    for (int i = 0; i < count; i++) {
        serverInfo_t& server = table[i];
        if (!server.visible || server.pingState == 1 || server.pingAttempts >= level) continue;
        // An address that already waits in a slot is not asked again, since a second request would
        // take another slot for it.
        bool pending = std::any_of(std::begin(browser.pings), std::end(browser.pings),
                                   [&](const ping_t& ping) { return InUse(ping) && NET_CompareAdr(ping.adr, server.adr); });
        if (pending) continue;
        ping_t* slot = nullptr;
        for (ping_t& ping : browser.pings) {
            if (!InUse(ping)) {
                slot = &ping;
                break;
            }
        }
        if (!slot) slot = CL_GetFreePing();
        slot->adr = server.adr;
        slot->start = now;
        slot->time = -1;
        CL_MakePingChallenge(slot);
        CL_SendPingRequest(*slot);
        // Set to the level rather than incremented, so rounds that are switched off count as done:
        // with level 1 off, the attempts go from 0 to 2.
        server.pingAttempts = level;
        lastPingTime = slot->start;
        // This request took the last slot that could be counted as free.
        if (n == MAX_PINGREQUESTS - 1) return true;
        n++;
        // A positive spacing allows one request per call; a spacing of 0 goes on until the slots
        // or the servers run out.
        if (spacing > 0) break;
    }
    return n > 0;
}

// Polled by the caller: the first call sends the request and returns an empty text with 0, later
// calls do the same while waiting, and once the answer is in, its text comes with 1. An address
// that does not parse also gives 0.
std::pair<std::string, int> CL_CgameLanServerStatus(const std::string& address, int length, int now) {
    netAddress_t to{};
    if (!NET_StringToAdr(address.c_str(), &to, NA_BAD)) return {"", 0};
    // Ports are kept in network byte order, hence htons for the default.
    if (to.port == 0) to.port = htons(PORT_SERVER);
    serverStatus_t* slot = CL_GetServerStatusSlot(to);
    auto request = [&] {
        slot->address = to;
        slot->pending = true;
        slot->retrieved = false;
        slot->time = 0;
        slot->startTime = now;
        NET_OutOfBandPrint(NS_CLIENT, to, "getstatus");
    };
    if (NET_CompareAdr(to, slot->address)) {
        if (slot->pending) {
            // Sends the request again when the wait exceeds cl_serverStatusResendTime, restarting
            // the clock.
            if (now - slot->startTime > cl_serverStatusResendTime.Get()) request();
            return {"", 0};
        }
        std::string text = Cut(slot->string, length);
        // Releases the slot for another address. Until one takes it, asking again for this address
        // returns the same text.
        slot->retrieved = true;
        slot->startTime = 0;
        return {text, 1};
    }
    // The slot holds another address. It is taken over only if that answer was already collected;
    // otherwise the caller gets 0 and can try again.
    if (slot->retrieved) request();
    return {"", 0};
}

// Serves one request by its minor number. For an unknown minor it returns false with the reader
// untouched, as only the matching cases move it.
bool CL_ServeLanRequest(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case CG_LAN_GETSERVERCOUNT:
        HandleMsg<LanGetServerCountMsg>(channel, std::move(reader), [](int source, int& count) {
            count = source == 0 ? browser.numlocalservers : source == 1 ? browser.numglobalservers : 0;
        });
        return true;
    case CG_LAN_GETSERVERINFO:
        HandleMsg<LanGetServerInfoMsg>(channel, std::move(reader), [](int source, int index, int length, std::string& info) {
            const serverInfo_t* server = Entry(source, index);
            info = server ? Cut(ServerInfoText(*server), length) : "";
        });
        return true;
    case CG_LAN_GETSERVERPING:
        HandleMsg<LanGetServerPingMsg>(channel, std::move(reader), [](int source, int index, int& ping) {
            const serverInfo_t* server = Entry(source, index);
            ping = server ? server->ping : -1;
        });
        return true;
    case CG_LAN_MARKSERVERVISIBLE:
        HandleMsg<LanMarkServerVisibleMsg>(channel, std::move(reader), [](int source, int index, bool visible) {
            int size;
            serverInfo_t* table = Table(source, size);
            if (!table) return;
            // An index of -1 marks the whole table, including slots beyond the current server
            // count.
            if (index == -1) {
                for (int i = 0; i < size; i++) table[i].visible = visible;
            } else if (index >= 0 && index < size) {
                table[index].visible = visible;
            }
        });
        return true;
    case CG_LAN_SERVERISVISIBLE:
        HandleMsg<LanServerIsVisibleMsg>(channel, std::move(reader), [](int source, int index, bool& visible) {
            const serverInfo_t* server = Entry(source, index);
            visible = server && server->visible;
        });
        return true;
    case CG_LAN_UPDATEVISIBLEPINGS:
        HandleMsg<LanUpdateVisiblePingsMsg>(channel, std::move(reader), [](int source, bool& pending) {
            pending = CL_CgameLanUpdateVisiblePings(source, CL_BrowserClock());
        });
        return true;
    case CG_LAN_RESETPINGS:
        HandleMsg<LanResetPingsMsg>(channel, std::move(reader), [](int source) {
            int size;
            serverInfo_t* table = Table(source, size);
            for (int i = 0; table && i < size; i++) {
                // Clearing the state and the attempts makes each server eligible again, so the
                // next update starts over with the first enabled round.
                table[i].pingState = 0;
                table[i].ping = -1;
                table[i].pingAttempts = 0;
            }
        });
        return true;
    case CG_LAN_SERVERSTATUS:
        HandleMsg<LanServerStatusMsg>(channel, std::move(reader), [](std::string address, int length, std::string& status, int& result) {
            std::tie(status, result) = CL_CgameLanServerStatus(address, length, CL_BrowserClock());
        });
        return true;
    case CG_LAN_RESETSERVERSTATUS:
        HandleMsg<LanResetServerStatusMsg>(channel, std::move(reader), [] {
            for (serverStatus_t& status : browser.status) {
                // A requested address gets a default port when it has none, so a zero port marks
                // the slot as holding no server, and retrieved lets the next query take it.
                status.address.port = 0;
                status.retrieved = true;
            }
        });
        return true;
    default:
        return false;
    }
}

} // namespace CL
