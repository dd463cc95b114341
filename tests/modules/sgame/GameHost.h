// A small server for the sgame tests: runs the module in kind 2 or 3 and answers its game calls
// the way the engine's game host does, keeping every call it served for the tests to check.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/GameModuleLayout.h"
#include "framework/Md5.h"
#include "framework/Parse.h"
#include "vm/VM.h"

namespace SgameTest {

// One served call, in a form tests can compare. The integer is not always a client: it may be an
// entity count, a configstring index or a buffer size, and it is 0 for calls recorded without one.
// Text stays empty where a call has none worth keeping.
struct Call {
    int minor;
    int client;  // the first integer argument, when the call has one
    std::string text;
};

// Tests fill the public fields, call Start, then drive the module with Connect, Think, Command and
// Frame. Each of these waits for the module, which reads the fields and changes them through
// Syscall before the wait ends.
class GameHost : public VM::VMBase {
public:
    GameHost() : VM::VMBase("sgame", 0) {}
    ~GameHost() override { Stop(); }

    // Set before Start and leave alone while the module runs: it sizes slotUsed there and the
    // client part of the shared region later.
    int maxClients = 8;
    int privateClients = 0;
    std::string serverinfo;
    std::string entityString;
    std::map<int, std::string> configstrings;
    std::map<int, std::string> userinfo;
    std::map<int, std::string> pubkeys;
    std::map<int, usercmd_t> usercmds;
    std::map<int, std::deque<std::string>> botCommands;
    std::vector<bool> slotUsed;
    // Grows over the object's whole life; neither Start nor Stop empties it, so a test that wants
    // only recent calls clears it first.
    std::vector<Call> calls;
    // Mapped when the module sends its region and closed by Stop. Entity and Player may be used
    // only in between, and references they returned end with it.
    IPC::SharedMemory region;
    // Stays -1 until the module first reports a count.
    int numEntities = -1;
    int time = 0;

    void Start() {
        services = std::make_unique<VM::CommonVMServices>(*this, "SGame", 2, Cmd::SGAME);
        slotUsed.assign(maxClients, false);
        configstrings.clear();
        Create();
        SendMsg<Game::GameStaticInitMsg>(0);
        // Points into entityString, so that string must not change while the module still reads
        // tokens. Setting it just before the init message makes every Start parse from the
        // beginning.
        entityParse = entityString.c_str();
        SendMsg<Game::GameInitMsg>(time, 1234, false, true);
    }
    void Stop() {
        // The shutdown message needs a live module. The check lets Stop run on a host that never
        // started or was already stopped, as happens when the destructor follows an explicit Stop.
        if (IsActive()) SendMsg<Game::GameShutdownMsg>(false);
        Free();
        services.reset();
        region.Close();
    }
    void Frame(int ms) {
        // Time adds up over frames: from 0, two calls with 50 send 50 and then 100. Start does not
        // reset it, so a restarted module begins at the time reached.
        time += ms;
        SendMsg<Game::GameRunFrameMsg>(time);
    }
    // Connect and begin, as a human player.
    bool Connect(int n, const std::string& info, std::string* reason = nullptr) {
        // Stored before the message, so that the module finds it if it asks for the userinfo while
        // deciding. It stays stored even when the client is denied.
        userinfo[n] = info;
        bool denied = false;
        std::string why;
        SendMsg<Game::GameClientConnectMsg>(n, true, 0, denied, why);
        if (reason) *reason = why;
        // Marks the slot only once the client is accepted, which keeps bots out of it. The index
        // is unchecked, so n must lie from 0 to maxClients - 1.
        if (!denied) slotUsed[n] = true;
        return !denied;
    }
    void Think(int n, usercmd_t cmd) {
        // The message carries only the client number; the module fetches the command itself
        // through G_GET_USERCMD.
        usercmds[n] = cmd;
        SendMsg<Game::GameClientThinkMsg>(n);
    }
    void Command(int n, const std::string& text) { SendMsg<Game::GameClientCommandMsg>(n, text); }

