// The connect handshake on a running server: which slot a client gets, reconnects, and a full server.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>

#include "ServerTestSupport.h"
#include "framework/CommandSystem.h"
#include "framework/String.h"
#include "net/Network.h"

namespace {

using namespace ServerTest;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

netAddress_t Remote(int host, uint16_t port = 27960) {
    netAddress_t address{};
    address.type = NA_IP;
    std::string text = "198.51.100." + std::to_string(host);
    inet_pton(AF_INET, text.c_str(), address.ip);
    address.port = htons(port);
    return address;
}

class ConnectTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Cvar_Set("sv_maxclients", "4");
        StartMap();
    }
    void TearDown() override {
        Cvar_Set("sv_privatePassword", "");
        Cvar_Set("showpackets", "0");
        ServerFixture::TearDown();
    }
    static void Free(int slot) {
        std::destroy_at(&svs.clients[slot]);
        std::construct_at(&svs.clients[slot]);
    }
    // Connects with a fresh challenge; the slot number taken, or -1.
    int Connect(const netAddress_t& from, int qport, const std::string& password = "") {
        return ConnectWith(from, qport, SV_Challenges().Issue(from, ChallengeManager::Clock::now()), password);
    }
    int ConnectWith(const netAddress_t& from, int qport, const std::string& challenge, const std::string& password = "") {
        InfoMap info = {{"name", "P" + std::to_string(qport)}, {"protocol", "86"}, {"qport", std::to_string(qport)},
                        {"challenge", challenge}, {"pubkey", "abcd"}};
        if (!password.empty()) info["password"] = password;
        SVC_DirectConnect(from, Cmd::Args(std::vector<std::string>{"connect", InfoMapToString(info)}));
        for (int i = 0; i < svs.maxClients; i++) {
            const client_t& cl = svs.clients[i];
            if (cl.state == CS_CONNECTED && NET_CompareAdr(cl.netchan.remoteAddress, from) && cl.netchan.qport == qport) return i;
        }
        return -1;
    }
    // The out-of-band datagrams sent to remote addresses, by length ("showpackets" traces them).
    static std::string Sent(const std::string& text) { return Str::Sprintf("send packet %4i", 4 + static_cast<int>(text.size())); }
};

TEST_P(ConnectTest, PrivateSlotsNeedTheirPassword) {
    sv_privateClients.Set(2);
    struct Case {
        std::string serverPassword, clientPassword;
        int slot;
    };
    // A server without a password keeps no slots from a player who gives none.
    for (const Case& c : std::vector<Case>{{"", "", 0}, {"", "x", 2}, {"pw", "", 2}, {"pw", "bad", 2}, {"pw", "pw", 0}}) {
        SCOPED_TRACE(c.serverPassword + "/" + c.clientPassword);
        Cvar_Set("sv_privatePassword", c.serverPassword.c_str());
        int slot = Connect(Remote(10), 100, c.clientPassword);
        EXPECT_EQ(slot, c.slot);
        if (slot >= 0) Free(slot);
    }
    // The public slots fill, then the server is full for a player without the password.
    EXPECT_EQ(Connect(Remote(11), 1), 2);
    EXPECT_EQ(Connect(Remote(12), 2), 3);
    EXPECT_EQ(Connect(Remote(13), 3), -1);
}

TEST_P(ConnectTest, SlotRecordAndReconnect) {
    int slot = Connect(Remote(20), 555);
    ASSERT_GE(slot, 0);
    client_t& cl = svs.clients[slot];
    EXPECT_STREQ(cl.pubkey, "abcd");
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "ip"), "198.51.100.20");
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "pubkey"), "");
    EXPECT_EQ(cl.gamestateMessageNum, -1);

    // Too soon from the same host and qport: ignored. Later: the old slot again, cleared.
    cl.reliableSequence = 7;
    EXPECT_EQ(Connect(Remote(20, 4000), 555), -1);
    EXPECT_EQ(cl.state, CS_CONNECTED);
    EXPECT_EQ(cl.reliableSequence, 7);
    svs.time += 3000;
    Terminal().Clear();
    EXPECT_EQ(Connect(Remote(20, 4000), 555), slot);
    EXPECT_EQ(cl.reliableSequence, 0);
    EXPECT_TRUE(Terminal().Contains("198.51.100.20:4000:reconnect"));
}

