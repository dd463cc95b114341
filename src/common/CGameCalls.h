// The protocol between the client and its game module (cgame): the engine's messages to the module
// (all synchronous), the module's requests over the socket (major 0) and the messages it writes into
// its command buffer (major 0 as well, in the ring). Arguments use the IPC encodings of Serialize.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/CGameSceneRecords.h"
#include "common/GameCalls.h"
#include "common/GameStateRecords.h"
#include "common/IPCError.h"
#include "common/IPCMessages.h"

namespace CGame {

// A key identity: kind (0 none, 1 character, 2 legacy key number, 3 scancode) and id.
struct KeyRecord {
    // A default record is the no-key value, the same one ValidatedKey returns for a refused key.
    // The two ints travel as raw bytes, so their order and size belong to the protocol.
    int kind = 0;
    int id = 0;
};

// A key as the engine takes it from the module: legacy numbers 1..356, scancodes 1..511, printable
// code points outside the private-use planes (letters in lower case); anything else is no key.
inline KeyRecord ValidatedKey(KeyRecord key) {
    constexpr KeyRecord none{};
    switch (key.kind) {
    case 1: {
        int c = key.id;
        // Anything below the space character is refused as a control code, and 0x10FFFF is the
        // last Unicode code point.
        if (c < 32 || c > 0x10FFFF) return none;
        // The second test needs no upper end, since c is at most 0x10FFFF here: it removes planes
        // 15 and 16 whole.
        if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return none;
        // Only ASCII capitals are folded: 'A' (65) becomes 'a' (97), while 0xC9 stays as it is.
        // Without this one letter key would have two identities that compare unequal.
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        return {1, c};
    }
    // The range is inclusive at both ends, so 1 and 356 come back unchanged while 0 and 357 become
    // no key.
    case 2: return key.id >= 1 && key.id <= 356 ? key : none;
    case 3: return key.id >= 1 && key.id <= 511 ? key : none;
    // Kind 0 ends here together with unknown and negative kinds, so a stray id beside kind 0 is
    // cleared too.
    default: return none;
    }
}

// CgameInitMsg carries exactly this many bytes with no length in front of them, so both sides must
// agree on the number.
constexpr int GLCONFIG_SIZE = 3120;
using GLConfigBytes = std::array<uint8_t, GLCONFIG_SIZE>;
using ConfigStrings = std::array<std::string, MAX_CONFIGSTRINGS>;
using AreaMask = std::array<uint8_t, 32>;
using Vec3 = std::array<float, 3>;
using Color = std::array<float, 4>;
using Matrix4 = std::array<float, 16>;  // column-major

// The client state handed over with every screen update; text fields are zero-terminated and zero-filled.
struct ClientStateRecord {
    int connState;
    int connectPacketCount;
    int clientNum;  // the player-state word at byte 84 of the current snapshot
    // All 1024 bytes are sent whatever the text's length, so the bytes behind the terminator reach
    // the module as well; that is why the rest is zero-filled.
    char servername[1024];
    char updateInfoString[1024];
    char messageString[1024];
};
// Three ints and three texts make 12 + 3 * 1024 = 3084 bytes with no padding. The record is sent
// as it lies in memory, so a field added on one side alone would shift everything after it; this
// stops the build instead.
static_assert(sizeof(ClientStateRecord) == 3084);

} // namespace CGame

