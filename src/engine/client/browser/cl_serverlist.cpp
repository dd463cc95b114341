// The server browser: master lists, local broadcasts, pings with challenges and full status requests,
// and the out-of-band replies that fill the lists.
#include "client/browser/cl_serverlist.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "client/connection/cl_state.h"
#include "framework/CommandSystem.h"
#include "framework/Crypto.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace CL {

namespace {

// Handles the console commands that look for game servers and the connectionless replies that come
// back. Requests go out as out-of-band datagrams, and replies enter later through CL_MasterPacket,
// CL_ServerInfoPacket and CL_ServerStatusResponse, so the two halves meet only in the shared
// browser record. A global request notes which masters were asked, their replies add bare
// addresses, and a ping answered with the right challenge fills in names, maps and player counts.
// A local scan adds servers straight from their info replies. Ping and status requests live in
// small fixed tables whose slots are reused when they run out.
constexpr const char GLOBALSERVERS_USAGE[] = "(<master# 0-5 - 1> | *) [<protocol>] [<keywords>]";
constexpr const char ADDRESS_USAGE[] = "[-4|-6] <server>";
constexpr const char ADDRESS_TYPE_WARNING[] = "only -4 or -6 as address type understood.";
constexpr const char RESOLVING[] = "CL_GlobalServers_f: Resolving %s";
constexpr const char RESOLVE_FAILED[] = "CL_GlobalServers_f: Could not resolve address of master %s";
constexpr const char RESOLVED_MASTER[] = "CL_GlobalServers_f: %s resolved to %s";
constexpr const char REQUESTING[] = "CL_GlobalServers_f: Requesting servers from master %s…";
constexpr const char NO_MASTER[] = "CL_GlobalServers_f: No master server address given";
constexpr const char SCANNING[] = "Scanning for servers on the local network…";
constexpr const char RESPONSE_TRACE[] = "CL_ServersResponsePacket";
constexpr const char CHANGED_MIND[] = "Master changed its mind about packet count!";
constexpr const char PACKET_OF[] = "CL_ServersResponsePacket: packet %d of %d";
constexpr const char LABEL_OVERFLOW[] = "CL_GSRFeaturedLabel: overflow";
constexpr const char PARSED[] = "%d servers parsed, %d new, %d duplicate (total %d)";
constexpr const char LINKS_TRACE[] = "CL_ServerLinksResponsePacket";
constexpr const char LINKS_PARSED[] = "%d server address pairs parsed";
constexpr const char NOT_FROM_MASTER[] = "%s from %s, not a master just queried: ignored";
constexpr const char OTHER_PROTOCOL[] = "Different protocol info packet: %s";
constexpr const char OTHER_GAME[] = "Different game info packet: %s";
constexpr const char WRONG_CHALLENGE[] = "wrong challenge for ping response from %s";
constexpr const char PING_TIME[] = "ping time %dms from %s";
constexpr const char INFO_TOO_LONG[] = "infoResponse from %s: info string of %d characters is too long";
constexpr const char LOCAL_FULL[] = "MAX_OTHER_SERVERS hit, dropping infoResponse";
constexpr const char EVICT_WAITING[] = "CL_GetFreePing: evicting outstanding ping request";
constexpr const char EVICT_DONE[] = "CL_GetFreePing: evicting completed ping record";
constexpr const char NOT_CONNECTED[] = "Not connected to a server.";
// Upper bound on the addresses read from one master datagram; duplicates count towards it too.
constexpr int MAX_SERVERSPERPACKET = 256;
// One linked pair on the wire: 4 bytes of IPv4 address, 2 of port, 16 of IPv6 address and 2 of
// port, 24 in all.
constexpr int LINK_RECORD_BYTES = 24;

Log::Logger serverInfoLog("client.serverinfo");

// make_unique value-initialises the record, so its counters start at zero. It stands above the
// browser reference because objects in one source file are initialised in order, and that
// reference dereferences this pointer.
std::unique_ptr<serverBrowser_t> browserRecord = std::make_unique<serverBrowser_t>();

// When the setting has no value, both address families count as enabled.
int NetEnabled() {
    return NET_Enabled().value_or(NET_ENABLEV4 | NET_ENABLEV6);
}

// Zeroes an entry for reuse but carries its visible flag over, because that flag belongs to the
// table position and may have been set before any server was stored there.
void ClearEntry(serverInfo_t& server, const netAddress_t& adr) {
    bool visible = server.visible;
    std::memset(static_cast<void*>(&server), 0, sizeof(server));
    server.adr = adr;
    server.visible = visible;
}

// "[-4|-6] <server>" into an address with the default port; false (usage or nothing printed) otherwise.
bool ParseServerArgument(int firstArgument, netAddress_t& adr) {
    int argc = Cmd_ArgCount();
    int family = NA_BAD;
    // With firstArgument 1, "ping -6 host" has argc 3 and takes this branch, while "ping host" has
    // argc 2 and leaves the family open. An unknown type only warns, and the lookup goes on with
    // no family chosen.
    if (argc == firstArgument + 2) {
        std::string kind = Cmd_Argument(firstArgument);
        if (kind == "-4") family = NA_IP;
        else if (kind == "-6") family = NA_IP6;
        else Log::Warn(ADDRESS_TYPE_WARNING);
    }
    std::string server = Cmd_Argument(argc - 1);
    adr = {};
    if (!NET_StringToAdr(server.c_str(), &adr, family)) return false;
    // Ports are kept in network byte order throughout, hence htons here and the plain memcpy of
    // ports out of master replies.
    if (adr.port == 0) adr.port = htons(PORT_SERVER);
    return true;
}

// Builds one request and sends it to one master or to each configured one. For example
// "globalservers 2 86 empty full" reads sv_master3 and sends "getserversExt", the game name, then
// "86 dual empty full".
void CL_GlobalServers_f() {
    int argc = Cmd_ArgCount();
    if (argc < 2) {
        Cmd_PrintUsage(GLOBALSERVERS_USAGE);
        return;
    }
    std::string which = Cmd_Argument(1);
    int first = 0, last = MAX_MASTER_SERVERS - 1;
    if (which != "*") {
        // Exactly one digit is accepted, from 0 to MAX_MASTER_SERVERS - 1. The cvar names count
        // from one, so 0 stands for sv_master1.
        if (which.size() != 1 || which[0] < '0' || which[0] >= '0' + MAX_MASTER_SERVERS) {
            Cmd_PrintUsage(GLOBALSERVERS_USAGE);
            return;
        }
        first = last = which[0] - '0';
    }
    int protocol = argc > 2 ? std::atoi(Cmd_Argument(2)) : 0;
    std::string command = Str::Sprintf("getserversExt %s %d dual", cl_gamename.Get(), protocol);
    for (int i = 3; i < argc; i++) command += std::string(" ") + Cmd_Argument(i);
    if (command.size() > MAX_STRING_CHARS - 1) command.resize(MAX_STRING_CHARS - 1);

    // Forgets the masters of the previous request, so late replies from them are refused unless
    // they are asked again below. It also keeps the array in bounds, since the loop adds at most
    // MAX_MASTER_SERVERS addresses.
    browser.numQueriedMasters = 0;
    for (int index = first; index <= last; index++) {
        std::string name = Cvar::GetValue(Str::Sprintf("sv_master%d", index + 1));
        if (name.empty()) {
            // An empty cvar is worth a warning only when that one master was asked for; with "*"
            // unset masters are skipped quietly.
            if (first == last) Log::Warn(NO_MASTER);
            continue;
        }
        serverInfoLog.Debug(RESOLVING, name);
        netAddress_t adr{};
        int found = NET_StringToAdr(name.c_str(), &adr, NA_BAD);
        if (!found) {
            serverInfoLog.Warn(RESOLVE_FAILED, name.c_str());
            continue;
        }
        if (found == 2 || adr.port == 0) adr.port = htons(PORT_MASTER);
        serverInfoLog.Verbose(RESOLVED_MASTER, name.c_str(), Net::AddressToString(adr, true));
        serverInfoLog.Debug(REQUESTING, name.c_str());
        // The value -1 hides the old entries, as loops up to this count do not run, and tells
        // ServersResponsePacket to start a new list at the first reply. This is reached only after
        // a master resolved, so a request that fails entirely leaves the old list in place.
        browser.numglobalservers = -1;
        browser.numserverLinks = 0;
        // From here on, info replies that match no waiting ping are no longer added to the local
        // list.
        browser.pingUpdateSource = 1;
        browser.queriedMasters[browser.numQueriedMasters++] = adr;
        NET_OutOfBandPrint(NS_CLIENT, adr, "%s", command);
    }
}

// Empties the local list, then calls out on four consecutive ports by IPv4 broadcast and IPv6
// multicast. Both rounds together make 16 sends, so one lost datagram need not hide a server.
// CL_ServerInfoPacket drops the second answer from an address it already listed.
void CL_LocalServers_f() {
    serverInfoLog.Verbose(SCANNING);
    browser.numlocalservers = 0;
    browser.pingUpdateSource = 0;
    for (serverInfo_t& server : browser.localServers) ClearEntry(server, netAddress_t{});
    // The fixed word stands where a challenge would be. Answers to a scan are taken by the local
    // list path, which does not check it.
    static const std::string packet = NET_OutOfBandHeader() + "getinfo xxx";
    for (int round = 0; round < 2; round++) {
        for (int port = PORT_SERVER; port <= PORT_SERVER + 3; port++) {
            netAddress_t to{};
            to.type = NA_BROADCAST;
            to.port = htons(static_cast<uint16_t>(port));
            NET_SendPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), to);
            to.type = NA_MULTICAST6;
            NET_SendPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), to);
        }
    }
}

