// Client packets: acknowledgements, the unacknowledged reliable commands and the newest user commands,
// delta-coded, in one sequenced message; the frame's send decision and the user command of each frame.
#include <cstring>

#include "application/FrameLoop.h"
#include "client/connection/cl_download.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace CL {

namespace {

// Decides when the client sends and builds what it sends. CL_SendCmd checks connection state and
// timing, then calls CL_WritePacket, which assembles the message and hands it to the netchan. Both
// use cl.outPackets, a ring indexed by outgoing sequence: the command number kept for an earlier
// packet tells how many user commands to repeat, and the kept send time paces later packets.
// CL_CreateNewCommands passes the frame time to the input code and sends nothing itself.
int Clamped(legacyCvar_t* cvar, int low, int high, const char* lowText, const char* highText) {
    if (cvar->intValue < low) Cvar_Set(cvar->name, lowText);
    else if (cvar->intValue > high) Cvar_Set(cvar->name, highText);
    return cvar->intValue;
}

// The time goes as one bit plus 8 bits of difference, or in full: 1000 to 1016 writes 16, but 1000
// to 1300 is beyond 255 and writes 1300 in 32 bits. The subtraction is 64-bit so that distant
// times cannot overflow.
void WriteDeltaUsercmd(msg_t* msg, const usercmd_t& from, const usercmd_t& to) {
    if (static_cast<int64_t>(to.serverTime) - from.serverTime > 255 || static_cast<int64_t>(to.serverTime) - from.serverTime < 0) {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to.serverTime, 32);
    } else {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, (to.serverTime - from.serverTime) & 0xff, 8);
    }
    bool same = from.angles[0] == to.angles[0] && from.angles[1] == to.angles[1] && from.angles[2] == to.angles[2] &&
                from.forwardmove == to.forwardmove && from.rightmove == to.rightmove && from.upmove == to.upmove &&
                from.buttons[0] == to.buttons[0] && from.buttons[1] == to.buttons[1] && from.cgameValue0 == to.cgameValue0 &&
                from.cgameValue1 == to.cgameValue1 && from.doubleTap == to.doubleTap;
    // The time is already written, so a command that differs in nothing else costs one more bit.
    if (same) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    // The masks turn negative values into their unsigned bit patterns of the given width: an angle
    // of -1 goes out as 65535.
    for (int i = 0; i < 3; i++) MSG_WriteDelta(msg, from.angles[i] & 0xffff, to.angles[i] & 0xffff, 16);
    MSG_WriteDelta(msg, static_cast<uint8_t>(from.forwardmove), static_cast<uint8_t>(to.forwardmove), 8);
    MSG_WriteDelta(msg, static_cast<uint8_t>(from.rightmove), static_cast<uint8_t>(to.rightmove), 8);
    MSG_WriteDelta(msg, static_cast<uint8_t>(from.upmove), static_cast<uint8_t>(to.upmove), 8);
    MSG_WriteDelta(msg, from.buttons[0], to.buttons[0], 8);
    MSG_WriteDelta(msg, from.buttons[1], to.buttons[1], 8);
    MSG_WriteDelta(msg, from.cgameValue0, to.cgameValue0, 8);
    MSG_WriteDelta(msg, from.cgameValue1, to.cgameValue1, 8);
    MSG_WriteDelta(msg, from.doubleTap & 7, to.doubleTap & 7, 3);
}

bool LanServer() {
    return NET_IsLocalAddress(clc.serverAddress) || NET_IsLANAddress(clc.serverAddress);
}

} // namespace

