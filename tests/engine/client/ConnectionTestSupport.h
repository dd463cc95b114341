// What the client's tests share: one home and pak path with a base pak, the client's cvars and keys set up
// once per program, and a fake server on a real UDP socket that speaks the server's side of the protocol.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "NetTestSupport.h"
#include "TempDir.h"
#include "client/Client.h"
#include "client/connection/cl_state.h"
#include "common/GameModuleLayout.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/InfoString.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "net/Network.h"
#include "net/huffman.h"

namespace ConnTest {

inline TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::TempDir& Paks() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

inline void SetCvar(const char* name, const std::string& value) {
    Cvar_Get(name, value.c_str(), 0);
    Cvar_Set(name, value.c_str());
}

// Loopback-only sockets in client mode, the base pak, the client's records and its key pair.
class ClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Paks().WriteFile("ashgrove_0.54.1.vskdir/default.cfg", "");
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        Cvar::SetValue("logs.suppression.enabled", "0");
        FS::Initialize(Home().Path(), Home().Path(), {Paks().Path()});
        FS_LoadBasePaks();
        SetCvar("sv_running", "0");
        Cvar_Set("net_enabled", "3");
        Cvar_Set("net_ip", "127.0.0.1");
        Cvar_Set("net_ip6", "::1");
        Cvar_Set("net_socksEnabled", "0");
        NET_Init();
        CL::CL_RegisterRunningCvar();
        Cvar::SetValueForce("cl_running", "1");
        MSG_SetPlayerStateFields(Game::PlayerStateFieldTable(), Game::PLAYERSTATE_SIZE);
        CL::CL_InitConnection();
    }
    void TearDown() override {
        NET_Shutdown();
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    }
};

// Every program of these tests runs in this environment.
inline ::testing::Environment* const registeredEnvironment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

using CL::cl;
using CL::clc;
using CL::cls;

// A bit-stream message under construction, with the plain header the channel puts in front.
struct Message {
    Message() { MSG_Init(&msg, data); }
    uint8_t data[MAX_MSGLEN];
    msg_t msg;
};

// The server's side of one connection on a real UDP socket on 127.0.0.1 or ::1: it answers nothing by itself;
// the test sends what the step needs and reads what the client sent. Replies go to the port the client last
// sent from.
class FakeServer {
public:
    explicit FakeServer(int family = AF_INET) : family(family), socket(family), port(socket.port) {}

    std::string AddressText() const {
        return family == AF_INET ? "127.0.0.1:" + std::to_string(port) : "[::1]:" + std::to_string(port);
    }

    // The next datagram from the client, waiting at most waitMs.
    std::optional<std::string> Receive(int waitMs = 500) {
        std::string data;
        if (!socket.Receive(&data, &clientPort, waitMs)) return std::nullopt;
        return data;
    }
    void Drain() {
        while (Receive(0)) {
        }
    }
    void SendRaw(const std::string& bytes) { socket.SendTo(clientPort, bytes); }
    void SendText(const std::string& text) { SendRaw(NET_OutOfBandHeader() + text); }

    // One sequenced message: the 4-byte channel header, the acknowledged reliable sequence, the body the
    // writer puts in and the end marker.
    template <typename Writer> void SendMessage(int reliableAck, Writer&& write) {
        Message m;
        m.msg.oob = true;
        MSG_WriteLong(&m.msg, ++sequence);
        m.msg.oob = false;
        MSG_WriteLong(&m.msg, reliableAck);
        write(&m.msg);
        MSG_WriteByte(&m.msg, svc_EOF);
        SendRaw(std::string(reinterpret_cast<char*>(m.data), m.msg.cursize));
    }

private:
    int family;
    NetTest::RawSocket socket;

public:
    int port = 0;
    int sequence = 0;
    int clientPort = 0;
};

// Hands every datagram waiting on the client's sockets to the client; the drop text when one ended the
// connection (the application would then disconnect).
inline std::optional<std::string> DeliverPackets(int waitMs = 50) {
    std::optional<std::string> dropped;
    for (int waited = 0; waited <= waitMs; waited += 5) {
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        netAddress_t from;
        bool any = false;
        while (NET_GetPacket(&from, &msg)) {
            any = true;
            dropped = TestSupport::DropMessage([&] { CL::CL_PacketEvent(from, &msg); });
            if (dropped) {
                CL::CL_Disconnect(false);
                return dropped;
            }
            MSG_Init(&msg, buffer);
        }
        if (any) return std::nullopt;
        usleep(5000);
    }
    return std::nullopt;
}

