// The server browser against fake masters and fake servers on real UDP sockets on 127.0.0.1: master lists,
// address pairs, pings with challenges, full status replies and the commands' refusals.
#include <arpa/inet.h>

#include <array>

#include "ConnectionTestSupport.h"
#include "Deadline.h"
#include "EngineSession.h"
#include "FreePort.h"
#include "ProcessRunner.h"
#include "application/ServerInterface.h"
#include "client/browser/cl_serverlist.h"
#include "framework/CommandSystem.h"

namespace {

using namespace ConnTest;
using CL::browser;

// Builds one IPv4 entry of a master's reply: a backslash mark, the four address bytes as inet_pton
// leaves them (network order), then the port with its high byte first. That is 7 bytes in all.
// Port 27960 is 0x6d38, so the last two bytes are 0x6d and 0x38.
std::string Ip4Entry(const char* ip, int port) {
    std::string entry = "\\";
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    entry.append(reinterpret_cast<char*>(&a), 4);
    entry.push_back(static_cast<char>(port >> 8));
    entry.push_back(static_cast<char>(port & 0xff));
    return entry;
}

// The IPv6 counterpart of Ip4Entry: a slash as the mark, 16 address bytes and the port high byte
// first, 19 bytes in all. The mark alone tells the parser how many bytes follow, so the two kinds
// can be mixed in one packet.
std::string Ip6Entry(const char* ip, int port) {
    std::string entry = "/";
    in6_addr a{};
    inet_pton(AF_INET6, ip, &a);
    entry.append(reinterpret_cast<char*>(&a), 16);
    entry.push_back(static_cast<char>(port >> 8));
    entry.push_back(static_cast<char>(port & 0xff));
    return entry;
}

// The local server as far as the browser asks it: the master addresses.
class MasterAddresses : public Application::Server {
public:
    // The index counts from 0. An index outside the table gives an empty string, the same as an
    // entry that was not set, so the browser sees "no address" in both cases.
    std::string MasterAddress(int index) const override {
        return index >= 0 && index < CL::MAX_MASTER_SERVERS ? addresses[static_cast<size_t>(index)] : "";
    }
    std::array<std::string, CL::MAX_MASTER_SERVERS> addresses;
};

// Builds the optional head of an extended reply: NUL, packet number, NUL, packet total, NUL,
// label. The label has no end mark of its own; the mark byte of the first entry ends it. Each NUL
// needs the constructor with a length, because a plain "\0" literal would give an empty string.
std::string Header(const std::string& number, const std::string& total, const std::string& label) {
    return std::string("\0", 1) + number + std::string("\0", 1) + total + std::string("\0", 1) + label;
}

// Joins the captured terminal lines, so that a failed expectation shows what the client printed.
std::string AllLines() {
    std::string all;
    for (const std::string& line : Terminal().Lines()) all += line + "\n";
    return all;
}

// Runs the command at once, so its effects on the browser can be checked on the next line.
std::string Exec(const std::string& command) {
    Cmd::ExecuteCommand(command);
    return command;
}

class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The browser is a global that outlives each test, while the fixture is built anew for
        // each one. So the browser and the terminal are reset here, and addresses set by one test
        // never reach the next.
        SetCvar("net_enabled", "3");
        // Only the first master gets an address; the rest of the array becomes empty strings.
        masters.addresses = {master.AddressText()};
        Application::SetServer(&masters);
        browser = CL::serverBrowser_t{};
        Terminal().Clear();
        Cvar::SetValue("logs.level.client.serverinfo", "debug");
    }
    void TearDown() override {
        Cvar::SetValue("logs.level.client.serverinfo", "notice");
        // The master table is a member of the fixture, so the pointer set in SetUp is withdrawn
        // before the fixture is destroyed.
        Application::SetServer(nullptr);
    }

    // "globalservers 0" and the master's view of the request.
    std::string Query(const std::string& arguments = "0 86") {
        Exec("globalservers " + arguments);
        std::optional<std::string> request = master.Receive();
        // An empty string means that no request arrived. Receiving the request also teaches the
        // master the client's port, so Query has to run before the master can send anything back.
        return request ? OutOfBandText(*request) : "";
    }

    // Reads the table without checking numglobalservers, so callers assert the count first;
    // otherwise they could compare what an older list left in the slot.
    std::string Address(int index) { return Net::AddressToString(browser.globalServers[index].adr, true); }

    FakeServer master;
    MasterAddresses masters;
};

