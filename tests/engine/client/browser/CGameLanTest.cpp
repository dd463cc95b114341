// The cgame's server-browser requests over a real socket pair, with the lists filled by the test and pings
// and status requests going to a fake server on 127.0.0.1.
#include <arpa/inet.h>

#include "ConnectionTestSupport.h"
#include "client/browser/cl_serverlist.h"
#include "ipc/IPC.h"

namespace {

using namespace ConnTest;
using namespace CGame;
using CL::browser;

netAddress_t Loopback(int port) {
    netAddress_t adr{};
    adr.type = NA_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    adr.port = htons(port);
    return adr;
}

class CGameLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        module = std::move(pair.second);
        browser = CL::serverBrowser_t{};
        Cvar::SetValue("cl_pingSpacing", "0");
        Cvar::SetValue("cl_pingSpacingRetry1", "50");
        Cvar::SetValue("cl_pingSpacingRetry2", "125");
    }

    // Serves the request; the reply's values, read into results.
    template <typename Msg, typename... All> void Request(All&&... all) {
        IPC::Writer call = IPC::BuildCall<Msg>(all...);
        IPC::Reader reader(call.GetData(), {});
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
        if constexpr (Msg::sync) {
            IPC::Reader reply = module.RecvWholeMsg();
            ASSERT_EQ(reply.ReadU32(), IPC::ID_REPLY);
            IPC::ReadResults<Msg>(reply, all...);
            reply.CheckEndRead();
        }
    }

    // Visible entries of the global list at 127.0.0.1:40001 and up.
    void FillGlobal(int count) {
        browser.numglobalservers = count;
        for (int i = 0; i < count; i++) {
            browser.globalServers[i].adr = Loopback(40001 + i);
            browser.globalServers[i].visible = true;
            browser.globalServers[i].ping = -1;
        }
    }
    int PingsInUse() {
        return static_cast<int>(std::count_if(std::begin(browser.pings), std::end(browser.pings), [](const CL::ping_t& p) { return p.adr.port != 0; }));
    }

    IPC::Channel channel;
    IPC::Socket module;
};

TEST_F(CGameLanTest, ListRequests) {
    FillGlobal(2);
    CL::serverInfo_t& server = browser.globalServers[1];
    Br_strncpyz(server.hostName, "Host", sizeof(server.hostName));
    Br_strncpyz(server.mapName, "plaza", sizeof(server.mapName));
    server.clients = 3;
    server.ping = 42;
    browser.globalServers[200].ping = 77;
    browser.numlocalservers = 1;

    int count = -1;
    Request<LanGetServerCountMsg>(1, count);
    EXPECT_EQ(count, 2);
    Request<LanGetServerCountMsg>(0, count);
    EXPECT_EQ(count, 1);
    Request<LanGetServerCountMsg>(2, count);
    EXPECT_EQ(count, 0);

    std::string info;
    Request<LanGetServerInfoMsg>(1, 1, 1024, info);
    EXPECT_EQ(info, "\\hostname\\Host\\serverload\\0\\mapname\\plaza\\clients\\3\\bots\\0\\sv_maxclients\\0\\ping\\42\\minping\\0"
                    "\\maxping\\0\\nettype\\0\\addr\\127.0.0.1:40002\\needpass\\0");
    Request<LanGetServerInfoMsg>(1, 1, 10, info);
    EXPECT_EQ(info, "\\hostname");
    Request<LanGetServerInfoMsg>(1, 1, 0, info);
    EXPECT_EQ(info, "");
    Request<LanGetServerInfoMsg>(5, 0, 100, info);
    EXPECT_EQ(info, "");

    // Indexes are checked against the table, not the count.
    const std::tuple<int, int, int> pings[] = {{0, 200, -1}, {1, 200, 77}, {1, 4096, -1}, {3, 0, -1}, {1, 1, 42}};
    for (auto [source, index, expected] : pings) {
        int ping = 0;
        Request<LanGetServerPingMsg>(source, index, ping);
        EXPECT_EQ(ping, expected) << source << " " << index;
    }

    bool visible = false;
    Request<LanMarkServerVisibleMsg>(1, -1, false);
    Request<LanServerIsVisibleMsg>(1, 4095, visible);
    EXPECT_FALSE(visible);
    Request<LanMarkServerVisibleMsg>(1, -1, true);
    Request<LanServerIsVisibleMsg>(1, 4095, visible);
    EXPECT_TRUE(visible);
    Request<LanMarkServerVisibleMsg>(1, 4096, false);
    Request<LanServerIsVisibleMsg>(1, 4096, visible);
    EXPECT_FALSE(visible);

    browser.globalServers[4000].pingState = 1;
    browser.globalServers[4000].pingAttempts = 2;
    Request<LanResetPingsMsg>(1);
    EXPECT_EQ(browser.globalServers[4000].pingState, 0);
    EXPECT_EQ(browser.globalServers[4000].ping, -1);
    EXPECT_EQ(browser.globalServers[4000].pingAttempts, 0);
}

