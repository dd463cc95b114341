// The cgame's socket requests (major 0): game state, registration and renderer queries, sound
// registration, and the key and browser requests. Each reads its arguments, checks the end of the
// message, acts and replies when the request is synchronous.
#include <algorithm>
#include <cstring>

#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "client/browser/cl_serverlist.h"
#include "client/connection/cl_connection.h"
#include "client/input/Input.h"
#include "client/input/SdlInput.h"
#include "collision/CollisionMap.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace CL {

namespace {

constexpr const char BAD_MINOR[] = "Bad CGame QVM syscall minor number: %d";
constexpr const char BAD_TEXTURE[] = "CL_GenerateTexture: %ix%i does not match %u bytes of pixels";
constexpr const char TEXTURE_TOO_LARGE[] = "CL_GenerateTexture: %ix%i is larger than %i pixels";

// Module-chosen sizes are capped before anything is allocated for them.
constexpr int MAX_MARK_POINTS = 8192;
// Limits the fragments per query. In a batch it applies to each query on its own, not to the sum
// over the batch.
constexpr int MAX_MARK_FRAGMENTS = 4096;
// Counts the terminating zero, so a reply holds at most 65535 characters.
constexpr int MAX_REPLY_BUFFER = 64 * 1024;
// Without a window the renderer reports no limit; this one keeps the byte count within an int.
constexpr int DEFAULT_MAX_TEXTURE_SIZE = 16384;

using namespace CGame;
using IPC::HandleMsg;

// Turns negative counts into 0 and large ones into cap: with a cap of 4096, -5 gives 0 and 5000
// gives 4096. The results can be cast to size_t without wrapping.
int CapCount(int value, int cap) { return std::clamp(value, 0, cap); }

// Cuts text to what would fit a C buffer of bufferSize bytes, keeping one byte for the terminator.
// A size of 5 turns "abcdefg" into "abcd"; sizes of 1 or less give an empty string.
std::string CutToBuffer(const std::string& text, int bufferSize) {
    int room = CapCount(bufferSize, MAX_REPLY_BUFFER) - 1;
    if (room <= 0) return {};
    return text.substr(0, std::min<size_t>(size_t(room), text.size()));
}

// One mark query; fills points (as many as the fragments use) and fragments.
void MarkFragments(const std::vector<Vec3>& points, const Vec3& projection, int maxPoints, int maxFragments,
                   std::vector<Vec3>& pointBuffer, std::vector<MarkFragment>& fragments) {
    // Sized in full beforehand, because the renderer writes through a bare pointer and cannot grow
    // the vector. Assigning also zeroes what an earlier query of the same batch left there.
    pointBuffer.assign(size_t(maxPoints), Vec3{});
    fragments.clear();
    // Fewer than three points make no polygon, so the query ends with no fragments and zeroed
    // points. This is an ordinary empty answer, not an error.
    if (points.size() < 3 || maxFragments == 0) return;
    std::vector<MarkFragment> fragmentBuffer(static_cast<size_t>(maxFragments));
    // The casts treat a run of Vec3 as rows of three floats, which requires Vec3 to hold exactly
    // three floats and nothing else.
    int n = re.MarkFragments(int(points.size()), reinterpret_cast<const float(*)[3]>(points.data()),
                             projection.data(), maxPoints, reinterpret_cast<float(*)[3]>(pointBuffer.data()),
                             maxFragments, fragmentBuffer.data());
    // The count is used to form an iterator below, so it must stay between 0 and the size of
    // fragmentBuffer.
    n = CapCount(n, maxFragments);
    fragments.assign(fragmentBuffer.begin(), fragmentBuffer.begin() + n);
}

// Last switch in the chain for socket requests: a minor that neither of the earlier switches took
// ends here, and one unknown here too is dropped.
void ServeRendererRequest(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case CG_CM_MARKFRAGMENTS:
        HandleMsg<MarkFragmentsMsg>(channel, std::move(reader),
            [](const std::vector<Vec3>& points, const Vec3& projection, int maxPoints, int maxFragments,
               std::vector<Vec3>& pointsOut, std::vector<MarkFragment>& fragmentsOut) {
                MarkFragments(points, projection, CapCount(maxPoints, MAX_MARK_POINTS),
                              CapCount(maxFragments, MAX_MARK_FRAGMENTS), pointsOut, fragmentsOut);
            });
        break;
    case CG_CM_BATCHMARKFRAGMENTS:
        HandleMsg<BatchMarkFragmentsMsg>(channel, std::move(reader),
            [](int maxPoints, int maxFragments, const std::vector<MarkQuery>& queries, std::vector<MarkResult>& results) {
                // The limits are shared by the whole batch, so they are capped once, before the
                // loop.
                maxPoints = CapCount(maxPoints, MAX_MARK_POINTS);
                maxFragments = CapCount(maxFragments, MAX_MARK_FRAGMENTS);
                // Both buffers are declared outside the loop so that their memory is reused from
                // one query to the next. MarkFragments resets them at the start of each query.
                std::vector<Vec3> pointBuffer;
                std::vector<MarkFragment> fragments;
                for (const MarkQuery& query : queries) {
                    MarkFragments(query.first, query.second, maxPoints, maxFragments, pointBuffer, fragments);
                    MarkResult result;
                    if (!fragments.empty()) {
                        const MarkFragment& last = fragments.back();
                        // Takes the end of the last fragment as the number of points in use, which
                        // counts on fragments being laid out in ascending order. A last fragment
                        // with firstPoint 9 and numPoints 4 gives 13 points. The sum is made in 64
                        // bits so it cannot overflow, and the clamp keeps the iterator below
                        // inside pointBuffer.
                        int64_t used = std::clamp<int64_t>(int64_t(last.firstPoint) + last.numPoints, 0, maxPoints);
                        result.first.assign(pointBuffer.begin(), pointBuffer.begin() + used);
                        result.second = fragments;
                    }
                    // A query without fragments still adds an empty result, so that result i
                    // belongs to query i.
                    results.push_back(std::move(result));
                }
            });
        break;
    case CG_R_SETALTSHADERTOKENS:
        HandleMsg<SetAltShaderTokensMsg>(channel, std::move(reader), [](const std::string& tokens) {
            re.SetAltShaderTokens(tokens.c_str());
        });
        break;
    case CG_R_SHADERNAMEFROMHANDLE:
        HandleMsg<ShaderNameFromHandleMsg>(channel, std::move(reader), [](int shader, std::string& name) {
            const char* text = re.ShaderNameFromHandle(shader);
            // Building a std::string from a null pointer is undefined, so a null name is answered
            // with an empty string.
            name = text ? text : "";
        });
        break;
    case CG_R_INPVVS:
        HandleMsg<InPVVSMsg>(channel, std::move(reader), [](const Vec3& p1, const Vec3& p2, bool& result) {
            result = re.inPVVS(p1.data(), p2.data());
        });
        break;
    case CG_R_LOADWORLDMAP:
        HandleMsg<LoadWorldMapMsg>(channel, std::move(reader), [](const std::string& name) {
            // The visibility data is handed to the renderer before the world is loaded, and
            // worldLoaded is already true while LoadWorld runs. Keep this order when changing the
            // steps.
            re.SetWorldVisData(CM_VisibilityForWorld(name));
            cls.worldLoaded = true;
            re.LoadWorld(name.c_str());
        });
        break;
    case CG_R_REGISTERMODEL:
        HandleMsg<RegisterModelMsg>(channel, std::move(reader), [](const std::string& name, int& handle) {
            handle = re.RegisterModel(name.c_str());
        });
        break;
    case CG_R_REGISTERSKIN:
        HandleMsg<RegisterSkinMsg>(channel, std::move(reader), [](const std::string& name, int& handle) {
            handle = re.RegisterSkin(name.c_str());
        });
        break;
    case CG_R_REGISTERSHADER:
        HandleMsg<RegisterShaderMsg>(channel, std::move(reader), [](const std::string& name, uint32_t flags, int& handle) {
            handle = re.RegisterShader(name.c_str(), int(flags));
        });
        break;
    case CG_R_MODELBOUNDS:
        HandleMsg<ModelBoundsMsg>(channel, std::move(reader), [](int model, Vec3& mins, Vec3& maxs) {
            re.ModelBounds(model, mins.data(), maxs.data());
        });
        break;
    case CG_R_LERPTAG:
        HandleMsg<LerpTagMsg>(channel, std::move(reader),
            [](const refEntity_t& entity, const std::string& tag, int startIndex, orientation_t& orientation, int& result) {
                // The renderer takes the orientation first, while the message lists it among the
                // outputs at the end.
                result = re.LerpTag(&orientation, &entity, tag.c_str(), startIndex);
            });
        break;
    case CG_R_REMAP_SHADER:
        HandleMsg<RemapShaderMsg>(channel, std::move(reader),
            [](const std::string& oldName, const std::string& newName, const std::string& timeOffset) {
                re.RemapShader(oldName.c_str(), newName.c_str(), timeOffset.c_str());
            });
        break;
    case CG_R_INPVS:
        HandleMsg<InPVSMsg>(channel, std::move(reader), [](const Vec3& p1, const Vec3& p2, bool& result) {
            result = re.inPVS(p1.data(), p2.data());
        });
        break;
    case CG_R_BATCHINPVS:
        HandleMsg<BatchInPVSMsg>(channel, std::move(reader),
            [](const Vec3& origin, const std::vector<Vec3>& points, std::vector<bool>& results) {
                // Adds one answer per point in the order the points came, so the module can match
                // them by position.
                for (const Vec3& point : points) results.push_back(re.inPVS(origin.data(), point.data()));
            });
        break;
    case CG_R_LIGHTFORPOINT:
        HandleMsg<LightForPointMsg>(channel, std::move(reader),
            [](Vec3 point, Vec3& ambient, Vec3& directed, Vec3& direction, int& result) {
                result = re.LightForPoint(point.data(), ambient.data(), directed.data(), direction.data());
            });
        break;
    case CG_R_REGISTERANIMATION:
        HandleMsg<RegisterAnimationMsg>(channel, std::move(reader), [](const std::string& name, int& handle) {
            handle = re.RegisterAnimation(name.c_str());
        });
        break;
    case CG_R_BUILDSKELETON:
        HandleMsg<BuildSkeletonMsg>(channel, std::move(reader),
            [](int animation, int startFrame, int endFrame, float fraction, bool clearOrigin, refSkeleton_t& skeleton,
               int& result) {
                result = re.BuildSkeleton(&skeleton, animation, startFrame, endFrame, fraction, clearOrigin);
            });
        break;
    case CG_R_BONEINDEX:
        HandleMsg<BoneIndexMsg>(channel, std::move(reader), [](int model, const std::string& bone, int& index) {
            index = re.BoneIndex(model, bone.c_str());
        });
        break;
    case CG_R_ANIMNUMFRAMES:
        HandleMsg<AnimNumFramesMsg>(channel, std::move(reader), [](int animation, int& frames) {
            frames = re.AnimNumFrames(animation);
        });
        break;
    case CG_R_ANIMFRAMERATE:
        HandleMsg<AnimFrameRateMsg>(channel, std::move(reader), [](int animation, int& rate) {
            rate = re.AnimFrameRate(animation);
        });
        break;
    case CG_REGISTERVISTEST:
        HandleMsg<RegisterVisTestMsg>(channel, std::move(reader), [](int& handle) {
            handle = re.RegisterVisTest();
        });
        break;
    case CG_CHECKVISIBILITY:
        HandleMsg<CheckVisibilityMsg>(channel, std::move(reader), [](int test, float& visible) {
            visible = re.CheckVisibility(test);
        });
        break;
    case CG_R_GETTEXTURESIZE:
        HandleMsg<GetTextureSizeMsg>(channel, std::move(reader), [](int shader, int& width, int& height) {
            re.GetTextureSize(shader, &width, &height);
        });
        break;
    case CG_R_GENERATETEXTURE:
        HandleMsg<GenerateTextureMsg>(channel, std::move(reader),
            [](const std::vector<uint8_t>& pixels, int width, int height, int& handle) {
                // Four bytes per pixel: 256 by 128 needs 131072 bytes. Negative sides count as 0,
                // since a direct cast would make them huge. Even the two largest int values times
                // 4 stay below the 64-bit limit, so the product cannot wrap and match by accident.
                uint64_t expected = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * 4;
                // Empty sides need a test of their own, because a width of 0 with no pixels would
                // satisfy the size comparison. The byte count has to match exactly; surplus bytes
                // are refused as well as missing ones.
                if (width <= 0 || height <= 0 || expected != pixels.size())
                    Sys::Drop(BAD_TEXTURE, width, height, unsigned(pixels.size()));
                int limit = cls.glconfig.maxTextureSize > 0 ? cls.glconfig.maxTextureSize : DEFAULT_MAX_TEXTURE_SIZE;
                // The limit applies to each side by itself, not to the area.
                if (width > limit || height > limit) Sys::Drop(TEXTURE_TOO_LARGE, width, height, limit);
                handle = re.GenerateTexture(pixels.data(), width, height);
            });
        break;
    default: Sys::Drop(BAD_MINOR, minor);
    }
}