// Starts one timed ping. A free slot is preferred, and only when all are in use does
// CL_GetFreePing choose one to overwrite. The slot must be complete, challenge included, before
// the request is sent, because the reply is matched against it.
void CL_Ping_f() {
    int argc = Cmd_ArgCount();
    if (argc != 2 && argc != 3) {
        Cmd_PrintUsage(ADDRESS_USAGE);
        return;
    }
    netAddress_t adr;
    if (!ParseServerArgument(1, adr)) return;
    ping_t* slot = nullptr;
    for (ping_t& ping : browser.pings) {
        if (ping.adr.port == 0) {
            slot = &ping;
            break;
        }
    }
    if (!slot) slot = CL_GetFreePing();
    *slot = ping_t{};
    slot->adr = adr;
    slot->start = CL_BrowserClock();
    slot->time = -1;
    CL_MakePingChallenge(slot);
    // Null info leaves the names and counts of listed entries alone and only sets their ping state
    // and ping back to 0 until the answer comes.
    CL_SetServerInfoByAddress(adr, nullptr, 0, 0);
    CL_SendPingRequest(*slot);
}

// Without an argument this asks the server the client is playing on, which needs an active
// connection that is not a demo. The print flag set on the slot makes CL_ServerStatusResponse
// write the answer to the console.
void CL_ServerStatus_f() {
    int argc = Cmd_ArgCount();
    netAddress_t adr{};
    if (argc == 1) {
        if (cls.state != CA_ACTIVE || clc.demoplaying) {
            Log::Notice(NOT_CONNECTED);
            Cmd_PrintUsage(ADDRESS_USAGE);
            return;
        }
        adr = clc.serverAddress;
    } else if (argc == 2 || argc == 3) {
        if (!ParseServerArgument(1, adr)) return;
    } else {
        Cmd_PrintUsage(ADDRESS_USAGE);
        return;
    }
    NET_OutOfBandPrint(NS_CLIENT, adr, "getstatus");
    serverStatus_t* slot = CL_GetServerStatusSlot(adr);
    // The slot may have belonged to another server. The reply is matched by this address, so it
    // has to be set before the answer is handled.
    slot->address = adr;
    slot->startTime = CL_BrowserClock();
    slot->pending = true;
    slot->print = true;
}

