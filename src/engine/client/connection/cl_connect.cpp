// The connection: connect, reconnect, disconnect and cmd, the handshake resends, every datagram that
// reaches the client, the reliable-command ring, and the client's side of a local map start.
#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "application/ServerInterface.h"
#include "audio/Audio.h"
#include "client/browser/cl_serverlist.h"
#include "client/cl_mumble.h"
#include "client/connection/cl_download.h"
#include "client/connection/cl_rcon.h"
#include "client/connection/cl_rsa.h"
#include "client/connection/cl_state.h"
#include "client/connection/cl_www.h"
#include "client/input/Input.h"
#include "client/input/Keyboard.h"
#include "client/screen/cl_avi.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/InfoString.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "net/huffman.h"

namespace CL {

namespace {

constexpr const char CONNECT_USAGE[] = "[-4|-6] <server>";
constexpr const char ADDRESS_TYPE_WARNING[] = "only -4 or -6 as address type understood.";
constexpr const char URI_SCHEME[] = "asg://";
constexpr const char LOOPBACK[] = "loopback";
constexpr const char SERVER_QUIT[] = "Server quit";
constexpr const char DISCONNECT_DURING_CONNECT[] = "CL_Disconnect error during /connect: %s";
constexpr const char BAD_ADDRESS[] = "Bad server address";
constexpr const char RESOLVED[] = "%s resolved to %s";
constexpr const char CANT_RECONNECT_NOTHING[] = "Can't reconnect to nothing.";
constexpr const char CANT_RECONNECT_LOCAL[] = "Can't reconnect to localhost.";
constexpr const char NOT_CONNECTED[] = "Not connected to a server.";
constexpr const char DISCONNECTING[] = "Disconnecting.";
constexpr const char COMMAND_OVERFLOW[] = "Client command overflow";
constexpr const char RUNT_PACKET[] = "%s: Runt packet";
constexpr const char NO_CONNECTION[] = "%s: sequenced packet without connection";
constexpr const char PACKET_TRACE[] = "CL packet %s: %s";
constexpr const char CHALLENGE_TRACE[] = "challenge: %s";
constexpr const char CHALLENGE_FROM_STRANGER[] = "challengeResponse from %s while connecting to %s. Ignored.";
constexpr const char DUP_CONNECT[] = "Dup connect received. Ignored.";
constexpr const char CONNECT_OTHER_ADDRESS[] = "connectResponse from a different address. Ignored.";
constexpr const char SHOULD_HAVE_BEEN[] = "%s should have been %s";
constexpr const char CONNECT_NOT_CONNECTING[] = "connectResponse packet while not connecting. Ignored.";
constexpr const char SERVER_DISCONNECTED_UNKNOWN[] = "Server disconnected for unknown reason";
constexpr const char SERVER_DISCONNECTED[] = "^3Server disconnected:\n^7%s";
constexpr const char ERR_DIALOG[] = "[err_dialog]";
constexpr const char PRINT_FROM_STRANGER[] = "print from %s, not the server: %s";
constexpr const char UNKNOWN_PACKET[] = "Unknown connectionless packet command.";

// Both records stay at one address for the whole run, because cl and clc below are references
// bound to them. A reset therefore has to rebuild the contents in place; pointing these at new
// objects would leave the references dangling. Initialisation within a file runs top to bottom, so
// the records must stay above the references.
std::unique_ptr<clientActive_t> activeRecord = std::make_unique<clientActive_t>();
std::unique_ptr<clientConnection_t> connectionRecord = std::make_unique<clientConnection_t>();

// Compares with the address being dialled, which is known as soon as a connect starts. Sequenced
// packets and "disconnect" are compared with clc.netchan.remoteAddress instead, which is set up
// only by a connectResponse.
bool FromServer(const netAddress_t& from) {
    return NET_CompareAdr(from, clc.serverAddress);
}

// Parses the target, ends the local server, leaves the old server and only then fills in the new
// address. Nothing is sent here: the state and connectTime set at the end make the next
// CL_CheckForResend start the handshake.
void CL_Connect_f() {
    int argc = Cmd_ArgCount();
    if (argc != 2 && argc != 3) {
        Cmd_PrintUsage(CONNECT_USAGE);
        return;
    }
    // Without a type argument either address family may resolve. An unknown type only warns and
    // the connect goes on with either family.
    int family = NA_BAD;  // either
    std::string server = Cmd_Argument(argc - 1);
    if (argc == 3) {
        std::string kind = Cmd_Argument(1);
        if (kind == "-4") family = NA_IP;
        else if (kind == "-6") family = NA_IP6;
        else Log::Warn(ADDRESS_TYPE_WARNING);
    }
    // Taken before the address is picked apart, so a reconnect repeats the address type, scheme
    // and password as they were typed.
    std::string fullCommand = Cmd::GetCurrentArgs().JoinQuoted(0);

    if (Br_strnicmp(server.c_str(), URI_SCHEME, std::strlen(URI_SCHEME)) == 0) server.erase(0, std::strlen(URI_SCHEME));
    size_t at = server.find('@');
    if (at != std::string::npos) {
        // The password is cut to 63 characters, but the erase below still removes all of it up to
        // and including the "@".
        Cvar_Set("password", server.substr(0, std::min<size_t>(at, 63)).c_str());
        server.erase(0, at + 1);
    }
    size_t slash = server.find('/');
    if (slash != std::string::npos) server.erase(slash);

    // These live in cls, which CL_Disconnect does not reset, so they can be stored before the old
    // connection is left. What belongs in clc has to wait until after it.
    Br_strncpyz(cls.servername, server.c_str(), sizeof(cls.servername));
    Br_strncpyz(cls.reconnectCommand, fullCommand.c_str(), sizeof(cls.reconnectCommand));
    Audio::StopAllSounds();
    clc.serverMessage[0] = '\0';

    Application::Server& localServer = Application::GetServer();
    if (localServer.Running() && server == LOOPBACK) localServer.Shutdown(SERVER_QUIT);
    // The flag plus a server frame of zero length ends a local server now, not at its next regular
    // frame, so it is gone before the new connection begins.
    Cvar_Set("sv_killserver", "1");
    localServer.Frame(0);

    // Leaving the old server can itself drop, for example when its "disconnect" finds the command
    // ring full. Letting that escape would abandon the connect with the old connection half torn
    // down, so it is raised to Sys::Error.
    try {
        CL_Disconnect(true);
    } catch (const Sys::DropErr& err) {
        Sys::Error(DISCONNECT_DURING_CONNECT, err.message);
    }
    Con_Close();

    // Resolved into a local first: a bad address leaves clc.serverAddress untouched and the client
    // plainly disconnected.
    netAddress_t address{};
    if (!NET_StringToAdr(server.c_str(), &address, family)) {
        Log::Notice(BAD_ADDRESS);
        cls.state = CA_DISCONNECTED;
        return;
    }
    // The port is kept in network byte order, hence htons. Zero means that the address named no
    // port.
    if (address.port == 0) address.port = htons(PORT_SERVER);
    clc.serverAddress = address;
    std::string resolved = Net::AddressToString(address, true);
    Log::Debug(RESOLVED, server, resolved);
    // A local address skips the challenge round trip: CL_CheckForResend sends "getchallenge" in
    // CA_CONNECTING but goes straight to the connect packet in CA_CHALLENGING.
    cls.state = NET_IsLocalAddress(address) ? CA_CHALLENGING : CA_CONNECTING;
    Cvar_Set("com_errorMessage", "");
    // Far enough in the past that the resend interval counts as over, even with cls.realtime at 0,
    // where the difference is 99999.
    clc.connectTime = -99999;
    clc.connectPacketCount = 0;
    cls.keyCatchers = 0;
    CL_RegisterCurrentServerCvars();
    Cvar_Set(cl_currentServerAddress->name, server.c_str());
    Cvar_Set(cl_currentServerIP->name, resolved.c_str());
}

// Replays the stored command text, so it passes through CL_Connect_f again with all its steps.
// CL_MapLoading empties that text while setting the server name to loopback, which is how the
// second message comes about.
void CL_Reconnect_f() {
    if (!cls.servername[0]) {
        Log::Notice(CANT_RECONNECT_NOTHING);
        return;
    }
    if (!cls.reconnectCommand[0]) {
        Log::Notice(CANT_RECONNECT_LOCAL);
        return;
    }
    Cmd::InsertCommandText(cls.reconnectCommand, false, nullptr, false);
}

// Leaves by exception and tears nothing down itself; the cleanup falls to whoever catches the
// drop.
void CL_Disconnect_f() {
    throw Sys::DropErr{false, DISCONNECTING};
}

// Joining from argument 1 strips the "cmd" itself: "cmd say hi" queues "say hi". Demo playback is
// refused because there is no server to receive the command.
void CL_ForwardToServer_f() {
    if (cls.state != CA_ACTIVE || clc.demoplaying) {
        Log::Notice(NOT_CONNECTED);
        return;
    }
    if (Cmd_ArgCount() < 2) return;
    std::string text = Cmd::GetCurrentArgs().JoinQuoted(1);
    if (text.size() > BIG_INFO_STRING - 1) text.resize(BIG_INFO_STRING - 1);
    CL_AddReliableCommand(text);
}

// Answers the challenge with the userinfo and the handshake values in one info string. The extra
// keys go into a local copy, so they never become part of the userinfo cvars.
void SendConnectPacket() {
    char info[MAX_STRING_CHARS];
    Br_strncpyz(info, Cvar::BuildInfoString(Cvar::USERINFO, false), sizeof(info));
    Info_SetValueForKey(info, "protocol", std::to_string(PROTOCOL_VERSION).c_str(), false);
    Info_SetValueForKey(info, "qport", std::to_string(NET_QPort()).c_str(), false);
    Info_SetValueForKey(info, "challenge", clc.challenge.c_str(), false);
    Info_SetValueForKey(info, "pubkey", CL_RSAPublicModulusHex().c_str(), false);

    std::string text = NET_OutOfBandHeader() + "connect " + Cmd_QuoteString(info);
    // Allows for the four header bytes plus MAX_STRING_CHARS of text, which bounds the copy into
    // the buffer below.
    if (text.size() > 4 + MAX_STRING_CHARS) text.resize(4 + MAX_STRING_CHARS);
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    std::memcpy(buffer, text.data(), text.size());
    // The bytes were copied in without the MSG_ writers, so the length has to be set by hand
    // before the compressor uses it. The size passed to NET_SendPacket is read again after
    // compression.
    msg.cursize = static_cast<int>(text.size());
    // The header and "connect " stay plain: the server reads them before it decompresses.
    Huffman_CompressMessage(&msg);
    NET_SendPacket(NS_CLIENT, msg.cursize, buffer, clc.serverAddress);
    // This packet already carried the current userinfo. Left set, the flag would make
    // CL_CheckUserinfo queue the same data again once connected.
    Cvar::modifiedFlags.fetch_and(~Cvar::USERINFO);
}

} // namespace

clientActive_t& cl = *activeRecord;
clientConnection_t& clc = *connectionRecord;

// Resets the snapshot but hands its entity vector back emptied, so the allocated storage is reused
// by the next snapshot. The vector must be moved out first, because assigning a fresh snapshot
// would replace it.
void clSnapshot_t::Clear() {
    std::vector<entityState_t> keep = std::move(entities);
    keep.clear();
    *this = clSnapshot_t{};
    entities = std::move(keep);
}

// Works field by field instead of assigning a new record, so the snapshots in the ring keep their
// entity storage. A field added to the record needs its own line here, or its value carries over
// into the next connection.
void CL_ResetActiveState() {
    for (std::string& text : cl.gameState) text.clear();
    cl.snap.Clear();
    for (clSnapshot_t& snap : cl.snapshots) snap.Clear();
    // Unlike the ring's snapshots, this one is asked to give its memory back.
    cl.snap.entities.shrink_to_fit();
    cl.timeoutcount = 0;
    cl.serverTime = cl.oldServerTime = cl.oldFrameServerTime = cl.serverTimeDelta = 0;
    cl.extrapolatedSnapshot = cl.newSnapshots = false;
    cl.mapname.clear();
    std::memset(cl.cmds, 0, sizeof(cl.cmds));
    cl.cmdNumber = 0;
    std::memset(cl.outPackets, 0, sizeof(cl.outPackets));
    cl.serverId = 0;
    std::memset(cl.entityBaselines, 0, sizeof(cl.entityBaselines));
    cl.cgameValue0 = cl.cgameValue1 = 0;
    cl.sensitivityScale = 0.0f;
}

// Destroys and rebuilds the record at the same address, so the clc reference stays valid. The
// destructor must run before the memset, which would otherwise wipe live members without releasing
// what they own. The challenge string is emptied and carried across to keep its storage.
void CL_ResetConnection() {
    std::string keep = std::move(clc.challenge);
    keep.clear();
    clc.~clientConnection_t();
    std::memset(static_cast<void*>(&clc), 0, sizeof(clc));
    new (&clc) clientConnection_t();
    clc.challenge = std::move(keep);
    // Only forgets the handle. An open demo must be closed before this call, as CL_Disconnect
    // does, or the file stays open with nothing referring to it.
    clc.demofile = 0;
}

std::string CL_UserInfoString() {
    return Cvar::BuildInfoString(Cvar::USERINFO, false);
}

// Skips leading characters 1 to 32 and ignores text made only of those. Anything else takes the
// next number in the ring and stays there until the server acknowledges it.
void CL_AddReliableCommand(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) >= 1 && static_cast<unsigned char>(text[start]) <= 32) start++;
    if (start == text.size()) return;
    // At a difference of MAX_RELIABLE_COMMANDS each slot holds a command that is still
    // unacknowledged. One more would overwrite the oldest of them, so the connection is dropped
    // instead.
    if (clc.reliableSequence - clc.reliableAcknowledge >= MAX_RELIABLE_COMMANDS) Sys::Drop(COMMAND_OVERFLOW);
    clc.reliableSequence++;
    // The number is raised first, so reliableSequence names the newest command and its slot.
    // Longer text is cut to fit the slot.
    Br_strncpyz(clc.reliableCommands[RingIndex(clc.reliableSequence, MAX_RELIABLE_COMMANDS)], text.c_str() + start, MAX_STRING_CHARS);
}

