// A small game module for the server's tests. At init it behaves as the cvar "svtest.scenario" says;
// afterwards the client command of client -1 is an action (below) whose result it stores in
// configstring 900 (and 901, 902) with the asynchronous set call.
//
//   scenarios: "" (normal), entsize4, ents8192, ents8193, smallregion, minor21, unread, smallclients,
//              smallclientsshort (client records of 88 bytes: the last one still needs 600)
//   actions:   getcs IDX SIZE | getui CLIENT SIZE | getsi SIZE | usercmd CLIENT | print CLIENT TEXT
//              drop CLIENT REASON | bot | botfree N | botmsg N | md5 LEN SIZE DATA | time SIZE FORMAT
//              rsa MODULUS | pubkey CLIENT SIZE | portal ENT OPEN | relocate | raw MINOR | crash | draw BYTES
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "common/GameCalls.h"
#include "common/SharedMemory.h"
#include "modules/runtime/VMMain.h"

namespace {

using namespace Game;

// Both strides serve the announced layout and the pointer arithmetic in Entity and ClientRecord.
// The scenarios that announce another stride therefore never touch the region through those
// helpers.
constexpr int ENTITY_SIZE = 448;
constexpr int CLIENT_SIZE = 600;
// Only the announced count. The region always has room for MAX_REGION_ENTITIES, and client records
// start after that whole table, not after entity 64.
constexpr int ENTITY_COUNT = 64;
constexpr int RESULT_INDEX = 900;

// The current mapping, replaced by CreateRegion. It stays unmapped after the scenarios minor21 and
// unread, so Entity and ClientRecord need a NormalRegion call first.
IPC::SharedMemory region;
int maxClients = 1;
int frames = 0;

// Actions use 900 to 902, while Init and the callbacks report in 896 to 899. A running frame
// therefore cannot overwrite the result of an action.
void SetResult(const std::string& text, int index = RESULT_INDEX) {
    VM::SendMsg<SetConfigStringMsg>(index, text);
}

// Creates and passes a region of the given size, then describes it.
void CreateRegion(uint64_t size, int count, int entitySize, int clientSize) {
    // The request carries 32 bits, so the size must fit in them.
    IPC::FileDesc desc = VM::CreateSharedMemory(static_cast<uint32_t>(size));
    IPC::SharedMemory mapped = IPC::SharedMemory::Map(desc.fd, size);
    // The descriptor is built anew with the requested size, so a scenario asking for one byte less
    // also announces one byte less.
    VM::SendMsg<LocateGameDataRegionMsg>(IPC::FileDesc{mapped.GetDesc(), IPC::TAG_SHARED_MEMORY, size}, count, entitySize, clientSize);
    // Kept only after the send: until then region still holds the previous mapping, which matters
    // for "relocate".
    region = std::move(mapped);
}

// No bounds check. The 64-bit product gives the byte offset: entity 5 starts at 448 * 5 = 2240.
sharedEntity_t* Entity(int n) {
    return reinterpret_cast<sharedEntity_t*>(static_cast<uint8_t*>(region.GetBase()) + uint64_t(ENTITY_SIZE) * n);
}
uint8_t* ClientRecord(int n) {
    return static_cast<uint8_t*>(region.GetBase()) + uint64_t(ENTITY_SIZE) * MAX_REGION_ENTITIES + uint64_t(CLIENT_SIZE) * n;
}

// Also run by the action "relocate", which hands the engine a second region with the same marks in
// it.
void NormalRegion() {
    CreateRegion(uint64_t(ENTITY_SIZE) * MAX_REGION_ENTITIES + uint64_t(CLIENT_SIZE) * maxClients, ENTITY_COUNT, ENTITY_SIZE, CLIENT_SIZE);
    // Marks on one entity other than the first, so that a reader using a wrong stride would not
    // find them.
    Entity(5)->r.linked = 1;
    Entity(5)->s.eType = 7;
    for (int i = 0; i < maxClients; i++) {
        // Each client gets its own score (client 0 has 100, client 2 has 102), which shows whether
        // the right record was read. The copy by bytes needs no client type here.
        int score = 100 + i;
        std::memcpy(ClientRecord(i) + GCLIENT_SCORE, &score, sizeof(score));
    }
}

void Init() {
    // Must come before any size is computed. Text that is no number gives 0.
    maxClients = std::atoi(VM::GetCvar("sv_maxclients").c_str());
    std::string scenario = VM::GetCvar("svtest.scenario");
    std::string serverinfo;
    VM::SendMsg<GetServerinfoMsg>(1024, serverinfo);
    frames = 0;
    // The exact size of the normal layout. Several scenarios keep it and falsify just one
    // announced number, so that only this number can cause a refusal.
    uint64_t full = uint64_t(ENTITY_SIZE) * MAX_REGION_ENTITIES + uint64_t(CLIENT_SIZE) * maxClients;
    if (scenario == "entsize4") {
        CreateRegion(full, ENTITY_COUNT, 4, CLIENT_SIZE);
    } else if (scenario == "ents8192") {
        CreateRegion(full, 8192, ENTITY_SIZE, CLIENT_SIZE);
    } else if (scenario == "ents8193") {
        CreateRegion(full, 8193, ENTITY_SIZE, CLIENT_SIZE);
    } else if (scenario == "smallclients" || scenario == "smallclientsshort") {
        // The last record needs its full copied size although the stride is 88. With 4 clients
        // that is 88 * 3 + 600 = 864 bytes after the entities; the short variant has 863.
        uint64_t size = uint64_t(ENTITY_SIZE) * MAX_REGION_ENTITIES + uint64_t(88) * (maxClients - 1) + GCLIENT_COPIED_SIZE;
        CreateRegion(scenario == "smallclients" ? size : size - 1, ENTITY_COUNT, ENTITY_SIZE, 88);
    } else if (scenario == "smallregion") {
        // One byte less than the announced strides and the full entity table take up.
        CreateRegion(full - 1, ENTITY_COUNT, ENTITY_SIZE, CLIENT_SIZE);
    } else if (scenario == "minor21") {
        // No region is made in this branch; the message carries an id and no arguments.
        VM::SendMsg<SyncMessage<Message<Id(0, 21)>>>();
    } else if (scenario == "unread") {
        // Uses the id of the locate call but sends four ints, where CreateRegion sends a
        // descriptor and three ints.
        VM::SendMsg<Message<Id(0, G_LOCATE_GAME_DATA), int, int, int, int>>(ENTITY_COUNT, ENTITY_SIZE, CLIENT_SIZE, 0);
    } else {
        NormalRegion();
    }
    int tokens = 0;
    bool more = true;
    std::string token;
    while (more) {
        VM::SendMsg<GetEntityTokenMsg>(more, token);
        // The reply that ends the loop may carry an empty token, which is not counted; a last
        // token arriving together with more == false still is.
        if (!token.empty()) tokens++;
    }
    SetResult("tokens " + std::to_string(tokens), 899);
}

// Takes what is left after the numbers and drops just the one separating space: after "print 3",
// the text "  hi" gives " hi". Nothing left gives an empty string.
std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
}

