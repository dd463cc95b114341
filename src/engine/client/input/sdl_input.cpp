// SDL input: the mouse modes, and SDL keyboard, text, mouse, window and joystick events turned into
// system events. Lives in the client library because it needs the console keys and the event queue.
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <memory>

#include "application/Application.h"
#include "application/Events.h"
#include "client/ClientLocal.h"
#include "client/input/Input.h"
#include "client/input/SdlInput.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace CL {

// Feeds the engine's event queue from SDL. IN_Init must run after SDL video is up; it keeps the
// window, registers the variables and opens the joystick. From then on IN_ProcessEvents reads the
// controller or joystick, reports a change of focus, and passes the waiting SDL events to
// HandleEvent, which queues system events for them. Devices that are polled are compared with the
// state last sent, so buttons produce events only when they change. The mouse mode chosen through
// IN_SetMouseMode decides whether mouse movement is sent as distances or as positions.
bool IN_levelStartInputBlocked = false;

namespace {

constexpr const char INIT_BEFORE_VIDEO[] = "IN_Init called before SDL_Init( SDL_INIT_VIDEO )";
constexpr const char INPUT_HEADING[] = "------- Input Initialization -------";
constexpr const char INPUT_FOOTER[] = "------------------------------------";
constexpr const char NO_JOYSTICK[] = "Joystick is not active.";
constexpr const char NO_GAMEPAD[] = "Gamepad is not active.";
constexpr const char JOYSTICK_INIT[] = "Calling SDL_Init(SDL_INIT_JOYSTICK)...";
constexpr const char JOYSTICK_INIT_FAILED[] = "SDL_Init(SDL_INIT_JOYSTICK) failed: %s";
constexpr const char JOYSTICK_INIT_PASSED[] = "SDL_Init(SDL_INIT_JOYSTICK) passed.";
constexpr const char JOYSTICK_COUNT[] = "%d possible joysticks";
constexpr const char JOYSTICK_NOT_OPENED[] = "No joystick opened: %s.";
constexpr const char MODE_ALREADY[] = "Mouse mode: already in mode %d";
constexpr const char MODE_NOT_ALLOWED[] = "Mouse mode: mode %d not allowed now";
constexpr const char MODE_INVALID[] = "Invalid mouse mode requested";
constexpr const char MODE_CHANGING[] = "Mouse mode: changing to %d";
constexpr const char ANALOG_AXIS_IGNORED[] = "Joystick axis %d ignored: only axes 0 to 5 are used in analog mode";
constexpr const char CLOSED_WINDOW[] = "quit Closed window";
constexpr const char WINDOW_TITLE[] = "Ashgrove";
constexpr const char CONTROLLER_BUTTON_DEBUG[] = "GameController button %s = %s";
constexpr const char CONTROLLER_AXIS_DEBUG[] = "GameController axis %i = %f";
constexpr const char CONTROLLER_TRIGGER_DEBUG[] = "GameController axis = %s to key = Br:0x%02x(%s), value = %f";
constexpr const char KEYBOARD_DEBUG[] = "%s%c scancode = 0x%03x | SDL name = \"%s\" | keycode bind = %s | scancode bind = %s";
constexpr int CONTROLLER_BUTTONS = 17;
// These two must agree with the numbers of CONTROLLER_LT and CONTROLLER_RT in the key-name table.
constexpr int CONTROLLER_LT = 355;
constexpr int CONTROLLER_RT = 356;
// The three limits size the arrays of JoystickState, and device counts are cut down to them before
// any loop. Sixteen axes with two bits each exactly fill the 32 bits of axisBits.
constexpr int MAX_JOYSTICK_BUTTONS = 32;
constexpr int MAX_HATS = 4;
constexpr int MAX_SDL_AXES = 16;

Log::Logger mouseLog("client.mouse");

SDL_Window* window = nullptr;
SDL_Joystick* joystick = nullptr;
SDL_GameController* controller = nullptr;
int lastFocus = -1;  // unset: the first pass always sends one
// In mode 0 the pointer is hidden, held in the window and read as relative motion; in mode 1 it is
// hidden but free; in mode 2 it is visible and free.
int mouseMode = 2;
// Makes the next mode change go through even if the number is the same, because SDL's real state
// is not known at the start or after a shutdown.
bool forceMouseMode = true;
// Set by a console key; only the text event that comes right after it is its character. A console key
// that types nothing (a function key) must not swallow the next key's character.
bool dropNextText = false;

// The state last seen from the open device, against which each pass compares. InitJoystick clears
// it, so a newly opened device starts with everything released and centred.
struct JoystickState {
    bool buttons[MAX_JOYSTICK_BUTTONS];
    uint8_t hats[MAX_HATS];
    uint32_t axisBits;
    int analog[MAX_SDL_AXES];
    bool controllerButtons[CONTROLLER_BUTTONS];
    bool triggers[2];
};
JoystickState joyState;


// The queue takes over ownership of the event.
void Queue(std::unique_ptr<Sys::EventBase> event) {
    Com_QueueEvent(std::move(event));
}

// For keys that have a single identity, such as mouse and joystick buttons: the second one stays
// empty and the repeat flag is off.
void QueueKey(Keyboard::Key key, bool down) {
    Queue(std::make_unique<Sys::KeyEvent>(key, Keyboard::Key{}, down, false, Sys::Milliseconds()));
}

Keyboard::Key KeyNum(int keynum) {
    return Keyboard::KeyNumKey(keynum);
}

// The key a key code stands for, as the second identity of a key event.
Keyboard::Key TranslateKeysym(SDL_Keycode code) {
    using namespace Keyboard;
    // These codes must be taken before the character range below. SDL's delete code is 127, which
    // would otherwise pass for a character. Tab, return and escape have the same value as their
    // key numbers, so the code is used as it is.
    switch (code) {
    case SDLK_DELETE: return KeyNum(K_DEL);
    case SDLK_BACKSPACE: return KeyNum(K_BACKSPACE);
    case SDLK_TAB: case SDLK_RETURN: case SDLK_ESCAPE: return KeyNum(code);
    default: break;
    }
    if (code >= 32 && code <= 0x10FFFE) {
        // The same ranges that a "char:" text is refused for, so no key arrives that can't be
        // named.
        if ((code >= 0xE000 && code <= 0xF8FF) || code >= 0xF0000) return {};
        // Folded as in CharacterFromName, so that a binding written with either case matches the
        // event.
        if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
        return CharacterKey(code);
    }
    if (code >= SDLK_F1 && code <= SDLK_F12) return KeyNum(K_F1 + (code - SDLK_F1));
    // SDL's codes for F13 to F15 don't follow directly after F12, so they need a range of their
    // own.
    if (code >= SDLK_F13 && code <= SDLK_F15) return KeyNum(157 + (code - SDLK_F13));
    // Ordered by keypad digit from 1 to 9: the first entry, 166, is KP_1 and the seventh, 160, is
    // KP_7.
    static const int keypad[9] = {166, 167, 168, 163, 164, 165, 160, 161, 162};
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9) return KeyNum(keypad[code - SDLK_KP_1]);
    switch (code) {
    case SDLK_CAPSLOCK: return KeyNum(129);
    case SDLK_PRINTSCREEN: return KeyNum(333);
    case SDLK_SCROLLLOCK: return KeyNum(335);
    case SDLK_PAUSE: return KeyNum(131);
    case SDLK_INSERT: return KeyNum(K_INS);
    case SDLK_HOME: return KeyNum(K_HOME);
    case SDLK_PAGEUP: return KeyNum(K_PGUP);
    case SDLK_END: return KeyNum(K_END);
    case SDLK_PAGEDOWN: return KeyNum(K_PGDN);
    case SDLK_RIGHT: return KeyNum(K_RIGHTARROW);
    case SDLK_LEFT: return KeyNum(K_LEFTARROW);
    case SDLK_DOWN: return KeyNum(K_DOWNARROW);
    case SDLK_UP: return KeyNum(K_UPARROW);
    case SDLK_NUMLOCKCLEAR: return KeyNum(175);
    case SDLK_KP_DIVIDE: return KeyNum(172);
    case SDLK_KP_MULTIPLY: return KeyNum(176);
    case SDLK_KP_MINUS: return KeyNum(173);
    case SDLK_KP_PLUS: return KeyNum(174);
    case SDLK_KP_ENTER: return KeyNum(K_KP_ENTER);
    case SDLK_KP_0: return KeyNum(170);
    case SDLK_KP_PERIOD: return KeyNum(171);
    case SDLK_APPLICATION: return KeyNum(K_COMPOSE);
    case SDLK_POWER: return KeyNum(130);
    case SDLK_HELP: return KeyNum(332);
    case SDLK_MENU: return KeyNum(K_MENU);
    case SDLK_UNDO: return KeyNum(339);
    case SDLK_SYSREQ: return KeyNum(334);
    // Left and right keys share one number here, so asking whether shift is down works for either
    // side. The hardware key of the same event still tells them apart.
    case SDLK_LCTRL: case SDLK_RCTRL: return KeyNum(K_CTRL);
    case SDLK_LSHIFT: case SDLK_RSHIFT: return KeyNum(K_SHIFT);
    case SDLK_LALT: case SDLK_RALT: return KeyNum(K_ALT);
    case SDLK_LGUI: case SDLK_RGUI: return KeyNum(K_COMMAND);
    case SDLK_MODE: return KeyNum(K_MODE);
    default: return {};
    }
}

