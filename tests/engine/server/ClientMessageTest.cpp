// Client messages through SV_PacketEvent: slot matching, acknowledgements and numbered client commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ServerTestSupport.h"
#include "framework/LegacyString.h"

namespace {

using namespace ServerTest;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

constexpr int QPORT = 777;

netAddress_t Remote(uint16_t port) {
    netAddress_t address{};
    address.type = NA_IP;
    inet_pton(AF_INET, "198.51.100.5", address.ip);
    address.port = htons(port);
    return address;
}

struct Command {
    int number;
    std::string text;
};

class ClientMessageTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        StartMap();
        cl = &svs.clients[1];
        cl->state = CS_CONNECTED;
        Br_strncpyz(cl->name, "Peer", sizeof(cl->name));
        cl->gamestateMessageNum = -1;
        Netchan_Setup(NS_SERVER, &cl->netchan, Remote(5000), QPORT);
    }
    // One client message as the channel carries it: sequence, qport, then the bit stream.
    void Send(int serverId, int messageAck, const std::vector<Command>& commands, uint16_t port = 5000) {
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        msg.oob = true;
        MSG_WriteLong(&msg, ++sequence);
        MSG_WriteShort(&msg, QPORT);
        msg.oob = false;
        MSG_WriteLong(&msg, serverId);
        MSG_WriteLong(&msg, messageAck);
        MSG_WriteLong(&msg, cl->reliableSequence);
        for (const Command& command : commands) {
            MSG_WriteByte(&msg, clc_clientCommand);
            MSG_WriteLong(&msg, command.number);
            MSG_WriteString(&msg, command.text.c_str());
        }
        MSG_WriteByte(&msg, clc_EOF);
        msg.readcount = 0;
        SV_PacketEvent(Remote(port), &msg);
    }
    client_t* cl = nullptr;
    int sequence = 0;
};

TEST_P(ClientMessageTest, CommandsRunInOrderAndGapsDrop) {
    cl->lastClientCommand = 4;
    Send(sv.serverId, 0, {{5, "one"}, {6, "two"}});
    EXPECT_EQ(cl->lastClientCommand, 6);
    EXPECT_STREQ(cl->lastClientCommandString, "two");
    Send(sv.serverId, 0, {{6, "two again"}});
    EXPECT_STREQ(cl->lastClientCommandString, "two");
    Terminal().Clear();
    Send(sv.serverId, 0, {{9, "nine"}});
    EXPECT_TRUE(Terminal().Contains("Client Peer lost 2 clientCommands"));
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_NE(std::string(cl->reliableCommands[cl->reliableSequence & 255]).find("Lost reliable commands"), std::string::npos);
}

// Flood protection is off unless asked for; when on, an active client's ordinary commands come at
// most one per 800 ms, while team and score commands always pass.
TEST_P(ClientMessageTest, FloodProtection) {
    Cvar::SetValue("logs.level.server.clientCommands", "debug");
    cl->state = CS_ACTIVE;
    struct Case {
        const char* floodProtect;
        bool secondIgnored;
    };
    const std::string defaultValue = Cvar::GetValue("sv_floodProtect");
    for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.floodProtect ? c.floodProtect : "default");
        Cvar_Set("sv_floodProtect", c.floodProtect ? c.floodProtect : defaultValue.c_str());
        cl->nextReliableTime = 0;
        int number = cl->lastClientCommand;
        Terminal().Clear();
        Send(sv.serverId, 0, {{++number, "say first"}});
        EXPECT_EQ(cl->nextReliableTime, svs.time + 800);
        svs.time += 100;
        Send(sv.serverId, 0, {{++number, "say second"}, {++number, "team humans"}});
        EXPECT_EQ(Terminal().Contains("client text ignored for Peer^*: say"), c.secondIgnored);
        EXPECT_FALSE(Terminal().Contains("client text ignored for Peer^*: team"));
        EXPECT_EQ(cl->lastClientCommand, number);
        svs.time += 800;
    }
    Cvar_Set("sv_floodProtect", defaultValue.c_str());
    Cvar::SetValue("logs.level.server.clientCommands", "warning");
}

