// Network addresses: comparison, text forms, parsing and the LAN test.
#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>

#include "framework/Log.h"
#include "net/net_local.h"

// Converts addresses between text, the engine's netAddress_t and socket structures, compares them,
// and decides whether one is on the local network. Text is split into host and port, the host is
// resolved, and the result is stored with its port; the way back builds a socket address and takes
// its numeric text. Ports stay in network byte order throughout and are converted only where text
// is parsed or made. A dual address stands for IPv4 or IPv6 according to the enabled flags at the
// moment of use, so its meaning follows them. The LAN test and NET_ShowIP share the interface
// table that starts here.
nip_localaddr_t localIP[MAX_IPS];
// Entries of localIP in use; those from this index on are not looked at.
int numIP = 0;

namespace {

// Relaxed access is enough because the flags stand alone: no other data is published through them.
std::atomic<int> enabledFlags{NET_ENABLEV4 | NET_ENABLEV6};

// The family a dual address stands for at the moment.
netadrtype_t EffectiveType(const netAddress_t& address) {
    if (address.type != NA_IP_DUAL) return address.type;
    return NET_DualIsIPv6() ? NA_IP6 : NA_IP;
}

// A dual address keeps one port for each family, so the port has to be chosen by the same rule as
// the type. The result is in network byte order.
uint16_t EffectivePort(const netAddress_t& address) {
    if (address.type != NA_IP_DUAL) return address.port;
    return NET_DualIsIPv6() ? address.port6 : address.port4;
}

// Parses a whole decimal port text from 1 to 65535.
bool ParsePort(const char* text, uint16_t* port) {
    // An empty text is an error, not a missing port: "host:" is refused.
    if (!*text) return false;
    unsigned value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot wrap however long the
        // text is. Leading zeros are accepted.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    *port = htons(static_cast<uint16_t>(value));
    return true;
}

// Bits that are 0 in the mask are ignored: under a mask byte of 0xf0, 0x25 and 0x2a both give 0x20
// and match.
bool MaskedEqual(const uint8_t* a, const uint8_t* b, const uint8_t* mask, int length) {
    for (int i = 0; i < length; i++) {
        if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
    }
    return true;
}

std::string NumericHost(const netAddress_t& address) {
    sockaddr_storage sadr;
    NET_AdrToSockaddr(address, &sadr);
    char host[48];
    NET_NumericHostName(reinterpret_cast<sockaddr*>(&sadr), host);
    return host;
}

} // namespace

int NET_EnabledFlags() {
    return enabledFlags.load(std::memory_order_relaxed);
}

void NET_SetEnabledFlags(int flags) {
    enabledFlags.store(flags, std::memory_order_relaxed);
}

bool NET_DualIsIPv6() {
    // Loaded once, so that both tests see the same flags.
    int flags = NET_EnabledFlags();
    // IPv6 wins if it is enabled and IPv4 is either off or has lower priority. With both enabled
    // and no priority flag the answer is IPv4, and so it is with neither.
    return (flags & NET_ENABLEV6) && (!(flags & NET_ENABLEV4) || (flags & NET_PRIOV6));
}

const char* NET_ErrorString() {
    int code = errno;
    if (code == 0) return "NO ERROR";
    return std::strerror(code);
}

// Ignores ports and the IPv6 scope. Dual addresses are resolved first, so one can match a plain
// address of the family it stands for. Types other than loopback, IPv4 and IPv6 never match, not
// even themselves.
bool NET_CompareBaseAdr(const netAddress_t& a, const netAddress_t& b) {
    netadrtype_t typeA = EffectiveType(a);
    netadrtype_t typeB = EffectiveType(b);
    if (typeA != typeB) return false;
    switch (typeA) {
    case NA_LOOPBACK:
        return true;
    case NA_IP:
        return std::memcmp(a.ip, b.ip, sizeof(a.ip)) == 0;
    case NA_IP6:
        return std::memcmp(a.ip6, b.ip6, sizeof(a.ip6)) == 0;
    default:
        Log::Notice("NET_CompareBaseAdr: bad address type");
        return false;
    }
}

bool NET_CompareAdr(const netAddress_t& a, const netAddress_t& b) {
    if (!NET_CompareBaseAdr(a, b)) return false;
    // Both ports are in network order and can be compared as they are. Two loopback addresses
    // match without this test.
    if (a.type == NA_IP || a.type == NA_IP6) return a.port == b.port;
    return true;
}

