// The socket layer: UDP sockets for IPv4 and IPv6, the IPv6 multicast group, the SOCKS5 relay,
// the local interface table and the system resolver. Every socket call of the engine is here.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "framework/CommandSystem.h"
#include "framework/LegacyCommands.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/net_local.h"
#include "net/net_socks.h"

namespace {

// Our own choice of LAN discovery group: site-local scope, "vessar" in the group id.
constexpr const char* DEFAULT_MCAST6_ADDR = "ff05::7665:7373:6172";
// How many ports in a row OpenSockets tries when a port was asked for. With port 0 the system
// picks one, and a single try is made.
constexpr int MAX_BIND_TRIES = 10;

struct NetCvars {
    legacyCvar_t* enabled;
    legacyCvar_t* ip;
    legacyCvar_t* ip6;
    legacyCvar_t* port;
    legacyCvar_t* port6;
    legacyCvar_t* mcast6addr;
    legacyCvar_t* mcast6iface;
    legacyCvar_t* socksEnabled;
    legacyCvar_t* socksServer;
    legacyCvar_t* socksPort;
    legacyCvar_t* socksUsername;
    legacyCvar_t* socksPassword;
};
// The pointers are null until the first GetCvars, which NET_ConfigureSockets runs before anything
// here reads them.
NetCvars cv;

// A descriptor of -1 means closed. multicast6_socket may hold the same descriptor as ip6_socket,
// so code that closes it must compare the two first.
int ip_socket = -1;
int ip6_socket = -1;
int socks_socket = -1;
int multicast6_socket = -1;

// While this is set, IPv4 traffic goes through the proxy. socksRelayAddr has a meaning only then.
bool usingSocks = false;
sockaddr_in socksRelayAddr;

// OpenSockets fills in the group, and joining and leaving both use it. boundto6 is the address and
// port that the IPv6 socket really got, which can differ from the cvars.
ipv6_mreq curgroup;
sockaddr_in6 boundto6;

// The state last asked for, not proof of an open socket: it stays true when every bind failed.
bool networkingEnabled = false;
bool serverMode = false;

void (*masterServerReset)() = nullptr;

void ResetMasterServers() {
    if (masterServerReset) masterServerReset();
}

// Registers the cvars and reports whether any changed since the last call (clearing the marks).
bool GetCvars() {
    bool modified = false;
    auto get = [&](const char* name, const char* value) {
        legacyCvar_t* var = Cvar_Get(name, value, Cvar::LATCH);
        // The marks are gathered with |= over all the cvars, then cleared, so each change is
        // reported by one call only.
        modified |= var->modified;
        var->modified = false;
        return var;
    };
    cv.enabled = get("net_enabled", "3");
    cv.ip = get("net_ip", "0.0.0.0");
    cv.ip6 = get("net_ip6", "::");
    cv.port = get("net_port", "27960");
    cv.port6 = get("net_port6", "27960");
    cv.mcast6addr = get("net_mcast6addr", DEFAULT_MCAST6_ADDR);
    cv.mcast6iface = get("net_mcast6iface", "");
    cv.socksEnabled = get("net_socksEnabled", "0");
    cv.socksServer = get("net_socksServer", "");
    cv.socksPort = get("net_socksPort", "1080");
    cv.socksUsername = get("net_socksUsername", "");
    cv.socksPassword = get("net_socksPassword", "");
    // Read-only reports of the configuration, registered once so that a call that changes
    // nothing keeps them.
    static bool reportsRegistered = false;
    if (!reportsRegistered) {
        Cvar_Get("net_currentPort", "0", Cvar::ROM);
        Cvar_Get("net_currentPort6", "0", Cvar::ROM);
        reportsRegistered = true;
    }
    return modified;
}

// Takes a pointer so that the variable is reset to -1 with the close. A second call then does
// nothing, instead of closing a number the system may have reused.
void CloseSocket(int* fd) {
    if (*fd == -1) return;
    close(*fd);
    *fd = -1;
}

// ReadSocket depends on this: it reads until the system reports that nothing is waiting, and would
// hang on a blocking socket.
bool SetNonBlocking(int fd) {
    int yes = 1;
    return ioctl(fd, FIONBIO, &yes) != -1;
}

// Wraps past the reserved ports: 65535 is followed by 1024, not by 0, which would ask the system
// for any port.
int NextPort(int port) {
    return port >= 65535 ? 1024 : port + 1;
}

// The port is copied as it is, in network byte order. A family other than IPv4 or IPv6 gives
// NA_BAD with all other fields zero.
void SockaddrToAdr(const sockaddr_storage& in, netAddress_t* out) {
    std::memset(out, 0, sizeof(*out));
    if (in.ss_family == AF_INET) {
        auto& in4 = reinterpret_cast<const sockaddr_in&>(in);
        out->type = NA_IP;
        std::memcpy(out->ip, &in4.sin_addr, sizeof(out->ip));
        out->port = in4.sin_port;
    } else if (in.ss_family == AF_INET6) {
        NET_Sockaddr6ToAdr(reinterpret_cast<const sockaddr_in6&>(in), out);
    } else {
        out->type = NA_BAD;
    }
}

void GetLocalAddress() {
    // The table is rebuilt from nothing, so after a failed query it is empty rather than stale.
    numIP = 0;
    ifaddrs* list;
    if (getifaddrs(&list) == -1) {
        Log::Notice("NET_GetLocalAddress: Unable to get list of network interfaces: %s", NET_ErrorString());
        return;
    }
    // The enabled flags decide which families are listed, so OpenSockets sets them before it calls
    // this function.
    int flags = NET_EnabledFlags();
    for (ifaddrs* it = list; it && numIP < MAX_IPS; it = it->ifa_next) {
        // An interface can come without an address or netmask, and both are read below, so such
        // entries are skipped along with those that are down.
        if (!(it->ifa_flags & IFF_UP) || !it->ifa_name || !it->ifa_addr || !it->ifa_netmask) continue;
        sa_family_t family = it->ifa_addr->sa_family;
        netadrtype_t type;
        size_t size;
        if (family == AF_INET && (flags & NET_ENABLEV4)) {
            type = NA_IP;
            size = sizeof(sockaddr_in);
        } else if (family == AF_INET6 && (flags & NET_ENABLEV6)) {
            type = NA_IP6;
            size = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        nip_localaddr_t& entry = localIP[numIP++];
        std::memset(&entry, 0, sizeof(entry));
        // The copy stops one byte short of the field, and the memset above has already put the
        // terminator there.
        std::strncpy(entry.ifname, it->ifa_name, sizeof(entry.ifname) - 1);
        entry.type = type;
        entry.family = family;
        std::memcpy(&entry.addr, it->ifa_addr, size);
        std::memcpy(&entry.netmask, it->ifa_netmask, size);
    }
    freeifaddrs(list);
    NET_ShowIP();
}

// A non-blocking UDP socket of the family; -1 with the error number, logged under the caller's name.
int OpenUdpSocket(int family, const char* caller, int* error) {
    // On each failure path errno is stored before the logging and closing that could change it.
    // OpenSockets uses the number to decide whether another port is worth trying.
    int fd = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (fd == -1) {
        *error = errno;
        Log::Warn("%s: socket: %s", caller, NET_ErrorString());
        return -1;
    }
    if (!SetNonBlocking(fd)) {
        *error = errno;
        Log::Warn("%s: ioctl FIONBIO: %s", caller, NET_ErrorString());
        close(fd);
        return -1;
    }
    return fd;
}

// Binds the socket, or closes it with the error number logged under the caller's name.
bool BindUdpSocket(int fd, const sockaddr* address, socklen_t length, const char* caller, int* error) {
    // On failure the socket is already closed, so the caller just returns -1 and must not close it
    // again.
    if (bind(fd, address, length) != -1) return true;
    *error = errno;
    Log::Warn("%s: bind: %s", caller, NET_ErrorString());
    close(fd);
    return false;
}

// Opens one IPv6 socket; -1 with the error number (0 for a lookup failure) when it fails.
int NET_IP6Socket(const char* host, int port, sockaddr_in6* bindto, int* error) {
    *error = 0;
    // The brackets serve the log line only, to keep the address apart from the port: "::1" with
    // port 27960 shows as [::1]:27960. Port 0 shows as *.
    const char* pre = "";
    const char* post = "";
    std::string shown = host;
    if (!*host) {
        pre = "[";
        shown = "::";
        post = "]";
    } else if (std::strchr(host, ':')) {
        pre = "[";
        post = "]";
    }
    Log::Notice("Opening IP6 socket: %s%s%s:%s", pre, shown, post, port ? std::to_string(port) : std::string("*"));

    int fd = OpenUdpSocket(PF_INET6, "NET_IP6Socket", error);
    if (fd == -1) return -1;
    int yes = 1;
    // Keeps IPv4 traffic off this socket. Without it, a wildcard IPv6 socket could claim the IPv4
    // side of the port too, and the IPv4 bind to the same number would fail; both default to
    // 27960. A refusal is only logged.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes)) == -1) {
        Log::Warn("NET_IP6Socket: setsockopt IPV6_V6ONLY: %s", NET_ErrorString());
    }

    sockaddr_in6 address{};
    if (*host) {
        sockaddr_storage resolved;
        // A failed lookup leaves the error number at 0, so OpenSockets does not take it for a
        // missing address family and goes on with its remaining tries.
        if (!Sys_StringToSockaddr(host, reinterpret_cast<sockaddr*>(&resolved), sizeof(resolved), AF_INET6)) {
            close(fd);
            return -1;
        }
        address = reinterpret_cast<sockaddr_in6&>(resolved);
    } else {
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
    }
    // The port is set after the lookup, which resolves the host alone and overwrites the whole
    // structure.
    address.sin6_port = htons(static_cast<uint16_t>(port));
    if (!BindUdpSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address), "NET_IP6Socket", error)) return -1;
    socklen_t length = sizeof(address);
    // Reads the address back because with port 0 only the system knows which port was assigned.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (bindto) *bindto = address;
    return fd;
}