void CL_ShowIP_f() { NET_ShowIP(); }

// The featured label after a packet header: to the next separator, at most 31 characters kept.
void ReadLabel(const uint8_t* data, int length, int pos, char (&label)[32]) {
    int n = 0;
    for (; pos < length && data[pos] != '\\' && data[pos] != '/' && data[pos] != 0; pos++) {
        // The last byte is kept for the terminator, so a label of 32 or more characters is cut to
        // 31 with a warning.
        if (n == static_cast<int>(sizeof(label)) - 1) {
            Log::Warn(LABEL_OVERFLOW);
            break;
        }
        label[n++] = static_cast<char>(data[pos]);
    }
    label[n] = '\0';
}

// A decimal number ending exactly at a NUL; the position after the NUL, or -1.
int ReadHeaderNumber(const uint8_t* data, int length, int pos, int& value) {
    int start = pos;
    int64_t number = 0;
    while (pos < length && data[pos] >= '0' && data[pos] <= '9') {
        number = number * 10 + (data[pos] - '0');
        if (number > 1000000) return -1;
        pos++;
    }
    if (pos == start || pos >= length || data[pos] != 0) return -1;
    value = static_cast<int>(number);
    return pos + 1;
}

// Adds the addresses of one master datagram to the global list. An optional header of packet
// number, packet total and label, each number ended by a NUL, comes before the entries. With a
// malformed header the label stays empty and reading resumes at the next separator.
void ServersResponsePacket(const uint8_t* data, int length, int pos, bool extended) {
    serverInfoLog.Debug(RESPONSE_TRACE);
    // First reply since the request: the list really starts here. The packet total is cleared as
    // well, so that a total left from an earlier request is not mistaken for a change. Later
    // packets append.
    if (browser.numglobalservers == -1) {
        browser.numglobalservers = 0;
        browser.numMasterPackets = 0;
    }
    char label[32] = {};
    if (pos < length && data[pos] == 0) {
        int number = 0, total = 0;
        int next = ReadHeaderNumber(data, length, pos + 1, number);
        if (next >= 0) next = ReadHeaderNumber(data, length, next, total);
        if (next >= 0 && number >= 1 && total >= 1 && number <= total) {
            // A different total means the packets no longer belong to one series, so the entries
            // gathered so far are dropped.
            if (browser.numMasterPackets > 0 && total != browser.numMasterPackets) {
                Log::Debug(CHANGED_MIND);
                browser.numglobalservers = 0;
            }
            browser.numMasterPackets = total;
            serverInfoLog.Debug(PACKET_OF, number, total);
            ReadLabel(data, length, next, label);
        }
    }
    while (pos < length && data[pos] != '\\' && data[pos] != '/') pos++;

    // Addresses are collected here first, because a later address in the same packet may still
    // turn an earlier one into the preferred half of a linked pair.
    std::vector<netAddress_t> entries;
    int parsed = 0, duplicates = 0;
    while (pos < length && parsed < MAX_SERVERSPERPACKET) {
        netAddress_t adr{};
        // An IPv4 entry is a backslash, 4 address bytes and 2 port bytes, 7 in all; an IPv6 entry
        // is a slash, 16 and 2, so 19. Address bytes may themselves equal a separator, so entries
        // are stepped over by size, not searched for. A truncated entry or an unknown separator
        // ends the list.
        if (data[pos] == '\\' && length - pos >= 7) {
            adr.type = NA_IP;
            std::memcpy(adr.ip, data + pos + 1, 4);
            std::memcpy(&adr.port, data + pos + 5, 2);
            pos += 7;
        } else if (extended && data[pos] == '/' && length - pos >= 19) {
            adr.type = NA_IP6;
            std::memcpy(adr.ip6, data + pos + 1, 16);
            std::memcpy(&adr.port, data + pos + 17, 2);
            pos += 19;
        } else {
            break;
        }
        parsed++;
        bool duplicate = false;
        for (int i = 0; i < browser.numglobalservers && !duplicate; i++) duplicate = NET_CompareAdr(adr, browser.globalServers[i].adr);
        for (const netAddress_t& taken : entries) duplicate = duplicate || NET_CompareAdr(adr, taken);
        // A server reachable over both families is listed once. If this address is one half of a
        // link and the other half was already taken from this packet, the two are merged. This
        // works only with links that arrived before the packet.
        for (int i = 0; i < browser.numserverLinks && !duplicate; i++) {
            const netAddress_t& link = browser.serverLinks[i];
            netAddress_t half{}, other{};
            half.type = adr.type;
            other.type = adr.type == NA_IP ? NA_IP6 : NA_IP;
            std::memcpy(half.ip, link.ip, 4);
            std::memcpy(half.ip6, link.ip6, 16);
            std::memcpy(other.ip, link.ip, 4);
            std::memcpy(other.ip6, link.ip6, 16);
            half.port = adr.type == NA_IP ? link.port4 : link.port6;
            other.port = adr.type == NA_IP ? link.port6 : link.port4;
            if (!NET_CompareAdr(adr, half)) continue;
            for (netAddress_t& taken : entries) {
                if (!NET_CompareAdr(taken, other)) continue;
                int enabled = NetEnabled();
                // IPv6 is chosen when it is enabled and either has priority or IPv4 is disabled.
                // With both enabled and no priority set, the entry keeps the IPv4 address and
                // port4.
                bool six = (enabled & NET_ENABLEV6) && ((enabled & NET_PRIOV6) || !(enabled & NET_ENABLEV4));
                taken = link;
                taken.type = six ? NA_IP6 : NA_IP;
                taken.port = six ? link.port6 : link.port4;
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            duplicates++;
            continue;
        }
        entries.push_back(adr);
    }

    int added = 0;
    for (const netAddress_t& adr : entries) {
        // The table is full: the remaining addresses are dropped, and added then comes out lower
        // than parsed minus duplicates.
        if (browser.numglobalservers >= MAX_GLOBAL_SERVERS) break;
        serverInfo_t& server = browser.globalServers[browser.numglobalservers++];
        // The cgame may have marked the whole table visible before the entries came in.
        ClearEntry(server, adr);
        Br_strncpyz(server.label, label, sizeof(server.label));
        server.ping = -1;
        added++;
    }
    serverInfoLog.Debug(PARSED, parsed, added, duplicates, browser.numglobalservers);
}

// Reads the pairs that tell which IPv4 and IPv6 addresses belong to one server. Each such packet
// replaces the earlier links, and an incomplete record at the end is ignored.
void ServerLinksResponsePacket(const uint8_t* data, int length, int pos) {
    serverInfoLog.Debug(LINKS_TRACE);
    if (pos >= length || data[pos] != 0) return;
    pos++;
    browser.numserverLinks = 0;
    while (length - pos >= LINK_RECORD_BYTES && browser.numserverLinks < MAX_GLOBAL_SERVERS) {
        netAddress_t& link = browser.serverLinks[browser.numserverLinks++];
        link = netAddress_t{};
        link.type = NA_IP_DUAL;
        std::memcpy(link.ip, data + pos, 4);
        std::memcpy(&link.port4, data + pos + 4, 2);
        std::memcpy(link.ip6, data + pos + 6, 16);
        std::memcpy(&link.port6, data + pos + 22, 2);
        pos += LINK_RECORD_BYTES;
    }
    serverInfoLog.Debug(LINKS_PARSED, browser.numserverLinks);
}

// One text line of a reply, to a newline, a NUL or the end, at most limit characters.
std::string ReadLine(msg_t* msg, size_t limit) {
    std::string line;
    while (true) {
        int c = MSG_ReadByte(msg);
        if (c == -1 || c == 0 || c == '\n') break;
        if (line.size() < limit) line.push_back(static_cast<char>(c));
    }
    return line;
}

void Print(const std::string& text) { Cmd::GetEnv()->Print(text); }

} // namespace

