// SDL events (pushed into SDL's own queue with the dummy video driver) and a virtual joystick, through
// the input layer and the engine's event loop into a recording client.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "application/ClientInterface.h"
#include "client/input/Input.h"
#include "client/input/SdlInput.h"
#include "framework/CvarSystem.h"

namespace {

using namespace Keyboard;

// Pushes made-up SDL events and virtual joystick states through IN_ProcessEvents and
// Com_EventLoop, and has a client write each call it receives into one shared list of strings. The
// environment starts dummy video, installs the client and then initialises input, and takes them
// down in reverse. Pass clears the list, runs both halves of the loop once and returns what
// arrived. Input state and cvars outlive a test, so the joystick tests switch the joystick off,
// restart input and detach the device when they finish.
std::vector<std::string> seen;

class RecordingClient : public Application::Client {
public:
    void ToggleConsole() override { seen.push_back("console"); }
    // A press carries two keys in one call, for example hw:w and char:w. Both are written down,
    // even when the second is invalid.
    void KeyDownEvent(Key key, Key key2, int) override { seen.push_back("down " + KeyToString(key) + " " + KeyToString(key2)); }
    // Releases and repeats arrive once per key, so one physical release can give two calls. Calls
    // for an invalid key are left out, which is why the wheel shows a single "up" line.
    void KeyUpEvent(Key key, int) override {
        if (key.kind) seen.push_back("up " + KeyToString(key));
    }
    void KeyRepeatEvent(Key key) override {
        if (key.kind) seen.push_back("repeat " + KeyToString(key));
    }
    void CgameCharacterEvent(int ch) override { seen.push_back(fmt::format("char {}", ch)); }
    void AddMouseMotion(int dx, int dy) override { seen.push_back(fmt::format("motion {} {}", dx, dy)); }
    void CgameMousePosEvent(int x, int y) override { seen.push_back(fmt::format("pos {} {}", x, y)); }
    void SetJoystickAxis(int axis, int value) override { seen.push_back(fmt::format("axis {} {}", axis, value)); }
    void CgameFocusEvent(bool focused) override { seen.push_back(fmt::format("focus {}", focused)); }
};
RecordingClient client;

class SdlInputEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        Application::SetClient(&client);
        // These cvars are created before input starts, both with the value 0.
        Cvar_Get("com_unfocused", "0", Cvar::ROM);
        Cvar_Get("com_minimized", "0", Cvar::ROM);
        // Input gets no window here, which is why the mouse test below can't take the mouse.
        CL::IN_Init(nullptr);
    }
    void TearDown() override {
        // Input stops while the client and SDL video are still there.
        CL::IN_Shutdown();
        Application::SetClient(nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SdlInputEnvironment);

// IN_ProcessEvents reads SDL's queue and Com_EventLoop then delivers to the client, so the order
// matters. The list is returned by value, and a result stays valid after the next call clears the
// original.
std::vector<std::string> Pass() {
    seen.clear();
    CL::IN_ProcessEvents();
    Com_EventLoop();
    return seen;
}

// Both codes are needed because one press yields a physical key and a character key. The event can
// be a local since SDL_PushEvent copies it into the queue.
void PushKey(SDL_Scancode scancode, SDL_Keycode sym, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    event.key.repeat = repeat;
    SDL_PushEvent(&event);
}

void PushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // SDL's text field is a fixed array, so longer text is cut off and stays terminated.
    std::snprintf(event.text.text, sizeof(event.text.text), "%s", text);
    SDL_PushEvent(&event);
}