// Opens the IPv4 socket; -1 with the error number when it fails, else the bound port in *bound.
int NET_IPSocket(const char* host, int port, int* bound, int* error) {
    *error = 0;
    Log::Notice("Opening IP socket: %s:%s", *host ? host : "0.0.0.0", port ? std::to_string(port) : std::string("*"));

    int fd = OpenUdpSocket(PF_INET, "NET_IPSocket", error);
    if (fd == -1) return -1;
    int yes = 1;
    // The system refuses to send to a broadcast address without this option. If it cannot be set,
    // the socket is still used for everything else.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof(yes)) == -1) {
        Log::Warn("NET_IPSocket: setsockopt SO_BROADCAST: %s", NET_ErrorString());
    }

    sockaddr_in address{};
    if (*host) {
        sockaddr_storage resolved;
        if (!Sys_StringToSockaddr(host, reinterpret_cast<sockaddr*>(&resolved), sizeof(resolved), AF_INET)) {
            close(fd);
            return -1;
        }
        address = reinterpret_cast<sockaddr_in&>(resolved);
    } else {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = INADDR_ANY;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!BindUdpSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address), "NET_IPSocket", error)) return -1;
    socklen_t length = sizeof(address);
    // The port the system assigned is needed by the caller, both for the SOCKS request and for
    // net_currentPort.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *bound = ntohs(address.sin_port);
    return fd;
}