serverBrowser_t& browser = *browserRecord;

int CL_BrowserClock() { return Sys::Milliseconds(); }

void CL_InitServerList() {
    Cmd_AddCommand("globalservers", CL_GlobalServers_f);
    Cmd_AddCommand("localservers", CL_LocalServers_f);
    Cmd_AddCommand("ping", CL_Ping_f);
    Cmd_AddCommand("serverstatus", CL_ServerStatus_f);
    Cmd_AddCommand("showip", CL_ShowIP_f);
}

// Works on the raw bytes because the entries are binary and may hold NULs, which would end a
// string read early. The command name starts after the 4-byte out-of-band marker and runs to a
// separator or NUL. For a shorter packet the name is empty and the result is false.
bool CL_MasterPacket(const netAddress_t& from, msg_t* msg) {
    const uint8_t* data = msg->data;
    int length = msg->cursize;
    int pos = 4;
    while (pos < length && data[pos] != '\\' && data[pos] != '/' && data[pos] != 0) pos++;
    std::string command(reinterpret_cast<const char*>(data) + 4, pos - 4);
    if (command != "getserversResponse" && command != "getserversExtResponse" && command != "getserversExtResponseLinks") return false;
    // Anyone could otherwise fill or reset the list.
    bool queried = false;
    for (int i = 0; i < browser.numQueriedMasters && !queried; i++) queried = NET_CompareAdr(from, browser.queriedMasters[i]);
    if (!queried) {
        serverInfoLog.Verbose(NOT_FROM_MASTER, command, Net::AddressToString(from, true));
        // Still true: the packet was recognised as a master reply, so the caller need not try it
        // as anything else.
        return true;
    }
    if (command == "getserversExtResponseLinks") ServerLinksResponsePacket(data, length, pos);
    else ServersResponsePacket(data, length, pos, command == "getserversExtResponse");
    return true;
}

