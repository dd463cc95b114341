// The client against a fake server on real UDP sockets (127.0.0.1 and ::1): the handshake with its resends and
// refusals, game state, snapshots, server commands, client packets and time-outs.
#include <atomic>

#include "ConnectionTestSupport.h"
#include "client/input/Input.h"
#include "client/screen/cl_console.h"
#include "framework/CommandSystem.h"

#if defined(__SANITIZE_ADDRESS__)
#define COUNTS_ALLOCATIONS 1
// The sanitizer runtime's hook (its header is not installed with GCC here).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*));
#endif

// Counts allocations while a test asks for it (the sanitizer's hook sees malloc and operator new alike).
std::atomic<bool> countAllocations{false};
std::atomic<int> allocations{0};

#ifdef COUNTS_ALLOCATIONS
namespace {
void OnMalloc(const volatile void*, size_t) {
    if (countAllocations) allocations++;
}
void OnFree(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
} // namespace
#endif

namespace {

using namespace ConnTest;
constexpr int SERVER_ID = 77;

entityState_t Entity(int number, float x, int model) {
    entityState_t state{};
    state.number = number;
    state.pos.trBase[0] = x;
    state.modelindex = model;
    return state;
}

playerState_t PlayerState(int commandTime, float x) {
    Game::PlayerState ps{};
    ps.commandTime = commandTime;
    ps.origin[0] = x;
    playerState_t out{};
    std::memcpy(out.bytes, &ps, sizeof(ps));
    return out;
}

void WriteGameState(msg_t* msg, int commandSequence, const std::string& mapname = "plaza") {
    MSG_WriteByte(msg, svc_gamestate);
    MSG_WriteLong(msg, commandSequence);
    MSG_WriteByte(msg, svc_configstring);
    MSG_WriteShort(msg, 0);
    MSG_WriteBigString(msg, ("\\mapname\\" + mapname + "\\sv_hostname\\fake").c_str());
    MSG_WriteByte(msg, svc_configstring);
    MSG_WriteShort(msg, 1);
    MSG_WriteBigString(msg, ("\\sv_serverid\\" + std::to_string(SERVER_ID)).c_str());
    entityState_t zero{};
    entityState_t baseline = Entity(5, 0, 3);
    MSG_WriteByte(msg, svc_baseline);
    MSG_WriteDeltaEntity(msg, &zero, &baseline, true);
    MSG_WriteByte(msg, svc_EOF);
    MSG_WriteLong(msg, 0);
}

// A snapshot of the given entities, delta-coded against the one sent delta messages before (0: none).
void WriteSnapshot(msg_t* msg, int serverTime, int delta, const playerState_t* fromPs, const playerState_t& ps,
                   const std::vector<std::pair<const entityState_t*, const entityState_t*>>& changes) {
    MSG_WriteByte(msg, svc_snapshot);
    MSG_WriteLong(msg, serverTime);
    MSG_WriteByte(msg, delta);
    MSG_WriteByte(msg, 0);
    MSG_WriteByte(msg, 1);
    MSG_WriteByte(msg, 0xff);
    MSG_WriteDeltaPlayerstate(msg, fromPs, &ps);
    MSG_WriteShort(msg, static_cast<int>(changes.size()));
    for (const auto& [from, to] : changes) MSG_WriteDeltaEntity(msg, from, to, true);
    MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
}

std::vector<ClientPacket> ReceivePackets(FakeServer& server, int waitMs = 100) {
    std::vector<ClientPacket> packets;
    while (auto datagram = server.Receive(waitMs)) {
        if (auto packet = ParseClientPacket(*datagram)) packets.push_back(*packet);
        waitMs = 20;
    }
    return packets;
}

class ConnectionTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        try {
            CL::CL_Disconnect(false);
        } catch (const Sys::DropErr&) {
        }
        Terminal().Clear();
        SetCvar("cl_packetdup", "1");
        SetCvar("cl_timeout", "200");
    }

    // connect, the challenge and the connect response: the client is Connected to the fake server.
    void Connect(FakeServer& server) {
        Cmd::ExecuteCommand("connect " + server.AddressText());
        ASSERT_EQ(cls.state, CL::CA_CONNECTING);
        ASSERT_FALSE(Frame(16));
        auto request = server.Receive();
        ASSERT_TRUE(request);
        EXPECT_EQ(*request, NET_OutOfBandHeader() + "getchallenge");
        server.SendText("challengeResponse 4242");
        DeliverPackets();
        ASSERT_EQ(cls.state, CL::CA_CHALLENGING);
        ASSERT_FALSE(Frame(16));
        auto connect = server.Receive();
        ASSERT_TRUE(connect);
        connectText = OutOfBandText(*connect);
        server.SendText("connectResponse");
        DeliverPackets();
        ASSERT_EQ(cls.state, CL::CA_CONNECTED);
    }