TEST_F(CGameLanTest, VisiblePingsArePacedAndRetried) {
    FillGlobal(20);
    // Spacing 0: every eligible entry at once, until the slots are full.
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 1000));
    EXPECT_EQ(PingsInUse(), CL::MAX_PINGREQUESTS);
    // With every slot in use an update only harvests.
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 1001));
    EXPECT_EQ(PingsInUse(), CL::MAX_PINGREQUESTS);

    // An answer is reported to the entry and frees its slot; a slot older than cl_maxPing times out.
    browser.pings[0].time = 30;
    Br_strncpyz(browser.pings[0].info, "\\hostname\\answered", sizeof(browser.pings[0].info));
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 1002));
    EXPECT_EQ(browser.globalServers[0].pingState, 1);
    EXPECT_EQ(browser.globalServers[0].ping, 30);
    EXPECT_STREQ(browser.globalServers[0].hostName, "answered");
    // The slots were all in use when the update began: the freed one goes to the next entry only next time.
    EXPECT_EQ(PingsInUse(), CL::MAX_PINGREQUESTS - 1);
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 1003));
    EXPECT_EQ(PingsInUse(), CL::MAX_PINGREQUESTS);

    CL::CL_CgameLanUpdateVisiblePings(1, 1000 + 800 + 1);
    EXPECT_EQ(browser.globalServers[1].pingState, 2);

    // With the retries off, timed-out entries are never pinged again.
    Cvar::SetValue("cl_pingSpacingRetry1", "-1");
    Cvar::SetValue("cl_pingSpacingRetry2", "-1");
    for (int t = 0; t < 5; t++) CL::CL_CgameLanUpdateVisiblePings(1, 5000 + t * 1000);
    EXPECT_EQ(PingsInUse(), 0);
    for (int i = 1; i < 20; i++) EXPECT_EQ(browser.globalServers[i].pingState, 2) << i;
    EXPECT_FALSE(CL::CL_CgameLanUpdateVisiblePings(1, 20000));

    // A positive spacing: one request per update, and none until the spacing has passed.
    browser = CL::serverBrowser_t{};
    FillGlobal(3);
    Cvar::SetValue("cl_pingSpacing", "100");
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 50000));
    EXPECT_EQ(PingsInUse(), 1);
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 50050));
    EXPECT_EQ(PingsInUse(), 1);
    EXPECT_TRUE(CL::CL_CgameLanUpdateVisiblePings(1, 50100));
    EXPECT_EQ(PingsInUse(), 2);
}

TEST_F(CGameLanTest, ServerStatusThroughTheModule) {
    FakeServer server;
    std::string status;
    int result = -1;
    Request<LanResetServerStatusMsg>();
    Request<LanServerStatusMsg>(server.AddressText(), 1024, status, result);
    EXPECT_EQ(result, 0);
    std::optional<std::string> request = server.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(OutOfBandText(*request), "getstatus");

    // Still pending within the resend time: nothing more goes out.
    Request<LanServerStatusMsg>(server.AddressText(), 1024, status, result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(server.Receive(20));

    server.SendText("statusResponse\n\\sv_hostname\\Fake\n3 20 \"Bob\"\n");
    DeliverPackets();
    Request<LanServerStatusMsg>(server.AddressText(), 1024, status, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(status, "\\sv_hostname\\Fake\\\\3 20 \"Bob\"\\");
    Request<LanServerStatusMsg>("no such host name", 1024, status, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status, "");
}

} // namespace
