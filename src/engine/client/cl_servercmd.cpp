// The cgame's game-state requests on the engine side: snapshots with the server commands that came
// before them, user commands, and the filter every reliable server command passes before the cgame
// sees it (disconnection, configstrings also in three pieces, map restarts, the identity challenge).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/cl_rsa.h"
#include "client/cl_state.h"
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

// The pieces of a big configstring, raw, kept between commands. The pieces are joined as they are and quoted
// once at the end, so a piece with spaces or quotes cannot split the configstring or add a command.
std::string bigConfigIndex;
std::string bigConfigString;
bool bigConfigStringStarted = false;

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

} // namespace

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
        Sys::Drop(DISCONNECTED, args.Argc() >= 2 ? args.Argv(1) : std::string(REASON_UNKNOWN));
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