// Reads from the SOCKS control connection until parse has the bytes it needs.
// False after a receive error or a closed connection (already logged or reported as bad response).
bool ReceiveReply(Socks::Reply (*parse)(const uint8_t*, size_t), Socks::Reply* reply) {
    uint8_t buffer[64];
    size_t have = 0;
    // The parser runs before each read, at first with no bytes, and again after every piece that
    // arrives, so a reply split over several segments is put together. A connection closed early
    // or a full buffer gives true with BAD_RESPONSE; false is returned only for a receive error.
    for (;;) {
        *reply = parse(buffer, have);
        if (reply->status != Socks::ReplyStatus::NEED_MORE) return true;
        if (have == sizeof(buffer)) break;
        ssize_t n = recv(socks_socket, buffer + have, sizeof(buffer) - have, 0);
        if (n == -1) {
            // A signal that interrupts the wait is no failure, so the read is repeated.
            if (errno == EINTR) continue;
            Log::Notice("NET_OpenSocks: recv: %s", NET_ErrorString());
            return false;
        }
        if (n == 0) break;
        have += n;
    }
    reply->status = Socks::ReplyStatus::BAD_RESPONSE;
    return true;
}

bool SendRequest(const std::string& request) {
    // MSG_NOSIGNAL turns a connection closed by the proxy into an error result instead of a
    // SIGPIPE, which would end the process. A partly sent request counts as a failure too.
    if (send(socks_socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) return true;
    Log::Notice("NET_OpenSocks: send: %s", NET_ErrorString());
    return false;
}

// The handshake steps after the connection; true when the relay address was received.
bool SocksHandshake(int port) {
    std::string user = cv.socksUsername->text;
    std::string password = cv.socksPassword->text;
    // One of the two being set is enough to offer a login, so a user name with an empty password
    // works.
    bool withLogin = !user.empty() || !password.empty();

    if (!SendRequest(Socks::Greeting(withLogin))) return false;
    Socks::Reply reply;
    if (!ReceiveReply(Socks::ParseMethodReply, &reply)) return false;
    if (reply.status == Socks::ReplyStatus::BAD_RESPONSE) {
        Log::Notice("NET_OpenSocks: bad response");
        return false;
    }
    // A proxy may only pick a method we offered.
    if (reply.status == Socks::ReplyStatus::DENIED || (reply.code == 2 && !withLogin)) {
        Log::Notice("NET_OpenSocks: request denied");
        return false;
    }

    // Code 2 means that the proxy chose the login. With any other accepted method the exchange
    // goes straight on to the relay request.
    if (reply.code == 2) {
        std::string login;
        // Building fails when either text exceeds MAX_CREDENTIAL, and then nothing of the login is
        // sent.
        if (!Socks::BuildLogin(user, password, &login)) {
            Log::Notice("NET_OpenSocks: user name or password is longer than %d bytes", static_cast<int>(Socks::MAX_CREDENTIAL));
            return false;
        }
        if (!SendRequest(login)) return false;
        if (!ReceiveReply(Socks::ParseLoginReply, &reply)) return false;
        if (reply.status == Socks::ReplyStatus::BAD_RESPONSE) {
            Log::Notice("NET_OpenSocks: bad response");
            return false;
        }
        if (reply.status == Socks::ReplyStatus::DENIED) {
            Log::Notice("NET_OpenSocks: authentication failed");
            return false;
        }
    }

    // The request names the local UDP port in network byte order, which is why the IPv4 socket has
    // to be bound before the handshake.
    if (!SendRequest(Socks::AssociateRequest(htons(static_cast<uint16_t>(port))))) return false;
    if (!ReceiveReply(Socks::ParseAssociateReply, &reply)) return false;
    switch (reply.status) {
    case Socks::ReplyStatus::OK:
        socksRelayAddr = reply.relay;
        return true;
    case Socks::ReplyStatus::DENIED:
        Log::Notice("NET_OpenSocks: request denied: %i", reply.code);
        return false;
    case Socks::ReplyStatus::NOT_IPV4:
        Log::Notice("NET_OpenSocks: relay address is not IPV4: %i", reply.code);
        return false;
    default:
        Log::Notice("NET_OpenSocks: bad response");
        return false;
    }
}

// Runs on a blocking socket, so opening the sockets waits here until the proxy answers or the
// connection fails. Each failure closes the control connection and leaves usingSocks false.
void NET_OpenSocks(int port) {
    usingSocks = false;
    Log::Notice("Opening connection to SOCKS server.");

    socks_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socks_socket == -1) {
        Log::Warn("NET_OpenSocks: socket: %s", NET_ErrorString());
        return;
    }

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int status = getaddrinfo(cv.socksServer->text, nullptr, &hints, &result);
    if (status != 0) {
        Log::Warn("NET_OpenSocks: gethostbyname: %s", gai_strerror(status));
        CloseSocket(&socks_socket);
        return;
    }
    // Only the first address of the lookup is considered: a host whose first result is IPv6 is
    // refused even if an IPv4 one follows.
    if (result->ai_family != AF_INET) {
        Log::Warn("NET_OpenSocks: gethostbyname: address type was not AF_INET");
        freeaddrinfo(result);
        CloseSocket(&socks_socket);
        return;
    }
    // Copied by value, because the next line frees the list it points into.
    sockaddr_in server = *reinterpret_cast<sockaddr_in*>(result->ai_addr);
    freeaddrinfo(result);
    server.sin_port = htons(static_cast<uint16_t>(cv.socksPort->intValue));
    if (connect(socks_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == -1) {
        Log::Notice("NET_OpenSocks: connect: %s", NET_ErrorString());
        CloseSocket(&socks_socket);
        return;
    }

    // A failed handshake leaves direct IPv4 sending in place.
    if (!SocksHandshake(port)) {
        CloseSocket(&socks_socket);
        return;
    }
    // The control connection is kept open although nothing more is read from it, since a SOCKS5
    // relay lasts no longer than the connection that asked for it.
    usingSocks = true;
}

void CloseSockets() {
    CloseSocket(&ip_socket);
    // The comparison has to come before ip6_socket is closed and reset. In the other order a
    // shared descriptor would look like a separate one and be closed twice.
    if (multicast6_socket != ip6_socket) CloseSocket(&multicast6_socket);
    multicast6_socket = -1;
    CloseSocket(&ip6_socket);
    CloseSocket(&socks_socket);
    usingSocks = false;
}

// Opens whatever the flags allow, in a fixed order: the flags and the interface table first, then
// IPv6, then IPv4 with the optional proxy, then the multicast group. It expects all sockets
// closed, as it overwrites the descriptors.
void OpenSockets() {
    int flags = cv.enabled->intValue;
    NET_SetEnabledFlags(flags);

    int port = 0;
    int port6 = 0;
    // Only a server asks for fixed ports; a client keeps 0 and takes what the system gives. The
    // mask and the lower limit work together: 65616 becomes 80, which is then raised to 1024,
    // while 0 stays 0.
    if (serverMode) {
        port = cv.port->intValue & 0xffff;
        port6 = cv.port6->intValue & 0xffff;
        if (port && port < 1024) port = 1024;
        if (port6 && port6 < 1024) port6 = 1024;
    }

    GetLocalAddress();

    if (flags & NET_ENABLEV6) {
        // Starting at 65530, ten tries cover 65530 to 65535 and then 1024 to 1027.
        int tries = port6 ? MAX_BIND_TRIES : 1;
        for (int i = 0; i < tries; i++) {
            int error;
            ip6_socket = NET_IP6Socket(cv.ip6->text, port6, &boundto6, &error);
            if (ip6_socket != -1) {
                port6 = ntohs(boundto6.sin6_port);
                break;
            }
            // Without support for the family in the system no port can work, so the remaining
            // tries are skipped.
            if (error == EAFNOSUPPORT) break;
            port6 = NextPort(port6);
        }
        if (ip6_socket == -1) {
            Log::Warn("Couldn't bind to an IPv6 address.");
            port6 = 0;
        }
    } else {
        port6 = 0;
    }

    if (flags & NET_ENABLEV4) {
        int tries = port ? MAX_BIND_TRIES : 1;
        for (int i = 0; i < tries; i++) {
            int error;
            int bound;
            ip_socket = NET_IPSocket(cv.ip->text, port, &bound, &error);
            if (ip_socket != -1) {
                port = bound;
                // The proxy is set up only once a port is bound, and its failure does not undo the
                // bind.
                if (cv.socksEnabled->intValue && port) NET_OpenSocks(port);
                break;
            }
            if (error == EAFNOSUPPORT) break;
            port = NextPort(port);
        }
        if (ip_socket == -1) {
            Log::Warn("Couldn't bind to an IPv4 address.");
            port = 0;
        }
    } else {
        port = 0;
    }

    // Both reports show the ports really in use, with 0 for a family that is off or could not be
    // bound.
    Cvar_Set("net_currentPort", std::to_string(port).c_str());
    Cvar_Set("net_currentPort6", std::to_string(port6).c_str());

    // A cleared group stays in place when the address does not resolve, so no earlier group is
    // left behind.
    std::memset(&curgroup, 0, sizeof(curgroup));
    sockaddr_storage group;
    if (*cv.mcast6addr->text &&
        Sys_StringToSockaddr(cv.mcast6addr->text, reinterpret_cast<sockaddr*>(&group), sizeof(group), AF_INET6)) {
        curgroup.ipv6mr_multiaddr = reinterpret_cast<sockaddr_in6&>(group).sin6_addr;
        // Index 0 lets the system choose the interface. An unknown interface name gives 0 as well.
        curgroup.ipv6mr_interface = *cv.mcast6iface->text ? if_nametoindex(cv.mcast6iface->text) : 0;
    } else {
        Log::Warn("NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a sane value.\n", "net_mcast6addr");
        // The flag is stored in net_enabled as well as in the active flags, so it is still there
        // when the cvars are read again.
        flags |= NET_DISABLEMCAST;
        Cvar_Set("net_enabled", std::to_string(flags).c_str());
        // Puts the latched value in force; our own change is no reason to reconfigure next time.
        cv.enabled = Cvar_Get("net_enabled", "3", Cvar::LATCH);
        cv.enabled->modified = false;
        NET_SetEnabledFlags(flags);
    }

    ResetMasterServers();
}

// Both sides are in network byte order, so they can be compared without conversion.
bool IsSameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Reads one acceptable datagram from a socket; datagrams that are dropped are skipped.
bool ReadSocket(int fd, netAddress_t* from, msg_t* msg) {
    // Skipping a bad datagram goes round the loop instead of returning, since false tells the
    // caller that this socket has nothing more to read.
    for (;;) {
        sockaddr_storage source;
        socklen_t length = sizeof(source);
        ssize_t ret = recvfrom(fd, msg->data, msg->maxsize, 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (ret == -1) {
            // These errors are ordinary on a polled UDP socket: nothing is waiting, or an earlier
            // send was refused. They end the read without a log line.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNRESET) {
                Log::Notice("NET_GetPacket: %s", NET_ErrorString());
            }
            return false;
        }
        SockaddrToAdr(source, from);
        // A datagram that fills the buffer exactly is rejected too, because recvfrom cuts off a
        // longer one and the two cases look alike here.
        if (ret >= msg->maxsize) {
            Log::Notice("Oversize packet from %s", NET_AdrToString(*from));
            continue;
        }
        // Only datagrams from the relay's own address and port carry the extra header. It is
        // stripped and from is replaced by the peer named in it, so callers see no difference from
        // direct traffic.
        if (fd == ip_socket && usingSocks && source.ss_family == AF_INET &&
            IsSameAddress(reinterpret_cast<sockaddr_in&>(source), socksRelayAddr)) {
            sockaddr_in relayed;
            if (!Socks::ParseUdpHeader(msg->data, ret, &relayed)) continue;
            ret -= Socks::UDP_HEADER_SIZE;
            // The source and target overlap, which rules out memcpy.
            std::memmove(msg->data, msg->data + Socks::UDP_HEADER_SIZE, ret);
            std::memset(from, 0, sizeof(*from));
            from->type = NA_IP;
            std::memcpy(from->ip, &relayed.sin_addr, sizeof(from->ip));
            from->port = relayed.sin_port;
        }
        msg->cursize = static_cast<int>(ret);
        return true;
    }
}

class ShowIPCmd : public Cmd::StaticCmd {
public:
    ShowIPCmd() : StaticCmd("showip", Cmd::SYSTEM, "lists the addresses of the local network interfaces") {}
    void Run(const Cmd::Args&) const override { NET_ShowIP(); }
};
const ShowIPCmd showIPCmd;

} // namespace