// One client frame of msec milliseconds; the drop text when the frame dropped the connection.
inline std::optional<std::string> Frame(int msec) {
    std::optional<std::string> dropped = TestSupport::DropMessage([&] { CL::Instance().Frame(msec); });
    if (dropped) CL::CL_Disconnect(false);
    return dropped;
}

// The text of an out-of-band datagram, the connect request decompressed first.
inline std::string OutOfBandText(const std::string& datagram) {
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    std::memcpy(buffer, datagram.data(), datagram.size());
    msg.cursize = static_cast<int>(datagram.size());
    msg.oob = true;
    MSG_ReadLong(&msg);
    if (datagram.compare(4, 7, "connect") == 0) Huffman_DecompressMessage(&msg);
    return std::string(reinterpret_cast<char*>(buffer) + 4, msg.cursize - 4);
}

} // namespace ConnTest

namespace ConnTest {

// What one sequenced client packet carried.
struct ClientPacket {
    int sequence = 0;
    int qport = 0;
    int serverId = 0;
    int messageAcknowledge = 0;
    int reliableAcknowledge = 0;
    std::vector<std::pair<int, std::string>> commands;
    int moveOp = 0;  // 0 without user commands
    std::vector<usercmd_t> moves;
    bool ended = false;
};

inline usercmd_t ReadDeltaUsercmd(msg_t* msg, const usercmd_t& from) {
    usercmd_t to = from;
    if (MSG_ReadBits(msg, 1)) to.serverTime = from.serverTime + MSG_ReadBits(msg, 8);
    else to.serverTime = MSG_ReadBits(msg, 32);
    if (!MSG_ReadBits(msg, 1)) return to;
    for (int i = 0; i < 3; i++) to.angles[i] = MSG_ReadDelta(msg, from.angles[i], 16);
    to.forwardmove = static_cast<signed char>(MSG_ReadDelta(msg, static_cast<uint8_t>(from.forwardmove), 8));
    to.rightmove = static_cast<signed char>(MSG_ReadDelta(msg, static_cast<uint8_t>(from.rightmove), 8));
    to.upmove = static_cast<signed char>(MSG_ReadDelta(msg, static_cast<uint8_t>(from.upmove), 8));
    to.buttons[0] = static_cast<uint8_t>(MSG_ReadDelta(msg, from.buttons[0], 8));
    to.buttons[1] = static_cast<uint8_t>(MSG_ReadDelta(msg, from.buttons[1], 8));
    to.cgameValue0 = static_cast<uint8_t>(MSG_ReadDelta(msg, from.cgameValue0, 8));
    to.cgameValue1 = static_cast<uint8_t>(MSG_ReadDelta(msg, from.cgameValue1, 8));
    to.doubleTap = static_cast<uint8_t>(MSG_ReadDelta(msg, from.doubleTap, 3));
    return to;
}

// Reads an unfragmented client packet the way the server does.
inline std::optional<ClientPacket> ParseClientPacket(const std::string& datagram) {
    if (datagram.size() < 6 || datagram.compare(0, 4, "\xff\xff\xff\xff") == 0) return std::nullopt;
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    std::memcpy(buffer, datagram.data(), datagram.size());
    msg.cursize = static_cast<int>(datagram.size());
    msg.oob = true;
    ClientPacket packet;
    packet.sequence = MSG_ReadLong(&msg);
    packet.qport = MSG_ReadShort(&msg) & 0xffff;
    msg.oob = false;
    packet.serverId = MSG_ReadLong(&msg);
    packet.messageAcknowledge = MSG_ReadLong(&msg);
    packet.reliableAcknowledge = MSG_ReadLong(&msg);
    while (msg.readcount <= msg.cursize) {
        int op = MSG_ReadByte(&msg);
        if (op == clc_EOF) {
            packet.ended = true;
            break;
        }
        if (op == clc_clientCommand) {
            int sequence = MSG_ReadLong(&msg);
            packet.commands.emplace_back(sequence, MSG_ReadString(&msg));
        } else if (op == clc_move || op == clc_moveNoDelta) {
            packet.moveOp = op;
            int count = MSG_ReadByte(&msg);
            usercmd_t previous{};
            for (int i = 0; i < count; i++) {
                previous = ReadDeltaUsercmd(&msg, previous);
                packet.moves.push_back(previous);
            }
        } else {
            break;
        }
    }
    return packet;
}

} // namespace ConnTest