// Three packets go out because a datagram can be lost and the client does not wait for an answer.
// It must run while the connection is still intact, before any reset, and it can drop if the
// command ring is full.
void CL_SendDisconnect() {
    if (!CL_Running() || cls.state < CA_CONNECTED) return;
    CL_AddReliableCommand("disconnect");
    for (int i = 0; i < 3; i++) {
        if (!clc.demoplaying) CL_WritePacket();
    }
}

// The order matters: the farewell needs the live connection, and both demo functions need the
// handle in clc, so they all come before the resets. The argument decides only whether sv_cheats
// is forced to 1.
void CL_Disconnect(bool resetCheats) {
    if (!CL_Running()) return;
    CL_SendDisconnect();
    Cvar_Set("cl_downloadName", "");
    CL_StopDemoRecording();
    CL_CloseDemoPlayback();
    CL_MumbleUnlink();
    CL_AbortDownloads();
    AVI_Close();
    if (resetCheats) Cvar::SetValueForce("sv_cheats", "1");
    CL_ResetActiveState();
    CL_ResetConnection();
    // The left server's paks give way to the base paks before the module restarts, so it starts on
    // those.
    FS::PakPath::ClearPaks();
    FS_LoadBasePaks();
    // The old state has to be remembered, since the restart below depends on it while the module
    // must already start in CA_DISCONNECTED. A client that was not connecting or connected keeps
    // its running module.
    connstate_t before = cls.state;
    cls.state = CA_DISCONNECTED;
    if (cgvm.Running() && before >= CA_CONNECTING) {
        CL_ShutdownCGame();
        CL_StartCGame();
    }
    Keyboard::SetTeam(0);
}