bool NET_IsLocalAddress(const netAddress_t& address) {
    return address.type == NA_LOOPBACK;
}

void NET_AdrToSockaddr(const netAddress_t& address, sockaddr_storage* out) {
    // A type not handled below leaves the structure zeroed, with a family of AF_UNSPEC.
    std::memset(out, 0, sizeof(*out));
    auto* in4 = reinterpret_cast<sockaddr_in*>(out);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    switch (EffectiveType(address)) {
    case NA_BROADCAST:
        in4->sin_family = AF_INET;
        in4->sin_port = address.port;
        in4->sin_addr.s_addr = INADDR_BROADCAST;
        break;
    case NA_IP:
        in4->sin_family = AF_INET;
        // No htons: the stored port is already in network order.
        in4->sin_port = EffectivePort(address);
        std::memcpy(&in4->sin_addr, address.ip, sizeof(address.ip));
        break;
    case NA_IP6:
        in6->sin6_family = AF_INET6;
        in6->sin6_port = EffectivePort(address);
        std::memcpy(&in6->sin6_addr, address.ip6, sizeof(address.ip6));
        // A link-local address is ambiguous without the interface it belongs to, so the scope must
        // travel with it.
        in6->sin6_scope_id = address.scope;
        break;
    case NA_MULTICAST6:
        in6->sin6_family = AF_INET6;
        in6->sin6_port = address.port;
        in6->sin6_addr = NET_MulticastGroup();
        break;
    default:
        break;
    }
}

void NET_Sockaddr6ToAdr(const sockaddr_in6& in, netAddress_t* address) {
    // Clears the whole record, so a caller must set fields of its own after this call.
    std::memset(address, 0, sizeof(*address));
    address->type = NA_IP6;
    std::memcpy(address->ip6, &in.sin6_addr, sizeof(address->ip6));
    address->port = in.sin6_port;
    address->scope = in.sin6_scope_id;
}

const char* NET_AdrToString(const netAddress_t& address) {
    // One buffer for all calls: the next call overwrites the text, so two results cannot be used
    // in one log line.
    static char text[48];
    std::string s = address.type == NA_IP || address.type == NA_IP6 || address.type == NA_IP_DUAL
        ? NumericHost(address) : Net::AddressToString(address);
    std::strncpy(text, s.c_str(), sizeof(text) - 1);
    // strncpy writes no terminator when the text fills the space it is given.
    text[sizeof(text) - 1] = '\0';
    return text;
}

namespace Net {

std::string AddressToString(const netAddress_t& address, bool withPort) {
    switch (address.type) {
    case NA_LOOPBACK:
        return "loopback";
    case NA_BOT:
        return "bot";
    case NA_IP:
    case NA_IP6:
    case NA_IP_DUAL:
        break;
    default:
        return "";
    }
    std::string text = NumericHost(address);
    // The brackets separate the colons of an IPv6 address from the one before the port. They are
    // added without a port too, and NET_SplitAddress takes them off again.
    if (EffectiveType(address) == NA_IP6) text = "[" + text + "]";
    if (withPort) text += ":" + std::to_string(ntohs(EffectivePort(address)));
    return text;
}

} // namespace Net

int NET_StringToAdr(const char* text, netAddress_t* address, int family) {
    // Tested before parsing, so the word is never looked up as a host name. It returns 1 although
    // its port is 0.
    if (std::strcmp(text, "loopback") == 0) {
        std::memset(address, 0, sizeof(*address));
        address->type = NA_LOOPBACK;
        return 1;
    }
    return NET_ParseAddress(text, address, family);
}

// Returns 1 for a valid port, 0 if the text has none and -1 for a bad one. The host buffer must
// hold MAX_ADDRESS_TEXT bytes; longer text is cut.
int NET_SplitAddress(const char* text, char* host, uint16_t* port) {
    std::strncpy(host, text, MAX_ADDRESS_TEXT - 1);
    host[MAX_ADDRESS_TEXT - 1] = '\0';

    const char* portText = nullptr;
    if (host[0] == '[') {
        // Drops the bracket. The old length is exactly the remaining characters plus their
        // terminator, so "[::1]:80" becomes "::1]:80", which is then cut at the bracket into "::1"
        // and "80".
        std::memmove(host, host + 1, std::strlen(host));
        char* close = std::strchr(host, ']');
        if (close) {
            *close = '\0';
            if (close[1] == ':') portText = close + 2;
        }
    } else {
        char* firstColon = std::strchr(host, ':');
        // Exactly one colon, as in "host:80", can only separate a port.
        if (firstColon && !std::strchr(firstColon + 1, ':')) {
            *firstColon = '\0';
            portText = firstColon + 1;
        } else if (firstColon) {
            // Two or more colons: a bare IPv6 address, with a port only after "]:".
            char* close = std::strchr(host, ']');
            if (close) {
                *close = '\0';
                if (close[1] == ':') portText = close + 2;
            }
        }
    }

    *port = htons(PORT_SERVER);
    if (!portText) return 0;
    // ParsePort leaves the port alone on failure, so after -1 it still holds the default.
    return ParsePort(portText, port) ? 1 : -1;
}