TEST_P(ClientMessageTest, GameStateOnlyForAcknowledgementsOfSentMessages) {
    // Nothing was sent yet: an acknowledgement of message 5 is a lie and brings no game state.
    Send(sv.serverId + 1, 5, {});
    EXPECT_EQ(cl->state, CS_CONNECTED);
    Send(sv.serverId + 1, 0, {{1, "disconnect"}});
    // The game state went out, and the disconnect in the same packet still ran.
    EXPECT_EQ(cl->gamestateMessageNum, 1);
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_P(ClientMessageTest, TranslatedPortKeepsTheSlot) {
    Terminal().Clear();
    Send(sv.serverId, 0, {{1, "hello"}}, 6000);
    EXPECT_TRUE(Terminal().Contains("SV_PacketEvent: fixing up a translated port"));
    EXPECT_EQ(ntohs(cl->netchan.remoteAddress.port), 6000);
    EXPECT_EQ(cl->lastClientCommand, 1);
}

TEST_P(ClientMessageTest, SendingPacesAndQueues) {
    // A connecting remote client waits a second between messages; a loopback one gets every frame.
    SV_SendClientSnapshot(cl);
    EXPECT_EQ(cl->nextSnapshotTime, svs.time + 1000);
    client_t* local = &svs.clients[2];
    local->state = CS_CONNECTED;
    netAddress_t loopback{};
    loopback.type = NA_LOOPBACK;
    Netchan_Setup(NS_SERVER, &local->netchan, loopback, 1);
    SV_SendClientSnapshot(local);
    EXPECT_EQ(local->nextSnapshotTime, svs.time - 1);

    // A large game state goes out in fragments: the next message waits behind it, and no second game state starts.
    for (int i = 100; i < 125; i++) SV_SetConfigstring(i, std::string(1000, 'a' + i % 26).c_str());
    Send(sv.serverId + 1, 0, {});
    EXPECT_EQ(cl->state, CS_PRIMED);
    EXPECT_TRUE(cl->netchan.unsentFragments);
    SV_SendClientSnapshot(cl);
    EXPECT_EQ(cl->outgoingQueue.size(), 1u);
    int gamestate = cl->gamestateMessageNum;
    Send(sv.serverId + 1, gamestate, {});
    EXPECT_EQ(cl->gamestateMessageNum, gamestate);
}

TEST_P(ClientMessageTest, LastFragmentSentOnQueueingReleasesTheQueue) {
    // Snapshots written while the game state is fragmented each carry one fragment out; the one that carries the
    // last lets the queued snapshots follow at once instead of piling up.
    for (int i = 100; i < 125; i++) SV_SetConfigstring(i, std::string(1000, 'f').c_str());
    Send(sv.serverId + 1, 0, {});
    ASSERT_TRUE(cl->netchan.unsentFragments);
    int sequence = cl->netchan.outgoingSequence;
    int queued = 0;
    while (cl->netchan.unsentFragments && queued < int(SV_MAX_QUEUED_MESSAGES)) {
        SV_SendClientSnapshot(cl);
        queued++;
    }
    ASSERT_FALSE(cl->netchan.unsentFragments);
    EXPECT_TRUE(cl->outgoingQueue.empty());
    EXPECT_EQ(cl->netchan.outgoingSequence, sequence + 1 + queued);
    SV_SendClientSnapshot(cl);
    EXPECT_TRUE(cl->outgoingQueue.empty());
    EXPECT_EQ(cl->netchan.outgoingSequence, sequence + 2 + queued);
    EXPECT_NE(cl->state, CS_ZOMBIE);
}

TEST_P(ClientMessageTest, BacklogDropsTheClient) {
    // Messages that pile up behind fragments the client never takes: the queue has a bound.
    for (int i = 100; i < 125; i++) SV_SetConfigstring(i, std::string(1000, 'q').c_str());
    Send(sv.serverId + 1, 0, {});
    ASSERT_TRUE(cl->netchan.unsentFragments);
    for (size_t i = 0; i <= SV_MAX_QUEUED_MESSAGES && cl->state != CS_ZOMBIE; i++) {
        // The channel never reaches the last fragment, so nothing queued may leave.
        cl->netchan.unsentFragmentStart = 0;
        cl->netchan.unsentFragments = true;
        SV_SendClientSnapshot(cl);
    }
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_TRUE(cl->outgoingQueue.empty());
}

// A game state larger than a message is never sent cut short.
TEST_P(ClientMessageTest, OversizeGameStateDropsTheClient) {
    for (int i = 100; i < 140; i++) SV_SetConfigstring(i, std::string(1000, 'r').c_str());
    Terminal().Clear();
    Send(sv.serverId + 1, 0, {});
    EXPECT_TRUE(Terminal().Contains("msg overflowed for Peer"));
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_FALSE(cl->netchan.unsentFragments);
}

// Reads one server message up to the snapshot's entities: the delta frame, the player state and the entity count.
struct SnapshotReader {
    netChannel_t chan;
    playerState_t ps = {};
    int deltaFrame = -1;
    std::vector<int> removed;
    bool Next() {
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        netAddress_t from;
        if (!NET_GetLoopPacket(NS_CLIENT, &from, &msg) || !Netchan_Process(&chan, &msg)) return false;
        msg.oob = false;
        MSG_ReadLong(&msg);
        int op;
        while ((op = MSG_ReadByte(&msg)) == 5) {
            MSG_ReadLong(&msg);
            MSG_ReadString(&msg);
        }
        if (op != 7) return false;
        MSG_ReadLong(&msg);
        deltaFrame = MSG_ReadByte(&msg);
        MSG_ReadByte(&msg);
        uint8_t areas[32];
        MSG_ReadData(&msg, areas, MSG_ReadByte(&msg));
        playerState_t next;
        MSG_ReadDeltaPlayerstate(&msg, deltaFrame ? &ps : nullptr, &next);
        ps = next;
        MSG_ReadShort(&msg);
        removed.clear();
        // Only removals are followed here; a delta snapshot of unchanged entities writes nothing else.
        if (!deltaFrame) return true;
        for (int number; (number = MSG_ReadBits(&msg, GENTITYNUM_BITS)) != MAX_GENTITIES - 1 && msg.readcount <= msg.cursize;) {
            entityState_t to;
            entityState_t zero{};
            MSG_ReadDeltaEntity(&msg, &zero, &to, number);
            if (to.number == MAX_GENTITIES - 1) removed.push_back(number);
        }
        return true;
    }
};

TEST_P(ClientMessageTest, EntityLeavingTheViewIsRemoved) {
    netAddress_t loopback{};
    loopback.type = NA_LOOPBACK;
    client_t* local = &svs.clients[2];
    local->state = CS_ACTIVE;
    local->gentityNum = 2;
    Netchan_Setup(NS_SERVER, &local->netchan, loopback, 1);
    uint8_t* ps = SV_GameClientNum(2);
    const float origin[3] = {64, 64, 32};
    const int clientNum = 2, viewheight = 0;
    std::memcpy(ps + Game::GCLIENT_ORIGIN, origin, sizeof(origin));
    std::memcpy(ps + Game::GCLIENT_CLIENTNUM, &clientNum, sizeof(clientNum));
    std::memcpy(ps + Game::GCLIENT_VIEWHEIGHT, &viewheight, sizeof(viewheight));
    sv.num_entities = std::max(sv.num_entities, 64);
    Game::sharedEntity_t* ent = SV_GentityNum(20);
    std::memset(ent, 0, sizeof(*ent));
    ent->s.number = 20;
    ent->r.linked = 1;
    ent->r.numClusters = 1;
    ent->r.areanum = 0;
    ent->r.areanum2 = -1;

    SnapshotReader reader;
    Netchan_Setup(NS_CLIENT, &reader.chan, loopback, 1);
    // What earlier tests left in the client's loopback queue.
    uint8_t stale[MAX_MSGLEN];
    msg_t drain;
    MSG_Init(&drain, stale);
    netAddress_t from;
    while (NET_GetLoopPacket(NS_CLIENT, &from, &drain)) {
    }
    SV_SendClientSnapshot(local);
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.deltaFrame, 0);
    EXPECT_GE(local->frames[1].num_entities, 1);

    local->deltaMessage = 1;
    ent->r.linked = 0;
    SV_SendClientSnapshot(local);
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.deltaFrame, 1);
    EXPECT_EQ(reader.removed, std::vector<int>{20});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientMessageTest, ::testing::Values(2), KindName);

} // namespace