// Drives both halves of the handshake, repeating the current request each RESEND_MSEC until a
// reply changes the state. connectPacketCount counts the tries in the current half, because a
// challengeResponse sets it back to 0.
void CL_CheckForResend() {
    if (clc.demoplaying) return;
    if (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING) return;
    if (cls.realtime - clc.connectTime < RESEND_MSEC) return;
    clc.connectTime = cls.realtime;
    clc.connectPacketCount++;
    if (cls.state == CA_CONNECTING) {
        NET_OutOfBandPrint(NS_CLIENT, clc.serverAddress, "getchallenge");
    } else {
        SendConnectPacket();
    }
}

// Sorts a datagram by its first four bytes: all 0xff means a connectionless text command, anything
// else is the sequence number of a netchan packet. The length test comes first because fewer than
// four bytes cannot be compared.
void CL_PacketEvent(const netAddress_t& from, msg_t* msg) {
    if (msg->cursize < 4) {
        clc.lastPacketTime = cls.realtime;
        if (cls.state >= CA_CONNECTED) Log::Notice(RUNT_PACKET, Net::AddressToString(from, true));
        return;
    }
    if (std::memcmp(msg->data, "\xff\xff\xff\xff", 4) == 0) {
        CL_ConnectionlessPacket(from, msg);
        return;
    }
    clc.lastPacketTime = cls.realtime;
    if (cls.state < CA_CONNECTED) return;
    if (!NET_CompareAdr(from, clc.netchan.remoteAddress)) {
        Log::Debug(NO_CONNECTION, Net::AddressToString(from, true));
        return;
    }
    // False means this datagram yields no message to parse.
    if (!Netchan_Process(&clc.netchan, msg)) return;
    // Must be saved before parsing, which moves readcount on. A demo record leaves these header
    // bytes out.
    int headerBytes = msg->readcount;
    // Little-endian, so the bytes 05 01 00 00 give 5 + 256 = 261. The top byte is widened to
    // unsigned because shifting it into the sign bit of an int would overflow.
    clc.serverMessageSequence = static_cast<int>(msg->data[0] | msg->data[1] << 8 | msg->data[2] << 16 | static_cast<uint32_t>(msg->data[3]) << 24);
    clc.lastPacketTime = cls.realtime;
    CL_ParseServerMessage(msg);
    // demowaiting is tested after the parse, so if the parser clears it, that same message is
    // already recorded.
    if (clc.demorecording && !clc.demowaiting) CL_WriteDemoMessage(msg, headerBytes);
}