// Takes an info reply for a waiting ping, or else as the answer to a local scan. Replies with
// another protocol, another game or too long an info string are dropped before either use.
void CL_ServerInfoPacket(const netAddress_t& from, msg_t* msg) {
    std::string info = MSG_ReadBigString(msg);
    std::string sender = Net::AddressToString(from, true);
    if (std::atoi(CL_InfoValue(info, "protocol").c_str()) != PROTOCOL_VERSION) {
        serverInfoLog.Verbose(OTHER_PROTOCOL, info);
        return;
    }
    std::string game = CL_InfoValue(info, "gamename");
    if (game.empty() || Br_stricmp(game.c_str(), GAME_NAME) != 0) {
        serverInfoLog.Verbose(OTHER_GAME, info);
        return;
    }
    if (info.size() >= MAX_INFO_STRING) {
        serverInfoLog.Verbose(INFO_TOO_LONG, sender, static_cast<int>(info.size()));
        return;
    }

    for (ping_t& ping : browser.pings) {
        // Skips free slots, slots already answered and other addresses. A ping is therefore timed
        // once, and a repeated reply cannot change its result.
        if (ping.adr.port == 0 || ping.time != -1 || !NET_CompareAdr(from, ping.adr)) continue;
        // The challenge shows that the reply answers this very request. On a mismatch the slot
        // keeps waiting, so the right reply can still complete it.
        if (CL_InfoValue(info, "challenge") != ping.challenge) {
            serverInfoLog.Verbose(WRONG_CHALLENGE, sender);
            return;
        }
        ping.time = CL_BrowserClock() - ping.start;
        serverInfoLog.Debug(PING_TIME, ping.time, sender);
        Br_strncpyz(ping.info, info.c_str(), sizeof(ping.info));
        int netType = from.type == NA_IP || from.type == NA_BROADCAST ? 1 : from.type == NA_IP6 ? 2 : 0;
        // The address family is known from the sender and not from the server's text, so it is
        // written into the info string, where CL_SetServerInfo reads it back with the other keys.
        Info_SetValueForKey(ping.info, "nettype", std::to_string(netType).c_str(), false);
        CL_SetServerInfoByAddress(from, ping.info, 1, ping.time);
        return;
    }

    // No ping was waiting, so the reply counts only while a local scan is the latest request.
    if (browser.pingUpdateSource != 0) return;
    for (int i = 0; i < browser.numlocalservers; i++) {
        if (NET_CompareAdr(from, browser.localServers[i].adr)) return;
    }
    if (browser.numlocalservers >= MAX_OTHER_SERVERS) {
        Log::Notice(LOCAL_FULL);
        return;
    }
    // Only the address and neutral values are stored here. The name, map and player counts come
    // from CL_SetServerInfoByAddress once this server answers a ping.
    serverInfo_t& server = browser.localServers[browser.numlocalservers++];
    server.adr = from;
    server.hostName[0] = server.mapName[0] = server.game[0] = server.gameName[0] = '\0';
    server.load = -1;
    server.ping = -1;
    server.clients = server.maxClients = server.minPing = server.maxPing = 0;
    server.pingState = server.pingAttempts = server.needPassword = 0;
    server.netType = from.type;
    std::string text = MSG_ReadString(msg);
    if (!text.empty()) {
        if (text.back() == '\n') text.pop_back();
        Log::Notice("%s: %s", sender, text);
    }
}