std::string ModifierNames(uint16_t modifiers) {
    static const std::pair<uint16_t, const char*> names[] = {
        {KMOD_LSHIFT, "KMOD_LSHIFT"}, {KMOD_RSHIFT, "KMOD_RSHIFT"}, {KMOD_LCTRL, "KMOD_LCTRL"}, {KMOD_RCTRL, "KMOD_RCTRL"},
        {KMOD_LALT, "KMOD_LALT"}, {KMOD_RALT, "KMOD_RALT"}, {KMOD_LGUI, "KMOD_LGUI"}, {KMOD_RGUI, "KMOD_RGUI"},
        {KMOD_NUM, "KMOD_NUM"}, {KMOD_CAPS, "KMOD_CAPS"}, {KMOD_MODE, "KMOD_MODE"}, {KMOD_RESERVED, "KMOD_RESERVED"},
    };
    std::string text;
    for (const auto& [bit, name] : names) {
        if (modifiers & bit) text += std::string(name) + " ";
    }
    return text;
}

// The debug line shows both identities of the key, which helps to find out what name to use in a
// binding.
Keyboard::Key TranslateKeyEvent(const SDL_KeyboardEvent& event, Keyboard::Key hardware) {
    Keyboard::Key translated = TranslateKeysym(event.keysym.sym);
    if (in_keyboardDebug && in_keyboardDebug->intValue) {
        Log::Notice(KEYBOARD_DEBUG, ModifierNames(event.keysym.mod), event.type == SDL_KEYDOWN ? '+' : '-',
                    static_cast<int>(event.keysym.scancode), SDL_GetKeyName(event.keysym.sym),
                    Keyboard::KeyToString(translated), Keyboard::KeyToString(hardware));
    }
    return translated;
}

