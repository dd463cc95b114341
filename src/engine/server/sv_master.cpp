// Master-server heartbeats: up to five masters, looked up on the resolver thread, told every five minutes.
#include <arpa/inet.h>

#include <array>
#include <string>

#include "framework/LegacyCommands.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Keeps the master servers informed that this server exists. Each heartbeat call first passes
// changed host names or address families to the resolver, then sends to every master whose time
// has come and whose address is known. A lookup that is still running only postpones that master.
// The same table of resolved addresses later tells SV_MasterChallenge2 whether an info request
// came from a master.
constexpr const char HEARTBEAT_TEXT[] = "heartbeat %s\n";
constexpr const char SENDING_IPV4[] = "Sending heartbeat (IPv4) to %s";
constexpr const char SENDING_IPV6[] = "Sending heartbeat (IPv6) to %s";
constexpr const char MASTER_DESCRIPTION[] = "address of a master server";
constexpr int HEARTBEAT_MSEC = 300000;

struct MasterServer {
    explicit MasterServer(const char* cvarName, const char* defaultHost) : address(cvarName, MASTER_DESCRIPTION, 0, defaultHost) {}

    // Zero until the first lookup; the slot is then kept and reused for later names.
    int resolverSlot = 0;
    int nextHeartbeat = 0;
    std::string lastChallenge;
    // Address type of the last request, with 0 for none so far.
    int lastChallengeType = 0;
    Cvar::Modified<Cvar::Cvar<std::string>> address;
    // The cvar's text as it was last handed to the resolver, for the log lines.
    std::string host;
};

// The project runs no master server: the shipped names can never resolve until an operator sets real ones.
std::array<MasterServer, 5> masters = {
    MasterServer("sv_master1", "master1.ashgrove.invalid"), MasterServer("sv_master2", "master2.ashgrove.invalid"),
    MasterServer("sv_master3", ""), MasterServer("sv_master4", ""), MasterServer("sv_master5", ""),
};

// Address families of the previous call. A difference makes every master look up its name again,
// even if no cvar changed.
int lastFamilies = 0;

void SendHeartbeat(netAddress_t address, const std::string& host, const char* game, const char* line) {
    if (address.type == NA_BAD) return;
    // The address is a copy, so the default port is not written back to the resolver's result.
    // Ports are kept in network byte order.
    if (address.port == 0) address.port = htons(PORT_MASTER);
    Net::serverNetLog.Notice(line, host);
    NET_OutOfBandPrint(NS_SERVER, address, HEARTBEAT_TEXT, game);
}

} // namespace

void SV_Heartbeat_f() {
    // Only makes the heartbeats due; the next SV_MasterHeartbeat sends them.
    for (MasterServer& master : masters) master.nextHeartbeat = 0;
}

void SV_ResolveMasterServers(int families) {
    for (MasterServer& master : masters) {
        std::optional<std::string> changed = master.address.GetModifiedValue();
        if (!changed && families == lastFamilies) continue;
        master.host = changed ? *changed : master.address.Get();
        master.nextHeartbeat = 0;
        if (families && !master.host.empty()) {
            if (!master.resolverSlot) master.resolverSlot = Net::DNSResolverAddSlot();
            Net::DNSResolverRequest(master.resolverSlot, master.host, families);
        } else if (master.resolverSlot) {
            Net::DNSResolverRequest(master.resolverSlot, "", 0);
        }
    }
    lastFamilies = families;
}

void SV_MasterHeartbeat(const char* game) {
    int families = NET_Enabled().value_or(0);
    if (sv_private.Get() > ServerPrivate::ADVERTISE_ALL) {
        // Passing no families withdraws the lookups. Once advertising is allowed again, the change
        // of families starts them anew.
        SV_ResolveMasterServers(0);
        return;
    }
    SV_ResolveMasterServers(families);
    for (MasterServer& master : masters) {
        if (master.nextHeartbeat > svs.time) continue;
        auto [ipv4, ipv6] = Net::DNSResolverGet(master.resolverSlot);
        // Not resolved (yet): tried again next frame.
        if (ipv4.type == NA_BAD && ipv6.type == NA_BAD) continue;
        // Set only after an address was found: a heartbeat sent at time 10000 is followed by the
        // next at 310000.
        master.nextHeartbeat = svs.time + HEARTBEAT_MSEC;
        SendHeartbeat(ipv4, master.host, game, SENDING_IPV4);
        SendHeartbeat(ipv6, master.host, game, SENDING_IPV6);
    }
}

void SV_MasterShutdown() {
    // Without this reset, a master told less than five minutes ago would not get the closing
    // heartbeat.
    SV_Heartbeat_f();
    SV_MasterHeartbeat("Ashgrove-dead");
}

std::string SV_MasterAddress(int index) {
    if (index < 0 || index >= static_cast<int>(masters.size())) return "";
    return masters[static_cast<size_t>(index)].address.Get();
}

// Remembers a master's challenge and returns the previous one if that came over the other address
// family. If "a" arrives over IPv4 and then "b" over IPv6, the second call returns "a". Repeats
// over one family, and senders that are no master, get an empty string.
std::string SV_MasterChallenge2(const netAddress_t& from, const std::string& challenge) {
    for (MasterServer& master : masters) {
        if (!master.resolverSlot) continue;
        auto [ipv4, ipv6] = Net::DNSResolverGet(master.resolverSlot);
        bool isMaster = (ipv4.type != NA_BAD && NET_CompareBaseAdr(ipv4, from)) || (ipv6.type != NA_BAD && NET_CompareBaseAdr(ipv6, from));
        if (!isMaster) continue;
        int previousType = master.lastChallengeType;
        std::string previous = std::move(master.lastChallenge);
        master.lastChallenge = challenge;
        master.lastChallengeType = from.type;
        // A master that asked from both families hears both challenges in the second answer.
        if (previousType && previousType != from.type) return previous;
    }
    return "";
}
