// The flood guard of status and info requests, and the challenges handed out to "getchallenge".
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "framework/CvarSystem.h"
#include "server/ServerLocal.h"

namespace {

// The text has to be a valid dotted quad, as a malformed one would leave the zeroed address in
// place. The port is stored in network byte order.
netAddress_t V4(const char* text, uint16_t port = 27960) {
    netAddress_t address{};
    address.type = NA_IP;
    inet_pton(AF_INET, text, address.ip);
    address.port = htons(port);
    return address;
}

netAddress_t V6(const char* text) {
    netAddress_t address{};
    address.type = NA_IP6;
    inet_pton(AF_INET6, text, address.ip6);
    address.port = htons(27960);
    return address;
}

constexpr const char ATTACK[] = "Possible DRDoS attack to address";
constexpr const char FLOOD[] = "Detected flood of getinfo/getstatus connectionless packets";

class FloodGuardTest : public ::testing::Test {
protected:
    // The guard's record outlives a test, and the tests below restart their made-up times at small
    // values, so requests left by an earlier test would otherwise count against the next one.
    void SetUp() override { SV_ResetFloodGuard(); }
};

TEST_F(FloodGuardTest, FiveRequestsPerNetworkInTwoSeconds) {
    TestSupport::CapturedLog log;
    for (int host = 1; host <= 5; host++) {
        EXPECT_FALSE(SV_CheckDRDoS(V4(("203.0.113." + std::to_string(host)).c_str()), 100 + host)) << host;
    }
    // Another host of the same /24, then again within the same second: refused, one notice.
    EXPECT_TRUE(SV_CheckDRDoS(V4("203.0.113.77"), 200));
    EXPECT_TRUE(SV_CheckDRDoS(V4("203.0.113.78"), 900));
    EXPECT_EQ(log.Count(std::string(ATTACK) + " 203.0.113.0, ignoring getinfo/getstatus connectionless packet"), 1);
    // 1300 is 1100 ms after the first notice at 200, so this refusal is logged again, while the
    // one at 900 was not.
    EXPECT_TRUE(SV_CheckDRDoS(V4("203.0.113.79"), 1300));
    EXPECT_EQ(log.Count(ATTACK), 2);
    // Other networks are not held back, and the network is answered again once its requests are old.
    EXPECT_FALSE(SV_CheckDRDoS(V4("198.51.100.7"), 1300));
    // At 2110 even the newest of the five answered requests, made at 105, is 2005 ms old.
    EXPECT_FALSE(SV_CheckDRDoS(V4("203.0.113.77"), 2110));
}

TEST_F(FloodGuardTest, FortyEightNetworksFillTheSlots) {
    TestSupport::CapturedLog log;
    // Each network asks once, at 1000 to 1047, so the refusal at 1100 comes from the full slots
    // and not from the limit per network. At 3000 just the first slot has reached 2000 ms; the
    // second, taken at 1001, is 1999 ms old.
    for (int net = 0; net < 48; net++) {
        std::string address = "198.51." + std::to_string(net) + ".1";
        EXPECT_FALSE(SV_CheckDRDoS(V4(address.c_str()), 1000 + net)) << address;
    }
    EXPECT_TRUE(SV_CheckDRDoS(V4("203.0.113.1"), 1100));
    EXPECT_EQ(log.Count(FLOOD), 1);
    // The oldest slot is free again once its 2000 ms are over.
    EXPECT_FALSE(SV_CheckDRDoS(V4("203.0.113.1"), 3000));
}

TEST_F(FloodGuardTest, LanNeverRefusedAndIPv6ByNetwork) {
    TestSupport::CapturedLog log;
    for (int i = 0; i < 100; i++) ASSERT_FALSE(SV_CheckDRDoS(V4("192.168.1.10"), 10 + i));
    // Hosts of one /56 count together, and the notice names the network, not a stale IPv4 field.
    for (int i = 0; i < 5; i++) EXPECT_FALSE(SV_CheckDRDoS(V6(("2001:db8:0:ab0" + std::to_string(i) + "::1").c_str()), 200));
    // A /56 ends after the upper byte of the fourth group: ab99 shares ab with the five hosts
    // above, while cd00 is a network of its own.
    EXPECT_TRUE(SV_CheckDRDoS(V6("2001:db8:0:ab99::1"), 201));
    EXPECT_FALSE(SV_CheckDRDoS(V6("2001:db8:0:cd00::1"), 202));
    EXPECT_EQ(log.Count(std::string(ATTACK) + " 2001:db8:0:ab00::, ignoring"), 1);
}

using Clock = ChallengeManager::Clock;

TEST(ChallengeTest, IssuedTextMatchesOnceForTheHost) {
    ChallengeManager manager;
    // Time is passed in to the manager, so the tests can move it on without sleeping.
    Clock::time_point now = Clock::now();
    std::string text = manager.Issue(V4("198.51.100.7", 1000), now);
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    Clock::duration age{};
    // A try from the wrong host must not use up the challenge, since the next line still has to
    // match it. That match comes from port 2000 although port 1000 asked: the host is compared,
    // not the port.
    EXPECT_FALSE(manager.Match(V4("198.51.100.8", 1000), text, now));
    EXPECT_TRUE(manager.Match(V4("198.51.100.7", 2000), text, now + std::chrono::seconds(1), &age));
    EXPECT_EQ(age, std::chrono::seconds(1));
    EXPECT_FALSE(manager.Match(V4("198.51.100.7", 2000), text, now));
}

TEST(ChallengeTest, TextForms) {
    ChallengeManager manager;
    Clock::time_point now = Clock::now();
    netAddress_t from = V4("198.51.100.7");
    std::string text = manager.Issue(from, now);
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // The forms are 15 digits, 16 characters ending in a non-hex one, no text, and 17 characters.
    // The size checked afterwards shows that the refusals leave the issued challenge in place.
    for (const std::string& bad : {text.substr(1), text.substr(0, 15) + "g", std::string(""), text + "0"}) {
        EXPECT_FALSE(manager.Match(from, bad, now)) << bad;
    }
    EXPECT_EQ(manager.Size(), 1u);
    EXPECT_TRUE(manager.Match(from, upper, now));
}

TEST(ChallengeTest, ExpiryAndCount) {
    ChallengeManager manager;
    Clock::time_point now = Clock::now();
    netAddress_t from = V4("198.51.100.7");
    std::string text = manager.Issue(from, now);
    EXPECT_FALSE(manager.Match(from, text, now + std::chrono::milliseconds(5500)));

    // With room for one challenge, the second issue pushes out the first. The setting outlives the
    // test, so it is put back at the end.
    Cvar::SetValue("server.challenge.count", "1");
    std::string first = manager.Issue(from, now);
    std::string second = manager.Issue(from, now);
    EXPECT_EQ(manager.Size(), 1u);
    EXPECT_FALSE(manager.Match(from, first, now));
    EXPECT_TRUE(manager.Match(from, second, now));
    Cvar::SetValue("server.challenge.count", "1024");
}

TEST(ServerPrivateTest, ParsesZeroToThree) {
    for (const char* text : {"0", "1", "2", "3"}) {
        ServerPrivate value;
        EXPECT_TRUE(ParseCvarValue(text, value)) << text;
        // Writing the value back has to give the digit that was read, so that a stored setting
        // reads the same again.
        EXPECT_EQ(SerializeCvarValue(value), text);
    }
    for (const char* text : {"4", "-1", "x", ""}) {
        ServerPrivate value;
        EXPECT_FALSE(ParseCvarValue(text, value)) << text;
    }
    EXPECT_EQ(sv_private.Get(), ServerPrivate::LAN_ONLY);
}

} // namespace
