// The protocol between the server and its game module (sgame): the engine's messages to the module,
// the module's game calls (major 0) and the shared entity record the server reads from the region.
// Arguments use the IPC encodings of Serialize.h: int 4 bytes, bool 1 byte, text u32 length + bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/GameStateRecords.h"
#include "common/IPCMessages.h"

namespace IPC {

// A user command travels as its 24 bytes in record order, integers little-endian.
template <> struct SerializeTraits<usercmd_t> {
    static constexpr size_t minSize = sizeof(usercmd_t);
    static void Write(Writer& w, const usercmd_t& cmd) {
        w.Write(cmd.serverTime);
        for (int angle : cmd.angles) w.Write(angle);
        const uint8_t tail[8] = {uint8_t(cmd.forwardmove), uint8_t(cmd.rightmove), uint8_t(cmd.upmove),
                                 cmd.doubleTap, cmd.cgameValue0, cmd.cgameValue1, cmd.buttons[0], cmd.buttons[1]};
        w.WriteRaw(tail, sizeof(tail));
    }
    static usercmd_t Read(Reader& r) {
        usercmd_t cmd{};
        cmd.serverTime = r.Read<int>();
        for (int& angle : cmd.angles) angle = r.Read<int>();
        uint8_t tail[8];
        r.ReadData(tail, sizeof(tail));
        cmd.forwardmove = static_cast<signed char>(tail[0]);
        cmd.rightmove = static_cast<signed char>(tail[1]);
        cmd.upmove = static_cast<signed char>(tail[2]);
        cmd.doubleTap = tail[3];
        cmd.cgameValue0 = tail[4];
        cmd.cgameValue1 = tail[5];
        cmd.buttons[0] = tail[6];
        cmd.buttons[1] = tail[7];
        return cmd;
    }
};

} // namespace IPC

