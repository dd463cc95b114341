// Shared by the stand-in cgame's own files only: its state, the drawing it writes into the command
// buffer, the main screen and the hostile modes the engine's tests choose.
#pragma once

#include <string>
#include <vector>

#include "common/CGameCalls.h"
#include "modules/runtime/CommandBufferWriter.h"

namespace CGame {

struct State {
    VM::CommandBufferWriter commands;
    bool bufferReady = false;
    int whiteShader = 0;
    int charsShader = 0;
    bool debugLog = false;
    bool screenLogged = false;  // the main screen's items were logged since the last late init
    std::vector<std::string> maps;
    size_t selectedMap = 0;  // the map Enter starts
    bool onMainScreen = false;
    std::string connectingLogged;  // the connecting screen's last debug line
    std::string hostileMode;
};
extern State state;

// Appends one command-buffer record.
template <typename Msg, typename... Args> void Write(const Args&... args) {
    state.commands.Write(IPC::BuildMessage<Msg>(args...));
}

// A line for the console, the terminal and the log file; DebugLine only while "logs.level.cgame" is "debug".
void LogLine(const std::string& line);
void DebugLine(const std::string& line);

// ---- CGameMenu.cpp ----
// The maps for the main screen: the built-in map first, then the map paks and the legacy paks' maps, sorted.
std::vector<std::string> FindMaps();
// The dark background of the screens shown without a level.
void DrawBackground();
void DrawMainScreen(const ClientStateRecord& client);
// Up and Down choose a map of the list, Enter starts it; false for other keys.
bool MainScreenKey(KeyRecord key);

// ---- CGameConnecting.cpp ----
// From the connect on until the level's first view: the server, the step reached, the packets resent
// and what the server answered.
void DrawConnectingScreen(const ClientStateRecord& client);

// ---- CGameText.cpp ----
constexpr Color WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
// Text in the console font, 8 x 16 per character, from the top-left corner x, y, in the colour given and
// the colours its codes select; with a shadow one pixel to the lower right.
void DrawText(float x, float y, const std::string& text, const Color& color = WHITE, bool shadow = false);

// ---- CGameServerList.cpp ----
// The first servers of the browser lists, asked anew every main-screen frame (pings go on meanwhile).
void RefreshServerList();
// Draws the list from y down to bottom at most; the y below it.
float DrawServerList(float y, float bottom);
// Off the main screen no key joins anything.
void ForgetServerList();
// A digit key on the main screen joins that line's server; false for other keys.
bool ServerListKey(KeyRecord key);

// ---- CGameView.cpp ----
void RegisterViewCvars();
// A level starts (the init message's window size and client slot) or ends.
void StartLevel(const GLConfigBytes& config, int clientNum, const ConfigStrings& configStrings);
void EndLevel();
// The view of one frame: new snapshots, the scene from the player's eyes, the HUD (a demo's HUD shows
// the recorded ping).
void DrawGameView(int serverTime, bool demo);
// Whether a view of the level has been drawn, so the connecting screen is over.
bool LevelViewShown();
// Settings the module sends once the game is active.
void OnConnectionState(int connState);

// ---- CGameHostile.cpp ----
// Hostile modes ("cgame.hostile"): each breaks one rule of the protocol on purpose.
// Hands over a region too small for a ring in the region modes; false in the others.
bool HandOverHostileRegion();
// Runs the mode's misbehaviour in a frame; false when no mode is set.
bool RunHostileFrame();

} // namespace CGame
