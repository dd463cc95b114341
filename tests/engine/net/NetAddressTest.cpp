/*
 * Checks how network addresses are parsed from text, compared, printed, converted to socket
 * addresses and sorted into LAN or not. Small builders make the inputs with ports in network byte
 * order, and tables of cases pair them with the expected answers. Two pieces of global state steer
 * the results: the enabled protocol flags, which decide the half of a dual address that is used,
 * and the local interface table behind the LAN check. Tests that depend on either one set it
 * before their calls.
 */
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/Network.h"
#include "net/net_local.h"

namespace {

netAddress_t V4(const char* text, int port = 27960) {
    netAddress_t a{};
    a.type = NA_IP;
    inet_pton(AF_INET, text, a.ip);
    a.port = htons(port);
    return a;
}

netAddress_t V6(const char* text, int port = 27960) {
    netAddress_t a{};
    a.type = NA_IP6;
    inet_pton(AF_INET6, text, a.ip6);
    a.port = htons(port);
    return a;
}

// The two halves get different ports so that a result shows which half was used: 1111 means IPv4
// and 2222 means IPv6. The plain port field stays 0.
netAddress_t Dual(const char* v4, const char* v6) {
    netAddress_t a{};
    a.type = NA_IP_DUAL;
    inet_pton(AF_INET, v4, a.ip);
    inet_pton(AF_INET6, v6, a.ip6);
    a.port4 = htons(1111);
    a.port6 = htons(2222);
    return a;
}

netAddress_t OfType(netadrtype_t type) {
    netAddress_t a{};
    a.type = type;
    return a;
}

// Swaps the global protocol flags for one scope. The old value is saved in the initializer list,
// before the body overwrites it, and nested guards unwind in reverse order, so the value from
// before the outermost one comes back even when a failed ASSERT returns early.
struct EnabledFlags {
    explicit EnabledFlags(int flags) : saved(NET_EnabledFlags()) { NET_SetEnabledFlags(flags); }
    ~EnabledFlags() { NET_SetEnabledFlags(saved); }
    int saved;
};

TEST(NetAddressTest, ParsesAddressTexts) {
    struct Case {
        const char* text;
        int family;
        int result;
        netadrtype_t type;
        const char* host;
        int port;
    };
    // A result of 1 means the port came with the text, 2 that the default 27960 was filled in, and
    // 0 that the text was refused; "loopback" gives 1 although it has no port. The localhost row
    // asks for family 4 so that the name cannot resolve to ::1.
    const Case cases[] = {
        {"[::1]:1234", 0, 1, NA_IP6, "[::1]", 1234},
        {"[::1]", 0, 2, NA_IP6, "[::1]", 27960},
        {"::1", 0, 2, NA_IP6, "[::1]", 27960},
        {"127.0.0.1", 0, 2, NA_IP, "127.0.0.1", 27960},
        {"127.0.0.1:65535", 0, 1, NA_IP, "127.0.0.1", 65535},
        {"localhost:1234", 4, 1, NA_IP, "127.0.0.1", 1234},
        {"[::1]x", 0, 2, NA_IP6, "[::1]", 27960},
        {"loopback", 0, 1, NA_LOOPBACK, "loopback", 0},
        // Ports that are not decimal numbers from 1 to 65535 are refused, not cut to 16 bits.
        {"127.0.0.1:65536", 0, 0, NA_BAD, "", 0},
        {"127.0.0.1:0", 0, 0, NA_BAD, "", 0},
        {"127.0.0.1:-1", 0, 0, NA_BAD, "", 0},
        {"127.0.0.1:12ab", 0, 0, NA_BAD, "", 0},
        {"127.0.0.1:", 0, 0, NA_BAD, "", 0},
        {"[::1]:99999", 0, 0, NA_BAD, "", 0},
        // A family restriction that the address cannot meet.
        {"127.0.0.1", 5, 0, NA_BAD, "", 0},
        {"::1", 4, 0, NA_BAD, "", 0},
        {":1234", 0, 0, NA_BAD, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Left uninitialized on purpose of the check below: NA_BAD must be written by the parser
        // on refusal too, not just left over from a cleared struct.
        netAddress_t a;
        EXPECT_EQ(NET_StringToAdr(c.text, &a, c.family), c.result);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(Net::AddressToString(a), c.host);
        // The port column is a mere filler of 0 for loopback and refused texts, so it is compared
        // for real IP addresses only.
        if (c.type == NA_IP || c.type == NA_IP6) {
            EXPECT_EQ(ntohs(a.port), c.port);
        }
    }
}

TEST(NetAddressTest, BadPortIsReported) {
    TestSupport::CapturedLog log;
    netAddress_t a;
    EXPECT_EQ(NET_StringToAdr("127.0.0.1:70000", &a, 0), 0);
    EXPECT_TRUE(log.Contains("NET_ParseAddress: 127.0.0.1:70000"));
}

TEST(NetAddressTest, ComparesAddresses) {
    EnabledFlags flags(NET_ENABLEV4 | NET_ENABLEV6);
    struct Case {
        netAddress_t a, b;
        bool base, full;
    };
    // Operand order counts for dual addresses. With the dual one on the left the full comparison
    // holds although its IPv4 port is 1111 and the other is 27960; with the sides swapped just the
    // base comparison holds.
    const Case cases[] = {
        {V4("10.0.0.1", 1), V4("10.0.0.1", 2), true, false},
        {V4("10.0.0.1", 1), V4("10.0.0.1", 1), true, true},
        {V4("10.0.0.1"), V4("10.0.0.2"), false, false},
        {V6("::1", 5), V6("::1", 6), true, false},
        {V4("127.0.0.1"), V6("::1"), false, false},
        {OfType(NA_LOOPBACK), OfType(NA_LOOPBACK), true, true},
        // IPv4 is preferred: a dual address stands for its IPv4 part.
        {Dual("10.0.0.1", "fd00::1"), V4("10.0.0.1"), true, true},
        {V4("10.0.0.1"), Dual("10.0.0.1", "fd00::1"), true, false},
        {Dual("10.0.0.1", "fd00::1"), V6("fd00::1"), false, false},
        {OfType(NA_BOT), OfType(NA_BOT), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Net::AddressToString(c.a, true) + " vs " + Net::AddressToString(c.b, true));
        EXPECT_EQ(NET_CompareBaseAdr(c.a, c.b), c.base);
        EXPECT_EQ(NET_CompareAdr(c.a, c.b), c.full);
    }

    // Adding the IPv6 priority bit turns the dual results around: the same address now matches its
    // IPv6 half and no longer its IPv4 half.
    EnabledFlags preferV6(NET_ENABLEV4 | NET_ENABLEV6 | NET_PRIOV6);
    EXPECT_TRUE(NET_CompareBaseAdr(Dual("10.0.0.1", "fd00::1"), V6("fd00::1")));
    EXPECT_FALSE(NET_CompareBaseAdr(Dual("10.0.0.1", "fd00::1"), V4("10.0.0.1")));
}

TEST(NetAddressTest, BadTypeComparisonLogsNotice) {
    TestSupport::CapturedLog log;
    EXPECT_FALSE(NET_CompareBaseAdr(OfType(NA_BROADCAST), OfType(NA_BROADCAST)));
    EXPECT_TRUE(log.Contains("NET_CompareBaseAdr: bad address type"));
}

TEST(NetAddressTest, PrintsAddresses) {
    EnabledFlags flags(NET_ENABLEV4 | NET_ENABLEV6);
    EXPECT_STREQ(NET_AdrToString(OfType(NA_BAD)), "");
    EXPECT_STREQ(NET_AdrToString(OfType(NA_BOT)), "bot");
    EXPECT_STREQ(NET_AdrToString(OfType(NA_LOOPBACK)), "loopback");
    EXPECT_STREQ(NET_AdrToString(V4("192.168.1.2", 5)), "192.168.1.2");
    EXPECT_STREQ(NET_AdrToString(V6("2001:db8::7", 5)), "2001:db8::7");
    EXPECT_EQ(Net::AddressToString(V6("2001:db8::7", 5), true), "[2001:db8::7]:5");
    EXPECT_EQ(Net::AddressToString(V4("192.168.1.2", 5), true), "192.168.1.2:5");
    EXPECT_EQ(Net::AddressToString(OfType(NA_MULTICAST6), true), "");
    EXPECT_EQ(Net::AddressToString(Dual("10.1.2.3", "fd00::9"), true), "10.1.2.3:1111");
    // With IPv4 disabled the same dual address prints its other half, and the port changes with it
    // from 1111 to 2222.
    EnabledFlags v6only(NET_ENABLEV6);
    EXPECT_EQ(Net::AddressToString(Dual("10.1.2.3", "fd00::9"), true), "[fd00::9]:2222");
}

TEST(NetAddressTest, ConvertsToSocketAddresses) {
    EnabledFlags flags(NET_ENABLEV4 | NET_ENABLEV6);
    sockaddr_storage s;
    netAddress_t broadcast = OfType(NA_BROADCAST);
    broadcast.port = htons(27960);
    NET_AdrToSockaddr(broadcast, &s);
    ASSERT_EQ(s.ss_family, AF_INET);
    // INADDR_BROADCAST has all bits set, so it reads the same in either byte order and needs no
    // htonl.
    EXPECT_EQ(reinterpret_cast<sockaddr_in&>(s).sin_addr.s_addr, INADDR_BROADCAST);
    EXPECT_EQ(reinterpret_cast<sockaddr_in&>(s).sin_port, htons(27960));

    netAddress_t scoped = V6("fe80::1", 9);
    scoped.scope = 3;
    NET_AdrToSockaddr(scoped, &s);
    ASSERT_EQ(s.ss_family, AF_INET6);
    EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(s).sin6_scope_id, 3u);
    netAddress_t back;
    NET_Sockaddr6ToAdr(reinterpret_cast<sockaddr_in6&>(s), &back);
    EXPECT_TRUE(NET_CompareAdr(back, scoped));
    // The scope has its own check, so losing it on the way back is noticed even if the comparison
    // above does not look at it.
    EXPECT_EQ(back.scope, 3u);

    NET_AdrToSockaddr(Dual("10.0.0.1", "fd00::1"), &s);
    ASSERT_EQ(s.ss_family, AF_INET);
    EXPECT_EQ(reinterpret_cast<sockaddr_in&>(s).sin_port, htons(1111));

    // The storage still holds AF_INET from the dual address, so a family of 0 proves that the call
    // cleared it rather than left it alone.
    NET_AdrToSockaddr(OfType(NA_LOOPBACK), &s);
    EXPECT_EQ(s.ss_family, 0);
}

TEST(NetAddressTest, TellsLANAddresses) {
    // An empty interface table leaves the fixed address ranges as the only ground for an answer.
    numIP = 0;
    struct Case {
        netAddress_t address;
        bool lan;
    };
    const Case cases[] = {
        {OfType(NA_LOOPBACK), true},
        {V4("10.20.30.40"), true},
        {V4("127.9.9.9"), true},
        {V4("172.16.0.1"), true},
        {V4("172.31.255.255"), true},
        {V4("172.32.0.1"), false},
        {V4("192.168.200.1"), true},
        {V4("192.169.0.1"), false},
        {V4("8.8.8.8"), false},
        {V6("fe80::1"), true},
        {V6("fd00::1"), true},
        {V6("fc00::1"), true},
        {V6("2001:db8::1"), false},
        {V6("::1"), false},
        {Dual("10.0.0.1", "fd00::1"), false},
        {OfType(NA_BOT), false},
        {OfType(NA_BROADCAST), false},
        {OfType(NA_MULTICAST6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Net::AddressToString(c.address));
        EXPECT_EQ(NET_IsLANAddress(c.address), c.lan);
    }
}

TEST(NetAddressTest, AddressInsideLocalSubnetIsLAN) {
    // One interface entry: 2001:db8:1::5/64.
    numIP = 1;
    nip_localaddr_t& entry = localIP[0];
    std::memset(&entry, 0, sizeof(entry));
    entry.type = NA_IP6;
    entry.family = AF_INET6;
    auto& addr = reinterpret_cast<sockaddr_in6&>(entry.addr);
    auto& mask = reinterpret_cast<sockaddr_in6&>(entry.netmask);
    addr.sin6_family = mask.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8:1::5", &addr.sin6_addr);
    inet_pton(AF_INET6, "ffff:ffff:ffff:ffff::", &mask.sin6_addr);

    EXPECT_TRUE(NET_IsLANAddress(V6("2001:db8:1::99")));
    EXPECT_FALSE(NET_IsLANAddress(V6("2001:db8:2::99")));
    EXPECT_FALSE(NET_IsLANAddress(V4("32.1.13.184")));
    // The table is global, so the entry must not stay visible to later tests. The checks above are
    // EXPECTs, which do not return on failure, so this line is still reached.
    numIP = 0;
}

} // namespace