// The first word picks the branch, and the numbers after it are read unchecked, so the line must
// hold all of them. An unknown word does nothing. Actions without a SetResult leave the earlier
// result in place.
void Action(const std::string& line) {
    std::istringstream in(line);
    std::string action;
    in >> action;
    if (action == "getcs") {
        int index, size;
        in >> index >> size;
        std::string out;
        VM::SendMsg<GetConfigStringMsg>(index, size, out);
        SetResult(out);
    } else if (action == "getui") {
        int client, size;
        in >> client >> size;
        std::string out;
        VM::SendMsg<GetUserinfoMsg>(client, size, out);
        SetResult(out);
    } else if (action == "getsi") {
        int size;
        in >> size;
        std::string out;
        VM::SendMsg<GetServerinfoMsg>(size, out);
        SetResult(out);
    } else if (action == "usercmd") {
        int client;
        in >> client;
        usercmd_t cmd;
        VM::SendMsg<GetUsercmdMsg>(client, cmd);
        // to_string turns forwardmove into a number, where a stream would print a character type
        // as a letter.
        SetResult(std::to_string(cmd.serverTime) + " " + std::to_string(cmd.forwardmove));
    } else if (action == "print") {
        int client;
        in >> client;
        // The client must be read before Rest, which takes the remainder of the line, spaces
        // included.
        VM::SendMsg<SendServerCommandMsg>(client, Rest(in));
    } else if (action == "drop") {
        int client;
        in >> client;
        VM::SendMsg<DropClientMsg>(client, Rest(in));
    } else if (action == "bot") {
        int client;
        VM::SendMsg<BotAllocateClientMsg>(client);
        SetResult(std::to_string(client));
    } else if (action == "botfree") {
        int client;
        in >> client;
        VM::SendMsg<BotFreeClientMsg>(client);
    } else if (action == "botmsg") {
        int client;
        in >> client;
        bool pending;
        std::string text;
        VM::SendMsg<BotGetConsoleMessageMsg>(client, 1024, pending, text);
        // The brackets make an empty text visible: no message reads as "0[]".
        SetResult(std::string(pending ? "1" : "0") + "[" + text + "]");
    } else if (action == "md5") {
        int length, size;
        std::string data;
        in >> length >> size >> data;
        std::string out;
        // The length travels apart from the data, so a test can make the two disagree. The data
        // itself cannot contain spaces.
        VM::SendMsg<GenFingerprintMsg>(length, Bytes(data.begin(), data.end()), size, out);
        SetResult(out);
    } else if (action == "time") {
        int size;
        in >> size;
        // The numbers follow struct tm: month 11 counts from 0 and year 126 from 1900.
        std::string out;
        // 2026-12-26 15:04:05, a Saturday, day 359 of the year.
        VM::SendMsg<GetTimeStringMsg>(size, Rest(in), 5, 4, 15, 26, 11, 126, 6, 359, 0, out);
        SetResult(out);
    } else if (action == "rsa") {
        std::string modulus;
        in >> modulus;
        int success;
        std::string challenge, encrypted;
        VM::SendMsg<RSAGenMsgMsg>(modulus, success, challenge, encrypted);
        // Three values go to three slots: success to 900, challenge to 901, encrypted to 902.
        SetResult(std::to_string(success));
        SetResult(challenge, RESULT_INDEX + 1);
        SetResult(encrypted, RESULT_INDEX + 2);
    } else if (action == "pubkey") {
        int client, size;
        in >> client >> size;
        std::string out;
        VM::SendMsg<GetPlayerPubkeyMsg>(client, size, out);
        SetResult(out);
    } else if (action == "portal") {
        int ent, open;
        in >> ent >> open;
        VM::SendMsg<AdjustAreaPortalStateMsg>(ent, open != 0);
    } else if (action == "relocate") {
        NormalRegion();
    } else if (action == "raw") {
        int minor;
        in >> minor;
        IPC::Writer call;
        // Built by hand because the minor number is known only at run time, while SendMsg takes
        // its id from a type. Only the id is sent, without arguments.
        call.WriteU32(Id(0, uint16_t(minor)));
        VM::RootSocket().SendMsg(call);
        // The engine may call into the module before it replies. Such messages are dispatched
        // here; otherwise they would be mistaken for the reply or stay unanswered.
        while (true) {
            IPC::Reader reply = VM::RootSocket().RecvWholeMsg();
            uint32_t id = reply.ReadU32();
            if (id == IPC::ID_REPLY) break;
            VM::DispatchEngineMessage(id, std::move(reply));
        }
    } else if (action == "draw") {
        std::string bytes = Rest(in);
        VM::SendMsg<BotDebugDrawMsg>(Bytes(bytes.begin(), bytes.end()));
        SetResult("drawn");
    } else if (action == "crash") {
        std::abort();
    }
}

} // namespace