// SDL numbers the middle button 2 and the right button 3, while here MOUSE2 is the right and
// MOUSE3 the middle one, so the two are swapped.
Keyboard::Key MouseButtonKey(int button) {
    switch (button) {
    case 1: return KeyNum(Keyboard::K_MOUSE1);
    case 2: return KeyNum(Keyboard::K_MOUSE1 + 2);
    case 3: return KeyNum(Keyboard::K_MOUSE1 + 1);
    case 4: return KeyNum(Keyboard::K_MOUSE1 + 3);
    case 5: return KeyNum(Keyboard::K_MOUSE1 + 4);
    // Button 6 becomes AUX1 and button 21 AUX16; button 22 wraps around to AUX1.
    default: return KeyNum(Keyboard::K_AUX1 + (button - 6) % 16);
    }
}

// The console key may be listed by position or by character, so either identity of the event is
// enough.
bool IsConsoleKey(Keyboard::Key a, Keyboard::Key b) {
    for (Keyboard::Key key : Keyboard::GetConsoleKeys()) {
        if (key == a || key == b) return true;
    }
    return false;
}

// A window that is minimized or lacks the input focus doesn't count, so the pointer isn't hidden
// or grabbed for it.
bool WindowUsable() {
    if (!window) return false;
    uint32_t flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & SDL_WINDOW_MINIMIZED);
}