// Empty until the cvars have been registered, which lets a caller tell "not configured yet" from
// "disabled", which is 0.
std::optional<int> NET_Enabled() {
    if (!cv.enabled) return std::nullopt;
    return cv.enabled->intValue;
}

// Refers to the live group, which changes when the sockets are reopened and is all zero if no
// usable address was set.
const in6_addr& NET_MulticastGroup() {
    return curgroup.ipv6mr_multiaddr;
}

void NET_SetMasterServerReset(void (*reset)()) {
    masterServerReset = reset;
}

// Resolves a name or a numeric address and writes only the address, with port 0; callers fill in
// the port. On failure out is left untouched.
bool Sys_StringToSockaddr(const char* host, sockaddr* out, size_t size, sa_family_t family) {
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int status = getaddrinfo(host, nullptr, &hints, &result);
    if (status != 0) {
        int flags = NET_EnabledFlags();
        bool bothEnabled = (flags & NET_ENABLEV4) && (flags & NET_ENABLEV6);
        // With both families enabled, a failed lookup for one particular family is not logged. It
        // is logged when that family is the only one enabled or when any family would do.
        if (family == AF_UNSPEC || !bothEnabled) {
            Log::Notice("Sys_StringToSockaddr: Error resolving %s: %s", host, gai_strerror(status));
        }
        return false;
    }

    auto first = [&](int wanted) -> addrinfo* {
        for (addrinfo* it = result; it; it = it->ai_next) {
            if (it->ai_family == wanted) return it;
        }
        return nullptr;
    };
    addrinfo* chosen = nullptr;
    if (family != AF_UNSPEC) {
        chosen = first(family);
    } else {
        int flags = NET_EnabledFlags();
        bool v4 = flags & NET_ENABLEV4;
        bool v6 = flags & NET_ENABLEV6;
        // The preferred family wins if it is enabled and has an address, otherwise the other one
        // is tried. With NET_PRIOV6 set, a host that has only an IPv4 address still resolves while
        // IPv4 is enabled.
        if (flags & NET_PRIOV6) {
            if (v6) chosen = first(AF_INET6);
            if (!chosen && v4) chosen = first(AF_INET);
        } else {
            if (v4) chosen = first(AF_INET);
            if (!chosen && v6) chosen = first(AF_INET6);
        }
    }

    bool found = chosen != nullptr;
    if (found) {
        std::memset(out, 0, size);
        // The smaller of the two sizes bounds the copy, so a caller's buffer smaller than the
        // address is not overrun.
        std::memcpy(out, chosen->ai_addr, std::min<size_t>(size, chosen->ai_addrlen));
    } else {
        Log::Notice("Sys_StringToSockaddr: Error resolving %s: No address of required type found.", host);
    }
    freeaddrinfo(result);
    return found;
}