TEST_P(ConnectTest, RepeatOfAnAcceptedConnect) {
    NET_RegisterTraceCvars();
    Cvar_Set("showpackets", "1");
    const std::string connected = Sent("connectResponse"), refused = Sent("print\n[err_dialog]No or bad challenge for address.");
    netAddress_t from = Remote(50, 4000);
    std::string challenge = SV_Challenges().Issue(from, ChallengeManager::Clock::now());
    int slot = ConnectWith(from, 700, challenge);
    ASSERT_GE(slot, 0);
    client_t& cl = svs.clients[slot];
    cl.reliableSequence = 7;
    std::string upper = challenge;
    for (char& c : upper) c = Str::ToUpper(c);

    // The reply was lost and the client repeats its connect, at its next resend or much later, the challenge
    // in either case: the reply again, and the slot as it was.
    for (int late : {0, 3000, 240000}) {
        SCOPED_TRACE(late);
        svs.time += late;
        Terminal().Clear();
        EXPECT_EQ(ConnectWith(from, 700, late == 240000 ? upper : challenge), slot);
        EXPECT_EQ(cl.reliableSequence, 7);
        EXPECT_TRUE(Terminal().Contains(connected));
        EXPECT_FALSE(Terminal().Contains("Client " + std::to_string(slot) + " connecting"));
    }

    // The spent challenge from another host, port or qport is still refused; the slot is left alone.
    struct Case {
        netAddress_t from;
        int qport;
    };
    for (const Case& c : {Case{Remote(51, 4000), 700}, Case{Remote(50, 4001), 700}, Case{Remote(50, 4000), 701}}) {
        SCOPED_TRACE(Net::AddressToString(c.from, true) + " qport " + std::to_string(c.qport));
        svs.time += 3000;
        Terminal().Clear();
        EXPECT_EQ(ConnectWith(c.from, c.qport, challenge), -1);
        EXPECT_TRUE(Terminal().Contains(refused));
        EXPECT_FALSE(Terminal().Contains(connected));
        EXPECT_EQ(cl.state, CS_CONNECTED);
        EXPECT_EQ(cl.reliableSequence, 7);
    }

    // A dropped slot is no longer the client's to repeat into.
    SV_DropClient(&cl, "gone");
    svs.time += 3000;
    Terminal().Clear();
    EXPECT_EQ(ConnectWith(from, 700, challenge), -1);
    EXPECT_TRUE(Terminal().Contains(refused));
}

TEST_P(ConnectTest, RefusalsLeaveTheSlotFree) {
    Cvar::SetValue("svtest.deny", "0");
    EXPECT_EQ(Connect(Remote(30), 1), -1);
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    // A used challenge does not open a second door.
    netAddress_t from = Remote(31);
    std::string challenge = SV_Challenges().Issue(from, ChallengeManager::Clock::now());
    std::string info = "\\protocol\\86\\qport\\9\\challenge\\" + challenge;
    Cvar::SetValue("svtest.deny", "");
    SVC_DirectConnect(from, Cmd::Args(std::vector<std::string>{"connect", info}));
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    Free(0);
    SVC_DirectConnect(Remote(31, 999), Cmd::Args(std::vector<std::string>{"connect", "\\protocol\\86\\qport\\10\\challenge\\" + challenge}));
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
}

// The challenges go with the server that issued them.
TEST_P(ConnectTest, ShutdownForgetsTheChallenges) {
    netAddress_t from = Remote(50);
    std::string challenge = SV_Challenges().Issue(from, ChallengeManager::Clock::now());
    SV_Shutdown("test");
    EXPECT_EQ(SV_Challenges().Size(), 0u);
    StartMap();
    EXPECT_EQ(ConnectWith(from, 5, challenge), -1);
    EXPECT_EQ(Connect(from, 5), 0);
}

TEST_P(ConnectTest, LocalClientFindingOnlyHumansIsRefused) {
    for (int i = 0; i < 4; i++) ASSERT_EQ(Connect(Remote(40 + i), i), i);
    netAddress_t loopback{};
    loopback.type = NA_LOOPBACK;
    SVC_DirectConnect(loopback, Cmd::Args(std::vector<std::string>{"connect", "\\protocol\\86\\qport\\1\\name\\Local"}));
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    netAddress_t from;
    std::string reply;
    while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) reply = std::string(reinterpret_cast<char*>(buffer), msg.cursize);
    EXPECT_EQ(reply, "\xff\xff\xff\xffprint\nServer is full.");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConnectTest, ::testing::Values(2), KindName);

} // namespace