// Handles one text command from any address; each branch decides for itself whether the sender
// matters. Unlike sequenced packets, these leave lastPacketTime alone, and the "disconnect" branch
// relies on that.
void CL_ConnectionlessPacket(const netAddress_t& from, msg_t* msg) {
    // Connectionless data is read as plain bytes from the start, so the bit position and read
    // count are rewound as well.
    msg->oob = true;
    msg->readcount = 0;
    msg->bit = 0;
    // Offered first and with the read position still at the start, before anything is split into
    // arguments as text.
    if (msg->cursize > 4 && CL_MasterPacket(from, msg)) return;
    // Steps over the four 0xff bytes.
    MSG_ReadLong(msg);
    Cmd::Args args(MSG_ReadStringLine(msg));
    if (args.Argc() == 0) return;
    const std::string& command = args.Argv(0);
    Log::Debug(PACKET_TRACE, Net::AddressToString(from, true), command);

    if (command == "challengeResponse") {
        // While no challenge is awaited for a connect, the reply can only concern rcon.
        if (cls.state != CA_CONNECTING) {
            CL_RconChallengeResponse(from, args);
            return;
        }
        if (args.Argc() < 2) return;
        // Only the server being connected to may hand out its challenge (else anyone could take the connection over).
        if (!FromServer(from)) {
            Log::Notice(CHALLENGE_FROM_STRANGER, Net::AddressToString(from, true), Net::AddressToString(clc.serverAddress, true));
            return;
        }
        clc.challenge = args.Argv(1);
        cls.state = CA_CHALLENGING;
        // Makes the connect packet due at once instead of after the rest of the "getchallenge"
        // interval.
        clc.connectTime = -99999;
        clc.connectPacketCount = 0;
        clc.serverAddress = from;
        Log::Debug(CHALLENGE_TRACE, clc.challenge);
    } else if (command == "connectResponse") {
        // Resent connect packets can each be answered, so a second response is normal and must not
        // set up the running netchan again.
        if (cls.state >= CA_CONNECTED) {
            Log::Notice(DUP_CONNECT);
        } else if (cls.state == CA_CHALLENGING) {
            if (!FromServer(from)) {
                Log::Notice(CONNECT_OTHER_ADDRESS);
                Log::Notice(SHOULD_HAVE_BEEN, Net::AddressToString(from, true), Net::AddressToString(clc.serverAddress, true));
                return;
            }
            std::memset(static_cast<void*>(&clc.netchan), 0, sizeof(clc.netchan));
            Netchan_Setup(NS_CLIENT, &clc.netchan, from, NET_QPort());
            // Puts the last send far in the past, so the new connection does not start by waiting
            // out a send interval.
            clc.lastPacketSentTime = -9999;
            cls.state = CA_CONNECTED;
        } else {
            Log::Notice(CONNECT_NOT_CONNECTING);
        }
    } else if (command == "disconnect") {
        if (cls.state < CA_CONNECTING || !NET_CompareAdr(from, clc.netchan.remoteAddress)) return;
        // A server heard from within RESEND_MSEC is evidently still there, so the notice counts
        // only once its sequenced traffic has stopped.
        if (cls.realtime - clc.lastPacketTime < RESEND_MSEC) return;
        Cvar_Set("com_errorMessage", SERVER_DISCONNECTED_UNKNOWN);
        Sys::Drop(SERVER_DISCONNECTED_UNKNOWN);
    } else if (command == "echo") {
        // Passed through "%s", so percent signs in the received text are not read as format
        // directives.
        if (args.Argc() >= 2) NET_OutOfBandPrint(NS_CLIENT, from, "%s", args.Argv(1));
    } else if (command == "print") {
        std::string text = MSG_ReadBigString(msg);
        bool dialog = Br_strnicmp(text.c_str(), ERR_DIALOG, std::strlen(ERR_DIALOG)) == 0;
        // A stranger must not be able to end the connection or fill the server message.
        if (cls.state < CA_CONNECTING || !FromServer(from)) {
            Log::Debug(PRINT_FROM_STRANGER, Net::AddressToString(from, true), text);
            // With no connection under way, plain text from any address is still shown, but a
            // dialog is not.
            if (!dialog && cls.state < CA_CONNECTING) Log::Notice("%s", text);
            return;
        }
        if (dialog) {
            // "[err_dialog]Server is full" stores "Server is full" and drops with that text.
            Br_strncpyz(clc.serverMessage, text.c_str() + std::strlen(ERR_DIALOG), sizeof(clc.serverMessage));
            Sys::Drop(SERVER_DISCONNECTED, clc.serverMessage);
        }
        Br_strncpyz(clc.serverMessage, text.c_str(), sizeof(clc.serverMessage));
        Log::Notice("%s", text);
    } else if (command == "error") {
        Log::Warn("%s", MSG_ReadStringLine(msg));
    } else if (command == "infoResponse") {
        CL_ServerInfoPacket(from, msg);
    } else if (command == "statusResponse") {
        CL_ServerStatusResponse(from, msg);
    } else if (command == "rconInfoResponse") {
        CL_RconInfoResponse(from, msg);
    } else {
        Log::Debug(UNKNOWN_PACKET);
    }
}