void CL_WritePacket() {
    CL_RegisterPacketCvars();
    uint8_t data[MAX_MSGLEN];
    msg_t buf;
    MSG_Init(&buf, data);

    MSG_WriteLong(&buf, cl.serverId);
    MSG_WriteLong(&buf, clc.serverMessageSequence);
    MSG_WriteLong(&buf, clc.serverCommandSequence);
    // Every unacknowledged command is repeated in each packet: with 10 acknowledged and 12 queued,
    // 11 and 12 go out.
    for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++) {
        MSG_WriteByte(&buf, clc_clientCommand);
        MSG_WriteLong(&buf, i);
        MSG_WriteString(&buf, clc.reliableCommands[RingIndex(i, MAX_RELIABLE_COMMANDS)]);
    }

    int packetdup = Clamped(cl_packetdup, 0, 5, "0", "5");
    // With outgoing sequence 50 and packetdup 1 this is packet 48, so commands already sent in
    // packet 49 go again and survive the loss of one packet.
    int oldPacketNum = RingIndex(static_cast<int64_t>(clc.netchan.outgoingSequence) - 1 - packetdup, PACKET_BACKUP);
    int64_t count = static_cast<int64_t>(cl.cmdNumber) - cl.outPackets[oldPacketNum].cmdNumber;
    if (count > MAX_PACKET_USERCMDS) {
        count = MAX_PACKET_USERCMDS;
        Log::Notice("MAX_PACKET_USERCMDS");
    }
    usercmd_t previous{};
    if (count >= 1) {
        if (cl_showSend->intValue) Log::Notice("(%i)", static_cast<int>(count));
        // The no-delta form is used unless the newest server message is the very snapshot held in
        // cl.snap.
        bool noDelta = cl_nodelta->intValue || !cl.snap.valid || clc.demowaiting || clc.serverMessageSequence != cl.snap.messageNum;
        MSG_WriteByte(&buf, noDelta ? clc_moveNoDelta : clc_move);
        MSG_WriteByte(&buf, static_cast<int>(count));
        for (int64_t i = 0; i < count; i++) {
            // Oldest first, as each command is the delta base of the next: command 100 with count
            // 3 gives 98, 99, 100. A capped count loses the oldest.
            const usercmd_t& cmd = cl.cmds[RingIndex(static_cast<int64_t>(cl.cmdNumber) - count + 1 + i, CMD_BACKUP)];
            WriteDeltaUsercmd(&buf, previous, cmd);
            previous = cmd;
        }
    }

    // Recorded under the sequence this packet is about to use; CL_ParseSnapshot later searches
    // these records for the ping.
    outPacket_t& packet = cl.outPackets[RingIndex(clc.netchan.outgoingSequence, PACKET_BACKUP)];
    packet.cmdNumber = cl.cmdNumber;
    packet.serverTime = previous.serverTime;
    packet.realtime = cls.realtime;
    clc.lastPacketSentTime = cls.realtime;
    if (cl_showSend->intValue) Log::Notice("%i ", buf.cursize);

    MSG_WriteByte(&buf, clc_EOF);
    Netchan_Transmit(&clc.netchan, buf.cursize, data);
    while (clc.netchan.unsentFragments) {
        if (cl_showSend->intValue) Log::Warn("unsent fragments (not supposed to happen!)");
        Netchan_TransmitNextFragment(&clc.netchan);
    }
}

void CL_SendCmd() {
    CL_RegisterPacketCvars();
    auto skip = [&] {
        if (cl_showSend->intValue) Log::Notice(". ");
    };
    if (cls.state < CA_CONNECTED || clc.demoplaying) return skip();
    // A download acknowledges every block it gets: it may send twenty packets a second, where a client
    // that is not yet in the game sends one.
    if (!dl.tempName.empty()) {
        if (cls.realtime - clc.lastPacketSentTime < 50) return skip();
    } else if (cls.state != CA_PRIMED && cls.state != CA_ACTIVE && cls.realtime - clc.lastPacketSentTime < 1000) {
        return skip();
    }
    if (!LanServer()) {
        int maxpackets = Clamped(cl_maxpackets, 15, 125, "15", "125");
        int previous = RingIndex(static_cast<int64_t>(clc.netchan.outgoingSequence) - 1, PACKET_BACKUP);
        // Integer milliseconds: 30 packets a second means a gap of at least 33. LAN and local
        // servers skip this limit.
        if (cls.realtime - cl.outPackets[previous].realtime < 1000 / maxpackets) return skip();
    }
    CL_WritePacket();
}

void CL_CreateNewCommands() {
    CL_BuildUserCmd(Com_FrameTime());
}

} // namespace CL
