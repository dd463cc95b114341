// Client packets: matching a datagram to its slot, the client message, client commands and user moves.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "application/ClientInterface.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Routes each incoming datagram to a client slot and runs what it carries. SV_PacketEvent passes
// connectionless packets on, finds the slot for the others by address and qport, lets the channel
// accept the packet, and then the message header is read and its acknowledgements are checked. The
// server id in that header decides whether the message is parsed normally, ignored as outdated, or
// treated as coming from a client that still needs a game state. Reliable commands must arrive in
// unbroken number order, while user moves may repeat and are filtered by server time. The client's
// state is tested again after calls that can drop it.
constexpr const char NO_SLOT_REPLY[] = "disconnect";
constexpr const char PORT_FIXED[] = "SV_PacketEvent: fixing up a translated port";
constexpr const char LOST_COMMANDS[] = "Lost reliable commands";
constexpr const char DISCONNECTED[] = "disconnected";
constexpr int FLOOD_DELAY = 800;
constexpr int MAX_ACK_WINDOW = MAX_RELIABLE_COMMANDS;

Log::Logger clientCommandsLog("server.clientCommands", "", Log::Level::WARNING);

// Without an argument the stored userinfo stays as it is. Otherwise the text is cut to the buffer
// size, and the server rereads it before the game module is told of the change.
void UpdateUserinfo(client_t* cl, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    Br_strncpyz(cl->userinfo, args.Argv(1).c_str(), sizeof(cl->userinfo));
    SV_UserinfoChanged(cl);
    gvm.GameClientUserInfoChanged(SV_ClientNum(cl));
}

void Disconnect(client_t* cl, const Cmd::Args&) {
    SV_DropClientUnlessZombie(cl, DISCONNECTED);
}

// One row of the command table. Rows without beforeGamestate are passed over while the client
// still lacks the current game state.
struct ClientCommand {
    const char* name;
    void (*handler)(client_t*, const Cmd::Args&);
    bool beforeGamestate;
};

constexpr ClientCommand CLIENT_COMMANDS[] = {
    {"userinfo", UpdateUserinfo, false},    {"disconnect", Disconnect, true},      {"download", SV_BeginDownload_f, false},
    {"nextdl", SV_NextDownload_f, false},   {"stopdl", SV_StopDownload_f, false},  {"donedl", SV_DoneDownload_f, false},
    {"wwwdl", SV_WWWDownload, false},
};

// The first three are prefix matches, so "teamsay" or "scores" also count. The last one must be
// the whole text, in either case.
bool FloodExempt(const char* text) {
    return !strncmp(text, "team", 4) || !strncmp(text, "setspawnpt", 10) || !strncmp(text, "score", 5) || !strcasecmp(text, "forcetapout");
}

// Whether the command passes flood protection; notes the time of an ordinary accepted command.
bool FloodCheck(client_t* cl, const char* text) {
    // Exempt commands return before the timer is touched, so they neither wait for it nor delay
    // the next ordinary command.
    if (FloodExempt(text)) return true;
    // A refusal needs all four conditions and leaves the timer alone, so repeated attempts do not
    // lengthen the wait. A command accepted at 5000 sets the timer to 5800: an active client is
    // refused at 5500 and accepted at 5800.
    if (!Application::GetClient().Running() && cl->state == CS_ACTIVE && sv_floodProtect->intValue && svs.time < cl->nextReliableTime) return false;
    if (svs.time >= cl->nextReliableTime) cl->nextReliableTime = svs.time + FLOOD_DELAY;
    return true;
}

// Reads one move as changes against the one before it. The order and widths of the reads are the
// wire format, so a read moved or resized here shifts everything after it.
void ReadDeltaUsercmd(msg_t* msg, const usercmd_t& from, usercmd_t& to) {
    to = from;
    // One bit chooses between an 8-bit step of 0 to 255 and a full 32-bit time.
    if (MSG_ReadBits(msg, 1)) to.serverTime = from.serverTime + MSG_ReadBits(msg, 8);
    else to.serverTime = MSG_ReadBits(msg, 32);
    // A zero bit means that nothing but the time changed; the copy made at the top already holds
    // the rest.
    if (!MSG_ReadBits(msg, 1)) return;
    for (int i = 0; i < 3; i++) to.angles[i] = MSG_ReadDelta(msg, from.angles[i], 16);
    // The old value goes in as an unsigned byte so that a negative move is not sign-extended into
    // the delta. The result is kept within -127 to 127, so negating it still fits.
    auto move = [msg](signed char old) {
        signed char value = static_cast<signed char>(MSG_ReadDelta(msg, static_cast<uint8_t>(old), 8));
        return value == -128 ? static_cast<signed char>(-127) : value;
    };
    to.forwardmove = move(from.forwardmove);
    to.rightmove = move(from.rightmove);
    to.upmove = move(from.upmove);
    to.buttons[0] = static_cast<uint8_t>(MSG_ReadDelta(msg, from.buttons[0], 8));
    to.buttons[1] = static_cast<uint8_t>(MSG_ReadDelta(msg, from.buttons[1], 8));
    to.cgameValue0 = static_cast<uint8_t>(MSG_ReadDelta(msg, from.cgameValue0, 8));
    to.cgameValue1 = static_cast<uint8_t>(MSG_ReadDelta(msg, from.cgameValue1, 8));
    to.doubleTap = static_cast<uint8_t>(MSG_ReadDelta(msg, from.doubleTap, 3) & 7);
}