TEST(SdlInputTest, KeysTextMouseAndTheConsoleKey) {
    Pass();  // the first pass sends the focus
    PushKey(SDL_SCANCODE_W, 'w', true);
    PushText("w");
    PushKey(SDL_SCANCODE_W, 'w', true, true);
    PushKey(SDL_SCANCODE_W, 'w', false);
    // The console key toggles the console instead of reaching the client as a key, and the "`"
    // text that follows it is swallowed too. The next text, é, still arrives as character 233.
    PushKey(SDL_SCANCODE_GRAVE, '`', true);
    PushText("`");
    PushText("\xc3\xa9");
    PushKey(SDL_SCANCODE_KP_7, SDLK_KP_7, true);
    SDL_Event wheel{};
    // A wheel event has no separate release, so a press and a release are expected from this one
    // event.
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.x = 3;
    SDL_PushEvent(&wheel);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    // SDL counts the middle button as 2, while the key for it is MOUSE3.
    button.button.button = 2;
    SDL_PushEvent(&button);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    // Sets a position but no relative movement, and the client is expected to receive "pos" rather
    // than "motion".
    motion.motion.x = 40;
    motion.motion.y = 30;
    SDL_PushEvent(&motion);

    // The whole list is compared, so an extra, missing or reordered event fails the test. Keypad 7
    // has no character and shows its scancode 95 as 0x5f.
    std::vector<std::string> expected = {
        "down hw:w char:w", "char 119", "repeat hw:w", "repeat char:w", "up hw:w", "up char:w", "console",
        "char 233", "down 0x5f KP_7", "down MWHEELDOWN <INVALID KEY>", "up MWHEELDOWN", "down MOUSE3 <INVALID KEY>",
        "pos 40 30",
    };
    EXPECT_EQ(Pass(), expected);
}

TEST(SdlInputTest, MouseModesAndTheNoGrabRule) {
    EXPECT_EQ(CL::IN_GetMouseMode(), 2);
    // An unknown mode must leave the current one in place.
    CL::IN_SetMouseMode(7);
    EXPECT_EQ(CL::IN_GetMouseMode(), 2);
    // Without a focused window the game cannot take the mouse.
    CL::IN_SetMouseMode(0);
    EXPECT_EQ(CL::IN_GetMouseMode(), 2);
}

TEST(SdlInputTest, AnalogJoystickWithEightAxesSendsOnlyTheSixTheGameUses) {
    // Eight axes, two buttons and one hat. The result is a device index, or negative on failure.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 8, 2, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    // The cvars are set before the restart, which opens the device they select.
    Cvar_Set("in_joystick", "1");
    Cvar_Set("in_joystickUseAnalog", "1");
    Cvar_Set("in_joystickNo", fmt::format("{}", index).c_str());
    CL::IN_Restart();
    // SDL finds a joystick by instance id only while it is open, so a non-null result also shows
    // that the input layer opened this device.
    SDL_Joystick* stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    // Each axis gets its own value, from 10000 on axis 0 to 17000 on axis 7, so a mixed-up axis
    // shows. The last two must not reach the client.
    for (int axis = 0; axis < 8; axis++) SDL_JoystickSetVirtualAxis(stick, axis, static_cast<Sint16>(1000 * (axis + 10)));
    // Button indices start at 0 and key names at JOY1, so index 1 arrives as JOY2.
    SDL_JoystickSetVirtualButton(stick, 1, 1);
    std::vector<std::string> events = Pass();
    std::vector<std::string> axes;
    for (const std::string& e : events) {
        if (e.rfind("axis", 0) == 0) axes.push_back(e);
    }
    EXPECT_EQ(axes, (std::vector<std::string>{"axis 0 10000", "axis 1 11000", "axis 2 12000", "axis 3 13000", "axis 4 14000", "axis 5 15000"}));
    EXPECT_NE(std::find(events.begin(), events.end(), "down JOY2 <INVALID KEY>"), events.end());
    // A value inside the dead zone counts as centred; unchanged values are not sent again.
    SDL_JoystickSetVirtualAxis(stick, 0, 100);
    std::vector<std::string> next = Pass();
    // One "axis 0 0" here and one axis event in total below: the other five axes kept their values
    // and stay silent.
    EXPECT_EQ(std::count(next.begin(), next.end(), "axis 0 0"), 1);
    EXPECT_EQ(std::count_if(next.begin(), next.end(), [](const std::string& e) { return e.rfind("axis", 0) == 0; }), 1);
    // The restart with the joystick switched off makes input let go of the device before it is
    // detached.
    Cvar_Set("in_joystick", "0");
    CL::IN_Restart();
    SDL_JoystickDetachVirtual(index);
}