// The buffer must hold at least 48 bytes. It comes back as an empty string for other families or
// when the conversion fails.
void NET_NumericHostName(const sockaddr* address, char* buffer) {
    buffer[0] = '\0';
    socklen_t length;
    if (address->sa_family == AF_INET) {
        length = sizeof(sockaddr_in);
    } else if (address->sa_family == AF_INET6) {
        length = sizeof(sockaddr_in6);
    } else {
        return;
    }
    if (getnameinfo(address, length, buffer, 48, nullptr, 0, NI_NUMERICHOST) != 0) buffer[0] = '\0';
}

// Brings the sockets in line with the request. Switching on or off only opens or closes; staying
// on with a changed cvar or server mode closes and reopens; staying off touches no socket.
void NET_ConfigureSockets(bool enable, bool server) {
    // The cvars must be read first, because the next line uses net_enabled, which can turn
    // networking off whatever the caller asks.
    bool modified = GetCvars();
    bool wanted = enable && cv.enabled->intValue != 0;

    bool stop = false;
    bool start = false;
    if (wanted == networkingEnabled) {
        if (!modified && server == serverMode) return;
        stop = start = wanted;
    } else {
        stop = !wanted;
        start = wanted;
    }

    networkingEnabled = wanted;
    serverMode = server;

    // Closing comes first, so that the ports are free again when OpenSockets binds them.
    if (stop) CloseSockets();
    if (start) OpenSockets();
}