// The pointers are cleared after closing, so a second call does nothing and IN_ProcessEvents stops
// polling the device.
void CloseJoystick() {
    if (controller) SDL_GameControllerClose(controller);
    controller = nullptr;
    if (joystick) SDL_JoystickClose(joystick);
    joystick = nullptr;
}

void ShutdownJoystick() {
    CloseJoystick();
    joystick = nullptr;
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

// Starts by closing the old device and clearing its state, so it can be called again. Every
// failure leaves both pointers null and the game runs on without a joystick.
void InitJoystick() {
    CloseJoystick();
    joyState = {};
    if (!in_joystick->intValue) {
        Log::Debug(NO_JOYSTICK);
        if (!controller) Log::Debug(NO_GAMEPAD);
        return;
    }
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
        Log::Debug(JOYSTICK_INIT);
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            Log::Warn(JOYSTICK_INIT_FAILED, SDL_GetError());
            Log::Debug(INPUT_FOOTER);
            return;
        }
        Log::Debug(JOYSTICK_INIT_PASSED);
    }
    int count = SDL_NumJoysticks();
    Log::Debug(JOYSTICK_COUNT, count);
    for (int i = 0; i < count; i++) {
        const char* name = SDL_JoystickNameForIndex(i);
        Log::Debug("[%d] %s", i, name ? name : "<no name found>");
    }
    // A number without a device is reset to 0. With no devices at all the open call below then
    // fails, and the function ends there.
    if (in_joystickNo->intValue < 0 || in_joystickNo->intValue >= count) Cvar_Set("in_joystickNo", "0");
    joystick = SDL_JoystickOpen(in_joystickNo->intValue);
    if (!joystick) {
        Log::Debug(JOYSTICK_NOT_OPENED, SDL_GetError());
        return;
    }
    // The joystick stays open beside the controller, but IN_ProcessEvents prefers the controller,
    // so the device is not read twice.
    if (SDL_IsGameController(in_joystickNo->intValue)) {
        controller = SDL_GameControllerOpen(in_joystickNo->intValue);
        if (controller) Cvar::SetValueForce("in_gameControllerAvailable", "1");
    }
    Log::Debug("Joystick %d opened", in_joystickNo->intValue);
    Log::Debug("Name:    %s", SDL_JoystickName(joystick) ? SDL_JoystickName(joystick) : "<no name found>");
    Log::Debug("Axes:    %d", SDL_JoystickNumAxes(joystick));
    Log::Debug("Hats:    %d", SDL_JoystickNumHats(joystick));
    Log::Debug("Buttons: %d", SDL_JoystickNumButtons(joystick));
    Log::Debug("Balls: %d", SDL_JoystickNumBalls(joystick));
    Log::Debug("Use Analog: %s", in_joystickUseAnalog->intValue ? "Yes" : "No");
    Log::Debug("Use SDL2 GameController mappings: %s", controller ? "Yes" : "No");
}