// Takes any number of commands, then at most one move, which ends the message.
void ParseNormal(client_t* cl, msg_t* msg) {
    int clientNum = SV_ClientNum(cl);
    while (true) {
        int op = MSG_ReadByte(msg);
        if (op == clc_EOF || op == -1) return;
        if (op == clc_clientCommand) {
            // False means the client was dropped for a gap in its commands. A "disconnect" returns
            // true but can leave a zombie, hence the second test.
            if (!SV_ExecuteClientCommand(cl, msg, false) || cl->state == CS_ZOMBIE) return;
            continue;
        }
        if (op == clc_move || op == clc_moveNoDelta) {
            SV_UserMove(cl, msg, op == clc_move);
        } else {
            Log::Warn("bad command byte for client %i", clientNum);
        }
        if (MSG_ReadByte(msg) != clc_EOF) Log::Warn("missing clc_EOF byte for client %i", clientNum);
        return;
    }
}

void ParseBeforeGamestate(client_t* cl, msg_t* msg) {
    // While a game state is still going out in fragments another one would only pile up behind it.
    bool stillSending = cl->netchan.unsentFragments || !cl->outgoingQueue.empty();
    // Acknowledging something later than the last game state while still using another server id
    // means that game state did not take effect. A new connection starts with gamestateMessageNum
    // at -1, so its first valid acknowledgement triggers the first one.
    if (cl->messageAcknowledge > cl->gamestateMessageNum && !stillSending) {
        Log::Debug("%s^*: sending gamestate", cl->name);
        SV_SendClientGameState(cl);
    }
    while (cl->state != CS_ZOMBIE) {
        // The byte is read only to see what follows, so the position is put back when it is not a
        // command.
        int save = msg->readcount, saveBit = msg->bit;
        if (MSG_ReadByte(msg) != clc_clientCommand) {
            msg->readcount = save;
            msg->bit = saveBit;
            return;
        }
        if (!SV_ExecuteClientCommand(cl, msg, true)) return;
    }
}

void ExecuteClientMessage(client_t* cl, msg_t* msg) {
    msg->oob = false;
    int serverId = MSG_ReadLong(msg);
    cl->messageAcknowledge = MSG_ReadLong(msg);
    if (cl->messageAcknowledge < 0) return;
    // An acknowledgement of a message never sent is a lie: it must not become a delta base nor trigger a game state.
    if (cl->messageAcknowledge >= cl->netchan.outgoingSequence) {
        Net::serverNetLog.Debug("%s^*: acknowledged message %i, never sent", cl->name, cl->messageAcknowledge);
        cl->messageAcknowledge = cl->netchan.outgoingSequence - 1;
        return;
    }
    cl->reliableAcknowledge = MSG_ReadLong(msg);
    // With the reliable sequence at 100, acknowledgements from 100 - MAX_ACK_WINDOW to 100 are
    // accepted. Anything else marks all commands as acknowledged and discards the message.
    if (cl->reliableAcknowledge < 0 || cl->reliableAcknowledge < cl->reliableSequence - MAX_ACK_WINDOW ||
        cl->reliableAcknowledge > cl->reliableSequence) {
        cl->reliableAcknowledge = cl->reliableSequence;
        return;
    }
    // A client busy with a download may still carry an old server id, so its messages are parsed
    // normally. For the rest, with restartedServerId 5 and serverId 7, ids 5 and 6 are ignored,
    // while 4 or 8 leads to the game state path.
    if (serverId == sv.serverId || cl->downloadName[0] || strstr(cl->lastClientCommandString, "nextdl")) {
        ParseNormal(cl, msg);
    } else if (serverId >= sv.restartedServerId && serverId < sv.serverId) {
        Log::Debug("%s^*: ignoring pre map_restart / outdated client message", cl->name);
    } else {
        ParseBeforeGamestate(cl, msg);
    }
}

} // namespace