// Runs one query through three packets: one from an address that was not asked, the master's
// answer, and a second packet that extends the list.
TEST_F(ServerListTest, MasterListFillsFromTheQueriedMasterOnly) {
    EXPECT_EQ(Query("0 86 full empty"), "getserversExt ASHGROVE 86 dual full empty");
    // -1 means that the list was asked for and nothing has arrived yet. It differs from 0, which
    // is an answer without servers.
    EXPECT_EQ(browser.numglobalservers, -1);
    // 1 selects the global list as the one that ping replies fill; the "localservers" command sets
    // it to 0.
    EXPECT_EQ(browser.pingUpdateSource, 1);

    // A stranger on another port cannot fill (or reset) the list.
    FakeServer stranger;
    // The stranger never received a packet, so it borrows the port the master learned. Its packet
    // therefore reaches the same client socket and differs only in where it comes from.
    stranger.clientPort = master.clientPort;
    stranger.SendText("getserversExtResponse" + Ip4Entry("10.9.9.9", 27960) + "\\EOT");
    DeliverPackets();
    EXPECT_EQ(browser.numglobalservers, -1);
    EXPECT_TRUE(Terminal().Contains("not a master just queried")) << AllLines();

    master.SendText("getserversExtResponse" + Header("1", "1", "featured") + Ip4Entry("10.0.0.1", 27960) +
                    Ip4Entry("10.0.0.1", 27960) + Ip6Entry("2001:db8::5", 27961) + Ip4Entry("10.0.0.2", 27962) + "\\EOT");
    DeliverPackets();
    ASSERT_EQ(browser.numglobalservers, 3);
    EXPECT_EQ(Address(0), "10.0.0.1:27960");
    EXPECT_EQ(Address(1), "[2001:db8::5]:27961");
    EXPECT_EQ(Address(2), "10.0.0.2:27962");
    EXPECT_STREQ(browser.globalServers[1].label, "featured");
    // A listed server that has not been pinged yet has ping -1.
    EXPECT_EQ(browser.globalServers[0].ping, -1);
    EXPECT_TRUE(Terminal().Contains("4 servers parsed, 3 new, 1 duplicate (total 3)")) << AllLines();

    // A later packet of the same answer adds to the list; entries already there count as duplicates. The
    // cgame's visible mark on the table (it may mark all of it) holds for entries that arrive later; what an
    // earlier list left in the slot does not.
    browser.globalServers[3].visible = true;
    browser.globalServers[3].bots = 7;
    master.SendText("getserversExtResponse" + Header("1", "1", "") + Ip4Entry("10.0.0.2", 27962) + Ip4Entry("10.0.0.3", 27960));
    DeliverPackets();
    EXPECT_EQ(browser.numglobalservers, 4);
    EXPECT_TRUE(browser.globalServers[3].visible);
    EXPECT_EQ(browser.globalServers[3].bots, 0);
}

