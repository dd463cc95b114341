// The stand-in cgame's game view: snapshots pulled in order, the world seen from the player's eyes with the
// snapshot's area mask, other players as boxes, and a small HUD (score, ping, crosshair, notify lines).
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include <fmt/format.h>

#include "common/GameModuleLayout.h"
#include "common/InfoValue.h"
#include "modules/cgame/CGameLocal.h"
#include "modules/runtime/VMMain.h"

namespace CGame {

namespace {

// Where GLConfig keeps the window size (a fixed layout the engine sends raw).
constexpr size_t VIDWIDTH_OFFSET = 3108;
constexpr size_t VIDHEIGHT_OFFSET = 3112;
constexpr int CA_ACTIVE = 8;
constexpr int SERVERINFO_CONFIGSTRING = 0;
constexpr int ET_PLAYER = 1;
constexpr size_t NOTIFY_LINES = 4;
constexpr int NOTIFY_TIME = 6000;  // milliseconds a notify line stays
constexpr float PLAYER_HALF_WIDTH = 15.0f;
constexpr float PLAYER_HEIGHT = 56.0f;
constexpr float FOV_X = 90.0f;
constexpr float GLYPH_WIDTH = 8.0f;
constexpr float GLYPH_HEIGHT = 16.0f;
constexpr float PI = 3.14159265358979f;
// The cvar naming the other players' model; without that model in the paks they are boxes.
constexpr const char PLAYER_MODEL_CVAR[] = "cg_playerModel";
constexpr const char PLAYER_MODEL_DEFAULT[] = "models/players/ashgrove/body.md3";
// The base pak's tone, played for every entity event.
constexpr const char EVENT_SOUND[] = "sound/event.wav";

struct View {
    bool inLevel = false;
    int width = 640;
    int height = 480;
    int clientNum = 0;
    int lastSnapshot = 0;
    bool haveSnapshot = false;
    bool activeSettingsSent = false;
    Game::PlayerState ps{};
    AreaMask areamask{};
    int ping = 0;
    bool drawn = false;
    int time = 0;  // server time of the frame
    std::vector<entityState_t> entities;
    struct NotifyLine {
        std::string text;
        int time;
    };
    std::deque<NotifyLine> notify;
    int eventSound = 0;
    int playerModel = 0;
    std::map<int, int> eventSequences;  // entity number -> last event sequence seen
};
View view;

void Notify(const std::string& line) {
    view.notify.push_back({line, view.time});
    while (view.notify.size() > NOTIFY_LINES) view.notify.pop_front();
}

// Chat and prints from the server reach the notify lines; everything else is the game's own business.
void ServerCommand(const std::string& text) {
    size_t space = text.find(' ');
    if (space == std::string::npos) return;
    std::string command = text.substr(0, space);
    if (command != "print" && command != "chat") return;
    std::string argument = text.substr(space + 1);
    if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') argument = argument.substr(1, argument.size() - 2);
    // A print may hold several lines; each is a notify line.
    size_t start = 0;
    while (start < argument.size()) {
        size_t end = argument.find('\n', start);
        if (end == std::string::npos) end = argument.size();
        std::string line = argument.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        Notify(line);
        // The terminal shows the notify lines too, so that a run without a window can be followed; the
        // console's copy of a log line does not come back as a notify line.
        LogLine("notify: " + line);
    }
}

// An entity whose event sequence moved since the last snapshot has had an event: its sound plays at the entity.
void PlayEventSounds() {
    for (const entityState_t& entity : view.entities) {
        auto [seen, added] = view.eventSequences.try_emplace(entity.number, entity.eventSequence);
        if (added || seen->second == entity.eventSequence) continue;
        seen->second = entity.eventSequence;
        DebugLine(fmt::format("cgame: event of entity {}", entity.number));
        // Without audio the sound has no handle.
        if (!view.eventSound) continue;
        Write<StartSoundMsg>(true, Vec3{entity.pos.trBase[0], entity.pos.trBase[1], entity.pos.trBase[2]}, entity.number, view.eventSound);
    }
}

// Every snapshot since the last one asked for, in order; the newest valid one is the one drawn.
void PullSnapshots() {
    int latest = 0, serverTime = 0;
    VM::SendMsg<GetCurrentSnapshotNumberMsg>(latest, serverTime);
    if (latest <= view.lastSnapshot) return;
    // Only the ring's last 32 can still be had.
    int first = std::max(view.lastSnapshot + 1, latest - 31);
    for (int n = first; n <= latest; n++) {
        bool valid = false;
        int flags = 0, ping = 0, time = 0;
        AreaMask areamask{};
        playerState_t ps{};
        std::vector<entityState_t> entities;
        std::vector<std::string> commands;
        VM::SendMsg<GetSnapshotMsg>(n, valid, flags, ping, time, areamask, ps, entities, commands);
        for (const std::string& command : commands) ServerCommand(command);
        if (!valid) continue;
        std::memcpy(&view.ps, ps.bytes, sizeof(view.ps));
        view.areamask = areamask;
        view.ping = ping;
        view.entities = std::move(entities);
        view.haveSnapshot = true;
        PlayEventSounds();
    }
    view.lastSnapshot = latest;
}

// The axes of a view turned by pitch and yaw (degrees): forward, left, up.
void AnglesToAxis(const float angles[3], float axis[3][3]) {
    float pitch = angles[0] * PI / 180, yaw = angles[1] * PI / 180;
    float cp = std::cos(pitch), sp = std::sin(pitch), cy = std::cos(yaw), sy = std::sin(yaw);
    float forward[3] = {cp * cy, cp * sy, -sp};
    float left[3] = {-sy, cy, 0};
    float up[3] = {sp * cy, sp * sy, cp};
    std::memcpy(axis[0], forward, sizeof(forward));
    std::memcpy(axis[1], left, sizeof(left));
    std::memcpy(axis[2], up, sizeof(up));
}

polyVert_t Vertex(float x, float y, float z, uint8_t shade) {
    polyVert_t v{};
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = z;
    v.modulate[0] = shade;
    v.modulate[1] = static_cast<uint8_t>(shade / 2);
    v.modulate[2] = static_cast<uint8_t>(shade / 4);
    v.modulate[3] = 255;
    return v;
}

// A player without a model in the paks: a box of six quads standing on its origin.
void AddPlayerBox(const float origin[3]) {
    float x0 = origin[0] - PLAYER_HALF_WIDTH, x1 = origin[0] + PLAYER_HALF_WIDTH;
    float y0 = origin[1] - PLAYER_HALF_WIDTH, y1 = origin[1] + PLAYER_HALF_WIDTH;
    float z0 = origin[2], z1 = z0 + PLAYER_HEIGHT;
    const float faces[6][4][3] = {
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}},
        {{x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}}, {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, {{x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}},
    };
    for (int f = 0; f < 6; f++) {
        std::vector<polyVert_t> quad;
        for (const auto& corner : faces[f]) quad.push_back(Vertex(corner[0], corner[1], corner[2], static_cast<uint8_t>(255 - f * 20)));
        Write<AddPolyToSceneMsg>(state.whiteShader, quad);
    }
}

void AddPlayerModel(const float origin[3], float yaw) {
    refEntity_t entity{};
    entity.reType = RT_MODEL;
    entity.hModel = view.playerModel;
    std::memcpy(entity.origin, origin, sizeof(entity.origin));
    std::memcpy(entity.lightingOrigin, origin, sizeof(entity.lightingOrigin));
    std::memcpy(entity.oldorigin, origin, sizeof(entity.oldorigin));
    float angles[3] = {0, yaw, 0};
    AnglesToAxis(angles, entity.axis);
    Write<AddRefEntityToSceneMsg>(entity);
}

// Shadowed, so that it reads over bright sky and floors.
void DrawHud() {
    float w = float(view.width), h = float(view.height);
    DrawText(w / 2 - GLYPH_WIDTH / 2, h / 2 - GLYPH_HEIGHT / 2, "+", WHITE, true);
    DrawText(8, h - 24, fmt::format("HEALTH {}  SCORE {}  PING {}", view.ps.health, view.ps.score, view.ping), WHITE, true);
    while (!view.notify.empty() && (view.time - view.notify.front().time >= NOTIFY_TIME || view.time < view.notify.front().time)) {
        view.notify.pop_front();
    }
    float y = 8;
    for (const View::NotifyLine& line : view.notify) {
        DrawText(8, y, line.text, WHITE, true);
        y += GLYPH_HEIGHT;
    }
}

} // namespace