// Keys of a hat direction: up, right, down, left.
constexpr int HAT_KEYS[MAX_HATS][4] = {{213, 214, 215, 216}, {209, 210, 211, 212}, {205, 206, 207, 208}, {201, 202, 203, 204}};
// Same order as the columns of HAT_KEYS; the two are read with one index.
constexpr uint8_t HAT_BITS[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
// One row per axis, negative direction first. Axis 0 gives the left and right arrows, axis 1 the
// up and down arrows.
constexpr int AXIS_KEYS[8][2] = {{134, 135}, {132, 133}, {200, 201}, {202, 203}, {204, 205}, {206, 207}, {208, 209}, {210, 211}};

// Links an SDL stick axis to the axis number of the queued event. The sign of the scale turns the
// direction around where the two sides count differently.
struct ControllerAxis {
    SDL_GameControllerAxis axis;
    int joystickAxis;
    float scale;
};
constexpr ControllerAxis CONTROLLER_STICKS[] = {
    {SDL_CONTROLLER_AXIS_LEFTX, 0, 127}, {SDL_CONTROLLER_AXIS_LEFTY, 1, -127},
    {SDL_CONTROLLER_AXIS_RIGHTX, 4, -127}, {SDL_CONTROLLER_AXIS_RIGHTY, 5, 127},
};

void ControllerMove() {
    SDL_GameControllerUpdate();
    bool debug = in_gameControllerDebug->intValue != 0;
    for (int i = 0; i < CONTROLLER_BUTTONS; i++) {
        bool pressed = SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(i)) != 0;
        // Polling sees a held button on every pass; only the change is sent.
        if (pressed == joyState.controllerButtons[i]) continue;
        QueueKey(KeyNum(Keyboard::K_CONTROLLER_A + i), pressed);
        if (debug) {
            const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(i));
            Log::Notice(CONTROLLER_BUTTON_DEBUG, name ? name : "", pressed ? "Pressed" : "Released");
        }
        joyState.controllerButtons[i] = pressed;
    }
    float threshold = in_joystickThreshold->floatValue;
    // Sticks are sent on every pass, so a stick let go reads as centred.
    for (const ControllerAxis& stick : CONTROLLER_STICKS) {
        // SDL's range is -32768 to 32767, so v can fall slightly below -1. The conversion to int
        // cuts off the fraction, and the result still stays within -127 to 127.
        float v = SDL_GameControllerGetAxis(controller, stick.axis) / 32767.0f;
        int value = 0;
        if (v <= -threshold || v >= threshold) {
            if (debug) Log::Notice(CONTROLLER_AXIS_DEBUG, static_cast<int>(stick.axis), v);
            // Half way along an axis with scale -127 gives -63.5, which is cut to -63.
            value = static_cast<int>(stick.scale * v);
        }
        Queue(std::make_unique<Sys::JoystickEvent>(stick.joystickAxis, value));
    }
    const SDL_GameControllerAxis triggerAxes[2] = {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    const int triggerKeys[2] = {CONTROLLER_LT, CONTROLLER_RT};
    for (int t = 0; t < 2; t++) {
        float v = SDL_GameControllerGetAxis(controller, triggerAxes[t]) / 32767.0f;
        // A trigger is analog but acts as a key: it counts as pressed while its value lies above
        // the dead zone.
        bool pressed = v > in_gameControllerTriggerDeadzone->floatValue;
        if (pressed == joyState.triggers[t]) continue;
        QueueKey(KeyNum(triggerKeys[t]), pressed);
        joyState.triggers[t] = pressed;
        if (debug) {
            const char* name = SDL_GameControllerGetStringForAxis(triggerAxes[t]);
            Log::Notice(CONTROLLER_TRIGGER_DEBUG, name ? name : "", triggerKeys[t],
                        Keyboard::KeyToString(KeyNum(triggerKeys[t])), v);
        }
    }
}

// Trackball motion of the joystick moves the view like the mouse; fast spins count double.
void JoystickBalls() {
    int dx = 0, dy = 0;
    for (int b = 0; b < SDL_JoystickNumBalls(joystick); b++) {
        int x = 0, y = 0;
        // SDL reports ball motion since the last call, so it has to be read on every pass and
        // added up over all balls.
        if (SDL_JoystickGetBall(joystick, b, &x, &y) == 0) {
            dx += x;
            dy += y;
        }
    }
    if (dx == 0 && dy == 0) return;
    // Each direction is doubled on its own after adding up: a movement of 3 and 1 is sent as 6 and
    // 1.
    if (std::abs(dx) >= 2) dx *= 2;
    if (std::abs(dy) >= 2) dy *= 2;
    Queue(std::make_unique<Sys::MouseEvent>(dx, dy));
}