namespace IPC {

// Records that travel as their bytes, unchanged.
template <typename T> struct RawRecordTraits {
    // Copying bytes is only defined for trivially copyable types. A record that gained a
    // std::string would fail to compile here rather than send a pointer to the other process.
    static_assert(std::is_trivially_copyable_v<T>);
    // The encoding has a fixed size, so the smallest one is also the only one.
    static constexpr size_t minSize = sizeof(T);
    // Host byte order and any padding go out as they are, so both processes need the same struct
    // layout.
    static void Write(Writer& w, const T& value) { w.WriteRaw(&value, sizeof(T)); }
    static T Read(Reader& r) {
        T value;
        r.ReadData(&value, sizeof(T));
        return value;
    }
};

// Each of these lines makes a type's memory layout its wire format: reordering or resizing a field
// in its own header changes the protocol.
template <> struct SerializeTraits<CGame::KeyRecord> : RawRecordTraits<CGame::KeyRecord> {};
template <> struct SerializeTraits<CGame::ClientStateRecord> : RawRecordTraits<CGame::ClientStateRecord> {};
template <> struct SerializeTraits<entityState_t> : RawRecordTraits<entityState_t> {};
template <> struct SerializeTraits<playerState_t> : RawRecordTraits<playerState_t> {};
template <> struct SerializeTraits<polyVert_t> : RawRecordTraits<polyVert_t> {};
template <> struct SerializeTraits<refdef_t> : RawRecordTraits<refdef_t> {};
template <> struct SerializeTraits<orientation_t> : RawRecordTraits<orientation_t> {};
template <> struct SerializeTraits<markFragment_t> : RawRecordTraits<markFragment_t> {};

// Fixed-length arrays: their elements in order, no count.
template <typename T, size_t N> struct SerializeTraits<std::array<T, N>> {
    // This is a lower bound, not the size: for ConfigStrings it counts each string at that type's
    // own minimum.
    static constexpr size_t minSize = N * SerializeTraits<T>::minSize;
    static void Write(Writer& w, const std::array<T, N>& value) {
        // Byte arrays such as AreaMask and GLConfigBytes go out in one block instead of one Write
        // per byte. Read branches on the same condition, which keeps the two directions in step.
        if constexpr (std::is_same_v<T, uint8_t>) {
            w.WriteRaw(value.data(), N);
        } else {
            // Each element uses its own traits, so arrays nest: the three Vec3 of RespatializeMsg
            // become nine floats in a row.
            for (const T& element : value) w.Write(element);
        }
    }
    static std::array<T, N> Read(Reader& r) {
        std::array<T, N> value;
        if constexpr (std::is_same_v<T, uint8_t>) {
            r.ReadData(value.data(), N);
        } else {
            for (T& element : value) element = r.Read<T>();
        }
        return value;
    }
};

// Type, bone count, bounds and scale, then that many raw bones; more than MAX_BONES is refused
// before anything is read into the record.
template <> struct SerializeTraits<refSkeleton_t> {
    // The size without bones: type 4, bone count 4, bounds 24 and scale 4. It is also the offset
    // at which the bones start, so it must change together with the fields before them.
    static constexpr size_t minSize = 36;
    static void Write(Writer& w, const refSkeleton_t& skeleton) {
        w.WriteU32(static_cast<uint32_t>(skeleton.type));
        w.WriteU32(skeleton.numBones);
        w.WriteRaw(skeleton.bounds, sizeof(skeleton.bounds));
        w.Write(skeleton.scale);
        // Only the bones in use are sent. The count above is written as it stands while the copy
        // is capped at MAX_BONES, so an oversized count cannot make this read beyond that many
        // bones, and ReadInto refuses such a message at the other end.
        w.WriteRaw(skeleton.bones, sizeof(refBone_t) * std::min<size_t>(skeleton.numBones, MAX_BONES));
    }
    // Reads from the size bytes at p and returns how many it used. The bone count is refused before
    // a short rest is.
    [[gnu::always_inline]] static size_t ReadInto(const uint8_t* p, size_t size, refSkeleton_t& skeleton) {
        // Eight bytes cover the type and the bone count, which is all that is needed to judge the
        // count before the full length is known.
        if (size < 8) [[unlikely]] Fail(END_OF_MESSAGE);
        uint32_t numBones = LoadU32(p + 4);
        // This has to come before the length is worked out and the bones are copied, as it bounds
        // both. The code below relies on Fail not returning.
        if (numBones > MAX_BONES) [[unlikely]] Fail("IPC: Too many bones for refSkeleton_t: %i", static_cast<int>(numBones));
        // The full encoding for this count: two bones take 36 + 2 * sizeof(refBone_t) bytes. Once
        // size covers it, none of the copies below needs a check of its own.
        size_t used = minSize + sizeof(refBone_t) * numBones;
        if (size < used) [[unlikely]] Fail(END_OF_MESSAGE);
        skeleton.type = static_cast<int>(LoadU32(p));
        skeleton.numBones = static_cast<uint16_t>(numBones);
        std::memcpy(skeleton.bounds, p + 8, sizeof(skeleton.bounds));
        // With 24 bytes of bounds the scale sits at byte 32. Its bits are loaded as an integer and
        // copied over the float, so no numeric conversion takes place.
        uint32_t scale = LoadU32(p + 8 + sizeof(skeleton.bounds));
        std::memcpy(&skeleton.scale, &scale, 4);
        // Bones from numBones on keep what the record held before, so a caller that reuses a
        // record has to clear it first; Read starts from a zeroed one.
        if (numBones) std::memcpy(skeleton.bones, p + minSize, sizeof(refBone_t) * numBones);
        return used;
    }
    // The parse looks at the unread bytes without moving the reader; Take then consumes exactly
    // the number of bytes the parse reports.
    static void ReadInto(Reader& r, refSkeleton_t& skeleton) { r.Take(ReadInto(r.Rest(), r.BytesLeft(), skeleton)); }
    static refSkeleton_t Read(Reader& r) {
        refSkeleton_t skeleton{};
        ReadInto(r, skeleton);
        return skeleton;
    }
};

// The 144-byte head raw, then the skeleton.
template <> struct SerializeTraits<refEntity_t> {
    // For an entity without bones this is 144 + 36 = 180 bytes.
    static constexpr size_t minSize = REFENTITY_HEAD_SIZE + SerializeTraits<refSkeleton_t>::minSize;
    static void Write(Writer& w, const refEntity_t& entity) {
        // The head is copied from the start of the struct, so the fields in front of the skeleton
        // must keep their order and fill exactly REFENTITY_HEAD_SIZE bytes. The skeleton goes
        // through its own traits because its length depends on the bone count.
        w.WriteRaw(&entity, REFENTITY_HEAD_SIZE);
        w.Write(entity.skeleton);
    }
    // Fills a record the caller zeroed from the size bytes at p, and returns how many it used; the
    // large record is never copied.
    [[gnu::always_inline]] static size_t ReadInto(const uint8_t* p, size_t size, refEntity_t& entity) {
        // The subtraction below is unsigned: without this check a 100-byte rest would give 100 -
        // 144, wrap to a huge size and defeat the skeleton's own length checks.
        if (size < REFENTITY_HEAD_SIZE) [[unlikely]] Fail(END_OF_MESSAGE);
        // The head is stored before the skeleton is checked, so when the skeleton is refused the
        // entity is left half filled and must not be used.
        std::memcpy(&entity, p, REFENTITY_HEAD_SIZE);
        return REFENTITY_HEAD_SIZE +
               SerializeTraits<refSkeleton_t>::ReadInto(p + REFENTITY_HEAD_SIZE, size - REFENTITY_HEAD_SIZE, entity.skeleton);
    }
    static void ReadInto(Reader& r, refEntity_t& entity) { r.Take(ReadInto(r.Rest(), r.BytesLeft(), entity)); }
    static refEntity_t Read(Reader& r) {
        // The zeroing is needed: ReadInto writes the head and the bones that were sent, and leaves
        // the remaining bones alone.
        refEntity_t entity{};
        ReadInto(r, entity);
        return entity;
    }
};

} // namespace IPC

