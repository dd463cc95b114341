// What the application calls in the client (which reaches the renderer, audio and the cgame). The client
// library installs its own implementation with SetClient; until then the base class is a client that has no
// window, no sound and is never connected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "application/Events.h"

namespace Application {

// Connection states the application tests against.
enum ConnState : int { CA_DISCONNECTED = 1, CA_CHALLENGING = 3, CA_CONNECTED = 4, CA_PRIMED = 7, CA_ACTIVE = 8 };

// Key-catcher bits.
enum : int { KEYCATCH_CONSOLE = 1, KEYCATCH_CGAME = 2, KEYCATCH_CGAME_MOUSE = 4 };

class Client {
public:
    virtual ~Client() = default;

    // Start, stop and connection.
    virtual void Init() {}                           // CL_Init: cvars, commands, keys
    virtual void InitRef() {}                        // CL_InitRef: renderer, font, audio, cgame
    virtual void Frame(int /*msec*/) {}              // CL_Frame
    virtual void Disconnect(bool /*showMainMenu*/) {}  // CL_Disconnect (also reloads the base paks)
    virtual void ShutdownAll() {}                    // CL_ShutdownAll
    virtual void Shutdown() {}                       // CL_Shutdown, ends with cl_running "0"
    virtual void ShutdownCGame() {}                  // CL_ShutdownCGame
    virtual void SendDisconnect() {}                 // CL_SendDisconnect
    virtual void StopDemoRecording() {}              // CL_StopDemoRecording
    virtual void CloseAVI() {}                       // AVI_Close when a capture is open
    virtual void AddReliableCommand(const std::string& /*text*/) {}
    // CL_MapLoading: a local server starts; the client gets ready to connect to it over loopback.
    virtual void MapLoading() {}
    // The server game's bot debug drawing, for the renderer's SendBotDebugDrawCommands entry.
    virtual void SendBotDebugDrawCommands(std::vector<char> /*commands*/) {}
    // cl_running: set by the application once CL_Init and the start-up commands have run.
    virtual bool Running() const { return false; }
    virtual int GetConnectionState() const { return CA_DISCONNECTED; }
    virtual bool DemoPlaying() const { return false; }
    virtual int GetKeyCatchers() const { return 0; }
    virtual void SetKeyData() {}                     // "setkeydata"
    virtual void InputRestart() {}                   // "in_restart"

    // Frame upkeep.
    virtual void ProcessInput() {}                   // IN_ProcessEvents
    virtual void ClearLevelStartInputBlock() {}      // IN_levelStartInputBlocked = false
    virtual bool VideoInitialized() const { return false; }  // SDL_WasInit(SDL_INIT_VIDEO)
    // Keyboard::deferredBinds, emptied.
    virtual std::vector<std::string> TakeDeferredBinds() { return {}; }
    // Keyboard::bindingsModified, cleared.
    virtual bool TakeBindingsModified() { return false; }
    virtual void SetBindingsModified() {}
    // Keyboard::WriteBindings into a legacy file handle.
    virtual void WriteBindings(int /*handle*/) {}
    // Front-end and back-end milliseconds of the last RE_EndFrame (filled while com_speeds is set).
    virtual void GetRendererTimes(int& frontEnd, int& backEnd) const { frontEnd = backEnd = 0; }

    // Event consumers.
    virtual void ToggleConsole() {}                  // Con_ToggleConsole_f, then CL_ClearKeyStates
    virtual void KeyDownEvent(Keyboard::Key /*key*/, Keyboard::Key /*key2*/, int /*time*/) {}
    virtual void KeyUpEvent(Keyboard::Key /*key*/, int /*time*/) {}
    virtual void KeyRepeatEvent(Keyboard::Key /*key*/) {}
    virtual void ConsoleFieldCharEvent(int /*ch*/) {}  // Con_FieldCharEvent
    virtual void AddMouseMotion(int /*dx*/, int /*dy*/) {}
    virtual void SetJoystickAxis(int /*axis*/, int /*value*/) {}
    virtual void PacketEvent(const netAddress_t& /*from*/, msg_t* /*msg*/) {}  // CL_PacketEvent

    // Messages to the cgame.
    virtual void CgameMouseEvent(int /*dx*/, int /*dy*/) {}
    virtual void CgameMousePosEvent(int /*x*/, int /*y*/) {}
    virtual void CgameCharacterEvent(int /*ch*/) {}
    virtual void CgameFocusEvent(bool /*focused*/) {}

    // Window system: the modal fatal-error box (title "Ashgrove", over the game window when one exists) and SDL_Quit.
    virtual void ShowErrorMessageBox(std::string_view /*message*/) {}
    virtual void QuitWindowSystem() {}
};

Client& GetClient();
// Installs the client for the rest of the process (before Sys::Init); null puts the idle client back.
void SetClient(Client* client);

} // namespace Application
