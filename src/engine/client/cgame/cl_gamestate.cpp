// The cgame's game-state requests on the engine side: snapshots with the server commands that came
// before them, user commands, and the filter every reliable server command passes before the cgame
// sees it (disconnection, configstrings also in three pieces, map restarts, the identity challenge).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/connection/cl_rsa.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "common/GameModuleLayout.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace CL {

namespace {

constexpr const char DISCONNECTED[] = "^3Server disconnected:\n^7%s";
constexpr const char REASON_UNKNOWN[] = "(reason unknown)";
constexpr const char BCS_OVERFLOW[] = "bcs exceeded BIG_INFO_STRING";
constexpr const char BCS_NO_START[] = "%s without bcs0: ignored";
constexpr const char CS_WRONG[] = "CL_ConfigstringModified: wrong command received";
constexpr const char CS_BAD_INDEX[] = "CL_ConfigstringModified: bad index %i";
constexpr const char NOTHING_TO_DECRYPT[] = "^3Server sent a pubkey_decrypt command, but sent nothing to decrypt!";
constexpr const char SNAPSHOT_TOO_NEW[] = "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum";
constexpr const char COMMAND_NOT_RECEIVED[] = "CL_FillServerCommand: requested a command not received";
constexpr const char COMMAND_CYCLED_OUT[] = "CL_FillServerCommand: a reliable command was cycled out";
constexpr const char USERCMD_TOO_NEW[] = "CL_GetUserCmd: %i >= %i";

// The engine reads the client number of the module's player state for the connection-state record.
constexpr int PS_CLIENTNUM_OFFSET = offsetof(Game::PlayerState, clientNum);

// The pieces of a big configstring, raw, kept between commands. The pieces are joined as they are and quoted
// once at the end, so a piece with spaces or quotes cannot split the configstring or add a command.
std::string bigConfigIndex;
std::string bigConfigString;
bool bigConfigStringStarted = false;
// A server that shuts down prints its reason and then sends a bare "disconnect": the reason is the print
// that came right before it.
std::string reasonPrinted;

void AppendPiece(const std::string& piece, size_t extra) {
    if (bigConfigString.size() + piece.size() + extra > BIG_INFO_STRING - 1) Sys::Drop(BCS_OVERFLOW);
    bigConfigString += piece;
}

// Parses a decimal index; anything else (empty, signs only, trailing text) is out of range.
int64_t ParseIndex(const std::string& text) {
    if (text.empty()) return -1;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end) return -1;
    return value;
}

void CL_FillServerCommand(int end, std::vector<std::string>& commands) {
    int64_t first = static_cast<int64_t>(clc.lastExecutedServerCommand) + 1;
    if (first > static_cast<int64_t>(clc.serverCommandSequence) - MAX_RELIABLE_COMMANDS) {
        if (clc.serverCommandSequence < end) Sys::Drop(COMMAND_NOT_RECEIVED);
        for (int64_t sequence = first; sequence <= end; sequence++) {
            std::string text = clc.serverCommands[RingIndex(sequence, MAX_RELIABLE_COMMANDS)];
            std::string output = text;
            if (CL_HandleServerCommand(text, output)) commands.push_back(std::move(output));
        }
    } else if (!clc.demoplaying) {
        Sys::Drop(COMMAND_CYCLED_OUT);
    }
    clc.lastExecutedServerCommand = end;
}

} // namespace

void CL_GetGameState(int& serverMessageSequence, int& clientNum, CGame::ConfigStrings& configstrings) {
    serverMessageSequence = clc.serverMessageSequence;
    clientNum = clc.clientNum;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) configstrings[i] = cl.gameState[i];
}

int CL_GetServerTime() { return cl.serverTime; }

bool CL_DemoPlaying() { return clc.demoplaying; }

void CL_FillConnectionState(CGame::ClientStateRecord& record) {
    record.connectPacketCount = clc.connectPacketCount;
    std::memcpy(&record.clientNum, cl.snap.ps.bytes + PS_CLIENTNUM_OFFSET, sizeof(record.clientNum));
    Br_strncpyz(record.messageString, clc.serverMessage, sizeof(record.messageString));
}

void CL_GetCurrentSnapshotNumber(int& snapshotNumber, int& serverTime) {
    snapshotNumber = cl.snap.messageNum;
    serverTime = cl.snap.serverTime;
}

