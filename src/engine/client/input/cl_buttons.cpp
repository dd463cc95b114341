// Button records and their "+"/"-" commands, "keyup", the key data of a running binding and "centerview".
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "common/GameModuleLayout.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace CL {

// Turns press and release commands into held time per button. A binding runs between a
// "setkeydata" that fills keyData and a bare one that empties it, and IN_ButtonCommand passes that
// key and time to Press or Release. When the key comes up, "keyup" runs the "-" command of each
// button holding it, then the release commands remembered for that key. The user-command builder
// reads the result through CL_ButtonFraction, which needs in.frameMsec set for the frame first.
inputButton_t buttons[NUM_BUTTONS];
KeyData keyData;
int keySerial = 0;
// A count, not a flag: key events raise it when a key goes down and lower it when that key comes
// up.
int anyKeyDown = 0;

namespace {

constexpr const char THREE_KEYS[] = "Three keys down for a button!";
constexpr const char BUTTONS_LEFT_OUT[] = "cgame: some button commands left unregistered (\"%s\")";
constexpr size_t MAX_BUTTON_NAME = 99;

struct EngineButton {
    const char* name;
    int index;
};
// Registration order; "keyup" releases in this order too.
constexpr EngineButton ENGINE_BUTTONS[] = {
    {"moveup", BUTTON_MOVEUP}, {"movedown", BUTTON_MOVEDOWN}, {"left", BUTTON_LEFT}, {"right", BUTTON_RIGHT},
    {"forward", BUTTON_FORWARD}, {"back", BUTTON_BACK}, {"lookup", BUTTON_LOOKUP}, {"lookdown", BUTTON_LOOKDOWN},
    {"strafe", BUTTON_STRAFE}, {"moveleft", BUTTON_MOVELEFT}, {"moveright", BUTTON_MOVERIGHT},
    {"speed", BUTTON_SPEED}, {"mlook", BUTTON_MLOOK},
};

// The press command of each cgame button, "+" included; empty for an unused slot.
std::string cgameButtonNames[NUM_CGAME_BUTTONS];
std::unordered_map<Keyboard::Key, std::vector<std::string>, Keyboard::KeyHash> releaseCommands;

bool Holds(const inputButton_t& button, Keyboard::Key key) {
    return button.keys[0] == key || button.keys[1] == key;
}

// Skips the first character, so "+forward" and "-forward" reach the same record. Cgame slots are
// searched first, so a cgame button hides an engine button of the same name.
inputButton_t* FindButton(Str::StringRef command) {
    Str::StringRef name = command.substr(std::min<size_t>(1, command.size()));
    for (int i = 0; i < NUM_CGAME_BUTTONS; i++) {
        const std::string& slot = cgameButtonNames[i];
        if (!slot.empty() && Str::EqualsNoCase(Str::StringRef(slot).substr(1), name)) return &buttons[NUM_ENGINE_BUTTONS + i];
    }
    for (const EngineButton& button : ENGINE_BUTTONS) {
        if (Str::EqualsNoCase(button.name, name)) return &buttons[button.index];
    }
    return nullptr;
}

// A button can be held by two keys at once, and a second key neither restarts downTime nor sets
// wasPressed again. A press without a key, such as one typed in the console, sets active but
// leaves the slot free for a real key.
void Press(inputButton_t& button, Keyboard::Key key, int time) {
    if (Keyboard::IsHoldable(key) && Holds(button, key)) return;
    if (!Keyboard::IsHoldable(button.keys[0])) {
        button.keys[0] = key;
    } else if (!Keyboard::IsHoldable(button.keys[1])) {
        button.keys[1] = key;
    } else {
        Log::Debug(THREE_KEYS);
        return;
    }
    if (button.active) return;
    button.downTime = time;
    button.active = 1;
    button.wasPressed = 1;
}

// The button stays active until neither slot holds a key, so letting go of one of two keys changes
// nothing else. Without a key, both slots are emptied at once and no held time is added. A release
// that carries no time counts as half a frame.
void Release(inputButton_t& button, Keyboard::Key key, int time) {
    if (!Keyboard::IsHoldable(key)) {
        button.keys[0] = button.keys[1] = {};
        button.active = 0;
        return;
    }
    if (button.keys[0] == key || !Keyboard::IsHoldable(button.keys[0])) button.keys[0] = {};
    if (Keyboard::IsHoldable(button.keys[1]) && !(button.keys[1] == key)) return;
    button.keys[1] = {};
    if (Keyboard::IsHoldable(button.keys[0])) return;
    button.active = 0;
    if (time) {
        button.heldMsec += time - button.downTime;
    } else {
        button.heldMsec += in.frameMsec >> 1;
    }
}

void IN_ButtonCommand() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    const std::string& command = args.Argv(0);
    inputButton_t* button = FindButton(command);
    if (!button) return;
    Keyboard::Key key{};
    int time = 0;
    if (args.Argc() < 2) {
        key = keyData.key;
        time = keyData.time;
    }
    if (!command.empty() && command[0] == '+') {
        Press(*button, key, time);
    } else {
        Release(*button, key, time);
    }
}

std::string ReleaseName(const std::string& pressName) {
    return "-" + pressName.substr(1);
}