// Second switch in the chain. It handles snapshots, commands, text and sound registration, and
// hands each other minor to ServeRendererRequest, which makes the final decision.
void ServeGameStateRequest(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case CG_SENDCLIENTCOMMAND:
        HandleMsg<SendClientCommandMsg>(channel, std::move(reader), [](const std::string& text) { CL_AddReliableCommand(text); });
        break;
    case CG_UPDATESCREEN:
        HandleMsg<UpdateScreenMsg>(channel, std::move(reader), [] { SCR_UpdateScreen(); });
        break;
    case CG_GETCURRENTSNAPSHOTNUMBER:
        HandleMsg<GetCurrentSnapshotNumberMsg>(channel, std::move(reader), [](int& number, int& serverTime) {
            CL_GetCurrentSnapshotNumber(number, serverTime);
        });
        break;
    case CG_GETSNAPSHOT:
        HandleMsg<GetSnapshotMsg>(channel, std::move(reader),
            [](int number, bool& valid, int& flags, int& ping, int& serverTime, AreaMask& areamask, playerState_t& ps,
               std::vector<entityState_t>& entities, std::vector<std::string>& commands) {
                // CL_GetSnapshot fills one record, which is then spread over the separate outputs
                // of the message. The record is local and ends with the handler, so its entity and
                // command lists can be moved out instead of copied.
                SnapshotReply reply;
                CL_GetSnapshot(number, reply);
                valid = reply.valid;
                flags = reply.snapFlags;
                ping = reply.ping;
                serverTime = reply.serverTime;
                areamask = reply.areamask;
                ps = reply.ps;
                entities = std::move(reply.entities);
                commands = std::move(reply.serverCommands);
            });
        break;
    case CG_GETCURRENTCMDNUMBER:
        HandleMsg<GetCurrentCmdNumberMsg>(channel, std::move(reader), [](int& number) { number = CL_GetCurrentCmdNumber(); });
        break;
    case CG_GETUSERCMD:
        HandleMsg<GetUserCmdMsg>(channel, std::move(reader), [](int number, bool& valid, usercmd_t& cmd) {
            valid = CL_GetUserCmd(number, cmd);
        });
        break;
    case CG_SETUSERCMDVALUE:
        HandleMsg<SetUserCmdValueMsg>(channel, std::move(reader), [](int value0, int value1, float scale) {
            CL_SetUserCmdValue(value0, value1, scale);
        });
        break;
    case CG_GET_ENTITY_TOKEN:
        HandleMsg<GetEntityTokenMsg>(channel, std::move(reader), [](int length, bool& found, std::string& token) {
            // The module chooses the length, so it is capped before the buffer is allocated. A
            // length below 1 leaves found and token as they were on entry, and the renderer is not
            // asked, so no token is read.
            length = CapCount(length, MAX_REPLY_BUFFER);
            if (length < 1) return;
            std::vector<char> buffer(size_t(length), 0);
            found = re.GetEntityToken(buffer.data(), length);
            // Forces a terminator into the last byte, as the assignment below reads up to the
            // first zero. Without it, a token that fills the buffer could be read past its end.
            buffer.back() = 0;
            token = buffer.data();
        });
        break;
    case CG_QUOTESTRING:
        HandleMsg<QuoteStringMsg>(channel, std::move(reader), [](int length, const std::string& text, std::string& quoted) {
            // The cut is applied after quoting, so length has to cover the characters that quoting
            // adds, plus the terminator.
            quoted = CutToBuffer(Cmd_QuoteString(text.c_str()), length);
        });
        break;
    case CG_S_REGISTERSOUND:
        HandleMsg<RegisterSoundMsg>(channel, std::move(reader), [](const std::string& name, int& handle) {
            // Without audio the module gets handle 0 and no error, so registration can go on.
            handle = Audio::IsInitialized() ? Audio::RegisterSFX(name) : 0;
        });
        break;
    default: ServeRendererRequest(minor, reader, channel);
    }
}