void NET_ConfigureSockets(bool enable) {
    NET_ConfigureSockets(enable, serverMode);
}

// Going through the disabled state forces a full reopen even when no cvar changed, which a plain
// call with true would skip. The resolver is stopped while the sockets are closed.
void NET_Restart_f() {
    NET_ConfigureSockets(false);
    ResetMasterServers();
    Net::DNSResolverStop();
    NET_ConfigureSockets(true);
}

void NET_JoinMulticast6() {
    // Joining twice is harmless: once a multicast socket is set, the call returns at once.
    if (ip6_socket == -1 || multicast6_socket != -1 || (NET_EnabledFlags() & NET_DISABLEMCAST)) return;

    // A socket bound to one unicast address does not see the group: give the group its own socket.
    bool unicast = !IN6_IS_ADDR_UNSPECIFIED(&boundto6.sin6_addr) && !IN6_IS_ADDR_MULTICAST(&boundto6.sin6_addr);
    if (unicast) {
        int error;
        // The extra socket is bound to the group address on the same port as the main one. If that
        // fails, the join is tried on the main socket instead.
        multicast6_socket = NET_IP6Socket(cv.mcast6addr->text, ntohs(boundto6.sin6_port), nullptr, &error);
        if (multicast6_socket == -1) multicast6_socket = ip6_socket;
    } else {
        multicast6_socket = ip6_socket;
    }

    // A shared descriptor must survive a failed join, since the main socket still carries the
    // unicast traffic. Resetting the variable lets a later call try again.
    auto abandon = [] {
        if (multicast6_socket != ip6_socket) close(multicast6_socket);
        multicast6_socket = -1;
    };
    // Sets the interface for outgoing group traffic; the join below takes its own interface from
    // curgroup. With index 0 the system's default stays.
    if (curgroup.ipv6mr_interface) {
        if (setsockopt(multicast6_socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &curgroup.ipv6mr_interface,
                       sizeof(curgroup.ipv6mr_interface)) == -1) {
            Log::Notice("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s", NET_ErrorString());
            abandon();
            return;
        }
    }
    if (setsockopt(multicast6_socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &curgroup, sizeof(curgroup)) == -1) {
        Log::Notice("NET_JoinMulticast6: Couldn't join multicast group: %s", NET_ErrorString());
        abandon();
    }
}

