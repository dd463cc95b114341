// Client slots, configstrings, user info, reliable commands and dropping clients.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Keeps the client slots and the text state the server pushes to them. A changed configstring is
// only marked in sv until SV_UpdateConfigstrings turns it into server commands;
// SV_AddServerCommand stores those in the client's ring, and they are written into outgoing
// messages until the client acknowledges them. A full ring ends in SV_DropClient, which sends
// commands itself, so the calls form a circle that the CS_ZOMBIE state breaks. A bot's slot goes
// straight from free to active, while a human client becomes active through SV_ClientEnterWorld.
constexpr const char DROP_BROADCAST[] = "print %s\"^* \"%s\"\n\"";
constexpr const char DROP_DISCONNECT[] = "disconnect %s\n";
constexpr const char COMMAND_TOO_LONG[] = "^1Not sending reliable command because it is too long! [%.50s...]";
constexpr const char COMMAND_OVERFLOW[] = "Server command overflow";
// Counted after escaping. A piece can reach 991 when its last character needs a backslash, which
// still leaves 31 characters below MAX_RELIABLE_TEXT for the command word, the index and the
// quotes.
constexpr int CONFIGSTRING_PIECE = 990;
constexpr int MAX_RELIABLE_TEXT = 1022;
constexpr int SERVER_COMMAND_BUFFER = 32768;
constexpr int BOT_RATE = 16384;

} // namespace

serverStatic_t svs;
server_t sv;

Cvar::Range<Cvar::Cvar<int>> sv_privateClients("sv_privateClients", "number of password-protected client slots", 0, 0, 0, MAX_CLIENTS);

bool SV_Running() {
    // Asked also before SV_Init registers the cvar.
    return sv_running && sv_running->intValue != 0;
}

// Gives null for a number outside the slots and also before the slots are allocated, so callers
// can pass unchecked numbers.
client_t* SV_Client(int clientNum) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.maxClients) return nullptr;
    return &svs.clients[clientNum];
}

// Pointer arithmetic without a check: cl must point into svs.clients.
int SV_ClientNum(const client_t* cl) {
    return static_cast<int>(cl - svs.clients.get());
}

void SV_SetConfigstring(int index, const char* text) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::Drop("SV_SetConfigstring: bad index %i", index);
    if (!text) text = "";
    // Unchanged text leaves the modified flag alone, so setting the same value again costs no
    // traffic.
    if (sv.configstrings[index] == text) return;
    sv.configstrings[index] = text;
    sv.configstringModified[index] = true;
}

// Sends one configstring as a single "cs" command, or as "bcs0", any number of "bcs1" and a
// closing "bcs2" when it is too long. With nothing to escape, 2500 characters become pieces of
// 990, 990 and 520. An empty configstring still sends one "cs", which is how a client learns that
// it was cleared.
void SV_SendConfigstring(int index, client_t* target) {
    const std::string& text = sv.configstrings[index];
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' || text[i] == '"') piece += '\\';
        piece += text[i];
        // The test for remaining text keeps a string that ends exactly at the limit in one piece,
        // instead of adding an empty last one.
        if (i + 1 < text.size() && static_cast<int>(piece.size()) >= CONFIGSTRING_PIECE) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    pieces.push_back(std::move(piece));
    for (size_t i = 0; i < pieces.size(); i++) {
        const char* word = pieces.size() == 1 ? "cs" : i == 0 ? "bcs0" : i + 1 == pieces.size() ? "bcs2" : "bcs1";
        SV_SendServerCommand(target, "%s %d \"%s\"", word, index, pieces[i]);
    }
}

void SV_UpdateConfigstrings() {
    for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
        if (!sv.configstringModified[index]) continue;
        // The flag is cleared before the state check, so a change made while the server is neither
        // in game nor restarting is not sent later from here.
        sv.configstringModified[index] = false;
        if (sv.state != SS_GAME && !sv.restarting) continue;
        for (int i = 0; i < svs.maxClients; i++) {
            client_t* cl = &svs.clients[i];
            if (cl->state < CS_PRIMED) continue;
            if (index == CS_SERVERINFO) {
                Game::sharedEntity_t* ent = SV_ClientGentity(cl);
                if (ent && (ent->r.svFlags & Game::SVF_NOSERVERINFO)) continue;
            }
            SV_SendConfigstring(index, cl);
        }
    }
}

