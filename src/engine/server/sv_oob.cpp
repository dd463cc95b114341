// Connectionless requests: dispatch, the status, info and ping replies, the flood guard and server.private.
#include <cstring>

#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/huffman.h"
#include "server/ServerLocal.h"

namespace {

// Answers packets that belong to no connection. SV_ConnectionlessPacket reads the first word and
// hands the request to its handler; status and info requests first pass SV_CheckDRDoS, which
// limits how many replies a network can draw, and then the server.private policy. The flood guard
// is one table shared by all senders, and a check that lets a request through also records it, so
// it must be asked once per request.
constexpr const char PRIVATE_DESCRIPTION[] =
    "Controls how much the server advertises: 0 - Advertise everything, 1 - Don't advertise but reply to status queries, "
    "2 - Don't reply to status queries but accept connections, 3 - Only accept LAN connections";
constexpr const char PACKET_LINE[] = "SV packet %s : %s";
constexpr const char BAD_PACKET[] = "bad connectionless packet from %s: %s";
constexpr const char FLOOD_NOTICE[] = "Detected flood of getinfo/getstatus connectionless packets";
constexpr const char ATTACK_NOTICE4[] = "Possible DRDoS attack to address %i.%i.%i.%i, ignoring getinfo/getstatus connectionless packet";
constexpr const char ATTACK_NOTICE6[] = "Possible DRDoS attack to address %s, ignoring getinfo/getstatus connectionless packet";
constexpr const char STATUS_REPLY[] = "statusResponse\n%s\n%s";
constexpr const char PLAYER_LINE[] = "%i %i \"%s\"\n";
constexpr const char INFO_REPLY[] = "infoResponse\n%s";
constexpr const char PING_REPLY[] = "ack\n";

constexpr int FLOOD_SLOTS = 48;
constexpr int FLOOD_WINDOW = 2000;
constexpr int FLOOD_WARNING_INTERVAL = 1000;
constexpr int MAX_REQUESTS_PER_NETWORK = 4;
constexpr int CONNECT_HUFFMAN_START = 12;

struct FloodSlot {
    netAddress_t address;
    int time;
    bool used;
};

struct FloodGuard {
    FloodSlot slots[FLOOD_SLOTS] = {};
    int lastFloodWarning = 0;
    int lastAttackWarning = 0;
    bool warnedFlood = false;
    bool warnedAttack = false;
};

FloodGuard floodGuard;

// Allows the first warning and then one per interval. The separate flag is needed because a last
// time of 0 would otherwise look like a real warning when the clock is below 1000.
bool WarningDue(bool& warned, int& last, int now) {
    if (warned && now - last < FLOOD_WARNING_INTERVAL) return false;
    warned = true;
    last = now;
    return true;
}

void LogAttack(const netAddress_t& masked) {
    if (masked.type == NA_IP) {
        Net::serverNetLog.Notice(ATTACK_NOTICE4, masked.ip[0], masked.ip[1], masked.ip[2], masked.ip[3]);
    } else {
        Net::serverNetLog.Notice(ATTACK_NOTICE6, NET_AdrToString(masked));
    }
}

// The challenge word of a status or info request, when it has a usable one.
const std::string* ChallengeWord(const Cmd::Args& args) {
    if (args.Argc() < 2) return nullptr;
    // A backslash separates keys and values in an info string, so such a challenge could add keys
    // of its own to the reply.
    if (args.Argv(1).find('\\') != std::string::npos) return nullptr;
    return &args.Argv(1);
}

bool StatusRepliesAllowed() {
    return sv_private.Get() < ServerPrivate::NO_STATUS;
}

int ClientScore(int clientNum) {
    if (!sv.gameClients) return 0;
    int score;
    // Copied bytewise because the score lies at a byte offset inside memory laid out by the game.
    std::memcpy(&score, SV_GameClientNum(clientNum) + Game::GCLIENT_SCORE, sizeof(score));
    return score;
}

void StatusReply(const netAddress_t& from, const Cmd::Args& args) {
    // Comes before the policy check, so requests that get no answer still count towards the limit.
    if (SV_CheckDRDoS(from, Sys::Milliseconds())) return;
    if (!StatusRepliesAllowed()) return;
    InfoMap info = InfoStringToMap(Cvar::BuildInfoString(Cvar::SERVERINFO, false));
    if (const std::string* challenge = ChallengeWord(args)) info["challenge"] = *challenge;
    std::string players;
    for (int i = 0; i < svs.maxClients; i++) {
        const client_t* cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) continue;
        players += Str::Sprintf(PLAYER_LINE, ClientScore(i), cl->ping, cl->name);
    }
    NET_OutOfBandPrint(NS_SERVER, from, STATUS_REPLY, InfoMapToString(info), players);
}

void InfoReply(const netAddress_t& from, const Cmd::Args& args) {
    if (SV_CheckDRDoS(from, Sys::Milliseconds())) return;
    if (!StatusRepliesAllowed()) return;
    if (!SV_Running()) return;
    int privateCount = 0, bots = 0, humans = 0;
    for (int i = 0; i < svs.maxClients; i++) {
        const client_t* cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) continue;
        // A private slot counts as private whoever holds it, even a bot, and is reported among the
        // clients.
        if (i < sv_privateClients.Get()) privateCount++;
        else if (SV_IsBot(cl)) bots++;
        else humans++;
    }
    InfoMap info;
    if (const std::string* challenge = ChallengeWord(args)) {
        info["challenge"] = *challenge;
        // Also stores this challenge, so it is called even when there turns out to be no earlier
        // one to report.
        std::string previous = SV_MasterChallenge2(from, *challenge);
        if (!previous.empty()) info["challenge2"] = previous;
    }
    info["protocol"] = std::to_string(PROTOCOL_VERSION);
    info["hostname"] = sv_hostname->text;
    info["serverload"] = std::to_string(svs.serverLoad);
    info["mapname"] = sv_mapname->text;
    info["clients"] = std::to_string(humans + privateCount);
    info["bots"] = std::to_string(bots);
    int publicSlots = std::max(0, sv_maxclients->intValue - sv_privateClients.Get());
    // Free private slots are hidden: with 20 slots, 2 of them private and one of those in use, the
    // reply says 19.
    info["sv_maxclients"] = std::to_string(publicSlots + privateCount);
    std::string stats = Cvar::GetValue("sv_statsURL");
    if (!stats.empty()) info["stats"] = stats;
    info["gamename"] = GAME_NAME;
    NET_OutOfBandPrint(NS_SERVER, from, INFO_REPLY, InfoMapToString(info));
}

} // namespace

