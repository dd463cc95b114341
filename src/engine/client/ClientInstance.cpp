// The client as the application sees it.
#include <utility>

#include "client/Client.h"
#include "client/ClientLocal.h"
#include "client/connection/cl_connection.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "client/input/Keyboard.h"
#include "client/input/SdlInput.h"

namespace CL {

namespace {

// Maps the application's client interface onto the client library's free functions and globals.
// Commands and events are forwarded unchanged to the CL_, IN_, Con_ and SCR_ functions, while
// state queries read cls and clc directly. The key binding members work on the Keyboard globals,
// two of them taking a value and resetting it in one step. The class holds no state of its own, so
// everything it reports is the library's current state.
class LocalClient final : public Application::Client {
public:
    void Init() override { CL_Init(); }
    void InitRef() override { CL_InitRef(); }
    void Frame(int msec) override { CL_Frame(msec); }
    void Disconnect(bool showMainMenu) override { CL_DisconnectAndClearInput(showMainMenu); }
    void ShutdownAll() override { CL_ShutdownAll(); }
    void Shutdown() override { CL_Shutdown(); }
    void ShutdownCGame() override { CL_ShutdownCGame(); }
    void SendDisconnect() override { CL_SendDisconnect(); }
    void StopDemoRecording() override { CL_StopDemoRecording(); }
    void AddReliableCommand(const std::string& text) override { CL_AddReliableCommand(text); }
    void MapLoading() override { CL_MapLoading(); }
    bool Running() const override { return CL_Running(); }
    // The enum converts to a plain int, so callers get the numbers of connstate_t, from 0 for
    // CA_UNINITIALIZED to 8 for CA_ACTIVE. Renumbering the enum changes what they see.
    int GetConnectionState() const override { return cls.state; }
    bool DemoPlaying() const override { return clc.demoplaying; }
    int GetKeyCatchers() const override { return cls.keyCatchers; }
    void SetKeyData() override { CL_SetKeyData_f(); }
    void InputRestart() override { IN_Restart(); }

    void ProcessInput() override { IN_ProcessEvents(); }
    void ClearLevelStartInputBlock() override { IN_levelStartInputBlocked = false; }
    bool VideoInitialized() const override { return IN_VideoInitialized(); }
    // Moves the list out and leaves an empty one, so each deferred bind is handed over once.
    std::vector<std::string> TakeDeferredBinds() override { return std::exchange(Keyboard::deferredBinds, {}); }
    // Reads and clears the flag together: after SetBindingsModified the first call returns true
    // and the next false, unless the bindings changed again in between.
    bool TakeBindingsModified() override { return std::exchange(Keyboard::bindingsModified, false); }
    void SetBindingsModified() override { Keyboard::bindingsModified = true; }
    void WriteBindings(int handle) override { Keyboard::WriteBindings(handle); }
    void GetRendererTimes(int& frontEnd, int& backEnd) const override { SCR_RendererTimes(frontEnd, backEnd); }

    void ToggleConsole() override { CL_ToggleConsole(); }
    void KeyDownEvent(Keyboard::Key key, Keyboard::Key key2, int time) override { CL_KeyDownEvent(key, key2, time); }
    void KeyUpEvent(Keyboard::Key key, int time) override { CL_KeyUpEvent(key, time); }
    void KeyRepeatEvent(Keyboard::Key key) override { CL_KeyRepeatEvent(key); }
    void ConsoleFieldCharEvent(int ch) override { Con_FieldCharEvent(ch); }
    void AddMouseMotion(int dx, int dy) override { CL_AddMouseMotion(dx, dy); }
    void SetJoystickAxis(int axis, int value) override { CL_SetJoystickAxis(axis, value); }
    void PacketEvent(const netAddress_t& from, msg_t* msg) override { CL_PacketEvent(from, msg); }

    void CgameMouseEvent(int dx, int dy) override { CL_CgameMouseEvent(dx, dy); }
    void CgameMousePosEvent(int x, int y) override { CL_CgameMousePosEvent(x, y); }
    void CgameCharacterEvent(int ch) override { CL_CgameCharacterEvent(ch); }
    void CgameFocusEvent(bool focused) override { CL_CgameFocusEvent(focused); }

    void ShowErrorMessageBox(std::string_view message) override { IN_ShowErrorMessageBox(message); }
    void QuitWindowSystem() override { CL_QuitWindowSystem(); }
};

} // namespace

Application::Client& Instance() {
    // Built on the first call, so it does not depend on the order in which other files' globals
    // are initialized. Later calls return the same object.
    static LocalClient client;
    return client;
}

} // namespace CL