// Used when the device has no SDL controller mapping. Buttons, hats and, outside analog mode, axes
// become key events; in analog mode axes are sent as numbers.
void JoystickMove() {
    SDL_JoystickUpdate();
    JoystickBalls();
    int buttonCount = std::min(SDL_JoystickNumButtons(joystick), MAX_JOYSTICK_BUTTONS);
    for (int i = 0; i < buttonCount; i++) {
        bool pressed = SDL_JoystickGetButton(joystick, i) != 0;
        if (pressed == joyState.buttons[i]) continue;
        QueueKey(KeyNum(Keyboard::K_JOY1 + i), pressed);
        joyState.buttons[i] = pressed;
    }
    int hatCount = std::min(SDL_JoystickNumHats(joystick), MAX_HATS);
    for (int h = 0; h < hatCount; h++) {
        uint8_t value = SDL_JoystickGetHat(joystick, h);
        if (value == joyState.hats[h]) continue;
        // Releases come before presses, and a direction that stays held gets both. Moving the
        // first hat from up to up-right sends 213 released, then 213 and 214 pressed.
        for (int d = 0; d < 4; d++) {
            if (joyState.hats[h] & HAT_BITS[d]) QueueKey(KeyNum(HAT_KEYS[h][d]), false);
        }
        for (int d = 0; d < 4; d++) {
            if (value & HAT_BITS[d]) QueueKey(KeyNum(HAT_KEYS[h][d]), true);
        }
        joyState.hats[h] = value;
    }
    int axisCount = std::min(SDL_JoystickNumAxes(joystick), MAX_SDL_AXES);
    float threshold = in_joystickThreshold->floatValue;
    if (in_joystickUseAnalog->intValue) {
        for (int a = 0; a < axisCount; a++) {
            int raw = SDL_JoystickGetAxis(joystick, a);
            // Values inside the dead zone become 0, so a stick that rests slightly off centre
            // sends nothing. Outside it the raw SDL number is passed on, not a scaled one.
            int value = std::fabs(static_cast<float>(raw) / 32767.0f) < threshold ? 0 : raw;
            if (value == joyState.analog[a]) continue;
            // Stored before the axis number is checked, so an axis that isn't used is logged only
            // when its value changes.
            joyState.analog[a] = value;
            // The dispatcher knows six axes; more would end the game.
            if (a >= MAX_JOYSTICK_AXES) {
                Log::Debug(ANALOG_AXIS_IGNORED, a);
                continue;
            }
            Queue(std::make_unique<Sys::JoystickEvent>(a, value));
        }
        return;
    }
    // Each axis owns two bits, 2a for negative and 2a + 1 for positive. Axis 1 pushed fully
    // negative sets bit 2, which looks up AXIS_KEYS[1][0] and presses 132, the up arrow.
    uint32_t bits = 0;
    for (int a = 0; a < axisCount; a++) {
        float v = SDL_JoystickGetAxis(joystick, a) / 32767.0f;
        if (v < -threshold) bits |= 1u << (2 * a);
        if (v > threshold) bits |= 1u << (2 * a + 1);
    }
    uint32_t changed = bits ^ joyState.axisBits;
    // Sixteen bits cover the eight rows of AXIS_KEYS. Higher axes are recorded but have no keys to
    // send.
    for (int bit = 0; bit < 16; bit++) {
        if (changed & (1u << bit)) QueueKey(KeyNum(AXIS_KEYS[bit / 2][bit % 2]), (bits >> bit) & 1);
    }
    joyState.axisBits = bits;
}

void WindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Cvar::SetValueForce("com_unfocused", "0");
        Cvar::SetValueForce("com_minimized", "0");
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        Cvar::SetValueForce("com_unfocused", "1");
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        Cvar::SetValueForce("com_minimized", "1");
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    // Only the minimized state is cleared here; the focus variable waits for its own event.
    case SDL_WINDOWEVENT_RESTORED:
        Cvar::SetValueForce("com_minimized", "0");
        break;
    case SDL_WINDOWEVENT_RESIZED: {
        // When resizing is not allowed, none of the three variables below is touched.
        if (!R_AllowResize()) break;
        Cvar_Set("r_customwidth", Str::Sprintf("%d", event.data1).c_str());
        Cvar_Set("r_customheight", Str::Sprintf("%d", event.data2).c_str());
        Cvar_Set("r_mode", "-1");
        break;
    }
    default:
        break;
    }
}