void RegisterViewCvars() {
    VM::RegisterCvar(PLAYER_MODEL_CVAR, "model of the other players; a box when the paks lack it", 0, PLAYER_MODEL_DEFAULT,
                     [](const std::string&) { return std::make_pair(true, std::string()); });
}

void StartLevel(const GLConfigBytes& config, int clientNum, const ConfigStrings& configStrings) {
    // The world comes first: the scene of every later frame is drawn in it.
    std::string map = InfoValue(configStrings[SERVERINFO_CONFIGSTRING], "mapname");
    if (!map.empty()) VM::SendMsg<LoadWorldMapMsg>("maps/" + map + ".bsp");
    view = View{};
    view.inLevel = true;
    view.clientNum = clientNum;
    int width = 0, height = 0;
    std::memcpy(&width, config.data() + VIDWIDTH_OFFSET, sizeof(width));
    std::memcpy(&height, config.data() + VIDHEIGHT_OFFSET, sizeof(height));
    if (width > 0 && height > 0) {
        view.width = width;
        view.height = height;
    }
    std::string model = VM::GetCvar(PLAYER_MODEL_CVAR);
    int handle = 0;
    if (!model.empty()) VM::SendMsg<RegisterModelMsg>(model, handle);
    view.playerModel = handle;
    // The default names a model that paks may add; any other name was asked for.
    if (!handle && !model.empty() && model != PLAYER_MODEL_DEFAULT) {
        LogLine(fmt::format("Warning: cgame: {} \"{}\" is in no pak: other players are drawn as boxes", PLAYER_MODEL_CVAR, model));
    }
    // The registration brackets run through the command buffer, the registration itself is a request:
    // each bracket is executed before the next step.
    Write<BeginSoundRegistrationMsg>();
    state.commands.Consume();
    VM::SendMsg<RegisterSoundMsg>(std::string(EVENT_SOUND), view.eventSound);
    Write<EndSoundRegistrationMsg>();
    state.commands.Consume();
}

