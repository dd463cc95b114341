// Players: connection, spawning, user info, identity checks, their commands and their movement.
#include <cstring>
#include <sstream>

#include <fmt/printf.h>

#include "common/GameCalls.h"
#include "modules/runtime/VMMain.h"
#include "modules/sgame/GameLocal.h"

namespace Game {

namespace {

constexpr int USERINFO_SIZE = 1024;
constexpr int PUBKEY_SIZE = 1024;
constexpr int FINGERPRINT_SIZE = 33;
constexpr int START_HEALTH = 100;
// The server sends no reliable command above 1022 characters; quoting may double a text.
constexpr size_t MAX_COMMAND_TEXT = 1022;
// Doubled by quoting, 400 characters become 800, which leaves 222 of the 1022 for the command
// word, the quotes and the player's name.
constexpr size_t MAX_CHAT = 400;
// What players and the server console see.
constexpr const char* BANNED = "You are banned from this server.";
constexpr const char* WRONG_IDENTITY = "Identity check failed.";
constexpr const char* CONNECTED_FORMAT = "%s connected\n";
constexpr const char* ENTERED_FORMAT = "%s entered the game\n";
constexpr const char* DISCONNECTED_FORMAT = "%s disconnected\n";
constexpr const char* UNKNOWN_COMMAND_FORMAT = "unknown command %s\n";
constexpr const char* CONSOLE_CHAT_FORMAT = "$1$: $2$";

std::string Userinfo(int clientNum) {
    std::string info;
    VM::SendMsg<GetUserinfoMsg>(clientNum, USERINFO_SIZE, info);
    return info;
}

// The address without its port; IPv6 addresses come in brackets.
std::string Host(const std::string& address) {
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        // For "[a:b]:5" the bracket closes at index 4, so the three characters from index 1 give
        // "a:b".
        return close == std::string::npos ? address : address.substr(1, close - 1);
    }
    size_t colon = address.find(':');
    // A single colon separates host and port, so "host:5" gives "host". Several colons mean an
    // IPv6 address without brackets, which is kept whole.
    if (colon != std::string::npos && address.find(':', colon + 1) == std::string::npos) return address.substr(0, colon);
    return address;
}

bool Banned(const std::string& address) {
    if (address.empty()) return false;
    std::istringstream list(VM::GetCvar("g_banIPs"));
    std::string entry;
    while (list >> entry) {
        // Entries are separated by white space and compared as exact text, with the port and
        // without it; there are no ranges or wildcards.
        if (entry == address || entry == Host(address)) return true;
    }
    return false;
}

std::string NameOf(int clientNum) {
    const std::string& name = level.clients[clientNum].name;
    return name.empty() ? fmt::sprintf("client %d", clientNum) : name;
}

void UpdatePlayerConfigstring(int clientNum) {
    const ClientInfo& client = level.clients[clientNum];
    // A human player called Bob gives n\Bob\b\0, a bot of that name n\Bob\b\1.
    std::string value = "n\\" + InfoSafe(client.name) + "\\b\\" + (client.bot ? "1" : "0");
    SetConfigstring(CS_PLAYERS + clientNum, value);
}

// Names the player's key in the log and sends it a challenge that only the key's owner can read.
void ChallengeKey(int clientNum) {
    std::string pubkey;
    VM::SendMsg<GetPlayerPubkeyMsg>(clientNum, PUBKEY_SIZE, pubkey);
    // A player without a key is not challenged and simply plays on.
    if (pubkey.empty()) return;
    std::string fingerprint;
    VM::SendMsg<GenFingerprintMsg>(static_cast<int>(pubkey.size()), VM::Bytes(pubkey.begin(), pubkey.end()), FINGERPRINT_SIZE, fingerprint);
    LogLine(fmt::sprintf("sgame: %s has key %s", NameOf(clientNum), fingerprint));
    int success = 0;
    std::string challenge, encrypted;
    VM::SendMsg<RSAGenMsgMsg>(pubkey, success, challenge, encrypted);
    if (!success || encrypted.empty()) {
        LogLine(fmt::sprintf("sgame: could not make a key challenge for %s", NameOf(clientNum)));
        return;
    }
    // Stored only once the encrypted text exists. A challenge that is not empty means that an
    // answer is awaited, which is what Identify tests.
    level.clients[clientNum].challenge = challenge;
    SendServerCommand(clientNum, "pubkey_decrypt " + encrypted);
}

// Copies the player state into the entity that the other clients see, so it has to run after each
// change of position or view angles.
void SetPlayerEntity(int clientNum) {
    const PlayerState& ps = Client(clientNum).ps;
    entityState_t& s = Entity(clientNum).shared.s;
    // The same value that the cgame's ET_PLAYER has; entities of another type are not drawn there
    // as players.
    s.eType = 1;
    s.clientNum = clientNum;
    s.groundEntityNum = ps.groundEntityNum;
    for (int k = 0; k < 3; k++) s.angles[k] = s.apos.trBase[k] = ps.viewangles[k];
    LinkEntity(clientNum, Origin(ps));
}

std::string JoinFrom(const std::vector<std::string>& words, size_t first) {
    std::string out;
    for (size_t i = first; i < words.size(); i++) out += (i > first ? " " : "") + words[i];
    return out;
}

void Say(int clientNum, const std::string& said) {
    const std::string name = OneLine(NameOf(clientNum));
    const std::string text = said.substr(0, MAX_CHAT);
    SendServerCommand(SERVER_COMMAND_ALL, "chat " + Quote(name + ": " + text));
    // The values stay out of the format, so a '$' in them is printed as it is.
    SendServerCommand(SERVER_COMMAND_CONSOLE, "say " + Quote(CONSOLE_CHAT_FORMAT) + " " + Quote(name) + " " + Quote(text));
}

// As many print commands as the table needs, each within the server's limit.
void Scores(int clientNum) {
    std::string text = "Scores:\n";
    for (int n = 0; n < level.maxClients; n++) {
        if (level.clients[n].state == ClientState::FREE) continue;
        std::string line = fmt::sprintf("%2d %5d %s\n", n, Client(n).ps.score, NameOf(n).substr(0, MAX_CHAT));
        // The 6 is the length of "print ". The text goes out before the line that would pass the
        // limit, and that line opens the next command. With names cut to MAX_CHAT, one line fits
        // on its own even when quoting doubles it.
        if (Quote(text + line).size() + 6 > MAX_COMMAND_TEXT) {
            SendServerCommand(clientNum, "print " + Quote(text));
            text.clear();
        }
        text += line;
    }
    SendServerCommand(clientNum, "print " + Quote(text));
}

// Each challenge allows one answer: right or wrong, it is used up. Answers that come when none is
// awaited are ignored, so a repeated right answer does not drop the player.
void Identify(int clientNum, const std::string& answer) {
    ClientInfo& client = level.clients[clientNum];
    if (client.challenge.empty()) return;
    if (answer == client.challenge) {
        client.challenge.clear();
        LogLine(fmt::sprintf("sgame: %s proved its key", NameOf(clientNum)));
        return;
    }
    client.challenge.clear();
    VM::SendMsg<DropClientMsg>(clientNum, std::string(WRONG_IDENTITY));
}

} // namespace