bool SV_ExecuteClientCommand(client_t* cl, msg_t* msg, bool beforeGamestate) {
    int number = MSG_ReadLong(msg);
    // The text is read before the number is judged, so that a skipped duplicate still leaves the
    // message at the next command.
    std::string text = MSG_ReadString(msg);
    if (number <= cl->lastClientCommand) return true;
    Log::Debug("clientCommand: %s^* : %i : %s", cl->name, number, text);
    // After command 7, another 7 is skipped and 8 runs, but 10 means 10 - 7 - 1 = 2 were lost,
    // which cannot be made good.
    if (number > cl->lastClientCommand + 1) {
        Log::Notice("Client %s lost %i clientCommands", cl->name, number - cl->lastClientCommand - 1);
        SV_DropClientUnlessZombie(cl, LOST_COMMANDS);
        return false;
    }
    // Flood protection only holds back text meant for the game module; commands from the table run
    // whatever the result.
    bool ok = FloodCheck(cl, text.c_str());
    Log::Debug("EXCL: %s", text);
    Cmd::Args args(text);
    if (args.Argc() > 0) {
        clientCommandsLog.Debug("Client %s sent command '%s'", cl->name, text);
        bool handled = false;
        for (const ClientCommand& command : CLIENT_COMMANDS) {
            if (args.Argv(0) != command.name) continue;
            if (beforeGamestate && !command.beforeGamestate) continue;
            command.handler(cl, args);
            handled = true;
            break;
        }
        if (!handled) {
            if (ok && sv.state == SS_GAME) gvm.GameClientCommand(SV_ClientNum(cl), text);
            else if (!ok) clientCommandsLog.Debug("client text ignored for %s^*: %s", cl->name, args.Argv(0));
        }
    }
    // Recorded even when the text was refused, so a resent copy counts as a duplicate and is not
    // tried again.
    cl->lastClientCommand = number;
    Br_strncpyz(cl->lastClientCommandString, text.c_str(), sizeof(cl->lastClientCommandString));
    return true;
}

void SV_UserMove(client_t* cl, msg_t* msg, bool delta) {
    // -1 asks for a snapshot that is not based on an earlier one.
    cl->deltaMessage = delta ? cl->messageAcknowledge : -1;
    int count = MSG_ReadByte(msg);
    if (count < 1) {
        Log::Notice("cmdCount < 1");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        Log::Notice("cmdCount > MAX_PACKET_USERCMDS");
        return;
    }
    usercmd_t cmds[MAX_PACKET_USERCMDS];
    // The first move is read against zeros and each later one against its predecessor, so all are
    // decoded before any is run.
    usercmd_t previous{};
    for (int i = 0; i < count; i++) {
        ReadDeltaUsercmd(msg, previous, cmds[i]);
        previous = cmds[i];
    }
    cl->frames[cl->messageAcknowledge & PACKET_MASK].messageAcked = svs.time;

    // The first move of a primed client brings it into the world; if it is still not active
    // afterwards, the moves are discarded.
    if (cl->state == CS_PRIMED) SV_ClientEnterWorld(cl, cmds[0]);
    if (cl->state != CS_ACTIVE) {
        cl->deltaMessage = -1;
        return;
    }
    int last = cmds[count - 1].serverTime;
    for (int i = 0; i < count; i++) {
        // Packets may repeat moves already run. If the last one run was at 100, then 90 and 100
        // are skipped and 110 runs.
        if (cmds[i].serverTime > last || cmds[i].serverTime <= cl->lastUsercmd.serverTime) continue;
        cl->lastUsercmd = cmds[i];
        // Running a move can end the client's active state, so it is checked for each one.
        if (cl->state == CS_ACTIVE) gvm.GameClientThink(SV_ClientNum(cl));
    }
}

void SV_PacketEvent(const netAddress_t& from, msg_t* msg) {
    int start = com_speeds && com_speeds->intValue ? Sys::Milliseconds() : 0;
    if (msg->cursize >= 4 && std::memcmp(msg->data, "\xff\xff\xff\xff", 4) == 0) {
        SV_ConnectionlessPacket(from, msg);
    } else if (svs.clients) {
        msg->oob = true;
        msg->readcount = 0;
        msg->bit = 0;
        MSG_ReadLong(msg);
        // The mask undoes sign extension: a qport of 40000 read as -25536 becomes 40000 again and
        // can match the stored one.
        int qport = MSG_ReadShort(msg) & 0xffff;
        client_t* found = nullptr;
        for (int i = 0; i < svs.maxClients && !found; i++) {
            client_t* cl = &svs.clients[i];
            if (cl->state == CS_FREE) continue;
            if (!NET_CompareBaseAdr(from, cl->netchan.remoteAddress)) continue;
            if (cl->netchan.qport != qport) continue;
            found = cl;
        }
        if (!found) {
            NET_OutOfBandPrint(NS_SERVER, from, NO_SLOT_REPLY);
        } else {
            // Address translation can change the port in mid-session. The slot was matched without
            // it, and replies must go to the new one.
            if (found->netchan.remoteAddress.port != from.port) {
                Net::serverNetLog.Notice(PORT_FIXED);
                found->netchan.remoteAddress.port = from.port;
            }
            // The channel turns away stale packets and incomplete fragments, and only an accepted
            // packet counts as a sign of life.
            if (Netchan_Process(&found->netchan, msg) && found->state != CS_ZOMBIE) {
                found->lastPacketTime = svs.time;
                ExecuteClientMessage(found, msg);
            }
        }
    }
    if (com_speeds && com_speeds->intValue == 3) Log::StatisticsLogger().Notice("SV_PacketEvent time: %i", Sys::Milliseconds() - start);
}