void SV_SetUserinfo(int clientNum, const char* text) {
    client_t* cl = SV_Client(clientNum);
    if (!cl) Sys::Drop("SV_SetUserinfo: bad index %i", clientNum);
    if (!text) text = "";
    Br_strncpyz(cl->userinfo, text, sizeof(cl->userinfo));
    Br_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
}

// Derives name, rate and snapshot interval from the userinfo text, so it has to run again after
// that text changes.
void SV_UserinfoChanged(client_t* cl) {
    Br_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));

    bool lanOnly = sv_private.Get() == ServerPrivate::LAN_ONLY;
    if (NET_IsLANAddress(cl->netchan.remoteAddress) && lanOnly && sv_lanForceRate->intValue == 1) {
        cl->rate = 99999;
    } else {
        const char* rate = Info_ValueForKey(cl->userinfo, "rate");
        if (!*rate) {
            cl->rate = 5000;
        } else {
            // Text that is not a number reads as 0 and is raised to 1000.
            cl->rate = std::clamp(atoi(rate), 1000, 90000);
        }
    }

    const char* snaps = Info_ValueForKey(cl->userinfo, "snaps");
    if (!*snaps) {
        cl->snapshotMsec = 50;
    } else {
        int value = atoi(snaps);
        int fps = sv_fps && sv_fps->intValue > 0 ? sv_fps->intValue : 1;
        // Snapshots cannot come more often than server frames: with sv_fps at 40, snaps 20 gives
        // 50 ms and snaps 100 gives 25 ms. Zero or less means one per second.
        if (value <= 0) cl->snapshotMsec = 1000;
        else cl->snapshotMsec = 1000 / std::min(value, fps);
    }

    std::string ip = Net::AddressToString(cl->netchan.remoteAddress);
    // Written from the connection's own address, after the client's values have been read, so it
    // replaces an "ip" key the client sent.
    Info_SetValueForKey(cl->userinfo, "ip", ip.c_str(), false);
}