    const Game::sharedEntity_t& Entity(int num) const {
        // Views the module's own memory, so the values change as it runs. The number is not
        // checked against numEntities.
        return *reinterpret_cast<const Game::sharedEntity_t*>(static_cast<uint8_t*>(region.GetBase()) + size_t(num) * Game::GENTITY_SIZE);
    }
    const Game::PlayerState& Player(int n) const {
        // Client records follow the full entity array, however many entities are in use: Player(2)
        // begins after MAX_GENTITIES entities and two clients.
        auto* base = static_cast<uint8_t*>(region.GetBase()) + size_t(MAX_GENTITIES) * Game::GENTITY_SIZE;
        return *reinterpret_cast<const Game::PlayerState*>(base + size_t(n) * Game::GAME_CLIENT_SIZE);
    }
    // Returns copies in the order served, which stay valid when further calls are recorded.
    std::vector<Call> Calls(int minor) const {
        std::vector<Call> out;
        for (const Call& call : calls) {
            if (call.minor == minor) out.push_back(call);
        }
        return out;
    }
    std::vector<int> Minors() const {
        std::vector<int> out;
        for (const Call& call : calls) out.push_back(call.minor);
        return out;
    }

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override {
        int major = IPC::Major(id), minor = IPC::Minor(id);
        // Calls with another major belong to the common services and are not recorded.
        if (major != 0) {
            services->Syscall(major, minor, std::move(reader), channel);
            return;
        }
        using namespace Game;
        // Takes the minor number from the enclosing call, so a handler passes only the integer and
        // the text.
        auto record = [&](int client, std::string text = "") { calls.push_back({minor, client, std::move(text)}); };
        switch (minor) {
        case G_LOCATE_GAME_DATA_REGION:
            IPC::HandleMsg<LocateGameDataRegionMsg>(channel, std::move(reader), [&](IPC::FileDesc desc, int count, int entitySize, int clientSize) {
                record(count, std::to_string(entitySize) + " " + std::to_string(clientSize));
                // Maps room for every possible entity and client using the sizes the module
                // reports, not just for the current count.
                region = IPC::SharedMemory::Map(desc.fd, size_t(MAX_GENTITIES) * entitySize + size_t(maxClients) * clientSize);
                numEntities = count;
            });
            break;
        case G_LOCATE_GAME_DATA:
            IPC::HandleMsg<LocateGameDataMsg>(channel, std::move(reader), [&](int count, int, int) {
                record(count);
                // Only the count changes here; the mapping made earlier stays.
                numEntities = count;
            });
            break;
        case G_ADJUST_AREA_PORTAL_STATE:
            IPC::HandleMsg<AdjustAreaPortalStateMsg>(channel, std::move(reader), [&](int num, bool open) { record(num, open ? "open" : "closed"); });
            break;
        case G_DROP_CLIENT:
            IPC::HandleMsg<DropClientMsg>(channel, std::move(reader), [&](int n, const std::string& reason) {
                // Recorded before the module is told, so calls it makes while handling the
                // disconnect come later in the list.
                record(n, reason);
                // As the server's drop does: the module hears of the disconnect, a bot's slot is freed.
                SendMsg<GameClientDisconnectMsg>(n);
                slotUsed[n] = false;
            });
            break;
        case G_SEND_SERVER_COMMAND:
            IPC::HandleMsg<SendServerCommandMsg>(channel, std::move(reader), [&](int n, const std::string& text) { record(n, text); });
            break;
        case G_SET_CONFIGSTRING:
            IPC::HandleMsg<SetConfigStringMsg>(channel, std::move(reader), [&](int index, const std::string& text) {
                record(index, text);
                configstrings[index] = text;
            });
            break;
        case G_SET_USERINFO:
            IPC::HandleMsg<SetUserinfoMsg>(channel, std::move(reader), [&](int n, const std::string& text) {
                record(n, text);
                userinfo[n] = text;
            });
            break;
        case G_GET_USERINFO:
            IPC::HandleMsg<GetUserinfoMsg>(channel, std::move(reader), [&](int n, int size, std::string& out) {
                record(n);
                // The size counts a terminating zero as in a C buffer and must be at least 1: with
                // size 5, "abcdefg" comes back as "abcd". An unknown client gets an empty string.
                out = userinfo[n].substr(0, size - 1);
            });
            break;
        case G_GET_SERVERINFO:
            IPC::HandleMsg<GetServerinfoMsg>(channel, std::move(reader), [&](int size, std::string& out) {
                record(size);
                out = serverinfo.substr(0, size - 1);
            });
            break;
        case G_GET_USERCMD:
            IPC::HandleMsg<GetUsercmdMsg>(channel, std::move(reader), [&](int n, usercmd_t& cmd) {
                record(n);
                // A client that has not sent a command yet gets a value-initialised one.
                cmd = usercmds[n];
            });
            break;
        case G_GET_ENTITY_TOKEN:
            IPC::HandleMsg<GetEntityTokenMsg>(channel, std::move(reader), [&](bool& more, std::string& token) {
                record(0);
                // The parser receives the pointer's address and moves it on, so each call yields
                // the next token.
                token = entityParse ? COM_ParseExt(&entityParse, true) : "";
                // Worked out after the parse, from what is left of the text. The pointer is tested
                // again because the parser may have changed it.
                more = entityParse && *entityParse;
            });
            break;
        case G_RSA_GENMSG:
            IPC::HandleMsg<RSAGenMsgMsg>(channel, std::move(reader), [&](const std::string& key, int& success, std::string& challenge, std::string& encrypted) {
                record(0, key);
                // Fixed answers in place of real encryption, so a test can predict them: the key
                // "ab" gives "e0ab".
                success = 1;
                challenge = "c0ffee";
                encrypted = "e0" + key;
            });
            break;
        case G_GEN_FINGERPRINT:
            IPC::HandleMsg<GenFingerprintMsg>(channel, std::move(reader), [&](int length, const std::vector<uint8_t>& bytes, int size, std::string& out) {
                record(length);
                // An MD5 sum takes 32 hex digits and a terminating zero; the smaller of this and
                // the module's size limits the write. The length must not exceed the bytes sent.
                char hex[33] = {};
                MD5HexString(bytes.data(), length, hex, std::min(size, 33));
                out = hex;
            });
            break;
        case G_GET_PLAYER_PUBKEY:
            IPC::HandleMsg<GetPlayerPubkeyMsg>(channel, std::move(reader), [&](int n, int size, std::string& out) {
                record(n);
                out = pubkeys[n].substr(0, size - 1);
            });
            break;
        case G_GET_TIME_STRING:
            IPC::HandleMsg<GetTimeStringMsg>(channel, std::move(reader), [&](int, const std::string& format, int, int, int, int, int, int, int, int, int, std::string& out) {
                record(0, format);
                out = "the start time";
            });
            break;
        case G_BOT_ALLOCATE_CLIENT:
            IPC::HandleMsg<BotAllocateClientMsg>(channel, std::move(reader), [&](int& n) {
                n = -1;
                // Picks the lowest free slot, never 0 and never a private one: with 8 clients,
                // none private and slot 1 taken, a bot gets 2. If all are taken, n stays -1.
                for (int i = std::max(1, privateClients); i < maxClients && n < 0; i++) {
                    if (!slotUsed[i]) n = i;
                }
                if (n >= 0) slotUsed[n] = true;
                // Recorded last, so that the entry holds the slot given out, or -1.
                record(n);
            });
            break;
        case G_BOT_FREE_CLIENT:
            IPC::HandleMsg<BotFreeClientMsg>(channel, std::move(reader), [&](int n) {
                record(n);
                slotUsed[n] = false;
            });
            break;
        case G_BOT_GET_CONSOLE_MESSAGE:
            IPC::HandleMsg<BotGetConsoleMessageMsg>(channel, std::move(reader), [&](int n, int, bool& pending, std::string& text) {
                record(n);
                auto& queue = botCommands[n];
                // Tells whether a command was queued for this bot, and takes at most one off per
                // call.
                pending = !queue.empty();
                if (pending) queue.pop_front();
                text.clear();
            });
            break;
        case G_BOT_DEBUG_DRAW:
            IPC::HandleMsg<BotDebugDrawMsg>(channel, std::move(reader), [&](const std::vector<uint8_t>& bytes) { record(static_cast<int>(bytes.size())); });
            break;
        default:
            // A call without a case here drops, so it cannot go unnoticed in a test.
            Sys::Drop("test host: unexpected game call %d", minor);
        }
    }

private:
    std::unique_ptr<VM::CommonVMServices> services;
    // Null until the first Start; a token call made then gets an empty token and false.
    const char* entityParse = nullptr;
};

} // namespace SgameTest
