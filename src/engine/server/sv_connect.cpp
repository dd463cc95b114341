// The connect handshake: a "connect" request with a live challenge becomes a client slot with a channel.
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

constexpr const char WRONG_PROTOCOL[] = "print\nServer uses protocol version %i (yours is %i).";
constexpr const char BAD_CHALLENGE[] = "print\n[err_dialog]No or bad challenge for address.";
constexpr const char SERVER_FULL[] = "print\n%s";
constexpr const char GAME_REFUSED[] = "print\n[err_dialog]%s";
constexpr const char CONNECT_REPLY[] = "connectResponse";
constexpr const char ONLY_BOTS[] = "only bots on server";

// The slot this client held before: same host, and the same qport or the same port.
client_t* PreviousSlot(const netAddress_t& from, int qport) {
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (!NET_CompareBaseAdr(from, cl->netchan.remoteAddress)) continue;
        if (cl->netchan.qport == qport || from.port == cl->netchan.remoteAddress.port) return cl;
    }
    return nullptr;
}

// The slot taken by the very connect this one repeats: same address, port and qport, the same challenge.
client_t* AcceptedSlot(const netAddress_t& from, int qport, const std::string& challenge) {
    std::optional<std::vector<uint8_t>> bytes = ChallengeManager::FromText(challenge);
    if (!bytes || bytes->empty()) return nullptr;
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED || cl->challenge != *bytes || cl->netchan.qport != qport) continue;
        if (NET_CompareAdr(from, cl->netchan.remoteAddress)) return cl;
    }
    return nullptr;
}

// What a drop would have freed, for a client that comes back into its own live slot.
void ReleaseLiveSlot(client_t* cl) {
    if (cl->state < CS_CONNECTED) return;
    if (gvm.Running()) gvm.GameClientDisconnect(SV_ClientNum(cl));
    cl->outgoingQueue.clear();
    SV_CloseDownload(cl);
}

client_t* FreeSlot(const std::string& password, bool loopback) {
    const std::string privatePassword = sv_privatePassword->text;
    // The reserved slots open to the password; two empty ones match.
    int start = password == privatePassword ? 0 : std::min(sv_privateClients.Get(), svs.maxClients);
    for (int i = start; i < svs.maxClients; i++) {
        if (svs.clients[i].state == CS_FREE) return &svs.clients[i];
    }
    if (!loopback || sv_privateClients.Get() >= svs.maxClients) return nullptr;
    // The local player may push out a bot, but never a human.
    for (int i = start; i < svs.maxClients; i++) {
        if (!SV_IsBot(&svs.clients[i])) return nullptr;
    }
    client_t* last = &svs.clients[svs.maxClients - 1];
    SV_DropClientUnlessZombie(last, ONLY_BOTS);
    return last;
}

int ConnectedCount() {
    int count = 0;
    for (int i = 0; i < svs.maxClients; i++) {
        if (svs.clients[i].state >= CS_CONNECTED) count++;
    }
    return count;
}

} // namespace

void SVC_DirectConnect(const netAddress_t& from, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    // Slots point at game entities: without a running map there is nothing to join.
    if (!sv.gentities || !svs.clients) return;
    Log::Debug("SVC_DirectConnect ()");
    InfoMap info = InfoStringToMap(args.Argv(1));

    int version = atoi(info["protocol"].c_str());
    if (version != PROTOCOL_VERSION) {
        NET_OutOfBandPrint(NS_SERVER, from, WRONG_PROTOCOL, PROTOCOL_VERSION, version);
        Log::Debug("    rejected connect from version %i", version);
        return;
    }
    int qport = atoi(info["qport"].c_str());
    bool loopback = from.type == NA_LOOPBACK;

    // The reply to the connect that took the slot was lost and the client asks again: the challenge is spent
    // and the repeat may come after the reconnect limit, so it gets its slot as it is, however late.
    if (!loopback && AcceptedSlot(from, qport, info["challenge"])) {
        NET_OutOfBandPrint(NS_SERVER, from, CONNECT_REPLY);
        Log::Debug("%s: connect repeated, reply sent again", Net::AddressToString(from, true));
        return;
    }

    client_t* previous = PreviousSlot(from, qport);
    if (previous && svs.time - previous->lastConnectTime < sv_reconnectlimit->intValue * 1000) {
        Log::Debug("%s: reconnect rejected: too soon", Net::AddressToString(from, true));
        return;
    }

    if (loopback) {
        info["ip"] = "loopback";
    } else {
        if (!SV_Challenges().Match(from, info["challenge"], ChallengeManager::Clock::now())) {
            NET_OutOfBandPrint(NS_SERVER, from, BAD_CHALLENGE);
            return;
        }
        info["ip"] = Net::AddressToString(from);
    }

    client_t* cl = previous;
    if (cl) {
        Log::Notice("%s:reconnect", Net::AddressToString(from, true));
        ReleaseLiveSlot(cl);
    } else {
        cl = FreeSlot(info["password"], loopback);
        if (!cl) {
            NET_OutOfBandPrint(NS_SERVER, from, SERVER_FULL, sv_fullmsg->text);
            Log::Debug("Rejected a connection.");
            return;
        }
    }

    int clientNum = SV_ClientNum(cl);
    // Rebuilt in place: the record is too large for a temporary on the stack.
    std::destroy_at(cl);
    std::construct_at(cl);
    Log::Notice("Client %i connecting", clientNum);
    cl->gentityNum = clientNum;
    SV_GentityNum(clientNum)->r.svFlags = 0;
    Netchan_Setup(NS_SERVER, &cl->netchan, from, qport);
    if (!loopback) cl->challenge = *ChallengeManager::FromText(info["challenge"]);
    Br_strncpyz(cl->pubkey, info["pubkey"].c_str(), sizeof(cl->pubkey));
    info.erase("pubkey");
    Br_strncpyz(cl->userinfo, InfoMapToString(info).c_str(), sizeof(cl->userinfo));

    std::string reason;
    if (gvm.GameClientConnect(reason, clientNum, true, false)) {
        NET_OutOfBandPrint(NS_SERVER, from, GAME_REFUSED, reason);
        Log::Debug("Game rejected a connection: %s.", reason);
        std::destroy_at(cl);
        std::construct_at(cl);
        return;
    }

    SV_UserinfoChanged(cl);
    NET_OutOfBandPrint(NS_SERVER, from, CONNECT_REPLY);
    Log::Debug("Going from CS_FREE to CS_CONNECTED for %s", cl->name);
    cl->state = CS_CONNECTED;
    cl->gamestateMessageNum = -1;
    cl->lastPacketTime = cl->lastConnectTime = cl->nextSnapshotTime = svs.time;

    int connected = ConnectedCount();
    if (connected == 1 || connected == svs.maxClients) SV_Heartbeat_f();
}