// Returns 0 on failure, 1 if the text named a port and 2 if the default was used.
int NET_ParseAddress(const char* text, netAddress_t* address, int family) {
    std::memset(address, 0, sizeof(*address));
    // Stays in place on the early returns, so a failed parse leaves an address marked bad.
    address->type = NA_BAD;

    char host[MAX_ADDRESS_TEXT];
    uint16_t port;
    int split = NET_SplitAddress(text, host, &port);
    if (split < 0) {
        Log::Notice("NET_ParseAddress: %s: port is not a number from 1 to 65535", text);
        return 0;
    }

    // A family other than these two lets the resolver choose either.
    sa_family_t sysFamily = family == NA_IP ? AF_INET : family == NA_IP6 ? AF_INET6 : AF_UNSPEC;
    sockaddr_storage sadr;
    if (!Sys_StringToSockaddr(host, reinterpret_cast<sockaddr*>(&sadr), sizeof(sadr), sysFamily)) return 0;

    if (sadr.ss_family == AF_INET) {
        address->type = NA_IP;
        std::memcpy(address->ip, &reinterpret_cast<sockaddr_in*>(&sadr)->sin_addr, sizeof(address->ip));
    } else if (sadr.ss_family == AF_INET6) {
        NET_Sockaddr6ToAdr(*reinterpret_cast<sockaddr_in6*>(&sadr), address);
    } else {
        return 0;
    }
    // Has to follow the conversion above, which clears the record and stores the port of the
    // resolved address.
    address->port = port;
    return split == 1 ? 1 : 2;
}

bool NET_IsLANAddress(const netAddress_t& address) {
    if (address.type == NA_LOOPBACK) return true;

    if (address.type == NA_IP) {
        const uint8_t* ip = address.ip;
        if (ip[0] == 10 || ip[0] == 127) return true;
        // The upper four bits select second bytes 16 to 31: 20 & 0xf0 is 16 and matches, 32 & 0xf0
        // is 32 and does not.
        if (ip[0] == 172 && (ip[1] & 0xf0) == 16) return true;
        if (ip[0] == 192 && ip[1] == 168) return true;
    } else if (address.type == NA_IP6) {
        const uint8_t* ip6 = address.ip6;
        // Link-local range: the first ten bits are fixed, so the second byte may be 0x80 to 0xbf.
        if (ip6[0] == 0xfe && (ip6[1] & 0xc0) == 0x80) return true;
        // Unique local range: masking the lowest bit accepts both 0xfc and 0xfd.
        if ((ip6[0] & 0xfe) == 0xfc) return true;
    } else {
        return false;
    }

    for (int i = 0; i < numIP; i++) {
        const nip_localaddr_t& entry = localIP[i];
        // Must precede the casts below, which read the entry as the socket structure of the
        // address's own family.
        if (entry.type != address.type) continue;
        if (address.type == NA_IP) {
            auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&entry.addr)->sin_addr);
            auto* m = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&entry.netmask)->sin_addr);
            // Also local is whatever shares a subnet with one of this machine's interfaces, even
            // if its range is public.
            if (MaskedEqual(address.ip, a, m, 4)) return true;
        } else {
            auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(&entry.addr)->sin6_addr);
            auto* m = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(&entry.netmask)->sin6_addr);
            if (MaskedEqual(address.ip6, a, m, 16)) return true;
        }
    }
    return false;
}

void NET_ShowIP() {
    for (int i = 0; i < numIP; i++) {
        char host[48];
        NET_NumericHostName(reinterpret_cast<const sockaddr*>(&localIP[i].addr), host);
        if (localIP[i].type == NA_IP) {
            Log::Notice("IP: %s", host);
        } else if (localIP[i].type == NA_IP6) {
            Log::Notice("IP6: %s", host);
        }
    }
}