TEST(SdlInputTest, GameControllerButtonsSticksAndTriggers) {
    // Has as many axes and buttons as SDL's controller enums, so their values can be used directly
    // as indices below.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    Cvar_Get("in_gameControllerAvailable", "0", Cvar::ROM);
    Cvar_Set("in_joystick", "1");
    Cvar_Set("in_joystickUseAnalog", "0");
    Cvar_Set("in_joystickNo", fmt::format("{}", index).c_str());
    CL::IN_Restart();
    // Shows that the device was accepted as a game controller and not as a plain joystick.
    ASSERT_STREQ(Cvar_GetString("in_gameControllerAvailable"), "1");
    SDL_Joystick* stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(stick, nullptr) << SDL_GetError();

    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTX, 100);  // inside the dead zone
    // The right trigger acts as a key rather than an axis: this value presses key number 356,
    // CONTROLLER_RT.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    std::vector<std::string> events = Pass();
    auto has = [&](const std::vector<std::string>& list, const std::string& e) {
        return std::find(list.begin(), list.end(), e) != list.end();
    };
    EXPECT_TRUE(has(events, "down " + KeyToString(KeyNumKey(K_CONTROLLER_A)) + " <INVALID KEY>"));
    EXPECT_TRUE(has(events, "down " + KeyToString(KeyNumKey(356)) + " <INVALID KEY>"));
    // Full deflection of 32767 becomes 127. The vertical axis changes sign on the way, so the same
    // deflection on the left stick's Y gives -127.
    EXPECT_TRUE(has(events, "axis 0 127"));
    EXPECT_TRUE(has(events, "axis 1 -127"));
    // The right stick's X is axis 4, and its value of 100 counts as centred.
    EXPECT_TRUE(has(events, "axis 4 0"));

    // Sticks at rest still report every pass; the trigger lets go once.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 0);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 0);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    std::vector<std::string> next = Pass();
    EXPECT_TRUE(has(next, "axis 0 0"));
    EXPECT_TRUE(has(next, "up " + KeyToString(KeyNumKey(356))));
    // Button A is still held, and a held button is not sent again.
    EXPECT_FALSE(has(next, "down " + KeyToString(KeyNumKey(K_CONTROLLER_A)) + " <INVALID KEY>"));
    // With nothing changed, the four stick axes are the only events left.
    EXPECT_EQ(Pass().size(), 4u) << "only the four sticks";

    Cvar_Set("in_joystick", "0");
    CL::IN_Restart();
    SDL_JoystickDetachVirtual(index);
}

TEST(SdlInputTest, LevelStartDropsKeysButNotText) {
    Pass();
    CL::IN_LevelStart();
    PushKey(SDL_SCANCODE_W, 'w', true);
    PushText("w");
    std::vector<std::string> blocked = Pass();
    ASSERT_EQ(blocked.size(), 2u) << ::testing::PrintToString(blocked);
    // Only the start of the text is checked, so the focus state itself doesn't matter.
    EXPECT_EQ(blocked[0].rfind("focus ", 0), 0u) << "the focus is sent again";
    EXPECT_EQ(blocked[1], "char 119");
    // Lifts the block by hand. The release that follows must reach the client even though the
    // press was dropped.
    CL::IN_levelStartInputBlocked = false;
    PushKey(SDL_SCANCODE_W, 'w', false);
    EXPECT_EQ(Pass(), (std::vector<std::string>{"up hw:w", "up char:w"}));
}

TEST(SdlInputTest, KeyboardDebugTracesEachKey) {
    TestSupport::CapturedLines lines;
    // The capture is a local object, so the target is set back to null before the test returns.
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &lines);
    Cvar_Set("in_keyboardDebug", "1");
    PushKey(SDL_SCANCODE_A, 'a', true);
    PushKey(SDL_SCANCODE_A, 'a', false);
    // The trace is written while the events are processed, so the pass must run before the cvar is
    // switched off.
    Pass();
    Cvar_Set("in_keyboardDebug", "0");
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    EXPECT_TRUE(lines.Contains("+ scancode = 0x004 | SDL name = \"A\" | keycode bind = char:a | scancode bind = hw:a"));
    EXPECT_TRUE(lines.Contains("- scancode = 0x004"));
}

} // namespace