void CL_GetSnapshot(int snapshotNumber, SnapshotReply& reply) {
    reply = SnapshotReply{};
    if (snapshotNumber > cl.snap.messageNum) Sys::Drop(SNAPSHOT_TOO_NEW);
    // The module chooses the number: the distance is taken in 64 bits, so INT_MIN is only very old.
    int64_t age = static_cast<int64_t>(cl.snap.messageNum) - snapshotNumber;
    if (snapshotNumber < 1 || age >= PACKET_BACKUP) return;
    const clSnapshot_t& snap = cl.snapshots[RingIndex(snapshotNumber, PACKET_BACKUP)];
    if (!snap.valid || snap.messageNum != snapshotNumber) return;
    reply.valid = true;
    reply.snapFlags = snap.snapFlags;
    reply.ping = snap.ping;
    reply.serverTime = snap.serverTime;
    std::memcpy(reply.areamask.data(), snap.areamask, sizeof(snap.areamask));
    reply.ps = snap.ps;
    reply.entities = snap.entities;
    CL_FillServerCommand(snap.serverCommandNum, reply.serverCommands);
}

int CL_GetCurrentCmdNumber() { return cl.cmdNumber; }

bool CL_GetUserCmd(int cmdNumber, usercmd_t& cmd) {
    cmd = usercmd_t{};
    if (cmdNumber > cl.cmdNumber) Sys::Drop(USERCMD_TOO_NEW, cmdNumber, cl.cmdNumber);
    if (cmdNumber < 1 || static_cast<int64_t>(cl.cmdNumber) - cmdNumber >= CMD_BACKUP) return false;
    cmd = cl.cmds[RingIndex(cmdNumber, CMD_BACKUP)];
    return true;
}

void CL_SetUserCmdValue(int value0, int value1, float sensitivityScale) {
    cl.cgameValue0 = value0;
    cl.cgameValue1 = value1;
    cl.sensitivityScale = sensitivityScale;
}

void CL_ConfigstringModified(const Cmd::Args& args) {
    if (args.Argc() < 3) Sys::Drop(CS_WRONG);
    int64_t index = ParseIndex(args.Argv(1));
    if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::Drop(CS_BAD_INDEX, static_cast<int>(std::clamp<int64_t>(index, INT32_MIN, INT32_MAX)));
    const std::string& text = args.Argv(2);
    if (cl.gameState[index] == text) return;
    cl.gameState[index] = text;
    if (index == CS_SYSTEMINFO) CL_CheckMissingPaks();
}

bool CL_HandleServerCommand(const std::string& text, std::string& output) {
    Cmd::Args args(text);
    if (args.Argc() == 0) return false;
    const std::string& command = args.Argv(0);

    if (command == "disconnect") {
        std::string reason = args.Argc() >= 2 ? args.Argv(1) : reasonPrinted.empty() ? std::string(REASON_UNKNOWN) : reasonPrinted;
        reasonPrinted.clear();
        Sys::Drop(DISCONNECTED, reason);
    }
    reasonPrinted.clear();
    if (command == "print" && args.Argc() >= 2) {
        reasonPrinted = args.Argv(1);
        while (!reasonPrinted.empty() && std::isspace(static_cast<unsigned char>(reasonPrinted.back()))) reasonPrinted.pop_back();
    }
    if (command == "bcs0") {
        if (args.Argc() >= 3) {
            bigConfigIndex = args.Argv(1);
            bigConfigString.clear();
            bigConfigStringStarted = true;
            AppendPiece(args.Join(2), 0);
        }
        return false;
    }
    if (command == "bcs1" || command == "bcs2") {
        if (args.Argc() < 3) return false;
        // A piece without its start would be added to a stale buffer.
        if (!bigConfigStringStarted) {
            Log::Debug(BCS_NO_START, command);
            bigConfigString.clear();
            return false;
        }
        bool last = command == "bcs2";
        AppendPiece(args.Argv(2), last ? 1 : 0);
        if (!last) return false;
        bigConfigStringStarted = false;
        Cmd::Args assembled(std::vector<std::string>{"cs", bigConfigIndex, std::move(bigConfigString)});
        bigConfigString.clear();
        output = "cs " + Cmd::QuoteArgument(assembled.Argv(1)) + " " + Cmd::QuoteArgument(assembled.Argv(2));
        CL_ConfigstringModified(assembled);
        return true;
    }
    if (command == "cs") {
        CL_ConfigstringModified(args);
        return true;
    }
    if (command == "map_restart") {
        std::memset(cl.cmds, 0, sizeof(cl.cmds));
        // The restart keeps the player and the module, so no level start lets go of the held keys: their
        // release runs now, buttons and remembered "-" commands alike.
        CL_ClearKeyStates();
        return true;
    }
    if (command == "popup") return false;
    if (command == "pubkey_decrypt") {
        if (args.Argc() < 2) {
            Log::Notice(NOTHING_TO_DECRYPT);
            return false;
        }
        std::optional<std::string> plain = CL_RSADecryptHex(args.Argv(1));
        if (plain) {
            std::string reply = "pubkey_identify " + *plain;
            if (reply.size() < MAX_STRING_CHARS) CL_AddReliableCommand(reply);
        }
        return false;
    }
    return true;
}

} // namespace CL
