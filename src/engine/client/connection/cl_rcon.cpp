// The remote console client: "rcon" at the three security levels, the challenge round trip of level 2,
// and "rconDiscover", which asks the server for the level it requires.
#include "client/connection/cl_rcon.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "client/connection/cl_state.h"
#include "framework/Crypto.h"
#include "framework/CvarSystem.h"
#include "framework/InfoString.h"
#include "framework/Log.h"
#include "net/RconMessage.h"

namespace CL {

namespace {

// Turns two console commands into out-of-band requests and handles the replies that arrive later.
// A plain or encrypted-plain rcon request goes out at once, while a challenge-level one waits in
// pending until CL_RconChallengeResponse finds it by address, fills in the challenge and sends it.
// rconDiscover works in a similar way with discovering, where CL_RconInfoResponse must find the
// sender before it may change rconSecure. Both lists share pendingLock, and an entry is stored
// before its request is sent, so even a very quick reply finds it.
constexpr size_t MAX_DISCOVERING = 16;
constexpr const char NO_PASSWORD[] = "You must set '%s' before issuing an rcon command.";
constexpr const char NO_DESTINATION[] = "Connect to a server or set the '%s' cvar to issue rcon commands";
constexpr const char NO_DISCOVER_DESTINATION[] = "Connect to a server or set the '%s' cvar to discover rcon settings";
constexpr const char BAD_DESTINATION[] = "rcon: could not resolve '%s'";
constexpr const char INVALID_MESSAGE[] = "Invalid rcon message: %s";
constexpr const char UNWANTED_CHALLENGE[] = "Unwanted challenge response received.  Ignored.";
constexpr const char UNASKED_INFO[] = "rconInfoResponse from %s, which was not asked: ignored";
constexpr const char LOWERED[] = "rcon: %s lowers rcon.client.secure from %d to %d";


// Guards both lists below. The mutex is not recursive and CL_RconChallengeResponse calls Send
// while holding it, so Send must not lock it.
std::mutex pendingLock;
std::vector<RconMessage> pending;
// Only a server just asked may say which level it wants; anyone else could lower it.
std::vector<netAddress_t> discovering;

// Where rcon traffic goes: the current server once connected, else the destination cvar.
bool CL_ResolveRconDestination(netAddress_t& to) {
    // Relies on the order of the state values: from CA_CONNECTED upwards the channel's address is
    // used and the destination cvar is not read.
    if (cls.state >= CA_CONNECTED) {
        to = clc.netchan.remoteAddress;
        return true;
    }
    to = {};
    std::string text = rconDestination.Get();
    if (!NET_StringToAdr(text.c_str(), &to, NA_BAD)) {
        Log::Notice(BAD_DESTINATION, text);
        return false;
    }
    // An address given without a port gets the default one; the field is in network byte order,
    // hence htons.
    if (to.port == 0) to.port = htons(PORT_SERVER);
    return true;
}

// Encodes and sends one request; an invalid one is refused with its reason.
void Send(const RconMessage& message) {
    std::string reason = message.error;
    if (!reason.empty() || !message.Error(&reason)) {
        Log::Notice(INVALID_MESSAGE, reason);
        return;
    }
    if (message.secure == RconMessage::PLAIN) {
        NET_OutOfBandPrint(NS_CLIENT, message.remote, "rcon %s %s", message.password, message.command);
        return;
    }
    // SHA-256 gives 32 bytes for a password of any length, which is exactly the key size AES-256
    // takes.
    Crypto::Data key = Crypto::DigestSHA256(Crypto::Data(message.password.begin(), message.password.end()));
    // At the challenge level the challenge is encrypted together with the command: challenge "abc"
    // and command "status" give the plain text "abc status".
    std::string plain = message.secure == RconMessage::ENCRYPTED_CHALLENGE ? message.challenge + " " + message.command : message.command;
    Crypto::Data cipher;
    if (!Crypto::EncryptAES256(Crypto::Data(plain.begin(), plain.end()), key, cipher)) return;
    // The packet is formatted with %s, so a zero byte in the raw cipher would cut it short; Base64
    // has none.
    Crypto::Data text = Crypto::EncodeBase64(cipher);
    const char* method = message.secure == RconMessage::ENCRYPTED_PLAIN ? "PLAIN" : "CHALLENGE";
    NET_OutOfBandPrint(NS_CLIENT, message.remote, "srcon %s %s", method, std::string(text.begin(), text.end()));
}

class RconCmd : public Cmd::StaticCmd {
public:
    RconCmd() : Cmd::StaticCmd("rcon", Cmd::SYSTEM, "Sends a remote console command") {}
    void Run(const Cmd::Args& args) const override {
        if (rconPassword.Get().empty()) {
            Log::Notice(NO_PASSWORD, rconPassword.Name());
            return;
        }
        if (cls.state < CA_CONNECTED && rconDestination.Get().empty()) {
            Log::Notice(NO_DESTINATION, rconDestination.Name());
            return;
        }
        netAddress_t to;
        if (!CL_ResolveRconDestination(to)) return;
        RconMessage message(to, args.JoinQuoted(1), rconSecure.Get(), rconPassword.Get(), "");
        if (message.secure == RconMessage::ENCRYPTED_CHALLENGE) {
            std::lock_guard<std::mutex> lock(pendingLock);
            // The whole request is stored, so the later reply needs to supply nothing but the
            // challenge.
            pending.push_back(message);
            NET_OutOfBandPrint(NS_CLIENT, to, "getchallenge");
            return;
        }
        Send(message);
    }
};
RconCmd rconCmd;

class RconDiscoverCmd : public Cmd::StaticCmd {
public:
    RconDiscoverCmd() : Cmd::StaticCmd("rconDiscover", Cmd::SYSTEM, "Sends a request to the server to populate rcon.client cvars") {}
    void Run(const Cmd::Args&) const override {
        if (cls.state < CA_CONNECTED && rconDestination.Get().empty()) {
            Log::Notice(NO_DISCOVER_DESTINATION, rconDestination.Name());
            return;
        }
        netAddress_t to;
        if (!CL_ResolveRconDestination(to)) return;
        {
            std::lock_guard<std::mutex> lock(pendingLock);
            // With 16 entries waiting the oldest makes room, so after a 17th request the first
            // server's reply counts as unasked, unless its address is in the list again.
            if (discovering.size() >= MAX_DISCOVERING) discovering.erase(discovering.begin());
            discovering.push_back(to);
        }
        NET_OutOfBandPrint(NS_CLIENT, to, "rconinfo");
    }
};
RconDiscoverCmd rconDiscoverCmd;

} // namespace

void CL_RconChallengeResponse(const netAddress_t& from, const Cmd::Args& args) {
    std::lock_guard<std::mutex> lock(pendingLock);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // Requests to other addresses stay queued. Several to the same address are served in the
        // order they were issued, one for each challenge received.
        if (!NET_CompareAdr(from, it->remote)) continue;
        it->challenge = args.Argc() > 1 ? args.Argv(1) : "";
        Send(*it);
        // The entry goes whether or not Send accepted the message, so a refused request is not
        // retried. The erase invalidates the iterator, which is why the loop is left at once.
        pending.erase(it);
        return;
    }
    Log::Notice(UNWANTED_CHALLENGE);
}

void CL_RconInfoResponse(const netAddress_t& from, msg_t* msg) {
    std::string info = MSG_ReadBigString(msg);
    std::string sender = Net::AddressToString(from, true);
    {
        std::lock_guard<std::mutex> lock(pendingLock);
        auto asked = std::find_if(discovering.begin(), discovering.end(), [&](const netAddress_t& to) { return NET_CompareAdr(from, to); });
        if (asked == discovering.end()) {
            Log::Notice(UNASKED_INFO, sender);
            return;
        }
        // One request pays for one reply: a second reply from the same server is ignored unless it
        // was asked twice.
        discovering.erase(asked);
    }
    int level;
    // A missing or unparsable "secure" value leaves the cvar as it was, although the request has
    // been used up by then.
    if (!Cvar::ParseCvarValue(CL_InfoValue(info, "secure"), level)) return;
    int before = rconSecure.Get();
    if (level < before) Log::Warn(LOWERED, sender, before, level);
    rconSecure.Set(level);
}

} // namespace CL