bool ParseCvarValue(Str::StringRef text, ServerPrivate& out) {
    int value;
    // The range is checked before the cast, and out keeps its old value when the text is refused.
    if (!Cvar::ParseCvarValue(text, value) || value < 0 || value > 3) return false;
    out = static_cast<ServerPrivate>(value);
    return true;
}

std::string SerializeCvarValue(ServerPrivate value) {
    return std::to_string(static_cast<int>(value));
}

// Settable on the command line only: the reply policy must not change under a running server.
Cvar::Cvar<ServerPrivate> sv_private("server.private", PRIVATE_DESCRIPTION, Cvar::INIT, ServerPrivate::LAN_ONLY);

// Returns true when the request should be ignored. LAN senders pass without being recorded. Others
// are counted by network rather than by host, so neighbouring addresses share one allowance.
bool SV_CheckDRDoS(const netAddress_t& from, int now) {
    if (NET_IsLANAddress(from)) return false;
    netAddress_t masked = from;
    // Ports are cleared so that entries differ by network alone.
    masked.port = masked.port4 = masked.port6 = 0;
    if (masked.type == NA_IP) {
        masked.ip[3] = 0;
    } else if (masked.type == NA_IP6) {
        // Keeps the first 7 bytes, a 56-bit prefix, where IPv4 keeps 3 bytes.
        std::memset(masked.ip6 + 7, 0, sizeof(masked.ip6) - 7);
    } else {
        return true;
    }

    int recent = 0, sameNetwork = 0, oldest = 0;
    for (int i = 0; i < FLOOD_SLOTS; i++) {
        const FloodSlot& slot = floodGuard.slots[i];
        // A request recorded at 5000 counts up to 6999 and has expired at 7000.
        if (slot.used && now < slot.time + FLOOD_WINDOW) {
            recent++;
            if (NET_CompareBaseAdr(slot.address, masked)) sameNetwork++;
        }
        const FloodSlot& best = floodGuard.slots[oldest];
        // Unused slots count as the oldest of all.
        if ((!slot.used && best.used) || (slot.used == best.used && slot.time < best.time)) oldest = i;
    }
    // All 48 slots filled within two seconds means a flood from many networks, and nobody outside
    // the LAN is answered until a slot expires.
    if (recent == FLOOD_SLOTS) {
        if (WarningDue(floodGuard.warnedFlood, floodGuard.lastFloodWarning, now)) Net::serverNetLog.Notice(FLOOD_NOTICE);
        return true;
    }
    // Five requests within the window pass, and the sixth finds five recorded and is refused.
    // Refused ones are not recorded, so they do not prolong the block.
    if (sameNetwork > MAX_REQUESTS_PER_NETWORK) {
        if (WarningDue(floodGuard.warnedAttack, floodGuard.lastAttackWarning, now)) LogAttack(masked);
        return true;
    }
    // Fewer than 48 recent entries means the oldest slot is unused or expired, so no entry that
    // still counts is overwritten.
    floodGuard.slots[oldest] = {masked, now, true};
    return false;
}

void SV_ResetFloodGuard() {
    floodGuard = FloodGuard();
}

void SV_ConnectionlessPacket(const netAddress_t& from, msg_t* msg) {
    msg->oob = true;
    msg->readcount = 0;
    msg->bit = 0;
    // Steps over the four-byte marker in front of the text.
    MSG_ReadLong(msg);
    // The length is tested first so the comparison stays within the received bytes. A connect
    // request arrives compressed and has to be unpacked before its line can be read.
    if (msg->cursize >= 4 + 7 && std::memcmp(msg->data + 4, "connect", 7) == 0) {
        static_assert(CONNECT_HUFFMAN_START == 12);
        Huffman_DecompressMessage(msg);
    }
    std::string line = MSG_ReadStringLine(msg);
    Cmd::Args args(line);
    // An empty line has no first word to look at.
    if (args.Argc() == 0) return;
    const std::string& request = args.Argv(0);
    Net::serverNetLog.Debug(PACKET_LINE, Net::AddressToString(from, true), request);

    if (request == "getstatus") {
        StatusReply(from, args);
    } else if (request == "getinfo") {
        InfoReply(from, args);
    } else if (request == "getchallenge") {
        SV_GetChallenge(from);
    } else if (request == "connect") {
        SVC_DirectConnect(from, args);
    } else if (request == "rcon" || request == "srcon") {
        SV_RemoteCommand(from, args, Sys::Milliseconds());
    } else if (request == "rconinfo") {
        SV_RconInfo(from);
    } else if (request == "disconnect") {
    } else if (request == "ping") {
        if (sv_private.Get() < ServerPrivate::NO_STATUS) NET_OutOfBandPrint(NS_SERVER, from, PING_REPLY);
    } else {
        Net::serverNetLog.Verbose(BAD_PACKET, Net::AddressToString(from, true), args.Join());
    }
}