namespace Game {

using IPC::Id;
using IPC::Message;
using IPC::SyncMessage;
using Bytes = std::vector<uint8_t>;

// ---- shared region ----
// 8192 entity records of gentitySize bytes, then sv_maxclients client records of gameClientSize bytes.
// The module creates it (call 0) and the server only reads it, between messages.
constexpr int MAX_REGION_ENTITIES = MAX_GENTITIES;

// The part of an entity record the server reads (the module's own fields may follow, up to gentitySize).
struct entityShared_t {
    uint8_t linked;       // 248: non-zero when the entity takes part in snapshots
    uint8_t pad[7];
    int svFlags;          // 256: SVF_* below
    int singleClient;     // 260
    int hiMask;           // 264: clients 32..63 with SVF_CLIENTMASK
    int loMask;           // 268: clients 0..31 with SVF_CLIENTMASK
    float visibleRange;   // 272
    uint8_t moduleOwned[84];  // 276..359: bounds and other module fields the server does not read
    int numClusters;      // 360: at most 16
    int clusternums[16];  // 364
    int lastCluster;      // 428
    int originCluster;    // 432
    int areanum;          // 436, -1 for none
    int areanum2;         // 440, -1 for none
};
struct sharedEntity_t {
    entityState_t s;
    entityShared_t r;
};
static_assert(offsetof(sharedEntity_t, r) == 248 && offsetof(sharedEntity_t, r.svFlags) == 256);
static_assert(offsetof(sharedEntity_t, r.numClusters) == 360 && offsetof(sharedEntity_t, r.lastCluster) == 428);
static_assert(offsetof(sharedEntity_t, r.areanum2) == 440);
// The server reads up to byte 443 of every record: gentitySize must be at least this.
constexpr int MIN_GENTITY_SIZE = sizeof(sharedEntity_t);
static_assert(MIN_GENTITY_SIZE == 444);

constexpr int SVF_NOCLIENT = 0x1;
constexpr int SVF_CLIENTMASK = 0x2;
constexpr int SVF_VISDUMMY = 0x4;
constexpr int SVF_BROADCAST = 0x20;
constexpr int SVF_PORTAL = 0x40;
constexpr int SVF_VISDUMMY_MULTIPLE = 0x400;
constexpr int SVF_SINGLECLIENT = 0x800;
constexpr int SVF_NOSERVERINFO = 0x1000;
constexpr int SVF_NOTSINGLECLIENT = 0x2000;
constexpr int SVF_CLUSTER_PVS = 0x4000;
constexpr int SVF_SELF_PORTAL = 0x8000;
constexpr int SVF_VIEW_ORIGIN2 = 0x10000;
constexpr int SVF_RANGE_BROADCAST = 0x40000;

// Game client record head (the module's player state); the server copies the first 600 bytes.
constexpr int GCLIENT_ORIGIN = 0;        // 3 floats
constexpr int GCLIENT_PING = 12;         // int, written by the server every frame
constexpr int GCLIENT_SCORE = 16;        // int, printed by status
constexpr int GCLIENT_VIEWHEIGHT = 80;   // int
constexpr int GCLIENT_CLIENTNUM = 84;    // int
constexpr int GCLIENT_COPIED_SIZE = MAX_PLAYERSTATE_SIZE;

// ---- engine to module (major 0); every one is synchronous ----
// static init: the engine's millisecond clock. Sent right after the module starts.
using GameStaticInitMsg = SyncMessage<Message<Id(0, 0), int>>;
// init: game time, random seed, cheats, the application has a client.
using GameInitMsg = SyncMessage<Message<Id(0, 1), int, int, bool, bool>>;
// shutdown: restart flag.
using GameShutdownMsg = SyncMessage<Message<Id(0, 2), bool>>;
// client connect: client number, first time, bot (0 or 1) -> denied, reason.
using GameClientConnectMsg = SyncMessage<Message<Id(0, 3), int, bool, int>, bool, std::string>;
using GameClientBeginMsg = SyncMessage<Message<Id(0, 4), int>>;              // client number
using GameClientUserinfoChangedMsg = SyncMessage<Message<Id(0, 5), int>>;    // client number
using GameClientDisconnectMsg = SyncMessage<Message<Id(0, 6), int>>;         // client number
using GameClientCommandMsg = SyncMessage<Message<Id(0, 7), int, std::string>>;  // client number, command text
using GameClientThinkMsg = SyncMessage<Message<Id(0, 8), int>>;              // client number
using GameRunFrameMsg = SyncMessage<Message<Id(0, 9), int>>;                 // game time
// netcode table request -> player-state fields (bits, byte offset, name), then the player-state size.
// Bits: 1..32 unsigned, -1..-31 signed, NETF_FLOAT_BITS float, NETF_ARRAY_BITS an array of 16 ints.
using NetcodeField = std::tuple<int, int, std::string>;
using GameGetNetcodeTablesMsg = SyncMessage<Message<Id(2, 0)>, std::vector<NetcodeField>, int>;

// Netcode-table reply (message 0x20000): the fields as (bits, byte offset, name) in wire order,
// then the player-state size. The receiver validates it with MSG_SetPlayerStateFields.
inline std::vector<NetcodeField> EncodeNetcodeTable(const std::vector<netField_t>& fields) {
    std::vector<NetcodeField> out;
    out.reserve(fields.size());
    for (const netField_t& field : fields) out.emplace_back(field.bits, field.offset, field.name);
    return out;
}

inline std::vector<netField_t> DecodeNetcodeTable(const std::vector<NetcodeField>& wire) {
    std::vector<netField_t> out;
    out.reserve(wire.size());
    for (const auto& [bits, offset, name] : wire) out.push_back(netField_t{name, offset, bits, 0});
    return out;
}

// ---- game calls: module to engine, major 0 ----
// Asynchronous calls (Message) get no reply and may not send synchronous messages back; synchronous
// ones (SyncMessage) get a reply. Argument errors drop the server.
enum GameCall : uint16_t {
    G_LOCATE_GAME_DATA_REGION = 0,
    G_LOCATE_GAME_DATA = 1,
    G_ADJUST_AREA_PORTAL_STATE = 2,
    G_DROP_CLIENT = 3,
    G_SEND_SERVER_COMMAND = 4,
    G_SET_CONFIGSTRING = 5,
    G_GET_CONFIGSTRING = 6,
    G_NOP = 7,
    G_SET_USERINFO = 8,
    G_GET_USERINFO = 9,
    G_GET_SERVERINFO = 10,
    G_GET_USERCMD = 11,
    G_GET_ENTITY_TOKEN = 12,
    G_RSA_GENMSG = 13,
    G_GEN_FINGERPRINT = 14,
    G_GET_PLAYER_PUBKEY = 15,
    G_GET_TIME_STRING = 16,
    G_BOT_ALLOCATE_CLIENT = 17,
    G_BOT_FREE_CLIENT = 18,
    G_BOT_GET_CONSOLE_MESSAGE = 19,
    G_BOT_DEBUG_DRAW = 20,
};

// 0: region descriptor (shared memory), entity count, entity size, client size. Maps the region,
// replacing the previous one, then as call 1.
using LocateGameDataRegionMsg = Message<Id(0, G_LOCATE_GAME_DATA_REGION), IPC::FileDesc, int, int, int>;
// 1: entity count (0..8192), entity size (multiple of 4, at least MIN_GENTITY_SIZE), client size
// (at least GCLIENT_COPIED_SIZE). The region must hold 8192 entities and sv_maxclients clients.
using LocateGameDataMsg = Message<Id(0, G_LOCATE_GAME_DATA), int, int, int>;
// 2: entity number, open.
using AdjustAreaPortalStateMsg = Message<Id(0, G_ADJUST_AREA_PORTAL_STATE), int, bool>;
// 3: client number, reason. Ignored for an invalid slot or a zombie.
using DropClientMsg = SyncMessage<Message<Id(0, G_DROP_CLIENT), int, std::string>>;
// 4: client number (-1 all clients, -2 the server console, see below), text.
// Console print: the text's words are a format then values; "$N$" or "$Nt$" is value N, "$$" one '$'.
using SendServerCommandMsg = SyncMessage<Message<Id(0, G_SEND_SERVER_COMMAND), int, std::string>>;
constexpr int SERVER_COMMAND_ALL = -1;
constexpr int SERVER_COMMAND_CONSOLE = -2;
// 5: index (0..1023), text.
using SetConfigStringMsg = Message<Id(0, G_SET_CONFIGSTRING), int, std::string>;
// 6: index, buffer size (at least 1) -> the text cut to buffer size - 1 characters.
using GetConfigStringMsg = SyncMessage<Message<Id(0, G_GET_CONFIGSTRING), int, int>, std::string>;
// 7: nothing.
using NopMsg = Message<Id(0, G_NOP)>;
// 8: client number, user info.
using SetUserinfoMsg = Message<Id(0, G_SET_USERINFO), int, std::string>;
// 9: client number, buffer size -> user info cut to buffer size - 1.
using GetUserinfoMsg = SyncMessage<Message<Id(0, G_GET_USERINFO), int, int>, std::string>;
// 10: buffer size -> the serverinfo string cut to buffer size - 1.
using GetServerinfoMsg = SyncMessage<Message<Id(0, G_GET_SERVERINFO), int>, std::string>;
// 11: client number -> the last user command the module ran for it.
using GetUsercmdMsg = SyncMessage<Message<Id(0, G_GET_USERCMD), int>, usercmd_t>;
// 12: -> more, the next token of the map's entity string (restarts at every init).
using GetEntityTokenMsg = SyncMessage<Message<Id(0, G_GET_ENTITY_TOKEN)>, bool, std::string>;
// 13: public modulus in hexadecimal (exponent 65537) -> success, challenge, encrypted challenge,
// both in lower-case hexadecimal. On failure the encrypted text is empty.
using RSAGenMsgMsg = SyncMessage<Message<Id(0, G_RSA_GENMSG), std::string>, int, std::string, std::string>;
// 14: length, bytes (at least length of them), buffer size -> upper-case hex MD5 of the first length
// bytes, cut to buffer size - 1.
using GenFingerprintMsg = SyncMessage<Message<Id(0, G_GEN_FINGERPRINT), int, Bytes, int>, std::string>;
// 15: client number, buffer size -> the client's public key cut to buffer size - 1.
using GetPlayerPubkeyMsg = SyncMessage<Message<Id(0, G_GET_PLAYER_PUBKEY), int, int>, std::string>;
// 16: buffer size, strftime format, then seconds, minutes, hours, day of month, month, year - 1900,
// weekday, day of year, daylight flag -> the formatted time, at most buffer size - 1 characters.
using GetTimeStringMsg = SyncMessage<Message<Id(0, G_GET_TIME_STRING), int, std::string, int, int, int, int, int,
                                             int, int, int, int>,
                                     std::string>;
// 17: -> a free slot from max(1, sv_privateClients) made an active bot, or -1.
using BotAllocateClientMsg = SyncMessage<Message<Id(0, G_BOT_ALLOCATE_CLIENT)>, int>;
// 18: client number.
using BotFreeClientMsg = Message<Id(0, G_BOT_FREE_CLIENT), int>;
// 19: client number, buffer size -> true when a non-empty command was pending (and is now consumed);
// the text is always empty.
using BotGetConsoleMessageMsg = SyncMessage<Message<Id(0, G_BOT_GET_CONSOLE_MESSAGE), int, int>, bool, std::string>;
// 20: debug drawing commands for the renderer.
using BotDebugDrawMsg = Message<Id(0, G_BOT_DEBUG_DRAW), Bytes>;

} // namespace Game
