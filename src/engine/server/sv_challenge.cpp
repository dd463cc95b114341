// Challenges: random words handed out to "getchallenge" and used up by the request that presents them.
#include <algorithm>

#include "framework/Errors.h"
#include "server/ServerLocal.h"

namespace {

// Issues random challenges and checks the ones that come back. Issue stores the bytes with the
// sender's host, creation time and timeout, and sends out their hexadecimal text; Match turns such
// text back into bytes and erases the entry it finds. Both first remove expired entries from the
// one shared list, which is kept in order of issue.
constexpr const char CHALLENGE_REPLY[] = "challengeResponse %s";
// A longer challenge would not fit the reply datagram.
constexpr unsigned long MAX_CHALLENGE_BYTES = (MAX_MSGLEN - 64) / 2;

Cvar::Range<Cvar::Cvar<unsigned long>> challengeLength(
    "server.challenge.length", "Length in bytes of the challenge data (The hexadecimal representation will be twice as long)",
    0, 8, 1, 18446744073709551615ul);
Cvar::Range<Cvar::Cvar<unsigned long>> challengeCount("server.challenge.count", "Maximum number of active challenges kept in memory",
                                                      0, 1024, 1, 230584300921369395ul);

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Clears the ports for storing and for matching alike, so a sender returning from another port of
// the same host still matches.
netAddress_t HostOnly(const netAddress_t& address) {
    netAddress_t host = address;
    host.port = host.port4 = host.port6 = 0;
    return host;
}

} // namespace

Cvar::Range<Cvar::Cvar<int>> sv_challengeTimeout("server.challenge.timeout", "Timeout (in seconds) of a challenge", 0, 5, 1,
                                                 2147483647);

std::string ChallengeManager::ToText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string ChallengeManager::Issue(const netAddress_t& from, Clock::time_point now) {
    // The cvar's range allows far more than a datagram holds, so the length is capped here. The
    // default of 8 bytes gives 16 digits.
    unsigned long length = std::min(challengeLength.Get(), MAX_CHALLENGE_BYTES);
    Challenge challenge;
    challenge.bytes.resize(length);
    Sys::GenRandomBytes(challenge.bytes.data(), length);
    challenge.created = now;
    challenge.timeout = std::chrono::seconds(sv_challengeTimeout.Get());
    challenge.address = HostOnly(from);
    // Expired entries go first, so they do not push out live ones. With a limit of 1024 and 1024
    // still live, the oldest is dropped and the new one brings the count back to 1024.
    Cleanup(now);
    while (!challenges.empty() && challenges.size() >= challengeCount.Get()) challenges.pop_front();
    challenges.push_back(challenge);
    return ToText(challenge.bytes);
}

std::optional<std::vector<uint8_t>> ChallengeManager::FromText(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); i++) {
        int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

bool ChallengeManager::Match(const netAddress_t& from, const std::string& text, Clock::time_point now, Clock::duration* age) {
    std::optional<std::vector<uint8_t>> bytes = FromText(text);
    if (!bytes) return false;
    Cleanup(now);
    netAddress_t host = HostOnly(from);
    for (auto it = challenges.begin(); it != challenges.end(); ++it) {
        // Bytes and host must both agree, so a text presented by another host leaves the entry in
        // place.
        if (it->bytes != *bytes || !NET_CompareAdr(it->address, host)) continue;
        // Read before the erase, which invalidates the iterator.
        if (age) *age = now - it->created;
        challenges.erase(it);
        return true;
    }
    return false;
}

void ChallengeManager::Cleanup(Clock::time_point now) {
    // Each entry keeps the timeout it was issued with, so a later cvar change does not affect it,
    // and the whole list is scanned. With 5 seconds, an entry made at second 10 still matches at
    // exactly 15.
    std::erase_if(challenges, [now](const Challenge& c) { return c.created + c.timeout < now; });
}

ChallengeManager& SV_Challenges() {
    static ChallengeManager manager;
    return manager;
}

void SV_GetChallenge(const netAddress_t& from) {
    // In LAN-only mode other senders get no reply, and no challenge is stored for them.
    if (sv_private.Get() == ServerPrivate::LAN_ONLY && !NET_IsLANAddress(from)) return;
    std::string text = SV_Challenges().Issue(from, ChallengeManager::Clock::now());
    NET_OutOfBandPrint(NS_SERVER, from, CHALLENGE_REPLY, text);
}