void HandleEvent(const SDL_Event& event) {
    // The block covers keys, mouse motion and mouse buttons. Text, the wheel, quitting and window
    // events still go through.
    bool ignore = IN_levelStartInputBlocked;
    // Cleared for every event, whatever its type, so the mark lives for exactly one event after
    // the console key.
    bool dropText = std::exchange(dropNextText, false);
    switch (event.type) {
    case SDL_KEYDOWN: {
        if (ignore) return;
        int scancode = event.key.keysym.scancode;
        // A scancode outside the usable range leaves the hardware key empty; the translated key
        // can still identify the event.
        Keyboard::Key hardware = scancode >= 1 && scancode <= Keyboard::MAX_SCANCODE ? Keyboard::ScancodeKey(scancode) : Keyboard::Key{};
        Keyboard::Key translated = TranslateKeyEvent(event.key, hardware);
        // With alt held, the console key is treated as an ordinary key and can trigger its
        // binding.
        if (IsConsoleKey(hardware, translated) && !Keyboard::IsDown(Keyboard::K_ALT)) {
            Queue(std::make_unique<Sys::ConsoleKeyEvent>());
            dropNextText = true;
            return;
        }
        Queue(std::make_unique<Sys::KeyEvent>(hardware, translated, true, event.key.repeat != 0, Sys::Milliseconds()));
        return;
    }
    case SDL_KEYUP: {
        if (ignore) return;
        int scancode = event.key.keysym.scancode;
        Keyboard::Key hardware = scancode >= 1 && scancode <= Keyboard::MAX_SCANCODE ? Keyboard::ScancodeKey(scancode) : Keyboard::Key{};
        Queue(std::make_unique<Sys::KeyEvent>(hardware, TranslateKeyEvent(event.key, hardware), false, false, Sys::Milliseconds()));
        return;
    }
    case SDL_TEXTINPUT: {
        if (dropText) return;
        // SDL delivers UTF-8 that may hold several characters, and each code point gets its own
        // event.
        for (char32_t c : Str::DecodeUTF8(event.text.text)) Queue(std::make_unique<Sys::CharEvent>(static_cast<int>(c)));
        return;
    }
    case SDL_MOUSEMOTION:
        if (ignore) return;
        // Relative motion is meaningful only while the pointer is grabbed; in the other modes the
        // position in the window is sent.
        if (mouseMode == 0) {
            Queue(std::make_unique<Sys::MouseEvent>(event.motion.xrel, event.motion.yrel));
        } else {
            Queue(std::make_unique<Sys::MousePosEvent>(event.motion.x, event.motion.y));
        }
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (ignore) return;
        QueueKey(MouseButtonKey(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
        return;
    case SDL_MOUSEWHEEL: {
        Keyboard::Key key = KeyNum(event.wheel.y >= 1 ? Keyboard::K_MWHEELUP : Keyboard::K_MWHEELDOWN);
        // SDL reports no release for the wheel, so both halves are queued at once and the key
        // can't stay down.
        QueueKey(key, true);
        QueueKey(key, false);
        return;
    }
    case SDL_QUIT:
        Cmd::ExecuteCommand(CLOSED_WINDOW);
        return;
    case SDL_WINDOWEVENT:
        WindowEvent(event.window);
        return;
    default:
        return;
    }
}

} // namespace

// Applies a mode or leaves everything as it was. A refused request doesn't change the stored mode,
// so the caller can ask again, for instance once the window has the focus.
void IN_SetMouseMode(int mode) {
    // With in_nograb set, a request for the grabbed mode becomes the free, visible one, before it
    // is compared with the current mode.
    if (in_nograb && in_nograb->intValue && mode == 0) mode = 2;
    if (mode == mouseMode && !forceMouseMode) {
        mouseLog.Debug(MODE_ALREADY, mode);
        return;
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        mouseLog.Debug(MODE_NOT_ALLOWED, mode);
        return;
    }
    if (mode < 0 || mode > 2) {
        mouseLog.Warn(MODE_INVALID);
        mouseLog.Debug(MODE_NOT_ALLOWED, mode);
        return;
    }
    // Mode 2 is always allowed, so the pointer can be given back even when the window has lost the
    // focus or is gone.
    if (mode != 2 && !WindowUsable()) {
        mouseLog.Debug(MODE_NOT_ALLOWED, mode);
        return;
    }
    mouseLog.Verbose(MODE_CHANGING, mode);
    forceMouseMode = false;
    SDL_ShowCursor(mode == 2 ? SDL_ENABLE : SDL_DISABLE);
    if (window) SDL_SetWindowGrab(window, mode == 0 ? SDL_TRUE : SDL_FALSE);
    SDL_SetRelativeMouseMode(mode == 0 ? SDL_TRUE : SDL_FALSE);
    // mouseMode still holds the old mode here, which is why it is stored last. On leaving the
    // grabbed mode the pointer is put in the middle of the window.
    if (mouseMode == 0 && window) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_WarpMouseInWindow(window, w / 2, h / 2);
    }
    mouseMode = mode;
}