void IN_KeyUp_f() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    if (args.Argc() < 4) return;
    Keyboard::Key key = Keyboard::StringToKey(args.Argv(2));
    if (!Keyboard::IsHoldable(key)) return;
    unsigned serial = static_cast<unsigned>(Str::ParseInt(args.Argv(1)).value_or(0));
    int time = Str::ParseInt(args.Argv(3)).value_or(0);

    bool released = false;
    auto release = [&](const inputButton_t& button, const std::string& pressName) {
        if (!Holds(button, key)) return;
        if (!released) {
            // The first button found sets the key data for all that follow. If the serial is out
            // of date, "setkeydata" leaves no key, and the "-" command then frees the button from
            // both its keys.
            Cmd::ExecuteCommand(Str::Sprintf("setkeydata %u %s %d", serial, Cmd::QuoteArgument(Keyboard::KeyToString(key)), time));
            released = true;
        }
        Cmd::ExecuteCommand(ReleaseName(pressName));
    };
    for (int i = 0; i < NUM_CGAME_BUTTONS; i++) {
        if (!cgameButtonNames[i].empty()) release(buttons[NUM_ENGINE_BUTTONS + i], cgameButtonNames[i]);
    }
    for (const EngineButton& button : ENGINE_BUTTONS) release(buttons[button.index], std::string("+") + button.name);
    if (released) Cmd::ExecuteCommand("setkeydata");

    auto it = releaseCommands.find(key);
    if (it == releaseCommands.end()) return;
    // The list is taken out of the map before it runs, since a command may reach CL_PrepareKeyUp
    // and add to the same entry during the loop.
    std::vector<std::string> commands = std::move(it->second);
    releaseCommands.erase(it);
    for (const std::string& text : commands) Cmd::ExecuteCommand(text);
}

void IN_CenterView() {
    int delta;
    std::memcpy(&delta, cl.snap.ps.bytes + Game::PS_DELTA_PITCH_OFFSET, sizeof(delta));
    // The low 16 bits are read as a signed angle and negated, so pitch and delta cancel out: a
    // delta of 8192 is 45 degrees and gives a pitch of -45.
    in.viewAngles[0] = -static_cast<float>(static_cast<int16_t>(delta)) * (360.0f / 65536.0f);
}

void AddButtonCommands(const std::string& name) {
    Cmd_AddCommand(("-" + name).c_str(), IN_ButtonCommand);
    Cmd_AddCommand(("+" + name).c_str(), IN_ButtonCommand);
}

} // namespace

void IN_InitButtons() {
    for (const EngineButton& button : ENGINE_BUTTONS) AddButtonCommands(button.name);
    Cmd_AddCommand("keyup", IN_KeyUp_f);
    Cmd_AddCommand("centerview", IN_CenterView);
}

float CL_ButtonFraction(inputButton_t& button, int frameTime) {
    int msec = std::exchange(button.heldMsec, 0);
    if (button.active) {
        // A press without a time counts as held for the whole frame, because the clamp below cuts
        // the large value to 1. With a time, a press at 1010 read at 1016 in a 16 ms frame gives
        // 6/16 = 0.375; downTime then moves to 1016, so the next frame counts only its own part.
        if (button.downTime == 0) {
            msec = frameTime;
        } else {
            msec += frameTime - button.downTime;
        }
        button.downTime = frameTime;
    }
    if (in.frameMsec <= 0) return 0.0f;
    return std::clamp(static_cast<float>(msec) / static_cast<float>(in.frameMsec), 0.0f, 1.0f);
}

void CL_RegisterCgameButtons(const std::string& names) {
    for (std::string& slot : cgameButtonNames) {
        if (slot.empty()) continue;
        Cmd_RemoveCommand(ReleaseName(slot).c_str());
        Cmd_RemoveCommand(slot.c_str());
        slot.clear();
    }
    size_t start = 0;
    // An empty item still uses up its slot, so "+a,,+b" puts "+b" in slot 2 and the numbering
    // follows the cgame's list. Names beyond the sixteenth slot are only logged.
    for (int slot = 0; start <= names.size(); slot++) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos) comma = names.size();
        if (slot == NUM_CGAME_BUTTONS) {
            Log::Warn(BUTTONS_LEFT_OUT, names.substr(start));
            break;
        }
        std::string name = names.substr(start, std::min(comma - start, MAX_BUTTON_NAME));
        if (!name.empty()) {
            cgameButtonNames[slot] = name;
            Cmd_AddCommand(ReleaseName(name).c_str(), IN_ButtonCommand);
            Cmd_AddCommand(name.c_str(), IN_ButtonCommand);
        }
        start = comma + 1;
    }
}

void CL_ClearCgameButtons() {
    for (int i = NUM_ENGINE_BUTTONS; i < NUM_BUTTONS; i++) buttons[i].active = buttons[i].wasPressed = 0;
}

void CL_ResetButtons() {
    releaseCommands.clear();
    for (inputButton_t& button : buttons) button = {};
}

void CL_PrepareKeyUp(const std::string& pressCommand) {
    if (!Keyboard::IsHoldable(keyData.key) || pressCommand.empty() || pressCommand[0] != '+') return;
    releaseCommands[keyData.key].push_back(ReleaseName(pressCommand));
}

void CL_SetKeyData_f() {
    const Cmd::Args& args = Cmd::GetCurrentArgs();
    // Cleared before the checks, so a bare "setkeydata", a wrong argument count or an old serial
    // all leave no key.
    keyData = {};
    if (args.Argc() != 4) return;
    std::optional<int> serial = Str::ParseInt(args.Argv(1));
    if (!serial || *serial != keySerial) return;
    keyData = {Keyboard::StringToKey(args.Argv(2)), Str::ParseInt(args.Argv(3)).value_or(0)};
}

} // namespace CL