void EndLevel() { view.inLevel = false; }

bool LevelViewShown() { return view.inLevel && view.drawn; }

void DrawGameView(int serverTime, bool demo) {
    if (!view.inLevel) return;
    view.time = serverTime;
    PullSnapshots();
    if (!view.haveSnapshot) return;
    view.drawn = true;
    // A demo's snapshots were never answered by this client: the ping is the one the server measured then.
    if (demo) view.ping = view.ps.ping;
    Write<ClearSceneMsg>();
    for (const entityState_t& entity : view.entities) {
        if (entity.eType != ET_PLAYER || entity.number == view.clientNum) continue;
        if (view.playerModel) AddPlayerModel(entity.pos.trBase, entity.apos.trBase[1]);
        else AddPlayerBox(entity.pos.trBase);
    }
    refdef_t refdef{};
    refdef.width = view.width;
    refdef.height = view.height;
    refdef.fov_x = FOV_X;
    refdef.fov_y = 2 * std::atan(std::tan(FOV_X * PI / 360) * float(view.height) / float(view.width)) * 180 / PI;
    std::memcpy(refdef.vieworg, view.ps.origin, sizeof(refdef.vieworg));
    refdef.vieworg[2] += float(view.ps.viewheight);
    AnglesToAxis(view.ps.viewangles, refdef.viewaxis);
    refdef.time = serverTime;
    std::memcpy(refdef.areamask, view.areamask.data(), sizeof(refdef.areamask));
    Write<RenderSceneMsg>(refdef);
    DrawHud();
}

void OnConnectionState(int connState) {
    if (connState != CA_ACTIVE || view.activeSettingsSent || !view.inLevel) return;
    // Once in the game: absolute mouse motion goes to the view, and user commands carry no extra values.
    VM::SendMsg<SetUserCmdValueMsg>(0, 0, 1.0f);
    VM::SendMsg<SetMouseModeMsg>(0);
    view.activeSettingsSent = true;
}

} // namespace CGame