// Entry for every message of the engine. Reference parameters of the handlers (denied, reason,
// fields, size) are the values sent back.
void VM::VMHandleSyscall(uint32_t id, IPC::Reader reader) {
    switch (id) {
    case GameStaticInitMsg::id:
        VM::HandleMsg<GameStaticInitMsg>(std::move(reader), [](int) {});
        break;
    case GameInitMsg::id:
        VM::HandleMsg<GameInitMsg>(std::move(reader), [](int, int, bool, bool) { Init(); });
        break;
    case GameShutdownMsg::id:
        VM::HandleMsg<GameShutdownMsg>(std::move(reader), [](bool) {});
        break;
    case GameClientConnectMsg::id:
        VM::HandleMsg<GameClientConnectMsg>(std::move(reader), [](int client, bool, int, bool& denied, std::string& reason) {
            // Read at each connect, so a test can change it between connects. The comparison is of
            // text: "03" does not deny client 3, and an empty cvar denies nobody.
            denied = VM::GetCvar("svtest.deny") == std::to_string(client);
            if (denied) reason = "denied by test";
        });
        break;
    case GameClientBeginMsg::id:
        VM::HandleMsg<GameClientBeginMsg>(std::move(reader), [](int client) { SetResult("begin " + std::to_string(client), 898); });
        break;
    case GameClientUserinfoChangedMsg::id:
        VM::HandleMsg<GameClientUserinfoChangedMsg>(std::move(reader), [](int) {});
        break;
    case GameClientDisconnectMsg::id:
        VM::HandleMsg<GameClientDisconnectMsg>(std::move(reader), [](int client) { SetResult("disconnect " + std::to_string(client), 897); });
        break;
    case GameClientCommandMsg::id:
        VM::HandleMsg<GameClientCommandMsg>(std::move(reader), [](int client, const std::string& text) {
            // Commands of real clients are ignored; only -1 drives the actions.
            if (client == -1) Action(text);
        });
        break;
    case GameClientThinkMsg::id:
        VM::HandleMsg<GameClientThinkMsg>(std::move(reader), [](int) {});
        break;
    case GameRunFrameMsg::id:
        VM::HandleMsg<GameRunFrameMsg>(std::move(reader), [](int time) {
            frames++;
            SetResult("frames " + std::to_string(frames) + " time " + std::to_string(time), 896);
        });
        break;
    case GameGetNetcodeTablesMsg::id:
        VM::HandleMsg<GameGetNetcodeTablesMsg>(std::move(reader), [](std::vector<NetcodeField>& fields, int& size) {
            fields = {{0, 0, "origin[0]"}, {0, 4, "origin[1]"}, {0, 8, "origin[2]"}, {-16, 12, "ping"}, {32, 16, "score"},
                      {8, 84, "clientNum"}, {99, 100, "stats"}};
            // Larger than the offset of the last field, 100, so each listed field starts inside
            // the structure.
            size = 200;
        });
        break;
    default:
        VM::Error("svtestmod: unknown message " + std::to_string(id));
    }
}

int VM::ModuleMain(int rootFd) {
    return VM::Run(rootFd);
}
