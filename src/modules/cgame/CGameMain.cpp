// The stand-in cgame's entry: the engine's messages, the command buffer and the screen of each frame.
#include <fmt/printf.h>

#include "common/GameModuleLayout.h"
#include "modules/cgame/CGameLocal.h"
#include "modules/runtime/VMMain.h"

namespace CGame {

// The state the module's screens and handlers share. StaticInit replaces it whole, LateInit fills
// in the shaders, maps and command buffer, and Frame then draws from it and notes for the key
// handler which screen is up.
State state;

namespace {

constexpr int LOG_TARGETS = 7;  // console, terminal and log file
constexpr int RSF_DEFAULT = 1;
constexpr int RSF_NOMIP = 4;
constexpr int CA_DISCONNECTED = 1;

int RegisterShader(const std::string& name, uint32_t flags) {
    int handle = 0;
    VM::SendMsg<RegisterShaderMsg>(name, flags, handle);
    return handle;
}

// The reset has to come before the cvar is registered: the callback writes debugLog into this same
// state, and a later reset would put it back to false.
void StaticInit() {
    // An in-process module's library may stay loaded from the previous start.
    state = State{};
    // The engine does not filter module lines by level: the module keeps its own level cvar.
    VM::RegisterCvar("logs.level.cgame", "level of the cgame's log lines", 0, "warning", [](const std::string& value) {
        // Only the exact text "debug" turns debug lines on; any other value turns them off and is
        // still answered with true and no message.
        state.debugLog = value == "debug";
        return std::make_pair(true, std::string());
    });
    RegisterViewCvars();
    DebugLine("cgame: static init");
}

// The mode is read first because the hand-over and the redraw test depend on it. When a region
// mode takes over, the early return leaves bufferReady as it was, so on a first start Frame draws
// nothing.
void LateInit() {
    state.hostileMode = VM::GetCvar("cgame.hostile");
    DebugLine("cgame: late init");
    state.screenLogged = false;
    if (HandOverHostileRegion()) return;
    // A repeated late init keeps the buffer it already has; only StaticInit clears the flag.
    if (!state.bufferReady) {
        state.commands.Init(COMMAND_BUFFER_REGION_SIZE);
        state.bufferReady = true;
    }
    state.whiteShader = RegisterShader("white", RSF_NOMIP);
    state.charsShader = RegisterShader("gfx/2d/bigchars", RSF_DEFAULT);
    state.maps = FindMaps();
    // The choice outlives a late init, but the new list may be shorter: with selectedMap at 7 and
    // 5 maps it goes back to 0, which exists because FindMaps puts the built-in map there.
    if (state.selectedMap >= state.maps.size()) state.selectedMap = 0;
    // A redraw asked for while loading: the engine draws a frame before it answers.
    if (state.hostileMode == "redraw") VM::SendMsg<UpdateScreenMsg>();
}

void Frame(const ClientStateRecord& client) {
    // A hostile mode that acted replaces the whole frame, so nothing below runs. The region modes
    // return false here and stop at the bufferReady test instead.
    if (RunHostileFrame()) return;
    if (!state.bufferReady) return;
    // A redraw asked for inside a redraw: the engine does not draw again.
    if (state.hostileMode == "redraw") VM::SendMsg<UpdateScreenMsg>();
    // States 0 and 1 both count as the main screen. The key handler reads this flag, so keys
    // follow the last frame that got this far.
    state.onMainScreen = client.connState <= CA_DISCONNECTED;
    if (state.onMainScreen) {
        DrawMainScreen(client);
    } else {
        ForgetServerList();
        if (!LevelViewShown()) DrawConnectingScreen(client);
    }
    OnConnectionState(client.connState);
    // Comes after the drawing, because the screens only append their records to state.commands.
    state.commands.Consume();
}

} // namespace

void LogLine(const std::string& line) { VM::LogLine(line, LOG_TARGETS); }

void DebugLine(const std::string& line) {
    // The caller has built the text before this test, so a dropped line still costs its
    // formatting.
    if (state.debugLog) LogLine("Debug: " + line);
}

} // namespace CGame

// Each case moves the reader into HandleMsg, which calls the lambda with the message's arguments,
// so the reader must not be used afterwards. Replies go out through the reference parameters. A
// message that needs no action still has a case with an empty handler, because the default throws.
void VM::VMHandleSyscall(uint32_t id, IPC::Reader reader) {
    using namespace CGame;
    switch (id) {
    case CgameStaticInitMsg::id:
        HandleMsg<CgameStaticInitMsg>(std::move(reader), [](int) { StaticInit(); });
        return;
    case CgameInitMsg::id:
        // The message gives the client slot before the window config, while StartLevel takes the
        // config first.
        HandleMsg<CgameInitMsg>(std::move(reader), [](int, int clientNum, const GLConfigBytes& config, const ConfigStrings& configStrings) {
            StartLevel(config, clientNum, configStrings);
        });
        return;
    case CgameShutdownMsg::id:
        HandleMsg<CgameShutdownMsg>(std::move(reader), [] {
            EndLevel();
            DebugLine("cgame: shutdown");
        });
        return;
    case CgameDrawActiveFrameMsg::id:
        HandleMsg<CgameDrawActiveFrameMsg>(std::move(reader), [](int serverTime, bool demo) { DrawGameView(serverTime, demo); });
        return;
    case CgameKeyEventMsg::id:
        HandleMsg<CgameKeyEventMsg>(std::move(reader), [](KeyRecord key, bool, bool& consumed) {
            // The server list is asked only when the map list declines the key. The two accept
            // different key kinds, so the order does not change which one acts.
            consumed = state.onMainScreen && (MainScreenKey(key) || ServerListKey(key));
        });
        return;
    case CgameKeyUpEventMsg::id:
        HandleMsg<CgameKeyUpEventMsg>(std::move(reader), [](KeyRecord) {});
        return;
    case CgameMouseEventMsg::id:
        HandleMsg<CgameMouseEventMsg>(std::move(reader), [](int, int) {});
        return;
    case CgameMousePosEventMsg::id:
        HandleMsg<CgameMousePosEventMsg>(std::move(reader), [](int, int) {});
        return;
    case CgameCharacterEventMsg::id:
        HandleMsg<CgameCharacterEventMsg>(std::move(reader), [](int) {});
        return;
    case CgameLateInitMsg::id:
        HandleMsg<CgameLateInitMsg>(std::move(reader), [] { LateInit(); });
        return;
    case CgameConnectionStateMsg::id:
        HandleMsg<CgameConnectionStateMsg>(std::move(reader), [](const ClientStateRecord& client) { Frame(client); });
        return;
    case CgameConsoleLineMsg::id:
        // Log lines are the console's: the notify lines come from the server's commands.
        HandleMsg<CgameConsoleLineMsg>(std::move(reader), [](const std::string&) {});
        return;
    case CgameFocusEventMsg::id:
        HandleMsg<CgameFocusEventMsg>(std::move(reader), [](bool) {});
        return;
    case Game::GameGetNetcodeTablesMsg::id:
        HandleMsg<Game::GameGetNetcodeTablesMsg>(std::move(reader), [](std::vector<Game::NetcodeField>& fields, int& size) {
            fields = Game::EncodeNetcodeTable(Game::PlayerStateFieldTable());
            size = Game::PLAYERSTATE_SIZE;
        });
        return;
    default:
        throw VM::ConnectionError(fmt::sprintf("cgame: unknown engine message 0x%x", id));
    }
}

int VM::ModuleMain(int rootFd) { return VM::Run(rootFd); }