    // The game state and a first full snapshot: the client is Active.
    void Enter(FakeServer& server) {
        server.SendMessage(0, [](msg_t* msg) { WriteGameState(msg, 0); });
        ASSERT_FALSE(DeliverPackets());
        ASSERT_EQ(cls.state, CL::CA_PRIMED);
        firstEntities[0] = Entity(5, 64, 3);
        firstEntities[1] = Entity(9, 128, 4);
        firstPs = PlayerState(0, 10);
        server.SendMessage(0, [&](msg_t* msg) {
            WriteSnapshot(msg, 1000, 0, nullptr, firstPs, {{&cl.entityBaselines[5], &firstEntities[0]}, {&cl.entityBaselines[9], &firstEntities[1]}});
        });
        ASSERT_FALSE(DeliverPackets());
        ASSERT_FALSE(Frame(16));
        ASSERT_EQ(cls.state, CL::CA_ACTIVE);
        server.Drain();
    }

    std::string connectText;
    entityState_t firstEntities[2];
    playerState_t firstPs;
};

TEST_P(ConnectionTest, HandshakeResendsAndTheConnectRequest) {
    FakeServer server(GetParam());
    Cmd::ExecuteCommand("connect " + server.AddressText());
    ASSERT_EQ(cls.state, CL::CA_CONNECTING);
    // One "getchallenge" at once, then one every 3000 ms of client time.
    std::vector<int> sentAt;
    for (int t = 100; t <= 6100; t += 100) {
        ASSERT_FALSE(Frame(100));
        if (auto datagram = server.Receive(t == 100 || t % 3000 == 100 ? 500 : 0)) {
            EXPECT_EQ(*datagram, NET_OutOfBandHeader() + "getchallenge");
            sentAt.push_back(t);
        }
    }
    EXPECT_EQ(sentAt, (std::vector<int>{100, 3100, 6100}));

    // A challenge from another port is no answer of this server.
    FakeServer stranger(GetParam());
    stranger.clientPort = server.clientPort;
    stranger.SendText("challengeResponse 666");
    DeliverPackets();
    EXPECT_EQ(cls.state, CL::CA_CONNECTING);
    server.SendText("challengeResponse");
    DeliverPackets();
    EXPECT_EQ(cls.state, CL::CA_CONNECTING);

    server.SendText("challengeResponse 4242");
    DeliverPackets();
    ASSERT_EQ(cls.state, CL::CA_CHALLENGING);
    ASSERT_FALSE(Frame(16));
    auto connect = server.Receive();
    ASSERT_TRUE(connect);
    // The header and "connect " travel plain, the rest Huffman-coded.
    EXPECT_EQ(connect->substr(0, 12), NET_OutOfBandHeader() + "connect ");
    Cmd::Args args(OutOfBandText(*connect));
    ASSERT_EQ(args.Argc(), 2);
    EXPECT_EQ(args.Argv(0), "connect");
    InfoMap info = InfoStringToMap(args.Argv(1));
    EXPECT_EQ(info["protocol"], "86");
    EXPECT_EQ(info["challenge"], "4242");
    EXPECT_EQ(info["qport"], std::to_string(Cvar_Find("net_qport")->intValue));
    EXPECT_EQ(info["name"], "UnnamedPlayer");
    EXPECT_EQ(info["pubkey"].size(), 512u);
    EXPECT_EQ(info["pubkey"].find_first_not_of("0123456789abcdef"), std::string::npos);

    // connectResponse from anyone else changes nothing; "print" with an error dialog from them neither.
    stranger.SendText("connectResponse");
    DeliverPackets();
    EXPECT_EQ(cls.state, CL::CA_CHALLENGING);
    stranger.SendText("print\n[err_dialog]go away");
    EXPECT_FALSE(DeliverPackets());
    EXPECT_EQ(cls.state, CL::CA_CHALLENGING);
    server.SendText("connectResponse");
    DeliverPackets();
    EXPECT_EQ(cls.state, CL::CA_CONNECTED);
    server.SendText("print\n[err_dialog]banned");
    EXPECT_EQ(DeliverPackets(), std::optional<std::string>("^3Server disconnected:\n^7banned"));
}

