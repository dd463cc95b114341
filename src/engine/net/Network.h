// Network front door: addresses, sockets, loopback, channels, out-of-band packets, resolver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/Sprintf.h"
#include "framework/Log.h"

#include "net/msg.h"

struct sockaddr;
struct sockaddr_storage;
struct sockaddr_in6;

enum netadrtype_t : int {
    NA_BOT = 0,
    NA_BAD = 1,
    NA_LOOPBACK = 2,
    NA_BROADCAST = 3,
    NA_IP = 4,
    NA_IP6 = 5,
    NA_IP_DUAL = 6,
    NA_MULTICAST6 = 7,
};

enum netSource_t : int { NS_CLIENT = 0, NS_SERVER = 1 };

// Addresses and ports are kept in network byte order.
struct netAddress_t {
    netadrtype_t type;
    uint8_t ip[4];
    uint8_t ip6[16];
    uint16_t port;
    uint16_t port4;
    uint16_t port6;
    uint32_t scope;
};

// Bits of net_enabled.
enum {
    NET_ENABLEV4 = 1,
    NET_ENABLEV6 = 2,
    NET_PRIOV6 = 4,
    NET_DISABLEMCAST = 8,
};

constexpr int PORT_SERVER = 27960;
constexpr int PORT_MASTER = 27950;
// The game's name in master-server heartbeats and queries.
constexpr const char GAME_NAME[] = "asg";
constexpr int MAX_PACKETLEN = 1400;
constexpr int FRAGMENT_SIZE = MAX_PACKETLEN - 100;

// Addresses

// Same host, ports ignored; dual addresses take the family net_enabled selects.
bool NET_CompareBaseAdr(const netAddress_t& a, const netAddress_t& b);
// NET_CompareBaseAdr, plus equal ports when the first address is IPv4 or IPv6.
bool NET_CompareAdr(const netAddress_t& a, const netAddress_t& b);
// Host text without port in a static buffer overwritten by the next call (main thread only).
const char* NET_AdrToString(const netAddress_t& address);
// True for the in-process loopback partner.
bool NET_IsLocalAddress(const netAddress_t& address);
// True for loopback, private ranges and the subnets of the local interfaces.
bool NET_IsLANAddress(const netAddress_t& address);
// Parses "host", "host:port", "[v6]:port" or "loopback"; family 4 or 5 restricts the lookup.
// Returns 0 on failure (type NA_BAD), 1 when the text gave the port, 2 when the default was put in.
int NET_StringToAdr(const char* text, netAddress_t* address, int family);
int NET_ParseAddress(const char* text, netAddress_t* address, int family);
// Fills a zeroed sockaddr_storage from an address; types without a socket form leave it zeroed.
void NET_AdrToSockaddr(const netAddress_t& address, struct sockaddr_storage* out);
void NET_Sockaddr6ToAdr(const struct sockaddr_in6& in, netAddress_t* address);
// Numeric host text of an IPv4 or IPv6 socket address; empty on error. buffer holds 48 bytes.
void NET_NumericHostName(const struct sockaddr* address, char* buffer);
// System text of errno, or "NO ERROR".
const char* NET_ErrorString();
// Logs the local interface table.
void NET_ShowIP();

namespace Net {
// "loopback", "bot", "1.2.3.4[:port]", "[::1][:port]", or "" for types without a text form.
std::string AddressToString(const netAddress_t& address, bool withPort = false);
} // namespace Net

// Sockets

// net_enabled's value; none before the sockets were first configured.
std::optional<int> NET_Enabled();
// net_qport's value, sent in connect requests and used as this client's channel port.
int NET_QPort();

