// Shared by the client library's own files only: button records, the key data of a running binding,
// and the input state the user-command builder reads.
#pragma once

#include <cstdint>
#include <string>

#include "client/input/Keyboard.h"
#include "common/GameStateRecords.h"

namespace CL {

struct inputButton_t {
    Keyboard::Key keys[2];
    int downTime;    // 0 when the press carried no time
    int heldMsec;    // held during the current frame, accumulated by releases
    uint8_t active;
    uint8_t wasPressed;
};

enum ButtonIndex : int {
    BUTTON_LEFT, BUTTON_RIGHT, BUTTON_FORWARD, BUTTON_BACK, BUTTON_LOOKUP, BUTTON_LOOKDOWN,
    BUTTON_MOVELEFT, BUTTON_MOVERIGHT, BUTTON_STRAFE, BUTTON_SPEED, BUTTON_MOVEUP, BUTTON_MOVEDOWN,
    BUTTON_MLOOK, NUM_ENGINE_BUTTONS, NUM_CGAME_BUTTONS = 16, NUM_BUTTONS = NUM_ENGINE_BUTTONS + NUM_CGAME_BUTTONS,
};
constexpr int MAX_JOYSTICK_AXES = 6;
constexpr int MAX_FRAME_MSEC = 200;

extern inputButton_t buttons[NUM_BUTTONS];

// What the user-command builder keeps between frames; cleared with the connection.
struct InputState {
    float viewAngles[3];
    int mouseDx[2], mouseDy[2];
    int mouseIndex;
    int joystickAxis[MAX_JOYSTICK_AXES];
    int doubleTapPressed[6], doubleTapReleased[6];
    int lastDoubleTap;
    int frameMsec;
    int previousFrameTime;
};
extern InputState in;

// The key and time of the key press whose binding runs, from "setkeydata"; key kind 0 outside one.
struct KeyData {
    Keyboard::Key key;
    int time;
};
extern KeyData keyData;
extern int keySerial;
extern int anyKeyDown;

// The engine's button commands, "keyup" and "centerview" (client start-up).
void IN_InitButtons();
// Fraction 0..1 of the frame the button was held; resets its heldMsec.
float CL_ButtonFraction(inputButton_t& button, int frameTime);
// The cgame's comma-separated button names; replaces the previous set.
void CL_RegisterCgameButtons(const std::string& names);
void CL_ClearCgameButtons();
// Every button released at once and the remembered release commands forgotten (level start).
void CL_ResetButtons();
// A "+" command that is no button ran with key data: its "-" twin runs when that key comes up.
void CL_PrepareKeyUp(const std::string& pressCommand);
// "setkeydata" with the arguments of the current command.
void CL_SetKeyData_f();

// One user command into cl.cmds from the buttons, mouse and joystick; frameTime is the frame's clock.
void CL_BuildUserCmd(int frameTime);
void CL_ClearInput();

// ---- key events (cl_keyevents.cpp) ----
// True when the key was one of the special combinations (ALT+ENTER, ALT+TAB, SHIFT+ESCAPE).
bool CL_SpecialKeyDown(Keyboard::Key key);
// Releases every held key through "keyup" lines carrying the old serial, then picks a new serial.
void CL_ClearKeyStates();
void CL_KeyDownEvent(Keyboard::Key key, Keyboard::Key key2, int time);
void CL_KeyUpEvent(Keyboard::Key key, int time);
void CL_KeyRepeatEvent(Keyboard::Key key);
// The console opened or shut, and every held key released.
void CL_ToggleConsole();
// Mouse motion and joystick axes for the next user command; an axis outside the table is ignored.
void CL_AddMouseMotion(int dx, int dy);
void CL_SetJoystickAxis(int axis, int value);

// ---- console (cl_console.cpp) ----
void Con_Init();
void Con_ToggleConsole_f();
// Empties the input line and shuts the console at once (connect, game state, demo and level start).
void Con_Close();
// A key press (or repeat) while the console is open; only character and legacy keys act.
void Console_Key(Keyboard::Key key);
// A typed code point into the input line (overwriting in overstrike mode).
void Con_FieldCharEvent(int ch);
// Once per client frame: animation, smooth scrolling and the log lines that arrived.
void Con_RunConsole();

} // namespace CL