// Each case feeds one reply into an empty browser and compares the addresses that were kept, and
// the label of the first one.
TEST_F(ServerListTest, MasterRepliesParse) {
    struct Case {
        const char* name;
        std::string packet;
        std::vector<std::string> addresses;
        std::string label;
    };
    // The literals that hold a NUL followed by a digit are split, as in "\0" "1x", because "\01"
    // would be read as a single octal escape. The truncated entry is cut to 5 bytes, which leaves
    // the mark and the address but no port. In the malformed cases the entries before the bad byte
    // stay in the list, and a label that can't be used does not cost the servers their place.
    const Case cases[] = {
        {"basic reply stops at an IPv6 entry", "getserversResponse" + Ip4Entry("10.0.0.1", 1) + Ip6Entry("::5", 2) + Ip4Entry("10.0.0.2", 3),
         {"10.0.0.1:1"}, ""},
        {"number above total: label unused", "getserversExtResponse" + Header("2", "1", "nope") + Ip4Entry("10.0.0.1", 1), {"10.0.0.1:1"}, ""},
        {"header numbers not ending at NUL", "getserversExtResponse" + std::string("\0" "1x", 3) + std::string("\0" "1\0lab", 6) +
         Ip4Entry("10.0.0.1", 1), {"10.0.0.1:1"}, ""},
        {"label cut at 31 characters", "getserversExtResponse" + Header("1", "1", std::string(40, 'L')) + Ip4Entry("10.0.0.1", 1),
         {"10.0.0.1:1"}, std::string(31, 'L')},
        {"truncated entry ends the list", "getserversExtResponse" + Ip4Entry("10.0.0.1", 1) + Ip4Entry("10.0.0.2", 2).substr(0, 5), {"10.0.0.1:1"}, ""},
        {"unknown byte ends the list", "getserversExtResponse" + Ip4Entry("10.0.0.1", 1) + "?" + Ip4Entry("10.0.0.2", 2), {"10.0.0.1:1"}, ""},
        {"nothing but the command", "getserversExtResponse", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser = CL::serverBrowser_t{};
        Query();
        master.SendText(c.packet);
        DeliverPackets();
        ASSERT_EQ(browser.numglobalservers, static_cast<int>(c.addresses.size()));
        for (size_t i = 0; i < c.addresses.size(); i++) EXPECT_EQ(Address(static_cast<int>(i)), c.addresses[i]);
        // An empty list has no entry that could carry a label.
        if (!c.addresses.empty()) { EXPECT_EQ(browser.globalServers[0].label, c.label); }
    }
    // The terminal is not cleared between the cases, so the message from the 40-character label
    // can still be found here.
    EXPECT_TRUE(Terminal().Contains("CL_GSRFeaturedLabel: overflow"));
}

TEST_F(ServerListTest, KnownAddressPairsBecomeOneEntry) {
    // One pair is 24 bytes: 4 for the IPv4 address, 2 for its port, 16 for the IPv6 address and 2
    // for its port.
    std::string link;
    in_addr a4{};
    inet_pton(AF_INET, "10.0.0.7", &a4);
    in6_addr a6{};
    inet_pton(AF_INET6, "2001:db8::7", &a6);
    link.append(reinterpret_cast<char*>(&a4), 4);
    link += std::string("\x6d\x38", 2);  // 27960
    link.append(reinterpret_cast<char*>(&a6), 16);
    link += std::string("\x6d\x39", 2);  // 27961

    // net_enabled is latched: the sockets take it at a restart.
    for (const char* enabled : {"7", "3"}) {
        SCOPED_TRACE(enabled);
        SetCvar("net_enabled", enabled);
        NET_Restart_f();
        // The restart renews the sockets, so the master has to see a new request before it
        // answers.
        Query();
        // The five bytes of "short" are less than a pair and are dropped, so one link remains. The
        // browser is not reset between the rounds, so the count of 1 in the second round also
        // shows that pairs do not pile up.
        master.SendText("getserversExtResponseLinks" + std::string("\0", 1) + link + "short");
        DeliverPackets();
        ASSERT_EQ(browser.numserverLinks, 1);
        // The IPv6 address comes first in both rounds, so the order of arrival can't explain which
        // of the two is kept.
        master.SendText("getserversExtResponse" + Ip6Entry("2001:db8::7", 27961) + Ip4Entry("10.0.0.7", 27960) + Ip4Entry("10.0.0.8", 1));
        DeliverPackets();
        ASSERT_EQ(browser.numglobalservers, 2);
        // With 3 the IPv4 address of the pair stays, with 7 the IPv6 one. In both rounds the pair
        // takes index 0 and the server without a link takes index 1.
        EXPECT_EQ(Address(0), enabled[0] == '3' ? "10.0.0.7:27960" : "[2001:db8::7]:27961");
        EXPECT_EQ(Address(1), "10.0.0.8:1");
    }
}

TEST_F(ServerListTest, GlobalServersArguments) {
    // 7 lies outside the accepted numbers, so the usage text is printed.
    Exec("globalservers 7");
    EXPECT_TRUE(Terminal().Contains("usage: globalservers (<master# 0-5 - 1> | *) [<protocol>] [<keywords>]")) << AllLines();
    // 2 is an accepted number, but the fixture gives only the first master an address.
    Exec("globalservers 2");
    EXPECT_TRUE(Terminal().Contains("CL_GlobalServers_f: No master server address given"));

    // "*" skips the masters without an address silently and queries the one that has one.
    masters.addresses = {"", master.AddressText()};
    // The message of the command before would otherwise still be there and fail the check that "*"
    // prints none.
    Terminal().Clear();
    EXPECT_EQ(Query("* 86"), "getserversExt ASHGROVE 86 dual");
    EXPECT_FALSE(Terminal().Contains("No master server address given"));
    // One master with an address means one request, so nothing more arrives.
    EXPECT_FALSE(master.Receive(50));
}

// Follows one ping through the replies that must be refused to the one that is accepted, then
// checks which slot is reused when all are taken.
TEST_F(ServerListTest, PingSlotsAndChallenges) {
    FakeServer server;
    Exec("ping " + server.AddressText());
    std::optional<std::string> request = server.Receive();
    ASSERT_TRUE(request);
    std::string text = OutOfBandText(*request);
    ASSERT_EQ(text.compare(0, 8, "getinfo "), 0) << text;
    // The challenge is what follows the 8 characters of "getinfo ". The server has to send it back
    // for its reply to count.
    std::string challenge = text.substr(8);
    EXPECT_EQ(challenge.size(), 8u);
    // A slot that still waits for its reply has time -1.
    EXPECT_EQ(browser.pings[0].time, -1);

    // A list entry for the same server receives the reply's info.
    browser.pingUpdateSource = 1;
    browser.numglobalservers = 1;
    NET_StringToAdr(server.AddressText().c_str(), &browser.globalServers[0].adr, NA_BAD);

    // Protocol and game name fit here, so the challenge is the only reason to refuse the reply.
    server.SendText("infoResponse\n\\protocol\\86\\gamename\\asg\\challenge\\wrong\\hostname\\fake");
    DeliverPackets();
    EXPECT_EQ(browser.pings[0].time, -1);
    EXPECT_TRUE(Terminal().Contains("wrong challenge for ping response from " + server.AddressText()));

    // Now the challenge is right, but the first reply has another protocol and the second another
    // game name. Neither may use up the ping: the slot keeps waiting, and the next reply is still
    // accepted.
    server.SendText("infoResponse\n\\protocol\\85\\gamename\\asg\\challenge\\" + challenge);
    server.SendText("infoResponse\n\\protocol\\86\\gamename\\other\\challenge\\" + challenge);
    DeliverPackets();
    EXPECT_EQ(browser.pings[0].time, -1);

    // "ASG" is accepted where "asg" was sent before, so the game name is compared without regard
    // to case.
    server.SendText("infoResponse\n\\protocol\\86\\gamename\\ASG\\challenge\\" + challenge +
                    "\\hostname\\Fake Host\\clients\\3\\sv_maxclients\\12\\mapname\\plaza\\g_needpass\\1");
    DeliverPackets();
    // A reply on the same machine can arrive within the same millisecond, so 0 is a valid time.
    EXPECT_GE(browser.pings[0].time, 0);
    // The reply carried no nettype; the client adds it to the stored info. 1 stands for IPv4.
    EXPECT_EQ(CL::CL_InfoValue(browser.pings[0].info, "nettype"), "1");
    const CL::serverInfo_t& entry = browser.globalServers[0];
    EXPECT_STREQ(entry.hostName, "Fake Host");
    EXPECT_STREQ(entry.mapName, "plaza");
    EXPECT_EQ(entry.clients, 3);
    EXPECT_EQ(entry.maxClients, 12);
    EXPECT_EQ(entry.needPassword, 1);
    // 1 marks a server that has answered; the test against the real server waits for this value.
    EXPECT_EQ(entry.pingState, 1);
    EXPECT_EQ(entry.ping, browser.pings[0].time);

    // The 17th ping takes the oldest slot, waiting or not.
    for (int i = 1; i < CL::MAX_PINGREQUESTS; i++) Exec("ping " + server.AddressText());
    server.Drain();
    // Distinct start times show exactly which slot was taken. Slot 5 gets -5, far below the others
    // at 1000000 and up, which makes it the oldest.
    for (int i = 0; i < CL::MAX_PINGREQUESTS; i++) browser.pings[i].start = 1000000 + i;
    browser.pings[5].start = -5;
    Exec("ping " + server.AddressText());
    EXPECT_NE(browser.pings[5].start, -5);
    EXPECT_EQ(browser.pings[5].time, -1);
    // All the other slots must keep their start times, so one new ping costs one slot and no more.
    for (int i = 0; i < CL::MAX_PINGREQUESTS; i++) {
        if (i != 5) { EXPECT_EQ(browser.pings[i].start, 1000000 + i); }
    }
    EXPECT_TRUE(Terminal().Contains("CL_GetFreePing: evicting outstanding ping request"));
}

// Replies that match no ping go to the local list while that list is selected, with one entry for
// each address.
TEST_F(ServerListTest, LocalRepliesJoinTheLocalListOnce) {
    FakeServer server;
    browser.localServers[0].visible = true;
    // The master's request tells the fake servers the client's port.
    Query();
    server.clientPort = master.clientPort;
    // This has to come after Query, which selects the global list.
    browser.pingUpdateSource = 0;
    // The text after the NUL is not part of the info string and is printed with the sender's
    // address. The length of 13 counts the NUL, eleven characters and the newline; without it the
    // literal would end at the NUL.
    server.SendText("infoResponse\n\\protocol\\86\\gamename\\asg\\hostname\\lan" + std::string("\0hello there\n", 13));
    server.SendText("infoResponse\n\\protocol\\86\\gamename\\asg\\hostname\\lan");
    DeliverPackets();
    // The second reply came from the same address, so it adds nothing.
    ASSERT_EQ(browser.numlocalservers, 1);
    EXPECT_EQ(Net::AddressToString(browser.localServers[0].adr, true), server.AddressText());
    EXPECT_EQ(browser.localServers[0].ping, -1);
    EXPECT_TRUE(browser.localServers[0].visible);
    EXPECT_TRUE(Terminal().Contains(server.AddressText() + ": hello there")) << AllLines();

    // An info string too long for a slot is refused, not cut.
    browser.numlocalservers = 0;
    server.SendText("infoResponse\n\\protocol\\86\\gamename\\asg\\hostname\\" + std::string(1100, 'h'));
    DeliverPackets();
    EXPECT_EQ(browser.numlocalservers, 0);
}

// Checks both results of a status reply: the string kept in the slot and the table printed on the
// terminal.
TEST_F(ServerListTest, StatusReplyPrintsAndStaysInItsSlot) {
    FakeServer server;
    Exec("serverstatus " + server.AddressText());
    std::optional<std::string> request = server.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(OutOfBandText(*request), "getstatus");

    std::string players;
    // The lines are 43 to 47 bytes long, 13,880 bytes together, which overfills the slot. The
    // string is then cut at BIG_INFO_STRING - 1 characters, leaving room for the terminator.
    for (int i = 0; i < 300; i++) players += std::to_string(i) + " 50 Player" + std::to_string(i) + std::string(30, 'x') + "\n";
    server.SendText("statusResponse\n\\sv_hostname\\Fake\\mapname\\plaza\n7 42 Alice Smith\nnoname\n" + players);
    DeliverPackets();
    const CL::serverStatus_t& slot = browser.status[0];
    EXPECT_FALSE(slot.pending);
    EXPECT_TRUE(slot.retrieved);
    EXPECT_EQ(std::strlen(slot.string), static_cast<size_t>(BIG_INFO_STRING - 1));
    // Line ends become backslashes in the stored string, and a double backslash separates the
    // settings from the players.
    std::string start = "\\sv_hostname\\Fake\\mapname\\plaza\\\\7 42 Alice Smith\\noname\\0 50 Player0";
    EXPECT_EQ(std::string(slot.string).compare(0, start.size(), start), 0) << slot.string;
    EXPECT_TRUE(Terminal().Contains("Server settings:"));
    EXPECT_TRUE(Terminal().Contains(Str::Sprintf("%-24s%s", "mapname", "plaza")));
    EXPECT_TRUE(Terminal().Contains("num: score: ping: name:"));
    EXPECT_TRUE(Terminal().Contains("0    7      42    Alice Smith")) << AllLines();
    // "noname" has no score or ping to read, so the row shows 0, 0 and "unknown" but still takes
    // number 1.
    EXPECT_TRUE(Terminal().Contains("1    0      0     unknown"));

    // A reply from a server nobody asked is ignored.
    FakeServer stranger;
    stranger.clientPort = server.clientPort;
    // The flag is cleared by hand so that an accepted reply would show by setting it again.
    browser.status[0].retrieved = false;
    stranger.SendText("statusResponse\n\\x\\y\n");
    DeliverPackets();
    EXPECT_FALSE(browser.status[0].retrieved);
}

TEST_F(ServerListTest, ServerStatusWithoutAServer) {
    Exec("serverstatus");
    EXPECT_TRUE(Terminal().Contains("Not connected to a server."));
    EXPECT_TRUE(Terminal().Contains("usage: serverstatus [-4|-6] <server>"));
}

} // namespace

