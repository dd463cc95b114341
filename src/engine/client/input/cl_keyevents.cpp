// Key events from the event loop: held flags, the special keys, and where a press goes (console,
// cgame, bindings); mouse and joystick values for the user-command builder.
#include <cstdlib>

#include "client/ClientLocal.h"
#include "client/input/Input.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyCommands.h"

namespace CL {

namespace {

// Routes each key event to one of its possible receivers and keeps the held flags and count in
// step. A press tries the special combinations, then the open console, then the cgame, and last
// the bindings, which are queued as command text with the key, time and serial. Releases are
// queued as "keyup" lines for the button code to resolve.
constexpr const char SETKEYDATA_LINE[] = "setkeydata %d %s %u\n%s";
constexpr const char KEYUP_LINE[] = "keyup %d %s %u";
constexpr const char CLEAR_KEYUP_LINE[] = "keyup %d %s 0";

CGame::KeyRecord Record(Keyboard::Key key) {
    return {key.kind, key.id};
}

bool ConsoleOpen() {
    return cls.keyCatchers & Application::KEYCATCH_CONSOLE;
}

void ToggleFullscreen() {
    legacyCvar_t* fullscreen = Cvar_Get("r_fullscreen", "1", Cvar::ARCHIVE);
    Cvar_Set("r_fullscreen", fullscreen->intValue ? "0" : "1");
}

void SendKeyUp(Keyboard::Key key) {
    if (cgvm.Running()) cgvm.SendMsg<CGame::CgameKeyUpEventMsg>(Record(key));
}

void RunBinding(Keyboard::Key key, int time) {
    if (!Keyboard::IsBindable(key)) return;
    std::optional<std::string> binding = Keyboard::GetBinding(key, Keyboard::GetTeam());
    if (!binding) return;
    Cmd::BufferCommandText(Str::Sprintf(SETKEYDATA_LINE, keySerial, Cmd::QuoteArgument(Keyboard::KeyToString(key)),
                                        static_cast<unsigned>(time), *binding),
                           true);
    // Ends the key data, so commands after the binding do not act for this key.
    Cmd::BufferCommandText("setkeydata", false);
}

} // namespace

bool CL_SpecialKeyDown(Keyboard::Key key) {
    using namespace Keyboard;
    if (key == KeyNumKey(K_ENTER) && IsDown(K_ALT)) {
        ToggleFullscreen();
        return true;
    }
    CL_RegisterKeyEventCvars();
    if (cl_altTab->intValue && IsDown(K_ALT)) {
        if (key.kind != KIND_KEYNUM) return false;
        if (key.id == K_TAB) {
            // Keys are released before the window goes away, since their key-up events may not
            // arrive afterwards.
            CL_ClearKeyStates();
            Cmd::BufferCommandText("minimize");
            return true;
        }
        if (!IsDown(K_SHIFT)) return false;
    }
    if (key == KeyNumKey(K_ESCAPE) && IsDown(K_SHIFT)) {
        CL_ToggleConsole();
        return true;
    }
    return false;
}

void CL_ClearKeyStates() {
    anyKeyDown = 0;
    for (auto& [key, record] : Keyboard::GetKeyStore()) {
        if (!record.down) continue;
        record.down = false;
        Cmd::BufferCommandText(Str::Sprintf(CLEAR_KEYUP_LINE, keySerial, Cmd::QuoteArgument(Keyboard::KeyToString(key))));
    }
    // Changed only after the loop, so the queued lines carry the old serial. When they run it no
    // longer matches, and each button they find is released from both its keys.
    keySerial = std::rand();
}

void CL_KeyDownEvent(Keyboard::Key key, Keyboard::Key key2, int time) {
    for (Keyboard::Key k : {key, key2}) {
        if (!Keyboard::IsHoldable(k)) continue;
        Keyboard::KeyRecord& record = Keyboard::GetKeyRecord(k);
        // A key already down is not counted again. The flags must be set before the special keys
        // are tested, because those read them through IsDown.
        if (record.down) continue;
        record.down = true;
        anyKeyDown++;
    }
    if (CL_SpecialKeyDown(key) || CL_SpecialKeyDown(key2)) return;
    if (ConsoleOpen()) {
        Console_Key(key);
        Console_Key(key2);
        return;
    }
    bool consumed = CL_CgameKeyEvent(Record(key), false);
    // The call stands before the "||" so that the cgame receives the second key even when it
    // consumed the first.
    consumed = CL_CgameKeyEvent(Record(key2), false) || consumed;
    if (consumed || (cls.keyCatchers & Application::KEYCATCH_CGAME) || cls.state == CA_DISCONNECTED) return;
    RunBinding(key, time);
    RunBinding(key2, time);
}

void CL_KeyUpEvent(Keyboard::Key key, int time) {
    if (!Keyboard::IsHoldable(key)) return;
    Keyboard::KeyRecord& record = Keyboard::GetKeyRecord(key);
    // Lowered only for a key marked down, so a late release after CL_ClearKeyStates cannot push
    // the count below zero.
    if (record.down) {
        record.down = false;
        anyKeyDown--;
    }
    // Queued even while the console is open, so a button pressed before it opened still comes up.
    Cmd::BufferCommandText(Str::Sprintf(KEYUP_LINE, keySerial, Cmd::QuoteArgument(Keyboard::KeyToString(key)), static_cast<unsigned>(time)));
    if (!ConsoleOpen()) SendKeyUp(key);
}

void CL_KeyRepeatEvent(Keyboard::Key key) {
    if (!Keyboard::IsHoldable(key)) return;
    if (ConsoleOpen()) {
        Console_Key(key);
        return;
    }
    // Repeats do not reach the bindings, so a held key runs its binding once per press.
    CL_CgameKeyEvent(Record(key), true);
}

void CL_ToggleConsole() {
    Con_ToggleConsole_f();
    CL_ClearKeyStates();
}

void CL_AddMouseMotion(int dx, int dy) {
    // Adds up all motion since the last command; MouseMove then switches slots.
    in.mouseDx[in.mouseIndex] += dx;
    in.mouseDy[in.mouseIndex] += dy;
}

void CL_SetJoystickAxis(int axis, int value) {
    if (axis < 0 || axis >= MAX_JOYSTICK_AXES) return;
    in.joystickAxis[axis] = value;
}

} // namespace CL
