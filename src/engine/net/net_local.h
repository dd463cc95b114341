// Shared only by the network folder's own files: socket-layer state the address code reads.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/Network.h"

constexpr int MAX_IPS = 32;

struct nip_localaddr_t {
    char ifname[16];
    netadrtype_t type;
    sa_family_t family;
    sockaddr_storage addr;
    sockaddr_storage netmask;
};

// The local interface table, rebuilt at each socket configuration.
extern nip_localaddr_t localIP[MAX_IPS];
extern int numIP;

// net_enabled as the last configuration read it; safe to read from the resolver thread.
int NET_EnabledFlags();
void NET_SetEnabledFlags(int flags);
// True when a dual address is to be used as IPv6.
bool NET_DualIsIPv6();

// The IPv6 multicast group of the socket configuration.
const in6_addr& NET_MulticastGroup();

// System resolver for datagram addresses of one family (AF_UNSPEC for either, chosen by net_enabled).
bool Sys_StringToSockaddr(const char* host, sockaddr* out, size_t size, sa_family_t family);

// Gives net_qport a random 16-bit value when it holds none, then makes it INIT.
void Netchan_Init();

// Longest address text kept; longer texts are cut.
constexpr int MAX_ADDRESS_TEXT = 1024;
// Splits an address text into host (a buffer of MAX_ADDRESS_TEXT bytes) and port (network order,
// the default game port when absent). Returns 1 with a port, 0 without, -1 for a port that is
// not a decimal number from 1 to 65535.
int NET_SplitAddress(const char* text, char* host, uint16_t* port);

// The "showpackets" trace switch, and "showdrop" (which "showpackets" includes).
bool NET_ShowPackets();
bool NET_ShowDrop();