// Turns a status reply into one string for the slot and, if asked, prints it. Settings are
// followed by a backslash, then each player line with a backslash before it, then a closing one.
// Settings "\a\b" and the player "5 40 Bob" give "\a\b\\5 40 Bob\", where the doubled backslash
// marks the start of the players. Replies from addresses without a slot are ignored.
void CL_ServerStatusResponse(const netAddress_t& from, msg_t* msg) {
    serverStatus_t* slot = nullptr;
    for (serverStatus_t& status : browser.status) {
        if (NET_CompareAdr(from, status.address)) {
            slot = &status;
            break;
        }
    }
    if (!slot) return;

    // The slot holds 8,191 characters; a long player list is cut there.
    std::string text = ReadLine(msg, BIG_INFO_STRING - 1);
    if (slot->print) {
        Print("Server settings:");
        for (const auto& [key, value] : InfoStringToMap(text)) Print(Str::Sprintf("%-24s%s", key, value));
    }
    text += "\\";
    if (slot->print) {
        Print("\nPlayers:");
        Print("num: score: ping: name:");
    }
    for (int number = 0;; number++) {
        std::string line = ReadLine(msg, BIG_INFO_STRING - 1);
        if (line.empty()) break;
        // The check comes before appending, so the last line may run past the slot size; the
        // bounded copy below does the final cut. Lines after that are still read, so that printing
        // covers them.
        if (text.size() < BIG_INFO_STRING) text += "\\" + line;
        if (slot->print) {
            int score = std::atoi(line.c_str());
            // A player line is score, ping and name parted by single spaces: "5 40 Bob" gives 5,
            // 40 and Bob. The name is everything after the second space, so it may contain spaces.
            // Without that space it prints as unknown.
            size_t space = line.find(' ');
            int ping = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
            size_t second = space == std::string::npos ? std::string::npos : line.find(' ', space + 1);
            std::string name = second == std::string::npos ? "unknown" : line.substr(second + 1);
            Print(Str::Sprintf("%-2d   %-3d    %-3d   %s", number, score, ping, name));
        }
    }
    text += "\\";
    Br_strncpyz(slot->string, text.c_str(), sizeof(slot->string));
    slot->time = CL_BrowserClock();
    slot->address = from;
    slot->pending = false;
    // Marks the slot as finished with, which lets CL_GetServerStatusSlot hand it to another
    // server. A reply that was not printed leaves the mark as it was.
    if (slot->print) slot->retrieved = true;
}