TEST_P(ConnectionTest, GameStateSnapshotsAndClientPackets) {
    FakeServer server(GetParam());
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    ASSERT_NO_FATAL_FAILURE(Enter(server));
    EXPECT_EQ(cl.serverId, SERVER_ID);
    EXPECT_EQ(cl.mapname, "maps/plaza.bsp");
    EXPECT_EQ(cl.gameState[0], "\\mapname\\plaza\\sv_hostname\\fake");
    ASSERT_EQ(cl.snap.entities.size(), 2u);
    EXPECT_EQ(cl.snap.entities[0].number, 5);
    EXPECT_EQ(cl.snap.entities[0].modelindex, 3);
    EXPECT_EQ(cl.snap.entities[1].modelindex, 4);
    EXPECT_EQ(cl.snap.serverTime, 1000);

    // A delta snapshot: entity 9 leaves, 5 moves, the server sends a command; the client acknowledges all.
    entityState_t moved = Entity(5, 96, 3);
    playerState_t ps = PlayerState(0, 20);
    server.SendMessage(0, [&](msg_t* msg) {
        MSG_WriteByte(msg, svc_serverCommand);
        MSG_WriteLong(msg, 1);
        MSG_WriteString(msg, "print hi");
        WriteSnapshot(msg, 1050, 1, &firstPs, ps, {{&firstEntities[0], &moved}, {&firstEntities[1], nullptr}});
    });
    ASSERT_FALSE(DeliverPackets());
    ASSERT_TRUE(cl.snap.valid);
    EXPECT_EQ(cl.snap.deltaNum, server.sequence - 1);
    ASSERT_EQ(cl.snap.entities.size(), 1u);
    EXPECT_EQ(cl.snap.entities[0].pos.trBase[0], 96.0f);
    EXPECT_EQ(clc.serverCommandSequence, 1);
    EXPECT_STREQ(clc.serverCommands[1], "print hi");

    ASSERT_FALSE(Frame(16));
    std::vector<ClientPacket> packets = ReceivePackets(server);
    ASSERT_FALSE(packets.empty());
    const ClientPacket& last = packets.back();
    EXPECT_EQ(last.serverId, SERVER_ID);
    EXPECT_EQ(last.messageAcknowledge, server.sequence);
    EXPECT_EQ(last.reliableAcknowledge, 1);
    EXPECT_EQ(last.qport, Cvar_Find("net_qport")->intValue & 0xffff);
    EXPECT_EQ(last.moveOp, clc_move);
    EXPECT_TRUE(last.ended);

    // A snapshot against a base that left the ring is not valid and changes nothing.
    server.sequence += 40;
    server.SendMessage(0, [&](msg_t* msg) { WriteSnapshot(msg, 1100, 40, nullptr, ps, {}); });
    ASSERT_FALSE(DeliverPackets());
    EXPECT_EQ(cl.snap.serverTime, 1050);

    // "cmd" reaches the server as a reliable command, repeated until acknowledged.
    Cmd::ExecuteCommand("cmd say \"hello there\"");
    ASSERT_FALSE(Frame(16));
    packets = ReceivePackets(server);
    ASSERT_FALSE(packets.empty());
    bool sawSay = false;
    for (const auto& [sequence, text] : packets.back().commands) sawSay = sawSay || text == "say \"hello there\"";
    EXPECT_TRUE(sawSay);
}

// Each of them shuts the console at once, with its half-typed line: the next console key opens it again.
// A game state for a long map name.
TEST_P(ConnectionTest, ConnectGameStateAndMapStartCloseTheConsole) {
    FakeServer server(GetParam());
    auto openAndType = [] {
        if (!CL::con.opened) CL::Con_ToggleConsole_f();
        CL::con.field.SetText(U"half typed");
        CL::con.fraction = 0.5f;
        ASSERT_TRUE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);
    };
    auto expectClosed = [](const char* by) {
        EXPECT_FALSE(cls.keyCatchers & Application::KEYCATCH_CONSOLE) << by;
        EXPECT_FALSE(CL::con.opened) << by;
        EXPECT_TRUE(CL::con.field.GetText().empty()) << by;
        EXPECT_EQ(CL::con.fraction, 0.0f) << by;
    };
    openAndType();
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    expectClosed("connect");
    openAndType();
    server.SendMessage(0, [](msg_t* msg) { WriteGameState(msg, 0, std::string(100, 'm')); });
    ASSERT_FALSE(DeliverPackets());
    expectClosed("game state");
    // The level's map path keeps at most 63 characters.
    EXPECT_EQ(cl.mapname, "maps/" + std::string(58, 'm'));
    openAndType();
    CL::CL_MapLoading();
    expectClosed("local map start");

    CL::Con_ToggleConsole_f();
    EXPECT_TRUE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);
    CL::Con_ToggleConsole_f();
}