// Registers showpackets, showdrop and the legacy command "net_restart", gives net_qport a random value
// when it has none, opens the sockets.
void NET_Init();
// Registers the trace switches showpackets and showdrop (the start of NET_Init).
void NET_RegisterTraceCvars();
// Closes the sockets and stops the resolver thread.
void NET_Shutdown();
// Opens, reopens or closes the sockets from the net_ cvars and the server mode: whether the local server
// runs, which the server gives at its start and shutdown.
void NET_ConfigureSockets(bool enable, bool server);
// The same in the server mode the sockets were last configured for.
void NET_ConfigureSockets(bool enable);
// "net_restart": close, cancel master-server lookups, stop the resolver, reopen.
void NET_Restart_f();
// Loopback goes to the other side's queue, bots and invalid addresses nowhere, the rest out of a socket.
void NET_SendPacket(netSource_t side, int length, const void* data, const netAddress_t& to);
// Sends through the socket of the destination's family; a bad type is fatal.
void Sys_SendPacket(int length, const void* data, const netAddress_t& to);
// Reads at most one datagram from the sockets into msg (data and cursize); false when none.
bool NET_GetPacket(netAddress_t* from, msg_t* msg);
// Server start and shutdown: join and leave the IPv6 multicast group.
void NET_JoinMulticast6();
void NET_LeaveMulticast6();

// Called after every socket configuration and by net_restart; the server installs its
// master-server cancel here (the network library cannot call the server directly).
void NET_SetMasterServerReset(void (*reset)());

// Loopback

// Takes the oldest datagram the other side sent; false when the queue is empty.
bool NET_GetLoopPacket(netSource_t side, netAddress_t* from, msg_t* msg);
// Puts a datagram into the queue of the other side; false (with a notice) when it does not fit a slot.
bool NET_SendLoopPacket(netSource_t side, int length, const void* data);

// Channel

struct netChannel_t {
    netSource_t sock;
    int dropped;
    netAddress_t remoteAddress;
    int qport;
    int incomingSequence;
    int outgoingSequence;
    int fragmentSequence;
    int fragmentLength;
    uint8_t fragmentBuffer[MAX_MSGLEN];
    bool unsentFragments;
    int unsentFragmentStart;
    int unsentLength;
    uint8_t unsentBuffer[MAX_MSGLEN];
};

// A new channel: outgoing sequence 1, everything else zero.
void Netchan_Setup(netSource_t side, netChannel_t* chan, const netAddress_t& address, int qport);
// Sends one message; 1300 bytes or more are fragmented. Over 32768 is a drop.
void Netchan_Transmit(netChannel_t* chan, int length, const uint8_t* data);
// Sends the next fragment while chan->unsentFragments is set.
void Netchan_TransmitNextFragment(netChannel_t* chan);
// True when a whole message is ready in msg, read positions just past the channel header.
bool Netchan_Process(netChannel_t* chan, msg_t* msg);

// Out-of-band

// The four 0xFF bytes that start a connectionless datagram.
const std::string& NET_OutOfBandHeader();
// Sends the header and the text (no terminating zero) from the given side.
void NET_OutOfBandPrint(netSource_t side, const netAddress_t& to, const char* text);
template <typename Arg, typename... Args>
void NET_OutOfBandPrint(netSource_t side, const netAddress_t& to, const char* format, const Arg& arg, const Args&... args) {
    NET_OutOfBandPrint(side, to, Str::Sprintf(format, arg, args...).c_str());
}
// Sends exactly length bytes after the header.
void NET_OutOfBandData(netSource_t side, const netAddress_t& to, const void* data, int length);

// Host-name resolver thread

namespace Net {
// The logger "server.net": the resolver's and the server's network messages.
extern Log::Logger serverNetLog;
// Appends a request slot and returns its index (slot 0 is never used).
int DNSResolverAddSlot();
// Files a lookup (families: bit 1 IPv4, bit 2 IPv6; empty host and 0 make the slot idle).
void DNSResolverRequest(int index, std::string host, int families);
// The last (IPv4, IPv6) results while fresh, else two NA_BAD addresses. Never waits for a lookup.
std::pair<netAddress_t, netAddress_t> DNSResolverGet(int index);
// Stops the thread when it runs; the next request starts it again.
void DNSResolverStop();
} // namespace Net