void NET_LeaveMulticast6() {
    if (multicast6_socket == -1) return;
    // The main socket has to remain open, so it leaves the group explicitly. A separate socket
    // loses its membership by being closed.
    if (multicast6_socket == ip6_socket) {
        setsockopt(multicast6_socket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &curgroup, sizeof(curgroup));
    } else {
        close(multicast6_socket);
    }
    multicast6_socket = -1;
}

void NET_SendPacket(netSource_t side, int length, const void* data, const netAddress_t& to) {
    // Only out-of-band packets are traced here; the channel code logs its sequenced packets
    // itself, with more detail.
    if (NET_ShowPackets() && length >= 4 &&
        std::memcmp(data, NET_OutOfBandHeader().data(), 4) == 0) {
        Log::Notice("send packet %4i", length);
    }
    if (to.type == NA_LOOPBACK) {
        NET_SendLoopPacket(side, length, data);
        return;
    }
    // Bots have no socket behind them, and a bad address has nowhere to go, so both are dropped
    // quietly before Sys_SendPacket, which treats them as a fatal error.
    if (to.type == NA_BOT || to.type == NA_BAD) return;
    Sys_SendPacket(length, data, to);
}

void Sys_SendPacket(int length, const void* data, const netAddress_t& to) {
    // This relies on the order of the enum: every type that can be sent to must lie between
    // NA_BROADCAST and NA_MULTICAST6.
    if (to.type < NA_BROADCAST || to.type > NA_MULTICAST6) Sys::Error("Sys_SendPacket: bad address type");

    bool v6 = to.type == NA_IP6 || to.type == NA_MULTICAST6 || (to.type == NA_IP_DUAL && NET_DualIsIPv6());
    // A family without an open socket loses the packet silently, so callers need not know which
    // families are up.
    if (v6 ? ip6_socket == -1 : ip_socket == -1) return;
    if (to.type == NA_MULTICAST6 && (NET_EnabledFlags() & NET_DISABLEMCAST)) return;

    sockaddr_storage address;
    NET_AdrToSockaddr(to, &address);

    ssize_t ret;
    if (!v6 && usingSocks) {
        // The relay header shares a fixed buffer with the data, so the length is checked before
        // the copy. A packet that does not fit is logged and dropped, not split.
        if (length < 0 || static_cast<size_t>(length) > Socks::UDP_BUFFER_SIZE - Socks::UDP_HEADER_SIZE) {
            Log::Notice("Sys_SendPacket: %i bytes do not fit a SOCKS relay datagram", length);
            return;
        }
        uint8_t buffer[Socks::UDP_BUFFER_SIZE];
        // The real destination goes into the header, while the datagram itself is sent to the
        // relay.
        Socks::WriteUdpHeader(buffer, reinterpret_cast<sockaddr_in&>(address));
        std::memcpy(buffer + Socks::UDP_HEADER_SIZE, data, length);
        ret = sendto(ip_socket, buffer, length + Socks::UDP_HEADER_SIZE, 0,
                     reinterpret_cast<sockaddr*>(&socksRelayAddr), sizeof(socksRelayAddr));
    } else if (!v6) {
        ret = sendto(ip_socket, data, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
    } else {
        ret = sendto(ip6_socket, data, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in6));
    }
    if (ret != -1) return;

    // A full send queue just loses the packet, as UDP may do anywhere on the way. A broadcast with
    // no usable address is ignored likewise; other errors are logged.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EADDRNOTAVAIL && to.type == NA_BROADCAST) return;
    Log::Notice(v6 ? "Sys_SendPacket (ipv6): %s" : "Sys_SendPacket (ipv4): %s", NET_ErrorString());
}

// Sockets come last, once the trace cvars and the qport are ready. As serverMode starts out false,
// they open on ports chosen by the system until a server is configured.
void NET_Init() {
    NET_RegisterTraceCvars();
    Netchan_Init();
    Cmd_AddCommand("net_restart", NET_Restart_f);
    NET_ConfigureSockets(true);
}

void NET_Shutdown() {
    try {
        NET_ConfigureSockets(false);
    } catch (const Sys::DropErr&) {
        // Nothing is left to drop at shutdown.
    }
    // Comes after the try block, so the resolver is stopped even when closing the sockets raised a
    // drop.
    Net::DNSResolverStop();
}

// Returns one datagram per call, so callers repeat it until it gives false. IPv4 is asked first
// and the others only when it is empty. The multicast socket is read only if it is separate, or
// the main one would be polled twice.
bool NET_GetPacket(netAddress_t* from, msg_t* msg) {
    if (ip_socket != -1 && ReadSocket(ip_socket, from, msg)) return true;
    if (ip6_socket != -1 && ReadSocket(ip6_socket, from, msg)) return true;
    if (multicast6_socket != -1 && multicast6_socket != ip6_socket && ReadSocket(multicast6_socket, from, msg)) return true;
    return false;
}