std::vector<KeyRecord> KeyRecords(const std::vector<Keyboard::Key>& keys) {
    std::vector<KeyRecord> records;
    for (Keyboard::Key key : keys) records.push_back({key.kind, key.id});
    return records;
}

// Keys from the module are checked before anything looks them up.
Keyboard::Key ModuleKey(KeyRecord record) {
    KeyRecord valid = ValidatedKey(record);
    return {valid.kind, valid.id};
}

// Every key passes through ModuleKey, so an invalid one is dealt with by ValidatedKey before the
// list reaches the keyboard code.
std::vector<Keyboard::Key> Keys(const std::vector<KeyRecord>& records) {
    std::vector<Keyboard::Key> keys;
    for (KeyRecord record : records) keys.push_back(ModuleKey(record));
    return keys;
}

// First switch in the chain. The result true means the request was served and its reader used up,
// so the caller must stop; false means nothing was read and the next switch may try.
bool ServeInputOrBrowserRequest(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
    case CG_KEY_GETCATCHER:
        HandleMsg<GetKeyCatcherMsg>(channel, std::move(reader), [](int& catchers) { catchers = cls.keyCatchers; });
        return true;
    case CG_KEY_SETCATCHER:
        // The new value replaces every catcher bit except the console's, which stays set if it was
        // set before.
        HandleMsg<SetKeyCatcherMsg>(channel, std::move(reader), [](int catchers) {
            // The module may open the console this way, never close it.
            cls.keyCatchers = catchers | (cls.keyCatchers & Application::KEYCATCH_CONSOLE);
        });
        return true;
    case CG_REGISTER_BUTTON_COMMANDS:
        HandleMsg<RegisterButtonCommandsMsg>(channel, std::move(reader), [](const std::string& names) { CL_RegisterCgameButtons(names); });
        return true;
    case CG_NOTIFY_TEAMCHANGE:
        HandleMsg<NotifyTeamChangeMsg>(channel, std::move(reader), [](int team) { Keyboard::SetTeam(team); });
        return true;
    case CG_PREPAREKEYUP:
        HandleMsg<PrepareKeyUpMsg>(channel, std::move(reader), [] {
            // Works on the arguments of the command being executed, so the request has a meaning
            // only while the module handles one. Argument 0 is the command's own name; with no
            // arguments at all nothing happens.
            const Cmd::Args& args = Cmd::GetCurrentArgs();
            if (args.Argc() > 0) CL_PrepareKeyUp(args.Argv(0));
        });
        return true;
    case CG_KEY_GETKEYSFORBINDS:
        HandleMsg<GetKeysForBindsMsg>(channel, std::move(reader), [](int team, const std::vector<std::string>& commands, std::vector<std::vector<KeyRecord>>& keys) {
            // The lists are appended in the order GetKeysForBinds returns them, each converted to
            // the record form used in messages.
            for (const auto& list : Keyboard::GetKeysForBinds(team, commands)) keys.push_back(KeyRecords(list));
        });
        return true;
    case CG_KEY_GETCONSOLEKEYS:
        HandleMsg<GetConsoleKeysMsg>(channel, std::move(reader), [](std::vector<KeyRecord>& keys) {
            for (Keyboard::Key key : Keyboard::GetConsoleKeys()) keys.push_back({key.kind, key.id});
        });
        return true;
    case CG_KEY_SETCONSOLEKEYS:
        HandleMsg<SetConsoleKeysMsg>(channel, std::move(reader), [](const std::vector<KeyRecord>& keys) { Keyboard::SetConsoleKeys(Keys(keys)); });
        return true;
    case CG_KEY_KEYSTOCHARACTER:
        HandleMsg<KeyToCharacterMsg>(channel, std::move(reader), [](int scancode, int& c) { c = Keyboard::KeyToCharacter(scancode); });
        return true;
    case CG_KEY_SETBINDING:
        HandleMsg<SetBindingMsg>(channel, std::move(reader), [](KeyRecord record, int team, const std::string& command) {
            Keyboard::Key key = ModuleKey(record);
            // A key that passes ModuleKey may still not be bindable. That case gives a warning and
            // leaves the bindings alone, so the module keeps running.
            if (!Keyboard::IsBindable(key)) {
                Log::Warn("Invalid key in SetBindingMsg");
                return;
            }
            Keyboard::SetBinding(key, team, command);
        });
        return true;
    case CG_KEY_CLEARSTATES:
        HandleMsg<ClearKeyStatesMsg>(channel, std::move(reader), [] { CL_ClearKeyStates(); });
        return true;
    case CG_KEY_CLEARCMDBUTTONS:
        HandleMsg<ClearCgameButtonsMsg>(channel, std::move(reader), [] { CL_ClearCgameButtons(); });
        return true;
    case CG_KEY_KEYSDOWN:
        HandleMsg<GetKeysDownMsg>(channel, std::move(reader), [](const std::vector<KeyRecord>& keys, std::vector<bool>& down) {
            // Adds exactly one answer per requested key, in order, including keys that cannot be
            // bound.
            for (KeyRecord record : keys) {
                Keyboard::Key key = ModuleKey(record);
                // This key is answered by IN_NumLockOn and not from a key record. It is compared
                // first, so the answer does not depend on whether the key is bindable.
                if (key == Keyboard::KeyNumKey(175)) {
                    down.push_back(IN_NumLockOn());
                } else {
                    // IsBindable has to come first: the record is looked up only for keys that
                    // pass it, and the others are reported as not down.
                    down.push_back(Keyboard::IsBindable(key) && Keyboard::GetKeyRecord(key).down);
                }
            }
        });
        return true;
    case CG_MOUSE_SETMOUSEMODE:
        HandleMsg<SetMouseModeMsg>(channel, std::move(reader), [](int mode) { IN_SetMouseMode(mode); });
        return true;
    case CG_LAN_GETSERVERCOUNT: case CG_LAN_GETSERVERINFO: case CG_LAN_GETSERVERPING: case CG_LAN_MARKSERVERVISIBLE:
    case CG_LAN_SERVERISVISIBLE: case CG_LAN_UPDATEVISIBLEPINGS: case CG_LAN_RESETPINGS: case CG_LAN_SERVERSTATUS:
    case CG_LAN_RESETSERVERSTATUS:
        // Passes on the result of the server list code. If that were false, the minor would go on
        // through the other two switches, which have no case for it, and be dropped.
        return CL_ServeLanRequest(minor, reader, channel);
    default: return false;
    }
}

} // namespace

// Entry point for the module's own group of calls when they arrive over the socket. It offers the
// request to the input and browser switch, then to the game state switch, which passes what it
// does not know to the renderer switch.
void CL_CgameQvmSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    // Rejects what no switch should see: minors past the last call, the unused one, and calls that
    // belong in the command buffer. A drawing call sent over the socket is therefore dropped, not
    // executed out of order with the ring.
    if (minor > CG_LAST_CALL || minor == CG_UNUSED_38 || IsCommandBufferCall(uint16_t(minor))) Sys::Drop(BAD_MINOR, minor);
    if (ServeInputOrBrowserRequest(minor, reader, channel)) return;
    ServeGameStateRequest(minor, reader, channel);
}

} // namespace CL