// Two cases: a client already on the local server stays connected and only forgets the old level,
// while any other client leaves its server and dials loopback.
void CL_MapLoading() {
    if (!CL_Running()) return;
    Con_Close();
    cls.keyCatchers = 0;
    if (cls.state >= CA_CONNECTED && Br_stricmp(cls.servername, LOOPBACK) == 0) {
        // Falls back from a later state to CA_CONNECTED while keeping the netchan, so no new
        // handshake is needed. The configstrings go because they describe the previous level.
        cls.state = CA_CONNECTED;
        clc.serverMessage[0] = '\0';
        for (std::string& text : cl.gameState) text.clear();
        clc.lastPacketSentTime = -9999;
        cls.updateInfoString[0] = '\0';
        SCR_UpdateScreen();
        return;
    }
    CL_Disconnect(false);
    // All of this must follow CL_Disconnect, which sets the state to CA_DISCONNECTED and wipes
    // clc, including the server address.
    Br_strncpyz(cls.servername, LOOPBACK, sizeof(cls.servername));
    cls.state = CA_CHALLENGING;
    cls.reconnectCommand[0] = '\0';
    SCR_UpdateScreen();
    // Exactly one interval back: with realtime at 0 the difference equals RESEND_MSEC, which is
    // not below it, so the call at the end sends the connect packet immediately. The address has
    // to be set before that call.
    clc.connectTime = -RESEND_MSEC;
    NET_StringToAdr(LOOPBACK, &clc.serverAddress, NA_BAD);
    CL_CheckForResend();
}