// Returns whether the player is refused, and the reason. A refusal comes before the slot is
// touched. Otherwise both the module's record and the game client are wiped, so score and pending
// challenge of an earlier occupant do not carry over, even when firstTime is false and nothing is
// announced.
std::pair<bool, std::string> ClientConnect(int clientNum, bool firstTime, bool bot) {
    std::string info = Userinfo(clientNum);
    if (!bot && Banned(InfoValue(info, "ip"))) return {true, BANNED};
    ClientInfo& client = level.clients[clientNum];
    client = ClientInfo{};
    client.state = ClientState::CONNECTED;
    client.bot = bot;
    client.name = OneLine(InfoValue(info, "name"));
    std::memset(&Client(clientNum), 0, sizeof(gclient_t));
    // Reads the name and the bot flag from the record, so it has to follow their assignment.
    UpdatePlayerConfigstring(clientNum);
    if (firstTime) {
        LogLine(fmt::sprintf("sgame: %s connected", NameOf(clientNum)));
        SendServerCommand(SERVER_COMMAND_ALL, "print " + Quote(fmt::sprintf(CONNECTED_FORMAT, NameOf(clientNum))));
    }
    return {false, ""};
}

// Puts the player at the next spawn point with full health. Score and deaths are left alone, so
// callers that count a death do it themselves.
void Respawn(int clientNum) {
    PlayerState& ps = Client(clientNum).ps;
    SpawnPoint spot = NextSpawnPoint();
    Vec3 origin = SpawnOnFloor(level.world, spot.origin);
    const int* cmdAngles = level.clients[clientNum].cmdAngles;
    for (int k = 0; k < 3; k++) {
        ps.origin[k] = origin[k];
        ps.velocity[k] = 0;
        // The view faces the spawn point's way whatever the client's own angles are.
        ps.viewangles[k] = spot.angles[k];
        // The offset that turns the client's own angle into the spawn angle, modulo 65536. A spawn
        // angle of 16384 and a client angle of 20000 give -3616, masked to 61920; adding 20000 and
        // masking again gives 16384.
        ps.delta_angles[k] = (AngleToShort(spot.angles[k]) - cmdAngles[k]) & 0xFFFF;
    }
    // Health is held in two places, which have to be set together.
    ps.health = ps.stats[0] = START_HEALTH;
    ps.viewheight = DEFAULT_VIEWHEIGHT;
    ps.clientNum = clientNum;
    ps.groundEntityNum = ENTITYNUM_NONE;
    SetPlayerEntity(clientNum);
}