TEST_P(ConnectionTest, AddressFormsAndReconnect) {
    FakeServer server(GetParam());
    // The scheme and the password go, the path too; the whole line stays for reconnect.
    std::string line = "connect \"asg://secret@" + server.AddressText() + "/some/path\"";
    Cmd::ExecuteCommand(line);
    EXPECT_EQ(cls.state, CL::CA_CONNECTING);
    EXPECT_EQ(Cvar::GetValue("password"), "secret");
    EXPECT_EQ(std::string(cls.servername), server.AddressText());
    EXPECT_EQ(std::string(cls.reconnectCommand), Cmd::Args(line).JoinQuoted(0));
    ASSERT_FALSE(Frame(16));
    EXPECT_EQ(server.Receive(), std::optional<std::string>(NET_OutOfBandHeader() + "getchallenge"));

    CL::CL_Disconnect(false);
    Cmd::ExecuteCommand("reconnect");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(cls.state, CL::CA_CONNECTING);
    ASSERT_FALSE(Frame(16));
    EXPECT_EQ(server.Receive(), std::optional<std::string>(NET_OutOfBandHeader() + "getchallenge"));

    Cvar_Set("password", "");
}

TEST_P(ConnectionTest, SilentServerTimesOutOnTheSixthLateFrame) {
    FakeServer server(GetParam());
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    for (int i = 0; i < 5; i++) ASSERT_FALSE(Frame(i == 0 ? 200001 : 1)) << i;
    EXPECT_EQ(Frame(1), std::optional<std::string>("Server connection timed out."));
    EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "Server connection timed out.");
}

TEST_P(ConnectionTest, DisconnectSendsThreePacketsWithTheCommand) {
    FakeServer server(GetParam());
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    server.Drain();
    CL::CL_Disconnect(false);
    EXPECT_EQ(cls.state, CL::CA_DISCONNECTED);
    std::vector<ClientPacket> packets = ReceivePackets(server);
    ASSERT_EQ(packets.size(), 3u);
    for (const ClientPacket& packet : packets) {
        ASSERT_FALSE(packet.commands.empty());
        EXPECT_EQ(packet.commands.back().second, "disconnect");
    }
}

TEST_P(ConnectionTest, PacketsRepeatTheLastCommandsAndCutAt32) {
    FakeServer server(GetParam());
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    server.SendMessage(0, [](msg_t* msg) { WriteGameState(msg, 0); });
    ASSERT_FALSE(DeliverPackets());
    server.Drain();
    // Before a valid snapshot the moves go without delta.
    ASSERT_FALSE(Frame(16));
    std::vector<ClientPacket> packets = ReceivePackets(server);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().moveOp, clc_moveNoDelta);

    for (int dup : {0, 1, 3}) {
        SCOPED_TRACE(dup);
        SetCvar("cl_packetdup", std::to_string(dup));
        for (int i = 0; i < 6; i++) ASSERT_FALSE(Frame(16));
        packets = ReceivePackets(server);
        ASSERT_GE(packets.size(), 6u);
        // Each packet carries its new command and those of the dup packets before it.
        const ClientPacket& last = packets.back();
        EXPECT_EQ(static_cast<int>(last.moves.size()), dup + 1);
        EXPECT_EQ(last.moves.back().serverTime, cl.cmds[CL::RingIndex(cl.cmdNumber, CL::CMD_BACKUP)].serverTime);
    }
    SetCvar("cl_packetdup", "9");
    ASSERT_FALSE(Frame(16));
    EXPECT_EQ(Cvar::GetValue("cl_packetdup"), "5");
    server.Drain();

    for (int i = 0; i < 40; i++) CL::CL_CreateNewCommands();
    Terminal().Clear();
    CL::CL_WritePacket();
    packets = ReceivePackets(server);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].moves.size(), 32u);
    EXPECT_TRUE(Terminal().Contains("MAX_PACKET_USERCMDS"));

    // A reliable command of 1023 characters goes out whole; with nothing new only it is sent. (The message
    // reader stops at 1023 characters, before the terminator, so the reader sees no end marker after it.)
    std::string longText = "say " + std::string(1019, 'x');
    CL::CL_AddReliableCommand(longText);
    CL::CL_WritePacket();
    packets = ReceivePackets(server);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_FALSE(packets[0].commands.empty());
    EXPECT_EQ(packets[0].commands.back().second, longText);
    EXPECT_EQ(packets[0].moveOp, 0);
}

TEST_P(ConnectionTest, BuildingAndWritingPacketsAllocatesNothing) {
#ifndef COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted through the sanitizer's hooks";
#endif
    FakeServer server(GetParam());
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    ASSERT_NO_FATAL_FAILURE(Enter(server));
    CL::CL_AddReliableCommand("say warm");
    CL::CL_CreateNewCommands();
    CL::CL_WritePacket();
    allocations = 0;
    countAllocations = true;
    for (int i = 0; i < 20; i++) {
        CL::CL_CreateNewCommands();
        CL::CL_WritePacket();
    }
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(ReceivePackets(server).size(), 21u);
}

INSTANTIATE_TEST_SUITE_P(Families, ConnectionTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == AF_INET ? "IPv4" : "IPv6"; });

} // namespace