// Returns the slot with the earliest start, even if its ping is still unanswered, and never null.
// On equal starts the later slot wins. Nothing is cleared, so the caller has to overwrite the
// slot.
ping_t* CL_GetFreePing() {
    ping_t* best = &browser.pings[0];
    for (ping_t& ping : browser.pings) {
        if (ping.start <= best->start) best = &ping;
    }
    if (best->time < 0) serverInfoLog.Verbose(EVICT_WAITING);
    else serverInfoLog.Verbose(EVICT_DONE);
    return best;
}

// Six random bytes become exactly eight base64 characters without padding, which with the
// terminator fill the nine bytes of the field.
void CL_MakePingChallenge(ping_t* ping) {
    // The server tokenizes the request: "//" or "/*" would start a comment and cut the challenge.
    do {
        uint8_t bytes[6];
        Sys::GenRandomBytes(bytes, sizeof(bytes));
        Crypto::Data encoded = Crypto::EncodeBase64(Crypto::Data(bytes, bytes + sizeof(bytes)));
        size_t n = std::min<size_t>(encoded.size(), sizeof(ping->challenge) - 1);
        std::memcpy(ping->challenge, encoded.data(), n);
        ping->challenge[n] = '\0';
    } while (std::strstr(ping->challenge, "//") || std::strstr(ping->challenge, "/*"));
}