void ClientBegin(int clientNum) {
    ClientInfo& client = level.clients[clientNum];
    if (client.state == ClientState::FREE) return;
    // Until this state is set, RunPlayerCommand ignores the player's movement and "kill" does
    // nothing.
    client.state = ClientState::SPAWNED;
    Respawn(clientNum);
    SendServerCommand(SERVER_COMMAND_ALL, "print " + Quote(fmt::sprintf(ENTERED_FORMAT, NameOf(clientNum))));
    if (!client.bot) ChallengeKey(clientNum);
}

void ClientUserinfoChanged(int clientNum) {
    ClientInfo& client = level.clients[clientNum];
    if (client.state == ClientState::FREE) return;
    client.name = OneLine(InfoValue(Userinfo(clientNum), "name"));
    UpdatePlayerConfigstring(clientNum);
}

void ClientDisconnect(int clientNum) {
    if (level.clients[clientNum].state == ClientState::FREE) return;
    // The log line and the broadcast need the name, so they come before the record is reset.
    LogLine(fmt::sprintf("sgame: %s disconnected", NameOf(clientNum)));
    SendServerCommand(SERVER_COMMAND_ALL, "print " + Quote(fmt::sprintf(DISCONNECTED_FORMAT, NameOf(clientNum))));
    UnlinkEntity(clientNum);
    level.clients[clientNum] = ClientInfo{};
    SetConfigstring(CS_PLAYERS + clientNum, "");
}

void ClientCommand(int clientNum, const std::string& text) {
    if (level.clients[clientNum].state == ClientState::FREE) return;
    std::vector<std::string> words = Tokenize(text);
    if (words.empty()) return;
    const std::string& command = words[0];
    if (command == "say") {
        Say(clientNum, OneLine(JoinFrom(words, 1)));
    } else if (command == "kill") {
        if (level.clients[clientNum].state != ClientState::SPAWNED) return;
        Client(clientNum).ps.score--;
        Client(clientNum).ps.deaths++;
        Respawn(clientNum);
    } else if (command == "score") {
        Scores(clientNum);
    } else if (command == "pubkey_identify") {
        // A missing argument counts as an empty answer, which drops the player if a challenge is
        // open.
        Identify(clientNum, words.size() > 1 ? words[1] : "");
    } else if (command == "userinfo") {
        // Sent before the game state reached the client, the server hands it on: the user info that counts
        // comes again with the change message.
    } else {
        SendServerCommand(clientNum, "print " + Quote(fmt::sprintf(UNKNOWN_COMMAND_FORMAT, command)));
    }
}

void RunPlayerCommand(int clientNum, const usercmd_t& cmd) {
    if (level.clients[clientNum].state != ClientState::SPAWNED) return;
    PlayerState& ps = Client(clientNum).ps;
    // Saved before the move, because a fall out of the world leads to Respawn, which works out
    // delta_angles from them.
    for (int k = 0; k < 3; k++) level.clients[clientNum].cmdAngles[k] = cmd.angles[k];
    int msec = cmd.serverTime - ps.commandTime;
    if (PlayerMove(level.world, ps, cmd, msec) == MoveResult::FELL_OUT) {
        // Unlike "kill", a fall changes neither score nor deaths. Respawn updates the entity
        // itself, hence the early return.
        Respawn(clientNum);
        return;
    }
    SetPlayerEntity(clientNum);
}

// Moves a player by the command the engine holds for it; RunBots instead passes commands of its
// own making to RunPlayerCommand.
void ClientThink(int clientNum) {
    usercmd_t cmd{};
    VM::SendMsg<GetUsercmdMsg>(clientNum, cmd);
    RunPlayerCommand(clientNum, cmd);
}

} // namespace Game