namespace {

// The project's server in a second process, listed by a fake master under its IPv4 and IPv6 addresses.
TEST_F(ServerListTest, PingsAndStatusReachTheProjectsServer) {
    // The same number is used for net_port and net_port6, so it has to be free for both protocols.
    int port = TestSupport::FreeDualPort();
    ASSERT_GT(port, 0);
    TestSupport::TempDir serverHome;
    TestSupport::EngineSession server(serverHome.Path(), {"-set", "net_enabled", "3", "-set", "net_port", std::to_string(port), "-set",
                                      "net_port6", std::to_string(port), "-set", "sv_hostname", "Browser Test", "-set", "server.private", "0", "+map", "plaza"},
                                      serverHome / "out.txt");
    ASSERT_TRUE(server.WaitForLevel()) << server.Output();
    // The query comes first, since the browser ignores a list from a master it did not ask.
    Query();
    master.SendText("getserversExtResponse" + Header("1", "1", "") + Ip4Entry("127.0.0.1", port) + Ip6Entry("::1", port) + "\\EOT");
    DeliverPackets();
    ASSERT_EQ(browser.numglobalservers, 2);

    // The engine takes a while to start: ping both entries until they answer.
    auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(60));
    // The loop also ends when the server process exits, so a failed start does not use up the
    // whole time.
    while (std::chrono::steady_clock::now() < deadline && server.Running()) {
        if (browser.globalServers[0].pingState == 1 && browser.globalServers[1].pingState == 1) break;
        for (int i = 0; i < 2; i++) {
            // Only entries without an answer are pinged again, so a result that has arrived is not
            // replaced by a new wait.
            if (browser.globalServers[i].pingState != 1) Exec("ping " + Net::AddressToString(browser.globalServers[i].adr, true));
        }
        DeliverPackets(300);
    }
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(browser.globalServers[i].pingState, 1) << AllLines();
        EXPECT_GE(browser.globalServers[i].ping, 0);
        EXPECT_STREQ(browser.globalServers[i].hostName, "Browser Test");
        EXPECT_STREQ(browser.globalServers[i].mapName, "plaza");
    }
    // Entry 1 is the IPv6 address, and the net type 2 tells it from the 1 of an IPv4 server.
    EXPECT_EQ(browser.globalServers[1].netType, 2);

    Terminal().Clear();
    Exec("serverstatus 127.0.0.1:" + std::to_string(port));
    auto answered = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < answered && !Terminal().Contains("Players:")) DeliverPackets(100);
    EXPECT_TRUE(Terminal().Contains("Server settings:")) << AllLines();
    EXPECT_TRUE(Terminal().Contains(Str::Sprintf("%-24s%s", "sv_hostname", "Browser Test"))) << AllLines();
    EXPECT_TRUE(Terminal().Contains("num: score: ping: name:"));
}

} // namespace