void CL_CheckUserinfo() {
    if (!(Cvar::modifiedFlags.load() & Cvar::USERINFO)) return;
    // Cleared before the string is built, so a cvar changed afterwards sets the flag again and is
    // sent next time. The command carries the complete userinfo, not just the change.
    Cvar::modifiedFlags.fetch_and(~Cvar::USERINFO);
    CL_AddReliableCommand("userinfo " + std::string(Cmd_QuoteString(CL_UserInfoString().c_str())));
}

// cl_timeout is in seconds: 200 allows 200000 ms of silence. The limit must be exceeded on six
// calls in a row, so one long stall, after which waiting packets are read, does not end the
// connection. The result says only whether the client is connected, not whether it is timing out.
bool CL_CheckTimeout() {
    if (cls.state < CA_CONNECTED) {
        cl.timeoutcount = 0;
        return false;
    }
    if (static_cast<float>(cls.realtime - clc.lastPacketTime) > cl_timeout->floatValue * 1000.0f) {
        if (++cl.timeoutcount > 5) {
            constexpr const char TIMED_OUT[] = "Server connection timed out.";
            Cvar_Set("com_errorMessage", TIMED_OUT);
            Sys::Drop(TIMED_OUT);
        }
    } else {
        cl.timeoutcount = 0;
    }
    return true;
}

