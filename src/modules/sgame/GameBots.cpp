// Bots: the "addbot" and "kickbot" console commands, their walk each step, their pending commands
// and their debug drawing.
#include <cstdlib>
#include <cstring>

#include <fmt/printf.h>

#include "common/GameCalls.h"
#include "modules/runtime/VMMain.h"
#include "modules/sgame/GameLocal.h"

namespace Game {

namespace {

constexpr int BOT_COMMAND_SIZE = 1024;
constexpr int BOT_TURN_MS = 2000;
constexpr int ANGLE_QUARTER = 16384;  // 90 degrees as a short angle
// Bounds the drain, in case the engine kept answering that a command is pending.
constexpr int MAX_DRAINED_COMMANDS = 256;

void AddBot(const std::string& line) {
    std::vector<std::string> words = Tokenize(line);
    if (words.size() < 2) {
        VM::Print("usage: addbot NAME\n");
        return;
    }
    // The name goes into an info string: it must not bring keys of its own.
    const std::string name = OneLine(InfoSafe(words[1]));
    int clientNum = -1;
    VM::SendMsg<BotAllocateClientMsg>(clientNum);
    if (!ValidClient(clientNum)) {
        LogLine(fmt::sprintf("sgame: no free slot for bot %s", name));
        return;
    }
    VM::SendMsg<SetUserinfoMsg>(clientNum, "\\name\\" + name + "\\ip\\bot");
    auto [denied, reason] = ClientConnect(clientNum, true, true);
    if (denied) {
        LogLine(fmt::sprintf("sgame: bot %s refused: %s", name, reason));
        VM::SendMsg<BotFreeClientMsg>(clientNum);
        return;
    }
    level.clients[clientNum].botTurnTime = level.time;
    ClientBegin(clientNum);
}

void KickBot(const std::string& line) {
    std::vector<std::string> words = Tokenize(line);
    if (words.size() < 2) {
        VM::Print("usage: kickbot N\n");
        return;
    }
    char* end = nullptr;
    long clientNum = std::strtol(words[1].c_str(), &end, 10);
    if (*end != '\0' || end == words[1].c_str() || !ValidClient(static_cast<int>(clientNum)) ||
        !level.clients[clientNum].bot) {
        VM::Print(fmt::sprintf("kickbot: %s is not a bot\n", words[1]));
        return;
    }
    VM::SendMsg<DropClientMsg>(static_cast<int>(clientNum), std::string("was kicked"));
}

// A walk that turns a quarter every two seconds.
usercmd_t BotCommand(int clientNum) {
    ClientInfo& bot = level.clients[clientNum];
    usercmd_t cmd{};
    cmd.serverTime = level.time;
    int turns = (level.time - bot.botTurnTime) / BOT_TURN_MS;
    cmd.angles[1] = (clientNum * 7919 + turns * ANGLE_QUARTER) & 0xFFFF;
    cmd.forwardmove = 127;
    return cmd;
}

void DrainCommands(int clientNum) {
    for (int i = 0; i < MAX_DRAINED_COMMANDS; i++) {
        bool pending = false;
        std::string text;
        VM::SendMsg<BotGetConsoleMessageMsg>(clientNum, BOT_COMMAND_SIZE, pending, text);
        if (!pending) return;
    }
}

// Client number and origin of each bot.
VM::Bytes DebugDrawing() {
    IPC::Writer out;
    for (int n = 0; n < level.maxClients; n++) {
        if (!level.clients[n].bot || level.clients[n].state != ClientState::SPAWNED) continue;
        out.Write(n);
        for (float f : Client(n).ps.origin) out.Write(f);
    }
    return out.GetData();
}

} // namespace

void RegisterBotCommands() {
    VM::AddCommand("addbot", "adds a bot with the given name", AddBot);
    VM::AddCommand("kickbot", "removes the bot in the given client slot", KickBot);
}

void RunBots() {
    bool any = false;
    for (int n = 0; n < level.maxClients; n++) {
        if (!level.clients[n].bot || level.clients[n].state != ClientState::SPAWNED) continue;
        any = true;
        RunPlayerCommand(n, BotCommand(n));
        DrainCommands(n);
    }
    if (any && VM::GetCvar("bot_debug") != "0") VM::SendMsg<BotDebugDrawMsg>(DebugDrawing());
}

} // namespace Game
