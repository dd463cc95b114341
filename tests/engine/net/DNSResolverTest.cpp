/*
 * Tests the DNS resolver with a controlled clock and controlled lookups, then the real lookup
 * function and the process-wide resolver. Lookups holds the resolver's thread inside a lookup
 * until the test releases it, which makes the interleaving of requests and results predictable.
 * The returned port carries the number of the lookup, so a test can tell which one produced a
 * result. The log is used to count thread starts and stops.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/DNSResolver.h"

namespace {

using Net::DNSResolver;
using Net::ResolvedPair;

// The port is stored in network byte order, so tests apply ntohs before comparing.
netAddress_t V4(int port) {
    netAddress_t a{};
    a.type = NA_IP;
    a.ip[0] = 10;
    a.port = htons(port);
    return a;
}

netAddress_t Bad() {
    netAddress_t a{};
    a.type = NA_BAD;
    return a;
}

// A lookup the test controls: each call waits until the test lets it finish.
struct Lookups {
    // Runs on the resolver's thread. Calls are numbered from 1, and a call returns once released
    // has reached its number.
    ResolvedPair Resolve(const std::string&, int) {
        std::unique_lock<std::mutex> lock(mutex);
        int call = ++calls;
        changed.notify_all();
        // Waiting gives up the mutex, which lets WaitForCalls and Release proceed meanwhile.
        changed.wait(lock, [&] { return released >= call; });
        return {V4(call), Bad()};
    }
    void WaitForCalls(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; }));
    }
    void Release(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        // This sets a level and does not add to it: Release(2) frees calls 1 and 2. It may come
        // before the lookup starts, in which case that call does not wait at all.
        released = n;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int released = 0;
};

// Polls for a valid IPv4 result for up to ten seconds.
ResolvedPair WaitResult(DNSResolver& resolver, int slot) {
    for (int i = 0; i < 2000; i++) {
        ResolvedPair result = resolver.Get(slot);
        if (result.first.type != NA_BAD) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached after 2000 polls 5 ms apart; the caller's assertions then fail on the bad address.
    return {Bad(), Bad()};
}

class DNSResolverTest : public testing::Test {
protected:
    // A lookup still waiting would keep the resolver's thread from ending.
    ~DNSResolverTest() override { lookups.Release(1000); }

    // Atomic because the resolver may read the clock from its own thread while a test advances it.
    std::atomic<int> now{1000};
    Lookups lookups;
    // Declared last so that it is destroyed first: its callbacks use now and lookups, which must
    // outlive its thread.
    DNSResolver resolver{[this] { return now.load(); },
                         [this](const std::string& host, int families) { return lookups.Resolve(host, families); }};
};

TEST_F(DNSResolverTest, GetNeverWaitsForALookup) {
    int slot = resolver.AddSlot();
    EXPECT_EQ(slot, 1);
    resolver.Request(slot, "master.example", 3);
    lookups.WaitForCalls(1);
    // The lookup hangs; the main thread still gets its answer at once.
    EXPECT_EQ(resolver.Get(slot).first.type, NA_BAD);
    EXPECT_EQ(resolver.Get(slot).second.type, NA_BAD);
    lookups.Release(1);
    ResolvedPair result = WaitResult(resolver, slot);
    EXPECT_EQ(ntohs(result.first.port), 1);
    // Slot numbers start at 1; asking for 0 is allowed and gives no address.
    EXPECT_EQ(resolver.Get(0).first.type, NA_BAD);
}

TEST_F(DNSResolverTest, ResultsGoStaleAfterAnHour) {
    int slot = resolver.AddSlot();
    resolver.Request(slot, "master.example", 1);
    lookups.Release(1);
    ASSERT_EQ(WaitResult(resolver, slot).first.type, NA_IP);
    // The result was stored at time 1000, so its age is now one millisecond short of the limit. It
    // is still valid here and stale once the age equals VALID_MS.
    now += DNSResolver::VALID_MS - 1;
    EXPECT_EQ(resolver.Get(slot).first.type, NA_IP);
    now += 1;
    EXPECT_EQ(resolver.Get(slot).first.type, NA_BAD);
}

TEST_F(DNSResolverTest, RequestDuringLookupDiscardsItsResult) {
    int slot = resolver.AddSlot();
    resolver.Request(slot, "old.example", 1);
    lookups.WaitForCalls(1);
    // The same name is asked for again while call 1 hangs. Its answer must be dropped even though
    // the host matches, so the first valid result has to carry port 2.
    resolver.Request(slot, "old.example", 1);
    lookups.Release(2);
    lookups.WaitForCalls(2);
    ResolvedPair result = WaitResult(resolver, slot);
    EXPECT_EQ(ntohs(result.first.port), 2);
}

TEST_F(DNSResolverTest, StopAndRestart) {
    TestSupport::CapturedLog log;
    int slot = resolver.AddSlot();
    lookups.Release(100);
    resolver.Request(slot, "a.example", 1);
    ASSERT_EQ(WaitResult(resolver, slot).first.type, NA_IP);
    resolver.Stop();
    // A second stop has no thread to end and must not log again.
    resolver.Stop();
    resolver.Request(slot, "b.example", 1);
    // The request after the stop started a second thread by itself. The counts are taken before
    // the fixture's resolver is destroyed.
    EXPECT_EQ(log.Count("Starting DNS resolver thread"), 2);
    EXPECT_EQ(log.Count("Stopping DNS resolver thread"), 1) << testing::PrintToString(log.Lines());
    EXPECT_EQ(ntohs(WaitResult(resolver, slot).first.port), 2);
}

TEST(ResolveHostTest, PortsAndFamilies) {
    TestSupport::CapturedLog log;
    struct Case {
        const char* host;
        int families;
        netadrtype_t v4, v6;
        int port;
    };
    // Families is a bit mask, 1 for IPv4 and 2 for IPv6. An IPv6 literal needs brackets to carry a
    // port, so the colons in the bare form are not taken as a separator and its port is 0.
    const Case cases[] = {
        {"127.0.0.1", 1, NA_IP, NA_BAD, 0},
        {"127.0.0.1:1234", 1, NA_IP, NA_BAD, 1234},
        {"127.0.0.1:1234", 3, NA_IP, NA_BAD, 1234},
        {"[::1]:5", 2, NA_BAD, NA_IP6, 5},
        {"::1", 3, NA_BAD, NA_IP6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ResolvedPair result = Net::ResolveHost(c.host, c.families);
        EXPECT_EQ(result.first.type, c.v4);
        EXPECT_EQ(result.second.type, c.v6);
        const netAddress_t& found = c.v4 != NA_BAD ? result.first : result.second;
        EXPECT_EQ(ntohs(found.port), c.port);
    }
    EXPECT_FALSE(log.Contains("Failed to resolve hostname"));
    // An IPv4 literal with only IPv6 requested has no match, and that is logged as a failure.
    Net::ResolveHost("127.0.0.1", 2);
    EXPECT_TRUE(log.Contains("Failed to resolve hostname 127.0.0.1"));
}

TEST(ProcessResolverTest, ResolvesOnItsThread) {
    int slot = Net::DNSResolverAddSlot();
    Net::DNSResolverRequest(slot, "127.0.0.1:27950", 1);
    netAddress_t found = Bad();
    // Ends early on a result; after a timeout the bad address fails the comparison below.
    for (int i = 0; i < 2000 && found.type == NA_BAD; i++) {
        found = Net::DNSResolverGet(slot).first;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Net::AddressToString(found, true), "127.0.0.1:27950");
    // Ends the shared thread, which no fixture would stop.
    Net::DNSResolverStop();
}

} // namespace