// A drop during the farewell is swallowed, so that the keys and the HTTP downloads are still
// released. They go last because CL_Disconnect still resets running HTTP downloads.
void CL_ShutdownConnection() {
    try {
        CL_Disconnect(true);
    } catch (const Sys::DropErr&) {
    }
    CL_ClearRSAKeys();
    CL_ShutdownHttpDownloads();
}

// Puts both records into a known state before the cvars and commands that work on them are
// registered.
void CL_InitConnection() {
    // Registering the defaults of archived cvars is no change to save.
    bool archiveModified = Cvar::modifiedFlags.load() & Cvar::ARCHIVE;
    CL_ResetActiveState();
    CL_ResetConnection();
    cls.state = CA_DISCONNECTED;
    cls.realtime = 0;
    CL_LoadRSAKeys();
    CL_RegisterConnectionCvars();
    Cmd_AddCommand("connect", CL_Connect_f);
    Cmd_AddCommand("reconnect", CL_Reconnect_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    Cmd_AddCommand("cmd", CL_ForwardToServer_f);
    CL_InitParseCommands();
    CL_InitServerList();
    CL_RegisterMumbleCvars();
    // If the archive flag was already set on entry, an earlier change is still waiting to be saved
    // and the flags stay as they are.
    if (!archiveModified) Cvar::modifiedFlags.fetch_and(~(Cvar::ARCHIVE | Cvar::ARCHIVED));
}

} // namespace CL