// The slot must already hold its address and challenge, since both are sent as they are.
void CL_SendPingRequest(const ping_t& ping) {
    NET_OutOfBandPrint(NS_CLIENT, ping.adr, "getinfo %s", ping.challenge);
}

// With null info only the ping state and ping change. Otherwise the fields are read by key from
// the info string, and a value that does not start with a number counts as 0.
void CL_SetServerInfo(serverInfo_t* server, const char* info, int pingState, int ping) {
    if (info) {
        std::string text = info;
        auto number = [&](const char* key) { return std::atoi(CL_InfoValue(text, key).c_str()); };
        // Taking the field as a reference to an array keeps its size, so sizeof gives 128 and not
        // the size of a pointer.
        auto copy = [&](char (&field)[128], const char* key) { Br_strncpyz(field, CL_InfoValue(text, key).c_str(), sizeof(field)); };
        server->clients = number("clients");
        server->bots = number("bots");
        copy(server->hostName, "hostname");
        server->load = number("serverload");
        copy(server->mapName, "mapname");
        server->maxClients = number("sv_maxclients");
        copy(server->game, "game");
        server->netType = number("nettype");
        server->minPing = number("minping");
        server->maxPing = number("maxping");
        server->needPassword = number("g_needpass");
        copy(server->gameName, "gamename");
    }
    server->pingState = pingState;
    server->ping = ping;
}

// The same server can be in both lists, so each matching entry is updated. While the global count
// is -1 that loop does not run.
void CL_SetServerInfoByAddress(const netAddress_t& from, const char* info, int pingState, int ping) {
    for (int i = 0; i < browser.numlocalservers; i++) {
        if (NET_CompareAdr(from, browser.localServers[i].adr)) CL_SetServerInfo(&browser.localServers[i], info, pingState, ping);
    }
    for (int i = 0; i < browser.numglobalservers; i++) {
        if (NET_CompareAdr(from, browser.globalServers[i].adr)) CL_SetServerInfo(&browser.globalServers[i], info, pingState, ping);
    }
}

// Picks a slot in order of preference: one already used for this address, then one whose answer
// was printed, then the one started longest ago. That last choice may drop a request still
// waiting. The slot comes back unchanged, so the caller must set the address and the flags.
serverStatus_t* CL_GetServerStatusSlot(const netAddress_t& from) {
    for (serverStatus_t& status : browser.status) {
        if (NET_CompareAdr(from, status.address)) return &status;
    }
    for (serverStatus_t& status : browser.status) {
        if (status.retrieved) return &status;
    }
    serverStatus_t* oldest = &browser.status[0];
    for (serverStatus_t& status : browser.status) {
        if (status.startTime < oldest->startTime) oldest = &status;
    }
    return oldest;
}

} // namespace CL