namespace {

// Broadcasts leave only inside a network namespace of the test's own: the test runs itself again in one
// (lo up, a broadcast route on it) and plays a LAN server on one of the scanned ports there.
TEST_F(ServerListTest, LocalServersAnswerTheBroadcast) {
    // The variable is set only for the inner run. It sends that run past this block, so the test
    // does not start itself again and again.
    if (!std::getenv("VESSAR_IN_NETNS")) {
        // Tries a harmless command first, because systems may forbid user namespaces; the test is
        // then skipped instead of failing.
        TestSupport::ProcessOptions probe;
        probe.program = "/usr/bin/unshare";
        probe.args = {"-rn", "true"};
        if (TestSupport::RunProcess(probe).exitStatus != 0) GTEST_SKIP() << "unshare -rn is not permitted here";
        // readlink writes no terminator. The zeroed buffer and the size less one guarantee that
        // one follows the path.
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
        TestSupport::ProcessOptions options;
        options.program = "/usr/bin/unshare";
        // sh -c takes the first argument after the script as $0 and the rest as $@. So the exec
        // starts this test binary with the filter below, once the interface and the route are
        // ready.
        options.args = {"-rn", "sh", "-c", "ip link set lo up && ip route add 255.255.255.255/32 dev lo table local && exec \"$0\" \"$@\"",
                        self, "--gtest_filter=ServerListTest.LocalServersAnswerTheBroadcast"};
        options.env = {{"VESSAR_IN_NETNS", "1"}};
        options.timeout = std::chrono::milliseconds(60000);
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        // The exit status is not enough: a run that skipped the test or matched none also ends
        // with 0, but does not report one passed test.
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
        return;
    }

    int lan = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The address stays zero, which is INADDR_ANY, so the socket also receives packets sent to the
    // broadcast address.
    any.sin_port = htons(27962);
    ASSERT_EQ(bind(lan, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    // Values left by an earlier scan: the command has to clear the ping but keep the cgame's
    // visible mark.
    browser.localServers[3].visible = true;
    browser.localServers[3].ping = 55;
    Exec("localservers");
    EXPECT_EQ(browser.pingUpdateSource, 0);
    EXPECT_TRUE(browser.localServers[3].visible);
    EXPECT_EQ(browser.localServers[3].ping, 0);

    std::vector<std::string> requests;
    sockaddr_in client{};
    for (;;) {
        pollfd p{lan, POLLIN, 0};
        // Collects requests until 300 ms pass without one, so a surplus request would be counted
        // too.
        if (poll(&p, 1, 300) != 1) break;
        char buffer[200];
        socklen_t length = sizeof(client);
        ssize_t n = recvfrom(lan, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &length);
        requests.emplace_back(buffer, n);
    }
    // The scan sends its request twice to this port. Both get an answer below, and the list must
    // still hold the server once.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], NET_OutOfBandHeader() + "getinfo xxx");
    std::string reply = NET_OutOfBandHeader() + "infoResponse\n\\protocol\\86\\gamename\\asg\\hostname\\lan";
    for (int i = 0; i < 2; i++) sendto(lan, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
    DeliverPackets(200);
    close(lan);
    ASSERT_EQ(browser.numlocalservers, 1);
    EXPECT_EQ(Net::AddressToString(browser.localServers[0].adr, true), "127.0.0.1:27962");
}

} // namespace