namespace CGame {

using IPC::Id;
using IPC::Message;
using IPC::SyncMessage;

// ---- engine to cgame (all synchronous) ----
enum EngineMessage : uint16_t {
    // These values are the minor half of the message id. CGameCall uses major 0 and counts from 0
    // as well, so only the direction tells them apart: minor 1 is CG_INIT towards the module and
    // CG_UPDATESCREEN towards the engine.
    CG_STATIC_INIT = 0,
    // The configstrings go as a fixed array, so every slot is sent, empty ones included, and the
    // index is implied by the position.
    CG_INIT = 1,
    CG_SHUTDOWN = 2,
    CG_DRAW_ACTIVE_FRAME = 3,
    // The only message of this group whose reply carries a value, the consumed flag; the replies
    // to the others are empty.
    CG_KEY_EVENT = 4,
    CG_KEY_UP_EVENT = 5,
    CG_MOUSE_EVENT = 6,
    CG_MOUSE_POS_EVENT = 7,
    CG_CHARACTER_EVENT = 8,
    CG_LATE_INIT = 9,
    // Sends the whole 3084-byte ClientStateRecord each time, not just the fields that changed.
    CG_CONNECTION_STATE = 10,
    CG_CONSOLE_LINE = 11,
    CG_FOCUS_EVENT = 12,
};

using CgameStaticInitMsg = SyncMessage<Message<Id(0, CG_STATIC_INIT), int>>;  // engine milliseconds
// server message sequence, client number, window configuration, every configstring
using CgameInitMsg = SyncMessage<Message<Id(0, CG_INIT), int, int, GLConfigBytes, ConfigStrings>>;
using CgameShutdownMsg = SyncMessage<Message<Id(0, CG_SHUTDOWN)>>;
using CgameDrawActiveFrameMsg = SyncMessage<Message<Id(0, CG_DRAW_ACTIVE_FRAME), int, bool>>;  // server time, demo
using CgameKeyEventMsg = SyncMessage<Message<Id(0, CG_KEY_EVENT), KeyRecord, bool>, bool>;     // -> consumed
using CgameKeyUpEventMsg = SyncMessage<Message<Id(0, CG_KEY_UP_EVENT), KeyRecord>>;
using CgameMouseEventMsg = SyncMessage<Message<Id(0, CG_MOUSE_EVENT), int, int>>;
using CgameMousePosEventMsg = SyncMessage<Message<Id(0, CG_MOUSE_POS_EVENT), int, int>>;
using CgameCharacterEventMsg = SyncMessage<Message<Id(0, CG_CHARACTER_EVENT), int>>;
using CgameLateInitMsg = SyncMessage<Message<Id(0, CG_LATE_INIT)>>;
using CgameConnectionStateMsg = SyncMessage<Message<Id(0, CG_CONNECTION_STATE), ClientStateRecord>>;
using CgameConsoleLineMsg = SyncMessage<Message<Id(0, CG_CONSOLE_LINE), std::string>>;
using CgameFocusEventMsg = SyncMessage<Message<Id(0, CG_FOCUS_EVENT), bool>>;

// ---- cgame to engine, major 0 ----
enum CGameCall : uint16_t {
    // The values are wire numbers, and IsCommandBufferCall tests ranges of them, so renumbering
    // changes both the ids and the route a call takes.
    CG_SENDCLIENTCOMMAND = 0,
    CG_UPDATESCREEN = 1,
    CG_CM_MARKFRAGMENTS = 2,
    // One round trip for a whole list of queries: the two ints ahead of the list apply to the
    // message as a whole, and the results come back as a list too.
    CG_CM_BATCHMARKFRAGMENTS = 3,
    CG_GETCURRENTSNAPSHOTNUMBER = 4,
    // The reply has a fixed list of fields, so the leading bool has to be read first: the other
    // fields are on the wire even when it is false. CG_GETUSERCMD and CG_GET_ENTITY_TOKEN answer
    // in the same way.
    CG_GETSNAPSHOT = 5,
    CG_GETCURRENTCMDNUMBER = 6,
    CG_GETUSERCMD = 7,
    // A plain message among synchronous ones: it goes over the socket, but the module gets no
    // reply to wait for.
    CG_SETUSERCMDVALUE = 8,
    CG_GET_ENTITY_TOKEN = 9,
    CG_REGISTER_BUTTON_COMMANDS = 10,
    CG_QUOTESTRING = 11,
    CG_NOTIFY_TEAMCHANGE = 12,
    CG_PREPAREKEYUP = 13,
    CG_S_STARTSOUND = 14,
    CG_S_STARTLOCALSOUND = 15,
    CG_S_CLEARLOOPINGSOUNDS = 16,
    CG_S_ADDLOOPINGSOUND = 17,
    CG_S_STOPLOOPINGSOUND = 18,
    CG_S_UPDATEENTITYPOSITION = 19,
    CG_S_RESPATIALIZE = 20,
    // The one call between CG_S_STARTSOUND and CG_S_ENDREGISTRATION that returns a value. The
    // command buffer is never answered, so this one uses the socket and IsCommandBufferCall leaves
    // it out by name.
    CG_S_REGISTERSOUND = 21,
    CG_S_STARTBACKGROUNDTRACK = 22,
    CG_S_STOPBACKGROUNDTRACK = 23,
    CG_S_UPDATEENTITYVELOCITY = 24,
    CG_S_UPDATEENTITYPOSITIONVELOCITY = 25,
    CG_S_SETREVERB = 26,
    CG_S_BEGINREGISTRATION = 27,
    CG_S_ENDREGISTRATION = 28,
    CG_R_SETALTSHADERTOKENS = 29,
    CG_R_SHADERNAMEFROMHANDLE = 30,
    // This and the next call travel in the command buffer although their neighbours on both sides
    // use the socket, so they are tested one by one.
    CG_R_SCISSOR_ENABLE = 31,
    CG_R_SCISSOR_SET = 32,
    CG_R_INPVVS = 33,
    CG_R_LOADWORLDMAP = 34,
    CG_R_REGISTERMODEL = 35,
    CG_R_REGISTERSKIN = 36,
    CG_R_REGISTERSHADER = 37,
    // Holds the number so that the calls after it keep theirs; no message type is defined for it.
    CG_UNUSED_38 = 38,
    // Starts the second command-buffer range, 39 to 53, which ends with CG_R_DRAWROTATEDPIC. Every
    // number in it is taken as a command-buffer call, so a request that needs an answer cannot be
    // placed here.
    CG_R_CLEARSCENE = 39,
    // The size varies with the skeleton, as only the bones in use are sent.
    CG_R_ADDREFENTITYTOSCENE = 40,
    CG_R_ADDPOLYTOSCENE = 41,
    // All polygons share one vertex list: 3 polygons of 4 vertexes need 12 entries. The two counts
    // are sent beside the list and nothing in the encoding ties them to its length, so the
    // receiver has to compare them.
    CG_R_ADDPOLYSTOSCENE = 42,
    CG_R_ADDLIGHTTOSCENE = 43,
    CG_R_ADDADDITIVELIGHTTOSCENE = 44,
    CG_R_RENDERSCENE = 45,
    CG_R_ADD2DPOLYSINDEXED = 46,
    CG_R_SETMATRIXTRANSFORM = 47,
    CG_R_RESETMATRIXTRANSFORM = 48,
    CG_R_SETCOLOR = 49,
    CG_R_SETCLIPREGION = 50,
    CG_R_RESETCLIPREGION = 51,
    CG_R_DRAWSTRETCHPIC = 52,
    CG_R_DRAWROTATEDPIC = 53,
    CG_R_MODELBOUNDS = 54,
    // Sends a complete refEntity_t, used bones included, over the socket and waits for the
    // orientation and an int.
    CG_R_LERPTAG = 55,
    CG_R_REMAP_SHADER = 56,
    CG_R_INPVS = 57,
    CG_R_BATCHINPVS = 58,
    CG_R_LIGHTFORPOINT = 59,
    CG_R_REGISTERANIMATION = 60,
    CG_R_BUILDSKELETON = 61,
    CG_R_BONEINDEX = 62,
    CG_R_ANIMNUMFRAMES = 63,
    CG_R_ANIMFRAMERATE = 64,
    // The four calls of this group are split: this one and CG_CHECKVISIBILITY return a value and
    // use the socket, while adding to the scene and unregistering go through the command buffer.
    CG_REGISTERVISTEST = 65,
    CG_ADDVISTESTTOSCENE = 66,
    CG_CHECKVISIBILITY = 67,
    CG_UNREGISTERVISTEST = 68,
    // The last command-buffer call; from CG_R_GETTEXTURESIZE on, everything goes over the socket.
    CG_SETCOLORGRADING = 69,
    CG_R_GETTEXTURESIZE = 70,
    CG_R_GENERATETEXTURE = 71,
    CG_KEY_GETCATCHER = 72,
    CG_KEY_SETCATCHER = 73,
    // The reply is a list of key lists, as one bind can have several keys or none.
    CG_KEY_GETKEYSFORBINDS = 74,
    CG_KEY_GETCONSOLEKEYS = 75,
    CG_KEY_SETCONSOLEKEYS = 76,
    CG_KEY_KEYSTOCHARACTER = 77,
    CG_KEY_SETBINDING = 78,
    CG_KEY_CLEARSTATES = 79,
    CG_KEY_CLEARCMDBUTTONS = 80,
    CG_KEY_KEYSDOWN = 81,
    CG_MOUSE_SETMOUSEMODE = 82,
    // In this group only CG_LAN_MARKSERVERVISIBLE, CG_LAN_RESETPINGS and CG_LAN_RESETSERVERSTATUS
    // are sent without waiting for a reply.
    CG_LAN_GETSERVERCOUNT = 83,
    CG_LAN_GETSERVERINFO = 84,
    CG_LAN_GETSERVERPING = 85,
    CG_LAN_MARKSERVERVISIBLE = 86,
    CG_LAN_SERVERISVISIBLE = 87,
    CG_LAN_UPDATEVISIBLEPINGS = 88,
    CG_LAN_RESETPINGS = 89,
    CG_LAN_SERVERSTATUS = 90,
    CG_LAN_RESETSERVERSTATUS = 91,
};
// Set by hand to the last enumerator, so a call added after it needs this line changed as well.
constexpr uint16_t CG_LAST_CALL = CG_LAN_RESETSERVERSTATUS;

// True for the minors that travel in the command buffer, false for socket requests (and 38).
constexpr bool IsCommandBufferCall(uint16_t minor) {
    // Traced by number: 14 to 28 are true except 21, then 31 and 32, 39 to 53, 66, 68 and 69. A
    // number above CG_LAST_CALL also gives false, so false alone does not prove that a minor is a
    // known socket request.
    return (minor >= CG_S_STARTSOUND && minor <= CG_S_ENDREGISTRATION && minor != CG_S_REGISTERSOUND) ||
           minor == CG_R_SCISSOR_ENABLE || minor == CG_R_SCISSOR_SET ||
           (minor >= CG_R_CLEARSCENE && minor <= CG_R_DRAWROTATEDPIC) || minor == CG_ADDVISTESTTOSCENE ||
           minor == CG_UNREGISTERVISTEST || minor == CG_SETCOLORGRADING;
}

// Socket requests: game state (answered by the connection side of the client).
using SendClientCommandMsg = SyncMessage<Message<Id(0, CG_SENDCLIENTCOMMAND), std::string>>;
using UpdateScreenMsg = SyncMessage<Message<Id(0, CG_UPDATESCREEN)>>;
using GetCurrentSnapshotNumberMsg = SyncMessage<Message<Id(0, CG_GETCURRENTSNAPSHOTNUMBER)>, int, int>;
// snapshot number -> valid, flags, ping, server time, area mask, player state, entities, server commands
using GetSnapshotMsg = SyncMessage<Message<Id(0, CG_GETSNAPSHOT), int>, bool, int, int, int, AreaMask, playerState_t,
                                   std::vector<entityState_t>, std::vector<std::string>>;
using GetCurrentCmdNumberMsg = SyncMessage<Message<Id(0, CG_GETCURRENTCMDNUMBER)>, int>;
using GetUserCmdMsg = SyncMessage<Message<Id(0, CG_GETUSERCMD), int>, bool, usercmd_t>;
using SetUserCmdValueMsg = Message<Id(0, CG_SETUSERCMDVALUE), int, int, float>;
using GetEntityTokenMsg = SyncMessage<Message<Id(0, CG_GET_ENTITY_TOKEN), int>, bool, std::string>;
using QuoteStringMsg = SyncMessage<Message<Id(0, CG_QUOTESTRING), int, std::string>, std::string>;

// Socket requests: keys, bindings and buttons.
using RegisterButtonCommandsMsg = Message<Id(0, CG_REGISTER_BUTTON_COMMANDS), std::string>;
using NotifyTeamChangeMsg = SyncMessage<Message<Id(0, CG_NOTIFY_TEAMCHANGE), int>>;
using PrepareKeyUpMsg = SyncMessage<Message<Id(0, CG_PREPAREKEYUP)>>;
using GetKeyCatcherMsg = SyncMessage<Message<Id(0, CG_KEY_GETCATCHER)>, int>;
using SetKeyCatcherMsg = Message<Id(0, CG_KEY_SETCATCHER), int>;
using GetKeysForBindsMsg = SyncMessage<Message<Id(0, CG_KEY_GETKEYSFORBINDS), int, std::vector<std::string>>,
                                       std::vector<std::vector<KeyRecord>>>;
using GetConsoleKeysMsg = SyncMessage<Message<Id(0, CG_KEY_GETCONSOLEKEYS)>, std::vector<KeyRecord>>;
using SetConsoleKeysMsg = Message<Id(0, CG_KEY_SETCONSOLEKEYS), std::vector<KeyRecord>>;
using KeyToCharacterMsg = SyncMessage<Message<Id(0, CG_KEY_KEYSTOCHARACTER), int>, int>;
using SetBindingMsg = Message<Id(0, CG_KEY_SETBINDING), KeyRecord, int, std::string>;
using ClearKeyStatesMsg = Message<Id(0, CG_KEY_CLEARSTATES)>;
using ClearCgameButtonsMsg = Message<Id(0, CG_KEY_CLEARCMDBUTTONS)>;
using GetKeysDownMsg = SyncMessage<Message<Id(0, CG_KEY_KEYSDOWN), std::vector<KeyRecord>>, std::vector<bool>>;
using SetMouseModeMsg = Message<Id(0, CG_MOUSE_SETMOUSEMODE), int>;

// Socket requests: server browser.
using LanGetServerCountMsg = SyncMessage<Message<Id(0, CG_LAN_GETSERVERCOUNT), int>, int>;
using LanGetServerInfoMsg = SyncMessage<Message<Id(0, CG_LAN_GETSERVERINFO), int, int, int>, std::string>;
using LanGetServerPingMsg = SyncMessage<Message<Id(0, CG_LAN_GETSERVERPING), int, int>, int>;
using LanMarkServerVisibleMsg = Message<Id(0, CG_LAN_MARKSERVERVISIBLE), int, int, bool>;
using LanServerIsVisibleMsg = SyncMessage<Message<Id(0, CG_LAN_SERVERISVISIBLE), int, int>, bool>;
using LanUpdateVisiblePingsMsg = SyncMessage<Message<Id(0, CG_LAN_UPDATEVISIBLEPINGS), int>, bool>;
using LanResetPingsMsg = Message<Id(0, CG_LAN_RESETPINGS), int>;
using LanServerStatusMsg = SyncMessage<Message<Id(0, CG_LAN_SERVERSTATUS), std::string, int>, std::string, int>;
using LanResetServerStatusMsg = Message<Id(0, CG_LAN_RESETSERVERSTATUS)>;

// Socket requests: renderer and sound registration and queries.
using MarkFragment = markFragment_t;
using MarkFragmentsMsg = SyncMessage<Message<Id(0, CG_CM_MARKFRAGMENTS), std::vector<Vec3>, Vec3, int, int>,
                                     std::vector<Vec3>, std::vector<MarkFragment>>;
using MarkQuery = std::pair<std::vector<Vec3>, Vec3>;
using MarkResult = std::pair<std::vector<Vec3>, std::vector<MarkFragment>>;
using BatchMarkFragmentsMsg = SyncMessage<Message<Id(0, CG_CM_BATCHMARKFRAGMENTS), int, int, std::vector<MarkQuery>>,
                                          std::vector<MarkResult>>;
using RegisterSoundMsg = SyncMessage<Message<Id(0, CG_S_REGISTERSOUND), std::string>, int>;
using SetAltShaderTokensMsg = Message<Id(0, CG_R_SETALTSHADERTOKENS), std::string>;
using ShaderNameFromHandleMsg = SyncMessage<Message<Id(0, CG_R_SHADERNAMEFROMHANDLE), int>, std::string>;
using InPVVSMsg = SyncMessage<Message<Id(0, CG_R_INPVVS), Vec3, Vec3>, bool>;
using LoadWorldMapMsg = Message<Id(0, CG_R_LOADWORLDMAP), std::string>;
using RegisterModelMsg = SyncMessage<Message<Id(0, CG_R_REGISTERMODEL), std::string>, int>;
using RegisterSkinMsg = SyncMessage<Message<Id(0, CG_R_REGISTERSKIN), std::string>, int>;
using RegisterShaderMsg = SyncMessage<Message<Id(0, CG_R_REGISTERSHADER), std::string, uint32_t>, int>;
using ModelBoundsMsg = SyncMessage<Message<Id(0, CG_R_MODELBOUNDS), int>, Vec3, Vec3>;
using LerpTagMsg = SyncMessage<Message<Id(0, CG_R_LERPTAG), refEntity_t, std::string, int>, orientation_t, int>;
using RemapShaderMsg = Message<Id(0, CG_R_REMAP_SHADER), std::string, std::string, std::string>;
using InPVSMsg = SyncMessage<Message<Id(0, CG_R_INPVS), Vec3, Vec3>, bool>;
using BatchInPVSMsg = SyncMessage<Message<Id(0, CG_R_BATCHINPVS), Vec3, std::vector<Vec3>>, std::vector<bool>>;
using LightForPointMsg = SyncMessage<Message<Id(0, CG_R_LIGHTFORPOINT), Vec3>, Vec3, Vec3, Vec3, int>;
using RegisterAnimationMsg = SyncMessage<Message<Id(0, CG_R_REGISTERANIMATION), std::string>, int>;
using BuildSkeletonMsg = SyncMessage<Message<Id(0, CG_R_BUILDSKELETON), int, int, int, float, bool>, refSkeleton_t, int>;
using BoneIndexMsg = SyncMessage<Message<Id(0, CG_R_BONEINDEX), int, std::string>, int>;
using AnimNumFramesMsg = SyncMessage<Message<Id(0, CG_R_ANIMNUMFRAMES), int>, int>;
using AnimFrameRateMsg = SyncMessage<Message<Id(0, CG_R_ANIMFRAMERATE), int>, int>;
using RegisterVisTestMsg = SyncMessage<Message<Id(0, CG_REGISTERVISTEST)>, int>;
using CheckVisibilityMsg = SyncMessage<Message<Id(0, CG_CHECKVISIBILITY), int>, float>;
using GetTextureSizeMsg = SyncMessage<Message<Id(0, CG_R_GETTEXTURESIZE), int>, int, int>;
using GenerateTextureMsg = SyncMessage<Message<Id(0, CG_R_GENERATETEXTURE), std::vector<uint8_t>, int, int>, int>;

// ---- command buffer (major 0, never answered) ----
using StartSoundMsg = Message<Id(0, CG_S_STARTSOUND), bool, Vec3, int, int>;  // has origin, origin, entity, sample
using StartLocalSoundMsg = Message<Id(0, CG_S_STARTLOCALSOUND), int>;
using ClearLoopingSoundsMsg = Message<Id(0, CG_S_CLEARLOOPINGSOUNDS)>;
using AddLoopingSoundMsg = Message<Id(0, CG_S_ADDLOOPINGSOUND), int, int>;
using StopLoopingSoundMsg = Message<Id(0, CG_S_STOPLOOPINGSOUND), int>;
using UpdateEntityPositionMsg = Message<Id(0, CG_S_UPDATEENTITYPOSITION), int, Vec3>;
using RespatializeMsg = Message<Id(0, CG_S_RESPATIALIZE), int, std::array<Vec3, 3>>;
using StartBackgroundTrackMsg = Message<Id(0, CG_S_STARTBACKGROUNDTRACK), std::string, std::string>;
using StopBackgroundTrackMsg = Message<Id(0, CG_S_STOPBACKGROUNDTRACK)>;
using UpdateEntityVelocityMsg = Message<Id(0, CG_S_UPDATEENTITYVELOCITY), int, Vec3>;
using UpdateEntityPositionVelocityMsg = Message<Id(0, CG_S_UPDATEENTITYPOSITIONVELOCITY), int, Vec3, Vec3>;
using SetReverbMsg = Message<Id(0, CG_S_SETREVERB), int, std::string, float>;
using BeginSoundRegistrationMsg = Message<Id(0, CG_S_BEGINREGISTRATION)>;
using EndSoundRegistrationMsg = Message<Id(0, CG_S_ENDREGISTRATION)>;
using ScissorEnableMsg = Message<Id(0, CG_R_SCISSOR_ENABLE), bool>;
using ScissorSetMsg = Message<Id(0, CG_R_SCISSOR_SET), int, int, int, int>;
using ClearSceneMsg = Message<Id(0, CG_R_CLEARSCENE)>;
using AddRefEntityToSceneMsg = Message<Id(0, CG_R_ADDREFENTITYTOSCENE), refEntity_t>;
using AddPolyToSceneMsg = Message<Id(0, CG_R_ADDPOLYTOSCENE), int, std::vector<polyVert_t>>;
// shader, vertexes, vertexes per polygon, polygon count
using AddPolysToSceneMsg = Message<Id(0, CG_R_ADDPOLYSTOSCENE), int, std::vector<polyVert_t>, int, int>;
// origin, radius, intensity, r, g, b, shader, flags
using AddLightToSceneMsg = Message<Id(0, CG_R_ADDLIGHTTOSCENE), Vec3, float, float, float, float, float, int, int>;
using AddAdditiveLightToSceneMsg = Message<Id(0, CG_R_ADDADDITIVELIGHTTOSCENE), Vec3, float, float, float, float>;
using RenderSceneMsg = Message<Id(0, CG_R_RENDERSCENE), refdef_t>;
// vertexes, vertex count, indexes, index count, translate x, translate y, shader
using Add2dPolysIndexedMsg = Message<Id(0, CG_R_ADD2DPOLYSINDEXED), std::vector<polyVert_t>, int, std::vector<int>, int,
                                     int, int, int>;
using SetMatrixTransformMsg = Message<Id(0, CG_R_SETMATRIXTRANSFORM), Matrix4>;
using ResetMatrixTransformMsg = Message<Id(0, CG_R_RESETMATRIXTRANSFORM)>;
using SetColorMsg = Message<Id(0, CG_R_SETCOLOR), Color>;
using SetClipRegionMsg = Message<Id(0, CG_R_SETCLIPREGION), float, float, float, float>;
using ResetClipRegionMsg = Message<Id(0, CG_R_RESETCLIPREGION)>;
using DrawStretchPicMsg = Message<Id(0, CG_R_DRAWSTRETCHPIC), float, float, float, float, float, float, float, float, int>;
using DrawRotatedPicMsg = Message<Id(0, CG_R_DRAWROTATEDPIC), float, float, float, float, float, float, float, float, int,
                                  float>;
using AddVisTestToSceneMsg = Message<Id(0, CG_ADDVISTESTTOSCENE), int, Vec3, float, float>;
using UnregisterVisTestMsg = Message<Id(0, CG_UNREGISTERVISTEST), int>;
using SetColorGradingMsg = Message<Id(0, CG_SETCOLORGRADING), int, int>;

// The command-buffer region the stand-in cgame hands over.
constexpr uint32_t COMMAND_BUFFER_REGION_SIZE = 1 << 20;

} // namespace CGame