int IN_GetMouseMode() {
    return mouseMode;
}

// The order matters: the window has to be stored before the mouse mode is set, and the variables
// registered before InitJoystick reads them.
void IN_Init(SDL_Window* newWindow) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) Sys::Error(INIT_BEFORE_VIDEO);
    window = newWindow;
    Log::Debug(INPUT_HEADING);
    CL_RegisterSdlInputCvars();
    SDL_StartTextInput();
    IN_SetMouseMode(2);
    uint32_t flags = window ? SDL_GetWindowFlags(window) : 0;
    // SDL sends events only for later changes, so the starting values are read from the window.
    // Without a window they are unfocused and not minimized.
    Cvar::SetValueForce("com_unfocused", (flags & SDL_WINDOW_INPUT_FOCUS) ? "0" : "1");
    Cvar::SetValueForce("com_minimized", (flags & SDL_WINDOW_MINIMIZED) ? "1" : "0");
    InitJoystick();
    Log::Debug(INPUT_FOOTER);
}

void IN_Shutdown() {
    SDL_StopTextInput();
    // Must run while the window is still known, or its grab would not be released. The force flag
    // comes after it, because a successful change clears that flag.
    IN_SetMouseMode(2);
    forceMouseMode = true;
    ShutdownJoystick();
    window = nullptr;
}

// Works with the window kept from the last IN_Init, so it is not meant to follow IN_Shutdown,
// which forgets the window.
void IN_Restart() {
    ShutdownJoystick();
    IN_Init(window);
}

void IN_ProcessEvents() {
    // Controller, joystick and focus events are queued ahead of the SDL events from the same pass.
    if (controller) ControllerMove();
    else if (joystick && in_joystick && in_joystick->intValue) JoystickMove();

    // The game counts as focused only when the console is closed and the window is neither
    // unfocused nor minimized.
    int focus = (cls.keyCatchers & Application::KEYCATCH_CONSOLE) || Application::WindowUnfocused() ||
                        Application::WindowMinimized()
                    ? 0
                    : 1;
    if (focus != lastFocus) {
        Queue(std::make_unique<Sys::FocusEvent>(focus != 0));
        lastFocus = focus;
    }

    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleEvent(event);
}

void IN_ResetFocus() {
    // -1 equals neither focus value, so the next pass sends a focus event even when nothing has
    // changed.
    lastFocus = -1;
}

void IN_LevelStart() {
    IN_ResetFocus();
    IN_levelStartInputBlocked = true;
}

bool IN_NumLockOn() {
    return (SDL_GetModState() & KMOD_NUM) != 0;
}

std::string IN_ClipboardText() {
    // SDL allocates this text for the caller. It is copied into the string before SDL_free gives
    // it back.
    char* clipboard = SDL_GetClipboardText();
    if (!clipboard) return {};
    std::string text = clipboard;
    SDL_free(clipboard);
    return text;
}

bool IN_VideoInitialized() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

void IN_ShowErrorMessageBox(std::string_view message) {
    // A string_view need not end in a zero byte, which SDL's C interface requires, so the text is
    // copied first.
    std::string text(message);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, WINDOW_TITLE, text.c_str(), GLimp_GetWindow());
}

void IN_QuitWindowSystem() {
    // Ends all SDL subsystems at once, so video no longer counts as initialized and
    // IN_SetMouseMode refuses a change of mode.
    SDL_Quit();
}

} // namespace CL