void SV_AddServerCommand(client_t* cl, const char* text) {
    cl->reliableSequence++;
    // One more than the ring holds would overwrite a command the client has not acknowledged, so
    // the client is dropped. The test is for equality: the "disconnect" that SV_DropClient then
    // adds makes the difference MAX_RELIABLE_COMMANDS + 2, passes, and is stored.
    if (cl->reliableSequence - cl->reliableAcknowledge == MAX_RELIABLE_COMMANDS + 1) {
        Log::Debug("===== pending server commands =====");
        int i;
        for (i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence; i++) {
            Log::Debug("cmd %5d: %s", i, cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        }
        Log::Debug("cmd %5d: %s", i, text);
        SV_DropClientUnlessZombie(cl, COMMAND_OVERFLOW);
        return;
    }
    Br_strncpyz(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

// A null client means a broadcast to clients that are at least primed, bots excepted. A given
// client is not checked for its state, which lets SV_DropClient still reach one that is already a
// zombie. Text over the limit is logged and goes to nobody, since a truncated command could change
// its meaning.
void SV_SendServerCommandText(client_t* cl, const std::string& formatted) {
    std::string text = formatted.substr(0, SERVER_COMMAND_BUFFER - 1);
    if (static_cast<int>(text.size()) > MAX_RELIABLE_TEXT) {
        Log::Warn(COMMAND_TOO_LONG, text);
        return;
    }
    if (cl) {
        SV_AddServerCommand(cl, text.c_str());
        return;
    }
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* target = &svs.clients[i];
        if (target->state < CS_PRIMED) continue;
        if (SV_IsBot(target)) continue;
        SV_AddServerCommand(target, text.c_str());
    }
}

void SV_UpdateServerCommandsToClient(client_t* cl, msg_t* msg) {
    // Everything not yet acknowledged is written again each time, so a lost packet needs no
    // separate resend. With 10 acknowledged and 13 as the newest, commands 11, 12 and 13 go out
    // under their own numbers.
    for (int i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence; i++) {
        MSG_WriteByte(msg, svc_serverCommand);
        MSG_WriteLong(msg, i);
        MSG_WriteString(msg, cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    cl->reliableSent = cl->reliableSequence;
}

bool SV_IsBot(const client_t* cl) {
    return cl->netchan.remoteAddress.type == NA_BOT && cl->state == CS_ACTIVE;
}

void SV_DropClient(client_t* cl, const char* reason) {
    // Has to be read before the state changes, because SV_IsBot is true only for an active client.
    bool isBot = SV_IsBot(cl);
    int clientNum = SV_ClientNum(cl);
    Log::Debug("Going to CS_ZOMBIE for %s", cl->name);
    // Set before anything is sent: an overflow while the drop messages are queued then finds a
    // zombie in SV_DropClientUnlessZombie and does not drop it again.
    cl->state = CS_ZOMBIE;

    if (gvm.Running()) gvm.GameClientDisconnect(clientNum);

    if (isBot) {
        SV_BotFreeClient(clientNum);
    } else {
        std::string name = Cmd_QuoteString(cl->name);
        std::string quotedReason = Cmd_QuoteString(reason);
        SV_SendServerCommand(nullptr, DROP_BROADCAST, name, quotedReason);
        SV_SendServerCommand(cl, DROP_DISCONNECT, quotedReason);
    }

    SV_SetUserinfo(clientNum, "");
    cl->outgoingQueue.clear();
    SV_CloseDownload(cl);

    bool anyoneLeft = false;
    for (int i = 0; i < svs.maxClients; i++) {
        if (svs.clients[i].state > CS_ZOMBIE) anyoneLeft = true;
    }
    // With the last client gone, the masters are due for a heartbeat at once.
    if (!anyoneLeft) SV_Heartbeat_f();
}

void SV_DropClientUnlessZombie(client_t* cl, const char* reason) {
    if (cl->state != CS_ZOMBIE) SV_DropClient(cl, reason);
}

void SV_BotFreeClient(int clientNum) {
    client_t* cl = SV_Client(clientNum);
    if (!cl) Sys::Drop("SV_BotFreeClient: bad clientNum: %i", clientNum);
    cl->state = CS_FREE;
    cl->name[0] = '\0';
    cl->gentityNum = -1;
}

int SV_BotAllocateClient() {
    // Slot 0 is never given to a bot, and neither are the private slots: with 0 private clients
    // the search starts at 1, with 4 it starts at 4.
    for (int i = std::max(1, sv_privateClients.Get()); i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (cl->state != CS_FREE) continue;
        Game::sharedEntity_t* ent = SV_GentityNum(i);
        ent->s.number = i;
        cl->gentityNum = i;
        cl->state = CS_ACTIVE;
        cl->lastPacketTime = svs.time;
        cl->rate = BOT_RATE;
        cl->netchan.remoteAddress.type = NA_BOT;
        return i;
    }
    return -1;
}

void SV_ClientEnterWorld(client_t* cl, const usercmd_t& cmd) {
    Log::Debug("Going from CS_PRIMED to CS_ACTIVE for %s", cl->name);
    int clientNum = SV_ClientNum(cl);
    cl->state = CS_ACTIVE;
    Game::sharedEntity_t* ent = SV_GentityNum(clientNum);
    ent->s.number = clientNum;
    cl->gentityNum = clientNum;
    // No earlier snapshot can serve as a base, so the first one has to be complete.
    cl->deltaMessage = -1;
    cl->nextSnapshotTime = svs.time;
    cl->lastUsercmd = cmd;
    // Called last, so the game finds the client active and its entity numbered.
    gvm.GameClientBegin(clientNum);
}
